/*
 * Records of the skeleton analysis library libquil_skel (QUIL_SKEL_*): handles, init and
 * create parameters, frames, results, object items and the key/value configuration. Plain C
 * records shared with the application; pointers are host pointers. Records that the library
 * hands out stay its own until they are given back with QUIL_SKEL_Release.
 */
#ifndef QUIL_SKEL_TYPE_H
#define QUIL_SKEL_TYPE_H

#include <stddef.h>
#include <stdint.h>

#include "zv_video_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes of the QUIL_SKEL_* interface and its pipelines. */
#define QUIL_SKEL_ERR_ILLEGAL_PARAM ((int32_t)0x8014010A)
/* The literal does not fit a signed int, so the cast makes each code a negative int32_t (this one
   is -2146172661) that compares directly with the int32_t the calls return. */
#define QUIL_SKEL_ERR_NULL_POINTER ((int32_t)0x8014010B)
#define QUIL_SKEL_ERR_NOT_INIT ((int32_t)0x80140112)
#define QUIL_SKEL_ERR_NOT_SUPPORT ((int32_t)0x80140114)
#define QUIL_SKEL_ERR_ALREADY_INIT ((int32_t)0x80140116)
#define QUIL_SKEL_ERR_NOT_FOUND ((int32_t)0x80140117)
#define QUIL_SKEL_ERR_CREATE_FAIL ((int32_t)0x80140118)

typedef void* QUIL_SKEL_HANDLE;

/* Values start at 1, so a zero-filled parameter record selects no listed pipeline. */
typedef enum {
    QUIL_SKEL_PPL_HVCP = 1,
    QUIL_SKEL_PPL_FACE = 2,
} QUIL_SKEL_PPL_E;

typedef struct {
    int32_t nDeviceId;
    const char* pStrModelDeploymentPath;
} QUIL_SKEL_INIT_PARAM_T;

/* The value carries no type tag: nValueSize is all the item says about what pValue points to. Four
   bytes of tail padding after it bring the array stride to 24. */
typedef struct {
    const char* pstrKey;
    void* pValue;
    uint32_t nValueSize;
} QUIL_SKEL_CONFIG_ITEM_T;

/* Holds only a pointer to the items, so assigning this struct shares the array instead of
   duplicating it. */
typedef struct {
    uint32_t nSize;
    QUIL_SKEL_CONFIG_ITEM_T* pstItems;
} QUIL_SKEL_CONFIG_T;

typedef struct {
    QUIL_SKEL_PPL_E ePPL;
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nFrameDepth;
    uint32_t nReserved;
    uint32_t nSlotCount;
    uint32_t nNpuType;
    /* Embedded by value, but its items still lie behind a pointer and must be valid when the
       parameters are read. */
    QUIL_SKEL_CONFIG_T stConfig;
} QUIL_SKEL_HANDLE_PARAM_T;

/* Embedded in both the ROI record and the object item, so a change to its 16 bytes shifts the
   fields after it in the item and breaks the size checks below. */
typedef struct {
    float fX;
    float fY;
    float fW;
    float fH;
} QUIL_SKEL_RECT_T;

typedef struct {
    uint32_t nWidth;
    uint32_t nHeight;
} QUIL_SKEL_OBJECT_SIZE_T;

/* The 32-bit flag keeps the rectangle at offset 4 without padding: 4 + 16 = 20 bytes. */
typedef struct {
    uint32_t bEnable;
    QUIL_SKEL_RECT_T stRect;
} QUIL_SKEL_ROI_CONFIG_T;

/* Opaque to the library: kept and reported byte for byte. */
typedef struct {
    uint32_t nWords[4];
} QUIL_SKEL_PUSH_STRATEGY_T;

/* A byte array has alignment 1, unlike the word array of equal size above, so use memcpy to read
   wider values from it. */
typedef struct {
    uint8_t nBytes[16];
} QUIL_SKEL_CROP_ENCODER_T;

typedef struct {
    uint8_t nBytes[8];
} QUIL_SKEL_RESIZE_PANORAMA_ENCODER_T;

typedef struct {
    uint8_t nBytes[8];
} QUIL_SKEL_PUSH_PANORAMA_T;

typedef struct {
    uint32_t nWords[6];
} QUIL_SKEL_PUSH_QUALITY_T;

typedef struct {
    uint32_t nMinWidth;
    uint32_t nMinHeight;
    float fConfidence;
} QUIL_SKEL_CLASS_FILTER_T;

typedef struct {
    uint64_t nFrameId;
    uint32_t nUserTag;
    /* Held by value: the layout of ZV_VIDEO_FRAME_T decides where pUserData lies and how large
       this record is. */
    ZV_VIDEO_FRAME_T stFrame;
    void* pUserData;
} QUIL_SKEL_FRAME_T;

typedef struct {
    uint64_t nReserved;
    void* pData;
} QUIL_SKEL_ATTACHMENT_T;

