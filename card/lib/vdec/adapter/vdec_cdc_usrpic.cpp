// The channels' user pictures handed to the codec as one output picture set: the codec puts it
// behind the pictures it holds, and the output thread delivers it marked as the user picture.
#include <cstring>

#include "vdec_base.h"
#include "vdec_cdc.h"
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_log.h"

namespace {

// Describes the group's stored user frames to the codec as one picture set. ZV_CdcDecInsertUsrPic
// walks the channels, has fill describe each enabled one in the slot of the same index, then
// pushes the set in a single call. Addresses and geometry are passed on; no pixels are copied
// here. A frame that fill refuses ends the call before the push, so the codec is never handed a
// partly filled set.
constexpr ZV_S32 k_null = static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_not_support = static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_SUPPORT);
constexpr ZV_S32 k_run = static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
constexpr ZV_S32 k_fmt_nv12 = 3, k_fmt_nv21 = 4;           // the picture formats of the API
constexpr ZV_U32 k_out_nv12 = 23, k_out_nv21 = 67;         // the codec's output formats

// Channel c's picture from the stored user frame; k_not_support for a format the codec lacks.
ZV_S32 fill(ZV_U32 g, ZV_U32 c, const ZV_VIDEO_FRAME_INFO_T& u, DecPicture* p) {
    const ZV_VIDEO_FRAME_T& v = u.stVFrame;
    const ZV_S32 fmt = static_cast<ZV_S32>(v.enImgFormat);
    // Tested before p is touched, so a refused frame leaves its slot as the caller zeroed it.
    if (fmt != k_fmt_nv12 && fmt != k_fmt_nv21) {
        VLOG_CR("VdGrp=%d, VdChn=%d, Unknown enImgFormat:0x%x", g, c, fmt);
        return k_not_support;
    }
    DwlLinearBuf* planes[3] = {&p->luma, &p->chroma, &p->plane3};
    for (int k = 0; k < 3; ++k) {
        planes[k]->bus_address = v.u64PhyAddr[k];
        planes[k]->virtual_address = reinterpret_cast<ZV_VOID*>(static_cast<uintptr_t>(v.u64VirAddr[k]));
        planes[k]->BlkId = v.u32BlkId[k];
    }
    p->pic_width = v.u32Width;
    p->pic_height = v.u32Height;
    // Both planes take the first stride: an interleaved CbCr row holds as many bytes as a luma
    // row.
    p->pic_stride = p->pic_stride_ch = v.u32PicStride[0];
    p->output_format = fmt == k_fmt_nv12 ? k_out_nv12 : k_out_nv21;
    // Sizes follow the stride, not the width: stride 1920 and height 1080 give 2073600 bytes of
    // luma, and the 4:2:0 chroma is half of that, 1036800.
    p->luma.size = p->luma.logical_size = v.u32PicStride[0] * v.u32Height;
    p->chroma.size = p->chroma.logical_size = p->luma.size / 2;
    p->head.zv_ep.u64PTS = v.u64PTS;
    p->head.zv_ep.u64PrivateData = v.u64PrivateData;
    p->head.u64UserData = v.u64UserData;
    p->head.zv_ep.u64SeqNum = v.u64SeqNum;
    p->head.group = g;
    p->bUsrPicFrm = 1;
    p->bInsertUsrPic = 1;
    // Only channel c's own flag is set; the others stay 0 from the caller's memset.
    p->head.ppFrmEnabled[c] = 1;
    VLOG_DBG("VdGrp=%d, VdChn=%d, .u64PhyAddr[0]:0x%lx, .u64PTS:%lld, .enImgFormat:%d, .u32FrameSize:%d, .u32Width:%d "
             ".u64SeqNum:%d, .u32BlkId[0]:0x%x",
             g, c, static_cast<unsigned long>(v.u64PhyAddr[0]), static_cast<long long>(v.u64PTS), fmt, v.u32FrameSize,
             v.u32Width, static_cast<int>(v.u64SeqNum), v.u32BlkId[0]);
    return 0;
}

}  // namespace

extern "C" ZV_S32 ZV_CdcDecInsertUsrPic(ZV_U32 VdGrp, ZV_VDEC_GRP_OBJ_T* pGrpObj) {
    if (!pGrpObj) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    ZV_VDEC_GRP_ENG_T* p = ZV_VdecGrpEng(pGrpObj);
    auto* w = static_cast<VCDecDecoderWrapper*>(p->stDecInst.pDecInst);
    if (!w) {
        VLOG_CR("VdGrp=%d, input ptr == NULL!", VdGrp);
        return k_null;
    }
    DecPictureSet set;
    std::memset(&set, 0, sizeof(set));
    const ZV_U32 n = pGrpObj->uMaxChnNum < ZV_VDEC_GRP_CHN_MAX ? pGrpObj->uMaxChnNum : ZV_VDEC_GRP_CHN_MAX;
    for (ZV_U32 c = 0; c < n; ++c) {
        // A skipped channel keeps an all-zero slot. With no channel enabled the set is still
        // pushed, empty.
        if (!p->stUsrPic.bEnable[c]) continue;
        const ZV_S32 rc = fill(VdGrp, c, p->stUsrPic.stFrmInfo[c], &set.pictures[c]);
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, _vdec_chn_usrPicInfo_fill err!", VdGrp, c);
            return rc;
        }
        VLOG_INFO("VdGrp=%d, VdChn=%d, bInsertUsrPic:%d", VdGrp, c, set.pictures[c].bInsertUsrPic);
    }
    const ZV_S32 rc = VCDecPushUsrPic(w, &set);
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, VCDecPushUsrPic FAILED! %d %s", VdGrp, rc, VCDecRetStr(rc));
        // The codec's own code goes to the log only; the caller sees the adapter's run error.
        return k_run;
    }
    VLOG_INFO("VdGrp=%d, VCDecPushUsrPic ret:%s", VdGrp, VCDecRetStr(rc));
    return 0;
}
