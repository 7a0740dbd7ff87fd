/* zv_vpp: the work-queue attribute record shared with user space (commands 0x1017, 0x1018). */
#ifndef ZV_VPP_ATTR_H
#define ZV_VPP_ATTR_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VPP_OUT_NUM 32
#define VPP_HWCHN_NUM 4
#define VPP_OVERLAY_NUM 128
#define VPP_MASK_NUM 64
#define VPP_USER_FRC_NUM 70

#define VPP_ASPECT_STRETCH 0
#define VPP_ASPECT_AUTO 1
#define VPP_ASPECT_MANUAL 2

#define VPP_CROP_NONE 0
#define VPP_CROP_RECT 1     /* the stored rectangle unless the frame has its own crop */
#define VPP_CROP_FORCE 2    /* the stored rectangle always */
#define VPP_CROP_PERMILLE 3 /* the stored values as per mille of the input picture */

typedef struct {
    uint16_t x0;
    uint16_t y0;
    uint16_t w;
    uint16_t h;
} vpp_rect;

/* One software output (the first is a pipeline filter's output). */
typedef struct {
    uint8_t reserved0[2];
    uint16_t format; /* internal code */
    uint8_t fbc_en;
    uint8_t reserved1[3];
    uint32_t compress_level;
    uint16_t width;
    uint16_t height;
    uint32_t stride;
    uint32_t stride_c;
    uint32_t crop_type;
    vpp_rect crop;
    vpp_rect dst;
} vpp_out_attr;

/* One hardware output channel; flags 0 = not in use, bit 4 = produces output in this job. */
typedef struct {
    uint8_t flags;
    uint8_t fbc_en;
    uint8_t reserved0[2];
    uint32_t compress_level;
    uint16_t format;
    uint16_t width;
    uint16_t height;
    uint8_t reserved1[2];
    uint32_t stride;
    uint32_t stride_c;
    uint8_t reserved2[32];
    vpp_rect aspect;
} vpp_chn_attr;

typedef struct {
    uint16_t src_rate;
    uint16_t dst_rate;
} vpp_frc_pair;

typedef struct {
    uint32_t enable;
    uint8_t count;
    uint8_t reserved[3];
    uint32_t ctrl[VPP_USER_FRC_NUM];
} vpp_user_frc;

/* One overlay layer (a bitmap blended on an output). */
typedef struct {
    uint8_t en;
    uint8_t chn_id;
    uint16_t src_x0;
    uint16_t src_y0;
    uint16_t dst_x0;
    uint16_t dst_y0;
    uint16_t width;
    uint16_t height;
    uint16_t format;
    uint32_t blk_id;
    uint8_t reserved0[4];
    uint64_t addr;
    uint32_t stride; /* pixels */
    uint8_t reserved1[4];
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
} vpp_overlay_cfg;

/* The scan description of a quadrilateral (same layout as the core's). */
typedef struct {
    uint8_t direct;
    uint8_t reserved[3];
    int32_t x_coord[4];
    int32_t x_step[4];
    uint16_t y_start;
    uint16_t y_end;
} vpp_quad;

#define VPP_MASK_COVER 0
#define VPP_MASK_MOSAIC 1

/* One privacy mask (cover quadrilateral or mosaic rectangle). */
typedef struct {
    uint32_t en;
    uint32_t mode;
    vpp_quad in_quad;
    vpp_quad out_quad;
    uint8_t reserved0[2];
    vpp_rect crop;
    uint16_t mb_color[3];
    uint8_t alpha;
    uint8_t reserved1[3];
    int32_t points[8];
    uint8_t line_width;
    uint8_t reserved2[3];
} vpp_mask_cfg;

typedef struct {
    uint16_t wq;
    uint8_t reserved0[2];
    uint32_t pool_id; /* 0xFFFFFFFF: none */
    uint8_t user_outputs;
    uint8_t fb_out_num;
    uint8_t tile_cnt;
    uint8_t reserved1;
    struct {
        uint16_t x0;
        uint16_t width;
    } in_tile[5];
    uint8_t out_tile[256][5]; /* compressed path: per output tile */
    vpp_out_attr out[VPP_OUT_NUM];
    vpp_chn_attr chn[VPP_HWCHN_NUM];
    vpp_frc_pair frc;
    uint8_t reserved2[12];
    vpp_frc_pair chn_frc[VPP_HWCHN_NUM];
    vpp_user_frc user_frc;
    vpp_user_frc chn_user_frc[VPP_HWCHN_NUM];
    uint8_t aspect_mode;
    uint8_t h_align;
    uint8_t v_align;
    uint8_t reserved3[5];
    vpp_overlay_cfg overlay[VPP_OVERLAY_NUM];
    vpp_mask_cfg mask[VPP_MASK_NUM];
    vpp_mask_cfg chn_mask[VPP_HWCHN_NUM][VPP_MASK_NUM];
    uint8_t reserved4[60];
    uint8_t inplace;
    uint8_t reserved5[3];
    uint32_t scale_mode;
    uint8_t reserved6[4];
} vpp_wq_attr;

