/* zv_ivps: the family's frame record and format codes, their conversions and size rules, block
 * metadata, reference helpers, and the pool and memory helpers the engines share. */
#include "zv_ivps_internal.h"

/* ---- format tables ---- */
typedef struct {
    /* Driver-side code. The record and the conversion functions carry it as u16, so a value here
       has to fit 16 bits. */
    s32 ivps;
    /* System-wide code, the one held in enImgFormat of ZV_VIDEO_FRAME_T. */
    s32 global;
} ivps_fmt_pair;

/* Both conversion directions search this one table. No code repeats in either column, so a round
   trip gives back the starting value: 3 becomes 0x800a and 0x800a becomes 3. A new row must keep
   that property, because the search stops at the first match. */
static const ivps_fmt_pair s_fmt_pairs[] = {
    {0x8010, 0},   {0x800a, 3},   {0xc00a, 4},   {0x800b, 40},  {0x800c, 42},  {0x800d, 10},  {0x800e, 51},
    {0x800f, 52},  {8, 160},      {9, 161},      {0x4009, 165}, {0x4008, 166}, {1, 197},      {0, 198},
    {3, 199},      {2, 200},      {7, 201},      {4, 202},      {5, 203},      {6, 204},      {0x4001, 205},
    {0x4000, 206}, {0x4003, 207}, {0x4002, 208}, {0x4007, 209}, {0x4004, 210}, {0x4005, 211}, {0x4006, 212},
    {0x1f, 224},
};

typedef struct {
    s32 code;
    const char *name;
} ivps_fmt_name;

/* Names for log output, kept apart from s_fmt_pairs. A new format needs a row in both tables to be
   convertible and printable. */
static const ivps_fmt_name s_ivps_format_map[] = {
    {-1, "-1"},       {0x8010, "Y"},     {0x800a, "NV12"},     {0xc00a, "NV21"},     {0x800b, "NV12_10B"},
    {0x800c, "NV12_16B"}, {0x11, "2BYTE"}, {8, "RGB565"},      {9, "RGB888"},        {0x4009, "BGR888"},
    {1, "ARGB4444"},  {0, "ARGB1555"},   {3, "ARGB8888"},      {2, "ARGB8565"},      {7, "RGBA8888"},
    {4, "RGBA5551"},  {5, "RGBA4444"},   {6, "RGBA5658"},      {0x1f, "BITMAP"},
};

/* Keyed by the system code. The lookup returns the first match, so where a code has two rows, as
   51 and 52 do, the earlier spelling is the one printed. */
static const ivps_fmt_name s_global_format_map[] = {
    {-1, "-1"},         {0, "Y"},           {3, "NV12"},          {4, "NV21"},        {10, "NV16"},
    {11, "NV61"},       {51, "NV16_p101010"}, {52, "NV16_P010"},  {32, "Y10bit"},     {36, "4Y5B"},
    {37, "I010"},       {40, "NV12_P101010"}, {42, "NV12_P010"},  {44, "P016"},       {46, "I016"},
    {47, "12P16B"},     {51, "NV16_P101010"}, {52, "NV16_P010"},  {160, "RGB565"},    {161, "RGB888"},
    {165, "BGR888"},    {166, "BGR565"},    {197, "ARGB4444"},    {198, "ARGB1555"},  {199, "ARGB8888"},
    {201, "RGBA8888"},  {200, "ARGB8565"},  {204, "RGBA5658"},    {202, "RGBA5551"},  {203, "RGBA4444"},
    {205, "ABGR4444"},  {206, "ABGR1555"},  {207, "ABGR8888"},    {209, "BGRA8888"},  {208, "ABGR8565"},
    {212, "BGRA5658"},  {210, "BGRA5551"},  {211, "BGRA4444"},    {224, "BITMAP"},
};

/* Unknown input does not give an error status but 0xffff, a value that no row of the table uses.
   Callers that must reject the format have to test for it. */
u16 frameformat_global2ivps(u32 code) {
    for (u32 i = 0; i < ARRAY_SIZE(s_fmt_pairs); i++)
        if ((u32)s_fmt_pairs[i].global == code) return (u16)s_fmt_pairs[i].ivps;
    IVPS_E("global format:%x is not support!\n", code);
    return 0xffff;
}

/* The failure value is 0xffff here too, although the return type is 32 bits wide, so compare with
   0xffff and not with an all-ones u32. */
u32 frameformat_ivps2global(u16 code) {
    for (u32 i = 0; i < ARRAY_SIZE(s_fmt_pairs); i++)
        if (s_fmt_pairs[i].ivps == (s32)code) return (u32)s_fmt_pairs[i].global;
    IVPS_E("ivps format:%x is not support!\n", code);
    return 0xffff;
}

