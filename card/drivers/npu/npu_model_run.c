/* The run step of a model, its affinity with the per-vNPU DDR ring buffers, and the model
 * queries. */
#include "npu_model.h"

#include "npu_log.h"
#include "zv_cmm_kapi.h"

#define RINGBUF_KEEP_SLACK 0x100000u /* a ring buffer this much above the need is kept */

/* ---- EU assignment ---- */

int npu_assign_chains(const u8 *eu_count, const u32 *eu_chain_map, u32 vnpu, u8 eu_of[NPU_EU_NUM], u32 *mask)
{
    u32 vmask = 0, c, l, run = 0;

    if (npu_sub_id_2_eu_mask(vnpu, &vmask))
        return -1;
    npu_mem_set(eu_of, 0, NPU_EU_NUM);
    for (c = 0; c < NPU_EU_CLASS_NUM; ++c) {
        u32 cmask = 0, avail;

        if (!eu_count[c])
            continue;
        if (eu_count[c] > 8 || get_eu_class_mask(c, &cmask))
            return -1;
        avail = vmask & cmask;
        for (l = 0; l < eu_count[c]; ++l) {
            u32 eu;

            if (!avail)
                return -1;
            eu = (u32)__builtin_ctz(avail);
            avail &= avail - 1;
            eu_of[eu] = (u8)(((eu_chain_map[c] >> (4 * l)) & 0xf) + 1);
            run |= 1u << eu;
        }
    }
    if (mask)
        *mask = run;
    return 0;
}

/* ---- run ---- */

static int vnpu_fits(const npu_model_t *m, u32 vnpu)
{
    return is_vnpu_contented(vnpu, m->eu_count[0], m->eu_count[1], m->eu_count[2], m->eu_count[4], m->eu_count[3]);
}

int model_start_run(npu_model_t *m, u32 vnpu)
{
    u8 eu_of[NPU_EU_NUM];
    u32 mask = 0, eu;
    u64 ocm = 0;

    NPU_DBG("run\n");
    if (!m)
        return -1;
    if (!vnpu_fits(m, vnpu)) {
        NPU_ERR("model[0x%lx] can not run at npu[%u]\n", (unsigned long)m, vnpu);
        return -1;
    }
    if (npu_assign_chains(m->eu_count, m->eu_chain_map, vnpu, eu_of, &mask))
        return -1;
    NPU_DBG("model select vnpu[%u], eu_mask[0x%x]\n", vnpu, mask);
    if (get_vnpu_ocm_base(vnpu, NULL, &ocm))
        return -1;
    if (npu_clear_status((u16)mask)) {
        NPU_ERR("clear npu status failed\n");
        return -1;
    }
    for (eu = 0; eu < NPU_EU_NUM; ++eu) {
        const npu_cmdq_t *q;

        if (!eu_of[eu])
            continue;
        q = m->chains[eu_of[eu] - 1].head;
        npu_run_at_cmdq(eu, q->paddr, q->len, ocm, q->has_param, q->param);
    }
    return 0;
}

/* The run reads io_num buffer records and names one weight set: both must exist. The NPU
 * reaches each buffer by physical address for its tensor's size (or the buffer's, when larger),
 * so that range must lie in one contiguous-memory partition of card DDR: never at 0, never in
 * the DMA buffer pool below the partitions, the registers or memory that is not there. */
