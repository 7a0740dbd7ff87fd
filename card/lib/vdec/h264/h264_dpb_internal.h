/* Helpers the DPB's marking and output files share. */
#ifndef ZV_VDEC_H264_DPB_INTERNAL_H
#define ZV_VDEC_H264_DPB_INTERNAL_H

#include "h264_dpb.h"

namespace h264dpb {

// EMPTY is a field not yet marked, UNUSED one marked as no reference. NON_EXISTING counts as a
// reference, because such a frame takes up a reference place.
inline bool is_ref(ZV_U32 s) { return s != UNUSED && s != EMPTY; }
inline bool any_ref(const H264DpbPicture& p) { return is_ref(p.status[0]) || is_ref(p.status[1]); }
inline bool both_ref(const H264DpbPicture& p) { return is_ref(p.status[0]) && is_ref(p.status[1]); }
// Frames filled in for frame_num gaps age like short-term ones.
inline bool is_short(ZV_U32 s) { return s == NON_EXISTING || s == SHORT_TERM; }
inline int grp(const H264Dpb* d) { return static_cast<int>(d->zv_ep.inst_id); }
// Entries 0 .. dpb_size, bounded by the table.
inline ZV_U32 last_entry(const H264Dpb* d) { return d->dpb_size < H264_DPB_ENTRIES ? d->dpb_size : H264_DPB_ENTRIES - 1; }
inline ZV_U32 ring_size(const H264Dpb* d) { return last_entry(d) + 1; }
// With channel output on, the DPB allocates its reference buffers itself.
inline bool internal_buffers(const H264Dpb* d) { return d->storage && d->storage->pp_enabled; }
// A field still EMPTY has no order count yet, so the other field decides alone; otherwise the
// smaller count does.
inline ZV_S32 min_poc(const H264DpbPicture& p) {
    if (p.status[0] == EMPTY) return p.pic_order_cnt[1];
    if (p.status[1] == EMPTY) return p.pic_order_cnt[0];
    return p.pic_order_cnt[0] < p.pic_order_cnt[1] ? p.pic_order_cnt[0] : p.pic_order_cnt[1];
}
inline void unbind(H264Dpb* d, H264DpbPicture& p) {
    if (p.dmv_data) H264UnBindDMVBuffer(d, p.dmv_data);
}
inline void return_dmv(H264Dpb* d, H264DpbPicture& p) {
    if (p.dmv_data) H264ReturnDMVBufferChecked(d, p.dmv_data->bus_address);
}

}  // namespace h264dpb

#endif
