// H.264 decoding storage: set-up and reset, clearing after an abandoned stream, the reference
// compression table sizes, and the software resources of a new sequence (the DPB parameters it
// derives and the early decisions on buffers).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "h264_storage.h"
#include "vdec_log.h"

namespace {

// Guards g_lines, so a line logged on another thread cannot change the vector while logged() walks
// it or SetUp clears it.
std::mutex g_mtx;
std::vector<std::string> g_lines;
void tap(ZV_S32, const ZV_CHAR* line) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lines.emplace_back(line);
}
// Matches by substring over every line since the last clear, so a line from an earlier step of the
// same test still counts.
bool logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_mtx);
    for (const auto& s : g_lines)
        if (s.find(text) != std::string::npos) return true;
    return false;
}

struct Storage : ::testing::Test {
    std::unique_ptr<H264Storage> st{new H264Storage()};
    // The storage keeps only a pointer to this SPS (params.active_sps), so a test edits it in
    // place and the next call sees the new values.
    H264SeqParamSet sps{};
    H264VuiParameters vui{};
    H264FrameBufferList list{};
    pthread_mutex_t dmv_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t dmv_cond = PTHREAD_COND_INITIALIZER;

    void SetUp() override {
        ZV_VdecLogSetTap(tap);
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_lines.clear();
        }
        h264bsdInitStorage(st.get());
        EpHeader head{};
        head.inst_id = 3;
        H264InitList(&list, &head);
        fresh_dpbs();
        // 11 x 9 macroblocks of 16 samples are 176x144, or 99 macroblocks; the expected sizes in
        // the tests below follow from these two numbers.
        sps.pic_width_in_mbs = 11;
        sps.pic_height_in_mbs = 9;
        sps.max_frame_num = 16;
        // The DPB size (4) and the reference count (2) differ, so a test can tell which of them
        // reached dpb_size and which max_ref_frames.
        sps.max_dpb_size = 4;
        sps.num_ref_frames = 2;
        sps.chroma_format_idc = 1;
        sps.bit_depth_luma = sps.bit_depth_chroma = 8;
        sps.pic_order_cnt_type = 0;
        st->params.active_sps = &sps;
    }
    // The DPB records as a new instance has them.
    void fresh_dpbs() {
        for (H264Dpb& d : st->dpb_records) {
            // Freed before the memset, which would otherwise wipe the pointers to whatever the
            // record had allocated. The list, mutex and condition pointers are wiped as well and
            // must be set again afterwards.
            h264bsdFreeDpb(nullptr, &d);
            std::memset(static_cast<void*>(&d), 0, sizeof(d));
            d.fb_list = &list;
            d.dmv_mutex = &dmv_mutex;
            d.dmv_cond = &dmv_cond;
        }
    }
    void TearDown() override {
        for (H264Dpb& d : st->dpb_records) h264bsdFreeDpb(nullptr, &d);
        ZV_VdecLogSetTap(nullptr);
    }
};

