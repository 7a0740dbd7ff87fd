// The encoder model page: the card kernel's switches and the library's mapping of the page.
#include "quil_venc_hw.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "quil_dev.h"

namespace quil::hw::venc {

namespace {

// Reads and writes a page of 32-bit switches and 64-bit counters that is reached through shared
// memory, so single words are loaded and stored atomically. Text commands enter through control(),
// which sets switches from a table or reports the counters. The library side gets the page from
// mapped(), which accepts it only if init() has stamped its magic word. The functions after
// mapped() take a null page as no delay, no failure and nothing to count, while init() and
// control() need a real one.
uint32_t get(const uint32_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
void put(uint32_t& w, uint32_t v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }
uint64_t get64(const uint64_t& w) { return __atomic_load_n(&w, __ATOMIC_RELAXED); }

// Base 0 accepts decimal, 0x hex and leading-zero octal, so "010" gives 8. A leading minus is
// refused first because strtoull would turn "-1" into the largest value.
bool number(const std::string& text, uint64_t& out) {
    if (text.empty() || text[0] == '-')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Overflow shows in errno, and trailing text such as "12x" leaves end short of the terminator.
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    out = v;
    return true;
}

// A new row is enough to add a switch: setting, range check and reset all walk this table.
struct switch_row {
    const char* key;
    uint32_t page::*word;
    uint64_t max;
};
constexpr switch_row rows[] = {
    {"venc.delay_us", &page::delay_us, max_delay_us},
    {"venc.fail_next", &page::fail_next, UINT32_MAX},
};

}  // namespace

void init(page* p) {
    std::memset(static_cast<void*>(p), 0, sizeof(page));
    // Stored last with release order, so a reader that sees the magic also sees the zeroed words.
    put(p->magic, page_magic);
}

bool serves(const std::string& key) { return key.rfind("venc.", 0) == 0; }

std::string control(page* p, const std::string& key, const std::string& value) {
    if (key.empty())
        return "venc.frames=" + std::to_string(get64(p->frames)) + " venc.packs=" + std::to_string(get64(p->packs)) +
               " venc.bytes=" + std::to_string(get64(p->bytes)) + " venc.waiting=" + std::to_string(get64(p->waiting));
    if (key == "reset") {
        // Clears the switches only; the counters keep their values.
        for (const auto& r : rows)
            put(p->*r.word, 0);
        return "ok";
    }
    for (const auto& r : rows) {
        if (key != r.key)
            continue;
        uint64_t v = 0;
        // Checked at 64 bits before the cast, so 4294967296 is refused instead of being stored as
        // 0.
        if (!number(value, v) || v > r.max)
            return "error: bad value " + value;
        put(p->*r.word, static_cast<uint32_t>(v));
        return "ok";
    }
    return "error: unknown key " + key;
}

page* mapped() {
    static std::once_flag once;
    static page* the_page = nullptr;
    // One attempt per process: a failure is kept too, and later calls return null.
    std::call_once(once, [] {
        int fd = quil_dev_open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
        if (fd < 0)
            return;
        void* m = quil_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(venc_hw_phys));
        if (m == MAP_FAILED) {
            quil_dev_close(fd);
            return;
        }  // the node stays open for the life of the mapping
        auto* p = static_cast<page*>(m);
        if (get(p->magic) == page_magic) {
            the_page = p;
        } else {
            quil_dev_munmap(m, 4096);
            quil_dev_close(fd);
        }
    });
    return the_page;
}

uint32_t delay_us(const page* p) { return p ? get(p->delay_us) : 0; }

bool take_failure(page* p) {
    if (!p)
        return false;
    uint32_t v = get(p->fail_next);
    // A failed exchange reloads v, so concurrent callers never take the same failure: with 2 set,
    // three calls give true, true, false.
    while (v != 0)
        if (__atomic_compare_exchange_n(&p->fail_next, &v, v - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return true;
    return false;
}

void count(page* p, uint64_t frames, uint64_t packs, uint64_t bytes) {
    if (!p)
        return;
    __atomic_fetch_add(&p->frames, frames, __ATOMIC_RELAXED);
    __atomic_fetch_add(&p->packs, packs, __ATOMIC_RELAXED);
    __atomic_fetch_add(&p->bytes, bytes, __ATOMIC_RELAXED);
}

void blocked(page* p, int delta) {
    if (!p)
        return;
    // Only the sign of delta counts; the step is one either way.
    if (delta > 0)
        __atomic_fetch_add(&p->waiting, 1, __ATOMIC_RELAXED);
    else
        __atomic_fetch_sub(&p->waiting, 1, __ATOMIC_RELAXED);
}

}  // namespace quil::hw::venc
