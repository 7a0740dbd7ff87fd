#pragma once

// The DMA engine's and the DSP cores' switch and statistics page: one page of card memory (card
// physical media_hw_phys) that the card kernel's model node "/dev/zv_hw_model" writes and the
// card DMA and DSP libraries map through "/dev/mem" in the processes that use them. Every word is
// read and written with atomic operations, so processes share it without a lock.
//
// Fault switches, through control(key, value) (answer "ok" or "error: ..."):
//   dma.delay_us=<us>        every transfer takes at least this long (0 .. 10000000)
//   dma.never_complete=0|1   started channel transfers never end (Waitdone times out)
//   dma.fail_next=<n>        the next n transfers fail (ZV_ERR_DMA_XFER_FAIL)
//   dma.hold=0|1             one-shot copies (ZV_DMA_MemCopy) wait, before they move a byte,
//                            until the switch is off again ("dma.held" counts the waiting ones)
//   dsp.poweron_fail=0|1     ZV_DSP_PowerOn answers ZV_DSP_POWERON_FAIL
//   dsp.delay_us=<us>        a core takes this long per message (0 .. 10000000)
//   dsp.never_answer=0|1     cores take messages and never answer them
//   ive.fail_next=<n>        libzv_ive's next n operator calls fail (ZV_ERR_IVE_BUSY) before the driver
//   reset                    every switch off (also the board's "reset")
// Statistics (empty key): "dma.calls=<n> dma.bytes=<n> dsp.calls=<n> dsp.loads=<n> dma.waiting=<n>
// dma.held=<n>".

#include <cstdint>
#include <string>

namespace quil::hw::media {

constexpr uint64_t media_hw_phys = 0x4F30000ull;
constexpr uint32_t page_magic = 0x4D444D51u;  // "QMDM"
constexpr uint32_t max_delay_us = 10000000u;

struct page {
    uint32_t magic;
    uint32_t dma_delay_us;
    uint32_t dma_never_complete;
    uint32_t dma_fail_next;
    uint32_t dsp_poweron_fail;
    uint32_t dsp_delay_us;
    uint32_t dsp_never_answer;
    uint32_t ive_fail_next;
    uint64_t dma_calls;
    uint64_t dma_bytes;
    uint64_t dsp_calls;
    uint64_t dsp_loads;
    uint64_t dma_waiting;  // Waitdone calls blocked on a transfer now
    uint32_t dma_hold;
    uint32_t reserved;
    uint64_t dma_held;  // one-shot copies waiting for dma.hold to go off now
};
static_assert(sizeof(page) == 88, "the media model page header is 88 bytes");

inline uint32_t get(const uint32_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
inline void put(uint32_t& w, uint32_t v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }
inline void add(uint64_t& w, uint64_t v) { __atomic_fetch_add(&w, v, __ATOMIC_RELAXED); }
inline void sub(uint64_t& w, uint64_t v) { __atomic_fetch_sub(&w, v, __ATOMIC_RELAXED); }
inline uint64_t get64(const uint64_t& w) { return __atomic_load_n(&w, __ATOMIC_RELAXED); }
// Takes one from a non-zero count; true when it did.
inline bool take(uint32_t& w) {
    uint32_t v = get(w);
    while (v != 0)
        if (__atomic_compare_exchange_n(&w, &v, v - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return true;
    return false;
}

// The card kernel's side: `p` is the page in the card memory file.
void init(page* p);
std::string control(page* p, const std::string& key, const std::string& value);
// True for the keys control() serves ("dma.*", "dsp.*", "ive.fail_next").
bool serves(const std::string& key);

// A library's side: the page mapped into this process through "/dev/mem" once; null when the
// card memory cannot be reached (every switch then counts as off).
page* mapped();

}  // namespace quil::hw::media
