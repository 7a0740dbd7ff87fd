// Ring reads, kernel time and stack dumps of the OS layer.
#include <execinfo.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

#include "zv_osal.h"

namespace {
struct ring {
    u32 in;
    u32 out;
    u32 mask;
    u32 esize;
    void* data;
};
}  // namespace

extern "C" {

unsigned int __zv_kfifo_out(void* fifo, void* dst, unsigned int n) {
    auto* r = static_cast<ring*>(fifo);
    if (!r || !r->data || !dst || r->esize == 0) return 0;
    unsigned int len = r->in - r->out;
    if (n > len) n = len;
    auto* out = static_cast<unsigned char*>(dst);
    const auto* data = static_cast<const unsigned char*>(r->data);
    for (unsigned int i = 0; i < n; i++) {
        u32 slot = (r->out + i) & r->mask;
        std::memcpy(out + static_cast<size_t>(i) * r->esize, data + static_cast<size_t>(slot) * r->esize, r->esize);
    }
    r->out += n;
    return n;
}

s64 ktime_get(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<s64>(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}

void dump_stack(void) {
    void* frames[32];
    int n = backtrace(frames, 32);
    char** names = backtrace_symbols(frames, n);
    for (int i = 0; i < n; i++) _zv_printk(0, "STACK", 4, " %s\n", names ? names[i] : "?");
    free(names);
}

}  // extern "C"
