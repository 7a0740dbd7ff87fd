// quil_encode_file: encodes a file of raw pictures (NV12 or I420, all of one size) as H.264 on
// the encoder of card 1 from a host process through QUIL_VENC_* and writes the packs, one access
// unit a picture in order, to an Annex B elementary stream that standard players and ffmpeg read.
//
//   quil_encode_file --size WxH [--format nv12|i420] [--fps N] [--kbps N] [--gop N] IN OUT
//
// IN holds whole pictures of W x H (W*H*3/2 bytes each: the luma plane, then the chroma of the
// format, no padding: what ffmpeg writes with -f rawvideo -pix_fmt nv12 or yuv420p). Each picture
// goes to card memory with quilrtMemcpy (an I420 picture is turned into NV12 on the way), and each
// pack comes back with one quilrtMemcpy from the encoder's stream buffer. --fps (default 25) and
// --kbps (default 2000) set the rate control, --gop (default 25) the distance of IDR pictures.
// Prints one line per pack and a closing count. Exit status: 0 encoded, 1 failed, 2 bad
// arguments or file, 3 the card's encoder refused the channel.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quil_rt_api.h"
#include "quil_sys_api.h"
#include "quil_venc_api.h"

namespace {

constexpr ZV_S32 k_wait_ms = 20000;  // a bound for a hung encoder, not a pace
constexpr const char* k_usage =
    "usage: quil_encode_file --size WxH [--format nv12|i420] [--fps N] [--kbps N] [--gop N] IN OUT\n";

ZV_U64 phy(void* p) { return static_cast<ZV_U64>(reinterpret_cast<uintptr_t>(p)); }
void* card(ZV_U64 a) { return reinterpret_cast<void*>(static_cast<uintptr_t>(a)); }

int bad(const char* why, const char* what = "") {
    std::fprintf(stderr, "quil_encode_file: %s%s%s\n%s", why, what[0] ? " " : "", what, k_usage);
    return 2;
}

bool number(const std::string& text, ZV_U32 lo, ZV_U32 hi, ZV_U32* out) {
    char* end = nullptr;
    if (text.empty() || text[0] == '-') return false;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (*end || v < lo || v > hi) return false;
    *out = static_cast<ZV_U32>(v);
    return true;
}

struct Options {
    ZV_U32 w = 0, h = 0, fps = 25, kbps = 2000, gop = 25;
    bool i420 = false;
    std::string in, out;
};

// The command line into `o`; 0, -1 for -h, or the exit status of a bad one.
int parse(int argc, char** argv, Options* o) {
    std::vector<std::string> pos;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") return -1;
        if (arg.size() > 1 && arg[0] == '-') {
            if (i + 1 >= argc) return bad("a value is needed after", argv[i]);
            const std::string v = argv[++i];
            if (arg == "--size") {
                const size_t x = v.find('x');
                if (x == std::string::npos || !number(v.substr(0, x), 16, 4096, &o->w) ||
                    !number(v.substr(x + 1), 16, 4096, &o->h) || o->w % 2 || o->h % 2)
                    return bad("bad picture size (even, 16 to 4096)", v.c_str());
            } else if (arg == "--format") {
                if (v != "nv12" && v != "i420") return bad("unknown format", v.c_str());
                o->i420 = v == "i420";
            } else if (arg == "--fps") {
                if (!number(v, 1, 240, &o->fps)) return bad("bad --fps (1 to 240)", v.c_str());
            } else if (arg == "--kbps") {
                if (!number(v, 1, 200000, &o->kbps)) return bad("bad --kbps (1 to 200000)", v.c_str());
            } else if (arg == "--gop") {
                if (!number(v, 1, 1000, &o->gop)) return bad("bad --gop (1 to 1000)", v.c_str());
            } else {
                return bad("unknown option", arg.c_str());
            }
            continue;
        }
        pos.push_back(arg);
    }
    if (o->w == 0) return bad("--size is needed");
    if (pos.size() != 2) return bad("IN and OUT are needed");
    o->in = pos[0];
    o->out = pos[1];
    return 0;
}

