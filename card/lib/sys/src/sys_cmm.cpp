// Contiguous memory: one 888-byte request record per call, one or two ioctls on "/dev/zv_cmm"
// under SYS_MEM_MUTEX.
#include <fcntl.h>

#include <atomic>
#include <cstring>

#include "common.hpp"
#include "quil_dev.h"
#include "zv_cmm_ioctl.h"

namespace zv::sys {

namespace {

constexpr uint32_t default_align = 4096;
constexpr uint64_t page_mask = 0xfff;
constexpr uint32_t jenc_module = 9;
constexpr uint32_t venc_module = 7;

static_assert(sizeof(ZV_CMM_PARTITION_INFO_T) == sizeof(cmm_ioc_partition_info), "partition table image");
static_assert(sizeof(ZV_MOD_INFO_T) == sizeof(cmm_ioc_mod_info), "module end point image");

std::atomic<int> g_cmm_fd{-1};

#define ZV_CODE(c) static_cast<int>(c)

constexpr const char* cmm_not_ready = "/dev/zv_cmm is not ready";

// The guard of every ioctl wrapper: an open device and a record; `not_ready` is the text logged
// for a closed device.
bool ready(int& fd, cmm_ioc_param* param, const char* func, int line, const char* not_ready = cmm_not_ready) {
    fd = g_cmm_fd.load();
    if (fd < 0) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: %s\n", func, line, not_ready);
        return false;
    }
    if (!param) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: param is NULL\n", func, line);
        return false;
    }
    return true;
}
int not_ready_code(cmm_ioc_param* param) {
    return g_cmm_fd.load() < 0 ? ZV_CODE(ZV_ERR_SYS_MEM_NOT_READY) : (param ? 0 : ZV_CODE(ZV_ERR_SYS_MEM_NULL_PTR));
}

// The one-ioctl commands: the name each logs under, its request and its closed-device text.
struct cmm_op {
    const char* func;
    unsigned long cmd;
    const char* not_ready;
};
const cmm_op op_flush{"ioctl_mem_cmm_flush", SYS_IOC_MEM_FLUSH_CACHE, cmm_not_ready};
const cmm_op op_invalidate{"ioctl_mem_cmm_invalidate", SYS_IOC_MEM_INVALIDATE_CACHE, cmm_not_ready};
const cmm_op op_block_by_phys{"ioctl_get_blockinfoByPhy", SYS_IOC_MEM_PHYS_GET_BLOCK, "dev_fd is invalid"};
const cmm_op op_block_by_virt{"ioctl_get_blockinfoByVirt", SYS_IOC_MEM_VIRT_GET_PHYS, "dev_fd is invalid"};
const cmm_op op_partition_info{"ioctl_get_partition_info", SYS_IOC_MEM_GET_PARTITION_INFO, cmm_not_ready};
const cmm_op op_set_config{"ioctl_set_mem_config", SYS_IOC_MEM_SET_CONFIG, cmm_not_ready};
const cmm_op op_get_config{"ioctl_get_mem_config", SYS_IOC_MEM_GET_CONFIG, cmm_not_ready};
const cmm_op op_query_status{"ioctl_query_cmm_status", SYS_IOC_MEM_QUERY_STATUS, "g_dev_mem_fd is invalid"};

// The plain wrapper pattern: a closed device, a null record, one ioctl under the lock.
int cmm_command(const cmm_op& op, cmm_ioc_param* param) {
    const int line = __LINE__;
    int fd;
    if (!ready(fd, param, op.func, line, op.not_ready)) return not_ready_code(param);
    int rc;
    {
        ZV_AREA_LOCK(g_mem_mutex);
        rc = dev_ioctl(fd, op.cmd, param);
    }
    if (rc != 0) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: ioctl failed\n", op.func, line);
        return ZV_CODE(ZV_ERR_SYS_MEM_ILLEGAL_PARAM);
    }
    return 0;
}

void restore(cmm_ioc_param& p, const cmm_ioc_param& copy, bool with_phys) {
    p.type = copy.type;
    p.align = copy.align;
    p.size = copy.size;
    std::memcpy(p.name, copy.name, sizeof(p.name));
    if (with_phys) p.phys = copy.phys;
}

