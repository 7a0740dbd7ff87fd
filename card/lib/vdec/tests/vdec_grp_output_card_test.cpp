// The output thread and the hand-over of frames from card processes, over a stub codec of this
// test that turns each packet into one pool picture: frames reach the getter in order with their
// PTS and private data and one end of stream; a full FIFO drops its oldest frame; depth 0 frees
// every frame at once; link dispatch taken, with no receiver, with full receivers in preview and
// playback, and answered without a taker; playback's blocking write holds the decoder back and
// destruction ends a stuck dispatch.
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "card_check.hpp"
#include "vdec_card_suite.hpp"
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_log.h"
#include "vdec_mem.h"
#include "vdec_module.h"
#include "zv_sys_api.h"

// The exports this test drives, with the library's own copies of their records.
#include "vdec_grp_calls.h"

// The stub codec: a packet is one decoded picture in a block of the test's pool; an end of
// stream is one end-of-stream record; a frame given back frees its frame object and block.
namespace {
struct pic {
    ZV_U64 pts, priv;
    bool eos;
};
std::mutex s_mtx;
std::deque<pic> s_pics;
ZV_POOL s_pool = ZV_INVALID_POOLID;
std::atomic<int> s_consumed{0};
std::atomic<int> s_empty_calls{0};
std::atomic<int> s_filled{0};
std::atomic<ZV_BLK> s_plane1{0};  // when set, each picture's second plane
std::atomic<ZV_BLK> s_last_blk{0};

size_t pending() {
    std::lock_guard<std::mutex> lock(s_mtx);
    return s_pics.size();
}
}  // namespace

extern "C" ZV_S32 ZV_CdcDecProcess(ZV_U32, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_VDEC_INPUT_DATA_T* in) {
    {
        std::lock_guard<std::mutex> lock(s_mtx);
        s_pics.push_back({in->stStream.u64PTS, in->stStream.u64PrivateData, false});
    }
    pGrpObj->u64DecodedNum += 1;
    return ZV_Vdec_InputD_ReadMark(&ZV_VdecGrpEng(pGrpObj)->stInputD);
}

extern "C" ZV_S32 ZV_CdcDecEndOfStream(ZV_U32, ZV_VDEC_GRP_OBJ_T*) {
    std::lock_guard<std::mutex> lock(s_mtx);
    s_pics.push_back({0, 0, true});
    return 0;
}

extern "C" ZV_S32 ZV_CdcDecGetOutputFrames(ZV_U32, ZV_VDEC_GRP_OBJ_T* pGrpObj, ZV_VDEC_DEC_FRAME_OBJ_T** objs) {
    pic next{};
    bool have = false;
    {
        std::lock_guard<std::mutex> lock(s_mtx);
        if (!s_pics.empty()) {
            next = s_pics.front();
            s_pics.pop_front();
            have = true;
        }
    }
    ZV_VDEC_DEC_FRAME_OBJ_T* o = objs[0];
    auto set = [](ZV_VDEC_DEC_FRAME_OBJ_T* f, ZV_S32 st) {
        pthread_mutex_lock(&f->stRec.lock);
        f->stRec.enBlkStatus = f->stRec.enBlkDispatch = st;
        pthread_mutex_unlock(&f->stRec.lock);
    };
    for (ZV_U32 ch = 1; ch < pGrpObj->uMaxChnNum; ++ch) {  // only channel 0 gets pictures
        pthread_mutex_lock(&objs[ch]->stRec.lock);
        if (objs[ch]->stRec.enBlkStatus == ZV_VDEC_FRAME_BLK_RESERVE)
            objs[ch]->stRec.enBlkStatus = objs[ch]->stRec.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
        pthread_mutex_unlock(&objs[ch]->stRec.lock);
    }
    if (!have) {
        set(o, ZV_VDEC_FRAME_BLK_IDLE);
        s_empty_calls += 1;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return static_cast<ZV_S32>(ZV_ERR_VDEC_BUF_EMPTY);
    }
    ZV_VIDEO_FRAME_INFO_T& f = o->stRec.stFrame;
    f.enModId = pGrpObj->enModId;
    o->ppFrmEnabled = 1;
    if (next.eos) {
        f.bEndOfStream = ZV_TRUE;
        set(o, ZV_VDEC_FRAME_BLK_FILLED);
        return static_cast<ZV_S32>(ZV_ERR_VDEC_FLOW_END);
    }
    const ZV_BLK b = ZV_POOL_GetBlock(s_pool, 0x1000, nullptr);
    if (b == ZV_INVALID_BLOCKID) return static_cast<ZV_S32>(ZV_ERR_VDEC_NOBUF);
    f.stVFrame.u32Width = 64;
    f.stVFrame.u32Height = 48;
    f.stVFrame.u32BlkId[0] = b;
    f.stVFrame.u32BlkId[1] = s_plane1.load();
    s_last_blk = b;
    f.stVFrame.u64PhyAddr[0] = ZV_POOL_Handle2PhysAddr(b);
    f.stVFrame.u32FrameSize = 64 * 48 * 3 / 2;
    f.stVFrame.u64PTS = next.pts;
    f.stVFrame.u64PrivateData = next.priv;
    o->u32OutBlkId = b;
    set(o, ZV_VDEC_FRAME_BLK_FILLED);
    s_filled += 1;
    return 0;
}

