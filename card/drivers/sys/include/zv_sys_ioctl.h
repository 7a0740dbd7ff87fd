/*
 * The commands and records of "/dev/zv_sys" (type 'p', numbers 0x2e to 0x39 of the 'p' space
 * shared with "/dev/zv_cmm" and "/dev/zv_pool"), for the driver and its user-space callers.
 */
#ifndef ZV_SYS_IOCTL_H
#define ZV_SYS_IOCTL_H

#include <linux/ioctl.h>
#include <stddef.h>
#include <stdint.h>

#include "zv_sys_kapi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_SYS_IOC_TYPE 'p'

#define SYS_IOC_SET_PTS_OFFSET _IOWR(ZV_SYS_IOC_TYPE, 0x2e, uint64_t)
#define SYS_IOC_GET_PTS_OFFSET _IOWR(ZV_SYS_IOC_TYPE, 0x2f, uint64_t)
#define SYS_IOC_GET_TMR64_CLOCK _IOWR(ZV_SYS_IOC_TYPE, 0x30, uint64_t)
#define SYS_IOC_LINK _IOWR(ZV_SYS_IOC_TYPE, 0x31, uint64_t)
#define SYS_IOC_UNLINK _IOWR(ZV_SYS_IOC_TYPE, 0x32, uint64_t)
#define SYS_IOC_GET_LINK_BY_DEST _IOWR(ZV_SYS_IOC_TYPE, 0x33, uint64_t)
#define SYS_IOC_GET_LINK_BY_SRC _IOWR(ZV_SYS_IOC_TYPE, 0x34, uint64_t)
#define SYS_IOC_QUERY_FIFO_STATUS _IOWR(ZV_SYS_IOC_TYPE, 0x35, uint64_t)
#define SYS_IOC_ALLOC_PTS_BUFFER _IOWR(ZV_SYS_IOC_TYPE, 0x36, uint64_t)
#define SYS_IOC_FREE_PTS_BUFFER _IOWR(ZV_SYS_IOC_TYPE, 0x37, uint64_t)
#define SYS_IOC_RECORD_PTS _IOWR(ZV_SYS_IOC_TYPE, 0x38, uint64_t)
#define SYS_IOC_DUMP_ALL_PTS_BUFFER _IO(ZV_SYS_IOC_TYPE, 0x39)

/* The record of the link commands (200 bytes). */
typedef struct {
    ZV_MOD_INFO_T stSrc;
    ZV_MOD_INFO_T stDst;
    sys_fifo_status_result stFifoStatus;
    ZV_LINK_DEST_T stDestInfo;
} sys_link_ioc_param;

/* The record of the PTS commands (48 bytes). */
typedef struct {
    ZV_MOD_INFO_T stModInfo;
    u32 u32BufNum;
    u64 u64FrameId;
    u64 u64SeqNum;
    u32 u32BlockId;
    u32 u32Index;
    u64 u64TimeStamp; /* microseconds; 0: the current time */
} sys_pts_ioc_param;

/* One PTS sample (120 bytes): the unit of a ring and of the dump file. */
#define ZV_SYS_PTS_NUM 10
typedef struct {
    ZV_MOD_INFO_T stModInfo;
    u32 u32BufNum;
    u64 u64FrameId;
    u64 u64SeqNum;
    u32 u32BlockId;
    u32 u32Reserved;
    u64 au64TimeStamp[ZV_SYS_PTS_NUM];
} sys_pts_sample;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define ZV_SYS_STATIC_ASSERT static_assert
#else
#define ZV_SYS_STATIC_ASSERT _Static_assert
#endif
ZV_SYS_STATIC_ASSERT(SYS_IOC_SET_PTS_OFFSET == 0xC008702E, "SYS_IOC_SET_PTS_OFFSET");
ZV_SYS_STATIC_ASSERT(SYS_IOC_QUERY_FIFO_STATUS == 0xC0087035, "SYS_IOC_QUERY_FIFO_STATUS");
ZV_SYS_STATIC_ASSERT(SYS_IOC_RECORD_PTS == 0xC0087038, "SYS_IOC_RECORD_PTS");
ZV_SYS_STATIC_ASSERT(SYS_IOC_DUMP_ALL_PTS_BUFFER == 0x00007039, "SYS_IOC_DUMP_ALL_PTS_BUFFER");
ZV_SYS_STATIC_ASSERT(sizeof(sys_link_ioc_param) == 200, "sys_link_ioc_param is 200 bytes");
ZV_SYS_STATIC_ASSERT(offsetof(sys_link_ioc_param, stDst) == 12, "destination at 12");
ZV_SYS_STATIC_ASSERT(offsetof(sys_link_ioc_param, stFifoStatus) == 24, "fifo status at 24");
ZV_SYS_STATIC_ASSERT(offsetof(sys_link_ioc_param, stDestInfo) == 124, "destinations at 124");
ZV_SYS_STATIC_ASSERT(sizeof(sys_pts_ioc_param) == 48, "sys_pts_ioc_param is 48 bytes");
ZV_SYS_STATIC_ASSERT(offsetof(sys_pts_ioc_param, u32BufNum) == 12, "count at 12");
ZV_SYS_STATIC_ASSERT(offsetof(sys_pts_ioc_param, u64FrameId) == 16, "frame id at 16");
ZV_SYS_STATIC_ASSERT(offsetof(sys_pts_ioc_param, u32BlockId) == 32, "block id at 32");
ZV_SYS_STATIC_ASSERT(offsetof(sys_pts_ioc_param, u32Index) == 36, "index at 36");
ZV_SYS_STATIC_ASSERT(offsetof(sys_pts_ioc_param, u64TimeStamp) == 40, "time stamp at 40");
ZV_SYS_STATIC_ASSERT(sizeof(sys_pts_sample) == 120, "PTS sample is 120 bytes");
ZV_SYS_STATIC_ASSERT(offsetof(sys_pts_sample, u32BufNum) == 12, "ring size at 12");
ZV_SYS_STATIC_ASSERT(offsetof(sys_pts_sample, u64FrameId) == 16, "frame id at 16");
ZV_SYS_STATIC_ASSERT(offsetof(sys_pts_sample, au64TimeStamp) == 40, "time stamps at 40");

#endif /* ZV_SYS_IOCTL_H */
