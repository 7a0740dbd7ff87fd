/* The model container, creation of a model from a blob, and its release and destruction. */
#include "npu_model.h"

#include "npu_log.h"

/* Each slot's `state` is both its life stage and its reference count. A slot goes from FREE to
   BUSY while being built, then to VALID, where the creator holds the one reference. Two users on
   top make it VALID + 2. When the last reference goes it falls back to BUSY, and model_destroy
   returns it to FREE. */
npu_model_container_t g_model_container;
/* One optional buffer per vNPU. A non-zero `size` means that `paddr` has memory to be freed along
   with the record. */
npu_ringbuf_t *g_ddr_ringbuf[NPU_VNPU_MAX];
npu_ddr_ringbuf_lock_t g_ddr_ringbuf_lock[NPU_VNPU_MAX];

static ZV_OSAL_DEFINE_MUTEX(g_model_init_lock); /* container init and teardown */

#define AIISP_CHIP_TYPE 2 /* the chip on which no AI-ISP model is bound */

/* The monitor's statistics reset; a no-op until the monitor is linked in. */
__attribute__((weak)) void npu_debug_statics_info_per_handle_init(u32 handle) { (void)handle; }

/* ---- container ---- */

static void destroy_states(u32 n)
{
    /* `n` is the number of counters already initialised, which lets a half-done init undo exactly
       what it did. */
    u32 i;

    for (i = 0; i < n; ++i)
        ZV_OSAL_SYNC_atomic_destroy(&g_model_container.state[i]);
}

static void destroy_ringbuf_locks(u32 n)
{
    u32 i;

    /* Covers only slots where both the mutex and the SRCU part were set up. A slot that failed
       halfway must be cleaned by its caller. */
    for (i = 0; i < n; ++i) {
        ZV_OSAL_SYNC_mutex_destroy(&g_ddr_ringbuf_lock[i].mutex);
        ZV_OSAL_SYNC_srcu_cleanup(&g_ddr_ringbuf_lock[i].srcu);
    }
}

int model_container_init(void)
{
    u32 v, i;
    int ret;

    NPU_DBG("start\n");
    ZV_OSAL_SYNC_mutex_lock(&g_model_init_lock);
    /* A second init is refused, because clearing the container would lose every live model. */
    if (g_model_container.inited) {
        ZV_OSAL_SYNC_mutex_unlock(&g_model_init_lock);
        return -1;
    }
    npu_mem_set(&g_model_container, 0, sizeof(g_model_container));
    if (ZV_OSAL_SYNC_atomic_init(&g_model_container.model_num)) {
        NPU_ERR("fail to init model_num\n");
        goto fail;
    }
    ZV_OSAL_SYNC_atomic_set(&g_model_container.model_num, 0);
    for (v = 0; v < NPU_VNPU_MAX; ++v) {
        g_ddr_ringbuf[v] = NULL;
        ret = ZV_OSAL_SYNC_mutex_init(&g_ddr_ringbuf_lock[v].mutex);
        if (ret) {
            NPU_ERR("ZV_OSAL_SYNC_mutex_init error ret = %d\n", ret);
            goto fail_locks;
        }
        if (ZV_OSAL_SYNC_srcu_init(&g_ddr_ringbuf_lock[v].srcu)) {
            /* This slot has a mutex but no SRCU part, so its mutex goes here and the shared
               cleanup handles just the slots below `v`. */
            ZV_OSAL_SYNC_mutex_destroy(&g_ddr_ringbuf_lock[v].mutex);
            goto fail_locks;
        }
    }
    for (i = 0; i < NPU_MODEL_MAX; ++i) {
        if (ZV_OSAL_SYNC_atomic_init(&g_model_container.state[i])) {
            NPU_ERR("ZV_OSAL_SYNC_atomic_init failed\n");
            destroy_states(i);
            goto fail_states;
        }
        ZV_OSAL_SYNC_atomic_set(&g_model_container.state[i], NPU_MODEL_FREE);
    }
    /* Other functions test `inited` without taking the mutex, so the counters and locks have to be
       visible before the flag is. */
    ZV_OSAL_SYNC_wmb();
    g_model_container.inited = 1;
    ZV_OSAL_SYNC_mutex_unlock(&g_model_init_lock);
    return 0;

fail_states:
    /* All lock pairs exist by this point, so the cleanup below must cover the full range and not
       stop at a partial index. */
    v = NPU_VNPU_MAX;
fail_locks:
    destroy_ringbuf_locks(v);
    ZV_OSAL_SYNC_atomic_destroy(&g_model_container.model_num);
fail:
    ZV_OSAL_SYNC_mutex_unlock(&g_model_init_lock);
    return -1;
}

