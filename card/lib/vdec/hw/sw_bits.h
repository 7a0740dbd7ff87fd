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

/* Copies the bytes around the ring end that `bits` bits from `position` need into `scratch`
 * (at least SW_TURN_AROUND_SCRATCH bytes), with the bytes before the position; the position's
 * copy, or null when the bytes can be read in place, the group is aborted or the input is bad. */
#define SW_TURN_AROUND_MAX_BYTES 9u
#define SW_TURN_AROUND_SCRATCH (3u + SW_TURN_AROUND_MAX_BYTES)
const ZV_U8* SwTurnAround(const ZV_U8* position, const ZV_U8* start, ZV_U8* scratch, ZV_U32 size, ZV_U32 bits,
                          ZV_U32 group);

/* Stopwatch: times in units of 10 us. */
typedef struct {
    ZV_CHAR name[32];
    ZV_U64 start, stop, busy, idle, starts;
} SwTimer;
ZV_U32 SwTimerInit(SwTimer* t, const ZV_CHAR* name);
ZV_U32 SwTimerStart(SwTimer* t);
ZV_U32 SwTimerStop(SwTimer* t);
ZV_U32 SwIsZero(ZV_U32 value);

#ifdef __cplusplus
}
#endif

#endif
