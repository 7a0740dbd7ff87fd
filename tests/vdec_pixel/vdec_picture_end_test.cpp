// The decoder model's picture end finder over H.264 slices: a slice of the same picture that
// starts before the slice ahead of it is arbitrary slice order (nothing consumed); a slice with
// first_mb_in_slice 0 ends the picture before any order is judged across it.
#include <gtest/gtest.h>

#include <vector>

#include "h264_slice_units.hpp"
#include "quil_vdec_hw.hpp"

namespace {

using quil::hw::vdec::find_picture_end;
using quil::hw::vdec::picture_end;

picture_end end_of(const std::vector<uint8_t>& b, uint32_t mode = 0) {
    return find_picture_end(mode, static_cast<uint32_t>(b.size()), [&](uint32_t i) { return b[i]; });
}

TEST(vdec_picture_end, slices_out_of_order_are_arbitrary_slice_order) {
    struct Case {
        const char* what;
        std::vector<uint32_t> mbs;
        bool cut;    // the data goes on with a NAL unit an earlier run began
        bool aso;
        int ends_at; // the slice the picture ends before (-1: the data ends first)
    };
    const Case cases[] = {
        {"0, 20, 10", {0, 20, 10}, false, true, -1},
        {"0, 10, 20", {0, 10, 20}, false, false, -1},
        {"a first slice ends the picture", {0, 20, 0, 10}, false, false, 2},
        {"equal first macroblocks", {0, 10, 10}, false, false, -1},
        {"the rest of a picture", {30, 10}, true, true, -1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b;
        if (c.cut) b = {0x12, 0x34, 0x56};
        std::vector<size_t> starts;
        for (uint32_t mb : c.mbs) starts.push_back(vdec_test::put_slice(b, mb));
        const picture_end e = end_of(b);
        EXPECT_EQ(e.aso, c.aso) << c.what;
        if (c.aso) {
            EXPECT_EQ(e.consumed, 0u) << c.what;
            EXPECT_FALSE(e.found) << c.what;
        } else if (c.ends_at < 0) {
            EXPECT_EQ(e.consumed, b.size()) << c.what;
            EXPECT_FALSE(e.found) << c.what;
        } else {
            EXPECT_EQ(e.consumed, starts[static_cast<size_t>(c.ends_at)]) << c.what;
            EXPECT_TRUE(e.found) << c.what;
        }
    }
    // A slice header of 40 zero bits holds no code: no order is judged on it (and the reader
    // makes no value of it).
    std::vector<uint8_t> zeros = vdec_test::slices({10});
    zeros.insert(zeros.end(), {0, 0, 0, 1, 0x65, 0, 0, 0, 0, 0, 0x80, 0x11, 0x22, 0x33, 0x44, 0x55});
    const picture_end z = end_of(zeros);
    EXPECT_FALSE(z.aso);
    EXPECT_EQ(z.consumed, zeros.size());
    // HEVC reads no first_mb_in_slice: the same bytes are no order question there.
    EXPECT_FALSE(end_of(vdec_test::slices({0, 20, 10}), 12).aso);
}

}  // namespace
