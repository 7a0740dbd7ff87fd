// The JPEG instance's output list and output buffers: finished pictures (and user, dummy and
// end-of-stream entries) in a ring of 32 slots read by the group's output side, the buffers each
// picture is decoded into, the abort protocol over both.
#include <cstring>

#include "jpeg_dec_internal.h"
#include "ppu.h"
#include "vdec_base.h"
#include "vdec_codes.h"
#include "vdec_log.h"

namespace {

constexpr ZV_U32 k_slots = JPEG_OUT_LIST_SLOTS;

ZV_U32 up(ZV_U32 v, ZV_U32 a) { return (v + a - 1) / a * a; }

struct locked {
    pthread_mutex_t* m;
    explicit locked(pthread_mutex_t* x) : m(x) { pthread_mutex_lock(m); }
    ~locked() { pthread_mutex_unlock(m); }
};

// Flags the channels of every queued picture (all channels when `chn` is above 2, else only
// `chn`) in frame_abort; the list's lock is held.
ZV_VOID flag_queued(JpegOutList* l, ZV_U32 chn) {
    for (ZV_S32 k = 0, i = l->rd_id; k < l->num_out; ++k, i = (i + 1) % static_cast<ZV_S32>(k_slots)) {
        JpegDecOutput& p = l->slots[i].picture;
        for (ZV_U32 c = 0; c < 3; ++c) {
            if (chn <= 2 && c != chn) continue;
            if (chn > 2 && !p.ep.head.ppFrmEnabled[c]) continue;
            VLOG_NOTICE("VdGrp=%d, VdChn=%d, Abort, ->num_out:%d, ->rd_id:%d, BlkId:0x%x\n", l->group, c, l->num_out, l->rd_id,
                        p.pictures[c].output_picture_y.BlkId);
            p.ep.frame_abort[c] = 1;
        }
    }
}

}  // namespace

ZV_U32 JpegFbListStatusOf(ZV_U32 state) {
    switch (state) {
        case 1: return 0;
        case 5:
        case 6: return 2;
        case 7: return 1;
        default: return 4;
    }
}

ZV_VOID JpegOutListInit(JpegOutList* l, ZV_U32 group) {
    l->group = group;
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(&l->cond, &a);
    pthread_condattr_destroy(&a);
    pthread_mutex_init(&l->mutex, nullptr);
    l->initialised = 1;
}

ZV_VOID JpegOutListDestroy(JpegOutList* l) {
    if (!l->initialised) return;
    pthread_cond_destroy(&l->cond);
    pthread_mutex_destroy(&l->mutex);
    l->initialised = 0;
}

namespace {
ZV_S32 push_locked(JpegOutList* l, const JpegDecOutput* pic, const JpegImageInfo* info, ZV_U32 busy, ZV_S32* slot);
}

ZV_S32 PushOutputPic(JpegOutList* l, const JpegDecOutput* pic, const JpegImageInfo* info) {
    locked g(&l->mutex);
    return push_locked(l, pic, info, 0, nullptr);
}

ZV_S32 PushOutputPicMarked(JpegOutList* l, const JpegDecOutput* pic, const JpegImageInfo* info, ZV_S32* slot) {
    locked g(&l->mutex);
    return push_locked(l, pic, info, 1, slot);
}

ZV_VOID ClearHWOutput(JpegOutList* l, ZV_S32 slot, ZV_S32 ret) {
    if (slot < 0 || slot >= static_cast<ZV_S32>(k_slots)) return;
    locked g(&l->mutex);
    JpegOutSlot& s = l->slots[slot];
    if (!s.hw_busy) VLOG_CR("assert: invalid param.\n");
    s.hw_busy = 0;
    if (ret != 0) s.picture.ep.s32DecFrmRet = ret;
    pthread_cond_broadcast(&l->cond);
}

