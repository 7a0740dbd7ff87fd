// IO information of a handle as meta packages: the engine's IO metas flattened into records of
// one length per package, the longest name of the package deciding it.
#include <algorithm>
#include <cstring>

#include "worker/native/npu/npu.hpp"

namespace quil {
namespace worker {

using mode = npu_registry::mode;

// Builds count records of equal length, each a fixed io_meta head followed by the name padded with
// zeros. Equal lengths let record i be found at i * record. For the names "a" and "data" longest
// is 5, so each record is sizeof(io_meta) + 5 bytes and the first name is followed by four zeros.
meta_package gen_meta_package(const ZV_ENGINE_IOMETA_T* metas, ZV_U32 count) {
    QUIL_LOG(spdlog::level::debug, "engine", "Size of struct _meta: {}.", sizeof(io_meta));
    // A null name counts as an empty one, which still takes one byte for its zero.
    auto name_of = [](const ZV_ENGINE_IOMETA_T& m) { return m.pName ? m.pName : ""; };
    size_t longest = 0;  // the largest name length + 1
    for (ZV_U32 i = 0; i < count; ++i)
        longest = std::max(longest, std::strlen(name_of(metas[i])) + 1);
    const size_t record = sizeof(io_meta) + longest;
    const size_t total = record * count;
    // The trailing parentheses zero the buffer, which supplies the padding and the end of each
    // name. With no metas one byte is still allocated, so the pointer is valid while the view's
    // size is 0.
    std::shared_ptr<uint8_t[]> bytes(new uint8_t[total > 0 ? total : 1]());
    for (ZV_U32 i = 0; i < count; ++i) {
        const ZV_ENGINE_IOMETA_T& m = metas[i];
        io_meta head{};
        head.layout = static_cast<uint32_t>(m.eLayout);
        head.memory = static_cast<uint32_t>(m.eMemoryType);
        head.format = static_cast<uint32_t>(m.eDataType);
        // no_color marks a meta that has no extra data, so it differs from one that reports a
        // colour space.
        head.color = m.pExtraMeta ? static_cast<uint32_t>(m.pExtraMeta->eColorSpace) : npu_package::no_color;
        head.size = m.nSize;
        // a record has room for 8 dimensions; the engine builds no meta with more
        head.dim = std::min<uint32_t>(m.nShapeSize, npu_package::max_slots);
        // A meta with 10 dimensions is sent with its first 8 and logged, which keeps the loop
        // below inside the arrays of the head.
        if (head.dim < m.nShapeSize)
            QUIL_LOG(spdlog::level::err, "engine", "Meta[{}] has {} dimensions, {} sent.", i, m.nShapeSize, head.dim);
        for (uint32_t j = 0; j < head.dim; ++j) {
            // A missing shape or stride array is sent as zeros, while dim still tells the
            // announced number of dimensions.
            head.shape[j] = m.pShape ? static_cast<uint32_t>(m.pShape[j]) : 0;
            head.stride[j] = m.pStride ? static_cast<uint32_t>(m.pStride[j]) : 0;
        }
        uint8_t* at = bytes.get() + i * record;
        std::memcpy(at, &head, sizeof head);
        const char* name = name_of(m);
        // Copies the name without its zero; longest includes that byte, so at least one zero of
        // the fill remains behind it.
        std::memcpy(at + sizeof head, name, std::strlen(name));
        QUIL_LOG(spdlog::level::debug, "engine", "Copy meta[{}] name: {}.", i, name);
    }
    // The view does not own the bytes, so the caller must keep owner until the view has been
    // packed.
    return {{bytes.get(), static_cast<uint32_t>(total)}, bytes};
}

// Ids 9 and 11. The reply has seven elements also when the engine refuses: then both packages
// are empty and both counts 0.
bool npu::io_info(const char* fn, response_t* q, request_t* r, bool group) {
    uint64_t handle = 0;
    ZV_U32 index = 0;
    // The group call reads a second element, the group index; the plain call reads the handle
    // alone and leaves index unused.
    if (!(group ? unpack(fn, q, &handle, &index) : unpack(fn, q, &handle)))
        return false;
    ZV_ENGINE_IO_INFO_T* info = nullptr;
    ZV_S32 status;
    // Declared at function level so that the lease lasts until the reply is packed, because info
    // is read until then.
    npu_registry::lease l = hold(fn, handle, mode::shared, status);  // the info lives while the handle does
    if (l) {
        const auto h = reinterpret_cast<ZV_ENGINE_HANDLE>(handle);
        status = group ? ::ZV_ENGINE_GetGroupIOInfo(h, index, &info) : ::ZV_ENGINE_GetIOInfo(h, &info);
    }
    // Also taken when the engine reports success but gives no info; the reply then carries status
    // 0 with empty packages.
    if (status != 0 || info == nullptr) {
        // The engine may have set info although it failed; its batch values are then passed on,
        // otherwise both are 0.
        const ZV_U32 batch = info ? info->nMaxBatchSize : 0;
        const ZV_U32 dynamic = info ? static_cast<ZV_U32>(info->bDynamicBatchSize) : 0;
        const pkg::uint8_array empty{nullptr, 0};
        if (!r->pack(q->get_api(), status, empty, ZV_U32{0}, empty, ZV_U32{0}, batch, dynamic)) {
            QUIL_LOG_AT(spdlog::level::err, "engine", fn, "Failed to pack failed response(ret: {}).", status);
            return false;
        }
        QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Failed response message send(ret: {}).", status);
        return true;
    }
    QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Get io info success(ret: {}).", status);
    const meta_package in = gen_meta_package(info->pInputs, info->nInputSize);
    const meta_package out = gen_meta_package(info->pOutputs, info->nOutputSize);
    // Same order and types of elements as in the refused reply, so the host can unpack both in one
    // way.
    if (!r->pack(q->get_api(), status, in.view, info->nInputSize, out.view, info->nOutputSize, info->nMaxBatchSize,
                 static_cast<ZV_U32>(info->bDynamicBatchSize))) {
        QUIL_LOG_AT(spdlog::level::err, "engine", fn, "Failed to pack response(ret: {}).", status);
        return false;
    }
    QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Response message send(input: {}, output: {}, ret: {}).", info->nInputSize,
               info->nOutputSize, status);
    QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Input buffer size: {}, output buffer size: {}.", in.view.size, out.view.size);
    return true;
}

bool npu::ZV_ENGINE_GetIOInfo(response_t* q, request_t* r) { return io_info(__func__, q, r, false); }

bool npu::ZV_ENGINE_GetGroupIOInfo(response_t* q, request_t* r) { return io_info(__func__, q, r, true); }

bool npu::ZV_ENGINE_GetGroupIOInfoCount(response_t* q, request_t* r) {
    ZV_U32 count = 0;
    // count is written inside the call, so an unknown handle leaves it at 0 in the reply.
    return handle_call(
        __func__, q, r, mode::shared, [&](ZV_ENGINE_HANDLE h) { return ::ZV_ENGINE_GetGroupIOInfoCount(h, &count); },
        &count);
}

}  // namespace worker
}  // namespace quil
