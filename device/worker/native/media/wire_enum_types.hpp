/*
 * Fills in the two lookup tables that wire_check consults while it walks a raw record image. For
 * each listed field, field() picks its action from the declared type: an enumeration is compared
 * with its range, a listed record is walked in turn, an array is walked element by element, and a
 * plain integer passes. The two tables fail differently: an enumeration without a range does not
 * compile once it is checked, but a record without a list silently passes. A new record holding
 * enumerations therefore has to be listed here, and code that checks these types must include this
 * header first.
 */
#pragma once

// The enumerations and records of the card API that arrive from the host: the values a caller
// may send for each enumeration (a BUTT or MAX sentinel is none), and the enumeration fields of
// each record. Fields of the 4-byte integer types that name modes (ZV_PAYLOAD_TYPE_E and the
// like) are listed too: they pass as integers and are checked once they become enumerations.

#include "worker/native/media/wire_enum.hpp"
#include "worker/native/media/wire_enum_engine.hpp"
#include "zv_dmadim_api.h"
#include "zv_dsp_api.h"
#include "zv_ive_type.h"
#include "zv_ivps_api.h"  // the core's records first, then the operation records
#include "zv_mod_id.h"
#include "zv_pool_type.h"
#include "zv_sys_api.h"
#include "zv_vdec_type.h"
#include "zv_venc_comm.h"
#include "zv_video_type.h"

