#include "stage.hpp"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "logger.hpp"
#include "quil_rt_api.h"

namespace quil::skel {
namespace {

constexpr const char* kTag = "SKEL";

int32_t EnvInt(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? 0 : static_cast<int32_t>(std::strtol(value, nullptr, 10));
}

void NameThread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

zvTHREAD_ATTR_T ThreadAttrFromEnv() {
    if (EnvInt("SKEL_THREAD_SCHED_SET") != 0) return {1, SCHED_FIFO, 99};
    return {0, 0, 0};
}

void ApplyThreadAttr(std::thread& thread, const zvTHREAD_ATTR_T& attr) {
    if (!attr.bSchedEnable) return;
    sched_param param{};
    int policy = 0;
    pthread_getschedparam(thread.native_handle(), &policy, &param);
    param.sched_priority = static_cast<int>(attr.nSchedPriority);
    const int rc = pthread_setschedparam(thread.native_handle(), static_cast<int>(attr.nSchedPolicy), &param);
    if (rc != 0) QUIL_LOG(spdlog::level::warn, kTag, "scheduling policy {} priority {} refused ({})", attr.nSchedPolicy,
                          attr.nSchedPriority, rc);
}

CElapsed::CElapsed() : m_start(std::chrono::steady_clock::now()) {}

void CElapsed::Record(const std::string& name, uint64_t value) {
    if (!m_enabled) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(name);
    if (it == m_entries.end()) {
        m_entries.emplace(name, Entry{value, value, value, 1, 1});
        return;
    }
    Entry& e = it->second;
    e.total += value;
    if (value > e.max) e.max = value;
    if (value < e.min) e.min = value;
    ++e.count;
}

std::unordered_map<std::string, CElapsed::Entry> CElapsed::Snapshot() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

void CElapsed::Report() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_enabled) return;
    if (!m_entries.empty()) {
        std::printf("======================\n");
        std::printf("SKEL Elapsed Info: \n");
        for (const auto& [name, e] : m_entries) {
            const char* unit = e.unit == 1 ? "us" : e.unit == 3 ? "s" : "ms";
            std::printf("%s elapsed: count:%lld, min: %lld %s, avr: %lld %s, max: %lld %s\n", name.c_str(),
                        static_cast<long long>(e.count), static_cast<long long>(e.min), unit,
                        static_cast<long long>(e.total / (e.count == 0 ? 1 : e.count)), unit,
                        static_cast<long long>(e.max), unit);
        }
        std::printf("======================\n");
        std::fflush(stdout);
    }
    m_entries.clear();
}

CStage::CStage(std::string name, int32_t device_id) : m_device_id(device_id), m_name(std::move(name)) {
    m_debug_level = EnvInt("SKEL_DEBUG_ENABLE");
    if (m_debug_level != 0) {
        m_elapsed.SetEnabled(true);
        m_debug_running = 1;
        m_debug_thread = std::thread([this] { DebugLoop(); });
    }
    m_thread_attr = ThreadAttrFromEnv();
}

CStage::~CStage() {
    StopDebug();
    if (m_worker.joinable()) {
        // The owner stops a started stage first; end the worker rather than leave it running.
        {
            std::lock_guard<std::mutex> lock(m_queue_mutex);
            m_accepting = 0;
            m_running = 0;
        }
        m_queue_cv.notify_all();
        m_worker.join();
    }
    // Frames still queued go back to their owners rather than being lost.
    std::deque<CSkelFrame*> left;
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        left.swap(m_queue);
    }
    for (CSkelFrame* frame : left) GiveBack(frame);
}

void CStage::SetNext(CStage* next) {
    if (next != nullptr) m_next = next;
}

CStage* CStage::GetNext() { return m_next; }

void CStage::SetQueueLimit(uint32_t limit) {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    m_queue_limit = limit;
}

bool CStage::Start() {
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        if (m_worker.joinable()) return true;
        m_accepting = 1;
        m_running = 1;
    }
    m_worker = std::thread([this] { WorkerLoop(); });
    ApplyThreadAttr(m_worker, m_thread_attr);
    return true;
}

void CStage::StopDebug() {
    {
        std::lock_guard<std::mutex> lock(m_debug_mutex);
        m_debug_running = 0;
    }
    m_debug_cv.notify_all();
    if (m_debug_thread.joinable()) m_debug_thread.join();
}

void CStage::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_accepting = 0;
    }
    WaitEmpty();
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_running = 0;
    }
    m_queue_cv.notify_all();
    if (m_worker.joinable()) m_worker.join();
    StopDebug();
}

