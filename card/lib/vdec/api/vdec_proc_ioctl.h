/* The decoder driver's status interface: the requests and the report record they carry. */
#ifndef ZV_VDEC_PROC_IOCTL_H
#define ZV_VDEC_PROC_IOCTL_H

#include <stddef.h>

#include "zv_base_type.h"

#define ZV_VDEC_IOCT_CREATE_PROC 0x40086B2Du
#define ZV_VDEC_IOCG_PROC_WAIT 0x6B22u
#define ZV_VDEC_IOCG_PROC_PULL 0x80086B23u
#define ZV_VDEC_IOCT_PROC_END 0x6B24u
#define ZV_VDEC_IOCT_DESTROY_PROC 0x40086B2Eu

#define ZV_VDEC_PROC_MSG_MAX_LEN 512000u
#define ZV_VDEC_PROC_NODE "/proc/zv_proc/vdec"

typedef struct {
    ZV_CHAR proc_msg[ZV_VDEC_PROC_MSG_MAX_LEN];
    ZV_U32 proc_msg_len;
    ZV_U32 pid_value;
} ZV_VDEC_PROC_MSG_T;
ZV_STATIC_ASSERT(sizeof(ZV_VDEC_PROC_MSG_T) == 512008, "ZV_VDEC_PROC_MSG_T is 512008 bytes");
ZV_STATIC_ASSERT(offsetof(ZV_VDEC_PROC_MSG_T, proc_msg_len) == 512000, "proc_msg_len at 512000");
ZV_STATIC_ASSERT(offsetof(ZV_VDEC_PROC_MSG_T, pid_value) == 512004, "pid_value at 512004");

#endif
