// The text of the decoder status report: banner, module limits, group numbers, the group,
// stream, decoding, channel and buffer tables, decode times and memory (debug flags 2 and 8)
// and the command-buffer tables (debug flag 16). Each piece is formatted into the space left;
// one that does not fit is cut and the length still grows by the whole piece, so the length
// shows when the 512000-byte limit is passed.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dwl.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_proc.h"

namespace {

// The report grows in the caller's message buffer through one cursor, to which every section
// appends. The entry point writes the fixed banner and limits, then the group numbers, then the
// sections whose debug flags are set, and gives up at the first section that fails. Per-group
// tables share one walk that holds a group's status lock while its row is written. Running out of
// space is noticed by comparing the cursor with the limit between pieces, not by the append
// itself.
constexpr ZV_S32 k_run = static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
constexpr ZV_S32 k_null = static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
constexpr long long k_max = ZV_VDEC_PROC_MSG_MAX_LEN;

// `len` is the length the text would have with unlimited space, so it may exceed the buffer; check
// it with past() before using it as an index.
struct text {
    ZV_CHAR* buf;
    ZV_U32 len;
};

// Appends formatted text at the cursor. The attribute lets the compiler check the arguments
// against the format.
void cat(text& t, const char* fmt, ...) ZV_PRINTF_CHECK(2, 3);
void cat(text& t, const char* fmt, ...) {
    // With 10 bytes left, a 30-character piece stores 9 characters and a terminator, but the
    // length grows by 30. With no room left, the one-byte scratch buffer takes the terminator and
    // the call only measures.
    const size_t room = t.len < k_max ? static_cast<size_t>(k_max - t.len) : 0;
    va_list ap;
    va_start(ap, fmt);
    char scratch[1];
    const int n = std::vsnprintf(room ? t.buf + t.len : scratch, room ? room : 1, fmt, ap);
    va_end(ap);
    // A negative result means a formatting error and leaves the length as it was.
    if (n > 0) t.len += static_cast<ZV_U32>(n);
}

// A length equal to the limit still passes; only a larger one counts as overflow.
bool past(const text& t) {
    if (t.len <= k_max) return false;
    VLOG_CR("msgMaxLen:%lld < len:%d", k_max, t.len);
    return true;
}

// Living groups and the walk's upper bound (the larger of largest id + 1 and the living count).
ZV_S32 walk_bound(ZV_VDEC_CTX_T* ctx, int& living, ZV_U32& bound) {
    // The semaphore's value serves as the number of living groups.
    if (sem_getvalue(&ctx->semGrpNum, &living) != 0) {
        VLOG_CR("sem_getvalue failed! %d\n", errno);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    const int by_id = ctx->MaxGrpId + 1;
    // Ids can have gaps: if only groups 0 and 5 live, the count is 2 but the walk must reach id 5,
    // so the bound is 6. The cap keeps it within the group table.
    int n = by_id > living ? by_id : living;
    if (n > ZV_VDEC_MAX_GRP_NUM) n = ZV_VDEC_MAX_GRP_NUM;
    bound = n > 0 ? static_cast<ZV_U32>(n) : 0;
    return 0;
}

// What a section does when a row would start past the limit.
enum overflow_rule { drop_section, fail_section };

// Visits each living group under the status lock; `row` writes a group's rows and answers
// false when the section must stop (its result then in `code`).
template <typename Row>
ZV_S32 walk(text& t, ZV_VDEC_CTX_T* ctx, ZV_U32 section_start, overflow_rule rule, ZV_U32 bound, Row row) {
    for (ZV_U32 g = 0; g < bound; ++g) {
        ZV_S32 rc = _VdecProc_StatusLock(g, ctx);
        // An id without a group is a normal gap and is skipped silently, while a group that may
        // not be accessed is skipped with a warning. Any other lock failure ends the section with
        // that error.
        if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_UNEXIST)) continue;
        if (rc == static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_PERM)) {
            VLOG_WARN("VdGrp=%d, _VdecProc_StatusLock ret:%s\n", g, ZV_VdecRetStr(rc));
            continue;
        }
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, _VdecProc_StatusLock ret:%s\n", g, ZV_VdecRetStr(rc));
            return rc;
        }
        VLOG_DBG("VdGrp=%d, _VdecProc_StatusLock ZV_SUCCESS\n", g);
        ZV_S32 code = 0;
        bool go_on = true;
        ZV_VDEC_GRP_OBJ_T* grp = ctx->pGrpObj[g];
        if (grp) {
            // Checked before each row, so a row that itself crosses the limit is noticed on the
            // next living group or after the loop.
            if (past(t)) {
                go_on = false;
                code = rule == fail_section ? k_run : 0;
                // Moving the cursor back to the section's start removes the heading and all its
                // rows from the length, and the report goes on without that section.
                if (rule == drop_section) t.len = section_start;
            } else {
                go_on = row(g, grp, code);
            }
        }
        // The unlock comes before the stop test, so a section that ends early does not keep the
        // group locked.
        rc = _VdecProc_StatusUnlock(g, ctx);
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, _VdecProc_StatusUnlock ret:%s\n", g, ZV_VdecRetStr(rc));
            return rc;
        }
        VLOG_DBG("VdGrp=%d, _VdecProc_StatusUnlock ZV_SUCCESS\n", g);
        if (!go_on) return code;
    }
    // Catches an overflow caused by the last row, or by the heading when no group was visited.
    if (past(t)) {
        if (rule == fail_section) return k_run;
        t.len = section_start;
    }
    return 0;
}

