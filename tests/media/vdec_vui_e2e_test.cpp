// The VUI of a decoded stream reaches the host: H.264 and HEVC streams written at test time with
// a VUI (the writer's 25 frames a second, a sample aspect ratio of 5:7, a BT.709 colour
// description) go through a decoder group of this process one access unit a packet; every frame
// equals the reference decoder's picture, then QUIL_VDEC_GetVuiParam answers the stream's VUI
// record once and the empty queue after it.
#include <string>
#include <vector>

#include "media_suite.hpp"
#include "quil_sys_api.h"
#include "quil_test_media.hpp"
#include "quil_test_media_hevc.hpp"
#include "quil_vdec_api.h"
#include "vdec_group.hpp"

namespace {

using namespace media_e2e;
namespace tm = quil::test::media;

constexpr ZV_S32 flow_end = static_cast<ZV_S32>(0x80080128u);
constexpr ZV_S32 queue_empty = static_cast<ZV_S32>(0x80080122u);
constexpr ZV_U32 W = 192, H = 144;

// The NV12 frame as a planar picture, copied from the card in one piece from its luma start.
tm::picture host_picture(const ZV_VIDEO_FRAME_T& v) {
    const size_t stride = v.u32PicStride[0], stride_c = v.u32PicStride[1];
    const size_t chroma_at = static_cast<size_t>(v.u64PhyAddr[1] - v.u64PhyAddr[0]);
    std::vector<uint8_t> all(chroma_at + stride_c * H / 2);
    EXPECT_EQ(quilrtMemcpy(all.data(), reinterpret_cast<void*>(static_cast<uintptr_t>(v.u64PhyAddr[0])), all.size(),
                           QUIL_MEMCPY_DEVICE_TO_HOST),
              0);
    return planar(all.data(), stride, all.data() + chroma_at, stride_c, W, H);
}

class VdecVuiE2E : public suite {};

TEST_F(VdecVuiE2E, TheStreamsVuiIsAnsweredAfterItsPictures) {
    struct vui_case {
        const char* what;
        ZV_S32 codec_type;
        tm::codec codec;
        ZV_U32 ticks_per_frame;  // time_scale / num_units_in_tick for 25 frames a second
    } cases[] = {
        {"H.264", 96, tm::codec::h264, 50},
        {"HEVC", 265, tm::codec::hevc, 25},
    };
    for (const vui_case& k : cases) {
        SCOPED_TRACE(k.what);
        const auto with_vui = [](auto o) {  // the same fields of the H.264 and the HEVC writer
            o.width = W;
            o.height = H;
            o.frames = 6;
            o.vui = true;
            o.sar_width = 5;
            o.sar_height = 7;
            return o;
        };
        const tm::stream s = k.codec == tm::codec::h264 ? tm::write_h264(with_vui(tm::h264_options{}))
                                                        : tm::write_hevc(with_vui(tm::hevc_options{}));
        ASSERT_TRUE(s.ok()) << s.error;
        std::string error;
        const std::vector<tm::picture> ref = tm::reference_decode(k.codec, s.bytes, &error);
        ASSERT_EQ(ref.size(), 6u) << error;

        ASSERT_EQ(QUIL_VDEC_Init(nullptr), 0);
        ZV_VDEC_GRP g = -1;
        ASSERT_NO_FATAL_FAILURE(start_nv12_group(k.codec_type, 4, W, H, &g));
        ZV_VDEC_VUI_PARAM_T vui{};
        EXPECT_EQ(QUIL_VDEC_GetVuiParam(g, &vui), queue_empty);  // nothing decoded yet
        ASSERT_NO_FATAL_FAILURE(send_units(g, s));
        size_t n = 0;
        for (;;) {
            ZV_VIDEO_FRAME_INFO_T f{};
            const ZV_S32 rc = QUIL_VDEC_GetChnFrame(g, 0, &f, 30000);
            if (rc == flow_end || (rc == 0 && f.bEndOfStream))
                break;
            ASSERT_EQ(rc, 0) << "frame " << n;
            ASSERT_LT(n, ref.size());
            ASSERT_EQ(f.stVFrame.u32Width, W);
            ASSERT_EQ(f.stVFrame.u32Height, H);
            EXPECT_EQ(tm::checksum(host_picture(f.stVFrame)), tm::checksum(ref[n])) << "frame " << n;
            EXPECT_EQ(QUIL_VDEC_ReleaseChnFrame(g, 0, &f), 0);
            ++n;
        }
        EXPECT_EQ(n, ref.size());

        ASSERT_EQ(QUIL_VDEC_GetVuiParam(g, &vui), 0);
        EXPECT_EQ(vui.stVuiAspectRatio.aspect_ratio_info_present_flag, 1);
        EXPECT_EQ(vui.stVuiAspectRatio.aspect_ratio_idc, 255);  // extended SAR
        EXPECT_EQ(vui.stVuiAspectRatio.sar_width, 5);
        EXPECT_EQ(vui.stVuiAspectRatio.sar_height, 7);
        EXPECT_EQ(vui.stVuiTimeInfo.timing_info_present_flag, 1);
        EXPECT_NE(vui.stVuiTimeInfo.num_units_in_tick, 0u);
        EXPECT_EQ(vui.stVuiTimeInfo.time_scale, k.ticks_per_frame * vui.stVuiTimeInfo.num_units_in_tick);
        EXPECT_EQ(vui.stVuiVideoSignal.video_signal_type_present_flag, 1);
        EXPECT_EQ(vui.stVuiVideoSignal.colour_description_present_flag, 1);
        EXPECT_EQ(vui.stVuiVideoSignal.colour_primaries, 1);  // BT.709
        EXPECT_EQ(vui.stVuiVideoSignal.transfer_characteristics, 1);
        EXPECT_EQ(vui.stVuiVideoSignal.matrix_coefficients, 1);
        EXPECT_EQ(QUIL_VDEC_GetVuiParam(g, &vui), queue_empty);  // one sequence parameter set, one record
        EXPECT_EQ(QUIL_VDEC_StopRecvStream(g), 0);
        EXPECT_EQ(QUIL_VDEC_DestroyGrp(g), 0);
        EXPECT_EQ(QUIL_VDEC_Deinit(), 0);
    }
}

}  // namespace
