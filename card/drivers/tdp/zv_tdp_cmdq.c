/* zv_tdp: the command queue of a core: CPU writes, stored passes, command-DMA chains. */
#include "zv_tdp_internal.h"

/* Counts entry slots from the start of the buffer, not just those of the current pass: cmd_wr
   stays at the first entry of the pass while cmd_num grows. Two words make one entry, so the
   result compares directly with cmd_cap. */
static u32 entries_used(const tdp_cmdq *q) { return (u32)(q->cmd_wr - q->cmd_buf) / 2u + q->cmd_num; }

/* In DMA mode the first entry goes after the header words, which tdpdev_cdma_mode3_config fills in
   once the entry count is known. Passes replayed by the CPU have no header. This is also where the
   overflow flag is cleared. */
void tdp_cmdq_reset(tdp_cmdq *q) {
    q->cmd_num = 0;
    q->cmd_offset = 0;
    q->cpu_off = 0;
    q->cpu_cmd_idx = 0;
    q->cpu_cmd_num = 0;
    q->overflow = 0;
    q->cmd_wr = q->cmd_buf + (q->cpucmd_mode ? 0 : TDP_PASS_HEADER_WORDS);
}

/* In CPU mode, writes for index 0 reach the registers at once and use no queue space; everything
   else is queued as a value followed by its address. Beyond that test, index only serves the log
   message. */
void tdp_cmdq_writel(tdp_cmdq *q, u32 offset, u32 value, u32 index) {
    if (q->cpucmd_mode && index == 0) {
        writel(value, (u8 __iomem *)q->regs + offset);
        return;
    }
    /* A job that does not fit is refused before it is handed over (no write past the buffer). */
    if (!q->cmd_buf || q->cmd_num >= TDP_PASS_ENTRIES_MAX || entries_used(q) + 1u > q->cmd_cap) {
        /* Logged once per reset, since later writes of the same job would repeat it. The flag
           stays set, so the job is still refused although the entry was dropped. */
        if (!q->overflow) TDP_E("command queue full: pass %u entries %u cap %u\n", index, q->cmd_num, q->cmd_cap);
        q->overflow = 1;
        return;
    }
    q->cmd_wr[2u * q->cmd_num] = value;
    /* CPU replay adds the offset to the mapped base, while the DMA engine needs the physical
       register address. */
    q->cmd_wr[2u * q->cmd_num + 1u] = q->cpucmd_mode ? offset : q->reg_phys + offset;
    q->cmd_num++;
}

void tdp_batch_cmdq_write(tdp_cmdq *q, const tdp_reg_pair *table, u32 count, u32 index) {
    u32 i;
    for (i = 0; i < count; i++) tdp_cmdq_writel(q, table[i].reg, table[i].value, index);
}

/* Pair with tdp_cmdq_cpu_pass_store: only the store moves cpu_off, so a second begin without it
   overwrites the same entries. */
void tdp_cmdq_cpu_pass_begin(tdp_cmdq *q) {
    q->cmd_wr = q->cmd_buf + q->cpu_off;
    q->cmd_num = 0;
}

void tdp_cmdq_cpu_pass_store(tdp_cmdq *q, u32 index) {
    /* Runs before cmd_num is read, so that any entries it queues belong to this segment. */
    tdpdev_hw_start(q, index);
    if (q->cpu_cmd_num >= TDP_STORED_PASS_MAX) {
        q->overflow = 1;
        return;
    }
    q->cpu_seg[q->cpu_cmd_num].cnt = q->cmd_num;
    q->cpu_seg[q->cpu_cmd_num].off = q->cpu_off;
    q->cpu_cmd_num++;
    /* Offsets are in words, two per entry: passes of 10 and 6 entries start at 0 and 20, and the
       next one at 32. */
    q->cpu_off += 2u * q->cmd_num;
}

/* Replays one stored pass per call, in the order stored. Returns 1 if a pass was written and 0
   when none are left; the cursor goes back only through tdp_cmdq_reset. */
s32 tdp_cpucmd_execute(tdp_core *core) {
    tdp_cmdq *q = &core->cmdq;
    const tdp_cpu_seg *seg;
    u32 i;
    TDP_D("cpu_cmd_idx:%d  cpu_cmd_num:%d \n", q->cpu_cmd_idx, q->cpu_cmd_num);
    if (q->cpu_cmd_idx >= q->cpu_cmd_num) return 0;
    seg = &q->cpu_seg[q->cpu_cmd_idx];
    TDP_D("cmd_offset:%d\n", seg->off);
    for (i = 0; i < seg->cnt; i++)
        writel(q->cmd_buf[seg->off + 2u * i], (u8 __iomem *)q->regs + q->cmd_buf[seg->off + 2u * i + 1u]);
    q->cpu_cmd_idx++;
    return 1;
}

/* Has the CPU write the first pass of a queue built for DMA. Call it before
   tdpdev_cdma_mode3_config, which zeroes cmd_num. */