// The channel, the pictures of `in` sent one by one and each pack written to `out`.
int encode(const Options& o, FILE* in, FILE* out, ZV_U32 pictures) {
    const ZV_U32 frame_size = o.w * o.h * 3 / 2;
    ZV_VENC_CHN_ATTR_T attr;
    std::memset(&attr, 0, sizeof(attr));
    attr.stVencAttr.enType = PT_H264;
    attr.stVencAttr.u32MaxPicWidth = attr.stVencAttr.u32PicWidthSrc = o.w;
    attr.stVencAttr.u32MaxPicHeight = attr.stVencAttr.u32PicHeightSrc = o.h;
    attr.stVencAttr.u32BufSize = frame_size * 2 > (1u << 20) ? frame_size * 2 : (1u << 20);
    attr.stVencAttr.enProfile = ZV_VENC_PROFILE_H264_HIGH;
    attr.stRcAttr.enRcMode = ZV_VENC_RC_MODE_H264CBR;
    attr.stRcAttr.stFrameRate.fSrcFrameRate = attr.stRcAttr.stFrameRate.fDstFrameRate = static_cast<ZV_F32>(o.fps);
    attr.stRcAttr.stH264Cbr.u32Gop = o.gop;  // IDR distance
    attr.stRcAttr.stH264Cbr.u32BitRate = o.kbps;
    if (const ZV_S32 r = QUIL_VENC_CreateChn(0, &attr)) {
        std::fprintf(stderr, "quil_encode_file: the encoder refused an H.264 channel of %ux%u: 0x%x\n", o.w, o.h,
                     static_cast<unsigned>(r));
        return 3;
    }
    int rc = 0;
    void* frame = nullptr;
    ZV_VENC_RECV_PIC_PARAM_T recv{static_cast<ZV_S32>(pictures)};
    ZV_S32 r = QUIL_VENC_StartRecvFrame(0, &recv);
    if (r != 0) {
        std::fprintf(stderr, "quil_encode_file: QUIL_VENC_StartRecvFrame failed: 0x%x\n", static_cast<unsigned>(r));
        rc = 1;
    } else if ((r = quilrtMalloc(&frame, frame_size, QUIL_MEM_MALLOC_HUGE_FIRST)) != 0) {
        std::fprintf(stderr, "quil_encode_file: no card memory for a picture: 0x%x\n", static_cast<unsigned>(r));
        rc = 1;
    }
    std::vector<uint8_t> pic(frame_size), nv12(frame_size), au;
    size_t bytes = 0;
    ZV_U32 n = 0;
    for (; rc == 0 && n < pictures; ++n) {
        if (std::fread(pic.data(), 1, frame_size, in) != frame_size) {
            std::fprintf(stderr, "quil_encode_file: cannot read picture %u of %s\n", n, o.in.c_str());
            rc = 1;
            break;
        }
        const std::vector<uint8_t>* src = &pic;
        if (o.i420) {  // U and V planes into one interleaved plane
            const ZV_U32 luma = o.w * o.h, quarter = luma / 4;
            std::memcpy(nv12.data(), pic.data(), luma);
            for (ZV_U32 k = 0; k < quarter; ++k) {
                nv12[luma + 2 * k] = pic[luma + k];
                nv12[luma + 2 * k + 1] = pic[luma + quarter + k];
            }
            src = &nv12;
        }
        ZV_VIDEO_FRAME_INFO_T f;
        std::memset(&f, 0, sizeof(f));
        f.stVFrame.u32Width = o.w;
        f.stVFrame.u32Height = o.h;
        f.stVFrame.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;  // NV12
        f.stVFrame.u32PicStride[0] = f.stVFrame.u32PicStride[1] = o.w;
        f.stVFrame.u64PhyAddr[0] = phy(frame);
        f.stVFrame.u64PhyAddr[1] = phy(frame) + o.w * o.h;
        f.stVFrame.u64PTS = static_cast<ZV_U64>(n) * 1000000 / o.fps;
        f.stVFrame.u64SeqNum = n;
        ZV_VENC_STREAM_T st;
        std::memset(&st, 0, sizeof(st));
        if ((r = quilrtMemcpy(frame, src->data(), frame_size, QUIL_MEMCPY_HOST_TO_DEVICE)) != 0) {
            std::fprintf(stderr, "quil_encode_file: picture %u: quilrtMemcpy to the card failed: 0x%x\n", n,
                         static_cast<unsigned>(r));
            rc = 1;
        } else if ((r = QUIL_VENC_SendFrame(0, &f, k_wait_ms)) != 0) {
            std::fprintf(stderr, "quil_encode_file: picture %u: QUIL_VENC_SendFrame failed: 0x%x\n", n,
                         static_cast<unsigned>(r));
            rc = 1;
        } else if ((r = QUIL_VENC_GetStream(0, &st, k_wait_ms)) != 0) {
            std::fprintf(stderr, "quil_encode_file: picture %u: QUIL_VENC_GetStream failed: 0x%x\n", n,
                         static_cast<unsigned>(r));
            rc = 1;
        } else {
            const ZV_U32 len = st.stPack.u32Len;
            au.resize(len);
            const bool read = len > 0 && len <= attr.stVencAttr.u32BufSize &&
                              quilrtMemcpy(au.data(), card(st.stPack.ulPhyAddr), len, QUIL_MEMCPY_DEVICE_TO_HOST) == 0;
            r = QUIL_VENC_ReleaseStream(0, &st);
            if (!read) {
                std::fprintf(stderr, "quil_encode_file: picture %u: its pack of %u bytes cannot be read\n", n, len);
                rc = 1;
            } else if (r != 0) {
                std::fprintf(stderr, "quil_encode_file: picture %u: QUIL_VENC_ReleaseStream failed: 0x%x\n", n,
                             static_cast<unsigned>(r));
                rc = 1;
            } else if (std::fwrite(au.data(), 1, len, out) != len) {
                std::fprintf(stderr, "quil_encode_file: cannot write %s\n", o.out.c_str());
                rc = 1;
            } else {
                bytes += len;
                std::printf("pack %u: %u bytes\n", n, len);
            }
        }
    }
    if (rc == 0) std::printf("%u pictures of %ux%u, %zu bytes of H.264 in %s\n", n, o.w, o.h, bytes, o.out.c_str());
    if (frame) quilrtFree(frame);
    (void)QUIL_VENC_StopRecvFrame(0);
    (void)QUIL_VENC_DestroyChn(0);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int p = parse(argc, argv, &o)) {
        if (p > 0) return p;
        std::fputs(k_usage, stdout);
        std::fputs("Encodes the raw pictures of IN (W*H*3/2 bytes each, NV12 by default or I420 with\n"
                   "--format i420; ffmpeg -pix_fmt nv12 or yuv420p) as H.264 on card 1 into OUT, an Annex B\n"
                   "stream. --fps N (default 25), --kbps N (default 2000), --gop N: an IDR picture every N\n"
                   "(default 25). Exit status: 0 encoded, 1 failed, 2 bad arguments or file, 3 the encoder\n"
                   "refused the channel.\n",
                   stdout);
        return 0;
    }
    FILE* in = std::fopen(o.in.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "quil_encode_file: cannot read %s\n", o.in.c_str());
        return 2;
    }
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    const long frame_size = static_cast<long>(o.w) * o.h * 3 / 2;
    if (size <= 0 || size % frame_size != 0) {
        std::fprintf(stderr, "quil_encode_file: %s holds %ld bytes, not a whole number of %ux%u pictures (%ld bytes)\n",
                     o.in.c_str(), size, o.w, o.h, frame_size);
        std::fclose(in);
        return 2;
    }
    struct stat is{}, os{};  // OUT may not be IN: opening it would empty the pictures
    if (::fstat(fileno(in), &is) == 0 && ::stat(o.out.c_str(), &os) == 0 && is.st_dev == os.st_dev &&
        is.st_ino == os.st_ino) {
        std::fprintf(stderr, "quil_encode_file: OUT %s is the input file: give another output path\n", o.out.c_str());
        std::fclose(in);
        return 2;
    }
    FILE* out = std::fopen(o.out.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "quil_encode_file: cannot write %s\n", o.out.c_str());
        std::fclose(in);
        return 2;
    }
    int rc = 0;
    ZV_VENC_MOD_ATTR_T mod;
    std::memset(&mod, 0, sizeof(mod));
    mod.enVencType = ZV_VENC_VIDEO_ENCODER;
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0) {
        std::fprintf(stderr, "quil_encode_file: no card 1\n");
        rc = 1;
    } else {
        if (const ZV_S32 r = QUIL_VENC_Init(&mod)) {
            std::fprintf(stderr, "quil_encode_file: QUIL_VENC_Init failed: 0x%x\n", static_cast<unsigned>(r));
            rc = 1;
        } else {
            rc = encode(o, in, out, static_cast<ZV_U32>(size / frame_size));
            (void)QUIL_VENC_Deinit();
        }
        quilrtResetDevice(1);
        quilFinalize();
    }
    std::fclose(in);
    if (std::fclose(out) != 0 && rc == 0) {
        std::fprintf(stderr, "quil_encode_file: cannot write %s\n", o.out.c_str());
        rc = 1;
    }
    if (rc != 0)
        std::remove(o.out.c_str());  // no empty or partial OUT after a failed run
    return rc;
}
