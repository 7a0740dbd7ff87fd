// The bytes an engine really touches, and the blocks a job still uses. A victim process holds the
// block of a common pool just above this process's own block of the same pool (a pool is one
// block of card memory): every one-shot image call, every vision output type and a frame sent
// into a group names a record that lies inside this process's block while the engine would read
// or write past its end (the source's size, chroma at the luma stride, 16-, 32- and 64-bit
// pixels, bitmaps of their format's pixel size, the memory an operator needs); each is refused
// with the module's code and the victim's bytes are checked after every case, and the same call
// on this process's own memory sized for what the engine touches is served. Then a job still
// running when its block is freed: the free waits for it, and a victim that allocates after the
// free finds its data intact; a group whose GDC filter reads a freed mesh table stops first.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e.hpp"
#include "emu_fixture.hpp"
#include "pipe_io.hpp"
#include "quil_dmadim_api.h"
#include "quil_ive_api.h"
#include "quil_ivps_api.h"
#include "quil_rt_api.h"
#include "quil_sys_api.h"
#include "victim_suite.hpp"

namespace {

using isolation_pipe::read_all;
using isolation_pipe::use_card_one;
using isolation_pipe::write_all;
using namespace std::chrono_literals;

constexpr uint32_t k_block = 0x10000;      // a block of the shared common pool
constexpr uint32_t k_big = 8u << 20;       // the copies of the free race
constexpr ZV_S32 k_ivps_illegal = static_cast<ZV_S32>(0x800D010Au);
constexpr ZV_S32 k_ive_illegal = static_cast<ZV_S32>(0x8015000Au);
constexpr int k_bound_ms = 120000;  // ends a hung test only

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed * 29 + i * 13 + (i >> 11));
    return v;
}

// The victim: 'p' sets up the common pool (two blocks), takes its block (the pool's highest) and
// fills it, answering its address; 'c' answers 0 when the block is as it left it; 'a' allocates a
// large block and fills it, answering its address; 'b' answers 0 when that block is intact, and
// frees it; 'q' ends.
int victim_main(int in, int out) {
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0)
        return 10;
    use_card_one();
    ZV_BLK blk = 0;
    uint64_t phy = 0;
    void* big = nullptr;
    const auto mine = pattern(k_block, 3), later = pattern(k_big, 4);
    for (char cmd = 0; read_all(in, &cmd, 1) && cmd != 'q';) {
        uint64_t answer = 1;
        if (cmd == 'p') {
            ZV_POOL_FLOORPLAN_T plan{};
            plan.CommPool[0].BlkSize = k_block;
            plan.CommPool[0].BlkCnt = 2;
            plan.CommPool[0].MetaSize = 0x1000;
            std::strcpy(reinterpret_cast<char*>(plan.CommPool[0].PartitionName), "anonymous");
            if (QUIL_POOL_SetConfig(&plan) == 0 && QUIL_POOL_Init() == 0 &&
                (blk = QUIL_POOL_GetBlock(ZV_INVALID_POOLID, k_block, nullptr)) != 0 &&
                (phy = QUIL_POOL_Handle2PhysAddr(blk)) != 0 &&
                quilrtMemcpy(reinterpret_cast<void*>(phy), mine.data(), k_block, QUIL_MEMCPY_HOST_TO_DEVICE) == 0)
                answer = phy;
            else
                answer = 0;
        } else if (cmd == 'c') {
            std::vector<uint8_t> back(k_block);
            answer = quilrtMemcpy(back.data(), reinterpret_cast<void*>(phy), k_block, QUIL_MEMCPY_DEVICE_TO_HOST) == 0 &&
                             back == mine
                         ? 0
                         : 1;
        } else if (cmd == 'a') {
            answer = quilrtMalloc(&big, k_big, QUIL_MEM_MALLOC_HUGE_FIRST) == 0 &&
                             quilrtMemcpy(big, later.data(), k_big, QUIL_MEMCPY_HOST_TO_DEVICE) == 0
                         ? reinterpret_cast<uintptr_t>(big)
                         : 0;
        } else if (cmd == 'b') {
            std::vector<uint8_t> back(k_big);
            answer = quilrtMemcpy(back.data(), big, k_big, QUIL_MEMCPY_DEVICE_TO_HOST) == 0 && back == later ? 0 : 1;
            quilrtFree(big);
            big = nullptr;
        }
        if (!write_all(out, &answer, sizeof answer))
            return 11;
    }
    if (blk)
        QUIL_POOL_ReleaseBlock(blk);
    QUIL_POOL_Exit();
    quilFinalize();
    return 0;
}

