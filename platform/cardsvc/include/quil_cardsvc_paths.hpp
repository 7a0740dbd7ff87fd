#pragma once

#include <cstdint>
#include <string>

#include "quil_emu/env.hpp"

namespace quil::emu::cardsvc {

// The socket that serves a card service's socket path: "<side dir>/sockets<path>".
inline std::string socket_path(const std::string& run, int32_t card, const std::string& path) {
    return side_dir(run, card) + "/sockets" + path;
}

}  // namespace quil::emu::cardsvc
