// Initialisation, de-initialisation, the per-vNPU completion threads, reset, and the requests that
// only pass records to the driver.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "npu_lib.hpp"
#include "quil_dev.h"

namespace zv::npu {

std::atomic<int> g_fd{-1};
handle_slot g_slots[ZV_NPU_MAX_HANDLES];
pthread_mutex_t g_handle_mutex = PTHREAD_MUTEX_INITIALIZER;

int32_t request(unsigned long cmd, void* arg) { return quil_dev_ioctl(g_fd.load(), cmd, arg); }

int32_t request_value(unsigned long cmd, uint32_t value) {
    return quil_dev_ioctl(g_fd.load(), cmd, reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
}

handle_slot* slot_of(uint32_t handle) { return handle < ZV_NPU_MAX_HANDLES ? &g_slots[handle] : nullptr; }

void* mem_alloc(uint64_t size) { return ZV_OS_MEM_Malloc(k_module, size); }
void mem_free(void* p) {
    if (p) ZV_OS_MEM_Free(k_module, p);
}

namespace {

pthread_mutex_t g_init_mutex = PTHREAD_MUTEX_INITIALIZER;
int32_t g_init_count = 0;           // guarded by g_init_mutex
std::atomic<uint8_t> g_running{0};  // written under g_init_mutex, read by the completion threads
uint32_t g_vnpu_count = 0;          // guarded by g_init_mutex
pthread_t g_threads[ZV_NPU_MAX_VNPUS];
const uint32_t k_vnpu_index[ZV_NPU_MAX_VNPUS] = {0, 1, 2, 3};
npu_hal_complete_block_t g_blocks[ZV_NPU_MAX_VNPUS];  // block v belongs to thread v

constexpr unsigned long k_complete_cmd[ZV_NPU_MAX_VNPUS] = {
    NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO0, NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO1,
    NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO2, NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO3};

const char k_banner[] = "[Zenvra version]: libzv_interpreter.so V3.0.2 build " __DATE__ " " __TIME__;

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The completion thread of vNPU v ("npu_task_complete_thread_<v>"): waits in the driver for the
// vNPU's completion records of this process (its request blocks on the driver's completion list,
// woken by the launch thread), then calls each task's callback here; a synchronous run's callback
// wakes its caller (npu_task.cpp).
void* complete_thread(void* arg) {
    const uint32_t v = *static_cast<const uint32_t*>(arg);
    char name[32];
    snprintf(name, sizeof(name), "%s_%u", "npu_task_complete_thread", v);
    name[15] = 0;  // the kernel keeps 15 characters of a thread name
    pthread_setname_np(pthread_self(), name);
    npu_hal_complete_block_t* block = &g_blocks[v];
    while (g_running.load()) {
        block->timeout_ms = 100;
        int64_t start = now_ms();
        int32_t rc = request(k_complete_cmd[v], block);
        if (rc != 0) {
            // A wait that passed took its 100 ms; a request refused at once (a dead or halted
            // driver) must not turn this real-time thread into a busy loop.
            if (now_ms() - start < 5) {
                timespec pause{0, 10 * 1000 * 1000};
                nanosleep(&pause, nullptr);
            }
            continue;
        }
        for (uint32_t i = 0; i < block->num && i < 4; ++i) {
            const npu_hal_complete_info_t& c = block->info[i];
            auto cb = reinterpret_cast<ZV_NPU_TASK_DONE_CB>(static_cast<uintptr_t>(c.callback));
            if (cb)
                cb(c.handle, c.task_id, v, static_cast<int32_t>(c.result),
                   reinterpret_cast<void*>(static_cast<uintptr_t>(c.user_data)));
        }
    }
    return nullptr;
}

// Creates the real-time completion thread of vNPU v. Where real-time scheduling is refused
// (an unprivileged card process), the thread runs with the caller's scheduling instead.
int start_thread(uint32_t v, const pthread_attr_t* rt) {
    void* arg = const_cast<uint32_t*>(&k_vnpu_index[v]);
    int rc = pthread_create(&g_threads[v], rt, complete_thread, arg);
    if (rc == EPERM) {
        NPU_LOGD("real-time scheduling refused, vnpu %u thread runs with default scheduling\n", v);
        rc = pthread_create(&g_threads[v], nullptr, complete_thread, arg);
    }
    return rc;
}

void close_device_locked() {
    int fd = g_fd.exchange(-1);
    if (fd >= 0) quil_dev_close(fd);
}

}  // namespace

}  // namespace zv::npu

using namespace zv::npu;

extern "C" {

int32_t ZV_NPU_Init_with_attr(const npu_hal_attr_t* attr) {
    if (!attr) return static_cast<int32_t>(ZV_NPU_ERR_ILLEGAL);
    pthread_mutex_lock(&g_init_mutex);
    if (g_fd.load() < 0) {
        int fd = quil_dev_open("/dev/npu", O_RDWR);
        if (fd < 0) {
            pthread_mutex_unlock(&g_init_mutex);
            return static_cast<int32_t>(ZV_NPU_ERR_OPEN);
        }
        g_fd.store(fd);
    }
    npu_hal_attr_t a = *attr;
    int32_t rc = request(NPU_IO_CTL_CMD_DEV_INIT, &a);
    if (rc != 0) {
        if (g_init_count == 0) close_device_locked();
        pthread_mutex_unlock(&g_init_mutex);
        return rc;
    }
    if (g_init_count > 0) {
        ++g_init_count;
        pthread_mutex_unlock(&g_init_mutex);
        return 0;
    }
    g_running.store(1);
    const char* failed = nullptr;
    uint32_t started = 0;
    pthread_attr_t rt;
    bool attr_made = false;
    uint32_t count = 0;
    if (request(NPU_IO_CTL_CMD_GET_VNPU_NUM, &count) != 0) {
        failed = "get vnpu num failed\n";
    } else {
        if (count > ZV_NPU_MAX_VNPUS) {
            NPU_LOGE("driver reports %u vnpus, %u used\n", count, ZV_NPU_MAX_VNPUS);
            count = ZV_NPU_MAX_VNPUS;
        }
        g_vnpu_count = count;
        std::memset(g_slots, 0, sizeof(g_slots));
        if (pthread_attr_init(&rt) != 0) {
            failed = "pthread_attr_init failed\n";
        } else {
            attr_made = true;
            sched_param sp{};
            sp.sched_priority = 99;
            if (pthread_attr_setinheritsched(&rt, PTHREAD_EXPLICIT_SCHED) != 0)
                failed = "pthread_attr_setinheritsched failed\n";
            else if (pthread_attr_setschedpolicy(&rt, SCHED_FIFO) != 0)
                failed = "pthread_attr_setschedpolicy failed\n";
            pthread_attr_setschedparam(&rt, &sp);
        }
        for (uint32_t v = 0; !failed && v < g_vnpu_count; ++v) {
            if (start_thread(v, &rt) != 0) failed = "pthread_create failed\n";
            else started = v + 1;
        }
    }
    if (attr_made) pthread_attr_destroy(&rt);
    if (failed) {
        request(NPU_IO_CTL_CMD_DEV_DEINIT, nullptr);
        close_device_locked();
        g_running.store(0);
        for (uint32_t v = 0; v < started; ++v) pthread_join(g_threads[v], nullptr);
        g_vnpu_count = 0;
        pthread_mutex_unlock(&g_init_mutex);
        NPU_LOGE("%s", failed);
        return static_cast<int32_t>(ZV_NPU_ERR_NOMEM);
    }
    g_init_count = 1;
    pthread_mutex_unlock(&g_init_mutex);
    return 0;
}

int32_t ZV_NPU_Init(void) {
    npu_hal_attr_t attr{};
    int32_t rc = ZV_NPU_Init_with_attr(&attr);
    if (rc != 0) NPU_LOGE("%s\n", k_banner);
    return rc;
}

int32_t ZV_NPU_Deinit(void) {
    pthread_mutex_lock(&g_init_mutex);
    if (g_init_count > 0) {
        --g_init_count;
        request(NPU_IO_CTL_CMD_DEV_DEINIT, nullptr);
        if (g_init_count == 0) {
            g_running.store(0);
            for (uint32_t v = 0; v < g_vnpu_count; ++v) pthread_join(g_threads[v], nullptr);
            g_vnpu_count = 0;
            close_device_locked();
        }
    }
    pthread_mutex_unlock(&g_init_mutex);
    return 0;
}

int32_t ZV_NPU_Hard_reset(void) {
    if (g_fd.load() == -1) {
        NPU_LOGE("reset failed, npu initialization is required first\n");
        NPU_LOGE("reset failed, ret is %d\n", -1);
        return -1;
    }
    int32_t rc = request(NPU_IO_CTL_CMD_HARD_RESET, nullptr);
    if (rc != 0) NPU_LOGE("reset failed, ret is %d\n", rc);
    return rc;
}

int32_t ZV_NPU_Get_attr(npu_hal_attr_t* attr) {
    if (!attr) return static_cast<int32_t>(ZV_NPU_ERR_ILLEGAL);
    return request(NPU_IO_CTL_CMD_GET_ATTR, attr);
}

int32_t ZV_NPU_Get_model_type(uint32_t handle, uint32_t* type) {
    if (!type) return static_cast<int32_t>(ZV_NPU_ERR_ILLEGAL);
    npu_hal_handle_query_t q{handle, 0, reinterpret_cast<uintptr_t>(type)};
    return request(NPU_IO_CTL_CMD_GET_MODEL_TYPE, &q);
}

int32_t ZV_NPU_Model_has_dynamic_params(uint32_t handle, uint32_t* has) {
    if (!has) return 0;
    npu_hal_handle_query_t q{handle, 0, reinterpret_cast<uintptr_t>(has)};
    return request(NPU_IO_CTL_CMD_MODEL_HAS_DYNAMIC_PARAMS, &q);
}

int32_t ZV_NPU_Get_model_cmm_info(uint32_t handle, void* out) {
    if (!out) return -1;
    npu_hal_handle_query_t q{handle, 0, reinterpret_cast<uintptr_t>(out)};
    return request(NPU_IO_CTL_CMD_GET_MODEL_CMM_INFO, &q);
}

int32_t ZV_NPU_Get_model_vm_consumption(uint32_t handle, uint32_t* a, uint32_t* b) {
    npu_hal_vm_info_t q{handle, 0, 0};
    int32_t rc = request(NPU_IO_CTL_CMD_GET_MODEL_VM_INFO, &q);
    if (rc == 0) {
        if (a) *a = q.vm_size;
        if (b) *b = q.reserved;
    }
    return rc;
}

int32_t ZV_NPU_Set_affinity(uint32_t handle, uint32_t mask) {
    npu_hal_affinity_t q{handle, mask};
    return request(NPU_IO_CTL_CMD_SET_AFFINITY, &q);
}

int32_t ZV_NPU_Get_affinity(uint32_t handle, uint32_t* mask) {
    npu_hal_affinity_t q{handle, 0};
    int32_t rc = request(NPU_IO_CTL_CMD_GET_AFFINITY, &q);
    if (rc == 0 && mask) *mask = q.affinity;
    return rc;
}

int32_t ZV_NPU_Get_ocm_info(uint32_t vnpu, uint64_t* base, uint32_t* size) {
    npu_hal_ocm_info_t q{};
    q.vnpu = vnpu;
    int32_t rc = request(NPU_IO_CTL_CMD_GET_OCM_INFO, &q);
    if (rc == 0) {
        if (base) *base = q.ocm_base;
        if (size) *size = q.ocm_size;
    }
    return rc;
}

int32_t ZV_NPU_Get_sync_info(uint32_t vnpu, uint32_t* a, uint32_t* b) {
    npu_hal_sync_info_t q{vnpu, 0, 0};
    int32_t rc = request(NPU_IO_CTL_CMD_GET_SYNC_INFO, &q);
    if (rc == 0) {
        if (a) *a = q.sync_id;
        if (b) *b = q.sync_num;
    }
    return rc;
}

int32_t ZV_NPU_Fbcdc_config(uint32_t first, uint32_t second) {
    npu_hal_fbcdc_conf_t q{first, second};
    return request(NPU_IO_CTL_CMD_FBCDC_CONFIG, &q);
}

int32_t ZV_NPU_Set_debug_conf(const void* conf) {
    if (!conf) return static_cast<int32_t>(ZV_NPU_ERR_ILLEGAL);
    return request(NPU_IO_CTL_CMD_SET_DEBUG_INFO, const_cast<void*>(conf));
}

int32_t ZV_NPU_Get_work_cycle(void* out) {
    if (!out) return static_cast<int32_t>(ZV_NPU_ERR_ILLEGAL);
    return request(NPU_IO_CTL_CMD_GET_WORK_CYCLE, out);
}

int32_t ZV_NPU_Show_cycle_info(void) { return request(NPU_IO_CTL_CMD_SHOW_CYCLE_INFO, nullptr); }

}  // extern "C"
