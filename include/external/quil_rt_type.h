/*
 * Types and error codes of the host runtime libquil_rt.
 */
#ifndef QUIL_RT_TYPE_H
#define QUIL_RT_TYPE_H

#include "quil_base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUIL_MAX_DEVICE_COUNT 256

/* Sub-modules of the runtime's error codes. */
#define QUIL_RUNTIME_DEVICE 0x01
#define QUIL_RUNTIME_CONTEXT 0x02
#define QUIL_RUNTIME_STREAM 0x03
#define QUIL_RUNTIME_TASK 0x04
#define QUIL_RUNTIME_MEMORY 0x05
#define QUIL_RUNTIME_CONFIG 0x06
#define QUIL_RUNTIME_ENGINE 0x07
#define QUIL_RUNTIME_SYSLOG 0x08
#define QUIL_RUNTIME_SYSCTRL 0x09
#define QUIL_RUNTIME_LATENCY 0x0A
#define QUIL_RUNTIME_P2P 0x0B

#define QUIL_RT_ERR(sub, code) QUIL_DEF_ERR(QUIL_MODULE_RUNTIME, sub, code)

/* device */
#define QUIL_ERR_DEVICE_NULL_POINTER QUIL_RT_ERR(QUIL_RUNTIME_DEVICE, QUIL_ERR_NULL_POINTER)   /* 0x80300102 */
#define QUIL_ERR_DEVICE_UNSUPPORT QUIL_RT_ERR(QUIL_RUNTIME_DEVICE, QUIL_ERR_UNSUPPORT)         /* 0x80300104 */
#define QUIL_ERR_DEVICE_NO_MEMORY QUIL_RT_ERR(QUIL_RUNTIME_DEVICE, QUIL_ERR_NO_MEMORY)         /* 0x80300107 */
#define QUIL_ERR_DEVICE_OPEN QUIL_RT_ERR(QUIL_RUNTIME_DEVICE, QUIL_ERR_OPEN)                   /* 0x8030010B */
#define QUIL_ERR_DEVICE_QUERY_DEVICE QUIL_RT_ERR(QUIL_RUNTIME_DEVICE, 0x80)                    /* 0x80300180 */
#define QUIL_ERR_DEVICE_NO_CONNECT QUIL_RT_ERR(QUIL_RUNTIME_DEVICE, 0x81)                      /* 0x80300181 */
#define QUIL_ERR_DEVICE_NOT_ACTIVE QUIL_RT_ERR(QUIL_RUNTIME_DEVICE, 0x83)                      /* 0x80300183 */
#define QUIL_ERR_DEVICE_INVALID_ID QUIL_RT_ERR(QUIL_RUNTIME_DEVICE, 0x84)                      /* 0x80300184 */
#define QUIL_ERR_DEVICE_NO_ACTIVE_DEVICE QUIL_RT_ERR(QUIL_RUNTIME_DEVICE, 0x85)                /* 0x80300185 */
#define QUIL_ERR_DEVICE_PORT_ALLOCATE QUIL_RT_ERR(QUIL_RUNTIME_DEVICE, 0x86)                   /* 0x80300186 */
#define QUIL_ERR_DEVICE_REBOOT QUIL_RT_ERR(QUIL_RUNTIME_DEVICE, 0x87)                          /* 0x80300187 */

/* context */
#define QUIL_ERR_CONTEXT_NULL_POINTER QUIL_RT_ERR(QUIL_RUNTIME_CONTEXT, QUIL_ERR_NULL_POINTER) /* 0x80300202 */
#define QUIL_ERR_CONTEXT_CREATE QUIL_RT_ERR(QUIL_RUNTIME_CONTEXT, 0x81)                        /* 0x80300281 */
#define QUIL_ERR_CONTEXT_DESTROY QUIL_RT_ERR(QUIL_RUNTIME_CONTEXT, 0x82)                       /* 0x80300282 */
#define QUIL_ERR_CONTEXT_BIND_THREAD QUIL_RT_ERR(QUIL_RUNTIME_CONTEXT, 0x83)                   /* 0x80300283 */
#define QUIL_ERR_CONTEXT_NO_BIND_CONTEXT QUIL_RT_ERR(QUIL_RUNTIME_CONTEXT, 0x84)               /* 0x80300284 */

/* stream */
#define QUIL_ERR_STREAM_NULL_POINTER QUIL_RT_ERR(QUIL_RUNTIME_STREAM, QUIL_ERR_NULL_POINTER)   /* 0x80300302 */
#define QUIL_ERR_STREAM_TIMEOUT QUIL_RT_ERR(QUIL_RUNTIME_STREAM, QUIL_ERR_TIMEOUT)             /* 0x80300305 */
#define QUIL_ERR_STREAM_CREATE QUIL_RT_ERR(QUIL_RUNTIME_STREAM, 0x81)                          /* 0x80300381 */
#define QUIL_ERR_STREAM_DESTROY QUIL_RT_ERR(QUIL_RUNTIME_STREAM, 0x82)                         /* 0x80300382 */

