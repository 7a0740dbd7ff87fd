#pragma once

// The worker's server of the native module ENGINE: one handler per ENGINE_API id, each named
// like the engine call it makes. A handler unpacks the host's elements, calls the card engine and
// packs the status and the outputs; false makes the dispatch answer with the single element -1.
// Handle and context values from the host reach the engine only when this worker created them and
// they are still alive (npu_registry).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "logger.hpp"
#include "native/modules.hpp"
#include "quil_npu_package.hpp"
#include "worker/impl/base.hpp"
#include "worker/impl/card_map.hpp"
#include "worker/impl/dispatch.hpp"
#include "worker/native/npu/npu_registry.hpp"
#include "zv_engine_api.h"

namespace quil {
namespace worker {

using io_meta = npu_package::io_meta;

// A run's IO record rebuilt from its two IO packages, owning every array the record points to.
// Its lists keep their storage from one run to the next (a serving thread keeps one).
struct decoded_io {
    ZV_ENGINE_IO_T io;
    std::vector<ZV_ENGINE_IO_BUFFER_T> inputs, outputs;
    std::vector<ZV_S32> strides;  // every strided buffer's strides, one after the other
};

// Rebuilds the IO record of `input_count` and `output_count` records into `out`, without the
// host's virtual addresses; false when a package is not exactly count x 96 bytes or a record
// announces more than 8 strides.
bool decode_io_package(const pkg::uint8_array& inputs, ZV_U32 input_count, const pkg::uint8_array& outputs,
                       ZV_U32 output_count, decoded_io& out);
// Writes the IO record to the log at debug level.
void io_info_dump(const ZV_ENGINE_IO_T* io);

// A text of the engine as one element (its bytes, no terminating zero); a null text goes as an
// empty element.
pkg::uint8_array text_element(const ZV_CHAR* text);

// One meta package and the owner of its bytes.
struct meta_package {
    pkg::uint8_array view;
    std::shared_ptr<uint8_t[]> owner;
};
// The meta package of `count` metas.
meta_package gen_meta_package(const ZV_ENGINE_IOMETA_T* metas, ZV_U32 count);

class npu : public base {
public:
    using response_t = pkg::device::npu_response;
    using request_t = pkg::device::npu_request;

    explicit npu(stream* owner);
    ~npu() override;
    using base::run;
    void run(const void* data, const size_t& size) override;
    // The dispatch of one package with the reply going to `answer`.
    void serve(istream* answer, const void* data, size_t size) const;

#define QUIL_NPU_HANDLER(name, id) bool name(response_t* q, request_t* r);
    QUIL_PKG_NATIVE_ENGINE_API_LIST(QUIL_NPU_HANDLER)
#undef QUIL_NPU_HANDLER

private:
    // Reads the request's elements into `ins`; logs the failure under the handler's name.
    template <class... Ins>
    static bool unpack(const char* fn, response_t* q, Ins*... ins) {
        QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Start...");
        if (!q->unpack(q->get_api(), ins...)) {
            QUIL_LOG_AT(spdlog::level::err, "engine", fn, "Failed to unpack request message.");
            return false;
        }
        QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Request message unpacked.");
        return true;
    }
    // Packs the status and the outputs as the reply.
    template <class... Outs>
    static bool reply(const char* fn, response_t* q, request_t* r, ZV_S32 status, Outs... outs) {
        if (!r->pack(q->get_api(), status, outs...)) {
            QUIL_LOG_AT(spdlog::level::err, "engine", fn, "Failed to pack response(ret: {}).", status);
            return false;
        }
        QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Response message send(ret: {}).", status);
        return true;
    }
    // The handlers that read one handle and answer the status and `outs`: `call` runs with the
    // handle held in mode `m` and writes the outputs; an unknown handle answers zero outputs.
    template <class F, class... Outs>
    bool handle_call(const char* fn, response_t* q, request_t* r, npu_registry::mode m, F&& call, Outs*... outs) {
        uint64_t handle = 0;
        if (!unpack(fn, q, &handle))
            return false;
        ZV_S32 status;
        if (npu_registry::lease l = hold(fn, handle, m, status))
            status = call(reinterpret_cast<ZV_ENGINE_HANDLE>(handle));
        return reply(fn, q, r, status, *outs...);
    }
    // The handle lease for one call, or the invalid-handle status (logged) when `handle` is not a
    // live handle of this worker.
    npu_registry::lease hold(const char* fn, uint64_t handle, npu_registry::mode m, ZV_S32& status);
    // The mapping of a model image for one call, only inside memory this process holds, the
    // range pinned until the mapping goes; null when refused or failed.
    static std::unique_ptr<pinned_map> map_image(const char* fn, uint64_t phy, ZV_U32 size);
    bool create_handle(const char* fn, response_t* q, request_t* r, uint64_t phy, ZV_U32 size,
                       ZV_ENGINE_HANDLE_EXTRA_T& extra);
    bool io_info(const char* fn, response_t* q, request_t* r, bool group);
    bool run_io(const char* fn, response_t* q, request_t* r, int leading);
    ZV_S32 map_buffers(const char* fn, uint64_t handle, ZV_U32 group, ZV_ENGINE_IO_T& io, run_buffers& maps);
    ZV_S32 run_first_context(uint64_t handle, ZV_ENGINE_IO_T* io);

    native_api<pkg::native::ENGINE_API, response_t, request_t> m_api;
    npu_registry m_handles;
};

}  // namespace worker
}  // namespace quil
