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

// Group `grp` with one VPP filter on channel 0 (`w` x `h` in format `fmt`, stride `stride`), its
// outputs from the test's user pool `out`, started; `g` and `c` receive its group and channel nodes.
template <typename Fmt, typename Pool>
::testing::AssertionResult start_filter_group(int grp, uint32_t w, uint32_t h, Fmt fmt, uint32_t stride,
                                              const Pool& out, node& g, node& c) {
    // The handles are assigned through the caller's references, so both nodes stay open after the
    // helper returns and the caller can send, read and tear down through them. When a step fails
    // the helper returns at once with the step's name and code, leaving a group that was already
    // created in place.
    g = grp_node(grp);
    auto a = grp_attr();
    if (int rc = g.ioctl(IVPS_GRP_CREATE, &a)) return ::testing::AssertionFailure() << "create: " << rc;
    c = chn_node(grp, 0);
    auto p = pipeline(1, 2);
    // Row 0 of tFilter belongs to the group itself and row k + 1 to channel k, so [1][0] is
    // channel 0's filter.
    ZV_IVPS_FILTER_T& f = p->tFilter[1][0];
    // The second argument picks the engine: 3 gives a VPP filter, while the tests with hardware
    // channels pass 0 for their pass-through filters.
    engage(f, 3, w, h);
    f.eDstPicFormat = fmt;
    // The stride counts bytes of a line, not pixels: an RGB888 output 48 wide is configured with
    // 144.
    f.nDstPicStride = stride;
    if (int rc = g.ioctl(IVPS_GRP_ATTR_SET, p.get())) return ::testing::AssertionFailure() << "attributes: " << rc;
    ivps_grp_attr_ext x{};
    x.grp = grp;
    // The pool is set for channel 0 alone; the tests with several hardware channels pass -1 here
    // and let one pool serve all their outputs.
    x.chn = 0;
    x.type = IVPS_ATTR_POOL;
    x.pool.ePoolSrc = 2;  // a user pool (the test's) for the outputs
    x.pool.PoolId = out.id();
    if (int rc = g.ioctl(IVPS_GRP_ATTR_SET_EXT, &x)) return ::testing::AssertionFailure() << "pool: " << rc;
    if (int rc = c.ioctl(IVPS_CHN_ENABLE)) return ::testing::AssertionFailure() << "enable: " << rc;
    if (int rc = g.ioctl(IVPS_GRP_START)) return ::testing::AssertionFailure() << "start: " << rc;
    return ::testing::AssertionSuccess();
}

// A region made on `rgn` and attached to filter 1 (channel 0's VPP filter) of group `grp`, and a
// cleared configuration record naming it; `h` receives its handle.
::testing::AssertionResult attach_region(const node& rgn, int grp, int& h, std::unique_ptr<ivps_rgn_cfg>& cfg) {
    // Success is any value from 0 up, because the ioctl's result is the handle itself; a test for
    // non-zero, as used for the other calls, would reject handle 1.
    h = rgn.ioctl(IVPS_RGN_CREATE);
    if (h < 0) return ::testing::AssertionFailure() << "create: " << h;
    // The attach word packs the handle from bit 16, the group from bit 8, the filter's row from
    // bit 4 and 0 in the low bits. Handle 2 on group 31 gives 0x21F10. The group must stay below
    // 256 and the row below 16, or they would spill into the field above.
    uint32_t word = uint32_t(h) << 16 | uint32_t(grp) << 8 | 1u << 4 | 0u;
    if (int rc = rgn.ioctl(IVPS_RGN_ATTACH, &word)) return ::testing::AssertionFailure() << "attach: " << rc;
    cfg = std::make_unique<ivps_rgn_cfg>();
    std::memset(cfg.get(), 0, sizeof(*cfg));
    // The record carries the handle in 16 bits, while update, detach and destroy take it as a
    // 32-bit word by address. That is why the tests keep a separate uint32_t copy of it.
    cfg->handle = int16_t(h);
    return ::testing::AssertionSuccess();
}

// One emulated platform is started for the whole suite and shared by its tests, so groups, regions
// and pools left behind by one test stay visible to the next. Group numbers are in fact reused:
// the format table takes 30 to 34, the mosaic test 31 and the cover test 30 twice, so each must
// destroy its group before it ends.
class zv_vpp_group : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        // On failure the pointer stays null and the assertion reports the reason; SetUp checks the
        // pointer again, so no test body gets as far as dereferencing it.
        s_platform = quil::emu::testing::platform::start(quil::emu::testing::platform::options{}, &error);
        ASSERT_TRUE(s_platform) << error;
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    void SetUp() override {
        // The variable is set after the platform check and removed in TearDown, so it is in force
        // just while a test body opens its nodes and pools.
        ASSERT_TRUE(s_platform);
        ::setenv("QUIL_EMU_CARD", "1", 1);
    }
    void TearDown() override { ::unsetenv("QUIL_EMU_CARD"); }
    // Card memory through the card's memory file.
    static bool mem_io(uint64_t phys, void* buf, size_t len, bool write) {
        // The physical address serves directly as the file offset. The file is opened for one
        // direction and closed again on each call, so a test can reach any block without mapping
        // it.
        int fd = ::open((s_platform->dir() + "/card1/mem").c_str(), write ? O_WRONLY : O_RDONLY);
        if (fd < 0) return false;
        ssize_t n = write ? ::pwrite(fd, buf, len, off_t(phys)) : ::pread(fd, buf, len, off_t(phys));
        ::close(fd);
        // A short transfer counts as failure too, so a caller never compares a buffer that was
        // filled in part.
        return n == ssize_t(len);
    }
    // Static because the platform outlives the single fixture objects and because the static
    // mem_io needs its directory.
    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
};

