/* Logging and debug settings of libzv_vdec: every line goes through ZV_VdecLogOutput with the
 * prefix "[LEVEL][tid:%ld, %s][%s][%d] ". */
#ifndef ZV_VDEC_LOG_H
#define ZV_VDEC_LOG_H

#include "zv_base_type.h"
#include "zv_sys_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_VDEC_MAX_GRP_NUM 167
#define ZV_VDEC_LOG_TAG "ZV_VDEC"

#define ZV_VDEC_DBG_DEC_TIME 0x2ull
#define ZV_VDEC_DBG_TID 0x4ull
#define ZV_VDEC_DBG_MEM_REPORT 0x8ull
#define ZV_VDEC_DBG_CMDBUF_REPORT 0x10ull
#define ZV_VDEC_DBG_BIFO 0x20ull

typedef struct {
    ZV_CHAR filePath[124];
    ZV_U32 bSaveEnable;
    ZV_U32 maxFileLen;
    ZV_U32 savedLen;
} ZV_VDEC_DUMP_STM_T;
ZV_STATIC_ASSERT(sizeof(ZV_VDEC_DUMP_STM_T) == 136, "ZV_VDEC_DUMP_STM_T is 136 bytes");

/* The packet the dump writer appends (the fields of the send path's stream record it reads). */
typedef struct {
    ZV_U8* pu8Addr;
    ZV_U32 u32StreamPackLen;
} ZV_VDEC_STREAM_T;

ZV_S32 ZV_VdecLogInit(ZV_VOID);
ZV_VOID ZV_VdecLogOutput(ZV_S32 level, const ZV_CHAR* format, ...) ZV_PRINTF_CHECK(2, 3);
long ZV_VdecGetTid(ZV_S32 force);
const ZV_CHAR* ZV_VdecGetThreadName(ZV_S32 force);
ZV_S32 ZV_VdecGetPid(ZV_VOID);
ZV_S32 ZV_VdecDebugParamInit(ZV_VOID);
ZV_U64 ZV_VdecDebugParamGet(ZV_VOID);
ZV_VOID ZV_VdecSaveGroupStream(ZV_S32 grp, const ZV_VDEC_STREAM_T* pStInputStream);
/* The dump table entry of a group (null above 166). */
const ZV_VDEC_DUMP_STM_T* ZV_VdecDumpStmGet(ZV_S32 grp);
/* Reads the calling thread's name into buf (at least 16 bytes); 0 or -1. */
ZV_S32 ZV_VdecThreadNameRead(ZV_CHAR* buf, ZV_U32 len);
/* Cuts text at the first c and answers that position, or -1 when c does not occur. */
ZV_S32 ZV_VdecStrCut(ZV_CHAR* text, ZV_CHAR c);

/* A tap that sees every formatted line before it goes to the system library (tests). */
typedef void (*ZV_VDEC_LOG_TAP)(ZV_S32 level, const ZV_CHAR* line);
ZV_VOID ZV_VdecLogSetTap(ZV_VDEC_LOG_TAP tap);

#ifdef __cplusplus
}
#endif

#define ZV_VDEC_LOG_LINE(level, word, force, fmt, ...)                                                 \
    ZV_VdecLogOutput(level, "[" word "][tid:%ld, %s][%s][%d] " fmt "\n", ZV_VdecGetTid(force), \
                     ZV_VdecGetThreadName(force), __func__, __LINE__, ##__VA_ARGS__)

#define VLOG_EM(fmt, ...) ZV_VDEC_LOG_LINE(0, "EM_CR_ERROR", 1, fmt, ##__VA_ARGS__)
#define VLOG_CR(fmt, ...) ZV_VDEC_LOG_LINE(2, "CR_ERROR", 1, fmt, ##__VA_ARGS__)
#define VLOG_ERR(fmt, ...) ZV_VDEC_LOG_LINE(3, "ERROR", 1, fmt, ##__VA_ARGS__)
#define VLOG_WARN(fmt, ...) ZV_VDEC_LOG_LINE(4, "WARN", 1, fmt, ##__VA_ARGS__)
#define VLOG_T(fmt, ...) ZV_VDEC_LOG_LINE(4, "T", 1, fmt, ##__VA_ARGS__)
#define VLOG_NOTICE(fmt, ...) ZV_VDEC_LOG_LINE(5, "NOTICE", 0, fmt, ##__VA_ARGS__)
#define VLOG_INFO(fmt, ...) ZV_VDEC_LOG_LINE(6, "INFO", 0, fmt, ##__VA_ARGS__)
#define VLOG_DBG(fmt, ...) ZV_VDEC_LOG_LINE(7, "DBG", 0, fmt, ##__VA_ARGS__)
/* A trace line: INFO while debug flag 0x20 is set, else DBG. */
#define VLOG_TRACE(fmt, ...)                           \
    do {                                               \
        if (ZV_VdecDebugParamGet() & ZV_VDEC_DBG_BIFO) \
            VLOG_INFO(fmt, ##__VA_ARGS__);             \
        else                                           \
            VLOG_DBG(fmt, ##__VA_ARGS__);              \
    } while (0)
/* A broken precondition of the hardware layer. */
#define VLOG_ASSERT() VLOG_CR("assert: invalid param.")

#endif
