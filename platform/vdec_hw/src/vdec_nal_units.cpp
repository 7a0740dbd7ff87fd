// Bare H.264 NAL units laid end to end: where each one ends, found from its own syntax.
#include "vdec_nal_units.hpp"

namespace quil::hw::vdec {

namespace {

// Bits of the RBSP of the NAL unit that begins at `pos` (its header byte), emulation-prevention
// bytes dropped, never past `end`.
struct rbsp {
    const uint8_t* p;
    size_t pos, end;
    uint32_t zeros = 0;
    uint32_t byte = 0;
    int left = 0;  // bits of `byte` not read yet
    bool ok = true;

    rbsp(const uint8_t* data, size_t at, size_t limit) : p(data), pos(at + 1), end(limit) {}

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
        uint32_t v = 0;
        for (int i = 0; i < n && ok; ++i) {
            if (left == 0 && !next_byte()) return 0;
            --left;
            v = (v << 1) | ((byte >> left) & 1u);
        }
        return v;
    }
    uint32_t ue() {
        int z = 0;
        while (ok && u(1) == 0)
            if (++z > 31) return ok = false;
        if (!ok) return 0;
        return static_cast<uint32_t>((uint64_t{1} << z) - 1 + u(z));
    }
    int32_t se() {
        const uint32_t k = ue();
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
    // At the RBSP trailing bits: a one, then zeros to the end of the byte.
    bool at_trailing() const {
        if (!ok) return false;
        if (left == 0) return false;  // the stop bit begins a byte not read yet: checked by trailing()
        const uint32_t rest = byte & ((1u << left) - 1);
        return rest == (1u << (left - 1));
    }
    // Consumes the trailing bits; the raw offset after the NAL unit, or 0 when they are not there.
    size_t trailing() {
        if (left == 0 && !next_byte()) return 0;
        if (!at_trailing()) return 0;
        left = 0;
        return pos;
    }
};

bool scaling_list(rbsp& r, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && r.ok; ++j) {
        if (next != 0) {
            const int32_t d = r.se();
            if (d < -128 || d > 127) return false;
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
    for (uint32_t i = 0; i <= cnt && r.ok; ++i) {
        r.ue();
        r.ue();
        r.u(1);
    }
    r.u(20);
    return r.ok;
}

bool vui(rbsp& r) {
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
    chroma = 1;
    if (id > 31) return 0;
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        chroma = r.ue();
        if (chroma > 3) return 0;
        if (chroma == 3) r.u(1);
        if (r.ue() > 6 || r.ue() > 6) return 0;
        r.u(1);
        if (r.u(1))
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i)
                if (r.u(1) && !scaling_list(r, i < 6 ? 16 : 64)) return 0;
        break;
    default: break;
    }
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
    return r.ok ? r.trailing() : 0;
}

// A picture parameter set: its end for each reading of the optional tail (`tail` false: the
// set ends before it), 0 when that reading does not parse.
size_t pps_end(const uint8_t* p, size_t at, size_t end, bool tail, uint32_t chroma) {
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
        const uint32_t t8x8 = r.u(1);
        if (r.u(1))
            for (uint32_t i = 0; i < 6 + (chroma != 3 ? 2u : 6u) * t8x8; ++i)
                if (r.u(1) && !scaling_list(r, i < 6 ? 16 : 64)) return 0;
        r.se();
    }
    return r.ok ? r.trailing() : 0;
}

// An SEI unit: messages, each a type and a size of 0xFF runs, until the trailing bits.
size_t sei_end(const uint8_t* p, size_t at, size_t end) {
    rbsp r(p, at, end);
    for (int messages = 0; messages < 64; ++messages) {
        for (int k = 0; k < 2; ++k) {  // payload type, then payload size
            uint32_t v = 0, b;
            do {
                b = r.u(8);
                v += b;
            } while (r.ok && b == 0xFF);
            if (k == 1)
                for (uint32_t i = 0; i < v && r.ok; ++i) r.u(8);
        }
        if (!r.ok) return 0;
        rbsp look = r;
        if (look.u(8) == 0x80 && look.ok) return look.pos;
    }
    return 0;
}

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
    if (at > end || depth > 64 || !header_ok(p[at])) return false;
    const uint32_t type = p[at] & 0x1f;
    auto take = [&](size_t next, uint32_t c) {
        if (next <= at || next > end) return false;
        const size_t mark = out.size();
        out.push_back({at, next, type});
        if (chain(p, next, end, c, out, depth + 1)) return true;
        out.resize(mark);
        return false;
    };
    switch (type) {
    case 7: {
        uint32_t id = 0, c = 1;
        return take(sps_end(p, at, end, id, c), c);
    }
    case 8: return take(pps_end(p, at, end, false, chroma), chroma) || take(pps_end(p, at, end, true, chroma), chroma);
    case 6: return take(sei_end(p, at, end), chroma);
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

}  // namespace

bool split_h264_units(const uint8_t* p, size_t at, size_t end, std::vector<nal_span>& out) {
    out.clear();
    if (!p || at > end) return false;
    return chain(p, at, end, 1, out);
}

bool last_h264_param_sets(const uint8_t* p, size_t from, size_t end, std::vector<nal_span>& out) {
    out.clear();
    if (!p || from >= end) return false;
    for (size_t c = end; c-- > from;) {
        if ((p[c] & 0x9f) != 0x07 || (p[c] & 0x60) == 0) continue;  // a sequence parameter set's header
        if (split_h264_units(p, c, end, out)) return true;
    }
    out.clear();
    return false;
}

}  // namespace quil::hw::vdec
