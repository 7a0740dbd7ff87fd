/* zv_gdc: the device commands only the GDC serves: mesh tiles (0x101B), send with an output
 * record (0x101C) and the user parameters (0x101D); and the job's choice of its output. */
#include "zv_gdc_cmd.h"

/* Takes the GDC's own commands from user space, checks their records against the work queue's
   attribute and card memory, and parks what passes in the queue's gdc_wq. Mesh records end up in
   gw->tiles, user parameters in gw->user_para, and the planes of a 0x101C send in an ext_out slot
   whose number travels in the frame's reserved word. When the job starts, gdc_job_output reads
   that word back and picks the output. The command handlers change the gdc_wq under the queue's
   mutex. */
static gdc_chn_attr *attr_of(engine_wq *wq) { return (gdc_chn_attr *)(void *)wq->attr; }

/* Within a send's admission its block is held for the job (the engines' one rule). */
s32 gdc_in_card_block(u64 phys, u64 size) { return eng_phys_range_take(&g_gdcdev, phys, size) == 0; }

/* A record from user space: its mesh must lie in allocated card memory for all its tiles, and
 * every tile inside the output frame. Only the work queue's own mesh buffer is written through
 * a virtual address; a caller's is never. */
static s32 tile_record_take(const gdc_wq *gw, const gdc_chn_attr *a, u32 r, u32 multi, gdc_mesh_tile *t) {
    u32 n = t->tile_num ? t->tile_num : 1u;
    /* The last tile needs GDC_MESH_STRIDE bytes, not a full step: 4 tiles at a mesh_stride of 1000
       span 3 * 1000 + GDC_MESH_STRIDE. A tile_num of 0 counts as one tile, which also keeps n - 1
       from wrapping. */
    u64 span = (u64)(n - 1u) * t->mesh_stride + GDC_MESH_STRIDE;
    if (!t->mesh_addr || !gdc_in_card_block(t->mesh_addr, span)) {
        GDC_E("region[%d] mesh_addr[%llx] is not allocated card memory of %llu bytes!\n", r,
              (unsigned long long)t->mesh_addr, (unsigned long long)span);
        return GDC_ERR_PARAM;
    }
    /* With a single region the tiles are placed from the frame's corner and the record's x0 and y0
       are ignored. */
    u32 x0 = multi ? t->x0 : 0u, y0 = multi ? t->y0 : 0u;
    for (u32 k = 0; k < t->tile_num; k++) {
        /* The sums are 32-bit over 16-bit fields, so they cannot wrap. On a 1920 wide output, x0
           960 with tile_x0 480 and width 480 ends at 1920 and passes; a width of 481 is refused. */
        if (x0 + t->tile_x0[k] + t->tile_width[k] > a->width || y0 + t->tile_y0[k] + t->tile_height[k] > a->height) {
            GDC_E("region[%d] tile[%d] (%d,%d %dx%d) is outside the output %dx%d!\n", r, k, x0 + t->tile_x0[k],
                  y0 + t->tile_y0[k], t->tile_width[k], t->tile_height[k], a->width, a->height);
            return GDC_ERR_PARAM;
        }
    }
    /* Comparing by subtraction, once mesh_addr is known not to lie below the buffer, keeps the
       range test from wrapping. A mesh outside the buffer gets mesh_viraddr 0, whatever the caller
       put there. */
    int own = gw->mesh_viraddr && t->mesh_addr >= gw->mesh_phyaddr &&
              t->mesh_addr - gw->mesh_phyaddr <= gw->mesh_buf_size &&
              span <= gw->mesh_buf_size - (t->mesh_addr - gw->mesh_phyaddr);
    t->mesh_viraddr = own ? (u64)(uintptr_t)((u8 *)gw->mesh_viraddr + (t->mesh_addr - gw->mesh_phyaddr)) : 0;
    t->mesh_size = (u32)span;
    gdc_mesh_reg_get(0, 0, t->mesh_length_w, t->mesh_length_h, t->mesh_reg);
    return 0;
}

