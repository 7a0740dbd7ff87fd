/* zv_gdc: the engine's limits on input frames, format pairs, channel and filter attributes,
 * the crop window of a job and the caller-supplied output frame. Each check refuses with -10. */
#include "zv_gdc_internal.h"

static s32 fmt_in(u32 code, const u32 *set, u32 n) {
    for (u32 i = 0; i < n; i++)
        if (set[i] == code) return 1;
    return 0;
}

/* Counts elements only for a true array in scope. For a pointer, such as the set parameter of
   fmt_in, it would divide the pointer's size, so the count is passed in separately. */
#define N(a) ((u32)(sizeof(a) / sizeof((a)[0])))

static const u32 k_frame_fmts[] = {GDC_FMT_NV12, GDC_FMT_NV12_16, GDC_FMT_NV16, GDC_FMT_NV16_16, GDC_FMT_NV21};
static const u32 k_attr_fmts[] = {GDC_FMT_NV12, GDC_FMT_NV12_P010, GDC_FMT_NV12_16, GDC_FMT_NV16,
                                  GDC_FMT_NV16_P010, GDC_FMT_NV16_16, GDC_FMT_NV21};
/* Filter attributes arrive with system codes while the two sets above hold the driver's internal
   ones. frameformat_global2ivps leads from the first kind to the second, so the sets can't be
   swapped. */
static const u32 k_filter_fmts[] = {3, 4, 10, 42, 52}; /* system codes */

/* Stride aligned to 128, width and height even, else -10 with the caller's message: `pre` leads
 * each text, `stxt` joins the stride's "should be aligned" and its alignment. */
#define GDC_ALIGNED_OR_REFUSE(pre, stxt, stride, w, h)                            \
    do {                                                                         \
        if ((stride) % 128) {                                                    \
            GDC_E(pre "stride:%d should be aligned" stxt "%d\n", (stride), 128); \
            return GDC_ERR_PARAM;                                                \
        }                                                                        \
        if ((w) & 1) {                                                           \
            GDC_E(pre "width:%d should be aligned to %d\n", (w), 2);             \
            return GDC_ERR_PARAM;                                                \
        }                                                                        \
        if ((h) & 1) {                                                           \
            GDC_E(pre "height:%d should be aligned to %d\n", (h), 2);            \
            return GDC_ERR_PARAM;                                                \
        }                                                                        \
    } while (0)

static s32 is_422(u16 fmt) { return fmt == GDC_FMT_NV16 || fmt == GDC_FMT_NV16_P010 || fmt == GDC_FMT_NV16_16; }

s32 gdc_para_validity_check(const ivps_frame *f) {
    if (!f) return GDC_ERR_PARAM;
    if (!fmt_in(f->format, k_frame_fmts, N(k_frame_fmts))) {
        GDC_E("format:%d not support!\n", f->format);
        return GDC_ERR_PARAM;
    }
    /* The macro returns from this function itself, and its do-while(0) wrapper makes it one
       statement, so the unbraced if and else pair up. A stride of 1900 leaves 108 over a multiple
       of 128 and is refused; 1920 passes. */
    if (f->fbc_en)
        GDC_ALIGNED_OR_REFUSE("[GDC]fbcdc mode ", " to ", f->stride, f->w, f->h);
    else
        GDC_ALIGNED_OR_REFUSE("[GDC]", " to ", f->stride, f->w, f->h);
    /* Either a block id or a physical address is enough; the frame is refused only when both are
       zero. */
    if (!f->blk.blk_id && !f->blk.addr) {
        GDC_E("[GDC]blk_id:%d addr:%lld addr_c:%lld\n", f->blk.blk_id, (long long)f->blk.addr,
              (long long)f->blk.addr_c);
        return GDC_ERR_PARAM;
    }
    return 0;
}

