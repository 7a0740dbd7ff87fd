// A bit writer for header-only H.264 streams in the core's unit tests: fields, exp-Golomb codes,
// RBSP trailing bits, emulation prevention and start codes; an SPS and a PPS from a few fields.
#ifndef ZV_VDEC_TESTS_H264_BIT_WRITER_H
#define ZV_VDEC_TESTS_H264_BIT_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace h264test {

class bit_writer {
public:
    void bits(uint64_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;) bit((v >> i) & 1);
    }
    void bit(unsigned b) {
        cur_ = static_cast<uint8_t>((cur_ << 1) | (b & 1));
        if (++fill_ == 8) {
            out_.push_back(cur_);
            cur_ = 0;
            fill_ = 0;
        }
    }
    void ue(uint64_t v) {
        const uint64_t c = v + 1;
        unsigned n = 0;
        while ((c >> (n + 1)) != 0) ++n;
        bits(0, n);
        bits(c, n + 1);
    }
    void se(int64_t v) { ue(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v)); }
    void trailing() {
        bit(1);
        while (fill_) bit(0);
    }
    bool aligned() const { return fill_ == 0; }
    // The RBSP bytes (the last partial byte padded with zeros).
    std::vector<uint8_t> rbsp() const {
        std::vector<uint8_t> r = out_;
        if (fill_) r.push_back(static_cast<uint8_t>(cur_ << (8 - fill_)));
        return r;
    }

private:
    std::vector<uint8_t> out_;
    uint8_t cur_ = 0;
    unsigned fill_ = 0;
};