TEST_F(Storage, set_up_reset_and_clear) {
    // H.264 SPS ids run from 0 to 31 and PPS ids from 0 to 255, so 32 and 256 mean "none active"
    // and cannot be mistaken for a real id.
    EXPECT_EQ(st->params.old_sps_id, 32u);
    EXPECT_EQ(st->params.active_sps_id, 32u);
    EXPECT_EQ(st->params.active_view_sps_id[1], 32u);
    EXPECT_EQ(st->params.active_pps_id, 256u);
    EXPECT_EQ(st->aub.new_picture_pending, 1u);
    EXPECT_EQ(st->dpb, &st->dpb_records[0]);

    H264MbStorage mbs[4]{};
    // Both fields start at 3, so the sum of 0 expected after the reset needs both cleared; one
    // left over would give 3.
    for (auto& m : mbs) m.slice_id = m.decoded = 3;
    H264MbLayer layer{};
    layer.mb_type = 9;
    st->slices.mb = mbs;
    st->slices.mb_layer = &layer;
    // Has to match the length of mbs: the storage holds a bare pointer and has no other way to
    // bound a walk over the array.
    st->slices.pic_size_in_mbs = 4;
    st->slices.slice_id = 5;
    st->slices.num_decoded_mbs = 4;
    st->prev_pic_idr = 1;
    h264bsdResetStorage(st.get());
    EXPECT_EQ(st->slices.slice_id, 0u);
    EXPECT_EQ(st->slices.num_decoded_mbs, 0u);
    EXPECT_EQ(st->prev_pic_idr, 0u);
    for (auto& m : mbs) EXPECT_EQ(m.slice_id + m.decoded, 0u);

    // Everything checked after the clear is first moved off its initial value, otherwise a clear
    // that did nothing would pass.
    st->dpb = &st->dpb_records[2];
    st->params.view = 1;
    st->params.active_pps_id = 4;
    st->params.active_sps_id = 1;
    st->realloc_ref_buf = BUF_ERROR;
    st->release_buffer = 1;
    st->aub.new_picture_pending = 0;
    h264bsdClearStorage(st.get());
    EXPECT_EQ(st->dpb, &st->dpb_records[0]);
    EXPECT_EQ(st->params.view, 0u);
    EXPECT_EQ(st->params.active_pps_id, 256u);
    EXPECT_EQ(st->params.active_sps_id, 32u);
    EXPECT_EQ(st->realloc_ref_buf, BUF_NULL);
    EXPECT_EQ(st->release_buffer, 0u);
    // mb_type has been 9 since before the reset and is read only here, so this proves it zero
    // after both calls, not which of them cleared it.
    EXPECT_EQ(layer.mb_type, 0u);
    EXPECT_EQ(st->aub.new_picture_pending, 1u);

    h264bsdInitStorage(nullptr);
    EXPECT_TRUE(logged("invalid pointer"));
}

TEST_F(Storage, table_sizes) {
    // Starting at 1 shows that the sizes are written as 0 and not just left alone.
    ZV_U32 y = 1, c = 1;
    h264GetTableSizes(st.get(), &y, &c);
    EXPECT_EQ(y + c, 0u);  // no compressor, no tables
    st->use_video_compressor = 1;
    h264GetTableSizes(st.get(), &y, &c);
    // 176 / 8 = 22 entries per row, rounded up to a multiple of 16 gives 32; 144 / 8 = 18 rows.
    EXPECT_EQ(y, 32u * 18u);
    // 176 / 16 = 11 entries per row, rounded up to 16; 4:2:0 has 144 / 8 = 18 rows.
    EXPECT_EQ(c, 18u * 16u);
    sps.chroma_format_idc = 2;
    h264GetTableSizes(st.get(), &y, &c);
    EXPECT_EQ(c, 36u * 16u);  // 4:2:2: 4h rows
    st->dpb_storage.max_pic_width = 1920;
    st->dpb_storage.max_pic_height = 1080;
    h264GetMaxTableSizes(st.get(), &y, &c);
    // Sized from the maximum picture, not the SPS: 1920 / 8 = 240 is already a multiple of 16, and
    // 1080 / 8 = 135 rows.
    EXPECT_EQ(y, 240u * 135u);
    // The SPS is still 4:2:2 here: 1920 / 16 = 120 rounds up to 128, with 1080 / 4 = 270 rows.
    EXPECT_EQ(c, 270u * 128u);
}

TEST_F(Storage, software_resources_of_a_sequence) {
    // external buffers not there yet: the DPB is sized and waits
    EXPECT_EQ(h264bsdAllocateSwResources(nullptr, st.get(), 1, 0, 1), H264_DEC_WAITING_FOR_BUFFER);
    // The derived values are in place although the call answered that it waits, so a caller may
    // read them to size the buffers it has to supply.
    EXPECT_EQ(st->pic_size_in_mbs, 99u);
    EXPECT_EQ(st->dpb->storage, &st->dpb_storage);
    EXPECT_EQ(st->dpb->dpb_size, 4u);
    EXPECT_EQ(st->dpb->max_ref_frames, 2u);
    EXPECT_EQ(st->dpb->no_reordering, 0u);
    EXPECT_EQ(st->dpb->pic_width, 176u);
    EXPECT_EQ(st->dpb->pic_height, 144u);
    // a buffer reallocation asked for: reported once, the flag cleared
    st->realloc_ext_buf = 1;
    EXPECT_EQ(h264bsdAllocateSwResources(nullptr, st.get(), 1, 0, 1), H264_DEC_REALLOC_FRM_BUF);
    EXPECT_EQ(st->realloc_ext_buf, 0u);
}

