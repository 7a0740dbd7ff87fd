// "/dev/zv_ive" from card processes of an emulated card: every operator on images in card
// memory through libzv_ive, exact against the reference; the command table; admission, queue
// and query; time-outs and resets; processes and the status file.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "ive_card_support.hpp"
#include "zv_block_list.hpp"

namespace {

using namespace ive_test;
using zv::test::block_gone;
using zv::test::block_listed;

// Runs operators and driver calls inside card processes and compares the results with ive_ref or
// with fixed numbers. A test body is a lambda given to EXPECT_CARD and passes when it returns 0.
// Operator tests go through the library between CARD_OPEN and CARD_CLOSE: make images, fill the
// source, submit, wait_done on the handle, then compare pixels through plane views. Queue tests
// open the device themselves with raw_dma and raw_query, so that they control the first open, the
// last close and the release of finish records. Counters of the engine model are read before and
// after a step and compared as differences.
class ive_card : public ive_card_base {};

// Field `i` of the value row under the header that ends with `last` in the status file.
long long status_field(const std::string& text, const std::string& last, int i) {
    // A missing header, a header without a line after it and a row with too few numbers all give
    // -1. Callers therefore use this for figures that are zero or more.
    size_t at = text.find(last);
    if (at == std::string::npos) return -1;
    at = text.find('\n', at);
    if (at == std::string::npos) return -1;
    const char* p = text.c_str() + at + 1;
    char* end = nullptr;
    long long v = -1;
    // Each conversion starts where the one before ended, so field i needs i + 1 conversions. For a
    // row that begins "2  1" and i = 1, the first pass yields 2, the second yields 1, and 1 is
    // returned. strtoll skips leading white space, line ends too, so i has to stay within the
    // row's columns.
    for (int k = 0; k <= i; ++k, p = end) {
        v = std::strtoll(p, &end, 10);
        // strtoll leaves end at p when it finds no digits. Without this stop the value 0 would
        // pass for a real field.
        if (end == p) return -1;
    }
    return v;
}

// With 8-bit pixels a row is 67 bytes in a pitch of 80, which leaves 13 bytes of padding. With
// 16-bit pixels it is 134 bytes in 144, a stride of 72 pixels. An operator that takes the width
// for the stride therefore goes wrong from the second row on.
constexpr int W = 67, H = 41;  // odd sizes: edges, line lengths that are not multiples of 16

// ---- the interface ----

TEST_F(ive_card, command_numbers_and_sizes_are_the_table_and_other_sizes_answer_minus_22) {
    // {operator number, descriptor bytes, command}
    static const struct {
        // The command packs the direction in the top two bits, then the size, the type 0x49 and
        // the number. For number 0, 104 bytes is 0x68, giving 0xC0684900; for number 12, 256 bytes
        // is 0x100 and carries into the upper byte, giving 0xC100490C.
        unsigned nr, bytes, cmd;
    } table[] = {{0, 104, 0xC0684900},  {1, 232, 0xC0E84901},  {2, 232, 0xC0E84902},  {3, 232, 0xC0E84903},
                 {4, 232, 0xC0E84904},  {5, 232, 0xC0E84905},  {6, 232, 0xC0E84906},  {7, 232, 0xC0E84907},
                 {8, 160, 0xC0A04908},  {9, 184, 0xC0B84909},  {10, 184, 0xC0B8490A}, {11, 184, 0xC0B8490B},
                 {12, 256, 0xC100490C}, {13, 112, 0xC070490D}, {14, 112, 0xC070490E}, {15, 160, 0xC0A0490F},
                 {16, 304, 0xC1304910}, {17, 256, 0xC1004911}, {18, 272, 0xC1104912}, {19, 272, 0xC1104913},
                 {20, 168, 0xC0A84914}, {21, 168, 0xC0A84915}, {22, 16, 0xC0104916}};
    // The shape list is indexed by operator number, 0 to 21 for the operators and 22 for the
    // query, so its order has to follow the numbers in the table above.
    static const ive_desc_shape shapes[] = IVE_DESC_SHAPES;
    for (const auto& t : table) {
        // The row's number is streamed into the failure message, since a loop would otherwise not
        // tell which command differs.
        EXPECT_EQ(IVE_IOC(t.nr, t.bytes), t.cmd) << t.nr;
        EXPECT_EQ(shapes[t.nr].u32Size, t.bytes) << t.nr;
    }
    // Sizes alone would not notice two fields that changed places, so the offsets of two instant
    // flags are pinned as well. A process and the driver exchange these structures as raw bytes,
    // and a moved field would be read as something else.
    EXPECT_EQ(sizeof(ive_dma_desc), 104u);
    EXPECT_EQ(sizeof(ive_dual_desc), 232u);
    EXPECT_EQ(offsetof(ive_dual_desc, bInstantLogic), 224u);
    EXPECT_EQ(sizeof(ive_gmm_desc), 272u);
    EXPECT_EQ(offsetof(ive_hist_desc, bInstantHist), 104u);
    EXPECT_EQ(sizeof(ive_query_desc), 16u);
    EXPECT_CARD([] {
        int fd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
        CARD_CHECK(fd >= 0);
        // Larger than the biggest descriptor of the table, 304 bytes, and than the sizes coded in
        // the commands below, so a copy of the coded size stays inside the buffer.
        unsigned char buf[512] = {};
        // right type and number, another size; the query number with another size; another type
        for (unsigned cmd : {0xC0E84908u, 0xC0204916u, 0xC0684A00u, 0xC0684917u, 0x40684900u}) {
            // Cleared so that EINVAL can come from this call alone. Of the two commands not named
            // above, 0xC0684917 carries number 23, one past the query, and 0x40684900 has the
            // number and size of operator 0 but just one of its two direction bits.
            errno = 0;
            CARD_CHECK_EQ(quil_dev_ioctl(fd, cmd, buf), -1);  // the driver's -22, as the call reports it
            CARD_CHECK_EQ(errno, EINVAL);
        }
        quil_dev_close(fd);
        return 0;
    });
}

// ---- operators ----

TEST_F(ive_card, arithmetic_and_logic_operators_match_the_reference) {
    EXPECT_CARD([] {
        CARD_OPEN();
        image a, b, d8, d16;
        // The bytes per pixel set the pitch and the block size; the type argument stays at its
        // default here. The squared-difference output needs 2 bytes a pixel, hence d16.
        CARD_CHECK(a.make(W, H, 1) && b.make(W, H, 1) && d8.make(W, H, 1) && d16.make(W, H, 2));
        a.fill(1);
        b.fill(2);
        // These views point into the card blocks themselves, not at copies. They are taken once
        // and show the new result after each run, provided that wait_done has returned first.
        auto pa = a.plane<uint8_t>(), pb = b.plane<uint8_t>(), po = d8.plane<uint8_t>();
        auto p16 = d16.plane<uint16_t>();
        ZV_IVE_HANDLE h = -1;
        // Both ways of submitting are run, queued (0) and instant (1), and must give the same
        // pixels.
        for (int instant = 0; instant < 2; ++instant) {
            ZV_IVE_ADD_CTRL_T add{77, 150};
            CARD_CHECK_EQ(ZV_IVE_Add(&h, &a.im, &b.im, &d8.im, &add, instant ? ZV_TRUE : ZV_FALSE), 0);
            CARD_CHECK_EQ(wait_done(h), 0);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) CARD_CHECK_EQ(po.at(x, y), ive_ref::add(pa.at(x, y), pb.at(x, y), 77, 150));
        }
        for (int shift = 0; shift < 2; ++shift) {
            ZV_IVE_SUB_CTRL_T sub{shift ? ZV_IVE_SUB_MODE_SHIFT : ZV_IVE_SUB_MODE_ABS};
            CARD_CHECK_EQ(ZV_IVE_Sub(&h, &a.im, &b.im, &d8.im, &sub, ZV_TRUE), 0);
            CARD_CHECK_EQ(wait_done(h), 0);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) CARD_CHECK_EQ(po.at(x, y), ive_ref::sub(pa.at(x, y), pb.at(x, y), shift));
        }
        using logic_fn = ZV_S32 (*)(ZV_IVE_HANDLE*, ZV_IVE_SRC_IMAGE_T*, ZV_IVE_SRC_IMAGE_T*, ZV_IVE_DST_IMAGE_T*, ZV_BOOL);
        // The three calls share one signature, so a table can drive them. Its order is tied to the
        // expression in the check below: 0 is And, 1 is Or and the rest is Xor.
        const logic_fn fns[3] = {ZV_IVE_And, ZV_IVE_Or, ZV_IVE_Xor};
        for (int f = 0; f < 3; ++f) {
            CARD_CHECK_EQ(fns[f](&h, &a.im, &b.im, &d8.im, ZV_FALSE), 0);
            CARD_CHECK_EQ(wait_done(h), 0);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    int p = pa.at(x, y), q = pb.at(x, y);
                    CARD_CHECK_EQ(po.at(x, y), f == 0 ? (p & q) : f == 1 ? (p | q) : (p ^ q));
                }
        }
        ZV_IVE_MSE_CTRL_T mse{12345};
        CARD_CHECK_EQ(ZV_IVE_Mse(&h, &a.im, &b.im, &d16.im, &mse, ZV_TRUE), 0);
        CARD_CHECK_EQ(wait_done(h), 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) CARD_CHECK_EQ(p16.at(x, y), ive_ref::mse(pa.at(x, y), pb.at(x, y), 12345));
        CARD_CLOSE();
        return 0;
    });
}

