// The frame_num workaround of cores that misread bit 12 of frame_num: the bit is cleared in the
// first slice header of the picture, in place in the stream, and the core is given the rest of
// frame_num through its frame_num register. Bytes changed so are recorded, so that an aborted or
// reset picture leaves the caller's stream as it was.
#include <cstring>

#include "h264_decoder.h"
#include "vdec_log.h"

namespace {

// Reads the stream's bits over its emulation prevention bytes; pos() is the byte that holds the
// next bit.
struct raw_reader {
    ZV_U8* p;
    ZV_U32 len;
    ZV_U32 byte = 0, bit = 0, zeros = 0;
    bool fail = false;

    void skip_emulation() {
        if (bit == 0 && zeros >= 2 && byte < len && p[byte] == 3) {
            ++byte;
            zeros = 0;
        }
    }
    ZV_U32 one() {
        skip_emulation();
        if (byte >= len) {
            fail = true;
            return 0;
        }
        const ZV_U32 v = (p[byte] >> (7 - bit)) & 1u;
        if (++bit == 8) {
            zeros = p[byte] == 0 ? zeros + 1 : 0;
            bit = 0;
            ++byte;
        }
        return v;
    }
    ZV_U32 bits(ZV_U32 n) {
        ZV_U32 v = 0;
        for (ZV_U32 i = 0; i < n; ++i) v = (v << 1) | one();
        return v;
    }
    ZV_U32 ue() {
        ZV_U32 n = 0;
        while (!fail && one() == 0)
            if (++n > 31) fail = true;
        if (fail) return 0;
        return ((1u << n) - 1) + bits(n);
    }
};

// The length of the start-code prefix at p (zeros and the 01), or 0.
ZV_U32 start_code_at(const ZV_U8* p, ZV_U32 len) {
    ZV_U32 k = 0;
    while (k < len && p[k] == 0) ++k;
    return k >= 2 && k < len && p[k] == 1 ? k + 1 : 0;
}

}  // namespace

extern "C" ZV_U32 h264bsdFixFrameNum(ZV_U8* stream, ZV_U32 len, ZV_U32 frame_num, ZV_U32 max_frame_num,
                                     ZV_U32* skip, H264PatchedByte* patched) {
    if (skip) *skip = 0;
    if (!stream || len == 0 || !(frame_num & 0x1000u)) return 0;
    ZV_U32 nbits = 0;
    while (nbits < 32 && (1ull << nbits) < max_frame_num) ++nbits;
    if (nbits < 13 || (1ull << nbits) != max_frame_num) {
        VLOG_ASSERT();
        return 0;
    }
    const ZV_U32 lead = start_code_at(stream, len);
    if (skip) *skip = lead;
    ZV_U32 at = lead;
    while (at < len) {
        const ZV_U32 type = stream[at] & 0x1Fu;
        if (type == 1 || type == 5 || type == 20) {
            const ZV_U32 hdr = type == 20 ? 4 : 1;  // an extension NAL unit has three more bytes
            if (at + hdr >= len) return 0;
            raw_reader r{stream + at + hdr, len - at - hdr};
            r.ue();  // first_mb_in_slice
            r.ue();  // slice_type
            r.ue();  // pic_parameter_set_id
            r.skip_emulation();
            // the frame_num field: its bit of value 4096 is the nbits-13th bit from its start
            raw_reader q = r;
            if (q.bits(nbits) != frame_num || q.fail || r.fail) return 0;
            for (ZV_U32 i = 0; i < nbits - 13; ++i) r.one();
            r.skip_emulation();
            if (r.byte >= r.len) return 0;
            ZV_U8* b = r.p + r.byte;
            if (patched) {
                patched->at = b;
                patched->value = *b;
            }
            *b = static_cast<ZV_U8>(*b & ~(0x80u >> r.bit));
            return lead ? 1u : 0u;
        }
        // another NAL unit before the slice: on to the next start code
        ZV_U32 k = at + 1;
        while (k + 2 < len && !(stream[k] == 0 && stream[k + 1] == 0 && stream[k + 2] == 1)) ++k;
        if (k + 2 >= len) return 0;
        at = k + 3;
    }
    return 0;
}

extern "C" ZV_VOID h264RestorePatchedBytes(H264PatchedByte* list, ZV_U32 n) {
    if (!list) return;
    for (ZV_U32 i = 0; i < n; ++i) {
        if (list[i].at) *list[i].at = list[i].value;
        list[i].at = nullptr;
    }
}
