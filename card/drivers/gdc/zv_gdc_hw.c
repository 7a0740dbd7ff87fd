/* zv_gdc: frame-level programming of a job, engine reset and initialisation, the interrupt's
 * read and clear, and the line-counter watchdog's decision and restart. */
#include "zv_gdc_internal.h"

/* Programs one job into the registers, moves it from tile to tile on interrupts and reruns it when
   the line counters stall. A start resets the engine, builds the control word in hw->glb_ctrl from
   the two frames and hands over to gdc_tile_program. Each interrupt then either starts the next
   tile or ends the job. The watchdog functions share reset_flag and irq_seen with the interrupt
   path, so callers must serialise them, as the engine lock does. */
static void core_w(gdc_hw *hw, u32 off, u32 v) { writel(v, hw->core + off); }
static u32 core_r(gdc_hw *hw, u32 off) { return readl(hw->core + off); }
static void mmcore_w(gdc_hw *hw, u32 off, u32 v) { writel(v, hw->mmcore + off); }
static void mmglb_w(gdc_hw *hw, u32 off, u32 v) { writel(v, hw->mmglb + off); }

/* The level goes in twice, at bits 5 and 21, over a base chosen by bit depth: level 3 gives
   0x690068 for a 10-bit format and 0x660065 otherwise. */
u32 gdc_compress_ctrl_word(u16 fmt, u32 level) {
    u32 base = ivps_10bit_format_or_not(fmt) ? 0x90008u : 0x60005u;
    return level << 5 | level << 21 | base;
}

void gdcdev_init(gdc_hw *hw) {
    mmcore_w(hw, MMCORE_CTRL, 1);
    mmcore_w(hw, MMCORE_BUS_STOP, 0);
    mmglb_w(hw, MMGLB_GDC_CFG, MMGLB_GDC_BIT);
    /* glb_ctrl is a running copy of the register: bits that no job touches keep the value read
       here, and later code edits the copy instead of reading back. */
    hw->glb_ctrl = core_r(hw, GDC_GLB_CTRL);
    GDC_D("enter ctrl:%x\n", hw->glb_ctrl);
    hw->cmd_cnt = 0;
    hw->capacity = GDC_CMD_CAPACITY;
    if (hw->cmd_buf) {
        hw->cmd_items = hw->cmd_buf + 16;
        memset(hw->cmd_buf, 0, (size_t)hw->capacity * sizeof(gdc_cmd_entry));
    }
}

void gdcdev_int_clr(gdc_hw *hw) {
    mmcore_w(hw, MMCORE_INT_CLR, 1);
    mmglb_w(hw, MMGLB_INT_CLR0, MMGLB_GDC_BIT);
    mmglb_w(hw, MMGLB_INT_CLR1, MMGLB_GDC_BIT);
    mmcore_w(hw, MMCORE_CTRL, 1);
}

/* Stops the bus and waits for bits 1 and 2 of the status to drop, about 20 ms at most. A timeout
   is only logged and the reset goes ahead. The return value is always 1. */
u32 gdcdev_reset(gdc_hw *hw) {
    mmcore_w(hw, MMCORE_BUS_STOP, 6);
    u32 sts = readl(hw->mmcore + MMCORE_BUS_STS);
    for (u32 i = 0; (sts & 6u) && i < 20001u; i++) {
        ZV_OSAL_TM_udelay(1);
        sts = readl(hw->mmcore + MMCORE_BUS_STS);
    }
    if (sts & 6u) GDC_E("axi bus is in busy! gdc_sts=0x%x\n", sts);
    if (hw->reset_line) {
        hw->reset_line(hw->reset_ctx, 1);
        hw->reset_line(hw->reset_ctx, 0);
    }
    mmcore_w(hw, MMCORE_BUS_STOP, 0);
    /* Clears what was pending before the reset, so that it is not taken for an interrupt of the
       next job. */
    gdcdev_int_clr(hw);
    return 1;
}

u32 gdcdev_int_read(gdc_hw *hw) { return readl(hw->mmcore + MMCORE_INT_STS); }

