// Library start and take-down (reference-counted), the chip type and the unsupported calls.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common.hpp"
#include "quil_dev.h"

namespace zv::sys {

namespace {

constexpr const char* marker_file = "/tmp/disable_multi_task";
constexpr uint64_t chip_window_phys = 0x4200000;
constexpr size_t chip_window_size = 512;
constexpr size_t chip_type_offset = 0x190;

// Guarded by SYS_INIT_MUTEX.
int g_count = 0;
// The last chip type read (read by any thread).
std::atomic<uint32_t> g_chip_type{0};
std::atomic<int> g_chip_fd{-1};  // "/dev/mem" during a read; stays open after an unmap failure

int read_chip_type() {
    int fd = quil_dev_open("/dev/mem", O_RDWR | O_SYNC);
    if (fd < 0) {
        MSYS_ERR("open %s failed\n", "/dev/mem");
        return static_cast<int>(ZV_ERR_SYS_CHIP_OPEN);
    }
    g_chip_fd = fd;
    void* regs = quil_dev_mmap(nullptr, chip_window_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                               static_cast<off_t>(chip_window_phys));
    if (regs == MAP_FAILED) {
        MSYS_ERR("mmap failed\n");
        quil_dev_close(fd);
        g_chip_fd = -1;
        return static_cast<int>(ZV_ERR_SYS_CHIP_MAP);
    }
    g_chip_type = *reinterpret_cast<volatile uint32_t*>(static_cast<uint8_t*>(regs) + chip_type_offset);
    if (quil_dev_munmap(regs, chip_window_size) != 0) {
        MSYS_ERR("munmap reg failed\n");
        return static_cast<int>(ZV_ERR_SYS_CHIP_MAP);
    }
    quil_dev_close(fd);
    g_chip_fd = -1;
    return 0;
}

bool marker_present() {
    struct stat st{};
    return ::stat(marker_file, &st) == 0;
}

// A decimal environment value, or `fallback` when unset.
int env_number(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? static_cast<int>(std::strtol(text, nullptr, 10)) : fallback;
}

// The steps after logging and the heap statistics, with their undo ladder.
int open_devices() {
    int rc = zv_sys_dev_init();
    if (rc != 0) return rc;
    rc = zv_cmm_dev_init();
    if (rc != 0) {
        zv_sys_dev_deinit();
        return rc;
    }
    rc = zv_pool_dev_init();
    if (rc == 0) rc = zv_timer64_init();
    if (rc == 0 && g_chip_fd.load() < 0) {
        rc = read_chip_type();
        if (rc != 0) zv_timer64_deinit();
    }
    if (rc != 0) {
        zv_pool_dev_deinit();
        zv_cmm_dev_deinit();
        zv_sys_dev_deinit();
    }
    return rc;
}

int init_locked() {
    if (g_count >= 1) {
        ++g_count;
        MSYS_INFO("SYS is already init.\n");
        return 0;
    }
    if (marker_present()) {
        std::printf("%s\n", ZV_SYS_LIB_VERSION_BANNER);
        std::fflush(stdout);
        MSYS_WARN("ZV SYS disabled multi process!.\n");
        return -1;
    }
    ZV_SYS_LogOpen();
    ZV_SYS_SetLogLevel(static_cast<ZV_LOG_LEVEL_E>(env_number("SYS_LOG_level", SYS_LOG_NOTICE)));
    ZV_SYS_SetLogTarget(static_cast<ZV_LOG_TARGET_E>(env_number("SYS_LOG_target", SYS_LOG_TARGET_SYSLOG)));
    if (log_console_start() != 0) {
        ZV_SYS_LogClose();
        return -1;
    }
    int rc = ZV_OS_MEM_Init();
    if (rc < 0) {
        log_console_stop();
        ZV_SYS_LogClose();
        return rc;
    }
    rc = open_devices();
    if (rc != 0) {
        ZV_OS_MEM_DeInit();
        log_console_stop();
        ZV_SYS_LogClose();
        return rc;
    }
    guard_area_mutexes_across_fork();
    g_count = 1;
    return 0;
}

void deinit_locked() {
    if (g_count == 1) {
        g_count = 0;
        zv_sys_dev_deinit();
        zv_cmm_dev_deinit();
        zv_pool_dev_deinit();
        zv_timer64_deinit();
        ZV_OS_MEM_DeInit();
        log_console_stop();
        ZV_SYS_LogClose();
        return;
    }
    if (g_count > 1) --g_count;
    MSYS_INFO("SYS can not deinit.\n");
}

}  // namespace

}  // namespace zv::sys

using namespace zv::sys;

extern "C" {

ZV_S32 ZV_SYS_Init(ZV_VOID) {
    return guarded<ZV_S32>(-1, [] {
        ZV_AREA_LOCK(g_init_mutex);
        return init_locked();
    });
}

ZV_S32 ZV_SYS_Deinit(ZV_VOID) {
    guarded_void([] {
        ZV_AREA_LOCK(g_init_mutex);
        deinit_locked();
    });
    return 0;
}

ZV_U32 ZV_SYS_GetChipType(ZV_VOID) {
    if (g_chip_fd.load() < 0) (void)read_chip_type();
    return g_chip_type.load();
}

ZV_S32 ZV_SYS_Sleep(ZV_VOID) { return static_cast<ZV_S32>(ZV_ERR_SYS_NOT_SUPPORT); }
ZV_S32 ZV_SYS_WakeLock(ZV_MOD_ID_E) { return static_cast<ZV_S32>(ZV_ERR_SYS_NOT_SUPPORT); }
ZV_S32 ZV_SYS_WakeUnlock(ZV_MOD_ID_E) { return static_cast<ZV_S32>(ZV_ERR_SYS_NOT_SUPPORT); }
ZV_S32 ZV_SYS_RegisterEventCb(ZV_SYS_EVENT_CALLBACK, ZV_VOID*) { return static_cast<ZV_S32>(ZV_ERR_SYS_NOT_SUPPORT); }
ZV_S32 ZV_SYS_UnregisterEventCb(ZV_SYS_EVENT_CALLBACK) { return static_cast<ZV_S32>(ZV_ERR_SYS_NOT_SUPPORT); }

}  // extern "C"