void model_container_deinit(void)
{
    u32 i, v;

    NPU_DBG("start\n");
    /* Returning early makes a deinit without a prior init, or a second one, do nothing. */
    if (!g_model_container.inited)
        return;
    /* Drops one reference per live model while `inited` is still 1. Clearing the flag first would
       make model_release and model_destroy return at once and leave the models allocated. */
    for (i = 0; i < NPU_MODEL_MAX; ++i)
        if (ZV_OSAL_SYNC_atomic_read(&g_model_container.state[i]) > NPU_MODEL_BUSY)
            model_release(i);
    ZV_OSAL_SYNC_mutex_lock(&g_model_init_lock);
    g_model_container.inited = 0;
    for (v = 0; v < NPU_VNPU_MAX; ++v) {
        ZV_OSAL_SYNC_mutex_lock(&g_ddr_ringbuf_lock[v].mutex);
        if (g_ddr_ringbuf[v]) {
            if (g_ddr_ringbuf[v]->size)
                npu_mem_free(NULL, g_ddr_ringbuf[v]->paddr);
            os_mem_free(g_ddr_ringbuf[v]);
            g_ddr_ringbuf[v] = NULL;
        }
        ZV_OSAL_SYNC_mutex_unlock(&g_ddr_ringbuf_lock[v].mutex);
    }
    destroy_ringbuf_locks(NPU_VNPU_MAX);
    destroy_states(NPU_MODEL_MAX);
    ZV_OSAL_SYNC_atomic_destroy(&g_model_container.model_num);
    ZV_OSAL_SYNC_mutex_unlock(&g_model_init_lock);
    NPU_DBG("end\n");
}

/* ---- references ---- */

int model_handle_valid(u32 handle)
{
    /* The answer is a snapshot: the state can change right after the read. Code that goes on to
       use the model has to take a reference with model_occupy. */
    if (!g_model_container.inited || handle >= NPU_MODEL_MAX)
        return 0;
    return ZV_OSAL_SYNC_atomic_read(&g_model_container.state[handle]) > NPU_MODEL_BUSY;
}

npu_model_t *model_get(u32 handle)
{
    if (handle >= NPU_MODEL_MAX)
        return NULL;
    /* Pairs with the write barrier in model_create_common: a reader that has seen the state VALID
       then also sees the finished record. The state itself is not checked here, so the result may
       be NULL or a model still being built. */
    ZV_OSAL_SYNC_rmb();
    return g_model_container.models[handle];
}

u32 model_occupy(u32 handle)
{
    ZV_OSAL_SYNC_atomic_t *st;
    npu_model_t *m;
    int v;

    if (!model_handle_valid(handle)) {
        NPU_ERR("can not summit to a handle: %d which you have destoyed\n", (int)handle);
        return NPU_ERR_HANDLE;
    }
    st = &g_model_container.state[handle];
    v = ZV_OSAL_SYNC_atomic_read(st);
    /* The floor test is inside the loop so that it is repeated for each attempt. A count that
       dropped below VALID since the last read is therefore not raised again, which would revive a
       model under destruction. */
    do {
        if (v < NPU_MODEL_VALID) {
            NPU_ERR("can not summit to a handle which you have destoyed\n");
            return (u32)-1;
        }
    } while (!ZV_OSAL_SYNC_atomic_try_cmpxchg(st, &v, v + 1));
    m = model_get(handle);
    /* The reference is taken before `released` is read, so the record cannot vanish during the
       check. Giving it back may be the final release, in which case the model is destroyed here.
       Failures come with two different codes, so callers should test for non-zero. */
    if (m && m->released) { /* destroy-handle came first: no new users */
        model_release(handle);
        NPU_ERR("can not summit to a handle: %d which you have destoyed\n", (int)handle);
        return NPU_ERR_HANDLE;
    }
    NPU_DBG("handle:%d ref_cnt = %d\n", (int)handle, v + 1);
    return 0;
}

void model_release(u32 handle)
{
    if (handle >= NPU_MODEL_MAX || !g_model_container.inited)
        return;
    /* Whoever brings the count down to BUSY is the last holder and runs the destruction in its own
       context. Each call must match one successful model_occupy or the creator's reference. */
    if (ZV_OSAL_SYNC_atomic_dec_return(&g_model_container.state[handle]) <= NPU_MODEL_BUSY)
        model_destroy(handle);
}

u32 model_release_sync(u32 handle)
{
    ZV_OSAL_SYNC_atomic_t *st;
    npu_model_t *m;
    u32 polls;
    u8 was;

    /* Only the first destroy-handle drops the creator's reference; the model is held meanwhile. */
    if (model_occupy(handle))
        return NPU_ERR_HANDLE;
    m = model_get(handle);
    /* Reading and setting the flag under the lock lets just one of several concurrent callers see
       `was` as 0. That one goes on to drop the creator's reference, and the others get an error. */
    ZV_OSAL_SYNC_mutex_lock(&m->lock);
    was = m->released;
    m->released = 1;
    ZV_OSAL_SYNC_mutex_unlock(&m->lock);
    /* Returns the temporary hold from model_occupy, so the wait below counts real users only. */
    model_release(handle);
    if (was)
        return NPU_ERR_HANDLE;
    st = &g_model_container.state[handle];
    /* Waits for users to leave, for at most 301 sleeps. A count of VALID means that only the
       creator's reference remains. */
    for (polls = 0; polls < 301 && ZV_OSAL_SYNC_atomic_read(st) > NPU_MODEL_VALID; ++polls)
        npu_msleep(1);
    /* If the wait ran out with one user left, the count goes from VALID + 1 to VALID and nothing
       is destroyed here. That user's own model_release then does it. */
    if (ZV_OSAL_SYNC_atomic_dec_return(st) < NPU_MODEL_VALID)
        model_destroy(handle);
    return 0;
}

