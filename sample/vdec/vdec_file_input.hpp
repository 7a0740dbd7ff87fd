// What both host decoder samples do with their input file and the decoder: take the codec word,
// read the file, read its headers (stream_probe.hpp) and refuse what does not suit with the reason,
// cut it into the packets sent one frame each (the access units of H.264 and HEVC, the images of
// a JPEG file), run a group over the packets, say why it gave no picture, and copy each decoded
// NV12 frame from card memory in one block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quil_rt_api.h"
#include "quil_vdec_api.h"
#include "stream_probe.hpp"

namespace vdec_file {

using chunks = std::vector<std::vector<ZV_U8>>;

// Frames of the stream that gave no picture (answered ZV_ERR_VDEC_STRM_ERROR).
inline ZV_U32 error_frames = 0;

// The codec word of the command line: h264, h265, and jpeg or mjpeg (a file of JPEG images).
inline bool codec_of(const std::string& word, ZV_PAYLOAD_TYPE_E* type, vdec_probe::codec* c) {
    if (word == "h264") {
        *type = PT_H264;
        *c = vdec_probe::codec::h264;
    } else if (word == "h265") {
        *type = PT_H265;
        *c = vdec_probe::codec::h265;
    } else if (word == "jpeg" || word == "mjpeg") {
        *type = PT_MJPEG;
        *c = vdec_probe::codec::jpeg;
    } else {
        return false;
    }
    return true;
}

// Why the started group `g` gave no picture, from its status and the file's header; empty when
// the status says nothing. `*refused` tells that the group refused a sequence as not supported.
inline std::string why_no_picture(ZV_VDEC_GRP g, const vdec_probe::info& header, ZV_U32 max_w, ZV_U32 max_h,
                                  const char* size_hint, bool* refused) {
    ZV_VDEC_GRP_STATUS_T st;
    std::memset(&st, 0, sizeof(st));
    *refused = false;
    if (QUIL_VDEC_QueryStatus(g, &st) != 0)
        return "its status cannot be read";
    *refused = st.stVdecDecErr.s32StreamUnsprt > 0;
    const ZV_VDEC_DECODE_ERROR_T& e = st.stVdecDecErr;
    const vdec_probe::group_errors counts{e.s32StreamUnsprt, e.s32PicSizeErrSet, e.s32PicBufSizeErrSet, e.s32FormatErr,
                                          e.s32PackErr,      e.s32RefErrSet,    e.s32StreamSizeOver};
    return vdec_probe::why_refused(counts, header, max_w, max_h, size_hint);
}

// After a stream that gave pictures: 5 with a line when the group refused sequences of it (a later
// sequence larger than the group made for the first), 1 with a line when frames of it gave no
// picture (damaged, or coded with tools the decoder does not take), else 0.
inline int say_refused(const char* prog, ZV_VDEC_GRP g, const vdec_probe::info& header, ZV_U32 max_w, ZV_U32 max_h,
                       const char* size_hint, ZV_U32 frames) {
    ZV_VDEC_GRP_STATUS_T st;
    std::memset(&st, 0, sizeof(st));
    if (QUIL_VDEC_QueryStatus(g, &st) == 0 && st.stVdecDecErr.s32StreamUnsprt > 0) {
        std::fprintf(stderr, "%s: %s\n", prog,
                     vdec_probe::refused_sequences(st.stVdecDecErr.s32StreamUnsprt, frames, header, max_w, max_h,
                                                   size_hint)
                         .c_str());
        return 5;
    }
    if (error_frames == 0) return 0;
    std::fprintf(stderr,
                 "%s: %u frame%s of the stream gave no picture (QUIL_VDEC_GetChnFrame answered 0x%x): the decoder could "
                 "not decode them: the stream is damaged or coded with tools the decoder does not take\n",
                 prog, error_frames, error_frames == 1 ? "" : "s", static_cast<unsigned>(ZV_ERR_VDEC_STRM_ERROR));
    return 1;
}

inline bool read_file(const char* path, std::vector<ZV_U8>* out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    ZV_U8 buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out->insert(out->end(), buf, buf + n);
    std::fclose(f);
    return !out->empty();
}

inline chunks cut(const std::vector<ZV_U8>& b, const std::vector<size_t>& at) {
    chunks out;
    for (size_t k = 0; k < at.size(); ++k)
        out.emplace_back(b.begin() + static_cast<long>(at[k]),
                         b.begin() + static_cast<long>(k + 1 < at.size() ? at[k + 1] : b.size()));
    return out;
}

// The images of a JPEG file: each runs from its start-of-image marker to the next one.
inline chunks split_jpeg(const std::vector<ZV_U8>& b) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 2 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF &&
            (i == 0 || (i >= 2 && b[i - 2] == 0xFF && b[i - 1] == 0xD9)))
            at.push_back(i);
    return cut(b, at);
}

