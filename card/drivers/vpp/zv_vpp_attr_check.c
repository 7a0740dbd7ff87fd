/* zv_vpp: the checks on a whole work-queue attribute record, the scale-factor check before a
 * job starts and the slice rule of job programming. */
#include "zv_vpp_attr.h"
#include "zv_vpp_internal.h"

static s32 out_fmt_ok(u32 code, s32 multi) {
    if (code <= 0x9 || code == 0x1f || code == 0x4009 || code == 0xc00a) return 1;
    if (code >= 0x800a && code <= 0x800f) return 1;
    return code == 0x8010 && !multi;
}

static s32 manual_rect_check(const vpp_wq_attr *attr, const vpp_rect *r) {
    if (attr->aspect_mode != VPP_ASPECT_MANUAL) return 0;
    if (r->w < VPP_MIN_W || r->w > VPP_MAX_W) {
        VPP_E("Invalid width %d, [%d - %d]\n", r->w, VPP_MIN_W, VPP_MAX_W);
        return VPP_ERR_PARAM;
    }
    if (r->h < VPP_MIN_H || r->h > VPP_MAX_H) {
        VPP_E("Invalid height %d, [%d - %d]\n", r->h, VPP_MIN_H, VPP_MAX_H);
        return VPP_ERR_PARAM;
    }
    return 0;
}

s32 vpp_attr_validity_check(const vpp_wq_attr *attr) {
    if (!attr || attr->fb_out_num > VPP_OUT_NUM) return VPP_ERR_PARAM;
    if (attr->fb_out_num == 0) {
        const vpp_out_attr *o = &attr->out[0];
        if (!out_fmt_ok(o->format, 0)) {
            VPP_E("[VPP]attr can not support format:%d!\n", o->format);
            return VPP_ERR_PARAM;
        }
        if (vpp_picture_validity_check(o->width, o->height, o->stride)) return VPP_ERR_PARAM;
        return manual_rect_check(attr, &o->dst);
    }
    for (u32 i = 0; i < attr->fb_out_num; i++) {
        const vpp_out_attr *o = &attr->out[i];
        if (!out_fmt_ok(o->format, 1)) {
            VPP_E("[VPP] chn[%d] attr can not support format:%d!\n", i, o->format);
            return VPP_ERR_PARAM;
        }
        if (vpp_picture_validity_check(o->width, o->height, o->stride)) return VPP_ERR_PARAM;
        if (manual_rect_check(attr, &o->dst)) return VPP_ERR_PARAM;
    }
    return 0;
}

s32 vpp_hwchn_mode(const vpp_wq_attr *attr) {
    for (u32 i = 0; attr && i < VPP_HWCHN_NUM; i++)
        if (attr->chn[i].flags) return 1;
    return 0;
}

s32 vpp_hwchn_attr_validity_check(const vpp_wq_attr *attr, s32 *bad_chn) {
    if (!attr) return VPP_ERR_PARAM;
    for (u32 i = 0; i < VPP_HWCHN_NUM; i++) {
        const vpp_chn_attr *c = &attr->chn[i];
        if (!c->flags) continue;
        if (bad_chn) *bad_chn = (s32)i;
        if (!out_fmt_ok(c->format, 0)) {
            VPP_E("[VPP] hwchn[%d] attr can not support format:%d!\n", i, c->format);
            return VPP_ERR_PARAM;
        }
        if (vpp_picture_validity_check(c->width, c->height, c->stride)) return VPP_ERR_PARAM;
        if (manual_rect_check(attr, &c->aspect)) return VPP_ERR_PARAM;
    }
    return 0;
}