extern "C" ZV_S32 ZV_CdcDecConsumedMark(ZV_U32, ZV_U32 VdChn, ZV_VDEC_GRP_OBJ_T* pGrpObj, const ZV_VIDEO_FRAME_INFO_T* f) {
    for (ZV_VDEC_DEC_FRAME_OBJ_T& o : ZV_VdecGrpEng(pGrpObj)->astFrameArea[VdChn].astFrameObj) {
        if (o.stRec.stFrame.stVFrame.u32BlkId[0] != f->stVFrame.u32BlkId[0]) continue;
        pthread_mutex_lock(&o.stRec.lock);
        o.stRec.enBlkStatus = o.stRec.enBlkDispatch = ZV_VDEC_FRAME_BLK_IDLE;
        pthread_mutex_unlock(&o.stRec.lock);
        ZV_POOL_ReleaseBlock(f->stVFrame.u32BlkId[0]);
        s_consumed += 1;
        return 0;
    }
    return static_cast<ZV_S32>(ZV_ERR_VDEC_ILLEGAL_PARAM);
}

namespace {

using zv::test::vdec_card_suite;
using zv::test::stat_value;

constexpr ZV_S32 c(unsigned v) { return static_cast<ZV_S32>(v); }
constexpr ZV_S32 k_preview = 0, k_playback = 1;

ZV_VDEC_GRP_ENG_T* grp(ZV_S32 g) { return ZV_VdecGrpEng(_zv_vdec_gstdec_get()->pGrpObj[g]); }

// Waits (bounded, for a hung case) until `cond` holds.
bool until(const std::function<bool()>& cond) {
    for (int i = 0; i < 100000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

ZV_S32 send(ZV_U64 pts, bool eos = false) {
    static ZV_U8 bytes[512];
    ZV_VDEC_INPUT_STREAM_T s;
    std::memset(&s, 0, sizeof(s));
    s.u64PTS = pts;
    s.u64PrivateData = pts * 0x10001;
    s.pu8Addr = eos ? nullptr : bytes;
    s.u32StreamPackLen = eos ? 0 : 500;
    s.bEndOfFrame = ZV_TRUE;
    s.bEndOfStream = eos ? ZV_TRUE : ZV_FALSE;
    return ZV_VDEC_SendStream(0, &s, -1);
}

// Frame objects of channel 0 in storage state `st` (and hand-over state `disp` unless -1).
int objs_in(ZV_S32 st, ZV_S32 disp = -1) {
    int n = 0;
    for (ZV_VDEC_DEC_FRAME_OBJ_T& o : grp(0)->astFrameArea[0].astFrameObj) {
        pthread_mutex_lock(&o.stRec.lock);
        n += o.stRec.enBlkStatus == st && (disp < 0 || o.stRec.enBlkDispatch == disp);
        pthread_mutex_unlock(&o.stRec.lock);
    }
    return n;
}

// The decoder driver's figure `key`.
long long driver_stat(const char* key) { return stat_value(quil::emu::client::node_control(1, "/dev/zv_vdec", ""), key); }

class vdec_grp_output_card : public vdec_card_suite {
protected:
    // Runs `fn` in a card process with MJPEG group 0 started on channel 0 (FIFO `depth`, display
    // `mode`), the driver's link switch at `link`; `destroyed` when `fn` destroys the group.
    static int on_group(const char* link, ZV_U32 depth, ZV_S32 mode, std::function<int()> fn, bool destroyed = false,
                        ZV_S32 codec = PT_MJPEG) {
        if (s_platform->node_control(1, "/dev/zv_vdec", "link", link) != "ok") return 199;
        return on_card([=] {
            if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
            ZV_POOL_CONFIG_T cfg;
            std::memset(&cfg, 0, sizeof(cfg));
            cfg.BlkSize = 0x1000;
            cfg.BlkCnt = 24;
            std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
            s_pool = ZV_POOL_CreatePool(&cfg);
            if (s_pool == ZV_INVALID_POOLID) return 205;
            ZV_VDEC_GRP_ATTR_IN_T a;
            std::memset(&a, 0, sizeof(a));
            a.enCodecType = codec;
            a.enInputMode = ZV_VDEC_INPUT_MODE_FRAME;
            a.u32MaxPicWidth = a.u32MaxPicHeight = 640;
            a.u32StreamBufSize = 16384;
            a.u32RefNum = 2;
            ZV_VDEC_CHN_ATTR_IN_T ch;
            std::memset(&ch, 0, sizeof(ch));
            ch.u32PicWidth = 640;
            ch.u32PicHeight = 480;
            ch.u32OutputFifoDepth = depth;
            ch.u32FrameBufCnt = 4;
            ch.enImgFormat = 3;
            if (ZV_VDEC_CreateGrp(0, &a) != 0 || ZV_VDEC_SetChnAttr(0, 0, &ch) != 0 || ZV_VDEC_EnableChn(0, 0) != 0 ||
                ZV_VDEC_SetDisplayMode(0, mode) != 0 || ZV_VDEC_StartRecvStream(0, nullptr) != 0)
                return 201;
            const int rc = fn();
            if (rc != 0) return rc;
            if (!destroyed && (ZV_VDEC_StopRecvStream(0) != 0 || ZV_VDEC_DestroyGrp(0) != 0)) return 203;
            if (ZV_VDEC_Deinit() != 0) return 204;
            ZV_SYS_Deinit();
            return 0;
        });
    }
};

std::atomic<int> s_queue_full{0};
void count_queue_full(ZV_S32, const ZV_CHAR* line) {
    if (std::strstr(line, "QUEUE_FULL! max_buf_cnt")) s_queue_full += 1;
}

// Takes one frame: its PTS, or -1 when the call did not give a picture.
long long take(ZV_VIDEO_FRAME_INFO_T& f) {
    if (ZV_VDEC_GetChnFrame(0, 0, &f, 30000) != 0) return -1;
    const long long pts = static_cast<long long>(f.stVFrame.u64PTS);
    return ZV_VDEC_ReleaseChnFrame(0, 0, &f) == 0 ? pts : -2;
}

TEST_F(vdec_grp_output_card, frames_reach_the_getter_in_order_then_one_end_of_stream) {
    EXPECT_EQ(on_group("none", 3, k_preview,
                       [] {
                           ZV_VIDEO_FRAME_INFO_T f;
                           for (ZV_U64 k = 1; k <= 5; ++k) {
                               CARD_CHECK_EQ(send(k * 100), 0);
                               CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 30000), 0);
                               CARD_CHECK_EQ(f.stVFrame.u64PTS, k * 100);
                               CARD_CHECK_EQ(f.stVFrame.u64PrivateData, k * 100 * 0x10001);
                               CARD_CHECK_EQ(f.stVFrame.u32Width, 64u);
                               CARD_CHECK_EQ(f.enModId, 10);
                               CARD_CHECK_EQ(f.bEndOfStream, ZV_FALSE);
                               CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(0, 0, &f), 0);
                           }
                           CARD_CHECK_EQ(s_consumed.load(), 5);
                           CARD_CHECK(until([] { return grp(0)->astChn[0].u64OutFifoWriteNum == 5u; }));  // counted after the write
                           CARD_CHECK_EQ(grp(0)->astChn[0].u64LinkFrameNum, 0u);
                           CARD_CHECK_EQ(grp(0)->astChn[0].bLinkState, 0u);  // no receiver
                           CARD_CHECK_EQ(send(0, true), 0);
                           CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 30000), c(ZV_ERR_VDEC_FLOW_END));
                           CARD_CHECK_EQ(f.bEndOfStream, ZV_TRUE);
                           CARD_CHECK_EQ(f.stVFrame.u32BlkId[0], 0u);
                           // The thread paused after the end of stream; nothing else comes.
                           CARD_CHECK(until([] { return grp(0)->stDotThread.enCurrStatus == ZV_VDEC_PTHREAD_PAUSE; }));
                           CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 0), c(ZV_ERR_VDEC_BUF_EMPTY));
                           // Every picture's frame object is free again; the end-of-stream record's
                           // waits for the codec adapter's return.
                           CARD_CHECK_EQ(objs_in(ZV_VDEC_FRAME_BLK_IDLE, ZV_VDEC_FRAME_BLK_IDLE), ZV_VDEC_FRAME_OBJ_NUM - 1);
                           return 0;
                       }),
              0);
}

