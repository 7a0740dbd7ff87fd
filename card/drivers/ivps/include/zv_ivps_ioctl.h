/*
 * zv_ivps: the records that cross between the image-processing core and user space (group,
 * channel and region nodes), with their command numbers. One definition for the driver, the
 * card's user library and the tests; sizes and key offsets are checked at build time.
 *
 * The SDK's image-processing records are given here with every member the core reads; include
 * this header instead of (or before) zv_ivps_type.h.
 */
#ifndef ZV_IVPS_IOCTL_H
#define ZV_IVPS_IOCTL_H

#ifdef ZV_IVPS_TYPE_H
#error "include zv_ivps_ioctl.h before zv_ivps_type.h"
#endif
#define ZV_IVPS_TYPE_H /* the SDK header's records are the ones below */

#include <stddef.h>
#include <stdint.h>

#include "zv_video_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- command numbers (plain values) ---- */
#define IVPS_GRP_IDQUERY_CREATE 0x1010u
/* The numbers are plain, without the size and direction bits that _IOR and _IOW encode on Linux,
   so a record that changed size would keep its command number. The layout asserts at the end of
   the header are what catches such a change. */
#define IVPS_GRP_SEND 0x1011u
#define IVPS_GRP_CREATE 0x1012u
#define IVPS_GRP_DESTROY 0x1013u
#define IVPS_GRP_START 0x1014u
#define IVPS_GRP_STOP 0x1015u
#define IVPS_GRP_RESET 0x1016u
#define IVPS_GRP_ATTR_SET 0x1017u
#define IVPS_GRP_ATTR_GET 0x1018u
#define IVPS_GRP_CHECK 0x1019u
#define IVPS_GRP_DEBUGFIFO_GET 0x101au
#define IVPS_GRP_FRAME_RELEASE 0x101bu
#define IVPS_GRP_ATTR_SET_EXT 0x101cu
#define IVPS_GRP_ATTR_GET_EXT 0x101du
#define IVPS_GRP_FIFO_GET 0x101eu
#define IVPS_GRP_FIFO_RLS 0x101fu
#define IVPS_GRP_DUTY_CYCLE 0x1020u

/* These numbers overlap the group commands: 0x1012 creates on a group node, enables on a channel
   node and attaches on a region node. A command has a meaning only together with the node it is
   issued on. */
#define IVPS_CHN_ENABLE 0x1012u
#define IVPS_CHN_DISABLE 0x1013u
#define IVPS_CHN_FRAME_RELEASE 0x1014u
#define IVPS_CHN_READ_TIMEOUT 0x1015u

#define IVPS_RGN_CREATE 0x1010u
#define IVPS_RGN_DESTROY 0x1011u
#define IVPS_RGN_ATTACH 0x1012u
#define IVPS_RGN_DETACH 0x1013u
#define IVPS_RGN_GRP_CFG 0x1016u
#define IVPS_RGN_UPDATE 0x1017u
#define IVPS_RGN_CANVAS_GET 0x1018u

/* Group numbers end at 255 and fit the u8 of ivps_filter_id. Region numbers reach 383 and do not
   fit one byte, so ivps_rgn_cfg needs its 16-bit handle. */
#define IVPS_MAX_GRP 256
#define IVPS_MAX_CHN 5
#define IVPS_MAX_RGN 384

/* Group check types of IVPS_GRP_CHECK. */
#define IVPS_CHECK_ALL_DESTROYED 1u
#define IVPS_CHECK_INIT_INC 2u
#define IVPS_CHECK_INIT_DEC 3u

/* Attribute types of ivps_grp_attr_ext. */
enum ivps_attr_type {
    /* The value travels in the type member of ivps_grp_attr_ext. Renumbering would make a library
       and a driver built apart disagree about which payload is meant. */
    IVPS_ATTR_POOL = 0,
    IVPS_ATTR_GRP_CROP = 1,
    IVPS_ATTR_CHN = 2,
    IVPS_ATTR_BACKUP_ENABLE = 3,
    IVPS_ATTR_BACKUP_DISABLE = 4,
    IVPS_ATTR_BACKUP_RESET = 5,
    IVPS_ATTR_PRIVATE_POOL = 6,
    IVPS_ATTR_USER_FRAME_RATE = 7,
    IVPS_ATTR_LDC = 8, /* a GDC filter's lens correction (group or channel filter) */
};