/* The result is a string constant, also on failure, so it can go straight into a log call and must
   not be freed. */
const char *ivps_format2string(u16 code) {
    for (u32 i = 0; i < ARRAY_SIZE(s_ivps_format_map); i++)
        if (s_ivps_format_map[i].code == (s32)code) return s_ivps_format_map[i].name;
    IVPS_E("err format:%d\n", code);
    return "null";
}

/* The code is signed here, so -1 can match the first row and print as "-1" instead of logging an
   error. */
const char *global_format2string(s32 code) {
    for (u32 i = 0; i < ARRAY_SIZE(s_global_format_map); i++)
        if (s_global_format_map[i].code == code) return s_global_format_map[i].name;
    IVPS_E("error format :%d\n", code);
    return "null";
}

/* ---- frame conversions ---- */
s32 framestruct_global2ivps(const ZV_VIDEO_FRAME_T *g, ivps_frame *f) {
    f->pts = g->u64PTS;
    f->seq_num = g->u64SeqNum;
    u32 w = g->u32Width, h = g->u32Height;
    /* The signed crop origin is reinterpreted as unsigned. A negative value turns large, -2
       becoming 65534, and then fails the bounds test below for a 1920 wide picture, which switches
       the crop off. */
    u32 cx = (u32)(u16)g->s16CropX, cy = (u32)(u16)g->s16CropY;
    /* Cropping needs an origin inside the picture and a non-zero size. Anything else is treated as
       no crop and is not reported as an error. */
    if (cx < w && cy < h && g->s16CropWidth != 0 && g->s16CropHeight != 0) {
        u32 cw = (u32)(u16)g->s16CropWidth, ch = (u32)(u16)g->s16CropHeight;
        f->crop_en = 1;
        f->src_x0 = (u16)cx;
        f->src_y0 = (u16)cy;
        /* A window that runs over the edge is cut to fit. With w 1920, cx 1800 and cw 200 the sum
           2000 is too large, so src_w becomes 120. */
        f->src_w = (u16)(cx + cw > w ? w - cx : cw);
        f->src_h = (u16)(cy + ch > h ? h - cy : ch);
    } else {
        f->crop_en = 0;
        f->src_x0 = f->src_y0 = f->src_w = f->src_h = 0;
    }
    IVPS_D("crop_en: %d, src_x0: %d, src_y0: %d, src_w: %d, src_h: %d\n", f->crop_en, f->src_x0, f->src_y0, f->src_w,
           f->src_h);
    f->w = f->pic_w = (u16)w;
    f->h = f->pic_h = (u16)h;
    f->stride = g->u32PicStride[0];
    f->stride_c = g->u32PicStride[1];
    /* An unsupported format does not stop the conversion; the record then carries 0xffff. */
    f->format = frameformat_global2ivps((u32)g->enImgFormat);
    /* The record has room for two planes, so the third entry of the block, address, stride and
       header arrays is not carried over. */
    f->blk.blk_valid = 1;
    f->blk.blk_id = g->u32BlkId[0];
    f->blk.blk_id_c = g->u32BlkId[1];
    f->blk.addr = g->u64PhyAddr[0];
    f->blk.addr_c = g->u64PhyAddr[1];
    f->header_size = g->u32HeaderSize[0];
    f->header_size_c = g->u32HeaderSize[1];
    f->frame_size = g->u32FrameSize;
    f->reserve = g->u64UserData;
    f->eis_flag = 0;
    s32 mode = (s32)g->stCompressInfo.enCompressMode;
    /* Mode 2 is the one that takes a level, from 1 to 8. The error returns below come after most
       of the record has been written, so a caller must not use the record when the result is
       non-zero. */
    if (mode == 2) {
        u32 level = g->stCompressInfo.u32CompressLevel;
        if (level < 1 || level > 8) {
            IVPS_E("error CompressLevel [%d]\n", level);
            return IVPS_ERR_PARAM;
        }
        f->fbc_en = 1;
        f->compress_level = level;
    } else if (mode > 2 || mode < 0) {
        IVPS_E("error CompressMode [%d]\n", mode);
        return IVPS_ERR_PARAM;
    } else {
        /* Modes 0 and 1 both store level 0. The reverse conversion relies on this: fbc_en set with
           level 0 means mode 1, fbc_en set with another level means mode 2. */
        f->fbc_en = mode != 0;
        f->compress_level = 0;
    }
    f->frame_flag = g->u32FrameFlag;
    /* chn_id is not filled in by this function, so the log shows whatever the caller had placed in
       the record. */
    IVPS_D("common2ivps frame chn[%d]:<w:%d x h:%d>\n", f->chn_id, f->w, f->h);
    IVPS_D("common2ivps frame blk_id:%d blk_id_c:%d:<addr:%llx addr_c:%llx>\n", f->blk.blk_id, f->blk.blk_id_c,
           (unsigned long long)f->blk.addr, (unsigned long long)f->blk.addr_c);
    return 0;
}