/* ---- pieces of a model ---- */

static void free_wbt(npu_wbt_info_t *w)
{
    u32 i;

    if (!w)
        return;
    /* Preallocated weights belong to the caller and are left alone. A zero `total` or `paddr`
       means that nothing was allocated. */
    if (!w->prealloc && w->total && w->paddr)
        npu_mem_free(NULL, w->paddr);
    if (w->names) {
        for (i = 0; i < w->num; ++i)
            free_string(w->names[i]);
        os_mem_free(w->names);
    }
    ZV_OSAL_SYNC_spin_lock_destroy(&w->lock);
    os_mem_free(w);
}

/* Drops one reference of a weight record, freeing it with the last. */
static void put_wbt(npu_wbt_info_t *w)
{
    u16 left;

    if (!w)
        return;
    ZV_OSAL_SYNC_spin_lock(&w->lock);
    /* A record whose count is already 0 is treated as having no holder, so the decrement cannot
       wrap around to 65535. */
    left = w->ref ? --w->ref : 0;
    /* The lock must be dropped before free_wbt, which destroys it and frees the memory it lives
       in. */
    ZV_OSAL_SYNC_spin_unlock(&w->lock);
    if (!left)
        free_wbt(w);
}

static void free_io(npu_io_table_t *io)
{
    u32 i;

    if (!io)
        return;
    /* `num` counts the entries that have a name, so a table abandoned halfway is freed correctly.
       The info and slot arrays share the table's allocation and go with it. */
    for (i = 0; i < io->num; ++i)
        free_string(io->infos[i].name);
    os_mem_free(io);
}

/* Frees what a model owns (not the record, not its lock). */
static void free_model_parts(npu_model_t *m)
{
    u32 i;

    /* Each field is cleared once its resource is gone, and zero or NULL means not present. This
       lets the function accept a model that failed at any stage of creation. */
    if (m->mcode_phys)
        npu_mem_free(NULL, m->mcode_phys);
    m->mcode_phys = 0;
    for (i = m->chain_num; i-- > 0;) {
        npu_cmdq_t *q = m->chains[i].head;

        while (q) {
            npu_cmdq_t *next = q->next;

            os_mem_free(q);
            q = next;
        }
        m->chains[i].head = m->chains[i].tail = NULL;
    }
    m->chain_num = 0;
    /* Weights may be shared, so the model gives up its reference and does not free them directly. */
    put_wbt(m->wbt);
    m->wbt = NULL;
    free_string(m->name);
    m->name = NULL;
    free_io(m->io);
    m->io = NULL;
}

/* A memory label "npu_<kind>_<model name>" (at most 63 characters). */
static int make_token(char *out, u32 size, const char *kind, const char *name)
{
    int n = ZV_OSAL_LIB_snprintf(out, size, "npu_%s_%s", kind, name);

    /* Truncation is not an error: a long model name merely yields a shortened label. Only a
       negative result fails. */
    return n < 0 ? -1 : 0;
}

/* Allocates `size` bytes of contiguous memory under the label "npu_<kind>_<name>" and maps it
 * for filling; 0, or -1 (logged). */
static int alloc_filled(u32 size, const char *kind, const char *name, u64 *phys, void **kaddr_kept)
{
    char token[64];
    void *k;

    if (make_token(token, sizeof(token), kind, name)) {
        NPU_ERR("create_cmm_token error\n");
        return -1;
    }
    /* On success the caller owns both results: the physical block, and a mapping it must undo with
       the same size. On a failed mapping the block is freed again and `*phys` is zeroed, so the
       later cleanup of the model does not free it twice. */
    if (npu_mem_malloc_v2(128, size, phys, token)) {
        NPU_ERR("npu_mem_malloc_v2 failed\n");
        return -1;
    }
    k = npu_mem_map_vir_addr(*phys, size);
    if (!k) {
        NPU_ERR("npu_mem_map_vir_addr failed\n");
        npu_mem_free(NULL, *phys);
        *phys = 0;
        return -1;
    }
    *kaddr_kept = k;
    return 0;
}

