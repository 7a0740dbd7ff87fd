// Test support: an in-process "/dev/npu" behind the device-node seam's calls, playing the driver
// as the NPU user library sees it: counted initialisations with a mode, handle ids, tasks that
// complete (or stay queued until cancelled or released) on per-vNPU completion lists, and a
// record of every request.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zv::npu_node_fake {

struct task_record {
    uint32_t handle;
    uint32_t info_size;
    uint32_t io_num;
    uint32_t buf_num;
    uint32_t wbt_index;
    uint32_t id;
};

struct knobs {
    uint32_t vnpus = 2;
    bool open_fails = false;
    int32_t init_status = 0;  // answer of DEV_INIT
    bool vnpu_query_fails = false;
    bool complete_refused = false;  // completion requests fail at once (a halted driver)
    uint32_t next_handle = 0;
    int32_t task_result = 0;
    bool hold_tasks = false;      // tasks stay queued until cancelled or released
    bool cancel_refused = false;  // the task counts as running: cancel answers "running"
    std::vector<std::string> wbt_names;
};

void reset();
knobs& settings();
// Requests received, by request number, in order.
std::vector<unsigned long> requests();
int count(unsigned long cmd);
// When each request `cmd` came, in order.
std::vector<std::chrono::steady_clock::time_point> request_times(unsigned long cmd);
// Completion requests of every vNPU's thread so far.
int completion_requests();
std::vector<task_record> tasks();
uint32_t init_count();
uint32_t mode();
int open_files();
// Completes every held task with `result`.
void release_held(int32_t result);

// Every log line the library wrote, in order.
std::string log_text();
void clear_log();

}  // namespace zv::npu_node_fake
