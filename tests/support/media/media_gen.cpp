// quil_media_gen: writes a generated H.264 stream to a file.
//   quil_media_gen -o out.h264 [--width W] [--height H] [--frames N] [--gop i|ip|ibbp] [--idr N]
//                  [--refs N] [--slices N] [--cavlc] [--mbaff] [--bitdepth 8|10] [--422] [--vui] [--qp Q]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quil_test_media.hpp"

namespace media = quil::test::media;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: quil_media_gen -o FILE [--width W] [--height H] [--frames N] [--gop i|ip|ibbp] [--idr N]\n"
                 "       [--refs N] [--slices N] [--cavlc] [--mbaff] [--bitdepth 8|10] [--422] [--vui] [--qp Q]\n");
    return 2;
}

bool to_int(const char* s, int& out) {
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (!s[0] || *end || v < 0 || v > 1 << 16) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    media::h264_options o;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        struct number {
            const char* name;
            int* field;
        };
        const number numbers[] = {{"--width", &o.width},   {"--height", &o.height}, {"--frames", &o.frames},
                                  {"--idr", &o.gop},       {"--refs", &o.refs},     {"--slices", &o.slices},
                                  {"--bitdepth", &o.depth}, {"--qp", &o.quality}};
        bool taken = false;
        for (const number& n : numbers) {
            if (a != n.name) continue;
            if (!next || !to_int(next, *n.field)) return usage();
            ++i;
            taken = true;
        }
        if (taken) continue;
        if (a == "-o" && next) {
            out = next;
            ++i;
        } else if (a == "--gop" && next) {
            const std::string g = argv[++i];
            if (g == "i") o.structure = media::h264_gop::i;
            else if (g == "ip") o.structure = media::h264_gop::ip;
            else if (g == "ibbp") o.structure = media::h264_gop::ibbp;
            else return usage();
        } else if (a == "--cavlc") {
            o.cavlc = true;
        } else if (a == "--mbaff") {
            o.mbaff = true;
        } else if (a == "--422") {
            o.chroma422 = true;
        } else if (a == "--vui") {
            o.vui = true;
        } else {
            return usage();
        }
    }
    if (out.empty()) return usage();
    const media::stream s = media::write_h264(o);
    if (!s.ok()) {
        std::fprintf(stderr, "quil_media_gen: %s\n", s.error.c_str());
        return 1;
    }
    FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "quil_media_gen: cannot write %s\n", out.c_str());
        return 1;
    }
    const bool ok = std::fwrite(s.bytes.data(), 1, s.bytes.size(), f) == s.bytes.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "quil_media_gen: write failed\n");
        return 1;
    }
    std::printf("%zu bytes, %zu pictures\n", s.bytes.size(), s.units.size());
    return 0;
}