/* Fills the system frame from the record. Plane 2 is zeroed explicitly because the record
   describes two planes and g may hold values from earlier use. */
s32 framestruct_ivps2global(const ivps_frame *f, ZV_VIDEO_FRAME_T *g) {
    IVPS_D("[get frame] chn idx:%d\n", f->chn_id);
    g->u32PicStride[0] = f->stride;
    g->u32PicStride[1] = f->stride_c;
    g->u32PicStride[2] = 0;
    g->u32Width = f->w;
    g->u32Height = f->h;
    if (f->crop_en) {
        g->s16CropX = (s16)f->src_x0;
        g->s16CropY = (s16)f->src_y0;
        g->s16CropWidth = (s16)f->src_w;
        g->s16CropHeight = (s16)f->src_h;
    } else {
        /* A zero crop size is what framestruct_global2ivps reads as no crop, so the disabled state
           survives a round trip. */
        g->s16CropX = g->s16CropY = g->s16CropWidth = g->s16CropHeight = 0;
    }
    g->enImgFormat = (ZV_IMG_FORMAT_E)frameformat_ivps2global(f->format);
    g->u64PTS = f->pts;
    g->u64SeqNum = f->seq_num;
    g->u64UserData = f->reserve;
    g->u32FrameSize = f->frame_size;
    g->u64PhyAddr[0] = f->blk.addr;
    g->u64PhyAddr[1] = f->blk.addr_c;
    g->u64PhyAddr[2] = 0;
    /* The record has physical addresses but no virtual ones. Clearing these arrays keeps old
       mappings in g from being taken for this frame's. */
    ZV_OSAL_LIB_memset(g->u64VirAddr, 0, sizeof(g->u64VirAddr));
    ZV_OSAL_LIB_memset(g->u64ExtVirAddr, 0, sizeof(g->u64ExtVirAddr));
    g->u32BlkId[0] = f->blk.blk_id;
    g->u32BlkId[1] = f->blk.blk_id_c;
    g->u32BlkId[2] = 0;
    g->u32HeaderSize[0] = f->header_size;
    g->u32HeaderSize[1] = f->header_size_c;
    g->u32HeaderSize[2] = 0;
    /* Rebuilds the mode from two fields: fbc_en 0 gives 0, a non-zero level gives 2, and fbc_en
       with level 0 gives 1. */
    g->stCompressInfo.enCompressMode =
        (ZV_COMPRESS_MODE_E)(f->fbc_en == 0 ? 0 : (f->compress_level != 0 ? 2 : 1));
    g->stCompressInfo.u32CompressLevel = f->compress_level;
    g->u32FrameFlag = f->frame_flag;
    IVPS_D("ivps2common frame chn[%d]:<w:%d x h:%d>\n", f->chn_id, f->w, f->h);
    return 0;
}

/* Bytes per pixel of the stride conversions: {system code, internal code, multiplier, divisor}. */
static const struct {
    u32 global;
    u16 ivps;
    /* Together with div this gives bytes per pixel as a fraction, so that code 224 can be
       described as 1/8. For codes 3 and 4 the ratio is for the luma plane. */
    u8 mul;
    u8 div;
} s_stride_rules[] = {
    {3, 0x800a, 1, 1}, {4, 0xc00a, 1, 1}, {160, 8, 2, 1},   {197, 1, 2, 1},   {198, 0, 2, 1},
    {202, 4, 2, 1},    {203, 5, 2, 1},    {161, 9, 3, 1},   {165, 0x4009, 3, 1}, {200, 2, 3, 1},
    {199, 3, 4, 1},    {201, 7, 4, 1},    {224, 0x1f, 1, 8},
};

/* Either output pointer may be null when the caller wants just the other value. For an unsupported
   code both outputs keep their old contents. */
