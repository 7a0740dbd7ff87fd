// The decoder library's stream side over streams of the test stream writer: complete JPEG
// images in a packet, picture starts of H.264/HEVC streams, the SPS pre-parser, frame-rate
// control and the VUI queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quil_test_media.hpp"
#include "vdec_codes.h"
#include "vdec_inputd.h"
#include "vdec_jpeg_scan.h"
#include "vdec_log.h"
#include "vdec_outputf.h"
#include "vdec_preparse.h"
#include "vdec_sys_shim.hpp"
#include "vdec_vui.h"

namespace media = quil::test::media;

namespace {

using bytes = std::vector<ZV_U8>;

bytes jpeg(int w = 32, int h = 24, int index = 0) {
    const media::stream s = media::write_jpeg(w, h, 80, 2, 2, false, index);
    EXPECT_TRUE(s.ok()) << s.error;
    return s.bytes;
}

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts)
        for (ZV_U8 c : p) out.push_back(c);
    return out;
}

// The image with a segment inserted right after its SOI.
bytes with_segment(const bytes& img, ZV_U8 code, const bytes& payload) {
    bytes out;
    out.reserve(img.size() + payload.size() + 4);
    out.push_back(img[0]);
    out.push_back(img[1]);
    out.push_back(0xFF);
    out.push_back(code);
    out.push_back(static_cast<ZV_U8>((payload.size() + 2) >> 8));
    out.push_back(static_cast<ZV_U8>(payload.size() + 2));
    for (ZV_U8 c : payload) out.push_back(c);
    for (size_t k = 2; k < img.size(); ++k) out.push_back(img[k]);
    return out;
}

// The image with its SOF0 marker turned into SOF2 (the scans read markers only).
bytes as_progressive(bytes img) {
    for (size_t i = 0; i + 1 < img.size(); ++i)
        if (img[i] == 0xFF && img[i + 1] == 0xC0) {
            img[i + 1] = 0xC2;
            break;
        }
    return img;
}

struct scan_result {
    ZV_S32 count_ret;
    ZV_S32 images;
    ZV_U32 last_eoi;
    ZV_S32 next_ret;
    ZV_U32 next_len;
};

scan_result scan(const bytes& b) {
    ZV_VDEC_GRP_OBJ_T grp{};
    scan_result r{};
    r.count_ret = ZV_Vdec_JpegImageCount(&grp, b.data(), static_cast<ZV_U32>(b.size()), &r.last_eoi, b.data(),
                                         static_cast<ZV_U32>(b.size()));
    r.images = grp.s32JpegImageNum;
    r.next_ret = ZV_Vdec_JpegImageNext(b.data(), static_cast<ZV_U32>(b.size()), &r.next_len, b.data(),
                                       static_cast<ZV_U32>(b.size()));
    return r;
}

}  // namespace

TEST(vdec_jpeg_scan, images_in_a_packet) {
    const bytes a = jpeg(32, 24, 0), b = jpeg(48, 16, 1);
    const bytes small = jpeg(8, 8, 2);
    const bytes thumb_payload = cat({bytes{'J', 'F', 'X', 'X', 0x00, 0x10}, small});
    const bytes with_thumb = with_segment(a, 0xE0, thumb_payload);
    const bytes exif_payload = cat({bytes{'E', 'x', 'i', 'f', 0, 0}, small});
    const bytes with_exif = with_segment(a, 0xE1, exif_payload);
    const bytes pa = as_progressive(a), pb = as_progressive(b);
    const bytes cut(a.begin(), a.end() - 2);
    bytes app0_tail = a;
    app0_tail.push_back(0xFF);
    app0_tail.push_back(0xE0);

    struct row {
        const char* name;
        bytes data;
        scan_result want;
    };
    const std::vector<row> rows = {
        {"one baseline", a, {0, 1, static_cast<ZV_U32>(a.size() - 2), 0, static_cast<ZV_U32>(a.size())}},
        {"two baseline", cat({a, b}), {0, 2, static_cast<ZV_U32>(a.size() + b.size() - 2), 0, static_cast<ZV_U32>(a.size())}},
        {"JFXX thumbnail", with_thumb,
         {0, 1, static_cast<ZV_U32>(with_thumb.size() - 2), 0, static_cast<ZV_U32>(with_thumb.size())}},
        {"EXIF thumbnail", with_exif,
         {0, 1, static_cast<ZV_U32>(with_exif.size() - 2), 0, static_cast<ZV_U32>(with_exif.size())}},
        {"cut before EOI", cut, {-1, 0, 0, -1, 0}},
        {"APP0 after a complete image", app0_tail,
         {-1, 1, static_cast<ZV_U32>(a.size() - 2), 0, static_cast<ZV_U32>(a.size())}},
        // two progressive images: each ends at its own EOI
        {"two progressive", cat({pa, pb}),
         {0, 2, static_cast<ZV_U32>(pa.size() + pb.size() - 2), 0, static_cast<ZV_U32>(pa.size())}},
        {"progressive then baseline", cat({pa, b}),
         {0, 2, static_cast<ZV_U32>(pa.size() + b.size() - 2), 0, static_cast<ZV_U32>(pa.size())}},
        {"empty", bytes{}, {-1, 0, 0, -1, 0}},
        {"APP1 length past the end", bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 0x01}, {-1, 0, 0, -1, 0}},
        {"APP1 length bytes cut", bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x40}, {-1, 0, 0, -1, 0}},
        {"SOF2 length past the end", bytes{0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x20, 0xFF, 0xD9}, {-1, 0, 0, -1, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const scan_result got = scan(r.data);
        EXPECT_EQ(got.count_ret, r.want.count_ret);
        EXPECT_EQ(got.images, r.want.images);
        EXPECT_EQ(got.last_eoi, r.want.last_eoi);
        EXPECT_EQ(got.next_ret, r.want.next_ret);
        EXPECT_EQ(got.next_len, r.want.next_len);
    }
}

TEST(vdec_jpeg_scan, next_image_walks_a_packet_and_the_ring_wraps) {
    const bytes a = jpeg(32, 24, 0), b = jpeg(16, 16, 1), c = jpeg(24, 8, 2);
    const bytes all = cat({a, b, c});
    ZV_VDEC_GRP_OBJ_T grp{};
    grp.s32JpegImageNum = 1;  // the count adds to what the group holds
    ZV_U32 pos = 0;
    EXPECT_EQ(ZV_Vdec_JpegImageCount(&grp, all.data(), static_cast<ZV_U32>(all.size()), &pos, all.data(),
                                     static_cast<ZV_U32>(all.size())),
              0);
    EXPECT_EQ(grp.s32JpegImageNum, 4);
    std::vector<ZV_U32> lens;
    ZV_U32 off = 0, len = 0;
    while (off < all.size() && ZV_Vdec_JpegImageNext(all.data() + off, static_cast<ZV_U32>(all.size() - off), &len,
                                                     all.data() + off, static_cast<ZV_U32>(all.size() - off)) == 0) {
        lens.push_back(len);
        off += len;
    }
    EXPECT_EQ(lens, (std::vector<ZV_U32>{static_cast<ZV_U32>(a.size()), static_cast<ZV_U32>(b.size()),
                                         static_cast<ZV_U32>(c.size())}));
    // The same image stored across a ring's end.
    bytes ring(a.size() + 100, 0x00);
    const size_t start = ring.size() - 37;
    for (size_t k = 0; k < a.size(); ++k) ring[(start + k) % ring.size()] = a[k];
    ZV_VDEC_GRP_OBJ_T g2{};
    EXPECT_EQ(ZV_Vdec_JpegImageCount(&g2, ring.data() + start, static_cast<ZV_U32>(a.size()), &pos, ring.data(),
                                     static_cast<ZV_U32>(ring.size())),
              0);
    EXPECT_EQ(g2.s32JpegImageNum, 1);
    EXPECT_EQ(ZV_Vdec_JpegImageNext(ring.data() + start, static_cast<ZV_U32>(a.size()), &len, ring.data(),
                                    static_cast<ZV_U32>(ring.size())),
              0);
    EXPECT_EQ(len, a.size());
}

