// zv_vdec_sample: decodes an H.264, HEVC or JPEG file on the card through the decoder API and
// prints one line per picture in display order: "frame <n> <width>x<height> <crc32>", the CRC-32
// of the picture's Y, U and V planes one after the other (8-bit 4:2:0, each plane row by row).
//
//   zv_vdec_sample h264|h265|jpeg FILE WIDTH HEIGHT
//
// Video files are sent as a stream in pieces; a JPEG file may hold several images back to back,
// each sent as one frame. Exit status: 0 decoded, 1 failed, 2 bad arguments or file, 3 the
// codec's groups are refused on this card, 4 the group took the whole file and gave no picture.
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

#include "vdec_grp_calls.h"

namespace {

constexpr ZV_S32 k_grp = 0;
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

bool read_file(const char* path, std::vector<ZV_U8>* out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    ZV_U8 buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out->insert(out->end(), buf, buf + n);
    std::fclose(f);
    return !out->empty();
}

// The images of a JPEG file: each runs from its start-of-image marker to the next one.
std::vector<std::vector<ZV_U8>> split_jpeg(const std::vector<ZV_U8>& b) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 2 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF && (i == 0 || (b[i - 2] == 0xFF && b[i - 1] == 0xD9)))
            at.push_back(i);
    std::vector<std::vector<ZV_U8>> out;
    for (size_t k = 0; k < at.size(); ++k)
        out.emplace_back(b.begin() + static_cast<long>(at[k]),
                         b.begin() + static_cast<long>(k + 1 < at.size() ? at[k + 1] : b.size()));
    return out;
}