namespace {
ZV_S32 push_locked(JpegOutList* l, const JpegDecOutput* pic, const JpegImageInfo* info, ZV_U32 busy, ZV_S32* slot) {
    if (pic == nullptr || info == nullptr) {
        l->eos_pushed = 1;
        l->posts += 1;
        pthread_cond_broadcast(&l->cond);
        return 0;
    }
    const ZV_U32 resets = l->resets;
    while (l->num_out >= static_cast<ZV_S32>(k_slots) && !l->abort && l->resets == resets)
        pthread_cond_wait(&l->cond, &l->mutex);
    if (l->num_out >= static_cast<ZV_S32>(k_slots)) {  // full and aborted or reset: the reader is gone
        VLOG_NOTICE("VdGrp=%d, output list full at abort, picture dropped\n", l->group);
        return -1;
    }
    JpegOutSlot& s = l->slots[l->wr_id];
    s.index = static_cast<ZV_U32>(l->wr_id);
    s.picture = *pic;
    s.info = *info;
    s.hw_busy = busy;
    if (slot) *slot = l->wr_id;
    l->num_out += 1;
    l->wr_id = (l->wr_id + 1) % static_cast<ZV_S32>(k_slots);
    l->posts += 1;
    pthread_cond_broadcast(&l->cond);
    return 0;
}
}  // namespace

ZV_VOID SetAbortStatusInList(JpegOutList* l) {
    if (!l->initialised) return;
    if (l->status == 1) {
        // the reader stays (the reset's list reset asks it back); a decode call waiting for a
        // slot gives up its picture
        VLOG_DBG("VdGrp=%d, ->enFbListStatus:%d\n", l->group, l->status);
        locked g(&l->mutex);
        ++l->resets;
        pthread_cond_broadcast(&l->cond);
        return;
    }
    locked g(&l->mutex);
    l->abort = 1;
    ++l->resets;
    l->posts += 1;
    pthread_cond_broadcast(&l->cond);
}

namespace {
// The wake-ups left once an abort or an end of stream is cleared: one per queued picture and
// one for an end of stream still queued (a stale one would end a later read with no picture).
void settle_posts_locked(JpegOutList* l) {
    l->posts = static_cast<ZV_U32>(l->num_out) + (l->eos_pushed ? 1u : 0u);
}
}  // namespace

ZV_VOID ClearAbortStatusInList(JpegOutList* l) {
    if (!l->initialised) return;
    locked g(&l->mutex);
    l->abort = 0;
    settle_posts_locked(l);
}

ZV_VOID ResetOutFifoInList(JpegOutList* l) {
    locked g(&l->mutex);
    l->eos_pushed = 0;
    settle_posts_locked(l);
    VLOG_NOTICE("VdGrp=%d, ->enFbListStatus:%d, ->num_out:%d, ->rd_id:%d, ->wr_id:%d\n", l->group, l->status, l->num_out,
                l->rd_id, l->wr_id);
    if (l->status == 2) {
        std::memset(l->slots, 0, sizeof(l->slots));
        l->wr_id = l->rd_id = l->num_out = 0;
        l->posts = 0;
        pthread_cond_broadcast(&l->cond);
    } else if (l->status == 1) {
        flag_queued(l, 3);
        // a reader waiting across the reset comes back for its next picture (one flagged or
        // none), so that the group engine sees its fetch end
        l->wake = 1;
        pthread_cond_broadcast(&l->cond);
    }
}

