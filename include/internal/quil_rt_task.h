/*
 * Tasks of the host runtime: one request in flight on a stream. Used by the runtime itself and
 * by the host proxy libraries, always in the order create, wait, get response, destroy.
 */
#ifndef QUIL_RT_TASK_H
#define QUIL_RT_TASK_H

#include "quil_rt_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* `data` must stay valid until the wait returned 0 or QUIL_ERR_TASK_EXECUTE_FAIL, or until
 * quilrtDestoryTask returned: destroying a task that is being sent waits for the send's end. */
QUIL_API quilError quilrtCreateTask(quilrtTask* task, quilrtStream stream, u64 seq_num, const void* data, size_t size,
                                    s32 timeout, bool need_response, s64 flag);
/* quilrtCreateTask for a caller that waits for the task right away: a task that finds its stream
 * with nothing queued or being sent is sent on the calling thread before this returns (the
 * stream's order is kept: tasks queued meanwhile go after it), and its wait spins briefly on the
 * reply before it sleeps. */
QUIL_API quilError quilrtSendTask(quilrtTask* task, quilrtStream stream, u64 seq_num, const void* data, size_t size,
                                  s32 timeout, bool need_response, s64 flag);
QUIL_API quilError quilrtWaitTaskFinish(quilrtTask task);
QUIL_API quilError quilrtGetTaskResponse(quilrtTask task, void** data, u32* size);
QUIL_API quilError quilrtDestoryTask(quilrtTask task);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_RT_TASK_H */
