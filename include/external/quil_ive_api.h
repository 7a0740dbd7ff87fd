/*
 * The host vision proxy libquil_ive: the card vision library's calls (ZV_IVE_*) from a host
 * process, under the prefix QUIL_IVE_. Each call runs on the card of the calling thread's current
 * runtime context and waits for the card's answer without a time limit. Records are sent byte for
 * byte; their addresses are card addresses. The crop calls send their pointer arrays as flat
 * blobs of u16Num records; the matrix multiply sends its four shapes and copies the two result
 * shapes back into the caller's arrays.
 *
 * Results: the card library's status unchanged, or a code of the proxy: 0x81300402 a null
 * pointer argument (also a null entry among the first u16Num of a pointer array, a null pShape of
 * a non-zero u8ShapeSize, or handle 0 for QUIL_IVE_Query), 0x81300404 not supported (the NPU
 * matrix calls), 0x81300408 the request could not be built, 0x81300409 the reply could not be
 * read, 0x8130040a a result shape shorter than the caller's record asks for, or a runtime code.
 */
#ifndef QUIL_IVE_API_H
#define QUIL_IVE_API_H

#include "quil_base.h"
#include "zv_ive_type.h"

#ifndef ZV_IVE_API_H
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
typedef ZV_VOID *ZV_IVE_MATMUL_HANDLE;
#endif

