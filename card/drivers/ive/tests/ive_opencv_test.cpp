// The vision operators on the emulated card against OpenCV's operations of the same kind: each
// operator runs on an image in card memory through libzv_ive and its output is compared with
// OpenCV's result over the same pixels (edges repeated), exactly or within 1 where OpenCV rounds
// its fixed-point kernel otherwise.
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <map>

#include "ive_card_support.hpp"

namespace {

using namespace ive_test;
class ive_opencv : public ive_card_base {};

constexpr int W = 83, H = 57;  // odd sizes: edges, rows that are not multiples of 16

// A matrix header over plane 0 of an image in card memory.
cv::Mat mat(const image& im, int type) {
    return cv::Mat(static_cast<int>(im.im.u32Height), static_cast<int>(im.im.u32Width), type,
                   reinterpret_cast<void*>(static_cast<uintptr_t>(im.im.au64VirAddr[0])), im.pitch);
}

// The largest absolute difference of two matrices of one size (converted to 64-bit floats).
double max_diff(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat fa, fb;
    a.convertTo(fa, CV_64F);
    b.convertTo(fb, CV_64F);
    return cv::norm(fa, fb, cv::NORM_INF);
}

// The call's result, or once it succeeded the task's (the handle is read after the call wrote it).
ZV_S32 run(ZV_S32 rc, const ZV_IVE_HANDLE* h) { return rc == 0 ? wait_done(*h) : rc; }

TEST_F(ive_opencv, morphology_filter_and_sobel_match_opencv) {
    EXPECT_CARD([] {
        CARD_OPEN();
        image s, d8, d16;
        CARD_CHECK(s.make(W, H, 1) && d8.make(W, H, 1) && d16.make(W, H, 2));
        s.fill(11);
        cv::Mat src = mat(s, CV_8UC1), out8 = mat(d8, CV_8UC1), out16 = mat(d16, CV_16SC1), want;
        ZV_IVE_HANDLE h = -1;
        // masks: a cross, a full square, a diagonal
        for (int shape = 0; shape < 3; ++shape) {
            ZV_IVE_ERODE_CTRL_T er{};
            ZV_IVE_DILATE_CTRL_T di{};
            cv::Mat kernel(5, 5, CV_8UC1, cv::Scalar(0));
            for (int t = 0; t < 25; ++t) {
                int x = t % 5, y = t / 5;
                bool on = shape == 0 ? (x == 2 || y == 2) : shape == 1 ? true : x == y;
                er.au8Mask[t] = di.au8Mask[t] = on ? 255 : 0;
                kernel.at<uint8_t>(y, x) = on ? 1 : 0;
            }
            CARD_CHECK_EQ(run(ZV_IVE_Erode(&h, &s.im, &d8.im, &er, ZV_FALSE), &h), 0);
            cv::erode(src, want, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
            CARD_CHECK_EQ(max_diff(out8, want), 0.0);
            CARD_CHECK_EQ(run(ZV_IVE_Dilate(&h, &s.im, &d8.im, &di, ZV_TRUE), &h), 0);
            cv::dilate(src, want, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
            CARD_CHECK_EQ(max_diff(out8, want), 0.0);
        }
        // 5x5 filters in s6q10: a box, a sharpening kernel (clamped at both ends), an asymmetric one
        for (int kind = 0; kind < 3; ++kind) {
            ZV_IVE_FILTER_CTRL_T flt{};
            cv::Mat kernel(5, 5, CV_32FC1);
            for (int t = 0; t < 25; ++t) {
                int v = kind == 0 ? 41 : kind == 1 ? (t == 12 ? 3 * 1024 : (t % 5 >= 1 && t % 5 <= 3 && t / 5 >= 1 && t / 5 <= 3) ? -256 : 0)
                                   : (t % 7 - 2) * 90 + (t == 12 ? 400 : 0);
                flt.as6q10Mask[t] = v;
                kernel.at<float>(t / 5, t % 5) = static_cast<float>(v) / 1024.0f;
            }
            CARD_CHECK_EQ(run(ZV_IVE_Filter(&h, &s.im, &d8.im, &flt, ZV_FALSE), &h), 0);
            cv::filter2D(src, want, CV_8U, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
            CARD_CHECK(max_diff(out8, want) <= 1.0);
        }
        // the 5x5 Sobel kernels, both directions, 16-bit signed
        for (int dir = 0; dir < 2; ++dir) {
            cv::Mat kx, ky;
            cv::getDerivKernels(kx, ky, dir == 0 ? 1 : 0, dir == 0 ? 0 : 1, 5, false, CV_32F);
            cv::Mat k = ky * kx.t();  // rows from ky, columns from kx
            ZV_IVE_SOBEL_CTRL_T sob{};
            for (int t = 0; t < 25; ++t) sob.as6q10Mask[t] = static_cast<ZV_S32>(std::lround(k.at<float>(t / 5, t % 5) * 1024));
            CARD_CHECK_EQ(run(ZV_IVE_Sobel(&h, &s.im, &d16.im, &sob, ZV_TRUE), &h), 0);
            cv::Sobel(src, want, CV_16S, dir == 0 ? 1 : 0, dir == 0 ? 0 : 1, 5, 1, 0, cv::BORDER_REPLICATE);
            CARD_CHECK_EQ(max_diff(out16, want), 0.0);
        }
        CARD_CLOSE();
        return 0;
    });
}

TEST_F(ive_opencv, integral_histogram_and_threshold_match_opencv) {
    EXPECT_CARD([] {
        CARD_OPEN();
        image s, d, i32, i64;
        block hist;
        CARD_CHECK(s.make(W, H, 1) && d.make(W, H, 1) && i32.make(W, H, 4) && i64.make(W, H, 8) && hist.alloc(1024));
        s.fill(12);
        cv::Mat src = mat(s, CV_8UC1), out = mat(d, CV_8UC1);
        ZV_IVE_HANDLE h = -1;
        // OpenCV's integral images have a zero first row and column: the engine's inclusive sum
        // at (x, y) is OpenCV's at (x + 1, y + 1).
        cv::Mat sum, sqsum;
        cv::integral(src, sum, sqsum, CV_32S, CV_64F);
        ZV_IVE_INTEG_CTRL_T ic{ZV_IVE_INTEG_OUT_CTRL_SUM};
        CARD_CHECK_EQ(run(ZV_IVE_Integ(&h, &s.im, &i32.im, &ic, ZV_FALSE), &h), 0);
        CARD_CHECK_EQ(max_diff(mat(i32, CV_32SC1), sum(cv::Rect(1, 1, W, H))), 0.0);
        ic.enOutCtrl = ZV_IVE_INTEG_OUT_CTRL_SQSUM;
        CARD_CHECK_EQ(run(ZV_IVE_Integ(&h, &s.im, &i64.im, &ic, ZV_TRUE), &h), 0);
        cv::Mat sq64 = mat(i64, CV_64FC1);  // 64-bit words, read as integers below
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                CARD_CHECK_EQ(static_cast<double>(*reinterpret_cast<const uint64_t*>(sq64.ptr(y) + 8 * x)),
                              sqsum.at<double>(y + 1, x + 1));
        // the histogram
        ZV_IVE_MEM_INFO_T hm{hist.phy, reinterpret_cast<uintptr_t>(hist.vir), 1024};
        CARD_CHECK_EQ(run(ZV_IVE_Hist(&h, &s.im, &hm, ZV_FALSE), &h), 0);
        cv::Mat ref;
        int channels[] = {0}, bins[] = {256};
        float range[] = {0, 256};
        const float* ranges[] = {range};
        cv::calcHist(&src, 1, channels, cv::Mat(), ref, 1, bins, ranges);
        const uint32_t* got = reinterpret_cast<const uint32_t*>(hist.vir);
        for (int v = 0; v < 256; ++v) CARD_CHECK_EQ(static_cast<float>(got[v]), ref.at<float>(v));
        // thresholds: the engine's binary, truncating and to-zero forms with OpenCV's values
        struct {
            ZV_IVE_THRESH_MODE_E mode;
            ZV_U8 min, max;
            int cv_type;
        } const forms[] = {{ZV_IVE_THRESH_MODE_BINARY, 0, 255, cv::THRESH_BINARY},
                           {ZV_IVE_THRESH_MODE_TRUNC, 0, 97, cv::THRESH_TRUNC},
                           {ZV_IVE_THRESH_MODE_TO_MINVAL, 0, 0, cv::THRESH_TOZERO}};
        for (const auto& f : forms) {
            ZV_IVE_THRESH_CTRL_T tc{f.mode, 97, 180, f.min, 128, f.max};
            CARD_CHECK_EQ(run(ZV_IVE_Thresh(&h, &s.im, &d.im, &tc, ZV_FALSE), &h), 0);
            cv::Mat want;
            cv::threshold(src, want, 97, 255, f.cv_type);
            CARD_CHECK_EQ(max_diff(out, want), 0.0);
        }
        CARD_CLOSE();
        return 0;
    });
}

// Labels are compared as partitions: the engine numbers components in raster order of their
// first pixels, OpenCV in an order of its own; each label of one must be exactly one of the other.
TEST_F(ive_opencv, connected_components_match_opencv) {
    EXPECT_CARD([] {
        CARD_OPEN();
        image s, d;
        block blob;
        CARD_CHECK(s.make(W, H, 1) && d.make(W, H, 4) && blob.alloc(8192));
        auto ps = s.plane<uint8_t>();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ps.at(x, y) = ((x / 6 + y / 5) % 3 == 0 && x % 6 < 4 && y % 5 < 3) || (x == y) || (x * y) % 17 == 1 ? 200 : 0;
        cv::Mat src = mat(s, CV_8UC1), got = mat(d, CV_32SC1);
        for (int conn : {4, 8}) {
            ZV_IVE_MEM_INFO_T bm{blob.phy, reinterpret_cast<uintptr_t>(blob.vir), 8192};
            ZV_IVE_CCL_CTRL_T cc{conn == 8 ? ZV_IVE_CCL_MODE_8C : ZV_IVE_CCL_MODE_4C};
            ZV_IVE_HANDLE h = -1;
            CARD_CHECK_EQ(run(ZV_IVE_CCL(&h, &s.im, &d.im, &bm, &cc, ZV_FALSE), &h), 0);
            cv::Mat want;
            int n = cv::connectedComponents(src, want, conn, CV_32S);
            uint32_t count = 0;
            std::memcpy(&count, blob.vir, sizeof(count));
            CARD_CHECK_EQ(static_cast<int>(count), n - 1);
            std::map<int, int> ours_to_cv, cv_to_ours;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    int a = got.at<int>(y, x), b = want.at<int>(y, x);
                    CARD_CHECK_EQ(a == 0, b == 0);
                    CARD_CHECK_EQ(ours_to_cv.emplace(a, b).first->second, b);
                    CARD_CHECK_EQ(cv_to_ours.emplace(b, a).first->second, a);
                }
        }
        CARD_CLOSE();
        return 0;
    });
}

}  // namespace
