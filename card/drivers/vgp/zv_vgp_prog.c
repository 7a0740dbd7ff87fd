/* zv_vgp: the command lists of a job and their hand-over to the command DMA, the reset, and the
 * programming of one job: crop, width slices, input, scaler, output, multi-output mode. */
#include "zv_pool_kapi.h"
#include "zv_vgp_drv.h"

/* The one engine instance: register windows, the command queue, the DMA configurations and
   counters. slice_cnt is also kept here; vgp_slice_validity_check sets it for an output and the
   input, scaler and output steps read it. This code takes no lock, so two jobs must not be built
   at the same time. */
vgp_hw g_vgp;

/* ---- colour tables: (value, engine offset) ---- */

#define SEQ15(base, a, b, c, d, e, f, g, h, i)                                                                 \
    {{a, base}, {b, base + 4}, {c, base + 8}, {d, base + 12}, {e, base + 16}, {f, base + 20}, {g, base + 24}, \
     {h, base + 28}, {i, base + 32}, {0, base + 36}, {0, base + 40}, {0, base + 44}, {0, base + 48},         \
     {0, base + 52}, {0, base + 56}}
/* Only the nine matrix values differ between the tables that use this; the fifteen entries from
   0x9E8 to 0xA20 are the same for all of them, so a change there affects every output conversion. */
#define SEQ24(a, b, c, d, e, f, g, h, i)                                                                       \
    {{a, 0x9C4}, {b, 0x9C8}, {c, 0x9CC}, {d, 0x9D0}, {e, 0x9D4}, {f, 0x9D8}, {g, 0x9DC}, {h, 0x9E0},          \
     {i, 0x9E4}, {0, 0x9E8}, {0, 0x9EC}, {0, 0x9F0}, {0, 0x9F4}, {0, 0x9F8}, {0, 0x9FC}, {4, 0xA00},          \
     {4, 0xA04}, {5, 0xA08}, {5, 0xA0C}, {5, 0xA10}, {5, 0xA14}, {4, 0xA18}, {2, 0xA1C}, {0, 0xA20}}

static const vgp_pair yuv2rgb_para[15] = SEQ15(0x030, 0x100, 0, 0x167, 0x100, 0x7a8, 0x749, 0x100, 0x1c6, 0);
/* The RGB table with its first and third rows exchanged, which swaps the first and last colour
   channel. The two have to be changed together. */
static const vgp_pair yuv2bgr_para[15] = SEQ15(0x030, 0x100, 0x1c6, 0, 0x100, 0x7a8, 0x749, 0x100, 0, 0x167);
/* Same values as yuv2rgb_para but written from offset 0x098. It is not static because the table is
   used outside this file through zv_vgp_batch or the like. */
const vgp_pair zv_vgp_yuv2rgb_g0_para[15] = SEQ15(0x098, 0x100, 0, 0x167, 0x100, 0x7a8, 0x749, 0x100, 0x1c6, 0);
static const vgp_pair rgb2yuv_para[24] = SEQ24(0x4d, 0x96, 0x1d, 0x7d5, 0x7ab, 0x80, 0x80, 0x795, 0x7eb);
/* The four output tables are permutations of one matrix: the yvu forms exchange the second and
   third rows, the bgr forms reverse the values inside each row. A changed coefficient has to be
   moved to the matching place in all four. */
static const vgp_pair rgb2yvu_para[24] = SEQ24(0x4d, 0x96, 0x1d, 0x80, 0x795, 0x7eb, 0x7d5, 0x7ab, 0x80);
static const vgp_pair bgr2yuv_para[24] = SEQ24(0x1d, 0x96, 0x4d, 0x80, 0x7ab, 0x7d5, 0x7eb, 0x795, 0x80);
static const vgp_pair bgr2yvu_para[24] = SEQ24(0x1d, 0x96, 0x4d, 0x7eb, 0x795, 0x80, 0x80, 0x7ab, 0x7d5);

/* Queues a table in its own order, one list entry per pair, so a 24-pair table takes 192 bytes of
   the command buffer. Running out of room is handled by vgp_cmd. */
static void batch(vgp_cmdq *q, const vgp_pair *t, u32 n) {
    VGP_D("batch_writel num: %d\n", n);
    for (u32 i = 0; i < n; i++) vgp_cmd(q, VGP_W_ENG, t[i].reg, t[i].value);
}
void zv_vgp_batch(vgp_cmdq *q, const vgp_pair *t, u32 n) { batch(q, t, n); }
/* Loads both directions at once, 39 entries in all. The vu choice affects only the RGB to YUV
   half; the way back is the same table for both. */
void zv_vgp_inplace_tables(vgp_cmdq *q, u8 vu) {
    batch(q, vu ? rgb2yvu_para : rgb2yuv_para, 24);
    batch(q, yuv2rgb_para, 15);
}

/* ---- command lists ---- */
void vgp_cmdq_begin(vgp_cmdq *q) {
    /* Clearing overflow here is what lets a new job start after one that was dropped; nothing else
       resets it. */
    q->cnt = 0;
    q->offset = 0;
    q->overflow = 0;
    q->nlists = 0;
    /* The first entry goes behind the list header. The header size is in bytes and buf counts
       32-bit words, hence the division by 4. Without a buffer next stays NULL, and vgp_cmd refuses
       entries before it would use it. */
    q->next = q->buf ? q->buf + VGP_LIST_HEADER / 4u : NULL;
}

/* Appends one register write to the open list as two words, value first and then the register's
   address. Errors are not returned: overflow stays set, later entries are ignored and vgp_submit
   drops the whole job, so callers need not check each write. */
void vgp_cmd(vgp_cmdq *q, u32 win, u32 offset, u32 value) {
    /* the list's entries must fit the buffer and the job's lists the descriptor tables */
    u32 end = 4u * q->offset + VGP_LIST_HEADER + 8u * ((u32)q->cnt + 1u);
    if (!q->buf || q->overflow || end > VGP_CMD_BYTES || q->nlists >= VGP_LIST_MAX) {
        /* Logged only for the first entry that does not fit, since every later call of the same
           job ends up here too. */
        if (!q->overflow) VGP_E("command list full: list %u entries %u\n", q->nlists, q->cnt);
        q->overflow = 1;
        return;
    }
    q->next[2u * q->cnt] = value;
    /* A physical address, because the command DMA performs the write and not the CPU. Only its low
       32 bits fit the entry. */
    q->next[2u * q->cnt + 1u] = (u32)(g_vgp.win_phys[win] + offset);
    q->cnt++;
}

