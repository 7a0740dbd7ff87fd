// quil_vdec_sample: decodes an H.264, HEVC or JPEG file on card 1 from a host process through the
// decoder calls QUIL_VDEC_* and prints one line per picture in display order:
// "frame <n> <width>x<height> crc32(Y,U,V) <crc32>", the CRC-32 of the picture's Y, U and V planes
// one after the other (8-bit 4:2:0, each plane row by row without padding: a yuv420p picture).
//
//   quil_vdec_sample h264|h265|jpeg|mjpeg FILE [WIDTH HEIGHT]
//
// The file's headers are read first (the sequence parameter set of H.264 and HEVC, the frame
// header of the first JPEG image): a container, a stream of another codec, pictures below the
// decoder's smallest or beyond the given size, and video other than 4:2:0 or 4:0:0 are refused
// with their reason. Without WIDTH HEIGHT the pictures' size is the headers'.
// Video files are cut into access units, each sent as one frame; a JPEG file may hold several
// images back to back, each sent as one frame. Each picture comes to the host straight from the
// frame the decoder handed out (one quilrtMemcpy from u64PhyAddr[0] to the end of the chroma
// plane at u64PhyAddr[1]). Exit status: 0 decoded, 1 failed, 2 bad
// arguments or file, 3 the codec's groups are refused on this card, 4 the group took the whole
// file and gave no picture, 5 the decoder or this sample does not take the stream's format (its
// picture size, chroma format or bit depth), or the group refused a sequence of it (a later one
// larger than the first, which sized the group).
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

constexpr const char* k_prog = "quil_vdec_sample";
constexpr ZV_PAYLOAD_TYPE_E k_mjpeg = PT_MJPEG;

