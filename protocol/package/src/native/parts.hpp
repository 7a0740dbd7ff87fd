#pragma once

// Shared internals of the native classes: the per-module part of a native body, as compile-time
// accessors and as tables indexed by the module number, and the exception guard.

#include "guard.hpp"
#include <array>
#include <cstddef>
#include <exception>
#include <utility>

#include "check.hpp"
#include "native/type.hpp"
#include "protocol/native/request.pb.h"
#include "protocol/native/response.pb.h"

namespace quil {
namespace pkg {
namespace native {
namespace detail {

// The part of module M in a native body (request or response body alike).
template <module M>
struct part;

#define QUIL_PKG_NATIVE_PART(M, NAME)                                              \
    template <>                                                                    \
    struct part<module::M> {                                                       \
        template <class Body>                                                      \
        static auto* get_mutable(Body* body) {                                     \
            return body->mutable_##NAME();                                         \
        }                                                                          \
        template <class Body>                                                      \
        static bool present(const Body& body) {                                    \
            return body.has_##NAME();                                              \
        }                                                                          \
    };
QUIL_PKG_NATIVE_PART(SYS, sys)
QUIL_PKG_NATIVE_PART(VDEC, vdec)
QUIL_PKG_NATIVE_PART(VENC, venc)
QUIL_PKG_NATIVE_PART(IVPS, ivps)
QUIL_PKG_NATIVE_PART(IVE, ive)
QUIL_PKG_NATIVE_PART(ENGINE, engine)
QUIL_PKG_NATIVE_PART(DMADIM, dmadim)
QUIL_PKG_NATIVE_PART(DSP, dsp)
#undef QUIL_PKG_NATIVE_PART

// The same parts looked up by module number (0..7).
template <class Body>
struct part_table {
    using mutable_fn = google::protobuf::MessageLite* (*)(Body*);
    using present_fn = bool (*)(const Body&);

    template <module M>
    static google::protobuf::MessageLite* mutable_of(Body* body) {
        return part<M>::get_mutable(body);
    }
    template <module M>
    static bool present_of(const Body& body) {
        return part<M>::present(body);
    }
    template <size_t... I>
    static constexpr std::array<mutable_fn, module_count> make_mutable(std::index_sequence<I...>) {
        return {{&mutable_of<static_cast<module>(I)>...}};
    }
    template <size_t... I>
    static constexpr std::array<present_fn, module_count> make_present(std::index_sequence<I...>) {
        return {{&present_of<static_cast<module>(I)>...}};
    }

    static constexpr std::array<mutable_fn, module_count> mutable_part =
        make_mutable(std::make_index_sequence<module_count>{});
    static constexpr std::array<present_fn, module_count> present_part =
        make_present(std::make_index_sequence<module_count>{});
};

inline bool known_module(int value) { return value >= 0 && value < module_count; }

}  // namespace detail
}  // namespace native
}  // namespace pkg
}  // namespace quil
