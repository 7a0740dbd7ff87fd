// The nine quil_ppl_* functions over the recording fake: init and deinit states and refusals,
// the handle registry, the transcode settings by name, and the hvcp stage's queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_card.hpp"
#include "h264_bit_writer.h"
#include "hvcp.hpp"
#include "quil_ppl_api.hpp"

namespace {

constexpr int32_t k_nil = static_cast<int32_t>(0x82300002);
constexpr int32_t k_bad_param = static_cast<int32_t>(0x82300003);
constexpr int32_t k_unsupported = static_cast<int32_t>(0x82300004);
constexpr int32_t k_no_device = static_cast<int32_t>(0x82300084);
constexpr int32_t k_not_started = static_cast<int32_t>(0x82300081);
constexpr int32_t k_not_created = static_cast<int32_t>(0x82300082);
constexpr int32_t k_bad_handle = static_cast<int32_t>(0x82300083);

quil_ppl_init_param init_param(uint32_t modules = 7, uint32_t grps = 4, uint32_t threads = 2) {
    quil_ppl_init_param p{};
    p.modules = modules;
    p.vdec_grp_num = grps;
    p.venc_thread_num = threads;
    p.device = -7;
    return p;
}

class PplApi : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    void TearDown() override { (void)quil_ppl_deinit(); }
};

TEST_F(PplApi, InitRefusesBadParametersBeforeTheRuntimeIsTouched) {
    EXPECT_EQ(quil_ppl_init(nullptr), k_nil);
    const struct {
        uint32_t modules, grps, threads;
    } refused[] = {{7, 0, 2}, {2, 4, 0}, {16, 4, 0}, {0x12, 4, 0}, {7, 4, 0}};
    for (const auto& r : refused) {
        quil_ppl_init_param p = init_param(r.modules, r.grps, r.threads);
        EXPECT_EQ(quil_ppl_init(&p), k_bad_param) << r.modules << " " << r.grps << " " << r.threads;
    }
    EXPECT_TRUE(fake::calls().empty());
    // a decoder alone needs no encoder threads; modules 0 brings up all three
    for (uint32_t modules : {1u, 0u}) {
        fake::reset();
        quil_ppl_init_param p = init_param(modules, 4, 0);
        ASSERT_EQ(quil_ppl_init(&p), 0);
        EXPECT_EQ(p.device, 1);
        EXPECT_EQ(fake::count("QUIL_VENC_Init"), modules == 0 ? 1 : 0);
        EXPECT_EQ(fake::count("QUIL_IVPS_Init"), modules == 0 ? 1 : 0);
        EXPECT_EQ(fake::count("QUIL_VDEC_Init"), 1);
        ASSERT_EQ(quil_ppl_deinit(), 0);
        EXPECT_EQ(fake::count("quilrtResetDevice"), 1);
        EXPECT_EQ(fake::count("quilFinalize"), 1);
    }
}

TEST_F(PplApi, InitAndDeinitStates) {
    EXPECT_EQ(quil_ppl_deinit(), 0);  // not initialised: a warning only
    EXPECT_TRUE(fake::calls().empty());
    quil_ppl_init_param p = init_param();
    ASSERT_EQ(quil_ppl_init(&p), 0);
    const auto after_first = fake::calls();
    EXPECT_EQ(quil_ppl_init(nullptr), 0);  // already initialised: nothing examined
    EXPECT_EQ(fake::calls(), after_first);
    fake::script("quilrtResetDevice", {0x31});
    EXPECT_EQ(quil_ppl_deinit(), 0x31);  // still initialised: a later deinit repeats it
    EXPECT_EQ(quil_ppl_deinit(), 0);
    EXPECT_EQ(fake::count("QUIL_SYS_Deinit"), 1);
    EXPECT_EQ(fake::count("quilrtResetDevice"), 2);
    EXPECT_EQ(quil_ppl_deinit(), 0);
    EXPECT_EQ(fake::count("quilrtResetDevice"), 2);
}

TEST_F(PplApi, InitWithoutACardOrWithAnIndexPastTheListFails) {
    fake::get().devices.clear();
    quil_ppl_init_param p = init_param();
    EXPECT_EQ(quil_ppl_init(&p), k_no_device);
    EXPECT_EQ(fake::count("quilFinalize"), 1);
    EXPECT_EQ(fake::count("quilrtSetDevice"), 0);
    EXPECT_EQ(quil_ppl_deinit(), 0);  // not initialised
    EXPECT_EQ(fake::count("quilrtResetDevice"), 0);

    fake::reset();
    fake::get().devices = {1, 2};
    p = init_param();
    p.device_index = 2;
    EXPECT_EQ(quil_ppl_init(&p), k_bad_param);
    EXPECT_EQ(fake::count("quilrtSetDevice"), 0);
    EXPECT_EQ(fake::count("quilFinalize"), 1);
    p.device_index = 1;
    ASSERT_EQ(quil_ppl_init(&p), 0);
    EXPECT_EQ(p.device, 2);

    ASSERT_EQ(quil_ppl_deinit(), 0);
    fake::reset();
    fake::script("QUIL_IVPS_Init", {0x52});  // a failed module bring-up undoes the activation
    p = init_param();
    EXPECT_EQ(quil_ppl_init(&p), 0x52);
    EXPECT_EQ(fake::count("quilrtResetDevice"), 1);
    EXPECT_EQ(fake::count("quilFinalize"), 1);
    EXPECT_EQ(fake::count("QUIL_SYS_Deinit"), 1);
}

