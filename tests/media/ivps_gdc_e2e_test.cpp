// The GDC calls of the image-processing proxy end to end: QUIL_IVPS_GdcWork* and QUIL_IVPS_Dewarp
// from this host process over the emulated card to the worker, libzv_ivps, the zv_gdc driver and
// the GDC model; the outputs read back and compared with what the correction must give.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "media_suite.hpp"
#include "quil_dmadim_api.h"
#include "quil_ivps_api.h"
#include "quil_sys_api.h"

namespace {

using namespace media_e2e;
using FRAME = ZV_VIDEO_FRAME_T;

constexpr ZV_S32 NV12 = 3, NV21 = 4;
constexpr uint32_t W = 128, H = 64, SIZE = W * H * 3 / 2;
constexpr ZV_S32 not_support = static_cast<ZV_S32>(0x800D0114u);

// A card pool of NV12 W x H frames.
struct frame_pool {
    ZV_POOL id = ZV_INVALID_POOLID;
    std::vector<ZV_BLK> taken;
    explicit frame_pool(uint32_t count) {
        ZV_POOL_CONFIG_T cfg{};
        cfg.BlkSize = SIZE;
        cfg.BlkCnt = count;
        cfg.MetaSize = 0x2000;
        std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
        id = QUIL_POOL_CreatePool(&cfg);
    }
    ~frame_pool() {
        for (ZV_BLK b : taken) QUIL_POOL_ReleaseBlock(b);
        if (id != ZV_INVALID_POOLID)
            QUIL_POOL_DestroyPool(id);
    }
    FRAME take(uint32_t w = W, uint32_t h = H, ZV_S32 fmt = NV12) {
        FRAME f{};
        const ZV_BLK blk = QUIL_POOL_GetBlock(id, SIZE, nullptr);
        EXPECT_NE(blk, 0u);
        taken.push_back(blk);
        f.u32Width = w;
        f.u32Height = h;
        f.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(fmt);
        f.u32PicStride[0] = f.u32PicStride[1] = w;
        f.u64PhyAddr[0] = QUIL_POOL_Handle2PhysAddr(blk);
        f.u64PhyAddr[1] = f.u64PhyAddr[0] + uint64_t(w) * h;
        f.u32BlkId[0] = blk;
        f.u64SeqNum = 7;
        return f;
    }
};

std::vector<uint8_t> read_card(uint64_t phys, size_t size) {
    card_block copy(size);
    EXPECT_TRUE(copy.ok());
    EXPECT_EQ(QUIL_DMA_MemCopy(copy.phy(), phys, size), 0);
    return copy.get();
}

void write_card(uint64_t phys, const std::vector<uint8_t>& bytes) {
    card_block up(bytes.size());
    ASSERT_TRUE(up.ok());
    ASSERT_EQ(up.put(bytes), 0);
    ASSERT_EQ(QUIL_DMA_MemCopy(phys, up.phy(), bytes.size()), 0);
}

class IvpsGdcE2E : public suite {
protected:
    static void SetUpTestSuite() {
        if (!rt_e2e::real_card_built())
            return;
        std::string error;
        s_platform = quil::emu::testing::platform::start(rt_e2e::card_options(1, false), &error);
        ASSERT_TRUE(s_platform) << error;
    }
    void SetUp() override {
        suite::SetUp();
        if (set_up_ended())
            return;
        ASSERT_EQ(QUIL_IVPS_Init(), 0);
        m_pool_own = std::make_unique<frame_pool>(4);
        ASSERT_NE(m_pool_own->id, ZV_INVALID_POOLID);
        m_in = pool().take();
        m_picture = pattern(SIZE, 11);
        write_card(m_in.u64PhyAddr[0], m_picture);
    }
    void TearDown() override {
        m_pool_own.reset();
        if (rt_e2e::real_card_built() && s_platform)
            QUIL_IVPS_Deinit();
        suite::TearDown();
    }
    frame_pool& pool() { return *m_pool_own; }
    uint8_t luma(uint32_t x, uint32_t y) const { return m_picture[y * W + x]; }
    uint8_t chroma(uint32_t cx, uint32_t cy, int c) const { return m_picture[W * H + cy * W + 2 * cx + c]; }