int ioctl_mem_cmm_alloc(cmm_ioc_param* param) {
    int fd;
    if (!ready(fd, param, __func__, __LINE__)) return not_ready_code(param);
    ZV_AREA_LOCK(g_mem_mutex);
    cmm_ioc_param copy = *param;
    if (dev_ioctl(fd, SYS_IOC_MEM_ALLOC, param) != 0) {
        MSYS_ERR("ioctl cmm alloc failed\n");
        return ZV_CODE(ZV_ERR_SYS_MEM_NO_MEM);
    }
    restore(*param, copy, false);
    copy.phys = param->phys;
    unsigned long remap = 0;
    if (param->type == CMM_IOC_TYPE_NONCACHED) remap = SYS_IOC_MEM_REMAP;
    else if (param->type == CMM_IOC_TYPE_CACHED) remap = SYS_IOC_MEM_REMAP_CACHED;
    else MSYS_INFO("ioctl cmm alloc without mapping virtual address\n");
    if (remap && dev_ioctl(fd, remap, param) != 0) {
        cmm_ioc_param rollback = copy;
        dev_ioctl(fd, SYS_IOC_MEM_FREE, &rollback);
        MSYS_ERR("ioctl cmm remap failed\n");
        return ZV_CODE(ZV_ERR_SYS_MEM_MAP);
    }
    restore(*param, copy, true);
    return 0;
}

int ioctl_mem_cmm_free(cmm_ioc_param* param) {
    int fd;
    if (!ready(fd, param, __func__, __LINE__)) return not_ready_code(param);
    ZV_AREA_LOCK(g_mem_mutex);
    cmm_ioc_param copy = *param;
    if (param->virt) {
        if (dev_ioctl(fd, SYS_IOC_MEM_UNMAP, param) != 0) {
            MSYS_ERR("ioctl cmm unmap failed\n");
            return ZV_CODE(ZV_ERR_SYS_MEM_UNMAP);
        }
    } else {
        MSYS_INFO("ioctl cmm free without unmapping virtual address\n");
    }
    restore(*param, copy, true);
    if (dev_ioctl(fd, SYS_IOC_MEM_FREE, param) != 0) {
        MSYS_ERR("ioctl cmm free failed\n");
        return ZV_CODE(ZV_ERR_SYS_MEM_FREE);
    }
    return 0;
}

// The standard and fast mappings of a physical range: page-aligned request, the caller gets the
// address of its own byte.
int cmm_map(cmm_ioc_param* param, bool fast, const char* func) {
    int fd;
    if (!ready(fd, param, func, __LINE__)) return not_ready_code(param);
    bool cached = param->type == CMM_IOC_TYPE_CACHED;
    uint64_t cut = param->phys & page_mask;
    param->phys -= cut;
    param->size += static_cast<uint32_t>(cut);
    unsigned long cmd = fast ? (cached ? SYS_IOC_MEM_REMAP_CACHED_FAST : SYS_IOC_MEM_REMAP_FAST)
                             : (cached ? SYS_IOC_MEM_REMAP_CACHED_STD : SYS_IOC_MEM_REMAP_STD);
    int rc;
    {
        ZV_AREA_LOCK(g_mem_mutex);
        rc = dev_ioctl(fd, cmd, param);
    }
    if (rc != 0) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: ioctl failed.\n", func, __LINE__);
        return ZV_CODE(ZV_ERR_SYS_MEM_MAP);
    }
    uint64_t& addr = cached ? param->virt_cached : param->virt_noncached;
    addr = addr ? addr + cut : 0;
    return 0;
}
int ioctl_mem_cmm_mmap_std(cmm_ioc_param* param) { return cmm_map(param, false, __func__); }
int ioctl_mem_cmm_mmap_fast(cmm_ioc_param* param) { return cmm_map(param, true, __func__); }

