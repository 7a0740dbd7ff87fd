/* Queue instructions, the sync manager and the global APB error handler. */
#include "npu_cmdq.h"

#include "npu_dev.h"
#include "npu_log.h"

/* Builds 64-bit queue instructions in memory and reads and writes the sync manager's registers.
   Queue writers pass through one append step that checks room, adds the CRC-5 when its switch is
   on and advances `len`; a jump also records the target's length, so the target must be complete
   before it is linked. The register helpers share this base, which must be set before they are
   called. */
static void __iomem *SyncManagerRegBase;

/* ---- instructions ---- */

static u32 selector(u32 eu) { return 1u << (8 + eu); }

/* The CRC field is cleared before the eight bytes are taken, low byte first, so running it again
   on a finished instruction gives the same result. */
int modify_mcode_crc(u32 *word0, u32 *word1)
{
    u8 bytes[8];
    u32 w0, w1, i;

    if (!word0 || !word1)
        return -1;
    w0 = *word0 & ~(0x1fu << 13);
    w1 = *word1;
    for (i = 0; i < 4; ++i) {
        bytes[i] = (u8)(w0 >> (8 * i));
        bytes[4 + i] = (u8)(w1 >> (8 * i));
    }
    /* CRC-5/USB: register update from 0x1f, then the final inversion */
    *word0 = w0 | ((u32)(crc_update(0x1f, bytes, 8) ^ 0x1f) << 13);
    return 0;
}

static int put(npu_cmdq_t *q, u32 w0, u32 w1, bool crc)
{
    /* A full queue is refused before anything is written, so `len` never passes `cap` here. */
    if (!q || !q->vaddr || q->len >= q->cap)
        return -1;
    if (crc)
        modify_mcode_crc(&w0, &w1);
    q->vaddr[q->len++] = (u64)w0 | ((u64)w1 << 32);
    return 0;
}

int cmdq_connect_use_jump(npu_cmdq_t *from, npu_cmdq_t *to, bool replace_tail)
{
    u32 s;

    if (!from || !to || !from->vaddr)
        return -1;
    /* Dropping the two placeholders first makes the two appends below land on them, so `len` ends
       where it began. */
    if (replace_tail) {
        if (from->len < 2 || (from->vaddr[from->len - 2] & 0xff) != NPU_OP_JUMP ||
            (from->vaddr[from->len - 1] & 0xff) != NPU_OP_JUMP) {
            NPU_ERR("mcode error\n");
            return -1;
        }
        from->len -= 2;
    } else if (from->len + 2 > from->cap) {
        NPU_ERR("mcode error\n");
        return -1;
    }
    s = selector(from->eu);
    /* The target address goes in as 64-byte units from bit 3 up, with 3 in the low bits: paddr
       0x1000 gives (0x40 << 3) + 3 = 0x203. */
    put(from, 0x800000A5u + s, (u32)(((to->paddr >> 6) << 3) + 3), npu_get_cmd_crc_state() != 0);
    /* `len` 40 and `second_cnt` 6 give 10 + (3 << 16) = 0x3000A. The length is read now, so words
       appended to `to` later are not covered by this jump. */
    put(from, 0x801000A5u + s, to->len / 4 + ((to->second_cnt / 2) << 16), npu_get_data_crc_state() != 0);
    NPU_DBG("jump [eu(%u), paddr(0x%llx), q_tail(%u)]->[eu(%u), paddr(0x%llx), tail(%u)]\n", from->eu,
            (unsigned long long)from->paddr, from->len, to->eu, (unsigned long long)to->paddr, to->len);
    return 0;
}

int cmdq_write_instruct(npu_cmdq_t *q, u32 eu, u32 bits, u32 value)
{
    /* The EU's select bit is added, not ORed, so `bits` must leave it clear: EU 2 adds 0x400. */
    return put(q, bits + selector(eu), value, npu_get_cmd_crc_state() != 0);
}

int cmdq_set_wait_cycle(npu_cmdq_t *q, u32 cycles) { return q ? cmdq_write_instruct(q, q->eu, NPU_OP_WAIT, cycles) : -1; }

int cmdq_set_eu_idle(npu_cmdq_t *q)
{
    if (!q)
        return -1;
    /* The idle instruction must land on an odd index: at `len` 6 a zero wait fills word 6 and the
       idle goes to 7, at `len` 7 no filler is needed. */
    if (q->len % 2 == 0 && cmdq_set_wait_cycle(q, 0))
        return -1;
    return cmdq_write_instruct(q, q->eu, 0x014000A1u, 0x00AF00AFu);
}

