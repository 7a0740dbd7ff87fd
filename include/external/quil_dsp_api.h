/*
 * The host DSP proxy libquil_dsp: the card DSP library's calls (ZV_DSP_*,
 * header/external/zv_dsp_api.h) from a host process. Each call runs on the card of the calling
 * thread's current runtime context and waits for the card's answer without a time limit.
 * QUIL_DSP_LoadBin reads the program file on the host and uploads it into card memory for the
 * call.
 *
 * Results: the card library's status unchanged, or a code of the proxy: 0x81300702 a null
 * pointer argument, 0x81340701 a program path that is no regular file, cannot be opened or is
 * 4 GiB or larger, 0x81300707 a program that cannot be mapped (an empty file) or card memory that
 * cannot be allocated, 0x81300708 the request could not be built, 0x81300709 the reply could not
 * be read, or a runtime code.
 */
#ifndef QUIL_DSP_API_H
#define QUIL_DSP_API_H

#include "quil_base.h"
#include "zv_dsp_api.h"

#ifdef __cplusplus
extern "C" {
#endif

QUIL_API ZV_S32 QUIL_DSP_PowerOn(ZV_DSP_ID_E enDspId);
QUIL_API ZV_S32 QUIL_DSP_PowerOff(ZV_DSP_ID_E enDspId);
QUIL_API ZV_S32 QUIL_DSP_LoadBin(ZV_DSP_ID_E enDspId, const ZV_CHAR *pszBinFileName, ZV_DSP_MEM_TYPE_E enMemType);
QUIL_API ZV_S32 QUIL_DSP_EnableCore(ZV_DSP_ID_E enDspId);
QUIL_API ZV_S32 QUIL_DSP_DisableCore(ZV_DSP_ID_E enDspId);
QUIL_API ZV_S32 QUIL_DSP_PRC(ZV_DSP_HANDLE *phHandle, const ZV_DSP_MESSAGE_T *pstMsg, ZV_DSP_ID_E enDspId,
                             ZV_DSP_PRI_E enPri);
QUIL_API ZV_S32 QUIL_DSP_Query(ZV_DSP_ID_E enDspId, ZV_DSP_HANDLE hHandle, ZV_DSP_MESSAGE_T *msg, ZV_BOOL bBlock);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_DSP_API_H */
