/* What the task layer, the driver front and the request handling call of the model layer:
 * models and CV outer tasks. */
#ifndef NPU_TASK_MODEL_H
#define NPU_TASK_MODEL_H

#include "npu_cv.h"
#include "npu_model.h"
#include "npu_task.h"

#endif /* NPU_TASK_MODEL_H */
