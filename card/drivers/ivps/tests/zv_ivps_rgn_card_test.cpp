// zv_ivps regions as card processes drive them on an emulated card: the handle and map tables,
// the configuration into masks and canvases, canvas buffers across updates, and the status
// file. The map an update pushes is read back from the loop-back VPP table's view of it.
#include <cstdio>
#include <memory>
#include <vector>

#include "zv_ivps_card_support.hpp"

namespace {

using namespace ivps_test;

// Fixture for the region tests. It works through device nodes as a card process would: a group
// with a channel is set up, a region handle is created and attached to a filter, a configuration
// is stored with IVPS_RGN_GRP_CFG, and IVPS_RGN_UPDATE then pushes it to the engine. Results are
// read back from the canvas the driver writes into the configuration and from files under /proc.
class zv_ivps_rgn : public card {
protected:
    void SetUp() override {
        card::SetUp();
        rgn = node("/dev/ivps_rgn0");
        ASSERT_GE(rgn.fd(), 0);
    }
    // Group `grp` with channel 0 through the loop-back VPP table (region filter: pipe 1, 0).
    std::unique_ptr<node> vpp_group(int grp) {
        auto g = std::make_unique<node>(grp_node(grp));
        auto a = grp_attr();
        EXPECT_EQ(g->ioctl(IVPS_GRP_CREATE, &a), 0);
        auto p = pipeline(1, 2);
        engage(p->tFilter[1][0], 3);
        // The pipeline is set before the channel is enabled, so that the enable finds the filter
        // that the region will be attached to.
        EXPECT_EQ(g->ioctl(IVPS_GRP_ATTR_SET, p.get()), 0);
        m_chn = chn_node(grp, 0);
        EXPECT_EQ(m_chn.ioctl(IVPS_CHN_ENABLE), 0);
        return g;
    }
    int cmd(unsigned c, uint32_t v) { return rgn.ioctl(c, &v); }
    // Packs the target of an attach: handle 1 on group 20, pipe 1, filter 0 gives 0x00011410. The
    // fields are not masked, so a value too large for its place would run into the next one.
    static uint32_t word(uint32_t h, uint32_t grp, uint32_t pipe, uint32_t filter) {
        return h << 16 | grp << 8 | pipe << 4 | filter;
    }
    static std::unique_ptr<ivps_rgn_cfg> cfg(int16_t h) {
        auto c = std::make_unique<ivps_rgn_cfg>();
        std::memset(c.get(), 0, sizeof(*c));
        c->handle = h;
        // An alpha of 0 is refused by the driver, so the otherwise zeroed configuration needs a
        // value here before it can be accepted.
        c->disp.tChnAttr.nAlpha = 128;
        c->disp.tChnAttr.eFormat = 3;
        std::memset(&c->canvas, 0xEE, sizeof(c->canvas));  // shows whether it was written back
        return c;
    }
    // Appends a display to the configuration and returns a reference into it, which the caller
    // uses to fill in the fields of its type. The reference is valid as long as the configuration
    // lives.
    static ZV_IVPS_RGN_DISP_T& add(ivps_rgn_cfg& c, int type) {
        ZV_IVPS_RGN_DISP_T& d = c.disp.arrDisp[c.disp.nNum++];
        d.bShow = 1;
        d.eType = type;
        return d;
    }
    static void osd(ivps_rgn_cfg& c, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        auto& o = add(c, ZV_IVPS_RGN_TYPE_OSD).uDisp.tOSD;
        o.u32DstXoffset = x;
        o.u32DstYoffset = y;
        o.u32BmpWidth = w;
        o.u32BmpHeight = h;
    }
    std::string view() const { return read_text("/proc/zv_proc/ivps_test_rgn"); }
    // Tells whether the driver wrote the canvas back, by comparing it with the 0xEE pattern that
    // cfg left there. It means something only for a configuration that came from cfg.
    static bool written(const ivps_rgn_cfg& c) {
        ivps_rgn_canvas untouched;
        std::memset(&untouched, 0xEE, sizeof(untouched));
        return std::memcmp(&c.canvas, &untouched, sizeof(untouched)) != 0;
    }