/* Bits 8, 9 and 16-17 of the control word from the input format. */
static void glb_format_bits(gdc_hw *hw, u16 fmt) {
    switch (fmt) {
    case GDC_FMT_NV12:
    case GDC_FMT_NV21:
    case GDC_FMT_NV12_P010:
    case GDC_FMT_NV12_16: hw->glb_ctrl |= GDC_CTRL_YUV420; break;
    case GDC_FMT_NV16:
    case GDC_FMT_NV16_P010:
    case GDC_FMT_NV16_16: hw->glb_ctrl &= ~GDC_CTRL_YUV420; break;
    /* An unsupported format leaves these bits as the previous job set them. */
    default: GDC_E("err format:%d not support!\n", fmt); return;
    }
    if (fmt == GDC_FMT_NV12 || fmt == GDC_FMT_NV16 || fmt == GDC_FMT_NV21) hw->glb_ctrl |= GDC_CTRL_8BIT;
    else hw->glb_ctrl &= ~GDC_CTRL_8BIT;
    hw->glb_ctrl &= ~GDC_CTRL_CONTAINER_MASK;
    if (fmt == GDC_FMT_NV12_16 || fmt == GDC_FMT_NV16_16) hw->glb_ctrl |= 2u << GDC_CTRL_CONTAINER_SHIFT;
}

/* The register takes the address in 16-byte units, so the low four bits are lost: 0x12345670 is
   written as 0x1234567. */
static void addr_w(gdc_hw *hw, u32 off, u64 addr) {
    core_w(hw, off, (u32)(addr >> 4));
    core_w(hw, off + 4, 0);
}

s32 gdcdev_start_tile(gdc_hw *hw, gdc_wq *wq, const ivps_frame *in, ivps_frame *out) {
    gdcdev_reset(hw);
    hw->cmd_items = hw->cmd_buf + 16;
    hw->cmd_cnt = 0;

    u64 y = in->blk.addr;
    if (!y && in->blk.blk_id) y = zv_pool_handle2physaddr(in->blk.blk_id);
    if (!y) GDC_E("input addr[%llx] and fb.blk_id[%x] <=0\n", (unsigned long long)in->blk.addr, in->blk.blk_id);
    /* Without a chroma address, chroma is taken to follow pic_h luma rows: 1080 rows of 1920 bytes
       put it 2073600 bytes after y. This must precede the header offset added to y below. */
    u64 uv = in->blk.addr_c ? in->blk.addr_c : y + (u64)in->pic_h * in->stride;

    if (in->fbc_en) {
        hw->glb_ctrl |= GDC_CTRL_FBDC;
        u32 word = gdc_compress_ctrl_word(in->format, in->compress_level);
        core_w(hw, GDC_FBDC_CTRL, word);
        GDC_D("input GDC_FBDC_CTRL:%x\n", word);
        y += in->header_size;
        uv += in->header_size_c;
    } else {
        /* The control word outlives the job, so every option needs its clearing branch as well. */
        hw->glb_ctrl &= ~GDC_CTRL_FBDC;
        core_w(hw, GDC_FBDC_CTRL, 0);
    }
    glb_format_bits(hw, in->format);
    if ((in->format == GDC_FMT_NV12 && out->format == GDC_FMT_NV21) ||
        (in->format == GDC_FMT_NV21 && out->format == GDC_FMT_NV12))
        hw->glb_ctrl |= GDC_CTRL_UV_SWAP;
    else
        hw->glb_ctrl &= ~GDC_CTRL_UV_SWAP;
    hw->glb_ctrl &= ~GDC_CTRL_B7;
    hw->glb_ctrl |= GDC_CTRL_JOB;

    if (in->fbc_en) {
        /* The stride's low byte picks 128 or 256 alignment for the width: 1900 becomes 1920 with
           stride 1920, but 2048 with stride 2048. */
        u32 w = (in->stride & 0xFFu) ? ((in->w + 127u) & ~127u) : ((in->w + 255u) & ~255u);
        core_w(hw, GDC_SRC_SIZE, (u32)in->h << 16 | w);
    } else {
        core_w(hw, GDC_SRC_SIZE, (u32)in->w | (u32)in->h << 16);
    }
    core_w(hw, GDC_STRIDE, (in->stride >> 4) | (out->stride >> 4) << 16);
    if (y) addr_w(hw, GDC_SRC_Y_ADDR, y);
    if (uv) addr_w(hw, GDC_SRC_UV_ADDR, uv);

    if (out->fbc_en) {
        hw->glb_ctrl |= GDC_CTRL_FBC;
        core_w(hw, GDC_FBC_CTRL, gdc_compress_ctrl_word(out->format, out->compress_level));
    } else {
        hw->glb_ctrl &= ~GDC_CTRL_FBC;
        core_w(hw, GDC_FBC_CTRL, 0);
    }
    core_w(hw, GDC_DST_CFG, out->stride | (u32)out->h << 16);
    if (out->blk.addr) addr_w(hw, GDC_DST_Y_ADDR, out->blk.addr + out->header_size);
    if (out->blk.addr_c) addr_w(hw, GDC_DST_UV_ADDR, out->blk.addr_c + out->header_size_c);
    /* Written once, after the branches above have settled every bit. */
    core_w(hw, GDC_GLB_CTRL, hw->glb_ctrl);
    out->pts = in->pts;
    out->seq_num = in->seq_num;
    out->reserve = in->reserve;
    out->frame_flag = in->frame_flag;

    gdc_tile_program(hw, wq, out);
    return 0;
}

