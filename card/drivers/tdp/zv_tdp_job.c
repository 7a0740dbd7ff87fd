/* zv_tdp: ordinary jobs: the crop and scale checks, the output frames and the passes. */
#include "zv_pool_kapi.h"
#include "zv_tdp_internal.h"


/* The register steps of one pass: overlay record 0 and the first 16 masks are drawn. */
static void pass_steps(tdp_core *core, tdp_prop *prop, ivps_frame *in, u16 overlay_fmt, ivps_frame *out, u32 index) {
    /* Every step gets the same queue and the same pass index, so the settings of one pass stay
       together. Only pointers are passed on, so prop, in and out must be filled in before this
       call. */
    tdp_cmdq *q = &core->cmdq;
    tdpdev_prop_attr(q, prop, index);
    tdpdev_overlay_attr(q, &core->attr->overlay[0], index);
    tdpdev_mask_attr(q, core->attr->mask, index);
    tdpdev_input(q, in, prop, index);
    tdpdev_format_config(q, in->format, overlay_fmt, prop->format, index);
    tdpdev_resize(q, in, prop, core->attr, out, index);
}

/* Ends pass i of an ordinary job; 1 when programming stops there (the reset's recovery). */
static s32 pass_end(tdp_core *core, u32 i, u8 last, s32 *rc) {
    /* In direct mode this starts the hardware for each pass as it ends. In cpucmd mode it starts
       nothing: the passes pile up in the queue and tdpdev_start starts them once at the end. */
    tdp_cmdq *q = &core->cmdq;
    if (!q->cpucmd_mode) {
        /* The last pass returns 0 whatever happens, since no pass follows to be stopped. A failure
           reaches the caller through *rc, so callers must look at rc as well as at the return
           value. */
        if (last) {
            tdpdev_hw_start(q, i);
            *rc = tdpdev_cdma_mode3_config(core, i, 1, TDP_JOB_ORDINARY);
            return 0;
        }
        tdpdev_hw_start_v2(q);
        /* A pending cmd_req ends the job early: it is served and cleared here and 1 is returned
           with *rc untouched. As *rc is still 0 then, tdpdev_start can end with success although
           later passes were not programmed. */
        if (core->cmd_req) {
            tdp_cpucmd_execute_cdma(core);
            core->cmd_req = 0;
            return 1;
        }
        *rc = tdpdev_cdma_mode3_config(core, i, 0, TDP_JOB_ORDINARY);
        return *rc != 0;
    }
    /* Pass 0 needs no store. Later passes are opened by tdp_cmdq_cpu_pass_begin in the caller and
       closed by this store, so the two calls must stay paired. */
    if (i > 0) tdp_cmdq_cpu_pass_store(q, i);
    return 0;
}

/* The larger of the input picture and the first pass's output. tdp_job_prepare allocates by this
   size and two_pass tests against it, so both must keep using the same calculation. */
static u32 two_pass_tmp_size(const ivps_frame *frame, const tdp_prop *p0) {
    u32 a = ivps_buf_size_calc_v2((u32)frame->h * frame->stride, frame->format);
    u32 b = ivps_buf_size_calc_v2((u32)p0->pic_height * p0->stride, p0->format);
    return a > b ? a : b;
}

/* Only a blending_scaler job that is not in place needs the intermediate buffer; other jobs return
   0 at once. It has to run before two_pass, which checks for the buffer but does not allocate it. */
s32 tdp_job_prepare(tdp_core *core, const ivps_frame *frame) {
    u32 size;
    if (!core->attr || !frame || !core->attr->blending_scaler || core->attr->inplace_mode) return 0;
    size = two_pass_tmp_size(frame, &core->attr->prop[0]);
    /* The buffer is kept between jobs and only replaced when too small: with 3 MB held, a job
       needing 2 MB reuses it, and one needing 4 MB frees it and allocates again. */
    if (core->tmp_virt && core->tmp_size >= size) return 0;
    /* Freeing first also zeroes tmp_size, so if the allocation below fails no old size is left
       beside a missing buffer. */
    tdp_job_finish(core);
    if (!size || ivps_sys_mem_alloc(&core->tmp_phys, &core->tmp_virt, size, 128, "OUTPUT_TMP") || !core->tmp_phys) {
        TDP_E("output_tmp MemAlloc fail\n");
        core->tmp_phys = 0;
        core->tmp_virt = NULL;
        return TDP_ERR_NOMEM;
    }
    core->tmp_size = size;
    return 0;
}