// One source image goes through four operators with 5 x 5 masks. Filter, erode and dilate share
// the destination d8, so each is compared before the next one is submitted.
TEST_F(ive_card, mask_operators_match_the_reference) {
    EXPECT_CARD([] {
        CARD_OPEN();
        image s, d8, d16;
        CARD_CHECK(s.make(W, H, 1) && d8.make(W, H, 1) && d16.make(W, H, 2));
        s.fill(3);
        auto ps = s.plane<uint8_t>(), po = d8.plane<uint8_t>();
        auto p16 = d16.plane<uint16_t>();
        ZV_IVE_HANDLE h = -1;
        ZV_IVE_FILTER_CTRL_T flt{};
        // Taps are in units of 1/1024. They run from -180 to 360, except the centre, t = 12, which
        // is 3 * 90 + 400 = 670. Together they add up to 2110, about 2.06, so bright areas pass
        // 255 and test the saturation too: a flat 200 gives (200 * 2110 + 512) >> 10 = 412, which
        // becomes 255.
        for (int t = 0; t < 25; ++t) flt.as6q10Mask[t] = (t % 7 - 2) * 90 + (t == 12 ? 400 : 0);
        CARD_CHECK_EQ(ZV_IVE_Filter(&h, &s.im, &d8.im, &flt, ZV_FALSE), 0);
        CARD_CHECK_EQ(wait_done(h), 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) CARD_CHECK_EQ(po.at(x, y), ive_ref::filter(ps, flt.as6q10Mask, x, y));
        ZV_IVE_SOBEL_CTRL_T sob{};
        // A horizontal gradient whose rows each add up to 0, so a flat area gives 0. The positive
        // taps add up to 48, and 48 * 255 = 12240 still fits a signed 16-bit pixel.
        const int k[25] = {-1, -2, 0, 2, 1, -4, -8, 0, 8, 4, -6, -12, 0, 12, 6, -4, -8, 0, 8, 4, -1, -2, 0, 2, 1};
        for (int t = 0; t < 25; ++t) sob.as6q10Mask[t] = k[t] * 1024;
        CARD_CHECK_EQ(ZV_IVE_Sobel(&h, &s.im, &d16.im, &sob, ZV_TRUE), 0);
        CARD_CHECK_EQ(wait_done(h), 0);
        // The view is unsigned while a gradient can be negative, so the value is cast back to
        // int16_t before it is compared with the reference.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                CARD_CHECK_EQ(static_cast<int16_t>(p16.at(x, y)), ive_ref::sobel(ps, sob.as6q10Mask, x, y));
        ZV_IVE_ERODE_CTRL_T er{};
        ZV_IVE_DILATE_CTRL_T di{};
        // t % 5 is the column and t / 5 the row of a tap. The middle column and the middle row
        // share the centre, so 9 of the 25 taps are set.
        for (int t = 0; t < 25; ++t) er.au8Mask[t] = di.au8Mask[t] = (t % 5 == 2 || t / 5 == 2) ? 255 : 0;  // a cross
        CARD_CHECK_EQ(ZV_IVE_Erode(&h, &s.im, &d8.im, &er, ZV_FALSE), 0);
        CARD_CHECK_EQ(wait_done(h), 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) CARD_CHECK_EQ(po.at(x, y), ive_ref::morph(ps, er.au8Mask, x, y, false));
        // The destination still holds the eroded image at this point; the last argument of
        // ive_ref::morph chooses between the two operators, false for erosion and true for
        // dilation.
        CARD_CHECK_EQ(ZV_IVE_Dilate(&h, &s.im, &d8.im, &di, ZV_FALSE), 0);
        CARD_CHECK_EQ(wait_done(h), 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) CARD_CHECK_EQ(po.at(x, y), ive_ref::morph(ps, di.au8Mask, x, y, true));
        CARD_CLOSE();
        return 0;
    });
}

// A semi-planar image is filtered in two passes, luma and then interleaved chroma. The test counts
// the interrupts and checks both planes of the result.
TEST_F(ive_card, yuv_filter_runs_its_chroma_pass_on_a_second_interrupt) {
    EXPECT_CARD([] {
        CARD_OPEN();
        image s, d;
        // The sizes are made even, 66 x 40, because chroma holds pairs of samples and half the
        // rows. The pitch is 80, so luma takes 3200 bytes, and the chroma plane starts there with
        // 20 rows of 80.
        CARD_CHECK(s.make(W - 1, H - 1, 1, ZV_IVE_IMAGE_TYPE_YUV420SP) && d.make(W - 1, H - 1, 1, ZV_IVE_IMAGE_TYPE_YUV420SP));
        s.fill(4);
        // fill() writes plane 0 alone, and a new block is all zero. Without this second pattern
        // the chroma pass would filter a constant and prove next to nothing.
        auto pc = s.plane<uint8_t>(1);
        for (int y = 0; y < pc.h; ++y)
            for (int x = 0; x < pc.w; ++x) pc.at(x, y) = ive_ref::pattern(9, x, y);
        ZV_IVE_FILTER_CTRL_T flt{};
        // 25 taps of 41 add up to 1025, just over the 1024 that stands for one. A flat 255 gives
        // (255 * 1025 + 512) >> 10 = 255, so the box keeps the brightness.
        for (int t = 0; t < 25; ++t) flt.as6q10Mask[t] = 41;  // a 5x5 box
        // Taken before the submission, because the counter runs on; the difference after the wait
        // belongs to this one task.
        long long irqs = model_stat("irqs");
        ZV_IVE_HANDLE h = -1;
        CARD_CHECK_EQ(ZV_IVE_Filter(&h, &s.im, &d.im, &flt, ZV_TRUE), 0);
        CARD_CHECK_EQ(wait_done(h), 0);
        CARD_CHECK_EQ(model_stat("irqs") - irqs, 2);
        auto ps = s.plane<uint8_t>(), po = d.plane<uint8_t>(), dc = d.plane<uint8_t>(1);
        for (int y = 0; y < ps.h; ++y)
            for (int x = 0; x < ps.w; ++x) CARD_CHECK_EQ(po.at(x, y), ive_ref::filter(ps, flt.as6q10Mask, x, y));
        // chroma: U and V each filtered on their own samples, over half the rows
        for (int phase = 0; phase < 2; ++phase) {
            std::vector<uint8_t> samples;
            // 66 bytes a row hold 33 pairs. Phase 0 takes the even bytes and phase 1 the odd ones,
            // so sample x = 5 of phase 1 is byte 11 of the row.
            int n = pc.w / 2;
            for (int y = 0; y < pc.h; ++y)
                for (int x = 0; x < n; ++x) samples.push_back(pc.at(2 * x + phase, y));
            // A plane over the vector's storage without padding, its pitch equal to n. It is built
            // after the last push_back, as a growing vector would move its data and leave the
            // plane pointing at freed memory.
            ive_ref::plane<uint8_t> one{samples.data(), static_cast<size_t>(n), n, pc.h};
            for (int y = 0; y < pc.h; ++y)
                for (int x = 0; x < n; ++x) CARD_CHECK_EQ(dc.at(2 * x + phase, y), ive_ref::filter(one, flt.as6q10Mask, x, y));
        }
        CARD_CLOSE();
        return 0;
    });
}

// The filter and Sobel sums inside the edges run on vector kernels: each output equals the integer
// rule (edges repeated, (sum + 512) >> 10, saturated) for masks with the largest 16-bit taps of
// both signs, on widths around the kernels' 16 and 32 outputs a pass, luma and chroma alike.
TEST_F(ive_card, filter_and_sobel_equal_the_integer_rule_on_every_width) {
    EXPECT_CARD([] {
        CARD_OPEN();
        int32_t masks[3][25];
        for (int t = 0; t < 25; ++t) {
            // The remainder lies between 0 and 65534, so a tap lies between -32767 and 32767. For
            // instance t = 0 gives -32767 and t = 8 gives 63352 - 32767 = 30585.
            masks[0][t] = (t * 7919 % 65535) - 32767;                // every tap large, both signs
            // 13 even taps are negative and 12 odd ones positive. The extremes with 8-bit pixels
            // are 12 * 32767 * 255 = 100267020 and -108622605, far outside an output pixel but
            // within a signed 32-bit sum.
            masks[1][t] = t % 2 ? 32767 : -32767;                    // sums far past both ends
            // The two slopes cancel out over the mask, which leaves 25 * 5 = 125 for a flat area.
            // The taps run from -749 to 759.
            masks[2][t] = (t % 5 - 2) * 300 + (t / 5 - 2) * 77 + 5;  // a gradient, mostly in range
        }
        // A 5 x 5 mask needs two neighbours on each side, so w - 4 columns lie inside the edges:
        // 1, 17, 33, 48, 79 and 127. These leave different remainders after passes of 32 and 16
        // outputs, among them 1, 0 and 15.
        for (int w : {5, 21, 37, 52, 83, 131}) {
            image s, d8, d16, ys, yd;
            CARD_CHECK(s.make(w, 9, 1) && d8.make(w, 9, 1) && d16.make(w, 9, 2));
            // Clearing the lowest bit makes the width even for the chroma pairs, 21 becoming 20.
            // The 10 rows give 5 chroma rows, just the height of the mask.
            CARD_CHECK(ys.make(w & ~1, 10, 1, ZV_IVE_IMAGE_TYPE_YUV420SP) &&
                       yd.make(w & ~1, 10, 1, ZV_IVE_IMAGE_TYPE_YUV420SP));
            s.fill(w);
            ys.fill(w + 1);
            auto pc = ys.plane<uint8_t>(1);
            for (int y = 0; y < pc.h; ++y)
                for (int x = 0; x < pc.w; ++x) pc.at(x, y) = ive_ref::pattern(w + 2, x, y);
            const auto ps = s.plane<uint8_t>(), p8 = d8.plane<uint8_t>(), py = ys.plane<uint8_t>(),
                       pyo = yd.plane<uint8_t>(), pco = yd.plane<uint8_t>(1);
            // Viewed as signed pixels from the start, so the Sobel comparison below needs no cast.
            const auto p16 = d16.plane<int16_t>();
            for (const auto& m : masks) {
                ZV_IVE_FILTER_CTRL_T flt{};
                ZV_IVE_SOBEL_CTRL_T sob{};
                // The same 25 taps go to both operators, so one mask tests the 8-bit and the
                // 16-bit output rule.
                std::copy(m, m + 25, flt.as6q10Mask);
                std::copy(m, m + 25, sob.as6q10Mask);
                ZV_IVE_HANDLE h = -1;
                CARD_CHECK_EQ(ZV_IVE_Filter(&h, &s.im, &d8.im, &flt, ZV_TRUE), 0);
                CARD_CHECK_EQ(wait_done(h), 0);
                CARD_CHECK_EQ(ZV_IVE_Sobel(&h, &s.im, &d16.im, &sob, ZV_TRUE), 0);
                CARD_CHECK_EQ(wait_done(h), 0);
                CARD_CHECK_EQ(ZV_IVE_Filter(&h, &ys.im, &yd.im, &flt, ZV_TRUE), 0);
                CARD_CHECK_EQ(wait_done(h), 0);
                // The three runs write to different destinations, d8, d16 and yd, so all results
                // still stand and can be compared after the last wait.
                for (int y = 0; y < ps.h; ++y)
                    for (int x = 0; x < ps.w; ++x) {
                        CARD_CHECK_EQ(p8.at(x, y), ive_ref::filter(ps, flt.as6q10Mask, x, y));
                        CARD_CHECK_EQ(p16.at(x, y), ive_ref::sobel(ps, sob.as6q10Mask, x, y));
                    }
                for (int y = 0; y < py.h; ++y)
                    for (int x = 0; x < py.w; ++x) CARD_CHECK_EQ(pyo.at(x, y), ive_ref::filter(py, flt.as6q10Mask, x, y));
                for (int phase = 0; phase < 2; ++phase) {
                    std::vector<uint8_t> samples;
                    // At w = 5 the YUV image is 4 bytes wide and n is 2. That is narrower than the
                    // mask, so each chroma output there depends on repeated edge samples.
                    const int n = pc.w / 2;
                    for (int y = 0; y < pc.h; ++y)
                        for (int x = 0; x < n; ++x) samples.push_back(pc.at(2 * x + phase, y));
                    ive_ref::plane<uint8_t> one{samples.data(), static_cast<size_t>(n), n, pc.h};
                    for (int y = 0; y < pc.h; ++y)
                        for (int x = 0; x < n; ++x)
                            CARD_CHECK_EQ(pco.at(2 * x + phase, y), ive_ref::filter(one, flt.as6q10Mask, x, y));
                }
            }
        }
        CARD_CLOSE();
        return 0;
    });
}

