// A VPP filter in a group's pipeline on an emulated card of its own: frames sent to the group
// travel through the core's link table to the VPP work queue and out to the channel's reader,
// converted and scaled like the reference; references balanced once the group is destroyed.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "vpp_reference.hpp"
#include "zv_ivps_card_support.hpp"

namespace {

using namespace ivps_test;

class zv_vpp_group : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        s_platform = quil::emu::testing::platform::start(quil::emu::testing::platform::options{}, &error);
        ASSERT_TRUE(s_platform) << error;
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    void SetUp() override {
        ASSERT_TRUE(s_platform);
        ::setenv("QUIL_EMU_CARD", "1", 1);
    }
    void TearDown() override { ::unsetenv("QUIL_EMU_CARD"); }
    // Card memory through the card's memory file.
    static bool mem_io(uint64_t phys, void* buf, size_t len, bool write) {
        int fd = ::open((s_platform->dir() + "/card1/mem").c_str(), write ? O_WRONLY : O_RDONLY);
        if (fd < 0) return false;
        ssize_t n = write ? ::pwrite(fd, buf, len, off_t(phys)) : ::pread(fd, buf, len, off_t(phys));
        ::close(fd);
        return n == ssize_t(len);
    }
    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
};

TEST_F(zv_vpp_group, a_vpp_filter_of_a_channel_converts_and_scales_the_group_frames) {
    const int wi = 96, hi = 64, wo = 48, ho = 32, so = wo * 3;
    pool in(wi * hi * 3 / 2, 2), out(so * ho, 4);
    ASSERT_EQ(in.rc(), 0);
    ASSERT_EQ(out.rc(), 0);
    uint32_t blk = in.get();
    ASSERT_NE(blk, 0u);
    std::vector<uint8_t> pic(size_t(wi) * hi * 3 / 2);
    for (size_t k = 0; k < pic.size(); k++) pic[k] = uint8_t((k % wi) * 3 + (k / wi) * 5);
    ASSERT_TRUE(mem_io(in.phys(blk), pic.data(), pic.size(), true));
    {
        node g = grp_node(30);
        auto a = grp_attr();
        ASSERT_EQ(g.ioctl(IVPS_GRP_CREATE, &a), 0);
        node c = chn_node(30, 0);
        auto p = pipeline(1, 2);
        ZV_IVPS_FILTER_T& f = p->tFilter[1][0];
        engage(f, 3, wo, ho);
        f.eDstPicFormat = 161;  // RGB888
        f.nDstPicStride = so;
        ASSERT_EQ(g.ioctl(IVPS_GRP_ATTR_SET, p.get()), 0);
        ivps_grp_attr_ext x{};
        x.grp = 30;
        x.chn = 0;
        x.type = IVPS_ATTR_POOL;
        x.pool.ePoolSrc = 2;  // a user pool (the test's) for the outputs
        x.pool.PoolId = out.id();
        ASSERT_EQ(g.ioctl(IVPS_GRP_ATTR_SET_EXT, &x), 0);
        ASSERT_EQ(c.ioctl(IVPS_CHN_ENABLE), 0);
        ASSERT_EQ(g.ioctl(IVPS_GRP_START), 0);
        auto sent = frame_of(in, blk, 7);
        sent.frame.u32Width = wi;
        sent.frame.u32Height = hi;
        sent.frame.u32PicStride[0] = sent.frame.u32PicStride[1] = wi;
        sent.frame.u64PhyAddr[1] = sent.frame.u64PhyAddr[0] + wi * hi;
        sent.frame.u32FrameSize = wi * hi * 3 / 2;
        ASSERT_EQ(g.ioctl(IVPS_GRP_SEND, &sent), 0);
        int32_t timeout = 20000;
        ASSERT_EQ(c.ioctl(IVPS_CHN_READ_TIMEOUT, &timeout), 0);
        ZV_VIDEO_FRAME_T got{};
        ASSERT_EQ(c.read_frame(&got), 1);
        EXPECT_EQ(got.u32Width, uint32_t(wo));
        EXPECT_EQ(got.u64SeqNum, 7u);
        std::vector<uint8_t> bytes(size_t(so) * ho);
        ASSERT_TRUE(mem_io(got.u64PhyAddr[0], bytes.data(), bytes.size(), false));
        auto want = vpp_ref::reference(pic.data(), vpp_ref::NV12, wi, hi, wi, vpp_ref::RGB888, wo, ho, so);
        EXPECT_EQ(bytes, want);
        ZV_VIDEO_FRAME_T copy = got;
        EXPECT_EQ(c.ioctl(IVPS_CHN_FRAME_RELEASE, &copy), 0);
        EXPECT_TRUE(out.refs_become(got.u32BlkId[0], 0));
        EXPECT_EQ(g.ioctl(IVPS_GRP_STOP), 0);
        EXPECT_EQ(g.ioctl(IVPS_GRP_DESTROY), 0);
    }
    EXPECT_TRUE(in.refs_become(blk, 1));
    in.put(blk);
}

