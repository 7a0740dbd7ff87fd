// The GDC calls of the image-processing proxy end to end: QUIL_IVPS_GdcWork*, QUIL_IVPS_Dewarp and
// the LDC attribute of a group's GDC filter from this host process over the emulated card to the worker, libzv_ivps, the zv_gdc driver and
// the GDC model; the outputs read back and compared with what the correction must give.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "card_frames.hpp"
#include "ivps_suite.hpp"
#include "media_suite.hpp"
#include "quil_dmadim_api.h"
#include "quil_ivps_api.h"
#include "quil_sys_api.h"

#include <opencv2/imgproc.hpp>

namespace {

using namespace media_e2e;
using FRAME = ZV_VIDEO_FRAME_T;

constexpr ZV_S32 NV12 = 3, NV21 = 4;
constexpr uint32_t W = 128, H = 64, SIZE = W * H * 3 / 2;
constexpr ZV_S32 not_support = static_cast<ZV_S32>(0x800D0114u);

// A card pool of NV12 W x H frames.
struct frame_pool : media_e2e::frame_pool {
    explicit frame_pool(uint32_t count) : media_e2e::frame_pool(count, SIZE) {}
    FRAME take(uint32_t w = W, uint32_t h = H, ZV_S32 fmt = NV12) { return media_e2e::frame_pool::take(fmt, w, h, w, uint64_t(w) * h, 7); }
};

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
    // A W x H NV12 work of a user map read from the card mesh table at `table`.
    static ZV_IVPS_GDC_ATTR_T user_map_work(ZV_U64 table) {
        ZV_IVPS_GDC_ATTR_T a{};
        a.eGdcType = ZV_IVPS_GDC_MAP_USER;
        a.tMapUserAttr.nMeshWidth = a.tMapUserAttr.nMeshHeight = 16;
        a.tMapUserAttr.nMeshTablePhyAddr = table;
        a.nSrcWidth = W, a.nSrcHeight = H, a.nDstWidth = W, a.nDstHeight = H, a.nDstStride = W;
        a.eDstFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
        return a;
    }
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

// A user map read from a card mesh table: the table must lie in this process's memory when the
// work is set and at every run, so a work whose table went back to the card runs nothing.
TEST_F(IvpsGdcE2E, ACardMeshTableIsHeldAtEveryRun) {
    constexpr size_t k_table = 19008;  // the table the engine reads: 33 rows of 36 16-byte slots
    constexpr ZV_S32 illegal = static_cast<ZV_S32>(0x800D010Au);
    auto table = std::make_unique<card_block>(k_table);
    ASSERT_TRUE(table->ok());
    ASSERT_EQ(table->put(std::vector<uint8_t>(k_table, 0)), 0);
    ZV_IVPS_GDC_ATTR_T a = user_map_work(table->phy());
    GDC_HANDLE h = -1;
    ASSERT_EQ(QUIL_IVPS_GdcWorkCreate(&h), 0);
    ZV_IVPS_GDC_ATTR_T past = a;
    past.tMapUserAttr.nMeshTablePhyAddr = table->phy() + 64;
    EXPECT_EQ(QUIL_IVPS_GdcWorkAttrSet(h, &past), illegal) << "a table running past this process's block";
    ASSERT_EQ(QUIL_IVPS_GdcWorkAttrSet(h, &a), 0);
    FRAME out = pool().take();
    ASSERT_EQ(QUIL_IVPS_GdcWorkRun(h, &m_in, &out), 0);
    table.reset();
    out = pool().take();
    EXPECT_EQ(QUIL_IVPS_GdcWorkRun(h, &m_in, &out), illegal) << "the table went back";
    EXPECT_EQ(QUIL_IVPS_GdcWorkDestroy(h), 0);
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
    a.eDstFormat = ZV_FORMAT_RGB888;  // RGB888: not a GDC output
    EXPECT_NE(QUIL_IVPS_GdcWorkAttrSet(h, &a), 0);
    EXPECT_EQ(QUIL_IVPS_GdcWorkDestroy(h), 0);
    EXPECT_NE(QUIL_IVPS_GdcWorkDestroy(h), 0) << "twice";
}

// A fisheye work of one view filling the destination: a normal view and a ceiling panorama of a
// smooth fisheye picture, each against OpenCV's bilinear remap of the picture through the
// equidistant lens worked in the test (within the mesh's interpolation: a panorama's arc of 45
// degrees a cell strays up to about two source pixels), run twice; layouts of views the mesh
// cannot carry are refused.
TEST_F(IvpsGdcE2E, AFisheyeWorkCorrectsThroughItsView) {
    constexpr double kPi = 3.14159265358979323846;
    std::vector<uint8_t> smooth(SIZE);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) smooth[y * W + x] = static_cast<uint8_t>(20 + x + y);
    for (uint32_t y = 0; y < H / 2; ++y)
        for (uint32_t x = 0; x < W / 2; ++x) {
            smooth[W * H + y * W + 2 * x] = static_cast<uint8_t>(100 + x);
            smooth[W * H + y * W + 2 * x + 1] = static_cast<uint8_t>(90 + 2 * y);
        }
    write_card(m_in.u64PhyAddr[0], smooth);
    const cv::Mat luma(H, W, CV_8UC1, smooth.data()), chroma(H / 2, W / 2, CV_8UC2, smooth.data() + W * H);
    // lens: centre (W / 2 + 4, H / 2 - 2), radius 30 to 90 degrees
    const double f = 30 / (kPi / 2), cx = W / 2.0 + 4, cy = H / 2.0 - 2;
    auto lens = [&](cv::Vec3d d) {
        const double side = std::hypot(d[0], d[1]), rho = f * std::atan2(side, d[2]);
        return cv::Point2d(cx + rho * d[0] / side, cy + rho * d[1] / side);
    };
    ZV_IVPS_FISHEYE_RGN_ATTR_T view{};
    view.nInRadius = 10;
    view.nOutRadius = 30;
    view.nPan = 20;
    view.nTilt = 35;
    view.nHorZoom = view.nVerZoom = 16384;  // four times the lens's scale at its centre: about 80 degrees across
    view.tOutRect = {0, 0, W, H};
    struct row {
        const char* name;
        ZV_IVPS_FISHEYE_VIEW_MODE_E mode;
        double worst, mean;  // the mesh's bilinear cells of 16 pixels follow the panorama's arcs less closely
        std::function<cv::Point2d(double, double)> source;
    } rows[] = {
        {"normal view", ZV_IVPS_FISHEYE_VIEW_MODE_NORMAL, 2, 0.5,
         [&](double a, double b) {
             const double t = 35 * kPi / 180, p = 20 * kPi / 180, fz = 4 * f;
             const cv::Matx33d tilt(std::cos(t), 0, std::sin(t), 0, 1, 0, -std::sin(t), 0, std::cos(t));
             const cv::Matx33d pan(std::cos(p), -std::sin(p), 0, std::sin(p), std::cos(p), 0, 0, 0, 1);
             return lens(pan * tilt * cv::Vec3d((a - W / 2.0) / fz, (b - H / 2.0) / fz, 1));
         }},
        {"ceiling panorama", ZV_IVPS_FISHEYE_VIEW_MODE_PANORAMA, 5, 1.0,
         [&](double a, double b) {
             const double phi = (20 + 360 * a / W) * kPi / 180, rho = 10 + 20 * b / H;
             return cv::Point2d(cx + rho * std::cos(phi), cy + rho * std::sin(phi));
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ZV_IVPS_GDC_ATTR_T a{};
        a.eGdcType = ZV_IVPS_GDC_FISHEYE;
        a.tFisheyeAttr.eMountMode = ZV_IVPS_FISHEYE_MOUNT_MODE_CEILING;
        a.tFisheyeAttr.nHorOffset = 4;
        a.tFisheyeAttr.nVerOffset = -2;
        a.tFisheyeAttr.nRgnNum = 1;
        a.tFisheyeAttr.tFisheyeRgnAttr[0] = view;
        a.tFisheyeAttr.tFisheyeRgnAttr[0].eViewMode = r.mode;
        a.nSrcWidth = W, a.nSrcHeight = H, a.nDstWidth = W, a.nDstHeight = H, a.nDstStride = W;
        a.eDstFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
        cv::Mat mx(H, W, CV_32FC1), my(H, W, CV_32FC1), cmx(H / 2, W / 2, CV_32FC1), cmy(H / 2, W / 2, CV_32FC1);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                const cv::Point2d s = r.source(x, y);
                mx.at<float>(int(y), int(x)) = float(s.x);
                my.at<float>(int(y), int(x)) = float(s.y);
                if (x % 2 == 0 && y % 2 == 0) {
                    cmx.at<float>(int(y / 2), int(x / 2)) = float(s.x / 2);
                    cmy.at<float>(int(y / 2), int(x / 2)) = float(s.y / 2);
                }
            }
        cv::Mat want, want_uv;
        cv::remap(luma, want, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        cv::remap(chroma, want_uv, cmx, cmy, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        GDC_HANDLE h = -1;
        ASSERT_EQ(QUIL_IVPS_GdcWorkCreate(&h), 0);
        ASSERT_EQ(QUIL_IVPS_GdcWorkAttrSet(h, &a), 0);
        const FRAME given = pool().take();
        for (int run = 0; run < 2; ++run) {
            FRAME out = given;
            write_card(out.u64PhyAddr[0], std::vector<uint8_t>(SIZE, 0xEE));
            ASSERT_EQ(QUIL_IVPS_GdcWorkRun(h, &m_in, &out), 0);
            auto px = read_card(out.u64PhyAddr[0], SIZE);
            const cv::Mat got(H, W, CV_8UC1, px.data()), got_uv(H / 2, W / 2, CV_8UC2, px.data() + W * H);
            cv::Mat diff, diff_uv;
            cv::absdiff(got, want, diff);
            cv::absdiff(got_uv, want_uv, diff_uv);
            double worst = 0, worst_uv = 0;
            cv::minMaxLoc(diff, nullptr, &worst);
            cv::minMaxLoc(diff_uv.reshape(1), nullptr, &worst_uv);
            EXPECT_LE(worst, r.worst) << "run " << run;
            EXPECT_LE(worst_uv, r.worst) << "run " << run;
            EXPECT_LT(cv::mean(diff)[0], r.mean) << "run " << run;
        }
        EXPECT_EQ(QUIL_IVPS_GdcWorkDestroy(h), 0);
    }
    // two views, a view short of the destination, a view mode the queries refuse
    GDC_HANDLE h = -1;
    ASSERT_EQ(QUIL_IVPS_GdcWorkCreate(&h), 0);
    ZV_IVPS_GDC_ATTR_T a{};
    a.eGdcType = ZV_IVPS_GDC_FISHEYE;
    a.tFisheyeAttr.nRgnNum = 2;
    a.tFisheyeAttr.tFisheyeRgnAttr[0] = a.tFisheyeAttr.tFisheyeRgnAttr[1] = view;
    a.nSrcWidth = W, a.nSrcHeight = H, a.nDstWidth = W, a.nDstHeight = H, a.nDstStride = W;
    a.eDstFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
    EXPECT_EQ(QUIL_IVPS_GdcWorkAttrSet(h, &a), not_support) << "two views";
    a.tFisheyeAttr.nRgnNum = 1;
    a.tFisheyeAttr.tFisheyeRgnAttr[0].tOutRect.nW = W / 2;
    EXPECT_EQ(QUIL_IVPS_GdcWorkAttrSet(h, &a), not_support) << "a view of half the destination";
    a.tFisheyeAttr.tFisheyeRgnAttr[0].tOutRect.nW = W;
    a.tFisheyeAttr.tFisheyeRgnAttr[0].eViewMode = static_cast<ZV_IVPS_FISHEYE_VIEW_MODE_E>(9);
    EXPECT_EQ(QUIL_IVPS_GdcWorkAttrSet(h, &a), static_cast<ZV_S32>(0x800D010Au)) << "view mode 9";
    int32_t bad_type = -1;
    std::memcpy(&a.eGdcType, &bad_type, sizeof bad_type);
    EXPECT_EQ(QUIL_IVPS_GdcWorkAttrSet(h, &a), static_cast<ZV_S32>(0x800D010Au)) << "GDC type -1";
    EXPECT_EQ(QUIL_IVPS_GdcWorkDestroy(h), 0);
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
    d.eImgFormat = ZV_FORMAT_RGB888;  // RGB888: not a GDC output
    EXPECT_NE(QUIL_IVPS_Dewarp(&m_in, &out, &d), 0);
}

// A group of one channel whose filter 0 runs on the GDC engine, its outputs from `out_pool`: the
// group's own filter (pipe 0, no dewarp set) or channel 0's (pipe 1) with `cfg`. The first
// refusal of its set-up, else 0 with the group started.
ZV_S32 make_gdc_group(ZV_POOL out_pool, IVPS_GRP* g, int pipe = 0, const ZV_IVPS_GDC_CFG_T* cfg = nullptr) {
    ZV_IVPS_GRP_ATTR_T ga{};
    *g = -1;
    ZV_S32 rc = QUIL_IVPS_CreateGrpEx(g, &ga);
    if (rc != 0)
        return rc;
    auto p = std::make_unique<ZV_IVPS_PIPELINE_ATTR_T>();
    std::memset(p.get(), 0, sizeof(*p));
    p->nOutChnNum = 1;
    p->nOutFifoDepth[0] = 2;
    ZV_IVPS_FILTER_T& f = p->tFilter[pipe][0];
    f.bEngage = ZV_TRUE;
    f.eEngine = ZV_IVPS_ENGINE_GDC;
    f.nDstPicWidth = W;
    f.nDstPicHeight = H;
    f.nDstPicStride = W;
    f.eDstPicFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
    if (cfg)
        f.tGdcCfg = *cfg;
    return start_user_pool_group(*g, p.get(), out_pool);
}

IVPS_GRP gdc_group(ZV_POOL out_pool) {
    IVPS_GRP g = -1;
    EXPECT_EQ(make_gdc_group(out_pool, &g), 0);
    return g;
}

// `in` through the started group: channel 0's picture as W x H NV12 bytes, empty on failure.
std::vector<uint8_t> group_output(IVPS_GRP g, const FRAME& in) {
    FRAME f = in;
    f.u32FrameSize = SIZE;
    EXPECT_EQ(QUIL_IVPS_SendFrame(g, &f, -1), 0);
    FRAME got{};
    const ZV_S32 rc = QUIL_IVPS_GetChnFrame(g, 0, &got, 30000);
    EXPECT_EQ(rc, 0) << "the group's output";
    if (rc != 0)
        return {};
    EXPECT_EQ(got.u32Width, W);
    EXPECT_EQ(got.u32Height, H);
    const size_t c_off = size_t(got.u64PhyAddr[1] - got.u64PhyAddr[0]);
    EXPECT_GE(c_off, size_t(got.u32PicStride[0]) * H);
    const auto all = read_card(got.u64PhyAddr[0], c_off + size_t(got.u32PicStride[1]) * H / 2);
    std::vector<uint8_t> px(SIZE);
    for (uint32_t r = 0; r < H; ++r) std::memcpy(&px[r * W], &all[size_t(r) * got.u32PicStride[0]], W);
    for (uint32_t r = 0; r < H / 2; ++r)
        std::memcpy(&px[W * H + r * W], &all[c_off + size_t(r) * got.u32PicStride[1]], W);
    EXPECT_EQ(QUIL_IVPS_ReleaseChnFrame(g, 0, &got), 0);
    return px;
}

// A user-map filter of a group's channel runs on the caller's card mesh table: its frames equal
// the GDC work's output for the same table (the picture moved 8 pixels). The filter's set-up
// refuses a user map without a table and a perspective whose last entry is 0, and its output
// attribute refuses an aspect mode, the frames unchanged.
TEST_F(IvpsGdcE2E, AUserMapFilterOfAGroupEqualsTheWorkOfItsTable) {
    constexpr size_t k_table = 19008;  // 33 rows of 36 16-byte slots
    constexpr int SHIFT = 8;
    auto table = std::make_unique<card_block>(k_table);
    ASSERT_TRUE(table->ok());
    std::vector<uint8_t> mesh(k_table, 0);
    for (int r = 0; r < 33; ++r)
        for (int n = 0; n < 33; ++n) {
            const uint64_t node = SHIFT * 1024;  // x in bits 0-24, y 0
            std::memcpy(&mesh[size_t(r) * 576 + size_t(n) * 16], &node, sizeof node);
        }
    ASSERT_EQ(table->put(mesh), 0);

    ZV_IVPS_GDC_ATTR_T a = user_map_work(table->phy());
    GDC_HANDLE h = -1;
    ASSERT_EQ(QUIL_IVPS_GdcWorkCreate(&h), 0);
    ASSERT_EQ(QUIL_IVPS_GdcWorkAttrSet(h, &a), 0);
    FRAME work = pool().take();
    ASSERT_EQ(QUIL_IVPS_GdcWorkRun(h, &m_in, &work), 0);
    const auto by_work = read_card(work.u64PhyAddr[0], SIZE);
    EXPECT_EQ(QUIL_IVPS_GdcWorkDestroy(h), 0);
    size_t moved = 0;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) moved += by_work[y * W + x] == luma(std::min(x + SHIFT, W - 1), y);
    ASSERT_EQ(moved, size_t(W * H)) << "the work's own picture";

    ZV_IVPS_GDC_CFG_T cfg{};
    cfg.eDewarpType = ZV_IVPS_DEWARP_MAP_USER;
    cfg.tMapUserAttr.nMeshWidth = cfg.tMapUserAttr.nMeshHeight = 16;
    cfg.tMapUserAttr.nMeshTablePhyAddr = table->phy();
    frame_pool outs(8);
    ASSERT_NE(outs.id, ZV_INVALID_POOLID);
    IVPS_GRP g = -1;
    ASSERT_EQ(make_gdc_group(outs.id, &g, 1, &cfg), 0);
    EXPECT_EQ(group_output(g, m_in), by_work);
    ZV_IVPS_CHN_ATTR_T ca{};
    ca.nDstPicWidth = W, ca.nDstPicHeight = H, ca.nDstPicStride = W;
    ca.eDstPicFormat = static_cast<ZV_IMG_FORMAT_E>(NV12);
    ca.nOutFifoDepth = 2;
    for (int mode : {1, 2}) {
        ca.tAspectRatio.eMode = mode;
        ca.tAspectRatio.tRect = {0, 0, static_cast<ZV_U16>(W), static_cast<ZV_U16>(H)};
        EXPECT_EQ(QUIL_IVPS_SetChnAttr(g, 0, 0, &ca), static_cast<ZV_S32>(0x800D0115u)) << "aspect mode " << mode;
    }
    EXPECT_EQ(group_output(g, m_in), by_work);
    EXPECT_EQ(QUIL_IVPS_StopGrp(g), 0);
    EXPECT_EQ(QUIL_IVPS_DisableChn(g, 0), 0);
    EXPECT_EQ(QUIL_IVPS_DestoryGrp(g), 0);

    struct refusal {
        const char* what;
        std::function<void(ZV_IVPS_GDC_CFG_T&)> set;
    } refusals[] = {
        {"a user map without a table", [](ZV_IVPS_GDC_CFG_T& c) { c.tMapUserAttr.nMeshTablePhyAddr = 0; }},
        {"a perspective whose last entry is 0",
         [](ZV_IVPS_GDC_CFG_T& c) {
             c = ZV_IVPS_GDC_CFG_T{};
             c.eDewarpType = ZV_IVPS_DEWARP_PERSPECTIVE;
             c.tPerspectiveAttr.nMatrix[0] = c.tPerspectiveAttr.nMatrix[4] = 1000000;
         }},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        ZV_IVPS_GDC_CFG_T bad = cfg;
        r.set(bad);
        IVPS_GRP b = -1;
        EXPECT_NE(make_gdc_group(outs.id, &b, 1, &bad), 0);
        if (b >= 0) {
            QUIL_IVPS_StopGrp(b);
            QUIL_IVPS_DisableChn(b, 0);
            EXPECT_EQ(QUIL_IVPS_DestoryGrp(b), 0);
        }
    }
}

TEST_F(IvpsGdcE2E, AGroupsLdcAttributeReachesItsGdcFilterWhileItRuns) {
    frame_pool outs(8);
    ASSERT_NE(outs.id, ZV_INVALID_POOLID);
    const IVPS_GRP g = gdc_group(outs.id);
    ASSERT_GE(g, 0);
    const std::vector<uint8_t> picture(m_picture.begin(), m_picture.begin() + SIZE);
    EXPECT_EQ(group_output(g, m_in), picture) << "no lens yet: the filter passes the picture as it is";

    // the neutral lens: every source position half a pixel on, each luma sample the mean of the
    // 2 x 2 square at its place (last row and column repeated)
    ZV_IVPS_LDC_ATTR_T flat{}, got{};
    ASSERT_EQ(QUIL_IVPS_SetGrpLDCAttr(g, 0, &flat), 0);
    const auto neutral = group_output(g, m_in);
    ASSERT_EQ(neutral.size(), size_t(SIZE));
    size_t off = 0;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            auto at = [&](uint32_t u, uint32_t v) { return int(luma(std::min(u, W - 1), std::min(v, H - 1))); };
            const int mean = (at(x, y) + at(x + 1, y) + at(x, y + 1) + at(x + 1, y + 1) + 2) / 4;
            off += std::abs(int(neutral[y * W + x]) - mean) > 1;
        }
    EXPECT_EQ(off, 0u) << "luma samples off the half-pixel mean";

    // a strong lens, set while the group runs: read back, the picture changed beyond the
    // neutral lens, the same bytes for the same frame
    ZV_IVPS_LDC_ATTR_T lens{};
    lens.nDistortionRatio = 6000;
    lens.nSpreadCoef = 4;
    ASSERT_EQ(QUIL_IVPS_SetGrpLDCAttr(g, 0, &lens), 0);
    ASSERT_EQ(QUIL_IVPS_GetGrpLDCAttr(g, 0, &got), 0);
    EXPECT_EQ(std::memcmp(&got, &lens, sizeof got), 0);
    const auto strong = group_output(g, m_in), again = group_output(g, m_in);
    ASSERT_EQ(strong.size(), size_t(SIZE));
    EXPECT_EQ(strong, again);
    double diff = 0;
    for (uint32_t k = 0; k < W * H; ++k) diff += std::abs(int(strong[k]) - int(neutral[k]));
    EXPECT_GT(diff / (W * H), 2.0) << "the strong lens gave the neutral lens's picture";

    // refusals keep the attribute in force
    ZV_IVPS_LDC_ATTR_T bad = lens;
    bad.nXRatio = 101;
    EXPECT_EQ(QUIL_IVPS_SetGrpLDCAttr(g, 0, &bad), static_cast<ZV_S32>(0x800D010Au)) << "nXRatio above 100";
    EXPECT_EQ(QUIL_IVPS_SetGrpLDCAttr(g, 1, &lens), not_support) << "filter 1 has no GDC engine";
    EXPECT_EQ(QUIL_IVPS_SetGrpLDCAttr(g, 2, &lens), static_cast<ZV_S32>(0x800D010Au)) << "no group filter 2";
    EXPECT_NE(QUIL_IVPS_SetGrpLDCAttr(201, 0, &lens), 0) << "a group never created";
    EXPECT_EQ(group_output(g, m_in), strong);
    // back to the neutral lens while running: its bytes again
    ASSERT_EQ(QUIL_IVPS_SetGrpLDCAttr(g, 0, &flat), 0);
    EXPECT_EQ(group_output(g, m_in), neutral);

    EXPECT_EQ(QUIL_IVPS_StopGrp(g), 0);
    EXPECT_EQ(QUIL_IVPS_DisableChn(g, 0), 0);
    EXPECT_EQ(QUIL_IVPS_DestoryGrp(g), 0);
}

}  // namespace