// Three operators in a row: edges from a picture, hysteresis on made-up candidates and magnitudes,
// then magnitude and angle of made-up gradients. The last two get inputs written by the test, so
// they do not depend on the output of an earlier run.
TEST_F(ive_card, edge_and_gradient_operators_match_the_reference) {
    EXPECT_CARD([] {
        CARD_OPEN();
        image s, d, cand, mag16, gx, gy, m16, ang;
        CARD_CHECK(s.make(W, H, 1) && d.make(W, H, 1) && cand.make(W, H, 1) && mag16.make(W, H, 2));
        CARD_CHECK(gx.make(W, H, 2) && gy.make(W, H, 2) && m16.make(W, H, 2) && ang.make(W, H, 1));
        s.fill(5);
        auto ps = s.plane<uint8_t>(), po = d.plane<uint8_t>();
        ZV_IVE_HANDLE h = -1;
        ZV_IVE_CANNY_EDGE_CTRL_T canny{60};
        CARD_CHECK_EQ(ZV_IVE_CannyEdge(&h, &s.im, &d.im, &canny, ZV_FALSE), 0);
        CARD_CHECK_EQ(wait_done(h), 0);
        // The reference returns its pixels without padding, hence the index y * W + x, while the
        // plane steps by its pitch of 80 bytes.
        auto want = ive_ref::canny(ps, 60);
        int edges = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                CARD_CHECK_EQ(po.at(x, y), want[y * W + x]);
                edges += want[y * W + x] != 0;
            }
        // Guards the comparison itself: an all-zero or an all-set picture on both sides would
        // match as well but say little about edge detection.
        CARD_CHECK(edges > 0 && edges < W * H);
        // hysteresis over candidates and a magnitude made of the pattern
        auto pc = cand.plane<uint8_t>();
        auto pm = mag16.plane<uint16_t>();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                pc.at(x, y) = (x + y) % 5 ? 255 : 0;
                // Scaled so that values fall on both sides of the thresholds used below. A pattern
                // value of 86 gives 602, just above 600, and 215 gives 1505, just above 1500.
                pm.at(x, y) = static_cast<uint16_t>(ive_ref::pattern(6, x, y) * 7);
            }
        ZV_IVE_HYS_EDGE_CTRL_T hys{600, 1500};
        CARD_CHECK_EQ(ZV_IVE_CannyHysEdge(&h, &cand.im, &mag16.im, &d.im, &hys, ZV_TRUE), 0);
        CARD_CHECK_EQ(wait_done(h), 0);
        auto hw = ive_ref::hysteresis(pc, pm, 600, 1500);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) CARD_CHECK_EQ(po.at(x, y), hw[y * W + x]);
        // magnitude and angle of signed gradients, every quadrant
        auto px = gx.plane<int16_t>(), py = gy.plane<int16_t>();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // W / 2 is 33 and H / 2 is 20, so x gradients run from -9900 to 9940 and y
                // gradients from -10066 to 10000, within 16 bits. The added y and subtracted x
                // avoid a zero vector at the centre, which gets (20, -33), while the axes still
                // occur: x = 33, y = 0 gives (0, -10033).
                px.at(x, y) = static_cast<int16_t>((x - W / 2) * 300 + y);
                py.at(x, y) = static_cast<int16_t>((y - H / 2) * 500 - x);
            }
        CARD_CHECK_EQ(ZV_IVE_MagAndAng(&h, &gx.im, &gy.im, &m16.im, &ang.im, ZV_FALSE), 0);
        CARD_CHECK_EQ(wait_done(h), 0);
        auto pmo = m16.plane<uint16_t>();
        auto pao = ang.plane<uint8_t>();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                CARD_CHECK_EQ(pmo.at(x, y), ive_ref::magnitude(px.at(x, y), py.at(x, y)));
                CARD_CHECK_EQ(pao.at(x, y), ive_ref::angle(px.at(x, y), py.at(x, y)));
            }
        CARD_CLOSE();
        return 0;
    });
}

// One 8-bit source feeds the histogram, the equalising table, the integral images and the
// thresholds. The 16-bit image further down is filled separately for the conversion to 8 bits.
TEST_F(ive_card, statistics_threshold_and_conversion_operators_match_the_reference) {
    EXPECT_CARD([] {
        CARD_OPEN();
        image s, d, s16, i32, i64;
        block hist, table;
        CARD_CHECK(s.make(W, H, 1) && d.make(W, H, 1) && s16.make(W, H, 2) && i32.make(W, H, 4) && i64.make(W, H, 8));
        // 256 counters of 4 bytes make 1024 bytes, and the equalising table has one byte for each
        // of the 256 grey levels.
        CARD_CHECK(hist.alloc(1024) && table.alloc(256));
        s.fill(7);
        auto ps = s.plane<uint8_t>(), po = d.plane<uint8_t>();
        ZV_IVE_HANDLE h = -1;
        ZV_IVE_MEM_INFO_T hm{hist.phy, reinterpret_cast<uintptr_t>(hist.vir), 1024};
        CARD_CHECK_EQ(ZV_IVE_Hist(&h, &s.im, &hm, ZV_FALSE), 0);
        CARD_CHECK_EQ(wait_done(h), 0);
        uint32_t want[256];
        ive_ref::hist(ps, want);
        CARD_CHECK(std::memcmp(hist.vir, want, sizeof(want)) == 0);
        ZV_IVE_MEM_INFO_T tm{table.phy, reinterpret_cast<uintptr_t>(table.vir), 256};
        // The coefficient has 20 fraction bits and scales a pixel count to 0 .. 255. With 67 * 41
        // = 2747 pixels it is 267386880 / 2747 = 97337, rounded down.
        ZV_IVE_EQUALIZE_HIST_CTRL_T eq{static_cast<ZV_U32>((255ull << 20) / (W * H))};
        CARD_CHECK_EQ(ZV_IVE_EqualizeHist(&h, &s.im, &tm, &eq, ZV_TRUE), 0);
        CARD_CHECK_EQ(wait_done(h), 0);
        uint8_t wt[256];
        ive_ref::equalise(ps, eq.u0q20HistEqualCoef, wt);
        CARD_CHECK(std::memcmp(table.vir, wt, 256) == 0);
        // The last grey level covers all 2747 pixels, and 2747 * 97337 / 2^20 is about 254.998.
        // Because the coefficient was rounded down the entry may be 254 rather than 255.
        CARD_CHECK(wt[255] >= 254);
        // integral images: sum, square sum, and both combined
        for (ZV_IVE_INTEG_OUT_CTRL_E mode : {ZV_IVE_INTEG_OUT_CTRL_SUM, ZV_IVE_INTEG_OUT_CTRL_SQSUM, ZV_IVE_INTEG_OUT_CTRL_COMBINE}) {
            ZV_IVE_INTEG_CTRL_T ic{mode};
            // A plain sum fits 32-bit pixels; the square sum and the combined form need 64-bit
            // ones. The image has to match the mode, as the pixel size decides the pitch.
            image& out = mode == ZV_IVE_INTEG_OUT_CTRL_SUM ? i32 : i64;
            CARD_CHECK_EQ(ZV_IVE_Integ(&h, &s.im, &out.im, &ic, ZV_FALSE), 0);
            CARD_CHECK_EQ(wait_done(h), 0);
            // A sample of the pixels, in steps of 5 rows and 3 columns. Both steps reach the end,
            // y = 40 and x = 66, where the sums cover the whole image.
            for (int y = 0; y < H; y += 5)
                for (int x = 0; x < W; x += 3) {
                    uint64_t sum, sq;
                    ive_ref::integ(ps, x, y, sum, sq);
                    // In the combined form the low 28 bits hold the sum and the bits above hold
                    // the square sum. The largest sum possible here is 2747 * 255 = 700485, well
                    // below 2^28, so the two parts do not overlap.
                    if (mode == ZV_IVE_INTEG_OUT_CTRL_SUM) CARD_CHECK_EQ(i32.plane<uint32_t>().at(x, y), sum);
                    else if (mode == ZV_IVE_INTEG_OUT_CTRL_SQSUM) CARD_CHECK_EQ(i64.plane<uint64_t>().at(x, y), sq);
                    else CARD_CHECK_EQ(i64.plane<uint64_t>().at(x, y), (sum & 0xFFFFFFFull) | (sq << 28));
                }
        }
        // The loop counter is the mode's number for the call and for the reference alike. Its
        // parity also alternates queued and instant submission, so both occur without doubling the
        // runs.
        for (unsigned mode = 0; mode < 8; ++mode) {
            ZV_IVE_THRESH_CTRL_T tc{static_cast<ZV_IVE_THRESH_MODE_E>(mode), 70, 180, 10, 128, 240};
            CARD_CHECK_EQ(ZV_IVE_Thresh(&h, &s.im, &d.im, &tc, mode % 2 ? ZV_TRUE : ZV_FALSE), 0);
            CARD_CHECK_EQ(wait_done(h), 0);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) CARD_CHECK_EQ(po.at(x, y), ive_ref::thresh(ps.at(x, y), mode, 70, 180, 10, 128, 240));
        }
        auto p16 = s16.plane<uint16_t>();
        // The product reaches (66 * 977 + 40 * 3331) * 7 = 1384054 and is cut to 16 bits. The
        // pixels thus take values with the top bit clear and set, for example 0 at the origin and
        // 34195 at x = 5, y = 0.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) p16.at(x, y) = static_cast<uint16_t>((x * 977 + y * 3331) * 7);
        for (unsigned mode = 0; mode < 4; ++mode) {
            ZV_IVE_16BIT_TO_8BIT_CTRL_T cc{static_cast<ZV_IVE_16BIT_TO_8BIT_MODE_E>(mode), 5000, -40};
            CARD_CHECK_EQ(ZV_IVE_16BitTo8Bit(&h, &s16.im, &d.im, &cc, ZV_FALSE), 0);
            CARD_CHECK_EQ(wait_done(h), 0);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) CARD_CHECK_EQ(po.at(x, y), ive_ref::to8(p16.at(x, y), mode, 5000, -40));
        }
        CARD_CLOSE();
        return 0;
    });
}