// Preview with nobody reading: the FIFO keeps the newest frames, the dropped ones are given back.
TEST_F(vdec_grp_output_card, a_full_fifo_drops_its_oldest_frame_in_preview) {
    EXPECT_EQ(on_group("none", 1, k_preview,
                       [] {
                           for (ZV_U64 k = 1; k <= 3; ++k) CARD_CHECK_EQ(send(k), 0);
                           CARD_CHECK(until([] { return objs_in(ZV_VDEC_FRAME_BLK_RELEASED) == 2; }));
                           CARD_CHECK_EQ(objs_in(ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE), 1);
                           ZV_VIDEO_FRAME_INFO_T f;
                           CARD_CHECK_EQ(take(f), 3);
                           return 0;
                       }),
              0);
}

// Each link-switch answer, with the FIFO depth and display mode that show it: where three frames
// go, how many the receivers took and how the frame objects end up.
TEST_F(vdec_grp_output_card, link_dispatch_answers) {
    struct row {
        const char* link;
        ZV_U32 depth;
        ZV_S32 mode;
        int got;      // frame objects handed to a receiver (BLK_GOT)
        int fifo;     // frames the getter then takes
        int dropped;  // pool frames freed at once (u64OutFifoDropNum)
        int given;    // frame objects given back (BLK_RELEASED)
        ZV_U32 linked;  // the channel's link state after it
    };
    const row rows[] = {
        {"take", 3, k_preview, 3, 3, 0, 0, 1},   // taken and queued
        {"take", 0, k_preview, 3, 0, 3, 0, 1},   // taken only
        {"none", 0, k_preview, 0, 0, 3, 0, 0},   // nobody: freed at once
        {"none", 0, k_playback, 0, 0, 3, 3, 0},  // nobody in playback: given back
        {"full", 3, k_preview, 0, 3, 0, 0, 1},   // receivers full: queued by forced writing
        {"zero", 3, k_preview, 0, 0, 0, 3, 1},   // answered, nobody took it: given back, not held
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.link) + " depth " + std::to_string(r.depth) + " mode " + std::to_string(r.mode));
        EXPECT_EQ(on_group(r.link, r.depth, r.mode,
                           [r] {
                               for (ZV_U64 k = 1; k <= 3; ++k) CARD_CHECK_EQ(send(k), 0);
                               // A cycle that found the codec empty after the last picture went out ends
                               // the hand-over of all three.
                               CARD_CHECK(until([] { return s_filled.load() == 3; }));
                               const int e = s_empty_calls.load();
                               CARD_CHECK(until([e] { return s_empty_calls.load() > e; }));
                               CARD_CHECK_EQ(static_cast<int>(grp(0)->astChn[0].u64LinkFrameNum), r.got);
                               int got = 0;
                               for (ZV_VDEC_DEC_FRAME_OBJ_T& o : grp(0)->astFrameArea[0].astFrameObj)
                                   got += o.stRec.enBlkDispatch == ZV_VDEC_FRAME_BLK_GOT;
                               CARD_CHECK_EQ(got, r.got);
                               CARD_CHECK_EQ(static_cast<int>(grp(0)->u64OutFifoDropNum[0]), r.dropped);
                               CARD_CHECK_EQ(objs_in(ZV_VDEC_FRAME_BLK_RELEASED), r.given);
                               CARD_CHECK_EQ(grp(0)->astChn[0].bLinkState, r.linked);
                               ZV_VIDEO_FRAME_INFO_T f;
                               for (int k = 1; k <= r.fifo; ++k) CARD_CHECK_EQ(take(f), k);
                               if (r.depth) CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 0), c(ZV_ERR_VDEC_BUF_EMPTY));
                               return 0;
                           }),
                  0);
    }
}

