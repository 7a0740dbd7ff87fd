#pragma once

// What the damaged-stream suites share: the codecs and bounds of their groups, a writer stream's
// packets and reference checksums, a packet sent as a caller sends it, and what one stream gave.

#include <cstdint>
#include <cstring>
#include <vector>

#include "quil_test_media.hpp"
#include "zv_vdec_api.h"

namespace vdec_damaged {

namespace media = quil::test::media;
using bytes = std::vector<uint8_t>;

constexpr ZV_S32 c(unsigned v) { return static_cast<ZV_S32>(v); }
constexpr ZV_S32 k_wait = 30000;  // only ends a wedged group
constexpr int k_nv12 = 3;
constexpr ZV_U32 k_max_wh = 256;

// The stream's access units, one packet each.
inline std::vector<bytes> units_of(const media::stream& s) {
    std::vector<bytes> out;
    for (const media::access_unit& u : s.units)
        out.emplace_back(s.bytes.begin() + static_cast<long>(u.offset), s.bytes.begin() + static_cast<long>(u.offset + u.size));
    return out;
}

inline std::vector<uint32_t> sums_of(const std::vector<media::picture>& pics) {
    std::vector<uint32_t> out;
    for (const media::picture& p : pics) out.push_back(media::checksum(p));
    return out;
}

// One packet to group `g` as a whole frame, or the end of stream for a null `b`.
inline ZV_S32 send_packet(ZV_VDEC_GRP g, const bytes* b, ZV_U64 pts) {
    ZV_VDEC_STREAM_T s;
    std::memset(&s, 0, sizeof(s));
    static const ZV_U8 none = 0;
    s.u64PTS = pts;
    s.pu8Addr = b ? const_cast<ZV_U8*>(b->empty() ? &none : b->data()) : nullptr;
    s.u32StreamPackLen = b ? static_cast<ZV_U32>(b->size()) : 0;
    s.bEndOfFrame = ZV_TRUE;
    s.bEndOfStream = b ? ZV_FALSE : ZV_TRUE;
    return ZV_VDEC_SendStream(g, &s, k_wait);
}

// What one stream gave: the pictures' checksums, the stream-error frames, the last answers.
struct outcome {
    std::vector<uint32_t> sums;
    int errors = 0;
    ZV_S32 last = 0;       // the answer that ended the getter (FLOW_END for a stream that ended)
    ZV_S32 send_fail = 0;  // the first packet answer that was not 0
    ZV_S32 eos = 0;        // the end of stream's answer
};

}  // namespace vdec_damaged