// Labels must equal the reference's as numbers, not just group the same pixels, so the order in
// which components are numbered is part of the check.
TEST_F(ive_card, labels_number_components_in_raster_order) {
    EXPECT_CARD([] {
        CARD_OPEN();
        image s, d;
        block blob;
        CARD_CHECK(s.make(W, H, 1) && d.make(W, H, 4) && blob.alloc(4096));
        auto ps = s.plane<uint8_t>();
        // blocks, diagonal chains (one component with 8-connectivity, many with 4) and dots
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ps.at(x, y) = ((x / 6 + y / 5) % 3 == 0 && x % 6 < 4 && y % 5 < 3) || (x == y) || (x * y) % 17 == 1 ? 200 : 0;
        // The same picture is labelled with 4 and with 8 neighbours. The diagonal is what
        // separates the two, since its pixels touch at their corners.
        for (ZV_IVE_CCL_MODE_E mode : {ZV_IVE_CCL_MODE_4C, ZV_IVE_CCL_MODE_8C}) {
            ZV_IVE_MEM_INFO_T bm{blob.phy, reinterpret_cast<uintptr_t>(blob.vir), 4096};
            ZV_IVE_CCL_CTRL_T cc{mode};
            ZV_IVE_HANDLE h = -1;
            CARD_CHECK_EQ(ZV_IVE_CCL(&h, &s.im, &d.im, &bm, &cc, ZV_FALSE), 0);
            CARD_CHECK_EQ(wait_done(h), 0);
            uint32_t count = 0;
            auto want = ive_ref::labels(ps, mode == ZV_IVE_CCL_MODE_8C, &count);
            auto pd = d.plane<uint32_t>();
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) CARD_CHECK_EQ(pd.at(x, y), want[y * W + x]);
            // The start of the component block is copied out before it is read; its first word is
            // the number of components.
            uint32_t head[4];
            std::memcpy(head, blob.vir, sizeof(head));
            CARD_CHECK_EQ(head[0], count);
            // A picture that fell into a few components would hardly test the numbering, so a
            // minimum is required of the reference's count too.
            CARD_CHECK(count > 5);
        }
        CARD_CLOSE();
        return 0;
    });
}

TEST_F(ive_card, dma_copies_sets_and_samples) {
    EXPECT_CARD([] {
        CARD_OPEN();
        block src, dst;
        CARD_CHECK(src.alloc(64 * 32) && dst.alloc(64 * 32));
        // 7 is odd, so 256 bytes in a row, that is 4 rows of 64, are all different. A copy that
        // starts at a wrong column or is off by one to three rows shows up.
        for (int i = 0; i < 64 * 32; ++i) src.vir[i] = static_cast<uint8_t>(i * 7 + 3);
        ZV_IVE_DATA_T s{src.phy, reinterpret_cast<uintptr_t>(src.vir), 64, 64, 32, 0};
        ZV_IVE_DATA_T d{dst.phy, reinterpret_cast<uintptr_t>(dst.vir), 64, 20, 10, 0};
        ZV_IVE_HANDLE h = -1;
        ZV_IVE_DMA_CTRL_T copy{};
        copy.enMode = ZV_IVE_DMA_MODE_DIRECT_COPY;
        // The crop origin is column 5, row 3 of the source; the extent, 20 x 10, comes from the
        // destination. The first byte written is source byte 3 * 64 + 5 = 197, whose value is 197
        // * 7 + 3 cut to 8 bits, 102.
        copy.u16CrpX0 = 5;
        copy.u16CrpY0 = 3;
        CARD_CHECK_EQ(ZV_IVE_DMA(&h, &s, &d, &copy, ZV_FALSE), 0);
        CARD_CHECK_EQ(wait_done(h), 0);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) CARD_CHECK_EQ(dst.vir[y * 64 + x], src.vir[(y + 3) * 64 + x + 5]);
        ZV_IVE_DMA_CTRL_T every{};
        every.enMode = ZV_IVE_DMA_MODE_INTERVAL_COPY;
        // Of each 4 bytes the first 2 are kept, and of each 3 rows the first. A source of 64 x 32
        // so yields 32 x 10, the size of d2. Output x = 5, y = 2 comes from row 6, column (5 / 2)
        // * 4 + 1 = 9.
        every.u8HorSegSize = 4;
        every.u8ElemSize = 2;
        every.u8VerSegRows = 3;
        ZV_IVE_DATA_T d2{dst.phy, reinterpret_cast<uintptr_t>(dst.vir), 64, 32, 10, 0};
        CARD_CHECK_EQ(ZV_IVE_DMA(&h, &s, &d2, &every, ZV_TRUE), 0);
        CARD_CHECK_EQ(wait_done(h), 0);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 32; ++x) CARD_CHECK_EQ(dst.vir[y * 64 + x], src.vir[y * 3 * 64 + (x / 2) * 4 + x % 2]);
        // The value is laid down low byte first: 88 77 66 repeated for three bytes, 88 down to 11
        // for eight. The width 20 is a multiple of neither 3 nor 8, so the comparison also shows
        // that the pattern starts again at each row.
        for (int mode : {ZV_IVE_DMA_MODE_SET_3BYTE, ZV_IVE_DMA_MODE_SET_8BYTE}) {
            ZV_IVE_DMA_CTRL_T set{};
            set.enMode = mode;
            set.u64Val = 0x1122334455667788ull;
            CARD_CHECK_EQ(ZV_IVE_DMA(&h, &s, &d, &set, ZV_FALSE), 0);
            CARD_CHECK_EQ(wait_done(h), 0);
            unsigned n = mode == ZV_IVE_DMA_MODE_SET_3BYTE ? 3 : 8;
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 20; ++x)
                    CARD_CHECK_EQ(dst.vir[y * 64 + x], static_cast<uint8_t>(set.u64Val >> (8 * (x % n))));
        }
        CARD_CLOSE();
        return 0;
    });
}

