// The text of the decoder status report: banner, module limits, group numbers, the group
// table, the one-frame JPEG decode (once called), the stream, decoding, channel and buffer
// tables, decode times (debug flag 2), frame blocks, channel block ids and memory (debug flag 8),
// the codec input queues' buffers and the command-buffer tables (debug flag 16). Each piece is formatted into the space left;
// one that does not fit is cut and the length still grows by the whole piece, so the length
// shows when the 512000-byte limit is passed.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <sys/time.h>

#include "dwl.h"
#include "vdec_cdc.h"
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_inputd.h"
#include "vdec_base.h"
#include "vdec_log.h"
#include "vdec_mem.h"
#include "vdec_module.h"
#include "vdec_onefrm_row.h"
#include "vdec_outputf.h"
#include "vdec_proc.h"

extern "C" ZV_VDEC_CDC_GRP_T* ZV_CdcDecGrpRecords(ZV_U32 VdGrp) __attribute__((weak));
extern "C" ZV_S32 cdcIQ_BufGet(ZV_U32 grp, ZV_U32 chn, ZV_U32 index, DwlLinearBuf* out);
extern "C" ZV_VOID ZV_Vdec_DecOneFrmRow(ZV_VDEC_ONEFRM_ROW_T* out) __attribute__((weak));

namespace {

constexpr ZV_S32 k_run = static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
constexpr ZV_S32 k_null = static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
constexpr long long k_max = ZV_VDEC_PROC_MSG_MAX_LEN;
constexpr ZV_U32 k_onefrm_grp = 165;  // the group number the one-frame row's names are logged under
constexpr ZV_U32 k_cdc_buf_groups = 32;  // the input-queue table covers groups 0 to 31 only

struct text {
    ZV_CHAR* buf;
    ZV_U32 len;
};

void cat(text& t, const char* fmt, ...) ZV_PRINTF_CHECK(2, 3);
void cat(text& t, const char* fmt, ...) {
    const size_t room = t.len < k_max ? static_cast<size_t>(k_max - t.len) : 0;
    va_list ap;
    va_start(ap, fmt);
    char scratch[1];
    const int n = std::vsnprintf(room ? t.buf + t.len : scratch, room ? room : 1, fmt, ap);
    va_end(ap);
    if (n > 0) t.len += static_cast<ZV_U32>(n);
}

bool past(const text& t) {
    if (t.len <= k_max) return false;
    VLOG_CR("msgMaxLen:%lld < len:%d", k_max, t.len);
    return true;
}

// Living groups and the walk's upper bound (the larger of largest id + 1 and the living count).
ZV_S32 walk_bound(ZV_VDEC_CTX_T* ctx, int& living, ZV_U32& bound) {
    if (sem_getvalue(&ctx->semGrpNum, &living) != 0) {
        VLOG_CR("sem_getvalue failed! %d\n", errno);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_OS);
    }
    const int by_id = ctx->MaxGrpId + 1;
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
            if (past(t)) {
                go_on = false;
                code = rule == fail_section ? k_run : 0;
                if (rule == drop_section) t.len = section_start;
            } else {
                go_on = row(g, grp, code);
            }
        }
        rc = _VdecProc_StatusUnlock(g, ctx);
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, _VdecProc_StatusUnlock ret:%s\n", g, ZV_VdecRetStr(rc));
            return rc;
        }
        VLOG_DBG("VdGrp=%d, _VdecProc_StatusUnlock ZV_SUCCESS\n", g);
        if (!go_on) return code;
    }
    if (past(t)) {
        if (rule == fail_section) return k_run;
        t.len = section_start;
    }
    return 0;
}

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

const char* codec_name(ZV_U32 g, ZV_S32 type) {
    switch (type) {
        case PT_JPEG: return "JPEG";
        case PT_H264: return "H264";
        case PT_H265: return "H265";
        case PT_MJPEG: return "MJPG";
        default: break;
    }
    VLOG_CR("VdGrp=%d: Unknow codec type.\n", g);
    return "N/A";
}

