// quil_vdec_sample: decodes an H.264, HEVC or JPEG file on card 1 from a host process through the
// decoder calls QUIL_VDEC_* and prints one line per picture in display order:
// "frame <n> <width>x<height> crc32(Y,U,V) <crc32>", the CRC-32 of the picture's Y, U and V planes
// one after the other (8-bit 4:2:0, each plane row by row without padding: a yuv420p picture).
//
//   quil_vdec_sample h264|h265|jpeg FILE [WIDTH HEIGHT]
//
// Without WIDTH HEIGHT the pictures' size comes from the stream's headers (the sequence parameter
// set of H.264 and HEVC, read on the card; the frame header of the first JPEG image).
// Video files are cut into access units, each sent as one frame; a JPEG file may hold several
// images back to back, each sent as one frame. Each picture comes to the host straight from the
// frame the decoder handed out (one quilrtMemcpy from u64PhyAddr[0] to the end of the chroma
// plane at u64PhyAddr[1]). Exit status: 0 decoded, 1 failed, 2 bad
// arguments or file, 3 the codec's groups are refused on this card, 4 the group took the whole
// file and gave no picture, 5 the decoder does not support the stream's format (its chroma format
// or bit depth).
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
constexpr ZV_PAYLOAD_TYPE_E k_h264 = PT_H264, k_h265 = PT_H265, k_mjpeg = PT_MJPEG;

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
using vdec_file::jpeg_size;
using vdec_file::read_file;
using vdec_file::split_jpeg;
using vdec_file::split_video;
using vdec_file::video_size;

// CRC-32 of the NV12 frame as separate Y, U and V planes; the frame (its luma plane up to the end
// of its chroma plane, one block) comes to the host straight from the decoder's frame.
bool frame_crc(const ZV_VIDEO_FRAME_T& v, ZV_U32* crc_out) {
    const ZV_U32 w = v.u32Width, h = v.u32Height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<ZV_U8> raw;
    ZV_U64 chroma_at = 0;
    if (!vdec_file::frame_block(v, &raw, &chroma_at)) return false;
    ZV_U32 crc = 0;
    for (ZV_U32 y = 0; y < h; ++y) crc = crc32_of(crc, raw.data() + static_cast<size_t>(y) * v.u32PicStride[0], w);
    std::vector<ZV_U8> row(cw);
    for (ZV_U32 k = 0; k < 2; ++k)
        for (ZV_U32 y = 0; y < ch; ++y) {
            const ZV_U8* r = raw.data() + chroma_at + static_cast<size_t>(y) * v.u32PicStride[1];
            for (ZV_U32 x = 0; x < cw; ++x) row[x] = r[2 * x + k];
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

int decode(const char* codec, const char* path, ZV_PAYLOAD_TYPE_E type, const std::vector<ZV_U8>& data,
           const chunks& units, ZV_U32 w, ZV_U32 h) {
    const bool jpeg = type == k_mjpeg;
    if (const ZV_S32 r = QUIL_VDEC_Init(nullptr)) return fail("QUIL_VDEC_Init", r);
    if (w == 0 && !(jpeg ? jpeg_size(units.front(), &w, &h) : video_size(data, type, &w, &h))) {
        std::fprintf(stderr, "quil_vdec_sample: %s: no picture size in its headers (give WIDTH HEIGHT)\n", path);
        QUIL_VDEC_Deinit();
        return 2;
    }
    if (w < 16 || h < 16 || w > 4096 || h > 4096) {
        std::fprintf(stderr, "quil_vdec_sample: %s: its headers give %ux%u, outside 16x16 to 4096x4096\n", path, w, h);
        QUIL_VDEC_Deinit();
        return 2;
    }
    ZV_VDEC_GRP g = -1;
    // whole macroblocks / coding blocks: 1080 lines are decoded as 1088
    int rc = vdec_file::open_group(k_prog, codec, type, units, w, h, w > 640 ? (w + 15) & ~15u : 640,
                                   h > 640 ? (h + 15) & ~15u : 640, &g);
    if (rc == 3) {
        QUIL_VDEC_Deinit();
        return rc;
    }
    if (rc == 0) {
        ZV_U32 frames = 0;
        rc = vdec_file::feed(k_prog, codec, g, units, &frames, print_frame);
        if (rc == 0 && frames == 0) {
            std::fprintf(stderr, "quil_vdec_sample: the %s group took %s and gave no picture\n", codec, path);
            rc = 4;
        }
        QUIL_VDEC_StopRecvStream(g);
    }
    QUIL_VDEC_DestroyGrp(g);
    QUIL_VDEC_Deinit();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* k_usage = "usage: quil_vdec_sample h264|h265|jpeg FILE [WIDTH HEIGHT]\n";
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(k_usage, stdout);
        std::fputs("Decodes FILE on card 1 from this host and prints \"frame N WxH crc32(Y,U,V) CRC\" per picture\n"
                   "in display order: the CRC-32 of the Y, U and V planes one after the other, each row by row\n"
                   "without padding (the bytes ffmpeg writes with -pix_fmt yuv420p). WIDTH HEIGHT: the\n"
                   "pictures' size (16 to 4096; default the size in the stream's headers). Exit status:\n"
                   "0 decoded, 1 failed, 2 bad arguments or file,\n"
                   "3 the codec's groups are refused, 4 the group gave no picture,\n"
                   "5 the stream's format is not supported.\n",
                   stdout);
        return 0;
    }
    if (argc != 5 && argc != 3) {
        std::fputs(k_usage, stderr);
        return 2;
    }
    const std::string codec = argv[1];
    ZV_PAYLOAD_TYPE_E type;
    if (codec == "h264") {
        type = k_h264;
    } else if (codec == "h265") {
        type = k_h265;
    } else if (codec == "jpeg") {
        type = k_mjpeg;
    } else {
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
    const chunks units = type == k_mjpeg ? split_jpeg(data) : split_video(data, type == k_h265);
    if (units.empty()) {
        std::fprintf(stderr, "quil_vdec_sample: %s holds no %s picture\n", argv[2], argv[1]);
        return 2;
    }
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0) {
        std::fprintf(stderr, "quil_vdec_sample: no card 1\n");
        return 1;
    }
    const int rc =
        decode(argv[1], argv[2], type, data, units, static_cast<ZV_U32>(width), static_cast<ZV_U32>(height));
    quilrtResetDevice(1);
    quilFinalize();
    return rc;
}
