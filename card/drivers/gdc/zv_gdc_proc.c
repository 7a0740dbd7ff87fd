/* zv_gdc: the status report "zv_proc/gdc": input and output frames, states and fifo fill,
 * group crops, tiles, lens, EIS and user parameter tables of every work queue in use. */
#include "zv_gdc_proc.h"

/* Creation, removal and the error message all take the entry name from here, so it must stay one
   string. */
#define GDC_PROC_NAME "zv_proc/gdc"
#define SEQ(e, ...) ZV_OSAL_DBG_seq_printf((e)->seqfile, __VA_ARGS__)
/* The cast to u32 turns a negative index into a huge one, so a single bound test covers both ends;
   NAME(s_rot, 4) gives "NULL". The table must be a real array, since sizeof on a pointer would
   give a wrong count, and the index is evaluated twice, so it must have no side effects. */
#define NAME(tab, i) (((u32)(i) < sizeof(tab) / sizeof((tab)[0])) ? (tab)[(u32)(i)] : "NULL")

static const char *const s_flag[] = {"N", "Y"};
/* These tables are indexed by the raw attribute value, so the order of the strings is part of
   their meaning. */
static const char *const s_crop[] = {"NULL", "CHN_ABS", "GRP_ABS", "GRP_RAT", "BUTT"};
static const char *const s_rot[] = {"0", "90", "180", "270"};
static const char *const s_dewarp[] = {"BYPASS", "USER", "PMF", "LDC", "LDC_V2"};
static const char *const s_gdc_type[] = {"BYPASS", "FISHEYE", "MAP_USER"};

/* Three states are matched exactly; of the rest, values from ENG_WQ_RESET upward share one name
   and lower ones print "NULL". */
static const char *state_name(u32 s) {
    if (s == ENG_WQ_CREATED) return "CREATED";
    if (s == ENG_WQ_STARTED) return "STARTED";
    if (s == ENG_WQ_STOPPED) return "STOPPED";
    return s >= ENG_WQ_RESET ? "RESETED" : "NULL";
}

/* Fbc flags print "N", "Y" and "NULL" from 2 on. */
static const char *flag3(u32 v) { return v < 2 ? s_flag[v] : "NULL"; }

/* Builds a 145-character ruler with the title behind 62 dashes. "INPUT" takes the line to 69
   characters, and 76 dashes fill the rest. Title text stops at position 140, so a long title is
   cut and the terminator at index 145 stays inside the 160-byte buffer. */
static void title(ZV_OSAL_PROC_ENTRY_T *e, const char *t) {
    char line[160];
    u32 n = 0, len = (u32)strlen(t);
    while (n < 62) line[n++] = '-';
    line[n++] = ' ';
    for (u32 k = 0; k < len && n < 140; k++) line[n++] = t[k];
    line[n++] = ' ';
    while (n < 145) line[n++] = '-';
    line[n] = 0;
    SEQ(e, "\n%s\n", line);
}

/* One work queue's data the tables read, copied under its mutex; 0 when it is not listed. */
typedef struct {
    u32 sts;
    ivps_frame in;
    ivps_frame out;
    gdc_chn_attr attr;
    ivps_wq_statistic stat;
    s32 in_fill;
    s32 out_fill;
    /* Tells whether tile0 belongs to this queue; the view is reused from queue to queue, so
       without the flag tile0 may still hold an earlier queue's record. */
    u8 has_tiles;
    gdc_mesh_tile tile0;
    /* Kept as raw bytes and decoded by offset in tables_user. */
    u8 para[GDC_USER_PARA_SIZE];
} wq_view;

/* The state test skips unused slots without taking the mutex, and the queue pointer is then tested
   under it. Everything is copied, so no table prints while holding the lock. On 0 the view is left
   as it was and must not be read. */
