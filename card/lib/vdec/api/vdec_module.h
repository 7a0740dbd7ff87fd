/* The decoder module of a process: its context and group slots, the daemon context with the two
 * decoder device instances, the status report server and the monitor thread. */
#ifndef ZV_VDEC_MODULE_H
#define ZV_VDEC_MODULE_H

#include "vdec_daemon.h"
#include "zv_vdec_comm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_VDEC_GRP_SLOT_NUM 167
#define ZV_VDEC_GRP_DEFAULT_NUM 164
#define ZV_VDEC_GRPLESS_ID 0x5ABEEF

typedef enum {
    ZV_VDEC_GRP_STS_NULL = 0,
    ZV_VDEC_GRP_STS_INIT = 1,
    ZV_VDEC_GRP_STS_CREATED = 2,
    ZV_VDEC_GRP_STS_STARTED = 3,
    ZV_VDEC_GRP_STS_STOPPED = 4,
    ZV_VDEC_GRP_STS_DESTROYING = 5,
    ZV_VDEC_GRP_STS_DESTROYED = 6,
    ZV_VDEC_GRP_STS_RESET = 7,
    ZV_VDEC_GRP_STS_ERROR = 8,
    ZV_VDEC_GRP_STS_DEBUG = 9
} ZV_VDEC_GRP_STS_E;

/* The module check every group export runs: 0, or the code to fail with. Every id outside the
 * module's group slots is refused, the group-less pseudo id included. */
ZV_S32 _zv_vdec_gstdec_check(ZV_S32 VdGrp);
/* The module check of the group-less exports (header extraction, one-frame JPEG decode): only the
 * module context is looked for. */
ZV_S32 _zv_vdec_gstdec_check_grpless(ZV_VOID);
/* The daemon context (null before Init). */
ZV_VDEC_DAEM_CTX_T* _zv_vdec_daemon_get(ZV_VOID);
ZV_S32 VdecInit(ZV_VDEC_CTX_T* pstDecA);
ZV_S32 VdecDeinit(ZV_VOID);
ZV_VOID* _zv_vdec_mot_main(ZV_VOID* arg);
#define ZV_VDEC_SELECT_STS_NORMAL 0u
#define ZV_VDEC_SELECT_STS_WAIT 1u
#define ZV_VDEC_SELECT_STS_EXIT 2u
#define ZV_VDEC_SELECT_STS_ABNORMAL 3u
#define ZV_VDEC_SELECT_STS_NOALIVEGRP 4u
/* The group-select set's mutex and its condition (monotonic clock). */
pthread_mutex_t* _zv_vdec_select_mutex(ZV_VOID);
pthread_cond_t* _zv_vdec_select_cond(ZV_VOID);
/* Sets the group-select state under the daemon context's select mutex. */
ZV_S32 _zv_vdec_set_SelectStatus(ZV_U32 enStatus);
/* The JPEG virtual channel mapping of a channel call. */
ZV_S32 _zv_vdec_get_interChn(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_S32* pInterChn, const ZV_VDEC_GRP_OBJ_T* pGrpObj);

#ifdef __cplusplus
}
#endif

#endif