/* Finishes the open list and opens the next one behind it. An overflowed job is left untouched, as
   vgp_submit refuses it anyway. */
void vgp_list_close(vgp_cmdq *q) {
    if (q->overflow) return;
    if (q->nlists >= VGP_LIST_MAX) {
        VGP_E("a job of more than %u lists is not served\n", VGP_LIST_MAX);
        q->overflow = 1;
        return;
    }
    q->lists[q->nlists].offset = q->offset;
    q->lists[q->nlists].cnt = q->cnt;
    /* The entry count goes into the first header word, so it can be written only now that the list
       is complete. */
    q->buf[q->offset] = q->cnt;
    q->buf[q->offset + 1u] = 0;
    q->nlists++;
    /* Entries are rounded up to a multiple of 16 and 16 more are added, at two words each. A list
       of 37 entries gives 48 + 16 = 64 entries, so the next list starts 128 words or 512 bytes
       further on. Each step is therefore a multiple of 128 bytes. */
    u32 next = (u32)q->offset + 2u * (((u32)q->cnt + 15u) / 16u * 16u + 16u);
    if (4u * next + VGP_LIST_HEADER > VGP_CMD_BYTES) {
        /* With this offset the size computed by vgp_cmd for one more entry is VGP_CMD_BYTES + 8,
           just over the limit. The list closed above is complete, so running out of room matters
           only if the job goes on. */
        q->offset = (u16)(VGP_CMD_BYTES / 4u - VGP_LIST_HEADER / 4u); /* the next entry overflows */
        q->overflow = q->nlists < VGP_LIST_MAX ? q->overflow : 1;
    } else {
        q->offset = (u16)next;
    }
    q->cnt = 0;
    q->next = q->buf + q->offset + VGP_LIST_HEADER / 4u;
}

/* Queued counterpart of vgpdev_int_clr: the same three writes, carried out when the list runs
   instead of now. Keep the two in step. */
void vgpdev_cmdq_int_clr(vgp_cmdq *q) {
    VGP_D("enter\n");
    vgp_cmd(q, VGP_W_SYS, VGP_SYS_INT_CLR, 1);
    vgp_cmd(q, VGP_W_GLB, VGP_GLB_INT_CLR0, VGP_GLB_BIT);
    vgp_cmd(q, VGP_W_GLB, VGP_GLB_INT_CLR1, VGP_GLB_BIT);
}

/* Queues the closing writes of a list and closes it. Only the last list of a job asks for the
   interrupt and gets a last-type end code; the earlier ones get the chained code. All three writes
   must precede vgp_list_close, which fixes the entry count. */
void vgp_list_end(vgp_cmdq *q, u8 last, u8 inplace) {
    vgp_cmd(q, VGP_W_SYS, VGP_SYS_INT_REQ, last ? 1u : 0u);
    vgp_cmd(q, VGP_W_ENG, VGP_END_CTRL,
            inplace ? (last ? VGP_END_INPLACE_LAST : VGP_END_INPLACE_CHAINED) : (last ? VGP_END_LAST : VGP_END_CHAINED));
    vgp_cmd(q, VGP_W_ENG, VGP_START, 1);
    vgp_list_close(q);
}

/* Hands a finished job to the command DMA. List 0 goes to the CPU-triggered queue, the others to
   the chain queue. With three lists, list 0 takes CPU slot 0 and lists 1 and 2 take chain slots 0
   and 1, the latter with flag3 set. */
s32 vgp_submit(engine_dev *dev, vgp_cmdq *q) {
    if (q->overflow || q->nlists == 0 || q->nlists > VGP_LIST_MAX) {
        VGP_E("job of %u lists does not fit the command buffer or the descriptor tables: dropped\n", q->nlists);
        return VGP_ERR_PARAM;
    }
    zv_base_cdma_cmd *cpu = &g_vgp.cfg_cpu, *chain = &g_vgp.cfg_chain;
    /* Both configurations live in g_vgp and are reused, so whatever the previous job left in them
       is cleared first. */
    ZV_OSAL_LIB_memset(cpu, 0, sizeof(*cpu));
    ZV_OSAL_LIB_memset(chain, 0, sizeof(*chain));
    cpu->cfg_mode = 3;
    cpu->cmd_req_idx = 0;
    cpu->cmd_buf = dev->mode3_cpu_virt;
    cpu->cmd_buf_phys = dev->mode3_cpu_phys;
    chain->cfg_mode = 3;
    chain->cmd_req_idx = VGP_CDMA_CHAIN_REQ;
    chain->cmd_buf = dev->mode3_virt;
    chain->cmd_buf_phys = dev->mode3_phys;
    for (u32 n = 0; n < q->nlists; n++) {
        u8 last = n + 1u == q->nlists;
        zv_base_cdma_vq_desc vq = {0};
        vq.cfg_mode = 0;
        vq.is_rd = 0;
        vq.last_cmd = 1;
        vq.kvirt = q->buf + q->lists[n].offset;
        /* List offsets count 32-bit words and the physical address counts bytes: offset 128
           becomes 512. The 64-bit factor keeps the sum in the width of the address. */
        vq.phys = q->phys + 4ull * q->lists[n].offset;
        s32 rc;
        if (n == 0) {
            VGP_D("g_mode3_cmd_cfg_cpu.cmd_phy_addr: %llx\n", (unsigned long long)cpu->cmd_buf_phys);
            vq.user_id = 0;
            vq.entry_idx = 0;
            vq.flag3 = 1;
            rc = zv_base_cdma_add_virtual_queue(VGP_CDMA_CPU, cpu, &vq);
        } else {
            VGP_D("mode3_cmd_cfg.cmd_phy_addr: %llx\n", (unsigned long long)chain->cmd_buf_phys);
            /* The chain queue has its own numbering from 0, one behind the list number, because
               list 0 is not in it. */
            vq.user_id = n - 1u;
            vq.entry_idx = n - 1u;
            vq.flag3 = last;
            rc = zv_base_cdma_add_virtual_queue(VGP_CDMA_CHAIN, chain, &vq);
        }
        if (rc) VGP_E("list %u: add_virtual_queue ret:%d\n", n, rc);
        VGP_D("vgpdev_start num:%d offset:%d paddr:%llx vaddr:%px\n", q->lists[n].cnt, q->lists[n].offset,
              (unsigned long long)vq.phys, vq.kvirt);
        if (last) {
            /* The chain is pushed before list 0 is triggered, so the later lists are in place when
               the first one runs. A job of one list has no chain and skips the push. */
            if (n > 0 && zv_base_cdma_push(VGP_CDMA_CHAIN, chain)) VGP_E("push of the chain failed\n");
            if (zv_base_cdma_trigger(VGP_CDMA_CPU, cpu)) VGP_E("trigger failed\n");
        }
    }
    /* Counts only jobs that were handed over; one refused at the top of this function leaves both
       counters alone. */
    g_vgp.jobs++;
    g_vgp.lists += q->nlists;
    return 0;
}

