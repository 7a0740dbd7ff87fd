#pragma once

#include <cstdint>
#include <cstring>

#include "../type.hpp"
#include "native/api.hpp"

namespace quil {
namespace pkg {
namespace native {

// Native module of a native package; numbers as on the wire. UNKNOWN is only ever returned.
enum class module : uint8_t {
    SYS = 0,
    VDEC = 1,
    VENC = 2,
    IVPS = 3,
    IVE = 4,
    ENGINE = 5,
    DMADIM = 6,
    DSP = 7,
    UNKNOWN = 127,
};

constexpr int module_count = 8;

// What a response answers for its API id when no package is bound (before a decode, or after a
// failed one). No module has a function with this id, so no dispatch table finds a handler.
constexpr int32_t invalid_api = -1;

// Any one module's API id; the roots take ids in this form. A module class fills the member of
// its own module, and ids are compared as 32-bit integers.
union API {
    SYS_API sys;
    VDEC_API vdec;
    VENC_API venc;
    IVPS_API ivps;
    IVE_API ive;
    ENGINE_API engine;
    DMADIM_API dmadim;
    DSP_API dsp;

    constexpr API() : sys(static_cast<SYS_API>(invalid_api)) {}
    constexpr API(SYS_API v) : sys(v) {}
    constexpr API(VDEC_API v) : vdec(v) {}
    constexpr API(VENC_API v) : venc(v) {}
    constexpr API(IVPS_API v) : ivps(v) {}
    constexpr API(IVE_API v) : ive(v) {}
    constexpr API(ENGINE_API v) : engine(v) {}
    constexpr API(DMADIM_API v) : dmadim(v) {}
    constexpr API(DSP_API v) : dsp(v) {}

    // The id as a 32-bit integer, whichever member holds it.
    int32_t value() const {
        int32_t v;
        std::memcpy(&v, this, sizeof(v));
        return v;
    }
};

static_assert(sizeof(API) == 4, "an API id is 4 bytes");

}  // namespace native
}  // namespace pkg
}  // namespace quil
