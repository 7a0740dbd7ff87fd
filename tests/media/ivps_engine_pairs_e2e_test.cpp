// Frames that pass from one image engine to another end to end: from this host process through
// QUIL_IVPS_* groups whose group filter on one engine turns NV12 into a packed RGB form and whose
// channel's filter on another turns that back into NV12. Every engine holds a format in one
// layout, so every pair of engines gives the picture of one reference.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card_frames.hpp"
#include "ivps_suite.hpp"
#include "media_suite.hpp"
#include "quil_ivps_api.h"
#include "quil_sys_api.h"
#include "zv_format_pairs.hpp"

#ifdef QUIL_TEST_SWSCALE
extern "C" {
#include <libavutil/log.h>
}
#endif

namespace {

using namespace media_e2e;
using FRAME = ZV_VIDEO_FRAME_T;

constexpr ZV_S32 NV12 = 3;
constexpr uint16_t k_nv12 = 0x800A;
constexpr uint32_t W = 128, H = 64;
constexpr uint32_t k_block = 1u << 16;

// Luma ramps under strong chroma blocks (U across, V down): red and blue exchanged anywhere on the
// way moves luma by tens and chroma by far more.
std::vector<uint8_t> colour_blocks() {
    std::vector<uint8_t> b(size_t(W) * H * 3 / 2);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) b[size_t(y) * W + x] = uint8_t(70 + x / 2 + y);
    for (uint32_t y = 0; y < H / 2; ++y)
        for (uint32_t x = 0; x < W / 2; ++x) {
            uint8_t* c = b.data() + size_t(W) * H + size_t(y) * W + 2 * x;
            c[0] = uint8_t(128 + (int(x / 8 % 4) - 2) * 30 + 15);  // 83, 113, 143, 173
            c[1] = uint8_t(128 + (int(y / 4 % 4) - 2) * 30 + 15);
        }
    return b;
}

const char* engine_name(ZV_IVPS_ENGINE_E e) {
    switch (e) {
    case ZV_IVPS_ENGINE_TDP: return "TDP";
    case ZV_IVPS_ENGINE_VPP: return "VPP";
    default: return "VGP";
    }
}

// A started group: group filter on `first` into `mid` (W x H, `mid_stride`), channel 0's filter on
// `second` into NV12; blocks from `pool`. The first refusal of its set-up, else 0.
ZV_S32 make_group(ZV_IVPS_ENGINE_E first, ZV_IVPS_ENGINE_E second, ZV_S32 mid, uint32_t mid_stride, ZV_POOL pool,
                  IVPS_GRP* g) {
    ZV_IVPS_GRP_ATTR_T ga{};
    ga.nInFifoDepth = 2;
    *g = -1;
    ZV_S32 rc = QUIL_IVPS_CreateGrpEx(g, &ga);
    if (rc != 0)
        return rc;
    auto p = std::make_unique<ZV_IVPS_PIPELINE_ATTR_T>();
    std::memset(p.get(), 0, sizeof(*p));
    p->nOutChnNum = 1;
    p->nOutFifoDepth[0] = 2;
    const auto filter = [](ZV_IVPS_FILTER_T& f, ZV_IVPS_ENGINE_E e, ZV_S32 fmt, uint32_t stride) {
        f.bEngage = ZV_TRUE;
        f.eEngine = e;
        f.nDstPicWidth = W;
        f.nDstPicHeight = H;
        f.nDstPicStride = stride;
        f.eDstPicFormat = static_cast<ZV_IMG_FORMAT_E>(fmt);
    };
    filter(p->tFilter[0][0], first, mid, mid_stride);
    filter(p->tFilter[1][0], second, NV12, W);
    return start_user_pool_group(*g, p.get(), pool);
}

class IvpsEnginePairsE2E : public ivps_suite {
protected:
    static void SetUpTestSuite() {
#ifdef QUIL_TEST_SWSCALE
        av_log_set_level(AV_LOG_ERROR);  // not its notes on the chroma it interpolates
#endif
        start_patient_card();
    }
};