quil_ppl_vdec_attr vdec_of(uint32_t w, uint32_t h) {
    quil_ppl_vdec_attr v;
    std::memset(&v, 0, sizeof v);
    v.codec = PT_H264;
    v.width = w;
    v.height = h;
    return v;
}

quil_ppl_transcode_attr transcode(uint32_t iw, uint32_t ih, uint32_t ow, uint32_t oh) {
    quil_ppl_transcode_attr a;
    std::memset(&a, 0, sizeof a);
    a.vdec = vdec_of(iw, ih);
    a.venc.codec = PT_H264;
    a.venc.width = ow;
    a.venc.height = oh;
    return a;
}

int32_t read_attr(void* h, const char* name) {
    int32_t v = 0x5A5A;
    EXPECT_EQ(quil_ppl_get_attr(h, name, &v), 0) << name;
    return v;
}

TEST_F(PplApi, HandlesAreCheckedAgainstTheLivePipelines) {
    quil_ppl_init_param p = init_param();
    ASSERT_EQ(quil_ppl_init(&p), 0);
    void* h = reinterpret_cast<void*>(0x1234);
    quil_ppl_transcode_attr a = transcode(1920, 1080, 1280, 720);
    quil_ppl_param bad{static_cast<quil_ppl_type>(2), &a};
    EXPECT_EQ(quil_ppl_create(&h, &bad), k_not_created);
    EXPECT_EQ(h, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(quil_ppl_create(nullptr, &bad), k_nil);
    EXPECT_EQ(quil_ppl_create(&h, nullptr), k_nil);

    quil_ppl_param param{QUIL_PPL_TRANSCODE, &a};
    ASSERT_EQ(quil_ppl_create(&h, &param), 0);
    const int32_t id = read_attr(h, "quil.ppl.id");
    int dummy = 0;
    void* foreign = &dummy;
    const int32_t v = 1;
    int32_t out = 0;
    quil_ppl_input_stream s{nullptr, 0, 0, 0};
    for (void* handle : {static_cast<void*>(nullptr), foreign}) {
        EXPECT_EQ(quil_ppl_start(handle), k_bad_handle);
        EXPECT_EQ(quil_ppl_stop(handle), k_bad_handle);
        EXPECT_EQ(quil_ppl_destroy(handle), k_bad_handle);
        EXPECT_EQ(quil_ppl_send_stream(handle, &s, 10), k_bad_handle);
        EXPECT_EQ(quil_ppl_get_attr(handle, "quil.ppl.id", &out), k_bad_handle);
        EXPECT_EQ(quil_ppl_set_attr(handle, "quil.ppl.id", &v), k_bad_handle);
    }
    // argument nulls are tested before the handle
    EXPECT_EQ(quil_ppl_send_stream(nullptr, nullptr, 10), k_nil);
    EXPECT_EQ(quil_ppl_get_attr(nullptr, nullptr, &out), k_nil);
    EXPECT_EQ(quil_ppl_get_attr(h, "quil.ppl.id", nullptr), k_nil);
    EXPECT_EQ(quil_ppl_set_attr(h, nullptr, &v), k_nil);
    EXPECT_EQ(quil_ppl_send_stream(h, &s, 10), k_not_started);

    // a pipeline whose init fails takes an id and leaves the handle alone
    fake::script("QUIL_VDEC_CreateGrpEx", {0x61});
    void* h2 = nullptr;
    EXPECT_EQ(quil_ppl_create(&h2, &param), 0x61);
    EXPECT_EQ(h2, nullptr);
    ASSERT_EQ(quil_ppl_create(&h2, &param), 0);
    EXPECT_EQ(read_attr(h2, "quil.ppl.id"), id + 2);

    ASSERT_EQ(quil_ppl_destroy(h), 0);
    EXPECT_EQ(quil_ppl_start(h), k_bad_handle);  // stale
    EXPECT_EQ(quil_ppl_destroy(h), k_bad_handle);
    fake::script("QUIL_VDEC_DestroyGrp", {0x62});
    EXPECT_EQ(quil_ppl_destroy(h2), 0x62);  // still alive, destroyed again later
    EXPECT_EQ(quil_ppl_destroy(h2), 0);
    EXPECT_TRUE(fake::get().links.empty());
}

// Pipelines still alive at deinit are stopped and destroyed before the modules and the runtime
// go, so no dispatch thread outlives its context; a pipeline that cannot be taken apart fails the
// deinit and keeps the library initialised, and a later deinit finishes the work.
TEST_F(PplApi, DeinitTakesApartThePipelinesStillAlive) {
    quil_ppl_init_param p = init_param();
    ASSERT_EQ(quil_ppl_init(&p), 0);
    quil_ppl_transcode_attr a = transcode(640, 480, 1280, 720);
    quil_ppl_param param{QUIL_PPL_TRANSCODE, &a};
    void* started = nullptr;
    void* idle = nullptr;
    ASSERT_EQ(quil_ppl_create(&started, &param), 0);
    ASSERT_EQ(quil_ppl_create(&idle, &param), 0);
    ASSERT_EQ(quil_ppl_start(started), 0);

    fake::script("QUIL_VDEC_DestroyGrp", {0, 0x63});  // the second pipeline taken apart fails
    EXPECT_EQ(quil_ppl_deinit(), 0x63);
    EXPECT_EQ(fake::count("QUIL_SYS_Deinit"), 0) << "the modules stay up while a pipeline lives";
    EXPECT_EQ(fake::count("quilFinalize"), 0);
    EXPECT_EQ(fake::get().contexts, 0) << "the started pipeline was stopped first";
    int live = 0;
    for (void* h : {started, idle})
        live += quil_ppl_start(h) == 0 ? 1 : 0;
    EXPECT_EQ(live, 1) << "the pipeline whose destruction failed keeps its handle";

    ASSERT_EQ(quil_ppl_deinit(), 0);
    for (void* h : {started, idle})
        EXPECT_EQ(quil_ppl_start(h), k_bad_handle);
    const std::vector<std::string> all = fake::calls();
    const auto at = [&](const std::string& name) {
        for (size_t i = all.size(); i-- > 0;)
            if (all[i] == name)
                return static_cast<long>(i);
        return -1L;
    };
    EXPECT_LT(at("QUIL_VDEC_DestroyGrp"), at("QUIL_VDEC_Deinit"));
    EXPECT_LT(at("QUIL_VENC_StopRecvFrame"), at("QUIL_VENC_Deinit"));
    EXPECT_LT(at("QUIL_IVPS_DestoryGrp"), at("QUIL_IVPS_Deinit"));
    EXPECT_LT(at("QUIL_SYS_Deinit"), at("quilFinalize"));
    EXPECT_EQ(fake::get().contexts, 0);
    EXPECT_TRUE(fake::get().links.empty());
    EXPECT_EQ(quil_ppl_deinit(), 0);  // not initialised
}

TEST_F(PplApi, TranscodeSettingsByName) {
    quil_ppl_init_param p = init_param();
    ASSERT_EQ(quil_ppl_init(&p), 0);
    quil_ppl_transcode_attr a = transcode(1920, 1080, 1280, 720);
    quil_ppl_param param{QUIL_PPL_TRANSCODE, &a};
    void* h = nullptr;
    ASSERT_EQ(quil_ppl_create(&h, &param), 0);
    EXPECT_NE(read_attr(h, "quil.ppl.transcode.vdec.grp"), -1);
    EXPECT_EQ(read_attr(h, "quil.ppl.transcode.ivps.grp"), -1);  // smaller output: no image processor
    EXPECT_NE(read_attr(h, "quil.ppl.transcode.venc.chn"), -1);
    ASSERT_EQ(fake::get().links.size(), 2u);
    EXPECT_EQ(fake::get().links[0].enModId, ZV_ID_VDEC);
    EXPECT_EQ(fake::get().links[0].s32ChnId, 1);
    EXPECT_EQ(fake::get().links[1].enModId, ZV_ID_VENC);
    EXPECT_EQ(fake::get().chn_attr[1].u32PicWidth, 1280u);

    const struct {
        const char* name;
        int32_t def;
        bool writable;
    } names[] = {
        {"quil.ppl.transcode.vdec.blk.cnt", 8, true},  {"quil.ppl.transcode.vdec.out.depth", 4, true},
        {"quil.ppl.transcode.ivps.in.depth", 4, true}, {"quil.ppl.transcode.ivps.out.depth", 0, false},
        {"quil.ppl.transcode.ivps.blk.cnt", 5, true},  {"quil.ppl.transcode.ivps.engine", 1, true},
        {"quil.ppl.transcode.venc.in.depth", 4, true}, {"quil.ppl.transcode.venc.out.depth", 4, true},
        {"quil.ppl.transcode.venc.stop.wait", 0, true},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(read_attr(h, n.name), n.def);
        const uint32_t v = 3;
        EXPECT_EQ(quil_ppl_set_attr(h, n.name, &v), n.writable ? 0 : k_unsupported);
        EXPECT_EQ(read_attr(h, n.name), n.writable ? 3 : n.def);
    }
    for (const char* ro : {"quil.ppl.id", "quil.ppl.transcode.vdec.grp", "quil.ppl.transcode.ivps.grp",
                           "quil.ppl.transcode.venc.chn", "quil.ppl.nothing"}) {
        const uint32_t v = 1;
        EXPECT_EQ(quil_ppl_set_attr(h, ro, &v), k_unsupported) << ro;
    }
    for (uint32_t engine : {2u, 0u, 5u}) {
        EXPECT_EQ(quil_ppl_set_attr(h, "quil.ppl.transcode.ivps.engine", &engine), k_unsupported);
        EXPECT_EQ(read_attr(h, "quil.ppl.transcode.ivps.engine"), 3);
    }
    for (uint32_t engine : {4u, 1u}) {
        EXPECT_EQ(quil_ppl_set_attr(h, "quil.ppl.transcode.ivps.engine", &engine), 0);
        EXPECT_EQ(read_attr(h, "quil.ppl.transcode.ivps.engine"), static_cast<int32_t>(engine));
    }
    int32_t untouched = 0x77;
    EXPECT_EQ(quil_ppl_get_attr(h, "quil.ppl.transcode.unknown", &untouched), k_unsupported);
    EXPECT_EQ(untouched, 0x77);
    ASSERT_EQ(quil_ppl_destroy(h), 0);
}

TEST_F(PplApi, ALargerOutputLinksAnImageProcessorAndDestroyStopsAStartedPipeline) {
    quil_ppl_init_param p = init_param();
    ASSERT_EQ(quil_ppl_init(&p), 0);
    quil_ppl_transcode_attr a = transcode(640, 480, 1280, 720);
    quil_ppl_param param{QUIL_PPL_TRANSCODE, &a};
    void* h = nullptr;
    ASSERT_EQ(quil_ppl_create(&h, &param), 0);
    EXPECT_NE(read_attr(h, "quil.ppl.transcode.ivps.grp"), -1);
    ASSERT_EQ(fake::get().links.size(), 4u);  // decoder 0 -> image processing 0 -> encoder
    EXPECT_EQ(fake::get().links[0].enModId, ZV_ID_VDEC);
    EXPECT_EQ(fake::get().links[0].s32ChnId, 0);
    EXPECT_EQ(fake::get().links[1].enModId, ZV_ID_IVPS);
    EXPECT_EQ(fake::get().links[3].enModId, ZV_ID_VENC);
    EXPECT_EQ(fake::get().pipeline.tFilter[1][0].nDstPicStride, 0u);  // not started yet
    ASSERT_EQ(quil_ppl_start(h), 0);
    EXPECT_EQ(fake::get().pipeline.tFilter[1][0].nDstPicStride, 1280u);
    EXPECT_EQ(quil_ppl_start(h), 0);  // a warning
    ASSERT_EQ(quil_ppl_destroy(h), 0);
    EXPECT_EQ(fake::count("QUIL_VENC_StopRecvFrame"), 1);
    EXPECT_EQ(fake::count("QUIL_IVPS_StopGrp"), 1);
    EXPECT_EQ(fake::count("QUIL_VDEC_StopRecvStream"), 1);
    EXPECT_TRUE(fake::get().links.empty());
    EXPECT_EQ(fake::get().contexts, 0);
}

// JPEG input: the JPEG decoder must be brought up (modules bit 8), and it has only an unscaled,
// uncompressed channel 0 whose pictures are the image's size rounded up to even: a pipeline
// links that channel straight to the encoder when the output has that size, else through an
// image processor. The hvcp pipeline refuses JPEG at create.
TEST_F(PplApi, JpegInputNeedsTheJpegDecoderAndItsChannelZero) {
    for (uint32_t modules : {0u, 7u}) {
        fake::reset();
        quil_ppl_init_param p = init_param(modules);
        ASSERT_EQ(quil_ppl_init(&p), 0);
        quil_ppl_transcode_attr a = transcode(640, 480, 640, 480);
        a.vdec.codec = PT_MJPEG;
        quil_ppl_param param{QUIL_PPL_TRANSCODE, &a};
        void* h = nullptr;
        EXPECT_EQ(quil_ppl_create(&h, &param), k_unsupported) << "modules " << modules;
        EXPECT_EQ(fake::count("QUIL_VDEC_CreateGrpEx"), 0);
        ASSERT_EQ(quil_ppl_deinit(), 0);
    }
    const struct {
        ZV_PAYLOAD_TYPE_E codec;
        uint32_t iw, ih, ow, oh;
        bool ivps;
    } cases[] = {
        {PT_MJPEG, 640, 480, 640, 480, false},
        {PT_JPEG, 641, 479, 642, 480, false},  // the decoder's frames: the size rounded up to even
        {PT_JPEG, 641, 479, 640, 480, true},
        {PT_MJPEG, 1280, 720, 640, 360, true},  // smaller: scaled by the image processor
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.codec << " " << c.iw << "x" << c.ih << " -> " << c.ow << "x" << c.oh);
        fake::reset();
        quil_ppl_init_param p = init_param(15);
        ASSERT_EQ(quil_ppl_init(&p), 0);
        EXPECT_EQ(fake::get().vdec_mod.enDecModule, ZV_ENABLE_BOTH_VDEC_JDEC);
        quil_ppl_transcode_attr a = transcode(c.iw, c.ih, c.ow, c.oh);
        a.vdec.codec = c.codec;
        quil_ppl_param param{QUIL_PPL_TRANSCODE, &a};
        void* h = nullptr;
        ASSERT_EQ(quil_ppl_create(&h, &param), 0);
        EXPECT_EQ(read_attr(h, "quil.ppl.transcode.ivps.grp") >= 0, c.ivps);
        const ZV_VDEC_CHN_ATTR_T& ch = fake::get().chn_attr[0];
        EXPECT_EQ(ch.u32PicWidth, c.iw);
        EXPECT_EQ(ch.u32PicHeight, c.ih);
        EXPECT_EQ(ch.enOutputMode, ZV_VDEC_OUTPUT_ORIGINAL);
        EXPECT_EQ(ch.stCompressInfo.enCompressMode, ZV_COMPRESS_MODE_NONE);
        EXPECT_EQ(fake::get().chn_attr[1].u32PicWidth, 0u) << "channel 1 stays unset";
        ASSERT_EQ(fake::get().links.size(), c.ivps ? 4u : 2u);
        EXPECT_EQ(fake::get().links[0].enModId, ZV_ID_VDEC);
        EXPECT_EQ(fake::get().links[0].s32ChnId, 0);
        EXPECT_EQ(fake::get().links[1].enModId, c.ivps ? ZV_ID_IVPS : ZV_ID_VENC);
        ASSERT_EQ(quil_ppl_destroy(h), 0);

        quil_ppl_hvcp_attr hv;
        std::memset(&hv, 0, sizeof hv);
        hv.vdec = vdec_of(c.iw, c.ih);
        hv.vdec.codec = c.codec;
        quil_ppl_param hp{QUIL_PPL_HVCP, &hv};
        EXPECT_EQ(quil_ppl_create(&h, &hp), k_unsupported);
        ASSERT_EQ(quil_ppl_deinit(), 0);
    }
}

