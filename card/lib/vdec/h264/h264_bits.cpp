// The H.264 bit reader and exp-Golomb codes. Bytes are addressed as offsets from the current
// position, wrapped in a ring and read only inside the data, so no read leaves the buffer.
#include <cstring>

#include "dwl.h"
#include "h264_stream.h"
#include "h264_stream_internal.h"
#include "vdec_base.h"
#include "vdec_log.h"

namespace h264 {

// Turns a buffered H.264 stream into bit fields and exp-Golomb values. Showing bits builds a
// 32-bit look-ahead word through byte_view and changes nothing; flushing moves the position;
// getting does the first and then the second, and the code-number decoders are built on these
// calls. The shared state is the current byte pointer, the count of bits read since the reading
// began and the bit offset in the current byte, which is that count modulo 8. Emulation prevention
// bytes are stepped over unless the stream is flagged as having them removed. The group's abort
// flag makes a read end early.
bool aborted(const H264Stream* s) {
    if (!ZV_VdecGflag_Check(s->zv_ep.inst_id, ZV_VDEC_GFLAG_ABORT)) return false;
    VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", static_cast<int>(s->zv_ep.inst_id));
    return true;
}

// The data size, with the writer's final count once low-latency input has stopped.
ZV_U32 data_size(const H264Stream* s) {
    const DwlLowLatencyState* ll = DWLLowLatencyState(s->zv_ep.inst_id);
    if (ll && ll->active && ll->stopped) {
        // Both counts must start at the same place before they are compared. With 1000 bytes
        // supplied and a reading that began at offset 200, 800 bytes belong to it. The result can
        // only shrink the stored size, never enlarge it.
        const ZV_U64 begin = static_cast<ZV_U64>(reading_begin(s) - s->strm_buff_start);
        const ZV_U64 written = ll->supplied;
        // The writer's count runs from the buffer start; the data from where this reading began.
        if (!s->is_rb && written >= begin && written - begin < s->strm_data_size)
            return static_cast<ZV_U32>(written - begin);
    }
    return s->strm_data_size;
}

// Works back from the current position by the whole bytes consumed, so it depends on the bit count
// including every skipped emulation byte.
const ZV_U8* reading_begin(const H264Stream* s) {
    ZV_S64 o = (s->strm_curr_pos - s->strm_buff_start) - static_cast<ZV_S64>(s->strm_buff_read_bits / 8);
    if (s->is_rb && s->strm_buff_size) {
        o %= static_cast<ZV_S64>(s->strm_buff_size);
        // The remainder keeps the sign of a negative offset. In a ring of 1000 bytes, offset 10
        // after 40 bytes read gives -30, which becomes 970.
        if (o < 0) o += s->strm_buff_size;
    }
    return s->strm_buff_start + o;
}

byte_view::byte_view(const H264Stream* st) : s(st) {
    ring = st->is_rb != 0 && st->strm_buff_size != 0;
    pos = st->strm_curr_pos - st->strm_buff_start;
    const ZV_U64 data = data_size(st);
    // A partly read byte does not count as consumed, so the byte under the position is still part
    // of what is left.
    const ZV_U64 consumed = st->strm_buff_read_bits / 8;
    left = data > consumed ? data - consumed : 0;
    // Outside a ring the data never reaches past the buffer.
    if (!ring && st->strm_buff_size && pos >= 0) {
        // A position at or past the buffer's end leaves no room, which makes the view empty
        // instead of letting the subtraction wrap.
        const ZV_U64 room = pos < static_cast<ZV_S64>(st->strm_buff_size) ? st->strm_buff_size - pos : 0;
        if (left > room) left = room;
    }
    read = DWLSelectStreamByteReader(st->zv_ep.inst_id);
}

// Outside a ring the offset comes back unchanged, so the caller has to do the range check itself,
// as at() does.
ZV_S64 byte_view::wrap(ZV_S64 o) const {
    if (ring) {
        o %= static_cast<ZV_S64>(s->strm_buff_size);
        if (o < 0) o += s->strm_buff_size;
    }
    return o;
}

// Takes negative indexes as well, since the emulation checks look one and two bytes back from the
// position.
ZV_U8 byte_view::at(ZV_S64 k) const {
    const ZV_S64 o = wrap(pos + k);
    // An offset outside the buffer reads as 0 and not as an error; callers bound their loops by
    // left to tell real zeros from these.
    if (o < 0 || (s->strm_buff_size && static_cast<ZV_U64>(o) >= s->strm_buff_size)) return 0;
    return read(s->strm_buff_start + o, s->strm_buff_size);
}

// Moves only the byte pointer. The caller keeps the bit count and the bit offset in step with it.
void advance(H264Stream* s, ZV_U32 bytes) {
    byte_view v(s);
    s->strm_curr_pos = s->strm_buff_start + v.wrap(v.pos + bytes);
}

}  // namespace h264