// Each group's creation attributes, modes and frame counts.
ZV_S32 _VdecProc_GetInputAttr(text& t, ZV_VDEC_CTX_T* ctx) {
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
    cat(t, "\n%-3s  %-7s  %-9s  %-7s  %-7s  %-11s  %-10s  %-11s  %-7s  %-4s  %-8s  %-10s  %-9s  %-9s  %-9s", "Grp",
        "DecType", "InputMode", "MaxPicW", "MaxPicH", "StrmBufSize", "inFifoFill", "DisplayMode", "DecMode", "Bfrm",
        "outOrder", "SendFrmNum", "DecFrmNum", "ErrFrmNum", "SeqNum");
    return walk(t, ctx, start, drop_section, bound, [&](ZV_U32 g, ZV_VDEC_GRP_OBJ_T* obj, ZV_S32&) {
        const ZV_VDEC_GRP_ENG_T* e = ZV_VdecGrpEng(obj);
        const ZV_VDEC_GRP_ATTR_IN_T& a = e->stGrpAttr;
        const ZV_VDEC_CDC_GRP_T* cdc = ZV_CdcDecGrpRecords ? ZV_CdcDecGrpRecords(g) : nullptr;
        const ZV_S32 fill = ZV_VdecInputD_GetFilledNum(g);  // packets queued (a code below 0: none)
        cat(t, "\n%-3u  %-7s  %-9s  %-7u  %-7u  %-11u  %-10d  %-11s  %-7s  %-4s  %-8s  %-10lld  %-9lld  %-9lld  %-9lld", g,
            codec_name(g, a.enCodecType), ZV_VdecInputModeStr(a.enInputMode), a.u32MaxPicWidth, a.u32MaxPicHeight,
            a.u32StreamBufSize, fill > 0 ? fill : 0, ZV_VdecDisplayModeStr(static_cast<ZV_S32>(e->enDisplayMode)),
            ZV_VdecDecModeStr(e->stGrpParam.enVdecMode), ZV_VdecYesNoStr(cdc && cdc->bBFrameSeen ? 1 : 0),
            ZV_VdecOutputOrderStr(e->stGrpParam.enOutputOrder), static_cast<long long>(e->u64SendFrameNum),
            static_cast<long long>(obj->u64DecodedNum), static_cast<long long>(e->u64ErrFrameNum),
            static_cast<long long>(e->u64SeqNum));
        return true;
    });
}

// Each group's stream ring buffer.
ZV_S32 _VdecProcGetInputRingBufInfo(text& t, ZV_VDEC_CTX_T* ctx) {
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
    cat(t, "\n\n%-3s  %-15s%-18s%-15s%-18s%-18s%-14s%-14s\n", "Grp", "rb_phya_start", "rb_vira_start", "rb_total_size",
        "rb_readable_size", "rb_writable_size", "rb_rd_offset", "rb_wr_offset");
    return walk(t, ctx, start, drop_section, bound, [&](ZV_U32 g, ZV_VDEC_GRP_OBJ_T* obj, ZV_S32&) {
        const ZV_VDEC_RINGBUF_T& r = ZV_VdecGrpEng(obj)->stInputD.stRingBuf;
        cat(t, "%-3u  %-15llx%-18p%-15x%-18x%-18x%-14x%-14x\n", g, static_cast<unsigned long long>(r.rb_phya_start),
            static_cast<const void*>(r.rb_vira_start), r.rb_total_size, r.rb_readable_size, r.rb_writable_size,
            r.rb_rd_offset, r.rb_wr_offset);
        return true;
    });
}

ZV_U64 now_us() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return static_cast<ZV_U64>(tv.tv_sec) * 1000000u + static_cast<ZV_U64>(tv.tv_usec);
}

// Pictures a second between two points, cut to a whole number; 0 over no time.
ZV_F32 rate(ZV_U64 frames_now, ZV_U64 frames_then, ZV_U64 us_now, ZV_U64 us_then) {
    const ZV_U64 ms = us_now > us_then ? (us_now - us_then) / 1000 : 0;
    if (ms == 0 || frames_now < frames_then) return 0;
    return static_cast<ZV_F32>((frames_now - frames_then) * 1000 / ms);
}

const ZV_VDEC_PTHREAD_T& thread_of(const ZV_VDEC_PTHREAD_T* p, const ZV_VDEC_PTHREAD_T& own) { return p ? *p : own; }

