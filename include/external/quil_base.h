/*
 * Base types and error-code layout of the host libraries.
 */
#ifndef QUIL_BASE_H
#define QUIL_BASE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int8_t s8;
typedef uint8_t u8;
typedef int16_t s16;
typedef uint16_t u16;
typedef int32_t s32;
typedef uint32_t u32;
typedef int64_t s64;
typedef uint64_t u64;

/* 0 for success, else an error code. */
typedef s32 quilError;

#define QUIL_API __attribute__((visibility("default")))

/* Modules of the host error codes. */
#define QUIL_MODULE_RUNTIME 0x00
#define QUIL_MODULE_NATIVE 0x01
#define QUIL_MODULE_PIPELINE 0x02

/* 0x80000000 | (module & 0x7F) << 24 | 0x30 << 16 | sub-module << 8 | code */
#define QUIL_DEF_ERR(module, sub, code)                                                   \
    ((quilError)(0x80000000u | (((u32)(module)&0x7Fu) << 24) | (0x30u << 16) |            \
                 (((u32)(sub)&0xFFu) << 8) | ((u32)(code)&0xFFu)))

/* Generic codes (below 0x80); 0x80 and above belong to the sub-module. */
typedef enum {
    QUIL_SUCC = 0x00,
    QUIL_FAIL = 0x01,
    QUIL_ERR_UNKNOWN = QUIL_FAIL,
    QUIL_ERR_NULL_POINTER = 0x02,
    QUIL_ERR_ILLEGAL_PARAM = 0x03,
    QUIL_ERR_UNSUPPORT = 0x04,
    QUIL_ERR_TIMEOUT = 0x05,
    QUIL_ERR_BUSY = 0x06,
    QUIL_ERR_NO_MEMORY = 0x07,
    QUIL_ERR_ENCODE = 0x08,
    QUIL_ERR_DECODE = 0x09,
    QUIL_ERR_UNEXPECT_RESPONSE = 0x0A,
    QUIL_ERR_OPEN = 0x0B,
    QUIL_ERR_EXECUTE_FAIL = 0x0C,
    QUIL_ERR_BUTT = 0x7F
} QUIL_ERROR_E;

#ifdef __cplusplus
}
#endif

#endif /* QUIL_BASE_H */
