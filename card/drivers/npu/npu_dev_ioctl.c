/* "/dev/npu" request handling: the request number checked, the records copied between the
 * caller and the kernel, the driver operation called, its status answered. */
#include "npu_drv.h"

#include "npu_log.h"
#include "npu_monitor.h"
#include "npu_task_model.h"
#include "zv_cmm_kapi.h"

/* A longer name is cut rather than refused: of a 5000-byte name the first 4096 bytes are read, and
   the last of them is overwritten with the terminator. */
#define NPU_NAME_MAX 4096u
/* What the records of a request can legitimately hold, so that a hostile size is refused before
 * the kernel allocates for it: a share list names model handles; a task has at most one buffer
 * record per IO of a model (a u16 count) and a little copied content (the system's own callers
 * copy none); a CV run has at most NPU_CV_QUEUE_MAX queues of NPU_CV_QUEUE_BYTES each. */
#define NPU_SHARED_SRC_MAX NPU_MODEL_HANDLE_MAX
#define NPU_TASK_BUF_MAX 0xffffu
#define NPU_TASK_CONTENT_MAX 0x10000u
/* Upper bound for info_size in npu_hal1_create_task: the fixed records, the largest buffer table
   and the largest copied content together. */
#define NPU_TASK_INFO_MAX (NPU_TASK_COPY_DATA_OFFSET(NPU_TASK_BUF_MAX) + NPU_TASK_CONTENT_MAX)
#define NPU_CV_INFO_MAX (NPU_CV_COPY_DATA_OFFSET(NPU_CV_QUEUE_MAX) + (u64)NPU_CV_QUEUE_MAX * NPU_CV_QUEUE_BYTES)

/* The request number is passed along so that one handler can serve several requests, as
   npu_hal1_get_task_complete does for four of them. */
typedef u32 (*npu_ioctl_fn)(unsigned long arg, npu_file_ctx *ctx, u32 nr);

/* Any byte left uncopied turns into NPU_ERR_ILLEGAL, and `dst` may then be partly filled, so
   callers drop it on error. The length is not checked here: the caller must have bounded `n` to
   the size of `dst` first. */
static u32 copy_in(void *dst, unsigned long src, unsigned long n)
{
    if (ZV_OSAL_DEV_copy_from_user(dst, (const void __user *)src, n)) {
        NPU_ERR("ZV_OSAL_DEV_copy_from_user error\n");
        return NPU_ERR_ILLEGAL;
    }
    return 0;
}

static u32 copy_out(unsigned long dst, const void *src, unsigned long n)
{
    if (ZV_OSAL_DEV_copy_to_user((void __user *)dst, src, n)) {
        NPU_ERR("ZV_OSAL_DEV_copy_to_user error\n");
        return NPU_ERR_ILLEGAL;
    }
    return 0;
}

/* Swaps the two low bits' meaning on an inverted device: 1 becomes 2 and 2 becomes 1, while a mask
   with both bits set stays as it is. Higher bits pass through, so 5 becomes 6. */
static u32 flip_affinity(u32 affinity)
{
    if (is_npu_biglittle_inv() && (affinity & 3) != 3)
        affinity ^= 3;
    return affinity;
}

/* ---- bring-up ---- */

static u32 npu_hal1_init(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_hal_attr_t attr;
    u32 ret;

    (void)nr;
    if (ZV_OSAL_DEV_copy_from_user(&attr, (const void __user *)arg, sizeof(attr))) {
        NPU_ERR("NPU_IO_CTL_CMD_DEV_INIT: ZV_OSAL_DEV_copy_from_user error\n");
        return NPU_ERR_ILLEGAL;
    }
    /* The lock is held over the check, the whole bring-up and the count, so two first callers
       cannot both initialise the device. Every return below has to unlock. */
    npu_hal1_init_lock();
    if (g_npu_hal1_init_times >= 1 && is_npu_dev_init()) {
        /* Hard mode 2 with the inversion flag on is what callers know as mode 3, here and in
           npu_hal1_get_attr. The mode is put back into the caller's numbering before it is
           compared with the requested one. */
        u32 mode = get_npu_hard_mode() == 2 && is_npu_biglittle_inv() ? 3 : get_npu_hard_mode();

        if (mode != attr.hard_mode) {
            npu_hal1_init_unlock();
            NPU_ERR("repeatedly initialize npu with different npu attr\n");
            return NPU_ERR_ILLEGAL;
        }
    } else {
        /* Each stage that fails undoes the stages before it, so a failed first init can simply be
           tried again. */
        if (npu_dev_init(attr.hard_mode)) {
            npu_hal1_init_unlock();
            return NPU_ERR_FAILED;
        }
        if (model_container_init()) {
            npu_deinit();
            npu_hal1_init_unlock();
            return NPU_ERR_NOMEM;
        }
        npu_cv_outer_container_init();
        ret = npu_task_init();
        if (ret) {
            /* a launch thread that did start ends by itself; the management thread reclaims */
            npu_task_deinit();
            /* Neither the global nor the per-file count has been raised at this point, so a failed
               init leaves nothing for npu_hal1_deinit to count down. */
            model_container_deinit();
            npu_deinit();
            npu_cv_outer_container_deinit();
            npu_hal1_init_unlock();
            return ret;
        }
    }
    /* Both counts rise together: the global one decides when the NPU is taken down, the per-file
       one how many of those references this file may give back. */
    ++g_npu_hal1_init_times;
    ZV_OSAL_SYNC_atomic_inc(&ctx->init_count);
    npu_hal1_init_unlock();
    return 0;
}

