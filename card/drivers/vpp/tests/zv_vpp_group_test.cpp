// A VPP filter in a group's pipeline on an emulated card of its own: frames sent to the group
// travel through the core's link table to the VPP work queue and out to the channel's reader,
// converted and scaled like the reference; references balanced once the group is destroyed.
#include <fcntl.h>
#include <unistd.h>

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

}  // namespace
