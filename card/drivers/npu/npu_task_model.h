/*
 * What the task layer, the driver front and the request handling call of the model layer:
 * models (npu_model.h) and CV outer handles.
 */
#ifndef NPU_TASK_MODEL_H
#define NPU_TASK_MODEL_H

#include "npu_model.h"
#include "npu_task.h"

#ifdef __cplusplus
extern "C" {
#endif

int npu_cv_outer_container_init(void);
void npu_cv_outer_container_deinit(void);
u32 npu_cv_outer_create(u32 *handle, u32 queue_num);
void npu_cv_outer_destroy(u32 handle);
u32 cv_outer_occupy(u32 handle);
void cv_outer_release(u32 handle);
void cv_outer_need_delete(u32 handle);
bool cv_outer_is_cv_handle_valid(u32 handle);
u32 npu_cv_outer_run(u32 vnpu, u32 handle);
u32 npu_cv_outer_export_run(void *task);

#ifdef __cplusplus
}
#endif

#endif /* NPU_TASK_MODEL_H */
