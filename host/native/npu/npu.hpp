#pragma once

// The NPU proxy's call object: one method per card engine function, each one native call of
// module ENGINE through the call frame below (pack, invoke without a time limit, check the id,
// read the status and the outputs).

#include <cstdint>
#include <memory>
#include <tuple>

#include "logger.hpp"
#include "native.hpp"
#include "native/modules.hpp"
#include "quil_npu_type.h"

namespace quil {
namespace npu {

using API = pkg::native::ENGINE_API;

// Which frame lines a method writes: all, only those of the invoke, none.
enum class frame { full, reduced, none };

// The IO package of `count` buffers and the owner of its bytes.
struct io_package {
    pkg::uint8_array view;
    std::shared_ptr<uint8_t[]> owner;
};
// Null when a buffer has more than 8 strides, which a record cannot carry, or a stride count
// without strides.
std::unique_ptr<io_package> encode_io_package(const ZV_ENGINE_IO_BUFFER_T* buffers, const uint32_t* count);
// Writes the caller's IO record to the log at debug level.
void dump_io(const ZV_ENGINE_IO_T* io);

class npu : public proxy::native<pkg::host::npu_request, pkg::host::npu_response> {
public:
    npu() : native(pkg::native::module::ENGINE) {}

    const char* ZV_ENGINE_GetVersion();
    int32_t ZV_ENGINE_NPUReset();
    int32_t ZV_ENGINE_Init(const ZV_ENGINE_NPU_ATTR_T* attr);
    int32_t ZV_ENGINE_GetVNPUAttr(ZV_ENGINE_NPU_ATTR_T* attr);
    int32_t ZV_ENGINE_Deinit();
    int32_t ZV_ENGINE_GetModelType(const void* model, uint32_t size, ZV_ENGINE_MODEL_TYPE_T* type);
    int32_t ZV_ENGINE_CreateHandle(ZV_ENGINE_HANDLE* handle, const void* model, uint32_t size);
    int32_t ZV_ENGINE_CreateHandleV2(ZV_ENGINE_HANDLE* handle, const void* model, uint32_t size,
                                     ZV_ENGINE_HANDLE_EXTRA_T* extra);
    int32_t ZV_ENGINE_DestroyHandle(ZV_ENGINE_HANDLE handle);
    int32_t ZV_ENGINE_GetIOInfo(ZV_ENGINE_HANDLE handle, ZV_ENGINE_IO_INFO_T** info);
    int32_t ZV_ENGINE_GetGroupIOInfoCount(ZV_ENGINE_HANDLE handle, uint32_t* count);
    int32_t ZV_ENGINE_GetGroupIOInfo(ZV_ENGINE_HANDLE handle, uint32_t group, ZV_ENGINE_IO_INFO_T** info);
    int32_t ZV_ENGINE_GetHandleModelType(ZV_ENGINE_HANDLE handle, ZV_ENGINE_MODEL_TYPE_T* type);
    int32_t ZV_ENGINE_CreateContext(ZV_ENGINE_HANDLE handle);
    int32_t ZV_ENGINE_CreateContextV2(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T* context);
    int32_t ZV_ENGINE_RunSync(ZV_ENGINE_HANDLE handle, ZV_ENGINE_IO_T* io);
    int32_t ZV_ENGINE_RunSyncV2(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T context, ZV_ENGINE_IO_T* io);
    int32_t ZV_ENGINE_RunGroupIOSync(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T context, uint32_t group,
                                     ZV_ENGINE_IO_T* io);
    int32_t ZV_ENGINE_SetAffinity(ZV_ENGINE_HANDLE handle, ZV_ENGINE_NPU_SET_T set);
    int32_t ZV_ENGINE_GetAffinity(ZV_ENGINE_HANDLE handle, ZV_ENGINE_NPU_SET_T* set);
    int32_t ZV_ENGINE_GetCMMUsage(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CMM_INFO* usage);
    const char* ZV_ENGINE_GetModelToolsVersion(ZV_ENGINE_HANDLE handle);

private:
    // Steps 1 to 5 of the frame: the request of `ins`, sent and answered; 0 or the failure.
    template <class... Ins>
    int32_t send(frame f, const char* fn, API api, Ins... ins) {
        if (!m_req.pack(api, ins...)) {
            if (f == frame::full)
                QUIL_LOG_AT(spdlog::level::err, "engine", fn, "Failed to pack request message.");
            return QUIL_ERR_NPU_ENCODE;
        }
        if (f == frame::full)
            QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Request message packed.");
        if (int32_t rc = invoke(-1, nullptr)) {
            if (f != frame::none)
                QUIL_LOG_AT(spdlog::level::err, "engine", fn, "Failed to invoke request.");
            return rc;
        }
        if (f != frame::none)
            QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Request invoked.");
        return 0;
    }
    // Step 6: the reply's id and its elements in order, each output written as it is read.
    template <class... Outs>
    bool read(frame f, const char* fn, API api, Outs*... outs) {
        if (!m_rsp.unpack(api, outs...)) {
            if (f == frame::full)
                QUIL_LOG_AT(spdlog::level::err, "engine", fn, "Failed to unpack response.");
            return false;
        }
        return true;
    }
    // The whole frame of a call whose reply is its status and `outs`.
    template <class... Outs, class... Ins>
    int32_t status_call(const char* fn, API api, std::tuple<Outs*...> outs, Ins... ins) {
        int32_t status = 0;
        if (int32_t rc = send(frame::full, fn, api, ins...))
            return rc;
        const bool ok = std::apply([&](Outs*... o) { return read(frame::full, fn, api, &status, o...); }, outs);
        if (!ok)
            return QUIL_ERR_NPU_DECODE;
        QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Response message unpacked{{ret: ({})}}.", status);
        return status;
    }
    int32_t io_info(const char* fn, API api, ZV_ENGINE_HANDLE handle, uint32_t group, ZV_ENGINE_IO_INFO_T** info);
    int32_t run(API api, ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T context, uint32_t group,
                ZV_ENGINE_IO_T* io);
    const char* text(const char* fn, API api, char* buffer, const uint64_t* handle);
};

inline uint64_t value_of(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace npu
}  // namespace quil
