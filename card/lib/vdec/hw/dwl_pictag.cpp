// Picture tags, the stream byte readers (plain and low-latency) and the workaround flags.
#include <sched.h>

#include <atomic>
#include <cstring>

#include "dwl_internal.h"
#include "vdec_base.h"
#include "vdec_log.h"

namespace {

constexpr ZV_U8 k_tag[8] = {'R', 'o', 's', 'e', 'b', 'u', 'd', 0};
constexpr ZV_U32 k_distances[] = {1, 2, 4, 8, 12, 16};

// The tag rows of a picture, bottom first: distances d < 9 and d < height / 4.
ZV_U32 tag_rows(ZV_U32 height_mb, ZV_U32 (&out)[6]) {
    ZV_U32 n = 0;
    for (ZV_U32 d : k_distances) {
        if (d >= 9 || d >= (height_mb >> 2)) break;
        out[n++] = d;
    }
    return n;
}

ZV_U64 tag_offset(ZV_U32 d, ZV_U32 w, ZV_U32 h) {
    return static_cast<ZV_U64>(h - d) * 16u * (static_cast<ZV_U64>(w) * 16u);
}

bool tag_intact(const ZV_U8* pic, ZV_U32 d, ZV_U32 w, ZV_U32 h) {
    return std::memcmp(pic + tag_offset(d, w, h), k_tag, sizeof(k_tag)) == 0;
}

// Per group: the low-latency state the codec's update writes and the byte reader reads.
struct ll_state {
    std::atomic<ZV_U32> active{0};
    std::atomic<ZV_U32> supplied{0};
    std::atomic<ZV_U64> start{0};
    std::atomic<ZV_U32> stopped{0};
    DwlLowLatencyState view{};
};
constexpr ZV_U32 ZV_VDEC_MAX_GROUPS_LL = 167;
ll_state s_ll[ZV_VDEC_MAX_GROUPS_LL];
thread_local ZV_U32 t_group = 0;

}  // namespace

extern "C" {

ZV_VOID PicTagWrite(ZV_U8* luma, ZV_U32 width_mb, ZV_U32 height_mb) {
    if (!luma) return;
    ZV_U32 rows[6];
    const ZV_U32 n = tag_rows(height_mb, rows);
    for (ZV_U32 i = 0; i < n; ++i) std::memcpy(luma + tag_offset(rows[i], width_mb, height_mb), k_tag, sizeof(k_tag));
}

// An overwritten bottom tag: the picture is complete. Otherwise the rows below the first
// overwritten tag (the distance of the last intact one; all tag rows when none is overwritten)
// are missing, and a freeze replaces just those.
ZV_U32 PicTagCheckAndFreeze(ZV_U8* pic, const ZV_U8* ref, ZV_U32 width_mb, ZV_U32 height_mb, ZV_U32 freeze) {
    if (!pic) return 0;
    ZV_U32 rows[6];
    const ZV_U32 n = tag_rows(height_mb, rows);
    if (n == 0 || !tag_intact(pic, rows[0], width_mb, height_mb)) return 0;
    ZV_U32 missing = rows[0];
    for (ZV_U32 i = 1; i < n && tag_intact(pic, rows[i], width_mb, height_mb); ++i) missing = rows[i];
    if (freeze) {
        const ZV_U64 w = width_mb, h = height_mb, d = missing;
        const ZV_U64 luma_at = (h - d) * w * 256, luma_len = d * w * 256;
        const ZV_U64 chroma_at = w * h * 256 + (h - d) * w * 128, chroma_len = d * w * 128;
        if (ref) {
            std::memcpy(pic + luma_at, ref + luma_at, luma_len);
            std::memcpy(pic + chroma_at, ref + chroma_at, chroma_len);
        } else {
            std::memset(pic + luma_at, 0, luma_len);
            std::memset(pic + chroma_at, 128, chroma_len);
        }
    }
    return 1;
}

ZV_U32 PicTagMissingMbs(const ZV_U8* pic, ZV_U32 width_mb, ZV_U32 height_mb) {
    if (!pic) return 0;
    ZV_U32 rows[6];
    const ZV_U32 n = tag_rows(height_mb, rows);
    ZV_U32 intact = 0, last = 0;
    for (ZV_U32 i = 0; i < n; ++i) {
        if (!tag_intact(pic, rows[i], width_mb, height_mb)) return intact == 0 ? 0 : width_mb * last;
        ++intact;
        last = rows[i];
    }
    return width_mb * height_mb;
}

DwlLowLatencyState* DWLLowLatencyState(ZV_U32 group) {
    if (group >= ZV_VDEC_MAX_GROUPS_LL) return nullptr;
    ll_state& s = s_ll[group];
    s.view.active = s.active.load();
    s.view.supplied = s.supplied.load();
    s.view.start = s.start.load();
    s.view.stopped = s.stopped.load();
    return &s.view;
}

ZV_VOID DWLLowLatencyUpdate(ZV_U32 group, ZV_U32 active, ZV_U64 start, ZV_U32 supplied, ZV_U32 stopped) {
    if (group >= ZV_VDEC_MAX_GROUPS_LL) return;
    ll_state& s = s_ll[group];
    s.start.store(start);
    s.supplied.store(supplied);
    s.stopped.store(stopped);
    s.active.store(active);
}

DwlStreamByteReader DWLSelectStreamByteReader(ZV_U32 group) {
    t_group = group < ZV_VDEC_MAX_GROUPS_LL ? group : 0;
    return s_ll[t_group].active.load() ? DWLStreamByteWaitRead : DWLStreamByteRead;
}

ZV_U8 DWLStreamByteRead(const ZV_U8* p, ZV_U32) { return *p; }

ZV_U8 DWLStreamByteWaitRead(const ZV_U8* p, ZV_U32 ring_size) { return DWLStreamByteWaitReadGrp(t_group, p, ring_size); }

ZV_U8 DWLStreamByteWaitReadGrp(ZV_U32 group, const ZV_U8* p, ZV_U32 ring_size) {
    if (group >= ZV_VDEC_MAX_GROUPS_LL) return *p;
    ll_state& s = s_ll[group];
    if (!s.active.load()) return *p;
    const uintptr_t start = static_cast<uintptr_t>(s.start.load());
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const ZV_U64 offset = at >= start ? at - start : at + ring_size - start;
    // The writer supplies bytes; the wait ends when it has, when input stops, or on the group's
    // abort or destroy.
    while (s.supplied.load() <= offset && !s.stopped.load()) {  // the byte at `offset` is the (offset + 1)th
        if (ZV_VdecGflag_Check(group, ZV_VDEC_GFLAG_ABORT) || ZV_VdecGflag_Check(group, ZV_VDEC_GFLAG_DESTROY))
            return 0xFF;
        sched_yield();
    }
    if (s.supplied.load() <= offset) return 0xFF;
    return *p;
}

ZV_VOID DecHwWorkaroundsInit(ZV_U32 mode, ZV_U32* flags) {
    if (!flags) return;
    const ZV_U32 asic = DWLReadAsicID(DWL_CLIENT_TYPE_H264_DEC);
    flags[0] = 0;
    flags[1] = 0;
    if ((asic >> 16) == ZV_VDEC_PRODUCT_ID && mode == 5) flags[1] = 1;
}

}  // extern "C"