// Lets a section refuse to start when the text before it has already passed the limit.
ZV_S32 section_begin(const text& t) { return past(t) ? k_run : 0; }

ZV_S32 _VdecProcGetGroupNumInfo(text& t, ZV_VDEC_CTX_T* ctx) {
    if (!ctx) {
        VLOG_CR("pstDecA == NULL");
        return k_null;
    }
    int living = 0;
    ZV_U32 bound = 0;
    ZV_S32 rc = walk_bound(ctx, living, bound);
    if (rc != 0) return rc;
    cat(t, "\n%-22s%-24s%-21s\n", "ZV_VDEC_MAX_GRP_NUM", "ZV_VDEC_LIVING_GRP_NUM", "ZV_VDEC_MAX_GRP_ID");
    cat(t, "%-22u%-24d%-21d\n", ctx->stModAttr.u32MaxGroupCount, living, ctx->MaxGrpId);
    return 0;
}

// Decode times of I and P pictures (debug flag 2).
ZV_S32 _VdecProc_GetDecDebugInfo(text& t, ZV_VDEC_CTX_T* ctx) {
    if (!ctx) {
        VLOG_CR("pstDecA == NULL");
        return k_null;
    }
    if (section_begin(t) != 0) return k_run;
    int living = 0;
    ZV_U32 bound = 0;
    ZV_S32 rc = walk_bound(ctx, living, bound);
    if (rc != 0) return rc;
    const ZV_U32 start = t.len;
    cat(t, "\n\n%-3s  %-14s  %-14s  %-14s  %-14s", "Grp", "avgIFrmDecTime", "maxIFrmDecTime", "avgPFrmDecTime",
        "maxPFrmDecTime");
    // Index 0 of the time arrays goes under the I-picture headings and index 1 under the P-picture
    // ones.
    return walk(t, ctx, start, drop_section, bound, [&](ZV_U32 g, ZV_VDEC_GRP_OBJ_T* grp, ZV_S32&) {
        const ZV_VDEC_DEC_TIME_T& d = grp->stDecTime;
        cat(t, "\n%-3u  %-14u  %-14u  %-14u  %-14u", g, d.avgDecTime[0], d.maxDecTime[0], d.avgDecTime[1], d.maxDecTime[1]);
        return true;
    });
}

