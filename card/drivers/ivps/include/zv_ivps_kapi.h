/*
 * zv_ivps: the contract between the image-processing core and its engines (filter and link
 * descriptors, the two operation tables) and the functions the core exports to them.
 */
#ifndef ZV_IVPS_KAPI_H
#define ZV_IVPS_KAPI_H

#include "zv_ivps_ioctl.h"
#include "zv_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IVPS_ENGINE_NUM 8
#define IVPS_ENGINE_OUTSIDE 31
#define IVPS_WQ_OUT 253  /* out of the core: channel read fifo and linked modules */
#define IVPS_WQ_INPUT 254 /* the group input */
#define IVPS_WQ_NONE 255

/* Fifo states of probes and queries. */
#define IVPS_FIFO_NONE 0
#define IVPS_FIFO_FULL 1
#define IVPS_FIFO_EMPTY 2
#define IVPS_FIFO_ROOM 3

/* One filter (or the outside) of a group; passed by value as one 64-bit word. */
typedef struct {
    u8 enable;
    u8 grp;
    u8 chn;
    u8 reserved;
    u8 filter;
    u8 pipe;
    u8 engine;
    u8 wq;
} ivps_filter_id;

/* One link of a group: source wq (0..7), engine (8..12); destination wq (16..23), engine
 * (24..28); output channel (29..31). */
typedef u32 ivps_link_entry;

#define IVPS_LINK_INTERNAL 2
#define IVPS_LINK_EXTERNAL 3

typedef struct __attribute__((packed)) {
    u8 grp_idx;
    u8 chn_idx;
    ivps_filter_id src;
    ivps_filter_id dst;
    u32 type;
    u32 reserved;
} ivps_link_cfg;

typedef struct {
    u32 success_count;
    u32 failure_count;
    u32 retry_count;
} dispatch_result;

typedef struct {
    s32 grp;
    s32 chn;
    u32 msg;
    u64 value;
} ivps_chn_inter;

struct ivps_rgn_map;

/* Operation tables an engine registers under its id (slot order is the contract). */
typedef struct {
    s32 (*wq_create)(u32 pool_id);
    s32 (*wq_destroy_prepare)(u32 wq);
    s32 (*wq_destroy)(u32 wq);
    s32 (*filter_attr_check)(const ZV_IVPS_FILTER_T *filter);
    s32 (*wq_attr_set)(u32 wq, const ZV_IVPS_FILTER_T *filter);
    s32 (*wq_attr_set_ext)(u32 wq, const ivps_grp_attr_ext *attr);
    s32 (*chn_attr_set_inter)(u32 wq, const ivps_chn_inter *inter);
    s32 (*link_set)(u32 wq, const ivps_link_cfg *cfg);
    s32 (*wq_sendframe)(u32 wq, ivps_frame *frame);
    s32 (*get_frame)(u32 wq, ivps_frame_block *out);
    s32 (*fifodepth_set)(u32 wq, u8 depth);
    s32 (*infifo_probe)(u32 wq);
    s32 (*rgn_map_to_hw_cfg)(u32 wq, struct ivps_rgn_map *map);
    s32 (*runtime_suspend)(u32 wq, u8 flag);
    s32 (*wq_chn_attr_set)(u32 wq, u32 chn, const ZV_IVPS_FILTER_T *filter);
    s32 (*wq_chn_attr_set_ext)(u32 wq, u32 chn, const ivps_grp_attr_ext *attr);
    s32 (*chn_filter_attr_check)(const ZV_IVPS_FILTER_T *filter);
    s32 (*chn_rgn_map_to_hw_cfg)(u32 wq, u32 chn, struct ivps_rgn_map *map);
    s32 (*chn_disable_rgn_config)(u32 wq, u32 chn, struct ivps_rgn_map *map);
} zv_ivps_dev_ops;

/* Statistics an engine keeps per work queue. */
typedef struct {
    u64 InFrmCnt;
    u64 OutFrmCnt;
    u64 job_start;
    u64 job_end;
    u64 PrivSeqNum;
    u64 in_dot_cnt[2];
    u64 in_dot_time[2];
    u64 out_dot_cnt[2];
    u64 out_dot_time[2];
    u32 OutFps;
    u32 InFps;
    u32 BlkMiss;
    u32 RefcntInc;
    u32 RefcntDec;
    u32 UserFRC;
} ivps_wq_statistic;

typedef struct {
    s64 duty_cycle[2];
    u32 reset_cnt[2];
    u32 cdma;
    u64 tdp_cnt[2][3]; /* interrupts, in-place starts, other starts */
} ivps_engine_dev_info;

typedef struct {
    s32 (*wq_used_cnt)(void);
    s32 (*wq_sts)(u32 wq);
    s32 (*infifo_used_num)(u32 wq);
    s32 (*outfifo_used_num)(u32 wq);
    s32 (*statistic_get)(u32 wq, ivps_wq_statistic *out);
    s32 (*refcnt)(u32 wq);
    s32 (*get_meshtable)(u32 wq, void *out);
    s32 (*dev_info)(ivps_engine_dev_info *info);
    s32 (*wq_used_mode)(u32 wq);
    s32 (*scale_algo_get)(u32 *out);
} zv_ivps_proc_ops;

/* ---- registries ---- */
s32 zv_ivps_dev_ops_register(s32 id, const zv_ivps_dev_ops *ops);
s32 zv_ivps_dev_ops_unregister(s32 id);
s32 zv_ivps_proc_ops_register(u32 id, const zv_ivps_proc_ops *ops);
s32 zv_ivps_proc_ops_unregister(u32 id);

