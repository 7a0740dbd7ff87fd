/* zv_vpp: the engine's limits on pictures, frames, filters, crops, slices and down-scalers.
 * Every check is a pure function of its arguments and refuses with -10. */
#include "zv_vpp_internal.h"

#define IVPS_TAG_MOD 13u

/* Linear search over the first n codes of set; n is passed separately so that a caller can search
   part of a table, as filter_check does for sub-filters. */
static s32 fmt_in(u32 code, const u32 *set, u32 n) {
    for (u32 i = 0; i < n; i++)
        if (set[i] == code) return 1;
    return 0;
}

/* Internal codes of input frames. */
static const u32 k_input_fmts[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0x1f, 0x4009,
                                   0x800a, 0x800b, 0x800c, 0x800d, 0x800e, 0x800f, 0x8010, 0xc00a};
/* SDK codes of filter outputs; sub-filters take the same set without YUV400 (first entry). */
static const u32 k_filter_fmts[] = {0, 3, 4, 10, 40, 42, 51, 52, 160, 161, 165, 197, 198,
                                    199, 200, 201, 202, 203, 204, 224};
/* SDK codes an attribute set accepts. */
static const u32 k_attr_fmts[] = {0, 1, 2, 3, 4, 10, 40, 42, 51, 52, 160, 161, 165,
                                  197, 198, 199, 200, 201, 202, 203, 204};

/* Element count of a true array. On a pointer, such as `set` in filter_check, it would divide the
   pointer's size instead, so it has to be given the table's own name. */
#define N(a) ((u32)(sizeof(a) / sizeof((a)[0])))

/* Both ends of each range are accepted. The alignment rules belong to the callers, since plain and
   compressed pictures differ there but share these bounds. */
static s32 bounds_check(u32 width, u32 height) {
    if (width < VPP_MIN_W || width > VPP_MAX_W) {
        VPP_E("Invalid width %d, [%d - %d]\n", width, VPP_MIN_W, VPP_MAX_W);
        return VPP_ERR_PARAM;
    }
    if (height < VPP_MIN_H || height > VPP_MAX_H) {
        VPP_E("Invalid height %d, [%d - %d]\n", height, VPP_MIN_H, VPP_MAX_H);
        return VPP_ERR_PARAM;
    }
    return 0;
}

s32 vpp_picture_validity_check(u32 width, u32 height, u32 stride) {
    if ((stride % 16) || (width & 1) || (height & 1)) {
        VPP_E("[VPP]can not support picture(w:%d h:%d stride:%d)!\n", width, height, stride);
        return VPP_ERR_PARAM;
    }
    return bounds_check(width, height);
}

/* Stricter than the plain rules in height and stride: a stride of 720 is a multiple of 16 and
   passes there, but 720 % 128 is 80, so it is refused here, while 1920 (15 * 128) satisfies both. */
s32 vpp_picture_fbcdc_validity_check(u32 width, u32 height, u32 stride) {
    if ((width & 1) || (height % 4) || (stride % 128)) {
        VPP_E("[VPP] fbcdc mode can not support picture(w:%d h:%d stride:%d)!\n", width, height, stride);
        return VPP_ERR_PARAM;
    }
    return bounds_check(width, height);
}

/* The rectangle rules shared by frame crops and filter crops. */
static s32 crop_rect_check(u32 x0, u32 y0, u32 w, u32 h) {
    if (w < VPP_MIN_W || h < VPP_MIN_H) {
        VPP_E("CROP width:%d < %d OR height:%d < %d\n", w, VPP_MIN_W, h, VPP_MIN_H);
        return VPP_ERR_PARAM;
    }
    if ((w & 1) || (h & 1)) {
        VPP_E("width:%d should be aligned to %d OR height:%d should be aligned to %d\n", w, 2, h, 2);
        return VPP_ERR_PARAM;
    }
    /* A rectangle may end exactly on the limit. The comparison is with the engine's maximum, not
       with the size of the picture being cropped, which this function does not receive. */
    if (x0 + w > VPP_MAX_W) {
        VPP_E("CROP(src_x0+src_w:%d) should NOT be larger than %d\n", x0 + w, VPP_MAX_W);
        return VPP_ERR_PARAM;
    }
    if (y0 + h > VPP_MAX_H) {
        VPP_E("CROP(src_y0+src_h:%d) should NOT be larger than %d\n", y0 + h, VPP_MAX_H);
        return VPP_ERR_PARAM;
    }
    return 0;
}

