/*
 * The range query of the memory-buffer driver "/dev/zv_mmb_dev" (little-endian), shared by the
 * driver and its callers: does [phy, phy + size) lie wholly inside one block (a contiguous block or
 * one scatter entry) that a file of the calling process holds? 0 when it does, -1 with errno
 * EACCES when it does not, EINVAL for size 0 or a range that wraps.
 */
#ifndef ZV_MMB_DEV_H
#define ZV_MMB_DEV_H

#include <linux/ioctl.h>
#include <stdint.h>

#define ZV_MMB_DEVICE_PATH "/dev/zv_mmb_dev"

typedef struct {
    uint64_t phy;
    uint64_t size;
} zv_mmb_range;

#define ZV_MMB_QUERY_RANGE _IOW('H', 9, zv_mmb_range)

#ifdef __cplusplus
static_assert(sizeof(zv_mmb_range) == 16, "zv_mmb_range is 16 bytes");
#else
_Static_assert(sizeof(zv_mmb_range) == 16, "zv_mmb_range is 16 bytes");
#endif

#endif /* ZV_MMB_DEV_H */