// Each group's rates, stream size, state, threads and the decode thread's result.
ZV_S32 _VdecProc_GetDecodeInfo(text& t, ZV_VDEC_CTX_T* ctx) {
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
    cat(t, "\n%-3s  %-6s  %-7s  %-6s  %-5s  %-5s  %-7s  %-10s  %-6s  %-7s  %-6s  %-6s  %-28s", "Grp", "inFps", "instFps",
        "avgFps", "inWid", "inHei", "RefBufN", "GrpStatus", "Dewtid", "DewtSts", "Dotid", "DotSts", "RetCode");
    return walk(t, ctx, start, drop_section, bound, [&](ZV_U32 g, ZV_VDEC_GRP_OBJ_T* obj, ZV_S32&) {
        ZV_VDEC_GRP_ENG_T* e = ZV_VdecGrpEng(obj);
        const ZV_VDEC_PTHREAD_T& dewt = thread_of(e->pstDewtThread, e->stDewtThread);
        const ZV_VDEC_PTHREAD_T& dot = thread_of(e->pstDotThread, e->stDotThread);
        const ZV_U64 decoded = obj->u64DecodedNum;
        ZV_U64 now = now_us();
        const ZV_F32 inst = rate(decoded, e->u64RateLastNum, now, e->u64RateLastUs);
        e->u64RateLastNum = decoded;
        e->u64RateLastUs = now;
        if (e->u64RateBaseUs != 0 && (dot.enCurrStatus == ZV_VDEC_PTHREAD_RUNNING || e->f32AvgDecRate == 0)) {
            now = now_us();
            e->f32AvgDecRate = rate(decoded, e->u64RateBaseNum, now, e->u64RateBaseUs);
        }
        cat(t, "\n%-3u  %-6.2f  %-7.2f  %-6.2f  %-5u  %-5u  %-7u  %-10s  %-6d  %-7s  %-6d  %-6s  %-28s", g,
            static_cast<double>(e->stGrpParam.f32SrcFrmRate), static_cast<double>(inst),
            static_cast<double>(e->f32AvgDecRate), e->u32SeqPicWidth, e->u32SeqPicHeight,
            obj->u32BufNum, ZV_VdecGrpStatusStr(static_cast<ZV_S32>(ctx->astGrpSlot[g].enGrpStatus)),
            static_cast<int>(dewt.u32Tid), ZV_VdecPthreadStatusStrShort(static_cast<ZV_S32>(dewt.enCurrStatus)),
            static_cast<int>(dot.u32Tid), ZV_VdecPthreadStatusStrShort(static_cast<ZV_S32>(dot.enCurrStatus)),
            ZV_VdecRetStr(dewt.s32ExitCode));
        return true;
    });
}

const char* image_format(ZV_U32 g, ZV_U32 c, bool enabled, ZV_S32 format) {
    if (!enabled) return "N/A";
    switch (format) {
        case 0: return "YUV400";
        case 1: return "YUV420P";
        case 2: return "YUV420PVU";
        case 3: return "NV12";
        case 4: return "NV21";
        case 13: return "YUYV422";
        case 14: return "UYVY422";
        case 42: return "NV12_P010";
        case -1: return "INVALID";
        default: break;
    }
    VLOG_WARN("VdGrp %d, VdChn %d : Unknow Image format(%d).\n", g, c, format);
    return "N/A";
}

const char* output_mode(ZV_U32 g, ZV_U32 c, ZV_S32 mode) {
    switch (mode) {
        case ZV_VDEC_OUTPUT_ORIGINAL: return "ORIGINAL";
        case ZV_VDEC_OUTPUT_CROP: return "CROP";
        case ZV_VDEC_OUTPUT_SCALE: return "SCALE";
        default: break;
    }
    VLOG_CR("VdGrp %d, VdChn %d : Unknow OutputMode(%d).\n", g, c, mode);
    return "N/A";
}

// The channel number a row shows: a JPEG group's mapped channel when it has one.
ZV_U32 shown_chn(const ZV_VDEC_GRP_OBJ_T* obj, ZV_U32 c) {
    const ZV_VDEC_GRP_ENG_T* e = ZV_VdecGrpEng(const_cast<ZV_VDEC_GRP_OBJ_T*>(obj));
    return obj->enModId == static_cast<ZV_MOD_ID_E>(10) && e->VdecVirtChn != 0 ? e->VdecVirtChn : c;
}

ZV_U32 channels_of(const ZV_VDEC_GRP_OBJ_T* obj) {
    return obj->uMaxChnNum < ZV_VDEC_GRP_CHN_MAX ? obj->uMaxChnNum : ZV_VDEC_GRP_CHN_MAX;
}