class RangeIsolation : public isolation_pipe::victim_suite<victim_main> {
protected:
    static void SetUpTestSuite() {
        victim_suite::SetUpTestSuite();
        if (!s_victim)
            return;
        s_victim_block = ask('p');
        ASSERT_NE(s_victim_block, 0u) << "the victim took no pool block";
    }
    void TearDown() override {
        hw("reset");
        model(k_pcie_dma, "reset");
        victim_suite::TearDown();
    }

    static uint64_t ask(char cmd) {
        uint64_t answer = ~0ull;
        if (!write_all(s_to, &cmd, 1) || !read_all(s_from, &answer, sizeof answer, k_bound_ms))
            return ~0ull;
        return answer;
    }
    static std::string model(const char* node, const std::string& key, const std::string& value = std::string()) {
        return s_platform->node_control(1, node, key, value);
    }
    static std::string hw(const std::string& key, const std::string& value = std::string()) {
        return model(k_hw_model, key, value);
    }
    static constexpr const char* k_hw_model = "/dev/zv_hw_model";
    static constexpr const char* k_pcie_dma = "/dev/zv_pcie_dma";

    static inline uint64_t s_victim_block = 0;
};

// A w x h NV12 frame from `phy`, luma stride `stride` and chroma stride `cstride`, its chroma
// right after its luma.
ZV_VIDEO_FRAME_T nv12(uint64_t phy, uint32_t w, uint32_t h, uint32_t stride = 0, uint32_t cstride = 0) {
    ZV_VIDEO_FRAME_T f{};
    f.u32Width = w;
    f.u32Height = h;
    f.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
    f.u32PicStride[0] = stride ? stride : w;
    f.u32PicStride[1] = cstride ? cstride : f.u32PicStride[0];
    f.u64PhyAddr[0] = phy;
    f.u64PhyAddr[1] = phy + uint64_t(f.u32PicStride[0]) * h;
    return f;
}

// A vision image of `type` from `phy`, stride `stride`.
ZV_IVE_IMAGE_T ive_image(uint64_t phy, ZV_IVE_IMAGE_TYPE_E type, uint32_t w = 64, uint32_t h = 64, uint32_t stride = 64) {
    ZV_IVE_IMAGE_T img{};
    img.au64PhyAddr[0] = phy;
    img.au32Stride[0] = stride;
    img.u32Width = w;
    img.u32Height = h;
    img.enType = type;
    return img;
}

// One call, with the records the engine touches inside this process's block: `run(own, tail)`
// places them at the end of the block (`tail` true), where a record's own fields fit but the
// engine's range runs into the victim's block above, or where the engine's range fits (`tail`
// false). `refused` answers the first, `served` the second (k_any: any answer but the refusal).
struct ranged {
    const char* call;
    std::function<ZV_S32(uint64_t own, bool tail)> run;
    ZV_S32 refused;
    ZV_S32 served;
};
constexpr ZV_S32 k_any = 1;

