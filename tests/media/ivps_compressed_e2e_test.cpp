// Compressed frames (the card's compressed layout, platform/fbc, lossy or lossless) into the image
// engines end to end: from this host process through QUIL_IVPS_* groups on the VPP, VGP, TDP and
// GDC drivers. A compressed picture an engine reads comes out as its samples through the layout;
// one without that layout is refused at the send; none is read as plain bytes. A job of a group's
// engine that the engine did not compute reaches the channel's reader as a run error.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card_frames.hpp"
#include "ivps_suite.hpp"
#include "media_suite.hpp"
#include "quil_fbc.hpp"
#include "quil_ivps_api.h"
#include "quil_sys_api.h"

namespace {

using namespace media_e2e;
namespace fbc = quil::hw::fbc;
using FRAME = ZV_VIDEO_FRAME_T;

constexpr ZV_S32 Y8 = 0, NV12 = 3, NV16 = 10, P101010 = 40, P010 = 42, RGB888 = 161;
constexpr ZV_S32 not_support = static_cast<ZV_S32>(0x800D0114u);  // ZV_ERR_IVPS_NOT_SUPPORT
constexpr ZV_S32 illegal = static_cast<ZV_S32>(0x800D010Au);      // the driver's illegal parameter
constexpr ZV_S32 run_error = static_cast<ZV_S32>(0x800D0180u);    // ZV_ERR_IVPS_RUN_ERROR
constexpr uint32_t k_block = 1u << 20;

// A picture's samples: luma rows and `crows` interleaved chroma rows (U, V), w samples each (h / 2
// rows 4:2:0, h 4:2:2, none for luma alone).
struct yuv {
    uint32_t w = 0, h = 0, depth = 8, crows = 0;
    std::vector<uint16_t> y, c;
    bool operator==(const yuv& o) const { return w == o.w && h == o.h && y == o.y && c == o.c; }
};

// Gradients with edges and fine detail, so that a lossy level loses some of it.
yuv picture(uint32_t w, uint32_t h, uint32_t depth, uint32_t seed, uint32_t crows) {
    yuv p;
    p.w = w, p.h = h, p.depth = depth, p.crows = crows;
    const uint32_t top = (1u << depth) - 1, k = depth - 8;
    auto at = [&](uint32_t x, uint32_t y, uint32_t c) {
        const uint32_t v = (x * (3 + c) + y * (2 + c) + seed * 17 + ((x / 16 + y / 8) % 2) * 60 + (x * y % 7) * 5) % 256;
        return static_cast<uint16_t>(std::min(top, (v << k) | (x % (1u << k))));
    };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) p.y.push_back(at(x, y, 0));
    for (uint32_t y = 0; y < crows; ++y)
        for (uint32_t x = 0; x < w; ++x) p.c.push_back(at(x / 2, y, 1 + x % 2));
    return p;
}

// A plane in the layout: lossy at `level`, lossless at level 0.
fbc::plane layout_plane(uint32_t w, uint32_t rows, uint32_t stride, uint32_t level, uint32_t depth) {
    fbc::plane p;
    p.width = w, p.rows = rows, p.stride = stride, p.level = level, p.depth = depth, p.lossless = level == 0;
    return p;
}

// The picture's planes in the lossless form as the drivers size them: a luma header of
// (h / 2) x 128 bytes, the luma rows, a chroma header of half that, the chroma rows; the chroma
// plane's offset in `chroma_at` and the header sizes in `header`.
std::vector<uint8_t> lossless(const yuv& p, uint32_t stride, size_t* chroma_at, uint32_t header[2]) {
    const fbc::plane l = layout_plane(p.w, p.h, stride, 0, p.depth), c = layout_plane(p.w, p.crows, stride, 0, p.depth);
    header[0] = p.h / 2 * 128, header[1] = p.crows ? header[0] / 2 : 0;
    *chroma_at = header[0] + fbc::bytes(l);
    std::vector<uint8_t> out(*chroma_at + (p.crows ? header[1] + fbc::bytes(c) : 0));
    EXPECT_GE(header[0], fbc::header_bytes(l));
    EXPECT_TRUE(fbc::encode(l, p.y.data(), p.w, out.data() + header[0]));
    if (p.crows) {
        EXPECT_GE(header[1], fbc::header_bytes(c));
        EXPECT_TRUE(fbc::encode(c, p.c.data(), p.w, out.data() + *chroma_at + header[1]));
    }
    return out;
}

