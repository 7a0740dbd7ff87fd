// quil_gdc_bench: the GDC engine through "/dev/ivps_gdcN" on a private emulated card, from one
// card process: megapixels per second of a 1080p NV12 lens correction (node, zv_gdc, the GDC
// model) beside OpenCV's remap of the same picture, luma and chroma, bilinear, on one CPU thread
// with maps made once (goal: at least a third of it; medians of the rounds after a warm-up).
//
//   quil_gdc_bench [--rounds N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_platform.hpp"
#include "bench_util.hpp"
#include "emu_fixture.hpp"
#include "gdc_rounds.hpp"

int main(int argc, char** argv) {
    if (quil::bench::wants_help(argc, argv,
                                "usage: quil_gdc_bench [--rounds N]\n"
                                "A 1080p NV12 lens correction through the GDC node on a private emulated card beside\n"
                                "OpenCV's remap on one CPU thread (goal: at least 0.33 x). Exit status 1 when a case\n"
                                "fails.\n"))
        return 0;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--rounds") rounds = quil::bench::int_value("--rounds", argv[++i], 1);
    quil::emu::testing::platform::options opts;
    opts.files = {{"modules.conf", "options zv_cmm cmmpool=anonymous,0,0x50000000,0x10000000\n"}};
    std::string error;
    auto plat = quil::bench::start_platform(opts, &error);
    if (!plat) {
        std::fprintf(stderr, "quil_gdc_bench: %s\n", error.c_str());
        return 1;
    }
    auto child = quil::emu::testing::run_as_card(1, [rounds] {
        quil::bench::verdicts v("quil_gdc_bench");
        const int rc = gdc_lens_rounds(rounds, &v);
        if (rc != 0) v.failed("1080p lens correction");
        return v.finish() != 0 && rc == 0 ? 5 : rc;
    });
    int rc = child ? child->wait(600000) : -1;
    if (rc != 0) std::fprintf(stderr, "quil_gdc_bench: the card run failed (%d)\n", rc);
    return rc == 0 ? 0 : 1;
}
