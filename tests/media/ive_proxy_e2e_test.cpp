// The vision proxy end to end: QUIL_IVE_* from this host process over the emulated card to the
// worker's vision rows, libzv_ive and the card's vision driver with its hardware model.
#include <array>
#include <cstring>
#include <functional>
#include <thread>

#include "media_suite.hpp"
#include "native.hpp"
#include "native/modules.hpp"
#include "quil_ive_api.h"

#include <opencv2/imgproc.hpp>

namespace {

using namespace media_e2e;
namespace pkg = quil::pkg;
namespace native = quil::pkg::native;
using API = native::IVE_API;

constexpr ZV_S32 nil = static_cast<ZV_S32>(0x81300402u);
constexpr ZV_S32 unsupported = static_cast<ZV_S32>(0x81300404u);
constexpr ZV_S32 not_read = static_cast<ZV_S32>(0x81300409u);
constexpr ZV_S32 not_support = static_cast<ZV_S32>(0x80150008u);  // libzv_ive's own
constexpr ZV_S32 illegal = static_cast<ZV_S32>(0x8015000Au);
constexpr ZV_S32 query_timeout = static_cast<ZV_S32>(0x80150054u);

// A call object whose requests the test builds element by element.
using raw_base = quil::proxy::native<pkg::host::ive_request, pkg::host::ive_response>;
struct raw : raw_base {
    raw() : raw_base(quil::pkg::native::module::IVE) {}
    int32_t status_reply() {
        if (int32_t rc = invoke(-1, nullptr))
            return rc;
        int32_t s = 0;
        return m_rsp.get_data_count() >= 1 && m_rsp.get_data(0, &s, sizeof s) ? s : 0x7fffffff;
    }
};

// An 8-bit image of card memory.
struct image {
    static constexpr int W = 32, H = 16;
    card_block mem{W * H};
    ZV_IVE_IMAGE_T im{};
    image() {
        im.au64PhyAddr[0] = mem.phy();
        im.au64VirAddr[0] = mem.phy();
        im.au32Stride[0] = W;
        im.u32Width = W;
        im.u32Height = H;
        im.enType = static_cast<decltype(im.enType)>(0);
    }
};

// The result of `f` on a thread with no runtime context: a call that sent anything would fail
// with a runtime code.
template <class F>
ZV_S32 without_card(F f) {
    ZV_S32 rc = 0;
    std::thread t([&] { rc = f(); });
    t.join();
    return rc;
}

class IveProxyE2E : public suite {
protected:
    void SetUp() override {
        suite::SetUp();
        if (set_up_ended())
            return;
        ASSERT_EQ(QUIL_IVE_Init(), 0);
    }
    void TearDown() override {
        if (rt_e2e::real_card_built() && s_platform)
            QUIL_IVE_Exit();
        suite::TearDown();
    }
    // Waits for task `h` with blocking queries; the last status.
    static ZV_S32 wait_task(ZV_IVE_HANDLE h, ZV_BOOL block) {
        ZV_BOOL fin = ZV_FALSE;
        ZV_S32 rc = query_timeout;
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            rc = QUIL_IVE_Query(h, &fin, block);
            if (rc == 0 && fin)
                return 0;
            if (rc != query_timeout && rc != 0)
                return rc;
        }
        return rc;
    }
};

// Every forwarded export once, with zeroed records: the worker's row takes the elements the
// proxy sends (a mismatch would be its -1 reply, or 0x81300409 for a reply of another shape).
TEST_F(IveProxyE2E, EveryExportReachesItsRow) {
    ZV_IVE_HANDLE h = 0;
    ZV_IVE_IMAGE_T a{}, b{}, c{}, d{};
    ZV_IVE_DATA_T ds{}, dd{};
    ZV_IVE_MEM_INFO_T m{};
    ZV_IVE_DMA_CTRL_T dma{};
    ZV_IVE_ADD_CTRL_T add{};
    ZV_IVE_SUB_CTRL_T sub{};
    ZV_IVE_MSE_CTRL_T mse{};
    ZV_IVE_HYS_EDGE_CTRL_T hys{};
    ZV_IVE_CANNY_EDGE_CTRL_T canny{};
    ZV_IVE_CCL_CTRL_T ccl{};
    ZV_IVE_ERODE_CTRL_T ero{};
    ZV_IVE_DILATE_CTRL_T dil{};
    ZV_IVE_FILTER_CTRL_T flt{};
    ZV_IVE_EQUALIZE_HIST_CTRL_T eq{};
    ZV_IVE_INTEG_CTRL_T integ{};
    ZV_IVE_SOBEL_CTRL_T sob{};
    ZV_IVE_GMM_CTRL_T gmm{};
    ZV_IVE_GMM2_CTRL_T gmm2{};
    ZV_IVE_THRESH_CTRL_T thr{};
    ZV_IVE_16BIT_TO_8BIT_CTRL_T cvt{};
    ZV_IVE_CROP_IMAGE_CTRL_T ci{};
    ZV_IVE_CROP_RESIZE_CTRL_T cr{};
    ZV_IVE_DST_IMAGE_T* dst[1] = {&d};
    ZV_IVE_RECT_U16_T box{};
    ZV_IVE_RECT_U16_T* boxes[1] = {&box};
    ZV_IVE_MAU_MATMUL_INPUT_T in{};
    ZV_IVE_MAU_MATMUL_OUTPUT_T out{};
    ZV_IVE_MAU_MATMUL_CTRL_T mc{};
    const auto e = ZV_IVE_ENGINE_IVE;
    struct row {
        const char* name;
        std::function<ZV_S32()> call;
    };
    const std::vector<row> rows = {
        {"Init", [&] { return QUIL_IVE_Init(); }},
        {"Query", [&] { ZV_BOOL f; return QUIL_IVE_Query(12345, &f, ZV_FALSE); }},
        {"DMA", [&] { return QUIL_IVE_DMA(&h, &ds, &dd, &dma, ZV_TRUE); }},
        {"Add", [&] { return QUIL_IVE_Add(&h, &a, &b, &c, &add, ZV_TRUE); }},
        {"Sub", [&] { return QUIL_IVE_Sub(&h, &a, &b, &c, &sub, ZV_TRUE); }},
        {"And", [&] { return QUIL_IVE_And(&h, &a, &b, &c, ZV_TRUE); }},
        {"Or", [&] { return QUIL_IVE_Or(&h, &a, &b, &c, ZV_TRUE); }},
        {"Xor", [&] { return QUIL_IVE_Xor(&h, &a, &b, &c, ZV_TRUE); }},
        {"Mse", [&] { return QUIL_IVE_Mse(&h, &a, &b, &c, &mse, ZV_TRUE); }},
        {"CannyHysEdge", [&] { return QUIL_IVE_CannyHysEdge(&h, &a, &b, &c, &hys, ZV_TRUE); }},
        {"CannyEdge", [&] { return QUIL_IVE_CannyEdge(&h, &a, &c, &canny, ZV_TRUE); }},
        {"CCL", [&] { return QUIL_IVE_CCL(&h, &a, &c, &m, &ccl, ZV_TRUE); }},
        {"Erode", [&] { return QUIL_IVE_Erode(&h, &a, &c, &ero, ZV_TRUE); }},
        {"Dilate", [&] { return QUIL_IVE_Dilate(&h, &a, &c, &dil, ZV_TRUE); }},
        {"Filter", [&] { return QUIL_IVE_Filter(&h, &a, &c, &flt, ZV_TRUE); }},
        {"Hist", [&] { return QUIL_IVE_Hist(&h, &a, &m, ZV_TRUE); }},
        {"EqualizeHist", [&] { return QUIL_IVE_EqualizeHist(&h, &a, &m, &eq, ZV_TRUE); }},
        {"Integ", [&] { return QUIL_IVE_Integ(&h, &a, &c, &integ, ZV_TRUE); }},
        {"MagAndAng", [&] { return QUIL_IVE_MagAndAng(&h, &a, &b, &c, &d, ZV_TRUE); }},
        {"Sobel", [&] { return QUIL_IVE_Sobel(&h, &a, &c, &sob, ZV_TRUE); }},
        {"GMM", [&] { return QUIL_IVE_GMM(&h, &a, &b, &c, &m, &gmm, ZV_TRUE); }},
        {"GMM2", [&] { return QUIL_IVE_GMM2(&h, &a, &b, &c, &m, &gmm2, ZV_TRUE); }},
        {"Thresh", [&] { return QUIL_IVE_Thresh(&h, &a, &c, &thr, ZV_TRUE); }},
        {"16BitTo8Bit", [&] { return QUIL_IVE_16BitTo8Bit(&h, &a, &c, &cvt, ZV_TRUE); }},
        {"CropImage", [&] { return QUIL_IVE_CropImage(&h, &a, dst, boxes, &ci, e, ZV_TRUE); }},
        {"CropResize", [&] { return QUIL_IVE_CropResize(&h, &a, dst, boxes, &cr, e, ZV_TRUE); }},
        {"CropResizeForSplitYUV",
         [&] { return QUIL_IVE_CropResizeForSplitYUV(&h, &a, &b, dst, dst, boxes, &cr, e, ZV_TRUE); }},
        {"CSC", [&] { return QUIL_IVE_CSC(&h, &a, &c, e, ZV_TRUE); }},
        {"CropResize2", [&] { return QUIL_IVE_CropResize2(&h, &a, dst, boxes, boxes, &ci, e, ZV_TRUE); }},
        {"CropResize2ForSplitYUV",
         [&] { return QUIL_IVE_CropResize2ForSplitYUV(&h, &a, &b, dst, dst, boxes, boxes, &ci, e, ZV_TRUE); }},
        {"MAU_MatMul", [&] { return QUIL_IVE_MAU_MatMul(&h, &in, &out, &mc, e, ZV_TRUE); }},
    };
    for (const auto& r : rows) {
        const ZV_S32 rc = bounded(r.call);
        EXPECT_NE(rc, -1) << r.name;
        EXPECT_NE(rc, not_read) << r.name;
        EXPECT_NE(rc & 0xFFFFFF00, static_cast<ZV_S32>(0x81300400u)) << r.name << " " << std::hex << rc;
    }
}