    node rgn;
    node m_chn;
};

TEST_F(zv_ivps_rgn, handle_table) {
    // A create returns the handle itself, from 0 to 383, so 0 is a valid handle.
    for (int h = 0; h < 384; ++h) ASSERT_EQ(rgn.ioctl(IVPS_RGN_CREATE), h);
    EXPECT_EQ(rgn.ioctl(IVPS_RGN_CREATE), -1) << "the 385th";
    EXPECT_EQ(cmd(IVPS_RGN_DESTROY, 5), 0);
    // Three different refusals: a handle that is in range but free gives -2047, one past the table
    // gives -10, and one that is still attached gives -21 in the next test.
    EXPECT_EQ(cmd(IVPS_RGN_DESTROY, 5), -2047);
    EXPECT_EQ(cmd(IVPS_RGN_DESTROY, 384), -10);
    EXPECT_EQ(rgn.ioctl(IVPS_RGN_CREATE), 5) << "lowest free first";
    EXPECT_EQ(rgn.ioctl(0x1019), 10) << "unknown command";
    rgn.close();  // the last close frees every handle
    rgn = node("/dev/ivps_rgn0");
    EXPECT_EQ(rgn.ioctl(IVPS_RGN_CREATE), 0);
}

TEST_F(zv_ivps_rgn, attach_share_and_detach) {
    auto g = vpp_group(20);
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_CREATE), 0);
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_CREATE), 1);
    EXPECT_EQ(cmd(IVPS_RGN_ATTACH, word(0, 20, 6, 0)), -10) << "pipe 6";
    EXPECT_EQ(cmd(IVPS_RGN_ATTACH, word(0, 20, 1, 3)), -10) << "filter 3";
    EXPECT_EQ(cmd(IVPS_RGN_UPDATE, 0), -21) << "not attached";
    ASSERT_EQ(cmd(IVPS_RGN_ATTACH, word(0, 20, 1, 0)), 0);
    EXPECT_EQ(cmd(IVPS_RGN_ATTACH, word(0, 20, 1, 0)), -17) << "already attached";
    // Two regions may share one filter; what was refused above is the same region attached a
    // second time.
    ASSERT_EQ(cmd(IVPS_RGN_ATTACH, word(1, 20, 1, 0)), 0);
    EXPECT_EQ(cmd(IVPS_RGN_DESTROY, 1), -21) << "attached";

    for (int16_t h = 0; h < 2; ++h) {
        auto c = cfg(h);
        auto& m = add(*c, ZV_IVPS_RGN_TYPE_MOSAIC).uDisp.tMosaic;
        // Mosaic windows lie on a grid of 128: x 130 is rounded down to 128, and 430 to 384, which
        // is 3 * 128. The y of 40 falls in the first row, at 0.
        m.tRect = {static_cast<int16_t>(130 + 300 * h), 40, 10, 10};
        ASSERT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, c.get()), 0);
        // Storing the configuration does not reach the engine; the update does that. Both regions
        // end up in one map, as masks 0 and 1.
        ASSERT_EQ(cmd(IVPS_RGN_UPDATE, static_cast<uint32_t>(h)), 0);
    }
    std::string v = view();
    EXPECT_NE(v.find("attached 2"), std::string::npos) << v;
    EXPECT_NE(v.find("mask 0 kind 0 crop 128 0 128 128"), std::string::npos) << "mosaic crop grid\n" << v;
    EXPECT_NE(v.find("mask 1 kind 0 crop 384 0 128 128"), std::string::npos) << v;

    // A detach pushes the reduced map by itself: the view changes without an update in between.
    ASSERT_EQ(cmd(IVPS_RGN_DETACH, 1), 0);
    EXPECT_EQ(cmd(IVPS_RGN_DETACH, 1), -2047);
    v = view();
    EXPECT_NE(v.find("attached 1"), std::string::npos) << v;
    EXPECT_NE(v.find("mask 0 kind 0"), std::string::npos) << "the other region's mask stays\n" << v;
    EXPECT_EQ(v.find("mask 1 "), std::string::npos) << v;
    ASSERT_EQ(cmd(IVPS_RGN_DETACH, 0), 0);
    v = view();
    EXPECT_NE(v.find("attached 0"), std::string::npos) << v;
    EXPECT_EQ(v.find("mask "), std::string::npos) << "the map was pushed empty\n" << v;
    EXPECT_EQ(cmd(IVPS_RGN_DESTROY, 1), 0);

    // A filter without a work queue: the update waits for it.
    ASSERT_EQ(cmd(IVPS_RGN_ATTACH, word(0, 21, 1, 0)), 0);
    EXPECT_EQ(cmd(IVPS_RGN_UPDATE, 0), 0);
}