// A table of formats and sizes through a channel's VPP filter: down, up, one axis each way and
// conversions between YUV and RGB, each against the reference.
TEST_F(zv_vpp_group, a_vpp_filter_of_a_channel_converts_and_scales_the_group_frames) {
    using namespace vpp_ref;
    // Each format appears twice because two numberings are in play: fi and fo are the codes the
    // reference model takes, gi and go the system codes the driver is given in the frame and the
    // filter. A new row must name the same format in both, or the comparison is made against the
    // wrong conversion.
    struct job {
        const char* name;
        u16 fi;
        s32 gi;
        int wi, hi;
        u16 fo;
        s32 go;
        int wo, ho;
    };
    const job jobs[] = {
        {"NV12 down to RGB888", NV12, G_NV12, 96, 64, RGB888, G_RGB888, 48, 32},
        {"NV21 up to BGR888", NV21, G_NV21, 64, 32, BGR888, G_BGR888, 128, 64},
        {"RGB888 to NV12, width down and height up", RGB888, G_RGB888, 96, 32, NV12, G_NV12, 64, 64},
        {"ARGB8888 to RGB565", ARGB8888, G_ARGB8888, 64, 32, RGB565, G_RGB565, 64, 32},
        {"BGR888 to NV21, width down", BGR888, G_BGR888, 128, 32, NV21, G_NV21, 64, 32},
    };
    // Bytes a pixel takes in the first plane: 1 for the luma of a YUV picture, 4 for ARGB8888, 2
    // for RGB565 and 3 for the 24-bit formats. It turns widths into strides, so the first job gets
    // 96 for its NV12 input and 48 * 3 = 144 for its RGB888 output.
    auto bpp = [](u16 f) { return yuv(f) ? 1 : f == ARGB8888 ? 4 : f == RGB565 ? 2 : 3; };
    int grp = 30;
    for (const job& j : jobs) {
        SCOPED_TRACE(j.name);
        const int si = j.wi * bpp(j.fi), so = j.wo * bpp(j.fo);
        const u32 in_bytes = plane_bytes(j.fi, u32(si), u32(j.hi)), out_bytes = plane_bytes(j.fo, u32(so), u32(j.ho));
        // The pools are made anew for each job, with blocks sized for that job's pictures, and are
        // declared outside the inner scope so that they outlive the group's nodes.
        pool in(in_bytes, 2), out(out_bytes, 4);
        ASSERT_EQ(in.rc(), 0);
        ASSERT_EQ(out.rc(), 0);
        uint32_t blk = in.get();
        ASSERT_NE(blk, 0u);
        std::vector<uint8_t> pic(in_bytes);
        // The value changes along the line, from line to line and with a period of 7 that does not
        // follow the line length. A swapped channel, a shifted line or a wrong scaling phase
        // therefore alters the output. Sums above 255 wrap in the cast.
        for (size_t k = 0; k < pic.size(); k++) pic[k] = uint8_t((k % si) * 3 + (k / si) * 5 + (k % 7));
        ASSERT_TRUE(mem_io(in.phys(blk), pic.data(), pic.size(), true));
        {
            node g, c;
            ASSERT_TRUE(start_filter_group(grp, u32(j.wo), u32(j.ho), j.go, u32(so), out, g, c));
            // The helper fills in the block's identity and the sequence number 7; the picture's
            // format, size, strides and plane addresses are then replaced by the job's own.
            auto sent = frame_of(in, blk, 7);
            sent.frame.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(j.gi);
            sent.frame.u32Width = u32(j.wi);
            sent.frame.u32Height = u32(j.hi);
            // Both entries can hold the same value because an interleaved chroma line of NV12 or
            // NV21 has as many bytes as a luma line.
            sent.frame.u32PicStride[0] = sent.frame.u32PicStride[1] = u32(si);
            // The chroma plane follows the luma without a gap: for the 96 x 64 NV12 input it
            // starts 6144 bytes into the block. A packed RGB picture has no second plane and gets
            // 0.
            sent.frame.u64PhyAddr[1] = yuv(j.fi) ? sent.frame.u64PhyAddr[0] + uint64_t(si) * j.hi : 0;
            sent.frame.u32FrameSize = in_bytes;
            ASSERT_EQ(g.ioctl(IVPS_GRP_SEND, &sent), 0);
            int32_t timeout = 20000;
            // The timeout is set before the read, so the read waits for the job instead of coming
            // back empty while the frame is still in work.
            ASSERT_EQ(c.ioctl(IVPS_CHN_READ_TIMEOUT, &timeout), 0);
            ZV_VIDEO_FRAME_T got{};
            ASSERT_EQ(c.read_frame(&got), 1);
            EXPECT_EQ(got.u32Width, uint32_t(j.wo));
            EXPECT_EQ(got.u32Height, uint32_t(j.ho));
            // The sequence number given to the sent frame must survive the trip, which shows that
            // the output was derived from that frame.
            EXPECT_EQ(got.u64SeqNum, 7u);
            std::vector<uint8_t> bytes(out_bytes);
            // One read from the first plane's address fetches the whole picture, so for NV12 and
            // NV21 outputs this also relies on the chroma lying directly behind the luma.
            ASSERT_TRUE(mem_io(got.u64PhyAddr[0], bytes.data(), bytes.size(), false));
            EXPECT_EQ(bytes, reference(pic.data(), j.fi, j.wi, j.hi, si, j.fo, j.wo, j.ho, so));
            // The release gets a copy, so that got keeps its block id for the reference check that
            // follows, whatever the call writes back.
            ZV_VIDEO_FRAME_T copy = got;
            EXPECT_EQ(c.ioctl(IVPS_CHN_FRAME_RELEASE, &copy), 0);
            // The released output block must fall to zero references, meaning that neither the
            // group nor the channel still holds on to it.
            EXPECT_TRUE(out.refs_become(got.u32BlkId[0], 0));
            EXPECT_EQ(g.ioctl(IVPS_GRP_STOP), 0);
            EXPECT_EQ(g.ioctl(IVPS_GRP_DESTROY), 0);
        }
        // The one reference left is the test's own from get(). A higher count would mean that the
        // destroyed group still held its input; put() then gives the last one back.
        EXPECT_TRUE(in.refs_become(blk, 1));
        in.put(blk);
        grp++;
    }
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
    // The values differ inside each 8 x 8 block. On a flat picture a mosaic would change nothing
    // and the test could not tell whether it had been drawn.
    for (size_t k = 0; k < pic.size(); k++) pic[k] = uint8_t((k % wi) * 7 + (k / wi) * 3 + (k % 5) * 11);
    ASSERT_TRUE(mem_io(in.phys(blk), pic.data(), pic.size(), true));
    // the reference input: the mosaic drawn into the picture (even blocks: chroma is kept exact)
    vpp_ref::pic m = vpp_ref::read_pic(pic.data(), pic.data() + wi * hi, vpp_ref::NV12, wi, hi, wi);
    // The reference takes corners with the far edge excluded, the driver takes position and size:
    // columns 8 to 47 and rows 16 to 39 are the region's {8, 16, 40, 24}, that is 5 by 3 whole
    // blocks of 8.
    vpp_ref::mosaic(m, 8, 16, 8 + 40, 16 + 24, 8, 8);
    // Writing the masked picture back as NV12 lets the same reference() call scale and convert it,
    // which reproduces the order of the job: mask first, then scaling and conversion.
    const auto masked = vpp_ref::write_pic(m, vpp_ref::NV12, wi);
    {
        node g, c;
        // 161 is the system code for RGB888, which matches the stride of three bytes a pixel and
        // the format handed to the reference below.
        ASSERT_TRUE(start_filter_group(31, wo, ho, 161, so, out, g, c));

        node rgn("/dev/ivps_rgn0");
        int h = -1;
        std::unique_ptr<ivps_rgn_cfg> cfg;
        ASSERT_TRUE(attach_region(rgn, 31, h, cfg));
        cfg->disp.tChnAttr.nAlpha = 255;
        cfg->disp.tChnAttr.eFormat = 3;
        cfg->disp.nNum = 1;
        cfg->disp.arrDisp[0].bShow = 1;
        cfg->disp.arrDisp[0].eType = ZV_IVPS_RGN_TYPE_MOSAIC;
        cfg->disp.arrDisp[0].uDisp.tMosaic.tRect = {8, 16, 40, 24};
        cfg->disp.arrDisp[0].uDisp.tMosaic.eBklSize = 2;  // 8 x 8 blocks
        // Configuring stores the display list for the handle; it takes effect with the update that
        // follows, so the two calls belong together and come before the first frame is sent.
        ASSERT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, cfg.get()), 0);
        uint32_t hh = uint32_t(h);
        ASSERT_EQ(rgn.ioctl(IVPS_RGN_UPDATE, &hh), 0);

        int32_t timeout = 20000;
        ASSERT_EQ(c.ioctl(IVPS_CHN_READ_TIMEOUT, &timeout), 0);
        // Both rounds send the same block and it is not written again in between. The plain result
        // expected in round 1 therefore also proves that the mosaic of round 0 was not drawn into
        // the sender's frame.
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
            // The loop repeats while the read returns 0 and the 60 seconds have not run out. A
            // negative answer ends it at once and fails the assertion below, so an error is not
            // mistaken for a wake-up.
            for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); n == 0 && std::chrono::steady_clock::now() < end;) n = c.read_frame(&got);
            ASSERT_EQ(n, 1) << "round " << round;
            std::vector<uint8_t> bytes(size_t(so) * ho);
            ASSERT_TRUE(mem_io(got.u64PhyAddr[0], bytes.data(), bytes.size(), false));
            auto want = vpp_ref::reference(round == 0 ? masked.data() : pic.data(), vpp_ref::NV12, wi, hi, wi,
                                           vpp_ref::RGB888, wo, ho, so);
            EXPECT_EQ(bytes, want) << (round == 0 ? "with the mosaic" : "after the detach");
            ZV_VIDEO_FRAME_T copy = got;
            EXPECT_EQ(c.ioctl(IVPS_CHN_FRAME_RELEASE, &copy), 0);
            if (round == 0) {
                // The region is detached after round 0's output has been read and compared, so the
                // job that had to show the mosaic can no longer be affected by the detach.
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
    // One row describes both sides of the comparison: line goes to the reference as it stands, and
    // on the driver's side it decides between bSolid and a line width.
    struct cover_case {
        const char* name;
        uint32_t line;  // 0: filled
        uint32_t color;
        uint8_t alpha;
    };
    const cover_case cases[] = {{"filled", 0, 0xFF0000, 255}, {"outline", 2, 0x20C040, 128}};
    const int wi = 96, hi = 64, wo = 48, ho = 32, so = wo * 3;
    // The pools and the input picture serve both cases, so the input's reference count is checked
    // once after the loop, when both groups are gone.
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
        // Corners (8, 16) and (48, 40), far edge excluded, the same area as the region's {8, 16,
        // 40, 24}. The outline's width of 2 is even as well, so its inner edges also fall on
        // chroma boundaries.
        vpp_ref::cover_rect(m, 8, 16, 8 + 40, 16 + 24, int(cc.line), cc.color, cc.alpha, true);
        const auto covered = vpp_ref::write_pic(m, vpp_ref::NV12, wi);
        // Guards against an empty test: if the reference had drawn nothing, a driver that ignores
        // the cover would pass too.
        ASSERT_NE(covered, pic);
        node g, c;
        // Group 30 is created again for the second case, which works because the first case
        // destroyed it at the end of its pass.
        ASSERT_TRUE(start_filter_group(30, wo, ho, 161, so, out, g, c));

        node rgn("/dev/ivps_rgn0");
        int h = -1;
        std::unique_ptr<ivps_rgn_cfg> cfg;
        ASSERT_TRUE(attach_region(rgn, 30, h, cfg));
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
            // The second send reuses an unwritten block here too, so a cover drawn into the source
            // instead of the job's own data would show up in round 1.
            ASSERT_EQ(g.ioctl(IVPS_GRP_SEND, &sent), 0);
            // a read may end early without a frame (a wake-up of the channel); the frame is awaited
            ZV_VIDEO_FRAME_T got{};
            int n = 0;
            for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); n == 0 && std::chrono::steady_clock::now() < end;) n = c.read_frame(&got);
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

