// The debug dump of a run's IO record.
#include <cstdio>

#include "worker/native/npu/npu.hpp"

namespace quil {
namespace worker {

namespace {

void dump_side(const char* side, const ZV_ENGINE_IO_BUFFER_T* buffers, ZV_U32 count) {
    for (ZV_U32 i = 0; i < count; ++i) {
        const ZV_ENGINE_IO_BUFFER_T& b = buffers[i];
        QUIL_LOG(spdlog::level::debug, "engine", "{}[{}]: phy {:#x}, vir: {:#x}, size: {}.", side, i, b.phyAddr,
                 reinterpret_cast<uintptr_t>(b.pVirAddr), b.nSize);
        if (!b.pStride || b.nStrideSize == 0)
            continue;
        char line[256];
        int at = std::snprintf(line, sizeof line, "%s[%u]: stride[%d]: {", side, i, b.nStrideSize);
        for (int j = 0; j < b.nStrideSize && at > 0 && at < static_cast<int>(sizeof line); ++j)
            at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), j + 1 < b.nStrideSize ? "%d, " : "%d}.",
                                b.pStride[j]);
        QUIL_LOG(spdlog::level::debug, "engine", "{}", line);
    }
}

}  // namespace

void io_info_dump(const ZV_ENGINE_IO_T* io) {
    if (!quil::logger::get_instance()->should_log(spdlog::level::debug))
        return;
    QUIL_LOG(spdlog::level::debug, "engine", "Total input size: {}.", io->nInputSize);
    dump_side("pInputs", io->pInputs, io->nInputSize);
    QUIL_LOG(spdlog::level::debug, "engine", "Total output size: {}.", io->nOutputSize);
    dump_side("pOutputs", io->pOutputs, io->nOutputSize);
}

}  // namespace worker
}  // namespace quil