long gdc_cmd_mesh_tiles(engine_dev *dev, u32 i, unsigned long arg) {
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    gdc_wq *gw = wq ? gdc_wq_of(wq) : NULL;
    gdc_mesh_tile *recs = NULL;
    long rc = 0;
    if (!wq || !gw) {
        GDC_E("WQ[%d]is NULL!\n", i);
        rc = wq ? ENG_ERR_NOMEM : ENG_ERR_NO_WQ;
        goto out;
    }
    const gdc_chn_attr *a = attr_of(wq);
    u32 n = a->region_num ? a->region_num : 1u;
    if (n > GDC_REGION_MAX) {
        GDC_E("WQ[%d]region_num:%d > %d!\n", i, n, GDC_REGION_MAX);
        rc = ENG_ERR_PARAM;
        goto out;
    }
    GDC_D("WQ[%d]region_num:%d mesh phy:%llx size:%d\n", i, n, (unsigned long long)gw->mesh_phyaddr, gw->mesh_buf_size);
    recs = (gdc_mesh_tile *)ZV_OSAL_MEM_kzalloc(n * sizeof(gdc_mesh_tile), 0);
    if (!recs) {
        rc = ENG_ERR_NOMEM;
        goto out;
    }
    if (ZV_OSAL_DEV_copy_from_user(recs, (const void __user *)arg, n * sizeof(gdc_mesh_tile))) {
        GDC_E("WQ[%d]failed to copy mesh tile info from user\n", i);
        rc = ENG_ERR_COPY;
        goto out;
    }
    /* Records are checked and completed in the private copy; gw->tiles is written only when all n
       have passed, so a refused set leaves the earlier tiles in place. */
    rc = gdc_tile_records_check(recs, n);
    for (u32 r = 0; r < n && !rc; r++) rc = tile_record_take(gw, a, r, n >= 2, &recs[r]);
    if (rc) goto out;
    memcpy(gw->tiles, recs, n * sizeof(gdc_mesh_tile));
    GDC_D("WQ[%d]mesh addr:%llx\n", i, (unsigned long long)gw->tiles[0].mesh_addr);
out:
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    if (recs) ZV_OSAL_MEM_kfree(recs);
    return rc;
}

/* The output planes of a 0x101C frame: in allocated card memory for the attribute's layout. */
static s32 ext_out_check(u32 i, const gdc_chn_attr *a, const ivps_frame *o, u64 *y, u64 *uv) {
    u64 chroma = 0, size = 0;
    /* chroma is the offset of the second plane, 0 for a single plane. With chroma 2073600 and size
       3110400 the first plane must cover 2073600 bytes and the second 1036800; an addr_c of 0
       places the second right after the first. */
    gdc_output_layout(a, &chroma, &size);
    *y = o->blk.addr;
    *uv = o->blk.addr_c ? o->blk.addr_c : o->blk.addr + chroma;
    if (!*y || !size || !gdc_in_card_block(*y, chroma ? chroma : size) ||
        (chroma && !gdc_in_card_block(*uv, size - chroma))) {
        GDC_E("WQ[%d]output addr:0x%llx/0x%llx is not allocated card memory of 0x%llx bytes!\n", i,
              (unsigned long long)*y, (unsigned long long)*uv, (unsigned long long)size);
        return GDC_ERR_PARAM;
    }
    return 0;
}

static long gdc_cmd_send_ext_admitted(engine_dev *dev, u32 i, unsigned long arg);

/* The ranges its checks admit are held for the job it queues (the admission's rule). */
long gdc_cmd_send_ext(engine_dev *dev, u32 i, unsigned long arg) {
    /* The admission is opened and closed here, around the inner function, so each of its early
       returns still reaches the close. */
    eng_holds h;
    eng_admission_open(&h);
    long rc = gdc_cmd_send_ext_admitted(dev, i, arg);
    eng_admission_close(dev);
    return rc;
}