void tdp_cpucmd_execute_cdma(tdp_core *core) {
    tdp_cmdq *q = &core->cmdq;
    u32 i;
    TDP_D("tdpcmd->skip_cmd%d \n", q->cmd_num);
    q->cmd_wr = q->cmd_buf + TDP_PASS_HEADER_WORDS;
    for (i = 0; i < q->cmd_num; i++) {
        u32 v = q->cmd_wr[2u * i], a = q->cmd_wr[2u * i + 1u];
        TDP_D("apb_wdata:0x%x  apb_addr:0x%x\n", v, a);
        /* Queued addresses are physical, so they are turned back into offsets. Those outside this
           core's register window are skipped, and testing the lower bound first keeps the
           subtraction from wrapping. */
        if (a >= q->reg_phys && a - q->reg_phys < TDP_REG_SIZE) writel(v, (u8 __iomem *)q->regs + (a - q->reg_phys));
    }
}

void zv_tdp_cdma_status_print(void) {
    u8 __iomem *regs = (u8 __iomem *)ZV_OSAL_DEV_ioremap(TDP_CDMA_REG_PHYS, TDP_CDMA_REG_SIZE);
    if (!regs) {
        TDP_E("cdma addr:0x%08x cannot be mapped\n", (u32)TDP_CDMA_REG_PHYS);
        return;
    }
    for (u32 off = 0; off < 48u; off += 16u)
        TDP_E("cdma addr:0x%08x :0x%08x 0x%08x 0x%08x 0x%08x\n", (u32)TDP_CDMA_REG_PHYS + off, readl(regs + off),
              readl(regs + off + 4u), readl(regs + off + 8u), readl(regs + off + 12u));
    ZV_OSAL_DEV_iounmap(regs);
}

static void cdma_failed(tdp_core *core, u32 pass, s32 rc) {
    TDP_E("tdp[%d] cmd_cnt[%d] irq[%lld] inplace[%lld] no[%lld] ret:%d\n", core->idx, pass,
          (long long)core->irq_cnt, (long long)core->inplace_cnt, (long long)core->no_cnt, rc);
}

/* Closes the current pass and links it for DMA. Pass 0 gets a descriptor list of its own and later
   passes share the chain; nothing starts until the call with last set. CDMA failures are only
   logged, so an error return means the job did not fit. */
s32 tdpdev_cdma_mode3_config(tdp_core *core, u32 pass, u8 last, u8 kind) {
    tdp_cmdq *q = &core->cmdq;
    u32 *header = q->cmd_buf + q->cmd_offset;
    u64 header_phys = q->cmd_phys + 4ull * q->cmd_offset;
    zv_base_cdma_vq_desc vq = {0};
    zv_base_cdma_cmd chain = {0};
    s32 rc;
    TDP_D(" cmd_cnt:%d \n", q->cmd_num);
    /* Pass 0 takes no chain slot, so pass may equal TDP_CHAIN_DESC_MAX: it then uses the final
       slot, pass - 1. */
    if (q->overflow || pass > TDP_CHAIN_DESC_MAX) {
        TDP_E("tdp[%d] job of %u passes does not fit the command queue\n", core->idx, pass + 1u);
        q->overflow = 1;
        return TDP_ERR_PARAM;
    }
    header[0] = q->cmd_num;
    header[1] = 0;
    chain.cfg_mode = 3;
    chain.cmd_req_idx = TDP_CDMA_CHAIN_CMD_ID + core->idx;
    chain.is_rd = 0;
    chain.cmd_buf = core->cmd_mode3;
    chain.cmd_buf_phys = core->cmd_mode3_phys;
    vq.cfg_mode = 0;
    vq.is_rd = 0;    /* flag A */
    vq.last_cmd = 1; /* flag B */
    vq.kvirt = header;
    vq.phys = header_phys;
    if (pass == 0) {
        /* Kept in the core rather than on the stack, because the trigger may come from a later
           call, the one for the last pass. */
        core->cfg_cpu.cfg_mode = 3;
        core->cfg_cpu.cmd_req_idx = 0;
        core->cfg_cpu.is_rd = 0;
        core->cfg_cpu.cmd_buf = core->cmd_mode3_cpu;
        core->cfg_cpu.cmd_buf_phys = core->cmd_mode3_cpu_phys;
        if (kind == TDP_JOB_ORDINARY)
            TDP_D("mode3 cpu cfg dev[%d] phy_addr: 0x%llx\n", core->idx, (unsigned long long)core->cmd_mode3_cpu_phys);
        else
            TDP_D("g_mode3_cmd_cfg_cpu[%d].cmd_phy_addr: %llx\n", core->idx,
                  (unsigned long long)core->cmd_mode3_cpu_phys);
        vq.user_id = 0;
        vq.entry_idx = 0;
        vq.flag3 = 1;
        rc = zv_base_cdma_add_virtual_queue(TDP_CDMA_FIRST_CONSUMER, &core->cfg_cpu, &vq);
    } else {
        vq.user_id = pass - 1u;
        vq.entry_idx = pass - 1u;
        vq.flag3 = last;
        rc = zv_base_cdma_add_virtual_queue(TDP_CDMA_CHAIN_CONSUMER, &chain, &vq);
    }
    if (rc) cdma_failed(core, pass, rc);
    TDP_D("cmd num:%d offset:%d paddr:%llx cmd_mode3_phys_addr:%llx\n", q->cmd_num, q->cmd_offset,
          (unsigned long long)header_phys, (unsigned long long)core->cmd_mode3_phys);
    if (last) {
        TDP_D("push mode3 cmd_cfg to hw queue and trigger it\n");
        /* The chain is pushed before pass 0 is triggered, so the later passes are already queued
           when the first one runs. A job of one pass has no chain to push. */
        if (pass > 0) {
            rc = zv_base_cdma_push(TDP_CDMA_CHAIN_CONSUMER, &chain);
            if (rc) cdma_failed(core, pass, rc);
        }
        ZV_OSAL_TM_udelay(10);
        if (kind == TDP_JOB_INPLACE) core->inplace_cnt++;
        else core->no_cnt++;
        rc = zv_base_cdma_trigger(TDP_CDMA_FIRST_CONSUMER, &core->cfg_cpu);
        if (rc) cdma_failed(core, pass, rc);
    }
    /* Entry space is rounded up to a multiple of 16: 20 entries occupy 32 slots, or 64 words, plus
       the header. */
    q->cmd_offset += TDP_PASS_HEADER_WORDS + 2u * ((q->cmd_num + 15u) & ~15u);
    q->cmd_wr = q->cmd_buf + q->cmd_offset + TDP_PASS_HEADER_WORDS;
    q->cmd_num = 0;
    return 0;
}