static u32 check_task(const npu_model_t *m, const ZV_NPU_SDK_IO_T *io, u32 wbt_index)
{
    const ZV_NPU_SDK_BUF_T *bufs = (const ZV_NPU_SDK_BUF_T *)(unsigned long)io->pBuf;
    u32 i;

    if (io->nBufNum < m->io_num || (m->io_num && !bufs)) {
        NPU_ERR("buf number error need=%u, real=%u\n", m->io_num, io->nBufNum);
        return NPU_ERR_ILLEGAL;
    }
    for (i = 0; i < m->io_num; ++i) {
        u64 span = bufs[i].nSize;

        if (!bufs[i].phyAddr) {
            NPU_ERR("pbuf[%u] paddr is 0\n", i);
            return NPU_ERR_ILLEGAL;
        }
        if (m->io && i < m->io->num && m->io->infos[i].size > span)
            span = m->io->infos[i].size;
        if (zv_is_phys_in_partition(bufs[i].phyAddr, span ? span : 1)) {
            NPU_ERR("pbuf[%u] [0x%llx, +0x%llx) is not in contiguous card memory\n", i,
                    (unsigned long long)bufs[i].phyAddr, (unsigned long long)span);
            return NPU_ERR_ILLEGAL;
        }
    }
    if (m->wbt && m->wbt->num && wbt_index >= m->wbt->num) {
        NPU_ERR("wbt index %u out of %u\n", wbt_index, m->wbt->num);
        return NPU_ERR_ILLEGAL;
    }
    return 0;
}

static int state_of(u32 handle) { return ZV_OSAL_SYNC_atomic_read(&g_model_container.state[handle]); }

u32 model_run(u32 vnpu, u32 handle, const ZV_NPU_SDK_IO_T *io, u32 wbt_index, int *srcu_token_out)
{
    npu_model_t *m;
    int token = -1, ret;

    if (!srcu_token_out)
        return (u32)-1;
    *srcu_token_out = -1;
    if (!g_model_container.inited) {
        NPU_ERR("npu models is not init\n\n");
        return (u32)-1;
    }
    if (handle >= NPU_MODEL_MAX || state_of(handle) <= NPU_MODEL_BUSY || !(m = model_get(handle)) ||
        vnpu >= NPU_VNPU_MAX) {
        NPU_ERR("handle[%u] is invalid\n", handle);
        return (u32)-1;
    }
    NPU_DBG("VNPU[%u] model[%u] start run\n", vnpu, handle);
    if (io) {
        const ZV_NPU_SDK_BUF_T *bufs = (const ZV_NPU_SDK_BUF_T *)(unsigned long)io->pBuf;
        const npu_wbt_info_t *w = m->wbt;
        void *kaddr = NULL;
        u64 ocm = 0;
        u32 *rtv, i;

        if (get_vnpu_ocm_base(vnpu, &kaddr, &ocm) || !kaddr)
            return (u32)-1;
        ret = (int)check_task(m, io, wbt_index);
        if (ret)
            return (u32)ret;
        rtv = (u32 *)kaddr;
        rtv[m->ocm_slot] = (u32)((ocm + m->ocm_reserved) >> 5);
        for (i = 0; i < m->io_num; ++i) {
            NPU_DBG("rtv write pbuf[%u] paddr[0x%llx]\n", i, (unsigned long long)bufs[i].phyAddr);
            rtv[m->io->slots[i]] = (u32)(bufs[i].phyAddr >> 5);
        }
        if (w && w->num) {
            u64 pa = w->paddr + (u64)(w->total / w->num) * wbt_index;

            NPU_DBG("rtv write wbt paddr[0x%llx]\n", (unsigned long long)pa);
            rtv[m->wbt_slot] = (u32)(pa >> 5);
        }
        if (m->ringbuf_num) {
            const npu_ringbuf_t *rb;

            token = ZV_OSAL_SYNC_srcu_read_lock(&g_ddr_ringbuf_lock[vnpu].srcu);
            ZV_OSAL_SYNC_rmb();
            rb = g_ddr_ringbuf[vnpu];
            /* A vNPU whose ring buffer is missing, empty or too small runs nothing of the model. */
            if (!rb || !rb->paddr || rb->size < m->ringbuf_size) {
                ZV_OSAL_SYNC_srcu_read_unlock(&g_ddr_ringbuf_lock[vnpu].srcu, token);
                NPU_ERR("vnpu[%u] has no ddr ringbuffer of %u bytes for model[%u]\n", vnpu, m->ringbuf_size,
                        handle);
                return NPU_ERR_ILLEGAL;
            }
            NPU_DBG("rtv write ddr_ringbuf paddr[0x%llx]\n", (unsigned long long)rb->paddr);
            rtv[m->swap_slot] = (u32)(rb->paddr >> 5);
        }
    }
    if (state_of(handle) < NPU_MODEL_VALID)
        ret = (int)NPU_ERR_HANDLE;
    else
        ret = model_start_run(m, vnpu);
    if (ret) {
        if (token >= 0)
            ZV_OSAL_SYNC_srcu_read_unlock(&g_ddr_ringbuf_lock[vnpu].srcu, token);
        return (u32)ret;
    }
    *srcu_token_out = token;
    return 0;
}

