#pragma once

// A process setting from the environment: a whole number in a range, read as the caller reads it
// once; a value that is not one is refused (the caller logs it) and the default kept.

#include <cerrno>
#include <cstdlib>

namespace quil {

// The value of `name` when it is a whole number from `lo` to `hi`; `fallback` when it is unset or
// empty, or when it is anything else, which also sets `*refused`.
inline long env_setting(const char* name, long lo, long hi, long fallback, bool* refused) {
    *refused = false;
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0')
        return fallback;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    if (end == v || *end != '\0' || errno == ERANGE || n < lo || n > hi) {
        *refused = true;
        return fallback;
    }
    return n;
}

}  // namespace quil