int ioctl_mem_cmm_munmap_v2(cmm_ioc_param* param) {
    int fd;
    if (!ready(fd, param, __func__, __LINE__)) return not_ready_code(param);
    uint64_t cut = param->virt_cached & page_mask;
    param->virt_cached -= cut;
    param->virt_noncached = param->virt_cached;
    param->size += static_cast<uint32_t>(cut);
    int rc;
    {
        ZV_AREA_LOCK(g_mem_mutex);
        rc = dev_ioctl(fd, SYS_IOC_MEM_UNMAP_V2, param);
    }
    if (rc != 0) {
        MSYS_ERR("ioctl failed\n");
        return ZV_CODE(ZV_ERR_SYS_MEM_UNMAP);
    }
    return 0;
}

cmm_ioc_param zeroed() {
    cmm_ioc_param p;
    std::memset(&p, 0, sizeof(p));
    return p;
}

void put_name(cmm_ioc_param& p, const ZV_S8* name, const char* fallback) {
    const char* text = name ? reinterpret_cast<const char*>(name) : fallback;
    std::strncpy(p.name, text, sizeof(p.name) - 1);
    p.name[sizeof(p.name) - 1] = '\0';
}

// The argument check of the public calls: NULL_PTR when a pointer is missing, else ILLEGAL_PARAM
// when a value is 0; both logged as invalid parameters.
int check_params(bool pointers_given, bool values_given, const char* func, int line) {
    if (pointers_given && values_given) return 0;
    ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: Params is invalid.\n", func, line);
    return pointers_given ? ZV_CODE(ZV_ERR_SYS_MEM_ILLEGAL_PARAM) : ZV_CODE(ZV_ERR_SYS_MEM_NULL_PTR);
}

// The four allocation forms.
int alloc(ZV_U64* phyaddr, ZV_VOID** pviraddr, ZV_U32 size, uint32_t align, const ZV_S8* token, bool cached,
          const char* func) {
    if (int rc = check_params(phyaddr && (!cached || pviraddr), size != 0, func, __LINE__)) return rc;
    cmm_ioc_param p = zeroed();
    p.size = size;
    p.align = align;
    p.type = cached ? CMM_IOC_TYPE_CACHED : (pviraddr ? CMM_IOC_TYPE_NONCACHED : CMM_IOC_TYPE_PHYS_ONLY);
    put_name(p, token, "null");
    int rc = ioctl_mem_cmm_alloc(&p);
    if (rc != 0) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS,
                           cached ? "[E][%32s][%4d]: AllocCache failed,ret=0x%x.\n"
                                  : "[E][%32s][%4d]: Alloc failed,ret=0x%x.\n",
                           func, __LINE__, static_cast<unsigned>(rc));
        return rc;
    }
    *phyaddr = p.phys;
    if (pviraddr) *pviraddr = reinterpret_cast<void*>(static_cast<uintptr_t>(p.virt));
    return 0;
}

void* map_range(ZV_U64 phyaddr, ZV_U32 size, bool cached, bool fast, const char* what, const char* func) {
    if (phyaddr == 0 || size == 0) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: Params is invalid.\n", func, __LINE__);
        return nullptr;
    }
    cmm_ioc_param p = zeroed();
    p.type = cached ? CMM_IOC_TYPE_CACHED : CMM_IOC_TYPE_NONCACHED;
    p.phys = phyaddr;
    p.size = size;
    int rc = fast ? ioctl_mem_cmm_mmap_fast(&p) : ioctl_mem_cmm_mmap_std(&p);
    if (rc != 0) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: %s failed,ret=0x%x.\n", func, __LINE__,
                           what, static_cast<unsigned>(rc));
        return nullptr;
    }
    return reinterpret_cast<void*>(static_cast<uintptr_t>(cached ? p.virt_cached : p.virt_noncached));
}

int cache_op(ZV_U64 phyaddr, ZV_VOID* pviraddr, ZV_U32 size, bool flush, const char* func) {
    if (int rc = check_params(pviraddr != nullptr, phyaddr != 0 && size != 0, func, __LINE__)) return rc;
    cmm_ioc_param p = zeroed();
    p.phys = phyaddr;
    p.virt_cached = reinterpret_cast<uintptr_t>(pviraddr);
    p.size = size;
    int rc = cmm_command(flush ? op_flush : op_invalidate, &p);
    if (rc != 0)
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS,
                           flush ? "[E][%32s][%4d]: Mflush cache failed,ret=0x%x.\n"
                                 : "[E][%32s][%4d]: Minvalidate cache failed,ret=0x%x.\n",
                           func, __LINE__, static_cast<unsigned>(rc));
    return rc;
}