/* ---- reset, probe-time set-up, interrupt clear ---- */
static void wr(u32 win, u32 off, u32 v) {
    /* A window that is not mapped is skipped silently, and rd returns 0 for it, which the idle
       poll in vgpdev_nice_reset reads as not busy. */
    if (g_vgp.win[win]) writel(v, (u8 __iomem *)g_vgp.win[win] + off);
}
static u32 rd(u32 win, u32 off) { return g_vgp.win[win] ? readl((u8 __iomem *)g_vgp.win[win] + off) : 0; }

void vgpdev_init(void) {
    wr(VGP_W_SYS, VGP_SYS_INT_REQ, 1);
    wr(VGP_W_GLB, VGP_GLB_INT_EN, VGP_GLB_BIT);
}

/* Clears the engine's interrupt directly from the CPU: first in the system window, then its bit in
   both global clear registers. */
void vgpdev_int_clr(void) {
    VGP_D("enter\n");
    wr(VGP_W_SYS, VGP_SYS_INT_CLR, 1);
    wr(VGP_W_GLB, VGP_GLB_INT_CLR0, VGP_GLB_BIT);
    wr(VGP_W_GLB, VGP_GLB_INT_CLR1, VGP_GLB_BIT);
}

/* Must not be 0: the loop would then make no poll, and the reset would be reported as timed out
   even with an idle engine. */
u32 g_vgp_reset_polls = 25000; /* 2 us apart: about 50 ms */

/* 0 when the engine went idle and was reset; -1 when it stayed busy (no reset pulse). */
s32 vgpdev_nice_reset(engine_dev *dev) {
    if (zv_base_cdma_clr(VGP_CDMA_CHAIN)) VGP_E("VGP clr cdma fail, please check !\n");
    /* The control value is saved because bits 4 to 15 are cleared while waiting. Both exits write
       it back, so a new exit has to do the same. */
    u32 saved = rd(VGP_W_ENG, VGP_CTRL_RST);
    wr(VGP_W_ENG, VGP_CTRL_RST, saved & ~0xFFF0u);
    u32 n = 0;
    /* The engine counts as idle when the low seven bits of the first status register and the bits
       of 0x23F in the second are all zero in the same pass. */
    while (((rd(VGP_W_ENG, VGP_STS0) & 0x7Fu) || (rd(VGP_W_ENG, VGP_STS1) & 0x23Fu)) && n < g_vgp_reset_polls) {
        ZV_OSAL_TM_udelay(2);
        n++;
    }
    if (n >= g_vgp_reset_polls) {
        VGP_E("VGP reset timeout\n");
        wr(VGP_W_ENG, VGP_CTRL_RST, saved);
        return -1;
    }
    /* Reached only with an idle engine. The reset control is optional; without it the pulse is
       left out and the call still succeeds. */
    if (dev->rst[1]) {
        ZV_OSAL_DEV_reset_control_assert(dev->rst[1]);
        ZV_OSAL_DEV_reset_control_deassert(dev->rst[1]);
    }
    wr(VGP_W_ENG, VGP_CTRL_RST, saved);
    return 0;
}

/* ---- one job ---- */
static u32 in_width(const ivps_frame *f) { return f->crop_en && !f->fbc_en ? f->src_w : f->w; }
/* The formats that pack four samples into five bytes, so positions and widths must fall on groups
   of four. */
static s32 p10_packing(u16 fmt) { return fmt == 0x800B || fmt == 0x800E; }

/* Decides whether the job is done in one pass or in two vertical strips, and trims the widths to
   match. It changes the frame and the output attribute in place, and must run after vgpdev_crop
   because a crop decides the input width. */
static void vgp_slice_validity_check(ivps_frame *f, vgp_out_attr *o) {
    u32 iw = in_width(f);
    u32 ratio = o->width ? iw * 1024u / o->width : 0;
    u32 widest = iw > o->width ? iw : o->width;
    VGP_D("max_width: %d.\n", widest);
    /* One slice per started 4096 pixels of the wider side, then rounded up to a power of two. 5000
       gives 2 and 8192 gives 2; 9000 gives 3, then 4, which is out of range and falls back to 1. */
    u32 n = widest / 4096u + (widest % 4096u ? 1u : 0u);
    u32 p = 1;
    while (p < n) p <<= 1;
    n = n ? p : 0;
    VGP_D("width: %d, slice_cnt: %d.\n", widest, n);
    if (n < 1 || n > 2) {
        VGP_E("slice_cnt: %d is error, must between %d-%d.\n", n, 1, 2);
        n = 1;
    }
    g_vgp.slice_cnt = (u8)n;
    if (n == 2) {
        /* Two slices need plain byte addressing at the strip border. Compressed or five-byte
           packed pictures on either side fall back to one slice and return before the width
           adjustments below. */
        if (f->fbc_en) {
            VGP_E("input fbcdc enable, don't support width_slice: %d.\n", 2);
            g_vgp.slice_cnt = 1;
            return;
        }
        if (p10_packing(f->format)) {
            VGP_E("input format: %d don't support width_slice: %d.\n", f->format, 2);
            g_vgp.slice_cnt = 1;
            return;
        }
        if (o->fbc_en) {
            VGP_E("output fbcdc enable, don't support width_slice: %d.\n", 2);
            g_vgp.slice_cnt = 1;
            return;
        }
        if (p10_packing(o->format)) {
            VGP_E("output format: %d don't support width_slice: %d.\n", o->format, 2);
            g_vgp.slice_cnt = 1;
            return;
        }
    }
    /* Each slice needs an even input width, or a multiple of 4 when the reduction is above 16
       times (16384 / 1024), since vgpdev_resize then halves the width first and refuses other
       widths. Two slices double the step. */
    u32 align = (ratio <= 16384u ? 2u : 4u) * n;
    if (iw % align) {
        /* The input is rounded down so that no pixel outside the picture is read: 5002 with a step
           of 4 becomes 5000. The result goes back to the field in_width took it from. */
        u32 w = iw / align * align;
        if (f->crop_en && !f->fbc_en) {
            VGP_D("Slice mode crop width changes to %d, aligns to %d.\n", w, align);
            f->src_w = (u16)w;
        } else {
            VGP_D("Slice mode width changes to %d, aligns to %d.\n", w, align);
            f->w = (u16)w;
        }
    }
    if (o->width % (2u * n)) {
        VGP_LOG(4, "W", "Slice mode attr width: %d should be aligned to %d.\n", o->width, 2 * n);
        /* The output is rounded up, unlike the input: with two slices 4098 becomes 4100.
           vgpdev_start derives the slice width from this value, and vgpdev_ouput repeats the
           rounding for its addresses, so all three must agree. */
        o->width = (u16)((o->width + 2u * n - 1u) / (2u * n) * (2u * n));
        VGP_LOG(4, "W", "Attr width change to %d temporary.\n", o->width);
    }
}

