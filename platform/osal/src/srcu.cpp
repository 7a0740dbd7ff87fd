// SRCU: read sections count on one of two counters; synchronize flips the counter new readers
// take and waits for the old one to drain (synchronizations are serialised).
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "zv_osal.h"

namespace {

struct srcu_state {
    std::mutex mtx;  // guards idx and readers
    std::condition_variable drained;
    int idx = 0;
    long readers[2] = {0, 0};
    std::mutex sync_mtx;  // one synchronize at a time
};

std::mutex g_lazy_mtx;

srcu_state* state_of(ZV_OSAL_SYNC_srcu_t* s) {
    std::lock_guard<std::mutex> lock(g_lazy_mtx);
    if (!s->srcu) s->srcu = new srcu_state();
    return static_cast<srcu_state*>(s->srcu);
}

}  // namespace

extern "C" {

int ZV_OSAL_SYNC_srcu_init(ZV_OSAL_SYNC_srcu_t* srcu) {
    if (!srcu) return -EINVAL;
    srcu->srcu = new srcu_state();
    return 0;
}

void ZV_OSAL_SYNC_srcu_cleanup(ZV_OSAL_SYNC_srcu_t* srcu) {
    if (!srcu) return;
    delete static_cast<srcu_state*>(srcu->srcu);
    srcu->srcu = nullptr;
}

int ZV_OSAL_SYNC_srcu_read_lock(ZV_OSAL_SYNC_srcu_t* srcu) {
    if (!srcu) return 0;
    srcu_state* s = state_of(srcu);
    std::lock_guard<std::mutex> lock(s->mtx);
    ++s->readers[s->idx];
    return s->idx;
}

void ZV_OSAL_SYNC_srcu_read_unlock(ZV_OSAL_SYNC_srcu_t* srcu, int idx) {
    if (!srcu || idx < 0 || idx > 1) return;
    srcu_state* s = state_of(srcu);
    std::lock_guard<std::mutex> lock(s->mtx);
    if (s->readers[idx] > 0 && --s->readers[idx] == 0) s->drained.notify_all();
}

void ZV_OSAL_SYNC_synchronize_srcu(ZV_OSAL_SYNC_srcu_t* srcu) {
    if (!srcu) return;
    srcu_state* s = state_of(srcu);
    std::lock_guard<std::mutex> sync(s->sync_mtx);
    std::unique_lock<std::mutex> lock(s->mtx);
    int old = s->idx;
    s->idx ^= 1;
    s->drained.wait(lock, [&] { return s->readers[old] == 0; });
}

}  // extern "C"
