// Locks and atomics. Each OS-layer record holds one pointer to its storage, made by init or,
// for a zero (static) record, on first use.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "zv_osal.h"

namespace {

struct semaphore {
    std::mutex mtx;  // guards count
    std::condition_variable cv;
    int count = 0;
};

// The storage of a record, made on first use; concurrent first uses agree on one.
template <typename T>
T* storage(void** slot) {
    auto* ref = reinterpret_cast<std::atomic<void*>*>(slot);
    void* p = ref->load(std::memory_order_acquire);
    if (p) return static_cast<T*>(p);
    T* made = new T();
    void* expected = nullptr;
    if (ref->compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    delete made;
    return static_cast<T*>(expected);
}

template <typename T>
void destroy(void** slot) {
    auto* ref = reinterpret_cast<std::atomic<void*>*>(slot);
    delete static_cast<T*>(ref->exchange(nullptr));
}

static_assert(sizeof(std::atomic<void*>) == sizeof(void*), "record slots hold an atomic pointer");

}  // namespace

extern "C" {

// ---- spin locks (mutexes: the holders here are threads, never interrupted CPUs) ----
int ZV_OSAL_SYNC_spin_lock_init(ZV_OSAL_SYNC_spinlock_t* lock) {
    if (!lock) return -EINVAL;
    lock->lock = new std::mutex();
    return 0;
}
void ZV_OSAL_SYNC_spin_lock(ZV_OSAL_SYNC_spinlock_t* lock) { storage<std::mutex>(&lock->lock)->lock(); }
int ZV_OSAL_SYNC_spin_trylock(ZV_OSAL_SYNC_spinlock_t* lock) {
    return storage<std::mutex>(&lock->lock)->try_lock() ? 1 : 0;
}
void ZV_OSAL_SYNC_spin_unlock(ZV_OSAL_SYNC_spinlock_t* lock) { storage<std::mutex>(&lock->lock)->unlock(); }
void ZV_OSAL_SYNC_spin_lock_irqsave(ZV_OSAL_SYNC_spinlock_t* lock, unsigned long* flags) {
    storage<std::mutex>(&lock->lock)->lock();
    if (flags) *flags = 1;
}
void ZV_OSAL_SYNC_spin_unlock_irqrestore(ZV_OSAL_SYNC_spinlock_t* lock, unsigned long* flags) {
    if (flags) *flags = 0;
    storage<std::mutex>(&lock->lock)->unlock();
}
void ZV_OSAL_SYNC_spinLock_destory(ZV_OSAL_SYNC_spinlock_t* lock) {
    if (lock) destroy<std::mutex>(&lock->lock);
}

// ---- mutexes ----
int ZV_OSAL_SYNC_mutex_init(ZV_OSAL_SYNC_mutex_t* mutex) {
    if (!mutex) return -EINVAL;
    mutex->mutex = new std::mutex();
    return 0;
}
void ZV_OSAL_SYNC_mutex_lock(ZV_OSAL_SYNC_mutex_t* mutex) { storage<std::mutex>(&mutex->mutex)->lock(); }
int ZV_OSAL_SYNC_mutex_lock_interruptible(ZV_OSAL_SYNC_mutex_t* mutex) {
    storage<std::mutex>(&mutex->mutex)->lock();
    return 0;
}
int ZV_OSAL_SYNC_mutex_trylock(ZV_OSAL_SYNC_mutex_t* mutex) {
    return storage<std::mutex>(&mutex->mutex)->try_lock() ? 1 : 0;
}
void ZV_OSAL_SYNC_mutex_unlock(ZV_OSAL_SYNC_mutex_t* mutex) { storage<std::mutex>(&mutex->mutex)->unlock(); }
void ZV_OSAL_SYNC_mutex_destroy(ZV_OSAL_SYNC_mutex_t* mutex) {
    if (mutex) destroy<std::mutex>(&mutex->mutex);
}

// ---- semaphores ----
int ZV_OSAL_SYNC_sema_init(ZV_OSAL_SYNC_semaphore_t* sem, int value) {
    if (!sem || value < 0) return -EINVAL;
    auto* s = new semaphore();
    s->count = value;
    sem->sem = s;
    return 0;
}
void ZV_OSAL_SYNC_down(ZV_OSAL_SYNC_semaphore_t* sem) {
    semaphore* s = storage<semaphore>(&sem->sem);
    std::unique_lock<std::mutex> lock(s->mtx);
    s->cv.wait(lock, [s] { return s->count > 0; });
    --s->count;
}
int ZV_OSAL_SYNC_down_interruptible(ZV_OSAL_SYNC_semaphore_t* sem) {
    ZV_OSAL_SYNC_down(sem);
    return 0;
}
int ZV_OSAL_SYNC_down_trylock(ZV_OSAL_SYNC_semaphore_t* sem) {
    semaphore* s = storage<semaphore>(&sem->sem);
    std::lock_guard<std::mutex> lock(s->mtx);
    if (s->count <= 0) return 1;
    --s->count;
    return 0;
}
void ZV_OSAL_SYNC_up(ZV_OSAL_SYNC_semaphore_t* sem) {
    semaphore* s = storage<semaphore>(&sem->sem);
    {
        std::lock_guard<std::mutex> lock(s->mtx);
        ++s->count;
    }
    s->cv.notify_one();
}
void ZV_OSAL_SYNC_sema_destroy(ZV_OSAL_SYNC_semaphore_t* sem) {
    if (sem) destroy<semaphore>(&sem->sem);
}

// ---- atomics ----
using atomic_int = std::atomic<int>;
int ZV_OSAL_SYNC_atomic_init(ZV_OSAL_SYNC_atomic_t* atomic) {
    if (!atomic) return -EINVAL;
    atomic->atomic = new atomic_int(0);
    return 0;
}
void ZV_OSAL_SYNC_atomic_destroy(ZV_OSAL_SYNC_atomic_t* atomic) {
    if (atomic) destroy<atomic_int>(&atomic->atomic);
}
int ZV_OSAL_SYNC_atomic_read(ZV_OSAL_SYNC_atomic_t* atomic) { return storage<atomic_int>(&atomic->atomic)->load(); }
void ZV_OSAL_SYNC_atomic_set(ZV_OSAL_SYNC_atomic_t* atomic, int value) {
    storage<atomic_int>(&atomic->atomic)->store(value);
}
int ZV_OSAL_SYNC_atomic_inc_return(ZV_OSAL_SYNC_atomic_t* atomic) {
    return storage<atomic_int>(&atomic->atomic)->fetch_add(1) + 1;
}
int ZV_OSAL_SYNC_atomic_dec_return(ZV_OSAL_SYNC_atomic_t* atomic) {
    return storage<atomic_int>(&atomic->atomic)->fetch_sub(1) - 1;
}
int ZV_OSAL_SYNC_atomic_add_return(ZV_OSAL_SYNC_atomic_t* atomic, int value) {
    return storage<atomic_int>(&atomic->atomic)->fetch_add(value) + value;
}
void ZV_OSAL_SYNC_atomic_inc(ZV_OSAL_SYNC_atomic_t* atomic) { storage<atomic_int>(&atomic->atomic)->fetch_add(1); }
void ZV_OSAL_SYNC_atomic_dec(ZV_OSAL_SYNC_atomic_t* atomic) { storage<atomic_int>(&atomic->atomic)->fetch_sub(1); }
int ZV_OSAL_SYNC_atomic_cmpxchg(ZV_OSAL_SYNC_atomic_t* atomic, int old, int value) {
    storage<atomic_int>(&atomic->atomic)->compare_exchange_strong(old, value);
    return old;
}
int ZV_OSAL_SYNC_atomic_try_cmpxchg(ZV_OSAL_SYNC_atomic_t* atomic, int* expected, int value) {
    if (!expected) return 0;
    return storage<atomic_int>(&atomic->atomic)->compare_exchange_strong(*expected, value) ? 1 : 0;
}

void ZV_OSAL_SYNC_mb(void) { std::atomic_thread_fence(std::memory_order_seq_cst); }
void ZV_OSAL_SYNC_rmb(void) { std::atomic_thread_fence(std::memory_order_acquire); }
void ZV_OSAL_SYNC_wmb(void) { std::atomic_thread_fence(std::memory_order_release); }

}  // extern "C"
