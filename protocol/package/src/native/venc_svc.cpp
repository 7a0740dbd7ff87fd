#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "check.hpp"
#include "native/parts.hpp"
#include "native/venc.hpp"

namespace quil {
namespace pkg {
namespace native {
namespace {

// The character type of the configuration lines, as the record declares it.
using svc_char = std::remove_pointer_t<std::remove_pointer_t<decltype(ZV_VENC_GOP_SVC_T_T::s8SvcTCfg)>>;
using svc_line = svc_char*;

uint32_t read_u32(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, sizeof(v));
    return v;
}

void write_u32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, sizeof(v)); }

}  // namespace

bool serialize_gop_svc_t(const ZV_VENC_GOP_SVC_T_T& svc, uint8_t*& blob, uint32_t& size) {
    blob = nullptr;
    uint64_t total = svc_header_size;
    uint32_t n = 0;
    for (const svc_line* line = svc.s8SvcTCfg; line != nullptr && *line != nullptr; ++line, ++n) {
        total += std::strlen(reinterpret_cast<const char*>(*line)) + 1;
        if (total > UINT32_MAX) {
            PKG_LOG("svc serialize fail, the blob exceeds {} bytes", UINT32_MAX);
            size = 0;
            return false;
        }
    }
    size = static_cast<uint32_t>(total);
    blob = static_cast<uint8_t*>(std::calloc(size, 1));
    if (blob == nullptr) {
        PKG_LOG("malloc svc serialize memory fail");
        return false;
    }
    write_u32(blob, svc.u32GopSize);
    write_u32(blob + 4, n);
    size_t offset = svc_header_size;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t length = std::strlen(reinterpret_cast<const char*>(svc.s8SvcTCfg[i])) + 1;
        std::memcpy(blob + offset, svc.s8SvcTCfg[i], length);
        offset += length;
    }
    return true;
}

bool deserialize_gop_svc_t(const uint8_t* blob, uint32_t size, ZV_VENC_GOP_SVC_T_T& svc,
                           std::vector<uint8_t>& storage) {
    if (blob == nullptr || size == 0)
        return false;
    if (size < svc_header_size) {
        PKG_LOG("svc deserialize fail, blob of {} bytes is shorter than its header", size);
        return false;
    }
    const uint32_t gop_size = read_u32(blob);
    const uint32_t n = read_u32(blob + 4);
    // every string takes at least its terminating zero
    if (n > size - svc_header_size) {
        PKG_LOG("svc deserialize fail, blob of {} bytes cannot hold {} strings", size, n);
        return false;
    }
    size_t offset = svc_header_size;
    for (uint32_t i = 0; i < n; ++i) {
        const void* end = offset < size ? std::memchr(blob + offset, 0, size - offset) : nullptr;
        if (end == nullptr) {
            PKG_LOG("svc deserialize fail, string {} of {} runs past the blob's {} bytes", i, n, size);
            return false;
        }
        offset = static_cast<size_t>(static_cast<const uint8_t*>(end) - blob) + 1;
    }

    // The blob is sound: rebuild. Only the allocation can fail now, and it leaves storage as it was.
    return PKG_NO_THROW(false, [&] {
        if (n == 0) {
            storage.clear();
            svc.u32GopSize = gop_size;
            svc.s8SvcTCfg = nullptr;
            return true;
        }
        const size_t table = (static_cast<size_t>(n) + 1) * sizeof(svc_line);
        storage.resize(table + size);
        uint8_t* base = storage.data();
        std::memcpy(base + table, blob, size);
        size_t at = table + svc_header_size;
        for (uint32_t i = 0; i <= n; ++i) {
            svc_line entry = nullptr;
            if (i < n) {
                entry = reinterpret_cast<svc_line>(base + at);
                at += std::strlen(reinterpret_cast<const char*>(base + at)) + 1;
            }
            std::memcpy(base + i * sizeof(svc_line), &entry, sizeof(entry));
        }
        svc.u32GopSize = gop_size;
        svc.s8SvcTCfg = reinterpret_cast<svc_line*>(base);
        return true;
    });
}

}  // namespace native
}  // namespace pkg
}  // namespace quil
