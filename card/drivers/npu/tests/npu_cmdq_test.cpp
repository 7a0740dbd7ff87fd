// Queue instructions the driver writes: the jump pair, CRC-5, job-id renumbering, EU idle and
// job-id clears; the sync manager accessors.
#include <cstring>

#include "npu_fixture.hpp"

namespace {

using zv_npu_test::npu_fixture;
using cmdq = npu_fixture;

// An instruction is 64 bits wide: w0 is its low half and w1 its high half, so the tests can check
// the two words apart.
uint32_t w0(uint64_t ins) { return static_cast<uint32_t>(ins); }
uint32_t w1(uint64_t ins) { return static_cast<uint32_t>(ins >> 32); }

TEST_F(cmdq, crc5_is_the_usb_crc_of_the_instruction) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // crc_update returns the raw register, so the caller seeds it with 0x1f and does the final XOR
    // itself. Zero bytes hand the seed back, and a message may be fed in pieces.
    EXPECT_EQ(crc_update(0x1f, check, sizeof check) ^ 0x1f, 0x19);  // CRC-5/USB check value
    EXPECT_EQ(crc_update(31, check, 0), 31);
    EXPECT_EQ(crc_update(crc_update(0x1f, check, 4), check + 4, 5), crc_update(0x1f, check, 9));
    uint32_t a = 0x800004A5, b = 0x02468ACB;
    ASSERT_EQ(modify_mcode_crc(&a, &b), 0);
    uint8_t bytes[8];
    // The CRC field, bits 13 to 17 of word 0, counts as zero while the CRC is computed over word 0
    // and then word 1.
    uint32_t cleared = a & ~(0x1fu << 13);
    std::memcpy(bytes, &cleared, 4);
    std::memcpy(bytes + 4, &b, 4);
    EXPECT_EQ((a >> 13) & 0x1f, static_cast<uint32_t>(crc_update(0x1f, bytes, 8) ^ 0x1f));
    EXPECT_EQ(a & ~(0x1fu << 13), 0x800004A5u);  // nothing else changed
    // Flipping any one of the 59 bits outside the CRC field must alter the CRC, so none of them
    // may be left out of the sum.
    for (int bit = 0; bit < 64; ++bit) {
        if (bit >= 13 && bit <= 17) continue;
        uint32_t x = 0x800004A5, y = 0x02468ACB;
        (bit < 32 ? x : y) ^= 1u << (bit % 32);
        ASSERT_EQ(modify_mcode_crc(&x, &y), 0);
        EXPECT_NE((x >> 13) & 0x1f, (a >> 13) & 0x1f) << "bit " << bit;
    }
    EXPECT_EQ(modify_mcode_crc(nullptr, &b), -1);
}