/* task */
#define QUIL_ERR_TASK_NULL_POINTER QUIL_RT_ERR(QUIL_RUNTIME_TASK, QUIL_ERR_NULL_POINTER)       /* 0x80300402 */
#define QUIL_ERR_TASK_ILLEGAL_PARAM QUIL_RT_ERR(QUIL_RUNTIME_TASK, QUIL_ERR_ILLEGAL_PARAM)     /* 0x80300403 */
#define QUIL_ERR_TASK_TIMEOUT QUIL_RT_ERR(QUIL_RUNTIME_TASK, QUIL_ERR_TIMEOUT)                 /* 0x80300405 */
#define QUIL_ERR_TASK_NO_MEMORY QUIL_RT_ERR(QUIL_RUNTIME_TASK, QUIL_ERR_NO_MEMORY)             /* 0x80300407 */
#define QUIL_ERR_TASK_EXECUTE_FAIL QUIL_RT_ERR(QUIL_RUNTIME_TASK, QUIL_ERR_EXECUTE_FAIL)       /* 0x8030040C */
#define QUIL_ERR_TASK_STREAM_STOPPED QUIL_RT_ERR(QUIL_RUNTIME_TASK, 0x81)                      /* 0x80300481 */

/* memory */
#define QUIL_ERR_MEMORY_NULL_POINTER QUIL_RT_ERR(QUIL_RUNTIME_MEMORY, QUIL_ERR_NULL_POINTER)   /* 0x80300502 */
#define QUIL_ERR_MEMORY_ILLEGAL_PARAM QUIL_RT_ERR(QUIL_RUNTIME_MEMORY, QUIL_ERR_ILLEGAL_PARAM) /* 0x80300503 */
#define QUIL_ERR_MEMORY_ENCODE QUIL_RT_ERR(QUIL_RUNTIME_MEMORY, QUIL_ERR_ENCODE)               /* 0x80300508 */
#define QUIL_ERR_MEMORY_DECODE QUIL_RT_ERR(QUIL_RUNTIME_MEMORY, QUIL_ERR_DECODE)               /* 0x80300509 */
#define QUIL_ERR_MEMORY_UNEXPECT_RESPONSE QUIL_RT_ERR(QUIL_RUNTIME_MEMORY, QUIL_ERR_UNEXPECT_RESPONSE) /* 0x8030050a */
#define QUIL_ERR_MEMORY_EXECUTE_FAIL QUIL_RT_ERR(QUIL_RUNTIME_MEMORY, QUIL_ERR_EXECUTE_FAIL)   /* 0x8030050c */
#define QUIL_ERR_MEMORY_NOT_DEVICE_MEMORY QUIL_RT_ERR(QUIL_RUNTIME_MEMORY, 0x81)               /* 0x80300581 */

/* configuration */
#define QUIL_ERR_CONFIG_LOAD QUIL_RT_ERR(QUIL_RUNTIME_CONFIG, 0x81)                            /* 0x80300681 */

/* card log dump */
#define QUIL_ERR_SYSLOG_DUMP QUIL_RT_ERR(QUIL_RUNTIME_SYSLOG, 0x81)                             /* 0x80300881 */

/* card control (also the latency loopback) */
#define QUIL_ERR_SYSCTRL_NULL_POINTER QUIL_RT_ERR(QUIL_RUNTIME_SYSCTRL, QUIL_ERR_NULL_POINTER) /* 0x80300902 */
#define QUIL_ERR_SYSCTRL_ILLEGAL_PARAM QUIL_RT_ERR(QUIL_RUNTIME_SYSCTRL, QUIL_ERR_ILLEGAL_PARAM) /* 0x80300903 */
#define QUIL_ERR_SYSCTRL_ENCODE QUIL_RT_ERR(QUIL_RUNTIME_SYSCTRL, QUIL_ERR_ENCODE)             /* 0x80300908 */
#define QUIL_ERR_SYSCTRL_DECODE QUIL_RT_ERR(QUIL_RUNTIME_SYSCTRL, QUIL_ERR_DECODE)             /* 0x80300909 */
#define QUIL_ERR_SYSCTRL_UNEXPECT_RESPONSE QUIL_RT_ERR(QUIL_RUNTIME_SYSCTRL, QUIL_ERR_UNEXPECT_RESPONSE) /* 0x8030090a */
#define QUIL_ERR_SYSCTRL_EXECUTE_FAIL QUIL_RT_ERR(QUIL_RUNTIME_SYSCTRL, QUIL_ERR_EXECUTE_FAIL) /* 0x8030090c */
#define QUIL_ERR_SYSCTRL_CHECK QUIL_RT_ERR(QUIL_RUNTIME_SYSCTRL, 0x81)                         /* 0x80300981 */

typedef void* quilrtContext;
typedef void* quilrtStream;
typedef void* quilrtTask;

typedef struct {
    s32 device;
    s32 context;
    s32 stream;
} quilrtEnvironment;

typedef struct {
    u32 num;
    s32 devices[QUIL_MAX_DEVICE_COUNT];
} quilrtDeviceList;

typedef struct {
    u32 domain;
    u32 bus;
    u32 slot;
    u32 func;
} quilrtDeviceBusInfo;