s32 fmt_stride_glb2ivps(u32 code, u32 stride_px, u16 *ivps_code, u32 *stride_bytes) {
    for (u32 i = 0; i < ARRAY_SIZE(s_stride_rules); i++) {
        if (s_stride_rules[i].global != code) continue;
        if (ivps_code) *ivps_code = s_stride_rules[i].ivps;
        /* The multiplication comes first so that the integer division loses as little as possible.
           A stride of 640 pixels gives 1920 bytes for code 161 and 80 bytes for code 224. */
        if (stride_bytes) *stride_bytes = stride_px * s_stride_rules[i].mul / s_stride_rules[i].div;
        return 0;
    }
    IVPS_E("global format:%x is not support!\n", code);
    return IVPS_ERR_UNSUPPORTED;
}

/* Inverse of fmt_stride_glb2ivps, with multiplier and divisor swapped. A stride of 5760 bytes in
   code 9 gives 5760 * 1 / 3 = 1920 pixels; a remainder is dropped. */
s32 fmt_stride_ivps2glb(u16 code, u32 stride_bytes, s32 *glb_code, u32 *stride_px) {
    for (u32 i = 0; i < ARRAY_SIZE(s_stride_rules); i++) {
        if (s_stride_rules[i].ivps != code) continue;
        if (glb_code) *glb_code = (s32)s_stride_rules[i].global;
        if (stride_px) *stride_px = stride_bytes * s_stride_rules[i].div / s_stride_rules[i].mul;
        return 0;
    }
    IVPS_E("ivps format:%x is not support!\n", code);
    return IVPS_ERR_UNSUPPORTED;
}

/* ---- format properties ---- */
s32 ivps_format_bits_num(u16 code) {
    /* Gives the storage bits of one sample, not of a pixel. Codes not named here, RGB and unknown
       ones included, fall back to 8 without an error. */
    if (code == 0x800b || code == 0x800e) return 10;
    if (code == 0x800c || code == 0x800f) return 16;
    return 8;
}
/* Covers the 16-bit storage codes 0x800c and 0x800f as well as the packed ones.
   ivps_calc_filter_buff uses the answer to allow compression levels up to 10 instead of 8. */
s32 ivps_10bit_format_or_not(u16 code) { return code == 0x800b || code == 0x800c || code == 0x800e || code == 0x800f; }
/* For these codes the chroma data is as large as the luma data, which is why the size rules double
   the luma size instead of adding half. */
s32 ivps_yuv422_format_or_not(u16 code) { return code == 0x800d || code == 0x800e || code == 0x800f; }

/* Sorts formats into class 0, 1 or 2. The accepted set is narrower than the conversion table: code
   6 converts, yet is refused here with an error. */
s32 ivps_fmt_mode_get(u16 code) {
    if (code <= 5 || code == 7) return 0;
    if (code == 8 || code == 9 || code == 0x4009 || (code >= 0x800a && code <= 0x800f)) return 1;
    if (code == 0x1f) return 2;
    IVPS_E(" illegal format:%x is not support!\n", code);
    return IVPS_ERR_PARAM;
}

/* The unit is bits because packed 10-bit rows do not come to whole bytes per pixel: 1920 pixels of
   0x800b take 2400 bytes. For semi-planar formats the chroma plane is not counted. */
s32 ivps_bits_per_pixel_luma(u16 code) {
    switch (code) {
    case 0: case 1: case 4: case 5: case 8: case 0x4000: case 0x4001: case 0x4004: case 0x4005: case 0x4008:
    case 0x800c: case 0x800f:
        return 16;
    case 2: case 6: case 9: case 0x4002: case 0x4006: case 0x4009:
        return 24;
    case 3: case 7: case 0x4003: case 0x4007:
        return 32;
    case 0x800b: case 0x800e:
        return 10;
    case 0x800a: case 0x800d: case 0x8010: case 0xc00a:
        return 8;
    case 0x1f:
        return 1;
    default:
        IVPS_E(" illegal format:%x is not support!\n", code);
        return IVPS_ERR_PARAM;
    }
}

/* Handles a smaller set than ivps_bits_per_pixel_luma. The packed 10-bit codes, for instance, end
   in the error branch, as they have no whole number of bytes per pixel. */
s32 ivps_bytes_per_pixel(u16 code) {
    switch (code) {
    case 0: case 1: case 4: case 5: case 8:
        return 2;
    case 2: case 9: case 0x4009:
        return 3;
    case 3: case 7:
        return 4;
    case 0x800a: case 0xc00a:
        return 1;
    default:
        IVPS_E(" illegal format:%x is not support!\n", code);
        return IVPS_ERR_PARAM;
    }
}

