/*
 * The device-node seam: every device node of the system is reached through these calls.
 *
 * On a real card or host each call is the libc call of the same name. On the emulated platform a
 * node path that a driver process serves (a socket under "<run dir>/<side>/nodes/<node path>",
 * side "host" or "card<N>" after QUIL_EMU_CARD) opens a file of that driver instead:
 *   - the descriptor is a real descriptor of this process, one per open;
 *   - ioctl runs the driver's handler, which reads and writes the caller's records by address;
 *   - mmap maps the driver's range of the physical memory file; munmap removes it;
 *   - poll and select are level-triggered: the driver is asked for the file's state;
 *   - read and write go to the driver's handlers.
 * Results and errno are those of the libc calls. Descriptors of other files may be mixed in
 * poll and select sets; every other call on them is passed to libc.
 */
#ifndef QUIL_DEV_H
#define QUIL_DEV_H

#include <poll.h>
#include <stddef.h>
#include <sys/select.h>
#include <sys/time.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int quil_dev_open(const char* path, int flags, ...);
int quil_dev_close(int fd);
int quil_dev_ioctl(int fd, unsigned long request, void* arg);
void* quil_dev_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
int quil_dev_munmap(void* addr, size_t length);
int quil_dev_poll(struct pollfd* fds, nfds_t nfds, int timeout_ms);
int quil_dev_select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                    struct timeval* timeout);
ssize_t quil_dev_read(int fd, void* buffer, size_t count);
ssize_t quil_dev_write(int fd, const void* buffer, size_t count);

/* The emulated platform's count of this process's seam round trips: every answer a driver sent
 * it (to an open, a call or a release) and every callback of a driver that it answered. */
unsigned long long quil_dev_round_trips(void);

/* After quil_dev_open of `path` failed: a line for the user on where the node was looked for and
 * how to get it, written into `text` (NUL-terminated, cut at `size`). On the emulated platform:
 * the run dir and the node's socket, and how to start a platform there; empty where the node is
 * the machine's own. Returns the length of the whole line. */
size_t quil_dev_open_hint(const char* path, char* text, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_DEV_H */
