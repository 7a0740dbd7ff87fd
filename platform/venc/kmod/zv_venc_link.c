/* zv_venc_link: the encoder's receiver of linked frames and "/dev/zv_venc_link".
 *
 * A source that the link table connects to encoder channel N hands each frame here (a pool
 * block whose meta slot holds the frame record). The frame waits with a reference of this
 * module in channel N's queue until the open that bound N takes it; the open gives it back with
 * DONE. A channel no open has bound refuses its frames, as does a full queue; everything an open
 * holds or waits for is dropped when it is closed. The channel belongs to the process of the open
 * that bound it: the link table hands it only frames of links that process made. */
#include "zv_kernel.h"
#include "zv_mod_id.h"
#include "zv_osal.h"
#include "zv_pool_kapi.h"
#include "zv_sys_kapi.h"
#include "zv_venc_link_ioctl.h"

#define VL_TAG "VENC_LINK"
#define VL_ERR(fmt, ...) _zv_printk(ZV_ID_VENC, VL_TAG, 3, "[%s:%d] " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define VL_DBG(fmt, ...) _zv_printk(ZV_ID_VENC, VL_TAG, 7, "[%s:%d] " fmt, __func__, __LINE__, ##__VA_ARGS__)

/* dispatch answers: counted by the source as done, failed, to retry */
#define VL_DONE 0
#define VL_FAILED 1

typedef struct vl_open {
    s32 tgid;                          /* the process that opened it */
    u32 in_hand[ZV_VENC_LINK_IN_HAND]; /* blocks taken and not yet done; 0 free */
} vl_open;

typedef struct {
    vl_open *owner; /* the open that bound the channel, or null */
    u32 blk[ZV_VENC_LINK_DEPTH];
    u32 head, count;
    u64 received, refused;
} vl_chn;

static ZV_OSAL_SYNC_spinlock_t g_lock;
static ZV_OSAL_SYNC_wait_t g_wait;
static vl_chn g_chn[ZV_VENC_LINK_CHN_NUM];
static ZV_OSAL_DEV_T *g_dev;
static u32 g_next; /* the channel a take looks at first, for fairness */

/* Drops every waiting frame of a channel; under g_lock. */
static void vl_drain_locked(vl_chn *c) {
    while (c->count) {
        zv_pool_decref(c->blk[c->head], ZV_ID_VENC);
        c->head = (c->head + 1) % ZV_VENC_LINK_DEPTH;
        c->count--;
    }
    c->head = 0;
}

static int vl_link_callback(u64 dst, u32 chn, u32 block, void *data) {
    s32 grp = (s32)(u32)(dst >> 32);
    vl_chn *c;
    int rc = VL_FAILED;
    (void)data;
    if (grp != 0 || chn >= ZV_VENC_LINK_CHN_NUM || block == 0) {
        VL_ERR("frame for grp %d chn %u (block 0x%x) refused: no such channel\n", (int)grp, chn, block);
        return VL_FAILED;
    }
    c = &g_chn[chn];
    ZV_OSAL_SYNC_spin_lock(&g_lock);
    if (c->owner && c->count < ZV_VENC_LINK_DEPTH && zv_pool_incref(block, ZV_ID_VENC) == 0) {
        c->blk[(c->head + c->count) % ZV_VENC_LINK_DEPTH] = block;
        c->count++;
        c->received++;
        rc = VL_DONE;
    } else {
        c->refused++;
    }
    ZV_OSAL_SYNC_spin_unlock(&g_lock);
    if (rc == VL_DONE)
        ZV_OSAL_SYNC_wakeup(&g_wait, 0);
    else
        VL_DBG("chn %u: block 0x%x refused (%s)\n", chn, block, c->owner ? "queue full" : "not received");
    return rc;
}

/* The link table's FIFO question, asked before a playback-mode source hands a frame over:
 * 1 (full) while the channel's queue is full, else 2 (empty) or 3 (room). Without an answer the
 * source takes the channel for a destroyed receiver and holds its frames for ever. */
static int vl_fifo_status_callback(u64 dst, u32 chn, void *data) {
    s32 grp = (s32)(u32)(dst >> 32);
    u32 count;
    (void)data;
    if (grp != 0 || chn >= ZV_VENC_LINK_CHN_NUM) return 0;
    ZV_OSAL_SYNC_spin_lock(&g_lock);
    count = g_chn[chn].count;
    ZV_OSAL_SYNC_spin_unlock(&g_lock);
    return count >= ZV_VENC_LINK_DEPTH ? 1 : count == 0 ? 2 : 3;
}

/* The link table's question: the process whose open bound the channel, 0 when none did. */
static s32 vl_owner_callback(u64 end, u32 chn) {
    s32 grp = (s32)(u32)(end >> 32), tgid = 0;
    if (grp != 0 || chn >= ZV_VENC_LINK_CHN_NUM) return 0;
    ZV_OSAL_SYNC_spin_lock(&g_lock);
    if (g_chn[chn].owner) tgid = g_chn[chn].owner->tgid;
    ZV_OSAL_SYNC_spin_unlock(&g_lock);
    return tgid;
}