TEST_F(zv_ivps_rgn, masks_from_lines_and_polygons) {
    auto g = vpp_group(22);
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_CREATE), 0);
    ASSERT_EQ(cmd(IVPS_RGN_ATTACH, word(0, 22, 1, 0)), 0);
    // Three shown shapes that can each be done as a four-cornered mask, and a mosaic that is
    // switched off. The hidden mosaic gets no mask but still has its row, marked N, in the status
    // file.
    auto c = cfg(0);
    auto& l = add(*c, ZV_IVPS_RGN_TYPE_LINE).uDisp.tLine;
    l.tPTs[0] = {100, 50};
    l.tPTs[1] = {100, 10};
    l.nLineWidth = 1;
    l.nAlpha = 200;
    auto& r = add(*c, ZV_IVPS_RGN_TYPE_RECT).uDisp.tPolygon;
    r.u.tRect = {10, 300, 100, 50};
    r.nAlpha = 100;
    auto& q = add(*c, ZV_IVPS_RGN_TYPE_POLYGON).uDisp.tPolygon;
    q.nPointNum = 4;
    q.nAlpha = 50;
    ZV_POINT_T pts[4] = {{0, 0}, {200, 0}, {200, 300}, {0, 300}};
    std::memcpy(q.u.tPTs, pts, sizeof(pts));
    add(*c, ZV_IVPS_RGN_TYPE_MOSAIC).bShow = 0;
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, c.get()), 0);
    EXPECT_FALSE(written(*c)) << "no canvas";
    ASSERT_EQ(cmd(IVPS_RGN_UPDATE, 0), 0);
    std::string v = view();
    EXPECT_NE(v.find("hw_mode 1"), std::string::npos) << v;
    // Across, the windows are multiples of 128: the line at 99 to 101 fits in 128, while the
    // polygon up to 200 needs 256. Down, the line from 10 to 50 gets the rows from 8 to 52, and
    // the rectangle from 300 to 350 those from 256 to 384.
    EXPECT_NE(v.find("mask 0 kind 1 crop 0 8 128 44 pts 99,10 101,10 101,50 99,50"), std::string::npos) << v;
    EXPECT_NE(v.find("mask 1 kind 1 crop 0 256 128 128 pts 10,300 110,300 110,350 10,350"), std::string::npos) << v;
    EXPECT_NE(v.find("mask 2 kind 1 crop 0 0 256 300 pts 0,0 200,0 200,300 0,300"), std::string::npos) << v;
    EXPECT_EQ(v.find("mask 3"), std::string::npos) << v;
    // the status file's display tables: one row per display of each type
    std::string report = read_text("/proc/zv_proc/rgn");
    // (the stored line: its width made even, its points in order)
    EXPECT_NE(report.find("\n0     Y     2         #000000  (100,10)->(100,50)"), std::string::npos) << report;
    EXPECT_NE(report.find("0      Y     0         N      #000000   10     300    100    50      N       [0      0     ]\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\n0     Y     0         4        N      #000000  (0,0)->(200,0)->(200,300)->(0,300)"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("0      N     3       2*2       0       0      0      0     \n"), std::string::npos) << report;
    EXPECT_NE(report.find("OSD INFO"), std::string::npos) << report;

    struct {
        const char* what;
        void (*edit)(ivps_rgn_cfg&);
        int want;
    } bad[] = {
        {"crossed polygon",
         [](ivps_rgn_cfg& k) {
             auto& p = k.disp.arrDisp[0];
             p.eType = ZV_IVPS_RGN_TYPE_POLYGON;
             p.uDisp.tPolygon.nPointNum = 4;
             p.uDisp.tPolygon.nAlpha = 9;
             ZV_POINT_T x[4] = {{0, 0}, {200, 300}, {200, 0}, {0, 300}};
             std::memcpy(p.uDisp.tPolygon.u.tPTs, x, sizeof(x));
         },
         -10},
        {"three points", [](ivps_rgn_cfg& k) { k.disp.arrDisp[2].uDisp.tPolygon.nPointNum = 3; }, -10},
        {"33 displays", [](ivps_rgn_cfg& k) { k.disp.nNum = 33; }, -10},
        {"alpha 0", [](ivps_rgn_cfg& k) { k.disp.tChnAttr.nAlpha = 0; }, -10},
        {"line alpha 0", [](ivps_rgn_cfg& k) { k.disp.arrDisp[0].uDisp.tLine.nAlpha = 0; }, -10},
        {"mosaic of width 0",
         [](ivps_rgn_cfg& k) {
             k.disp.arrDisp[0].eType = ZV_IVPS_RGN_TYPE_MOSAIC;
             k.disp.arrDisp[0].uDisp.tMosaic.tRect = {0, 0, 0, 8};
         },
         -10},
        {"handle 384", [](ivps_rgn_cfg& k) { k.handle = 384; }, -10},
    };
    // Each case starts from a new copy of the configuration accepted above and changes one thing,
    // so a refusal can be traced to that change. The canvas is left out of the copy.
    for (auto& b : bad) {
        auto k = cfg(0);
        std::memcpy(&k->disp, &c->disp, sizeof(k->disp));
        b.edit(*k);
        EXPECT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, k.get()), b.want) << b.what;
    }

    // One six-point polygon makes the map canvas-drawn: no masks, the polygon's colour.
    auto six = cfg(0);
    auto& hex = add(*six, ZV_IVPS_RGN_TYPE_POLYGON).uDisp.tPolygon;
    hex.nPointNum = 6;
    hex.nColor = 0x123456;
    ZV_POINT_T h6[6] = {{10, 10}, {50, 10}, {70, 30}, {50, 50}, {10, 50}, {0, 30}};
    std::memcpy(hex.u.tPTs, h6, sizeof(h6));
    auto& line = add(*six, ZV_IVPS_RGN_TYPE_LINE).uDisp.tLine;
    line.tPTs[0] = {0, 0};
    line.tPTs[1] = {40, 40};
    line.nAlpha = 1;
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, six.get()), 0);
    ASSERT_TRUE(written(*six));
    EXPECT_EQ(six->canvas.hw_mode, 0);
    // The colour is that of the polygon; the line added after it does not replace it.
    EXPECT_EQ(six->canvas.chn_attr.nBitColor.nColor, 0x123456u);
    EXPECT_EQ(six->canvas.x0, 0);
    EXPECT_EQ(six->canvas.width, 86) << "(margin 16 + right 70 + 1 - x0 0) with bit 0 cleared";
    ASSERT_EQ(cmd(IVPS_RGN_UPDATE, 0), 0);
    v = view();
    EXPECT_NE(v.find("hw_mode 0"), std::string::npos) << v;
    EXPECT_EQ(v.find("mask "), std::string::npos) << v;
}

