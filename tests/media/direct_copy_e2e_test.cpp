// Card memory that this process holds comes to the host with quilrtMemcpy, whatever handed it
// out, with no copy into a block of the runtime first: an H.264 stream written at test time and
// decoded through a decoder group, each frame copied straight from the decoder's frame and equal
// to the reference decoder's picture; a QUIL_SYS_MemAlloc block through every copy kind, whole
// and from inside, and a pool block both ways. (The encoder's packs, copied the same way, are
// checked against the reference decoder in venc_stream_e2e_test.cpp.)
// Ranges inside a pool block (a frame's chroma plane at its own address, a range in the middle of
// a block) and card-side copies of pool blocks are taken too.
#include <cstring>
#include <string>
#include <vector>

#include "media_suite.hpp"
#include "quil_sys_api.h"
#include "quil_test_media.hpp"
#include "quil_vdec_api.h"
#include "vdec_group.hpp"

namespace {

using namespace media_e2e;
namespace tm = quil::test::media;

constexpr ZV_S32 flow_end = static_cast<ZV_S32>(0x80080128u);
constexpr ZV_U32 W = 176, H = 144;

void* card(uint64_t phy) { return reinterpret_cast<void*>(static_cast<uintptr_t>(phy)); }

// `n` bytes at card address `phy`, copied straight to the host.
std::vector<uint8_t> bytes_at(uint64_t phy, size_t n) {
    std::vector<uint8_t> out(n);
    EXPECT_EQ(quilrtMemcpy(out.data(), card(phy), out.size(), QUIL_MEMCPY_DEVICE_TO_HOST), 0);
    return out;
}

// A decoded NV12 frame on the host: its luma plane and its chroma plane, rows with their strides.
struct planes {
    std::vector<uint8_t> luma, chroma;
};

// The frame's block from its luma start to the end of its chroma plane, in one copy.
planes whole_frame(const ZV_VIDEO_FRAME_T& v) {
    const uint64_t chroma_at = v.u64PhyAddr[1] - v.u64PhyAddr[0];
    const size_t luma = size_t(v.u32PicStride[0]) * v.u32Height, chroma = size_t(v.u32PicStride[1]) * v.u32Height / 2;
    EXPECT_GE(chroma_at, luma);
    const std::vector<uint8_t> all = bytes_at(v.u64PhyAddr[0], chroma_at + chroma);
    return {std::vector<uint8_t>(all.begin(), all.begin() + static_cast<long>(luma)),
            std::vector<uint8_t>(all.begin() + static_cast<long>(chroma_at), all.end())};
}

// Each plane from its own address.
planes plane_by_plane(const ZV_VIDEO_FRAME_T& v) {
    return {bytes_at(v.u64PhyAddr[0], size_t(v.u32PicStride[0]) * v.u32Height),
            bytes_at(v.u64PhyAddr[1], size_t(v.u32PicStride[1]) * v.u32Height / 2)};
}

class DirectCopyE2E : public suite {
protected:
    // Decodes an H.264 stream of six frames through a group; each frame, read by `read`, equals
    // the reference decoder's picture.
    static void decode_and_compare(planes (*read)(const ZV_VIDEO_FRAME_T&)) {
        tm::options o;
        o.c = tm::codec::h264;
        o.width = W;
        o.height = H;
        o.frames = 6;
        o.gop = 3;
        const tm::stream s = tm::write_stream(o);
        ASSERT_TRUE(s.ok()) << s.error;
        std::string error;
        const std::vector<tm::picture> ref = tm::reference_decode(tm::codec::h264, s.bytes, &error);
        ASSERT_EQ(ref.size(), 6u) << error;

        ASSERT_EQ(QUIL_VDEC_Init(nullptr), 0);
        ZV_VDEC_GRP g = -1;
        ASSERT_NO_FATAL_FAILURE(start_nv12_group(96, 6, W, H, &g));  // H.264
        ASSERT_NO_FATAL_FAILURE(send_units(g, s));

        size_t n = 0;
        for (;;) {
            ZV_VIDEO_FRAME_INFO_T f{};
            const ZV_S32 rc = QUIL_VDEC_GetChnFrame(g, 0, &f, 30000);
            if (rc == flow_end || (rc == 0 && f.bEndOfStream))
                break;
            ASSERT_EQ(rc, 0) << "frame " << n;
            const ZV_VIDEO_FRAME_T& v = f.stVFrame;
            SCOPED_TRACE("frame " + std::to_string(n));
            ASSERT_LT(n, ref.size());
            ASSERT_EQ(v.u32Width, W);
            ASSERT_EQ(v.u32Height, H);
            ASSERT_GE(v.u32PicStride[0], W);
            ASSERT_GE(v.u32PicStride[1], W);
            ASSERT_GT(v.u64PhyAddr[1], v.u64PhyAddr[0]);
            const planes got = read(v);
            ASSERT_EQ(got.luma.size(), size_t(v.u32PicStride[0]) * H);
            ASSERT_EQ(got.chroma.size(), size_t(v.u32PicStride[1]) * H / 2);
            const tm::picture p = planar(got.luma.data(), v.u32PicStride[0], got.chroma.data(), v.u32PicStride[1], W, H);
            EXPECT_EQ(p.p8[0], ref[n].p8[0]) << "luma";
            EXPECT_EQ(p.p8[1], ref[n].p8[1]) << "Cb";
            EXPECT_EQ(p.p8[2], ref[n].p8[2]) << "Cr";
            EXPECT_EQ(QUIL_VDEC_ReleaseChnFrame(g, 0, &f), 0);
            ++n;
        }
        EXPECT_EQ(n, ref.size());
        EXPECT_EQ(QUIL_VDEC_StopRecvStream(g), 0);
        EXPECT_EQ(QUIL_VDEC_DestroyGrp(g), 0);
        EXPECT_EQ(QUIL_VDEC_Deinit(), 0);
    }