/* tmp_phys == 0 is the mark for "no buffer". Clearing all three fields makes a second call do
   nothing. */
void tdp_job_finish(tdp_core *core) {
    if (core->tmp_phys) ZV_OSAL_MemFree(core->tmp_phys, core->tmp_virt);
    core->tmp_phys = 0;
    core->tmp_virt = NULL;
    core->tmp_size = 0;
}

/* Pass 0 writes prop[0]'s picture, with overlay record 0, into the intermediate buffer. Pass 1
   reads it back and writes prop[1]'s picture into out_buf[1]. The result is described in
   cur_out[0], whose geometry and addresses are replaced on the way. */
static s32 two_pass(tdp_core *core, ivps_frame *frame) {
    tdp_chn_attr *attr = core->attr;
    tdp_cmdq *q = &core->cmdq;
    ivps_frame mid = *frame;
    ivps_frame *out = &core->cur_out[0];
    s32 rc = 0;
    /* Without its buffer the job is dropped: the first pass would write at address 0. */
    if (!core->tmp_phys || core->tmp_size < two_pass_tmp_size(frame, &attr->prop[0])) {
        TDP_E("output_tmp MemAlloc fail\n");
        return TDP_ERR_NOMEM;
    }
    /* The intermediate picture is what the first pass writes. */
    ZV_OSAL_LIB_memset(&mid.blk, 0, sizeof(mid.blk));
    mid.format = attr->prop[0].format;
    mid.w = attr->prop[0].pic_width;
    mid.h = attr->prop[0].pic_height;
    mid.stride = attr->prop[0].stride;
    /* The first pass has already applied the input's crop and unpacked its compression. Carrying
       those fields over would apply them again to the plain picture in the intermediate buffer. */
    mid.crop_en = 0;
    mid.src_x0 = mid.src_y0 = mid.src_w = mid.src_h = 0;
    mid.fbc_en = 0;
    mid.header_size = mid.header_size_c = 0;
    mid.blk.addr = core->tmp_phys;
    /* The second plane follows the first directly: with stride 1920 and 1080 rows it starts
       2073600 bytes into the buffer. */
    mid.blk.addr_c = core->tmp_phys + (u64)mid.h * mid.stride;
    mid.crop_en = 0;
    {
        /* pass_steps takes its output through a non-const pointer, so it gets a copy. The second
           pass then reads mid exactly as it was set up above, whatever the steps write to their
           argument. */
        ivps_frame mid_out = mid;
        pass_steps(core, &attr->prop[0], frame, attr->overlay[0].format, &mid_out, 0);
    }
    if (pass_end(core, 0, 0, &rc)) return rc;
    if (q->cpucmd_mode) {
        q->cpu_off = 0;
        tdp_cmdq_cpu_pass_begin(q);
    }
    out->w = attr->prop[1].pic_width;
    out->h = attr->prop[1].pic_height;
    out->stride = attr->prop[1].stride;
    out->stride_c = attr->prop[1].stride_c;
    out->blk.addr = attr->out_buf[1].addr;
    /* The second plane is placed straight after the first one here, and out_buf[1].addr_c is
       overwritten with the result, so a value set there earlier does not count for this job. */
    out->blk.addr_c = out->blk.addr + (u64)out->h * out->stride;
    attr->out_buf[1].addr_c = out->blk.addr_c;
    out->frame_size = ivps_buf_size_calc_v2((u32)out->h * out->stride, out->format);
    TDP_D(" W:%d, H:%d stride :%d \n", out->w, out->h, out->stride);
    TDP_D("u64PhyAddr[0] 0x%llx. Addr[1]:0x%llx\n", (unsigned long long)out->blk.addr,
          (unsigned long long)out->blk.addr_c);
    tdpdev_prop_attr(q, &attr->prop[1], 1);
    /* The overlay is already part of the intermediate picture, so it is switched off for pass 1;
       otherwise it would be drawn a second time. */
    tdp_cmdq_writel(q, TDP_OVL_EN, 0, 1);
    tdpdev_mask_attr(q, attr->mask, 1);
    tdpdev_input(q, &mid, &attr->prop[1], 1);
    /* The input and output formats are both prop[0]'s here. That agrees with out->format, which
       prepare_output took from prop[0]. */
    tdpdev_format_config(q, mid.format, attr->overlay[0].format, attr->prop[0].format, 1);
    tdpdev_resize(q, &mid, &attr->prop[1], attr, out, 1);
    pass_end(core, 1, 1, &rc);
    return rc;
}

