// quil_media_gen: writes a test stream of the moving pattern to a file, for trying the decoder
// by hand. HEVC variants as the tests make them:
//
//   quil_media_gen --codec h265 --size 1920x1080 --frames 30 --depth 10 --bframes 3 --out a.h265
//
// Options: --codec h265 (the only codec so far), --size WxH, --frames N, --depth 8|10, --gop N,
// --bframes N, --open-gop, --slices N, --wpp, --scaling-lists, --sao, --sign-hiding,
// --transform-skip, --qp N, --out FILE. Prints one line per access unit: decoding index,
// display index, offset, size, key.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quil_test_media_hevc.hpp"

namespace media = quil::test::media;

namespace {

int usage(const char* why) {
    std::fprintf(stderr, "quil_media_gen: %s\n", why);
    std::fprintf(stderr,
                 "usage: quil_media_gen --codec h265 [--size WxH] [--frames N] [--depth 8|10] [--gop N] "
                 "[--bframes N] [--open-gop] [--slices N] [--wpp] [--scaling-lists] [--sao] [--sign-hiding] "
                 "[--transform-skip] [--qp N] --out FILE\n");
    return 2;
}

bool number(const char* text, int* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!text[0] || *end || v < 0 || v > 100000) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    media::hevc_options o;
    std::string codec, out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        auto value = [&](int* v) {
            if (!next || !number(next, v)) return false;
            ++i;
            return true;
        };
        if (a == "--codec" && next) {
            codec = argv[++i];
        } else if (a == "--out" && next) {
            out = argv[++i];
        } else if (a == "--size" && next) {
            if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2) return usage("bad --size");
        } else if (a == "--frames") {
            if (!value(&o.frames)) return usage("bad --frames");
        } else if (a == "--depth") {
            if (!value(&o.depth)) return usage("bad --depth");
        } else if (a == "--gop") {
            if (!value(&o.gop)) return usage("bad --gop");
        } else if (a == "--bframes") {
            if (!value(&o.bframes)) return usage("bad --bframes");
        } else if (a == "--slices") {
            if (!value(&o.slices)) return usage("bad --slices");
        } else if (a == "--qp") {
            if (!value(&o.qp)) return usage("bad --qp");
        } else if (a == "--open-gop") {
            o.open_gop = true;
        } else if (a == "--wpp") {
            o.wpp = true;
        } else if (a == "--scaling-lists") {
            o.scaling_lists = true;
        } else if (a == "--sao") {
            o.sao = true;
        } else if (a == "--sign-hiding") {
            o.sign_hiding = true;
        } else if (a == "--transform-skip") {
            o.transform_skip = true;
        } else {
            return usage(("unknown argument " + a).c_str());
        }
    }
    if (codec != "h265") return usage("--codec h265 is needed");
    if (out.empty()) return usage("--out is needed");
    const media::hevc_stream s = media::write_hevc(o);
    if (!s.ok()) {
        std::fprintf(stderr, "quil_media_gen: %s\n", s.error.c_str());
        return 1;
    }
    FILE* f = std::fopen(out.c_str(), "wb");
    bool written = f && std::fwrite(s.bytes.data(), 1, s.bytes.size(), f) == s.bytes.size();
    if (f && std::fclose(f) != 0) written = false;
    if (!written) {
        std::fprintf(stderr, "quil_media_gen: cannot write %s\n", out.c_str());
        return 1;
    }
    for (size_t i = 0; i < s.units.size(); ++i)
        std::printf("%zu %d %zu %zu %d\n", i, s.display_index[i], s.units[i].offset, s.units[i].size,
                    s.units[i].key ? 1 : 0);
    return 0;
}
