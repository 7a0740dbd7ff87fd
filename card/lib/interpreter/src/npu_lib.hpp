// libzv_interpreter's process-wide state and helpers, shared by its source files.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "npu_ioctl.h"
#include "zv_npu_api.h"
#include "zv_sys_api.h"

namespace zv::npu {

constexpr uint32_t k_module = 6;

#define NPU_LOG(level, letter, fmt, ...) \
    ZV_SYS_LogPrint_Ex((level), "NPU_tag", 6, "[NPU][%s][%s %d]: " fmt, (letter), __func__, __LINE__, ##__VA_ARGS__)
#define NPU_LOGE(fmt, ...) NPU_LOG(3, "E", fmt, ##__VA_ARGS__)
#define NPU_LOGD(fmt, ...) NPU_LOG(7, "D", fmt, ##__VA_ARGS__)

struct handle_slot {
    uint8_t wbt_cached;
    char** wbt_list;
    uint32_t wbt_count;
    uint32_t io_count;
    io_infos* infos;
    uint8_t kernel_reserved;
};

// The descriptor of "/dev/npu" (-1 while closed); written under the init mutex.
extern std::atomic<int> g_fd;
// Indexed by the driver's handle id; guarded by g_handle_mutex where the functions say so.
extern handle_slot g_slots[ZV_NPU_MAX_HANDLES];
extern pthread_mutex_t g_handle_mutex;

// The request on the current descriptor; the driver's result (-1 while closed).
int32_t request(unsigned long cmd, void* arg);
int32_t request_value(unsigned long cmd, uint32_t value);

// A slot for an id the driver gave, or null for an id outside the table.
handle_slot* slot_of(uint32_t handle);
// Frees a slot's IO description and weight-set names.
void slot_free_caches(handle_slot* s);

void* mem_alloc(uint64_t size);
void mem_free(void* p);

}  // namespace zv::npu
