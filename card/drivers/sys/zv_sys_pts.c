/* zv_sys: the PTS debug recorder: per end point rings of frame time stamps, dumped through a
 * ping-pong buffer by a kernel thread into "pts_dump_data.bin". */
#include "zv_sys_internal.h"

#define PTS_HALF_SIZE 24000
#define PTS_DEFAULT_NUM 20
#define PTS_MAX_NUM 200
#define PTS_SAMPLE_SIZE ((u32)sizeof(sys_pts_sample))
#define PTS_DUMP_FILE "pts_dump_data.bin"
#define PTS_RETRY_LIMIT 10000  /* 10 us each: the writer gets 100 ms to empty a half */
#define PTS_CLOSE_WAIT_MS 2000 /* the last dump gets 2 s to reach the file */

typedef struct {
    ZV_MOD_INFO_T mod;
    u32 write_pos;
    u32 fresh;
    u32 count;
    sys_pts_sample *samples;
    struct list_head node;
} pts_ring;

static LIST_HEAD(pts_buffer_list);
static LIST_HEAD(residual_pts_buffer_list);
static ZV_OSAL_SYNC_spinlock_t pts_buffer_list_lock;

/* The ping-pong buffer. The writer thread empties a full half without the list lock. */
static struct {
    u8 *buf[2];
    volatile u32 full[2];
    volatile u32 fill[2];
    volatile u8 write_index;
} ping_pong_buf;

static ZV_OSAL_TASK_T *g_pts_thread;
static volatile u32 g_pts_thread_exit;
static ZV_OSAL_SYNC_wait_t wait_read_avaliable;
static void *g_pts_dump_file;
static volatile u32 g_pts_write_done;
static volatile u32 bPTSDebugEnable;
static ZV_OSAL_PROC_ENTRY_T *g_pts_proc;
static int g_pts_ready;

static int mod_check(const ZV_MOD_INFO_T *mod) {
    if (!mod) {
        SYS_ERR("invalid param 'pModInfo' is NULL!\n");
        return (int)ZV_ERR_SYS_TS_NULL_PTR;
    }
    if ((u32)mod->enModId < ZV_SYS_MOD_MIN || (u32)mod->enModId > ZV_SYS_MOD_MAX) {
        SYS_ERR("Invalid param 'pModInfo' enModId:%d\n", (int)mod->enModId);
        return (int)ZV_ERR_SYS_TS_ILLEGAL_PARAM;
    }
    return 0;
}

static int same_end(const ZV_MOD_INFO_T *a, const ZV_MOD_INFO_T *b) {
    return a->enModId == b->enModId && a->s32GrpId == b->s32GrpId && a->s32ChnId == b->s32ChnId;
}

static pts_ring *find_ring_locked(const ZV_MOD_INFO_T *mod) {
    pts_ring *r;
    list_for_each_entry(r, &pts_buffer_list, node) {
        if (same_end(&r->mod, mod)) return r;
    }
    return NULL;
}

static void free_ring(pts_ring *r) {
    ZV_OSAL_MEM_kfree(r->samples);
    ZV_OSAL_MEM_kfree(r);
}

/* ---- the recorder's calls ---- */

