// ZV_VDEC_JpegDecodeOneFrame and ZV_VDEC_ExtractStreamHeaderInfo: one JPEG picture into the
// caller's buffer, and the sequence header of an H.264 or H.265 buffer, without a group, on the
// table entries 165 and 166.
#include "vdec_onefrm.h"

#include <cerrno>
#include <cstring>

#include "vdec_base.h"
#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_module.h"

// The codec adapter's parser; weak, so that the group layer links without the adapter.
extern "C" ZV_S32 ZV_CdcDecExtractStreamHeaderInfo(ZV_S32 VdGrp, DARUDEDWL* dwl, const ZV_VDEC_API_STREAM_T* pstStream,
                                                   ZV_PAYLOAD_TYPE_E enCodecType, ZV_VDEC_BITSTREAM_INFO_T* pstBitStreamInfo)
    __attribute__((weak));

namespace {

// Offers two calls that need no group: decoding one JPEG picture and reading a stream header. Both
// follow the same path: module check, argument checks, a mutex, the daemon context, then the work
// itself between registering and removing a temporary base record. Each call has its own reserved
// slot and its own mutex, so a decode and a header parse do not wait for each other, while two
// calls of the same kind run one after the other. The first error met is normally the one
// returned, but a failed unlock at the end replaces it.
constexpr ZV_S32 code(unsigned c) { return static_cast<ZV_S32>(c); }
constexpr ZV_S32 k_null = code(ZV_ERR_VDEC_NULL_PTR);
constexpr ZV_S32 k_illegal = code(ZV_ERR_VDEC_ILLEGAL_PARAM);
constexpr ZV_S32 k_not_support = code(ZV_ERR_VDEC_NOT_SUPPORT);
constexpr ZV_S32 k_os = code(ZV_ERR_VDEC_OS);
// Both slots lie above the default group count of 164 and below ZV_VDEC_GRP_SLOT_NUM, which is
// 167, so they are the last two valid indexes.
constexpr ZV_S32 k_onefrm_slot = 165, k_header_slot = 166;
// Smallest crop width and height accepted, in pixels; 48 itself passes.
constexpr ZV_S32 k_min_crop = 48;

// One lock for the whole process, because all one-frame decodes share slot 165 and its base
// record. It is initialised statically and so needs no setup call.
pthread_mutex_t s_VdecOneFrmMutex = PTHREAD_MUTEX_INITIALIZER;

// Checks the request before any lock is taken or slot used. A null request gives the null pointer
// code, while null or zero addresses inside it give the illegal parameter code.
ZV_S32 check_param(const ZV_VDEC_DEC_ONE_FRM_T* p) {
    if (!p) {
        VLOG_CR("pstParam == NULL");
        return k_null;
    }
    const ZV_VDEC_API_STREAM_T& s = p->stStream;
    if (s.u64PhyAddr == 0) {
        VLOG_CR("pstStream->u64PhyAddr == 0");
        return k_illegal;
    }
    if (!s.pu8Addr) {
        VLOG_CR("pstStream->pu8Addr == NULL");
        return k_illegal;
    }
    if (s.u32StreamPackLen == 0) {
        VLOG_CR("pstStream->u32StreamPackLen == 0");
        return k_illegal;
    }
    const ZV_VIDEO_FRAME_T& f = p->stFrame;
    // Two planes are required for every accepted format, each with a physical and a virtual
    // address; further planes are not looked at.
    if (f.u64PhyAddr[0] == 0 || f.u64PhyAddr[1] == 0) {
        VLOG_CR("invalid phyAddr. u64PhyAddr[0]=0x%llx, u64PhyAddr[1]=0x%llx", static_cast<unsigned long long>(f.u64PhyAddr[0]),
                static_cast<unsigned long long>(f.u64PhyAddr[1]));
        return k_illegal;
    }
    if (f.u64VirAddr[0] == 0 || f.u64VirAddr[1] == 0) {
        VLOG_CR("invalid virAddr. u64VirAddr[0]=0x%llx, u64VirAddr[1]=0x%llx", static_cast<unsigned long long>(f.u64VirAddr[0]),
                static_cast<unsigned long long>(f.u64VirAddr[1]));
        return k_illegal;
    }
    const int mode = static_cast<int>(p->enOutputMode), fmt = static_cast<int>(p->enImgFormat);
    // Modes 0 and 1 are accepted, and mode 1 is the one that uses the crop fields; in mode 0 their
    // content is ignored.
    if (mode != 0 && mode != 1) {
        VLOG_CR("Prohibit enOutputMode=%d >= ZV_VDEC_OUTPUT_SCALE", mode);
        return k_not_support;
    }
    if (fmt != 0 && fmt != 3 && fmt != 4) {
        VLOG_CR("Unsupport enImgFormat:%d", fmt);
        return k_not_support;
    }
    if (mode == 1) {
        const int x = f.s16CropX, y = f.s16CropY, w = f.s16CropWidth, h = f.s16CropHeight;
        if (x < 0 || y < 0 || w < 0 || h < 0) {
            VLOG_CR("Invalid crop param. cropX:%d, cropY:%d, cropW:%d, cropH:%d", x, y, w, h);
            return k_illegal;
        }
        // Runs before the evenness test, so a 64 by 47 crop is reported as out of range and not as
        // odd.
        if (w < k_min_crop || h < k_min_crop) {
            VLOG_CR("output crop param out of range[%d %d]: cropW:%d, cropH:%d", k_min_crop, k_min_crop, w, h);
            return k_illegal;
        }
        // The lowest bit of the combined value is set as soon as one of the four numbers is odd.
        // With x 2, y 0, w 64 and h 49 the result is 1 and the crop is refused.
        if ((x | y | w | h) & 1) {
            VLOG_CR("crop param must be even. cropX:%d, cropY:%d, cropW:%d, cropH:%d", x, y, w, h);
            return k_illegal;
        }
    }
    return 0;
}

// Runs `step` with a base record registered for `slot`, which goes again in every case.
template <typename F>
ZV_S32 with_base(ZV_S32 slot, F step) {
    // The record lives on this stack frame, so it has to be deregistered before the function
    // returns. That is why step runs in here and must not leave work behind that still uses the
    // slot.
    ZV_VDEC_BASE_T base;
    std::memset(&base, 0, sizeof(base));
    VLOG_NOTICE("VdGrp=%d, before ZV_VdecBaseInit", slot);
    ZV_S32 rc = ZV_VdecBaseInit(slot, &base);
    // Nothing was registered in this case, so step is not run and no deinit follows.
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, _VdecBaseInit failed! s32Ret=0x%x", slot, rc);
        return rc;
    }
    rc = step();
    VLOG_NOTICE("VdGrp=%d, before ZV_VdecBaseDeinit", slot);
    const ZV_S32 d = ZV_VdecBaseDeinit(slot);
    if (d != 0) VLOG_CR("VdGrp=%d, _VdecBaseDeinit failed! s32Ret=0x%x", slot, d);
    // The error of the step wins over one from the cleanup; a cleanup error is returned only when
    // the step succeeded, and otherwise appears just in the log.
    return rc != 0 ? rc : d;
}

}  // namespace

