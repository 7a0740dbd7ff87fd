/* zv_ivps: the status files "/proc/zv_proc/ivps" (with its debug commands) and
 * "/proc/zv_proc/rgn", the rate sampling and the duty-cycle collection. */
#include "zv_ivps_internal.h"

/* The variadic part carries the format string too, so a call needs at least a format. The first
   argument must be a proc entry pointer, because the macro reaches through it for the sequence
   file. */
#define SEQ(e, ...) ZV_OSAL_DBG_seq_printf((e)->seqfile, __VA_ARGS__)
/* A string literal rather than a variable, so that it can be pasted between neighbouring literals
   at compile time. It ends up inside format strings and must therefore stay free of percent signs. */
#define LINE "----------------------------------------------"

/* Indexed by the value a work queue's wq_sts operation returns, so the order of the names has to
   follow the order of the state values. */
static const char *const s_states[] = {"NONE", "UNINIT", "INIT", "CREATED", "STARTED", "STOPPED", "RESETED"};
/* Indexed by pipeline stage, not by channel: stage 0 prints "-" and stage p prints channel p - 1,
   so stage 3 shows as "2". */
static const char *const s_pipe_chn[] = {"-", "0", "1", "2", "3", "4", "5"};
static const char *const s_comp[] = {"NONE", "LESS", "LOSSY"};
static const char *const s_coord[] = {"ABS", "RATIO"};
static const char *const s_disp[] = {"PREV", "P/B"};
static const char *const s_pool[] = {"COM", "PRI", "USER"};
/* For fields that hold 0 or 1. Another value does not count as true here: NAME finds it outside
   the table and prints "NULL". */
static const char *const s_flag[] = {"N", "Y"};

/* The cast to u32 turns a negative value into a very large one, so a single comparison rejects
   both ends of the range and the report shows "NULL" instead of reading past the table. The index
   is evaluated twice, so pass no expression with side effects. */
#define NAME(tab, i) (((u32)(i) < ARRAY_SIZE(tab)) ? (tab)[(u32)(i)] : "NULL")

/* ---- rates ---- */
void ivps_sta_info_dot(u64 now, ivps_wq_statistic *s) {
    /* A sample is taken when the input count is a multiple of 20. The previous sample moves to
       slot 1 and the new one goes to slot 0, which gives ivps_rate a span of about 20 frames
       instead of a noisy frame-to-frame interval. */
    if (s->InFrmCnt % 20) return;
    /* The older slot has to be filled before slot 0 is overwritten; in the opposite order both
       slots would hold the same sample and the rate would come out as 0. */
    s->in_dot_cnt[1] = s->in_dot_cnt[0];
    s->in_dot_cnt[0] = s->InFrmCnt;
    s->in_dot_time[1] = s->in_dot_time[0];
    s->in_dot_time[0] = now;
    /* The output side is sampled at the same moment, at an input milestone, so its two counts need
       not be 20 apart. The rate stays meaningful because the real count difference is used. */
    s->out_dot_cnt[1] = s->out_dot_cnt[0];
    s->out_dot_cnt[0] = s->OutFrmCnt;
    s->out_dot_time[1] = s->out_dot_time[0];
    /* Output is timed by the end of the last job and not by the caller's clock, so the time
       matches the frame that OutFrmCnt last counted. */
    s->out_dot_time[0] = s->job_end;
    IVPS_D("update dot_in_seq_pts[0]:%llx [1]:%llx", (unsigned long long)s->in_dot_time[0],
           (unsigned long long)s->in_dot_time[1]);
    IVPS_D("update dot_in_seq_num[0]:%llx [1]:%llx\n", (unsigned long long)s->in_dot_cnt[0],
           (unsigned long long)s->in_dot_cnt[1]);
}

/* Variant driven by the output count. It refreshes the output pair alone and leaves the input
   samples as they were, so InFps does not move through this path. */
void ivps_sta_info_dot_v2(ivps_wq_statistic *s) {
    if (s->OutFrmCnt % 20) return;
    s->out_dot_cnt[1] = s->out_dot_cnt[0];
    s->out_dot_cnt[0] = s->OutFrmCnt;
    s->out_dot_time[1] = s->out_dot_time[0];
    s->out_dot_time[0] = s->job_end;
}

/* Hundredths of frames per second between two samples; samples under 1 ms apart give 0. */
static u32 ivps_rate(const u64 cnt[2], const u64 t[2]) {
    /* The times are unsigned, so a newer sample that is not later than the older one would wrap to
       a huge difference. Such a pair reports 0. */
    if (t[0] <= t[1]) return 0;
    /* Times are in nanoseconds, and this converts to whole milliseconds. The check that follows
       keeps a span shorter than that from becoming a division by zero. */
    u64 ms = (t[0] - t[1]) / 1000000;
    if (ms == 0) return 0;
    /* The factor is 1000 ms per second times 100 for the two decimals, applied before the division
       to keep precision. With 20 frames in 800 ms the result is 20 * 100000 / 800 = 2500, which
       the reports print as 25 whole frames and 0 hundredths. */
    return (u32)((cnt[0] - cnt[1]) * 100000 / ms);
}

/* Works purely from the stored sample pairs, so the result changes only after one of the dot
   functions has taken a new sample. Calling it more often is harmless but yields the same numbers. */
void ivps_frame_rate_calc(ivps_wq_statistic *s) {
    IVPS_D("pts diff in:%llx out:%llx", (unsigned long long)(s->in_dot_time[0] - s->in_dot_time[1]),
           (unsigned long long)(s->out_dot_time[0] - s->out_dot_time[1]));
    s->InFps = ivps_rate(s->in_dot_cnt, s->in_dot_time);
    s->OutFps = ivps_rate(s->out_dot_cnt, s->out_dot_time);
    IVPS_D("frame_rate in:%u out:%u", s->InFps, s->OutFps);
}

/* Translates one status numbering into another: 0 becomes 1, 1 becomes 3, 2 and 6 both become 0,
   and 5 becomes 2. Because two inputs share a result, the mapping cannot be reversed. Unlisted
   values, 3 and 4 among them, are logged and give 4. */
s32 backup_statis_2ivps(u32 v) {
    switch (v) {
    case 0: return 1;
    case 1: return 3;
    case 2:
    case 6: return 0;
    case 5: return 2;
    default:
        IVPS_E("eStatus:%x is not support!", v);
        return 4;
    }
}

/* Fetches an engine's device figures through its registered operations. An index out of range, an
   engine without operations or one without dev_info leaves the record all zero, so callers can
   read the fields without a status check. */