int zv_sys_alloc_pts_buffer(const ZV_MOD_INFO_T *mod, u32 count) {
    unsigned long flags = 0;
    pts_ring *r;
    u32 i;
    int rc;
    if (!bPTSDebugEnable || !g_pts_ready) return 0;
    rc = mod_check(mod);
    if (rc) return rc;
    if (count == 0) count = PTS_DEFAULT_NUM;
    if (count > PTS_MAX_NUM) {
        SYS_INFO("user set BufNum=%d exceed the max buffer number %d\n", (int)count, PTS_MAX_NUM);
        count = PTS_MAX_NUM;
    }
    r = ZV_OSAL_MEM_kzalloc(sizeof(*r), 0);
    if (r) r->samples = ZV_OSAL_MEM_kzalloc((unsigned long)count * PTS_SAMPLE_SIZE, 0);
    if (!r || !r->samples) {
        SYS_ERR("alloc failed! size = %lu\n", (unsigned long)count * PTS_SAMPLE_SIZE);
        ZV_OSAL_MEM_kfree(r);
        return (int)ZV_ERR_SYS_TS_ILLEGAL_PARAM;
    }
    r->mod = *mod;
    r->count = count;
    for (i = 0; i < count; i++) {
        r->samples[i].stModInfo = *mod;
        r->samples[i].u32BufNum = count;
    }
    r->write_pos = 0;
    r->fresh = 1;
    ZV_OSAL_SYNC_spin_lock_irqsave(&pts_buffer_list_lock, &flags);
    list_add(&r->node, &pts_buffer_list);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&pts_buffer_list_lock, &flags);
    SYS_INFO("alloc pts buffer success!ModId:%d,GrpId:%d,ChnId:%d,BufNum=%d,size=%ld\n", (int)mod->enModId,
             mod->s32GrpId, mod->s32ChnId, (int)count, (long)count * PTS_SAMPLE_SIZE);
    return 0;
}

int zv_sys_free_pts_buffer(const ZV_MOD_INFO_T *mod) {
    unsigned long flags = 0;
    pts_ring *r;
    int rc;
    if (!bPTSDebugEnable || !g_pts_ready) return 0;
    rc = mod_check(mod);
    if (rc) return rc;
    ZV_OSAL_SYNC_spin_lock_irqsave(&pts_buffer_list_lock, &flags);
    r = find_ring_locked(mod);
    if (r) list_del(&r->node);
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&pts_buffer_list_lock, &flags);
    if (!r) return 0;
    SYS_INFO("free pts buffer success!ModId:%d,GrpId:%d,ChnId:%d\n", (int)mod->enModId, mod->s32GrpId,
             mod->s32ChnId);
    free_ring(r);
    return 0;
}

int zv_sys_record_pts(const ZV_MOD_INFO_T *mod, u64 frame_id, u64 seq_num, u32 block_id, u32 index, u64 timestamp) {
    unsigned long flags = 0;
    sys_pts_sample *s = NULL;
    pts_ring *r;
    u32 i, pos;
    int rc;
    if (!bPTSDebugEnable || !g_pts_ready) return 0;
    rc = mod_check(mod);
    if (rc) return rc;
    if (index >= ZV_SYS_PTS_NUM) {
        SYS_ERR("invalid param 'Index',exceed max pts number %d!\n", ZV_SYS_PTS_NUM);
        return (int)ZV_ERR_SYS_TS_ILLEGAL_PARAM;
    }
    ZV_OSAL_SYNC_spin_lock_irqsave(&pts_buffer_list_lock, &flags);
    r = find_ring_locked(mod);
    if (!r) {
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&pts_buffer_list_lock, &flags);
        return 0;
    }
    for (i = 0; i < r->count; i++)
        if (r->samples[i].u64FrameId == frame_id) {
            s = &r->samples[i];
            break;
        }
    if (!s) {
        s = &r->samples[r->write_pos];
        r->write_pos = (r->write_pos + 1) % r->count;
        ZV_OSAL_LIB_memset(s->au64TimeStamp, 0, sizeof(s->au64TimeStamp));
        s->u64SeqNum = 0;
        s->u32BlockId = 0;
    }
    s->u64FrameId = frame_id;
    if (seq_num) s->u64SeqNum = seq_num;
    if (block_id) s->u32BlockId = block_id;
    r->fresh = 0;
    if (timestamp == 0) timestamp = zv_sys_get_current_us();
    s->au64TimeStamp[index] = timestamp;
    pos = r->write_pos;
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&pts_buffer_list_lock, &flags);
    SYS_INFO("record pts buffer success!ModId:%d,GrpId:%d,ChnId:%d,\t\t\t\t   FrameId:%lld,SeqNum:%lld,BlockId:0x%x,Index:%d,TimeStamp:%lld,writePos:%d\n",
             (int)mod->enModId, mod->s32GrpId, mod->s32ChnId, (long long)frame_id, (long long)seq_num, block_id,
             (int)index, (long long)timestamp, (int)pos);
    return 0;
}

