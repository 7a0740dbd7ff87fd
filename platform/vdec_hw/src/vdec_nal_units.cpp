// Bare H.264 and HEVC NAL units laid end to end: where each one ends, found from its own syntax.
#include "vdec_nal_units.hpp"

#include <algorithm>

namespace quil::hw::vdec {

namespace {

// Bits of the RBSP of the NAL unit that begins at `pos` (its header byte), emulation-prevention
// bytes dropped, never past `end`.
struct rbsp {
    const uint8_t* p;
    // Raw offsets into `p`, with emulation-prevention bytes counted, so an end found by the parser
    // is directly an offset in the caller's buffer.
    size_t pos, end;
    // Run of zero bytes just read. It lives across calls because the 00 00 03 pattern can straddle
    // any two syntax elements.
    uint32_t zeros = 0;
    uint32_t byte = 0;
    int left = 0;  // bits of `byte` not read yet
    // Never set back to true. After a failure `u`, `ue` and `se` all return 0, so the parsers can
    // go on with their range tests on harmless zeros and check `ok` in their loops and at the end.
    bool ok = true;

    // `header`: the bytes of the NAL header before the RBSP (1 for H.264, 2 for HEVC).
    rbsp(const uint8_t* data, size_t at, size_t limit, size_t header = 1) : p(data), pos(at + header), end(limit) {}