TEST(vdec_preparse, last_start_code) {
    const bytes s = {0x00, 0x00, 0x01, 0x65, 0x00, 0x00, 0x00, 0x01, 0x41};
    ZV_U32 zc = 9;
    EXPECT_EQ(ZV_VdecFindLastStartCode(s.data(), static_cast<ZV_U32>(s.size()), &zc), 4u);
    EXPECT_EQ(zc, 3u);
    EXPECT_EQ(ZV_VdecFindLastStartCode(s.data(), 4, &zc), 0u);
    const bytes t = {0x65, 0x00, 0x00, 0x01, 0x41};
    EXPECT_EQ(ZV_VdecFindLastStartCode(t.data(), static_cast<ZV_U32>(t.size()), &zc), 1u);
    EXPECT_EQ(zc, 2u);
    EXPECT_EQ(ZV_VdecFindLastStartCode(nullptr, 4, &zc), 0u);
}

// For every picture of generated streams, the bytes up to its end (and a little of the next)
// have their last picture start inside that picture, at a slice starting a picture; a JPEG
// payload type gives 0.
TEST(vdec_preparse, picture_starts_of_generated_streams) {
    struct row {
        media::codec c;
        ZV_S32 pt;
    };
    for (const row r : {row{media::codec::h264, PT_H264}, row{media::codec::hevc, PT_H265}}) {
        SCOPED_TRACE(r.pt);
        const media::stream s = media::write_stream({r.c, 64, 48, 6, 3, 24});
        ASSERT_TRUE(s.ok()) << s.error;
        ASSERT_EQ(s.units.size(), 6u);
        for (size_t k = 1; k < s.units.size(); ++k) {
            const media::access_unit& u = s.units[k];
            const ZV_U32 end = static_cast<ZV_U32>(u.offset + u.size);
            const ZV_U32 pos = ZV_VdecFindLastPicStart(s.bytes.data(), end, r.pt);
            EXPECT_GE(pos, u.offset) << "picture " << k;
            EXPECT_LT(pos, end) << "picture " << k;
            ZV_U32 zc = 0;
            const ZV_U32 sc = ZV_VdecFindLastStartCode(s.bytes.data(), pos + 4, &zc);
            EXPECT_EQ(sc, pos);
            EXPECT_EQ(ZV_VdecNalFirstSliceCheck(s.bytes.data(), pos + zc + 1, r.pt), 1) << "picture " << k;
            if (!u.key) {
                EXPECT_EQ(pos, u.offset) << "picture " << k;
            }
            // the next picture's first two bytes are not yet a NAL header: still this picture
            if (k + 1 < s.units.size()) {
                EXPECT_EQ(ZV_VdecFindLastPicStart(s.bytes.data(), end + 2, r.pt), pos) << "picture " << k;
            }
            EXPECT_EQ(ZV_VdecFindLastPicStart(s.bytes.data(), end, 26), 0u);
        }
    }
}

TEST(vdec_preparse, h264_sps) {
    const media::stream s = media::write_stream({media::codec::h264, 100, 50, 1, 0, 24});
    ASSERT_TRUE(s.ok()) << s.error;
    // the first NAL unit of type 7
    size_t sps = 0, sps_end = 0;
    for (size_t i = 0; i + 4 < s.bytes.size(); ++i)
        if (s.bytes[i] == 0 && s.bytes[i + 1] == 0 && s.bytes[i + 2] == 1) {
            if (sps != 0) {
                sps_end = i;
                break;
            }
            if ((s.bytes[i + 3] & 0x1F) == 7) sps = i + 3;
        }
    ASSERT_GT(sps_end, sps);
    bytes unit(s.bytes.begin() + sps - 3, s.bytes.begin() + sps_end);
    while (unit.size() < 16) unit.push_back(0);  // trailing zeros are allowed after a NAL unit
    ZV_VDEC_SPS_INFO_T info{};
    ASSERT_EQ(ZV_Vdec_ParserH264Sps(unit.data(), static_cast<ZV_U32>(unit.size()), &info), 0);
    EXPECT_EQ(info.u16Width, 100);
    EXPECT_EQ(info.u16Height, 50);
    EXPECT_NE(info.u8ProfileIdc, 0);

    // Hand-made: baseline 1920x1080 (68 map units, bottom crop 4), SAR idc 1.
    // profile 66, constraint 0xC0, level 40, sps id 0, log2_max_frame_num-4 0, poc type 2,
    // refs 1, gaps 0, width-1 119, height-1 67, frame_mbs_only 1, direct8x8 1, crop 1 (0 0 0 4),
    // vui 1, aspect 1, idc 1.
    const bytes hand = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x28, 0xDA, 0x01, 0xE0, 0x08, 0x9F, 0x97, 0x01,
                        0x00, 0x00, 0x00, 0x00};
    ZV_VDEC_SPS_INFO_T h{};
    ASSERT_EQ(ZV_Vdec_ParserH264Sps(hand.data(), static_cast<ZV_U32>(hand.size()), &h), 0);
    EXPECT_EQ(h.u16Width, 1920);
    EXPECT_EQ(h.u16Height, 1080);
    EXPECT_EQ(h.u8ProfileIdc, 66);
    EXPECT_EQ(h.u8Constraint, 0xC0);
    EXPECT_EQ(h.u32SarWidth, 1u);
    EXPECT_EQ(h.u32SarHeight, 1u);

    bytes pps = hand;
    pps[4] = 0x68;
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_ParserH264Sps(pps.data(), static_cast<ZV_U32>(pps.size()), &h)),
              ZV_ERR_VDEC_STRM_ERROR);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_ParserH264Sps(hand.data(), 15, &h)), ZV_ERR_VDEC_STRM_ERROR);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_ParserH264Sps(nullptr, 20, &h)), ZV_ERR_VDEC_NULL_PTR);
}

