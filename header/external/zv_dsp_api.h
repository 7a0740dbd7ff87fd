/*
 * The card DSP library libzv_dsp: two DSP cores, powered, loaded with a program per memory type,
 * enabled, and driven by messages. A message posted to an enabled core (ZV_DSP_PRC) is answered
 * by that core's thread; ZV_DSP_Query takes the answer.
 *
 * Results: ZV_DSP_SUCCESS or a ZV_DSP_ERR_E code. Calls out of order: a core that is not powered
 * answers ZV_DSP_OPEN_FAIL, enabling a core without a program ZV_DSP_READ_FAIL, a message for a
 * core that is not enabled ZV_DSP_SEND_CMD_FAIL; a bad id, memory type, priority, handle or
 * pointer ZV_DSP_PARA_FAIL.
 */
#ifndef ZV_DSP_API_H
#define ZV_DSP_API_H

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { ZV_DSP_ID_0 = 0, ZV_DSP_ID_1 = 1, ZV_DSP_ID_BUTT = 2 } ZV_DSP_ID_E;

typedef enum {
    ZV_DSP_MEM_TYPE_IRAM = 0,
    ZV_DSP_MEM_TYPE_SRAM = 1,
    ZV_DSP_MEM_TYPE_ITCM = 2,
    ZV_DSP_MEM_TYPE_DTCM = 3,
    ZV_DSP_MEM_TYPE_DTCM_2 = 4,
    ZV_DSP_MEM_TYPE_BUTT = 5
} ZV_DSP_MEM_TYPE_E;

typedef enum { ZV_DSP_PRI_0 = 0, ZV_DSP_PRI_1 = 1, ZV_DSP_PRI_2 = 2, ZV_DSP_PRI_3 = 3, ZV_DSP_PRI_BUTT = 4 } ZV_DSP_PRI_E;

typedef ZV_S32 ZV_DSP_HANDLE;

typedef struct {
    ZV_U32 u32CMD;
    ZV_U32 u32MsgId;
    ZV_U32 u32Body[6];
} ZV_DSP_MESSAGE_T;

typedef enum {
    ZV_DSP_SUCCESS = 0,
    ZV_DSP_OPEN_FAIL = (ZV_S32)0x80040001,
    ZV_DSP_MAP_FAIL = (ZV_S32)0x80040002,
    ZV_DSP_PARA_FAIL = (ZV_S32)0x80040003,
    ZV_DSP_READ_FAIL = (ZV_S32)0x80040004,
    ZV_DSP_WRITE_FAIL = (ZV_S32)0x80040005,
    ZV_DSP_SEND_CMD_FAIL = (ZV_S32)0x80040006,
    ZV_DSP_QUERY_TIMEOUT_FAIL = (ZV_S32)0x80040007,
    ZV_DSP_POWERON_FAIL = (ZV_S32)0x80040008,
    ZV_DSP_BUSY = (ZV_S32)0x80040009,
    ZV_DSP_MAILBOX_TIMEOUT_FAIL = (ZV_S32)0x8004000A,
    ZV_DSP_MAILBOX_RW_FAIL = (ZV_S32)0x8004000B,
    ZV_DSP_ERR_BUTT = (ZV_S32)0x8004000C
} ZV_DSP_ERR_E;

/* How long a blocking query waits for the core's answer. */
#define ZV_DSP_QUERY_TIMEOUT_MS 2000
/* Largest program image the library reads. */
#define ZV_DSP_MAX_BIN_SIZE (64u * 1024u * 1024u)

ZV_S32 ZV_DSP_PowerOn(ZV_DSP_ID_E enDspId);
ZV_S32 ZV_DSP_PowerOff(ZV_DSP_ID_E enDspId);
/* Reads the program at pszBinFileName during the call into memory enMemType of a powered core. */
ZV_S32 ZV_DSP_LoadBin(ZV_DSP_ID_E enDspId, const ZV_CHAR *pszBinFileName, ZV_DSP_MEM_TYPE_E enMemType);
/* Starts a powered core that holds a program. */
ZV_S32 ZV_DSP_EnableCore(ZV_DSP_ID_E enDspId);
ZV_S32 ZV_DSP_DisableCore(ZV_DSP_ID_E enDspId);
/* Posts *pstMsg to the enabled core enDspId; *phHandle names it for ZV_DSP_Query. The core
 * answers with the message itself, u32Body[5] set to the CRC-32 of its last loaded program. */
ZV_S32 ZV_DSP_PRC(ZV_DSP_HANDLE *phHandle, const ZV_DSP_MESSAGE_T *pstMsg, ZV_DSP_ID_E enDspId, ZV_DSP_PRI_E enPri);
/* The answer of message hHandle into *msg. bBlock: waits up to ZV_DSP_QUERY_TIMEOUT_MS
 * (ZV_DSP_QUERY_TIMEOUT_FAIL after it); otherwise ZV_DSP_BUSY while the answer is pending. */
ZV_S32 ZV_DSP_Query(ZV_DSP_ID_E enDspId, ZV_DSP_HANDLE hHandle, ZV_DSP_MESSAGE_T *msg, ZV_BOOL bBlock);

#ifdef __cplusplus
}
#endif

ZV_STATIC_ASSERT(sizeof(ZV_DSP_ID_E) == 4 && sizeof(ZV_DSP_MEM_TYPE_E) == 4 && sizeof(ZV_DSP_PRI_E) == 4,
                 "DSP enums are 4 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_DSP_MESSAGE_T) == 32, "ZV_DSP_MESSAGE_T is 32 bytes");

#endif /* ZV_DSP_API_H */
