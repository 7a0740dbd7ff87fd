// HEVC decoder instance: creation on the decoder hardware with its feature checks, release in
// the order the hardware and the buffer holders need, and the output configuration.
#include "hevc_instance.h"

#include <cstring>

#include "hevc_asic_buffers.h"
#include "hevc_internal.h"
#include "hevc_run.h"
#include "ppu.h"
#include "ppu_fbc.h"

namespace {

// Register fields the instance programs.
enum : ZV_U32 {
    // These are field ids for SetDecRegister, not register word numbers, so they must not be used
    // to index regs.
    kRegDecEnableA = 11,
    kRegDecEnableB = 19,
    kRegConsumeAll = 27,
    kRegDecMode = 28,
    kRegLowLatencyOff = 65,
    kRegLowLatencyOn = 66,
    kRegMultiCoreA = 984,
    kRegMultiCoreB = 985,
    kRegIrqStatus = 1771,
};

// Size for one core; HevcDecSetInfo multiplies it by n_cores, so four cores get 0x2200 bytes per
// channel.
constexpr ZV_U32 kPpTableBytes = 0x880;
constexpr ZV_U32 kPpTableMemType = 0x200;

// The container keeps the handle as a const void pointer, while the DWL calls here take a mutable
// DARUDEDWL.
DARUDEDWL* dwl_of(const HevcDecContainer* d) { return static_cast<DARUDEDWL*>(const_cast<ZV_VOID*>(d->dwl)); }

// Only two depths come out: 8 needs both luma and chroma at 8, and anything else is handled as 10,
// so 8-bit luma with 9-bit chroma gives 10.
ZV_U32 bit_depth_of(const HevcSeqParamSet* s) { return s->bit_depth_luma == 8 && s->bit_depth_chroma == 8 ? 8 : 10; }

// Holds a mutex until the end of the enclosing scope, early returns included. Copying is deleted
// because a second copy would unlock the same mutex twice.
struct Lock {
    explicit Lock(pthread_mutex_t* m) : mu(m) { pthread_mutex_lock(mu); }
    ~Lock() { pthread_mutex_unlock(mu); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    pthread_mutex_t* mu;
};

// The sync_created flag makes a repeated call do nothing. No thread may still hold or wait on
// these objects. The semaphore is destroyed only with low_latency set, the one case in which
// HevcDecInit creates it.
void destroy_sync(HevcDecContainer* d) {
    if (!d->sync_created) return;
    pthread_mutex_destroy(&d->protect_mutex);
    pthread_mutex_destroy(&d->pp_mutex);
    pthread_mutex_destroy(&d->ll_mutex);
    pthread_mutex_destroy(&d->dpb_mutex);
    pthread_cond_destroy(&d->dpb_cv);
    if (d->low_latency) sem_destroy(&d->ll_sem);
    VdecMcOrderRelease(&d->mc_order);
    d->sync_created = 0;
}

// Frees what init made before the instance is handed out.
void free_unfinished(HevcDecContainer* d) {
    // Null when FifoInit failed, as the caller resets it; after a failed push it is a live FIFO
    // that has to go.
    if (d->cmdbuf_core_fifo) FifoRelease(d->cmdbuf_core_fifo);
    ReleaseList(&d->fb_list);
    destroy_sync(d);
    DWLfree(d);
}

// Cores usable for HEVC in multi-core mode: those whose build decodes HEVC; a core marked as
// the first of a pair takes its companion with it and both are left out.
ZV_U32 usable_cores(ZV_U32 n) {
    ZV_U32 usable = 0;
    for (ZV_U32 c = 0; c < n; ++c) {
        // Stays null when no record is found for the build id, and such a core is not counted. The
        // total can therefore be 0, which HevcDecInit raises to 1.
        const DecHwFeatures* f = nullptr;
        GetHwFeaturesByBuildId(DWLReadCoreHwBuildID(c, HEVC_CLIENT_TYPE), &f);
        if (f && HevcHwFeature(f, HDF_HEVC_SUPPORT)) ++usable;
    }
    return usable;
}

// The fixed down-scale step of one axis: (code, factor) by how far the picture exceeds the
// configured maximum output size.
void scale_step(ZV_U32 pic, ZV_U32 max, ZV_U32* code, ZV_U32* factor) {
    // Widened so that 6 * m cannot wrap in 32 bits.
    const ZV_U64 p = pic, m = max;
    // Tested from the largest ratio down: 6, 3, then 1.5 times the maximum. A width of 3840 with a
    // maximum of 1920 fails the first two, passes 7680 >= 5760 and gets code 1, factor 2. A
    // maximum of 0 means no limit and gives factor 1.
    if (m != 0 && p >= 6 * m) {
        *code = 3;
        *factor = 8;
    } else if (m != 0 && p >= 3 * m) {
        *code = 2;
        *factor = 4;
    } else if (m != 0 && 2 * p >= 3 * m) {
        *code = 1;
        *factor = 2;
    } else {
        *code = 0;
        *factor = 1;
    }
}

}  // namespace

extern "C" ZV_S32 HevcCheckInstance(const HevcDecContainer* d) {
    if (!d) return DEC_PARAM_ERROR;
    // A live instance stores its own address in checksum, so a zeroed or copied container fails
    // the test.
    return d->checksum == d ? DEC_OK : DEC_NOT_INITIALIZED;
}

// Checks arguments and hardware features before allocating, so those refusals have nothing to
// free. The instance reaches the caller only on the last step; a failure after the argument checks
// leaves *out null.
extern "C" ZV_S32 HevcDecInit(HevcDecContainer** out, const ZV_VOID* dwl, const HevcDecInitConfig* cfg) {
    if (!out) {
        VLOG_CR("dec_inst == NULL");
        return DEC_PARAM_ERROR;
    }
    if (!dwl) {
        VLOG_CR("dwl == NULL");
        return DEC_PARAM_ERROR;
    }
    if (!cfg) {
        VLOG_CR("dec_cfg == NULL");
        return DEC_PARAM_ERROR;
    }
    *out = nullptr;
    const ZV_U32 asic_id = DWLReadAsicID(HEVC_CLIENT_TYPE);
    const DecHwFeatures* hw = nullptr;
    DWLGetReleaseHwFeaturesByClientType(HEVC_CLIENT_TYPE, &hw);
    // An unexpected id is only logged. Whether decoding is possible is decided by the feature
    // record below.
    const ZV_U32 mid = (asic_id >> 4) & 0xFFu;
    if (((asic_id >> 12) & 0xFu) != 0 || (mid != 0 && mid != 0x18))
        VLOG_INFO("DWLReadAsicID(DWL_CLIENT_TYPE_HEVC_DEC); id:0x%x", asic_id);
    // A null record reads as 0 for each word, so it ends here as unsupported.
    if (!HevcHwFeature(hw, HDF_HEVC_SUPPORT)) {
        VLOG_CR("!hw_feature->hevc_support");
        return DEC_FORMAT_NOT_SUPPORTED;
    }
    if (!HevcHwFeature(hw, HDF_RFC_SUPPORT) && cfg->use_video_compressor) {
        VLOG_CR("!hw_feature->rfc_support && dec_cfg->use_video_compressor");
        return DEC_PARAM_ERROR;
    }
    if (!HevcHwFeature(hw, HDF_RING_BUFFER) && cfg->use_ringbuffer) {
        VLOG_CR("!hw_feature->ring_buffer_support && dec_cfg->use_ringbuffer");
        return DEC_PARAM_ERROR;
    }
    const ZV_U32 size = static_cast<ZV_U32>(sizeof(HevcDecContainer));
    auto* d = static_cast<HevcDecContainer*>(DWLmalloc(size));
    if (!d) {
        VLOG_CR("DWLmalloc size:%ld failed!", static_cast<long>(size));
        return DEC_MEMFAIL;
    }
    // Later code depends on the zeros: a null FIFO, null table buffers and a clear sync_created
    // tell the release paths what was never made.
    std::memset(static_cast<void*>(d), 0, sizeof(*d));
    d->dwl = dwl;
    d->hw_feature = hw;
    d->asic_id = asic_id;
    // Set before the first SetDecRegister, because field access checks the hardware identity held
    // in word 0.
    d->regs[0] = asic_id;
    HevcInit(&d->storage, cfg->no_output_reordering);
    d->dec_stat = HEVCDEC_INITIALIZED;
    SetDecRegister(d->regs, kRegDecMode, HEVC_DEC_MODE);
    SetCommonConfigRegs(d->regs, 5);  // HEVC

    d->error_flags = cfg->error_flags;
    // Compares the whole value rather than testing bits, so the same bits combined with others do
    // not turn dropping on.
    if (cfg->error_flags == HEVC_ERROR_FLAGS_DROP) d->drop_error_pictures = 1;
    d->asic_running = 0;

    pthread_mutex_init(&d->protect_mutex, nullptr);
    pthread_mutex_init(&d->pp_mutex, nullptr);
    pthread_mutex_init(&d->ll_mutex, nullptr);
    pthread_mutex_init(&d->dpb_mutex, nullptr);
    pthread_cond_init(&d->dpb_cv, nullptr);
    VdecMcOrderInit(&d->mc_order, cfg->grp);
    d->sync_created = 1;
    d->checksum = d;
    d->max_dec_pic_width = HevcHwFeature(hw, HDF_HEVC_MAX_WIDTH);
    d->max_dec_pic_height = HevcHwFeature(hw, HDF_HEVC_MAX_HEIGHT);
    // Both DPBs point into this container for their lock, condition and frame list, so it must not
    // be moved or copied, and these members must outlive any use of the DPBs.
    for (HevcDpb& dpb : d->storage.dpb) {
        dpb.buffer_mutex = &d->dpb_mutex;
        dpb.buffer_cond = &d->dpb_cv;
        dpb.fb_list = &d->fb_list;
        dpb.storage = &d->storage;
    }
    // Assigned before InitList, which is handed the address of this endpoint.
    d->zv_ep.inst_id = cfg->grp;
    InitList(&d->fb_list, &d->zv_ep);

    d->cfg_option = cfg->cfg_option;
    d->cfg_option_set = cfg->cfg_option ? 1 : 0;
    d->use_video_compressor = d->cfg_video_compressor = cfg->use_video_compressor;
    d->storage.compress_tables_enabled = cfg->use_video_compressor;
    d->use_ringbuffer = cfg->use_ringbuffer;
    d->hw_window_report = cfg->hw_window_report;
    d->extra_buffer_config = cfg->extra_buffer_config;
    d->min_buffer_extra = cfg->min_buffer_extra;
    d->consume_all_input = (cfg->flags & HEVC_INIT_CONSUME_ALL) ? 1 : 0;
    d->main10_allowed = HevcHwFeature(hw, HDF_HEVC_MAIN10);
    d->yuv422_allowed = HevcHwFeature(hw, HDF_HEVC_422);
    // Without tiled support the requested option is silently replaced by 0 rather than refused,
    // unlike the compressor and the ring buffer above.
    d->tile_option = HevcHwFeature(hw, HDF_TILED_SUPPORT) ? cfg->tile_option : 0;
    d->enContStatus = 0;
    d->align_log2 = HEVC_MIN_ALIGN_LOG2;
    d->ref_slot_count = cfg->ref_slot_count;

    if (cfg->flags & HEVC_INIT_LOW_LATENCY) {
        d->low_latency = 1;
        // Starts at 0, so a wait in HevcLowLatencyWait blocks until the writer side posts or its
        // deadline passes.
        sem_init(&d->ll_sem, 0, 0);
    }
    // Low latency takes precedence: with both flags given, consume_all_input is still recorded but
    // the register field is not set.
    if ((cfg->flags & HEVC_INIT_CONSUME_ALL) && !d->low_latency) SetDecRegister(d->regs, kRegConsumeAll, 1);
    // The two fields are programmed as opposites, so both are written in either branch.
    if (d->low_latency) {
        SetDecRegister(d->regs, kRegLowLatencyOff, 0);
        SetDecRegister(d->regs, kRegLowLatencyOn, 1);
        d->low_latency_regs = 1;
    } else {
        SetDecRegister(d->regs, kRegLowLatencyOff, 1);
        SetDecRegister(d->regs, kRegLowLatencyOn, 0);
    }
    if (cfg->flags & HEVC_INIT_IP_MODE) d->ip_mode = 1;
    if (cfg->flags & HEVC_INIT_I_ONLY) d->i_frame_only = 1;

    // Single-core defaults, which also hold when multi_core is not requested.
    d->n_cores = d->n_cores_available = 1;
    if (cfg->multi_core) {
        d->b_mc = 1;
        d->n_cores = DWLReadAsicCoreCount(HEVC_CLIENT_TYPE);
        if (d->n_cores > HEVC_MAX_CORES) d->n_cores = HEVC_MAX_CORES;
        d->n_cores_available = usable_cores(d->n_cores);
        // Keeps the FIFO depth and the number of tokens below at one or more.
        if (d->n_cores_available == 0) d->n_cores_available = 1;
        d->stream_consumed_callback = cfg->stream_consumed_callback;
        // b_mc stays set even when the hardware reports one core; only these register fields
        // depend on there being more.
        if (d->n_cores > 1) {
            SetDecRegister(d->regs, kRegMultiCoreA, 1);
            SetDecRegister(d->regs, kRegMultiCoreB, 1);
        }
    }
    d->vcmd_used = DWLVcmdCores(HEVC_CLIENT_TYPE) ? 1 : 0;
    if (d->vcmd_used && d->b_mc) {
        VdecOwnerInfo owner{};
        const ZV_U32 rc = FifoInit(d->n_cores_available, &d->cmdbuf_core_fifo, &owner);
        if (rc != 0) {
            VLOG_CR("FifoInit FAILED! %d", static_cast<int>(rc));
            d->cmdbuf_core_fifo = nullptr;
            free_unfinished(d);
            return static_cast<ZV_S32>(rc);
        }
        // Fills the FIFO with one token for each usable core. The value is the index itself cast
        // to the object type, so nothing is allocated or freed for it: two usable cores give
        // tokens 0 and 1, whatever their hardware numbers are.
        for (ZV_U32 c = 0; c < d->n_cores_available; ++c) {
            const ZV_U32 prc = FifoPush(d->cmdbuf_core_fifo, reinterpret_cast<FifoObject>(static_cast<uintptr_t>(c)), 0);
            if (prc != 0) {
                VLOG_CR("FifoPush FAILED! 0x%x", prc);
                free_unfinished(d);
                return static_cast<ZV_S32>(prc);
            }
        }
    }
    d->storage.dpb[0].zv_ep.inst_id = cfg->grp;
    d->storage.dpb[1].zv_ep.inst_id = cfg->grp;
    // Means no command buffer. The 0 left by the memset would be taken for a real id in
    // HevcDecRelease.
    d->cmdbuf_id = 0xFFFFFFFFu;
    d->dispatch_value[0] = cfg->dispatch_value[0];
    d->dispatch_value[1] = cfg->dispatch_value[1];
    d->dispatch_value64[0] = cfg->dispatch_value64[0];
    d->dispatch_value64[1] = cfg->dispatch_value64[1];
    *out = d;
    return DEC_OK;
}

// Sets the abort state, waits for the hardware and the buffer holders, stops a picture still
// running, and only then frees memory. Each step relies on the one before it, since freeing a
// buffer the core can still write would corrupt memory.
extern "C" ZV_VOID HevcDecRelease(HevcDecContainer* d) {
    if (!d) {
        VLOG_CR("dec_cont == NULL");
        return;
    }
    if (d->checksum != d) {
        VLOG_CR("dec_cont->checksum != dec_cont");
        return;
    }
    DARUDEDWL* dwl = dwl_of(d);
    {
        // Abort is flagged before the waits below, and the scope drops the lock so that they do
        // not run while holding it.
        Lock l(&d->protect_mutex);
        SetAbortStatusInList(&d->fb_list);
        d->abort = 1;
    }
    HevcDpb* dpb = &d->storage.dpb[0];
    if (HevcMcWaitIdle(d) != 0) {
        // a ready callback may still come for them: the instance stays (leaked) rather than freed
        VLOG_CR("VdGrp=%d, pictures on the hardware: the instance is not released", static_cast<int>(d->zv_ep.inst_id));
        return;
    }
    // With one core, frames still marked as output have the mark cleared instead of being waited
    // for; with several, the list has to become unused first.
    if (!d->b_mc) {
        for (ZV_U32 i = 0; i < MAX_FRAME_BUFFER_NUMBER; ++i) {
            const ZV_U32 id = dpb->pic_buff_id[i];
            // The range test comes first because the id is used to look up an entry in the frame
            // list.
            if (id < MAX_FRAME_BUFFER_NUMBER && IsBufferOutput(&d->fb_list, id)) ClearOutput(&d->fb_list, id);
        }
    } else {
        WaitListNotInUse(&d->fb_list);
    }
    if (d->asic_running) {
        SetDecRegister(d->regs, kRegIrqStatus, 0);
        SetDecRegister(d->regs, kRegDecEnableA, 0);
        SetDecRegister(d->regs, kRegDecEnableB, 0);
        if (!d->vcmd_used) {
            // Offset 4 is the byte address of register word 1. The core is disabled before it is
            // given back, so the next owner does not receive it running.
            DWLDisableHw(dwl, d->core_id, 4, d->regs[1] | 0x10u);
            DWLReleaseHw(dwl, d->core_id);
        } else if (d->cmdbuf_id != 0xFFFFFFFFu) {  // none between the buffers of a stopped picture
            {
                // The inner scope releases the mutex before the driver call; the status is 24
                // while the command buffer is being released and 25 once it is gone.
                Lock l(&d->protect_mutex);
                d->enContStatus = 24;
            }
            const ZV_S32 rc = DWLReleaseCmdBuf(dwl, d->cmdbuf_id);
            if (rc != 0) {
                VLOG_CR("VdGrp=%d, DWLReleaseCmdBuf ret:%d", static_cast<int>(d->zv_ep.inst_id), rc);
                // Returns before anything is freed: the instance, its checksum and cmdbuf_id all
                // stay as they were.
                return;
            }
            Lock l(&d->protect_mutex);
            d->cmdbuf_id = 0xFFFFFFFFu;
            d->enContStatus = 25;
        }
        d->asic_running = 0;
        // Drops the references held for the running picture, which is done only after the hardware
        // has let go of it.
        DecrementDPBRefCount(dpb);
    }
    {
        // Every holder is gone now: the ids keep their state for ReleaseId, and a free-pool id
        // whose last holder goes here counts as free again, as ReleaseId expects.
        Lock l(&d->fb_list.ref_count_mutex);
        for (HevcFbStat& s : d->fb_list.fb_stat) {
            // Counts an id once however many references it had: a free-pool entry with 2
            // references adds 1 to free_buffers. An entry already at 0 adds nothing, which avoids
            // counting it twice.
            if (s.n_ref_count > 0 && s.b_used == FB_FREE) ++d->fb_list.free_buffers;
            s.n_ref_count = 0;
        }
        // Wakes threads waiting for a reference count to drop, now that the counts are zero.
        pthread_cond_broadcast(&d->fb_list.ref_count_cv);
    }
    WaitListNotInUse(&d->fb_list);
    if (d->storage.raster_buffer_mgr) {
        // Waits only for enabled channels, before the manager is released below.
        for (ZV_U32 c = 0; c < 3; ++c)
            if (d->pp_units[c].enabled) RbmWaitNotUsed(d->storage.raster_buffer_mgr, c);
    }
    HevcShutdown(&d->storage);
    HevcFreeDpb(d, dpb);
    if (d->storage.raster_buffer_mgr) {
        RbmRelease(d->storage.raster_buffer_mgr);
        d->storage.raster_buffer_mgr = nullptr;
    }
    HevcFreeAsicBuffers(d);
    // HevcDecSetInfo allocates these on first use, so an instance that was never configured has
    // none.
    for (DwlLinearBuf& b : d->pp_table_buf)
        if (b.virtual_address) DWLFreeLinear(dwl, &b);
    if (d->cmdbuf_core_fifo) {
        FifoRelease(d->cmdbuf_core_fifo);
        d->cmdbuf_core_fifo = nullptr;
    }
    // The list and the sync objects go after the DPBs, which hold pointers to them.
    ReleaseList(&d->fb_list);
    destroy_sync(d);
    // Removes the self-address mark before the memory is handed back, so it does not linger there.
    d->checksum = nullptr;
    DWLfree(d);
}

// Needs an active sequence parameter set, so it can succeed only once one has been activated. It
// changes cfg as well: alignments are raised to the minimum and written back when the hardware has
// a configurable stride.
extern "C" ZV_S32 HevcDecSetInfo(HevcDecContainer* d, HevcDecConfig* cfg) {
    const ZV_S32 chk = HevcCheckInstance(d);
    if (chk != DEC_OK) return chk;
    if (!cfg) return DEC_PARAM_ERROR;
    const HevcSeqParamSet* sps = d->storage.ps.active_sps;
    if (!sps) {
        VLOG_CR("storage->active_sps == NULL");
        return DEC_PARAM_ERROR;
    }
    const DecHwFeatures* hw = d->hw_feature;
    const ZV_U32 depth = bit_depth_of(sps);
    // With a fixed stride the requested alignment is ignored and cfg is not touched.
    if (!HevcHwFeature(hw, HDF_DEC_STRIDE)) {
        d->align_log2 = HEVC_MIN_ALIGN_LOG2;
    } else {
        if (cfg->align_log2 < HEVC_MIN_ALIGN_LOG2) cfg->align_log2 = HEVC_MIN_ALIGN_LOG2;
        d->align_log2 = cfg->align_log2;
        for (PpUnitConfig& u : cfg->ppu_cfg) {
            // A channel alignment of 0 inherits the common one. With a common exponent of 6, a
            // channel at 0 gets 6 (64 bytes), while one at 2 is raised to 4 (16 bytes).
            if (u.align == 0) u.align = cfg->align_log2;
            if (u.align < HEVC_MIN_ALIGN_LOG2) u.align = HEVC_MIN_ALIGN_LOG2;
        }
    }
    {
        // HevcDecReSetInfo changes the units under the same mutex.
        Lock l(&d->pp_mutex);
        PpUnitSetIntConfig(d->pp_units, cfg->ppu_cfg, depth, 1, sps->mono_chrome, sps->chroma_format_idc);
    }
    d->pp_enabled = 0;
    for (const PpUnitIntConfig& u : d->pp_units) d->pp_enabled |= u.enabled;
    d->storage.pp_enabled = d->pp_enabled;
    for (ZV_U32 i = 0; i < 3; ++i) {
        DwlLinearBuf& b = d->pp_table_buf[i];
        // Tables are allocated once and kept across later calls; HevcDecRelease frees them.
        if (!b.virtual_address) {
            const ZV_U32 bytes = d->n_cores * kPpTableBytes;
            b.mem_type |= kPpTableMemType;
            if (DWLMallocLinear(dwl_of(d), bytes, &b) != 0 || !b.virtual_address) {
                VLOG_CR("MallocLinear size:0x%x FAILED!", bytes);
                // Clears the address and the memory type, so that a later call tries again from
                // the start and release skips this buffer.
                std::memset(&b, 0, sizeof(b));
                return DEC_MEMFAIL;
            }
        }
        // The table is attached on each call, whether new or kept, and for disabled channels too.
        PpLinearMem& m = d->pp_units[i].lanczos_mem;
        m.virtual_address = reinterpret_cast<uintptr_t>(b.virtual_address);
        m.bus_address = b.bus_address;
        m.size = b.size;
    }
    {
        Lock l(&d->pp_mutex);
        if (CheckPpUnitConfig(hw, sps->pic_width, sps->pic_height, 0, depth, d->pp_units) != 0) {
            VLOG_CR("CheckPpUnitConfig failed!");
            return DEC_PARAM_ERROR;
        }
    }
    std::memcpy(d->pp_extra, cfg->pp_extra, sizeof(d->pp_extra));
    // Hardware with a free-factor scaler skips this and keeps the stored steps as they are. The
    // axes are independent: a 3840x1080 picture with a maximum of 1920x1080 is halved in width
    // only.
    if (!HevcHwFeature(hw, HDF_ARBITRARY_DSCALE)) {
        scale_step(sps->pic_width, cfg->max_width, &d->scale_code_x, &d->scale_factor_x);
        scale_step(sps->pic_height, cfg->max_height, &d->scale_code_y, &d->scale_factor_y);
        d->storage.scale_code_x = d->scale_code_x;
        d->storage.scale_code_y = d->scale_code_y;
    }
    d->tile_mode = HevcHwFeature(hw, HDF_TILED_SUPPORT) ? cfg->tile_mode : 0;
    // Can only switch the value on: an instance created with low latency keeps it whatever cfg
    // says.
    if (!d->low_latency_regs) d->low_latency_regs = cfg->low_latency;
    d->ext_buffer_flags = d->pp_enabled ? 0x4u : 0x1u;
    return DEC_OK;
}

// Changes one channel of a configured instance. Unlike HevcDecSetInfo it answers DEC_PARAM_ERROR
// for an uninitialized instance too.
extern "C" ZV_S32 HevcDecReSetInfo(HevcDecContainer* d, HevcDecConfig* cfg, ZV_U32 chn) {
    const ZV_S32 chk = HevcCheckInstance(d);
    if (chk != DEC_OK || !cfg || chn >= 3) return DEC_PARAM_ERROR;
    const HevcSeqParamSet* sps = d->storage.ps.active_sps;
    // With no active sequence or a disabled channel there is nothing to change, which counts as
    // success.
    if (!sps || !d->pp_units[chn].enabled) return DEC_OK;
    PpUnitConfig& u = cfg->ppu_cfg[chn];
    if (u.enOutputMode == 1) {
        VLOG_CR("HevcDecReSetInfo not support ZV_VDEC_OUTPUT_CROP mode!");
        return DEC_PARAM_ERROR;
    }
    // In this mode the caller's size is replaced by the picture's: the cropping window if there is
    // one, otherwise the full coded size.
    if (u.enOutputMode == 0) {
        ZV_U32 flag = 0, left = 0, width = 0, top = 0, height = 0;
        HevcCroppingParams(&d->storage, &flag, &left, &width, &top, &height);
        if (!flag) {
            width = sps->pic_width;
            height = sps->pic_height;
        }
        // Rounds up to even, so 1079 becomes 1080, and stores the result in the caller's cfg.
        u.scale.width = (width + 1) & ~1u;
        u.scale.height = (height + 1) & ~1u;
    }
    // Sizes set just above always pass, so this rejects odd values supplied in the other modes.
    if ((u.scale.width & 1u) || (u.scale.height & 1u)) {
        VLOG_CR("Illegal scaling output parameters, need align to 2, scale.width:%d, scale.height:%d",
                static_cast<int>(u.scale.width), static_cast<int>(u.scale.height));
        return DEC_PARAM_ERROR;
    }
    // Applies to derived sizes too: a height of 1080 passes, 1082 is even but refused.
    if (u.tiled_e == 3 && (u.scale.height & 3u)) {
        VLOG_CR("TILED128x2, height must align to 4.");
        return DEC_PARAM_ERROR;
    }
    const DecHwFeatures* hw = d->hw_feature;
    // Held to the end, so the unit that was checked is the same one that is updated.
    Lock l(&d->pp_mutex);
    if (CheckNewPpUnitInfo(hw, sps->pic_width, sps->pic_height, &d->pp_units[chn], &u) != 0) {
        VLOG_CR("CheckNewPpUnitInfo failed!");
        return DEC_PARAM_ERROR;
    }
    // A recorded size of 0 skips the comparison. Otherwise the new layout has to fit the existing
    // buffers.
    if (d->pp_ext_buf_size[chn] != 0) {
        // The change is tried on a copy to find the size it needs, so a refusal leaves the live
        // unit as it was.
        PpUnitIntConfig proposed = d->pp_units[chn];
        UpdatePpUnitConfig(hw, &proposed, &u);
        const ZV_U32 need = CalcPpNewBufferSize(&proposed, sps->mono_chrome);
        if (need == ZV_PPU_SIZE_FAILED || need > d->pp_ext_buf_size[chn]) {
            VLOG_CR("CheckNewPp buffer size failed, buf_size:%d, old buffer size:%d!", static_cast<int>(need),
                    static_cast<int>(d->pp_ext_buf_size[chn]));
            return DEC_PARAM_ERROR;
        }
    }
    UpdatePpUnitConfig(hw, &d->pp_units[chn], &u);
    return DEC_OK;
}
