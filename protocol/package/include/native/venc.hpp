#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "native/module.hpp"

#include "zv_venc_comm.h"  // the encoder's SVC-T GOP record

static_assert(sizeof(ZV_VENC_GOP_SVC_T_T) == 16, "ZV_VENC_GOP_SVC_T_T is 16 bytes");
static_assert(offsetof(ZV_VENC_GOP_SVC_T_T, s8SvcTCfg) == 0, "s8SvcTCfg at offset 0");
static_assert(offsetof(ZV_VENC_GOP_SVC_T_T, u32GopSize) == 8, "u32GopSize at offset 8");

namespace quil {
namespace pkg {
namespace native {

// The SVC-T configuration list as one flat element (little-endian, no padding):
//   u32 u32GopSize, u32 n, then the n strings in list order, each with its terminating zero.
constexpr uint32_t svc_header_size = 8;

// Builds the blob of `svc` with calloc; the caller frees it. A missing list counts as empty.
// False (blob null) when the blob cannot be allocated or would exceed 4 GiB.
bool serialize_gop_svc_t(const ZV_VENC_GOP_SVC_T_T& svc, uint8_t*& blob, uint32_t& size);

// Rebuilds `svc` from a blob that came from the peer; the list lives in `storage`: a table of
// n + 1 string pointers (the last null) followed by a copy of the blob. Only the `size` bytes of
// the blob are read: a blob shorter than its header, with more strings than it can hold or with a
// string that runs past its end is refused, and then `svc` and `storage` are left unchanged.
bool deserialize_gop_svc_t(const uint8_t* blob, uint32_t size, ZV_VENC_GOP_SVC_T_T& svc,
                           std::vector<uint8_t>& storage);

}  // namespace native

// The encoder classes carry the SVC blob operations; they use no state of the object.
#define QUIL_PKG_NATIVE_VENC_CLASSES(NS, REQUEST_MESSAGE, RESPONSE_MESSAGE)                                 \
    namespace NS {                                                                                          \
    class venc_request : public native::detail::module_request<native_request, native::module::VENC,        \
                                                               REQUEST_MESSAGE> {                           \
    public:                                                                                                 \
        static bool serialize_gop_svc_t(const ZV_VENC_GOP_SVC_T_T& svc, uint8_t*& blob, uint32_t& size) {   \
            return native::serialize_gop_svc_t(svc, blob, size);                                            \
        }                                                                                                   \
    };                                                                                                      \
    class venc_response : public native::detail::module_response<native_response, native::module::VENC,     \
                                                                 RESPONSE_MESSAGE> {                        \
    public:                                                                                                 \
        static bool deserialize_gop_svc_t(const uint8_t* blob, uint32_t size, ZV_VENC_GOP_SVC_T_T& svc,     \
                                          std::vector<uint8_t>& storage) {                                  \
            return native::deserialize_gop_svc_t(blob, size, svc, storage);                                 \
        }                                                                                                   \
    };                                                                                                      \
    }

QUIL_PKG_NATIVE_VENC_CLASSES(host, ::quil::native::module::venc::Request, ::quil::native::module::venc::Response)
QUIL_PKG_NATIVE_VENC_CLASSES(device, ::quil::native::module::venc::Response, ::quil::native::module::venc::Request)
#undef QUIL_PKG_NATIVE_VENC_CLASSES

}  // namespace pkg
}  // namespace quil