/* Settles which crop applies, stores it in the frame and programs it. With several outputs each
   output's own setting replaces the frame's, as the same frame serves them all; with one output
   the frame's crop and crop_type are weighed against each other. */
static void vgpdev_crop(vgp_cmdq *q, ivps_frame *f, const vgp_out_attr *o, u32 fb_out_num) {
    u8 test = 1;
    if (fb_out_num) {
        if (o->crop_type == 1) {
            f->crop_en = 1;
            f->src_x0 = o->crop.x0, f->src_y0 = o->crop.y0, f->src_w = o->crop.w, f->src_h = o->crop.h;
        } else {
            f->crop_en = 0;
            f->src_x0 = f->src_y0 = f->src_w = f->src_h = 0;
            test = 0;
        }
    } else if (o->crop_type == 2) {
        f->crop_en = 1;
        f->src_x0 = o->crop.x0, f->src_y0 = o->crop.y0, f->src_w = o->crop.w, f->src_h = o->crop.h;
    } else if (o->crop_type == 3) {
        f->crop_en = 1;
        /* Type 3 gives the window in thousandths of the picture, rounded down to even numbers. An
           x0 of 333 on a width of 1920 gives 639 and then 638. */
        f->src_x0 = (u16)((u32)o->crop.x0 * f->w / 1000u & ~1u);
        f->src_y0 = (u16)((u32)o->crop.y0 * f->h / 1000u & ~1u);
        f->src_w = (u16)((u32)o->crop.w * f->w / 1000u & ~1u);
        f->src_h = (u16)((u32)o->crop.h * f->h / 1000u & ~1u);
    } else if (!f->crop_en) {
        if (o->crop_type == 1) {
            f->crop_en = 1;
            f->src_x0 = o->crop.x0, f->src_y0 = o->crop.y0, f->src_w = o->crop.w, f->src_h = o->crop.h;
        } else {
            f->src_x0 = f->src_y0 = f->src_w = f->src_h = 0;
            test = 0;
        }
    }
    /* A window that leaves the picture is dropped rather than trimmed, and the whole picture is
       used. Touching the edge is allowed: x0 + width may equal the picture width. */
    if (test && f->crop_en) {
        if (f->src_x0 >= f->w || f->src_y0 >= f->h) {
            VGP_E("Crop X0: %d >= pic_width: %d or Y0: %d >= pic_height: %d, close crop.\n", f->src_x0, f->w, f->src_y0,
                  f->h);
            f->crop_en = 0;
        } else if ((u32)f->src_x0 + f->src_w > f->w) {
            VGP_E("Crop X0: %d + W: %d >= pic_width: %d, close crop.\n", f->src_x0, f->src_w, f->w);
            f->crop_en = 0;
        } else if ((u32)f->src_y0 + f->src_h > f->h) {
            VGP_E("Crop Y0: %d + H: %d >= pic_height: %d, close crop.\n", f->src_y0, f->src_h, f->h);
            f->crop_en = 0;
        }
    }
    /* A five-byte group cannot be entered in the middle. Origin and width are both rounded down,
       so the window stays inside the picture: x0 6 becomes 4 and a width of 102 becomes 100. */
    if (f->crop_en && p10_packing(f->format)) {
        if (f->src_x0 & 3u) {
            VGP_E("input format: %d, crop X0: %d should be aligned to %d.\n", f->format, f->src_x0, 4);
            f->src_x0 &= (u16)~3u;
            VGP_E("Crop X0 change to %d.\n", f->src_x0);
        }
        if (f->src_w & 3u) {
            VGP_E("input format: %d, crop width: %d should be aligned to %d.\n", f->format, f->src_w, 4);
            f->src_w &= (u16)~3u;
            VGP_E("Crop width change to %d.\n", f->src_w);
        }
    }
    VGP_D("crop_en:%d crop x0:%d y0:%d crop w:%d h:%d\n", f->crop_en, f->src_x0, f->src_y0, f->src_w, f->src_h);
    /* Compressed data has no simple address for a pixel, so the engine is told the window. For
       plain pictures the crop registers stay off and vgpdev_input moves the start addresses
       instead. */
    if (f->fbc_en && f->crop_en) {
        vgp_cmd(q, VGP_W_ENG, 0x118, 1);
        vgp_cmd(q, VGP_W_ENG, 0x11C, f->src_w | (u32)f->src_h << 16);
        vgp_cmd(q, VGP_W_ENG, 0x120, f->src_x0 | (u32)f->src_y0 << 16);
    } else {
        vgp_cmd(q, VGP_W_ENG, 0x118, 0);
    }
}

/* Bit 0x8000 of a format marks YUV and bit 0x4000 the swapped channel order. YUV input is turned
   into RGB for the engine, so the output side can work from RGB. */
static void in_conversion(vgp_cmdq *q, u16 in_fmt, u16 out_fmt) {
    if (in_fmt & 0x8000u) {
        VGP_D("yuv2rgb enable.\n");
        vgp_cmd(q, VGP_W_ENG, 0x02C, (in_fmt & 0x4000u) ? 3u : 1u);
        /* For a swapped RGB output such as 0x4009 the exchange is made here, by choosing the table
           with the swapped rows. */
        if ((out_fmt & 0x4000u) && !(out_fmt & 0x8000u)) batch(q, yuv2bgr_para, 15);
        else batch(q, yuv2rgb_para, 15);
    } else {
        VGP_D("yuv2rgb disable.\n");
        vgp_cmd(q, VGP_W_ENG, 0x02C, 0);
    }
}

/* Programs where slice s of the input starts, its stride, its format and its size. It relies on
   vgpdev_crop and vgp_slice_validity_check having settled the crop, the widths and slice_cnt. */
