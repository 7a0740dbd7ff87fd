/*
 * libquil_skel: detection, tracking and results on card frames. Initialise with a model folder,
 * create pipelines, send NV12 frames that lie in card memory, take one result per frame by
 * callback or QUIL_SKEL_GetResult, and give every record back with QUIL_SKEL_Release.
 * QUIL_SKEL_Create sizes the model's input picture for YUV400, NV12, NV21, RGB888, BGR888,
 * ARGB8888 and RGBA8888 only; a model input of any other format is refused with 0x80140114.
 */
#ifndef QUIL_SKEL_API_H
#define QUIL_SKEL_API_H

#include "quil_base.h"
#include "quil_skel_type.h"

#ifdef __cplusplus
extern "C" {
#endif

QUIL_API int32_t QUIL_SKEL_Init(const QUIL_SKEL_INIT_PARAM_T* pParam);
QUIL_API int32_t QUIL_SKEL_DeInit(void);
QUIL_API int32_t QUIL_SKEL_GetCapability(const QUIL_SKEL_CAPABILITY_T** ppstCapability);
QUIL_API int32_t QUIL_SKEL_GetVersion(const QUIL_SKEL_VERSION_INFO_T** ppstVersion);
QUIL_API int32_t QUIL_SKEL_Create(const QUIL_SKEL_HANDLE_PARAM_T* pParam, QUIL_SKEL_HANDLE* pHandle);
QUIL_API int32_t QUIL_SKEL_RegisterResultCallback(QUIL_SKEL_HANDLE handle, QUIL_SKEL_RESULT_CALLBACK_FUNC callback,
                                                 void* userData);
QUIL_API int32_t QUIL_SKEL_SendFrame(QUIL_SKEL_HANDLE handle, const QUIL_SKEL_FRAME_T* pstFrame, int32_t nTimeout);
QUIL_API int32_t QUIL_SKEL_GetResult(QUIL_SKEL_HANDLE handle, QUIL_SKEL_RESULT_T** ppstResult, int32_t nTimeout);
QUIL_API int32_t QUIL_SKEL_Release(void* p);
QUIL_API int32_t QUIL_SKEL_Destroy(QUIL_SKEL_HANDLE handle);
QUIL_API int32_t QUIL_SKEL_GetConfig(QUIL_SKEL_HANDLE handle, const QUIL_SKEL_CONFIG_T** ppstConfig);
QUIL_API int32_t QUIL_SKEL_SetConfig(QUIL_SKEL_HANDLE handle, const QUIL_SKEL_CONFIG_T* pstConfig);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_SKEL_API_H */