static s32 view_of(engine_dev *dev, u32 i, wq_view *v) {
    u32 sts = dev->wq_sts[i];
    if (sts == ENG_WQ_FREE || sts == ENG_WQ_GONE) return 0;
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    if (!wq) {
        ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
        return 0;
    }
    v->sts = sts;
    v->in = wq->cur_in;
    v->out = wq->cur_out[0];
    /* The queue keeps its attributes as a byte area, hence a copy into the typed struct instead of
       an assignment. */
    memcpy(&v->attr, wq->attr, sizeof(v->attr));
    v->stat = wq->stat;
    v->in_fill = (s32)eng_fifo_len(&wq->in_fifo);
    v->out_fill = (s32)eng_fifo_len(&wq->out_fifo);
    const gdc_wq *gw = (const gdc_wq *)wq->work;
    v->has_tiles = gw && gw->tiles ? 1 : 0;
    /* Just the record of region 0 is kept, so the tile table shows nothing of further regions. */
    if (v->has_tiles) v->tile0 = gw->tiles[0];
    /* the user parameters of 0x101D, else the configuration area as its bytes fall */
    if (gw && gw->para_set) memcpy(v->para, gw->user_para, sizeof(v->para));
    else memcpy(v->para, wq->attr + offsetof(gdc_chn_attr, cfg), sizeof(v->para));
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    /* Works on the copied statistics after the unlock, which keeps the time under the mutex short
       and leaves the queue's own record alone. */
    ivps_frame_rate_calc(&v->stat);
    return 1;
}

/* The statement after the macro becomes the body of the inner if, and continue in it moves on to
   the next queue. Each use walks all slots again and overwrites the view, so two tables of one
   report can show different moments of a running queue. */
#define EACH_VIEW(dev, i, v) \
    for (u32 i = 0; i < ENG_WQ_NUM; i++) \
        if (view_of(dev, i, v))

/* Assembles little-endian bytes one at a time, so the address needs no alignment: bytes 34 12 give
   0x1234. */
static u16 rd16(const u8 *p) { return (u16)(p[0] | p[1] << 8); }
static u32 rd32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

/* The caller lends the view as scratch space and nothing in it is valid between tables. Header and
   row formats are separate strings whose column widths have to be changed together. */
