#pragma once

// One dispatch thread per unlinked output channel: it fetches the channel's results one at a
// time, hands each to every registered sink and gives the card's buffer back.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

#include "quil_rt_api.h"
#include "quillite/sinker.hpp"
#include "threadx.hpp"

namespace quillite {

// A card context of the calling thread for the guard's lifetime.
class context_guard {
public:
    explicit context_guard(int32_t device);
    ~context_guard();
    context_guard(const context_guard&) = delete;
    context_guard& operator=(const context_guard&) = delete;

private:
    quilrtContext m_context = nullptr;
};

class vdec_dispatch {
public:
    vdec_dispatch(int32_t grp, int32_t chn);
    // A thread still running would end the process with its object: it is stopped and joined.
    ~vdec_dispatch();
    bool start(int32_t device);
    bool stop();
    void join();
    void register_sink(sinker* sink);
    void unregister_sink(sinker* sink);
    bool dispatch_frame(const ZV_VIDEO_FRAME_INFO_T& info);
    bool started() const { return m_started; }

private:
    void dispatch_thread(int32_t device);

    int32_t m_grp;
    int32_t m_chn;
    std::atomic<bool> m_started{false};
    quil::threadx m_worker;
    std::mutex m_sink_mtx;  // guards m_sinks; held while a record is handed to the sinks
    std::list<sinker*> m_sinks;
};

class ivps_dispatch {
public:
    ivps_dispatch(int32_t grp, int32_t chn);
    // A thread still running would end the process with its object: it is stopped and joined.
    ~ivps_dispatch();
    bool start(int32_t device);
    bool stop();
    void join();
    void regist_sink(sinker* sink);
    void unregist_sink(sinker* sink);
    bool dispatch_frame(const ZV_VIDEO_FRAME_T& frame);
    // Holds the thread before its next fetch until resume() or stop().
    void paused();
    void resume();
    void wait();
    bool started() const { return m_started; }

private:
    void dispatch_thread(int32_t device);

    int32_t m_grp;
    int32_t m_chn;
    std::list<sinker*> m_sinks;
    std::mutex m_sink_mtx;  // guards m_sinks; held while a record is handed to the sinks
    std::mutex m_pause_mtx;  // orders writes of m_paused with waits on m_pause_cv
    std::condition_variable m_pause_cv;
    quil::threadx m_worker;
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_started{false};
};

class venc_dispatch {
public:
    venc_dispatch(int32_t chn, uint32_t buf_size);
    // A thread still running would end the process with its object: it is stopped and joined.
    ~venc_dispatch();
    bool start(int32_t device);
    bool stop();
    void join();
    void register_sink(sinker* sink);
    void unregister_sink(sinker* sink);
    void unregister_all_sinks();
    bool dispatch_stream(const ZV_VENC_STREAM_T& stream);
    bool started() const { return m_started; }

private:
    void dispatch_thread(int32_t device);

    int32_t m_chn;
    uint32_t m_buf_size;  // initial capacity of the host stream buffer
    std::list<sinker*> m_sinks;
    std::mutex m_sink_mtx;  // guards m_sinks; held while a record is handed to the sinks
    quil::threadx m_worker;
    std::atomic<bool> m_started{false};
};

}  // namespace quillite