/* ---- sizes ---- */
u32 ivps_buf_size_calc_v2(u32 luma, u16 code) {
    /* Single-plane formats need no more than the luma size passed in. No bytes-per-pixel factor is
       applied here, so luma must already include it. */
    if (code <= 9 || code == 0x1f || (code >= 0x4000 && code <= 0x4009) || code == 0x8010) return luma;
    /* 4:2:0 chroma adds half the luma size: 1920 * 1080 = 2073600 becomes 3110400. The product
       luma * 3 is formed in 32 bits before the shift, which bounds the size that can be passed. */
    if ((code >= 0x800a && code <= 0x800c) || code == 0xc00a) return luma * 3 >> 1;
    if (code >= 0x800d && code <= 0x800f) return luma * 2;
    IVPS_E("ivps format:0x%x is not support!\n", code);
    return luma;
}

/* Size of a buffer from its dimensions. The level matters just for compressed buffers, where a
   non-zero level selects the size by level and 0 selects the last formula. */
u32 ivps_buf_size_calc(u16 code, u32 w, u32 h, u8 compressed, u32 level) {
    u32 area = w * h;
    if (!compressed) return ivps_buf_size_calc_v2(area, code);
    /* The area is counted in whole units of 256. For 1920 x 1088 at level 4 that is 4 * 8160 * 48
       = 1566720. */
    if (level != 0) return level * (area / 256) * 48;
    /* Adds 128 for each pair of lines before the 3/2 factor. 1920 x 1080 gives (2073600 + 69120) *
       3 / 2 = 3214080. */
    return (area + (h / 2) * 128) * 3 / 2;
}

/* Writes the output buffer size of one filter to *size. On an error return *size is left
   untouched, so the caller should initialise it, as ivps_update_private_pool does with 0. */
s32 ivps_calc_filter_buff(const ZV_IVPS_FILTER_T *filter, u32 *size) {
    u32 height = filter->nDstPicHeight;
    /* The GDC engine gets a height rounded up to a multiple of 16, so 1080 lines are counted as
       1088. */
    if (filter->eEngine == ZV_IVPS_ENGINE_GDC) height = (height + 15) & ~15u;
    u32 luma = filter->nDstPicStride * height;
    u16 fmt = frameformat_global2ivps((u32)filter->eDstPicFormat);
    s32 mode = (s32)filter->tCompressInfo.enCompressMode;
    u32 level = filter->tCompressInfo.u32CompressLevel;
    if (mode == 0) {
        *size = ivps_buf_size_calc_v2(luma, fmt);
    } else if (mode == 2) {
        /* The level limit depends on the format, so the driver code has to be known before the
           level can be judged. */
        if (ivps_10bit_format_or_not(fmt)) {
            if (level < 1 || level > 10) {
                IVPS_E("error CompressLevel [%d]fromat:0x%x\n", level, fmt);
                return IVPS_ERR_PARAM;
            }
        } else if (level < 1 || level > 8) {
            IVPS_E("error CompressLevel [%d] fromat:0x%x\n", level, fmt);
            return IVPS_ERR_PARAM;
        }
        *size = level * (luma / 256) * (ivps_yuv422_format_or_not(fmt) ? 64u : 48u);
    } else if (mode == 1) {
        /* Works from bits per sample, so packed 10-bit is covered. For 0x800b with stride 1920 and
           height 1080 the base is 2592000 + 69120 = 2661120, and the 3/2 factor makes it 3991680. */
        u32 base = luma * (u32)ivps_format_bits_num(fmt) / 8 + (height / 2) * 128;
        *size = ivps_yuv422_format_or_not(fmt) ? base * 2 : base * 3 / 2;
    } else {
        IVPS_E("error CompressMode:%d\n", mode);
        return IVPS_ERR_PARAM;
    }
    return 0;
}

/* Takes system format codes, not driver ones. Failure of any kind is reported as 0, which no error
   code accompanies. The masks work for an align that is a power of two, and align 0 turns the
   alignment rules off. */
u32 ivps_frame_size_calc(u32 w, u32 h, u32 stride, u32 align, s32 code) {
    if (w == 0 || h == 0) {
        IVPS_E("Invalid width %d or height %d!\n", w, h);
        return 0;
    }
    if (stride == 0) {
        /* A missing stride is derived from the width: w 1366 with align 16 gives 1376. */
        stride = align ? (w + align - 1) & ~(align - 1) : w;
    } else if (align && (stride & (align - 1))) {
        IVPS_E("stride: %u not %u aligned.!\n", stride, align);
        return 0;
    }
    /* The stride is in pixels, since the bits per pixel are applied below. The 64-bit product
       keeps the multiplication by up to 32 from overflowing before the division by 8. */
    u64 s = (u64)stride * h;
    switch (code) {
    case 3: case 4: return (u32)(s * 12 / 8);
    case 160: case 166: case 197: case 198: case 202: case 203: return (u32)(s * 16 / 8);
    case 161: case 165: case 200: return (u32)(s * 24 / 8);
    case 199: case 201: return (u32)(s * 32 / 8);
    case 224: return (u32)(s / 8);
    default:
        IVPS_E("Invalid format:0x%x!\n", code);
        return 0;
    }
}