namespace quil {
namespace worker {
namespace media {

// ---- enumerations ----
QUIL_WIRE_RANGE(ZV_BOOL, ZV_FALSE, ZV_TRUE)
QUIL_WIRE_RANGE(ZV_MOD_ID_E, ZV_ID_MIN, ZV_ID_MAX)
QUIL_WIRE_RANGE(ZV_LOG_LEVEL_E, SYS_LOG_EMERGENCY, SYS_LOG_DEBUG)
QUIL_WIRE_RANGE(ZV_LOG_TARGET_E, SYS_LOG_TARGET_STDERR, SYS_LOG_TARGET_NULL)
QUIL_WIRE_RANGE(ZV_POOL_CACHE_MODE_E, POOL_CACHE_MODE_NONCACHE, POOL_CACHE_MODE_CACHED)
QUIL_WIRE_RANGE(ZV_POOL_SOURCE_E, POOL_SOURCE_COMMON, POOL_SOURCE_BUTT - 1)
QUIL_WIRE_RANGE(ZV_IMG_FORMAT_E, ZV_FORMAT_INVALID, ZV_FORMAT_MAX - 1)
QUIL_WIRE_RANGE(ZV_COMPRESS_MODE_E, ZV_COMPRESS_MODE_NONE, ZV_COMPRESS_MODE_BUTT - 1)
QUIL_WIRE_RANGE(ZV_DMADIM_XFER_MODE_E, ZV_DMADIM_1D, ZV_DMADIM_MODE_BUTT - 1)
QUIL_WIRE_RANGE(ZV_DMADIM_ENDIAN_E, ZV_DMADIM_ENDIAN_DEF, ZV_DMADIM_ENDIAN_MAX)
QUIL_WIRE_RANGE(ZV_DSP_ID_E, ZV_DSP_ID_0, ZV_DSP_ID_BUTT - 1)
QUIL_WIRE_RANGE(ZV_DSP_MEM_TYPE_E, ZV_DSP_MEM_TYPE_IRAM, ZV_DSP_MEM_TYPE_BUTT - 1)
QUIL_WIRE_RANGE(ZV_DSP_PRI_E, ZV_DSP_PRI_0, ZV_DSP_PRI_BUTT - 1)
QUIL_WIRE_RANGE(ZV_VDEC_OUTPUT_MODE_E, ZV_VDEC_OUTPUT_ORIGINAL, ZV_VDEC_OUTPUT_MODE_BUTT - 1)
QUIL_WIRE_RANGE(ZV_VDEC_DISPLAY_MODE_E, ZV_VDEC_DISPLAY_MODE_PREVIEW, ZV_VDEC_DISPLAY_MODE_BUTT - 1)
QUIL_WIRE_RANGE(ZV_VENC_ENCODER_TYPE_E, ZV_VENC_VIDEO_ENCODER, ZV_VENC_MULTI_ENCODER)
QUIL_WIRE_RANGE(ZV_VENC_THREAD_SCHED_POLICY_E, ZV_VENC_SCHED_OTHER, ZV_VENC_SCHED_BUTT - 1)
QUIL_WIRE_RANGE(ZV_VENC_HW_CLK_E, ZV_VENC_CLK_FREQUENCY_624M, ZV_VENC_CLK_FREQUENCY_BUTT - 1)
QUIL_WIRE_RANGE(ZV_MEMORY_SOURCE_E, ZV_MEMORY_SOURCE_CMM, ZV_MEMORY_SOURCE_BUTT - 1)
QUIL_WIRE_RANGE(ZV_VENC_STREAM_BIT_DEPTH_E, ZV_VENC_STREAM_BIT_8, ZV_VENC_STREAM_BIT_BUTT - 1)
QUIL_WIRE_RANGE(ZV_VENC_LINK_MODE_E, ZV_VENC_LINK_MODE, ZV_VENC_LINK_MODE_BUTT - 1)
QUIL_WIRE_RANGE(ZV_VENC_GOP_MODE_E, ZV_VENC_GOPMODE_NORMALP, ZV_VENC_GOPMODE_BUTT - 1)
QUIL_WIRE_RANGE(ZV_VENC_STREAM_BUF_TYPE_E, ZV_STREAM_BUF_NON_CACHE, ZV_STREAM_BUF_CACHE)
QUIL_WIRE_RANGE(ZV_IVPS_ROTATION_E, ZV_IVPS_ROTATION_0, ZV_IVPS_ROTATION_BUTT - 1)
QUIL_WIRE_RANGE(ZV_IVPS_CHN_FLIP_MODE_E, ZV_IVPS_CHN_FLIP_NONE, ZV_IVPS_CHN_FLIP_BUTT - 1)
QUIL_WIRE_RANGE(ZV_IVPS_SCALE_RANGE_TYPE_E, ZV_IVPS_SCALE_RANGE_0, ZV_IVPS_SCALE_RANGE_BUTT - 1)
QUIL_WIRE_RANGE(ZV_IVPS_COEF_LEVEL_E, ZV_IVPS_COEF_LEVEL_0, ZV_IVPS_COEF_LEVEL_BUTT - 1)
QUIL_WIRE_RANGE(ZV_IVPS_GDC_TYPE_E, ZV_IVPS_GDC_BYPASS, ZV_IVPS_GDC_BUTT - 1)
QUIL_WIRE_RANGE(ZV_IVPS_FISHEYE_MOUNT_MODE_E, ZV_IVPS_FISHEYE_MOUNT_MODE_DESKTOP, ZV_IVPS_FISHEYE_MOUNT_MODE_BUTT - 1)
QUIL_WIRE_RANGE(ZV_IVPS_FISHEYE_VIEW_MODE_E, ZV_IVPS_FISHEYE_VIEW_MODE_PANORAMA, ZV_IVPS_FISHEYE_VIEW_MODE_BUTT - 1)
QUIL_WIRE_RANGE(ZV_IVE_ENGINE_E, ZV_IVE_ENGINE_IVE, ZV_IVE_ENGINE_BUTT - 1)
QUIL_WIRE_RANGE(ZV_IVE_MAU_DATA_TYPE_E, ZV_IVE_MAU_DT_UNKNOWN, ZV_IVE_MAU_DT_BUTT - 1)
QUIL_WIRE_RANGE(ZV_IVE_MAU_ID_E, ZV_IVE_MAU_ID_0, ZV_IVE_MAU_ID_BUTT - 1)
QUIL_WIRE_RANGE(ZV_IVE_MAU_ORDER_E, ZV_IVE_MAU_ORDER_ASCEND, ZV_IVE_MAU_ORDER_BUTT - 1)
QUIL_WIRE_RANGE(ZV_IVE_SUB_MODE_E, ZV_IVE_SUB_MODE_ABS, ZV_IVE_SUB_MODE_BUTT - 1)
QUIL_WIRE_RANGE(ZV_IVE_CCL_MODE_E, ZV_IVE_CCL_MODE_4C, ZV_IVE_CCL_MODE_BUTT - 1)

// ---- shared records ----
QUIL_WIRE_RECORD(ZV_MOD_INFO_T) { return QUIL_WIRE_FIELD(enModId); }
// Listed by itself so that every record with a field of this type gets the mode checked by naming
// that field.
QUIL_WIRE_RECORD(ZV_FRAME_COMPRESS_INFO_T) { return QUIL_WIRE_FIELD(enCompressMode); }
// The && stops at the first bad field, so with both fields wrong the fault names enImgFormat. A
// fault inside a nested record keeps the inner field's name, because field() copies the fault of
// the sub-walk.
QUIL_WIRE_RECORD(ZV_VIDEO_FRAME_T) { return QUIL_WIRE_FIELD(enImgFormat) && QUIL_WIRE_FIELD(stCompressInfo); }
// Each nested record is walked from its own start: with a record at byte 16 and an enumeration at
// byte 8 within it, the value is read at byte 24.
QUIL_WIRE_RECORD(ZV_VIDEO_FRAME_INFO_T) {
    return QUIL_WIRE_FIELD(stVFrame) && QUIL_WIRE_FIELD(enModId) && QUIL_WIRE_FIELD(bEndOfStream);
}

// ---- system and pools ----
QUIL_WIRE_RECORD(ZV_POOL_CONFIG_T) { return QUIL_WIRE_FIELD(IsMergeMode) && QUIL_WIRE_FIELD(CacheMode); }
// No count is consulted, so if CommPool is an array its whole extent is walked, entries the caller
// leaves unused included.
QUIL_WIRE_RECORD(ZV_POOL_FLOORPLAN_T) { return QUIL_WIRE_FIELD(CommPool); }

// ---- decoder ----
QUIL_WIRE_RECORD(ZV_VDEC_MOD_ATTR_T) { return QUIL_WIRE_FIELD(enDecModule) && QUIL_WIRE_FIELD(bVdecMc); }
// A mode declared as a plain integer passes with any value. Should its type become an enumeration,
// this check stops compiling until a QUIL_WIRE_RANGE is added for it.
QUIL_WIRE_RECORD(ZV_VDEC_GRP_ATTR_T) {
    return QUIL_WIRE_FIELD(enCodecType) && QUIL_WIRE_FIELD(enInputMode) && QUIL_WIRE_FIELD(bSdkAutoFramePool) &&
           QUIL_WIRE_FIELD(bSkipSdkStreamPool);
}
QUIL_WIRE_RECORD(ZV_VDEC_PARAM_VIDEO_T) { return QUIL_WIRE_FIELD(enOutputOrder) && QUIL_WIRE_FIELD(enVdecMode); }
QUIL_WIRE_RECORD(ZV_VDEC_GRP_PARAM_T) { return QUIL_WIRE_FIELD(stVdecVideoParam); }
// A flag of type ZV_BOOL must be exactly ZV_FALSE or ZV_TRUE; another nonzero value is refused,
// not taken as true.
QUIL_WIRE_RECORD(ZV_VDEC_STREAM_T) {
    return QUIL_WIRE_FIELD(bEndOfFrame) && QUIL_WIRE_FIELD(bEndOfStream) && QUIL_WIRE_FIELD(bSkipDisplay);
}
// Stream and frame are both walked in full before the record's own two modes, so a bad flag in the
// stream is the fault reported first.
QUIL_WIRE_RECORD(ZV_VDEC_DEC_ONE_FRM_T) {
    return QUIL_WIRE_FIELD(stStream) && QUIL_WIRE_FIELD(stFrame) && QUIL_WIRE_FIELD(enOutputMode) &&
           QUIL_WIRE_FIELD(enImgFormat);
}
QUIL_WIRE_RECORD(ZV_VDEC_FRAME_RATE_CTRL_T) { return QUIL_WIRE_FIELD(bFrmRateCtrl); }
// Sizes and other plain numbers are left out on purpose: a walk would pass them anyway, and the
// card library judges them.
QUIL_WIRE_RECORD(ZV_VDEC_CHN_ATTR_T) {
    return QUIL_WIRE_FIELD(enOutputMode) && QUIL_WIRE_FIELD(enImgFormat) && QUIL_WIRE_FIELD(stCompressInfo) &&
           QUIL_WIRE_FIELD(stOutputFrmRate);
}
// The picture is checked whatever bEnable says, so a request that disables it still needs valid
// enumerations in stFrmInfo.
QUIL_WIRE_RECORD(ZV_VDEC_USRPIC_T) {
    return QUIL_WIRE_FIELD(stFrmInfo) && QUIL_WIRE_FIELD(bInstant) && QUIL_WIRE_FIELD(bEnable);
}

// ---- encoder ----
// The region, rate-control, rate-jam, super-frame, intra-refresh, slice and JPEG parameter records
// are kept by the library as their bytes and handed back as sent: none of their fields is read as
// an enumeration, so they pass as they are (as the decoder's user-data record of a release).
QUIL_WIRE_RECORD(ZV_VENC_ENCODE_THREAD_ATTR_T) {
    // The policy is checked even when bExplicitSched is false, so it cannot be left as arbitrary
    // bytes.
    return QUIL_WIRE_FIELD(bExplicitSched) && QUIL_WIRE_FIELD(enSchedPolicy);
}
QUIL_WIRE_RECORD(ZV_VENC_MOD_ATTR_T) { return QUIL_WIRE_FIELD(enVencType) && QUIL_WIRE_FIELD(stModThdAttr); }
QUIL_WIRE_RECORD(ZV_VENC_MOD_PARAM_T) { return QUIL_WIRE_FIELD(enVencHwClk); }
QUIL_WIRE_RECORD(ZV_VENC_CROP_INFO_T) { return QUIL_WIRE_FIELD(bEnable); }
// The crop record adds only its enable flag to the walk; its other fields are not looked at here.
QUIL_WIRE_RECORD(ZV_VENC_ATTR_T) {
    return QUIL_WIRE_FIELD(enType) && QUIL_WIRE_FIELD(enMemSource) && QUIL_WIRE_FIELD(enStrmBitDepth) &&
           QUIL_WIRE_FIELD(stCropCfg) && QUIL_WIRE_FIELD(enLinkMode);
}
// This check is what lets rebuild_svc in venc.cpp compare enGopMode as an enumeration. The SVC
// list is not walked, since it arrives as a separate blob with its own deserializer.
QUIL_WIRE_RECORD(ZV_VENC_GOP_ATTR_T) { return QUIL_WIRE_FIELD(enGopMode); }
// Only these two members are walked; anything else in the attribute passes unchecked.
QUIL_WIRE_RECORD(ZV_VENC_CHN_ATTR_T) { return QUIL_WIRE_FIELD(stVencAttr) && QUIL_WIRE_FIELD(stGopAttr); }
QUIL_WIRE_RECORD(ZV_VENC_PACK_T) { return QUIL_WIRE_FIELD(enType) && QUIL_WIRE_FIELD(enCodingType); }
// The record is filled by the library and comes back from the host on release, so its pack is
// checked like any other input.
QUIL_WIRE_RECORD(ZV_VENC_STREAM_T) { return QUIL_WIRE_FIELD(stPack); }
// Pointer and length are not judged here; set_usr_data overwrites both from the received blob.
QUIL_WIRE_RECORD(ZV_VENC_USR_DATA_T) { return QUIL_WIRE_FIELD(bEnable); }
// Covers the enumerations alone. The picture and stream buffer addresses are checked separately,
// in the row that encodes the frame.
QUIL_WIRE_RECORD(ZV_JPEG_ENCODE_ONCE_PARAMS_T) {
    return QUIL_WIRE_FIELD(enImgFormat) && QUIL_WIRE_FIELD(stCompressInfo) && QUIL_WIRE_FIELD(enStrmBufType) &&
           QUIL_WIRE_FIELD(bThumbEnable);
}
QUIL_WIRE_RECORD(ZV_USER_RC_INFO_T) { return QUIL_WIRE_FIELD(bQpMapValid) && QUIL_WIRE_FIELD(bSkipWeightValid); }
// The frame part goes several levels down, through the frame information to the picture and its
// compression mode.
QUIL_WIRE_RECORD(ZV_USER_FRAME_INFO_T) { return QUIL_WIRE_FIELD(stUserFrame) && QUIL_WIRE_FIELD(stUserRcInfo); }

// ---- image processing ----
// The group, pipeline, channel and region records are those of the core's command header, whose
// modes are plain integers; of them only a filter's compression mode is an enumeration, read for
// an engaged filter.
QUIL_WIRE_RECORD(ZV_IVPS_FILTER_T) {
    // Read as a 32-bit integer with no range check, so any nonzero value, such as 2 or -1, counts
    // as engaged. For 0 the rest of the filter may hold anything and still passes.
    if (v.template image<int32_t>(offsetof(rec, bEngage)) == 0)
        return true;
    return QUIL_WIRE_FIELD(tCompressInfo);
}
// field() takes an array of arrays one dimension at a time: in a [2][3] array of 100-byte filters,
// element [1][2] is read at 1 * 300 + 2 * 100 = 500.
QUIL_WIRE_RECORD(ZV_IVPS_PIPELINE_ATTR_T) { return QUIL_WIRE_FIELD(tFilter); }
QUIL_WIRE_RECORD(ZV_OSD_BMP_ATTR_T) { return QUIL_WIRE_FIELD(enRgbFormat) && QUIL_WIRE_FIELD(bColorInv); }
// Unlike the pipeline filter, a disabled overlay is not skipped: its format and compression mode
// must be in range even when bEnable is false.
QUIL_WIRE_RECORD(ZV_OVERLAY_T) {
    return QUIL_WIRE_FIELD(bEnable) && QUIL_WIRE_FIELD(eFormat) && QUIL_WIRE_FIELD(stCompressInfo) &&
           QUIL_WIRE_FIELD(tBitColor);
}
// As with the overlay, every field is checked whatever bEnable says.
QUIL_WIRE_RECORD(ZV_PYRA_FRAME_T) {
    return QUIL_WIRE_FIELD(bEnable) && QUIL_WIRE_FIELD(eFormat) && QUIL_WIRE_FIELD(tCompressInfo) &&
           QUIL_WIRE_FIELD(bCropEnable);
}
QUIL_WIRE_RECORD(ZV_IVPS_ALPHA_LUT_T) { return QUIL_WIRE_FIELD(bAlphaEnable) && QUIL_WIRE_FIELD(bAlphaReverse); }
QUIL_WIRE_RECORD(ZV_IVPS_SCALE_STEP_T) { return QUIL_WIRE_FIELD(bEnable); }
QUIL_WIRE_RECORD(ZV_IVPS_SCALE_RANGE_T) { return QUIL_WIRE_FIELD(eHorScaleRange) && QUIL_WIRE_FIELD(eVerScaleRange); }
// Luma and chroma levels are checked separately for each direction, so the fault tells which of
// the four was wrong.
QUIL_WIRE_RECORD(ZV_IVPS_SCALE_COEF_LEVEL_T) {
    return QUIL_WIRE_FIELD(eHorLuma) && QUIL_WIRE_FIELD(eHorChroma) && QUIL_WIRE_FIELD(eVerLuma) &&
           QUIL_WIRE_FIELD(eVerChroma);
}
QUIL_WIRE_RECORD(ZV_IVPS_GDI_ATTR_T) {
    return QUIL_WIRE_FIELD(bSolid) && QUIL_WIRE_FIELD(bAbsCoo) && QUIL_WIRE_FIELD(tCornerRect);
}
QUIL_WIRE_RECORD(ZV_IVPS_RGN_CANVAS_INFO_T) { return QUIL_WIRE_FIELD(eFormat); }
QUIL_WIRE_RECORD(ZV_IVPS_DEWARP_ATTR_T) {
    return QUIL_WIRE_FIELD(bCrop) && QUIL_WIRE_FIELD(eImgFormat) && QUIL_WIRE_FIELD(bPerspective);
}
QUIL_WIRE_RECORD(ZV_IVPS_FISHEYE_RGN_ATTR_T) { return QUIL_WIRE_FIELD(eViewMode); }
// the regions the count names (at most the array)
QUIL_WIRE_RECORD(ZV_IVPS_FISHEYE_ATTR_T) {
    // The fixed fields come first; a fault here returns before the region count is read.
    if (!(QUIL_WIRE_FIELD(bBgColor) && QUIL_WIRE_FIELD(eMountMode) && QUIL_WIRE_FIELD(bRgnUpdate) &&
          QUIL_WIRE_FIELD(bRoiXY)))
        return false;
    // Taken as an integer image, because the walk sees raw bytes and not a typed record.
    const int64_t n = QUIL_WIRE_IMAGE(nRgnNum);
    // A count of 4 walks four regions, 0 walks none and 12 walks nine. A count above 9 is not
    // refused here; the clamp only keeps the walk inside the array.
    const size_t count = n > 9 ? 9 : static_cast<size_t>(n);
    // QUIL_WIRE_FIELD would walk the full array and refuse a request over leftover bytes in
    // regions that the count does not name.
    return v.template elements<ZV_IVPS_FISHEYE_RGN_ATTR_T>("tFisheyeRgnAttr", offsetof(rec, tFisheyeRgnAttr), count);
}
// the fisheye member of the union for the fisheye type
QUIL_WIRE_RECORD(ZV_IVPS_GDC_ATTR_T) {
    // The selector is checked before it is used to choose the union member below.
    if (!(QUIL_WIRE_FIELD(eGdcType) && QUIL_WIRE_FIELD(eDstFormat)))
        return false;
    // For another type the same bytes belong to a different member, and reading them as fisheye
    // fields could refuse a valid request.
    if (QUIL_WIRE_IMAGE(eGdcType) == ZV_IVPS_GDC_FISHEYE)
        return QUIL_WIRE_FIELD(tFisheyeAttr);
    // The other union members have no enumeration listed, so their bytes pass unread.
    return true;
}

// ---- vision ----
// enType and enGlbType share their four bytes: the wider of the two ranges
QUIL_WIRE_RECORD(ZV_IVE_IMAGE_T) { return QUIL_WIRE_FIELD(enGlbType); }
// ZV_IVE_MAU_DT_UNKNOWN is the low end of the range, so a blob of unknown type passes here.
QUIL_WIRE_RECORD(ZV_IVE_MAU_BLOB_T) { return QUIL_WIRE_FIELD(enDataType); }
QUIL_WIRE_RECORD(ZV_IVE_MAU_MATMUL_INPUT_T) { return QUIL_WIRE_FIELD(stMatQ) && QUIL_WIRE_FIELD(stMatB); }
// The flags that enable each result are in the control record and cannot be seen from here, so a
// disabled result still needs a data type in range.
QUIL_WIRE_RECORD(ZV_IVE_MAU_MATMUL_OUTPUT_T) { return QUIL_WIRE_FIELD(stMulRes) && QUIL_WIRE_FIELD(stTopNRes); }
QUIL_WIRE_RECORD(ZV_IVE_MAU_MATMUL_CTRL_T) {
    return QUIL_WIRE_FIELD(enMauId) && QUIL_WIRE_FIELD(bEnableMulRes) && QUIL_WIRE_FIELD(bEnableTopNRes) &&
           QUIL_WIRE_FIELD(enOrder);
}
QUIL_WIRE_RECORD(ZV_IVE_NPU_MATMUL_CTRL_T) { return QUIL_WIRE_FIELD(enDataType); }
// There is no range above for a DMA mode, nor for the integral, threshold or 16-bit-to-8-bit modes
// below. Listing the fields means that a range is demanded at compile time if their types become
// enumerations.
QUIL_WIRE_RECORD(ZV_IVE_DMA_CTRL_T) { return QUIL_WIRE_FIELD(enMode); }
QUIL_WIRE_RECORD(ZV_IVE_INTEG_CTRL_T) { return QUIL_WIRE_FIELD(enOutCtrl); }
QUIL_WIRE_RECORD(ZV_IVE_THRESH_CTRL_T) { return QUIL_WIRE_FIELD(enMode); }
QUIL_WIRE_RECORD(ZV_IVE_16BIT_TO_8BIT_CTRL_T) { return QUIL_WIRE_FIELD(enMode); }
// Here the mode does have a range, from ZV_IVE_SUB_MODE_ABS up to the value before the BUTT
// sentinel.
QUIL_WIRE_RECORD(ZV_IVE_SUB_CTRL_T) { return QUIL_WIRE_FIELD(enMode); }
QUIL_WIRE_RECORD(ZV_IVE_CCL_CTRL_T) { return QUIL_WIRE_FIELD(enMode); }

// ---- DMA ----
QUIL_WIRE_RECORD(ZV_DMADIM_MSG_T) { return QUIL_WIRE_FIELD(eEndian) && QUIL_WIRE_FIELD(eDmaMode); }

}  // namespace media
}  // namespace worker
}  // namespace quil
