// The decoder model's picture end finder over H.264 slices: a slice of the same picture that
// starts before the slice ahead of it is arbitrary slice order (nothing consumed); a slice with
// first_mb_in_slice 0 ends the picture before any order is judged across it; the search over
// bytes in memory finds what the search through a reader finds.
#include <gtest/gtest.h>

#include <vector>

#include "h264_slice_units.hpp"
#include "quil_test_media.hpp"
#include "quil_test_media_hevc.hpp"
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

// Every picture of real streams and start codes in every position the search can meet them (a 1
// after one zero or none, after four zeros, a code cut by the data's end, codes back to back):
// each length of each, searched in memory and through a reader, ends alike.
TEST(vdec_picture_end, the_search_in_memory_ends_where_the_reader_search_does) {
    namespace media = quil::test::media;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> data;  // {mode, bytes}
    media::h264_options h;
    h.width = 64;
    h.height = 48;
    h.frames = 6;
    h.slices = 3;
    const media::stream s264 = media::write_h264(h);
    ASSERT_TRUE(s264.ok()) << s264.error;
    media::hevc_options e;
    e.width = 64;
    e.height = 64;
    e.frames = 4;
    const media::hevc_stream s265 = media::write_hevc(e);
    ASSERT_TRUE(s265.ok()) << s265.error;
    for (const auto* s : {&s264, static_cast<const media::stream*>(&s265)}) {
        const uint32_t mode = s == &s264 ? 0 : 12;
        for (const auto& u : s->units)  // from each access unit to the stream's end
            data.push_back({mode, std::vector<uint8_t>(s->bytes.begin() + static_cast<ptrdiff_t>(u.offset), s->bytes.end())});
    }
    std::vector<uint8_t> crafted = vdec_test::slices({0, 4});
    crafted.insert(crafted.end(), {1, 0, 1, 0, 0, 0, 0, 1, 0x65, 0x88, 0, 1, 1, 0, 0, 1, 0x41, 0x9a, 0, 0, 1, 0x06, 0, 0, 1,
                                   0x09, 0x10, 0, 0, 1, 0x65, 0x88, 1, 1, 0, 0});
    crafted.insert(crafted.end(), {0, 0, 1});
    data.push_back({0, crafted});
    data.push_back({12, crafted});
    for (const auto& [mode, bytes] : data) {
        const uint32_t size = static_cast<uint32_t>(bytes.size()), step = size > 4096 ? 7 : 1;
        for (uint32_t n = 0; n <= size; n = n < size && n + step > size ? size : n + step) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << ", " << bytes.size() << " bytes, first " << n);
            const picture_end a = find_picture_end(mode, bytes.data(), n);
            const picture_end b = find_picture_end(mode, n, [&](uint32_t i) { return bytes[i]; });
            ASSERT_EQ(a.consumed, b.consumed);
            ASSERT_EQ(a.found, b.found);
            ASSERT_EQ(a.aso, b.aso);
            ASSERT_EQ(a.b_slice, b.b_slice);
        }
    }
}

}  // namespace
