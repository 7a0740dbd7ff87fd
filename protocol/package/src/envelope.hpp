#pragma once

// Shared machinery of the four root classes: the same algorithms over the host envelope
// (quil.request.Payload) and the card envelope (quil.response.Payload).

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include <google/protobuf/arena.h>

#include "check.hpp"
#include "package.hpp"
#include "protocol/request.pb.h"
#include "protocol/response.pb.h"

namespace quil {
namespace pkg {
namespace detail {

constexpr unsigned inline_frame_size = 1024;
constexpr size_t shrink_threshold = 0x10000;
constexpr size_t arena_block_size = 2048;  // holds the message tree of a usual package

inline uint64_t now_seconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count()) /
           1000000000ull;
}

template <class Envelope>
void fill_version(Envelope& env, const version& v) {
    auto* ver = env.mutable_head()->mutable_version();
    ver->set_major_v(v.major_v);
    ver->set_minor_v(v.minor_v);
    ver->set_patch_v(v.patch_v);
}

template <class Envelope>
version read_version(const Envelope& env) {
    const auto& v = env.head().version();
    return version{v.major_v(), v.minor_v(), v.patch_v()};
}

template <class Envelope>
environment read_env(const Envelope& env) {
    const auto& e = env.head().env();
    return environment{e.pid(), e.tid()};
}

// The envelope of a decoded package and every message under it, on an arena whose first block is
// part of the object: a package of usual size costs no heap allocation for its messages, and
// `renew` drops the whole tree at once (the first block stays for the next one). Only the parser
// fills it, which makes every string before it copies into it; a setter that copy-constructs a
// string on an arena is not safe against a failing allocation, so the encoding side keeps its
// messages on the heap.
template <class Envelope>
struct arena_envelope {
    alignas(std::max_align_t) char m_block[arena_block_size];
    google::protobuf::Arena m_arena{m_block, sizeof m_block};
    Envelope* m_envelope = google::protobuf::Arena::CreateMessage<Envelope>(&m_arena);

    arena_envelope() = default;
    arena_envelope(const arena_envelope&) = delete;
    arena_envelope& operator=(const arena_envelope&) = delete;

    // An empty envelope in place of the old one, of which nothing stays (every pointer into the
    // old tree is void).
    void renew() {
        m_arena.Reset();
        m_envelope = google::protobuf::Arena::CreateMessage<Envelope>(&m_arena);
    }
};

// The encoding side: envelope plus frame buffers.
template <class Envelope>
struct writer {
    std::unique_ptr<Envelope> m_envelope{new Envelope()};
    uint8_t* m_buffer = nullptr;  // heap frame buffer, null until a frame over 1024 bytes
    size_t m_buffer_size = 0;     // capacity of m_buffer
    uint8_t m_inline_buffer[inline_frame_size];

    writer() { start(); }
    ~writer() { delete[] m_buffer; }
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;

    // The envelope of a new request: version 1.0.0, now, an empty body and tail.
    void start() {
        fill_version(*m_envelope, version{1, 0, 0});
        m_envelope->mutable_head()->set_timestamp(now_seconds());
        m_envelope->mutable_body();
        m_envelope->mutable_tail()->set_value(0);
    }
    // Back to a new request's envelope; a frame buffer of usual size stays for the next one.
    void restart() {
        if (m_buffer_size > shrink_threshold) {
            delete[] m_buffer;
            m_buffer = nullptr;
            m_buffer_size = 0;
        }
        m_envelope.reset(new Envelope());
        start();
    }

    google::protobuf::MessageLite* select(const module& m) {
        auto* body = m_envelope->mutable_body();
        switch (m) {
        case module::RUNTIME:
            m_envelope->mutable_head()->set_module(static_cast<quil::Module>(0));
            return body->mutable_runtime();
        case module::NATIVE:
            m_envelope->mutable_head()->set_module(static_cast<quil::Module>(1));
            return body->mutable_native();
        default:
            PKG_LOG("unknown package module {}", static_cast<int>(m));
            PKG_ASSERT_LINE("unknown package module %d", static_cast<int>(m));
            return nullptr;
        }
    }