static void vgpdev_input(vgp_cmdq *q, const ivps_frame *f, u16 out_fmt, u32 s) {
    u32 n = g_vgp.slice_cnt;
    u64 luma, chroma;
    u32 stride;
    VGP_D("pool_en:%d blk_id:%x addr:%llx\n", f->blk.blk_valid, f->blk.blk_id, (unsigned long long)f->blk.addr);
    VGP_D("format: %d, pic_width:%d pic_height:%d\n", f->format, f->w, f->h);
    if (f->fbc_en) {
        s32 bits = ivps_format_bits_num(f->format);
        /* For compressed input the byte stride is converted to pixels: 2560 bytes at 10 bits give
           2048. The fallback to 8 avoids a division by zero or a negative size. */
        stride = f->stride * 8u / (u32)(bits > 0 ? bits : 8);
        luma = f->blk.addr;
        chroma = f->blk.addr_c;
        /* At level 0 the addresses are moved past the header of each plane; at other levels they
           are used as given. */
        if (f->compress_level == 0) luma += f->header_size, chroma += f->header_size_c;
    } else {
        u32 bpp = (u32)ivps_bits_per_pixel_luma(f->format);
        stride = f->stride;
        luma = f->blk.addr;
        /* A frame may come with only a pool block id; its physical address is then looked up. */
        if (!luma && f->blk.blk_id) luma = zv_pool_handle2physaddr(f->blk.blk_id);
        if (!luma) VGP_E("addr is null\n");
        /* Without a separate chroma address the chroma plane is taken to follow the luma lines
           directly. */
        chroma = f->blk.addr_c ? f->blk.addr_c : luma + (u64)f->stride * f->h;
        if (f->crop_en) {
            /* The skipped lines are counted in pixels first, so that x0 can be added before the
               change to bytes. At 10 bits, stride 2400, y0 2 and x0 4 give 3840 + 4 pixels, which
               is 4805 bytes: two lines and one five-byte group. */
            u64 rows = (u64)f->src_y0 * f->stride * 8u / bpp;
            u64 slice = (u64)(f->src_w / n) * s * bpp / 8u;
            luma += (rows + f->src_x0) * bpp / 8u + slice;
            /* 4:2:2 chroma has as many lines as luma; the other formats have half, so only half of
               the skipped lines count for them. */
            if (ivps_yuv422_format_or_not(f->format)) chroma += (rows + f->src_x0) * bpp / 8u + slice;
            else chroma += (rows / 2u + f->src_x0) * bpp / 8u + slice;
        } else {
            u64 slice = (u64)(f->w / n) * s * bpp / 8u;
            luma += slice;
            chroma += slice;
        }
    }
    VGP_D("addr: %llx, addr_c: %llx, stride: %d\n", (unsigned long long)luma, (unsigned long long)chroma, stride);
    /* Only the low byte of the format goes in, at bit 8, with the compression flag at bit 13. A
       compressed 0x800A gives 0x0A00 + 0x2000 + 0x4000 = 0x6A00. The YUV and order bits are
       handled by in_conversion. */
    vgp_cmd(q, VGP_W_ENG, 0x004, (u32)(f->format & 0xFFu) << 8 | (u32)f->fbc_en << 13 | 0x4000u);
    in_conversion(q, f->format, out_fmt);
    vgp_cmd(q, VGP_W_ENG, 0x014, f->compress_level);
    vgp_cmd(q, VGP_W_ENG, 0x024, f->compress_level);
    vgp_cmd(q, VGP_W_ENG, 0x010, 0);
    vgp_cmd(q, VGP_W_ENG, 0x020, 0);
    /* The upper address bits share a word with the stride, which starts at bit 16, so the address
       must stay below 48 bits. The chroma word has the same layout. */
    vgp_cmd(q, VGP_W_ENG, 0x008, (u32)(luma >> 32) | stride << 16);
    vgp_cmd(q, VGP_W_ENG, 0x00C, (u32)luma);
    vgp_cmd(q, VGP_W_ENG, 0x018, (u32)(chroma >> 32) | stride << 16);
    vgp_cmd(q, VGP_W_ENG, 0x01C, (u32)chroma);
    if (f->fbc_en) {
        /* Compressed input is described by its whole width rounded up to 128 (1080 becomes 1152),
           even with a crop, because the crop registers pick the window. It always runs as one
           slice. */
        u32 w = (f->w / n + 127u) & ~127u;
        VGP_D("pic_width: %d, tmp_fbc_pic_width: %d.\n", f->w, w);
        vgp_cmd(q, VGP_W_ENG, 0x028, (u32)f->h << 16 | w);
    } else if (f->crop_en) {
        vgp_cmd(q, VGP_W_ENG, 0x028, (u32)f->src_h << 16 | f->src_w / n);
    } else {
        vgp_cmd(q, VGP_W_ENG, 0x028, (u32)f->h << 16 | f->w / n);
    }
}

/* Fits the source into a target box without distortion and stores the result in the output's dst.
   Mode 1 uses the whole output as the box, mode 2 the rectangle out[0].dst. vgpdev_ouput reads dst
   for its addresses, so this must have run before it. */