// The picture's planes in the layout at `level`, luma first; `chroma_at` the chroma's offset.
std::vector<uint8_t> compressed(const yuv& p, uint32_t stride, uint32_t level, size_t* chroma_at) {
    const fbc::plane l = layout_plane(p.w, p.h, stride, level, p.depth), c = layout_plane(p.w, p.crows, stride, level, p.depth);
    std::vector<uint8_t> out(fbc::bytes(l) + (p.crows ? fbc::bytes(c) : 0));
    EXPECT_GT(fbc::bytes(l), 0u);
    EXPECT_TRUE(fbc::encode(l, p.y.data(), p.w, out.data()));
    if (p.crows) {
        EXPECT_TRUE(fbc::encode(c, p.c.data(), p.w, out.data() + fbc::bytes(l)));
    }
    *chroma_at = fbc::bytes(l);
    return out;
}

// What an engine reads of the picture compressed at `level`: its samples through the layout
// (all of them, lossless).
yuv through(const yuv& p, uint32_t level) {
    if (level == 0)
        return p;
    size_t at = 0;
    const uint32_t stride = (p.w * p.depth / 8 + 127) / 128 * 128;
    const std::vector<uint8_t> b = compressed(p, stride, level, &at);
    yuv out = p;
    EXPECT_TRUE(fbc::decode(layout_plane(p.w, p.h, stride, level, p.depth), b.data(), out.y.data(), p.w));
    if (p.crows) {
        EXPECT_TRUE(fbc::decode(layout_plane(p.w, p.crows, stride, level, p.depth), b.data() + at, out.c.data(), p.w));
    }
    return out;
}

std::vector<uint16_t> samples_of(const std::vector<uint8_t>& b, uint32_t w, uint32_t rows, uint32_t stride, uint32_t depth) {
    std::vector<uint16_t> out;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* row = b.data() + static_cast<size_t>(r) * stride;
            if (depth == 8) {
                out.push_back(row[x]);
            } else {
                const size_t bit = size_t(x) * 10;
                out.push_back(static_cast<uint16_t>(((row[bit / 8] | row[bit / 8 + 1] << 8) >> (bit % 8)) & 0x3FF));
            }
        }
    return out;
}

// A frame's picture as the host reads it from card memory: plain, or through the layout.
yuv frame_picture(const FRAME& f, uint32_t depth, uint32_t crows) {
    yuv p;
    p.w = f.u32Width, p.h = f.u32Height, p.depth = depth, p.crows = crows;
    const uint32_t s0 = f.u32PicStride[0], s1 = f.u32PicStride[1];
    if (f.stCompressInfo.enCompressMode == ZV_COMPRESS_MODE_NONE) {
        p.y = samples_of(read_card(f.u64PhyAddr[0], size_t(s0) * p.h), p.w, p.h, s0, depth);
        if (crows)
            p.c = samples_of(read_card(f.u64PhyAddr[1], size_t(s1) * crows), p.w, crows, s1, depth);
        return p;
    }
    const bool exact = f.stCompressInfo.enCompressMode == ZV_COMPRESS_MODE_LOSSLESS;
    const uint32_t level = exact ? 0 : f.stCompressInfo.u32CompressLevel;
    const fbc::plane l = layout_plane(p.w, p.h, s0, level, depth), c = layout_plane(p.w, crows, s1, level, depth);
    p.y.resize(size_t(p.w) * p.h);
    p.c.resize(size_t(p.w) * crows);
    if (!exact) {
        EXPECT_EQ(f.stCompressInfo.enCompressMode, ZV_COMPRESS_MODE_LOSSY);
    }
    // a plane's data after its header (lossless: the header lines just below the data)
    const auto plane = [&](int k, const fbc::plane& fp, uint16_t* out) {
        const uint32_t hs = f.u32HeaderSize[k];
        EXPECT_GE(hs, fbc::header_bytes(fp));
        const std::vector<uint8_t> b = read_card(f.u64PhyAddr[k], hs + fbc::bytes(fp));
        EXPECT_TRUE(fbc::decode(fp, b.data() + hs, out, p.w));
    };
    plane(0, l, p.y.data());
    if (crows)
        plane(1, c, p.c.data());
    return p;
}

