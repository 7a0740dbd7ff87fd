/*
 * zv_sys's calls for other kernel modules: link table and module callbacks, FIFO status,
 * messages to sources, the time base and the PTS recorder.
 *
 * End points are passed as a 64-bit value (module id in bits 0-31, group in bits 32-63) and the
 * channel as a 32-bit value.
 */
#ifndef ZV_SYS_KAPI_H
#define ZV_SYS_KAPI_H

#include "zv_kernel_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_SYS_MOD_GRP(mod, grp) (((u64)(u32)(grp) << 32) | (u64)(u32)(mod))

/* Error codes of the link and time calls. */
#define ZV_ERR_SYS_TS_ILLEGAL_PARAM 0x800B020A
#define ZV_ERR_SYS_TS_NULL_PTR 0x800B020B
#define ZV_ERR_SYS_TS_COPY 0x800B0283
#define ZV_ERR_SYS_LINK_ILLEGAL_PARAM 0x800B030A
#define ZV_ERR_SYS_LINK_NULL_PTR 0x800B030B
#define ZV_ERR_SYS_LINK_NOT_SUPPORT 0x800B0314
#define ZV_ERR_SYS_LINK_NOT_PERM 0x800B0315
#define ZV_ERR_SYS_LINK_UNEXIST 0x800B0317
#define ZV_ERR_SYS_LINK_TABLE_FULL 0x800B0380
#define ZV_ERR_SYS_LINK_TABLE_EMPTY 0x800B0381
#define ZV_ERR_SYS_LINK_COPY_TO_USER 0x800B0382
#define ZV_ERR_SYS_LINK_COPY_FROM_USER 0x800B0383

/* (destination module and group, destination channel, value, registered data): 0, 1 or 2. */
typedef int (*link_callback)(u64 dst, u32 dst_chn, u32 value, void *data);
/* (destination module and group, destination channel, registered data): fifo status 0..3. */
typedef int (*fifo_status_callback)(u64 dst, u32 dst_chn, void *data);
/* (source module and group, source channel, message 0..6, argument). */
typedef int (*msg_notify_callback)(u64 src, u32 src_chn, u32 msg, u64 arg);
/* (module and group, channel): the process (thread-group id) that holds the end point, 0 when
 * nobody does. Called without zv_sys's locks held; it must not call back into zv_sys. */
typedef s32 (*link_owner_callback)(u64 end, u32 chn);

typedef struct {
    ZV_MOD_INFO_T stDest;
    u32 u32Status;
} sys_fifo_status_entry;

typedef struct {
    sys_fifo_status_entry astEntry[ZV_LINK_DEST_MAXNUM];
    u32 u32Count;
} sys_fifo_status_result;

int zv_link_register_callback(u32 mod_id, link_callback fn, void *data);
int zv_link_unregister_callback(u32 mod_id);
void *zv_link_get_callback_data(u32 mod_id);
int zv_sys_register_fifo_status_callback(u32 mod_id, fifo_status_callback fn, void *data);
int zv_sys_unregister_fifo_status_callback(u32 mod_id);
int zv_sys_register_msg_notify_callback(u32 mod_id, msg_notify_callback fn);
int zv_sys_unregister_msg_notify_callback(u32 mod_id);
/* A module whose groups and channels belong to processes tells zv_sys their owners: a link names
 * only ends of its own process (or nobody's), and hands frames over only while its maker holds
 * every end that has an owner. */
int zv_link_register_owner_callback(u32 mod_id, link_owner_callback fn);
int zv_link_unregister_owner_callback(u32 mod_id);

/* The number of destinations (those whose link is in force); result[0..2] count the callbacks'
 * answers 0, 1 and 2 (a destination without a callback counts as 1). The fifo query and the
 * message to the source see the links in force only; the two lookups see every link. */
int zv_link_dispatch(u64 src, u32 src_chn, u32 value, u32 result[3]);
int zv_sys_query_fifo_status(u64 src, u32 src_chn, sys_fifo_status_result *out);
int zv_link_get_dst_by_src(u64 src, u32 src_chn, ZV_LINK_DEST_T *out);
int zv_link_get_src_by_dst(u64 dst, u32 dst_chn, ZV_MOD_INFO_T *src_out);
int zv_sys_msg_notify(u64 dst, u32 dst_chn, u32 msg, u64 arg);

/* Time base: the raw 24 MHz counter, ticks to microseconds, (counter + offset) in microseconds. */
u64 zv_sys_get_pts(void);
u64 zv_sys_convert_pts_to_us(u64 ticks);
u64 zv_sys_get_current_us(void);
s64 zv_tmr64_get_pts_offset(void);
int zv_tmr64_reg32_read(u32 offset, u32 *value);

/* PTS recorder (each call answers 0 at once while the recorder is off). */
int zv_sys_alloc_pts_buffer(const ZV_MOD_INFO_T *mod, u32 count);
int zv_sys_free_pts_buffer(const ZV_MOD_INFO_T *mod);
int zv_sys_record_pts(const ZV_MOD_INFO_T *mod, u64 frame_id, u64 seq_num, u32 block_id, u32 index, u64 timestamp);
int zv_sys_dump_all_pts_buffer(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(sys_fifo_status_entry) == 16, "fifo status entry is 16 bytes");
static_assert(sizeof(sys_fifo_status_result) == 100, "sys_fifo_status_result is 100 bytes");
#else
_Static_assert(sizeof(sys_fifo_status_entry) == 16, "fifo status entry is 16 bytes");
_Static_assert(sizeof(sys_fifo_status_result) == 100, "sys_fifo_status_result is 100 bytes");
_Static_assert(offsetof(sys_fifo_status_result, u32Count) == 96, "count at offset 96");
#endif

#endif /* ZV_SYS_KAPI_H */
