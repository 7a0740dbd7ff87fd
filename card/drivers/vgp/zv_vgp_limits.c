/* zv_vgp: what the VGP engine accepts: pictures, input frames, filters and work-queue attributes. */
#include "zv_vgp_internal.h"

/* Shared last step of both picture checks and of the aspect-ratio box check. Both limits are
   inclusive, so a picture of exactly VGP_MIN_W or VGP_MAX_W passes, and width is reported before
   height. */
static s32 bounds(u32 width, u32 height) {
    if (width < VGP_MIN_W || width > VGP_MAX_W) {
        VGP_E("Invalid width %d, [%d - %d]\n", width, VGP_MIN_W, VGP_MAX_W);
        return VGP_ERR_PARAM;
    }
    if (height < VGP_MIN_H || height > VGP_MAX_H) {
        VGP_E("Invalid height %d, [%d - %d]\n", height, VGP_MIN_H, VGP_MAX_H);
        return VGP_ERR_PARAM;
    }
    return 0;
}

/* Rules for uncompressed pictures: the stride must be a multiple of 16 and both sides even. A
   stride of 1920 passes (1920 & 15 is 0), while 1928 leaves 8 and is refused. The alignment test
   runs first, so a misaligned picture never gets the range message. */
s32 vgp_picture_validity_check(u32 width, u32 height, u32 stride) {
    if ((stride & 15u) || (width & 1u) || (height & 1u)) {
        VGP_E("[VGP]can not support picture(w:%d h:%d stride:%d)!\n", width, height, stride);
        return VGP_ERR_PARAM;
    }
    return bounds(width, height);
}

/* Compressed pictures have a coarser grid: stride in steps of 128 and height in steps of 4, with
   width still only even. 1920x1080 with stride 1920 passes, since 1080 is 4 * 270 and 1920 is 128
   * 15. */
s32 vgp_picture_fbcdc_validity_check(u32 width, u32 height, u32 stride) {
    if ((width & 1u) || (height & 3u) || (stride & 127u)) {
        VGP_E("[VGP] fbcdc mode can not support picture(w:%d h:%d stride:%d)!\n", width, height, stride);
        return VGP_ERR_PARAM;
    }
    return bounds(width, height);
}

/* The crop rules of frames and filters; the origin is signed. */
s32 vgp_crop_validity_check(s32 x0, s32 y0, u32 w, u32 h) {
    /* The minimum is tested before the parity, because a zero width or height is even and would
       pass the next test. */
    if (w < 8u || h < 2u) {
        VGP_E("CROP width:%d < %d OR height:%d < %d\n", w, 8, h, 2);
        return VGP_ERR_PARAM;
    }
    if ((w & 1u) || (h & 1u)) {
        VGP_E("width:%d should be aligned to %d OR height:%d should be aligned to %d\n", w, 2, h, 2);
        return VGP_ERR_PARAM;
    }
    /* The right edge may touch 8192 but not pass it: x0 8000 with w 192 is accepted, with w 200 it
       gives 8200 and is refused. The real picture size is not known here; vgpdev_crop compares the
       window with it when the job is built. */
    if (x0 + (s32)w > 8192) {
        VGP_E("CROP(src_x0+src_w:%d) should NOT be larger than %d\n", x0 + (s32)w, 8192);
        return VGP_ERR_PARAM;
    }
    if (y0 + (s32)h > 8192) {
        VGP_E("CROP(src_y0+src_h:%d) should NOT be larger than %d\n", y0 + (s32)h, 8192);
        return VGP_ERR_PARAM;
    }
    return 0;
}

/* Input codes: the ARGB family, BGR888, the YUV semi-planar forms with YUV400, NV21. */
static s32 input_format(u16 f) { return f <= 9 || f == 0x4009 || (f >= 0x800A && f <= 0x8010) || f == 0xC00A; }

/* Checks one input frame before it is queued, from cheap to specific: format, picture geometry,
   crop origin, crop window, and last the formats that cannot be combined with compression. The
   first failure ends the check. */