struct pack_log {
    std::mutex mtx;
    std::condition_variable cv;
    size_t packs = 0;
};

int32_t on_pack(void*, const void*, void* user) {
    auto* log = static_cast<pack_log*>(user);
    std::lock_guard<std::mutex> lock(log->mtx);
    ++log->packs;
    log->cv.notify_all();
    return 0;
}

ZV_VENC_STREAM_T pack_of(uint64_t seq) {
    ZV_VENC_STREAM_T s{};
    s.stPack.ulPhyAddr = 0x1000 * (seq + 1);
    s.stPack.u32Len = 16;
    s.stPack.u64SeqNum = seq;
    return s;
}

// "quil.ppl.transcode.eos" gives 1 once an end of stream was sent and every picture sent since
// start came out of the callback or was left undecoded by the decoder (its status taken only
// once it holds no packet); a stop with a stop wait waits for that end, not for an idle encoder.
TEST_F(PplApi, TheEndOfTheStreamIsSeenOnceTheLastPackLeftTheCallback) {
    quil_ppl_init_param p = init_param();
    ASSERT_EQ(quil_ppl_init(&p), 0);
    pack_log log;
    quil_ppl_transcode_attr a = transcode(1920, 1080, 1280, 720);
    a.callback = on_pack;
    a.userdata = &log;
    quil_ppl_param param{QUIL_PPL_TRANSCODE, &a};
    void* h = nullptr;
    ASSERT_EQ(quil_ppl_create(&h, &param), 0);
    EXPECT_EQ(read_attr(h, "quil.ppl.transcode.eos"), 0);
    const uint32_t v = 1;
    EXPECT_EQ(quil_ppl_set_attr(h, "quil.ppl.transcode.eos", &v), k_unsupported);
    // a pack counts once its callback has returned, after the callback saw it: read until then
    auto ends = [](void* p) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int32_t ended = 0;
        while (ended == 0 && std::chrono::steady_clock::now() < bound) {
            EXPECT_EQ(quil_ppl_get_attr(p, "quil.ppl.transcode.eos", &ended), 0);
            std::this_thread::yield();
        }
        return ended == 1;
    };
    auto packs_reach = [&](size_t n) {
        std::unique_lock<std::mutex> lock(log.mtx);
        return log.cv.wait_for(lock, std::chrono::seconds(20), [&] { return log.packs >= n; });
    };
    const std::vector<uint8_t> au = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x65, 0x88};
    const quil_ppl_input_stream pic{au.data(), static_cast<uint32_t>(au.size()), 0, 0};
    const quil_ppl_input_stream eos{nullptr, 0, 0, 0};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "read by name" : "stop waits");
        {
            std::lock_guard<std::mutex> lock(log.mtx);
            log.packs = 0;
        }
        ASSERT_EQ(quil_ppl_start(h), 0);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(quil_ppl_send_stream(h, &pic, 100), 0);
        fake::push_venc(0, pack_of(0));
        fake::push_venc(0, pack_of(1));
        ASSERT_TRUE(packs_reach(2));
        EXPECT_EQ(read_attr(h, "quil.ppl.transcode.eos"), 0) << "no end of stream sent yet";
        ASSERT_EQ(quil_ppl_send_stream(h, &eos, 100), 0);
        {
            std::lock_guard<std::mutex> lock(fake::get().mtx);
            fake::get().vdec_status.u32LeftStreamFrames = 1;  // the decoder still holds a packet
            fake::get().vdec_status.u32RecvStreamFrames = 3;
            fake::get().vdec_status.u32DecodeStreamFrames = 2;
        }
        EXPECT_EQ(read_attr(h, "quil.ppl.transcode.eos"), 0);
        if (run == 0) {
            {
                std::lock_guard<std::mutex> lock(fake::get().mtx);
                fake::get().vdec_status.u32LeftStreamFrames = 0;  // the third was not decodable
            }
            EXPECT_TRUE(ends(h));
            {
                std::lock_guard<std::mutex> lock(fake::get().mtx);
                fake::get().vdec_status.u32DecodeStreamFrames = 3;  // it was: its pack is to come
            }
            EXPECT_EQ(read_attr(h, "quil.ppl.transcode.eos"), 0);
            fake::push_venc(0, pack_of(2));
            ASSERT_TRUE(packs_reach(3));
            EXPECT_TRUE(ends(h));
            ASSERT_EQ(quil_ppl_stop(h), 0);
        } else {
            const int32_t wait = -1;
            ASSERT_EQ(quil_ppl_set_attr(h, "quil.ppl.transcode.venc.stop.wait", &wait), 0);
            // the encoder reads idle throughout: the stop waits for the third pack all the same
            const auto polls = fake::count("QUIL_VDEC_QueryStatus");
            auto stopping = std::async(std::launch::async, [h] { return quil_ppl_stop(h); });
            ASSERT_TRUE(fake::wait_until([polls](fake::card& c) {
                return std::count(c.calls.begin(), c.calls.end(), "QUIL_VDEC_QueryStatus") >= polls + 2;
            }));
            EXPECT_EQ(fake::count("QUIL_VENC_StopRecvFrame"), 1) << "only the first run's stop";
            fake::push_venc(0, pack_of(2));
            ASSERT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            EXPECT_EQ(stopping.get(), 0);
            std::lock_guard<std::mutex> lock(log.mtx);
            EXPECT_EQ(log.packs, 3u);
        }
    }
    ASSERT_EQ(quil_ppl_destroy(h), 0);
}

