// The stream check of the send path: before a group has accepted headers, a packet's sequence
// headers are read through the codec's stream check and measured against the group's limits
// and channels; a JPEG group checks every packet and notes a change of resolution.
#include <cstring>

#include "vdec_base.h"
#include "vdec_cdc.h"
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_log.h"

namespace {

constexpr ZV_S32 code(unsigned c) { return static_cast<ZV_S32>(c); }
constexpr ZV_S32 k_null = code(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_unsupported = code(ZV_ERR_VDEC_NOT_SUPPORT);
constexpr ZV_S32 k_run = code(ZV_ERR_VDEC_RUN_ERROR);

ZV_VDEC_GRP_ENG_T* eng(ZV_VDEC_GRP_OBJ_T* o) { return ZV_VdecGrpEng(o); }
VCDecDecoderWrapper* inst_of(ZV_VDEC_GRP_OBJ_T* o) { return static_cast<VCDecDecoderWrapper*>(eng(o)->stDecInst.pDecInst); }

// A refused packet costs only itself: it is not queued, and the group's next packet is checked
// afresh (a later sequence that fits the group decodes).
ZV_S32 refuse(ZV_U32 g, ZV_S32 rv, ZV_S32 rc) {
    VLOG_ERR("VdGrp=%d, packet refused, %s %s", g, VCDecRetStr(rv), ZV_VdecRetStr(rc));
    return rc;
}

}  // namespace

extern "C" ZV_S32 ZV_CdcDecStreamCheck(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_VDEC_INPUT_DATA_T* pstInputData) {
    if (!pGrpObj || !pstInputData) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    ZV_VDEC_CDC_GRP_T* r = ZV_CdcDecGrpRecords(VdGrp);
    VCDecDecoderWrapper* w = inst_of(pGrpObj);
    if (!r || !w) return 0;  // no codec instance: nothing to check against
    ZV_VDEC_GRP_ENG_T* p = eng(pGrpObj);
    const ZV_VDEC_INPUT_STREAM_T& st = pstInputData->stStream;
    DecOutput out;
    DecInput in;
    DecSequenceInfo info;
    std::memset(&out, 0, sizeof(out));
    std::memset(&in, 0, sizeof(in));
    std::memset(&info, 0, sizeof(info));
    out.strm_curr_pos = st.pu8Addr;
    out.data_left = st.u32StreamPackLen;
    in.head.group = VdGrp;
    ZV_S32 rv = 0;
    for (int guard = 0; out.data_left != 0 && guard < 4096; ++guard) {
        if (out.data_left > st.u32StreamPackLen) {
            VLOG_CR("VdGrp=%d, ->data_left:0x%x > ->u32StreamPackLen:0x%x ", VdGrp, out.data_left, st.u32StreamPackLen);
            return k_run;
        }
        const ZV_U8* at = out.strm_curr_pos;
        in.stream = at;
        in.strm_len = out.data_left;
        rv = VCDecStreamCheck(w, &out, &in, &info);
        VLOG_DBG("VdGrp=%d, VCDecStreamCheck ret:%d %s", VdGrp, rv, VCDecRetStr(rv));
        VLOG_DBG("info->u32RefFramesNum:%d, ->pic_width:%d, ->pic_height:%d, ->bit_depth_luma:%d", info.sps_num_ref_frames,
                 info.pic_width, info.pic_height, info.bit_depth_luma);
        if (rv == 4 || rv == 5) {  // DEC_HDRS_RDY, DEC_DP_HDRS_RDY
            if (info.crop_params.crop_out_width == 0) info.crop_params.crop_out_width = info.pic_width;
            if (info.crop_params.crop_out_height == 0) info.crop_params.crop_out_height = info.pic_height;
            const ZV_S32 rc = _zvCdcDecHeadersInfoCheck(VdGrp, pGrpObj, &info);
            if (rc != 0) {
                VLOG_CR("VdGrp=%d, DecHeadersInfoCheck failed! %s", VdGrp, ZV_VdecRetStr(rc));
                return refuse(VdGrp, rv, rc);
            }
            if (rv == 4) {
                p->stDecInst.bHdrAccepted = 1;
                return 0;
            }
            continue;
        }
        if (rv == DEC_STREAM_NOT_SUPPORTED) {
            p->stVdecDecErr.s32StreamUnsprt += 1;
            VLOG_CR("VdGrp=%d, DecStreamCheck STREAM_NOT_SUPPORTED, .s32StreamUnsprt:%d", VdGrp, p->stVdecDecErr.s32StreamUnsprt);
            return refuse(VdGrp, rv, k_unsupported);
        }
        if (out.strm_curr_pos == at && out.data_left == in.strm_len) break;  // a pass that read nothing
    }
    if (pGrpObj->enModId != ZV_ID_JDEC) return 0;
    // JPEG: the image size against the last one, then the limits
    p->stDecInst.bResChanged = 0;
    const ZV_U32 w2 = info.crop_params.crop_out_width, h2 = info.crop_params.crop_out_height;
    if (r->u32LastCropWidth && r->u32LastCropHeight && (r->u32LastCropWidth != w2 || r->u32LastCropHeight != h2)) {
        VLOG_DBG("VdGrp=%d, resolution change from [%d, %d] to [%d, %d]", VdGrp, r->u32LastCropWidth, r->u32LastCropHeight, w2, h2);
        p->stDecInst.bResChanged = 1;
    }
    r->u32LastCropWidth = w2;
    r->u32LastCropHeight = h2;
    const ZV_S32 rc = _zvCdcDecHeadersInfoCheck(VdGrp, pGrpObj, &info);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, DecHeadersInfoCheck failed! %s", VdGrp, ZV_VdecRetStr(rc));
        return refuse(VdGrp, rv, rc);
    }
    return 0;
}
