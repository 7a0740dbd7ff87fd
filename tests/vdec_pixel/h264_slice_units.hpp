// Test support: H.264 slice NAL units with a chosen first_mb_in_slice, laid end to end (their
// slice data is filler: only the headers' first fields are read by the decoder model's picture
// end finder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vdec_test {

// Appends an IDR slice (NAL type 5) whose header starts with first_mb_in_slice `mb`, slice_type
// 7 (I) and PPS 0, after a four-byte start code. Returns the offset of its start code.
inline size_t put_slice(std::vector<uint8_t>& out, uint32_t mb) {
    const size_t at = out.size();
    out.insert(out.end(), {0, 0, 0, 1, 0x65});
    std::vector<bool> bits;
    auto ue = [&](uint32_t v) {
        const uint64_t x = static_cast<uint64_t>(v) + 1;
        int n = 0;
        while ((x >> n) > 1) ++n;
        for (int i = 0; i < n; ++i) bits.push_back(false);
        for (int i = n; i >= 0; --i) bits.push_back(((x >> i) & 1) != 0);
    };
    ue(mb);
    ue(7);
    ue(0);
    bits.push_back(true);
    while (bits.size() % 8) bits.push_back(false);
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t b = 0;
        for (size_t k = 0; k < 8; ++k) b = static_cast<uint8_t>((b << 1) | (bits[i + k] ? 1 : 0));
        out.push_back(b);
    }
    out.insert(out.end(), {0x5A, 0xA5, 0x3C, 0xC3});
    return at;
}

// Slices with these first_mb_in_slice values; `starts` gets each one's start code offset.
inline std::vector<uint8_t> slices(std::initializer_list<uint32_t> mbs, std::vector<size_t>* starts = nullptr) {
    std::vector<uint8_t> out;
    for (uint32_t mb : mbs) {
        const size_t at = put_slice(out, mb);
        if (starts) starts->push_back(at);
    }
    return out;
}

}  // namespace vdec_test
