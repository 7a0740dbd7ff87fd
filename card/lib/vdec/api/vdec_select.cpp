// ZV_VDEC_SelectGrp and the group-select set: the groups and channels with frames waiting in
// their output FIFOs, kept up to date by the FIFOs' write callback, by frame retrieval and by
// group removal, under the daemon context's select mutex. A select waits on the set's condition
// until it holds an entry, select ends (teardown, no group left, every started group ended) or
// the caller's time runs out.
#include <cerrno>
#include <cstring>
#include <ctime>

#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_log.h"
#include "vdec_mem.h"
#include "vdec_module.h"
#include "vdec_time.h"

namespace {

constexpr ZV_S32 code(unsigned c) { return static_cast<ZV_S32>(c); }
constexpr ZV_S32 k_os = code(ZV_ERR_VDEC_OS);
constexpr ZV_S32 k_null = code(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_run = code(ZV_ERR_VDEC_RUN_ERROR);
constexpr ZV_S32 k_flow_end = code(ZV_ERR_VDEC_FLOW_END);
constexpr ZV_S32 k_timed_out = code(ZV_ERR_VDEC_TIMED_OUT);
constexpr ZV_S32 k_not_init = code(ZV_ERR_VDEC_NOT_INIT);

void free_entry(ZV_VDEC_CHN_SET_IN_T& e) {
    e.VdGrp = -1;
    e.u32ChnCount = 0;
    for (int c = 0; c < 3; ++c) {
        e.VdChn[c] = -1;
        e.u64ChnFrameNum[c] = 0;
    }
}

// Index of group g's entry among the valid ones, or -1.
int find_grp(const ZV_VDEC_GRP_SET_IN_T& set, ZV_S32 g) {
    for (ZV_U32 i = 0; i < set.u32GrpCount && i < ZV_VDEC_SELECT_SET_NUM; ++i)
        if (set.stChnSet[i].VdGrp == g) return static_cast<int>(i);
    return -1;
}

// Removes entry i: the last valid entry takes its place.
void drop_entry(ZV_VDEC_GRP_SET_IN_T& set, int i) {
    const ZV_U32 last = set.u32GrpCount - 1;
    if (static_cast<ZV_U32>(i) != last) set.stChnSet[i] = set.stChnSet[last];
    free_entry(set.stChnSet[last]);
    set.u32GrpCount = last;
}

struct select_lock {
    bool held = false;
    ZV_S32 take(ZV_S32 g) {
        const int rc = pthread_mutex_lock(_zv_vdec_select_mutex());
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, pthread_mutex_lock FAILED! %d", g, rc);
            return k_os;
        }
        held = true;
        return 0;
    }
    ZV_S32 give(ZV_S32 g) {
        if (!held) return 0;
        held = false;
        const int rc = pthread_mutex_unlock(_zv_vdec_select_mutex());
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, pthread_mutex_unlock FAILED! %d", g, rc);
            return k_os;
        }
        return 0;
    }
    ~select_lock() {
        if (held) pthread_mutex_unlock(_zv_vdec_select_mutex());
    }
};

ZV_S32 drain(sem_t* s) {
    while (sem_trywait(s) == 0) {
    }
    return errno == EAGAIN ? 0 : k_os;
}

bool ended_state(ZV_U32 st) {
    return st == ZV_VDEC_SELECT_STS_EXIT || st == ZV_VDEC_SELECT_STS_ABNORMAL || st == ZV_VDEC_SELECT_STS_NOALIVEGRP;
}

