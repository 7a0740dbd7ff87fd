/*
 * The host runtime API of libquil_rt: initialisation, devices, contexts, streams, card memory,
 * card control, card log dump and latency loopback, peer-to-peer units.
 */
#ifndef QUIL_RT_API_H
#define QUIL_RT_API_H

#include "quil_rt_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* process */
QUIL_API quilError quilInit(const char* config);
QUIL_API quilError quilFinalize(void);
QUIL_API quilError quilSetLogLevel(s32 level);
QUIL_API void quilAppLog(s32 level, const char* first, const char* second, u32 line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
QUIL_API quilError quilrtGetVersion(s32* major, s32* minor, s32* patch);
QUIL_API const char* quilrtGetSocName(void);

/* devices */
QUIL_API quilError quilrtSetDevice(s32 device);
QUIL_API quilError quilrtResetDevice(s32 device);
QUIL_API quilError quilrtSynchronizeDevice(void);
QUIL_API quilError quilrtRebootDevice(s32 device);
QUIL_API quilError quilrtGetDeviceCount(u32* count);
QUIL_API quilError quilrtGetDeviceList(quilrtDeviceList* list);
QUIL_API quilError quilrtGetDeviceUtilizationRate(s32 device, s32* rate);
QUIL_API quilError quilrtGetDeviceBusInfo(s32 device, quilrtDeviceBusInfo* info);
QUIL_API quilError quilrtGetDevicePidInfo(s32 device, quilrtDevicePidInfo* info);
QUIL_API quilError quilrtGetDevice(s32* device);

/* contexts */
QUIL_API quilError quilrtCreateContext(quilrtContext* context, s32 device);
QUIL_API quilError quilrtDestroyContext(quilrtContext context);
QUIL_API quilError quilrtGetContextId(quilrtContext context, s32* id);
QUIL_API quilError quilrtGetDefaultContext(quilrtContext* context, s32 device);
QUIL_API quilError quilrtSetCurrentContext(quilrtContext context);
QUIL_API quilError quilrtGetCurrentContext(quilrtContext* context);

/* streams */
QUIL_API quilError quilrtGetDefaultStream(quilrtContext context, quilrtStream* stream);
QUIL_API quilError quilrtCreateStream(quilrtStream* stream);
QUIL_API quilError quilrtDestroyStream(quilrtStream stream);
QUIL_API quilError quilrtDestroyStreamForce(quilrtStream stream);
QUIL_API quilError quilrtSynchronizeStream(quilrtStream stream);
QUIL_API quilError quilrtSynchronizeStreamWithTimeout(quilrtStream stream, s32 timeout);
QUIL_API quilError quilrtGetEnviromentByStream(quilrtStream stream, quilrtEnvironment* environment);

/* card memory; sizes of 4 GiB and more are refused (QUIL_ERR_MEMORY_ILLEGAL_PARAM) */
QUIL_API quilError quilrtMalloc(void** addr, size_t size, quilrtMemMallocPolicy policy);
QUIL_API quilError quilrtMallocCached(void** addr, size_t size, quilrtMemMallocPolicy policy);
QUIL_API quilError quilrtFree(void* addr);
QUIL_API quilError quilrtMemFlush(void* addr, size_t size);
QUIL_API quilError quilrtMemInvalidate(void* addr, size_t size);
QUIL_API quilError quilrtMemset(void* addr, s32 value, size_t size);
QUIL_API quilError quilrtMemcpy(void* dst, const void* src, size_t size, quilrtMemcpyKind kind);
QUIL_API quilError quilrtMemcmp(const void* first, const void* second, size_t size);
QUIL_API quilError quilrtMallocHost(void** ptr, size_t size);
QUIL_API quilError quilrtFreeHost(void* ptr);

/* card control */
QUIL_API quilError quilrtControlCreateContext(u32 context);
QUIL_API quilError quilrtControlDestroyContext(u32 context);
/* `*output` points into a per-thread buffer, valid until the thread's next shell command with
 * output or the thread's end. */
QUIL_API quilError quilrtControlExecuteShellCmd(const char* cmd, const char* const* args, size_t argc,
                                                const char** output, s32 timeout);

/* card log dump and latency loopback */
QUIL_API quilError quilrtLog(quilrtLogKind type, u32 flag, const char* dir);
QUIL_API quilError quilrtLatencyLoopback(const void* data, u32 size, bool check);

/* peer-to-peer units: every card of the unit gets a window of its memory and the table of all
 * the unit's cards; bandwidth tests run one host thread per testing card */
QUIL_API quilError quilrtCreateP2PUnit(const quilrtP2PUnitConfig* config, quilrtP2PUnit** unit);
QUIL_API quilError quilrtDestoryP2PUnit(quilrtP2PUnit* unit);
QUIL_API quilError quilrtP2PTriggerTest(quilrtP2PUnit* unit, quilrtP2PTestSet* tests);
QUIL_API quilError quilrtP2PGetResTest(void);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_RT_API_H */
