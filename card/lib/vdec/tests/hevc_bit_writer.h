// A bit writer for HEVC header-only streams: fixed-length and exp-Golomb codes, NAL units with
// emulation-prevention bytes, and builders for VPS, SPS, PPS, slice headers and SEI messages.
#pragma once

#include <cstdint>
#include <vector>

namespace hevc_test {

// Collects syntax elements as single bits, most significant first, and turns them into HEVC
// parameter sets and slice headers for parser tests. Each builder appends its elements in
// bitstream order to a fresh writer and closes it with trailing(); nal() then packs that payload
// into bytes behind a two-byte header. The plain structs carry the values to write, and their
// flags also decide which later elements appear. No state links the builders, so a caller must
// keep the ids, field widths and presence flags of Sps, Pps and Slice in agreement.
class BitWriter {
public:
    // Bits of v above the low n are dropped, and n = 0 writes nothing, which the slice builder
    // relies on for zero-width fields. n must not exceed 64.
    void u(uint32_t n, uint64_t v) {
        for (uint32_t i = n; i > 0; --i) bits_.push_back(static_cast<uint8_t>((v >> (i - 1)) & 1));
    }
    void flag(bool b) { u(1, b ? 1 : 0); }
    // Writes len zeros, then v + 1 in len + 1 bits, where len is the position of its top set bit.
    // For v = 4, x is 5 (101), len is 2 and the output is 00101.
    void ue(uint64_t v) {
        const uint64_t x = v + 1;
        uint32_t len = 0;
        while ((x >> len) > 1) ++len;
        u(len, 0);
        u(len + 1, x);
    }
    // Positive values map to odd codes, zero and negative ones to even codes: 3 becomes ue(5), -2
    // becomes ue(4) and 0 becomes ue(0).
    void se(int64_t v) { ue(v > 0 ? 2 * static_cast<uint64_t>(v) - 1 : static_cast<uint64_t>(-2 * v)); }
    // The stop bit is written even when the position is already byte-aligned, in which case a
    // whole 0x80 byte is added.
    void trailing() {
        u(1, 1);
        while (bits_.size() % 8) u(1, 0);
    }
    void align_zero() {
        while (bits_.size() % 8) u(1, 0);
    }
    size_t size() const { return bits_.size(); }
    std::vector<uint8_t> bytes() const {
        // Rounds up, so a payload that is not aligned gets zero bits at its end.
        std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        return out;
    }

private:
    std::vector<uint8_t> bits_;
};

// NAL unit (header and payload) with emulation prevention, without a start code.
inline std::vector<uint8_t> nal(uint32_t type, const BitWriter& payload, uint32_t tid = 0) {
    std::vector<uint8_t> rbsp = payload.bytes();
    // The layer id stays 0. Type 33 with tid 0 gives 0x42 0x01; the second byte is never zero for
    // a valid tid, so the zero count can start fresh at the payload.
    std::vector<uint8_t> out = {static_cast<uint8_t>(type << 1), static_cast<uint8_t>(tid + 1)};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        // A byte of 0 to 3 after two zeros could be read as a start code or an escape, so a 3 goes
        // in between: 00 00 01 becomes 00 00 03 01.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            // The count restarts at the inserted byte, but the byte pushed next still counts: 00
            // 00 00 00 becomes 00 00 03 00 00.
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// The general part is a fixed 96 bits. compat_flags has flag 0 in its top bit, so 0x60000000 sets
// flags 1 and 2.
inline void profile_tier_level(BitWriter& w, uint32_t profile_idc, uint32_t compat_flags, uint32_t constraint16,
                               uint32_t max_sub_layers = 1) {
    w.u(2, 0);
    w.u(1, 0);
    w.u(5, profile_idc);
    w.u(32, compat_flags);
    w.u(4, 0b1001);  // progressive, frame only
    // This and the next two writes fill the 44 constraint bits after the four source flags; only
    // the first 16 can be chosen.
    w.u(16, constraint16);
    w.u(16, 0);
    w.u(12, 0);
    w.u(8, 93);  // level 3.1
    for (uint32_t i = 0; i + 1 < max_sub_layers; ++i) w.u(2, 0);
    // Pads the sub-layer flags to eight pairs. With 3 sub-layers the loop above writes two pairs
    // and this one six; with one sub-layer neither writes anything.
    if (max_sub_layers > 1)
        for (uint32_t i = max_sub_layers - 1; i < 8; ++i) w.u(2, 0);
}

inline BitWriter vps(uint32_t id = 0) {
    BitWriter w;
    w.u(4, id);
    w.u(2, 3);
    w.u(6, 0);
    w.u(3, 0);
    w.u(1, 1);
    w.u(16, 0xFFFF);
    profile_tier_level(w, 1, 0x60000000, 0);
    w.flag(true);
    w.ue(4);
    w.ue(2);
    w.ue(0);
    w.u(6, 0);
    w.ue(0);
    w.flag(false);
    w.flag(false);
    w.trailing();
    return w;
}

// One short-term set as coded in an SPS or slice header.
struct Rps {
    bool inter = false;
    uint32_t delta_idx_minus1 = 0;  // slice header only
    bool sign = false;
    uint32_t abs_delta_minus1 = 0;
    // For an inter set, needs one entry for each picture of the reference set plus one for the
    // reference itself, since no count is written.
    std::vector<std::pair<bool, bool>> flags;  // used_by_curr_pic, use_delta (written when not used)
    // Distances build on the previous entry: neg values 0 and 1 mean POC offsets -1 and -3.
    std::vector<std::pair<uint32_t, bool>> neg, pos;  // delta_poc_sX_minus1, used
};

inline void rps(BitWriter& w, const Rps& r, uint32_t idx, bool in_slice) {
    // Set 0 has nothing to predict from and gets no flag, so its inter must stay false or the body
    // would not match. A set coded in a slice header uses the SPS set count as idx.
    if (idx != 0) w.flag(r.inter);
    if (r.inter) {
        if (in_slice) w.ue(r.delta_idx_minus1);
        w.flag(r.sign);
        w.ue(r.abs_delta_minus1);
        for (auto& f : r.flags) {
            w.flag(f.first);
            if (!f.first) w.flag(f.second);
        }
        return;
    }
    w.ue(r.neg.size());
    w.ue(r.pos.size());
    for (auto& e : r.neg) w.ue(e.first), w.flag(e.second);
    for (auto& e : r.pos) w.ue(e.first), w.flag(e.second);
}

struct Sps {
    uint32_t id = 0, vps_id = 0;
    uint32_t profile_idc = 1, compat = 0x60000000, constraint16 = 0;
    uint32_t chroma = 1, width = 1920, height = 1080;
    bool conf = true;
    uint32_t conf_left = 0, conf_right = 0, conf_top = 0, conf_bottom = 4;
    uint32_t depth_luma = 8, depth_chroma = 8;
    // POC LSBs take this value plus 4 bits; the default gives 8, matching poc_bits in Slice.
    uint32_t log2_poc_minus4 = 4;
    uint32_t dpb_minus1 = 4, reorder = 2;
    // Minimum coding block 8, CTB 64 by default (3 + 3 as log2).
    uint32_t log2_min_cb_minus3 = 0, log2_diff_ctb = 3;
    bool scaling = false, sao = true;
    std::vector<Rps> sets;
    bool long_term = false;
    std::vector<std::pair<uint32_t, bool>> lt_sps;  // poc lsb, used
    bool vui = false;
    uint32_t aspect_idc = 0, sar_w = 0, sar_h = 0;
    bool colour = false;
    uint32_t primaries = 1, transfer = 1, matrix = 1;
    // Written only when vui is set as well; sub_pic in turn needs hrd.
    bool hrd = false;  // NAL HRD with one CPB, sub-picture parameters when sub_pic
    bool sub_pic = false, frame_field = false;
};

inline BitWriter sps(const Sps& p) {
    BitWriter w;
    w.u(4, p.vps_id);
    w.u(3, 0);
    w.u(1, 1);
    profile_tier_level(w, p.profile_idc, p.compat, p.constraint16);
    w.ue(p.id);
    w.ue(p.chroma);
    if (p.chroma == 3) w.flag(false);
    w.ue(p.width);
    w.ue(p.height);
    w.flag(p.conf);
    if (p.conf) w.ue(p.conf_left), w.ue(p.conf_right), w.ue(p.conf_top), w.ue(p.conf_bottom);
    // Unsigned subtraction, so a depth below 8 wraps to a huge code.
    w.ue(p.depth_luma - 8);
    w.ue(p.depth_chroma - 8);
    w.ue(p.log2_poc_minus4);
    w.flag(true);
    w.ue(p.dpb_minus1);
    w.ue(p.reorder);
    w.ue(0);
    w.ue(p.log2_min_cb_minus3);
    w.ue(p.log2_diff_ctb);
    w.ue(0);  // 4x4 transforms
    w.ue(3);  // up to 32x32
    w.ue(1);
    w.ue(1);
    w.flag(p.scaling);
    // Scaling is on but no lists are sent, which selects the default lists.
    if (p.scaling) w.flag(false);
    w.flag(false);  // amp
    w.flag(p.sao);
    w.flag(false);  // pcm
    w.ue(p.sets.size());
    for (size_t i = 0; i < p.sets.size(); ++i) rps(w, p.sets[i], static_cast<uint32_t>(i), false);
    w.flag(p.long_term);
    if (p.long_term) {
        w.ue(p.lt_sps.size());
        for (auto& e : p.lt_sps) w.u(p.log2_poc_minus4 + 4, e.first), w.flag(e.second);
    }
    w.flag(true);  // temporal mvp
    w.flag(true);  // strong intra smoothing
    w.flag(p.vui);
    if (p.vui) {
        w.flag(p.aspect_idc != 0);
        if (p.aspect_idc) {
            w.u(8, p.aspect_idc);
            // 255 announces an explicit sample aspect ratio; other values are table indexes and
            // carry no sizes.
            if (p.aspect_idc == 255) w.u(16, p.sar_w), w.u(16, p.sar_h);
        }
        w.flag(false);
        w.flag(p.colour);
        if (p.colour) {
            w.u(3, 5);
            w.flag(true);
            w.flag(true);
            w.u(8, p.primaries), w.u(8, p.transfer), w.u(8, p.matrix);
        }
        w.flag(false);  // chroma loc
        w.flag(false);
        w.flag(false);
        w.flag(p.frame_field);
        w.flag(false);  // default display window
        // HRD parameters sit inside the timing block, so one flag switches both on.
        w.flag(p.hrd);  // timing
        if (p.hrd) {
            w.u(32, 1001);
            w.u(32, 60000);
            w.flag(false);
            w.flag(true);  // hrd parameters
            w.flag(true);  // nal
            w.flag(false);
            w.flag(p.sub_pic);
            if (p.sub_pic) {
                w.u(8, 0);
                w.u(5, 7);   // du increment length 8
                w.flag(true);  // in pic timing SEI
                w.u(5, 7);
            }
            w.u(4, 0);
            w.u(4, 0);
            if (p.sub_pic) w.u(4, 0);
            w.u(5, 23);
            w.u(5, 15);  // au delay length 16
            w.u(5, 15);  // dpb output delay length 16
            w.flag(false);  // fixed rate general
            w.flag(false);  // within cvs
            w.flag(false);  // low delay
            w.ue(0);        // cpb_cnt_minus1
            w.ue(999);      // bit rate 1000
            w.ue(99999);    // cpb size 100000
            if (p.sub_pic) w.ue(0), w.ue(0);
            w.flag(false);
        }
        w.flag(false);  // bitstream restriction
    }
    w.flag(false);  // extension
    w.trailing();
    return w;
}

struct Pps {
    uint32_t id = 0, sps_id = 0;
    bool dependent = false, output_flag = false;
    uint32_t extra_bits = 0;
    uint32_t l0_minus1 = 0, l1_minus1 = 0;
    int32_t qp_minus26 = 0;
    bool tiles = false, wpp = false, uniform = true;
    uint32_t cols = 1, rows = 1;
    // Used when uniform is false, with cols - 1 and rows - 1 entries; the last column and row take
    // what is left.
    std::vector<uint32_t> col_minus1, row_minus1;
};

inline BitWriter pps(const Pps& p) {
    BitWriter w;
    w.ue(p.id);
    w.ue(p.sps_id);
    w.flag(p.dependent);
    w.flag(p.output_flag);
    w.u(3, p.extra_bits);
    w.flag(true);  // sign hiding
    w.flag(false);
    w.ue(p.l0_minus1);
    w.ue(p.l1_minus1);
    w.se(p.qp_minus26);
    w.flag(false);
    w.flag(true);  // transform skip
    w.flag(true);
    // Present only because the flag before it is true; clearing that flag means dropping this
    // write too.
    w.ue(1);
    w.se(-2);
    w.se(3);
    w.flag(false);
    w.flag(false);
    w.flag(false);
    w.flag(false);
    w.flag(p.tiles);
    w.flag(p.wpp);
    if (p.tiles) {
        w.ue(p.cols - 1);
        w.ue(p.rows - 1);
        w.flag(p.uniform);
        if (!p.uniform) {
            for (uint32_t c : p.col_minus1) w.ue(c);
            for (uint32_t r : p.row_minus1) w.ue(r);
        }
        w.flag(true);
    }
    w.flag(true);
    w.flag(true);  // deblocking control
    w.flag(false);
    w.flag(false);
    // The two deblocking offsets follow because deblocking is not disabled by the flag just
    // written.
    w.se(-1);
    w.se(2);
    w.flag(false);
    w.flag(false);
    w.ue(0);
    w.flag(false);
    w.flag(false);
    w.trailing();
    return w;
}

struct Slice {
    bool first = true;
    // address_bits must be the bits needed to number the picture's CTBs: 1920x1080 with 64x64 CTBs
    // has 30 x 17 = 510, so 9 bits.
    uint32_t pps_id = 0, address = 0, address_bits = 0;
    uint32_t type = 1;  // P
    bool output_flag = false, write_output_flag = false;
    uint32_t extra_bits = 0;
    uint32_t poc_lsb = 0, poc_bits = 8;
    bool sps_rps = true;
    // The width follows the SPS set count: 0 bits for one set, 2 bits for three.
    uint32_t rps_idx = 0, rps_idx_bits = 0;
    Rps explicit_rps;
    uint32_t num_sets = 0;
    bool long_term = false, lt_sps_present = false;
    uint32_t num_lt_sps = 0, num_lt_pics = 0, lt_idx_bits = 0;
    std::vector<uint32_t> lt_idx;
    // sao and tmvp say whether the SPS enables the tool and so whether the flags are present; the
    // flags themselves are then written as 1.
    bool sao = true, mono = false, tmvp = true;
    bool override_refs = false;
    uint32_t l0_minus1 = 0, l1_minus1 = 0;
};

inline BitWriter slice(uint32_t nal_type, const Slice& s) {
    BitWriter w;
    const bool irap = nal_type >= 16 && nal_type <= 21;
    w.flag(s.first);
    if (irap) w.flag(false);
    w.ue(s.pps_id);
    if (!s.first) w.u(s.address_bits, s.address);
    w.u(s.extra_bits, 0);
    w.ue(s.type);
    if (s.write_output_flag) w.flag(s.output_flag);
    // IDR pictures (19 and 20) carry no POC or reference sets, so the whole block is left out.
    if (nal_type != 19 && nal_type != 20) {
        w.u(s.poc_bits, s.poc_lsb);
        w.flag(s.sps_rps);
        if (s.sps_rps) {
            w.u(s.rps_idx_bits, s.rps_idx);
        } else {
            rps(w, s.explicit_rps, s.num_sets, true);
        }
        if (s.long_term) {
            if (s.lt_sps_present) w.ue(s.num_lt_sps);
            w.ue(s.num_lt_pics);
            // The counts above are written as given, while the entries stop at 40, so an oversized
            // count still yields a short header.
            for (uint32_t i = 0; i < s.num_lt_sps + s.num_lt_pics && i < 40; ++i) {
                if (i < s.num_lt_sps) {
                    w.u(s.lt_idx_bits, i < s.lt_idx.size() ? s.lt_idx[i] : 0);
                } else {
                    // The loop index serves as POC LSB: with one SPS entry and two coded pictures,
                    // the latter get LSBs 1 and 2.
                    w.u(s.poc_bits, i);
                    w.flag(true);
                }
                w.flag(false);
            }
        }
        if (s.tmvp) w.flag(true);
    }
    if (s.sao) {
        w.flag(true);
        if (!s.mono) w.flag(true);
    }
    if (s.type == 0 || s.type == 1) {
        w.flag(s.override_refs);
        if (s.override_refs) {
            w.ue(s.l0_minus1);
            if (s.type == 0) w.ue(s.l1_minus1);
        }
    }
    // the rest of the header as the hardware reads it
    w.ue(0);
    w.se(0);
    w.trailing();
    return w;
}

}  // namespace hevc_test