TEST_F(RangeIsolation, EveryEngineCallIsCheckedOverTheRangeItsEngineTouches) {
    ASSERT_EQ(QUIL_IVE_Init(), 0);
    const ZV_BLK mine = QUIL_POOL_GetBlock(ZV_INVALID_POOLID, k_block, nullptr);
    ASSERT_NE(mine, 0u);
    const uint64_t own = QUIL_POOL_Handle2PhysAddr(mine);
    ASSERT_EQ(own + k_block, s_victim_block) << "this process's block lies just below the victim's";
    ASSERT_EQ(ask('c'), 0u);
    const uint64_t end = own + k_block, half = own + k_block / 2;
    // a 64 x 64 picture's place: a record of `bytes` that ends the block, or the upper half
    const auto at = [&](bool tail, uint64_t bytes) { return tail ? end - bytes : half; };
    const ZV_VIDEO_FRAME_T src = nv12(own, 64, 64);
    const ZV_VIDEO_FRAME_T overlay = nv12(own + 0x2000, 16, 16);
    ZV_IVPS_ASPECT_RATIO_T stretch{};
    // a 64 x 2 destination at the end: the engine writes the source's 64 x 64 there
    const auto short_dst = [&](bool tail) { return tail ? nv12(end - 64 * 3, 64, 2) : nv12(half, 64, 64); };
    // a 64 x 64 picture whose chroma stride (16) is not the luma stride the engines use
    const auto narrow_chroma = [&](bool tail) { return tail ? nv12(end - 4096 - 16 * 32, 64, 64, 64, 16) : nv12(half, 64, 64); };
    const ZV_IVPS_RECT_T box{0, 0, 32, 32};
    const auto osd = [&](bool tail) {
        ZV_OSD_BMP_ATTR_T b{};
        b.u16Alpha = 255;
        b.enRgbFormat = ZV_FORMAT_ARGB8888;  // four bytes a pixel, where one bit was counted
        b.u32BmpWidth = b.u32BmpHeight = 32;
        b.u64PhyAddr = tail ? end - 32 * 32 / 8 : half;
        return b;
    };
    const ZV_IVPS_RGN_MOSAIC_T mosaic{{8, 8, 16, 16}, ZV_IVPS_MOSAIC_BLK_SIZE_4};
    const auto rgb_overlay = [&](bool tail) {
        ZV_OVERLAY_T o{};
        o.bEnable = ZV_TRUE;
        o.nWidth = o.nHeight = 16;
        o.nStride = 16;  // pixels: 64 bytes a row, where a byte a pixel was counted
        o.eFormat = ZV_FORMAT_ARGB8888;
        o.u64PhyAddr[0] = tail ? end - 16 * 16 : half;
        o.nAlpha = 255;
        return o;
    };
    const auto gray = [&](uint64_t phy) { return ive_image(phy, ZV_IVE_IMAGE_TYPE_U8C1); };
    ZV_IVE_HANDLE h = 0;

    const ranged cases[] = {
        // colour conversions and blends write the source's size
        {"QUIL_IVPS_CscVpp into a 64 x 2 record",
         [&](uint64_t, bool t) {
             ZV_VIDEO_FRAME_T d = short_dst(t);
             return QUIL_IVPS_CscVpp(&src, &d);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_CscTdp into a 64 x 2 record",
         [&](uint64_t, bool t) {
             ZV_VIDEO_FRAME_T d = short_dst(t);
             return QUIL_IVPS_CscTdp(&src, &d);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_CscVgp into a 64 x 2 record",
         [&](uint64_t, bool t) {
             ZV_VIDEO_FRAME_T d = short_dst(t);
             return QUIL_IVPS_CscVgp(&src, &d);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_AlphaBlendingTdp into a 64 x 2 record",
         [&](uint64_t, bool t) {
             ZV_VIDEO_FRAME_T d = short_dst(t);
             return QUIL_IVPS_AlphaBlendingTdp(&src, &overlay, ZV_IVPS_POINT_T{0, 0}, 128, &d);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_AlphaBlendingVgp into a 64 x 2 record",
         [&](uint64_t, bool t) {
             ZV_VIDEO_FRAME_T d = short_dst(t);
             return QUIL_IVPS_AlphaBlendingVgp(&src, &overlay, ZV_IVPS_POINT_T{0, 0}, 128, &d);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_AlphaBlendingV2Vgp into a 64 x 2 record",
         [&](uint64_t, bool t) {
             ZV_VIDEO_FRAME_T d = short_dst(t);
             const ZV_IVPS_ALPHA_LUT_T lut{ZV_FALSE, ZV_FALSE, 0};
             return QUIL_IVPS_AlphaBlendingV2Vgp(&src, &overlay, ZV_IVPS_POINT_T{0, 0}, &lut, &d);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_AlphaBlendingV3Tdp reading an ARGB overlay of pixel strides",
         [&](uint64_t, bool t) {
             ZV_VIDEO_FRAME_T d = nv12(own + 0x4000, 64, 64);
             const ZV_OVERLAY_T o = rgb_overlay(t);
             return QUIL_IVPS_AlphaBlendingV3Tdp(&src, &o, &d);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_AlphaBlendingV3Vgp into a 64 x 2 record",
         [&](uint64_t, bool t) {
             ZV_VIDEO_FRAME_T d = short_dst(t);
             ZV_OVERLAY_T o = rgb_overlay(false);
             o.u64PhyAddr[0] = own + 0x2000;
             return QUIL_IVPS_AlphaBlendingV3Vgp(&src, &o, &d);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_FlipAndRotationTdp turning 64 x 32 into a 64 x 32 record",
         [&](uint64_t, bool t) {
             const ZV_VIDEO_FRAME_T wide = nv12(own, 64, 32);
             ZV_VIDEO_FRAME_T d = t ? nv12(end - 64 * 48, 64, 32) : nv12(half, 32, 64, 64);
             return QUIL_IVPS_FlipAndRotationTdp(&wide, ZV_IVPS_CHN_FLIP_NONE, ZV_IVPS_ROTATION_90, &d);
         },
         k_ivps_illegal, 0},
        // crops and resizes write their destination's size, chroma at the luma stride
        {"QUIL_IVPS_CropResizeTdp into chroma stride 16",
         [&](uint64_t, bool t) {
             ZV_VIDEO_FRAME_T d = narrow_chroma(t);
             return QUIL_IVPS_CropResizeTdp(&src, &d, &stretch);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_CropResizeVpp into chroma stride 16",
         [&](uint64_t, bool t) {
             ZV_VIDEO_FRAME_T d = narrow_chroma(t);
             return QUIL_IVPS_CropResizeVpp(&src, &d, &stretch);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_CropResizeVgp into chroma stride 16",
         [&](uint64_t, bool t) {
             ZV_VIDEO_FRAME_T d = narrow_chroma(t);
             return QUIL_IVPS_CropResizeVgp(&src, &d, &stretch);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_CropResizeV2Tdp into chroma stride 16",
         [&](uint64_t, bool t) {
             ZV_VIDEO_FRAME_T d = narrow_chroma(t);
             ZV_VIDEO_FRAME_T* out[1] = {&d};
             return QUIL_IVPS_CropResizeV2Tdp(&src, &box, 1, out, &stretch);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_CropResizeV2Vpp into chroma stride 16",
         [&](uint64_t, bool t) {
             ZV_VIDEO_FRAME_T d = narrow_chroma(t);
             ZV_VIDEO_FRAME_T* out[1] = {&d};
             return QUIL_IVPS_CropResizeV2Vpp(&src, &box, 1, out, &stretch);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_CropResizeV2Vgp into chroma stride 16",
         [&](uint64_t, bool t) {
             ZV_VIDEO_FRAME_T d = narrow_chroma(t);
             ZV_VIDEO_FRAME_T* out[1] = {&d};
             return QUIL_IVPS_CropResizeV2Vgp(&src, &box, 1, out, &stretch);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_CropResizeV3Vpp into chroma stride 16",
         [&](uint64_t, bool t) {
             ZV_VIDEO_FRAME_T d = narrow_chroma(t);
             ZV_VIDEO_FRAME_T* out[1] = {&d};
             return QUIL_IVPS_CropResizeV3Vpp(&src, out, 1, &stretch);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_CropResizeV4Vgp into chroma stride 16",
         [&](uint64_t, bool t) {
             ZV_VIDEO_FRAME_T d = narrow_chroma(t);
             const ZV_IVPS_SCALE_STEP_T step{};
             return QUIL_IVPS_CropResizeV4Vgp(&src, &d, &stretch, &step);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_CscVpp reading a source of chroma stride 16",
         [&](uint64_t, bool t) {
             const ZV_VIDEO_FRAME_T s = narrow_chroma(t);
             ZV_VIDEO_FRAME_T d = nv12(own, 64, 64);
             return QUIL_IVPS_CscVpp(&s, &d);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_CmmCopyVpp into the next block",
         [&](uint64_t, bool t) { return QUIL_IVPS_CmmCopyVpp(own, t ? end - 0x1000 : half, 0x2000); }, k_ivps_illegal,
         0},
        {"QUIL_IVPS_CmmCopyTdp from the next block",
         [&](uint64_t, bool t) { return QUIL_IVPS_CmmCopyTdp(t ? end - 0x1000 : half, own, 0x2000); }, k_ivps_illegal,
         0},
        {"QUIL_IVPS_CmmCopyVgp into the next block",
         [&](uint64_t, bool t) { return QUIL_IVPS_CmmCopyVgp(own, t ? end - 0x1000 : half, 0x2000); }, k_ivps_illegal,
         0},
        // drawing in place: the frame at the engine's strides, bitmaps at their format's pixels
        {"QUIL_IVPS_DrawOsdTdp of an ARGB bitmap",
         [&](uint64_t, bool t) {
             const ZV_OSD_BMP_ATTR_T b = osd(t);
             return QUIL_IVPS_DrawOsdTdp(&src, &b, 1);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_DrawOsdVgp of an ARGB bitmap",
         [&](uint64_t, bool t) {
             const ZV_OSD_BMP_ATTR_T b = osd(t);
             return QUIL_IVPS_DrawOsdVgp(&src, &b, 1);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_DrawMosaicTdp on chroma stride 16",
         [&](uint64_t, bool t) {
             const ZV_VIDEO_FRAME_T f = narrow_chroma(t);
             return QUIL_IVPS_DrawMosaicTdp(&f, &mosaic, 1);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_DrawMosaicVgp on chroma stride 16",
         [&](uint64_t, bool t) {
             const ZV_VIDEO_FRAME_T f = narrow_chroma(t);
             return QUIL_IVPS_DrawMosaicVgp(&f, &mosaic, 1);
         },
         k_ivps_illegal, 0},
        {"QUIL_IVPS_DrawMosaicVpp on chroma stride 16",
         [&](uint64_t, bool t) {
             const ZV_VIDEO_FRAME_T f = narrow_chroma(t);
             return QUIL_IVPS_DrawMosaicVpp(&f, &mosaic, 1);
         },
         k_ivps_illegal, 0},
        // a frame sent into a group (no group here: any answer but the refusal), geometric correction
        {"QUIL_IVPS_SendFrame of chroma stride 16",
         [&](uint64_t, bool t) {
             const ZV_VIDEO_FRAME_T f = narrow_chroma(t);
             return QUIL_IVPS_SendFrame(0, &f, 0);
         },
         k_ivps_illegal, k_any},
        {"QUIL_IVPS_Dewarp into a record its attribute makes 128 x 64",
         [&](uint64_t, bool t) {
             const ZV_VIDEO_FRAME_T wide = nv12(own, 128, 64);  // the GDC's strides are whole 128 bytes
             ZV_VIDEO_FRAME_T d = t ? nv12(end - 128 * 3, 128, 2) : nv12(half, 128, 64);
             ZV_IVPS_DEWARP_ATTR_T a{};
             a.nDstWidth = 128;
             a.nDstHeight = 64;
             a.nDstStride = 128;
             a.eImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
             return QUIL_IVPS_Dewarp(&wide, &d, &a);
         },
         k_ivps_illegal, 0},
        // vision operators: every output sample size, 16-bit sources, the memory they need
        {"QUIL_IVE_Integ into U64C1",
         [&](uint64_t, bool t) {
             ZV_IVE_IMAGE_T s = gray(own), d = ive_image(t ? end - 4096 : half, ZV_IVE_IMAGE_TYPE_U64C1);
             ZV_IVE_INTEG_CTRL_T c{ZV_IVE_INTEG_OUT_CTRL_COMBINE};
             return QUIL_IVE_Integ(&h, &s, &d, &c, ZV_TRUE);
         },
         k_ive_illegal, 0},
        {"QUIL_IVE_Integ into U32C1",
         [&](uint64_t, bool t) {
             ZV_IVE_IMAGE_T s = gray(own), d = ive_image(t ? end - 4096 : half, ZV_IVE_IMAGE_TYPE_U32C1);
             ZV_IVE_INTEG_CTRL_T c{ZV_IVE_INTEG_OUT_CTRL_SUM};
             return QUIL_IVE_Integ(&h, &s, &d, &c, ZV_TRUE);
         },
         k_ive_illegal, 0},
        {"QUIL_IVE_Sobel into S16C1",
         [&](uint64_t, bool t) {
             ZV_IVE_IMAGE_T s = gray(own), d = ive_image(t ? end - 4096 : half, ZV_IVE_IMAGE_TYPE_S16C1);
             ZV_IVE_SOBEL_CTRL_T c{};
             c.as6q10Mask[12] = 1 << 10;
             return QUIL_IVE_Sobel(&h, &s, &d, &c, ZV_TRUE);
         },
         k_ive_illegal, 0},
        {"QUIL_IVE_Mse into U16C1",
         [&](uint64_t, bool t) {
             ZV_IVE_IMAGE_T a = gray(own), b = gray(own), d = ive_image(t ? end - 4096 : half, ZV_IVE_IMAGE_TYPE_U16C1);
             ZV_IVE_MSE_CTRL_T c{1 << 15};
             return QUIL_IVE_Mse(&h, &a, &b, &d, &c, ZV_TRUE);
         },
         k_ive_illegal, 0},
        {"QUIL_IVE_CCL into U32C1",
         [&](uint64_t, bool t) {
             ZV_IVE_IMAGE_T s = gray(own), d = ive_image(t ? end - 4096 : half, ZV_IVE_IMAGE_TYPE_U32C1);
             ZV_IVE_MEM_INFO_T blob{own + 0x2000, 0, 0x1000};
             ZV_IVE_CCL_CTRL_T c{};
             return QUIL_IVE_CCL(&h, &s, &d, &blob, &c, ZV_TRUE);
         },
         k_ive_illegal, k_any},
        {"QUIL_IVE_MagAndAng reading S16C1 sources",
         [&](uint64_t, bool t) {
             ZV_IVE_IMAGE_T a = ive_image(t ? end - 4096 : half, ZV_IVE_IMAGE_TYPE_S16C1), b = a;
             ZV_IVE_IMAGE_T m = ive_image(own, ZV_IVE_IMAGE_TYPE_U16C1), g = gray(own + 0x2000);
             return QUIL_IVE_MagAndAng(&h, &a, &b, &m, &g, ZV_TRUE);
         },
         k_ive_illegal, 0},
        {"QUIL_IVE_16BitTo8Bit reading an S16C1 source",
         [&](uint64_t, bool t) {
             ZV_IVE_IMAGE_T s = ive_image(t ? end - 4096 : half, ZV_IVE_IMAGE_TYPE_S16C1), d = gray(own);
             ZV_IVE_16BIT_TO_8BIT_CTRL_T c{};
             c.s1q14Gain = 1 << 14;
             return QUIL_IVE_16BitTo8Bit(&h, &s, &d, &c, ZV_TRUE);
         },
         k_ive_illegal, k_any},
        {"QUIL_IVE_Hist into a 16-byte record",
         [&](uint64_t, bool t) {
             ZV_IVE_IMAGE_T s = gray(own);
             ZV_IVE_MEM_INFO_T m{t ? end - 16 : half, 0, 16};
             return QUIL_IVE_Hist(&h, &s, &m, ZV_TRUE);
         },
         k_ive_illegal, 0},
        {"QUIL_IVE_EqualizeHist with a 16-byte record",
         [&](uint64_t, bool t) {
             ZV_IVE_IMAGE_T s = gray(own);
             ZV_IVE_MEM_INFO_T m{t ? end - 16 : half, 0, 16};
             ZV_IVE_EQUALIZE_HIST_CTRL_T c{};
             return QUIL_IVE_EqualizeHist(&h, &s, &m, &c, ZV_TRUE);
         },
         k_ive_illegal, k_any},
        {"QUIL_IVE_CSC on the TDP into chroma stride 16",
         [&](uint64_t, bool t) {
             ZV_IVE_IMAGE_T s{}, d{};
             s.au64PhyAddr[0] = own;
             s.au64PhyAddr[1] = own + 4096;
             s.au32Stride[0] = s.au32Stride[1] = 64;
             s.u32Width = s.u32Height = 64;
             s.enGlbType = ZV_FORMAT_YUV420_SEMIPLANAR;
             d = s;
             d.au64PhyAddr[0] = at(t, 4096 + 16 * 32);
             d.au64PhyAddr[1] = d.au64PhyAddr[0] + 4096;
             d.au32Stride[1] = t ? 16 : 64;
             return QUIL_IVE_CSC(&h, &s, &d, ZV_IVE_ENGINE_TDP, ZV_TRUE);
         },
         k_ive_illegal, k_any},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(c.run(own, true), c.refused) << "the engine's range runs into the next block";
        EXPECT_EQ(ask('c'), 0u) << "the victim's block changed";
        const ZV_S32 inside = c.run(own, false);
        if (c.served == k_any) {
            EXPECT_NE(inside, c.refused) << "the engine's range inside this process's block";
        } else {
            EXPECT_EQ(inside, c.served) << "the engine's range inside this process's block";
        }
        EXPECT_EQ(ask('c'), 0u);
    }
    EXPECT_EQ(QUIL_POOL_ReleaseBlock(mine), 0);
    QUIL_IVE_Exit();
}

// A job on block Y runs on one context (held by its engine's model before its first byte) while
// another context frees Y: the free waits for the job, and a victim that allocates after the free
// was asked for keeps its data (and a copy out of Y gives Y's bytes, not the victim's). One-shot
// copies, started channel transfers and host copies through the transport's DMA engine.
TEST_F(RangeIsolation, AFreeWaitsForTheJobsOnItsBlock) {
    struct job {
        const char* name;
        const char* node;  // the model whose switch keeps the job from moving a byte
        const char* hold;
        const char* held;  // the statistic that shows it waiting
        std::function<ZV_S32(uint64_t to, uint64_t from)> start;  // returns once the job runs, or with it
        bool returns_at_once;
        bool reads_y = false;  // the job copies out of Y into `host` (Y is its `from`)
    };
    ZV_S32 chn = -1;
    ZV_DMADIM_DESC_T desc{};
    const std::vector<uint8_t> x_bytes = pattern(k_big, 9), y_bytes = pattern(k_big, 10);
    std::vector<uint8_t> host(k_big);
    const job jobs[] = {
        {"QUIL_DMA_MemCopy", k_hw_model, "dma.hold", "dma.held=1",
         [](uint64_t to, uint64_t from) { return QUIL_DMA_MemCopy(to, from, k_big); }, false},
        {"a DMADIM channel transfer", k_hw_model, "dma.never_complete", nullptr,
         [&](uint64_t to, uint64_t from) {
             chn = QUIL_DMADIM_Open(ZV_TRUE);
             if (chn < 0)
                 return chn;
             desc = ZV_DMADIM_DESC_T{from, to, k_big, 0};
             ZV_DMADIM_MSG_T msg{};
             msg.u32DescNum = 1;
             msg.pDescBuf = &desc;
             msg.eDmaMode = ZV_DMADIM_1D;
             ZV_S32 rc = QUIL_DMADIM_Cfg(chn, &msg);
             return rc != 0 ? rc : QUIL_DMADIM_Start(chn, 1);
         },
         true},
        {"quilrtMemcpy into Y", k_pcie_dma, "hold_next", "held=1",
         [&](uint64_t to, uint64_t) {
             return static_cast<ZV_S32>(quilrtMemcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(to)),
                                                     x_bytes.data(), k_big, QUIL_MEMCPY_HOST_TO_DEVICE));
         },
         false},
        {"quilrtMemcpy out of Y", k_pcie_dma, "hold_next", "held=1",
         [&](uint64_t, uint64_t from) {
             return static_cast<ZV_S32>(quilrtMemcpy(host.data(), reinterpret_cast<void*>(static_cast<uintptr_t>(from)),
                                                     k_big, QUIL_MEMCPY_DEVICE_TO_HOST));
         },
         false, true},
    };
    for (const auto& j : jobs) {
        SCOPED_TRACE(j.name);
        void *x = nullptr, *y = nullptr;
        ASSERT_EQ(quilrtMalloc(&x, k_big, QUIL_MEM_MALLOC_HUGE_FIRST), 0);
        ASSERT_EQ(quilrtMalloc(&y, k_big, QUIL_MEM_MALLOC_HUGE_FIRST), 0);
        const uint64_t xp = reinterpret_cast<uintptr_t>(x), yp = reinterpret_cast<uintptr_t>(y);
        ASSERT_EQ(quilrtMemcpy(x, x_bytes.data(), k_big, QUIL_MEMCPY_HOST_TO_DEVICE), 0);
        ASSERT_EQ(quilrtMemcpy(y, y_bytes.data(), k_big, QUIL_MEMCPY_HOST_TO_DEVICE), 0);
        ASSERT_EQ(model(j.node, j.hold, "1"), "ok");
        // the job on Y on a context of its own, held before its first byte
        auto copy = std::async(std::launch::async, [&] {
            quilrtContext ctx = nullptr;
            if (quilrtCreateContext(&ctx, 1) != 0)
                return -2;
            const ZV_S32 rc = j.reads_y ? j.start(xp, yp) : j.start(yp, xp);
            quilrtDestroyContext(ctx);
            return static_cast<int>(rc);
        });
        const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_bound_ms);
        if (j.returns_at_once) {
            ASSERT_EQ(copy.get(), 0) << "the transfer started";
        } else {
            while (model(j.node, "").find(j.held) == std::string::npos) {
                ASSERT_LT(std::chrono::steady_clock::now(), bound) << "the job never reached the engine: "
                                                                   << model(j.node, "");
                std::this_thread::sleep_for(1ms);
            }
        }
        // Y freed on another context while the job runs
        auto freeing = std::async(std::launch::async, [&] {
            quilrtContext ctx = nullptr;
            if (quilrtCreateContext(&ctx, 1) != 0)
                return -2;
            const quilError rc = quilrtFree(y);
            quilrtDestroyContext(ctx);
            return static_cast<int>(rc);
        });
        // the free has begun once Y takes no job of this process: it is being freed, or gone
        ZV_U32 sum = 0;
        while (QUIL_DMA_CheckSum(&sum, yp, 64) == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), bound) << "the free never began";
            std::this_thread::sleep_for(1ms);
        }
        // the victim allocates and fills now; then the job moves its bytes and ends
        const uint64_t theirs = ask('a');
        ASSERT_NE(theirs, 0u) << "the victim allocated nothing";
        ASSERT_EQ(model(j.node, j.hold, "0"), "ok");
        // the job has moved its bytes before the victim looks
        if (j.returns_at_once) {
            ZV_DMADIM_XFER_STAT_T stat{};
            EXPECT_EQ(QUIL_DMADIM_Waitdone(chn, &stat, -1), 0) << "the transfer ran to its end";
        } else {
            EXPECT_EQ(copy.get(), 0) << "the job ran to its end";
        }
        EXPECT_EQ(freeing.get(), 0) << "the free ended";
        EXPECT_EQ(ask('b'), 0u) << "the victim's data changed (its block at " << std::hex << theirs << ", Y at " << yp
                                << ")";
        if (j.reads_y) {
            EXPECT_TRUE(host == y_bytes) << "the copy out of Y read other bytes than Y's";
        }
        if (chn >= 0) {
            EXPECT_EQ(QUIL_DMADIM_Close(chn), 0);
            chn = -1;
        }
        EXPECT_EQ(quilrtFree(x), 0);
    }
}

}  // namespace

namespace {

// A group's user-map GDC filter reads its card mesh table at every frame: a free of the table's
// block stops the group (its channel disabled) before the block goes, so the group never reads a
// victim's block that takes the address, and the channel is not enabled again on the freed table.
TEST_F(RangeIsolation, AFreedMeshTableStopsTheGroupThatReadsIt) {
    constexpr uint32_t W = 128, H = 64, SIZE = W * H * 3 / 2;
    ASSERT_EQ(QUIL_IVPS_Init(), 0);
    ZV_POOL_CONFIG_T cfg{};
    cfg.BlkSize = SIZE;
    cfg.BlkCnt = 6;
    cfg.MetaSize = 0x2000;
    std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
    const ZV_POOL frames = QUIL_POOL_CreatePool(&cfg);
    ASSERT_NE(frames, ZV_INVALID_POOLID);
    const ZV_BLK in_blk = QUIL_POOL_GetBlock(frames, SIZE, nullptr);
    ASSERT_NE(in_blk, 0u);
    ZV_VIDEO_FRAME_T in = nv12(QUIL_POOL_Handle2PhysAddr(in_blk), W, H);
    in.u32BlkId[0] = in_blk;
    in.u32FrameSize = SIZE;
    ASSERT_EQ(quilrtMemcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(in.u64PhyAddr[0])), pattern(SIZE, 7).data(),
                           SIZE, QUIL_MEMCPY_HOST_TO_DEVICE),
              0);
    void* y = nullptr;
    ASSERT_EQ(quilrtMalloc(&y, k_big, QUIL_MEM_MALLOC_HUGE_FIRST), 0);
    const std::vector<uint8_t> still(19008, 0);  // every node at its own place
    ASSERT_EQ(quilrtMemcpy(y, still.data(), still.size(), QUIL_MEMCPY_HOST_TO_DEVICE), 0);

    IVPS_GRP g = -1;
    ZV_IVPS_GRP_ATTR_T ga{};
    ASSERT_EQ(QUIL_IVPS_CreateGrpEx(&g, &ga), 0);
    auto p = std::make_unique<ZV_IVPS_PIPELINE_ATTR_T>();
    std::memset(p.get(), 0, sizeof(*p));
    p->nOutChnNum = 1;
    p->nOutFifoDepth[0] = 2;
    ZV_IVPS_FILTER_T& f = p->tFilter[1][0];
    f.bEngage = ZV_TRUE;
    f.eEngine = ZV_IVPS_ENGINE_GDC;
    f.nDstPicWidth = f.nDstPicStride = W;
    f.nDstPicHeight = H;
    f.eDstPicFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
    f.tGdcCfg.eDewarpType = ZV_IVPS_DEWARP_MAP_USER;
    f.tGdcCfg.tMapUserAttr.nMeshWidth = f.tGdcCfg.tMapUserAttr.nMeshHeight = 16;
    f.tGdcCfg.tMapUserAttr.nMeshTablePhyAddr = reinterpret_cast<uintptr_t>(y);
    ZV_IVPS_POOL_ATTR_T user{};
    user.ePoolSrc = POOL_SOURCE_USER;
    user.PoolId = frames;
    ASSERT_EQ(QUIL_IVPS_SetPipelineAttr(g, p.get()), 0);
    ASSERT_EQ(QUIL_IVPS_SetGrpPoolAttr(g, &user), 0);
    ASSERT_EQ(QUIL_IVPS_SetChnPoolAttr(g, 0, &user), 0);
    ASSERT_EQ(QUIL_IVPS_EnableChn(g, 0), 0);
    ASSERT_EQ(QUIL_IVPS_StartGrp(g), 0);
    ZV_VIDEO_FRAME_T got{};
    ASSERT_EQ(QUIL_IVPS_SendFrame(g, &in, -1), 0);
    ASSERT_EQ(QUIL_IVPS_GetChnFrame(g, 0, &got, k_bound_ms), 0) << "the group runs on the table";
    EXPECT_EQ(QUIL_IVPS_ReleaseChnFrame(g, 0, &got), 0);

    // the free returns once the group no longer reads the table
    EXPECT_EQ(quilrtFree(y), 0);
    const uint64_t theirs = ask('a');
    ASSERT_NE(theirs, 0u) << "the victim allocated nothing";
    EXPECT_NE(QUIL_IVPS_SendFrame(g, &in, 0), 0) << "the group still takes frames";
    EXPECT_EQ(QUIL_IVPS_EnableChn(g, 0), k_ivps_illegal) << "the channel enabled on the freed table";
    EXPECT_EQ(ask('b'), 0u) << "the victim's data changed";
    EXPECT_EQ(QUIL_IVPS_DestoryGrp(g), 0);
    EXPECT_EQ(QUIL_POOL_ReleaseBlock(in_blk), 0);
    EXPECT_EQ(QUIL_POOL_DestroyPool(frames), 0);
    EXPECT_EQ(QUIL_IVPS_Deinit(), 0);
}

}  // namespace