#ifdef __cplusplus
extern "C" {
#endif

QUIL_API ZV_S32 QUIL_IVE_Init(ZV_VOID);
QUIL_API ZV_VOID QUIL_IVE_Exit(ZV_VOID);
QUIL_API ZV_S32 QUIL_IVE_Query(ZV_IVE_HANDLE IveHandle, ZV_BOOL *pbFinish, ZV_BOOL bBlock);
QUIL_API ZV_S32 QUIL_IVE_DMA(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_DATA_T *pstSrc, ZV_IVE_DST_DATA_T *pstDst,
                             ZV_IVE_DMA_CTRL_T *pstDmaCtrl, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_Add(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1, ZV_IVE_SRC_IMAGE_T *pstSrc2,
                             ZV_IVE_DST_IMAGE_T *pstDst, ZV_IVE_ADD_CTRL_T *pstAddCtrl, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_Sub(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1, ZV_IVE_SRC_IMAGE_T *pstSrc2,
                             ZV_IVE_DST_IMAGE_T *pstDst, ZV_IVE_SUB_CTRL_T *pstSubCtrl, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_And(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1, ZV_IVE_SRC_IMAGE_T *pstSrc2,
                             ZV_IVE_DST_IMAGE_T *pstDst, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_Or(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1, ZV_IVE_SRC_IMAGE_T *pstSrc2,
                            ZV_IVE_DST_IMAGE_T *pstDst, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_Xor(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1, ZV_IVE_SRC_IMAGE_T *pstSrc2,
                             ZV_IVE_DST_IMAGE_T *pstDst, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_Mse(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1, ZV_IVE_SRC_IMAGE_T *pstSrc2,
                             ZV_IVE_DST_IMAGE_T *pstDst, ZV_IVE_MSE_CTRL_T *pstMseCtrl, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_CannyHysEdge(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1,
                                      ZV_IVE_SRC_IMAGE_T *pstSrc2, ZV_IVE_DST_IMAGE_T *pstDst,
                                      ZV_IVE_HYS_EDGE_CTRL_T *pstCannyHysEdgeCtrl, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_CannyEdge(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                                   ZV_IVE_CANNY_EDGE_CTRL_T *pstCannyEdgeCtrl, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_CCL(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                             ZV_IVE_DST_MEM_INFO_T *pstBlob, ZV_IVE_CCL_CTRL_T *pstCclCtrl, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_Erode(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                               ZV_IVE_ERODE_CTRL_T *pstErodeCtrl, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_Dilate(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                                ZV_IVE_DILATE_CTRL_T *pstDilateCtrl, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_Filter(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                                ZV_IVE_FILTER_CTRL_T *pstFltCtrl, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_Hist(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_MEM_INFO_T *pstDst,
                              ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_EqualizeHist(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc,
                                      ZV_IVE_DST_MEM_INFO_T *pstDst, ZV_IVE_EQUALIZE_HIST_CTRL_T *pstEqualizeHistCtrl,
                                      ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_Integ(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                               ZV_IVE_INTEG_CTRL_T *pstIntegCtrl, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_MagAndAng(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1, ZV_IVE_SRC_IMAGE_T *pstSrc2,
                                   ZV_IVE_DST_IMAGE_T *pstDstMag, ZV_IVE_DST_IMAGE_T *pstDstAng, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_Sobel(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                               ZV_IVE_SOBEL_CTRL_T *pstSobelCtrl, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_GMM(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstFg,
                             ZV_IVE_DST_IMAGE_T *pstBg, ZV_IVE_MEM_INFO_T *pstModel, ZV_IVE_GMM_CTRL_T *pstGmmCtrl,
                             ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_GMM2(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstFg,
                              ZV_IVE_DST_IMAGE_T *pstBg, ZV_IVE_MEM_INFO_T *pstModel,
                              ZV_IVE_GMM2_CTRL_T *pstGmm2Ctrl, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_Thresh(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                                ZV_IVE_THRESH_CTRL_T *pstThrCtrl, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_16BitTo8Bit(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc,
                                     ZV_IVE_DST_IMAGE_T *pstDst, ZV_IVE_16BIT_TO_8BIT_CTRL_T *pst16BitTo8BitCtrl,
                                     ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_CropImage(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc,
                                   ZV_IVE_DST_IMAGE_T *pstDst[], ZV_IVE_RECT_U16_T *pstBox[],
                                   ZV_IVE_CROP_IMAGE_CTRL_T *pstCropImageCtrl, ZV_IVE_ENGINE_E enEngine,
                                   ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_CropResize(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc,
                                    ZV_IVE_DST_IMAGE_T *pstDst[], ZV_IVE_RECT_U16_T *pstBox[],
                                    ZV_IVE_CROP_RESIZE_CTRL_T *pstCropResizeCtrl, ZV_IVE_ENGINE_E enEngine,
                                    ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_CropResizeForSplitYUV(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1,
                                               ZV_IVE_SRC_IMAGE_T *pstSrc2, ZV_IVE_DST_IMAGE_T *pstDst1[],
                                               ZV_IVE_DST_IMAGE_T *pstDst2[], ZV_IVE_RECT_U16_T *pstBox[],
                                               ZV_IVE_CROP_RESIZE_CTRL_T *pstCropResizeCtrl,
                                               ZV_IVE_ENGINE_E enEngine, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_CSC(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc, ZV_IVE_DST_IMAGE_T *pstDst,
                             ZV_IVE_ENGINE_E enEngine, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_CropResize2(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc,
                                     ZV_IVE_DST_IMAGE_T *pstDst[], ZV_IVE_RECT_U16_T *pstSrcBox[],
                                     ZV_IVE_RECT_U16_T *pstDstBox[], ZV_IVE_CROP_IMAGE_CTRL_T *pstCropResize2Ctrl,
                                     ZV_IVE_ENGINE_E enEngine, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_CropResize2ForSplitYUV(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_SRC_IMAGE_T *pstSrc1,
                                                ZV_IVE_SRC_IMAGE_T *pstSrc2, ZV_IVE_DST_IMAGE_T *pstDst1[],
                                                ZV_IVE_DST_IMAGE_T *pstDst2[], ZV_IVE_RECT_U16_T *pstSrcBox[],
                                                ZV_IVE_RECT_U16_T *pstDstBox[],
                                                ZV_IVE_CROP_IMAGE_CTRL_T *pstCropResize2Ctrl,
                                                ZV_IVE_ENGINE_E enEngine, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_MAU_MatMul(ZV_IVE_HANDLE *pIveHandle, ZV_IVE_MAU_MATMUL_INPUT_T *pstSrc,
                                    ZV_IVE_MAU_MATMUL_OUTPUT_T *pstDst, ZV_IVE_MAU_MATMUL_CTRL_T *pstMatMulCtrl,
                                    ZV_IVE_ENGINE_E enEngine, ZV_BOOL bInstant);
QUIL_API ZV_S32 QUIL_IVE_NPU_CreateMatMulHandle(ZV_IVE_MATMUL_HANDLE *pHandle,
                                                ZV_IVE_NPU_MATMUL_CTRL_T *pstMatMulCtrl);
QUIL_API ZV_S32 QUIL_IVE_NPU_DestroyMatMulHandle(ZV_IVE_MATMUL_HANDLE hHandle);
QUIL_API ZV_S32 QUIL_IVE_NPU_MatMul(ZV_IVE_MATMUL_HANDLE hHandle, ZV_IVE_MAU_MATMUL_INPUT_T *pstSrc,
                                    ZV_IVE_MAU_MATMUL_OUTPUT_T *pstDst, ZV_IVE_ENGINE_E enEngine, ZV_BOOL bInstant);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_IVE_API_H */
