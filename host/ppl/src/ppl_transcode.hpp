#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ippl.hpp"
#include "whole_frame.hpp"
#include "quillite/ivps.hpp"
#include "quillite/vdec.hpp"
#include "quillite/venc.hpp"

namespace quil {
namespace ppl {

class ppl_transcode;

}  // namespace ppl
}  // namespace quil

namespace quillite {

// The encoder channel's sink of a transcode pipeline: each encoded stream to the callback, and
// a count of the streams whose callback has returned.
class venc_sinker : public sinker {
public:
    venc_sinker(void* ppl, quil_ppl_callback callback, void* userdata)
        : m_ppl(ppl), m_callback(callback), m_userdata(userdata) {}
    int32_t recv_frame(const quillite_frame& frame) override;
    uint64_t delivered() const { return m_delivered.load(std::memory_order_acquire); }
    bool in_callback() const { return m_in_callback.load(std::memory_order_acquire); }
    void reset_count() { m_delivered.store(0, std::memory_order_release); }

private:
    void* m_ppl;
    quil_ppl_callback m_callback;
    void* m_userdata;
    std::atomic<uint64_t> m_delivered{0};
    std::atomic<bool> m_in_callback{false};
};

}  // namespace quillite

namespace quil {
namespace ppl {

// Decode, image processing only when the output is larger than the input (JPEG: when it differs
// from the input rounded up to even, the JPEG decoder having no scaler), encode; the modules
// linked on the card, the encoded streams to the callback.
class ppl_transcode : public ippl {
public:
    ppl_transcode(int32_t id, int32_t device, const quil_ppl_transcode_attr* attr);
    ~ppl_transcode() override;

    int32_t init() override;
    int32_t deinit() override;
    int32_t start() override;
    int32_t stop() override;
    int32_t send_stream(const quil_ppl_input_stream* stream, int32_t timeout) override;
    int32_t get_attr(const char* name, void* value) override;
    int32_t set_attr(const char* name, const void* value) override;

private:
    void link_modules(bool link);
    // The end of the stream: an end of stream was sent after the last picture, and every picture
    // sent since start has come out of the callback or was one the decoder could not decode; or,
    // pictures lost on the card, nothing moved for k_settle_ms with decoder and encoder idle.
    bool stream_ended();
    bool jpeg() const { return m_attr.vdec.codec == PT_JPEG || m_attr.vdec.codec == PT_MJPEG; }

    int32_t m_device;
    int32_t m_id;
    quil_ppl_transcode_attr m_attr;
    std::unique_ptr<quillite::vdec> m_vdec;
    std::unique_ptr<quillite::venc> m_venc;
    std::unique_ptr<quillite::ivps> m_ivps;
    quillite::venc_sinker m_sinker;
    std::atomic<bool> m_started{false};
    whole_frame m_frames;  // the check of the packets sent
    std::atomic<uint64_t> m_sent{0};   // pictures the decoder took since start
    std::atomic<bool> m_eos{false};    // an end of stream was taken after the last picture
    std::mutex m_settle_mtx;           // guards the two below
    uint64_t m_settle_out = 0;         // packs out when the card was last seen still
    int64_t m_settle_since = -1;       // since when (ms), -1 not yet
    // settings by name
    uint32_t m_vdec_blk_cnt = 8;
    uint32_t m_vdec_out_depth = 4;
    uint32_t m_ivps_in_depth = 4;
    uint32_t m_ivps_out_depth = 0;
    uint32_t m_ivps_blk_cnt = 5;
    uint32_t m_ivps_engine = ZV_IVPS_ENGINE_TDP;
    uint32_t m_venc_in_depth = 4;
    uint32_t m_venc_out_depth = 4;
    int32_t m_venc_stop_wait = 0;
};

}  // namespace ppl
}  // namespace quil