static void vgpdev_aspect_ratio_ctl(const ivps_frame *f, vgp_wq_attr *a, u32 i) {
    vgp_out_attr *o = &a->out[i];
    VGP_D("enter\n");
    if (f->fbc_en || o->fbc_en) {
        VGP_D("FBCDC mode don't support aspect ratio.\n");
        return;
    }
    u32 t = f->crop_en ? f->src_w : f->w, h = f->crop_en ? f->src_h : f->h;
    u32 tw, th;
    if (a->aspect_mode == 1) {
        tw = o->width, th = o->height;
    } else if (a->aspect_mode == 2) {
        tw = a->out[0].dst.w, th = a->out[0].dst.h;
    } else {
        VGP_E("Invalid aspect mode [%d]\n", a->aspect_mode);
        return;
    }
    if (!tw || !th) return;
    /* Both factors are in 1/1024 steps and the larger one sets the scale. A 1920x1080 source in a
       1280x1280 box gives 1536 and 864, so the width stays 1280 and the height becomes 1080 * 1024
       / 1536 = 720. */
    u32 sw = t * 1024u / tw, sh = h * 1024u / th;
    u32 w = tw, hh = th;
    VGP_D("scale_w:%d scale_h:%d\n", sw, sh);
    if (sh < sw) {
        hh = sw ? h * 1024u / sw : th;
        VGP_D("dst_h changes to %d\n", hh);
    } else {
        w = sh ? t * 1024u / sh : tw;
        VGP_D("dst_w changes to %d\n", w);
    }
    u32 x0, y0;
    if (a->aspect_mode == 1) {
        /* Alignment 1 puts the picture at the near edge, 2 at the far edge, and other values
           centre it. */
        x0 = a->h_align == 1 ? 0 : a->h_align == 2 ? tw - w : (tw - w) / 2u;
        y0 = a->v_align == 1 ? 0 : a->v_align == 2 ? th - hh : (th - hh) / 2u;
    } else {
        x0 = a->out[0].dst.x0, y0 = a->out[0].dst.y0;
    }
    /* Sizes are rounded down to even and origins up. In a box 1280 high, a centred height of 721
       starts at 279, and becomes 720 lines from 280. */
    o->dst.w = (u16)(w & ~1u);
    o->dst.h = (u16)(hh & ~1u);
    o->dst.x0 = (u16)((x0 + 1u) & ~1u);
    o->dst.y0 = (u16)((y0 + 1u) & ~1u);
    if (p10_packing(o->format) && (o->dst.x0 & 3u)) {
        /* four packed samples make five bytes: an origin between them has no byte address */
        VGP_LOG(4, "W", "output format: %d, dst_x0: %d should be aligned to %d.\n", o->format, o->dst.x0, 4);
        o->dst.x0 &= (u16)~3u;
    }
    VGP_D("dst_x0: %d dst_y0: %d, dst_w: %d, dst_h: %d\n", o->dst.x0, o->dst.y0, o->dst.w, o->dst.h);
    u32 n2 = 2u * g_vgp.slice_cnt;
    if (o->dst.w % n2) {
        VGP_LOG(4, "W", "Slice mode attr dst_w: %d should be aligned to %d.\n", o->dst.w, n2);
        /* Rounded down so that every slice gets an even width; with two slices 4098 becomes 4096. */
        o->dst.w = (u16)(o->dst.w / n2 * n2);
        VGP_LOG(4, "W", "Attr dst_w change to %d.\n", o->dst.w);
    }
}

/* Programs the scaler for one slice: pass-through, up or down. The aspect step has to come first,
   as it can change the output size. */
static void vgpdev_resize(vgp_cmdq *q, const ivps_frame *f, vgp_wq_attr *a, u32 i) {
    vgp_out_attr *o = &a->out[i];
    u32 n = g_vgp.slice_cnt;
    u32 in_w = (f->crop_en ? f->src_w : f->w) / n, in_h = f->crop_en ? f->src_h : f->h;
    u32 out_w, out_h;
    VGP_D("Input_w: %d, input_h: %d, output_w: %d, output_h: %d\n", in_w, in_h, o->width, o->height);
    /* Both scaler enables are queued as off first, so every early return below leaves the scaler
       disabled. */
    vgp_cmd(q, VGP_W_ENG, 0x130, 0);
    vgp_cmd(q, VGP_W_ENG, 0x124, 0);
    if (a->aspect_mode) {
        vgpdev_aspect_ratio_ctl(f, a, i);
        out_w = o->dst.w / n, out_h = o->dst.h;
    } else {
        out_w = o->width / n, out_h = o->height;
    }
    VGP_D("Width_slice: %d, aspect_mode: %d, input_w: %d, input_h: %d, output_w: %d, output_h: %d\n", n,
          a->aspect_mode, in_w, in_h, out_w, out_h);
    u32 size = out_h << 16 | out_w;
    if (in_w == out_w && in_h == out_h) {
        VGP_D("Don't need to scale\n");
        vgp_cmd(q, VGP_W_ENG, 0x128, size);
        return;
    }
    /* The engine scales both directions the same way or not at all. A mixed request keeps the
       input size as the output size. */
    if ((in_w < out_w && in_h > out_h) || (in_w > out_w && in_h < out_h)) {
        VGP_E("Don't support the case which one is scaleup and the other is scaledown\n");
        vgp_cmd(q, VGP_W_ENG, 0x128, in_h << 16 | in_w);
        return;
    }
    /* Guards the divisions that follow; a narrow aspect result can round down to zero. */
    if (!out_w || !out_h) return;
    /* Input pixels per output pixel in 1/1024 steps: 3840 to 1920 gives 2048. The permitted range
       32 to 32768 means 32 times up to 32 times down. */
    u32 fw = in_w * 1024u / out_w, fh = in_h * 1024u / out_h;
    if (fw < 32 || fw > 32768) {
        VGP_E("scale_w: %d is error.Must between 32 - 32768\n", fw);
        return;
    }
    if (fh < 32 || fh > 32768) {
        VGP_E("scale_h: %d is error.Must between 32 - 32768\n", fh);
        return;
    }
    u8 up = in_w < out_w || in_h < out_h;
    if (up) {
        fw = (in_w * 1024u + 512u) / out_w;
        fh = (in_h * 1024u + 512u) / out_h;
        if (fw > 0x7FFF) fw = 0x7FFF;
        if (fh > 0x7FFF) fh = 0x7FFF;
    }
    u32 hdec = 0, vdec = 0;
    /* Above a factor of 16 the engine drops every second pixel first, and the remaining factor is
       halved. 1920 to 100 gives 19660, so decimation is on and 9830 is left. The vertical
       direction works the same way. */
    if (fw > 16384u) {
        hdec = 1;
        fw /= 2u;
        VGP_D("h_decimation_enable: %d\n", 1);
    }
    if (fh > 16384u) {
        vdec = 1;
        fh /= 2u;
        VGP_D("v_decimation_enable: %d\n", 1);
    }
    /* The filter window is twice the whole ratio minus one, held to 1 or 3 here: 1080 to 720 has
       ratio 1 and gives 1, 1080 to 540 has ratio 2 and gives 3. An unscaled axis uses 1. */
    s32 wh = 2 * (s32)(in_h / out_h) - 1, ww;
    if (wh < 0 || wh > 3) wh = 3;
    if (in_w == out_w) {
        ww = 1;
    } else {
        ww = 2 * (s32)(in_w / out_w) - 1;
        if (ww < 0 || ww > 3) ww = 3;
    }
    if (in_h == out_h) wh = 1;
    VGP_D("scale_w: %d, scale_h: %d, winsize_w: %d, winsize_h: %d\n", fw, fh, ww, wh);
    if (up) {
        VGP_D("Scale up.\n");
        vgp_cmd(q, VGP_W_ENG, 0x124, 1);
        vgp_cmd(q, VGP_W_ENG, 0x128, size);
        vgp_cmd(q, VGP_W_ENG, 0x12C, fw | fh << 16);
    } else {
        VGP_D("Scale down.\n");
        /* Tests the limits of scaling down and keeps the number of the first one broken. The
           position tests make sure the last output pixel still falls inside the input, halved
           where decimation is on; the last two demand a factor of at least 2048 for a window of 3. */
        s32 bad = 0;
        if (vdec ? (u64)fh * (out_h - 1u) > (u64)(in_h / 2u) * 1024u : (u64)fh * (out_h - 1u) > (u64)in_h * 1024u)
            bad = vdec ? 1 : 2;
        else if (hdec && (u64)fw * (out_w - 1u) > (u64)(in_w / 2u) * 1024u)
            bad = 3;
        else if (hdec && (in_w & 3u)) {
            VGP_E("Scaledown factor greater than 16, input width: %d must be aligned with 4\n", in_w);
            bad = 4;
        } else if (!hdec && (u64)fw * (out_w - 1u) > (u64)in_w * 1024u)
            bad = 5;
        else if (fh < (wh == 3 ? 2048u : 1024u) && in_h != out_h)
            bad = 6;
        else if (fw < (ww == 3 ? 2048u : 1024u) && in_w != out_w)
            bad = 7;
        if (bad) {
            VGP_E("Not meeting hardware constraints\n");
            VGP_E("Not meeting hardware constraints. ret: %d\n", bad);
            vgp_cmd(q, VGP_W_ENG, 0x128, size);
            return;
        }
        /* Bit 0 turns scaling down on, bits 1 and 2 are the horizontal and vertical decimation. */
        vgp_cmd(q, VGP_W_ENG, 0x130, 1u | hdec << 1 | vdec << 2);
        vgp_cmd(q, VGP_W_ENG, 0x128, size);
        vgp_cmd(q, VGP_W_ENG, 0x12C, fw | fh << 16);
        vgp_cmd(q, VGP_W_ENG, 0x334, (u32)wh);
        vgp_cmd(q, VGP_W_ENG, 0x338, (u32)ww);
        vgp_scaler_filters(q, fw, (u32)ww, (u32)wh);
    }
    VGP_D("scale.En%d W:%d H:%d\n", a->scale_step_en, a->scale_step_w, a->scale_step_h);
    if (a->scale_step_en) {
        /* A fixed step replaces the factor queued just before, so it must come later in the list.
           It is accepted only if neither direction exceeds the computed factor, since a larger
           step would run past the end of the input. */
        if (fw >= a->scale_step_w && fh >= a->scale_step_h)
            vgp_cmd(q, VGP_W_ENG, 0x12C, a->scale_step_w | (u32)a->scale_step_h << 16);
        else
            VGP_E("error scale config W:%d H:%d correct: W:%d H:%d\n", a->scale_step_w, a->scale_step_h, fw, fh);
    }
}