/* The crop a job runs with; 0 when it runs uncropped. */
static s32 job_crop(const ivps_frame *f, const vpp_wq_attr *attr, vpp_rect *crop) {
    const vpp_out_attr *o = &attr->out[0];
    s32 en = 1;
    if (o->crop_type == VPP_CROP_FORCE) {
        *crop = o->crop;
    } else if (o->crop_type == VPP_CROP_PERMILLE) {
        crop->x0 = (u16)(((u32)o->crop.x0 * f->w / 1000) & ~1u);
        crop->w = (u16)(((u32)o->crop.w * f->w / 1000) & ~1u);
        crop->y0 = (u16)(((u32)o->crop.y0 * f->h / 1000) & ~1u);
        crop->h = (u16)(((u32)o->crop.h * f->h / 1000) & ~1u);
    } else if (f->crop_en) {
        crop->x0 = f->src_x0;
        crop->y0 = f->src_y0;
        crop->w = f->src_w;
        crop->h = f->src_h;
    } else if (o->crop_type == VPP_CROP_RECT) {
        *crop = o->crop;
    } else {
        en = 0;
        crop->x0 = crop->y0 = crop->w = crop->h = 0;
    }
    VPP_D("crop_en:%d x, y, w, h[%d, %d, %d, %d]\n", en, crop->x0, crop->y0, crop->w, crop->h);
    return en;
}

static s32 factor_ok(u32 in, u32 out, const char *axis) {
    if (!in || !out) {
        VPP_E("Actual input %s: %d, output %s: %d, scaleup more than 32 times\n", axis, in, axis, out);
        return 0;
    }
    if (out > in && (u64)out * 1024 / in > VPP_STEP_MAX) {
        VPP_E("Actual input %s: %d, output %s: %d, scaleup more than 32 times\n", axis, in, axis, out);
        return 0;
    }
    if (in > out && (u64)in * 1024 / out > VPP_STEP_MAX) {
        VPP_E("Actual input %s: %d, output %s: %d, scaledown more than 32 times\n", axis, in, axis, out);
        return 0;
    }
    return 1;
}

static s32 scale_factor_check(const ivps_frame *f, const vpp_wq_attr *attr) {
    vpp_rect crop;
    u32 iw = f->w, ih = f->h;
    if (job_crop(f, attr, &crop)) {
        if (crop.x0 >= f->w || crop.y0 >= f->h) {
            VPP_E("Crop X0: %d >= pic_width: %d or Y0: %d >= pic_height: %d, close crop.\n", crop.x0, f->w, crop.y0,
                  f->h);
            return VPP_ERR_PARAM;
        }
        if ((u32)crop.x0 + crop.w > f->w) {
            VPP_E("Crop X0: %d + W: %d >= pic_width: %d, close crop.\n", crop.x0, crop.w, f->w);
            return VPP_ERR_PARAM;
        }
        if ((u32)crop.y0 + crop.h > f->h) {
            VPP_E("Crop Y0: %d + H: %d >= pic_height: %d, close crop.\n", crop.y0, crop.h, f->h);
            return VPP_ERR_PARAM;
        }
        iw = crop.w;
        ih = crop.h;
    }
    VPP_D("Actual input width: %d, height: %d\n", iw, ih);
    if (!iw || !ih) return VPP_ERR_PARAM;
    if (vpp_hwchn_mode(attr)) {
        u32 mw = iw, mh = ih;
        for (u32 i = 0; i < VPP_HWCHN_NUM; i++) {
            const vpp_chn_attr *c = &attr->chn[i];
            if (!c->flags) continue;
            if (c->width > mw) mw = c->width;
            if (c->height > mh) mh = c->height;
            VPP_D("chn_prop[%d].width %d max_width:%d\n", i, c->width, mw);
        }
        if ((u64)mw * 1024 / iw > VPP_STEP_MAX) {
            VPP_E("Actual input width: %d, max width: %d, scaleup more than 32 times\n", iw, mw);
            return VPP_ERR_PARAM;
        }
        if ((u64)mh * 1024 / ih > VPP_STEP_MAX) {
            VPP_E("Actual input height: %d, max height: %d, scaleup more than 32 times\n", ih, mh);
            return VPP_ERR_PARAM;
        }
        for (u32 i = 0; i < VPP_HWCHN_NUM; i++) {
            const vpp_chn_attr *c = &attr->chn[i];
            if (!c->flags) continue;
            if (!c->width || (u64)mw * 1024 / c->width > VPP_STEP_MAX) {
                VPP_E("HWCHN[%d] max width: %d, output width: %d, scaledown more than 32 times\n", i, mw, c->width);
                return VPP_ERR_PARAM;
            }
            if (!c->height || (u64)mh * 1024 / c->height > VPP_STEP_MAX) {
                VPP_E("HWCHN[%d] max height: %d, output height: %d, scaledown more than 32 times\n", i, mh, c->height);
                return VPP_ERR_PARAM;
            }
        }
        return 0;
    }
    if (!factor_ok(iw, attr->out[0].width, "width") || !factor_ok(ih, attr->out[0].height, "height"))
        return VPP_ERR_PARAM;
    return 0;
}