// The one-frame JPEG decode: its last request and counts, once it has been called.
ZV_S32 _VdecProc_GetDecOneFrmParam(text& t) {
    ZV_VDEC_ONEFRM_ROW_T st{};
    if (ZV_Vdec_DecOneFrmRow) ZV_Vdec_DecOneFrmRow(&st);
    if (st.u64Calls == 0) return 0;
    if (section_begin(t) != 0) return k_run;
    const ZV_S32 mode = st.s32OutputMode;
    const char* mode_name = mode == ZV_VDEC_OUTPUT_ORIGINAL ? "ORIGINAL"
                            : mode == ZV_VDEC_OUTPUT_CROP   ? "CROP"
                            : mode == ZV_VDEC_OUTPUT_SCALE  ? "SCALE"
                                                            : output_mode(k_onefrm_grp, 0, mode);
    cat(t, "\n\n%-8s  %-9s  %-9s  %-16s  %-10s  %-16s  %-16s  %-10s  %-9s  %-9s", "DecType", "ImgFormat", "enOutMode",
        "InPhyAddr", "InStmLen", "outPhyAddr0", "outPhyAddr1", "SendFrmNum", "DecFrmNum", "ErrFrmNum");
    cat(t, "\n%-8s  %-9s  %-9s  %-16llx  0x%-8x  %-16llx  %-16llx  %-10lld  %-10lld  %-10lld", "JPEG_ONE",
        image_format(k_onefrm_grp, 0, true, st.s32ImgFormat), mode_name, static_cast<unsigned long long>(st.u64InPhyAddr),
        st.u32InStmLen, static_cast<unsigned long long>(st.au64OutPhyAddr[0]),
        static_cast<unsigned long long>(st.au64OutPhyAddr[1]), static_cast<long long>(st.u64Calls),
        static_cast<long long>(st.u64Decoded), static_cast<long long>(st.u64StrmErrors));
    return past(t) ? k_run : 0;
}

// The channel's frame pool: its private pool, or the pool the user attached.
int pool_id(const ZV_VDEC_GRP_ENG_T* e, ZV_U32 c) {
    if (e->aenPoolSrc[c] == POOL_SOURCE_PRIVATE) return static_cast<int>(e->stObj.stChn[c].PoolId);
    return static_cast<int>(e->astChn[c].FrmPoolId);
}

// Each channel's attributes, pool and frame blocks.
ZV_S32 _VdecProc_GetOutputFrameBufInfo(text& t, ZV_VDEC_CTX_T* ctx) {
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
    cat(t, "\n\n%-3s  %-3s  %-9s  %-9s  %-9s  %-10s  %-9s  %-10s  %-7s  %-7s  %-9s  %-9s  %-9s  %-8s  %-8s  %-11s", "Grp",
        "Chn", "ChnEnable", "ChnAttr.W", "ChnAttr.H", "FrmPoolSrc", "FrmPoolId", "FrmBlkSize", "FrmBlkN", "MaxDpbN",
        "ImgFormat", "enOutMode", "CompLevel", "FreeBlkN", "BusyBlkN", "BlkGetFailN");
    return walk(t, ctx, start, drop_section, bound, [&](ZV_U32 g, ZV_VDEC_GRP_OBJ_T* obj, ZV_S32&) {
        const ZV_VDEC_GRP_ENG_T* e = ZV_VdecGrpEng(obj);
        const ZV_VDEC_CDC_GRP_T* cdc = ZV_CdcDecGrpRecords ? ZV_CdcDecGrpRecords(g) : nullptr;
        for (ZV_U32 c = 0; c < channels_of(obj); ++c) {
            const ZV_VDEC_GRP_CHN_T& ch = obj->stChn[c];
            const ZV_VDEC_CHN_ATTR_IN_T& a = e->astChn[c].stChnAttr;
            const bool on = ch.bChnEnable != 0;
            int free_n = 0, busy_n = 0;
            const ZV_U32 blocks = ch.u32FrameBlkCnt < ZV_VDEC_FRAME_OBJ_NUM ? ch.u32FrameBlkCnt : ZV_VDEC_FRAME_OBJ_NUM;
            for (ZV_U32 i = 0; i < blocks; ++i) {
                if (e->astFrameArea[c].astFrameObj[i].stRec.enBlkStatus == ZV_VDEC_FRAME_BLK_IDLE)
                    ++free_n;
                else
                    ++busy_n;
            }
            cat(t, "\n%-3d  %-3d  %-9s  %-9d  %-9d  %-10s  %-9d  0x%-8x  %-7d  %-7d  %-9s  %-9s  %-9d  %-8d  %-8d  %-11lld",
                static_cast<int>(g), static_cast<int>(shown_chn(obj, c)), ZV_VdecYesNoStr(on ? 1 : 0),
                static_cast<int>(a.u32PicWidth), static_cast<int>(a.u32PicHeight),
                on ? ZV_VdecPoolSrcStr(static_cast<ZV_S32>(e->aenPoolSrc[c])) : "N/A", pool_id(e, c),
                ch.u32FrameBlkSize, static_cast<int>(ch.u32FrameBlkCnt),
                static_cast<int>(cdc ? cdc->au32MinFrameBufCnt[c] : 0u), image_format(g, c, on, a.enImgFormat),
                on ? output_mode(g, c, a.enOutputMode) : "N/A", static_cast<int>(a.u32CompressLevel), free_n, busy_n,
                static_cast<long long>(cdc ? cdc->au64BlkGetFailNum[c] : 0u));
        }
        return true;
    });
}