/* ---- SDK records ---- */
typedef enum {
    /* Ids 0 to 7 match IVPS_ENGINE_NUM, which is 8. A link entry keeps an engine in five bits,
       where 31 stands for the outside, so an added id has to stay below that. */
    ZV_IVPS_ENGINE_SUBSIDIARY = 0,
    ZV_IVPS_ENGINE_TDP = 1,
    ZV_IVPS_ENGINE_GDC = 2,
    ZV_IVPS_ENGINE_VPP = 3,
    ZV_IVPS_ENGINE_VGP = 4,
    ZV_IVPS_ENGINE_IVE = 5,
    ZV_IVPS_ENGINE_VO = 6,
    ZV_IVPS_ENGINE_DSP = 7,
} ZV_IVPS_ENGINE_E;

/* Here and in the records below, enum and boolean values are stored as int32_t and gaps are
   spelled out as reserved bytes, so the layout does not depend on the size a compiler gives an
   enum or on hidden padding. */
typedef struct {
    uint8_t nInFifoDepth;
    uint8_t reserved[3];
    int32_t ePipeline;
} ZV_IVPS_GRP_ATTR_T;

typedef struct {
    int16_t nX;
    int16_t nY;
    uint16_t nW;
    uint16_t nH;
} ZV_IVPS_RECT_T;

typedef struct {
    int32_t bEnable;
    int32_t eCoordMode; /* 0 absolute, 1 ratio (per mille) */
    /* With eCoordMode 1 the members are thousandths, so nW 500 means half the width: 960 of a
       picture 1920 wide. */
    ZV_IVPS_RECT_T tCropRect;
} ZV_IVPS_CROP_INFO_T;

typedef struct {
    int32_t eMode;
    uint32_t nBgColor;
    int32_t eAligns[2];
    ZV_IVPS_RECT_T tRect;
} ZV_IVPS_ASPECT_RATIO_T;

typedef struct {
    int32_t eRotation;
    int32_t bMirror;
    int32_t bFlip;
} ZV_IVPS_TDP_CFG_T;

typedef struct {
    int32_t bAspect;
    int16_t nXRatio;
    int16_t nYRatio;
    int16_t nXYRatio;
    int16_t nCenterXOffset;
    int16_t nCenterYOffset;
    int16_t nDistortionRatio;
    int8_t nSpreadCoef;
    uint8_t reserved[3];
} ZV_IVPS_LDC_ATTR_T;

typedef struct {
    int32_t eDewarpType;
    int32_t eRotation;
    int32_t bHwRotation;
    int32_t eVdspMode;
    int32_t bMirror;
    int32_t bFlip;
    union {
        /* The raw bytes pin the union at 80 while tLdcAttr needs 20, so another dewarp attribute
           of up to 80 bytes with 4-byte alignment can join without moving what follows. */
        uint8_t raw[80];
        ZV_IVPS_LDC_ATTR_T tLdcAttr;
    } u;
    uint8_t tPerspectiveAttr[72];
} ZV_IVPS_GDC_CFG_T;

typedef struct {
    int32_t bEngage;
    int32_t eEngine;
    /* The asserted offsets 28 and 56 hold only if this record and tCompressInfo, both from
       zv_video_type.h, take 8 bytes each. */
    ZV_FRAME_RATE_CTRL_T tFRC;
    int32_t bCrop;
    ZV_IVPS_RECT_T tCropRect;
    uint32_t nDstPicWidth;
    uint32_t nDstPicHeight;
    uint32_t nDstPicStride;
    int32_t eDstPicFormat;
    ZV_FRAME_COMPRESS_INFO_T tCompressInfo;
    int32_t bInplace;
    ZV_IVPS_ASPECT_RATIO_T tAspectRatio;
    union {
        ZV_IVPS_TDP_CFG_T tTdpCfg;
        ZV_IVPS_GDC_CFG_T tGdcCfg;
    } u;
    /* 30 frames per second in and 15 out is 3000 << 16 | 1500, or 0x0BB805DC. Each half holds at
       most 65535, that is 655.35 frames per second. */
    uint32_t nFRC; /* source rate << 16 | destination rate, hundredths */
    int32_t eScaleMode;
} ZV_IVPS_FILTER_T;