ZV_S32 select_wait(ZV_VDEC_GRP_SET_IN_T* out, ZV_S32 ms, const timespec& start) {
    select_lock lock;
    if (lock.take(-1) != 0) return k_os;
    ZV_VDEC_DAEM_CTX_T* d = _zv_vdec_daemon_get();
    if (!d) return k_not_init;
    timespec deadline{};
    if (ms > 0) {
        deadline.tv_sec = start.tv_sec + ms / 1000;
        deadline.tv_nsec = start.tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
        if (deadline.tv_nsec > 999999999L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    ZV_S32 result = 0;
    for (;;) {
        if (d->stGrpSet.u32GrpCount > 0) {
            d->u64SelectNum += 1;
            *out = d->stGrpSet;
            d->enSelectStatus = ZV_VDEC_SELECT_STS_NORMAL;
            return lock.give(-1);
        }
        if (ended_state(d->enSelectStatus)) {
            VLOG_NOTICE("%s, ZV_ERR_VDEC_FLOW_END, u32GrpCount:%d", ZV_VdecSelectGrpStatusStr(static_cast<ZV_S32>(d->enSelectStatus)),
                        d->stGrpSet.u32GrpCount);
            std::memset(out, 0, sizeof(*out));
            d->enSelectStatus = ZV_VDEC_SELECT_STS_NORMAL;
            if (lock.give(-1) != 0) return k_os;
            const ZV_S32 rc = VdecSelectGrpForceClear();
            if (rc != 0) VLOG_CR("VdecSelectGrpForceClear ret:%s, u64SelectCnt:%d", ZV_VdecRetStr(rc), static_cast<int>(d->u64SelectNum));
            return k_flow_end;
        }
        if (result == k_timed_out || ms == 0) {
            d->u64SelectTimeoutNum += 1;
            *out = d->stGrpSet;
            d->enSelectStatus = ZV_VDEC_SELECT_STS_NORMAL;
            if (lock.give(-1) != 0) return k_os;
            return k_timed_out;
        }
        d->enSelectStatus = ZV_VDEC_SELECT_STS_WAIT;
        if (ms < 0) {
            const int rc = pthread_cond_wait(_zv_vdec_select_cond(), _zv_vdec_select_mutex());
            if (rc != 0) {
                VLOG_CR("pthread_cond_wait FAILED! %d u32GrpCount:%d", rc, d->stGrpSet.u32GrpCount);
                return k_os;
            }
            continue;
        }
        const int rc = pthread_cond_timedwait(_zv_vdec_select_cond(), _zv_vdec_select_mutex(), &deadline);
        if (rc == ETIMEDOUT) {
            VLOG_INFO("pthread_cond_timedwait ret ETIMEDOUT! s32MilliSec:%d, start_time.tv_sec:%d, start_time.tv_nsec:%d, "
                      "abs_timout.tv_sec:%d, abs_timout.tv_nsec:%d",
                      ms, static_cast<int>(start.tv_sec), static_cast<int>(start.tv_nsec), static_cast<int>(deadline.tv_sec),
                      static_cast<int>(deadline.tv_nsec));
            result = k_timed_out;
            continue;
        }
        if (rc != 0) {
            VLOG_CR("pthread_cond_timedwait FAILED! %d u32GrpCount:%d", rc, d->stGrpSet.u32GrpCount);
            return k_os;
        }
        timespec now{};
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
            VLOG_CR("clock_gettime failed! %d", errno);
            return k_os;
        }
        timespec spent{};
        ZV_U64 spent_ms = 0;
        ZV_S32 s = ZV_VdecTimespecSub(now, start, &spent, nullptr, nullptr);
        if (s == 0) s = ZV_VdecTimespec2Ms(&spent, &spent_ms);
        if (s != 0) {
            VLOG_CR("ZV_VdecTimespecSub failed! 0x%x", s);
            return s;
        }
        if (spent_ms >= static_cast<ZV_U64>(ms)) {
            VLOG_WARN("u64MsResult:%lld >= s32Ms:%d", static_cast<long long>(spent_ms), ms);
            result = k_timed_out;
        }
    }
}

}  // namespace