// A mosaic region attached to the VPP filter: the core hands the region map to the work queue,
// the job draws the mosaic on its input before scaling; detached, the next frame is plain.
TEST_F(zv_vpp_group, a_mosaic_region_on_the_vpp_filter_shows_in_the_channel_output) {
    const int wi = 96, hi = 64, wo = 48, ho = 32, so = wo * 3;
    pool in(wi * hi * 3 / 2, 2), out(so * ho, 4);
    ASSERT_EQ(in.rc(), 0);
    ASSERT_EQ(out.rc(), 0);
    uint32_t blk = in.get();
    ASSERT_NE(blk, 0u);
    std::vector<uint8_t> pic(size_t(wi) * hi * 3 / 2);
    for (size_t k = 0; k < pic.size(); k++) pic[k] = uint8_t((k % wi) * 7 + (k / wi) * 3 + (k % 5) * 11);
    ASSERT_TRUE(mem_io(in.phys(blk), pic.data(), pic.size(), true));
    // the reference input: the mosaic drawn into the picture (even blocks: chroma is kept exact)
    vpp_ref::pic m = vpp_ref::read_pic(pic.data(), pic.data() + wi * hi, vpp_ref::NV12, wi, hi, wi);
    vpp_ref::mosaic(m, 8, 16, 8 + 40, 16 + 24, 8, 8);
    const auto masked = vpp_ref::write_pic(m, vpp_ref::NV12, wi);
    {
        node g = grp_node(31);
        auto a = grp_attr();
        ASSERT_EQ(g.ioctl(IVPS_GRP_CREATE, &a), 0);
        node c = chn_node(31, 0);
        auto p = pipeline(1, 2);
        ZV_IVPS_FILTER_T& f = p->tFilter[1][0];
        engage(f, 3, wo, ho);
        f.eDstPicFormat = 161;  // RGB888
        f.nDstPicStride = so;
        ASSERT_EQ(g.ioctl(IVPS_GRP_ATTR_SET, p.get()), 0);
        ivps_grp_attr_ext x{};
        x.grp = 31;
        x.chn = 0;
        x.type = IVPS_ATTR_POOL;
        x.pool.ePoolSrc = 2;
        x.pool.PoolId = out.id();
        ASSERT_EQ(g.ioctl(IVPS_GRP_ATTR_SET_EXT, &x), 0);
        ASSERT_EQ(c.ioctl(IVPS_CHN_ENABLE), 0);
        ASSERT_EQ(g.ioctl(IVPS_GRP_START), 0);

        node rgn("/dev/ivps_rgn0");
        const int h = rgn.ioctl(IVPS_RGN_CREATE);
        ASSERT_GE(h, 0);
        uint32_t word = uint32_t(h) << 16 | 31u << 8 | 1u << 4 | 0u;
        ASSERT_EQ(rgn.ioctl(IVPS_RGN_ATTACH, &word), 0);
        auto cfg = std::make_unique<ivps_rgn_cfg>();
        std::memset(cfg.get(), 0, sizeof(*cfg));
        cfg->handle = int16_t(h);
        cfg->disp.tChnAttr.nAlpha = 255;
        cfg->disp.tChnAttr.eFormat = 3;
        cfg->disp.nNum = 1;
        cfg->disp.arrDisp[0].bShow = 1;
        cfg->disp.arrDisp[0].eType = ZV_IVPS_RGN_TYPE_MOSAIC;
        cfg->disp.arrDisp[0].uDisp.tMosaic.tRect = {8, 16, 40, 24};
        cfg->disp.arrDisp[0].uDisp.tMosaic.eBklSize = 2;  // 8 x 8 blocks
        ASSERT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, cfg.get()), 0);
        uint32_t hh = uint32_t(h);
        ASSERT_EQ(rgn.ioctl(IVPS_RGN_UPDATE, &hh), 0);

        int32_t timeout = 20000;
        ASSERT_EQ(c.ioctl(IVPS_CHN_READ_TIMEOUT, &timeout), 0);
        for (int round = 0; round < 2; round++) {
            auto sent = frame_of(in, blk, 7 + round);
            sent.frame.u32Width = wi;
            sent.frame.u32Height = hi;
            sent.frame.u32PicStride[0] = sent.frame.u32PicStride[1] = wi;
            sent.frame.u64PhyAddr[1] = sent.frame.u64PhyAddr[0] + wi * hi;
            sent.frame.u32FrameSize = wi * hi * 3 / 2;
            ASSERT_EQ(g.ioctl(IVPS_GRP_SEND, &sent), 0);
            // a read may end early without a frame (a wake-up of the channel); the frame is awaited
            ZV_VIDEO_FRAME_T got{};
            int n = 0;
            for (int tries = 0; tries < 100 && n == 0; tries++) n = c.read_frame(&got);
            ASSERT_EQ(n, 1) << "round " << round;
            std::vector<uint8_t> bytes(size_t(so) * ho);
            ASSERT_TRUE(mem_io(got.u64PhyAddr[0], bytes.data(), bytes.size(), false));
            auto want = vpp_ref::reference(round == 0 ? masked.data() : pic.data(), vpp_ref::NV12, wi, hi, wi,
                                           vpp_ref::RGB888, wo, ho, so);
            EXPECT_EQ(bytes, want) << (round == 0 ? "with the mosaic" : "after the detach");
            ZV_VIDEO_FRAME_T copy = got;
            EXPECT_EQ(c.ioctl(IVPS_CHN_FRAME_RELEASE, &copy), 0);
            if (round == 0) {
                ASSERT_EQ(rgn.ioctl(IVPS_RGN_DETACH, &hh), 0);
            }
        }
        EXPECT_EQ(rgn.ioctl(IVPS_RGN_DESTROY, &hh), 0);
        EXPECT_EQ(g.ioctl(IVPS_GRP_STOP), 0);
        EXPECT_EQ(g.ioctl(IVPS_GRP_DESTROY), 0);
    }
    EXPECT_TRUE(in.refs_become(blk, 1));
    in.put(blk);
}