/* `pid`: `num` process ids allocated by the runtime; release with free(). */
typedef struct {
    u32 device;
    u32 num;
    u32* pid;
} quilrtDevicePidInfo;

typedef enum {
    QUIL_MEM_MALLOC_HUGE_FIRST = 0,
    QUIL_MEM_MALLOC_HUGE_ONLY = 1,
    QUIL_MEM_MALLOC_NORMAL_ONLY = 2,
    QUIL_MEM_MALLOC_SIZE_ALIGN = 3,
} quilrtMemMallocPolicy;

typedef enum {
    QUIL_MEMCPY_HOST_TO_HOST = 0,
    QUIL_MEMCPY_HOST_TO_DEVICE = 1,
    QUIL_MEMCPY_DEVICE_TO_HOST = 2,
    QUIL_MEMCPY_DEVICE_TO_DEVICE = 3,
    QUIL_MEMCPY_HOST_PHY_TO_DEVICE = 4,
    QUIL_MEMCPY_DEVICE_TO_HOST_PHY = 5,
} quilrtMemcpyKind;

/* Bit set of card logs: 0x01 daemon, 0x02 workers, 0x10 system log, 0x20 kernel log. */
typedef u32 quilrtLogKind;
#define QUIL_LOG_KIND_DAEMON 0x01u
#define QUIL_LOG_KIND_WORKER 0x02u
#define QUIL_LOG_KIND_SYSLOG 0x10u
#define QUIL_LOG_KIND_KERNEL 0x20u

/* peer-to-peer units and bandwidth tests */
#define QUIL_ERR_P2P_NULL_POINTER QUIL_RT_ERR(QUIL_RUNTIME_P2P, QUIL_ERR_NULL_POINTER)         /* 0x80300b02 */
#define QUIL_ERR_P2P_ILLEGAL_PARAM QUIL_RT_ERR(QUIL_RUNTIME_P2P, QUIL_ERR_ILLEGAL_PARAM)       /* 0x80300b03 */
#define QUIL_ERR_P2P_NO_MEMORY QUIL_RT_ERR(QUIL_RUNTIME_P2P, QUIL_ERR_NO_MEMORY)               /* 0x80300b07 */
#define QUIL_ERR_P2P_OPEN QUIL_RT_ERR(QUIL_RUNTIME_P2P, QUIL_ERR_OPEN)                         /* 0x80300b0b */
#define QUIL_ERR_P2P_EXECUTE_FAIL QUIL_RT_ERR(QUIL_RUNTIME_P2P, QUIL_ERR_EXECUTE_FAIL)         /* 0x80300b0c */

#define QUIL_P2P_MAX_DEVICES 8 /* cards of a unit */
#define QUIL_P2P_MAX_TESTS 8   /* tests of one call */
#define QUIL_P2P_MAX_TARGETS 7 /* targets of one test */

typedef struct {
    u32 device_num;
    u32 device_ids[QUIL_P2P_MAX_DEVICES];
    u32 cmm_sizes[QUIL_P2P_MAX_DEVICES]; /* bytes of each card's window */
} quilrtP2PUnitConfig;

/* The unit record, allocated by quilrtCreateP2PUnit and freed by quilrtDestoryP2PUnit. */
typedef struct {
    u32 device_num;
    u32 device_ids[QUIL_P2P_MAX_DEVICES];
    u32 cmm_sizes[QUIL_P2P_MAX_DEVICES];
    u8 activated[QUIL_P2P_MAX_DEVICES];     /* the unit activated the card */
    u8 cmm_allocated[QUIL_P2P_MAX_DEVICES]; /* the unit allocated the card's window */
    u64 cmm_addrs[QUIL_P2P_MAX_DEVICES];    /* card physical address of each window, 0 when none */
} quilrtP2PUnit;

#ifndef P2P_BWT_TYPES_DEFINED
#define P2P_BWT_TYPES_DEFINED
/* One target of a test; the card's driver gives the values their meaning. */
typedef struct p2p_bwt_info {
    u32 target_id;
    u32 loop_count;
    u32 loop_interval;
    u64 chunk_size; /* at most 0xFFFFFFFF */
} p2p_bwt_info_t;

typedef struct p2p_bwt_res {
    u32 target_id;
    u64 time_avg;
} p2p_bwt_res_t;

typedef struct p2p_bwt_result {
    u32 target_num;
    p2p_bwt_res_t results[7];
} p2p_bwt_result_t;
#endif

typedef struct {
    s32 device_id;  /* the card that runs the test */
    u32 target_num;
    s32 timeout;    /* ms, handed to the card; negative: no limit */
    p2p_bwt_info_t infos[QUIL_P2P_MAX_TARGETS];
} quilrtP2PTestConfig;

typedef struct {
    s32 test_num;
    quilrtP2PTestConfig configs[QUIL_P2P_MAX_TESTS];
    p2p_bwt_result_t results[QUIL_P2P_MAX_TESTS]; /* filled by the call, entry i for test i */
} quilrtP2PTestSet;

#ifdef __cplusplus
}
#endif

#endif /* QUIL_RT_TYPE_H */
