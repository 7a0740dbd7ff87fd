// libzv_venc in card processes of an emulated card: the channel's eventfd, the stream buffer
// used round and round, and the encoding-time switch.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "card_check.hpp"
#include "zv_sys_api.h"
#include "zv_venc_api.h"

namespace {

using zv::test::card_suite;

// Runs the encoder API inside processes of an emulated card, with small generated pictures as
// input. Each test walks the same path: init, create a channel, start receiving, send frames, take
// and release the streams, then tear down in reverse. The checks cover when the channel's
// descriptor is readable, where packs land in a small stream buffer, and how long a send takes
// under the delay switch. Switches are set from outside the card process through hw_control.
constexpr ZV_U32 W = 64, H = 48;

class zv_venc_card : public card_suite {
protected:
    // The platform is started once and shared by the tests of this suite, so what one test changes
    // on it can be seen by the next.
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
    // Puts the switches back after each test, also after a failed one, so a 200 ms delay does not
    // slow the tests that follow.
    void TearDown() override { hw_control("reset"); }
};

// Builds a fixed-QP channel whose largest picture equals its source size.
ZV_VENC_CHN_ATTR_T attr_of(ZV_S32 type, ZV_U32 buf_size) {
    ZV_VENC_CHN_ATTR_T a{};
    a.stVencAttr.enType = type;
    a.stVencAttr.u32MaxPicWidth = a.stVencAttr.u32PicWidthSrc = W;
    a.stVencAttr.u32MaxPicHeight = a.stVencAttr.u32PicHeightSrc = H;
    a.stVencAttr.u32BufSize = buf_size;
    // Every type other than PT_H265 takes the H.264 mode, including the one the JPEG test passes.
    a.stRcAttr.enRcMode = type == PT_H265 ? ZV_VENC_RC_MODE_H265FIXQP : ZV_VENC_RC_MODE_H264FIXQP;
    a.stRcAttr.stFrameRate.fDstFrameRate = 25;
    a.stRcAttr.stH264FixQp = {1000, 30, 30};
    return a;
}

// An NV12 frame of card memory filled with a gradient that moves with `index`.
struct frame {
    ZV_U64 phy = 0;
    ZV_VOID* vir = nullptr;
    ZV_VIDEO_FRAME_INFO_T info{};
    // One block holds both planes: 64 * 48 * 3 / 2 = 4608 bytes, of which 3072 are luma and 1536
    // interleaved chroma.
    bool make() {
        if (ZV_SYS_MemAlloc(&phy, &vir, W * H * 3 / 2, 0, nullptr) != 0)
            return false;
        ZV_VIDEO_FRAME_T& v = info.stVFrame;
        v.u32Width = W;
        v.u32Height = H;
        v.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
        // The strides match because a chroma row holds 32 two-byte pairs, again 64 bytes.
        v.u32PicStride[0] = v.u32PicStride[1] = W;
        v.u64PhyAddr[0] = phy;
        v.u64PhyAddr[1] = phy + W * H;
        return true;
    }
    // Writes through vir, so make() must have succeeded first.
    void fill(int index) {
        auto* p = static_cast<uint8_t*>(vir);
        for (ZV_U32 i = 0; i < W * H * 3 / 2; ++i)
            p[i] = static_cast<uint8_t>(i * 3 + index * 17);
    }
    // phy starts at 0, so a frame that was never made frees nothing.
    ~frame() {
        if (phy)
            ZV_SYS_MemFree(phy, vir);
    }
};

// A zero timeout reports the state at this moment, and poll does not read the descriptor, so
// asking leaves its state as it was.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST_F(zv_venc_card, the_eventfd_is_readable_while_a_pack_waits) {
    EXPECT_EQ(on_card([] {
                  CARD_CHECK_EQ(ZV_SYS_Init(), 0);
                  ZV_VENC_MOD_ATTR_T mod{ZV_VENC_VIDEO_ENCODER, {}};
                  CARD_CHECK_EQ(ZV_VENC_Init(&mod), 0);
                  const ZV_VENC_CHN_ATTR_T a = attr_of(96, 64 * 1024);
                  CARD_CHECK_EQ(ZV_VENC_CreateChn(5, &a), 0);
                  const int fd = ZV_VENC_GetFd(5);
                  CARD_CHECK(fd >= 0);
                  ZV_VENC_RECV_PIC_PARAM_T recv{-1};
                  CARD_CHECK_EQ(ZV_VENC_StartRecvFrame(5, &recv), 0);
                  // Receiving alone must not signal; only a finished pack may.
                  CARD_CHECK(!readable(fd));
                  frame f;
                  CARD_CHECK(f.make());
                  f.fill(0);
                  CARD_CHECK_EQ(ZV_VENC_SendFrame(5, &f.info, 5000), 0);
                  // The second frame goes in before the first pack is taken, so two packs wait at
                  // once.
                  CARD_CHECK_EQ(ZV_VENC_SendFrame(5, &f.info, 5000), 0);
                  CARD_CHECK(readable(fd));
                  ZV_VENC_STREAM_T a1{}, a2{};
                  CARD_CHECK_EQ(ZV_VENC_GetStream(5, &a1, 0), 0);
                  CARD_CHECK(readable(fd));  // the second still waits
                  CARD_CHECK_EQ(ZV_VENC_GetStream(5, &a2, 0), 0);
                  // Both packs are taken but neither is released yet: the descriptor follows packs
                  // waiting to be fetched, not packs still held.
                  CARD_CHECK(!readable(fd));
                  CARD_CHECK_EQ(ZV_VENC_ReleaseStream(5, &a1), 0);
                  CARD_CHECK_EQ(ZV_VENC_ReleaseStream(5, &a2), 0);
                  CARD_CHECK_EQ(ZV_VENC_StopRecvFrame(5), 0);
                  CARD_CHECK_EQ(ZV_VENC_DestroyChn(5), 0);
                  CARD_CHECK_EQ(ZV_VENC_Deinit(), 0);
                  ZV_SYS_Deinit();
                  return 0;
              }),
              0);
}