typedef struct {
    uint8_t nOutChnNum;
    uint8_t reserved0;
    uint16_t nInDebugFifoDepth;
    uint8_t nOutFifoDepth[5];
    uint8_t reserved1[7];
    /* Six rows of two filters, one row more than there are channels. 12 * 264 = 3168 bytes after a
       head of 16 give the 3184 asserted below, a lot for a kernel stack. */
    ZV_IVPS_FILTER_T tFilter[6][2];
} ZV_IVPS_PIPELINE_ATTR_T;

typedef struct {
    uint64_t TDP0_duty_cycle;
    uint64_t TDP1_duty_cycle;
    uint64_t GDC_duty_cycle;
    uint64_t VPP_duty_cycle;
    uint64_t VGP_duty_cycle;
    uint64_t VDSP0_duty_cycle;
    uint64_t VDSP1_duty_cycle;
} ZV_IVPS_DUTY_CYCLE_ATTR_T;

/* Repeats the output members of a filter without its engine, crop and compression parts, and adds
   the channel's fifo depth. The offsets differ from ZV_IVPS_FILTER_T, so copy between the two
   member by member, not as a block. */
typedef struct {
    ZV_FRAME_RATE_CTRL_T tFRC;
    uint32_t nDstPicWidth;
    uint32_t nDstPicHeight;
    uint32_t nDstPicStride;
    int32_t eDstPicFormat;
    ZV_IVPS_ASPECT_RATIO_T tAspectRatio;
    uint8_t nOutFifoDepth;
    uint8_t reserved[3];
    uint32_t nFRC;
} ZV_IVPS_CHN_ATTR_T;

typedef struct {
    int32_t ePoolSrc; /* 0 common, 1 private, 2 user */
    uint8_t nFrmBufNum;
    uint8_t reserved[3];
    uint32_t PoolId;
} ZV_IVPS_POOL_ATTR_T;

typedef struct {
    int32_t bEnable;
    /* A uint8_t can say 255 but bRateCtrl has 70 entries, so the count has to be checked against
       70 before it bounds a loop. */
    uint8_t nArryNum;
    uint8_t reserved[3];
    int32_t bRateCtrl[70];
} ZV_IVPS_USER_FRAME_RATE_CTRL_T;

/* ---- regions ---- */
typedef struct {
    int16_t nX;
    int16_t nY;
} ZV_POINT_T;

typedef struct {
    uint32_t nColor;
    int32_t bColorInvEn;
    uint32_t nColorInv;
    uint32_t nColorInvThr;
} ZV_BITCOLOR_T;

typedef struct {
    uint16_t u16Enable;
    uint16_t u16Inv;
    uint32_t u32KeyLow;
    uint32_t u32KeyHigh;
} ZV_COLORKEY_T;

typedef struct {
    int32_t nZindex;
    int32_t bSingleCanvas;
    uint16_t nAlpha;
    uint16_t reserved;
    int32_t eFormat;
    ZV_BITCOLOR_T nBitColor;
    ZV_COLORKEY_T nColorKey;
} ZV_IVPS_RGN_CHN_ATTR_T;

/* Five types share four records of uDisp: RECT and POLYGON both go with tPolygon, whose own union
   holds either a rectangle or points. */
typedef enum {
    ZV_IVPS_RGN_TYPE_LINE = 0,
    ZV_IVPS_RGN_TYPE_RECT = 1,
    ZV_IVPS_RGN_TYPE_POLYGON = 2,
    ZV_IVPS_RGN_TYPE_MOSAIC = 3,
    ZV_IVPS_RGN_TYPE_OSD = 4,
} ZV_IVPS_RGN_TYPE_E;

typedef struct {
    ZV_POINT_T tPTs[2];
    uint32_t nLineWidth;
    uint32_t nColor;
    uint8_t nAlpha;
    uint8_t reserved[3];
} ZV_IVPS_RGN_LINE_T;

typedef struct {
    int32_t bEnable;
    uint32_t nHorLength;
    uint32_t nVerLength;
} ZV_IVPS_CORNER_RECT_ATTR_T;

typedef struct {
    union {
        ZV_IVPS_RECT_T tRect;
        /* Ten points of 4 bytes set the union to 40 bytes, so nPointNum must not exceed 10. tRect
           overlays the first two points; the two forms cannot be set together. */
        ZV_POINT_T tPTs[10];
    } u;
    uint8_t nPointNum;
    uint8_t reserved0[3];
    uint32_t nLineWidth;
    uint32_t nColor;
    uint8_t nAlpha;
    uint8_t reserved1[3];
    int32_t bSolid;
    ZV_IVPS_CORNER_RECT_ATTR_T tCornerRect;
} ZV_IVPS_RGN_POLYGON_T;

