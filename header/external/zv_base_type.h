/*
 * Basic types of the card SDK: fixed-width aliases, the 4-byte boolean and void.
 */
#ifndef ZV_BASE_TYPE_H
#define ZV_BASE_TYPE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t ZV_U8;
typedef uint16_t ZV_U16;
typedef uint32_t ZV_U32;
typedef uint64_t ZV_U64;
typedef signed char ZV_S8;
typedef int16_t ZV_S16;
typedef int32_t ZV_S32;
typedef int64_t ZV_S64;
typedef float ZV_F32;
typedef double ZV_F64;
typedef char ZV_CHAR;
typedef void ZV_VOID;

typedef enum {
    ZV_FALSE = 0,
    ZV_TRUE = 1
} ZV_BOOL;

#define ZV_NULL 0L
#define ZV_SUCCESS 0

#ifdef __cplusplus
}
#define ZV_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define ZV_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

ZV_STATIC_ASSERT(sizeof(ZV_BOOL) == 4, "ZV_BOOL is 4 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_F32) == 4 && sizeof(ZV_F64) == 8, "floating-point sizes");

#endif /* ZV_BASE_TYPE_H */