int cmdq_set_clear_job_id(npu_cmdq_t *q)
{
    u32 i;

    /* Room for all four words is checked first, so a nearly full queue gets none of them. */
    if (!q || q->len + 4 > q->cap)
        return -1;
    for (i = 0; i < 4; ++i)
        cmdq_write_instruct(q, q->eu, NPU_OP_CLEAR_JOB + (q->eu << 26) + (i << 30), 0x40000000u);
    return 0;
}

void cmdq_update_sync(npu_cmdq_t *q, u32 delta)
{
    u32 i;

    if (!q || !q->vaddr)
        return;
    for (i = 0; i < q->len; ++i) {
        u64 ins = q->vaddr[i];
        u32 w1 = (u32)(ins >> 32), top = w1 >> 30;

        /* Words from cmdq_set_clear_job_id have 0x40000000 as high half, so they match too and are
           shifted if already queued. */
        if ((ins & 0xff) != NPU_OP_CLEAR_JOB || (top != 1 && top != 2))
            continue;
        /* The id wraps within 16 bits: 0xFFFF plus 2 becomes 1, and the upper half stays
           untouched. */
        w1 = (w1 & 0xffff0000u) | ((w1 + delta) & 0xffffu);
        q->vaddr[i] = (ins & 0xffffffffull) | ((u64)w1 << 32);
    }
}

/* ---- sync manager ---- */

void sync_manager_set_reg_base(void __iomem *base) { SyncManagerRegBase = base; }
void __iomem *sync_manager_get_reg_base(void) { return SyncManagerRegBase; }
u32 sync_manager_get_intr_value(void) { return npu_reg_read(SyncManagerRegBase, NPU_SM_INTR_VALUE); }
void sync_manager_clear_intr_sta(u32 bits) { npu_reg_write(SyncManagerRegBase, NPU_SM_INTR_CLR, bits); }
u32 sync_manager_get_err_value(void) { return npu_reg_read(SyncManagerRegBase, NPU_SM_ERR_VALUE); }
void sync_manager_clear_err_sta(u32 bits) { npu_reg_write(SyncManagerRegBase, NPU_SM_ERR_CLR, bits); }
void sync_manager_write(u32 off, u32 value) { npu_reg_write(SyncManagerRegBase, off, value); }

void sync_manager_sw_mask_clear(u32 mask0, u32 mask1)
{
    if (mask0)
        npu_reg_write(SyncManagerRegBase, NPU_SM_SW_MASK_CLR0, mask0);
    if (mask1)
        npu_reg_write(SyncManagerRegBase, NPU_SM_SW_MASK_CLR1, mask1);
}

u16 sync_manager_get_job_id(u32 channel)
{
    /* The 0 returned here looks the same as a job id of 0; the log line is what tells them apart. */
    if (channel > 63) {
        NPU_ERR("ADDR[%d] is Wrong\n", (int)channel);
        return 0;
    }
    return (u16)(npu_reg_read(SyncManagerRegBase, NPU_SM_JOB_ID + 4 * channel) & 0xffff);
}

u32 sync_manager_set_wait_bypass(u32 bits)
{
    u32 v = npu_reg_read(SyncManagerRegBase, NPU_SM_WAIT_BYPASS) | (bits & 0xffff);

    npu_reg_write(SyncManagerRegBase, NPU_SM_WAIT_BYPASS, v);
    return v;
}

u32 sync_manager_clear_wait_bypass(u32 bits)
{
    u32 v = npu_reg_read(SyncManagerRegBase, NPU_SM_WAIT_BYPASS) & ~(bits & 0xffff);

    npu_reg_write(SyncManagerRegBase, NPU_SM_WAIT_BYPASS, v);
    return v;
}

void sync_manager_set_timer_threshold(u64 clock_hz, u32 threshold)
{
    /* 400 MHz and a threshold of 5000 give 400 * 5000 / 1000 = 2000 cycles. The first division
       drops any part of a MHz. */
    u64 cycles = clock_hz / 1000000 * threshold / 1000;

    npu_reg_write(SyncManagerRegBase, NPU_SM_TIMER_THRESHOLD, (u32)cycles);
}

/* ---- global APB error ---- */

void npu_glb_intr_handle(const u32 *status, bool from_hardware)
{
    void __iomem *glb = get_npu_glb_reg_uddr();
    u32 v;

    if (from_hardware) {
        /* The error information is read before the clear is written; the other branch just logs
           the status it was handed and touches no register. */
        v = npu_reg_read(glb, NPU_GLB_APB_ERR_INFO);
        NPU_ERR("glb APB_ERR_INFO is 0x%x \n", v);
        npu_reg_write(glb, NPU_GLB_APB_ERR_CLR, 1);
    } else {
        NPU_ERR("glb APB_ERR_INFO is 0x%x \n", status ? *status : 0);
    }
}