static void engine_info(u32 e, ivps_engine_dev_info *info) {
    /* Clearing comes first because callers reuse one record for several engines; otherwise an
       absent engine would show the figures of the one queried before it. */
    ZV_OSAL_LIB_memset(info, 0, sizeof(*info));
    const zv_ivps_proc_ops *p = e < IVPS_ENGINE_NUM ? p_ivps_proc_ops[e] : NULL;
    if (p && p->dev_info) p->dev_info(info);
}

/* Collects the load figures one engine at a time through a single scratch record, so each group of
   values must be copied out before the next engine_info call clears it. Engines 1 and 7 deliver
   two values, one per core; the others use the first slot. */
void zv_ivps_proc_engine_duty_cycle_info_get(ZV_IVPS_DUTY_CYCLE_ATTR_T *out) {
    ivps_engine_dev_info i;
    engine_info(1, &i);
    out->TDP0_duty_cycle = (u64)i.duty_cycle[0];
    out->TDP1_duty_cycle = (u64)i.duty_cycle[1];
    engine_info(2, &i);
    out->GDC_duty_cycle = (u64)i.duty_cycle[0];
    engine_info(3, &i);
    out->VPP_duty_cycle = (u64)i.duty_cycle[0];
    engine_info(4, &i);
    out->VGP_duty_cycle = (u64)i.duty_cycle[0];
    engine_info(7, &i);
    out->VDSP0_duty_cycle = (u64)i.duty_cycle[0];
    out->VDSP1_duty_cycle = (u64)i.duty_cycle[1];
}

/* ---- main report ---- */
static int ivps_created(s32 g) { return g_ivps_grp_dev.grp[g] && g_ivps_grp_dev.grp[g]->created; }

/* Prints two tables over the same groups: the last frame sent to each, then the group's crop, pool
   and backup settings. Groups that are not created are left out, so row numbers can have gaps. */
static void zv_ivps_proc_format_msg_grp(ZV_OSAL_PROC_ENTRY_T *e) {
    SEQ(e, "\n" LINE " IVPS VERSION " LINE "---------\n%s", IVPS_VERSION_BANNER);
    SEQ(e, "\n" LINE " GRP INFO " LINE "-------------\n %-5s %-6s%-5s%-8s%-8s%-8s%-6s%-5s FrameCrop[%-6s%-5s%-6s%-4s] "
           "%-10s%-10s%-10s%-15s%-12s%-9s%-9s\n",
        "GrpId", "W", "H", "StrideY", "StrideC", "Fmt", "Fbc", "Level", "X", "Y", "W", "H", "BlkId", "AddrY", "AddrC",
        "PTS", "SeqNum", "PrivData", "UserData");
    for (s32 g = 0; g < IVPS_MAX_GRP; g++) {
        if (!ivps_created(g)) continue;
        const ZV_VIDEO_FRAME_T *f = &g_ivps_grp_dev.grp[g]->last_send.frame;
        /* A frame width of zero prints "-" for the format, so that a group with an empty frame
           record does not appear to have a real pixel format. */
        SEQ(e, " %-5d %-6u%-5u%-8u%-8u%-8s%-6s%-5d           %-6d%-5d%-6d%-5d %-10x%-10llx%-10llx%-15llx%-12lld%-9lld%-9llx \n",
            g, f->u32Width, f->u32Height, f->u32PicStride[0], f->u32PicStride[1],
            f->u32Width ? global_format2string(f->enImgFormat) : "-", NAME(s_comp, f->stCompressInfo.enCompressMode),
            f->stCompressInfo.u32CompressLevel, f->s16CropX, f->s16CropY, f->s16CropWidth, f->s16CropHeight,
            f->u32BlkId[0], (unsigned long long)f->u64PhyAddr[0], (unsigned long long)f->u64PhyAddr[1],
            (unsigned long long)f->u64PTS, (long long)f->u64SeqNum, (long long)f->u64PrivateData,
            (unsigned long long)f->u64UserData);
    }
    SEQ(e, "\n %-5s GrpCrop[%-3s%-5s%-6s%-5s%-6s%-4s] %-8s Pool[%-4s %-2s] Backup[%-5s %-5s] %-9s%4s\n", "GrpId", "En",
        "Mode", "X", "Y", "W", "H", "DisMode", "Type", "Id", "Depth", "Sta.", "DebugFifo", "PID");
    for (s32 g = 0; g < IVPS_MAX_GRP; g++) {
        if (!ivps_created(g)) continue;
        const ivps_grp_info *gi = g_ivps_grp_dev.grp[g];
        /* The backup state is tested from the top: 3 and above is STEP, then 0 is STRT and 1 is
           STOP, which leaves 2 for RFRSH. With a signed field a negative value would also land in
           that last case. */
        SEQ(e, " %-5d         %-3s%-5s%-6d%-5d%-6d%-4d  %-8s      %-4s %-2d         %-5d %-5s  %-9d%4d\n", g,
            NAME(s_flag, gi->crop.bEnable), NAME(s_coord, gi->crop.eCoordMode), gi->crop.tCropRect.nX,
            gi->crop.tCropRect.nY, gi->crop.tCropRect.nW, gi->crop.tCropRect.nH, NAME(s_disp, g_ivps_grp_dev.play_mode[g]),
            NAME(s_pool, gi->pool_type), gi->pool_id, gi->backup_cnt,
            gi->backup_status >= 3 ? "STEP" : (gi->backup_status == 0 ? "STRT" : gi->backup_status == 1 ? "STOP" : "RFRSH"),
            gi->dbg_depth, gi->owner_pid);
    }
}

/* One row per active filter. Each group is walked as 6 stages with 2 filters each, and the same
   pair of indices addresses both the configured attribute in pipeline and the engine assignment in
   filter_info. */