// Cover rectangles attached to the VPP filter, filled and as an outline: the job draws them on
// its input before scaling, blended by their alpha; detached, the next frame is plain.
TEST_F(zv_vpp_group, a_cover_region_on_the_vpp_filter_shows_in_the_channel_output) {
    struct cover_case {
        const char* name;
        uint32_t line;  // 0: filled
        uint32_t color;
        uint8_t alpha;
    };
    const cover_case cases[] = {{"filled", 0, 0xFF0000, 255}, {"outline", 2, 0x20C040, 128}};
    const int wi = 96, hi = 64, wo = 48, ho = 32, so = wo * 3;
    pool in(wi * hi * 3 / 2, 2), out(so * ho, 4);
    ASSERT_EQ(in.rc(), 0);
    ASSERT_EQ(out.rc(), 0);
    uint32_t blk = in.get();
    ASSERT_NE(blk, 0u);
    std::vector<uint8_t> pic(size_t(wi) * hi * 3 / 2);
    for (size_t k = 0; k < pic.size(); k++) pic[k] = uint8_t((k % wi) * 5 + (k / wi) * 3 + (k % 7) * 13);
    ASSERT_TRUE(mem_io(in.phys(blk), pic.data(), pic.size(), true));
    for (const cover_case& cc : cases) {
        SCOPED_TRACE(cc.name);
        // the reference input: the cover drawn into the picture (even edges: chroma is kept exact)
        vpp_ref::pic m = vpp_ref::read_pic(pic.data(), pic.data() + wi * hi, vpp_ref::NV12, wi, hi, wi);
        vpp_ref::cover_rect(m, 8, 16, 8 + 40, 16 + 24, int(cc.line), cc.color, cc.alpha, true);
        const auto covered = vpp_ref::write_pic(m, vpp_ref::NV12, wi);
        ASSERT_NE(covered, pic);
        node g = grp_node(30);
        auto a = grp_attr();
        ASSERT_EQ(g.ioctl(IVPS_GRP_CREATE, &a), 0);
        node c = chn_node(30, 0);
        auto p = pipeline(1, 2);
        ZV_IVPS_FILTER_T& f = p->tFilter[1][0];
        engage(f, 3, wo, ho);
        f.eDstPicFormat = 161;  // RGB888
        f.nDstPicStride = so;
        ASSERT_EQ(g.ioctl(IVPS_GRP_ATTR_SET, p.get()), 0);
        ivps_grp_attr_ext x{};
        x.grp = 30;
        x.chn = 0;
        x.type = IVPS_ATTR_POOL;
        x.pool.ePoolSrc = 2;
        x.pool.PoolId = out.id();
        ASSERT_EQ(g.ioctl(IVPS_GRP_ATTR_SET_EXT, &x), 0);
        ASSERT_EQ(c.ioctl(IVPS_CHN_ENABLE), 0);
        ASSERT_EQ(g.ioctl(IVPS_GRP_START), 0);

        node rgn("/dev/ivps_rgn0");
        const int h = rgn.ioctl(IVPS_RGN_CREATE);
        ASSERT_GE(h, 0);
        uint32_t word = uint32_t(h) << 16 | 30u << 8 | 1u << 4 | 0u;
        ASSERT_EQ(rgn.ioctl(IVPS_RGN_ATTACH, &word), 0);
        auto cfg = std::make_unique<ivps_rgn_cfg>();
        std::memset(cfg.get(), 0, sizeof(*cfg));
        cfg->handle = int16_t(h);
        cfg->disp.tChnAttr.nAlpha = 255;
        cfg->disp.tChnAttr.eFormat = 3;
        cfg->disp.nNum = 1;
        cfg->disp.arrDisp[0].bShow = 1;
        cfg->disp.arrDisp[0].eType = ZV_IVPS_RGN_TYPE_RECT;
        ZV_IVPS_RGN_POLYGON_T& poly = cfg->disp.arrDisp[0].uDisp.tPolygon;
        poly.u.tRect = {8, 16, 40, 24};
        poly.nLineWidth = cc.line ? cc.line : 4;  // a filled cover ignores its line width
        poly.bSolid = cc.line == 0;
        poly.nColor = cc.color;
        poly.nAlpha = cc.alpha;
        ASSERT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, cfg.get()), 0);
        uint32_t hh = uint32_t(h);
        ASSERT_EQ(rgn.ioctl(IVPS_RGN_UPDATE, &hh), 0);

        int32_t timeout = 20000;
        ASSERT_EQ(c.ioctl(IVPS_CHN_READ_TIMEOUT, &timeout), 0);
        for (int round = 0; round < 2; round++) {
            auto sent = frame_of(in, blk, 7 + round);
            sent.frame.u32Width = wi;
            sent.frame.u32Height = hi;
            sent.frame.u32PicStride[0] = sent.frame.u32PicStride[1] = wi;
            sent.frame.u64PhyAddr[1] = sent.frame.u64PhyAddr[0] + wi * hi;
            sent.frame.u32FrameSize = wi * hi * 3 / 2;
            ASSERT_EQ(g.ioctl(IVPS_GRP_SEND, &sent), 0);
            // a read may end early without a frame (a wake-up of the channel); the frame is awaited
            ZV_VIDEO_FRAME_T got{};
            int n = 0;
            for (int tries = 0; tries < 100 && n == 0; tries++) n = c.read_frame(&got);
            ASSERT_EQ(n, 1) << "round " << round;
            std::vector<uint8_t> bytes(size_t(so) * ho);
            ASSERT_TRUE(mem_io(got.u64PhyAddr[0], bytes.data(), bytes.size(), false));
            auto want = vpp_ref::reference(round == 0 ? covered.data() : pic.data(), vpp_ref::NV12, wi, hi, wi,
                                           vpp_ref::RGB888, wo, ho, so);
            EXPECT_EQ(bytes, want) << (round == 0 ? "with the cover" : "after the detach");
            ZV_VIDEO_FRAME_T copy = got;
            EXPECT_EQ(c.ioctl(IVPS_CHN_FRAME_RELEASE, &copy), 0);
            if (round == 0) {
                ASSERT_EQ(rgn.ioctl(IVPS_RGN_DETACH, &hh), 0);
            }
        }
        EXPECT_EQ(rgn.ioctl(IVPS_RGN_DESTROY, &hh), 0);
        EXPECT_EQ(g.ioctl(IVPS_GRP_STOP), 0);
        EXPECT_EQ(g.ioctl(IVPS_GRP_DESTROY), 0);
    }
    EXPECT_TRUE(in.refs_become(blk, 1));
    in.put(blk);
}

}  // namespace