/* Caller-supplied outputs (user_outputs = 1, uncompressed): the luma address of output i is the
 * u64 i of the output tile table; its chroma follows the luma plane (stride x height). */
static inline uint64_t vpp_user_out_addr(const vpp_wq_attr *a, uint32_t i) {
    uint64_t v = 0;
    if (i < 32) memcpy(&v, (const uint8_t *)a->out_tile + 8 * i, sizeof(v));
    return v;
}

#ifdef __cplusplus
#define VPP_ASSERT(c, m) static_assert(c, m)
#else
#define VPP_ASSERT(c, m) _Static_assert(c, m)
#endif
VPP_ASSERT(sizeof(vpp_out_attr) == 44 && offsetof(vpp_out_attr, format) == 2 && offsetof(vpp_out_attr, fbc_en) == 4,
           "output description is 44 bytes, format at 2");
VPP_ASSERT(sizeof(vpp_chn_attr) == 64, "channel description is 64 bytes");
VPP_ASSERT(sizeof(vpp_user_frc) == 288, "user frame-rate control is 288 bytes");
VPP_ASSERT(offsetof(vpp_wq_attr, fb_out_num) == 9, "fb_out_num at 9");
VPP_ASSERT(offsetof(vpp_wq_attr, in_tile) == 12, "tiles at 12");
VPP_ASSERT(offsetof(vpp_wq_attr, out_tile) == 32, "output tiles at 32");
VPP_ASSERT(offsetof(vpp_wq_attr, out) == 1312, "outputs at 1312");
VPP_ASSERT(offsetof(vpp_wq_attr, chn) == 2720, "channels at 2720");
VPP_ASSERT(offsetof(vpp_wq_attr, frc) == 2976, "frame rate at 2976");
VPP_ASSERT(offsetof(vpp_wq_attr, chn_frc) == 2992, "channel frame rates at 2992");
VPP_ASSERT(offsetof(vpp_wq_attr, user_frc) == 3008, "user frame rate at 3008");
VPP_ASSERT(offsetof(vpp_wq_attr, chn_user_frc) == 3296, "channel user frame rates at 3296");
VPP_ASSERT(offsetof(vpp_wq_attr, aspect_mode) == 4448, "aspect at 4448");
VPP_ASSERT(offsetof(vpp_wq_attr, overlay) == 4456, "overlays at 4456");
VPP_ASSERT(offsetof(vpp_wq_attr, mask) == 13672, "masks at 13672");
VPP_ASSERT(offsetof(vpp_wq_attr, chn_mask) == 22888, "channel masks at 22888");
VPP_ASSERT(sizeof(vpp_overlay_cfg) == 72, "overlay record is 72 bytes");
VPP_ASSERT(offsetof(vpp_overlay_cfg, addr) == 24 && offsetof(vpp_overlay_cfg, alpha) == 40 &&
               offsetof(vpp_overlay_cfg, colorkey_en) == 60 && offsetof(vpp_overlay_cfg, colorkey_low) == 64,
           "overlay layout");
VPP_ASSERT(sizeof(vpp_quad) == 40, "quad is 40 bytes");
VPP_ASSERT(sizeof(vpp_mask_cfg) == 144, "mask record is 144 bytes");
VPP_ASSERT(offsetof(vpp_mask_cfg, out_quad) == 48 && offsetof(vpp_mask_cfg, crop) == 90 &&
               offsetof(vpp_mask_cfg, mb_color) == 98 && offsetof(vpp_mask_cfg, alpha) == 104 &&
               offsetof(vpp_mask_cfg, points) == 108 && offsetof(vpp_mask_cfg, line_width) == 140,
           "mask layout");
VPP_ASSERT(offsetof(vpp_wq_attr, inplace) == 59812, "in-place at 59812");
VPP_ASSERT(offsetof(vpp_wq_attr, scale_mode) == 59816, "scale mode at 59816");
VPP_ASSERT(sizeof(vpp_wq_attr) == 59824, "attribute is 59824 bytes");
VPP_ASSERT(offsetof(vpp_chn_attr, width) == 10 && offsetof(vpp_chn_attr, aspect) == 56, "channel layout");

#ifdef __cplusplus
}
#endif

#endif /* ZV_VPP_ATTR_H */
