// Version texts and model queries.
#include <algorithm>
#include <cstring>

#include "npu.hpp"

namespace quil {
namespace npu {

namespace {
constexpr size_t text_room = 256;  // 255 characters and the terminating zero
// Each thread has its own zeroed buffers, and GetVersion relies on the zeros to tell that it has
// not asked yet. Two buffers keep a tools query from overwriting the version.
thread_local char version_text[text_room];
thread_local char tools_text[text_room];
}  // namespace

// The text element of id 0 or 21 into `buffer`; null on any failure of the frame.
const char* npu::text(const char* fn, API api, char* buffer, const uint64_t* handle) {
    // The handle comes as a pointer so that null can mean a request without one, while a handle of
    // value 0 can still be sent.
    if ((handle ? send(frame::full, fn, api, *handle) : send(frame::full, fn, api)) != 0)
        return nullptr;
    pkg::uint8_array view{};
    if (!read(frame::full, fn, api, &view))
        return nullptr;
    // Longer texts are cut: 300 bytes become 255 characters, with the zero at index 255.
    const size_t n = std::min<size_t>(view.size, text_room - 1);
    if (n)
        std::memcpy(buffer, view.data, n);
    buffer[n] = '\0';
    QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Response message unpacked.");
    return buffer;
}

// A thread asks the card once; later calls of the thread answer from its buffer.
const char* npu::ZV_ENGINE_GetVersion() {
    // A failed call or an empty text leaves the first character zero, so the next call asks the
    // card again.
    if (version_text[0] != '\0')
        return version_text;
    return text(__func__, API::ZV_ENGINE_GetVersion, version_text, nullptr);
}

const char* npu::ZV_ENGINE_GetModelToolsVersion(ZV_ENGINE_HANDLE handle) {
    const uint64_t key = value_of(handle);
    return text(__func__, API::ZV_ENGINE_GetModelToolsVersion, tools_text, &key);
}

int32_t npu::ZV_ENGINE_GetHandleModelType(ZV_ENGINE_HANDLE handle, ZV_ENGINE_MODEL_TYPE_T* type) {
    const API api = API::ZV_ENGINE_GetHandleModelType;
    if (int32_t rc = send(frame::none, __func__, api, value_of(handle)))
        return rc;
    int32_t status = 0;
    if (!read(frame::none, __func__, api, &status, type))
        return QUIL_ERR_NPU_DECODE;
    return status;
}

int32_t npu::ZV_ENGINE_GetCMMUsage(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CMM_INFO* usage) {
    const API api = API::ZV_ENGINE_GetCMMUsage;
    if (int32_t rc = send(frame::full, __func__, api, value_of(handle)))
        return rc;
    int32_t status = 0;
    pkg::uint8_array record{};
    // A longer record is accepted and only its leading part is used. A short one gives the decode
    // error whatever the status.
    if (!read(frame::full, __func__, api, &status, &record) || record.size < sizeof *usage) {
        QUIL_LOG_AT(spdlog::level::err, "engine", __func__, "Failed to unpack response.");
        return QUIL_ERR_NPU_DECODE;
    }
    QUIL_LOG_AT(spdlog::level::debug, "engine", __func__, "Response message unpacked{{ret: ({})}}.", status);
    // The caller's record is written only on success.
    if (status == 0)
        std::memcpy(usage, record.data, sizeof *usage);
    return status;
}

}  // namespace npu
}  // namespace quil