// Each channel's output counters, FIFO and frames handed out.
ZV_S32 _VdecProc_GetOutputFrameNumInfo(text& t, ZV_VDEC_CTX_T* ctx) {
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
    cat(t, "\n\n%-3s  %-3s  %-4s  %-4s  %-5s  %-9s  %-9s  %-9s  %-10s  %-11s  %-10s  %-7s  %-9s  %-8s  %-4s  %-7s", "Grp",
        "Chn", "outW", "outH", "bLink", "DispatchN", "outFrmNum", "GetFrmNum", "ReleaseNum", "ActReleaseN", "DropFrmNum",
        "ofDepth", "ofifoFill", "oFrmRate", "bFRC", "leftPic");
    return walk(t, ctx, start, drop_section, bound, [&](ZV_U32 g, ZV_VDEC_GRP_OBJ_T* obj, ZV_S32&) {
        const ZV_VDEC_GRP_ENG_T* e = ZV_VdecGrpEng(obj);
        for (ZV_U32 c = 0; c < channels_of(obj); ++c) {
            const ZV_VDEC_CHN_OBJ_T& ch = e->astChn[c];
            const ZV_VDEC_CHN_ATTR_IN_T& a = ch.stChnAttr;
            const ZV_S32 filled = ZV_VdecOutputF_GetFilledNum(g, c);
            ZV_U32 left = 0;
            if (ZV_VdecFrmAmassGet(g, c, &left) != 0) left = 0;
            cat(t, "\n%-3d  %-3d  %-4d  %-4d  %-5s  %-9lld  %-9lld  %-9lld  %-10lld  %-11lld  %-10lld  %-7d  %-9d  %-8.2f  %-4s  %-7d",
                static_cast<int>(g), static_cast<int>(shown_chn(obj, c)), static_cast<int>(ch.u32LastWidth),
                static_cast<int>(ch.u32LastHeight), ZV_VdecYesNoStr(ch.bLinkState ? 1 : 0),
                static_cast<long long>(ch.u64LinkFrameNum), static_cast<long long>(ch.u64OutFifoWriteNum),
                static_cast<long long>(ch.u64GetFrameNum), static_cast<long long>(ch.u64ReleaseFrameNum),
                static_cast<long long>(ch.u64PpConsumedNum), static_cast<long long>(e->u64OutFifoDropNum[c]),
                static_cast<int>(a.u32OutputFifoDepth), filled > 0 ? static_cast<int>(filled) : 0,
                static_cast<double>(a.f32DstFrmRate), ZV_VdecYesNoStr(a.bFrmRateCtrl ? 1 : 0), static_cast<int>(left));
        }
        return true;
    });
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
    return walk(t, ctx, start, drop_section, bound, [&](ZV_U32 g, ZV_VDEC_GRP_OBJ_T* grp, ZV_S32&) {
        const ZV_VDEC_DEC_TIME_T& d = grp->stDecTime;
        cat(t, "\n%-3u  %-14u  %-14u  %-14u  %-14u", g, d.avgDecTime[0], d.maxDecTime[0], d.avgDecTime[1], d.maxDecTime[1]);
        return true;
    });
}

