#pragma once

#include <cstdint>
#include <memory>

#include "package.hpp"
#include "protocol/runtime/request.pb.h"
#include "protocol/runtime/response.pb.h"

namespace quil {
namespace pkg {
namespace runtime {

// Runtime module of a runtime package; numbers as on the wire. UNKNOWN is only ever returned.
enum class module : uint8_t {
    SYSTEM = 0,
    MEMORY = 1,
    ENGINE = 2,
    P2P = 3,
    UNKNOWN = 127,
};

}  // namespace runtime

// Runtime roots: the runtime envelope inside the top-level `runtime` branch. A derived request
// selects its module once; a derived response decodes through here and then binds its module.
#define QUIL_PKG_DECLARE_RUNTIME_REQUEST(BASE)                                                    \
public:                                                                                           \
    runtime_request();                                                                            \
    runtime_request(runtime_request&& other) noexcept;                                            \
    runtime_request& operator=(runtime_request&& other) noexcept;                                 \
    ~runtime_request() override;                                                                  \
    /* Names the module in the runtime head and returns its payload; null when unknown. */        \
    google::protobuf::MessageLite* select(const quil::pkg::runtime::module& m) const;             \
    using BASE::select;                                                                           \
                                                                                                  \
protected:                                                                                        \
    /* The state of a new object: the runtime envelope selected again, no module payload. */      \
    void reset_state();                                                                           \
                                                                                                  \
private:                                                                                          \
    void select_runtime();                                                                          \
    struct impl;                                                                                  \
    std::unique_ptr<impl> m_impl;

#define QUIL_PKG_DECLARE_RUNTIME_RESPONSE(ENVELOPE)                                               \
public:                                                                                           \
    runtime_response();                                                                           \
    runtime_response(runtime_response&& other) noexcept;                                          \
    runtime_response& operator=(runtime_response&& other) noexcept;                               \
    ~runtime_response() override;                                                                 \
    bool decode(const void* data, unsigned size) const override;                                  \
    /* The envelope bound by the last good decode, null otherwise: the runtime envelope here, a */ \
    /* derived root's own envelope there. */                                                      \
    google::protobuf::MessageLite* get_payload() const override;                                  \
    /* The runtime envelope bound by the last good decode; null otherwise. */                     \
    ENVELOPE* get_runtime_payload() const;                                                        \
    quil::pkg::runtime::module get_module() const;                                                \
                                                                                                  \
protected:                                                                                        \
    /* The state of a new object: nothing bound, an empty envelope. */                            \
    void reset_state();                                                                           \
                                                                                                  \
private:                                                                                          \
    struct impl;                                                                                  \
    std::unique_ptr<impl> m_impl;

namespace host {
class runtime_request : public request {
    QUIL_PKG_DECLARE_RUNTIME_REQUEST(request)
};
class runtime_response : public response {
    QUIL_PKG_DECLARE_RUNTIME_RESPONSE(quil::runtime::response::Payload)
};
}  // namespace host

namespace device {
class runtime_request : public request {
    QUIL_PKG_DECLARE_RUNTIME_REQUEST(request)
};
class runtime_response : public response {
    QUIL_PKG_DECLARE_RUNTIME_RESPONSE(quil::runtime::request::Payload)
};
}  // namespace device

#undef QUIL_PKG_DECLARE_RUNTIME_REQUEST
#undef QUIL_PKG_DECLARE_RUNTIME_RESPONSE

}  // namespace pkg
}  // namespace quil
