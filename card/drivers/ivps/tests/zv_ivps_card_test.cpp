// zv_ivps as card processes drive it on an emulated card: the group state machine, pipeline,
// extended and channel attributes, frame flow through filterless and loop-back channels with
// every wait and reference rule, processes that die holding frames, and the status files.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "zv_ivps_card_support.hpp"
#include "zv_sys_ioctl.h"

namespace {

using namespace ivps_test;
using quil::emu::testing::run_as_card;

// Drives the group, channel, pool and link ioctls the way card processes do and checks exact
// return codes, frame contents and block reference counts. Most frame tests follow one path: take
// blocks from a pool, send frames into a started group, read them from channel 0, release them,
// close the group's nodes, and see each block's count fall back to 1, the test's own reference.
// The suite shares one card, so tests use different group numbers and leave module-wide settings
// as they found them.
class zv_ivps_card : public card {};

struct step {
    unsigned cmd;
    int want;
    const char* what;
};

TEST_F(zv_ivps_card, group_state_machine) {
    node g = grp_node(5);
    ASSERT_GE(g.fd(), 0);
    auto bad_depth = grp_attr(5), good = grp_attr(0);
    auto too_many = pipeline(6, 2), one = pipeline(1, 2);
    // The rows are one script on one group: each answer depends on the state left by the rows
    // above, so a row can't be moved or removed alone. For example, start is refused with -10
    // until the pipeline row has passed, and reset works once after a stop and then gives -21.
    struct {
        unsigned cmd;
        void* arg;
        int want;
        const char* what;
    } steps[] = {
        {IVPS_GRP_DESTROY, nullptr, -2047, "destroy before create"},
        {IVPS_GRP_START, nullptr, -21, "start before create"},
        {IVPS_GRP_STOP, nullptr, -21, "stop before create"},
        {IVPS_GRP_CREATE, &bad_depth, -10, "input depth 5"},
        {IVPS_GRP_START, nullptr, -21, "still INIT after the refused create"},
        {IVPS_GRP_CREATE, &good, 0, "create"},
        {IVPS_GRP_CREATE, &good, -22, "create twice"},
        {IVPS_GRP_STOP, nullptr, -21, "stop a created group"},
        {IVPS_GRP_RESET, nullptr, -21, "reset a created group"},
        {IVPS_GRP_START, nullptr, -10, "start without pipeline"},
        {IVPS_GRP_ATTR_SET, too_many.get(), -10, "six channels"},
        {IVPS_GRP_ATTR_SET, one.get(), 0, "pipeline"},
        {IVPS_GRP_START, nullptr, 0, "start"},
        {IVPS_GRP_START, nullptr, -17, "start twice"},
        {IVPS_GRP_DESTROY, nullptr, -21, "destroy while started"},
        {IVPS_GRP_ATTR_SET, one.get(), 0, "pipeline while started"},
        {IVPS_GRP_STOP, nullptr, 0, "stop"},
        {IVPS_GRP_STOP, nullptr, -2047, "stop twice"},
        {IVPS_GRP_RESET, nullptr, 0, "reset"},
        {IVPS_GRP_RESET, nullptr, -21, "reset twice"},
        {IVPS_GRP_START, nullptr, 0, "start after reset"},
        {IVPS_GRP_STOP, nullptr, 0, "stop again"},
        {IVPS_GRP_DESTROY, nullptr, 0, "destroy"},
        {IVPS_GRP_DESTROY, nullptr, -2047, "destroy twice"},
        {0x1021, nullptr, 0, "unknown command"},
    };
    // EXPECT lets the script run to its end, so one wrong answer is shown together with what
    // follows from it.
    for (auto& s : steps) EXPECT_EQ(g.ioctl(s.cmd, s.arg), s.want) << s.what;
}

TEST_F(zv_ivps_card, id_query_uses_every_group_then_answers_busy) {
    node g0 = grp_node(0);
    ASSERT_GE(g0.fd(), 0);
    auto a = grp_attr();
    // The answer is the number of the group created: 0 to 255 in order. With all 256 in use the
    // next request gets -17.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(g0.ioctl(IVPS_GRP_IDQUERY_CREATE, &a), i);
    EXPECT_EQ(g0.ioctl(IVPS_GRP_IDQUERY_CREATE, &a), -17);
    uint32_t all_destroyed = IVPS_CHECK_ALL_DESTROYED;
    EXPECT_EQ(g0.ioctl(IVPS_GRP_CHECK, &all_destroyed), -21);
    // Starts at 1 because g0 is still open: its group does not go away by a close here and is
    // destroyed explicitly below.
    for (int i = 1; i < 256; ++i) {
        node g = grp_node(i);  // the last close of each destroys it
        ASSERT_GE(g.fd(), 0) << i;
    }
    EXPECT_EQ(g0.ioctl(IVPS_GRP_DESTROY), 0);
    EXPECT_EQ(g0.ioctl(IVPS_GRP_CHECK, &all_destroyed), 0);
    // A decrement answers 0 only when it brings the count to zero. After two increments the first
    // decrement still gives -2047, the same answer as with a count of zero, and the second gives
    // 0.
    uint32_t inc = IVPS_CHECK_INIT_INC, dec = IVPS_CHECK_INIT_DEC;
    EXPECT_EQ(g0.ioctl(IVPS_GRP_CHECK, &dec), -2047);  // not initialised
    EXPECT_EQ(g0.ioctl(IVPS_GRP_CHECK, &inc), 0);
    EXPECT_EQ(g0.ioctl(IVPS_GRP_CHECK, &inc), 0);
    EXPECT_EQ(g0.ioctl(IVPS_GRP_CHECK, &dec), -2047);  // one left
    EXPECT_EQ(g0.ioctl(IVPS_GRP_CHECK, &dec), 0);
}

TEST_F(zv_ivps_card, pipeline_extended_and_channel_attributes) {
    node g = grp_node(7);
    auto a = grp_attr();
    ASSERT_EQ(g.ioctl(IVPS_GRP_CREATE, &a), 0);
    // Each case edits one thing in a fresh valid pipeline, so a refusal can be put down to that
    // edit. The first index of tFilter is the channel number plus one: with two channels,
    // tFilter[3] belongs to channel 2, the first one past the count.
    struct {
        const char* what;
        void (*edit)(ZV_IVPS_PIPELINE_ATTR_T&);
        int want;
    } cases[] = {
        {"no channel", [](ZV_IVPS_PIPELINE_ATTR_T& p) { p.nOutChnNum = 0; }, -10},
        {"engine id 9", [](ZV_IVPS_PIPELINE_ATTR_T& p) { engage(p.tFilter[1][0], 9); }, -10},
        {"engine 7 not loaded", [](ZV_IVPS_PIPELINE_ATTR_T& p) { engage(p.tFilter[1][0], 7); }, -11},
        {"engine 2 refuses a width", [](ZV_IVPS_PIPELINE_ATTR_T& p) { engage(p.tFilter[1][0], 2, 9000); }, -10},
        {"engine 3 refuses a width", [](ZV_IVPS_PIPELINE_ATTR_T& p) { engage(p.tFilter[0][0], 3, 9000); }, -10},
        {"a filter on a channel past nOutChnNum is not checked",
         [](ZV_IVPS_PIPELINE_ATTR_T& p) { engage(p.tFilter[3][0], 9); }, 0},
        {"channel depth 17", [](ZV_IVPS_PIPELINE_ATTR_T& p) { p.nOutFifoDepth[1] = 17; }, -10},
        {"debug depth 1025", [](ZV_IVPS_PIPELINE_ATTR_T& p) { p.nInDebugFifoDepth = 1025; }, -10},
        {"valid", [](ZV_IVPS_PIPELINE_ATTR_T& p) { engage(p.tFilter[1][0], 3); }, 0},
    };
    for (auto& c : cases) {
        auto p = pipeline(2, 4);
        c.edit(*p);
        EXPECT_EQ(g.ioctl(IVPS_GRP_ATTR_SET, p.get()), c.want) << c.what;
    }
    // A channel depth of 17 is stored before it is refused.
    auto deep = pipeline(2, 4);
    deep->nOutFifoDepth[1] = 17;
    EXPECT_EQ(g.ioctl(IVPS_GRP_ATTR_SET, deep.get()), -10);
    // Built with zeros, so the 17 read back must have come from the driver.
    auto back = pipeline(0, 0);
    EXPECT_EQ(g.ioctl(IVPS_GRP_ATTR_GET, back.get()), 0);
    EXPECT_EQ(back->nOutFifoDepth[1], 17);

    // Replaces the refused pipeline and gives channel 0 a filter on engine 3, which the channel
    // attributes further down need.
    auto p = pipeline(2, 4);
    engage(p->tFilter[1][0], 3);
    ASSERT_EQ(g.ioctl(IVPS_GRP_ATTR_SET, p.get()), 0);

    // Fills in group 7, the one behind `g`, so the number here must change together with the node.
    // Group-wide attributes pass -1 as the channel.
    auto ext = [](uint32_t type, int32_t chn) {
        ivps_grp_attr_ext e{};
        e.grp = 7;
        e.chn = chn;
        e.type = type;
        return e;
    };
    auto crop = ext(IVPS_ATTR_GRP_CROP, -1);
    crop.crop = {1, 1, {600, 0, 400, 500}};
    EXPECT_EQ(g.ioctl(IVPS_GRP_ATTR_SET_EXT, &crop), 0) << "600 + 400 = 1000 passes";
    // 600 + 401 = 1001 is one past the limit of 1000 for offset plus width.
    crop.crop.tCropRect.nW = 401;
    EXPECT_EQ(g.ioctl(IVPS_GRP_ATTR_SET_EXT, &crop), -21);
    crop.crop.tCropRect.nW = 0;
    EXPECT_EQ(g.ioctl(IVPS_GRP_ATTR_SET_EXT, &crop), -21);
    // The width is still 400: unlike the fifo depth above, a refused crop is not stored.
    auto got = ext(IVPS_ATTR_GRP_CROP, -1);
    EXPECT_EQ(g.ioctl(IVPS_GRP_ATTR_GET_EXT, &got), 0);
    EXPECT_EQ(got.crop.tCropRect.nX, 600);
    EXPECT_EQ(got.crop.tCropRect.nW, 400);

    node c0 = chn_node(7, 0);
    ASSERT_EQ(c0.ioctl(IVPS_CHN_ENABLE), 0);  // a channel attribute goes to the filter's work queue
    // Each refused row differs from a valid setting in the property it names. 656, 624 and 640 are
    // multiples of 16 and 1000 is not, so the width rows do not fail because of their strides.
    struct {
        const char* what;
        uint32_t w, h, stride;
        int32_t fmt;
        uint8_t depth;
        int want;
    } chn_cases[] = {
        {"stride 1000", 640, 480, 1000, 3, 4, -21},  {"odd width", 641, 480, 656, 3, 4, -21},
        {"stride below width", 640, 480, 624, 3, 4, -21}, {"width 6", 6, 480, 16, 3, 4, -21},
        {"height 8194", 640, 8194, 640, 3, 4, -21},  {"format NV16", 640, 480, 640, 10, 4, -21},
        {"depth 17", 640, 480, 640, 3, 17, -21},     {"valid", 640, 480, 640, 3, 3, 0},
    };
    for (auto& c : chn_cases) {
        auto e = ext(IVPS_ATTR_CHN, 0);
        e.chn_attr.nDstPicWidth = c.w;
        e.chn_attr.nDstPicHeight = c.h;
        e.chn_attr.nDstPicStride = c.stride;
        e.chn_attr.eDstPicFormat = c.fmt;
        e.chn_attr.nOutFifoDepth = c.depth;
        EXPECT_EQ(g.ioctl(IVPS_GRP_ATTR_SET_EXT, &e), c.want) << c.what;
    }
    // Depth 3 appears in the valid row alone; the pipeline and the other rows use 4 or 17. Reading
    // 3 back shows that the accepted row took effect.
    auto cg = ext(IVPS_ATTR_CHN, 0);
    EXPECT_EQ(g.ioctl(IVPS_GRP_ATTR_GET_EXT, &cg), 0);
    EXPECT_EQ(cg.chn_attr.nDstPicWidth, 640u);
    EXPECT_EQ(cg.chn_attr.nDstPicStride, 640u);
    EXPECT_EQ(cg.chn_attr.nOutFifoDepth, 3);

    auto bad = ext(9, 0);
    EXPECT_EQ(g.ioctl(IVPS_GRP_ATTR_SET_EXT, &bad), -10);
    auto ldc = ext(IVPS_ATTR_LDC, 0);  // channel 0's filter is no GDC filter
    EXPECT_EQ(g.ioctl(IVPS_GRP_ATTR_SET_EXT, &ldc), -20);
    EXPECT_EQ(g.ioctl(IVPS_GRP_ATTR_GET_EXT, &ldc), -20);
    // The pool attribute can be set, as below, but not read back.
    auto bad_get = ext(IVPS_ATTR_POOL, 0);
    EXPECT_EQ(g.ioctl(IVPS_GRP_ATTR_GET_EXT, &bad_get), -10);

    // A private channel pool of no buffers makes enable fail, and the channel stays INIT.
    auto pool_attr = ext(IVPS_ATTR_POOL, 1);
    // The empty pool is accepted here; the buffer count matters when the channel is enabled.
    pool_attr.pool.ePoolSrc = 1;
    pool_attr.pool.nFrmBufNum = 0;
    ASSERT_EQ(g.ioctl(IVPS_GRP_ATTR_SET_EXT, &pool_attr), 0);
    node c1 = chn_node(7, 1);
    EXPECT_EQ(c1.ioctl(IVPS_CHN_ENABLE), -21);
    // The -2047 is what shows the state: the failed enable left nothing to disable.
    EXPECT_EQ(c1.ioctl(IVPS_CHN_DISABLE), -2047);
    EXPECT_EQ(c0.ioctl(IVPS_CHN_ENABLE), -22);
    EXPECT_EQ(c0.ioctl(IVPS_CHN_DISABLE), 0);
    // The group was never started, so destroy needs no stop before it.
    EXPECT_EQ(g.ioctl(IVPS_GRP_DESTROY), 0);
}

// A started group of one filterless channel of read depth `depth` on group `grp`.
struct flow {
    node g, c;
    // The order matters: create, pipeline, channel enable, start, as a start without a pipeline is
    // refused. The checks are EXPECTs because an ASSERT returns from its function in a way that a
    // constructor does not allow. On destruction the channel node closes before the group node,
    // and the last close destroys the group.
    flow(int grp, uint8_t depth, uint8_t chns = 1, void (*edit)(ZV_IVPS_PIPELINE_ATTR_T&) = nullptr)
        : g(grp_node(grp)), c(chn_node(grp, 0)) {
        auto a = grp_attr();
        EXPECT_EQ(g.ioctl(IVPS_GRP_CREATE, &a), 0);
        // Opening the channel in the initialiser list may fail before that first create, so it is
        // opened again here; the earlier descriptor goes with the temporary.
        c = chn_node(grp, 0);  // the channel nodes exist from the first create
        auto p = pipeline(chns, depth);
        // Sent frames are also kept in this fifo and hold a reference there, which the counts in
        // the tests include. It is set before `edit`, so that a test can change it.
        p->nInDebugFifoDepth = 4;
        if (edit) edit(*p);
        EXPECT_EQ(g.ioctl(IVPS_GRP_ATTR_SET, p.get()), 0);
        EXPECT_EQ(c.ioctl(IVPS_CHN_ENABLE), 0);
        EXPECT_EQ(g.ioctl(IVPS_GRP_START), 0);
    }
    int send(ivps_grp_send_arg a) const { return g.ioctl(IVPS_GRP_SEND, &a); }
    // The time-out is set on the node before each read: 0 returns at once, a positive value waits
    // that long, and -1 waits until a frame comes or the group stops. The result is 1 for a frame,
    // 0 for none, or a negative error.
    int read(ZV_VIDEO_FRAME_T* f, int32_t timeout) const {
        EXPECT_EQ(c.ioctl(IVPS_CHN_READ_TIMEOUT, &timeout), 0);
        return c.read_frame(f);
    }
    int release(const ZV_VIDEO_FRAME_T& f) const {
        // The ioctl takes a pointer to non-const data, so it gets a copy and the caller's frame
        // stays as it was, ready for a second release.
        ZV_VIDEO_FRAME_T copy = f;
        return c.ioctl(IVPS_CHN_FRAME_RELEASE, &copy);
    }
};

TEST_F(zv_ivps_card, filterless_channel_reads_time_outs_and_references) {
    pool p(64 * 32 * 2, 4);
    ASSERT_EQ(p.rc(), 0);
    uint32_t b1 = p.get(), b2 = p.get();
    ASSERT_NE(b1, 0u);
    ASSERT_NE(b2, 0u);
    {
        // The inner scope closes the group's nodes before the final counts are taken; with the
        // group still open, its debug fifo would hold further references.
        flow f(10, 2);
        ZV_VIDEO_FRAME_T out{};
        EXPECT_EQ(f.read(&out, 0), 0) << "empty, time-out 0";
        EXPECT_EQ(f.read(&out, 30), 0) << "empty, positive time-out";

        auto sent = frame_of(p, b1, 1);
        ASSERT_EQ(f.send(sent), 0);
        EXPECT_EQ(p.refs(b1), 3u) << "user, read fifo, debug fifo";
        ASSERT_EQ(f.read(&out, 0), 1);
        EXPECT_EQ(std::memcmp(&out, &sent.frame, sizeof(out)), 0) << "the frame comes back byte for byte";
        EXPECT_EQ(f.release(out), 0);
        EXPECT_EQ(f.release(out), -10) << "given back already";
        // Reading moved the read fifo's reference to the reader, and the release dropped it: 3
        // becomes 2, the test's own and the debug fifo's.
        EXPECT_EQ(p.refs(b1), 2u);

        // A reader that waits for ever returns when the group stops.
        std::atomic<int> rc{1};
        std::thread reader([&] {
            ZV_VIDEO_FRAME_T o{};
            rc = f.read(&o, -1);
        });
        EXPECT_EQ(f.g.ioctl(IVPS_GRP_STOP), 0);
        reader.join();
        EXPECT_EQ(rc.load(), -25) << "woken by stop, nothing to read";
        EXPECT_EQ(f.send(frame_of(p, b2, 2)), -21) << "a stopped group takes no frame";
        EXPECT_EQ(f.g.ioctl(IVPS_GRP_START), 0);

        // A blocked reader gets the next frame.
        std::atomic<int> got{0};
        ZV_VIDEO_FRAME_T o2{};
        // The limit is long but finite, so a lost wake-up ends in a failed check and not in a
        // hanging test.
        std::thread waiter([&] { got = f.read(&o2, 20000); });
        ASSERT_EQ(f.send(frame_of(p, b2, 2)), 0);
        waiter.join();
        EXPECT_EQ(got.load(), 1);
        EXPECT_EQ(o2.u64SeqNum, 2u);
        EXPECT_EQ(f.release(o2), 0);
        // Destroy with a frame still in the read fifo gives back the core's references.
        ASSERT_EQ(f.send(frame_of(p, b1, 3)), 0);
        EXPECT_EQ(f.g.ioctl(IVPS_GRP_STOP), 0);
        EXPECT_EQ(f.g.ioctl(IVPS_GRP_DESTROY), 0);
    }
    // 1 is the reference from get(), which put() then returns.
    EXPECT_EQ(p.refs(b1), 1u);
    EXPECT_EQ(p.refs(b2), 1u);
    p.put(b1);
    p.put(b2);
}

TEST_F(zv_ivps_card, depth_one_replaces_and_depth_zero_keeps_nothing) {
    pool p(64 * 32 * 2, 4);
    uint32_t b1 = p.get(), b2 = p.get();
    {
        flow f(11, 1);
        ASSERT_EQ(f.send(frame_of(p, b1, 1)), 0);
        ASSERT_EQ(f.send(frame_of(p, b2, 2)), 0);
        ZV_VIDEO_FRAME_T out{};
        ASSERT_EQ(f.read(&out, 0), 1);
        // With room for one frame, the second send succeeds and pushes out the first; the sender
        // is not told.
        EXPECT_EQ(out.u64SeqNum, 2u) << "the newer frame replaced the older";
        EXPECT_EQ(f.read(&out, 0), 0);
        EXPECT_EQ(p.refs(b1), 2u) << "user and debug fifo: the read fifo let go of it";
        EXPECT_EQ(f.release(out), 0);
    }
    {
        flow f(12, 0);
        ASSERT_EQ(f.send(frame_of(p, b1, 1)), 0);
        ZV_VIDEO_FRAME_T out{};
        EXPECT_EQ(f.read(&out, 0), 0) << "depth 0 keeps nothing";
    }
    // The frame sent at depth 0 was also in the debug fifo until the group closed, so the counts
    // are taken after both scopes.
    EXPECT_EQ(p.refs(b1), 1u);
    EXPECT_EQ(p.refs(b2), 1u);
    p.put(b1);
    p.put(b2);
}

TEST_F(zv_ivps_card, depth_zero_group_still_feeds_a_linked_group) {
    pool p(64 * 32 * 2, 8);
    node sys("/dev/zv_sys");
    ASSERT_GE(sys.fd(), 0);
    std::vector<uint32_t> blocks;
    {
        // Depth 8 has room for the five frames sent below, so none is pushed out before it is
        // read.
        flow dst(14, 8);
        flow src(13, 0);
        sys_link_ioc_param l{};
        // The first 13 is the module id, the same on both ends. The second number is the group, 13
        // or 14, and the last is the channel.
        l.stSrc = {static_cast<ZV_MOD_ID_E>(13), 13, 0};
        l.stDst = {static_cast<ZV_MOD_ID_E>(13), 14, 0};
        ASSERT_EQ(sys.ioctl(SYS_IOC_LINK, &l), 0);
        for (uint64_t s = 1; s <= 5; ++s) {
            // Each frame gets its own block, so the final counts show for every one whether it
            // came back.
            blocks.push_back(p.get());
            ASSERT_EQ(src.send(frame_of(p, blocks.back(), s)), 0);
        }
        ZV_VIDEO_FRAME_T out{};
        EXPECT_EQ(src.read(&out, 0), 0);
        // Time-out 0 means that the frames must already be waiting in the linked group, in the
        // order they were sent.
        for (uint64_t s = 1; s <= 5; ++s) {
            ASSERT_EQ(dst.read(&out, 0), 1) << s;
            EXPECT_EQ(out.u64SeqNum, s);
            EXPECT_EQ(dst.release(out), 0);
        }
        EXPECT_EQ(sys.ioctl(SYS_IOC_UNLINK, &l), 0);
    }
    for (uint32_t b : blocks) {
        EXPECT_EQ(p.refs(b), 1u);
        p.put(b);
    }
}

TEST_F(zv_ivps_card, send_that_timed_out_waiting_still_delivers) {
    // Channel 0 through the loop-back VPP table: it takes a frame when the read fifo has room.
    pool p(64 * 32 * 2, 4);
    uint32_t b1 = p.get(), b2 = p.get();
    {
        // Engages engine 3 on channel 0 and keeps a read depth of 1, so one unread frame is enough
        // to fill the fifo.
        flow f(15, 1, 1, [](ZV_IVPS_PIPELINE_ATTR_T& pl) { engage(pl.tFilter[1][0], 3); });
        ASSERT_EQ(f.send(frame_of(p, b1, 1)), 0);
        struct pollfd pfd = {f.c.fd(), POLLIN, 0};
        // The engine passes the frame on in its own time, so the test waits until it is readable;
        // sending earlier might find the fifo empty and not wait at all.
        ASSERT_EQ(quil_dev_poll(&pfd, 1, 30000), 1) << "the first frame fills the read fifo";
        auto t0 = std::chrono::steady_clock::now();
        // Nobody reads during the 50 ms, so the wait runs out, yet the answer is 0. The check
        // below asks for 45 ms, which leaves a little room for timing.
        ASSERT_EQ(f.send(frame_of(p, b2, 2, 50)), 0);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45)) << "it waited for room";
        ZV_VIDEO_FRAME_T out{};
        // Frame 1 was never read, so getting frame 2 shows that it replaced the older one in the
        // fifo of one. The long time-out allows for the engine still being at work.
        ASSERT_EQ(f.read(&out, 20000), 1) << "the engine passes the second frame on";
        EXPECT_EQ(out.u64SeqNum, 2u) << "sent anyway; the engine passed it on";
        EXPECT_EQ(f.release(out), 0);
    }
    EXPECT_EQ(p.refs(b1), 1u);
    EXPECT_EQ(p.refs(b2), 1u);
    p.put(b1);
    p.put(b2);
}