// CRC-32 of the NV12 frame as separate Y, U and V planes.
bool frame_crc(const ZV_VIDEO_FRAME_T& v, ZV_U32* crc_out) {
    const ZV_U32 w = v.u32Width, h = v.u32Height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const ZV_U32 span = static_cast<ZV_U32>(v.u64PhyAddr[1] - v.u64PhyAddr[0]) + v.u32PicStride[1] * ch;
    auto* luma = static_cast<const ZV_U8*>(ZV_SYS_Mmap(v.u64PhyAddr[0], span));
    if (!luma) return false;
    const ZV_U8* chroma = luma + (v.u64PhyAddr[1] - v.u64PhyAddr[0]);
    ZV_U32 crc = 0;
    for (ZV_U32 y = 0; y < h; ++y) crc = crc32_of(crc, luma + static_cast<size_t>(y) * v.u32PicStride[0], w);
    std::vector<ZV_U8> row(cw);
    for (ZV_U32 k = 0; k < 2; ++k)
        for (ZV_U32 y = 0; y < ch; ++y) {
            const ZV_U8* r = chroma + static_cast<size_t>(y) * v.u32PicStride[1];
            for (ZV_U32 x = 0; x < cw; ++x) row[x] = r[2 * x + k];
            crc = crc32_of(crc, row.data(), cw);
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
            std::fprintf(stderr, "zv_vdec_sample: frame %u: its memory cannot be mapped\n", n);
            result->store(1);
        } else {
            std::printf("frame %u %ux%u %08x\n", n, f.stVFrame.u32Width, f.stVFrame.u32Height, crc);
            std::fflush(stdout);
        }
        const ZV_S32 r = ZV_VDEC_ReleaseChnFrame(k_grp, 0, &f);
        if (r != 0) {
            result->store(fail("ZV_VDEC_ReleaseChnFrame", r));
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: zv_vdec_sample h264|h265|jpeg FILE WIDTH HEIGHT\n");
        return 2;
    }
    const std::string codec = argv[1];
    const bool jpeg = codec == "jpeg";
    ZV_S32 type;
    if (codec == "h264") {
        type = ZV_PT_H264;
    } else if (codec == "h265") {
        type = ZV_PT_H265;
    } else if (jpeg) {
        type = ZV_PT_MJPEG;
    } else {
        std::fprintf(stderr, "zv_vdec_sample: unknown codec %s\n", argv[1]);
        return 2;
    }
    const long width = std::strtol(argv[3], nullptr, 10), height = std::strtol(argv[4], nullptr, 10);
    if (width < 16 || height < 16 || width > 4096 || height > 4096) {
        std::fprintf(stderr, "zv_vdec_sample: bad picture size %sx%s\n", argv[3], argv[4]);
        return 2;
    }
    std::vector<ZV_U8> data;
    if (!read_file(argv[2], &data)) {
        std::fprintf(stderr, "zv_vdec_sample: cannot read %s\n", argv[2]);
        return 2;
    }
    std::vector<std::vector<ZV_U8>> images;
    if (jpeg) {
        images = split_jpeg(data);
        if (images.empty()) {
            std::fprintf(stderr, "zv_vdec_sample: %s holds no JPEG image\n", argv[2]);
            return 2;
        }
    }

    if (const ZV_S32 rc = ZV_SYS_Init()) return fail("ZV_SYS_Init", rc);
    if (const ZV_S32 rc = ZV_VDEC_Init(nullptr)) return fail("ZV_VDEC_Init", rc);
    const ZV_U32 w = static_cast<ZV_U32>(width), h = static_cast<ZV_U32>(height);
    ZV_VDEC_GRP_ATTR_IN_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = type;
    a.enInputMode = jpeg ? ZV_VDEC_INPUT_MODE_FRAME : ZV_VDEC_INPUT_MODE_STREAM;
    a.u32MaxPicWidth = w > 640 ? w : 640;
    a.u32MaxPicHeight = h > 640 ? h : 640;
    a.u32StreamBufSize = jpeg ? 1024 * 1024 : 2 * 1024 * 1024;
    a.u32RefNum = jpeg ? 2 : 6;
    a.bSdkAutoFramePool = ZV_TRUE;
    int rc = 0;
    if (const ZV_S32 r = ZV_VDEC_CreateGrp(k_grp, &a)) {
        std::fprintf(stderr, "zv_vdec_sample: %s groups are refused on this card: ZV_VDEC_CreateGrp 0x%x\n",
                     argv[1], static_cast<unsigned>(r));
        ZV_VDEC_Deinit();
        ZV_SYS_Deinit();
        return 3;
    }
    ZV_VDEC_CHN_ATTR_IN_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.u32PicWidth = w;
    ch.u32PicHeight = h;
    ch.u32OutputFifoDepth = 4;
    ch.u32FrameBufCnt = jpeg ? 4 : 12;  // a video group holds its references and the pictures on their way out
    ch.u32FrameBufSize = w * h * 2;
    ch.enImgFormat = 3;  // NV12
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
        if (jpeg) {
            for (const auto& img : images)
                if ((r = send(img.data(), img.size(), true, false, pts++)) != 0) break;
        } else {
            for (size_t at = 0; at < data.size(); at += k_piece) {
                const size_t n = data.size() - at < k_piece ? data.size() - at : k_piece;
                if ((r = send(data.data() + at, n, false, false, pts++)) != 0) break;
            }
        }
        const bool ended = r == static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END);
        if (r != 0 && !ended) {
            rc = fail("ZV_VDEC_SendStream", r);
        } else if (ended) {
            std::fprintf(stderr, "zv_vdec_sample: the %s group ended the stream before the file's end\n", argv[1]);
        } else if ((r = send(nullptr, 0, true, true, 0)) != 0) {
            rc = fail("ZV_VDEC_SendStream (end of stream)", r);
        }
        reader.join();
        if (rc == 0) rc = result.load();
        if (rc == 0 && ended && frames.load() != 0) rc = 1;
        if (rc == 0 && frames.load() == 0) {
            std::fprintf(stderr, "zv_vdec_sample: the %s group took %s and gave no picture\n", argv[1], argv[2]);
            rc = 4;
        }
        ZV_VDEC_StopRecvStream(k_grp);
    }
    ZV_VDEC_DestroyGrp(k_grp);
    ZV_VDEC_Deinit();
    ZV_SYS_Deinit();
    return rc;
}