s32 gdc_format_check(u16 in_fmt, u16 out_fmt) {
    if (in_fmt == out_fmt) return 0;
    /* These two differ only in the order of the chroma bytes. Every other pair would need a change
       of subsampling or sample layout and is refused. */
    if ((in_fmt == GDC_FMT_NV12 && out_fmt == GDC_FMT_NV21) || (in_fmt == GDC_FMT_NV21 && out_fmt == GDC_FMT_NV12))
        return 0;
    GDC_E("format check fail! input_inter:%d output_inter:%d\n", in_fmt, out_fmt);
    return GDC_ERR_PARAM;
}

s32 gdc_format_fbc_check(u8 in_fbc, u8 out_fbc, u16 in_fmt) {
    /* 4:2:2 rules out compression on both sides, so either flag is enough to refuse. Only the
       input format is tested, which answers for the output as well once gdc_format_check has
       passed the pair. */
    if ((in_fbc || out_fbc) && is_422(in_fmt)) {
        GDC_E("format check fail! fbc:%d fbdc:%d  input_format:%d\n", out_fbc, in_fbc, in_fmt);
        return GDC_ERR_PARAM;
    }
    return 0;
}

/* The crop rectangle rules shared by the attribute and the filter checks. */
static s32 crop_rect_check(s64 x0, s64 y0, u32 w, u32 h) {
    if (w < GDC_MIN_W || h < GDC_MIN_H) {
        GDC_E("[GDC]CROP width:%d < %d OR height:%d < %d\n", w, GDC_MIN_W, h, GDC_MIN_H);
        return GDC_ERR_PARAM;
    }
    if ((w & 1) || (h & 1)) {
        GDC_E("[GDC]width:%d should be aligned to %d OR height:%d should be aligned to %d\n", w, 2, h, 2);
        return GDC_ERR_PARAM;
    }
    /* x0 is 64 bits wide, so the sum can't wrap: in 32 bits a width near the top of u32 plus a
       small x0 would come out small and pass the limit. */
    if (x0 + w > GDC_MAX_W) {
        GDC_E("[GDC]CROP(src_x0+src_w:%d) should NOT be larger than %d\n", (s32)(x0 + w), GDC_MAX_W);
        return GDC_ERR_PARAM;
    }
    if (y0 + h > GDC_MAX_H) {
        GDC_E("[GDC]CROP(src_y0+src_h:%d) should NOT be larger than %d\n", (s32)(y0 + h), GDC_MAX_H);
        return GDC_ERR_PARAM;
    }
    return 0;
}

s32 gdc_attr_validity_check(const gdc_chn_attr *a) {
    if (!a) return GDC_ERR_PARAM;
    if (!fmt_in(a->format, k_attr_fmts, N(k_attr_fmts))) {
        GDC_E("format:%d not support!\n", a->format);
        return GDC_ERR_PARAM;
    }
    if (a->stride < a->width) {
        GDC_E("stride:%d should NOT be less than w:%d\n", a->stride, a->width);
        return GDC_ERR_PARAM;
    }
    /* The width needs no upper limit of its own: after the test above it is at most the stride,
       and the stride is at most GDC_MAX_W. */
    if (a->stride > GDC_MAX_W || a->width < GDC_MIN_W) {
        GDC_E("stride:%d > %d or width[%d] < %d!\n", a->stride, GDC_MAX_W, a->width, GDC_MIN_W);
        return GDC_ERR_PARAM;
    }
    if (a->height < GDC_MIN_H || a->height > GDC_MAX_H) {
        GDC_E("height:%d should be in (%d ~ %d)\n", a->height, GDC_MIN_H, GDC_MAX_H);
        return GDC_ERR_PARAM;
    }
    if (a->fbc_en && a->fbc_level == 0) {
        /* the lossless form keeps its header before each plane's data, and GDC's outputs have
         * none (their header sizes are 0) */
        GDC_E("lossless compressed output: not supported\n");
        return GDC_ERR_NOT_SUPPORT;
    }
    if (a->fbc_en)
        GDC_ALIGNED_OR_REFUSE("fbcdc mode ", ":", a->stride, a->width, a->height);
    else
        GDC_ALIGNED_OR_REFUSE("", ":", a->stride, a->width, a->height);
    if (a->crop_type) return crop_rect_check(a->crop_x0, a->crop_y0, a->crop_w, a->crop_h);
    return 0;
}