static u32 npu_hal1_deinit(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    (void)arg;
    (void)nr;
    npu_hal1_init_lock();
    /* Only a file that initialised counts down, so it cannot take down another file's NPU. */
    if (ZV_OSAL_SYNC_atomic_read(&ctx->init_count) > 0) {
        ZV_OSAL_SYNC_atomic_dec(&ctx->init_count);
        /* Only the last reference tears down, still under the lock. With two files initialised
           once each, the first deinit takes the count from 2 to 1 and the second from 1 to 0,
           which runs the teardown. */
        if (g_npu_hal1_init_times > 0 && --g_npu_hal1_init_times == 0)
            __npu_hal1_deinit();
    }
    npu_hal1_init_unlock();
    return 0;
}

/* ---- handles ---- */

static u32 npu_hal1_create_handle(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    /* Everything the caller points to is first copied to kernel memory: share list, weight area
       record, model and name. The pointers start out NULL because the single exit at `out`
       releases whatever has been allocated by then. */
    npu_hal_handle_arg_t a;
    npu_prealloc_wbt_t prealloc;
    u64 *shared = NULL;
    void *blob = NULL;
    char *name = NULL;
    u32 ret, handle = 0;

    (void)nr;
    ret = copy_in(&a, arg, sizeof(a));
    if (ret)
        return ret;
    /* The count is bounded before it sizes the allocation and the copy. A count without an address
       is not an error; it is reset to 0 below. */
    if (a.shared_srcs_addr && a.shared_src_num > NPU_SHARED_SRC_MAX) {
        NPU_ERR("share list of %u handles is more than %u\n", a.shared_src_num, NPU_SHARED_SRC_MAX);
        return NPU_ERR_ILLEGAL;
    }
    if (a.shared_srcs_addr && a.shared_src_num) {
        shared = (u64 *)os_mem_malloc(8ul * a.shared_src_num);
        if (!shared) {
            NPU_ERR("os_mem_malloc failed\n");
            return NPU_ERR_NOMEM;
        }
        ret = copy_in(shared, (unsigned long)a.shared_srcs_addr, 8ul * a.shared_src_num);
        if (ret)
            goto out;
        /* Weights are shared between handles of one process only; a source that is not the
         * caller's fails the creation as one that is gone does. */
        if (npu_handle_owner_check((u32)shared[0], ctx, "share weights")) {
            ret = NPU_ERR_NOMEM;
            goto out;
        }
    } else {
        /* Keeps a count that came without a list from reaching npu_task_create_handle next to a
           NULL `shared`. */
        a.shared_src_num = 0;
    }
    if (a.prealloc_wbt_addr) {
        /* Only 24 bytes come from the caller, so the record is cleared first and whatever lies
           beyond them is zero instead of stack content. In the range check that follows, a size of
           0 is tested as one byte, so the start address is checked even for an empty area. */
        npu_mem_set(&prealloc, 0, sizeof(prealloc));
        ret = copy_in(&prealloc, (unsigned long)a.prealloc_wbt_addr, 24);
        if (ret)
            goto out;
        /* The NPU reads the weights there by physical address. */
        if (zv_is_phys_in_partition(prealloc.phys, prealloc.size ? prealloc.size : 1)) {
            NPU_ERR("weight area [0x%llx, +0x%x) is not in contiguous card memory\n",
                    (unsigned long long)prealloc.phys, prealloc.size);
            ret = NPU_ERR_ILLEGAL;
            goto out;
        }
    }
    /* An empty model is refused here, before a zero-sized allocation is attempted. */
    if (a.model_size == 0) {
        ret = NPU_ERR_ILLEGAL;
        goto out;
    }
    blob = zv_os_mem_vmalloc(NPU_MOD_ID, a.model_size);
    if (!blob) {
        NPU_ERR("zv_os_mem_vmalloc failed\n");
        ret = NPU_ERR_NOMEM;
        goto out;
    }
    ret = copy_in(blob, (unsigned long)a.model_addr, a.model_size);
    if (ret)
        goto out;
    if (is_npu_biglittle_inv() && (a.affinity & 3) != 3)
        a.affinity ^= 3;
    /* The length counts the terminator, so a length of 1 is an empty name and is treated like no
       name at all. */
    if (a.name_len > 1 && a.name_addr) {
        u32 len = a.name_len > NPU_NAME_MAX ? NPU_NAME_MAX : a.name_len;

        name = (char *)os_mem_malloc(len);
        /* Failing to allocate the name does not fail the creation: the handle is then created with
           a NULL name. A name that cannot be read from the caller does fail it. */
        if (name) {
            ret = copy_in(name, (unsigned long)a.name_addr, len);
            if (ret)
                goto out;
            /* The caller's bytes need not end in a zero, so the last one is forced; the name is
               then a proper string whatever was copied. */
            name[len - 1] = '\0';
        }
    }
    ret = npu_task_create_handle(&handle, shared, a.shared_src_num, blob, a.model_size,
                                 a.prealloc_wbt_addr ? &prealloc : NULL, a.affinity, name);
    if (!ret) {
        /* The owner is recorded before the handle number is written out, so a request that uses
           the number at once already finds it. */
        npu_handle_owner_set(handle, ctx->tgid);
        ret = copy_out((unsigned long)a.handle_addr, &handle, sizeof(handle));
    }
/* Reached on success as well as on failure. The model copy, the share list and the name are freed
   even when the handle was created, so nothing that outlives this call may point into them. */
out:
    os_mem_free(shared);
    os_mem_free(name);
    if (blob)
        zv_os_mem_vfree(NPU_MOD_ID, blob);
    return ret;
}

