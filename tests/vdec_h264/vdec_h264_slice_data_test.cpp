// Generated baseline H.264 streams through the software slice-data path: every macroblock of
// every slice parses with the CAVLC macroblock layer and residual blocks, each slice ends exactly
// at its RBSP end, each picture counts all its macroblocks, and the run-length words stay inside
// their slots.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "h264_poc.h"
#include "h264_slice_data.h"
#include "h264_slice_header.h"
#include "quil_test_media.hpp"
#include "vdec_base.h"

namespace {

namespace media = quil::test::media;
// One group id for the flag setup, the parameter storage, each NAL's stream record and the slice
// state, so they all refer to the same group.
constexpr ZV_U32 k_group = 16;

// Owns the buffers the slice parser writes to. `b` and `st` hold raw pointers into the vectors and
// to members of this object, so the vectors must not be resized nor the object moved; the test
// keeps it on the heap behind a unique_ptr.
struct Picture {
    std::vector<H264MbStorage> mbs;
    std::vector<ZV_U32> ctrl, mv, intra, rlc;
    std::unique_ptr<H264MbLayer> layer{new H264MbLayer()};
    std::unique_ptr<H264Dpb> dpb{new H264Dpb()};
    DwlLinearBuf ref{};
    H264AsicBuff b{};
    H264SliceDataState st{};