extern "C" ZV_S32 JpegDecNextPicture(JpegDecContainer* c, JpegDecOutput* out, JpegImageInfo* info) {
    if (c == nullptr || out == nullptr) {
        VLOG_CR("JpegDecNextPicture# ERROR: dec_inst or output is NULL\n\n");
        return DEC_PARAM_ERROR;
    }
    JpegOutList* l = &c->fb_list;
    pthread_mutex_lock(&l->mutex);
    // The wait ends with a post: a picture (once its core is done with it), the end of stream
    // or an abort.
    auto nothing_ready = [l] { return l->posts == 0 || (l->num_out > 0 && l->slots[l->rd_id].hw_busy); };
    while (!l->abort && !l->wake && nothing_ready()) pthread_cond_wait(&l->cond, &l->mutex);
    const bool woken = l->wake != 0;
    l->wake = 0;
    if (l->abort) {
        pthread_mutex_unlock(&l->mutex);
        VLOG_NOTICE("JpegDecNextPicture# DEC_ABORTED\n\n");
        return DEC_ABORTED;
    }
    if (woken && nothing_ready()) {
        pthread_mutex_unlock(&l->mutex);
        return DEC_OK;
    }
    if (l->num_out == 0) {
        const ZV_U32 eos = l->eos_pushed;
        // the end of stream keeps answering until a reset clears it
        if (!eos) l->posts -= 1;
        pthread_mutex_unlock(&l->mutex);
        if (eos) {
            VLOG_DBG("JpegDecNextPicture# DEC_END_OF_STREAM\n\n");
            return DEC_END_OF_STREAM;
        }
        return DEC_OK;
    }
    l->posts -= 1;
    const JpegOutSlot& s = l->slots[l->rd_id];
    *out = s.picture;
    if (info) *info = s.info;
    l->rd_id = (l->rd_id + 1) % static_cast<ZV_S32>(k_slots);
    l->num_out -= 1;
    pthread_cond_broadcast(&l->cond);
    pthread_mutex_unlock(&l->mutex);
    if (out->ep.s32DecFrmRet != 0) return out->ep.s32DecFrmRet;
    if (out->ep.frame_abort[0]) {
        VLOG_NOTICE("VdGrp=%d, VdChn=%d, Frame Abort, BlkId:0x%x, u64SeqNum:%lld\n\n", c->group, 0,
                    out->pictures[0].output_picture_y.BlkId, static_cast<long long>(out->ep.head.zv_ep.u64SeqNum));
        out->ep.head.ppFrmEnabled[0] = 0;
    }
    VLOG_DBG("JpegDecNextPicture# JPEGDEC_PIC_RDY\n\n");
    return DEC_PIC_RDY;
}

extern "C" ZV_S32 JpegDecPictureConsumed(JpegDecContainer* c, const JpegDecOutput* out) {
    if (c == nullptr || out == nullptr) {
        VLOG_CR("JpegDecPictureConsumed# ERROR: dec_inst or output is NULL\n\n");
        return DEC_PARAM_ERROR;
    }
    if (ZV_VdecGflag_NeedStop(c->group)) {
        VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT\n", c->group);
        return DEC_ABORTED;
    }
    // Every channel's planes lie in one buffer: the first channel that carries it names it
    // (channel 0 may be disabled).
    ZV_U32 chn = 0;
    while (chn < 3 && out->pictures[chn].output_picture_y.bus_address == 0) ++chn;
    if (chn == 3 || c->pp_buffer_queue == nullptr) {
        VLOG_CR("VdGrp=%d, VdChn=%d, ret:0x%x, InputQueueReturnBuffer ERROR: release failed!, BlkId=0x%x, qid=%d\n", c->group, 0,
                0u, out->pictures[0].output_picture_y.BlkId, out->pictures[0].output_picture_y.qid);
        return DEC_ERROR;
    }
    const DwlLinearBuf& b = out->pictures[chn].output_picture_y;
    const ZV_U32 rc = JpegBufQueueReturn(c->pp_buffer_queue, &b);
    if (rc == ZV_VDEC_INTER_ERR_ABORT) {
        // a group reset aborted the queue: the buffer stays with the consumer, which gives it
        // back once the queue takes buffers again
        VLOG_NOTICE("VdGrp=%d, VdChn=%d, InputQueueReturnBuffer ABORT: BlkId=0x%x, qid=%d\n", c->group, chn, b.BlkId, b.qid);
        return DEC_ABORTED;
    }
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, ret:0x%x, InputQueueReturnBuffer ERROR: release failed!, BlkId=0x%x, qid=%d\n", c->group, chn,
                rc, b.BlkId, b.qid);
        return DEC_ERROR;
    }
    return DEC_OK;
}

extern "C" ZV_S32 JpegDecErrConsumed(JpegDecContainer* c) {
    if (c == nullptr) {
        VLOG_CR("dec_inst is NULL\n\n");
        return DEC_PARAM_ERROR;
    }
    JpegDecOutput o{};
    o.pictures[0].output_picture_y = c->pp_buffer;
    VLOG_DBG("JpegDecDecode# vir %p phy %llx block %d pool %d \n\n", c->pp_buffer.virtual_address,
             static_cast<unsigned long long>(c->pp_buffer.bus_address), c->pp_buffer.BlkId, c->pp_buffer.PoolId);
    return JpegDecPictureConsumed(c, &o);
}

