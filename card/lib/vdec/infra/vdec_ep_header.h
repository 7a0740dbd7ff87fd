/* The frame tag the group engine fills for every input; the codec cores copy it into each
 * picture made from that input. */
#ifndef ZV_VDEC_EP_HEADER_H
#define ZV_VDEC_EP_HEADER_H

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    ZV_U64 u64PTS; /* all ones: not displayed */
    ZV_U64 u64PrivateData;
} EpTransmit;

typedef struct {
    ZV_U32 inst_id; /* the group number */
    EpTransmit stTransmit;
    ZV_U64 u64Value;
    ZV_U64 u64SeqNum;
    ZV_U32 ppFrmEnabled[3];
    ZV_VOID* pp_data[3];
    ZV_U32 no_hdr_marker;
    ZV_S32 s32DecFrmRet;
    ZV_U32 mem_id;
    ZV_U32 count_skip;
    ZV_U64 u64UserData; /* the packet's user data */
    ZV_U64 u64Words[5];
    ZV_U32 frame_abort[3];
} EpHeader;

#ifdef __cplusplus
}
#endif

#endif
