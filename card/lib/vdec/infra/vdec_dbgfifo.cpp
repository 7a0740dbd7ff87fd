// The debug frame FIFO of the decoder driver: the five exported calls, the node opening and the
// pushes of decoded pictures. One debug descriptor per process.
#include "vdec_dbgfifo.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "dwl_ioctl.h"
#include "quil_dev.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "zv_sys_api.h"

namespace {

std::atomic<int> g_debug_fd{-1};

constexpr ZV_U32 k_max_grp = ZV_VDEC_MAX_GRP_NUM - 1;

// The argument checks in their order.
ZV_S32 check_args(ZV_U32 grp, ZV_U32 chn, ZV_S32 mod) {
    if (grp > k_max_grp) {
        VLOG_CR("VdGrp=%d, over range [0, %d]", grp, ZV_VDEC_MAX_GRP_NUM);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_GRPID);
    }
    if (mod == ZV_ID_VDEC || mod == ZV_ID_JDEC) {
        const ZV_U32 chns = mod == ZV_ID_VDEC ? 3u : 1u;
        if (chn >= chns) {
            VLOG_CR("VdChn=%d, over range [0, %d]", chn, chns);
            return static_cast<ZV_S32>(ZV_ERR_VDEC_INVALID_CHNID);
        }
        return 0;
    }
    VLOG_CR("VdGrp=%d, VdChn=%d, enModId:%d != (ZV_ID_VDEC:%d or ZV_ID_JDEC:%d) ", grp, chn, mod, ZV_ID_VDEC,
            ZV_ID_JDEC);
    return static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM);
}

ZV_S32 check_frame_args(ZV_U32 grp, ZV_U32 chn, const ZV_VIDEO_FRAME_INFO_T* frame) {
    if (grp > k_max_grp) return check_args(grp, chn, ZV_ID_VDEC);
    if (!frame) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pstFrameInfo == NULL", grp, chn);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    return check_args(grp, chn, frame->enModId);
}

int control(int fd, unsigned long code, ZV_U32 grp, ZV_U32 chn, ZV_U32 depth, ZV_U32* blk) {
    DbgFifoCtrlRecord rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.group = grp;
    rec.channel = chn;
    rec.depth = depth;
    int rc = quil_dev_ioctl(fd, code, &rec);
    if (rc == 0 && blk) *blk = rec.blk_id;
    return rc;
}

ZV_S32 video_format(ZV_U32 code) {
    switch (code) {
        case 21:
        case 23: return 3;
        case 67: return 4;
        case 22:
        case 25: return 42;
        case 24: return 40;
        case 48:
        case 54: return 32;
        default: return 0;  // 46, 53 grey and every other code
    }
}

ZV_S32 jpeg_format(ZV_U32 code) {
    switch (code) {
        case 23: return 3;
        case 67: return 4;
        case 46: return 0;
        default: VLOG_CR("Unknown Image format:%d", code); return 0;
    }
}

void fill_frame(const DecPicture& pic, ZV_S32 format, ZV_VIDEO_FRAME_T* f) {
    f->u32Width = pic.pic_width;
    f->u32Height = pic.pic_height;
    f->enImgFormat = static_cast<ZV_IMG_FORMAT_E>(format);
    if (pic.compress_level) {
        f->stCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSY;
        f->stCompressInfo.u32CompressLevel = pic.compress_level;
    }
    f->u32PicStride[0] = pic.pic_stride;
    f->u32PicStride[1] = pic.pic_stride_ch;
    f->u64PhyAddr[0] = pic.luma.bus_address;
    f->u64PhyAddr[1] = pic.chroma.bus_address;
    f->u32BlkId[0] = pic.luma.BlkId;
    f->u32BlkId[1] = pic.chroma.BlkId;
}

}  // namespace