/* Chooses between the two-pass job, one pass for each of fb_out_num outputs, and a single pass.
   cur_out must have been filled by prepare_output before, because the passes take their addresses
   from it. */
s32 tdpdev_start(tdp_core *core, ivps_frame *frame) {
    tdp_chn_attr *attr = core->attr;
    tdp_cmdq *q = &core->cmdq;
    s32 rc = 0;
    u32 i;
    tdp_cmdq_reset(q);
    TDP_D(" chn_id:%d, dev_id:%d\n", core->cur_wq, core->idx);
    TDP_D("cmd_buf_offset:%d\n", q->cmd_offset);
    TDP_D("blending_scaler: %d \n", attr->blending_scaler);
    if (attr->blending_scaler) {
        rc = two_pass(core, frame);
    } else if (attr->fb_out_num > 0) {
        u32 n = attr->fb_out_num;
        for (i = 0; i < n; i++) {
            if (q->cpucmd_mode && i > 0) tdp_cmdq_cpu_pass_begin(q);
            TDP_D("i: %d, fb_out_num: %d.cmd_req:%d \n", i, n, core->cmd_req);
            if (frame->crop_en) TDP_E("cropresizeV2[num%d] interface should disabel frame crop[%d].\n", i, frame->crop_en);
            /* With more outputs than overlay records the format is taken from record 0, which
               keeps the read inside the overlay array. */
            pass_steps(core, &attr->prop[i], frame, attr->overlay[i < TDP_OVERLAY_MAX ? i : 0].format,
                       &core->cur_out[i], i);
            if (pass_end(core, i, i + 1u == n, &rc)) break;
        }
    } else {
        /* Only a picture from a pool block has a block id to attach the angle to. Frames sent by
           kapi_run have their ids zeroed and skip this. */
        if (frame->blk.blk_id) zv_ivps_rotation_info_set(frame->blk.blk_id, attr->prop[0].rotate_angle);
        pass_steps(core, &attr->prop[0], frame, attr->overlay[0].format, &core->cur_out[0], 0);
        /* In cpucmd mode pass_end would do nothing for pass 0, so it is called for direct mode
           only. */
        if (!q->cpucmd_mode) pass_end(core, 0, 1, &rc);
    }
    /* An overflowed queue holds an incomplete list of steps. This test has to stay ahead of the
       start below, so that in cpucmd mode such a list is dropped instead of run. An error already
       in rc is kept. */
    if (rc == 0 && q->overflow) rc = TDP_ERR_PARAM;
    if (rc) {
        TDP_E("CHN[%d] job does not fit, drop this frame.\n", core->cur_wq);
        return rc;
    }
    if (q->cpucmd_mode) {
        if (core->cmd_req) core->cmd_req = 0;
        tdpdev_hw_start(q, 0);
    }
    return 0;
}

/* The effective crop of the job; 0 when none. */
static s32 job_crop(const ivps_frame *frame, const tdp_prop *p0, u32 r[4]) {
    /* Type 2 always takes the channel's rectangle, and type 1 takes it only when the frame has no
       crop of its own. Type 3 is relative to the frame size, and any other case falls back to the
       frame's crop. r is filled as x, y, width, height. */
    if (p0->crop_type == 2 || (p0->crop_type == 1 && !frame->crop_en)) {
        r[0] = p0->src_x, r[1] = p0->src_y, r[2] = p0->src_w, r[3] = p0->src_h;
    } else if (p0->crop_type == 3) {
        /* Type 3 values are thousandths of the frame, rounded down to even numbers. For src_x 250
           and a width of 1918, 250 * 1918 / 1000 gives 479, and clearing bit 0 gives 478. */
        r[0] = ((u32)p0->src_x * frame->w / 1000u) & ~1u;
        r[2] = ((u32)p0->src_w * frame->w / 1000u) & ~1u;
        r[1] = ((u32)p0->src_y * frame->h / 1000u) & ~1u;
        r[3] = ((u32)p0->src_h * frame->h / 1000u) & ~1u;
    } else if (frame->crop_en) {
        r[0] = frame->src_x0, r[1] = frame->src_y0, r[2] = frame->src_w, r[3] = frame->src_h;
    } else {
        r[0] = r[1] = r[2] = r[3] = 0;
        return 0;
    }
    return 1;
}

