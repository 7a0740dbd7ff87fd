// H.264 SEI messages of a picture and raw payloads: user data slots and buffers, payload sizes
// beyond the NAL unit, picture timing and recovery point against the stored SPS, the record pool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "h264_bit_writer.h"
#include "h264_sei.h"
#include "vdec_base.h"
#include "vdec_log.h"

namespace {

constexpr ZV_U32 k_group = 12;

// An SEI NAL unit after a start code, read as byte-stream input with a following start code.
struct sei_reader {
    std::vector<ZV_U8> bytes;
    H264Stream s{};
    explicit sei_reader(std::vector<ZV_U8> rbsp, bool next_start_code = true) {
        rbsp.push_back(0x80);
        bytes = h264test::annexb(h264test::nal(0, 6, rbsp));
        if (next_start_code) h264test::append(bytes, {0x00, 0x00, 0x01, 0x09, 0xF0});
        s.zv_ep.inst_id = k_group;
        ZV_U32 read = 0, detected = 0;
        EXPECT_EQ(h264bsdExtractNalUnit(bytes.data(), static_cast<ZV_U32>(bytes.size()), bytes.data(),
                                        static_cast<ZV_U32>(bytes.size()), &s, &read, 0, &detected),
                  0u);
        H264NalUnit nal{};
        EXPECT_EQ(h264bsdDecodeNalUnit(&s, &nal), 0u);
        EXPECT_EQ(nal.nal_unit_type, 6u);
    }
};

class vdec_h264_sei : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_VdecGflagInit(k_group);
        std::memset(table, 0, sizeof(table));
        sei = static_cast<H264SeiParameters*>(calloc(1, sizeof(H264SeiParameters)));
    }
    void TearDown() override {
        free(sei->reg.buffer);
        free(sei->unreg.buffer);
        free(sei);
        for (H264SeqParamSet*& p : table) {
            if (!p) continue;
            h264bsdFreeSeqParamSet(p);
            delete p;
        }
    }
    void add_sps(const h264test::sps_fields& f) {
        auto* sps = new H264SeqParamSet;
        std::vector<ZV_U8> b = h264test::sps_nal(f);
        H264Stream s{};
        s.zv_ep.inst_id = k_group;
        s.strm_buff_start = s.strm_curr_pos = b.data() + 1;
        s.strm_buff_size = s.strm_data_size = static_cast<ZV_U32>(b.size() - 1);
        ASSERT_EQ(h264bsdDecodeSeqParamSet(&s, sps, 0), 0u);
        table[f.id] = sps;
    }
    H264SeqParamSet* table[H264_MAX_SPS];
    H264SeiParameters* sei = nullptr;
};

std::vector<ZV_U8> bytes_of(size_t n, ZV_U8 first) {
    std::vector<ZV_U8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<ZV_U8>(first + i);
    return v;
}

TEST_F(vdec_h264_sei, user_data_messages) {
    std::vector<ZV_U8> rbsp;
    h264test::sei_message(rbsp, 4, {0xB5});                          // country code only
    h264test::sei_message(rbsp, 4, {0xFF, 0x22, 0x41, 0x42, 0x43});  // extension byte, 3 data bytes
    h264test::sei_message(rbsp, 5, bytes_of(15, 0x10));              // too short: fails
    h264test::sei_message(rbsp, 5, bytes_of(16, 0x20));              // UUID only
    h264test::sei_message(rbsp, 5, bytes_of(20, 0x30));              // UUID and 4 bytes
    sei_reader r(rbsp);
    ASSERT_EQ(h264bsdDecodeSeiParameters(&r.s, sei, table), 0u);
    EXPECT_EQ(sei->userdatareg_present, 1u);
    EXPECT_EQ(sei->reg.index, 2u);
    EXPECT_EQ(sei->reg.size[0], 0u);
    EXPECT_EQ(sei->itu_t_t35_country_code[0], 0xB5);
    EXPECT_EQ(sei->itu_t_t35_country_code[1], 0xFF);
    EXPECT_EQ(sei->itu_t_t35_country_code_extension_byte[1], 0x22);
    ASSERT_EQ(sei->reg.used, 3u);
    EXPECT_EQ(std::memcmp(sei->reg.buffer, "ABC", 3), 0);
    EXPECT_EQ(sei->userdataunreg_present, 1u);
    EXPECT_EQ(sei->unreg.index, 2u);
    EXPECT_EQ(sei->unreg.size[0], 0u);
    EXPECT_EQ(sei->uuid_iso_iec_11578[0][0], 0x20);
    EXPECT_EQ(sei->uuid_iso_iec_11578[1][15], 0x3F);
    ASSERT_EQ(sei->unreg.used, 4u);
    EXPECT_EQ(sei->unreg.buffer[0], 0x40);
}