using namespace h264;

namespace {

// The checks every read starts with; false when it must end at once.
bool prologue(const H264Stream* s) {
    if (!s) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(s));
        return false;
    }
    if (!s->strm_buff_start || !s->strm_curr_pos) {
        VLOG_CR("->strm_curr_pos:%p, ->bit_pos_in_word:0x%x, ->strm_buff_size:0x%x, ->strm_data_size:0x%x, "
                "->strm_buff_read_bits:0x%x, ->remove_emul3_byte:0x%x, ->emul_byte_count:0x%x, ->is_rb:0x%x, ",
                static_cast<const void*>(s->strm_curr_pos), s->bit_pos_in_word, s->strm_buff_size, s->strm_data_size,
                s->strm_buff_read_bits, s->remove_emul3_byte, s->emul_byte_count, s->is_rb);
        VLOG_ASSERT();
        return false;
    }
    // A mismatch between the offset and the count is reported, but it does not by itself refuse
    // the read.
    if (s->bit_pos_in_word > 7 || s->bit_pos_in_word != s->strm_buff_read_bits % 8) VLOG_ASSERT();
    return true;
}

// Returns the next 32 bits with the first unread one at the top, padded with zeros when the data
// ends sooner. Up to five bytes are gathered because 32 bits that start inside a byte spread over
// five.
ZV_U32 show_word(const H264Stream* s) {
    const byte_view v(s);
    if (v.left == 0) return 0;
    const ZV_U32 bit = s->bit_pos_in_word & 7;
    ZV_U64 acc = 0;
    ZV_U32 have = 0;  // bits in acc
    if (s->remove_emul3_byte) {
        // Flagged data is taken byte for byte, so a 03 after two zeros is payload here.
        for (ZV_U64 k = 0; k < v.left && have < 40; ++k, have += 8) acc = (acc << 8) | v.at(static_cast<ZV_S64>(k));
    } else {
        // Byte index within this reading, to keep the first two bytes out of a prefix.
        const ZV_U64 first = s->strm_buff_read_bits / 8;
        // 0xFF stands in for bytes before the reading's start; being nonzero, it can never
        // complete a 00 00 03 pattern.
        ZV_U8 p1 = first >= 1 ? v.at(-1) : 0xFF, p2 = first >= 2 ? v.at(-2) : 0xFF;
        for (ZV_U64 k = 0; k < v.left && have < 32 + bit; ++k) {
            // The flag is polled between bytes, so an abort raised during the gathering also ends
            // it, with a word of 0.
            if (k > 0 && ZV_VdecGflag_Check(s->zv_ep.inst_id, ZV_VDEC_GFLAG_ABORT)) {
                VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", static_cast<int>(s->zv_ep.inst_id));
                return 0;
            }
            const ZV_U8 b = v.at(static_cast<ZV_S64>(k));
            // The byte at the position itself is never dropped, because flushing has already
            // stepped over a prevention byte there. For the bytes 00 00 03 01 the third is left
            // out and the word begins 00 00 01.
            const bool emul = k > 0 && first + k >= 2 && b == 0x03 && p1 == 0 && p2 == 0;
            // The history is updated before the skip, so a dropped 03 breaks the run of zeros for
            // the bytes after it.
            p2 = p1;
            p1 = b;
            if (emul) continue;
            acc = (acc << 8) | b;
            have += 8;
        }
    }
    // Brings the gathered bits to a fixed width of 40, so one shift serves both full and short
    // data.
    if (have < 40) acc <<= (40 - have);
    else if (have > 40) acc >>= (have - 40);
    // With a bit offset of 3 the left shift pushes the three used bits above bit 31 of the result,
    // where the cast cuts them off.
    return static_cast<ZV_U32>((acc << bit) >> 8);
}