s32 vpp_crop_validity_check(u32 x0, u32 y0, u32 w, u32 h) {
    s32 ret = crop_rect_check(x0, y0, w, h);
    if (ret) VPP_E("[VPP]crop info is illegal ret=%x\n", (u32)ret);
    return ret;
}

s32 vpp_para_validity_check(const ivps_frame *frame) {
    if (!frame) return VPP_ERR_PARAM;
    if (!fmt_in(frame->format, k_input_fmts, N(k_input_fmts))) {
        VPP_E("[VPP]input frame can not support format:%d!\n", frame->format);
        return VPP_ERR_PARAM;
    }
    /* fbc_en picks the rule set, so the same w, h and stride can be valid for a plain frame and
       refused for a compressed one. */
    s32 ret = frame->fbc_en ? vpp_picture_fbcdc_validity_check(frame->w, frame->h, frame->stride)
                            : vpp_picture_validity_check(frame->w, frame->h, frame->stride);
    if (ret) {
        /* The code is negated before printing, so -10 appears as 0xa; the crop check's own message
           prints its code without negating it. */
        _zv_printk(IVPS_TAG_MOD, "IVPS", 3, "[E][%s:%d] error result:0x%x\n", __func__, __LINE__, (u32)-ret);
        return VPP_ERR_PARAM;
    }
    /* The origin must be even even when crop_en is 0, so a caller that does not crop still has to
       leave these fields at an even value such as 0. */
    if ((frame->src_x0 & 1) || (frame->src_y0 & 1)) {
        VPP_E("[VPP]src_x0:%d aligned:%x or src_y0:%d aligned:%x\n", frame->src_x0, 1, frame->src_y0, 1);
        return VPP_ERR_PARAM;
    }
    if (frame->crop_en && vpp_crop_validity_check(frame->src_x0, frame->src_y0, frame->src_w, frame->src_h))
        return VPP_ERR_PARAM;
    /* These three codes are in k_input_fmts and pass as plain frames; they are refused only in
       combination with compression. */
    if (frame->fbc_en && (frame->format == 0x800c || frame->format == 0x800e || frame->format == 0x800f)) {
        VPP_E("[VPP] don't support fbc_en[%d] and format:0x%x\n", frame->fbc_en, frame->format);
        return VPP_ERR_PARAM;
    }
    return 0;
}

/* Stride and height rules of a compressed output; the width rule is only a note. */
static s32 fbc_output_check(const ZV_IVPS_FILTER_T *f) {
    if (f->nDstPicStride % 128) {
        VPP_E("fbc stride:%d should be aligned:%d\n", f->nDstPicStride, 128);
        return VPP_ERR_PARAM;
    }
    if (f->nDstPicWidth % 128)
        VPP_D("fbc width:%d should be aligned to %d, unless scale module is not used.\n", f->nDstPicWidth, 128);
    if (f->nDstPicHeight % 4) {
        VPP_E("fbc height:%d should be aligned to %d\n", f->nDstPicHeight, 4);
        return VPP_ERR_PARAM;
    }
    return 0;
}

