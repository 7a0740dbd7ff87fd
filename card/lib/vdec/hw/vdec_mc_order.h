/* Multi-core: the order a stream's inputs go back in. The stream input frees its packets oldest
 * first, one a consumed call, while pictures on several cores end in any order. Every picture
 * started takes a place in start order, holding the inputs it gives back when it ends (none when
 * the decode call or a later picture gives them); inputs the decode call itself is done with
 * take a place after those before. The inputs of a place go back once it and every place before
 * it have ended, so bytes a running picture reads are never freed, and each input goes back
 * once. The consumed callback is called under the order's mutex. */
#ifndef ZV_VDEC_MC_ORDER_H
#define ZV_VDEC_MC_ORDER_H

#include <pthread.h>

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Places at once: two per picture on a core and one more is enough; a full order gives inputs
 * back at once (logged). */
#define VDEC_MC_PLACES 64u
/* The place of nothing: a picture that took none. */
#define VDEC_MC_NO_PLACE 0xFFFFFFFFu

typedef ZV_VOID (*VdecMcConsumedCb)(const ZV_U8* stream, ZV_VOID* user);

typedef struct {
    ZV_U32 inputs; /* given back when the place and those before it have ended */
    ZV_U32 ended;
    const ZV_U8* stream;
    ZV_VOID* user;
} VdecMcPlace;

typedef struct {
    pthread_mutex_t mutex;
    ZV_U32 ready; /* the mutex is set up */
    ZV_U32 group; /* for the log */
    ZV_U32 head;  /* number of the oldest place (counting on, wrapping) */
    ZV_U32 tail;  /* number of the next one */
    VdecMcPlace place[VDEC_MC_PLACES];
} VdecMcOrder;

ZV_VOID VdecMcOrderInit(VdecMcOrder* o, ZV_U32 group);
ZV_VOID VdecMcOrderRelease(VdecMcOrder* o);
/* A picture about to start: its place, giving back `inputs` when it ends (VDEC_MC_NO_PLACE
 * when the order is full: the picture then gives its inputs with VdecMcOrderGive at its end). */
ZV_U32 VdecMcOrderOpen(VdecMcOrder* o, ZV_U32 inputs, const ZV_U8* stream, ZV_VOID* user);
/* The picture of place `p` has ended: the inputs of the places ended from the oldest on go back
 * through `cb`. A place dropped by a reset gives nothing back. */
ZV_VOID VdecMcOrderEnd(VdecMcOrder* o, ZV_U32 p, VdecMcConsumedCb cb);
/* `n` inputs the decode call is done with: back now when no started picture is before them,
 * else once those before have ended. */
ZV_VOID VdecMcOrderGive(VdecMcOrder* o, ZV_U32 n, VdecMcConsumedCb cb, const ZV_U8* stream, ZV_VOID* user);
/* A reset: the places go, their inputs with the stream input's (nothing is given back). */
ZV_VOID VdecMcOrderReset(VdecMcOrder* o);
/* Inputs waiting in places (for tests and logs). */
ZV_U32 VdecMcOrderHeld(VdecMcOrder* o);

/* Multi-core NAL input: a picture waits for the rest of its data only while the stream buffer
 * keeps room for the writer (half of `buff_size`) and the input FIFO for more units; a larger one
 * is decoded stop by stop instead. */
#define VDEC_MC_GATHER_INPUTS 128u
static inline ZV_U32 VdecMcGatherRoom(ZV_U32 buff_size, ZV_U32 bytes, ZV_U32 inputs) {
    return bytes <= buff_size / 2 && inputs < VDEC_MC_GATHER_INPUTS;
}

/* Multi-core NAL input: the `n` header bytes of the NAL unit that the `left` bytes at `from` begin
 * with, after its three- or four-byte start code, read across the end of a ring buffer; 0 when
 * the bytes do not begin with a start code or are too few. */
static inline ZV_U32 VdecMcUnitHeader(const ZV_U8* buffer, ZV_U32 buff_size, ZV_U32 is_ring, const ZV_U8* from,
                                      ZV_U32 left, ZV_U8* hdr, ZV_U32 n) {
    ZV_U8 b[4 + 8];
    ZV_U32 i, k;
    if (n > 8 || left < 3 + n) return 0;
    for (i = 0; i < 4 + n && i < left; ++i) {
        const ZV_U8* p = from + i;
        if (is_ring && p >= buffer + buff_size) p -= buff_size;
        b[i] = *p;
    }
    k = left >= 4 + n && b[0] == 0 && b[1] == 0 && b[2] == 0 ? 1 : 0; /* a four-byte start code */
    if (b[k] != 0 || b[k + 1] != 0 || b[k + 2] != 1) return 0;
    for (i = 0; i < n; ++i) hdr[i] = b[k + 3 + i];
    return 1;
}

#ifdef __cplusplus
}
#endif

#endif
