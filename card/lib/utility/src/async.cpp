// The asynchronous writer: a queue of save jobs served by a pool of writer threads. Each job's
// result reaches its callback exactly once: on the caller's thread when it is refused, on a
// writer thread when it was queued.
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "util_log.hpp"
#include "zv_utility_api.h"

namespace zv::util {

namespace {

// Saves run in the background here: ZV_UTIL_FOPS_WriteAsync appends a job to a linked list, and
// threads in writer_main take jobs from its head and pass them to ZV_UTIL_FOPS_SaveFileFromData.
// ZV_UTIL_FOPS_InitAsync must have succeeded before a write is accepted, and
// ZV_UTIL_FOPS_DeinitAsync empties the list before it stops and joins the threads. List, flags and
// configuration are shared under g_mtx, which is released around file work and callbacks.
constexpr ZV_UTIL_FOPS_ASYNC_CFG_T default_config{ZV_UTIL_FOPS_MODE_MMAP, 0x100000, 4};
constexpr useconds_t drain_poll_us = 5000;

// Only the path is copied. The data is read later through phys or virt, so the caller must keep
// that memory valid and unchanged until the callback has run.
struct job {
    char* path;  // heap copy (module ZV_ID_USER)
    ZV_U64 phys;
    ZV_VOID* virt;
    ZV_U32 size;
    ZV_UTIL_FOPS_CALLBACK callback;
    job* next;
};

// Lock order: g_life_mtx, then g_mtx.
std::mutex g_life_mtx;  // serialises InitAsync and DeinitAsync
pthread_mutex_t g_mtx = PTHREAD_MUTEX_INITIALIZER;  // guards everything below
pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;   // a job arrived, or the writer stops
bool g_inited = false;
// Separate from g_running so that ZV_UTIL_FOPS_DeinitAsync can refuse new jobs while the writers
// still work through the queued ones.
bool g_accepting = false;
bool g_running = false;
job* g_head = nullptr;
job* g_tail = nullptr;
ZV_UTIL_FOPS_ASYNC_CFG_T g_cfg = default_config;
pthread_t* g_threads = nullptr;
int g_thread_count = 0;

void free_job(job* j) {
    if (!j) return;
    if (j->path) ZV_OS_MEM_Free(ZV_ID_USER, j->path);
    ZV_OS_MEM_Free(ZV_ID_USER, j);
}

// Jobs leave the queue in the order they came, but with several writers they can finish in another
// order.
void* writer_main(void*) {
    for (;;) {
        pthread_mutex_lock(&g_mtx);
        while (g_running && !g_head) pthread_cond_wait(&g_cond, &g_mtx);
        // Checked before the queue, so a writer leaves even if jobs remain. That is why
        // ZV_UTIL_FOPS_DeinitAsync waits for an empty list before g_running is cleared.
        if (!g_running) {
            pthread_mutex_unlock(&g_mtx);
            return nullptr;
        }
        job* j = g_head;
        g_head = j->next;
        // Without this, the next write would link its job behind one that is about to be freed,
        // and g_head would stay null.
        if (!g_head) g_tail = nullptr;
        ZV_UTIL_FOPS_ASYNC_CFG_T cfg = g_cfg;
        pthread_mutex_unlock(&g_mtx);
        // Runs without g_mtx, so other writers can save at the same time and a callback may itself
        // queue another write.
        ZV_S32 rc = ZV_UTIL_FOPS_SaveFileFromData(reinterpret_cast<const ZV_S8*>(j->path), j->phys, j->virt, j->size,
                                                  cfg.u32ChunkSize, cfg.u32Mode);
        // The path passed here is the job's own copy and is freed right after the callback
        // returns; a callback that needs it longer must copy it.
        if (j->callback) j->callback(reinterpret_cast<const ZV_S8*>(j->path), j->phys, j->virt, j->size, rc);
        free_job(j);
    }
}

// Stops the writer threads started so far and forgets them.
void stop_threads(int count) {
    // Callers must not hold g_mtx, which is locked here and is not recursive. The joins come after
    // the unlock because each writer needs the mutex to see that g_running is false and leave.
    pthread_mutex_lock(&g_mtx);
    g_accepting = false;
    g_running = false;
    pthread_cond_broadcast(&g_cond);
    pthread_mutex_unlock(&g_mtx);
    for (int i = 0; i < count; ++i) pthread_join(g_threads[i], nullptr);
}

void reject(const ZV_S8* path, ZV_U64 phys, ZV_VOID* virt, ZV_U32 size, ZV_UTIL_FOPS_CALLBACK cb, ZV_S32 code) {
    if (cb) cb(path, phys, virt, size, code);
}

}  // namespace

}  // namespace zv::util

