/*
 * Runtime calls shared by the host libraries but not part of the application API.
 */
#ifndef QUIL_RT_TYPE_INTERNAL_H
#define QUIL_RT_TYPE_INTERNAL_H

#include "quil_rt_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* configuration (read at most once per process) */
QUIL_API quilError quilrtConfigLoad(const char* path);
QUIL_API const char* quilrtConfigGetLogPath(void);
/* kind 0: the host log level; any other: the card log level */
QUIL_API s32 quilrtConfigGetLogLevel(s32 kind);
QUIL_API u32 quilrtConfigGetDmaBufSize(void);
/* milliseconds an engine request waits for its reply ("engine timeout", above 0); -1: no time-out */
QUIL_API s32 quilrtConfigGetEngineTimeout(void);

#ifdef __cplusplus
}
#endif

#endif /* QUIL_RT_TYPE_INTERNAL_H */