TEST_F(zv_ivps_card, pass_through_filter_forwards_to_the_read_fifo) {
    // Channel 0: the loop-back VPP table, then a pass-through filter standing for a further VPP
    // output; its frames go on unchanged to the channel's read fifo (work queue 253).
    pool p(64 * 32 * 2, 4);
    uint32_t b1 = p.get();
    {
        // The second index is the place in the channel's chain: engine 3 comes first and the
        // pass-through, engine 0, takes its output.
        flow f(24, 2, 1, [](ZV_IVPS_PIPELINE_ATTR_T& pl) {
            engage(pl.tFilter[1][0], 3);
            engage(pl.tFilter[1][1], 0);
        });
        struct pollfd pfd = {f.c.fd(), POLLIN, 0};
        EXPECT_EQ(quil_dev_poll(&pfd, 1, 0), 0) << "nothing to read yet";
        auto sent = frame_of(p, b1, 4);
        ASSERT_EQ(f.send(sent), 0);
        // Cleared so that the POLLIN tested below comes from this second poll.
        pfd.revents = 0;
        EXPECT_EQ(quil_dev_poll(&pfd, 1, 10000), 1);
        EXPECT_NE(pfd.revents & POLLIN, 0);
        ZV_VIDEO_FRAME_T out{};
        ASSERT_EQ(f.read(&out, 0), 1);
        EXPECT_EQ(out.u64SeqNum, 4u);
        EXPECT_EQ(out.u32BlkId[0], b1);
        // The same physical address as sent means that both filters handed on the block itself.
        EXPECT_EQ(out.u64PhyAddr[0], sent.frame.u64PhyAddr[0]) << "the frame is not copied";
        EXPECT_EQ(f.release(out), 0);
        // Read while the group is alive, since its row is looked up by group 24 and channel 0.
        std::string text = read_text("/proc/zv_proc/ivps");
        EXPECT_NE(text.find(" 24    0     SUB"), std::string::npos) << text;
    }
    EXPECT_EQ(p.refs(b1), 1u);
    p.put(b1);
}