extern "C" ZV_S32 JpegDecEndOfStream(JpegDecContainer* c) {
    if (c == nullptr) {
        VLOG_CR("JpegDecNextPicture# ERROR: dec_inst or output is NULL\n\n");
        return -1;
    }
    // The pictures still on the cores end first: their inputs are handed back and their slots
    // are done before the end of stream is queued behind them.
    JpegDecWaitPicturesDone(c);
    PushOutputPic(&c->fb_list, nullptr, nullptr);
    return 0;
}

extern "C" ZV_S32 ZV_JpegDecPushDummy(JpegDecContainer* c, const DecFrameCtxHead* head) {
    if (c == nullptr || head == nullptr) {
        VLOG_CR("JpegDecNextPicture# ERROR: dec_inst or output is NULL\n\n");
        return -1;
    }
    JpegDecOutput o{};
    o.ep.head = *head;
    o.ep.head.ppFrmEnabled[0] = 1;
    o.ep.s32DecFrmRet = head->s32DecFrmRet;  // the dropped input's result goes out with it
    const JpegImageInfo info{};
    VLOG_DBG("VdGrp=%d, mem_id:%d, u64PrivateData:0x%llx\n\n", c->group, 0,
             static_cast<unsigned long long>(head->zv_ep.u64PrivateData));
    return PushOutputPic(&c->fb_list, &o, &info) == 0 ? 0 : -1;
}

extern "C" ZV_S32 JpegDecPushUsrPic(JpegDecContainer* c, const JpegUserPicture* pic) {
    if (c == nullptr) {
        VLOG_CR("JpegDecNextPicture# ERROR: dec_inst or output is NULL\n\n");
        return -1;
    }
    if (pic == nullptr) {
        VLOG_CR("pic is NULL\n\n");
        return -1;
    }
    JpegDecOutput o{};
    const JpegImageInfo info{};
    if (pic->valid) {
        JpegDecPicture& p = o.pictures[0];
        p.output_picture_y = pic->luma;
        p.output_picture_cb_cr = pic->chroma;
        p.pic_width = pic->pic_width;
        p.pic_height = pic->pic_height;
        p.pic_stride = pic->pic_stride;
        p.pic_stride_ch = pic->pic_stride_ch;
        p.output_format = pic->output_format;
        o.ep.user_pic = 1;
        o.ep.head = pic->head;
        VLOG_DBG("pic_width=%d, pic_height=%d, output_picture_bus_address=0x%x, output_picture_chroma_bus_address=0x%x,"
                 "output_picture=%p, output_picture_chroma=%p,OutPicBlkId=0x%x, OutPicChromaBlkId=0x%x, pic_stride=%d, "
                 "pic_stride_ch=%d output_format=%d, u64PTS=%lld\n\n",
                 p.pic_width, p.pic_height, static_cast<ZV_U32>(p.output_picture_y.bus_address),
                 static_cast<ZV_U32>(p.output_picture_cb_cr.bus_address), p.output_picture_y.virtual_address,
                 p.output_picture_cb_cr.virtual_address, p.output_picture_y.BlkId, p.output_picture_cb_cr.BlkId, p.pic_stride,
                 p.pic_stride_ch, p.output_format, static_cast<long long>(pic->head.zv_ep.u64PTS));
        o.ep.head.ppFrmEnabled[0] = 1;
    }
    return PushOutputPic(&c->fb_list, &o, &info) == 0 ? 0 : -1;
}

extern "C" ZV_S32 ZV_JpegResetVdChnOutFifoInList(JpegDecContainer* c, ZV_U32 chn) {
    if (c == nullptr || chn > 2) return -1;
    JpegDecWaitPicturesDone(c);
    JpegOutList* l = &c->fb_list;
    locked g(&l->mutex);
    l->eos_pushed = 0;
    if (!l->abort) settle_posts_locked(l);
    VLOG_NOTICE("VdGrp=%d, ->enFbListStatus:%d, ->num_out:%d, ->rd_id:%d, ->wr_id:%d\n", l->group, l->status, l->num_out,
                l->rd_id, l->wr_id);
    flag_queued(l, chn);
    return 0;
}