ZV_S32 mutex_code(int e) { return e == EINVAL ? static_cast<ZV_S32>(ZV_ERR_VDEC_UNEXIST) : static_cast<ZV_S32>(ZV_ERR_VDEC_OS); }

bool pool_block(ZV_U32 b) { return (b >> 24) == 0x5Eu; }

// The linear-memory status of block `blk` in the channel's codec input queue, "N/A" when the
// queue does not hold it.
const char* queue_phase(ZV_U32 g, ZV_U32 c, ZV_U32 blocks, ZV_U32 blk) {
    if (blk == 0) return "N/A";
    for (ZV_U32 i = 0; i < blocks; ++i) {
        DwlLinearBuf b{};
        if (cdcIQ_BufGet(g, c, i, &b) != 0) break;
        if (b.BlkId == blk) return ZV_VdecLinearMemStatusStr(static_cast<ZV_S32>(b.BlkStatus));
    }
    return "N/A";
}

ZV_U32 frame_blocks(const ZV_VDEC_GRP_CHN_T& ch) {
    return ch.u32FrameBlkCnt < ZV_VDEC_FRAME_OBJ_NUM ? ch.u32FrameBlkCnt : ZV_VDEC_FRAME_OBJ_NUM;
}

// The frame objects of every enabled channel, index 0 to the last one booked, each read under its
// own lock (debug flag 8). A group that starts to be destroyed is left at the next row.
ZV_S32 _VdecProc_GetFrameBlkInfo(text& t, ZV_VDEC_CTX_T* ctx) {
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
    cat(t, "\n\n%-3s  %-10s  %-13s  %-13s  %-15s  %-9s  %-13s  %-3s  %-3s", "Bi ", "FrameBlkId", "FrameBlkPhase",
        "BlkLinkStatus", "BlkUnlinkStatus", "BlkRefCnt", "CurrBlkRefCnt", "Grp", "Chn");
    return walk(t, ctx, start, fail_section, bound, [&](ZV_U32 g, ZV_VDEC_GRP_OBJ_T* obj, ZV_S32& code) {
        ZV_VDEC_GRP_ENG_T* e = ZV_VdecGrpEng(obj);
        for (ZV_U32 c = 0; c < channels_of(obj); ++c) {
            const ZV_VDEC_GRP_CHN_T& ch = obj->stChn[c];
            if (!ch.bChnEnable) continue;
            ZV_VDEC_FRAME_AREA_T& area = e->astFrameArea[c];
            const ZV_U32 last = area.u32FrameBlkMaxId < ZV_VDEC_FRAME_OBJ_NUM ? area.u32FrameBlkMaxId : ZV_VDEC_FRAME_OBJ_NUM - 1;
            for (ZV_U32 i = 0; i <= last; ++i) {
                if (past(t)) {
                    code = k_run;
                    return false;
                }
                ZV_VDEC_DEC_FRAME_OBJ_T& o = area.astFrameObj[i];
                int err = pthread_mutex_lock(&o.stRec.lock);
                if (err != 0) {
                    VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d\n", g, c, err);
                    code = mutex_code(err);
                    return false;
                }
                const ZV_U32 blk = o.u32OutBlkId;
                const ZV_S32 link = o.stRec.enBlkDispatch, unlink = o.stRec.enBlkStatus;
                err = pthread_mutex_unlock(&o.stRec.lock);
                if (err != 0) {
                    VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! %d\n", g, c, err);
                    code = mutex_code(err);
                    return false;
                }
                // the group holds its block from filling until the block is given back
                const bool held = pool_block(blk) && unlink != ZV_VDEC_FRAME_BLK_IDLE && unlink != ZV_VDEC_FRAME_BLK_RELEASED;
                cat(t, "\n%-3d  0x%-8x  %-13s  %-13s  %-15s  %-9d  %-13d  %-3u  %-3u", static_cast<int>(i), blk,
                    queue_phase(g, c, frame_blocks(ch), blk), ZV_VdecFrameBlkStatusStr(link), ZV_VdecFrameBlkStatusStr(unlink),
                    held ? 1 : 0, pool_block(blk) ? ZV_Vdec_VBlockRefCntGet(blk) : 0, g, shown_chn(obj, c));
                if (ctx->astGrpSlot[g].enGrpStatus == ZV_VDEC_GRP_STS_DESTROYING) return true;
            }
        }
        return true;
    });
}

