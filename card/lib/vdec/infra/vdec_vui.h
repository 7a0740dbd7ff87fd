/* The VUI parameter queue of a decoder group: four records, the oldest overwritten when full. */
#ifndef ZV_VDEC_VUI_H
#define ZV_VDEC_VUI_H

#include <pthread.h>

#include "zv_base_type.h"
#include "zv_video_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_VDEC_VUI_DEPTH 4

#ifndef ZV_VDEC_TYPE_H
/* The decoder API's VUI record (zv_vdec_type.h), which the library's own headers cannot include. */
typedef struct {
    ZV_VUI_ASPECT_RATIO_T stVuiAspectRatio;
    ZV_VUI_TIME_INFO_T stVuiTimeInfo;
    ZV_VUI_VIDEO_SIGNAL_T stVuiVideoSignal;
    ZV_VUI_BITSTREAM_RESTRIC_T stVuiBitstreamRestric;
} ZV_VDEC_VUI_PARAM_T;
#endif

typedef struct {
    ZV_VDEC_VUI_PARAM_T stVui[ZV_VDEC_VUI_DEPTH];
    ZV_U32 vuiDepth;
    ZV_U32 vuiNum;
    ZV_U32 rId;
    ZV_U32 wId;
    pthread_mutex_t mutex;
} ZV_VDEC_VUI_QUEUE_T;

typedef struct {
    ZV_VDEC_VUI_PARAM_T stVui[ZV_VDEC_VUI_DEPTH];
    ZV_U32 InVuiCnt;
} ZV_VDEC_VUI_BATCH_T;

ZV_STATIC_ASSERT(sizeof(ZV_VDEC_VUI_PARAM_T) == 36, "ZV_VDEC_VUI_PARAM_T is 36 bytes");

ZV_S32 ZV_Vdec_VuiQueue_Creat(ZV_U32 grp, ZV_VDEC_VUI_QUEUE_T* pQueue);
ZV_S32 ZV_Vdec_VuiQueue_Destroy(ZV_U32 grp, ZV_VDEC_VUI_QUEUE_T* pQueue);
ZV_S32 ZV_Vdec_VuiQueue_Reset(ZV_U32 grp, ZV_VDEC_VUI_QUEUE_T* pQueue, ZV_VDEC_VUI_BATCH_T* pBatch);
ZV_S32 ZV_Vdec_VuiQueue_Write(ZV_U32 grp, ZV_VDEC_VUI_QUEUE_T* pQueue, const ZV_VDEC_VUI_BATCH_T* pBatch);
ZV_S32 ZV_Vdec_VuiQueue_Read(ZV_U32 grp, ZV_VDEC_VUI_QUEUE_T* pQueue, ZV_VDEC_VUI_PARAM_T* pVui);

#ifdef __cplusplus
}
#endif

#endif
