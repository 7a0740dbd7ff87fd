// quil_media_gen: writes a test stream of the moving pattern to a file, for trying the decoder
// by hand, with the variants the tests make:
//
//   quil_media_gen --codec h264 --size 176x144 --frames 8 --gop ibbp --slices 2 --out a.h264
//   quil_media_gen --codec h265 --size 1920x1080 --frames 30 --depth 10 --bframes 3 --out a.h265
//   quil_media_gen --codec mjpeg --size 96x64 --frames 3 --out a.mjpeg --ref a.txt
//
// Common options: --codec h264|h265|jpeg|mjpeg, --size WxH, --frames N, --qp N (JPEG: the
// quality 1..100), --out FILE, --ref FILE, --format nv12|nv21|yuv400.
// JPEG and MJPEG: N 4:2:0 images of the pattern back to back.
// H.264: --gop i|ip|ibbp, --idr N (an IDR every N frames), --refs N, --slices N, --cavlc,
// --mbaff, --bitdepth 8|10, --422, --mono (8-bit 4:0:0; --raw gives its pictures grey chroma in
// NV12 and NV21), --vui, --baseline (baseline tools only).
// HEVC: --depth 8|10, --gop N, --bframes N, --open-gop, --slices N, --wpp, --scaling-lists,
// --sao, --sign-hiding, --transform-skip, --vui.
// Prints one line per access unit: decoding index, display index (HEVC; -1 for H.264, JPEG),
// offset, size, key.
// --ref FILE writes the reference decoder's pictures in display order as zv_vdec_sample prints
// them for a channel of --format (default nv12): "frame <n> <w>x<h> <FORMAT> <crc32>", the CRC-32
// of the Y, U and V planes (Y alone for yuv400). Pictures that a channel gives other than as
// their 8-bit planes (4:2:2, 10-bit, grey into NV12) are refused.
// --raw FILE writes the same pictures as raw frames of --format, one after the other: the Y rows,
// then the interleaved chroma rows (U first for nv12, V first for nv21; none for yuv400).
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
                 "usage: quil_media_gen --codec h264|h265|jpeg|mjpeg [--size WxH] [--frames N] [--qp N] --out FILE\n"
                 "                      [--ref FILE] [--raw FILE] [--format nv12|nv21|yuv400]\n"
                 "       h264: [--gop i|ip|ibbp] [--idr N] [--refs N] [--slices N] [--cavlc] [--mbaff]\n"
                 "             [--bitdepth 8|10] [--422] [--mono] [--vui] [--baseline]\n"
                 "       h265: [--depth 8|10] [--gop N] [--bframes N] [--open-gop] [--slices N] [--wpp]\n"
                 "             [--scaling-lists] [--sao] [--sign-hiding] [--transform-skip] [--vui]\n");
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

// The reference decode of `bytes`; none, said on stderr, when the reference decoder gives none.
std::vector<media::picture> reference_pictures(media::codec c, const std::vector<uint8_t>& bytes) {
    std::string err;
    std::vector<media::picture> pics = media::reference_decode(c, bytes, &err);
    if (pics.empty()) std::fprintf(stderr, "quil_media_gen: the reference decoder gave no picture: %s\n", err.c_str());
    return pics;
}

// The reference decode of `bytes` as the sample's lines for a channel of `format` into `path`.
bool write_ref(const std::string& path, media::codec c, const std::vector<uint8_t>& bytes, const std::string& format) {
    const std::vector<media::picture> pics = reference_pictures(c, bytes);
    if (pics.empty()) return false;
    const bool grey = format == "yuv400";
    std::string text;
    for (size_t n = 0; n < pics.size(); ++n) {
        media::picture p = pics[n];
        if (p.depth != 8 || (!grey && (p.grey || p.sub_x != 2 || p.sub_y != 2))) {
            std::fprintf(stderr, "quil_media_gen: --ref: picture %zu is not 8-bit 4:2:0\n", n);
            return false;
        }
        p.grey = p.grey || grey;  // the checksum then covers Y alone
        char line[96];
        std::snprintf(line, sizeof(line), "frame %zu %dx%d %s %s %08x\n", n, p.width, p.height,
                      grey ? "YUV400" : format == "nv21" ? "NV21" : "NV12", grey ? "crc32(Y)" : "crc32(Y,U,V)",
                      media::checksum(p));
        text += line;
    }
    return write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The reference decode of `bytes` as raw frames of `format` into `path`.
bool write_raw(const std::string& path, media::codec c, const std::vector<uint8_t>& bytes, const std::string& format) {
    const std::vector<media::picture> pics = reference_pictures(c, bytes);
    if (pics.empty()) return false;
    const bool grey = format == "yuv400";
    const int first = format == "nv21" ? 2 : 1;
    std::vector<uint8_t> out;
    for (size_t n = 0; n < pics.size(); ++n) {
        const media::picture& p = pics[n];
        if (p.depth != 8 || (!grey && !p.grey && (p.sub_x != 2 || p.sub_y != 2))) {
            std::fprintf(stderr, "quil_media_gen: --raw: picture %zu is not 8-bit 4:2:0\n", n);
            return false;
        }
        out.insert(out.end(), p.p8[0].begin(), p.p8[0].end());
        if (grey) continue;
        if (p.grey) {  // a monochrome picture in a 4:2:0 file: grey chroma, as the samples write it
            out.insert(out.end(), static_cast<size_t>(2 * ((p.width + 1) / 2)) * ((p.height + 1) / 2), 128);
            continue;
        }
        for (int y = 0; y < p.plane_height(1); ++y)
            for (int x = 0; x < p.plane_width(1); ++x) {
                out.push_back(static_cast<uint8_t>(p.at(first, x, y)));
                out.push_back(static_cast<uint8_t>(p.at(3 - first, x, y)));
            }
    }
    return write_file(path, out);
}

}  // namespace