TEST_F(Storage, reordering_and_size_rules) {
    struct Case {
        const char* name;
        ZV_U32 poc_type, vui_restricted, reorder_frames, configured, skip_intra, mvc;
        // Expected results; the row above holds the inputs. Intra only brings the SPS's 4 entries
        // and 2 references down to 1 and 1.
        ZV_U32 dpb_size, no_reordering, max_ref;
    };
    const std::vector<Case> cases = {
        {"POC type 0 reorders", 0, 0, 0, 0, 0, 0, 4, 0, 2},
        {"POC type 2 outputs in decoding order", 2, 0, 0, 0, 0, 0, 4, 1, 2},
        {"a VUI without reordered frames", 0, 1, 0, 0, 0, 0, 4, 1, 2},
        {"a VUI with reordered frames", 0, 1, 2, 0, 0, 0, 4, 0, 2},
        {"no reordering configured", 0, 0, 0, 1, 0, 0, 4, 1, 2},
        {"intra pictures only", 0, 0, 0, 0, 1, 0, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sizes left by the previous row would otherwise still be in the records and could satisfy
        // this one.
        fresh_dpbs();
        sps.pic_order_cnt_type = c.poc_type;
        sps.vui_parameters_present_flag = c.vui_restricted;
        sps.vui_parameters = c.vui_restricted ? &vui : nullptr;
        // Set for every row, but it reaches the decoder only in rows where sps.vui_parameters
        // points here.
        vui.bitstream_restriction_flag = 1;
        vui.max_num_reorder_frames = c.reorder_frames;
        st->no_reordering = c.configured;
        st->dpb_storage.skip_non_intra = c.skip_intra;
        h264bsdAllocateSwResources(nullptr, st.get(), 1, 0, 1);
        EXPECT_EQ(st->dpb->no_reordering, c.no_reordering);
        EXPECT_EQ(st->dpb->max_ref_frames, c.max_ref);
        // dpb_size is compared only for sequences that reorder, so the 4 in the other rows is not
        // checked.
        if (!c.no_reordering) {
            EXPECT_EQ(st->dpb->dpb_size, c.dpb_size);
        }
    }
}

TEST_F(Storage, early_decisions_on_buffers) {
    // internal buffers that serve: nothing is re-initialised
    st->dpb_storage.pp_enabled = 1;
    st->realloc_ref_buf = BUF_OK;
    EXPECT_EQ(h264bsdAllocateSwResources(nullptr, st.get(), 1, 0, 1), 0);
    // The SPS would give 4, so 0 shows the call returned before it sized the DPB.
    EXPECT_EQ(st->dpb->dpb_size, 0u);
    // a failed buffer check waits; with added buffers to reallocate they are released first
    st->realloc_ref_buf = BUF_ERROR;
    EXPECT_EQ(h264bsdAllocateSwResources(nullptr, st.get(), 1, 0, 1), H264_DEC_WAITING_FOR_BUFFER);
    EXPECT_EQ(st->release_buffer, 0u);
    st->dpb_storage.ext_buffer_added = 1;
    // Release is asked for only with both flags set; with neither, the call above left
    // release_buffer at 0.
    st->realloc_ext_buf = 1;
    EXPECT_EQ(h264bsdAllocateSwResources(nullptr, st.get(), 1, 0, 1), H264_DEC_WAITING_FOR_BUFFER);
    EXPECT_EQ(st->release_buffer, 1u);
    // external buffers: the same release before the DPB is touched
    st->dpb_storage.pp_enabled = 0;
    // Cleared so that the 1 below comes from the next call. The two buffer flags are not set
    // again, so these steps depend on their order.
    st->release_buffer = 0;
    EXPECT_EQ(h264bsdAllocateSwResources(nullptr, st.get(), 1, 0, 1), H264_DEC_WAITING_FOR_BUFFER);
    EXPECT_EQ(st->release_buffer, 1u);
    EXPECT_EQ(st->dpb->dpb_size, 0u);
    // no active SPS is refused
    st->params.active_sps = nullptr;
    EXPECT_EQ(h264bsdAllocateSwResources(nullptr, st.get(), 1, 0, 1), -1);
}

TEST_F(Storage, two_views_size_both_dpbs) {
    H264SeqParamSet big = sps;
    big.max_dpb_size = 12;
    st->params.sps[0] = &big;  // no SPS under id 1: view 1 takes SPS 0
    st->params.mvc_stream = 1;
    EXPECT_EQ(h264bsdMVCAllocateSwResources(nullptr, st.get(), 1, 0, 1), H264_DEC_WAITING_FOR_BUFFER);
    // The SPS in slot 0 asks for 12 and is cut to 8. The fixture's active SPS would have given 4,
    // so the size comes from the SPS table.
    EXPECT_EQ(st->dpb_records[0].dpb_size, 8u);  // at most 8 per view
    st->params.sps[0] = nullptr;
    EXPECT_EQ(h264bsdMVCAllocateSwResources(nullptr, st.get(), 1, 0, 1), -1);
}

// The reference buffers are sized for the group's largest picture: a sequence whose picture
// needs more is refused with the error line and the reallocation state BUF_ERROR; one that fits,
// also a 4:0:0 one, is taken and the size of the largest picture kept in the DPB.
TEST_F(Storage, a_sequence_larger_than_the_groups_largest_picture_is_refused) {
    struct Case {
        const char* what;
        ZV_U32 max_w, max_h, mono;
        bool refused;
    };
    const Case cases[] = {
        {"the sequence's own size", 176, 144, 0, false},
        {"a larger group", 1920, 1080, 0, false},
        {"4:0:0 in its own size", 176, 144, 1, false},
        {"one macroblock column short", 160, 144, 0, true},
        {"one macroblock row short", 176, 128, 0, true},
        {"4:0:0 one row short", 176, 128, 1, true},
    };
    ZV_U32 largest = 0;
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_lines.clear();
        }
        // The check works through st->dpb and reports in realloc_ref_buf; a BUF_ERROR from a
        // refused row must not carry over into the next.
        st->dpb = &st->dpb_records[0];
        st->realloc_ref_buf = 0;
        st->dpb_storage.max_pic_width = c.max_w;
        st->dpb_storage.max_pic_height = c.max_h;
        sps.mono_chrome = c.mono;
        sps.chroma_format_idc = c.mono ? 0 : 1;
        EXPECT_EQ(h264CheckRefBufSize(st.get(), 0), c.refused ? 1u : 0u) << c.what;
        EXPECT_EQ(st->realloc_ref_buf, c.refused ? BUF_ERROR : 0u) << c.what;
        EXPECT_EQ(logged("MaxPicWidth or MaxPicHeight set error, ref buffer size smaller"), c.refused) << c.what;
        if (c.refused) {
            EXPECT_TRUE(logged("pic_width:176, pic_height:144")) << c.what;
            // An equal size still fits. The short rows miss by one macroblock: 160 is 10 columns
            // where 11 are needed, 128 is 8 rows where 9 are needed.
            EXPECT_GT(st->dpb->n_new_pic_size, st->dpb->max_ref_buf_size) << c.what;
        } else {
            EXPECT_LE(st->dpb->n_new_pic_size, st->dpb->max_ref_buf_size) << c.what;
        }
        if (c.max_w == 1920) largest = st->dpb->max_ref_buf_size;
    }
    // 1920 * 1080 * 3 / 2 = 3110400 bytes is the bare 8-bit 4:2:0 picture; the reference buffer
    // has to be larger than its samples alone.
    EXPECT_GT(largest, 1920u * 1080u * 3 / 2);
    // no sequence or no DPB: nothing to compare
    st->params.active_sps = nullptr;
    EXPECT_EQ(h264CheckRefBufSize(st.get(), 0), 0u);
}

}  // namespace
