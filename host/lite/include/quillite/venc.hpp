#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "quillite/dispatch.hpp"
#include "quillite/types.hpp"

namespace quillite {

// One card encoder channel whose streams reach the sinks as host copies. Calls: init,
// register_sink, start, stop, deinit; query_status at any time after init.
class venc {
public:
    venc();
    ~venc();
    venc(const venc&) = delete;
    venc& operator=(const venc&) = delete;

    bool check_attr(const quillite_venc_attr& attr);
    int32_t init(const quillite_venc_attr& attr);
    int32_t start(int32_t device);
    int32_t stop();
    int32_t deinit();
    int32_t query_status(ZV_VENC_CHN_STATUS_T& status);
    int32_t register_sink(sinker* sink);
    int32_t unregister_sink(sinker* sink);

    int32_t chn() const { return m_chn; }

private:
    int32_t m_chn = -1;
    std::unique_ptr<venc_dispatch> m_dispatch;
    std::atomic<bool> m_started{false};
};

}  // namespace quillite