// The background models learn a still scene, then mark a block that moves in as foreground.
TEST_F(ive_card, background_models_learn_a_still_scene_and_mark_a_moving_block) {
    EXPECT_CARD([] {
        CARD_OPEN();
        // Pass 0 runs ZV_IVE_GMM and pass 1 ZV_IVE_GMM2. Images and model block are declared
        // inside the loop, so the second pass begins with a zeroed model instead of the first
        // one's state.
        for (int two = 0; two < 2; ++two) {
            image s, fg, bg;
            block model;
            CARD_CHECK(s.make(W, H, 1) && fg.make(W, H, 1) && bg.make(W, H, 1));
            // 48 bytes for each of the 2747 pixels and 64 more, 131920 in all. The block is passed
            // with its full size.
            CARD_CHECK(model.alloc(static_cast<uint32_t>(W * 48 * H + 64)));
            ZV_IVE_MEM_INFO_T mm{model.phy, reinterpret_cast<uintptr_t>(model.vir), model.size};
            ZV_IVE_GMM_CTRL_T g1{};
            // The field names give the fraction bits. With 4 of them 16 * 64 stands for a variance
            // of 64; with 10, a weight of 50 is about 0.05; with 7, a rate of 4 is about 0.03 and
            // a ratio of 102 about 0.8; a threshold of 40 with 4 bits is 2.5.
            g1.u14q4InitVar = 16 * 64;
            g1.u14q4MinVar = 16 * 4;
            g1.u1q10InitWeight = 50;
            g1.u1q7LearnRate = 4;
            g1.u1q7BgRatio = 102;
            g1.u4q4VarThr = 40;
            g1.u8Thr = 20;
            ZV_IVE_GMM2_CTRL_T g2{};
            g2.u14q4InitVar = 16 * 64;
            g2.u14q4MinVar = 16 * 4;
            g2.u14q4MaxVar = 16 * 400;
            g2.u1q7LearnRate = 4;
            g2.u1q7BgRatio = 102;
            g2.u4q4VarThr = 40;
            g2.u8Thr = 20;
            s.fill(8);
            auto ps = s.plane<uint8_t>(), pf = fg.plane<uint8_t>(), pb = bg.plane<uint8_t>();
            ZV_IVE_HANDLE h = -1;
            // One frame: submit, wait, report. The buffers are captured by reference, so each call
            // continues with the model memory the last one left. It returns an int because the
            // checks inside it need a function result to report through, and the callers check
            // that result again.
            auto step = [&]() -> int {
                CARD_CHECK_EQ(two ? ZV_IVE_GMM2(&h, &s.im, &fg.im, &bg.im, &mm, &g2, ZV_FALSE)
                                  : ZV_IVE_GMM(&h, &s.im, &fg.im, &bg.im, &mm, &g1, ZV_FALSE),
                              0);
                CARD_CHECK_EQ(wait_done(h), 0);
                return 0;
            };
            for (int frame = 0; frame < 30; ++frame) CARD_CHECK_EQ(step(), 0);
            // Looks at the foreground and background of the 30th frame, the last one written. By
            // then the scene must be learnt: no foreground pixel at all, and a background within 2
            // grey levels of the source.
            int still_fg = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    still_fg += pf.at(x, y) != 0;
                    CARD_CHECK(std::abs(pb.at(x, y) - ps.at(x, y)) <= 2);
                }
            CARD_CHECK_EQ(still_fg, 0);
            // Adding 128 with 8-bit wrap-around moves a pixel by exactly 128 levels whatever it
            // was: 100 becomes 228 and 200 becomes 72. The whole block therefore differs strongly
            // from the learnt background.
            for (int y = 10; y < 22; ++y)  // a block moves in
                for (int x = 20; x < 36; ++x) ps.at(x, y) = static_cast<uint8_t>(ps.at(x, y) + 128);
            // A single frame, so that the block is judged against the old background before the
            // model can learn it.
            CARD_CHECK_EQ(step(), 0);
            int inside = 0, outside = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    bool in = y >= 10 && y < 22 && x >= 20 && x < 36;
                    (in ? inside : outside) += pf.at(x, y) == 255;
                }
            // All 192 pixels of the 16 x 12 block and none outside it: a model that spilled over
            // to neighbouring pixels would fail the second count.
            CARD_CHECK_EQ(inside, 12 * 16);
            CARD_CHECK_EQ(outside, 0);
        }
        CARD_CLOSE();
        return 0;
    });
}

// The library's calls beside the engine: the image-engine calls on an engine other than the TDP,
// VGP and VPP run on the CPU (every engine's jobs: tests/media) and a value outside the
// enumeration answers not supported; the matrix multiplies run on the CPU over card memory.
TEST_F(ive_card, library_image_engine_calls_of_other_engines_and_matrix_multiplies_run_on_the_cpu) {
    EXPECT_CARD([] {
        CARD_OPEN();
        image s, d;
        CARD_CHECK(s.make(16, 16, 1) && d.make(16, 16, 1));
        s.fill(7);
        ZV_IVE_HANDLE h = -1;
        const int unsupported = static_cast<int>(ZV_ERR_IVE_NOT_SUPPORT);
        ZV_IVE_DST_IMAGE_T* dsts[1] = {&d.im};
        // Left 4, top 2, then width and height 8; the comparison further down reads the source at
        // x + 4, y + 2 accordingly.
        ZV_IVE_RECT_U16_T box{4, 2, 8, 8};
        ZV_IVE_RECT_U16_T* boxes[1] = {&box};
        ZV_IVE_CROP_IMAGE_CTRL_T crop{1};
        ZV_IVE_CROP_RESIZE_CTRL_T resize{};
        resize.u16Num = 1;
        for (const int engine : {static_cast<int>(ZV_IVE_ENGINE_BUTT), 15}) {  // in the enumeration's bits
            CARD_CHECK_EQ(ZV_IVE_CSC(&h, &s.im, &d.im, static_cast<ZV_IVE_ENGINE_E>(engine), ZV_TRUE), unsupported);
            CARD_CHECK_EQ(
                ZV_IVE_CropImage(&h, &s.im, dsts, boxes, &crop, static_cast<ZV_IVE_ENGINE_E>(engine), ZV_TRUE),
                unsupported);
            CARD_CHECK_EQ(
                ZV_IVE_CropResize(&h, &s.im, dsts, boxes, &resize, static_cast<ZV_IVE_ENGINE_E>(engine), ZV_TRUE),
                unsupported);
        }
        CARD_CHECK_EQ(ZV_IVE_CropImage(&h, &s.im, dsts, boxes, &crop, ZV_IVE_ENGINE_IVE, ZV_TRUE), 0);
        // The CPU path gives handle 0, whereas device tasks are numbered from 1. There is nothing
        // to query, and the pixels are compared straight after the call.
        CARD_CHECK_EQ(h, 0);
        const auto from = s.plane<uint8_t>(), to = d.plane<uint8_t>();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) CARD_CHECK_EQ(to.at(x, y), from.at(x + 4, y + 2));
        // Q 2 x 3, B 4 x 3: Q times B transposed, and the top 2 columns of each row
        block mq, mb, mr, mt;
        CARD_CHECK(mq.alloc(4096) && mb.alloc(4096) && mr.alloc(4096) && mt.alloc(4096));
        // The rows of B are the three unit vectors and (1, 1, 1). A row of Q times B transposed is
        // thus the row itself followed by its sum: (1, 2, 3, 6) and (-1, 0, 2, 1).
        const float q[6] = {1, 2, 3, -1, 0, 2};
        const float b[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
        std::memcpy(mq.vir, q, sizeof(q));
        std::memcpy(mb.vir, b, sizeof(b));
        // The matrices below hold pointers to these shape arrays. They must outlive the calls, and
        // a later change to an array changes the matrix without building it again.
        ZV_S32 qs[2] = {2, 3}, bs[2] = {4, 3}, rs[2] = {2, 4}, ts[2] = {2, 2};
        ZV_IVE_MAU_MATMUL_INPUT_T in{{mq.phy, mq.vir, qs, 2, ZV_IVE_MAU_DT_FLOAT32}, {mb.phy, mb.vir, bs, 2, ZV_IVE_MAU_DT_FLOAT32}};
        ZV_IVE_MAU_MATMUL_OUTPUT_T out{{mr.phy, mr.vir, rs, 2, ZV_IVE_MAU_DT_FLOAT32}, {mt.phy, mt.vir, ts, 2, ZV_IVE_MAU_DT_FLOAT32}};
        ZV_IVE_MAU_MATMUL_CTRL_T mc{ZV_IVE_MAU_ID_0, 0, ZV_TRUE, ZV_TRUE, ZV_IVE_MAU_ORDER_DESCEND, 2};
        CARD_CHECK_EQ(ZV_IVE_MAU_MatMul(&h, &in, &out, &mc, ZV_IVE_ENGINE_MAU, ZV_TRUE), 0);
        const float want[8] = {1, 2, 3, 6, -1, 0, 2, 1};
        CARD_CHECK(std::memcmp(mr.vir, want, sizeof(want)) == 0);
        // Column indices as floats, largest value first. In row 0 the values 6 and 3 stand in
        // columns 3 and 2; in row 1 the values 2 and 1 stand in columns 2 and 3.
        const float top[4] = {3, 2, 2, 3};
        CARD_CHECK(std::memcmp(mt.vir, top, sizeof(top)) == 0);
        ZV_IVE_NPU_MATMUL_CTRL_T nc{nullptr, ZV_IVE_MAU_DT_FLOAT32, 3};
        ZV_IVE_MATMUL_HANDLE mh = 0;
        CARD_CHECK_EQ(ZV_IVE_NPU_CreateMatMulHandle(&mh, &nc), 0);
        // Wipes the product of the previous call, 8 floats or 32 bytes, so that the next
        // comparison cannot pass on the old result.
        std::memset(mr.vir, 0, 64);
        CARD_CHECK_EQ(ZV_IVE_NPU_MatMul(mh, &in, &out, ZV_IVE_ENGINE_NPU, ZV_TRUE), 0);
        CARD_CHECK(std::memcmp(mr.vir, want, sizeof(want)) == 0);
        CARD_CHECK_EQ(ZV_IVE_NPU_DestroyMatMulHandle(mh), 0);
        // A destroyed handle must be refused from then on, by a second destroy and by a multiply
        // alike.
        CARD_CHECK_EQ(ZV_IVE_NPU_DestroyMatMulHandle(mh), static_cast<int>(ZV_ERR_IVE_ILLEGAL_PARAM));
        CARD_CHECK_EQ(ZV_IVE_NPU_MatMul(mh, &in, &out, ZV_IVE_ENGINE_NPU, ZV_TRUE), static_cast<int>(ZV_ERR_IVE_ILLEGAL_PARAM));
        // B becomes 4 x 2 through the pointer kept in the input, while the rows of Q still have 3
        // columns.
        bs[1] = 2;  // shapes that do not match
        CARD_CHECK_EQ(ZV_IVE_MAU_MatMul(&h, &in, &out, &mc, ZV_IVE_ENGINE_MAU, ZV_TRUE), static_cast<int>(ZV_ERR_IVE_ILLEGAL_PARAM));
        // calls before the library is opened, and null arguments
        ZV_IVE_Exit();
        ZV_IVE_FILTER_CTRL_T flt{};
        CARD_CHECK_EQ(ZV_IVE_Filter(&h, &s.im, &d.im, &flt, ZV_TRUE), static_cast<int>(ZV_ERR_IVE_NOT_INIT));
        // Opened again so that the null arguments, and not the closed library, are what the next
        // two calls are refused for. It also gives CARD_CLOSE an open library to close.
        CARD_CHECK_EQ(ZV_IVE_Init(), 0);
        CARD_CHECK_EQ(ZV_IVE_Filter(&h, nullptr, &d.im, &flt, ZV_TRUE), static_cast<int>(ZV_ERR_IVE_NULL_PTR));
        CARD_CHECK_EQ(ZV_IVE_Filter(nullptr, &s.im, &d.im, &flt, ZV_TRUE), static_cast<int>(ZV_ERR_IVE_NULL_PTR));
        CARD_CLOSE();
        return 0;
    });
}