// Every packed RGB form through every pair of TDP, VPP and VGP that takes it (NV12 -> form on the
// first, form -> NV12 on the second): the NV12 that comes out is the reference's (the forms'
// layouts and the conversion rules of zv_format_pairs.hpp, both steps) and, for the forms
// libswscale knows, libswscale's, within the rounding of two conversions and the form's
// narrowest field.
TEST_F(IvpsEnginePairsE2E, EveryRgbFormatPassesBetweenEveryPairOfEngines) {
    const ZV_IVPS_ENGINE_E tdp = ZV_IVPS_ENGINE_TDP, vpp = ZV_IVPS_ENGINE_VPP, vgp = ZV_IVPS_ENGINE_VGP;
    struct form {
        ZV_S32 sdk;
        std::vector<ZV_IVPS_ENGINE_E> engines;  // the engines that read and write it
    };
    std::vector<form> forms;
    for (ZV_S32 s : {160, 161, 165, 197, 198, 199, 200, 201, 202, 203, 204}) forms.push_back({s, {tdp, vpp, vgp}});
    for (ZV_S32 s : {166, 205, 206, 207, 208, 209, 210, 211, 212}) forms.push_back({s, {tdp}});  // blue first
    const std::vector<uint8_t> in_bytes = colour_blocks();
    frame_pool in(2, k_block), pool(12, k_block);
    ASSERT_NE(in.id, ZV_INVALID_POOLID);
    ASSERT_NE(pool.id, ZV_INVALID_POOLID);
    FRAME f = in.take(NV12, W, H, W, uint64_t(W) * H, 1);
    write_card(f.u64PhyAddr[0], in_bytes);
    std::string bad;
    size_t runs = 0;
    for (const form& fm : forms) {
        const uint16_t mid = zv_pairs::by_sdk(fm.sdk).code;
        const uint32_t mid_stride = zv_pairs::stride_of(mid, W);
        const auto ref_mid = zv_pairs::reference(k_nv12, in_bytes.data(), W, H, W, mid, mid_stride, false);
        const auto ref = zv_pairs::reference(mid, ref_mid.data(), W, H, mid_stride, k_nv12, W, false);
        const int quantum = zv_pairs::input_quantum(mid);
        for (ZV_IVPS_ENGINE_E a : fm.engines)
            for (ZV_IVPS_ENGINE_E b : fm.engines) {
                const std::string what = std::string("\n  ") + zv_pairs::by_code(mid).name + ", " + engine_name(a) + " to " +
                                         engine_name(b) + ": ";
                ++runs;
                IVPS_GRP g = -1;
                if (ZV_S32 rc = make_group(a, b, fm.sdk, mid_stride, pool.id, &g); rc != 0) {
                    bad += what + "set-up refused: " + std::to_string(rc);
                    if (g >= 0)
                        QUIL_IVPS_DestoryGrp(g);
                    continue;
                }
                FRAME got{};
                if (ZV_S32 rc = QUIL_IVPS_SendFrame(g, &f, -1); rc != 0) {
                    bad += what + "send refused: " + std::to_string(rc);
                } else if ((rc = QUIL_IVPS_GetChnFrame(g, 0, &got, 30000)) != 0) {
                    bad += what + "no output: " + std::to_string(rc);
                } else {
                    std::vector<uint8_t> out = read_card(got.u64PhyAddr[0], size_t(got.u32PicStride[0]) * H);
                    const auto c = read_card(got.u64PhyAddr[1], size_t(got.u32PicStride[1]) * H / 2);
                    if (got.u32PicStride[0] != W || got.u32PicStride[1] != W || got.enImgFormat != NV12) {
                        bad += what + "output of stride " + std::to_string(got.u32PicStride[0]) + " format " +
                               std::to_string(got.enImgFormat);
                    } else {
                        out.insert(out.end(), c.begin(), c.end());
                        std::string e =
                            zv_pairs::verdict(zv_pairs::compare(k_nv12, out.data(), ref, W, H, W, 4 + quantum, false));
#ifdef QUIL_TEST_SWSCALE
                        const auto sws_mid = zv_pairs::swscale_reference(k_nv12, in_bytes.data(), W, H, W, mid, mid_stride);
                        if (e.empty() && !sws_mid.empty()) {
                            const auto sws = zv_pairs::swscale_reference(mid, sws_mid.data(), W, H, mid_stride, k_nv12, W);
                            e = zv_pairs::verdict(zv_pairs::compare(k_nv12, out.data(), sws, W, H, W, 6 + quantum, false),
                                                  "against libswscale: ");
                        }
#endif
                        if (!e.empty())
                            bad += what + e;
                    }
                    EXPECT_EQ(QUIL_IVPS_ReleaseChnFrame(g, 0, &got), 0);
                }
                drop_group(g);
            }
    }
    EXPECT_EQ(runs, 11u * 9u + 9u);
    EXPECT_TRUE(bad.empty()) << bad;
}

}  // namespace