// What a group's channel 0 gives: its engine, size, format and compression.
struct output {
    ZV_IVPS_ENGINE_E engine;
    uint32_t w, h, stride;
    ZV_S32 fmt;
    ZV_COMPRESS_MODE_E mode = ZV_COMPRESS_MODE_NONE;
    uint32_t level = 0;
    bool mirror = false;  // TDP: mirrored (a compressed output then goes by 128-column strips)
};

// The picture mirrored: luma columns and chroma (U, V) pairs in the other order.
yuv mirrored(yuv p) {
    for (uint32_t y = 0; y < p.h; ++y) std::reverse(p.y.begin() + size_t(y) * p.w, p.y.begin() + size_t(y + 1) * p.w);
    for (uint32_t y = 0; y < p.crows; ++y)
        for (uint32_t x = 0; x < p.w / 2; x += 2) {
            uint16_t* row = p.c.data() + size_t(y) * p.w;
            std::swap(row[x], row[p.w - 2 - x]);
            std::swap(row[x + 1], row[p.w - 1 - x]);
        }
    return p;
}

// A started group of one channel whose filter runs on the output's engine into blocks of `out`;
// the first refusal of its set-up, else 0.
ZV_S32 make_group(const output& o, ZV_POOL out, IVPS_GRP* g, uint8_t in_depth = 4) {
    ZV_IVPS_GRP_ATTR_T ga{};
    ga.nInFifoDepth = in_depth;
    *g = -1;
    ZV_S32 rc = QUIL_IVPS_CreateGrpEx(g, &ga);
    if (rc != 0)
        return rc;
    auto p = std::make_unique<ZV_IVPS_PIPELINE_ATTR_T>();
    std::memset(p.get(), 0, sizeof(*p));
    p->nOutChnNum = 1;
    p->nOutFifoDepth[0] = 4;
    ZV_IVPS_FILTER_T& f = p->tFilter[1][0];
    f.bEngage = ZV_TRUE;
    f.eEngine = o.engine;
    f.nDstPicWidth = o.w;
    f.nDstPicHeight = o.h;
    f.nDstPicStride = o.stride;
    f.eDstPicFormat = static_cast<ZV_IMG_FORMAT_E>(o.fmt);
    f.tCompressInfo.enCompressMode = o.mode;
    f.tCompressInfo.u32CompressLevel = o.level;
    f.tTdpCfg.bMirror = o.mirror ? ZV_TRUE : ZV_FALSE;
    return start_user_pool_group(*g, p.get(), out);
}

const char* engine_name(ZV_IVPS_ENGINE_E e) {
    switch (e) {
    case ZV_IVPS_ENGINE_TDP: return "TDP";
    case ZV_IVPS_ENGINE_VPP: return "VPP";
    case ZV_IVPS_ENGINE_VGP: return "VGP";
    case ZV_IVPS_ENGINE_GDC: return "GDC";
    default: return "?";
    }
}

class IvpsCompressedE2E : public ivps_suite {
protected:
    static void SetUpTestSuite() { start_patient_card(); }
};