TEST(vdec_frame_rate, prepare_and_keep_or_drop) {
    struct row {
        ZV_F32 src, dst;
        ZV_U32 ctrl;
        ZV_U32 prepare;
        std::vector<ZV_U32> kept;  // of pictures 0..10 (decoded count at the call)
    };
    const std::vector<row> rows = {
        {25.0f, 10.0f, 1, 0, {0, 3, 5, 8, 10}},
        {30.0f, 15.0f, 1, 0, {0, 2, 4, 6, 8, 10}},
        {30.0f, 30.0f, 1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {29.97f, 10.0f, 1, 0, {0, 3, 6, 9}},
        {25.0f, 10.0f, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},  // no control: all kept
        {30.0f, 60.0f, 1, static_cast<ZV_U32>(ZV_ERR_VDEC_NOT_PERM), {}},
        {30.0f, 60.0f, 0, static_cast<ZV_U32>(ZV_ERR_VDEC_NOT_PERM), {}},
        {30.0f, 0.0f, 1, static_cast<ZV_U32>(ZV_ERR_VDEC_NOT_PERM), {}},
        {0.0f, 0.0f, 1, static_cast<ZV_U32>(ZV_ERR_VDEC_NOT_PERM), {}},
        {0.0f, 0.0f, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.src << " -> " << r.dst << " ctrl " << r.ctrl);
        ZV_VDEC_GRP_OBJ_T g{};
        g.uMaxChnNum = 2;
        g.f32SrcFrmRate = r.src;
        g.f32DstFrmRate[1] = r.dst;
        g.stChn[1].bFrmRateCtrl = r.ctrl;
        g.bOutputEnable[1] = 1;
        EXPECT_EQ(static_cast<ZV_U32>(ZvVdecFrmRatePrepare(3, &g)), r.prepare);
        if (r.prepare != 0) continue;
        std::vector<ZV_U32> kept;
        for (ZV_U64 n = 0; n <= 10; ++n) {
            g.u64DecodedNum = n;
            ZV_U32 flags[3] = {7, 7, 7};
            ASSERT_EQ(ZvVdecChnFrmRateCtrl(3, &g, flags), 0);
            EXPECT_EQ(flags[0], 7u);  // a disabled output's entry stays
            EXPECT_EQ(flags[2], 7u);  // beyond uMaxChnNum
            if (flags[1]) kept.push_back(static_cast<ZV_U32>(n));
        }
        EXPECT_EQ(kept, r.kept);
    }
    EXPECT_EQ(static_cast<ZV_U32>(ZvVdecFrmRatePrepare(0, nullptr)), ZV_ERR_VDEC_NULL_PTR);
    ZV_VDEC_GRP_OBJ_T g{};
    EXPECT_EQ(static_cast<ZV_U32>(ZvVdecChnFrmRateCtrl(0, &g, nullptr)), ZV_ERR_VDEC_NULL_PTR);
}

// Output pacing looks at the enabled channels' frames in order: one without a presentation time
// is passed over, a missing one is refused by name, and the first with a time needs the system
// time (which a process off the card cannot read: its failure is returned).
TEST(vdec_frame_rate, output_pacing_takes_the_first_timed_frame) {
    static std::vector<std::string> lines;
    lines.clear();
    ZV_VdecLogSetTap([](ZV_S32, const ZV_CHAR* line) { lines.emplace_back(line); });
    auto logged = [](const char* text) {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    ZV_VDEC_GRP_OBJ_T g{};
    g.uMaxChnNum = 3;
    g.bOutputEnable[0] = g.bOutputEnable[2] = 1;
    ZV_VDEC_FRAME_REC_T untimed{}, timed{};
    timed.stFrame.stVFrame.u64PTS = 5000000;
    ZV_VOID* frames[3] = {&untimed, nullptr, &untimed};  // channel 1 is disabled
    EXPECT_EQ(ZvVdecOutputFrameDelay(3, &g, frames), 0);
    frames[2] = &timed;
    const ZV_S32 rc = ZvVdecOutputFrameDelay(3, &g, frames);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(logged("VdGrp=3, ZV_SYS_GetCurPTS return:")) << rc;
    frames[0] = nullptr;
    EXPECT_EQ(static_cast<ZV_U32>(ZvVdecOutputFrameDelay(3, &g, frames)), ZV_ERR_VDEC_NULL_PTR);
    EXPECT_TRUE(logged("VdGrp=3, VdChn=0, pstGrpOutput->pstDecFrameObj[ci] == NULL"));
    EXPECT_EQ(static_cast<ZV_U32>(ZvVdecOutputFrameDelay(3, nullptr, frames)), ZV_ERR_VDEC_NULL_PTR);
    EXPECT_EQ(static_cast<ZV_U32>(ZvVdecOutputFrameDelay(3, &g, nullptr)), ZV_ERR_VDEC_NULL_PTR);
    EXPECT_TRUE(logged("VdGrp=3, pstGrpOutput ptr == NULL!"));
    ZV_VdecLogSetTap(nullptr);
}

TEST(vdec_vui_queue, order_overwrite_and_reset) {
    ZV_VDEC_VUI_QUEUE_T q{};
    ZV_VDEC_VUI_BATCH_T batch{};
    ASSERT_EQ(ZV_Vdec_VuiQueue_Creat(2, &q), 0);
    ZV_VDEC_VUI_PARAM_T out{};
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_VuiQueue_Read(2, &q, &out)), ZV_ERR_VDEC_QUEUE_EMPTY);
    auto record = [](ZV_U8 tag) {
        ZV_VDEC_VUI_PARAM_T v{};
        std::memset(&v, tag, sizeof(v));
        return v;
    };
    auto tag_of = [](const ZV_VDEC_VUI_PARAM_T& v) { return reinterpret_cast<const ZV_U8*>(&v)[0]; };
    // a batch of three, read four times
    for (ZV_U8 k = 0; k < 3; ++k) batch.stVui[k] = record(static_cast<ZV_U8>(k + 1));
    batch.InVuiCnt = 3;
    ASSERT_EQ(ZV_Vdec_VuiQueue_Write(2, &q, &batch), 0);
    for (ZV_U8 k = 1; k <= 3; ++k) {
        ASSERT_EQ(ZV_Vdec_VuiQueue_Read(2, &q, &out), 0);
        EXPECT_EQ(tag_of(out), k);
        EXPECT_EQ(std::memcmp(&out, &batch.stVui[k - 1], sizeof(out)), 0);
    }
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_VuiQueue_Read(2, &q, &out)), ZV_ERR_VDEC_QUEUE_EMPTY);
    // six records (four, then two) without reading: records three to six remain
    for (ZV_U8 k = 0; k < 4; ++k) batch.stVui[k] = record(static_cast<ZV_U8>(10 + k + 1));
    batch.InVuiCnt = 4;
    ASSERT_EQ(ZV_Vdec_VuiQueue_Write(2, &q, &batch), 0);
    for (ZV_U8 k = 0; k < 2; ++k) batch.stVui[k] = record(static_cast<ZV_U8>(10 + k + 5));
    batch.InVuiCnt = 2;
    ASSERT_EQ(ZV_Vdec_VuiQueue_Write(2, &q, &batch), 0);
    EXPECT_EQ(q.vuiNum, 4u);
    batch.InVuiCnt = 0;  // an empty batch leaves the queue as it is
    ASSERT_EQ(ZV_Vdec_VuiQueue_Write(2, &q, &batch), 0);
    for (ZV_U8 k = 13; k <= 16; ++k) {
        ASSERT_EQ(ZV_Vdec_VuiQueue_Read(2, &q, &out), 0);
        EXPECT_EQ(tag_of(out), k);
    }
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_VuiQueue_Read(2, &q, &out)), ZV_ERR_VDEC_QUEUE_EMPTY);
    // reset empties queue and batch; the next write goes to slot 0
    batch.stVui[0] = record(21);
    batch.InVuiCnt = 1;
    ASSERT_EQ(ZV_Vdec_VuiQueue_Write(2, &q, &batch), 0);
    ASSERT_EQ(ZV_Vdec_VuiQueue_Reset(2, &q, &batch), 0);
    EXPECT_EQ(batch.InVuiCnt, 0u);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_VuiQueue_Read(2, &q, &out)), ZV_ERR_VDEC_QUEUE_EMPTY);
    batch.stVui[0] = record(22);
    batch.InVuiCnt = 1;
    ASSERT_EQ(ZV_Vdec_VuiQueue_Write(2, &q, &batch), 0);
    EXPECT_EQ(tag_of(q.stVui[0]), 22);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_VuiQueue_Read(2, nullptr, &out)), ZV_ERR_VDEC_NULL_PTR);
    EXPECT_EQ(ZV_Vdec_VuiQueue_Destroy(2, &q), 0);
}

// ---- channel output frame FIFO ----

namespace {

class output_fifo : public ::testing::Test {
protected:
    void SetUp() override {
        f_ = ZV_VDEC_OUTPUTF_T{};
        f_.VdGrp = 5;
        f_.VdChn = 1;
        f_.u32ModId = 8;
        std::snprintf(f_.szName, sizeof(f_.szName), "VdecOutputF_%d_%d_%d", 8, 5, 1);
        ASSERT_EQ(ZV_Vdec_OutputF_Create(&f_), 0);
        ASSERT_EQ(f_.uOutFifoDepth, 34u);
    }
    void TearDown() override { EXPECT_EQ(ZV_Vdec_OutputF_Destroy(&f_), 0); }

    void depth(ZV_U32 d) { ASSERT_EQ(ZV_Vdec_OutputF_FifoDepth_Set(&f_, d), 0); }

    // A frame with a picture in pool block k.
    static ZV_VDEC_FRAME_REC_T frame(ZV_U32 k) {
        ZV_VDEC_FRAME_REC_T fr{};
        pthread_mutex_init(&fr.lock, nullptr);
        fr.s32BufIdx = static_cast<ZV_S32>(k);
        fr.enBlkStatus = ZV_VDEC_FRAME_BLK_OUTPUT_FIFO;
        fr.stFrame.stVFrame.u32BlkId[0] = 0x5E000000u | k;
        fr.stFrame.stVFrame.u64PhyAddr[0] = 0x100000ull * (k + 1);
        fr.stFrame.stVFrame.u32Width = 64;
        fr.stFrame.stVFrame.u32Height = 48;
        fr.stDecDetail.u64SeqNum = k;
        return fr;
    }
    static ZV_VDEC_FRAME_REC_T eos() {
        ZV_VDEC_FRAME_REC_T fr{};
        pthread_mutex_init(&fr.lock, nullptr);
        fr.stFrame.bEndOfStream = ZV_TRUE;
        return fr;
    }
    ZV_S32 write(ZV_U32 k, ZV_S32 ms = 0) {
        ZV_VDEC_FRAME_REC_T fr = frame(k);
        return ZV_Vdec_OutputF_Writing(&f_, &fr, ms);
    }
    // Reads one frame: its sequence number, or -(result) on failure.
    long long read(ZV_S32 ms = 0, ZV_VDEC_OUTPUTF_OBJ_T** out = nullptr) {
        ZV_VDEC_OUTPUTF_OBJ_T* e = nullptr;
        const ZV_S32 r = ZV_Vdec_OutputF_Reading(&f_, &e, ms);
        if (r != 0) return -static_cast<long long>(static_cast<ZV_U32>(r));
        if (out != nullptr) *out = e;
        return static_cast<long long>(e->stObjData.stDecDetail.u64SeqNum);
    }
    static long long fail(ZV_U32 c) { return -static_cast<long long>(c); }

