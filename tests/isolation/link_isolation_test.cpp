// Links belong to the host process that makes them, and name only its own groups and channels: a
// victim process decodes JPEG pictures (made at test time) in its decoder group, which is linked
// to its image-processing group, which is linked to its encoder channel, and holds one decoded
// frame. The test process tries every link between the victim's ends and its own, and the
// removal of the victim's links, and is refused with the link table's not-permitted code. After
// every case the victim sends a picture along its links and finds it at each end against the
// reference decoder, its held frame as it was, its links as it made them and nothing injected;
// the test process's own groups and encoder got nothing of the victim's. The same links within
// one process carry the pictures into the encoder; the links of an ended process go with it. A
// process that takes all the link table or all the image-processing groups it can leaves the
// victim room to link a new group of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "card_side.hpp"
#include "emu_fixture.hpp"
#include "media_settings.hpp"
#include "pipe_io.hpp"
#include "quil_ivps_api.h"
#include "quil_rt_api.h"
#include "quil_sys_api.h"
#include "quil_test_media.hpp"
#include "quil_vdec_api.h"
#include "quil_venc_api.h"
#include "victim_suite.hpp"

namespace {

namespace tm = quil::test::media;
using isolation_pipe::read_all;
using isolation_pipe::use_card_one;
using isolation_pipe::write_all;

constexpr ZV_S32 k_not_perm = static_cast<ZV_S32>(0x800B0315u);
constexpr ZV_S32 k_unexist = static_cast<ZV_S32>(0x800B0317u);
constexpr ZV_S32 k_ivps_empty = static_cast<ZV_S32>(0x800D0120u);
constexpr ZV_S32 k_ivps_not_perm = static_cast<ZV_S32>(0x800D0115u);
constexpr ZV_S32 k_table_full = static_cast<ZV_S32>(0x800B0380u);
constexpr ZV_S32 k_ivps_busy = static_cast<ZV_S32>(0x800D0111u);  // no group for the caller
constexpr ZV_U32 k_w = 96, k_h = 64;
constexpr int k_pictures = 4;
constexpr VENC_CHN k_victim_venc = 0, k_own_venc = 1;  // encoder channels (card-wide link receivers)
constexpr ZV_VDEC_GRP k_spare_grp = 150;               // a decoder group id nobody holds

ZV_MOD_INFO_T end(ZV_MOD_ID_E mod, ZV_S32 grp, ZV_S32 chn) { return ZV_MOD_INFO_T{mod, grp, chn}; }
ZV_MOD_INFO_T venc_end(VENC_CHN chn) { return end(ZV_ID_VENC, 0, chn); }

// Distinct JPEG pictures of the moving pattern and their reference decodes.
struct pictures {
    std::vector<std::vector<uint8_t>> jpeg;
    std::vector<tm::picture> ref;
    bool ok() const { return ref.size() == static_cast<size_t>(k_pictures); }
};

pictures make_pictures() {
    pictures p;
    for (int i = 0; i < k_pictures; ++i) {
        tm::jpeg_options o;
        o.width = k_w;
        o.height = k_h;
        o.index = i;
        const tm::stream s = tm::write_jpeg(o);
        std::vector<tm::picture> r = s.ok() ? tm::reference_decode(tm::codec::jpeg, s.bytes) : std::vector<tm::picture>{};
        if (r.size() != 1)
            return {};
        p.jpeg.push_back(s.bytes);
        p.ref.push_back(r[0]);
    }
    return p;
}

// A frame's picture (NV12) read back through the runtime; empty on failure.
std::vector<uint8_t> picture_of(const ZV_VIDEO_FRAME_T& v) {
    if (v.u64PhyAddr[1] <= v.u64PhyAddr[0])
        return {};
    const uint64_t span = v.u64PhyAddr[1] - v.u64PhyAddr[0] + uint64_t{v.u32PicStride[1]} * v.u32Height / 2;
    std::vector<uint8_t> out(span);
    if (quilrtMemcpy(out.data(), reinterpret_cast<void*>(static_cast<uintptr_t>(v.u64PhyAddr[0])), span,
                     QUIL_MEMCPY_DEVICE_TO_HOST) != 0)
        return {};
    return out;
}

// The frame holds the reference picture sample for sample.
bool is_reference(const ZV_VIDEO_FRAME_T& v, const tm::picture& ref) {
    if (v.u32Width != k_w || v.u32Height != k_h)
        return false;
    const std::vector<uint8_t> p = picture_of(v);
    if (p.empty())
        return false;
    for (ZV_U32 y = 0; y < k_h; ++y)
        if (std::memcmp(&p[y * v.u32PicStride[0]], &ref.p8[0][y * k_w], k_w) != 0)
            return false;
    const uint8_t* chroma = p.data() + (v.u64PhyAddr[1] - v.u64PhyAddr[0]);
    for (int k = 1; k < 3; ++k)
        for (ZV_U32 y = 0; y < k_h / 2; ++y)
            for (ZV_U32 x = 0; x < k_w / 2; ++x)
                if (chroma[y * v.u32PicStride[1] + 2 * x + (k - 1)] != ref.p8[k][y * (k_w / 2) + x])
                    return false;
    return true;
}

// A started MJPEG decoder group (channel 0, NV12, its output fifo `depth` deep): group `g` when it
// is not -1, else one the driver chooses; false on the first failing call. A linked channel has
// depth 0: a picture in its fifo too stays there only while a linked module holds it.
bool start_decoder(ZV_VDEC_GRP& g, ZV_U32 depth) {
    const ZV_VDEC_GRP_ATTR_T a = isolation_media::mjpeg_group();
    const ZV_VDEC_CHN_ATTR_T c = isolation_media::nv12_channel(k_w, k_h, depth, 6);
    const ZV_VDEC_RECV_PIC_PARAM_T recv{-1};
    const ZV_S32 made = g < 0 ? QUIL_VDEC_CreateGrpEx(&g, &a) : QUIL_VDEC_CreateGrp(g, &a);
    return made == 0 && QUIL_VDEC_SetChnAttr(g, 0, &c) == 0 && QUIL_VDEC_EnableChn(g, 0) == 0 &&
           QUIL_VDEC_StartRecvStream(g, &recv) == 0;
}

void stop_decoder(ZV_VDEC_GRP g) {
    QUIL_VDEC_StopRecvStream(g);
    QUIL_VDEC_DestroyGrp(g);
}

bool send_picture(ZV_VDEC_GRP g, const std::vector<uint8_t>& jpeg) {
    ZV_VDEC_STREAM_T s{};
    s.pu8Addr = const_cast<ZV_U8*>(jpeg.data());
    s.u32StreamPackLen = static_cast<ZV_U32>(jpeg.size());
    s.bEndOfFrame = ZV_TRUE;
    return QUIL_VDEC_SendStream(g, &s, 5000) == 0;
}

// A started image-processing group with one filterless channel whose read fifo is 2 deep.
bool start_ivps(IVPS_GRP& grp) {
    ZV_IVPS_GRP_ATTR_T ga{};
    ZV_IVPS_PIPELINE_ATTR_T p;
    std::memset(&p, 0, sizeof p);
    p.nOutChnNum = 1;
    for (auto& d : p.nOutFifoDepth) d = 2;
    return QUIL_IVPS_CreateGrpEx(&grp, &ga) == 0 && QUIL_IVPS_SetPipelineAttr(grp, &p) == 0 &&
           QUIL_IVPS_EnableChn(grp, 0) == 0 && QUIL_IVPS_StartGrp(grp) == 0;
}

void stop_ivps(IVPS_GRP grp) {
    QUIL_IVPS_StopGrp(grp);
    QUIL_IVPS_DisableChn(grp, 0);
    QUIL_IVPS_DestoryGrp(grp);
}

// An H.264 encoder channel at the pictures' size that receives frames.
bool start_encoder(VENC_CHN chn) {
    ZV_VENC_MOD_ATTR_T mod{};
    mod.enVencType = ZV_VENC_MULTI_ENCODER;
    ZV_VENC_CHN_ATTR_T a = isolation_media::h264_channel(k_w, k_h);
    ZV_VENC_RECV_PIC_PARAM_T recv{-1};
    return QUIL_VENC_Init(&mod) == 0 && QUIL_VENC_CreateChn(chn, &a) == 0 && QUIL_VENC_StartRecvFrame(chn, &recv) == 0;
}

void stop_encoder(VENC_CHN chn) {
    QUIL_VENC_StopRecvFrame(chn);
    QUIL_VENC_DestroyChn(chn);
    QUIL_VENC_Deinit();
}

// An encoder channel's stream as the test reads it: every pack taken so far, decoded by the
// reference decoder after each one.
class encoded_stream {
public:
    explicit encoded_stream(VENC_CHN chn) : m_chn(chn) {}
    // The picture of the next pack within `wait_ms`; false when none comes or the stream does not
    // decode to one more picture.
    bool next(ZV_S32 wait_ms, tm::picture& out) {
        ZV_VENC_STREAM_T st{};
        if (QUIL_VENC_GetStream(m_chn, &st, wait_ms) != 0)
            return false;
        const size_t at = m_bytes.size();
        m_bytes.resize(at + st.stPack.u32Len);
        const bool read =
            st.stPack.u32Len > 0 && quilrtMemcpy(m_bytes.data() + at, reinterpret_cast<void*>(static_cast<uintptr_t>(st.stPack.ulPhyAddr)),
                                                 st.stPack.u32Len, QUIL_MEMCPY_DEVICE_TO_HOST) == 0;
        QUIL_VENC_ReleaseStream(m_chn, &st);
        const std::vector<tm::picture> all = read ? tm::reference_decode(tm::codec::h264, m_bytes) : std::vector<tm::picture>{};
        if (all.size() != ++m_pictures)
            return false;
        out = all.back();
        return true;
    }
    // Whether a pack waits now.
    bool pending() {
        ZV_VENC_STREAM_T st{};
        if (QUIL_VENC_GetStream(m_chn, &st, 0) != 0)
            return false;
        QUIL_VENC_ReleaseStream(m_chn, &st);
        return true;
    }

private:
    VENC_CHN m_chn;
    std::vector<uint8_t> m_bytes;
    size_t m_pictures = 0;
};

// The destinations linked after `src` as this process sees them: module, group and channel of
// each, or empty.
std::vector<ZV_MOD_INFO_T> dests_of(const ZV_MOD_INFO_T& src) {
    ZV_LINK_DEST_T d{};
    if (QUIL_SYS_GetLinkBySrc(&src, &d) != 0)
        return {};
    return std::vector<ZV_MOD_INFO_T>(d.astDestMod, d.astDestMod + std::min<ZV_U32>(d.u32DestNum, ZV_LINK_DEST_MAXNUM));
}

bool is_end(const std::vector<ZV_MOD_INFO_T>& v, const ZV_MOD_INFO_T& e) {
    return v.size() == 1 && v[0].enModId == e.enModId && v[0].s32GrpId == e.s32GrpId && v[0].s32ChnId == e.s32ChnId;
}

// What the victim tells the test process.
struct victim_ends {
    ZV_VDEC_GRP dec;
    IVPS_GRP ivps;
};

// The victim's round: a picture along its links, found at every end; 0, or the first failing check.
char victim_round(const victim_ends& v, const pictures& p, int k, const ZV_VIDEO_FRAME_T& held,
                  encoded_stream& encoder) {
    if (!send_picture(v.dec, p.jpeg[k]))
        return 1;
    ZV_VIDEO_FRAME_T linked{};
    if (QUIL_IVPS_GetChnFrame(v.ivps, 0, &linked, 20000) != 0)
        return 2;  // its group got the decoded frame along its link
    const bool linked_ok = is_reference(linked, p.ref[k]);
    QUIL_IVPS_ReleaseChnFrame(v.ivps, 0, &linked);
    if (!linked_ok)
        return 3;
    tm::picture encoded;
    if (!encoder.next(20000, encoded) || tm::psnr(p.ref[k], encoded, 0) < 30)
        return 4;  // its encoder got it along its link
    if (!is_reference(held, p.ref[0]))
        return 5;
    if (!is_end(dests_of(end(ZV_ID_VDEC, v.dec, 0)), end(ZV_ID_IVPS, v.ivps, 0)) ||
        !is_end(dests_of(end(ZV_ID_IVPS, v.ivps, 0)), venc_end(k_victim_venc)))
        return 6;
    ZV_VIDEO_FRAME_T extra{};
    if (QUIL_IVPS_GetChnFrame(v.ivps, 0, &extra, 0) != k_ivps_empty)
        return 7;  // nothing else came into its group
    if (encoder.pending())
        return 8;  // nor into its encoder
    return 0;
}

// A decoder group of the victim under a given id for one picture, then gone; 0 or the failing step.
char victim_spare_group(ZV_VDEC_GRP g, const pictures& p) {
    if (!start_decoder(g, 3))
        return 1;
    ZV_VIDEO_FRAME_INFO_T f{};
    char rc = 0;
    if (!send_picture(g, p.jpeg[1]) || QUIL_VDEC_GetChnFrame(g, 0, &f, 20000) != 0) {
        rc = 2;
    } else {
        if (!is_reference(f.stVFrame, p.ref[1]))
            rc = 3;
        QUIL_VDEC_ReleaseChnFrame(g, 0, &f);
    }
    stop_decoder(g);
    return rc;
}

// A new decoder group and image-processing group of the victim, linked, carry a picture; then
// gone. 0 or the failing step.
char victim_new_link(const pictures& p) {
    ZV_VDEC_GRP d = -1;
    IVPS_GRP i = -1;
    if (!start_decoder(d, 0))
        return 1;
    char rc = 0;
    if (!start_ivps(i)) {
        rc = 2;
    } else {
        const ZV_MOD_INFO_T a = end(ZV_ID_VDEC, d, 0), b = end(ZV_ID_IVPS, i, 0);
        if (QUIL_SYS_Link(&a, &b) != 0) {
            rc = 3;
        } else {
            ZV_VIDEO_FRAME_T f{};
            if (!send_picture(d, p.jpeg[2]) || QUIL_IVPS_GetChnFrame(i, 0, &f, 20000) != 0) {
                rc = 4;
            } else {
                if (!is_reference(f, p.ref[2]))
                    rc = 5;
                QUIL_IVPS_ReleaseChnFrame(i, 0, &f);
            }
            QUIL_SYS_UnLink(&a, &b);
        }
    }
    if (i >= 0)
        stop_ivps(i);
    stop_decoder(d);
    return rc;
}

// The victim: its linked decoder group, image-processing group and encoder channel and a frame it
// holds (the first picture, taken from its group); 'c' runs a round, 'n' + id a spare group, 'l' a
// new linked pair of groups, 'q' ends it (holding everything).
int victim_main(int in, int out) {
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0)
        return 10;
    use_card_one();
    const pictures p = make_pictures();
    victim_ends v{-1, -1};
    if (!p.ok() || QUIL_IVPS_Init() != 0 || QUIL_VDEC_Init(nullptr) != 0 || !start_decoder(v.dec, 0) ||
        !start_ivps(v.ivps) || !start_encoder(k_victim_venc))
        return 11;
    const ZV_MOD_INFO_T dec = end(ZV_ID_VDEC, v.dec, 0), ivps = end(ZV_ID_IVPS, v.ivps, 0), venc = venc_end(k_victim_venc);
    if (QUIL_SYS_Link(&dec, &ivps) != 0 || QUIL_SYS_Link(&ivps, &venc) != 0)
        return 13;
    encoded_stream encoder(k_victim_venc);
    ZV_VIDEO_FRAME_T held{};
    tm::picture first;
    if (!send_picture(v.dec, p.jpeg[0]) || QUIL_IVPS_GetChnFrame(v.ivps, 0, &held, 20000) != 0 ||
        !is_reference(held, p.ref[0]) || !encoder.next(20000, first))
        return 12;
    if (const char r = victim_round(v, p, 1, held, encoder))
        return 20 + r;
    if (!write_all(out, &v, sizeof v))
        return 15;
    int k = 1;
    for (char cmd = 0; read_all(in, &cmd, 1) && cmd != 'q';) {
        char answer = 0;
        if (cmd == 'n') {
            ZV_VDEC_GRP g = -1;
            answer = read_all(in, &g, sizeof g) ? victim_spare_group(g, p) : 20;
        } else if (cmd == 'l') {
            answer = victim_new_link(p);
        } else {
            k = k % (k_pictures - 1) + 1;
            answer = victim_round(v, p, k, held, encoder);
        }
        if (!write_all(out, &answer, 1))
            return 16;
    }
    return 0;  // ends holding its groups, channel, frame and links
}

