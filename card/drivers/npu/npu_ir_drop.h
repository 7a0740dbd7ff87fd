/* The IR-drop and frequency-ramp configuration (bytes 4 to 51 of the debug configuration). */
#ifndef NPU_IR_DROP_H
#define NPU_IR_DROP_H

#include "zv_kernel.h"

/* Field order is layout: twelve u32 words without padding, so word i sits at debug-configuration
   byte 4 + 4 * i, e.g. glb_dfs (i = 7) at byte 32. */
typedef struct npu_ir_drop_conf {
    u32 nIdle2maxMiddleIdleThrCycle;
    u32 ctrl_en0;
    u32 ctrl_en1;
    u32 timer_threshold;
    u32 ramp_en0;
    u32 ramp_en1;
    u32 ramp_en2;
    u32 glb_dfs;
    u32 rf_dfs_rampup_step0_ns;
    u32 rf_dfs_rampup_step1_ns;
    u32 rf_dfs_rampup_step2_ns;
    u32 rf_dfs_rampup_base_ns;
} npu_ir_drop_conf_t;

#ifdef __cplusplus
/* Stops the build when a field is added, dropped or resized; two swapped u32 fields still pass. */
static_assert(sizeof(npu_ir_drop_conf_t) == 48, "npu_ir_drop_conf_t is 48 bytes");
#else
_Static_assert(sizeof(npu_ir_drop_conf_t) == 48, "npu_ir_drop_conf_t is 48 bytes");
#endif

#endif /* NPU_IR_DROP_H */
