// The JPEG read state: bytes from a ring, counted from the image start, never past its length.
#include "jpeg_hdr.h"

namespace {

// Byte at `ahead` bytes after the current position, wrapped at the ring's end.
ZV_U32 byte_at(const JpegStream* s, ZV_U32 ahead) {
    size_t off = static_cast<size_t>(s->p_curr_pos - s->p_ring_start) + ahead;
    if (s->ring_size != 0)
        while (off >= s->ring_size) off -= s->ring_size;
    return s->p_ring_start[off];
}

void advance(JpegStream* s, ZV_U32 n) {
    size_t off = static_cast<size_t>(s->p_curr_pos - s->p_ring_start) + n;
    if (s->ring_size != 0)
        while (off >= s->ring_size) off -= s->ring_size;
    s->p_curr_pos = s->p_ring_start + off;
}

// `nbytes` whole bytes read at the bit position; the byte after them is read only when the
// position is not byte-aligned and it still lies within the data.
ZV_S32 get_bits(JpegStream* s, ZV_U32 nbytes) {
    if (static_cast<ZV_U64>(s->read_bits) + 8ull * nbytes > 8ull * s->stream_length) return -1;
    ZV_U32 v = 0;
    for (ZV_U32 k = 0; k < nbytes; ++k) v = (v << 8) | byte_at(s, k);
    if (s->bit_pos_in_byte != 0) {
        const bool next_in = static_cast<ZV_U64>(s->read_bits) + 8ull * (nbytes + 1) <= 8ull * s->stream_length + 7;
        const ZV_U32 next = next_in ? byte_at(s, nbytes) : 0;
        v = ((v << 8) | next) >> (8 - s->bit_pos_in_byte);
    }
    s->read_bits += 8 * nbytes;
    advance(s, nbytes);
    return static_cast<ZV_S32>(v & ((1u << (8 * nbytes)) - 1));
}

}  // namespace

extern "C" ZV_S32 JpegStrmGetByte(JpegStream* s) { return get_bits(s, 1); }
extern "C" ZV_S32 JpegStrmGet2Bytes(JpegStream* s) { return get_bits(s, 2); }

extern "C" ZV_S32 JpegStrmFlushBits(JpegStream* s, ZV_U32 bits) {
    const ZV_U64 limit = 8ull * s->stream_length;
    if (static_cast<ZV_U64>(s->read_bits) + bits > limit) {
        const ZV_U32 left = static_cast<ZV_U32>((limit - s->read_bits) / 8);
        advance(s, left);
        s->bit_pos_in_byte = 0;
        s->read_bits = static_cast<ZV_U32>(limit);
        return -1;
    }
    if (bits == 0) return 0;
    ZV_U32 extra = 0;
    ZV_U32 whole = bits / 8;
    for (ZV_U32 k = 0; k < whole; ++k) {
        const ZV_U32 b = byte_at(s, 0);
        advance(s, 1);
        // a stuffed 0x00 after 0xFF is passed with it (the data's last byte has no successor)
        if (!s->in_app_segment && b == 0xFF && s->read_bits + 8 * (k + 1) + extra < limit && byte_at(s, 0) == 0x00) {
            advance(s, 1);
            extra += 8;
        }
    }
    const ZV_U32 rest = bits % 8;
    if (rest != 0) {
        s->bit_pos_in_byte += rest;
        if (s->bit_pos_in_byte >= 8) {
            const ZV_U32 b = byte_at(s, 0);
            advance(s, 1);
            s->bit_pos_in_byte -= 8;
            if (b == 0xFF && s->read_bits + bits + extra < limit && byte_at(s, 0) == 0x00) {
                advance(s, 1);
                extra += 8;
            }
        }
    }
    s->read_bits += bits + extra;
    return static_cast<ZV_U64>(s->read_bits) > limit ? -1 : 0;
}