ZV_S32 _zv_vdec_select_rm(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p, bool check_alive) {
    if (!p) {
        VLOG_CR("VdGrp=%d, pGrpObj == NULL", g);
        return k_null;
    }
    ZV_VDEC_DAEM_CTX_T* d = _zv_vdec_daemon_get();
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    if (!d || !ctx) return k_not_init;
    select_lock lock;
    if (lock.take(g) != 0) return k_os;
    ZV_VDEC_GRP_SET_IN_T& set = d->stGrpSet;
    const int i = find_grp(set, g);
    if (i >= 0) {
        VLOG_DBG("VdGrp=%d, u32GrpCount=%d grp_cnt=%d, stChnSet[gi:%d].u32ChnCount:%d", g, set.u32GrpCount, set.u32GrpCount, i,
                 set.stChnSet[i].u32ChnCount);
        drop_entry(set, i);
    }
    VLOG_DBG("VdGrp=%d, u32GrpCount=%d stChnSet[grp_cnt:%d].u32ChnCount:%d", g, set.u32GrpCount, set.u32GrpCount,
             set.u32GrpCount < ZV_VDEC_SELECT_SET_NUM ? set.stChnSet[set.u32GrpCount].u32ChnCount : 0);
    if (!check_alive) return lock.give(g);
    // A destruction has taken its unit off the count already: 0 means no group is left alive.
    int alive = 0;
    if (sem_getvalue(&ctx->semGrpNum, &alive) != 0) {
        VLOG_CR("sem_getvalue failed! %d", errno);
        return k_os;
    }
    if (alive == 0) {
        d->enSelectStatus = ZV_VDEC_SELECT_STS_NOALIVEGRP;
        VLOG_DBG("VdGrp=%d, NOALIVEGRP, signal s_stDaemCtxCond ++++++++++.", g);
        if (pthread_cond_signal(_zv_vdec_select_cond()) != 0) {
            VLOG_CR("pthread_cond_signal FAILED! %d", errno);
            return k_os;
        }
    }
    return lock.give(g);
}