/* ---- other helpers ---- */
s32 ivps_frame_skip_ctrl(u16 src_rate, u16 dst_rate, u64 n) {
    /* Returns non-zero when frame n should be dropped. A zero rate, or a target at or above the
       source rate, means no frame is dropped. */
    if (src_rate == 0 || dst_rate == 0 || dst_rate >= src_rate) return 0;
    /* Frame numbers count from 1. Treating 0 as 1 keeps m - 1 from wrapping around. */
    u64 m = n ? n : 1;
    /* A frame is kept when the scaled count goes up at it. For 30 to 10 the counts at frames 1, 2
       and 3 are 0, 0 and 1, so the first two are skipped and the third is kept. */
    return (m * dst_rate / src_rate) <= ((m - 1) * dst_rate / src_rate);
}

s32 ivps_scale_range_transform(u32 step) {
    u32 s = step & 0xffff;
    IVPS_D("scale_w:%x SclStep:%x\n", step, s);
    static const u32 limits[] = {8192, 4096, 2730, 2048, 1638, 1365, 1170, 1024};
    /* The limits fall, so the first one exceeded gives the range, and a value equal to a limit
       moves on to the next. A step of 3000 gives 2, 4096 also gives 2, and 1024 or less gives 8. */
    for (s32 i = 0; i < 8; i++)
        if (s > limits[i]) return i;
    return 8;
}

/* Paints what lies outside the rectangle from left to right and top to bottom, with right and
   bottom exclusive. Coordinates and right_limit are in pixels and lines, and bpp turns them into
   bytes. */
void ivps_back_color_set(u8 *buf, u8 bpp, u32 width, s32 right_limit, s32 lines, s16 left, s16 right, s16 top,
                         s16 bottom, u8 value) {
    u32 pitch = width * bpp;
    for (s32 y = 0; y < lines; y++) {
        u8 *row = buf + (u64)y * pitch;
        /* Rows above or below the rectangle are filled over the whole pitch, not just up to
           right_limit. */
        if (y < top || y >= bottom) {
            ZV_OSAL_LIB_memset(row, value, pitch);
            continue;
        }
        if (left > 0) ZV_OSAL_LIB_memset(row, value, (u32)left * bpp);
        /* With bpp 2, right 100 and right_limit 120 this fills 40 bytes from byte 200 of the row. */
        if (right < right_limit) ZV_OSAL_LIB_memset(row + (u32)right * bpp, value, (u32)(right_limit - right) * bpp);
    }
}

void ivps_frame_print(const ivps_frame *f) {
    IVPS_D("chn id:%d reserve:%llx\n", f->chn_id, (unsigned long long)f->reserve);
    IVPS_D("pts:%llx seq:%llx format:%d\n", (unsigned long long)f->pts, (unsigned long long)f->seq_num, f->format);
    IVPS_D("blk_id: %x, blk_id_c: %x\n", f->blk.blk_id, f->blk.blk_id_c);
    IVPS_D("stride:%d, w: %d, h: %d\n", f->stride, f->w, f->h);
    IVPS_D("fbdc en:%d, x0: %d, y0: %d\n", f->fbc_en, f->src_x0, f->src_y0);
}

/* Dumps physical memory to a file when the first debug switch is set. The result is the number of
   bytes written; 0 stands for disabled as well as for a failed open, mapping or write. */
u32 ivps_save_file_by_phyaddr(const u64 *phys, u32 size, const char *path) {
    if (!ivps_debug_info[0]) {
        IVPS_D("dump register before hardware reset is not enable\n");
        return 0;
    }
    IVPS_W("file:%s phyaddr:0x%llx size:%d\n", path, (unsigned long long)*phys, size);
    void *fp = ZV_OSAL_FS_filp_open(path, 0101 /* O_WRONLY | O_CREAT */, 0644);
    if (!fp) return 0;
    void *va = ZV_OSAL_DEV_ioremap(*phys, size);
    long long pos = 0;
    /* A failed mapping skips the write but not the close below, so the file handle is released on
       this path too. */
    long n = va ? ZV_OSAL_FS_filp_write(fp, va, size, &pos) : 0;
    if (va) ZV_OSAL_DEV_iounmap(va);
    ZV_OSAL_FS_filp_close(fp);
    return n > 0 ? (u32)n : 0;
}

