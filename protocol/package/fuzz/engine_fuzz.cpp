// The engine decoders over hostile frames: the card's reading of a host call (and the answer it
// builds under the received frame head), and the host's reading of a reply.
#include <cstdint>
#include <cstring>

#include "runtime/engine.hpp"
#include "runtime_frame.hpp"

namespace eng = quil::pkg::runtime::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto frame = quil_fuzz::frame_of_input(2, data, size);
    if (frame.size() > 0xFFFFFFFFu)
        return 0;
    const unsigned n = static_cast<unsigned>(frame.size());

    quil::pkg::device::engine_response call;
    const bool ok = call.decode(frame.data(), n);
    const eng::desc io = call.get_param_io();
    if (!ok && (!io.inputs.empty() || call.get_param_handle() != 0))
        __builtin_trap();  // a refused package leaves nothing to read
    if (call.get_api() > eng::API::GET_AFFINITY)
        __builtin_trap();  // only a checked api is recorded
    if (ok && (io.inputs.empty() || io.outputs.empty()) && call.get_api() == eng::API::RUN)
        __builtin_trap();
    (void)call.get_param_npu_type();
    (void)call.get_param_context();
    (void)call.get_param_address();
    (void)call.get_param_size();
    (void)call.get_param_group();
    (void)call.get_param_affinity();

    quil::pkg::device::engine_request reply;
    reply.set_api(ok ? call.get_api() : eng::API::UNKNOWN);
    reply.set_status(ok ? 0 : -1);
    if (frame.size() >= sizeof(quil::pkg::head)) {
        quil::pkg::head h;
        std::memcpy(&h, frame.data(), sizeof(h));
        unsigned reply_size = 0;
        const uint8_t* out = reply.encode(h, reply_size);
        if (h.seq_num != 0 && (out == nullptr || std::memcmp(out, frame.data(), sizeof(h)) != 0))
            __builtin_trap();
    }

    quil::pkg::host::engine_response answer;
    if (answer.decode(frame.data(), n)) {
        (void)answer.get_param_meta();
        (void)answer.get_param_engine_version();
        (void)answer.get_param_model_version();
    } else if (answer.get_api_type() > eng::API::GET_AFFINITY) {
        __builtin_trap();
    }
    return 0;
}
