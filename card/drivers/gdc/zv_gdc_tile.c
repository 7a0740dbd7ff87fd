/* zv_gdc: tile programming. The job start programs a region's first tile directly and prepares
 * one register-write list per further tile; the interrupt replays one list per finished tile.
 * Also the mesh register set of a cell size and the set-up of a caller's mesh. */
#include "zv_cmm_kapi.h"
#include "zv_gdc_internal.h"

/* Splits the start point into whole cells and a remainder and adds reciprocals with 18 fraction
   bits. For a start of 40,20 and cells of 16x16, reg[0] is 0x00010002, reg[1] 0x00040008, reg[2]
   0x000F000F, reg[3] and reg[4] 0x4000, reg[5] 0x20000 (half a cell) and reg[6] 0x10000 (a
   quarter). */
void gdc_mesh_reg_get(u16 sx, u16 sy, u16 mw, u16 mh, u32 reg[8]) {
    memset(reg, 0, 8 * sizeof(u32));
    /* Guards the divisions below. The caller gets no error, just eight zero words, so the lengths
       have to be checked beforehand. */
    if (!mw || !mh) {
        GDC_E("mesh length w:%d h:%d is 0!\n", mw, mh);
        return;
    }
    reg[0] = (u32)(sy / mh) << 16 | (u32)(sx / mw);
    reg[1] = (u32)(sy % mh) << 16 | (u32)(sx % mw);
    reg[2] = (u32)(mw - 1) | (u32)(mh - 1) << 16;
    reg[3] = 0x40000u / mw;
    reg[4] = 0x40000u / mh;
    /* The shift stays within 32 bits while the remainder is below 16384; cells of up to 256 give
       at most 255 << 18. */
    reg[5] = ((u32)(sx % mw) << 18) / mw;
    reg[6] = ((u32)(sy % mh) << 18) / mh;
    /* Default node count, 33 in each half; gdcdev_mesh_customized replaces it for a copied map. */
    reg[7] = 0x00210021u;
    GDC_D("mesh inter_start x:0x%llx y:0x%llx\n", (unsigned long long)reg[0] & 0xFFFF,
          (unsigned long long)reg[0] >> 16);
    GDC_D("mesh length w:%d h:%d\n", mw, mh);
    GDC_D("INV(w:%d h:%d) POS(x:%d y:%d)\n", reg[3], reg[4], reg[5], reg[6]);
}

/* Rejects records that would divide by zero in the mesh set-up or exceed the tile limit, stopping
   at the first bad region. */
s32 gdc_tile_records_check(const gdc_mesh_tile *tiles, u32 n) {
    u32 total = 0;
    for (u32 r = 0; r < n; r++) {
        const gdc_mesh_tile *t = &tiles[r];
        if (!t->mesh_length_w || !t->mesh_length_h) {
            GDC_E("region[%d] mesh length w:%d h:%d is 0!\n", r, t->mesh_length_w, t->mesh_length_h);
            return GDC_ERR_PARAM;
        }
        total += t->tile_num;
        /* Testing the region's own count as well as the sum catches a huge tile_num even if the
           addition wrapped, because the sum was within the limit before it. */
        if (t->tile_num > GDC_TILE_MAX || total > GDC_TILE_MAX) {
            GDC_E("region[%d] tile_num:%d total:%d > %d!\n", r, t->tile_num, total, GDC_TILE_MAX);
            return GDC_ERR_PARAM;
        }
    }
    return 0;
}

/* Output plane addresses of tile `k` of region `t`, or its position in a compressed output. */
typedef struct {
    u64 y;
    u64 uv;
    u32 pos;
} tile_out;

/* The region offset counts only with several regions; with one, the tile offsets alone place the
   tile. */
