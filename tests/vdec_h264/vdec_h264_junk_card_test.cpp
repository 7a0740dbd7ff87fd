// Junk into an H.264 group from a card process: packets of bytes that are no stream (start codes
// every few hundred bytes, none of them a NAL unit the decoder takes) are queued, reception is
// stopped and the group destroyed. The stop leaves a group that takes no packet; the destruction
// gives up what is still queued and returns with the group's threads gone (nothing of the group is
// logged after it); the decoder logs at most one failure line per packet; and a new group decodes
// a valid stream afterwards.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "quil_test_media.hpp"
#include "vdec_card_suite.hpp"
#include "vdec_codes.h"
#include "vdec_grp_obj.h"
#include "vdec_log.h"
#include "vdec_module.h"
#include "zv_sys_api.h"

#include "vdec_grp_calls.h"

namespace {

namespace media = quil::test::media;
using zv::test::vdec_card_suite;
using bytes = std::vector<uint8_t>;

constexpr ZV_S32 k_grp = 3;
constexpr ZV_U32 k_w = 192, k_h = 144;
constexpr size_t k_packets = 50, k_packet_size = 200 * 1000;

// The decoder's lines at the levels the card's log keeps (WARN and above) while the junk goes in
// and out, but the thread controller's (its status check reports, by time, how often a thread came
// by before a request reached it); those about one NAL unit counted apart; and the lines of the
// group's own threads once the destruction has returned.
std::atomic<bool> s_counting{false}, s_destroyed{false};
std::atomic<int> s_lines{0}, s_nal_lines{0}, s_late_lines{0};

void count_tap(ZV_S32 level, const ZV_CHAR* line) {
    if (level > 4) return;
    if (s_counting && !std::strstr(line, "][ZV_Vdec_Pthread_StatusCheck][")) {
        s_lines += 1;
        if (std::strstr(line, "h264bsdDecodeNalUnit failed")) s_nal_lines += 1;
    }
    if (s_destroyed && (std::strstr(line, "ZvVdDewt3]") || std::strstr(line, "ZvVdDot3]"))) s_late_lines += 1;
    if (level <= 2 && s_lines < 100) std::fprintf(stderr, "%s", line);
}

// Non-stream bytes (fixed seed): random data with a start code and the header of a data partition
// (a unit the decoder never takes) every 400 bytes or so: hundreds of refused units a packet.
bytes junk(unsigned seed) {
    std::mt19937 rng(seed);
    bytes b(k_packet_size);
    for (uint8_t& v : b) v = static_cast<uint8_t>(rng() | 1u);  // no zero bytes but the start codes'
    for (size_t at = 0; at + 4 < b.size(); at += 300 + rng() % 200) {
        b[at] = 0;
        b[at + 1] = 0;
        b[at + 2] = 1;
        b[at + 3] = static_cast<uint8_t>(0x60 | (2 + rng() % 3));  // data partitions: never taken
    }
    return b;
}

ZV_S32 send(const bytes* b, ZV_U64 pts) {
    ZV_VDEC_INPUT_STREAM_T s;
    std::memset(&s, 0, sizeof(s));
    s.u64PTS = pts;
    s.pu8Addr = b ? const_cast<ZV_U8*>(b->data()) : nullptr;
    s.u32StreamPackLen = b ? static_cast<ZV_U32>(b->size()) : 0;
    s.bEndOfFrame = ZV_TRUE;
    s.bEndOfStream = b ? ZV_FALSE : ZV_TRUE;
    return ZV_VDEC_SendStream(k_grp, &s, 0);
}

int create_group(ZV_U32 ring) {
    ZV_VDEC_GRP_ATTR_IN_T a;
    std::memset(&a, 0, sizeof(a));
    a.enCodecType = PT_H264;
    a.enInputMode = 1;  // frame
    a.u32MaxPicWidth = 256;
    a.u32MaxPicHeight = 256;
    a.u32StreamBufSize = ring;
    a.u32RefNum = 2;
    a.bSdkAutoFramePool = ZV_TRUE;
    ZV_VDEC_CHN_ATTR_IN_T ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.u32OutputFifoDepth = 3;
    ch.u32FrameBufCnt = 6;
    ch.u32FrameBufSize = 512 * k_h * 2;
    ch.enOutputMode = ZV_VDEC_OUTPUT_ORIGINAL;
    ch.enImgFormat = 3;  // NV12
    CARD_CHECK_EQ(ZV_VDEC_CreateGrp(k_grp, &a), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetChnAttr(k_grp, 0, &ch), 0);
    CARD_CHECK_EQ(ZV_VDEC_EnableChn(k_grp, 0), 0);
    CARD_CHECK_EQ(ZV_VDEC_SetDisplayMode(k_grp, 1), 0);
    CARD_CHECK_EQ(ZV_VDEC_StartRecvStream(k_grp, nullptr), 0);
    return 0;
}

class vdec_h264_junk_card : public vdec_card_suite {
protected:
};

TEST_F(vdec_h264_junk_card, stop_and_destroy_after_junk_give_up_the_queued_packets) {
    const media::stream valid = media::write_stream({media::codec::h264, static_cast<int>(k_w), static_cast<int>(k_h), 3});
    ASSERT_TRUE(valid.ok()) << valid.error;
    std::string err;
    const auto want = media::reference_decode(media::codec::h264, valid.bytes, &err);
    ASSERT_EQ(want.size(), 3u) << err;
    std::vector<bytes> packets;
    for (size_t i = 0; i < k_packets; ++i) packets.push_back(junk(static_cast<unsigned>(i + 1)));
    // the bound of a hung case only (the sanitizer build on a busy machine takes minutes: every
    // packet is checked on sending and parsed again by the decoder)
    EXPECT_EQ(on_card(
                  [&] {
                      ZV_VdecLogSetTap(count_tap);
                      if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                      if (create_group(16 << 20) != 0) return 201;
                      s_counting = true;
                      size_t queued = 0;
                      for (size_t i = 0; i < packets.size(); ++i) {
                          const ZV_S32 rc = send(&packets[i], i);
                          if (rc == 0) queued += 1;
                          if (rc != 0 && rc != static_cast<ZV_S32>(ZV_ERR_VDEC_QUEUE_FULL))
                              std::fprintf(stderr, "packet %zu: 0x%x\n", i, static_cast<unsigned>(rc));
                          CARD_CHECK(rc == 0 || rc == static_cast<ZV_S32>(ZV_ERR_VDEC_QUEUE_FULL));
                      }
                      CARD_CHECK(queued >= k_packets / 2);
                      CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                      // the stopped group takes no packet and reports itself not receiving
                      CARD_CHECK_EQ(send(&packets[0], 0), static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_PERM));
                      ZV_VDEC_GRP_STATUS_IN_T st;
                      std::memset(&st, 0, sizeof(st));
                      CARD_CHECK_EQ(ZV_VDEC_QueryStatus(k_grp, &st), 0);
                      CARD_CHECK_EQ(st.bStartRecvStream, ZV_FALSE);
                      CARD_CHECK(st.u32LeftStreamFrames <= queued);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
                      s_counting = false;
                      s_destroyed = true;
                      const int lines = s_lines.load(), nal_lines = s_nal_lines.load();
                      std::fprintf(stderr, "%zu packets queued: %d lines, %d of them about one NAL unit\n", queued, lines,
                                   nal_lines);
                      // at most one line a damaged packet, besides a few of the stop and the destruction
                      CARD_CHECK_EQ(nal_lines, 0);
                      CARD_CHECK(lines <= static_cast<int>(queued) + 10);
                      // a new group decodes a valid stream
                      CARD_CHECK_EQ(create_group(1 << 20), 0);
                      s_destroyed = false;
                      CARD_CHECK_EQ(s_late_lines.load(), 0);
                      for (size_t i = 0; i < valid.units.size(); ++i) {
                          const media::access_unit& u = valid.units[i];
                          const bytes au(valid.bytes.begin() + static_cast<long>(u.offset),
                                         valid.bytes.begin() + static_cast<long>(u.offset + u.size));
                          CARD_CHECK_EQ(send(&au, i), 0);
                      }
                      CARD_CHECK_EQ(send(nullptr, 0), 0);
                      for (size_t i = 0; i < want.size(); ++i) {
                          ZV_VIDEO_FRAME_INFO_T f;
                          CARD_CHECK_EQ(ZV_VDEC_GetChnFrame(k_grp, 0, &f, 30000), 0);
                          CARD_CHECK_EQ(f.bEndOfStream, ZV_FALSE);
                          CARD_CHECK_EQ(f.stVFrame.u32Width, k_w);
                          CARD_CHECK_EQ(ZV_VDEC_ReleaseChnFrame(k_grp, 0, &f), 0);
                      }
                      CARD_CHECK_EQ(ZV_VDEC_StopRecvStream(k_grp), 0);
                      CARD_CHECK_EQ(ZV_VDEC_DestroyGrp(k_grp), 0);
                      ZV_VdecLogSetTap(nullptr);
                      CARD_CHECK_EQ(ZV_VDEC_Deinit(), 0);
                      ZV_SYS_Deinit();
                      return 0;
                  },
                  280000),
              0);
}

}  // namespace