    ZV_VDEC_OUTPUTF_T f_{};
};

ZV_S32 count_notify(ZV_U32, ZV_U32, ZV_VOID* p) {
    ++*static_cast<int*>(p);
    return 0;
}

}  // namespace

TEST_F(output_fifo, depth_limits_and_depth_zero) {
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_OutputF_FifoDepth_Set(&f_, 35)), ZV_ERR_VDEC_ILLEGAL_PARAM);
    depth(0);
    ZV_VDEC_FRAME_REC_T fr = frame(1), pop{};
    ZV_U32 dropped = 0;
    ZV_VDEC_OUTPUTF_OBJ_T* e = nullptr;
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_OutputF_Writing(&f_, &fr, 0)), ZV_VDEC_INTER_ERR_FIFO_DEPTH_0);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_OutputF_FroceWriting(&f_, &fr, &pop, &dropped)), ZV_VDEC_INTER_ERR_FIFO_DEPTH_0);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_OutputF_Reading(&f_, &e, 0)), ZV_VDEC_INTER_ERR_FIFO_DEPTH_0);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_OutputF_CheckIsReaded(&f_, &fr.stFrame, &e)), ZV_VDEC_INTER_ERR_FIFO_DEPTH_0);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_VdecOutputF_SeekPop(5, 1, &fr)), ZV_VDEC_INTER_ERR_FIFO_DEPTH_0);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_OutputF_Reset(&f_)), ZV_VDEC_INTER_ERR_FIFO_DEPTH_0);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_VdecOutputF_StatusUpdate(5, 1)), ZV_ERR_VDEC_QUEUE_FULL);
    EXPECT_EQ(ZV_Vdec_OutputF_Abort(&f_), 0);
    ZV_VdecOutputF_StatusUpdate(5, 1);
    // raising keeps the frames and indices; lowering with a frame queued is refused
    depth(4);
    ZV_VdecOutputF_StatusUpdate(5, 1);
    ASSERT_EQ(write(1), 0);
    ASSERT_EQ(write(2), 0);
    ASSERT_EQ(read(), 1);
    depth(8);
    EXPECT_EQ(f_.u32OutF_ReadId, 1u);
    EXPECT_EQ(f_.u32OutF_WriteId, 2u);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_OutputF_FifoDepth_Set(&f_, 3)), ZV_ERR_VDEC_NOT_PERM);
    ASSERT_EQ(read(), 2);
    depth(3);  // empty: both indices back to 0
    EXPECT_EQ(f_.u32OutF_ReadId, 0u);
    EXPECT_EQ(f_.u32OutF_WriteId, 0u);
    EXPECT_EQ(ZV_VdecOutputF_GetFilledNum(5, 1), 0);
    EXPECT_EQ(ZV_VdecOutputF_GetFilledNum(5, 2), -1);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_VdecOutputF_GetFilledNum(167, 0)), ZV_ERR_VDEC_INVALID_GRPID);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_VdecOutputF_GetFilledNum(5, 3)), ZV_ERR_VDEC_INVALID_CHNID);
    ZV_VDEC_OUTPUTF_T bad{};
    bad.VdGrp = 1;
    bad.uOutFifoDepth = 35;
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_OutputF_Create(&bad)), ZV_ERR_VDEC_ILLEGAL_PARAM);
}

TEST_F(output_fifo, frame_checks_and_end_of_stream) {
    depth(2);
    ZV_VDEC_FRAME_REC_T e = eos();
    e.stFrame.stVFrame.u32Width = 16;  // an end of stream carries nothing
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_OutputF_Writing(&f_, &e, 0)), ZV_ERR_VDEC_RUN_ERROR);
    ZV_VDEC_FRAME_REC_T none = frame(1);
    none.stFrame.stVFrame.u64PhyAddr[0] = 0;
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_OutputF_Writing(&f_, &none, 0)), ZV_ERR_VDEC_RUN_ERROR);
    EXPECT_EQ(f_.s32FilledNum, 0);
    none.stDecDetail.s32DecFrmRet = -1;  // a decode error goes without a picture
    ASSERT_EQ(ZV_Vdec_OutputF_Writing(&f_, &none, 0), 0);
    EXPECT_EQ(none.enBlkStatus, ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE);
    ZV_VDEC_FRAME_REC_T e2 = eos();
    ASSERT_EQ(ZV_Vdec_OutputF_Writing(&f_, &e2, 0), 0);
    EXPECT_EQ(f_.enOutputfStatus, ZV_VDEC_OUTPUTF_STS_FULL);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_OutputF_Writing(&f_, &e2, -1)), ZV_ERR_VDEC_FLOW_END);  // before any wait
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_OutputF_Writing(&f_, &none, -2)), ZV_ERR_VDEC_ILLEGAL_PARAM);
    ZV_VDEC_OUTPUTF_OBJ_T* out = nullptr;
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_OutputF_Reading(&f_, &out, -2)), ZV_ERR_VDEC_ILLEGAL_PARAM);
}

TEST_F(output_fifo, forced_write_drops_the_oldest_without_notifying) {
    int notified = 0;
    f_.pfnFrameNotify = count_notify;
    f_.pNotifyData = &notified;
    depth(3);
    for (ZV_U32 k = 1; k <= 3; ++k) ASSERT_EQ(write(k), 0);
    EXPECT_EQ(notified, 3);
    ZV_VDEC_FRAME_REC_T fr = frame(4), pop{};
    ZV_U32 dropped = 0;
    ASSERT_EQ(ZV_Vdec_OutputF_FroceWriting(&f_, &fr, &pop, &dropped), 0);
    EXPECT_EQ(dropped, 1u);
    EXPECT_EQ(pop.stDecDetail.u64SeqNum, 1u);
    EXPECT_EQ(f_.enOutputfStatus, ZV_VDEC_OUTPUTF_STS_FULL);
    EXPECT_EQ(notified, 3);
    EXPECT_EQ(fr.enBlkStatus, ZV_VDEC_FRAME_BLK_OUTPUT_FIFO);  // the forced write leaves the state
    // a frame not in OUTPUT_FIFO state is skipped
    ZV_VDEC_FRAME_REC_T skip = frame(9);
    skip.enBlkStatus = 0;
    dropped = 0;
    ASSERT_EQ(ZV_Vdec_OutputF_FroceWriting(&f_, &skip, &pop, &dropped), 0);
    EXPECT_EQ(dropped, 0u);
    for (long long k = 2; k <= 4; ++k) EXPECT_EQ(read(), k);
    EXPECT_EQ(read(), fail(ZV_ERR_VDEC_QUEUE_EMPTY));
    // a forced write into an empty FIFO notifies
    ZV_VDEC_FRAME_REC_T fr5 = frame(5);
    ASSERT_EQ(ZV_Vdec_OutputF_FroceWriting(&f_, &fr5, &pop, &dropped), 0);
    EXPECT_EQ(notified, 4);
}

TEST_F(output_fifo, waits_end_by_time_out_write_or_abort) {
    depth(1);
    EXPECT_EQ(read(0), fail(ZV_ERR_VDEC_QUEUE_EMPTY));
    EXPECT_EQ(read(30), fail(ZV_ERR_VDEC_QUEUE_EMPTY));
    // a reader waiting without limit gets the frame written while it waits
    long long got = 0;
    std::thread reader([&] { got = read(-1); });
    while (__atomic_load_n(&f_.bReadWaiting, __ATOMIC_SEQ_CST) == 0) std::this_thread::yield();
    ZV_VDEC_FRAME_REC_T waiting = frame(9);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_VdecOutputF_SeekPop(5, 1, &waiting)), ZV_VDEC_INTER_ERR_SEEK_TRY);
    ASSERT_EQ(write(7), 0);
    reader.join();
    EXPECT_EQ(got, 7);
    // a full FIFO: 0 answers at once, 50 ms at its deadline
    ASSERT_EQ(write(8), 0);
    EXPECT_EQ(static_cast<ZV_U32>(write(9, 0)), ZV_ERR_VDEC_QUEUE_FULL);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(static_cast<ZV_U32>(write(9, 50)), ZV_ERR_VDEC_QUEUE_FULL);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    ASSERT_EQ(read(), 8);
    // abort wakes a reader waiting without limit; the FIFO stays aborted until the update
    std::thread aborted([&] { got = read(-1); });
    while (__atomic_load_n(&f_.bReadWaiting, __ATOMIC_SEQ_CST) == 0) std::this_thread::yield();
    ASSERT_EQ(ZV_Vdec_OutputF_Abort(&f_), 0);
    aborted.join();
    EXPECT_EQ(got, fail(ZV_ERR_VDEC_QUEUE_EMPTY));
    EXPECT_EQ(static_cast<ZV_U32>(write(10)), ZV_VDEC_INTER_ERR_ABORT);
    EXPECT_EQ(f_.enOutputfStatus, ZV_VDEC_OUTPUTF_STS_CLEAR_ABORT);
    EXPECT_EQ(static_cast<ZV_U32>(write(10)), ZV_VDEC_INTER_ERR_ABORT);
    EXPECT_EQ(read(), fail(ZV_VDEC_INTER_ERR_ABORT));
    EXPECT_EQ(static_cast<ZV_U32>(ZV_VdecOutputF_StatusUpdate(5, 1)), ZV_ERR_VDEC_QUEUE_EMPTY);
    ASSERT_EQ(write(11), 0);
    EXPECT_EQ(read(), 11);
}

