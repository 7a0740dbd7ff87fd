// The stream bit reader. Every byte is addressed as an offset from the current position and
// read only while it lies inside the data (and, in a ring, wrapped into the ring), so a read
// never leaves the stream buffer. While the group's low-latency state is enabled the bytes come
// through the waiting reader (the writer may still be filling them) and a stopped writer's byte
// count is the data size.
#include <cstring>

#include "dwl.h"
#include "sw_bits.h"
#include "vdec_base.h"
#include "vdec_log.h"

namespace {

ZV_U32 group_of(const SwStreamData* s) {
    ZV_U32 g;
    std::memcpy(&g, s->frame_ctx_head, sizeof(g));
    return g;
}

// The checks every read starts with; false when the read must end at once.
bool prologue(const SwStreamData* s, ZV_U32 n, bool show) {
    if (!s) {
        VLOG_CR("invalid pointer! %p\n", static_cast<const void*>(s));
        return false;
    }
    if (ZV_VdecGflag_Check(group_of(s), ZV_VDEC_GFLAG_ABORT)) {
        VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", static_cast<int>(group_of(s)));
        return false;
    }
    if (!s->strm_curr_pos || !s->strm_buff_base || s->bit_pos_in_word > 7 ||
        s->bit_pos_in_word != s->strm_buff_read_bits % 8 || (show && n > 32))
        VLOG_ASSERT();
    if (show && !s->strm_buff_base)
        VLOG_CR("->strm_curr_pos:%p, ->bit_pos_in_word:0x%x, ->strm_buff_size:0x%x, ->strm_data_size:0x%x, "
                "->strm_buff_read_bits:0x%x, ->remove_emul3_byte:0x%x, ->emul_byte_count:0x%x, ->is_rb:0x%x, "
                "->remove_avs_fake_2bits:0x%x",
                static_cast<const void*>(s->strm_curr_pos), s->bit_pos_in_word, s->strm_buff_size, s->strm_data_size,
                s->strm_buff_read_bits, s->remove_emul3_byte, s->emul_byte_count, s->is_rb, s->remove_avs_fake_2bits);
    return s->strm_curr_pos && s->strm_buff_base;
}

// The bytes a reader may address: the current position's offset in the buffer and the data
// bytes from the current byte on, both kept inside the buffer.
struct view {
    const SwStreamData* s;
    int64_t pos;    // offset of the current byte from the buffer start
    uint64_t size;  // buffer bytes
    bool ring;
    bool wait = false;  // low latency: bytes through the waiting reader
    ZV_U32 group = 0;

