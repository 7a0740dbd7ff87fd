/*
 * "/dev/zv_ive": the operator descriptors and the query record that the vision driver and its
 * user library exchange, their ioctl numbers and the driver's result codes. Every layout is fixed
 * to the byte (checked below).
 */
#ifndef ZV_IVE_IOCTL_H
#define ZV_IVE_IOCTL_H

#include "zv_ive_type.h"

#ifdef __cplusplus
#include <cstddef>
extern "C" {
#else
#include <stddef.h>
#endif

#define ZV_IVE_DEV_NAME "zv_ive"
#define ZV_IVE_DEV_PATH "/dev/zv_ive"

/* Operator numbers: the ioctl numbers, task ids, invoke counters and finish records all use them. */
enum ive_op {
    IVE_OP_DMA = 0,
    IVE_OP_ADD,
    IVE_OP_SUB,
    IVE_OP_AND,
    IVE_OP_OR,
    IVE_OP_XOR,
    IVE_OP_MSE,
    IVE_OP_HYSEDGE,
    IVE_OP_CANNYEDGE,
    IVE_OP_CCL,
    IVE_OP_ERODE,
    IVE_OP_DILATE,
    IVE_OP_FILTER,
    IVE_OP_HIST,
    IVE_OP_EQUALHIST,
    IVE_OP_INTEG,
    IVE_OP_MAG_ANG,
    IVE_OP_SOBEL,
    IVE_OP_GMM,
    IVE_OP_GMM2,
    IVE_OP_THRESH,
    IVE_OP_16BIT_TO_8BIT,
    IVE_OP_NUM,
    IVE_CMD_QUERY = IVE_OP_NUM
};

/* The result codes ZV_ERR_IVE_* are those of zv_ive_type.h. */

/* Admitted tasks whose finish record has not been released. */
#define IVE_TASK_LIMIT 128

/* ---- descriptors: the handle slot, the call's records by value, bInstant ---- */
typedef struct {
    ZV_S32 s32Handle;
    ZV_U32 u32Pad;
    ZV_IVE_DATA_T stSrc;
    ZV_IVE_DATA_T stDst;
    ZV_IVE_DMA_CTRL_T stCtrl;
    ZV_BOOL bInstant;
    ZV_U32 u32Tail;
} ive_dma_desc;

/* ADD, SUB, AND, OR, XOR, MSE, HYSEDGE: two sources, one destination and a 4-byte control area
 * (the AND, OR and XOR descriptors have none: their bInstant sits at the control's offset). */
typedef struct {
    ZV_S32 s32Handle;
    ZV_U32 u32Pad;
    ZV_IVE_IMAGE_T stSrc1;
    ZV_IVE_IMAGE_T stSrc2;
    ZV_IVE_IMAGE_T stDst;
    union {
        ZV_IVE_ADD_CTRL_T stAdd;
        ZV_IVE_SUB_CTRL_T stSub;
        ZV_IVE_MSE_CTRL_T stMse;
        ZV_IVE_HYS_EDGE_CTRL_T stHysEdge;
        ZV_BOOL bInstantLogic; /* AND, OR, XOR */
        ZV_U8 au8Ctrl[4];
    };
    ZV_BOOL bInstant;
} ive_dual_desc;

typedef struct {
    ZV_S32 s32Handle;
    ZV_U32 u32Pad;
    ZV_IVE_IMAGE_T stSrc;
    ZV_IVE_IMAGE_T stDst;
    ZV_IVE_CANNY_EDGE_CTRL_T stCtrl;
    ZV_U8 au8Pad[3];
    ZV_BOOL bInstant;
} ive_canny_desc;

typedef struct {
    ZV_S32 s32Handle;
    ZV_U32 u32Pad;
    ZV_IVE_IMAGE_T stSrc;
    ZV_IVE_IMAGE_T stDst;
    ZV_IVE_MEM_INFO_T stBlob;
    ZV_IVE_CCL_CTRL_T stCtrl;
    ZV_BOOL bInstant;
} ive_ccl_desc;

typedef struct {
    ZV_S32 s32Handle;
    ZV_U32 u32Pad;
    ZV_IVE_IMAGE_T stSrc;
    ZV_IVE_IMAGE_T stDst;
    ZV_U8 au8Mask[25]; /* ZV_IVE_ERODE_CTRL_T or ZV_IVE_DILATE_CTRL_T */
    ZV_U8 au8Pad[3];
    ZV_BOOL bInstant;
} ive_morph_desc;

typedef struct {
    ZV_S32 s32Handle;
    ZV_U32 u32Pad;
    ZV_IVE_IMAGE_T stSrc;
    ZV_IVE_IMAGE_T stDst;
    ZV_S6Q10 as6q10Mask[25]; /* ZV_IVE_FILTER_CTRL_T or ZV_IVE_SOBEL_CTRL_T */
    ZV_BOOL bInstant;
} ive_mask_desc;

/* HIST (bInstant at 104) and EQUALHIST (control at 104, bInstant at 108). */
typedef struct {
    ZV_S32 s32Handle;
    ZV_U32 u32Pad;
    ZV_IVE_IMAGE_T stSrc;
    ZV_IVE_MEM_INFO_T stDst;
    union {
        ZV_IVE_EQUALIZE_HIST_CTRL_T stCtrl;
        ZV_BOOL bInstantHist; /* HIST */
    };
    ZV_BOOL bInstant;
} ive_hist_desc;

typedef struct {
    ZV_S32 s32Handle;
    ZV_U32 u32Pad;
    ZV_IVE_IMAGE_T stSrc;
    ZV_IVE_IMAGE_T stDst;
    ZV_IVE_INTEG_CTRL_T stCtrl;
    ZV_BOOL bInstant;
} ive_integ_desc;

typedef struct {
    ZV_S32 s32Handle;
    ZV_U32 u32Pad;
    ZV_IVE_IMAGE_T stSrc1;
    ZV_IVE_IMAGE_T stSrc2;
    ZV_IVE_IMAGE_T stDst1;
    ZV_IVE_IMAGE_T stDst2;
    ZV_BOOL bInstant;
    ZV_U32 u32Tail;
} ive_mag_ang_desc;

/* GMM (bInstant at 264) and GMM2 (bInstant at 268). */
typedef struct {
    ZV_S32 s32Handle;
    ZV_U32 u32Pad;
    ZV_IVE_IMAGE_T stSrc;
    ZV_IVE_IMAGE_T stDst1;
    ZV_IVE_IMAGE_T stDst2;
    ZV_IVE_MEM_INFO_T stModel;
    union {
        ZV_IVE_GMM_CTRL_T stGmm;
        ZV_IVE_GMM2_CTRL_T stGmm2;
        ZV_U8 au8Ctrl[20];
    };
} ive_gmm_desc;

typedef struct {
    ZV_S32 s32Handle;
    ZV_U32 u32Pad;
    ZV_IVE_IMAGE_T stSrc;
    ZV_IVE_IMAGE_T stDst;
    ZV_IVE_THRESH_CTRL_T stCtrl;
    ZV_BOOL bInstant;
} ive_thresh_desc;

typedef struct {
    ZV_S32 s32Handle;
    ZV_U32 u32Pad;
    ZV_IVE_IMAGE_T stSrc;
    ZV_IVE_IMAGE_T stDst;
    ZV_IVE_16BIT_TO_8BIT_CTRL_T stCtrl;
    ZV_BOOL bInstant;
    ZV_U32 u32Tail;
} ive_16to8_desc;

typedef struct {
    ZV_S32 s32Handle; /* in */
    ZV_U32 bFinish;   /* out: 1, written only when the query succeeds */
    ZV_U32 bBlock;    /* in: 1 waits once, up to 100 ms */
    ZV_U32 bFree;     /* in: 1 releases the finish record */
} ive_query_desc;

/* One descriptor's shape: its size, where bInstant sits, its control record (offset, size). */
typedef struct {
    ZV_U32 u32Size;
    ZV_U32 u32InstantOff;
    ZV_U32 u32CtrlOff;
    ZV_U32 u32CtrlSize;
} ive_desc_shape;

/* The shapes by operator number (ive_desc_shape_table[IVE_OP_NUM] is the query's). */
#define IVE_DESC_SHAPES                                                                         \
    {                                                                                           \
        {104, 96, 72, 24}, {232, 228, 224, 2}, {232, 228, 224, 4}, {232, 224, 0, 0},            \
        {232, 224, 0, 0}, {232, 224, 0, 0}, {232, 228, 224, 2}, {232, 228, 224, 4},             \
        {160, 156, 152, 1}, {184, 180, 176, 4}, {184, 180, 152, 25}, {184, 180, 152, 25},       \
        {256, 252, 152, 100}, {112, 104, 0, 0}, {112, 108, 104, 4}, {160, 156, 152, 4},         \
        {304, 296, 0, 0}, {256, 252, 152, 100}, {272, 264, 248, 16}, {272, 268, 248, 20},       \
        {168, 164, 152, 12}, {168, 160, 152, 8}, {16, 0, 0, 0},                                 \
    }

/* Read-write, size in bits 16-29, type 'I', the operator number. */
#define IVE_IOC(nr, size) (0xC0000000u | ((unsigned)(size) << 16) | (0x49u << 8) | (unsigned)(nr))
#define IVE_CMD_DMA IVE_IOC(IVE_OP_DMA, 104)
#define IVE_CMD_QUERY_NR IVE_IOC(IVE_CMD_QUERY, 16)

#ifdef __cplusplus
}
#endif

