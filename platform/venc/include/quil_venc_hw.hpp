#pragma once

// The encoder's switch and statistics page: one page of card memory (card physical
// venc_hw_phys) that the card kernel's model node "/dev/zv_hw_model" writes and libzv_venc maps
// through "/dev/mem". Every word is read and written with atomic operations.
//
// Switches, through control(key, value) (answer "ok" or "error: ..."):
//   venc.delay_us=<us>     encoding one picture takes at least this long (0 .. 10000000)
//   venc.fail_next=<n>     the next n pictures sent fail to encode (ZV_ERR_VENC_RUN_ERROR)
//   reset                  every switch off
// Statistics (empty key): "venc.frames=<n> venc.packs=<n> venc.bytes=<n> venc.waiting=<n>".

#include <cstdint>
#include <string>

namespace quil::hw::venc {

constexpr uint64_t venc_hw_phys = 0x4F31000ull;
constexpr uint32_t page_magic = 0x434E5651u;  // "QVNC"
constexpr uint32_t max_delay_us = 10000000u;

struct page {
    uint32_t magic;
    uint32_t delay_us;
    uint32_t fail_next;
    uint32_t reserved;
    uint64_t frames;  // pictures encoded
    uint64_t packs;   // packs queued
    uint64_t bytes;   // stream bytes queued
    uint64_t waiting; // calls blocked now: GetStream, SelectGrp, SendFrame waiting for room
};
static_assert(sizeof(page) == 48, "the encoder model page header is 48 bytes");

// The card kernel's side: `p` is the page in the card memory file.
void init(page* p);
std::string control(page* p, const std::string& key, const std::string& value);
// True for the keys control() serves ("venc.*").
bool serves(const std::string& key);

// The library's side: the page mapped into this process once; null when the card memory
// cannot be reached (every switch then counts as off).
page* mapped();

uint32_t delay_us(const page* p);
// Takes one from "venc.fail_next"; true when the picture must fail.
bool take_failure(page* p);
void count(page* p, uint64_t frames, uint64_t packs, uint64_t bytes);
// One call more (+1) or less (-1) blocked in the library.
void blocked(page* p, int delta);

}  // namespace quil::hw::venc