// The access units of an H.264 or HEVC elementary stream. A unit starts at the first NAL unit
// (with its start code) of a parameter set, delimiter or prefix SEI before a picture's first
// slice, or at that slice.
inline chunks split_video(const std::vector<ZV_U8>& b, bool hevc) {
    struct nal {
        size_t start;  // the start code's first byte
        bool vcl, first_slice, leads;
    };
    std::vector<nal> nals;
    for (size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
        const size_t start = i > 0 && b[i - 1] == 0 ? i - 1 : i;
        const size_t h = i + 3;
        nal n{start, false, false, false};
        if (hevc) {
            const unsigned t = (b[h] >> 1) & 0x3F;
            n.vcl = t < 32;
            n.first_slice = n.vcl && h + 2 < b.size() && (b[h + 2] & 0x80) != 0;
            n.leads = (t >= 32 && t <= 35) || t == 39 || (t >= 41 && t <= 44) || (t >= 48 && t <= 55);
        } else {
            const unsigned t = b[h] & 0x1F;
            n.vcl = t >= 1 && t <= 5;
            n.first_slice = n.vcl && h + 1 < b.size() && (b[h + 1] & 0x80) != 0;  // first_mb_in_slice 0
            n.leads = t == 6 || t == 7 || t == 8 || t == 9 || (t >= 14 && t <= 18);
        }
        nals.push_back(n);
        i = h;
    }
    std::vector<size_t> at;
    bool has_vcl = false, pending = false;  // the present unit has a slice; a leading NAL opened the next
    for (const nal& n : nals) {
        if (n.leads) {
            if (has_vcl && !pending) {
                at.push_back(n.start);
                has_vcl = false;
            }
            if (at.empty()) at.push_back(n.start);
            pending = true;
            continue;
        }
        if (!n.vcl) continue;
        if (n.first_slice && has_vcl && !pending) at.push_back(n.start);
        if (at.empty()) at.push_back(n.start);
        has_vcl = true;
        pending = false;
    }
    return cut(b, at);
}

// The input cannot take the packet now: it drains as frames are taken.
inline bool input_full(ZV_S32 r) {
    return r == ZV_ERR_VDEC_BUF_FULL || r == ZV_ERR_VDEC_QUEUE_FULL || r == ZV_ERR_VDEC_TIMED_OUT;
}

// An NV12 frame's memory from its luma plane to the end of its chroma plane, copied from the card
// with one quilrtMemcpy; `*chroma_at` is the chroma plane's offset in it. A YUV400 frame (the
// channel's frames of a monochrome 4:0:0 stream) has its luma plane alone: `*chroma_at` is 0 and
// the caller writes grey chroma (128). False for a frame whose planes or strides do not hold its
// picture.
inline bool frame_block(const ZV_VIDEO_FRAME_T& v, std::vector<ZV_U8>* raw, ZV_U64* chroma_at) {
    const ZV_U32 w = v.u32Width, h = v.u32Height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (v.enImgFormat == ZV_FORMAT_YUV400) {
        const ZV_U64 span = static_cast<ZV_U64>(v.u32PicStride[0]) * h;
        if (v.u64PhyAddr[0] == 0 || v.u32PicStride[0] < w || span > (64u << 20)) return false;
        *chroma_at = 0;
        raw->assign(span, 0);
        return quilrtMemcpy(raw->data(), reinterpret_cast<void*>(static_cast<uintptr_t>(v.u64PhyAddr[0])), span,
                            QUIL_MEMCPY_DEVICE_TO_HOST) == 0;
    }
    if (v.enImgFormat != ZV_FORMAT_YUV420_SEMIPLANAR || v.u64PhyAddr[1] <= v.u64PhyAddr[0] || v.u32PicStride[0] < w ||
        v.u32PicStride[1] < 2 * cw)
        return false;
    *chroma_at = v.u64PhyAddr[1] - v.u64PhyAddr[0];
    const ZV_U64 span = *chroma_at + static_cast<ZV_U64>(v.u32PicStride[1]) * ch;
    if (span > (64u << 20) || *chroma_at < static_cast<ZV_U64>(v.u32PicStride[0]) * h) return false;
    raw->assign(span, 0);
    return quilrtMemcpy(raw->data(), reinterpret_cast<void*>(static_cast<uintptr_t>(v.u64PhyAddr[0])), span,
                        QUIL_MEMCPY_DEVICE_TO_HOST) == 0;
}

