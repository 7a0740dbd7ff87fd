// Handles: created from a model image that the host placed in card memory (mapped for the one
// call, only inside a block the memory driver allocated), named after the host process, and
// destroyed once no other call holds them.
#include <string>
#include <vector>

#include "worker/native/npu/npu.hpp"

namespace quil {
namespace worker {

using mode = npu_registry::mode;

// The common tail of both create calls: maps the image, creates the handle, registers it and
// replies. The caller has already unpacked the request and owns the text that extra.pName points
// to.
bool npu::create_handle(const char* fn, response_t* q, request_t* r, uint64_t phy, ZV_U32 size,
                        ZV_ENGINE_HANDLE_EXTRA_T& extra) {
    ZV_ENGINE_HANDLE handle = nullptr;
    ZV_S32 status;
    // The mapping stays until this function returns, so the image is readable for the whole engine
    // call.
    const std::unique_ptr<pinned_map> image = map_image(fn, phy, size);
    void* vir = image ? image->get() : nullptr;
    if (!vir) {
        QUIL_LOG_AT(spdlog::level::err, "engine", fn, "Failed mmap phy({:#x}).", phy);
        // No engine call was made on this path, so the reply carries this status and a handle of
        // 0.
        status = static_cast<ZV_S32>(ZV_ERR_SYS_MEM_MAP);
    } else {
        QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Mmap phy({:#x}) to vir({:#x}).", phy, reinterpret_cast<uintptr_t>(vir));
        status = ::ZV_ENGINE_CreateHandleV2(&handle, vir, size, &extra);
        // Registered before the reply goes out: the host may use the handle as soon as it knows
        // it, and hold refuses a value that is not in m_handles.
        if (status == 0 && handle)
            m_handles.add(reinterpret_cast<uint64_t>(handle));
    }
    return reply(fn, q, r, status, reinterpret_cast<uint64_t>(handle));
}

bool npu::ZV_ENGINE_CreateHandle(response_t* q, request_t* r) {
    uint64_t phy = 0;
    ZV_U32 size = 0;
    if (!unpack(__func__, q, &phy, &size))
        return false;
    std::string name = "pid" + std::to_string(q->get_env().pid);
    ZV_ENGINE_HANDLE_EXTRA_T extra{};
    // pName points into the local string, which therefore has to live until create_handle returns.
    extra.pName = reinterpret_cast<ZV_S8*>(name.data());
    return create_handle(__func__, q, r, phy, size, extra);
}

bool npu::ZV_ENGINE_CreateHandleV2(response_t* q, request_t* r) {
    uint64_t phy = 0;
    ZV_U32 size = 0;
    ZV_ENGINE_HANDLE_EXTRA_T extra{};
    pkg::uint8_array given{};
    if (!unpack(__func__, q, &phy, &size, &extra.nNpuSet, &given))
        return false;
    // The extra byte guarantees a terminating zero, as the element's bytes may come without one.
    // With pid 42, the three bytes "abc" give the name "pid42_abc"; an empty element gives
    // "pid42_".
    std::vector<char> text(given.size + 1, '\0');
    if (given.size)
        std::copy(given.data, given.data + given.size, text.begin());
    std::string name = "pid" + std::to_string(q->get_env().pid) + "_" + text.data();  // up to its first zero
    extra.pName = reinterpret_cast<ZV_S8*>(name.data());
    return create_handle(__func__, q, r, phy, size, extra);
}

bool npu::ZV_ENGINE_DestroyHandle(response_t* q, request_t* r) {
    uint64_t handle = 0;
    if (!unpack(__func__, q, &handle))
        return false;
    ZV_S32 status;
    // Exclusive mode waits for the calls that still hold the handle, so none of them is left
    // working on a destroyed one.
    if (auto l = hold(__func__, handle, mode::exclusive, status)) {
        status = ::ZV_ENGINE_DestroyHandle(reinterpret_cast<ZV_ENGINE_HANDLE>(handle));
        // A handle that the engine failed to destroy stays registered, so the host can still use
        // it or try again.
        if (status == 0)
            m_handles.remove(l, handle);
    }
    return reply(__func__, q, r, status);
}

}  // namespace worker
}  // namespace quil
