/* The HEVC hardware run's stream side: the stream registers from the instance's position, the
 * position after a run from what the hardware reports, and the hardware-side abort. */
#ifndef ZV_VDEC_HEVC_RUN_H
#define ZV_VDEC_HEVC_RUN_H

#include "hevc_decoder.h"

/* Interrupt status bits (field 1771). */
#define HEVC_IRQ_READY 0x2u
#define HEVC_IRQ_BUS_ERROR 0x4u
#define HEVC_IRQ_BUFFER_EMPTY 0x8u
#define HEVC_IRQ_ERROR 0x20u
#define HEVC_IRQ_TIMEOUT 0x80u

/* Sentinels of a run besides the status. */
#define HEVC_RUN_TIMEOUT 0xFFu
#define HEVC_RUN_SYSTEM_ERROR 0xFFFu
#define HEVC_RUN_RESERVE_FAILED 0xFFFFu
#define HEVC_RUN_FATAL_ERROR 0xFFFFFu
#define HEVC_RUN_NO_MEMORY 0xFFFFFFFCu

#ifdef __cplusplus
extern "C" {
#endif

ZV_VOID HevcStreamPosUpdate(HevcDecContainer* dec);
/* Moves the stream position over what the run consumed: `status` the run's interrupt status,
 * `hw_bus` the stream position the hardware wrote back. Answers the status to report (2 when
 * a ready picture consumed more than was left). */
ZV_U32 HevcStreamPosAfterRun(HevcDecContainer* dec, ZV_U32 status, ZV_U64 hw_bus);
ZV_S32 ZV_HevcAsicAbort(ZV_U32 grp, HevcDecContainer* dec);
/* Picture-level fields from the active parameter sets, the current picture and the output
 * units; then the stream fields. */
ZV_VOID HevcSetRegs(HevcDecContainer* dec);
/* One picture on a core or a command buffer: its interrupt status, or a HEVC_RUN_* sentinel. A
 * buffer-empty status keeps the hardware: the next call continues the picture with the stream
 * position the caller has moved on. The caller holds the DPB's references for the hardware
 * (IncrementDPBRefCount); a run that fails before the start drops them. Multi-core: the
 * picture is handed to the hardware (HEVC_IRQ_READY) and ends in HevcMCHwRdyCallback, unless
 * it runs stop by stop (`mc_sync`): then it is waited for as with a single core. */
ZV_U32 HevcRunAsic(HevcDecContainer* dec, HevcAsicBuffers* asic_buff);
/* Multi-core: the end of the picture on core or command buffer `id` (the wrapper's listener
 * calls it). The picture is marked failed or not, its holders and core are given back and its
 * input is reported consumed. */
ZV_VOID HevcMCHwRdyCallback(ZV_VOID* dec, ZV_S32 id);
/* Multi-core: waits until no picture of the instance is on the hardware; -1 when some are
 * still there after a minute (the listener no longer reports). */
ZV_S32 HevcMcWaitIdle(HevcDecContainer* dec);
/* Gives up a picture the hardware holds after a buffer-empty stop: the core is disabled and
 * released (or the command buffer), the DPB's hardware references dropped. */
ZV_VOID HevcAsicGiveUp(HevcDecContainer* dec);
/* Multi-core: a picture given up between the stops of a single core's run gives back the core
 * it has taken (its busy mark, or its number in command-buffer mode). */
ZV_VOID HevcMcCoreBack(HevcDecContainer* dec);

#ifdef __cplusplus
}
#endif

#endif