static s32 filter_check(const ZV_IVPS_FILTER_T *f, s32 sub) {
    if (!f) return VPP_ERR_PARAM;
    /* The pointer moves up by one and the count below drops by one together. This relies on code 0
       staying the first entry of k_filter_fmts; reordering the table would change what sub-filters
       accept. */
    const u32 *set = sub ? k_filter_fmts + 1 : k_filter_fmts;
    u32 n = sub ? N(k_filter_fmts) - 1 : N(k_filter_fmts);
    if (!fmt_in((u32)f->eDstPicFormat, set, n)) {
        VPP_E("[VPP]attr can not support IVPS format:%d!\n", f->eDstPicFormat);
        return VPP_ERR_PARAM;
    }
    /* Runs for compressed outputs too. Its multiple of 16 and even height are implied by the 128
       and 4 that fbc_output_check asks for later, so the two sets of rules do not conflict. */
    if (vpp_picture_validity_check(f->nDstPicWidth, f->nDstPicHeight, f->nDstPicStride)) return VPP_ERR_PARAM;
    if (f->bInplace && f->bCrop) {
        VPP_E("[VPP]bInplace is not compatible with chn Crop[%d]!\n", f->bCrop);
        return VPP_ERR_PARAM;
    }
    /* The cast turns a negative mode into a large number, so one comparison leaves just 0, 1 and
       2. */
    if ((u32)f->eScaleMode > 2) {
        VPP_E("[VPP]eScaleMode don't support mode[%d]!\n", f->eScaleMode);
        return VPP_ERR_PARAM;
    }
    if (!f->bInplace && f->bCrop) {
        if (sub) {
            VPP_E("Subfilter don't support attr crop.\n");
            return VPP_ERR_PARAM;
        }
        const ZV_IVPS_RECT_T *r = &f->tCropRect;
        /* Negative origins must be caught before the casts to u32 below. An nX of -2 with a width
           of 100 would wrap to a sum of 98, and the limit test could not tell that the crop starts
           outside the picture. */
        if (r->nX < 0 || r->nY < 0) {
            VPP_E("CROP(src_x0+src_w:%d) should NOT be larger than %d\n", r->nX + r->nW, VPP_MAX_W);
            return VPP_ERR_PARAM;
        }
        if (crop_rect_check((u32)r->nX, (u32)r->nY, r->nW, r->nH)) return VPP_ERR_PARAM;
    }
    const ZV_FRAME_COMPRESS_INFO_T *c = &f->tCompressInfo;
    if (c->enCompressMode) {
        s32 fmt = f->eDstPicFormat;
        if (fmt == 42 || fmt == 51 || fmt == 52) {
            VPP_E("[VPP] don't support fbc mode[%d] level[%d] and format:0x%x\n", c->enCompressMode,
                  c->u32CompressLevel, fmt);
            return VPP_ERR_PARAM;
        }
        if (fbc_output_check(f)) return VPP_ERR_PARAM;
        /* The level matters in mode 2 alone: 1 to 10 for a 10-bit format, 1 to 8 otherwise. The
           SDK code is first converted to the internal code, which is what the 10-bit test takes. */
        if (c->enCompressMode == 2) {
            u32 max = ivps_10bit_format_or_not(frameformat_global2ivps((u32)fmt)) ? 10 : 8;
            if (c->u32CompressLevel < 1 || c->u32CompressLevel > max) {
                VPP_E("error CompressLevel [%d]\n", c->u32CompressLevel);
                return VPP_ERR_PARAM;
            }
        }
    }
    return 0;
}

s32 zvvpp_filter_attr_check(const ZV_IVPS_FILTER_T *filter) { return filter_check(filter, 0); }
s32 zvvpp_chn_filter_attr_check(const ZV_IVPS_FILTER_T *filter) { return filter_check(filter, 1); }

s32 vpp_filter_validity_check(const ZV_IVPS_FILTER_T *filter) {
    if (!filter) return VPP_ERR_PARAM;
    if (!fmt_in((u32)filter->eDstPicFormat, k_attr_fmts, N(k_attr_fmts))) {
        VPP_E("[VPP]attr can not support format:%d!\n", filter->eDstPicFormat);
        return VPP_ERR_PARAM;
    }
    u32 mode = (u32)filter->tCompressInfo.enCompressMode;
    /* Modes 1 and 2 get the compressed stride and height rules in place of the plain ones; any
       other mode value, 0 included, is checked as a plain picture. */
    if (mode == 1 || mode == 2) return fbc_output_check(filter);
    return vpp_picture_validity_check(filter->nDstPicWidth, filter->nDstPicHeight, filter->nDstPicStride);
}

