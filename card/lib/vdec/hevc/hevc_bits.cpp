// HEVC syntax readers over the stream bit reader: exp-Golomb codes, RBSP trailing bits,
// more_rbsp_data and the cabac_zero_words check.
#include "dwl.h"
#include "hevc_internal.h"

namespace hevc {

// Reads fixed-length fields and exp-Golomb codes from the bit reader and tests what is left at the
// end of a payload. get_bits underlies the fixed-length reads and turns the end-of-stream marker
// into false, leaving the output unwritten; the exp-Golomb decoders peek 32 bits first and then
// flush what the code used. The internal helpers report success as true, the extern "C" decoders
// as 0. The heap hooks at the end of the namespace are globals shared by all decoder instances.
bool get_bits(SwStreamData* s, ZV_U32 n, ZV_U32* v) {
    if (n == 0) {
        *v = 0;
        return true;
    }
    if (n == 32) {  // all ones is a legal 32-bit value: read two halves
        ZV_U32 hi = 0, lo = 0;
        if (!get_bits(s, 16, &hi) || !get_bits(s, 16, &lo)) return false;
        *v = (hi << 16) | lo;
        return true;
    }
    const ZV_U32 r = SwGetBits(s, n);
    if (r == ZV_SW_END_OF_STREAM) return false;
    *v = r;
    return true;
}

bool get_flag(SwStreamData* s, ZV_U32* v) { return get_bits(s, 1, v); }

// Skips in steps of at most 16 bits, so 40 bits go as 16, 16 and 8. On false the steps already
// read stay consumed.
bool skip_bits(SwStreamData* s, ZV_U32 n) {
    while (n > 0) {
        const ZV_U32 k = n > 16 ? 16 : n;
        ZV_U32 v;
        if (!get_bits(s, k, &v)) return false;
        n -= k;
    }
    return true;
}

bool get_ue(SwStreamData* s, ZV_U32* v) { return HevcDecodeExpGolombUnsigned(s, v) == 0; }
bool get_se(SwStreamData* s, ZV_S32* v) { return HevcDecodeExpGolombSigned(s, v) == 0; }

// Smallest k with 2^k >= n: 5 gives 3, 8 gives 3, and both 0 and 1 give 0.
ZV_U32 ceil_log2(ZV_U32 n) {
    ZV_U32 k = 0;
    while (k < 32 && (1ull << k) < n) ++k;
    return k;
}

ZV_U32 group_of(const SwStreamData* s) {
    ZV_U32 g = 0;
    // Copied bytewise, so the head needs no particular alignment or type.
    std::memcpy(&g, s->frame_ctx_head, sizeof(g));
    return g;
}

namespace {
HevcHeapAlloc g_alloc = nullptr;
HevcHeapFree g_free = nullptr;
}  // namespace

ZV_VOID* heap_alloc(ZV_U32 size) { return g_alloc ? g_alloc(size) : DWLmalloc(size); }
// Frees through the hook installed now, not the one that made the block, so the hooks must not
// change while blocks are outstanding.
void heap_free(ZV_VOID* p) {
    if (!p) return;
    if (g_free) {
        g_free(p);
    } else {
        DWLfree(p);
    }
}

}  // namespace hevc

using namespace hevc;

// The hooks work only as a pair: if either is null, both are dropped and the DWL heap is used, so
// memory never comes from one heap and goes back to another.
extern "C" ZV_VOID HevcSetHeap(HevcHeapAlloc alloc, HevcHeapFree release) {
    hevc::g_alloc = alloc && release ? alloc : nullptr;
    hevc::g_free = alloc && release ? release : nullptr;
}

// Returns 0 with the value, 1 for a truncated or too long code, and -1 for a null pointer. Codes
// of up to 7 bits are decoded straight from the peeked word: 00101 has two leading zeros, so the
// value is 3 + 1 = 4.
extern "C" ZV_S32 HevcDecodeExpGolombUnsigned(SwStreamData* s, ZV_U32* value) {
    if (!s || !value) {
        VLOG_CR("invalid pointer! %p\n\n", s ? static_cast<void*>(value) : static_cast<void*>(s));
        return -1;
    }
    const ZV_U32 w = SwShowBits(s, 32);
    ZV_U32 len, val;
    if (w >= 0x80000000u) {
        len = 1;
        val = 0;
    } else if (w >= 0x40000000u) {
        len = 3;
        val = 1 + ((w >> 29) & 1);
    } else if (w >= 0x20000000u) {
        len = 5;
        val = 3 + ((w >> 27) & 3);
    } else if (w >= 0x10000000u) {
        len = 7;
        val = 7 + ((w >> 25) & 7);
    } else {
        const ZV_U32 z = SwCountLeadingZeros(w, 32);
        if (z == 32) {
            // 32 zeros, a one and 32 bits: only 0 and 1 are meaningful there
            if (SwFlushBits(s, 32) != 0) return 1;
            ZV_U32 one;
            if (!get_bits(s, 1, &one) || one != 1) return 1;
            ZV_U32 tail;
            if (!get_bits(s, 32, &tail)) return 1;
            if (tail > 1) return 1;
            *value = 0xFFFFFFFFu;
            return tail == 0 ? 0 : 1;  // 1: the overflow marker
        }
        // z is 4 to 31 here, so the shift below stays within 32 bits. For 00001 0110, z is 4 and
        // the value is 15 + 6 = 21.
        if (SwFlushBits(s, z + 1) != 0) return 1;
        ZV_U32 b;
        if (!get_bits(s, z, &b)) return 1;
        *value = ((1u << z) - 1) + b;
        return 0;
    }
    if (SwFlushBits(s, len) != 0) return 1;
    *value = val;
    return 0;
}