TEST_F(vdec_h264_sei, the_sixty_fifth_message_takes_the_first_slot) {
    std::vector<ZV_U8> rbsp;
    for (int i = 0; i < 65; ++i) h264test::sei_message(rbsp, 4, {static_cast<ZV_U8>(i), 0x55});
    sei_reader r(rbsp);
    ASSERT_EQ(h264bsdDecodeSeiParameters(&r.s, sei, table), 0u);
    EXPECT_EQ(sei->reg.index, 1u);
    EXPECT_EQ(sei->itu_t_t35_country_code[0], 64);
    EXPECT_EQ(sei->itu_t_t35_country_code[63], 63);
    EXPECT_EQ(sei->reg.used, 65u);
}

TEST_F(vdec_h264_sei, a_payload_size_beyond_the_nal_unit_is_bounded) {
    // Declared 200 bytes, 6 present: the buffer grows for what is there, nothing beyond is read.
    for (bool next : {true, false}) {
        SCOPED_TRACE(next);
        std::vector<ZV_U8> rbsp;
        h264test::sei_message(rbsp, 4, {0xB5, 1, 2, 3, 4, 5}, 200);
        sei_reader r(rbsp, next);
        h264bsdDecodeSeiParameters(&r.s, sei, table);
        EXPECT_LE(sei->reg.used, 6u);
        EXPECT_LE(sei->reg.capacity, 4u * 8u);
        free(sei->reg.buffer);
        std::memset(sei, 0, sizeof(*sei));
    }
}

TEST_F(vdec_h264_sei, picture_timing_and_recovery_point) {
    h264test::sps_fields f;
    f.vui = f.vui_pic_struct = true;
    add_sps(f);
    struct row {
        const char* name;
        unsigned type;
        std::vector<ZV_U8> payload;
        ZV_U32 H264SeiParameters::*presence;
        ZV_U32 present;
    };
    // pic_struct 0 with one clock timestamp: flag 1, ct_type 1, nuit 0, counting 0, full 1, disc 0,
    // dropped 0, n_frames 7, 10 s, 20 min, 3 h, time offset 24 bits.
    h264test::bit_writer ts;
    ts.bits(0, 4);
    ts.bit(1);
    ts.bits(1, 2);
    ts.bit(0);
    ts.bits(0, 5);
    ts.bit(1);
    ts.bit(0);
    ts.bit(0);
    ts.bits(7, 8);
    ts.bits(10, 6);
    ts.bits(20, 6);
    ts.bits(3, 5);
    ts.bits(0x123456, 24);
    ts.trailing();
    h264test::bit_writer bad_struct;
    bad_struct.bits(9, 4);
    bad_struct.trailing();
    h264test::bit_writer rp;
    rp.ue(5);
    rp.bit(1);
    rp.bit(0);
    rp.bits(3, 2);  // changing_slice_group_idc 3: fails
    rp.trailing();
    h264test::bit_writer rp_ok;
    rp_ok.ue(5);
    rp_ok.bit(1);
    rp_ok.bit(0);
    rp_ok.bits(0, 2);
    rp_ok.trailing();
    const row rows[] = {
        {"timing", 1, ts.rbsp(), &H264SeiParameters::pic_present, 1},
        {"pic_struct 9", 1, bad_struct.rbsp(), &H264SeiParameters::pic_present, 0},
        {"recovery bad idc", 6, rp.rbsp(), &H264SeiParameters::recovery_present, 0},
        {"recovery", 6, rp_ok.rbsp(), &H264SeiParameters::recovery_present, 1},
    };
    for (const row& r : rows) {
        std::memset(sei, 0, sizeof(*sei));
        std::vector<ZV_U8> rbsp;
        h264test::sei_message(rbsp, r.type, r.payload);
        sei_reader rd(rbsp);
        EXPECT_EQ(h264bsdDecodeSeiParameters(&rd.s, sei, table), 0u) << r.name;
        EXPECT_EQ(sei->*r.presence, r.present) << r.name;
    }
    // The last row's values, and the timing row's clock timestamp.
    EXPECT_EQ(sei->recovery_frame_cnt, 5u);
    EXPECT_EQ(sei->exact_match_flag, 1u);
    std::memset(sei, 0, sizeof(*sei));
    std::vector<ZV_U8> rbsp;
    h264test::sei_message(rbsp, 1, rows[0].payload);
    sei_reader rd(rbsp);
    ASSERT_EQ(h264bsdDecodeSeiParameters(&rd.s, sei, table), 0u);
    EXPECT_EQ(sei->n_frames, 7u);
    EXPECT_EQ(sei->minutes_value, 20u);
    EXPECT_EQ(sei->hours_value, 3u);
    EXPECT_EQ(sei->time_offset, 0x123456u);
    // Without the SPS the message fails but the NAL unit goes on.
    h264bsdFreeSeqParamSet(table[0]);
    delete table[0];
    table[0] = nullptr;
    std::memset(sei, 0, sizeof(*sei));
    sei_reader again(rbsp);
    EXPECT_EQ(h264bsdDecodeSeiParameters(&again.s, sei, table), 0u);
    EXPECT_EQ(sei->pic_present, 0u);
}

