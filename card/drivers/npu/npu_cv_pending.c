/* CV outer handles until their layer is linked in: every entry answers "not initialised". */
#include "npu_log.h"
#include "npu_task_model.h"

/* Weak linkage lets a strong definition of the same name replace each of these at link time
   without a duplicate-symbol error; an entry that is not replaced keeps its fixed answer. */
#define PENDING __attribute__((weak))

/* Answers 0, so a caller that checks this result carries on and meets the refusal at create,
   occupy or run. */
PENDING int npu_cv_outer_container_init(void) { return 0; }
PENDING void npu_cv_outer_container_deinit(void) {}
PENDING u32 npu_cv_outer_create(u32 *handle, u32 queue_num)
{
    (void)handle;
    (void)queue_num;
    return NPU_ERR_NOT_INIT;
}
PENDING void npu_cv_outer_destroy(u32 handle) { (void)handle; }
PENDING u32 cv_outer_occupy(u32 handle)
{
    (void)handle;
    return NPU_ERR_HANDLE;
}
PENDING void cv_outer_release(u32 handle) { (void)handle; }
PENDING void cv_outer_need_delete(u32 handle) { (void)handle; }
PENDING bool cv_outer_is_cv_handle_valid(u32 handle)
{
    (void)handle;
    return false;
}
PENDING u32 npu_cv_outer_run(u32 vnpu, u32 handle)
{
    (void)vnpu;
    (void)handle;
    return NPU_ERR_NOT_INIT;
}
PENDING u32 npu_cv_outer_export_run(void *task)
{
    (void)task;
    NPU_ERR("npu cv outer is not init\n\n");
    return NPU_ERR_NOT_INIT;
}