typedef struct {
    ZV_IVPS_RECT_T tRect;
    int32_t eBklSize;
} ZV_IVPS_RGN_MOSAIC_T;

typedef struct {
    uint16_t u16Alpha;
    uint16_t reserved0;
    int32_t enRgbFormat;
    /* Held as 64 bits and not as a pointer, so 32-bit and 64-bit callers produce the same record. */
    uint64_t pBitmap; /* the caller's pointer, passed through */
    uint64_t u64PhyAddr;
    uint32_t u32BmpWidth;
    uint32_t u32BmpHeight;
    uint32_t u32DstXoffset;
    uint32_t u32DstYoffset;
    uint32_t u32Color;
    int32_t bColorInv;
    uint32_t u32ColorInv;
    uint32_t u32ColorInvThr;
} ZV_IVPS_RGN_OSD_T;

typedef struct {
    int32_t bShow;
    int32_t eType;
    union {
        ZV_IVPS_RGN_LINE_T tLine;
        ZV_IVPS_RGN_POLYGON_T tPolygon;
        ZV_IVPS_RGN_MOSAIC_T tMosaic;
        ZV_IVPS_RGN_OSD_T tOSD;
        /* Carries no data: it gives the union 8-byte alignment whatever the other members need,
           which keeps uDisp at 8 and the record at 8 + 72 = 80 bytes. */
        uint64_t align;
    } uDisp;
} ZV_IVPS_RGN_DISP_T;

typedef struct {
    uint32_t nNum;
    ZV_IVPS_RGN_CHN_ATTR_T tChnAttr;
    ZV_IVPS_RGN_DISP_T arrDisp[32];
} ZV_IVPS_RGN_DISP_GROUP_T;

/* ---- the core's own records ---- */

/* One overlay canvas of a region map, as the configuration and canvas commands return it. */
typedef struct {
    uint8_t enable;
    uint8_t reserved0;
    uint16_t x0;
    uint16_t y0;
    /* 0 is not the empty value here, so clearing the record does not mark it unassigned; this byte
       and hw_owner need 255 for that. */
    uint8_t hw_slot;  /* overlay slot a VPP channel assigned (255 none) */
    uint8_t hw_owner; /* VPP work queue owning it (255 none) */
    /* Partner of back_addr below: a canvas has a display buffer and a back buffer, with
       switch_pending as the flag that goes with them. */
    uint64_t disp_addr;
    uint8_t reserved1[12];
    uint32_t stride;
    uint16_t width;
    uint16_t height;
    uint32_t format;
    ZV_IVPS_RGN_CHN_ATTR_T chn_attr;
    uint32_t size;
    uint64_t back_addr;
    uint8_t switch_pending;
    uint8_t hw_mode;
    uint8_t single;
    uint8_t reserved2[5];
} ivps_rgn_canvas;

typedef struct {
    int16_t handle;
    uint8_t reserved[6];
    ZV_IVPS_RGN_DISP_GROUP_T disp;
    ivps_rgn_canvas canvas;
} ivps_rgn_cfg;

/* Argument of IVPS_GRP_SEND. */
typedef struct {
    int32_t timeout; /* ms; < 0 wait for ever, 0 do not wait */
    int32_t reserved;
    ZV_VIDEO_FRAME_T frame;
} ivps_grp_send_arg;

/* Argument of IVPS_GRP_ATTR_SET_EXT and _GET_EXT. */
typedef struct {
    int32_t grp;
    int32_t chn; /* -1: the group */
    uint8_t filter;
    uint8_t reserved0[3];
    uint32_t type; /* enum ivps_attr_type */
    /* The payloads stand side by side instead of sharing a union, so type alone says which one is
       meant. An added payload belongs at the end, as ldc is, because the offsets from pool to
       user_frc are asserted. */
    ZV_IVPS_POOL_ATTR_T pool;
    ZV_IVPS_CROP_INFO_T crop;
    ZV_IVPS_CHN_ATTR_T chn_attr;
    uint8_t backup_cnt;
    uint8_t reserved1[3];
    ZV_IVPS_USER_FRAME_RATE_CTRL_T user_frc;
    ZV_IVPS_LDC_ATTR_T ldc;
} ivps_grp_attr_ext;

