// The lite wrappers over the recording fake: module bring-up and rollback, the link record, the
// attribute checks and sizes, the decoder's reset retries and sticky send results.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "fake_card.hpp"
#include "quillite/ivps.hpp"
#include "quillite/msys.hpp"
#include "quillite/vdec.hpp"
#include "quillite/venc.hpp"

namespace {

using strings = std::vector<std::string>;

// The fake keeps its log, scripted results and records in one object reached through fake::get(),
// so it is reset before each test. Without that, calls counted or results scripted by one test
// would leak into the next.
class LiteWrapper : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

// Bits 1 and 8 both bring up the decoder and bits 2 and 16 both the encoder; the pair that is set
// picks the module type, so 9 gives enDecModule 0 while 1 gives 1 and 8 gives 2. Bit 4 adds image
// processing and bit 32 adds nothing. The clock command runs only with bit 1, which is why 8 alone
// expects no shell call.
TEST_F(LiteWrapper, ModuleBitsBringUpTheirModulesInOrderAndGoDownInReverse) {
    const struct {
        uint32_t modules;
        ZV_VDEC_HWCLK_E clk;
        strings up;
        int dec_module;   // enDecModule, -1 no decoder
        int venc_type;    // enVencType, -1 no encoder
        const char* hz;   // in the clock command, null: none
    } cases[] = {
        {0, ZV_VDEC_HWCLK_624M, {"QUIL_SYS_Init"}, -1, -1, nullptr},
        {8, ZV_VDEC_HWCLK_624M, {"QUIL_SYS_Init", "QUIL_VDEC_Init"}, 2, -1, nullptr},
        {9, ZV_VDEC_HWCLK_500M, {"QUIL_SYS_Init", "quilrtControlExecuteShellCmd", "QUIL_VDEC_Init"}, 0, -1, "500000000"},
        {1, ZV_VDEC_HWCLK_400M, {"QUIL_SYS_Init", "quilrtControlExecuteShellCmd", "QUIL_VDEC_Init"}, 1, -1, "400000000"},
        {1, static_cast<ZV_VDEC_HWCLK_E>(3), {"QUIL_SYS_Init", "quilrtControlExecuteShellCmd", "QUIL_VDEC_Init"}, 1, -1,
         "624000000"},
        {2, ZV_VDEC_HWCLK_624M, {"QUIL_SYS_Init", "QUIL_VENC_Init"}, -1, 1, nullptr},
        {16, ZV_VDEC_HWCLK_624M, {"QUIL_SYS_Init", "QUIL_VENC_Init"}, -1, 2, nullptr},
        {18, ZV_VDEC_HWCLK_624M, {"QUIL_SYS_Init", "QUIL_VENC_Init"}, -1, 3, nullptr},
        {7 | 32, ZV_VDEC_HWCLK_624M,
         {"QUIL_SYS_Init", "quilrtControlExecuteShellCmd", "QUIL_VDEC_Init", "QUIL_VENC_Init", "QUIL_IVPS_Init"}, 1, 1,
         "624000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modules);
        fake::reset();
        quillite::msys m;
        // The 16 and the 3 are checked below as the decoder's group limit and the encoder's thread
        // count.
        ASSERT_EQ(m.init({c.modules, 16, 3, c.clk}), 0);
        // With no prefix the whole log is compared, so an extra or misplaced call fails as well as
        // a lacking one.
        EXPECT_EQ(fake::calls(), c.up);
        if (c.dec_module >= 0) {
            EXPECT_EQ(fake::get().vdec_mod.enDecModule, c.dec_module);
            EXPECT_EQ(fake::get().vdec_mod.u32MaxGroupCount, 16u);
        }
        if (c.venc_type >= 0) {
            EXPECT_EQ(fake::get().venc_mod.enVencType, c.venc_type);
            EXPECT_EQ(fake::get().venc_mod.stModThdAttr.u32TotalThreadNum, 3u);
        }
        if (c.hz) {
            EXPECT_EQ(fake::get().shell_cmd, std::string("echo ") + c.hz +
                                                 " > /sys/devices/platform/soc/19000000.vdec/devfreq/19000000.vdec/"
                                                 "userspace/set_freq");
        }
        // Empties the log so that it holds nothing but the calls of deinit. What has to be undone
        // is remembered by the msys object itself and survives this.
        fake::reset();
        EXPECT_EQ(m.deinit(), 0);
        strings down;
        // Builds the expected teardown from the bring-up list: walking backwards, the last four
        // characters, "Init", are replaced, so QUIL_VDEC_Init becomes QUIL_VDEC_Deinit. The clock
        // command is skipped because nothing undoes it.
        for (auto it = c.up.rbegin(); it != c.up.rend(); ++it)
            if (*it != "quilrtControlExecuteShellCmd")
                down.push_back(it->substr(0, it->size() - 4) + "Deinit");
        EXPECT_EQ(fake::calls(), down);
        fake::reset();
        EXPECT_EQ(m.deinit(), 0);  // nothing left to run
        EXPECT_TRUE(fake::calls().empty());
    }
}

// All three module bits are set, so the position of the failure decides the length of the undo
// list. The failing module is not deinitialised itself: when QUIL_VENC_Init fails, the decoder
// goes down first and then the system.
TEST_F(LiteWrapper, AFailedModuleUndoesEverythingBroughtUpBeforeIt) {
    const int32_t bad = 0x12345;
    const struct {
        const char* failing;
        strings undo;
    } cases[] = {
        {"QUIL_SYS_Init", {}},
        {"QUIL_VDEC_Init", {"QUIL_SYS_Deinit"}},
        {"QUIL_VENC_Init", {"QUIL_VDEC_Deinit", "QUIL_SYS_Deinit"}},
        {"QUIL_IVPS_Init", {"QUIL_VENC_Deinit", "QUIL_VDEC_Deinit", "QUIL_SYS_Deinit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        fake::reset();
        fake::script(c.failing, {bad});
        quillite::msys m;
        EXPECT_EQ(m.init({7, 16, 3, ZV_VDEC_HWCLK_624M}), bad);
        strings deinits;
        // The prefix leaves out the quilrt shell call, and the search keeps the teardown calls in
        // the order they were made.
        for (const auto& s : fake::calls("QUIL_"))
            if (s.find("Deinit") != std::string::npos)
                deinits.push_back(s);
        EXPECT_EQ(deinits, c.undo);
        fake::reset();
        // The failed init has already undone its work, so a later deinit must succeed without a
        // call; otherwise the modules would be taken down twice.
        EXPECT_EQ(m.deinit(), 0);
        EXPECT_TRUE(fake::calls().empty()) << "the list was emptied";
    }
}

// Builds one end of a link from plain numbers: ep(8, 0, 1) is module 8, group 0, channel 1. The
// cast lets a test use a number without its enumerator.
ZV_MOD_INFO_T ep(int mod, int grp, int chn) {
    ZV_MOD_INFO_T m;
    m.enModId = static_cast<ZV_MOD_ID_E>(mod);
    m.s32GrpId = grp;
    m.s32ChnId = chn;
    return m;
}

TEST_F(LiteWrapper, TheLinkerRecordsOnlyWhatTheCardAccepted) {
    quillite::linker l;
    const ZV_MOD_INFO_T src = ep(8, 0, 1), a = ep(7, 0, 0), b = ep(7, 0, 1), c = ep(13, 2, 0);
    EXPECT_EQ(l.link(src, a), 0);
    EXPECT_EQ(l.link(src, a), 0);  // already linked: a warning, no card call
    EXPECT_EQ(fake::count("QUIL_SYS_Link"), 1);
    EXPECT_EQ(l.unlink(src, b), static_cast<int32_t>(0x82300B81));  // never linked: no card call
    EXPECT_EQ(fake::count("QUIL_SYS_UnLink"), 0);
    // The card's refusal is passed on and the pair is not recorded, so the count stays at 1. That
    // is also why the same link can be tried again below and then reaches the card instead of
    // being taken as already linked.
    fake::script("QUIL_SYS_Link", {0x777});
    EXPECT_EQ(l.link(src, b), 0x777);
    EXPECT_EQ(l.pair_count(), 1u);
    ASSERT_EQ(l.link(src, b), 0);
    ASSERT_EQ(l.link(src, c), 0);
    ASSERT_EQ(l.pair_count(), 3u);

    // unlink(src): two succeed, one fails; the failed pair and its source stay recorded
    fake::script("QUIL_SYS_UnLink", {0, 0x555, 0});
    // A failure in the middle does not stop the walk: the third pair is still unlinked, and the
    // call then returns the 0x555 it met on the way.
    EXPECT_EQ(l.unlink(src), 0x555);
    EXPECT_EQ(fake::count("QUIL_SYS_UnLink"), 3);
    EXPECT_EQ(l.pair_count(), 1u);
    // The fake stores single endpoints, so the one remaining pair counts as two entries.
    EXPECT_EQ(fake::get().links.size(), 2u);  // one pair still on the card
    EXPECT_EQ(l.unlink(ep(8, 5, 5)), 0);       // no destination: a warning
    // Because the failed pair stayed recorded, this call can find it and try it again; the script
    // has run out by now, so the card answers 0.
    EXPECT_EQ(l.unlink(), 0);
    EXPECT_EQ(l.pair_count(), 0u);
    EXPECT_TRUE(fake::get().links.empty());
    fake::reset();
    EXPECT_EQ(l.unlink(), 0);
    EXPECT_TRUE(fake::calls().empty());
}

// A valid starting point with channel 0 alone enabled and unlinked at full picture size. The first
// two values of a channel are enable and link, and the last is its fifo depth. The memset leaves
// channels 1 and 2 disabled until a test fills them in.
quillite::quillite_vdec_attr vdec_attr(uint32_t w = 1920, uint32_t h = 1080) {
    quillite::quillite_vdec_attr a;
    std::memset(&a, 0, sizeof a);
    a.codec = PT_H264;
    a.width = w;
    a.height = h;
    a.chn_attr[0] = {1, 0, 0, 0, w, h, 0, 0, 8, 4};
    return a;
}

TEST_F(LiteWrapper, DecoderAttributesAreCheckedBeforeAnyCardCall) {
    // Each change spoils one thing in an otherwise valid set. The fifo depth case uses a linked
    // channel, so linking does not excuse a depth of 0 here, unlike in the image-processing check
    // further down.
    const struct {
        const char* name;
        void (*change)(quillite::quillite_vdec_attr&);
    } cases[] = {
        {"width 0", [](quillite::quillite_vdec_attr& a) { a.width = 0; }},
        {"height 0", [](quillite::quillite_vdec_attr& a) { a.height = 0; }},
        {"no channel enabled", [](quillite::quillite_vdec_attr& a) { a.chn_attr[0].enable = 0; }},
        {"fifo depth 0", [](quillite::quillite_vdec_attr& a) { a.chn_attr[2] = {1, 1, 0, 0, 64, 64, 0, 0, 2, 0}; }},
        {"compress level 10", [](quillite::quillite_vdec_attr& a) { a.chn_attr[0].compress_level = 10; }},
    };
    for (const auto& c : cases) {
        quillite::quillite_vdec_attr a = vdec_attr();
        c.change(a);
        quillite::vdec v;
        EXPECT_EQ(v.init(a), static_cast<int32_t>(0x82300803)) << c.name;
    }
    // The fake is not reset between the cases, so an empty log here covers all of them.
    EXPECT_TRUE(fake::calls().empty());
}

TEST_F(LiteWrapper, DecoderGroupAndFrameSizes) {
    // The expected sizes rest on a 2048 byte stride: 2048 * 1080 * 3 / 2 = 3317760. Codecs 96 and
    // 265 add 32 bytes, giving 3317792, and mode 2 at level 4 takes half the picture plus the same
    // 32, giving 1658912. Codec 7 has no size and yields all ones.
    const struct {
        ZV_PAYLOAD_TYPE_E codec;
        uint32_t mode, level;
        uint32_t size;
    } sizes[] = {
        {96, 0, 0, 3317792}, {265, 1, 0, 3317792}, {96, 2, 4, 1658912}, {26, 0, 0, 3317760}, {1002, 0, 0, 3317760},
        {7, 0, 0, 0xFFFFFFFFu},
    };
    for (const auto& s : sizes) {
        quillite::quillite_vdec_chn_attr c{1, 0, 0, 0, 1920, 1080, s.mode, s.level, 8, 4};
        EXPECT_EQ(quillite::vdec::frame_size(s.codec, c), s.size) << s.codec << " mode " << s.mode;
    }
    quillite::quillite_vdec_attr a = vdec_attr();
    a.chn_attr[1] = {1, 1, 0, 0, 640, 360, 0, 0, 4, 2};
    a.chn_attr[2] = {1, 0, 8, 0, 640, 360, 0, 0, 4, 2};
    quillite::vdec v;
    ASSERT_EQ(v.init(a), 0);
    const auto& g = fake::get().grp_attr;
    EXPECT_EQ(g.u32MaxPicWidth, 1920u);
    // The height is rounded up to a multiple of 16, so 1080 becomes 1088. The stream buffer
    // follows from the rounded value: 1920 * 1088 * 2 = 4177920, which is 0x3FC000.
    EXPECT_EQ(g.u32MaxPicHeight, 1088u);
    EXPECT_EQ(g.u32StreamBufSize, 0x3FC000u);
    EXPECT_EQ(g.enInputMode, 1);
    EXPECT_EQ(fake::get().chn_attr[0].u32FrameStride, 2048u);
    EXPECT_EQ(fake::get().chn_attr[0].u32FrameBufSize, 3317792u);
    // A channel at the picture's own size passes through as original and a smaller one is scaled.
    // Channel 2 has the same 640x360 as channel 1, but its third value is not zero, and that makes
    // it a crop.
    EXPECT_EQ(fake::get().chn_attr[0].enOutputMode, ZV_VDEC_OUTPUT_ORIGINAL);
    EXPECT_EQ(fake::get().chn_attr[1].enOutputMode, ZV_VDEC_OUTPUT_SCALE);
    EXPECT_EQ(fake::get().chn_attr[2].enOutputMode, ZV_VDEC_OUTPUT_CROP);
    // Strides go up to the next multiple of 256: 640 becomes 768, just as 1920 became 2048 for
    // channel 0.
    EXPECT_EQ(fake::get().chn_attr[1].u32FrameStride, 768u);
    // the linked channel has no dispatcher, the unlinked ones do
    struct null_sink : quillite::sinker {
        int32_t recv_frame(const quillite::quillite_frame&) override { return 0; }
    } sink;
    // Two kinds of refusal are told apart: a valid channel that cannot take the sink, or a null
    // sink, gives 0x82300802, while a channel outside 0 to 2 gives 0x82300882.
    EXPECT_EQ(v.register_sink(1, &sink), static_cast<int32_t>(0x82300802));
    EXPECT_EQ(v.register_sink(2, &sink), 0);
    EXPECT_EQ(v.register_sink(3, &sink), static_cast<int32_t>(0x82300882));
    EXPECT_EQ(v.register_sink(-1, &sink), static_cast<int32_t>(0x82300882));
    EXPECT_EQ(v.register_sink(0, nullptr), static_cast<int32_t>(0x82300802));
    EXPECT_EQ(v.deinit(), 0);
    // The linked channel was enabled on the card too, so it is disabled along with the two that
    // have dispatchers.
    EXPECT_EQ(fake::count("QUIL_VDEC_DisableChn"), 3);
    EXPECT_EQ(v.deinit(), 0);  // no group: a warning
    EXPECT_EQ(fake::count("QUIL_VDEC_DestroyGrp"), 1);
}

TEST_F(LiteWrapper, DecoderInitFailuresDisableTheChannelsBeforeAndDestroyTheGroup) {
    quillite::quillite_vdec_attr a = vdec_attr();
    a.chn_attr[1] = {1, 1, 0, 0, 640, 360, 0, 0, 4, 2};
    // Channel 0 is enabled and channel 1 fails, so exactly one channel has to be disabled before
    // the group is destroyed.
    fake::script("QUIL_VDEC_EnableChn", {0, 0x99});
    quillite::vdec v;
    EXPECT_EQ(v.init(a), 0x99);
    EXPECT_EQ(fake::count("QUIL_VDEC_DisableChn"), 1);
    EXPECT_EQ(fake::count("QUIL_VDEC_DestroyGrp"), 1);
    EXPECT_EQ(v.grp(), -1);
    fake::reset();
    fake::script("QUIL_VDEC_CreateGrpEx", {0x98});
    EXPECT_EQ(v.init(a), 0x98);
    // When the group itself cannot be created there is nothing to undo, so the failed call is the
    // whole log. The same object is used again after its earlier failure.
    EXPECT_EQ(fake::calls(), strings{"QUIL_VDEC_CreateGrpEx"});
}

TEST_F(LiteWrapper, ResetGrpMakesFourAttemptsFortyMillisecondsApart) {
    quillite::vdec v;
    ASSERT_EQ(v.init(vdec_attr()), 0);
    const int32_t busy = ZV_ERR_VDEC_BUSY;
    fake::script("QUIL_VDEC_ResetGrp", {busy, busy, busy, busy});
    const auto t0 = std::chrono::steady_clock::now();
    // The argument counts retries after the first attempt, so 3 means four calls; with the script
    // used up by them, the last busy result is returned.
    EXPECT_EQ(v.reset_grp(3), busy);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(fake::count("QUIL_VDEC_ResetGrp"), 4);
    // Four sleeps of 40 ms make 160 ms; 5 ms are allowed for timer tolerance.
    EXPECT_GE(ms, 4 * 40 - 5);  // a sleep after every failed attempt, the last one too
    fake::script("QUIL_VDEC_ResetGrp", {busy});
    EXPECT_EQ(v.reset_grp(3), 0);
    // Four earlier calls plus two here: one scripted busy, then the fake's default 0, which ends
    // the retries early.
    EXPECT_EQ(fake::count("QUIL_VDEC_ResetGrp"), 6);
    EXPECT_EQ(v.reset_grp(0), 0);  // no attempt
    EXPECT_EQ(fake::count("QUIL_VDEC_ResetGrp"), 6);
}

TEST_F(LiteWrapper, RefusingSendResultsStickUntilTheNextStart) {
    quillite::vdec v;
    const uint8_t data[4] = {0, 0, 1, 5};
    EXPECT_EQ(v.send_stream(data, 4, 0, 0, 10), static_cast<int32_t>(0x82300883));  // not started
    quillite::quillite_vdec_attr a = vdec_attr();
    // Linking the only enabled channel leaves it without a dispatcher, so no frame-fetching thread
    // touches the fake while the loop below resets it.
    a.chn_attr[0].link = 1;
    ASSERT_EQ(v.init(a), 0);
    for (int32_t sticky : {0x80080182, 0x80080129, 0x80080103, 0x80080104}) {
        SCOPED_TRACE(sticky);
        ASSERT_EQ(v.start(1), 0);
        // Just one result is scripted, so a second send that reached the card would get 0. Getting
        // the same error again shows that it came from the wrapper's memory.
        fake::script("QUIL_VDEC_SendStream", {sticky});
        EXPECT_EQ(v.send_stream(data, 4, 1, 0, 10), sticky);
        EXPECT_EQ(v.send_stream(data, 4, 2, 0, 10), sticky);  // no card call
        EXPECT_EQ(fake::count("QUIL_VDEC_SendStream"), 1);
        ASSERT_EQ(v.stop(), 0);
        // The stop and start pair clears the remembered result, and the next packet reaches the
        // card again.
        ASSERT_EQ(v.start(1), 0);
        EXPECT_EQ(v.send_stream(data, 4, 3, 0, 10), 0);
        ASSERT_EQ(v.stop(), 0);
        fake::reset();
    }
    // a full buffer drops the packet only
    ASSERT_EQ(v.start(1), 0);
    // Neither of these two results sticks: the second send still reaches the card and gets its own
    // error, and the third gets 0. Hence three card calls for three sends.
    fake::script("QUIL_VDEC_SendStream", {ZV_ERR_VDEC_BUF_FULL, ZV_ERR_VDEC_NOT_PERM});
    EXPECT_EQ(v.send_stream(data, 4, 1, 0, 10), ZV_ERR_VDEC_BUF_FULL);
    EXPECT_EQ(v.send_stream(data, 4, 2, 0, 10), ZV_ERR_VDEC_NOT_PERM);
    EXPECT_EQ(v.send_stream(nullptr, 0, 3, 0, 10), 0);  // the end of the stream
    EXPECT_EQ(fake::count("QUIL_VDEC_SendStream"), 3);
    EXPECT_EQ(v.start(1), 0);  // already started: a warning
    EXPECT_EQ(fake::count("QUIL_VDEC_StartRecvStream"), 1);
    ASSERT_EQ(v.stop(), 0);
    EXPECT_EQ(v.stop(), 0);  // not started: a warning
    EXPECT_EQ(fake::count("QUIL_VDEC_StopRecvStream"), 1);
}

// All five channels are filled in whatever chns says, so a test can change chn_num or a single
// channel and still have valid values in the others.
quillite::quillite_ivps_attr ivps_attr(uint32_t chns = 1) {
    quillite::quillite_ivps_attr a;
    std::memset(&a, 0, sizeof a);
    a.in_fifo_depth = 4;
    a.chn_num = chns;
    for (uint32_t i = 0; i < 5; ++i) {
        quillite::quillite_ivps_chn_attr& c = a.chn_attr[i];
        c.out_fifo_depth = 4;
        c.engine = ZV_IVPS_ENGINE_TDP;
        c.width = 1920;
        c.height = 1080;
        c.format = quillite::FORMAT_NV12;
        c.blk_cnt = 3;
    }
    return a;
}

TEST_F(LiteWrapper, ImageProcessingAttributesAreCheckedBeforeAnyCardCall) {
    const struct {
        const char* name;
        void (*change)(quillite::quillite_ivps_attr&);
    } cases[] = {
        {"six channels", [](quillite::quillite_ivps_attr& a) { a.chn_num = 6; }},
        {"unlinked without out fifo", [](quillite::quillite_ivps_attr& a) { a.chn_attr[1].out_fifo_depth = 0; }},
        {"no blocks", [](quillite::quillite_ivps_attr& a) { a.chn_attr[0].blk_cnt = 0; }},
        {"crop past the width",
         [](quillite::quillite_ivps_attr& a) {
             a.chn_attr[0].crop_enable = 1;
             // The offset counts towards the limit: 100 + 1900 = 2000, which is past the channel's
             // width of 1920, although 1900 alone would fit.
             a.chn_attr[0].crop_rect = {100, 0, 1900, 100};
         }},
    };
    for (const auto& c : cases) {
        // Two channels are in use so that the case changing chn_attr[1] falls within chn_num.
        quillite::quillite_ivps_attr a = ivps_attr(2);
        c.change(a);
        quillite::ivps p;
        EXPECT_EQ(p.init(a), static_cast<int32_t>(0x82300D03)) << c.name;
    }
    EXPECT_TRUE(fake::calls().empty());
    // a linked channel needs no out fifo; no channel at all passes
    quillite::quillite_ivps_attr a = ivps_attr(1);
    a.chn_attr[0].link = 1;
    a.chn_attr[0].out_fifo_depth = 0;
    quillite::ivps p;
    EXPECT_TRUE(p.check_attr(a));
    EXPECT_TRUE(p.check_attr(ivps_attr(0)));
}

TEST_F(LiteWrapper, ImageProcessingPipelineStridesBackupAndStates) {
    quillite::ivps p;
    ZV_VIDEO_FRAME_T f{};
    // The error tells the state: 0x82300D81 without a group, before init and again after deinit,
    // and 0x82300D83 with a group that has not been started.
    EXPECT_EQ(p.send_frame(f, 10), static_cast<int32_t>(0x82300D81));
    quillite::quillite_ivps_attr a = ivps_attr(3);
    a.backup_depth = 2;
    a.chn_attr[0].width = 1000;
    a.chn_attr[1].width = 1000;
    a.chn_attr[1].compress_mode = ZV_COMPRESS_MODE_LOSSY;
    a.chn_attr[2].link = 1;
    a.chn_attr[2].stride = 2048;
    a.chn_attr[2].bypass = 1;
    ASSERT_EQ(p.init(a), 0);
    EXPECT_EQ(p.send_frame(f, 10), static_cast<int32_t>(0x82300D83));
    struct null_sink : quillite::sinker {
        int32_t recv_frame(const quillite::quillite_frame&) override { return 0; }
    } sink;
    EXPECT_EQ(p.register_sink(2, &sink), static_cast<int32_t>(0x82300D02));  // linked
    EXPECT_EQ(p.register_sink(3, &sink), static_cast<int32_t>(0x82300D02));  // at or above chn_num
    // Channels 0 to 4 are valid numbers even when unused, so channel 3 got the other error above;
    // 5 and -1 are outside the range altogether.
    EXPECT_EQ(p.register_sink(5, &sink), static_cast<int32_t>(0x82300D82));
    EXPECT_EQ(p.register_sink(-1, &sink), static_cast<int32_t>(0x82300D82));
    EXPECT_EQ(p.register_sink(0, &sink), 0);
    ASSERT_EQ(p.start(1), 0);
    const ZV_IVPS_PIPELINE_ATTR_T& pl = fake::get().pipeline;
    EXPECT_EQ(pl.nOutChnNum, 3);
    // Filter rows are shifted by one against the channels, so channel 0 is row 1. With no stride
    // given, a width of 1000 becomes 1008 uncompressed and 1024 compressed; channel 2 keeps the
    // 2048 it asked for.
    EXPECT_EQ(pl.tFilter[1][0].nDstPicStride, 1008u);
    EXPECT_EQ(pl.tFilter[2][0].nDstPicStride, 1024u);
    EXPECT_EQ(pl.tFilter[3][0].nDstPicStride, 2048u);
    EXPECT_EQ(pl.tFilter[1][0].bEngage, ZV_TRUE);
    // Bypass on channel 2 shows up as a filter that is not engaged.
    EXPECT_EQ(pl.tFilter[3][0].bEngage, ZV_FALSE);
    EXPECT_EQ(pl.tFilter[0][0].nDstPicWidth, 0u);  // row 0 belongs to the group
    // Unlike the filter rows, the fifo depths are indexed by the channel number itself.
    EXPECT_EQ(pl.nOutFifoDepth[0], 4);
    // Follows from the backup depth of 2; stop has to turn it off again, which is checked below.
    EXPECT_EQ(fake::count("QUIL_IVPS_EnableBackupFrame"), 1);
    EXPECT_EQ(fake::count("QUIL_IVPS_EnableChn"), 3);
    EXPECT_EQ(p.start(1), 0);  // already running
    EXPECT_EQ(fake::count("QUIL_IVPS_StartGrp"), 1);
    EXPECT_EQ(p.send_frame(f, 10), 0);
    ASSERT_EQ(p.stop(), 0);
    EXPECT_EQ(fake::count("QUIL_IVPS_DisableBackupFrame"), 1);
    EXPECT_EQ(fake::count("QUIL_IVPS_DisableChn"), 3);
    EXPECT_EQ(p.stop(), 0);
    ASSERT_EQ(p.deinit(), 0);
    EXPECT_EQ(p.send_frame(f, 10), static_cast<int32_t>(0x82300D81));
    // A second deinit is an error here, whereas the decoder and encoder wrappers return 0 for it.
    EXPECT_EQ(p.deinit(), static_cast<int32_t>(0x82300D81));
}

TEST_F(LiteWrapper, ImageProcessingStartFailuresDisableWhatWasEnabled) {
    quillite::ivps p;
    ASSERT_EQ(p.init(ivps_attr(3)), 0);
    // Channels 0 and 1 come up and channel 2 fails, so two are disabled again. In the second half
    // all three are up when the group start fails, so three are.
    fake::script("QUIL_IVPS_EnableChn", {0, 0, 0x44});
    EXPECT_EQ(p.start(1), 0x44);
    EXPECT_EQ(fake::count("QUIL_IVPS_DisableChn"), 2);
    fake::reset();
    fake::script("QUIL_IVPS_StartGrp", {0x45});
    EXPECT_EQ(p.start(1), 0x45);
    EXPECT_EQ(fake::count("QUIL_IVPS_DisableChn"), 3);
    // A failed start leaves the group from init in place, so the same object can be started again
    // without another init.
    EXPECT_EQ(p.start(1), 0);  // the cause gone, it starts
    EXPECT_EQ(p.stop(), 0);
    EXPECT_EQ(p.deinit(), 0);
}

quillite::quillite_venc_attr venc_attr(uint32_t w = 1920, uint32_t h = 1080) {
    quillite::quillite_venc_attr a;
    std::memset(&a, 0, sizeof a);
    a.codec = PT_H264;
    a.width = w;
    a.height = h;
    // Does not fit in the 8-bit depth of the card's record: the low byte of 0x104 is 4, which is
    // what the encoder test expects there.
    a.in_fifo_depth = 0x104;
    a.out_fifo_depth = 4;
    return a;
}

TEST_F(LiteWrapper, EncoderAttributesModesAndStates) {
    quillite::venc e;
    struct null_sink : quillite::sinker {
        int32_t recv_frame(const quillite::quillite_frame&) override { return 0; }
    } sink;
    // Before the first init there is no channel to act on, so these three calls are refused with
    // the same error.
    EXPECT_EQ(e.register_sink(&sink), static_cast<int32_t>(0x82300702));
    EXPECT_EQ(e.start(1), static_cast<int32_t>(0x82300702));
    EXPECT_EQ(e.stop(), static_cast<int32_t>(0x82300702));
    // One pixel more than 1920x1080 in either direction is refused, and before the card is called.
    EXPECT_EQ(e.init(venc_attr(1921, 1080)), static_cast<int32_t>(0x82300703));
    EXPECT_EQ(e.init(venc_attr(1920, 1081)), static_cast<int32_t>(0x82300703));
    EXPECT_TRUE(fake::calls().empty());
    for (uint32_t link : {0u, 1u}) {
        quillite::quillite_venc_attr a = venc_attr();
        a.link = link;
        ASSERT_EQ(e.init(a), 0);
        const ZV_VENC_ATTR_T& v = fake::get().venc_attr.stVencAttr;
        // One and a half bytes per pixel with no stride padding: 1920 * 1080 * 3 / 2 = 3110400.
        EXPECT_EQ(v.u32BufSize, 3110400u);
        EXPECT_EQ(v.enLinkMode, link ? ZV_VENC_LINK_MODE : ZV_VENC_UNLINK_MODE);
        EXPECT_EQ(v.u8InFifoDepth, 4);
        EXPECT_EQ(e.deinit(), 0);
    }
    EXPECT_EQ(e.deinit(), 0);  // no channel: a warning
    // One per round of the loop; the extra deinit above adds none.
    EXPECT_EQ(fake::count("QUIL_VENC_DestroyChn"), 2);
    // After an init and deinit this returns 0, although the same call before the first init was an
    // error.
    EXPECT_EQ(e.stop(), 0);  // not started: a warning
}

TEST_F(LiteWrapper, RunningWrappersAreStoppedWhenDestroyed) {
    // destroyed while their dispatch threads run: stopped first, the threads joined
    {
        quillite::venc e;
        ASSERT_EQ(e.init(venc_attr()), 0);
        ASSERT_EQ(e.start(1), 0);
        quillite::ivps p;
        ASSERT_EQ(p.init(ivps_attr(1)), 0);
        ASSERT_EQ(p.start(1), 0);
    }
    // Neither test code nor a deinit asked for these stops, so they come from the destructors at
    // the end of the block, which run for the image processor first and then the encoder.
    EXPECT_EQ(fake::count("QUIL_VENC_StopRecvFrame"), 1);
    EXPECT_EQ(fake::count("QUIL_IVPS_StopGrp"), 1);
    // The context count is shared with the dispatch threads and guarded by this mutex. It drops to
    // 0 when the context a thread made for itself is destroyed.
    std::lock_guard<std::mutex> lock(fake::get().mtx);
    EXPECT_EQ(fake::get().contexts, 0) << "the dispatch threads ended";
}

}  // namespace
