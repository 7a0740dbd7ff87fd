#include "quil_emu/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace quil::emu {

namespace {
int configured_level() {
    static const int level = [] {
        const char* text = std::getenv("QUIL_EMU_LOG");
        if (!text || !*text) return 1;
        return std::atoi(text);
    }();
    return level;
}
constexpr const char* level_names[] = {"error", "warn", "info", "debug"};
}  // namespace

bool log_enabled(log_level level) { return static_cast<int>(level) <= configured_level(); }

void log_line(log_level level, const char* tag, const std::string& text) {
    // One write per line keeps lines of concurrent processes whole.
    std::string line = fmt::format("quil-emu {}[{}] {}: {}\n", tag, getpid(),
                                   level_names[static_cast<int>(level)], text);
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

}  // namespace quil::emu
