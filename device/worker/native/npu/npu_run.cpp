// Synchronous runs with buffers named by card physical address in IO packages. A run holds its
// handle (shared) and its context's run lock: runs of different contexts go on together, one
// context runs one call at a time, and a destroy waits for the run. Every buffer is checked and
// mapped (run_buffers) before the engine starts: the host's virtual addresses never reach it.
#include <cstring>
#include <mutex>
#include <vector>

#include "worker/native/npu/npu.hpp"

namespace quil {
namespace worker {

using mode = npu_registry::mode;

namespace {

// Checks `count` records of `package` and counts their strides; false on a malformed package.
bool check_side(const pkg::uint8_array& package, ZV_U32 count, size_t& strides) {
    if (static_cast<uint64_t>(package.size) != static_cast<uint64_t>(count) * sizeof(npu_package::io_record)) {
        QUIL_LOG(spdlog::level::err, "engine", "IO package of {} bytes does not hold {} records.", package.size, count);
        return false;
    }
    for (ZV_U32 i = 0; i < count; ++i) {
        npu_package::io_record rec;
        std::memcpy(&rec, package.data + i * sizeof rec, sizeof rec);
        if (rec.stride_count > npu_package::max_slots) {
            QUIL_LOG(spdlog::level::err, "engine", "IO record {} announces {} strides.", i, rec.stride_count);
            return false;
        }
        strides += rec.stride_count;
    }
    return true;
}

// `v` as `n` zeroed elements; storage kept from an earlier run unless it is far larger.
template <class T>
void fit(std::vector<T>& v, size_t n) {
    if (v.capacity() > 64 && v.capacity() / 4 > n)
        std::vector<T>().swap(v);
    v.assign(n, T{});
}

// Decodes the `count` checked records of `package` into `buffers`, their strides from `stride` on.
void decode_side(const pkg::uint8_array& package, ZV_U32 count, std::vector<ZV_ENGINE_IO_BUFFER_T>& buffers,
                 ZV_S32*& stride) {
    fit(buffers, count > 0 ? count : 1);  // a side without records still points at one zeroed record
    for (ZV_U32 i = 0; i < count; ++i) {
        npu_package::io_record rec;
        std::memcpy(&rec, package.data + i * sizeof rec, sizeof rec);
        ZV_ENGINE_IO_BUFFER_T& b = buffers[i];
        b.phyAddr = rec.phy;
        b.pVirAddr = nullptr;  // the host's address means nothing here: set from this worker's mapping
        b.nSize = static_cast<ZV_U32>(rec.size);
        b.nStrideSize = static_cast<ZV_U8>(rec.stride_count);
        if (b.nStrideSize == 0)
            continue;
        for (ZV_U8 j = 0; j < b.nStrideSize; ++j)
            stride[j] = static_cast<ZV_S32>(static_cast<uint32_t>(static_cast<uint64_t>(rec.stride[j])));
        b.pStride = stride;
        stride += b.nStrideSize;
    }
}

}  // namespace

bool decode_io_package(const pkg::uint8_array& inputs, ZV_U32 input_count, const pkg::uint8_array& outputs,
                       ZV_U32 output_count, decoded_io& out) {
    std::memset(&out.io, 0, sizeof out.io);
    size_t strides = 0;
    if (!check_side(inputs, input_count, strides) || !check_side(outputs, output_count, strides))
        return false;
    // sized once, before any pointer into it is taken
    fit(out.strides, strides);
    ZV_S32* stride = out.strides.data();
    decode_side(inputs, input_count, out.inputs, stride);
    decode_side(outputs, output_count, out.outputs, stride);
    out.io.pInputs = out.inputs.data();
    out.io.pOutputs = out.outputs.data();
    out.io.nInputSize = input_count;
    out.io.nOutputSize = output_count;
    return true;
}

// Checks every buffer of `io` for what the run moves for its IO (the tensor of IO group `group`
// times the batch) against this worker's blocks and points it at this worker's mapping, kept in
// `maps` for the run; 0 or the refusal's status. The handle is held.
ZV_S32 npu::map_buffers(const char* fn, uint64_t handle, ZV_U32 group, ZV_ENGINE_IO_T& io, run_buffers& maps) {
    ZV_ENGINE_IO_INFO_T* info = nullptr;
    const ZV_S32 rc = ::ZV_ENGINE_GetGroupIOInfo(reinterpret_cast<ZV_ENGINE_HANDLE>(handle), group, &info);
    if (rc != 0 || info == nullptr) {
        QUIL_LOG_AT(spdlog::level::err, "engine", fn, "No IO information of group {} of handle {:#x}(ret: {:#x}).", group,
                    handle, static_cast<uint32_t>(rc));
        return rc != 0 ? rc : static_cast<ZV_S32>(ZV_ERR_ENGINE_ILLEGAL_PARAM);
    }
    struct side {
        const char* name;
        ZV_ENGINE_IO_BUFFER_T* buffers;
        ZV_U32 count;
        const ZV_ENGINE_IOMETA_T* metas;
        ZV_U32 meta_count;
    };
    const side sides[] = {{"input", io.pInputs, io.nInputSize, info->pInputs, info->nInputSize},
                          {"output", io.pOutputs, io.nOutputSize, info->pOutputs, info->nOutputSize}};
    for (const side& s : sides)
        for (ZV_U32 i = 0; i < s.count; ++i) {
            ZV_ENGINE_IO_BUFFER_T& b = s.buffers[i];
            const uint64_t tensor = s.metas != nullptr && i < s.meta_count ? s.metas[i].nSize : 0;
            void* vir = nullptr;
            uint32_t room = 0;
            const run_buffers::result r = maps.add(fn, s.name, i, b.phyAddr, b.nSize,
                                                   run_need(tensor, io.nBatchSize, info->nMaxBatchSize), vir, room);
            if (r != run_buffers::result::ok)
                return static_cast<ZV_S32>(r == run_buffers::result::refused ? ZV_ERR_ENGINE_ILLEGAL_PARAM
                                                                              : ZV_ERR_SYS_MEM_MAP);
            b.pVirAddr = vir;
            b.nSize = room;  // the engine never runs past what was checked
        }
    return 0;
}

ZV_S32 npu::run_first_context(uint64_t handle, ZV_ENGINE_IO_T* io) {
    const auto h = reinterpret_cast<ZV_ENGINE_HANDLE>(handle);
    ZV_S32 status;
    npu_registry::lease l = hold("ZV_ENGINE_RunSync", handle, mode::shared, status);
    if (l && !l.first_context()) {
        // the first run makes the handle's first context: that changes its context list
        l = npu_registry::lease();
        l = hold("ZV_ENGINE_RunSync", handle, mode::exclusive, status);
        if (l && !l.first_context()) {
            if (::ZV_ENGINE_CreateContext(h) != 0) {
                QUIL_LOG(spdlog::level::err, "engine", "Create context failed.");
                return static_cast<ZV_S32>(ZV_ERR_ENGINE_NOT_INIT);
            }
            l.add_context(0);
        }
    }
    if (!l)
        return status;
    run_buffers maps;
    if ((status = map_buffers("ZV_ENGINE_RunSync", handle, 0, *io, maps)) != 0)
        return status;
    std::lock_guard<std::mutex> one_run(*l.first_context());
    return ::ZV_ENGINE_RunSync(h, io);
}

// `leading`: 0 for RunSync (handle), 1 for RunSyncV2 (handle, context), 2 for RunGroupIOSync
// (handle, context, group index).
bool npu::run_io(const char* fn, response_t* q, request_t* r, int leading) {
    uint64_t handle = 0, context = 0;
    ZV_U32 group = 0, input_count = 0, output_count = 0, batch = 0, parallel = 0;
    pkg::uint8_array inputs{}, outputs{};
    bool unpacked;
    if (leading == 0)
        unpacked = unpack(fn, q, &handle, &inputs, &input_count, &outputs, &output_count, &batch, &parallel);
    else if (leading == 1)
        unpacked = unpack(fn, q, &handle, &context, &inputs, &input_count, &outputs, &output_count, &batch, &parallel);
    else
        unpacked = unpack(fn, q, &handle, &context, &group, &inputs, &input_count, &outputs, &output_count, &batch,
                          &parallel);
    if (!unpacked)
        return false;
    // a serving thread's record, kept between its runs: a run allocates nothing for it
    thread_local decoded_io record;
    decoded_io* const decoded = &record;
    if (!decode_io_package(inputs, input_count, outputs, output_count, record))
        return false;
    decoded->io.nBatchSize = batch;
    decoded->io.nParallelRun = parallel;
    if (leading == 0)
        QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Handle: {:#x}, input size: {}, output size: {}, batch: {}, parallel: {}.",
                   handle, input_count, output_count, batch, parallel);
    else if (leading == 1)
        QUIL_LOG_AT(spdlog::level::debug, "engine", fn,
                   "Handle: {:#x}, context: {:#x}, input size: {}, output size: {}, batch: {}, parallel: {}.", handle,
                   context, input_count, output_count, batch, parallel);
    else
        QUIL_LOG_AT(spdlog::level::debug, "engine", fn,
                   "Handle: {:#x}, context: {:#x}, index: {}, input size: {}, output size: {}, batch: {}, "
                   "parallel: {}.",
                   handle, context, group, input_count, output_count, batch, parallel);
    io_info_dump(&decoded->io);

    ZV_S32 status;
    if (leading == 0) {
        status = run_first_context(handle, &decoded->io);
    } else if (npu_registry::lease l = hold(fn, handle, mode::shared, status)) {
        std::shared_ptr<std::mutex> one_run = l.context(context);
        if (!one_run) {
            QUIL_LOG_AT(spdlog::level::err, "engine", fn, "Context {:#x} is not a context of handle {:#x}.", context, handle);
            status = static_cast<ZV_S32>(ZV_ERR_ENGINE_NOT_INIT);
        } else if (run_buffers maps; (status = map_buffers(fn, handle, leading == 2 ? group : 0, decoded->io, maps)) == 0) {
            std::lock_guard<std::mutex> lock(*one_run);
            const auto h = reinterpret_cast<ZV_ENGINE_HANDLE>(handle);
            const auto c = reinterpret_cast<ZV_ENGINE_CONTEXT_T>(context);
            if (leading == 1) {
                status = ::ZV_ENGINE_RunSyncV2(h, c, &decoded->io);
            } else {
                QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Run group io starting...");
                status = ::ZV_ENGINE_RunGroupIOSync(h, c, group, &decoded->io);
            }
        }
    }
    if (leading == 2) {
        if (status != 0)
            QUIL_LOG_AT(spdlog::level::err, "engine", fn, "Run group io failed(ret: {}).", status);
        else
            QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Run group io success.");
    }
    if (!r->pack(q->get_api(), status)) {
        QUIL_LOG_AT(spdlog::level::err, "engine", fn, "Failed to pack failed response(ret: {}).", status);
        return false;
    }
    QUIL_LOG_AT(spdlog::level::debug, "engine", fn, "Response message send(ret: {}).", status);
    return true;
}

bool npu::ZV_ENGINE_RunSync(response_t* q, request_t* r) { return run_io(__func__, q, r, 0); }
bool npu::ZV_ENGINE_RunSyncV2(response_t* q, request_t* r) { return run_io(__func__, q, r, 1); }
bool npu::ZV_ENGINE_RunGroupIOSync(response_t* q, request_t* r) { return run_io(__func__, q, r, 2); }

}  // namespace worker
}  // namespace quil