static void zv_ivps_proc_format_filters(ZV_OSAL_PROC_ENTRY_T *e) {
    SEQ(e, "\n" LINE " FILTER INFO " LINE "----------\n[%-6s%-6s%-4s%-7s%-5s] %-2s [%-6s%-6s%-6s%-6s%-6s] %-10s%-5s %-5s "
           "%-7s Crop[%-3s%-6s%-5s%-6s%-1s] FRC[%-6s%-3s]  SclMode\n",
        "GrpId", "ChnId", "Idx", "Engine", "WqIdx", "En", "DstX0", "DstY0", "DstW", "DstH", "Stride", "Fmt", "Fbc",
        "Level", "Inplace", "En", "X", "Y", "W", "H", "Src", "Dst");
    for (s32 g = 0; g < IVPS_MAX_GRP; g++) {
        if (!ivps_created(g)) continue;
        const ivps_grp_info *gi = g_ivps_grp_dev.grp[g];
        for (s32 p = 0; p < 6; p++)
            for (s32 f = 0; f < 2; f++) {
                const ZV_IVPS_FILTER_T *flt = &gi->pipeline.tFilter[p][f];
                const ivps_filter_id *d = &gi->filter_info.filter[p][f];
                /* A filter must be engaged in the configuration and enabled in its assignment. The
                   engine check also protects the lookup in ivps_engine_names below, so it has to
                   stay ahead of the print. */
                if (!flt->bEngage || !d->enable || d->engine > 7) continue;
                /* The En column is a constant "Y", since disabled filters were skipped just above. */
                SEQ(e, " %-6u%-6s%-4u%-7s%-5u  %-2s  ", g, s_pipe_chn[p], f, ivps_engine_names[d->engine], d->wq, "Y");
                /* Both offset columns are printed as constant zeros. nFRC packs two rates in
                   hundredths, source in the upper 16 bits and destination in the lower: 0x0BB505DC
                   splits into 2997 and 1500, shown as 29.97 and 15.0. */
                SEQ(e, "%-6d%-6d%-6u%-6u%-6u  %-10s%-5s %-5d %-7s      %-3s%-6d%-5d%-6d%-5d %3d.%-2d%3d.%-2d %-s\n", 0, 0,
                    flt->nDstPicWidth, flt->nDstPicHeight, flt->nDstPicStride, global_format2string(flt->eDstPicFormat),
                    NAME(s_comp, flt->tCompressInfo.enCompressMode), flt->tCompressInfo.u32CompressLevel,
                    NAME(s_flag, flt->bInplace), NAME(s_flag, flt->bCrop), flt->tCropRect.nX, flt->tCropRect.nY,
                    flt->tCropRect.nW, flt->tCropRect.nH, (flt->nFRC >> 16) / 100, (flt->nFRC >> 16) % 100,
                    (flt->nFRC & 0xffff) / 100, (flt->nFRC & 0xffff) % 100,
                    flt->eScaleMode == 1 ? "UP" : flt->eScaleMode == 2 ? "DOWN" : "NORMAL");
            }
    }
}

/* Uses the same filter selection as the filter table, so the rows of the two tables correspond one
   to one and in the same order as long as the configuration does not change between them. */
static void zv_ivps_proc_format_aspect(ZV_OSAL_PROC_ENTRY_T *e) {
    /* Indexed by eMode through NAME, so a mode outside these three prints "NULL". */
    static const char *const modes[] = {"STRET", "AUTO", "MANUAL"};
    SEQ(e, "[%-6s%-6s%-3s]  Aspect[%-8s %-6s %-6s] Rect[%-4s %-4s %-4s %-1s]\n", "GrpId", "ChnId", "Idx", "Mode", "AlignW",
        "AlignH", "X", "Y", "W", "H");
    for (s32 g = 0; g < IVPS_MAX_GRP; g++) {
        if (!ivps_created(g)) continue;
        const ivps_grp_info *gi = g_ivps_grp_dev.grp[g];
        for (s32 p = 0; p < 6; p++)
            for (s32 f = 0; f < 2; f++) {
                const ZV_IVPS_FILTER_T *flt = &gi->pipeline.tFilter[p][f];
                const ivps_filter_id *d = &gi->filter_info.filter[p][f];
                if (!flt->bEngage || !d->enable || d->engine > 7) continue;
                const ZV_IVPS_ASPECT_RATIO_T *a = &flt->tAspectRatio;
                SEQ(e, " %-6u%-6s%-4u", g, s_pipe_chn[p], f);
                SEQ(e, "         %-8s %-6d %-6d       %-4d %-4d %-4d %-4d\n", NAME(modes, a->eMode), a->eAligns[0],
                    a->eAligns[1], a->tRect.nX, a->tRect.nY, a->tRect.nW, a->tRect.nH);
            }
    }
}

static void zv_ivps_proc_format_engine_info(ZV_OSAL_PROC_ENTRY_T *e) {
    const zv_ivps_proc_ops *vpp = p_ivps_proc_ops[ZV_IVPS_ENGINE_VPP], *vgp = p_ivps_proc_ops[ZV_IVPS_ENGINE_VGP];
    /* The section is all or nothing: unless both engines are registered and offer their scaling
       levels, not even the heading appears. */
    if (!vpp || !vpp->scale_algo_get || !vgp || !vgp->scale_algo_get) return;
    SEQ(e, "\n" LINE " ENGINE INFO " LINE "----------\n");
    SEQ(e, "      ScaleRange[%-7s %-7s %-7s %-7s %-7s %-7s %-7s %-7s %-3s]\n", "<8/64", ">=8/64", ">=16/64", ">=24/64",
        ">=32/64", ">=40/64", ">=48/64", ">=56/64", ">=1");
    const zv_ivps_proc_ops *eng[2] = {vpp, vgp};
    static const char *const names[2] = {"VPP:   Level       ", "VGP:   Level       "};
    for (u32 k = 0; k < 2; k++) {
        /* Nine slots, one for each range in the heading. Going by those labels, a ratio of one
           half, 32/64, belongs to the fifth column. Clearing the array makes slots that the
           operation leaves alone print as 0. */
        u32 levels[9] = {0};
        eng[k]->scale_algo_get(levels);
        SEQ(e, "%s", names[k]);
        for (u32 i = 0; i < 9; i++) SEQ(e, "%-7d ", levels[i]);
        SEQ(e, "\n");
    }
}

/* The heading is held back until the first matching filter, so a system without such filters gets
   no empty table. */
static void zv_ivps_proc_format_tdp(ZV_OSAL_PROC_ENTRY_T *e) {
    int header = 0;
    for (s32 g = 0; g < IVPS_MAX_GRP; g++) {
        if (!ivps_created(g)) continue;
        const ivps_grp_info *gi = g_ivps_grp_dev.grp[g];
        for (s32 p = 0; p < 6; p++)
            for (s32 f = 0; f < 2; f++) {
                const ZV_IVPS_FILTER_T *flt = &gi->pipeline.tFilter[p][f];
                /* Selection goes by the configured eEngine, not by the engine and enable flag in
                   filter_info as in the filter table, so the two tables may list different
                   filters. The test also decides that tTdpCfg is the right member of u to read. */
                if (!flt->bEngage || flt->eEngine != ZV_IVPS_ENGINE_TDP) continue;
                if (!header) {
                    header = 1;
                    SEQ(e, "\nTDP: %-5s [%-6s%-8s%-6s] \n", "WqIdx", "bFlip", "bMirror", "Rotate");
                }
                SEQ(e, "     %-5u  %-6s%-8s%-7u   \n", gi->filter_info.filter[p][f].wq, NAME(s_flag, flt->u.tTdpCfg.bFlip),
                    NAME(s_flag, flt->u.tTdpCfg.bMirror), (u32)flt->u.tTdpCfg.eRotation);
            }
    }
}

/* The 80 bytes a GDC work queue's status operation copies out of its channel attribute: the
 * mesh table (its origin in the first two words), the mesh size and its two addresses. */
