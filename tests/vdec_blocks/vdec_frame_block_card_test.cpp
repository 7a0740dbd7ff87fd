// A decoder channel's frame blocks against the pictures its stream gives, from a card process:
// blocks sized for a smaller picture than the stream's (which still fits the group's largest)
// are refused before the codec writes a picture into one, and the group records the failure.
// The channel's pool (one the process attaches, or the decoder's own private pool) lies below a
// guard block of card memory taken first: the guard keeps its bytes. Blocks of the picture's
// size decode the same stream.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "card_check.hpp"
#include "quil_test_media.hpp"
#include "vdec_card_suite.hpp"
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_module.h"
#include "zv_sys_api.h"

extern "C" ZV_S32 ZV_VDEC_AttachPool(ZV_S32 VdGrp, ZV_S32 VdChn, ZV_POOL PoolId);

#include "vdec_grp_calls.h"

namespace {

namespace media = quil::test::media;
using zv::test::vdec_card_suite;
using bytes = std::vector<uint8_t>;

constexpr ZV_S32 k_grp = 2;
constexpr ZV_S32 k_wait_ms = 30000;  // only ends a hung case
constexpr ZV_U32 k_guard = 1 << 20;
constexpr uint8_t k_guard_byte = 0x5A;

// NV12 bytes of a w x h picture at the decoder's default stride (the width rounded up to 256).
ZV_U32 nv12_bytes(ZV_U32 w, ZV_U32 h) { return ((w + 255) / 256 * 256) * ((h + 1) & ~1u) * 3 / 2; }

struct row {
    const char* name;
    ZV_S32 codec;  // payload type
    ZV_U32 w, h;   // the stream's pictures
    bool user_pool;
};

std::vector<bytes> packets_of(const row& r) {
    std::vector<bytes> out;
    media::stream s;
    if (r.codec == PT_JPEG) {
        media::jpeg_options o;
        o.width = static_cast<int>(r.w);
        o.height = static_cast<int>(r.h);
        for (int i = 0; i < 3; ++i) {
            o.index = i;
            out.push_back(media::write_jpeg(o).bytes);
        }
        return out;
    }
    s = media::write_stream({r.codec == PT_H264 ? media::codec::h264 : media::codec::hevc, static_cast<int>(r.w),
                             static_cast<int>(r.h), 3});
    for (const media::access_unit& u : s.units)
        out.emplace_back(s.bytes.begin() + static_cast<long>(u.offset),
                         s.bytes.begin() + static_cast<long>(u.offset + u.size));
    return out;
}

extern "C" ZV_S32 ZV_VDEC_QueryStatus(ZV_S32 VdGrp, ZV_VDEC_GRP_STATUS_IN_T* pstGrpStatus);

// One row on the card: its stream through channel 0 with frame blocks of the picture's size
// (`fits`) or of a quarter of it; 0 when the card side found what the row expects.
int run_row(const row& r, bool fits, const std::vector<bytes>& pkts) {
    CARD_CHECK_EQ(ZV_VDEC_Init(nullptr), 0);
    // the guard first: the pool lies below it (card memory is taken from the top)
    ZV_U64 guard = 0;
    ZV_VOID* gv = nullptr;
    CARD_CHECK_EQ(ZV_SYS_MemAlloc(&guard, &gv, k_guard, 0, reinterpret_cast<const ZV_S8*>("guard")), 0);
    std::memset(gv, k_guard_byte, k_guard);
    const ZV_U32 blk = fits ? nv12_bytes(r.w, r.h) : nv12_bytes(r.w / 2, r.h / 2), cnt = 6;
    ZV_POOL pool = ZV_INVALID_POOLID;
    if (r.user_pool) {
        ZV_POOL_CONFIG_T cfg;
        std::memset(&cfg, 0, sizeof(cfg));
        cfg.BlkSize = blk;
        cfg.BlkCnt = cnt;
        std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
        pool = ZV_POOL_CreatePool(&cfg);
        CARD_CHECK(pool != ZV_INVALID_POOLID);
    }
    ZV_VDEC_GRP_ATTR_IN_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = r.codec;
    a.enInputMode = 1;  // frame
    a.u32MaxPicWidth = 1920;
    a.u32MaxPicHeight = 1088;
    a.u32StreamBufSize = 4 << 20;
    a.u32RefNum = 2;
    a.bSdkAutoFramePool = r.user_pool ? ZV_FALSE : ZV_TRUE;
    ZV_VDEC_CHN_ATTR_IN_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.u32OutputFifoDepth = 2;
    ch.u32FrameBufCnt = cnt;
    ch.u32FrameBufSize = blk;
    ch.enOutputMode = ZV_VDEC_OUTPUT_ORIGINAL;
    ch.enImgFormat = 3;  // NV12
    CARD_CHECK_EQ(ZV_VDEC_CreateGrp(k_grp, &a), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(k_grp, 0, &ch), 0);
    if (r.user_pool) CARD_CHECK_EQ(ZV_VDEC_AttachPool(k_grp, 0, pool), 0);
    CARD_CHECK_EQ(ZV_VDEC_EnableChn(k_grp, 0), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetDisplayMode(k_grp, 1), 0);
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);
    for (size_t i = 0; i < pkts.size(); ++i) {
        ZV_VDEC_INPUT_STREAM_T s;
        std::memset(&s, 0, sizeof(s));
        s.u64PTS = i;
        s.pu8Addr = const_cast<ZV_U8*>(pkts[i].data());
        s.u32StreamPackLen = static_cast<ZV_U32>(pkts[i].size());
        s.bEndOfFrame = ZV_TRUE;
        // a refused block set may fail the group while its packets go in
        (void)ZV_VDEC_SendStream(k_grp, &s, k_wait_ms);
    }
    ZV_VDEC_INPUT_STREAM_T eos;
    std::memset(&eos, 0, sizeof(eos));
    eos.bEndOfStream = ZV_TRUE;
    (void)ZV_VDEC_SendStream(k_grp, &eos, k_wait_ms);
    ZV_U32 pictures = 0;
    if (fits) {
        // every picture, then the end of the stream
        for (;;) {
            ZV_VIDEO_FRAME_INFO_T f;
            std::memset(&f, 0, sizeof(f));
            const ZV_S32 rc = ZV_VDEC_GetChnFrame(k_grp, 0, &f, k_wait_ms);
            if (rc == ZV_ERR_VDEC_FLOW_END) break;  // the end of the stream
            CARD_CHECK_EQ(rc, 0);
            CARD_CHECK_EQ(f.stVFrame.u32Width, r.w);
            CARD_CHECK_EQ(f.stVFrame.u32Height, r.h);
            ++pictures;
            CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(k_grp, 0, &f), 0);
        }
        CARD_CHECK_EQ(pictures, static_cast<ZV_U32>(pkts.size()));
    } else {
        // the group records the refused blocks (a bound only ends a hung case)
        ZV_VDEC_GRP_STATUS_IN_T st;
        for (int i = 0; i < k_wait_ms; ++i) {
            std::memset(&st, 0, sizeof(st));
            CARD_CHECK_EQ(ZV_VDEC_QueryStatus(k_grp, &st), 0);
            if (st.stVdecDecErr.s32PicBufSizeErrSet > 0) break;
            usleep(1000);
        }
        CARD_CHECK(st.stVdecDecErr.s32PicBufSizeErrSet > 0);
        ZV_VIDEO_FRAME_INFO_T f;
        std::memset(&f, 0, sizeof(f));
        const ZV_S32 rc = ZV_VDEC_GetChnFrame(k_grp, 0, &f, 0);
        CARD_CHECK(rc != 0 || f.bEndOfStream);  // no picture came out
    }
    size_t bad = 0;
    for (ZV_U32 i = 0; i < k_guard; ++i) bad += static_cast<uint8_t*>(gv)[i] != k_guard_byte;
    CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
    CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
    if (pool != ZV_INVALID_POOLID) CARD_CHECK_EQ(ZV_POOL_DestroyPool(pool), 0);
    ZV_SYS_MemFree(guard, gv);
    CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
    CARD_CHECK_EQ(bad, 0u);
    return 0;
}

class vdec_frame_block_card : public vdec_card_suite {};

TEST_F(vdec_frame_block_card, blocks_too_small_for_the_stream_are_refused_and_never_written_past) {
    const row rows[] = {
        {"H.264, attached pool", PT_H264, 640, 480, true},
        {"H.264, private pool", PT_H264, 640, 480, false},
        {"HEVC, attached pool", PT_H265, 640, 480, true},
        {"JPEG, attached pool", PT_JPEG, 640, 480, true},
    };
    for (const row& r : rows) {
        const std::vector<bytes> pkts = packets_of(r);
        ASSERT_FALSE(pkts.empty()) << r.name;
        for (const bool fits : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (fits ? ", blocks of the picture's size" : ", blocks too small"));
            EXPECT_EQ(on_vdec_card([&] { return run_row(r, fits, pkts); }), 0);
        }
    }
}

}  // namespace
