/*
 * zv_npu's monitor: utilisation figures, the ring of the last runs per vNPU, per-handle run-time
 * statistics, task and handle counts, the "zv_proc/npu" entries, the cycle print-outs and the
 * debug configuration.
 */
#ifndef NPU_MONITOR_H
#define NPU_MONITOR_H

#include "npu_dev.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NPU_STATIS_HANDLE_NUM 1008

typedef struct npu_cycle_info {
    u64 total;
    u32 work[NPU_EU_NUM];
    u32 eu_num;
    u32 reserved;
} npu_cycle_info_t;
NPU_STATIC_ASSERT(sizeof(npu_cycle_info_t) == 80, "npu_cycle_info_t");

/* ---- lifecycle ---- */
int zv_npu_monitor_init(void);
void write_npu_version(void);
void zv_npu_monitor_deinit(void);

/* ---- queries of the task layer ---- */
u64 npu_debug_util_get_period_us(void);
bool is_npu_debug_util_enalbe(void);
bool is_npu_debug_dumpmcode_enalbe(void);

/* ---- figures written by other parts ---- */
void set_npu_utilization_valid(s32 id);
void npu_debug_write_util(u64 time, u64 period, u32 utilization, u32 vnpu);
void npu_debug_statics_info_per_handle_init(u32 handle);
void npu_debug_record_run_time_per_model(u32 seq, u32 vnpu, u32 task_id, u32 handle, s64 run_us, s64 wait_us,
                                         s64 start_us, const char *name);
void npu_debug_get_task_info(const u32 *model_counts, const u32 *cv_counts);
void npu_debug_total_runned_model_task_inc(u32 vnpu);
void npu_debug_total_runned_cv_task_inc(u32 vnpu);
void npu_debug_get_num_from_model_container(u32 n);
void npu_debug_get_num_from_task_container(u32 n);
void npu_debug_get_num_from_cv_container(u32 n);

/* ---- print-outs ---- */
void npu_get_statistic_info(void);
void npu_show_cycle_info(void);
void npu_get_cycle_info(npu_cycle_info_t *rec);

/* ---- debug configuration ---- */
u32 npu_set_debug_conf(const npu_debug_conf_t *conf);

#ifdef __cplusplus
}
#endif

#endif /* NPU_MONITOR_H */
