/*
 * Types shared by every card module and the host: module ids and module end points.
 */
#ifndef ZV_GLOBAL_TYPE_H
#define ZV_GLOBAL_TYPE_H

#include "zv_base_type.h"
#include "zv_mod_id.h"

#ifdef __cplusplus
extern "C" {
#endif


/* A module, group and channel end point: the key of links and of memory configuration. */
typedef struct {
    ZV_MOD_ID_E enModId;
    ZV_S32 s32GrpId;
    ZV_S32 s32ChnId;
} ZV_MOD_INFO_T;

#define ZV_LINK_DEST_MAXNUM 6

/* The destinations bound to one source. */
typedef struct {
    ZV_U32 u32DestNum;
    ZV_MOD_INFO_T astDestMod[ZV_LINK_DEST_MAXNUM];
} ZV_LINK_DEST_T;

#ifdef __cplusplus
}
#endif

ZV_STATIC_ASSERT(sizeof(ZV_MOD_ID_E) == 4, "module id is 4 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_MOD_INFO_T) == 12, "ZV_MOD_INFO_T is 12 bytes");
ZV_STATIC_ASSERT(sizeof(ZV_LINK_DEST_T) == 76, "ZV_LINK_DEST_T is 76 bytes");

#endif /* ZV_GLOBAL_TYPE_H */