// A frame taken before a reset or an abort is refused by the FIFO even once it is open again, and
// takes no slot; a frame taken after it goes in. A write without a generation is not checked.
TEST_F(output_fifo, a_frame_from_before_a_reset_or_abort_is_refused) {
    depth(2);
    struct event {
        const char* what;
        ZV_S32 (*apply)(ZV_VDEC_OUTPUTF_T*);
    };
    for (const event& ev : {event{"reset", ZV_Vdec_OutputF_Reset}, event{"abort", ZV_Vdec_OutputF_Abort}}) {
        ASSERT_EQ(write(1), 0);
        const ZV_U32 before = ZV_Vdec_OutputF_Generation(&f_);
        ASSERT_EQ(ev.apply(&f_), 0) << ev.what;
        EXPECT_NE(ZV_Vdec_OutputF_Generation(&f_), before) << ev.what;
        ZV_VdecOutputF_StatusUpdate(5, 1);  // open again
        if (f_.s32FilledNum != 0) {  // an abort leaves the queued frame
            ASSERT_EQ(read(), 1) << ev.what;
        }
        ZV_VDEC_FRAME_REC_T old = frame(2), now = frame(3);
        EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_OutputF_WritingOf(&f_, &old, 0, before)), ZV_VDEC_INTER_ERR_ABORT) << ev.what;
        EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_OutputF_WritingOf(&f_, &old, 30, before)), ZV_VDEC_INTER_ERR_ABORT) << ev.what;
        EXPECT_EQ(f_.s32FilledNum, 0) << ev.what;
        ASSERT_EQ(ZV_Vdec_OutputF_WritingOf(&f_, &now, 0, ZV_Vdec_OutputF_Generation(&f_)), 0) << ev.what;
        EXPECT_EQ(read(), 3) << ev.what;
        ASSERT_EQ(write(4), 0) << ev.what;
        EXPECT_EQ(read(), 4) << ev.what;
    }
    EXPECT_EQ(ZV_Vdec_OutputF_Generation(nullptr), 0u);
}

TEST_F(output_fifo, handed_out_table_release_and_reset) {
    depth(34);
    std::vector<ZV_VDEC_OUTPUTF_OBJ_T*> held;
    for (ZV_U32 k = 0; k < 102; ++k) {
        ASSERT_EQ(write(k), 0);
        ZV_VDEC_OUTPUTF_OBJ_T* e = nullptr;
        ASSERT_EQ(read(0, &e), k);
        held.push_back(e);
    }
    ASSERT_EQ(write(200), 0);
    EXPECT_EQ(read(), fail(ZV_ERR_VDEC_RUN_ERROR));
    EXPECT_EQ(f_.s32FilledNum, 1);  // stays queued
    // a frame the user holds is found, one never handed out is not
    ZV_VDEC_FRAME_REC_T f40 = frame(40), f999 = frame(999);
    ZV_VDEC_OUTPUTF_OBJ_T* e = nullptr;
    ASSERT_EQ(ZV_Vdec_OutputF_CheckIsReaded(&f_, &f40.stFrame, &e), 0);
    EXPECT_EQ(e, held[40]);
    f40.enBlkStatus = ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE;
    EXPECT_EQ(static_cast<ZV_U32>(ZV_VdecOutputF_SeekPop(5, 1, &f40)), ZV_VDEC_INTER_ERR_SEEK_TRY);
    ASSERT_EQ(ZV_Vdec_OutputF_ReadMark(&f_, e), 0);
    ZV_VDEC_OUTPUTF_OBJ_T* none = nullptr;
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_OutputF_CheckIsReaded(&f_, &f999.stFrame, &none)), ZV_ERR_VDEC_ILLEGAL_PARAM);
    f999.enBlkStatus = ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE;
    EXPECT_EQ(static_cast<ZV_U32>(ZV_VdecOutputF_SeekPop(5, 1, &f999)), ZV_VDEC_INTER_ERR_SEEK_FAILED);
    EXPECT_EQ(read(), 200);  // the freed entry serves the next read
    // reset drops queued frames; handed-out ones can still be released
    ASSERT_EQ(write(300), 0);
    ASSERT_EQ(ZV_Vdec_OutputF_Reset(&f_), 0);
    EXPECT_EQ(f_.s32FilledNum, 0);
    EXPECT_EQ(read(), fail(ZV_ERR_VDEC_FLOW_END));
    EXPECT_EQ(static_cast<ZV_U32>(write(301)), ZV_VDEC_INTER_ERR_ABORT);
    ZV_VDEC_FRAME_REC_T f41 = frame(41);
    e = nullptr;
    ASSERT_EQ(ZV_Vdec_OutputF_CheckIsReaded(&f_, &f41.stFrame, &e), 0);
    ASSERT_EQ(ZV_Vdec_OutputF_ReadMark(&f_, e), 0);
    ZV_VdecOutputF_StatusUpdate(5, 1);
    ASSERT_EQ(write(302), 0);
    EXPECT_EQ(read(), 302);
}

TEST_F(output_fifo, removal_keeps_the_order_of_a_wrapped_ring) {
    depth(4);
    // wrap: write 4, read 3, then write 2 more: queued 3 (slot 3), 4 (slot 0), 5 (slot 1)
    for (ZV_U32 k = 0; k < 4; ++k) ASSERT_EQ(write(k), 0);
    for (long long k = 0; k < 3; ++k) {
        ZV_VDEC_OUTPUTF_OBJ_T* e = nullptr;
        ASSERT_EQ(read(0, &e), k);
        ASSERT_EQ(ZV_Vdec_OutputF_ReadMark(&f_, e), 0);
    }
    ASSERT_EQ(write(4), 0);
    ASSERT_EQ(write(5), 0);
    ASSERT_EQ(f_.u32OutF_ReadId, 3u);
    ZV_VDEC_FRAME_REC_T mid = frame(4);
    mid.enBlkStatus = ZV_VDEC_FRAME_BLK_OUTPUT_FIFO;  // not yet handed over
    EXPECT_EQ(static_cast<ZV_U32>(ZV_VdecOutputF_SeekPop(5, 1, &mid)), ZV_VDEC_INTER_ERR_SEEK_FAILED);
    mid.enBlkStatus = ZV_VDEC_FRAME_BLK_OUTPUT_FIFO_DONE;
    ASSERT_EQ(ZV_VdecOutputF_SeekPop(5, 1, &mid), 0);
    EXPECT_EQ(f_.s32FilledNum, 2);
    EXPECT_EQ(read(), 3);
    EXPECT_EQ(read(), 5);
    EXPECT_EQ(read(), fail(ZV_ERR_VDEC_QUEUE_EMPTY));
}

// ---- group stream input ----