// Another process may not use the group: every group and channel command, a read and a poll
// are refused (-21), and the owner's frames stay where they were.
TEST_F(zv_ivps_card, another_process_is_refused_the_group_and_its_frames) {
    pool p(64 * 32 * 2, 4);
    uint32_t b1 = p.get(), b2 = p.get();
    {
        flow f(16, 4);
        ASSERT_EQ(f.send(frame_of(p, b1, 1)), 0);
        ASSERT_EQ(f.send(frame_of(p, b2, 2)), 0);
        ZV_VIDEO_FRAME_T mine{};
        ASSERT_EQ(f.read(&mine, 0), 1);  // b1, held by this process
        // Compared with the count after the child has run, so the check does not depend on how
        // many fifos hold the block.
        const uint32_t b2_refs = p.refs(b2);
        ivps_grp_send_arg more = frame_of(p, b1, 3);
        // The frames are captured by value, so the child works on copies and can't change the
        // owner's `mine`.
        auto child = run_as_card(1, [mine, more] {
            node g = grp_node(16), c = chn_node(16, 0);
            ZV_VIDEO_FRAME_T other = mine;
            int32_t t = 0;
            auto pl = pipeline(1, 1);
            ZV_IVPS_PIPELINE_ATTR_T got{};
            ivps_grp_send_arg send = more;
            ZV_VIDEO_FRAME_T out{};
            // Braced initialisers are evaluated from first to last, so all the calls have been
            // made, in this order, before the first answer is checked. Stop and destroy come last.
            const struct {
                int rc;
                const char* what;
            } calls[] = {
                {c.ioctl(IVPS_CHN_FRAME_RELEASE, &other), "release the owner's frame"},
                {c.ioctl(IVPS_CHN_READ_TIMEOUT, &t), "read time-out"},
                {c.read_frame(&out), "read"},
                {c.ioctl(IVPS_CHN_DISABLE), "disable the channel"},
                {c.ioctl(IVPS_CHN_ENABLE), "enable the channel"},
                {g.ioctl(IVPS_GRP_SEND, &send), "send"},
                {g.ioctl(IVPS_GRP_FIFO_RLS, &other), "release through the group"},
                {g.ioctl(IVPS_GRP_ATTR_GET, &got), "pipeline get"},
                {g.ioctl(IVPS_GRP_ATTR_SET, pl.get()), "pipeline set"},
                {g.ioctl(IVPS_GRP_STOP), "stop"},
                {g.ioctl(IVPS_GRP_DESTROY), "destroy"},
            };
            // Exit status 1 means a call answered something other than -21, with its name on
            // stderr; 2 means the poll was wrong.
            for (const auto& k : calls)
                if (k.rc != -21) {
                    std::fprintf(stderr, "%s answered %d\n", k.what, k.rc);
                    return 1;
                }
            // A poll has no place for the -21, so the refusal appears as POLLERR on one ready
            // descriptor.
            pollfd pfd{c.fd(), POLLIN, 0};
            if (quil_dev_poll(&pfd, 1, 0) != 1 || !(pfd.revents & POLLERR)) return 2;
            return 0;
        });
        EXPECT_EQ(child->wait(20000), 0);
        EXPECT_EQ(p.refs(b2), b2_refs) << "the owner's frame in the read fifo was not touched";
        ZV_VIDEO_FRAME_T next{};
        // Frame 2 still being readable shows that the child's read, stop and destroy had no
        // effect.
        ASSERT_EQ(f.read(&next, 0), 1) << "the group still runs for its owner";
        EXPECT_EQ(next.u64SeqNum, 2u);
        EXPECT_EQ(f.release(next), 0);
        EXPECT_EQ(f.release(mine), 0);
    }
    // The child's holds of the group's files it inherited ended with it: the owner's close is the
    // last and gives every frame back before it returns.
    EXPECT_EQ(p.refs(b1), 1u);
    EXPECT_EQ(p.refs(b2), 1u);
    p.put(b1);
    p.put(b2);
}

