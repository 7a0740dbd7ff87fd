/* zv_ive's task creation: an operator descriptor from user memory becomes a task record and node,
 * is checked against the card memory it names, submitted, and its handle written back. */
#include "ive_hw.h"
#include "zv_cmm_kapi.h"
#include "zv_pool_kapi.h"

/* Ports of an operator as the task record holds them: inputs, outputs, memory record, and where
 * their records sit in the descriptor (0: none). */
typedef struct {
    u8 src_num, dst_num;
    u16 src_off[2], dst_off[2], mem_off;
} ive_op_ports;

/* The handle and its padding fill the first 8 bytes, so 0 is free to mean "none". An image record
   takes 72 bytes, which puts two sources at 8 and 80 and two outputs at 152 and 224, as for
   MAG_ANG; DMA's data records take 32, hence 8 and 40. The offsets must match the descriptor
   structs. */
static const ive_op_ports g_op_ports[IVE_OP_NUM] = {
    [IVE_OP_DMA] = {1, 1, {8, 0}, {40, 0}, 0},
    [IVE_OP_ADD] = {2, 1, {8, 80}, {152, 0}, 0},
    [IVE_OP_SUB] = {2, 1, {8, 80}, {152, 0}, 0},
    [IVE_OP_AND] = {2, 1, {8, 80}, {152, 0}, 0},
    [IVE_OP_OR] = {2, 1, {8, 80}, {152, 0}, 0},
    [IVE_OP_XOR] = {2, 1, {8, 80}, {152, 0}, 0},
    [IVE_OP_MSE] = {2, 1, {8, 80}, {152, 0}, 0},
    [IVE_OP_HYSEDGE] = {2, 1, {8, 80}, {152, 0}, 0},
    [IVE_OP_CANNYEDGE] = {1, 1, {8, 0}, {80, 0}, 0},
    [IVE_OP_CCL] = {1, 1, {8, 0}, {80, 0}, 152},
    [IVE_OP_ERODE] = {1, 1, {8, 0}, {80, 0}, 0},
    [IVE_OP_DILATE] = {1, 1, {8, 0}, {80, 0}, 0},
    [IVE_OP_FILTER] = {1, 1, {8, 0}, {80, 0}, 0},
    [IVE_OP_HIST] = {1, 0, {8, 0}, {0, 0}, 80},
    [IVE_OP_EQUALHIST] = {1, 0, {8, 0}, {0, 0}, 80},
    [IVE_OP_INTEG] = {1, 1, {8, 0}, {80, 0}, 0},
    [IVE_OP_MAG_ANG] = {2, 2, {8, 80}, {152, 224}, 0},
    [IVE_OP_SOBEL] = {1, 1, {8, 0}, {80, 0}, 0},
    [IVE_OP_GMM] = {1, 2, {8, 0}, {80, 152}, 224},
    [IVE_OP_GMM2] = {1, 2, {8, 0}, {80, 152}, 224},
    [IVE_OP_THRESH] = {1, 1, {8, 0}, {80, 0}, 0},
    [IVE_OP_16BIT_TO_8BIT] = {1, 1, {8, 0}, {80, 0}, 0},
};

/* Bits per pixel the engine reads or writes on each port: inputs, outputs (0: by control). */
typedef struct {
    u8 src_bits[2], dst_bits[2];
} ive_op_bits;

/* INTEG's output depth of 0 becomes 32 or 64 in ive_task_check, and the 8 bits of a GMM or GMM2
   source and second output become 24 there for colour images. */