static u32 npu_hal1_destroy_handle(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    /* Ownership is taken away first; when that fails its error is returned and the handle is not
       destroyed. */
    u32 ret = npu_handle_owner_take((u32)arg, ctx);

    (void)nr;
    return ret ? ret : npu_task_destroy_handle((u32)arg);
}

/* ---- tasks ---- */

/* Copies `n` bytes from the user address in *addr to `copy` + *at when they fit in its `size`
 * bytes, points *addr at the copy and moves *at behind it. */
static u32 copy_behind(u8 *copy, u32 size, u64 *at, u64 *addr, u32 n)
{
    u32 ret;

    /* The sum is formed in 64 bits, so a huge `n` cannot wrap past the check. With size 100 and
       *at 90, 10 bytes fit exactly and 11 are refused. */
    if (*at + n > size) {
        NPU_ERR("contents exceed the %u bytes of the copy\n", size);
        return NPU_ERR_ILLEGAL;
    }
    /* On failure *addr and *at keep their old values; they move only after the bytes have arrived. */
    ret = copy_in(copy + *at, (unsigned long)*addr, n);
    if (ret)
        return ret;
    *addr = (u64)(uintptr_t)(copy + *at);
    *at += n;
    return 0;
}

/* Builds the kernel copy of a task in `copy` (`size` bytes); every copy stays inside it. */
static u32 npu_hal1_parse_npu_task_info(u8 *copy, u32 size, unsigned long user)
{
    /* The copy is one block: task record, IO record, buffer records, extension record, then the
       contents of the buffers that are copied. Each record is read from the address found in the
       one before it, and the kernel pointers are put in at the end. */
    npu_hal_task_info_t *info = (npu_hal_task_info_t *)copy;
    ZV_NPU_SDK_IO_T *io = (ZV_NPU_SDK_IO_T *)(copy + NPU_TASK_COPY_IO_OFFSET);
    ZV_NPU_SDK_BUF_T *bufs = (ZV_NPU_SDK_BUF_T *)(copy + NPU_TASK_COPY_BUF_OFFSET);
    ZV_NPU_ASYNC_TASK_EXT_PARAM_T *ext;
    u64 at, need;
    u32 i, ret;

    /* Guarantees room for the records that do not depend on the buffer count, because they are
       written before that count is known. */
    if (size < NPU_TASK_COPY_DATA_OFFSET(0))
        return NPU_ERR_ILLEGAL;
    NPU_DBG("copy npu_hal_task_info_t, size = %lu\n", (unsigned long)sizeof(*info));
    ret = copy_in(info, user, sizeof(*info));
    if (ret)
        return ret;
    NPU_DBG("copy ZV_NPU_SDK_IO_T, size = %lu\n", (unsigned long)sizeof(*io));
    ret = copy_in(io, (unsigned long)info->io, sizeof(*io));
    if (ret)
        return ret;
    need = NPU_TASK_COPY_DATA_OFFSET(io->nBufNum);
    /* nBufNum comes from the caller and has just been read, so it is checked before it sizes the
       copy of the buffer table or places the extension record. io_num may equal nBufNum, in which
       case no contents are copied. */
    if (need > size || info->io_num > io->nBufNum || io->nBufNum > NPU_TASK_BUF_MAX) {
        NPU_ERR("task record of %u buffers does not fit %u bytes\n", io->nBufNum, size);
        return NPU_ERR_ILLEGAL;
    }
    NPU_DBG("copy ZV_NPU_SDK_BUF_T, size = %lu\n", (unsigned long)sizeof(*bufs) * io->nBufNum);
    ret = copy_in(bufs, (unsigned long)io->pBuf, sizeof(*bufs) * io->nBufNum);
    if (ret)
        return ret;
    ext = (ZV_NPU_ASYNC_TASK_EXT_PARAM_T *)(copy + NPU_TASK_COPY_EXT_OFFSET(io->nBufNum));
    NPU_DBG("copy ZV_NPU_ASYNC_TASK_EXT_PARAM_T, size = %lu\n", (unsigned long)sizeof(*ext));
    ret = copy_in(ext, (unsigned long)info->ext_param, sizeof(*ext));
    if (ret)
        return ret;
    at = need;
    /* The first io_num buffers keep the addresses the caller gave; the contents of the remaining
       ones are packed behind the extension record. With io_num 3 and nBufNum 5, buffers 3 and 4
       are copied, the second directly after the first. */
    for (i = info->io_num; i < io->nBufNum; ++i) {
        NPU_DBG("pBuf[%u], size = %u\n", i, bufs[i].nSize);
        ret = copy_behind(copy, size, &at, &bufs[i].virAddr, bufs[i].nSize);
        if (ret)
            return ret;
    }
    /* These fields held user addresses needed by the copies above, so they can be redirected to
       the kernel copy only now. A caller of this function may follow them only when it returned 0. */
    info->io = (u64)(uintptr_t)io;
    io->pBuf = (u64)(uintptr_t)bufs;
    info->ext_param = (u64)(uintptr_t)ext;
    return 0;
}