// A picture lost on the card (decoded, but no pack came): the end comes once decoder and encoder
// stay idle and no pack comes for a while, so a drain does not wait for ever.
TEST_F(PplApi, AnEndWithAPictureLostOnTheCardComesOnceTheCardIsStill) {
    quil_ppl_init_param p = init_param();
    ASSERT_EQ(quil_ppl_init(&p), 0);
    pack_log log;
    quil_ppl_transcode_attr a = transcode(1920, 1080, 1280, 720);
    a.callback = on_pack;
    a.userdata = &log;
    quil_ppl_param param{QUIL_PPL_TRANSCODE, &a};
    void* h = nullptr;
    ASSERT_EQ(quil_ppl_create(&h, &param), 0);
    ASSERT_EQ(quil_ppl_start(h), 0);
    const std::vector<uint8_t> au = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x65, 0x88};
    const quil_ppl_input_stream pic{au.data(), static_cast<uint32_t>(au.size()), 0, 0};
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(quil_ppl_send_stream(h, &pic, 100), 0);
    const quil_ppl_input_stream eos{nullptr, 0, 0, 0};
    ASSERT_EQ(quil_ppl_send_stream(h, &eos, 100), 0);
    {
        std::lock_guard<std::mutex> lock(fake::get().mtx);
        fake::get().vdec_status.u32RecvStreamFrames = 2;
        fake::get().vdec_status.u32DecodeStreamFrames = 2;  // both decoded, one to be lost
    }
    fake::push_venc(0, pack_of(0));
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int32_t ended = 0;
    while (ended == 0 && std::chrono::steady_clock::now() < bound) {
        ASSERT_EQ(quil_ppl_get_attr(h, "quil.ppl.transcode.eos", &ended), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ended, 1);
    {
        std::lock_guard<std::mutex> lock(log.mtx);
        EXPECT_EQ(log.packs, 1u);
    }
    ASSERT_EQ(quil_ppl_destroy(h), 0);
}