/* Step 5, sharing: the weights of the model `src`. */
static int model_share_wbt(npu_model_t *m, u32 src)
{
    npu_model_t *s;

    /* The reference keeps the source model alive while its weight record is looked up. It is given
       back at the end, because the raised `ref` alone keeps the weights, even after the source
       model is destroyed. */
    if (model_occupy(src)) {
        NPU_ERR("handle[%u] is invalid\n", src);
        NPU_ERR("model_share_wbt error\n");
        return -1;
    }
    s = model_get(src);
    ZV_OSAL_SYNC_mutex_lock(&s->lock);
    /* A source without a weight record is accepted, and `m->wbt` then stays NULL. Lock order is
       the model's mutex first, then the record's spinlock. */
    if (s->wbt) {
        ZV_OSAL_SYNC_spin_lock(&s->wbt->lock);
        ++s->wbt->ref;
        ZV_OSAL_SYNC_spin_unlock(&s->wbt->lock);
        m->wbt = s->wbt;
    }
    ZV_OSAL_SYNC_mutex_unlock(&s->lock);
    model_release(src);
    return 0;
}

/* Step 5, own weights. */
static int model_parse_wbt(npu_model_t *m, npu_blob_info_t *info, const npu_prealloc_wbt_t *prealloc)
{
    npu_wbt_info_t *w = (npu_wbt_info_t *)os_mem_malloc(sizeof(*w));
    u32 i, total = info->wbt_num * info->wbt_size;
    int ret;

    if (!w) {
        NPU_ERR("os_mem_malloc failed\n\n");
        NPU_ERR("model_parse_wbt error\n");
        return -1;
    }
    npu_mem_set(w, 0, sizeof(*w));
    ret = ZV_OSAL_SYNC_spin_lock_init(&w->lock);
    if (ret) {
        NPU_ERR("ZV_OSAL_SYNC_spin_lock_init error ret = %d\n", ret);
        /* The record is not attached to the model yet, so it has to be freed here. From the next
           step on, the failure path reaches it through `m->wbt`. */
        os_mem_free(w);
        return -1;
    }
    m->wbt = w;
    w->ref = 1;
    w->num = (u16)info->wbt_num;
    w->total = total;
    /* The caller's buffer is used as it is: no weights are copied out of the blob, and the flag
       stops free_wbt from freeing it. */
    if (prealloc) {
        w->paddr = prealloc->phys;
        w->vaddr = (void *)(unsigned long)prealloc->virt;
        w->prealloc = 1;
    } else if (total) {
        void *k = NULL;

        if (alloc_filled(total, "w", m->name, &w->paddr, &k))
            goto fail;
        /* Blocks lie at a fixed stride of wbt_size, however long their data is. With a stride of
           4096, block 2 starts at byte 8192. A block without data is skipped and its room is left
           unwritten. */
        for (i = 0; i < info->wbt_num; ++i) {
            const u8 *data = NULL;
            u32 len = 0;

            npu_model_blob_wbt(info, i, &data, &len, NULL, NULL);
            if (data && len)
                npu_cmm_copy((u8 *)k + (unsigned long)i * info->wbt_size, data, len);
        }
        npu_mem_unmap_vir_addr(&k, total);
    }
    if (w->num) {
        w->names = (char **)os_mem_malloc(sizeof(char *) * w->num);
        if (!w->names) {
            NPU_ERR("os_mem_malloc error\n");
            goto fail;
        }
        /* Zeroing first means that names not yet copied are NULL if an allocation fails midway and
           free_wbt walks the whole array. */
        npu_mem_set(w->names, 0, sizeof(char *) * w->num);
        for (i = 0; i < w->num; ++i) {
            const char *name = NULL;
            u32 len = 0;
            char *copy;

            npu_model_blob_wbt(info, i, NULL, NULL, &name, &len);
            /* The blob gives a length with each name, so one more byte is reserved for the
               terminator. An empty name becomes an empty string, not NULL. */
            copy = (char *)os_mem_malloc(len + 1);
            if (!copy) {
                NPU_ERR("os_mem_malloc error\n");
                goto fail;
            }
            if (len)
                npu_mem_copy(copy, name, len);
            copy[len] = 0;
            w->names[i] = copy;
        }
    }
    return 0;
fail:
    NPU_ERR("model_parse_wbt error\n");
    return -1; /* the failure path drops the record */
}