/* On the seam's call thread of the caller's channel: copies the task in and queues it for the
 * launch thread of the vNPU it is given (npu_task.c, push). */
static u32 npu_hal1_create_task(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_hal_task_arg_t a;
    npu_hal_submit_t *sub;
    npu_hal_task_info_t *info;
    ZV_NPU_SDK_IO_T *io;
    u32 ret, task_id = 0;
    u64 id_addr;

    (void)nr;
    sub = (npu_hal_submit_t *)os_mem_malloc(sizeof(*sub));
    if (!sub) {
        NPU_ERR("os_mem_malloc failed\n");
        return NPU_ERR_NOMEM;
    }
    /* Cleared before the first jump to `fail`, which frees sub->copy and sub->entry and would
       otherwise act on random pointers. */
    npu_mem_set(sub, 0, sizeof(*sub));
    ret = copy_in(&a, arg, sizeof(a));
    if (ret)
        goto fail;
    /* The size is chosen by the caller, so it is held between the fixed records and the largest
       legitimate task before it is used to allocate. */
    if (a.info_size < NPU_TASK_COPY_DATA_OFFSET(0) || a.info_size > NPU_TASK_INFO_MAX) {
        NPU_ERR("task copy of %u bytes is outside [%u, %llu]\n", a.info_size, (u32)NPU_TASK_COPY_DATA_OFFSET(0),
                (unsigned long long)NPU_TASK_INFO_MAX);
        ret = NPU_ERR_ILLEGAL;
        goto fail;
    }
    sub->copy = (u8 *)os_mem_malloc(a.info_size);
    sub->entry = (npu_complete_entry_t *)os_mem_malloc(sizeof(*sub->entry));
    if (!sub->copy || !sub->entry) {
        NPU_ERR("os_mem_malloc error\n");
        ret = NPU_ERR_NOMEM;
        goto fail;
    }
    ret = npu_hal1_parse_npu_task_info(sub->copy, a.info_size, (unsigned long)a.info_addr);
    if (ret)
        goto fail;
    info = (npu_hal_task_info_t *)sub->copy;
    /* The handle is checked in the kernel copy, which is also what the submission reads; the
       caller can no longer change it in between. */
    ret = npu_handle_owner_check(info->handle, ctx, "task");
    if (ret)
        goto fail;
    io = (ZV_NPU_SDK_IO_T *)(uintptr_t)info->io;
    sub->data.buffers = io->pBuf;
    sub->data.buffer_num = io->nBufNum;
    sub->data.done_fn = inner_npu_task_finish;
    sub->data.done_arg = ctx;
    sub->file = ctx;
    /* Once submitted, the task may end and its copy be freed before this call returns. */
    id_addr = info->task_id_addr;
    /* Taken before the submission because the task can finish before npu_task_submit_v1 returns,
       and its completion works with the same file context. A failed submission gives it back. */
    npu_hal1_task_group_get(ctx);
    ret = npu_task_submit_v1(info->handle, &task_id, &sub->data,
                             (ZV_NPU_ASYNC_TASK_EXT_PARAM_T *)(uintptr_t)info->ext_param,
                             npu_hal1_free_task_submit_data, sub);
    if (ret) {
        npu_hal1_task_group_free(ctx);
        goto fail;
    }
    /* The task is already queued here, so a failed write of its id is only logged and the call
       still succeeds. Jumping to `fail` would free memory that the running task uses. */
    if (ZV_OSAL_DEV_copy_to_user((void __user *)(uintptr_t)id_addr, &task_id, sizeof(task_id)))
        NPU_ERR("ZV_OSAL_DEV_copy_to_user error\n");
    return 0;
/* Only for a task that was not submitted. After a successful submission `sub` and what it holds
   belong to the task and are released through npu_hal1_free_task_submit_data. */
fail:
    os_mem_free(sub->entry);
    os_mem_free(sub->copy);
    os_mem_free(sub);
    return ret;
}

