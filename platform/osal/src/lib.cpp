// Library helpers and time of the OS layer.
#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "zv_osal.h"

namespace {

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

const uint64_t g_boot_ns = monotonic_ns();

void spin_until(uint64_t deadline_ns) {
    while (monotonic_ns() < deadline_ns) {
    }
}

}  // namespace

extern "C" {

// ---- time ----
unsigned long ZV_OSAL_TM_msecs_to_jiffies(unsigned int ms) { return ms * (ZV_OSAL_HZ / 1000ul); }
unsigned int ZV_OSAL_TM_jiffies_to_msecs(unsigned long jiffies) {
    return static_cast<unsigned int>(jiffies / (ZV_OSAL_HZ / 1000ul));
}
unsigned long ZV_OSAL_TM_get_jiffies(void) {
    return static_cast<unsigned long>((monotonic_ns() - g_boot_ns) / (1000000000ull / ZV_OSAL_HZ));
}
void ZV_OSAL_TM_udelay(unsigned int us) { spin_until(monotonic_ns() + us * 1000ull); }
void ZV_OSAL_TM_mdelay(unsigned int ms) { spin_until(monotonic_ns() + ms * 1000000ull); }
unsigned int ZV_OSAL_TM_msleep(unsigned int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return ms;
}
void ZV_OSAL_DEV_usleep(unsigned long us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }
void ZV_OSAL_TM_usleep_range(unsigned long min_us, unsigned long) {
    std::this_thread::sleep_for(std::chrono::microseconds(min_us));
}
u64 ZV_OSAL_TM_sched_clock(void) { return monotonic_ns(); }
void ZV_OSAL_TM_get_timeofday(long* sec, long* usec) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    if (sec) *sec = tv.tv_sec;
    if (usec) *usec = tv.tv_usec;
}

// ---- library ----
void* ZV_OSAL_LIB_memset(void* dst, int value, unsigned long n) { return std::memset(dst, value, n); }
void* ZV_OSAL_LIB_memcpy(void* dst, const void* src, unsigned long n) { return std::memcpy(dst, src, n); }
int ZV_OSAL_LIB_memcmp(const void* a, const void* b, unsigned long n) { return std::memcmp(a, b, n); }
char* ZV_OSAL_LIB_strcpy(char* dst, const char* src) { return std::strcpy(dst, src); }
char* ZV_OSAL_LIB_strncpy(char* dst, const char* src, unsigned long n) { return std::strncpy(dst, src, n); }
unsigned long ZV_OSAL_LIB_strlen(const char* s) { return std::strlen(s); }
int ZV_OSAL_LIB_strcmp(const char* a, const char* b) { return std::strcmp(a, b); }
int ZV_OSAL_LIB_strncmp(const char* a, const char* b, unsigned long n) { return std::strncmp(a, b, n); }
char* ZV_OSAL_LIB_strstr(const char* haystack, const char* needle) {
    return const_cast<char*>(std::strstr(haystack, needle));
}
int ZV_OSAL_LIB_sprintf(char* buf, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = std::vsprintf(buf, fmt, args);
    va_end(args);
    return n;
}
int ZV_OSAL_LIB_snprintf(char* buf, unsigned long size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buf, size, fmt, args);
    va_end(args);
    return n;
}
unsigned long long ZV_OSAL_LIB_simple_strtoull(const char* text, char** end, unsigned int base) {
    return std::strtoull(text, end, static_cast<int>(base));
}
u64 ZV_OSAL_LIB_div64_u64(u64 dividend, u64 divisor) { return divisor ? dividend / divisor : 0; }
s64 ZV_OSAL_LIB_div64_s64(s64 dividend, s64 divisor) {
    if (divisor == 0 || (divisor == -1 && dividend == INT64_MIN)) return 0;
    return dividend / divisor;
}
u64 ZV_OSAL_LIB_div_u64_rem(u64 dividend, u32 divisor, u32* remainder) {
    if (divisor == 0) {
        if (remainder) *remainder = 0;
        return 0;
    }
    if (remainder) *remainder = static_cast<u32>(dividend % divisor);
    return dividend / divisor;
}

}  // extern "C"
