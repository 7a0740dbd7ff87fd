// "/dev/zv_sys" and the time base: the device, the 64-bit timer mapped through "/dev/mem", the PTS
// offset commands, the PTS arithmetic and the two sleep helpers.
#include <fcntl.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "common.hpp"
#include "quil_dev.h"
#include "sys_ioc.hpp"

namespace zv::sys {

namespace {

// Passed to quil_dev_mmap as the file offset into "/dev/mem". mmap accepts only whole-page
// offsets, so a changed address has to stay page aligned.
constexpr uint64_t timer_phys = 0x4e09000;
// The size part of this number is 8, which matches the uint64_t that ZV_SYS_Usleep passes.
constexpr unsigned long hrtimer_sleep = 0xc0087501ul;  // type 'u', number 1, read and write
constexpr uint64_t sync_window_us = 1000;

std::atomic<int> g_sys_fd{-1};

// The timer mapping: counter reads hold it shared, so that take-down never unmaps it under a read.
std::shared_mutex g_timer_mtx;  // guards g_devmem_fd, g_timer and g_timer_page
int g_devmem_fd = -1;
volatile uint64_t* g_timer = nullptr;
void* g_timer_page = nullptr;
// Ticks per second. zv_timer64_init replaces the starting value with the driver's answer; readers
// load it without g_timer_mtx, so it is atomic on its own.
std::atomic<uint64_t> g_clock_hz{24000000};

std::mutex g_hrtimer_mtx;  // guards the first open of g_hrtimer_fd
std::atomic<int> g_hrtimer_fd{-1};

// The shared lock spans the null check and the register read, so an unmapping waits for the read
// to end.
int zv_timer64_reg_read64(uint32_t offset, uint64_t* value) {
    std::shared_lock<std::shared_mutex> lock(g_timer_mtx);
    volatile uint64_t* timer = g_timer;
    if (g_devmem_fd < 0 || !timer) {
        MSYS_ERR("devmem_fd is invalid\n");
        return static_cast<int>(ZV_ERR_SYS_PTS_NOT_READY);
    }
    // The offset is in bytes but the mapping is indexed in 8-byte words, so byte offset 8 means
    // index 1 and anything between has no index.
    if (offset % 8) {
        MSYS_ERR("addr is not align 8\n");
        return static_cast<int>(ZV_ERR_SYS_PTS_ILLEGAL_PARAM);
    }
    *value = timer[offset / 8];
    return 0;
}

int zv_timer64_get_pts(uint64_t* counter) {
    if (g_sys_fd.load() < 0) {
        MSYS_ERR("/dev/zv_sys is not ready\n");
        return static_cast<int>(ZV_ERR_SYS_PTS_NOT_READY);
    }
    return zv_timer64_reg_read64(0, counter);
}

// Both offset commands run through here, one at a time under g_timer64_mutex. A refused command
// gives the same code as a closed device.
int offset_command(unsigned long cmd, uint64_t* offset) {
    int fd = g_sys_fd.load();
    if (fd < 0) {
        MSYS_ERR("/dev/zv_sys is not ready\n");
        return static_cast<int>(ZV_ERR_SYS_PTS_NOT_READY);
    }
    ZV_AREA_LOCK(g_timer64_mutex);
    if (dev_ioctl(fd, cmd, offset) != 0) {
        MSYS_ERR("ioctl failed\n");
        return static_cast<int>(ZV_ERR_SYS_PTS_NOT_READY);
    }
    return 0;
}

int zv_timer64_set_offset(uint64_t offset) { return offset_command(ioc::set_pts_offset, &offset); }
int zv_timer64_get_offset(uint64_t* offset) { return offset_command(ioc::get_pts_offset, offset); }

// Ticks per microsecond: 24000000 Hz gives 24.0. Dividing ticks by it yields microseconds,
// multiplying microseconds by it yields ticks.
double clock_mhz() { return static_cast<double>(g_clock_hz.load()) / 1000000.0; }

}  // namespace

int zv_sys_dev_fd() { return g_sys_fd.load(); }

int zv_sys_dev_init() {
    int fd = quil_dev_open("/dev/zv_sys", O_RDWR);
    if (fd < 0) {
        MSYS_ERR("open /dev/zv_sys failed.\n");
        return static_cast<int>(ZV_ERR_SYS_LNK_NOT_READY);
    }
    g_sys_fd = fd;
    MSYS_INFO("open /dev/zv_sys success!\n");
    return 0;
}

// The exchange hands the descriptor to one caller, so two concurrent calls cannot close it twice.
void zv_sys_dev_deinit() {
    int fd = g_sys_fd.exchange(-1);
    if (fd >= 0) quil_dev_close(fd);
}

// Needs zv_sys_dev_init first, because the clock rate comes from that device. The globals are
// stored once all steps have succeeded, so a failed call leaves them as they were; with a mapping
// in place the call answers 0 at once.
int zv_timer64_init() {
    std::unique_lock<std::shared_mutex> lock(g_timer_mtx);
    if (g_devmem_fd >= 0) return 0;
    int mem = quil_dev_open("/dev/mem", O_RDWR | O_SYNC);
    if (mem < 0) {
        MSYS_ERR("open %s failed\n", "/dev/mem");
        return static_cast<int>(ZV_ERR_SYS_PTS_NOT_READY);
    }
    int fd = g_sys_fd.load();
    if (fd < 0) {
        MSYS_ERR("open /dev/zv_sys failed.\n");
        quil_dev_close(mem);
        return static_cast<int>(ZV_ERR_SYS_PTS_NOT_READY);
    }
    uint64_t hz = 0;
    // A rate of 0 is refused because ZV_SYS_GetCurPTS divides by the value made from it.
    if (dev_ioctl(fd, ioc::get_tmr64_clock, &hz) != 0 || hz == 0) {
        MSYS_ERR("ioctl get tmr64 clock failed\n");
        quil_dev_close(mem);
        return static_cast<int>(ZV_ERR_SYS_PTS_NOT_READY);
    }
    void* page = quil_dev_mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, mem, static_cast<off_t>(timer_phys));
    if (page == MAP_FAILED) {
        MSYS_ERR("mmap failed\n");
        quil_dev_close(mem);
        return static_cast<int>(ZV_ERR_SYS_PTS_NOT_READY);
    }
    g_clock_hz = hz;
    g_timer_page = page;
    g_timer = static_cast<volatile uint64_t*>(page);
    g_devmem_fd = mem;
    return 0;
}