    explicit view(const SwStreamData* st) : s(st), ring(st->is_rb != 0) {
        size = st->strm_buff_size;
        pos = st->strm_curr_pos - st->strm_buff_base;
        group = group_of(st);
        const DwlLowLatencyState* ll = DWLLowLatencyState(group);
        wait = ll && ll->active;
    }
    // Byte at `k` from the current byte; 0 for a byte outside the buffer.
    ZV_U8 at(int64_t k) const {
        int64_t o = pos + k;
        if (ring && size) {
            o %= static_cast<int64_t>(size);
            if (o < 0) o += static_cast<int64_t>(size);
        }
        if (o < 0 || static_cast<uint64_t>(o) >= size) return 0;
        if (wait) return DWLStreamByteWaitReadGrp(group, s->strm_buff_base + o, static_cast<ZV_U32>(size));
        return s->strm_buff_base[o];
    }
    int64_t wrap(int64_t o) const {
        if (ring && size) {
            o %= static_cast<int64_t>(size);
            if (o < 0) o += static_cast<int64_t>(size);
        }
        return o;
    }
};

// The data size: a stopped low-latency writer's byte count, else the stream's.
ZV_U32 data_size(const SwStreamData* s) {
    const DwlLowLatencyState* ll = DWLLowLatencyState(group_of(s));
    return ll && ll->active && ll->stopped ? ll->supplied : s->strm_data_size;
}

// Data bits left, limited to the buffer (a data size above the buffer is a caller's error).
uint64_t bits_left(const SwStreamData* s) {
    uint64_t data = data_size(s);
    if (data > s->strm_buff_size) {
        VLOG_ASSERT();
        data = s->strm_buff_size;
    }
    const uint64_t total = 8 * data;
    return total > s->strm_buff_read_bits ? total - s->strm_buff_read_bits : 0;
}
// The data size the counters are checked against (limited as above).
uint64_t data_bits(const SwStreamData* s) {
    const uint64_t data = data_size(s);
    return 8ull * (data > s->strm_buff_size ? s->strm_buff_size : data);
}

bool emul_at(const view& v, int64_t k) { return v.at(k - 2) == 0 && v.at(k - 1) == 0 && v.at(k) == 3; }
bool start_code_at(const view& v, int64_t k) { return v.at(k) == 0 && v.at(k + 1) == 0 && v.at(k + 2) == 1; }
// A byte 0x02 after two zero bytes, at data byte `byte_pos` + k: its two low bits are filler.
bool filler_at(const view& v, uint64_t byte_pos, int64_t k) {
    return byte_pos + k >= 2 && v.at(k - 2) == 0 && v.at(k - 1) == 0 && v.at(k) == 2;
}
// Data bits byte k holds (six for a byte with filler bits).
uint32_t avs_bits(const view& v, uint64_t byte_pos, int64_t k) { return filler_at(v, byte_pos, k) ? 6 : 8; }

// Filler-bit mode: the next n bits with the filler bits left out; bits beyond the data are 0.
ZV_U32 avs_show(const SwStreamData* s, const view& v, uint64_t bytes, ZV_U32 n) {
    const uint64_t byte_pos = s->strm_buff_read_bits / 8;
    const uint32_t bp = s->bit_pos_in_word;
    uint64_t acc = 0;  // gathered bits, from bit 63 down
    uint32_t got = 0;
    for (int64_t k = 0; static_cast<uint64_t>(k) < bytes && got < n; ++k) {
        const uint32_t width = avs_bits(v, byte_pos, k);
        uint32_t value = v.at(k) >> (8 - width);
        uint32_t count = width;
        if (k == 0) {  // the current byte: its unread data bits
            count = width > bp ? width - bp : 0;
            value &= count ? (0xFFu >> (8 - count)) : 0;
        }
        if (count) acc |= static_cast<uint64_t>(value) << (64 - got - count);
        got += count;
    }
    return static_cast<ZV_U32>(acc >> (64 - n));
}

// Filler-bit mode: skips n data bits and the filler bits of every byte the skip completes.
ZV_U32 avs_flush(SwStreamData* s, const view& v, ZV_U32 n, uint64_t total) {
    const uint64_t byte_pos = s->strm_buff_read_bits / 8;
    const uint32_t bp = s->bit_pos_in_word;
    uint64_t need = n, filler = 0;
    const uint64_t bytes = (total > s->strm_buff_read_bits ? total - s->strm_buff_read_bits + bp + 7 : 0) / 8;
    for (int64_t k = 0; need > 0 && static_cast<uint64_t>(k) < bytes; ++k) {
        const uint32_t width = avs_bits(v, byte_pos, k);
        const uint32_t count = k == 0 ? (width > bp ? width - bp : 0) : width;
        if (need < count) break;
        need -= count;
        filler += 8 - width;
    }
    const uint32_t old_bp = bp;
    const uint64_t read = static_cast<uint64_t>(s->strm_buff_read_bits) + n + filler;
    s->strm_buff_read_bits = static_cast<ZV_U32>(read);
    s->bit_pos_in_word = static_cast<ZV_U32>(read % 8);
    if (read > total) return ZV_SW_END_OF_STREAM;
    s->strm_curr_pos = s->strm_buff_base + v.wrap(v.pos + (old_bp + n + filler) / 8);
    return 0;
}

}  // namespace

ZV_U32 SwShowBits(const SwStreamData* s, ZV_U32 n) {
    if (!s) {
        prologue(s, n, true);
        return ZV_SW_END_OF_STREAM;
    }
    if (!prologue(s, n, true)) return 0;
    if (n == 0 || n > 32) return 0;  // never more than a word
    const uint64_t left = bits_left(s);
    if (left == 0) return 0;
    const view v(s);
    const uint32_t bp = s->bit_pos_in_word;
    // Bytes of data from the current one on (the current one partly read).
    const uint64_t bytes = (bp + left + 7) / 8;
    if (s->remove_emul3_byte && s->remove_avs_fake_2bits) return avs_show(s, v, bytes, n);
    if (s->remove_emul3_byte) {
        // Plain: up to five bytes, bits beyond the data read as 0.
        uint64_t w = 0;
        for (uint64_t i = 0; i < 5; ++i) w = (w << 8) | (i < bytes ? v.at(static_cast<int64_t>(i)) : 0);
        uint64_t win = (w << bp) >> 8;  // the 32 bits from the current bit, at bits 31..0
        win &= 0xFFFFFFFFull;
        if (left < 32) win &= ~((1ull << (32 - left)) - 1) & 0xFFFFFFFFull;
        return static_cast<ZV_U32>(win >> (32 - n));
    }
    // Emulation mode: the rest of the current byte, then whole bytes with 0x000003 skipped.
    uint64_t win = static_cast<uint64_t>(v.at(0) & (0xFFu >> bp)) << (24 + bp);
    uint32_t got = 8 - bp;
    const uint64_t byte_pos = s->strm_buff_read_bits / 8;  // the current byte's offset in the data
    int64_t k = 1;
    while (got < n && static_cast<uint64_t>(k) < bytes) {
        if (byte_pos + k >= 2 && emul_at(v, k)) {
            if (static_cast<uint64_t>(k) + 1 >= bytes) break;
            ++k;
        }
        const int shift = 24 - static_cast<int>(got);
        const uint64_t b = v.at(k);
        win |= shift >= 0 ? (b << shift) : (b >> -shift);
        got += 8;
        ++k;
    }
    return static_cast<ZV_U32>((win & 0xFFFFFFFFull) >> (32 - n));
}

