/*
 * Module ids and module end points, shared by every layer from the card's kernel drivers to the
 * host.
 */
#ifndef ZV_MOD_ID_H
#define ZV_MOD_ID_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ZV_ID_MIN = 0,
    ZV_ID_ISP = 1,
    ZV_ID_CE = 2,
    ZV_ID_VO = 3,
    ZV_ID_VDSP = 4,
    ZV_ID_EFUSE = 5,
    ZV_ID_NPU = 6,
    ZV_ID_VENC = 7,
    ZV_ID_VDEC = 8,
    ZV_ID_JENC = 9,
    ZV_ID_JDEC = 10,
    ZV_ID_SYS = 11,
    ZV_ID_AENC = 12,
    ZV_ID_IVPS = 13,
    ZV_ID_MIPI = 14,
    ZV_ID_ADEC = 15,
    ZV_ID_DMA = 16,
    ZV_ID_VIN = 17,
    ZV_ID_USER = 18,
    ZV_ID_IVES = 19,
    ZV_ID_SKEL = 20,
    ZV_ID_IVE = 21,
    ZV_ID_AVS = 22,
    ZV_ID_AVSCALI = 23,
    ZV_ID_3A = 25,
    ZV_ID_AUDIO = 26,
    ZV_ID_PYRALITE = 27,
    ZV_ID_SIF = 28,
    ZV_ID_ENGINE = 29,
    ZV_ID_GDC_LITE = 30,
    ZV_ID_AI = 32,
    ZV_ID_AO = 33,
    ZV_ID_SENSOR = 34,
    ZV_ID_NT = 35,
    ZV_ID_TDP = 36,
    ZV_ID_VPP = 37,
    ZV_ID_VGP = 38,
    ZV_ID_GDC = 39,
    ZV_ID_BASE = 40,
    ZV_ID_ALGO = 41,
    ZV_ID_RESERVE = 42,
    ZV_ID_BUTT = 43,
    ZV_ID_CUST_MIN = 128,
    ZV_ID_MAX = 255
} ZV_MOD_ID_E;

/* A module, group and channel end point: the key of links and of memory configuration. */
typedef struct {
    ZV_MOD_ID_E enModId;
    int32_t s32GrpId;
    int32_t s32ChnId;
} ZV_MOD_INFO_T;

#define ZV_LINK_DEST_MAXNUM 6

/* The destinations bound to one source. */
typedef struct {
    uint32_t u32DestNum;
    ZV_MOD_INFO_T astDestMod[ZV_LINK_DEST_MAXNUM];
} ZV_LINK_DEST_T;

#ifdef __cplusplus
}
static_assert(sizeof(ZV_MOD_ID_E) == 4, "module id is 4 bytes");
static_assert(sizeof(ZV_MOD_INFO_T) == 12, "ZV_MOD_INFO_T is 12 bytes");
static_assert(sizeof(ZV_LINK_DEST_T) == 76, "ZV_LINK_DEST_T is 76 bytes");
#else
_Static_assert(sizeof(ZV_MOD_ID_E) == 4, "module id is 4 bytes");
_Static_assert(sizeof(ZV_MOD_INFO_T) == 12, "ZV_MOD_INFO_T is 12 bytes");
_Static_assert(sizeof(ZV_LINK_DEST_T) == 76, "ZV_LINK_DEST_T is 76 bytes");
#endif

#endif /* ZV_MOD_ID_H */