// The block ids of each enabled channel's frame-buffer list, in index order (debug flag 8).
ZV_S32 _VdecProcGetChnFrameBlkInfo(text& t, ZV_VDEC_CTX_T* ctx) {
    if (!ctx) {
        VLOG_CR("pstDecA == NULL");
        return k_null;
    }
    if (section_begin(t) != 0) return k_run;
    int living = 0;
    ZV_U32 bound = 0;
    ZV_S32 rc = walk_bound(ctx, living, bound);
    if (rc != 0) return rc;
    cat(t, "\n");
    return walk(t, ctx, t.len, fail_section, bound, [&](ZV_U32 g, ZV_VDEC_GRP_OBJ_T* obj, ZV_S32& code) {
        for (ZV_U32 c = 0; c < channels_of(obj); ++c) {
            const ZV_VDEC_GRP_CHN_T& ch = obj->stChn[c];
            if (!ch.bChnEnable) continue;
            const ZV_U32 n = frame_blocks(ch);
            cat(t, "\n%-5s%-5s", "Grp", "Chn");
            for (ZV_U32 i = 0; i < n; ++i) cat(t, "BlockId_%-4d", static_cast<int>(i));
            cat(t, "\n%-5u%-5u", g, shown_chn(obj, c));
            for (ZV_U32 i = 0; i < n; ++i) {
                DwlLinearBuf b{};
                cat(t, "0x%-10x", cdcIQ_BufGet(g, c, i, &b) == 0 ? b.BlkId : 0u);
            }
        }
        cat(t, "\n");
        if (past(t)) {
            code = k_run;
            return false;
        }
        return true;
    });
}

// The pool buffers of every enabled channel's codec input queue, groups 0 to 31 (always shown).
// A queue that cannot be read leaves the whole table out.
ZV_S32 _VdecProc_GetCdcBufInfo(text& t, ZV_VDEC_CTX_T* ctx) {
    if (!ctx) {
        VLOG_CR("pstDecA == NULL");
        return k_null;
    }
    if (section_begin(t) != 0) return k_run;
    const ZV_U32 start = t.len;
    cat(t, "\n\n%-3s  %-3s  %-3s  %-10s  %-9s", "Grp", "Chn", "bi", "FrameBlkId", "BufStatus");
    bool unreadable = false;
    const ZV_S32 rc = walk(t, ctx, start, fail_section, k_cdc_buf_groups, [&](ZV_U32 g, ZV_VDEC_GRP_OBJ_T* obj, ZV_S32& code) {
        for (ZV_U32 c = 0; c < channels_of(obj); ++c) {
            const ZV_VDEC_GRP_CHN_T& ch = obj->stChn[c];
            if (!ch.bChnEnable) continue;
            for (ZV_U32 i = 0; i < frame_blocks(ch); ++i) {
                DwlLinearBuf b{};
                const ZV_S32 got = cdcIQ_BufGet(g, c, i, &b);
                if (got != 0) {
                    VLOG_WARN("VdGrp=%d, VdChn=%d, bi=%d, cdcIQ_BufGet ret %s\n\n", g, c, i, ZV_VdecRetStr(got));
                    unreadable = true;
                    return false;
                }
                if (!pool_block(b.BlkId)) {
                    VLOG_DBG("VdGrp=%d, VdChn=%d, buf_id:%d, BlkId:0x%x valid! \n\n", g, c, i, b.BlkId);
                    continue;
                }
                if (past(t)) {
                    code = k_run;
                    return false;
                }
                cat(t, "\n%-3d  %-3d  %-3d  0x%-8x  %-9s", static_cast<int>(g), static_cast<int>(shown_chn(obj, c)),
                    static_cast<int>(i), b.BlkId, ZV_VdecLinearMemStatusStr(static_cast<ZV_S32>(b.BlkStatus)));
            }
        }
        return true;
    });
    if (unreadable) t.len = start;
    return rc;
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
    for (ZV_U32 g = 0; g < ZV_VDEC_MAX_GRP_NUM; ++g) {
        const ZV_VDEC_GRP_OBJ_T* grp = ctx->pGrpObj[g];
        if (!grp) continue;
        vdec_used |= grp->enModId == static_cast<ZV_MOD_ID_E>(8);
        jdec_used |= grp->enModId == static_cast<ZV_MOD_ID_E>(10);
    }
    cat(t, "\n################ CMDBUF INFO################\n");
    cat(t, "\n|cmdBufId|reserve Status : (reserveCnt - releaseCnt)|\n");
    auto slots = [&](const DARUDEDWL* dwl, const char* head) {
        cat(t, head, static_cast<int>(dwl->free_count));
        for (int i = 0; i < MAX_VCMD_ENTRIES; ++i) {
            if (i % 10 == 0) cat(t, "\n");
            const CmdBufSlot& s = dwl->slots[i];
            cat(t, "|%3d|%d : %2d|  ", i, static_cast<int>(s.valid), static_cast<int>(s.reserve_count - s.release_count));
        }
    };
    if (dctx->pVdecDwl && vdec_used) slots(static_cast<const DARUDEDWL*>(dctx->pVdecDwl), "\nVDEC cmd buffer: validCmdBufN=%d");
    if (dctx->pJdecDwl && jdec_used) slots(static_cast<const DARUDEDWL*>(dctx->pJdecDwl), "\n\nJDEC cmd buffer: validCmdBufN=%d");
    cat(t, "\n");
    return past(t) ? k_run : 0;
}

}  // namespace