TEST_F(zv_ivps_card, killed_creator_destroys_its_group) {
    pool p(64 * 32 * 2, 4);
    uint32_t b1 = p.get();
    int fds[2];
    // The pipe tells the parent when the child holds its frames, so the kill can't come too early.
    ASSERT_EQ(::pipe(fds), 0);
    ivps_grp_send_arg first = frame_of(p, b1, 1), second = frame_of(p, b1, 2);
    auto child = run_as_card(1, [fds, first, second] {
        flow f(17, 4);
        if (f.send(first) != 0) return 1;
        // Read and deliberately not released: at the kill the child has one frame in hand, one in
        // the read fifo and both in the debug fifo. With the parent's own reference that makes 5
        // on b1.
        ZV_VIDEO_FRAME_T held{};
        if (f.read(&held, 0) != 1) return 2;
        if (f.send(second) != 0) return 3;
        char ok = 1;
        if (::write(fds[1], &ok, 1) != 1) return 4;
        ::pause();
        return 5;
    });
    ::close(fds[1]);
    char ok = 0;
    // The parent has closed its write end, so if the child gives up early this read returns 0 and
    // the test fails without blocking.
    ASSERT_EQ(::read(fds[0], &ok, 1), 1);
    ::close(fds[0]);
    child->kill(SIGKILL);
    // A child ended by the signal is reported as -2, which differs from the exit codes 1 to 5 it
    // uses for its own failures.
    EXPECT_EQ(child->wait(20000), -2);
    // Polls the count, as the clean-up after a killed process need not be over when wait returns.
    EXPECT_TRUE(p.refs_become(b1, 1)) << "fifo, debug fifo and the held frame all came back";
    node g = grp_node(17);
    auto a = grp_attr();
    // A group that still existed would answer -22, as for creating one twice.
    EXPECT_EQ(g.ioctl(IVPS_GRP_CREATE, &a), 0) << "the group was destroyed";
    p.put(b1);
}