TEST_F(IveProxyE2E, NilPointersAndTheNpuCallsSendNothing) {
    ZV_IVE_HANDLE h = 0;
    ZV_IVE_IMAGE_T a{}, d{};
    ZV_BOOL fin = ZV_FALSE;
    ZV_IVE_CROP_IMAGE_CTRL_T ci{2};
    ZV_IVE_DST_IMAGE_T* dst[2] = {&d, nullptr};
    ZV_IVE_RECT_U16_T box{};
    ZV_IVE_RECT_U16_T* boxes[2] = {&box, &box};
    ZV_IVE_MAU_MATMUL_INPUT_T in{};
    ZV_IVE_MAU_MATMUL_OUTPUT_T out{};
    ZV_IVE_MAU_MATMUL_CTRL_T mc{};
    in.stMatQ.u8ShapeSize = 2;  // no pShape
    ZV_IVE_NPU_MATMUL_CTRL_T npu{};
    ZV_IVE_MATMUL_HANDLE mh = &npu;
    const std::vector<std::pair<ZV_S32, std::function<ZV_S32()>>> rows = {
        {nil, [&] { return QUIL_IVE_And(&h, &a, &a, nullptr, ZV_TRUE); }},
        {nil, [&] { return QUIL_IVE_Query(0, &fin, ZV_TRUE); }},
        {nil, [&] { return QUIL_IVE_Query(7, nullptr, ZV_TRUE); }},
        {nil, [&] { return QUIL_IVE_CropResize2(&h, &a, dst, boxes, nullptr, &ci, ZV_IVE_ENGINE_IVE, ZV_FALSE); }},
        {nil, [&] { return QUIL_IVE_CropImage(&h, &a, dst, boxes, &ci, ZV_IVE_ENGINE_IVE, ZV_FALSE); }},  // entry 1 null
        {nil, [&] { return QUIL_IVE_MAU_MatMul(&h, &in, &out, &mc, ZV_IVE_ENGINE_MAU, ZV_FALSE); }},
        {nil, [&] { return QUIL_IVE_NPU_MatMul(mh, nullptr, &out, ZV_IVE_ENGINE_NPU, ZV_FALSE); }},
        {unsupported, [&] { return QUIL_IVE_NPU_CreateMatMulHandle(&mh, &npu); }},
        {unsupported, [&] { return QUIL_IVE_NPU_DestroyMatMulHandle(mh); }},
        {unsupported, [&] { return QUIL_IVE_NPU_MatMul(mh, &in, &out, ZV_IVE_ENGINE_NPU, ZV_FALSE); }},
    };
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(without_card(rows[i].second), rows[i].first) << "row " << i;
}

TEST_F(IveProxyE2E, OperatorResultsLandInCardMemoryAndTheirTasksAreQueried) {
    image a, b, o;
    ASSERT_TRUE(a.mem.ok() && b.mem.ok() && o.mem.ok());
    const auto pa = pattern(image::W * image::H, 3), pb = pattern(image::W * image::H, 91);
    ASSERT_EQ(a.mem.put(pa), 0);
    ASSERT_EQ(b.mem.put(pb), 0);
    ZV_IVE_HANDLE h = 0;
    ASSERT_EQ(QUIL_IVE_Xor(&h, &a.im, &b.im, &o.im, ZV_FALSE), 0);
    EXPECT_NE(h, 0);
    EXPECT_EQ(wait_task(h, ZV_TRUE), 0);
    auto got = o.mem.get();
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], static_cast<uint8_t>(pa[i] ^ pb[i])) << i;

    ASSERT_EQ(QUIL_IVE_And(&h, &a.im, &b.im, &o.im, ZV_FALSE), 0);
    EXPECT_EQ(wait_task(h, ZV_FALSE), 0);  // polled without blocking
    got = o.mem.get();
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], static_cast<uint8_t>(pa[i] & pb[i])) << i;
}

