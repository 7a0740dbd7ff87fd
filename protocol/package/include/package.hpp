#pragma once

#include <cstdint>
#include <memory>

#include "quil_package.hpp"
#include "type.hpp"

namespace google {
namespace protobuf {
class MessageLite;
}
}  // namespace google

namespace quil {
namespace pkg {

// Root package classes. A request builds one frame: the 24-byte frame head followed by the
// serialised envelope; a response parses a received frame and checks its envelope.
// Host: request encodes quil.request.Payload, response decodes quil.response.Payload.
// Card: response decodes quil.request.Payload, request encodes quil.response.Payload.
// Failures are returned (null, size 0, false) and logged, never thrown.

#define QUIL_PKG_DECLARE_REQUEST                                                                  \
public:                                                                                           \
    request();                                                                                    \
    request(request&& other) noexcept;                                                            \
    request& operator=(request&& other) noexcept;                                                 \
    virtual ~request();                                                                           \
    request(const request&) = delete;                                                             \
    request& operator=(const request&) = delete;                                                  \
                                                                                                  \
    /* Returns the frame (valid until the next encode, a move or destruction), or null. */        \
    virtual const uint8_t* encode(const head& frame_head, unsigned& size) const;                  \
                                                                                                  \
    /* Marks the body branch of `m` present and returns it; null for an unknown module. */        \
    google::protobuf::MessageLite* select(const module& m) const;                                 \
    void set_env(const environment& env) const;                                                   \
    void set_version(const version& v) const;                                                     \
    void set_timestamp(unsigned long seconds) const; /* 0: now */                                 \
    uint64_t get_seq_num() const;                                                                 \
    version get_version() const;                                                                  \
    environment get_env() const;                                                                  \
    uint64_t get_timestamp() const;                                                               \
                                                                                                  \
protected:                                                                                        \
    /* The state of a new object: the envelope rebuilt, nothing of earlier calls kept (the */     \
    /* frame buffers stay). Each level that keeps state has its own, which calls its base's; */   \
    /* the classes that can be reused offer it as `reset`. */                                     \
    void reset_state();                                                                           \
                                                                                                  \
private:                                                                                          \
    struct impl;                                                                                  \
    std::unique_ptr<impl> m_impl;

#define QUIL_PKG_DECLARE_RESPONSE                                                                 \
public:                                                                                           \
    response();                                                                                   \
    response(response&& other) noexcept;                                                          \
    response& operator=(response&& other) noexcept;                                               \
    virtual ~response();                                                                          \
    response(const response&) = delete;                                                           \
    response& operator=(const response&) = delete;                                                \
                                                                                                  \
    /* True when the frame holds a well-formed envelope. */                                       \
    virtual bool decode(const void* data, unsigned size) const;                                   \
    /* The envelope as decoded last (derived classes return their branch). */                     \
    virtual google::protobuf::MessageLite* get_payload() const;                                   \
    uint64_t get_seq_num() const;                                                                 \
    version get_version() const;                                                                  \
    environment get_env() const;                                                                  \
    uint64_t get_timestamp() const;                                                               \
    module get_module() const;                                                                    \
                                                                                                  \
protected:                                                                                        \
    /* The state of a new object: an empty envelope, nothing of the last decode kept. */         \
    void reset_state();                                                                           \
                                                                                                  \
private:                                                                                          \
    struct impl;                                                                                  \
    std::unique_ptr<impl> m_impl;

namespace host {
class request {
    QUIL_PKG_DECLARE_REQUEST
};
class response {
    QUIL_PKG_DECLARE_RESPONSE
};
}  // namespace host

namespace device {
class request {
    QUIL_PKG_DECLARE_REQUEST
};
class response {
    QUIL_PKG_DECLARE_RESPONSE
};
}  // namespace device

#undef QUIL_PKG_DECLARE_REQUEST
#undef QUIL_PKG_DECLARE_RESPONSE

}  // namespace pkg
}  // namespace quil
