#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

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

// The encoder channel's sink of a transcode pipeline: each encoded stream to the callback.
class venc_sinker : public sinker {
public:
    venc_sinker(void* ppl, quil_ppl_callback callback, void* userdata)
        : m_ppl(ppl), m_callback(callback), m_userdata(userdata) {}
    int32_t recv_frame(const quillite_frame& frame) override;

private:
    void* m_ppl;
    quil_ppl_callback m_callback;
    void* m_userdata;
};

}  // namespace quillite

namespace quil {
namespace ppl {

// Decode, image processing only when the output is larger than the input, encode; the modules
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

    int32_t m_device;
    int32_t m_id;
    quil_ppl_transcode_attr m_attr;
    std::unique_ptr<quillite::vdec> m_vdec;
    std::unique_ptr<quillite::venc> m_venc;
    std::unique_ptr<quillite::ivps> m_ivps;
    quillite::venc_sinker m_sinker;
    std::atomic<bool> m_started{false};
    whole_frame m_frames;  // the check of the packets sent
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