s32 tdp_core_init(tdp_core *core, u16 idx, void __iomem *regs, u8 cpucmd_mode) {
    void *virt = NULL;
    u64 phys = 0;
    /* Zeroing first lets the failure path call tdp_core_exit at any stage, as buffers not yet
       allocated are still NULL. */
    ZV_OSAL_LIB_memset(core, 0, sizeof(*core));
    core->idx = idx;
    core->cur_wq = 0xFFFF;
    core->cmdq.regs = regs;
    core->cmdq.reg_phys = TDP_REG_PHYS + TDP_REG_SIZE * idx;
    core->cmdq.cpucmd_mode = cpucmd_mode;
    if (ZV_OSAL_MemAlloc(&phys, &virt, TDP_CMD_BUF_BYTES, 128, "TDP_DEV") || !virt) goto fail;
    ZV_OSAL_LIB_memset(virt, 0, TDP_CMD_BUF_BYTES);
    core->cmdq.cmd_buf = (u32 *)virt;
    core->cmdq.cmd_phys = phys;
    /* Capacity in entries of 8 bytes, one value word and one address word. */
    core->cmdq.cmd_cap = TDP_CMD_BUF_BYTES / 8u;
    /* Cleared before each allocation so that the !virt test cannot pass on the previous buffer's
       pointer. */
    virt = NULL;
    if (ZV_OSAL_MemAlloc(&phys, &virt, 16u * TDP_CHAIN_DESC_MAX, 16, "TDP_CMODE3") || !virt) goto fail;
    ZV_OSAL_LIB_memset(virt, 0, 16u * TDP_CHAIN_DESC_MAX);
    core->cmd_mode3 = (u64 *)virt;
    core->cmd_mode3_phys = phys;
    virt = NULL;
    if (ZV_OSAL_MemAlloc(&phys, &virt, 16, 16, "TDP_CMODE3_CPU") || !virt) goto fail;
    ZV_OSAL_LIB_memset(virt, 0, 16);
    core->cmd_mode3_cpu = (u64 *)virt;
    core->cmd_mode3_cpu_phys = phys;
    tdp_cmdq_reset(&core->cmdq);
    return 0;
fail:
    TDP_E("TDP%d command buffers MemAlloc fail\n", idx);
    tdp_core_exit(core);
    return TDP_ERR_NOMEM;
}

/* Finishes the job before its buffers are freed. Clearing the pointers keeps a repeated call from
   freeing them twice. The register mapping is left to the caller. */
void tdp_core_exit(tdp_core *core) {
    tdp_job_finish(core);
    if (core->cmdq.cmd_buf) ZV_OSAL_MemFree(core->cmdq.cmd_phys, core->cmdq.cmd_buf);
    if (core->cmd_mode3) ZV_OSAL_MemFree(core->cmd_mode3_phys, core->cmd_mode3);
    if (core->cmd_mode3_cpu) ZV_OSAL_MemFree(core->cmd_mode3_cpu_phys, core->cmd_mode3_cpu);
    core->cmdq.cmd_buf = NULL;
    core->cmd_mode3 = NULL;
    core->cmd_mode3_cpu = NULL;
}
