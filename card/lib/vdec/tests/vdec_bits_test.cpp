// The stream bit reader: emulation-prevention bytes, plain mode, the ring's end, start codes,
// the end of data and the group's abort.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "dwl.h"
#include "sw_bits.h"
#include "vdec_base.h"

namespace {

constexpr ZV_U32 k_group = 7;

SwStreamData stream_at(const std::vector<ZV_U8>& buf, ZV_U32 pos, ZV_U32 data, bool ring, bool plain) {
    SwStreamData s{};
    std::memcpy(s.frame_ctx_head, &k_group, sizeof(k_group));
    s.strm_buff_base = buf.data();
    s.strm_curr_pos = buf.data() + pos;
    s.strm_buff_size = static_cast<ZV_U32>(buf.size());
    s.strm_data_size = data;
    s.is_rb = ring ? 1 : 0;
    s.remove_emul3_byte = plain ? 1 : 0;
    return s;
}

class vdec_bits : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_VdecGflagInit(k_group);
        ZV_VdecGflagClear(k_group, ZV_VDEC_GFLAG_ABORT);
    }
    void TearDown() override {
        ZV_VdecGflagClear(k_group, ZV_VDEC_GFLAG_ABORT);
        DWLLowLatencyUpdate(k_group, 0, 0, 0, 0);
    }
};

TEST_F(vdec_bits, emulation_prevention_and_plain_reads) {
    const std::vector<ZV_U8> buf = {0x00, 0x00, 0x03, 0x01, 0xAB, 0xCD};
    SwStreamData e = stream_at(buf, 0, 6, false, false);
    EXPECT_EQ(SwShowBits(&e, 32), 0x000001ABu);
    SwStreamData p = stream_at(buf, 0, 6, false, true);
    EXPECT_EQ(SwShowBits(&p, 32), 0x00000301u);
    // Flushing 16 bits then reading skips the 0x03 and counts it.
    EXPECT_EQ(SwGetBits(&e, 16), 0u);
    EXPECT_EQ(SwGetBits(&e, 8), 0x01u);
    EXPECT_EQ(e.emul_byte_count, 1u);
    EXPECT_EQ(e.strm_buff_read_bits, 32u);
    EXPECT_EQ(SwGetBits(&e, 4), 0xAu);
    EXPECT_EQ(SwIsByteAligned(&e), 0u);
    EXPECT_EQ(SwGetBits(&e, 8), 0xBCu);
    EXPECT_EQ(SwGetBits(&e, 0), 0u);
    EXPECT_EQ(e.strm_buff_read_bits, 44u);
    // Bits beyond the data read as 0; a flush past the end is the end of stream.
    EXPECT_EQ(SwShowBits(&e, 8), 0xD0u);
    EXPECT_EQ(SwGetBits(&e, 8), ZV_SW_END_OF_STREAM);
    EXPECT_EQ(SwShowBits(&e, 8), 0u);
}

TEST_F(vdec_bits, reads_follow_the_ring_across_its_end) {
    std::vector<ZV_U8> ring(4096, 0x55);
    ring[4093] = 0x11;
    ring[4094] = 0x22;
    ring[4095] = 0x33;
    ring[0] = 0x44;
    for (bool plain : {false, true}) {
        SwStreamData s = stream_at(ring, 4093, 4096, true, plain);
        s.strm_buff_read_bits = 8 * 100;  // 3996 bytes of data left
        EXPECT_EQ(SwShowBits(&s, 32), 0x11223344u);
        EXPECT_EQ(SwFlushBits(&s, 32), 0u);
        EXPECT_EQ(s.strm_curr_pos, ring.data() + 1);
    }
    // An emulation-prevention byte whose zeros lie at the ring's end.
    std::vector<ZV_U8> r2(64, 0x77);
    r2[62] = 0x00;
    r2[63] = 0x00;
    r2[0] = 0x03;
    r2[1] = 0x01;
    r2[2] = 0x9C;
    SwStreamData s = stream_at(r2, 62, 64, true, false);
    s.strm_buff_read_bits = 8 * 10;
    EXPECT_EQ(SwShowBits(&s, 32), 0x0000019Cu);
    EXPECT_EQ(SwGetBits(&s, 24), 0x000001u);
    EXPECT_EQ(s.emul_byte_count, 1u);
    EXPECT_EQ(s.strm_curr_pos, r2.data() + 2);
    EXPECT_EQ(SwGetBits(&s, 8), 0x9Cu);
    // The reader never addresses bytes outside the buffer, even with a data size above it.
    SwStreamData big = stream_at(r2, 60, 1000, false, true);
    big.strm_buff_read_bits = 8 * 60;
    EXPECT_EQ(SwShowBits(&big, 32), 0x77770000u);
    EXPECT_EQ(SwFlushBits(&big, 64), ZV_SW_END_OF_STREAM);
}

