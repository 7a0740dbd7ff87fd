#pragma once

#include <cstdint>

#include "pkg/fixture.hpp"
#include "runtime/control.hpp"
#include "runtime/latency.hpp"
#include "runtime/log.hpp"
#include "runtime/p2p.hpp"
#include "runtime/runtime.hpp"

// The runtime package checks: packages with named setters and getters in place of argument
// lists. A case fills the host request, checks its way to the card reader, fills the card's reply
// and checks its way back (R1 to R4 and the two head checks around its own comparisons).
namespace quil {
namespace checks {

template <class REQ_ENC, class REQ_DEC, class RSP_ENC, class RSP_DEC>
class RuntimeTest : public PackageTest<REQ_ENC, REQ_DEC, RSP_ENC, RSP_DEC> {
    using base = PackageTest<REQ_ENC, REQ_DEC, RSP_ENC, RSP_DEC>;

protected:
    explicit RuntimeTest(quil::pkg::runtime::module mod)
        : base((static_cast<uint32_t>(mod) << 8) | static_cast<uint32_t>(quil::pkg::module::RUNTIME)) {}

    QUIL_PACKAGE_TEST_MEMBERS(base);

    // R1, R2 and the request head check.
    void SendRequest() {
        EXPECT_NE(nullptr, msg = m_req_encode.encode(m_head, msg_len));
        EXPECT_EQ(true, m_req_decode.decode(msg, msg_len));
        CheckRequestPackageHead(msg, msg_len);
    }
    // R3, R4 and the reply head check.
    void SendResponse() {
        EXPECT_NE(nullptr, msg = m_ack_encode.encode(m_head, msg_len));
        EXPECT_EQ(true, m_ack_decode.decode(msg, msg_len));
        CheckResponsePackageHead(msg, msg_len);
    }
};

}  // namespace checks
}  // namespace quil