// Odd codes map to positive values and even ones to zero or negative values: 3 gives 2, 4 gives
// -2. Code 2^32 stands for -2^31, which fits although the unsigned decoder reports it as overflow,
// so that case is recognised separately.
extern "C" ZV_S32 HevcDecodeExpGolombSigned(SwStreamData* s, ZV_S32* value) {
    if (!s || !value) {
        VLOG_CR("invalid pointer! %p\n\n", s ? static_cast<void*>(value) : static_cast<void*>(s));
        return -1;
    }
    // Distinguish the overflow marker (32 zeros, a one, then 1) from the plain all-ones code.
    const SwStreamData before = *s;
    ZV_U32 k = 0;
    const ZV_S32 rc = HevcDecodeExpGolombUnsigned(s, &k);
    if (rc == 1 && k == 0xFFFFFFFFu && SwCountLeadingZeros(SwShowBits(&before, 32), 32) == 32) {
        // The tail is read again on a copy, since the caller's reader has already moved past the
        // code.
        SwStreamData probe = before;
        ZV_U32 tail = 0;
        if (SwFlushBits(&probe, 33) == 0 && get_bits(&probe, 32, &tail) && tail == 1) {
            *value = static_cast<ZV_S32>(0x80000000u);
            return 0;
        }
        return 1;
    }
    if (rc != 0) return rc;
    // This code would mean +2^31, one more than a signed 32-bit value holds, and k + 1 would wrap
    // to 0.
    if (k == 0xFFFFFFFFu) return 1;
    *value = (k & 1) ? static_cast<ZV_S32>((k + 1) / 2) : -static_cast<ZV_S32>(k / 2);
    return 0;
}

// Consumes the rest of the current byte, or a whole byte when already aligned: at bit 3 it reads 5
// bits. The bit values are not compared with anything.
extern "C" ZV_S32 HevcRbspTrailingBits(SwStreamData* s) {
    if (!s) return 1;
    if (s->bit_pos_in_word > 7) VLOG_ASSERT();
    const ZV_U32 n = 8 - (s->bit_pos_in_word & 7);
    ZV_U32 v;
    return get_bits(s, n, &v) ? 0 : 1;
}

// Only peeks, so the read position stays where it was. With 3 bits left, 100 is just the stop bit
// and its padding and gives 0, while 110 gives 1.
extern "C" ZV_U32 HevcMoreRbspData(SwStreamData* s) {
    if (!s) return 0;
    const ZV_U64 total = 8ull * s->strm_data_size;
    if (s->strm_buff_read_bits > total) {
        VLOG_ASSERT();
        return 0;
    }
    const ZV_U32 n = static_cast<ZV_U32>(total - s->strm_buff_read_bits);
    if (n == 0) return 0;
    if (n <= 8) return SwShowBits(s, n) == (1u << (n - 1)) ? 0 : 1;
    ZV_U32 r = n % 8;
    if (r == 0) r = 8;
    // a one and zeros up to the byte end, then the zeros of the next start code
    if (SwShowBits(s, r) != (1u << (r - 1))) return 1;
    const ZV_U32 w = SwShowBits(s, r + 23 > 32 ? 32 : r + 23);
    const ZV_U32 tail_bits = (r + 23 > 32 ? 32 : r + 23) - r;
    return (w & ((1u << tail_bits) - 1)) == 0 ? 0 : 1;
}

// Consumes 16 bits when they are available. Too little data for a full word counts as a pass and
// gives 0.
extern "C" ZV_U32 HevcCheckCabacZeroWords(SwStreamData* s) {
    if (!s || !s->strm_buff_base) return 1;
    const ZV_U64 total = 8ull * s->strm_data_size;
    if (s->strm_buff_read_bits >= total || total - s->strm_buff_read_bits < 8) return 0;
    ZV_U32 w;
    if (!get_bits(s, 16, &w)) return 0;
    return (w == 0 || w == 0xFFFF) ? 0 : 1;
}
