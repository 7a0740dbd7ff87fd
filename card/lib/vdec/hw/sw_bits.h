/* The stream bit reader of the codec cores: bits of a stream that may sit in a ring buffer,
 * with emulation-prevention bytes removed on the fly and the group's abort checked. */
#ifndef ZV_VDEC_SW_BITS_H
#define ZV_VDEC_SW_BITS_H

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_SW_FRAME_CTX_HEAD 168u
#define ZV_SW_END_OF_STREAM 0xFFFFFFFFu

typedef struct {
    ZV_U8 frame_ctx_head[ZV_SW_FRAME_CTX_HEAD]; /* first u32: the group number */
    const ZV_U8* strm_buff_base;
    const ZV_U8* strm_curr_pos;
    ZV_U32 bit_pos_in_word;
    ZV_U32 strm_buff_size;
    ZV_U32 strm_data_size;
    ZV_U32 strm_buff_read_bits;
    ZV_U32 remove_emul3_byte;
    ZV_U32 emul_byte_count;
    ZV_U32 is_rb;
    ZV_U32 remove_avs_fake_2bits;
} SwStreamData;

ZV_U32 SwShowBits(const SwStreamData* stream, ZV_U32 num_bits);
ZV_U32 SwFlushBits(SwStreamData* stream, ZV_U32 num_bits);
ZV_U32 SwGetBits(SwStreamData* stream, ZV_U32 num_bits);
ZV_U32 SwGetBits32(SwStreamData* stream);
ZV_U32 SwGetBitsBounded(SwStreamData* stream, ZV_U32 max);
const ZV_U8* SwRingBufferProtect(const ZV_U8* p, ZV_S32 offset, const SwStreamData* stream);
ZV_U32 SwCountLeadingZeros(ZV_U32 value, ZV_U32 length);
ZV_U32 SwNumBits(ZV_U32 value);
ZV_U32 SwIsByteAligned(const SwStreamData* stream);

#ifdef __cplusplus
}
#endif

#endif