s32 zvvpp_wq_crop_attr_check(const ZV_IVPS_CROP_INFO_T *crop, u32 ow, u32 oh) {
    if (!crop) return VPP_ERR_PARAM;
    /* Mode 1 is accepted without looking at the rectangle; the ratio limits below apply to mode 0. */
    if (crop->eCoordMode == 1) return 0;
    if (crop->eCoordMode != 0) {
        VPP_E("error crop info CoordMode[%d], please check\n", crop->eCoordMode);
        return VPP_ERR_PARAM;
    }
    /* Held in 64 bits so that multiplying by 32 cannot overflow. A ratio of exactly 32 passes: a
       crop 60 wide may give an output of 1920, but not 1922. A zero crop side with a nonzero
       output fails the first test. */
    u64 cw = crop->tCropRect.nW, ch = crop->tCropRect.nH;
    if (cw * 32 < ow || ch * 32 < oh) {
        VPP_E("crop[%d, %d] output[%d, %d], scaleup more than 32 times.\n", (u32)cw, (u32)ch, ow, oh);
        VPP_E("error crop info, please check !\n");
        return VPP_ERR_PARAM;
    }
    if ((u64)ow * 32 < cw || (u64)oh * 32 < ch) {
        VPP_E("crop[%d, %d] output[%d, %d], scaledown more than 32 times.\n", (u32)cw, (u32)ch, ow, oh);
        VPP_E("error crop info, please check !\n");
        return VPP_ERR_PARAM;
    }
    return 0;
}

u32 vpp_slice_cnt_count(u32 max_width) {
    /* Rounds up to 2048-column slices, then to the next power of two: 4097 columns need 3 slices
       and get 4. A width of 0 gives 1. Above 16384 the result would be 16, which is logged and
       replaced by 1, so the return value does not signal the error. */
    u32 cnt = (max_width + 2047) / 2048;
    u32 p = 1;
    while (p < cnt) p <<= 1;
    VPP_D("width: %d, slice_cnt: %d.\n", max_width, p);
    if (p < 1 || p > 8) {
        VPP_E("slice_cnt: %d is error, must between %d-%d.\n", p, 1, 8);
        return 1;
    }
    return p;
}

s32 vpp_scalerdown_width_check(u32 channel, u32 width, u8 compressed) {
    if (compressed && (width % 128)) {
        VPP_E("pipe[%d]'s width:%d should be aligned to %d, when scale module is used.\n", channel, width, 128);
        return VPP_ERR_PARAM;
    }
    /* The limits themselves are accepted: 2044 on odd channels, 4092 on even ones. With the 128
       alignment of compressed outputs, the widest usable values become 1920 and 3968. */
    if ((channel & 1) ? width >= 2045 : width > 4092) {
        VPP_E("pipe[%d]'s width[%d] should small than %d\n", channel, width, (channel & 1) ? 2044 : 4092);
        return VPP_ERR_PARAM;
    }
    return 0;
}

/* Smallest step, in 1/1024 pixel, that a window of w allows: windows 0 and 1 give 1024, 2 and 3
   give 2048, 4 gives 3072. */
static u32 win_t(u32 w) { return ((w + 1 + 1) / 2) * 1024u; }

/* Pure down-scaling conditions; codes[] names the result of each in order. */
static s32 pure_down(u32 wi, u32 hi, u32 wo, u32 ho, u32 hs, u32 vs, u32 ww, u32 wh, const s32 codes[6]) {
    /* The first failing test decides the code, so the order is part of the result. For 1080 to 540
       rows the step is 2048 and 2048 * 539 stays below 1080 * 1024, so this passes; a window of 2
       also passes the step test, while 4 needs 3072 and yields codes[4]. */
    if (hi * 1024u < vs * (ho - 1)) return codes[0];
    if (wi * 1024u < hs * (wo - 1)) return codes[1];
    if (vs * (ho - 2) + wh * 1024u > (hi + wh / 2) * 1024u) return codes[2];
    if (hs * (wo - 2) + ww * 1024u > (wi + ww / 2) * 1024u) return codes[3];
    if (vs < win_t(wh)) return codes[4];
    if (hs < win_t(ww)) return codes[5];
    return 0;
}