// OSD canvases attached to the VPP filter: the job blends the canvas bitmap onto the output by
// its per-pixel and global alpha, colour key and bitmap colour (with inversion); a canvas past
// the right edge is cut, one across the slice border of a 2304-wide output is drawn whole;
// detached, the next frame is plain.
namespace osd_ref {
// The layer describes the canvas as it lies in memory, not the OSD rectangle the user asked for.
// The stride counts pixels; alpha is the global one and multiplies the pixel's own. Colours are
// 0xRRGGBB. For a bitmap, inv replaces color where the ground is at least as bright as thr; the
// key bounds are inclusive.
struct layer {
    int fmt;  // 199 ARGB8888, 198 ARGB1555, 224 one-bit bitmap
    int x0, y0, w, h, stride;
    int alpha;
    uint32_t color, inv, thr;
    bool inv_en, key_en;
    uint32_t key_lo, key_hi;
};
inline int bits(int fmt) { return fmt == 199 ? 32 : fmt == 198 ? 16 : 1; }
// The weights add up to 256 and the 128 rounds, so a grey keeps its value: 0x808080 gives 128 and
// white gives 255, with no overflow past 8 bits.
inline int luma(int r, int g, int b) { return (77 * r + 150 * g + 29 * b + 128) >> 8; }
// Component 0 is red, 1 green and 2 blue: for 0x20C040 they are 0x20, 0xC0 and 0x40.
inline int cmp(uint32_t rgb, int c) { return int(rgb >> (16 - 8 * c) & 0xFF); }
// The layer blended onto an RGB888 picture of w x h.
inline void blend(std::vector<uint8_t>& out, int w, int h, int so, const layer& l, const std::vector<uint8_t>& bm) {
    // Bytes of a bitmap line, rounded up to whole bytes: 128 one-bit pixels take 16, 32 pixels of
    // ARGB1555 take 64.
    const int pitch = (bits(l.fmt) * l.stride + 7) / 8;
    // Both loops also stop at the picture's edge, which is how an overhanging canvas gets cut. The
    // one-bit canvas of 128 columns is blended on just the first 48 of its output, yet lines are
    // still stepped by the full pitch.
    for (int j = 0; j < l.h && l.y0 + j < h; j++)
        for (int i = 0; i < l.w && l.x0 + i < w; i++) {
            const uint8_t* row = bm.data() + size_t(pitch) * j;
            uint8_t* o = out.data() + size_t(so) * (l.y0 + j) + 3 * size_t(l.x0 + i);
            int px[3], a = 255;
            if (l.fmt == 199) {
                // In memory the bytes run blue, green, red, alpha, so the components are picked in
                // reverse to have red first.
                px[0] = row[4 * i + 2], px[1] = row[4 * i + 1], px[2] = row[4 * i], a = row[4 * i + 3];
            } else if (l.fmt == 198) {
                const int v = row[2 * i] | row[2 * i + 1] << 8;
                for (int c = 0; c < 3; c++) {
                    // The fields lie at bits 10, 5 and 0. Repeating the upper three bits at the
                    // bottom stretches 5 bits over the full range: 31 becomes 255, 16 becomes 132
                    // and 1 becomes 8.
                    const int f5 = v >> (10 - 5 * c) & 31;
                    px[c] = f5 << 3 | f5 >> 2;
                }
                // The single alpha bit means opaque or absent; partial blending of this format
                // comes from the global alpha alone.
                a = (v & 0x8000) ? 255 : 0;
            } else {
                // The leftmost pixel is the highest bit of its byte. A clear bit leaves the ground
                // as it is, so the bitmap has no background colour.
                if (!(row[i / 8] >> (7 - i % 8) & 1)) continue;
                // The decision is made per pixel from the ground before it is overwritten. With a
                // threshold of 0x808080, a ground of luma 128 or more gets the inverse colour and
                // a darker one the normal colour.
                const bool flip = l.inv_en && luma(o[0], o[1], o[2]) >= luma(cmp(l.thr, 0), cmp(l.thr, 1), cmp(l.thr, 2));
                for (int c = 0; c < 3; c++) px[c] = cmp(flip ? l.inv : l.color, c);
            }
            if (l.key_en && l.fmt != 224) {
                bool in = true;
                // A pixel is keyed out when all three components lie within their bounds, both
                // ends included; one component outside keeps it visible.
                for (int c = 0; c < 3; c++) in = in && px[c] >= cmp(l.key_lo, c) && px[c] <= cmp(l.key_hi, c);
                if (in) continue;
            }
            // Pixel and global alpha are multiplied and rounded back to 0..255: a pixel at 128
            // under a global 200 gives 100.
            const int k = (a * l.alpha + 127) / 255;
            // The weighted sum is rounded to the nearest value and is exact at the ends: weight
            // 255 yields the overlay's colour and weight 0 leaves the ground unchanged.
            for (int c = 0; c < 3; c++) o[c] = uint8_t((px[c] * k + o[c] * (255 - k) + 127) / 255);
        }
}
// An ARGB8888 layer blended onto a YUV picture, its colours converted as the engine does.
inline void blend_yuv(vpp_ref::pic& m, const layer& l, const std::vector<uint8_t>& bm) {
    // This variant assumes four bytes a pixel and applies neither key nor bitmap colours, so a
    // layer of another format must not be passed to it.
    for (int j = 0; j < l.h && l.y0 + j < m.h; j++)
        for (int i = 0; i < l.w && l.x0 + i < m.w; i++) {
            const uint8_t* px = bm.data() + size_t(l.stride) * 4 * j + 4 * i;
            const int r = px[2], g = px[1], b = px[0], k = (px[3] * l.alpha + 127) / 255;
            // The luma weights add up to 256 and each chroma row to 0, so greys get a chroma of
            // 128. The clamp is needed: pure red comes to 256 in the last component before it.
            const int yuv[3] = {vpp_ref::clamp8((77 * r + 150 * g + 29 * b + 128) >> 8),
                                vpp_ref::clamp8(((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128),
                                vpp_ref::clamp8(((128 * r - 107 * g - 21 * b + 128) >> 8) + 128)};
            for (int c = 0; c < 3; c++) {
                // Chroma is addressed per pixel like luma, so the blend runs at full resolution
                // and the reduction to NV12 is left to write_pic.
                int& v = m.at(c, l.x0 + i, l.y0 + j);
                v = (yuv[c] * k + v * (255 - k) + 127) / 255;
            }
        }
}
}  // namespace osd_ref

TEST_F(zv_vpp_group, an_osd_region_on_the_vpp_filter_blends_in_the_channel_output) {
    struct osd_case {
        const char* name;
        int wi, hi, wo, ho;
        osd_ref::layer l;  // the canvas the core lays out for the OSD below
        int ox, oy, ow, oh;
    };
    // The layer and the last four numbers differ where the core widens the canvas. OSD rows 4 to
    // 14 become canvas rows 4 to 16 in the second case, and rows 2 to 6 become 0 to 8 in the
    // fourth. The one-bit OSD at column 20 gets a canvas that starts at column 0 and is 128 wide.
    const osd_case cases[] = {
        {"argb8888 by pixel and global alpha", 96, 64, 48, 32,
         {199, 8, 16, 16, 8, 16, 200, 0, 0, 0, false, false, 0, 0}, 8, 16, 16, 8},
        {"argb1555 with a colour key", 96, 64, 48, 32,
         {198, 6, 4, 20, 12, 32, 255, 0, 0, 0, false, true, 0x000000, 0x404040}, 6, 4, 20, 10},
        {"bitmap in its colour, inverted on bright ground, cut at the right edge", 96, 64, 48, 32,
         {224, 0, 4, 128, 8, 128, 160, 0x00FF00, 0xFF00FF, 0x808080, true, false, 0, 0}, 20, 4, 40, 8},
        {"argb8888 across the slice border", 2304, 8, 2304, 8,
         {199, 1100, 0, 100, 8, 112, 255, 0, 0, 0, false, false, 0, 0}, 1100, 2, 100, 4},
    };
    int grp = 40;
    for (const osd_case& oc : cases) {
        SCOPED_TRACE(oc.name);
        const int wi = oc.wi, hi = oc.hi, wo = oc.wo, ho = oc.ho, so = wo * 3;
        pool in(uint64_t(wi) * hi * 3 / 2, 2), out(uint64_t(so) * ho, 4);
        ASSERT_EQ(in.rc(), 0);
        ASSERT_EQ(out.rc(), 0);
        uint32_t blk = in.get();
        ASSERT_NE(blk, 0u);
        std::vector<uint8_t> pic(size_t(wi) * hi * 3 / 2);
        for (size_t k = 0; k < pic.size(); k++) pic[k] = uint8_t((k % wi) * 5 + (k / wi) * 9 + (k % 3) * 40);
        ASSERT_TRUE(mem_io(in.phys(blk), pic.data(), pic.size(), true));
        const osd_ref::layer& l = oc.l;
        const int pitch = (osd_ref::bits(l.fmt) * l.stride + 7) / 8;
        std::vector<uint8_t> bm(size_t(pitch) * l.h);
        // The pattern fills the whole canvas, including the stride's padding and the rows outside
        // the OSD rectangle, since the job blends the complete canvas.
        for (size_t k = 0; k < bm.size(); k++) bm[k] = uint8_t(k * 37 + (k / pitch) * 11 + (k % 4 == 3 ? k * 90 : 0));
        if (l.fmt == 199)  // alpha 0 and 255 among the pixels
            for (size_t k = 3; k < bm.size(); k += 4) bm[k] = (k / 4) % 5 == 0 ? 0 : (k / 4) % 5 == 1 ? 255 : bm[k];
        // The two bytes form the little-endian pixel 0x8421: alpha bit set and each 5-bit field 1,
        // which expands to 8 and lies inside the key range up to 0x40. Every fourth pixel is
        // therefore opaque and must still vanish.
        if (l.fmt == 198)  // some pixels inside the key range
            for (size_t k = 0; k + 1 < bm.size(); k += 8) bm[k] = 0x21, bm[k + 1] = 0x84;

        node g, c;
        ASSERT_TRUE(start_filter_group(grp, wo, ho, 161, so, out, g, c));

        node rgn("/dev/ivps_rgn0");
        int h = -1;
        std::unique_ptr<ivps_rgn_cfg> cfg;
        ASSERT_TRUE(attach_region(rgn, grp, h, cfg));
        ZV_IVPS_RGN_CHN_ATTR_T& ca = cfg->disp.tChnAttr;
        ca.nAlpha = uint16_t(l.alpha);
        ca.eFormat = l.fmt;
        ca.nBitColor = {l.color, l.inv_en, l.inv, l.thr};
        ca.nColorKey = {uint16_t(l.key_en), 0, l.key_lo, l.key_hi};
        cfg->disp.nNum = 1;
        cfg->disp.arrDisp[0].bShow = 1;
        cfg->disp.arrDisp[0].eType = ZV_IVPS_RGN_TYPE_OSD;
        ZV_IVPS_RGN_OSD_T& o = cfg->disp.arrDisp[0].uDisp.tOSD;
        // The driver is given the OSD rectangle, not the expected canvas, so that the layout is
        // worked out by the core and can be checked.
        o.u32DstXoffset = uint32_t(oc.ox);
        o.u32DstYoffset = uint32_t(oc.oy);
        o.u32BmpWidth = uint32_t(oc.ow);
        o.u32BmpHeight = uint32_t(oc.oh);
        ASSERT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, cfg.get()), 0);
        const ivps_rgn_canvas& cv = cfg->canvas;
        // The configure call writes the canvas back into the record. Its layout must match before
        // the bitmap is written, because the bitmap was sized and patterned for exactly this
        // stride and height.
        ASSERT_EQ(std::vector<int>({cv.x0, cv.y0, cv.width, cv.height, int(cv.stride)}),
                  std::vector<int>({l.x0, l.y0, l.w, l.h, l.stride}))
            << "the canvas the core laid out";
        ASSERT_NE(cv.back_addr, 0u);
        ASSERT_TRUE(mem_io(cv.back_addr, bm.data(), bm.size(), true));  // drawn, then shown by the update
        uint32_t hh = uint32_t(h);
        ASSERT_EQ(rgn.ioctl(IVPS_RGN_UPDATE, &hh), 0);

        int32_t timeout = 20000;
        ASSERT_EQ(c.ioctl(IVPS_CHN_READ_TIMEOUT, &timeout), 0);
        for (int round = 0; round < 2; round++) {
            auto sent = frame_of(in, blk, 7 + round);
            sent.frame.u32Width = wi;
            sent.frame.u32Height = hi;
            sent.frame.u32PicStride[0] = sent.frame.u32PicStride[1] = wi;
            sent.frame.u64PhyAddr[1] = sent.frame.u64PhyAddr[0] + uint64_t(wi) * hi;
            sent.frame.u32FrameSize = wi * hi * 3 / 2;
            ASSERT_EQ(g.ioctl(IVPS_GRP_SEND, &sent), 0);
            ZV_VIDEO_FRAME_T got{};
            int n = 0;
            for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); n == 0 && std::chrono::steady_clock::now() < end;) n = c.read_frame(&got);
            ASSERT_EQ(n, 1) << "round " << round;
            std::vector<uint8_t> bytes(size_t(so) * ho);
            ASSERT_TRUE(mem_io(got.u64PhyAddr[0], bytes.data(), bytes.size(), false));
            // Unlike the masks, an overlay goes onto the output: the untouched input is scaled and
            // converted first and the layer is blended onto that RGB888 result.
            auto want = vpp_ref::reference(pic.data(), vpp_ref::NV12, wi, hi, wi, vpp_ref::RGB888, wo, ho, so);
            const auto plain = want;
            if (round == 0) {
                osd_ref::blend(want, wo, ho, so, l, bm);
                ASSERT_NE(want, plain) << "the case draws something";
            }
            EXPECT_EQ(bytes, want) << (round == 0 ? "with the overlay" : "after the detach");
            ZV_VIDEO_FRAME_T copy = got;
            EXPECT_EQ(c.ioctl(IVPS_CHN_FRAME_RELEASE, &copy), 0);
            if (round == 0) {
                ASSERT_EQ(rgn.ioctl(IVPS_RGN_DETACH, &hh), 0);
            }
        }
        EXPECT_EQ(rgn.ioctl(IVPS_RGN_DESTROY, &hh), 0);
        EXPECT_EQ(g.ioctl(IVPS_GRP_STOP), 0);
        EXPECT_EQ(g.ioctl(IVPS_GRP_DESTROY), 0);
        // The input pool belongs to this case, so its block is checked and returned before the
        // pool goes out of scope.
        EXPECT_TRUE(in.refs_become(blk, 1));
        in.put(blk);
        grp++;
    }
}