static int vl_open_file(ZV_OSAL_FILE_T *file) {
    vl_open *o = ZV_OSAL_MEM_kzalloc(sizeof(*o), ZV_OSAL_GFP_KERNEL);
    if (!o) return -ENOMEM;
    o->tgid = ZV_OSAL_get_current_tgid();
    file->private_data = o;
    return 0;
}

static int vl_release(ZV_OSAL_FILE_T *file) {
    vl_open *o = file->private_data;
    u32 i;
    if (!o) return 0;
    ZV_OSAL_SYNC_spin_lock(&g_lock);
    for (i = 0; i < ZV_VENC_LINK_CHN_NUM; i++)
        if (g_chn[i].owner == o) {
            vl_drain_locked(&g_chn[i]);
            g_chn[i].owner = NULL;
        }
    for (i = 0; i < ZV_VENC_LINK_IN_HAND; i++)
        if (o->in_hand[i]) zv_pool_decref(o->in_hand[i], ZV_ID_VENC);
    ZV_OSAL_SYNC_spin_unlock(&g_lock);
    file->private_data = NULL;
    ZV_OSAL_MEM_kfree(o);
    return 0;
}

static long vl_bind(vl_open *o, unsigned long arg) {
    zv_venc_link_bind b;
    vl_chn *c;
    long rc = 0;
    if (ZV_OSAL_DEV_copy_from_user(&b, (void __user *)arg, sizeof(b))) return -EFAULT;
    if (b.s32Chn < 0 || b.s32Chn >= ZV_VENC_LINK_CHN_NUM || b.u32On > 1) {
        VL_ERR("bind of chn %d (%u) refused\n", (int)b.s32Chn, b.u32On);
        return -EINVAL;
    }
    c = &g_chn[b.s32Chn];
    ZV_OSAL_SYNC_spin_lock(&g_lock);
    if (b.u32On) {
        if (c->owner && c->owner != o)
            rc = -EBUSY; /* another process receives this channel */
        else
            c->owner = o;
    } else if (c->owner == o) {
        vl_drain_locked(c);
        c->owner = NULL;
    }
    ZV_OSAL_SYNC_spin_unlock(&g_lock);
    if (rc) VL_ERR("chn %d is bound by another open\n", (int)b.s32Chn);
    return rc;
}

static long vl_take(vl_open *o, unsigned long arg) {
    zv_venc_link_frame f;
    u32 i, slot = ZV_VENC_LINK_IN_HAND, blk = 0;
    s32 chn = -1;
    ZV_OSAL_SYNC_spin_lock(&g_lock);
    for (i = 0; i < ZV_VENC_LINK_IN_HAND && slot == ZV_VENC_LINK_IN_HAND; i++)
        if (!o->in_hand[i]) slot = i;
    if (slot == ZV_VENC_LINK_IN_HAND) {
        ZV_OSAL_SYNC_spin_unlock(&g_lock);
        return -ENOSPC;
    }
    for (i = 0; i < ZV_VENC_LINK_CHN_NUM; i++) {
        u32 n = (g_next + i) % ZV_VENC_LINK_CHN_NUM;
        vl_chn *c = &g_chn[n];
        if (c->owner != o || !c->count) continue;
        blk = c->blk[c->head];
        c->head = (c->head + 1) % ZV_VENC_LINK_DEPTH;
        c->count--;
        o->in_hand[slot] = blk;
        chn = (s32)n;
        g_next = (n + 1) % ZV_VENC_LINK_CHN_NUM;
        break;
    }
    ZV_OSAL_SYNC_spin_unlock(&g_lock);
    if (chn < 0) return -EAGAIN;
    ZV_OSAL_LIB_memset(&f, 0, sizeof(f));
    f.s32Chn = chn;
    f.u32BlkId = blk;
    {
        const void *meta = (const void *)(uintptr_t)zv_pool_handle2metakvirtaddr(blk);
        if (meta) ZV_OSAL_LIB_memcpy(&f.stFrame, meta, sizeof(f.stFrame));
    }
    if (ZV_OSAL_DEV_copy_to_user((void __user *)arg, &f, sizeof(f))) {
        /* the frame is lost to this caller: give its reference back */
        ZV_OSAL_SYNC_spin_lock(&g_lock);
        o->in_hand[slot] = 0;
        zv_pool_decref(blk, ZV_ID_VENC);
        ZV_OSAL_SYNC_spin_unlock(&g_lock);
        return -EFAULT;
    }
    return 0;
}

static long vl_done(vl_open *o, unsigned long arg) {
    u32 blk = 0, i;
    long rc = -EINVAL;
    if (ZV_OSAL_DEV_copy_from_user(&blk, (void __user *)arg, sizeof(blk))) return -EFAULT;
    ZV_OSAL_SYNC_spin_lock(&g_lock);
    for (i = 0; blk && i < ZV_VENC_LINK_IN_HAND; i++)
        if (o->in_hand[i] == blk) {
            o->in_hand[i] = 0;
            zv_pool_decref(blk, ZV_ID_VENC);
            rc = 0;
            break;
        }
    ZV_OSAL_SYNC_spin_unlock(&g_lock);
    if (rc) VL_ERR("block 0x%x is not held by this open\n", blk);
    return rc;
}

