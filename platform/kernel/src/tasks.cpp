// Kernel threads, wait queues, works and timers.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <list>

#include "quil_dev_server.hpp"
#include "state.hpp"

namespace quil::kern {

using clock = std::chrono::steady_clock;

// Each thread has its own slot, null until the start code in ZV_OSAL_TASK_kthread_run fills it. On
// the other threads (pool workers, the timer thread, device calls) it stays null, so stop requests
// and task states do not apply there.
task*& current_task() {
    thread_local task* t = nullptr;
    return t;
}

namespace {

// The queue behind a wait handle, made on first use when the slot is still null. Two threads may
// race here: both allocate, one wins the compare-exchange, and the loser deletes its own and takes
// the winner's, so waiter and waker end up on the same queue.
wait_queue* queue_of(ZV_OSAL_SYNC_wait_t* wait) {
    auto* slot = reinterpret_cast<std::atomic<void*>*>(&wait->wait);
    void* p = slot->load(std::memory_order_acquire);
    if (p) return static_cast<wait_queue*>(p);
    auto* made = new wait_queue();
    void* expected = nullptr;
    if (slot->compare_exchange_strong(expected, made)) return made;
    delete made;
    return static_cast<wait_queue*>(expected);
}

// Waits on a queue until cond holds. timeout < 0: no limit. The jiffies left (>= 1), 0 on
// time-out, -ERESTARTSYS when a stopping kernel thread waits interruptibly.
constexpr auto caller_check_slice = std::chrono::milliseconds(50);

long wait_on(ZV_OSAL_SYNC_wait_t* wait, ZV_OSAL_SYNC_wait_cond_func_t cond, const void* param, bool interruptible,
             long timeout) {
    if (!wait || !cond) return -EINVAL;
    wait_queue* q = queue_of(wait);
    task* self = current_task();
    // Jiffies to milliseconds: with 250 jiffies per second, a timeout of 5 gives 5 * 1000 / 250 =
    // 20 ms. Without a limit the value is not used.
    auto deadline = clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout * 1000 / ZV_OSAL_HZ);
    // Rounds a remainder below one jiffy up to 1, since 0 means time-out to the callers. At 250
    // jiffies per second, 10 ms left give 2 and 3 ms give 0, returned as 1.
    auto left = [&]() -> long {
        if (timeout < 0) return 1;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        long j = static_cast<long>(ms) * ZV_OSAL_HZ / 1000;
        return j > 0 ? j : 1;
    };
    for (;;) {
        uint64_t seq;
        {
            // The sequence number is sampled before cond is tested. A wake-up arriving between the
            // test and the sleep then changes seq, and the comparison below skips the sleep
            // instead of losing it. cond itself runs without the queue lock.
            std::lock_guard<std::mutex> lock(q->mtx);
            seq = q->seq;
        }
        if (cond(param)) return left();
        // Tested after cond, so a timeout of 0 still checks the condition once and returns 1 if it
        // holds.
        if (timeout >= 0 && clock::now() >= deadline) return 0;
        std::unique_lock<std::mutex> lock(q->mtx);
        // Published before should_stop is read, while ZV_OSAL_TASK_kthread_stop sets should_stop
        // before it reads sleeping_on. Whichever way the two interleave, either this thread sees
        // the stop or the stopper sees the queue and bumps its seq.
        if (self) self->sleeping_on.store(q);
        if (interruptible && self && self->should_stop.load()) {
            self->sleeping_on.store(nullptr);
            lock.unlock();
            // The lock is dropped first because cond is run unlocked throughout. A condition that
            // has come true in the meantime wins over the stop.
            return cond(param) ? left() : -ERESTARTSYS;
        }
        // A device call's caller that hangs up (or dies) ends an interruptible wait: it is
        // looked at every slice.
        emu::dev::caller* who = interruptible ? context().caller : nullptr;
        if (who && who->gone()) {
            lock.unlock();
            return cond(param) ? left() : -ERESTARTSYS;
        }
        // Sleeps only if nothing was signalled since the sample. A spurious or sliced wake-up does
        // no harm: the loop takes a new sample and tests cond again.
        if (q->seq == seq) {
            auto until = timeout < 0 ? clock::time_point::max() : deadline;
            if (who) until = std::min(until, clock::now() + caller_check_slice);
            // An unlimited wait goes through plain wait, as handing the largest time point to
            // wait_until risks overflow in clock conversions.
            if (until == clock::time_point::max())
                q->cv.wait(lock);
            else
                q->cv.wait_until(lock, until);
        }
        if (self) self->sleeping_on.store(nullptr);
    }
}

// Linux limits a thread name to 15 characters plus the terminator, and pthread_setname_np fails on
// a longer one rather than cutting it. A pool name of 15 characters therefore loses its "/0"
// suffix.
void thread_name(const std::string& name) {
    std::string n = name.substr(0, 15);
    pthread_setname_np(pthread_self(), n.c_str());
}

}  // namespace