// A line, a half-transparent cover and a mosaic across the slice border of a 2304-wide picture
// (two slices of 1152) on the VPP filter: the line becomes a filled quad of its width, each slice
// draws its part of every mask (mosaic blocks start again at the border), and the picture equals
// the reference with the masks drawn into the input.
TEST_F(zv_vpp_group, a_line_and_masks_across_the_slice_border_show_in_the_channel_output) {
    const int wi = 2304, hi = 24, so = wi * 3, grp = 45, border = 1152;
    pool in(wi * hi * 3 / 2, 2), out(so * hi, 4);
    ASSERT_EQ(in.rc(), 0);
    ASSERT_EQ(out.rc(), 0);
    uint32_t blk = in.get();
    ASSERT_NE(blk, 0u);
    std::vector<uint8_t> pic(size_t(wi) * hi * 3 / 2);
    for (size_t k = 0; k < pic.size(); k++) pic[k] = uint8_t((k % wi) * 7 + (k / wi) * 3 + (k % 5) * 11);
    ASSERT_TRUE(mem_io(in.phys(blk), pic.data(), pic.size(), true));
    const uint32_t line_rgb = 0x2040E0, cover_rgb = 0xE0C020;
    // the line (1100, 4)-(1200, 4) of width 4 is the quad (1100, 2)..(1200, 6)
    vpp_ref::pic m = vpp_ref::read_pic(pic.data(), pic.data() + wi * hi, vpp_ref::NV12, wi, hi, wi);
    vpp_ref::cover_rect(m, 1100, 2, 1200, 6, 0, line_rgb, 255, true);
    // Columns 1120 to 1183 cross the border at 1152, so both slices have to blend 32 columns. A
    // seam would show if one of them missed or repeated a column.
    vpp_ref::cover_rect(m, 1120, 8, 1120 + 64, 8 + 6, 0, cover_rgb, 128, true);
    // The mosaic spans columns 1140 to 1163 and is drawn in two calls, because blocks start afresh
    // at the border. The left slice has blocks at 1140 and 1148, the latter cut to 4 columns; the
    // right one has blocks at 1152 and 1160. A single call would average across the border.
    vpp_ref::mosaic(m, 1140, 16, border, 24, 8, 8);
    vpp_ref::mosaic(m, border, 16, 1164, 24, 8, 8);
    const auto masked = vpp_ref::write_pic(m, vpp_ref::NV12, wi);

    node g, c;
    ASSERT_TRUE(start_filter_group(grp, wi, hi, 161, so, out, g, c));

    node rgn("/dev/ivps_rgn0");
    int h = -1;
    std::unique_ptr<ivps_rgn_cfg> cfg;
    ASSERT_TRUE(attach_region(rgn, grp, h, cfg));
    cfg->disp.tChnAttr.nAlpha = 255;
    cfg->disp.tChnAttr.eFormat = 3;
    // The three shapes occupy separate rows, 2 to 5, 8 to 13 and 16 to 23, so the result does not
    // depend on the order in which they are drawn.
    cfg->disp.nNum = 3;
    ZV_IVPS_RGN_DISP_T* d = cfg->disp.arrDisp;
    d[0].bShow = 1;
    d[0].eType = ZV_IVPS_RGN_TYPE_LINE;
    d[0].uDisp.tLine.tPTs[0] = {1200, 4};  // stored from the upper point on: the order does not matter
    d[0].uDisp.tLine.tPTs[1] = {1100, 4};
    d[0].uDisp.tLine.nLineWidth = 4;
    d[0].uDisp.tLine.nColor = line_rgb;
    d[0].uDisp.tLine.nAlpha = 255;
    d[1].bShow = 1;
    d[1].eType = ZV_IVPS_RGN_TYPE_RECT;
    d[1].uDisp.tPolygon.u.tRect = {1120, 8, 64, 6};
    d[1].uDisp.tPolygon.bSolid = 1;
    d[1].uDisp.tPolygon.nColor = cover_rgb;
    d[1].uDisp.tPolygon.nAlpha = 128;
    d[2].bShow = 1;
    d[2].eType = ZV_IVPS_RGN_TYPE_MOSAIC;
    // One rectangle over both slices; splitting it at column 1152 is left to the driver, while the
    // reference above does it by hand.
    d[2].uDisp.tMosaic.tRect = {1140, 16, 24, 8};
    d[2].uDisp.tMosaic.eBklSize = 2;  // 8 x 8 blocks
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, cfg.get()), 0);
    uint32_t hh = uint32_t(h);
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_UPDATE, &hh), 0);

    int32_t timeout = 20000;
    ASSERT_EQ(c.ioctl(IVPS_CHN_READ_TIMEOUT, &timeout), 0);
    auto sent = frame_of(in, blk, 7);
    sent.frame.u32Width = wi;
    sent.frame.u32Height = hi;
    sent.frame.u32PicStride[0] = sent.frame.u32PicStride[1] = wi;
    sent.frame.u64PhyAddr[1] = sent.frame.u64PhyAddr[0] + uint64_t(wi) * hi;
    sent.frame.u32FrameSize = wi * hi * 3 / 2;
    ASSERT_EQ(g.ioctl(IVPS_GRP_SEND, &sent), 0);
    ZV_VIDEO_FRAME_T got{};
    int n = 0;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); n == 0 && std::chrono::steady_clock::now() < end;)
        n = c.read_frame(&got);
    ASSERT_EQ(n, 1);
    std::vector<uint8_t> bytes(size_t(so) * hi);
    ASSERT_TRUE(mem_io(got.u64PhyAddr[0], bytes.data(), bytes.size(), false));
    const auto want = vpp_ref::reference(masked.data(), vpp_ref::NV12, wi, hi, wi, vpp_ref::RGB888, wi, hi, so);
    // The output has 6912 * 24 = 165888 bytes, so the mismatches are counted and the first one is
    // located instead of comparing the vectors in one expectation, which would print them. Column
    // and row tell whether an error sits at the slice border.
    size_t bad = 0, first = SIZE_MAX;
    for (size_t k = 0; k < want.size(); k++)
        if (bytes[k] != want[k]) bad++, first = std::min(first, k);
    EXPECT_EQ(bad, 0u) << "first at column " << (first % so) / 3 << " row " << first / so;
    ZV_VIDEO_FRAME_T copy = got;
    EXPECT_EQ(c.ioctl(IVPS_CHN_FRAME_RELEASE, &copy), 0);
    EXPECT_EQ(rgn.ioctl(IVPS_RGN_DETACH, &hh), 0);
    EXPECT_EQ(rgn.ioctl(IVPS_RGN_DESTROY, &hh), 0);
    EXPECT_EQ(g.ioctl(IVPS_GRP_STOP), 0);
    EXPECT_EQ(g.ioctl(IVPS_GRP_DESTROY), 0);
    EXPECT_TRUE(in.refs_become(blk, 1));
    in.put(blk);
}