bool CStage::HasItems() {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    return !m_queue.empty();
}

bool CStage::IsEmpty() {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    return m_queue.empty();
}

bool CStage::Push(CSkelFrame* frame) {
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        if (m_accepting == 0) return false;
        if (m_queue_limit != 0 && m_queue.size() >= m_queue_limit) return false;
        m_queue.push_back(frame);
    }
    m_queue_cv.notify_one();
    return true;
}

int CStage::ProcessFrame(CSkelFrame* /*frame*/) { return 0; }

void CStage::WaitEmpty() {
    // A stage that was never started has no worker to empty its queue.
    while (!IsEmpty()) {
        {
            std::lock_guard<std::mutex> lock(m_queue_mutex);
            if (!m_worker.joinable()) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string CStage::GetName() { return m_name; }

bool CStage::OpenContext() {
    quilrtContext context = nullptr;
    const quilError rc = quilrtCreateContext(&context, m_device_id);
    if (rc != 0) {
        QUIL_LOG(spdlog::level::err, kTag, "stage {}: no card context on device {} ({:#x}); its frames are refused",
                 m_name, m_device_id, static_cast<uint32_t>(rc));
        return false;
    }
    m_context = context;
    return true;
}

void CStage::CloseContext() {
    if (m_context != nullptr) quilrtDestroyContext(static_cast<quilrtContext>(m_context));
    m_context = nullptr;
}

void CStage::GiveBack(CSkelFrame* frame) {
    if (frame != nullptr && frame->pOwner != nullptr) frame->pOwner->ReleaseFrame(frame);
}

void CStage::RejectFrame(CSkelFrame* frame) { GiveBack(frame); }

void CStage::WorkerLoop() {
    const bool has_context = OpenContext();
    NameThread(m_name);
    for (;;) {
        CSkelFrame* frame = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_queue_mutex);
            m_queue_cv.wait(lock, [this] { return !m_queue.empty() || m_running == 0; });
            if (m_running == 0) break;
            frame = m_queue.front();
            m_queue.pop_front();
        }
        if (!has_context) {
            RejectFrame(frame);
            continue;
        }
        const int result = ProcessFrame(frame);
        if (result == 1) {
            GiveBack(frame);
            continue;
        }
        if (m_next != nullptr && m_next->Push(frame)) continue;
        if (result != 2) GiveBack(frame);
    }
    if (has_context) CloseContext();
}

void CStage::DebugLoop() {
    NameThread("skel_dbg_thread");
    uint64_t last = NowMs();
    std::unique_lock<std::mutex> lock(m_debug_mutex);
    while (m_debug_running != 0) {
        m_debug_cv.wait_for(lock, std::chrono::milliseconds(100));
        if (m_debug_running == 0) break;
        if (NowMs() - last > 9999) {
            lock.unlock();
            m_elapsed.Report();
            lock.lock();
            last = NowMs();
        }
    }
}

std::string CThreadPool::WorkerName(const std::string& name, unsigned count, unsigned index) {
    return count < 2 ? name : name + "_" + std::to_string(index + 1);
}

CThreadPool::CThreadPool(unsigned count, const std::string& name, const zvTHREAD_ATTR_T& attr, int32_t device_id)
    : m_device_id(device_id) {
    for (unsigned i = 0; i < count; ++i) {
        m_workers.emplace_back([this, i, count, name] { Worker(i, count, name); });
        ApplyThreadAttr(m_workers.back(), attr);
    }
}

CThreadPool::~CThreadPool() { Shutdown(); }

void CThreadPool::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    for (std::thread& t : m_workers)
        if (t.joinable()) t.join();
}

void CThreadPool::Worker(unsigned index, unsigned count, std::string name) {
    const std::string thread_name = WorkerName(name, count, index);
    quilrtContext context = nullptr;
    const quilError rc = quilrtCreateContext(&context, m_device_id);
    if (rc != 0) {
        // Queued tasks still run (their card calls fail with their own codes), so no future
        // is left without a value.
        QUIL_LOG(spdlog::level::err, kTag, "pool worker {}: no card context on device {} ({:#x})", thread_name,
                 m_device_id, static_cast<uint32_t>(rc));
        context = nullptr;
    }
    NameThread(thread_name);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
            if (m_stop && m_tasks.empty()) break;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
    if (context != nullptr) quilrtDestroyContext(context);
}

}  // namespace quil::skel
