// zv_vdec_sample: decodes an H.264, HEVC, JPEG or MJPEG file on the card through the decoder API
// and prints one line per picture in display order:
// "frame <n> <width>x<height> <FORMAT> crc32(Y,U,V) <crc32>", FORMAT the picture's format (NV12,
// NV21 or YUV400) and the CRC-32 of its Y, U and V planes one after the other (8-bit 4:2:0, each
// plane row by row without padding: the bytes of a yuv420p picture; "crc32(Y)" and Y alone for
// YUV400).
//
//   zv_vdec_sample --codec h264|h265|jpeg|mjpeg [--mode frame|stream] [--size WxH] [--crop X,Y]
//                  [--format nv12|nv21|yuv400] [--fifo N] [--bufs N] FILE
//
// --mode: frame input sends each JPEG image as one packet (the default for JPEG and MJPEG),
// stream input sends the file in pieces (the only mode of video). Channel 0: --size is its
// picture size (default the stream's), --crop X,Y cuts a --size picture from (X, Y), --fifo its
// output FIFO depth (1 or more, default 4), --bufs its frame buffer count. The file's headers
// are read first (the sequence parameter set of H.264 and HEVC, the frame header of the first
// JPEG image): a container, a stream of another codec, pictures below the decoder's smallest or
// beyond the group's maximum and video other than 4:2:0 or 4:0:0 are refused with their reason.
// The group's maximum picture size is --size (without --crop), else the size in the stream's
// headers in whole macroblocks, at least 640x640. A JPEG file may hold several images back to
// back. Exit status: 0 decoded (also for -h), 1 failed, 2 bad arguments or file, 3 the codec's
// groups are refused on this card (no group: the card's reason is said), 4 the group took the
// whole file and gave no picture (a line on stderr says why, as far as the group tells), 5 the
// decoder or this sample does not take the stream's format (its picture size, chroma format or
// bit depth, interlaced below 288 lines), or the group refused a sequence of it (a later one
// larger than the first, which sized the group; said with the count).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_module.h"
#include "zv_sys_api.h"

#include "stream_probe.hpp"
#include "vdec_grp_calls.h"

// The status and free-group calls of the card API, which the library's own headers do not declare.
extern "C" ZV_S32 ZV_VDEC_QueryStatus(ZV_S32 VdGrp, ZV_VDEC_GRP_STATUS_IN_T* pstGrpStatus);
extern "C" ZV_S32 ZV_VDEC_CreateGrpEx(ZV_S32* pVdGrp, const ZV_VDEC_GRP_ATTR_IN_T* pstGrpAttr);

namespace {

// The group this program took: a free one, so that other programs may decode beside it.
ZV_S32 k_grp = -1;
constexpr ZV_S32 k_playback = 1;
constexpr size_t k_piece = 16 * 1024;  // bytes per packet of a video stream
constexpr ZV_S32 k_wait_ms = 20000;    // a bound for a hung decoder, not a pace

// CRC-32 (the IEEE polynomial, reflected), continued from `crc`.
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

int fail(const char* what, ZV_S32 rc) {
    std::fprintf(stderr, "zv_vdec_sample: %s failed: 0x%x\n", what, static_cast<unsigned>(rc));
    return 1;
}

// A stream the decoder refused as not supported (a chroma format or bit depth it has no output
// for), with what its header says it is.
// What a refused group creation means.
const char* create_failure(ZV_S32 rc) {
    switch (rc) {
        case static_cast<ZV_S32>(ZV_ERR_VDEC_NO_AVAILABLE_GRP):
            return "every decoder group of the card is taken by running programs";
        case static_cast<ZV_S32>(ZV_ERR_VDEC_EXIST): return "the group is taken by another program";
        case static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_SUPPORT): return "the card's decoder does not take this codec";
        case static_cast<ZV_S32>(ZV_ERR_VDEC_NOMEM):
        case static_cast<ZV_S32>(ZV_ERR_VDEC_NOBUF): return "the card has no memory for the group";
        case static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM): return "the group's attributes are refused";
        default: return "the card refused the group";
    }
}

int unsupported(const char* codec, const char* path, ZV_S32 rc, const vdec_probe::info& header) {
    std::fprintf(stderr, "zv_vdec_sample: the %s group cannot decode %s: its format (chroma format or bit depth) is not supported: 0x%x%s%s\n",
                 codec, path, static_cast<unsigned>(rc), header.kind != vdec_probe::codec::none ? "; it is " : "",
                 header.kind != vdec_probe::codec::none ? vdec_probe::describe(header).c_str() : "");
    return 5;
}