TEST_F(vdec_bits, start_codes_end_of_data_and_abort) {
    const std::vector<ZV_U8> buf = {0xFF, 0x00, 0x00, 0x01, 0x65, 0x88};
    SwStreamData s = stream_at(buf, 0, 6, false, false);
    EXPECT_EQ(SwFlushBits(&s, 8), 0u);
    EXPECT_EQ(SwFlushBits(&s, 16), 1u);  // the skip stops at the start code prefix
    SwStreamData end = stream_at(buf, 0, 6, false, false);
    EXPECT_EQ(SwFlushBits(&end, 49), ZV_SW_END_OF_STREAM);
    EXPECT_EQ(end.strm_buff_read_bits, 48u);
    EXPECT_EQ(SwShowBits(&end, 1), 0u);

    SwStreamData a = stream_at(buf, 0, 6, false, false);
    ZV_VdecGflagSet(k_group, ZV_VDEC_GFLAG_ABORT);
    EXPECT_EQ(SwShowBits(&a, 8), 0u);
    EXPECT_EQ(SwFlushBits(&a, 8), ZV_SW_END_OF_STREAM);
    EXPECT_EQ(SwGetBits(&a, 8), ZV_SW_END_OF_STREAM);
    EXPECT_EQ(a.strm_buff_read_bits, 0u);
    EXPECT_EQ(a.strm_curr_pos, buf.data());
    ZV_VdecGflagClear(k_group, ZV_VDEC_GFLAG_ABORT);

    EXPECT_EQ(SwShowBits(nullptr, 8), ZV_SW_END_OF_STREAM);
    EXPECT_EQ(SwFlushBits(nullptr, 8), ZV_SW_END_OF_STREAM);
    SwStreamData m = stream_at(buf, 0, 6, false, true);
    EXPECT_EQ(SwGetBits(&m, 33), ZV_SW_END_OF_STREAM);  // more than a word is refused
    EXPECT_EQ(SwShowBits(&m, 33), 0u);                   // a look at more than a word sees nothing
    EXPECT_EQ(SwShowBits(&m, 32), 0xFF000001u);
    EXPECT_EQ(m.strm_buff_read_bits, 0u);
    SwStreamData f = stream_at(buf, 0, 6, false, true);
    EXPECT_EQ(SwFlushBits(&f, 40), 0u);  // a skip is not bounded by a word
    EXPECT_EQ(f.strm_buff_read_bits, 40u);
    EXPECT_EQ(SwShowBits(&f, 8), 0x88u);
    EXPECT_EQ(SwGetBitsBounded(&m, 3), 3u);  // two bits 11 -> bounded to 3
    EXPECT_EQ(SwGetBitsBounded(&m, 1), 0u);
}

TEST_F(vdec_bits, bit_counts) {
    EXPECT_EQ(SwCountLeadingZeros(1, 4), 3u);
    EXPECT_EQ(SwCountLeadingZeros(0, 4), 4u);
    EXPECT_EQ(SwNumBits(0), 0u);
    EXPECT_EQ(SwNumBits(0x80000000u), 32u);
    EXPECT_EQ(SwNumBits(5), 3u);
    const std::vector<ZV_U8> buf(8, 0);
    SwStreamData s = stream_at(buf, 7, 8, true, false);
    EXPECT_EQ(SwRingBufferProtect(s.strm_curr_pos, 1, &s), buf.data());
    s.strm_curr_pos = buf.data();
    EXPECT_EQ(SwRingBufferProtect(s.strm_curr_pos, -1, &s), buf.data() + 7);
    EXPECT_EQ(SwRingBufferProtect(nullptr, 1, &s), nullptr);
}

}  // namespace