s32 vgp_para_validity_check(const ivps_frame *frame) {
    s32 rc;
    if (!frame) return VGP_ERR_PARAM;
    if (!input_format(frame->format)) {
        VGP_E("[VGP]input frame can not support format:%d!\n", frame->format);
        return VGP_ERR_PARAM;
    }
    /* Compression selects the alignment rules, so fbc_en has to be set before the frame is
       checked. */
    if (frame->fbc_en) {
        if (vgp_picture_fbcdc_validity_check(frame->w, frame->h, frame->stride)) {
            VGP_IVPS_E("error result:0x%x\n", 10);
            return VGP_ERR_PARAM;
        }
    } else {
        rc = vgp_picture_validity_check(frame->w, frame->h, frame->stride);
        if (rc) {
            VGP_IVPS_E("error result:0x%x\n", -rc);
            return rc;
        }
    }
    /* The origin must be even even when crop_en is 0, so a caller without a crop has to leave
       these fields at zero or another even value. */
    if ((frame->src_x0 & 1u) || (frame->src_y0 & 1u)) {
        VGP_E("[VGP]src_x0:%d aligned:%x or src_y0:%d aligned:%x\n", frame->src_x0, 1, frame->src_y0, 1);
        return VGP_ERR_PARAM;
    }
    if (frame->crop_en && vgp_crop_validity_check(frame->src_x0, frame->src_y0, frame->src_w, frame->src_h)) {
        VGP_E("[VGP]crop info is illegal ret=%d\n", VGP_ERR_PARAM);
        return VGP_ERR_PARAM;
    }
    /* These three codes pass input_format and are valid uncompressed; only the combination with
       fbc_en is refused. */
    if (frame->fbc_en && (frame->format == 0x800C || frame->format == 0x800E || frame->format == 0x800F)) {
        VGP_E("[VGP] don't support fbc_en[%d] and format:0x%x\n", frame->fbc_en, frame->format);
        return VGP_ERR_PARAM;
    }
    return 0;
}

/* Accepts a code inside the inclusive range lo..hi or equal to one of the n list entries. Both
   callers pass 197..204 as the range, so only the codes outside it need a place in their lists. */
static s32 sdk_format_in(s32 f, const s32 *list, u32 n, s32 lo, s32 hi) {
    u32 i;
    if (f >= lo && f <= hi) return 1;
    for (i = 0; i < n; i++)
        if (list[i] == f) return 1;
    return 0;
}

/* Formats whose compression level may go up to 10 instead of 8. */
static s32 tenbit_sdk(s32 f) { return f == 40 || f == 42 || f == 51 || f == 52; }

/* Checks a filter's output attributes. The format list differs from the one in
   vgp_filter_validity_check: 224 is taken here and 1 and 2 are not, so a new format has to be
   considered for both lists. */