extern "C" ZV_U32 JpegDecQueuedPictures(JpegDecContainer* c) {
    if (c == nullptr) return 0;
    locked g(&c->fb_list.mutex);
    return static_cast<ZV_U32>(c->fb_list.num_out);
}

extern "C" ZV_U32 JpegDecBufferCount(JpegDecContainer* c) { return c ? c->ext_buffer_num : 0; }

extern "C" ZV_U32 JpegDecFreeBuffers(JpegDecContainer* c) {
    return c == nullptr || c->pp_buffer_queue == nullptr ? 0 : JpegBufQueueFreeCount(c->pp_buffer_queue);
}

extern "C" ZV_S32 JpegDecAbort(JpegDecContainer* c, ZV_U32 state) {
    if (c == nullptr) {
        VLOG_CR("JpegDecAbort# ERROR: dec_inst or output is NULL\n\n");
        return -1;
    }
    c->fb_list.status = JpegFbListStatusOf(state);
    VLOG_DBG("[DPB]VdGrp=%d, ->fb_list.enFbListStatus:%d \n", c->group, c->fb_list.status);
    SetAbortStatusInList(&c->fb_list);
    {  // a decode call waiting for a low-latency image's end returns
        std::lock_guard<std::mutex> lock(c->ll_mtx);
        c->abort_flag = 1;
    }
    c->ll_cv.notify_all();
    if (c->pp_buffer_queue) {
        JpegBufQueueSetAbort(c->pp_buffer_queue);  // a decode call waiting for a buffer returns
    }
    return 0;
}

extern "C" ZV_S32 ZV_JpegDecClearAbort(JpegDecContainer* c) {
    if (c == nullptr) return -1;
    ClearAbortStatusInList(&c->fb_list);
    if (c->pp_buffer_queue) JpegBufQueueClearAbort(c->pp_buffer_queue);
    c->abort_flag = 0;
    return 0;
}

extern "C" ZV_S32 JpegDecAbortAfter(JpegDecContainer* c, ZV_U32 state) {
    if (c == nullptr) {
        VLOG_CR("JpegDecAbortAfter# ERROR: dec_inst or output is NULL\n\n");
        return -1;
    }
    VLOG_DBG("asic_running:%d, b_mc %d\n", c->asic_running.load(), c->b_mc);
    if (!c->b_mc && c->asic_running.load()) {  // the core a sliced or chunked picture kept
        if (c->vcmd_used) VLOG_DBG("DWLReleaseCmdBuf cmd_buf_id %d\n", c->cmd_buf_id);
        else VLOG_DBG("DWLDisableHw DWLReleaseHw core_id %d\n", c->core_id);
    }
    JpegDecEndSlices(c);
    JpegDecWaitPicturesDone(c);  // pictures still on the cores end before the list resets
    ResetOutFifoInList(&c->fb_list);
    c->fb_list.status = JpegFbListStatusOf(state);
    VLOG_DBG("[DPB]VdGrp=%d, ->fb_list.enFbListStatus:%d \n", c->group, c->fb_list.status);
    JpegDecClearStructs(&c->hdr, 1);
    return ZV_JpegDecClearAbort(c);
}

extern "C" ZV_VOID JpegDecCalcPpBufferSize(JpegDecContainer* c) {
    ZV_U32 size = 0;
    bool enabled = false;
    for (ZV_U32 i = 0; i < 3; ++i) enabled = enabled || c->ppu_cfg[i].enabled;
    if (enabled && c->hdr.slice_mb_set == 0) {
        size = CalcPpUnitBufferSize(c->ppu_cfg, 0);
    } else if (enabled) {  // slices go to the caller's buffers: channel 0 laid out per slice
        c->slice_chroma_offset = JpegSliceChromaOffset(&c->ppu_cfg[0], c->hdr.slice_mb_set);
    }
    if (size == ZV_PPU_SIZE_FAILED) {  // no buffer size: the sizes known stay as they are
        VLOG_CR("JpegDecCalcPpBufferSize# ERROR: the post-processor units give no buffer size\n");
        c->buffer_size_valid = 0;
        return;
    }
    c->prev_buf_size = c->next_buf_size;
    c->next_buf_size = size;
    c->buf_num = 1;
    c->buffer_size_valid = 1;
}