int zv_sys_dump_all_pts_buffer(void) {
    unsigned long flags = 0;
    pts_ring *r;
    if (!bPTSDebugEnable || !g_pts_ready) return 0;
    ZV_OSAL_SYNC_spin_lock_irqsave(&pts_buffer_list_lock, &flags);
    list_for_each_entry(r, &pts_buffer_list, node) {
        u32 size = r->count * PTS_SAMPLE_SIZE;
        u8 w = ping_pong_buf.write_index;
        int tries = 0;
        if (r->fresh) continue;
        while (size + ping_pong_buf.fill[w] > PTS_HALF_SIZE && tries < PTS_RETRY_LIMIT) {
            SYS_INFO("switch pingpong buffer writeIndex from %d to %d\n", w, 1 - w);
            if (!ping_pong_buf.full[1 - w]) {
                ping_pong_buf.full[w] = 1;
                ping_pong_buf.fill[1 - w] = 0;
                w = (u8)(1 - w);
            } else {
                SYS_INFO("pingpong buffer retry\n");
                ZV_OSAL_TM_udelay(10);
                tries++;
            }
        }
        if (tries >= PTS_RETRY_LIMIT) {
            /* The writer thread did not empty a half: this ring is skipped rather than spun on. */
            SYS_ERR("pingpong buffer busy, pts of ModId:%d,GrpId:%d,ChnId:%d not dumped\n", (int)r->mod.enModId,
                    r->mod.s32GrpId, r->mod.s32ChnId);
            continue;
        }
        ping_pong_buf.write_index = w;
        SYS_INFO("memcpy bufnum %d to pingpong index %d\n", (int)r->count, w);
        ZV_OSAL_LIB_memcpy(ping_pong_buf.buf[w] + ping_pong_buf.fill[w], r->samples, size);
        ping_pong_buf.fill[w] += size;
        ZV_OSAL_SYNC_wakeup(&wait_read_avaliable, 1);
    }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&pts_buffer_list_lock, &flags);
    return 0;
}

/* ---- the writer thread ---- */

static int half_full_or_exit(const void *param) {
    (void)param;
    return ping_pong_buf.full[0] || ping_pong_buf.full[1] || g_pts_thread_exit;
}

static void write_half(int half) {
    u32 at = 0, fill = ping_pong_buf.fill[half];
    while (at + PTS_SAMPLE_SIZE <= fill) {
        const sys_pts_sample *first = (const sys_pts_sample *)(ping_pong_buf.buf[half] + at);
        u32 num = first->u32BufNum, valid = 0, i;
        if (num == 0 || at + num * PTS_SAMPLE_SIZE > fill) break;
        for (i = 0; i < num; i++)
            if (first[i].u64FrameId) valid++;
        if (g_pts_dump_file) {
            SYS_INFO("*****write validDataNum %d index %d begin*****\n", (int)valid, half);
            ZV_OSAL_FS_filp_write(g_pts_dump_file, first, (unsigned long)valid * PTS_SAMPLE_SIZE, NULL);
            SYS_INFO("*****write validDataNum %d index %d end*****\n", (int)valid, half);
        }
        at += num * PTS_SAMPLE_SIZE;
    }
    ping_pong_buf.full[half] = 0;
    ping_pong_buf.fill[half] = 0;
    if (half == ping_pong_buf.write_index) {
        SYS_INFO("last write operation done %d\n", half);
        g_pts_write_done = 1;
    }
}

static int zv_sys_pts_dump_thread(void *data) {
    int last = 0;
    (void)data;
    for (;;) {
        int half;
        if (ping_pong_buf.full[0])
            half = 0;
        else if (ping_pong_buf.full[1])
            half = 1;
        else if (g_pts_thread_exit)
            return 0;
        else {
            int rc = ZV_OSAL_SYNC_wait_interruptible(&wait_read_avaliable, half_full_or_exit, NULL);
            if (rc == -2) {
                if (!ping_pong_buf.full[0] && !ping_pong_buf.full[1] && !g_pts_thread_exit) write_half(last);
                continue;
            }
            if (rc < 0) {
                SYS_ERR("wait_event_interruptible exit by signal or error!ret = %d\n", rc);
                return -1;
            }
            continue;
        }
        write_half(half);
        last = half;
    }
}

