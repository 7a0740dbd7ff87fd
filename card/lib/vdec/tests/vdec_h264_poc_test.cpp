// H.264 picture order counts per picture: type 0 with MSB wrap and the reset after operation
// 5, type 1 with its offset cycle, non-reference pictures and frame_num wrap, type 2, fields.
#include <gtest/gtest.h>

#include <vector>

#include "h264_poc.h"

namespace {

struct pic {
    ZV_U32 nal_type, ref_idc, frame_num, lsb;
    ZV_S32 delta_bottom, delta0, delta1;
    ZV_U32 field, bottom;
    bool mmco5;
    ZV_S32 top_poc, bottom_poc;
};

void run(const H264SeqParamSet& sps, const std::vector<pic>& pics) {
    H264PocStorage st{};
    int n = 0;
    for (const pic& p : pics) {
        H264SliceHeader h{};
        h.frame_num = p.frame_num;
        h.pic_order_cnt_lsb = p.lsb;
        h.delta_pic_order_cnt_bottom = p.delta_bottom;
        h.delta_pic_order_cnt[0] = p.delta0;
        h.delta_pic_order_cnt[1] = p.delta1;
        h.field_pic_flag = p.field;
        h.bottom_field_flag = p.bottom;
        if (p.mmco5) {
            h.dec_ref_pic_marking.adaptive_ref_pic_marking_mode_flag = 1;
            h.dec_ref_pic_marking.operation[0].memory_management_control_operation = 5;
        }
        H264NalUnit nal{};
        nal.nal_unit_type = p.nal_type;
        nal.nal_ref_idc = p.ref_idc;
        h264bsdDecodePicOrderCnt(&st, &sps, &h, &nal);
        EXPECT_EQ(st.pic_order_cnt[0], p.top_poc) << "picture " << n;
        EXPECT_EQ(st.pic_order_cnt[1], p.bottom_poc) << "picture " << n;
        ++n;
    }
}

TEST(vdec_h264_poc, type_0) {
    H264SeqParamSet sps{};
    sps.pic_order_cnt_type = 0;
    sps.max_pic_order_cnt_lsb = 16;
    sps.max_frame_num = 16;
    run(sps, {
                 {5, 3, 0, 0, 1, 0, 0, 0, 0, false, 0, 1},
                 {1, 2, 1, 6, 0, 0, 0, 0, 0, false, 6, 6},
                 {1, 0, 2, 2, 0, 0, 0, 0, 0, false, 2, 2},     // non-reference: no state change
                 {1, 2, 2, 12, 0, 0, 0, 0, 0, false, 12, 12},
                 {1, 2, 3, 2, 0, 0, 0, 0, 0, false, 18, 18},   // LSB wrapped: MSB + 16
                 {1, 2, 4, 14, 0, 0, 0, 0, 0, false, 14, 14},  // back across the wrap
                 {1, 2, 5, 4, -2, 0, 0, 0, 0, true, 20, 18},   // operation 5: the state restarts
                 {1, 2, 1, 4, 0, 0, 0, 0, 0, false, 4, 4},     // previous LSB 2, MSB 0
                 {1, 2, 2, 8, 0, 0, 0, 1, 0, false, 8, 8},     // top field
                 {1, 2, 2, 9, 0, 0, 0, 1, 1, false, 9, 9},     // bottom field
             });
}

TEST(vdec_h264_poc, type_1) {
    H264SeqParamSet sps{};
    sps.pic_order_cnt_type = 1;
    sps.max_frame_num = 16;
    ZV_S32 cycle[2] = {2, 4};
    sps.num_ref_frames_in_pic_order_cnt_cycle = 2;
    sps.offset_for_ref_frame = cycle;
    sps.offset_for_non_ref_pic = -1;
    sps.offset_for_top_to_bottom_field = 1;
    run(sps, {
                 {5, 3, 0, 0, 0, 0, 0, 0, 0, false, 0, 1},
                 {1, 2, 1, 0, 0, 0, 0, 0, 0, false, 2, 3},    // abs 1: first offset
                 {1, 2, 2, 0, 0, 0, 0, 0, 0, false, 6, 7},    // abs 2: 2 + 4
                 {1, 0, 3, 0, 0, 0, 0, 0, 0, false, 5, 6},    // non-reference: abs 2, -1
                 {1, 2, 3, 0, 0, 3, -2, 0, 0, false, 11, 10}, // abs 3: one cycle (6) + 2, deltas
                 {1, 2, 15, 0, 0, 0, 0, 0, 0, false, 44, 45}, // abs 15: 7 cycles + 2
                 {1, 2, 0, 0, 0, 0, 0, 0, 0, false, 48, 49},  // frame_num wrapped: offset 16
                 {1, 2, 1, 0, 0, 0, 0, 1, 1, false, 51, 51},  // bottom field: expected 50 + 1
             });
}

TEST(vdec_h264_poc, type_2) {
    H264SeqParamSet sps{};
    sps.pic_order_cnt_type = 2;
    sps.max_frame_num = 16;
    run(sps, {
                 {5, 3, 0, 0, 0, 0, 0, 0, 0, false, 0, 0},
                 {1, 2, 1, 0, 0, 0, 0, 0, 0, false, 2, 2},
                 {1, 0, 2, 0, 0, 0, 0, 0, 0, false, 3, 3},
                 {1, 2, 15, 0, 0, 0, 0, 0, 0, true, 30, 30},  // operation 5: next offset 0
                 {1, 2, 1, 0, 0, 0, 0, 0, 0, false, 2, 2},
             });
}

}  // namespace