    // Makes room for a frame of `length` bytes; null when no memory could be had.
    uint8_t* frame_buffer(size_t length) {
        if (length <= inline_frame_size)
            return m_inline_buffer;
        const bool too_small = m_buffer == nullptr || m_buffer_size < length;
        const bool shrink = length <= shrink_threshold && m_buffer_size > shrink_threshold;
        if (too_small || shrink) {
            delete[] m_buffer;
            m_buffer = nullptr;
            m_buffer_size = 0;
            m_buffer = new (std::nothrow) uint8_t[length];
            if (!m_buffer)
                return nullptr;
            m_buffer_size = length;
        }
        return m_buffer;
    }

    const uint8_t* encode(const head& frame_head, unsigned& size) {
        size = 0;
        if (frame_head.seq_num == 0) {
            PKG_LOG("encode package fail, seq num is 0");
            return nullptr;
        }
        m_envelope->mutable_head()->set_seq_num(frame_head.seq_num);
        m_envelope->mutable_tail()->set_value(0);
        const size_t n = m_envelope->ByteSizeLong();
        if (n > static_cast<size_t>(INT_MAX) - sizeof(head)) {
            PKG_LOG("encode request module {} message fail", static_cast<int>(m_envelope->head().module()));
            return nullptr;
        }
        const size_t length = n + sizeof(head);
        uint8_t* out = frame_buffer(length);
        if (!out) {
            PKG_LOG("encode request module {} message fail, no memory for {} bytes",
                    static_cast<int>(m_envelope->head().module()), length);
            return nullptr;
        }
        std::memcpy(out, &frame_head, sizeof(head));
        if (!m_envelope->SerializePartialToArray(out + sizeof(head), static_cast<int>(n))) {
            PKG_LOG("encode request module {} message fail", static_cast<int>(m_envelope->head().module()));
            return nullptr;
        }
        size = static_cast<unsigned>(length);
        return out;
    }
};

// The decoding side: the envelope alone.
template <class Envelope>
struct reader : arena_envelope<Envelope> {
    using arena_envelope<Envelope>::m_envelope;

    bool check_payload() const {
        const Envelope& env = *m_envelope;
        if (env.has_head() && env.has_body() && env.has_tail()) {
            const int m = static_cast<int>(env.head().module());
            if (m == 0) {
                if (env.body().has_runtime())
                    return true;
            } else if (m == 1) {
                if (env.body().has_native())
                    return true;
            } else {
                PKG_LOG("unknown package module {}", m);
                PKG_ASSERT_LINE("unknown package module %d", m);
            }
        }
        PKG_LOG("invalid response message payload");
        return false;
    }

    bool decode(const void* data, unsigned size) {
        if (data == nullptr || size <= sizeof(head)) {
            PKG_LOG("invalid response message, size: {}", size);
            return false;
        }
        const size_t body = size - sizeof(head);
        this->renew();  // the previous package's tree goes as a whole, not message by message
        if (body > static_cast<size_t>(INT_MAX) ||
            !m_envelope->ParseFromArray(static_cast<const uint8_t*>(data) + sizeof(head), static_cast<int>(body))) {
            PKG_LOG("decode response message fail");
            return false;
        }
        return check_payload();
    }

    module get_module(bool report) const {
        const int m = static_cast<int>(m_envelope->head().module());
        if (m == 0)
            return module::RUNTIME;
        if (m == 1)
            return module::NATIVE;
        if (report) {
            PKG_LOG("unknown package module {}", m);
            PKG_ASSERT_LINE("unknown package module %d", m);
        }
        return module::UNKNOWN;
    }
};

}  // namespace detail
}  // namespace pkg
}  // namespace quil
