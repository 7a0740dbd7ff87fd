/*
 * Values of the decoder interface without its records: the result codes of the decoder library,
 * the limits of the channel attributes and the values of the module and group modes. The card
 * library, which keeps records of its own, includes this header alone.
 */
#ifndef ZV_VDEC_COMM_H
#define ZV_VDEC_COMM_H

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Limits of the channel attributes. */
#define ZV_VDEC_MAX_OUTPUT_FIFO_DEPTH 34
#define ZV_VDEC_MAX_FRAME_BUF_NUM 102
#define ZV_VDEC_OUTPUT_MIN_WIDTH 48
#define ZV_VDEC_OUTPUT_MIN_HEIGHT 48
#define ZV_JDEC_MIN_WIDTH 48
#define ZV_JDEC_MIN_HEIGHT 48
#define ZV_VDEC_CH1_SCALE_MAX_WIDTH 4096
#define ZV_VDEC_CH1_SCALE_MAX_HEIGHT 4096
#define ZV_VDEC_CH2_SCALE_MAX_WIDTH 1920
#define ZV_VDEC_CH2_SCALE_MAX_HEIGHT 1080
#define ZV_MAX_COMPRESS_LOSSY_LEVEL 10

/* Results of the decoder library: 0x80 | module 0x08 | area 0x01 | code. */
#define ZV_ERR_VDEC_INVALID_GRPID ((ZV_S32)0x80080103)
#define ZV_ERR_VDEC_INVALID_CHNID ((ZV_S32)0x80080104)
#define ZV_ERR_VDEC_ILLEGAL_PARAM ((ZV_S32)0x8008010A)
#define ZV_ERR_VDEC_NULL_PTR ((ZV_S32)0x8008010B)
#define ZV_ERR_VDEC_BAD_ADDR ((ZV_S32)0x8008010C)
#define ZV_ERR_VDEC_SYS_NOTREADY ((ZV_S32)0x80080110)
#define ZV_ERR_VDEC_BUSY ((ZV_S32)0x80080111)
#define ZV_ERR_VDEC_NOT_INIT ((ZV_S32)0x80080112)
#define ZV_ERR_VDEC_NOT_CONFIG ((ZV_S32)0x80080113)
#define ZV_ERR_VDEC_NOT_SUPPORT ((ZV_S32)0x80080114)
#define ZV_ERR_VDEC_NOT_PERM ((ZV_S32)0x80080115)
#define ZV_ERR_VDEC_EXIST ((ZV_S32)0x80080116)
#define ZV_ERR_VDEC_UNEXIST ((ZV_S32)0x80080117)
#define ZV_ERR_VDEC_NOMEM ((ZV_S32)0x80080118)
#define ZV_ERR_VDEC_NOBUF ((ZV_S32)0x80080119)
#define ZV_ERR_VDEC_NOT_MATCH ((ZV_S32)0x8008011A)
#define ZV_ERR_VDEC_BUF_EMPTY ((ZV_S32)0x80080120)
#define ZV_ERR_VDEC_BUF_FULL ((ZV_S32)0x80080121)
#define ZV_ERR_VDEC_QUEUE_EMPTY ((ZV_S32)0x80080122)
#define ZV_ERR_VDEC_QUEUE_FULL ((ZV_S32)0x80080123)
#define ZV_ERR_VDEC_TIMED_OUT ((ZV_S32)0x80080127)
#define ZV_ERR_VDEC_FLOW_END ((ZV_S32)0x80080128)
#define ZV_ERR_VDEC_UNKNOWN ((ZV_S32)0x80080129)
#define ZV_ERR_VDEC_OS ((ZV_S32)0x80080130)
#define ZV_ERR_VDEC_RUN_ERROR ((ZV_S32)0x80080180)
#define ZV_ERR_VDEC_STRM_ERROR ((ZV_S32)0x80080181)
#define ZV_ERR_VDEC_NEED_REALLOC_BUF ((ZV_S32)0x80080182)
#define ZV_ERR_VDEC_NO_AVAILABLE_GRP ((ZV_S32)0x80080183)

/* u32FrameFlag of a decoded frame (zv_vdec_type.h beside ZV_VDEC_USRPIC_T): bit 0 a user picture,
 * bits 8 to 31 the macroblocks the decoder concealed in the picture. */
#define ZV_VDEC_FRAME_FLAG_USRPIC 0x1u
#define ZV_VDEC_FRAME_ERR_MBS_SHIFT 8
#define ZV_VDEC_FRAME_ERR_MBS_MAX 0xFFFFFFu
#define ZV_VDEC_FRAME_ERR_MBS(u32FrameFlag) ((ZV_U32)(u32FrameFlag) >> ZV_VDEC_FRAME_ERR_MBS_SHIFT)

/* ZV_VDEC_ENABLE_MOD_E */
enum {
    ZV_ENABLE_VDEC_NONE = -1,
    ZV_ENABLE_BOTH_VDEC_JDEC = 0,
    ZV_ENABLE_ONLY_VDEC = 1,
    ZV_ENABLE_ONLY_JDEC = 2
};

/* ZV_VDEC_INPUT_MODE_E */
enum {
    ZV_VDEC_INPUT_MODE_NAL = 0,
    ZV_VDEC_INPUT_MODE_FRAME = 1,
    ZV_VDEC_INPUT_MODE_SLICE = 2,
    ZV_VDEC_INPUT_MODE_STREAM = 3,
    ZV_VDEC_INPUT_MODE_COMPAT = 4
};

/* ZV_VDEC_OUTPUT_ORDER_E */
enum {
    ZV_VDEC_OUTPUT_ORDER_DISP = 0,
    ZV_VDEC_OUTPUT_ORDER_DEC = 1,
    ZV_VDEC_OUTPUT_ORDER_BUTT = 2
};

/* ZV_VDEC_MODE_E */
enum {
    VIDEO_DEC_MODE_IPB = 0,
    VIDEO_DEC_MODE_IP = 1,
    VIDEO_DEC_MODE_I = 2,
    VIDEO_DEC_MODE_GDR = 3,
    VIDEO_DEC_MODE_BUTT = 4
};

#ifdef __cplusplus
}
#endif

#endif /* ZV_VDEC_COMM_H */
