// The p2p decoders over hostile frames: the card's reading of a host request (and the answer it
// builds under the received frame head), and the host's reading of a reply.
#include <cstdint>
#include <cstring>

#include "runtime/p2p.hpp"
#include "runtime_frame.hpp"

namespace p2p = quil::pkg::runtime::p2p;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto frame = quil_fuzz::frame_of_input(3, data, size);
    if (frame.size() > 0xFFFFFFFFu)
        return 0;
    const unsigned n = static_cast<unsigned>(frame.size());

    quil::pkg::device::p2p_response call;
    const bool ok = call.decode(frame.data(), n);
    const auto configs = call.get_p2p_config();
    const auto tests = call.get_bandwidth_test_config();
    if (configs.size() > p2p::max_p2p_configs || tests.size() > p2p::max_bwt_configs)
        __builtin_trap();  // the driver records hold no more
    if (!ok && (!configs.empty() || !tests.empty()))
        __builtin_trap();  // a refused package leaves nothing to read
    if (static_cast<int>(call.get_api()) < 0 || call.get_api() > p2p::API::P2P_REMOVE_CONFIG)
        __builtin_trap();  // only a checked api is recorded
    (void)call.get_bandwidth_test_timeout();

    quil::pkg::device::p2p_request reply;
    reply.set_api(ok ? call.get_api() : p2p::API::UNKNOWN);
    reply.set_status(ok ? 0 : -1);
    p2p::bwt_result results[p2p::max_bwt_configs] = {};
    for (size_t i = 0; i < tests.size(); ++i)
        results[i].target_id = tests[i].target_id;
    reply.set_bandwidth_test_result(results, static_cast<unsigned>(tests.size()));
    if (frame.size() >= sizeof(quil::pkg::head)) {
        quil::pkg::head h;
        std::memcpy(&h, frame.data(), sizeof(h));
        unsigned reply_size = 0;
        const uint8_t* out = reply.encode(h, reply_size);
        if (h.seq_num != 0 && (out == nullptr || std::memcmp(out, frame.data(), sizeof(h)) != 0))
            __builtin_trap();
    }

    quil::pkg::host::p2p_response answer;
    if (answer.decode(frame.data(), n))
        (void)answer.get_bandwidth_test_result();
    else if (static_cast<int>(answer.get_api()) < 0 || answer.get_api() > p2p::API::P2P_REMOVE_CONFIG)
        __builtin_trap();
    return 0;
}
