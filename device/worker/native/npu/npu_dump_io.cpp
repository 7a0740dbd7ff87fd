// The debug dump of a run's IO record.
#include "worker/native/npu/npu.hpp"

namespace quil {
namespace worker {

namespace {

void dump_side(const char* side, const ZV_ENGINE_IO_BUFFER_T* buffers, ZV_U32 count) {
    for (ZV_U32 i = 0; i < count; ++i) {
        const ZV_ENGINE_IO_BUFFER_T& b = buffers[i];
        QUIL_LOG(spdlog::level::debug, "engine", "{}[{}]: phy {:#x}, vir: {:#x}, size: {}.", side, i, b.phyAddr,
                 reinterpret_cast<uintptr_t>(b.pVirAddr), b.nSize);
        // A buffer without strides gets only its address line; the check also keeps a null pointer
        // away from stride_line.
        if (!b.pStride || b.nStrideSize == 0)
            continue;
        QUIL_LOG(spdlog::level::debug, "engine", "{}", npu_package::stride_line(side, i, b.pStride, b.nStrideSize));
    }
}

}  // namespace

void io_info_dump(const ZV_ENGINE_IO_T* io) {
    // Leaves before either list is walked, so that a run does not build stride texts for lines the
    // log would drop.
    if (!quil::logger::get_instance()->should_log(spdlog::level::debug))
        return;
    // nInputSize is a number of buffers, not of bytes, and bounds the walk over pInputs;
    // nOutputSize does the same for pOutputs.
    QUIL_LOG(spdlog::level::debug, "engine", "Total input size: {}.", io->nInputSize);
    dump_side("pInputs", io->pInputs, io->nInputSize);
    QUIL_LOG(spdlog::level::debug, "engine", "Total output size: {}.", io->nOutputSize);
    dump_side("pOutputs", io->pOutputs, io->nOutputSize);
}

}  // namespace worker
}  // namespace quil
