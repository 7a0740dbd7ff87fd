// Arbitrary bytes through the HEVC slice header parser over a fixed SPS and PPS (three
// short-term sets, long-term pictures, several PPS options chosen by the input), and the
// access-unit boundary and PPS-id peeks.
#include <cstring>

#include "hevc_fuzz_stream.h"

// The first byte picks the parameter-set options and the rest becomes the stream, so at least two
// bytes are needed. After the NAL header is decoded, the boundary check, the PPS-id peek, the
// output-flag peek and the slice header parser are called in turn on the same stream object. SPS,
// PPS and parameter storage are rebuilt in each run, and the storage gets no parameter sets here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const ZV_U8 opts = data[0];
    FuzzStream f(data + 1, size - 1);
    if (!f.ok()) return 0;
    static HevcSeqParamSet sps;
    std::memset(&sps, 0, sizeof(sps));
    sps.pic_width = 416 + 8 * (opts & 7);
    sps.pic_height = 240;
    sps.log2_ctb_size = 4 + (opts >> 6) % 3;
    // The limit is a power of two from 16 to 524288; an option value of 3 gives 1 << 7, or 128.
    sps.max_pic_order_cnt_lsb = 1u << (4 + (opts & 0xF));
    // Gives 0 to 3, which never exceeds the three sets filled below.
    sps.num_short_term_ref_pic_sets = (opts >> 3) & 3;
    for (int i = 0; i < 3; ++i) {
        sps.st_ref_pic_set[i].num_negative_pics = static_cast<ZV_U32>(i + 1);
        // Set i refers to the i + 1 pictures just before the current one, so set 2 holds the
        // deltas -1, -2 and -3.
        for (int j = 0; j <= i; ++j) sps.st_ref_pic_set[i].elem[j] = {-(j + 1), 1};
    }
    sps.long_term_ref_pics_present_flag = opts & 1;
    sps.num_long_term_ref_pics_sps = (opts >> 1) & 3;
    sps.sps_temporal_mvp_enabled_flag = 1;
    sps.sample_adaptive_offset_enabled_flag = (opts >> 5) & 1;
    HevcPicParamSet pps{};
    pps.dependent_slice_segments_enabled_flag = (opts >> 2) & 1;
    pps.output_flag_present_flag = (opts >> 4) & 1;
    pps.num_extra_slice_header_bits = opts & 7;
    pps.num_ref_idx_l0_default_active = 1;
    pps.num_ref_idx_l1_default_active = 2;
    HevcNalUnit nal{};
    if (HevcDecodeNalUnit(&f.s, &nal) != 0) return 0;
    HevcParamStorage st;
    HevcInitParamStorage(&st);
    ZV_U32 b = 0, id = 0, flag = 0;
    HevcCheckAccessUnitBoundary(&f.s, &nal, &st, &b);
    HevcCheckPpsId(&f.s, &id, nal.nal_unit_type >= 16 && nal.nal_unit_type <= 21);
    HevcNoOutputOfPriorPics(&flag, &f.s);
    HevcSliceHeader h;
    HevcDecodeSliceHeader(&f.s, &h, &sps, &pps, &nal);
    HevcCheckCabacZeroWords(&f.s);
    return 0;
}
