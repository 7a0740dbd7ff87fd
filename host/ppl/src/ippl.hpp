/*
 * Gives ppl_core one interface through which it drives either kind of pipeline without knowing
 * which it holds, along with the result codes they share. The core calls init right after
 * construction and deinit before it deletes a live pipeline; the other calls come in between. Zero
 * means success.
 */
#pragma once

#include <cstdint>

#include "quil_ppl_api.hpp"

namespace quil {
namespace ppl {

// The library's own codes (0x823000CC).
constexpr int32_t k_nil = static_cast<int32_t>(0x82300002);
constexpr int32_t k_bad_param = static_cast<int32_t>(0x82300003);
constexpr int32_t k_unsupported = static_cast<int32_t>(0x82300004);
constexpr int32_t k_not_started = static_cast<int32_t>(0x82300081);
constexpr int32_t k_not_created = static_cast<int32_t>(0x82300082);
constexpr int32_t k_bad_handle = static_cast<int32_t>(0x82300083);
constexpr int32_t k_no_device = static_cast<int32_t>(0x82300084);
constexpr int32_t k_internal = static_cast<int32_t>(0x82300086);

// One pipeline kind. Constructed with (id, device, attribute record), which it copies.
class ippl {
public:
    // Virtual because ppl_core deletes pipelines through ippl pointers.
    virtual ~ippl() = default;
    virtual int32_t init() = 0;
    virtual int32_t deinit() = 0;
    virtual int32_t start() = 0;
    virtual int32_t stop() = 0;
    virtual int32_t send_stream(const quil_ppl_input_stream* stream, int32_t timeout) = 0;
    virtual int32_t get_attr(const char* name, void* value) = 0;
    virtual int32_t set_attr(const char* name, const void* value) = 0;
};

}  // namespace ppl
}  // namespace quil
