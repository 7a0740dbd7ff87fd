// The decoder library's stream side over streams of the test stream writer: complete JPEG
// images in a packet, picture starts of H.264/HEVC streams, the SPS pre-parser, frame-rate
// control and the VUI queue.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quil_test_media.hpp"
#include "vdec_codes.h"
#include "vdec_jpeg_scan.h"
#include "vdec_preparse.h"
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
    for (const row r : {row{media::codec::h264, ZV_VDEC_PT_H264}, row{media::codec::hevc, ZV_VDEC_PT_H265}}) {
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
        {30.0f, 60.0f, 1, ZV_ERR_VDEC_NOT_PERM, {}},
        {30.0f, 60.0f, 0, ZV_ERR_VDEC_NOT_PERM, {}},
        {30.0f, 0.0f, 1, ZV_ERR_VDEC_NOT_PERM, {}},
        {0.0f, 0.0f, 1, ZV_ERR_VDEC_NOT_PERM, {}},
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
