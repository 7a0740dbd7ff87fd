#pragma once

// Peer-to-peer units: the cards of a unit get a window of their memory and the table of all the
// unit's cards; bandwidth tests run one thread per testing card. Each exported call works on a
// fresh object; only the unit record outlives it.

#include <cstdint>

#include "p2p_info.h"
#include "quil_rt_api.h"
#include "runtime/p2p.hpp"
#include "threadx.hpp"

namespace quil::rt {

class p2p {
public:
    p2p() = default;
    ~p2p();  // joins every test thread still held
    p2p(const p2p&) = delete;
    p2p& operator=(const p2p&) = delete;

    // The host driver's record; 0, or negative on failure.
    int get_p2p_config(p2p_device_config_t* config);
    quilError malloc_device_cmm(u32 device, u32 size, u64* addr);
    quilError free_device_cmm(u32 device, u64 addr);
    // The table the request holds to one card, and its removal.
    quilError setup_device_p2pcfg(u32 device, s32 timeout);
    quilError remove_device_p2pcfg(u32 device, s32 timeout);

    quilError create(const quilrtP2PUnitConfig* config, quilrtP2PUnit** unit);
    quilError destory(quilrtP2PUnit* unit);
    quilError run_bandwidth_tests(quilrtP2PUnit* unit, quilrtP2PTestSet* tests);
    quilError fetch_test_results();
    // One test: `config` a quilrtP2PTestConfig, `result` its p2p_bwt_result_t.
    void test_thread(void* config, void* result, int* status);

private:
    quilError undo(quilrtP2PUnit* record, const bool* configured, quilrtP2PUnit** unit);

    quil::threadx m_threads[QUIL_P2P_MAX_TESTS];
    int m_status[QUIL_P2P_MAX_TESTS] = {};  // of each test, written by its thread only
    quil::pkg::host::p2p_request m_request;
    quil::pkg::host::p2p_response m_response;
};

}  // namespace quil::rt
