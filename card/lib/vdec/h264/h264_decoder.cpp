// The H.264 decoder instance: creation on the decoder hardware with its frame-buffer list, DPB
// records and channel queues; release; the channel configuration of the active sequence, the
// stream information and the channel output buffers.
#include "h264_decoder.h"

#include <cstring>

#include "h264_dec_helpers.h"
#include "h264_features.h"
#include "h264_sei.h"
#include "ppu.h"
#include "vdec_base.h"
#include "vdec_codes.h"
#include "vdec_log.h"

namespace {

// Passed to InputQueueInit both at creation and when H264DecGetBufferInfo rebuilds the queues, so
// a channel's queue has the same capacity argument before and after a change of sequence.
constexpr ZV_U32 k_queue_buffers = 8;
// Size of the linear buffer that H264DecSetInfo allocates once for each post-processing unit and
// free_lanczos gives back.
constexpr ZV_U32 k_lanczos_bytes = 2176;
// Used where the caller's configuration leaves the largest width or height at 0.
constexpr ZV_U32 k_default_max_width = 8192, k_default_max_height = 8192;
// stride alignment exponents: the shaper's 64 bytes, and the 16 bytes of a core without a stride
constexpr ZV_U32 k_shaper_align_log2 = 6, k_min_align_log2 = 4;

int grp_of(const H264DecInst* d) { return static_cast<int>(d->zv_ep.inst_id); }

// the instance of each group; a slot belongs to its group alone, so no lock
constexpr ZV_U32 k_table_groups = 167;
// H264DecInit fills a slot as its last step, and H264DecRelease empties it only while it still
// points to the instance being released.
H264DecInst* s_h264dec_cont[k_table_groups];

// A nonzero bus address marks a unit that owns a buffer. The unit keeps just the addresses and the
// size, so the allocator's record is rebuilt from them for the free. Zeroing the unit's record
// afterwards makes a second call do nothing and lets H264DecSetInfo allocate again.
void free_lanczos(H264DecInst* d) {
    for (PpUnitIntConfig& u : d->hw.ppu_cfg) {
        if (!u.lanczos_mem.bus_address) continue;
        DwlLinearBuf b{};
        b.virtual_address = reinterpret_cast<ZV_VOID*>(static_cast<uintptr_t>(u.lanczos_mem.virtual_address));
        b.bus_address = u.lanczos_mem.bus_address;
        b.size = u.lanczos_mem.size;
        DWLFreeLinear(d->dwl, &b);
        std::memset(&u.lanczos_mem, 0, sizeof(u.lanczos_mem));
    }
}

}  // namespace