// An in-place VPP filter draws its regions into the group's frame itself, one pass per region:
// an OSD canvas, a mosaic (only its rectangle, though its pass covers the mask's aligned box)
// and a filled cover; the channel gets the sent block back. Detached, nothing is drawn and the
// frame passes unchanged.
TEST_F(zv_vpp_group, an_in_place_filter_draws_its_regions_into_the_frame) {
    const int wi = 96, hi = 64, grp = 50;
    pool in(wi * hi * 3 / 2, 2);
    ASSERT_EQ(in.rc(), 0);
    uint32_t blk = in.get();
    ASSERT_NE(blk, 0u);
    std::vector<uint8_t> pic(size_t(wi) * hi * 3 / 2);
    for (size_t k = 0; k < pic.size(); k++) pic[k] = uint8_t((k % wi) * 7 + (k / wi) * 5 + (k % 3) * 30);
    // The canvas equals the OSD rectangle set below, 16 x 8 at (16, 8), as its edges need no
    // widening.
    const osd_ref::layer l{199, 16, 8, 16, 8, 16, 255, 0, 0, 0, false, false, 0, 0};
    std::vector<uint8_t> bm(size_t(l.stride) * 4 * l.h);
    for (size_t k = 0; k < bm.size(); k++) bm[k] = uint8_t(k * 29 + (k % 4 == 3 ? k * 50 : 0));

    // the reference, on the YUV picture: the overlay's colours converted as the engine does
    vpp_ref::pic m = vpp_ref::read_pic(pic.data(), pic.data() + wi * hi, vpp_ref::NV12, wi, hi, wi);
    // The overlay, the mosaic and the cover do not overlap, so the order of these three calls does
    // not have to match the order of the driver's passes.
    osd_ref::blend_yuv(m, l, bm);
    vpp_ref::mosaic(m, 48, 8, 48 + 32, 8 + 16, 8, 8);
    vpp_ref::cover_rect(m, 8, 32, 8 + 24, 32 + 16, 0, 0x2040E0, 255, true);
    const auto drawn = vpp_ref::write_pic(m, vpp_ref::NV12, wi);

    // The group is set up by hand here because start_filter_group configures an output pool and
    // has no in-place setting; an in-place filter writes to the input block and needs no pool.
    node g = grp_node(grp);
    auto a = grp_attr();
    ASSERT_EQ(g.ioctl(IVPS_GRP_CREATE, &a), 0);
    node c = chn_node(grp, 0);
    auto p = pipeline(1, 2);
    ZV_IVPS_FILTER_T& f = p->tFilter[1][0];
    engage(f, 3, wi, hi);
    f.eDstPicFormat = 3;  // NV12, the frame's own
    f.nDstPicStride = wi;
    // Size, format and stride of the destination are the same as the frame's, since source and
    // destination are one block.
    f.bInplace = 1;
    ASSERT_EQ(g.ioctl(IVPS_GRP_ATTR_SET, p.get()), 0);
    ASSERT_EQ(c.ioctl(IVPS_CHN_ENABLE), 0);
    ASSERT_EQ(g.ioctl(IVPS_GRP_START), 0);

    node rgn("/dev/ivps_rgn0");
    int h = -1;
    std::unique_ptr<ivps_rgn_cfg> cfg;
    ASSERT_TRUE(attach_region(rgn, grp, h, cfg));
    cfg->disp.tChnAttr.nAlpha = 255;
    cfg->disp.tChnAttr.eFormat = 199;
    cfg->disp.nNum = 3;
    ZV_IVPS_RGN_DISP_T* d = cfg->disp.arrDisp;
    d[0].bShow = d[1].bShow = d[2].bShow = 1;
    d[0].eType = ZV_IVPS_RGN_TYPE_OSD;
    d[0].uDisp.tOSD.u32DstXoffset = 16;
    d[0].uDisp.tOSD.u32DstYoffset = 8;
    d[0].uDisp.tOSD.u32BmpWidth = 16;
    d[0].uDisp.tOSD.u32BmpHeight = 8;
    d[1].eType = ZV_IVPS_RGN_TYPE_MOSAIC;
    d[1].uDisp.tMosaic.tRect = {48, 8, 32, 16};
    d[1].uDisp.tMosaic.eBklSize = 2;  // 8 x 8 blocks
    d[2].eType = ZV_IVPS_RGN_TYPE_RECT;
    d[2].uDisp.tPolygon.u.tRect = {8, 32, 24, 16};
    d[2].uDisp.tPolygon.bSolid = 1;
    d[2].uDisp.tPolygon.nColor = 0x2040E0;
    d[2].uDisp.tPolygon.nAlpha = 255;
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, cfg.get()), 0);
    ASSERT_EQ(std::vector<int>({cfg->canvas.x0, cfg->canvas.y0, cfg->canvas.width, cfg->canvas.height}),
              std::vector<int>({l.x0, l.y0, l.w, l.h}));
    ASSERT_TRUE(mem_io(cfg->canvas.back_addr, bm.data(), bm.size(), true));
    uint32_t hh = uint32_t(h);
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_UPDATE, &hh), 0);

    int32_t timeout = 20000;
    ASSERT_EQ(c.ioctl(IVPS_CHN_READ_TIMEOUT, &timeout), 0);
    for (int round = 0; round < 2; round++) {
        // The picture is written anew each round because round 0 draws into this very block;
        // without it, round 1 would still find the old regions and fail.
        ASSERT_TRUE(mem_io(in.phys(blk), pic.data(), pic.size(), true));
        auto sent = frame_of(in, blk, 7 + round);
        sent.frame.u32Width = wi;
        sent.frame.u32Height = hi;
        sent.frame.u32PicStride[0] = sent.frame.u32PicStride[1] = wi;
        sent.frame.u64PhyAddr[1] = sent.frame.u64PhyAddr[0] + wi * hi;
        sent.frame.u32FrameSize = wi * hi * 3 / 2;
        ASSERT_EQ(g.ioctl(IVPS_GRP_SEND, &sent), 0);
        ZV_VIDEO_FRAME_T got{};
        int n = 0;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); n == 0 && std::chrono::steady_clock::now() < end;) n = c.read_frame(&got);
        ASSERT_EQ(n, 1) << "round " << round;
        EXPECT_EQ(got.u32BlkId[0], blk) << "the frame itself comes back";
        std::vector<uint8_t> bytes(pic.size());
        // The bytes are read through the sent block's own address, so drawing into some other
        // block would not satisfy the comparison.
        ASSERT_TRUE(mem_io(in.phys(blk), bytes.data(), bytes.size(), false));
        EXPECT_EQ(bytes, round == 0 ? drawn : pic) << (round == 0 ? "with the regions" : "after the detach");
        ZV_VIDEO_FRAME_T copy = got;
        EXPECT_EQ(c.ioctl(IVPS_CHN_FRAME_RELEASE, &copy), 0);
        if (round == 0) {
            ASSERT_EQ(rgn.ioctl(IVPS_RGN_DETACH, &hh), 0);
        }
    }
    EXPECT_EQ(rgn.ioctl(IVPS_RGN_DESTROY, &hh), 0);
    EXPECT_EQ(g.ioctl(IVPS_GRP_STOP), 0);
    EXPECT_EQ(g.ioctl(IVPS_GRP_DESTROY), 0);
    EXPECT_TRUE(in.refs_become(blk, 1));
    in.put(blk);
}

