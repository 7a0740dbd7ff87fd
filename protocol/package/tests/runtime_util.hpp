#pragma once

// Helpers of the runtime, memory and system package tests: frames, crafted envelopes, the two
// directions of the link, and checks of what reached the log and standard error.

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "logger.hpp"
#include "package.hpp"
#include "protocol/request.pb.h"
#include "protocol/response.pb.h"
#include "runtime/runtime.hpp"

namespace quil_test {

using bytes = std::vector<uint8_t>;

class log_environment : public ::testing::Environment {
    void SetUp() override { log_capture::install(); }
};

inline quil::pkg::head make_head(uint32_t type, uint64_t seq = 1) { return quil::pkg::head{type, seq, 3, 4, 5}; }

inline bytes frame_of(const quil::pkg::head& h, const std::string& envelope) {
    const auto* raw = reinterpret_cast<const uint8_t*>(&h);
    bytes out(raw, raw + sizeof(h));
    out.insert(out.end(), envelope.begin(), envelope.end());
    return out;
}

inline bytes to_bytes(const uint8_t* data, unsigned size) { return data ? bytes(data, data + size) : bytes(); }
inline bytes to_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

inline const quil::pkg::head& head_of(const bytes& frame) {
    return *reinterpret_cast<const quil::pkg::head*>(frame.data());
}

template <class Response>
bool decode(const Response& r, const bytes& frame) {
    return r.decode(frame.data(), static_cast<unsigned>(frame.size()));
}

// A top-level envelope as the library writes it, with the runtime branch (its head present)
// filled by `fill`.
template <class Top, class Fill>
std::string craft(int top_module, Fill fill) {
    Top top;
    top.mutable_head()->set_seq_num(1);
    top.mutable_head()->mutable_version()->set_major_v(1);
    top.mutable_head()->set_module(static_cast<quil::Module>(top_module));
    top.mutable_tail();
    if (top_module == 1) {
        top.mutable_body()->mutable_native();
    } else {
        auto* rt = top.mutable_body()->mutable_runtime();
        rt->mutable_head();
        fill(rt);
    }
    return top.SerializeAsString();
}

// The two directions of the link: what the host sends and the card reads, and back.
struct to_card {
    using runtime_request = quil::pkg::host::runtime_request;
    using runtime_response = quil::pkg::device::runtime_response;
    using top = quil::request::Payload;
    static constexpr const char* name = "host to card";
};
struct to_host {
    using runtime_request = quil::pkg::device::runtime_request;
    using runtime_response = quil::pkg::host::runtime_response;
    using top = quil::response::Payload;
    static constexpr const char* name = "card to host";
};

// The top-level envelope of a frame, parsed by hand.
template <class Top>
Top parse_top(const bytes& frame) {
    Top top;
    EXPECT_GT(frame.size(), sizeof(quil::pkg::head));
    if (frame.size() > sizeof(quil::pkg::head)) {
        EXPECT_TRUE(top.ParseFromArray(frame.data() + sizeof(quil::pkg::head),
                                       static_cast<int>(frame.size() - sizeof(quil::pkg::head))));
    }
    return top;
}

// Captures what a block writes to standard error (the assert lines).
class stderr_capture {
public:
    stderr_capture() { ::testing::internal::CaptureStderr(); }
    std::string take() {
        if (!m_taken) {
            m_text = ::testing::internal::GetCapturedStderr();
            m_taken = true;
        }
        return m_text;
    }
    ~stderr_capture() { take(); }

private:
    bool m_taken = false;
    std::string m_text;
};

// What the package library logged since the last mark, up to a sentinel line written now, so
// that an absent line is known to be absent and not merely late.
inline std::string package_lines_since_mark() {
    static int counter = 0;
    const std::string sentinel = "sentinel " + std::to_string(++counter);
    QUIL_LOG(::spdlog::level::err, "test", "{}", sentinel);
    EXPECT_TRUE(log_capture::wait_for(sentinel));
    const std::string text = log_capture::since_mark();
    std::string lines;
    size_t pos = 0;
    while ((pos = text.find("[package]", pos)) != std::string::npos) {
        const size_t end = text.find('\n', pos);
        lines += text.substr(pos, end - pos) + "\n";
        pos = end;
    }
    return lines;
}

}  // namespace quil_test
