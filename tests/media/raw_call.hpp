#pragma once

// A call object of one module whose requests a test builds element by element, and the 4-byte
// status its reply answers.

#include <cstdint>

#include "native.hpp"
#include "native/modules.hpp"

namespace media_e2e {

template <class REQ, class RSP, quil::pkg::native::module M>
struct raw_call : quil::proxy::native<REQ, RSP> {
    static constexpr quil::pkg::native::module module_number = M;
    raw_call() : quil::proxy::native<REQ, RSP>(M) {}
    // Sends what the test packed; element 0 of the reply as a 4-byte status, or 0x7fffffff when
    // the reply has none.
    int32_t status_reply(int32_t timeout = -1) {
        if (int32_t rc = this->invoke(timeout, nullptr))
            return rc;
        int32_t s = 0;
        return this->m_rsp.get_data_count() >= 1 && this->m_rsp.get_data(0, &s, sizeof s) ? s : 0x7fffffff;
    }
    // Packs `args` for `api` and sends them as status_reply does; 0x7ffffffe when they cannot be
    // packed.
    template <class API, class... Args>
    int32_t call(API api, Args... args) {
        if (!this->m_req.pack(api, args...))
            return 0x7ffffffe;
        return status_reply();
    }
};

}  // namespace media_e2e