int main(int argc, char** argv) {
    media::h264_options a;
    media::hevc_options h;
    std::string codec, out, gop, ref, raw, format = "nv12";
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
                              {"--mono", &a.grey},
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
        } else if (arg == "--ref" && next) {
            ref = argv[++i];
        } else if (arg == "--raw" && next) {
            raw = argv[++i];
        } else if (arg == "--format" && next) {
            format = argv[++i];
            if (format != "nv12" && format != "nv21" && format != "yuv400") return usage("--format is nv12, nv21 or yuv400");
        } else if (arg == "--gop" && next) {
            gop = argv[++i];
        } else if (arg == "--size" && next) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) return usage("bad --size");
        } else {
            return usage(("unknown argument " + arg).c_str());
        }
    }
    if (out.empty()) return usage("--out is needed");
    if (codec == "jpeg" || codec == "mjpeg") {
        media::jpeg_options j;
        j.quality = 70;
        if (width >= 0) j.width = width, j.height = height;
        if (qp >= 0) j.quality = qp;
        if (j.quality < 1 || j.quality > 100) return usage("--qp is the quality 1..100 for jpeg");
        const int n = frames >= 0 ? frames : 3;
        media::stream s;
        for (int k = 0; k < n; ++k) {
            j.index = k;
            const media::stream one = media::write_jpeg(j);
            if (!one.ok()) {
                std::fprintf(stderr, "quil_media_gen: %s\n", one.error.c_str());
                return 1;
            }
            s.units.push_back({s.bytes.size(), one.bytes.size(), true});
            s.bytes.insert(s.bytes.end(), one.bytes.begin(), one.bytes.end());
        }
        if (s.bytes.empty()) return usage("--frames is 1 or more for jpeg");
        if (!write_file(out, s.bytes)) return 1;
        if (!ref.empty() && !write_ref(ref, media::codec::jpeg, s.bytes, format)) return 1;
        if (!raw.empty() && !write_raw(raw, media::codec::jpeg, s.bytes, format)) return 1;
        for (size_t i = 0; i < s.units.size(); ++i)
            std::printf("%zu -1 %zu %zu 1\n", i, s.units[i].offset, s.units[i].size);
        return 0;
    }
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
        if (!ref.empty() && !write_ref(ref, media::codec::h264, s.bytes, format)) return 1;
        if (!raw.empty() && !write_raw(raw, media::codec::h264, s.bytes, format)) return 1;
        for (size_t i = 0; i < s.units.size(); ++i)
            std::printf("%zu -1 %zu %zu %d\n", i, s.units[i].offset, s.units[i].size, s.units[i].key ? 1 : 0);
        return 0;
    }
    if (codec != "h265") return usage("--codec h264, h265, jpeg or mjpeg is needed");
    if (width >= 0) h.width = width, h.height = height;
    if (frames >= 0) h.frames = frames;
    if (qp >= 0) h.qp = qp;
    if (slices >= 0) h.slices = slices;
    h.vui = a.vui;
    if (!gop.empty() && !number(gop.c_str(), &h.gop)) return usage("--gop is a number for h265");
    const media::hevc_stream s = media::write_hevc(h);
    if (!s.ok()) {
        std::fprintf(stderr, "quil_media_gen: %s\n", s.error.c_str());
        return 1;
    }
    if (!write_file(out, s.bytes)) return 1;
    if (!ref.empty() && !write_ref(ref, h.depth == 8 ? media::codec::hevc : media::codec::hevc10, s.bytes, format))
        return 1;
    if (!raw.empty() && !write_raw(raw, h.depth == 8 ? media::codec::hevc : media::codec::hevc10, s.bytes, format))
        return 1;
    for (size_t i = 0; i < s.units.size(); ++i)
        std::printf("%zu %d %zu %zu %d\n", i, s.display_index[i], s.units[i].offset, s.units[i].size,
                    s.units[i].key ? 1 : 0);
    return 0;
}