static s32 scale_ok(u32 in, u32 out, const char *what) {
    /* Zero is refused first because both sizes are used as divisors below. */
    if (!in || !out) {
        TDP_E("Actual input %s: %d, output %s: %d, scaledown more than 32 times\n", what, in, what, out);
        return 0;
    }
    /* The ratio is computed with 10 fraction bits, so 32768 stands for 32 times. 3200 to 100 gives
       exactly 32768 and passes; 3201 to 100 gives 32778 and is refused. The division rounds down,
       so 64001 to 2000 still passes. */
    if (in > out && ((u64)in << 10) / out > 32768u) {
        TDP_E("Actual input %s: %d, output %s: %d, scaledown more than 32 times\n", what, in, what, out);
        return 0;
    }
    if (in <= out && ((u64)out << 10) / in > 32768u) {
        TDP_E("Actual input %s: %d, output %s: %d, scaleup more than 32 times\n", what, in, what, out);
        return 0;
    }
    return 1;
}

/* Describes output i in cur_out[i] and gives it memory: the caller's out_buf[i] when mem_spec is
   set, else a fresh pool block. Timing and sequence fields are copied from the input, so the
   output can be matched to it. */
static s32 prepare_output(tdp_core *core, const ivps_frame *frame, u32 i) {
    tdp_chn_attr *attr = core->attr;
    const tdp_prop *p = &attr->prop[i];
    ivps_frame *o = &core->cur_out[i];
    u64 frame_size = (u64)p->pic_height * p->stride, size;
    ZV_OSAL_LIB_memset(o, 0, sizeof(*o));
    o->chn_id = (u8)core->cur_wq;
    o->format = p->format;
    o->w = p->pic_width;
    o->h = p->pic_height;
    o->stride = p->stride;
    o->stride_c = p->stride_c;
    o->src_w = p->src_w;
    o->src_h = p->src_h;
    o->pts = frame->pts;
    o->seq_num = frame->seq_num;
    o->reserve = frame->reserve;
    o->frame_flag = frame->frame_flag;
    o->fbc_en = p->fbc_en;
    o->compress_level = p->fbc_level;
    TDP_D("fbc_en:%x fbc_level:%x\n", p->fbc_en, p->fbc_level);
    TDP_D("start pool_id:%x input blk_id:%x\n", attr->pool_id, frame->blk.blk_id);
    TDP_D("chn_id:%x \n", o->chn_id);
    TDP_D("frame_size:%lld\n", (long long)frame_size);
    if (attr->mem_spec) {
        if (p->fbc_en && p->fbc_level == 0) {
            /* the lossless form's header lies before each plane's data, and a caller's buffer
             * has no room before it */
            TDP_E("CHN[%d] lossless compressed output into a caller's buffer: not supported\n", core->cur_wq);
            return TDP_ERR_PARAM;
        }
        /* blk_id stays 0 from the memset above, which is how zvtdp_chn_read knows that there is no
           pool block to release. */
        o->blk.blk_valid = 0;
        o->blk.addr = attr->out_buf[i].addr;
        if (!o->blk.addr) {
            TDP_E("CHN[%d] ouputframe addr:0x%llx  is null\n", core->cur_wq, 0ull);
            return TDP_ERR_BLOCK;
        }
        /* A second plane address of 0 means the planes are contiguous, so it is derived from the
           first: 1080 rows of 1920 bytes put it at addr + 2073600. */
        o->blk.addr_c = attr->out_buf[i].addr_c ? attr->out_buf[i].addr_c : o->blk.addr + frame_size;
        o->src_x0 = p->fbc_en ? 0 : p->src_x;
        o->src_y0 = p->fbc_en ? 0 : p->src_y;
        size = ivps_buf_size_calc_v2((u32)frame_size, p->format);
    } else {
        ZV_BLK blk;
        u64 luma_part = frame_size, header = 0;
        /* Reading prop[0] here is the same as reading p: piston_start allows one output only when
           mem_spec is off, so i is 0 on this path. */
        if (attr->prop[0].fbc_en) {
            TDP_D("frame_size:0x%llx stride:%d \n", (unsigned long long)frame_size, p->stride);
            if (p->fbc_level) {
                /* A tile is 256 pixels and takes level * 32 bytes. With 8 bits a pixel, 1920 by
                   1080 makes 8100 tiles, and level 4 gives 4 * 32 * 8100 = 1036800 bytes for the
                   first plane. */
                u64 tiles = (frame_size * 8u / (u32)ivps_format_bits_num(p->format)) / 256u;
                luma_part = (u64)p->fbc_level * 32u * tiles;
                TDP_D("Tile_num: %d addr_offset:0%llx\n", (int)tiles, (unsigned long long)luma_part);
            } else {
                /* Lossless output adds 128 bytes of header for every two rows: 1080 rows give 540
                   * 128 = 69120 bytes. They count in luma_part, so the second plane's address
                   moves by the same amount. */
                header = (u64)(p->pic_height / 2u) * 128u;
                luma_part = frame_size + header;
            }
            /* For a 4:2:2 format the second plane is as large as the first, so the total doubles.
               Otherwise it is half as large: 1036800 becomes 1555200. */
            size = ivps_yuv422_format_or_not(p->format) ? 2u * luma_part : luma_part * 3u / 2u;
            TDP_D("buf_size: 0x%llx, fbc_level: 0x%x\n", (unsigned long long)size, p->fbc_level);
        } else {
            size = ivps_buf_size_calc_v2((u32)frame_size, p->format);
            TDP_D("frame_size:0x%llx stride:0x%x buf_size:%lld\n", (unsigned long long)frame_size, p->stride,
                  (long long)size);
        }
        blk = zv_pool_getblock(attr->pool_id, size, NULL, 13);
        if (!blk) {
            TDP_E("getblock fail! pool id:%d buffer size:%lld\n", attr->pool_id, (long long)size);
            core->blk_failed++;
            return TDP_ERR_BLOCK;
        }
        core->blk_taken++;
        o->blk.blk_valid = 1;
        o->blk.blk_id = blk;
        o->blk.blk_id_c = 0;
        o->blk.addr = zv_pool_handle2physaddr(blk);
        if (!o->blk.addr) {
            TDP_E("CHN[%d]blk id:%x is released!\n", core->cur_wq, blk);
            core->blk_failed++;
            return TDP_ERR_BLOCK;
        }
        o->blk.addr_c = o->blk.addr + luma_part;
        if (attr->prop[0].fbc_en) {
            o->header_size = (u32)header;
            o->header_size_c = (u32)header / 2u;
        } else {
            o->src_x0 = attr->prop[0].src_x;
            o->src_y0 = attr->prop[0].src_y;
        }
    }
    o->frame_size = (u32)size;
    TDP_D("buf_size : %lld\n", (long long)size);
    return 0;
}