static tile_out tile_out_get(const gdc_mesh_tile *t, u32 k, const ivps_frame *out, u32 multi) {
    tile_out o = {0, 0, 0};
    u32 x = (multi ? t->x0 : 0u) + t->tile_x0[k];
    u32 y = (multi ? t->y0 : 0u) + t->tile_y0[k];
    /* A compressed output is addressed by position, in steps of 32 pixels across and 2 lines down,
       and both addresses stay 0: x 512, y 64 gives 0x00200010. */
    if (out->fbc_en) {
        o.pos = (y / 2) << 16 | x / 32;
        return o;
    }
    u32 bits = (u32)ivps_format_bits_num(t->pic_format);
    /* A format without a known depth is treated as 8 bits per pixel. */
    if (!bits) bits = 8;
    /* Byte offset within the line: x 512 at 10 bits is 640 bytes. */
    u64 xoff = (u64)x * bits / 8;
    o.y = out->blk.addr + (u64)y * t->pic_stride + xoff;
    /* 4:2:2 has a chroma line for every luma line, so the full line offset applies; the other
       formats step half as far down the chroma plane. */
    if (ivps_yuv422_format_or_not(t->pic_format)) o.uv = out->blk.addr_c + (u64)y * t->pic_stride + xoff;
    else o.uv = out->blk.addr_c + (u64)y * t->pic_stride / 2 + xoff;
    return o;
}

static void core_w(gdc_hw *hw, u32 off, u32 v) { writel(v, hw->core + off); }

/* Has no bound check of its own: gdc_tile_reg_set_ext_v2 sets cmd_items, clears cmd_cnt and
   reserves the room first. */
static void cmd_add(gdc_hw *hw, u32 reg, u32 value) {
    hw->cmd_items[hw->cmd_cnt].value = value;
    hw->cmd_items[hw->cmd_cnt].reg = reg;
    hw->cmd_cnt++;
}

/* Register order of the eight mesh writes and the mesh_reg word behind each. */
static const struct {
    u32 reg;
    /* Index into the eight words filled by gdc_mesh_reg_get. The direct and the list path both
       walk this table, so they write the same registers in the same order. */
    u32 word;
} k_mesh_regs[8] = {
    {GDC_MESH_NUM, 7},    {GDC_MESH_START, 0}, {GDC_MESH_START_REM, 1}, {GDC_MESH_LENGTH, 2},
    {GDC_MESH_INV_W, 3},  {GDC_MESH_INV_H, 4}, {GDC_MESH_POS_X, 5},     {GDC_MESH_POS_Y, 6},
};

static void gdc_cdmq_mesh_config(gdc_hw *hw, const u32 reg[8]) {
    for (u32 i = 0; i < 8; i++) core_w(hw, k_mesh_regs[i].reg, reg[k_mesh_regs[i].word]);
}

static void gdc_cdmq_mesh_config_v2(gdc_hw *hw, const u32 reg[8]) {
    for (u32 i = 0; i < 8; i++) cmd_add(hw, k_mesh_regs[i].reg, reg[k_mesh_regs[i].word]);
}

/* Has to close a list, since its last write starts the engine on the tile set up by the writes
   before it. */
static void gdc_start_slice_ctl_v2(gdc_hw *hw) {
    cmd_add(hw, GDC_SLICE_CTRL, 5);
    cmd_add(hw, GDC_START, 1);
}

