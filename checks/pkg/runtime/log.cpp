// LogPkgTest: the package of a log transfer (the request names it, the reply carries the archive).
#include <memory>
#include <string>

#include "pkg/runtime/runtime.hpp"

namespace {

// This is 8 * 1048576 bytes, or 8 MiB, and sizes both the random archive and the string comparison
// below.
constexpr unsigned SIZE = 8388608;

class LogPkgTest
    : public quil::checks::RuntimeTest<quil::pkg::host::log_request, quil::pkg::device::log_response,
                                       quil::pkg::device::log_request, quil::pkg::host::log_response> {
protected:
    LogPkgTest() : RuntimeTest(quil::pkg::runtime::module::SYSTEM) {}
};

TEST_F(LogPkgTest, TransferLogTest) {
    uint32_t type, flag;
    // Random values keep a swapped or dropped field from passing by matching a default.
    m_random.randomize(type);
    m_random.randomize(flag);
    m_req_encode.set_type(type);
    m_req_encode.set_flag(flag);
    SendRequest();
    EXPECT_EQ(type, m_req_decode.get_type());
    EXPECT_EQ(flag, m_req_decode.get_flag());

    const std::string name = "quil.log.tgz";
    // The array lives on the heap because 8 MiB can exhaust a default thread stack; the trailing
    // parentheses zero it.
    std::unique_ptr<char[]> data(new char[SIZE]());
    m_random.randomize(reinterpret_cast<uint8_t*>(data.get()), SIZE);
    m_ack_encode.set_name(name);
    m_ack_encode.set_content(data.get(), SIZE);
    SendResponse();
    EXPECT_EQ(name, m_ack_decode.get_name());
    // The length is passed explicitly because random content may hold zero bytes, at which a plain
    // C-string conversion would stop.
    EXPECT_EQ(std::string(data.get(), SIZE), m_ack_decode.get_content());
}

}  // namespace