/* ---- pools and memory ---- */
s32 ivps_buf_pool_create(u32 grp, s32 chn, u64 blk_size, u8 blk_cnt) {
    /* A negative chn asks for a pool of the whole group, which affects the name and the channel
       number used in the partition lookup. The result is the pool id, or -1. */
    ZV_POOL_CONFIG_T cfg;
    ZV_OSAL_LIB_memset(&cfg, 0, sizeof(cfg));
    cfg.MetaSize = 8192;
    cfg.BlkSize = blk_size;
    cfg.BlkCnt = blk_cnt;
    ZV_MOD_INFO_T mod = {(ZV_MOD_ID_E)IVPS_MOD_ID, (s32)grp, chn < 0 ? 0 : chn};
    char part[32] = {0};
    /* A failed partition lookup is logged but does not stop the creation. */
    if (zv_sys_get_mem_config(&mod, part) != 0) {
        IVPS_E("GRP%dCHN%d zv_sys_get_mem_config fail\n", grp, chn);
        part[0] = 0;
    }
    /* Copying one byte less than the field holds, into a structure zeroed above, keeps the name
       terminated. */
    ZV_OSAL_LIB_strncpy(cfg.PartitionName, part, sizeof(cfg.PartitionName) - 1);
    if (chn < 0)
        ZV_OSAL_LIB_snprintf(cfg.PoolName, sizeof(cfg.PoolName), "ivps_grp%d_pool", grp);
    else
        ZV_OSAL_LIB_snprintf(cfg.PoolName, sizeof(cfg.PoolName), "ivps_grp%d_ch%d_pool", grp, chn);
    u32 id = zv_pool_create_pool(&cfg);
    if (id == 0xFFFFFFFFu) {
        IVPS_E(" create private pool fail!!!\n");
        return -1;
    }
    IVPS_D("BlkSize:%lld BlkCnt:%d  pool_id:%d\n", (long long)blk_size, blk_cnt, id);
    return (s32)id;
}

/* Refuses the invalid handle, so a channel's pool_id of -1 cast to u32 is caught here and does not
   reach the pool module. */
s32 ivps_buf_pool_destory(u32 pool) {
    if (pool == 0xFFFFFFFFu) {
        IVPS_E("error poolId [%d]\n", (s32)pool);
        return IVPS_ERR_PARAM;
    }
    s32 rc = zv_pool_delay_destroy_pool(pool);
    if (rc != 0) IVPS_E("pool[%d] destroy fail!!! ret:0x%x\n", pool, rc);
    return rc;
}

/* When a partition is configured, the allocation name becomes "partition:token"; otherwise the
   token is used alone. The name is built in a 128 byte stack buffer, and a longer one is cut. */
static s32 ivps_mem_alloc(u64 *phys, void **virt, u32 size, u32 align, const char *token, int cached) {
    ZV_MOD_INFO_T mod = {(ZV_MOD_ID_E)IVPS_MOD_ID, 0, 0};
    char part[32] = {0};
    char name[128];
    const char *use = token;
    if (zv_sys_get_mem_config(&mod, part) == 0 && part[0]) {
        ZV_OSAL_LIB_snprintf(name, sizeof(name), "%s:%s", part, token);
        use = name;
    }
    return cached ? ZV_OSAL_MemAllocCached(phys, virt, size, align, use) : ZV_OSAL_MemAlloc(phys, virt, size, align, use);
}
s32 ivps_sys_mem_alloc(u64 *phys, void **virt, u32 size, u32 align, const char *token) {
    return ivps_mem_alloc(phys, virt, size, align, token, 0);
}
s32 ivps_sys_mem_alloc_cached(u64 *phys, void **virt, u32 size, u32 align, const char *token) {
    return ivps_mem_alloc(phys, virt, size, align, token, 1);
}

/* ---- block references and metadata ---- */
#define IVPS_META_PLAY_MODE 2760
/* The EIS area takes ten u64 values, 80 bytes, and so ends at 6208, exactly where the rotation
   byte is placed. It cannot grow without moving that offset. */
#define IVPS_META_EIS 6128
#define IVPS_META_ROTATION 6208
/* Length copied from one block to another, counted from the start of the metadata. It reaches past
   the rotation byte and stays within the 8192 bytes that ivps_buf_pool_create requests. */
#define IVPS_META_COPY 6216

