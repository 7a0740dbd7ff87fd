// LatencyPkgTest: the latency module's blob, echoed by the card side.
#include <memory>
#include <string>

#include "pkg/runtime/runtime.hpp"

namespace {

constexpr unsigned SIZE = 8388608;

class LatencyPkgTest
    : public quil::checks::RuntimeTest<quil::pkg::host::latency_request, quil::pkg::device::latency_response,
                                       quil::pkg::device::latency_request, quil::pkg::host::latency_response> {
protected:
    LatencyPkgTest() : RuntimeTest(quil::pkg::runtime::module::SYSTEM) {}
};

TEST_F(LatencyPkgTest, LatencyLoopTest) {
    std::unique_ptr<char[]> data(new char[SIZE]());
    m_random.randomize(reinterpret_cast<uint8_t*>(data.get()), SIZE);
    m_req_encode.set_latency_data(data.get(), SIZE);
    SendRequest();
    size_t len = 0;
    const void* tmp = m_req_decode.get_latency_data(len);
    m_ack_encode.set_latency_data(tmp, static_cast<unsigned>(len));
    SendResponse();
    EXPECT_EQ(std::string(data.get(), SIZE), m_ack_decode.get_latency_data());
}

}  // namespace