typedef struct {
    /* The fields sit without padding: the origin takes bytes 0 to 7, the table 8 to 39, width and
       height 40 to 47, and the two addresses 48 to 63. Reordering or resizing a field would make
       the report read the wrong bytes. */
    s32 start_x;
    s32 start_y;
    u8 table[32];
    u32 width;
    u32 height;
    u64 phys;
    u64 phys1;
    u8 reserved[16];
} ivps_mesh_info;
/* The status operation writes into a caller's record of this type, so a smaller struct would let
   the copy run past a local variable. The members that are never printed are needed to keep the
   size. */
ZV_IVPS_ASSERT(sizeof(ivps_mesh_info) == 80, "mesh record is 80 bytes");

static const char *const s_rot[] = {"0", "90", "180", "270"};
/* The order matters beyond the printed names: index 3, LDC, is the value that
   zv_ivps_proc_format_mesh compares eDewarpType with to decide on its second table. */
static const char *const s_dewarp[] = {"BYPASS", "USER", "PMF", "LDC", "LDC_V2"};
static const char *const s_dsp_core[] = {"CORE0", "CORE1", "AUTO"};

/* Sections of the geometric engines: GDC (engine 2) and DSP (engine 7). A missing mesh
 * operation or work queue leaves the mesh columns zero. */
static void zv_ivps_proc_format_mesh(ZV_OSAL_PROC_ENTRY_T *e, u32 engine) {
    const zv_ivps_proc_ops *ops = p_ivps_proc_ops[engine];
    const char *tag = engine == ZV_IVPS_ENGINE_DSP ? "DSP" : "GDC";
    /* The first pass prints the mesh rows and notes in ldc whether a filter uses plain LDC
       correction; the second pass runs only in that case and prints the lens parameters. */
    int header = 0, ldc = 0;
    for (s32 g = 0; g < IVPS_MAX_GRP; g++) {
        if (!ivps_created(g)) continue;
        const ivps_grp_info *gi = g_ivps_grp_dev.grp[g];
        for (s32 p = 0; p < 6; p++)
            for (s32 f = 0; f < 2; f++) {
                const ZV_IVPS_FILTER_T *flt = &gi->pipeline.tFilter[p][f];
                if (!flt->bEngage || (u32)flt->eEngine != engine) continue;
                /* Both engines take their settings from the GDC configuration, so this pointer
                   serves the DSP rows as well. */
                const ZV_IVPS_GDC_CFG_T *c = &flt->u.tGdcCfg;
                u32 wq = gi->filter_info.filter[p][f].wq;
                ivps_mesh_info m;
                ZV_OSAL_LIB_memset(&m, 0, sizeof(m));
                /* A nonzero return counts as failure, and the record is cleared again because the
                   operation may have filled part of it before giving up. */
                if (ops && ops->get_meshtable && ops->get_meshtable(wq, &m)) ZV_OSAL_LIB_memset(&m, 0, sizeof(m));
                /* LDC_V2, value 4, does not set this flag and so brings no row to the lens table. */
                if (c->eDewarpType == 3) ldc = 1;
                /* The DSP layout has two columns more than the GDC one, hardware rotation and core
                   selection, which is why heading and row are written separately for each engine. */
                if (engine == ZV_IVPS_ENGINE_DSP) {
                    if (!header)
                        SEQ(e, "\nDSP: %-5s [%-6s%-8s%-6s %-6s] %-6s Mesh[%-7s%-7s%-7s%-7s%-10s] %-8s\n", "WqIdx",
                            "bFlip", "bMirror", "Rotate", "HwRot", "Dewarp", "StartX", "StartY", "Width", "Height",
                            "PhyAddr", "VdspMode");
                    SEQ(e, "     %-5d [%-6s%-8s%-6s %-6s] %-6s      %-7d%-7d%-7u%-7u%-10llx  %-8s\n", (int)wq,
                        NAME(s_flag, c->bFlip), NAME(s_flag, c->bMirror), NAME(s_rot, c->eRotation),
                        NAME(s_flag, c->bHwRotation), NAME(s_dewarp, c->eDewarpType), m.start_x, m.start_y, m.width,
                        m.height, (unsigned long long)m.phys, NAME(s_dsp_core, c->eVdspMode));
                } else {
                    if (!header)
                        SEQ(e, "\nGDC: %-5s [%-6s%-8s%-6s] %-6s Mesh[%-7s%-7s%-7s%-7s%-7s]\n", "WqIdx", "bFlip",
                            "bMirror", "Rotate", "Dewarp", "StartX", "StartY", "Width", "Height", "PhyAddr");
                    SEQ(e, "     %-5d [%-6s%-8s%-6s] %-6s      %-7d%-7d%-7u%-7u%-16llx\n", (int)wq,
                        NAME(s_flag, c->bFlip), NAME(s_flag, c->bMirror), NAME(s_rot, c->eRotation),
                        NAME(s_dewarp, c->eDewarpType), m.start_x, m.start_y, m.width, m.height,
                        (unsigned long long)m.phys);
                }
                header = 1;
            }
    }
    if (!ldc) return;
    SEQ(e, "\n%s: %-5s LDC[%-8s%-8s%-8s%-8s%-8s%-8s%-13s%-10s]\n", tag, "WqIdx", "bAspect", "XRatio", "YRatio",
        "XYRatio", "CxOffs", "CyOffs", "DistortRatio", "SpreadCoef");
    for (s32 g = 0; g < IVPS_MAX_GRP; g++) {
        if (!ivps_created(g)) continue;
        const ivps_grp_info *gi = g_ivps_grp_dev.grp[g];
        for (s32 p = 0; p < 6; p++)
            for (s32 f = 0; f < 2; f++) {
                const ZV_IVPS_FILTER_T *flt = &gi->pipeline.tFilter[p][f];
                /* Repeats the filter test of the first pass and adds the dewarp type, since
                   tLdcAttr is the member to read for type 3 alone. */
                if (!flt->bEngage || (u32)flt->eEngine != engine || flt->u.tGdcCfg.eDewarpType != 3) continue;
                const ZV_IVPS_LDC_ATTR_T *l = &flt->u.tGdcCfg.u.tLdcAttr;
                SEQ(e, "     %-5d     %-8s%-8d%-8d%-8d%-8d%-8d%-13d%-10d \n", (int)gi->filter_info.filter[p][f].wq,
                    NAME(s_flag, l->bAspect), l->nXRatio, l->nYRatio, l->nXYRatio, l->nCenterXOffset,
                    l->nCenterYOffset, l->nDistortionRatio, l->nSpreadCoef);
            }
    }
}