static void tables_frames(ZV_OSAL_PROC_ENTRY_T *e, engine_dev *dev, wq_view *v) {
    title(e, "INPUT");
    SEQ(e, "%-6s:%-5s%-5s%-6s %-8s %-3s %-6sCrop[%-5s%-5s%-5s%-5s%-1s]   %-12s%-12s   %-20s%-12s%-10s %-8s\n",
        "WorkId", "W", "H", "Stride", "Fmt", "Fbc", "Level", "En", "X", "Y", "W", "H", "Addr0", "Addr1", "PTS", "SeqNum",
        "FrmSize", "EisFlag");
    EACH_VIEW(dev, i, v) {
        const ivps_frame *f = &v->in;
        SEQ(e, "%-6d %-5u%-5u%-6u %-8s %-3s %-6d     %-5s%-5d%-5d%-5d%-1d    %-12llx%-12llx   %-20llx%-12llu%-10d %-8d\n",
            (s32)i, (u32)f->w, (u32)f->h, f->stride, ivps_format2string(f->format), flag3(f->fbc_en),
            (s32)f->compress_level, flag3(f->crop_en), (s32)f->src_x0, (s32)f->src_y0, (s32)f->src_w, (s32)f->src_h,
            (unsigned long long)f->blk.addr, (unsigned long long)f->blk.addr_c, (unsigned long long)f->pts_priv,
            (unsigned long long)f->seq_num, (s32)f->frame_size, (s32)f->eis_flag);
    }
    title(e, "OUTPUT");
    SEQ(e, "%-6s:%-5s%-5s%-6s %-8s %-3s %-6sCrop[%-5s%-5s%-5s%-5s%-1s]   %-12s%-12s%-8s   %-12s%-10s\n", "WorkId", "W",
        "H", "Stride", "Fmt", "Fbc", "Level", "En", "X", "Y", "W", "H", "Addr0", "Addr1", "bBufUsr", "SeqNum", "FrmSize");
    EACH_VIEW(dev, i, v) {
        const ivps_frame *f = &v->out;
        /* Size, stride, format and the bBufUsr column come from the channel attributes; crop,
           compression, addresses and sequence number come from the first current output frame. */
        const gdc_chn_attr *a = &v->attr;
        SEQ(e, "%-6d %-5u%-5u%-6u %-8s %-3s %-6d     %-5s%-5d%-5d%-5d%-1d    %-12llx%-12llx%-8s   %-12llu%-10d\n",
            (s32)i, (u32)a->width, (u32)a->height, a->stride, ivps_format2string(a->format), flag3(f->fbc_en),
            (s32)f->compress_level, flag3(f->crop_en), (s32)f->src_x0, (s32)f->src_y0, (s32)f->src_w, (s32)f->src_h,
            (unsigned long long)f->blk.addr, (unsigned long long)f->blk.addr_c, flag3(a->buf_usr),
            (unsigned long long)f->seq_num, (s32)f->frame_size);
    }
    title(e, "STATUS");
    SEQ(e, "%-6s:%-6s %-10s %-11s %-8s %-8s %-9s %-12s %-5s  %-5s %-7s\n", "WorkId", "Status", "InFifoSize",
        "OutFifoSize", "SeqNum", "InFrmCnt", "OutFrmCnt", "ProcTime(us)", "InFps", "OutFps", "BlkMiss");
    EACH_VIEW(dev, i, v) {
        const ivps_wq_statistic *s = &v->stat;
        /* An end time not later than the start gives 0 instead of a wrapped unsigned difference. A
           difference of 2500000 prints as 2500 under the microsecond heading. */
        u64 us = s->job_end > s->job_start ? (s->job_end - s->job_start) / 1000u : 0;
        SEQ(e, "%-6d %-6s %-10d %-11d %-8llu %-8llu %-9llu %-12llu %2u.%-2u  %2u.%-2u  %-7u\n", (s32)i,
            state_name(v->sts), v->in_fill, v->out_fill, (unsigned long long)s->PrivSeqNum,
            (unsigned long long)s->InFrmCnt, (unsigned long long)s->OutFrmCnt, (unsigned long long)us, s->InFps / 100u,
            s->InFps % 100u, s->OutFps / 100u, s->OutFps % 100u, s->BlkMiss);
    }
}

/* Tables that apply to some queues only print their heading regardless and skip the rows that do
   not apply. */