/* Input pixels per output pixel with 10 fractional bits, rounded down: 1920 to 1280 gives 1536,
   that is 1.5. A zero output avoids the division and, like too large a ratio, ends at VPP_STEP_MAX
   - 1. */
static u32 step_of(u32 in, u32 out) {
    u32 s = out ? in * 1024u / out : VPP_STEP_MAX;
    return s >= VPP_STEP_MAX ? VPP_STEP_MAX - 1 : s;
}

/* Returns 0 or a positive number naming the failed condition, unlike the checks that return
   VPP_ERR_PARAM, so callers must test for nonzero. An unchanged axis counts as scaling down, with
   a step of 1024, which needs a window of 0 or 1. */
s32 vppdev_scaledown_hardware_constraint(u32 wi, u32 hi, u32 wo, u32 ho, u32 ww, u32 wh) {
    static const s32 pure_codes[6] = {13, 14, 15, 16, 25, 26};
    u32 hs = step_of(wi, wo), vs = step_of(hi, ho);
    s32 ret;
    if (wi >= wo && hi >= ho) {
        ret = pure_down(wi, hi, wo, ho, hs, vs, ww, wh, pure_codes);
    } else if (wi >= wo) { /* height up first: the down-scaler sees height ho */
        /* Height in and out are both ho for the down-scaler, so its vertical step is exactly 1024;
           the vertical tests use that in place of vs, and the window height may be at most 1. */
        ret = 0;
        if (ho == 0) ret = 5;
        else if (wi * 1024u < hs * (wo - 1)) ret = 6;
        else if ((wh + ho - 2) * 1024u > (ho + wh / 2) * 1024u) ret = 7;
        else if (hs * (wo - 2) + ww * 1024u > (wi + ww / 2) * 1024u) ret = 8;
        else if (win_t(wh) != 1024u) ret = 27;
        else if (hs < win_t(ww)) ret = 28;
    } else if (hi >= ho) { /* width up first: the down-scaler sees width wo */
        /* Mirror of the branch above with the axes swapped: the horizontal step is fixed at 1024,
           so the window width may be at most 1. */
        ret = 0;
        if (hi * 1024u < vs * (ho - 1)) ret = 9;
        else if (wo == 0) ret = 10;
        else if (vs * (ho - 2) + wh * 1024u > (hi + wh / 2) * 1024u) ret = 11;
        else if ((ww + wo - 2) * 1024u > (wo + ww / 2) * 1024u) ret = 12;
        else if (vs < win_t(wh)) ret = 29;
        else if (win_t(ww) != 1024u) ret = 30;
    } else {
        ret = 0; /* both axes up: no down-scaler */
    }
    if (ret) {
        VPP_E("Not meeting hardware constraints\n");
        VPP_E("Not meeting hardware constraints. ret: %d\n", ret);
    }
    return ret;
}

s32 vppdev_hwchn_scaledown_hardware_constraint(u32 channel, u32 wi, u32 hi, u32 wo, u32 ho, u32 ww, u32 wh) {
    static const s32 codes[6] = {1, 2, 3, 4, 5, 6};
    u32 hs = step_of(wi, wo), vs = step_of(hi, ho);
    /* There is no separate path for enlarging here. A wider output such as 1280 to 1920 has a step
       of 682, below the smallest win_t of 1024, so it is refused. */
    s32 ret = pure_down(wi, hi, wo, ho, hs, vs, ww, wh, codes);
    /* Odd channels must at least halve the width: 1920 to 960 passes, 1920 to 962 gives 7. */
    if (!ret && (channel & 1) && wi / 2 < wo) ret = 7;
    if (ret) VPP_E("HWCHN[%d] not meeting hardware constraints. ret: %d\n", channel, ret);
    return ret;
}