// A group VPP filter with four hardware channels, each a pass-through filter of its channel:
// each channel's output is converted and scaled like the reference from the one input; the
// channel at half the frame rate gets every other frame.
TEST_F(zv_vpp_group, four_hardware_channels_by_pass_through_filters) {
    // One row serves the filter and the reference: fmt, w, h, stride and frc configure the
    // channel's filter, ref_fmt selects the reference's conversion. The stride is in bytes.
    struct hw_chn {
        int fmt;  // system format code
        uint16_t ref_fmt;
        int w, h, stride;
        uint32_t frc;  // source rate << 16 | destination rate, 0 every frame
    };
    const hw_chn chns[4] = {
        {161, vpp_ref::RGB888, 48, 32, 48 * 3, 0},            // down both ways, converted
        {3, vpp_ref::NV12, 96, 64, 96, 0},                    // as the input
        {160, vpp_ref::RGB565, 96, 32, 96 * 2, 0},            // one axis, packed
        {3, vpp_ref::NV12, 48, 32, 48, 3000u << 16 | 1500u},  // every other frame
    };
    const int wi = 96, hi = 64, grp = 60;
    // All four channels draw from one pool, so a block must hold the largest output: 9216 bytes
    // for the NV12 picture of 96 x 64, well within the 18432 allotted.
    pool in(wi * hi * 3 / 2, 3), out(96 * 64 * 3, 16);
    ASSERT_EQ(in.rc(), 0);
    ASSERT_EQ(out.rc(), 0);
    uint32_t blk = in.get();
    ASSERT_NE(blk, 0u);
    std::vector<uint8_t> pic(size_t(wi) * hi * 3 / 2);
    for (size_t k = 0; k < pic.size(); k++) pic[k] = uint8_t((k % wi) * 3 + (k / wi) * 4 + (k % 7) * 9);
    ASSERT_TRUE(mem_io(in.phys(blk), pic.data(), pic.size(), true));
    {
        node g = grp_node(grp);
        auto a = grp_attr();
        ASSERT_EQ(g.ioctl(IVPS_GRP_CREATE, &a), 0);
        auto p = pipeline(4, 4);
        // The VPP filter sits in the group's row and does the work; the channel rows below,
        // engaged with 0, just describe the outputs wanted from it.
        engage(p->tFilter[0][0], 3, wi, hi);  // the group's VPP filter
        p->tFilter[0][0].eDstPicFormat = 3;
        p->tFilter[0][0].nDstPicStride = wi;
        for (int k = 0; k < 4; k++) {
            ZV_IVPS_FILTER_T& f = p->tFilter[k + 1][0];
            engage(f, 0, uint32_t(chns[k].w), uint32_t(chns[k].h));
            f.eDstPicFormat = chns[k].fmt;
            f.nDstPicStride = uint32_t(chns[k].stride);
            f.nFRC = chns[k].frc;
        }
        ASSERT_EQ(g.ioctl(IVPS_GRP_ATTR_SET, p.get()), 0);
        ivps_grp_attr_ext x{};
        x.grp = grp;
        // No single channel is named, so this one setting supplies the outputs of all four.
        x.chn = -1;
        x.type = IVPS_ATTR_POOL;
        x.pool.ePoolSrc = 2;
        x.pool.PoolId = out.id();
        ASSERT_EQ(g.ioctl(IVPS_GRP_ATTR_SET_EXT, &x), 0);
        std::vector<node> c;
        for (int k = 0; k < 4; k++) {
            c.push_back(chn_node(grp, k));
            ASSERT_EQ(c.back().ioctl(IVPS_CHN_ENABLE), 0) << k;
        }
        ASSERT_EQ(g.ioctl(IVPS_GRP_START), 0);
        for (int k = 0; k < 4; k++) {
            // Channel 3 gets a frame in one of the two rounds. With a timeout of 0 its read
            // returns at once in the other round instead of waiting for a frame that does not
            // come.
            int32_t timeout = k == 3 ? 0 : 20000;
            ASSERT_EQ(c[size_t(k)].ioctl(IVPS_CHN_READ_TIMEOUT, &timeout), 0);
        }
        int half = 0;
        for (int round = 0; round < 2; round++) {
            auto sent = frame_of(in, blk, 3 + round);
            sent.frame.u32Width = wi;
            sent.frame.u32Height = hi;
            sent.frame.u32PicStride[0] = sent.frame.u32PicStride[1] = wi;
            sent.frame.u64PhyAddr[1] = sent.frame.u64PhyAddr[0] + wi * hi;
            sent.frame.u32FrameSize = wi * hi * 3 / 2;
            ASSERT_EQ(g.ioctl(IVPS_GRP_SEND, &sent), 0);
            for (int k = 0; k < 4; k++) {
                SCOPED_TRACE(k);
                const hw_chn& h = chns[k];
                ZV_VIDEO_FRAME_T got{};
                int n = 0;
                if (k < 3) {
                    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); n == 0 && std::chrono::steady_clock::now() < end;) n = c[size_t(k)].read_frame(&got);
                    ASSERT_EQ(n, 1) << "round " << round;
                } else {  // all outputs of a job arrive together: channel 0's frame was read already
                    n = c[size_t(k)].read_frame(&got);
                    // No frame is an accepted answer in a single round; the count after the loop
                    // decides whether the channel behaved.
                    if (n != 1) continue;
                    half++;
                }
                EXPECT_EQ(got.u32Width, uint32_t(h.w));
                std::vector<uint8_t> bytes(vpp_ref::plane_bytes(h.ref_fmt, uint32_t(h.stride), uint32_t(h.h)));
                ASSERT_TRUE(mem_io(got.u64PhyAddr[0], bytes.data(), bytes.size(), false));
                EXPECT_EQ(bytes, vpp_ref::reference(pic.data(), vpp_ref::NV12, wi, hi, wi, h.ref_fmt, h.w, h.h, h.stride));
                ZV_VIDEO_FRAME_T copy = got;
                EXPECT_EQ(c[size_t(k)].ioctl(IVPS_CHN_FRAME_RELEASE, &copy), 0);
            }
        }
        // Of two frames exactly one must reach the channel at 1500 of 3000. Which of the two it is
        // stays open; none or both would fail.
        EXPECT_EQ(half, 1) << "the half-rate channel";
        EXPECT_EQ(g.ioctl(IVPS_GRP_STOP), 0);
        // The channel nodes are closed before the group they belong to is destroyed.
        c.clear();
        EXPECT_EQ(g.ioctl(IVPS_GRP_DESTROY), 0);
    }
    EXPECT_TRUE(in.refs_become(blk, 1));
    in.put(blk);
}