    // `w` is the width and `n` the total count, both in macroblocks. A 176x144 picture has 11 x 9
    // = 99, giving 198 control words and 1584 motion vector words.
    explicit Picture(ZV_U32 w, ZV_U32 n) : mbs(n), ctrl(2 * n), mv(16 * n), intra(2 * n), rlc(H264_RLC_SLOT_WORDS * n) {
        h264bsdInitMbNeighbours(mbs.data(), w, n);
        b.mb_ctrl.virtual_address = ctrl.data();
        b.mv.virtual_address = mv.data();
        b.intra_pred.virtual_address = intra.data();
        b.rlc_data.virtual_address = rlc.data();
        b.pic_size_in_mbs = n;
        // every list position names a short-term reference frame
        ref.bus_address = 0x1000;
        dpb->dpb_size = 16;
        // Entries 0 to 15 list themselves and the extra entry 16 falls back to 0. All share the
        // one `ref`, so a reference index finds a picture without any being reconstructed.
        for (ZV_U32 i = 0; i < 17; ++i) {
            dpb->buffer[i].data = &ref;
            dpb->buffer[i].status[0] = dpb->buffer[i].status[1] = SHORT_TERM;
            dpb->list[i] = i < 16 ? i : 0;
        }
        st.group = k_group;
        st.mb = mbs.data();
        st.pic_size_in_mbs = n;
        st.pic_width_in_mbs = w;
        st.mb_layer = layer.get();
        st.dpb = dpb.get();
        st.asic_buff = &b;
    }
    void start() {
        // The ids restart at 0 with each picture, so marks left from the picture before could be
        // taken for macroblocks of the current slice.
        for (auto& m : mbs) m.slice_id = m.decoded = 0;
        st.slice_id = st.num_decoded_mbs = 0;
    }
};

struct variant {
    const char* name;
    media::h264_options o;
    bool skips;  // the encoder skips macroblocks
};

TEST(vdec_h264_slice_data, every_macroblock_of_baseline_streams_parses) {
    ZV_VdecGflagInit(k_group);
    std::vector<variant> vs;
    auto add = [&](const char* name, auto change, bool skips = false) {
        media::h264_options o;
        o.width = 176;
        o.height = 144;
        o.frames = 5;
        o.baseline = true;
        o.quality = 20;  // many coefficients: every coeff_token class is met
        // Runs after the defaults, so a variant can override any of them, as the three-slice one
        // does with the quality.
        change(o);
        vs.push_back({name, o, skips});
    };
    add("I only", [](media::h264_options& o) { o.structure = media::h264_gop::i; });
    add("IP with three references", [](media::h264_options& o) { o.refs = 3; });
    add("IP in three slices", [](media::h264_options& o) { o.slices = 3; o.quality = 30; });
    add("IP at low quality (long skip runs)", [](media::h264_options& o) { o.quality = 44; }, true);
    for (const variant& v : vs) {
        SCOPED_TRACE(v.name);
        media::stream s = media::write_h264(v.o);
        ASSERT_TRUE(s.ok()) << s.error;
        H264ParamStorage ps{};
        h264bsdInitParamStorage(&ps, k_group);
        std::unique_ptr<Picture> pic;
        std::map<ZV_U32, ZV_U32> kinds;  // internal macroblock type -> count
        ZV_U32 pictures = 0, slices = 0, detected = 0;
        ZV_U8* p = s.bytes.data();
        ZV_U32 left = static_cast<ZV_U32>(s.bytes.size());
        // A start code takes three bytes, so a tail of three or fewer has no room for a NAL unit
        // header.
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
                ASSERT_EQ(h264bsdStoreSeqParamSet(&ps, &sps), 0u);
            } else if (nal.nal_unit_type == 8) {
                H264PicParamSet pps;
                ASSERT_EQ(h264bsdDecodePicParamSet(&st, &pps), 0u);
                ASSERT_EQ(pps.entropy_coding_mode_flag, 0u);
                ASSERT_EQ(pps.transform_8x8_mode_flag, 0u);
                ASSERT_EQ(h264bsdStorePicParamSet(&ps, &pps), 0u);
                h264bsdFreePicParamSet(&pps);
            } else if (nal.nal_unit_type == 1 || nal.nal_unit_type == 5) {
                // The slice header can be parsed only with its parameter sets active, and their id
                // is inside that header. It is read from a copy, leaving `st` at the start for the
                // full parse.
                H264Stream peek = st;
                ZV_U32 pps_id = 0, type = 0;
                ASSERT_EQ(h264bsdCheckPpsId(&peek, &pps_id, &type), 0u);
                ASSERT_EQ(h264bsdActivateParamSets(&ps, pps_id, type, nal.nal_unit_type == 5), 0u);
                H264SliceHeader h;
                ASSERT_EQ(h264bsdDecodeSliceHeader(&st, &h, ps.active_sps, ps.active_pps, &nal), 0u);
                const ZV_U32 w = ps.active_sps->pic_width_in_mbs, n = w * ps.active_sps->pic_height_in_mbs;
                if (!pic) pic.reset(new Picture(w, n));
                // Macroblock 0 opens a new picture. The finished one's count is checked before
                // start() clears it; the last picture has no successor and is checked after the
                // loop.
                if (h.first_mb_in_slice == 0) {
                    if (pictures) {
                        EXPECT_EQ(pic->st.num_decoded_mbs, n) << "picture " << pictures - 1;
                    }
                    pic->start();
                    ++pictures;
                }
                pic->st.pps = ps.active_pps;
                ASSERT_EQ(h264bsdDecodeSliceData(&pic->st, &st, &h), 0u) << "picture " << pictures - 1 << " slice at "
                                                                         << h.first_mb_in_slice;
                EXPECT_EQ(h264bsdRbspTrailingBits(&st), 0u);
                // Only macroblocks carrying the current slice's id are tallied, so in a picture of
                // several slices the earlier ones are not counted again.
                for (ZV_U32 a = 0; a < n; ++a) {
                    const H264MbStorage& m = pic->mbs[a];
                    if (m.slice_id != pic->st.slice_id) continue;
                    // The I_16x16 types, from I_16x16_FIRST up to but excluding I_PCM, share one
                    // key; other types keep their own.
                    ++kinds[m.mb_type >= I_16x16_FIRST && m.mb_type < I_PCM ? I_16x16_FIRST : m.mb_type];
                    // The count is the 9-bit field at bit 19 of the second control word, bounded
                    // by twice the slot's size in words.
                    EXPECT_LE((pic->ctrl[2 * a + 1] >> 19) & 0x1FFu, 2 * H264_RLC_SLOT_WORDS);
                }
                ++slices;
            }
            // The search starts behind the bytes just read, but the step is measured from `p`:
            // with 500 read and the next start code 3 bytes on, it is 503. Without another start
            // code the step is all that is left, which ends the loop.
            const ZV_U8* next = h264FindStartCode(p + read, left - read);
            const ZV_U32 step = next ? static_cast<ZV_U32>(next - p) : left;
            p += step;
            left -= step;
        }
        ASSERT_TRUE(pic);
        EXPECT_EQ(pic->st.num_decoded_mbs, pic->st.pic_size_in_mbs);
        EXPECT_EQ(pictures, static_cast<ZV_U32>(v.o.frames));
        // The three-slice variant must give 5 x 3 = 15.
        EXPECT_EQ(slices, static_cast<ZV_U32>(v.o.frames * v.o.slices));
        // Looking up a type that never occurred yields 0, so a missing kind fails the comparison.
        EXPECT_GT(kinds[I_4x4] + kinds[I_16x16_FIRST], 0u);
        if (v.o.structure != media::h264_gop::i) {
            if (v.skips) {
                EXPECT_GT(kinds[P_Skip], 0u);
            }
            EXPECT_GT(kinds[P_L0_16x16] + kinds[P_L0_L0_16x8] + kinds[P_L0_L0_8x16] + kinds[P_8x8], 0u);
        }
        h264bsdFreeParamStorage(&ps);
    }
}

}  // namespace