namespace {

class stream_input : public ::testing::Test {
protected:
    void TearDown() override {
        if (made_) {
            EXPECT_EQ(ZV_Vdec_InputD_Destroy(&d_), 0);
        }
        EXPECT_EQ(vdec_shim::live_blocks(), 0u);
        vdec_shim::partition = "anonymous";
    }
    ZV_S32 make(ZV_U32 ring, ZV_U32 depth = 8, ZV_S32 mode = 0, bool one_piece = false, ZV_S32 codec = PT_H264,
                ZV_U32 grp = 3) {
        d_ = ZV_VDEC_INPUTD_T{};
        ZV_VDEC_INPUTD_INFO_T info{};
        info.uInFifoDepth = depth;
        info.u32BufferSize = ring;
        info.u32ModId = one_piece ? 10 : 8;
        info.VdGrp = grp;
        info.VdChn = -1;
        info.enInputMode = mode;
        info.enCodecType = codec;
        const ZV_S32 r = ZV_Vdec_InputD_Create(&d_, &info);
        made_ = r == 0;
        if (made_) d_.stRingBuf.disableRingBuf = one_piece ? 1 : 0;
        return r;
    }
    ZV_S32 write(const bytes& b, ZV_S32 ms = 0, bool eos = false) {
        ZV_VDEC_INPUT_DATA_T pkt{};
        pkt.stStream.pu8Addr = const_cast<ZV_U8*>(b.data());
        pkt.stStream.u32StreamPackLen = static_cast<ZV_U32>(b.size());
        pkt.stStream.bEndOfStream = eos ? ZV_TRUE : ZV_FALSE;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        pkt.stStartTime.s64Sec = now.tv_sec;
        pkt.stStartTime.s64NSec = now.tv_nsec;
        d_.s32MilliSec = ms;
        return ZV_Vdec_InputD_Writing(&d_, &pkt);
    }
    // Fetches one descriptor: its bytes (read through the ring) and end-of-stream flag.
    ZV_S32 read(bytes* out, bool* eos = nullptr, ZV_S32 ms = 0, ZV_U8** addr = nullptr) {
        ZV_VDEC_INPUT_DATA_T* p = nullptr;
        const ZV_S32 r = ZV_Vdec_InputD_Reading(&d_, ms, &p);
        if (r != 0) return r;
        const ZV_VDEC_RINGBUF_T& rb = d_.stRingBuf;
        const ZV_U32 start = static_cast<ZV_U32>(p->stStream.pu8Addr - rb.rb_vira_start);
        EXPECT_EQ(p->stStream.u64PhyAddr, rb.rb_phya_start + start);
        out->clear();
        for (ZV_U32 k = 0; k < p->stStream.u32StreamPackLen; ++k)
            out->push_back(rb.rb_vira_start[(start + k) % rb.rb_total_size]);
        if (eos != nullptr) *eos = p->stStream.bEndOfStream;
        if (addr != nullptr) *addr = p->stStream.pu8Addr;
        return 0;
    }
    bytes fetch_release() {
        bytes b;
        EXPECT_EQ(read(&b), 0);
        EXPECT_EQ(ZV_Vdec_InputD_ReadMark(&d_), 0);
        return b;
    }
    static bytes fill(size_t n, ZV_U8 first) {
        bytes b(n);
        for (size_t k = 0; k < n; ++k) b[k] = static_cast<ZV_U8>(first + k);
        return b;
    }
    ZV_VDEC_INPUTD_T d_{};
    bool made_ = false;
};

}  // namespace

TEST_F(stream_input, creation_depth_size_and_ring_name) {
    EXPECT_EQ(static_cast<ZV_U32>(make(7)), ZV_ERR_VDEC_ILLEGAL_PARAM);
    ASSERT_EQ(make(8, 0), 0);
    EXPECT_EQ(d_.stInputdInfo.uInFifoDepth, 360u);
    EXPECT_EQ(vdec_shim::last_name, "vdec_ringbuf_3");
    EXPECT_EQ(d_.s32LeftFrames, 0);
    EXPECT_EQ(ZV_VdecInputD_GetFilledNum(3), 0);
    ASSERT_EQ(ZV_Vdec_InputD_Destroy(&d_), 0);
    made_ = false;
    EXPECT_EQ(static_cast<ZV_U32>(ZV_VdecInputD_GetFilledNum(3)), ZV_ERR_VDEC_NULL_PTR);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_VdecInputD_GetFilledNum(167)), ZV_ERR_VDEC_INVALID_GRPID);
    vdec_shim::partition = "ddr1";
    ASSERT_EQ(make(4096, 0, ZV_VDEC_INPUT_MODE_STREAM), 0);
    EXPECT_EQ(vdec_shim::last_name, "ddr1:vdec_ringbuf_3");
    EXPECT_EQ(d_.s32LeftFrames, -1);
    ASSERT_EQ(ZV_Vdec_InputD_Destroy(&d_), 0);
    made_ = false;
    vdec_shim::fail_alloc = 1;
    EXPECT_EQ(static_cast<ZV_U32>(make(4096)), ZV_ERR_VDEC_NOMEM);
}

TEST_F(stream_input, a_video_packet_wraps_and_a_jpeg_packet_jumps) {
    ASSERT_EQ(make(64, 8, ZV_VDEC_INPUT_MODE_FRAME), 0);
    const bytes a = fill(40, 1), b = fill(40, 100);
    ASSERT_EQ(write(a), 0);
    EXPECT_EQ(d_.s32LeftFrames, 1);
    EXPECT_EQ(fetch_release(), a);
    EXPECT_EQ(d_.s32LeftFrames, 0);
    ASSERT_EQ(write(b), 0);  // 40..80 wraps to 16
    bytes got;
    ZV_U8* addr = nullptr;
    ASSERT_EQ(read(&got, nullptr, 0, &addr), 0);
    EXPECT_EQ(addr, d_.stRingBuf.rb_vira_start + 40);
    EXPECT_EQ(got, b);
    ASSERT_EQ(ZV_Vdec_InputD_ReadMark(&d_), 0);
    EXPECT_EQ(d_.stRingBuf.rb_rd_offset, 16u);
    ASSERT_EQ(write(fill(48, 7)), 0);  // 16..64: ends at the end, the write offset goes to 0
    EXPECT_EQ(d_.stRingBuf.rb_wr_offset, 0u);
    EXPECT_EQ(fetch_release(), fill(48, 7));
    ASSERT_EQ(ZV_Vdec_InputD_Destroy(&d_), 0);
    made_ = false;

    // One-piece (JPEG) mode: a packet that does not fit before the end goes to offset 0.
    ASSERT_EQ(make(64, 8, 0, true), 0);
    ASSERT_EQ(write(fill(30, 1)), 0);
    ASSERT_EQ(write(fill(20, 50)), 0);
    EXPECT_EQ(fetch_release(), fill(30, 1));
    ASSERT_EQ(write(fill(20, 90)), 0);  // 50+20 > 64: jumps
    EXPECT_EQ(d_.stRingBuf.rb_rewind_offset, 50u);
    EXPECT_EQ(d_.stRingBuf.rb_writable_size, 10u);
    EXPECT_EQ(static_cast<ZV_U32>(write(fill(11, 0))), ZV_ERR_VDEC_QUEUE_FULL);
    EXPECT_EQ(fetch_release(), fill(20, 50));
    ASSERT_EQ(read(&got, nullptr, 0, &addr), 0);
    EXPECT_EQ(addr, d_.stRingBuf.rb_vira_start);
    EXPECT_EQ(got, fill(20, 90));
    ASSERT_EQ(ZV_Vdec_InputD_ReadMark(&d_), 0);  // the abandoned tail comes back
    EXPECT_EQ(d_.stRingBuf.rb_writable_size, 64u);
    EXPECT_EQ(d_.stRingBuf.rb_rewind_offset, 0u);
    // an empty ring starts again at 0: a packet longer than the tail and the part before it fits
    ASSERT_EQ(write(fill(30, 3)), 0);
    EXPECT_EQ(fetch_release(), fill(30, 3));
    ASSERT_EQ(write(fill(60, 4)), 0);
    ASSERT_EQ(read(&got, nullptr, 0, &addr), 0);
    EXPECT_EQ(addr, d_.stRingBuf.rb_vira_start);
    EXPECT_EQ(got, fill(60, 4));
    ASSERT_EQ(ZV_Vdec_InputD_ReadMark(&d_), 0);
}

