/*
 * The commands and the record of "/dev/zv_cmm" (type 'p', numbers 0x00 to 0x13 of the 'p' space
 * shared with "/dev/zv_pool" and "/dev/zv_sys"), for the driver and its user-space callers.
 * Plain fixed-width types only, so that user space includes it without the kernel headers.
 */
#ifndef ZV_CMM_IOCTL_H
#define ZV_CMM_IOCTL_H

#include <linux/ioctl.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_CMM_IOC_TYPE 'p'

#define SYS_IOC_MEM_ALLOC _IOWR(ZV_CMM_IOC_TYPE, 0x00, uint64_t)
#define SYS_IOC_MEM_FLUSH_CACHE _IOWR(ZV_CMM_IOC_TYPE, 0x02, uint64_t)
#define SYS_IOC_MEM_INVALIDATE_CACHE _IOWR(ZV_CMM_IOC_TYPE, 0x03, uint64_t)
#define SYS_IOC_MEM_FREE _IOW(ZV_CMM_IOC_TYPE, 0x04, uint64_t)
#define SYS_IOC_MEM_ALLOC_V2 _IOWR(ZV_CMM_IOC_TYPE, 0x05, uint64_t)
#define SYS_IOC_MEM_REMAP_CACHED _IOWR(ZV_CMM_IOC_TYPE, 0x06, uint64_t)
#define SYS_IOC_MEM_REMAP _IOWR(ZV_CMM_IOC_TYPE, 0x07, uint64_t)
#define SYS_IOC_MEM_UNMAP _IOWR(ZV_CMM_IOC_TYPE, 0x08, uint64_t)
#define SYS_IOC_MEM_VIRT_GET_PHYS _IOWR(ZV_CMM_IOC_TYPE, 0x09, uint64_t)
/* Issued by the system library as the bare number 10. */
#define SYS_IOC_MEM_PHYS_GET_BLOCK 10
#define SYS_IOC_MEM_REMAP_STD _IOWR(ZV_CMM_IOC_TYPE, 0x0b, uint64_t)
#define SYS_IOC_MEM_REMAP_CACHED_STD _IOWR(ZV_CMM_IOC_TYPE, 0x0c, uint64_t)
#define SYS_IOC_MEM_REMAP_FAST _IOWR(ZV_CMM_IOC_TYPE, 0x0d, uint64_t)
#define SYS_IOC_MEM_REMAP_CACHED_FAST _IOWR(ZV_CMM_IOC_TYPE, 0x0e, uint64_t)
#define SYS_IOC_MEM_UNMAP_V2 _IOWR(ZV_CMM_IOC_TYPE, 0x0f, uint64_t)
#define SYS_IOC_MEM_GET_PARTITION_INFO _IOWR(ZV_CMM_IOC_TYPE, 0x10, uint64_t)
#define SYS_IOC_MEM_SET_CONFIG _IOWR(ZV_CMM_IOC_TYPE, 0x11, uint64_t)
#define SYS_IOC_MEM_GET_CONFIG _IOWR(ZV_CMM_IOC_TYPE, 0x12, uint64_t)
#define SYS_IOC_MEM_QUERY_STATUS _IOWR(ZV_CMM_IOC_TYPE, 0x13, uint64_t)
/* 0 when [phys, phys + size) lies inside one block this open file allocated (no log line). */
#define SYS_IOC_MEM_CHECK_HELD _IOWR(ZV_CMM_IOC_TYPE, 0x14, uint64_t)

/* Cache type of a request (`type`); the answer of SYS_IOC_MEM_PHYS_GET_BLOCK is 1 cached, 0 not. */
#define CMM_IOC_TYPE_PHYS_ONLY 0u
#define CMM_IOC_TYPE_CACHED 2u
#define CMM_IOC_TYPE_NONCACHED 4u

#define CMM_IOC_NAME_LEN 32
#define CMM_IOC_MAX_PARTITIONS 16

/* One partition (48 bytes), the byte image of ZV_PARTITION_INFO_T. */
typedef struct {
    uint64_t PhysAddr;
    uint32_t SizeKB;
    char Name[CMM_IOC_NAME_LEN];
    uint32_t Reserved;
} cmm_ioc_partition;

/* The partition table (776 bytes), the byte image of ZV_CMM_PARTITION_INFO_T. */
typedef struct {
    uint32_t PartitionCnt;
    uint32_t Reserved;
    cmm_ioc_partition PartitionInfo[CMM_IOC_MAX_PARTITIONS];
} cmm_ioc_partition_info;