// ---- works ----

struct work_item {
    // Copied from the handle when the item is made; the worker calls this copy.
    void (*func)(ZV_OSAL_SYNC_work_t*) = nullptr;
    ZV_OSAL_SYNC_work_t* owner = nullptr;
    // Set by schedule and kept after the run, so that cancel and flush can find the pool. Null
    // means the work was never scheduled.
    work_pool* pool = nullptr;  // where it is queued or runs
    // Asked to run and not yet started. It can be true together with running when the work is
    // scheduled again during its own run.
    bool pending = false;
    bool running = false;
};

// Worker threads sharing one queue. A work_item is in the queue at most once and does not run on
// two of the pool's threads at a time: scheduling it during its run only sets pending, and the
// worker puts it back in the queue afterwards.
struct work_pool {
    std::string name;
    std::mutex mtx;  // guards queue, stopping and every work_item of the pool
    std::condition_variable cv;       // new work or stop
    std::condition_variable done_cv;  // a work finished
    std::deque<work_item*> queue;
    std::vector<std::thread> threads;
    bool stopping = false;

    void run(int index) {
        thread_name(name + "/" + std::to_string(index));
        std::unique_lock<std::mutex> lock(mtx);
        for (;;) {
            cv.wait(lock, [this] { return stopping || !queue.empty(); });
            // Reached with an empty queue only when stopping, so works queued before the stop are
            // still run before the threads leave.
            if (queue.empty()) return;  // stopping, nothing left
            work_item* w = queue.front();
            queue.pop_front();
            if (w->running) continue;  // requeued when its run ends
            // Cleared before the call, so that the function can schedule its own work again and
            // get a new run.
            w->pending = false;
            w->running = true;
            // The function runs unlocked, since it may call schedule on this same pool, which
            // takes mtx.
            lock.unlock();
            w->func(w->owner);
            lock.lock();
            w->running = false;
            // Picks up a request made during the run, which schedule left out of the queue. From
            // the notify on, a canceller may free the item once the lock is released, so w must
            // not be touched after this step.
            if (w->pending) queue.push_back(w);
            done_cv.notify_all();
            cv.notify_one();
        }
    }

    // Returns 1 when this call made the work pending, 0 when it already was or the pool is
    // stopping. Three calls before the work starts thus give one run.
    int schedule(work_item* w) {
        std::lock_guard<std::mutex> lock(mtx);
        if (stopping) return 0;
        if (w->pending) return 0;
        w->pending = true;
        w->pool = this;
        if (!w->running) queue.push_back(w);
        cv.notify_one();
        return 1;
    }

    // Takes back a pending request, then waits for a run under way. Returns 1 only if a request
    // was taken back, not for a run that was waited for. Calling it from the work's own function
    // would wait for itself forever.
    int cancel(work_item* w) {
        std::unique_lock<std::mutex> lock(mtx);
        bool was = w->pending;
        if (w->pending) {
            // Clearing pending also drops a rerun asked for during the current run, which has no
            // queue entry to erase.
            w->pending = false;
            for (auto it = queue.begin(); it != queue.end();)
                it = (*it == w) ? queue.erase(it) : it + 1;
        }
        done_cv.wait(lock, [w] { return !w->running; });
        return was ? 1 : 0;
    }