ZV_STATIC_ASSERT(sizeof(ive_dma_desc) == 104, "DMA descriptor");
ZV_STATIC_ASSERT(offsetof(ive_dma_desc, stCtrl) == 72 && offsetof(ive_dma_desc, bInstant) == 96, "DMA offsets");
ZV_STATIC_ASSERT(sizeof(ive_dual_desc) == 232, "two-source descriptor");
ZV_STATIC_ASSERT(offsetof(ive_dual_desc, stDst) == 152 && offsetof(ive_dual_desc, bInstant) == 228, "two-source offsets");
ZV_STATIC_ASSERT(sizeof(ive_canny_desc) == 160 && offsetof(ive_canny_desc, bInstant) == 156, "Canny descriptor");
ZV_STATIC_ASSERT(sizeof(ive_ccl_desc) == 184 && offsetof(ive_ccl_desc, stBlob) == 152 &&
                     offsetof(ive_ccl_desc, bInstant) == 180, "CCL descriptor");
ZV_STATIC_ASSERT(sizeof(ive_morph_desc) == 184 && offsetof(ive_morph_desc, bInstant) == 180, "erode/dilate descriptor");
ZV_STATIC_ASSERT(sizeof(ive_mask_desc) == 256 && offsetof(ive_mask_desc, bInstant) == 252, "filter/Sobel descriptor");
ZV_STATIC_ASSERT(sizeof(ive_hist_desc) == 112 && offsetof(ive_hist_desc, stDst) == 80 &&
                     offsetof(ive_hist_desc, bInstant) == 108, "histogram descriptor");
ZV_STATIC_ASSERT(sizeof(ive_integ_desc) == 160 && offsetof(ive_integ_desc, bInstant) == 156, "integral descriptor");
ZV_STATIC_ASSERT(sizeof(ive_mag_ang_desc) == 304 && offsetof(ive_mag_ang_desc, bInstant) == 296, "MagAng descriptor");
ZV_STATIC_ASSERT(sizeof(ive_gmm_desc) == 272 && offsetof(ive_gmm_desc, stModel) == 224 &&
                     offsetof(ive_gmm_desc, stGmm) == 248, "GMM descriptor");
ZV_STATIC_ASSERT(sizeof(ive_thresh_desc) == 168 && offsetof(ive_thresh_desc, bInstant) == 164, "threshold descriptor");
ZV_STATIC_ASSERT(sizeof(ive_16to8_desc) == 168 && offsetof(ive_16to8_desc, bInstant) == 160, "16-to-8 descriptor");
ZV_STATIC_ASSERT(sizeof(ive_query_desc) == 16 && offsetof(ive_query_desc, bFree) == 12, "query descriptor");

#endif /* ZV_IVE_IOCTL_H */