static long vl_ioctl(unsigned int cmd, unsigned long arg, ZV_OSAL_FILE_T *file) {
    vl_open *o = file->private_data;
    if (!o) return -EBADF;
    switch (cmd) {
    case ZV_VENC_LINK_IOC_BIND:
        return vl_bind(o, arg);
    case ZV_VENC_LINK_IOC_TAKE:
        return vl_take(o, arg);
    case ZV_VENC_LINK_IOC_DONE:
        return vl_done(o, arg);
    default:
        VL_ERR("unsupported cmd 0x%x\n", cmd);
        return -ENOTTY;
    }
}

/* Readable while a channel this open bound has a frame waiting. */
static unsigned int vl_poll(ZV_OSAL_POLL_T *table, ZV_OSAL_FILE_T *file) {
    vl_open *o = file->private_data;
    unsigned int mask = 0;
    u32 i;
    ZV_OSAL_poll_wait(table, &g_wait);
    if (!o) return ZV_OSAL_POLLERR;
    ZV_OSAL_SYNC_spin_lock(&g_lock);
    for (i = 0; i < ZV_VENC_LINK_CHN_NUM && !mask; i++)
        if (g_chn[i].owner == o && g_chn[i].count) mask = ZV_OSAL_POLLIN | ZV_OSAL_POLLRDNORM;
    ZV_OSAL_SYNC_spin_unlock(&g_lock);
    return mask;
}

static ZV_OSAL_FILEOPS_T vl_fops = {
    .open = vl_open_file,
    .release = vl_release,
    .unlocked_ioctl = vl_ioctl,
    .poll = vl_poll,
};

static int __init zv_venc_link_init(void) {
    int rc;
    ZV_OSAL_SYNC_spin_lock_init(&g_lock);
    ZV_OSAL_SYNC_waitqueue_init(&g_wait);
    g_dev = ZV_OSAL_DEV_createdev("zv_venc_link");
    if (!g_dev) {
        VL_ERR("create zv_venc_link device failed\n");
        rc = -ENOMEM;
        goto fail;
    }
    g_dev->fops = &vl_fops;
    rc = ZV_OSAL_DEV_device_register(g_dev);
    if (rc) {
        VL_ERR("register zv_venc_link device failed: %d\n", rc);
        ZV_OSAL_DEV_destroydev(g_dev);
        g_dev = NULL;
        goto fail;
    }
    rc = zv_link_register_callback(ZV_ID_VENC, vl_link_callback, NULL);
    if (rc) {
        VL_ERR("register the encoder's link callback failed: 0x%x\n", rc);
        ZV_OSAL_DEV_device_unregister(g_dev);
        ZV_OSAL_DEV_destroydev(g_dev);
        g_dev = NULL;
        goto fail;
    }
    rc = zv_sys_register_fifo_status_callback(ZV_ID_VENC, vl_fifo_status_callback, NULL);
    if (rc == 0) {
        rc = zv_link_register_owner_callback(ZV_ID_VENC, vl_owner_callback);
        if (rc) zv_sys_unregister_fifo_status_callback(ZV_ID_VENC);
    }
    if (rc) {
        VL_ERR("register the encoder's fifo status or owner callback failed: 0x%x\n", rc);
        zv_link_unregister_callback(ZV_ID_VENC);
        ZV_OSAL_DEV_device_unregister(g_dev);
        ZV_OSAL_DEV_destroydev(g_dev);
        g_dev = NULL;
        goto fail;
    }
    return 0;
fail:
    ZV_OSAL_SYNC_wait_destroy(&g_wait);
    ZV_OSAL_SYNC_spin_lock_destroy(&g_lock);
    return rc;
}

static void __exit zv_venc_link_exit(void) {
    u32 i;
    zv_link_unregister_owner_callback(ZV_ID_VENC);
    zv_sys_unregister_fifo_status_callback(ZV_ID_VENC);
    zv_link_unregister_callback(ZV_ID_VENC);
    if (g_dev) {
        ZV_OSAL_DEV_device_unregister(g_dev);
        ZV_OSAL_DEV_destroydev(g_dev);
        g_dev = NULL;
    }
    ZV_OSAL_SYNC_spin_lock(&g_lock);
    for (i = 0; i < ZV_VENC_LINK_CHN_NUM; i++) {
        vl_drain_locked(&g_chn[i]);
        g_chn[i].owner = NULL;
    }
    ZV_OSAL_SYNC_spin_unlock(&g_lock);
    ZV_OSAL_SYNC_wait_destroy(&g_wait);
    ZV_OSAL_SYNC_spin_lock_destroy(&g_lock);
}

module_init(zv_venc_link_init);
module_exit(zv_venc_link_exit);
MODULE_SOFTDEP("pre: zv_sys zv_pool");
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("zv_venc_link: linked frames into the encoder");