    void flush(work_item* w) {
        std::unique_lock<std::mutex> lock(mtx);
        done_cv.wait(lock, [w, this] { return (!w->pending && !w->running) || stopping; });
    }
};

// The threads hold the raw pool pointer, which stays valid when the owning pointer is moved. The
// name is set before the first thread starts because run reads it without the lock.
work_pool_ptr make_work_pool(const std::string& name, int threads) {
    work_pool_ptr p(new work_pool());
    p->name = name;
    for (int i = 0; i < threads; ++i) p->threads.emplace_back([pool = p.get(), i] { pool->run(i); });
    return p;
}

// Refuses new works, lets the workers drain the queue and joins them. A second call finds nothing
// joinable and returns. It must not run on one of the pool's own threads, which would join itself.
void stop_work_pool(work_pool& pool) {
    {
        // Set under the lock so that a worker cannot miss the change between testing its predicate
        // and going to sleep.
        std::lock_guard<std::mutex> lock(pool.mtx);
        pool.stopping = true;
    }
    pool.cv.notify_all();
    pool.done_cv.notify_all();
    for (auto& t : pool.threads)
        if (t.joinable()) t.join();
}

// ---- timers ----

struct timer_item {
    // Called on the timer thread without the service lock, so it may arm or disarm timers; a slow
    // callback delays the other timers.
    std::function<void()> fire;
    bool armed = false;
    bool running = false;
    // Key of the item's entry in the armed set. It must not change while armed, or disarm_locked
    // could not find the entry.
    clock::time_point when;
};

// One thread fires the timers in deadline order. A multimap is used because several timers may
// share a deadline. Timers are one-shot: the entry is removed before the callback, and a callback
// that wants another turn arms its timer again.
struct timer_service {
    std::mutex mtx;  // guards armed set, stopping and every timer_item
    std::condition_variable cv;
    std::condition_variable done_cv;
    std::multimap<clock::time_point, timer_item*> armed;
    std::thread thread;
    std::thread::id thread_id;
    bool stopping = false;
    // The deadline the timer thread sleeps until (max: no deadline; min: awake, it looks at the
    // armed set before sleeping again). Arming wakes it only for an earlier deadline: a job's
    // watchdog, armed and disarmed for every job, costs no wake-up of the thread.
    clock::time_point sleeping_until = clock::time_point::min();

    void run() {
        thread_name("ktimer");
        std::unique_lock<std::mutex> lock(mtx);
        while (!stopping) {
            if (armed.empty()) {
                sleeping_until = clock::time_point::max();
                cv.wait(lock);
                sleeping_until = clock::time_point::min();
                continue;
            }
            auto first = armed.begin();
            if (first->first > clock::now()) {
                // a copy: the entry goes when another thread disarms its timer during the wait
                const clock::time_point when = first->first;
                sleeping_until = when;
                cv.wait_until(lock, when);
                sleeping_until = clock::time_point::min();
                // Starts over rather than firing, as the set may have changed during the wait: the
                // first timer may be gone or an earlier one added.
                continue;
            }
            timer_item* t = first->second;
            armed.erase(first);
            // Cleared before the callback so that it can arm the same timer again; clearing it
            // afterwards would wipe out that new arming.
            t->armed = false;
            t->running = true;
            lock.unlock();
            t->fire();
            lock.lock();
            t->running = false;
            done_cv.notify_all();
        }
    }