// A failing card call still answers its handle; the next call runs again.
TEST_F(IveProxyE2E, AFaultOfTheLibraryIsTheCallsStatus) {
    image a, b, o;
    ASSERT_TRUE(a.mem.ok() && b.mem.ok() && o.mem.ok());
    ASSERT_EQ(hw("ive.fail_next", "1"), "ok");
    ZV_IVE_HANDLE h = 77;
    EXPECT_EQ(QUIL_IVE_Or(&h, &a.im, &b.im, &o.im, ZV_TRUE), static_cast<ZV_S32>(0x80150011u));
    EXPECT_EQ(h, 0);  // the worker's handle as the library left it
    ASSERT_EQ(QUIL_IVE_Or(&h, &a.im, &b.im, &o.im, ZV_TRUE), 0);
    EXPECT_EQ(wait_task(h, ZV_TRUE), 0);
}

TEST_F(IveProxyE2E, ExitHasAnEmptyReplyAndReturnsWithNoCard) {
    raw r;
    ASSERT_TRUE(r.m_req.pack(API::ZV_IVE_Exit));
    ASSERT_EQ(r.invoke(-1, nullptr), 0);
    EXPECT_EQ(r.m_rsp.get_data_count(), 0);
    EXPECT_EQ(r.m_rsp.get_api(), API::ZV_IVE_Exit);
    EXPECT_EQ(without_card([] {
                  QUIL_IVE_Exit();
                  return 0;
              }),
              0);
    EXPECT_EQ(QUIL_IVE_Init(), 0);
}

// The crops reach libzv_ive, which answers them not supported on this card; the worker refuses a
// blob shorter than u16Num before the library is called.
TEST_F(IveProxyE2E, CropsReachTheLibraryAndShortBlobsAreRefused) {
    image src, d0, d1, d2;
    ZV_IVE_DST_IMAGE_T* dst[3] = {&d0.im, &d1.im, &d2.im};
    ZV_IVE_RECT_U16_T bx[3] = {{0, 0, 8, 8}, {8, 0, 8, 8}, {16, 0, 8, 8}};
    ZV_IVE_RECT_U16_T* boxes[3] = {&bx[0], &bx[1], &bx[2]};
    ZV_IVE_HANDLE h = 0;
    for (ZV_U16 n : {0, 3}) {
        ZV_IVE_CROP_IMAGE_CTRL_T ci{n};
        ZV_IVE_CROP_RESIZE_CTRL_T cr{};
        cr.u16Num = n;
        EXPECT_EQ(QUIL_IVE_CropImage(&h, &src.im, dst, boxes, &ci, ZV_IVE_ENGINE_VPP, ZV_TRUE), 0) << n;
        EXPECT_EQ(QUIL_IVE_CropResize(&h, &src.im, dst, boxes, &cr, ZV_IVE_ENGINE_VPP, ZV_TRUE), 0) << n;
    }
    raw r;
    ZV_IVE_CROP_IMAGE_CTRL_T ci{3};
    std::vector<uint8_t> imgs(2 * 72), rects(3 * 8);
    ASSERT_TRUE(r.m_req.pack(API::ZV_IVE_CropImage, &src.im, pkg::uint8_array{imgs.data(), 144},
                             pkg::uint8_array{rects.data(), 24}, &ci, ZV_IVE_ENGINE_VPP, ZV_TRUE));
    EXPECT_EQ(r.status_reply(), -1);
    raw r2;
    std::vector<uint8_t> imgs3(3 * 72);
    ASSERT_TRUE(r2.m_req.pack(API::ZV_IVE_CropImage, &src.im, pkg::uint8_array{imgs3.data(), 216},
                              pkg::uint8_array{rects.data(), 20}, &ci, ZV_IVE_ENGINE_VPP, ZV_TRUE));
    EXPECT_EQ(r2.status_reply(), -1);
}

TEST_F(IveProxyE2E, MatrixHandlesAreTheWorkersOwn) {
    ZV_IVE_MAU_MATMUL_INPUT_T in{};
    ZV_IVE_MAU_MATMUL_OUTPUT_T out{};
    // a forged 8-byte handle, and a 4-byte one
    {
        raw r;
        ASSERT_TRUE(r.m_req.pack(API::ZV_IVE_NPU_DestroyMatMulHandle, uint64_t{0x7fff12345678}));
        EXPECT_EQ(r.status_reply(), -1);
    }
    {
        raw r;
        ASSERT_TRUE(r.m_req.pack(API::ZV_IVE_NPU_DestroyMatMulHandle, uint32_t{1}));
        EXPECT_EQ(r.status_reply(), -1);
    }
    {
        raw r;
        ASSERT_TRUE(r.m_req.pack(API::ZV_IVE_NPU_MatMul, uint64_t{1}, &in, &out, ZV_IVE_ENGINE_NPU, ZV_FALSE,
                                 pkg::uint8_array{nullptr, 0}, pkg::uint8_array{nullptr, 0}));
        EXPECT_EQ(r.status_reply(), -1);
    }
    // a handle the library gave: destroyed once, then no longer live
    std::string dir = "/model/dir";  // no NUL travels with it
    ZV_IVE_NPU_MATMUL_CTRL_T ctrl{nullptr, ZV_IVE_MAU_DT_FLOAT32, 3};
    uint64_t handle = 0;
    {
        raw r;
        ASSERT_TRUE(r.m_req.pack(API::ZV_IVE_NPU_CreateMatMulHandle, &ctrl,
                                 pkg::uint8_array{reinterpret_cast<const uint8_t*>(dir.data()),
                                                  static_cast<uint32_t>(dir.size())}));
        ASSERT_EQ(r.status_reply(), 0);
        ASSERT_EQ(r.m_rsp.get_data_count(), 2);
        ASSERT_TRUE(r.m_rsp.get_data(1, &handle, sizeof handle));
        EXPECT_NE(handle, 0u);
    }
    for (int32_t want : {0, -1}) {
        raw r;
        ASSERT_TRUE(r.m_req.pack(API::ZV_IVE_NPU_DestroyMatMulHandle, handle));
        EXPECT_EQ(r.status_reply(), want);
    }
}

