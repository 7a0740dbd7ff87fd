// The fuzz input as a stream of the bit reader: the first byte chooses plain or
// emulation-prevention reading and where a ring buffer wraps, the rest is the data.
#pragma once
#include <cstdint>
#include <vector>

#include "hevc_syntax.h"

struct FuzzStream {
    std::vector<ZV_U8> ring;
    SwStreamData s{};
    ZV_U8 mode = 0;
    FuzzStream(const uint8_t* data, size_t size) {
        if (size == 0) return;
        mode = data[0];
        ring.assign(data + 1, data + size);
        if (ring.empty()) ring.push_back(0);
        const size_t start = ring.size() > 1 && (mode & 0x80) ? (mode & 0x3F) % ring.size() : 0;
        // data at `start`, wrapping to the ring start when the ring flag is set
        std::vector<ZV_U8> rotated(ring.size());
        for (size_t i = 0; i < ring.size(); ++i) rotated[(start + i) % ring.size()] = ring[i];
        ring.swap(rotated);
        s.strm_buff_base = ring.data();
        s.strm_curr_pos = ring.data() + start;
        s.strm_buff_size = static_cast<ZV_U32>(ring.size());
        s.strm_data_size = static_cast<ZV_U32>(ring.size());
        s.is_rb = start != 0;
        s.remove_emul3_byte = (mode & 0x40) ? 1 : 0;
    }
    bool ok() const { return !ring.empty(); }
};