static const ive_op_bits g_op_bits[IVE_OP_NUM] = {
    [IVE_OP_DMA] = {{8, 0}, {8, 0}},        [IVE_OP_ADD] = {{8, 8}, {8, 0}},
    [IVE_OP_SUB] = {{8, 8}, {8, 0}},        [IVE_OP_AND] = {{8, 8}, {8, 0}},
    [IVE_OP_OR] = {{8, 8}, {8, 0}},         [IVE_OP_XOR] = {{8, 8}, {8, 0}},
    [IVE_OP_MSE] = {{8, 8}, {16, 0}},       [IVE_OP_HYSEDGE] = {{8, 16}, {8, 0}},
    [IVE_OP_CANNYEDGE] = {{8, 0}, {8, 0}},  [IVE_OP_CCL] = {{8, 0}, {32, 0}},
    [IVE_OP_ERODE] = {{8, 0}, {8, 0}},      [IVE_OP_DILATE] = {{8, 0}, {8, 0}},
    [IVE_OP_FILTER] = {{8, 0}, {8, 0}},     [IVE_OP_HIST] = {{8, 0}, {0, 0}},
    [IVE_OP_EQUALHIST] = {{8, 0}, {0, 0}},  [IVE_OP_INTEG] = {{8, 0}, {0, 0}},
    [IVE_OP_MAG_ANG] = {{16, 16}, {16, 8}}, [IVE_OP_SOBEL] = {{8, 0}, {16, 0}},
    [IVE_OP_GMM] = {{8, 0}, {8, 8}},        [IVE_OP_GMM2] = {{8, 0}, {8, 8}},
    [IVE_OP_THRESH] = {{8, 0}, {8, 0}},     [IVE_OP_16BIT_TO_8BIT] = {{16, 0}, {8, 0}},
};

/* `b` (referenced) into the task's holds, each block once; 0, or -1 without memory. */
static int ive_hold_add(ive_task_node *node, struct cmm_block *b)
{
    u32 i;

    /* The caller hands over one reference. If the block is already held, the new reference is
       dropped, so an image used as both source and destination pins its block once. */
    for (i = 0; i < node->hold_n; ++i) {
        if (node->holds[i] == b) {
            zv_block_put(b);
            return 0;
        }
    }
    if (node->hold_n == node->hold_cap) {
        /* The capacity goes 0, 4, 8, 16. On failure nothing has changed and the reference still
           belongs to the caller, which must drop it. */
        u32 cap = node->hold_cap ? node->hold_cap * 2 : 4;
        struct cmm_block **v = (struct cmm_block **)os_mem_malloc(sizeof(*v) * cap);

        if (!v)
            return -1;
        for (i = 0; i < node->hold_n; ++i)
            v[i] = node->holds[i];
        os_mem_free(node->holds);
        node->holds = v;
        node->hold_cap = cap;
    }
    node->holds[node->hold_n++] = b;
    return 0;
}

/* [phys, phys + len) lies in one allocated block of card memory that its owner has not freed (in
 * one taken block when it is a pool's, a pool being one allocated block), and phys / 16 fits 32
 * bits. The block keeps one reference in the task until the task's node goes. */
static int ive_range_ok(ive_task_node *node, u64 phys, u64 len)
{
    struct cmm_block *b;

    /* The highest address let through is 0xFFFFFFFFF, which divided by 16 is 0xFFFFFFFF;
       0x1000000000 is refused. */
    if (!phys || phys / 16 > 0xFFFFFFFFull)
        return 0;
    /* A zero length is looked up as one byte, so the address itself must still lie in a block. */
    if (!len)
        len = 1;
    /* held while the pool answers, so that the answer is about this block */
    b = zv_block_get_range(phys, len);
    if (!b)
        return 0;
    /* The hold is tried only after the pool has agreed. Whichever of the two fails, the reference
       is still this function's to drop; on success it belongs to the node. */
    if (!zv_pool_engine_range_ok(phys, len) || ive_hold_add(node, b)) {
        zv_block_put(b);
        return 0;
    }
    return 1;
}

/* The bytes the engine touches on a plane: its line length in 128-bit units times the rows. */
static u64 plane_bytes(u32 width, u32 height, u32 bits)
{
    /* Only the low 16 bits of the line word count: 120 units and 1080 rows give 120 * 16 * 1080 =
       2073600 bytes. The cast comes first because large sizes would overflow 32 bits. */
    return (u64)(ive_line_word(width, bits) & 0xFFFF) * 16 * height;
}