static u32 npu_hal1_cancel_task(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    (void)nr;
    return npu_task_cancel_run_of((u32)arg, npu_task_of_process, ctx);
}

static u32 npu_hal1_get_task_complete(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    /* The request numbers of the four vNPUs are not consecutive: 0x0e, 0x0f, 0x14 and 0x15 stand
       for vNPU 0, 1, 2 and 3. */
    u32 vnpu = nr == 0x0e ? 0 : nr == 0x0f ? 1 : nr == 0x14 ? 2 : 3;

    return npu_hal1_get_task_complete_info((void __user *)arg, vnpu, ctx);
}

/* The kernel copy of a CV run: the task record, its queue records, then every queue's words. */
static u32 npu_hal1_parse_npu_cv_task(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_hal_task_arg_t a;
    npu_hal_cv_task_t *task;
    npu_hal_cv_queue_t *queues;
    u8 *copy;
    u64 at;
    u32 ret, i;

    (void)ctx;
    (void)nr;
    ret = copy_in(&a, arg, sizeof(a));
    if (ret)
        return ret;
    if (a.info_size < NPU_CV_COPY_QUEUE_OFFSET || a.info_size > NPU_CV_INFO_MAX) {
        NPU_ERR("CV copy of %u bytes is outside [%u, %llu]\n", a.info_size, NPU_CV_COPY_QUEUE_OFFSET,
                (unsigned long long)NPU_CV_INFO_MAX);
        return NPU_ERR_ILLEGAL;
    }
    copy = (u8 *)os_mem_malloc(a.info_size);
    if (!copy) {
        NPU_ERR("os_mem_malloc error\n");
        return NPU_ERR_NOMEM;
    }
    task = (npu_hal_cv_task_t *)copy;
    queues = (npu_hal_cv_queue_t *)(copy + NPU_CV_COPY_QUEUE_OFFSET);
    ret = copy_in(task, (unsigned long)a.info_addr, sizeof(*task));
    if (ret)
        goto out;
    /* Start of the words behind queue_num queue records. Comparing it with the size of the copy
       also proves that the queue records themselves fit, before they are read. */
    at = NPU_CV_COPY_DATA_OFFSET(task->queue_num);
    if (at > a.info_size) {
        ret = NPU_ERR_ILLEGAL;
        goto out;
    }
    ret = copy_in(queues, (unsigned long)task->queues_addr, sizeof(*queues) * task->queue_num);
    if (ret)
        goto out;
    for (i = 0; i < task->queue_num; ++i) {
        /* The words of the queues are packed one behind the other, and each words_addr is changed
           from the user address to its place in the copy. */
        ret = copy_behind(copy, a.info_size, &at, &queues[i].words_addr, queues[i].size);
        if (ret)
            goto out;
    }
    task->queues_addr = (u64)(uintptr_t)queues;
    /* The copy is freed as soon as this returns, so the run must have finished with the record and
       the queue words by then. */
    ret = npu_cv_outer_export_run(task);
out:
    os_mem_free(copy);
    return ret;
}

/* ---- model queries ---- */

