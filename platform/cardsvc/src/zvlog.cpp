// The receiver of the log socket "/dev/zvlog": one datagram per record, appended as one line to
// the card's system log (renamed to ".1" when it passes 4 MiB).
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>
#include <pthread.h>
#include <sys/stat.h>

#include "quil_emu/log.hpp"
#include "quil_emu/wire.hpp"
#include "state.hpp"

namespace quil::emu::cardsvc {

namespace {

// The most of a datagram that is kept: recv on a SOCK_DGRAM socket drops what does not fit, so a
// 9000-byte record is logged as its first 8192 bytes.
constexpr size_t record_max = 8192;
// Tested before a record is written, not after: with 4194303 bytes counted one more line still
// goes in, and the record after it rotates the file.
constexpr uint64_t rotate_bytes = 4u << 20;

std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

std::unique_ptr<zvlog_receiver> zvlog_receiver::start(const std::string& socket, const std::string& log_file,
                                                      int* error) {
    auto fail = [&](int rc) {
        if (error) *error = rc;
        return std::unique_ptr<zvlog_receiver>();
    };
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equality fails too, because the copy below needs one more byte for the terminating NUL.
    if (socket.size() >= sizeof(addr.sun_path)) return fail(-ENAMETOOLONG);
    std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
    int rc = wire::make_dirs(parent_of(socket));
    if (rc == 0) rc = wire::make_dirs(parent_of(log_file));
    if (rc < 0) return fail(rc);
    // From here a failed step destroys r on return, so the destructor has to cope with a receiver
    // that has no thread or lacks a descriptor.
    std::unique_ptr<zvlog_receiver> r(new zvlog_receiver());
    r->m_socket = socket;
    r->m_log_file = log_file;
    r->m_sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    r->m_stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (r->m_sock < 0 || r->m_stop_fd < 0) return fail(-errno);
    ::unlink(socket.c_str());
    if (::bind(r->m_sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) return fail(-errno);
    ::chmod(socket.c_str(), 0666);  // card processes of any user log
    try {
        // Started last, when the descriptors and paths that run() uses are set. The raw pointer
        // stays good because the destructor joins the thread first.
        r->m_thread = std::thread([p = r.get()] { p->run(); });
    } catch (const std::system_error& e) {
        return fail(-e.code().value());
    }
    return r;
}

zvlog_receiver::~zvlog_receiver() {
    if (m_thread.joinable()) {
        uint64_t one = 1;
        // Makes the eventfd readable, which ends the poll in run() that has no time-out. The join
        // must come before the closes, since the thread still drains the socket.
        ssize_t ignored = ::write(m_stop_fd, &one, sizeof(one));
        (void)ignored;
        m_thread.join();
    }
    if (m_sock >= 0) {
        ::close(m_sock);
        ::unlink(m_socket.c_str());
        // The folders made for the socket go with it ("<side>/sockets/dev"), when empty.
        std::string dir = parent_of(m_socket);
        ::rmdir(dir.c_str());
        ::rmdir(parent_of(dir).c_str());
    }
    if (m_stop_fd >= 0) ::close(m_stop_fd);
    if (m_out) std::fclose(m_out);
}

uint64_t zvlog_receiver::records() const {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_records;
}

void zvlog_receiver::run() {
    pthread_setname_np(pthread_self(), "cardsvc-zvlog");
    std::vector<char> buf(record_max + 2);
    for (;;) {
        pollfd fds[2] = {{m_sock, POLLIN, 0}, {m_stop_fd, POLLIN, 0}};
        int rc = ::poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return;
        if (fds[1].revents) {
            // stopping: what was already sent is still written, nothing queued is lost
            ssize_t n;
            // Without MSG_DONTWAIT the recv on an emptied queue would block and the destructor's
            // join would hang.
            while ((n = ::recv(m_sock, buf.data(), record_max, MSG_DONTWAIT)) > 0)
                write_record(buf.data(), static_cast<size_t>(n));
            return;
        }
        ssize_t n = ::recv(m_sock, buf.data(), record_max, MSG_DONTWAIT);
        if (n > 0) write_record(buf.data(), static_cast<size_t>(n));
    }
}

// Trailing NULs and newlines are cut so that a record ends in exactly one newline: "ab\n\0" of
// length 4 is written as "ab" and a newline, 3 bytes.
void zvlog_receiver::write_record(const char* data, size_t len) {
    while (len > 0 && (data[len - 1] == '\0' || data[len - 1] == '\n')) --len;
    std::lock_guard<std::mutex> lock(m_mtx);
    // Counted before the file is opened, so records() includes a record dropped because the open
    // failed.
    ++m_records;
    if (m_out && m_written >= rotate_bytes) {
        std::fclose(m_out);
        m_out = nullptr;
        std::rename(m_log_file.c_str(), (m_log_file + ".1").c_str());
    }
    if (!m_out) {
        wire::make_dirs(parent_of(m_log_file));  // the card's tree may have been cleaned meanwhile
        m_out = std::fopen(m_log_file.c_str(), "ae");
        m_written = 0;
        // m_out stays null here, so the next record tries the open again.
        if (!m_out) {
            QUIL_EMU_LOG(warn, tag, "system log {}: {}", m_log_file, strerror(errno));
            return;
        }
    }
    std::fwrite(data, 1, len, m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
    m_written += len + 1;
}

}  // namespace quil::emu::cardsvc