/* Steps 6 to 8: the code, its chains and their jumps. */
static int model_parse_mcode(npu_model_t *m, npu_blob_info_t *info)
{
    void *k = NULL;
    /* A code word is 8 bytes. With no words nothing is allocated, and both `k` and `mcode_phys`
       stay zero. */
    u32 i, bytes = info->word_num * 8;

    m->mcode_words = info->word_num;
    if (bytes) {
        if (alloc_filled(bytes, "m", m->name, &m->mcode_phys, &k))
            return -1;
        for (i = 0; i < info->word_num; ++i)
            ((u64 *)k)[i] = npu_model_blob_word(info, i);
    }
    /* Each segment becomes one chain with a single queue as both head and tail. */
    for (i = 0; i < info->seg_num; ++i) {
        const npu_blob_segment_t *s = &info->seg[i];
        npu_cmdq_t *q = (npu_cmdq_t *)os_mem_malloc(sizeof(*q));
        npu_chain_t *c = &m->chains[m->chain_num];

        if (!q) {
            NPU_ERR("os_mem_malloc failed\n");
            goto fail;
        }
        npu_mem_set(q, 0, sizeof(*q));
        /* `offset` counts words, not bytes: the pointer arithmetic scales it here, and the
           physical address needs the explicit factor of 8. An offset of 16 is byte 128 in both. */
        q->vaddr = (u64 *)k + s->offset;
        q->paddr = m->mcode_phys + (u64)s->offset * 8;
        q->len = s->size;
        q->cap = s->size;
        q->eu = s->eu_class;
        q->has_param = s->has_param;
        q->param = s->param;
        c->eu_class = s->eu_class;
        c->head = c->tail = q;
        /* The map packs chain indexes into 4-bit fields, one per chain of the class. Chain 5 as
           the third chain of its class adds 5 << 8 = 0x500. Eight fields fill the 32-bit word, so
           a ninth is only counted, not stored. */
        if (m->eu_count[s->eu_class] < 8) /* more than a class has EUs: the model runs nowhere */
            m->eu_chain_map[s->eu_class] |= (u32)m->chain_num << (4 * m->eu_count[s->eu_class]);
        ++m->eu_count[s->eu_class];
        ++m->chain_num;
    }
    NPU_DBG("update jump\n");
    /* Joining queues takes place while the code is still mapped, since the queues' `vaddr`
       pointers are valid only until the unmap below. */
    for (i = 0; i < m->chain_num; ++i) {
        npu_cmdq_t *q;

        for (q = m->chains[i].head; q && q->next; q = q->next)
            if (cmdq_connect_use_jump(q, q->next, false)) {
                NPU_ERR("model_update_jump error\n");
                goto fail;
            }
    }
    if (k)
        npu_mem_unmap_vir_addr(&k, bytes);
    /* The mapping is gone, so the virtual addresses are cleared to keep anyone from using them.
       The physical addresses remain valid. */
    for (i = 0; i < m->chain_num; ++i) {
        npu_cmdq_t *q;

        for (q = m->chains[i].head; q; q = q->next)
            q->vaddr = NULL;
    }
    return 0;
fail:
    /* Just the mapping is undone here. The code block and the queues already attached to chains
       are freed by the caller through free_model_parts. */
    if (k)
        npu_mem_unmap_vir_addr(&k, bytes);
    return -1;
}

/* Steps 10 and 11: the IO table and the slots. */
static int model_alloc_io_infos(npu_model_t *m, npu_blob_info_t *info)
{
    npu_io_table_t *t;
    unsigned long size;
    u32 i;

    m->input_num = info->input_num;
    m->io_num = info->io_num;
    m->ringbuf_num = info->ringbuf_num;
    m->ocm_reserved = info->ocm_reserved;
    m->ocm_usage = info->ocm_usage;
    m->ocm_slot = info->ocm_slot;
    m->wbt_slot = info->wbt_slot;
    m->swap_slot = info->swap_slot;
    /* A model without IO keeps `m->io` NULL, which model_max_slot and free_io both accept. */
    if (!m->io_num)
        return 0;
    /* One allocation holds the header, then io_num info records, then io_num 16-bit slots. The
       2-byte slots come last so that they do not upset the alignment of the records. */
    size = sizeof(*t) + (sizeof(npu_io_info_t) + sizeof(u16)) * (unsigned long)m->io_num;
    t = (npu_io_table_t *)os_mem_malloc(size);
    if (!t) {
        NPU_ERR("os_mem_malloc failed\n");
        return -1;
    }
    npu_mem_set(t, 0, size);
    t->infos = (npu_io_info_t *)(t + 1);
    t->slots = (u16 *)(t->infos + m->io_num);
    /* Attached before it is filled, so that on an error below the caller's cleanup finds the table
       and the names made so far. */
    m->io = t;
    for (i = 0; i < m->io_num; ++i) {
        npu_blob_io_t rec;
        npu_io_info_t *r = &t->infos[i];

        if (npu_model_blob_io(info, i, &rec))
            return -1;
        r->name = (char *)os_mem_malloc(rec.name_len + 1);
        if (!r->name) {
            NPU_ERR("os_mem_malloc failed\n");
            return -1;
        }
        /* Counted only once the name exists, because free_io releases the names of the first `num`
           entries. */
        ++t->num;
        if (rec.name_len)
            npu_mem_copy(r->name, rec.name, rec.name_len);
        r->name[rec.name_len] = 0;
        r->size = rec.size;
        r->direction = rec.direction;
        r->kind = rec.kind;
        t->slots[i] = rec.slot;
    }
    return 0;
}

/* The highest runtime-vector slot the model's runs write. */
static u32 model_max_slot(const npu_model_t *m)
{
    /* Takes the maximum over the OCM, weight and swap slots and the slot of each IO entry. It
       reads `m->io`, so the IO table has to be built first. */
    u32 i, top = m->ocm_slot;

    if (m->wbt_slot > top)
        top = m->wbt_slot;
    if (m->swap_slot > top)
        top = m->swap_slot;
    for (i = 0; m->io && i < m->io->num; ++i)
        if (m->io->slots[i] > top)
            top = m->io->slots[i];
    return top;
}