constexpr ZV_S32 k_wait_ms = 20000;  // a bound for a hung decoder, not a pace

// Prints "<prog>: <what> failed: 0x<rc>" and gives exit status 1.
inline int fail(const char* prog, const char* what, ZV_S32 rc) {
    std::fprintf(stderr, "%s: %s failed: 0x%x\n", prog, what, static_cast<unsigned>(rc));
    return 1;
}

// Creates and starts a group of `type` for `units`, its channel 0 giving w x h NV12 pictures in
// display order from buffers of max_w x max_h. Returns 0 with the group started, 3 when the card
// refuses the codec's groups (no group), or 1 with the group made but not started.
inline int open_group(const char* prog, const char* codec, ZV_PAYLOAD_TYPE_E type, const chunks& units, ZV_U32 w,
                      ZV_U32 h, ZV_U32 max_w, ZV_U32 max_h, ZV_VDEC_GRP* g) {
    const bool jpeg = type == PT_MJPEG;
    ZV_VDEC_GRP_ATTR_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = type;
    a.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;  // one frame a packet
    a.u32MaxPicWidth = max_w;
    a.u32MaxPicHeight = max_h;
    size_t largest = 0;
    for (const auto& u : units) largest = u.size() > largest ? u.size() : largest;
    a.u32StreamBufSize = static_cast<ZV_U32>(largest * 2 > 1024 * 1024 ? largest * 2 : 1024 * 1024);
    a.u32RefNum = jpeg ? 2 : 6;
    a.bSdkAutoFramePool = ZV_TRUE;
    if (const ZV_S32 r = QUIL_VDEC_CreateGrpEx(g, &a)) {
        std::fprintf(stderr, "%s: %s groups are refused on this card: QUIL_VDEC_CreateGrpEx 0x%x\n", prog, codec,
                     static_cast<unsigned>(r));
        return 3;
    }
    ZV_VDEC_CHN_ATTR_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.u32PicWidth = w;
    ch.u32PicHeight = h;
    ch.u32OutputFifoDepth = 4;
    ch.u32FrameBufCnt = jpeg ? 4 : 12;  // a video group holds its references and the pictures on their way out
    ch.u32FrameBufSize = a.u32MaxPicWidth * a.u32MaxPicHeight * 2;
    ch.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;  // NV12
    const ZV_VDEC_RECV_PIC_PARAM_T recv{-1};
    ZV_S32 r;
    if ((r = QUIL_VDEC_SetChnAttr(*g, 0, &ch)) != 0) return fail(prog, "QUIL_VDEC_SetChnAttr", r);
    if ((r = QUIL_VDEC_EnableChn(*g, 0)) != 0) return fail(prog, "QUIL_VDEC_EnableChn", r);
    if ((r = QUIL_VDEC_SetDisplayMode(*g, static_cast<ZV_VDEC_DISPLAY_MODE_E>(1))) != 0)
        return fail(prog, "QUIL_VDEC_SetDisplayMode", r);
    if ((r = QUIL_VDEC_StartRecvStream(*g, &recv)) != 0) return fail(prog, "QUIL_VDEC_StartRecvStream", r);
    return 0;
}

enum class taken { frame, none, end, failed };

