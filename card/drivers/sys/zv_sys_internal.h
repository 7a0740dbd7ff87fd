/* zv_sys: what its parts (link table, system device, PTS recorder) share. */
#ifndef ZV_SYS_INTERNAL_H
#define ZV_SYS_INTERNAL_H

#include "zv_osal.h"
#include "zv_sys_ioctl.h"
#include "zv_sys_kapi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_SYS_TAG "SYS"
#define SYS_LOG(level, word, fmt, ...) \
    _zv_printk(ZV_ID_SYS, ZV_SYS_TAG, level, "[SYS][Func]:%s [Line]:%d [" word "]:" fmt, __func__, __LINE__, ##__VA_ARGS__)
#define SYS_ERR(fmt, ...) SYS_LOG(3, "Error", fmt, ##__VA_ARGS__)
#define SYS_INFO(fmt, ...) SYS_LOG(6, "Info", fmt, ##__VA_ARGS__)
#define SYS_DEBUG(fmt, ...) SYS_LOG(7, "Debug", fmt, ##__VA_ARGS__)

#define ZV_SYS_VERSION_BANNER "[Zenvra version]: zv_sys V3.0.2_20250326020141 " __DATE__ " " __TIME__

#define MAX_LINK_NUM 256
#define ZV_SYS_MOD_MIN 1
#define ZV_SYS_MOD_MAX 42
#define ZV_SYS_GRP_MAX 163
#define ZV_SYS_CHN_MAX 127

/* Link table (zv_link.c). */
int zv_link_table_init(void);
void zv_link_table_deinit(void);
void zv_link_table_clear(void);
int zv_link_table_add(u64 src, u32 src_chn, u64 dst, u32 dst_chn);
int zv_link_table_remove(u64 src, u32 src_chn, u64 dst, u32 dst_chn);
void zv_link_force_cleanup_current_process_link_table(void);
/* The calling process opened or closed a file of the system device (its share of the table). */
void zv_link_user_open(void);
void zv_link_user_close(void);
/* The lookups of "/dev/zv_sys": over the links the calling process made. */
int zv_link_caller_get_dst_by_src(u64 src, u32 src_chn, ZV_LINK_DEST_T *out);
int zv_link_caller_get_src_by_dst(u64 dst, u32 dst_chn, ZV_MOD_INFO_T *src_out);
int zv_link_caller_query_fifo_status(u64 src, u32 src_chn, sys_fifo_status_result *out);
int zv_link_table_proc_read(ZV_OSAL_PROC_ENTRY_T *entry);

/* PTS recorder (zv_sys_pts.c). */
int zv_sys_pts_debug_init(void);
void zv_sys_pts_debug_deinit(void);
void zv_sys_pts_dump_file_open(void);
void zv_sys_pts_dump_file_close(void);
void zv_sys_pts_debug_trigger_last_dump(void);

#ifdef __cplusplus
}
#endif

#endif /* ZV_SYS_INTERNAL_H */
