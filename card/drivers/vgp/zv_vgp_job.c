/* zv_vgp: the engine's hooks of the job flow: attribute and frame checks, output preparation
 * before a start, the path of a job (normal, compressed, in-place), its outputs and their
 * release. */
#include "zv_pool_kapi.h"
#include "zv_vgp_drv.h"

/* Checks the card addresses a job will touch, builds its output frames and picks the routine that
   starts it. Setting an attribute runs vgp_attr_set_check, which converts the formats in place
   before validating them; a user send runs vgp_user_frame_check, which repeats the address checks.
   vgp_job_start then fills wq->cur_out from the attribute and starts an in-place, compressed or
   normal pass. cur_out is the state shared with vgp_outputs_release, which gives back the blocks
   recorded there. The checks return 0 when they pass. */
s32 vgp_phys_range_check(u64 phys, u64 size) { return eng_phys_range_check(&g_vgpdev, phys, size); }

static u64 frame_bytes(u16 fmt, u32 stride, u32 h) { return ivps_buf_size_calc_v2(stride * h, fmt); }

/* The planes of an uncompressed picture that user space names by address. */
static s32 planes_check(u16 fmt, u32 stride, u32 h, u64 luma, u64 chroma) {
    u64 l = (u64)stride * h;
    /* Formats without bit 15, and 0x8010 although it has the bit, are checked as a single plane of
       stride * h bytes. vgp_attr_set_check uses the same test when it sets stride_c. */
    if (!(fmt & 0x8000u) || fmt == 0x8010) return vgp_phys_range_check(luma, l);
    /* A chroma plane that does not directly follow luma is a range of its own, sized as the total
       less luma: with stride 1920 and 1080 rows luma takes 2073600 bytes, so a total of 3110400
       leaves 1036800 for chroma. */
    if (chroma && chroma != luma + l)
        return vgp_phys_range_check(luma, l) || vgp_phys_range_check(chroma, frame_bytes(fmt, stride, h) - l)
                   ? VGP_ERR_PARAM
                   : 0;
    /* Chroma is zero or directly behind luma here, so one range covers both planes. */
    return vgp_phys_range_check(luma, frame_bytes(fmt, stride, h));
}

s32 vgp_wq_frame_check(engine_wq *wq, const ivps_frame *f) {
    const vgp_wq_attr *a = vgp_attr_of(wq);
    if (a->inplace) return 0;
    /* A count of 0 stands for the single output in out[0]; the same rule is used wherever outputs
       are walked. */
    const u32 n = a->fb_out_num ? a->fb_out_num : 1u;
    for (u32 k = 0; k < n && k < VGP_OUT_MAX; k++) {
        s32 rc = eng_rgb_order_check(wq->dev, (u32)wq->wq_idx, f->format, a->out[k].format);
        if (rc) return rc;
    }
    return 0;
}

static s32 attr_addrs_check(engine_wq *wq);

s32 vgp_user_frame_check(engine_wq *wq, const ivps_frame *f) {
    s32 rc = vgp_wq_frame_check(wq, f);
    if (rc) return rc;
    if (attr_addrs_check(wq)) return VGP_ERR_PARAM;
    if (f->fbc_en || !f->blk.addr) return 0; /* given by block id: the pool resolves it */
    if (planes_check(f->format, f->stride, f->h, f->blk.addr, f->blk.addr_c)) {
        VGP_E("wq[%d] input planes addr:%llx addr_c:%llx are not card memory of a block\n", wq->wq_idx,
              (unsigned long long)f->blk.addr, (unsigned long long)f->blk.addr_c);
        return VGP_ERR_PARAM;
    }
    return 0;
}

/* The layers a job reads by address: layer 0 with its alpha plane and the overlays. */
static s32 layers_check(const vgp_wq_attr *a) {
    for (u32 j = 0; j < VGP_LAYER_MAX; j++) {
        const vgp_layer_cfg *l = &a->layer[j];
        /* A zero address is no error: vgp_layer_addr then falls back to the layer's block id. */
        if (!l->en || l->addr_none || !l->addr) continue;
        /* Layer 0 keeps its stride in bytes, overlays keep theirs in pixels. The conversion rounds
           up: 100 pixels of 1 bit give (100 + 7) / 8 = 13 bytes. */
        u32 sb = j == 0 ? l->stride : ((u32)ivps_bits_per_pixel_luma(l->format) * l->stride + 7u) / 8u;
        s32 bad = j == 0 ? planes_check(l->format, sb, l->height, l->addr, l->addr_c)
                         : vgp_phys_range_check(l->addr, (u64)sb * l->height);
        /* The alpha plane is read with layer 0's own stride, so it is sized with it too. */
        if (!bad && j == 0 && l->sp_alpha_en) bad = vgp_phys_range_check(l->sp_alpha_addr, (u64)sb * l->height);
        if (bad) {
            VGP_E("layer[%d] addr:%llx is not card memory of a block\n", j, (unsigned long long)l->addr);
            return VGP_ERR_PARAM;
        }
    }
    return 0;
}