extern "C" {

// An instance is valid when its checksum field holds its own address. The field is null from
// allocation until H264DecInit has finished, so a half-built instance, or one copied to another
// address, gives DEC_NOT_INITIALIZED, while a null pointer gives DEC_PARAM_ERROR.
ZV_S32 H264CheckInstance(const H264DecInst* d) {
    if (!d) return DEC_PARAM_ERROR;
    if (d->checksum != d) return DEC_NOT_INITIALIZED;
    return DEC_OK;
}

// The product number sits in the upper 16 bits and the lower 16 are ignored: 0x67311234 shifts
// down to 0x6731 and is accepted.
ZV_U32 h264AsicIdSupported(ZV_U32 asic_id) {
    const ZV_U32 product = asic_id >> 16;
    return product == 0x6731u || product == 0x9001u ? 1 : 0;
}

// Arguments and hardware features are checked before anything is allocated, so those returns need
// no cleanup. Each later failure undoes what was built up to that point, which means that a new
// step added here must also be undone in every failure path below it. The caller's pointer is
// cleared first and set only on success.
ZV_S32 H264DecInit(H264DecInst** out, const ZV_VOID* dwl, const H264DecInitConfig* cfg) {
    if (out) *out = nullptr;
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
    // The same bound as k_table_groups: the highest group accepted, 166, still has its slot in
    // s_h264dec_cont.
    if (cfg->grp >= 167u) {
        VLOG_CR("Invalid VdGrp=%d", static_cast<int>(cfg->grp));
        return DEC_PARAM_ERROR;
    }
    const ZV_U32 asic_id = DWLReadAsicID(H264_CLIENT_TYPE);
    if (!h264AsicIdSupported(asic_id)) {
        VLOG_CR(" VdGrp:%d, HW not recognized/unsupported! asic_id:0x%x ", static_cast<int>(cfg->grp), asic_id);
        return DEC_FORMAT_NOT_SUPPORTED;
    }
    // What the hardware decodes: H.264 at all, ring-buffer input, low-latency input.
    const DecHwFeatures* feat = nullptr;
    DWLGetReleaseHwFeaturesByClientType(H264_CLIENT_TYPE, &feat);
    const ZV_U32 h264_support = H264HwFeature(feat, H264DF_H264_SUPPORT);
    const ZV_U32 h264_high10_support = H264HwFeature(feat, H264DF_HIGH10);
    // Either capability is enough on its own; a core that reports only the 10-bit one also passes,
    // and the decoding mode is chosen from it further down.
    if (!h264_support && !h264_high10_support) {
        VLOG_CR(" H264 not supported in HW");
        return DEC_FORMAT_NOT_SUPPORTED;
    }
    // An input mode that the core lacks is refused with a parameter error instead of being
    // switched off quietly, so the caller never feeds a ring buffer to a core that cannot read
    // one.
    if (cfg->use_ringbuffer && !H264HwFeature(feat, H264DF_RING_BUFFER)) {
        VLOG_CR("!hw_feature->ring_buffer_support");
        return DEC_PARAM_ERROR;
    }
    if (cfg->low_latency && !H264HwFeature(feat, H264DF_LOW_LATENCY)) {
        VLOG_CR("low lantency mode is NOT supported");
        return DEC_PARAM_ERROR;
    }
    // The memory comes zeroed, and the rest of the function relies on it: fields not set below
    // start as 0 or null, among them the abort flags, the buffer counts and the checksum that
    // keeps the instance invalid until the end.
    auto* d = static_cast<H264DecInst*>(DWLcalloc(1, sizeof(H264DecInst)));
    if (!d) {
        VLOG_CR(" Memory allocation failed! %ld", static_cast<long>(sizeof(H264DecInst)));
        return DEC_MEMFAIL;
    }
    const ZV_U32 grp = cfg->grp;
    d->dwl = static_cast<DARUDEDWL*>(const_cast<ZV_VOID*>(dwl));
    d->zv_ep.inst_id = grp;
    if (H264DecHwInit(&d->hw, d->dwl, grp) != 0) {
        DWLfree(d);
        return DEC_FORMAT_NOT_SUPPORTED;
    }
    // The hardware part keeps a pointer into this instance's own storage, so an instance must stay
    // at the address where it was created.
    d->hw.concealed_mbs = &d->storage.num_concealed_mbs;
    // no sequence yet: the DPB mode is open until one is activated
    d->allow_field_dpb = 0;
    d->hw.dpb_mode = 0xFFFFFFFFu;
    d->hw.use_ringbuffer = cfg->use_ringbuffer ? 1 : 0;
    d->use_adaptive_buffers = cfg->use_adaptive_buffers ? 1 : 0;
    d->n_guard_size = cfg->n_guard_size;
    d->buffer_count_callback = cfg->buffer_count_callback;
    d->buffer_count_callback_value = cfg->buffer_count_callback_value;

    // capabilities for the support rules
    d->caps.zv_ep.inst_id = grp;
    d->caps.checksum = &d->caps;
    d->caps.h264_profile_support = h264_support;
    // a high-10 decoder takes sequences of 10 bits and 4:2:2 sampling, in its 10-bit layout
    d->caps.high10_progressive_support = h264_high10_support ? 1 : 0;
    d->caps.h264_422_support = h264_high10_support ? 1 : 0;
    d->hw.asic.high10_mode = h264_high10_support ? 1 : 0;
    // the decoding mode: the 10-bit layout's, else the plain one in its extended field or in 28
    d->hw.asic.ext_mode_regs = H264HwFeature(feat, H264DF_EXT_MODE_REGS) ? 1 : 0;
    if (h264_high10_support) SetDecRegister(d->hw.regs, 28, H264_DEC_MODE_HIGH10);
    else if (d->hw.asic.ext_mode_regs) SetDecRegister(d->hw.regs, 1525, 0);
    else SetDecRegister(d->hw.regs, 28, H264_DEC_MODE);
    // the hardware's largest picture for the support rules; the group's for the reference buffers
    d->caps.max_dec_pic_width = H264HwFeature(feat, H264DF_MAX_WIDTH);
    d->caps.max_dec_pic_height = H264HwFeature(feat, H264DF_MAX_HEIGHT);
    d->hw.asic.h264_profile_support = d->caps.h264_profile_support;

    H264Storage* st = &d->storage;
    // The storage is initialised before the configuration is copied in, so that the initial values
    // cannot replace the caller's settings written below.
    h264bsdInitStorage(st);
    h264bsdInitParamStorage(&st->params, grp);
    st->no_reordering = cfg->no_output_reordering ? 1 : 0;
    st->n_extra_frm_buffers = cfg->n_extra_frm_buffers;
    st->dpb_storage.pp_enabled = 1;  // references are the decoder's own; pictures leave through the channels
    // A limit of 0 means that none was given: 1920 stays 1920, while 0 becomes 8192. Width and
    // height are decided separately.
    st->dpb_storage.max_pic_width = cfg->max_pic_width ? cfg->max_pic_width : k_default_max_width;
    st->dpb_storage.max_pic_height = cfg->max_pic_height ? cfg->max_pic_height : k_default_max_height;
    st->dpb_storage.zv_ep = d->zv_ep;
    d->error_flags = cfg->error_flags;
    d->hw.asic.error_flags = cfg->error_flags;  // the reference repair's policy
    d->hw.low_latency = cfg->low_latency ? 1 : 0;
    // This runs before the mutex, the condition and the frame-buffer list exist, so a failure has
    // only the hardware part and the instance memory to give back. The error code of the call is
    // passed on unchanged.
    if (cfg->multi_core) {
        const ZV_S32 rc = H264DecHwEnableMc(&d->hw, cfg->stream_consumed_callback);
        if (rc != 0) {
            H264DecHwRelease(&d->hw);
            DWLfree(d);
            return rc;
        }
    }
    {
        // Only the first of the two words is used. Nonzero turns on the frame number fix and sets
        // the mask 0x1000 for the pictures; zero leaves both off.
        ZV_U32 workarounds[2] = {0, 0};
        DecHwWorkaroundsInit(0, workarounds);
        d->fix_frame_num = workarounds[0];
        d->hw.asic.pic.frame_num_mask = d->fix_frame_num ? 0x1000u : 0;
    }

    pthread_mutex_init(&d->dpb_mutex, nullptr);
    pthread_cond_init(&d->dpb_cond, nullptr);
    if (H264InitList(&d->fb_list, &d->zv_ep) != 0) {
        VLOG_CR("VdGrp=%d, H264InitList FAILED!", static_cast<int>(grp));
        pthread_mutex_destroy(&d->dpb_mutex);
        pthread_cond_destroy(&d->dpb_cond);
        H264DecHwRelease(&d->hw);
        DWLfree(d);
        return DEC_MEMFAIL;
    }
    // All DPB records share the one frame-buffer list, mutex and condition that the instance owns.
    // These must outlive the records, which is why H264DecRelease frees the DPBs before it
    // releases the list and destroys the mutex and the condition.
    for (H264Dpb& dpb : st->dpb_records) {
        dpb.fb_list = &d->fb_list;
        dpb.dmv_mutex = &d->dpb_mutex;
        dpb.dmv_cond = &d->dpb_cond;
        dpb.storage = &st->dpb_storage;
        dpb.zv_ep = d->zv_ep;
    }
    st->dpb_storage.dpbs[0] = &st->dpb_records[0];
    st->dpb_storage.dpbs[1] = nullptr;  // one view
    // Each queue pointer is stored twice, in the instance and in the DPB storage. Whoever replaces
    // or releases a queue has to update both places, as H264DecGetBufferInfo and H264DecRelease
    // do, or the DPB would go on using a released queue.
    for (ZV_U32 c = 0; c < 3; ++c) {
        VdecOwnerInfo o{};
        o.stModInfo.enModId = ZV_ID_VDEC;
        o.stModInfo.s32GrpId = static_cast<ZV_S32>(grp);
        o.stModInfo.s32ChnId = static_cast<ZV_S32>(c);
        VLOG_DBG("[MLC]VdGrp=%d, VdChn=%d, before InputQueueInit", static_cast<int>(grp), static_cast<int>(c));
        d->pp_buffer_queue[c] = InputQueueInit(static_cast<ZV_S32>(k_queue_buffers), &o);
        st->dpb_storage.pp_buffer_queue[c] = d->pp_buffer_queue[c];
        if (!d->pp_buffer_queue[c]) {
            VLOG_CR("DEC_MEMFAIL, InputQueueInit FAILED!");
            // Releases just the queues built before this one: a failure at channel 2 gives back
            // channels 0 and 1.
            for (ZV_U32 k = 0; k < c; ++k) InputQueueRelease(d->pp_buffer_queue[k]);
            H264ReleaseList(&d->fb_list);
            pthread_mutex_destroy(&d->dpb_mutex);
            pthread_cond_destroy(&d->dpb_cond);
            H264DecHwRelease(&d->hw);
            DWLfree(d);
            return DEC_MEMFAIL;
        }
    }
    d->dec_stat = H264DEC_INITIALIZED;
    // Set only now that everything is built; from here on H264CheckInstance accepts the instance.
    d->checksum = d;
    *out = d;
    if (grp < k_table_groups) {
        s_h264dec_cont[grp] = d;
        VLOG_DBG("s_h264dec_cont[VdGrp=%d]:%p", static_cast<int>(grp), static_cast<void*>(d));
    }
    VLOG_INFO("H264DecInit# OK: VdGrp=%d", static_cast<int>(grp));
    return DEC_OK;
}

// The order carries the work: raise the abort flags, shut the hardware down, drop every hold on
// frame and channel buffers, wait until they are unused, and only then free memory, queues and
// list. Freeing earlier would pull buffers away from a core or a reader that still uses them. A
// null or uninitialised instance is logged and left alone.
ZV_VOID H264DecRelease(H264DecInst* d) {
    VLOG_INFO("H264DecRelease#");
    if (!d) {
        VLOG_CR("H264DecRelease# ERROR: dec_inst == NULL");
        return;
    }
    if (d->checksum != d) {
        VLOG_CR("H264DecRelease# ERROR: Decoder not initialized");
        return;
    }
    H264Storage* st = &d->storage;
    // The instance and its hardware part each have an abort flag. They change together under
    // protect_mutex here, in H264DecAbort and in ZV_H264DecClearAbort, so that code holding the
    // lock sees them agree.
    pthread_mutex_lock(&d->hw.protect_mutex);
    d->abort = 1;
    d->hw.abort = 1;
    pthread_mutex_unlock(&d->hw.protect_mutex);
    // a picture left on the core gives its references back with the core
    H264DecHwRelease(&d->hw);
    H264Dpb* dpb = &st->dpb_records[0];
    // A negative id means that the entry has no frame buffer. Frames still marked for output lose
    // the mark here, before the wait on the list further down, because no more pictures are handed
    // out from this instance.
    for (ZV_U32 i = 0; i < dpb->tot_buffers && i < MAX_FRAME_BUFFER_NUMBER; ++i) {
        const ZV_S32 id = dpb->pic_buff_id[i];
        if (id >= 0 && H264IsBufferOutput(&d->fb_list, static_cast<ZV_U32>(id))) {
            VLOG_DBG("[DPB]VdGrp=%d, dpb->pic_buff_id[%d]:%d before ClearOutput", grp_of(d), static_cast<int>(i), id);
            H264ClearOutput(&d->fb_list, static_cast<ZV_U32>(id));
        }
    }
    // The reference counts are set to zero outright rather than counted down one by one, since the
    // pictures that held the references will not be decoded any further. The list's own mutex
    // guards the counts.
    pthread_mutex_lock(&d->fb_list.ref_count_mutex);
    for (H264FbStat& e : d->fb_list.fb_stat) e.n_ref_count = 0;
    pthread_mutex_unlock(&d->fb_list.ref_count_mutex);
    for (InputQueue* q : d->pp_buffer_queue)
        if (q) InputQueueReturnAllBuffer(q);
    // nobody may hold a frame buffer or a channel buffer once they are freed
    VLOG_DBG("[DPB]VdGrp=%d, ->fb_list.zv_ep.inst_id:%d, before WaitListNotInUse", grp_of(d),
             static_cast<int>(d->fb_list.zv_ep.inst_id));
    // Both waits come after the marks, counts and queued buffers have been given back above.
    // Started earlier, they could wait for holds that this very function has yet to drop.
    H264WaitListNotInUse(&d->fb_list);
    for (InputQueue* q : d->pp_buffer_queue)
        if (q) InputQueueWaitNotUsed(q);
    // Walks all records, not just the one in use. A record with neither an output ring nor buffers
    // was never set up and is skipped.
    for (ZV_U32 v = 0; v < sizeof(st->dpb_records) / sizeof(st->dpb_records[0]); ++v) {
        H264Dpb& r = st->dpb_records[v];
        if (!r.out_buf && !r.tot_buffers) continue;
        VLOG_DBG("Before h264bsdFreeDpb dpbs[%d]->dpb_size:0x%x", static_cast<int>(v), static_cast<unsigned>(r.dpb_size));
        h264bsdFreeDpb(d->dwl, &r);
    }
    H264ReleaseAsicBuffers(d->dwl, &d->hw.asic.asic_buff);
    h264RlcRelease(d);
    free_lanczos(d);
    for (ZV_U32 c = 0; c < 3; ++c) {
        if (!d->pp_buffer_queue[c]) {
            if (d->hw.ppu_cfg[c].enabled)
                VLOG_CR("VdGrp=%d, VdChn=%d, no InputQueueRelease(dec_cont->pp_buffer_queue[i]);", grp_of(d),
                        static_cast<int>(c));
            continue;
        }
        // Both copies of the pointer are cleared along with the queue, as other functions take a
        // null queue to mean that the channel has none.
        InputQueueRelease(d->pp_buffer_queue[c]);
        d->pp_buffer_queue[c] = nullptr;
        st->dpb_storage.pp_buffer_queue[c] = nullptr;
        VLOG_DBG("[MLC]VdGrp=%d, VdChn=%d, dec_cont->pp_buffer_queue[i]:%p, after InputQueueRelease", grp_of(d),
                 static_cast<int>(c), static_cast<void*>(d->pp_buffer_queue[c]));
    }
    // The slot is compared before it is cleared: if a newer instance of the same group has already
    // registered itself there, its entry stays.
    if (d->zv_ep.inst_id < k_table_groups && s_h264dec_cont[d->zv_ep.inst_id] == d) s_h264dec_cont[d->zv_ep.inst_id] = nullptr;
    H264ReleaseList(&d->fb_list);
    h264bsdFreeParamStorage(&st->params);
    for (ZV_U32 i = 0; i < d->sei_count && i < H264_MAX_SEI_PARAMS; ++i) h264bsdFreeSEIParameters(d->sei_params[i]);
    pthread_mutex_destroy(&d->dpb_mutex);
    pthread_cond_destroy(&d->dpb_cond);
    d->checksum = nullptr;
    DWLfree(d);
    VLOG_INFO("H264DecRelease# OK");
}

// Needs an active sequence, so it can succeed only once headers have been decoded and activated.
// Without one it returns ZV_DEC_ABORT when the group's flag 1 is raised, else DEC_ERROR. With one
// it sets up the units, the stride alignment, the units' buffers and the concealment, and marks
// the buffers as configured last.
ZV_S32 H264DecSetInfo(H264DecInst* d, const H264DecConfig* cfg) {
    if (const ZV_S32 rc = H264CheckInstance(d)) return rc;
    if (!cfg) return DEC_PARAM_ERROR;
    const H264SeqParamSet* sps = d->storage.params.active_sps;
    if (!sps) {
        if (ZV_VdecGflag_Check(d->zv_ep.inst_id, 1)) {
            VLOG_NOTICE("VdGrp=%d, GFLAG_ABORT", grp_of(d));
            return ZV_DEC_ABORT;
        }
        return DEC_ERROR;
    }
    d->hw.asic.sps = sps;
    // the stride alignment: at least the shaper's 64 bytes where the core takes a stride, else 16
    const DecHwFeatures* feat = nullptr;
    DWLGetReleaseHwFeaturesByClientType(H264_CLIENT_TYPE, &feat);
    const ZV_U32 stride_support = H264HwFeature(feat, H264DF_DEC_STRIDE);
    VLOG_DBG("shaper_alignment:%d, storage->align:%d, hw_feature->dec_stride_support:%d", 64,
             static_cast<int>(d->storage.dpb_storage.align), static_cast<int>(stride_support));
    PpUnitConfig units[3];
    // The units are copied because the strides may be raised below, and the caller's configuration
    // is to stay as it was given.
    std::memcpy(units, cfg->ppu_cfg, sizeof(units));
    ZV_U32 align = k_min_align_log2;
    if (stride_support) {
        // The values are exponents of two: an align of 7 stays and means 128 bytes, while 4 is
        // raised to 6 and means 64.
        align = cfg->align > k_shaper_align_log2 ? cfg->align : k_shaper_align_log2;
        // A stride of 32 becomes 64. A stride of 0 is left at 0, as it stands for a stride not
        // chosen by the caller rather than for a short one.
        for (PpUnitConfig& u : units)
            if (u.ystride && u.ystride < (1u << k_shaper_align_log2)) u.ystride = 1u << k_shaper_align_log2;
    }
    // The units are set before the new alignment is stored, so a refused configuration leaves the
    // alignment of the hardware part and of the DPB storage unchanged.
    if (H264DecHwSetPpUnits(&d->hw, units) != 0) return DEC_PARAM_ERROR;
    d->hw.align_log2 = align;
    d->storage.dpb_storage.align = align;
    for (PpUnitIntConfig& u : d->hw.ppu_cfg) {
        // Repeated calls keep a unit's existing buffer and allocate only where one is missing, for
        // disabled units too. If an allocation fails, the buffers already obtained stay with their
        // units; a later call keeps them, and H264DecRelease frees them.
        if (u.lanczos_mem.bus_address) continue;
        DwlLinearBuf b{};
        b.mem_type |= 0x200;
        const ZV_S32 rc = DWLMallocLinear(d->dwl, k_lanczos_bytes, &b);
        if (rc != 0) {
            VLOG_CR("DWLMallocLinear failed! ret:%d", rc);
            return DEC_MEMFAIL;
        }
        u.lanczos_mem.virtual_address = reinterpret_cast<uintptr_t>(b.virtual_address);
        u.lanczos_mem.bus_address = b.bus_address;
        u.lanczos_mem.size = b.size;
    }
    // error concealment only where the hardware conceals
    d->hw.asic.ec_enable = H264HwFeature(feat, H264DF_EC_SUPPORT) ? cfg->ec_option : 0;
    // The first nonzero policy stays for the life of the instance, and later calls cannot change
    // it. The concealment option above is taken afresh on each call.
    if (d->hw.asic.ec_policy == 0) d->hw.asic.ec_policy = cfg->ec_policy_option;
    d->pp_enabled = d->hw.asic.pp_enabled;
    if (!d->pp_enabled) VLOG_CR("dec_cont->pp_enabled:%d", 0);
    d->buffers_configured = 1;
    return DEC_OK;
}

// Changes the output of one channel while the sequence goes on. Everything is checked on copies
// first, and the live unit is written only when the new layout is valid and fits the buffers
// already handed out. With no active sequence or a disabled unit there is nothing to change, and
// the call returns DEC_OK.
ZV_S32 H264DecReSetInfo(H264DecInst* d, const H264DecConfig* cfg, ZV_U32 chn) {
    if (const ZV_S32 rc = H264CheckInstance(d)) return rc;
    if (!cfg || chn >= 3) return DEC_PARAM_ERROR;
    const H264SeqParamSet* sps = d->storage.params.active_sps;
    H264DecHw* hw = &d->hw;
    if (!sps || !hw->ppu_cfg[chn].enabled) return DEC_OK;
    // A working copy: the size and strides filled in below do not reach the caller's
    // configuration.
    PpUnitConfig u = cfg->ppu_cfg[chn];
    if (u.enOutputMode == 1) {
        VLOG_CR("H264DecReSetInfo not support ZV_VDEC_OUTPUT_CROP mode!");
        return DEC_PARAM_ERROR;
    }
    // Mode 0 ignores the caller's size and follows the cropped picture, rounded up to even
    // numbers: 1079 rows become 1080, and 1080 stay 1080.
    if (u.enOutputMode == 0) {
        H264PicCrop crop;
        h264bsdCroppingParams(sps, &crop);
        u.scale.width = (crop.crop_out_width + 1) & ~1u;
        u.scale.height = (crop.crop_out_height + 1) & ~1u;
    }
    // The mask tests the low bits of the height. A height of 1082 passes for a frame-only
    // sequence, but with fields allowed 1082 & 3 is 2 and the height is refused, while 1080 passes
    // in both cases.
    const ZV_U32 hmask = sps->frame_mbs_only_flag ? 1u : 3u;  // field pictures: whole rows of both fields
    if ((u.scale.width & 1u) || (u.scale.height & hmask)) {
        VLOG_CR("Illegal scaling output parameters, need align to 2, scale.width:%d, scale.height:%d",
                static_cast<int>(u.scale.width), static_cast<int>(u.scale.height));
        return DEC_PARAM_ERROR;
    }
    // This layout needs a multiple of 4 even in a frame-only sequence, where the check above asks
    // only for an even height.
    if (u.tiled_e == 3 && (u.scale.height & 3u)) {
        VLOG_CR("TILED128x2, height must align to 4.");
        return DEC_PARAM_ERROR;
    }
    const ZV_U32 mono = sps->mono_chrome ? 1 : 0;
    // Held from the first look at the current unit until the new offsets are computed, so that no
    // other holder of the lock meets a layout that is half changed. Each error return below must
    // unlock it.
    pthread_mutex_lock(&hw->pp_mutex);
    // A reference to the live unit, not a copy; it must not be written before all the checks have
    // passed.
    PpUnitIntConfig& cur = hw->ppu_cfg[chn];
    // A stride left 0 keeps the unit's stride while that still holds the new rows, so that an
    // unchanged or smaller output keeps the layout its buffers were sized for; only a row that
    // no longer fits takes a new stride (rounded up to 256).
    ZV_U32 need_y = 0, need_c = 0;
    PpUnitNewStrides(hw->hw_feature, &cur, &u, &need_y, &need_c);
    // With a current stride of 2048, rows that need 1280 keep 2048, while rows that need 3840
    // leave the field at 0 so that a new stride is worked out. Luma and chroma are decided
    // separately, and a stride given by the caller is not replaced.
    if (u.ystride == 0 && need_y <= cur.ystride) u.ystride = cur.ystride;
    if (u.cstride == 0 && need_c <= cur.cstride) u.cstride = cur.cstride;
    // The new unit is checked against the full coded size, not the cropped one: 120 macroblocks
    // across are 1920 samples.
    if (CheckNewPpUnitInfo(hw->hw_feature, 16 * sps->pic_width_in_mbs, 16 * sps->pic_height_in_mbs, &cur, &u) != 0) {
        pthread_mutex_unlock(&hw->pp_mutex);
        VLOG_CR("CheckNewPpUnitInfo failed!");
        return DEC_PARAM_ERROR;
    }
    // Every channel's buffer holds the layout of all units, so the new layout must fit the
    // smallest buffer any channel was given.
    ZV_U32 have = 0;
    // Zero doubles as "none found yet". With channel sizes of 4 MB and 3 MB the result is 3 MB; if
    // no enabled channel has a buffer, it stays 0 and the size check is skipped, as there is
    // nothing to fit into yet.
    for (ZV_U32 c = 0; c < 3; ++c)
        if (hw->ppu_cfg[c].enabled && d->chn_count[c] && (have == 0 || d->chn_size[c] < have)) have = d->chn_size[c];
    if (have) {
        // The new layout is tried on a copy of all three units, because a change in one unit
        // changes the total that every buffer must hold. A layout that cannot be sized or is too
        // large is dropped without a trace in the live units.
        PpUnitIntConfig proposed[3];
        std::memcpy(proposed, hw->ppu_cfg, sizeof(proposed));
        UpdatePpUnitConfig(hw->hw_feature, &proposed[chn], &u);
        const ZV_U32 need = CalcPpUnitBufferSize(proposed, mono);
        if (need == ZV_PPU_SIZE_FAILED || need > have) {
            pthread_mutex_unlock(&hw->pp_mutex);
            VLOG_CR("CheckNewPp buffer size failed, buf_size:%d, old buffer size:%d!", static_cast<int>(need),
                    static_cast<int>(have));
            return DEC_PARAM_ERROR;
        }
    }
    UpdatePpUnitConfig(hw->hw_feature, &cur, &u);
    CalcPpUnitBufferSize(hw->ppu_cfg, mono);  // the units' offsets in the new layout
    pthread_mutex_unlock(&hw->pp_mutex);
    return DEC_OK;
}

// Needs both an active sequence set and an active picture set. The result is zeroed only after
// these checks, so on an error the caller's structure keeps its old contents.
ZV_S32 H264DecGetInfo(H264DecInst* d, H264DecInfo* info) {
    if (!d || !info) {
        VLOG_CR("H264DecGetInfo# ERROR: dec_inst or dec_info is NULL");
        return DEC_PARAM_ERROR;
    }
    if (d->checksum != d) {
        VLOG_CR("H264DecGetInfo# ERROR: Decoder not initialized");
        return DEC_NOT_INITIALIZED;
    }
    const H264SeqParamSet* sps = d->storage.params.active_sps;
    if (!sps || !d->storage.params.active_pps) {
        VLOG_CR("H264DecGetInfo# ERROR: Headers not decoded yet");
        return DEC_HDRS_NOT_RDY;
    }
    std::memset(info, 0, sizeof(*info));
    // This is the coded size in whole macroblocks: 120 by 68 gives 1920 by 1088. The visible 1080
    // rows of such a stream appear in the crop fields below.
    info->pic_width = 16 * sps->pic_width_in_mbs;
    info->pic_height = 16 * sps->pic_height_in_mbs;
    info->mono_chrome = sps->mono_chrome;
    info->chroma_format_idc = sps->chroma_format_idc;
    info->interlaced_sequence = sps->frame_mbs_only_flag ? 0 : 1;
    info->pp_enabled = d->pp_enabled;
    // One depth is reported for both planes, and a single plane deeper than 8 bits is enough for
    // 10: luma 8 with chroma 10 gives 10.
    info->bit_depth = sps->bit_depth_luma == 8 && sps->bit_depth_chroma == 8 ? 8 : 10;
    info->u32RefFramesNum = sps->num_ref_frames;
    const H264VuiParameters* vui = sps->vui_parameters_present_flag ? sps->vui_parameters : nullptr;
    // Pictures need no reordering in three cases: the caller asked for none, the order count type
    // is 2, for which output order equals decoding order, or the VUI states that zero frames are
    // reordered.
    bool no_reorder = d->storage.no_reordering || sps->pic_order_cnt_type == 2;
    if (!no_reorder && vui && vui->bitstream_restriction_flag && vui->max_num_reorder_frames == 0) no_reorder = true;
    // The member no_reorder is the intra-only mode of H264DecSetParam, not the local variable of
    // that name, and it wins with a single buffer. Otherwise a reordering stream with max_dpb_size
    // 4 gets 5. Without reordering, 3 reference frames give 4, and no reference frames give 2.
    if (d->no_reorder) info->pic_buff_size = 1;
    else if (!no_reorder) info->pic_buff_size = sps->max_dpb_size + 1;
    else info->pic_buff_size = sps->num_ref_frames ? sps->num_ref_frames + 1 : 2;
    // Looks at the live DPB's setting, which H264DecSetNoReorder can change in mid-stream, and
    // falls back to the count above when no DPB exists yet.
    info->multi_buff_pp_size = d->storage.dpb && d->storage.dpb->no_reordering ? 2 : info->pic_buff_size;
    H264PicCrop crop;
    h264bsdCroppingParams(sps, &crop);
    info->crop_params.crop_left_offset = crop.crop_left_offset;
    info->crop_params.crop_out_width = crop.crop_out_width;
    info->crop_params.crop_top_offset = crop.crop_top_offset;
    info->crop_params.crop_out_height = crop.crop_out_height;
    info->output_format = sps->mono_chrome ? 6 : 2;
    // colour description of the VUI; without one the unspecified values (2)
    info->colour_primaries = info->transfer_characteristics = info->matrix_coefficients = 2;
    if (vui) {
        info->video_range = vui->video_full_range_flag;
        info->colour_description_present_flag = vui->colour_description_present_flag;
        info->colour_primaries = vui->colour_primaries;
        info->transfer_characteristics = vui->transfer_characteristics;
        info->matrix_coefficients = vui->matrix_coefficients;
    }
    h264GetSar(&d->storage.params, &info->sar_width, &info->sar_height);
    info->dpb_mode = d->hw.dpb_mode;
    info->h264_base_mode = d->base_mode == 1 ? 1 : 0;
    return DEC_OK;
}

// Records the output order and decoding mode. Only a real change of the intra-only mode resets
// old_sps_id; repeating the current mode causes no new buffer set-up. The output order goes to the
// storage alone, so a DPB already in use keeps its own setting here.
ZV_S32 H264DecSetParam(H264DecInst* d, ZV_U32 output_order, ZV_U32 mode_flags) {
    if (!d) {
        VLOG_CR("ERROR: dec_inst is NULL");
        return DEC_PARAM_ERROR;
    }
    if (const ZV_S32 rc = H264CheckInstance(d)) return rc;
    d->storage.no_reordering = output_order ? 1 : 0;
    // one decode mode at a time: intra only, gradual decoding refresh, or neither
    const bool intra = (mode_flags & H264_MODE_INTRA_ONLY) != 0;
    // intra only keeps one buffer: a change sets the sequence's buffers up again at its next
    // activation
    if ((d->no_reorder != 0) != intra) d->storage.params.old_sps_id = H264_MAX_SPS;
    d->storage.dpb_storage.skip_non_intra = intra ? 1 : 0;
    d->no_reorder = intra ? 1 : 0;
    // Intra only wins when the caller sets both mode flags.
    d->gdr_mode = !intra && (mode_flags & H264_MODE_GDR) ? 1 : 0;
    return DEC_OK;
}

// Unlike H264DecSetParam, this also writes the setting into the DPB in use, if there is one, so it
// reaches the running sequence. The lock keeps both copies in step.
ZV_S32 H264DecSetNoReorder(H264DecInst* d, ZV_U32 value) {
    if (const ZV_S32 rc = H264CheckInstance(d)) return rc;
    VLOG_NOTICE("VdGrp=%d, no_output_reordering=%d", grp_of(d), static_cast<int>(value));
    pthread_mutex_lock(&d->hw.protect_mutex);
    d->storage.no_reordering = value;
    if (d->storage.dpb) d->storage.dpb->no_reordering = value;
    pthread_mutex_unlock(&d->hw.protect_mutex);
    return DEC_OK;
}

// Only records the number; the DPB and the channel buffers are not resized by this call.
ZV_S32 H264DecUseExtraFrmBuffers(H264DecInst* d, ZV_U32 n) {
    if (const ZV_S32 rc = H264CheckInstance(d)) return rc;
    d->storage.n_extra_frm_buffers = n;
    VLOG_DBG("dec_cont->storage.n_extra_frm_buffers:%d", static_cast<int>(n));
    return DEC_OK;
}

// The caller repeats this call during a change of sequence. While old buffers remain, each call
// returns one in buf_to_free, whatever channel was asked for. With 3 buffers in channel 0 and 2 in
// channel 1, five calls do so, and the sixth rebuilds the queues and reports the new size. Both
// phases return DEC_WAITING_FOR_BUFFER; next_buf_size stays 0 in the first.
ZV_S32 H264DecGetBufferInfo(H264DecInst* d, H264DecBufferInfo* info, ZV_U32 chn) {
    if (info) std::memset(info, 0, sizeof(*info));
    if (!d || !info || chn >= 3) {
        VLOG_CR("dec_cont:%p, mem_info:%p", static_cast<void*>(d), static_cast<void*>(info));
        return DEC_PARAM_ERROR;
    }
    if (const ZV_S32 rc = H264CheckInstance(d)) return rc;
    H264Storage* st = &d->storage;
    if (st->release_buffer) {
        // the old sequence's buffers come back, the last added first, channel by channel
        for (ZV_U32 c = 0; c < 3; ++c) {
            if (d->chn_count[c] == 0) continue;
            info->buf_to_free = d->chn_buffers[c][--d->chn_count[c]];
            std::memset(&d->chn_buffers[c][d->chn_count[c]], 0, sizeof(DwlLinearBuf));
            VLOG_DBG("buffer:%p, dec_cont->buf_num:%d, dec_cont->ext_buffer_num:%d", info->buf_to_free.virtual_address,
                     static_cast<int>(d->buf_num), static_cast<int>(d->chn_count[c]));
            VLOG_DBG("VdGrp=%d, VdChn=%d, buffer to free BlkId:0x%x, left:%d", grp_of(d), static_cast<int>(c),
                     info->buf_to_free.BlkId, static_cast<int>(d->chn_count[c]));
            return DEC_WAITING_FOR_BUFFER;
        }
        // Reached only when every channel has handed back its last buffer. Clearing the request
        // here makes the rebuild happen once per change of sequence.
        st->release_buffer = 0;
        for (ZV_U32 c = 0; c < 3; ++c) {
            if (!d->pp_buffer_queue[c]) continue;
            // A fresh queue replaces the old one because its entries describe buffers that the
            // caller has just taken back. The new pointer goes into both places that hold it.
            InputQueueRelease(d->pp_buffer_queue[c]);
            VdecOwnerInfo o{};
            o.stModInfo.enModId = ZV_ID_VDEC;
            o.stModInfo.s32GrpId = static_cast<ZV_S32>(d->zv_ep.inst_id);
            o.stModInfo.s32ChnId = static_cast<ZV_S32>(c);
            d->pp_buffer_queue[c] = InputQueueInit(static_cast<ZV_S32>(k_queue_buffers), &o);
            st->dpb_storage.pp_buffer_queue[c] = d->pp_buffer_queue[c];
            if (!d->pp_buffer_queue[c]) {
                VLOG_CR("dec_cont->pp_buffer_queue[i] == NULL");
                return DEC_MEMFAIL;
            }
        }
        // These two marks stay down until H264DecAddBuffer delivers the first buffer for the new
        // sequence.
        st->dpb_storage.ext_buffer_added = 0;
        d->ext_buffers_ready = 0;
        VLOG_DBG(" next_buf_size=%d", 0);
    }
    info->buf_num = d->buf_num;
    VLOG_DBG("pp buffer mem_info->buf_num:%d, dec_cont->buf_num:%d, dec_cont->n_guard_size:%d, %d",
             static_cast<int>(info->buf_num), static_cast<int>(d->buf_num), static_cast<int>(d->n_guard_size),
             static_cast<int>(d->chn_need[chn]));
    // A need of 0 means that the channel has all the buffers it asked for; H264DecAddBuffer sets
    // it when the last one arrives.
    if (d->chn_need[chn] == 0) {
        VLOG_DBG("mem_info->buf_num:%d, dec_cont->buf_num:%d, dec_cont->n_guard_size:%d", static_cast<int>(info->buf_num),
                 static_cast<int>(d->buf_num), static_cast<int>(d->n_guard_size));
        VLOG_DBG("mem_info->next_buf_size:%d 0x%x", static_cast<int>(info->next_buf_size),
                 static_cast<unsigned>(info->next_buf_size));
        return DEC_OK;
    }
    info->next_buf_size = d->chn_need[chn];
    return DEC_WAITING_FOR_BUFFER;
}

// Takes one buffer for a channel; its bus address must be at least 64 and a multiple of 32, and
// its size must cover the channel's need. With a buf_num of 6, the first five calls return
// DEC_WAITING_FOR_BUFFER and the sixth returns DEC_OK.
ZV_S32 H264DecAddBuffer(H264DecInst* d, DwlLinearBuf* buf, ZV_U32 chn) {
    if (!d || !buf || chn >= 3 || buf->bus_address < 64 || (buf->bus_address & 31u) ||
        buf->size < d->chn_need[chn]) {
        VLOG_CR("dec_inst:%p, info:%p", static_cast<void*>(d), static_cast<void*>(buf));
        return DEC_PARAM_ERROR;
    }
    if (const ZV_S32 rc = H264CheckInstance(d)) return rc;
    if (!d->pp_buffer_queue[chn]) return DEC_PARAM_ERROR;
    if (d->chn_count[chn] >= MAX_FRAME_BUFFER_NUMBER) {
        VLOG_CR("VdGrp=%d, VdChn=%d, dec_cont->ext_buffer_num:%d >= MAX_FRAME_BUFFER_NUMBER:%d", grp_of(d),
                static_cast<int>(chn), static_cast<int>(d->chn_count[chn]), MAX_FRAME_BUFFER_NUMBER);
        return DEC_EXT_BUFFER_REJECTED;
    }
    VLOG_DBG("VdGrp=%d, Before InputQueueAddBuffer, dec_cont->ext_buffer_num:%d, chn=%d", grp_of(d),
             static_cast<int>(d->chn_count[chn]), static_cast<int>(chn));
    // The queue takes the buffer before it is recorded, so a rejected one is not counted and
    // H264DecGetBufferInfo will not hand it out later as one to free.
    if (InputQueueAddBuffer(d->pp_buffer_queue[chn], buf) != 0) return DEC_EXT_BUFFER_REJECTED;
    d->chn_buffers[chn][d->chn_count[chn]++] = *buf;
    // Keeps the size of the buffer added last; H264DecReSetInfo measures a new layout against this
    // value.
    d->chn_size[chn] = buf->size;
    d->n_ext_buf_size = buf->size;
    d->storage.dpb_storage.ext_buffer_added = 1;
    d->ext_buffers_ready = 1;
    if (d->chn_count[chn] < d->buf_num) return DEC_WAITING_FOR_BUFFER;
    d->chn_need[chn] = 0;
    return DEC_OK;
}

// Stores the output side's state for a buffer that it holds. A channel without a queue, a buffer
// foreign to the queue and one not held all return 0 with nothing stored, so the return value does
// not tell whether the state was kept.
ZV_S32 ZV_H264DecSetBufferInfo(H264DecInst* d, const DwlLinearBuf* buf, ZV_U32 status, ZV_U32 chn) {
    if (buf)
        VLOG_DBG("stMem.BlkId:0x%x, .virtual_address::%p, .bus_address:0x%llx, .size:0x%x", buf->BlkId, buf->virtual_address,
                 static_cast<unsigned long long>(buf->bus_address), buf->size);
    if (!d || !buf) {
        VLOG_CR("dec_inst:%p, pstBufInfo:%p", static_cast<const void*>(d), static_cast<const void*>(buf));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    if (const ZV_S32 rc = H264CheckInstance(d)) return rc;
    if (chn >= 3) return DEC_PARAM_ERROR;
    InputQueue* q = d->pp_buffer_queue[chn];
    if (!q) {
        VLOG_CR("pp_buffer_queue has been released");
        return 0;
    }
    // The queue's state of a buffer says that the output side holds it: the next picture marks it
    // held, and the give-back of the consumed picture returns it to the decoder and clears the
    // state in one step. So the output side's states apply only to a buffer it holds, a buffer
    // of this channel's present queue (one of a queue rebuilt for a new sequence would mark
    // whichever buffer took its place, which then never came free again); and its "returned",
    // told just before that give-back, leaves the state to the give-back (cleared first, the
    // give-back would take the buffer for one never shown and leave it out of the queue).
    const int e = pthread_mutex_lock(&q->queue_mutex);
    if (e != 0) {
        VLOG_CR("VdGrp=%d, SetBufStatus failed! 0x%x", grp_of(d), static_cast<unsigned>(ZV_ERR_VDEC_OS));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    const ZV_S32 i = buf->qid;
    // The index is checked for a negative value before the cast, which would turn -1 into a huge
    // number. The bus addresses are compared as well, because after a rebuild the same index can
    // belong to a different buffer.
    const bool ours = i >= 0 && static_cast<ZV_U32>(i) < q->n_buffers && q->buffers[i].bus_address == buf->bus_address;
    // Held means out of the fifo and with a nonzero state in the queue. Both are read under the
    // queue's mutex, and the messages after the unlock use only these results.
    const bool held = ours && !q->buffer_in_fifo[i] && q->enIQStatus[i] != 0;
    if (held && status != 0) q->enIQStatus[i] = status;
    pthread_mutex_unlock(&q->queue_mutex);
    if (!ours)
        VLOG_WARN("VdGrp=%d, VdChn=%d, BlkId:0x%x qid:%d is no buffer of the channel's queue, state %d not kept", grp_of(d),
                  static_cast<int>(chn), buf->BlkId, static_cast<int>(i), static_cast<int>(status));
    else if (!held && status != 0)
        VLOG_DBG("VdGrp=%d, VdChn=%d, BlkId:0x%x qid:%d is not on the output side, state %d not kept", grp_of(d),
                 static_cast<int>(chn), buf->BlkId, static_cast<int>(i), static_cast<int>(status));
    return 0;
}

// Reads the state from raw bytes: 32-bit values at offsets 0, 4 and 40 and a 64-bit start at 32,
// so the block must be at least 44 bytes long. Copying the values out puts no alignment demand on
// the block. It works by group number and needs no instance.
ZV_VOID H264DecSetStreamBufState(ZV_U32 grp, const ZV_VOID* state) {
    if (!state) return;
    const auto* b = static_cast<const ZV_U8*>(state);
    ZV_U32 active = 0, supplied = 0, stopped = 0;
    ZV_U64 start = 0;
    std::memcpy(&active, b + 0, 4);
    std::memcpy(&supplied, b + 4, 4);
    std::memcpy(&start, b + 32, 8);
    std::memcpy(&stopped, b + 40, 4);
    DWLLowLatencyUpdate(grp, active, start, supplied, stopped);
}

// Makes the decoder stop soon without tearing anything down. It marks the list and queues as
// aborted, raises the flags, and then ends whatever hardware step is being waited for.
// H264DecAbortAfter does the clean-up, and ZV_H264DecClearAbort lets decoding start again.
ZV_S32 H264DecAbort(H264DecInst* d, ZV_U32 grp_status) {
    if (const ZV_S32 rc = H264CheckInstance(d)) return rc;
    const int grp = grp_of(d);
    pthread_mutex_lock(&d->hw.protect_mutex);
    d->fb_list.enFbListStatus = static_cast<ZV_U32>(ZV_VDEC_FsmSts2CdcFifoSts(static_cast<ZV_S32>(grp_status)));
    VLOG_DBG("[DPB]VdGrp=%d, ->fb_list.enFbListStatus:%d ", grp, static_cast<int>(d->fb_list.enFbListStatus));
    H264SetAbortStatusInList(&d->fb_list);
    for (ZV_U32 c = 0; c < 3; ++c) {
        if (!d->pp_enabled || !d->hw.ppu_cfg[c].enabled || !d->pp_buffer_queue[c]) continue;
        // Status 2 empties the queue by a reset and status 1 only marks it aborted; with other
        // values the queue is left as it is.
        if (d->fb_list.enFbListStatus == 2) InputQueueReset(d->pp_buffer_queue[c]);
        else if (d->fb_list.enFbListStatus == 1) InputQueueSetAbort(d->pp_buffer_queue[c]);
    }
    d->abort = 1;
    d->hw.abort = 1;
    VLOG_NOTICE("VdGrp=%d, fb_list.enFbListStatus:%d, dec_cont->abort=%d DEC_ABORTED", grp,
                static_cast<int>(d->fb_list.enFbListStatus), 1);
    pthread_mutex_unlock(&d->hw.protect_mutex);
    H264DecHwLowLatencyAbort(&d->hw);  // a picture waiting for data that will not come ends now

    pthread_mutex_lock(&d->hw.protect_mutex);
    // The status and the command buffer id are copied under the lock, and the choice below uses
    // the copies. A status of 20 becomes 30 and cancels the reservation, 22 stays and cancels the
    // wait on the command buffer, and 5 becomes 30 with nothing to cancel.
    const ZV_U32 was = d->hw.enContStatus;
    if (was <= 21) d->hw.enContStatus = 30;
    VLOG_INFO("VdGrp=%d, enContStatus:%d %d ", grp, static_cast<int>(d->hw.enContStatus), static_cast<int>(was));
    const ZV_U32 cmdbuf = d->hw.cmdbuf_id;
    pthread_mutex_unlock(&d->hw.protect_mutex);
    if (was == 20) {
        const ZV_S32 rc = ZV_DWLReserveCmdBufAbort(d->zv_ep.inst_id, cmdbuf, d->dwl);
        // A failed cancel is only logged, as the abort flags are already up; the function still
        // returns DEC_OK.
        if (rc != 0) VLOG_WARN("VdGrp=%d, DWLReserveCmdBufAbort ret:%d", grp, rc);
    } else if (was == 22 && cmdbuf != 0xFFFFFFFFu) {
        const ZV_S32 rc = ZV_DWLWaitCmdbufAbort(d->zv_ep.inst_id, cmdbuf, d->dwl);
        if (rc != 0) VLOG_WARN("VdGrp=%d, cmdbuf_id:%d, DWLWaitCmdbufAbort ret:%d", grp, static_cast<int>(cmdbuf), rc);
    }
    return DEC_OK;
}

// Puts an aborted instance back to the state before the first picture while keeping its queues and
// memory. Hardware must be idle first, then undelivered pictures return their buffers, and then
// the stream state is cleared. The abort flags stay raised until ZV_H264DecClearAbort.
ZV_S32 H264DecAbortAfter(H264DecInst* d, ZV_U32 grp_status) {
    if (const ZV_S32 rc = H264CheckInstance(d)) return rc;
    const int grp = grp_of(d);
    H264Storage* st = &d->storage;
    pthread_mutex_lock(&d->hw.protect_mutex);
    // Read under the lock into a local, so that the stop below can be called with the lock free.
    const bool running = d->hw.asic_running != 0;
    pthread_mutex_unlock(&d->hw.protect_mutex);
    if (running || d->hw.hw_reserved) H264DecHwStop(&d->hw);  // outside the lock: it takes it itself
    H264DecHwMcWaitIdle(&d->hw);  // pictures on the cores end before the DPB is emptied
    VdecMcOrderReset(&d->hw.mc_order);  // the inputs still waiting go with the stream input's reset
    // a picture gathered from inputs the reset takes back: it holds only its references
    if (d->mc_gather_at) H264DecrementDPBRefCount(st->dpb);
    d->mc_gather_at = nullptr;
    d->hw.mc_held = 0;
    pthread_mutex_lock(&d->hw.protect_mutex);
    // pictures released by the DPB but not yet queued give their channel buffers back
    for (H264Dpb& dpb : st->dpb_records) {
        if (!dpb.out_buf) continue;
        // The output ring has one entry more than the DPB's size, capped at H264_DPB_ENTRIES: a
        // size of 4 gives a ring of 5.
        const ZV_U32 ring = (dpb.dpb_size < H264_DPB_ENTRIES ? dpb.dpb_size : H264_DPB_ENTRIES - 1) + 1;
        // Starts at the oldest undelivered picture and wraps around: with a ring of 5, a read
        // index of 3 and 3 pictures waiting, it visits entries 3, 4 and 0. The second limit stops
        // it after one full round, so no entry is returned twice.
        for (ZV_U32 k = 0, i = dpb.out_index_r; k < dpb.num_out && k < ring; ++k, i = (i + 1) % ring) {
            H264DpbOutPicture& o = dpb.out_buf[i];
            if (d->pp_enabled)
                for (ZV_U32 c = 0; c < 3; ++c)
                    if (o.pp_data[c])
                        VLOG_DBG("[DWF]VdGrp=%d, VdChn=%d, Abort and InputQueueReturnBuffer: BlkId=0x%x u64SeqNum:%lld",
                                 grp, static_cast<int>(c), o.pp_data[c]->BlkId, static_cast<long long>(o.zv_ep.u64SeqNum));
            H264DpbReturnPpBuffers(&dpb, o.pp_data, &o.zv_ep);
        }
        // the DPB's pictures give their DMV buffers back as the DPB is emptied
        for (ZV_U32 i = 0; i <= dpb.dpb_size && i < H264_DPB_ENTRIES; ++i)
            if (dpb.buffer[i].dmv_data) VLOG_DBG("[DMV]VdGrp=%d, i:%d, before H264ReturnDMVBuffer", grp, static_cast<int>(i));
        h264EmptyDpb(&dpb);
    }
    H264ResetOutFifoInList(&d->fb_list);
    h264bsdClearStorage(st);
    h264RestorePatchedBytes(&d->frame_num_patch, 1);  // the stream as the caller gave it
    VLOG_DBG("dec_cont->dec_stat:%d => DEC_INITIALIZED", static_cast<int>(d->dec_stat));
    d->eos_returned = 0;
    d->dec_stat = H264DEC_INITIALIZED;
    d->pic_number = 0;
    // These describe a picture in progress. Left set, they would make the first slice of the next
    // stream look like the continuation of a picture that no longer exists.
    d->pic_started = d->slice_accepted = d->alloc_buffer = d->skip_aub_check = 0;
    d->first_field_pending = d->second_field_pending = 0;
    d->nal_pending = 0;
    d->curr_data = nullptr;
    d->prev_pic_idr = 0;
    // run-length mode ends with the stream (its work buffers stay for the next one)
    d->hw.asic.rlc_mode = 0;
    d->rlc_enter = d->aso_rlc = d->rlc_ready = d->rlc_last_read = 0;
    d->aso_keep_state = d->aso_keep_len = d->aso_resumed = 0;
    d->picture_broken = 0;
    // Clears the order count state, so nothing of the old stream's counting carries over into the
    // next one.
    std::memset(&d->poc, 0, sizeof(d->poc));
    d->fb_list.enFbListStatus = static_cast<ZV_U32>(ZV_VDEC_FsmSts2CdcFifoSts(static_cast<ZV_S32>(grp_status)));
    VLOG_DBG("[DPB]VdGrp=%d, ->fb_list.enFbListStatus:%d ", grp, static_cast<int>(d->fb_list.enFbListStatus));
    // Only the 30 that H264DecAbort wrote goes back to 0; another status is not overwritten.
    if (d->hw.enContStatus == 30) d->hw.enContStatus = 0;
    VLOG_INFO("VdGrp=%d, enContStatus:%d", grp, static_cast<int>(d->hw.enContStatus));
    pthread_mutex_unlock(&d->hw.protect_mutex);
    return DEC_OK;
}

// The last step of an abort. List and queues accept work again first, then the buffers rejoin
// their queues, and the two flags drop at the end, all under protect_mutex, so a holder of that
// lock never finds decoding allowed with queues that still refuse.
ZV_S32 ZV_H264DecClearAbort(H264DecInst* d) {
    if (const ZV_S32 rc = H264CheckInstance(d)) return rc;
    pthread_mutex_lock(&d->hw.protect_mutex);
    H264ClearAbortStatusInList(&d->fb_list);
    for (ZV_U32 c = 0; c < 3; ++c) {
        InputQueue* q = d->pp_buffer_queue[c];
        if (!d->pp_enabled || !d->hw.ppu_cfg[c].enabled || !q) continue;
        InputQueueClearAbort(q);
        // buffers given back while the queue refused them join it again (the queue skips the
        // ones it holds and the ones the output side still shows)
        for (ZV_U32 k = 0; k < d->chn_count[c]; ++k) InputQueueReturnBuffer(q, &d->chn_buffers[c][k]);
    }
    d->abort = 0;
    d->hw.abort = 0;
    pthread_mutex_unlock(&d->hw.protect_mutex);
    return DEC_OK;
}

// Touches only the frame-buffer list; the decoding state, the channel queues and the abort flags
// stay as they are.
ZV_S32 ZV_H264DecResetVdChnOutFifoInList(H264DecInst* d, ZV_U32 chn) {
    if (!d) {
        VLOG_CR(" dec_inst is NULL");
        return DEC_PARAM_ERROR;
    }
    ZV_H264ResetChnOutFifoInList(&d->fb_list, chn);
    return DEC_OK;
}

}  // extern "C"