s32 zvvgp_filter_attr_check(const ZV_IVPS_FILTER_T *filter) {
    static const s32 formats[] = {0, 3, 4, 10, 40, 42, 51, 52, 160, 161, 165, 224};
    s32 rc, fmt;
    if (!filter) return VGP_ERR_PARAM;
    fmt = filter->eDstPicFormat;
    if (!sdk_format_in(fmt, formats, sizeof(formats) / sizeof(formats[0]), 197, 204)) {
        VGP_E("[VGP]attr can not support IVPS format:%d!\n", fmt);
        return VGP_ERR_PARAM;
    }
    rc = vgp_picture_validity_check(filter->nDstPicWidth, filter->nDstPicHeight, filter->nDstPicStride);
    if (rc) {
        VGP_IVPS_E("error result:0x%x\n", -rc);
        return rc;
    }
    /* An in-place filter cannot carry a crop at all. Otherwise the crop is optional and follows
       the same rules as a frame's crop. */
    if (filter->bInplace) {
        if (filter->bCrop) {
            VGP_E("[VGP]bInplace is not compatible with chn Crop[%d]!\n", filter->bCrop);
            return VGP_ERR_PARAM;
        }
    } else if (filter->bCrop &&
               vgp_crop_validity_check(filter->tCropRect.nX, filter->tCropRect.nY, filter->tCropRect.nW,
                                       filter->tCropRect.nH)) {
        return VGP_ERR_PARAM;
    }
    /* The compression rules come on top of the plain picture rules already passed above, so the
       size range holds for compressed output too. */
    if (filter->tCompressInfo.enCompressMode != 0) {
        u32 level = filter->tCompressInfo.u32CompressLevel;
        if (fmt == 42 || fmt == 51 || fmt == 52) {
            VGP_E("[VGP] don't support fbc mode[%d] level[%d] and format:0x%x\n", (int)filter->tCompressInfo.enCompressMode,
                  level, fmt);
            return VGP_ERR_PARAM;
        }
        if (filter->nDstPicStride & 127u) {
            VGP_E("fbc stride:%d should be aligned:%d\n", filter->nDstPicStride, 128);
            return VGP_ERR_PARAM;
        }
        /* Here the width must be a multiple of 128 as well, which is stricter than for compressed
           input: 1920 passes, 1000 leaves 104 and is refused. */
        if (filter->nDstPicWidth & 127u) {
            VGP_E("fbc width:%d should be aligned to %d\n", filter->nDstPicWidth, 128);
            return VGP_ERR_PARAM;
        }
        if (filter->nDstPicHeight & 3u) {
            VGP_E("fbc height:%d should be aligned to %d\n", filter->nDstPicHeight, 4);
            return VGP_ERR_PARAM;
        }
        /* The level is tested only in mode 2. Formats 42, 51 and 52 were refused above, so 40 is
           the one format that reaches the limit of 10: level 9 passes with 40 and fails with 3.
           Level 0 is refused for all. */
        if (filter->tCompressInfo.enCompressMode == 2 && (level < 1u || level > (tenbit_sdk(fmt) ? 10u : 8u))) {
            VGP_E("error CompressLevel [%d]\n", level);
            return VGP_ERR_PARAM;
        }
    }
    return 0;
}

/* Aspect mode 2 fits the picture into the rectangle out[0].dst, so that rectangle must itself be a
   legal picture size. The other modes do not use it as a target and pass. */
static s32 out_dst_bounds(const vgp_wq_attr *attr) {
    if (attr->aspect_mode != 2) return 0;
    return bounds(attr->out[0].dst.w, attr->out[0].dst.h);
}

/* A layer's picture and origin; `what` names it in the format message. */
static s32 layer_check(const vgp_layer_cfg *l) {
    s32 rc;
    /* Format 0x1F is the bitmap layer: only its width is tested, in steps of 8, and the stride and
       size rules of pictures do not apply. */
    if (l->format == 0x1F) {
        if (l->width & 7u) {
            VGP_E("[VGP]can not support bitmap pic(w:%d)!\n", l->width);
            return VGP_ERR_PARAM;
        }
    } else {
        rc = vgp_picture_validity_check(l->width, l->height, l->stride);
        if (rc) {
            VGP_IVPS_E("error result:0x%x\n", -rc);
            return VGP_ERR_PARAM;
        }
    }
    /* The even-origin rule holds for bitmap layers and picture layers alike. */
    if ((l->dst_x0 & 1u) || (l->dst_y0 & 1u)) {
        VGP_E("[VGP] blending dst_x0:%d aligned:%x or dst_y0:%d aligned:%x\n", l->dst_x0, 1, l->dst_y0, 1);
        return VGP_ERR_PARAM;
    }
    return 0;
}

