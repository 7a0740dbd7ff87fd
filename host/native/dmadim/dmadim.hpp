#pragma once

// The DMA proxy's call object: one method per card DMA function, each one native call of module
// DMADIM through the call template.

#include <cstdint>

#include "native.hpp"
#include "native/modules.hpp"
#include "zv_dmadim_api.h"

namespace quil {
namespace dmadim {

class dmadim : public proxy::native<pkg::host::dmadim_request, pkg::host::dmadim_response> {
public:
    static constexpr pkg::native::module module_number = pkg::native::module::DMADIM;
    dmadim() : native(module_number) {}

    int32_t ZV_DMADIM_Open(ZV_BOOL sync);
    int32_t ZV_DMADIM_Cfg(ZV_S32 chn, ZV_DMADIM_MSG_T* msg);
    int32_t ZV_DMADIM_Start(ZV_S32 chn, ZV_S32 id);
    int32_t ZV_DMADIM_Waitdone(ZV_S32 chn, ZV_DMADIM_XFER_STAT_T* stat, ZV_S32 timeout);
    int32_t ZV_DMADIM_Close(ZV_S32 chn);
    int32_t ZV_DMA_MemCopy(ZV_U64 dst, ZV_U64 src, ZV_U64 size);
    int32_t ZV_DMA_MemSet(ZV_U64 dst, ZV_U8 value, ZV_U64 size);
    int32_t ZV_DMA_MemCopyXD(ZV_DMADIM_DESC_XD_T desc, ZV_DMADIM_XFER_MODE_E mode);
    int32_t ZV_DMA_CheckSum(ZV_U32* result, ZV_U64 src, ZV_U64 size);
};

}  // namespace dmadim
}  // namespace quil