// Playback without a receiver: a full FIFO holds the decoder back instead of dropping; frames
// come out in order as the getter frees room.
TEST_F(vdec_grp_output_card, playback_waits_for_room_and_drops_nothing) {
    EXPECT_EQ(on_group("none", 1, k_playback,
                       [] {
                           for (ZV_U64 k = 1; k <= 4; ++k) CARD_CHECK_EQ(send(k), 0);
                           CARD_CHECK(until([] { return objs_in(ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE) == 1 && pending() == 2; }));
                           ZV_VIDEO_FRAME_INFO_T f;
                           for (int k = 1; k <= 4; ++k) CARD_CHECK_EQ(take(f), k);
                           CARD_CHECK_EQ(grp(0)->u64OutFifoDropNum[0], 0u);
                           CARD_CHECK_EQ(objs_in(ZV_VDEC_FRAME_BLK_RELEASED), 0);
                           return 0;
                       }),
              0);
}

// Playback with full receivers: the dispatch retries while the thread runs; destruction ends it
// and gives the frame back.
TEST_F(vdec_grp_output_card, destruction_ends_a_dispatch_stuck_on_full_receivers) {
    EXPECT_EQ(on_group(
                  "full", 3, k_playback,
                  [] {
                      CARD_CHECK_EQ(send(1), 0);
                      CARD_CHECK(until([] { return driver_stat("link_refused") >= 3; }));
                      CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
                      CARD_CHECK(_zv_vdec_gstdec_get()->pGrpObj[0] == nullptr);
                      return 0;
                  },
                  true),
              0);
}