s32 gdc_cfg_rotation_check(const ZV_IVPS_GDC_CFG_T *cfg) {
    /* The cast turns a negative value into a large one, so one comparison covers both ends: -1
       becomes 4294967295 and is refused. cfg is read unchecked, so callers test it for null first. */
    if ((u32)cfg->eRotation > 3) {
        GDC_E("eRotation:%d is not in[%d~%d]\n", cfg->eRotation, 0, 3);
        return GDC_ERR_PARAM;
    }
    return 0;
}

#define RANGE(v, lo, hi, fmt)                     \
    do {                                          \
        if ((v) < (lo) || (v) > (hi)) {           \
            GDC_E(fmt "\n", (v), (lo), (hi));     \
            return GDC_ERR_PARAM;                 \
        }                                         \
    } while (0)

/* All three ratios are tested whatever bAspect says, while LDC_uncali_para_get tests only those in
   use. The limits are the same in both and have to change together. */
s32 gdc_ldc_attr_check(const ZV_IVPS_LDC_ATTR_T *l) {
    RANGE(l->nXRatio, 0, 100, "nXRatio:%d is not in[%d ~ %d]");
    RANGE(l->nYRatio, 0, 100, "nYRatio:%d is not in[%d~%d]");
    RANGE(l->nXYRatio, 0, 100, "nXYRatio:%d is not in[%d~%d]");
    RANGE(l->nCenterXOffset, -511, 511, "nCenterXOffset:%d is not in[%d~%d]");
    RANGE(l->nCenterYOffset, -511, 511, "nCenterYOffset:%d is not in[%d~%d]");
    RANGE(l->nDistortionRatio, -10000, 10000, "nDistortionRatio:%d is not in[%d~%d]");
    RANGE(l->nSpreadCoef, -18, 18, "nSpreadCoef:%d is not in[%d~%d]");
    return 0;
}

s32 zvgdc_filter_attr_check(const ZV_IVPS_FILTER_T *f) {
    if (!f) return GDC_ERR_PARAM;
    if (!fmt_in((u32)f->eDstPicFormat, k_filter_fmts, N(k_filter_fmts))) {
        GDC_E("err format:%d not support!\n", f->eDstPicFormat);
        return GDC_ERR_PARAM;
    }
    u32 w = f->nDstPicWidth, h = f->nDstPicHeight, s = f->nDstPicStride;
    if (s < w) {
        GDC_E("stride:%d should NOT be less than w:%d\n", s, w);
        return GDC_ERR_PARAM;
    }
    if (w < GDC_MIN_W || w > GDC_MAX_W) {
        GDC_E("width:%d should be in (%d ~ %d)\n", w, GDC_MIN_W, GDC_MAX_W);
        return GDC_ERR_PARAM;
    }
    if (h < GDC_MIN_H || h > GDC_MAX_H) {
        GDC_E("height:%d should be in (%d ~ %d)\n", h, GDC_MIN_H, GDC_MAX_H);
        return GDC_ERR_PARAM;
    }
    if (s % 128) {
        GDC_E("stride:%d should be aligned:%d\n", s, 128);
        return GDC_ERR_PARAM;
    }
    if (w & 1) {
        GDC_E("width:%d should be aligned to %d\n", w, 2);
        return GDC_ERR_PARAM;
    }
    if (h & 1) {
        GDC_E("height:%d should be aligned to %d\n", h, 2);
        return GDC_ERR_PARAM;
    }
    if (f->bCrop) {
        s32 ret = crop_rect_check(f->tCropRect.nX, f->tCropRect.nY, f->tCropRect.nW, f->tCropRect.nH);
        if (ret) return ret;
    }
    const ZV_IVPS_GDC_CFG_T *cfg = &f->u.tGdcCfg;
    if (gdc_cfg_rotation_check(cfg)) return GDC_ERR_PARAM;
    /* Lens values are checked here for the plain LDC type only. For ZV_IVPS_DEWARP_LDC_PERSPECTIVE
       the same limits are applied by LDC_uncali_para_get when the mesh is generated. */
    if (cfg->eDewarpType == ZV_IVPS_DEWARP_LDC && gdc_ldc_attr_check(&cfg->u.tLdcAttr)) return GDC_ERR_PARAM;
    /* Lossless is tested ahead of the general compression rules, so it is reported as
       GDC_ERR_NOT_SUPPORT even for a 4:2:2 format. */
    if (f->tCompressInfo.enCompressMode == ZV_COMPRESS_MODE_LOSSLESS) {
        GDC_E("lossless compressed output: not supported\n");  /* see gdc_attr_validity_check */
        return GDC_ERR_NOT_SUPPORT;
    }
    if (f->tCompressInfo.enCompressMode) {
        u16 fmt = frameformat_global2ivps((u32)f->eDstPicFormat);
        if (is_422(fmt)) {
            GDC_E("Format:%d dont support fbc\n", f->eDstPicFormat);
            return GDC_ERR_PARAM;
        }
        if (s % 128) {
            GDC_E("fbc stride:%d should be aligned:%d\n", s, 128);
            return GDC_ERR_PARAM;
        }
        if (w & 1) {
            GDC_E("fbc width:%d should be aligned to %d\n", w, 2);
            return GDC_ERR_PARAM;
        }
        if (h & 1) {
            GDC_E("fbc height:%d should be aligned to %d\n", h, 2);
            return GDC_ERR_PARAM;
        }
    }
    return 0;
}