    // Loads the next payload byte. Raw bytes 00 00 03 01 come out as 00 00 01: the 3 is skipped
    // and the zero count restarts, so the byte after it is taken as plain data even if it is 3
    // too.
    bool next_byte() {
        if (pos >= end) return ok = false;
        uint8_t b = p[pos++];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            if (pos >= end) return ok = false;
            b = p[pos++];
        }
        zeros = b == 0 ? zeros + 1 : 0;
        byte = b;
        left = 8;
        return true;
    }
    uint32_t u(int n) {
        // Fields this wide lose their leading bits: u(88) discards 32 and 32, then returns the
        // last 24. Callers use such widths just to move forward.
        if (n > 32) {  // wider fields are skipped
            for (; n > 32 && ok; n -= 32) u(32);
        }
        uint32_t v = 0;
        for (int i = 0; i < n && ok; ++i) {
            // A field cut off by `end` yields 0, not the bits gathered so far.
            if (left == 0 && !next_byte()) return 0;
            --left;
            v = (v << 1) | ((byte >> left) & 1u);
        }
        return v;
    }
    // Exp-Golomb code: z zeros, a one, then z more bits. For 00101, z is 2 and the last bits are
    // 01, so the value is 4 - 1 + 1 = 4. More than 31 leading zeros fail the read, which keeps the
    // result within 32 bits.
    uint32_t ue() {
        int z = 0;
        while (ok && u(1) == 0)
            if (++z > 31) return ok = false;
        if (!ok) return 0;
        return static_cast<uint32_t>((uint64_t{1} << z) - 1 + u(z));
    }
    // Maps the unsigned codes 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2: odd codes are positive, even ones
    // negative or zero.
    int32_t se() {
        const uint32_t k = ue();
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
    // At the RBSP trailing bits: a one, then zeros to the end of the byte.
    bool at_trailing() const {
        if (!ok) return false;
        if (left == 0) return false;  // the stop bit begins a byte not read yet: checked by trailing()
        // Only the unread low bits count. With 3 bits left they must be 100: the stop bit and two
        // zeros.
        const uint32_t rest = byte & ((1u << left) - 1);
        return rest == (1u << (left - 1));
    }
    // Consumes the trailing bits; the raw offset after the NAL unit, or 0 when they are not there.
    size_t trailing() {
        // When the syntax ended on a byte boundary, the stop bit opens a fresh byte, which must
        // then be 0x80. That byte belongs to the unit, so it is loaded before the test and `pos`
        // ends up behind it.
        if (left == 0 && !next_byte()) return 0;
        if (!at_trailing()) return 0;
        left = 0;
        return pos;
    }
};

// Walks one H.264 scaling list for its length; the values are dropped. They still have to be
// tracked, since they decide how many bits follow.
bool scaling_list(rbsp& r, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && r.ok; ++j) {
        if (next != 0) {
            const int32_t d = r.se();
            if (d < -128 || d > 127) return false;
            // Once this gives 0, no more deltas are coded and the other entries take no bits. With
            // `last` at 8, a delta of -8 ends the list at once.
            next = (last + d + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return r.ok;
}

bool hrd(rbsp& r) {
    const uint32_t cnt = r.ue();
    if (cnt > 31) return false;
    r.u(8);
    // The count is coded less one, hence `<=`: a coded 0 still has one entry.
    for (uint32_t i = 0; i <= cnt && r.ok; ++i) {
        r.ue();
        r.ue();
        r.u(1);
    }
    r.u(20);
    return r.ok;
}

// Nothing is kept from here. The fields are read because each presence flag moves everything after
// it, and one bit too many or too few would put the unit's end in the wrong place.
bool vui(rbsp& r) {
    // The 32 extra bits, an explicit aspect ratio, are there only when the 8-bit code is 255. `&&`
    // keeps the 8 bits unread when the flag is 0.
    if (r.u(1) && r.u(8) == 255) r.u(32);
    if (r.u(1)) r.u(1);
    if (r.u(1)) {
        r.u(4);
        if (r.u(1)) r.u(24);
    }
    if (r.u(1)) {
        r.ue();
        r.ue();
    }
    if (r.u(1)) {
        r.u(32);
        r.u(32);
        r.u(1);
    }
    const uint32_t nal_hrd = r.u(1);
    if (nal_hrd && !hrd(r)) return false;
    const uint32_t vcl_hrd = r.u(1);
    if (vcl_hrd && !hrd(r)) return false;
    // One flag shared by both HRD blocks, present if at least one of them is.
    if (nal_hrd || vcl_hrd) r.u(1);
    r.u(1);
    if (r.u(1)) {
        r.u(1);
        for (int i = 0; i < 6; ++i) r.ue();
    }
    return r.ok;
}

// A sequence parameter set: its end, 0 when it does not parse; its id and chroma format.
size_t sps_end(const uint8_t* p, size_t at, size_t end, uint32_t& id, uint32_t& chroma) {
    rbsp r(p, at, end);
    const uint32_t profile = r.u(8);
    r.u(16);
    id = r.ue();
    // Profiles outside the list below do not code a chroma format, and 4:2:0 (1) is implied.
    chroma = 1;
    if (id > 31) return 0;
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        chroma = r.ue();
        if (chroma > 3) return 0;
        if (chroma == 3) r.u(1);
        // Both operands consume bits, left to right. The second is skipped only when the first has
        // already made the set invalid.
        if (r.ue() > 6 || r.ue() > 6) return 0;
        r.u(1);
        // Eight lists, or twelve for 4:4:4. The first six have 16 entries, the rest 64, and each
        // has its own presence flag.
        if (r.u(1))
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i)
                if (r.u(1) && !scaling_list(r, i < 6 ? 16 : 64)) return 0;
        break;
    default: break;
    }
    // These range checks do more than validate: they turn down bytes that merely look like a
    // parameter set, which matters when `last_h264_param_sets` tries many starting points.
    if (r.ue() > 12) return 0;
    const uint32_t poc = r.ue();
    if (poc == 0) {
        if (r.ue() > 12) return 0;
    } else if (poc == 1) {
        r.u(1);
        r.se();
        r.se();
        const uint32_t n = r.ue();
        if (n > 255) return 0;
        for (uint32_t i = 0; i < n && r.ok; ++i) r.se();
    } else if (poc != 2) {
        return 0;
    }
    if (r.ue() > 16) return 0;
    r.u(1);
    r.ue();
    r.ue();
    if (!r.u(1)) r.u(1);
    r.u(1);
    if (r.u(1))
        for (int i = 0; i < 4; ++i) r.ue();
    if (r.u(1) && !vui(r)) return 0;
    // Reading all fields is not enough: the stop bit and its zero padding must come right after
    // the last one.
    return r.ok ? r.trailing() : 0;
}

// A picture parameter set: its end for each reading of the optional tail (`tail` false: the
// set ends before it), 0 when that reading does not parse.
size_t pps_end(const uint8_t* p, size_t at, size_t end, bool tail, uint32_t chroma) {
    // The tail has no presence flag in the syntax; it exists if data remains before the trailing
    // bits. With the unit's end unknown that cannot be tested, so the caller asks for both
    // readings and keeps one from which the rest of the range parses.
    rbsp r(p, at, end);
    if (r.ue() > 255 || r.ue() > 31) return 0;
    r.u(2);
    const uint32_t groups = r.ue();
    if (groups > 7) return 0;
    if (groups > 0) {
        const uint32_t type = r.ue();
        if (type == 0) {
            for (uint32_t i = 0; i <= groups && r.ok; ++i) r.ue();
        } else if (type == 2) {
            for (uint32_t i = 0; i < groups && r.ok; ++i) {
                r.ue();
                r.ue();
            }
        } else if (type >= 3 && type <= 5) {
            r.u(1);
            r.ue();
        } else if (type == 6) {
            const uint32_t n = r.ue();
            if (n > 139264) return 0;
            // Width of one group id: the smallest number of bits that can number `groups` + 1
            // groups. With `groups` = 2 there are three groups and the loop stops at 2 bits.
            int bits = 0;
            while ((1u << bits) < groups + 1) ++bits;
            for (uint32_t i = 0; i <= n && r.ok; ++i) r.u(bits);
        } else if (type > 6) {
            return 0;
        }
    }
    if (r.ue() > 31 || r.ue() > 31) return 0;
    r.u(3);
    r.se();
    r.se();
    r.se();
    r.u(3);
    if (tail) {
        // Lists for 8x8 blocks follow only if this flag is set: two more, or six more when the
        // chroma format is 3, which is why the chroma value of the preceding SPS is needed.
        const uint32_t t8x8 = r.u(1);
        if (r.u(1))
            for (uint32_t i = 0; i < 6 + (chroma != 3 ? 2u : 6u) * t8x8; ++i)
                if (r.u(1) && !scaling_list(r, i < 6 ? 16 : 64)) return 0;
        r.se();
    }
    return r.ok ? r.trailing() : 0;
}

// An SEI unit: messages, each a type and a size of 0xFF runs, until the trailing bits.
size_t sei_end(const uint8_t* p, size_t at, size_t end, size_t header = 1) {
    rbsp r(p, at, end, header);
    for (int messages = 0; messages < 64; ++messages) {
        for (int k = 0; k < 2; ++k) {  // payload type, then payload size
            uint32_t v = 0, b;
            // Each 0xFF adds 255 and continues the number; the first other byte ends it. FF FF 05
            // is 255 + 255 + 5 = 515.
            do {
                b = r.u(8);
                v += b;
            } while (r.ok && b == 0xFF);
            if (k == 1)
                for (uint32_t i = 0; i < v && r.ok; ++i) r.u(8);
        }
        if (!r.ok) return 0;
        // Peeks on a copy, so that when the next byte is not the 0x80 of the trailing bits, `r`
        // still stands at the start of the next message. The test comes after a full message, so a
        // unit without any is refused.
        rbsp look = r;
        if (look.u(8) == 0x80 && look.ok) return look.pos;
    }
    return 0;
}

// Accepts only the types `chain` can measure, with the `ref` value each must have: nonzero for
// parameter sets, zero for the others. 0x67 passes (type 7, ref 3), 0x07 does not (ref 0). Slices
// are refused.
bool header_ok(uint8_t h) {
    if (h & 0x80) return false;
    const uint32_t type = h & 0x1f, ref = (h >> 5) & 3;
    switch (type) {
    case 7: case 8: return ref != 0;
    case 6: case 9: case 10: case 11: case 12: return ref == 0;
    default: return false;
    }
}

// The units from `at` to exactly `end`, appended to `out`; false when no reading gets there.
bool chain(const uint8_t* p, size_t at, size_t end, uint32_t chroma, std::vector<nal_span>& out, int depth = 0) {
    if (at == end) return true;
    // The depth limit bounds the recursion, one level per unit, so a range holds at most 65 units.
    // The `at` tests come first because `p[at]` is read last.
    if (at > end || depth > 64 || !header_ok(p[at])) return false;
    const uint32_t type = p[at] & 0x1f;
    auto take = [&](size_t next, uint32_t c) {
        // Also catches the 0 by which the parsers report failure, as 0 is never beyond `at`.
        if (next <= at || next > end) return false;
        // A unit is added before the rest is known to parse. If the rest fails, cutting back to
        // `mark` removes it, so the next reading starts from a clean list.
        const size_t mark = out.size();
        out.push_back({at, next, type});
        if (chain(p, next, end, c, out, depth + 1)) return true;
        out.resize(mark);
        return false;
    };
    switch (type) {
    case 7: {
        uint32_t id = 0, c = 1;
        // The chroma format found here is handed on to the units after this set, until another SPS
        // replaces it.
        return take(sps_end(p, at, end, id, c), c);
    }
    // The reading without the tail is tried first. It may find a stop bit by chance inside a real
    // tail; the units after it then fail to parse and the longer reading gets its turn.
    case 8: return take(pps_end(p, at, end, false, chroma), chroma) || take(pps_end(p, at, end, true, chroma), chroma);
    case 6: return take(sei_end(p, at, end), chroma);
    // One payload byte: a 3-bit field, then the stop bit and four zeros, so the low five bits must
    // be 10000.
    case 9: return at + 2 <= end && (p[at + 1] & 0x1f) == 0x10 && take(at + 2, chroma);
    case 10: case 11: return take(at + 1, chroma);
    case 12: {
        size_t k = at + 1;
        while (k < end && p[k] == 0xFF) ++k;
        return k < end && p[k] == 0x80 && take(k + 1, chroma);
    }
    default: return false;
    }
}

// HEVC units (two-byte headers). An extension whose syntax is not read (extension data up to the
// trailing bits) may end at any byte that can be a unit's last: the readings go on from each.
namespace hevc {

constexpr int k_max_tries = 4096;  // readings tried for one split, bounding extension data

// Result of one HEVC parser. With `ok` set, exactly one of `end` and `open_from` is nonzero; a
// default one means the unit does not parse.
struct reading {
    size_t end = 0;           // after the unit's last byte when the syntax is read to its trailing bits
    size_t open_from = 0;     // else: extension data, which may end at any byte from here
    bool ok = false;
};

reading done(rbsp& r) {
    reading g;
    g.end = r.ok ? r.trailing() : 0;
    g.ok = g.end != 0;
    return g;
}
reading open(const rbsp& r) {
    reading g;
    // The earliest possible end. If bits of the current byte are unread, the stop bit may be among
    // them and the unit can end at `pos`; otherwise at least one more byte is needed.
    g.open_from = r.ok ? (r.left > 0 ? r.pos : r.pos + 1) : 0;
    g.ok = r.ok;
    return g;
}

// Profile, tier and level. The caller must have checked that `max_sub_layers_minus1` is at most 6,
// since it indexes the arrays of 8.
bool ptl(rbsp& r, uint32_t max_sub_layers_minus1) {
    r.u(8);   // profile space, tier, profile
    r.u(32);  // compatibility flags
    r.u(48);  // source flags and constraint flags
    r.u(8);   // level
    bool profile[8] = {}, level[8] = {};
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        profile[i] = r.u(1);
        level[i] = r.u(1);
    }
    // Filler pairs bring the flags up to eight pairs whenever there are sub-layers: with 2
    // sub-layers, six pairs are skipped.
    if (max_sub_layers_minus1 > 0)
        for (uint32_t i = max_sub_layers_minus1; i < 8; ++i) r.u(2);
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        if (profile[i]) r.u(88);
        if (level[i]) r.u(8);
    }
    return r.ok;
}

bool sub_layer_hrd(rbsp& r, uint32_t cpb_cnt, bool sub_pic) {
    for (uint32_t i = 0; i < cpb_cnt && r.ok; ++i) {
        r.ue();
        r.ue();
        if (sub_pic) {
            r.ue();
            r.ue();
        }
        r.u(1);
    }
    return r.ok;
}

bool hrd(rbsp& r, bool common, uint32_t max_sub_layers_minus1) {
    bool nal = false, vcl = false, sub_pic = false;
    if (common) {
        nal = r.u(1);
        vcl = r.u(1);
        if (nal || vcl) {
            sub_pic = r.u(1);
            if (sub_pic) {
                r.u(8);
                r.u(5);
                r.u(1);
                r.u(5);
            }
            r.u(8);
            if (sub_pic) r.u(4);
            r.u(15);
        }
    }
    for (uint32_t i = 0; i <= max_sub_layers_minus1 && r.ok; ++i) {
        const bool general = r.u(1);
        // The second flag is coded only when the first is 0; otherwise it is implied to be true
        // and takes no bit.
        const bool within = general ? true : r.u(1) != 0;
        bool low_delay = false;
        if (within) r.ue();
        else low_delay = r.u(1);
        uint32_t cpb = 1;
        if (!low_delay) {
            cpb = r.ue() + 1;
            if (cpb > 32) return false;
        }
        if (nal && !sub_layer_hrd(r, cpb, sub_pic)) return false;
        if (vcl && !sub_layer_hrd(r, cpb, sub_pic)) return false;
    }
    return r.ok;
}

// Unlike the H.264 lists, a list that is present codes all its coefficients, so the values need
// not be tracked. The largest size has just two matrices, m = 0 and 3, hence the step of 3.
bool scaling_list_data(rbsp& r) {
    for (uint32_t size = 0; size < 4; ++size)
        for (uint32_t m = 0; m < 6 && r.ok; m += size == 3 ? 3 : 1) {
            if (!r.u(1)) {
                if (r.ue() > m / (size == 3 ? 3 : 1)) return false;
                continue;
            }
            // 16 coefficients for size 0, and 64 for sizes 1 to 3, where the cap applies from size
            // 2 on.
            const uint32_t coefs = std::min<uint32_t>(64, 1u << (4 + (size << 1)));
            if (size > 1) {
                const int32_t dc = r.se();
                if (dc < -7 || dc > 247) return false;
            }
            for (uint32_t i = 0; i < coefs && r.ok; ++i) {
                const int32_t d = r.se();
                if (d < -128 || d > 127) return false;
            }
        }
    return r.ok;
}

bool vui(rbsp& r, uint32_t max_sub_layers_minus1) {
    if (r.u(1) && r.u(8) == 255) r.u(32);
    if (r.u(1)) r.u(1);
    if (r.u(1)) {
        r.u(4);
        if (r.u(1)) r.u(24);
    }
    if (r.u(1)) {
        r.ue();
        r.ue();
    }
    r.u(3);
    if (r.u(1))
        for (int i = 0; i < 4; ++i) r.ue();
    if (r.u(1)) {
        r.u(32);
        r.u(32);
        if (r.u(1)) r.ue();
        if (r.u(1) && !hrd(r, true, max_sub_layers_minus1)) return false;
    }
    if (r.u(1)) {
        r.u(3);
        for (int i = 0; i < 5; ++i) r.ue();
    }
    return r.ok;
}

// The short-term reference picture sets of an SPS, as far as the later ones predict from them.
struct rps {
    uint32_t neg = 0, pos = 0;
    // Picture order distances: negative ones in `s0`, positive ones in `s1`, nearest first.
    int32_t s0[32] = {}, s1[32] = {};
};

// Reads set `idx` into `sets[idx]`. The sets must be read in order from 0, because a predicted one
// takes its number of flags and its entries from the set before it.
bool st_rps(rbsp& r, uint32_t idx, rps* sets) {
    rps& cur = sets[idx];
    if (idx != 0 && r.u(1)) {  // predicted from the set before
        const rps& ref = sets[idx - 1];
        const int32_t sign = r.u(1) ? -1 : 1;
        const uint32_t abs = r.ue();
        if (abs > 32767) return false;
        const int32_t delta = sign * static_cast<int32_t>(abs + 1);
        const uint32_t n = ref.neg + ref.pos;
        // One flag per entry of `ref` and one for `delta` itself, at index n. Both ways of filling
        // a set keep `neg` + `pos` at 32 or less, so 33 is enough.
        bool use[33];
        for (uint32_t j = 0; j <= n && r.ok; ++j) use[j] = r.u(1) ? true : r.u(1) != 0;
        if (!r.ok) return false;
        uint32_t i = 0;
        auto add0 = [&](int32_t v) { return i < 32 ? (cur.s0[i++] = v, true) : false; };
        // Shifts the entries of `ref` by `delta` and keeps the negative results, nearest first.
        // With s0 {-1, -3}, s1 {2}, `delta` -1 and all flags set, the new s0 is {-1, -2, -4} and
        // s1 is {1}. The order matters, as the flags of the next predicted set refer to entries by
        // position.
        for (uint32_t j = ref.pos; j-- > 0;)
            if (ref.s1[j] + delta < 0 && use[ref.neg + j] && !add0(ref.s1[j] + delta)) return false;
        if (delta < 0 && use[n] && !add0(delta)) return false;
        for (uint32_t j = 0; j < ref.neg; ++j)
            if (ref.s0[j] + delta < 0 && use[j] && !add0(ref.s0[j] + delta)) return false;
        cur.neg = i;
        i = 0;
        auto add1 = [&](int32_t v) { return i < 32 ? (cur.s1[i++] = v, true) : false; };
        for (uint32_t j = ref.neg; j-- > 0;)
            if (ref.s0[j] + delta > 0 && use[j] && !add1(ref.s0[j] + delta)) return false;
        if (delta > 0 && use[n] && !add1(delta)) return false;
        for (uint32_t j = 0; j < ref.pos; ++j)
            if (ref.s1[j] + delta > 0 && use[ref.neg + j] && !add1(ref.s1[j] + delta)) return false;
        cur.pos = i;
        return cur.neg + cur.pos <= 32;
    }
    cur.neg = r.ue();
    cur.pos = r.ue();
    if (cur.neg > 16 || cur.pos > 16) return false;
    int32_t v = 0;
    for (uint32_t i = 0; i < cur.neg && r.ok; ++i) {
        // Distances are coded as steps less one from the entry before: codes 0, 0, 1 give -1, -2,
        // -4.
        v -= static_cast<int32_t>(r.ue()) + 1;
        cur.s0[i] = v;
        r.u(1);
    }
    v = 0;
    for (uint32_t i = 0; i < cur.pos && r.ok; ++i) {
        v += static_cast<int32_t>(r.ue()) + 1;
        cur.s1[i] = v;
        r.u(1);
    }
    return r.ok;
}

reading vps(const uint8_t* p, size_t at, size_t end) {
    rbsp r(p, at, end, 2);
    r.u(4);
    r.u(2);
    r.u(6);
    const uint32_t msl = r.u(3);
    r.u(1);
    // The fixed 0xFFFF field weeds out most false starts. `msl` is tested before `ptl` uses it as
    // an array bound.
    if (r.u(16) != 0xFFFF || msl > 6 || !ptl(r, msl)) return {};
    const bool all = r.u(1);
    // Either every sub-layer has its three values or only the highest one does, so the loop starts
    // at 0 or at `msl`.
    for (uint32_t i = all ? 0 : msl; i <= msl && r.ok; ++i)
        for (int k = 0; k < 3; ++k) r.ue();
    const uint32_t max_layer_id = r.u(6);
    const uint32_t sets = r.ue();
    if (sets > 1023) return {};
    // One bit per layer id, up to 64 bits, which `u` skips in two steps. The first set is implied
    // and not coded, so the loop starts at 1.
    for (uint32_t i = 1; i <= sets && r.ok; ++i) r.u(static_cast<int>(max_layer_id) + 1);
    if (r.u(1)) {
        r.u(32);
        r.u(32);
        if (r.u(1)) r.ue();
        const uint32_t n = r.ue();
        if (n > sets + 1) return {};
        for (uint32_t i = 0; i < n && r.ok; ++i) {
            r.ue();
            const bool common = i == 0 ? true : r.u(1) != 0;
            if (!hrd(r, common, msl)) return {};
        }
    }
    if (r.u(1)) return open(r);
    return done(r);
}

reading sps(const uint8_t* p, size_t at, size_t end) {
    rbsp r(p, at, end, 2);
    r.u(4);
    const uint32_t msl = r.u(3);
    r.u(1);
    if (msl > 6 || !ptl(r, msl)) return {};
    if (r.ue() > 15) return {};
    const uint32_t chroma = r.ue();
    if (chroma > 3) return {};
    if (chroma == 3) r.u(1);
    r.ue();
    r.ue();
    if (r.u(1))
        for (int i = 0; i < 4; ++i) r.ue();
    if (r.ue() > 8 || r.ue() > 8) return {};
    // Kept for later: it is the width of each long-term picture entry further down.
    const uint32_t poc_bits = r.ue() + 4;
    if (poc_bits > 16) return {};
    const bool all = r.u(1);
    for (uint32_t i = all ? 0 : msl; i <= msl && r.ok; ++i)
        for (int k = 0; k < 3; ++k) r.ue();
    for (int i = 0; i < 6; ++i) r.ue();  // block sizes and transform hierarchy depths
    if (r.u(1) && r.u(1) && !scaling_list_data(r)) return {};
    r.u(2);
    if (r.u(1)) {  // PCM
        r.u(8);
        r.ue();
        r.ue();
        r.u(1);
    }
    const uint32_t sets = r.ue();
    if (sets > 64) return {};
    rps st[64];
    for (uint32_t i = 0; i < sets; ++i)
        if (!st_rps(r, i, st)) return {};
    if (r.u(1)) {
        const uint32_t lt = r.ue();
        if (lt > 32) return {};
        for (uint32_t i = 0; i < lt && r.ok; ++i) {
            r.u(static_cast<int>(poc_bits));
            r.u(1);
        }
    }
    r.u(2);
    if (r.u(1) && !vui(r, msl)) return {};
    if (r.u(1)) {
        const bool range = r.u(1), multilayer = r.u(1);
        const uint32_t rest = r.u(6);  // 3D and screen-content extensions, four more bits
        if (range) r.u(9);
        if (multilayer) r.u(1);
        // Only the range and multilayer extensions are read here. If any other is flagged, the
        // exact end is unknown and the search in `splitter::take` has to find it.
        if (rest) return open(r);
    }
    return done(r);
}

reading pps(const uint8_t* p, size_t at, size_t end) {
    rbsp r(p, at, end, 2);
    if (r.ue() > 63 || r.ue() > 15) return {};
    r.u(7);
    if (r.ue() > 14 || r.ue() > 14) return {};
    r.se();
    r.u(1);
    // Kept because the range extension near the end has one more field when this is set.
    const bool transform_skip = r.u(1);
    if (r.u(1)) r.ue();
    r.se();
    r.se();
    r.u(4);
    const bool tiles = r.u(1);
    r.u(1);
    if (tiles) {
        const uint32_t cols = r.ue() + 1, rows = r.ue() + 1;
        if (cols > 64 || rows > 64) return {};
        if (!r.u(1)) {
            // The last column and row sizes are implied by the picture size, so one fewer than the
            // count is coded.
            for (uint32_t i = 0; i + 1 < cols && r.ok; ++i) r.ue();
            for (uint32_t i = 0; i + 1 < rows && r.ok; ++i) r.ue();
        }
        r.u(1);
    }
    r.u(1);
    if (r.u(1)) {  // deblocking control
        r.u(1);
        if (!r.u(1)) {
            r.se();
            r.se();
        }
    }
    if (r.u(1) && !scaling_list_data(r)) return {};
    r.u(1);
    r.ue();
    r.u(1);
    if (r.u(1)) {
        const bool range = r.u(1);
        const uint32_t rest = r.u(7);  // multilayer, 3D and screen-content extensions, four more bits
        if (range) {
            if (transform_skip) r.ue();
            r.u(1);
            if (r.u(1)) {
                r.ue();
                const uint32_t n = r.ue() + 1;
                if (n > 6) return {};
                for (uint32_t i = 0; i < n && r.ok; ++i) {
                    r.se();
                    r.se();
                }
            }
            r.ue();
            r.ue();
        }
        if (rest) return open(r);
    }
    return done(r);
}

// A non-VCL unit's header of the base layer: the unit's type, or 0 when it is none that can
// stand apart here (parameter sets, delimiter, end of sequence or stream, filler, SEI).
uint32_t header_type(const uint8_t* p, size_t at, size_t end) {
    if (at + 2 > end) return 0;
    const uint8_t h0 = p[at], h1 = p[at + 1];
    // The forbidden bit must be 0, the six layer id bits spread over both bytes must be 0, and the
    // temporal id, coded plus one, must not be 0. Bytes 40 01 pass and give type 32.
    if ((h0 & 0x80) || (h0 & 1) || (h1 >> 3) || (h1 & 7) == 0) return 0;
    const uint32_t type = (h0 >> 1) & 0x3F;
    if (type < 32 || type > 40) return 0;
    if ((type == 32 || type == 33 || type == 36 || type == 37) && (h1 & 7) != 1) return 0;  // temporal id 0
    return type;
}

// Backtracking search over one range: `chain` parses the unit at an offset, `take` records it and
// calls `chain` for the rest. `tries` is shared by all branches, so the limit holds for the whole
// search and not for each branch.
struct splitter {
    const uint8_t* p;
    size_t end;
    std::vector<nal_span>& out;
    int tries = 0;

