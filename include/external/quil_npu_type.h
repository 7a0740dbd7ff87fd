/*
 * Types of the host NPU proxy libquil_npu (QUIL_ENGINE_*): the card engine API's own records,
 * enumerations and handles (ZV_ENGINE_*, header/external/zv_engine_type.h), and the proxy's
 * error codes. Handles and contexts are the card's own values; the host only stores and sends
 * them. Buffers are named by card physical address.
 */
#ifndef QUIL_NPU_TYPE_H
#define QUIL_NPU_TYPE_H

#include "quil_base.h"
#include "zv_engine_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Failures of the proxy itself (the runtime's engine codes); the card's status passes unchanged. */
#define QUIL_ERR_NPU_NULL_POINTER QUIL_DEF_ERR(QUIL_MODULE_RUNTIME, 0x07, QUIL_ERR_NULL_POINTER)   /* 0x80300702 */
#define QUIL_ERR_NPU_ILLEGAL_PARAM QUIL_DEF_ERR(QUIL_MODULE_RUNTIME, 0x07, QUIL_ERR_ILLEGAL_PARAM) /* 0x80300703 */
#define QUIL_ERR_NPU_NO_MEMORY QUIL_DEF_ERR(QUIL_MODULE_RUNTIME, 0x07, QUIL_ERR_NO_MEMORY)         /* 0x80300707 */
#define QUIL_ERR_NPU_ENCODE QUIL_DEF_ERR(QUIL_MODULE_RUNTIME, 0x07, QUIL_ERR_ENCODE)               /* 0x80300708 */
#define QUIL_ERR_NPU_DECODE QUIL_DEF_ERR(QUIL_MODULE_RUNTIME, 0x07, QUIL_ERR_DECODE)               /* 0x80300709 */
#define QUIL_ERR_NPU_EXECUTE_FAIL QUIL_DEF_ERR(QUIL_MODULE_RUNTIME, 0x07, QUIL_ERR_EXECUTE_FAIL)   /* 0x8030070C */

#ifdef __cplusplus
}
#endif

#endif /* QUIL_NPU_TYPE_H */