// Every engine given a compressed frame: the formats and levels of the layout read (the output
// equal to the input's samples through the layout, lossless ones equal to the input's samples,
// compressed outputs too, read back through the layout); those without a layout here (RGB, a
// lossless frame whose header sizes cannot hold the layout's header) and a format the driver
// takes uncompressed only are refused at the send, none computed from plain bytes. GDC writes
// no lossless picture.
TEST_F(IvpsCompressedE2E, EveryEngineReadsACompressedFrameOrRefusesIt) {
    enum class want { read, refused };
    struct row {
        ZV_IVPS_ENGINE_E engine;
        const char* what;
        ZV_S32 fmt;
        ZV_COMPRESS_MODE_E mode;
        uint32_t level;
        output out;  // engine filled in below
        want result;
    };
    constexpr uint32_t w = 256, h = 64, s8 = 256, s10 = 384;
    const output nv12{ZV_IVPS_ENGINE_VPP, w, h, s8, NV12};
    const auto packed_out = [&](uint32_t level) {
        output o = nv12;
        o.mode = ZV_COMPRESS_MODE_LOSSY, o.level = level;
        return o;
    };
    std::vector<row> rows;
    for (ZV_IVPS_ENGINE_E e : {ZV_IVPS_ENGINE_VPP, ZV_IVPS_ENGINE_VGP, ZV_IVPS_ENGINE_TDP, ZV_IVPS_ENGINE_GDC}) {
        rows.push_back({e, "NV12 at level 4", NV12, ZV_COMPRESS_MODE_LOSSY, 4, nv12, want::read});
        rows.push_back({e, "NV12 at level 1", NV12, ZV_COMPRESS_MODE_LOSSY, 1, nv12, want::read});
        rows.push_back({e, "NV12 at level 4 into a compressed output at level 3", NV12, ZV_COMPRESS_MODE_LOSSY, 4,
                        packed_out(3), want::read});
        rows.push_back({e, "NV12 lossless", NV12, ZV_COMPRESS_MODE_LOSSLESS, 0, nv12, want::read});
        if (e != ZV_IVPS_ENGINE_GDC) {
            output o = nv12;
            o.mode = ZV_COMPRESS_MODE_LOSSLESS;
            rows.push_back({e, "NV12 lossless into a lossless output", NV12, ZV_COMPRESS_MODE_LOSSLESS, 0, o, want::read});
            rows.push_back({e, "NV12 at level 4 into a lossless output", NV12, ZV_COMPRESS_MODE_LOSSY, 4, o, want::read});
            if (e == ZV_IVPS_ENGINE_TDP) {
                o.mirror = true;
                rows.push_back({e, "NV12 lossless into a mirrored lossless output (by strips)", NV12,
                                ZV_COMPRESS_MODE_LOSSLESS, 0, o, want::read});
            }
        }
    }
    for (ZV_IVPS_ENGINE_E e : {ZV_IVPS_ENGINE_VPP, ZV_IVPS_ENGINE_VGP}) {
        output o{e, w, h, s10, P101010};
        rows.push_back({e, "10-bit (format 40) at level 6", P101010, ZV_COMPRESS_MODE_LOSSY, 6, o, want::read});
        rows.push_back({e, "P010", P010, ZV_COMPRESS_MODE_LOSSY, 4, o, want::refused});
        rows.push_back({e, "NV16 at level 5", NV16, ZV_COMPRESS_MODE_LOSSY, 5, output{e, w, h, s8, NV16}, want::read});
        rows.push_back({e, "NV16 lossless", NV16, ZV_COMPRESS_MODE_LOSSLESS, 0, output{e, w, h, s8, NV16}, want::read});
        rows.push_back({e, "10-bit (format 40) lossless", P101010, ZV_COMPRESS_MODE_LOSSLESS, 0, o, want::read});
        rows.push_back({e, "luma (YUV400) at level 3", Y8, ZV_COMPRESS_MODE_LOSSY, 3, output{e, w, h, s8, Y8}, want::read});
    }
    rows.push_back({ZV_IVPS_ENGINE_VPP, "RGB888 at level 4", RGB888, ZV_COMPRESS_MODE_LOSSY, 4, nv12, want::refused});

    frame_pool in(4, k_block), out(8, k_block);
    ASSERT_NE(in.id, ZV_INVALID_POOLID);
    ASSERT_NE(out.id, ZV_INVALID_POOLID);
    {  // GDC writes no lossless picture: refused when the group is set up
        output o = nv12;
        o.engine = ZV_IVPS_ENGINE_GDC, o.mode = ZV_COMPRESS_MODE_LOSSLESS;
        IVPS_GRP g = -1;
        EXPECT_EQ(make_group(o, out.id, &g), not_support);
        if (g >= 0) {
            EXPECT_EQ(QUIL_IVPS_DestoryGrp(g), 0);
        }
    }
    for (row r : rows) {
        r.out.engine = r.engine;
        SCOPED_TRACE(std::string(engine_name(r.engine)) + ", " + r.what);
        const uint32_t depth = r.fmt == P101010 || r.fmt == P010 ? 10 : 8, stride = depth == 8 ? (r.fmt == RGB888 ? 3 * w : s8) : s10;
        const uint32_t crows = r.fmt == Y8 ? 0 : r.fmt == NV16 ? h : h / 2;
        const yuv pic = picture(w, h, depth, 5, crows);
        size_t chroma_at = 0;
        std::vector<uint8_t> bytes;
        uint32_t header[2] = {0, 0};
        if (r.mode == ZV_COMPRESS_MODE_LOSSY)
            bytes = compressed(pic, stride, r.level, &chroma_at);
        else
            bytes = lossless(pic, stride, &chroma_at, header);
        FRAME f = in.take(r.fmt, w, h, stride, chroma_at, 3);
        f.u32FrameSize = static_cast<ZV_U32>(bytes.size());
        f.u32HeaderSize[0] = header[0], f.u32HeaderSize[1] = header[1];
        write_card(f.u64PhyAddr[0], bytes);
        f.stCompressInfo.enCompressMode = r.mode;
        f.stCompressInfo.u32CompressLevel = r.level;
        IVPS_GRP g = -1;
        ASSERT_EQ(make_group(r.out, out.id, &g), 0);
        const ZV_S32 sent = QUIL_IVPS_SendFrame(g, &f, -1);
        if (r.result == want::refused) {
            EXPECT_EQ(sent, r.fmt == P010 ? illegal : not_support);
        } else {
            ASSERT_EQ(sent, 0);
            FRAME got{};
            ASSERT_EQ(QUIL_IVPS_GetChnFrame(g, 0, &got, 30000), 0);
            EXPECT_EQ(got.stCompressInfo.enCompressMode, r.out.mode);
            yuv want_pic = through(pic, r.level);
            if (r.out.mode == ZV_COMPRESS_MODE_LOSSY)
                want_pic = through(want_pic, r.out.level);
            if (r.out.mirror)
                want_pic = mirrored(want_pic);
            const yuv got_pic = frame_picture(got, depth, crows);
            EXPECT_EQ(got_pic.y, want_pic.y) << "luma";
            EXPECT_EQ(got_pic.c, want_pic.c) << "chroma";
            if (r.level != 0) {
                EXPECT_NE(got_pic.y, pic.y) << "the level drops detail: the layout was read";
            }
            EXPECT_EQ(QUIL_IVPS_ReleaseChnFrame(g, 0, &got), 0);
        }
        drop_group(g);
        QUIL_POOL_ReleaseBlock(f.u32BlkId[0]);
        in.taken.pop_back();
    }
    // a lossless frame whose luma header is smaller than the layout's header is refused
    for (ZV_IVPS_ENGINE_E e : {ZV_IVPS_ENGINE_VPP, ZV_IVPS_ENGINE_VGP, ZV_IVPS_ENGINE_TDP, ZV_IVPS_ENGINE_GDC}) {
        SCOPED_TRACE(std::string(engine_name(e)) + ", a lossless frame with too small a header");
        const yuv pic = picture(w, h, 8, 5, h / 2);
        size_t chroma_at = 0;
        uint32_t header[2] = {0, 0};
        const std::vector<uint8_t> bytes = lossless(pic, s8, &chroma_at, header);
        FRAME f = in.take(NV12, w, h, s8, chroma_at, 3);
        write_card(f.u64PhyAddr[0], bytes);
        f.stCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSLESS;
        f.u32HeaderSize[0] = fbc::header_bytes(layout_plane(w, h, s8, 0, 8)) - 16, f.u32HeaderSize[1] = header[1];
        output o = nv12;
        o.engine = e;
        IVPS_GRP g = -1;
        ASSERT_EQ(make_group(o, out.id, &g), 0);
        EXPECT_EQ(QUIL_IVPS_SendFrame(g, &f, -1), not_support);
        drop_group(g);
        QUIL_POOL_ReleaseBlock(f.u32BlkId[0]);
        in.taken.pop_back();
    }
}