ZV_U32 flush_plain(H264Stream* s, ZV_U32 n) {
    const ZV_U64 total = static_cast<ZV_U64>(data_size(s)) * 8;
    const ZV_U64 bits = static_cast<ZV_U64>(s->strm_buff_read_bits) + n;
    if (bits > total) {
        s->strm_buff_read_bits = static_cast<ZV_U32>(total);
        s->bit_pos_in_word = 0;
        return END_OF_STREAM;
    }
    // Needs the old bit offset, so it is worked out before that field is overwritten. At offset 5,
    // flushing 12 bits gives 17 / 8 = 2 bytes to move and a new offset of 1.
    const ZV_U32 bytes = (s->bit_pos_in_word + n) / 8;
    s->strm_buff_read_bits = static_cast<ZV_U32>(bits);
    s->bit_pos_in_word = static_cast<ZV_U32>(bits & 7);
    advance(s, bytes);
    return DARUDE_OK;
}

// After a whole byte: skips the 03 of a 00 00 03 prefix.
void skip_emulation(H264Stream* s) {
    // Fewer than 16 bits read means there are not yet two earlier bytes in this reading to form
    // the prefix.
    if (s->strm_buff_read_bits <= 15) return;
    const byte_view v(s);
    if (v.left && v.at(0) == 0x03 && v.at(-1) == 0 && v.at(-2) == 0) {
        // The skipped byte counts as read, since the data size it is compared with also includes
        // such bytes.
        s->strm_buff_read_bits += 8;
        s->emul_byte_count++;
        advance(s, 1);
    }
}

// Works byte by byte, because after each completed byte the next one may be a prevention byte that
// costs no requested bits.
ZV_U32 flush_emul(H264Stream* s, ZV_U32 n) {
    const ZV_U64 total = static_cast<ZV_U64>(data_size(s)) * 8;
    if (static_cast<ZV_U64>(s->strm_buff_read_bits) + n > total) {
        // The view is taken before the count is set to the end; afterwards it would report nothing
        // left and the pointer would stay behind.
        const byte_view v(s);
        advance(s, static_cast<ZV_U32>(v.left));
        s->strm_buff_read_bits = static_cast<ZV_U32>(total);
        s->bit_pos_in_word = 0;
        return END_OF_STREAM;
    }
    if (s->bit_pos_in_word) {
        // Finishes the byte already begun. At offset 5 three bits remain: a flush of 2 stays
        // inside the byte, a flush of 3 completes it and moves on.
        const ZV_U32 r = 8 - s->bit_pos_in_word;
        if (n < r) {
            s->bit_pos_in_word += n;
            s->strm_buff_read_bits += n;
            return DARUDE_OK;
        }
        n -= r;
        s->strm_buff_read_bits += r;
        s->bit_pos_in_word = 0;
        advance(s, 1);
        skip_emulation(s);
    }
    while (n) {
        // Built anew in each round, since the position and the bytes left have changed.
        const byte_view v(s);
        // Can happen although the request passed the first size check, because prevention bytes
        // skipped on the way use up data too.
        if (v.left == 0) return END_OF_STREAM;
        // Three zero bytes, or 00 00 01, cannot occur inside a NAL unit, so the unit has ended and
        // the flush is refused. The bits flushed before this point stay consumed.
        if (v.left > 2 && v.at(0) == 0 && v.at(1) == 0 && v.at(2) <= 1) {
            if (n < 8)
                VLOG_WARN("num_bits:%d, bytes_left:0x%x, strm_buff_size:0x%x, *p_strm:0x%x, *(p_strm + 1):0x%x, "
                          "*(p_strm + 2):0x%x",
                          static_cast<int>(n), static_cast<ZV_U32>(v.left), s->strm_buff_size, v.at(0), v.at(1),
                          v.at(2));
            else
                VLOG_DBG("num_bits:%d, bytes_left:0x%x, strm_buff_size:0x%x, *p_strm:0x%x, *(p_strm + 1):0x%x, "
                         "*(p_strm + 2):0x%x",
                         static_cast<int>(n), static_cast<ZV_U32>(v.left), s->strm_buff_size, v.at(0), v.at(1),
                         v.at(2));
            return DARUDE_NOK;
        }
        if (n < 8) {
            s->bit_pos_in_word = n;
            s->strm_buff_read_bits += n;
            return DARUDE_OK;
        }
        n -= 8;
        s->strm_buff_read_bits += 8;
        advance(s, 1);
        skip_emulation(s);
    }
    return DARUDE_OK;
}

}  // namespace

