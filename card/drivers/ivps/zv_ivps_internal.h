/* zv_ivps: what the core's parts (start-up, frames, groups, channels, flow, pass-through engine,
 * regions, geometry, status files) share. */
#ifndef ZV_IVPS_INTERNAL_H
#define ZV_IVPS_INTERNAL_H

#include "zv_cmm_kapi.h"
#include "zv_ivps_kapi.h"
#include "zv_osal.h"
#include "zv_pool_kapi.h"
#include "zv_sys_kapi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IVPS_MOD_ID 13u
#define IVPS_USER_ID 18u
#define IVPS_TAG "IVPS"
#define IVPS_VERSION_BANNER "[Zenvra version]: zv_ivps V1.0.0 " __DATE__ " " __TIME__ "\n"

/* One log line: the level letter, the function and the line lead every format. */
#define IVPS_LOG(level, letter, fmt, ...) \
    _zv_printk(IVPS_MOD_ID, IVPS_TAG, level, "[" letter "][%s:%d] " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define IVPS_E(fmt, ...) IVPS_LOG(3, "E", fmt, ##__VA_ARGS__)
#define IVPS_W(fmt, ...) IVPS_LOG(4, "W", fmt, ##__VA_ARGS__)
#define IVPS_I(fmt, ...) IVPS_LOG(6, "I", fmt, ##__VA_ARGS__)
#define IVPS_D(fmt, ...) _zv_printk(IVPS_MOD_ID, IVPS_TAG, 7, "[D][%s:%d]" fmt, __func__, __LINE__, ##__VA_ARGS__)

/* Results of the core. */
#define IVPS_ERR_GRP (-3)
#define IVPS_ERR_CHN (-4)
#define IVPS_ERR_PARAM (-10)
#define IVPS_ERR_NULL (-11)
#define IVPS_ERR_COPY (-12)
#define IVPS_ERR_BUSY (-17)
#define IVPS_ERR_UNSUPPORTED (-20)
#define IVPS_ERR_STATE (-21)
#define IVPS_ERR_EXIST (-22)
#define IVPS_ERR_NOLINK (-23)
#define IVPS_ERR_NOMEM (-24)
#define IVPS_ERR_VALUE (-25)
#define IVPS_ERR_EMPTY (-32)
#define IVPS_ERR_DEBUG_DEPTH (-33)
#define IVPS_ERR_INPUT_EMPTY (-34)
#define IVPS_ERR_RUN (-128) /* a job of the channel's pipeline was not computed by its engine */
#define IVPS_WARN_REPEAT (-2047)

/* Group, channel and handle states. */
enum ivps_status {
    IVPS_STS_NONE = 0,
    IVPS_STS_UNINIT = 1,
    IVPS_STS_INIT = 2,
    IVPS_STS_CREATED = 3,
    IVPS_STS_STARTED = 4,
    IVPS_STS_STOPPED = 5,
    IVPS_STS_RESETED = 6,
};
/* Operations of ivps_status_check. */
enum ivps_status_op {
    IVPS_OP_CREATE = 0,
    IVPS_OP_START = 1,
    IVPS_OP_STOP = 2,
    IVPS_OP_DESTROY = 3,
    IVPS_OP_RESET = 4,
    IVPS_OP_FRAME = 5,
    IVPS_OP_ATTR = 6,
};
s32 ivps_status_check(s32 current, s32 op, s32 id);

/* ---- ring fifo of u32 block ids: pushes and pops under the fifo's lock ---- */
typedef struct {
    u32 in;
    u32 out;
    u32 mask;
    u32 esize;
    u32 *data;
} ivps_kfifo;
u32 __zv_kfifo_out(void *fifo, void *dst, u32 n);
u32 ivps_kfifo_len(const ivps_kfifo *f);
s32 ivps_kfifo_push(ivps_kfifo *f, ZV_OSAL_SYNC_spinlock_t *lock, u32 value); /* 1 pushed */
s32 ivps_kfifo_pop(ivps_kfifo *f, ZV_OSAL_SYNC_spinlock_t *lock, u32 *value);  /* 1 popped */

/* ---- character devices ---- */
typedef struct {
    u32 index;
    ZV_OSAL_DEV_T *dev;
    u32 grp;
} ivps_cdev_entry;
typedef struct {
    u8 created;
    ivps_cdev_entry *table;
    u32 grp;
} ivps_osal_cdev;
s32 ivps_osal_cdev_init(ivps_osal_cdev *set, s32 count, const char *name, ZV_OSAL_FILEOPS_T *fops, void *unused);
void ivps_osal_cdev_remove(ivps_osal_cdev *set, s32 count);

/* ---- group records ---- */
typedef struct {
    ivps_filter_id filter[6][2];
    u8 chn_en_cnt;
    u16 in_chn_num;
    u8 grp_filter_flag;
    ivps_filter_id in_src[5];
    ivps_filter_id grp_out;
    u16 engine_link_num;
    ivps_link_entry link_table[24];
} ivps_filter_info;

#define IVPS_LINK_MAX 24
#define IVPS_OUT_FIFO_SLOTS 16
#define IVPS_DEBUG_FIFO_SLOTS 1024

typedef struct {
    s32 state;
    u8 enable;
    s32 grp_id;
    s32 chn_id;
    ivps_filter_id out;
    ivps_kfifo fifo;
    u32 fifo_data[IVPS_OUT_FIFO_SLOTS];
    u8 depth;
    s32 read_timeout;
    ZV_OSAL_SYNC_spinlock_t lock;
    u32 pushed;
    u32 released;
    ZV_IVPS_POOL_ATTR_T pool_attr;
    s32 pool_type;
    ZV_IVPS_CHN_ATTR_T chn_attr;
    s32 pool_id;
    u32 blk_size;
} ivps_chn_info;

typedef struct {
    s32 created;
    s32 grp_id;
    ivps_filter_info filter_info;
    u8 in_depth;
    ivps_chn_info chn[IVPS_MAX_CHN];
    ivps_grp_send_arg last_send;
    ZV_OSAL_SYNC_spinlock_t dbg_lock;
    ivps_kfifo dbg_fifo;
    u32 dbg_data[IVPS_DEBUG_FIFO_SLOTS];
    u16 dbg_depth;
    u8 backup_cnt;
    s32 backup_status;
    ZV_IVPS_POOL_ATTR_T pool_attr;
    u32 blk_size;
    s32 pool_type;
    ZV_IVPS_CROP_INFO_T crop;
    s32 pool_id;
    s32 fifo_get_timeout;
    ZV_IVPS_PIPELINE_ATTR_T pipeline;
    u32 owner_pid; /* the owning process, 0 nobody's (zv_ivps_owner.c) */
    u32 maker_pid; /* the process that created it: a group left nobody's counts against it */
} ivps_grp_info;

typedef struct {
    ivps_osal_cdev grp_devs;
    ivps_osal_cdev chn_devs[IVPS_MAX_GRP];
    s32 grp_state[IVPS_MAX_GRP];
    ivps_grp_info *grp[IVPS_MAX_GRP];
    u8 play_mode[IVPS_MAX_GRP];
    s32 open_cnt[IVPS_MAX_GRP];
    ZV_OSAL_SYNC_mutex_t mutex;
    ZV_OSAL_SYNC_wait_t wait;
    s16 init_refcnt;
} ivps_grp_dev;

extern ivps_grp_dev g_ivps_grp_dev;
extern const zv_ivps_dev_ops *p_ivps_dev_ops[IVPS_ENGINE_NUM];
extern const zv_ivps_proc_ops *p_ivps_proc_ops[IVPS_ENGINE_NUM];
extern u8 ivps_debug_info[2];
extern const char *const ivps_engine_names[10];

/* The group lock guards each group's link table against dispatch while channels change. */
void ivps_link_read_lock(s32 grp);
void ivps_link_read_unlock(s32 grp);
void ivps_link_write_lock(s32 grp);
void ivps_link_write_unlock(s32 grp);

static inline ivps_grp_info *ivps_grp_get(s32 grp) {
    return (grp >= 0 && grp < IVPS_MAX_GRP) ? g_ivps_grp_dev.grp[grp] : NULL;
}
static inline void ivps_wake_all(void) { ZV_OSAL_SYNC_wakeup(&g_ivps_grp_dev.wait, 1); }

/* The engine table of an id when it has the slot, else null (logged). */
const zv_ivps_dev_ops *ivps_engine_ops(u32 engine);
#define IVPS_SLOT_OK(ops, slot) ((ops) != NULL && (ops)->slot != NULL)

/* ---- forwarders and searches (zv_ivps_engine.c) ---- */
s32 ivps_infifo_send(ivps_filter_id id, ivps_frame *frame);
s32 ivps_infifo_get(ivps_filter_id id, ivps_frame_block *out);
s32 ivps_infifo_probe(ivps_filter_id id);
s32 ivps_runtime_suspend(ivps_filter_id id, u8 flag);
s32 ivps_chn_filter_attr_set_inter(ivps_filter_id id, ivps_chn_inter *inter);
s32 ivps_chn_filter_attr_set_ext(ivps_filter_id id, ivps_grp_attr_ext *attr);
s32 ivps_chn_filter_attr_set(ivps_filter_id id, u32 chn, const ZV_IVPS_FILTER_T *filter);
s32 ivps_subfilter_attr_set_ext(ivps_filter_id id, u32 chn, const ivps_grp_attr_ext *attr);
s32 ivps_chn_filter_attr_check(const ZV_IVPS_FILTER_T *filter);
s32 ivps_filter_attr_set(u8 engine, u8 wq, const ZV_IVPS_FILTER_T *filter);
s32 ivps_fifo_depth_set(u8 engine, u8 wq, u8 depth);
s32 ivps_link_config(ivps_filter_id src, const ivps_link_cfg *cfg);
s32 ivps_search_dst_by_src(s32 grp, u8 engine, u8 wq, ivps_filter_id list[5], u32 *count);
void ivps_chn_entry_put(u32 blk);
void ivps_chn_push_failed(s32 grp, u32 chn);
s32 ivps_search_src_by_dst(ivps_filter_id dst, ivps_filter_id *out);
ivps_filter_id *ivps_get_engine(s32 grp, s32 pipe, s32 filter);
s32 ivps_hardware_mode(void);
s32 zv_ivps_dev_infifo_probe(void);

/* ---- groups, channels, flow (zv_ivps_grp.c, zv_ivps_chn.c, zv_ivps_flow.c) ---- */
extern ZV_OSAL_FILEOPS_T ivps_grp_fops;
extern ZV_OSAL_FILEOPS_T ivps_chn_fops;
s32 ivps_grp_destroy_force(s32 grp);
s32 ivps_chn_enable(s32 chn, const ZV_IVPS_PIPELINE_ATTR_T *pipeline, ivps_grp_info *g);
s32 ivps_chn_disable(s32 chn, ivps_grp_info *g);
s32 ivps_chn_pri_pool_destory(s32 chn, ivps_grp_info *g);
s32 ivps_filter_attr_update(const ivps_grp_attr_ext *attr);
s32 ivps_ldc_attr_set(s32 grp, ivps_grp_info *g, ivps_grp_attr_ext *a); /* zv_ivps_ldc.c */
s32 ivps_ldc_attr_get(s32 grp, ivps_grp_info *g, ivps_grp_attr_ext *a);
s32 ivps_link_table_add(s32 chn, ivps_filter_id src, ivps_filter_id dst);
s32 ivps_link_table_remove(u8 grp, u8 engine, u8 wq);
s32 ivps_calc_filter_buff(const ZV_IVPS_FILTER_T *filter, u32 *size);
s32 ivps_chn_create_cmd(s32 grp, s32 chn);
s32 ivps_chn_destroy_cmd(s32 grp, s32 chn);
s32 ivps_chn_outfifo_update(ivps_chn_info *c, u8 depth);

s32 ivps_grp_send(s32 grp, unsigned long arg);
s32 ivps_grp_fifo_get(s32 grp, unsigned long arg);
s32 ivps_grp_debugfifo_get(s32 grp, unsigned long arg);
s32 ivps_frame_release(s32 grp, unsigned long arg);
s32 ivps_push_to_inputdebugfifo(s32 grp, const ZV_VIDEO_FRAME_T *frame);
void input_debug_fifo_remove_excessive_items(s32 grp, u32 max);
void ivps_output_fifo_block_rls(ivps_chn_info *c);
s32 ivps_chn_read(s32 grp, s32 chn, char __user *buf);
unsigned int ivps_chn_poll(s32 grp, s32 chn, ZV_OSAL_POLL_T *table);
int ivps_link_notify_callback(u64 mod_info, u32 chn, u32 block, void *priv);
int zv_ivps_link_infifo_probe_callback(u64 mod_info, u32 chn, void *priv);
int ivps_link_msg_notify_callback(u64 mod_info, u32 chn, u32 msg, u64 value);

/* Blocks handed to user space (USER references), per process and group. */
void ivps_user_block_handed(s32 grp, u32 block);
s32 ivps_user_block_return(s32 grp, u32 block);
void ivps_user_blocks_give_back(s32 grp, s32 tgid);
void ivps_user_open(s32 grp, s32 delta);

/* ---- owners of groups and regions (zv_ivps_owner.c) ----
 * A group or region belongs to the process that created it while that process holds a file of
 * the core's nodes; every group, channel and region command asks the check first: 0 when the
 * caller may go on (the object is not created, is the caller's, or was left by its process and
 * is now the caller's), -21 with one log line when another process owns it. Every open of a
 * group, channel or region node is counted by ivps_owner_file_open (refused when the process
 * table is full) and its release by ivps_owner_file_close. */
s32 ivps_owner_file_open(void);
void ivps_owner_file_close(void);
void ivps_grp_owner_set(ivps_grp_info *g);
/* 0 when the calling process may create one more group (its share of the card's groups), else
 * IVPS_ERR_BUSY with a log line. */
s32 ivps_grp_share_check(void);
void ivps_rgn_owner_set(u32 handle);
s32 ivps_grp_owner_check(s32 grp);
s32 ivps_rgn_owner_check(u32 handle);
/* The link table's question (a link_owner_callback): the process that owns group `grp` of the
 * end, 0 when nobody does. Takes nothing over. */
s32 ivps_link_end_owner(u64 mod_grp, u32 chn);

/* ---- pass-through engine (zv_ivps_sub.c) and test engines (zv_ivps_test_engine.c) ---- */
s32 ivps_subfilter_init(void);
void ivps_subfilter_deinit(void);
s32 ivps_test_engines_init(void);
void ivps_test_engines_deinit(void);

/* ---- regions (zv_ivps_rgn.c, zv_ivps_rgn_cfg.c) ---- */
#define IVPS_RGN_CANVAS_NUM 128
#define IVPS_RGN_MASK_NUM 64

typedef struct {
    u8 enable;
    u32 kind; /* 0 mosaic, 1 cover */
    u16 crop_x, crop_y, crop_w, crop_h;
    ZV_IVPS_RECT_T mosaic_rect;
    u32 blk_size;
    u16 alpha;
    u32 color;
    ivps_point pts[4];
    u8 line_width;
    u8 solid;
} ivps_rgn_mask;

typedef struct ivps_rgn_map {
    s32 key;
    u8 attached;
    s32 canvas_max;
    ivps_rgn_canvas canvas[IVPS_RGN_CANVAS_NUM];
    s32 mask_max;
    ivps_rgn_mask mask[IVPS_RGN_MASK_NUM];
    u8 hw_mode;
} ivps_rgn_map;

typedef struct {
    u32 handle;
    s32 grp, pipe, filter;
    s32 key;
    s32 canvas_idx;
    u32 mask_cnt;
    u32 mask_ids[32];
    s32 map_idx;
    ivps_rgn_map *map;
    ZV_IVPS_RGN_DISP_GROUP_T disp;
    u32 owner; /* the owning process, 0 nobody's (zv_ivps_owner.c) */
} ivps_rgn_record;

typedef struct {
    ivps_osal_cdev devs;
    ivps_rgn_record rgn[IVPS_MAX_RGN];
    s32 status[IVPS_MAX_RGN];
    s32 open_cnt[1];
    u8 updated[IVPS_MAX_RGN];
    ivps_rgn_map map[IVPS_MAX_RGN];
    ZV_OSAL_SYNC_mutex_t lock;
} ivps_rgn_dev;

extern ivps_rgn_dev *g_ivps_rgn;
s32 ivps_rgn_init(void);
void ivps_rgn_deinit(void);
s32 ivps_rgn_hw_update(u32 handle);
s32 ivps_rgn_info_reset(u32 handle);
s32 ivps_rgn_attr_set(ivps_filter_id id, ivps_rgn_map *map);
s32 ivps_chn_rgn_attr_pre_set(ivps_filter_id id, u32 chn, ivps_rgn_map *map);
s32 ivps_subfilter_disable_rgn_config(u32 wq, u32 chn, ivps_rgn_map *map);
s32 ivps_rgn_canvas_alloc(ivps_rgn_canvas *c, s32 size, u32 handle);
void ivps_rgn_buffer_release(u64 *addr, u32 size);
void ivps_rgn_canvas_release_all(ivps_rgn_canvas *c);
s32 ivps_rgn_grp_cfg(unsigned long arg);
void zv_rgn_line_point_translet_convex(ZV_IVPS_RGN_LINE_T *line, ivps_point corners[4]);

/* ---- status files (zv_ivps_proc.c) ---- */
s32 zv_ivps_proc_init(void);
void zv_ivps_proc_deinit(void);
s32 zv_region_proc_init(void);
void zv_region_proc_deinit(void);
void zv_ivps_proc_engine_duty_cycle_info_get(ZV_IVPS_DUTY_CYCLE_ATTR_T *out);

#ifdef __cplusplus
}
#endif

#endif /* ZV_IVPS_INTERNAL_H */