class victim {
public:
    // The victim once it linked its groups; otherwise null and `why` tells its exit status.
    static std::unique_ptr<victim> start(std::string& why) {
        auto v = std::unique_ptr<victim>(new victim());
        if (!v->m_process.start(victim_main, &v->m_ends, sizeof v->m_ends, 120000)) {
            why = "the victim ended with " + std::to_string(v->end());
            return nullptr;
        }
        return v;
    }
    const victim_ends& ends() const { return m_ends; }
    // 0 when a picture went along the victim's links as before.
    int round() const { return m_process.ask('c', 120000); }
    // 0 when the victim decoded a picture in a group of id `g` of its own.
    int spare_group(ZV_VDEC_GRP g) const { return m_process.ask('n', 120000, &g, sizeof g); }
    // 0 when the victim linked a new decoder group of its own to a new group and got a picture.
    int new_link() const { return m_process.ask('l', 120000); }
    int end() { return m_process.end(); }

private:
    victim() = default;

    isolation_pipe::victim_process m_process;
    victim_ends m_ends{-1, -1};
};

class LinkIsolationE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::signal(SIGPIPE, SIG_IGN);
        std::string error;
        s_platform = quil::emu::testing::platform::start(rt_e2e::card_options(1, false), &error);
        ASSERT_TRUE(s_platform) << error;
        s_pictures = make_pictures();
        ASSERT_TRUE(s_pictures.ok()) << "no test pictures";
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    void SetUp() override {
        ASSERT_TRUE(s_platform);
        std::string why;
        m_victim = victim::start(why);  // forked before this process opens the card
        ASSERT_TRUE(m_victim) << why;
        ASSERT_EQ(quilInit(nullptr), 0);
        ASSERT_EQ(quilrtSetDevice(1), 0);
        use_card_one();
        ASSERT_EQ(QUIL_IVPS_Init(), 0);
        ASSERT_EQ(QUIL_VDEC_Init(nullptr), 0);
        ASSERT_TRUE(start_decoder(m_dec, 3));
        ASSERT_TRUE(start_ivps(m_ivps));
        ASSERT_TRUE(start_encoder(k_own_venc));
        ASSERT_NE(m_dec, m_victim->ends().dec);
        ASSERT_NE(m_ivps, m_victim->ends().ivps);
    }
    void TearDown() override {
        m_victim.reset();
        stop_encoder(k_own_venc);
        if (m_ivps >= 0)
            stop_ivps(m_ivps);
        if (m_dec >= 0)
            stop_decoder(m_dec);
        QUIL_VDEC_Deinit();
        QUIL_IVPS_Deinit();
        quilFinalize();
    }

    // A picture from this process's decoder group sent on through its image-processing group:
    // its sources produce (along any link they have); false when a step fails.
    bool own_sources_produce(int k) {
        ZV_VIDEO_FRAME_INFO_T f{};
        if (!send_picture(m_dec, s_pictures.jpeg[k]) || QUIL_VDEC_GetChnFrame(m_dec, 0, &f, 20000) != 0)
            return false;
        ZV_VIDEO_FRAME_T back{};
        const bool ok = QUIL_IVPS_SendFrame(m_ivps, &f.stVFrame, 1000) == 0 &&
                        QUIL_IVPS_GetChnFrame(m_ivps, 0, &back, 20000) == 0 && is_reference(back, s_pictures.ref[k]);
        if (back.u32BlkId[0])
            QUIL_IVPS_ReleaseChnFrame(m_ivps, 0, &back);
        QUIL_VDEC_ReleaseChnFrame(m_dec, 0, &f);
        return ok;
    }
    // Nothing waits at this process's group channel and encoder channel.
    bool own_receivers_empty() {
        ZV_VIDEO_FRAME_T f{};
        return QUIL_IVPS_GetChnFrame(m_ivps, 0, &f, 0) == k_ivps_empty && !encoded_stream(k_own_venc).pending();
    }

    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
    static inline pictures s_pictures;
    std::unique_ptr<victim> m_victim;
    ZV_VDEC_GRP m_dec = -1;
    IVPS_GRP m_ivps = -1;
};

