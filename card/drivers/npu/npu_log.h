/*
 * zv_npu's log lines: "[NPU][<level word>][<function> <line>]: <message>", written when the
 * driver's log level allows (error 1, info 3, debug 4; the level starts at 4).
 */
#ifndef NPU_LOG_H
#define NPU_LOG_H

#include "zv_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NPU_LOG_ERR 1
#define NPU_LOG_INFO 3
#define NPU_LOG_DBG 4

/* The driver's log level (debug configuration). */
extern s32 g_npu_log_level;

/* Writes one line at `level` (NPU_LOG_*); the format carries the "[NPU][%s][%s %d]: " prefix. */
void npu_log_print(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#define NPU_LOG(level, word, fmt, ...)                                                           \
    do {                                                                                         \
        if (g_npu_log_level >= (level))                                                          \
            npu_log_print(level, "[NPU][%s][%s %d]: " fmt, word, __func__, __LINE__, ##__VA_ARGS__); \
    } while (0)
#define NPU_ERR(fmt, ...) NPU_LOG(NPU_LOG_ERR, "Error", fmt, ##__VA_ARGS__)
#define NPU_INFO(fmt, ...) NPU_LOG(NPU_LOG_INFO, "Info", fmt, ##__VA_ARGS__)
#define NPU_DBG(fmt, ...) NPU_LOG(NPU_LOG_DBG, "Debug", fmt, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif /* NPU_LOG_H */
