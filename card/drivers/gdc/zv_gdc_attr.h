/* zv_gdc: the records the GDC driver shares with user space (device commands 0x1017, 0x1018,
 * 0x101B) and its format, dewarp and crop codes. */
#ifndef ZV_GDC_ATTR_H
#define ZV_GDC_ATTR_H

#include <stddef.h>
#include <stdint.h>

#include "zv_ivps_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Internal format codes. */
#define GDC_FMT_NV12 0x800Au
#define GDC_FMT_NV12_P010 0x800Bu
#define GDC_FMT_NV12_16 0x800Cu
#define GDC_FMT_NV16 0x800Du
#define GDC_FMT_NV16_P010 0x800Eu
#define GDC_FMT_NV16_16 0x800Fu
#define GDC_FMT_NV21 0xC00Au

/* Dewarp types. */
#define ZV_IVPS_DEWARP_BYPASS 0
#define ZV_IVPS_DEWARP_MAP_USER 1
#define ZV_IVPS_DEWARP_PERSPECTIVE 2
#define ZV_IVPS_DEWARP_LDC 3
#define ZV_IVPS_DEWARP_LDC_V2 4
#define ZV_IVPS_DEWARP_LDC_PERSPECTIVE 5

/* Crop modes of gdc_chn_attr. */
#define GDC_CROP_NONE 0u
#define GDC_CROP_CHN_ABS 1u
#define GDC_CROP_GRP_ABS 2u
#define GDC_CROP_GRP_RAT 3u

/* The union members of ZV_IVPS_GDC_CFG_T the GDC reads. */
typedef struct {
    uint16_t nMeshStartX;
    uint16_t nMeshStartY;
    uint16_t nMeshWidth;
    uint16_t nMeshHeight;
    uint8_t nMeshNumH;
    uint8_t nMeshNumV;
    uint8_t reserved[6];
    uint64_t pUserMap; /* a user address of s32 pairs */
    uint64_t nMeshTablePhyAddr;
} ZV_IVPS_MAP_USER_ATTR_T;

typedef struct {
    uint32_t nXFocus;
    uint32_t nYFocus;
    uint32_t nXCenter;
    uint32_t nYCenter;
    int64_t nDistortionCoeff[8]; /* k1, k2, p1, p2, k3, k4, k5, k6 */
} ZV_IVPS_LDC_V2_ATTR_T;

/* One output region's tiles; also exchanged with user space (0x101B). */
typedef struct {
    uint16_t mesh_length_w;
    uint16_t mesh_length_h;
    uint8_t reserved0[4];
    uint32_t mesh_reg[8];
    uint8_t reserved1[8];
    uint16_t pic_format;
    uint16_t pic_stride;
    uint16_t x0;
    uint16_t y0;
    uint16_t width;
    uint16_t height;
    uint16_t tile_num;
    uint8_t xtile_num;
    uint8_t ytile_num;
    uint16_t tile_x0[32];
    uint16_t tile_y0[32];
    uint16_t tile_width[32];
    uint16_t tile_height[32];
    uint64_t mesh_addr;
    uint64_t mesh_viraddr;
    uint32_t mesh_size;
    uint16_t mesh_stride;
    uint8_t reserved2[2];
} gdc_mesh_tile;

/* The GDC channel attribute (544 bytes, device commands 0x1017/0x1018). */
typedef struct {
    uint32_t chn;
    uint32_t pool_id;
    uint8_t buf_usr; /* the caller supplies the output buffer */
    uint8_t reserved0[11];
    uint32_t stride;
    uint32_t stride_c;
    uint16_t width;
    uint16_t height;
    uint16_t format;
    uint8_t fbc_en;
    uint8_t fbc_level;
    uint8_t reserved1[36];
    uint16_t src_rate;
    uint16_t dst_rate;
    uint8_t reserved2[112];
    ZV_IVPS_GDC_CFG_T cfg;
    uint8_t dewarp_type;
    uint8_t reserved3[3];
    int64_t ipt_matrix[9];
    uint8_t mesh_table[40];
    uint32_t mesh_len_w;
    uint32_t mesh_len_h;
    uint64_t mesh_addr0;
    uint64_t mesh_addr1;
    uint8_t reserved4[16];
    uint32_t crop_type;
    uint16_t crop_x0;
    uint16_t crop_y0;
    uint16_t crop_w;
    uint16_t crop_h;
    uint8_t reserved5[10];
    uint8_t region_num;
    uint8_t reserved6;
} gdc_chn_attr;

#ifdef __cplusplus
}
#endif

#endif /* ZV_GDC_ATTR_H */