    std::unique_ptr<frame_pool> m_pool_own;
    FRAME m_in{};
    std::vector<uint8_t> m_picture;
};

TEST_F(IvpsGdcE2E, AUserMapWorkShiftsThePictureAndRunsAgain) {
    // every node of a 33 x 33 map moves its source 8 pixels right: out(x, y) = in(x + 8, y), the
    // last columns repeating the edge; chroma 4 samples right
    constexpr int NUM = 33, SHIFT = 8;
    std::vector<uint8_t> map(NUM * NUM * 16, 0);
    for (int n = 0; n < NUM * NUM; ++n) {
        const int32_t x = SHIFT * 1024, y = 0;
        std::memcpy(&map[n * 16], &x, 4);
        std::memcpy(&map[n * 16 + 4], &y, 4);
    }
    ZV_IVPS_GDC_ATTR_T a{};
    a.eGdcType = ZV_IVPS_GDC_MAP_USER;
    a.tMapUserAttr.nMeshWidth = a.tMapUserAttr.nMeshHeight = 16;
    a.tMapUserAttr.nMeshNumH = a.tMapUserAttr.nMeshNumV = NUM;
    a.tMapUserAttr.pUserMap = reinterpret_cast<ZV_S32*>(map.data());
    a.nSrcWidth = W, a.nSrcHeight = H, a.nDstWidth = W, a.nDstHeight = H, a.nDstStride = W;
    a.eDstFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
    GDC_HANDLE h = -1;
    ASSERT_EQ(QUIL_IVPS_GdcWorkCreate(&h), 0);
    ASSERT_GE(h, 0);
    ASSERT_EQ(QUIL_IVPS_GdcWorkAttrSet(h, &a), 0);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        FRAME out = pool().take();
        write_card(out.u64PhyAddr[0], std::vector<uint8_t>(SIZE, 0xEE));
        ASSERT_EQ(QUIL_IVPS_GdcWorkRun(h, &m_in, &out), 0);
        EXPECT_EQ(out.u32Width, W);
        EXPECT_EQ(out.u32Height, H);
        const auto px = read_card(out.u64PhyAddr[0], SIZE);
        size_t bad = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) bad += px[y * W + x] != luma(std::min(x + SHIFT, W - 1), y);
        for (uint32_t y = 0; y < H / 2; ++y)
            for (uint32_t x = 0; x < W / 2; ++x)
                for (int c = 0; c < 2; ++c)
                    bad += px[W * H + y * W + 2 * x + c] != chroma(std::min(x + SHIFT / 2, W / 2 - 1), y, c);
        EXPECT_EQ(bad, 0u);
    }
    EXPECT_EQ(QUIL_IVPS_GdcWorkDestroy(h), 0);
    FRAME out = pool().take();
    EXPECT_NE(QUIL_IVPS_GdcWorkRun(h, &m_in, &out), 0) << "a destroyed work runs nothing";
}

TEST_F(IvpsGdcE2E, RefusedWorks) {
    GDC_HANDLE h = -1;
    ASSERT_EQ(QUIL_IVPS_GdcWorkCreate(&h), 0);
    FRAME out = pool().take();
    EXPECT_NE(QUIL_IVPS_GdcWorkRun(h, &m_in, &out), 0) << "no attribute yet";
    ZV_IVPS_GDC_ATTR_T a{};
    a.nDstWidth = W, a.nDstHeight = H, a.nDstStride = W;
    a.eDstFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
    a.eGdcType = ZV_IVPS_GDC_FISHEYE;
    EXPECT_EQ(QUIL_IVPS_GdcWorkAttrSet(h, &a), not_support);
    a.eGdcType = ZV_IVPS_GDC_MAP_USER;  // neither a map nor a table
    EXPECT_NE(QUIL_IVPS_GdcWorkAttrSet(h, &a), 0);
    a.eGdcType = ZV_IVPS_GDC_BYPASS;
    a.eDstFormat = static_cast<ZV_IMG_FORMAT_E>(161);  // RGB888: not a GDC output
    EXPECT_NE(QUIL_IVPS_GdcWorkAttrSet(h, &a), 0);
    EXPECT_EQ(QUIL_IVPS_GdcWorkDestroy(h), 0);
    EXPECT_NE(QUIL_IVPS_GdcWorkDestroy(h), 0) << "twice";
}

TEST_F(IvpsGdcE2E, DewarpCropsAndSwapsChroma) {
    // a 64 x 32 crop at (32, 16) into an NV21 frame of that size (rows of W bytes, the engine's
    // stride alignment): pixels exact, chroma swapped
    const uint32_t ow = W / 2, oh = H / 2;
    ZV_IVPS_DEWARP_ATTR_T d{};
    d.bCrop = ZV_TRUE;
    d.tCropRect = {32, 16, static_cast<ZV_U16>(ow), static_cast<ZV_U16>(oh)};
    d.nDstWidth = ow;
    d.nDstHeight = oh;
    d.nDstStride = W;
    d.eImgFormat = static_cast<ZV_IMG_FORMAT_E>(NV21);
    FRAME out = pool().take(ow, oh, NV21);
    out.u32PicStride[0] = out.u32PicStride[1] = W;
    out.u64PhyAddr[1] = out.u64PhyAddr[0] + uint64_t(W) * oh;
    ASSERT_EQ(QUIL_IVPS_Dewarp(&m_in, &out, &d), 0);
    EXPECT_EQ(out.u32Width, ow);
    EXPECT_EQ(out.enImgFormat, NV21);
    const auto px = read_card(out.u64PhyAddr[0], W * oh * 3 / 2);
    size_t bad = 0;
    for (uint32_t y = 0; y < oh; ++y)
        for (uint32_t x = 0; x < ow; ++x) bad += px[y * W + x] != luma(32 + x, 16 + y);
    for (uint32_t y = 0; y < oh / 2; ++y)
        for (uint32_t x = 0; x < ow / 2; ++x)
            for (int c = 0; c < 2; ++c) bad += px[W * oh + y * W + 2 * x + c] != chroma(16 + x, 8 + y, 1 - c);
    EXPECT_EQ(bad, 0u);
    d.bPerspective = ZV_TRUE;  // a matrix whose last entry is 0
    EXPECT_NE(QUIL_IVPS_Dewarp(&m_in, &out, &d), 0);
    d.bPerspective = ZV_FALSE;
    d.eImgFormat = static_cast<ZV_IMG_FORMAT_E>(161);  // RGB888: not a GDC output
    EXPECT_NE(QUIL_IVPS_Dewarp(&m_in, &out, &d), 0);
}

}  // namespace
