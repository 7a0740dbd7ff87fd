// What both host decoder samples do with their input file and the decoder's frames: read the file,
// cut it into the packets sent one frame each (the access units of H.264 and HEVC, the images of
// a JPEG file), find the pictures' size in the stream's headers, and copy a decoded NV12 frame
// from card memory in one block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "quil_rt_api.h"
#include "quil_vdec_api.h"

namespace vdec_file {

using chunks = std::vector<std::vector<ZV_U8>>;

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

// The picture size in the frame header (SOF0..SOF15 but DHT, JPG and DAC) of a JPEG image.
inline bool jpeg_size(const std::vector<ZV_U8>& b, ZV_U32* w, ZV_U32* h) {
    for (size_t i = 2; i + 9 < b.size();) {
        if (b[i] != 0xFF) return false;
        const ZV_U8 m = b[i + 1];
        if (m == 0xFF) {
            ++i;
            continue;
        }
        const size_t len = static_cast<size_t>(b[i + 2]) << 8 | b[i + 3];
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            *h = static_cast<ZV_U32>(b[i + 5]) << 8 | b[i + 6];
            *w = static_cast<ZV_U32>(b[i + 7]) << 8 | b[i + 8];
            return *w != 0 && *h != 0;
        }
        if (m == 0xDA || len < 2) return false;  // scan data before a frame header
        i += 2 + len;
    }
    return false;
}

// The sequence header's picture size of a video file, parsed on the card from its first bytes
// copied into card memory.
inline bool video_size(const std::vector<ZV_U8>& data, ZV_PAYLOAD_TYPE_E type, ZV_U32* w, ZV_U32* h) {
    const size_t n = data.size() < (1u << 20) ? data.size() : (1u << 20);
    void* card = nullptr;
    if (quilrtMalloc(&card, n, QUIL_MEM_MALLOC_HUGE_FIRST) != 0) return false;
    ZV_VDEC_BITSTREAM_INFO_T info;
    std::memset(&info, 0, sizeof(info));
    ZV_S32 rc = quilrtMemcpy(card, data.data(), n, QUIL_MEMCPY_HOST_TO_DEVICE);
    if (rc == 0) {
        ZV_VDEC_STREAM_T s;
        std::memset(&s, 0, sizeof(s));
        s.u64PhyAddr = static_cast<ZV_U64>(reinterpret_cast<uintptr_t>(card));
        s.u32StreamPackLen = static_cast<ZV_U32>(n);
        s.pu8Addr = const_cast<ZV_U8*>(data.data());
        rc = QUIL_VDEC_ExtractStreamHeaderInfo(&s, type, &info);
    }
    quilrtFree(card);
    if (rc != 0 || info.u32Width == 0 || info.u32Height == 0) return false;
    *w = info.u32Width;
    *h = info.u32Height;
    return true;
}

// The input cannot take the packet now: it drains as frames are taken.
inline bool input_full(ZV_S32 r) {
    return r == ZV_ERR_VDEC_BUF_FULL || r == ZV_ERR_VDEC_QUEUE_FULL || r == ZV_ERR_VDEC_TIMED_OUT;
}

// An NV12 frame's memory from its luma plane to the end of its chroma plane, copied from the card
// with one quilrtMemcpy; `*chroma_at` is the chroma plane's offset in it. False for a frame whose
// planes or strides do not hold its picture.
inline bool frame_block(const ZV_VIDEO_FRAME_T& v, std::vector<ZV_U8>* raw, ZV_U64* chroma_at) {
    const ZV_U32 w = v.u32Width, h = v.u32Height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (v.u64PhyAddr[1] <= v.u64PhyAddr[0] || v.u32PicStride[0] < w || v.u32PicStride[1] < 2 * cw) return false;
    *chroma_at = v.u64PhyAddr[1] - v.u64PhyAddr[0];
    const ZV_U64 span = *chroma_at + static_cast<ZV_U64>(v.u32PicStride[1]) * ch;
    if (span > (64u << 20) || *chroma_at < static_cast<ZV_U64>(v.u32PicStride[0]) * h) return false;
    raw->assign(span, 0);
    return quilrtMemcpy(raw->data(), reinterpret_cast<void*>(static_cast<uintptr_t>(v.u64PhyAddr[0])), span,
                        QUIL_MEMCPY_DEVICE_TO_HOST) == 0;
}

}  // namespace vdec_file