static void tables_config(ZV_OSAL_PROC_ENTRY_T *e, engine_dev *dev, wq_view *v) {
    SEQ(e, "\n%-6s:GrpCrop[%-7s%-5s%-5s%-5s%-1s]\n", "WorkId", "Mode", "X", "Y", "W", "H");
    EACH_VIEW(dev, i, v) {
        const gdc_chn_attr *a = &v->attr;
        SEQ(e, "%-6d         %-7s%-5d%-5d%-5d%-4d\n", (s32)i, NAME(s_crop, a->crop_type), (s32)a->crop_x0,
            (s32)a->crop_y0, (s32)a->crop_w, (s32)a->crop_h);
    }
    SEQ(e, "\n%-5s [%-6s %-7s %-6s] %-6s Tile[%-6s %-6s %-5s %-6s %-10s %-6s]\n", "WqIdx", "bFlip", "bMirror", "Rotate",
        "Dewarp", "XNum", "YNum", "Width", "Height", "PhyAddr", "Size");
    EACH_VIEW(dev, i, v) {
        if (!v->has_tiles) continue;
        const ZV_IVPS_GDC_CFG_T *c = &v->attr.cfg;
        const gdc_mesh_tile *t = &v->tile0;
        SEQ(e, "%-5d  %-6s %-7s %-6s  %-6s      %-6d %-6d %-5d %-6d %-10llx %-6d\n", (s32)i, NAME(s_flag, c->bFlip),
            NAME(s_flag, c->bMirror), NAME(s_rot, c->eRotation), NAME(s_dewarp, c->eDewarpType), (s32)t->xtile_num,
            (s32)t->ytile_num, (s32)t->mesh_length_w, (s32)t->mesh_length_h, (unsigned long long)t->mesh_addr,
            (s32)t->mesh_size);
    }
    SEQ(e, "\n%-6s:LDC[%-8s%-8s%-8s%-8s%-8s%-8s%-13s%-10s]\n", "WorkId", "bAspect", "XRatio", "YRatio", "XYRatio",
        "CxOffs", "CyOffs", "DistortRatio", "SpreadCoef");
    EACH_VIEW(dev, i, v) {
        /* The LDC attributes are read just for queues of that dewarp type; for others that part of
           the configuration is not LDC data. */
        if (v->attr.cfg.eDewarpType != ZV_IVPS_DEWARP_LDC) continue;
        const ZV_IVPS_LDC_ATTR_T *l = &v->attr.cfg.u.tLdcAttr;
        SEQ(e, "%-6d     %-8s%-8d%-8d%-8d%-8d%-8d%-13d%-10d \n", (s32)i, NAME(s_flag, l->bAspect), l->nXRatio,
            l->nYRatio, l->nXYRatio, l->nCenterXOffset, l->nCenterYOffset, l->nDistortionRatio, l->nSpreadCoef);
    }
    SEQ(e, "\n%-6s:EIS[%-8s %-8s %-8s %-8s %-8s %-8s %-8s %-8s %-2s]\n", "WorkId", "M0", "M1", "M2", "M3", "M4", "M5",
        "M6", "M7", "M8");
    EACH_VIEW(dev, i, v) {
        u64 area = 0; /* the address of the block's EIS area */
        /* The order matters: the lookup runs only for a frame with a block and its EIS flag set,
           and a failed lookup or a zero address skips the row before anything is read through it. */
        if (!v->in.blk.blk_id || !v->in.eis_flag || zv_ivps_eis_info_get(v->in.blk.blk_id, &area) || !area) continue;
        /* Nine signed 32-bit words follow from byte 40 of the area, so bytes 40 to 75 are read. */
        const u8 *b = (const u8 *)(uintptr_t)area + 40;
        SEQ(e, "%-6d     %-8d %-8d %-8d %-8d %-8d %-8d %-8d %-8d %-8d\n", (s32)i, (s32)rd32(b), (s32)rd32(b + 4),
            (s32)rd32(b + 8), (s32)rd32(b + 12), (s32)rd32(b + 16), (s32)rd32(b + 20), (s32)rd32(b + 24),
            (s32)rd32(b + 28), (s32)rd32(b + 32));
    }
}

/* Decodes the parameter bytes by fixed offsets: word 0 selects the type, the type's own block
   starts at byte 8, and the source and output sizes start at byte 296. */