TEST_F(zv_ivps_card, debug_fifo_and_fifo_get) {
    pool p(64 * 32 * 2, 4);
    uint32_t b1 = p.get();
    {
        flow f(18, 2);
        ZV_VIDEO_FRAME_T out{};
        // An empty debug fifo answers -32 at once, where an empty channel read gives 0.
        EXPECT_EQ(f.g.ioctl(IVPS_GRP_DEBUGFIFO_GET, &out), -32);
        ASSERT_EQ(f.send(frame_of(p, b1, 9)), 0);
        ASSERT_EQ(f.g.ioctl(IVPS_GRP_DEBUGFIFO_GET, &out), 0);
        EXPECT_EQ(out.u64SeqNum, 9u);
        // A debug frame is released through the group node, not the channel node. The read fifo's
        // own copy of the frame stays there until the scope closes.
        EXPECT_EQ(f.g.ioctl(IVPS_GRP_FRAME_RELEASE, &out), 0);
        ZV_VIDEO_FRAME_T t{};
        t.u64PrivateData = 0;
        EXPECT_EQ(f.g.ioctl(IVPS_GRP_FIFO_GET, &t), -32) << "no input source holds a frame";
        ZV_IVPS_DUTY_CYCLE_ATTR_T d{};
        // Preset to 7, so that the 0 expected below must have been written by the driver.
        d.VPP_duty_cycle = 7;
        EXPECT_EQ(f.g.ioctl(IVPS_GRP_DUTY_CYCLE, &d), 0);
        EXPECT_EQ(d.VPP_duty_cycle, 0u);
    }
    EXPECT_EQ(p.refs(b1), 1u);
    p.put(b1);
}

