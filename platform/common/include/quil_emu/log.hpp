#pragma once

#include <fmt/format.h>

// Compact stderr log of the platform stand-ins: "quil-emu <tag>[<pid>]: message".
// Level from "QUIL_EMU_LOG" (0 error, 1 warning, 2 info, 3 debug; default 1).
namespace quil::emu {

enum class log_level { error = 0, warn = 1, info = 2, debug = 3 };

bool log_enabled(log_level level);
void log_line(log_level level, const char* tag, const std::string& text);

}  // namespace quil::emu

#define QUIL_EMU_LOG(level, tag, fmt_text, ...)                                              \
    do {                                                                                     \
        if (::quil::emu::log_enabled(::quil::emu::log_level::level))                         \
            ::quil::emu::log_line(::quil::emu::log_level::level, tag,                        \
                                  ::fmt::format(FMT_STRING(fmt_text), ##__VA_ARGS__));       \
    } while (0)