// Q (2 x 3) times the transpose of B (2 x 3) on the card; the shapes come back to the caller.
TEST_F(IveProxyE2E, MatMulComputesOnCardMemoryAndReturnsShapes) {
    const std::vector<float> q = {1, 2, 3, 4, 5, 6}, b = {1, 0, 1, 0, 1, 0};
    card_block mq(64), mb(64), mr(64), mt(64);
    ASSERT_TRUE(mq.ok() && mb.ok() && mr.ok() && mt.ok());
    auto bytes = [](const std::vector<float>& v) {
        std::vector<uint8_t> o(v.size() * 4);
        std::memcpy(o.data(), v.data(), o.size());
        return o;
    };
    ASSERT_EQ(mq.put(bytes(q)), 0);
    ASSERT_EQ(mb.put(bytes(b)), 0);
    ZV_S32 sq[2] = {2, 3}, sb[2] = {2, 3}, sm[3] = {-1, -1, -1}, st[2] = {-1, -1};
    ZV_IVE_MAU_MATMUL_INPUT_T in{};
    in.stMatQ = {mq.phy(), reinterpret_cast<void*>(0x1000), sq, 2, ZV_IVE_MAU_DT_FLOAT32};
    in.stMatB = {mb.phy(), reinterpret_cast<void*>(0x2000), sb, 2, ZV_IVE_MAU_DT_FLOAT32};
    ZV_IVE_MAU_MATMUL_OUTPUT_T out{};
    out.stMulRes = {mr.phy(), reinterpret_cast<void*>(0x3000), sm, 3, ZV_IVE_MAU_DT_FLOAT32};
    out.stTopNRes = {mt.phy(), reinterpret_cast<void*>(0x4000), st, 2, ZV_IVE_MAU_DT_FLOAT32};
    const ZV_IVE_MAU_MATMUL_OUTPUT_T before = out;
    ZV_IVE_MAU_MATMUL_CTRL_T ctrl{};
    ctrl.bEnableMulRes = ZV_TRUE;
    ZV_IVE_HANDLE h = -1;
    ASSERT_EQ(QUIL_IVE_MAU_MatMul(&h, &in, &out, &ctrl, ZV_IVE_ENGINE_MAU, ZV_TRUE), 0);
    // the caller's record comes back as sent
    for (auto [was, is] : {std::make_pair(&before.stMulRes, &out.stMulRes), std::make_pair(&before.stTopNRes, &out.stTopNRes)}) {
        EXPECT_EQ(was->u64PhyAddr, is->u64PhyAddr);
        EXPECT_EQ(was->pVirAddr, is->pVirAddr);
        EXPECT_EQ(was->pShape, is->pShape);
        EXPECT_EQ(was->u8ShapeSize, is->u8ShapeSize);
    }
    EXPECT_EQ(sm[0], -1);  // the shapes as the card left them: the library does not rewrite them
    std::vector<float> res(4);
    const auto got = mr.get();
    std::memcpy(res.data(), got.data(), 16);
    EXPECT_EQ(res, (std::vector<float>{4, 2, 10, 5}));
    // a Q record naming memory that is not this worker's card memory is no pointer for the library
    in.stMatQ.u64PhyAddr = 0x10;
    EXPECT_NE(QUIL_IVE_MAU_MatMul(&h, &in, &out, &ctrl, ZV_IVE_ENGINE_MAU, ZV_TRUE), 0);
}

}  // namespace

// ---- the crops and the colour conversion on the image engines ----

namespace {

constexpr int32_t YUV400 = 0, NV12 = 3, NV21 = 4, RGB888 = 161, BGR888 = 165;

bool two_planes(int32_t fmt) { return fmt == NV12 || fmt == NV21; }
bool packed(int32_t fmt) { return fmt == RGB888 || fmt == BGR888; }

// A picture of card memory: 8-bit luma (YUV400), NV12 or NV21 (chroma after luma) or packed
// RGB888 or BGR888.
struct picture {
    uint32_t w, h, stride;
    int32_t fmt;
    card_block mem;
    ZV_IVE_IMAGE_T im{};
    static size_t bytes(int32_t fmt, uint32_t stride, uint32_t h) {
        return two_planes(fmt) ? stride * h * 3 / 2 : size_t(stride) * h;
    }
    picture(int32_t f, uint32_t pw, uint32_t ph)
        : w(pw), h(ph), stride(packed(f) ? 3 * pw : pw), fmt(f), mem(bytes(f, stride, ph)) {
        im.au64PhyAddr[0] = im.au64VirAddr[0] = mem.phy();
        im.au32Stride[0] = stride;
        if (two_planes(fmt)) {
            im.au64PhyAddr[1] = im.au64VirAddr[1] = mem.phy() + uint64_t(stride) * h;
            im.au32Stride[1] = stride;
        }
        im.u32Width = w;
        im.u32Height = h;
        std::memcpy(&im.enGlbType, &fmt, sizeof fmt);
    }
    cv::Mat luma(std::vector<uint8_t>& bytes) const { return cv::Mat(int(h), int(w), CV_8UC1, bytes.data(), stride); }
    cv::Mat chroma(std::vector<uint8_t>& bytes) const {
        return cv::Mat(int(h / 2), int(w / 2), CV_8UC2, bytes.data() + size_t(stride) * h, stride);
    }
};

// A smooth luma ramp with some texture: scaling references differ by rounding only.
std::vector<uint8_t> ramp(uint32_t w, uint32_t h, size_t total) {
    std::vector<uint8_t> v(total);
    for (size_t i = 0; i < total; ++i) {
        const uint32_t x = uint32_t(i % w), y = uint32_t(i / w % h);
        v[i] = static_cast<uint8_t>(2 * x + 3 * y + (i >= size_t(w) * h ? 40 : 0));
    }
    return v;
}

// Every engine of the enumeration: the image engines run the jobs, the others the library on
// the CPU, each to the same reference.
const ZV_IVE_ENGINE_E k_engines[] = {ZV_IVE_ENGINE_IVE, ZV_IVE_ENGINE_TDP, ZV_IVE_ENGINE_VGP,
                                     ZV_IVE_ENGINE_VPP, ZV_IVE_ENGINE_GDC, ZV_IVE_ENGINE_DSP,
                                     ZV_IVE_ENGINE_NPU, ZV_IVE_ENGINE_CPU, ZV_IVE_ENGINE_MAU};

}  // namespace

// Three boxes of an NV12 picture cropped on every engine: both planes of every destination are
// its box of the source (OpenCV's region of interest), the pixels beside it untouched.
TEST_F(IveProxyE2E, CropImageCopiesEachBoxOnEveryEngine) {
    picture src(NV12, 64, 32);
    ASSERT_TRUE(src.mem.ok());
    auto in = pattern(src.mem.size(), 29);
    ASSERT_EQ(src.mem.put(in), 0);
    const cv::Mat ref = src.luma(in), ref_uv = src.chroma(in);
    const ZV_IVE_RECT_U16_T bx[3] = {{0, 0, 16, 16}, {24, 6, 32, 8}, {48, 16, 16, 16}};
    for (ZV_IVE_ENGINE_E engine : k_engines) {
        std::vector<std::unique_ptr<picture>> dst;
        ZV_IVE_DST_IMAGE_T* pd[3];
        ZV_IVE_RECT_U16_T b[3];
        ZV_IVE_RECT_U16_T* pb[3];
        for (int i = 0; i < 3; ++i) {
            dst.push_back(std::make_unique<picture>(NV12, 48, bx[i].u16Height));  // wider than every box
            ASSERT_TRUE(dst.back()->mem.ok());
            ASSERT_EQ(dst.back()->mem.put(std::vector<uint8_t>(dst.back()->mem.size(), 0x5A)), 0);
            pd[i] = &dst.back()->im;
            b[i] = bx[i];
            pb[i] = &b[i];
        }
        ZV_IVE_CROP_IMAGE_CTRL_T ctrl{3};
        ZV_IVE_HANDLE h = -1;
        ASSERT_EQ(QUIL_IVE_CropImage(&h, &src.im, pd, pb, &ctrl, engine, ZV_TRUE), 0) << engine;
        EXPECT_EQ(h, 0);  // done on return: no task
        for (int i = 0; i < 3; ++i) {
            auto got = dst[i]->mem.get();
            const cv::Rect r(bx[i].u16X, bx[i].u16Y, bx[i].u16Width, bx[i].u16Height);
            const cv::Mat want = ref(r), want_uv = ref_uv(cv::Rect(r.x / 2, r.y / 2, r.width / 2, r.height / 2));
            const cv::Mat out = dst[i]->luma(got), out_uv = dst[i]->chroma(got);
            for (int y = 0; y < r.height; ++y)
                for (int x = 0; x < 48; ++x) {
                    const bool inside = x < r.width;
                    ASSERT_EQ(out.at<uint8_t>(y, x), inside ? want.at<uint8_t>(y, x) : 0x5A)
                        << "engine " << engine << " box " << i << " at " << x << "," << y;
                    if (x % 2 || y % 2)
                        continue;
                    for (int k = 0; k < 2; ++k)
                        ASSERT_EQ(out_uv.at<cv::Vec2b>(y / 2, x / 2)[k],
                                  inside ? want_uv.at<cv::Vec2b>(y / 2, x / 2)[k] : 0x5A)
                            << "engine " << engine << " box " << i << " chroma at " << x / 2 << "," << y / 2;
                }
        }
    }
}

