// The syslog client: records "<priority>date ident: line" on the card's log socket "/dev/zvlog",
// connected on first use (datagram, or stream when the receiver is one) and reconnected once when
// a send fails.
#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "log_internal.hpp"
#include "quil_sock.h"


namespace zv::sys {

namespace {

constexpr const char* log_socket = "/dev/zvlog";
constexpr int default_facility = 8;  // user
constexpr int facility_mask = 0x3f8;
constexpr int max_priority = 0x7ff;

// The client of the process.
struct client {
    std::mutex mtx;  // guards every field and serialises connecting, sending and closing
    std::string ident;
    bool has_ident = false;
    int options = 0;
    int facility = default_facility;
    int fd = -1;
    int type = SOCK_DGRAM;
    bool connected = false;
};

client& the_client() {
    static client* c = new client();  // never destroyed: lines may come from destructors at exit
    return *c;
}

void close_locked(client& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    c.connected = false;
}

// Connects on first use: datagram first; a receiver of the other type makes it try once more.
void connect_locked(client& c) {
    if (c.connected) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, log_socket, sizeof(addr.sun_path) - 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (c.fd < 0) c.fd = ::socket(AF_UNIX, c.type | SOCK_CLOEXEC, 0);
        if (c.fd < 0) return;
        if (quil_sock_connect(c.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
            c.connected = true;
            return;
        }
        int err = errno;
        close_locked(c);
        if (err != EPROTOTYPE) return;
        c.type = c.type == SOCK_DGRAM ? SOCK_STREAM : SOCK_DGRAM;
    }
}

bool send_locked(client& c, const char* record, size_t len) {
    if (!c.connected) return false;
    // Stream receivers get the terminating NUL as the record separator. No SIGPIPE is raised: a
    // receiver that went away is a failed send.
    size_t total = c.type == SOCK_STREAM ? len + 1 : len;
    size_t sent = 0;
    while (sent < total) {
        ssize_t n = ::send(c.fd, record + sent, total - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
        if (c.type == SOCK_DGRAM) break;
    }
    return true;
}

}  // namespace

void syslog_open(const char* ident, int options, int facility) {
    client& c = the_client();
    std::lock_guard<std::mutex> lock(c.mtx);
    if (ident) {
        c.ident = ident;
        c.has_ident = true;
    }
    c.options = options;
    if (facility != 0) c.facility = facility & facility_mask;
}

void syslog_send(int priority, const char* line) {
    if (priority & ~max_priority) {
        char text[64];
        std::snprintf(text, sizeof(text), "zvsyslog: unknown facility/priority: %x", static_cast<unsigned>(priority));
        syslog_send(35, text);
        priority &= max_priority;
    }
    client& c = the_client();
    std::lock_guard<std::mutex> lock(c.mtx);
    if ((priority & facility_mask) == 0) priority |= c.facility;
    char date[32] = {};
    time_t now = ::time(nullptr);
    tm local{};
    if (::localtime_r(&now, &local)) std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S ", &local);
    const char* ident = c.has_ident ? c.ident.c_str() : program_invocation_short_name;
    char record[2048 + 256];
    int n = std::snprintf(record, sizeof(record), "<%d>%s%s: %s", priority, date, ident ? ident : "", line);
    if (n < 0) return;
    size_t len = static_cast<size_t>(n) < sizeof(record) ? static_cast<size_t>(n) : sizeof(record) - 1;
    connect_locked(c);
    if (send_locked(c, record, len)) return;
    // One reconnect and one more try; a record that still cannot be sent is dropped.
    close_locked(c);
    connect_locked(c);
    if (!send_locked(c, record, len)) close_locked(c);
}

void syslog_close() {
    client& c = the_client();
    std::lock_guard<std::mutex> lock(c.mtx);
    close_locked(c);
    c.ident.clear();
    c.has_ident = false;
    c.type = SOCK_DGRAM;
}

}  // namespace zv::sys
