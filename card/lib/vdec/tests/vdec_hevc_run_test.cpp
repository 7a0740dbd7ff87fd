// The HEVC run's stream side: the stream window registers for linear and ring buffers and in
// low latency, and the stream position after a run from the status and the position the
// hardware reports (partial use, buffer empty, consume-all, the ready rule, a ring wrap).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "hevc_run.h"

namespace {

constexpr ZV_U64 k_bus = 0x40001000ull;
constexpr ZV_U32 k_len = 0x100;

struct Fixture {
    std::vector<ZV_U8> buf = std::vector<ZV_U8>(k_len, 0x55);
    std::unique_ptr<HevcDecContainer> d = std::make_unique<HevcDecContainer>();
    Fixture(ZV_U32 at, ZV_U32 left, ZV_U32 ring = 0) {
        std::memset(static_cast<void*>(d.get()), 0, sizeof(*d));
        d->regs[0] = ZV_VDEC_VCMD_HW_ID;
        d->hw_feature = DWLHwFeatureTable() + 4;  // the emulated card's build, 64-bit addresses
        d->hw_strm_buf = buf.data();
        d->hw_strm_buf_bus = k_bus;
        d->hw_strm_buf_len = k_len;
        d->hw_strm_curr = buf.data() + at;
        d->hw_strm_curr_bus = k_bus + at;
        d->hw_strm_left = left;
        d->use_ringbuffer = ring;
        pthread_mutex_init(&d->ll_mutex, nullptr);
    }
    ~Fixture() { pthread_mutex_destroy(&d->ll_mutex); }
    ZV_U32 at() const { return static_cast<ZV_U32>(d->hw_strm_curr - buf.data()); }
    ZV_U32 reg(ZV_U32 id) const { return GetDecRegister(d->regs, id); }
};

TEST(HevcRunStream, window_registers_follow_the_position) {
    Fixture f(0x13, 0x80);
    f.buf[0x13] = 0;
    f.buf[0x14] = 0;
    f.buf[0x15] = 1;
    HevcStreamPosUpdate(f.d.get());
    EXPECT_EQ(f.reg(346), 1u);          // a start code follows
    EXPECT_EQ(f.reg(81), 3u * 8);       // the start bit inside the 16-byte word
    EXPECT_EQ(f.reg(1233), static_cast<ZV_U32>(k_bus + 0x10));
    EXPECT_EQ(f.reg(1362), 0u);
    EXPECT_EQ(f.reg(1361), k_len - 0x10);  // the bytes to the buffer end
    EXPECT_EQ(f.reg(158), 0x80u + 3);

    // a ring: the window is the whole buffer, the position an aligned offset into it
    Fixture r(0x47, 0x20, 1);
    HevcStreamPosUpdate(r.d.get());
    EXPECT_EQ(r.reg(346), 0u);
    EXPECT_EQ(r.reg(1233), static_cast<ZV_U32>(k_bus));
    EXPECT_EQ(r.reg(1362), 0x40u);
    EXPECT_EQ(r.reg(1361), k_len);
    EXPECT_EQ(r.reg(158), 0x20u + 7);

    // low latency: the length is announced, the register raised later by the writer side
    Fixture l(0x20, 0x30);
    l.d->low_latency = 1;
    l.d->force_start_code = 1;
    HevcStreamPosUpdate(l.d.get());
    EXPECT_EQ(l.reg(346), 1u);
    EXPECT_EQ(l.reg(158), 0u);
    EXPECT_EQ(l.d->ll.strm_len, 0x30u);
    EXPECT_EQ(l.d->ll.strm_bus, k_bus + 0x20);
    EXPECT_EQ(l.d->ll.active, 1u);
}

TEST(HevcRunStream, position_after_a_run) {
    struct Case {
        const char* what;
        ZV_U32 at, left, ring, consume_all, status;
        ZV_U64 hw;
        ZV_U32 want_status, want_at, want_left;
    };
    const Case cases[] = {
        {"part of the data", 0x13, 0x80, 0, 0, 0x2, k_bus + 0x40, 0x2, 0x40, 0x53},
        {"buffer empty takes all", 0x13, 0x80, 0, 0, 0x8, k_bus + 0x20, 0x8, 0x93, 0},
        {"consume-all takes all", 0x13, 0x80, 0, 1, 0x2, k_bus + 0x20, 0x2, 0x93, 0},
        {"ready without a move: to the end", 0x13, 0x80, 0, 0, 0x2, k_bus + 0x13, 0x2, 0x93, 0},
        {"more than was left", 0x10, 0x20, 0, 0, 0x2, k_bus + 0x50, 0x2, 0x30, 0},
        {"an error keeps its status", 0x10, 0x40, 0, 0, 0x20, k_bus + 0x30, 0x20, 0x30, 0x20},
        {"a ring wraps", 0xF0, 0x40, 1, 0, 0x20, k_bus + 0x20, 0x20, 0x20, 0x10},
    };
    for (const Case& k : cases) {
        Fixture f(k.at, k.left, k.ring);
        f.d->consume_all_input = k.consume_all;
        EXPECT_EQ(HevcStreamPosAfterRun(f.d.get(), k.status, k.hw), k.want_status) << k.what;
        EXPECT_EQ(f.at(), k.want_at) << k.what;
        EXPECT_EQ(f.d->hw_strm_curr_bus, k_bus + k.want_at) << k.what;
        EXPECT_EQ(f.d->hw_strm_left, k.want_left) << k.what;
        EXPECT_EQ(f.d->hw_strm_pos_updated, 1u) << k.what;
    }
}

}  // namespace
