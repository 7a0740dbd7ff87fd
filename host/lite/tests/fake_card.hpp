#pragma once

// A recording fake of the proxy, system, pool and runtime calls that the lite and pipeline
// libraries make: every call is logged by name, results can be scripted per name, the fetch
// calls serve queued records and wait (bounded) like the card's.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "quil_dmadim_api.h"
#include "quil_rt_api.h"
#include "quil_sys_api.h"
#include "quillite/types.hpp"

namespace fake {

struct card {
    std::mutex mtx;  // guards everything below
    std::condition_variable cv;
    std::vector<std::string> calls;
    std::map<std::string, std::deque<int32_t>> scripted;  // results per call name, then 0
    // records the calls carried
    ZV_VDEC_MOD_ATTR_T vdec_mod{};
    ZV_VENC_MOD_ATTR_T venc_mod{};
    ZV_VDEC_GRP_ATTR_T grp_attr{};
    ZV_VDEC_CHN_ATTR_T chn_attr[3]{};
    ZV_IVPS_PIPELINE_ATTR_T pipeline{};
    ZV_VENC_CHN_ATTR_T venc_attr{};
    ZV_VDEC_GRP_STATUS_T vdec_status{};  // what QUIL_VDEC_QueryStatus answers
    std::string shell_cmd;
    std::vector<ZV_MOD_INFO_T> links;  // live card links
    std::map<uint32_t, int> refs;      // pool references taken minus dropped, per block
    // the fetch calls' queues: {result, record}; closed by stopping reception
    std::deque<std::pair<int32_t, ZV_VIDEO_FRAME_INFO_T>> vdec_frames;
    std::deque<std::pair<int32_t, ZV_VIDEO_FRAME_T>> ivps_frames;
    std::deque<std::pair<int32_t, ZV_VENC_STREAM_T>> venc_streams;
    bool vdec_open = true, venc_open = true;
    int32_t next_id = 0;
    std::vector<int32_t> devices{1};
    int contexts = 0;  // live contexts made by quilrtCreateContext
    // card buffers of quilrtMalloc (address -> size) and, per buffer, the card address that
    // QUIL_DMA_MemCopy last copied into it: a copy to the host from it reads that origin's bytes
    std::map<uint64_t, size_t> card_buffers;
    std::map<uint64_t, uint64_t> staged_from;
    uint64_t next_buffer = 0x7f000000;
};

card& get();
void reset();
// Calls of `name` so far.
int count(const std::string& name);
// The calls whose names start with `prefix`, in order.
std::vector<std::string> calls(const std::string& prefix = "");
void script(const std::string& name, std::vector<int32_t> results);
void push_vdec(int32_t rc, const ZV_VIDEO_FRAME_INFO_T& info);
void push_ivps(int32_t rc, const ZV_VIDEO_FRAME_T& frame);
void push_venc(int32_t rc, const ZV_VENC_STREAM_T& stream);
// The byte quilrtMemcpy writes at `offset` of a copy from card address `src`.
inline uint8_t card_byte(uint64_t src, size_t offset) { return static_cast<uint8_t>(src * 7 + offset * 13); }
// Waits up to 20 s until `pred` holds under the fake's lock.
template <typename P>
bool wait_until(P pred) {
    card& c = get();
    std::unique_lock<std::mutex> lock(c.mtx);
    return c.cv.wait_for(lock, std::chrono::seconds(20), [&] { return pred(c); });
}

}  // namespace fake
