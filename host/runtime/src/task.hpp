#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "channel.hpp"
#include "event.hpp"
#include "quil_rt_task.h"

namespace quil::rt {

class stream;

// One request in flight on a stream. The package belongs to the caller; cancellation is exact:
// once `cancel` has returned the package is not and will not be read by a send.
class task final {
public:
    enum : int { SENT = 1, REPLIED = 2 };

    task(stream* owner, uint64_t seq_num, const void* data, size_t size, int32_t timeout,
         bool need_response, int64_t flag);
    task(const task&) = delete;
    task& operator=(const task&) = delete;

    // On the stream's worker only: sends the package; true when the transport took it all.
    virtual bool run();

    // The stream's worker brackets run() with these: false when the task was cancelled first.
    bool begin_send();
    void end_send();
    // Marks the task cancelled and waits until a send under way has ended.
    void cancel();
    // No reply will come (the link went down or the stream is gone): the waiter ends with an error.
    void fail();
    void set_response(std::shared_ptr<channel_data> response);

    // the caller's side
    bool wait();  // false on time-out
    // The caller waits for this task as soon as it is pushed: wait() spins briefly first.
    void set_waited_at_once() {
        m_spin_first = true;
        m_created = std::chrono::steady_clock::now();
    }
    // The caller will read its reply off the plain port itself for a while (wait() spins).
    bool polls_reply() const;
    bool succeeded() const { return m_result && !m_lost; }
    const std::shared_ptr<channel_data>& response() const { return m_response; }
    bool has_response() const;

    uint64_t seq_num() const { return m_seq_num; }
    bool need_response() const { return m_need_response; }
    bool cancelled() const { return m_cancelled; }
    const std::weak_ptr<stream>& owner() const { return m_stream; }

private:
    stream* m_raw;  // valid while the stream's worker runs this task
    std::weak_ptr<stream> m_stream;
    uint64_t m_seq_num;
    const void* m_data;
    size_t m_size;
    int32_t m_timeout;
    bool m_need_response;
    int64_t m_flag;
    bool m_spin_first = false;  // set before the push, then only read by the caller
    std::chrono::steady_clock::time_point m_created;  // with m_spin_first: when the caller made it
    std::atomic<bool> m_result{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_lost{false};
    std::shared_ptr<channel_data> m_response;  // guarded by the stream's pending-map mutex until REPLIED
    quil::bitmask_event m_event;
    int32_t m_mask;

    std::mutex m_send_mtx;  // guards m_sending together with m_cancelled changes
    std::condition_variable m_send_cv;
    bool m_sending = false;
};

// quilrtCreateTask; with `send_here` a task that finds its stream idle is sent on the calling
// thread before this returns (for a caller that waits for it at once).
quilError create_task(quilrtTask* task, quilrtStream stream, u64 seq_num, const void* data, size_t size, s32 timeout,
                      bool need_response, s64 flag, bool send_here);

}  // namespace quil::rt