// A box scaled into a destination of another shape keeps its proportions: the picture is
// OpenCV's bilinear resize of the box (within the engines' rounding, both planes), centred, and
// the rows above and below it are the border colour; a destination box of CropResize2 is filled
// with its source box and nothing else of the destination changes.
TEST_F(IveProxyE2E, CropResizeScalesBoxesWithTheirBorderAndDestinationBoxes) {
    picture src(NV12, 64, 32);
    ASSERT_TRUE(src.mem.ok());
    auto in = ramp(64, 32, src.mem.size());
    ASSERT_EQ(src.mem.put(in), 0);
    const cv::Mat ref = src.luma(in), ref_uv = src.chroma(in);
    for (ZV_IVE_ENGINE_E engine : k_engines) {
        picture d(NV12, 16, 16);
        ASSERT_TRUE(d.mem.ok());
        ZV_IVE_DST_IMAGE_T* pd[1] = {&d.im};
        ZV_IVE_RECT_U16_T box{8, 8, 32, 16};  // 2:1 into a square: 16 x 8 centred, rows 4 to 11
        ZV_IVE_RECT_U16_T* pb[1] = {&box};
        ZV_IVE_CROP_RESIZE_CTRL_T ctrl{};
        ctrl.u16Num = 1;
        ctrl.u32BorderColor = 0xFFFFFF;  // white: Y 255, U and V 128
        ZV_IVE_HANDLE h = -1;
        ASSERT_EQ(QUIL_IVE_CropResize(&h, &src.im, pd, pb, &ctrl, engine, ZV_TRUE), 0) << engine;
        auto got = d.mem.get();
        const cv::Mat out = d.luma(got), out_uv = d.chroma(got);
        cv::Mat want, want_uv;
        cv::resize(ref(cv::Rect(8, 8, 32, 16)), want, cv::Size(16, 8), 0, 0, cv::INTER_AREA);
        cv::resize(ref_uv(cv::Rect(4, 4, 16, 8)), want_uv, cv::Size(8, 4), 0, 0, cv::INTER_AREA);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool border = y < 4 || y >= 12;
                const int v = out.at<uint8_t>(y, x);
                if (border)
                    ASSERT_EQ(v, 255) << "engine " << engine << " border at " << x << "," << y;
                else
                    ASSERT_NEAR(v, want.at<uint8_t>(y - 4, x), 2) << "engine " << engine << " at " << x << "," << y;
                if (x % 2 == 0 && y % 2 == 0)
                    for (int k = 0; k < 2; ++k) {
                        const int c = out_uv.at<cv::Vec2b>(y / 2, x / 2)[k];
                        if (border)
                            ASSERT_EQ(c, 128) << "engine " << engine << " chroma border at " << x / 2 << "," << y / 2;
                        else
                            ASSERT_NEAR(c, want_uv.at<cv::Vec2b>(y / 2 - 2, x / 2)[k], 2)
                                << "engine " << engine << " chroma at " << x / 2 << "," << y / 2;
                    }
            }

        picture two(NV12, 64, 16);
        ASSERT_TRUE(two.mem.ok());
        ASSERT_EQ(two.mem.put(std::vector<uint8_t>(two.mem.size(), 7)), 0);
        ZV_IVE_DST_IMAGE_T* pt[2] = {&two.im, &two.im};
        ZV_IVE_RECT_U16_T sb[2] = {{0, 0, 16, 16}, {10, 4, 32, 16}}, db[2] = {{0, 0, 16, 16}, {32, 0, 16, 16}};
        ZV_IVE_RECT_U16_T* psb[2] = {&sb[0], &sb[1]};
        ZV_IVE_RECT_U16_T* pdb[2] = {&db[0], &db[1]};
        ZV_IVE_CROP_IMAGE_CTRL_T c2{2};
        ASSERT_EQ(QUIL_IVE_CropResize2(&h, &src.im, pt, psb, pdb, &c2, engine, ZV_TRUE), 0) << engine;
        got = two.mem.get();
        const cv::Mat t = two.luma(got);
        cv::Mat half;
        cv::resize(ref(cv::Rect(10, 4, 32, 16)), half, cv::Size(16, 16), 0, 0, cv::INTER_AREA);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 64; ++x) {
                const int v = t.at<uint8_t>(y, x);
                if (x < 16)
                    ASSERT_EQ(v, ref.at<uint8_t>(y, x)) << "engine " << engine << " copy at " << x << "," << y;
                else if (x >= 32 && x < 48)
                    ASSERT_NEAR(v, half.at<uint8_t>(y, x - 32), 2) << "engine " << engine << " at " << x << "," << y;
                else
                    ASSERT_EQ(v, 7) << "engine " << engine << " outside the boxes at " << x << "," << y;
            }
    }
}