extern "C" ZV_U32 JpegSliceChromaOffset(const PpUnitIntConfig* u, ZV_U32 slice_mb_set) {
    const ZV_U32 a = 1u << u->align;
    const ZV_U32 w = u->scale.enabled ? u->scale.width : u->crop.width;
    const ZV_U32 h = slice_mb_set * 16;
    if (u->tiled_e) return up(4 * w, a) * ((h + 3) / 4);
    return up(w, a) * h;
}

extern "C" ZV_S32 JpegDecGetBufferInfo(JpegDecContainer* c, JpegDecBufferInfo* info) {
    if (c == nullptr || info == nullptr) return DEC_PARAM_ERROR;
    std::memset(info, 0, sizeof(*info));
    const JpegImageInfo& ii = c->image_info;
    // the thumbnail's size when the buffers are for it
    const ZV_U32 w = c->use_thumbnail_size ? ii.frame_width_thumb : ii.frame_width;
    const ZV_U32 h = c->use_thumbnail_size ? ii.frame_height_thumb : ii.frame_height;
    c->hdr.frame.X = w;
    c->hdr.frame.Y = h;
    PpUnitSetIntConfig(c->ppu_cfg, c->ext_cfg, 8, 1, 0, 1);
    if (CheckPpUnitConfig(c->features, up(w, 2), up(h, 2), 0, 8, c->ppu_cfg) != 0)
        return DEC_PARAM_ERROR;
    JpegDecCalcPpBufferSize(c);
    if (!c->buffer_size_valid) return DEC_PARAM_ERROR;
    if (c->buf_to_free != nullptr) {  // handed out once
        info->buf_to_free = *c->buf_to_free;
        c->buf_to_free->virtual_address = nullptr;
        c->buf_to_free = nullptr;
    } else if (c->next_buf_size == 0) {
        info->buf_num = c->buf_num;
        return DEC_OK;
    }
    info->next_buf_size = c->next_buf_size;
    info->buf_num = c->buf_num;
    if (info->next_buf_size == 0 || info->buf_num == 0) VLOG_CR("assert: invalid param.\n");
    return DEC_OK;
}

extern "C" ZV_S32 JpegDecAddBuffer(JpegDecContainer* c, const DwlLinearBuf* buf) {
    if (c == nullptr || buf == nullptr || buf->bus_address < 64 || buf->bus_address % 32 != 0 ||
        buf->size < c->next_buf_size) {
        VLOG_CR("JpegDecAddBuffer# ERROR: invalid buffer\n");
        return -1;
    }
    if (c->pp_buffer_queue == nullptr) {
        VLOG_DBG("VdGrp=%d, before InputQueueInit \n\n", c->group);
        c->pp_buffer_queue = JpegBufQueueInit(c->group);
        if (c->pp_buffer_queue == nullptr) {
            VLOG_CR("JpegDecInit# ERROR: pp_buffer_queue is NULL\n\n");
            return -1;
        }
    }
    c->ext_buffer_size = buf->size;
    if (c->realloc_buffer) {  // the larger buffer takes the too small one's place
        DwlLinearBuf& e = c->ext_buffers[c->realloc_index];
        DwlLinearBuf n = *buf;
        n.qid = static_cast<ZV_S32>(c->realloc_qid);
        if (JpegBufQueueUpdate(c->pp_buffer_queue, &n, c->realloc_qid) != 0) {
            VLOG_CR("JpegDecAddBuffer# ERROR: queue record %d not replaced\n", c->realloc_qid);
            return -1;
        }
        e = n;
        if (c->buf_to_free == &e) c->buf_to_free = nullptr;  // never handed out: nothing left to take back
        return 0;
    }
    if (c->ext_buffer_num >= JPEG_EXT_BUFFERS) {  // the table holds 16
        VLOG_CR("JpegDecAddBuffer# ERROR: ext_buffer_num %d is the most\n", c->ext_buffer_num);
        return -1;
    }
    DwlLinearBuf& e = c->ext_buffers[c->ext_buffer_num];
    e = *buf;
    if (JpegBufQueueAdd(c->pp_buffer_queue, &e) != 0) {
        std::memset(&e, 0, sizeof(e));
        return -1;
    }
    c->ext_buffer_num += 1;
    return 0;
}
