/* Pictures that reach the HEVC core's output queue without a decode: the user's pictures, the
 * hand-back of a failed picture's buffers and the drop of the picture being decoded; and
 * low-latency input, which tells the running core how far the stream is written. */
#ifndef ZV_VDEC_HEVC_USRPIC_H
#define ZV_VDEC_HEVC_USRPIC_H

#include "hevc_decoder.h"

/* One channel's part of a user picture. */
typedef struct {
    EpHeader zv_ep;
    DwlLinearBuf luma, chroma;
    ZV_U32 output_format;
    ZV_U32 pic_width, pic_height, pic_stride, pic_stride_ch;
    ZV_U32 valid;
} HevcUserFrame;

typedef struct {
    HevcUserFrame frame[3];
} HevcUserPicture;

/* The process-wide low-latency stream state: enabled, the last chunk has arrived, the stream
 * length written so far. */
typedef struct {
    ZV_U32 enabled;
    ZV_U32 last_arrived;
    ZV_U32 stream_length;
} HevcLowLatencyState;

#ifdef __cplusplus
extern "C" {
#endif

/* Queues a user picture behind the pictures the DPB releases now: 0; -1 bad arguments; 0xFFFF
 * no frame-buffer id left. */
ZV_S32 HevcDecPushUsrPic(HevcDecContainer* dec, const HevcUserPicture* pic);
/* Gives back the output buffers of the picture whose decoding failed. */
ZV_S32 HevcDecErrConsumed(HevcDecContainer* dec);
/* Drops the picture being decoded: its DPB counts, output marks, channel buffers and SEI record. */
ZV_VOID HevcDropCurrentPicutre(HevcDecContainer* dec);
/* Low-latency input: the stream is written up to bus address write_pos (low 32 bits); last 1
 * for the final chunk. */
ZV_VOID HevcDecUpdateStreamLength(HevcDecContainer* dec, ZV_U32 last, ZV_U32 write_pos);
/* Before the start of a low-latency picture: its window (opened by the stream position update)
 * belongs to command buffer or core `unit`; with `mc` it moves into the picture's multi-core
 * context, where the writer side finds it while the next picture is programmed. */
ZV_VOID HevcLowLatencyBind(HevcDecContainer* dec, HevcMcContext* mc, ZV_U32 vcmd, ZV_S32 unit);
/* The run has started the core or linked the buffer: the writer side's announcements reach it
 * from now on; when the writer side has already written the whole input (the stream state's
 * last chunk), the whole length is announced here. */
ZV_VOID HevcLowLatencyStarted(HevcDecContainer* dec, HevcMcContext* mc);
/* After the core has stopped (one core): until the writer side has announced its last chunk, or
 * seen the core stopped; the announced length is then final. */
ZV_VOID HevcLowLatencyWait(HevcDecContainer* dec);
/* A multi-core picture has ended (its ready callback, before its core or buffer is given back):
 * the writer side no longer writes to it. */
ZV_VOID HevcLowLatencyEnd(HevcDecContainer* dec, HevcMcContext* mc);
/* The picture being programmed gave up before its start: its window closes. */
ZV_VOID HevcLowLatencyStop(HevcDecContainer* dec);
/* Abort: every running low-latency picture gets its stream end marked, so that its core ends it
 * with the data announced; the writer side's later chunks go nowhere. */
ZV_VOID HevcLowLatencyAbort(HevcDecContainer* dec);
/* Copies the caller's 48-byte stream state into the process-wide low-latency state. */
ZV_VOID HevcDecSetStreamBufState(const ZV_VOID* state);
/* The process-wide low-latency state as last set. */
HevcLowLatencyState HevcLowLatencyStreamState(ZV_VOID);

#ifdef __cplusplus
}
#endif

#endif
