// quil_decode_to_file: decodes an H.264, HEVC or JPEG file on card 1 from a host process through
// QUIL_VDEC_* and writes every picture, in display order, to OUT as raw NV12 (per picture the
// luma rows, then the interleaved chroma rows, without padding: what ffmpeg writes with
// -f rawvideo -pix_fmt nv12). With --ppm N, every Nth picture (0, N, 2N, ...) is also written as
// OUT.<n>.ppm, an RGB picture any viewer opens (BT.601; full range for JPEG, video range else).
//
//   quil_decode_to_file h264|h265|jpeg|mjpeg IN OUT [--size WxH] [--ppm N]
//
// IN's headers are read first (the sequence parameter set of H.264 and HEVC, the frame header of
// the first JPEG image): a container, a stream of another codec, pictures below the decoder's
// smallest or beyond --size, and video other than 4:2:0 or 4:0:0 are refused with their reason.
// The pictures' size is the headers' unless --size gives it. OUT may not be IN, and is made with
// the first picture: a run that gives none leaves no file. Video
// files are cut into access units, each sent as one frame; a JPEG file may hold several images
// back to back. Each picture comes to the host with one quilrtMemcpy of the decoder's frame (luma
// plane up to the end of the chroma plane). Prints one line per picture and a closing count on
// stdout. Exit status: 0 decoded, 1 failed, 2 bad arguments or file, 3 the codec's groups are
// refused on this card, 4 the group took the whole file and gave no picture, 5 the decoder or this
// sample does not take the stream's format (its picture size, chroma format or bit depth), or the
// group refused a sequence of it (a later one larger than the first, which sized the group). A
// monochrome (4:0:0) stream's pictures are written with grey chroma.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quil_rt_api.h"
#include "quil_sys_api.h"
#include "quil_vdec_api.h"
#include "vdec_file_input.hpp"