// The NAL unit's bytes: header byte, then the RBSP with emulation prevention.
inline std::vector<uint8_t> nal(unsigned ref_idc, unsigned type, const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out{static_cast<uint8_t>((ref_idc << 5) | type)};
    unsigned zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// 00 00 00 01 and the NAL unit.
inline std::vector<uint8_t> annexb(const std::vector<uint8_t>& nal_bytes) {
    std::vector<uint8_t> out{0, 0, 0, 1};
    out.insert(out.end(), nal_bytes.begin(), nal_bytes.end());
    return out;
}

inline void append(std::vector<uint8_t>& a, const std::vector<uint8_t>& b) { a.insert(a.end(), b.begin(), b.end()); }

// The fields an SPS test varies; everything else takes the common value.
struct sps_fields {
    unsigned profile_idc = 100, level_idc = 40, id = 0;
    unsigned chroma_format_idc = 1, bit_depth_luma = 8, bit_depth_chroma = 8;
    unsigned log2_max_frame_num = 4, poc_type = 0, log2_max_poc_lsb = 6;
    // POC type 1
    unsigned delta_pic_order_always_zero = 0;
    int offset_for_non_ref_pic = 0, offset_for_top_to_bottom_field = 0;
    std::vector<int> offset_for_ref_frame;
    unsigned num_ref_frames = 1, gaps_allowed = 0;
    unsigned width_mbs = 20, height_map_units = 15;
    unsigned frame_mbs_only = 1, mbaff = 0, direct_8x8 = 1;
    unsigned crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
    bool crop = false;
    bool scaling_matrix = false;  // with every list coded as flat 16
    // VUI: only the bitstream restriction or timing, or a VUI cut short by the end of the SPS.
    bool vui = false, vui_timing = false, vui_restriction = false, vui_cut = false, vui_pic_struct = false;
    unsigned num_units_in_tick = 1001, time_scale = 60000, fixed_frame_rate = 1;
    unsigned max_dec_frame_buffering = 1, num_reorder_frames = 0;
    bool subset = false;  // a subset SPS (type 15) with a two-view MVC extension
};

inline std::vector<uint8_t> sps_rbsp(const sps_fields& f) {
    bit_writer w;
    w.bits(f.profile_idc, 8);
    w.bits(0, 8);  // constraint flags, reserved bits
    w.bits(f.level_idc, 8);
    w.ue(f.id);
    if (f.profile_idc > 99) {
        w.ue(f.chroma_format_idc);
        if (f.chroma_format_idc == 3) w.bit(0);
        w.ue(f.bit_depth_luma - 8);
        w.ue(f.bit_depth_chroma - 8);
        w.bit(0);
        w.bit(f.scaling_matrix ? 1 : 0);
        if (f.scaling_matrix) {
            for (int i = 0; i < 8; ++i) {
                w.bit(1);
                const int n = i < 6 ? 16 : 64;
                w.se(8);  // 8 -> 16, then deltas 0
                for (int k = 1; k < n; ++k) w.se(0);
            }
        }
    }
    w.ue(f.log2_max_frame_num - 4);
    w.ue(f.poc_type);
    if (f.poc_type == 0) {
        w.ue(f.log2_max_poc_lsb - 4);
    } else if (f.poc_type == 1) {
        w.bit(f.delta_pic_order_always_zero);
        w.se(f.offset_for_non_ref_pic);
        w.se(f.offset_for_top_to_bottom_field);
        w.ue(f.offset_for_ref_frame.size());
        for (int o : f.offset_for_ref_frame) w.se(o);
    }
    w.ue(f.num_ref_frames);
    w.bit(f.gaps_allowed);
    w.ue(f.width_mbs - 1);
    w.ue(f.height_map_units - 1);
    w.bit(f.frame_mbs_only);
    if (!f.frame_mbs_only) w.bit(f.mbaff);
    w.bit(f.direct_8x8);
    w.bit(f.crop ? 1 : 0);
    if (f.crop) {
        w.ue(f.crop_left);
        w.ue(f.crop_right);
        w.ue(f.crop_top);
        w.ue(f.crop_bottom);
    }
    w.bit(f.vui ? 1 : 0);
    if (f.vui) {
        w.bit(0);  // aspect ratio
        w.bit(0);  // overscan
        w.bit(0);  // video signal type
        w.bit(0);  // chroma location
        if (f.vui_cut) return w.rbsp();  // the SPS ends inside the VUI (no trailing bits)
        w.bit(f.vui_timing ? 1 : 0);
        if (f.vui_timing) {
            w.bits(f.num_units_in_tick, 32);
            w.bits(f.time_scale, 32);
            w.bit(f.fixed_frame_rate);
        }
        w.bit(0);  // NAL HRD
        w.bit(0);  // VCL HRD
        w.bit(f.vui_pic_struct ? 1 : 0);
        w.bit(f.vui_restriction ? 1 : 0);
        if (f.vui_restriction) {
            w.bit(1);
            w.ue(2);
            w.ue(1);
            w.ue(16);
            w.ue(16);
            w.ue(f.num_reorder_frames);
            w.ue(f.max_dec_frame_buffering);
        }
    }
    if (f.subset && (f.profile_idc == 118 || f.profile_idc == 128)) {
        w.bit(1);   // bit_equal_to_one
        w.ue(1);    // num_views_minus1
        w.ue(0);    // view ids
        w.ue(1);
        w.ue(0);    // view 1: anchor refs l0, l1
        w.ue(0);
        w.ue(0);    // view 1: non-anchor refs l0, l1
        w.ue(0);
        w.ue(0);    // num_level_values_signalled_minus1
        w.bits(f.level_idc, 8);
        w.ue(0);    // num_applicable_ops_minus1
        w.bits(0, 3);
        w.ue(0);    // target views minus1
        w.ue(0);
        w.ue(0);    // num_views_minus1 of the op
        w.bit(0);   // mvc_vui_parameters_present_flag
    }
    if (f.subset) w.bit(0);  // additional_extension2_flag
    w.trailing();
    return w.rbsp();
}

// One SEI message: payload type and size with their 0xFF extension bytes, then the payload.
inline void sei_message(std::vector<uint8_t>& rbsp, unsigned type, const std::vector<uint8_t>& payload,
                        size_t declared_size = SIZE_MAX) {
    for (; type >= 255; type -= 255) rbsp.push_back(0xFF);
    rbsp.push_back(static_cast<uint8_t>(type));
    size_t size = declared_size == SIZE_MAX ? payload.size() : declared_size;
    for (; size >= 255; size -= 255) rbsp.push_back(0xFF);
    rbsp.push_back(static_cast<uint8_t>(size));
    rbsp.insert(rbsp.end(), payload.begin(), payload.end());
}

inline std::vector<uint8_t> sps_nal(const sps_fields& f) { return nal(3, f.subset ? 15 : 7, sps_rbsp(f)); }

struct pps_fields {
    unsigned id = 0, sps_id = 0, cabac = 1, bottom_field_poc = 0;
    unsigned slice_groups = 1, map_type = 0;
    std::vector<unsigned> run_length;       // type 0, one per group
    unsigned pic_size_in_map_units = 0;     // type 6
    unsigned ref_l0 = 1, ref_l1 = 1, weighted_pred = 0, weighted_bipred = 0;
    int qp = 26, qs = 26, chroma_qp_offset = 0;
    unsigned deblocking_control = 1, constrained_intra = 0, redundant_pic_cnt = 0;
    bool extension = false;  // transform_8x8_mode_flag and the second offset
    unsigned transform_8x8 = 0;
    int second_chroma_qp_offset = 0;
};

inline std::vector<uint8_t> pps_rbsp(const pps_fields& f) {
    bit_writer w;
    w.ue(f.id);
    w.ue(f.sps_id);
    w.bit(f.cabac);
    w.bit(f.bottom_field_poc);
    w.ue(f.slice_groups - 1);
    if (f.slice_groups > 1) {
        w.ue(f.map_type);
        if (f.map_type == 0) {
            for (unsigned g = 0; g < f.slice_groups; ++g) w.ue((g < f.run_length.size() ? f.run_length[g] : 1) - 1);
        } else if (f.map_type == 2) {
            for (unsigned g = 0; g + 1 < f.slice_groups; ++g) {
                w.ue(0);
                w.ue(0);
            }
        } else if (f.map_type >= 3 && f.map_type <= 5) {
            w.bit(0);
            w.ue(0);
        } else if (f.map_type == 6) {
            w.ue(f.pic_size_in_map_units - 1);
            unsigned bits = 0;
            while ((1u << bits) < f.slice_groups) ++bits;
            for (unsigned i = 0; i < f.pic_size_in_map_units; ++i) w.bits(i % f.slice_groups, bits);
        }
    }
    w.ue(f.ref_l0 - 1);
    w.ue(f.ref_l1 - 1);
    w.bit(f.weighted_pred);
    w.bits(f.weighted_bipred, 2);
    w.se(f.qp - 26);
    w.se(f.qs - 26);
    w.se(f.chroma_qp_offset);
    w.bit(f.deblocking_control);
    w.bit(f.constrained_intra);
    w.bit(f.redundant_pic_cnt);
    if (f.extension) {
        w.bit(f.transform_8x8);
        w.bit(0);
        w.se(f.second_chroma_qp_offset);
    }
    w.trailing();
    return w.rbsp();
}

inline std::vector<uint8_t> pps_nal(const pps_fields& f) { return nal(3, 8, pps_rbsp(f)); }

// The end of a reference slice's header in the writers' streams: for a P slice no count override
// and no list modification, the marking of an IDR or sliding-window picture, no QP change, no
// deblocking.
inline void slice_header_tail(bit_writer& w, bool p_slice, bool idr) {
    if (p_slice) {
        w.bit(0);  // no num_ref_idx override
        w.bit(0);  // no list modification
    }
    w.bit(0);  // IDR: no_output_of_prior_pics; else no adaptive marking
    if (idr) w.bit(0);  // not long term
    w.se(0);   // slice_qp_delta
    w.ue(1);   // no deblocking
}

// A baseline stream of pictures in slice groups (map type 0, interleaved runs, or 1,
// dispersed): an IDR picture of I_PCM macroblocks (again every `idr_every` pictures), then P
// pictures of skipped macroblocks with I_PCM macroblocks here and there (so every picture
// differs and none is flat); one slice per group, the groups' slices in `order` (group numbers)
// when given. No deblocking, and every
// motion vector is 0 (skipped macroblocks beside I_PCM and skipped ones only), so each picture
// is fixed by its macroblocks whatever their order: `raster` writes the same pictures without
// slice groups, one slice each in raster order, for a decoder without slice groups to give the
// reference. Each access unit's bytes, the first with the SPS and the PPS.
struct fmo_fields {
    unsigned width_mbs = 12, height_mbs = 9, groups = 2, map_type = 1, pictures = 6;
    std::vector<unsigned> run_length;  // map type 0
    std::vector<unsigned> order;
    unsigned idr_every = 0;
    bool raster = false;
};

inline std::vector<unsigned> fmo_map(const fmo_fields& f) {
    const unsigned n = f.width_mbs * f.height_mbs;
    std::vector<unsigned> map(n);
    if (f.map_type == 0) {
        for (unsigned i = 0; i < n;)
            for (unsigned g = 0; g < f.groups && i < n; ++g)
                for (unsigned k = 0; k < f.run_length[g] && i < n; ++k) map[i++] = g;
    } else {
        for (unsigned i = 0; i < n; ++i)
            map[i] = ((i % f.width_mbs) + (((i / f.width_mbs) * f.groups) / 2)) % f.groups;
    }
    return map;
}

// The samples of macroblock `mb` of picture `pic`: 256 luma then 64 Cb and 64 Cr, never 0.
inline void fmo_pcm(bit_writer& w, unsigned pic, unsigned mb) {
    for (unsigned i = 0; i < 384; ++i) {
        const unsigned x = i < 256 ? i % 16 : (i - 256) % 8, y = i < 256 ? i / 16 : ((i - 256) % 64) / 8;
        const unsigned plane = i < 256 ? 0 : 1 + (i - 256) / 64;
        w.bits(16 + (x * 7 + y * 11 + mb * 29 + pic * 41 + plane * 53) % 223, 8);
    }
}

// Whether macroblock `mb` of P picture `pic` is an I_PCM macroblock.
inline bool fmo_pcm_in_p(unsigned pic, unsigned mb) { return (mb * 7 + pic * 5) % 13 == 0; }

inline std::vector<std::vector<uint8_t>> fmo_stream(const fmo_fields& f) {
    sps_fields sf;
    sf.profile_idc = 66;
    sf.level_idc = 30;
    sf.poc_type = 2;
    sf.width_mbs = f.width_mbs;
    sf.height_map_units = f.height_mbs;
    pps_fields pf;
    pf.cabac = 0;
    pf.slice_groups = f.raster ? 1 : f.groups;
    pf.map_type = f.map_type;
    pf.run_length = f.run_length;
    const unsigned n = f.width_mbs * f.height_mbs;
    const std::vector<unsigned> map = f.raster ? std::vector<unsigned>(n, 0) : fmo_map(f);
    std::vector<unsigned> order = f.order;
    if (f.raster) order = {0};
    if (order.empty())
        for (unsigned g = 0; g < f.groups; ++g) order.push_back(g);
    std::vector<std::vector<uint8_t>> units;
    unsigned last_idr = 0;
    for (unsigned pic = 0; pic < f.pictures; ++pic) {
        std::vector<uint8_t> au;
        if (pic == 0) {
            append(au, annexb(sps_nal(sf)));
            append(au, annexb(pps_nal(pf)));
        }
        const bool idr = pic == 0 || (f.idr_every && pic % f.idr_every == 0);
        if (idr) last_idr = pic;
        for (unsigned g : order) {
            unsigned first = n;
            for (unsigned i = 0; i < n && first == n; ++i)
                if (map[i] == g) first = i;
            bit_writer w;
            w.ue(first);
            w.ue(idr ? 2 : 0);  // I or P
            w.ue(0);            // PPS
            w.bits((pic - last_idr) % 16, 4);
            if (idr) w.ue(pic % 2);  // idr_pic_id: consecutive IDR pictures differ
            slice_header_tail(w, !idr, idr);
            unsigned run = 0;
            for (unsigned mb = first; mb < n; ++mb) {
                if (map[mb] != g) continue;
                if (!idr && !fmo_pcm_in_p(pic, mb)) {
                    ++run;
                    continue;
                }
                if (!idr) {
                    w.ue(run);  // mb_skip_run
                    run = 0;
                }
                w.ue(idr ? 25 : 30);  // I_PCM
                while (!w.aligned()) w.bit(0);
                fmo_pcm(w, pic, mb);
            }
            if (run) w.ue(run);
            w.trailing();
            append(au, annexb(nal(3, idr ? 5 : 1, w.rbsp())));
        }
        units.push_back(au);
    }
    return units;
}

// A Main-profile CAVLC stream of field pictures (frame_mbs_only 0, no MBAFF): each frame coded
// as two fields with their own POC (type 0). The first frame's fields are I fields of I_PCM
// macroblocks (an IDR field, then a non-IDR I field); every `i_every`-th frame after it is such a
// pair again (non-IDR), the other frames are P fields of skipped macroblocks with one I_PCM
// macroblock a macroblock row (at a place that moves from field to field). Samples differ
// between the fields and from frame to frame and are never 0. Each frame's bytes (both fields),
// the first with the SPS and the PPS. `slices` splits each field into slices of about equal
// macroblock counts (their bounds inside macroblock rows); `cabac` codes the same macroblocks
// with CABAC, which decode to the same pictures; `deblocking` turns the filter on (it leaves the
// pictures as they are: no edge has a QP it filters at).
struct paff_fields {
    unsigned width_mbs = 12, height_mbs = 18, frames = 8, i_every = 0;  // 9 map units: the smallest height taken
    unsigned refs = 2;
    bool bottom_first = false;  // every odd frame's bottom field comes (and shows) first
    bool pcm_in_p = true;       // false: P fields are all skipped
    unsigned slices = 1;
    bool cabac = false;
    bool deblocking = false;
};

// The CABAC arithmetic encoder over a bit writer, with the contexts a stream of I_PCM and
// skipped macroblocks needs (mb_type of I slices, mb_skip_flag and mb_type of P slices with
// cabac_init_idc 0).
class cabac_writer {
public:
    cabac_writer(bit_writer& w, int slice_qp) : w_(w) {
        static const int8_t init[21][2] = {{20, -15}, {2, 54},  {3, 74},   {20, -15}, {2, 54},   {3, 74},  {-28, 127},
                                           {-23, 104}, {-6, 53}, {-1, 54},  {7, 51},   {23, 33},  {23, 2},  {21, 0},
                                           {1, 9},     {0, 49},  {-37, 118}, {5, 57},  {-13, 78}, {-11, 65}, {1, 62}};
        const int qp = slice_qp < 0 ? 0 : slice_qp > 51 ? 51 : slice_qp;
        for (int i = 0; i < 21; ++i) {
            int pre = ((init[i][0] * qp) >> 4) + init[i][1];
            pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
            state_[i] = static_cast<uint8_t>(pre <= 63 ? 63 - pre : pre - 64);
            mps_[i] = pre <= 63 ? 0 : 1;
        }
        start();
    }
    void start() {
        low_ = 0;
        range_ = 510;
        first_ = true;
        outstanding_ = 0;
    }
    void decision(unsigned ctx, unsigned bin) {
        static const uint8_t lps[64][4] = {
            {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205}, {116, 142, 169, 195},
            {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166}, {95, 116, 137, 158}, {90, 110, 130, 150},
            {85, 104, 123, 142},  {81, 99, 117, 135},   {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},
            {66, 80, 95, 110},    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
            {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},     {41, 50, 59, 69},
            {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},     {33, 41, 48, 56},     {32, 39, 46, 53},
            {30, 37, 43, 50},     {29, 35, 41, 48},     {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},
            {23, 28, 33, 39},     {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
            {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},     {14, 18, 21, 24},
            {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},     {12, 14, 17, 20},     {11, 14, 16, 19},
            {11, 13, 15, 18},     {10, 12, 15, 17},     {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},
            {8, 10, 12, 14},      {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
            {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2}};
        static const uint8_t next_lps[64] = {0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
                                             13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
                                             24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
                                             33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};
        const unsigned r_lps = lps[state_[ctx]][(range_ >> 6) & 3];
        range_ -= r_lps;
        if (bin != mps_[ctx]) {
            low_ += range_;
            range_ = r_lps;
            if (state_[ctx] == 0) mps_[ctx] = static_cast<uint8_t>(1 - mps_[ctx]);
            state_[ctx] = next_lps[state_[ctx]];
        } else if (state_[ctx] < 62) {
            ++state_[ctx];
        }
        renorm();
    }
    // A bin coded as end_of_slice_flag is (or the I_PCM bin of mb_type); a 1 flushes the encoder,
    // its last bit the stop bit.
    void terminate(unsigned bin) {
        range_ -= 2;
        if (!bin) {
            renorm();
            return;
        }
        low_ += range_;
        range_ = 2;
        renorm();
        put((low_ >> 9) & 1);
        w_.bits(((low_ >> 7) & 3) | 1, 2);
    }

private:
    void renorm() {
        while (range_ < 256) {
            if (low_ < 256) {
                put(0);
            } else if (low_ >= 512) {
                low_ -= 512;
                put(1);
            } else {
                low_ -= 256;
                ++outstanding_;
            }
            range_ <<= 1;
            low_ <<= 1;
        }
    }
    void put(unsigned b) {
        if (first_) first_ = false;
        else w_.bit(b);
        for (; outstanding_ > 0; --outstanding_) w_.bit(1 - b);
    }
    bit_writer& w_;
    uint8_t state_[21], mps_[21];
    unsigned low_ = 0, range_ = 510, outstanding_ = 0;
    bool first_ = true;
};

// The samples of macroblock `mb` of a field picture: 256 luma then 64 Cb and 64 Cr.
inline void paff_pcm(bit_writer& w, unsigned frame, unsigned bottom, unsigned mb) {
    for (unsigned i = 0; i < 384; ++i) {
        const unsigned x = i < 256 ? i % 16 : (i - 256) % 8, y = i < 256 ? i / 16 : ((i - 256) % 64) / 8;
        const unsigned plane = i < 256 ? 0 : 1 + (i - 256) / 64;
        const unsigned v = (x * 5 + y * 9 + mb * 23 + frame * 37 + bottom * 101 + plane * 61) % 223;
        w.bits(16 + v, 8);
    }
}

inline std::vector<std::vector<uint8_t>> paff_stream(const paff_fields& f) {
    sps_fields sf;
    sf.profile_idc = 77;
    sf.level_idc = 30;
    sf.poc_type = 0;
    sf.log2_max_poc_lsb = 8;
    sf.num_ref_frames = f.refs;
    sf.width_mbs = f.width_mbs;
    sf.height_map_units = f.height_mbs / 2;
    sf.frame_mbs_only = 0;
    sf.mbaff = 0;
    sf.direct_8x8 = 1;
    sf.vui = sf.vui_restriction = true;  // a DPB of the references alone, no reordering
    sf.max_dec_frame_buffering = f.refs;
    sf.num_reorder_frames = 0;
    pps_fields pf;
    pf.cabac = f.cabac ? 1 : 0;
    pf.ref_l0 = 1;
    const unsigned field_mbs = f.width_mbs * (f.height_mbs / 2);
    const unsigned slices = f.slices < 1 ? 1 : f.slices > field_mbs ? field_mbs : f.slices;
    std::vector<std::vector<uint8_t>> units;
    for (unsigned frame = 0; frame < f.frames; ++frame) {
        std::vector<uint8_t> au;
        if (frame == 0) {
            append(au, annexb(sps_nal(sf)));
            append(au, annexb(pps_nal(pf)));
        }
        const bool intra = frame == 0 || (f.i_every != 0 && frame % f.i_every == 0);
        const unsigned first_parity = f.bottom_first && frame % 2 == 1 ? 1 : 0;
        for (unsigned n = 0; n < 2; ++n) {
            const unsigned bottom = n == 0 ? first_parity : 1 - first_parity;
            const bool idr = frame == 0 && n == 0;
            for (unsigned sl = 0; sl < slices; ++sl) {
                const unsigned first = field_mbs * sl / slices, end = field_mbs * (sl + 1) / slices;
                bit_writer w;
                w.ue(first);           // first_mb_in_slice
                w.ue(intra ? 7 : 5);   // I or P, every slice of the picture alike
                w.ue(0);               // PPS
                w.bits(frame % 16, 4); // frame_num, shared by the fields
                w.bit(1);              // field_pic_flag
                w.bit(bottom);
                if (idr) w.ue(0);      // idr_pic_id
                w.bits((4 * frame + 2 * n) % 256, 8);  // the field's POC lsb: the first field first
                if (f.cabac || f.deblocking) {
                    // slice_header_tail, with cabac_init_idc 0 before the QP change
                    if (!intra) {
                        w.bit(0);
                        w.bit(0);
                    }
                    w.bit(0);
                    if (idr) w.bit(0);
                    if (!intra && f.cabac) w.ue(0);
                    w.se(0);
                    w.ue(f.deblocking ? 0 : 1);
                    if (f.deblocking) {
                        w.se(0);  // slice_alpha_c0_offset_div2
                        w.se(0);  // slice_beta_offset_div2
                    }
                } else {
                    slice_header_tail(w, !intra, idr);
                }
                // An I_PCM macroblock of an I field, every macroblock of a P field but one a
                // macroblock row.
                auto pcm = [&](unsigned mb) {
                    const unsigned x = mb % f.width_mbs, y = mb / f.width_mbs;
                    return intra || (f.pcm_in_p && x == (frame * 3 + bottom * 5 + y * 7) % f.width_mbs);
                };
                if (f.cabac) {
                    while (!w.aligned()) w.bit(1);  // cabac_alignment_one_bit
                    cabac_writer c(w, pf.qp);
                    // neighbour A (left) or B (above) in the slice, and not skipped
                    auto coded = [&](unsigned mb, bool above) {
                        if (above ? mb < f.width_mbs : mb % f.width_mbs == 0) return false;
                        const unsigned nb = above ? mb - f.width_mbs : mb - 1;
                        return nb >= first && (intra || pcm(nb));
                    };
                    for (unsigned mb = first; mb < end; ++mb) {
                        const unsigned inc = (coded(mb, false) ? 1 : 0) + (coded(mb, true) ? 1 : 0);
                        if (intra) {
                            c.decision(3 + inc, 1);  // not I_NxN
                        } else {
                            c.decision(11 + inc, pcm(mb) ? 0 : 1);  // mb_skip_flag
                            if (pcm(mb)) {
                                c.decision(14, 1);  // an intra type in a P slice
                                c.decision(17, 1);  // not I_NxN
                            }
                        }
                        if (pcm(mb)) {
                            c.terminate(1);  // I_PCM
                            while (!w.aligned()) w.bit(0);
                            paff_pcm(w, frame, bottom, mb);
                            c.start();
                        }
                        c.terminate(mb + 1 == end ? 1 : 0);  // end_of_slice_flag
                    }
                    while (!w.aligned()) w.bit(0);
                } else {
                    unsigned run = 0;
                    for (unsigned mb = first; mb < end; ++mb) {
                        if (!pcm(mb)) {
                            ++run;
                            continue;
                        }
                        if (!intra) {
                            w.ue(run);  // mb_skip_run
                            run = 0;
                        }
                        w.ue(intra ? 25 : 30);  // I_PCM
                        while (!w.aligned()) w.bit(0);
                        paff_pcm(w, frame, bottom, mb);
                    }
                    if (run) w.ue(run);
                    w.trailing();
                }
                append(au, annexb(nal(idr ? 3 : 2, idr ? 5 : 1, w.rbsp())));
            }
        }
        units.push_back(au);
    }
    return units;
}

}  // namespace h264test

#endif