u32 model_check_task(u32 handle, const ZV_NPU_SDK_IO_T *io, u32 wbt_index)
{
    npu_model_t *m = model_get(handle);

    if (!io)
        return NPU_ERR_ILLEGAL;
    if (handle >= NPU_MODEL_MAX || state_of(handle) < NPU_MODEL_VALID || !m)
        return NPU_ERR_HANDLE;
    return check_task(m, io, wbt_index);
}

u32 model_release_ddr_ringbuf(u32 handle, u32 vnpu, int srcu_token)
{
    if (!g_model_container.inited) {
        NPU_ERR("npu models is not init\n");
        return (u32)-1;
    }
    /* The read section ends whatever became of the handle, or a grace period would never end. */
    if (srcu_token >= 0 && vnpu < NPU_VNPU_MAX)
        ZV_OSAL_SYNC_srcu_read_unlock(&g_ddr_ringbuf_lock[vnpu].srcu, srcu_token);
    if (handle >= NPU_MODEL_MAX || state_of(handle) <= NPU_MODEL_BUSY) {
        NPU_ERR("handle[%u] is invalid\n", handle);
        return handle < NPU_MODEL_MAX && state_of(handle) == NPU_MODEL_BUSY ? NPU_ERR_HANDLE : (u32)-1;
    }
    return 0;
}

/* ---- ring buffers ---- */

enum { RINGBUF_ATTACH = 1, RINGBUF_DETACH = 2 };

static void drain(u32 handle, bool held)
{
    int limit = held ? NPU_MODEL_VALID + 1 : NPU_MODEL_VALID;
    u32 i;

    for (i = 1; i <= 10; ++i) {
        if (state_of(handle) <= limit)
            return;
        if (i == 10) {
            NPU_ERR("wait to drain handle[%d]'s task timeout\n", (int)handle);
            return;
        }
        npu_msleep(100);
    }
}

static void record_swap(u32 vnpu, u32 size)
{
    u32 *list = g_model_container.swap_size[vnpu], k;

    for (k = 0; k < SWAP_MAX_SIZE_INDEX; ++k)
        if (!list[k]) {
            list[k] = size;
            return;
        }
    NPU_ERR("the number of model handle with swap is too more than SWAP_MAX_SIZE_INDEX\n");
}

/* Removes one entry of `size`; the largest remaining one. */
static u32 forget_swap(u32 vnpu, u32 size)
{
    u32 *list, k, top = 0, removed = 0;

    if (vnpu >= npu_get_real_vnpu_num()) {
        NPU_ERR(" invalid npu sub id :%d\n", (int)vnpu);
        return 0;
    }
    list = g_model_container.swap_size[vnpu];
    for (k = 0; k < SWAP_MAX_SIZE_INDEX; ++k) {
        if (!removed && list[k] == size) {
            list[k] = 0;
            removed = 1;
        } else if (list[k] > top) {
            top = list[k];
        }
    }
    NPU_DBG("npu_sub_id : %d, swap top size = %d\n", (int)vnpu, (int)top);
    return top;
}

/* A new ring-buffer record of `size` bytes (none: no memory), published as the vNPU's; the old
 * one comes back for freeing after a grace period. Holds the vNPU's ring-buffer mutex. */
