/* "/dev/npu" request handling: the request number checked, the records copied between the
 * caller and the kernel, the driver operation called, its status answered. */
#include "npu_drv.h"

#include "npu_log.h"
#include "npu_monitor.h"
#include "npu_task_model.h"

#define NPU_NAME_MAX 4096u
#define NPU_TASK_COPY_MAX (64u << 20)

typedef u32 (*npu_ioctl_fn)(unsigned long arg, npu_file_ctx *ctx, u32 nr);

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
    npu_hal1_init_lock();
    if (g_npu_hal1_init_times >= 1 && is_npu_dev_init()) {
        u32 mode = get_npu_hard_mode() == 2 && is_npu_biglittle_inv() ? 3 : get_npu_hard_mode();

        if (mode != attr.hard_mode) {
            npu_hal1_init_unlock();
            NPU_ERR("repeatedly initialize npu with different npu attr\n");
            return NPU_ERR_ILLEGAL;
        }
    } else {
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
            model_container_deinit();
            npu_deinit();
            npu_cv_outer_container_deinit();
            npu_hal1_init_unlock();
            return ret;
        }
    }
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
        if (g_npu_hal1_init_times > 0 && --g_npu_hal1_init_times == 0)
            __npu_hal1_deinit();
    }
    npu_hal1_init_unlock();
    return 0;
}

/* ---- handles ---- */

static u32 npu_hal1_create_handle(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_hal_handle_arg_t a;
    npu_prealloc_wbt_t prealloc;
    u64 *shared = NULL;
    void *blob = NULL;
    char *name = NULL;
    u32 ret, handle = 0;

    (void)ctx;
    (void)nr;
    ret = copy_in(&a, arg, sizeof(a));
    if (ret)
        return ret;
    if (a.shared_srcs_addr) {
        if (a.shared_src_num == 0 || a.shared_src_num > NPU_MODEL_HANDLE_MAX)
            return NPU_ERR_ILLEGAL;
        shared = (u64 *)os_mem_malloc(8ul * a.shared_src_num);
        if (!shared) {
            NPU_ERR("os_mem_malloc failed\n");
            return NPU_ERR_NOMEM;
        }
        ret = copy_in(shared, (unsigned long)a.shared_srcs_addr, 8ul * a.shared_src_num);
        if (ret)
            goto out;
    } else {
        a.shared_src_num = 0;
    }
    if (a.prealloc_wbt_addr) {
        npu_mem_set(&prealloc, 0, sizeof(prealloc));
        ret = copy_in(&prealloc, (unsigned long)a.prealloc_wbt_addr, 24);
        if (ret)
            goto out;
    }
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
    if (a.name_len > 1 && a.name_addr) {
        u32 len = a.name_len > NPU_NAME_MAX ? NPU_NAME_MAX : a.name_len;

        name = (char *)os_mem_malloc(len);
        if (name) {
            ret = copy_in(name, (unsigned long)a.name_addr, len);
            if (ret)
                goto out;
            name[len - 1] = '\0';
        }
    }
    ret = npu_task_create_handle(&handle, shared, a.shared_src_num, blob, a.model_size,
                                 a.prealloc_wbt_addr ? &prealloc : NULL, a.affinity, name);
    if (!ret)
        ret = copy_out((unsigned long)a.handle_addr, &handle, sizeof(handle));
out:
    os_mem_free(shared);
    os_mem_free(name);
    if (blob)
        zv_os_mem_vfree(NPU_MOD_ID, blob);
    return ret;
}

static u32 npu_hal1_destroy_handle(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    (void)ctx;
    (void)nr;
    return npu_task_destroy_handle((u32)arg);
}

/* ---- tasks ---- */