/* ---- wake-ups, references, metadata ---- */
s32 zv_ivps_wakeup(ivps_filter_id id);
s32 zv_ivps_read_wakeup(ivps_filter_id id);
u32 zv_ivps_block_incref(ivps_frame_block *block, u32 *counter);
void zv_ivps_block_decref(ivps_frame_block *block, u32 *counter);
void zv_ivps_block_release(ivps_frame_block *block, u32 *counter);
s32 zv_ivps_global_frame_get(u32 block, ZV_VIDEO_FRAME_T **out);
s32 zv_ivps_global_frame_set(u32 block, const ZV_VIDEO_FRAME_T *frame);
s32 zv_ivps_rotation_info_set(u32 block, u8 rotation);
s32 zv_ivps_eis_info_set(u32 block, const u64 entries[10]);
s32 zv_ivps_eis_info_get(u32 block, u64 *out);
void zv_ivps_metadata_transfer(u32 src, u32 dst);

/* ---- queries and dispatch ---- */
s32 zv_ivps_query_display_mode(s32 grp);
s32 zv_ivps_outfifo_probe(s32 grp, s32 chn);
s32 zv_ivps_query_fifo_status(u64 mod_info, u32 chn);
s32 ivps_query_dstfifo_status_by_src(ivps_filter_id id);
s32 zv_ivps_grp_crop_info_check(const ZV_IVPS_CROP_INFO_T *crop);
s32 zv_ivps_link_dispatch_internal(ivps_filter_id id, ivps_frame *frame, dispatch_result *result);
s32 zv_ivps_link_dispatch_multi_frame(ivps_filter_id id, ivps_frame frames[5], void *unused, dispatch_result *result);
/* An engine job of the source's work queue failed: every channel its frames would have reached
 * (through the engines behind it too) gets a failed record in their place, which its reader gets
 * as ZV_ERR_IVPS_RUN_ERROR. */
void zv_ivps_link_dispatch_failed(ivps_filter_id id);
/* The failed record of a channel's read fifo: no block. */
#define IVPS_FAILED_BLK 0xFFFFFFFFu
s32 zv_ivps_link_dispatch(const ivps_link_cfg *cfg, ivps_frame *frame);
s32 zv_ivps_link_dispatch_direct(const u8 dst[8], ivps_frame *frame, dispatch_result *result);
s32 zv_ivps_link_dispatch_external(s32 grp, u32 chn, ZV_VIDEO_FRAME_T *frame, dispatch_result *result);

/* ---- frame records and formats ---- */
u16 frameformat_global2ivps(u32 code);
u32 frameformat_ivps2global(u16 code);
s32 framestruct_global2ivps(const ZV_VIDEO_FRAME_T *g, ivps_frame *f);
s32 framestruct_ivps2global(const ivps_frame *f, ZV_VIDEO_FRAME_T *g);
s32 fmt_stride_glb2ivps(u32 code, u32 stride_px, u16 *ivps_code, u32 *stride_bytes);
s32 fmt_stride_ivps2glb(u16 code, u32 stride_bytes, s32 *glb_code, u32 *stride_px);
s32 ivps_format_bits_num(u16 code);
s32 ivps_10bit_format_or_not(u16 code);
s32 ivps_yuv422_format_or_not(u16 code);
s32 ivps_fmt_mode_get(u16 code);
s32 ivps_bits_per_pixel_luma(u16 code);
s32 ivps_bytes_per_pixel(u16 code);
u32 ivps_buf_size_calc_v2(u32 luma_size, u16 code);
u32 ivps_buf_size_calc(u16 code, u32 w, u32 h, u8 compressed, u32 level);
u32 ivps_frame_size_calc(u32 w, u32 h, u32 stride, u32 align, s32 code);
s32 ivps_frame_skip_ctrl(u16 src_rate, u16 dst_rate, u64 n);
s32 ivps_scale_range_transform(u32 step);
void ivps_back_color_set(u8 *buf, u8 bpp, u32 width, s32 right_limit, s32 lines, s16 left, s16 right, s16 top,
                         s16 bottom, u8 value);
const char *ivps_format2string(u16 code);
const char *global_format2string(s32 code);
void ivps_frame_print(const ivps_frame *f);
u32 ivps_save_file_by_phyaddr(const u64 *phys, u32 size, const char *path);
s32 ivps_buf_pool_create(u32 grp, s32 chn, u64 blk_size, u8 blk_cnt);
s32 ivps_buf_pool_destory(u32 pool);
s32 ivps_sys_mem_alloc(u64 *phys, void **virt, u32 size, u32 align, const char *token);
s32 ivps_sys_mem_alloc_cached(u64 *phys, void **virt, u32 size, u32 align, const char *token);

/* ---- geometry ---- */
typedef struct {
    s32 x;
    s32 y;
} ivps_point;

typedef struct {
    u8 direct;
    s32 x_coord[4];
    s32 x_step[4];
    u16 y_start;
    u16 y_end;
} ivps_convex_quad;

s32 zv_ivps_convex_param_translet(ivps_convex_quad *out, ivps_convex_quad *in, const ivps_point *pts, s32 count,
                                  s32 width, s32 margin);
s32 convex_check(const ZV_POINT_T *pts, s32 count);
u32 zv_ivps_sqrt(u64 value);
s32 point_in_triangle(ivps_point p, ivps_point a, ivps_point b, ivps_point c);
/* Logs the scan description of a fixed quadrilateral (a check of the geometry by hand). */
void sample_convex_translet(void);

/* ---- statistics ---- */
void ivps_sta_info_dot(u64 now, ivps_wq_statistic *s);
void ivps_sta_info_dot_v2(ivps_wq_statistic *s);
void ivps_frame_rate_calc(ivps_wq_statistic *s);
s32 backup_statis_2ivps(u32 value);

#ifdef __cplusplus
}
#endif

#endif /* ZV_IVPS_KAPI_H */
