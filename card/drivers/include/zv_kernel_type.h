/*
 * Record types shared by the card's kernel modules (and, byte for byte, with user space):
 * module ids and module end points.
 */
#ifndef ZV_KERNEL_TYPE_H
#define ZV_KERNEL_TYPE_H

#include "zv_kernel.h"
#include "zv_mod_id.h"

#ifdef __cplusplus
extern "C" {
#endif


/* A module, group and channel end point. */
typedef struct {
    ZV_MOD_ID_E enModId;
    s32 s32GrpId;
    s32 s32ChnId;
} ZV_MOD_INFO_T;

#define ZV_LINK_DEST_MAXNUM 6

typedef struct {
    u32 u32DestNum;
    ZV_MOD_INFO_T astDestMod[ZV_LINK_DEST_MAXNUM];
} ZV_LINK_DEST_T;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(ZV_MOD_ID_E) == 4, "module id is 32 bits");
static_assert(sizeof(ZV_MOD_INFO_T) == 12, "ZV_MOD_INFO_T is 12 bytes");
static_assert(sizeof(ZV_LINK_DEST_T) == 76, "ZV_LINK_DEST_T is 76 bytes");
#else
_Static_assert(sizeof(ZV_MOD_ID_E) == 4, "module id is 32 bits");
_Static_assert(sizeof(ZV_MOD_INFO_T) == 12, "ZV_MOD_INFO_T is 12 bytes");
_Static_assert(sizeof(ZV_LINK_DEST_T) == 76, "ZV_LINK_DEST_T is 76 bytes");
#endif

#endif /* ZV_KERNEL_TYPE_H */
