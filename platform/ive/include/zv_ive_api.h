/*
 * libzv_ive, the card's vision user library: one call per engine operator (each fills the
 * operator's descriptor and issues its ioctl on "/dev/zv_ive"), the task query, the image calls
 * of the image-processing engines and the matrix multiplies.
 *
 * Results: 0 or an error code (0x8015xxxx: the driver's, passed on unchanged, or the library's
 * own below). A task handle is written to *pIveHandle on success.
 */
#ifndef ZV_IVE_API_H
#define ZV_IVE_API_H

#include "zv_ive_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library's own codes. */
#define ZV_ERR_IVE_NULL_PTR 0x80150006u
#define ZV_ERR_IVE_NOT_SUPPORT 0x80150008u
#define ZV_ERR_IVE_NOT_INIT 0x80150010u
#define ZV_ERR_IVE_OPEN_FAILED 0x80150019u

typedef struct zvIVE_RECT_U16_T {
    ZV_U16 u16X;
    ZV_U16 u16Y;
    ZV_U16 u16Width;
    ZV_U16 u16Height;
} ZV_IVE_RECT_U16_T;

typedef struct zvIVE_CROP_IMAGE_CTRL_T {
    ZV_U16 u16Num;
} ZV_IVE_CROP_IMAGE_CTRL_T;

typedef ZV_S32 ZV_IVE_ASPECT_RATIO_ALIGN_MODE_E;
typedef struct zvIVE_CROP_RESIZE_CTRL_T {
    ZV_U16 u16Num;
    ZV_IVE_ASPECT_RATIO_ALIGN_MODE_E enAlign[2];
    ZV_U32 u32BorderColor;
} ZV_IVE_CROP_RESIZE_CTRL_T;

typedef ZV_U64 ZV_IVE_MATMUL_HANDLE;

ZV_S32 ZV_IVE_Init(ZV_VOID);
ZV_VOID ZV_IVE_Exit(ZV_VOID);
/* The task's outcome: *pbFinish 1 once it completed; with bBlock the call waits up to 100 ms.
 * A finished task's record is released by the query that reports it. */
ZV_S32 ZV_IVE_Query(ZV_IVE_HANDLE IveHandle, ZV_BOOL *pbFinish, ZV_BOOL bBlock);