namespace {

// A picture of card memory as two images, luma (YUV400) and chroma (NV12: its interleaved rows,
// half the luma's), in one block: the
// chroma rows `gap` bytes after the luma, or before it (`chroma_first`).
struct split_picture {
    uint32_t w, h;
    card_block mem;
    size_t luma_at, chroma_at;
    ZV_IVE_IMAGE_T y{}, uv{};
    split_picture(uint32_t pw, uint32_t ph, size_t gap, bool chroma_first = false)
        : w(pw), h(ph), mem(size_t(pw) * ph * 3 / 2 + gap),
          luma_at(chroma_first ? size_t(pw) * ph / 2 + gap : 0), chroma_at(chroma_first ? 0 : size_t(pw) * ph + gap) {
        for (ZV_IVE_IMAGE_T* im : {&y, &uv}) {
            im->u32Width = w;
            im->u32Height = im == &y ? h : h / 2;
            im->au32Stride[0] = w;
        }
        y.au64PhyAddr[0] = y.au64VirAddr[0] = mem.phy() + luma_at;
        uv.au64PhyAddr[0] = uv.au64VirAddr[0] = mem.phy() + chroma_at;
        const int32_t yuv400 = 0, nv12 = NV12;
        std::memcpy(&y.enGlbType, &yuv400, sizeof yuv400);
        std::memcpy(&uv.enGlbType, &nv12, sizeof nv12);
    }
    // The NV12 bytes (luma, then chroma) of the block's bytes.
    std::vector<uint8_t> nv12(const std::vector<uint8_t>& bytes) const {
        std::vector<uint8_t> out(bytes.begin() + long(luma_at), bytes.begin() + long(luma_at + size_t(w) * h));
        out.insert(out.end(), bytes.begin() + long(chroma_at), bytes.begin() + long(chroma_at + size_t(w) * h / 2));
        return out;
    }
    quilError put_nv12(const std::vector<uint8_t>& pic) {
        std::vector<uint8_t> bytes(mem.size(), 0x33);
        std::copy(pic.begin(), pic.begin() + long(size_t(w) * h), bytes.begin() + long(luma_at));
        std::copy(pic.begin() + long(size_t(w) * h), pic.end(), bytes.begin() + long(chroma_at));
        return mem.put(bytes);
    }
};

}  // namespace

// Crops of a picture given as split luma and chroma images, the chroma rows apart from the luma
// in the source and in the destinations: each destination box holds its source box
// of both planes (OpenCV's region of interest); a crop-resize with its border gives the bytes
// the two-plane call gives on the same picture (that call is held to OpenCV above).
TEST_F(IveProxyE2E, SplitLumaAndChromaCropsMatchTheTwoPlaneCalls) {
    split_picture src(64, 32, 192);
    picture whole(NV12, 64, 32);
    ASSERT_TRUE(src.mem.ok() && whole.mem.ok());
    const auto in = ramp(64, 32, 64 * 32 * 3 / 2);
    ASSERT_EQ(src.put_nv12(in), 0);
    ASSERT_EQ(whole.mem.put(in), 0);
    auto in_copy = in;
    const cv::Mat ref = whole.luma(in_copy), ref_uv = whole.chroma(in_copy);
    for (ZV_IVE_ENGINE_E engine : k_engines) {
        SCOPED_TRACE(testing::Message() << "engine " << engine);
        const size_t gap = engine == ZV_IVE_ENGINE_VPP ? 0 : 320;  // the VPP writes chroma after the luma rows
        split_picture two(48, 16, gap);
        ASSERT_TRUE(two.mem.ok());
        ASSERT_EQ(two.mem.put(std::vector<uint8_t>(two.mem.size(), 7)), 0);
        ZV_IVE_DST_IMAGE_T* p1[2] = {&two.y, &two.y};
        ZV_IVE_DST_IMAGE_T* p2[2] = {&two.uv, &two.uv};
        ZV_IVE_RECT_U16_T sb[2] = {{0, 0, 16, 16}, {22, 10, 16, 16}}, db[2] = {{0, 0, 16, 16}, {32, 0, 16, 16}};
        ZV_IVE_RECT_U16_T* psb[2] = {&sb[0], &sb[1]};
        ZV_IVE_RECT_U16_T* pdb[2] = {&db[0], &db[1]};
        ZV_IVE_CROP_IMAGE_CTRL_T c2{2};
        ZV_IVE_HANDLE h = -1;
        ASSERT_EQ(QUIL_IVE_CropResize2ForSplitYUV(&h, &src.y, &src.uv, p1, p2, psb, pdb, &c2, engine, ZV_TRUE), 0);
        EXPECT_EQ(h, 0);
        auto got = two.nv12(two.mem.get());
        const cv::Mat out(16, 48, CV_8UC1, got.data()), out_uv(8, 24, CV_8UC2, got.data() + 48 * 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 48; ++x) {
                const int box = x < 16 ? 0 : x >= 32 ? 1 : -1;
                const int sx = box < 0 ? 0 : sb[box].u16X + x - db[box].u16X, sy = box < 0 ? 0 : sb[box].u16Y + y;
                ASSERT_EQ(out.at<uint8_t>(y, x), box < 0 ? 7 : ref.at<uint8_t>(sy, sx)) << x << "," << y;
                if (x % 2 || y % 2)
                    continue;
                for (int k = 0; k < 2; ++k)
                    ASSERT_EQ(out_uv.at<cv::Vec2b>(y / 2, x / 2)[k], box < 0 ? 7 : ref_uv.at<cv::Vec2b>(sy / 2, sx / 2)[k])
                        << "chroma " << x / 2 << "," << y / 2;
            }

        split_picture fit(16, 16, gap);
        picture fit_whole(NV12, 16, 16);
        ASSERT_TRUE(fit.mem.ok() && fit_whole.mem.ok());
        ZV_IVE_DST_IMAGE_T* f1[1] = {&fit.y};
        ZV_IVE_DST_IMAGE_T* f2[1] = {&fit.uv};
        ZV_IVE_DST_IMAGE_T* fw[1] = {&fit_whole.im};
        ZV_IVE_RECT_U16_T box{8, 8, 32, 16};
        ZV_IVE_RECT_U16_T* pb[1] = {&box};
        ZV_IVE_CROP_RESIZE_CTRL_T ctrl{};
        ctrl.u16Num = 1;
        ctrl.u32BorderColor = 0x20C040;
        ASSERT_EQ(QUIL_IVE_CropResizeForSplitYUV(&h, &src.y, &src.uv, f1, f2, pb, &ctrl, engine, ZV_TRUE), 0);
        ASSERT_EQ(QUIL_IVE_CropResize(&h, &whole.im, fw, pb, &ctrl, engine, ZV_TRUE), 0);
        EXPECT_EQ(fit.nv12(fit.mem.get()), fit_whole.mem.get());
    }
}