using namespace zv::util;

extern "C" {

// Either all requested threads run afterwards or none do: each failure path restores the state so
// that a later call can try again. A null pstCfg selects default_config, with chunks of 1 MiB and
// four writers.
ZV_S32 ZV_UTIL_FOPS_InitAsync(const ZV_UTIL_FOPS_ASYNC_CFG_T* pstCfg) {
    std::lock_guard<std::mutex> life(g_life_mtx);
    ZV_UTIL_FOPS_ASYNC_CFG_T cfg = pstCfg ? *pstCfg : default_config;
    pthread_mutex_lock(&g_mtx);
    if (g_inited) {
        pthread_mutex_unlock(&g_mtx);
        UTIL_ERR("async has inited, %s\n", ZV_UTILITY_VERSION_BANNER);
        return static_cast<ZV_S32>(ZV_ERR_UTIL_STATE);
    }
    // A mode outside the transfer table, or no writer to serve the queue, is refused.
    if (!mode_known(cfg.u32Mode) || cfg.s32ThreadNum <= 0) {
        pthread_mutex_unlock(&g_mtx);
        UTIL_ERR("async config error, mode %u, threads %d\n", cfg.u32Mode, cfg.s32ThreadNum);
        return static_cast<ZV_S32>(ZV_ERR_UTIL_ILLEGAL_PARAM);
    }
    // Set before any thread exists, because writer_main returns at once when it finds g_running
    // false. Jobs are accepted from here on and wait in the list until a writer starts.
    g_inited = true;
    g_accepting = true;
    g_running = true;
    g_head = g_tail = nullptr;
    g_cfg = cfg;
    g_threads = static_cast<pthread_t*>(
        ZV_OS_MEM_Malloc(ZV_ID_USER, sizeof(pthread_t) * static_cast<ZV_U64>(cfg.s32ThreadNum)));
    if (!g_threads) {
        g_inited = g_accepting = g_running = false;
        pthread_mutex_unlock(&g_mtx);
        UTIL_ERR("ZV_OS_MEM_Malloc ptThreadIds error\n");
        return static_cast<ZV_S32>(ZV_ERR_UTIL_NO_MEM);
    }
    pthread_mutex_unlock(&g_mtx);

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        pthread_mutex_lock(&g_mtx);
        ZV_OS_MEM_Free(ZV_ID_USER, g_threads);
        g_threads = nullptr;
        g_inited = g_accepting = g_running = false;
        pthread_mutex_unlock(&g_mtx);
        UTIL_ERR("init thread attr error\n");
        return static_cast<ZV_S32>(ZV_ERR_UTIL_IO);
    }
    int started = 0;
    for (; started < cfg.s32ThreadNum; ++started)
        if (pthread_create(&g_threads[started], &attr, writer_main, nullptr) != 0) break;
    pthread_attr_destroy(&attr);
    if (started < cfg.s32ThreadNum) {
        // Only the threads that exist may be joined. With four requested and the third
        // pthread_create failing, started is 2, and entries 0 and 1 are joined before the array is
        // freed.
        stop_threads(started);
        pthread_mutex_lock(&g_mtx);
        ZV_OS_MEM_Free(ZV_ID_USER, g_threads);
        g_threads = nullptr;
        g_inited = false;
        pthread_mutex_unlock(&g_mtx);
        UTIL_ERR("create thread error\n");
        return static_cast<ZV_S32>(ZV_ERR_UTIL_IO);
    }
    pthread_mutex_lock(&g_mtx);
    g_thread_count = started;
    pthread_mutex_unlock(&g_mtx);
    return 0;
}