static int publish_ringbuf_locked(u32 vnpu, u32 size, npu_ringbuf_t **old)
{
    npu_ringbuf_t *rb;
    char token[32];
    u64 phys = 0;

    if (size) {
        ZV_OSAL_LIB_snprintf(token, sizeof(token), "npu_swap_%d", (int)vnpu);
        if (npu_mem_malloc_v2(128, size, &phys, token)) {
            NPU_ERR("npu_mem_malloc_v2 failed\n");
            return -1;
        }
    }
    rb = (npu_ringbuf_t *)os_mem_malloc(sizeof(*rb));
    if (!rb) {
        NPU_ERR("os_mem_malloc failed\n");
        if (phys)
            npu_mem_free(NULL, phys);
        return -1;
    }
    rb->vaddr = NULL;
    rb->paddr = phys;
    rb->size = size;
    ZV_OSAL_SYNC_mb();
    *old = g_ddr_ringbuf[vnpu];
    g_ddr_ringbuf[vnpu] = rb;
    return 0;
}

static void free_ringbuf_after_grace(u32 vnpu, npu_ringbuf_t *old)
{
    if (!old)
        return;
    ZV_OSAL_SYNC_synchronize_srcu(&g_ddr_ringbuf_lock[vnpu].srcu);
    if (old->size)
        npu_mem_free(NULL, old->paddr);
    os_mem_free(old);
}

static int model_update_ringbuf_target_vnpu(u32 handle, npu_model_t *m, u32 vnpu, u32 action, bool held)
{
    npu_ddr_ringbuf_lock_t *l = &g_ddr_ringbuf_lock[vnpu];
    npu_ringbuf_t *old = NULL;
    u32 s = m->ringbuf_size, top;
    int ret = 0;

    ZV_OSAL_SYNC_mutex_lock(&l->mutex);
    NPU_DBG(" swap action = %d\n", (int)action);
    if (action == RINGBUF_ATTACH) {
        if (!g_ddr_ringbuf[vnpu] || g_ddr_ringbuf[vnpu]->size < s)
            ret = publish_ringbuf_locked(vnpu, s, &old);
        if (!ret) {
            m->affinity |= (u8)(1u << vnpu);
            record_swap(vnpu, s);
            ZV_OSAL_SYNC_wmb();
        }
    } else if (action == RINGBUF_DETACH) {
        top = forget_swap(vnpu, s);
        drain(handle, held);
        m->affinity &= (u8)~(1u << vnpu);
        ZV_OSAL_SYNC_wmb();
        drain(handle, held);
        if (!(top && top + RINGBUF_KEEP_SLACK >= s))
            ret = publish_ringbuf_locked(vnpu, top, &old);
    }
    ZV_OSAL_SYNC_mutex_unlock(&l->mutex);
    free_ringbuf_after_grace(vnpu, old);
    return ret;
}

/* ---- affinity ---- */

u32 model_apply_affinity(u32 handle, npu_model_t *m, u32 set, bool held)
{
    u32 v, n, ret = 0;

    if (!m)
        return NPU_ERR_HANDLE;
    if (!m->ringbuf_size) {
        m->affinity = (u8)set;
        ZV_OSAL_SYNC_wmb();
        return 0;
    }
    n = npu_get_real_vnpu_num();
    /* The last vNPU of every mode is the MAU one: no ring-buffer model is bound to it. */
    for (v = 0; v + 1 < n; ++v) {
        u32 bit = 1u << v, action = 0;

        if ((set & bit) && !(m->affinity & bit))
            action = RINGBUF_ATTACH;
        else if (!(set & bit) && (m->affinity & bit))
            action = RINGBUF_DETACH;
        if (action && model_update_ringbuf_target_vnpu(handle, m, v, action, held)) {
            NPU_ERR("model_update_ringbuf_target_vnpu failed action = %u\n", action);
            ret = NPU_ERR_NOMEM;
        }
    }
    /* Bits of vNPUs beyond the mode (after a mode change) go without a ring buffer to give up. */
    if (!set)
        m->affinity = 0;
    return ret;
}