// Split images the calls cannot join, and a border the canvas cannot paint, are refused before
// any job; the destination keeps its bytes.
TEST_F(IveProxyE2E, SplitCropsRefuseImagesTheyCannotJoin) {
    split_picture src(64, 32, 64), dst(16, 16, 64), back(16, 16, 64, true);
    ASSERT_TRUE(src.mem.ok() && dst.mem.ok() && back.mem.ok());
    ASSERT_EQ(dst.mem.put(std::vector<uint8_t>(dst.mem.size(), 9)), 0);
    ZV_IVE_IMAGE_T nv12_luma = src.y, short_chroma = src.uv, rgb_chroma = src.uv;
    const int32_t nv12 = NV12, rgb = RGB888;
    std::memcpy(&nv12_luma.enGlbType, &nv12, sizeof nv12);
    std::memcpy(&rgb_chroma.enGlbType, &rgb, sizeof rgb);
    short_chroma.u32Height = 15;
    ZV_IVE_RECT_U16_T box{0, 0, 16, 16};
    ZV_IVE_RECT_U16_T* pb[1] = {&box};
    ZV_IVE_DST_IMAGE_T* d1[1] = {&dst.y};
    ZV_IVE_DST_IMAGE_T* d2[1] = {&dst.uv};
    ZV_IVE_DST_IMAGE_T* none[1] = {nullptr};
    ZV_IVE_CROP_IMAGE_CTRL_T one{1};
    ZV_IVE_HANDLE h = -1;
    const struct {
        const char* name;
        ZV_IVE_IMAGE_T* luma;
        ZV_IVE_IMAGE_T* chroma;
        ZV_IVE_DST_IMAGE_T** chroma_dst;
        ZV_S32 want;
    } cases[] = {
        {"a two-plane luma image", &nv12_luma, &src.uv, d2, illegal},
        {"an RGB chroma image", &src.y, &rgb_chroma, d2, illegal},
        {"a chroma image of another size", &src.y, &short_chroma, d2, illegal},
        {"a null chroma destination (the proxy refuses it)", &src.y, &src.uv, none, nil},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QUIL_IVE_CropResize2ForSplitYUV(&h, c.luma, c.chroma, d1, c.chroma_dst, pb, pb, &one,
                                                  ZV_IVE_ENGINE_VGP, ZV_TRUE),
                  c.want)
            << c.name;
    ZV_IVE_CROP_RESIZE_CTRL_T ctrl{};
    ctrl.u16Num = 1;
    ZV_IVE_DST_IMAGE_T* b1[1] = {&back.y};
    ZV_IVE_DST_IMAGE_T* b2[1] = {&back.uv};
    EXPECT_EQ(QUIL_IVE_CropResizeForSplitYUV(&h, &src.y, &src.uv, b1, b2, pb, &ctrl, ZV_IVE_ENGINE_TDP, ZV_TRUE),
              not_support)
        << "a border into chroma before the luma";
    EXPECT_EQ(dst.mem.get(), std::vector<uint8_t>(dst.mem.size(), 9));
}

// NV12 to RGB888 on every engine: BT.601 full range in 1/256 (the engines' rule; OpenCV's NV12
// conversion is the studio-range one), chroma shared by each 2 x 2 block.
TEST_F(IveProxyE2E, CscConvertsNv12ToRgbOnEveryEngine) {
    picture src(NV12, 64, 32);
    ASSERT_TRUE(src.mem.ok());
    const auto in = pattern(src.mem.size(), 17);
    ASSERT_EQ(src.mem.put(in), 0);
    const auto clamp8 = [](int v) { return std::min(255, std::max(0, v)); };
    for (ZV_IVE_ENGINE_E engine : k_engines) {
        picture d(RGB888, 64, 32);
        ASSERT_TRUE(d.mem.ok());
        ZV_IVE_HANDLE h = -1;
        ASSERT_EQ(QUIL_IVE_CSC(&h, &src.im, &d.im, engine, ZV_TRUE), 0) << engine;
        const auto px = d.mem.get();
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                const uint8_t* uv = &in[64 * 32 + (y / 2) * 64 + (x & ~1u)];
                const int yy = in[y * 64 + x], uu = uv[0] - 128, vv = uv[1] - 128;
                const int want[3] = {clamp8((256 * yy + 359 * vv + 128) >> 8),
                                     clamp8((256 * yy - 88 * uu - 183 * vv + 128) >> 8),
                                     clamp8((256 * yy + 454 * uu + 128) >> 8)};
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(px[(y * 64 + x) * 3 + k], want[k]) << "engine " << engine << " at " << x << "," << y;
            }
    }
}

