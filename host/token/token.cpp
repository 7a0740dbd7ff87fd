#include "quil_token.h"

#include <atomic>

namespace {
std::atomic<uint64_t> g_next{1};
}

uint64_t quilrtGetToken(void) {
    uint64_t token = g_next.fetch_add(1, std::memory_order_relaxed);
    while (token == 0)  // after 2^64 tokens: skip the one value a head may not carry
        token = g_next.fetch_add(1, std::memory_order_relaxed);
    return token;
}