extern "C" {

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
    rc = _VdecProc_GetInputAttr(t, ctx);
    if (rc != 0) {
        VLOG_CR("_VdecProc_GetInputAttr failed! 0x%x\n", rc);
        return rc;
    }
    rc = _VdecProc_GetDecOneFrmParam(t);
    if (rc != 0) {
        VLOG_CR("_VdecProc_GetDecOneFrmParam failed! 0x%x\n\n", rc);
        return rc;
    }
    rc = _VdecProcGetInputRingBufInfo(t, ctx);
    if (rc != 0) {
        VLOG_CR("_VdecProcGetInputRingBufInfo failed! 0x%x\n", rc);
        return rc;
    }
    rc = _VdecProc_GetDecodeInfo(t, ctx);
    if (rc != 0) {
        VLOG_CR("_VdecProc_GetDecodeInfo failed! 0x%x\n", rc);
        return rc;
    }
    rc = _VdecProc_GetOutputFrameBufInfo(t, ctx);
    if (rc != 0) {
        VLOG_CR("_VdecProc_GetOutputFrameBufInfo failed! 0x%x\n", rc);
        return rc;
    }
    rc = _VdecProc_GetOutputFrameNumInfo(t, ctx);
    if (rc != 0) {
        VLOG_CR("_VdecProc_GetOutputFrameNumInfo failed! 0x%x\n", rc);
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
        rc = _VdecProc_GetFrameBlkInfo(t, ctx);
        if (rc != 0) {
            VLOG_CR("_VdecProc_GetFrameBlkInfo failed! 0x%x\n\n", rc);
            return rc;
        }
        rc = _VdecProcGetChnFrameBlkInfo(t, ctx);
        if (rc != 0) {
            VLOG_CR("_VdecProcGetChnFrameBlkInfo failed! 0x%x\n\n", rc);
            return rc;
        }
    }
    if (flags & ZV_VDEC_DBG_MEM_REPORT) {
        ZV_U32 len = t.len;
        rc = _VdecProc_GrpMemInfo(t.buf, static_cast<ZV_U32>(k_max), &len, ctx);
        if (rc != 0) {
            VLOG_CR("_VdecProc_GrpMemInfo failed! 0x%x\n", rc);
            return rc;
        }
        t.len = len;
    }
    rc = _VdecProc_GetCdcBufInfo(t, ctx);
    if (rc != 0) {
        VLOG_CR("_VdecProc_GetCdcBufInfo failed! 0x%x\n\n", rc);
        return rc;
    }
    if (flags & ZV_VDEC_DBG_CMDBUF_REPORT) {
        rc = _VdecProcGetCdcVcmdInfo(t, dctx);
        if (rc != 0) {
            VLOG_CR("_VdecProcGetCdcVcmdInfo failed! 0x%x\n", rc);
            return rc;
        }
    }
    if (past(t)) return k_run;
    *pLen = t.len;
    return 0;
}

}  // extern "C"