// ---- the hvcp stage ----

struct seq_log {
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<uint64_t> seqs;
    bool hold = false;  // the callback waits while set
    bool in_callback = false;
};

int32_t on_frame(void*, const void* data, void* user) {
    auto* log = static_cast<seq_log*>(user);
    std::unique_lock<std::mutex> lock(log->mtx);
    log->in_callback = true;
    log->cv.notify_all();
    log->cv.wait(lock, [&] { return !log->hold; });
    log->in_callback = false;
    log->seqs.push_back(*static_cast<const uint64_t*>(data));
    log->cv.notify_all();
    return 0;
}

bool wait_seqs(seq_log& log, size_t n) {
    std::unique_lock<std::mutex> lock(log.mtx);
    return log.cv.wait_for(lock, std::chrono::seconds(20), [&] { return log.seqs.size() >= n; });
}

quillite::quillite_frame frame_of(uint64_t seq, uint32_t blk0, uint32_t blk1 = 0) {
    quillite::quillite_frame r;
    std::memset(&r, 0, sizeof r);
    r.module = quillite::MODULE_VDEC;
    r.frame_info.stVFrame.u64SeqNum = seq;
    r.frame_info.stVFrame.u32BlkId[0] = blk0;
    r.frame_info.stVFrame.u32BlkId[1] = blk1;
    return r;
}