ZV_S32 VdecGetFd(ZV_U32 grp, ZV_U32 chn, ZV_MOD_ID_E mod) {
    const char* node = mod == ZV_ID_VDEC ? ZV_VDEC_DEV_NODE : mod == ZV_ID_JDEC ? ZV_JDEC_DEV_NODE : nullptr;
    if (!node) {
        VLOG_CR("VdGrp=%d, VdChn=%d, invalid decoder type =%d.", grp, chn, mod);
        return -1;
    }
    int fd = quil_dev_open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, open %s failed, please insmod zv_vdec.ko or zv_jdec.ko!", grp, chn, node);
        return -1;
    }
    return fd;
}

ZV_S32 ZV_VDEC_DebugFifo_Init(ZV_U32 grp, ZV_U32 chn, ZV_MOD_ID_E mod) {
    if (ZV_S32 rc = check_args(grp, chn, mod)) return rc;
    // A second initialisation reuses the open descriptor: opening again would leak it.
    int fd = g_debug_fd.load();
    if (fd < 0) {
        fd = VdecGetFd(grp, chn, mod);
        if (fd < 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, type %d get fd failed!", grp, chn, mod);
            return static_cast<ZV_S32>(ZV_ERR_VDEC_SYS_NOTREADY);
        }
        int expected = -1;
        if (!g_debug_fd.compare_exchange_strong(expected, fd)) {  // another thread opened it first
            quil_dev_close(fd);
            fd = expected;
        }
    }
    int rc = control(fd, ZV_VDEC_IOC_DBGFIFO_CREATE, grp, chn, 0, nullptr);
    if (rc != 0) {
        VLOG_CR("Vdec Grp %d, Chn %d: create debug kfifo err.", grp, chn);
        return rc;
    }
    return 0;
}

ZV_S32 ZV_VDEC_DebugFifo_DeInit(ZV_U32 grp, ZV_U32 chn, ZV_MOD_ID_E mod) {
    if (ZV_S32 rc = check_args(grp, chn, mod)) return rc;
    int fd = g_debug_fd.exchange(-1);
    if (fd < 0) return 0;
    int rc = control(fd, ZV_VDEC_IOC_DBGFIFO_FREE, grp, chn, 0, nullptr);
    if (rc != 0) VLOG_CR("Vdec Grp %d: free debug kfifo err.", grp);
    quil_dev_close(fd);
    return rc;
}

ZV_S32 ZV_VDEC_SetDebugFifoDepth(ZV_U32 grp, ZV_U32 chn, ZV_MOD_ID_E mod, ZV_U32 depth) {
    ZV_S32 rc = check_args(grp, chn, mod);
    if (rc == 0) {
        if (control(g_debug_fd.load(), ZV_VDEC_IOC_DBGFIFO_DEPTH, grp, chn, depth, nullptr) == 0) {
            VLOG_INFO("ZV_VDEC_SetDebugFIFODepth successfully GRP:%d, CHN:%d", grp, chn);
            VLOG_INFO("VdGrp=%d, VdChn=%d, SetDumpFifoDepth, run done!", grp, chn);
            return 0;
        }
        VLOG_CR("VdGrp=%d, VdChn=%d, debug fifo is empty.", grp, chn);
        rc = static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_SUPPORT);
    }
    VLOG_CR("VdGrp=%d, VdChn=%d, SetDumpFifoDepth failed ! 0x%x!", grp, chn, rc);
    return rc;
}

ZV_S32 ZV_VDEC_GetDebugFifoFrame(ZV_U32 grp, ZV_U32 chn, ZV_VIDEO_FRAME_INFO_T* frame) {
    ZV_S32 rc = check_frame_args(grp, chn, frame);
    if (rc == 0) {
        ZV_U32 blk = 0;
        if (control(g_debug_fd.load(), ZV_VDEC_IOC_DBGFIFO_GET, grp, chn, 0, &blk) != 0) {
            VLOG_CR("VdGrp=%d, VdChn=%d, debug fifo is empty.", grp, chn);
            rc = static_cast<ZV_S32>(ZV_ERR_VDEC_BUF_EMPTY);
        } else if (const ZV_VOID* meta = ZV_POOL_GetMetaVirAddr(blk)) {
            std::memcpy(&frame->stVFrame, meta, sizeof(frame->stVFrame));
            VLOG_INFO("VdGrp=%d, VdChn=%d, GetDumpFifoFrame successfully  PhyAddr:%llx", grp, chn,
                      static_cast<unsigned long long>(frame->stVFrame.u64PhyAddr[0]));
            return 0;
        } else {
            VLOG_CR("VdGrp=%d, VdChn=%d, failed to get frame info from metadata", grp, chn);
            rc = static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
        }
    }
    VLOG_CR("GetDumpFifoFrame failed GRP:%d, CHN:%d! 0x%x!", grp, chn, rc);
    return rc;
}