// Every channel setting starts from a cleared unit configuration: a crop, a swapped chroma
// order or a grey output of the setting before leaves nothing behind.
TEST_F(vdec_grp_output_card, each_channel_setting_starts_from_a_cleared_unit_configuration) {
    EXPECT_EQ(on_group("none", 3, k_preview,
                       [] {
                           ZV_VDEC_CHN_ATTR_IN_T ch;
                           std::memset(&ch, 0, sizeof(ch));
                           ch.u32PicWidth = ch.u32PicHeight = 64;
                           ch.u32OutputFifoDepth = 3;
                           ch.u32FrameBufCnt = 4;
                           const PpUnitConfig& u = grp(0)->astPpuCfg[0];
                           struct step {
                               ZV_S32 format, mode;
                               ZV_U32 crop, cr_first, mono;
                           };
                           const step steps[] = {{4, 1, 1, 1, 0}, {3, 0, 0, 0, 0}, {0, 1, 1, 0, 1}, {3, 0, 0, 0, 0}};
                           for (const step& s : steps) {
                               ch.enImgFormat = s.format;
                               ch.enOutputMode = s.mode;
                               ch.u32CropX = ch.u32CropY = s.mode ? 16 : 0;
                               CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(0, 0, &ch), 0);
                               CARD_CHECK_EQ(u.crop.enabled, s.crop);
                               CARD_CHECK_EQ(u.crop.x, s.mode ? 16u : 0u);
                               CARD_CHECK_EQ(u.cr_first, s.cr_first);
                               CARD_CHECK_EQ(u.monochrome, s.mono);
                           }
                           return 0;
                       }),
              0);
}