    void disarm_locked(timer_item* t) {
        if (!t->armed) return;
        // Other timers may have the same deadline, so the range is searched for this item and only
        // its entry is erased. The timer thread is not notified: it wakes at the old deadline at
        // the latest, finds nothing due and sleeps again.
        auto range = armed.equal_range(t->when);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == t) {
                armed.erase(it);
                break;
            }
        t->armed = false;
    }

    // Arming an armed timer moves its deadline. The old entry must go before when is overwritten,
    // since it is found by that key.
    void arm(timer_item* t, std::chrono::microseconds delay) {
        std::lock_guard<std::mutex> lock(mtx);
        disarm_locked(t);
        t->when = clock::now() + delay;
        t->armed = true;
        armed.emplace(t->when, t);
        // With the thread asleep until 10 ms from now, a timer due in 50 ms needs no notify and
        // one due in 5 ms does. While the thread is awake sleeping_until is the minimum, so the
        // test is false and the thread finds the entry by itself.
        if (t->when < sleeping_until) cv.notify_one();
    }

    // 1 when it was armed; waits for a callback under way (unless called from it).
    int disarm(timer_item* t) {
        std::unique_lock<std::mutex> lock(mtx);
        int was = t->armed ? 1 : 0;
        disarm_locked(t);
        // The timer thread must not wait here: running is cleared only after the callback returns,
        // so a callback disarming its own timer would block forever.
        if (std::this_thread::get_id() != thread_id) done_cv.wait(lock, [t] { return !t->running; });
        return was;
    }
};

timer_service_ptr make_timer_service() {
    timer_service_ptr s(new timer_service());
    s->thread = std::thread([svc = s.get()] { svc->run(); });
    s->thread_id = s->thread.get_id();
    return s;
}

// Defined here, where work_pool is complete; the header only declares it. The threads must be
// joined before the delete, because destroying a joinable std::thread terminates the process.
void work_pool_deleter::operator()(work_pool* p) const {
    stop_work_pool(*p);
    delete p;
}

void timer_service_deleter::operator()(timer_service* p) const {
    stop_timer_service(*p);
    delete p;
}

// Timers still armed are dropped without firing. A callback under way finishes before the join
// returns, so this must not be called from a callback.
void stop_timer_service(timer_service& svc) {
    {
        std::lock_guard<std::mutex> lock(svc.mtx);
        svc.stopping = true;
        svc.armed.clear();
    }
    svc.cv.notify_all();
    if (svc.thread.joinable()) svc.thread.join();
}

namespace {

// The item behind a work handle, made on first use as in queue_of. The function is copied at that
// moment, so work->func has to be set before.
work_item* item_of(ZV_OSAL_SYNC_work_t* work) {
    auto* slot = reinterpret_cast<std::atomic<void*>*>(&work->work);
    void* p = slot->load(std::memory_order_acquire);
    if (p) return static_cast<work_item*>(p);
    auto* made = new work_item();
    made->owner = work;
    made->func = work->func;
    void* expected = nullptr;
    if (slot->compare_exchange_strong(expected, made)) return made;
    delete made;
    return static_cast<work_item*>(expected);
}

// Null while the process has no kernel or its timer service is absent; the callers test for it.
timer_service* timers() {
    kernel::impl* k = the_kernel();
    return k ? k->timers.get() : nullptr;
}

struct hrtimer {
    timer_item item;
    unsigned long interval_us = 0;
};

}  // namespace

}  // namespace quil::kern

using namespace quil::kern;

