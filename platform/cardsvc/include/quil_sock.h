/*
 * The socket seam: Unix-domain sockets of card services at fixed card paths (the log socket
 * "/dev/zvlog").
 *
 * On a real card quil_sock_connect is connect(2). On the emulated platform an AF_UNIX path that a
 * stand-in serves (a socket of the same type under "<run dir>/<side>/sockets/<path>", side after
 * QUIL_EMU_CARD) is connected there instead. Result and errno are those of connect(2).
 */
#ifndef QUIL_SOCK_H
#define QUIL_SOCK_H

#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

int quil_sock_connect(int fd, const struct sockaddr* addr, socklen_t len);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_SOCK_H */
