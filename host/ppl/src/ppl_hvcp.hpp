#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "hvcp.hpp"
#include "ippl.hpp"
#include "whole_frame.hpp"
#include "quillite/ivps.hpp"
#include "quillite/vdec.hpp"

namespace quil {
namespace ppl {

// Decode and, when the decoder alone cannot deliver 1024x576 NV12, image processing; each frame
// to the hvcp stage.
class ppl_hvcp : public ippl {
public:
    ppl_hvcp(int32_t id, int32_t device, const quil_ppl_hvcp_attr* attr);
    ~ppl_hvcp() override;

    int32_t init() override;
    int32_t deinit() override;
    int32_t start() override;
    int32_t stop() override;
    int32_t send_stream(const quil_ppl_input_stream* stream, int32_t timeout) override;
    int32_t get_attr(const char* name, void* value) override;
    int32_t set_attr(const char* name, const void* value) override;

private:
    ZV_MOD_INFO_T vdec_end() const;
    ZV_MOD_INFO_T ivps_end() const;

    int32_t m_id;
    int32_t m_device;
    quil_ppl_hvcp_attr m_attr;
    std::unique_ptr<quillite::vdec> m_vdec;
    std::unique_ptr<quillite::ivps> m_ivps;
    std::unique_ptr<quillite::hvcp> m_hvcp;
    quillite::quillite_hvcp_frame_spec m_spec{};
    const uint32_t m_vdec_bufs = 8;  // frame buffer count and output FIFO depth
    // Output FIFO depth 4, the engine's job, the dispatch thread's frame and three frames queued
    // at the stage: with fewer, the engine waits for a free block while the host holds frames.
    const uint32_t m_ivps_blk_cnt = 9;
    const uint32_t m_ivps_engine = ZV_IVPS_ENGINE_TDP;
    std::atomic<bool> m_started{false};
    whole_frame m_frames;  // the check of the packets sent
};

}  // namespace ppl
}  // namespace quil