TEST_F(stream_input, stream_mode_cuts_at_picture_starts) {
    ASSERT_EQ(make(256, 8, ZV_VDEC_INPUT_MODE_STREAM), 0);
    const bytes p1 = fill(5, 0x10), p2 = fill(6, 0x20), p3 = fill(7, 0x30);
    const bytes p4 = {0xAA, 0xBB, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x21};
    for (const bytes* p : {&p1, &p2, &p3}) ASSERT_EQ(write(*p), 0);
    EXPECT_EQ(ZV_VdecInputD_GetFilledNum(3), 0);
    EXPECT_EQ(d_.stRingBuf.rb_carry_size, 18u);
    ASSERT_EQ(write(p4), 0);
    EXPECT_EQ(d_.stRingBuf.rb_carry_size, 7u);
    bytes got;
    bool eos = true;
    ASSERT_EQ(read(&got, &eos), 0);
    EXPECT_EQ(got, cat({p1, p2, p3, bytes{0xAA, 0xBB}}));
    EXPECT_FALSE(eos);
    ASSERT_EQ(ZV_Vdec_InputD_ReadMark(&d_), 0);
    ASSERT_EQ(write(bytes{}, 0, true), 0);  // end of stream: the held-back rest, then the marker
    ASSERT_EQ(read(&got, &eos), 0);
    EXPECT_EQ(got, bytes(p4.begin() + 2, p4.end()));
    EXPECT_FALSE(eos);
    ASSERT_EQ(ZV_Vdec_InputD_ReadMark(&d_), 0);
    ASSERT_EQ(read(&got, &eos), 0);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(eos);
    ASSERT_EQ(ZV_Vdec_InputD_ReadMark(&d_), 0);
    EXPECT_EQ(d_.s32LeftFrames, -1);
    // a ring reset drops the carried bytes
    ASSERT_EQ(write(p1), 0);
    ASSERT_EQ(ZV_VdecInputD_Reset(3), 0);
    EXPECT_EQ(d_.stRingBuf.rb_carry_size, 0u);
    EXPECT_EQ(d_.s32LeftFrames, 0);
}

// A one-piece ring in stream mode keeps held-back bytes adjacent to what follows: a packet that
// does not fit before the ring's end waits while other packets are in the ring, instead of going
// to the ring start over the held-back bytes; once the ring holds nothing else the held-back
// bytes move to its start, the packet after them.
TEST_F(stream_input, stream_mode_does_not_jump_over_held_back_bytes) {
    ASSERT_EQ(make(64, 8, ZV_VDEC_INPUT_MODE_STREAM, true), 0);
    const bytes start = {0x00, 0x00, 0x01, 0x65, 0x88, 0x84};
    ASSERT_EQ(write(cat({fill(30, 0x10), start})), 0);  // 30 bytes out, the 6 from the start held
    ASSERT_EQ(write(fill(14, 0x50)), 0);                 // held too: 20 held at 30..50
    EXPECT_EQ(d_.stRingBuf.rb_carry_size, 20u);
    // 50+20 > 64 while the 30 bytes are still in the ring: no room without parting the held bytes
    EXPECT_EQ(static_cast<ZV_U32>(write(fill(20, 0x70))), ZV_ERR_VDEC_QUEUE_FULL);
    EXPECT_EQ(d_.stRingBuf.rb_carry_size, 20u);
    EXPECT_EQ(d_.stRingBuf.rb_wr_offset, 50u);
    EXPECT_EQ(d_.stRingBuf.rb_rewind_offset, 0u);
    EXPECT_EQ(bytes(d_.stRingBuf.rb_vira_start + 30, d_.stRingBuf.rb_vira_start + 50), cat({start, fill(14, 0x50)}));
    EXPECT_EQ(fetch_release(), fill(30, 0x10));  // the ring holds only the held bytes now
    ASSERT_EQ(write(fill(20, 0x70)), 0);
    EXPECT_EQ(d_.stRingBuf.rb_carry_size, 40u);
    EXPECT_EQ(d_.stRingBuf.rb_wr_offset, 40u);
    EXPECT_EQ(d_.stRingBuf.rb_writable_size, 24u);
    EXPECT_EQ(bytes(d_.stRingBuf.rb_vira_start, d_.stRingBuf.rb_vira_start + 40),
              cat({start, fill(14, 0x50), fill(20, 0x70)}));
    EXPECT_EQ(ZV_VdecInputD_GetFilledNum(3), 0);
    // held bytes and a packet larger than the whole ring: both given up, the packet refused
    EXPECT_EQ(static_cast<ZV_U32>(write(fill(30, 0x20))), ZV_ERR_VDEC_ILLEGAL_PARAM);
    EXPECT_EQ(d_.stRingBuf.rb_carry_size, 0u);
    EXPECT_EQ(d_.stRingBuf.rb_writable_size, 64u);
    ASSERT_EQ(write(cat({fill(30, 0x30), start})), 0);
    EXPECT_EQ(fetch_release(), fill(30, 0x30));
}

// A JPEG group's byte stream is cut where an image begins (an SOI right after an EOI, zero
// padding between): each descriptor holds whole images, the bytes from the last image start on
// are held back; held-back bytes that what follows does not fit after move to the ring's start
// once nothing else is in the ring.
TEST_F(stream_input, jpeg_stream_mode_cuts_at_image_starts) {
    ASSERT_EQ(make(64, 8, ZV_VDEC_INPUT_MODE_STREAM, true, PT_MJPEG), 0);
    const bytes img1 = {0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 3, 0xFF, 0xD9};
    const bytes img2 = {0xFF, 0xD8, 0xFF, 0xC4, 4, 5, 0xFF, 0xD8, 6, 0xFF, 0xD9};  // FF D8 inside: no image start
    const bytes eoi = {0xFF, 0xD9};
    ASSERT_EQ(write(bytes(img1.begin(), img1.begin() + 5)), 0);  // no image start yet: held
    EXPECT_EQ(ZV_VdecInputD_GetFilledNum(3), 0);
    ASSERT_EQ(write(cat({bytes(img1.begin() + 5, img1.end()), {0, 0}, bytes(img2.begin(), img2.begin() + 4)})), 0);
    EXPECT_EQ(fetch_release(), cat({img1, {0, 0}}));
    EXPECT_EQ(d_.stRingBuf.rb_carry_size, 4u);
    ASSERT_EQ(write(cat({bytes(img2.begin() + 4, img2.end()), img1})), 0);
    EXPECT_EQ(fetch_release(), img2);
    // img1 held at 22..31; 39 bytes more do not fit after it: it moves to the start first
    ASSERT_EQ(write(cat({fill(28, 0x40), eoi, img1})), 0);
    EXPECT_EQ(d_.stRingBuf.rb_wr_offset, 48u);
    EXPECT_EQ(fetch_release(), cat({img1, fill(28, 0x40), eoi}));
    EXPECT_EQ(d_.stRingBuf.rb_carry_size, 9u);
    EXPECT_EQ(bytes(d_.stRingBuf.rb_vira_start + 39, d_.stRingBuf.rb_vira_start + 48), img1);
}

// A packet that went to the start of a one-piece ring (nothing held back, other packets still in
// the ring) is known at its release by its place, also when its cut end lies before the tail it
// left: the tail comes back and reading goes on after the packet.
TEST_F(stream_input, a_jumped_packet_shorter_than_the_tail_it_left_is_released_at_the_start) {
    ASSERT_EQ(make(64, 8, ZV_VDEC_INPUT_MODE_STREAM, true, PT_MJPEG), 0);
    const bytes img1 = {0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 3, 0xFF, 0xD9};
    const bytes eoi = {0xFF, 0xD9};
    ASSERT_EQ(write(cat({fill(43, 0x10), eoi, img1})), 0);  // 45 out at 0..45, img1 held at 45..54
    ASSERT_EQ(write(bytes{}, 0, true), 0);                   // the end: img1, then the marker at 54
    EXPECT_EQ(fetch_release(), cat({fill(43, 0x10), eoi}));
    ASSERT_EQ(write(cat({fill(8, 0x50), eoi, img1})), 0);  // 54 + 19 > 64: to the start, 10 out, 9 held
    EXPECT_EQ(d_.stRingBuf.rb_rewind_offset, 54u);
    EXPECT_EQ(fetch_release(), img1);
    EXPECT_EQ(fetch_release(), bytes{});
    bytes got;
    ZV_U8* at = nullptr;
    ASSERT_EQ(read(&got, nullptr, 0, &at), 0);
    EXPECT_EQ(got, cat({fill(8, 0x50), eoi}));
    EXPECT_EQ(at, d_.stRingBuf.rb_vira_start);
    ASSERT_EQ(ZV_Vdec_InputD_ReadMark(&d_), 0);
    EXPECT_EQ(d_.stRingBuf.rb_rd_offset, 10u);
    EXPECT_EQ(d_.stRingBuf.rb_rewind_offset, 0u);
    EXPECT_EQ(d_.stRingBuf.rb_readable_size, 0u);
    EXPECT_EQ(d_.stRingBuf.rb_writable_size + d_.stRingBuf.rb_carry_size, 64u);
}