TEST_F(zv_ivps_card, status_files_and_debug_commands) {
    // Taken before this test has a group: the version and duty cycle headings are there even so,
    // while RSTNum is shown only after debug_info 1.
    std::string empty = read_text("/proc/zv_proc/ivps");
    EXPECT_NE(empty.find("IVPS VERSION"), std::string::npos);
    EXPECT_NE(empty.find("ENGINE DUTY CYCLE (%)"), std::string::npos);
    EXPECT_EQ(empty.find("RSTNum"), std::string::npos);
    {
        flow f(19, 2, 1, [](ZV_IVPS_PIPELINE_ATTR_T& pl) {
            engage(pl.tFilter[1][0], 3, 128, 64);
            // The mirror flag on this second filter is what makes the row read N, Y, 0: no flip,
            // mirrored, no rotation.
            engage(pl.tFilter[1][1], 1, 128, 64);
            pl.tFilter[1][1].u.tTdpCfg.bMirror = 1;
        });
        std::string text = read_text("/proc/zv_proc/ivps");
        EXPECT_NE(text.find("Aspect[Mode"), std::string::npos) << text;
        EXPECT_NE(text.find("\nTDP: WqIdx [bFlip bMirror Rotate] \n"), std::string::npos) << text;
        EXPECT_NE(text.find("N     Y       0"), std::string::npos) << "the TDP row\n" << text;
        EXPECT_NE(text.find(" 19    "), std::string::npos) << text;
        EXPECT_NE(text.find("VPP"), std::string::npos) << text;
        EXPECT_NE(text.find("ENGINE STATUS"), std::string::npos) << text;
        // An accepted command answers with the number of characters written, 12 here.
        EXPECT_EQ(write_text("/proc/zv_proc/ivps", "debug_info 1"), 12);
        EXPECT_NE(read_text("/proc/zv_proc/ivps").find("RSTNum"), std::string::npos);
        // Switched off again because the setting outlasts this group and the card is shared with
        // the other tests.
        EXPECT_EQ(write_text("/proc/zv_proc/ivps", "debug_info 0"), 12);
        EXPECT_EQ(read_text("/proc/zv_proc/ivps").find("RSTNum"), std::string::npos);
        EXPECT_EQ(write_text("/proc/zv_proc/ivps", "dump_reg"), 8);
        EXPECT_EQ(write_text("/proc/zv_proc/ivps", "   \t "), -12);
        // Text that is no known command still answers its full length, 14; a line of blanks is
        // refused with -12.
        EXPECT_EQ(write_text("/proc/zv_proc/ivps", "something else"), 14);
    }
    EXPECT_NE(read_text("/proc/zv_proc/rgn").find("REGION INFO"), std::string::npos);
}