static u32 npu_hal1_model_has_dynamic_params(void *rec)
{
    const npu_hal_handle_query_t *q = (const npu_hal_handle_query_t *)rec;
    /* The answer is 0 for every handle. The handle itself is not used, which is why the table
       lists this request without an ownership check. */
    u32 zero = 0;

    copy_out((unsigned long)q->result_addr, &zero, sizeof(zero));
    return 0;
}

static u32 npu_hal1_reset(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    (void)arg;
    (void)ctx;
    (void)nr;
    return npu_hal1_hard_reset(); /* the reset's status, not always 0 */
}

static u32 npu_hal1_get_attr(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_hal_attr_t attr;

    (void)ctx;
    (void)nr;
    if (!is_npu_dev_init())
        return NPU_ERR_NOT_INIT;
    npu_mem_set(&attr, 0, sizeof(attr));
    attr.hard_mode = get_npu_hard_mode() == 2 && is_npu_biglittle_inv() ? 3 : get_npu_hard_mode();
    return copy_out(arg, &attr, sizeof(attr));
}

static u32 npu_hal1_get_model_type(void *rec)
{
    const npu_hal_handle_query_t *q = (const npu_hal_handle_query_t *)rec;
    u32 type = 0, ret;

    if (!is_npu_dev_init())
        return NPU_ERR_NOT_INIT;
    ret = model_get_virtual_npu_type(q->handle, &type);
    if (ret)
        return ret;
    return copy_out((unsigned long)q->result_addr, &type, sizeof(type));
}

static u32 npu_hal1_show_cycle_info(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    (void)arg;
    (void)ctx;
    (void)nr;
    npu_get_statistic_info();
    npu_show_cycle_info();
    return 0;
}

static u32 npu_hal1_get_work_cycle(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_cycle_info_t rec;

    (void)ctx;
    (void)nr;
    /* Cleared first, so that fields left unset go to the caller as zero and not as old stack
       content. */
    npu_mem_set(&rec, 0, sizeof(rec));
    npu_get_cycle_info(&rec);
    copy_out(arg, &rec, sizeof(rec));
    return 0;
}

static u32 cal_wbt_name_total_size(void *rec)
{
    npu_hal_wbt_name_size_t *r = (npu_hal_wbt_name_size_t *)rec;
    char **names = NULL;
    u32 count = 0, i, ret;
    u64 total;

    /* The names belong to the model: it is held while they are read. */
    if (model_occupy(r->handle))
        return NPU_ERR_HANDLE;
    ret = model_wbt_params_list(r->handle, &names, &count);
    /* The size covers a table of 8-byte pointers followed by the strings with their terminators.
       For the names "ab" and "c" that is 16 + 3 + 2 = 21 bytes. A missing name counts as an empty
       string, one byte. */
    total = 8ull * count;
    for (i = 0; !ret && i < count; ++i)
        total += (names && names[i] ? npu_strlen(names[i]) : 0) + 1;
    model_release(r->handle);
    r->total_size = (u32)total;
    return ret;
}

static u32 get_wbt_name_info(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_hal_wbt_name_info_t r;
    char **names = NULL;
    u32 count = 0, i, ret = copy_in(&r, arg, sizeof(r));
    u64 at;

    (void)ctx;
    (void)nr;
    if (ret)
        return ret;
    /* This request is handled through its argument word, so record_request does not check the
       owner for it and it has to be done here. */
    ret = npu_handle_owner_check(r.handle, ctx, "weight names");
    if (ret)
        return ret;
    if (model_occupy(r.handle))
        return NPU_ERR_HANDLE;
    ret = model_wbt_params_list(r.handle, &names, &count);
    if (!ret) {
        r.num = count;
        ret = copy_out(arg, &r, sizeof(r));
    }
    /* Strings start right behind the pointer table, in the layout that cal_wbt_name_total_size
       adds up. With buf_addr 0x1000 and the names "ab" and "c", the strings go to 0x1010 and
       0x1013, and those two values fill the table at 0x1000 and 0x1008. */
    at = r.buf_addr + 8ull * count;
    for (i = 0; !ret && i < count; ++i) {
        const char *n = names && names[i] ? names[i] : "";
        u64 len = npu_strlen(n) + 1;

        /* Each string is written before the pointer to it, and the first failed copy ends the
           loop. The pointers stored are addresses in the caller's memory, never kernel ones. */
        ret = copy_out((unsigned long)at, n, (unsigned long)len);
        if (!ret)
            ret = copy_out((unsigned long)(r.buf_addr + 8ull * i), &at, sizeof(at));
        at += len;
    }
    /* Pairs with model_occupy on every path after it, including failed copies; the names must not
       be touched beyond this line. */
    model_release(r.handle);
    return ret;
}

