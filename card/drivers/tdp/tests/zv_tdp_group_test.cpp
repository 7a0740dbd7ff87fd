// A TDP filter in a group's pipeline on an emulated card of its own: frames sent to the group
// travel through the core's link table to a TDP channel, are rotated by a quarter turn into pool
// blocks and come out to the channel's reader; references balanced once the group is destroyed.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "zv_ivps_card_support.hpp"

namespace {

using namespace ivps_test;

// The emulated platform is started once for the suite and shared through s_platform, so a test has
// to give back what it creates on the card. QUIL_EMU_CARD is set only while a test runs.
class zv_tdp_group : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        s_platform = quil::emu::testing::platform::start(quil::emu::testing::platform::options{}, &error);
        ASSERT_TRUE(s_platform) << error;
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    void SetUp() override {
        // Stops the test if the suite's start left no platform, since mem_io dereferences it.
        ASSERT_TRUE(s_platform);
        ::setenv("QUIL_EMU_CARD", "1", 1);
    }
    void TearDown() override { ::unsetenv("QUIL_EMU_CARD"); }
    // Copies between buf and card memory through the card's mem file, where the file offset is the
    // physical address. A short transfer counts as failure, so a true result means all len bytes
    // moved.
    static bool mem_io(uint64_t phys, void* buf, size_t len, bool write) {
        int fd = ::open((s_platform->dir() + "/card1/mem").c_str(), write ? O_WRONLY : O_RDONLY);
        if (fd < 0) return false;
        ssize_t n = write ? ::pwrite(fd, buf, len, off_t(phys)) : ::pread(fd, buf, len, off_t(phys));
        ::close(fd);
        return n == ssize_t(len);
    }
    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
};

TEST_F(zv_tdp_group, a_tdp_filter_of_a_channel_rotates_the_group_frames) {
    const int wi = 64, hi = 32, wo = hi, ho = wi;
    pool in(wi * hi * 3 / 2, 2), out(wo * ho * 3 / 2, 4);
    ASSERT_EQ(in.rc(), 0);
    ASSERT_EQ(out.rc(), 0);
    uint32_t blk = in.get();
    ASSERT_NE(blk, 0u);
    std::vector<uint8_t> pic(size_t(wi) * hi * 3 / 2);
    // Columns step by 3 and rows by 5, so a mirrored or merely transposed picture does not match.
    // Byte 1984 (row 31, column 0) is 0 + 155 + 7 = 162.
    for (size_t k = 0; k < pic.size(); k++) pic[k] = uint8_t((k % wi) * 3 + (k / wi) * 5 + (k >> 8));
    ASSERT_TRUE(mem_io(in.phys(blk), pic.data(), pic.size(), true));
    {
        node g = grp_node(31);
        auto a = grp_attr();
        ASSERT_EQ(g.ioctl(IVPS_GRP_CREATE, &a), 0);
        node c = chn_node(31, 0);
        auto p = pipeline(1, 2);
        ZV_IVPS_FILTER_T& f = p->tFilter[1][0];
        engage(f, 1, wo, ho);
        f.u.tTdpCfg.eRotation = 1;  // a quarter turn clockwise
        ASSERT_EQ(g.ioctl(IVPS_GRP_ATTR_SET, p.get()), 0);
        ivps_grp_attr_ext x{};
        x.grp = 31;
        x.chn = 0;
        x.type = IVPS_ATTR_POOL;
        x.pool.ePoolSrc = 2;  // the test's pool for the outputs
        x.pool.PoolId = out.id();
        ASSERT_EQ(g.ioctl(IVPS_GRP_ATTR_SET_EXT, &x), 0);
        ASSERT_EQ(c.ioctl(IVPS_CHN_ENABLE), 0);
        ASSERT_EQ(g.ioctl(IVPS_GRP_START), 0);
        auto sent = frame_of(in, blk, 9);
        ASSERT_EQ(g.ioctl(IVPS_GRP_SEND, &sent), 0);
        int32_t timeout = 20000;
        ASSERT_EQ(c.ioctl(IVPS_CHN_READ_TIMEOUT, &timeout), 0);
        ZV_VIDEO_FRAME_T got{};
        ASSERT_EQ(c.read_frame(&got), 1);
        EXPECT_EQ(got.u32Width, uint32_t(wo));
        EXPECT_EQ(got.u32Height, uint32_t(ho));
        EXPECT_EQ(got.u64SeqNum, 9u);
        std::vector<uint8_t> bytes(size_t(wo) * ho * 3 / 2);
        ASSERT_TRUE(mem_io(got.u64PhyAddr[0], bytes.data(), bytes.size(), false));
        std::vector<uint8_t> want(bytes.size());
        // Output pixel (x, y) comes from input row hi - 1 - x, column y: output (0, 0) is pic[31 *
        // 64] = pic[1984], and output (31, 0) is pic[0].
        for (int y = 0; y < ho; ++y)
            for (int x = 0; x < wo; ++x) want[size_t(y) * wo + x] = pic[size_t(hi - 1 - x) * wi + y];
        // Chroma turns as whole two-byte pairs, with k keeping the byte order within a pair.
        // Output pair (0, 0) comes from chroma row 15: pic[2048 + 960] and pic[3009].
        for (int y = 0; y < ho / 2; ++y)
            for (int x = 0; x < wo / 2; ++x)
                for (int k = 0; k < 2; ++k)
                    want[size_t(wo) * ho + size_t(y) * wo + 2 * x + k] = pic[size_t(wi) * hi + size_t(hi / 2 - 1 - x) * wi + 2 * y + k];
        EXPECT_EQ(bytes, want);
        // The release gets a copy, so got still names the block for the reference check whatever
        // the call does to its argument.
        ZV_VIDEO_FRAME_T copy = got;
        EXPECT_EQ(c.ioctl(IVPS_CHN_FRAME_RELEASE, &copy), 0);
        EXPECT_TRUE(out.refs_become(got.u32BlkId[0], 0));
        EXPECT_EQ(g.ioctl(IVPS_GRP_STOP), 0);
        EXPECT_EQ(g.ioctl(IVPS_GRP_DESTROY), 0);
    }
    // The one reference left is the test's own from in.get(), so the group has dropped its hold on
    // the input; put then gives that last one back.
    EXPECT_TRUE(in.refs_become(blk, 1));
    in.put(blk);
}

}  // namespace