/* Output side of the colour path, matching in_conversion: YUV input has already become RGB, so
   only an RGB input with swapped order needs the bgr tables. Bit 0x4000 of a YUV output picks the
   yvu order. */
static void out_conversion(vgp_cmdq *q, u16 in_fmt, u16 out_fmt) {
    if (out_fmt & 0x8000u) {
        vgp_cmd(q, VGP_W_ENG, 0x9C0, ivps_yuv422_format_or_not(out_fmt) ? 1u : 3u);
        u8 vu = (out_fmt & 0x4000u) != 0;
        if (!(in_fmt & 0x8000u) && (in_fmt & 0x4000u)) {
            if (vu) VGP_D("bgr2yvu enable.\n");
            else VGP_D("bgr2yuv enable.\n");
            batch(q, vu ? bgr2yvu_para : bgr2yuv_para, 24);
        } else {
            if (vu) VGP_D("rgb2yvu enable.\n");
            else VGP_D("rgb2yuv enable.\n");
            batch(q, vu ? rgb2yvu_para : rgb2yuv_para, 24);
        }
    } else {
        VGP_D("rgb2yuv disable.\n");
        vgp_cmd(q, VGP_W_ENG, 0x9C0, 0);
    }
    if ((out_fmt & ~0x4000u) == 8u) {
        vgp_cmd(q, VGP_W_ENG, 0xA24, 1);
        vgp_cmd(q, VGP_W_ENG, 0xA44, 0x20102);
    } else {
        vgp_cmd(q, VGP_W_ENG, 0xA24, 0);
    }
}
void zv_vgp_out_conversion(vgp_cmdq *q, u16 in_fmt, u16 out_fmt) { out_conversion(q, in_fmt, out_fmt); }
void zv_vgp_in_conversion(vgp_cmdq *q, u16 in_fmt, u16 out_fmt) { in_conversion(q, in_fmt, out_fmt); }

/* Programs where slice s of output i is written. With an aspect mode it uses the dst rectangle, so
   vgpdev_resize must have run for the same output. */