    bool take(size_t at, size_t next, uint32_t type, int depth) {
        if (next <= at || next > end) return false;
        const size_t mark = out.size();
        out.push_back({at, next, type});
        if (chain(next, depth + 1)) return true;
        out.resize(mark);
        return false;
    }
    bool take(size_t at, const reading& g, uint32_t type, int depth) {
        if (!g.ok) return false;
        // An exact end leaves one candidate. An open one is searched below from the shortest
        // length up, stopping only at `end` or where a plausible header follows; the first split
        // that reaches `end` wins.
        if (g.end) return take(at, g.end, type, depth);
        // extension data: the unit's last byte holds its stop bit, so is not zero
        for (size_t k = std::max(g.open_from, at + 3); k <= end; ++k)
            if (p[k - 1] != 0 && (k == end || header_type(p, k, end)) && take(at, k, type, depth)) return true;
        return false;
    }

    bool chain(size_t at, int depth) {
        if (at == end) return true;
        // Running out of tries makes this and every later call fail unless it is already at `end`,
        // so the search unwinds quickly.
        if (at > end || depth > 64 || ++tries > k_max_tries) return false;
        const uint32_t type = header_type(p, at, end);
        switch (type) {
        case 32: return take(at, vps(p, at, end), type, depth);
        case 33: return take(at, sps(p, at, end), type, depth);
        case 34: return take(at, pps(p, at, end), type, depth);
        case 35: return at + 3 <= end && (p[at + 2] & 0x1F) == 0x10 && take(at, at + 3, type, depth);
        // These units are just their two header bytes, with no payload or trailing bits.
        case 36: case 37: return take(at, at + 2, type, depth);
        case 38: {
            // Filler: any number of 0xFF bytes, even none, closed by 0x80.
            size_t k = at + 2;
            while (k < end && p[k] == 0xFF) ++k;
            return k < end && p[k] == 0x80 && take(at, k + 1, type, depth);
        }
        case 39: case 40: return take(at, sei_end(p, at, end, 2), type, depth);
        default: return false;
        }
    }
};

}  // namespace hevc

}  // namespace