/* Builds the kernel copy of a task in `copy` (`size` bytes); every copy stays inside it. */
static u32 npu_hal1_parse_npu_task_info(u8 *copy, u32 size, unsigned long user)
{
    npu_hal_task_info_t *info = (npu_hal_task_info_t *)copy;
    ZV_NPU_SDK_IO_T *io = (ZV_NPU_SDK_IO_T *)(copy + NPU_TASK_COPY_IO_OFFSET);
    ZV_NPU_SDK_BUF_T *bufs = (ZV_NPU_SDK_BUF_T *)(copy + NPU_TASK_COPY_BUF_OFFSET);
    ZV_NPU_ASYNC_TASK_EXT_PARAM_T *ext;
    u64 at, need;
    u32 i, ret;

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
    if (need > size || info->io_num > io->nBufNum) {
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
    for (i = info->io_num; i < io->nBufNum; ++i) {
        NPU_DBG("pBuf[%u], size = %u\n", i, bufs[i].nSize);
        if (at + bufs[i].nSize > size) {
            NPU_ERR("task buffers exceed %u bytes\n", size);
            return NPU_ERR_ILLEGAL;
        }
        ret = copy_in(copy + at, (unsigned long)bufs[i].virAddr, bufs[i].nSize);
        if (ret)
            return ret;
        bufs[i].virAddr = (u64)(uintptr_t)(copy + at);
        at += bufs[i].nSize;
    }
    info->io = (u64)(uintptr_t)io;
    io->pBuf = (u64)(uintptr_t)bufs;
    info->ext_param = (u64)(uintptr_t)ext;
    return 0;
}

static u32 npu_hal1_create_task(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_hal_task_arg_t a;
    npu_hal_submit_t *sub;
    npu_hal_task_info_t *info;
    ZV_NPU_SDK_IO_T *io;
    u32 ret, task_id = 0;

    (void)nr;
    sub = (npu_hal_submit_t *)os_mem_malloc(sizeof(*sub));
    if (!sub) {
        NPU_ERR("os_mem_malloc failed\n");
        return NPU_ERR_NOMEM;
    }
    npu_mem_set(sub, 0, sizeof(*sub));
    ret = copy_in(&a, arg, sizeof(a));
    if (ret)
        goto fail;
    if (a.info_size < NPU_TASK_COPY_DATA_OFFSET(0) || a.info_size > NPU_TASK_COPY_MAX) {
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
    io = (ZV_NPU_SDK_IO_T *)(uintptr_t)info->io;
    sub->data.buffers = io->pBuf;
    sub->data.buffer_num = io->nBufNum;
    sub->data.done_fn = inner_npu_task_finish;
    sub->data.done_arg = ctx;
    sub->file = ctx;
    npu_hal1_task_group_get(ctx);
    ret = npu_task_submit_v1(info->handle, &task_id, &sub->data,
                             (ZV_NPU_ASYNC_TASK_EXT_PARAM_T *)(uintptr_t)info->ext_param,
                             npu_hal1_free_task_submit_data, sub);
    if (ret) {
        npu_hal1_task_group_free(ctx);
        goto fail;
    }
    if (ZV_OSAL_DEV_copy_to_user((void __user *)(uintptr_t)info->task_id_addr, &task_id, sizeof(task_id)))
        NPU_ERR("ZV_OSAL_DEV_copy_to_user error\n");
    return 0;
fail:
    os_mem_free(sub->entry);
    os_mem_free(sub->copy);
    os_mem_free(sub);
    return ret;
}

static u32 npu_hal1_cancel_task(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    (void)ctx;
    (void)nr;
    return npu_task_cancel_run((u32)arg);
}

static u32 npu_hal1_get_task_complete(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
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
    if (a.info_size < NPU_CV_COPY_QUEUE_OFFSET || a.info_size > NPU_TASK_COPY_MAX)
        return NPU_ERR_ILLEGAL;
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
    at = NPU_CV_COPY_DATA_OFFSET(task->queue_num);
    if (at > a.info_size) {
        ret = NPU_ERR_ILLEGAL;
        goto out;
    }
    ret = copy_in(queues, (unsigned long)task->queues_addr, sizeof(*queues) * task->queue_num);
    if (ret)
        goto out;
    for (i = 0; i < task->queue_num; ++i) {
        if (at + queues[i].size > a.info_size) {
            ret = NPU_ERR_ILLEGAL;
            goto out;
        }
        ret = copy_in(copy + at, (unsigned long)queues[i].words_addr, queues[i].size);
        if (ret)
            goto out;
        queues[i].words_addr = (u64)(uintptr_t)(copy + at);
        at += queues[i].size;
    }
    task->queues_addr = (u64)(uintptr_t)queues;
    ret = npu_cv_outer_export_run(task);
out:
    os_mem_free(copy);
    return ret;
}

/* ---- model queries ---- */

static u32 npu_hal1_model_has_dynamic_params(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_hal_handle_query_t q;
    u32 zero = 0, ret = copy_in(&q, arg, sizeof(q));

    (void)ctx;
    (void)nr;
    if (ret)
        return ret;
    copy_out((unsigned long)q.result_addr, &zero, sizeof(zero));
    return 0;
}

static u32 npu_hal1_hard_reset(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    u32 ret;

    (void)arg;
    (void)ctx;
    (void)nr;
    /* The reset's status is answered; a successful reset also clears a hard error. */
    ret = npu_dev_hard_reset();
    if (!ret)
        npu_dev_clear_hard_error();
    return ret;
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

static u32 npu_hal1_get_model_type(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_hal_handle_query_t q;
    u32 type = 0, ret = copy_in(&q, arg, sizeof(q));

    (void)ctx;
    (void)nr;
    if (ret)
        return ret;
    if (!is_npu_dev_init())
        return NPU_ERR_NOT_INIT;
    ret = model_get_virtual_npu_type(q.handle, &type);
    if (ret)
        return ret;
    return copy_out((unsigned long)q.result_addr, &type, sizeof(type));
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
    npu_mem_set(&rec, 0, sizeof(rec));
    npu_get_cycle_info(&rec);
    copy_out(arg, &rec, sizeof(rec));
    return 0;
}

static u32 cal_wbt_name_total_size(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_hal_wbt_name_size_t r;
    char **names = NULL;
    u32 count = 0, i, ret = copy_in(&r, arg, sizeof(r));
    u64 total;

    (void)ctx;
    (void)nr;
    if (ret)
        return ret;
    ret = model_wbt_params_list(r.handle, &names, &count);
    if (ret)
        return ret;
    total = 8ull * count;
    for (i = 0; i < count; ++i)
        total += (names && names[i] ? npu_strlen(names[i]) : 0) + 1;
    r.total_size = (u32)total;
    return copy_out(arg, &r, sizeof(r));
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
    ret = model_wbt_params_list(r.handle, &names, &count);
    if (ret)
        return ret;
    r.num = count;
    ret = copy_out(arg, &r, sizeof(r));
    if (ret || count == 0)
        return ret;
    at = r.buf_addr + 8ull * count;
    for (i = 0; i < count; ++i) {
        const char *n = names && names[i] ? names[i] : "";
        u64 len = npu_strlen(n) + 1;

        ret = copy_out((unsigned long)at, n, (unsigned long)len);
        if (!ret)
            ret = copy_out((unsigned long)(r.buf_addr + 8ull * i), &at, sizeof(at));
        if (ret)
            return ret;
        at += len;
    }
    return 0;
}

static u32 get_model_cmm_info(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_hal_handle_query_t q;
    u32 fig[3] = {0, 0, 0}, ret = copy_in(&q, arg, sizeof(q));

    (void)ctx;
    (void)nr;
    if (ret)
        return ret;
    if (model_get_cmm_info(q.handle, &fig[0], &fig[1], &fig[2]))
        return NPU_ERR_ILLEGAL;
    return copy_out((unsigned long)q.result_addr, fig, sizeof(fig));
}

static u32 get_model_vm_info(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_hal_vm_info_t r;
    u32 ret = copy_in(&r, arg, sizeof(r));

    (void)ctx;
    (void)nr;
    if (ret)
        return ret;
    ret = model_get_vm_consumption(r.handle, &r.vm_size, &r.reserved);
    if (ret)
        return ret;
    return copy_out(arg, &r, sizeof(r));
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

static u32 get_npu_affinity(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_hal_affinity_t r;
    u32 ret = copy_in(&r, arg, sizeof(r));

    (void)ctx;
    (void)nr;
    if (ret)
        return ret;
    ret = model_get_affinity(r.handle, &r.affinity);
    if (ret)
        return ret;
    r.affinity = flip_affinity(r.affinity);
    return copy_out(arg, &r, sizeof(r));
}

static u32 set_npu_affinity(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_hal_affinity_t r;
    u32 ret = copy_in(&r, arg, sizeof(r));

    (void)ctx;
    (void)nr;
    if (ret)
        return ret;
    return model_set_affinity(r.handle, flip_affinity(r.affinity));
}

static u32 get_npu_ocm_base(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_hal_ocm_info_t r;
    u32 ret = copy_in(&r, arg, sizeof(r));

    (void)ctx;
    (void)nr;
    if (ret)
        return ret;
    ret = get_vnpu_ocm_base(r.vnpu, NULL, &r.ocm_base);
    if (!ret)
        ret = get_vnpu_ocm_size(r.vnpu, &r.ocm_size);
    if (ret)
        return ret;
    return copy_out(arg, &r, sizeof(r));
}

static u32 get_npu_sync_info(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_hal_sync_info_t r;
    u32 ret = copy_in(&r, arg, sizeof(r));

    (void)ctx;
    (void)nr;
    if (ret)
        return ret;
    ret = get_vnpu_isp_sync_info(r.vnpu, &r.sync_id, &r.sync_num);
    if (ret)
        return ret;
    return copy_out(arg, &r, sizeof(r));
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
    ret = npu_set_debug_conf(conf);
    os_mem_free(conf);
    return ret;
}

static u32 set_npu_fbcdc_config(unsigned long arg, npu_file_ctx *ctx, u32 nr)
{
    npu_hal_fbcdc_conf_t r;
    u32 ret = copy_in(&r, arg, sizeof(r));

    (void)ctx;
    (void)nr;
    if (ret)
        return ret;
    return npu_dev_fbcdc_config(r.enable_a != 0, r.enable_b != 0);
}

static const npu_ioctl_fn g_npu_ioctl_table[0x1d] = {
    [0x00] = npu_hal1_init,
    [0x01] = npu_hal1_deinit,
    [0x02] = npu_hal1_create_handle,
    [0x03] = npu_hal1_create_task,
    [0x05] = npu_hal1_cancel_task,
    [0x06] = npu_hal1_destroy_handle,
    [0x07] = npu_hal1_model_has_dynamic_params,
    [0x08] = npu_hal1_hard_reset,
    [0x09] = npu_hal1_get_attr,
    [0x0a] = npu_hal1_get_model_type,
    [0x0b] = npu_hal1_parse_npu_cv_task,
    [0x0c] = npu_hal1_show_cycle_info,
    [0x0d] = npu_hal1_get_work_cycle,
    [0x0e] = npu_hal1_get_task_complete,
    [0x0f] = npu_hal1_get_task_complete,
    [0x10] = cal_wbt_name_total_size,
    [0x11] = get_wbt_name_info,
    [0x12] = get_model_cmm_info,
    [0x13] = get_model_vm_info,
    [0x14] = npu_hal1_get_task_complete,
    [0x15] = npu_hal1_get_task_complete,
    [0x16] = npu_hal1_get_vnpu_num,
    [0x17] = get_npu_affinity,
    [0x18] = set_npu_affinity,
    [0x19] = get_npu_ocm_base,
    [0x1a] = get_npu_sync_info,
    [0x1b] = npu_hal1_set_debug_info,
    [0x1c] = set_npu_fbcdc_config,
};

long npu_kernel_dev_ioctl(unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file)
{
    npu_file_ctx *ctx = file ? (npu_file_ctx *)file->private_data : NULL;
    u32 nr = cmd & 0xff;

    if (!ctx || npu_ioctl_arg_size(cmd) < 0 || !g_npu_ioctl_table[nr]) {
        NPU_ERR("invalid cmd 0x%x\n", cmd);
        return (long)NPU_ERR_ILLEGAL;
    }
    return (long)(int)g_npu_ioctl_table[nr](arg, ctx, nr);
}