/* Returns 1 when the job can take the mirror path with compression: no crop, no scaling, no
   overlay record 0 and no mask. */
static s32 mirror_fbc_check(const tdp_core *core, const ivps_frame *frame) {
    const tdp_chn_attr *attr = core->attr;
    const tdp_prop *p0 = &attr->prop[0];
    u32 k;
    if (p0->crop_type) {
        TDP_E("mirror_fbc not support chn crop, crop_type:%d \n", p0->crop_type);
        return 0;
    }
    if (frame->crop_en) {
        TDP_E("mirror_fbc not support frame crop, crop_en:%d \n", frame->crop_en);
        return 0;
    }
    if (frame->w != p0->pic_width || frame->h != p0->pic_height) {
        TDP_E("mirror_fbc input w[%d] != output w[%d] or input h[%d] != output h[%d]\n", frame->w, p0->pic_width,
              frame->h, p0->pic_height);
        return 0;
    }
    /* The low seven bits must be clear, which means a multiple of 128: 1920 is 15 * 128 and
       passes, 1936 leaves 16 and is refused. */
    if ((frame->stride & 127u) || (p0->stride & 127u)) {
        TDP_E("mirror_fbc input stride:%d or output stride:%d not align to %d\n", frame->stride, p0->stride, 128);
        return 0;
    }
    if (attr->overlay[0].en) {
        TDP_E("mirror_fbc not support region, overlay[0].en:%d \n", attr->overlay[0].en);
        return 0;
    }
    for (k = 0; k < TDP_MASK_MAX; k++)
        if (attr->mask[k].enable) {
            TDP_E("mirror_fbc not support mask, mask[%d] mode:%d\n", k, attr->mask[k].mode);
            return 0;
        }
    return 1;
}