extern "C" {

// Looks ahead without consuming. An abort or a missing buffer gives 0, which looks the same as
// zero bits, so only the flush that follows reveals the failure.
ZV_U32 h264bsdShowBits(const H264Stream* s, ZV_U32 num_bits) {
    if (!s) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(s));
        return END_OF_STREAM;
    }
    if (aborted(s) || !prologue(s)) return 0;
    const ZV_U32 w = show_word(s);
    // A count of 0 means the whole word here, and it also avoids a shift by 32, which C++ leaves
    // undefined.
    if (num_bits == 0 || num_bits >= 32) return w;
    return w >> (32 - num_bits);
}

ZV_U32 h264bsdFlushBits(H264Stream* s, ZV_U32 num_bits) {
    if (!s) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(s));
        return END_OF_STREAM;
    }
    if (aborted(s) || !prologue(s)) return END_OF_STREAM;
    // The two ways differ in cost: without prevention bytes the new position is plain arithmetic,
    // otherwise each byte must be looked at.
    return s->remove_emul3_byte ? flush_plain(s, num_bits) : flush_emul(s, num_bits);
}

ZV_U32 h264bsdGetBits(H264Stream* s, ZV_U32 num_bits) {
    if (num_bits == 0) return 0;
    if (num_bits > 31) {
        // All ones could not be told from a value: a wider read is refused, nothing is consumed.
        VLOG_ASSERT();
        return END_OF_STREAM;
    }
    if (!s) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(s));
        return END_OF_STREAM;
    }
    if (aborted(s)) return END_OF_STREAM;
    // The word is taken first because the flush moves the position. If the flush fails the word is
    // thrown away, so padded zeros never pass for data.
    const ZV_U32 w = h264bsdShowBits(s, 32);
    if (h264bsdFlushBits(s, num_bits) != DARUDE_OK) return END_OF_STREAM;
    return w >> (32 - num_bits);
}

ZV_U32 h264bsdIsByteAlignedStrm(const H264Stream* s) { return s && s->bit_pos_in_word == 0 ? 1 : 0; }

// Looks only at the low length bits, from the highest down. Value 1 with length 4 gives 3; value 0
// gives length itself.
ZV_U32 h264bsdCountLeadingZeros(ZV_U32 value, ZV_U32 length) {
    if (length > 32) {
        VLOG_ASSERT();
        length = 32;
    }
    ZV_U32 zeros = 0;
    // Length 0 needs its own case, as the shift count would otherwise wrap below zero.
    for (ZV_U32 mask = length ? 1u << (length - 1) : 0; mask && !(value & mask); mask >>= 1) ++zeros;
    return zeros;
}