extern "C" {

ZV_S32 VdecSelectGrpForceClear(ZV_VOID) {
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    if (!ctx) return 0;
    ZV_S32 rc = drain(&ctx->semStartGrpNum);
    if (rc == 0) rc = drain(&ctx->semEndGrpNum);
    if (rc == 0) rc = drain(&ctx->semAbnormalGrpNum);
    return rc;
}

ZV_S32 _zv_vdec_grp_set_chn_add(ZV_U32 VdGrp, ZV_U32 VdChn, ZV_VOID* data) {
    const ZV_S32 g = static_cast<ZV_S32>(VdGrp);
    auto* p = static_cast<ZV_VDEC_GRP_ENG_T*>(data);
    if (!p) {
        VLOG_CR("VdGrp=%d, pGrpObj == NULL", g);
        return k_null;
    }
    ZV_VDEC_DAEM_CTX_T* d = _zv_vdec_daemon_get();
    if (!d) return k_not_init;
    VLOG_DBG("VdGrp=%d, VdChn=%d, stGrpSet.u32GrpCount=%d, uMaxChnNum:%d, Enter, lock s_stDaemCtxMutex +++", g, VdChn,
             d->stGrpSet.u32GrpCount, p->stObj.uMaxChnNum);
    select_lock lock;
    if (lock.take(g) != 0) return k_os;
    ZV_VDEC_GRP_SET_IN_T& set = d->stGrpSet;
    ZV_S32 result = 0;
    const ZV_S32 chn = static_cast<ZV_S32>(VdChn);
    const int i = set.u32GrpCount == 0 ? -1 : find_grp(set, g);
    if (i < 0) {
        if (set.u32GrpCount >= ZV_VDEC_SELECT_SET_NUM) {
            VLOG_CR("VdGrp=%d, stGrpSet full:%d", g, set.u32GrpCount);
            result = k_run;
        } else {
            const bool was_empty = set.u32GrpCount == 0;
            ZV_VDEC_CHN_SET_IN_T& e = set.stChnSet[set.u32GrpCount];
            free_entry(e);
            e.VdGrp = g;
            e.u32ChnCount = 1;
            e.VdChn[0] = chn;
            e.u64ChnFrameNum[0] = 1;
            set.u32GrpCount += 1;
            d->u64SetChnAddCnt += 1;
            // only the change from empty wakes a select
            if (was_empty && pthread_cond_signal(_zv_vdec_select_cond()) != 0) {
                VLOG_CR("VdGrp=%d, pthread_cond_signal FAILED! %d", g, errno);
                result = k_os;
            }
        }
    } else {
        ZV_VDEC_CHN_SET_IN_T& e = set.stChnSet[i];
        if (e.u32ChnCount > p->stObj.uMaxChnNum || e.u32ChnCount > 3) {
            VLOG_CR("VdGrp=%d, stChnSet[%d].u32ChnCount:%d", g, i, e.u32ChnCount);
            result = k_run;
        } else {
            ZV_U32 k = 0;
            while (k < e.u32ChnCount && e.VdChn[k] != chn) ++k;
            if (k < e.u32ChnCount) {
                e.u64ChnFrameNum[k] += 1;
            } else if (k < 3) {
                e.VdChn[k] = chn;
                e.u64ChnFrameNum[k] = 1;
                e.u32ChnCount += 1;
            } else {
                VLOG_CR("VdGrp=%d, stChnSet[%d].u32ChnCount:%d", g, i, e.u32ChnCount);
                result = k_run;
            }
        }
    }
    const ZV_S32 u = lock.give(g);
    return u != 0 ? u : result;
}

ZV_S32 _zv_vdec_grp_set_chn_decrease(ZV_S32 g, ZV_S32 chn, ZV_VDEC_GRP_ENG_T* p) {
    if (!p) {
        VLOG_CR("VdGrp=%d, pGrpObj == NULL", g);
        return k_null;
    }
    ZV_VDEC_DAEM_CTX_T* d = _zv_vdec_daemon_get();
    if (!d) return k_not_init;
    select_lock lock;
    if (lock.take(g) != 0) return k_os;
    ZV_VDEC_GRP_SET_IN_T& set = d->stGrpSet;
    ZV_S32 result = 0;
    if (set.u32GrpCount == 0) {
        VLOG_DBG("VdGrp=%d, u32GrpCount == 0", g);
    } else {
        const int i = find_grp(set, g);
        if (i < 0) {
            VLOG_ERR("VdGrp=%d, VdChn=%d, grp_cnt:%d", g, chn, set.u32GrpCount);
            result = k_run;
        } else {
            ZV_VDEC_CHN_SET_IN_T& e = set.stChnSet[i];
            ZV_U32 k = 0;
            while (k < e.u32ChnCount && k < 3 && e.VdChn[k] != chn) ++k;
            if (e.u32ChnCount == 0) {
                VLOG_CR("VdGrp=%d, %d u32ChnCount == 0", g, i);
                result = k_run;
            } else if (k >= e.u32ChnCount || k >= 3) {
                VLOG_CR("VdGrp=%d, VdChn=%d, chn_cnt:%d", g, chn, e.u32ChnCount);
                result = k_run;
            } else if (--e.u64ChnFrameNum[k] == 0) {
                const ZV_U32 last = e.u32ChnCount - 1;
                e.VdChn[k] = e.VdChn[last];
                e.u64ChnFrameNum[k] = e.u64ChnFrameNum[last];
                e.VdChn[last] = -1;
                e.u64ChnFrameNum[last] = 0;
                e.u32ChnCount = last;
                if (last == 0) drop_entry(set, i);
            }
        }
    }
    const ZV_S32 u = lock.give(g);
    return u != 0 ? u : result;
}

ZV_S32 ZvVdecSelectRmGrp(ZV_S32 g, ZV_VDEC_GRP_ENG_T* p) { return _zv_vdec_select_rm(g, p, true); }

ZV_S32 ZvVdecSelectGrpQuit(ZV_S32 g) {
    ZV_VDEC_DAEM_CTX_T* d = _zv_vdec_daemon_get();
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    if (!d || !ctx) return k_not_init;
    if (d->stGrpSet.u32GrpCount != 0) {
        VLOG_DBG("u32GrpCount:%d", d->stGrpSet.u32GrpCount);
        return 0;
    }
    int start = 0, end = 0, abnormal = 0;
    if (sem_getvalue(&ctx->semStartGrpNum, &start) != 0 || sem_getvalue(&ctx->semEndGrpNum, &end) != 0 ||
        sem_getvalue(&ctx->semAbnormalGrpNum, &abnormal) != 0) {
        VLOG_CR("sem_getvalue failed! %d", errno);
        return k_os;
    }
    if (start == 0 && end == 0) return 0;
    ctx->u32StartGrpNum = static_cast<ZV_U32>(start);
    ctx->u32EndGrpNum = static_cast<ZV_U32>(end);
    ctx->u32AbnormalGrpNum = static_cast<ZV_U32>(abnormal);
    if (start > (end > abnormal ? end : abnormal)) return 0;
    VLOG_NOTICE("VdGrp:%d, EndGrpNum:%d, StartGrpNum:%d, AbnormalGrpNum:%d", g, end, start, abnormal);
    ZV_S32 rc = 0;
    if (start == 0) {
        if ((rc = VdecSelectGrpForceClear()) != 0) VLOG_CR("VdecSelectGrpForceClear FAILED! ret:%s", ZV_VdecRetStr(rc));
        return rc;
    }
    {
        select_lock lock;
        if (lock.take(g) != 0) rc = k_os;
        if (rc == 0) {
            const ZV_U32 was = d->enSelectStatus;
            d->enSelectStatus = ZV_VDEC_SELECT_STS_NOALIVEGRP;
            if (was == ZV_VDEC_SELECT_STS_WAIT) {
                VLOG_NOTICE("ZV_VDEC_SELECT_STS_NOALIVEGRP");
                if (pthread_cond_signal(_zv_vdec_select_cond()) != 0) {
                    VLOG_CR("pthread_cond_signal FAILED! %d", errno);
                    rc = k_os;
                }
            }
            const ZV_S32 u = lock.give(g);
            if (rc == 0) rc = u;
        }
    }
    if (rc == 0 && (rc = VdecSelectGrpForceClear()) != 0) VLOG_CR("VdecSelectGrpForceClear FAILED! ret:%s", ZV_VdecRetStr(rc));
    if (rc != 0) {
        VLOG_CR("VdecSelectGrpForceQuit FAILED! ret:%s", ZV_VdecRetStr(rc));
        return rc;
    }
    return k_flow_end;
}

ZV_S32 ZV_VDEC_SelectGrp(ZV_VDEC_GRP_SET_IN_T* pstGrpSet, ZV_S32 s32MilliSec) {
    VLOG_INFO("[SDK_API] enter! ");
    if (!pstGrpSet) {
        VLOG_CR("pstGrpSet == NULL");
        return k_null;
    }
    if (s32MilliSec < -1 || s32MilliSec > 65535) {
        VLOG_CR("s32MilliSec=%d over range [-1, 65535].", s32MilliSec);
        return code(ZV_ERR_VDEC_ILLEGAL_PARAM);
    }
    timespec start{};
    if (clock_gettime(CLOCK_MONOTONIC, &start) != 0) {
        VLOG_CR("clock_gettime failed! %d", errno);
        return k_os;
    }
    if (!_zv_vdec_gstdec_get()) {
        VLOG_ERR("Please call ZV_VDEC_Init first!");
        return k_not_init;
    }
    const ZV_S32 rc = select_wait(pstGrpSet, s32MilliSec, start);
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    if (rc == 0 && ctx && ctx->stModAttr.VdecVirtChn > 0) {
        for (ZV_U32 i = 0; i < pstGrpSet->u32GrpCount && i < ZV_VDEC_SELECT_SET_NUM; ++i) {
            const ZV_S32 g = pstGrpSet->stChnSet[i].VdGrp;
            if (g >= 0 && g < ZV_VDEC_GRP_SLOT_NUM && ctx->pGrpObj[g] && ctx->pGrpObj[g]->enModId == ZV_ID_JDEC)
                pstGrpSet->stChnSet[i].VdChn[0] = ctx->stModAttr.VdecVirtChn;
        }
    }
    if (rc == 0 || rc == k_timed_out || rc == k_flow_end)
        VLOG_INFO("[SDK_API] run done! %s, GrpCount:%d", ZV_VdecRetStr(rc), pstGrpSet->u32GrpCount);
    else
        VLOG_ERR("[SDK_API] RET:0x%x %s, run FAILED!", rc, ZV_VdecRetStr(rc));
    return rc;
}

}  // extern "C"