bool refs_balanced() {
    std::lock_guard<std::mutex> lock(fake::get().mtx);
    for (const auto& r : fake::get().refs)
        if (r.second != 0)
            return false;
    return true;
}

TEST_F(PplApi, HvcpStageThinsByIntervalAndBalancesReferences) {
    seq_log log;
    quillite_hvcp_attr attr{};
    attr.interval = 3;
    attr.callback = on_frame;
    attr.userdata = &log;
    quillite::hvcp stage(nullptr, 1, &attr);
    ASSERT_EQ(stage.init(), 0);
    EXPECT_EQ(stage.frame_spec().width, 1024u);
    EXPECT_EQ(stage.frame_spec().height, 576u);
    ASSERT_EQ(stage.start(), 0);
    for (uint64_t s = 0; s < 8; ++s)
        stage.recv_frame(frame_of(s, static_cast<uint32_t>(0x10 + s)));
    ASSERT_TRUE(wait_seqs(log, 3));
    ASSERT_EQ(stage.stop(), 0);
    EXPECT_EQ(log.seqs, (std::vector<uint64_t>{1, 4, 7}));
    EXPECT_EQ(fake::count("QUIL_POOL_IncreaseRefCnt"), 3);  // skipped frames take none
    EXPECT_TRUE(refs_balanced());

    // a second block that gains no reference: the first is dropped again, nothing is queued
    fake::script("QUIL_POOL_IncreaseRefCnt", {0, 0x71});
    EXPECT_FALSE(stage.send_frame(frame_of(10, 0x50, 0x51)));
    EXPECT_EQ(stage.queued(), 0u);
    EXPECT_TRUE(refs_balanced());
}

TEST_F(PplApi, HvcpStopDropsQueuedFramesAndARestartDeliversAgain) {
    seq_log log;
    quillite_hvcp_attr attr{};
    attr.callback = on_frame;
    attr.userdata = &log;
    quillite::hvcp stage(nullptr, 1, &attr);
    ASSERT_EQ(stage.init(), 0);
    // queued while the worker does not run: stop drops their references, no callback
    for (uint64_t s = 1; s <= 3; ++s)
        ASSERT_TRUE(stage.send_frame(frame_of(s, static_cast<uint32_t>(0x20 + s))));
    EXPECT_FALSE(refs_balanced());
    ASSERT_EQ(stage.stop(), 0);
    EXPECT_EQ(stage.queued(), 0u);
    EXPECT_TRUE(refs_balanced());
    EXPECT_TRUE(log.seqs.empty());

    // a stop while the worker is inside the callback leaves a wake-up pending; the next start
    // still runs its worker until the following stop
    ASSERT_EQ(stage.start(), 0);
    {
        std::lock_guard<std::mutex> lock(log.mtx);
        log.hold = true;
    }
    ASSERT_TRUE(stage.send_frame(frame_of(5, 0x35)));
    {
        std::unique_lock<std::mutex> lock(log.mtx);
        ASSERT_TRUE(log.cv.wait_for(lock, std::chrono::seconds(20), [&] { return log.in_callback; }));
    }
    auto stopping = std::async(std::launch::async, [&] { return stage.stop(); });
    // the worker is held in the callback until stop has cleared its running flag
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (stage.running() && std::chrono::steady_clock::now() < bound)
        std::this_thread::yield();
    ASSERT_FALSE(stage.running());
    {
        std::lock_guard<std::mutex> lock(log.mtx);
        log.hold = false;
        log.cv.notify_all();
    }
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(stopping.get(), 0);
    ASSERT_EQ(stage.start(), 0);
    ASSERT_TRUE(stage.send_frame(frame_of(6, 0x36)));
    ASSERT_TRUE(wait_seqs(log, 2));
    EXPECT_EQ(log.seqs.back(), 6u);
    ASSERT_EQ(stage.stop(), 0);
    EXPECT_TRUE(refs_balanced());

    // frames still queued at de-initialisation get their references dropped too
    ASSERT_TRUE(stage.send_frame(frame_of(7, 0x37)));
    EXPECT_EQ(stage.deinit(), 0);
    EXPECT_TRUE(refs_balanced());
}