TEST_F(vdec_h264_sei, raw_payloads) {
    std::vector<ZV_U8> rbsp;
    h264test::sei_message(rbsp, 5, bytes_of(20, 1));
    h264test::sei_message(rbsp, 4, bytes_of(3, 0x61));
    std::vector<ZV_U8> out(40, 0xEE);
    H264SeiStreamData d{};
    d.wanted[0] = (1u << 4) | (1u << 5);
    d.buffer = out.data();
    d.capacity = 30;  // the first payload fits (1 + 4 + 20), the second keeps its header only
    sei_reader r(rbsp);
    ASSERT_EQ(h264bsdGetSEIStreamDatas(&r.s, &d), 0u);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(out[2], 20);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 1);
    EXPECT_EQ(out[5], 1);
    EXPECT_EQ(out[24], 20);
    EXPECT_EQ(out[25], 4);
    EXPECT_EQ(out[26], 3);
    EXPECT_EQ(out[28], 0);  // not complete
    EXPECT_EQ(d.used, 29u);
    EXPECT_EQ(out[30], 0xEE);
    // A type that is not wanted ends with 1.
    H264SeiStreamData none{};
    none.buffer = out.data();
    none.capacity = 40;
    sei_reader r2(rbsp);
    EXPECT_EQ(h264bsdGetSEIStreamDatas(&r2.s, &none), 1u);
}

TEST_F(vdec_h264_sei, record_pool) {
    H264SeiParameters* pool[H264_MAX_SEI_PARAMS] = {};
    H264SeiParameters* current = nullptr;
    ZV_U32 count = 0;
    EXPECT_EQ(H264bsdPrepareCurrentSEIParameters(pool, &current, count, 1), 1u);
    ASSERT_EQ(H264bsdAllocateSEIParameters(pool, &current, &count, 0, k_group), 0u);
    ASSERT_EQ(H264bsdResetSEIParameters(current, count, 1), 0u);
    EXPECT_EQ(H264bsdPrepareCurrentSEIParameters(pool, &current, count, 1), 0u);
    EXPECT_EQ(current, pool[0]);
    // Attached to a picture: the next picture needs another record.
    pool[0]->sei_status = SEI_USED;
    EXPECT_EQ(H264bsdPrepareCurrentSEIParameters(pool, &current, count, 2), 1u);
    // Output sets it unused again: it is taken for the next picture.
    pool[0]->sei_status = SEI_UNUSED;
    EXPECT_EQ(H264bsdPrepareCurrentSEIParameters(pool, &current, count, 2), 0u);
    EXPECT_EQ(current->sei_status, SEI_CURRENT);
    // At 17 records and no more external buffers, none is added.
    while (count < 17) ASSERT_EQ(H264bsdAllocateSEIParameters(pool, &current, &count, 0, k_group), 0u);
    EXPECT_EQ(H264bsdAllocateSEIParameters(pool, &current, &count, 17, k_group), 1u);
    EXPECT_EQ(H264bsdAllocateSEIParameters(pool, &current, &count, 18, k_group), 0u);
    EXPECT_EQ(H264bsdResetSEIParameters(nullptr, count, 1), 1u);
    for (ZV_U32 i = 0; i < count; ++i) h264bsdFreeSEIParameters(pool[i]);
}

}  // namespace