static long gdc_cmd_send_ext_admitted(engine_dev *dev, u32 i, unsigned long arg) {
    ivps_frame rec[2];
    if (ZV_OSAL_DEV_copy_from_user(rec, (const void __user *)arg, sizeof(rec))) {
        GDC_E("WQ[%d]failed to copy frame from user\n", i);
        return ENG_ERR_COPY;
    }
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    gdc_wq *gw = wq ? gdc_wq_of(wq) : NULL;
    if (!wq || !gw) {
        ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
        GDC_E("WQ[%d]is NULL!\n", i);
        return wq ? ENG_ERR_NOMEM : ENG_ERR_NO_WQ;
    }
    ivps_frame *in = &rec[0];
    /* Converted first because the checks below compare internal format codes, as does the job
       start later. */
    in->format = frameformat_global2ivps((u32)in->format);
    const gdc_chn_attr *a = attr_of(wq);
    u64 y = 0, uv = 0;
    s32 rc = gdc_para_validity_check(in);
    if (rc) GDC_E("WQ[%d]input frame check fail!\n", i);
    if (!rc && gdc_format_check(in->format, a->format)) {
        GDC_E("WQ[%d]format check fail!\n", i);
        rc = GDC_ERR_PARAM;
    }
    if (!rc && gdc_format_fbc_check(in->fbc_en, a->fbc_en, in->format)) {
        GDC_E("WQ[%d]gdc fbc check fail!\n", i);
        rc = GDC_ERR_PARAM;
    }
    if (!rc) rc = ext_out_check(i, a, &rec[1], &y, &uv);
    if (!rc) {
        /* Slots are used in turn. The tag sits in the high byte and the slot in the low byte, so
           slot 3 is queued as GDC_EXT_TAG | 3 and gdc_job_output can find the planes again from
           the frame. */
        u32 slot = gw->ext_next++ % GDC_EXT_SLOTS;
        gw->ext_out[slot].addr = y;
        gw->ext_out[slot].addr_c = uv;
        in->reserved0 = (u16)(GDC_EXT_TAG | slot);
    }
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    if (rc) return rc;
    eng_frame_print(dev, in);
    return eng_try_start(dev, wq, in);
}

long gdc_cmd_send(engine_dev *dev, u32 i, unsigned long arg) {
    /* a plain send never carries a 0x101C tag: its reserved word is the user's */
    ivps_frame f;
    if (ZV_OSAL_DEV_copy_from_user(&f, (const void __user *)arg, sizeof(f))) {
        GDC_E("WQ[%d]failed to copy frame from user\n", i);
        return ENG_ERR_COPY;
    }
    /* gdc_job_output tells a 0x101C job by this high byte alone and takes the low byte as its slot
       number. */
    if ((f.reserved0 & 0xFF00u) == GDC_EXT_TAG) {
        GDC_E("WQ[%d]frame reserved word 0x%x refused\n", i, f.reserved0);
        return GDC_ERR_PARAM;
    }
    return eng_wq_send_user(dev, i, arg);
}

long gdc_cmd_user_para(engine_dev *dev, u32 i, unsigned long arg) {
    s32 rc = eng_wq_status_check(dev, i, ENG_OP_ATTR);
    if (rc < 0) {
        GDC_E("WQ[%d] sts check: err code=0x%x\n", i, -rc);
        return rc;
    }
    u8 para[GDC_USER_PARA_SIZE];
    /* Copied to the stack before the mutex is taken, so a failed copy leaves the stored parameters
       untouched. */
    if (ZV_OSAL_DEV_copy_from_user(para, (const void __user *)arg, sizeof(para))) {
        GDC_E("WQ[%d]failed to copy gdc user para from user\n", i);
        return ENG_ERR_COPY;
    }
    ZV_OSAL_SYNC_mutex_lock(&dev->wq_mutex[i]);
    engine_wq *wq = dev->wq[i];
    gdc_wq *gw = wq ? gdc_wq_of(wq) : NULL;
    if (!wq || !gw) {
        ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
        GDC_E("WQ[%d]is NULL!\n", i);
        return wq ? ENG_ERR_NOMEM : ENG_ERR_NO_WQ;
    }
    memcpy(gw->user_para, para, sizeof(para));
    gw->para_set = 1;
    ZV_OSAL_SYNC_mutex_unlock(&dev->wq_mutex[i]);
    return 0;
}

s32 gdc_job_output(gdc_wq *gw, const ivps_frame *in, u32 idx, ivps_frame *out, ivps_wq_statistic *st) {
    /* Cleared first, since gdc_outputs_release reads cur_ext to tell a caller's planes from a pool
       block. */
    gw->cur_ext = 0;
    if ((in->reserved0 & 0xFF00u) == GDC_EXT_TAG) {
        u32 slot = (u32)(in->reserved0 & 0xFFu) % GDC_EXT_SLOTS;
        /* buf_usr is set on a copy, so the work queue's own attribute keeps its output choice for
           later plain frames. */
        gdc_chn_attr a = gw->attr;
        a.buf_usr = 1;
        out->blk.addr = gw->ext_out[slot].addr;
        out->blk.addr_c = gw->ext_out[slot].addr_c;
        gw->cur_ext = 1;
        return gdc_output_frame_user(&a, idx, out);
    }
    if (gw->attr.buf_usr) {
        out->blk.addr = gw->out_addr;
        out->blk.addr_c = gw->out_addr_c;
    }
    return output_frame_prepare(&gw->attr, idx, out, st);
}
