/* What the task layer and the monitor answer while the driver is built without them (the task
 * layer: not initialised). Their own definitions take the place of these. */
#include "npu_cv.h"

__attribute__((weak)) u32 npu_task_select_vnpu(u32 mask, u32 *vnpu, npu_suitable_fn score, void *arg)
{
    (void)mask, (void)vnpu, (void)score, (void)arg;
    return NPU_ERR_NOT_INIT;
}
__attribute__((weak)) u32 npu_task_create_cv_outer_handle(u32 *slot, u32 queue_count)
{
    (void)slot, (void)queue_count;
    return NPU_ERR_NOT_INIT;
}
__attribute__((weak)) u32 npu_task_destroy_cv_outer_handle(u32 value)
{
    (void)value;
    return NPU_ERR_NOT_INIT;
}
__attribute__((weak)) u32 npu_task_cv_outer_submit(u32 handle, u32 *task_id, npu_cv_outer_task_t *cv_task, u32 vnpu)
{
    (void)handle, (void)task_id, (void)cv_task, (void)vnpu;
    return NPU_ERR_NOT_INIT;
}
__attribute__((weak)) u32 npu_task_cancel_run(u32 task_id)
{
    (void)task_id;
    return NPU_ERR_NOT_INIT;
}

__attribute__((weak)) void npu_debug_statics_info_per_handle_init(u32 handle) { (void)handle; }
