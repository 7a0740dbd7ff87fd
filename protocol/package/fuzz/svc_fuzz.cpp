// The encoder's SVC blob rebuild over hostile blobs: a rebuilt list lies wholly inside its
// storage, and serialising it again gives back the blob's own bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "native/venc.hpp"

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    ZV_VENC_GOP_SVC_T_T svc{nullptr, 0};
    std::vector<uint8_t> storage(size % 3 ? 64 : 0, 0xEE);  // rebuild over an earlier list, sometimes
    if (!quil::pkg::device::venc_response::deserialize_gop_svc_t(data, static_cast<uint32_t>(size), svc, storage))
        return 0;
    const uint8_t* begin = storage.data();
    const uint8_t* end = begin + storage.size();
    uint64_t used = 8;
    if (svc.s8SvcTCfg != nullptr) {
        check(reinterpret_cast<const uint8_t*>(svc.s8SvcTCfg) == begin);
        for (auto* const* line = svc.s8SvcTCfg; *line != nullptr; ++line) {
            const uint8_t* s = reinterpret_cast<const uint8_t*>(*line);
            check(s >= begin && s < end);
            const void* nul = std::memchr(s, 0, static_cast<size_t>(end - s));
            check(nul != nullptr);
            used += static_cast<const uint8_t*>(nul) - s + 1;
        }
    } else {
        check(storage.empty());
    }
    check(used <= size);

    uint8_t* blob = nullptr;
    uint32_t blob_size = 0;
    check(quil::pkg::host::venc_request::serialize_gop_svc_t(svc, blob, blob_size));
    check(blob_size == used && std::memcmp(blob, data, blob_size) == 0);
    std::free(blob);
    return 0;
}