/* One list for tile `k` of region `t`; false when the list slots are used up. */
static int gdc_tile_reg_set_ext_v2(gdc_hw *hw, const gdc_mesh_tile *t, u32 k, const ivps_frame *out, u32 multi,
                                   u32 *first) {
    /* 18 is the longest list: 8 mesh writes, 5 for the output, 1 for the size, 2 for the mesh
       address and 2 to start. A compressed output needs 14. Checking up front means a list is
       either complete or not begun. */
    if (hw->tile_num >= GDC_LIST_MAX || *first + 18u > GDC_CMD_CAPACITY) {
        GDC_E("tile_num:%d overflow, tile[%d] dropped!\n", hw->tile_num, k);
        return 0;
    }
    hw->cmd_items = hw->cmd_buf + *first;
    hw->cmd_cnt = 0;
    gdc_cdmq_mesh_config_v2(hw, t->mesh_reg);
    tile_out o = tile_out_get(t, k, out, multi);
    if (out->fbc_en) {
        cmd_add(hw, GDC_FBC_TILE_POS, o.pos);
    } else {
        /* Addresses are written in units of 16 bytes, so their low four bits are dropped. */
        cmd_add(hw, GDC_DST_Y_ADDR, (u32)(o.y >> 4));
        cmd_add(hw, GDC_DST_Y_ADDR + 4, 0);
        cmd_add(hw, GDC_DST_UV_ADDR, (u32)(o.uv >> 4));
        cmd_add(hw, GDC_DST_UV_ADDR + 4, 0);
        /* Clears a position that an earlier compressed job may have left in the register. */
        cmd_add(hw, GDC_FBC_TILE_POS, 0);
    }
    hw->tile_list_height[hw->tile_num] = t->tile_height[k];
    cmd_add(hw, GDC_TILE_SIZE, (u32)t->tile_height[k] << 16 | t->tile_width[k]);
    /* Each tile has its own mesh, mesh_stride bytes behind the previous one. */
    cmd_add(hw, GDC_MESH_ADDR, (u32)((t->mesh_addr + (u64)k * t->mesh_stride) >> 4));
    cmd_add(hw, GDC_MESH_ADDR + 4, 0);
    gdc_start_slice_ctl_v2(hw);
    /* Records where the list lies in the shared buffer; moving first on by its length makes the
       next list begin right behind it. */
    hw->tile_cmd[hw->tile_num].count = hw->cmd_cnt;
    hw->tile_cmd[hw->tile_num].first = *first;
    hw->tile_num++;
    *first += hw->cmd_cnt;
    return 1;
}

/* Takes the first tile of region 0 straight to the registers and turns the others into lists, with
   tile_num counting the lists. Three tiles in region 0 and two in region 1 give four lists. A
   region count of 0 is handled as one region. */
void gdc_tile_program(gdc_hw *hw, gdc_wq *wq, ivps_frame *out) {
    u32 regions = wq->attr.region_num ? wq->attr.region_num : 1u;
    u32 multi = regions >= 2;
    const gdc_mesh_tile *t0 = &wq->tiles[0];
    hw->tile_idx = hw->tile_num = 0;
    GDC_D("chn->chn_attr.region_num:%d\n", wq->attr.region_num);
    GDC_D("tile_num:%d\n", t0->tile_num);

    gdc_cdmq_mesh_config(hw, t0->mesh_reg);
    tile_out o = tile_out_get(t0, 0, out, multi);
    if (out->fbc_en) {
        core_w(hw, GDC_FBC_TILE_POS, o.pos);
    } else {
        core_w(hw, GDC_DST_Y_ADDR, (u32)(o.y >> 4));
        core_w(hw, GDC_DST_Y_ADDR + 4, 0);
        core_w(hw, GDC_DST_UV_ADDR, (u32)(o.uv >> 4));
        core_w(hw, GDC_DST_UV_ADDR + 4, 0);
        core_w(hw, GDC_FBC_TILE_POS, 0);
    }
    core_w(hw, GDC_TILE_SIZE, (u32)t0->tile_height[0] << 16 | t0->tile_width[0]);
    core_w(hw, GDC_MESH_ADDR, (u32)(t0->mesh_addr >> 4));
    core_w(hw, GDC_MESH_ADDR + 4, 0);
    hw->cur_tile_height = t0->tile_height[0];
    core_w(hw, GDC_SLICE_CTRL, 5);

    /* Starts at tile 1 for region 0, as tile 0 is already in the registers; later regions start at
       0. Once a list is refused, room ends both loops and the job runs with the lists built so
       far. */
    u32 first = 0;
    u32 n0 = t0->tile_num > GDC_TILE_MAX ? GDC_TILE_MAX : t0->tile_num;
    int room = 1;
    for (u32 k = 1; k < n0 && room; k++) room = gdc_tile_reg_set_ext_v2(hw, t0, k, out, multi, &first);
    for (u32 r = 1; r < regions && room; r++) {
        const gdc_mesh_tile *t = &wq->tiles[r];
        u32 n = t->tile_num > GDC_TILE_MAX ? GDC_TILE_MAX : t->tile_num;
        for (u32 k = 0; k < n && room; k++) room = gdc_tile_reg_set_ext_v2(hw, t, k, out, multi, &first);
    }
    /* The start comes last because the interrupt of the first tile replays the lists, which must
       be complete by then. */
    core_w(hw, GDC_START, 1);
}

