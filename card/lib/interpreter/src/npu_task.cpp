// Tasks: submission with a completion callback, synchronous runs with an optional time-out,
// cancellation and CV runs.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "npu_lib.hpp"

namespace zv::npu {

namespace {

// A synchronous run's wait: the completion thread of the task's vNPU ("npu_task_complete_thread_<v>")
// calls npu_sync_task_done, which sets `done` under `mutex` and wakes the caller through `cond`.
struct npu_sync_task_wrapper {
    int32_t result;
    uint32_t done;
    pthread_mutex_t mutex;
    pthread_cond_t cond;  // on the monotonic clock
};

int64_t now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The caller of a synchronous run looks at `done` for up to k_spin_us before it sleeps: its
// answer is due, and the callback of a short run comes sooner than a sleeping caller is woken.
// Between looks the CPU goes to any other runnable thread. After k_spin_misses waits in a row
// that outlasted the look, only every k_spin_probe-th caller looks: long runs cost no spinning.
constexpr int64_t k_spin_us = 100;
constexpr uint32_t k_spin_misses = 4, k_spin_probe = 16;
std::atomic<uint32_t> g_spin_misses{0};  // synchronous waits in a row that outlasted the look
std::atomic<uint32_t> g_spin_skips{0};

void spin_for_done(npu_sync_task_wrapper* w, int64_t limit_us = k_spin_us) {
    const uint32_t misses = g_spin_misses.load(std::memory_order_relaxed);
    if (misses >= k_spin_misses && g_spin_skips.fetch_add(1, std::memory_order_relaxed) % k_spin_probe != 0) return;
    const int64_t start = now_us(), budget = std::min(limit_us, k_spin_us);
    bool done = false;
    while (!(done = __atomic_load_n(&w->done, __ATOMIC_ACQUIRE)) && now_us() - start < budget) sched_yield();
    g_spin_misses.store(done ? 0 : std::min(misses + 1, k_spin_misses), std::memory_order_relaxed);
}

npu_sync_task_wrapper* create_wrapper() {
    auto* w = static_cast<npu_sync_task_wrapper*>(mem_alloc(sizeof(npu_sync_task_wrapper)));
    if (!w) return nullptr;
    if (pthread_mutex_init(&w->mutex, nullptr) != 0) {
        mem_free(w);
        return nullptr;
    }
    pthread_condattr_t ca;
    bool ok = pthread_condattr_init(&ca) == 0;
    if (ok) {
        ok = pthread_condattr_setclock(&ca, CLOCK_MONOTONIC) == 0 && pthread_cond_init(&w->cond, &ca) == 0;
        pthread_condattr_destroy(&ca);
    }
    if (!ok) {
        pthread_mutex_destroy(&w->mutex);
        mem_free(w);
        return nullptr;
    }
    w->result = 0;
    w->done = 0;
    return w;
}

void destroy_wrapper(npu_sync_task_wrapper* w) {
    pthread_cond_destroy(&w->cond);
    pthread_mutex_destroy(&w->mutex);
    mem_free(w);
}

void npu_sync_task_done(uint32_t, uint32_t, uint32_t, int32_t result, void* user_data) {
    auto* w = static_cast<npu_sync_task_wrapper*>(user_data);
    pthread_mutex_lock(&w->mutex);
    w->result = result;
    __atomic_store_n(&w->done, 1u, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&w->cond);
    pthread_mutex_unlock(&w->mutex);
}

int32_t wait_sync_task_wrapper(npu_sync_task_wrapper* w) {
    spin_for_done(w);
    pthread_mutex_lock(&w->mutex);
    while (!w->done) pthread_cond_wait(&w->cond, &w->mutex);
    int32_t rc = w->result;
    pthread_mutex_unlock(&w->mutex);
    return rc;
}

// The deadline `timeout_ms` from now; false (logged) when it came out negative, which the
// condition wait cannot take: the caller then waits without limit.
bool get_abstime_wait(int32_t timeout_ms, timespec* abstime) {
    clock_gettime(CLOCK_MONOTONIC, abstime);
    abstime->tv_sec += timeout_ms / 1000;
    abstime->tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (abstime->tv_nsec >= 1000000000L) {
        abstime->tv_sec += 1;
        abstime->tv_nsec -= 1000000000L;
    }
    if (abstime->tv_sec < 0 || abstime->tv_nsec < 0) {
        NPU_LOGE("abstime->tv_sec = %ld && abstime->tv_nsec = %ld\n", static_cast<long>(abstime->tv_sec),
                 abstime->tv_nsec);
        return false;
    }
    return true;
}

// 0 when done before the deadline (result in *rc), ETIMEDOUT when it passed.
int wait_sync_task_wrapper_timeout(npu_sync_task_wrapper* w, int32_t timeout_ms, int32_t* rc) {
    timespec deadline{};
    if (!get_abstime_wait(timeout_ms, &deadline)) {
        *rc = wait_sync_task_wrapper(w);
        return 0;
    }
    spin_for_done(w, static_cast<int64_t>(timeout_ms) * 1000);
    pthread_mutex_lock(&w->mutex);
    while (!w->done) {
        if (pthread_cond_timedwait(&w->cond, &w->mutex, &deadline) == ETIMEDOUT && !w->done) {
            pthread_mutex_unlock(&w->mutex);
            NPU_LOGE("wait %u ms timeout\n", static_cast<uint32_t>(timeout_ms));
            return ETIMEDOUT;
        }
    }
    *rc = w->result;
    pthread_mutex_unlock(&w->mutex);
    return 0;
}

}  // namespace

}  // namespace zv::npu