/* Step 9: the vNPUs that have the EUs the model needs. */
static void model_fit_vnpus(npu_model_t *m, u32 handle)
{
    u32 v, n = npu_get_real_vnpu_num();

    /* Bit v stands for vNPU v, so a result of 0x5 means vNPUs 0 and 2. Note that class 4 is passed
       ahead of class 3 in the call below. */
    m->vnpu_max = 0;
    for (v = 0; v < n; ++v)
        if (is_vnpu_contented(v, m->eu_count[0], m->eu_count[1], m->eu_count[2], m->eu_count[4], m->eu_count[3]))
            m->vnpu_max |= (u8)(1u << v);
    /* An empty set is logged but is not an error here. Creation goes on, and fails later only if
       the caller asked for a certain affinity. */
    if (!m->vnpu_max)
        NPU_ERR("model[%d] can not run at any vnpu, eu error\n", (int)handle);
    NPU_DBG("parse io num\n");
}

/* Step 12: the vNPUs whose OCM holds the model; -1 when a runtime-vector slot would lie beyond
 * the OCM of a vNPU the model may run on. */
static int model_fit_ocm(npu_model_t *m, u32 handle)
{
    /* Each slot takes 4 bytes, so the vector must reach past the highest one: with slot 9 on top,
       `rtv_end` is (9 + 1) * 4 = 40 bytes. */
    u32 v, size, need = m->ocm_usage + m->ocm_reserved, rtv_end = (model_max_slot(m) + 1) * 4;

    /* For example, 0xfffffff0 + 0x20 wraps to 0x10, which would seem to fit almost anywhere. The
       largest value is used instead. */
    if (need < m->ocm_usage) /* the sum wrapped: fits nowhere */
        need = 0xffffffffu;
    for (v = 0; v < NPU_VNPU_MAX; ++v) {
        if (!(m->vnpu_max & (1u << v)))
            continue;
        /* Too little OCM, or a size that cannot be read, merely removes this vNPU from the set.
           The slot check below is stricter and rejects the whole model. */
        if (get_vnpu_ocm_size(v, &size) || size < need) {
            m->vnpu_max &= (u8)~(1u << v);
            continue;
        }
        if (size < rtv_end) {
            NPU_ERR("dot qev format error\n");
            return -1;
        }
    }
    if (!m->vnpu_max)
        NPU_ERR("model[%d] can not run at any vnpu, ocm error\n", (int)handle);
    NPU_DBG("vnpu_bit_map_max is 0x%x\n", m->vnpu_max);
    return 0;
}

/* ---- handle allocation ---- */

static int get_unused_model_handle(u32 *out)
{
    /* The count is a quick refusal and a starting hint, not a reservation. The exchange on each
       slot's state decides who gets it. */
    int num = ZV_OSAL_SYNC_atomic_read(&g_model_container.model_num);
    u32 start, i;
    npu_model_t *m;

    if (num >= NPU_MODEL_MAX) {
        NPU_ERR("Model_num = %d, These is no enough model space\n", num);
        return -1;
    }
    start = num < 0 ? 0 : (u32)num;
    /* With 3 models alive the search starts at slot 3, which is often free, and wraps around so
       that gaps left by destroyed models are found too. */
    for (i = 0; i < NPU_MODEL_MAX; ++i) {
        u32 h = (start + i) % NPU_MODEL_MAX;

        /* FREE to BUSY claims the slot atomically, so two creators cannot get the same one. While
           BUSY, model_handle_valid reports the handle as invalid and model_occupy refuses it. */
        if (ZV_OSAL_SYNC_atomic_cmpxchg(&g_model_container.state[h], NPU_MODEL_FREE, NPU_MODEL_BUSY) ==
            NPU_MODEL_FREE) {
            ZV_OSAL_SYNC_atomic_inc(&g_model_container.model_num);
            npu_debug_statics_info_per_handle_init(h);
            m = (npu_model_t *)os_mem_malloc(sizeof(*m));
            if (!m) {
                NPU_ERR("os_mem_malloc failed\n");
                ZV_OSAL_SYNC_atomic_dec(&g_model_container.model_num);
                /* The slot is given back last, after the count, since another creator may claim it
                   at once. */
                ZV_OSAL_SYNC_atomic_set(&g_model_container.state[h], NPU_MODEL_FREE);
                return -1;
            }
            /* The zeroed record is what allows free_model_parts to run after a failure at any
               later step. */
            npu_mem_set(m, 0, sizeof(*m));
            g_model_container.models[h] = m;
            *out = h;
            return 0;
        }
    }
    NPU_ERR("fail to get unused model handle\n");
    return -1;
}

/* ---- creation ---- */