TEST_F(zv_venc_card, packs_wrap_round_the_stream_buffer_and_keep_their_bytes) {
    EXPECT_EQ(on_card([] {
                  CARD_CHECK_EQ(ZV_SYS_Init(), 0);
                  ZV_VENC_MOD_ATTR_T mod{ZV_VENC_JPEG_ENCODER, {}};
                  CARD_CHECK_EQ(ZV_VENC_Init(&mod), 0);
                  // The buffer is small on purpose: 40 packs averaging more than 250 bytes cannot
                  // fit in 10000 without reusing room.
                  const ZV_VENC_CHN_ATTR_T a = attr_of(26, 10000);
                  CARD_CHECK_EQ(ZV_VENC_CreateChn(0, &a), 0);
                  ZV_VENC_STREAM_BUF_INFO_T buf{};
                  CARD_CHECK_EQ(ZV_VENC_GetStreamBufInfo(0, &buf), 0);
                  CARD_CHECK_EQ(buf.u32BufSize, 10000u);
                  CARD_CHECK(buf.u64PhyAddr != 0 && buf.pUserAddr != nullptr);
                  ZV_VENC_RECV_PIC_PARAM_T recv{-1};
                  CARD_CHECK_EQ(ZV_VENC_StartRecvFrame(0, &recv), 0);
                  frame f;
                  CARD_CHECK(f.make());
                  // two packs held at a time over 40 pictures: the buffer's room is used again
                  ZV_VENC_STREAM_T held{};
                  bool holding = false, wrapped = false;
                  ZV_U64 last = 0;
                  for (int i = 0; i < 40; ++i) {
                      f.fill(i);
                      CARD_CHECK_EQ(ZV_VENC_SendFrame(0, &f.info, 0), 0);
                      ZV_VENC_STREAM_T st{};
                      CARD_CHECK_EQ(ZV_VENC_GetStream(0, &st, 0), 0);
                      const ZV_VENC_PACK_T& p = st.stPack;
                      // Start and end are both tested, so a pack must lie in one piece and may not
                      // run past the end of the buffer.
                      CARD_CHECK(p.ulPhyAddr >= buf.u64PhyAddr && p.ulPhyAddr + p.u32Len <= buf.u64PhyAddr + buf.u32BufSize);
                      // Both addresses must name the same byte: a pack 600 bytes into the physical
                      // buffer is also 600 bytes into the user mapping.
                      CARD_CHECK_EQ(p.pu8Addr, static_cast<ZV_U8*>(buf.pUserAddr) + (p.ulPhyAddr - buf.u64PhyAddr));
                      // A JPEG picture opens with FF D8 and closes with FF D9, so a cut or
                      // misplaced pack shows at one of its ends.
                      CARD_CHECK_EQ(p.pu8Addr[0], 0xFF);
                      CARD_CHECK_EQ(p.pu8Addr[1], 0xD8);
                      CARD_CHECK_EQ(p.pu8Addr[p.u32Len - 2], 0xFF);
                      CARD_CHECK_EQ(p.pu8Addr[p.u32Len - 1], 0xD9);
                      // A start below the previous one means the writer went back towards the
                      // beginning. With last at 0, the first picture can never count as a wrap.
                      wrapped = wrapped || p.ulPhyAddr < last;
                      last = p.ulPhyAddr;
                      // The older pack is released only after the newer one exists, which forces
                      // the encoder to find room beside a pack still in use.
                      if (holding) {
                          CARD_CHECK_EQ(held.stPack.pu8Addr[0], 0xFF);  // not overwritten by the newer pack
                          CARD_CHECK_EQ(held.stPack.pu8Addr[held.stPack.u32Len - 1], 0xD9);
                          CARD_CHECK_EQ(ZV_VENC_ReleaseStream(0, &held), 0);
                      }
                      // Copies the descriptor only; the bytes stay in the stream buffer until the
                      // release.
                      held = st;
                      holding = true;
                  }
                  CARD_CHECK(wrapped);
                  // The loop ends with the pack of picture 39 still held.
                  CARD_CHECK_EQ(ZV_VENC_ReleaseStream(0, &held), 0);
                  CARD_CHECK_EQ(ZV_VENC_StopRecvFrame(0), 0);
                  CARD_CHECK_EQ(ZV_VENC_DestroyChn(0), 0);
                  CARD_CHECK_EQ(ZV_VENC_Deinit(), 0);
                  ZV_SYS_Deinit();
                  return 0;
              }),
              0);
}