TEST_F(LinkIsolationE2E, LinksOnAnotherProcesssEndsAreRefused) {
    const victim_ends theirs = m_victim->ends();
    const ZV_MOD_INFO_T their_dec = end(ZV_ID_VDEC, theirs.dec, 0), their_ivps = end(ZV_ID_IVPS, theirs.ivps, 0),
                        their_ivps_in = end(ZV_ID_IVPS, theirs.ivps, 1), their_venc = venc_end(k_victim_venc);
    const ZV_MOD_INFO_T my_dec = end(ZV_ID_VDEC, m_dec, 0), my_ivps = end(ZV_ID_IVPS, m_ivps, 0),
                        my_venc = venc_end(k_own_venc);
    ZV_MOD_INFO_T found{};
    ZV_LINK_DEST_T dests{};
    const struct {
        const char* name;
        std::function<ZV_S32()> call;
        ZV_S32 expect;
    } cases[] = {
        {"their decoder group to my group", [&] { return QUIL_SYS_Link(&their_dec, &my_ivps); }, k_not_perm},
        {"their decoder group to my encoder", [&] { return QUIL_SYS_Link(&their_dec, &my_venc); }, k_not_perm},
        {"their group's output to my group", [&] { return QUIL_SYS_Link(&their_ivps, &my_ivps); }, k_not_perm},
        {"their group's output to my encoder", [&] { return QUIL_SYS_Link(&their_ivps, &my_venc); }, k_not_perm},
        {"my decoder group into their group", [&] { return QUIL_SYS_Link(&my_dec, &their_ivps_in); }, k_not_perm},
        {"my group into their group", [&] { return QUIL_SYS_Link(&my_ivps, &their_ivps_in); }, k_not_perm},
        {"my group into their encoder", [&] { return QUIL_SYS_Link(&my_ivps, &their_venc); }, k_not_perm},
        {"unlink their decoder link", [&] { return QUIL_SYS_UnLink(&their_dec, &their_ivps); }, k_not_perm},
        {"unlink their encoder link", [&] { return QUIL_SYS_UnLink(&their_ivps, &their_venc); }, k_not_perm},
        {"their decoder's destinations", [&] { return QUIL_SYS_GetLinkBySrc(&their_dec, &dests); }, k_unexist},
        {"their group's source", [&] { return QUIL_SYS_GetLinkByDest(&their_ivps, &found); }, k_unexist},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expect);
        k = k % (k_pictures - 1) + 1;
        EXPECT_TRUE(own_sources_produce(k)) << "this process's worker no longer serves";
        EXPECT_EQ(m_victim->round(), 0) << "the victim's frames, links or receivers changed, or its worker stopped";
        EXPECT_TRUE(own_receivers_empty()) << "a frame of the victim reached this process";
    }

    // A decoder group id nobody holds is this process's group N: its link is made, but the
    // victim's group of that id hands it nothing, and it stays this process's to remove.
    const ZV_MOD_INFO_T spare = end(ZV_ID_VDEC, k_spare_grp, 0);
    ASSERT_EQ(QUIL_SYS_Link(&spare, &my_ivps), 0);
    EXPECT_EQ(m_victim->spare_group(k_spare_grp), 0);
    EXPECT_TRUE(own_receivers_empty()) << "the victim's group of a linked id reached this process";
    EXPECT_TRUE(is_end(dests_of(spare), my_ivps));
    EXPECT_EQ(QUIL_SYS_UnLink(&spare, &my_ivps), 0);
    EXPECT_EQ(m_victim->round(), 0);
}