/* The frame record of the family (also the engines' send and read record). */
typedef struct {
    uint8_t blk_valid;
    uint8_t reserved0[3];
    uint32_t blk_id;
    uint32_t blk_id_c;
    uint32_t reserved1;
    uint64_t addr;
    uint64_t addr_c;
} ivps_frame_block;

typedef struct {
    uint8_t valid;
    uint8_t chn_id;
    /* The core's own 16-bit code, not the SDK's image format. frameformat_global2ivps and
       frameformat_ivps2global convert between the two; the compiler would not notice them being
       mixed up. */
    uint16_t format;
    uint16_t reserved0;
    uint16_t w;
    uint16_t h;
    uint16_t pic_w;
    uint16_t pic_h;
    uint16_t reserved1;
    uint32_t stride;
    uint32_t stride_c;
    uint32_t header_size;
    uint32_t header_size_c;
    uint8_t crop_en;
    uint8_t reserved2;
    uint16_t src_x0;
    uint16_t src_y0;
    uint16_t src_w;
    uint16_t src_h;
    uint8_t reserved3[6];
    uint64_t pts_priv;
    uint8_t fbc_en;
    uint8_t reserved4[3];
    uint32_t compress_level;
    ivps_frame_block blk;
    uint64_t pts;
    uint64_t seq_num;
    uint64_t reserve;
    uint32_t frame_size;
    uint32_t frame_flag;
    uint8_t eis_flag;
    uint8_t reserved5[7];
} ivps_frame;

#ifdef __cplusplus
}
#define ZV_IVPS_ASSERT(cond, text) static_assert(cond, text)
#else
#define ZV_IVPS_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* A record whose layout moves stops the build here. When a number is changed on purpose, the
   driver and the user library have to be rebuilt together. */
ZV_IVPS_ASSERT(sizeof(ZV_IVPS_GRP_ATTR_T) == 8, "group attribute is 8 bytes");
ZV_IVPS_ASSERT(sizeof(ZV_IVPS_FILTER_T) == 264, "filter is 264 bytes");
ZV_IVPS_ASSERT(offsetof(ZV_IVPS_FILTER_T, nDstPicWidth) == 28, "filter width at 28");
ZV_IVPS_ASSERT(offsetof(ZV_IVPS_FILTER_T, tAspectRatio) == 56, "filter aspect at 56");
ZV_IVPS_ASSERT(offsetof(ZV_IVPS_FILTER_T, u) == 80, "filter engine union at 80");
ZV_IVPS_ASSERT(offsetof(ZV_IVPS_FILTER_T, nFRC) == 256, "filter nFRC at 256");
ZV_IVPS_ASSERT(sizeof(ZV_IVPS_PIPELINE_ATTR_T) == 3184, "pipeline is 3184 bytes");
ZV_IVPS_ASSERT(offsetof(ZV_IVPS_PIPELINE_ATTR_T, tFilter) == 16, "filters at 16");
ZV_IVPS_ASSERT(sizeof(ZV_IVPS_CHN_ATTR_T) == 56, "channel attribute is 56 bytes");
ZV_IVPS_ASSERT(offsetof(ZV_IVPS_CHN_ATTR_T, nOutFifoDepth) == 48, "depth at 48");
ZV_IVPS_ASSERT(sizeof(ZV_IVPS_POOL_ATTR_T) == 12, "pool attribute is 12 bytes");
ZV_IVPS_ASSERT(sizeof(ZV_IVPS_CROP_INFO_T) == 16, "crop is 16 bytes");
ZV_IVPS_ASSERT(sizeof(ZV_IVPS_USER_FRAME_RATE_CTRL_T) == 288, "user rate control is 288 bytes");
ZV_IVPS_ASSERT(sizeof(ZV_IVPS_DUTY_CYCLE_ATTR_T) == 56, "duty cycle is 56 bytes");
ZV_IVPS_ASSERT(sizeof(ivps_grp_send_arg) == 240, "send argument is 240 bytes");
ZV_IVPS_ASSERT(offsetof(ivps_grp_send_arg, frame) == 8, "frame at 8");
/* 392 bytes up to ldc plus its 20. No member needs 8-byte alignment, so the size is not rounded up
   to 416. */