extern "C" {

// ---- kernel threads ----

ZV_OSAL_TASK_T* ZV_OSAL_TASK_kthread_run(int (*threadfn)(void* data), void* data, const char* name) {
    if (!threadfn) return nullptr;
    auto* t = new task();
    // Cut to the 15 characters a Linux thread name can hold.
    t->name = name ? std::string(name).substr(0, 15) : "kthread";
    t->fn = threadfn;
    t->data = data;
    auto* handle = static_cast<ZV_OSAL_TASK_T*>(ZV_OSAL_MEM_kzalloc(sizeof(ZV_OSAL_TASK_T), 0));
    if (!handle) {
        delete t;
        return nullptr;
    }
    handle->task_struct = t;
    std::mutex started_mtx;
    std::condition_variable started_cv;
    bool started = false;
    try {
        // The handshake makes the new thread publish tid before the handle is returned. The
        // starter also has to wait because the lambda refers to its local mutex, condition
        // variable and flag.
        t->thread = std::thread([t, &started_mtx, &started_cv, &started] {
            current_task() = t;
            thread_name(t->name);
            {
                // Notified under the lock: the starter's locals live until it sees `started`.
                std::lock_guard<std::mutex> lock(started_mtx);
                t->tid = gettid();
                started = true;
                started_cv.notify_one();
            }
            // Written before the thread ends and read only after the join in
            // ZV_OSAL_TASK_kthread_stop. A function that returns early leaves the task in place
            // until that call collects it.
            t->result = t->fn(t->data);
        });
    } catch (const std::exception&) {
        delete t;
        ZV_OSAL_MEM_kfree(handle);
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(started_mtx);
    started_cv.wait(lock, [&] { return started; });
    return handle;
}

int ZV_OSAL_TASK_kthread_should_stop(void) {
    task* t = current_task();
    return t && t->should_stop.load() ? 1 : 0;
}

// Latches woken, so a wake-up that comes before the thread reaches ZV_OSAL_TASK_schedule is kept.
// It does not reach a thread sleeping in wait_on, which waits on its queue's own condition
// variable.
int ZV_OSAL_TASK_wake_up_process(ZV_OSAL_TASK_T* handle) {
    if (!handle || !handle->task_struct) return 0;
    auto* t = static_cast<task*>(handle->task_struct);
    {
        std::lock_guard<std::mutex> lock(t->mtx);
        t->woken = true;
    }
    t->cv.notify_all();
    return 1;
}

// Asks the thread to stop, wakes it, joins it and returns its function's result. The handle and
// the task are freed here, so the handle is dead afterwards, and the thread must not stop itself.
int ZV_OSAL_TASK_kthread_stop(ZV_OSAL_TASK_T* handle) {
    if (!handle || !handle->task_struct) return -EINVAL;
    auto* t = static_cast<task*>(handle->task_struct);
    t->should_stop.store(true);
    ZV_OSAL_TASK_wake_up_process(handle);
    // A thread inside wait_on needs its queue signalled. Raising seq covers one that has sampled
    // it but not yet gone to sleep.
    if (wait_queue* q = t->sleeping_on.load()) {
        {
            std::lock_guard<std::mutex> lock(q->mtx);
            ++q->seq;
        }
        q->cv.notify_all();
    }
    if (t->thread.joinable()) t->thread.join();
    int result = t->result;
    delete t;
    ZV_OSAL_MEM_kfree(handle);
    return result;
}

void ZV_OSAL_set_current_state(int state) {
    task* t = current_task();
    if (!t) return;
    std::lock_guard<std::mutex> lock(t->mtx);
    t->state = state;
    // Forgets earlier wake-ups. The thread sets its state first, then tests its condition, then
    // calls ZV_OSAL_TASK_schedule: a wake-up after this point makes that call return at once.
    if (state != ZV_OSAL_TASK_RUNNING) t->woken = false;
}

void ZV_OSAL_TASK_schedule(void) {
    task* t = current_task();
    if (!t) {
        sched_yield();
        return;
    }
    std::unique_lock<std::mutex> lock(t->mtx);
    if (t->state == ZV_OSAL_TASK_RUNNING) {
        lock.unlock();
        sched_yield();
        return;
    }
    // should_stop is part of the predicate because ZV_OSAL_set_current_state may have cleared the
    // woken flag set by the stopper.
    t->cv.wait(lock, [t] { return t->woken || t->should_stop.load(); });
    t->state = ZV_OSAL_TASK_RUNNING;
}

void ZV_OSAL_TASK_yield(void) { sched_yield(); }

int ZV_OSAL_sched_setscheduler(ZV_OSAL_TASK_T* handle, int policy, int priority) {
    if (!handle || !handle->task_struct) return -EINVAL;
    auto* t = static_cast<task*>(handle->task_struct);
    sched_param sp{};
    sp.sched_priority = priority;
    int pol = policy == 1 ? SCHED_FIFO : policy == 2 ? SCHED_RR : SCHED_OTHER;
    // SCHED_OTHER accepts only priority 0.
    if (pol == SCHED_OTHER) sp.sched_priority = 0;
    // Real-time policies need privileges the emulation may lack; the thread then keeps its own.
    int rc = pthread_setschedparam(t->thread.native_handle(), pol, &sp);
    if (rc != 0) klog(7, fmt::format("sched_setscheduler({}, {}, {}): {}", t->name, policy, priority, strerror(rc)));
    return 0;
}

// ---- wait queues ----

int ZV_OSAL_SYNC_waitqueue_init(ZV_OSAL_SYNC_wait_t* wait) {
    if (!wait) return -EINVAL;
    wait->wait = new wait_queue();
    return 0;
}

void ZV_OSAL_SYNC_wait_destroy(ZV_OSAL_SYNC_wait_t* wait) {
    if (!wait) return;
    auto* slot = reinterpret_cast<std::atomic<void*>*>(&wait->wait);
    // The slot is left null, so a second destroy deletes nothing. No thread may still be waiting
    // on the queue.
    delete static_cast<wait_queue*>(slot->exchange(nullptr));
}

int ZV_OSAL_SYNC_wait_interruptible(ZV_OSAL_SYNC_wait_t* wait, ZV_OSAL_SYNC_wait_cond_func_t cond, const void* param) {
    long rc = wait_on(wait, cond, param, true, -1);
    return rc > 0 ? 0 : static_cast<int>(rc);
}

int ZV_OSAL_SYNC_wait_uninterruptible(ZV_OSAL_SYNC_wait_t* wait, ZV_OSAL_SYNC_wait_cond_func_t cond,
                                      const void* param) {
    long rc = wait_on(wait, cond, param, false, -1);
    return rc > 0 ? 0 : static_cast<int>(rc);
}

long ZV_OSAL_SYNC_wait_interruptible_timeout(ZV_OSAL_SYNC_wait_t* wait, ZV_OSAL_SYNC_wait_cond_func_t cond,
                                             const void* param, unsigned long timeout) {
    // The clamp keeps the converted value from going negative, which wait_on would take as no
    // limit.
    return wait_on(wait, cond, param, true, static_cast<long>(std::min<unsigned long>(timeout, LONG_MAX / 1000)));
}

long ZV_OSAL_SYNC_wait_uninterruptible_timeout(ZV_OSAL_SYNC_wait_t* wait, ZV_OSAL_SYNC_wait_cond_func_t cond,
                                               const void* param, unsigned long timeout) {
    return wait_on(wait, cond, param, false, static_cast<long>(std::min<unsigned long>(timeout, LONG_MAX / 1000)));
}

void ZV_OSAL_SYNC_wakeup(ZV_OSAL_SYNC_wait_t* wait, int) {
    if (!wait) return;
    queue_of(wait)->wake_all();
}

// ---- works ----

int ZV_OSAL_SYNC_init_work(ZV_OSAL_SYNC_work_t* work, void (*func)(ZV_OSAL_SYNC_work_t* work)) {
    if (!work || !func) return -EINVAL;
    work->func = func;
    auto* w = new work_item();
    w->owner = work;
    w->func = func;
    work->work = w;
    return 0;
}

int ZV_OSAL_SYNC_schedule_work(ZV_OSAL_SYNC_work_t* work) {
    kernel::impl* k = the_kernel();
    if (!work || !work->func || !k) return 0;
    return k->system_wq->schedule(item_of(work));
}

int ZV_OSAL_SYNC_cancel_work_sync(ZV_OSAL_SYNC_work_t* work) {
    if (!work || !work->work) return 0;
    work_item* w = item_of(work);
    // A work that was never scheduled has no pool, hence nothing to cancel.
    return w->pool ? w->pool->cancel(w) : 0;
}

void ZV_OSAL_SYNC_flush_work(ZV_OSAL_SYNC_work_t* work) {
    if (!work || !work->work) return;
    work_item* w = item_of(work);
    if (w->pool) w->pool->flush(w);
}

void ZV_OSAL_SYNC_destroy_work(ZV_OSAL_SYNC_work_t* work) {
    if (!work || !work->work) return;
    // The item must be neither queued nor running when it is deleted, so whatever schedules the
    // work has to be quiet by now.
    ZV_OSAL_SYNC_cancel_work_sync(work);
    auto* slot = reinterpret_cast<std::atomic<void*>*>(&work->work);
    delete static_cast<work_item*>(slot->exchange(nullptr));
}

int ZV_OSAL_SYNC_init_delayed_work(ZV_OSAL_SYNC_delayed_work_t* dwork, void (*func)(ZV_OSAL_SYNC_work_t* work)) {
    if (!dwork) return -EINVAL;
    int rc = ZV_OSAL_SYNC_init_work(&dwork->work, func);
    if (rc) return rc;
    auto* t = new timer_item();
    // When the delay ends, the timer thread only queues the work; the function runs on the system
    // pool. The closure keeps the address of dwork, which must therefore stay in place until it is
    // destroyed.
    t->fire = [dwork] { ZV_OSAL_SYNC_schedule_work(&dwork->work); };
    dwork->timer = t;
    return 0;
}

int ZV_OSAL_SYNC_schedule_delayed_work(ZV_OSAL_SYNC_delayed_work_t* dwork, unsigned long delay) {
    timer_service* svc = timers();
    if (!dwork || !dwork->timer || !svc) return 0;
    auto* t = static_cast<timer_item*>(dwork->timer);
    {
        std::lock_guard<std::mutex> lock(svc->mtx);
        // A delay already running is left as it is: the earlier deadline stands and the call
        // returns 0.
        if (t->armed) return 0;
    }
    if (delay == 0) return ZV_OSAL_SYNC_schedule_work(&dwork->work);
    // Jiffies to microseconds: at 250 jiffies per second, a delay of 5 becomes 20000.
    svc->arm(t, std::chrono::microseconds(static_cast<long long>(delay) * 1000000 / ZV_OSAL_HZ));
    return 1;
}

int ZV_OSAL_SYNC_cancel_delayed_work_sync(ZV_OSAL_SYNC_delayed_work_t* dwork) {
    if (!dwork || !dwork->timer) return 0;
    timer_service* svc = timers();
    // The timer goes first: disarm also waits for a callback under way, which may just be queueing
    // the work. Cancelling the work first would let that late request through.
    int was = svc ? svc->disarm(static_cast<timer_item*>(dwork->timer)) : 0;
    // The cancel stands on the left of the || so that it runs even when the timer was armed.
    return ZV_OSAL_SYNC_cancel_work_sync(&dwork->work) || was;
}

void ZV_OSAL_SYNC_destroy_delayed_work(ZV_OSAL_SYNC_delayed_work_t* dwork) {
    if (!dwork) return;
    ZV_OSAL_SYNC_cancel_delayed_work_sync(dwork);
    delete static_cast<timer_item*>(dwork->timer);
    dwork->timer = nullptr;
    ZV_OSAL_SYNC_destroy_work(&dwork->work);
}

int ZV_OSAL_SYNC_create_workqueue(ZV_OSAL_SYNC_workqueue_t* wq, const char* name) {
    if (!wq) return -EINVAL;
    // A single thread, so the works of this queue run one at a time.
    wq->wq = make_work_pool(name ? name : "wq", 1).release();  // destroyed by destroy_workqueue
    return 0;
}

int ZV_OSAL_SYNC_queue_work(ZV_OSAL_SYNC_workqueue_t* wq, ZV_OSAL_SYNC_work_t* work) {
    if (!wq || !wq->wq || !work || !work->func) return 0;
    return static_cast<work_pool*>(wq->wq)->schedule(item_of(work));
}

void ZV_OSAL_SYNC_flush_workqueue(ZV_OSAL_SYNC_workqueue_t* wq) {
    if (!wq || !wq->wq) return;
    auto* pool = static_cast<work_pool*>(wq->wq);
    std::unique_lock<std::mutex> lock(pool->mtx);
    pool->done_cv.wait(lock, [pool] {
        if (!pool->queue.empty()) return false;
        return true;
    });
}

// Works still queued are run before the thread is joined. Items keep their pool pointer, so
// cancelling, flushing or destroying a work last queued here has to come before this call.
void ZV_OSAL_SYNC_destroy_workqueue(ZV_OSAL_SYNC_workqueue_t* wq) {
    if (!wq || !wq->wq) return;
    auto* pool = static_cast<work_pool*>(wq->wq);
    stop_work_pool(*pool);
    delete pool;
    wq->wq = nullptr;
}

// ---- high-resolution timers ----

void* ZV_OSAL_DEV_hrtimer_alloc(unsigned long interval_us, ZV_OSAL_HRTIMER_FN callback, void* data) {
    if (!callback) return nullptr;
    auto* t = new hrtimer();
    t->interval_us = interval_us;
    t->item.fire = [callback, data] { callback(data); };
    return t;
}

int ZV_OSAL_DEV_hrtimer_start(void* timer) {
    timer_service* svc = timers();
    if (!timer || !svc) return -EINVAL;
    auto* t = static_cast<hrtimer*>(timer);
    // Arms for one interval, counted from now. Nothing re-arms it afterwards: a periodic timer
    // calls this again, which its callback may do.
    svc->arm(&t->item, std::chrono::microseconds(t->interval_us));
    return 0;
}

int ZV_OSAL_DEV_hrtimer_stop(void* timer) {
    timer_service* svc = timers();
    if (!timer || !svc) return 0;
    return svc->disarm(&static_cast<hrtimer*>(timer)->item);
}

void ZV_OSAL_DEV_hrtimer_destroy(void* timer) {
    if (!timer) return;
    // Stopping waits for a callback running on the timer thread. From inside the timer's own
    // callback it does not wait, and the service still writes to the item afterwards, so destroy
    // must be called from elsewhere.
    ZV_OSAL_DEV_hrtimer_stop(timer);
    delete static_cast<hrtimer*>(timer);
}

// ---- plain timers ----

ZV_OSAL_TIMER_T* ZV_OSAL_TMR_alloc_timers(void (*function)(unsigned long data), unsigned long data) {
    // Zeroed memory leaves timer->timer null, so ZV_OSAL_TMR_mod_timer refuses the timer until
    // ZV_OSAL_TMR_init_timers has run.
    auto* t = static_cast<ZV_OSAL_TIMER_T*>(ZV_OSAL_MEM_kzalloc(sizeof(ZV_OSAL_TIMER_T), 0));
    if (!t) return nullptr;
    t->function = function;
    t->data = data;
    return t;
}

int ZV_OSAL_TMR_init_timers(ZV_OSAL_TIMER_T* timer) {
    if (!timer || !timer->function) return -EINVAL;
    auto* item = new timer_item();
    // Function and data are read from the handle at each firing, so changes made after this call
    // take effect.
    item->fire = [timer] { timer->function(timer->data); };
    timer->timer = item;
    return 0;
}

int ZV_OSAL_TMR_mod_timer(ZV_OSAL_TIMER_T* timer, unsigned long delay_ms) {
    timer_service* svc = timers();
    if (!timer || !timer->timer || !svc) return -EINVAL;
    svc->arm(static_cast<timer_item*>(timer->timer), std::chrono::milliseconds(delay_ms));
    return 0;
}

int ZV_OSAL_TMR_del_timer(ZV_OSAL_TIMER_T* timer) {
    timer_service* svc = timers();
    if (!timer || !timer->timer || !svc) return 0;
    return svc->disarm(static_cast<timer_item*>(timer->timer));
}

// Disarms, then frees both the item and the handle from ZV_OSAL_TMR_alloc_timers. Not for use in
// the timer's own callback, since the service touches the item once more after it returns.
void ZV_OSAL_TMR_destory_timer(ZV_OSAL_TIMER_T* timer) {
    if (!timer) return;
    ZV_OSAL_TMR_del_timer(timer);
    delete static_cast<timer_item*>(timer->timer);
    ZV_OSAL_MEM_kfree(timer);
}

}  // extern "C"