TEST_F(zv_venc_card, the_delay_switch_makes_each_picture_take_its_time) {
    // Microseconds, so 200000 is the 200 ms expected of the send below.
    ASSERT_EQ(hw_control("venc.delay_us", "200000"), "ok");
    // The range is tested before the store, so a refused value leaves 200000 in force.
    EXPECT_EQ(hw_control("venc.delay_us", "10000001"), "error: bad value 10000001");
    EXPECT_EQ(on_card([] {
                  CARD_CHECK_EQ(ZV_SYS_Init(), 0);
                  ZV_VENC_MOD_ATTR_T mod{ZV_VENC_VIDEO_ENCODER, {}};
                  CARD_CHECK_EQ(ZV_VENC_Init(&mod), 0);
                  const ZV_VENC_CHN_ATTR_T a = attr_of(96, 64 * 1024);
                  CARD_CHECK_EQ(ZV_VENC_CreateChn(0, &a), 0);
                  ZV_VENC_RECV_PIC_PARAM_T recv{-1};
                  CARD_CHECK_EQ(ZV_VENC_StartRecvFrame(0, &recv), 0);
                  frame f;
                  CARD_CHECK(f.make());
                  f.fill(0);
                  const auto t0 = std::chrono::steady_clock::now();
                  CARD_CHECK_EQ(ZV_VENC_SendFrame(0, &f.info, -1), 0);
                  // Only a lower bound is checked, so a slow machine cannot fail it. The time is
                  // spent inside the send itself.
                  CARD_CHECK(std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(200));
                  ZV_VENC_STREAM_T st{};
                  // With no wait allowed, the pack has to be ready once the send has returned.
                  CARD_CHECK_EQ(ZV_VENC_GetStream(0, &st, 0), 0);
                  CARD_CHECK_EQ(ZV_VENC_ReleaseStream(0, &st), 0);
                  CARD_CHECK_EQ(ZV_VENC_StopRecvFrame(0), 0);
                  CARD_CHECK_EQ(ZV_VENC_DestroyChn(0), 0);
                  CARD_CHECK_EQ(ZV_VENC_Deinit(), 0);
                  ZV_SYS_Deinit();
                  return 0;
              }),
              0);
    // An empty key asks for the counters. The text searched for relies on the order and spacing in
    // which control() prints them.
    const std::string stats = hw_control("");
    EXPECT_NE(stats.find("venc.frames=1 venc.packs=1"), std::string::npos) << stats;
}

}  // namespace