static int image_ok(ive_task_node *node, const ZV_IVE_IMAGE_T *img, u32 bits, int chroma, const char *what)
{
    if (img->u32Width == 0 || img->u32Height == 0 || img->u32Width > 0xFFFF || img->u32Height > 0xFFFF) {
        IVE_ERR("%s size %ux%u does not fit the engine!", what, img->u32Width, img->u32Height);
        return 0;
    }
    if (!ive_range_ok(node, img->au64PhyAddr[0], plane_bytes(img->u32Width, img->u32Height, bits))) {
        IVE_ERR("%s plane 0 (0x%llx, %ux%u) is not in allocated card memory!", what,
                (unsigned long long)img->au64PhyAddr[0], img->u32Width, img->u32Height);
        return 0;
    }
    if (chroma) {
        /* In YUV420SP two luma rows share one chroma row, so 1080 rows need 540 on plane 1. Other
           types are checked for the full height. */
        u32 rows = img->enType == ZV_IVE_IMAGE_TYPE_YUV420SP ? img->u32Height / 2 : img->u32Height;

        if (rows && !ive_range_ok(node, img->au64PhyAddr[1], plane_bytes(img->u32Width, rows, bits))) {
            IVE_ERR("%s plane 1 (0x%llx) is not in allocated card memory!", what,
                    (unsigned long long)img->au64PhyAddr[1]);
            return 0;
        }
    }
    return 1;
}

/* Checks every image and memory record of the task against the card memory it names. */
static int ive_task_check(ive_task_node *node, u32 op, const ive_task_desc *t, const void *ctrl)
{
    const ive_op_bits *bits = &g_op_bits[op];
    u32 i, w0 = t->pstSrc[0].u32Width, colour = t->pstSrc[0].enType != 0;

    for (i = 0; i < t->u32SrcNum; ++i) {
        /* This is a copy because the width is changed below for the check alone; the record
           submitted with the task keeps the user's values. */
        ZV_IVE_IMAGE_T img = t->pstSrc[i];
        u32 b = bits->src_bits[i];

        /* With a stride of 2048 and a width of 1920, a DMA row is checked as 2048 bytes; a stride
           below the width leaves the width as it is. */
        if (op == IVE_OP_DMA) /* lines of its stride */
            img.u32Width = img.au32Stride[0] > img.u32Width ? img.au32Stride[0] : img.u32Width;
        if ((op == IVE_OP_GMM || op == IVE_OP_GMM2) && colour)
            b = 24;
        /* The second source is measured with the first one's width, whatever its own record says. */
        if (op == IVE_OP_MAG_ANG)
            img.u32Width = w0;
        if (!image_ok(node, &img, b, op == IVE_OP_FILTER && img.enType != 0, "source"))
            return 0;
    }
    for (i = 0; i < t->u32DstNum; ++i) {
        ZV_IVE_IMAGE_T img = t->pstDst[i];
        u32 b = bits->dst_bits[i];

        if (op == IVE_OP_DMA)
            img.u32Width = img.au32Stride[0] > img.u32Width ? img.au32Stride[0] : img.u32Width;
        /* SUM alone is checked as 32 bits per pixel, the other output choices as 64. The control
           exists here because INTEG's shape has a 4-byte one. */
        if (op == IVE_OP_INTEG)
            b = ((const ZV_IVE_INTEG_CTRL_T *)ctrl)->enOutCtrl == ZV_IVE_INTEG_OUT_CTRL_SUM ? 32 : 64;
        /* These outputs are measured with the source's width, so a smaller width in the output
           record cannot shrink the checked range. */
        if (op == IVE_OP_CANNYEDGE || op == IVE_OP_ERODE || op == IVE_OP_DILATE || op == IVE_OP_THRESH ||
            op == IVE_OP_GMM || op == IVE_OP_GMM2)
            img.u32Width = w0;
        if ((op == IVE_OP_GMM || op == IVE_OP_GMM2) && i == 1 && img.enType != 0)
            b = 24;
        if (op == IVE_OP_MAG_ANG && i == 1)
            img.u32Width = t->pstDst[0].u32Width;
        if (!image_ok(node, &img, b, op == IVE_OP_FILTER && t->pstSrc[0].enType != 0, "destination"))
            return 0;
    }
    if (t->pstMem) {
        u64 need = t->pstMem->u32Size;

        if (op == IVE_OP_HIST)
            need = 1024;
        else if (op == IVE_OP_EQUALHIST)
            need = 256;
        else if (op == IVE_OP_GMM || op == IVE_OP_GMM2)
            need = (u64)((((w0 & 0xFFFF) * (colour ? 512 : 384)) / 128) & 0xFFFF) * 16 * t->pstSrc[0].u32Height;
        /* The larger of the operator's need and the given size is checked. For a GMM source of
           640x480 that is not colour, 640 * 384 / 128 = 1920 units of 16 bytes a row make 14745600
           bytes, and a smaller u32Size does not lower that. CCL has no minimum, so its own size
           decides. */
        if (need < t->pstMem->u32Size)
            need = t->pstMem->u32Size;
        if (!ive_range_ok(node, t->pstMem->u64PhyAddr, need)) {
            IVE_ERR("memory record (0x%llx, %llu bytes) is not in allocated card memory!",
                    (unsigned long long)t->pstMem->u64PhyAddr, (unsigned long long)need);
            return 0;
        }
    }
    return 1;
}

