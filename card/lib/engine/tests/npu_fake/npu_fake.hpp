// Test library: a recording stand-in for libzv_interpreter (`ZV_NPU_*`). Handles get the IO
// description of their blob (parsed like the real library); runs and tasks are recorded with
// their buffers (addresses and the first bytes of each buffer's memory at the time of the call);
// tasks complete on a thread of their own after an optional delay. Knobs make chosen calls fail.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "npu_ioctl.h"
#include "zv_npu_api.h"

namespace zv::npu_fake {

struct buffer {
    uint64_t phys = 0;
    uint64_t vir = 0;
    uint32_t size = 0;
    std::vector<uint8_t> head;  // up to 64 bytes of the buffer's memory when it has a virtual address
    uint32_t u32(size_t i) const;
};

struct call {
    bool task = false;  // submitted with ZV_NPU_Create_task (else ZV_NPU_Run_task)
    uint32_t handle = 0;
    uint32_t batch_hint = 0;  // the batch the handle was made for (from the creation order)
    std::vector<buffer> bufs;
};

struct knobs {
    uint32_t affinity = 0x3;
    int fail_run_at = -1;  // index among Run_task calls
    int32_t fail_run_rc = static_cast<int32_t>(0x8006008au);
    int fail_submit_at = -1;  // index among Create_task calls
    int32_t fail_submit_rc = static_cast<int32_t>(0x80060085u);
    int fail_task_at = -1;  // the task completes with this result
    int32_t fail_task_result = static_cast<int32_t>(0x8006008au);
    int complete_delay_ms = 0;
    int fail_create_at = -1;  // index among Create_handle calls
    int32_t fail_create_rc = static_cast<int32_t>(0x80060088u);
    bool fail_create_keeps_id = true;  // the failed creation still wrote a handle id (IO name error)
};

// Resets everything (waits for pending completions first).
void reset();
knobs& settings();
std::vector<call> calls();
// Handle ids destroyed, in order; handles still alive.
std::vector<uint32_t> destroyed();
std::vector<uint32_t> alive();
// Completions whose callback has been entered.
int callbacks_entered();
// The batch a handle id was made for: the i-th Create_handle call gets the i-th value given here
// (0 when none); set before creating handles.
void set_creation_batches(const std::vector<uint32_t>& batches);
// Waits (bounded) for every pending completion thread.
void drain();

}  // namespace zv::npu_fake