namespace {

constexpr const char* k_prog = "quil_decode_to_file";
constexpr ZV_PAYLOAD_TYPE_E k_mjpeg = PT_MJPEG;
constexpr const char* k_usage = "usage: quil_decode_to_file h264|h265|jpeg|mjpeg IN OUT [--size WxH] [--ppm N]\n";

int fail(const char* what, ZV_S32 rc) { return vdec_file::fail(k_prog, what, rc); }

using vdec_file::chunks;
using vdec_file::read_file;
using vdec_file::split_jpeg;
using vdec_file::split_video;

struct Output {
    FILE* nv12 = nullptr;  // opened with the first picture
    std::string path;
    ZV_U32 ppm_every = 0;  // 0: no pictures
    bool full_range = false;
    ZV_U32 frames = 0;
    ZV_U32 width = 0, height = 0;  // of the last picture
};

ZV_U8 clamp8(int v) { return static_cast<ZV_U8>(v < 0 ? 0 : v > 255 ? 255 : v); }

// An NV12 picture (w x h, no padding) as a binary PPM, BT.601.
bool write_ppm(const std::string& path, const std::vector<ZV_U8>& nv12, ZV_U32 w, ZV_U32 h, bool full) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%u %u\n255\n", w, h);
    const ZV_U32 cw = (w + 1) / 2;
    std::vector<ZV_U8> row(static_cast<size_t>(w) * 3);
    bool ok = true;
    for (ZV_U32 y = 0; y < h && ok; ++y) {
        for (ZV_U32 x = 0; x < w; ++x) {
            const ZV_U8* uv = &nv12[static_cast<size_t>(w) * h + static_cast<size_t>(y / 2) * cw * 2 + (x / 2) * 2];
            const int Y = nv12[static_cast<size_t>(y) * w + x], U = uv[0] - 128, V = uv[1] - 128;
            // 16.16 fixed point: full range 1.402, 0.344, 0.714, 1.772; video range scaled by 255/219, 255/224
            const int c = full ? Y << 16 : (Y - 16) * 76309;
            const int r = full ? c + 91881 * V : c + 104597 * V;
            const int g = full ? c - 22554 * U - 46802 * V : c - 25675 * U - 53279 * V;
            const int b = full ? c + 116130 * U : c + 132201 * U;
            row[3 * x] = clamp8((r + 32768) >> 16);
            row[3 * x + 1] = clamp8((g + 32768) >> 16);
            row[3 * x + 2] = clamp8((b + 32768) >> 16);
        }
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    return std::fclose(f) == 0 && ok;
}

// The NV12 frame without padding, read from card memory with one quilrtMemcpy; a YUV400 frame
// (a monochrome stream's) gets grey chroma.
bool frame_nv12(const ZV_VIDEO_FRAME_T& v, std::vector<ZV_U8>* out) {
    const ZV_U32 w = v.u32Width, h = v.u32Height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<ZV_U8> raw;
    ZV_U64 chroma_at = 0;
    if (!vdec_file::frame_block(v, &raw, &chroma_at)) return false;
    out->clear();
    for (ZV_U32 y = 0; y < h; ++y) {
        const ZV_U8* r = raw.data() + static_cast<size_t>(y) * v.u32PicStride[0];
        out->insert(out->end(), r, r + w);
    }
    if (chroma_at == 0) {
        out->insert(out->end(), static_cast<size_t>(2 * cw) * ch, 128);
        return true;
    }
    for (ZV_U32 y = 0; y < ch; ++y) {
        const ZV_U8* r = raw.data() + chroma_at + static_cast<size_t>(y) * v.u32PicStride[1];
        out->insert(out->end(), r, r + 2 * cw);
    }
    return true;
}

// Writes one picture to OUT (and as a PPM picture when its turn comes); 0 or the exit status.
int write_frame(const ZV_VIDEO_FRAME_T& v, ZV_U32 n, Output* o) {
    std::vector<ZV_U8> pic;
    const ZV_U32 w = v.u32Width, h = v.u32Height;
    if (!frame_nv12(v, &pic)) {
        std::fprintf(stderr, "quil_decode_to_file: frame %u: its memory cannot be read\n", n);
        return 1;
    }
    if (!o->nv12 && !(o->nv12 = std::fopen(o->path.c_str(), "wb"))) {
        std::fprintf(stderr, "quil_decode_to_file: cannot write %s\n", o->path.c_str());
        return 1;
    }
    if (std::fwrite(pic.data(), 1, pic.size(), o->nv12) != pic.size()) {
        std::fprintf(stderr, "quil_decode_to_file: cannot write %s\n", o->path.c_str());
        return 1;
    }
    int rc = 0;
    std::string ppm;
    if (o->ppm_every && n % o->ppm_every == 0) {
        ppm = o->path + "." + std::to_string(n) + ".ppm";
        if (!write_ppm(ppm, pic, w, h, o->full_range)) {
            std::fprintf(stderr, "quil_decode_to_file: cannot write %s\n", ppm.c_str());
            rc = 1;
        }
    }
    std::printf("frame %u %ux%u%s%s\n", n, w, h, ppm.empty() ? "" : " ", ppm.c_str());
    o->width = w;
    o->height = h;
    return rc;
}

// Decodes `units` into OUT: pictures of w x h from a group whose maximum is the coded size
// (whole macroblocks: 1080 lines are decoded as 1088).
int decode(const char* codec, const char* path, ZV_PAYLOAD_TYPE_E type, const vdec_probe::info& header,
           const chunks& units, ZV_U32 w, ZV_U32 h, ZV_U32 coded_w, ZV_U32 coded_h, Output* o) {
    ZV_VDEC_GRP g = -1;
    const ZV_U32 max_w = (coded_w + 15) & ~15u, max_h = (coded_h + 15) & ~15u;
    int rc = vdec_file::open_group(k_prog, codec, type, units, w, h, max_w, max_h, &g);
    if (rc == 3) return rc;
    if (rc == 0) {
        rc = vdec_file::feed(k_prog, codec, g, units, header, &o->frames,
                             [o](const ZV_VIDEO_FRAME_T& v, ZV_U32 n) { return write_frame(v, n, o); });
        std::string why;
        bool refused = false;
        if (o->frames == 0 && (rc == 0 || rc == 5))
            why = vdec_file::why_no_picture(g, header, max_w, max_h, "--size", &refused);
        if (rc == 0 && o->frames == 0) {
            std::fprintf(stderr, "quil_decode_to_file: the %s group took %s and gave no picture: %s\n", codec, path,
                         why.empty() ? "the decoder found no picture in it" : why.c_str());
            rc = refused ? 5 : 4;  // a sequence the decoder does not take
        } else if (rc == 5 && !why.empty()) {
            std::fprintf(stderr, "quil_decode_to_file: %s\n", why.c_str());
        } else if (rc == 0) {
            rc = vdec_file::say_refused(k_prog, g, header, max_w, max_h, "--size", o->frames);
        }
        QUIL_VDEC_StopRecvStream(g);
    }
    QUIL_VDEC_DestroyGrp(g);
    return rc;
}

// OUT names IN (the same file, or the same path where neither exists yet).
bool same_file(const std::string& in, const std::string& out) {
    struct stat a{}, b{};
    if (::stat(in.c_str(), &a) == 0 && ::stat(out.c_str(), &b) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    return in == out;
}

// OUT can be made or written: its folder takes a new file, or the file takes writing.
bool writable(const std::string& out) {
    if (::access(out.c_str(), F_OK) == 0)
        return ::access(out.c_str(), W_OK) == 0;
    const size_t slash = out.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
    return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

bool number(const char* text, ZV_U32 max, ZV_U32* out) {
    char* end = nullptr;
    if (!text[0] || text[0] == '-') return false;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (*end || v > max) return false;
    *out = static_cast<ZV_U32>(v);
    return true;
}

int bad(const char* why, const char* what = "") {
    std::fprintf(stderr, "quil_decode_to_file: %s%s%s\n%s", why, what[0] ? " " : "", what, k_usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> pos;
    ZV_U32 w = 0, h = 0, every = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(k_usage, stdout);
            std::fputs("Decodes IN on card 1 and writes its pictures to OUT as raw NV12 (ffmpeg: -f rawvideo\n"
                       "-pix_fmt nv12 -video_size WxH). --size WxH: the pictures' size (default: from the stream's\n"
                       "headers). --ppm N: also every Nth picture as OUT.<n>.ppm. OUT is made with the first\n"
                       "picture. Exit status: 0 decoded, 1 failed, 2 bad arguments or file (OUT is IN, a container,\n"
                       "another codec, pictures beyond --size), 3 the codec's groups are refused, 4 the group gave\n"
                       "no picture, 5 the stream's format is not taken (below 144x144, interlaced below 288\n"
                       "lines, not 4:2:0 or 4:0:0, a bit depth the decoder refuses) or the group refused a\n"
                       "sequence of it (a later, larger one: give --size of the largest). 4:0:0 pictures are\n"
                       "written with grey chroma.\n",
                       stdout);
            return 0;
        }
        if (arg == "--size" || arg == "--ppm") {
            if (i + 1 >= argc) return bad("a value is needed after", argv[i]);
            const std::string v = argv[++i];
            if (arg == "--ppm") {
                if (!number(v.c_str(), 1u << 20, &every) || every == 0) return bad("bad --ppm", v.c_str());
                continue;
            }
            const size_t x = v.find('x');
            if (x == std::string::npos || !number(v.substr(0, x).c_str(), 4096, &w) ||
                !number(v.substr(x + 1).c_str(), 4096, &h) || w < 16 || h < 16)
                return bad("bad picture size", v.c_str());
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') return bad("unknown option", argv[i]);
        pos.push_back(arg);
    }
    if (pos.size() != 3) return bad("CODEC, IN and OUT are needed");
    const std::string& codec = pos[0];
    ZV_PAYLOAD_TYPE_E type;
    vdec_probe::codec word;
    if (!vdec_file::codec_of(codec, &type, &word)) return bad("unknown codec", codec.c_str());
    const char* in = pos[1].c_str();
    if (same_file(pos[1], pos[2])) {
        std::fprintf(stderr, "quil_decode_to_file: OUT %s is the input file: give another output path\n", pos[2].c_str());
        return 2;
    }
    std::vector<ZV_U8> data;
    if (!read_file(in, &data)) {
        std::fprintf(stderr, "quil_decode_to_file: cannot read %s\n", in);
        return 2;
    }
    const vdec_probe::info header = vdec_probe::probe(data.data(), data.size(), word);
    int refused = 0;
    const std::string why = vdec_probe::refuse_before(header, word, in, k_prog, (w + 15) & ~15u, (h + 15) & ~15u,
                                                      "--size", &refused);
    if (!why.empty()) {
        std::fprintf(stderr, "quil_decode_to_file: %s\n", why.c_str());
        return refused;
    }
    const chunks units = type == k_mjpeg ? split_jpeg(data) : split_video(data, type == PT_H265);
    if (units.empty()) {
        std::fprintf(stderr, "quil_decode_to_file: %s holds no %s picture\n", in, codec.c_str());
        return 2;
    }
    ZV_U32 coded_w = w, coded_h = h;
    if (w == 0) {
        if (header.kind == vdec_probe::codec::none) {
            std::fprintf(stderr, "quil_decode_to_file: %s: %s (give --size)\n", in,
                         type == k_mjpeg ? "the first JPEG image has no frame header"
                                         : "no sequence header in its first 4 MiB: not an H.264 or HEVC elementary stream");
            return 2;
        }
        w = header.width;
        h = header.height;
        coded_w = header.coded_width;
        coded_h = header.coded_height;
    }
    if (w > 4096 || h > 4096 || w < 16 || h < 16) {
        std::fprintf(stderr, "quil_decode_to_file: %s: its headers give %ux%u, outside 16x16 to 4096x4096\n", in, w, h);
        return 2;
    }
    Output o;
    o.path = pos[2];
    o.ppm_every = every;
    o.full_range = type == k_mjpeg;
    if (!writable(o.path)) {
        std::fprintf(stderr, "quil_decode_to_file: cannot write %s\n", o.path.c_str());
        return 2;
    }
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0) {
        std::fprintf(stderr, "quil_decode_to_file: no card 1\n");
        return 1;
    }
    int rc = 0;
    if (const ZV_S32 r = QUIL_VDEC_Init(nullptr)) {
        rc = fail("QUIL_VDEC_Init", r);
    } else {
        rc = decode(codec.c_str(), in, type, header, units, w, h, coded_w, coded_h, &o);
        if (o.nv12 && std::fclose(o.nv12) != 0 && rc == 0) {
            std::fprintf(stderr, "quil_decode_to_file: cannot write %s\n", o.path.c_str());
            rc = 1;
        }
        if (rc == 0) std::printf("%u pictures of %ux%u NV12 in %s\n", o.frames, o.width, o.height, o.path.c_str());
        QUIL_VDEC_Deinit();
    }
    quilrtResetDevice(1);
    quilFinalize();
    return rc;
}
