#pragma once

// libquil_ppl: whole media pipelines on one card behind nine functions and a result callback.
// quil_ppl_init brings the runtime, one card and its media modules up; each pipeline is created,
// started, fed with elementary-stream packets (len 0 ends the stream), stopped and destroyed by
// its handle; quil_ppl_deinit comes last. Pipelines still alive at quil_ppl_deinit are stopped
// and destroyed first (their handles are stale afterwards); when one of them cannot be taken
// apart, quil_ppl_deinit answers its code and the library stays initialised.
//
// Input: each quil_ppl_send_stream packet is one whole frame (the decoder runs in frame input and
// decodes one picture a packet); chunked input is not taken. A packet that cannot be one whole
// frame, or that holds more than one, is refused with 0x82300003 and reaches no decoder: an
// H.264 or H.265 packet must begin with a start code (00 00 01 after one or more zero bytes) and
// hold one picture (one slice starting a picture; for H.264 also the two fields of one frame), a
// JPEG or MJPEG packet must hold one image from SOI (FF D8) to EOI (FF D9), zero padding after
// it allowed. Split a stream into frames (access units) before sending it.
//
// The end of a transcode: quil_ppl_stop stops what is still in flight on the card, so a stream
// that must come out whole is drained first. After the end-of-stream packet (len 0), read
// "quil.ppl.transcode.eos" with quil_ppl_get_attr until it gives 1: every picture sent since
// quil_ppl_start has then come out of the callback (whose last call has returned), or was one
// the card's decoder could not decode, or was lost on the card (then the end comes once nothing
// moved for 1.5 s with decoder, encoder and callback idle, and a warning line counts the packs).
// Or set "quil.ppl.transcode.venc.stop.wait" (-1: no limit, above 0: a limit in ms) and
// quil_ppl_stop waits for that end itself, polling every 200 ms. In preview mode the decoder
// drops pictures that the next module has no room for, and an encoder whose stream buffer finds
// no room for a second (a callback or host too slow) drops a linked frame: use playback mode and
// a callback that returns quickly for a stream that must come out whole.
//
// JPEG and MJPEG input (one image a packet) needs the JPEG decoder: quil_ppl_init with modules
// bit 8 set (15: both decoders, encoder, image processing); without it quil_ppl_create answers
// 0x82300004 with a log line. The JPEG decoder gives 4:2:0, 4:2:2 and 4:4:4 images alike as NV12
// frames of the image's size rounded up to even, unscaled and uncompressed from its channel 0;
// an output of another size goes through an image processor. The hvcp pipeline takes H.264 and
// H.265 only (JPEG: 0x82300004 at create).
//
// Results: 0, a code passed up from the runtime, the lite library or the card, or
//   0x82300002 a null argument, 0x82300003 an init parameter refused (also a device_index at or
//   above the number of connected cards) or a packet that is not one whole frame, 0x82300004 an unsupported attribute name or value
//   (or an input codec the pipeline or the modules brought up cannot take),
//   0x82300084 no card is connected, 0x82300086 an unexpected failure inside the library, 0x82300081 the pipeline is not started, 0x82300082 the
//   pipeline could not be created (unsupported type, no memory), 0x82300083 a null, stale or
//   foreign handle.

#include <cstdint>

#include "quillite/types.hpp"

// 32 bits; every other value is refused by quil_ppl_create.
enum quil_ppl_type : int32_t {
    QUIL_PPL_TRANSCODE = 0,
    QUIL_PPL_HVCP = 1,
};

struct quil_ppl_init_param {
    const char* config;     // runtime configuration path; null or empty: none
    uint32_t device_index;  // index into the list of connected cards
    int32_t device;         // out: the chosen card's device id
    uint32_t modules;       // module bits 1 decoder, 2 encoder, 4 image processing, 8 JPEG decoder,
                            // 16 JPEG encoder; 0 stands for 7 (no JPEG decoder: JPEG input needs 15)
    uint32_t vdec_grp_num;  // not 0
    uint32_t venc_thread_num;  // not 0 when modules has bit 1 or bit 4
    ZV_VDEC_HWCLK_E vdec_clk;
};

struct quil_ppl_param {
    quil_ppl_type type;
    const void* attr;  // quil_ppl_transcode_attr or quil_ppl_hvcp_attr; copied by quil_ppl_create
};

struct quil_ppl_input_stream {
    const uint8_t* data;
    uint32_t len;  // 0 marks the end of the stream
    uint64_t pts;
    uint64_t userdata;
};

// Runs on a thread of the library: (pipeline handle, kind-specific data, the record's userdata).
typedef int32_t (*quil_ppl_callback)(void* handle, const void* data, void* userdata);

struct quil_ppl_vdec_attr {
    ZV_PAYLOAD_TYPE_E codec;
    uint32_t width, height;
    ZV_VDEC_OUTPUT_ORDER_E output_order;
    ZV_VDEC_DISPLAY_MODE_E display_mode;
};

struct quil_ppl_venc_attr {
    ZV_PAYLOAD_TYPE_E codec;
    uint32_t width, height;
    ZV_VENC_PROFILE_E profile;
    ZV_VENC_LEVEL_E level;
    ZV_VENC_TIER_E tier;
    ZV_VENC_RC_ATTR_T rc;
    ZV_VENC_GOP_ATTR_T gop;
};

// QUIL_PPL_TRANSCODE: `data` of the callback is the ZV_VENC_STREAM_T of one encoded stream (its
// pack's pu8Addr at a host copy of the bytes), valid during the call. Settings by name (s32):
// "quil.ppl.transcode.vdec.grp", ".ivps.grp", ".venc.chn", "quil.ppl.id" (read only), the
// module depths and block counts (read when the pipeline is created), ".venc.stop.wait" (read by
// each stop) and "quil.ppl.transcode.eos" (read only: 1 once the ended stream is out, above).
struct quil_ppl_transcode_attr {
    quil_ppl_vdec_attr vdec;
    quil_ppl_venc_attr venc;
    quil_ppl_callback callback;
    void* userdata;
};

// The hvcp stage's settings. `interval` above 1 queues only frames whose sequence number modulo
// the interval is 1.
struct quillite_hvcp_attr {
    uint8_t settings[268];
    uint32_t interval;
    quil_ppl_callback callback;
    void* userdata;
};

// QUIL_PPL_HVCP: `data` of the callback points at the frame's u64 sequence number.
struct quil_ppl_hvcp_attr {
    quil_ppl_vdec_attr vdec;
    quillite_hvcp_attr hvcp;
};

int32_t quil_ppl_init(quil_ppl_init_param* param);
int32_t quil_ppl_deinit();
int32_t quil_ppl_create(void** handle, const quil_ppl_param* param);
int32_t quil_ppl_start(void* handle);
int32_t quil_ppl_stop(void* handle);
int32_t quil_ppl_send_stream(void* handle, const quil_ppl_input_stream* stream, int32_t timeout);
int32_t quil_ppl_destroy(void* handle);
int32_t quil_ppl_get_attr(void* handle, const char* name, void* value);
int32_t quil_ppl_set_attr(void* handle, const char* name, const void* value);