using namespace zv::npu;

extern "C" {

int32_t ZV_NPU_Create_task(uint32_t handle, const ZV_NPU_TASK_IO_T* task, const ZV_NPU_ASYNC_TASK_EXT_PARAM_T* ext,
                           uint32_t* task_id) {
    if (!task || !task_id || (task->nBufNum && !task->pBuf)) return static_cast<int32_t>(ZV_NPU_ERR_ILLEGAL);
    handle_slot* s = slot_of(handle);
    if (!s) return static_cast<int32_t>(NPU_STATUS_HANDLE_INVALID);
    const uint32_t k = s->io_count;
    uint64_t total = NPU_TASK_COPY_DATA_OFFSET(task->nBufNum);
    for (uint32_t i = k; i < task->nBufNum; ++i) total += task->pBuf[i].nSize;
    if (total > UINT32_MAX) return static_cast<int32_t>(ZV_NPU_ERR_ILLEGAL);
    ZV_NPU_ASYNC_TASK_EXT_PARAM_T zero{};
    npu_hal_task_info_t info{};
    info.handle = handle;
    info.io = reinterpret_cast<uintptr_t>(task);
    info.io_num = k;
    info.ext_param = reinterpret_cast<uintptr_t>(ext ? ext : &zero);
    info.task_id_addr = reinterpret_cast<uintptr_t>(task_id);
    info.callback = reinterpret_cast<uintptr_t>(task->callback);
    info.user_data = reinterpret_cast<uintptr_t>(task->user_data);
    npu_hal_task_arg_t arg{reinterpret_cast<uintptr_t>(&info), static_cast<uint32_t>(total), 0};
    return request(NPU_IO_CTL_CMD_CREATE_TASK, &arg);
}

// A synchronous run: the task goes to the driver (CREATE_TASK, answered by the seam's call thread
// of this caller's channel), and the caller waits on its wrapper for the callback that the
// completion thread of the task's vNPU makes.
int32_t ZV_NPU_Run_task(uint32_t handle, const ZV_NPU_SDK_IO_T* io, const ZV_NPU_RUN_ATTR_T* attr) {
    if (!io) return static_cast<int32_t>(ZV_NPU_ERR_ILLEGAL);
    npu_sync_task_wrapper* w = create_wrapper();
    if (!w) {
        NPU_LOGE("create npu_sync_task_wrapper failed\n");
        return static_cast<int32_t>(ZV_NPU_ERR_NOMEM);
    }
    ZV_NPU_RUN_ATTR_T run{};
    if (attr) run = *attr;
    ZV_NPU_TASK_IO_T task{reinterpret_cast<ZV_NPU_SDK_BUF_T*>(static_cast<uintptr_t>(io->pBuf)), io->nBufNum,
                          npu_sync_task_done, w};
    ZV_NPU_ASYNC_TASK_EXT_PARAM_T ext{};
    ext.wbt_index = run.wbt_index;
    uint32_t task_id = 0;
    int32_t rc = ZV_NPU_Create_task(handle, &task, &ext, &task_id);
    if (rc != 0) {
        destroy_wrapper(w);
        return rc;
    }
    if (!run.timed) {
        rc = wait_sync_task_wrapper(w);
    } else if (wait_sync_task_wrapper_timeout(w, run.timeout_ms, &rc) == ETIMEDOUT) {
        NPU_LOGD("timeout cancel task[%d]\n", static_cast<int32_t>(task_id));
        if (ZV_NPU_Cancel_task(task_id) == 0) {
            NPU_LOGD("cancel task[%d] success\n", static_cast<int32_t>(task_id));
            rc = static_cast<int32_t>(ZV_NPU_ERR_SYNC_TIMEOUT);
        } else {
            rc = wait_sync_task_wrapper(w);  // running or finished: its callback comes
        }
    }
    destroy_wrapper(w);
    return rc;
}

int32_t ZV_NPU_Cancel_task(uint32_t task_id) { return request_value(NPU_IO_CTL_CMD_CANCEL_TASK, task_id); }

int32_t ZV_NPU_CV_run(const ZV_NPU_SDK_IO_T* io) {
    if (!io) return static_cast<int32_t>(ZV_NPU_ERR_ILLEGAL);
    const auto* bufs = reinterpret_cast<const ZV_NPU_SDK_BUF_T*>(static_cast<uintptr_t>(io->pBuf));
    if (io->nBufNum && !bufs) return static_cast<int32_t>(ZV_NPU_ERR_ILLEGAL);
    uint64_t total = NPU_CV_COPY_DATA_OFFSET(io->nBufNum);
    for (uint32_t i = 0; i < io->nBufNum; ++i) total += bufs[i].nSize;
    if (total > UINT32_MAX) return static_cast<int32_t>(ZV_NPU_ERR_ILLEGAL);
    npu_hal_task_arg_t arg{reinterpret_cast<uintptr_t>(io), static_cast<uint32_t>(total), 0};
    return request(NPU_IO_CTL_CMD_CV_RUN, &arg);
}

}  // extern "C"
