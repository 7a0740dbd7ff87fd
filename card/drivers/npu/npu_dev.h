/*
 * The NPU device layer (the device record, modes and virtual NPUs, queue starts and idle waits,
 * EU transfer, QoS, IR-drop and ramp programming, the bandwidth limiter, the normal, top and
 * fabric interrupt handlers), the AI-ISP binding and error-context switch, and the errors,
 * halts and resets of virtual NPUs and of the whole NPU.
 */
#ifndef NPU_DEV_H
#define NPU_DEV_H

#include "npu_cmdq.h"
#include "npu_ir_drop.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NPU_VNPU_MAX 4
#define NPU_MAU_MASK 0x1000u

/* vNPU states. */
enum {
    NPU_VNPU_IDLE = 0,
    NPU_VNPU_CLAIMED = 1,
    NPU_VNPU_RUNNING = 2,
    NPU_VNPU_SOFT_HALTING = 3,
    NPU_VNPU_HARD_HALTING = 4,
    NPU_VNPU_HALTED = 5,
    NPU_VNPU_INTERRUPTED = 6,
    NPU_VNPU_IRQ_WHILE_HALTING = 7,
    NPU_VNPU_RESETTING = 8,
};

/* Run status: kind 0 completed, 1 failed, 2 timed out, 3 stopped, 4 pseudo interrupt; flags bit 0
 * set by the wait handler, bit 1 by the error handler. */
typedef struct npu_irq_result {
    u32 kind;
    u32 value;
    u32 flags;
} npu_irq_result;

enum { NPU_RUN_DONE = 0, NPU_RUN_FAILED = 1, NPU_RUN_TIMEOUT = 2, NPU_RUN_STOPPED = 3, NPU_RUN_PSEUDO = 4 };

typedef int (*npu_irq_handle_fn)(npu_irq_result *status, const u32 *value, bool read_hw);
/* wait, error, top, fabric */
extern const npu_irq_handle_fn npu_irq_handles[4];

typedef struct npu_eu {
    void __iomem *regs;
    u8 eu_id;
    u8 major;
    u8 minor;
    u16 pn;
    u32 idle_cnt, net_cnt, wait_cnt, load_cnt, cal_cnt, stall_cnt, sm_wait_cnt, calc_cnt, rdma_cnt, wdma_cnt;
} npu_eu_t;

typedef struct npu_vnpu {
    u8 potato_num, warp_num, dma_num, sdma_num, mau_num;
    u8 aiisp_ref;
    u32 eu_mask;
    ZV_OSAL_SYNC_atomic_t vnpu_sta;
    ZV_OSAL_SYNC_atomic_t err_cnt;
} npu_vnpu_t;

typedef struct npu_reset_cb {
    struct list_head list;
    char *name;
    s32 (*enter_fn)(void *arg);
    void *enter_arg;
    s32 (*exit_fn)(void *arg);
    void *exit_arg;
} npu_reset_cb_t;

typedef struct npu_crc_conf {
    u32 cmd_crc;
    u32 reserved0;
    u32 data_crc;
    u32 reserved1;
} npu_crc_conf_t;

typedef struct npu_dev {
    npu_eu_t eu[NPU_EU_NUM];
    u32 hard_mode;
    u8 biglittle_inv;
    npu_vnpu_t vnpu[NPU_VNPU_MAX];
    struct list_head reset_cbs;
    npu_ir_drop_conf_t ir_drop_conf;
    u32 saved_qos;
    u8 inited;
} npu_dev_t;

extern npu_dev_t g_npu_dev;
extern const u8 vnpu_lut_value[NPU_VNPU_MAX][64];
extern s32 g_last_eu;
/* Error-context settings. */
extern u32 g_npu_max_error_timer;
extern u32 g_reset_eu_to_recover;

/* ---- bring-up and queries ---- */
u32 npu_dev_init(u32 mode);
void npu_deinit(void);
int is_npu_dev_init(void);
u32 get_npu_hard_mode(void);
u8 is_npu_biglittle_inv(void);
u32 npu_get_real_vnpu_num(void);
u32 npu_dev_get_soc_type(void);
int npu_eu_mask_2_sub_id(u32 mask, u32 *vnpu);
int npu_eu_mask_2_sub_ids(u32 mask, u32 *vnpus, u32 *num);
int npu_sub_id_2_eu_mask(u32 vnpu, u32 *mask);
bool is_eu_in_npu_sub(u32 mask, u32 vnpu);
int get_eu_class_mask(u32 eu_class, u32 *mask);
bool is_vnpu_contented(u32 vnpu, u8 potato, u8 warp, u8 dma, u8 sdma, u8 mau);
u32 get_vnpu_ocm_base(u32 vnpu, void **kaddr, u64 *phys);
u32 get_vnpu_ocm_size(u32 vnpu, u32 *size);
u32 get_vnpu_isp_sync_info(u32 vnpu, u32 *sync_id, u32 *sync_num);
bool npu_dev_is_vnpu_status_idle(u32 vnpu);