/* ---- dump file ---- */

void zv_sys_pts_dump_file_open(void) {
    if (!bPTSDebugEnable || !g_pts_ready) return;
    g_pts_dump_file = ZV_OSAL_FS_filp_open(PTS_DUMP_FILE, 0x242, 0);
    ZV_OSAL_LIB_memset(ping_pong_buf.buf[0], 0, PTS_HALF_SIZE);
    ZV_OSAL_LIB_memset(ping_pong_buf.buf[1], 0, PTS_HALF_SIZE);
    ping_pong_buf.full[0] = ping_pong_buf.full[1] = 0;
    ping_pong_buf.fill[0] = ping_pong_buf.fill[1] = 0;
    ping_pong_buf.write_index = 0;
    g_pts_write_done = 0;
    SYS_INFO("file open\n");
}

void zv_sys_pts_debug_trigger_last_dump(void) {
    if (!bPTSDebugEnable || !g_pts_ready) return;
    g_pts_write_done = 0;
    ping_pong_buf.full[ping_pong_buf.write_index] = 1;
    ZV_OSAL_SYNC_wakeup(&wait_read_avaliable, 1);
    SYS_INFO("trigger_last_dump writeIndex = %d\n", ping_pong_buf.write_index);
}

void zv_sys_pts_dump_file_close(void) {
    unsigned long flags = 0;
    pts_ring *r, *n;
    int waited = 0;
    if (!bPTSDebugEnable || !g_pts_ready) return;
    while (!g_pts_write_done && waited < PTS_CLOSE_WAIT_MS) {
        ZV_OSAL_TM_msleep(1);
        waited++;
    }
    if (!g_pts_write_done) SYS_ERR("last pts dump not written within %d ms\n", PTS_CLOSE_WAIT_MS);
    if (g_pts_dump_file) {
        ZV_OSAL_FS_filp_close(g_pts_dump_file);
        g_pts_dump_file = NULL;
    }
    ZV_OSAL_SYNC_spin_lock_irqsave(&pts_buffer_list_lock, &flags);
    list_for_each_entry_safe(r, n, &pts_buffer_list, node) { list_move_tail(&r->node, &residual_pts_buffer_list); }
    ZV_OSAL_SYNC_spin_unlock_irqrestore(&pts_buffer_list_lock, &flags);
    list_for_each_entry_safe(r, n, &residual_pts_buffer_list, node) {
        list_del(&r->node);
        SYS_INFO("force to free pts buffer,ModId:%d,GrpId:%d,ChnId:%d\n", (int)r->mod.enModId, r->mod.s32GrpId,
                 r->mod.s32ChnId);
        free_ring(r);
    }
    SYS_INFO("file close\n");
}

/* ---- proc entry "pts_debug_enable" ---- */

static int pts_debug_enable_read(ZV_OSAL_PROC_ENTRY_T *entry) {
    if (!entry || !entry->seqfile) return -1;
    ZV_OSAL_DBG_seq_printf(entry->seqfile, "pts_debug_enble=%d\n", (int)bPTSDebugEnable);
    return 0;
}

static int pts_debug_enable_write(ZV_OSAL_PROC_ENTRY_T *entry, const char __user *buf, int count, long long *ppos) {
    char first = 0;
    (void)entry;
    if (count > 0 && ZV_OSAL_DEV_copy_from_user(&first, buf, 1)) return -EFAULT;
    bPTSDebugEnable = first == '1' ? 1 : 0;
    if (ppos) *ppos += count;
    return count;
}

/* ---- start and stop ---- */