// Reference (DPB) buffers of each group (debug flag 8).
ZV_S32 _VdecProc_GrpMemInfo(ZV_CHAR* pcMsg, ZV_U32 limit, ZV_U32* pMsgLen, ZV_VDEC_CTX_T* ctx) {
    if (!pcMsg) {
        VLOG_CR("pcMsg == NULL");
        return k_null;
    }
    if (!ctx) {
        VLOG_CR("pstDecA == NULL");
        return k_null;
    }
    if (!pMsgLen) {
        VLOG_CR("pMsgLen == NULL");
        return k_null;
    }
    (void)limit;
    // Works on its own cursor, so the caller's length changes only once the walk has run; the
    // earlier error returns leave it alone.
    text t{pcMsg, *pMsgLen};
    if (section_begin(t) != 0) return k_run;
    int living = 0;
    ZV_U32 bound = 0;
    ZV_S32 rc = walk_bound(ctx, living, bound);
    if (rc != 0) return rc;
    const ZV_U32 start = t.len;
    cat(t, "\n%-3s  %-10s  %-4s", "Grp", "DpbBufSize", "DpbN");
    rc = walk(t, ctx, start, drop_section, bound, [&](ZV_U32 g, ZV_VDEC_GRP_OBJ_T* grp, ZV_S32&) {
        cat(t, "\n%-3u  %-10d  %-4d", g, static_cast<int>(grp->u32BufSize), static_cast<int>(grp->u32BufNum));
        return true;
    });
    *pMsgLen = t.len;
    return rc;
}

// Command-buffer slots of the VDEC and JDEC instances, when a group uses that module (flag 16).
ZV_S32 _VdecProcGetCdcVcmdInfo(text& t, ZV_VDEC_DAEMON_CTX_T* dctx) {
    if (!dctx) {
        VLOG_CR("pstDaemonCtx == NULL");
        return k_null;
    }
    ZV_VDEC_CTX_T* ctx = dctx->pstDecA;
    if (!ctx) {
        VLOG_CR("pstDecA == NULL");
        return k_null;
    }
    if (section_begin(t) != 0) return k_run;
    cat(t, "\n");
    bool vdec_used = false, jdec_used = false;
    // Covers the whole group table and skips empty entries, so no bound has to be worked out
    // first.
    for (ZV_U32 g = 0; g < ZV_VDEC_MAX_GRP_NUM; ++g) {
        const ZV_VDEC_GRP_OBJ_T* grp = ctx->pGrpObj[g];
        if (!grp) continue;
        vdec_used |= grp->enModId == static_cast<ZV_MOD_ID_E>(8);
        jdec_used |= grp->enModId == static_cast<ZV_MOD_ID_E>(10);
    }
    cat(t, "\n################ CMDBUF INFO################\n");
    cat(t, "\n|cmdBufId|reserve Status : (reserveCnt - releaseCnt)|\n");
    // `head` is used as a format and must contain exactly one integer conversion, which receives
    // the free count.
    auto slots = [&](const DARUDEDWL* dwl, const char* head) {
        cat(t, head, static_cast<int>(dwl->free_count));
        for (int i = 0; i < MAX_VCMD_ENTRIES; ++i) {
            // Starts a new line before slots 0, 10, 20 and so on, which gives ten slots per line.
            if (i % 10 == 0) cat(t, "\n");
            const CmdBufSlot& s = dwl->slots[i];
            // The last number is reservations minus releases, so 5 reserved and 4 released shows 1
            // still held.
            cat(t, "|%3d|%d : %2d|  ", i, static_cast<int>(s.valid), static_cast<int>(s.reserve_count - s.release_count));
        }
    };
    // A table needs both an existing instance and a group that uses the module; with neither, only
    // the section's headings appear.
    if (dctx->pVdecDwl && vdec_used) slots(static_cast<const DARUDEDWL*>(dctx->pVdecDwl), "\nVDEC cmd buffer: validCmdBufN=%d");
    if (dctx->pJdecDwl && jdec_used) slots(static_cast<const DARUDEDWL*>(dctx->pJdecDwl), "\n\nJDEC cmd buffer: validCmdBufN=%d");
    cat(t, "\n");
    return past(t) ? k_run : 0;
}

}  // namespace