/* ---- runs ---- */
int npu_run_get_vnpu(u32 vnpu);
int npu_run_put_vnpu(u32 vnpu);
void npu_run_at_cmdq(u32 eu, u64 queue_phys, u32 len, u64 ocm_phys, bool has_param, u32 param);
int npu_clear_status(u16 mask);
int npu_eu_sta_clr(u32 vnpu);
int npu_wait_used_eu_idle(u16 mask);
int npu_run_end(npu_irq_result *status, u32 vnpu);
int __npu_dev_set_vnpu_irq_come(u32 vnpu);
void vnpu_config(u32 n);

/* ---- configuration ---- */
u32 npu_eu_transfer(u32 eu, u32 src, u32 dst);
void npu_config_vnpu_qos(u32 mask, u32 qos, u32 low);
u32 npu_set_ir_drop_conf(const npu_ir_drop_conf_t *conf);
u32 npu_get_ir_drop_conf(npu_ir_drop_conf_t *conf);
int npu_dev_ir_drop_config(const npu_ir_drop_conf_t *conf);
u32 npu_dev_set_fab_clk(u64 hz);
u32 npu_dev_set_eu_clk(u64 hz);
u32 npu_dev_fbcdc_config(bool a, bool b);
int npu_dev_vnpu_source_alloc(void);
void npu_dev_vnpu_source_release(void);
int npu_dev_bw_limiter_init(void);
int npu_dev_bw_limiter_refresh(void);
int npu_dev_bw_limiter_deinit(void);
u64 cpu_addr_to_npu_addr(u64 addr);

/* ---- AI-ISP binding and error context ---- */
int npu_bind_aiisp_model(u32 vnpu);
int npu_unbind_aiisp_model(u32 vnpu);
int npu_reserve_error_context(bool reserve);
bool npu_vnpu_is_mau(u32 vnpu);
int npu_glb_sleep(void);
int npu_glb_resume(void);

/* ---- interrupt handlers ---- */
int npu_irq_wait_handle(npu_irq_result *status, const u32 *value, bool read_hw);
int npu_irq_err_handle(npu_irq_result *status, const u32 *value, bool read_hw);
int npu_irq_top_handle(npu_irq_result *status, const u32 *value, bool read_hw);
int npu_irq_fab_handle(npu_irq_result *status, const u32 *value, bool read_hw);

/* ---- errors, halts and resets ---- */
int npu_dev_irq_get_err_code(npu_irq_result *status, u32 timeout_ms, u32 vnpu);
bool __is_vnpu_hard_halting(u32 vnpu);
bool is_npu_hard_error(void);
bool is_npu_hard_resetting(void);
bool is_npu_soft_resetting(u32 vnpu);
int npu_halt_start(u16 mask);
int npu_check_halt_status(u16 mask, bool *halted, bool *irq);
int npu_clear_wait_bypass(u16 mask);
int npu_dev_gen_pseudo_irq(u16 mask, bool force);
int npu_dev_eu_soft_reset(u32 vnpu);
u32 npu_dev_soft_reset_export(u32 vnpu);
u32 npu_dev_hard_reset(void);
u32 npu_dev_register_reset_cb(s32 (*enter_fn)(void *), void *enter_arg, s32 (*exit_fn)(void *), void *exit_arg,
                              const char *name);
u32 npu_dev_unregister_reset_cb(s32 (*enter_fn)(void *), s32 (*exit_fn)(void *));
void npu_dev_init_crc_conf(void);
u32 npu_dev_set_crc_conf(const npu_crc_conf_t *conf);
u32 npu_get_cmd_crc_state(void);
u32 npu_get_data_crc_state(void);
u32 npu_dev_hsk_status_clear(u32 bits);
void npu_show_status(bool debug);
u32 print_vnpu_ocm_1k_contents(u32 vnpu);
/* Internal to the device layer and its error handling. */
void npu_dev_clear_hard_error(void);
void npu_dev_hard_lock(void);
void npu_dev_hard_unlock(void);
void npu_dev_lock_take(void);
void npu_dev_lock_release(void);
void npu_dev_halt_wait(u32 mask, u32 polls);

/* ---- interrupt rings (one per vNPU) ---- */
#define NPU_IRQ_NORMAL_ID0 0
#define NPU_IRQ_ERR_ID 4
#define NPU_IRQ_TOP_ID 5
int set_npu_irq_id(ZV_OSAL_PLATFORM_DEVICE_T *pdev);
int npu_interrupt_init(void);
void npu_interrupt_deinit(void);
int npu_irq_data_broadcast(u32 irq_id, u32 value, u32 vnpu);
int npu_interrupt_wait(const npu_irq_handle_fn *handlers, npu_irq_result *status, u32 timeout_ms, u32 vnpu);
void npu_interrupt_clear_buffer(const npu_irq_handle_fn *handlers, u32 vnpu);
int npu_interrupt_pesudo_irq(u32 vnpu);
/* Board hooks: nothing to switch on this chip; each answers its argument. */
int npu_interrupt_all_enable(int enable);
int npu_dcdc_power_enable(int enable);

#ifdef __cplusplus
}
#endif

#endif /* NPU_DEV_H */
