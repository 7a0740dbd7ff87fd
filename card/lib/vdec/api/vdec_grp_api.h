/* The entry and exit of a group export: the module check, the slot's state, the group's API lock
 * and its object, the state again under the lock; then the unlock. C++ only. */
#ifndef ZV_VDEC_GRP_API_H
#define ZV_VDEC_GRP_API_H

#include <pthread.h>

#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_log.h"
#include "vdec_mem.h"
#include "vdec_module.h"
#include "vdec_ops.h"

/* The frame-object trace: INFO with debug flag 0x20 set, else DBG. */
#define BIFO(fmt, ...)                                  \
    do {                                                \
        if (ZV_VdecDebugParamGet() & ZV_VDEC_DBG_BIFO) \
            VLOG_INFO("[BIFO]" fmt, ##__VA_ARGS__);     \
        else                                            \
            VLOG_DBG("[BIFO]" fmt, ##__VA_ARGS__);      \
    } while (0)

namespace zv_vdec {

constexpr ZV_S32 code(unsigned c) { return static_cast<ZV_S32>(c); }

constexpr ZV_U32 sts_bit(ZV_U32 s) { return 1u << s; }
constexpr ZV_U32 k_live_states = sts_bit(ZV_VDEC_GRP_STS_CREATED) | sts_bit(ZV_VDEC_GRP_STS_STARTED) |
                                 sts_bit(ZV_VDEC_GRP_STS_STOPPED) | sts_bit(ZV_VDEC_GRP_STS_RESET);

/* A group call in progress: what the entry found and whether it holds the API lock. */
struct grp_call {
    ZV_S32 g = -1;
    ZV_VDEC_CTX_T* ctx = nullptr;
    ZV_VDEC_GRP_SLOT_T* slot = nullptr;
    ZV_VDEC_GRP_ENG_T* p = nullptr;
    bool locked = false;
    bool first = false;
    bool no_comma = false; /* the missing-group text without the comma (DisableUserPic) */

    /* Runs the checks; 0 with the lock held, or the code to fail with (nothing held). With
     * `state_first` a slot state outside `allowed` (a free slot included) is refused before the
     * group object is looked for. */
    ZV_S32 enter(ZV_S32 VdGrp, ZV_U32 allowed, bool state_first = false) {
        first = state_first;
        g = VdGrp;
        ZV_S32 rc = _zv_vdec_gstdec_check(g);
        if (rc != 0) {
            VLOG_ERR("VdGrp=%d, gstdec_check failed!", g);
            return rc;
        }
        ctx = _zv_vdec_gstdec_get();
        slot = &ctx->astGrpSlot[g];
        if ((rc = check(allowed)) != 0) return rc;
        const int e = pthread_mutex_lock(&slot->mtxGrpApi);
        if (e != 0) {
            VLOG_ERR("VdGrp=%d, pthread_mutex_lock failed! 0x%x", g, e);
            return code(ZV_ERR_VDEC_OS);
        }
        locked = true;
        if ((rc = check(allowed)) != 0) {
            leave();
            return rc;
        }
        p = ZV_VdecGrpEng(ctx->pGrpObj[g]);
        return 0;
    }
    ZV_S32 check(ZV_U32 allowed) const {
        const ZV_U32 st = slot->enGrpStatus;
        if (first && (st >= 32 || !(allowed & sts_bit(st)))) {
            VLOG_ERR("VdGrp=%d, Prohibit GRP_Status:%s", g, ZV_VdecGrpStatusStr(static_cast<ZV_S32>(st)));
            return code(ZV_ERR_VDEC_NOT_PERM);
        }
        if (!ctx->pGrpObj[g]) {
            if (no_comma)
                VLOG_ERR("VdGrp=%d unexist! Please call ZV_VDEC_CreateGrp first", g);
            else
                VLOG_ERR("VdGrp=%d, unexist! Please call ZV_VDEC_CreateGrp first", g);
            return code(ZV_ERR_VDEC_UNEXIST);
        }
        if (st == ZV_VDEC_GRP_STS_INIT || st == ZV_VDEC_GRP_STS_DESTROYED) {
            VLOG_ERR("VdGrp=%d, Please call ZV_VDEC_CreateGrp first!", g);
            return code(ZV_ERR_VDEC_UNEXIST);
        }
        if (st >= 32 || !(allowed & sts_bit(st))) {
            VLOG_ERR("VdGrp=%d, Prohibit GRP_Status:%s", g, ZV_VdecGrpStatusStr(static_cast<ZV_S32>(st)));
            return code(ZV_ERR_VDEC_NOT_PERM);
        }
        return 0;
    }
    /* Unlocks; a failing unlock turns `rc` into ZV_ERR_VDEC_OS. */
    ZV_S32 leave(ZV_S32 rc = 0) {
        if (!locked) return rc;
        locked = false;
        const int e = pthread_mutex_unlock(&slot->mtxGrpApi);
        if (e != 0) {
            VLOG_ERR("VdGrp=%d, pthread_mutex_unlock failed! 0x%x", g, e);
            return code(ZV_ERR_VDEC_OS);
        }
        return rc;
    }
    ~grp_call() { leave(); }
    /* The internal channel of caller channel `VdChn`, checked against the group's channels. */
    ZV_S32 chn(ZV_S32 VdChn, ZV_S32* inter) const {
        ZV_S32 rc = _zv_vdec_get_interChn(g, VdChn, inter, &p->stObj);
        if (rc != 0) {
            VLOG_ERR("VdGrp=%d, VdChn=%d, _zv_vdec_get_interChn failed! %s", g, VdChn, ZV_VdecRetStr(rc));
            return rc;
        }
        if (*inter < 0 || static_cast<ZV_U32>(*inter) >= p->stObj.uMaxChnNum) {
            VLOG_ERR("VdGrp=%d, VdChn=%d, over range:[0, %d]", g, VdChn, static_cast<int>(p->stObj.uMaxChnNum) - 1);
            return code(ZV_ERR_VDEC_INVALID_CHNID);
        }
        return 0;
    }
};

}  // namespace zv_vdec

#endif
