#pragma once

#include <cstdint>
#include <string>

#include "logger.hpp"

namespace quil::rt {

// The process-wide runtime configuration and its defaults.
struct runtime_config {
    std::string log_path = quil::logger::default_path;
    int32_t host_log_level = 2;
    int32_t card_log_level = 2;
    uint32_t dma_buf_size = 0x400000;
    // the longest wait of one engine request for its reply; -1: none (only the link's end stops it)
    int32_t engine_timeout_ms = -1;
};

// Applies a JSON configuration document to `c`: false (nothing changed) when it is empty or not
// JSON; members of another type or with unusable values are skipped one by one.
bool parse_config(const std::string& text, runtime_config& c);

}  // namespace quil::rt
