/* User data of a decoded picture into the group's user-data record: the codec cores hand their
 * SEI records' message areas (data bytes back to back, one size per message slot) and the record
 * receives the pieces back to back in its buffer. */
#ifndef ZV_VDEC_USER_DATA_H
#define ZV_VDEC_USER_DATA_H

#include "zv_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VDEC_USER_DATA_PIECES 20u
#define VDEC_USER_DATA_PIECE_MAX 2048u

/* Laid out as the API's ZV_VDEC_USERDATA_T (112 bytes), the record each group keeps. */
typedef struct {
    ZV_U64 u64PhyAddr;
    ZV_U32 u32UserDataCnt;
    ZV_U32 u32Len;
    ZV_U32 u32BufSize;
    ZV_U32 u32DataLen[VDEC_USER_DATA_PIECES];
    ZV_S32 bValid;
    ZV_U8* pu8Addr;
} VdecUserData;
ZV_STATIC_ASSERT(sizeof(VdecUserData) == 112, "the group's user-data record is 112 bytes");

/* One message area of an SEI record: `used` bytes at `data`, message k holding sizes[k]. */
typedef struct {
    const ZV_U8* data;
    ZV_U32 used;
    const ZV_U32* sizes;
    ZV_U32 slots;
} VdecUserDataArea;

/* Fills `ud` from the areas in order: at most 20 pieces of at most 2048 bytes, back to back,
 * none beyond u32BufSize (the first that does not fit ends the copy); the buffer is cleared
 * first. Without any bytes in the areas the record is left as it is, except that an intra picture
 * clears bValid. Null record or buffer: nothing happens. */
ZV_VOID VdecCopyUserData(VdecUserData* ud, const VdecUserDataArea* areas, ZV_U32 n_areas, ZV_U32 intra);

#ifdef __cplusplus
}
#endif

#endif
