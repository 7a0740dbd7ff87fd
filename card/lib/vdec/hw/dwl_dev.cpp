// Decoder device access: the node opens, identification readers with their caches, and the
// register-window mappings.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dwl_internal.h"
#include "quil_dev.h"
#include "vdec_log.h"
#include "zv_sys_api.h"

namespace zv::vdec::dwl {

namespace {

struct cached {
    uint32_t value = 0;
    uint32_t valid = 0;
};
cached s_asic_id[DWL_CLIENT_TYPE_MAX + 1];
cached s_build_id[DWL_CLIENT_TYPE_MAX + 1];
cached s_core_build_id[256];
std::atomic<uint64_t> s_requests{0};

const char* node_path(uint32_t client_type) { return is_jpeg(client_type) ? ZV_JDEC_DEV_NODE : ZV_VDEC_DEV_NODE; }

// SUBSYS: the command-buffer core count (0: register mode); false when the request failed.
bool subsys(int fd, uint32_t& vcmd_cores) {
    SubsysRecord rec{};
    if (request(fd, DARUDEDEC_IOX_SUBSYS, &rec) < 0) {
        VLOG_CR("ioctl DARUDEDEC_IOX_SUBSYS failed");
        return false;
    }
    vcmd_cores = rec.vcmd_cores;
    return true;
}

// Command-buffer mode: the word `extra` words after the decoder's register 0 in the driver's
// configuration status buffer; false (logged) when it cannot be read.
bool read_config_status_word(int fd, uint32_t client_type, uint32_t extra, uint32_t& out, bool check_id) {
    int mem = open_mem();
    if (mem < 0) {
        VLOG_CR("DWLReadAsicID: failed to open: %s", "/dev/mem");
        return false;
    }
    VcmdParamRecord p{};
    p.module_type = static_cast<uint16_t>(is_jpeg(client_type) ? VCMD_MODULE_JPEG : VCMD_MODULE_DEC);
    if (request(fd, DARUDE_VCMD_IOCH_GET_VCMD_PARAMETER, &p) < 0) {
        VLOG_CR("ioctl DARUDE_VCMD_IOCH_GET_VCMD_PARAMETER failed");
        return false;
    }
    CmdBufMemRecord m{};
    if (request(fd, DARUDE_VCMD_IOCH_GET_CMDBUF_PARAMETER, &m) < 0) {
        VLOG_CR("ioctl DARUDE_VCMD_IOCH_GET_CMDBUF_PARAMETER failed");
        return false;
    }
    const uint64_t word = config_reg0_word(p, m) + extra;
    if ((word + 1) * 4 > m.status_cmdbuf_total_size) {
        VLOG_CR("status word %llu outside the status pool of 0x%x bytes", static_cast<unsigned long long>(word),
                m.status_cmdbuf_total_size);
        return false;
    }
    mapping w = map_window(mem, m.phy_status_cmdbuf_addr, m.status_cmdbuf_total_size, false, true);
    if (!w.ok()) {
        VLOG_CR("ZV_SYS_Mmap failed! status_cmdbuf_total_size:0x%x phy_status_cmdbuf_addr:0x%lx",
                m.status_cmdbuf_total_size, static_cast<unsigned long>(m.phy_status_cmdbuf_addr));
        return false;
    }
    out = static_cast<const volatile uint32_t*>(w.ptr)[word];
    if (check_id) {
        bool ok = DWLCheckVcmdHwId(out) == ZV_TRUE;
        if (ok) {
            VLOG_DBG("vcmd_params: module_type:%d, config_status_cmdbuf_id:%d, submodule_main_addr:0x%x", p.module_type,
                     p.config_status_cmdbuf_id, p.submodule_main_addr);
        } else {
            VLOG_CR("vcmd_params: module_type:%d, config_status_cmdbuf_id:%d, submodule_main_addr:0x%x", p.module_type,
                    p.config_status_cmdbuf_id, p.submodule_main_addr);
            VLOG_CR("vcmd_mem_params: status_cmdbuf_total_size:%d, status_cmdbuf_unit_size:%d, "
                    "phy_status_cmdbuf_addr:0x%x hw_id:0x%x",
                    m.status_cmdbuf_total_size, m.status_cmdbuf_unit_size,
                    static_cast<unsigned>(m.phy_status_cmdbuf_addr), out);
        }
    }
    unmap_window(w);
    return true;
}

// Register mode: the core index of a client type (CORE_ID); negative on failure.
int core_id(int fd, uint32_t client_type) {
    uint32_t arg = client_type;
    return request(fd, DARUDEDEC_IOCG_CORE_ID, &arg);
}

// ASIC id or build id of a core through the driver.
bool core_asic_id(int fd, uint32_t core, uint32_t client_type, uint32_t& out) {
    AsicIdRecord rec{};
    rec.core = core;
    rec.jpeg = is_jpeg(client_type) ? 1 : 0;
    if (request(fd, DARUDEDEC_IOX_ASIC_ID, &rec) < 0) {
        VLOG_CR("ioctl DARUDEDEC_IOX_ASIC_ID failed");
        return false;
    }
    out = rec.asic_id;
    return true;
}
bool core_build_id(int fd, uint32_t core, uint32_t& out) {
    uint32_t word = core;
    if (request(fd, DARUDEDEC_IOX_ASIC_BUILD_ID, &word) < 0) {
        VLOG_CR("ioctl DARUDEDEC_IOX_ASIC_BUILD_ID failed");
        return false;
    }
    out = word;
    return true;
}

}  // namespace

devices& devs() {
    static devices d;
    return d;
}

std::recursive_mutex& ident_mutex() {
    static std::recursive_mutex m;
    return m;
}

int request(int fd, unsigned long code, void* arg) {
    s_requests.fetch_add(1);
    return quil_dev_ioctl(fd, code, arg);
}

int open_node(uint32_t client_type) {
    devices& d = devs();
    std::lock_guard<std::mutex> lock(d.open_mtx);
    std::atomic<int>& slot = is_jpeg(client_type) ? d.jpeg : d.video;
    const char* path = node_path(client_type);
    int fd = slot.load();
    if (fd >= 0) {
        VLOG_INFO("get client_type:%d, dec_fd:%d", client_type, fd);
        return fd;
    }
    fd = quil_dev_open(path, O_RDWR | O_CLOEXEC);
    slot.store(fd);
    if (fd < 0) {
        VLOG_CR("failed to open '%s'", path);
        VLOG_CR("failed to open client_type:%d", client_type);
        return -1;
    }
    VLOG_INFO("open %s success, client_type:%d, dec_fd:%d", path, client_type, fd);
    return fd;
}

int open_mem() {
    devices& d = devs();
    std::lock_guard<std::mutex> lock(d.open_mtx);
    int fd = d.mem.load();
    if (fd >= 0) return fd;
    fd = quil_dev_open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        VLOG_CR("failed to open '%s'", "/dev/mem");
        return -1;
    }
    d.mem.store(fd);
    return fd;
}

