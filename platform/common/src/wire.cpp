/*
 * Wraps Unix sequenced-packet sockets, which keep message boundaries and can carry file
 * descriptors, and adds helpers for private files and folders. Most calls return a negative errno
 * on failure. Connecting and listening share one address builder, and a received message can be
 * preceded by a bounded wait, measured against a monotonic deadline so that interruptions do not
 * lengthen it.
 */
#include "quil_emu/wire.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace quil::emu::wire {

namespace {

int make_address(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // The path must fit with its closing NUL, and a longer one is refused rather than cut to
    // another name. An empty path is refused too, as Linux does not treat it as a file name.
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) return -ENAMETOOLONG;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return 0;
}

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int connect_to(const std::string& path) {
    sockaddr_un addr{};
    int rc = make_address(path, addr);
    if (rc < 0) return rc;
    int sock = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (sock < 0) return -errno;
    while (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
        if (errno == EINTR) continue;
        // Kept before close, which may overwrite errno.
        int err = errno;
        ::close(sock);
        return -err;
    }
    return sock;
}

// Removes whatever file is at `path` first, since bind fails on an existing name, even one left by
// a process that has ended.
int listen_at(const std::string& path, int backlog) {
    sockaddr_un addr{};
    int rc = make_address(path, addr);
    if (rc < 0) return rc;
    int sock = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (sock < 0) return -errno;
    ::unlink(path.c_str());
    // The socket file is made closed to others before anyone can connect.
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0 ||
        ::chmod(path.c_str(), 0600) < 0 || ::listen(sock, backlog) < 0) {
        int err = errno;
        ::close(sock);
        return -err;
    }
    return sock;
}

// Sends one message with up to four descriptors; the caller still owns its own copies afterwards.
// With `block` false a full queue gives -EAGAIN, and a peer that has gone gives an error instead
// of SIGPIPE.
int send_msg(int sock, const void* data, size_t size, const int* fds, int nfds, bool block) {
    if (nfds < 0 || nfds > 4) return -EINVAL;
    iovec iov{const_cast<void*>(data), size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    if (nfds > 0) {
        std::memset(control, 0, sizeof(control));
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * nfds);
        cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN leaves out the padding that CMSG_SPACE counts: one descriptor on 64-bit Linux
        // gives 20 here but 24 for the buffer above.
        cmsg->cmsg_len = CMSG_LEN(sizeof(int) * nfds);
        std::memcpy(CMSG_DATA(cmsg), fds, sizeof(int) * nfds);
    }
    for (;;) {
        ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL | (block ? 0 : MSG_DONTWAIT));
        if (n >= 0) return static_cast<size_t>(n) == size ? 0 : -EIO;
        if (errno != EINTR) return -errno;
    }
}

int64_t deadline_after(int timeout_ms) { return timeout_ms < 0 ? -1 : now_ms() + timeout_ms; }

int wait_readable(int fd, int timeout_ms) { return wait_readable_until(fd, deadline_after(timeout_ms)); }

// Returns 1 when a read would not block, which includes a hang-up or error that the read then
// reports, 0 at the deadline, or -errno. The time left is worked out again after a signal; a
// deadline already past still gets one check.
int wait_readable_until(int fd, int64_t deadline) {
    for (;;) {
        int wait = -1;
        if (deadline >= 0) {
            int64_t left = deadline - now_ms();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd pfd{fd, POLLIN, 0};
        int rc = ::poll(&pfd, 1, wait);
        if (rc > 0) return 1;
        if (rc == 0) return 0;
        if (errno != EINTR) return -errno;
    }
}

// Returns the message length, 0 when the peer has closed, or -errno. A negative timeout waits in
// recvmsg itself. Descriptors placed in `fds` belong to the caller, who must close them.
long recv_msg(int sock, void* buf, size_t cap, int* fds, int max_fds, int* nfds, int timeout_ms) {
    if (nfds) *nfds = 0;
    if (timeout_ms >= 0) {
        int rc = wait_readable(sock, timeout_ms);
        if (rc == 0) return -ETIMEDOUT;
        if (rc < 0) return rc;
    }
    iovec iov{buf, cap};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n;
    do {
        // MSG_TRUNC makes the call return the full length even when `buf` is too small, and
        // MSG_CMSG_CLOEXEC keeps the descriptors from passing to programs started by exec.
        n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC | MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -errno;
    int got = 0;
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
        if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
        int count = static_cast<int>((cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        const unsigned char* data = CMSG_DATA(cmsg);
        for (int i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, data + i * sizeof(int), sizeof(int));
            // Received descriptors are already open in this process, so those the caller has no
            // room for must be closed here or they would leak.
            if (fds && got < max_fds && !(msg.msg_flags & MSG_TRUNC))
                fds[got++] = fd;
            else
                ::close(fd);
        }
    }
    if (nfds) *nfds = got;
    if ((msg.msg_flags & MSG_TRUNC) || static_cast<size_t>(n) > cap) {
        for (int i = 0; i < got; ++i) ::close(fds[i]);
        if (nfds) *nfds = 0;
        return -EMSGSIZE;
    }
    return static_cast<long>(n);
}

int make_dirs(const std::string& path) {
    if (path.empty()) return -EINVAL;
    std::string part;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 steps over a leading slash: "/a/b" makes "/a", then "/a/b" when
        // no further slash is found.
        pos = path.find('/', pos + 1);
        part = path.substr(0, pos);
        if (part.empty()) continue;
        if (::mkdir(part.c_str(), 0700) < 0 && errno != EEXIST) return -errno;
    }
    struct stat st{};
    // EEXIST is also given for a plain file, so the final path is checked to be a folder. Folders
    // that already exist keep their mode.
    if (::stat(path.c_str(), &st) < 0) return -errno;
    return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
}

}  // namespace quil::emu::wire

namespace quil::emu::wire {

bool peer_credentials(int sock, pid_t& pid, uid_t& uid) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0 || len != sizeof(cred)) return false;
    pid = cred.pid;
    uid = cred.uid;
    return true;
}

bool peer_is_trusted(int sock) {
    pid_t pid = 0;
    uid_t uid = 0;
    if (!peer_credentials(sock, pid, uid)) return false;
    return uid == ::geteuid() || uid == 0;
}

// Returns 0 or -EPERM, with the reason in `why` if given. lstat looks at the path itself, so a
// link is refused even when its target would pass.
int check_private_dir(const std::string& path, std::string* why) {
    struct stat st{};
    auto refuse = [&](const std::string& reason) {
        if (why) *why = reason;
        return -EPERM;
    };
    if (::lstat(path.c_str(), &st) < 0) return refuse(std::string("cannot be read: ") + strerror(errno));
    if (S_ISLNK(st.st_mode)) return refuse("is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return refuse("is not a folder");
    if (st.st_uid != ::geteuid())
        return refuse("belongs to uid " + std::to_string(st.st_uid) + ", not to uid " + std::to_string(::geteuid()));
    // Any permission bit for group or others refuses: 0750 & 077 is 050, while 0700 & 077 is 0.
    if (st.st_mode & 077) {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return refuse(std::string("is open to group or others (mode ") + mode + ")");
    }
    return 0;
}

int create_exclusive(const std::string& path, int flags) {
    if (::unlink(path.c_str()) < 0 && errno != ENOENT) return -errno;
    // O_EXCL makes the open fail with -EEXIST if the name was taken again after the unlink, so the
    // descriptor is always of a file created here. The caller must close it.
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd < 0 ? -errno : fd;
}

}  // namespace quil::emu::wire
