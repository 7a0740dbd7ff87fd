#pragma once

#include <memory>

#include "protocol/runtime/system/request.pb.h"
#include "protocol/runtime/system/response.pb.h"
#include "runtime/runtime.hpp"
#include "runtime/system/type.hpp"

namespace quil {
namespace pkg {

// System roots: the system envelope in the runtime `system` branch. A derived request selects
// its system module once; a derived response decodes through here and then binds its member.
// A response's get_payload() answers the bound system envelope (the runtime envelope is the
// runtime root's get_runtime_payload()).
#define QUIL_PKG_DECLARE_SYSTEM_REQUEST                                                           \
public:                                                                                           \
    system_request();                                                                             \
    system_request(system_request&& other) noexcept;                                              \
    system_request& operator=(system_request&& other) noexcept;                                   \
    ~system_request() override;                                                                   \
    /* Names the module in the system head and returns its body member; null when unknown. */     \
    google::protobuf::MessageLite* select(const quil::pkg::runtime::system::module& m) const;     \
    /* The module named by the system head (0, ALIVE, until a select). */                         \
    quil::pkg::runtime::system::module get_module() const;                                        \
                                                                                                  \
private:                                                                                          \
    struct impl;                                                                                  \
    std::unique_ptr<impl> m_impl;

#define QUIL_PKG_DECLARE_SYSTEM_RESPONSE(ENVELOPE)                                                \
public:                                                                                           \
    system_response();                                                                            \
    system_response(system_response&& other) noexcept;                                            \
    system_response& operator=(system_response&& other) noexcept;                                 \
    ~system_response() override;                                                                  \
    bool decode(const void* data, unsigned size) const override;                                  \
    /* The system envelope bound by the last good decode; null otherwise. */                      \
    ENVELOPE* get_payload() const override;                                                       \
    /* The system module of the last envelope whose head named one (0 to 3), also when that */    \
    /* decode failed later on; UNKNOWN before any. */                                             \
    quil::pkg::runtime::system::module get_module() const;                                        \
                                                                                                  \
protected:                                                                                        \
    /* Drops the binding: for a derived decode that fails after this one. */                      \
    void forget() const;                                                                          \
                                                                                                  \
private:                                                                                          \
    struct impl;                                                                                  \
    std::unique_ptr<impl> m_impl;

namespace host {
class system_request : public runtime_request {
    QUIL_PKG_DECLARE_SYSTEM_REQUEST
};
class system_response : public runtime_response {
    QUIL_PKG_DECLARE_SYSTEM_RESPONSE(quil::runtime::system::response::Payload)
};
}  // namespace host

namespace device {
class system_request : public runtime_request {
    QUIL_PKG_DECLARE_SYSTEM_REQUEST
};
class system_response : public runtime_response {
    QUIL_PKG_DECLARE_SYSTEM_RESPONSE(quil::runtime::system::request::Payload)
};
}  // namespace device

#undef QUIL_PKG_DECLARE_SYSTEM_REQUEST
#undef QUIL_PKG_DECLARE_SYSTEM_RESPONSE

}  // namespace pkg
}  // namespace quil