namespace {

// The copy around the ring end: the bytes before the position, then the bytes wanted, wrapping.
TEST_F(vdec_bits, turn_around_copies_the_ring_end) {
    std::vector<ZV_U8> ring(64);
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<ZV_U8>(i + 1);
    ZV_U8 scratch[SW_TURN_AROUND_SCRATCH];
    const ZV_U8* base = ring.data();
    // Near the end: 3 bytes before, 2 to the end, 2 from the start.
    std::memset(scratch, 0, sizeof(scratch));
    const ZV_U8* p = SwTurnAround(base + 62, base, scratch, 64, 32, k_group);
    ASSERT_EQ(p, scratch + 3);
    const ZV_U8 near_end[] = {60, 61, 62, 63, 64, 1, 2};
    EXPECT_EQ(std::memcmp(scratch, near_end, sizeof(near_end)), 0);
    // At the start: the ring's last two bytes come first.
    p = SwTurnAround(base + 1, base, scratch, 64, 16, k_group);
    ASSERT_EQ(p, scratch + 3);
    const ZV_U8 at_start[] = {63, 64, 1, 2, 3};
    EXPECT_EQ(std::memcmp(scratch, at_start, sizeof(at_start)), 0);
    // In the middle nothing is copied.
    EXPECT_EQ(SwTurnAround(base + 20, base, scratch, 64, 32, k_group), nullptr);
    // Refused: more bytes than the scratch holds, a position outside the ring, no buffer, an abort.
    EXPECT_EQ(SwTurnAround(base + 62, base, scratch, 64, 8 * (SW_TURN_AROUND_MAX_BYTES + 1), k_group), nullptr);
    EXPECT_EQ(SwTurnAround(base + 64, base, scratch, 64, 32, k_group), nullptr);
    EXPECT_EQ(SwTurnAround(base, nullptr, scratch, 64, 32, k_group), nullptr);
    ZV_VdecGflagSet(k_group, ZV_VDEC_GFLAG_ABORT);
    EXPECT_EQ(SwTurnAround(base + 62, base, scratch, 64, 32, k_group), nullptr);
    ZV_VdecGflagClear(k_group, ZV_VDEC_GFLAG_ABORT);
}

TEST_F(vdec_bits, stopwatch) {
    EXPECT_EQ(SwTimerInit(nullptr, "x"), 1u);
    EXPECT_EQ(SwTimerStart(nullptr), 1u);
    EXPECT_EQ(SwTimerStop(nullptr), 1u);
    SwTimer t;
    EXPECT_EQ(SwTimerInit(&t, nullptr), 0u);
    EXPECT_STREQ(t.name, "SW");
    EXPECT_EQ(SwTimerInit(&t, "a name longer than the thirty-one characters kept"), 0u);
    EXPECT_EQ(std::strlen(t.name), 31u);
    EXPECT_EQ(SwTimerStart(&t), 0u);
    EXPECT_EQ(SwTimerStop(&t), 0u);
    EXPECT_EQ(SwTimerStart(&t), 0u);
    EXPECT_EQ(t.starts, 2u);
    EXPECT_GE(t.start, t.stop);
    EXPECT_EQ(SwIsZero(0), 1u);
    EXPECT_EQ(SwIsZero(5), 0u);
}

}  // namespace

