// Run-length mode words of worked macroblocks: intra 16x16 and 4x4 control words with their
// neighbour checks (constrained intra prediction included), inter control words with resolved
// references, motion-vector words per partition shape, intra mode words and next-macroblock
// word counts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "h264_mb.h"
#include "vdec_log.h"

namespace {

class H264RlcWordsTest : public ::testing::Test {
public:
    void SetUp() override {
        ctrl.assign(2 * 4, 0);
        mv.assign(16 * 4, 0xDEADu);
        intra.assign(2 * 4, 0xDEADu);
        w = {ctrl.data(), mv.data(), intra.data(), 0, 0};
        std::memset(mbs, 0, sizeof(mbs));
        // a 2 x 2 picture: 0 1 / 2 3, one slice
        mbs[1].mb_a = &mbs[0];
        mbs[2].mb_b = &mbs[0];
        mbs[2].mb_c = &mbs[1];
        mbs[3].mb_a = &mbs[2];
        mbs[3].mb_b = &mbs[1];
        mbs[3].mb_d = &mbs[0];
        for (auto& m : mbs) m.decoded = 1;
        dpb = std::make_unique<H264Dpb>();
        std::memset(static_cast<void*>(dpb.get()), 0, sizeof(H264Dpb));
        dpb->dpb_size = 2;
        for (ZV_U32 i = 0; i < 2; ++i) {
            dpb->buffer[i].data = &bufs[i];
            dpb->buffer[i].status[0] = dpb->buffer[i].status[1] = SHORT_TERM;
        }
        dpb->list[0] = 1;  // position 0 names entry 1
        dpb->list[1] = 0;
        dpb->list[2] = 2;  // entry 2 holds nothing
    }
    std::vector<ZV_U32> ctrl, mv, intra;
    H264RlcWords w{};
    H264MbStorage mbs[4];
    H264MbLayer layer{};
    std::unique_ptr<H264Dpb> dpb;
    DwlLinearBuf bufs[2]{};
};

TEST_F(H264RlcWordsTest, intra_16x16_control_words_and_their_checks) {
    // macroblock 1, horizontal prediction from its left neighbour, horizontal chroma
    H264MbStorage& m = mbs[1];
    m.mb_type = I_16x16_FIRST + 1;
    m.qp_y = 28;
    layer.filter_offset_a = -2;
    layer.filter_offset_b = 3;
    layer.disable_deblocking_filter_idc = 2;
    layer.intra_chroma_pred_mode = 1;
    mbs[0].mb_type = P_L0_16x16;
    w.rlc_mb_addr = 1;
    ctrl[2] = 0x15;              // the residual path's rlc_not_coded stays
    ctrl[3] = (7u << 19) | 4u;   // and its word counts
    ASSERT_EQ(Intra16x16Prediction(&m, &layer, 0, &w), 0u);
    EXPECT_EQ(ctrl[2], (5u << 29) | (1u << 27) | (1u << 25) | (1u << 24) | (28u << 15) | (0xEu << 11) | (3u << 7) | 0x15u);
    EXPECT_EQ(ctrl[3], (1u << 28) | (7u << 19) | (2u << 17) | 4u);
    // constrained intra prediction: the inter left neighbour is not usable, nothing is written
    ctrl[2] = ctrl[3] = 0;
    EXPECT_EQ(Intra16x16Prediction(&m, &layer, 1, &w), 1u);
    EXPECT_EQ(ctrl[2], 0u);
    // vertical prediction without an upper neighbour; plane without the upper-left one
    m.mb_type = I_16x16_FIRST;
    EXPECT_EQ(Intra16x16Prediction(&m, &layer, 0, &w), 1u);
    mbs[3].mb_type = I_16x16_FIRST + 3;
    mbs[3].mb_d = nullptr;
    layer.intra_chroma_pred_mode = 0;
    EXPECT_EQ(Intra16x16Prediction(&mbs[3], &layer, 0, &w), 1u);
    // a neighbour in another slice is not usable
    mbs[3].mb_d = &mbs[0];
    mbs[0].slice_id = 1;
    EXPECT_EQ(Intra16x16Prediction(&mbs[3], &layer, 0, &w), 1u);
    // a second decoding of the macroblock writes nothing
    mbs[0].slice_id = 0;
    mbs[3].decoded = 2;
    w.rlc_mb_addr = 3;
    ctrl[6] = 0;
    EXPECT_EQ(Intra16x16Prediction(&mbs[3], &layer, 0, &w), 0u);
    EXPECT_EQ(ctrl[6], 0u);
    // chroma rules
    EXPECT_EQ(CheckIntraChromaPrediction(0, 0, 0, 0), 0u);
    EXPECT_EQ(CheckIntraChromaPrediction(2, 1, 0, 1), 1u);
    EXPECT_EQ(CheckIntraChromaPrediction(3, 1, 1, 1), 0u);
    EXPECT_EQ(CheckIntraChromaPrediction(4, 1, 1, 1), 1u);
}

TEST_F(H264RlcWordsTest, intra_4x4_modes_checks_and_mode_words) {
    // macroblock 0 has no neighbours: every predicted mode is 2
    H264MbStorage& m = mbs[0];
    m.mb_type = I_4x4;
    m.first_mb_type = I_4x4;
    for (auto& f : layer.prev_intra4x4_pred_mode_flag) f = 1;
    ASSERT_EQ(Intra16x16Prediction(&m, &layer, 0, &w), 0u);
    EXPECT_EQ(ctrl[0] >> 29, 4u);
    // a coded mode 1 (horizontal) in block 0 needs the left neighbour: refused
    layer.prev_intra4x4_pred_mode_flag[0] = 0;
    layer.rem_intra4x4_pred_mode[0] = 1;
    EXPECT_EQ(Intra16x16Prediction(&m, &layer, 0, &w), 1u);
    // block 1 takes its mode from block 0 inside the macroblock: rem 0 below the predicted 2
    layer.prev_intra4x4_pred_mode_flag[0] = 1;
    layer.prev_intra4x4_pred_mode_flag[1] = 0;
    layer.rem_intra4x4_pred_mode[1] = 3;  // at or above the prediction: 3 + 1 = 4, needs A, B, D
    EXPECT_EQ(Intra16x16Prediction(&m, &layer, 0, &w), 1u);  // block 1 has no upper neighbour
    layer.prev_intra4x4_pred_mode_flag[1] = 1;
    ASSERT_EQ(Intra16x16Prediction(&m, &layer, 0, &w), 0u);
    for (ZV_U32 i = 0; i < 16; ++i) EXPECT_EQ(m.first_intra4x4_pred_mode[i], 2u);
    // the intra mode words: block 0 in the high nibble
    m.first_intra4x4_pred_mode[0] = 8;
    m.first_intra4x4_pred_mode[15] = 1;
    H264PrepareIntraModeData(mbs, 4, 0, &w);
    EXPECT_EQ(intra[0], 0x82222222u);
    EXPECT_EQ(intra[1], 0x22222221u);
    EXPECT_EQ(intra[2], 0xDEADu);  // other macroblocks keep their words
    intra[0] = 0;
    H264PrepareIntraModeData(mbs, 4, 1, &w);  // wholly concealed: none
    EXPECT_EQ(intra[0], 0u);

    // constrained intra prediction with an inter upper neighbour: predicted 2, a coded mode 0 fails
    H264MbStorage& low = mbs[2];
    low.mb_type = I_4x4;
    mbs[0].mb_type = P_L0_16x16;
    for (auto& f : layer.prev_intra4x4_pred_mode_flag) f = 1;
    layer.prev_intra4x4_pred_mode_flag[0] = 0;
    layer.rem_intra4x4_pred_mode[0] = 0;
    EXPECT_EQ(Intra16x16Prediction(&low, &layer, 1, &w), 1u);
    EXPECT_EQ(low.intra4x4_pred_mode[0], 0u);
    EXPECT_EQ(Intra16x16Prediction(&low, &layer, 0, &w), 0u);  // usable without the constraint
}

TEST_F(H264RlcWordsTest, inter_control_and_motion_vector_words) {
    // 16x8 with references 0 and 1 (entries 1 and 0)
    H264MbStorage& m = mbs[1];
    m.mb_type = m.first_mb_type = P_L0_L0_16x8;
    m.ref_idx_l0[0] = 0;
    m.ref_idx_l0[1] = 1;
    m.mv[0] = {3, -2};
    m.mv[8] = {-1, 5};
    m.qp_y = 30;
    w.rlc_mb_addr = 1;
    ASSERT_EQ(PrepareInterPrediction(&m, &layer, dpb.get(), &w), 0u);
    EXPECT_EQ(ctrl[2] >> 29, 1u);
    EXPECT_EQ((ctrl[2] >> 15) & 0x3Fu, 30u);
    EXPECT_EQ(m.ref_pic_index[0], 1u);
    EXPECT_EQ(m.ref_pic_index[1], 0u);
    // 8x8 with the four sub-partition shapes
    H264MbStorage& e = mbs[3];
    e.mb_type = e.first_mb_type = P_8x8;
    layer.sub_mb_type[0] = 0;
    layer.sub_mb_type[1] = 1;
    layer.sub_mb_type[2] = 2;
    layer.sub_mb_type[3] = 3;
    for (ZV_U32 i = 0; i < 16; ++i) e.mv[i] = {static_cast<ZV_S16>(i), 0};
    w.rlc_mb_addr = 3;
    ASSERT_EQ(PrepareInterPrediction(&e, &layer, dpb.get(), &w), 0u);
    EXPECT_EQ(ctrl[6] >> 21, (3u << 8) | (0u << 6) | (1u << 4) | (2u << 2) | 3u);
    // P_Skip: the first reference only
    mbs[0].mb_type = mbs[0].first_mb_type = P_Skip;
    w.rlc_mb_addr = 0;
    ASSERT_EQ(PrepareInterPrediction(&mbs[0], &layer, dpb.get(), &w), 0u);
    EXPECT_EQ(ctrl[0] >> 29, 7u);
    mbs[2].mb_type = mbs[2].first_mb_type = I_16x16_FIRST;

    H264PrepareMvData(mbs, 4, 0, &w);
    EXPECT_EQ(mv[0], 1u);  // P_Skip
    EXPECT_EQ(mv[16], (3u << 17) | ((static_cast<ZV_U32>(-2) & 0x1FFFu) << 4) | 1u);
    EXPECT_EQ(mv[17], ((static_cast<ZV_U32>(-1) & 0x7FFFu) << 17) | (5u << 4) | 0u);
    EXPECT_EQ(mv[18], 0xDEADu);  // two words only
    EXPECT_EQ(mv[32], 0xDEADu);  // intra: none
    // 8x8: 1 + 2 + 2 + 4 words, from the partitions' first blocks on
    const ZV_U32 want[] = {0, 4, 6, 8, 9, 12, 13, 14, 15};
    for (ZV_U32 k = 0; k < 9; ++k) EXPECT_EQ(mv[48 + k] >> 17, want[k]) << k;
    EXPECT_EQ(mv[57], 0xDEADu);

    // a reference index that names nothing usable
    m.ref_idx_l0[1] = 2;
    m.decoded = 1;
    EXPECT_EQ(PrepareInterPrediction(&m, &layer, dpb.get(), &w), 1u);
    EXPECT_EQ(PrepareInterPrediction(nullptr, &layer, dpb.get(), &w), 0xFFFFFFFFu);
    // a wholly concealed picture whose first macroblock is skipped: its reference everywhere
    H264PrepareMvData(mbs, 4, 1, &w);
    for (ZV_U32 a = 0; a < 4; ++a) EXPECT_EQ(mv[16 * a], 1u);
    mv[16] = 0xDEADu;
    mbs[0].first_mb_type = P_L0_16x16;
    H264PrepareMvData(mbs, 4, 1, &w);
    EXPECT_EQ(mv[16], 0xDEADu);  // otherwise nothing
}

TEST_F(H264RlcWordsTest, next_macroblock_word_counts) {
    ctrl[1] = 5u << 19;
    ctrl[3] = 7u << 19;
    ctrl[5] = 9u << 19;
    ctrl[7] = 11u << 19;
    H264PrepareRlcCount(4, 0, &w);
    EXPECT_EQ(ctrl[1] & 0x1FFu, 7u);
    EXPECT_EQ(ctrl[3] & 0x1FFu, 9u);
    EXPECT_EQ(ctrl[5] & 0x1FFu, 11u);
    EXPECT_EQ(ctrl[7] & 0x1FFu, 0u);  // the last macroblock
    std::vector<ZV_U32> one = {0, 3u << 19};
    H264RlcWords w1{one.data(), nullptr, nullptr, 0, 0};
    H264PrepareRlcCount(1, 0, &w1);
    EXPECT_EQ(one[1], 3u << 19);
    ctrl[1] = 5u << 19;
    H264PrepareRlcCount(4, 1, &w);  // wholly concealed: unchanged
    EXPECT_EQ(ctrl[1], 5u << 19);
}

}  // namespace
