// The debug frame FIFO through the decoder driver, from a card process: pictures pushed on a
// group's decoder descriptor come back by get with their metadata, the FIFO keeps its depth,
// block references follow the frames (kept while queued, handed to the taker, dropped by
// release, by a newer frame and at free), and a second initialisation reuses the descriptor.
#include <fcntl.h>

#include <cstring>
#include <functional>

#include "card_check.hpp"
#include "quil_dev.h"
#include "vcdec.h"
#include "vdec_codes.h"
#include "vdec_dbgfifo.h"
#include "zv_sys_api.h"

namespace {

using zv::test::card_suite;
using zv::test::stat_value;

class vdec_dbgfifo_card : public card_suite {
protected:
    static void SetUpTestSuite() {
        options opts;
        opts.files = {{"modules.conf", zv::test::test_modules_conf()}};
        start_platform(opts);
    }
    static int on_vdec_card(std::function<int()> fn) {
        return on_card([fn] {
            if (ZV_SYS_Init() != 0) return 200;
            const int rc = fn();
            ZV_SYS_Deinit();
            return rc;
        });
    }
};

long long vdec_stat(const std::string& key) {
    return stat_value(quil::emu::client::node_control(1, "/dev/zv_vdec", ""), key);
}

int refs(ZV_BLK b) {
    ZV_S32 n = -1;
    return ZV_POOL_CheckRefCnt(b, &n) == 0 ? n : -1;
}

// A pool block whose metadata holds the frame the decoder would have written for it.
ZV_BLK frame_block(ZV_POOL pool, ZV_MOD_ID_E mod, uint32_t width) {
    ZV_BLK b = ZV_POOL_GetBlock_Inter(pool, 0x4000, nullptr, mod);
    if (!b) return 0;
    auto* meta = static_cast<ZV_VIDEO_FRAME_T*>(ZV_POOL_GetMetaVirAddr(b));
    if (!meta) return 0;
    std::memset(meta, 0, sizeof(*meta));
    meta->u32Width = width;
    meta->u32Height = 64;
    meta->u64PhyAddr[0] = ZV_POOL_Handle2PhysAddr(b);
    meta->u32BlkId[0] = b;
    return b;
}

DecPictureSet picture_on(uint32_t chn, ZV_BLK b) {
    DecPictureSet set{};
    DecPicture& p = set.pictures[chn];
    p.head.ppFrmEnabled[chn] = 1;
    p.pic_width = 64;
    p.pic_height = 64;
    p.output_format = 23;
    p.luma.BlkId = b;
    p.luma.bus_address = ZV_POOL_Handle2PhysAddr(b);
    return set;
}

ZV_POOL make_pool() {
    ZV_POOL_CONFIG_T cfg{};
    cfg.BlkSize = 0x4000;
    cfg.BlkCnt = 4;
    cfg.MetaSize = 0x1000;
    std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
    return ZV_POOL_CreatePool(&cfg);
}

TEST_F(vdec_dbgfifo_card, video_frames_round_trip_with_their_references) {
    EXPECT_EQ(on_vdec_card([] {
        ZV_POOL pool = make_pool();
        CARD_CHECK(pool != ZV_INVALID_POOLID);
        ZV_BLK blk[3];
        for (int i = 0; i < 3; ++i) {
            blk[i] = frame_block(pool, ZV_ID_VDEC, 100 + i);
            CARD_CHECK(blk[i] != 0);
        }
        const int grp = 5, chn = 1;
        const int dec_fd = quil_dev_open(ZV_VDEC_DEV_NODE, O_RDWR);  // the group's decoder descriptor
        CARD_CHECK(dec_fd >= 0);

        // Before a FIFO exists a push keeps nothing.
        DecPictureSet set = picture_on(chn, blk[0]);
        VdecSendFrameInfoToDebugFifo(grp, dec_fd, &set);
        CARD_CHECK_EQ(refs(blk[0]), 1);

        const long long files = vdec_stat("files");
        CARD_CHECK_EQ(ZV_VDEC_DebugFifo_Init(grp, chn, ZV_ID_VDEC), 0);
        CARD_CHECK_EQ(vdec_stat("files"), files + 1);
        CARD_CHECK_EQ(ZV_VDEC_DebugFifo_Init(grp, chn, ZV_ID_VDEC), 0);  // the open descriptor again
        CARD_CHECK_EQ(vdec_stat("files"), files + 1);
        CARD_CHECK_EQ(ZV_VDEC_SetDebugFifoDepth(grp, chn, ZV_ID_VDEC, 2), 0);
        CARD_CHECK_EQ(ZV_VDEC_SetDebugFifoDepth(grp, chn, ZV_ID_VDEC, 1000), static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_SUPPORT));
        CARD_CHECK_EQ(ZV_VDEC_SetDebugFifoDepth(grp, 2, ZV_ID_VDEC, 2), static_cast<ZV_S32>(ZV_ERR_VDEC_NOT_SUPPORT));

        // Three pictures into a FIFO of two: the oldest goes, with its reference.
        for (int i = 0; i < 3; ++i) {
            set = picture_on(chn, blk[i]);
            VdecSendFrameInfoToDebugFifo(grp, dec_fd, &set);
        }
        CARD_CHECK_EQ(refs(blk[0]), 1);
        CARD_CHECK_EQ(refs(blk[1]), 2);
        CARD_CHECK_EQ(refs(blk[2]), 2);
        CARD_CHECK_EQ(vdec_stat("dbg_frames"), 2);

        // Another channel's FIFO does not exist: nothing there.
        ZV_VIDEO_FRAME_INFO_T frame{};
        frame.enModId = ZV_ID_VDEC;
        frame.bEndOfStream = ZV_TRUE;
        CARD_CHECK_EQ(ZV_VDEC_GetDebugFifoFrame(grp, 0, &frame), static_cast<ZV_S32>(ZV_ERR_VDEC_BUF_EMPTY));

        for (int i = 1; i < 3; ++i) {
            CARD_CHECK_EQ(ZV_VDEC_GetDebugFifoFrame(grp, chn, &frame), 0);
            CARD_CHECK_EQ(frame.stVFrame.u32Width, 100u + i);  // from the block's metadata
            CARD_CHECK_EQ(frame.stVFrame.u32BlkId[0], blk[i]);
            CARD_CHECK_EQ(frame.enModId, ZV_ID_VDEC);  // the caller's fields stay
            CARD_CHECK_EQ(frame.bEndOfStream, ZV_TRUE);
            CARD_CHECK_EQ(refs(blk[i]), 2);  // the queued reference is now the taker's
            CARD_CHECK_EQ(ZV_VDEC_ReleaseDebugFifoFrame(grp, chn, &frame), 0);
            CARD_CHECK_EQ(refs(blk[i]), 1);
        }
        std::memset(&frame.stVFrame, 0x5A, sizeof(frame.stVFrame));
        CARD_CHECK_EQ(ZV_VDEC_GetDebugFifoFrame(grp, chn, &frame), static_cast<ZV_S32>(ZV_ERR_VDEC_BUF_EMPTY));
        CARD_CHECK_EQ(frame.stVFrame.u32Width, 0x5A5A5A5Au);  // untouched
        // A release without a reference to drop fails.
        frame.stVFrame.u32BlkId[0] = blk[0];
        CARD_CHECK_EQ(ZV_VDEC_ReleaseDebugFifoFrame(grp, chn, &frame), 0);  // the decoder's own hold
        CARD_CHECK_EQ(ZV_VDEC_ReleaseDebugFifoFrame(grp, chn, &frame), static_cast<ZV_S32>(ZV_ERR_VDEC_RUN_ERROR));

        // Frames left at free give their references back.
        set = picture_on(chn, blk[1]);
        VdecSendFrameInfoToDebugFifo(grp, dec_fd, &set);
        CARD_CHECK_EQ(refs(blk[1]), 2);
        CARD_CHECK_EQ(ZV_VDEC_DebugFifo_DeInit(grp, chn, ZV_ID_VDEC), 0);
        CARD_CHECK_EQ(refs(blk[1]), 1);
        CARD_CHECK_EQ(vdec_stat("files"), files);
        CARD_CHECK_EQ(ZV_VDEC_DebugFifo_DeInit(grp, chn, ZV_ID_VDEC), 0);  // no descriptor: nothing to do
        CARD_CHECK_EQ(ZV_VDEC_GetDebugFifoFrame(grp, chn, &frame), static_cast<ZV_S32>(ZV_ERR_VDEC_BUF_EMPTY));

        quil_dev_close(dec_fd);
        for (int i = 1; i < 3; ++i) CARD_CHECK_EQ(ZV_POOL_ReleaseBlock_Inter(blk[i], ZV_ID_VDEC), 0);
        CARD_CHECK_EQ(ZV_POOL_DestroyPool(pool), 0);
        return 0;
    }), 0);
}