// A failed unmapping returns with the page and descriptor still recorded, so a later call can try
// again. With nothing mapped it answers 0.
int zv_timer64_deinit() {
    std::unique_lock<std::shared_mutex> lock(g_timer_mtx);
    if (g_timer_page) {
        if (quil_dev_munmap(g_timer_page, 8) != 0) {
            MSYS_ERR("munmap reg failed\n");
            return static_cast<int>(ZV_ERR_SYS_PTS_NOT_READY);
        }
        g_timer = nullptr;
        g_timer_page = nullptr;
    }
    if (g_devmem_fd >= 0) quil_dev_close(g_devmem_fd);
    g_devmem_fd = -1;
    return 0;
}

}  // namespace zv::sys

using namespace zv::sys;

extern "C" {

// PTS is (counter + offset) / ticks per microsecond. The output is zeroed before the first step
// that can fail, so an error leaves 0 there. The unsigned sum wraps, which lets a negative offset
// work: counter 24000000 with offset -24000000 gives 0.
ZV_S32 ZV_SYS_GetCurPTS(ZV_U64* pu64CurPTS) {
    if (!pu64CurPTS) {
        MSYS_ERR("Params is invalid.\n");
        return static_cast<ZV_S32>(ZV_ERR_SYS_PTS_NULL_PTR);
    }
    *pu64CurPTS = 0;
    uint64_t counter = 0, offset = 0;
    int rc = zv_timer64_get_pts(&counter);
    if (rc != 0) {
        MSYS_ERR("Get PTS faild1.\n");
        return rc;
    }
    rc = zv_timer64_get_offset(&offset);
    if (rc != 0) {
        MSYS_ERR("Get PTS faild2.\n");
        return rc;
    }
    *pu64CurPTS = static_cast<uint64_t>(static_cast<double>(counter + offset) / clock_mhz());
    return 0;
}

ZV_S32 ZV_SYS_InitPTSBase(ZV_U64 u64PTSBase) {
    uint64_t counter = 0;
    int rc = zv_timer64_get_pts(&counter);
    if (rc != 0) {
        MSYS_ERR("Init PTSBase faild1.\n");
        return rc;
    }
    // Solves the read formula for the offset. With base 5000000, 24 MHz and counter 24000000 it is
    // 120000000 - 24000000 = 96000000, and reading back gives 120000000 / 24 = 5000000. The fma
    // rounds once instead of after each operation.
    double wanted = std::fma(static_cast<double>(u64PTSBase), clock_mhz(), -static_cast<double>(counter));
    auto offset = static_cast<int64_t>(wanted);
    rc = zv_timer64_set_offset(static_cast<uint64_t>(offset));
    if (rc != 0) {
        MSYS_ERR("Init PTSBase faild2.\n");
        return rc;
    }
    return 0;
}

// Moves the PTS only when the wanted value is near the current one; a difference of exactly 1000
// is still accepted, 1001 is not.
ZV_S32 ZV_SYS_SyncPTS(ZV_U64 u64PTSBase) {
    ZV_U64 current = 0;
    int rc = ZV_SYS_GetCurPTS(&current);
    if (rc != 0) {
        MSYS_ERR("Sync PTS faild1.\n");
        return rc;
    }
    // Subtracts the smaller from the larger, since an unsigned difference the other way round
    // would wrap to a huge value.
    uint64_t diff = u64PTSBase > current ? u64PTSBase - current : current - u64PTSBase;
    if (diff > sync_window_us) {
        MSYS_ERR("Params is invalid.\n");
        return static_cast<ZV_S32>(ZV_ERR_SYS_PTS_ILLEGAL_PARAM);
    }
    rc = ZV_SYS_InitPTSBase(u64PTSBase);
    if (rc != 0) MSYS_ERR("Sync PTS faild2.\n");
    return rc;
}

// Opens its own device on first use, so it works without ZV_SYS_Init. A failed open leaves
// g_hrtimer_fd at -1 and the next call tries again.
ZV_S32 ZV_SYS_Usleep(ZV_U64 u64Us) {
    int fd = g_hrtimer_fd.load();
    if (fd < 0) {
        std::lock_guard<std::mutex> lock(g_hrtimer_mtx);
        // Second look under the lock: another thread may have opened the device while this one
        // waited.
        fd = g_hrtimer_fd.load();
        if (fd < 0) {
            fd = quil_dev_open("/dev/zv_hrtimer", O_RDWR);
            if (fd < 0) {
                std::fprintf(stderr, "open /dev/zv_hrtimer failed: %s\n", strerror(errno));
                return -1;
            }
            g_hrtimer_fd = fd;
        }
    }
    uint64_t us = u64Us;
    return quil_dev_ioctl(fd, hrtimer_sleep, &us);
}

ZV_S32 ZV_SYS_Msleep(ZV_U64 u64Ms) { return ZV_SYS_Usleep(u64Ms * 1000); }

}  // extern "C"