static void zv_ivps_proc_format_chn(ZV_OSAL_PROC_ENTRY_T *e) {
    SEQ(e, "\n" LINE " CHN INFO " LINE "-------------\n[%-6s%-6s%-3s] %-7s %-8s %-6s %-7s %-7s Pool[%-4s %-2s] \n", "GrpId",
        "ChnId", "Idx", "InDepth", "OutDepth", "OutSts", "RefCnt+", "RefCnt-", "Type", "Id");
    for (s32 g = 0; g < IVPS_MAX_GRP; g++) {
        if (!ivps_created(g)) continue;
        const ivps_grp_info *gi = g_ivps_grp_dev.grp[g];
        for (s32 p = 0; p < 6; p++) {
            /* Stage p reads channel slot p - 1, so stage 3 uses chn[2]. Stage 0 would give index
               -1; it takes slot 0 instead and shows an output depth of 0. */
            const ivps_chn_info *c = &gi->chn[p ? p - 1 : 0];
            u8 depth = p ? gi->pipeline.nOutFifoDepth[p - 1] : 0;
            int any = gi->pipeline.tFilter[p][0].bEngage || gi->pipeline.tFilter[p][1].bEngage;
            /* An enabled channel whose stage has no engaged filter still gets one row, with "-" as
               filter index, so its queue and reference counters stay visible. Stage 0 is excluded
               from this. */
            if (!any && p && c->enable) {
                SEQ(e, " %-6u%-6s%-3s  %-7d %-8d %-6d %-7d %-7d      %-4s %-2d\n", g, s_pipe_chn[p], "-", gi->in_depth,
                    depth, ivps_kfifo_len(&c->fifo), c->pushed, c->released, NAME(s_pool, c->pool_type), c->pool_id);
                continue;
            }
            for (s32 f = 0; f < 2; f++) {
                if (!gi->pipeline.tFilter[p][f].bEngage || !gi->filter_info.filter[p][f].enable) continue;
                SEQ(e, " %-6u%-6s%-3u  %-7d %-8d %-6d", g, s_pipe_chn[p], f, gi->in_depth, depth,
                    ivps_kfifo_len(&c->fifo));
                SEQ(e, " %-7d %-7d      %-4s %-2d\n", c->pushed, c->released, NAME(s_pool, c->pool_type), c->pool_id);
            }
        }
    }
}

/* Prints the columns shared by the engine status and sync tables and leaves the line open, so the
   caller must add its own last columns and the newline. Job times are nanoseconds shown as
   microseconds: a difference of 5250000 prints 5250. A rate of 2997 prints as 29.97. */
static void print_stat_row(ZV_OSAL_PROC_ENTRY_T *e, const ivps_wq_statistic *s) {
    SEQ(e, "%-11llu %-8llu %-9llu %-12llu %2u.%-2u %2u.%-2u  ", (unsigned long long)s->PrivSeqNum,
        (unsigned long long)s->InFrmCnt, (unsigned long long)s->OutFrmCnt,
        (unsigned long long)((s->job_end - s->job_start) / 1000), s->InFps / 100, s->InFps % 100, s->OutFps / 100,
        s->OutFps % 100);
}

/* Follows the engaged filters of created groups to their work queues. Queues that do not belong to
   a group filter are not reached this way; zv_ivps_proc_format_sync_api_sts walks the engines
   instead. */
static void zv_ivps_proc_format_msg_engine_sts(ZV_OSAL_PROC_ENTRY_T *e) {
    int header = 0;
    for (s32 g = 0; g < IVPS_MAX_GRP; g++) {
        if (!ivps_created(g)) continue;
        const ivps_grp_info *gi = g_ivps_grp_dev.grp[g];
        for (s32 p = 0; p < 6; p++)
            for (s32 f = 0; f < 2; f++) {
                const ivps_filter_id *d = &gi->filter_info.filter[p][f];
                if (!gi->pipeline.tFilter[p][f].bEngage || !d->enable || d->engine > 7) continue;
                const zv_ivps_proc_ops *po = p_ivps_proc_ops[d->engine];
                /* The statistics operation is mandatory for a row here, while the state and fifo
                   operations below are optional and count as 0 when absent. A missing state
                   operation therefore shows "NONE". */
                if (!po || !po->statistic_get) continue;
                ivps_wq_statistic s;
                ZV_OSAL_LIB_memset(&s, 0, sizeof(s));
                po->statistic_get(d->wq, &s);
                if (!header) {
                    header = 1;
                    SEQ(e, "\n" LINE " ENGINE STATUS " LINE "--------\n[%-6s%-6s%-7s%-5s] %-8s%-10s %-11s %-11s %-8s "
                           "%-9s %-12s %-5s %-5s %-7s %-7s %-7s %-7s\n",
                        "GrpId", "ChnId", "Engine", "WqIdx", "Status", "InFifoSize", "OutFifoSize", "PrivSeqNum",
                        "InFrmCnt", "OutFrmCnt", "ProcTime(us)", "InFps", "OutFps", "UserFRC", "BlkMiss", "Refcnt+",
                        "Refcnt-");
                }
                s32 sts = po->wq_sts ? po->wq_sts(d->wq) : 0;
                SEQ(e, " %-6u%-6s%-7s%-5d  %-8s%-10u %-11u ", g, s_pipe_chn[p], ivps_engine_names[d->engine], d->wq,
                    NAME(s_states, sts), po->infifo_used_num ? (u32)po->infifo_used_num(d->wq) : 0u,
                    po->outfifo_used_num ? (u32)po->outfifo_used_num(d->wq) : 0u);
                print_stat_row(e, &s);
                SEQ(e, "%-7s %-7u %-7u %-7u\n", NAME(s_flag, s.UserFRC), s.BlkMiss, s.RefcntInc, s.RefcntDec);
            }
    }
}

static void zv_ivps_proc_format_sync_api_sts(ZV_OSAL_PROC_ENTRY_T *e) {
    SEQ(e, "\n" LINE " SYNC API " LINE "-------------\n             %-6s %-5s  %-7s %-10s %-11s %-11s %-8s %-9s %-12s "
           "%-5s %-5s %-7s\n",
        "Engine", "WqIdx", "Status", "InFifoSize", "OutFifoSize", "PrivSeqNum", "InFrmCnt", "OutFrmCnt", "ProcTime(us)",
        "InFps", "OutFps", "BlkMiss");
    for (u32 en = 0; en < IVPS_ENGINE_NUM; en++) {
        const zv_ivps_proc_ops *po = p_ivps_proc_ops[en];
        /* Both operations are needed: one bounds the walk over the queues and the other tells
           which of them belong in this table. */
        if (!po || !po->wq_used_cnt || !po->wq_used_mode) continue;
        s32 n = po->wq_used_cnt();
        for (s32 wq = 0; wq < n; wq++) {
            /* Mode 0 selects the queues listed under this heading; queues in another mode are
               passed over, as are those that are merely initialised. */
            if (po->wq_used_mode((u32)wq) != 0) continue;
            s32 sts = po->wq_sts ? po->wq_sts((u32)wq) : 0;
            if (sts == IVPS_STS_INIT) continue;
            ivps_wq_statistic s;
            ZV_OSAL_LIB_memset(&s, 0, sizeof(s));
            /* Unlike in the engine status table, an engine without statistics keeps its row,
               filled with the zeros set just above. */
            if (po->statistic_get) po->statistic_get((u32)wq, &s);
            SEQ(e, "             %-6s %-5d  %-7s %-10d %-11d ", ivps_engine_names[en], wq, NAME(s_states, sts),
                po->infifo_used_num ? po->infifo_used_num((u32)wq) : 0,
                po->outfifo_used_num ? po->outfifo_used_num((u32)wq) : 0);
            print_stat_row(e, &s);
            SEQ(e, "%-7u\n", s.BlkMiss);
        }
    }
}

