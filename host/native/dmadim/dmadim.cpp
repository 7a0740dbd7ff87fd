// The DMA proxy's methods and exports.
#include "dmadim.hpp"

#include <tuple>

#include "quil_dmadim_api.h"

namespace quil {
namespace dmadim {

namespace {
using API = pkg::native::DMADIM_API;
const std::tuple<> none{};
}  // namespace

int32_t dmadim::ZV_DMADIM_Open(ZV_BOOL sync) { return call(API::ZV_DMADIM_Open, -1, none, sync); }

int32_t dmadim::ZV_DMADIM_Cfg(ZV_S32 chn, ZV_DMADIM_MSG_T* msg) {
    if (msg->pfnCallBack) {
        QUIL_LOG_AT(spdlog::level::err, "dmadim", "ZV_DMADIM_Cfg", "callback is not supported yet");
        return proxy::proxy_error(module_number, 0x04);
    }
    // every descriptor the record announces travels behind it
    const uint64_t bytes = static_cast<uint64_t>(msg->u32DescNum) * ZV_DMADIM_DESC_SIZE(msg->eDmaMode);
    if (bytes > UINT32_MAX)
        return proxy::proxy_error(module_number, 0x08);
    return call(API::ZV_DMADIM_Cfg, -1, none, chn, msg, proxy::blob(msg->pDescBuf, static_cast<size_t>(bytes)));
}

int32_t dmadim::ZV_DMADIM_Start(ZV_S32 chn, ZV_S32 id) { return call(API::ZV_DMADIM_Start, -1, none, chn, id); }

int32_t dmadim::ZV_DMADIM_Waitdone(ZV_S32 chn, ZV_DMADIM_XFER_STAT_T* stat, ZV_S32 timeout) {
    return call(API::ZV_DMADIM_Waitdone, timeout, std::make_tuple(stat), chn, timeout);
}

int32_t dmadim::ZV_DMADIM_Close(ZV_S32 chn) { return call(API::ZV_DMADIM_Close, -1, none, chn); }

int32_t dmadim::ZV_DMA_MemCopy(ZV_U64 dst, ZV_U64 src, ZV_U64 size) {
    return call(API::ZV_DMA_MemCopy, -1, none, dst, src, size);
}

int32_t dmadim::ZV_DMA_MemSet(ZV_U64 dst, ZV_U8 value, ZV_U64 size) {
    return call(API::ZV_DMA_MemSet, -1, none, dst, value, size);
}

int32_t dmadim::ZV_DMA_MemCopyXD(ZV_DMADIM_DESC_XD_T desc, ZV_DMADIM_XFER_MODE_E mode) {
    return call(API::ZV_DMA_MemCopyXD, -1, none, desc, mode);
}

int32_t dmadim::ZV_DMA_CheckSum(ZV_U32* result, ZV_U64 src, ZV_U64 size) {
    return call(API::ZV_DMA_CheckSum, -1, std::make_tuple(result), src, size);
}

}  // namespace dmadim
}  // namespace quil

namespace {

using quil::dmadim::dmadim;

template <class F, class... P>
ZV_S32 run(const char* fn, int line, F&& body, const P*... p) {
    return quil::proxy::exported<dmadim>("dmadim", fn, line, std::forward<F>(body), p...);
}

}  // namespace

extern "C" {

ZV_S32 QUIL_DMADIM_Open(ZV_BOOL bSync) {
    return run(__func__, __LINE__, [&](dmadim& d) { return d.ZV_DMADIM_Open(bSync); });
}
ZV_S32 QUIL_DMADIM_Cfg(ZV_S32 s32DmaChn, ZV_DMADIM_MSG_T* pDmaMsg) {
    return run(__func__, __LINE__, [&](dmadim& d) {
        if (!pDmaMsg->pDescBuf) {
            quil::proxy::export_error("dmadim", "QUIL_DMADIM_Cfg", __LINE__, "nil pointer");
            return quil::proxy::proxy_error(dmadim::module_number, 0x02);
        }
        return d.ZV_DMADIM_Cfg(s32DmaChn, pDmaMsg);
    }, pDmaMsg);
}
ZV_S32 QUIL_DMADIM_Start(ZV_S32 s32DmaChn, ZV_S32 s32Id) {
    return run(__func__, __LINE__, [&](dmadim& d) { return d.ZV_DMADIM_Start(s32DmaChn, s32Id); });
}
ZV_S32 QUIL_DMADIM_Waitdone(ZV_S32 s32DmaChn, ZV_DMADIM_XFER_STAT_T* pXferStat, ZV_S32 s32Timeout) {
    return run(__func__, __LINE__, [&](dmadim& d) { return d.ZV_DMADIM_Waitdone(s32DmaChn, pXferStat, s32Timeout); },
               pXferStat);
}
ZV_S32 QUIL_DMADIM_Close(ZV_S32 s32DmaChn) {
    return run(__func__, __LINE__, [&](dmadim& d) { return d.ZV_DMADIM_Close(s32DmaChn); });
}
ZV_S32 QUIL_DMA_MemCopy(ZV_U64 u64PhyDst, ZV_U64 u64PhySrc, ZV_U64 U64Size) {
    return run(__func__, __LINE__, [&](dmadim& d) { return d.ZV_DMA_MemCopy(u64PhyDst, u64PhySrc, U64Size); });
}
ZV_S32 QUIL_DMA_MemSet(ZV_U64 u64PhyDst, ZV_U8 u8InitVal, ZV_U64 U64Size) {
    return run(__func__, __LINE__, [&](dmadim& d) { return d.ZV_DMA_MemSet(u64PhyDst, u8InitVal, U64Size); });
}
ZV_S32 QUIL_DMA_MemCopyXD(ZV_DMADIM_DESC_XD_T tDimDesc, ZV_DMADIM_XFER_MODE_E eMode) {
    return run(__func__, __LINE__, [&](dmadim& d) { return d.ZV_DMA_MemCopyXD(tDimDesc, eMode); });
}
ZV_S32 QUIL_DMA_CheckSum(ZV_U32* u32Result, ZV_U64 u64PhySrc, ZV_U64 U64Size) {
    return run(__func__, __LINE__, [&](dmadim& d) { return d.ZV_DMA_CheckSum(u32Result, u64PhySrc, U64Size); },
               u32Result);
}

}  // extern "C"