// A code is n zeros, a 1 and n more bits, and its number is 2^n - 1 plus those bits.
ZV_U32 h264bsdDecodeExpGolombUnsigned(H264Stream* s, ZV_U32* value) {
    if (!s || !value) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(value));
        return END_OF_STREAM;
    }
    const ZV_U32 w = h264bsdShowBits(s, 32);
    // Codes of up to seven bits straight from the look-ahead word.
    struct short_code {
        ZV_U32 floor, flush, base, shift, mask;
    };
    static const short_code k_short[] = {
        {0x80000000u, 1, 0, 0, 0}, {0x40000000u, 3, 1, 29, 0x1}, {0x20000000u, 5, 3, 27, 0x3},
        {0x10000000u, 7, 7, 25, 0x7}};
    // The rows run from the largest floor down, so the first match fixes the code's length. For
    // 00101 the third row matches: base 3 plus the low bits 01 gives 4, and five bits are flushed.
    for (const short_code& c : k_short) {
        if (w < c.floor) continue;
        if (h264bsdFlushBits(s, c.flush) != DARUDE_OK) {
            switch (c.flush) {
            case 1: VLOG_ERR("h264bsdFlushBits(p_strm_data, 1)== END_OF_STREAM bits:0x%x", w); break;
            case 3: VLOG_ERR("h264bsdFlushBits(p_strm_data, 3)== END_OF_STREAM bits:0x%x", w); break;
            case 5: VLOG_ERR("h264bsdFlushBits(p_strm_data, 5)== END_OF_STREAM bits:0x%x", w); break;
            default: VLOG_ERR("h264bsdFlushBits(p_strm_data, 7)== END_OF_STREAM bits:0x%x", w); break;
            }
            return DARUDE_NOK;
        }
        *value = c.base + ((w >> c.shift) & c.mask);
        return DARUDE_OK;
    }
    // The table has ruled out a 1 in the top four bits, so counting starts below them. The code
    // 000010011 has n = 4 and suffix 3, which gives 15 + 3 = 18.
    const ZV_U32 n = 4 + h264bsdCountLeadingZeros(w, 28);
    if (n < 32) {
        // The zeros and the 1 go first and the suffix is read on its own, because a code of up to
        // 63 bits does not fit one word. At most 31 suffix bits remain, the limit of
        // h264bsdGetBits.
        if (h264bsdFlushBits(s, n + 1) != DARUDE_OK) {
            VLOG_ERR("h264bsdFlushBits return END_OF_STREAM");
            return DARUDE_NOK;
        }
        const ZV_U32 b = h264bsdGetBits(s, n);
        if (b == END_OF_STREAM) {
            VLOG_ERR("h264bsdGetBits return END_OF_STREAM");
            return DARUDE_NOK;
        }
        *value = ((1u << n) - 1) + b;
        return DARUDE_OK;
    }
    // 32 zero bits: only the code numbers 2^32 - 1 and 2^32 fit.
    *value = 0;
    if (h264bsdFlushBits(s, 32) != DARUDE_OK) {
        VLOG_WARN("h264bsdFlushBits return END_OF_STREAM");
        return DARUDE_NOK;
    }
    if (h264bsdGetBits(s, 1) != 1) {
        VLOG_ERR("return DARUDE_NOK");
        return DARUDE_NOK;
    }
    // h264bsdGetBits refuses 32 bits, so the suffix is shown and flushed separately.
    const ZV_U32 b = h264bsdShowBits(s, 32);
    if (h264bsdFlushBits(s, 32) != DARUDE_OK) {
        VLOG_ERR("return DARUDE_NOK");
        return DARUDE_NOK;
    }
    if (b == 0) {
        *value = 0xFFFFFFFFu;
        return DARUDE_OK;
    }
    // This failure leaves all ones in the value, unlike the other failures of the long form, which
    // leave 0. The signed decoder relies on that pair to recognise 2^32.
    if (b == 1) {
        *value = 0xFFFFFFFFu;
        VLOG_ERR("return DARUDE_NOK");
        return DARUDE_NOK;
    }
    VLOG_ERR("return DARUDE_NOK");
    return DARUDE_NOK;
}

// Odd code numbers become positive and even ones zero or negative: 5 gives 3, 4 gives -2.
ZV_U32 h264bsdDecodeExpGolombSigned(H264Stream* s, ZV_S32* value) {
    if (!s || !value) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(value));
        return END_OF_STREAM;
    }
    // Starts at 0 so that a failure which never writes the number is not taken for the 2^32 case
    // below.
    ZV_U32 k = 0;
    const ZV_U32 r = h264bsdDecodeExpGolombUnsigned(s, &k);
    if (r != DARUDE_OK) {
        // Code number 2^32: the largest magnitude.
        if (r == DARUDE_NOK && k == 0xFFFFFFFFu) {
            *value = static_cast<ZV_S32>(0x80000000u);
            return DARUDE_OK;
        }
        return r;
    }
    if (k == 0xFFFFFFFFu) return DARUDE_NOK;  // 2^32 - 1 has no signed value
    *value = (k & 1) ? static_cast<ZV_S32>((k + 1) / 2) : -static_cast<ZV_S32>(k / 2);
    return DARUDE_OK;
}

ZV_U32 h264bsdDecodeExpGolombMapped(H264Stream* s, ZV_U32* value, ZV_U32 is_intra) {
    // Table 9-4, chroma formats 1 and 2: coded_block_pattern by code number (intra, inter).
    static const ZV_U8 k_intra[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                                      16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                                      8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
    static const ZV_U8 k_inter[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                                      14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                                      17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};
    if (!value) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(value));
        return END_OF_STREAM;
    }
    ZV_U32 k = 0;
    const ZV_U32 r = h264bsdDecodeExpGolombUnsigned(s, &k);
    if (r != DARUDE_OK) return r;
    // Keeps the index inside the 48 entries. The code is already consumed and the caller's value
    // stays untouched.
    if (k > 47) return DARUDE_NOK;
    *value = is_intra ? k_intra[k] : k_inter[k];
    return DARUDE_OK;
}