/* Step 4: the caller's name ("null" when empty), else the root name, else "null". */
static char *choose_name(const char *name, const npu_blob_info_t *info)
{
    char *copy;

    if (name)
        return back_up_string(*name ? name : "null");
    if (!info->name || !info->name_len)
        return back_up_string("null");
    /* The name in the blob comes with a length, so it is copied and terminated here. The model
       owns the copy, which outlives `info`. */
    copy = (char *)os_mem_malloc(info->name_len + 1);
    if (copy) {
        npu_mem_copy(copy, info->name, info->name_len);
        copy[info->name_len] = 0;
    }
    return copy;
}

int model_create_common(const u64 *shared_handles, u32 shared_count, const void *blob, u32 blob_size, u32 *out_handle,
                        const npu_prealloc_wbt_t *prealloc, u32 affinity, const char *name)
{
    /* The chip type starts as 0 and is filled in just before parsing. The two flags tell the
       parser whether the weights are shared or preallocated. */
    npu_blob_opts_t opts = {0, shared_count != 0, prealloc != NULL, prealloc ? prealloc->size : 0};
    npu_blob_info_t *info;
    npu_model_t *m;
    u32 handle = 0, eff;
    int ret;

    if (!blob || !blob_size || !out_handle) {
        NPU_ERR("parameter error\n");
        return -1;
    }
    if (!g_model_container.inited) {
        NPU_ERR("npu models is not init\n\n");
        return -1;
    }
    if (shared_count && !shared_handles) {
        NPU_ERR("shared source parameter error\n");
        return -1;
    }
    info = (npu_blob_info_t *)os_mem_malloc(sizeof(*info));
    if (!info) {
        NPU_ERR("os_mem_malloc failed\n");
        return -1;
    }
    /* Steps 1 and 3 and every blob check, before anything is claimed. */
    opts.soc_type = npu_dev_get_soc_type();
    /* No slot is claimed yet, so a bad blob costs no more than freeing `info`. */
    if (npu_model_blob_parse(blob, blob_size, &opts, info)) {
        os_mem_free(info);
        return -1;
    }
    if (get_unused_model_handle(&handle)) {
        os_mem_free(info);
        return -1;
    }
    m = g_model_container.models[handle];
    /* Step 4: the name. */
    m->name = choose_name(name, info);
    if (!m->name) {
        NPU_ERR("os_mem_malloc for model name failed\n");
        goto fail;
    }
    m->blob_size = blob_size;
    /* Step 5: the weights. */
    if (shared_count) {
        /* Only the first shared handle is used, whatever the count. Sharing also takes precedence
           over preallocated weights. */
        if (model_share_wbt(m, (u32)shared_handles[0]))
            goto fail;
    } else if (model_parse_wbt(m, info, prealloc)) {
        goto fail;
    }
    /* Steps 6 to 8. */
    m->model_type = info->model_type;
    if (model_parse_mcode(m, info))
        goto fail;
    /* Steps 9 to 12. */
    model_fit_vnpus(m, handle);
    /* Order matters: the OCM check needs the slots read by model_alloc_io_infos and narrows the
       vNPU set made by model_fit_vnpus. */
    if (model_alloc_io_infos(m, info) || model_fit_ocm(m, handle))
        goto fail;
    /* Step 13. Affinity 0 asks for every vNPU the model can run on. */
    eff = affinity ? (m->vnpu_max & affinity) : m->vnpu_max;
    /* With vnpu_max 0x5, a request of 0x6 gives 0x4 and is accepted, while 0x2 gives 0 and fails.
       With affinity 0 an empty set passes, and the model is created without being assigned to a
       vNPU. */
    if (affinity && !eff) {
        NPU_ERR("max npu set is 0x%x, input is 0x%x\n", m->vnpu_max, affinity);
        goto fail;
    }
    /* Step 14. */
    m->ringbuf_size = m->ringbuf_num ? info->ringbuf_size : 0;
    /* Step 15. */
    ret = ZV_OSAL_SYNC_mutex_init(&m->lock);
    if (ret) {
        NPU_ERR("ZV_OSAL_SYNC_mutex_init error ret = %d\n", ret);
        goto fail;
    }
    /* model_destroy refuses a model without this flag, so it is set only once the mutex really
       exists. */
    m->lock_ready = 1;
    NPU_DBG("model[%d] created success\n", (int)handle);
    os_mem_free(info);
    info = NULL;
    /* Step 16. */
    ZV_OSAL_SYNC_wmb();
    ZV_OSAL_SYNC_atomic_set(&g_model_container.state[handle], NPU_MODEL_VALID);
    *out_handle = handle;
    /* Step 17. */
    if (eff && _model_set_affinity(handle, eff, false)) {
        /* Published: nobody holds it yet but the creator; undo through the normal path. */
        if (ZV_OSAL_SYNC_atomic_cmpxchg(&g_model_container.state[handle], NPU_MODEL_VALID, NPU_MODEL_BUSY) ==
            NPU_MODEL_VALID)
            model_destroy(handle);
        /* `*out_handle` has already been written at this point, so callers must go by the return
           value and not by the handle. */
        return -1;
    }
    /* Step 18. */
    if (!npu_strcmp(m->name, NPU_BLOB_AIISP_NAME) && npu_dev_get_soc_type() != AIISP_CHIP_TYPE) {
        u32 v;

        /* Binds the vNPUs found in the model's affinity after it was applied. model_destroy undoes
           this under the same name and chip conditions. */
        for (v = 0; v < NPU_VNPU_MAX; ++v)
            if (m->affinity & (1u << v))
                npu_bind_aiisp_model(v);
    }
    return 0;

fail:
    if (info)
        os_mem_free(info);
    /* The mutex needs no cleanup, since every jump here happens before it is ready. The slot has
       stayed BUSY throughout, so no user can hold a reference. */
    free_model_parts(m);
    g_model_container.models[handle] = NULL;
    os_mem_free(m);
    ZV_OSAL_SYNC_atomic_dec(&g_model_container.model_num);
    /* The cleared pointer must be visible before the slot turns FREE, as the next creator may
       claim it immediately and store its own record there. */
    ZV_OSAL_SYNC_wmb();
    ZV_OSAL_SYNC_atomic_set(&g_model_container.state[handle], NPU_MODEL_FREE);
    return -1;
}