extern "C" {

// Blocks until the picture is done or has failed, and may first wait for another thread's
// one-frame decode. The picture goes into the frame buffers named in pstParam, so these must stay
// valid for the whole call.
ZV_S32 ZV_VDEC_JpegDecodeOneFrame(ZV_VDEC_DEC_ONE_FRM_T* pstParam) {
    VLOG_INFO("[SDK_API] enter!");
    ZV_S32 rc = _zv_vdec_gstdec_check_grpless();
    if (rc != 0) {
        VLOG_CR("VdGrp=%d, gstdec_check failed!", ZV_VDEC_GRPLESS_ID);
        return rc;
    }
    if ((rc = check_param(pstParam)) != 0) {
        VLOG_CR("_vdec_chk_oneFrm_param failed!");
        return rc;
    }
    int e = pthread_mutex_lock(&s_VdecOneFrmMutex);
    if (e != 0) {
        VLOG_CR("pthread_mutex_lock failed! 0x%x", e);
        return k_os;
    }
    // Fetched under the mutex. From here on failures are kept in rc instead of returned, so that
    // every path reaches the unlock below.
    ZV_VDEC_DAEM_CTX_T* d = _zv_vdec_daemon_get();
    if (!d) {
        VLOG_CR("Please call Vdec Init first");
        rc = code(ZV_ERR_VDEC_SYS_NOTREADY);
    } else {
        // The lambda captures by reference, which is sound because with_base calls it before
        // returning. It uses the daemon's JPEG device instance, whereas the header parse uses
        // pVdecDwl.
        rc = with_base(k_onefrm_slot, [&] {
            VLOG_NOTICE("VdGrp=%d, before ZV_Vdec_DecOneFrm", k_onefrm_slot);
            const ZV_S32 r = ZV_Vdec_DecOneFrm(k_onefrm_slot, pstParam, static_cast<DARUDEDWL*>(d->pJdecDwl));
            if (r != 0) VLOG_CR("VdGrp=%d, ZV_Vdec_DecOneFrm FAILED! 0x%x %s", k_onefrm_slot, r, ZV_VdecRetStr(r));
            return r;
        });
    }
    if (rc != 0)
        VLOG_CR("decOneFrame failed! 0x%x %s!", rc, ZV_VdecRetStr(rc));
    else
        VLOG_INFO("[SDK_API] run done!");
    // An unlock failure returns the OS error even if the picture was decoded.
    if ((e = pthread_mutex_unlock(&s_VdecOneFrmMutex)) != 0) {
        VLOG_CR("Vpthread_mutex_unlock failed! 0x%x", e);
        return k_os;
    }
    return rc;
}

// The header parse belongs to a codec adapter: without one the call is not supported.
ZV_S32 ZV_VDEC_ExtractStreamHeaderInfo(const ZV_VDEC_API_STREAM_T* pstStreamBuf, ZV_PAYLOAD_TYPE_E enVideoType,
                                       ZV_VDEC_BITSTREAM_INFO_T* pstBitStreamInfo) {
    // Arguments are checked in the order type, output, stream, address, length, so an unsupported
    // type is reported even when the pointers are null as well. Unlike the JPEG call, a null
    // pu8Addr gives the null pointer code here, and the physical address is not tested.
    VLOG_INFO("[SDK_API] enter!");
    ZV_S32 rc = _zv_vdec_gstdec_check_grpless();
    if (rc != 0) {
        VLOG_CR("gstdec_check failed!");
        return rc;
    }
    if (enVideoType != PT_H264 && enVideoType != PT_H265) {
        VLOG_CR("Unsupport enVideoType:%d, just support PT_H264 or PT_H265", static_cast<int>(enVideoType));
        return k_not_support;
    }
    if (!pstBitStreamInfo) {
        VLOG_CR("pstBitStreamInfo == NULL");
        return k_null;
    }
    if (!pstStreamBuf) {
        VLOG_CR("pstStreamBuf == NULL");
        return k_null;
    }
    if (!pstStreamBuf->pu8Addr) {
        VLOG_CR("pstStreamBuf->pu8Addr == NULL");
        return k_null;
    }
    if (pstStreamBuf->u32StreamPackLen == 0) {
        VLOG_CR("pstStreamBuf->u32StreamPackLen == 0");
        return k_illegal;
    }
    ZV_VDEC_CTX_T* ctx = _zv_vdec_gstdec_get();
    if (!ctx) {
        VLOG_CR("VdGrp=%d, Please call ZV_VDEC_Init first!", k_header_slot);
        return code(ZV_ERR_VDEC_NOT_INIT);
    }
    // This mutex belongs to the module context, not to the file, so the context has to be found
    // first. It keeps parses on slot 166 one at a time.
    int e = pthread_mutex_lock(&ctx->mtxStmHeader);
    if (e != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_lock failed! %d", k_header_slot, -1, e);
        // EINVAL, which pthread calls use for an invalid mutex, is reported as
        // ZV_ERR_VDEC_UNEXIST; other failures become the OS error. The unlock below maps its
        // errors the same way.
        return e == EINVAL ? code(ZV_ERR_VDEC_UNEXIST) : k_os;
    }
    ZV_VDEC_DAEM_CTX_T* d = _zv_vdec_daemon_get();
    if (!d) {
        VLOG_CR("Please call Vdec Init first");
        rc = code(ZV_ERR_VDEC_SYS_NOTREADY);
    } else {
        rc = with_base(k_header_slot, [&] {
            // The weak symbol is null when no adapter is linked, and calling it then would crash.
            // The test sits inside the step, so the base record is still registered and removed
            // around the not-supported result.
            const ZV_S32 r = ZV_CdcDecExtractStreamHeaderInfo
                                 ? ZV_CdcDecExtractStreamHeaderInfo(k_header_slot, static_cast<DARUDEDWL*>(d->pVdecDwl), pstStreamBuf, enVideoType, pstBitStreamInfo)
                                 : k_not_support;
            if (r != 0) VLOG_CR("_CdcDecExtractStreamHeaderInfo FAILED! 0x%x %s", r, ZV_VdecRetStr(r));
            return r;
        });
    }
    if ((e = pthread_mutex_unlock(&ctx->mtxStmHeader)) != 0) {
        VLOG_CR("VdGrp=%d, VdChn=%d, pthread_mutex_unlock failed! %d", k_header_slot, -1, e);
        return e == EINVAL ? code(ZV_ERR_VDEC_UNEXIST) : k_os;
    }
    if (rc == 0)
        VLOG_INFO("[SDK_API] run done!");
    else
        VLOG_ERR("[SDK_API] ERROR_CODE:0x%x %s, run FAILED!", rc, ZV_VdecRetStr(rc));
    return rc;
}

}  // extern "C"