TEST_F(PplApi, HvcpPipelineAttributesAnswerZeroAndTouchNothing) {
    quil_ppl_init_param p = init_param();
    ASSERT_EQ(quil_ppl_init(&p), 0);
    for (uint32_t w : {1920u, 640u}) {
        SCOPED_TRACE(w);
        fake::reset();
        quil_ppl_hvcp_attr a;
        std::memset(&a, 0, sizeof a);
        a.vdec = vdec_of(w, w == 1920 ? 1080u : 480u);
        quil_ppl_param param{QUIL_PPL_HVCP, &a};
        void* h = nullptr;
        ASSERT_EQ(quil_ppl_create(&h, &param), 0);
        int32_t v = 0x44;
        EXPECT_EQ(quil_ppl_get_attr(h, "quil.ppl.id", &v), 0);
        EXPECT_EQ(v, 0x44);
        EXPECT_EQ(quil_ppl_set_attr(h, "anything", &v), 0);
        if (w == 1920) {
            EXPECT_EQ(fake::count("QUIL_IVPS_CreateGrpEx"), 0);
            EXPECT_EQ(fake::get().chn_attr[1].u32PicWidth, 1024u);
            EXPECT_TRUE(fake::get().links.empty());
        } else {
            EXPECT_EQ(fake::count("QUIL_IVPS_CreateGrpEx"), 1);
            EXPECT_EQ(fake::get().links.size(), 2u);
        }
        ASSERT_EQ(quil_ppl_start(h), 0);
        ASSERT_EQ(quil_ppl_stop(h), 0);
        EXPECT_EQ(quil_ppl_stop(h), 0);  // a warning
        ASSERT_EQ(quil_ppl_destroy(h), 0);
        EXPECT_TRUE(fake::get().links.empty());
        // a started pipeline is stopped by its destroy before its group goes
        fake::reset();
        ASSERT_EQ(quil_ppl_create(&h, &param), 0);
        ASSERT_EQ(quil_ppl_start(h), 0);
        ASSERT_EQ(quil_ppl_destroy(h), 0);
        const std::vector<std::string> all = fake::calls();
        const auto stop = std::find(all.begin(), all.end(), "QUIL_VDEC_StopRecvStream");
        EXPECT_LT(stop, std::find(all.begin(), all.end(), "QUIL_VDEC_DestroyGrp"));
        EXPECT_EQ(fake::get().contexts, 0);
        EXPECT_TRUE(fake::get().links.empty());
    }
}

}  // namespace

namespace {

using bytes = std::vector<uint8_t>;

// H.264 slices of the test writer's SPS (frame pictures) with first_mb_in_slice `first`.
bytes h264_slice(unsigned first, bool idr) {
    h264test::bit_writer w;
    w.ue(first);
    w.ue(7);  // I
    w.ue(0);  // PPS 0
    w.bits(0, 4);  // frame_num
    if (idr) w.ue(0);
    w.bits(0, 6);
    h264test::slice_header_tail(w, false, idr);
    w.trailing();
    return h264test::annexb(h264test::nal(3, idr ? 5 : 1, w.rbsp()));
}

bytes h264_headers() {
    bytes b = h264test::annexb(h264test::sps_nal(h264test::sps_fields{}));
    h264test::append(b, h264test::annexb(h264test::pps_nal(h264test::pps_fields{})));
    return b;
}

bytes two_h264_frames() {
    bytes b = h264_headers();
    h264test::append(b, h264_slice(0, true));
    h264test::append(b, h264_slice(0, true));
    return b;
}

bytes h264_frame_of_two_slices() {
    bytes b = h264_headers();
    h264test::append(b, h264_slice(0, true));
    h264test::append(b, h264_slice(150, true));
    return b;
}

// The first `n` frames of a stream of field pictures, two fields each, in one packet.
bytes paff_frames(unsigned n, unsigned from = 0) {
    h264test::paff_fields f;
    f.frames = 4;
    const std::vector<bytes> units = h264test::paff_stream(f);
    bytes b;
    for (unsigned k = from; k < from + n; ++k) h264test::append(b, units[k]);
    return b;
}

}  // namespace

