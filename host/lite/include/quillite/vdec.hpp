#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "quillite/dispatch.hpp"
#include "quillite/types.hpp"

namespace quillite {

// One card decoder group with up to three output channels, each linked on the card or served
// by a dispatcher. Calls: init, register_sink, start, send_stream.., stop, deinit.
class vdec {
public:
    vdec();
    ~vdec();
    vdec(const vdec&) = delete;
    vdec& operator=(const vdec&) = delete;

    bool check_attr(const quillite_vdec_attr& attr);
    int32_t init(const quillite_vdec_attr& attr);
    int32_t start(int32_t device);
    int32_t send_stream(const uint8_t* data, uint32_t len, uint64_t pts, uint64_t user_data, int32_t timeout);
    int32_t stop();
    int32_t reset_grp(uint32_t count);
    int32_t deinit();
    int32_t register_sink(int32_t chn, sinker* sink);
    int32_t unregister_sink(int32_t chn, sinker* sink);

    int32_t grp() const { return m_grp; }
    // The group's status (QUIL_VDEC_QueryStatus) at any time after init.
    int32_t query_status(ZV_VDEC_GRP_STATUS_T& status);
    // The output frame buffer size of one channel (0xFFFFFFFF for a codec without a rule).
    static uint32_t frame_size(ZV_PAYLOAD_TYPE_E codec, const quillite_vdec_chn_attr& chn);

private:
    void undo_init();

    quillite_vdec_attr m_attr;
    int32_t m_grp = -1;
    int32_t m_last_ret = 0;
    std::atomic<bool> m_started{false};
    std::unique_ptr<vdec_dispatch> m_dispatch[3];
};

}  // namespace quillite
