#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quil::skel {

struct zvTHREAD_ATTR_T {
    uint32_t bSchedEnable;
    uint32_t nSchedPolicy;
    uint32_t nSchedPriority;
};

// Scheduling from "SKEL_THREAD_SCHED_SET": SCHED_FIFO at 99 when set and non-zero.
zvTHREAD_ATTR_T ThreadAttrFromEnv();
// Applies the attribute to a started thread (a refusal by the system is logged).
void ApplyThreadAttr(std::thread& thread, const zvTHREAD_ATTR_T& attr);

// Per-step timing statistics, printed by a stage's debug thread.
class CElapsed {
public:
    CElapsed();
    virtual ~CElapsed() = default;

    struct Entry {
        uint64_t total, min, max, count;
        uint32_t unit;  // 1 us, 3 s, else ms
    };
    void Record(const std::string& name, uint64_t value);  // microseconds; only when enabled
    void Report();                                          // prints and clears the table
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    std::unordered_map<std::string, Entry> Snapshot();

private:
    std::chrono::steady_clock::time_point m_start;
    std::mutex m_mutex;  // guards m_entries
    std::unordered_map<std::string, Entry> m_entries;
    bool m_enabled = false;
};

class CSkelFrame;

class IFrameRelease {
public:
    virtual ~IFrameRelease() = default;
    virtual void ReleaseFrame(CSkelFrame* frame) = 0;
};

// A frame travelling through the stages; it is given back to its owner when done.
class CSkelFrame {
public:
    virtual ~CSkelFrame() = default;
    IFrameRelease* pOwner = nullptr;
};

// A processing stage: a queue, one worker thread on its own card context, an optional successor.
class CStage {
public:
    CStage(std::string name, int32_t device_id);
    virtual ~CStage();
    CStage(const CStage&) = delete;
    CStage& operator=(const CStage&) = delete;

    virtual void SetNext(CStage* next);
    virtual CStage* GetNext();
    virtual bool IsReady() { return true; }
    virtual void OnAttach(void* /*arg*/) {}
    virtual bool Start();
    virtual void Stop();
    virtual bool HasItems();
    virtual bool Push(CSkelFrame* frame);
    // 0 pass on, 1 done (give back), 2 kept by the stage, other values give the frame back.
    virtual int ProcessFrame(CSkelFrame* frame);
    virtual bool IsEmpty();
    virtual void WaitEmpty();
    virtual void WorkerLoop();
    virtual std::string GetName();
    virtual void DebugLoop();

    void SetQueueLimit(uint32_t limit);

protected:
    // The worker's card context; the default opens one on the stage's device.
    virtual bool OpenContext();
    virtual void CloseContext();
    // A frame that the worker cannot process (it has no card context): given back to its
    // owner so that the queue still empties and Stop ends.
    virtual void RejectFrame(CSkelFrame* frame);

    CElapsed m_elapsed;
    zvTHREAD_ATTR_T m_thread_attr{};
    int32_t m_device_id = -1;

private:
    void GiveBack(CSkelFrame* frame);
    void StopDebug();

    std::mutex m_queue_mutex;  // guards m_queue, m_accepting, m_running, m_queue_limit
    std::condition_variable m_queue_cv;
    std::deque<CSkelFrame*> m_queue;
    uint32_t m_accepting = 0;
    uint32_t m_running = 0;
    uint32_t m_queue_limit = 0;
    std::string m_name;
    CStage* m_next = nullptr;
    std::thread m_worker;
    int32_t m_debug_level = 0;
    std::mutex m_debug_mutex;  // guards m_debug_running for the debug thread's wait
    std::condition_variable m_debug_cv;
    uint32_t m_debug_running = 0;
    std::thread m_debug_thread;
    void* m_context = nullptr;
};

// Fixed named worker threads, each on its own card context, fed from one task queue.
class CThreadPool {
public:
    CThreadPool(unsigned count, const std::string& name, const zvTHREAD_ATTR_T& attr, int32_t device_id);
    ~CThreadPool();
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

    template <typename F>
    auto enqueue(F&& f) -> std::future<decltype(f())> {
        using R = decltype(f());
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        std::future<R> result = task->get_future();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) throw std::runtime_error("enqueue on stopped CThreadPool");
            m_tasks.emplace_back([task] { (*task)(); });
        }
        m_cv.notify_one();
        return result;
    }

    // Finishes every queued task and joins the workers; later enqueue calls throw.
    void Shutdown();

    // Name of worker i (0-based), as its thread is named.
    static std::string WorkerName(const std::string& name, unsigned count, unsigned index);

private:
    void Worker(unsigned index, unsigned count, std::string name);

    std::vector<std::thread> m_workers;
    std::deque<std::function<void()>> m_tasks;
    std::mutex m_mutex;  // guards m_tasks and m_stop
    std::condition_variable m_cv;
    bool m_stop = false;
    int32_t m_device_id;
};

}  // namespace quil::skel
