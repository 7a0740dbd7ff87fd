/*
 * Binds the engine's API ids to the member handlers and holds the helpers those handlers share. A
 * package enters through run, which answers on the owner's stream, or through serve, which answers
 * on a given one; both use the table filled by the constructor. Handlers get a lease from hold
 * before they pass a host's handle to the engine.
 */
#include "worker/native/npu/npu.hpp"

#include <cstring>


namespace quil {
namespace worker {

pkg::uint8_array text_element(const ZV_CHAR* text) {
    const char* s = text ? text : "";
    return {reinterpret_cast<const uint8_t*>(s), static_cast<uint32_t>(std::strlen(s))};
}

npu::npu(stream* owner) : base(owner), m_api("engine") {
    QUIL_LOG(spdlog::level::debug, "engine", "quil npu constructed...");
#define QUIL_NPU_ENTRY(name, id) {id, [this](response_t* q, request_t* r) { return name(q, r); }},
    // Each row captures this, so the table is usable only while this object lives.
    m_api.m_api_list = {QUIL_PKG_NATIVE_ENGINE_API_LIST(QUIL_NPU_ENTRY)};
#undef QUIL_NPU_ENTRY
}

npu::~npu() = default;

void npu::run(const void* data, const size_t& size) {
    QUIL_LOG(spdlog::level::debug, "engine", "quil npu run...");
    serve(m_stream, data, size);
}

void npu::serve(istream* answer, const void* data, size_t size) const { m_api.run(answer, data, size); }

npu_registry::lease npu::hold(const char* fn, uint64_t handle, npu_registry::mode m, ZV_S32& status) {
    npu_registry::lease l = m_handles.acquire(handle, m);
    // Callers pass status uninitialised, so it has to be set on both paths.
    status = 0;
    if (!l) {
        QUIL_LOG_AT(spdlog::level::err, "engine", fn, "Handle {:#x} is not a live handle of this process.", handle);
        status = static_cast<ZV_S32>(ZV_ERR_ENGINE_NOT_INIT);
    }
    return l;
}

std::unique_ptr<pinned_map> npu::map_image(const char* fn, uint64_t phy, ZV_U32 size) {
    auto image = std::make_unique<pinned_map>("engine", fn, "model image", phy, size);
    // A failed mapping is released here, so a non-null result always carries an address.
    return image->get() ? std::move(image) : nullptr;
}

}  // namespace worker
}  // namespace quil