TEST_F(cmdq, jump_links_queues_over_their_placeholders) {
    uint64_t from_words[16] = {}, to_words[64] = {};
    npu_cmdq_t from{from_words, 0x40000000, 10, 16, 0, 2, 0, 0, nullptr};
    npu_cmdq_t to{to_words, 0x12345640, 64, 64, 0, 2, 0, 0, nullptr};
    from_words[8] = 0x11;  // not a placeholder
    from_words[9] = 0xA5;
    // With true the pair replaces the last two words, and both must be 0xA5 placeholders. Word 8
    // is 0x11 here, so the call fails before it changes the length or that word.
    EXPECT_EQ(cmdq_connect_use_jump(&from, &to, true), -1);
    EXPECT_TRUE(logged("mcode error"));
    EXPECT_EQ(from.len, 10u);
    EXPECT_EQ(from_words[8], 0x11u);
    from_words[8] = 0xA5;
    ASSERT_EQ(cmdq_connect_use_jump(&from, &to, true), 0);
    EXPECT_EQ(from.len, 10u);
    // The 0x400 is the queue's sixth initialiser, 2, shifted to bit 9. Word 1 is the target
    // address 0x12345640 >> 3 = 0x02468AC8 with its two low bits set.
    EXPECT_EQ(w0(from_words[8]), 0x800004A5u);
    EXPECT_EQ(w1(from_words[8]), 0x02468ACBu);
    EXPECT_EQ(w0(from_words[9]), 0x801004A5u);
    // The target's 64 words are counted in groups of four, hence 16.
    EXPECT_EQ(w1(from_words[9]), 16u);
    to.second_cnt = 6;
    // With false no placeholder is needed and the queue grows by two words. A second_cnt of 6 is
    // halved to 3 and placed from bit 16.
    ASSERT_EQ(cmdq_connect_use_jump(&from, &to, false), 0);  // appended
    EXPECT_EQ(from.len, 12u);
    EXPECT_EQ(w1(from_words[11]), 16u + (3u << 16));
    // With command and data CRC on, both words carry their CRC.
    npu_crc_conf_t on{1, 0, 1, 0};
    ASSERT_EQ(npu_dev_set_crc_conf(&on), 0u);
    ASSERT_EQ(cmdq_connect_use_jump(&from, &to, false), 0);
    uint32_t a = 0x800004A5, b = 0x02468ACB;
    modify_mcode_crc(&a, &b);
    EXPECT_EQ(w0(from_words[12]), a);
    EXPECT_NE(w0(from_words[13]) & (0x1fu << 13), 0u);
    // A length of 15 out of 16 leaves one free word, and a jump takes two.
    from.len = from.cap - 1;  // no room for a pair
    EXPECT_EQ(cmdq_connect_use_jump(&from, &to, false), -1);
    EXPECT_EQ(cmdq_connect_use_jump(nullptr, &to, false), -1);
}

TEST_F(cmdq, helpers_append_and_renumber) {
    uint64_t words[16] = {};
    npu_cmdq_t q{words, 0, 0, 16, 0, 1, 0, 0, nullptr};
    // The idle instruction has to land on an odd index. At length 0 a wait fills index 0 first; at
    // length 3, further down, it goes straight in. The 0x200 in each word is the queue's sixth
    // initialiser, 1, shifted to bit 9.
    ASSERT_EQ(cmdq_set_eu_idle(&q), 0);  // even position: a wait first
    EXPECT_EQ(q.len, 2u);
    EXPECT_EQ(w0(words[0]), 0xA4u + 0x200);
    EXPECT_EQ(w1(words[0]), 0u);
    EXPECT_EQ(w0(words[1]), 0x014000A1u + 0x200);
    EXPECT_EQ(w1(words[1]), 0x00AF00AFu);
    ASSERT_EQ(cmdq_set_wait_cycle(&q, 7), 0);
    ASSERT_EQ(cmdq_set_eu_idle(&q), 0);  // odd position: no wait
    EXPECT_EQ(q.len, 4u);
    ASSERT_EQ(cmdq_set_clear_job_id(&q), 0);
    // One call appends four clears, numbered 0 to 3 in the top two bits of word 0.
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(w0(words[4 + i]), 0xA2u + 0x200 + (1u << 26) + (i << 30));
        EXPECT_EQ(w1(words[4 + i]), 0x40000000u);
    }
    // Renumbering adds to the low 16 bits of word 1 without a carry: 0xFFFF + 1 becomes 0, not
    // 0x40010000. The 0xA2 word starting with 0xC and the 0xA3 word stay as they are.
    words[8] = 0xA2 | (uint64_t(0x4000FFFF) << 32);
    words[9] = 0xA2 | (uint64_t(0xC0000005) << 32);
    words[10] = 0xA3 | (uint64_t(0x40000001) << 32);
    q.len = 11;
    cmdq_update_sync(&q, 1);
    EXPECT_EQ(w1(words[8]), 0x40000000u);
    EXPECT_EQ(w1(words[9]), 0xC0000005u);
    EXPECT_EQ(w1(words[10]), 0x40000001u);
    EXPECT_EQ(w1(words[4]), 0x40000001u);
    q.len = q.cap;
    EXPECT_EQ(cmdq_set_wait_cycle(&q, 1), -1);  // full: nothing written past the queue
    EXPECT_EQ(cmdq_set_clear_job_id(&q), -1);
}

