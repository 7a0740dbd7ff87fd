/* zv_tdp: what the TDP engine accepts: pictures, input frames and filter attributes. */
#include "zv_tdp_internal.h"

/* Range test shared by the plain and the compressed check. Both ends are inclusive, and width is
   reported first when both are out of range. */
static s32 picture_bounds(u32 width, u32 height) {
    if (width < TDP_MIN_W || width > TDP_MAX_W) {
        TDP_E("Invalid width %d, [%d - %d]\n", width, TDP_MIN_W, TDP_MAX_W);
        return TDP_ERR_PARAM;
    }
    if (height < TDP_MIN_H || height > TDP_MAX_H) {
        TDP_E("Invalid height %d, [%d - %d]\n", height, TDP_MIN_H, TDP_MAX_H);
        return TDP_ERR_PARAM;
    }
    return 0;
}

s32 tdp_picture_validity_check(u32 width, u32 height, u32 stride) {
    TDP_D("width:%d height:%d stride:%d\n", width, height, stride);
    /* The masks test multiples of 16 and 2: stride 1920 passes, while 1928 leaves 8 and is
       refused. Alignment comes before range, so a misaligned picture is logged as unsupported
       whatever its size. */
    if ((stride & 15u) || (width & 1u) || (height & 1u)) {
        TDP_E("[TDP]can not support picture(w:%d h:%d stride:%d)!\n", width, height, stride);
        return TDP_ERR_PARAM;
    }
    return picture_bounds(width, height);
}

s32 tdp_picture_fbcdc_validity_check(u32 width, u32 height, u32 stride) {
    TDP_D("width:%d height:%d stride:%d\n", width, height, stride);
    /* Compressed pictures need a stride that is a multiple of 128 and a height that is a multiple
       of 4. Stride 1920 is 15 * 128 and passes, height 1080 passes, and height 1082 leaves 2 and
       is refused. */
    if ((stride & 127u) || (height & 3u) || (width & 1u)) {
        TDP_E("[TDP] fbcdc mode can not support picture(w:%d h:%d stride:%d)!\n", width, height, stride);
        return TDP_ERR_PARAM;
    }
    return picture_bounds(width, height);
}

s32 tdp_format_supported(u16 code) {
    /* The accepted set has gaps: 10 to 30 are refused, and so is 0x8009. With both top bits set,
       0xC00A is the only valid code. The layer job relies on this test too, so a code added here
       also becomes valid for layers. */
    return code <= 9 || code == 31 || (code >= 0x4000 && code <= 0x4009) || (code >= 0x800A && code <= 0x800F) ||
           code == 0xC00A;
}

s32 tdp_para_validity_check(const ivps_frame *frame) {
    s32 rc;
    if (!frame) return TDP_ERR_PARAM;
    if (!tdp_format_supported(frame->format)) {
        TDP_E("[TDP]input frame can not support format:%d!\n", frame->format);
        return TDP_ERR_PARAM;
    }
    /* The compression flag selects the alignment rules: height 1082 is fine for a plain frame and
       refused for a compressed one. */
    rc = frame->fbc_en ? tdp_picture_fbcdc_validity_check(frame->w, frame->h, frame->stride)
                       : tdp_picture_validity_check(frame->w, frame->h, frame->stride);
    if (rc) {
        TDP_IVPS_E("error result:0x%x\n", -rc);
        return rc;
    }
    if ((frame->src_x0 & 1u) || (frame->src_y0 & 1u)) {
        TDP_E("[TDP]src_x0:%d aligned:%x or src_y0:%d aligned:%x\n", frame->src_x0, 1, frame->src_y0, 1);
        return TDP_ERR_PARAM;
    }
    /* Either a block id or an address is enough to name the buffer. The log can print constant
       zeros because both values are known to be zero on this branch. */
    if (!frame->blk.blk_id && !frame->blk.addr) {
        TDP_E("[TDP]frame_ptr->fb.blk_id:%d frame_ptr->fb.addr:0x%llx \n", 0, 0ull);
        return TDP_ERR_PARAM;
    }
    return 0;
}

/* These are eDstPicFormat numbers, a different numbering from the codes tdp_format_supported
   takes: 40 is valid here and refused there. The two lists must not be mixed. */
static s32 dst_format_ok(s32 f) {
    return f == 3 || f == 4 || f == 10 || f == 40 || f == 42 || f == 51 || f == 52 || f == 160 || f == 161 ||
           f == 165 || f == 166 || (f >= 197 && f <= 212);
}