/* The memory the attribute names by address (the caller output, the layers): checked at the
 * attribute set and again at every user send, whose job then holds its blocks. */
static s32 attr_addrs_check(engine_wq *wq) {
    const vgp_wq_attr *a = vgp_attr_of(wq);
    if (a->mem_spec && !a->inplace) {
        const vgp_out_attr *o = &a->out[0];
        /* A compressed output cannot go to caller memory and is refused here. A zero second
           address means that chroma follows luma. */
        if (o->fbc_en || planes_check(o->format, o->stride, o->height, a->mem_spec_addr[0], a->mem_spec_addr[1])) {
            VGP_E("wq[%d] output addr:%llx is not card memory of a block\n", wq->wq_idx,
                  (unsigned long long)a->mem_spec_addr[0]);
            return VGP_ERR_PARAM;
        }
    }
    return layers_check(a);
}

s32 vgp_attr_set_check(engine_wq *wq) {
    vgp_wq_attr *a = vgp_attr_of(wq);
    /* The count is checked first because the loop below indexes out[] with it. */
    if (a->fb_out_num > VGP_OUT_MAX) {
        VGP_E("[VGP] fb_out_num: %d is error. Must be between 0-32.\n", a->fb_out_num);
        return VGP_ERR_PARAM;
    }
    u32 n = a->fb_out_num ? a->fb_out_num : 1u;
    for (u32 i = 0; i < n; i++) {
        /* The attribute itself is rewritten, so it must arrive with the caller's format numbers;
           the checks that follow test bits of the converted value. */
        a->out[i].format = frameformat_global2ivps(a->out[i].format);
        a->out[i].stride_c = ((a->out[i].format & 0x8000u) && a->out[i].format != 0x8010) ? a->out[i].stride : 0;
    }
    for (u32 j = 0; j < VGP_LAYER_MAX; j++)
        if (a->layer[j].en) a->layer[j].format = frameformat_global2ivps(a->layer[j].format);
    if (vgp_attr_validity_check(a)) return VGP_ERR_PARAM;
    return attr_addrs_check(wq);
}

s32 vgp_filter_extra(engine_wq *wq, const ZV_IVPS_FILTER_T *f) {
    /* The flag comes with the filter but is kept in the attribute, where the frame checks,
       vgp_job_outputs and vgp_job_start branch on it. */
    vgp_attr_of(wq)->inplace = (u8)f->bInplace;
    return 0;
}

/* ---- outputs ---- */
static void out_stamp(ivps_frame *o, const ivps_frame *in, u32 wq) {
    o->chn_id = (u8)wq;
    o->pts = in->pts;
    o->seq_num = in->seq_num;
    o->reserve = in->reserve;
    o->frame_flag = in->frame_flag;
    /* out_stamp has to run before out_buffer, which sets the header sizes of a lossless output;
       the other order would wipe them. */
    o->header_size = o->header_size_c = 0;
}

static s32 out_buffer(engine_wq *wq, ivps_frame *o) {
    u32 pool = eng_attr_pool(wq);
    u64 size, off_c;
    if (!o->fbc_en) {
        size = frame_bytes(o->format, o->stride, o->h);
        off_c = (u64)o->stride * o->h;
    } else {
        /* A compressed plane has 128 header bytes for every two rows in front of its data. With
           stride 1920 and 1080 rows the header is 540 * 128 = 69120, off_c is 2142720, and the
           size is 3214080, or 4285440 for 4:2:2. */
        u32 header = (o->h / 2u) * 128u;
        off_c = (u64)o->stride * o->h + header;
        size = ivps_yuv422_format_or_not(o->format) ? 2u * off_c : off_c * 3u / 2u;
        if (o->compress_level == 0) o->header_size = header, o->header_size_c = header / 2u;
    }
    o->frame_size = (u32)size;
    o->blk.blk_valid = 1;
    ZV_BLK blk = zv_pool_getblock(pool, size, NULL, 13);
    u64 phys = blk ? zv_pool_handle2physaddr(blk) : 0;
    if (!phys) {
        VGP_E("zv_pool_getblock fail! pool id:%d buffer size:%lld\n", pool, (long long)size);
        /* The block is not in `o` yet, so vgp_outputs_release could not find it; it has to go back
           here. */
        if (blk) zv_pool_releaseblock(blk, 13);
        wq->stat.BlkMiss++;
        return ENG_ERR_VALUE;
    }
    o->blk.blk_id = blk;
    /* One block holds both planes, so only blk_id carries a reference. */
    o->blk.blk_id_c = 0;
    o->blk.addr = phys;
    o->blk.addr_c = phys + off_c;
    return 0;
}