/* Picks one crop source by priority: group crop in pixels, group crop in thousandths of the frame,
   the frame's own crop, the channel crop, and last the full frame. The frame's own window
   therefore overrides a channel crop such as the one ZV_GDC_Dewarp sets, but not a group crop. The
   result isn't compared with the frame's size here. */
void gdcdev_crop(const gdc_chn_attr *a, const ivps_frame *in, u32 xy[2], u32 wh[2]) {
    if (a->crop_type == GDC_CROP_GRP_ABS) {
        xy[0] = a->crop_x0, xy[1] = a->crop_y0, wh[0] = a->crop_w, wh[1] = a->crop_h;
    } else if (a->crop_type == GDC_CROP_GRP_RAT) {
        /* Thousandths scale with the frame and are cut to whole pixels: crop_x0 250 on a frame
           1920 wide gives 480. */
        xy[0] = (u32)((s32)a->crop_x0 * (s32)in->w / 1000);
        xy[1] = (u32)((s32)a->crop_y0 * (s32)in->h / 1000);
        wh[0] = (u32)((s32)a->crop_w * (s32)in->w / 1000);
        wh[1] = (u32)((s32)a->crop_h * (s32)in->h / 1000);
    } else if (in->crop_en) {
        xy[0] = in->src_x0, xy[1] = in->src_y0, wh[0] = in->src_w, wh[1] = in->src_h;
    } else if (a->crop_type == GDC_CROP_CHN_ABS) {
        xy[0] = a->crop_x0, xy[1] = a->crop_y0, wh[0] = a->crop_w, wh[1] = a->crop_h;
    } else {
        xy[0] = 0, xy[1] = 0, wh[0] = in->w, wh[1] = in->h;
    }
}

s32 gdc_output_frame_user(const gdc_chn_attr *a, u32 idx, ivps_frame *out) {
    out->format = a->format;
    out->w = out->pic_w = a->width;
    out->h = out->pic_h = a->height;
    out->stride = a->stride;
    out->stride_c = a->stride_c;
    out->fbc_en = a->fbc_en;
    out->compress_level = a->fbc_level;
    /* The luma address has to be in out before the call; this path fills in the geometry around it
       and takes no block. */
    if (!out->blk.addr) {
        GDC_E("WQ[%d]output addr:0x%llx is null\n", idx, (unsigned long long)out->blk.addr);
        return GDC_ERR_PARAM;
    }
    /* Chroma follows the luma plane with its height rounded up to 16 rows: 1080 counts as 1088, so
       a stride of 1920 puts it 2088960 bytes after the luma address. A chroma address already
       given is kept. */
    if (!out->blk.addr_c) out->blk.addr_c = out->blk.addr + (u64)((a->height + 15u) & ~15u) * a->stride;
    return 0;
}