// The memory configuration of a module end point; `param` forms map JENC to VENC.
int mem_config(const ZV_MOD_INFO_T* mod, const ZV_S8* name_in, ZV_S8* name_out, uint8_t type, bool param_form,
               const char* failed, const char* func) {
    if (!mod || !(name_in || name_out)) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: Params is invalid.\n", func, __LINE__);
        return ZV_CODE(ZV_ERR_SYS_MEM_NULL_PTR);
    }
    cmm_ioc_param p = zeroed();
    p.module.enModId = static_cast<uint32_t>(mod->enModId);
    p.module.s32GrpId = mod->s32GrpId;
    p.module.s32ChnId = mod->s32ChnId;
    if (param_form) {
        if (p.module.enModId == jenc_module) p.module.enModId = venc_module;
        p.config_type = type;
    }
    if (name_in) put_name(p, name_in, "");
    int rc = cmm_command(name_in ? op_set_config : op_get_config, &p);
    if (rc != 0) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: %s failed,ret=0x%x.\n", func, __LINE__,
                           failed, static_cast<unsigned>(rc));
        return rc;
    }
    if (name_out) std::memcpy(name_out, p.name, sizeof(p.name));
    return 0;
}

}  // namespace

int zv_cmm_dev_init() {
    int fd = quil_dev_open("/dev/zv_cmm", O_RDWR);
    if (fd < 0) {
        MSYS_ERR("open /dev/zv_cmm failed.\n");
        return ZV_CODE(ZV_ERR_SYS_MEM_NOT_READY);
    }
    g_cmm_fd = fd;
    MSYS_INFO("open /dev/zv_cmm success!\n");
    return 0;
}

void zv_cmm_dev_deinit() {
    int fd = g_cmm_fd.exchange(-1);
    if (fd >= 0) quil_dev_close(fd);
}

bool cmm_range_held(uint64_t phy, uint64_t size) {
    const int fd = g_cmm_fd.load();
    if (fd < 0 || size > UINT32_MAX)
        return false;
    cmm_ioc_param p = zeroed();
    p.phys = phy;
    p.size = static_cast<uint32_t>(size);
    return dev_ioctl(fd, SYS_IOC_MEM_CHECK_HELD, &p) == 0;
}

}  // namespace zv::sys

using namespace zv::sys;

