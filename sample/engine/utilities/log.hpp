// The benchmark's console logger: messages at or above the logger's level go to standard output
// with their level's prefix.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace utilities {

class log {
public:
    enum class type { debug = 0, info = 1, warn = 2, error = 3 };

    explicit log(type level = type::warn) : type_(level) {}
    void set_level(type level) { type_ = level; }

    void print(const type& mode, const char* fmt, ...) const __attribute__((format(printf, 3, 4))) {
        if (mode >= type_) {
            static const char* const prefix[] = {"[DEBUG] ", "[INFO] ", "[WARNING] ", "[ERROR] "};
            std::fputs(prefix[static_cast<int>(mode)], stdout);
            va_list args;
            va_start(args, fmt);
            std::vfprintf(stdout, fmt, args);
            va_end(args);
        }
        std::fflush(stdout);
    }

private:
    type type_;
};

}  // namespace utilities