std::atomic<int> s_lock_left{0};
void count_lock_left(ZV_S32, const ZV_CHAR* line) {
    if (std::strstr(line, "frame object lock still held")) s_lock_left += 1;
}

// A frame object's lock that its holder never gives back (it ended holding it): destruction
// waits for it a bounded time, leaves it, and the group goes with 0.
TEST_F(vdec_grp_output_card, destruction_goes_on_past_a_frame_object_lock_that_stays_held) {
    EXPECT_EQ(on_group(
                  "none", 3, k_preview,
                  [] {
                      ZV_VdecLogSetTap(count_lock_left);
                      // the last object: booking takes the first free one and never reaches it
                      pthread_mutex_t* held = &grp(0)->astFrameArea[0].astFrameObj[ZV_VDEC_FRAME_OBJ_NUM - 1].stRec.lock;
                      std::thread holder([held] { pthread_mutex_lock(held); });
                      holder.join();
                      CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(0), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(0), 0);
                      CARD_CHECK(_zv_vdec_gstdec_get()->pGrpObj[0] == nullptr);
                      CARD_CHECK_EQ(s_lock_left.load(), 1);
                      ZV_VdecLogSetTap(nullptr);
                      return 0;
                  },
                  true),
              0);
}

// A channel with every frame object busy stops the cycles; what lower channels booked meanwhile
// goes back each time, so they are not used up; once the channel frees one, frames flow again.
TEST_F(vdec_grp_output_card, a_busy_channel_does_not_use_up_the_lower_channels_objects) {
    EXPECT_EQ(on_group(
                  "none", 3, k_preview,
                  [] {
                      ZV_VdecLogSetTap(count_queue_full);
                      ZV_VDEC_GRP_ENG_T* g = grp(0);
                      CARD_CHECK_EQ(g->stObj.uMaxChnNum, 3u);
                      auto hold = [g](ZV_S32 st) {
                          for (ZV_VDEC_DEC_FRAME_OBJ_T& o : g->astFrameArea[1].astFrameObj) {
                              pthread_mutex_lock(&o.stRec.lock);
                              o.stRec.enBlkDispatch = st;
                              pthread_mutex_unlock(&o.stRec.lock);
                          }
                      };
                      // Held again on every poll: an object the output thread had booked when the
                      // hold began is given back by the stub codec and would stay free.
                      CARD_CHECK(until([&hold] {
                          hold(ZV_VDEC_FRAME_BLK_GOT);
                          return s_queue_full.load() >= ZV_VDEC_FRAME_OBJ_NUM + 4;
                      }));
                      CARD_CHECK(objs_in(ZV_VDEC_FRAME_BLK_RESERVE) <= 1);
                      hold(ZV_VDEC_FRAME_BLK_IDLE);
                      CARD_CHECK_EQ(send(7), 0);
                      ZV_VIDEO_FRAME_INFO_T f;
                      CARD_CHECK_EQ(take(f), 7);
                      ZV_VdecLogSetTap(nullptr);
                      return 0;
                  },
                  false, PT_H264),
              0);
}