/* Returns 1 after replaying a list, which also starts that tile, and 0 when none is left and the
   job's tiles are done. Height and index are updated before the writes, because the final write
   sets the engine running again. */
s32 gdc_tile_cpucmd_execute(gdc_hw *hw) {
    GDC_D("tile_idx:%d  tile_num%d \n", hw->tile_idx, hw->tile_num);
    if (hw->tile_idx >= hw->tile_num) return 0;
    u32 i = hw->tile_idx;
    hw->cur_tile_height = hw->tile_list_height[i];
    const gdc_cmd_entry *e = hw->cmd_buf + hw->tile_cmd[i].first;
    hw->tile_idx++;
    for (u32 k = 0; k < hw->tile_cmd[i].count; k++) core_w(hw, e[k].reg, e[k].value);
    return 1;
}


s32 gdc_user_map_fill(gdc_mesh_tile *t, gdc_row_reader read, void *ctx, u32 num_h, u32 num_v, u32 mem_size) {
    /* The upper limit on num_h also keeps a row within the 64-pair buffer below. */
    if (num_h < 1 || num_h > 64 || num_v < 1 || num_v > 64) return GDC_ERR_PARAM;
    /* Rows are padded to a multiple of four nodes of 16 bytes. For 33x33 nodes the pitch is 576,
       and the span is 32 * 576 + 528 = 18960 bytes, as the last row needs no padding. */
    u32 pitch = ((num_h + 3u) & ~3u) * 16u;
    u32 span = (num_v - 1u) * pitch + num_h * 16u;
    u8 *mem = (u8 *)(uintptr_t)t->mesh_viraddr;
    if (!mem || span > mem_size) {
        GDC_E("[GDC]mesh memory[%llx] size:%d too small for %d bytes!\n", (unsigned long long)t->mesh_addr, mem_size,
              span);
        return GDC_ERR_PARAM;
    }
    s32 row[64 * 2];
    for (u32 r = 0; r < num_v; r++) {
        if (read(ctx, r, row, num_h * 8u)) {
            GDC_E("[GDC]pUserMap row %d copy failed!\n", r);
            return -12;
        }
        for (u32 n = 0; n < num_h; n++) {
            /* Two 32-bit coordinates are packed into one 64-bit node, stored in the first eight
               bytes of its 16-byte slot. */
            u64 v = gdc_node(row[2 * n], row[2 * n + 1]);
            memcpy(mem + r * pitch + n * 16u, &v, sizeof(v));
        }
    }
    GDC_D("mesh_num_w:%d mesh_num_h:%d\n", num_h, num_v);
    /* The engine reads the mesh from memory, so the nodes must leave the CPU cache before a job
       uses them. */
    ZV_OSAL_MemFlushCache(t->mesh_addr, mem, span);
    return 0;
}

typedef struct {
    u64 umap;
    u32 num_h;
} user_rows;

/* Rows of a map in the caller's memory, through the user-copy call. */
static s32 user_row_read(void *ctx, u32 row, s32 *dst, u32 bytes) {
    const user_rows *u = (const user_rows *)ctx;
    /* Source rows are packed at 8 bytes per node without the padding of the copy: row 2 of a
       33-node map starts at byte 528. */
    const void __user *src = (const void __user *)(uintptr_t)(u->umap + (u64)row * u->num_h * 8u);
    return ZV_OSAL_DEV_copy_from_user(dst, src, bytes) ? -12 : 0;
}

/* Sets every region up as a single tile covering the whole output, with the caller's mesh either
   used in place or copied. The cell sizes are checked first, which keeps zero out of the divisions
   in gdc_mesh_reg_get. The tile records must already exist, else it returns -11. */