ZV_S32 ZV_IVE_DMA(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_DATA_T *pstSrc, ZV_IVE_DST_DATA_T *pstDst,
                  ZV_IVE_DMA_CTRL_T *pstDmaCtrl, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_Add(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1, ZV_IVE_SRC_IMAGE_T *pstSrc2,
                  ZV_IVE_DST_IMAGE_T *pstDst, ZV_IVE_ADD_CTRL_T *pstAddCtrl, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_Sub(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1, ZV_IVE_SRC_IMAGE_T *pstSrc2,
                  ZV_IVE_DST_IMAGE_T *pstDst, ZV_IVE_SUB_CTRL_T *pstSubCtrl, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_And(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1, ZV_IVE_SRC_IMAGE_T *pstSrc2,
                  ZV_IVE_DST_IMAGE_T *pstDst, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_Or(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1, ZV_IVE_SRC_IMAGE_T *pstSrc2,
                 ZV_IVE_DST_IMAGE_T *pstDst, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_Xor(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1, ZV_IVE_SRC_IMAGE_T *pstSrc2,
                  ZV_IVE_DST_IMAGE_T *pstDst, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_Mse(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1, ZV_IVE_SRC_IMAGE_T *pstSrc2,
                  ZV_IVE_DST_IMAGE_T *pstDst, ZV_IVE_MSE_CTRL_T *pstMseCtrl, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_CannyHysEdge(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1, ZV_IVE_SRC_IMAGE_T *pstSrc2,
                           ZV_IVE_DST_IMAGE_T *pstDst, ZV_IVE_HYS_EDGE_CTRL_T *pstCtrl, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_CannyEdge(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                        ZV_IVE_CANNY_EDGE_CTRL_T *pstCtrl, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_CCL(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                  ZV_IVE_DST_MEM_INFO_T *pstBlob, ZV_IVE_CCL_CTRL_T *pstCclCtrl, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_Erode(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                    ZV_IVE_ERODE_CTRL_T *pstErodeCtrl, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_Dilate(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                     ZV_IVE_DILATE_CTRL_T *pstDilateCtrl, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_Filter(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                     ZV_IVE_FILTER_CTRL_T *pstFltCtrl, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_Hist(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_MEM_INFO_T *pstDst,
                   ZV_BOOL bInstant);
ZV_S32 ZV_IVE_EqualizeHist(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_MEM_INFO_T *pstDst,
                           ZV_IVE_EQUALIZE_HIST_CTRL_T *pstCtrl, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_Integ(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                    ZV_IVE_INTEG_CTRL_T *pstIntegCtrl, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_MagAndAng(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1, ZV_IVE_SRC_IMAGE_T *pstSrc2,
                        ZV_IVE_DST_IMAGE_T *pstDstMag, ZV_IVE_DST_IMAGE_T *pstDstAng, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_Sobel(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                    ZV_IVE_SOBEL_CTRL_T *pstSobelCtrl, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_GMM(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstFg,
                  ZV_IVE_DST_IMAGE_T *pstBg, ZV_IVE_MEM_INFO_T *pstModel, ZV_IVE_GMM_CTRL_T *pstGmmCtrl,
                  ZV_BOOL bInstant);
ZV_S32 ZV_IVE_GMM2(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstFg,
                   ZV_IVE_DST_IMAGE_T *pstBg, ZV_IVE_MEM_INFO_T *pstModel, ZV_IVE_GMM2_CTRL_T *pstGmm2Ctrl,
                   ZV_BOOL bInstant);
ZV_S32 ZV_IVE_Thresh(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                     ZV_IVE_THRESH_CTRL_T *pstThrCtrl, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_16BitTo8Bit(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                          ZV_IVE_16BIT_TO_8BIT_CTRL_T *pst16BitTo8BitCtrl, ZV_BOOL bInstant);

/* The image-processing engines' calls, run by libzv_ivps on the engine enEngine names (TDP, VGP
 * or VPP; any other answers ZV_ERR_IVE_NOT_SUPPORT). The images' enGlbType is the picture format
 * (YUV400, NV12, NV21, RGB888 or BGR888); a crop's destination takes its box's size from its
 * top-left corner, a crop-resize fills its destination keeping the box's proportions (enAlign,
 * u32BorderColor 0xRRGGBB), CropResize2 each source box into its destination box. The jobs are
 * done when the call returns: *pIveHandle is 0, no task to query. The split forms take each
 * picture as two images: pstSrc1 and pstDst1[i] its luma (YUV400), pstSrc2 and pstDst2[i] its
 * chroma (NV12 or NV21, naming the order of the samples: the luma image's width and half its
 * rows of interleaved chroma in plane 0); otherwise they are CropResize and CropResize2.
 * A crop-resize border needs a destination's chroma after its luma (else
 * ZV_ERR_IVE_NOT_SUPPORT); the VPP writes chroma right after the luma of its rows only. */
ZV_S32 ZV_IVE_CSC(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                  ZV_IVE_ENGINE_E enEngine, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_CropImage(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst[],
                        ZV_IVE_RECT_U16_T *pstBox[], ZV_IVE_CROP_IMAGE_CTRL_T *pstCtrl, ZV_IVE_ENGINE_E enEngine,
                        ZV_BOOL bInstant);
ZV_S32 ZV_IVE_CropResize(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst[],
                         ZV_IVE_RECT_U16_T *pstBox[], ZV_IVE_CROP_RESIZE_CTRL_T *pstCtrl, ZV_IVE_ENGINE_E enEngine,
                         ZV_BOOL bInstant);

ZV_S32 ZV_IVE_CropResizeForSplitYUV(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1, ZV_IVE_SRC_IMAGE_T *pstSrc2,
                                    ZV_IVE_DST_IMAGE_T *pstDst1[], ZV_IVE_DST_IMAGE_T *pstDst2[],
                                    ZV_IVE_RECT_U16_T *pstBox[], ZV_IVE_CROP_RESIZE_CTRL_T *pstCtrl,
                                    ZV_IVE_ENGINE_E enEngine, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_CropResize2(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst[],
                          ZV_IVE_RECT_U16_T *pstSrcBox[], ZV_IVE_RECT_U16_T *pstDstBox[],
                          ZV_IVE_CROP_IMAGE_CTRL_T *pstCtrl, ZV_IVE_ENGINE_E enEngine, ZV_BOOL bInstant);
ZV_S32 ZV_IVE_CropResize2ForSplitYUV(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1,
                                     ZV_IVE_SRC_IMAGE_T *pstSrc2, ZV_IVE_DST_IMAGE_T *pstDst1[],
                                     ZV_IVE_DST_IMAGE_T *pstDst2[], ZV_IVE_RECT_U16_T *pstSrcBox[],
                                     ZV_IVE_RECT_U16_T *pstDstBox[], ZV_IVE_CROP_IMAGE_CTRL_T *pstCtrl,
                                     ZV_IVE_ENGINE_E enEngine, ZV_BOOL bInstant);

/* Matrix multiply on the CPU over card memory: the result (row-major, M x N) of Q (M x K) times
 * the transpose of B (N x K), for float32 matrices; the top-N result holds, per row of Q, the
 * column indices (float32) of the N largest products in the order asked. */
ZV_S32 ZV_IVE_MAU_MatMul(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_MAU_MATMUL_INPUT_T *pstSrc,
                         ZV_IVE_MAU_MATMUL_OUTPUT_T *pstDst, ZV_IVE_MAU_MATMUL_CTRL_T *pstMatMulCtrl,
                         ZV_IVE_ENGINE_E enEngine, ZV_BOOL bInstant);

/* The same multiply through a matrix handle (its control: float32 data, K columns); the handle
 * is an id of this library, 0 is none. */
ZV_S32 ZV_IVE_NPU_CreateMatMulHandle(ZV_IVE_MATMUL_HANDLE *pHandle, ZV_IVE_NPU_MATMUL_CTRL_T *pstMatMulCtrl);
ZV_S32 ZV_IVE_NPU_DestroyMatMulHandle(ZV_IVE_MATMUL_HANDLE hHandle);
ZV_S32 ZV_IVE_NPU_MatMul(ZV_IVE_MATMUL_HANDLE hHandle, ZV_IVE_MAU_MATMUL_INPUT_T *pstSrc,
                         ZV_IVE_MAU_MATMUL_OUTPUT_T *pstDst, ZV_IVE_ENGINE_E enEngine, ZV_BOOL bInstant);

#ifdef __cplusplus
}
#endif

ZV_STATIC_ASSERT(sizeof(ZV_IVE_RECT_U16_T) == 8, "ZV_IVE_RECT_U16_T is 8 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_CROP_IMAGE_CTRL_T) == 2, "ZV_IVE_CROP_IMAGE_CTRL_T is 2 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_IVE_CROP_RESIZE_CTRL_T) == 16, "ZV_IVE_CROP_RESIZE_CTRL_T is 16 bytes");

#endif /* ZV_IVE_API_H */