// ---- task creation: what the engine would touch must be allocated card memory ----

TEST_F(ive_card, images_outside_allocated_card_memory_are_refused) {
    EXPECT_CARD([] {
        CARD_OPEN();
        image s, d;
        CARD_CHECK(s.make(W, H, 1) && d.make(W, H, 1));
        ZV_IVE_FILTER_CTRL_T flt{};
        // The centre tap alone at 1024, which is one: a plain copy. The control data is valid, so
        // a refusal has to come from the image.
        flt.as6q10Mask[12] = 1024;
        ZV_IVE_HANDLE h = -1;
        const int refused = static_cast<int>(ZV_ERR_IVE_ILLEGAL_PARAM);
        // Each case spoils one field of a good image. Some would look harmless if cut short: a
        // width of 0x10001 is 1 in 16 bits, and 0x1000000010 / 16 is 1 in 32 bits. The height case
        // asks for 41 * 64 = 2624 rows of 80 bytes, far more than the block holds.
        struct {
            const char* what;
            void (*bend)(ZV_IVE_IMAGE_T&);
        } cases[] = {
            {"unallocated address", [](ZV_IVE_IMAGE_T& i) { i.au64PhyAddr[0] = 0x30000000ull; }},
            {"plane past its block", [](ZV_IVE_IMAGE_T& i) { i.u32Height *= 64; }},
            {"address / 16 beyond 32 bits", [](ZV_IVE_IMAGE_T& i) { i.au64PhyAddr[0] = 0x1000000000ull + 16; }},
            {"width beyond 16 bits", [](ZV_IVE_IMAGE_T& i) { i.u32Width = 0x10001; }},
            {"zero height", [](ZV_IVE_IMAGE_T& i) { i.u32Height = 0; }},
            {"null address", [](ZV_IVE_IMAGE_T& i) { i.au64PhyAddr[0] = 0; }},
        };
        for (auto& c : cases) {
            for (int side = 0; side < 2; ++side) {
                // Fresh copies for each round, so that the changes do not add up; side 0 bends the
                // source and side 1 the destination.
                ZV_IVE_IMAGE_T src = s.im, dst = d.im;
                c.bend(side ? dst : src);
                // Compared by hand instead of with a check macro, because the message has to name
                // the case and the side.
                if (ZV_IVE_Filter(&h, &src, &dst, &flt, ZV_TRUE) != refused) {
                    std::fprintf(stderr, "not refused: %s (side %d)\n", c.what, side);
                    return 1;
                }
            }
        }
        // a histogram into too small a block, a YUV chroma plane outside memory
        block small;
        CARD_CHECK(small.alloc(512));
        // Starts at offset 3584 of the page. A histogram needs 1024 bytes and would run to 4608,
        // while the block ends at 4096.
        ZV_IVE_MEM_INFO_T hm{small.phy + 4096 - 512, 0, 512};  // blocks are whole pages: past the block's end
        CARD_CHECK_EQ(ZV_IVE_Hist(&h, &s.im, &hm, ZV_TRUE), refused);
        image yuv;
        CARD_CHECK(yuv.make(W - 1, H - 1, 1, ZV_IVE_IMAGE_TYPE_YUV420SP));
        // Plane 0 stays valid and just the chroma address is moved, so the refusal shows that the
        // second plane is checked too.
        ZV_IVE_IMAGE_T y2 = yuv.im;
        y2.au64PhyAddr[1] = 0x30000000ull;
        CARD_CHECK_EQ(ZV_IVE_Filter(&h, &y2, &yuv.im, &flt, ZV_TRUE), refused);
        // a refused task does not count against the 128 and the engine never saw it
        long long starts = model_stat("starts");
        CARD_CHECK_EQ(ZV_IVE_Filter(&h, &s.im, &d.im, &flt, ZV_TRUE), 0);
        CARD_CHECK_EQ(wait_done(h), 0);
        CARD_CHECK_EQ(model_stat("starts") - starts, 1);
        CARD_CLOSE();
        return 0;
    });
}

// ---- queue and query ----

TEST_F(ive_card, handles_start_at_1_and_queries_report_block_and_free) {
    EXPECT_CARD([] {
        // The library is not initialised in the raw tests, so the descriptor opened below is the
        // process's one open file of the device. Handle numbers and the last close depend on that.
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        block dst;
        CARD_CHECK(dst.alloc(4096));
        int fd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
        CARD_CHECK(fd >= 0);
        int h = 0;
        unsigned fin = 0;
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), 0);
        CARD_CHECK_EQ(h, 1);  // the first open's first handle; the incoming value was overwritten
        // The 8-byte value is 0x0807060504030201, low byte first, so byte i holds i % 8 + 1 and
        // byte 9 holds 2. No wait is needed before reading, as an instant submission returns once
        // the task ran.
        CARD_CHECK_EQ(dst.vir[9], 2);
        // the same record twice without free, then freed, then gone
        CARD_CHECK_EQ(raw_query(fd, 1, 0, 0, &fin), 0);
        CARD_CHECK_EQ(fin, 1u);
        // The fourth argument of raw_query asks for the release of the record. With 0 the record
        // remains and can be read again; with 1 it is reported one last time and removed.
        CARD_CHECK_EQ(raw_query(fd, 1, 0, 0, &fin), 0);
        CARD_CHECK_EQ(raw_query(fd, 1, 0, 1, &fin), 0);
        fin = 77;
        CARD_CHECK_EQ(raw_query(fd, 1, 0, 1, &fin), static_cast<int>(ZV_ERR_IVE_QUERY_TIMEOUT));
        // raw_query puts 0xEEEE into the flag beforehand and hands back whatever is there after
        // the call, so an untouched flag is visible.
        CARD_CHECK_EQ(fin, 0xEEEEu);  // nothing written back on a failure
        // non-blocking on a task still running, then blocking until it finishes; a query held off
        // past the run's 40 ms (a busy machine) finds it ended, and a new task is tried
        CARD_CHECK(model("ive.delay_us", "40000") == "ok");
        int rc = 0;
        for (int tries = 0; tries < 20 && rc == 0; ++tries) {
            CARD_CHECK_EQ(raw_dma(fd, dst, 0, &h), 0);
            // The number is certain for the first try alone; each further try submits another task
            // and takes another handle.
            if (tries == 0) CARD_CHECK_EQ(h, 2);
            rc = raw_query(fd, h, 0, 0);
            if (rc == 0) CARD_CHECK_EQ(raw_query(fd, h, 0, 1), 0);  // ended already: freed
        }
        CARD_CHECK_EQ(rc, static_cast<int>(ZV_ERR_IVE_QUERY_TIMEOUT));
        // A blocking query is bounded as well and may answer with a time-out, so it is repeated up
        // to 100 times.
        for (int i = 0; i < 100 && rc == static_cast<int>(ZV_ERR_IVE_QUERY_TIMEOUT); ++i) rc = raw_query(fd, h, 1, 1, &fin);
        CARD_CHECK_EQ(rc, 0);
        CARD_CHECK_EQ(fin, 1u);
        // the status file counts the queries that timed out
        std::string text = proc_read("/proc/zv_proc/ive");
        CARD_CHECK(text.find("QtTOCnt") != std::string::npos);
        quil_dev_close(fd);
        ZV_SYS_Deinit();
        return 0;
    });
}

// An admission belongs to the finish record, not to the run: these instant tasks are over when the
// call returns, yet they count until a query releases their record.
TEST_F(ive_card, admission_stops_at_128_records_and_bfree_admits_again) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        block dst;
        CARD_CHECK(dst.alloc(4096));
        int fd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
        CARD_CHECK(fd >= 0);
        int h = 0;
        for (int i = 1; i <= 127; ++i) CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), 0);
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), 0);  // the 128th is admitted
        CARD_CHECK_EQ(h, 128);
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), static_cast<int>(ZV_ERR_IVE_BUSY));
        CARD_CHECK_EQ(raw_query(fd, 5, 0, 0), 0);  // a query without free admits nothing
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), static_cast<int>(ZV_ERR_IVE_BUSY));
        CARD_CHECK_EQ(raw_query(fd, 5, 0, 1), 0);
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), 0);
        // The handle after 128 is 129 although submissions were refused in between, so a refused
        // task uses up no number.
        CARD_CHECK_EQ(h, 129);
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), static_cast<int>(ZV_ERR_IVE_BUSY));
        // every record is still there: 1 .. 128 without 5, and 129
        for (int i = 1; i <= 129; ++i) CARD_CHECK_EQ(raw_query(fd, i, 0, 1), i == 5 ? static_cast<int>(ZV_ERR_IVE_QUERY_TIMEOUT) : 0);
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), 0);
        quil_dev_close(fd);
        ZV_SYS_Deinit();
        return 0;
    });
}