static u32 get_model_cmm_info(void *rec)
{
    const npu_hal_handle_query_t *q = (const npu_hal_handle_query_t *)rec;
    u32 fig[3] = {0, 0, 0};

    /* Whatever error the query gives, the caller sees NPU_ERR_ILLEGAL. On success all three
       figures are written to result_addr in one copy of 12 bytes. */
    if (model_get_cmm_info(q->handle, &fig[0], &fig[1], &fig[2]))
        return NPU_ERR_ILLEGAL;
    return copy_out((unsigned long)q->result_addr, fig, sizeof(fig));
}

static u32 get_model_vm_info(void *rec)
{
    npu_hal_vm_info_t *r = (npu_hal_vm_info_t *)rec;

    return model_get_vm_consumption(r->handle, &r->vm_size, &r->reserved);
}

static u32 npu_hal1_get_vnpu_num(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    u32 n = npu_get_real_vnpu_num();

    (void)ctx;
    (void)nr;
    if (ZV_OSAL_DEV_copy_to_user((void __user *)arg, &n, sizeof(n)))
        NPU_ERR("copy_to_user error\n");
    return 0;
}

static u32 get_npu_affinity(void *rec)
{
    npu_hal_affinity_t *r = (npu_hal_affinity_t *)rec;
    u32 ret = model_get_affinity(r->handle, &r->affinity);

    /* Turned back into the caller's numbering, as set_npu_affinity turns it the other way. After a
       failed query the value does not matter, since the record is then not copied out. */
    r->affinity = flip_affinity(r->affinity);
    return ret;
}

static u32 set_npu_affinity(void *rec)
{
    const npu_hal_affinity_t *r = (const npu_hal_affinity_t *)rec;

    return model_set_affinity(r->handle, flip_affinity(r->affinity));
}

static u32 get_npu_ocm_base(void *rec)
{
    npu_hal_ocm_info_t *r = (npu_hal_ocm_info_t *)rec;
    /* Only the physical base is requested; the kernel address is left out by passing NULL. The
       size is queried only if the base was found, and the first error is the one returned. */
    u32 ret = get_vnpu_ocm_base(r->vnpu, NULL, &r->ocm_base);

    return ret ? ret : get_vnpu_ocm_size(r->vnpu, &r->ocm_size);
}

static u32 get_npu_sync_info(void *rec)
{
    npu_hal_sync_info_t *r = (npu_hal_sync_info_t *)rec;

    return get_vnpu_isp_sync_info(r->vnpu, &r->sync_id, &r->sync_num);
}

static u32 npu_hal1_set_debug_info(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_debug_conf_t *conf = (npu_debug_conf_t *)os_mem_malloc(sizeof(*conf));
    u32 ret;

    (void)ctx;
    (void)nr;
    if (!conf)
        return NPU_ERR_NOMEM;
    if (ZV_OSAL_DEV_copy_from_user(conf, (const void __user *)arg, sizeof(*conf))) {
        NPU_ERR("NPU_IO_CTL_CMD_SET_DEBUG_INFO: ZV_OSAL_DEV_copy_from_user error\n");
        os_mem_free(conf);
        return NPU_ERR_ILLEGAL;
    }
    /* The configuration is freed right after this call, so npu_set_debug_conf must not keep a
       pointer to it. */
    ret = npu_set_debug_conf(conf);
    os_mem_free(conf);
    return ret;
}

static u32 set_npu_fbcdc_config(void *rec)
{
    const npu_hal_fbcdc_conf_t *r = (const npu_hal_fbcdc_conf_t *)rec;

    return npu_dev_fbcdc_config(r->enable_a != 0, r->enable_b != 0);
}

/* Each request: a handler of the argument word, or one of the kernel copy of its record (copied
 * in, and back out with `out` when the handler succeeded); `owned`: the record starts with a
 * model handle, which must be the caller's process's. */
typedef u32 (*npu_record_fn)(void *rec);
/* Exactly one of the two function pointers is set in an entry built by the macros below. `out` and
   `owned` matter only for record handlers; a handler of the argument word does its own copies and
   checks. */
typedef struct npu_ioctl_entry {
    npu_ioctl_fn fn;
    npu_record_fn rec_fn;
    u8 out;
    u8 owned;
} npu_ioctl_entry_t;

#define ARG(f) {f, NULL, 0, 0}
#define REC_IN(f) {NULL, f, 0, 1}
#define REC_INOUT(f) {NULL, f, 1, 1}
/* The _ANY forms are for records that do not begin with a model handle, or whose handle is not
   used. Choosing one of them for a record that acts on a model would skip the ownership check. */
