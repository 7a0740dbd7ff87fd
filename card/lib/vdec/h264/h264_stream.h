/* The H.264 core's stream reader: bits of one NAL unit (possibly in a ring buffer, possibly still
 * being written in low-latency input), exp-Golomb codes, RBSP helpers, start codes and the NAL
 * unit header. Every read checks the group's abort flag. */
#ifndef ZV_VDEC_H264_STREAM_H
#define ZV_VDEC_H264_STREAM_H

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DARUDE_OK 0u
#define DARUDE_NOK 1u
#define END_OF_STREAM 0xFFFFFFFFu
#define H264_MEMFAIL 0xFFFFu

/* The head a stream record carries; the reader uses only the group number. */
typedef struct {
    ZV_U32 inst_id;
    ZV_U32 pad;
} H264StreamHead;

typedef struct {
    H264StreamHead zv_ep;
    const ZV_U8* strm_buff_start; /* stream buffer (ring start when is_rb) */
    const ZV_U8* strm_curr_pos;   /* byte holding the next unread bit */
    ZV_U32 bit_pos_in_word;       /* bits consumed of that byte, 0..7 */
    ZV_U32 strm_buff_size;        /* buffer (ring) size in bytes */
    ZV_U32 strm_data_size;        /* bytes readable from where this reading began */
    ZV_U32 strm_buff_read_bits;   /* bits consumed, skipped emulation bytes included */
    ZV_U32 remove_emul3_byte;     /* 1: take bytes as they are; 0: skip 00 00 03's 03 */
    ZV_U32 emul_byte_count;       /* emulation bytes skipped since last cleared */
    ZV_U32 is_rb;                 /* data may wrap at the ring end */
} H264Stream;

typedef struct {
    ZV_U32 nal_unit_type;
    ZV_U32 nal_ref_idc;
    ZV_U32 svc_extension_flag;
    ZV_U32 non_idr_flag;
    ZV_U32 priority_id;
    ZV_U32 view_id;
    ZV_U32 temporal_id;
    ZV_U32 anchor_pic_flag;
    ZV_U32 inter_view_flag;
} H264NalUnit;

/* Bit reading. */
ZV_U32 h264bsdShowBits(const H264Stream* s, ZV_U32 num_bits);
ZV_U32 h264bsdFlushBits(H264Stream* s, ZV_U32 num_bits);
ZV_U32 h264bsdGetBits(H264Stream* s, ZV_U32 num_bits);
ZV_U32 h264bsdIsByteAlignedStrm(const H264Stream* s);
ZV_U32 h264bsdCountLeadingZeros(ZV_U32 value, ZV_U32 length);
ZV_U32 h264bsdDecodeExpGolombUnsigned(H264Stream* s, ZV_U32* value);
ZV_U32 h264bsdDecodeExpGolombSigned(H264Stream* s, ZV_S32* value);
ZV_U32 h264bsdDecodeExpGolombMapped(H264Stream* s, ZV_U32* value, ZV_U32 is_intra);
ZV_U32 h264bsdDecodeExpGolombTruncated(H264Stream* s, ZV_U32* value, ZV_U32 greater_than_one);

/* RBSP helpers. */
ZV_U32 h264bsdRbspTrailingBits(H264Stream* s);
ZV_U32 h264bsdMoreRbspData(const H264Stream* s);
ZV_U32 h264CheckCabacZeroWords(H264Stream* s);
ZV_U32 h264bsdNextMbAddress(const ZV_U32* slice_group_map, ZV_U32 pic_size_in_mbs, ZV_U32 curr_mb_addr);

/* Start codes and NAL units. */
/* The stream bytes are writable: in RLC mode emulation-prevention bytes are removed in place. */
ZV_U32 h264bsdExtractNalUnit(ZV_U8* byte_stream, ZV_U32 len, const ZV_U8* buff_start, ZV_U32 buff_size,
                             H264Stream* s, ZV_U32* read_bytes, ZV_U32 rlc_mode, ZV_U32* start_code_detected);
ZV_U32 H264NextStartCode(H264Stream* s);
const ZV_U8* h264FindStartCode(const ZV_U8* data, ZV_U32 len);
ZV_U32 h264bsdDecodeNalUnit(H264Stream* s, H264NalUnit* nal);
/* One byte, waiting for the low-latency writer of the group; 0xFFFFFFFF when input stopped
 * (or the group aborted) before the byte arrived. */
ZV_U32 h264ReadByte(ZV_U32 group, const ZV_U8* p);

#ifdef __cplusplus
}
#endif

#endif
