/* zv_tdp: the TDP channel attribute record (crosses to user space: offsets are checked). */
#ifndef ZV_TDP_ATTR_H
#define ZV_TDP_ATTR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TDP_OUT_MAX 68      /* output property records and caller's buffers */
#define TDP_OVERLAY_MAX 128
#define TDP_MASK_MAX 64
#define TDP_HW_MASK_MAX 16  /* mask slots of a core */

/* One caller's output buffer. */
typedef struct {
    uint8_t reserved[16];
    uint64_t addr;   /* luma physical address */
    uint64_t addr_c; /* chroma; 0 = right after the luma plane */
} tdp_out_buf;

/* One output property record. */
typedef struct {
    uint8_t rotate_angle; /* 0..3: 0, 90, 180, 270 degrees */
    uint8_t mirror_en;
    uint8_t flip_en;
    uint8_t reserved0;
    uint16_t format; /* core format code */
    uint8_t fbc_en;
    uint8_t reserved1;
    uint32_t fbc_level; /* 0 lossless */
    uint16_t pic_width;
    uint16_t pic_height;
    uint32_t stride;
    uint32_t stride_c;
    uint32_t crop_type; /* 0 none, 1 unless the frame crops, 2 always, 3 per mille */
    uint16_t src_x, src_y, src_w, src_h;
    uint16_t dst_x0, dst_y0, dst_w, dst_h;
} tdp_prop;

typedef struct {
    uint8_t en;
    uint8_t reserved0[5];
    uint16_t dst_x0, dst_y0;
    uint16_t width, height;
    uint16_t format;
    uint8_t reserved1[8];
    uint64_t addr;
    uint64_t addr_c;
    uint32_t stride;
    uint32_t alpha;
    uint32_t osd_color;
    uint8_t osd_color_inv_en;
    uint8_t reserved2[3];
    uint32_t osd_color_thr;
    uint32_t osd_color_inv;
    uint8_t colorkey_en;
    uint8_t colorkey_inv;
    uint8_t reserved3[2];
    uint32_t colorkey_low;
    uint32_t colorkey_high;
    uint8_t reserved4[4];
} tdp_overlay;

/* A polygon's scan description (the core's ivps_convex_quad). */
typedef struct {
    uint8_t direct;
    uint8_t reserved[3];
    int32_t x_coord[4]; /* 1/16 pixel */
    int32_t x_step[4];
    uint16_t y_start;
    uint16_t y_end;
} tdp_quad;

typedef struct {
    uint32_t enable;
    uint8_t mode; /* 1 cover, 0 mosaic */
    uint8_t reserved0[3];
    tdp_quad in_quad;
    tdp_quad out_quad;
    uint8_t reserved1[2];
    uint16_t x, y, w, h;       /* the mask's rectangle */
    uint16_t color[3];         /* blue, green, red */
    uint8_t alpha;
    uint8_t blk_size[2];       /* mosaic block size, 2 << n */
    uint8_t reserved2[37];
} tdp_mask;

typedef struct {
    uint16_t wq_idx;
    uint8_t reserved0[2];
    uint32_t pool_id;
    uint8_t mem_spec;   /* 1: outputs go to out_buf */
    uint8_t fb_out_num; /* outputs of one job; 0 = one */
    uint8_t reserved1[6];
    tdp_out_buf out_buf[TDP_OUT_MAX];
    uint16_t frc_hi, frc_lo;
    uint8_t reserved3[288];
    uint8_t aspect_mode; /* 0 stretch, 1 auto, 2 manual */
    uint8_t h_align;     /* 0 centre, 1 left, 2 right */
    uint8_t v_align;
    uint8_t reserved4;
    tdp_prop prop[TDP_OUT_MAX];
    uint8_t overlay_num;
    uint8_t blending_scaler;
    uint8_t reserved5[6];
    tdp_overlay overlay[TDP_OVERLAY_MAX];
    tdp_mask mask[TDP_MASK_MAX];
    uint8_t inplace_mode; /* 0 ordinary, 1 in place, 2 layer copy */
    uint8_t reserved6[7];
} tdp_chn_attr;

#ifdef __cplusplus
#define TDP_ASSERT(c, m) static_assert(c, m)
#else
#define TDP_ASSERT(c, m) _Static_assert(c, m)
#endif
TDP_ASSERT(sizeof(tdp_out_buf) == 32, "output buffer record is 32 bytes");
TDP_ASSERT(sizeof(tdp_prop) == 44, "property record is 44 bytes");
TDP_ASSERT(sizeof(tdp_overlay) == 80, "overlay record is 80 bytes");
TDP_ASSERT(offsetof(tdp_overlay, dst_x0) == 6 && offsetof(tdp_overlay, format) == 14 &&
               offsetof(tdp_overlay, addr) == 24 && offsetof(tdp_overlay, stride) == 40 &&
               offsetof(tdp_overlay, colorkey_en) == 64 && offsetof(tdp_overlay, colorkey_high) == 72,
           "overlay layout");
TDP_ASSERT(sizeof(tdp_quad) == 40, "quad is 40 bytes");
TDP_ASSERT(sizeof(tdp_mask) == 144 && offsetof(tdp_mask, out_quad) == 48 && offsetof(tdp_mask, x) == 90 &&
               offsetof(tdp_mask, color) == 98 && offsetof(tdp_mask, alpha) == 104 &&
               offsetof(tdp_mask, blk_size) == 105,
           "mask record is 144 bytes");
TDP_ASSERT(sizeof(tdp_chn_attr) == 24952, "channel attribute is 24952 bytes");
TDP_ASSERT(offsetof(tdp_chn_attr, pool_id) == 4 && offsetof(tdp_chn_attr, out_buf) == 16,
           "pool and buffers");
TDP_ASSERT(offsetof(tdp_chn_attr, frc_hi) == 2192 && offsetof(tdp_chn_attr, aspect_mode) == 2484 &&
               offsetof(tdp_chn_attr, prop) == 2488,
           "rate, aspect and properties");
TDP_ASSERT(offsetof(tdp_chn_attr, prop) + offsetof(tdp_prop, pic_width) == 2500, "first output width at 2500");
TDP_ASSERT(offsetof(tdp_chn_attr, overlay) == 5488 && offsetof(tdp_chn_attr, mask) == 15728 &&
               offsetof(tdp_chn_attr, inplace_mode) == 24944,
           "regions and mode");

#ifdef __cplusplus
}
#endif

#endif /* ZV_TDP_ATTR_H */
