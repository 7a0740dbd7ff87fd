/* zv_vgp: the VGP work-queue attribute record (crosses to user space: offsets are checked). */
#ifndef ZV_VGP_ATTR_H
#define ZV_VGP_ATTR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Lays out one VGP work-queue attribute as a 24400-byte binary record with room for 32 outputs,
   128 layers and 64 masks, all embedded by value. The rectangle and polygon types build up the
   output and mask records, which sit with the layer records as arrays inside vgp_wq_attr. Memory
   is given as 64-bit integers instead of pointers and padding is spelled out as reserved members,
   so the layout does not hang on pointer width. The asserts at the end stop the build when a
   checked size or offset moves. */
#define VGP_OUT_MAX 32
/* Each slot takes 96 bytes, so a single extra layer would move mask from 15112 to 15208 and trip
   the asserts. */
#define VGP_LAYER_MAX 128 /* record 0 is layer 0, 1..127 overlays */
#define VGP_MASK_MAX 64

typedef struct {
    uint16_t x0, y0, w, h;
} vgp_rect;

/* One output. */
typedef struct {
    uint16_t reserved0;
    uint16_t format; /* internal code */
    uint8_t fbc_en;
    uint8_t reserved1[3];
    uint32_t compress_level;
    uint16_t width;
    uint16_t height;
    uint32_t stride;
    uint32_t stride_c;
    uint32_t crop_type;
    vgp_rect crop;
    vgp_rect dst;
} vgp_out_attr;

/* Layer 0 (the blending layer) or an overlay. */
typedef struct {
    uint8_t en;
    uint8_t reserved0;
    uint16_t src_x0, src_y0;
    uint16_t dst_x0, dst_y0;
    uint16_t width, height;
    uint16_t format;
    uint32_t blk_id;
    /* Fills bytes 20 to 23, which keeps addr at 24 even on an ABI that aligns 64-bit integers to 4
       bytes. */
    uint8_t reserved1[4];
    uint64_t addr;
    uint64_t addr_c;
    uint32_t stride; /* layer 0: bytes; overlays: pixels */
    uint8_t addr_none;
    uint8_t reserved2[3];
    uint32_t alpha;
    uint32_t osd_color;
    uint8_t osd_color_inv_en;
    uint8_t reserved3[3];
    uint32_t osd_color_thr;
    uint32_t osd_color_inv;
    uint8_t colorkey_en;
    uint8_t colorkey_inv;
    uint8_t reserved4[2];
    uint32_t colorkey_low, colorkey_high;
    uint32_t sp_alpha_en, sp_alpha_reverse;
    uint64_t sp_alpha_addr;
} vgp_layer_cfg;

/* The scan description of a convex polygon (1/16 pixel). */
typedef struct {
    uint8_t direct;
    uint8_t reserved[3];
    /* For a polygon, 10.5 pixels is stored as 168. A mosaic puts whole pixels here, so mode has to
       be known before the values are read. */
    int32_t x_coord[4];
    int32_t x_step[4];
    uint16_t y_start;
    uint16_t y_end;
} vgp_quad;

#define VGP_MASK_COVER 0
#define VGP_MASK_MOSAIC 1

/* One privacy mask (the VPP layout). For a mosaic, in_quad.x_coord holds top, left, bottom,
 * right in pixels and out_quad.x_coord[0], [1] the block size. */
typedef struct {
    uint32_t en;
    uint32_t mode; /* 1 mosaic, 0 cover */
    vgp_quad in_quad;
    vgp_quad out_quad;
    /* Without these two bytes crop would slide to 88 while the record stayed 144 bytes, because
       padding before points would absorb the shift. Only the offset asserts on crop and alpha
       would notice. */
    uint8_t reserved0[2];
    vgp_rect crop;
    uint16_t color[3]; /* red, green, blue */
    uint8_t alpha;
    uint8_t reserved1[3];
    int32_t points[8];
    uint8_t line_width;
    uint8_t reserved2[3];
} vgp_mask_cfg;