ZV_U32 h264bsdDecodeExpGolombTruncated(H264Stream* s, ZV_U32* value, ZV_U32 greater_than_one) {
    if (!s || !value) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(value));
        return END_OF_STREAM;
    }
    // When the largest possible value is 1 the element is a single inverted bit: a 1 reads as 0
    // and a 0 as 1.
    if (greater_than_one) return h264bsdDecodeExpGolombUnsigned(s, value);
    const ZV_U32 b = h264bsdGetBits(s, 1);
    if (b == END_OF_STREAM) return DARUDE_NOK;
    *value = b ^ 1u;
    return DARUDE_OK;
}

ZV_U32 h264bsdRbspTrailingBits(H264Stream* s) {
    if (!s) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(s));
        return END_OF_STREAM;
    }
    // At offset 3 this is 5 bits; at a byte boundary it is a whole byte, since the stop bit then
    // opens a new one.
    const ZV_U32 n = 8 - s->bit_pos_in_word;
    return h264bsdGetBits(s, n) == END_OF_STREAM ? DARUDE_NOK : DARUDE_OK;
}

ZV_U32 h264bsdMoreRbspData(const H264Stream* s) {
    if (!s) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(s));
        return END_OF_STREAM;
    }
    const ZV_U64 total = static_cast<ZV_U64>(data_size(s)) * 8;
    const ZV_U64 left = total > s->strm_buff_read_bits ? total - s->strm_buff_read_bits : 0;
    if (left == 0) return 0;
    // The rest holds no data when it is a single 1 followed by zeros. With 5 bits left that is
    // 10000, or 16.
    if (left <= 8) {
        const ZV_U32 v = h264bsdShowBits(s, static_cast<ZV_U32>(left));
        return v == (1u << (left - 1)) ? 0 : 1;
    }
    if (s->remove_emul3_byte) return 1;
    // The stop bit may be followed by zero bytes, so the rest of this byte must be a 1 and zeros,
    // and the next 23 bits must be zero as well.
    const ZV_U32 r = 8 - s->bit_pos_in_word;
    const ZV_U32 w = h264bsdShowBits(s, 32);
    const ZV_U32 head = w >> (32 - r);
    const ZV_U32 tail = (w << r) >> 9;  // the 23 bits after them
    return head == (1u << (r - 1)) && tail == 0 ? 0 : 1;
}

// Consumes 16 bits per round until a nonzero word is found, giving 1, or until the data ends or a
// read fails, giving 0.
ZV_U32 h264CheckCabacZeroWords(H264Stream* s) {
    if (!s) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(s));
        return END_OF_STREAM;
    }
    for (;;) {
        const ZV_U64 total = static_cast<ZV_U64>(data_size(s)) * 8;
        if (total < static_cast<ZV_U64>(s->strm_buff_read_bits) + 8) return 0;
        const ZV_U32 tmp = h264bsdGetBits(s, 16);
        if (tmp == END_OF_STREAM) return 0;
        if (tmp != 0) {
            VLOG_INFO("h264bsdGetBits tmp:0x%x", tmp);
            return 1;
        }
    }
}

ZV_U32 h264bsdNextMbAddress(const ZV_U32* map, ZV_U32 pic_size_in_mbs, ZV_U32 curr) {
    if (!map) {
        VLOG_CR("invalid pointer! %p", static_cast<const void*>(map));
        return END_OF_STREAM;
    }
    // 0 means no further macroblock. It cannot be mistaken for an address found, because the
    // search starts above curr.
    if (curr >= pic_size_in_mbs) return 0;
    const ZV_U32 group = map[curr];
    // For the map 0, 1, 0, 1 and curr 1 the scan passes address 2, of another group, and returns
    // 3.
    for (ZV_U32 i = curr + 1; i < pic_size_in_mbs; ++i)
        if (map[i] == group) return i;
    return 0;
}

}  // extern "C"