// An empty range succeeds with no units. On failure `out` is left empty, since each failed branch
// takes back what it added. Until an SPS is met, picture parameter sets are read with chroma
// format 1.
bool split_h264_units(const uint8_t* p, size_t at, size_t end, std::vector<nal_span>& out) {
    out.clear();
    if (!p || at > end) return false;
    return chain(p, at, end, 1, out);
}

bool last_h264_param_sets(const uint8_t* p, size_t from, size_t end, std::vector<nal_span>& out) {
    out.clear();
    if (!p || from >= end) return false;
    // Goes backwards from the last byte, so the result begins at the SPS nearest to `end` from
    // which the units fill the range exactly. An earlier SPS is not included.
    for (size_t c = end; c-- > from;) {
        if ((p[c] & 0x9f) != 0x07 || (p[c] & 0x60) == 0) continue;  // a sequence parameter set's header
        if (split_h264_units(p, c, end, out)) return true;
    }
    out.clear();
    return false;
}

bool split_hevc_units(const uint8_t* p, size_t at, size_t end, std::vector<nal_span>& out) {
    out.clear();
    if (!p || at > end) return false;
    // A new splitter, and so a full allowance of tries, for each call, including each start that
    // `last_hevc_param_sets` tests.
    hevc::splitter sp{p, end, out};
    return sp.chain(at, 0);
}

bool last_hevc_param_sets(const uint8_t* p, size_t from, size_t end, std::vector<nal_span>& out) {
    out.clear();
    if (!p || from >= end) return false;
    // The first offset tested is `end` - 2, as a header takes two bytes. A range of one byte runs
    // no iteration and gives false.
    for (size_t c = end - 1; c-- > from;) {
        if (hevc::header_type(p, c, end) != 32) continue;  // a video parameter set's header
        if (split_hevc_units(p, c, end, out)) return true;
    }
    out.clear();
    return false;
}

}  // namespace quil::hw::vdec
