/*
 * Queue instructions the driver writes (jumps between queues, waits, EU idle, job-id clears and
 * renumbering, each with an optional CRC-5), the sync manager's registers, and the global APB
 * error handler.
 */
#ifndef NPU_CMDQ_H
#define NPU_CMDQ_H

#include "npu_hw.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One command queue: `len` words written at `vaddr` (the write position), room for `cap`. */
typedef struct npu_cmdq {
    u64 *vaddr;
    u64 paddr;
    u32 len;
    u32 cap;
    u32 second_cnt;
    u32 eu; /* EU field: the queue's EU class (0 to 4) */
    u8 has_param;
    u32 param;
    struct npu_cmdq *next;
} npu_cmdq_t;

#define NPU_OP_JUMP 0xA5u
#define NPU_OP_WAIT 0xA4u
#define NPU_OP_EU_IDLE 0xA1u
#define NPU_OP_CLEAR_JOB 0xA2u

/* Appends a jump to `to` (over `from`'s two 0xA5 placeholders with `replace_tail`); 0 or -1. */
int cmdq_connect_use_jump(npu_cmdq_t *from, npu_cmdq_t *to, bool replace_tail);
/* Puts the CRC-5 of the instruction into bits 13 to 17 of word 0; 0, or -1 for a null word. */
int modify_mcode_crc(u32 *word0, u32 *word1);
/* Append at the write position; 0, or -1 when the queue is none or full. */
int cmdq_write_instruct(npu_cmdq_t *q, u32 eu, u32 bits, u32 value);
int cmdq_set_wait_cycle(npu_cmdq_t *q, u32 cycles);
int cmdq_set_eu_idle(npu_cmdq_t *q);
int cmdq_set_clear_job_id(npu_cmdq_t *q);
void cmdq_update_sync(npu_cmdq_t *q, u32 delta);

/* Sync manager. */
#define NPU_SM_INTR_VALUE 0x08u
#define NPU_SM_INTR_CLR 0x0Cu
#define NPU_SM_ERR_VALUE 0x18u
#define NPU_SM_ERR_CLR 0x1Cu
#define NPU_SM_SW_MASK_CLR0 0x24u
#define NPU_SM_SW_MASK_CLR1 0x28u
#define NPU_SM_EU_MAP1 0x2Cu
#define NPU_SM_WAIT_BYPASS 0x30u
#define NPU_SM_EU_MAP0 0x34u
#define NPU_SM_LUT 0x44u
#define NPU_SM_TIMER_THRESHOLD 0x144u
#define NPU_SM_JOB_ID 0x148u

void sync_manager_set_reg_base(void __iomem *base);
void __iomem *sync_manager_get_reg_base(void);
u32 sync_manager_get_intr_value(void);
void sync_manager_clear_intr_sta(u32 bits);
u32 sync_manager_get_err_value(void);
void sync_manager_clear_err_sta(u32 bits);
void sync_manager_sw_mask_clear(u32 mask0, u32 mask1);
u16 sync_manager_get_job_id(u32 channel);
u32 sync_manager_set_wait_bypass(u32 bits);
u32 sync_manager_clear_wait_bypass(u32 bits);
void sync_manager_set_timer_threshold(u64 clock_hz, u32 threshold);
void sync_manager_write(u32 off, u32 value);

void npu_glb_intr_handle(const u32 *status, bool from_hardware);

#ifdef __cplusplus
}
#endif

#endif /* NPU_CMDQ_H */