extern "C" {

// Fills the message and reports its length. `pLen` is written only on success, so after an error
// the caller must not read a length from it, although the buffer may hold partial text.
ZV_S32 _zvVdecProcCatProcess(ZV_VDEC_PROC_MSG_T* pstMsg, ZV_VDEC_DAEMON_CTX_T* dctx, ZV_U32* pLen) {
    if (!pstMsg || !dctx || !pLen) {
        VLOG_CR("pstDaemonCtx == NULL");
        return k_null;
    }
    ZV_VDEC_CTX_T* ctx = dctx->pstDecA;
    if (!ctx) {
        VLOG_CR("pstDaemonCtx->pstDecA == NULL\n");
        return k_null;
    }
    text t{pstMsg->proc_msg, 0};
    pstMsg->proc_msg[0] = '\0';
    // Read once, so a flag change during the report cannot affect which sections it includes.
    const ZV_U64 flags = ZV_VdecDebugParamGet();
    cat(t, "\n===============================%s", " ZV_VDEC_PID: ");
    cat(t, "%u ===============================\n", dctx->vdec_pid);
    cat(t, "--------JDEC MODULE PARAM ------------------------\n%-22s%-22s%-22s%-22s\n", "ZV_JDEC_MAX_WIDTH",
        "ZV_JDEC_MAX_HEIGHT", "ZV_JDEC_MIN_WIDTH", "ZV_JDEC_MIN_HEIGHT");
    cat(t, "%-22u%-22u%-22u%-22u\n", 32768u, 32768u, 48u, 48u);
    cat(t, "--------VDEC MODULE PARAM ------------------------\n%-22s%-22s%-22s%-22s\n", "ZV_VDEC_MAX_WIDTH",
        "ZV_VDEC_MAX_HEIGHT", "ZV_VDEC_MIN_WIDTH", "ZV_VDEC_MIN_HEIGHT");
    cat(t, "%-22u%-22u%-22u%-22u\n", 8192u, 8192u, 144u, 144u);

    ZV_S32 rc = section_begin(t);
    if (rc == 0) rc = _VdecProcGetGroupNumInfo(t, ctx);
    if (rc != 0) {
        VLOG_CR("_VdecProcGetGroupNumInfo failed! 0x%x\n", rc);
        return rc;
    }
    if (flags & ZV_VDEC_DBG_DEC_TIME) {
        rc = _VdecProc_GetDecDebugInfo(t, ctx);
        if (rc != 0) {
            VLOG_CR("_VdecProc_GetDecDebugInfo failed! 0x%x\n", rc);
            return rc;
        }
    }
    if (flags & ZV_VDEC_DBG_MEM_REPORT) {
        // The memory section takes a plain buffer and length, so the cursor's length is handed
        // over in a local and copied back only on success.
        ZV_U32 len = t.len;
        rc = _VdecProc_GrpMemInfo(t.buf, static_cast<ZV_U32>(k_max), &len, ctx);
        if (rc != 0) {
            VLOG_CR("_VdecProc_GrpMemInfo failed! 0x%x\n", rc);
            return rc;
        }
        t.len = len;
    }
    if (flags & ZV_VDEC_DBG_CMDBUF_REPORT) {
        rc = _VdecProcGetCdcVcmdInfo(t, dctx);
        if (rc != 0) {
            VLOG_CR("_VdecProcGetCdcVcmdInfo failed! 0x%x\n", rc);
            return rc;
        }
    }
    // The last section may have crossed the limit after its own checks, so the total is tested
    // once more.
    if (past(t)) return k_run;
    *pLen = t.len;
    return 0;
}

}  // extern "C"