TEST_F(ive_card, an_instant_task_overtakes_queued_ones) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        block dst;
        CARD_CHECK(dst.alloc(4096));
        int fd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
        CARD_CHECK(fd >= 0);
        CARD_CHECK(model("ive.delay_us", "30000") == "ok");
        int queued[4], instant = 0;
        // These return while the runs are still to come. With 30 ms a run, the four need about 120
        // ms.
        for (int& q : queued) CARD_CHECK_EQ(raw_dma(fd, dst, 0, &q), 0);
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &instant), 0);  // returns once it ran
        CARD_CHECK_EQ(raw_query(fd, instant, 0, 1), 0);
        // The proof of the overtaking: the instant task is done, while the last queued one,
        // submitted before it, has no record yet. Had the order been that of submission, this
        // query would have found a finished task.
        CARD_CHECK_EQ(raw_query(fd, queued[3], 0, 0), static_cast<int>(ZV_ERR_IVE_QUERY_TIMEOUT));
        for (int q : queued) {
            int rc = static_cast<int>(ZV_ERR_IVE_QUERY_TIMEOUT);
            for (int i = 0; i < 200 && rc == static_cast<int>(ZV_ERR_IVE_QUERY_TIMEOUT); ++i) rc = raw_query(fd, q, 1, 1);
            CARD_CHECK_EQ(rc, 0);
        }
        quil_dev_close(fd);
        ZV_SYS_Deinit();
        return 0;
    });
}

TEST_F(ive_card, a_task_without_its_interrupt_times_out_and_the_engine_is_reset) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        block dst;
        CARD_CHECK(dst.alloc(4096));
        int fd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
        CARD_CHECK(fd >= 0);
        int h = 0;
        // A good run first, so that the statistics compared below hold real figures and a smallest
        // cost above 0.
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), 0);
        std::string before = proc_read("/proc/zv_proc/ive");
        CARD_CHECK(model("ive.never_complete", "1") == "ok");
        long long halts = model_stat("halts");
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), 0);  // returns after the 100 ms wait
        // The two errors differ in meaning. ZV_ERR_IVE_SYS_TIMEOUT says that the record exists and
        // the run failed, and the query releases it; ZV_ERR_IVE_QUERY_TIMEOUT would say that there
        // is no finished record for the handle.
        CARD_CHECK_EQ(raw_query(fd, h, 0, 1), static_cast<int>(ZV_ERR_IVE_SYS_TIMEOUT));
        CARD_CHECK(model_stat("halts") > halts);  // the runner's reset halted the held run
        CARD_CHECK_EQ(model_stat("busy"), 0);
        // the run statistics did not change; the next task completes again
        std::string after = proc_read("/proc/zv_proc/ive");
        CARD_CHECK(status_field(before, "MinCostTm", 0) > 0);
        CARD_CHECK_EQ(status_field(after, "MinCostTm", 0), status_field(before, "MinCostTm", 0));  // TotalIntCnt
        CARD_CHECK_EQ(status_field(after, "MinCostTm", 2), status_field(before, "MinCostTm", 2));  // CostTm
        CARD_CHECK(model("ive.never_complete", "0") == "ok");
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), 0);
        CARD_CHECK_EQ(raw_query(fd, h, 0, 1), 0);
        // an engine that never idles: the reset fails, the task never starts
        CARD_CHECK(model("ive.halt_busy", "1") == "ok");
        long long starts = model_stat("starts");
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), 0);
        CARD_CHECK_EQ(raw_query(fd, h, 0, 1), static_cast<int>(ZV_ERR_IVE_SYS_TIMEOUT));
        // The submission is accepted and ends in a failed record, but the model's count of starts
        // stays the same: the failure came before the engine was started.
        CARD_CHECK_EQ(model_stat("starts"), starts);
        CARD_CHECK(model("ive.halt_busy", "0") == "ok");
        quil_dev_close(fd);
        ZV_SYS_Deinit();
        return 0;
    });
}

// A run that has ended while its interrupt is late (the model's worker held off, as a busy machine
// may hold it past the driver's 100 ms wait) is not a time-out: the status word shows the end.
TEST_F(ive_card, a_late_interrupt_of_an_ended_run_is_not_a_time_out) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        block dst;
        CARD_CHECK(dst.alloc(4096));
        int fd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
        CARD_CHECK(fd >= 0);
        CARD_CHECK(model("ive.stall_worker", "1") == "ok");
        const long long done = model_stat("completions"), halts = model_stat("halts");
        int h = 0;
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), 0);
        CARD_CHECK_EQ(raw_query(fd, h, 0, 1), 0);
        // One completion and no further halt: the run was taken as finished and the engine was not
        // reset.
        CARD_CHECK_EQ(model_stat("completions"), done + 1);
        CARD_CHECK_EQ(model_stat("halts"), halts);  // no reset
        CARD_CHECK(model("ive.stall_worker", "0") == "ok");
        // With the worker released, a second task must still give its own good result, undisturbed
        // by the late interrupt.
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), 0);
        CARD_CHECK_EQ(raw_query(fd, h, 0, 1), 0);
        quil_dev_close(fd);
        ZV_SYS_Deinit();
        return 0;
    });
}

TEST_F(ive_card, the_last_close_frees_queued_tasks_unrun) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        block dst;
        CARD_CHECK(dst.alloc(4096));
        int fd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
        CARD_CHECK(fd >= 0);
        // 20 runs of 50 ms would take a whole second, which leaves most of them queued when the
        // file is closed right after the loop.
        CARD_CHECK(model("ive.delay_us", "50000") == "ok");
        long long starts = model_stat("starts");
        int h = 0;
        for (int i = 0; i < 20; ++i) CARD_CHECK_EQ(raw_dma(fd, dst, 0, &h), 0);
        quil_dev_close(fd);  // the worker stops, the queued tasks go unrun
        // Read after the close has returned, when the worker has stopped, so the count no longer
        // moves.
        long long ran = model_stat("starts") - starts;
        CARD_CHECK(ran < 20);
        CARD_CHECK(model("ive.delay_us", "0") == "ok");
        // a new first open starts afresh
        fd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
        CARD_CHECK(fd >= 0);
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), 0);
        // The numbering starts again at 1 with the new first open.
        CARD_CHECK_EQ(h, 1);
        // Exactly one more start than before: none of the tasks dropped by the close came back
        // with the new open.
        CARD_CHECK_EQ(model_stat("starts") - starts, ran + 1);
        quil_dev_close(fd);
        ZV_SYS_Deinit();
        return 0;
    });
}

// Finish records belong to the process that submitted the task.
TEST_F(ive_card, another_process_can_neither_query_nor_free_a_handle) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        block dst;
        CARD_CHECK(dst.alloc(4096));
        int fd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
        CARD_CHECK(fd >= 0);
        int h = 0;
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), 0);
        // One pipe tells the child to go on, the other brings its handle back. They force the
        // order: child tries the parent's handle, parent tries the child's, then each releases its
        // own.
        int to_child[2], from_child[2];
        CARD_CHECK(::pipe(to_child) == 0 && ::pipe(from_child) == 0);
        pid_t pid = ::fork();
        // The child reports through its exit code, a different one for each step that can fail,
        // and leaves with _exit so that it does not run the parent's exit handlers or destructors.
        if (pid == 0) {
            char go = 0;
            if (::read(to_child[0], &go, 1) != 1) ::_exit(9);
            int cfd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
            int rc = cfd < 0 ? 1 : 0;
            // The answer is the same as for a handle that does not exist, here without blocking
            // and in the next line with blocking.
            if (!rc && raw_query(cfd, h, 0, 1) != static_cast<int>(ZV_ERR_IVE_QUERY_TIMEOUT)) rc = 2;
            if (!rc && raw_query(cfd, h, 1, 1) != static_cast<int>(ZV_ERR_IVE_QUERY_TIMEOUT)) rc = 3;
            int mine = 0;
            if (!rc && raw_dma(cfd, dst, 1, &mine) != 0) rc = 4;  // the child's own task
            // One byte is enough, as the handles here are 1 for the parent and 2 for the child.
            char n = static_cast<char>(mine);
            if (::write(from_child[1], &n, 1) != 1) rc = 5;
            // Holds the child, with its file open, until the parent has tried the child's handle.
            // If it closed earlier the record would go, and the parent's failed query would prove
            // nothing.
            if (::read(to_child[0], &go, 1) != 1) rc = 6;
            if (!rc && raw_query(cfd, mine, 0, 1) != 0) rc = 7;
            if (cfd >= 0) quil_dev_close(cfd);
            ::_exit(rc);
        }
        CARD_CHECK(pid > 0);
        char go = 1, theirs = 0;
        CARD_CHECK_EQ(::write(to_child[1], &go, 1), 1);
        CARD_CHECK_EQ(::read(from_child[0], &theirs, 1), 1);
        CARD_CHECK_EQ(raw_query(fd, theirs, 0, 0), static_cast<int>(ZV_ERR_IVE_QUERY_TIMEOUT));
        CARD_CHECK_EQ(raw_query(fd, h, 0, 1), 0);  // still there for its owner
        CARD_CHECK_EQ(::write(to_child[1], &go, 1), 1);
        int status = 0;
        CARD_CHECK_EQ(::waitpid(pid, &status, 0), pid);
        CARD_CHECK(WIFEXITED(status));
        CARD_CHECK_EQ(WEXITSTATUS(status), 0);
        quil_dev_close(fd);
        ZV_SYS_Deinit();
        return 0;
    });
}