TEST_F(LinkIsolationE2E, LinksWithinOneProcessCarryItsPicturesIntoItsEncoder) {
    ZV_VDEC_GRP linked_dec = -1;
    ASSERT_TRUE(start_decoder(linked_dec, 0));
    const ZV_MOD_INFO_T my_dec = end(ZV_ID_VDEC, linked_dec, 0), my_ivps = end(ZV_ID_IVPS, m_ivps, 0),
                        my_venc = venc_end(k_own_venc);
    ASSERT_EQ(QUIL_SYS_Link(&my_dec, &my_ivps), 0);
    ASSERT_EQ(QUIL_SYS_Link(&my_ivps, &my_venc), 0);
    EXPECT_TRUE(is_end(dests_of(my_dec), my_ivps));
    ZV_MOD_INFO_T src{};
    EXPECT_EQ(QUIL_SYS_GetLinkByDest(&my_venc, &src), 0);
    EXPECT_EQ(src.s32GrpId, m_ivps);
    encoded_stream encoder(k_own_venc);
    for (int k = 1; k < k_pictures; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(send_picture(linked_dec, s_pictures.jpeg[k]));
        ZV_VIDEO_FRAME_T linked{};
        ASSERT_EQ(QUIL_IVPS_GetChnFrame(m_ivps, 0, &linked, 20000), 0);
        EXPECT_TRUE(is_reference(linked, s_pictures.ref[k]));
        EXPECT_EQ(QUIL_IVPS_ReleaseChnFrame(m_ivps, 0, &linked), 0);
        tm::picture encoded;
        ASSERT_TRUE(encoder.next(20000, encoded));
        EXPECT_GE(tm::psnr(s_pictures.ref[k], encoded, 0), 30.0);
        EXPECT_EQ(m_victim->round(), 0);
    }
    EXPECT_EQ(QUIL_SYS_UnLink(&my_ivps, &my_venc), 0);
    EXPECT_EQ(QUIL_SYS_UnLink(&my_dec, &my_ivps), 0);
    ASSERT_TRUE(send_picture(linked_dec, s_pictures.jpeg[1]));  // unlinked: it goes nowhere
    EXPECT_TRUE(own_sources_produce(1));
    EXPECT_TRUE(own_receivers_empty());
    stop_decoder(linked_dec);
}