static void vgpdev_ouput(vgp_cmdq *q, ivps_frame *o, vgp_wq_attr *a, u16 in_fmt, u32 i, u32 s) {
    u32 n = g_vgp.slice_cnt;
    u32 bpp = (u32)ivps_bits_per_pixel_luma(o->format);
    u32 stride = o->stride;
    if (o->fbc_en) {
        s32 bits = ivps_format_bits_num(o->format);
        stride = o->stride * 8u / (u32)(bits > 0 ? bits : 8);
    }
    /* The derived chroma address is stored in the output frame, so the following slices find it
       already set. */
    if (!o->blk.addr_c && o->blk.addr) o->blk.addr_c = o->blk.addr + (u64)stride * o->h;
    VGP_D("Format: %d width: %d height: %d\n", o->format, o->w, o->h);
    u64 luma = o->blk.addr, chroma = o->blk.addr_c;
    if (o->fbc_en && o->compress_level == 0) {
        luma += o->header_size, chroma += o->header_size_c;
        VGP_D("Lossyless FBC: addr:%llx addr_c:%llx\n", (unsigned long long)luma, (unsigned long long)chroma);
    }
    if (a->aspect_mode) {
        vgp_out_attr *d = &a->out[i];
        /* Same arithmetic as the crop in vgpdev_input: whole lines in pixels, then the horizontal
           origin, then bytes, with half the lines for chroma other than 4:2:2. */
        u64 rows = (u64)o->stride * d->dst.y0 * 8u / bpp;
        if (ivps_yuv422_format_or_not(o->format)) chroma += (rows + d->dst.x0) * bpp / 8u;
        else chroma += (rows / 2u + d->dst.x0) * bpp / 8u;
        if (d->dst.w % (2u * n)) {
            VGP_E("Slice mode output width: %d should be aligned to %d.\n", d->dst.w, 2 * n);
            d->dst.w = (u16)(d->dst.w / (2u * n) * (2u * n));
            VGP_E("Output width change to %d.\n", d->dst.w);
        }
        u64 slice = (u64)s * (d->dst.w / n) * bpp / 8u;
        chroma += slice;
        luma += slice + (rows + d->dst.x0) * bpp / 8u;
    } else {
        u32 w = o->w;
        /* The frame keeps its original width, so the rounding of vgp_slice_validity_check is
           repeated. 4098 becomes 4100 and slice 1 starts at pixel 2050, where slice 0 ends. */
        if (w % (2u * n)) w = (w + 2u * n - 1u) / (2u * n) * (2u * n);
        u64 slice = (u64)(w / n) * s * bpp / 8u;
        luma += slice;
        chroma += slice;
    }
    if (!luma || !chroma) {
        VGP_E("Addr: %llx, addr_c: %llx is error.\n", (unsigned long long)luma, (unsigned long long)chroma);
        return;
    }
    VGP_D("Ouput corrective: addr:%llx addr_c:%llx stride: %d\n", (unsigned long long)luma, (unsigned long long)chroma,
          stride);
    vgp_cmd(q, VGP_W_ENG, 0xA48,
            o->compress_level << 20 | o->compress_level << 16 | (u32)(o->format & 0xFFu) << 8 | (u32)o->fbc_en << 13);
    vgp_cmd(q, VGP_W_ENG, 0xA4C, (u32)(luma >> 32) | stride << 16);
    vgp_cmd(q, VGP_W_ENG, 0xA50, (u32)luma);
    vgp_cmd(q, VGP_W_ENG, 0xA58, (u32)(chroma >> 32) | stride << 16);
    vgp_cmd(q, VGP_W_ENG, 0xA5C, (u32)chroma);
    vgp_cmd(q, VGP_W_ENG, 0xA54, 0);
    vgp_cmd(q, VGP_W_ENG, 0xA60, 0);
    out_conversion(q, in_fmt, o->format);
}

static void vgpdev_cmdq_rst(vgp_cmdq *q) {
    static const u32 offs[6] = {0x010, 0x00C, 0x014, 0x008, 0x008, 0x008};
    VGP_D("enter\n");
    /* The table's order is the order of the writes, and 0x008 is written three times in a row, so
       the entries are not a plain set of registers. */
    for (u32 k = 0; k < 6; k++) vgp_cmd(q, VGP_W_CLK, offs[k], 0x10);
}

/* Builds all command lists of a job and submits them together. The queue is emptied and the engine
   reset first; then one output is done in one or two slices, or several outputs one after another.
   Blending, overlays and masks are queued only in single-output mode. */
s32 vgpdev_start(engine_dev *dev, engine_wq *wq, ivps_frame *frame) {
    vgp_wq_attr *a = vgp_attr_of(wq);
    vgp_cmdq *q = &g_vgp.q;
    vgp_cmdq_begin(q);
    VGP_D("vgp reset!\n");
    vgpdev_nice_reset(dev);
    VGP_D("vgp start!\n");
    /* Keeps the loop below inside out[] and cur_out[]; nothing has been queued yet when it
       refuses. */
    if (a->fb_out_num > VGP_OUT_MAX) {
        VGP_E("[VGP] fb_out_num: %d is error. Must be between 0-32.\n", a->fb_out_num);
        return VGP_ERR_PARAM;
    }
    if (a->fb_out_num == 0) {
        VGP_D("fb_out_num: %d.\n", a->fb_out_num);
        /* The order matters: the crop fixes the input width, and only then can the slices be
           counted. */
        vgpdev_crop(q, frame, &a->out[0], 0);
        vgp_slice_validity_check(frame, &a->out[0]);
        if (g_vgp.slice_cnt < 2) {
            vgpdev_blending_attr(q, a, frame);
            vgpdev_overlay_attr(q, a);
            vgpdev_mask_attr(q, a);
            vgpdev_input(q, frame, wq->cur_out[0].format, 0);
            vgpdev_resize(q, frame, a, 0);
            vgpdev_ouput(q, &wq->cur_out[0], a, frame->format, 0, 0);
            vgp_cmd(q, VGP_W_ENG, VGP_START, 1);
            vgp_cmd(q, VGP_W_ENG, VGP_END_CTRL, VGP_END_LAST);
            VGP_D("vgpdev_start->num:%d\n", q->cnt);
            vgp_list_close(q);
        } else {
            /* Output width of one slice, taken after vgp_slice_validity_check has rounded the
               total, so it divides evenly. */
            u32 W = a->out[0].width / g_vgp.slice_cnt;
            /* Each slice is a complete list with its own input, scaler and output settings. The
               interrupt clear is queued before the end writes, and only the final slice is marked
               as last. */
            for (u32 s = 0; s < g_vgp.slice_cnt; s++) {
                VGP_D("Slice mode, slice: %d.\n", s);
                vgpdev_overlay_slice_attr(q, a, frame, W, s);
                vgpdev_mask_slice_attr(q, a, s, W);
                vgpdev_input(q, frame, wq->cur_out[0].format, s);
                vgpdev_resize(q, frame, a, 0);
                vgpdev_ouput(q, &wq->cur_out[0], a, frame->format, 0, s);
                vgpdev_cmdq_int_clr(q);
                vgp_list_end(q, s + 1u == g_vgp.slice_cnt, 0);
            }
        }
        return vgp_submit(dev, q);
    }
    u32 N = a->fb_out_num, u = 0;
    /* Every output reads the same input frame and gets its own lists, one per slice. Three
       unsliced outputs make three lists, the one with i 2 being last. If the total exceeds
       VGP_LIST_MAX the queue overflows and vgp_submit drops the job. */
    for (u32 i = 0; i < N; i++) {
        vgpdev_cmdq_rst(q);
        vgpdev_crop(q, frame, &a->out[i], N);
        vgp_slice_validity_check(frame, &a->out[i]);
        for (u32 s = 0; s < g_vgp.slice_cnt; s++) {
            vgpdev_input(q, frame, wq->cur_out[i].format, s);
            vgpdev_resize(q, frame, a, i);
            vgpdev_ouput(q, &wq->cur_out[i], a, frame->format, i, s);
            VGP_D("i: %d, cmd_cnt: %d.\n", i, u);
            vgpdev_cmdq_int_clr(q);
            /* The number of slices can differ from output to output, so the last list is found
               from both the output and the slice index. */
            vgp_list_end(q, i + 1u == N && s + 1u == g_vgp.slice_cnt, 0);
            u++;
        }
    }
    return vgp_submit(dev, q);
}