typedef struct {
    uint16_t wq_idx;
    uint8_t reserved0[2];
    uint32_t pool_id;
    uint8_t mem_spec;
    uint8_t fb_out_num; /* 0, or 1..32 outputs */
    uint8_t reserved1[6];
    uint64_t mem_spec_addr[2]; /* mem_spec: output 0's luma and chroma, the caller's memory */
    /* Carries out to its fixed place: 16 + 2 * 8 + 1088 = 1120. */
    uint8_t reserved1b[1088];
    vgp_out_attr out[VGP_OUT_MAX];
    uint16_t frc_hi, frc_lo;
    uint32_t user_frc_en;
    uint8_t user_frc_cnt;
    uint8_t reserved2[3];
    /* user_frc_cnt can express up to 255, but an index of 70 or more would run on into aspect_mode
       and the layers. */
    uint32_t user_frc[70];
    uint8_t aspect_mode; /* 0 none, 1 auto, 2 manual */
    uint8_t h_align;
    uint8_t v_align;
    uint8_t reserved3;
    vgp_layer_cfg layer[VGP_LAYER_MAX];
    vgp_mask_cfg mask[VGP_MASK_MAX];
    uint32_t scale_step_en; /* ZV_IVPS_SCALE_STEP_T */
    uint16_t scale_step_w, scale_step_h;
    /* Bridges 24336 to 24388, where inplace is expected. */
    uint8_t reserved4[52];
    uint8_t inplace;
    uint8_t is_blending; /* in-place overlays through layer 0 */
    uint8_t reserved5[10];
} vgp_wq_attr;

#ifdef __cplusplus
/* C++ and C11 name the compile-time assertion differently; the macro lets both languages run the
   same checks. */
#define VGP_ASSERT(c, m) static_assert(c, m)
#else
#define VGP_ASSERT(c, m) _Static_assert(c, m)
#endif
VGP_ASSERT(sizeof(vgp_out_attr) == 44 && offsetof(vgp_out_attr, format) == 2 && offsetof(vgp_out_attr, width) == 12 &&
               offsetof(vgp_out_attr, crop_type) == 24,
           "output record is 44 bytes, the skeleton's output description");
VGP_ASSERT(sizeof(vgp_layer_cfg) == 96, "layer record is 96 bytes");
VGP_ASSERT(offsetof(vgp_layer_cfg, format) == 14 && offsetof(vgp_layer_cfg, addr) == 24 &&
               offsetof(vgp_layer_cfg, stride) == 40 && offsetof(vgp_layer_cfg, alpha) == 48 &&
               offsetof(vgp_layer_cfg, colorkey_en) == 68 && offsetof(vgp_layer_cfg, sp_alpha_addr) == 88,
           "layer layout");
VGP_ASSERT(sizeof(vgp_quad) == 40 && sizeof(vgp_mask_cfg) == 144 && offsetof(vgp_mask_cfg, crop) == 90 &&
               offsetof(vgp_mask_cfg, alpha) == 104,
           "mask record is 144 bytes");
/* The parts add up as 1120 + 32 * 44 + 296 + 128 * 96 + 64 * 144 + 72 = 24400. */
VGP_ASSERT(sizeof(vgp_wq_attr) == 24400, "work-queue attribute is 24400 bytes");
VGP_ASSERT(offsetof(vgp_wq_attr, fb_out_num) == 9 && offsetof(vgp_wq_attr, out) == 1120 &&
               offsetof(vgp_wq_attr, frc_hi) == 2528 && offsetof(vgp_wq_attr, user_frc_en) == 2532 &&
               offsetof(vgp_wq_attr, user_frc_cnt) == 2536 && offsetof(vgp_wq_attr, user_frc) == 2540,
           "outputs and rates");
VGP_ASSERT(offsetof(vgp_wq_attr, aspect_mode) == 2820 && offsetof(vgp_wq_attr, layer) == 2824 &&
               offsetof(vgp_wq_attr, mask) == 15112 && offsetof(vgp_wq_attr, inplace) == 24388,
           "aspect, layers, masks and the in-place flag");
VGP_ASSERT(offsetof(vgp_wq_attr, mem_spec) == 8 && offsetof(vgp_wq_attr, mem_spec_addr) == 16 &&
               offsetof(vgp_wq_attr, scale_step_en) == 24328,
           "caller outputs and the scale step");

#ifdef __cplusplus
}
#endif

#endif /* ZV_VGP_ATTR_H */