s32 gdcdev_mesh_customized(const ZV_IVPS_GDC_CFG_T *cfg, gdc_wq *wq) {
    ZV_IVPS_MAP_USER_ATTR_T m = gdc_cfg_map(cfg);
    if (m.nMeshWidth < 16 || m.nMeshWidth > 256) {
        GDC_E("[GDC]nMeshWidth[%d] is not in [16, 256]\n", m.nMeshWidth);
        return GDC_ERR_PARAM;
    }
    if (m.nMeshHeight < 16 || m.nMeshHeight > 256) {
        GDC_E("[GDC]nMeshHeight[%d] is not in [16, 256]\n", m.nMeshHeight);
        return GDC_ERR_PARAM;
    }
    if ((m.nMeshWidth % 16) || (m.nMeshHeight % 16)) {
        GDC_E("[GDC]nMeshWidth[%d] or nMeshHeight[%d] should be 16 aligned\n", m.nMeshWidth, m.nMeshHeight);
        return GDC_ERR_PARAM;
    }
    if (!wq->tiles) return -11;
    u32 regions = wq->attr.region_num ? wq->attr.region_num : 1u;
    for (u32 r = 0; r < regions; r++) {
        gdc_mesh_tile *t = &wq->tiles[r];
        t->pic_format = wq->attr.format;
        t->pic_stride = (u16)wq->attr.stride;
        t->width = wq->attr.width;
        t->height = wq->attr.height;
        t->mesh_stride = GDC_MESH_STRIDE;
        t->xtile_num = t->ytile_num = 1;
        t->tile_num = 1;
        t->x0 = t->y0 = 0;
        t->tile_x0[0] = t->tile_y0[0] = 0;
        t->tile_width[0] = t->width;
        t->tile_height[0] = t->height;
        t->mesh_length_w = m.nMeshWidth;
        t->mesh_length_h = m.nMeshHeight;
        /* A card address takes precedence over pUserMap. The engine then reads that table where it
           is, so there is no CPU address and nothing is copied. */
        if (m.nMeshTablePhyAddr) {
            if (!gdc_in_card_block(m.nMeshTablePhyAddr, GDC_MESH_STRIDE)) {
                GDC_E("[GDC]nMeshTablePhyAddr[%llx] is not allocated card memory of %d bytes!\n",
                      (unsigned long long)m.nMeshTablePhyAddr, GDC_MESH_STRIDE);
                return GDC_ERR_PARAM;
            }
            t->mesh_addr = m.nMeshTablePhyAddr;
            t->mesh_viraddr = 0;
            t->mesh_size = GDC_MESH_STRIDE;
        } else {
            if (!m.pUserMap) {
                GDC_E("pUserMap or nMeshTablePhyAddr is NULL!\n");
                return GDC_ERR_PARAM;
            }
            /* Narrower than the 1 to 64 that gdc_user_map_fill itself accepts. */
            if (m.nMeshNumH < 33 || m.nMeshNumH > 64) {
                GDC_E("[GDC]nMeshNumH[%d] is not in [33, 64]\n", m.nMeshNumH);
                return GDC_ERR_PARAM;
            }
            if (m.nMeshNumV < 33 || m.nMeshNumV > 64) {
                GDC_E("[GDC]nMeshNumV[%d] is not in [33, 64]\n", m.nMeshNumV);
                return GDC_ERR_PARAM;
            }
            /* Region 0 is pointed at the queue's own mesh buffer; further regions keep the mesh
               addresses already in their records. */
            if (wq->mesh_viraddr && r == 0) {
                t->mesh_addr = wq->mesh_phyaddr;
                t->mesh_viraddr = (u64)(uintptr_t)wq->mesh_viraddr;
                t->mesh_size = wq->mesh_buf_size;
            }
            user_rows u = {m.pUserMap, m.nMeshNumH};
            s32 ret = gdc_user_map_fill(t, user_row_read, &u, m.nMeshNumH, m.nMeshNumV, t->mesh_size);
            if (ret) return ret;
        }
        /* Must precede the node count below, because it rewrites all eight words; a map of 40 by
           35 nodes then gets 0x00230028 in the last one. */
        gdc_mesh_reg_get(m.nMeshStartX, m.nMeshStartY, m.nMeshWidth, m.nMeshHeight, t->mesh_reg);
        /* a copied map tells the engine its node count (and so the row pitch of the copy) */
        if (!m.nMeshTablePhyAddr) t->mesh_reg[7] = (u32)m.nMeshNumV << 16 | m.nMeshNumH;
    }
    return 0;
}