static void zv_ivps_proc_format_engine_duty_info(ZV_OSAL_PROC_ENTRY_T *e) {
    SEQ(e, "\n" LINE " ENGINE DUTY CYCLE (%%) " LINE "\n         %-10s %-10s %-10s %-10s %-10s %-10s %-10s\n", "TDP0",
        "TDP1", "GDC", "VPP", "VGP", "VDSP0", "VDSP1");
    int any = 0;
    /* The loop stops at the first created group. Without one the engines are not queried at all
       and the whole row reads 0. */
    for (s32 g = 0; g < IVPS_MAX_GRP && !any; g++) any = ivps_created(g);
    ivps_engine_dev_info in[5];
    ZV_OSAL_LIB_memset(in, 0, sizeof(in));
    /* The position in this list fixes the slot in the array: 0 is TDP, 1 GDC, 2 VPP, 3 VGP and 4
       VDSP. The print calls below rely on that order. */
    static const u32 ids[5] = {1, 2, 3, 4, 7};
    if (any)
        for (u32 i = 0; i < 5; i++) engine_info(ids[i], &in[i]);
    SEQ(e, "         %-10lld %-10lld %-10lld %-10lld %-10lld %-10lld %-10lld \n", (long long)in[0].duty_cycle[0],
        (long long)in[0].duty_cycle[1], (long long)in[1].duty_cycle[0], (long long)in[2].duty_cycle[0],
        (long long)in[3].duty_cycle[0], (long long)in[4].duty_cycle[0], (long long)in[4].duty_cycle[1]);
    /* Reset, cdma and interrupt counters appear only after "debug_info" with a nonzero number has
       been written to the same proc file. */
    if (!ivps_debug_info[1]) return;
    SEQ(e, "RSTNum   %-10d %-10d %-10d %-10d %-10d %-10d %-10d\n", in[0].reset_cnt[0], in[0].reset_cnt[1],
        in[1].reset_cnt[0], in[2].reset_cnt[0], in[3].reset_cnt[0], in[4].reset_cnt[0], in[4].reset_cnt[1]);
    /* TDP has a single cdma figure for the engine, so it is repeated under both cores; the two
       VDSP columns have no value in this line. */
    SEQ(e, "Cdma     %-10d %-10d %-10d %-10d %-10d\n", in[0].cdma, in[0].cdma, in[1].cdma, in[2].cdma, in[3].cdma);
    SEQ(e, "\nTDP0 irq %-8lld in %-8lld out %-8lld TDP1 irq %-8lld in %-10d out:%-8lld\n", (long long)in[0].tdp_cnt[0][0],
        (long long)in[0].tdp_cnt[0][1], (long long)in[0].tdp_cnt[0][2], (long long)in[0].tdp_cnt[1][0],
        (int)in[0].tdp_cnt[1][1], (long long)in[0].tdp_cnt[1][2]);
}

/* The call order is the order of the sections in the output. Each formatter walks the groups
   afresh and shares no state with the others, apart from the global tables they read. */
static int ivps_proc_read(ZV_OSAL_PROC_ENTRY_T *e) {
    zv_ivps_proc_format_msg_grp(e);
    zv_ivps_proc_format_filters(e);
    zv_ivps_proc_format_aspect(e);
    zv_ivps_proc_format_chn(e);
    zv_ivps_proc_format_msg_engine_sts(e);
    zv_ivps_proc_format_sync_api_sts(e);
    zv_ivps_proc_format_engine_info(e);
    zv_ivps_proc_format_engine_duty_info(e);
    zv_ivps_proc_format_tdp(e);
    zv_ivps_proc_format_mesh(e, ZV_IVPS_ENGINE_GDC);
    zv_ivps_proc_format_mesh(e, ZV_IVPS_ENGINE_DSP);
    return 0;
}

/* Takes a line of text, splits it into words in place and acts on the first one. An unknown
   command, or "debug_info" without a value, changes nothing and still returns count, so the writer
   sees success. */