// A task whose handle cannot be written back keeps its admission with its finish record.
TEST_F(ive_card, a_failed_handle_copy_out_keeps_the_admission_with_the_record) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        block dst;
        CARD_CHECK(dst.alloc(4096));
        int fd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
        CARD_CHECK(fd >= 0);
        int h = 0;
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), 0);
        // Released again, so the count of admissions starts from 0 and h + 1 is the number of the
        // next task.
        CARD_CHECK_EQ(raw_query(fd, h, 0, 1), 0);
        // the descriptor in a page the driver may read but not write
        void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        CARD_CHECK(page != MAP_FAILED);
        auto* d = static_cast<ive_dma_desc*>(page);
        d->stSrc = {dst.phy, reinterpret_cast<uintptr_t>(dst.vir), 16, 16, 1, 0};
        d->stDst = d->stSrc;
        d->stCtrl.enMode = ZV_IVE_DMA_MODE_SET_8BYTE;
        d->bInstant = ZV_TRUE;
        // Made read-only after the fields are filled in: the descriptor can be copied in, but the
        // handle cannot be copied out.
        CARD_CHECK_EQ(::mprotect(page, 4096, PROT_READ), 0);
        CARD_CHECK_EQ(quil_dev_ioctl(fd, IVE_IOC(IVE_OP_DMA, sizeof(*d)), d), static_cast<int>(ZV_ERR_IVE_ILLEGAL_PARAM));
        ::munmap(page, 4096);
        // the task ran: its record is there under the next handle, and holds one admission
        for (int i = 0; i < 127; ++i) CARD_CHECK_EQ(raw_dma(fd, dst, 1, nullptr), 0);
        // 127 tasks and the one whose handle was lost make 128, so this one is refused.
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, nullptr), static_cast<int>(ZV_ERR_IVE_BUSY));
        // The number never reached the caller, but handles go up by one, so the record is found
        // under h + 1. Its release makes room for exactly the task that follows.
        CARD_CHECK_EQ(raw_query(fd, h + 1, 0, 1), 0);
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, nullptr), 0);
        quil_dev_close(fd);
        ZV_SYS_Deinit();
        return 0;
    });
}

// Nobody else may query a process's records: they go, with their admissions, when its last file
// closes, also when the process dies holding it.
TEST_F(ive_card, a_process_that_ends_gives_its_admissions_back) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        block dst;
        CARD_CHECK(dst.alloc(4096));
        int fd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
        CARD_CHECK(fd >= 0);
        // Pass 0 lets the child exit with its file open, pass 1 closes the file first. The parent
        // keeps its own file open, so the records go because the process ended and not because of
        // the device's last close.
        for (int ends_by_close = 0; ends_by_close < 2; ++ends_by_close) {
            pid_t pid = ::fork();
            if (pid == 0) {
                int cfd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
                int rc = cfd < 0 ? 1 : 0;
                for (int i = 0; i < 100 && !rc; ++i)
                    if (raw_dma(cfd, dst, 1, nullptr) != 0) rc = 2;
                if (ends_by_close && cfd >= 0) quil_dev_close(cfd);
                ::_exit(rc);  // without a close: the dead process's file is released for it
            }
            CARD_CHECK(pid > 0);
            int status = 0;
            CARD_CHECK_EQ(::waitpid(pid, &status, 0), pid);
            CARD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            // all 128 admissions are this process's again, once the driver has seen the file go (the
            // release of a dead process's file may still be under way); the bound only ends a hang
            const auto hung = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            int rc = -1;
            while ((rc = raw_dma(fd, dst, 1, nullptr)) == static_cast<int>(ZV_ERR_IVE_BUSY) &&
                   std::chrono::steady_clock::now() < hung)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            CARD_CHECK_EQ(rc, 0);
            // Counts the task just admitted, so 127 more follow before the 129th is refused. A
            // smaller total would mean that some of the child's 100 admissions were still held.
            int admitted = 1;
            while (raw_dma(fd, dst, 1, nullptr) == 0) ++admitted;
            CARD_CHECK_EQ(admitted, 128);
            quil_dev_close(fd);
            fd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);  // last close: a fresh group
            CARD_CHECK(fd >= 0);
        }
        quil_dev_close(fd);
        ZV_SYS_Deinit();
        return 0;
    });
}

// ---- the status file ----

TEST_F(ive_card, the_status_file_prints_figures_only_while_the_device_is_open) {
    EXPECT_CARD([] {
        // Read before the process opens the device, so the text has titles and column headers but
        // no figures.
        std::string closed = proc_read("/proc/zv_proc/ive");
        const char* titles[] = {"\n-----------------------------------------IVE VERSION---------------------------------------\n",
                                "\n----------------------------------------IVE TASK INFO--------------------------------------\n",
                                "\n----------------------------------------IVE RUN INFO---------------------------------------\n",
                                "\n--------------------------------------IVE INVOKE INFO--------------------------------------\n"};
        for (const char* t : titles) CARD_CHECK(closed.find(t) != std::string::npos);
        CARD_CHECK(closed.find("[Zenvra version]: zv_ive V3.0.2_") != std::string::npos);
        CARD_CHECK(closed.find("TskNum   WaitNum  TskFsh   Hnd      LastId   CurId    LastInst\n") != std::string::npos);
        CARD_CHECK(closed.find("MagAng   Sobel    GMM      GMM2     Thresh   16To8   \n") != std::string::npos);
        // headers only: no value row follows them
        CARD_CHECK(closed.find("LastInst\n\n") != std::string::npos);
        // The last header's end is 5 characters, 3 blanks and a line end, 9 in all, so finding it
        // 9 characters before the end shows that nothing follows.
        CARD_CHECK(closed.find("16To8   \n") + 9 == closed.size());

        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        block dst;
        CARD_CHECK(dst.alloc(4096));
        int fd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
        CARD_CHECK(fd >= 0);
        int h = 0;
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), 0);
        CARD_CHECK_EQ(raw_dma(fd, dst, 1, &h), 0);
        // No task has handle 77. The query fails and is what raises the time-out count to 1 in the
        // row checked below.
        CARD_CHECK_EQ(raw_query(fd, 77, 0, 0), static_cast<int>(ZV_ERR_IVE_QUERY_TIMEOUT));
        std::string open = proc_read("/proc/zv_proc/ive");
        // TskNum 2, WaitNum 0, TskFsh 2, Hnd 3, LastId 0, CurId 0, LastInst 1
        CARD_CHECK(open.find("LastInst\n2        0        2        3        0        0        1       \n") != std::string::npos);
        // TotalIntCnt 2, QtTOCnt 1
        CARD_CHECK(open.find("MinCostTm   \n2            1            ") != std::string::npos);
        CARD_CHECK(status_field(open, "MinCostTm", 4) <= status_field(open, "MinCostTm", 3));  // the smallest cost
        // The first column counts the two DMA tasks; the operators after it have not been called.
        CARD_CHECK(open.find("HysEdge \n2        0        0") != std::string::npos);
        quil_dev_close(fd);
        ZV_SYS_Deinit();
        return 0;
    });
}

// A task's block stays allocated while the task is queued or running, though its owner frees it,
// and goes when the task ends: run, failed, or dropped unrun at the last close. Right after the
// free the block is listed unless the last task has ended already.
TEST_F(ive_card, a_tasks_block_stays_allocated_until_the_task_ends) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        // The three ways a task can end. Each round has its own block and its own open of the
        // device.
        for (const std::string end : {"run", "failure", "close"}) {
            block b;
            CARD_CHECK(b.alloc(4096));
            int fd = quil_dev_open(ZV_IVE_DEV_PATH, O_RDWR);
            CARD_CHECK(fd >= 0);
            CARD_CHECK(model("ive.delay_us", "20000") == "ok");
            // Set to 8, the number of tasks submitted below, so that the last one, whose handle is
            // queried, is among the failing runs.
            if (end == "failure") CARD_CHECK(model("ive.fault_next", "8") == "ok");
            int h = 0;
            for (int i = 0; i < 8; ++i) CARD_CHECK_EQ(raw_dma(fd, b, 0, &h), 0);
            const ZV_U64 phys = b.phy;
            CARD_CHECK_EQ(ZV_SYS_MemFree(b.phy, b.vir), 0);
            // The block is freed already; a null pointer keeps the destructor from freeing it a
            // second time.
            b.vir = nullptr;
            // The list is read before the query, and the order matters. If the block is gone from
            // the list, all tasks have ended, so the later query must find the last record. The
            // other way round, a task could end between the two steps.
            const bool listed = block_listed(phys);
            unsigned fin = 0;
            CARD_CHECK(listed || (raw_query(fd, h, 0, 0, &fin) == 0 && fin == 1));
            if (end == "close") {
                quil_dev_close(fd);
            } else {
                int rc = static_cast<int>(ZV_ERR_IVE_QUERY_TIMEOUT);
                for (int i = 0; i < 600 && rc == static_cast<int>(ZV_ERR_IVE_QUERY_TIMEOUT); ++i)
                    rc = raw_query(fd, h, 1, 1, &fin);
                // Success and failure both count as an end here, so any answer will do except the
                // one for a task without a finished record.
                CARD_CHECK(rc != static_cast<int>(ZV_ERR_IVE_QUERY_TIMEOUT));
            }
            CARD_CHECK(block_gone(phys));
            CARD_CHECK(model("ive.reset") == "ok");
            // In the close round the file is closed already. In the others this close also drops
            // the records of the seven tasks that were not queried.
            if (end != "close") quil_dev_close(fd);
        }
        ZV_SYS_Deinit();
        return 0;
    });
}

}  // namespace
