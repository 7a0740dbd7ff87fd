// The socket seam: connect(2), or the stand-in's socket of an emulated card service.
#include "quil_sock.h"

#include <sys/stat.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "quil_cardsvc_paths.hpp"
#include "quil_emu/env.hpp"

// Redirects only when a card is set and a socket exists for the path; every other case falls
// through to the plain connect with the caller's arguments.
extern "C" int quil_sock_connect(int fd, const struct sockaddr* addr, socklen_t len) {
    if (addr && addr->sa_family == AF_UNIX && len > offsetof(sockaddr_un, sun_path)) {
        const auto* un = reinterpret_cast<const sockaddr_un*>(addr);
        size_t max = static_cast<size_t>(len) - offsetof(sockaddr_un, sun_path);
        // The path may lack a terminator within len, so the search is bounded. Abstract names
        // start with a zero byte, come out empty and are not redirected.
        std::string path(un->sun_path, strnlen(un->sun_path, max));
        int32_t card = quil::emu::card_from_env();
        if (!path.empty() && path[0] == '/' && card >= 0) {
            std::string served = quil::emu::cardsvc::socket_path(quil::emu::run_dir(), card, path);
            struct stat st{};
            sockaddr_un to{};
            // The strict comparison leaves room for the zero byte copied below.
            if (::stat(served.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && served.size() < sizeof(to.sun_path)) {
                to.sun_family = AF_UNIX;
                std::memcpy(to.sun_path, served.c_str(), served.size() + 1);
                return ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
            }
        }
    }
    return ::connect(fd, addr, len);
}