bool read_file(const char* path, std::vector<ZV_U8>* out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    ZV_U8 buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out->insert(out->end(), buf, buf + n);
    std::fclose(f);
    return !out->empty();
}

// The images of a JPEG file: each runs from its start-of-image marker (at the file's start or
// right after an end-of-image marker) to the next one.
std::vector<std::vector<ZV_U8>> split_jpeg(const std::vector<ZV_U8>& b) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 2 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF &&
            (i == 0 || (i >= 2 && b[i - 2] == 0xFF && b[i - 1] == 0xD9)))
            at.push_back(i);
    std::vector<std::vector<ZV_U8>> out;
    for (size_t k = 0; k < at.size(); ++k)
        out.emplace_back(b.begin() + static_cast<long>(at[k]),
                         b.begin() + static_cast<long>(k + 1 < at.size() ? at[k + 1] : b.size()));
    return out;
}

constexpr ZV_S32 k_yuv400 = ZV_FORMAT_YUV400, k_nv12 = ZV_FORMAT_YUV420_SEMIPLANAR, k_nv21 = ZV_FORMAT_YUV420_SEMIPLANAR_VU;

const char* format_name(ZV_S32 f) {
    switch (f) {
        case k_yuv400: return "YUV400";
        case k_nv12: return "NV12";
        case k_nv21: return "NV21";
        default: return nullptr;
    }
}

// CRC-32 of the frame as separate Y, U and V planes (Y alone for YUV400), whatever the order of
// the interleaved chroma.
bool frame_crc(const ZV_VIDEO_FRAME_T& v, ZV_U32* crc_out) {
    const ZV_S32 fmt = static_cast<ZV_S32>(v.enImgFormat);
    if (!format_name(fmt)) return false;
    const bool grey = fmt == k_yuv400;
    const ZV_U32 w = v.u32Width, h = v.u32Height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (!grey && v.u64PhyAddr[1] <= v.u64PhyAddr[0]) return false;
    const ZV_U32 span = grey ? v.u32PicStride[0] * h
                             : static_cast<ZV_U32>(v.u64PhyAddr[1] - v.u64PhyAddr[0]) + v.u32PicStride[1] * ch;
    auto* luma = static_cast<const ZV_U8*>(ZV_SYS_Mmap(v.u64PhyAddr[0], span));
    if (!luma) return false;
    ZV_U32 crc = 0;
    for (ZV_U32 y = 0; y < h; ++y) crc = crc32_of(crc, luma + static_cast<size_t>(y) * v.u32PicStride[0], w);
    if (!grey) {
        const ZV_U8* chroma = luma + (v.u64PhyAddr[1] - v.u64PhyAddr[0]);
        std::vector<ZV_U8> row(cw);
        for (ZV_U32 k = 0; k < 2; ++k) {
            const ZV_U32 at = fmt == k_nv12 ? k : 1 - k;  // U then V
            for (ZV_U32 y = 0; y < ch; ++y) {
                const ZV_U8* r = chroma + static_cast<size_t>(y) * v.u32PicStride[1];
                for (ZV_U32 x = 0; x < cw; ++x) row[x] = r[2 * x + at];
                crc = crc32_of(crc, row.data(), cw);
            }
        }
    }
    ZV_SYS_Munmap(const_cast<ZV_U8*>(luma), span);
    *crc_out = crc;
    return true;
}

ZV_S32 send(const ZV_U8* p, size_t n, bool end_of_frame, bool end_of_stream, ZV_U64 pts) {
    ZV_VDEC_INPUT_STREAM_T s;
    std::memset(&s, 0, sizeof(s));
    s.u64PTS = pts;
    s.pu8Addr = const_cast<ZV_U8*>(p);
    s.u32StreamPackLen = static_cast<ZV_U32>(n);
    s.bEndOfFrame = end_of_frame ? ZV_TRUE : ZV_FALSE;
    s.bEndOfStream = end_of_stream ? ZV_TRUE : ZV_FALSE;
    return ZV_VDEC_SendStream(k_grp, &s, k_wait_ms);
}

