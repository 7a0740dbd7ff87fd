// The media model page: the card kernel's switches and a library's mapping of the page.
#include "quil_media_hw.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "quil_dev.h"

namespace quil::hw::media {

namespace {

// Takes the whole string or nothing. Base 0 lets "0x10" mean 16 and "010" mean 8, while "" and
// "5us" are refused. `out` is written only on success.
bool number(const std::string& text, uint64_t& out) {
    if (text.empty()) return false;
    // strtoull reports overflow through errno but does not clear it, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-') return false;
    out = v;
    return true;
}

// The member pointer lets one loop in control() set any switch and another clear them all.
struct switch_row {
    const char* key;
    uint32_t page::*word;
    uint64_t max;
};
constexpr switch_row rows[] = {
    {"dma.delay_us", &page::dma_delay_us, max_delay_us},
    {"dma.never_complete", &page::dma_never_complete, 1},
    {"dma.fail_next", &page::dma_fail_next, UINT32_MAX},
    {"dma.hold", &page::dma_hold, 1},
    {"dsp.poweron_fail", &page::dsp_poweron_fail, 1},
    {"dsp.delay_us", &page::dsp_delay_us, max_delay_us},
    {"dsp.never_answer", &page::dsp_never_answer, 1},
    {"ive.fail_next", &page::ive_fail_next, UINT32_MAX},
};

}  // namespace

void init(page* p) {
    std::memset(static_cast<void*>(p), 0, sizeof(page));
    // The magic goes last, with release order, so a process that sees it through get() also sees
    // the zeroed words.
    put(p->magic, page_magic);
}

bool serves(const std::string& key) {
    return key.rfind("dma.", 0) == 0 || key.rfind("dsp.", 0) == 0 || key == "ive.fail_next";
}

std::string control(page* p, const std::string& key, const std::string& value) {
    if (key.empty())
        return "dma.calls=" + std::to_string(get64(p->dma_calls)) + " dma.bytes=" + std::to_string(get64(p->dma_bytes)) +
               " dsp.calls=" + std::to_string(get64(p->dsp_calls)) + " dsp.loads=" + std::to_string(get64(p->dsp_loads)) +
               " dma.waiting=" + std::to_string(get64(p->dma_waiting)) + " dma.held=" + std::to_string(get64(p->dma_held));
    if (key == "reset") {
        // Clears the switch words in the table; the statistics keep their counts.
        for (const auto& r : rows) put(p->*r.word, 0);
        return "ok";
    }
    for (const auto& r : rows) {
        if (key != r.key) continue;
        uint64_t v = 0;
        // The bound is checked before the cast to 32 bits, so 4294967296 is refused for
        // dma.fail_next instead of becoming 0.
        if (!number(value, v) || v > r.max) return "error: bad value " + value;
        put(p->*r.word, static_cast<uint32_t>(v));
        return "ok";
    }
    return "error: unknown key " + key;
}

page* mapped() {
    static std::once_flag once;
    static page* the_page = nullptr;
    // Runs once per process: after a failed open, map or magic check, later calls return null
    // without another attempt.
    std::call_once(once, [] {
        int fd = quil_dev_open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
        if (fd < 0) return;
        void* m = quil_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(media_hw_phys));
        if (m == MAP_FAILED) {
            quil_dev_close(fd);
            return;
        }  // the node stays open for the life of the mapping
        auto* p = static_cast<page*>(m);
        // Without the magic the page has not been through init(), so its words cannot be read as
        // switches.
        if (get(p->magic) == page_magic) the_page = p;
        else {
            quil_dev_munmap(m, 4096);
            quil_dev_close(fd);
        }
    });
    return the_page;
}

}  // namespace quil::hw::media