// Both pipelines take one whole frame per packet: a chunk cut out of a stream is refused before
// it reaches the decoder, and so is a packet of more than one frame, so a caller feeding chunks
// or a whole file sees the code instead of lost pictures.
TEST_F(PplApi, PacketsThatAreNotOneWholeFrameAreRefusedBeforeTheDecoder) {
    quil_ppl_init_param p = init_param(15);  // with the JPEG decoder
    ASSERT_EQ(quil_ppl_init(&p), 0);
    using bytes = std::vector<uint8_t>;
    struct row {
        ZV_PAYLOAD_TYPE_E codec;
        bytes pkt;
        int32_t result;
    };
    const bytes h264_au = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x65, 0x88};
    const row rows[] = {
        {96, h264_au, 0},
        {96, {0, 0, 1, 0x41, 0x9A}, 0},               // three-byte start code
        {265, {0, 0, 0, 1, 0x40, 0x01}, 0},
        {96, {0x9A, 0x21, 0, 0, 1, 0x41}, k_bad_param},  // the middle of a frame
        {265, {0, 1, 0x40, 0x01}, k_bad_param},        // one zero byte is no start code
        {96, {0, 0, 0, 0}, k_bad_param},
        {1002, {0xFF, 0xD8, 0xFF, 0xDB, 0x12, 0xFF, 0xD9}, 0},
        {26, {0xFF, 0xD8, 0x34, 0xFF, 0xD9, 0, 0}, 0},  // padded after EOI
        {1002, {0xFF, 0xD8, 0xFF, 0xDB, 0x12, 0x34}, k_bad_param},  // cut before EOI
        {1002, {0x12, 0x34, 0xFF, 0xD9}, k_bad_param},               // the rest of an image
        // more than one frame: the decoder would give the first and drop the others
        {96, two_h264_frames(), k_bad_param},
        {96, h264_frame_of_two_slices(), 0},
        {96, paff_frames(1), 0},  // the two fields of one frame
        {96, paff_frames(2), k_bad_param},
        {265, {0, 0, 1, 0x26, 0x01, 0x80, 0x44, 0, 0, 1, 0x26, 0x01, 0x80, 0x55}, k_bad_param},
        {265, {0, 0, 1, 0x26, 0x01, 0x80, 0x44, 0, 0, 1, 0x26, 0x01, 0x00, 0x55}, 0},  // one picture, two slices
        {26, {0xFF, 0xD8, 0xFF, 0xD9, 0, 0xFF, 0xD8, 0x34, 0xFF, 0xD9}, k_bad_param},
        // a thumbnail (its own SOI and EOI) inside an application segment, then the scan
        {26, {0xFF, 0xD8, 0xFF, 0xE1, 0, 8, 0xFF, 0xD8, 0xFF, 0xD9, 0, 0, 0xFF, 0xDA, 0, 2, 0x11, 0xFF, 0, 0xFF, 0xD9}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "codec " << r.codec << ", " << r.pkt.size() << " bytes");
        fake::reset();
        // the hvcp pipeline for H.265, the transcode pipeline for the others
        const bool hevc = r.codec == 265;
        quil_ppl_transcode_attr t = transcode(1920, 1080, 1280, 720);
        quil_ppl_hvcp_attr hv;
        std::memset(&hv, 0, sizeof hv);
        hv.vdec = vdec_of(1920, 1080);
        t.vdec.codec = hv.vdec.codec = r.codec;
        quil_ppl_param param{hevc ? QUIL_PPL_HVCP : QUIL_PPL_TRANSCODE, hevc ? static_cast<const void*>(&hv) : &t};
        void* h = nullptr;
        ASSERT_EQ(quil_ppl_create(&h, &param), 0);
        ASSERT_EQ(quil_ppl_start(h), 0);
        const quil_ppl_input_stream s{r.pkt.data(), static_cast<uint32_t>(r.pkt.size()), 7, 0};
        EXPECT_EQ(quil_ppl_send_stream(h, &s, 100), r.result);
        EXPECT_EQ(fake::count("QUIL_VDEC_SendStream"), r.result == 0 ? 1 : 0);
        const quil_ppl_input_stream no_data{nullptr, 16, 0, 0};
        EXPECT_EQ(quil_ppl_send_stream(h, &no_data, 100), k_nil);
        const quil_ppl_input_stream eos{nullptr, 0, 0, 0};  // the end of the stream passes
        EXPECT_EQ(quil_ppl_send_stream(h, &eos, 100), 0);
        ASSERT_EQ(quil_ppl_destroy(h), 0);
    }
}

// Whether two field slices are the fields of one frame depends on the sequence parameter set,
// which came with an earlier packet of the pipeline: the check keeps it.
TEST_F(PplApi, FieldsAreJudgedByTheSequenceParametersOfEarlierPackets) {
    quil_ppl_init_param p = init_param();
    ASSERT_EQ(quil_ppl_init(&p), 0);
    quil_ppl_transcode_attr t = transcode(1920, 1080, 1280, 720);
    t.vdec.codec = 96;
    quil_ppl_param param{QUIL_PPL_TRANSCODE, &t};
    void* h = nullptr;
    ASSERT_EQ(quil_ppl_create(&h, &param), 0);
    ASSERT_EQ(quil_ppl_start(h), 0);
    const struct {
        bytes pkt;
        int32_t result;
    } sends[] = {{paff_frames(1, 0), 0}, {paff_frames(1, 1), 0}, {paff_frames(2, 2), k_bad_param}, {paff_frames(1, 2), 0}};
    for (const auto& r : sends) {
        const quil_ppl_input_stream s{r.pkt.data(), static_cast<uint32_t>(r.pkt.size()), 7, 0};
        EXPECT_EQ(quil_ppl_send_stream(h, &s, 100), r.result);
    }
    EXPECT_EQ(fake::count("QUIL_VDEC_SendStream"), 3);
    ASSERT_EQ(quil_ppl_destroy(h), 0);
}
