// Linked frames into the encoder on an emulated card: an image-processing channel linked to an
// encoder channel has every frame encoded, in order, with its time stamp; a channel that does
// not receive refuses them; every block gets its references back.
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "card_check.hpp"
#include "zv_ivps_api.h"
#include "zv_sys_api.h"
#include "zv_venc_api.h"

namespace {

using zv::test::card_suite;

// Both sizes are used again for the encoder attributes, the strides and the plane offset, so a
// change here carries through the whole test.
constexpr ZV_U32 W = 64, H = 32;
// One 4:2:0 picture takes 64 * 32 = 2048 bytes of luma plus 1024 of chroma, 3072 in all.
// Multiplying before halving keeps the division exact.
constexpr ZV_U64 kBytes = W * H * 3 / 2;

class zv_venc_link_card : public card_suite {
protected:
    // gtest calls this static hook once, before the first test of the suite, so the platform is up
    // before on_card runs anything.
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
};

// Waits (bounded: the bound only ends a hung run) until the block holds `want` references.
bool refs_become(ZV_BLK blk, ZV_S32 want) {
    // The steady clock keeps the bound at 60 seconds even if the wall clock is set meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    ZV_S32 refs = -1;
    // The query comes first so that refs is fresh when it is compared. A query that fails ends the
    // wait at once instead of using up the bound.
    while (ZV_POOL_CheckRefCnt(blk, &refs) == 0 && refs != want && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    // The last count read decides, so a run that hits the bound without a match returns false.
    return refs == want;
}

TEST_F(zv_venc_link_card, a_linked_channel_encodes_every_frame_and_gives_its_block_back) {
    // The lambda captures nothing: pool, channel and group are all created inside it. Its final
    // return 0 is the value expected here.
    EXPECT_EQ(on_card([] {
                  CARD_CHECK_EQ(ZV_SYS_Init(), 0);
                  CARD_CHECK_EQ(ZV_IVPS_Init(), 0);
                  ZV_VENC_MOD_ATTR_T mod{ZV_VENC_VIDEO_ENCODER, {}};
                  CARD_CHECK_EQ(ZV_VENC_Init(&mod), 0);
                  ZV_POOL_CONFIG_T pc{};
                  pc.MetaSize = 8192;
                  pc.BlkSize = kBytes;
                  // Five blocks are taken, one for the refused frame and four for the encoded
                  // ones, and none is released before the teardown, so the count must not drop
                  // below five.
                  pc.BlkCnt = 8;
                  const ZV_POOL pool = ZV_POOL_CreatePool(&pc);
                  CARD_CHECK(pool != ZV_INVALID_POOLID);
                  // The pool is mapped before any frame is sent because send fills the picture
                  // through the block's virtual address.
                  CARD_CHECK_EQ(ZV_POOL_MmapPool(pool), 0);

                  // encoder channel 3, H.264 at the frame size
                  ZV_VENC_CHN_ATTR_T a{};
                  a.stVencAttr.enType = PT_H264;
                  a.stVencAttr.u32MaxPicWidth = a.stVencAttr.u32PicWidthSrc = W;
                  a.stVencAttr.u32MaxPicHeight = a.stVencAttr.u32PicHeightSrc = H;
                  a.stVencAttr.u32BufSize = 256 * 1024;
                  a.stRcAttr.enRcMode = ZV_VENC_RC_MODE_H264FIXQP;
                  a.stRcAttr.stFrameRate.fDstFrameRate = 25;
                  a.stRcAttr.stH264FixQp = {1000, 30, 30};
                  CARD_CHECK_EQ(ZV_VENC_CreateChn(3, &a), 0);

                  // a pass-through group whose channel 0 is linked to it
                  ZV_IVPS_GRP_ATTR_T ga{};
                  IVPS_GRP grp = -1;
                  CARD_CHECK_EQ(ZV_IVPS_CreateGrpEx(&grp, &ga), 0);
                  auto pipe = std::make_unique<ZV_IVPS_PIPELINE_ATTR_T>();
                  std::memset(pipe.get(), 0, sizeof(*pipe));
                  pipe->nOutChnNum = 1;
                  CARD_CHECK_EQ(ZV_IVPS_SetPipelineAttr(grp, pipe.get()), 0);
                  CARD_CHECK_EQ(ZV_IVPS_EnableChn(grp, 0), 0);
                  CARD_CHECK_EQ(ZV_IVPS_StartGrp(grp), 0);
                  // The pair names module, group and channel: channel 0 of the new group feeds
                  // encoder channel 3, with 0 as the encoder's group. The same two records undo
                  // the link later.
                  const ZV_MOD_INFO_T src{ZV_ID_IVPS, grp, 0}, dst{ZV_ID_VENC, 0, 3};
                  CARD_CHECK_EQ(ZV_SYS_Link(&src, &dst), 0);

                  std::vector<ZV_BLK> blocks;
                  // Takes a fresh block, fills it and sends it into the group, not to the encoder.
                  // It returns -1 when no block or address is to be had, otherwise the result of
                  // the send.
                  auto send = [&](ZV_U32 i) {
                      const ZV_BLK blk = ZV_POOL_GetBlock(pool, kBytes, nullptr);
                      if (blk == ZV_INVALID_BLOCKID) return -1;
                      // Recorded before anything else is done with it, so blocks.back() is the
                      // block of the latest send.
                      blocks.push_back(blk);
                      auto* data = static_cast<uint8_t*>(ZV_POOL_GetBlockVirAddr(blk));
                      if (!data) return -1;
                      // The pattern shifts by 13 per frame and wraps at 256: byte 37 of frame 0 is
                      // 259, stored as 3.
                      for (ZV_U64 o = 0; o < kBytes; ++o) data[o] = static_cast<uint8_t>(o * 7 + i * 13);
                      ZV_VIDEO_FRAME_T f{};
                      f.u32Width = W;
                      f.u32Height = H;
                      f.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
                      // Both planes share one stride, since a semi-planar chroma row holds 32
                      // pairs of bytes, 64 in all.
                      f.u32PicStride[0] = f.u32PicStride[1] = W;
                      f.u64PhyAddr[0] = ZV_POOL_Handle2PhysAddr(blk);
                      // Chroma follows luma without a gap, at offset 2048 of the 3072 bytes.
                      f.u64PhyAddr[1] = f.u64PhyAddr[0] + W * H;
                      f.u32BlkId[0] = blk;
                      // Counting from i + 1 keeps the stamp of frame 0 at 40000, so it differs
                      // from a stamp left at zero.
                      f.u64PTS = 40000ull * (i + 1);
                      f.u64SeqNum = i;
                      f.u32FrameSize = static_cast<ZV_U32>(kBytes);
                      return static_cast<int>(ZV_IVPS_SendFrame(grp, &f, -1));
                  };

                  // not receiving yet: the encoder refuses the frame, the block is the caller's again
                  CARD_CHECK_EQ(send(100), 0);
                  // The one reference left is the caller's own from ZV_POOL_GetBlock. The count is
                  // polled because the send may return before the linked side has let go.
                  CARD_CHECK(refs_become(blocks.back(), 1));
                  ZV_VENC_STREAM_T none{};
                  // The refused frame must not turn up later either: its stamp would be 4040000,
                  // and the loop below expects 40000 first.
                  CARD_CHECK(ZV_VENC_GetStream(3, &none, 0) != 0);

                  ZV_VENC_RECV_PIC_PARAM_T recv{-1};
                  CARD_CHECK_EQ(ZV_VENC_StartRecvFrame(3, &recv), 0);
                  constexpr ZV_U32 kFrames = 4;
                  for (ZV_U32 i = 0; i < kFrames; ++i) {
                      // Each frame is fetched before the next is sent, so comparing the stamps
                      // also proves the order.
                      CARD_CHECK_EQ(send(i), 0);
                      ZV_VENC_STREAM_T st{};
                      CARD_CHECK_EQ(ZV_VENC_GetStream(3, &st, 60000), 0);
                      CARD_CHECK_EQ(st.stPack.u64PTS, 40000ull * (i + 1));
                      CARD_CHECK(st.stPack.u32Len > 0);
                      if (i == 0) CARD_CHECK_EQ(st.stPack.enCodingType, 1);  // starts with an IDR
                      CARD_CHECK_EQ(ZV_VENC_ReleaseStream(3, &st), 0);
                  }
                  // Checked only after every stream is released, and over the refused block too.
                  for (ZV_BLK blk : blocks) CARD_CHECK(refs_become(blk, 1));

                  // The link goes first, while both of its ends still exist; after that the group
                  // and the encoder channel are each stopped before they are destroyed.
                  CARD_CHECK_EQ(ZV_SYS_UnLink(&src, &dst), 0);
                  CARD_CHECK_EQ(ZV_IVPS_StopGrp(grp), 0);
                  CARD_CHECK_EQ(ZV_IVPS_DisableChn(grp, 0), 0);
                  CARD_CHECK_EQ(ZV_IVPS_DestoryGrp(grp), 0);
                  CARD_CHECK_EQ(ZV_VENC_StopRecvFrame(3), 0);
                  CARD_CHECK_EQ(ZV_VENC_DestroyChn(3), 0);
                  CARD_CHECK_EQ(ZV_VENC_Deinit(), 0);
                  // Gives up the caller's reference that the counts of 1 stood for, before the
                  // pool is unmapped and destroyed.
                  for (ZV_BLK blk : blocks) ZV_POOL_ReleaseBlock(blk);
                  ZV_POOL_MunmapPool(pool);
                  ZV_POOL_DestroyPool(pool);
                  CARD_CHECK_EQ(ZV_IVPS_Deinit(), 0);
                  ZV_SYS_Deinit();
                  return 0;
              }),
              0);
}

}  // namespace
