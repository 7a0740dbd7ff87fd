// JPEG image scan over a ring view of a packet. Markers that carry no image structure the scan
// needs (SOF0, DHT, DQT, SOS, RSTn) are read as plain bytes: entropy-coded data never holds
// 0xFF followed by anything but 0x00 or a restart code.
#include "vdec_jpeg_scan.h"

#include <cstddef>

namespace {

class ring_view {
public:
    ring_view(const ZV_U8* data, ZV_U32 len, const ZV_U8* ring, ZV_U32 ring_size) : len_(len) {
        if (ring != nullptr && ring_size > 0 && data >= ring && static_cast<size_t>(data - ring) < ring_size) {
            base_ = ring;
            size_ = ring_size;
            start_ = static_cast<size_t>(data - ring);
        } else {  // no usable ring: the data itself
            base_ = data;
            size_ = len;
            start_ = 0;
        }
        if (len_ > size_) len_ = static_cast<ZV_U32>(size_);  // never read past the ring
    }
    ZV_U32 size() const { return len_; }
    ZV_U8 operator[](size_t k) const {
        size_t off = start_ + k;
        if (off >= size_) off -= size_;
        return base_[off];
    }

private:
    const ZV_U8* base_ = nullptr;
    size_t size_ = 0;
    size_t start_ = 0;
    ZV_U32 len_ = 0;
};

bool is_app_skipped(ZV_U8 code) { return code >= 0xE1 && code <= 0xEF; }
bool is_sof_skipped(ZV_U8 code) {
    return (code >= 0xC1 && code <= 0xC3) || (code >= 0xC5 && code <= 0xCB);
}

// End of the segment whose marker's 0xFF is at i, or 0 when its length bytes or its end lie
// beyond the data.
size_t segment_end(const ring_view& d, size_t i) {
    if (i + 3 >= d.size()) return 0;
    const size_t end = i + 2 + ((static_cast<size_t>(d[i + 2]) << 8) | d[i + 3]);
    return end > d.size() ? 0 : end;
}

bool opens_thumbnail(const ring_view& d, size_t i) {
    static const ZV_U8 id[] = {'J', 'F', 'X', 'X', 0x00, 0x10};
    if (i + 10 > d.size()) return false;
    for (size_t k = 0; k < sizeof(id); ++k)
        if (d[i + 4 + k] != id[k]) return false;
    return true;
}

// Next 0xFF at or after i that is not the last byte; d.size() when none.
size_t next_marker(const ring_view& d, size_t i) {
    for (; i + 1 < d.size(); ++i)
        if (d[i] == 0xFF) return i;
    return d.size();
}

}  // namespace

// The walk after a frame header other than baseline goes on from the segment's last byte, so
// each end-of-image marker after it is handled where it stands (two progressive images in one
// packet each end at their own EOI).
extern "C" ZV_S32 ZV_Vdec_JpegImageCount(ZV_VDEC_GRP_OBJ_T* pGrpObj, const ZV_U8* pData, ZV_U32 u32Len,
                                         ZV_U32* pPos, const ZV_U8* pRing, ZV_U32 u32RingSize) {
    if (pPos != nullptr) *pPos = 0;
    if (pData == nullptr || u32Len == 0) return -1;
    const ring_view d(pData, u32Len, pRing, u32RingSize);
    int state = 0;
    bool thumb = false;
    ZV_S32 images = 0;
    size_t i = 0;
    ZV_S32 ret = 0;
    for (;;) {
        i = next_marker(d, i);
        if (i >= d.size()) break;
        const ZV_U8 code = d[i + 1];
        if (is_app_skipped(code) || is_sof_skipped(code)) {
            const size_t end = segment_end(d, i);
            if (end == 0) {
                ret = -1;
                goto out;
            }
            if (end >= d.size()) break;
            i = is_sof_skipped(code) ? end - 1 : end;
            continue;
        }
        if (code == 0xE0) {
            state = 1;
            if (opens_thumbnail(d, i)) thumb = true;
        } else if (code == 0xD9) {
            if (pPos != nullptr) *pPos = static_cast<ZV_U32>(i);
            state = 2;
            if (thumb)
                thumb = false;
            else
                ++images;
        }
        ++i;
    }
    ret = state == 2 ? 0 : -1;
out:
    if (pGrpObj != nullptr) pGrpObj->s32JpegImageNum += images;
    return ret;
}

extern "C" ZV_S32 ZV_Vdec_JpegImageNext(const ZV_U8* pData, ZV_U32 u32Len, ZV_U32* pLen, const ZV_U8* pRing,
                                        ZV_U32 u32RingSize) {
    if (pLen != nullptr) *pLen = 0;
    if (pData == nullptr || u32Len == 0 || pLen == nullptr) return -1;
    const ring_view d(pData, u32Len, pRing, u32RingSize);
    bool thumb = false;
    size_t i = 0;
    for (;;) {
        i = next_marker(d, i);
        if (i >= d.size()) return -1;
        const ZV_U8 code = d[i + 1];
        if (is_app_skipped(code) || is_sof_skipped(code)) {
            const size_t end = segment_end(d, i);
            if (end == 0 || end >= d.size()) return -1;
            i = is_sof_skipped(code) ? end - 1 : end;
            continue;
        }
        if (code == 0xE0) {
            if (opens_thumbnail(d, i)) thumb = true;
        } else if (code == 0xD9) {
            if (!thumb) {
                *pLen = static_cast<ZV_U32>(i + 2);
                return 0;
            }
            thumb = false;
        }
        ++i;
    }
}

extern "C" ZV_U32 ZV_Vdec_JpegLastImageStart(const ZV_U8* pData, ZV_U32 u32Len) {
    if (pData == nullptr) return 0;
    for (ZV_U32 i = u32Len >= 3 ? u32Len - 3 : 0; i >= 2; --i) {
        if (pData[i] != 0xFF || pData[i + 1] != 0xD8 || pData[i + 2] != 0xFF) continue;
        ZV_U32 k = i;
        while (k > 2 && pData[k - 1] == 0x00) --k;  // padding after the image before
        if (pData[k - 2] == 0xFF && pData[k - 1] == 0xD9) return i;
    }
    return 0;
}