ZV_U32 SwFlushBits(SwStreamData* s, ZV_U32 n) {
    if (!prologue(s, n, false)) return ZV_SW_END_OF_STREAM;
    const uint64_t total = data_bits(s);
    view v(s);
    if (s->remove_emul3_byte && s->remove_avs_fake_2bits) return avs_flush(s, v, n, total);
    if (s->remove_emul3_byte) {
        const uint32_t old_bp = s->bit_pos_in_word;
        const uint64_t read = static_cast<uint64_t>(s->strm_buff_read_bits) + n;
        s->strm_buff_read_bits = static_cast<ZV_U32>(read);
        s->bit_pos_in_word = static_cast<ZV_U32>(read % 8);
        if (read > total) return ZV_SW_END_OF_STREAM;
        s->strm_curr_pos = s->strm_buff_base + v.wrap(v.pos + (old_bp + static_cast<uint64_t>(n)) / 8);
        return 0;
    }
    if (total < static_cast<uint64_t>(s->strm_buff_read_bits) + n) {
        s->strm_curr_pos = s->strm_buff_base + s->strm_buff_size;
        s->bit_pos_in_word = 0;
        s->strm_buff_read_bits = static_cast<ZV_U32>(total);
        return ZV_SW_END_OF_STREAM;
    }
    uint64_t bytes = (total - s->strm_buff_read_bits) / 8;  // whole bytes after the current bits
    int64_t k = 0;                                           // the byte reached, from the position
    auto skip_emul = [&]() {
        if (s->strm_buff_read_bits >= 16 && bytes >= 1 && emul_at(v, k)) {
            ++k;
            s->strm_buff_read_bits += 8;
            ++s->emul_byte_count;
            --bytes;
        }
    };
    if (s->bit_pos_in_word != 0) {
        const uint32_t rest = 8 - s->bit_pos_in_word;
        if (n < rest) {
            s->strm_buff_read_bits += n;
            s->bit_pos_in_word += n;
            return 0;
        }
        n -= rest;
        s->strm_buff_read_bits += rest;
        s->bit_pos_in_word = 0;
        k = 1;
        if (bytes >= 2) skip_emul();
    }
    while (bytes > 0 && n >= 8) {
        if (bytes >= 3 && start_code_at(v, k)) return 1;
        ++k;
        s->strm_buff_read_bits += 8;
        n -= 8;
        --bytes;
        skip_emul();
    }
    if (n > 0 && bytes > 0) {
        if (bytes >= 3 && start_code_at(v, k)) return 1;
        s->strm_curr_pos = s->strm_buff_base + v.wrap(v.pos + k);
        s->bit_pos_in_word = n;
        s->strm_buff_read_bits += n;
        return 0;
    }
    s->strm_curr_pos = s->strm_buff_base + v.wrap(v.pos + k);
    return n == 0 ? 0 : ZV_SW_END_OF_STREAM;
}

ZV_U32 SwGetBits(SwStreamData* s, ZV_U32 n) {
    if (n == 0) return 0;
    if (n > 32) {  // never more than a word
        VLOG_ASSERT();
        return ZV_SW_END_OF_STREAM;
    }
    const ZV_U32 v = SwShowBits(s, 32) >> (32 - n);
    return SwFlushBits(s, n) == 0 ? v : ZV_SW_END_OF_STREAM;
}

ZV_U32 SwGetBits32(SwStreamData* s) {
    const ZV_U32 v = SwShowBits(s, 32);
    SwFlushBits(s, 32);
    return v;
}

ZV_U32 SwGetBitsBounded(SwStreamData* s, ZV_U32 max) {
    const ZV_U32 k = max <= 1 ? 0 : SwNumBits(max - 1);
    const ZV_U32 v = SwGetBits(s, k);
    return v < max ? v : max;
}

const ZV_U8* SwRingBufferProtect(const ZV_U8* p, ZV_S32 offset, const SwStreamData* s) {
    if (!p || !s) {
        VLOG_CR("invalid pointer. strm:%p, stream:%p", static_cast<const void*>(p), static_cast<const void*>(s));
        return nullptr;
    }
    const ZV_U8* r = p + offset;
    if (p == s->strm_curr_pos && s->is_rb) {
        if (r >= s->strm_buff_base + s->strm_buff_size) r -= s->strm_buff_size;
        else if (r == s->strm_buff_base - 1) r += s->strm_buff_size;
    }
    return r;
}

ZV_U32 SwCountLeadingZeros(ZV_U32 value, ZV_U32 length) {
    if (length > 32) {
        VLOG_ASSERT();
        length = 32;
    }
    for (ZV_U32 i = length; i > 0; --i)
        if (value & (1u << (i - 1))) return length - i;
    return length;
}

ZV_U32 SwNumBits(ZV_U32 value) { return 32 - SwCountLeadingZeros(value, 32); }

ZV_U32 SwIsByteAligned(const SwStreamData* s) { return s && s->bit_pos_in_word == 0 ? 1 : 0; }