/* Returns the new counter value, or 0 when there is no block, since handle 0 means none. Just
   blk_id is referenced; blk_id_c appears in the log alone. */
u32 zv_ivps_block_incref(ivps_frame_block *b, u32 *counter) {
    IVPS_D("++++ block id0 %x id1 %x\n", b->blk_id, b->blk_id_c);
    if (!b->blk_id) return 0;
    zv_pool_incref(b->blk_id, IVPS_MOD_ID);
    return ++*counter;
}

/* The counter goes up here as well: it counts references given back and is not a balance. Clearing
   blk_id turns a second call on the same record into a no-op. */
void zv_ivps_block_decref(ivps_frame_block *b, u32 *counter) {
    IVPS_D("--- block id0 %x id1 %x\n", b->blk_id, b->blk_id_c);
    if (!b->blk_id) return;
    zv_pool_decref(b->blk_id, IVPS_MOD_ID);
    ++*counter;
    b->blk_id = 0;
}

/* Same pattern as zv_ivps_block_decref, but the handle is given back through zv_pool_releaseblock. */
void zv_ivps_block_release(ivps_frame_block *b, u32 *counter) {
    IVPS_D("--- block id0 %x id1 %x\n", b->blk_id, b->blk_id_c);
    if (!b->blk_id) return;
    zv_pool_releaseblock(b->blk_id, IVPS_MOD_ID);
    ++*counter;
    b->blk_id = 0;
}

static u8 *ivps_meta(u32 block) {
    u8 *m = (u8 *)(uintptr_t)zv_pool_handle2metakvirtaddr(block);
    if (!m) IVPS_E("blkid[%d]' metadata is NULL!\n", block);
    return m;
}

/* Hands out a pointer into the block's own metadata, not a copy, so writes through it change the
   block's frame directly. The frame sits at offset 0. */
s32 zv_ivps_global_frame_get(u32 block, ZV_VIDEO_FRAME_T **out) {
    u8 *m = ivps_meta(block);
    if (!m) return IVPS_ERR_NULL;
    *out = (ZV_VIDEO_FRAME_T *)m;
    return 0;
}

s32 zv_ivps_global_frame_set(u32 block, const ZV_VIDEO_FRAME_T *frame) {
    u8 *m = ivps_meta(block);
    if (!m) return IVPS_ERR_NULL;
    /* A caller may have edited the frame in place through zv_ivps_global_frame_get. Source and
       target are then the same memory, which memcpy must not be given. */
    if ((const void *)m != (const void *)frame) ZV_OSAL_LIB_memcpy(m, frame, sizeof(*frame));
    return 0;
}

s32 zv_ivps_rotation_info_set(u32 block, u8 rotation) {
    u8 *m = ivps_meta(block);
    if (!m) return IVPS_ERR_NULL;
    m[IVPS_META_ROTATION] = rotation;
    return 0;
}

s32 zv_ivps_eis_info_set(u32 block, const u64 entries[10]) {
    u8 *m = ivps_meta(block);
    if (!m) return IVPS_ERR_NULL;
    ZV_OSAL_LIB_memcpy(m + IVPS_META_EIS, entries, 80);
    return 0;
}

/* Returns the kernel address of the EIS area as an integer; the entries themselves are not copied. */
s32 zv_ivps_eis_info_get(u32 block, u64 *out) {
    u8 *m = ivps_meta(block);
    if (!m) return IVPS_ERR_NULL;
    *out = (u64)(uintptr_t)(m + IVPS_META_EIS);
    return 0;
}

/* Overwrites the frame, play mode, EIS and rotation data of dst together, so values specific to
   dst have to be written after this call. Missing handles, equal handles or missing metadata make
   it do nothing, without a message. */
void zv_ivps_metadata_transfer(u32 src, u32 dst) {
    if (!src || !dst || src == dst) return;
    u8 *s = (u8 *)(uintptr_t)zv_pool_handle2metakvirtaddr(src);
    u8 *d = (u8 *)(uintptr_t)zv_pool_handle2metakvirtaddr(dst);
    if (s && d) ZV_OSAL_LIB_memcpy(d, s, IVPS_META_COPY);
}

/* Missing metadata yields 0, which a caller cannot tell from a stored mode of 0. */
s32 ivps_meta_play_mode(u32 block) {
    u8 *m = (u8 *)(uintptr_t)zv_pool_handle2metakvirtaddr(block);
    s32 mode = 0;
    if (m) ZV_OSAL_LIB_memcpy(&mode, m + IVPS_META_PLAY_MODE, sizeof(mode));
    return mode;
}