/* The two helpers overlap: 51 and 52 count as both ten-bit and 4:2:2. */
static s32 tenbit_dst(s32 f) { return f == 40 || f == 42 || f == 51 || f == 52; }
static s32 yuv422_dst(s32 f) { return f == 10 || f == 51 || f == 52; }

s32 zvtdp_filter_attr_check(const ZV_IVPS_FILTER_T *attr) {
    s32 rc, fmt;
    if (!attr) return TDP_ERR_PARAM;
    fmt = attr->eDstPicFormat;
    if (!dst_format_ok(fmt)) {
        TDP_E("[TDP]attr can not support IVPS format:%d!\n", fmt);
        return TDP_ERR_PARAM;
    }
    /* Applies to compressed outputs as well; their stricter rules are added further down. */
    rc = tdp_picture_validity_check(attr->nDstPicWidth, attr->nDstPicHeight, attr->nDstPicStride);
    if (rc) {
        TDP_IVPS_E("error result:0x%x\n", -rc);
        return rc;
    }
    /* In-place work excludes a channel crop, so the rectangle is examined only in the other
       branch. */
    if (attr->bInplace) {
        if (attr->bCrop) {
            TDP_E("[TDP]bInplace is not compatible with chn Crop[%d]!\n", attr->bCrop);
            return TDP_ERR_PARAM;
        }
    } else if (attr->bCrop) {
        /* The start is read as signed 16 bits, so 65520 counts as -16 and lowers the sums tested
           below. */
        s32 x = (s16)attr->tCropRect.nX, y = (s16)attr->tCropRect.nY;
        u32 w = attr->tCropRect.nW, h = attr->tCropRect.nH;
        if (w < 8u || h < 2u) {
            TDP_E("CROP width:%d < %d OR height:%d < %d\n", w, 8, h, 2);
            return TDP_ERR_PARAM;
        }
        if ((w & 1u) || (h & 1u)) {
            TDP_E("width:%d should be aligned to %d OR height:%d should be aligned to %d\n", w, 2, h, 2);
            return TDP_ERR_PARAM;
        }
        /* The limit is inclusive: x 6272 with width 1920 gives exactly 8192 and passes. */
        if (x + (s32)w > 8192) {
            TDP_E("CROP(src_x0+src_w:%d) should NOT be larger than %d\n", x + (s32)w, 8192);
            return TDP_ERR_PARAM;
        }
        if (y + (s32)h > 8192) {
            TDP_E("CROP(src_y0+src_h:%d) should NOT be larger than %d\n", y + (s32)h, 8192);
            return TDP_ERR_PARAM;
        }
    }
    if (attr->tCompressInfo.enCompressMode != 0) {
        u32 level = attr->tCompressInfo.u32CompressLevel;
        if (yuv422_dst(fmt)) {
            TDP_E("[TDP] don't support fbc mode[%d] level[%d] and yuv422! format:0x%x\n",
                  (int)attr->tCompressInfo.enCompressMode, level, fmt);
            return TDP_ERR_PARAM;
        }
        /* Tighter than the multiple of 16 already required: stride 1936 passes the common check
           and fails here. */
        if (attr->nDstPicStride & 127u) {
            TDP_E("fbc stride:%d should be aligned:%d\n", attr->nDstPicStride, 128);
            return TDP_ERR_PARAM;
        }
        if (attr->nDstPicWidth & 1u) {
            TDP_E("fbc width:%d should be aligned to %d\n", attr->nDstPicWidth, 2);
            return TDP_ERR_PARAM;
        }
        /* Height 1082 is even and passed the common check, but 1082 & 3 is 2, so compression
           refuses it. */
        if (attr->nDstPicHeight & 3u) {
            TDP_E("fbc height:%d should be aligned to %d\n", attr->nDstPicHeight, 4);
            return TDP_ERR_PARAM;
        }
        /* The level is checked for mode 2 alone. It runs from 1 to 8, or to 10 for a ten-bit
           output; as 51 and 52 were refused above, only 40 and 42 can use the wider range. */
        if (attr->tCompressInfo.enCompressMode == 2 && (level < 1u || level > (tenbit_dst(fmt) ? 10u : 8u))) {
            TDP_E("error CompressLevel [%d]\n", level);
            return TDP_ERR_PARAM;
        }
    }
    return 0;
}