TEST_F(cmdq, sync_manager_accessors) {
    ASSERT_EQ(npu_dev_init(1), 0u);
    EXPECT_EQ(sync_manager_get_reg_base(), static_cast<uint8_t*>(get_npu_reg_uddr()) + 0x4d0000);
    EXPECT_EQ(sync_manager_get_job_id(64), 0);
    EXPECT_TRUE(logged("ADDR[64] is Wrong"));
    // Entry 63 is the last valid one, and only the low 16 bits of its register are the job id.
    npu_word(0x4d0000 + 0x148 + 4 * 63) = 0xABCD1234;
    EXPECT_EQ(sync_manager_get_job_id(63), 0x1234);
    // Both calls return the resulting mask, which is 16 bits wide: 0x30005 leaves 0x0005, adding
    // 0x0100 gives 0x0105, and clearing 0x0004 gives 0x0101.
    EXPECT_EQ(sync_manager_set_wait_bypass(0x30005), 0x0005u);
    EXPECT_EQ(sync_manager_set_wait_bypass(0x0100), 0x0105u);
    EXPECT_EQ(sync_manager_clear_wait_bypass(0x0004), 0x0101u);
    sync_manager_set_timer_threshold(800000000ull, 50);
    EXPECT_EQ(npu_word(0x4d0144), 40u);  // 50 ns at 800 MHz
    npu_word(0x4d0008) = 0x13;
    sync_manager_clear_intr_sta(0x3);  // write 1 to clear
    EXPECT_EQ(sync_manager_get_intr_value(), 0x10u);
    // The handler reports a non-zero error word and then resets it to 0.
    npu_word(0x540000 + 0x1C0) = 0xdead;
    npu_glb_intr_handle(nullptr, true);
    EXPECT_TRUE(logged("glb APB_ERR_INFO is 0xdead"));
    EXPECT_EQ(npu_word(0x5401C0), 0u);
}

}  // namespace

#include "npu_ioctl.h"

namespace {

TEST(npu_ioctl, request_numbers_and_record_sizes) {
    struct req_case {
        uint32_t cmd;
        int size;
    };
    // A size of 0 means a known request without a record, and -1 an unknown one. The whole number
    // has to match, so 0x6e05, with no direction or size bits, is refused.
    const req_case cases[] = {
        {NPU_IO_CTL_CMD_DEV_INIT, 36},          {NPU_IO_CTL_CMD_DEV_DEINIT, 0},
        {NPU_IO_CTL_CMD_CREATE_HANDLE, 72},     {NPU_IO_CTL_CMD_CANCEL_TASK, 0},
        {NPU_IO_CTL_CMD_SET_DEBUG_INFO, 296},   {NPU_IO_CTL_CMD_GET_TASK_COMPLETE_INFO3, 144},
        {NPU_IO_CTL_CMD_FBCDC_CONFIG, 8},       {NPU_IO_CTL_CMD_GET_WORK_CYCLE, 80},
        {0xc0086e04u, -1},                      {0xc0086e1du, -1},
        {0xc0086eff, -1},                       {0xc0087100u, -1},  // another type
        {0xc0086e01u, -1},                      {0x6e05u, -1},      // a known number in the wrong form
    };
    for (const auto& c : cases) EXPECT_EQ(npu_ioctl_arg_size(c.cmd), c.size) << std::hex << c.cmd;
    // The ioctl encoding: direction, size 8 (a pointer), type 'n'.
    EXPECT_EQ(NPU_IO_CTL_CMD_GET_ATTR, static_cast<uint32_t>(_IOWR('n', 0x09, uint64_t)));
    // This request encodes a 4-byte argument, which makes it 0x40046e06 under the usual Linux
    // encoding.
    EXPECT_EQ(NPU_IO_CTL_CMD_DESTROY_HANDLE, static_cast<uint32_t>(_IOW('n', 0x06, uint32_t)));
    EXPECT_EQ(NPU_IO_CTL_CMD_HARD_RESET, static_cast<uint32_t>(_IO('n', 0x08)));
    // A task whose io_num equals nBufNum copies no buffer contents.
    EXPECT_EQ(NPU_TASK_COPY_DATA_OFFSET(3), 92u + 72u);
}

}  // namespace