extern "C" {

ZV_S32 ZV_SYS_MemAlloc(ZV_U64* phyaddr, ZV_VOID** pviraddr, ZV_U32 size, ZV_U32, const ZV_S8* token) {
    return alloc(phyaddr, pviraddr, size, default_align, token, false, __func__);
}

ZV_S32 ZV_SYS_MemAllocCached(ZV_U64* phyaddr, ZV_VOID** pviraddr, ZV_U32 size, ZV_U32, const ZV_S8* token) {
    return alloc(phyaddr, pviraddr, size, default_align, token, true, __func__);
}

ZV_S32 ZV_SYS_MemAllocAlign(ZV_U64* phyaddr, ZV_VOID** pviraddr, ZV_U32 size, ZV_U32 align, const ZV_S8* token) {
    return alloc(phyaddr, pviraddr, size, align, token, false, __func__);
}

ZV_S32 ZV_SYS_MemAllocCachedAlign(ZV_U64* phyaddr, ZV_VOID** pviraddr, ZV_U32 size, ZV_U32 align,
                                  const ZV_S8* token) {
    return alloc(phyaddr, pviraddr, size, align, token, true, __func__);
}

ZV_S32 ZV_SYS_MemFree(ZV_U64 phyaddr, ZV_VOID* pviraddr) {
    if (phyaddr == 0) {
        MSYS_ERR("Params is invalid.\n");
        return ZV_CODE(ZV_ERR_SYS_MEM_ILLEGAL_PARAM);
    }
    if (!pviraddr) MSYS_INFO("pviraddr is NULL,only free physical address.\n");
    if (pviraddr) {
        // only the block's own mapping is undone with it; any other address is refused
        cmm_ioc_param b = zeroed();
        b.phys = phyaddr;
        if (cmm_command(op_block_by_phys, &b) != 0 || b.virt == 0 ||
            reinterpret_cast<uintptr_t>(pviraddr) != b.virt + (phyaddr - b.phys)) {
            MSYS_ERR("Free refused: virt %p is not the mapping of block 0x%llx.\n", pviraddr,
                     static_cast<unsigned long long>(phyaddr));
            return ZV_CODE(ZV_ERR_SYS_MEM_ILLEGAL_PARAM);
        }
    }
    cmm_ioc_param p = zeroed();
    p.phys = phyaddr;
    p.virt = reinterpret_cast<uintptr_t>(pviraddr);
    int rc = ioctl_mem_cmm_free(&p);
    if (rc != 0) MSYS_ERR("Free failed,ret=0x%x.\n", static_cast<unsigned>(rc));
    return rc;
}

ZV_VOID* ZV_SYS_Mmap(ZV_U64 phyaddr, ZV_U32 size) { return map_range(phyaddr, size, false, false, "Mmap", __func__); }
ZV_VOID* ZV_SYS_MmapCache(ZV_U64 phyaddr, ZV_U32 size) {
    return map_range(phyaddr, size, true, false, "MmapCache", __func__);
}
ZV_VOID* ZV_SYS_MmapFast(ZV_U64 phyaddr, ZV_U32 size) {
    return map_range(phyaddr, size, false, true, "MmapFast", __func__);
}
ZV_VOID* ZV_SYS_MmapCacheFast(ZV_U64 phyaddr, ZV_U32 size) {
    return map_range(phyaddr, size, true, true, "MmapCacheFast", __func__);
}

ZV_S32 ZV_SYS_Munmap(ZV_VOID* pviraddr, ZV_U32 size) {
    if (int rc = check_params(pviraddr != nullptr, size != 0, __func__, __LINE__)) return rc;
    cmm_ioc_param p = zeroed();
    p.virt_cached = reinterpret_cast<uintptr_t>(pviraddr);
    p.virt_noncached = p.virt_cached;
    p.size = size;
    int rc = ioctl_mem_cmm_munmap_v2(&p);
    if (rc != 0) MSYS_ERR("Munmap failed,ret=0x%x.\n", static_cast<unsigned>(rc));
    return rc;
}

ZV_S32 ZV_SYS_MflushCache(ZV_U64 phyaddr, ZV_VOID* pviraddr, ZV_U32 size) {
    return cache_op(phyaddr, pviraddr, size, true, __func__);
}

ZV_S32 ZV_SYS_MinvalidateCache(ZV_U64 phyaddr, ZV_VOID* pviraddr, ZV_U32 size) {
    return cache_op(phyaddr, pviraddr, size, false, __func__);
}

ZV_S32 ZV_SYS_MemGetBlockInfoByPhy(ZV_U64 phyaddr, ZV_S32* pmemType, ZV_VOID** pviraddr, ZV_U32* pblockSize) {
    if (phyaddr == 0) {
        MSYS_ERR("Params is invalid.\n");
        return ZV_CODE(ZV_ERR_SYS_MEM_ILLEGAL_PARAM);
    }
    cmm_ioc_param p = zeroed();
    p.phys = phyaddr;
    int rc = cmm_command(op_block_by_phys, &p);
    if (rc != 0) {
        MSYS_ERR("Get block info by phy failed,ret=0x%x.\n", static_cast<unsigned>(rc));
        return rc;
    }
    // A block without a mapping has no address for phyaddr.
    if (pviraddr) *pviraddr = p.virt ? reinterpret_cast<void*>(static_cast<uintptr_t>(p.virt + (phyaddr - p.phys))) : nullptr;
    // An address in the page tail behind the block's bytes has none of them left.
    const ZV_U64 end = p.phys + p.size;
    if (pblockSize) *pblockSize = phyaddr < end ? static_cast<ZV_U32>(end - phyaddr) : 0;
    if (pmemType) *pmemType = p.type == 0 ? ZV_MEM_TYPE_NONCACHED : ZV_MEM_TYPE_CACHED;
    return 0;
}

ZV_S32 ZV_SYS_MemGetBlockInfoByVirt(ZV_VOID* pviraddr, ZV_U64* phyaddr, ZV_S32* pmemType) {
    if (!pviraddr) {
        MSYS_ERR("Params is invalid.\n");
        return ZV_CODE(ZV_ERR_SYS_MEM_NULL_PTR);
    }
    auto addr = reinterpret_cast<uintptr_t>(pviraddr);
    cmm_ioc_param p = zeroed();
    p.virt = addr & ~page_mask;
    int rc = cmm_command(op_block_by_virt, &p);
    if (rc != 0) {
        MSYS_ERR("Get block info by virt failed,ret=0x%x.\n", static_cast<unsigned>(rc));
        return rc;
    }
    if (pmemType) *pmemType = (p.phys & 1) ? ZV_MEM_TYPE_CACHED : ZV_MEM_TYPE_NONCACHED;
    if (phyaddr) *phyaddr = (p.phys & ~1ull) + (addr & page_mask);
    return 0;
}

ZV_S32 ZV_SYS_MemGetPartitionInfo(ZV_CMM_PARTITION_INFO_T* pmem) {
    if (!pmem) {
        MSYS_ERR("Params is invalid.\n");
        return ZV_CODE(ZV_ERR_SYS_MEM_NULL_PTR);
    }
    cmm_ioc_param p = zeroed();
    int rc = cmm_command(op_partition_info, &p);
    if (rc != 0) {
        MSYS_ERR("Get cmm partition info failed,ret=0x%x.\n", static_cast<unsigned>(rc));
        return rc;
    }
    std::memcpy(pmem, &p.partitions, sizeof(*pmem));
    return 0;
}

ZV_S32 ZV_SYS_MemSetConfig(const ZV_MOD_INFO_T* pModInfo, const ZV_S8* pPartitionName) {
    if (!pPartitionName) return mem_config(pModInfo, nullptr, nullptr, 0, false, "Set mem config", __func__);
    return mem_config(pModInfo, pPartitionName, nullptr, 0, false, "Set mem config", __func__);
}

ZV_S32 ZV_SYS_MemGetConfig(const ZV_MOD_INFO_T* pModInfo, ZV_S8* pPartitionName) {
    return mem_config(pModInfo, nullptr, pPartitionName, 0, false, "Get mem config", __func__);
}

ZV_S32 ZV_SYS_MemSetParam(const ZV_MOD_INFO_T* pModInfo, const ZV_S8* pPartitionName, ZV_U8 type) {
    return mem_config(pModInfo, pPartitionName, nullptr, type, true, "Set mem param", __func__);
}

ZV_S32 ZV_SYS_MemGetParam(const ZV_MOD_INFO_T* pModInfo, ZV_S8* pPartitionName, ZV_U8 type) {
    return mem_config(pModInfo, nullptr, pPartitionName, type, true, "Get mem param", __func__);
}

ZV_S32 ZV_SYS_MemQueryStatus(ZV_CMM_STATUS_T* pstMemStatus) {
    if (!pstMemStatus) {
        MSYS_ERR("Params is invalid.\n");
        return ZV_CODE(ZV_ERR_SYS_MEM_NULL_PTR);
    }
    cmm_ioc_param p = zeroed();
    int rc = cmm_command(op_query_status, &p);
    if (rc != 0) {
        MSYS_ERR("Query mem status failed,ret=0x%x.\n", static_cast<unsigned>(rc));
        return rc;
    }
    pstMemStatus->TotalSize = p.total;
    pstMemStatus->RemainSize = p.remain;
    pstMemStatus->BlockCnt = p.blocks;
    std::memcpy(&pstMemStatus->Partition, &p.partitions, sizeof(pstMemStatus->Partition));
    return 0;
}

}  // extern "C"