mapping map_window(int mem_fd, uint64_t base, uint32_t size, bool writable, bool status_pool) {
    mapping m;
    m.size = size;
    void* p = DWLMapRegisters(mem_fd, base, size, writable ? 1 : 0);
    if (p != MAP_FAILED) {
        m.ptr = p;
        return m;
    }
    if (status_pool)
        VLOG_INFO("mmap failed, fd_mem:%d status_cmdbuf_total_size:0x%x phy_status_cmdbuf_addr:0x%lx", mem_fd, size,
                  static_cast<unsigned long>(base));
    else
        VLOG_INFO("failed to mmap registers");
    p = __ZV_DWLSysMmapRegisters(base, size);
    if (p != reinterpret_cast<void*>(-1)) {
        m.ptr = p;
        m.sys = true;
    }
    return m;
}

int unmap_window(mapping& m) {
    if (!m.ptr) return 0;
    const int rc = m.sys ? __ZV_DWLSysMunmapRegisters(m.ptr, m.size) : DWLUnmapRegisters(m.ptr, m.size);
    m.ptr = nullptr;
    return rc;
}

}  // namespace zv::vdec::dwl

using namespace zv::vdec::dwl;

extern "C" {

ZV_U64 DWLRequestCount(ZV_VOID) { return s_requests.load(); }

ZV_BOOL DWLCheckVcmdHwId(ZV_U32 hw_id) { return hw_id == ZV_VDEC_VCMD_HW_ID ? ZV_TRUE : ZV_FALSE; }

ZV_U32 DWLReadAsicCoreCount(ZV_U32 client_type) {
    int fd = open_node(client_type);
    if (fd < 0) return 0;
    uint32_t vcmd = 0;
    if (!subsys(fd, vcmd)) return 0;
    if (vcmd == 0) {
        uint32_t cores = 0;
        if (request(fd, DARUDEDEC_IOC_MC_CORES, &cores) < 0) {
            VLOG_CR("ioctl failed");
            return 0;
        }
        return cores;
    }
    VcmdParamRecord p{};
    p.module_type = static_cast<uint16_t>(is_jpeg(client_type) ? VCMD_MODULE_JPEG : VCMD_MODULE_DEC);
    if (request(fd, DARUDE_VCMD_IOCH_GET_VCMD_PARAMETER, &p) < 0) {
        VLOG_CR("ioctl DARUDE_VCMD_IOCH_GET_VCMD_PARAMETER failed");
        return 0;
    }
    return p.core_count;
}

ZV_U32 DWLVcmdCores(ZV_U32 client_type) {
    int fd = open_node(client_type);
    if (fd < 0) return 0;
    uint32_t vcmd = 0;
    return subsys(fd, vcmd) ? vcmd : 0;
}

ZV_U32 DWLReadAsicID(ZV_U32 client_type) {
    if (!client_ok(client_type)) {
        VLOG_CR("idx:0x%x", static_cast<unsigned>(-1));
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(ident_mutex());
    cached& c = s_asic_id[client_type];
    if (c.valid) return c.value;
    int fd = open_node(client_type);
    if (fd < 0) return 0;
    uint32_t vcmd = 0;
    if (!subsys(fd, vcmd)) return 0;
    uint32_t id = 0;
    if (vcmd == 0) {
        int core = core_id(fd, client_type);
        if (core < 0) {
            VLOG_CR("ioctl DARUDEDEC_IOCG_CORE_ID failed, %d", core);
            return 0;
        }
        if (!core_asic_id(fd, static_cast<uint32_t>(core), client_type, id)) return 0;
    } else if (!read_config_status_word(fd, client_type, 0, id, true)) {
        return 0;
    }
    c.value = id;
    c.valid = 1;
    return id;
}

ZV_U32 DWLReadHwBuildID(ZV_U32 client_type) {
    if (!client_ok(client_type)) {
        VLOG_CR("GetHwBuildMajorID idx:%d", client_type);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(ident_mutex());
    cached& c = s_build_id[client_type];
    if (c.valid) return c.value;
    int fd = open_node(client_type);
    if (fd < 0) return 0;
    uint32_t vcmd = 0;
    if (!subsys(fd, vcmd)) return 0;
    uint32_t id = 0;
    if (vcmd == 0) {
        int core = core_id(fd, client_type);
        if (core < 0) {
            VLOG_CR("ioctl DARUDEDEC_IOCS_%s_reserve failed, %d", "DEC", core);
            return 0;
        }
        if (!core_build_id(fd, static_cast<uint32_t>(core), id)) return 0;
    } else if (!read_config_status_word(fd, client_type, 309, id, false)) {
        return 0;
    }
    c.value = id;
    c.valid = 1;
    return id;
}

ZV_U32 DWLReadCoreHwBuildID(ZV_U32 core, ZV_U32 client_type) {
    if (core >= 256) {
        VLOG_ASSERT();
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(ident_mutex());
    cached& c = s_core_build_id[core];
    if (c.valid) return c.value;
    c.valid = 1;  // a failed read stays 0 for this core
    int fd = open_node(client_type);
    if (fd < 0) return 0;
    uint32_t vcmd = 0;
    if (!subsys(fd, vcmd)) return 0;
    uint32_t id = 0;
    if (vcmd == 0) {
        if (!core_build_id(fd, core, id)) return 0;
    } else if (!read_config_status_word(fd, client_type, 309, id, false)) {
        return 0;
    }
    c.value = id;
    return id;
}

ZV_U32 DWLReadCoreAsicID(ZV_U32 core, ZV_U32 client_type) {
    std::lock_guard<std::recursive_mutex> lock(ident_mutex());
    int fd = open_node(client_type);
    if (fd < 0) return 0;
    uint32_t id = 0;
    return core_asic_id(fd, core, client_type, id) ? id : 0;
}

ZV_VOID* DWLMapRegisters(ZV_S32 fd, ZV_U64 base, ZV_U32 size, ZV_U32 writable) {
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t offset = base % page;
    const uint64_t aligned = base - offset;
    const size_t length = static_cast<size_t>(size + offset);
    void* p = quil_dev_mmap(nullptr, length, writable ? (PROT_READ | PROT_WRITE) : PROT_READ, MAP_SHARED, fd,
                            static_cast<off_t>(aligned));
    if (p == MAP_FAILED) {
        VLOG_CR("mmap failed! map_size:0x%lx base:0x%lx, io:%p", static_cast<unsigned long>(length),
                static_cast<unsigned long>(aligned), p);
        return MAP_FAILED;
    }
    return static_cast<uint8_t*>(p) + offset;
}

ZV_VOID* __ZV_DWLSysMmapRegisters(ZV_U64 base, ZV_U32 size) {
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t offset = base % page;
    const uint64_t aligned = base - offset;
    const uint32_t length = static_cast<uint32_t>(size + offset);
    void* p = ZV_SYS_Mmap(aligned, length);
    if (!p) {
        VLOG_CR("ZV_SYS_Mmap failed! map_size:0x%lx base:0x%lx", static_cast<unsigned long>(length),
                static_cast<unsigned long>(aligned));
        return reinterpret_cast<void*>(-1);
    }
    return static_cast<uint8_t*>(p) + offset;
}

ZV_S32 DWLUnmapRegisters(const ZV_VOID* io, ZV_U32 size) {
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t addr = reinterpret_cast<uintptr_t>(io);
    const uintptr_t offset = addr % page;
    return quil_dev_munmap(reinterpret_cast<void*>(addr - offset), size + offset);
}

ZV_S32 __ZV_DWLSysMunmapRegisters(const ZV_VOID* io, ZV_U32 size) {
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t addr = reinterpret_cast<uintptr_t>(io);
    const uintptr_t offset = addr % page;
    ZV_S32 rc = ZV_SYS_Munmap(reinterpret_cast<void*>(addr - offset), static_cast<ZV_U32>(size + offset));
    if (rc != 0) VLOG_CR("__ZV_DWLSysMunmapRegisters failed");
    return rc;
}

}  // extern "C"
