// The commands and records of "/dev/zv_sys" as user space sees them: a mirror, in the SDK's
// types, of the driver's header card/drivers/sys/include/zv_sys_ioctl.h (which is written in the
// kernel's types). The tests compare both.
#pragma once

#include <linux/ioctl.h>

#include <cstddef>
#include <cstdint>

#include "zv_sys_api.h"

namespace zv::sys::ioc {

constexpr unsigned long set_pts_offset = _IOWR('p', 0x2e, uint64_t);
constexpr unsigned long get_pts_offset = _IOWR('p', 0x2f, uint64_t);
constexpr unsigned long get_tmr64_clock = _IOWR('p', 0x30, uint64_t);
constexpr unsigned long link = _IOWR('p', 0x31, uint64_t);
constexpr unsigned long unlink = _IOWR('p', 0x32, uint64_t);
constexpr unsigned long get_link_by_dest = _IOWR('p', 0x33, uint64_t);
constexpr unsigned long get_link_by_src = _IOWR('p', 0x34, uint64_t);
constexpr unsigned long query_fifo_status = _IOWR('p', 0x35, uint64_t);
constexpr unsigned long alloc_pts_buffer = _IOWR('p', 0x36, uint64_t);
constexpr unsigned long free_pts_buffer = _IOWR('p', 0x37, uint64_t);
constexpr unsigned long record_pts = _IOWR('p', 0x38, uint64_t);
constexpr unsigned long dump_all_pts_buffer = _IO('p', 0x39);

// The record of the link commands (200 bytes).
struct sys_link_ioc_param {
    ZV_MOD_INFO_T stSrc;
    ZV_MOD_INFO_T stDst;
    sys_fifo_status_result stFifoStatus;
    ZV_LINK_DEST_T stDestInfo;
};

// The record of the PTS commands (48 bytes).
struct sys_pts_ioc_param {
    ZV_MOD_INFO_T stModInfo;
    uint32_t u32BufNum;
    uint64_t u64FrameId;
    uint64_t u64SeqNum;
    uint32_t u32BlockId;
    uint32_t u32Index;
    uint64_t u64TimeStamp;
};

static_assert(set_pts_offset == 0xC008702E && dump_all_pts_buffer == 0x00007039, "command numbers");
static_assert(sizeof(sys_link_ioc_param) == 200, "sys_link_ioc_param is 200 bytes");
static_assert(offsetof(sys_link_ioc_param, stDst) == 12, "destination at 12");
static_assert(offsetof(sys_link_ioc_param, stFifoStatus) == 24, "FIFO status at 24");
static_assert(offsetof(sys_link_ioc_param, stDestInfo) == 124, "destinations at 124");
static_assert(sizeof(sys_pts_ioc_param) == 48, "sys_pts_ioc_param is 48 bytes");
static_assert(offsetof(sys_pts_ioc_param, u32BufNum) == 12, "count at 12");
static_assert(offsetof(sys_pts_ioc_param, u64FrameId) == 16, "frame id at 16");
static_assert(offsetof(sys_pts_ioc_param, u64SeqNum) == 24, "sequence number at 24");
static_assert(offsetof(sys_pts_ioc_param, u32BlockId) == 32, "block id at 32");
static_assert(offsetof(sys_pts_ioc_param, u32Index) == 36, "index at 36");
static_assert(offsetof(sys_pts_ioc_param, u64TimeStamp) == 40, "time stamp at 40");

}  // namespace zv::sys::ioc
