// The printers of the H.264 DPB records: one line per field, the DPB at DBG with its group
// first and every buffer id, the initialisation parameters at INFO.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "h264_dpb.h"
#include "vdec_log.h"

extern "C" ZV_S32 ZV_DpbStorage_Print(const H264Dpb* pstDpb);
extern "C" ZV_S32 ZV_DpbInitParams_Print(const ZV_VOID* p_dpb_params);

namespace {

std::mutex g_mtx;
std::vector<std::string> g_lines;
void tap(ZV_S32, const ZV_CHAR* line) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lines.push_back(line);
}
void clear() {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lines.clear();
}
std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(g_mtx);
    return g_lines;
}
bool logged(const char* text) {
    for (const std::string& l : lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

TEST(vdec_print_dpb, records_print_field_by_field) {
    ZV_VdecLogSetTap(tap);
    std::vector<std::string> l;
    // The H.264 DPB record at DBG, its parameters at INFO: the group first, every buffer id.
    auto* dpb = new H264Dpb();
    dpb->zv_ep.inst_id = 4;
    dpb->dpb_size = 0x11;
    dpb->pic_buff_id[101] = 7;
    dpb->n_int_buf_size = 0x2000;
    dpb->pic_num_invalid[33] = -3;
    dpb->invalid_pic_num_count = 9;
    dpb->pic_num_invalid_more[15] = 12;
    clear();
    EXPECT_EQ(ZV_DpbStorage_Print(dpb), 0);
    l = lines();
    ASSERT_EQ(l.size(), 1u + 1 + 21 + 1 + 7 + 102 + 2 + 34 + 1 + 16 + 13);
    // the invalid picture numbers, their count, then the 16 that follow (printed as the same array)
    EXPECT_NE(l[135 + 33].find("pic_num_invalid[bi:33]:-3\n"), std::string::npos) << l[135 + 33];
    EXPECT_NE(l[135 + 34].find("pstDpb->invalid_pic_num_count:0x9\n"), std::string::npos) << l[135 + 34];
    EXPECT_NE(l[135 + 35 + 15].find("pic_num_invalid[bi:15]:12\n"), std::string::npos) << l[135 + 35 + 15];
    EXPECT_EQ(l[0].find("[DBG]"), 0u);
    EXPECT_NE(l[0].find("[ZV_DpbStorage_Print]"), std::string::npos);
    EXPECT_NE(l[0].find("VdGrp=4\n"), std::string::npos) << l[0];
    EXPECT_TRUE(logged("pstDpb->dpb_size:0x11\n"));
    EXPECT_TRUE(logged("pic_buff_id[bi:101]:7\n"));
    EXPECT_NE(l.back().find("pstDpb->n_int_buf_size:0x2000\n"), std::string::npos) << l.back();
    delete dpb;
    H264DpbInitParams ip{};
    ip.pic_width_in_mbs = 120;
    ip.tbl_sizec = 0x40;
    clear();
    EXPECT_EQ(ZV_DpbInitParams_Print(&ip), 0);
    l = lines();
    ASSERT_EQ(l.size(), 21u);
    EXPECT_EQ(l[0].find("[INFO]"), 0u);
    EXPECT_NE(l[1].find("p_dpb_params->pic_width_in_mbs:120\n"), std::string::npos) << l[1];
    EXPECT_NE(l.back().find("p_dpb_params->tbl_sizec:0x40\n"), std::string::npos);
    EXPECT_EQ(ZV_DpbStorage_Print(nullptr) + ZV_DpbInitParams_Print(nullptr), 0);

    ZV_VdecLogSetTap(nullptr);
}

}  // namespace