static void data_to_image(ZV_IVE_IMAGE_T *img, const ZV_IVE_DATA_T *d)
{
    /* DMA brings data records with one plane and no type. Turned into images, they go through the
       same check and task layout as the other operators; the remaining planes stay 0. */
    ive_mem_set(img, 0, sizeof(*img));
    img->au64PhyAddr[0] = d->u64PhyAddr;
    img->au64VirAddr[0] = d->u64VirAddr;
    img->au32Stride[0] = d->u32Stride;
    img->u32Width = d->u32Width;
    img->u32Height = d->u32Height;
    img->enType = ZV_IVE_IMAGE_TYPE_U8C1;
}

/* On return *submitted says who owns the admission the ioctl took: 0 means no task was accepted
   and the caller gives it back, 1 means the task keeps it, even when the return value is an error. */
u32 _zv_ive_create_task(u32 op, void __user *user, ive_task_group *group, int *submitted)
{
    /* The buffer must hold the largest descriptor in the shape table, MAG_ANG's 304 bytes. */
    u8 desc[320];
    const ive_op_ports *ports;
    const ive_desc_shape *shape;
    ive_task_node *node;
    ive_task_desc *t;
    u32 handle = 0, i, bInstant;
    int ret;

    *submitted = 0;
    node = (ive_task_node *)os_mem_malloc(sizeof(*node));
    t = node ? (ive_task_desc *)os_mem_malloc(sizeof(*t)) : NULL;
    if (!node || !t) {
        IVE_ERR("Os mem malloc failed!");
        os_mem_free(node);
        return ZV_ERR_IVE_NOMEM;
    }
    /* Both records are zeroed before free_task_node can be called, so parts not yet allocated are
       NULL when it runs. */
    ive_mem_set(node, 0, sizeof(*node));
    ive_mem_set(t, 0, sizeof(*t));
    INIT_LIST_HEAD(&node->list);
    node->u32Op = op;
    node->pstTask = t;
    if (op >= IVE_OP_NUM) {
        free_task_node(node);
        return ZV_ERR_IVE_ILLEGAL_PARAM;
    }
    shape = &ive_desc_shape_table[op];
    ports = &g_op_ports[op];
    /* The descriptor is read from user memory once. The check and the task both use this copy, so
       a later write by the process cannot change an address already checked. */
    if (ZV_OSAL_DEV_copy_from_user(desc, user, shape->u32Size)) {
        IVE_ERR("Copy from user failed!");
        free_task_node(node);
        return ZV_ERR_IVE_ILLEGAL_PARAM;
    }
    t->u32SrcNum = ports->src_num;
    t->u32DstNum = ports->dst_num;
    t->pstSrc = (ZV_IVE_IMAGE_T *)os_mem_malloc(sizeof(ZV_IVE_IMAGE_T) * t->u32SrcNum);
    if (!t->pstSrc)
        goto nomem;
    for (i = 0; i < t->u32SrcNum; ++i) {
        if (op == IVE_OP_DMA)
            data_to_image(&t->pstSrc[i], (const ZV_IVE_DATA_T *)(desc + ports->src_off[i]));
        else
            ive_mem_copy(&t->pstSrc[i], desc + ports->src_off[i], sizeof(ZV_IVE_IMAGE_T));
    }
    if (t->u32DstNum) {
        t->pstDst = (ZV_IVE_IMAGE_T *)os_mem_malloc(sizeof(ZV_IVE_IMAGE_T) * t->u32DstNum);
        if (!t->pstDst)
            goto nomem;
        for (i = 0; i < t->u32DstNum; ++i) {
            if (op == IVE_OP_DMA)
                data_to_image(&t->pstDst[i], (const ZV_IVE_DATA_T *)(desc + ports->dst_off[i]));
            else
                ive_mem_copy(&t->pstDst[i], desc + ports->dst_off[i], sizeof(ZV_IVE_IMAGE_T));
        }
    }
    if (ports->mem_off) {
        t->pstMem = (ZV_IVE_MEM_INFO_T *)os_mem_malloc(sizeof(ZV_IVE_MEM_INFO_T));
        if (!t->pstMem)
            goto nomem;
        ive_mem_copy(t->pstMem, desc + ports->mem_off, sizeof(ZV_IVE_MEM_INFO_T));
    }
    if (shape->u32CtrlSize) {
        t->pCtrl = os_mem_malloc(shape->u32CtrlSize);
        if (!t->pCtrl)
            goto nomem;
        ive_mem_copy(t->pCtrl, desc + shape->u32CtrlOff, shape->u32CtrlSize);
    }
    if (!ive_task_check(node, op, t, t->pCtrl)) {
        free_task_node(node);
        return ZV_ERR_IVE_ILLEGAL_PARAM;
    }
    /* The position depends on the operator: 228 for ADD, 224 for AND, 104 for HIST. */
    ive_mem_copy(&bInstant, desc + shape->u32InstantOff, 4);
    node->pfnFinish = zv_ive_task_finish;
    node->pstGroup = group;
    node->bInstant = bInstant;
    node->bFinish = 0;
    node->tgid = ZV_OSAL_get_current_tgid();
    /* The task is counted before the submit, since it may finish before ive_task_submit returns. */
    ZV_OSAL_SYNC_atomic_inc(&group->inflight);
    ret = ive_task_submit(op, &handle, node);
    /* A refused task is still owned here, so count and node are undone. After a success this
       function does not touch the node again. */
    if (ret) {
        ZV_OSAL_SYNC_atomic_dec(&group->inflight);
        free_task_node(node);
        return (u32)ret;
    }
    *submitted = 1;
    /* The handle lands in the descriptor's first four bytes. If this copy fails the task stays
       submitted, which is why *submitted is set first. */
    if (ZV_OSAL_DEV_copy_to_user(user, &handle, 4)) {
        IVE_ERR("Copy to user failed!");
        return ZV_ERR_IVE_ILLEGAL_PARAM;
    }
    return 0;
nomem:
    IVE_ERR("Os mem malloc failed!");
    free_task_node(node);
    return ZV_ERR_IVE_NOMEM;
}