// A return of 0 means that the job is queued, not that the file is written; the result of the save
// goes to the callback alone.
ZV_S32 ZV_UTIL_FOPS_WriteAsync(const ZV_S8* pPath, ZV_U64 u64PhyAddr, ZV_VOID* pVirAddr, ZV_U32 u32Size,
                               ZV_UTIL_FOPS_CALLBACK pfnCallback) {
    if (!pPath) {
        UTIL_ERR("pPath error\n");
        reject(pPath, u64PhyAddr, pVirAddr, u32Size, pfnCallback, static_cast<ZV_S32>(ZV_ERR_UTIL_ILLEGAL_PARAM));
        return static_cast<ZV_S32>(ZV_ERR_UTIL_ILLEGAL_PARAM);
    }
    auto* j = static_cast<job*>(ZV_OS_MEM_Malloc(ZV_ID_USER, sizeof(job)));
    if (!j) {
        UTIL_ERR("ZV_OS_MEM_Malloc buf fail\n");
        reject(pPath, u64PhyAddr, pVirAddr, u32Size, pfnCallback, static_cast<ZV_S32>(ZV_ERR_UTIL_NO_MEM));
        return static_cast<ZV_S32>(ZV_ERR_UTIL_NO_MEM);
    }
    // Zeroing leaves path null, so free_job copes with a failed path allocation, and next null,
    // which marks the end of the list.
    std::memset(j, 0, sizeof(*j));
    size_t len = std::strlen(reinterpret_cast<const char*>(pPath));
    j->path = static_cast<char*>(ZV_OS_MEM_Malloc(ZV_ID_USER, len + 1));
    if (!j->path) {
        UTIL_ERR("ZV_OS_MEM_Malloc buf->pPath fail\n");
        free_job(j);
        reject(pPath, u64PhyAddr, pVirAddr, u32Size, pfnCallback, static_cast<ZV_S32>(ZV_ERR_UTIL_NO_MEM));
        return static_cast<ZV_S32>(ZV_ERR_UTIL_NO_MEM);
    }
    std::memcpy(j->path, pPath, len + 1);
    j->phys = u64PhyAddr;
    j->virt = pVirAddr;
    j->size = u32Size;
    j->callback = pfnCallback;
    pthread_mutex_lock(&g_mtx);
    // Tested under the same lock as the append, so no job can slip in after
    // ZV_UTIL_FOPS_DeinitAsync has closed the queue and found it empty.
    if (g_accepting) {
        if (g_tail)
            g_tail->next = j;
        else
            g_head = j;
        g_tail = j;
        pthread_mutex_unlock(&g_mtx);
        pthread_cond_broadcast(&g_cond);
        return 0;
    }
    pthread_mutex_unlock(&g_mtx);
    UTIL_ERR("write invalid\n");
    reject(pPath, u64PhyAddr, pVirAddr, u32Size, pfnCallback, static_cast<ZV_S32>(ZV_ERR_UTIL_STATE));
    free_job(j);
    return static_cast<ZV_S32>(ZV_ERR_UTIL_STATE);
}

// Blocks until the last save and its callback are done. It must not be called from a callback,
// since the writer thread would then be waiting for itself.
ZV_S32 ZV_UTIL_FOPS_DeinitAsync(ZV_VOID) {
    std::lock_guard<std::mutex> life(g_life_mtx);
    pthread_mutex_lock(&g_mtx);
    if (!g_inited) {
        pthread_mutex_unlock(&g_mtx);
        UTIL_ERR("async has not inited\n");
        return static_cast<ZV_S32>(ZV_ERR_UTIL_STATE);
    }
    // Draining: no new jobs; the queued ones are all written before the writers stop.
    for (;;) {
        g_accepting = false;
        // An empty list means that every job has been taken, not finished. Writers still busy with
        // one are waited for by the joins in stop_threads.
        if (!g_head) break;
        pthread_mutex_unlock(&g_mtx);
        ::usleep(drain_poll_us);
        pthread_mutex_lock(&g_mtx);
    }
    int count = g_thread_count;
    pthread_mutex_unlock(&g_mtx);
    stop_threads(count);
    pthread_mutex_lock(&g_mtx);
    // Freed only after the joins, which read the thread ids from this array.
    ZV_OS_MEM_Free(ZV_ID_USER, g_threads);
    g_threads = nullptr;
    g_thread_count = 0;
    g_inited = false;
    pthread_mutex_unlock(&g_mtx);
    return 0;
}

}  // extern "C"