u32 _model_set_affinity(u32 handle, u32 affinity, bool held)
{
    npu_model_t *m = model_get(handle);
    u32 set, ret;

    if (!m)
        return NPU_ERR_HANDLE;
    ZV_OSAL_SYNC_mutex_lock(&m->lock);
    /* 0 asks for every vNPU the model can run on. */
    set = affinity ? (m->vnpu_max & affinity) : m->vnpu_max;
    if (!set && affinity) {
        ZV_OSAL_SYNC_mutex_unlock(&m->lock);
        NPU_ERR("max npu set is 0x%x, input is 0x%x\n", m->vnpu_max, affinity);
        return NPU_ERR_ILLEGAL;
    }
    ret = model_apply_affinity(handle, m, set, held);
    ZV_OSAL_SYNC_mutex_unlock(&m->lock);
    return ret;
}

/* Occupies a valid handle of an initialised container; the model, or null with *err set. */
static npu_model_t *hold(u32 handle, u32 *err)
{
    npu_model_t *m;

    if (!g_model_container.inited) {
        NPU_ERR("npu models is not init\n");
        *err = NPU_ERR_NOT_INIT;
        return NULL;
    }
    if (!model_handle_valid(handle) || model_occupy(handle)) {
        NPU_ERR("handle[%u] is invalid\n", handle);
        *err = NPU_ERR_HANDLE;
        return NULL;
    }
    m = model_get(handle);
    if (!m) {
        model_release(handle);
        *err = NPU_ERR_HANDLE;
    }
    return m;
}

u32 model_set_affinity(u32 handle, u32 affinity)
{
    u32 err = 0;
    npu_model_t *m = hold(handle, &err);

    if (!m)
        return err;
    err = _model_set_affinity(handle, affinity, true);
    if (err)
        NPU_ERR("fail to set affinity of model %d\n", (int)handle);
    model_release(handle);
    return err;
}

u32 model_get_affinity(u32 handle, u32 *out)
{
    npu_model_t *m;

    if (!g_model_container.inited)
        return NPU_ERR_NOT_INIT;
    if (!model_handle_valid(handle) || !(m = model_get(handle)) || !out)
        return NPU_ERR_HANDLE;
    ZV_OSAL_SYNC_rmb();
    *out = m->affinity;
    return 0;
}

u32 model_get_affinity_locked(u32 handle, u32 *out)
{
    u32 err = 0;
    npu_model_t *m = hold(handle, &err);

    if (!m)
        return err;
    ZV_OSAL_SYNC_mutex_lock(&m->lock);
    if (out)
        *out = m->affinity;
    ZV_OSAL_SYNC_mutex_unlock(&m->lock);
    model_release(handle);
    return 0;
}

/* ---- checks and scores ---- */

int model_verify_handle_param(u32 handle, const ZV_NPU_SDK_IO_T *io)
{
    u32 err = 0, real;
    npu_model_t *m = hold(handle, &err);
    int ret = 0;

    if (!m)
        return -1;
    ZV_OSAL_SYNC_mutex_lock(&m->lock);
    real = io ? io->nBufNum : 0;
    if (real != m->io_num) {
        NPU_ERR("buf number error need=%u, real=%u\n", m->io_num, real);
        ret = -1;
    }
    ZV_OSAL_SYNC_mutex_unlock(&m->lock);
    model_release(handle);
    return ret;
}

u32 model_get_suitable(u32 handle, u32 vnpu)
{
    npu_model_t *m;
    u32 size = 0, need, ret;

    if (!g_model_container.inited) {
        NPU_ERR("npu models is not init\n");
        return NPU_ERR_NOT_INIT;
    }
    if (!model_handle_valid(handle) || !(m = model_get(handle)))
        return NPU_ERR_HANDLE;
    ret = get_vnpu_ocm_size(vnpu, &size);
    if (ret)
        return ret;
    need = m->ocm_usage + m->ocm_reserved;
    if (size < need)
        return 0;
    /* The tightest fit scores highest; a fit never scores 0. */
    return size - need >= 0xAFFFFFu ? 1 : need - size + 0xAFFFFFu;
}