int model_create(const u64 *shared_handles, u32 shared_count, const void *blob, u32 blob_size, u32 *out_handle,
                 const npu_prealloc_wbt_t *prealloc, u32 affinity, const char *name)
{
    return model_create_common(shared_handles, shared_count, blob, blob_size, out_handle, prealloc, affinity, name);
}

/* ---- destruction ---- */

void model_destroy(u32 handle)
{
    /* Expects the state to be BUSY already, set either by the last release or by the undo step in
       model_create_common. This keeps new users out while the parts are freed. */
    npu_model_t *m;
    u32 v;

    if (!g_model_container.inited) {
        NPU_DBG("npu models is not init\n");
        return;
    }
    m = model_get(handle);
    if (!m) {
        NPU_DBG("npu model %u has destroyed\n", handle);
        return;
    }
    /* A record without a ready lock is refused, because the code below takes and later destroys
       that lock. */
    if (!m->lock_ready) {
        NPU_DBG("npu model %u mutex has destroyed\n", handle);
        return;
    }
    if (m->name && !npu_strcmp(m->name, NPU_BLOB_AIISP_NAME) && npu_dev_get_soc_type() != AIISP_CHIP_TYPE)
        for (v = 0; v < NPU_VNPU_MAX; ++v)
            if (m->affinity & (1u << v))
                npu_unbind_aiisp_model(v);
    /* The model is taken off its vNPUs before its code and weights are freed, so the affinity
       never refers to freed memory. */
    model_apply_affinity(handle, m, 0, false);
    NPU_DBG("destroy model[%d]\n", (int)handle);
    ZV_OSAL_SYNC_mb();
    ZV_OSAL_SYNC_mutex_lock(&m->lock);
    free_model_parts(m);
    ZV_OSAL_SYNC_mutex_unlock(&m->lock);
    /* Cleared while the slot is still BUSY. Doing it after the slot turns FREE could wipe the
       pointer of a new model. */
    g_model_container.models[handle] = NULL;
    ZV_OSAL_SYNC_atomic_dec(&g_model_container.model_num);
    /* After this exchange the slot may belong to another creator, so the rest works only on the
       local pointer `m`. The record and its mutex are freed only if the state was BUSY as
       expected. */
    if (ZV_OSAL_SYNC_atomic_cmpxchg(&g_model_container.state[handle], NPU_MODEL_BUSY, NPU_MODEL_FREE) ==
        NPU_MODEL_BUSY) {
        m->lock_ready = 0;
        ZV_OSAL_SYNC_mutex_destroy(&m->lock);
        os_mem_free(m);
    } else {
        NPU_ERR(" model handle %d was not in destroying status\n", (int)handle);
    }
}

/* ---- small queries ---- */

u32 model_get_model_container_modelnum(void)
{
    /* Slots still being built are counted as well, since the number goes up when a slot is
       claimed. */
    return g_model_container.inited ? (u32)ZV_OSAL_SYNC_atomic_read(&g_model_container.model_num) : 0;
}

const char *model_get_model_name(u32 handle)
{
    npu_model_t *m;

    /* The string belongs to the model and is freed with it, so the caller should hold a reference
       for as long as it uses the pointer. */
    if (!model_handle_valid(handle) || !(m = model_get(handle)))
        return NULL;
    return m->name;
}

/* Only checks that the slot has a record; no status is changed. */
int model_isp_status_clear(u32 handle) { return model_get(handle) ? 0 : -1; }
int dump_mcode_with_handle(u32 handle)
{
    (void)handle;
    return 0;
}
int model_get_ddr_total_io_data_size(u32 handle)
{
    (void)handle;
    return 0;
}