/* Gives the byte offset of chroma from the luma start and the size of the whole block.
   output_frame_prepare requests the block with the one and places the second plane with the other,
   so both must come from the same attributes. */
void gdc_output_layout(const gdc_chn_attr *a, u64 *chroma_off, u64 *size) {
    u64 luma = (u64)((a->height + 15u) & ~15u) * a->stride;
    s32 is422 = ivps_yuv422_format_or_not(a->format);
    if (a->fbc_en) {
        if (a->fbc_level > 0) {
            /* The compressed size counts tiles of 256 pixels: 1920 x 1088 at 8 bits gives 8160.
               Each takes level * 32 bytes of luma, and chroma adds half of that, or the same again
               for 4:2:2, hence the 48 and 64. Level 4 without 4:2:2 puts chroma at 1044480 and
               needs 1566720 bytes in all. A bit count of 0 is taken as 8 to keep the division
               valid. */
            u32 bits = (u32)ivps_format_bits_num(a->format);
            u64 tiles = (luma * 8u / (bits ? bits : 8u)) >> 8;
            *chroma_off = (u64)a->fbc_level * tiles * 32u;
            *size = (u64)a->fbc_level * tiles * (is422 ? 64u : 48u);
        } else {
            *chroma_off = luma + (u64)(a->height / 2u) * 128u;
            *size = is422 ? *chroma_off * 2u : *chroma_off * 3u / 2u;
        }
    } else {
        *chroma_off = luma;
        *size = ivps_buf_size_calc_v2((u32)luma, a->format);
    }
}

s32 output_frame_prepare(const gdc_chn_attr *a, u32 idx, ivps_frame *out, ivps_wq_statistic *st) {
    if (a->buf_usr) return gdc_output_frame_user(a, idx, out);
    out->format = a->format;
    out->w = out->pic_w = a->width;
    out->h = out->pic_h = a->height;
    out->stride = a->stride;
    out->stride_c = a->stride_c;
    out->fbc_en = a->fbc_en;
    out->compress_level = a->fbc_level;
    out->chn_id = (u8)idx;
    out->src_x0 = out->src_y0 = 0;
    out->blk.blk_valid = 1;
    u64 chroma = 0, size = 0;
    gdc_output_layout(a, &chroma, &size);
    u32 blk = zv_pool_getblock(a->pool_id, size, NULL, GDC_IVPS_MOD_ID);
    /* A pool that yields no block is reported as -25 and counted in BlkMiss; RefcntInc goes up
       only once a block has been obtained. */
    if (!blk) {
        if (a->fbc_en) GDC_E("gdc get block fail! pool_id[%d] buffer size[0x%llx]\n", a->pool_id, (unsigned long long)size);
        else GDC_E("WQ[%d]pool id:%d size:0x%llx\n", idx, a->pool_id, (unsigned long long)size);
        st->BlkMiss++;
        return -25;
    }
    st->RefcntInc++;
    out->blk.blk_id = blk;
    out->blk.blk_id_c = 0;
    out->blk.addr = zv_pool_handle2physaddr(blk);
    if (!out->blk.addr) {
        if (a->fbc_en) GDC_E("WQ[%d] handle2physaddr fail!, blk_id:%x\n", idx, blk);
        else GDC_E("WQ[%d]blk id:%x is released!\n", idx, blk);
        st->BlkMiss++;
        return -25;
    }
    if (a->fbc_en) out->header_size = out->header_size_c = 0;
    out->blk.addr_c = out->blk.addr + chroma;
    out->frame_size = (u32)size;
    return 0;
}
