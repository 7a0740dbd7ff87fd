#pragma once

// Peer-to-peer service: programs the card's peer-to-peer driver ("/dev/p2p") with the unit's
// table, runs bandwidth tests on it and drops the table. Each request opens the node itself and
// closes it before its reply. One test runs at a time per worker: a test that arrives while
// another runs is answered with -EBUSY.

#include <atomic>
#include <cstdint>

#include "p2p_info.h"
#include "runtime/p2p.hpp"
#include "threadx.hpp"
#include "worker/impl/base.hpp"
#include "worker/impl/dispatch.hpp"

namespace quil {
namespace worker {

class p2p : public base {
public:
    using request_t = pkg::device::p2p_response;  // the host's request, read
    using reply_t = pkg::device::p2p_request;     // the reply, built

    explicit p2p(stream* owner);
    ~p2p() override;
    using base::run;
    void run(const void* data, const size_t& size) override;

    int32_t P2P_SETUP_CONFIG(request_t* req, reply_t* rsp);
    int32_t P2P_START_BANDWIDTH_TEST(request_t* req, reply_t* rsp);
    int32_t P2P_REMOVE_CONFIG(request_t* req, reply_t* rsp);

private:
    // Waits for the test's results on `fd` (`timeout` ms, negative: no limit) or for `stop_fd`,
    // then fetches them into `result`; its outcome in `status` (0 or negative).
    void fetch_res_thread(int fd, int timeout, int stop_fd, p2p_bwt_result_t* result, int* status);

    threadx m_thread;                  // the result fetch of the test under way
    std::atomic<bool> m_testing{false};  // a test holds m_thread
    runtime_api<pkg::runtime::p2p::API, request_t, reply_t> m_api;
};

}  // namespace worker
}  // namespace quil
