// The HEVC core's external buffer protocol for post-processed output: the raster buffer manager
// is made once the DPB of a sequence is set up, and the caller fills each enabled channel's
// queue with buffers of the unit's size; the queue states of handed-out buffers, the per-channel
// output reset, the three abort operations and dummy pictures.
#include "hevc_buffers.h"

#include <cstring>

#include "hevc_dec_call.h"
#include "hevc_instance.h"
#include "hevc_run.h"
#include "hevc_usrpic.h"
#include "ppu.h"
#include "vdec_base.h"
#include "vdec_codes.h"
#include "vdec_log.h"

namespace {

// Runs the exchange of output buffers between the caller and the decoder, and the stopping and
// restarting of an instance. HevcRequestPpBuffers creates the raster buffer manager and reports
// DEC_WAITING_FOR_BUFFER; the caller then asks HevcDecGetBufferInfo for each channel's size and
// count and hands buffers to HevcDecAddBuffer until the channel is full. Stopping takes three
// calls in order: HevcDecAbort wakes and cancels waiters, HevcDecAbortAfter takes back the
// hardware and empties the DPB, and HevcExistAbortState clears the abort flags. The abort calls
// and the dummy push change shared state under protect_mutex.
int grp_of(const HevcDecContainer* d) { return static_cast<int>(d->zv_ep.inst_id); }

// Holds the mutex for the enclosing scope, so early returns unlock it too. Copying is disabled
// because a copy would unlock a second time.
struct Lock {
    explicit Lock(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
    ~Lock() { pthread_mutex_unlock(m_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    pthread_mutex_t* m_;
};

// The range test comes first, so an index from the caller never reaches past pp_units.
bool channel_on(const HevcDecContainer* d, ZV_U32 c) { return c < 3 && d->pp_units[c].enabled; }

// Buffers channel c holds in the manager.
ZV_U32 held(const RasterBufferMgr* m, ZV_U32 c) { return m && c < 3 && m->queues[c] ? m->queues[c]->n_buffers : 0; }

// A channel still waiting for buffers of the manager's count.
bool any_wanted(const HevcDecContainer* d) {
    // The manager must exist: its count is read for each enabled channel without a null test. Both
    // callers make sure of it first.
    const RasterBufferMgr* m = d->storage.raster_buffer_mgr;
    for (ZV_U32 c = 0; c < 3; ++c)
        if (channel_on(d, c) && held(m, c) < m->count) return true;
    return false;
}

// Buffers each channel needs: every DPB entry can hold an output buffer while it waits for
// display, and one more is being written.
ZV_U32 wanted_count(const HevcDecContainer* d) {
    // The DPB's total is taken as it stands, raised to 1 when it is zero and capped at
    // MAX_FRAME_BUFFER_NUMBER.
    const ZV_U32 n = d->storage.dpb[0].tot_buffers;
    return n == 0 ? 1 : (n > MAX_FRAME_BUFFER_NUMBER ? MAX_FRAME_BUFFER_NUMBER : n);
}

}  // namespace

// Gives 0 for a disabled or out-of-range channel. ZV_PPU_SIZE_FAILED is passed through, so callers
// have to test for it before using the result as a size.
extern "C" ZV_U32 HevcPpChannelBufferSize(const HevcDecContainer* d, ZV_U32 chn) {
    if (!d || !channel_on(d, chn)) return 0;
    // Works on a copy, so the size calculation cannot alter the unit's configuration.
    PpUnitIntConfig u = d->pp_units[chn];  // sized alone: each channel has buffers of its own
    const HevcSeqParamSet* sps = d->storage.ps.active_sps;
    return CalcPpNewBufferSize(&u, sps ? sps->mono_chrome : 0);
}

// Can be called repeatedly: an existing manager is kept, and DEC_OK comes back once each enabled
// channel holds its full count. It needs the DPB set up, because the buffer count and pic_buffers
// come from dpb[0].
extern "C" ZV_S32 HevcRequestPpBuffers(HevcDecContainer* d) {
    if (!d) return DEC_PARAM_ERROR;
    HevcStorage& st = d->storage;
    if (!st.pp_enabled) return DEC_OK;
    ZV_U32 first = 0, largest = 0;
    // All channels are sized before the manager is made, so a bad configuration returns without
    // leaving one behind.
    for (ZV_U32 c = 0; c < 3; ++c) {
        if (!channel_on(d, c)) continue;
        const ZV_U32 size = HevcPpChannelBufferSize(d, c);
        if (size == ZV_PPU_SIZE_FAILED || size == 0) {
            VLOG_CR("invalid pp_size\n");
            return DEC_PARAM_ERROR;
        }
        VLOG_DBG(" buf_size=%d, qp_mem_size:%d\n\n", static_cast<int>(size), static_cast<int>(st.qp_mem_size));
        if (!first) first = size;
        if (size > largest) largest = size;
    }
    if (!first) return DEC_OK;  // no channel writes output
    if (!st.raster_buffer_mgr) {
        RasterBufferParams p{};
        p.pic_buffers = st.dpb[0].pic_buffers;
        p.count = wanted_count(d);
        // One manager serves all channels, so it gets the largest size, while next_buf_size below
        // names the first enabled channel's. With channel 0 off, channel 1 at 1 MB and channel 2
        // at 3 MB, raster_size is 3 MB and next_buf_size is 1 MB.
        p.raster_size = largest;
        p.flags = d->ext_buffer_flags;
        p.dwl = const_cast<ZV_VOID*>(d->dwl);
        VdecOwnerInfo o{};
        o.stModInfo.enModId = ZV_ID_VDEC;
        o.stModInfo.s32GrpId = grp_of(d);
        st.raster_buffer_mgr = RbmInit(&p, &o);
        if (!st.raster_buffer_mgr) {
            VLOG_CR("storage->raster_buffer_mgr == NULL");
            return 1;
        }
        d->buffer_num_added = 0;
    }
    if (!any_wanted(d)) return DEC_OK;
    d->buf_type = 2;
    d->buf_num = st.raster_buffer_mgr->count;
    d->next_buf_size = first;
    d->buffer_index = 0;
    d->buf_to_free = nullptr;
    VLOG_WARN("return DEC_WAITING_FOR_BUFFER\n");
    return DEC_WAITING_FOR_BUFFER;
}

// DEC_WAITING_FOR_BUFFER means the caller has something to do: free the named buffer or supply
// more. DEC_OK can still come with size and count filled in, when the channel already has its
// buffers.
extern "C" ZV_S32 HevcDecGetBufferInfo(HevcDecContainer* d, HevcBufferInfo* info, ZV_U32 chn) {
    if (!d || !info) {
        VLOG_CR("dec_inst == NULL || mem_info == NULL");
        return DEC_PARAM_ERROR;
    }
    std::memset(info, 0, sizeof(*info));
    if (d->buf_to_free) {  // named once: the caller frees it before anything else
        // Copied out before the original descriptor is cleared. With the pointer reset as well,
        // the next call goes on to the size request.
        info->buf_to_free = *d->buf_to_free;
        info->buf_num = d->buf_num;
        std::memset(d->buf_to_free, 0, sizeof(*d->buf_to_free));
        d->buf_to_free = nullptr;
        return DEC_WAITING_FOR_BUFFER;
    }
    const RasterBufferMgr* m = d->storage.raster_buffer_mgr;
    if (d->storage.pp_enabled) {
        if (!channel_on(d, chn)) return DEC_OK;
        const ZV_U32 size = HevcPpChannelBufferSize(d, chn);
        if (size == ZV_PPU_SIZE_FAILED) {
            VLOG_CR("invalid pp_size\n");
            return DEC_PARAM_ERROR;
        }
        // Before the manager exists, the count of the pending request stands in for it.
        const ZV_U32 count = m ? m->count : d->buf_num;
        if (count == 0) return DEC_OK;  // nothing asked yet
        info->next_buf_size = size;
        info->buf_num = count + d->min_buffer_extra;
        info->add_extra = d->realloc_ext_buffer;
        return m && held(m, chn) < m->count ? DEC_WAITING_FOR_BUFFER : DEC_OK;
    }
    // Without post-processing, a zero next_buf_size means that no request is pending.
    if (d->next_buf_size == 0) return DEC_OK;
    info->next_buf_size = d->next_buf_size;
    info->buf_num = d->buf_num + d->min_buffer_extra;
    info->add_extra = d->realloc_ext_buffer;
    if (info->buf_num == 0) VLOG_ASSERT();
    return DEC_WAITING_FOR_BUFFER;
}

// Returns DEC_WAITING_FOR_BUFFER while this channel still needs buffers and DEC_OK with its last
// one, even if other channels are not full yet.
extern "C" ZV_S32 HevcDecAddBuffer(HevcDecContainer* d, const DwlLinearBuf* buf, ZV_U32 chn) {
    if (!d) {
        VLOG_CR("dec_inst == NULL");
        return DEC_PARAM_ERROR;
    }
    if (!buf) return DEC_PARAM_ERROR;
    // The bus address must be at least 0x40 and a multiple of 32: 0x1020 is accepted, 0x1010 is
    // refused.
    if (buf->bus_address < 0x40 || (buf->bus_address & 31u) != 0) {
        VLOG_CR("X170_CHECK_BUS_ADDRESS_AGLINED(info->bus_address) failed!");
        return DEC_PARAM_ERROR;
    }
    HevcStorage& st = d->storage;
    if (!st.pp_enabled) {
        // the reference buffers are the core's own: nothing of the caller's is taken
        VLOG_CR("VdGrp=%d, VdChn=%d, no post-processed output to take a buffer for", grp_of(d), static_cast<int>(chn));
        return DEC_PARAM_ERROR;
    }
    if (!channel_on(d, chn)) {
        VLOG_CR("VdGrp=%d, VdChn=%d chn is disabled!", grp_of(d), static_cast<int>(chn));
        return DEC_PARAM_ERROR;
    }
    const ZV_U32 size = HevcPpChannelBufferSize(d, chn);
    if (size == ZV_PPU_SIZE_FAILED) {
        VLOG_CR("invalid pp_size\n");
        return DEC_PARAM_ERROR;
    }
    if (buf->logical_size < size) {
        VLOG_CR("->logical_size:%d < ->next_buf_size:%d", static_cast<int>(buf->logical_size), static_cast<int>(size));
        return DEC_PARAM_ERROR;
    }
    // The caller may supply buffers before the decoder has asked for them, so the manager is made
    // here on demand. DEC_WAITING_FOR_BUFFER is the normal answer then, which is why the pointer
    // is tested rather than the code.
    if (!st.raster_buffer_mgr) {
        const ZV_S32 rc = HevcRequestPpBuffers(d);
        if (!st.raster_buffer_mgr) return rc == DEC_OK ? DEC_PARAM_ERROR : rc;
    }
    RasterBufferMgr* m = st.raster_buffer_mgr;
    // The manager gets a local copy, as the caller's descriptor is const.
    DwlLinearBuf b = *buf;
    const ZV_U32 rc = RbmAddPpBuffer(m, &b, nullptr, chn);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, RbmAddPpBuffer ret:0x%x, BlkId=0x%x", grp_of(d), static_cast<int>(chn), rc, buf->BlkId);
        return DEC_EXT_BUFFER_REJECTED;
    }
    if (d->pp_ext_buf_size[chn] == 0 || buf->logical_size < d->pp_ext_buf_size[chn])
        d->pp_ext_buf_size[chn] = buf->logical_size;  // the smallest bounds later output changes
    ++d->buffer_num_added;
    if (held(m, chn) < m->count) return DEC_WAITING_FOR_BUFFER;
    // The pending request is withdrawn only when all enabled channels are full. With a count of 6
    // and two channels, the sixth buffer of channel 0 returns DEC_OK, but the request stands until
    // channel 1 has six too. A set cfg_option_set also keeps it.
    if (!any_wanted(d) && !d->cfg_option_set) {
        d->next_buf_size = 0;
        d->buf_num = 0;
        d->buffer_index = 0;
    }
    d->buf_to_free = nullptr;
    return DEC_OK;
}

// Passes the new state of one buffer to the manager's queue for the channel. A buffer may come
// back after the manager has been released; that is logged and answered with 0, not treated as an
// error.
extern "C" ZV_S32 ZV_HevcDecSetBufferInfo(HevcDecContainer* d, const DwlLinearBuf* buf, ZV_U32 status, ZV_U32 chn) {
    if (!d || !buf) {
        VLOG_CR("dec_inst:%p, pstBufInfo:%p", static_cast<const void*>(d), static_cast<const void*>(buf));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    RasterBufferMgr* m = d->storage.raster_buffer_mgr;
    if (!m) {
        VLOG_WARN("VdGrp=%d, raster_buffer_mgr has been released", grp_of(d));
        return 0;
    }
    DwlLinearBuf b = *buf;
    const VCDecBufferStatus s{&b, status};
    const ZV_S32 rc = RbmSetIQStatus(m, &s, chn);
    if (rc != 0) VLOG_CR("VdGrp=%d, SetBufAsGot failed! 0x%x", grp_of(d), static_cast<unsigned>(rc));
    return rc;
}

extern "C" ZV_S32 ZV_HevcDecResetVdChnOutFifoInList(HevcDecContainer* d, ZV_U32 chn) {
    if (!d) {
        VLOG_CR(" dec_inst is NULL");
        return DEC_PARAM_ERROR;
    }
    ZV_HevcResetChnOutFifoInList(&d->fb_list, chn);
    return 0;
}

// Only signals and wakes; the cleanup is left to HevcDecAbortAfter. Failures to cancel a command
// buffer are logged, and the result is still 0.
extern "C" ZV_S32 HevcDecAbort(HevcDecContainer* d, ZV_S32 group_state) {
    const ZV_S32 chk = HevcCheckInstance(d);
    if (chk != DEC_OK) return chk;
    const int grp = grp_of(d);
    {
        // This scope ends before HevcLowLatencyAbort, which therefore runs without protect_mutex.
        // Inside it the order is protect_mutex, then dpb_mutex; taking them the other way round
        // elsewhere could deadlock.
        Lock l(&d->protect_mutex);
        d->fb_list.enFbListStatus = static_cast<ZV_U32>(ZV_VDEC_FsmSts2CdcFifoSts(group_state));
        VLOG_DBG("[DPB]VdGrp=%d, ->fb_list.enFbListStatus:%d ", grp, static_cast<int>(d->fb_list.enFbListStatus));
        SetAbortStatusInList(&d->fb_list);
        if (RasterBufferMgr* m = d->storage.raster_buffer_mgr) {
            for (ZV_U32 c = 0; c < 3; ++c) {
                if (!channel_on(d, c)) continue;
                // The channel's abort is set only for list status 2, while the reset below it is
                // done for any status.
                if (d->fb_list.enFbListStatus == 2) RbmSetAbort(m, c);
                RbmResetChn(m, c);
            }
        }
        // set under the DPB's buffer mutex: a decode thread waiting there for a free picture
        // buffer tests it under that mutex
        pthread_mutex_lock(&d->dpb_mutex);
        d->abort = 1;
        pthread_cond_broadcast(&d->dpb_cv);
        pthread_mutex_unlock(&d->dpb_mutex);
        VLOG_NOTICE("VdGrp=%d, dec_cont->abort:%d ", grp, static_cast<int>(d->abort));
    }
    // a low-latency picture waiting for data the writer side will no longer give ends now
    HevcLowLatencyAbort(d);
    Lock l(&d->protect_mutex);
    // Read after the lock is taken again, because the state may have moved on while the mutex was
    // free.
    const ZV_U32 was = d->enContStatus;
    DARUDEDWL* dwl = static_cast<DARUDEDWL*>(const_cast<ZV_VOID*>(d->dwl));
    // States below 22 go to 30, which HevcDecAbortAfter later turns back into 0. State 22 is left
    // as it is, and only its wait is cancelled, provided a command buffer is recorded; 0xFFFFFFFF
    // means there is none.
    if (was < 22) {
        d->enContStatus = 30;
        if (was == 20) {  // a command-buffer reservation is under way
            VLOG_NOTICE("VdGrp=%d, enContStatus:%d, ->enContStatus:%d", grp, static_cast<int>(was),
                        static_cast<int>(d->enContStatus));
            const ZV_S32 rc = ZV_DWLReserveCmdBufAbort(d->zv_ep.inst_id, d->cmdbuf_id, dwl);
            if (rc != 0) VLOG_WARN("VdGrp=%d, cmdbuf_id:%d, DWLReserveCmdBufAbort ret:%d", grp, static_cast<int>(d->cmdbuf_id), rc);
        }
    } else if (was == 22 && d->cmdbuf_id != 0xFFFFFFFFu) {
        const ZV_S32 rc = ZV_DWLWaitCmdbufAbort(d->zv_ep.inst_id, d->cmdbuf_id, dwl);
        if (rc != 0) VLOG_WARN("VdGrp=%d, cmdbuf_id:%d, DWLWaitCmdbufAbort ret:%d", grp, static_cast<int>(d->cmdbuf_id), rc);
    }
    return 0;
}

// Brings the instance back to its state before the first picture: hardware returned, references
// dropped, DPB, output list and storage emptied. The abort flag itself stays set until
// HevcExistAbortState.
extern "C" ZV_S32 HevcDecAbortAfter(HevcDecContainer* d, ZV_S32 group_state) {
    const ZV_S32 chk = HevcCheckInstance(d);
    if (chk != DEC_OK) return chk;
    const int grp = grp_of(d);
    DARUDEDWL* dwl = static_cast<DARUDEDWL*>(const_cast<ZV_VOID*>(d->dwl));
    HevcMcWaitIdle(d);  // multi-core: the pictures on the cores end before the DPB is emptied
    VdecMcOrderReset(&d->mc_order);  // the inputs still waiting go with the stream input's reset
    Lock l(&d->protect_mutex);
    if (d->asic_running && (!d->b_mc || d->mc_sync)) {  // a picture left on the core: the core goes back
        SetDecRegister(d->regs, 1771, 0);
        SetDecRegister(d->regs, 11, 0);
        SetDecRegister(d->regs, 19, 0);
        // Without command buffers the core is disabled and released directly; with them the
        // command buffer is given back, and its id is then invalidated so that it cannot be
        // released twice.
        if (!d->vcmd_used) {
            DWLDisableHw(dwl, d->core_id, 4, d->regs[1] | 0x10u);
            DWLReleaseHw(dwl, d->core_id);
        } else if (d->cmdbuf_id != 0xFFFFFFFFu) {  // none between the buffers of a stopped picture
            const ZV_S32 rc = DWLReleaseCmdBuf(dwl, d->cmdbuf_id);
            if (rc != 0) VLOG_CR("VdGrp=%d, DWLReleaseCmdBuf ret:%d", grp, rc);
            d->cmdbuf_id = 0xFFFFFFFFu;
        }
        HevcMcCoreBack(d);
        // The stopped picture's hold on its references is dropped before HevcEmptyDpb runs below.
        DecrementDPBRefCount(&d->storage.dpb[0]);
        d->asic_running = 0;
    }
    // a picture gathered from inputs the reset takes back: it holds only its references
    if (d->mc_gather_at) DecrementDPBRefCount(&d->storage.dpb[0]);
    d->mc_gather_at = nullptr;
    d->mc_held = 0;
    d->mc_sync = 0;
    d->frame_aborted = 1;
    d->mc_tail = nullptr;
    HevcEmptyDpb(d, &d->storage.dpb[0]);
    ResetOutFifoInList(&d->fb_list);
    HevcClearStorage(&d->storage);
    d->dec_stat = HEVCDEC_INITIALIZED;
    d->eos_returned = 0;
    d->force_start_code = 0;
    d->pic_number = 0;
    d->buffer_empty_pending = 0;
    d->fb_list.enFbListStatus = static_cast<ZV_U32>(ZV_VDEC_FsmSts2CdcFifoSts(group_state));
    VLOG_DBG("[DPB]VdGrp=%d, ->fb_list.enFbListStatus:%d ", grp, static_cast<int>(d->fb_list.enFbListStatus));
    // Only the value set by HevcDecAbort is undone; any other state is kept.
    if (d->enContStatus == 30) d->enContStatus = 0;
    return 0;
}

// Last step of an abort: clears the flags in the list, the enabled channels and the instance that
// HevcDecAbort set, so that decoding can start again. Parameter sets and buffers are not touched
// here.
extern "C" ZV_S32 HevcExistAbortState(HevcDecContainer* d) {
    const ZV_S32 chk = HevcCheckInstance(d);
    if (chk != DEC_OK) return chk;
    Lock l(&d->protect_mutex);
    d->force_start_code = 0;
    d->pic_number = 0;
    d->buffer_empty_pending = 0;
    d->dec_stat = HEVCDEC_INITIALIZED;
    ClearAbortStatusInList(&d->fb_list);
    if (RasterBufferMgr* m = d->storage.raster_buffer_mgr)
        for (ZV_U32 c = 0; c < 3; ++c)
            if (channel_on(d, c)) RbmClearAbort(m, c);
    d->abort = 0;
    VLOG_INFO("VdGrp=%d, dec_cont->abort:%d ", grp_of(d), static_cast<int>(d->abort));
    return 0;
}

// Queues an output entry without picture data, so that the caller's tag travels through the output
// list in order with real pictures. When the list has no free id it returns ZV_ERR_VDEC_NOMEM and
// queues nothing.
extern "C" ZV_S32 ZV_HevcDecPushDummy(HevcDecContainer* d, const EpHeader* tag) {
    if (!d || !tag) {
        VLOG_CR("dec_inst is NULL");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    Lock l(&d->protect_mutex);
    const ZV_U32 id = AllocateIdUsed(&d->fb_list, nullptr);
    if (id == FB_NOT_VALID_ID) {
        VLOG_CR("AllocateIdUsed ERROR: FB_NOT_VALID_ID");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NOMEM);
    }
    // Marked before the push, so the entry is already known as a dummy when it enters the output
    // queue.
    ZV_MarkDummyOutput(&d->fb_list, id);
    HevcDecPicture pic;
    std::memset(&pic, 0, sizeof(pic));
    pic.zv_ep = *tag;
    // Set after the tag is copied, since the copy would overwrite it; the entry must carry its own
    // list id, not the one in the tag.
    pic.zv_ep.mem_id = id;
    VLOG_DBG("VdGrp=%d, mem_id:%d, u64PrivateData:0x%llx", grp_of(d), static_cast<int>(id),
             static_cast<unsigned long long>(tag->stTransmit.u64PrivateData));
    PushOutputPic(&d->fb_list, &pic, id);
    return 0;
}
