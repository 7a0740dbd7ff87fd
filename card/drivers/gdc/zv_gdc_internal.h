/* zv_gdc: what the GDC engine driver's parts (limits, job and tile programming, meshes,
 * watchdog) share. */
#ifndef ZV_GDC_INTERNAL_H
#define ZV_GDC_INTERNAL_H

#include <string.h>

#include "zv_gdc_attr.h"
#include "zv_ivps_kapi.h"
#include "zv_pool_kapi.h"
#include "zv_osal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GDC_MOD_ID 39u
#define GDC_TAG "GDC"
#define GDC_IVPS_MOD_ID 13u
#define GDC_IVPS_TAG "IVPS"

#define GDC_LOG(level, letter, fmt, ...) \
    _zv_printk(GDC_MOD_ID, GDC_TAG, level, "[" letter "][%s:%d] " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define GDC_E(fmt, ...) GDC_LOG(3, "E", fmt, ##__VA_ARGS__)
#define GDC_W(fmt, ...) GDC_LOG(4, "W", fmt, ##__VA_ARGS__)
#define GDC_I(fmt, ...) GDC_LOG(6, "I", fmt, ##__VA_ARGS__)
#define GDC_D(fmt, ...) GDC_LOG(7, "D", fmt, ##__VA_ARGS__)
#define GDC_IVPS_E(fmt, ...) \
    _zv_printk(GDC_IVPS_MOD_ID, GDC_IVPS_TAG, 3, "[E][%s:%d] " fmt, __func__, __LINE__, ##__VA_ARGS__)

#define GDC_ERR_PARAM (-10)
#define GDC_ERR_NOT_SUPPORT (-20)

/* ---- register map ---- */
#define GDC_CORE_PHYS 0x10107000ull
#define GDC_CORE_SIZE 0x1000u
#define GDC_MMCORE_PHYS 0x10101020ull
#define GDC_MMCORE_SIZE 0x48u
#define GDC_MMGLB_PHYS 0x100000D0ull
#define GDC_MMGLB_SIZE 0x20u

#define GDC_Y_LINE_CNT 0x10u
#define GDC_C_LINE_CNT 0x14u
#define GDC_GLB_CTRL 0x24u
#define GDC_SRC_SIZE 0x40u
#define GDC_TILE_SIZE 0x44u
#define GDC_MESH_NUM 0x48u
#define GDC_MESH_START 0x4Cu
#define GDC_MESH_LENGTH 0x50u
#define GDC_MESH_INV_H 0x54u
#define GDC_MESH_INV_W 0x58u
#define GDC_MESH_POS_Y 0x5Cu
#define GDC_MESH_POS_X 0x60u
#define GDC_MESH_START_REM 0x64u
#define GDC_START 0x88u
#define GDC_SLICE_CTRL 0x8Cu
#define GDC_SRC_Y_ADDR 0x90u
#define GDC_SRC_UV_ADDR 0x98u
#define GDC_MESH_ADDR 0xA0u
#define GDC_DST_Y_ADDR 0xB0u
#define GDC_DST_UV_ADDR 0xB8u
#define GDC_STRIDE 0xC0u
#define GDC_FBC_CTRL 0xC8u
#define GDC_FBDC_CTRL 0xCCu
#define GDC_DST_CFG 0xD8u
#define GDC_FBC_TILE_POS 0xDCu

#define MMCORE_CTRL 0x00u
#define MMCORE_INT_CLR 0x04u
#define MMCORE_INT_STS 0x0Cu
#define GDC_INT_FAULT 0x2u /* MMCORE_INT_STS with bit 0: the tile computed nothing (a fault) */
#define MMCORE_BUS_STOP 0x40u
#define MMCORE_BUS_STS 0x44u
#define MMGLB_GDC_CFG 0x04u
#define MMGLB_INT_CLR0 0x10u
#define MMGLB_INT_CLR1 0x14u
#define MMGLB_GDC_BIT 0x20000u

#define GDC_CTRL_JOB (1u << 1)
#define GDC_CTRL_B7 (1u << 7)
#define GDC_CTRL_YUV420 (1u << 8)
#define GDC_CTRL_8BIT (1u << 9)
#define GDC_CTRL_FBDC (1u << 10)
#define GDC_CTRL_FBC (1u << 11)
#define GDC_CTRL_UV_SWAP (1u << 14)
#define GDC_CTRL_CONTAINER_SHIFT 16
#define GDC_CTRL_CONTAINER_MASK (3u << GDC_CTRL_CONTAINER_SHIFT)


#define GDC_MAX_W 8192u
#define GDC_MAX_H 8192u
#define GDC_MIN_W 8u
#define GDC_MIN_H 8u

/* ---- mesh memory ---- */
#define GDC_TILE_MAX 32u
#define GDC_LIST_MAX (GDC_TILE_MAX - 1u)
#define GDC_MESH_NODES 33u
#define GDC_MESH_ROW_BYTES 576u
#define GDC_MESH_STRIDE 19008u /* 33 rows x 36 slots x 16 bytes */
#define GDC_REGION_MAX 32u     /* tile records per work queue (a region holds a tile at least) */
#define GDC_EXT_SLOTS 8u       /* outputs of queued 0x101C frames (the input fifo holds 4) */
#define GDC_EXT_TAG 0x5E00u    /* ivps_frame.reserved0 of a 0x101C frame: tag | slot */
#define GDC_USER_PARA_SIZE 312u
#define GDC_MESH_BUF_SIZE (GDC_TILE_MAX * GDC_MESH_STRIDE)
#define GDC_CMD_CAPACITY 1280u




/* The union and matrix of a configuration, copied out (the record packs them at 4 bytes). */
static inline ZV_IVPS_MAP_USER_ATTR_T gdc_cfg_map(const ZV_IVPS_GDC_CFG_T *cfg) {
    ZV_IVPS_MAP_USER_ATTR_T m;
    memcpy(&m, cfg->u.raw, sizeof(m));
    return m;
}
static inline ZV_IVPS_LDC_V2_ATTR_T gdc_cfg_ldc_v2(const ZV_IVPS_GDC_CFG_T *cfg) {
    ZV_IVPS_LDC_V2_ATTR_T m;
    memcpy(&m, cfg->u.raw, sizeof(m));
    return m;
}
static inline void gdc_cfg_matrix(const ZV_IVPS_GDC_CFG_T *cfg, s64 m[9]) { memcpy(m, cfg->tPerspectiveAttr, 72); }



typedef struct {
    u32 value;
    u32 reg;
} gdc_cmd_entry;

/* Device-level job state of the engine (one job on the hardware at a time). */
typedef struct gdc_hw {
    u8 __iomem *core;
    u8 __iomem *mmcore;
    u8 __iomem *mmglb;
    gdc_cmd_entry *cmd_buf;
    u64 cmd_buf_phys;
    gdc_cmd_entry *cmd_items;
    u16 capacity;
    u16 cmd_cnt;
    u32 glb_ctrl;
    u8 tile_idx;
    u8 tile_num;
    struct {
        u16 count;
        u32 first;
    } tile_cmd[GDC_LIST_MAX];
    u16 tile_list_height[GDC_TILE_MAX];
    u32 irq_sta;
    u32 last_line_cnt[2];
    u16 cur_tile_height;
    u32 reset_flag;
    u32 irq_seen;
    u32 reset_cnt;
    /* The reset line: assert (1) and de-assert (0); null: no line. */
    void (*reset_line)(void *ctx, int assert);
    void *reset_ctx;
} gdc_hw;

/* The GDC's part of a work queue. */
typedef struct gdc_wq {
    u32 idx;
    gdc_chn_attr attr;
    u8 rotation;
    u8 flip;
    u8 mirror;
    u8 attr_gen;  /* counted up by every attribute set */
    u8 mesh_gen;  /* the attribute generation the mesh was built for */
    u16 last_w;   /* input size the mesh was built for */
    u16 last_h;
    u64 mesh_phyaddr;
    void *mesh_viraddr;
    u32 mesh_buf_size;
    gdc_mesh_tile *tiles; /* attr.region_num records */
    u64 out_addr;         /* the caller's output planes (attr.buf_usr) */
    u64 out_addr_c;
    /* outputs given with the frames of device command 0x101C, by slot (frame tag) */
    struct {
        u64 addr;
        u64 addr_c;
    } ext_out[GDC_EXT_SLOTS];
    u8 ext_next;
    u8 cur_ext; /* the job on the hardware writes a 0x101C output */
    u8 para_set;
    u8 user_para[GDC_USER_PARA_SIZE]; /* the 312-byte user parameters of command 0x101D */
} gdc_wq;

#ifdef __cplusplus
#define GDC_STATIC_ASSERT static_assert
#else
#define GDC_STATIC_ASSERT _Static_assert
#endif
GDC_STATIC_ASSERT(sizeof(ZV_IVPS_MAP_USER_ATTR_T) == 32, "user map attribute layout");
GDC_STATIC_ASSERT(sizeof(ZV_IVPS_LDC_V2_ATTR_T) == 80, "calibrated lens attribute layout");
GDC_STATIC_ASSERT(sizeof(ZV_IVPS_GDC_CFG_T) == 176, "GDC configuration layout");
GDC_STATIC_ASSERT(sizeof(gdc_mesh_tile) == 344, "mesh tile record layout");
GDC_STATIC_ASSERT(offsetof(gdc_mesh_tile, mesh_addr) == 320 && offsetof(gdc_mesh_tile, mesh_stride) == 340,
                  "mesh tile record offsets");
GDC_STATIC_ASSERT(sizeof(gdc_chn_attr) == 544, "GDC channel attribute layout");
GDC_STATIC_ASSERT(offsetof(gdc_chn_attr, dewarp_type) == 364 && offsetof(gdc_chn_attr, ipt_matrix) == 368 &&
                      offsetof(gdc_chn_attr, mesh_len_w) == 480 && offsetof(gdc_chn_attr, mesh_addr0) == 488 &&
                      offsetof(gdc_chn_attr, crop_type) == 520 && offsetof(gdc_chn_attr, region_num) == 542,
                  "GDC channel attribute offsets");
GDC_STATIC_ASSERT(sizeof(gdc_cmd_entry) == 8, "register write entry layout");

/* ---- limits (zv_gdc_limits.c) ---- */
s32 gdc_para_validity_check(const ivps_frame *frame);
s32 gdc_ldc_attr_check(const ZV_IVPS_LDC_ATTR_T *l);
s32 gdc_format_check(u16 in_fmt, u16 out_fmt);
s32 gdc_format_fbc_check(u8 in_fbc, u8 out_fbc, u16 in_fmt);
s32 gdc_attr_validity_check(const gdc_chn_attr *attr);
s32 zvgdc_filter_attr_check(const ZV_IVPS_FILTER_T *filter);
/* Rotations above 3 are refused where a configuration is set. */
s32 gdc_cfg_rotation_check(const ZV_IVPS_GDC_CFG_T *cfg);
void gdcdev_crop(const gdc_chn_attr *attr, const ivps_frame *in, u32 xy[2], u32 wh[2]);
/* The caller-supplied output of a job (allocation from pools is the job start's). */
s32 gdc_output_frame_user(const gdc_chn_attr *attr, u32 idx, ivps_frame *out);
/* Chroma plane offset and buffer size of an allocated output. */
void gdc_output_layout(const gdc_chn_attr *attr, u64 *chroma_off, u64 *size);
/* The output of a job: the caller's buffer, or a block of the attribute's pool (-25 when none;
 * the block-miss counter counts it). */
s32 output_frame_prepare(const gdc_chn_attr *attr, u32 idx, ivps_frame *out, ivps_wq_statistic *st);

/* ---- frame programming, reset, interrupt (zv_gdc_hw.c) ---- */
u32 gdc_compress_ctrl_word(u16 fmt, u32 level);
void gdcdev_init(gdc_hw *hw);
u32 gdcdev_reset(gdc_hw *hw);
u32 gdcdev_int_read(gdc_hw *hw);
void gdcdev_int_clr(gdc_hw *hw);
s32 gdcdev_start_tile(gdc_hw *hw, gdc_wq *wq, const ivps_frame *in, ivps_frame *out);
/* Interrupt top half: 0 not ours; 1 the next tile was started; 2 the job finished. */
s32 gdc_irq_top(gdc_hw *hw);

/* Watchdog expiry: what the timer does next. */
#define GDC_WDT_IDLE 0    /* nothing on the hardware */
#define GDC_WDT_REARM 1   /* progress: re-arm */
#define GDC_WDT_STOP 2    /* stall after the last interrupt: not re-armed */
#define GDC_WDT_RESTART 3 /* stall: run gdc_wdt_restart on a work, then re-arm */
s32 gdc_line_cnt_check(gdc_hw *hw, u32 busy);
/* Arms the watchdog state for a job start or a restart. */
void gdc_wdt_arm(gdc_hw *hw);
/* Reruns the whole job from its first tile; -10 when there is no work queue. */
s32 gdc_wdt_restart(gdc_hw *hw, gdc_wq *wq, const ivps_frame *in, ivps_frame *out);

/* ---- tiles and user maps (zv_gdc_tile.c) ---- */
void gdc_mesh_reg_get(u16 sx, u16 sy, u16 mw, u16 mh, u32 reg[8]);
/* Refuses records with a zero cell size or more than 32 tiles over all regions (-10). */
s32 gdc_tile_records_check(const gdc_mesh_tile *tiles, u32 n);
/* Whether the engine may touch [phys, phys + size): inside one taken block when it lies in a
 * pool's memory (a pool is one allocated block), else inside one allocated block of card memory. */
s32 gdc_in_card_block(u64 phys, u64 size);
void gdc_tile_program(gdc_hw *hw, gdc_wq *wq, ivps_frame *out);
s32 gdc_tile_cpucmd_execute(gdc_hw *hw);
/* Copies a user map in: pUserMap through the user-copy call (-12), a table address must lie in
 * allocated card memory (-10). */
s32 gdcdev_mesh_customized(const ZV_IVPS_GDC_CFG_T *cfg, gdc_wq *wq);
/* Row `row` of a caller's map (num_h s32 pairs) into dst; non-zero when it cannot be read. */
typedef s32 (*gdc_row_reader)(void *ctx, u32 row, s32 *dst, u32 bytes);
/* Copies num_v rows of num_h nodes into the region's mesh memory (row pitch align4(num_h) x 16
 * bytes) and flushes the range written; -10 when it does not fit, -12 when a row cannot be read. */
s32 gdc_user_map_fill(gdc_mesh_tile *t, gdc_row_reader read, void *ctx, u32 num_h, u32 num_v, u32 mem_size);

/* ---- meshes (zv_gdc_mesh.c) ---- */
typedef struct {
    s64 kx;
    s64 ky;
    u64 cx;
    u64 cy;
    s64 k;
    s32 spread;
} ldc_uncali_para;

void gdc_meshtile_info_get(gdc_mesh_tile *t);
void zvgdc_meshwhole_tileinfo_init(gdc_wq *wq, gdc_mesh_tile *t);
s32 common_matrix_map_gen(u64 src, u64 dst, u64 offset, u8 flip, u8 mirror, u32 rotation, s64 m[6]);
void transform_matrix_map_gen(s64 x, s64 y, const s64 m[6], s64 out[2]);
void transform_matrix_map_gen_v2(s64 x, s64 y, const s64 m[9], s64 out[2]);
s32 LDC_uncali_para_get(const ZV_IVPS_GDC_CFG_T *cfg, u32 w, u32 h, ldc_uncali_para *p);
void LDC_uncali_map_gen(s64 x, s64 y, const ldc_uncali_para *p, s64 out[2]);
s32 gdc_spread_map_gen(s64 x, s64 y, u64 cx, s64 height, s32 coef, s64 out[2]);
void LDC_classic_map_gen(s64 xn, s64 yn, s64 fx, s64 fy, s64 cx, s64 cy, s64 k1, s64 k2, s64 k3, s64 k4, s64 k5,
                         s64 k6, s64 p1, s64 p2, s64 out[2]);
s32 zv_lumace_algo_eis_perspective_fakequant10bit(const s32 m[9], s64 x, s64 y, s64 *ox, s64 *oy);
/* grid: cell width, cell height, node table (rows of 36 16-byte slots). */
s32 zv_lumace_algo_imueis_perspective_fakequant10bit(u16 gw, u16 gh, const u64 *grid, s64 x, s64 y, s64 *ox,
                                                      s64 *oy);
s64 quad_linear_interpn(s64 tl, s64 tr, s64 bl, s64 br, s64 a, s64 b, s64 c, s64 d);
/* Node value: x & 0x1FFFFFF in bits 0-24, y & 0x1FFFFFF in bits 32-56. */
static inline u64 gdc_node(s64 vx, s64 vy) { return ((u64)vx & 0x1FFFFFFull) | (((u64)vy & 0x1FFFFFFull) << 32); }
/* The mesh of a job's input frame (job start; the result is only logged there). */
s32 zvgdc_meshtile_update(gdc_wq *wq, const ivps_frame *in);

#ifdef __cplusplus
}
#endif

#endif /* ZV_GDC_INTERNAL_H */
