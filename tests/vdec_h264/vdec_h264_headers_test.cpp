// Generated H.264 streams (the test stream writer's variants) through the core's parsers: the
// stream check walks to the headers and reports the writer's size, crop and depth; every slice
// header of every picture parses against the activated sets, with the writer's structure
// (slice types, slices per picture, MBAFF, entropy coding).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "h264_container.h"
#include "h264_poc.h"
#include "h264_slice_header.h"
#include "quil_test_media.hpp"
#include "vdec_base.h"

namespace {

namespace media = quil::test::media;
// Goes into every stream's and container's inst_id, and into the flag and parameter set
// initialisation, so all parser calls of one test speak for the same group.
constexpr ZV_U32 k_group = 15;

// One writer configuration. The name labels failures through SCOPED_TRACE, and profile_min is the
// lowest profile_idc the sequence parameter set may carry, so a higher profile passes too.
struct variant {
    const char* name;
    media::h264_options o;
    ZV_U32 profile_min;
};

// Every case starts from fresh options of 176x144 and 6 frames and then applies its own change, so
// no setting leaks from one case into the next.
std::vector<variant> variants() {
    std::vector<variant> v;
    auto add = [&](const char* name, auto change, ZV_U32 profile_min) {
        media::h264_options o;
        o.width = 176;
        o.height = 144;
        o.frames = 6;
        change(o);
        v.push_back({name, o, profile_min});
    };
    add("I only", [](media::h264_options& o) { o.structure = media::h264_gop::i; }, 66);
    // Neither side is a multiple of 16, so coded and visible size differ: 180x150 is coded as
    // 192x160 and the rest has to come back as cropping.
    add("IP cropped", [](media::h264_options& o) { o.width = 180; o.height = 150; }, 66);
    add("IBBP pyramid", [](media::h264_options& o) { o.structure = media::h264_gop::ibbp; o.refs = 3; }, 77);
    add("three slices", [](media::h264_options& o) { o.slices = 3; }, 66);
    add("CAVLC", [](media::h264_options& o) { o.cavlc = true; }, 66);
    add("MBAFF", [](media::h264_options& o) { o.mbaff = true; o.height = 288; }, 77);  // 9 map units: the smallest field height
    add("4:2:2", [](media::h264_options& o) { o.chroma422 = true; }, 122);
    // The only case that sets vui, which switches on the colour_primaries check in the slice
    // header test.
    add("10 bit", [](media::h264_options& o) { o.depth = 10; o.vui = true; }, 110);
    return v;
}

// Ties the parameter set storage to a scope: a failing ASSERT returns from the test at once, and
// the destructor still frees what was stored.
struct walker {
    H264ParamStorage st{};
    walker() { h264bsdInitParamStorage(&st, k_group); }
    ~walker() { h264bsdFreeParamStorage(&st); }
};

TEST(vdec_h264_headers, stream_check_reports_the_writer_parameters) {
    ZV_VdecGflagInit(k_group);
    for (const variant& v : variants()) {
        SCOPED_TRACE(v.name);
        media::stream s = media::write_h264(v.o);
        ASSERT_TRUE(s.ok()) << s.error;
        H264DecContainer dec{};
        dec.zv_ep.inst_id = k_group;
        dec.checksum = &dec;
        dec.h264_profile_support = 3;
        dec.high10_progressive_support = 1;
        dec.h264_422_support = 1;
        dec.max_dec_pic_width = dec.max_dec_pic_height = 4096;
        H264StreamInput in{};
        in.stream = s.bytes.data();
        in.length = static_cast<ZV_U32>(s.bytes.size());
        H264StreamPosition pos{};
        // info is passed to every call, so the values are copied aside after a call that reports a
        // sequence parameter set; the expectations below read that copy.
        H264DecInfo info{}, sps_info{};
        ZV_S32 r = DEC_STRM_PROCESSED;
        // Caps the walk at 16 calls. A check that never gets to the headers then fails the
        // ASSERT_EQ after the loop instead of hanging the test.
        for (int guard = 0; guard < 16 && r != DEC_HDRS_RDY; ++guard) {
            r = H264StreamCheck(&dec, &in, &pos, &info);
            ASSERT_TRUE(r == DEC_STRM_PROCESSED || r == DEC_DP_HDRS_RDY || r == DEC_HDRS_RDY) << r;
            if (info.sps_seen) sps_info = info;
            // The next call starts where this one stopped; without this the same bytes would be
            // checked again.
            in.stream = pos.virtual_position;
            in.length = pos.bytes_left;
        }
        ASSERT_EQ(r, DEC_HDRS_RDY);
        // The picture width is the coded one, rounded up to whole macroblocks: 180 gives 195 / 16
        // = 12, times 16 = 192, while the crop width stays 180.
        EXPECT_EQ(sps_info.pic_width, (v.o.width + 15u) / 16 * 16);
        EXPECT_EQ(sps_info.crop_params.crop_out_width, static_cast<ZV_U32>(v.o.width));
        EXPECT_EQ(sps_info.crop_params.crop_out_height, static_cast<ZV_U32>(v.o.height));
        EXPECT_EQ(sps_info.bit_depth, static_cast<ZV_U32>(v.o.depth));
        // I-only streams may report no reference frame; every other structure must report at least
        // one.
        EXPECT_EQ(sps_info.u32RefFramesNum >= static_cast<ZV_U32>(v.o.structure == media::h264_gop::i ? 0 : 1), true);
    }
}

// Walks the stream unit by unit, stores the parameter sets, and parses each slice against the sets
// it activates. The counters gathered on the way are compared with the writer's options once the
// stream is used up.
TEST(vdec_h264_headers, every_slice_header_parses) {
    ZV_VdecGflagInit(k_group);
    for (const variant& v : variants()) {
        SCOPED_TRACE(v.name);
        media::stream s = media::write_h264(v.o);
        ASSERT_TRUE(s.ok()) << s.error;
        walker w;
        ZV_U32 detected = 0, pictures = 0, slices = 0, b_slices = 0;
        H264PocStorage poc{};
        H264AubState aub{};
        ZV_U32 boundaries = 0;
        std::vector<ZV_S32> pocs;
        ZV_U8* p = s.bytes.data();
        ZV_U32 left = static_cast<ZV_U32>(s.bytes.size());
        // A three-byte start code and the unit's header byte need four bytes, so a shorter rest
        // cannot hold a unit.
        while (left > 3) {
            H264Stream st{};
            st.zv_ep.inst_id = k_group;
            ZV_U32 read = 0;
            ASSERT_EQ(h264bsdExtractNalUnit(p, left, p, left, &st, &read, 0, &detected), 0u);
            H264NalUnit nal{};
            ASSERT_EQ(h264bsdDecodeNalUnit(&st, &nal), 0u);
            if (nal.nal_unit_type == 7) {
                H264SeqParamSet sps;
                ASSERT_EQ(h264bsdDecodeSeqParamSet(&st, &sps, 0), 0u);
                EXPECT_GE(sps.profile_idc, v.profile_min);
                EXPECT_EQ(sps.chroma_format_idc, v.o.chroma422 ? 2u : 1u);
                EXPECT_EQ(sps.bit_depth_luma, static_cast<ZV_U32>(v.o.depth));
                EXPECT_EQ(sps.mb_adaptive_frame_field_flag, v.o.mbaff ? 1u : 0u);
                // The H.264 syntax has the MBAFF flag only when frame_mbs_only_flag is 0, so the
                // two expectations are opposites.
                EXPECT_EQ(sps.frame_mbs_only_flag, v.o.mbaff ? 0u : 1u);
                EXPECT_EQ(sps.vui_parameters_present_flag, 1u);  // the encoder writes timing
                if (v.o.vui) {
                    ASSERT_NE(sps.vui_parameters, nullptr);
                    EXPECT_EQ(sps.vui_parameters->colour_primaries, 1u);
                }
                ASSERT_EQ(h264bsdStoreSeqParamSet(&w.st, &sps), 0u);
            } else if (nal.nal_unit_type == 8) {
                H264PicParamSet pps;
                ASSERT_EQ(h264bsdDecodePicParamSet(&st, &pps), 0u);
                EXPECT_EQ(pps.entropy_coding_mode_flag, v.o.cavlc ? 0u : 1u);
                ASSERT_EQ(h264bsdStorePicParamSet(&w.st, &pps), 0u);
                // Frees the local set once it is stored; the slices that follow reach the set
                // through w.st.
                h264bsdFreePicParamSet(&pps);
            } else if (nal.nal_unit_type == 1 || nal.nal_unit_type == 5) {
                ZV_U32 new_au = 0;
                aub.prev_frame_num_masked = aub.prev_frame_num;
                // This call, the PPS id check and the slice header decoder all get the same st,
                // one after the other. The first two must therefore leave its read position at the
                // start of the slice header.
                ASSERT_EQ(h264bsdCheckAccessUnitBoundary(&st, &nal, &w.st, &aub, 0, &new_au, 0), 0u);
                boundaries += new_au;
                ZV_U32 pps_id = 0, type = 0;
                ASSERT_EQ(h264bsdCheckPpsId(&st, &pps_id, &type), 0u);
                ASSERT_EQ(h264bsdActivateParamSets(&w.st, pps_id, type, nal.nal_unit_type == 5), 0u);
                H264SliceHeader h;
                ASSERT_EQ(h264bsdDecodeSliceHeader(&st, &h, w.st.active_sps, w.st.active_pps, &nal), 0u);
                ++slices;
                // Macroblock 0 marks a picture's first slice. The order count is decoded once per
                // picture because poc carries state from one picture to the next.
                if (h.first_mb_in_slice == 0) {
                    ++pictures;
                    h264bsdDecodePicOrderCnt(&poc, w.st.active_sps, &h, &nal);
                    // A frame's order count is the smaller of its two fields' counts.
                    pocs.push_back(std::min(poc.pic_order_cnt[0], poc.pic_order_cnt[1]));
                }
                if (H264_IS_B_SLICE(h.slice_type)) ++b_slices;
                if (v.o.structure == media::h264_gop::i) {
                    EXPECT_TRUE(H264_IS_I_SLICE(h.slice_type));
                }
            }
            // Searches behind the bytes just read, so that the unit's own start code is not found
            // again. With no further start code the step is all that is left, which ends the loop.
            const ZV_U8* next = h264FindStartCode(p + read, left - read);
            const ZV_U32 step = next ? static_cast<ZV_U32>(next - p) : left;
            p += step;
            left -= step;
        }
        EXPECT_EQ(pictures, static_cast<ZV_U32>(v.o.frames));
        // Only the first slice of a picture may report a new access unit: the three-slice case has
        // 18 slices but 6 boundaries.
        EXPECT_EQ(boundaries, pictures);
        EXPECT_EQ(slices, static_cast<ZV_U32>(v.o.frames * v.o.slices));
        EXPECT_EQ(b_slices > 0, v.o.structure == media::h264_gop::ibbp);
        // Display order from the POCs: one picture per step, whatever the decoding order (every
        // picture of an I-only stream is an IDR picture with POC 0).
        std::vector<ZV_S32> sorted = pocs;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 1; i < sorted.size(); ++i) {
            if (v.o.structure == media::h264_gop::i) EXPECT_EQ(sorted[i], 0);
            else EXPECT_GT(sorted[i], sorted[i - 1]);
        }
        // B pictures are decoded after the later picture they refer to, so sorting changes the
        // list for IBBP alone.
        EXPECT_EQ(sorted != pocs, v.o.structure == media::h264_gop::ibbp);
        // The reference decoder gives every frame.
        EXPECT_EQ(media::reference_decode(media::codec::h264, s.bytes).size(), static_cast<size_t>(v.o.frames));
    }
}

// Checks the joined stream with the writer and the reference decoder alone. Two frames of each
// size give four units, so frame 1 is the last small picture and frame 2 the first large one.
TEST(vdec_h264_headers, a_resolution_change_by_concatenation) {
    media::h264_options a, b;
    a.width = 176;
    a.height = 144;
    b.width = 320;
    b.height = 240;
    a.frames = b.frames = 2;
    media::stream s = media::concatenate(media::write_h264(a), media::write_h264(b));
    ASSERT_TRUE(s.ok()) << s.error;
    ASSERT_EQ(s.units.size(), 4u);
    const auto frames = media::reference_decode(media::codec::h264, s.bytes);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1].width, 176);
    EXPECT_EQ(frames[2].width, 320);
}

}  // namespace