int zv_sys_pts_debug_init(void) {
    g_pts_thread_exit = 0;
    bPTSDebugEnable = 0;
    g_pts_write_done = 0;
    g_pts_ready = 0;
    INIT_LIST_HEAD(&pts_buffer_list);
    INIT_LIST_HEAD(&residual_pts_buffer_list);
    g_pts_proc = ZV_OSAL_DBG_create_proc_entry("pts_debug_enable", NULL);
    if (!g_pts_proc) {
        SYS_ERR("proc_create %s failed!\n", "pts_debug_enable");
        return -1;
    }
    g_pts_proc->read = pts_debug_enable_read;
    g_pts_proc->write = pts_debug_enable_write;
    ping_pong_buf.buf[0] = ZV_OSAL_MEM_kzalloc(PTS_HALF_SIZE, 0);
    if (!ping_pong_buf.buf[0]) {
        SYS_ERR("alloc pingpong buffer[0] failed! size = %ld\n", (long)PTS_HALF_SIZE);
        goto fail;
    }
    ping_pong_buf.buf[1] = ZV_OSAL_MEM_kzalloc(PTS_HALF_SIZE, 0);
    if (!ping_pong_buf.buf[1]) {
        SYS_ERR("alloc pingpong buffer[1] failed! size = %ld\n", (long)PTS_HALF_SIZE);
        goto fail;
    }
    ping_pong_buf.full[0] = ping_pong_buf.full[1] = 0;
    ping_pong_buf.fill[0] = ping_pong_buf.fill[1] = 0;
    ping_pong_buf.write_index = 0;
    /* The queue and the lock are ready before the thread that uses them starts. */
    ZV_OSAL_SYNC_waitqueue_init(&wait_read_avaliable);
    ZV_OSAL_SYNC_spin_lock_init(&pts_buffer_list_lock);
    g_pts_thread = ZV_OSAL_TASK_kthread_run(zv_sys_pts_dump_thread, NULL, "pts-dump-file-thread");
    if (!g_pts_thread) {
        SYS_ERR("create 'pts-dump-file-thread' failed!\n");
        ZV_OSAL_SYNC_wait_destroy(&wait_read_avaliable);
        ZV_OSAL_SYNC_spinLock_destory(&pts_buffer_list_lock);
        goto fail;
    }
    g_pts_ready = 1;
    return 0;

fail:
    ZV_OSAL_MEM_kfree(ping_pong_buf.buf[0]);
    ZV_OSAL_MEM_kfree(ping_pong_buf.buf[1]);
    ping_pong_buf.buf[0] = ping_pong_buf.buf[1] = NULL;
    ZV_OSAL_DBG_remove_proc_entry("pts_debug_enable", NULL);
    g_pts_proc = NULL;
    return -1;
}

void zv_sys_pts_debug_deinit(void) {
    pts_ring *r, *n;
    if (!g_pts_ready) return;
    g_pts_ready = 0;
    ZV_OSAL_DBG_remove_proc_entry("pts_debug_enable", NULL);
    g_pts_proc = NULL;
    /* The thread stops before the halves it reads are freed. */
    g_pts_thread_exit = 1;
    ZV_OSAL_SYNC_wakeup(&wait_read_avaliable, 1);
    ZV_OSAL_TASK_kthread_stop(g_pts_thread);
    g_pts_thread = NULL;
    ZV_OSAL_MEM_kfree(ping_pong_buf.buf[0]);
    ZV_OSAL_MEM_kfree(ping_pong_buf.buf[1]);
    ping_pong_buf.buf[0] = ping_pong_buf.buf[1] = NULL;
    if (g_pts_dump_file) {
        ZV_OSAL_FS_filp_close(g_pts_dump_file);
        g_pts_dump_file = NULL;
    }
    list_for_each_entry_safe(r, n, &pts_buffer_list, node) {
        list_del(&r->node);
        free_ring(r);
    }
    ZV_OSAL_SYNC_wait_destroy(&wait_read_avaliable);
    ZV_OSAL_SYNC_spinLock_destory(&pts_buffer_list_lock);
}