/* Checks crop, scale and output count, then prepares every output, then starts the passes. The
   checks come before the first prepare_output, so a job they refuse has not taken a pool block. */
s32 piston_start(tdp_core *core, ivps_frame *frame) {
    tdp_chn_attr *attr = core->attr;
    tdp_prop *p0;
    u32 r[4], iw, ih, n, i;
    s32 crop, rc;
    if (!attr || !frame) return TDP_ERR_PARAM;
    p0 = &attr->prop[0];
    TDP_D(" tdpdev:idx:%d\n", core->idx);
    ivps_frame_print(frame);
    crop = job_crop(frame, p0, r);
    TDP_D("crop_en:%d x, y, w, h[%d, %d, %d, %d]\n", crop, r[0], r[1], r[2], r[3]);
    iw = frame->w;
    ih = frame->h;
    rc = 0;
    if (crop) {
        if (r[0] >= frame->w || r[1] >= frame->h) {
            TDP_E("Crop X0: %d >= pic_width: %d or Y0: %d >= pic_height: %d, close crop.\n", r[0], frame->w, r[1],
                  frame->h);
            rc = TDP_ERR_PARAM;
        } else if (r[0] + r[2] > frame->w) {
            TDP_E("Crop X0: %d + W: %d >= pic_width: %d, close crop.\n", r[0], r[2], frame->w);
            rc = TDP_ERR_PARAM;
        } else if (r[1] + r[3] > frame->h) {
            TDP_E("Crop Y0: %d + H: %d >= pic_height: %d, close crop.\n", r[1], r[3], frame->h);
            rc = TDP_ERR_PARAM;
        } else {
            /* A crop may touch the edge: x 100 with width 1820 fits a width of 1920. A crop with
               zero width or height also gets this far and is refused by scale_ok. */
            iw = r[2];
            ih = r[3];
        }
    }
    TDP_D("Actual input width: %d, height: %d\n", iw, ih);
    if (!rc && (!scale_ok(iw, p0->pic_width, "width") || !scale_ok(ih, p0->pic_height, "height"))) rc = TDP_ERR_PARAM;
    if (rc) {
        TDP_E("CHN[%d] Scale param error, drop this frame.\n", core->cur_wq);
        return rc;
    }
    if (!attr->mem_spec && attr->fb_out_num) {
        TDP_E("[TDP]fb_out_num:%d must enable mem_spec !\n", attr->fb_out_num);
        return TDP_ERR_PARAM;
    }
    /* Without fb_out_num there is one output. blending_scaler needs at least two, because two_pass
       uses prop[1] and out_buf[1]. The upper limit must be tested before the loop below indexes
       the output arrays. */
    n = attr->mem_spec && attr->fb_out_num ? attr->fb_out_num : 1u;
    if (n > TDP_OUT_MAX || (attr->blending_scaler && (!attr->mem_spec || n < 2u))) {
        TDP_E("[TDP]fb_out_num:%d must enable mem_spec !\n", attr->fb_out_num);
        return TDP_ERR_PARAM;
    }
    for (i = 0; i < n; i++) {
        rc = prepare_output(core, frame, i);
        if (rc) return rc;
    }
    if (!attr->mem_spec && p0->fbc_en && p0->mirror_en) {
        if (!mirror_fbc_check(core, frame)) {
            TDP_E("CHN[%d] mirror + fbc param error, drop this frame\n", core->cur_wq);
            return TDP_ERR_PARAM;
        }
        return tdpdev_start_mirror_fbc(core, frame);
    }
    return tdpdev_start(core, frame);
}
