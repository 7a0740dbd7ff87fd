// Card-side native decoder: a received frame is hostile. The first input byte picks the module
// whose card classes read the rest (the envelope behind a fixed frame head); a decoded call is
// read in every way the worker reads one, then answered and the answer read back by the host.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "native/modules.hpp"
#include "quil_package.hpp"

namespace {

using quil::pkg::uint8_array;
namespace native = quil::pkg::native;
namespace host = quil::pkg::host;
namespace device = quil::pkg::device;

void check(bool ok) {
    if (!ok)
        std::abort();
}

template <class CardResponse, class CardRequest, class HostResponse>
void exercise(const uint8_t* frame, unsigned size) {
    using api_type = typename CardResponse::api_type;
    CardResponse call;
    if (!call.decode(frame, size)) {
        // nothing half-decoded is offered for dispatch
        check(static_cast<int32_t>(call.get_api()) == native::invalid_api);
        check(call.get_payload() == nullptr && call.get_data_count() == 0);
        return;
    }
    const api_type api = call.get_api();
    const int count = call.get_data_count();
    check(count >= 0);
    uint8_t small[16];
    for (int i = -1; i <= count; ++i) {
        const uint64_t n = call.get_data_size(i);
        const std::string& e = call.get_data(i);
        check(e.size() == n);
        uint8_array view{};
        if (call.get_arg(i, &view)) {
            check(i >= 0 && i < count && view.size == n);
            volatile uint8_t sink = 0;
            for (uint32_t k = 0; k < view.size; ++k)
                sink = sink ^ view.data[k];
        }
        if (n <= sizeof(small))
            call.get_data(i, small, static_cast<size_t>(n));
    }
    int32_t first = 0;
    uint8_array second{};
    call.unpack(api, &first, &second);

    // the worker's answer under the received head
    CardRequest reply;
    check(reply.pack(api, int32_t{0}, second));
    unsigned reply_size = 0;
    const uint8_t* answer = reply.encode(*reinterpret_cast<const quil::pkg::head*>(frame), reply_size);
    check(answer != nullptr && std::memcmp(answer, frame, sizeof(quil::pkg::head)) == 0);
    HostResponse back;
    check(back.decode(answer, reply_size));
    int32_t status = -1;
    uint8_array echoed{};
    check(back.unpack(api, &status, &echoed) && status == 0 && echoed.size == second.size);
}

using exercise_fn = void (*)(const uint8_t*, unsigned);
#define CARD(NAME) &exercise<device::NAME##_response, device::NAME##_request, host::NAME##_response>
const std::array<exercise_fn, native::module_count> g_modules = {CARD(sys), CARD(vdec), CARD(venc),   CARD(ivps),
                                                                 CARD(ive), CARD(npu),  CARD(dmadim), CARD(dsp)};
#undef CARD

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    const size_t m = data[0] % native::module_count;
    std::vector<uint8_t> frame(sizeof(quil::pkg::head) + size - 1);
    const quil::pkg::head h{quil::pkg::native_type(static_cast<uint32_t>(m), 0), 1, 0, 0, 0};
    std::memcpy(frame.data(), &h, sizeof(h));
    if (size > 1)
        std::memcpy(frame.data() + sizeof(h), data + 1, size - 1);
    g_modules[m](frame.data(), static_cast<unsigned>(frame.size()));
    return 0;
}
