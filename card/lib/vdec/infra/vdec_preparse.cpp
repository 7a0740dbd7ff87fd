// Picture starts of H.264/HEVC byte streams, the H.264 SPS pre-parser, the output frame-rate
// control and output pacing.
#include "vdec_preparse.h"

#include <cerrno>
#include <ctime>

#include "vdec_codes.h"
#include "vdec_log.h"
#include "vdec_outputf.h"
#include "zv_sys_api.h"

namespace {

// Rates in thousandths of a frame per second, toward zero; negative and NaN rates are 0.
ZV_U32 milli_rate(ZV_F32 rate) {
    // Widening to double first keeps the product exact: 29.97f lies slightly below 29.97, gives
    // 29969.999 and ends as 29969.
    const double v = static_cast<double>(rate) * 1000.0;
    if (!(v > 0.0)) return 0;
    // Converting a double outside the 32-bit range to ZV_U32 is undefined, so larger rates and
    // infinity stop at the maximum first.
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<ZV_U32>(v);
}

// Bits of an SPS after its NAL header; emulation-prevention bytes stay, bits past the end are 1.
class sps_bits {
public:
    sps_bits(const ZV_U8* p, ZV_U32 len) : p_(p), len_(len) {}
    // Takes bits from the top of each byte down and moves pos_ on even past the end. The ones
    // delivered there make ue() stop at once with 0, so parsing a cut SPS still ends.
    ZV_U32 bit() {
        const ZV_U64 byte = pos_ >> 3;
        ZV_U32 b = 1;
        if (byte < len_) b = (p_[byte] >> (7 - (pos_ & 7))) & 1u;
        ++pos_;
        return b;
    }
    ZV_U32 bits(int n) {
        ZV_U32 v = 0;
        for (int k = 0; k < n; ++k) v = (v << 1) | bit();
        return v;
    }
    bool beyond() const { return (pos_ >> 3) >= len_; }
    // Exp-Golomb code: counts the zeros before the first 1, then reads that many bits more. For
    // 00101 zeros is 2, the suffix is 01 and the result is 4 - 1 + 1 = 4. The longest accepted
    // prefix, 31 zeros, gives at most 0xFFFFFFFE, so 0xFFFFFFFF can only mean a code that did not
    // end.
    ZV_U32 ue() {
        int zeros = 0;
        while (bit() == 0) {
            if (++zeros > 31) return 0xFFFFFFFFu;  // cannot end within 32 bits
        }
        if (zeros == 0) return 0;
        return static_cast<ZV_U32>((1ull << zeros) - 1 + bits(zeros));
    }
    // Codes 1, 2, 3, 4 become 1, -1, 2, -2; 0 stays 0.
    ZV_S32 se() {
        const ZV_U32 k = ue();
        return (k & 1u) ? static_cast<ZV_S32>((k + 1) / 2) : -static_cast<ZV_S32>(k / 2);
    }

private:
    const ZV_U8* p_;
    ZV_U32 len_;
    ZV_U64 pos_ = 0;
};

// Reads the deltas only to move the bit position. Once next becomes 0 the list holds no more
// deltas: a first delta of -8 gives (8 - 8 + 256) % 256 = 0, and the remaining entries read
// nothing.
void skip_scaling_list(sps_bits& b, int size) {
    ZV_S32 last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) next = (last + b.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

// Table E-1 of H.264: sample aspect ratios for aspect_ratio_idc 0 to 16.
const ZV_U32 kSar[17][2] = {{0, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                            {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                            {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

}  // namespace

// Scans backwards, so the first match is the last start code. `one` remembers a 01 with only zeros
// met since. In 65 00 00 00 01 41 the 01 at index 4 sets it, the zeros at 3 and 2 make zc 2, and
// the zero at 1 extends the code: the result is 1 with a count of 3.
extern "C" ZV_U32 ZV_VdecFindLastStartCode(const ZV_U8* pData, ZV_U32 u32Len, ZV_U32* pZeroCnt) {
    ZV_U32 zc = 0;
    if (pZeroCnt != nullptr) *pZeroCnt = 0;
    if (pData == nullptr || u32Len == 0) return 0;
    bool one = false;
    for (ZV_U32 k = u32Len; k-- > 0;) {
        const ZV_U8 c = pData[k];
        if (c == 0x01) {
            zc = 0;
            one = true;
        } else if (c != 0x00) {
            zc = 0;
            one = false;
        } else {
            ++zc;
            if (zc == 2 && one) {
                if (k == 0) return 0;
                if (pData[k - 1] == 0x00) {
                    if (pZeroCnt != nullptr) *pZeroCnt = 3;
                    return k - 1;
                }
                if (pZeroCnt != nullptr) *pZeroCnt = 2;
                return k;
            }
            if (!one && zc > 3) zc = 3;
        }
    }
    return 0;
}

// u32Pos is the NAL header byte, and the caller must ensure that one more byte (H.264) or two more
// (HEVC) can be read. In H.264 a leading 1 bit is the Exp-Golomb code of first_mb_in_slice 0; in
// HEVC the bit after the two-byte header is first_slice_segment_in_pic_flag. For example 65 88 is
// type 5 with the top bit set, so 1.
extern "C" ZV_S32 ZV_VdecNalFirstSliceCheck(const ZV_U8* pData, ZV_U32 u32Pos, ZV_S32 s32PayloadType) {
    if (pData == nullptr) return 0;
    if (s32PayloadType == PT_H264) {
        const ZV_U32 type = pData[u32Pos] & 0x1Fu;
        if (type <= 5) return (pData[u32Pos + 1] >> 7) & 1;
        return 2;
    }
    if (s32PayloadType == PT_H265) {
        const ZV_U32 type = (pData[u32Pos] >> 1) & 0x3Fu;
        if (type <= 21) return (pData[u32Pos + 2] >> 7) & 1;
        return 2;
    }
    return 0;
}

extern "C" ZV_U32 ZV_VdecFindLastPicStart(const ZV_U8* pData, ZV_U32 u32Len, ZV_S32 s32PayloadType) {
    if (pData == nullptr) return 0;
    if (s32PayloadType != PT_H264 && s32PayloadType != PT_H265) return 0;
    const ZV_U32 need = s32PayloadType == PT_H265 ? 4 : 3;
    ZV_U32 zc = 0;
    ZV_U32 pos = ZV_VdecFindLastStartCode(pData, u32Len, &zc);
    if (pos == 0) return 0;
    // The start code takes zc + 1 bytes; the header and the byte with the first-slice bit make
    // need one more than those bytes. If the tail is too short to judge, the search goes on with
    // the NAL unit before it.
    if (static_cast<ZV_U64>(pos) + zc + need <= u32Len) {
        const ZV_S32 r = ZV_VdecNalFirstSliceCheck(pData, pos + zc + 1, s32PayloadType);
        // A closing NAL unit that is no slice (2) also counts as a picture start here, whereas the
        // loop below accepts only 1.
        if (r != 0) return pos;
    }
    for (;;) {
        // the previous start code lies wholly before this one
        pos = ZV_VdecFindLastStartCode(pData, pos, &zc);
        if (pos == 0) return 0;
        // No length test is needed here: the start code found before follows this one, so at least
        // three more bytes exist from the header position on. Each pass searches a shorter range,
        // which ends the loop.
        if (ZV_VdecNalFirstSliceCheck(pData, pos + zc + 1, s32PayloadType) == 1) return pos;
    }
}

extern "C" ZV_S32 ZV_Vdec_ParserH264Sps(const ZV_U8* pData, ZV_U32 u32Len, ZV_VDEC_SPS_INFO_T* pInfo) {
    if (pData == nullptr || pInfo == nullptr) {
        VLOG_ERR("input ptr == NULL!");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    if (u32Len < 16) {
        VLOG_ERR("SPS of %u bytes is too short", u32Len);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_STRM_ERROR);
    }
    // A third byte of 00 means a four-byte start code and 01 a three-byte one; with any other
    // value the data is taken to begin at the NAL header itself.
    ZV_U32 hdr = 0;
    if (pData[2] == 0x00)
        hdr = 4;
    else if (pData[2] == 0x01)
        hdr = 3;
    if ((pData[hdr] & 0x1Fu) != 7) {
        VLOG_ERR("Find SPS failed!");
        return static_cast<ZV_S32>(ZV_ERR_VDEC_STRM_ERROR);
    }
    // From here on nothing fails. Fields must be read in stream order even when unused, since a
    // skipped one would shift all later ones.
    sps_bits b(pData + hdr + 1, u32Len - hdr - 1);
    pInfo->u8ProfileIdc = static_cast<ZV_U8>(b.bits(8));
    pInfo->u8Constraint = static_cast<ZV_U8>(b.bits(8));
    b.bits(8);  // level_idc
    VLOG_DBG("H.264 SPS: profile_idc %d", pInfo->u8ProfileIdc);
    b.ue();  // seq_parameter_set_id
    if (pInfo->u8ProfileIdc >= 100) {
        if (b.ue() == 3) b.bit();  // separate_colour_plane_flag
        b.ue();
        b.ue();
        b.bit();
        // Each of the eight lists has its own presence bit; the first six hold 16 entries and the
        // last two 64.
        if (b.bit()) {
            for (int k = 0; k < 8; ++k)
                if (b.bit()) skip_scaling_list(b, k < 6 ? 16 : 64);
        }
    }
    b.ue();  // log2_max_frame_num_minus4
    const ZV_U32 poc_type = b.ue();
    if (poc_type == 0) {
        b.ue();
    } else if (poc_type == 1) {
        b.bit();
        b.se();
        b.se();
        const ZV_U32 cycle = b.ue();
        // The limit of 256 keeps a damaged count, up to 0xFFFFFFFF, from holding the loop.
        for (ZV_U32 k = 0; k < cycle && k < 256; ++k) b.se();
    }
    b.ue();   // max_num_ref_frames
    b.bit();  // gaps_in_frame_num_value_allowed_flag
    const ZV_U32 w_mbs = b.ue() + 1;
    const ZV_U32 h_units = b.ue() + 1;
    const ZV_U32 frame_only = b.beyond() ? 1 : b.bit();
    VLOG_DBG("H.264 SPS: pic_width:  %u mbs", w_mbs);
    VLOG_DBG("H.264 SPS: pic_height: %u mbs", h_units);
    VLOG_DBG("H.264 SPS: frame only flag: %d", frame_only);
    // The MBAFF bit exists only when frame_only is 0; the condition itself consumes it,
    // independent of the log line.
    if (frame_only == 0 && b.bit()) VLOG_DBG("H.264 SPS: MBAFF");
    b.bit();  // direct_8x8_inference_flag
    ZV_U32 width = w_mbs * 16;
    // Without frame_only a map unit covers two macroblock rows: 34 units give 68 rows, the same
    // 1088 lines as 68 units with it. The mask keeps the height at 65520 or less, which fits
    // u16Height.
    ZV_U32 height = (((2 - frame_only) * h_units) & 0xFFFu) * 16;
    if (b.bit()) {
        // Separate declarators are evaluated left to right, which keeps the stream order;
        // arguments of one call would not guarantee that.
        const ZV_U32 l = b.ue(), r = b.ue(), t = b.ue(), btm = b.ue();
        VLOG_DBG("H.264 SPS: cropping %d %d %d %d", l, r, t, btm);
        width -= 2 * (l + r);
        // Crop offsets count 4:2:0 chroma rows, doubled again for field coding: 1088 lines become
        // 1080 with a bottom offset of 4 (frames only) or 2 (fields).
        height -= (frame_only ? 2 : 4) * (t + btm);
    }
    if (b.bit() && b.bit()) {
        const ZV_U32 idc = b.bits(8);
        VLOG_DBG("H.264 SPS: aspect_ratio_idc %d", idc);
        if (idc == 255) {
            pInfo->u32SarWidth = b.bits(16);
            pInfo->u32SarHeight = b.bits(16);
            VLOG_DBG("H.264 SPS: -> sar %dx%d", pInfo->u32SarWidth, pInfo->u32SarHeight);
        } else if (idc <= 16) {
            pInfo->u32SarWidth = kSar[idc][0];
            pInfo->u32SarHeight = kSar[idc][1];
            VLOG_DBG("H.264 SPS: -> aspect ratio %d / %d", pInfo->u32SarWidth, pInfo->u32SarHeight);
        } else {
            VLOG_DBG("H.264 SPS: aspect_ratio_idc out of range !");
        }
    } else {
        // Width 0 stands for an unstated ratio, as row 0 of kSar also gives; u32SarHeight is not
        // written on this path.
        pInfo->u32SarWidth = 0;
    }
    pInfo->u16Width = static_cast<ZV_U16>(width);
    pInfo->u16Height = static_cast<ZV_U16>(height);
    VLOG_DBG("H.264 SPS: -> video size %dx%d, aspect %d:%d", pInfo->u16Width, pInfo->u16Height,
             pInfo->u32SarWidth, pInfo->u32SarHeight);
    return 0;
}

// Checks the rates without changing the group and stops at the first channel that fails. Zero
// rates matter only where rate control is on, but the ban on a target above the source holds for
// each channel looked at.
extern "C" ZV_S32 ZvVdecFrmRatePrepare(ZV_U32 grp, const ZV_VDEC_GRP_OBJ_T* pGrpObj) {
    if (pGrpObj == nullptr) {
        VLOG_CR("VdGrp=%d, pGrpObj == NULL", grp);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    const ZV_U32 src = milli_rate(pGrpObj->f32SrcFrmRate);
    for (ZV_U32 ci = 0; ci < pGrpObj->uMaxChnNum && ci < 3; ++ci) {
        const ZV_U32 dst = milli_rate(pGrpObj->f32DstFrmRate[ci]);
        if (pGrpObj->stChn[ci].bFrmRateCtrl) {
            if (src == 0) {
                VLOG_CR("VdGrp=%d, f32SrcFrmRate == 0", grp);
                return static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_PERM);
            }
            if (dst == 0) {
                VLOG_CR("VdGrp=%d, f32DstFrmRate == 0", grp);
                return static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_PERM);
            }
        }
        if (src < dst) {
            VLOG_CR("VdGrp=%d, Prohibit f32SrcFrmRate:%f < f32DstFrmRate:%f", grp,
                    static_cast<double>(pGrpObj->f32SrcFrmRate), static_cast<double>(pGrpObj->f32DstFrmRate[ci]));
            return static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_PERM);
        }
        VLOG_DBG("VdGrp=%d, VdChn=%d, u32SrcFrmRate:%d, u32DstFrmRate:%d", grp, ci, src, dst);
    }
    return 0;
}

extern "C" ZV_S32 ZvVdecChnFrmRateCtrl(ZV_U32 grp, const ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_U32* pbChnEnable) {
    if (pGrpObj == nullptr) {
        VLOG_CR("VdGrp=%d, pGrpObj == NULL", grp);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    if (pbChnEnable == nullptr) {
        VLOG_CR("VdGrp=%d, pbChnEnable == NULL", grp);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    // Held in 64 bits so that n * dst below does not overflow at 32 bits as the frame count grows.
    const ZV_U64 src = milli_rate(pGrpObj->f32SrcFrmRate);
    const ZV_U64 n = pGrpObj->u64DecodedNum;
    for (ZV_U32 ci = 0; ci < pGrpObj->uMaxChnNum && ci < 3; ++ci) {
        // A disabled channel's entry in pbChnEnable is left as it was, so the caller has to preset
        // it.
        if (!pGrpObj->bOutputEnable[ci]) continue;
        ZV_U32 keep = pGrpObj->bOutputEnable[ci];
        if (pGrpObj->stChn[ci].bFrmRateCtrl == 1) {
            const ZV_U64 dst = milli_rate(pGrpObj->f32DstFrmRate[ci]);
            if (src != 0 && dst != 0) {
                VLOG_DBG("VdGrp=%d, VdChn=%d, u32SrcFrmRate:%d, u32DstFrmRate:%d", grp, ci,
                         static_cast<ZV_U32>(src), static_cast<ZV_U32>(dst));
                // A frame is kept when the whole number of output frames due, n * dst / src, has
                // grown since the frame before. For 30 to 20 fps, n = 1 to 4 gives 0, 1, 2, 2, so
                // frames 1 and 4 are dropped. Frame 0 is kept, and the test on n also prevents n -
                // 1 from wrapping.
                if (n > 0 && (n * dst) / src == ((n - 1) * dst) / src) keep = 0;
            } else {
                VLOG_CR("VdGrp=%d, VdChn=%d, u32SrcFrmRate:%d, u32DstFrmRate:%d", grp, ci,
                        static_cast<ZV_U32>(src), static_cast<ZV_U32>(dst));
            }
        }
        pbChnEnable[ci] = keep;
    }
    return 0;
}

extern "C" ZV_S32 ZvVdecOutputFrameDelay(ZV_U32 grp, const ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_VOID* const* pstGrpOutput) {
    if (pGrpObj == nullptr) {
        VLOG_CR("VdGrp=%d, pGrpObj ptr == NULL!", grp);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    if (pstGrpOutput == nullptr) {
        VLOG_CR("VdGrp=%d, pstGrpOutput ptr == NULL!", grp);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
    }
    for (ZV_U32 ci = 0; ci < pGrpObj->uMaxChnNum && ci < 3; ++ci) {
        if (!pGrpObj->bOutputEnable[ci]) continue;
        const auto* rec = static_cast<const ZV_VDEC_FRAME_REC_T*>(pstGrpOutput[ci]);
        if (rec == nullptr) {
            VLOG_CR("VdGrp=%d, VdChn=%d, pstGrpOutput->pstDecFrameObj[ci] == NULL", grp, ci);
            return static_cast<ZV_S32>(ZV_ERR_VDEC_NULL_PTR);
        }
        const ZV_U64 target = rec->stFrame.stVFrame.u64PTS;
        if (target == 0) continue;
        ZV_U64 now = 0;
        const ZV_S32 rc = ZV_SYS_GetCurPTS(&now);
        if (rc != 0) {
            VLOG_CR("VdGrp=%d, ZV_SYS_GetCurPTS return:0x%x %s", grp, rc, ZV_VdecRetStr(rc));
            return rc;
        }
        // Comparing before subtracting avoids unsigned wrap for a late frame. With target 1050000
        // and now 1000000 the sleep is 48000 us.
        if (target > now + 2000) {
            const ZV_U64 us = target - now - 2000;
            struct timespec t;
            t.tv_sec = static_cast<time_t>(us / 1000000);
            t.tv_nsec = static_cast<long>(us % 1000000) * 1000;
            // The sleep is relative and a signal leaves the remaining time in t, so repeating it
            // does not start the full delay again.
            while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR) {
            }
        }
        // One sleep serves the whole output; later channels are not examined once a frame with a
        // time was found.
        return 0;
    }
    return 0;
}
