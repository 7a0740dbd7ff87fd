// Bare HEVC NAL units laid end to end, as the decoder model finds them in a stream buffer in NAL
// input without start codes: the non-VCL units in front of each access unit's first slice of the
// writer's streams (parameter sets, SEI) split where each ends, whatever the tools; the last
// video parameter set's units are found behind other bytes; units cut short, or followed by a
// slice, do not split.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "quil_test_media_hevc.hpp"
#include "vdec_nal_units.hpp"

namespace media = quil::test::media;
using quil::hw::vdec::nal_span;

namespace {

using bytes = std::vector<uint8_t>;

// The NAL units of bytes [at, end) of `b` (each from its header to before the next start code's
// zeros), by their start codes.
std::vector<nal_span> units_of(const bytes& b, size_t at, size_t end) {
    std::vector<size_t> starts;
    for (size_t i = at; i + 3 < end; ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) starts.push_back(i + 3);
    std::vector<nal_span> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t to = k + 1 < starts.size() ? starts[k + 1] - 3 : end;
        while (to > starts[k] && b[to - 1] == 0) --to;
        out.push_back({starts[k], to, static_cast<uint32_t>((b[starts[k]] >> 1) & 0x3F)});
    }
    return out;
}

bool same(const std::vector<nal_span>& a, const std::vector<nal_span>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].begin != b[i].begin || a[i].end != b[i].end || a[i].type != b[i].type) return false;
    return true;
}

TEST(vdec_hevc_nal_units, the_writers_non_vcl_units_split_where_they_end) {
    struct Case {
        const char* what;
        std::function<void(media::hevc_options&)> tools;
        size_t with_vps;  // access units that begin with a video parameter set
    };
    const Case cases[] = {
        {"IPB pyramid", [](media::hevc_options& o) { o.bframes = 3; }, 1},
        {"10-bit", [](media::hevc_options& o) { o.depth = 10; }, 1},
        {"scaling lists, SAO, sign hiding, transform skip",
         [](media::hevc_options& o) {
             o.scaling_lists = true;
             o.sao = true;
             o.sign_hiding = true;
             o.transform_skip = true;
         },
         1},
        {"three slices with WPP",
         [](media::hevc_options& o) {
             o.slices = 3;
             o.wpp = true;
         },
         1},
        {"an IDR picture every 4 pictures",
         [](media::hevc_options& o) {
             o.gop = 4;
             o.bframes = 2;
         },
         3},
        {"open GOP",
         [](media::hevc_options& o) {
             o.gop = 4;
             o.open_gop = true;
             o.bframes = 3;
         },
         3},
    };
    for (const Case& k : cases) {
        media::hevc_options o;
        o.width = 192;
        o.height = 144;
        o.frames = 10;
        k.tools(o);
        const media::hevc_stream s = media::write_hevc(o);
        ASSERT_TRUE(s.ok()) << k.what << ": " << s.error;
        size_t with_vps = 0;
        for (const media::access_unit& u : s.units) {
            // the units before the first slice, laid bare end to end
            bytes bare;
            std::vector<nal_span> want;
            std::vector<nal_span> all = units_of(s.bytes, u.offset, u.offset + u.size);
            size_t n = 0;
            for (; n < all.size() && all[n].type >= 32; ++n) {
                want.push_back({bare.size(), bare.size() + (all[n].end - all[n].begin), all[n].type});
                bare.insert(bare.end(), s.bytes.begin() + static_cast<long>(all[n].begin),
                            s.bytes.begin() + static_cast<long>(all[n].end));
            }
            if (want.empty()) continue;
            ASSERT_LT(n, all.size()) << k.what;  // a slice follows
            std::vector<nal_span> got;
            EXPECT_TRUE(quil::hw::vdec::split_hevc_units(bare.data(), 0, bare.size(), got)) << k.what;
            EXPECT_TRUE(same(got, want)) << k.what;
            // cut short by a byte, or a slice after them: no split
            EXPECT_FALSE(quil::hw::vdec::split_hevc_units(bare.data(), 0, bare.size() - 1, got)) << k.what;
            bytes sliced = bare;
            const nal_span& slice = all[n];
            sliced.insert(sliced.end(), s.bytes.begin() + static_cast<long>(slice.begin),
                          s.bytes.begin() + static_cast<long>(std::min(slice.end, slice.begin + 16)));
            EXPECT_FALSE(quil::hw::vdec::split_hevc_units(sliced.data(), 0, sliced.size(), got)) << k.what;
            if (want[0].type != 32) continue;
            ++with_vps;
            // the parameter sets behind other bytes (a slice's header and a video parameter set
            // cut short): found from the last video parameter set that reaches the end
            bytes behind = {0x26, 0x01, 0xAF, 0x40, 0x01, 0x0C};
            const size_t at = behind.size();
            behind.insert(behind.end(), bare.begin(), bare.end());
            ASSERT_TRUE(quil::hw::vdec::last_hevc_param_sets(behind.data(), 0, behind.size(), got)) << k.what;
            ASSERT_EQ(got.size(), want.size()) << k.what;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].begin, want[i].begin + at) << k.what;
                EXPECT_EQ(got[i].end, want[i].end + at) << k.what;
            }
        }
        EXPECT_EQ(with_vps, k.with_vps) << k.what;
    }
}

}  // namespace
