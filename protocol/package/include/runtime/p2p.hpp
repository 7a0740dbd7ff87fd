#pragma once

#include <memory>
#include <vector>

#include "runtime/p2p/type.hpp"
#include "runtime/runtime.hpp"

namespace quil {
namespace pkg {

// Peer-to-peer packages: runtime packages of module P2P. The host builds setup, bandwidth test
// and remove requests with p2p_request and reads the card's reply with p2p_response; the card
// reads the request with its p2p_response and answers with its p2p_request. No operation throws:
// a builder that fails (bad argument, out of memory) makes the next encode fail; a reader that
// fails returns empty data. A response whose last decode failed keeps the api of the last head
// that passed the check (0 before any).

#define QUIL_PKG_P2P_LIFECYCLE(CLASS)                                                             \
public:                                                                                           \
    CLASS();                                                                                      \
    CLASS(CLASS&& other) noexcept;                                                                \
    CLASS& operator=(CLASS&& other) noexcept;                                                     \
    ~CLASS() override;                                                                            \
                                                                                                  \
private:                                                                                          \
    struct impl;                                                                                  \
    std::unique_ptr<impl> m_impl;                                                                 \
                                                                                                  \
public:

namespace host {

class p2p_request : public runtime_request {
    QUIL_PKG_P2P_LIFECYCLE(p2p_request)
    // The frame of the request; null with size 0 when encoding fails or a builder failed.
    const uint8_t* encode(const head& frame_head, unsigned& size) const override;

    // Replaces the unit's configuration list by the `n` records of `configs`.
    void setup_p2p_config(const runtime::p2p::p2p_config* configs, unsigned n) const;
    // Replaces the target list by the `n` records of `configs`; `timeout` in ms, negative: none.
    void start_bandwidth_test(const runtime::p2p::bwt_config* configs, unsigned n, int timeout) const;
    // Only the api changes: lists set earlier on this object travel with the request.
    void remove_p2p_config() const;
};

class p2p_response : public runtime_response {
    QUIL_PKG_P2P_LIFECYCLE(p2p_response)
    bool decode(const void* data, unsigned size) const override;

    runtime::p2p::API get_api() const;  // the api of the last head that passed the check
    int get_status() const;
    std::vector<runtime::p2p::bwt_result> get_bandwidth_test_result() const;
};

}  // namespace host

namespace device {

class p2p_response : public runtime_response {
    QUIL_PKG_P2P_LIFECYCLE(p2p_response)
    // True for a p2p request with a known api and lists within the driver's limits.
    bool decode(const void* data, unsigned size) const override;

    runtime::p2p::API get_api() const;  // the api of the last head that passed the check
    std::vector<runtime::p2p::p2p_config> get_p2p_config() const;
    std::vector<runtime::p2p::bwt_config> get_bandwidth_test_config() const;
    int get_bandwidth_test_timeout() const;
    void remove_p2p_config();  // does nothing
};

class p2p_request : public runtime_request {
    QUIL_PKG_P2P_LIFECYCLE(p2p_request)
    // The frame of the reply; null with size 0 when encoding fails or a setter failed.
    const uint8_t* encode(const head& frame_head, unsigned& size) const override;

    void set_api(runtime::p2p::API api) const;  // any value is stored unchanged
    void set_status(int status) const;
    // Replaces the result list by the `n` records of `results`.
    void set_bandwidth_test_result(const runtime::p2p::bwt_result* results, unsigned n) const;
};

}  // namespace device

#undef QUIL_PKG_P2P_LIFECYCLE

}  // namespace pkg
}  // namespace quil