/* The interrupt is cleared before the next tile starts, otherwise the clear could wipe that tile's
   own completion. While a restart is pending, 2 is still returned but no status is recorded, and
   gdc_engine_irq leaves the job open. */
s32 gdc_irq_top(gdc_hw *hw) {
    u32 sts = gdcdev_int_read(hw);
    if (!(sts & 1u)) return 0;
    gdcdev_int_clr(hw);
    /* a tile that failed ends the job: the further tiles are not started */
    if (!(sts & GDC_INT_FAULT) && gdc_tile_cpucmd_execute(hw)) return 1;
    if (!hw->reset_flag) {
        hw->irq_seen = 1;
        hw->irq_sta = sts;
    }
    return 2;
}

void gdc_wdt_arm(gdc_hw *hw) {
    /* No tile height read from 16 bits can match this value, so the first check normally sees a
       change and only stores its sample. */
    hw->last_line_cnt[0] = hw->last_line_cnt[1] = (u32)-1;
    hw->reset_flag = 0;
    hw->irq_seen = 0;
}

s32 gdc_line_cnt_check(gdc_hw *hw, u32 busy) {
    if (!busy) return GDC_WDT_IDLE;
    u32 y = core_r(hw, GDC_Y_LINE_CNT);
    u32 c = core_r(hw, GDC_C_LINE_CNT);
    u32 th = core_r(hw, GDC_TILE_SIZE) >> 16;
    /* Counters standing at the full tile height count as progress, since the tile is done. With
       height 256, a repeated 256/128 re-arms, while a repeated 100/50 is a stall. */
    if (y != hw->last_line_cnt[0] || c != hw->last_line_cnt[1] || (y == th && c == th / 2)) {
        hw->last_line_cnt[0] = y;
        hw->last_line_cnt[1] = c;
        return GDC_WDT_REARM;
    }
    hw->last_line_cnt[0] = hw->last_line_cnt[1] = (u32)-1;
    if (hw->irq_seen) return GDC_WDT_STOP;
    hw->reset_cnt++;
    /* Stays set until gdc_wdt_arm, which keeps a late interrupt from finishing the job before the
       restart work has run. */
    hw->reset_flag = 1;
    return GDC_WDT_RESTART;
}

s32 gdc_wdt_restart(gdc_hw *hw, gdc_wq *wq, const ivps_frame *in, ivps_frame *out) {
    if (!wq || wq->idx > 255 || !in || !out) {
        GDC_W("WQ[%d] para illegal! cnt=%d\n", wq ? (s32)wq->idx : -1, hw->reset_cnt);
        return GDC_ERR_PARAM;
    }
    /* Read for the log before gdcdev_start_tile resets the engine. */
    u32 th = readl(hw->core + GDC_TILE_SIZE) >> 16;
    GDC_W("WQ[%d]RST,cnt=%d,tile_height:%d y_line_cnt:%d c_line_cnt:%d\n", wq->idx, hw->reset_cnt,
          hw->cur_tile_height, readl(hw->core + GDC_Y_LINE_CNT), readl(hw->core + GDC_C_LINE_CNT));
    GDC_W("g_gdcdev.last_line_cnt[0]:%d g_gdcdev.last_line_cnt[1]:%d tile_height:%d reg_height:%d\n",
          (s32)hw->last_line_cnt[0], (s32)hw->last_line_cnt[1], hw->cur_tile_height, th);
    gdcdev_start_tile(hw, wq, in, out);
    gdc_wdt_arm(hw);
    return 0;
}