s32 zvvpp_scale_factor_check(const ivps_frame *frame, const vpp_wq_attr *attr) {
    if (!frame || !attr) return VPP_ERR_PARAM;
    if (attr->inplace || attr->fb_out_num) return 0;
    s32 ret = scale_factor_check(frame, attr);
    if (ret) VPP_E("Scale param error, drop this frame.\n");
    return ret;
}

static u32 align_down(u32 v, u32 a) { return v / a * a; }
static u32 align_up(u32 v, u32 a) { return (v + a - 1) / a * a; }

u32 vpp_slice_validity_check(ivps_frame *frame, vpp_wq_attr *attr, u32 out_idx) {
    if (!frame || !attr || out_idx >= VPP_OUT_NUM) return 1;
    s32 hw = vpp_hwchn_mode(attr);
    s32 cropped = frame->crop_en && !frame->fbc_en;
    u32 max_w = cropped ? frame->src_w : frame->w;
    if (hw) {
        for (u32 i = 0; i < VPP_HWCHN_NUM; i++)
            if (attr->chn[i].flags && attr->chn[i].width > max_w) max_w = attr->chn[i].width;
    } else if (attr->out[out_idx].width > max_w) {
        max_w = attr->out[out_idx].width;
    }
    VPP_D("max_width: %d.\n", max_w);
    u32 cnt = vpp_slice_cnt_count(max_w);
    if (cnt <= 1) return 1;
    if (frame->fbc_en) {
        VPP_D("input fbcdc enable, don't support width_slice: %d.\n", cnt);
        return 1;
    }
    if (frame->format == 0x800b || frame->format == 0x800e) {
        VPP_D("input format: %d don't support width_slice: %d.\n", frame->format, cnt);
        return 1;
    }
    if (hw) {
        for (u32 i = 0; i < VPP_HWCHN_NUM; i++)
            if (attr->chn[i].flags && attr->chn[i].fbc_en) {
                VPP_D("output HWCHN[%d] fbcdc enable, don't support width_slice: %d.\n", i, cnt);
                return 1;
            }
    } else {
        const vpp_out_attr *o = &attr->out[out_idx];
        if (o->fbc_en) {
            VPP_D("output fbcdc enable, don't support width_slice: %d.\n", cnt);
            return 1;
        }
        if (o->format == 0x800b || o->format == 0x800e) {
            VPP_D("output format: %d don't support width_slice: %d.\n", o->format, cnt);
            return 1;
        }
    }
    u32 a = 2 * cnt;
    if (cropped) {
        if (frame->src_w % a) {
            VPP_W("Slice mode crop width: %d should be aligned to %d.\n", frame->src_w, a);
            frame->src_w = (u16)align_down(frame->src_w, a);
            VPP_W("Crop width change to %d.\n", frame->src_w);
        }
    } else if (frame->w % a) {
        VPP_W("Slice mode width: %d should be aligned to %d.\n", frame->w, a);
        frame->w = (u16)align_down(frame->w, a);
        VPP_W("Width change to %d.\n", frame->w);
    }
    if (hw) {
        for (u32 i = 0; i < VPP_HWCHN_NUM; i++) {
            vpp_chn_attr *c = &attr->chn[i];
            if (!c->flags || !(c->width % a)) continue;
            VPP_W("Slice mode HWCHN[%d] attr width: %d should be aligned to %d.\n", i, c->width, a);
            c->width = (u16)align_up(c->width, a);
            VPP_W("HWCHN[%d] attr width change to %d temporary.\n", i, c->width);
        }
    } else {
        vpp_out_attr *o = &attr->out[out_idx];
        if (o->width % a) {
            VPP_W("Slice mode attr width: %d should be aligned to %d.\n", o->width, a);
            o->width = (u16)align_up(o->width, a);
            VPP_W("Attr width change to %d temporary.\n", o->width);
        }
    }
    return cnt;
}
