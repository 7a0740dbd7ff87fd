// The media handler frame: the worker's answer to ids without a row and to requests whose
// elements do not match the row, and the call template's frame on the host (contexts,
// time-outs), over the emulated card. The -1 reply in place of one that fails to encode is
// media_frame_dispatch_test.cpp.
#include <thread>

#include "media_suite.hpp"
#include "native.hpp"
#include "native/modules.hpp"
#include "quil_dmadim_api.h"
#include "quil_sys_api.h"
#include "raw_call.hpp"

namespace {

using namespace media_e2e;
namespace pkg = quil::pkg;
namespace native = quil::pkg::native;

using raw_sys = raw_call<pkg::host::sys_request, pkg::host::sys_response, native::module::SYS>;
using raw_vdec = raw_call<pkg::host::vdec_request, pkg::host::vdec_response, native::module::VDEC>;
using raw_dma = raw_call<pkg::host::dmadim_request, pkg::host::dmadim_response, native::module::DMADIM>;

// Adds nothing to the base fixture. The cases rely on its TearDown, which sends hw("reset") to the
// card's models, so a case that turns dma.never_complete on and ends early is still followed by a
// reset.
class MediaFrame : public suite {};

TEST_F(MediaFrame, AnIdWithoutARowIsAnsweredWithMinusOne) {
    for (int id : {2, 3}) {
        raw_vdec v;
        ASSERT_TRUE(v.m_req.pack(static_cast<native::VDEC_API>(id)));
        EXPECT_EQ(v.status_reply(), -1) << id;
        // status_reply also hands back a non-zero code of invoke itself, so -1 alone would not
        // prove that an answer came. One element in the reply does.
        EXPECT_EQ(v.m_rsp.get_data_count(), 1);
    }
    // the event-callback rows of the system module always fail
    for (auto api : {native::SYS_API::ZV_SYS_RegisterEventCb, native::SYS_API::ZV_SYS_UnregisterEventCb}) {
        raw_sys s;
        ASSERT_TRUE(s.m_req.pack(api, uint64_t{1}, uint64_t{2}));
        EXPECT_EQ(s.status_reply(), -1);
    }
    // The export called with null arguments gives a code of its own, not the row's -1.
    EXPECT_EQ(QUIL_SYS_RegisterEventCb(nullptr, nullptr), static_cast<ZV_S32>(0x81300004u));
}

TEST_F(MediaFrame, AnElementMoreIsIgnoredAndTheRowServed) {
    raw_sys s;
    ASSERT_TRUE(s.m_req.pack(native::SYS_API::ZV_SYS_GetChipType, uint32_t{5}, uint64_t{6}));
    // The export's answer is the yardstick for the padded request. It must be non-zero, or a reply
    // of 0 would pass as a match.
    const ZV_U32 chip = QUIL_SYS_GetChipType();
    EXPECT_NE(chip, 0u);
    EXPECT_EQ(static_cast<ZV_U32>(s.status_reply()), chip);

    card_block b(4096);
    ASSERT_TRUE(b.ok());
    raw_dma d;
    // The row takes an address, a 1-byte value and an 8-byte size; the trailing uint32_t{9} is the
    // surplus element. The read-back below shows that the first three still landed in their
    // places.
    ASSERT_TRUE(d.m_req.pack(native::DMADIM_API::ZV_DMA_MemSet, b.phy(), uint8_t{0x3C}, uint64_t{4096}, uint32_t{9}));
    EXPECT_EQ(d.status_reply(), 0);
    EXPECT_EQ(b.get(), std::vector<uint8_t>(4096, 0x3C));
}

// Each request packs without error on the host, so the refusal has to come from the worker. Three
// things are checked: the -1 replies, an unmoved dma.calls counter and unchanged card memory.
TEST_F(MediaFrame, MismatchedElementsAreRefusedBeforeAnyCardCall) {
    card_block b(8192);
    ASSERT_TRUE(b.ok());
    // The pattern differs between the two halves, so a stray copy from one to the other would
    // show: with seed 2, byte 0 is 2, while byte 4096 is 2 + 28672 + 16, which is 18 modulo 256.
    ASSERT_EQ(b.put(pattern(8192, 2)), 0);
    const auto before = b.get();
    const uint64_t p = b.phy();
    ZV_DMADIM_DESC_T desc{p, p + 4096, 4096, 0};
    ZV_DMADIM_MSG_T msg{};
    msg.u32DescNum = 2;  // two announced, one sent
    msg.eDmaMode = ZV_DMADIM_1D;
    ZV_POOL_FLOORPLAN_T plan{};
    struct row {
        const char* what;
        std::function<int32_t()> call;
    } rows[] = {
        {"fill without its size", [&] {
             raw_dma d;
             EXPECT_TRUE(d.m_req.pack(native::DMADIM_API::ZV_DMA_MemSet, p, uint8_t{1}));
             return d.status_reply();
         }},
        {"fill value of 4 bytes", [&] {
             raw_dma d;
             // The C++ type of an argument decides the size of its element, so the braces matter
             // here: uint32_t{1} sends 4 bytes where the row takes one.
             EXPECT_TRUE(d.m_req.pack(native::DMADIM_API::ZV_DMA_MemSet, p, uint32_t{1}, uint64_t{16}));
             return d.status_reply();
         }},
        {"copy size of 4 bytes for 8", [&] {
             raw_dma d;
             EXPECT_TRUE(d.m_req.pack(native::DMADIM_API::ZV_DMA_MemCopy, p + 4096, p, uint32_t{16}));
             return d.status_reply();
         }},
        {"descriptor blob shorter than announced", [&] {
             raw_dma d;
             // The blob carries sizeof desc bytes, while u32DescNum = 2 calls for twice as many.
             EXPECT_TRUE(d.m_req.pack(native::DMADIM_API::ZV_DMADIM_Cfg, int32_t{0}, &msg,
                                      pkg::uint8_array{reinterpret_cast<const uint8_t*>(&desc), sizeof desc}));
             return d.status_reply();
         }},
        {"name blob missing", [&] {
             raw_sys s;
             ZV_MOD_INFO_T mod{ZV_ID_VDEC, 0, 0};
             EXPECT_TRUE(s.m_req.pack(native::SYS_API::ZV_SYS_MemSetConfig, &mod));
             return s.status_reply();
         }},
        {"floor plan of 6143 bytes", [&] {
             raw_sys s;
             EXPECT_TRUE(s.m_req.pack(native::SYS_API::ZV_POOL_SetConfig,
                                      pkg::uint8_array{reinterpret_cast<const uint8_t*>(&plan), sizeof plan - 1}));
             return s.status_reply();
         }},
    };
    // Read after the set-up, so that just the refused requests lie between the two readings of the
    // counter.
    const long long calls = counter("dma.calls");
    for (auto& r : rows)
        EXPECT_EQ(r.call(), -1) << r.what;
    EXPECT_EQ(counter("dma.calls"), calls);
    EXPECT_EQ(b.get(), before);
}

TEST_F(MediaFrame, AnAddressReplyOfMinusOneReadsAsFailure) {
    card_block b(4096);
    ASSERT_TRUE(b.ok());
    raw_sys s;
    ASSERT_TRUE(s.m_req.pack(native::SYS_API::ZV_SYS_Mmap, b.phy()));  // no size
    EXPECT_EQ(s.status_reply(), -1);
    raw_sys t;
    // 0xdead is the value to give back on failure. Receiving it shows that the -1 reply was not
    // widened and returned as a mapped address.
    EXPECT_EQ(t.value_call<uint64_t>(native::SYS_API::ZV_SYS_Mmap, uint64_t{0xdead}, b.phy()), 0xdeadu);
    // a well-formed request maps
    void* v = QUIL_SYS_Mmap(b.phy(), 4096);
    EXPECT_NE(v, nullptr);
    EXPECT_EQ(QUIL_SYS_Munmap(v, 4096), 0);
}

// ---- contexts and time-outs ----

// A channel whose started transfer stalls until the switch is turned off.
struct stalled_channel {
    // Prepares a copy of the block's first 4096 bytes onto the next 4096, so the block needs at
    // least 8192. The constructor just opens the channel: the case itself configures it, turns
    // dma.never_complete on and then starts it, and closes it at the end. msg.pDescBuf points into
    // this object, so a copy of it would still refer to the source's desc.
    explicit stalled_channel(const card_block& b) {
        desc = {b.phy(), b.phy() + 4096, 4096, 0};
        msg.u32DescNum = 1;
        msg.pDescBuf = &desc;
        chn = QUIL_DMADIM_Open(ZV_TRUE);
    }
    ZV_DMADIM_DESC_T desc{};
    ZV_DMADIM_MSG_T msg{};
    ZV_S32 chn = -1;
};

TEST_F(MediaFrame, TwoContextsAreServedAtOnce) {
    card_block b(8192), c(4096);
    ASSERT_TRUE(b.ok() && c.ok());
    stalled_channel s(b);
    ASSERT_GE(s.chn, 0);
    ASSERT_EQ(QUIL_DMADIM_Cfg(s.chn, &s.msg), 0);
    // The switch goes on before Start; a transfer started earlier could complete before anyone
    // waits for it.
    ASSERT_EQ(hw("dma.never_complete", "1"), "ok");
    ASSERT_EQ(QUIL_DMADIM_Start(s.chn, 3), 0);
    auto waiter = std::async(std::launch::async, [&] {
        // A new thread has no current context. Creating one here also keeps the endless wait off
        // the context that the main thread goes on using.
        quilrtContext ctx = nullptr;
        if (quilrtCreateContext(&ctx, 1) != 0)
            return -2;
        ZV_DMADIM_XFER_STAT_T stat{};
        const ZV_S32 rc = QUIL_DMADIM_Waitdone(s.chn, &stat, -1);
        quilrtDestroyContext(ctx);
        return rc;
    });
    // while the other context waits inside the same module, this one is served, and so are
    // control packages (a context made and ended, a shell command)
    EXPECT_EQ(QUIL_DMA_MemSet(c.phy(), 0x77, 4096), 0);
    EXPECT_EQ(c.get(), std::vector<uint8_t>(4096, 0x77));
    std::string out;
    // Runs on its own thread so that a blocked control call shows as a missed 60 s limit at
    // wait_for.
    auto control = std::async(std::launch::async, [&out] {
        quilrtContext third = nullptr;
        if (quilrtCreateContext(&third, 1) != 0)
            return -1;
        const char* text = nullptr;
        const quilError shell = quilrtControlExecuteShellCmd("echo beside", nullptr, 0, &text, -1);
        if (text != nullptr)
            out = text;
        // The conditional binds last: 0 needs both the destroy and the shell command to succeed,
        // otherwise the result is -2.
        return quilrtDestroyContext(third) == 0 && shell == 0 ? 0 : -2;
    });
    ASSERT_EQ(control.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(control.get(), 0);
    EXPECT_EQ(out, "beside\n");
    // A zero wait just polls. A waiter that has not returned by now shows that the calls above did
    // not depend on the end of its transfer.
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);  // the transfer still stalls
    ASSERT_EQ(hw("dma.never_complete", "0"), "ok");
    ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_EQ(QUIL_DMADIM_Close(s.chn), 0);
}

TEST_F(MediaFrame, TimeOutZeroOnABusyContextEndsWithTheRuntimesCode) {
    card_block b(8192);
    ASSERT_TRUE(b.ok());
    stalled_channel s(b);
    ASSERT_GE(s.chn, 0);
    ASSERT_EQ(QUIL_DMADIM_Cfg(s.chn, &s.msg), 0);
    ASSERT_EQ(hw("dma.never_complete", "1"), "ok");
    ASSERT_EQ(QUIL_DMADIM_Start(s.chn, 3), 0);
    quilrtContext ctx = nullptr;
    ASSERT_EQ(quilrtCreateContext(&ctx, 1), 0);
    // Signals that the busy thread has bound ctx, so the polling below starts after that.
    std::promise<void> bound;
    auto busy = std::async(std::launch::async, [&] {
        quilrtSetCurrentContext(ctx);
        bound.set_value();
        ZV_DMADIM_XFER_STAT_T stat{};
        return QUIL_DMADIM_Waitdone(s.chn, &stat, -1);
    });
    bound.get_future().wait();
    // the busy call is on the card, blocked in the library, before the second is sent
    for (int i = 0; i < 60000 && hw("").find("dma.waiting=1") == std::string::npos; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_NE(hw("").find("dma.waiting=1"), std::string::npos) << hw("");
    const ZV_S32 second = bounded([&] {
        // bounded binds the caller's context to its thread; this replaces it with the one that the
        // busy call occupies.
        quilrtSetCurrentContext(ctx);
        ZV_DMADIM_XFER_STAT_T stat{};
        // behind the busy call of the same context: the host's wait of 0 + 3000 ms ends it
        return QUIL_DMADIM_Waitdone(s.chn, &stat, 0);
    });
    EXPECT_EQ(second, static_cast<ZV_S32>(0x80300405u));
    ASSERT_EQ(hw("dma.never_complete", "0"), "ok");
    ASSERT_EQ(busy.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(busy.get(), 0);
    EXPECT_EQ(QUIL_DMADIM_Close(s.chn), 0);
    // Destroyed last, once the busy call that uses the context has returned.
    quilrtDestroyContext(ctx);
}

TEST_F(MediaFrame, AThreadWithoutAContextSendsNothing) {
    card_block b(4096);
    ASSERT_TRUE(b.ok());
    const long long calls = counter("dma.calls");
    // The block was allocated on the main thread, which has a context; the fill runs on a fresh
    // thread, which has none. The unchanged counter below shows that the request never became a
    // DMA call.
    auto fresh = std::async(std::launch::async, [&] { return QUIL_DMA_MemSet(b.phy(), 1, 4096); });
    ASSERT_EQ(fresh.wait_for(60s), std::future_status::ready);
    const ZV_S32 rc = fresh.get();
    EXPECT_EQ(rc, static_cast<ZV_S32>(0x80300284u));
    EXPECT_EQ(counter("dma.calls"), calls);
}

// wait_time is called without an object, so this case needs neither a card nor the fixture.
TEST(MediaFrameTemplate, TheWaitOfATimeOut) {
    using t = raw_sys;
    EXPECT_EQ(t::wait_time(0), 3000);
    EXPECT_EQ(t::wait_time(500), 3500);
    EXPECT_EQ(t::wait_time(-1), -1);
    EXPECT_EQ(t::wait_time(-7), -7);
    // The last value that fits: 2147480647 + 3000 is exactly 2147483647. One more would pass the
    // 32-bit limit, so the result turns into the endless wait of -1.
    EXPECT_EQ(t::wait_time(INT32_MAX - 3000), INT32_MAX);
    EXPECT_EQ(t::wait_time(INT32_MAX - 2999), -1);  // would overflow: waits for ever
    EXPECT_EQ(t::wait_time(INT32_MAX), -1);
}

}  // namespace