// Takes one frame of channel 0 (waiting up to `wait_ms`), hands it to `use(frame, n)` (0 or an
// exit status), counts it in `*frames` and releases it.
template <class Use>
taken take_frame(const char* prog, ZV_VDEC_GRP g, ZV_S32 wait_ms, ZV_U32* frames, int* rc, Use& use) {
    ZV_VIDEO_FRAME_INFO_T f;
    std::memset(&f, 0, sizeof(f));
    const ZV_S32 r = QUIL_VDEC_GetChnFrame(g, 0, &f, wait_ms);
    if (r == ZV_ERR_VDEC_FLOW_END || (r == 0 && f.bEndOfStream)) return taken::end;
    if (r != 0) {
        if (wait_ms == 0) return taken::none;
        if (r == ZV_ERR_VDEC_STRM_ERROR) {  // a frame that gave no picture: told after the stream
            ++error_frames;
            if (f.stVFrame.u32BlkId[0] != 0) QUIL_VDEC_ReleaseChnFrame(g, 0, &f);
            return taken::frame;
        }
        *rc = fail(prog, "QUIL_VDEC_GetChnFrame", r);
        return taken::failed;
    }
    if (const int u = use(static_cast<const ZV_VIDEO_FRAME_T&>(f.stVFrame), *frames)) *rc = u;
    ++*frames;
    const ZV_S32 rel = QUIL_VDEC_ReleaseChnFrame(g, 0, &f);
    if (rel != 0) *rc = fail(prog, "QUIL_VDEC_ReleaseChnFrame", rel);
    return *rc == 0 ? taken::frame : taken::failed;
}

// Sends `units` to the started group `g`, one packet each, then the end of the stream, and hands
// every picture to `use(frame, n)` as above. One thread: each packet is sent without waiting;
// while the input is full a frame is taken (waiting for it), and after each packet the frames
// ready are taken. Returns 0 or the exit status; `*frames` counts the pictures. A refused format
// is said with `header`'s description of the file.
template <class Use>
int feed(const char* prog, const char* codec, ZV_VDEC_GRP g, const chunks& units, const vdec_probe::info& header,
         ZV_U32* frames, Use use) {
    int rc = 0;
    ZV_S32 r = 0;
    taken t = taken::none;
    ZV_U64 pts = 0;
    for (size_t k = 0; k < units.size() && t != taken::end && t != taken::failed; ++k) {
        ZV_VDEC_STREAM_T s;
        std::memset(&s, 0, sizeof(s));
        s.u64PTS = pts++;
        s.pu8Addr = const_cast<ZV_U8*>(units[k].data());
        s.u32StreamPackLen = static_cast<ZV_U32>(units[k].size());
        s.bEndOfFrame = ZV_TRUE;
        while (input_full(r = QUIL_VDEC_SendStream(g, &s, 0)))
            if ((t = take_frame(prog, g, k_wait_ms, frames, &rc, use)) != taken::frame) break;
        if (t == taken::end || t == taken::failed) break;
        if (r == ZV_ERR_VDEC_FLOW_END) {  // no picture before it: the caller reports a group that gave none
            std::fprintf(stderr, "%s: the %s group ended the stream before the file's end\n", prog, codec);
            t = taken::end;
            if (*frames != 0) rc = 1;
            break;
        }
        if (r == ZV_ERR_VDEC_NOT_SUPPORT) {  // the group refused the stream's format
            std::fprintf(stderr,
                         "%s: the %s group cannot decode this file: its format (chroma format or bit depth) is not "
                         "supported: 0x%x%s%s\n",
                         prog, codec, static_cast<unsigned>(r), header.kind != vdec_probe::codec::none ? "; it is " : "",
                         header.kind != vdec_probe::codec::none ? vdec_probe::describe(header).c_str() : "");
            rc = 5;
            break;
        }
        if (r != 0) {
            rc = fail(prog, "QUIL_VDEC_SendStream", r);
            break;
        }
        while ((t = take_frame(prog, g, 0, frames, &rc, use)) == taken::frame) {
        }
    }
    if (rc == 0 && t != taken::end) {
        ZV_VDEC_STREAM_T eos;
        std::memset(&eos, 0, sizeof(eos));
        eos.bEndOfFrame = ZV_TRUE;
        eos.bEndOfStream = ZV_TRUE;
        if ((r = QUIL_VDEC_SendStream(g, &eos, k_wait_ms)) != 0)
            rc = fail(prog, "QUIL_VDEC_SendStream (end of stream)", r);
        while (rc == 0 && take_frame(prog, g, k_wait_ms, frames, &rc, use) == taken::frame) {
        }
    }
    return rc;
}

}  // namespace vdec_file
