#pragma once

// Allocation failure injection for one test program: include in exactly one file of it. It
// replaces the global operator new, so that the n-th allocation made by the arming thread from the
// moment of arming throws std::bad_alloc. Other threads (the logger's) are never affected.

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QUIL_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUIL_TEST_LSAN 1
#endif
#endif
#ifdef QUIL_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace quil_test {

struct alloc_fail {
    static inline thread_local long countdown = 0;  // 0: disarmed
    static inline thread_local bool fired = false;

    // While armed, the leak checker ignores new allocations: protobuf leaks the new element when
    // growing a repeated field fails, which is out of the package classes' hands.
    static void arm(long n) {
#ifdef QUIL_TEST_LSAN
        __lsan_disable();
#endif
        fired = false;
        countdown = n;
    }
    static void disarm() {
        countdown = 0;
#ifdef QUIL_TEST_LSAN
        __lsan_enable();
#endif
    }

    // Runs `prepare()` (unarmed), `action(state)` with allocation n failing and `verify(state,
    // fired)` (unarmed) for n = 1, 2, ... until an action completes without reaching allocation n.
    // Returns the number of failure points tried; an exception out of `action` fails the test.
    template <class Prepare, class Action, class Verify>
    static long each_failure(Prepare prepare, Action action, Verify verify) {
        long n = 1;
        for (; n < 100000; ++n) {
            auto state = prepare();
            bool threw = false;
            arm(n);
            try {
                action(state);
            } catch (...) {
                threw = true;
            }
            disarm();
            const bool hit = fired;
            verify(state, hit, threw, n);
            if (!hit)
                break;
        }
        return n;
    }
};

}  // namespace quil_test

// Kept out of line: the compiler must not pair the inlined free with a new expression.
__attribute__((noinline)) void* operator new(std::size_t size) {
    using quil_test::alloc_fail;
    if (alloc_fail::countdown > 0 && --alloc_fail::countdown == 0) {
        alloc_fail::fired = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