static void tables_user(ZV_OSAL_PROC_ENTRY_T *e, engine_dev *dev, wq_view *v) {
    title(e, "SYNC CONFIG");
    SEQ(e, "%-6s %-8s Src[%-4s %-1s] Dst[%-4s %-4s %-1s]\n", "WorkId", "Mode", "W", "H", "W", "H", "S");
    EACH_VIEW(dev, i, v) {
        const u8 *p = v->para;
        /* The S column is printed last, although its value at 300 lies between the source size and
           the output size. */
        SEQ(e, "%-6d %-8s     %-4d %-1d      %-4d %-4d %-1d \n", (s32)i, NAME(s_gdc_type, rd32(p)), rd16(p + 296),
            rd16(p + 298), rd16(p + 302), rd16(p + 304), rd16(p + 300));
    }
    /* Counts matching queues, so the heading appears with the first match and is left out when
       there is none. */
    s32 head = 0;
    EACH_VIEW(dev, i, v) {
        const u8 *f = v->para + 8;
        if (rd32(v->para) != 1) continue;
        if (!head++)
            SEQ(e, "%-6s Offset[%-3s %-3s] %-4s %-4s %-5s %-4s %-6s \n", "WorkId", "Hor", "Ver", "Trap", "FanS",
                "Mount", "RNum", "Roi4XY");
        SEQ(e, "%-6d        %-3d %-3d  %-4d %-4d %-5d %-4d %-6d\n", (s32)i, (s16)rd16(f + 8), (s16)rd16(f + 10),
            (s32)f[12], (s16)rd16(f + 14), (s32)rd32(f + 16), (s32)f[20], (s32)rd32(f + 32));
    }
    head = 0;
    EACH_VIEW(dev, i, v) {
        const u8 *f = v->para + 8;
        if (rd32(v->para) != 1) continue;
        if (!head++)
            SEQ(e, "%-6s %-6s %-5s Radi[%-4s %-4s] %-4s %-4s Cent[%-4s %-4s] Zoom[%-4s %-4s] Rct[%-4s %-4s %-4s %-4s]\n",
                "WorkId", "RgnId", "VMode", "In", "Out", "Pan", "Tilt", "X", "Y", "Hor", "Ver", "X", "Y", "W", "H");
        /* The count is a byte that could say up to 255, while the block has room for nine regions:
           8 + 36 + 9 * 28 = 296, exactly where the source width begins. */
        u32 n = f[20] > 9 ? 9u : f[20];
        for (u32 r = 0; r < n; r++) {
            const u8 *g = f + 36 + r * 28;
            /* The rectangle's X and Y are sign-extended and may print negative; the other 16-bit
               fields are unsigned. */
            SEQ(e, "%-6d %-6d %-5d      %-4d %-4d  %-4d %-4d      %-4d %-4d       %-4d %-4d      %-4d %-4d %-4d %-4d\n",
                (s32)i, (s32)r, (s32)rd32(g), rd16(g + 4), rd16(g + 6), rd16(g + 8), rd16(g + 10), rd16(g + 12),
                rd16(g + 14), rd16(g + 16), rd16(g + 18), (s16)rd16(g + 20), (s16)rd16(g + 22), rd16(g + 24),
                rd16(g + 26));
        }
    }
    head = 0;
    EACH_VIEW(dev, i, v) {
        const u8 *m = v->para + 8;
        if (rd32(v->para) != 2) continue;
        if (!head++)
            SEQ(e, "%-6s Mesh[%-4s %-4s %-4s %-4s] Mesh[%-4s %-4s]   %-10s\n", "WorkId", "X", "Y", "W", "H", "NumH",
                "NumV", "PhyAddr");
        /* The 64-bit table address is stored as two words, low word first. */
        u64 phy = (u64)rd32(m + 24) | (u64)rd32(m + 28) << 32;
        SEQ(e, "%-6d      %-4d %-4d %-4d %-4d      %-4d %-4d  0x%-10llx\n", (s32)i, rd16(m), rd16(m + 2), rd16(m + 4),
            rd16(m + 6), (s32)m[8], (s32)m[9], (unsigned long long)phy);
    }
}

/* Allocates one view for the whole report, which keeps it off the small kernel stack, and passes
   it to the table functions in turn. Without memory the read fails with -12 before printing
   anything. */
static int gdc_proc_read(ZV_OSAL_PROC_ENTRY_T *e) {
    engine_dev *dev = &g_gdcdev;
    wq_view *v = (wq_view *)ZV_OSAL_MEM_kzalloc(sizeof(wq_view), 0);
    if (!v) return -12;
    title(e, "GDC VERSION");
    SEQ(e, "%s\n", dev->desc ? dev->desc->version : "");
    tables_frames(e, dev, v);
    tables_config(e, dev, v);
    tables_user(e, dev, v);
    ZV_OSAL_MEM_kfree(v);
    return 0;
}

/* Creates the entry and hooks up the report; on failure nothing has been set up that would need
   undoing. */
s32 zv_gdc_proc_init(void) {
    ZV_OSAL_PROC_ENTRY_T *e = ZV_OSAL_DBG_create_proc_entry(GDC_PROC_NAME, NULL);
    if (!e) {
        GDC_IVPS_E("failed to create proc file %s\n", GDC_PROC_NAME);
        return ENG_ERR_NULL;
    }
    e->read = gdc_proc_read;
    return 0;
}

/* The entry is removed by name, so no pointer from the init has to be kept. */
void zv_gdc_proc_deinit(void) { ZV_OSAL_DBG_remove_proc_entry(GDC_PROC_NAME, NULL); }