// A failing link request ends the output thread with its code; the group's input is stopped and
// the getter sees the end of the stream instead of waiting for frames that never come.
TEST_F(vdec_grp_output_card, a_failing_link_request_ends_the_output_with_an_end_of_stream) {
    EXPECT_EQ(on_group("fail", 3, k_preview,
                       [] {
                           CARD_CHECK_EQ(send(1), 0);
                           ZV_VIDEO_FRAME_INFO_T f;
                           CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 10000), c(ZV_ERR_VDEC_FLOW_END));
                           CARD_CHECK_EQ(f.bEndOfStream, ZV_TRUE);
                           CARD_CHECK(until([] { return grp(0)->stDotThread.enCurrStatus == ZV_VDEC_PTHREAD_EXIT; }));
                           CARD_CHECK_EQ(grp(0)->stDotThread.s32ExitCode, c(ZV_ERR_VDEC_RUN_ERROR));
                           CARD_CHECK_EQ(send(2), c(ZV_ERR_VDEC_FLOW_END));
                           return 0;
                       }),
              0);
}

}  // namespace

// A retrieval whose reference on a later plane fails gives back the earlier planes' references
// and leaves the frame in the FIFO: the next call takes the same frame.
TEST_F(vdec_grp_output_card, a_retrieval_failing_on_a_later_plane_keeps_the_frame_for_the_next_call) {
    EXPECT_EQ(on_group("none", 3, k_preview,
                       [] {
                           // The second plane's block holds all the user references it can take.
                           const ZV_BLK second = ZV_POOL_GetBlock(s_pool, 0x1000, nullptr);
                           CARD_CHECK(second != ZV_INVALID_BLOCKID);
                           int held = 0;
                           while (held < 64 && ZV_POOL_IncreaseRefCnt_Inter(second, ZV_ID_USER) == 0) ++held;
                           CARD_CHECK(held > 0 && held < 64);
                           s_plane1 = second;
                           CARD_CHECK_EQ(send(100), 0);
                           CARD_CHECK(until([] { return grp(0)->astChn[0].u64OutFifoWriteNum == 1u; }));
                           const ZV_BLK first = s_last_blk.load();
                           ZV_S32 refs = 0, now = 0;
                           CARD_CHECK_EQ(ZV_POOL_CheckRefCnt(first, &refs), 0);
                           ZV_VIDEO_FRAME_INFO_T f;
                           for (int i = 0; i < 2; ++i) {
                               const ZV_S32 rc = ZV_VDEC_GetChnFrame(0, 0, &f, 0);
                               CARD_CHECK(rc != 0 && rc != c(ZV_ERR_VDEC_BUF_EMPTY));
                               CARD_CHECK_EQ(ZV_POOL_CheckRefCnt(first, &now), 0);
                               CARD_CHECK_EQ(now, refs);  // the first plane's reference went back
                           }
                           CARD_CHECK_EQ(ZV_POOL_DecreaseRefCnt_Inter(second, ZV_ID_USER), 0);
                           CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 0), 0);
                           CARD_CHECK_EQ(f.stVFrame.u64PTS, 100u);
                           CARD_CHECK_EQ(f.stVFrame.u32BlkId[0], first);
                           CARD_CHECK_EQ(f.stVFrame.u32BlkId[1], second);
                           CARD_CHECK_EQ(ZV_POOL_CheckRefCnt(first, &now), 0);
                           CARD_CHECK_EQ(now, refs + 1);
                           CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(0, 0, &f), 0);
                           CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(0, 0, &f, 0), c(ZV_ERR_VDEC_BUF_EMPTY));
                           s_plane1 = 0;
                           for (int i = 1; i < held; ++i) CARD_CHECK_EQ(ZV_POOL_DecreaseRefCnt_Inter(second, ZV_ID_USER), 0);
                           CARD_CHECK_EQ(ZV_POOL_ReleaseBlock(second), 0);
                           return 0;
                       }),
              0);
}