s32 vgp_attr_validity_check(const vgp_wq_attr *attr) {
    u32 i, n;
    s32 rc;
    if (!attr) return VGP_ERR_PARAM;
    /* An fb_out_num of 0 means single-output mode, whose one output is still described by out[0],
       so at least one entry is checked. */
    n = attr->fb_out_num ? attr->fb_out_num : 1u;
    /* Must come before the loop, which would otherwise index past out[]. */
    if (n > VGP_OUT_MAX) return VGP_ERR_PARAM;
    for (i = 0; i < n; i++) {
        const vgp_out_attr *o = &attr->out[i];
        if (!input_format(o->format)) {
            if (attr->fb_out_num) VGP_E("[VGP] chn[%d] attr can not support format:%d!\n", i, o->format);
            else VGP_E("[VGP]attr can not support format:%d!\n", o->format);
            return VGP_ERR_PARAM;
        }
        rc = vgp_picture_validity_check(o->width, o->height, o->stride);
        if (rc) {
            VGP_IVPS_E("error result:0x%x\n", -rc);
            return VGP_ERR_PARAM;
        }
        if (out_dst_bounds(attr)) return VGP_ERR_PARAM;
    }
    if (attr->layer[0].en) {
        u16 f = attr->layer[0].format;
        /* Layer 0 accepts the YUV codes 0x800A to 0x800F and 0xC00A besides the RGB ones. The
           layers above it take only RGB codes and bitmaps. */
        if (!(f <= 9 || f == 0x1F || f == 0x4009 || (f >= 0x800A && f <= 0x800F) || f == 0xC00A)) {
            VGP_E("[VGP]g0 can not support format:%d!\n", f);
            return VGP_ERR_PARAM;
        }
        if (layer_check(&attr->layer[0])) return VGP_ERR_PARAM;
    }
    for (i = 1; i < VGP_LAYER_MAX; i++) {
        const vgp_layer_cfg *l = &attr->layer[i];
        /* A disabled layer is skipped whole, so its other fields may hold stale values. */
        if (!l->en) continue;
        if (!(l->format <= 9 || l->format == 0x1F || l->format == 0x4009)) {
            VGP_E("[VGP]overlay:%d  can not support format:%d!\n", i, l->format);
            return VGP_ERR_PARAM;
        }
        if (layer_check(l)) return VGP_ERR_PARAM;
    }
    return 0;
}

s32 vgp_filter_validity_check(const ZV_IVPS_FILTER_T *filter) {
    static const s32 formats[] = {0, 1, 2, 3, 4, 10, 40, 42, 51, 52, 160, 161, 165};
    s32 rc, fmt;
    if (!filter) return VGP_ERR_PARAM;
    fmt = filter->eDstPicFormat;
    if (!sdk_format_in(fmt, formats, sizeof(formats) / sizeof(formats[0]), 197, 204)) {
        VGP_E("[VGP]attr can not support format:%d!\n", fmt);
        return VGP_ERR_PARAM;
    }
    /* Modes 1 and 2 take the compressed alignment rules in place of the plain picture check; every
       other mode value goes through the plain check. A stride that is a multiple of 128 also meets
       the plain rule of 16. */
    if (filter->tCompressInfo.enCompressMode == 1 || filter->tCompressInfo.enCompressMode == 2) {
        if (filter->nDstPicStride & 127u) {
            VGP_E("fbc stride:%d should be aligned:%d\n", filter->nDstPicStride, 128);
            return VGP_ERR_PARAM;
        }
        if (filter->nDstPicWidth & 127u) {
            VGP_E("fbc width:%d should be aligned to %d\n", filter->nDstPicWidth, 128);
            return VGP_ERR_PARAM;
        }
        if (filter->nDstPicHeight & 3u) {
            VGP_E("fbc height:%d should be aligned to %d\n", filter->nDstPicHeight, 4);
            return VGP_ERR_PARAM;
        }
    } else {
        rc = vgp_picture_validity_check(filter->nDstPicWidth, filter->nDstPicHeight, filter->nDstPicStride);
        if (rc) {
            VGP_IVPS_E("error result:0x%x\n", -rc);
            return VGP_ERR_PARAM;
        }
    }
    return 0;
}