static s32 prepare_outputs(engine_wq *wq) {
    vgp_wq_attr *a = vgp_attr_of(wq);
    u32 n = a->fb_out_num ? a->fb_out_num : 1u;
    if (n > VGP_OUT_MAX) return VGP_ERR_PARAM;
    /* Starts from empty slots so that a later release sees only blocks of this job. Blocks of the
       previous job must have been released or handed on by now, or their ids are lost. If a later
       output fails, the blocks already taken stay recorded in cur_out. */
    ZV_OSAL_LIB_memset(wq->cur_out, 0, sizeof(ivps_frame) * VGP_OUT_MAX);
    for (u32 i = 0; i < n; i++) {
        const vgp_out_attr *d = &a->out[i];
        ivps_frame *o = &wq->cur_out[i];
        o->format = d->format;
        o->w = d->width;
        o->h = d->height;
        o->pic_w = d->width;
        o->pic_h = d->height;
        o->stride = d->stride;
        o->stride_c = d->stride_c;
        o->fbc_en = d->fbc_en;
        o->compress_level = d->compress_level;
        out_stamp(o, &wq->cur_in, a->wq_idx);
        /* a software output that is not the caller's plain memory takes a block of the pool */
        if (a->fb_out_num && (!a->mem_spec || i > 0 || o->fbc_en))
            VGP_W("chn: %d, spec_mem_en :%d, fbc_en: %d is error.\n", i, a->mem_spec, o->fbc_en);
        if (a->mem_spec && i == 0 && !o->fbc_en) {
            /* Caller memory keeps blk_id at 0 from the memset, so vgp_outputs_release passes it
               over. */
            o->blk.blk_valid = 0;
            o->blk.addr = a->mem_spec_addr[0];
            o->blk.addr_c = a->mem_spec_addr[1] ? a->mem_spec_addr[1] : o->blk.addr + (u64)o->stride * o->h;
            o->frame_size = (u32)frame_bytes(o->format, o->stride, o->h);
            if (!o->blk.addr) return VGP_ERR_PARAM;
            continue;
        }
        s32 rc = out_buffer(wq, o);
        if (rc) return rc;
    }
    return 0;
}

void vgp_outputs_release(engine_wq *wq) {
    /* Walks all the slots, not the configured count, so it also fits a job whose preparation
       stopped halfway. vgp_cancel_wq clears the array afterwards to keep a block from being
       released twice. */
    for (u32 k = 0; k < VGP_OUT_MAX; k++)
        if (wq->cur_out[k].blk.blk_id) zv_ivps_block_release(&wq->cur_out[k].blk, &wq->stat.RefcntDec);
}

void vgp_job_outputs(engine_wq *wq, u32 *sw_n, u32 *hw_n) {
    /* Reports software outputs only: a job with fb_out_num 0 gives 0, although prepare_outputs
       fills cur_out[0] for it. */
    vgp_wq_attr *a = vgp_attr_of(wq);
    *sw_n = a->inplace ? 0 : (a->fb_out_num <= VGP_OUT_MAX ? a->fb_out_num : 0);
    *hw_n = 0;
}

s32 vgp_job_start(engine_dev *dev, engine_wq *wq) {
    vgp_wq_attr *a = vgp_attr_of(wq);
    /* An in-place job has no separate output frames, so it leaves before any block is taken. */
    if (a->inplace) return piston_start_inplace(dev, wq, &wq->cur_in);
    eng_frame_print(dev, &wq->cur_in);
    s32 rc = prepare_outputs(wq);
    if (rc) return rc;
    ivps_frame *in = &wq->cur_in;
    /* A crop counts only for an uncompressed input; a compressed one is measured by its full
       width. */
    u32 iw = in->crop_en && !in->fbc_en ? in->src_w : in->w;
    u32 widest = iw > wq->cur_out[0].w ? iw : wq->cur_out[0].w;
    /* Without software outputs, compression on either side combined with a width above 4096 needs
       the other start: a compressed 5000 wide input with a 1920 wide output goes there, while the
       same sizes uncompressed take the normal path. */
    if (a->fb_out_num == 0 && widest > 4096u && (in->fbc_en || wq->cur_out[0].fbc_en))
        return vgpdev_start_fbcdc(dev, wq, in);
    return vgpdev_start(dev, wq, in);
}