// The status file with a display group the configuration took as given: a single-canvas flag
// out of range is shown as "NULL" (it is stored as 2), a display of an unknown type counts in
// no column, and a mosaic's block size is named "4*4".
TEST_F(zv_ivps_rgn, region_report_of_odd_values) {
    auto g = vpp_group(23);
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_CREATE), 0);
    ASSERT_EQ(cmd(IVPS_RGN_ATTACH, word(0, 23, 1, 0)), 0);
    auto c = cfg(0);
    // Neither this flag nor the display type 9 below is refused when the configuration is stored,
    // so the status file has to cope with both.
    c->disp.tChnAttr.bSingleCanvas = 5;
    auto& m = add(*c, ZV_IVPS_RGN_TYPE_MOSAIC).uDisp.tMosaic;
    m.tRect = {16, 16, 32, 32};
    m.eBklSize = 1;
    add(*c, 9);
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, c.get()), 0);
    // Reading twice also shows that producing the report does not change what is stored.
    for (int pass = 0; pass < 2; ++pass) {  // the stored 2 reads back the same
        std::string report = read_text("/proc/zv_proc/rgn");
        EXPECT_NE(report.find("[0      128   NV12     NULL  ]"), std::string::npos) << report;
        EXPECT_NE(report.find("   0    0       0    0   1     \n"), std::string::npos) << "one mosaic only\n" << report;
        EXPECT_NE(report.find(" 4*4       16      16     32     32    \n"), std::string::npos) << report;
    }
}

