/* The end of a task: the launch thread's wait for its interrupt with a time-out, the completion
 * record a "/dev/npu" task posts on its file's vNPU list, and the collection of those records. */
#include "npu_drv.h"
#include "npu_log.h"

/* Whether an EU of `vnpu` still runs a queue. */
static bool vnpu_eus_busy(u32 vnpu)
{
    u32 mask = 0, eu;

    if (npu_sub_id_2_eu_mask(vnpu, &mask))
        return false;
    for (eu = 0; eu < NPU_EU_NUM; ++eu)
        if ((mask & (1u << eu)) && g_npu_dev.eu[eu].regs && !(npu_reg_read(g_npu_dev.eu[eu].regs, NPU_EU_IDLE) & 1))
            return true;
    return false;
}

static void report_hard_error(u32 vnpu)
{
    npu_show_status(false);
    print_vnpu_ocm_1k_contents(vnpu);
    NPU_ERR("npu hard error, please reset npu\n");
}

int irq_get_err_code(npu_irq_result *status, u32 timeout_ms, u32 vnpu)
{
    u64 start = npu_get_time_us();
    u32 waited = 0;
    int rc;

    NPU_DBG("start\n");
    for (;;) {
        u32 slice = timeout_ms - waited < 100 ? timeout_ms - waited : 100;

        rc = npu_dev_irq_get_err_code(status, slice, vnpu);
        waited += slice;
        if (rc == -2) {
            if (!npu_task_is_running()) {
                status->kind = NPU_RUN_STOPPED;
                return -2;
            }
            if (waited < timeout_ms)
                continue;
            status->kind = NPU_RUN_TIMEOUT;
            status->flags = 1;
            if (timeout_ms) {
                NPU_ERR("Timeout waiting for NPU to finish running\n");
                NPU_ERR("wait time is %u ms\n", (u32)((npu_get_time_us() - start) / 1000));
                report_hard_error(vnpu);
            }
            return -2;
        }
        if (rc) {
            NPU_ERR("npu_thread_cond_waittime error ret = %d\n", rc);
            return -1;
        }
        if (!status->flags)
            return -1;
        /* A normal interrupt with no bit of this vNPU, or the end of one chain while others
         * still run, does not end the task. */
        if (status->kind == NPU_RUN_DONE && (status->value == 0 || vnpu_eus_busy(vnpu)))
            return -1;
        if (timeout_ms && status->kind != NPU_RUN_DONE && status->kind != NPU_RUN_PSEUDO)
            report_hard_error(vnpu);
        NPU_DBG("end\n");
        return 0;
    }
}

/* On the launch thread: the record joins the file's vNPU completion list and `done_event` wakes
 * the call waiting in npu_hal1_get_task_complete_info (the seam's call thread that serves the
 * process's completion thread). */
void inner_npu_task_finish(u32 handle, u32 task_id, u32 vnpu, u32 result, void *file_ctx)
{
    npu_file_ctx *ctx = (npu_file_ctx *)file_ctx;
    npu_complete_entry_t *e = NULL;
    npu_hal_submit_t *sub;

    NPU_DBG("start\n");
    if (!ctx || vnpu >= NPU_VNPU_MAX)
        return;
    /* The entry was allocated with the task, so a completion is never dropped for memory. */
    sub = (npu_hal_submit_t *)npu_task_get_submit_data(task_id, vnpu);
    if (sub) {
        e = sub->entry;
        sub->entry = NULL;
    }
    if (!e)
        e = (npu_complete_entry_t *)os_mem_malloc(sizeof(*e));
    if (!e) {
        NPU_ERR("os_mem_malloc failed\n");
        npu_thread_cond_broadcast(&ctx->done_event[vnpu]);
        return;
    }
    npu_mem_set(e, 0, sizeof(*e));
    e->info.handle = handle;
    e->info.task_id = task_id;
    e->info.result = result;
    if (sub && sub->copy) {
        const npu_hal_task_info_t *info = (const npu_hal_task_info_t *)sub->copy;

        e->info.callback = info->callback;
        e->info.user_data = info->user_data;
    } else {
        NPU_ERR("submit_data is null\n");
    }
    npu_lock_no_schedule_lock(&ctx->done_lock[vnpu]);
    list_add_tail(&e->list, &ctx->done_list[vnpu]);
    npu_lock_no_schedule_unlock(&ctx->done_lock[vnpu]);
    /* after the unlock: the waiter woken here takes the lock at once */
    npu_thread_cond_broadcast(&ctx->done_event[vnpu]);
}

/* The process's completion thread of `vnpu` waits here (on the seam's call thread of its
 * channel); the reply wakes it, and it calls the tasks' callbacks. */
u32 npu_hal1_get_task_complete_info(void __user *block, u32 vnpu, npu_file_ctx *ctx)
{
    /* The caller's block is only an address: its fields are reached by offset, never through a
     * pointer to a record that may not be there. */
    unsigned long ub = (unsigned long)block;
    u64 timeout_ms = 0;
    u32 num = 0;

    if (!ctx || vnpu >= NPU_VNPU_MAX)
        return NPU_ERR_ILLEGAL;
    if (!ub) {
        NPU_ERR("completion block is null\n");
        return NPU_ERR_ILLEGAL;
    }
    if (ZV_OSAL_DEV_copy_from_user(&timeout_ms,
                                   (const void __user *)(ub + offsetof(npu_hal_complete_block_t, timeout_ms)),
                                   sizeof(timeout_ms))) {
        NPU_ERR("ZV_OSAL_DEV_copy_from_user error\n");
        return NPU_ERR_ILLEGAL;
    }
    if (timeout_ms > 0xffffffffu)
        timeout_ms = 0xffffffffu;
    npu_lock_no_schedule_lock(&ctx->done_lock[vnpu]);
    while (list_empty(&ctx->done_list[vnpu])) {
        if (npu_thread_cond_waittime(&ctx->done_event[vnpu], &ctx->done_lock[vnpu], NPU_LOCK_NO_SCHEDULE,
                                     (u32)timeout_ms) &&
            list_empty(&ctx->done_list[vnpu])) {
            npu_lock_no_schedule_unlock(&ctx->done_lock[vnpu]);
            return (u32)-2;
        }
    }
    /* The records leave the list only once they reached the caller. */
    {
        npu_complete_entry_t *e;

        list_for_each_entry(e, &ctx->done_list[vnpu], list) {
            if (num == 4)
                break;
            ctx->staging[vnpu][num++] = e->info;
        }
    }
    npu_lock_no_schedule_unlock(&ctx->done_lock[vnpu]);
    if (ZV_OSAL_DEV_copy_to_user((void __user *)ub, ctx->staging[vnpu], sizeof(npu_hal_complete_info_t) * num) ||
        ZV_OSAL_DEV_copy_to_user((void __user *)(ub + offsetof(npu_hal_complete_block_t, num)), &num, sizeof(num))) {
        NPU_ERR("ZV_OSAL_DEV_copy_to_user error\n");
        return NPU_ERR_ILLEGAL;
    }
    npu_lock_no_schedule_lock(&ctx->done_lock[vnpu]);
    while (num-- > 0) {
        npu_complete_entry_t *e = list_first_entry(&ctx->done_list[vnpu], npu_complete_entry_t, list);

        list_del(&e->list);
        os_mem_free(e);
    }
    npu_lock_no_schedule_unlock(&ctx->done_lock[vnpu]);
    return 0;
}