// Takes pictures from channel 0 until the end of stream, printing and releasing each.
void take_frames(std::atomic<int>* result, std::atomic<ZV_U32>* frames) {
    for (ZV_U32 n = 0;; ++n) {
        ZV_VIDEO_FRAME_INFO_T f;
        const ZV_S32 rc = ZV_VDEC_GetChnFrame(k_grp, 0, &f, k_wait_ms);
        if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END) || (rc == 0 && f.bEndOfStream)) return;
        if (rc != 0) {
            result->store(fail("ZV_VDEC_GetChnFrame", rc));
            return;
        }
        frames->store(n + 1);  // pictures taken, not failed calls
        ZV_U32 crc = 0;
        if (!frame_crc(f.stVFrame, &crc)) {
            std::fprintf(stderr, "zv_vdec_sample: frame %u: format %d or its memory cannot be read\n", n,
                         static_cast<int>(f.stVFrame.enImgFormat));
            result->store(1);
        } else {
            const ZV_S32 fmt = static_cast<ZV_S32>(f.stVFrame.enImgFormat);
            std::printf("frame %u %ux%u %s %s %08x\n", n, f.stVFrame.u32Width, f.stVFrame.u32Height, format_name(fmt),
                        fmt == k_yuv400 ? "crc32(Y)" : "crc32(Y,U,V)", crc);
            std::fflush(stdout);
        }
        const ZV_S32 r = ZV_VDEC_ReleaseChnFrame(k_grp, 0, &f);
        if (r != 0) {
            result->store(fail("ZV_VDEC_ReleaseChnFrame", r));
            return;
        }
    }
}

struct Options {
    std::string codec, file;
    ZV_S32 type = -1;
    bool jpeg = false, stream = false;
    ZV_U32 width = 0, height = 0;  // 0: the stream's size
    bool crop = false;
    ZV_U32 crop_x = 0, crop_y = 0;
    ZV_S32 format = k_nv12;
    ZV_U32 fifo = 4;
    ZV_U32 bufs = 0;  // 0: the codec's default
};

constexpr const char* k_usage =
    "usage: zv_vdec_sample --codec h264|h265|jpeg|mjpeg [--mode frame|stream] [--size WxH]\n"
    "                      [--crop X,Y] [--format nv12|nv21|yuv400] [--fifo N] [--bufs N] FILE\n";

int usage(const char* why, const char* what = nullptr) {
    std::fprintf(stderr, "zv_vdec_sample: %s%s%s\n", why, what ? " " : "", what ? what : "");
    std::fputs(k_usage, stderr);
    return 2;
}

// -h / --help: what the sample does, on stdout; `self` is the program as it was started.
void help(const char* self) {
    std::fputs(k_usage, stdout);
    std::fputs("Decodes FILE on this card and prints \"frame N WxH FORMAT crc32(Y,U,V) CRC\" per picture in\n"
               "display order: the CRC-32 of the Y, U and V planes one after the other, each row by row\n"
               "without padding (the bytes ffmpeg writes with -pix_fmt yuv420p; Y alone for yuv400).\n"
               "  --codec   the stream's codec (mjpeg: a file of JPEG images, one picture each)\n"
               "  --mode    frame: one JPEG image a packet (default for jpeg, mjpeg); stream: the file in\n"
               "            16 KiB pieces (the only mode of h264, h265)\n"
               "  --size    the channel's picture size and the group's maximum; default the size in the\n"
               "            stream's headers\n"
               "  --crop    cut a --size window from (X, Y) of each picture\n"
               "  --format  the channel's output format (default nv12)\n"
               "  --fifo    the channel's output FIFO depth (default 4)\n"
               "  --bufs    the channel's frame buffer count (default 4 for JPEG, 12 for video)\n"
               "Exit status: 0 decoded, 1 failed, 2 bad arguments or file (a container, another codec,\n"
               "pictures beyond --size), 3 the codec's groups are refused (no group; the reason is\n"
               "said), 4 the group gave no picture, 5 the decoder or this sample does not take the\n"
               "stream (below 144x144,\n"
               "interlaced below 288 lines, a chroma format other than 4:2:0 or 4:0:0, a bit depth the\n"
               "decoder refuses) or the group refused a sequence of it (a later, larger one: give --size\n"
               "of the largest).\n"
               "A card program: run it on a card of the emulated platform with\n",
               stdout);
    std::printf("  quil_emu run --card 1 --file FILE -- %s --codec h264 FILE\n", self);
}

bool number(const char* text, ZV_U32 max, ZV_U32* out) {
    char* end = nullptr;
    if (!text[0] || text[0] == '-') return false;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (*end || v > max) return false;
    *out = static_cast<ZV_U32>(v);
    return true;
}