TEST_F(zv_ivps_rgn, osd_canvas_windows_and_buffers) {
    auto g = vpp_group(23);
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_CREATE), 0);
    ASSERT_EQ(cmd(IVPS_RGN_ATTACH, word(0, 23, 1, 0)), 0);
    struct {
        int32_t format;
        uint16_t x0, y0, width, height;
        uint32_t stride;
    } kinds[] = {{3, 36, 8, 102, 24, 112}, {224, 0, 8, 256, 24, 256}};
    for (auto& k : kinds) {
        auto c = cfg(0);
        c->disp.tChnAttr.eFormat = k.format;
        c->disp.tChnAttr.nZindex = 2;
        osd(*c, 37, 11, 100, 20);
        ASSERT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, c.get()), 0) << k.format;
        ASSERT_TRUE(written(*c));
        EXPECT_EQ(c->canvas.x0, k.x0) << k.format;
        EXPECT_EQ(c->canvas.y0, k.y0) << k.format;
        EXPECT_EQ(c->canvas.width, k.width) << k.format;
        EXPECT_EQ(c->canvas.height, k.height) << k.format;
        EXPECT_EQ(c->canvas.stride, k.stride) << k.format;
        EXPECT_EQ(c->canvas.size, 4096u) << k.format;
        EXPECT_EQ(c->canvas.enable, 1);
        EXPECT_EQ(c->canvas.format, static_cast<uint32_t>(k.format));
        EXPECT_NE(c->canvas.back_addr, 0u);
    }

    // The canvas query answers for handle 0; configured again with the same window, the back
    // buffer stays.
    ivps_rgn_canvas before{};
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_CANVAS_GET, &before), 0);
    // Nothing has been shown yet, so there is no display buffer; the pending flag says that the
    // back buffer waits for an update.
    EXPECT_EQ(before.switch_pending, 1);
    EXPECT_EQ(before.disp_addr, 0u);
    auto same = cfg(0);
    same->disp.tChnAttr.eFormat = 224;
    same->disp.tChnAttr.nZindex = 2;
    osd(*same, 37, 11, 100, 20);
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, same.get()), 0);
    // Keeping the buffer matters because a process may already have drawn into the address it was
    // given; a new buffer would lose that picture.
    EXPECT_EQ(same->canvas.back_addr, before.back_addr);

    // First update shows the new buffer and allocates a fresh back buffer; a second swaps them.
    ASSERT_EQ(cmd(IVPS_RGN_UPDATE, 0), 0);
    ivps_rgn_canvas after1{};
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_CANVAS_GET, &after1), 0);
    // The roles change, not the contents: the address that the process filled as the back buffer
    // becomes the display buffer, and no pixels are copied.
    EXPECT_EQ(after1.disp_addr, before.back_addr);
    EXPECT_NE(after1.back_addr, 0u);
    EXPECT_NE(after1.back_addr, after1.disp_addr);
    EXPECT_EQ(after1.switch_pending, 0);
    ASSERT_EQ(cmd(IVPS_RGN_UPDATE, 0), 0);
    ivps_rgn_canvas after2{};
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_CANVAS_GET, &after2), 0);
    // With two buffers in place an update only exchanges them, so a process has to ask for the
    // back address again after each update before it draws.
    EXPECT_EQ(after2.disp_addr, after1.back_addr);
    EXPECT_EQ(after2.back_addr, after1.disp_addr);

    // A z-index of 128 changes nothing and writes nothing back.
    auto high = cfg(0);
    high->disp.tChnAttr.nZindex = 128;
    osd(*high, 0, 0, 64, 64);
    // The call returns 0 although nothing was stored, so success alone does not mean that there is
    // a canvas to draw on.
    EXPECT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, high.get()), 0);
    EXPECT_FALSE(written(*high));
    ivps_rgn_canvas still{};
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_CANVAS_GET, &still), 0);
    EXPECT_EQ(still.disp_addr, after2.disp_addr);

    // A single canvas: the old canvas is switched off at once and both buffers replaced.
    auto single = cfg(0);
    single->disp.tChnAttr.eFormat = 3;
    single->disp.tChnAttr.nZindex = 2;
    single->disp.tChnAttr.bSingleCanvas = 1;
    osd(*single, 0, 0, 64, 64);
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, single.get()), 0);
    ASSERT_TRUE(written(*single));
    EXPECT_EQ(single->canvas.single, 1);
    // Until the next update no canvas is shown: the display address is 0 at once, and the new
    // memory is so far only the back buffer.
    EXPECT_EQ(single->canvas.disp_addr, 0u);
    EXPECT_NE(single->canvas.back_addr, 0u);

    // No display: no back buffer and nothing written; the next update drops the display buffer.
    auto none = cfg(0);
    none->disp.tChnAttr.nZindex = 2;
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_GRP_CFG, none.get()), 0);
    EXPECT_FALSE(written(*none));
    // The display buffer goes only with this update and not with the configuration, since the
    // engine may use it until the map without a canvas has been pushed.
    ASSERT_EQ(cmd(IVPS_RGN_UPDATE, 0), 0);
    ivps_rgn_canvas empty{};
    ASSERT_EQ(rgn.ioctl(IVPS_RGN_CANVAS_GET, &empty), 0);
    EXPECT_EQ(empty.size, 0u);
    EXPECT_EQ(empty.back_addr, 0u);

    // The region has no displays left but is still attached, so the status file keeps listing it
    // under group 23.
    std::string report = read_text("/proc/zv_proc/rgn");
    EXPECT_NE(report.find("REGION INFO"), std::string::npos);
    EXPECT_NE(report.find("0     23    0"), std::string::npos) << report;
}

}  // namespace