    // A pool of two blocks of `size` bytes and one block of it; the pool goes at scope exit.
    struct pool_block {
        ZV_POOL pool = ZV_INVALID_POOLID;
        ZV_BLK blk = 0;
        explicit pool_block(size_t size) {
            ZV_POOL_CONFIG_T cfg{};
            cfg.BlkSize = size;
            cfg.BlkCnt = 2;
            cfg.MetaSize = 0x2000;
            std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
            pool = QUIL_POOL_CreatePool(&cfg);
            if (pool != ZV_INVALID_POOLID)
                blk = QUIL_POOL_GetBlock(pool, size, nullptr);
        }
        ~pool_block() {
            if (blk != 0) {
                EXPECT_EQ(QUIL_POOL_ReleaseBlock(blk), 0);
            }
            if (pool != ZV_INVALID_POOLID) {
                EXPECT_EQ(QUIL_POOL_DestroyPool(pool), 0);
            }
        }
        uint64_t phy() const { return QUIL_POOL_Handle2PhysAddr(blk); }
    };
    static constexpr size_t block_size = 64 * 1024;
};

TEST_F(DirectCopyE2E, DecodedH264FramesCopyStraightToTheHostAndEqualTheReference) {
    decode_and_compare(whole_frame);
}

TEST_F(DirectCopyE2E, DecodedH264FramesCopyPlaneByPlaneAndEqualTheReference) {
    decode_and_compare(plane_by_plane);
}

// A block of this process: every copy kind to and from it, the whole block and a range inside it.
void round_trips(const char* what, uint64_t phy, size_t size, uint64_t other) {
    SCOPED_TRACE(what);
    const std::vector<uint8_t> whole = pattern(size, 11), inner = pattern(size / 4, 99);
    const size_t at = size / 2 + 8;  // not a block start, not aligned to a page
    std::vector<uint8_t> want = whole;
    std::copy(inner.begin(), inner.end(), want.begin() + static_cast<long>(at));

    ASSERT_EQ(quilrtMemcpy(card(phy), whole.data(), size, QUIL_MEMCPY_HOST_TO_DEVICE), 0);
    ASSERT_EQ(quilrtMemcpy(card(phy + at), inner.data(), inner.size(), QUIL_MEMCPY_HOST_TO_DEVICE), 0);
    EXPECT_EQ(bytes_at(phy, size), want);
    EXPECT_EQ(bytes_at(phy + at, inner.size()), inner);

    // card to card, both ways, with a block of the runtime; set and compare
    EXPECT_EQ(quilrtMemcpy(card(other), card(phy), size, QUIL_MEMCPY_DEVICE_TO_DEVICE), 0);
    EXPECT_EQ(quilrtMemcmp(card(other), card(phy), size), 0);
    EXPECT_EQ(quilrtMemset(card(other + at), 0x3C, inner.size()), 0);
    EXPECT_EQ(quilrtMemcpy(card(phy + at), card(other + at), inner.size(), QUIL_MEMCPY_DEVICE_TO_DEVICE), 0);
    EXPECT_EQ(bytes_at(phy + at, inner.size()), std::vector<uint8_t>(inner.size(), 0x3C));
    EXPECT_EQ(quilrtMemset(card(phy + at), 0x5A, inner.size()), 0);
    EXPECT_EQ(bytes_at(phy + at, inner.size()), std::vector<uint8_t>(inner.size(), 0x5A));
}

TEST_F(DirectCopyE2E, SystemAndPoolBlocksCopyBothWays) {
    ASSERT_EQ(QUIL_SYS_Init(), 0);
    card_block other(block_size);
    ASSERT_TRUE(other.ok());
    ZV_U64 sys = 0;
    ASSERT_EQ(QUIL_SYS_MemAlloc(&sys, nullptr, block_size, 0, reinterpret_cast<const ZV_S8*>("direct")), 0);
    round_trips("QUIL_SYS_MemAlloc block", sys, block_size, other.phy());
    EXPECT_EQ(QUIL_SYS_MemFree(sys, nullptr), 0);

    pool_block b(block_size);
    ASSERT_NE(b.blk, 0u);
    const std::vector<uint8_t> data = pattern(block_size, 5);
    ASSERT_EQ(quilrtMemcpy(card(b.phy()), data.data(), block_size, QUIL_MEMCPY_HOST_TO_DEVICE), 0);
    EXPECT_EQ(bytes_at(b.phy(), block_size), data);
    EXPECT_EQ(bytes_at(b.phy(), 100), std::vector<uint8_t>(data.begin(), data.begin() + 100)) << "a head of it";
}

TEST_F(DirectCopyE2E, PoolBlocksTakeEveryCopyKindFromInside) {
    ASSERT_EQ(QUIL_SYS_Init(), 0);
    card_block other(block_size);
    ASSERT_TRUE(other.ok());
    pool_block b(block_size);
    ASSERT_NE(b.blk, 0u);
    round_trips("pool block", b.phy(), block_size, other.phy());
}

}  // namespace