bool pair(const std::string& text, char sep, ZV_U32 max, ZV_U32* a, ZV_U32* b) {
    const size_t at = text.find(sep);
    if (at == std::string::npos) return false;
    return number(text.substr(0, at).c_str(), max, a) && number(text.substr(at + 1).c_str(), max, b);
}

// The command line into `o`; 0, or the exit status of a bad one.
int parse(int argc, char** argv, Options* o) {
    std::string mode, format;
    bool sized = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            help(argv[0]);
            return -1;
        }
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            if (!o->file.empty()) return usage("more than one FILE:", argv[i]);
            o->file = arg;
            continue;
        }
        if (i + 1 >= argc) return usage("a value is needed after", argv[i]);
        const std::string v = argv[++i];
        if (arg == "--codec") {
            o->codec = v;
        } else if (arg == "--mode") {
            mode = v;
        } else if (arg == "--format") {
            format = v;
        } else if (arg == "--size") {
            if (!pair(v, 'x', 4096, &o->width, &o->height) || o->width < 16 || o->height < 16)
                return usage("bad picture size", v.c_str());
            sized = true;
        } else if (arg == "--crop") {
            if (!pair(v, ',', 4096, &o->crop_x, &o->crop_y)) return usage("bad crop origin", v.c_str());
            o->crop = true;
        } else if (arg == "--fifo") {
            // the pictures are taken from the FIFO: depth 0 (links only) would give none
            if (!number(v.c_str(), 64, &o->fifo) || o->fifo == 0) return usage("bad --fifo", v.c_str());
        } else if (arg == "--bufs") {
            if (!number(v.c_str(), 64, &o->bufs) || o->bufs == 0) return usage("bad --bufs", v.c_str());
        } else {
            return usage("unknown option", arg.c_str());
        }
    }
    if (o->codec.empty()) return usage("--codec is needed");
    if (o->file.empty()) return usage("FILE is needed");
    if (o->codec == "h264") {
        o->type = PT_H264;
    } else if (o->codec == "h265") {
        o->type = PT_H265;
    } else if (o->codec == "jpeg") {
        o->type = PT_JPEG;
    } else if (o->codec == "mjpeg") {
        o->type = PT_MJPEG;
    } else {
        return usage("unknown codec", o->codec.c_str());
    }
    o->jpeg = o->type == PT_JPEG || o->type == PT_MJPEG;
    if (mode.empty() || mode == (o->jpeg ? "frame" : "stream")) {
        o->stream = !o->jpeg;
    } else if (mode == "stream" && o->jpeg) {
        o->stream = true;
    } else if (mode == "frame") {
        return usage("frame input takes jpeg and mjpeg; video is sent as a stream");
    } else {
        return usage("unknown mode", mode.c_str());
    }
    if (format.empty() || format == "nv12") {
        o->format = k_nv12;
    } else if (format == "nv21") {
        o->format = k_nv21;
    } else if (format == "yuv400") {
        o->format = k_yuv400;
    } else {
        return usage("unknown format", format.c_str());
    }
    if (o->crop && !sized) return usage("--crop needs --size");
    return 0;
}

// The group's decode error counters, false when its status cannot be read.
bool group_errors(vdec_probe::group_errors* out, ZV_VDEC_GRP_STATUS_IN_T* st) {
    std::memset(st, 0, sizeof(*st));
    if (ZV_VDEC_QueryStatus(k_grp, st) != 0) return false;
    const ZV_VDEC_DECODE_ERROR_IN_T& e = st->stVdecDecErr;
    *out = {e.s32StreamUnsprt, e.s32PicSizeErrSet, e.s32PicBufSizeErrSet, e.s32FormatErr, e.s32PackErr, e.s32RefErrSet,
            e.s32StreamSizeOver};
    return true;
}