/* A module end point (12 bytes), the byte image of ZV_MOD_INFO_T. */
typedef struct {
    uint32_t enModId;
    int32_t s32GrpId;
    int32_t s32ChnId;
} cmm_ioc_mod_info;

/* The record of every CMM command (888 bytes, passed by pointer). */
typedef struct {
    uint32_t type;           /* request: 0 physical only, 2 cached, 4 non-cached */
    uint32_t reserved0;
    uint64_t phys;           /* physical address */
    uint64_t virt;           /* standard mapping; the address of SYS_IOC_MEM_VIRT_GET_PHYS */
    uint64_t virt_cached;    /* cached fast or unmanaged mapping; flush and UNMAP_V2 address */
    uint64_t virt_noncached; /* non-cached fast or unmanaged mapping */
    uint32_t align;          /* bytes */
    uint32_t size;           /* bytes */
    uint32_t total;          /* KiB (status) */
    uint32_t remain;         /* KiB (status) */
    uint32_t blocks;         /* block count (status) */
    char name[CMM_IOC_NAME_LEN]; /* "partition:block", a block name alone, or a partition name */
    uint32_t reserved1;
    cmm_ioc_partition_info partitions;
    cmm_ioc_mod_info module;
    uint8_t config_type;     /* memory-configuration type 0..2 */
    uint8_t reserved2[3];
} cmm_ioc_param;

#ifdef __cplusplus
}
#define ZV_CMM_STATIC_ASSERT static_assert
#else
#define ZV_CMM_STATIC_ASSERT _Static_assert
#endif

ZV_CMM_STATIC_ASSERT(SYS_IOC_MEM_ALLOC == 0xC0087000u, "SYS_IOC_MEM_ALLOC");
ZV_CMM_STATIC_ASSERT(SYS_IOC_MEM_FREE == 0x40087004u, "SYS_IOC_MEM_FREE");
ZV_CMM_STATIC_ASSERT(SYS_IOC_MEM_UNMAP_V2 == 0xC008700Fu, "SYS_IOC_MEM_UNMAP_V2");
ZV_CMM_STATIC_ASSERT(SYS_IOC_MEM_QUERY_STATUS == 0xC0087013u, "SYS_IOC_MEM_QUERY_STATUS");
ZV_CMM_STATIC_ASSERT(sizeof(cmm_ioc_partition) == 48, "partition entry is 48 bytes");
ZV_CMM_STATIC_ASSERT(sizeof(cmm_ioc_partition_info) == 776, "partition table is 776 bytes");
ZV_CMM_STATIC_ASSERT(sizeof(cmm_ioc_mod_info) == 12, "module end point is 12 bytes");
ZV_CMM_STATIC_ASSERT(sizeof(cmm_ioc_param) == 888, "cmm_ioc_param is 888 bytes");
ZV_CMM_STATIC_ASSERT(offsetof(cmm_ioc_param, phys) == 0x008, "phys at 0x008");
ZV_CMM_STATIC_ASSERT(offsetof(cmm_ioc_param, virt) == 0x010, "virt at 0x010");
ZV_CMM_STATIC_ASSERT(offsetof(cmm_ioc_param, virt_cached) == 0x018, "virt_cached at 0x018");
ZV_CMM_STATIC_ASSERT(offsetof(cmm_ioc_param, virt_noncached) == 0x020, "virt_noncached at 0x020");
ZV_CMM_STATIC_ASSERT(offsetof(cmm_ioc_param, align) == 0x028, "align at 0x028");
ZV_CMM_STATIC_ASSERT(offsetof(cmm_ioc_param, size) == 0x02c, "size at 0x02c");
ZV_CMM_STATIC_ASSERT(offsetof(cmm_ioc_param, total) == 0x030, "total at 0x030");
ZV_CMM_STATIC_ASSERT(offsetof(cmm_ioc_param, blocks) == 0x038, "blocks at 0x038");
ZV_CMM_STATIC_ASSERT(offsetof(cmm_ioc_param, name) == 0x03c, "name at 0x03c");
ZV_CMM_STATIC_ASSERT(offsetof(cmm_ioc_param, partitions) == 0x060, "partitions at 0x060");
ZV_CMM_STATIC_ASSERT(offsetof(cmm_ioc_param, partitions.PartitionInfo) == 0x068, "entries at 0x068");
ZV_CMM_STATIC_ASSERT(offsetof(cmm_ioc_param, module) == 0x368, "module at 0x368");
ZV_CMM_STATIC_ASSERT(offsetof(cmm_ioc_param, config_type) == 0x374, "config type at 0x374");

#endif /* ZV_CMM_IOCTL_H */
