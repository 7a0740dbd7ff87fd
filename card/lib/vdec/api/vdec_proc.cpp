// The status report server and the per-group status-server state. A report reads groups without
// their owners' locks; the slot state (UNLOCK, LOCK, DESTROYING, DESTROYED) keeps a group from
// being destroyed while the report reads it.
#include "vdec_proc.h"

#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "quil_dev.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_time.h"
#include "zv_sys_api.h"

namespace {

constexpr ZV_S32 k_os = static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
constexpr ZV_S32 k_unexist = static_cast<ZV_S32>(ZV_ERR_VDEC_UNEXIST);
constexpr ZV_U64 k_destroy_wait_ms = 70;
constexpr ZV_U32 k_wait_fail_pause_us = 10000;

struct proc_server {
    ZV_CHAR name[16];
    std::atomic<ZV_U32> run_state{0};
    pthread_t thread{};
    pthread_attr_t attr{};
    bool thread_started = false;
    bool registered = false;  // the driver took the registration
    ZV_VDEC_DAEMON_CTX_T* ctx = nullptr;
};
proc_server s_server;

const char* proc_name(ZV_U32 s) { return ZV_VdecProcStatusStr(static_cast<ZV_S32>(s)); }

ZV_S32 mutex_code(int err) { return err == EINVAL ? k_unexist : k_os; }

ZV_S32 slot_lock(ZV_U32 VdGrp, ZV_VDEC_GRP_SLOT_T* slot) {
    int rc = pthread_mutex_lock(&slot->mtxProc);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d\n", VdGrp, -1, rc);
        return mutex_code(rc);
    }
    return 0;
}
ZV_S32 slot_unlock(ZV_U32 VdGrp, ZV_VDEC_GRP_SLOT_T* slot) {
    int rc = pthread_mutex_unlock(&slot->mtxProc);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! %d\n", VdGrp, -1, rc);
        return mutex_code(rc);
    }
    return 0;
}

ZV_S32 slot_check(ZV_U32 VdGrp, ZV_VDEC_CTX_T* ctx) {
    if (!ctx) {
        VLOG_CR("pstDecA == NULL");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    if (VdGrp >= ZV_VDEC_MAX_GRP_NUM) {
        VLOG_ERR("VdGrp=%d out of range", VdGrp);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID);
    }
    return 0;
}

int dev_ioctl(int fd, unsigned long request, void* arg) {
    int rc = quil_dev_ioctl(fd, request, arg);
    return rc < 0 ? (errno ? -errno : -1) : rc;
}

void* server_thread(void* args) {
    auto* srv = static_cast<proc_server*>(args);
    if (!srv) {
        VLOG_CR("args == NULL");
        return nullptr;
    }
    ZV_VDEC_DAEMON_CTX_T* ctx = srv->ctx;
    if (!ctx) {
        VLOG_CR("pstDaemonCtx == NULL");
        return nullptr;
    }
    std::strncpy(srv->name, "ZvVdProc", sizeof(srv->name) - 1);
    ::prctl(PR_SET_NAME, srv->name, 0, 0, 0);
    // The record is large (512008 bytes); the thread's stack holds it, as the report needs no
    // allocation per request.
    ZV_VDEC_PROC_MSG_T msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.pid_value = ctx->vdec_pid;
    while (srv->run_state.load() != ZV_VDEC_PROC_UNREGISTERING) {
        int rc = dev_ioctl(ctx->s32VdecFd, ZV_VDEC_IOCG_PROC_WAIT, nullptr);
        if (rc != 0) {
            VLOG_CR("ioctl ZV_VDEC_IOCG_PROC_WAIT FAILED\n");
            // A failing wait (a driver gone away) must not spin: pause before the next cycle.
            ZV_SYS_Usleep(k_wait_fail_pause_us);
            continue;
        }
        if (srv->run_state.load() == ZV_VDEC_PROC_UNREGISTERING) break;
        ZV_U32 len = 0;
        ZV_S32 ret = _zvVdecProcCatProcess(&msg, ctx, &len);
        if (ret != 0) {
            VLOG_ERR("VdecProcCallback FAILED! ret=0x%x\n", ret);
            continue;
        }
        msg.proc_msg_len = len;
        if (srv->run_state.load() == ZV_VDEC_PROC_UNREGISTERING) {
            VLOG_DBG("stProcMsg.pid_value:%d stProcMsg.proc_msg_len:%d", msg.pid_value, msg.proc_msg_len);
            break;
        }
        rc = dev_ioctl(ctx->s32VdecFd, ZV_VDEC_IOCG_PROC_PULL, &msg);
        if (rc != 0) VLOG_CR("ioctl ZV_VDEC_IOCG_PROC_PULL FAILED %s 0x%x\n", msg.proc_msg, static_cast<unsigned>(rc));
    }
    return nullptr;
}

}  // namespace