// One line on why the group gave no picture, from its decode error counters and the file's header.
void say_why_no_picture(const char* path, ZV_U32 max_w, ZV_U32 max_h, const vdec_probe::info& header) {
    ZV_VDEC_GRP_STATUS_IN_T st;
    vdec_probe::group_errors e;
    std::string why;
    if (!group_errors(&e, &st)) {
        why = "the group's status cannot be read";
    } else if ((why = vdec_probe::why_refused(e, header, max_w, max_h, "--size")).empty()) {
        char counts[96] = "";
        if (st.u32RecvStreamFrames != 0xFFFFFFFFu && st.u32DecodeStreamFrames != 0xFFFFFFFFu)
            std::snprintf(counts, sizeof(counts), " (%u packets taken, %u decoded)", st.u32RecvStreamFrames,
                          st.u32DecodeStreamFrames);
        why = std::string("the decoder found no picture in it") + counts;
    }
    std::fprintf(stderr, "zv_vdec_sample: %s gave no picture: %s\n", path, why.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int bad = parse(argc, argv, &o)) return bad < 0 ? 0 : bad;
    const char* codec = o.codec.c_str();
    const char* path = o.file.c_str();
    std::vector<ZV_U8> data;
    if (!read_file(path, &data)) {
        std::fprintf(stderr, "zv_vdec_sample: cannot read %s\n", path);
        return 2;
    }
    // the file's headers first: what it is, and whether the decoder and this sample take it
    const vdec_probe::codec word = o.jpeg ? vdec_probe::codec::jpeg : o.type == PT_H265 ? vdec_probe::codec::h265
                                                                                          : vdec_probe::codec::h264;
    const vdec_probe::info header = vdec_probe::probe(data.data(), data.size(), word);
    int refused = 0;
    const std::string why = vdec_probe::refuse_before(header, word, path, "zv_vdec_sample", o.crop ? 0 : o.width,
                                                      o.crop ? 0 : o.height, "--size", &refused);
    if (!why.empty()) {
        std::fprintf(stderr, "zv_vdec_sample: %s\n", why.c_str());
        return refused;
    }
    std::vector<std::vector<ZV_U8>> images;
    if (o.jpeg) {
        images = split_jpeg(data);
        if (images.empty()) {
            std::fprintf(stderr, "zv_vdec_sample: %s holds no JPEG image\n", path);
            return 2;
        }
    }
    if (const ZV_S32 rc = ZV_SYS_Init()) {
        fail("ZV_SYS_Init", rc);
        if (!std::getenv("QUIL_EMU_CARD")) {
            // the same command line on card 1, the file copied there
            std::string again;
            for (int i = 1; i < argc; ++i)
                again += std::string(" ") + argv[i];
            std::fprintf(stderr, "zv_vdec_sample: a card program, run here on the host: run it on a card, such as\n"
                                 "  quil_emu run --card 1 --file %s -- %s%s\n",
                         path, argv[0], again.c_str());
        }
        return 1;
    }
    if (const ZV_S32 rc = ZV_VDEC_Init(nullptr)) return fail("ZV_VDEC_Init", rc);
    const ZV_U32 w = o.width, h = o.height;
    ZV_U32 max_w = o.crop ? 0 : w, max_h = o.crop ? 0 : h;
    if (max_w == 0) {
        if (header.kind == vdec_probe::codec::none) {
            std::fprintf(stderr, "zv_vdec_sample: %s: no sequence header in the file's first 4 MiB (%s); the group takes "
                                 "pictures up to 640x640 (give --size)\n",
                         path, o.jpeg ? "no JPEG frame header" : "not an H.264 or HEVC elementary stream");
        } else {
            // whole macroblocks: 1080 lines are decoded as 1088
            max_w = (header.coded_width + 15) & ~15u;
            max_h = (header.coded_height + 15) & ~15u;
        }
        max_w = max_w > w ? max_w : w;
        max_h = max_h > h ? max_h : h;
    }
    ZV_VDEC_GRP_ATTR_IN_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = o.type;
    a.enInputMode = o.stream ? ZV_VDEC_INPUT_MODE_STREAM : ZV_VDEC_INPUT_MODE_FRAME;
    a.u32MaxPicWidth = max_w > 640 ? max_w : 640;
    a.u32MaxPicHeight = max_h > 640 ? max_h : 640;
    a.u32StreamBufSize = o.jpeg ? 1024 * 1024 : 2 * 1024 * 1024;
    a.u32RefNum = o.jpeg ? 2 : 6;
    a.bSdkAutoFramePool = ZV_TRUE;
    int rc = 0;
    if (const ZV_S32 r = ZV_VDEC_CreateGrpEx(&k_grp, &a)) {
        std::fprintf(stderr, "zv_vdec_sample: no %s group: ZV_VDEC_CreateGrpEx 0x%x (%s)\n", codec, static_cast<unsigned>(r),
                     create_failure(r));
        ZV_VDEC_Deinit();
        ZV_SYS_Deinit();
        return 3;
    }
    ZV_VDEC_CHN_ATTR_IN_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.u32PicWidth = w;
    ch.u32PicHeight = h;
    ch.u32CropX = o.crop_x;
    ch.u32CropY = o.crop_y;
    ch.enOutputMode = o.crop ? ZV_VDEC_OUTPUT_CROP : ZV_VDEC_OUTPUT_ORIGINAL;
    ch.u32OutputFifoDepth = o.fifo;
    // a video group holds its references and the pictures on their way out
    ch.u32FrameBufCnt = o.bufs ? o.bufs : o.jpeg ? 4 : 12;
    ch.u32FrameBufSize = a.u32MaxPicWidth * a.u32MaxPicHeight * 2;
    ch.enImgFormat = o.format;
    ZV_S32 r;
    if ((r = ZV_VDEC_SetChnAttr(k_grp, 0, &ch)) != 0) {
        rc = fail("ZV_VDEC_SetChnAttr", r);
    } else if ((r = ZV_VDEC_EnableChn(k_grp, 0)) != 0) {
        rc = fail("ZV_VDEC_EnableChn", r);
    } else if ((r = ZV_VDEC_SetDisplayMode(k_grp, k_playback)) != 0) {
        rc = fail("ZV_VDEC_SetDisplayMode", r);
    } else if ((r = ZV_VDEC_StartRecvStream(k_grp, nullptr)) != 0) {
        rc = fail("ZV_VDEC_StartRecvStream", r);
    } else {
        std::atomic<int> result{0};
        std::atomic<ZV_U32> frames{0};
        std::thread reader(take_frames, &result, &frames);
        ZV_U64 pts = 0;
        r = 0;
        if (o.jpeg && !o.stream) {
            for (const auto& img : images)
                if ((r = send(img.data(), img.size(), true, false, pts++)) != 0) break;
        } else {
            for (size_t at = 0; at < data.size(); at += k_piece) {
                const size_t n = data.size() - at < k_piece ? data.size() - at : k_piece;
                if ((r = send(data.data() + at, n, false, false, pts++)) != 0) break;
            }
        }
        const bool ended = r == static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END);
        if (r == static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_SUPPORT)) {
            rc = unsupported(codec, path, r, header);
            send(nullptr, 0, true, true, 0);  // the reader's wait ends with the stream
        } else if (r != 0 && !ended) {
            rc = fail("ZV_VDEC_SendStream", r);
        } else if (ended) {
            std::fprintf(stderr, "zv_vdec_sample: the %s group ended the stream before the file's end\n", codec);
        } else if ((r = send(nullptr, 0, true, true, 0)) != 0) {
            rc = r == static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_SUPPORT) ? unsupported(codec, path, r, header)
                                                                  : fail("ZV_VDEC_SendStream (end of stream)", r);
        }
        reader.join();
        if (rc == 0) rc = result.load();
        if (rc == 0 && ended && frames.load() != 0) rc = 1;
        if (rc == 0 && frames.load() == 0) {
            // a stream the decoder refused while decoding it: the group's status says so
            ZV_VDEC_GRP_STATUS_IN_T st;
            vdec_probe::group_errors e;
            if (group_errors(&e, &st) && e.unsupported > 0) {
                rc = unsupported(codec, path, static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_SUPPORT), header);
            } else {
                std::fprintf(stderr, "zv_vdec_sample: the %s group took %s and gave no picture\n", codec, path);
                rc = 4;
            }
        }
        if (rc == 0 && frames.load() != 0) {
            // a later sequence the group did not take (larger than the first, which sized it)
            ZV_VDEC_GRP_STATUS_IN_T st;
            vdec_probe::group_errors e;
            if (group_errors(&e, &st) && e.unsupported > 0) {
                std::fprintf(stderr, "zv_vdec_sample: %s\n",
                             vdec_probe::refused_sequences(e.unsupported, frames.load(), header, a.u32MaxPicWidth,
                                                           a.u32MaxPicHeight, "--size")
                                 .c_str());
                rc = 5;
            }
        }
        if (frames.load() == 0 && rc != 0) {
            ZV_VDEC_GRP_STATUS_IN_T st;
            vdec_probe::group_errors e;
            if (rc != 5)
                say_why_no_picture(path, a.u32MaxPicWidth, a.u32MaxPicHeight, header);
            else if (group_errors(&e, &st) && e.unsupported > 0)
                std::fprintf(stderr, "zv_vdec_sample: %s\n", vdec_probe::why_refused(e, header, a.u32MaxPicWidth,
                                                                                      a.u32MaxPicHeight, "--size")
                                                                 .c_str());
        }
        ZV_VDEC_StopRecvStream(k_grp);
    }
    ZV_VDEC_DestroyGrp(k_grp);
    ZV_VDEC_Deinit();
    ZV_SYS_Deinit();
    return rc;
}
