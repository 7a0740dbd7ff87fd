// quil_media_gen: writes a test stream of the moving pattern to a file, for trying the decoder
// by hand, with the variants the tests make:
//
//   quil_media_gen --codec h264 --size 176x144 --frames 8 --gop ibbp --slices 2 --out a.h264
//   quil_media_gen --codec h265 --size 1920x1080 --frames 30 --depth 10 --bframes 3 --out a.h265
//
// Common options: --codec h264|h265, --size WxH, --frames N, --qp N, --out FILE.
// H.264: --gop i|ip|ibbp, --idr N (an IDR every N frames), --refs N, --slices N, --cavlc,
// --mbaff, --bitdepth 8|10, --422, --vui, --baseline (baseline tools only).
// HEVC: --depth 8|10, --gop N, --bframes N, --open-gop, --slices N, --wpp, --scaling-lists,
// --sao, --sign-hiding, --transform-skip.
// Prints one line per access unit: decoding index, display index (HEVC; -1 for H.264), offset,
// size, key.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quil_test_media.hpp"
#include "quil_test_media_hevc.hpp"

namespace media = quil::test::media;

namespace {

int usage(const char* why) {
    std::fprintf(stderr, "quil_media_gen: %s\n", why);
    std::fprintf(stderr,
                 "usage: quil_media_gen --codec h264|h265 [--size WxH] [--frames N] [--qp N] --out FILE\n"
                 "       h264: [--gop i|ip|ibbp] [--idr N] [--refs N] [--slices N] [--cavlc] [--mbaff]\n"
                 "             [--bitdepth 8|10] [--422] [--vui] [--baseline]\n"
                 "       h265: [--depth 8|10] [--gop N] [--bframes N] [--open-gop] [--slices N] [--wpp]\n"
                 "             [--scaling-lists] [--sao] [--sign-hiding] [--transform-skip]\n");
    return 2;
}

bool number(const char* text, int* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!text[0] || *end || v < 0 || v > 100000) return false;
    *out = static_cast<int>(v);
    return true;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && std::fclose(f) != 0) written = false;
    if (!written) std::fprintf(stderr, "quil_media_gen: cannot write %s\n", path.c_str());
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    media::h264_options a;
    media::hevc_options h;
    std::string codec, out, gop;
    int width = -1, height = -1, frames = -1, qp = -1, slices = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        auto value = [&](int* v) {
            if (!next || !number(next, v)) return false;
            ++i;
            return true;
        };
        struct flag {
            const char* name;
            bool* field;
        };
        const flag flags[] = {{"--cavlc", &a.cavlc},          {"--mbaff", &a.mbaff},         {"--422", &a.chroma422},
                              {"--vui", &a.vui},              {"--open-gop", &h.open_gop},   {"--wpp", &h.wpp},
                              {"--scaling-lists", &h.scaling_lists}, {"--sao", &h.sao},
                              {"--sign-hiding", &h.sign_hiding}, {"--transform-skip", &h.transform_skip},
                              {"--baseline", &a.baseline}};
        struct num {
            const char* name;
            int* field;
        };
        const num nums[] = {{"--frames", &frames}, {"--qp", &qp},         {"--slices", &slices}, {"--idr", &a.gop},
                            {"--refs", &a.refs},   {"--bitdepth", &a.depth}, {"--depth", &h.depth},
                            {"--bframes", &h.bframes}};
        bool taken = false;
        for (const flag& f : flags)
            if (arg == f.name) *f.field = taken = true;
        for (const num& n : nums) {
            if (taken || arg != n.name) continue;
            if (!value(n.field)) return usage(("bad " + arg).c_str());
            taken = true;
        }
        if (taken) continue;
        if (arg == "--codec" && next) {
            codec = argv[++i];
        } else if (arg == "--out" && next) {
            out = argv[++i];
        } else if (arg == "--gop" && next) {
            gop = argv[++i];
        } else if (arg == "--size" && next) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) return usage("bad --size");
        } else {
            return usage(("unknown argument " + arg).c_str());
        }
    }
    if (out.empty()) return usage("--out is needed");
    if (codec == "h264") {
        if (width >= 0) a.width = width, a.height = height;
        if (frames >= 0) a.frames = frames;
        if (qp >= 0) a.quality = qp;
        if (slices >= 0) a.slices = slices;
        if (gop == "i") a.structure = media::h264_gop::i;
        else if (gop == "ip") a.structure = media::h264_gop::ip;
        else if (gop == "ibbp") a.structure = media::h264_gop::ibbp;
        else if (!gop.empty()) return usage("--gop is i, ip or ibbp for h264");
        const media::stream s = media::write_h264(a);
        if (!s.ok()) {
            std::fprintf(stderr, "quil_media_gen: %s\n", s.error.c_str());
            return 1;
        }
        if (!write_file(out, s.bytes)) return 1;
        for (size_t i = 0; i < s.units.size(); ++i)
            std::printf("%zu -1 %zu %zu %d\n", i, s.units[i].offset, s.units[i].size, s.units[i].key ? 1 : 0);
        return 0;
    }
    if (codec != "h265") return usage("--codec h264 or h265 is needed");
    if (width >= 0) h.width = width, h.height = height;
    if (frames >= 0) h.frames = frames;
    if (qp >= 0) h.qp = qp;
    if (slices >= 0) h.slices = slices;
    if (!gop.empty() && !number(gop.c_str(), &h.gop)) return usage("--gop is a number for h265");
    const media::hevc_stream s = media::write_hevc(h);
    if (!s.ok()) {
        std::fprintf(stderr, "quil_media_gen: %s\n", s.error.c_str());
        return 1;
    }
    if (!write_file(out, s.bytes)) return 1;
    for (size_t i = 0; i < s.units.size(); ++i)
        std::printf("%zu %d %zu %zu %d\n", i, s.display_index[i], s.units[i].offset, s.units[i].size,
                    s.units[i].key ? 1 : 0);
    return 0;
}