// A group's job that its engine ends with a fault (the model's fault switch) reaches the reader of
// the channel as ZV_ERR_IVPS_RUN_ERROR in place of its frame, not as an empty wait; the group's
// next frame comes out as it went in.
TEST_F(IvpsCompressedE2E, AJobTheEngineDidNotComputeReachesTheReaderAsARunError) {
    struct row {
        ZV_IVPS_ENGINE_E engine;
        std::vector<std::string> faults;  // switches set to 1 for the failing job, 0 after it
    };
    const row rows[] = {{ZV_IVPS_ENGINE_VPP, {"vpp.fault_next"}},
                        {ZV_IVPS_ENGINE_TDP, {"tdp0.axi_error", "tdp1.axi_error"}},
                        {ZV_IVPS_ENGINE_GDC, {"gdc.fault_next"}}};
    constexpr uint32_t w = 256, h = 64;
    const yuv pic = picture(w, h, 8, 7, h / 2);
    // plain 8-bit rows at a stride of w: luma, then chroma
    std::vector<uint8_t> bytes;
    for (const std::vector<uint16_t>* plane : {&pic.y, &pic.c})
        for (const uint16_t v : *plane) bytes.push_back(static_cast<uint8_t>(v));
    frame_pool in(4, k_block), out(8, k_block);
    ASSERT_NE(in.id, ZV_INVALID_POOLID);
    ASSERT_NE(out.id, ZV_INVALID_POOLID);
    for (const row& r : rows) {
        SCOPED_TRACE(engine_name(r.engine));
        IVPS_GRP g = -1;
        ASSERT_EQ(make_group(output{r.engine, w, h, w, NV12}, out.id, &g), 0);
        FRAME f = in.take(NV12, w, h, w, uint64_t{w} * h, 3);
        f.u32FrameSize = static_cast<ZV_U32>(bytes.size());
        write_card(f.u64PhyAddr[0], bytes);
        for (const auto& k : r.faults) ASSERT_EQ(hw(k, "1"), "ok") << k;
        ASSERT_EQ(QUIL_IVPS_SendFrame(g, &f, -1), 0);
        FRAME got{};
        EXPECT_EQ(QUIL_IVPS_GetChnFrame(g, 0, &got, 30000), run_error);
        for (const auto& k : r.faults) EXPECT_EQ(hw(k, "0"), "ok") << k;
        // the group goes on: the next frame is computed
        ASSERT_EQ(QUIL_IVPS_SendFrame(g, &f, -1), 0);
        ASSERT_EQ(QUIL_IVPS_GetChnFrame(g, 0, &got, 30000), 0);
        const yuv got_pic = frame_picture(got, 8, h / 2);
        EXPECT_EQ(got_pic.y, pic.y) << "luma";
        EXPECT_EQ(got_pic.c, pic.c) << "chroma";
        EXPECT_EQ(QUIL_IVPS_ReleaseChnFrame(g, 0, &got), 0);
        drop_group(g);
        QUIL_POOL_ReleaseBlock(f.u32BlkId[0]);
        in.taken.pop_back();
    }
}

}  // namespace