// The geometric engine's section: one row per GDC filter with its mesh record, and the LDC
// table for the filters that correct lens distortion.
TEST_F(zv_ivps_card, status_file_shows_the_gdc_filters_and_their_lens_correction) {
    // No frame is sent: the rows come from the pipeline settings. Channel 0 has a mirrored filter
    // turned by 180 degrees with no dewarping, and channel 1 a lens correction, so both kinds of
    // row appear.
    flow f(25, 2, 2, [](ZV_IVPS_PIPELINE_ATTR_T& pl) {
        engage(pl.tFilter[1][0], 2, 128, 64);
        pl.tFilter[1][0].nDstPicStride = 128;
        pl.tFilter[1][0].u.tGdcCfg.bMirror = 1;
        pl.tFilter[1][0].u.tGdcCfg.eRotation = 2;
        engage(pl.tFilter[2][0], 2, 128, 64);
        pl.tFilter[2][0].nDstPicStride = 128;
        ZV_IVPS_GDC_CFG_T& ldc = pl.tFilter[2][0].u.tGdcCfg;
        ldc.eDewarpType = 3;
        // The seven numbers from here differ from one another, so a swapped column is noticed, and
        // two are negative to check that signs are printed.
        ldc.u.tLdcAttr.bAspect = 1;
        ldc.u.tLdcAttr.nXRatio = 40;
        ldc.u.tLdcAttr.nYRatio = 50;
        ldc.u.tLdcAttr.nXYRatio = 60;
        ldc.u.tLdcAttr.nCenterXOffset = -12;
        ldc.u.tLdcAttr.nCenterYOffset = 7;
        ldc.u.tLdcAttr.nDistortionRatio = -300;
        ldc.u.tLdcAttr.nSpreadCoef = 5;
    });
    std::string text = read_text("/proc/zv_proc/ivps");
    EXPECT_NE(text.find("\nGDC: WqIdx [bFlip bMirror Rotate] Dewarp Mesh[StartX StartY Width  Height PhyAddr]\n"),
              std::string::npos)
        << text;
    // eRotation 2 prints as 180, and the dewarp type left at 0 prints as BYPASS. The mesh columns
    // are zero in both rows.
    EXPECT_NE(text.find(" [N     Y       180   ] BYPASS      0      0      0      0      0               \n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" [N     N       0     ] LDC         0      0      0      0      0               \n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nGDC: WqIdx LDC[bAspect XRatio  YRatio  XYRatio CxOffs  CyOffs  DistortRatio SpreadCoef]\n"),
              std::string::npos)
        << text;
    // The values appear in the order of the heading above; the spaces are part of the match, so a
    // change of column width fails here too.
    EXPECT_NE(text.find("     Y       40      50      60      -12     7       -300         5          \n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("\nDSP: "), std::string::npos) << "no DSP filter\n" << text;
}

}  // namespace