extern "C" {

ZV_S32 VdecProcRegister(ZV_VDEC_DAEMON_CTX_T* pstDaemCtx) {
    if (!pstDaemCtx) {
        VLOG_CR("pstDaemCtx == NULL");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    int rc = pthread_attr_init(&s_server.attr);
    if (rc != 0) {
        VLOG_CR("pthread_attr_init FAILED! ret:0x%x", rc);
        return k_os;
    }
    s_server.run_state.store(ZV_VDEC_PROC_RUN);
    s_server.ctx = pstDaemCtx;
    s_server.thread_started = false;
    s_server.registered = false;
    VLOG_DBG("pstDaemonCtx->vdec_pid:%d", pstDaemCtx->vdec_pid);
    rc = dev_ioctl(pstDaemCtx->s32VdecFd, ZV_VDEC_IOCT_CREATE_PROC, pstDaemCtx);
    if (rc != 0) {
        VLOG_CR("ioctl ZV_VDEC_IOCT_CREATE_PROC FAILED 0x%x\n", static_cast<unsigned>(rc));
        VLOG_CR("_VdecProcCreate FAILED! ret:0x%x", static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
        return 0;  // the decoder works on without the status service
    }
    rc = pthread_create(&s_server.thread, &s_server.attr, server_thread, &s_server);
    if (rc != 0) {
        VLOG_CR("pthread_create FAILED! ret:0x%x", rc);
        dev_ioctl(pstDaemCtx->s32VdecFd, ZV_VDEC_IOCT_DESTROY_PROC, pstDaemCtx);
        return k_os;
    }
    s_server.registered = true;
    s_server.thread_started = true;
    return 0;
}

ZV_S32 VdecProcUnRegister(ZV_VOID) {
    ZV_VDEC_DAEMON_CTX_T* ctx = s_server.ctx;
    if (!ctx) {
        VLOG_CR("pstDaemonCtx == NULL");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    s_server.run_state.store(ZV_VDEC_PROC_UNREGISTERING);
    if (!s_server.registered) {
        // The driver refused the registration: no server runs, nothing to end or remove (ending
        // it would fail, and with it every later teardown of the module).
        pthread_attr_destroy(&s_server.attr);
        s_server.ctx = nullptr;
        return 0;
    }
    int rc = dev_ioctl(ctx->s32VdecFd, ZV_VDEC_IOCT_PROC_END, nullptr);
    if (rc != 0) {
        VLOG_CR("proc end error.\n");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
    }
    int detach = PTHREAD_CREATE_JOINABLE;
    rc = pthread_attr_getdetachstate(&s_server.attr, &detach);
    if (rc != 0) {
        VLOG_CR("pthread_attr_getdetachstate FAILED! ret:0x%x", rc);
        return k_os;
    }
    // The thread is released, not cancelled: it may be inside a driver request, and the end
    // request (kept by the driver until unregistering) makes its wait return.
    if (s_server.thread_started && detach != PTHREAD_CREATE_DETACHED) {
        void* ret = nullptr;
        rc = pthread_join(s_server.thread, &ret);
        if (rc != 0) {
            VLOG_CR("pthread_join ProcThreadId:0x%lx FAILED! %d\n", static_cast<unsigned long>(s_server.thread), rc);
            return k_os;
        }
        if (ret) VLOG_NOTICE("Decode Proc pthread return %p", ret);
        s_server.thread_started = false;
    }
    pthread_attr_destroy(&s_server.attr);
    VLOG_DBG("pstDaemonCtx->vdec_pid:%d", ctx->vdec_pid);
    rc = dev_ioctl(ctx->s32VdecFd, ZV_VDEC_IOCT_DESTROY_PROC, ctx);
    if (rc != 0) {
        VLOG_CR("ioctl ZV_VDEC_IOCT_DESTROY_PROC FAILED 0x%x\n", static_cast<unsigned>(rc));
        VLOG_CR("_VdecProcDestroy FAILED! ret:0x%x", static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));
    }
    s_server.registered = false;
    s_server.ctx = nullptr;
    return 0;
}

ZV_S32 ZV_VdecProc_CreateGrp(ZV_U32 VdGrp, ZV_VDEC_CTX_T* ctx) {
    ZV_S32 rc = slot_check(VdGrp, ctx);
    if (rc != 0) return rc;
    ZV_VDEC_GRP_SLOT_T* slot = &ctx->astGrpSlot[VdGrp];
    if ((rc = slot_lock(VdGrp, slot)) != 0) return rc;
    slot->enProcStatus = ZV_VDEC_PROC_STATUS_UNLOCK;
    return slot_unlock(VdGrp, slot);
}

ZV_S32 ZV_VdecProc_Destroying(ZV_U32 VdGrp, ZV_VDEC_CTX_T* ctx) {
    ZV_S32 rc = slot_check(VdGrp, ctx);
    if (rc != 0) return rc;
    ZV_VDEC_GRP_SLOT_T* slot = &ctx->astGrpSlot[VdGrp];
    ZV_U64 start = 0, now = 0;
    ZV_VdecClockGetTimeMs(&start);
    if ((rc = slot_lock(VdGrp, slot)) != 0) return rc;
    while (slot->enProcStatus != ZV_VDEC_PROC_STATUS_UNLOCK) {
        VLOG_NOTICE("VdGrp=%d, enProcStatus:%s\n", VdGrp, proc_name(slot->enProcStatus));
        ZV_VdecClockGetTimeMs(&now);
        if (now - start > k_destroy_wait_ms) {
            VLOG_ERR("VdGrp=%d, u64WaitMs:%d, enCurrState:%s\n", VdGrp, static_cast<int>(now - start),
                     proc_name(slot->enProcStatus));
            break;
        }
        if ((rc = slot_unlock(VdGrp, slot)) != 0) return rc;
        ZV_SYS_Usleep(1000);
        if ((rc = slot_lock(VdGrp, slot)) != 0) return rc;
    }
    slot->enProcStatus = ZV_VDEC_PROC_STATUS_DESTROYING;
    return slot_unlock(VdGrp, slot);
}

ZV_S32 ZV_VdecProc_Destroyed(ZV_U32 VdGrp, ZV_VDEC_CTX_T* ctx) {
    ZV_S32 rc = slot_check(VdGrp, ctx);
    if (rc != 0) return rc;
    ZV_VDEC_GRP_SLOT_T* slot = &ctx->astGrpSlot[VdGrp];
    if ((rc = slot_lock(VdGrp, slot)) != 0) return rc;
    if (slot->enProcStatus != ZV_VDEC_PROC_STATUS_DESTROYING)
        VLOG_CR("VdGrp=%d, enProcStatus:%s\n", VdGrp, proc_name(slot->enProcStatus));
    slot->enProcStatus = ZV_VDEC_PROC_STATUS_DESTROYED;
    return slot_unlock(VdGrp, slot);
}

ZV_S32 _VdecProc_StatusLock(ZV_U32 VdGrp, ZV_VDEC_CTX_T* ctx) {
    ZV_S32 rc = slot_check(VdGrp, ctx);
    if (rc != 0) return rc;
    if (!ctx->pGrpObj[VdGrp]) return k_unexist;
    ZV_VDEC_GRP_SLOT_T* slot = &ctx->astGrpSlot[VdGrp];
    if ((rc = slot_lock(VdGrp, slot)) != 0) return rc;
    ZV_S32 result = 0;
    if (!ctx->pGrpObj[VdGrp]) {
        VLOG_ERR("VdGrp=%d unexist!\n", VdGrp);
        result = k_unexist;
    } else if (slot->enProcStatus == ZV_VDEC_PROC_STATUS_INIT) {
        VLOG_INFO("VdGrp=%d, enProcStatus:%s\n", VdGrp, proc_name(slot->enProcStatus));
        result = k_unexist;
    } else if (slot->enProcStatus == ZV_VDEC_PROC_STATUS_UNLOCK) {
        slot->enProcStatus = ZV_VDEC_PROC_STATUS_LOCK;
    } else {
        VLOG_WARN("VdGrp=%d, enProcStatus:%s\n", VdGrp, proc_name(slot->enProcStatus));
        result = static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_PERM);
    }
    if ((rc = slot_unlock(VdGrp, slot)) != 0) return rc;
    return result;
}

ZV_S32 _VdecProc_StatusUnlock(ZV_U32 VdGrp, ZV_VDEC_CTX_T* ctx) {
    ZV_S32 rc = slot_check(VdGrp, ctx);
    if (rc != 0) return rc;
    if (!ctx->pGrpObj[VdGrp]) return k_unexist;
    ZV_VDEC_GRP_SLOT_T* slot = &ctx->astGrpSlot[VdGrp];
    if ((rc = slot_lock(VdGrp, slot)) != 0) return rc;
    ZV_S32 result = 0;
    if (!ctx->pGrpObj[VdGrp]) {
        VLOG_WARN("VdGrp=%d unexist!\n", VdGrp);
        result = k_unexist;
    } else if (slot->enProcStatus == ZV_VDEC_PROC_STATUS_LOCK) {
        slot->enProcStatus = ZV_VDEC_PROC_STATUS_UNLOCK;
    }
    if ((rc = slot_unlock(VdGrp, slot)) != 0) return rc;
    return result;
}

}  // extern "C"
