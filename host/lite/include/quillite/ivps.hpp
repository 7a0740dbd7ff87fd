#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "quillite/dispatch.hpp"
#include "quillite/types.hpp"

namespace quillite {

// One card image-processing group with up to five output channels, each linked on the card or
// served by a dispatcher. Calls: init, register_sink, start, send_frame.., stop, deinit.
class ivps {
public:
    ivps();
    ~ivps();
    ivps(const ivps&) = delete;
    ivps& operator=(const ivps&) = delete;

    bool check_attr(const quillite_ivps_attr& attr);
    int32_t init(const quillite_ivps_attr& attr);
    void set_pipline_attr(ZV_IVPS_PIPELINE_ATTR_T& pipeline, int32_t index, const quillite_ivps_chn_attr& chn);
    int32_t start(int32_t device);
    int32_t send_frame(const ZV_VIDEO_FRAME_T& frame, int32_t timeout);
    int32_t stop();
    int32_t deinit();
    int32_t register_sink(int32_t chn, sinker* sink);
    int32_t unregister_sink(int32_t chn, sinker* sink);

    int32_t grp() const { return m_grp; }

private:
    void disable_chns(uint32_t count);

    quillite_ivps_attr m_attr;
    int32_t m_grp = -1;
    std::atomic<bool> m_started{false};
    std::unique_ptr<ivps_dispatch> m_dispatch[5];
};

}  // namespace quillite
