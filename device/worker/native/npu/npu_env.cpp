// Engine version, NPU reset, initialisation and the virtual-NPU attribute.
#include "worker/native/media/wire_enum_engine.hpp"
#include "worker/native/npu/npu.hpp"

namespace quil {
namespace worker {

bool npu::ZV_ENGINE_GetVersion(response_t* q, request_t* r) {
    if (!unpack(__func__, q))
        return false;
    if (!r->pack(q->get_api(), text_element(::ZV_ENGINE_GetVersion()))) {
        QUIL_LOG(spdlog::level::err, "engine", "Failed to pack response.");
        return false;
    }
    QUIL_LOG(spdlog::level::debug, "engine", "Response message send.");
    return true;
}

// A successful reset answers with no element; a failed one with its status, so that the host
// reports it.
bool npu::ZV_ENGINE_NPUReset(response_t* q, request_t* r) {
    if (!unpack(__func__, q))
        return false;
    const ZV_S32 status = ::ZV_ENGINE_NPUReset();
    const bool packed = status == 0 ? r->pack(q->get_api()) : r->pack(q->get_api(), status);
    if (!packed) {
        QUIL_LOG(spdlog::level::err, "engine", "Failed to pack response.");
        return false;
    }
    if (status != 0)
        QUIL_LOG(spdlog::level::err, "engine", "NPU reset failed(ret: {:#x}).", static_cast<uint32_t>(status));
    QUIL_LOG(spdlog::level::debug, "engine", "Response message send.");
    return true;
}

bool npu::ZV_ENGINE_Init(response_t* q, request_t* r) {
    ZV_ENGINE_NPU_ATTR_T attr{};
    if (!unpack(__func__, q, &attr))
        return false;
    // the hardware mode is read as its integer first: one out of range never reaches the engine
    media::wire_fault fault;
    if (!media::wire_ok(attr, &fault)) {
        QUIL_LOG(spdlog::level::err, "engine", "{} = {} is out of range, refused", fault.field, fault.value);
        return reply(__func__, q, r, static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM));
    }
    return reply(__func__, q, r, ::ZV_ENGINE_Init(&attr));
}

bool npu::ZV_ENGINE_GetVNPUAttr(response_t* q, request_t* r) {
    if (!unpack(__func__, q))
        return false;
    ZV_ENGINE_NPU_ATTR_T attr{};
    const ZV_S32 status = ::ZV_ENGINE_GetVNPUAttr(&attr);
    return reply(__func__, q, r, status, &attr);
}

bool npu::ZV_ENGINE_Deinit(response_t* q, request_t* r) {
    if (!unpack(__func__, q))
        return false;
    return reply(__func__, q, r, ::ZV_ENGINE_Deinit());
}

}  // namespace worker
}  // namespace quil