namespace {

// Filler-bit mode: a 0x02 after two zero bytes gives six data bits and two filler bits that
// shows skip and flushes count.
TEST_F(vdec_bits, filler_bits_after_a_start_code_guard) {
    const std::vector<ZV_U8> buf = {0x00, 0x00, 0x02, 0xC5, 0x3A};
    SwStreamData f = stream_at(buf, 0, 5, false, true);
    f.remove_avs_fake_2bits = 1;
    SwStreamData plain = stream_at(buf, 0, 5, false, true);
    EXPECT_EQ(SwShowBits(&plain, 32), 0x000002C5u);
    EXPECT_EQ(SwShowBits(&f, 32), 0x314u);  // 22 zero bits, then 0xC5 and 0x3A
    EXPECT_EQ(SwGetBits(&f, 16), 0u);
    EXPECT_EQ(SwShowBits(&f, 8), 0x03u);  // six zero bits, then the top of 0xC5
    EXPECT_EQ(SwFlushBits(&f, 6), 0u);    // completes the byte: its filler bits go too
    EXPECT_EQ(f.strm_buff_read_bits, 24u);
    EXPECT_EQ(f.strm_curr_pos, buf.data() + 3);
    EXPECT_EQ(SwGetBits(&f, 8), 0xC5u);

    // One flush across the guard: 24 data bits and 2 filler bits.
    SwStreamData g = stream_at(buf, 0, 5, false, true);
    g.remove_avs_fake_2bits = 1;
    EXPECT_EQ(SwFlushBits(&g, 24), 0u);
    EXPECT_EQ(g.strm_buff_read_bits, 26u);
    EXPECT_EQ(g.bit_pos_in_word, 2u);
    EXPECT_EQ(g.strm_curr_pos, buf.data() + 3);
    EXPECT_EQ(SwGetBits(&g, 6), 0x05u);
    EXPECT_EQ(SwGetBits(&g, 8), 0x3Au);
    EXPECT_EQ(SwShowBits(&g, 8), 0u);
    EXPECT_EQ(SwFlushBits(&g, 1), ZV_SW_END_OF_STREAM);

    // Within a partly read guard byte only its data bits are shown.
    SwStreamData h = stream_at(buf, 2, 5, false, true);
    h.remove_avs_fake_2bits = 1;
    h.strm_buff_read_bits = 19;
    h.bit_pos_in_word = 3;
    EXPECT_EQ(SwShowBits(&h, 11), 0x0C5u);  // three zero bits, then 0xC5

    // A 0x02 without two zero bytes before it, or within the first two bytes, is data.
    const std::vector<ZV_U8> early = {0x02, 0xFF, 0x01, 0x02};
    SwStreamData e = stream_at(early, 0, 4, false, true);
    e.remove_avs_fake_2bits = 1;
    EXPECT_EQ(SwShowBits(&e, 32), 0x02FF0102u);
}

// Low-latency input: bytes the writer has not supplied are waited for, and once it stopped its
// byte count ends the data.
TEST_F(vdec_bits, low_latency_input_follows_the_writer) {
    std::vector<ZV_U8> buf = {0x12, 0x34, 0xEE, 0xEE, 0x9A, 0xBC, 0xDE, 0xF0};
    const ZV_U64 start = reinterpret_cast<ZV_U64>(buf.data());
    DWLLowLatencyUpdate(k_group, 1, start, 4, 1);
    SwStreamData s = stream_at(buf, 0, 8, false, true);
    EXPECT_EQ(SwShowBits(&s, 32), 0x1234EEEEu);
    EXPECT_EQ(DWLStreamByteWaitReadGrp(k_group, buf.data() + 3, 8), 0xEE);
    EXPECT_EQ(DWLStreamByteWaitReadGrp(k_group, buf.data() + 4, 8), 0xFF);  // the fifth byte never came
    EXPECT_EQ(SwFlushBits(&s, 32), 0u);
    EXPECT_EQ(SwShowBits(&s, 8), 0u);  // the stopped writer's 4 bytes were all
    EXPECT_EQ(SwFlushBits(&s, 8), ZV_SW_END_OF_STREAM);

    // Running: a read of bytes 2 and 3 waits until the writer has supplied them.
    DWLLowLatencyUpdate(k_group, 1, start, 2, 0);
    SwStreamData r = stream_at(buf, 0, 8, false, false);
    std::atomic<ZV_U32> got{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        got = SwShowBits(&r, 32);
        done = true;
    });
    buf[2] = 0x56;
    buf[3] = 0x78;
    DWLLowLatencyUpdate(k_group, 1, start, 8, 0);
    reader.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(got.load(), 0x12345678u);
    // A reader still waiting ends on the group's abort.
    DWLLowLatencyUpdate(k_group, 1, start, 4, 0);
    SwStreamData a = stream_at(buf, 4, 8, false, true);
    a.strm_buff_read_bits = 32;
    std::thread aborter([] { ZV_VdecGflagSet(k_group, ZV_VDEC_GFLAG_ABORT); });
    const ZV_U32 v = SwShowBits(&a, 8);
    aborter.join();
    EXPECT_TRUE(v == 0 || v == 0xFF) << v;  // aborted before the read, or while waiting
}

}  // namespace
