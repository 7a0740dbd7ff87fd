// The codec adapter's stream header extraction: an H.264 or H.265 stream buffer's sequence
// headers read by a codec instance made for the call; size, reference frames and bit depth.
#include <cstring>

#include "vcdec.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_onefrm.h"
#include "zv_video_type.h"

namespace {

constexpr ZV_U32 k_max_size = 8192;

}  // namespace

extern "C" ZV_S32 ZV_CdcDecExtractStreamHeaderInfo(ZV_S32 VdGrp, DARUDEDWL* dwl, const ZV_VDEC_API_STREAM_T* S,
                                                   ZV_PAYLOAD_TYPE_E enCodecType, ZV_VDEC_BITSTREAM_INFO_T* B) {
    if (dwl == nullptr) {
        VLOG_CR("VDEC Dev not init");
        return ZV_ERR_VDEC_SYS_NOTREADY;
    }
    if (S == nullptr || B == nullptr || S->pu8Addr == nullptr || S->u32StreamPackLen == 0) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return ZV_ERR_VDEC_NULL_PTR;
    }
    init_config ic{};
    switch (static_cast<ZV_S32>(enCodecType)) {
    case PT_H264: ic.codec = VCDEC_CODEC_H264; break;
    case PT_H265: ic.codec = VCDEC_CODEC_HEVC; break;
    default:
        VLOG_CR("Unsupport enCodecType:%d", static_cast<int>(enCodecType));
        VLOG_CR("init_config failed. s32Ret=0x%x", ZV_ERR_VDEC_NOT_SUPPORT);
        return ZV_ERR_VDEC_NOT_SUPPORT;
    }
    ic.ppu_cfg[0].ppu_id = 0;
    ic.ppu_cfg[0].enabled = 1;
    ic.group = static_cast<ZV_U32>(VdGrp);
    ic.device_handle = -1;
    ic.dwl_inst = dwl;
    ic.use_video_compressor = ic.use_ringbuffer = 1;
    ic.max_width = ic.max_height = k_max_size;
    VCDecDecoderWrapper* w = nullptr;
    const ZV_S32 iv = VCDecInit(&w, &ic);
    if (iv != DEC_OK) {
        if (w != nullptr) VCDecRelease(w);
        if (iv == DEC_FORMAT_NOT_SUPPORTED) {  // no core of this codec in the library
            VLOG_CR("VCDecInit FAILED! %d %s", iv, VCDecRetStr(iv));
            return ZV_ERR_VDEC_NOT_SUPPORT;
        }
        VLOG_CR("VCDecInit FAILED! %d %s", iv, VCDecRetStr(iv));
        return ZV_ERR_VDEC_RUN_ERROR;
    }
    VLOG_DBG("VCDecInit init success!");
    DecInput in{};
    DecOutput out{};
    DecSequenceInfo info{};
    in.head.group = static_cast<ZV_U32>(VdGrp);
    in.head.zv_ep.u64PTS = S->u64PTS;
    in.head.zv_ep.u64PrivateData = S->u64PrivateData;
    for (ZV_U32 i = 0; i < ZV_PPU_MAX_UNITS; ++i) in.head.ppFrmEnabled[i] = 1;
    out.strm_curr_pos = S->pu8Addr;
    out.data_left = S->u32StreamPackLen;
    ZV_S32 result = ZV_ERR_VDEC_RUN_ERROR;
    while (true) {
        if (out.data_left > S->u32StreamPackLen) {
            VLOG_CR("->data_left:0x%x > ->u32StreamPackLen:0x%x ", out.data_left, S->u32StreamPackLen);
            result = ZV_ERR_VDEC_RUN_ERROR;
            break;
        }
        in.stream = out.strm_curr_pos;
        in.strm_len = out.data_left;
        const ZV_S32 rv = VCDecStreamCheck(w, &out, &in, &info);
        VLOG_DBG("VCDecStreamCheck ret:%d %s", rv, VCDecRetStr(rv));
        VLOG_DBG("info->num_of_ref_frames:%d, ->sps_num_ref_frames:%d, ->pic_width:%d, ->pic_height:%d, ->bit_depth_luma:%d",
                 info.num_of_ref_frames, info.sps_num_ref_frames, info.pic_width, info.pic_height, info.bit_depth_luma);
        // DEC_HDRS_RDY, DEC_DP_HDRS_RDY; headers without a sequence size (a picture parameter set
        // after a sequence header the core refused) answer nothing: the search goes on
        if ((rv == 4 || rv == 5) && (info.pic_width == 0 || info.pic_height == 0)) {
            VLOG_WARN("VCDecStreamCheck ret:%d %s without a sequence size", rv, VCDecRetStr(rv));
        } else if (rv == 4 || rv == 5) {
            // the coded size in whole 16 x 16 blocks, as a group's maximum counts it (an HEVC
            // sequence of 1080 lines of luma samples is 1088, as H.264's whole macroblocks)
            B->u32Width = (info.pic_width + 15) & ~15u;
            B->u32Height = (info.pic_height + 15) & ~15u;
            B->u32RefFramesNum = info.sps_num_ref_frames;
            B->u32BitDepthY = B->u32BitDepthC = info.bit_depth_luma;
            result = 0;
            break;
        }
        if (rv == -8) {
            VLOG_ERR("VCDecStreamCheck ret:%d %s", rv, VCDecRetStr(rv));
            result = ZV_ERR_VDEC_NOT_SUPPORT;
            break;
        }
        // the buffer used up, or a pass that read nothing (it would answer the same for ever)
        if (out.data_left == 0 || (out.strm_curr_pos == in.stream && out.data_left == in.strm_len)) {
            VLOG_WARN("VCDecDecode rv:%d %s. dataleft:%d", rv, VCDecRetStr(rv), out.data_left);
            result = ZV_ERR_VDEC_STRM_ERROR;
            break;
        }
    }
    VLOG_DBG("pstBitStreamInfo->u32RefFramesNum:%d, ->u32Width:%d, ->u32Height:%d", B->u32RefFramesNum, B->u32Width, B->u32Height);
    VCDecRelease(w);
    return result;
}