// Packets cut 10 bytes after each picture start of generated streams come out as one
// descriptor per picture, the whole stream in order.
TEST_F(stream_input, stream_mode_gives_one_descriptor_per_picture_of_generated_streams) {
    struct row {
        media::codec c;
        ZV_S32 pt;
    };
    for (const row r : {row{media::codec::h264, PT_H264}, row{media::codec::hevc, PT_H265}}) {
        SCOPED_TRACE(r.pt);
        const media::stream s = media::write_stream({r.c, 64, 48, 6, 3, 24});
        ASSERT_TRUE(s.ok()) << s.error;
        ASSERT_EQ(make(static_cast<ZV_U32>(s.bytes.size() + 64), 16, ZV_VDEC_INPUT_MODE_STREAM, false, r.pt), 0);
        std::vector<size_t> starts;  // picture starts after the first picture
        for (size_t k = 1; k < s.units.size(); ++k)
            starts.push_back(ZV_VdecFindLastPicStart(s.bytes.data(), static_cast<ZV_U32>(s.units[k].offset + s.units[k].size), r.pt));
        size_t from = 0;
        for (size_t k = 0; k <= starts.size(); ++k) {
            const size_t to = k < starts.size() ? starts[k] + 10 : s.bytes.size();
            ASSERT_EQ(write(bytes(s.bytes.begin() + from, s.bytes.begin() + to)), 0);
            from = to;
        }
        ASSERT_EQ(write(bytes{}, 0, true), 0);
        bytes all, got;
        std::vector<size_t> ends;
        bool eos = false;
        while (!eos) {
            ASSERT_EQ(read(&got, &eos), 0);
            all.insert(all.end(), got.begin(), got.end());
            if (!eos) ends.push_back(all.size());
            ASSERT_EQ(ZV_Vdec_InputD_ReadMark(&d_), 0);
        }
        EXPECT_EQ(all, s.bytes);
        ends.pop_back();  // the last picture ends with the stream
        EXPECT_EQ(ends, starts);
        ASSERT_EQ(ZV_Vdec_InputD_Destroy(&d_), 0);
        made_ = false;
    }
}

TEST_F(stream_input, waits_stops_resets_and_refusals) {
    ASSERT_EQ(make(64, 2), 0);
    bytes got;
    EXPECT_EQ(static_cast<ZV_U32>(read(&got)), ZV_ERR_VDEC_BUF_EMPTY);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_InputD_ReadMark(&d_)), ZV_ERR_VDEC_RUN_ERROR);  // nothing fetched
    ASSERT_EQ(write(fill(4, 1)), 0);
    ASSERT_EQ(write(fill(4, 2)), 0);
    EXPECT_EQ(d_.enFifoStatus, ZV_VDEC_FIFO_STATUS_FULL);
    EXPECT_EQ(static_cast<ZV_U32>(write(fill(4, 3), 0)), ZV_ERR_VDEC_QUEUE_FULL);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(static_cast<ZV_U32>(write(fill(4, 3), 60)), ZV_ERR_VDEC_QUEUE_FULL);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
    // single core: a second read before the release waits though a packet is queued
    ASSERT_EQ(read(&got), 0);
    EXPECT_EQ(static_cast<ZV_U32>(read(&got, nullptr, 20)), ZV_ERR_VDEC_BUF_EMPTY);
    // a writer waiting without limit is woken by the release
    ZV_S32 wr = -1;
    std::thread writer([&] { wr = write(fill(4, 3), -1); });
    while (true) {  // wait until the writer blocks: state FULL and nothing stored for it
        pthread_mutex_lock(&d_.lock);
        const bool full = d_.enFifoStatus == ZV_VDEC_FIFO_STATUS_FULL;
        pthread_mutex_unlock(&d_.lock);
        if (full) break;
        std::this_thread::yield();
    }
    ASSERT_EQ(ZV_Vdec_InputD_ReadMark(&d_), 0);
    writer.join();
    EXPECT_EQ(wr, 0);
    // write stop: writes end, the reader drains
    ASSERT_EQ(ZV_VdecInputD_WriteStop(3), 0);
    EXPECT_EQ(static_cast<ZV_U32>(write(fill(4, 4))), ZV_ERR_VDEC_FLOW_END);
    EXPECT_EQ(fetch_release(), fill(4, 2));
    EXPECT_EQ(fetch_release(), fill(4, 3));
    // quit: writes end even after a release, until status init
    ASSERT_EQ(ZV_VdecInputD_StatusInit(3), 0);
    ASSERT_EQ(write(fill(4, 5)), 0);
    ASSERT_EQ(ZV_VdecInputD_Quit(3), 0);
    EXPECT_EQ(static_cast<ZV_U32>(read(&got)), ZV_VDEC_INTER_ERR_ABORT);
    ASSERT_EQ(ZV_VdecInputD_StatusInit(3), 0);
    EXPECT_EQ(fetch_release(), fill(4, 5));
    // descriptor reset: writes not permitted, reads aborted until status init
    ASSERT_EQ(ZV_VdecInputD_FifoReset(3), 0);
    EXPECT_EQ(static_cast<ZV_U32>(write(fill(4, 6))), ZV_ERR_VDEC_NOT_PERM);
    EXPECT_EQ(static_cast<ZV_U32>(read(&got)), ZV_VDEC_INTER_ERR_ABORT);
    ASSERT_EQ(ZV_VdecInputD_RingBufReset(3), 0);
    ASSERT_EQ(ZV_VdecInputD_StatusInit(3), 0);
    // abort wakes a reader waiting without limit
    ZV_S32 rd = 0;
    std::thread reader([&] {
        bytes b;
        rd = read(&b, nullptr, -1);
    });
    while (true) {
        pthread_mutex_lock(&d_.lock);
        const bool empty = d_.enFifoStatus == ZV_VDEC_FIFO_STATUS_EMPTY;
        pthread_mutex_unlock(&d_.lock);
        if (empty) break;
        std::this_thread::yield();
    }
    ASSERT_EQ(ZV_Vdec_InputD_Abort(&d_), 0);
    reader.join();
    EXPECT_EQ(static_cast<ZV_U32>(rd), ZV_VDEC_INTER_ERR_ABORT);
    EXPECT_EQ(static_cast<ZV_U32>(write(fill(4, 7))), ZV_ERR_VDEC_FLOW_END);
    ZV_VDEC_INPUTD_STATE_T st{};
    ASSERT_EQ(ZV_Vdec_InputD_GetInfo(&d_, &st), 0);
    EXPECT_EQ(st.enFifoStatus, ZV_VDEC_FIFO_STATUS_ABORT);
    EXPECT_EQ(st.rb_writable_size, 64u);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_InputD_GetInfo(&d_, nullptr)), ZV_ERR_VDEC_NULL_PTR);
}

TEST_F(stream_input, multi_core_fetches_ahead_of_releases) {
    ASSERT_EQ(make(64, 4), 0);
    d_.bMultiCore = 1;
    for (ZV_U8 k = 1; k <= 3; ++k) ASSERT_EQ(write(fill(8, k)), 0);
    bytes a, b;
    ASSERT_EQ(read(&a), 0);
    ASSERT_EQ(read(&b), 0);
    EXPECT_EQ(a, fill(8, 1));
    EXPECT_EQ(b, fill(8, 2));
    ASSERT_EQ(ZV_Vdec_InputD_ReadMark(&d_), 0);
    ASSERT_EQ(ZV_Vdec_InputD_ReadMark(&d_), 0);
    EXPECT_EQ(static_cast<ZV_U32>(ZV_Vdec_InputD_ReadMark(&d_)), ZV_ERR_VDEC_RUN_ERROR);  // third not fetched
    EXPECT_EQ(ZV_VdecInputD_GetFilledNum(3), 1);
    EXPECT_EQ(d_.stRingBuf.rb_rd_offset, 16u);
}

TEST_F(stream_input, the_default_360_descriptors_fill_up) {
    ASSERT_EQ(make(4096, 0, ZV_VDEC_INPUT_MODE_FRAME), 0);
    for (ZV_U32 k = 0; k < 360; ++k) ASSERT_EQ(write(fill(2, static_cast<ZV_U8>(k))), 0) << k;
    EXPECT_EQ(d_.enFifoStatus, ZV_VDEC_FIFO_STATUS_FULL);
    EXPECT_EQ(d_.s32LeftFrames, 360);
    EXPECT_EQ(static_cast<ZV_U32>(write(fill(2, 0))), ZV_ERR_VDEC_QUEUE_FULL);
    for (ZV_U32 k = 0; k < 360; ++k) ASSERT_EQ(fetch_release(), fill(2, static_cast<ZV_U8>(k))) << k;
    EXPECT_EQ(d_.enFifoStatus, ZV_VDEC_FIFO_STATUS_EMPTY);
    EXPECT_EQ(d_.stRingBuf.rb_writable_size, 4096u);
}