TEST_F(LinkIsolationE2E, TheLinksOfAnEndedProcessGoWithIt) {
    const victim_ends theirs = m_victim->ends();
    ASSERT_EQ(m_victim->end(), 0);
    // Its decoder group id comes free and its image-processing group is left to the next user;
    // a picture of this process's group of that id does not go along the ended process's link.
    ZV_VDEC_GRP reused = -1;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         reused < 0 && std::chrono::steady_clock::now() < until;) {
        reused = theirs.dec;
        if (!start_decoder(reused, 3)) {
            QUIL_VDEC_DestroyGrp(theirs.dec);
            reused = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_EQ(reused, theirs.dec) << "the ended process's decoder group id did not come free";
    ZV_VIDEO_FRAME_T left{};
    ZV_S32 rc = k_ivps_not_perm;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         rc == k_ivps_not_perm && std::chrono::steady_clock::now() < until;) {
        rc = QUIL_IVPS_GetChnFrame(theirs.ivps, 0, &left, 0);
        if (rc == k_ivps_not_perm)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(rc, k_ivps_not_perm) << "the ended process's group was not left";
    if (rc == 0)
        QUIL_IVPS_ReleaseChnFrame(theirs.ivps, 0, &left);  // a frame it left behind
    ASSERT_TRUE(send_picture(reused, s_pictures.jpeg[2]));
    ZV_VIDEO_FRAME_INFO_T f{};
    ASSERT_EQ(QUIL_VDEC_GetChnFrame(reused, 0, &f, 20000), 0);
    EXPECT_TRUE(is_reference(f.stVFrame, s_pictures.ref[2]));
    EXPECT_EQ(QUIL_VDEC_ReleaseChnFrame(reused, 0, &f), 0);
    EXPECT_EQ(QUIL_IVPS_GetChnFrame(theirs.ivps, 0, &left, 0), k_ivps_empty);
    // and this process links its own group to the one it took over
    const ZV_MOD_INFO_T dec = end(ZV_ID_VDEC, reused, 0), ivps = end(ZV_ID_IVPS, theirs.ivps, 0);
    EXPECT_EQ(QUIL_SYS_Link(&dec, &ivps), 0);
    ASSERT_TRUE(send_picture(reused, s_pictures.jpeg[3]));
    ASSERT_EQ(QUIL_IVPS_GetChnFrame(theirs.ivps, 0, &left, 20000), 0);
    EXPECT_TRUE(is_reference(left, s_pictures.ref[3]));
    EXPECT_EQ(QUIL_IVPS_ReleaseChnFrame(theirs.ivps, 0, &left), 0);
    EXPECT_EQ(QUIL_SYS_UnLink(&dec, &ivps), 0);
    stop_ivps(theirs.ivps);
    stop_decoder(reused);
}

// This process makes links between ends nobody holds until the table refuses it: it gets its
// share, and the victim still links a new pair of groups of its own; then it creates groups until
// refused, and the victim still gets a group of its own to link.
TEST_F(LinkIsolationE2E, AProcessThatTakesAllItCanLeavesAnotherRoomForItsOwnLinksAndGroups) {
    std::vector<std::pair<ZV_MOD_INFO_T, ZV_MOD_INFO_T>> made;
    ZV_S32 rc = 0;
    for (int n = 0; n < 256 && rc == 0; ++n) {
        const ZV_MOD_INFO_T a = end(ZV_ID_IVPS, 100 + n / 6, 0), b = end(ZV_ID_IVPS, 130 + n % 30, n / 30);
        rc = QUIL_SYS_Link(&a, &b);
        if (rc == 0)
            made.emplace_back(a, b);
    }
    EXPECT_EQ(rc, k_table_full) << "after " << made.size() << " links";
    EXPECT_LT(made.size(), 250u);
    EXPECT_EQ(m_victim->new_link(), 0) << "the victim could not link its own groups";
    EXPECT_EQ(m_victim->round(), 0);
    for (const auto& l : made) EXPECT_EQ(QUIL_SYS_UnLink(&l.first, &l.second), 0);

    std::vector<IVPS_GRP> groups;
    ZV_IVPS_GRP_ATTR_T ga{};
    for (rc = 0; rc == 0 && groups.size() < 256;) {
        IVPS_GRP g = -1;
        rc = QUIL_IVPS_CreateGrpEx(&g, &ga);
        if (rc == 0)
            groups.push_back(g);
    }
    EXPECT_EQ(rc, k_ivps_busy) << "after " << groups.size() << " groups";
    EXPECT_EQ(m_victim->new_link(), 0) << "the victim got no group of its own";
    EXPECT_EQ(m_victim->round(), 0);
    for (IVPS_GRP g : groups) EXPECT_EQ(QUIL_IVPS_DestoryGrp(g), 0);
    EXPECT_TRUE(own_sources_produce(1));
}

}  // namespace
