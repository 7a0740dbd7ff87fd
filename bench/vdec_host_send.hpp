#pragma once

// One packet (or, with `eos`, the end of stream) into a host decoder group, waiting up to
// `wait_ms` for room; the decoder's code.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quil_vdec_api.h"

namespace quil::bench {

inline ZV_S32 vdec_send(ZV_VDEC_GRP g, const uint8_t* p, size_t n, bool eos, ZV_S32 wait_ms) {
    ZV_VDEC_STREAM_T s;
    std::memset(&s, 0, sizeof(s));
    s.pu8Addr = const_cast<uint8_t*>(p);
    s.u32StreamPackLen = static_cast<ZV_U32>(n);
    s.bEndOfFrame = ZV_TRUE;
    s.bEndOfStream = eos ? ZV_TRUE : ZV_FALSE;
    return QUIL_VDEC_SendStream(g, &s, wait_ms);
}

}  // namespace quil::bench