// Regions on the pass-through filters of two hardware channels: an OSD canvas on channel 1's
// and a mosaic and a cover on channel 2's show in that channel's output only (the masks on its
// scaled picture); channel 0 stays plain; detached, every channel is plain again.
TEST_F(zv_vpp_group, regions_on_pass_through_filters_show_in_their_channel_only) {
    const int wi = 96, hi = 64, grp = 70;
    struct hw_chn {
        int fmt;
        uint16_t ref_fmt;
        int w, h, stride;
    };
    const hw_chn chns[3] = {{161, vpp_ref::RGB888, 48, 32, 48 * 3}, {3, vpp_ref::NV12, 96, 64, 96}, {3, vpp_ref::NV12, 48, 32, 48}};
    pool in(wi * hi * 3 / 2, 2), out(96 * 64 * 3 / 2, 12);
    ASSERT_EQ(in.rc(), 0);
    ASSERT_EQ(out.rc(), 0);
    uint32_t blk = in.get();
    ASSERT_NE(blk, 0u);
    std::vector<uint8_t> pic(size_t(wi) * hi * 3 / 2);
    for (size_t k = 0; k < pic.size(); k++) pic[k] = uint8_t((k % wi) * 6 + (k / wi) * 3 + (k % 5) * 17);
    ASSERT_TRUE(mem_io(in.phys(blk), pic.data(), pic.size(), true));
    const osd_ref::layer l{199, 40, 20, 16, 8, 16, 180, 0, 0, 0, false, false, 0, 0};
    std::vector<uint8_t> bm(size_t(l.stride) * 4 * l.h);
    for (size_t k = 0; k < bm.size(); k++) bm[k] = uint8_t(k * 23 + (k % 4 == 3 ? k * 70 : 0));
    std::vector<std::vector<uint8_t>> plain(3), drawn(3);
    for (int k = 0; k < 3; k++)
        plain[size_t(k)] = vpp_ref::reference(pic.data(), vpp_ref::NV12, wi, hi, wi, chns[k].ref_fmt, chns[k].w,
                                              chns[k].h, chns[k].stride);
    // Channel 0 has no region, so its expected output in round 0 is the plain one; this is what
    // catches a region leaking into a neighbour.
    drawn[0] = plain[0];
    {
        vpp_ref::pic m = vpp_ref::read_pic(pic.data(), pic.data() + wi * hi, vpp_ref::NV12, wi, hi, wi);
        // Channel 1 has the input's size and format, so blending onto the unscaled picture gives
        // its output directly.
        osd_ref::blend_yuv(m, l, bm);
        drawn[1] = vpp_ref::write_pic(m, vpp_ref::NV12, wi);
        vpp_ref::pic q = vpp_ref::read_pic(pic.data(), pic.data() + wi * hi, vpp_ref::NV12, wi, hi, wi);
        // Here the picture is scaled to 48 x 32 before the masks are drawn, the reverse of the
        // channel-filter tests. A pass-through filter's regions are given in the coordinates of
        // its own output, so the mosaic covers columns 4 to 19 of the small picture.
        vpp_ref::scale_axis(q, 48, true);
        vpp_ref::scale_axis(q, 32, false);
        vpp_ref::mosaic(q, 4, 4, 4 + 16, 4 + 8, 4, 4);
        vpp_ref::cover_rect(q, 24, 16, 24 + 16, 16 + 12, 0, 0xF0A020, 200, true);
        drawn[2] = vpp_ref::write_pic(q, vpp_ref::NV12, 48);
    }
    // Both drawn pictures must differ from the plain ones, or the test would also pass with the
    // regions ignored.
    ASSERT_NE(drawn[1], plain[1]);
    ASSERT_NE(drawn[2], plain[2]);

    node g = grp_node(grp);
    auto a = grp_attr();
    ASSERT_EQ(g.ioctl(IVPS_GRP_CREATE, &a), 0);
    auto p = pipeline(3, 4);
    engage(p->tFilter[0][0], 3, wi, hi);
    p->tFilter[0][0].eDstPicFormat = 3;
    p->tFilter[0][0].nDstPicStride = wi;
    for (int k = 0; k < 3; k++) {
        ZV_IVPS_FILTER_T& f = p->tFilter[k + 1][0];
        engage(f, 0, uint32_t(chns[k].w), uint32_t(chns[k].h));
        f.eDstPicFormat = chns[k].fmt;
        f.nDstPicStride = uint32_t(chns[k].stride);
    }
    ASSERT_EQ(g.ioctl(IVPS_GRP_ATTR_SET, p.get()), 0);
    ivps_grp_attr_ext x{};
    x.grp = grp;
    x.chn = -1;
    x.type = IVPS_ATTR_POOL;
    x.pool.ePoolSrc = 2;
    x.pool.PoolId = out.id();
    ASSERT_EQ(g.ioctl(IVPS_GRP_ATTR_SET_EXT, &x), 0);
    std::vector<node> c;
    for (int k = 0; k < 3; k++) {
        c.push_back(chn_node(grp, k));
        ASSERT_EQ(c.back().ioctl(IVPS_CHN_ENABLE), 0) << k;
        int32_t timeout = 20000;
        ASSERT_EQ(c.back().ioctl(IVPS_CHN_READ_TIMEOUT, &timeout), 0);
    }
    ASSERT_EQ(g.ioctl(IVPS_GRP_START), 0);

    node rgn("/dev/ivps_rgn0");
    const int h1 = rgn.ioctl(IVPS_RGN_CREATE), h2 = rgn.ioctl(IVPS_RGN_CREATE);
    ASSERT_GE(h1, 0);
    ASSERT_GE(h2, 0);
    // The row is the channel number plus one, as in tFilter: handle 1 on group 70 for channel 1
    // gives 0x14620.
    uint32_t word = uint32_t(h1) << 16 | uint32_t(grp) << 8 | 2u << 4 | 0u;  // channel 1's filter
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_ATTACH, &word), 0);
    word = uint32_t(h2) << 16 | uint32_t(grp) << 8 | 3u << 4 | 0u;  // channel 2's filter
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_ATTACH, &word), 0);
    auto cfg = std::make_unique<ivps_rgn_cfg>();
    std::memset(cfg.get(), 0, sizeof(*cfg));
    cfg->handle = int16_t(h1);
    cfg->disp.tChnAttr.nAlpha = uint16_t(l.alpha);
    cfg->disp.tChnAttr.eFormat = 199;
    cfg->disp.nNum = 1;
    cfg->disp.arrDisp[0].bShow = 1;
    cfg->disp.arrDisp[0].eType = ZV_IVPS_RGN_TYPE_OSD;
    cfg->disp.arrDisp[0].uDisp.tOSD.u32DstXoffset = 40;
    cfg->disp.arrDisp[0].uDisp.tOSD.u32DstYoffset = 20;
    cfg->disp.arrDisp[0].uDisp.tOSD.u32BmpWidth = 16;
    cfg->disp.arrDisp[0].uDisp.tOSD.u32BmpHeight = 8;
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, cfg.get()), 0);
    ASSERT_EQ(std::vector<int>({cfg->canvas.x0, cfg->canvas.y0, cfg->canvas.width, cfg->canvas.height}),
              std::vector<int>({l.x0, l.y0, l.w, l.h}));
    // The canvas address must be used before the record is cleared for the second region below, as
    // this is the one place that holds it.
    ASSERT_TRUE(mem_io(cfg->canvas.back_addr, bm.data(), bm.size(), true));
    uint32_t hh1 = uint32_t(h1), hh2 = uint32_t(h2);
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_UPDATE, &hh1), 0);
    // The record is reused, so it is cleared first; otherwise the OSD entry and the returned
    // canvas of the first region would go along with the second one's settings.
    std::memset(cfg.get(), 0, sizeof(*cfg));
    cfg->handle = int16_t(h2);
    cfg->disp.tChnAttr.nAlpha = 255;
    cfg->disp.tChnAttr.eFormat = 199;
    cfg->disp.nNum = 2;
    ZV_IVPS_RGN_DISP_T* d = cfg->disp.arrDisp;
    d[0].bShow = d[1].bShow = 1;
    d[0].eType = ZV_IVPS_RGN_TYPE_MOSAIC;
    d[0].uDisp.tMosaic.tRect = {4, 4, 16, 8};
    d[0].uDisp.tMosaic.eBklSize = 1;  // 4 x 4 blocks
    d[1].eType = ZV_IVPS_RGN_TYPE_RECT;
    d[1].uDisp.tPolygon.u.tRect = {24, 16, 16, 12};
    d[1].uDisp.tPolygon.bSolid = 1;
    d[1].uDisp.tPolygon.nColor = 0xF0A020;
    d[1].uDisp.tPolygon.nAlpha = 200;
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, cfg.get()), 0);
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_UPDATE, &hh2), 0);

    for (int round = 0; round < 2; round++) {
        auto sent = frame_of(in, blk, 3 + round);
        sent.frame.u32Width = wi;
        sent.frame.u32Height = hi;
        sent.frame.u32PicStride[0] = sent.frame.u32PicStride[1] = wi;
        sent.frame.u64PhyAddr[1] = sent.frame.u64PhyAddr[0] + wi * hi;
        sent.frame.u32FrameSize = wi * hi * 3 / 2;
        ASSERT_EQ(g.ioctl(IVPS_GRP_SEND, &sent), 0);
        for (int k = 0; k < 3; k++) {
            SCOPED_TRACE(k);
            ZV_VIDEO_FRAME_T got{};
            int n = 0;
            for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); n == 0 && std::chrono::steady_clock::now() < end;) n = c[size_t(k)].read_frame(&got);
            ASSERT_EQ(n, 1) << "round " << round;
            std::vector<uint8_t> bytes(plain[size_t(k)].size());
            ASSERT_TRUE(mem_io(got.u64PhyAddr[0], bytes.data(), bytes.size(), false));
            EXPECT_EQ(bytes, round == 0 ? drawn[size_t(k)] : plain[size_t(k)])
                << (round == 0 ? "with the regions" : "after the detach");
            ZV_VIDEO_FRAME_T copy = got;
            EXPECT_EQ(c[size_t(k)].ioctl(IVPS_CHN_FRAME_RELEASE, &copy), 0);
        }
        // The regions are detached once all three channels of round 0 have been read, so no output
        // of that round can miss its drawing; the same input block then yields plain pictures on
        // all of them.
        if (round == 0) {
            ASSERT_EQ(rgn.ioctl(IVPS_RGN_DETACH, &hh1), 0);
            ASSERT_EQ(rgn.ioctl(IVPS_RGN_DETACH, &hh2), 0);
        }
    }
    EXPECT_EQ(rgn.ioctl(IVPS_RGN_DESTROY, &hh1), 0);
    EXPECT_EQ(rgn.ioctl(IVPS_RGN_DESTROY, &hh2), 0);
    EXPECT_EQ(g.ioctl(IVPS_GRP_STOP), 0);
    // As the nodes live in a vector, they are closed explicitly here, between stopping the group
    // and destroying it.
    c.clear();
    EXPECT_EQ(g.ioctl(IVPS_GRP_DESTROY), 0);
    // The two jobs and the two detached regions must leave the input with the test's own reference
    // and no other.
    EXPECT_TRUE(in.refs_become(blk, 1));
    in.put(blk);
}

}  // namespace