ZV_IVPS_ASSERT(sizeof(ivps_grp_attr_ext) == 412, "extended attribute is 412 bytes");
ZV_IVPS_ASSERT(offsetof(ivps_grp_attr_ext, pool) == 16, "pool at 16");
ZV_IVPS_ASSERT(offsetof(ivps_grp_attr_ext, crop) == 28, "crop at 28");
ZV_IVPS_ASSERT(offsetof(ivps_grp_attr_ext, chn_attr) == 44, "channel attribute at 44");
ZV_IVPS_ASSERT(offsetof(ivps_grp_attr_ext, backup_cnt) == 100, "backup count at 100");
ZV_IVPS_ASSERT(offsetof(ivps_grp_attr_ext, user_frc) == 104, "user rate control at 104");
ZV_IVPS_ASSERT(sizeof(ivps_frame_block) == 32, "frame block is 32 bytes");
ZV_IVPS_ASSERT(sizeof(ivps_frame) == 136, "frame is 136 bytes");
ZV_IVPS_ASSERT(offsetof(ivps_frame, stride) == 16, "stride at 16");
ZV_IVPS_ASSERT(offsetof(ivps_frame, crop_en) == 32, "crop at 32");
ZV_IVPS_ASSERT(offsetof(ivps_frame, pts_priv) == 48, "private time at 48");
ZV_IVPS_ASSERT(offsetof(ivps_frame, compress_level) == 60, "level at 60");
ZV_IVPS_ASSERT(offsetof(ivps_frame, blk) == 64, "block set at 64");
ZV_IVPS_ASSERT(offsetof(ivps_frame, pts) == 96, "pts at 96");
ZV_IVPS_ASSERT(offsetof(ivps_frame, frame_size) == 120, "frame size at 120");
ZV_IVPS_ASSERT(offsetof(ivps_frame, eis_flag) == 128, "eis flag at 128");
ZV_IVPS_ASSERT(sizeof(ZV_IVPS_RGN_CHN_ATTR_T) == 44, "region channel attribute is 44 bytes");
ZV_IVPS_ASSERT(sizeof(ZV_IVPS_RGN_LINE_T) == 20, "line is 20 bytes");
ZV_IVPS_ASSERT(sizeof(ZV_IVPS_RGN_POLYGON_T) == 72, "polygon is 72 bytes");
ZV_IVPS_ASSERT(offsetof(ZV_IVPS_RGN_POLYGON_T, bSolid) == 56, "solid at 56");
ZV_IVPS_ASSERT(sizeof(ZV_IVPS_RGN_OSD_T) == 56, "osd is 56 bytes");
ZV_IVPS_ASSERT(offsetof(ZV_IVPS_RGN_OSD_T, u32BmpWidth) == 24, "bitmap width at 24");
ZV_IVPS_ASSERT(sizeof(ZV_IVPS_RGN_DISP_T) == 80, "display is 80 bytes");
/* The 48 bytes before arrDisp plus 32 * 80 = 2560. */
ZV_IVPS_ASSERT(sizeof(ZV_IVPS_RGN_DISP_GROUP_T) == 2608, "display group is 2608 bytes");
ZV_IVPS_ASSERT(offsetof(ZV_IVPS_RGN_DISP_GROUP_T, arrDisp) == 48, "displays at 48");
ZV_IVPS_ASSERT(sizeof(ivps_rgn_canvas) == 104, "canvas is 104 bytes");
ZV_IVPS_ASSERT(offsetof(ivps_rgn_canvas, disp_addr) == 8, "display buffer at 8");
ZV_IVPS_ASSERT(offsetof(ivps_rgn_canvas, stride) == 28, "stride at 28");
ZV_IVPS_ASSERT(offsetof(ivps_rgn_canvas, chn_attr) == 40, "attribute copy at 40");
ZV_IVPS_ASSERT(offsetof(ivps_rgn_canvas, size) == 84, "size at 84");
ZV_IVPS_ASSERT(offsetof(ivps_rgn_canvas, back_addr) == 88, "back buffer at 88");
ZV_IVPS_ASSERT(offsetof(ivps_rgn_canvas, switch_pending) == 96, "switch flag at 96");
/* 8 for the handle and its padding, 2608 for the display group and 104 for the canvas. */
ZV_IVPS_ASSERT(sizeof(ivps_rgn_cfg) == 2720, "region configuration is 2720 bytes");
ZV_IVPS_ASSERT(offsetof(ivps_rgn_cfg, disp) == 8, "display group at 8");
ZV_IVPS_ASSERT(offsetof(ivps_rgn_cfg, canvas) == 2616, "canvas at 2616");

#endif /* ZV_IVPS_IOCTL_H */