namespace {

// The engines' colour rule, as the CPU engines apply it: R, G, B of a Y, U, V sample and back.
std::array<int, 3> rgb_of(int y, int u, int v) {
    const auto c = [](int x) { return std::min(255, std::max(0, x)); };
    u -= 128;
    v -= 128;
    return {c((256 * y + 359 * v + 128) >> 8), c((256 * y - 88 * u - 183 * v + 128) >> 8), c((256 * y + 454 * u + 128) >> 8)};
}
std::array<int, 3> yuv_of(int r, int g, int b) {
    const auto c = [](int x) { return std::min(255, std::max(0, x)); };
    return {c((77 * r + 150 * g + 29 * b + 128) >> 8), c(((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128),
            c(((128 * r - 107 * g - 21 * b + 128) >> 8) + 128)};
}

// Pixel (x, y) of picture bytes `px` as {Y, U, V} or {R, G, B} in the order the names say.
std::array<int, 3> sample(const picture& p, const std::vector<uint8_t>& px, uint32_t x, uint32_t y) {
    if (packed(p.fmt)) {
        const uint8_t* q = &px[size_t(y) * p.stride + 3 * x];
        return p.fmt == RGB888 ? std::array<int, 3>{q[0], q[1], q[2]} : std::array<int, 3>{q[2], q[1], q[0]};
    }
    const int luma = px[size_t(y) * p.stride + x];
    if (!two_planes(p.fmt))
        return {luma, 128, 128};
    const uint8_t* c = &px[size_t(p.stride) * p.h + size_t(y / 2) * p.stride + (x & ~1u)];
    return p.fmt == NV12 ? std::array<int, 3>{luma, c[0], c[1]} : std::array<int, 3>{luma, c[1], c[0]};
}

}  // namespace

// Conversions between every pair of kinds on the engines the library serves on the CPU, against
// the colour rule: YUV to RGB with each block's chroma, RGB to YUV per pixel with each chroma
// pair the mean of its block's four, rounded half up; chroma order and byte order swapped;
// YUV400 reads as grey. A crop-resize of an RGB888 box is OpenCV's area resize of it.
TEST_F(IveProxyE2E, CpuEnginesConvertEveryFormatPairAndScaleRgb) {
    const struct {
        int32_t from, to;
    } pairs[] = {{NV12, BGR888}, {NV21, RGB888}, {YUV400, RGB888}, {RGB888, NV12},
                 {BGR888, NV21}, {RGB888, BGR888}, {NV12, NV21}, {BGR888, YUV400}};
    constexpr uint32_t w = 16, h = 8;
    for (ZV_IVE_ENGINE_E engine : {ZV_IVE_ENGINE_IVE, ZV_IVE_ENGINE_CPU}) {
        for (const auto& c : pairs) {
            SCOPED_TRACE(testing::Message() << "engine " << engine << ": " << c.from << " to " << c.to);
            picture src(c.from, w, h), dst(c.to, w, h);
            ASSERT_TRUE(src.mem.ok() && dst.mem.ok());
            const auto in = pattern(src.mem.size(), 23);
            ASSERT_EQ(src.mem.put(in), 0);
            ZV_IVE_HANDLE hd = -1;
            ASSERT_EQ(QUIL_IVE_CSC(&hd, &src.im, &dst.im, engine, ZV_TRUE), 0);
            EXPECT_EQ(hd, 0);
            const auto out = dst.mem.get();
            const bool from_rgb = packed(c.from), to_rgb = packed(c.to);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    const auto s = sample(src, in, x, y), got = sample(dst, out, x, y);
                    std::array<int, 3> want = s;
                    if (!from_rgb && to_rgb)
                        want = rgb_of(s[0], s[1], s[2]);
                    if (from_rgb && !to_rgb) {
                        want[0] = yuv_of(s[0], s[1], s[2])[0];
                        for (int k = 1; k < 3; ++k) {  // the block's mean
                            int sum = 0;
                            for (uint32_t j = y & ~1u; j < (y & ~1u) + 2; ++j)
                                for (uint32_t i = x & ~1u; i < (x & ~1u) + 2; ++i) {
                                    const auto b = sample(src, in, i, j);
                                    sum += yuv_of(b[0], b[1], b[2])[k];
                                }
                            want[k] = (sum + 2) / 4;
                        }
                    }
                    const int kinds = c.to == YUV400 ? 1 : 3;
                    for (int k = 0; k < kinds; ++k)
                        ASSERT_EQ(got[k], want[k]) << "sample " << k << " at " << x << "," << y;
                }
        }
        picture rgb(RGB888, 64, 32), small(RGB888, 16, 8);
        ASSERT_TRUE(rgb.mem.ok() && small.mem.ok());
        auto in = ramp(64 * 3, 32, rgb.mem.size());
        ASSERT_EQ(rgb.mem.put(in), 0);
        ZV_IVE_DST_IMAGE_T* pd[1] = {&small.im};
        ZV_IVE_RECT_U16_T box{8, 8, 32, 16};
        ZV_IVE_RECT_U16_T* pb[1] = {&box};
        ZV_IVE_CROP_RESIZE_CTRL_T ctrl{};
        ctrl.u16Num = 1;
        ZV_IVE_HANDLE hd = -1;
        ASSERT_EQ(QUIL_IVE_CropResize(&hd, &rgb.im, pd, pb, &ctrl, engine, ZV_TRUE), 0);
        cv::Mat want;
        cv::resize(cv::Mat(32, 64, CV_8UC3, in.data())(cv::Rect(8, 8, 32, 16)), want, cv::Size(16, 8), 0, 0,
                   cv::INTER_AREA);
        auto got = small.mem.get();
        const cv::Mat out(8, 16, CV_8UC3, got.data());
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(out.at<cv::Vec3b>(y, x)[k], want.at<cv::Vec3b>(y, x)[k], 1) << x << "," << y;
    }
}

// Refusals before any engine job: an engine value outside the enumeration, a box outside the
// source, a destination format other than the source's, a size change in a conversion, an
// unknown format.
TEST_F(IveProxyE2E, CropAndCscRefuseBadEnginesBoxesAndFormats) {
    picture src(0, 64, 32), dst(0, 32, 16), rgb(RGB888, 32, 16), odd(0, 32, 16);
    ASSERT_TRUE(src.mem.ok() && dst.mem.ok() && rgb.mem.ok() && odd.mem.ok());
    int32_t bad = 77;
    std::memcpy(&odd.im.enGlbType, &bad, sizeof bad);
    ZV_IVE_HANDLE h = 0;
    ZV_IVE_CROP_IMAGE_CTRL_T one{1};
    const struct {
        const char* name;
        ZV_IVE_DST_IMAGE_T* dst;
        ZV_IVE_RECT_U16_T box;
        ZV_IVE_ENGINE_E engine;
        ZV_S32 want;
    } cases[] = {
        // the worker refuses an engine outside the enumeration before the library
        {"engine BUTT", &dst.im, {0, 0, 16, 16}, ZV_IVE_ENGINE_BUTT, illegal},
        {"box past the right edge on the CPU", &dst.im, {56, 0, 16, 16}, ZV_IVE_ENGINE_CPU, illegal},
        {"box past the right edge", &dst.im, {56, 0, 16, 16}, ZV_IVE_ENGINE_VPP, illegal},
        {"box past the bottom", &dst.im, {0, 24, 16, 16}, ZV_IVE_ENGINE_TDP, illegal},
        {"empty box", &dst.im, {0, 0, 0, 16}, ZV_IVE_ENGINE_VGP, illegal},
        {"box larger than the destination", &dst.im, {0, 0, 48, 16}, ZV_IVE_ENGINE_VPP, illegal},
        {"destination of another format", &rgb.im, {0, 0, 16, 16}, ZV_IVE_ENGINE_VPP, illegal},
    };
    for (const auto& c : cases) {
        ZV_IVE_DST_IMAGE_T* pd[1] = {c.dst};
        ZV_IVE_RECT_U16_T box = c.box;
        ZV_IVE_RECT_U16_T* pb[1] = {&box};
        EXPECT_EQ(QUIL_IVE_CropImage(&h, &src.im, pd, pb, &one, c.engine, ZV_TRUE), c.want) << c.name;
    }
    EXPECT_EQ(QUIL_IVE_CSC(&h, &src.im, &rgb.im, ZV_IVE_ENGINE_VPP, ZV_TRUE), illegal);  // 64 x 32 into 32 x 16
    EXPECT_EQ(QUIL_IVE_CSC(&h, &odd.im, &rgb.im, ZV_IVE_ENGINE_VPP, ZV_TRUE), illegal);
    EXPECT_EQ(QUIL_IVE_CSC(&h, &dst.im, &rgb.im, ZV_IVE_ENGINE_BUTT, ZV_TRUE), illegal);
    EXPECT_EQ(QUIL_IVE_CSC(&h, &odd.im, &rgb.im, ZV_IVE_ENGINE_IVE, ZV_TRUE), illegal);
    ZV_IVE_CROP_RESIZE_CTRL_T cr{};
    cr.u16Num = 1;
    cr.enAlign[0] = 3;  // no such alignment
    ZV_IVE_DST_IMAGE_T* pd[1] = {&dst.im};
    ZV_IVE_RECT_U16_T box{0, 0, 16, 16};
    ZV_IVE_RECT_U16_T* pb[1] = {&box};
    EXPECT_EQ(QUIL_IVE_CropResize(&h, &src.im, pd, pb, &cr, ZV_IVE_ENGINE_VPP, ZV_TRUE), illegal);
    // the VPP writes a two-plane destination whole: a box of some of its rows is refused there only
    picture nv(NV12, 64, 32), nd(NV12, 32, 32);
    ASSERT_TRUE(nv.mem.ok() && nd.mem.ok());
    ZV_IVE_DST_IMAGE_T* pn[1] = {&nd.im};
    ZV_IVE_RECT_U16_T part{0, 8, 16, 16};
    ZV_IVE_RECT_U16_T* ppart[1] = {&part};
    EXPECT_EQ(QUIL_IVE_CropResize2(&h, &nv.im, pn, pb, ppart, &one, ZV_IVE_ENGINE_VPP, ZV_TRUE), not_support);
    EXPECT_EQ(QUIL_IVE_CropResize2(&h, &nv.im, pn, pb, ppart, &one, ZV_IVE_ENGINE_VGP, ZV_TRUE), 0);
}
