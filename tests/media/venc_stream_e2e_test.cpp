// Encoded streams end to end: NV12 frames in card memory sent from this host process through
// the encoder proxy to libzv_venc's encoding engine, the packs fetched, their bytes read back and
// decoded with the reference decoder.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "media_suite.hpp"
#include "quil_test_media.hpp"
#include "quil_venc_api.h"

namespace {

using namespace media_e2e;
namespace tm = quil::test::media;

// Drives the encoder through its C API: a pattern picture is written into card memory, sent to a
// channel, and the resulting pack is fetched, copied to the host and released. The tests then
// decode the collected bytes, parse their NAL units or check the return codes. Channels live in
// the module that the fixture initialises before a test and shuts down after it. A pack's bytes
// have to be copied before its release, and packs go back in the order they were fetched. Tests of
// waiting calls use a second thread with its own context, and watch the card library's waiting
// count to know that the call is really blocked.
constexpr ZV_S32 pt_h264 = 96, pt_h265 = 265, pt_jpeg = 26;
// At 64x48 an NV12 picture takes 64 * 48 = 3072 luma bytes and 1536 interleaved chroma bytes, 4608
// in all. The address and length cases further down depend on these numbers.
constexpr uint32_t W = 64, H = 48;

// A channel at a fixed QP and 25 pictures a second.
ZV_VENC_CHN_ATTR_T attr_of(ZV_S32 type, uint32_t buf_size, uint32_t qp = 12, uint32_t gop = 1000) {
    // Value-initialised, so a field not set below is zero; tests change single fields of the
    // returned copy before creating a channel.
    ZV_VENC_CHN_ATTR_T a{};
    a.stVencAttr.enType = type;
    a.stVencAttr.u32MaxPicWidth = a.stVencAttr.u32PicWidthSrc = W;
    a.stVencAttr.u32MaxPicHeight = a.stVencAttr.u32PicHeightSrc = H;
    a.stVencAttr.u32BufSize = buf_size;
    a.stVencAttr.enProfile = ZV_VENC_PROFILE_H264_HIGH;
    a.stRcAttr.enRcMode = type == pt_h265 ? ZV_VENC_RC_MODE_H265FIXQP : ZV_VENC_RC_MODE_H264FIXQP;
    a.stRcAttr.stFrameRate.fDstFrameRate = 25;
    // The GOP default of 1000 is far longer than the few pictures a test sends, so an IDR after
    // the first picture has to come from a request and not from the period.
    a.stRcAttr.stH264FixQp = {gop, qp, qp};
    a.stGopAttr.enGopMode = ZV_VENC_GOPMODE_NORMALP;
    return a;
}

// Pattern frame `index` as NV12 bytes.
std::vector<uint8_t> nv12(int index) {
    const tm::picture p = tm::pattern(W, H, 8, index);
    // Starts as a copy of the luma plane; the loop then appends one byte of each chroma plane in
    // turn. That gives 3072 + 2 * 768 = 4608 bytes, exactly the size of the block in card_frame.
    std::vector<uint8_t> out(p.p8[0]);
    for (size_t i = 0; i < p.p8[1].size(); ++i) {
        out.push_back(p.p8[1][i]);
        out.push_back(p.p8[2][i]);
    }
    return out;
}

// A frame of card memory holding pattern frame `index`.
struct card_frame {
    // The frame info below holds bare addresses into this block, so the card_frame has to outlive
    // each call that is given its info, including calls made on another thread.
    card_block block{W * H * 3 / 2};
    ZV_VIDEO_FRAME_INFO_T info{};
    explicit card_frame(int index, uint64_t pts = 0, uint64_t seq = 0) {
        // EXPECT and not ASSERT, because gtest's ASSERT macros return from the function and cannot
        // be used in a constructor.
        EXPECT_TRUE(block.ok());
        EXPECT_EQ(block.put(nv12(index)), 0);
        ZV_VIDEO_FRAME_T& v = info.stVFrame;
        v.u32Width = W;
        v.u32Height = H;
        v.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;  // NV12
        // Rows are packed without padding, which is why the chroma plane starts exactly W * H
        // bytes after the luma plane.
        v.u32PicStride[0] = v.u32PicStride[1] = W;
        v.u64PhyAddr[0] = block.phy();
        v.u64PhyAddr[1] = block.phy() + W * H;
        v.u64PTS = pts;
        v.u64SeqNum = seq;
    }
};

// The bytes of a pack, read straight from the encoder's stream buffer with quilrtMemcpy.
std::vector<uint8_t> pack_bytes(const ZV_VENC_PACK_T& p) {
    std::vector<uint8_t> bytes(p.u32Len);
    // Call this before QUIL_VENC_ReleaseStream, since the address points into the encoder's own
    // buffer. A failed copy is recorded as a test failure, but the function still returns u32Len
    // bytes, then zeros.
    EXPECT_EQ(quilrtMemcpy(bytes.data(), reinterpret_cast<void*>(static_cast<uintptr_t>(p.ulPhyAddr)), p.u32Len,
                           QUIL_MEMCPY_DEVICE_TO_HOST),
              0);
    return bytes;
}

bool has_nal(const ZV_VENC_PACK_T& p, std::initializer_list<uint32_t> types) {
    // The scan stops after 64 entries even if the pack reports a larger count. The first info word
    // of an entry is compared as its NAL unit type.
    for (uint32_t i = 0; i < p.u32NaluNum && i < 64; ++i)
        for (uint32_t t : types)
            if (p.stNaluInfo[i].au32Info[0] == t)
                return true;
    return false;
}

// A second context of card 1; the calling thread keeps its own.
quilrtContext second_context() {
    // The current context is saved first and set again after the creation, whatever the creation
    // did to it. The checks do not stop the function, so a failure can come back as null; callers
    // assert on the result, and destroy the context once their threads are done with it.
    quilrtContext mine = nullptr, ctx = nullptr;
    EXPECT_EQ(quilrtGetCurrentContext(&mine), 0);
    EXPECT_EQ(quilrtCreateContext(&ctx, 1), 0);
    EXPECT_EQ(quilrtSetCurrentContext(mine), 0);
    return ctx;
}

// Stops receiving on a channel at scope exit, which ends every call still waiting on it.
struct stop_at_exit {
    // Declare this after the std::async future it protects. Locals are destroyed in reverse order,
    // so the stop runs first and wakes the thread; the future's destructor, which blocks until the
    // thread ends, would otherwise hang when an assertion leaves the test early.
    VENC_CHN chn;
    ~stop_at_exit() { (void)QUIL_VENC_StopRecvFrame(chn); }
};

bool contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

class VencStreamE2E : public suite {
protected:
    void SetUp() override {
        suite::SetUp();
        // A skip or fatal failure inside suite::SetUp returns from that function alone, so its
        // outcome is asked for here before the encoder module is touched.
        if (set_up_ended())
            return;
        ZV_VENC_MOD_ATTR_T mod{};
        mod.enVencType = ZV_VENC_MULTI_ENCODER;
        ASSERT_EQ(QUIL_VENC_Init(&mod), 0);
    }
    void TearDown() override {
        // gtest runs TearDown even when SetUp failed or skipped, hence the check before any
        // encoder call.
        if (rt_e2e::real_card_built() && s_platform) {
            // Clears channels a failed test may have left behind, before the module is shut down.
            // Results are dropped because a test normally leaves few or none of these channels in
            // existence.
            for (VENC_CHN c = 0; c < 4; ++c) {
                (void)QUIL_VENC_StopRecvFrame(c);
                (void)QUIL_VENC_DestroyChn(c);
            }
            (void)QUIL_VENC_Deinit();
        }
        suite::TearDown();
    }
    // Returns void because the ASSERT macros need it; a failure here leaves this helper, not the
    // calling test. A positive `pictures` ends receiving after that many frames, while the default
    // of -1 is for tests that send without such a count.
    static void start(VENC_CHN c, const ZV_VENC_CHN_ATTR_T& a, ZV_S32 pictures = -1) {
        ASSERT_EQ(QUIL_VENC_CreateChn(c, &a), 0);
        ZV_VENC_RECV_PIC_PARAM_T recv{pictures};
        ASSERT_EQ(QUIL_VENC_StartRecvFrame(c, &recv), 0);
    }
    // Waits (bounded) until `n` calls are blocked in the card library.
    static bool blocked(int n) {
        // The trailing space keeps a wanted 1 from matching a count such as 10. The search adds a
        // space to the status text as well, so the entry is also found when it comes last.
        const std::string want = "venc.waiting=" + std::to_string(n) + " ";
        // 60000 rounds of at least 1 ms each give the other thread a minute or more before the
        // wait counts as failed.
        for (int i = 0; i < 60000; ++i) {
            if ((hw("") + " ").find(want) != std::string::npos)
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
};

TEST_F(VencStreamE2E, FramesEncodeIntoStreamsThatDecodeToTheFramesSent) {
    // The last column holds the NAL unit types that mark an IDR picture: 5 in H.264, 19 and 20 in
    // H.265. JPEG has no NAL units, and its empty list turns the IDR checks off.
    const struct {
        const char* name;
        ZV_S32 type;
        tm::codec codec;
        std::initializer_list<uint32_t> idr;
    } cases[] = {
        {"H.264", pt_h264, tm::codec::h264, {5}},
        {"H.265", pt_h265, tm::codec::hevc, {19, 20}},
        {"JPEG", pt_jpeg, tm::codec::jpeg, {}},
    };
    constexpr int frames = 5, idr_at = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(0, attr_of(c.type, 256 * 1024));
        if (c.type == pt_jpeg) {
            ZV_VENC_JPEG_PARAM_T q{};
            q.u32Qfactor = 99;
            ASSERT_EQ(QUIL_VENC_SetJpegParam(0, &q), 0);
        }
        std::vector<uint8_t> stream;
        for (int i = 0; i < frames; ++i) {
            // The request goes in just before picture 3 is sent, so pictures 0 and 3 must be IDR
            // pictures, and 1, 2 and 4 must not.
            if (i == idr_at) {
                ASSERT_EQ(QUIL_VENC_RequestIDR(0, ZV_TRUE), 0);
            }
            // Time stamps and sequence numbers start at different non-zero values and grow by
            // different steps, so a swapped, stale or defaulted field shows up. Picture 3 carries
            // 1120 and 10.
            card_frame f(i, 1000 + 40 * i, 7 + i);
            ASSERT_EQ(QUIL_VENC_SendFrame(0, &f.info, 5000), 0);
            ZV_VENC_STREAM_T st{};
            // Each pack is fetched before the next frame is sent, so the checks below can tie pack
            // i to picture i.
            ASSERT_EQ(QUIL_VENC_GetStream(0, &st, 5000), 0);
            const ZV_VENC_PACK_T& p = st.stPack;
            EXPECT_EQ(p.u64PTS, 1000u + 40 * i);
            EXPECT_EQ(p.u64SeqNum, 7u + i);
            EXPECT_EQ(p.enType, c.type);
            EXPECT_GT(p.u32Len, 0u);
            if (c.idr.size()) {
                const bool idr = i == 0 || i == idr_at;
                EXPECT_EQ(has_nal(p, c.idr), idr) << "picture " << i;
                EXPECT_EQ(p.enCodingType, idr ? 1 : 2) << "picture " << i;
            }
            const std::vector<uint8_t> bytes = pack_bytes(p);
            stream.insert(stream.end(), bytes.begin(), bytes.end());
            ASSERT_EQ(QUIL_VENC_ReleaseStream(0, &st), 0);
        }
        std::string error;
        // The stream is decoded as a whole, because pictures between IDRs are predicted from
        // earlier ones and cannot be decoded alone.
        const auto decoded = tm::reference_decode(c.codec, stream, &error);
        ASSERT_EQ(decoded.size(), static_cast<size_t>(frames)) << error;
        // Planes are compared one by one, so swapped or damaged chroma cannot hide behind good
        // luma. For 8-bit samples 40 dB means a mean squared error of 255 * 255 / 10000, about
        // 6.5.
        for (int i = 0; i < frames; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_GT(tm::psnr(tm::pattern(W, H, 8, i), decoded[i], k), 40.0) << "picture " << i << " plane " << k;
        // Channel 0 has to be gone before the next case creates it again with another codec.
        ASSERT_EQ(QUIL_VENC_StopRecvFrame(0), 0);
        ASSERT_EQ(QUIL_VENC_DestroyChn(0), 0);
    }
}

namespace {

// The RBSP of the first NAL unit of `type` in an Annex B stream (its header of `head` bytes
// dropped, emulation prevention bytes removed); empty when there is none.
std::vector<uint8_t> rbsp_of(const std::vector<uint8_t>& s, bool hevc, uint32_t type) {
    const size_t head = hevc ? 2 : 1;
    // The bound guarantees that the whole header and at least one byte after it lie inside the
    // stream, so the reads below need no further checks.
    for (size_t i = 0; i + 3 + head < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1)
            continue;
        const size_t at = i + 3;
        // H.265 keeps the type in bits 1 to 6 of the first header byte, H.264 in the low five
        // bits. So 0x40 gives 32 in H.265, and 0x67 gives 7 in H.264.
        const uint32_t t = hevc ? (s[at] >> 1) & 0x3F : s[at] & 0x1F;
        if (t != type)
            continue;
        std::vector<uint8_t> out;
        for (size_t k = at + head; k < s.size(); ++k) {
            // Three zero bytes also end the unit: they cannot occur inside one, so they are
            // padding or the start of a four-byte start code. The last unit simply runs to the end
            // of the stream.
            if (k + 2 < s.size() && s[k] == 0 && s[k + 1] == 0 && (s[k + 2] == 1 || s[k + 2] == 0))
                break;  // the next start code
            if (out.size() >= 2 && out[out.size() - 1] == 0 && out[out.size() - 2] == 0 && s[k] == 3)
                continue;
            out.push_back(s[k]);
        }
        return out;
    }
    return {};
}

}  // namespace

// Profile, level, tier and rate control set by their names reach the stream: the H.264 sequence
// parameter set names the profile and level, the H.265 video parameter set the tier and level
// (30 times the level, given with a bit rate); a bit-rate record of 16 kbit/s gives a stream well
// below fixed QP 12's.
TEST_F(VencStreamE2E, ProfileLevelTierAndRateControlByNameReachTheStream) {
    // Returns the joined packs of `frames` pictures and leaves channel 0 destroyed, so calls can
    // follow one another. It uses EXPECT because a lambda that returns a value cannot hold ASSERT
    // macros.
    const auto encode = [&](const ZV_VENC_CHN_ATTR_T& a, int frames) {
        start(0, a);
        std::vector<uint8_t> stream;
        for (int i = 0; i < frames; ++i) {
            card_frame f(i);
            EXPECT_EQ(QUIL_VENC_SendFrame(0, &f.info, 5000), 0);
            ZV_VENC_STREAM_T st{};
            EXPECT_EQ(QUIL_VENC_GetStream(0, &st, 5000), 0);
            const std::vector<uint8_t> bytes = pack_bytes(st.stPack);
            stream.insert(stream.end(), bytes.begin(), bytes.end());
            EXPECT_EQ(QUIL_VENC_ReleaseStream(0, &st), 0);
        }
        EXPECT_EQ(QUIL_VENC_StopRecvFrame(0), 0);
        EXPECT_EQ(QUIL_VENC_DestroyChn(0), 0);
        return stream;
    };
    // H.264 writes the level as ten times its number, so level 3.1 is expected as 31 and level 2.2
    // as 22.
    const struct {
        ZV_VENC_PROFILE_E profile;
        ZV_VENC_LEVEL_E level;
        int profile_idc, level_idc;
    } h264[] = {{ZV_VENC_PROFILE_H264_BASELINE, ZV_VENC_LEVEL_3_1, 66, 31},
                {ZV_VENC_PROFILE_H264_MAIN, ZV_VENC_LEVEL_4, 77, 40},
                {ZV_VENC_PROFILE_H264_HIGH, ZV_VENC_LEVEL_2_2, 100, 22}};
    for (const auto& c : h264) {
        SCOPED_TRACE(testing::Message() << "H.264 profile " << c.profile << " level " << c.level);
        ZV_VENC_CHN_ATTR_T a = attr_of(pt_h264, 256 * 1024);
        a.stVencAttr.enProfile = c.profile;
        a.stVencAttr.enLevel = c.level;
        // Type 7 is the sequence parameter set. Its byte 0 is the profile, byte 1 the constraint
        // flags and byte 2 the level, hence the minimum size of 3.
        const auto sps = rbsp_of(encode(a, 1), false, 7);
        ASSERT_GE(sps.size(), 3u);
        EXPECT_EQ(sps[0], c.profile_idc);
        EXPECT_EQ(sps[2], c.level_idc);
    }
    // Level 4.1 is expected as 4.1 * 30 = 123. The last two rows differ in the tier alone, which
    // shows that the flag follows the tier asked for and not the bit rate.
    const struct {
        ZV_VENC_LEVEL_E level;
        ZV_VENC_TIER_E tier;
        ZV_U32 kbps;
        int level_idc, tier_flag;
    } h265[] = {{ZV_VENC_LEVEL_3, ZV_VENC_TIER_MAIN, 500, 90, 0},
                {ZV_VENC_LEVEL_4_1, ZV_VENC_TIER_HIGH, 30000, 123, 1},  // above the main tier's 20 Mbit/s
                {ZV_VENC_LEVEL_4_1, ZV_VENC_TIER_MAIN, 30000, 123, 0}};
    for (const auto& c : h265) {
        SCOPED_TRACE(testing::Message() << "H.265 level " << c.level << " tier " << c.tier);
        ZV_VENC_CHN_ATTR_T a = attr_of(pt_h265, 256 * 1024);
        a.stVencAttr.enProfile = ZV_VENC_PROFILE_H265_MAIN;
        a.stVencAttr.enLevel = c.level;
        a.stVencAttr.enTier = c.tier;
        // The attributes still carry the fixed QP mode here. The refusal must not leave channel 0
        // in existence, because encode() creates it a few lines below with a bit rate.
        EXPECT_EQ(QUIL_VENC_CreateChn(0, &a), static_cast<ZV_S32>(0x80070214u)) << "a level with a fixed QP";
        a.stRcAttr.enRcMode = ZV_VENC_RC_MODE_H265CBR;
        a.stRcAttr.stH265Cbr = {1000, c.kbps};
        // Type 32 is the video parameter set. Four bytes of fixed fields come first; byte 4 then
        // packs two bits of profile space, the tier flag and five bits of profile. Four
        // compatibility bytes and six constraint bytes follow, which puts the level at byte 15.
        // These offsets hold only once emulation prevention bytes are gone.
        const auto vps = rbsp_of(encode(a, 1), true, 32);
        ASSERT_GE(vps.size(), 16u);
        EXPECT_EQ((vps[4] >> 5) & 1, c.tier_flag);
        EXPECT_EQ(vps[4] & 0x1F, 1) << "main profile";
        EXPECT_EQ(vps[15], c.level_idc);
    }
    ZV_VENC_CHN_ATTR_T fixed = attr_of(pt_h264, 256 * 1024);
    ZV_VENC_CHN_ATTR_T cbr = fixed;
    cbr.stRcAttr.enRcMode = ZV_VENC_RC_MODE_H264CBR;
    cbr.stRcAttr.stH264Cbr = {1000, 16};
    // At 25 pictures a second, 16 kbit/s leaves 640 bits or 80 bytes a picture, about 400 bytes
    // for the five. The check asks merely for less than half the fixed QP size, which leaves room
    // for rate control to overshoot.
    const size_t fixed_bytes = encode(fixed, 5).size(), cbr_bytes = encode(cbr, 5).size();
    EXPECT_LT(cbr_bytes * 2, fixed_bytes) << cbr_bytes << " bytes at 16 kbit/s";
    ZV_VENC_CHN_ATTR_T qp_map = fixed;
    qp_map.stRcAttr.enRcMode = ZV_VENC_RC_MODE_H264QPMAP;
    EXPECT_EQ(QUIL_VENC_CreateChn(0, &qp_map), static_cast<ZV_S32>(0x80070214u)) << "no QP maps here";
    // 8-bit streams only: a 10-bit stream is refused when the channel is set up, not encoded at 8 bits
    for (ZV_S32 type : {pt_h264, pt_h265}) {
        ZV_VENC_CHN_ATTR_T deep = attr_of(type, 256 * 1024);
        deep.stVencAttr.enStrmBitDepth = ZV_VENC_STREAM_BIT_10;
        EXPECT_EQ(QUIL_VENC_CreateChn(0, &deep), static_cast<ZV_S32>(0x80070214u)) << "a 10-bit stream, type " << type;
        EXPECT_EQ(QUIL_VENC_CreateChn(0, &fixed), 0) << "the refusal left no channel behind";
        // The same refusal has to hold for a channel that already exists. Destroying it
        // successfully afterwards shows that the refused change did not remove it.
        EXPECT_EQ(QUIL_VENC_SetChnAttr(0, &deep), static_cast<ZV_S32>(0x80070214u));
        EXPECT_EQ(QUIL_VENC_DestroyChn(0), 0);
    }
}

TEST_F(VencStreamE2E, ReceivingEndsAfterItsPicturesAndPacksGoBackInOrder) {
    start(0, attr_of(pt_h264, 256 * 1024, 30), 3);
    ZV_VENC_STREAM_T st{};
    // Nothing has been sent yet, so the answer is an empty queue; the same call at the end of the
    // test gives the end-of-flow code instead.
    EXPECT_EQ(QUIL_VENC_GetStream(0, &st, 0), ZV_ERR_VENC_QUEUE_EMPTY);
    card_frame f(0);
    ZV_USER_FRAME_INFO_T user{};
    user.stUserFrame = f.info;
    ASSERT_EQ(QUIL_VENC_SendFrame(0, &f.info, 5000), 0);
    // A frame sent through this call uses up one of the three pictures just as SendFrame does,
    // which the status check below relies on.
    ASSERT_EQ(QUIL_VENC_SendFrameEx(0, &user, 5000), 0);  // the user frame's picture
    ASSERT_EQ(QUIL_VENC_SendFrame(0, &f.info, 5000), 0);
    EXPECT_EQ(QUIL_VENC_SendFrame(0, &f.info, 0), ZV_ERR_VENC_NOT_PERM);  // the third was the last
    ZV_VENC_CHN_STATUS_T status{};
    ASSERT_EQ(QUIL_VENC_QueryStatus(0, &status), 0);
    EXPECT_EQ(status.u32LeftStreamFrames, 3u);
    EXPECT_EQ(status.u32LeftRecvPics, 0u);
    const ZV_U32 total = status.u32LeftStreamBytes;

    ZV_VENC_STREAM_T a{}, b{}, c{};
    ASSERT_EQ(QUIL_VENC_GetStream(0, &a, 0), 0);
    ASSERT_EQ(QUIL_VENC_GetStream(0, &b, 0), 0);
    ASSERT_EQ(QUIL_VENC_QueryStatus(0, &status), 0);
    EXPECT_EQ(status.u32LeftStreamFrames, 1u);
    // No pack has been released at this point, so the count of bytes left drops when a pack is
    // fetched, not when it goes back.
    EXPECT_EQ(status.u32LeftStreamBytes, total - a.stPack.u32Len - b.stPack.u32Len);
    EXPECT_NE(a.stPack.ulPhyAddr, b.stPack.ulPhyAddr);
    EXPECT_EQ(QUIL_VENC_ReleaseStream(0, &b), ZV_ERR_VENC_ILLEGAL_PARAM);  // a goes back first
    ASSERT_EQ(QUIL_VENC_ReleaseStream(0, &a), 0);
    EXPECT_EQ(QUIL_VENC_ReleaseStream(0, &a), ZV_ERR_VENC_ILLEGAL_PARAM);  // not twice
    ASSERT_EQ(QUIL_VENC_ReleaseStream(0, &b), 0);
    ASSERT_EQ(QUIL_VENC_GetStream(0, &c, 0), 0);
    ASSERT_EQ(QUIL_VENC_QueryStatus(0, &status), 0);
    EXPECT_EQ(status.u32LeftStreamFrames, 0u);
    // All three pictures are in and their packs fetched, so no pack can ever follow. That holds
    // although c has not been released yet.
    EXPECT_EQ(QUIL_VENC_GetStream(0, &st, 0), ZV_ERR_VENC_FLOW_END);
    // A timeout of -1 waits without limit while a pack may still come; here it has to return at
    // once, or the test would hang.
    EXPECT_EQ(QUIL_VENC_GetStream(0, &st, -1), ZV_ERR_VENC_FLOW_END);
    ASSERT_EQ(QUIL_VENC_ReleaseStream(0, &c), 0);
}

TEST_F(VencStreamE2E, AWaitingGetStreamIsWokenByAFrameFromASecondContext) {
    start(0, attr_of(pt_h264, 256 * 1024, 30));
    quilrtContext ctx = second_context();
    ASSERT_TRUE(ctx);
    auto waiting = std::async(std::launch::async, [ctx] {
        // The current context belongs to a thread, so the new thread has to set one before it
        // calls the encoder.
        quilrtSetCurrentContext(ctx);
        ZV_VENC_STREAM_T st{};
        const ZV_S32 rc = QUIL_VENC_GetStream(0, &st, -1);
        return std::make_pair(rc, st);
    });
    stop_at_exit stop{0};
    // The frame may be sent only once the other thread is blocked. Otherwise GetStream could find
    // a pack ready and the wake-up would go untested.
    ASSERT_TRUE(blocked(1)) << hw("");
    card_frame f(1, 55, 66);
    ASSERT_EQ(QUIL_VENC_SendFrame(0, &f.info, 5000), 0);
    // The bounded wait turns a missed wake-up into a test failure, where a plain get() would block
    // for good.
    ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
    auto [rc, st] = waiting.get();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(st.stPack.u64PTS, 55u);
    // The pack was fetched on the other thread and is released on this one: it belongs to the
    // channel, not to the thread or context that took it.
    EXPECT_EQ(QUIL_VENC_ReleaseStream(0, &st), 0);

    // a waiting call also ends when receiving stops
    auto stopped = std::async(std::launch::async, [ctx] {
        quilrtSetCurrentContext(ctx);
        ZV_VENC_STREAM_T s{};
        return QUIL_VENC_GetStream(0, &s, -1);
    });
    stop_at_exit stop_again{0};
    ASSERT_TRUE(blocked(1)) << hw("");
    ASSERT_EQ(QUIL_VENC_StopRecvFrame(0), 0);
    ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
    // Receiving was stopped by hand and not by a picture count, so the woken call reports an empty
    // queue and not the end of the flow.
    EXPECT_EQ(stopped.get(), ZV_ERR_VENC_QUEUE_EMPTY);
    // Destroyed last, after both threads that had it current have returned.
    quilrtDestroyContext(ctx);
}

TEST_F(VencStreamE2E, AFullStreamBufferHoldsTheSenderBackUntilPacksAreReleased) {
    start(0, attr_of(pt_jpeg, 8192));
    card_frame f(2);
    int queued = 0;
    ZV_S32 rc = 0;
    // With a timeout of 0 a full buffer is reported at once. The limit of 20 ends the loop if the
    // buffer never fills, and rc is then 0, so the next check fails.
    while (queued < 20 && (rc = QUIL_VENC_SendFrame(0, &f.info, 0)) == 0)
        ++queued;
    ASSERT_EQ(rc, ZV_ERR_VENC_BUF_FULL);
    ASSERT_GE(queued, 1);
    quilrtContext ctx = second_context();
    ASSERT_TRUE(ctx);
    // The frame is captured by reference, which works because f is declared before the future and
    // so outlives the thread. The 30 second timeout lies below the 60 second wait further down, so
    // a sender that never gets room still reports its own code.
    auto sender = std::async(std::launch::async, [ctx, &f] {
        quilrtSetCurrentContext(ctx);
        return QUIL_VENC_SendFrame(0, &f.info, 30000);
    });
    stop_at_exit stop{0};
    ASSERT_TRUE(blocked(1)) << hw("");
    // Takes exactly the packs queued before the sender blocked. What is left afterwards is the
    // sender's own pack, fetched below.
    for (int i = 0; i < queued; ++i) {
        ZV_VENC_STREAM_T st{};
        ASSERT_EQ(QUIL_VENC_GetStream(0, &st, 0), 0);
        ASSERT_EQ(QUIL_VENC_ReleaseStream(0, &st), 0);
    }
    ASSERT_EQ(sender.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(sender.get(), 0);
    ZV_VENC_STREAM_T st{};
    ASSERT_EQ(QUIL_VENC_GetStream(0, &st, 5000), 0);
    // A JPEG picture starts with the marker bytes FF D8.
    EXPECT_EQ(pack_bytes(st.stPack)[0], 0xFF);  // a JPEG picture
    EXPECT_EQ(QUIL_VENC_ReleaseStream(0, &st), 0);
    quilrtDestroyContext(ctx);
}

TEST_F(VencStreamE2E, SelectGrpNamesTheChannelsWithPacks) {
    start(0, attr_of(pt_h264, 256 * 1024, 30));
    start(1, attr_of(pt_h265, 256 * 1024, 30));
    ASSERT_EQ(QUIL_VENC_SelectGrpAddChn(3, 0), 0);
    ASSERT_EQ(QUIL_VENC_SelectGrpAddChn(3, 1), 0);
    ZV_CHN_STREAM_STATUS_T sel{};
    EXPECT_EQ(QUIL_VENC_SelectGrp(3, &sel, 0), ZV_ERR_VENC_QUEUE_EMPTY);
    card_frame f(0);
    ASSERT_EQ(QUIL_VENC_SendFrame(1, &f.info, 5000), 0);
    ASSERT_EQ(QUIL_VENC_SelectGrp(3, &sel, 5000), 0);
    ASSERT_EQ(sel.u32TotalChnNum, 1u);
    EXPECT_EQ(sel.au32ChnIndex[0], 1u);
    EXPECT_EQ(sel.aenChnCodecType[0], pt_h265);
    ASSERT_EQ(QUIL_VENC_SendFrame(0, &f.info, 5000), 0);
    // Selecting does not take packs: channel 1's pack is still unfetched, so both channels are
    // named now. Channel 0 is listed first although channel 1 had its pack earlier.
    ASSERT_EQ(QUIL_VENC_SelectGrp(3, &sel, -1), 0);
    ASSERT_EQ(sel.u32TotalChnNum, 2u);
    EXPECT_EQ(sel.au32ChnIndex[0], 0u);
    EXPECT_EQ(sel.aenChnCodecType[0], pt_h264);
    EXPECT_EQ(sel.au32ChnIndex[1], 1u);
    for (VENC_CHN c : {0, 1}) {
        ZV_VENC_STREAM_T st{};
        ASSERT_EQ(QUIL_VENC_GetStream(c, &st, 0), 0);
        ASSERT_EQ(QUIL_VENC_ReleaseStream(c, &st), 0);
    }
    EXPECT_EQ(QUIL_VENC_SelectGrp(3, &sel, 0), ZV_ERR_VENC_QUEUE_EMPTY);
}

TEST_F(VencStreamE2E, UserDataThatWasSetShowsUpInTheNextPack) {
    start(0, attr_of(pt_h264, 256 * 1024, 30));
    std::vector<uint8_t> data;
    for (char ch : std::string("quil user data, 0 0 0 1 inside"))
        data.push_back(static_cast<uint8_t>(ch));
    data.insert(data.end(), {0, 0, 1, 0, 0, 0});  // start-code lookalikes get emulation prevention
    ZV_VENC_USR_DATA_T usr{ZV_TRUE, data.data(), static_cast<ZV_U32>(data.size())};
    ASSERT_EQ(QUIL_VENC_SetUsrData(0, &usr), 0);
    // The first 15 bytes are the text "quil user data,". They contain no zero byte, so emulation
    // prevention leaves them alone and they can be searched for as they are; the tail with real
    // zeros could not.
    const std::vector<uint8_t> text(data.begin(), data.begin() + 15);
    std::vector<uint8_t> stream;
    for (int i = 0; i < 2; ++i) {
        card_frame f(i);
        ASSERT_EQ(QUIL_VENC_SendFrame(0, &f.info, 5000), 0);
        ZV_VENC_STREAM_T st{};
        ASSERT_EQ(QUIL_VENC_GetStream(0, &st, 5000), 0);
        const auto bytes = pack_bytes(st.stPack);
        EXPECT_EQ(contains(bytes, text), i == 0) << "pack " << i;
        // Type 6 is the H.264 unit for supplemental information, where user data travels.
        EXPECT_EQ(has_nal(st.stPack, {6}), i == 0);  // ours (and the encoder's own) in the first only
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        ASSERT_EQ(QUIL_VENC_ReleaseStream(0, &st), 0);
    }
    std::string error;
    // Two decoded pictures show that the start-code lookalikes in the user data did not split the
    // stream in the wrong place.
    EXPECT_EQ(tm::reference_decode(tm::codec::h264, stream, &error).size(), 2u) << error;
}

TEST_F(VencStreamE2E, FramesOutsideCardMemoryOrOfAnotherShapeAreRefused) {
    start(0, attr_of(pt_h264, 256 * 1024, 30));
    const long long frames = counter("venc.frames");
    // Each case spoils one property of a valid frame. The block has 4608 bytes and chroma needs
    // 1536 from offset 3072. Moving it by 64 * 24 - 64 = 1472 starts it at 4544, leaving room for
    // one row of 24. A chroma stride of 128 likewise needs far more than those 1536 bytes.
    const struct {
        const char* name;
        void (*change)(ZV_VIDEO_FRAME_T&);
        ZV_S32 rc;
    } cases[] = {
        {"chroma plane running past the block", [](ZV_VIDEO_FRAME_T& v) { v.u64PhyAddr[1] += W * H / 2 - 64; },
         ZV_ERR_VENC_ILLEGAL_PARAM},
        {"luma plane not card memory", [](ZV_VIDEO_FRAME_T& v) { v.u64PhyAddr[0] = 0x10; }, ZV_ERR_VENC_ILLEGAL_PARAM},
        {"no chroma plane", [](ZV_VIDEO_FRAME_T& v) { v.u64PhyAddr[1] = 0; }, ZV_ERR_VENC_ILLEGAL_PARAM},
        {"stride below the width", [](ZV_VIDEO_FRAME_T& v) { v.u32PicStride[0] = W - 2; }, ZV_ERR_VENC_ILLEGAL_PARAM},
        {"stride running past the block", [](ZV_VIDEO_FRAME_T& v) { v.u32PicStride[1] = 2 * W; }, ZV_ERR_VENC_ILLEGAL_PARAM},
        {"another size", [](ZV_VIDEO_FRAME_T& v) { v.u32Width = W - 16; }, ZV_ERR_VENC_ILLEGAL_PARAM},
        {"a format not encodable", [](ZV_VIDEO_FRAME_T& v) { v.enImgFormat = ZV_FORMAT_YUV400; }, ZV_ERR_VENC_NOT_SUPPORT},
        // the encoder takes 8-bit pictures only, compressed or not
        {"a 10-bit frame", [](ZV_VIDEO_FRAME_T& v) { v.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(42); }, ZV_ERR_VENC_NOT_SUPPORT},
        {"a compressed 10-bit frame",
         [](ZV_VIDEO_FRAME_T& v) {
             v.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(42);
             v.stCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSY;
             v.stCompressInfo.u32CompressLevel = 4;
         },
         ZV_ERR_VENC_NOT_SUPPORT},
        {"a lossless compressed frame", [](ZV_VIDEO_FRAME_T& v) { v.stCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSLESS; },
         ZV_ERR_VENC_NOT_SUPPORT},
    };
    for (const auto& c : cases) {
        // A fresh frame for each case, so that changes do not add up and a code can be tied to one
        // cause.
        card_frame f(0);
        c.change(f.info.stVFrame);
        EXPECT_EQ(QUIL_VENC_SendFrame(0, &f.info, 0), c.rc) << c.name;
    }
    // Refused frames must not reach the encoding engine's frame count.
    EXPECT_EQ(counter("venc.frames"), frames);
    // the fault switch fails one picture; the next starts with an IDR
    ASSERT_EQ(hw("venc.fail_next", "1"), "ok");
    card_frame f(0);
    EXPECT_EQ(QUIL_VENC_SendFrame(0, &f.info, 0), ZV_ERR_VENC_RUN_ERROR);
    ASSERT_EQ(QUIL_VENC_SendFrame(0, &f.info, 5000), 0);
    ZV_VENC_STREAM_T st{};
    ASSERT_EQ(QUIL_VENC_GetStream(0, &st, 0), 0);
    EXPECT_TRUE(has_nal(st.stPack, {5}));
    // The picture made to fail is not counted, so the count has grown by the one good picture.
    EXPECT_EQ(counter("venc.frames"), frames + 1);
    EXPECT_EQ(counter("venc.packs"), counter("venc.frames"));
    EXPECT_EQ(QUIL_VENC_ReleaseStream(0, &st), 0);
}

TEST_F(VencStreamE2E, JpegEncodeOneFrameWritesAPictureIntoTheCallersBuffer) {
    card_frame f(4);
    card_block out(64 * 1024);
    ASSERT_TRUE(out.ok());
    ZV_JPEG_ENCODE_ONCE_PARAMS_T p{};
    p.u32Width = W;
    p.u32Height = H;
    p.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;  // NV12
    p.u32PicStride[0] = p.u32PicStride[1] = W;
    p.u64PhyAddr[0] = f.block.phy();
    p.u64PhyAddr[1] = f.block.phy() + W * H;
    p.ulPhyAddr = out.phy();
    // The length works both ways: it goes in as the room in the output block and comes back as the
    // size of the picture.
    p.u32Len = static_cast<ZV_U32>(out.size());
    p.stJpegParam.u32Qfactor = 99;
    ASSERT_EQ(QUIL_VENC_JpegEncodeOneFrame(&p), 0);
    ASSERT_GT(p.u32Len, 0u);
    ASSERT_LT(p.u32Len, out.size());
    std::vector<uint8_t> jpeg = out.get();
    jpeg.resize(p.u32Len);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    std::string error;
    const auto pics = tm::reference_decode(tm::codec::jpeg, jpeg, &error);
    ASSERT_EQ(pics.size(), 1u) << error;
    for (int k = 0; k < 3; ++k)
        EXPECT_GT(tm::psnr(tm::pattern(W, H, 8, 4), pics[0], k), 40.0) << "plane " << k;

    // a buffer too small gets the buffer code, and nothing is written into it
    card_block small(256);
    ASSERT_TRUE(small.ok());
    // The fill pattern makes a stray write visible when the block is read back.
    ASSERT_EQ(small.put(std::vector<uint8_t>(256, 0xEE)), 0);
    ZV_JPEG_ENCODE_ONCE_PARAMS_T q = p;
    q.ulPhyAddr = small.phy();
    // The copied length has to be replaced, because the first call overwrote it with the size of
    // its picture.
    q.u32Len = 256;
    EXPECT_EQ(QUIL_VENC_JpegEncodeOneFrame(&q), ZV_ERR_VENC_BUF_SIZE);
    EXPECT_EQ(small.get(), std::vector<uint8_t>(256, 0xEE));
    // an output range past its block is refused
    q.u32Len = 4096;
    // The claimed 4096 bytes exceed the 256-byte block, so this is a bad argument and gets a
    // different code from a buffer that is valid but too small.
    EXPECT_EQ(QUIL_VENC_JpegEncodeOneFrame(&q), ZV_ERR_VENC_ILLEGAL_PARAM);
}

}  // namespace