static int ivps_proc_write(ZV_OSAL_PROC_ENTRY_T *e, const char __user *buf, int count, long long *ppos) {
    (void)e;
    (void)ppos;
    char text[256];
    /* Input beyond the buffer is dropped rather than refused, while the return value still reports
       the full count as consumed. */
    int n = count < (int)sizeof(text) ? count : (int)sizeof(text);
    ZV_OSAL_LIB_memset(text, 0, sizeof(text));
    /* The copy returns the number of bytes it could not transfer, so a partial copy is treated as
       a failure too. */
    if (n > 0 && ZV_OSAL_DEV_copy_from_user(text, buf, (unsigned long)n)) {
        IVPS_E("parse cmds failed!\n\n");
        return IVPS_ERR_COPY;
    }
    /* When 256 bytes or more were written the buffer is full and this replaces the last one,
       leaving 255 characters of text. Shorter input gets its terminator at position n. */
    text[sizeof(text) - 1] = 0;
    if (n < (int)sizeof(text)) text[n] = 0;
    _zv_printk(IVPS_MOD_ID, IVPS_TAG, 6, "proc_write buff:%s ", text);
    char *words[15];
    int nw = 0;
    char *p = text;
    /* Separators are overwritten with zero bytes, so the entries of words are pointers into text
       and need no copies. "debug_info 1" with a newline yields the words "debug_info" and "1"; the
       newline becomes the end of the second. */
    while (*p && nw < 15) {
        while (*p == ' ' || *p == '\t' || *p == '\n') *p++ = 0;
        if (!*p) break;
        words[nw++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n') p++;
    }
    /* Empty or blank input ends here and returns the same error code as a failed copy. */
    if (nw == 0) {
        IVPS_E("parse cmds failed!\n\n");
        return IVPS_ERR_COPY;
    }
    /* The comparison covers 8 characters, so longer words that begin this way match as well. This
       command only switches the flag on; no command in this function clears it. */
    if (!ZV_OSAL_LIB_strncmp(words[0], "dump_reg", 8)) {
        ivps_debug_info[0] = 1;
        _zv_printk(IVPS_MOD_ID, IVPS_TAG, 6, "enable dump register before hardware reset ");
    } else if (!ZV_OSAL_LIB_strncmp(words[0], "debug_info", 10) && nw > 1) {
        /* Base 0 lets the prefix choose the number base, so "1" and "0x1" both work. The
           comparison reduces the result to 0 or 1, which is what the "on" and "off" message and
           the duty-cycle report test. */
        ivps_debug_info[1] = ZV_OSAL_LIB_simple_strtoull(words[1], NULL, 0) != 0;
        _zv_printk(IVPS_MOD_ID, IVPS_TAG, 6, "switch ivps proc debug info to %s ", ivps_debug_info[1] ? "on" : "off");
    }
    return count;
}

/* The entry pointer is not kept after the handlers are attached, so removal works by path. The
   string here and the one in zv_ivps_proc_deinit must stay identical. */
s32 zv_ivps_proc_init(void) {
    ZV_OSAL_PROC_ENTRY_T *e = ZV_OSAL_DBG_create_proc_entry("zv_proc/ivps", NULL);
    if (!e) {
        IVPS_E("failed to create proc file %s", "zv_proc/ivps");
        return IVPS_ERR_NULL;
    }
    e->read = ivps_proc_read;
    e->write = ivps_proc_write;
    return 0;
}
void zv_ivps_proc_deinit(void) { ZV_OSAL_DBG_remove_proc_entry("zv_proc/ivps", NULL); }

/* ---- region report ---- */
static const char *const s_mosaic_blk[] = {"2*2", "4*4", "8*8", "16*16", "32*32", "64*64"};

/* The displays of type `type` of every attached region, each with its handle: visits (h, display). */
#define RGN_EACH_DISP(type, h, r, d)                                               \
    for (u32 h = 0; h < IVPS_MAX_RGN; h++)                                         \
        if (g_ivps_rgn->status[h] == IVPS_STS_STARTED)                             \
            for (ivps_rgn_record *r = &g_ivps_rgn->rgn[h]; r; r = NULL)            \
                for (u32 i_ = 0; i_ < r->disp.nNum && i_ < 32; i_++)               \
                    for (const ZV_IVPS_RGN_DISP_T *d = &r->disp.arrDisp[i_]; d; d = NULL) \
                        if (d->eType == (type))

/* The tables of line, rectangle, polygon, OSD and mosaic displays; the caller holds the lock. */
static void rgn_proc_displays(ZV_OSAL_PROC_ENTRY_T *e) {
    /* In the line and polygon tables the newline comes at the start of each row, because a row is
       built from several prints. The heading therefore ends without one, and the next section
       opens with two. */
    SEQ(e, "\n------------------------------------------------ LINE INFO ----------------------------------------------------------\n%-5s %-5s %-9s %-8s  %-18s", "RgnId", "bShow", "LineWidth",
        "RGBColor", "Position:(x , y)");
    /* RGN_EACH_DISP expands to nested loops ending in an if. The loops that declare r and d run
       once and exist only to introduce those names, so a break in the body leaves just the current
       display and acts like continue. At most 32 displays per region are visited, whatever nNum
       says. */
    RGN_EACH_DISP(ZV_IVPS_RGN_TYPE_LINE, h, r, d) {
        const ZV_IVPS_RGN_LINE_T *l = &d->uDisp.tLine;
        SEQ(e, "\n%-5d %-5s %-8d  #%06x  ", h, NAME(s_flag, d->bShow), l->nLineWidth, l->nColor);
        SEQ(e, "(%d,%d)", l->tPTs[0].nX, l->tPTs[0].nY);
        SEQ(e, "->");
        SEQ(e, "(%d,%d)", l->tPTs[1].nX, l->tPTs[1].nY);
    }
    SEQ(e, "\n\n------------------------------------------------ RECT INFO ----------------------------------------------------------\n%-6s %-5s %-9s %-6s %-8s [%-6s %-6s %-6s %-6s] %-7s  %-6s %-6s  \n",
        "RgnIdx", "bShow", "LineWidth", "bSolid", "RGBColor", "StartX", "StartY", "Width", "Height", "bCorner", "HorLen",
        "VerLen");
    RGN_EACH_DISP(ZV_IVPS_RGN_TYPE_RECT, h, r, d) {
        /* Rectangles are stored in the polygon structure and use its tRect member, whereas the
           polygon table below reads the point list. */
        const ZV_IVPS_RGN_POLYGON_T *p = &d->uDisp.tPolygon;
        SEQ(e, "%-6d %-5s %-9d %-6s #%06x ", h, NAME(s_flag, d->bShow), p->nLineWidth, NAME(s_flag, p->bSolid), p->nColor);
        SEQ(e, "  %-6d %-6d %-6d %-6d  %-7s [%-6d %-6d]\n", p->u.tRect.nX, p->u.tRect.nY, p->u.tRect.nW, p->u.tRect.nH,
            NAME(s_flag, p->tCornerRect.bEnable), p->tCornerRect.nHorLength, p->tCornerRect.nVerLength);
    }
    SEQ(e, "\n----------------------------------------------- POLYGON INFO --------------------------------------------------------\n%-5s %-5s %-9s %-8s %-6s %-8s  %-18s", "RgnId", "bShow",
        "LineWidth", "PointNum", "bSolid", "RGBColor", "Position:(x , y)");
    RGN_EACH_DISP(ZV_IVPS_RGN_TYPE_POLYGON, h, r, d) {
        const ZV_IVPS_RGN_POLYGON_T *p = &d->uDisp.tPolygon;
        SEQ(e, "\n%-5d %-5s %-9d %-8d %-6s #%06x  ", h, NAME(s_flag, d->bShow), p->nLineWidth, p->nPointNum,
            NAME(s_flag, p->bSolid), p->nColor);
        /* The point list is cut off at ten entries, although the PointNum column shows the stored
           count. The arrow is printed before every point but the first, which gives
           "(1,2)->(3,4)->(5,6)" for three points. */
        for (u32 k = 0; k < p->nPointNum && k < 10; k++) {
            if (k) SEQ(e, "->");
            SEQ(e, "(%d,%d)", p->u.tPTs[k].nX, p->u.tPTs[k].nY);
        }
    }
    SEQ(e, "\n\n------------------------------------------------- OSD INFO ----------------------------------------------------------\n%-6s %-5s [%-6s %-6s %-6s %-6s] ColorKey[%-2s %-3s %-7s %-7s]\n",
        "RgnIdx", "bShow", "StartX", "StartY", "Width", "Height", "En", "Inv", "Low", "High");
    RGN_EACH_DISP(ZV_IVPS_RGN_TYPE_OSD, h, r, d) {
        const ZV_IVPS_RGN_OSD_T *o = &d->uDisp.tOSD;
        /* The colour key belongs to the region and not to the single display, so several OSD
           displays of one region show the same key. */
        const ZV_COLORKEY_T *k = &r->disp.tChnAttr.nColorKey;
        SEQ(e, "%-6d %-5s", h, NAME(s_flag, d->bShow));
        SEQ(e, "  %-6d %-6d %-6d %-6d           %-2s %-3s #%-6x #%-6x\n", o->u32DstXoffset, o->u32DstYoffset, o->u32BmpWidth,
            o->u32BmpHeight, NAME(s_flag, k->u16Enable), NAME(s_flag, k->u16Inv), k->u32KeyLow, k->u32KeyHigh);
    }
    SEQ(e, "\n----------------------------------------------- MOSAIC INFO ---------------------------------------------------------\n%-6s %-5s %-7s %-7s  [%-7s %-6s %-6s %-6s]\n", "RgnIdx", "bShow",
        "MaskNum", "BlkSize", "StartX", "StartY", "Width", "Height");
    RGN_EACH_DISP(ZV_IVPS_RGN_TYPE_MOSAIC, h, r, d) {
        const ZV_IVPS_RGN_MOSAIC_T *m = &d->uDisp.tMosaic;
        SEQ(e, "%-6d %-5s", h, NAME(s_flag, d->bShow));
        /* The mask count is likewise kept per region and repeats on each of its mosaic rows. */
        SEQ(e, " %-7d %-7s   %-7d %-6d %-6d %-6d\n", r->mask_cnt, NAME(s_mosaic_blk, m->eBklSize), m->tRect.nX, m->tRect.nY,
            m->tRect.nW, m->tRect.nH);
    }
}
static int rgn_proc_read(ZV_OSAL_PROC_ENTRY_T *e) {
    SEQ(e, "\n" LINE " REGION VERSION " LINE "---------\n%s\n", IVPS_VERSION_BANNER);
    SEQ(e, "\n-" LINE " REGION INFO " LINE "-----------\n%-5s %-5s %-5s %-8s %-7s Attr[%-6s %-5s %-8s %-6s] "
           "Canvas[%-2s %-6s %-6s %-6s %-5s %-6s]  %-4s %-7s %-4s %-3s %-6s\n",
        "RgnId", "GrpId", "ChnId", "FilterId", "Updated", "Zindex", "Alpha", "Format", "Single", "Id", "Mode", "StartX",
        "StartY", "Width", "Height", "LINE", "POLYGON", "RECT", "OSD", "MOSAIC");
    /* Without the region table the read still succeeds and shows the headings alone. The check
       must precede the lock, which lives inside that table. */
    if (!g_ivps_rgn) return 0;
    /* Held across the summary and the detail tables, so both describe the same set of regions with
       respect to code that takes this lock. There is no return between here and the unlock; a new
       early exit would have to release it. */
    ZV_OSAL_SYNC_mutex_lock(&g_ivps_rgn->lock);
    for (u32 h = 0; h < IVPS_MAX_RGN; h++) {
        if (g_ivps_rgn->status[h] != IVPS_STS_STARTED) continue;
        ivps_rgn_record *r = &g_ivps_rgn->rgn[h];
        /* One counter per display type. The type is checked against 5 before it is used as index,
           and an unknown one is logged without being counted. */
        u32 cnt[5] = {0};
        for (u32 i = 0; i < r->disp.nNum && i < 32; i++) {
            if ((u32)r->disp.arrDisp[i].eType < 5)
                cnt[r->disp.arrDisp[i].eType]++;
            else
                IVPS_D(" error region type \n\n");
        }
        /* A flag other than 0 or 1 is replaced by 2, which lies outside s_flag and makes the
           Single column print "NULL". The read thus modifies the region record, and as 2 fails the
           same test, the message returns on later reads while the value stays. */
        if ((u32)r->disp.tChnAttr.bSingleCanvas > 1) {
            IVPS_E("[MOSAIC]handle[%d] bSingleCanvas[%d] is uninitial!\n", h, r->disp.tChnAttr.bSingleCanvas);
            r->disp.tChnAttr.bSingleCanvas = 2;
        }
        /* A region may have no mapping or an index outside the canvas array. The pointer then
           stays NULL and the row shows "NULL" as mode with zero position and size. */
        const ivps_rgn_canvas *c = (r->map && r->canvas_idx >= 0 && r->canvas_idx < IVPS_RGN_CANVAS_NUM)
                                       ? &r->map->canvas[r->canvas_idx]
                                       : NULL;
        /* The counters are passed in heading order, not in index order: LINE is 0, POLYGON 2, RECT
           1, OSD 4 and MOSAIC 3. Changing a column means changing its argument too. */
        SEQ(e, "%-5d %-5d %-5s %-8d %-7s     [%-6d %-5d %-8s %-6s]        %-2d %-6s %-6u %-6u %-5u %-6u   %-4d %-7d %-4d "
               "%-3d %-6d\n",
            h, r->grp, r->pipe >= 0 && r->pipe <= 5 ? s_pipe_chn[r->pipe] : "NULL", r->filter,
            NAME(s_flag, g_ivps_rgn->updated[h]), r->disp.tChnAttr.nZindex, r->disp.tChnAttr.nAlpha,
            global_format2string(r->disp.tChnAttr.eFormat), NAME(s_flag, r->disp.tChnAttr.bSingleCanvas), r->canvas_idx,
            c ? (c->hw_mode ? "HW" : "CPU") : "NULL", c ? c->x0 : 0u, c ? c->y0 : 0u, c ? c->width : 0u,
            c ? c->height : 0u, cnt[0], cnt[2], cnt[1], cnt[4], cnt[3]);
    }
    rgn_proc_displays(e);
    ZV_OSAL_SYNC_mutex_unlock(&g_ivps_rgn->lock);
    SEQ(e, "\n");
    return 0;
}

s32 zv_region_proc_init(void) {
    ZV_OSAL_PROC_ENTRY_T *e = ZV_OSAL_DBG_create_proc_entry("zv_proc/rgn", NULL);
    if (!e) {
        IVPS_E("failed to create proc file %s\n\n", "zv_proc/rgn");
        return IVPS_ERR_NULL;
    }
    /* Only a read handler is attached, so this entry takes no commands, unlike the ivps one. */
    e->read = rgn_proc_read;
    IVPS_D(" success\n\n");
    return 0;
}
/* Removal goes by path, so the string must match the one used in zv_region_proc_init. */
void zv_region_proc_deinit(void) { ZV_OSAL_DBG_remove_proc_entry("zv_proc/rgn", NULL); }
