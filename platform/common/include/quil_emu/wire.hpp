#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// SOCK_SEQPACKET helpers shared by the stand-ins: whole messages, optional descriptors.
namespace quil::emu::wire {

// Connected socket to a listening path, close-on-exec; -errno on failure.
int connect_to(const std::string& path);
// Listening socket at `path` (an old socket file is replaced), mode 0600 whatever the umask;
// -errno on failure.
int listen_at(const std::string& path, int backlog = 64);

// Sends one message with up to 4 descriptors; 0 or -errno. Never raises SIGPIPE. Without
// `block`, a full queue fails it at once (-EAGAIN).
int send_msg(int sock, const void* data, size_t size, const int* fds = nullptr, int nfds = 0, bool block = true);
// Receives one message: its length, 0 at end of stream, -errno on failure, -EMSGSIZE when it
// did not fit (dropped). Received descriptors are close-on-exec; extra ones are closed.
// `timeout_ms` < 0 waits for ever; a time-out gives -ETIMEDOUT.
long recv_msg(int sock, void* buf, size_t cap, int* fds = nullptr, int max_fds = 0,
              int* nfds = nullptr, int timeout_ms = -1);

// Waits until `fd` is readable or `timeout_ms` passed (restarts after EINTR). 1 ready,
// 0 time-out, -errno failure.
int wait_readable(int fd, int timeout_ms);
// The monotonic deadline of a wait of `timeout_ms` (< 0: none, -1), for wait_readable_until.
int64_t deadline_after(int timeout_ms);
// wait_readable up to a deadline from deadline_after, so that repeated waits share one budget.
int wait_readable_until(int fd, int64_t deadline);

// mkdir -p with mode 0700 for new folders.
int make_dirs(const std::string& path);

// The peer of a connected AF_UNIX socket (SO_PEERCRED); false when it cannot be read.
bool peer_credentials(int sock, pid_t& pid, uid_t& uid);
// True when the peer is the user this process runs as, or root.
bool peer_is_trusted(int sock);

// Checks that `path` is a folder (not a link) of this process's user, closed to group and
// others; 0, or -EPERM with the reason in `why`.
int check_private_dir(const std::string& path, std::string* why = nullptr);
// Creates `path` afresh (an old entry is removed first) with mode 0600, exclusively and without
// following a link; the descriptor (close-on-exec) or -errno.
int create_exclusive(const std::string& path, int flags = O_WRONLY);

}  // namespace quil::emu::wire