#define REC_IN_ANY(f) {NULL, f, 0, 0}
#define REC_INOUT_ANY(f) {NULL, f, 1, 0}

/* Indexed by request number. 0x04 has no entry, so both its pointers are NULL and
   npu_kernel_dev_ioctl refuses it. A new request past 0x1c needs a larger array here and the same
   bound there. */
static const npu_ioctl_entry_t g_npu_ioctl_table[0x1d] = {
    [0x00] = ARG(npu_hal1_init),
    [0x01] = ARG(npu_hal1_deinit),
    [0x02] = ARG(npu_hal1_create_handle),
    [0x03] = ARG(npu_hal1_create_task),
    [0x05] = ARG(npu_hal1_cancel_task),
    [0x06] = ARG(npu_hal1_destroy_handle),
    [0x07] = REC_IN_ANY(npu_hal1_model_has_dynamic_params),
    [0x08] = ARG(npu_hal1_reset),
    [0x09] = ARG(npu_hal1_get_attr),
    [0x0a] = REC_IN(npu_hal1_get_model_type),
    [0x0b] = ARG(npu_hal1_parse_npu_cv_task),
    [0x0c] = ARG(npu_hal1_show_cycle_info),
    [0x0d] = ARG(npu_hal1_get_work_cycle),
    [0x0e] = ARG(npu_hal1_get_task_complete),
    [0x0f] = ARG(npu_hal1_get_task_complete),
    [0x10] = REC_INOUT(cal_wbt_name_total_size),
    [0x11] = ARG(get_wbt_name_info),
    [0x12] = REC_IN(get_model_cmm_info),
    [0x13] = REC_INOUT(get_model_vm_info),
    [0x14] = ARG(npu_hal1_get_task_complete),
    [0x15] = ARG(npu_hal1_get_task_complete),
    [0x16] = ARG(npu_hal1_get_vnpu_num),
    [0x17] = REC_INOUT(get_npu_affinity),
    [0x18] = REC_IN(set_npu_affinity),
    [0x19] = REC_INOUT_ANY(get_npu_ocm_base),
    [0x1a] = REC_INOUT_ANY(get_npu_sync_info),
    [0x1b] = ARG(npu_hal1_set_debug_info),
    [0x1c] = REC_IN_ANY(set_npu_fbcdc_config),
};

static u32 record_request(const npu_ioctl_entry_t *e, unsigned long arg, u32 size, const npu_file_ctx *ctx)
{
    /* An array of u64 gives the record the alignment its 64-bit fields need. It holds 32 bytes,
       and a larger request is refused before anything is copied. */
    u64 rec[4]; /* the largest of these records is 24 bytes */
    u32 ret;

    if (size > sizeof(rec))
        return NPU_ERR_ILLEGAL;
    /* If the request carries fewer bytes than the handler's record, the rest reads as zero. */
    npu_mem_set(rec, 0, sizeof(rec));
    ret = copy_in(rec, arg, size);
    if (ret)
        return ret;
    if (e->owned) {
        u32 handle;

        /* An owned record has its handle in the first four bytes. The handler reads the same
           kernel copy, so the handle checked is the handle used. */
        npu_mem_copy(&handle, rec, sizeof(handle));
        ret = npu_handle_owner_check(handle, ctx, "query");
        if (ret)
            return ret;
    }
    ret = e->rec_fn(rec);
    /* The record goes back only after success, so a failed request leaves the caller's memory
       unchanged. */
    if (!ret && e->out)
        ret = copy_out(arg, rec, size);
    return ret;
}

long npu_kernel_dev_ioctl(unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file)
{
    npu_file_ctx *ctx = file ? (npu_file_ctx *)file->private_data : NULL;
    u32 nr = cmd & 0xff;
    int size = npu_ioctl_arg_size(cmd);
    /* The bound equals the size of the table, so an unknown number gives NULL and is refused below
       instead of reading past the end. */
    const npu_ioctl_entry_t *e = nr < 0x1d ? &g_npu_ioctl_table[nr] : NULL;

    /* Handlers use ctx without testing it, so a missing file or file context has to be stopped
       here. */
    if (!ctx || size < 0 || !e || (!e->fn && !e->rec_fn)) {
        NPU_ERR("invalid cmd 0x%x\n", cmd);
        return (long)NPU_ERR_ILLEGAL;
    }
    /* The u32 status passes through int so that it is sign-extended: with a 64-bit long, a status
       of 0x80000001 is returned as a negative number and not as a large positive one. */
    return (long)(int)(e->fn ? e->fn(arg, ctx, nr) : record_request(e, arg, (u32)size, ctx));
}
