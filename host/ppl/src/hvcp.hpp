#pragma once

#include <cstdint>

#include "lock_queue.hpp"
#include "quil_ppl_api.hpp"
#include "quillite/sinker.hpp"
#include "threadx.hpp"

namespace quillite {

struct quillite_hvcp_frame_spec {
    uint32_t width;
    uint32_t height;
    ZV_IMG_FORMAT_E format;
};

// The hvcp stage: a sink that queues each frame with its own pool references, and the "hvcp"
// worker that drops them and hands the frame's sequence number to the callback.
class hvcp : public sinker {
public:
    hvcp(void* ppl, int32_t device, const quillite_hvcp_attr* attr);
    ~hvcp() override;

    int32_t init();
    int32_t deinit();  // drops the references of frames still queued
    quillite_hvcp_frame_spec frame_spec() const { return m_spec; }
    int32_t start();
    int32_t stop();
    bool send_frame(const quillite_frame& record);
    int32_t recv_frame(const quillite_frame& record) override;
    bool release_frame(const quillite_frame& record);
    size_t queued() { return m_fifo.size(); }
    bool running() const { return m_thread.running(); }

private:
    void run();
    // Drops the references of every queued frame without calling back.
    void drain();

    void* m_ppl;
    int32_t m_device;
    quillite_hvcp_attr m_attr;
    quil::lock_queue<quillite_frame> m_fifo;
    quil::threadx m_thread;
    quillite_hvcp_frame_spec m_spec{};
};

}  // namespace quillite