u32 get_model_suitable(u32 vnpu, void *handle_ptr)
{
    u32 s;

    if (!handle_ptr)
        return 0;
    s = model_get_suitable(*(const u32 *)handle_ptr, vnpu);
    return s >= 0x80000000u ? 0 : s;
}

/* ---- queries ---- */

u32 model_wbt_params_list(u32 handle, char ***names_out, u32 *count_out)
{
    u32 err = 0;
    npu_model_t *m;

    if (!names_out || !count_out)
        return 0;
    m = hold(handle, &err);
    if (!m)
        return err;
    ZV_OSAL_SYNC_mutex_lock(&m->lock);
    *names_out = m->wbt ? m->wbt->names : NULL;
    *count_out = m->wbt && m->wbt->names ? m->wbt->num : 0;
    ZV_OSAL_SYNC_mutex_unlock(&m->lock);
    model_release(handle);
    return 0;
}

u32 model_get_virtual_npu_type(u32 handle, u32 *out)
{
    u32 err = 0;
    npu_model_t *m = hold(handle, &err);

    if (!m)
        return err;
    if (out)
        *out = m->model_type;
    model_release(handle);
    return 0;
}

u32 model_get_cmm_info(u32 handle, u32 *mcode_bytes, u32 *wbt_bytes, u32 *ringbuf_bytes)
{
    u32 err = 0, rb = 0;
    npu_model_t *m = hold(handle, &err);

    if (!m)
        return err;
    ZV_OSAL_SYNC_mutex_lock(&m->lock);
    if (mcode_bytes)
        *mcode_bytes = m->mcode_words * 8;
    if (wbt_bytes)
        *wbt_bytes = m->wbt && !m->wbt->prealloc ? m->wbt->total : 0;
    if (m->ringbuf_num && m->affinity) {
        u32 v = (u32)__builtin_ctz(m->affinity);
        int idx = ZV_OSAL_SYNC_srcu_read_lock(&g_ddr_ringbuf_lock[v].srcu);

        ZV_OSAL_SYNC_rmb();
        rb = g_ddr_ringbuf[v] ? g_ddr_ringbuf[v]->size : 0;
        ZV_OSAL_SYNC_srcu_read_unlock(&g_ddr_ringbuf_lock[v].srcu, idx);
    }
    if (ringbuf_bytes)
        *ringbuf_bytes = rb;
    ZV_OSAL_SYNC_mutex_unlock(&m->lock);
    model_release(handle);
    return 0;
}

u32 model_get_vm_consumption(u32 handle, u32 *bytes, u32 *other)
{
    u32 err = 0, mcode, wbt = 0;
    npu_model_t *m = hold(handle, &err);

    if (!m)
        return err;
    ZV_OSAL_SYNC_mutex_lock(&m->lock);
    mcode = m->mcode_words * 8;
    if (m->wbt && !m->wbt->prealloc) {
        ZV_OSAL_SYNC_spin_lock(&m->wbt->lock);
        if (m->wbt->ref == 1)
            wbt = m->wbt->total;
        ZV_OSAL_SYNC_spin_unlock(&m->wbt->lock);
    }
    if (bytes)
        *bytes = (mcode > wbt ? mcode : wbt) + m->blob_size;
    if (other)
        *other = 0;
    ZV_OSAL_SYNC_mutex_unlock(&m->lock);
    model_release(handle);
    return 0;
}

npu_io_table_t *model_get_io_info(u32 handle)
{
    u32 err = 0;
    npu_model_t *m = hold(handle, &err);
    npu_io_table_t *io;

    if (!m)
        return NULL;
    ZV_OSAL_SYNC_mutex_lock(&m->lock);
    io = m->io;
    ZV_OSAL_SYNC_mutex_unlock(&m->lock);
    model_release(handle);
    return io;
}