typedef struct {
    const char* pstrObjectCategory;
    QUIL_SKEL_RECT_T stRect;
    uint64_t nFrameId;
    uint64_t nTrackId;
    uint32_t eTrackState; /* 0 new, 1 tracked (and every untracked object), 2 removed */
    float fConfidence;
    /* Fills offsets 48 to 151 so that pAttachment lands at 152; a new field here must take its
       bytes from this array. */
    uint8_t nReserved0[104];
    void* pAttachment;
    uint8_t nReserved1[8];
    void* pFaceAttachment;
    /* Lies at 176 and is followed by 4 bytes of padding, which puts the pointer at 184 and the end
       at 192. */
    uint32_t nFaceAttachmentCount;
    QUIL_SKEL_ATTACHMENT_T* pstFaceAttachments;
} QUIL_SKEL_OBJECT_ITEM_T;

typedef struct {
    uint64_t nFrameId;
    uint32_t nUserTag;
    uint32_t nOriginalWidth;
    uint32_t nOriginalHeight;
    uint32_t nObjectSize;
    QUIL_SKEL_OBJECT_ITEM_T* pstObjectItems;
    uint32_t nCacheListSize;
    /* Untyped, so it cannot be indexed without knowing the element type, which this header does
       not give. */
    void* pstCacheList;
    void* pUserData;
} QUIL_SKEL_RESULT_T;

typedef struct {
    char* pstrName;
    char* pstrValue;
} QUIL_SKEL_TEXT_PAIR_T;

/* A const pointer to this record protects only its own fields, not the pairs or strings they point
   to. */
typedef struct {
    char* pstrVersion;
    uint32_t nPairSize;
    QUIL_SKEL_TEXT_PAIR_T* pstPairs;
} QUIL_SKEL_VERSION_INFO_T;

typedef struct {
    QUIL_SKEL_PPL_E ePPL;
    char* pstrPPLName;
} QUIL_SKEL_PPL_INFO_T;

typedef struct {
    uint32_t nPPLSize;
    QUIL_SKEL_PPL_INFO_T* pstPPLs;
    uint32_t nPairSize;
    QUIL_SKEL_TEXT_PAIR_T* pstPairs;
} QUIL_SKEL_CAPABILITY_T;

/* userData is the callback's own argument, separate from the pUserData inside the result. */
typedef void (*QUIL_SKEL_RESULT_CALLBACK_FUNC)(QUIL_SKEL_HANDLE handle, QUIL_SKEL_RESULT_T* result,
                                               void* userData);

#if defined(__cplusplus)
/* These checks assume 8-byte pointers: 8 + 8 + 4 + 4 padding = 24 here. With 4-byte pointers the
   item would take 12 and C++ builds would stop. */
static_assert(sizeof(QUIL_SKEL_CONFIG_ITEM_T) == 24, "QUIL_SKEL_CONFIG_ITEM_T is 24 bytes");
static_assert(sizeof(QUIL_SKEL_OBJECT_SIZE_T) == 8, "QUIL_SKEL_OBJECT_SIZE_T is 8 bytes");
static_assert(sizeof(QUIL_SKEL_ROI_CONFIG_T) == 20, "QUIL_SKEL_ROI_CONFIG_T is 20 bytes");
static_assert(sizeof(QUIL_SKEL_PUSH_STRATEGY_T) == 16, "QUIL_SKEL_PUSH_STRATEGY_T is 16 bytes");
static_assert(sizeof(QUIL_SKEL_CROP_ENCODER_T) == 16, "QUIL_SKEL_CROP_ENCODER_T is 16 bytes");
static_assert(sizeof(QUIL_SKEL_RESIZE_PANORAMA_ENCODER_T) == 8, "8 bytes");
static_assert(sizeof(QUIL_SKEL_PUSH_PANORAMA_T) == 8, "QUIL_SKEL_PUSH_PANORAMA_T is 8 bytes");
static_assert(sizeof(QUIL_SKEL_PUSH_QUALITY_T) == 24, "QUIL_SKEL_PUSH_QUALITY_T is 24 bytes");
/* Pointer 8, rectangle 16, two 64-bit ids 16 and the track state 4 add up to 44. */
static_assert(offsetof(QUIL_SKEL_OBJECT_ITEM_T, fConfidence) == 44, "item confidence at 44");
static_assert(offsetof(QUIL_SKEL_OBJECT_ITEM_T, pAttachment) == 152, "item attachment at 152");
static_assert(offsetof(QUIL_SKEL_OBJECT_ITEM_T, pFaceAttachment) == 168, "face attachment at 168");
static_assert(sizeof(QUIL_SKEL_OBJECT_ITEM_T) == 192, "QUIL_SKEL_OBJECT_ITEM_T is 192 bytes");
#endif

#ifdef __cplusplus
}
#endif

#endif /* QUIL_SKEL_TYPE_H */