TEST_F(vdec_dbgfifo_card, a_jpeg_picture_round_trips_for_the_jpeg_module) {
    EXPECT_EQ(on_vdec_card([] {
        ZV_POOL pool = make_pool();
        CARD_CHECK(pool != ZV_INVALID_POOLID);
        ZV_BLK b = frame_block(pool, ZV_ID_JDEC, 321);
        CARD_CHECK(b != 0);
        const int grp = 165;
        const int jdec_fd = quil_dev_open(ZV_JDEC_DEV_NODE, O_RDWR);
        CARD_CHECK(jdec_fd >= 0);
        CARD_CHECK_EQ(ZV_VDEC_DebugFifo_Init(grp, 0, ZV_ID_JDEC), 0);
        DecPictureSet set = picture_on(0, b);
        JdecSendFrameInfoToDebugFifo(grp, jdec_fd, &set.pictures[0]);
        CARD_CHECK_EQ(refs(b), 2);
        ZV_VIDEO_FRAME_INFO_T frame{};
        frame.enModId = ZV_ID_JDEC;
        CARD_CHECK_EQ(ZV_VDEC_GetDebugFifoFrame(grp, 0, &frame), 0);
        CARD_CHECK_EQ(frame.stVFrame.u32Width, 321u);
        CARD_CHECK_EQ(ZV_VDEC_ReleaseDebugFifoFrame(grp, 0, &frame), 0);
        CARD_CHECK_EQ(refs(b), 1);
        CARD_CHECK_EQ(ZV_VDEC_DebugFifo_DeInit(grp, 0, ZV_ID_JDEC), 0);
        quil_dev_close(jdec_fd);
        CARD_CHECK_EQ(ZV_POOL_ReleaseBlock_Inter(b, ZV_ID_JDEC), 0);
        CARD_CHECK_EQ(ZV_POOL_DestroyPool(pool), 0);
        return 0;
    }), 0);
}

}  // namespace