ZV_U32 crc32_of(ZV_U32 crc, const ZV_U8* p, size_t n) {
    static ZV_U32 table[256];
    static const bool made = [] {
        for (ZV_U32 i = 0; i < 256; ++i) {
            ZV_U32 c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    (void)made;
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

int fail(const char* what, ZV_S32 rc) { return vdec_file::fail(k_prog, what, rc); }

using vdec_file::chunks;
using vdec_file::read_file;
using vdec_file::split_jpeg;
using vdec_file::split_video;

// CRC-32 of the NV12 frame as separate Y, U and V planes; the frame (its luma plane up to the end
// of its chroma plane, one block) comes to the host straight from the decoder's frame.
bool frame_crc(const ZV_VIDEO_FRAME_T& v, ZV_U32* crc_out) {
    const ZV_U32 w = v.u32Width, h = v.u32Height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<ZV_U8> raw;
    ZV_U64 chroma_at = 0;
    if (!vdec_file::frame_block(v, &raw, &chroma_at)) return false;
    ZV_U32 crc = 0;
    for (ZV_U32 y = 0; y < h; ++y) crc = crc32_of(crc, raw.data() + static_cast<size_t>(y) * v.u32PicStride[0], w);
    std::vector<ZV_U8> row(cw, 128);  // a YUV400 frame's chroma: grey, as a yuv420p picture of it
    const bool grey = chroma_at == 0;
    for (ZV_U32 k = 0; k < 2; ++k)
        for (ZV_U32 y = 0; y < ch; ++y) {
            const ZV_U8* r = raw.data() + chroma_at + static_cast<size_t>(y) * v.u32PicStride[1];
            for (ZV_U32 x = 0; x < cw && !grey; ++x) row[x] = r[2 * x + k];
            crc = crc32_of(crc, row.data(), cw);
        }
    *crc_out = crc;
    return true;
}

// Prints one picture's line; 0 or the exit status.
int print_frame(const ZV_VIDEO_FRAME_T& v, ZV_U32 n) {
    ZV_U32 crc = 0;
    if (!frame_crc(v, &crc)) {
        std::fprintf(stderr, "quil_vdec_sample: frame %u: its memory cannot be read\n", n);
        return 1;
    }
    std::printf("frame %u %ux%u crc32(Y,U,V) %08x\n", n, v.u32Width, v.u32Height, crc);
    std::fflush(stdout);
    return 0;
}

// Decodes the file's `units` as pictures of w x h, or of the size in `header` when w is 0.
int decode(const char* codec, const char* path, ZV_PAYLOAD_TYPE_E type, const vdec_probe::info& header,
           const chunks& units, ZV_U32 w, ZV_U32 h) {
    if (w == 0 && header.kind == vdec_probe::codec::none) {
        std::fprintf(stderr, "quil_vdec_sample: %s: no picture size in its headers (give WIDTH HEIGHT): %s\n", path,
                     type == k_mjpeg ? "the first JPEG image has no frame header"
                                     : "no sequence header in its first 4 MiB: not an H.264 or HEVC elementary stream");
        return 2;
    }
    // the group's maximum in whole macroblocks: 1080 lines are decoded as 1088
    const ZV_U32 coded_w = w ? w : header.coded_width, coded_h = h ? h : header.coded_height;
    if (w == 0) {
        w = header.width;
        h = header.height;
    }
    if (w < 16 || h < 16 || w > 4096 || h > 4096) {
        std::fprintf(stderr, "quil_vdec_sample: %s: its headers give %ux%u, outside 16x16 to 4096x4096\n", path, w, h);
        return 2;
    }
    if (const ZV_S32 r = QUIL_VDEC_Init(nullptr)) return fail("QUIL_VDEC_Init", r);
    const ZV_U32 max_w = coded_w > 640 ? (coded_w + 15) & ~15u : 640, max_h = coded_h > 640 ? (coded_h + 15) & ~15u : 640;
    ZV_VDEC_GRP g = -1;
    int rc = vdec_file::open_group(k_prog, codec, type, units, w, h, max_w, max_h, &g);
    if (rc == 3) {
        QUIL_VDEC_Deinit();
        return rc;
    }
    if (rc == 0) {
        ZV_U32 frames = 0;
        rc = vdec_file::feed(k_prog, codec, g, units, header, &frames, print_frame);
        std::string why;
        bool refused = false;
        if (frames == 0 && (rc == 0 || rc == 5))
            why = vdec_file::why_no_picture(g, header, max_w, max_h, "WIDTH HEIGHT", &refused);
        if (rc == 0 && frames == 0) {
            std::fprintf(stderr, "quil_vdec_sample: the %s group took %s and gave no picture%s%s\n", codec, path,
                         why.empty() ? "" : ": ", why.c_str());
            rc = refused ? 5 : 4;  // a sequence the decoder does not take
        } else if (rc == 5 && !why.empty()) {
            std::fprintf(stderr, "quil_vdec_sample: %s\n", why.c_str());
        } else if (rc == 0) {
            rc = vdec_file::say_refused(k_prog, g, header, max_w, max_h, "WIDTH HEIGHT", frames);
        }
        QUIL_VDEC_StopRecvStream(g);
    }
    QUIL_VDEC_DestroyGrp(g);
    QUIL_VDEC_Deinit();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* k_usage = "usage: quil_vdec_sample h264|h265|jpeg|mjpeg FILE [WIDTH HEIGHT]\n";
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(k_usage, stdout);
        std::fputs("Decodes FILE on card 1 from this host and prints \"frame N WxH crc32(Y,U,V) CRC\" per picture\n"
                   "in display order: the CRC-32 of the Y, U and V planes one after the other, each row by row\n"
                   "without padding (the bytes ffmpeg writes with -pix_fmt yuv420p). WIDTH HEIGHT: the\n"
                   "pictures' size (16 to 4096; default the size in the stream's headers). Exit status:\n"
                   "0 decoded, 1 failed, 2 bad arguments or file (a container, another codec, pictures\n"
                   "beyond WIDTH HEIGHT), 3 the codec's groups are refused, 4 the group gave no picture,\n"
                   "5 the stream's format is not taken (below 144x144, interlaced below 288 lines, not\n"
                   "4:2:0 or 4:0:0, a bit depth the decoder refuses) or the group refused a sequence of it\n"
                   "(a later, larger one: give WIDTH HEIGHT of the largest). 4:0:0 pictures are summed with\n"
                   "grey chroma.\n",
                   stdout);
        return 0;
    }
    if (argc != 5 && argc != 3) {
        std::fputs(k_usage, stderr);
        return 2;
    }
    ZV_PAYLOAD_TYPE_E type;
    vdec_probe::codec word;
    if (!vdec_file::codec_of(argv[1], &type, &word)) {
        std::fprintf(stderr, "quil_vdec_sample: unknown codec %s\n", argv[1]);
        return 2;
    }
    const long width = argc == 5 ? std::strtol(argv[3], nullptr, 10) : 0;
    const long height = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 0;
    if (argc == 5 && (width < 16 || height < 16 || width > 4096 || height > 4096)) {
        std::fprintf(stderr, "quil_vdec_sample: bad picture size %sx%s\n", argv[3], argv[4]);
        return 2;
    }
    std::vector<ZV_U8> data;
    if (!read_file(argv[2], &data)) {
        std::fprintf(stderr, "quil_vdec_sample: cannot read %s\n", argv[2]);
        return 2;
    }
    const vdec_probe::info header = vdec_probe::probe(data.data(), data.size(), word);
    int refused = 0;
    const ZV_U32 given_w = static_cast<ZV_U32>(width), given_h = static_cast<ZV_U32>(height);
    const std::string why = vdec_probe::refuse_before(header, word, argv[2], "quil_vdec_sample",
                                                      given_w > 640 ? (given_w + 15) & ~15u : given_w ? 640 : 0,
                                                      given_h > 640 ? (given_h + 15) & ~15u : given_h ? 640 : 0,
                                                      "WIDTH HEIGHT", &refused);
    if (!why.empty()) {
        std::fprintf(stderr, "quil_vdec_sample: %s\n", why.c_str());
        return refused;
    }
    const chunks units = type == k_mjpeg ? split_jpeg(data) : split_video(data, type == PT_H265);
    if (units.empty()) {
        std::fprintf(stderr, "quil_vdec_sample: %s holds no %s picture\n", argv[2], argv[1]);
        return 2;
    }
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0) {
        std::fprintf(stderr, "quil_vdec_sample: no card 1\n");
        return 1;
    }
    const int rc = decode(argv[1], argv[2], type, header, units, given_w, given_h);
    quilrtResetDevice(1);
    quilFinalize();
    return rc;
}
