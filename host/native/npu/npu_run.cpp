// Synchronous runs: the caller's buffer arrays flattened into IO packages of 96-byte records.
#include <cstring>

#include "npu.hpp"
#include "quil_npu_package.hpp"

namespace quil {
namespace npu {

// Turns the caller's input and output buffer arrays into two packages of fixed-size records and
// sends them to the card for one synchronous run. The three public methods funnel into run, which
// checks the array pointers, logs the buffers at debug level, encodes both sides, sends the
// argument list selected by the API id and reads back one status. A package owns its bytes and its
// view only points into them, so both packages must outlive the send. Encoding yields null for a
// buffer whose strides do not fit a record or are announced without a pointer, and run then
// refuses before sending.
std::unique_ptr<io_package> encode_io_package(const ZV_ENGINE_IO_BUFFER_T* buffers, const uint32_t* count) {
    using npu_package::io_record;
    const uint32_t n = *count;
    auto out = std::make_unique<io_package>();
    // The trailing parentheses zero the block, and a count of 0 still gets one byte behind its
    // empty view.
    out->owner.reset(new uint8_t[n > 0 ? static_cast<size_t>(n) * sizeof(io_record) : 1]());
    for (uint32_t i = 0; i < n; ++i) {
        const ZV_ENGINE_IO_BUFFER_T& b = buffers[i];
        if (b.nStrideSize > npu_package::max_slots || (b.nStrideSize && !b.pStride))
            return nullptr;
        // Zeroed so that the slots past stride_count go out as 0.
        io_record rec{};
        rec.phy = b.phyAddr;
        rec.vir = value_of(b.pVirAddr);
        rec.size = b.nSize;
        rec.stride_count = b.nStrideSize;
        // Widening keeps the sign: a 32-bit -1 is still -1 in its 64-bit slot.
        for (uint32_t j = 0; j < b.nStrideSize; ++j)
            rec.stride[j] = b.pStride[j];
        // Record i starts at byte i * 96, so the third one starts at 192.
        std::memcpy(out->owner.get() + static_cast<size_t>(i) * sizeof rec, &rec, sizeof rec);
    }
    out->view = {out->owner.get(), static_cast<uint32_t>(static_cast<size_t>(n) * sizeof(io_record))};
    return out;
}

namespace {

void dump_side(bool inputs, const ZV_ENGINE_IO_BUFFER_T* buffers, uint32_t count) {
    const char* side = inputs ? "pInputs" : "pOutputs";
    for (uint32_t i = 0; i < count; ++i) {
        const ZV_ENGINE_IO_BUFFER_T& b = buffers[i];
        if (inputs)
            QUIL_LOG_AT(spdlog::level::debug, "engine", "dump_io", "pInputs[{}]: phy: {:#x}, vir: {:#x}, size: {}.", i, b.phyAddr,
                       value_of(b.pVirAddr), b.nSize);
        else
            QUIL_LOG_AT(spdlog::level::debug, "engine", "dump_io", "pOutputs[{}]: phy {:#x}, vir: {:#x}, size: {}.", i, b.phyAddr,
                       value_of(b.pVirAddr), b.nSize);
        if (!b.pStride) {
            QUIL_LOG_AT(spdlog::level::debug, "engine", "dump_io", ".\n");
            continue;
        }
        QUIL_LOG_AT(spdlog::level::debug, "engine", "dump_io", "{}", npu_package::stride_line(side, i, b.pStride, b.nStrideSize));
    }
}

}  // namespace

void dump_io(const ZV_ENGINE_IO_T* io) {
    // Tested once here so that neither array is walked when debug logging is off.
    if (!quil::logger::get_instance()->should_log(spdlog::level::debug))
        return;
    dump_side(true, io->pInputs, io->nInputSize);
    dump_side(false, io->pOutputs, io->nOutputSize);
}

// The runs write no frame line; a failure returns its code silently.
int32_t npu::run(API api, ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T context, uint32_t group,
                 ZV_ENGINE_IO_T* io) {
    // A null array passes only with a count of 0, because the dump and the encoder index the
    // arrays without another check.
    if (io == nullptr || (io->nInputSize && !io->pInputs) || (io->nOutputSize && !io->pOutputs))
        return QUIL_ERR_NPU_NULL_POINTER;
    dump_io(io);
    const std::unique_ptr<io_package> in = encode_io_package(io->pInputs, &io->nInputSize);
    const std::unique_ptr<io_package> out = encode_io_package(io->pOutputs, &io->nOutputSize);
    if (!in || !out)
        return QUIL_ERR_NPU_ILLEGAL_PARAM;  // a record carries at most 8 strides
    const uint64_t h = value_of(handle), c = value_of(context);
    int32_t rc;
    // The requests differ in their leading arguments: handle alone, then handle and context, then
    // handle, context and group for every other id.
    if (api == API::ZV_ENGINE_RunSync)
        rc = send(frame::none, nullptr, api, h, in->view, io->nInputSize, out->view, io->nOutputSize, io->nBatchSize,
                  io->nParallelRun);
    else if (api == API::ZV_ENGINE_RunSyncV2)
        rc = send(frame::none, nullptr, api, h, c, in->view, io->nInputSize, out->view, io->nOutputSize,
                  io->nBatchSize, io->nParallelRun);
    else
        rc = send(frame::none, nullptr, api, h, c, group, in->view, io->nInputSize, out->view, io->nOutputSize,
                  io->nBatchSize, io->nParallelRun);
    if (rc != 0)
        return rc;
    int32_t status = 0;
    if (!read(frame::none, nullptr, api, &status))
        return QUIL_ERR_NPU_DECODE;
    return status;
}

int32_t npu::ZV_ENGINE_RunSync(ZV_ENGINE_HANDLE handle, ZV_ENGINE_IO_T* io) {
    // This branch of run sends neither context nor group, so nullptr and 0 never leave the host.
    return run(API::ZV_ENGINE_RunSync, handle, nullptr, 0, io);
}

int32_t npu::ZV_ENGINE_RunSyncV2(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T context, ZV_ENGINE_IO_T* io) {
    return run(API::ZV_ENGINE_RunSyncV2, handle, context, 0, io);
}

int32_t npu::ZV_ENGINE_RunGroupIOSync(ZV_ENGINE_HANDLE handle, ZV_ENGINE_CONTEXT_T context, uint32_t group,
                                      ZV_ENGINE_IO_T* io) {
    return run(API::ZV_ENGINE_RunGroupIOSync, handle, context, group, io);
}

}  // namespace npu
}  // namespace quil