ZV_S32 ZV_VDEC_ReleaseDebugFifoFrame(ZV_U32 grp, ZV_U32 chn, const ZV_VIDEO_FRAME_INFO_T* frame) {
    ZV_S32 rc = check_frame_args(grp, chn, frame);
    if (rc == 0) {
        ZV_S32 drc = ZV_POOL_DecreaseRefCnt_Inter(frame->stVFrame.u32BlkId[0], frame->enModId);
        if (drc == 0) {
            VLOG_DBG("VdGrp=%d, VdChn=%d, ReleaseDumpFifoFrame successfully ", grp, chn);
            VLOG_INFO("VdGrp=%d, VdChn=%d, ReleaseDumpFifoFrame successfully ", grp, chn);
            return 0;
        }
        VLOG_CR("VdGrp=%d, VdChn=%d, DecreaseRefCnt_Inter err(0x%x).", grp, chn, drc);
        rc = static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR);
    }
    VLOG_CR("VdGrp=%d, VdChn=%d, ReleaseDumpFifoFrame failed! 0x%x!", grp, chn, rc);
    return rc;
}

ZV_VOID VdecDebugFifoVideoRecord(ZV_U32 grp, const DecPictureSet* pics, DbgFifoVideoPush* rec) {
    std::memset(rec, 0, sizeof(*rec));
    rec->group = grp;
    for (ZV_U32 i = 0; i < ZV_PPU_MAX_UNITS; ++i) {
        const DecPicture& pic = pics->pictures[i];
        if (!pic.head.ppFrmEnabled[i]) continue;
        ZV_VIDEO_FRAME_T* f = &rec->frames[i].stVFrame;
        fill_frame(pic, video_format(pic.output_format), f);
        f->u32TimeRef = pic.pic_id;
        f->u32FrameSize = pic.luma.size + pic.chroma.size;
    }
    rec->frames[2].enModId = ZV_ID_VDEC;
}

ZV_VOID VdecDebugFifoJpegRecord(ZV_U32 grp, const DecPicture* pic, DbgFifoJpegPush* rec) {
    std::memset(rec, 0, sizeof(*rec));
    rec->group = grp;
    fill_frame(*pic, jpeg_format(pic->output_format), &rec->frame.stVFrame);
    rec->frame.enModId = ZV_ID_JDEC;
}

ZV_VOID VdecSendFrameInfoToDebugFifo(ZV_U32 grp, ZV_S32 fd, const DecPictureSet* pics) {
    if (!pics) return VLOG_ASSERT();
    DbgFifoVideoPush rec;
    VdecDebugFifoVideoRecord(grp, pics, &rec);
    int rc = quil_dev_ioctl(fd, _VDEC_IOCG_DEBUG_FIFO_PUSH, &rec);
    if (rc != 0) VLOG_CR("Vdec %d: _VDEC_IOCG_DEBUG_FIFO_PUSH error:%d.", grp, rc);
}

ZV_VOID JdecSendFrameInfoToDebugFifo(ZV_U32 grp, ZV_S32 fd, const DecPicture* pic) {
    if (!pic) return VLOG_ASSERT();
    DbgFifoJpegPush rec;
    VdecDebugFifoJpegRecord(grp, pic, &rec);
    int rc = quil_dev_ioctl(fd, ZV_JDEC_IOC_DBGFIFO_PUSH, &rec);
    if (rc != 0) VLOG_CR("Jdec %d: JdecSendFrameInfoToDebugFifo error s32Ret=0x%x.", grp, rc);
}
