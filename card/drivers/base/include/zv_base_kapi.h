/*
 * zv_base's calls for the image engine drivers: frame-buffer compression (FBCDC) units and
 * command-DMA (CDMA) engines shared by several consumers.
 */
#ifndef ZV_BASE_KAPI_H
#define ZV_BASE_KAPI_H

#include "zv_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_FBCDC_HW_ID_MAX 11 /* consumer ids 0..10 */
#define ZV_CDMA_HW_ID_MAX 23  /* consumer ids 0..22 */
#define ZV_FBCDC_LUT0_MAX 64
#define ZV_FBCDC_LUT1_MAX 32

/* Lossy-compression tables of a unit. */
typedef struct {
    u8 lut0_depth; /* 0..64 */
    u8 lut1_depth; /* 0..32 */
    u8 reserved[2];
    u32 lut0_word0[ZV_FBCDC_LUT0_MAX];
    u32 lut0_word1[ZV_FBCDC_LUT0_MAX];
    u32 lut1_word0[ZV_FBCDC_LUT1_MAX];
    u32 lut1_word1[ZV_FBCDC_LUT1_MAX];
} zv_fbcdc_lossy_lut_cfg;

/* One command of an engine's hardware queue. */
typedef struct {
    u32 cfg_mode;    /* low 3 bits used */
    u32 cmd_req_idx;
    u8 is_rd;        /* bit 0 used */
    void *cmd_buf;   /* kernel address of the command buffer: 16-byte entries */
    u64 cmd_buf_phys;
} zv_base_cdma_cmd;

/* One entry of a virtual queue in a command buffer. */
typedef struct {
    u32 user_id;   /* 23 bits */
    u32 entry_idx; /* entry of the command buffer */
    u32 cfg_mode;  /* low 3 bits used */
    u8 is_rd;
    u8 last_cmd;
    u8 flag3;
    u8 spare;
    void *kvirt;   /* not read */
    u64 phys;      /* what the entry points at */
} zv_base_cdma_vq_desc;

/* 1 done (or already on); 0 refused. */
int zv_fbcdc_hw_enable(int consumer);
/* 1 (also when the consumer was not on); 0 for a bad consumer. */
int zv_fbcdc_hw_disable(int consumer);
/* 1 loaded; 0 refused (bad consumer or depths, or the unit is on). */
int zv_fbcdc_cfg_lossy_lut(int consumer, const zv_fbcdc_lossy_lut_cfg *cfg);

/* CDMA results: 0 success, -1 no engine, -2 request index out of the consumer's range,
 * -3 consumer id out of range, -4 user id wider than 23 bits, -5 engine stayed busy,
 * -6 hardware queue full, -7 start-up mapping failed, -8 bus not idle within one wait. */
int zv_base_cdma_push(int consumer, zv_base_cdma_cmd *cmd);
int zv_base_cdma_req(int consumer, u8 cmd_req_idx);
int zv_base_cdma_trigger(int consumer, zv_base_cdma_cmd *cmd);
int zv_base_cdma_clr(int consumer);
int zv_base_cdma_add_virtual_queue(int consumer, zv_base_cdma_cmd *cmd, const zv_base_cdma_vq_desc *desc);
int zv_base_cdma_axi_hold(int consumer);
int zv_base_cdma_axi_release(int consumer);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(zv_fbcdc_lossy_lut_cfg) == 4 + 4 * (64 + 64 + 32 + 32), "lossy table record");
#else
_Static_assert(sizeof(zv_fbcdc_lossy_lut_cfg) == 4 + 4 * (64 + 64 + 32 + 32), "lossy table record");
#endif

#endif /* ZV_BASE_KAPI_H */
