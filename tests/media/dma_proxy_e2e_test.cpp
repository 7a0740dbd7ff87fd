// The DMA proxy end to end: QUIL_DMADIM_* and QUIL_DMA_* from this host process over the emulated
// card to the worker's DMA rows and the card DMA library.
#include "media_suite.hpp"
#include "quil_dmadim_api.h"

namespace {

using namespace media_e2e;

// The status constants are cast to ZV_S32 because the calls return signed codes. In that type
// 0x81300602 is negative, so ASSERT_GE(chn, 0) tells a channel number from an error. The tests
// expect nil wherever a required pointer is null.
constexpr ZV_S32 illegal = static_cast<ZV_S32>(ZV_ERR_DMA_ILLEGAL_PARAM);
constexpr ZV_S32 nil = static_cast<ZV_S32>(0x81300602u);

// Host-side model of the card's checksum: 32-bit words added modulo 2^32, with one to three
// leftover bytes counted as a last word padded with zeros. The bytes 01 00 00 00 02 03 give 1 +
// 0x0302 = 0x0303. The words go through memcpy, so p needs no alignment.
uint32_t sum32(const uint8_t* p, size_t n) {
    uint32_t s = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t w;
        std::memcpy(&w, p + i, 4);
        s += w;
    }
    uint32_t tail = 0;
    // Leftover bytes are placed low byte first, which matches the words read above on a
    // little-endian host. For n = 1 the word loop never runs and the sum is the byte itself.
    for (size_t k = 0; i + k < n; ++k)
        tail |= static_cast<uint32_t>(p[i + k]) << (8 * k);
    return s + tail;
}

class DmaProxyE2E : public suite {};

TEST_F(DmaProxyE2E, CopyFillAndChecksumMoveEveryByte) {
    // The sizes leave 1, 3, 0 and 1 bytes after the last whole word, so both paths of sum32 are
    // compared with the card.
    for (size_t size : {size_t{1}, size_t{4095}, size_t{4096}, size_t{(1u << 20) + 1}}) {
        SCOPED_TRACE(size);
        card_block src(size), dst(size);
        ASSERT_TRUE(src.ok() && dst.ok());
        const auto bytes = pattern(size, static_cast<uint8_t>(size));
        ASSERT_EQ(src.put(bytes), 0);
        ASSERT_EQ(dst.put(std::vector<uint8_t>(size, 0)), 0);
        EXPECT_EQ(QUIL_DMA_MemCopy(dst.phy(), src.phy(), size), 0);
        EXPECT_EQ(dst.get(), bytes);
        ZV_U32 sum = 0;
        EXPECT_EQ(QUIL_DMA_CheckSum(&sum, src.phy(), size), 0);
        EXPECT_EQ(sum, sum32(bytes.data(), size));
        // The fill runs last, over the copied pattern, so a fill that stops short leaves pattern
        // bytes behind in dst.
        EXPECT_EQ(QUIL_DMA_MemSet(dst.phy(), 0xAB, size), 0);
        EXPECT_EQ(dst.get(), std::vector<uint8_t>(size, 0xAB));
    }
}

TEST_F(DmaProxyE2E, OverlappingCopiesMoveAsByMemmove) {
    card_block b(8192);
    ASSERT_TRUE(b.ok());
    auto bytes = pattern(8192, 3);
    for (long shift : {100L, -100L}) {
        SCOPED_TRACE(shift);
        ASSERT_EQ(b.put(bytes), 0);
        auto expect = bytes;
        // Both ranges are 4096 bytes and share 3996 of them. Moving up by 100, a plain
        // front-to-back copy would overwrite source bytes before reading them; moving down by 100,
        // a back-to-front copy would. The block is rewritten each round because the previous copy
        // changed it.
        const size_t from = shift > 0 ? 0 : 100, to = shift > 0 ? 100 : 0;
        std::memmove(expect.data() + to, expect.data() + from, 4096);
        EXPECT_EQ(QUIL_DMA_MemCopy(b.phy() + to, b.phy() + from, 4096), 0);
        EXPECT_EQ(b.get(), expect);
    }
}

TEST_F(DmaProxyE2E, StridedCopiesOfTwoToFourDimensions) {
    struct row {
        ZV_DMADIM_XFER_MODE_E mode;
        ZV_U16 tiles[3];
    } rows[] = {{ZV_DMADIM_2D, {4, 0, 0}}, {ZV_DMADIM_3D, {4, 3, 0}}, {ZV_DMADIM_4D, {4, 3, 2}}};
    card_block src(16384), dst(16384);
    ASSERT_TRUE(src.ok() && dst.ok());
    const auto bytes = pattern(16384, 9);
    ASSERT_EQ(src.put(bytes), 0);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        ASSERT_EQ(dst.put(std::vector<uint8_t>(16384, 0)), 0);
        ZV_DMADIM_DESC_XD_T d{};
        std::memcpy(d.u16Ntiles, r.tiles, sizeof r.tiles);
        // Each side is a base address, a row of 16 bytes and one stride per outer dimension. The
        // source is sparse and starts 8 bytes in; the destination strides pack the rows without
        // gaps, since 4 * 16 = 64 and 3 * 64 = 192. In 4D, 4 * 3 * 2 = 24 rows fill 384 bytes.
        d.tSrcInfo = {src.phy() + 8, 16, {64, 512, 2048}};
        d.tDstInfo = {dst.phy(), 16, {16, 64, 192}};
        std::vector<uint8_t> expect(16384, 0);
        // The row itself is the first dimension, so 2D uses one tile count. Counts the mode
        // doesn't use become 1 in the model, not the 0 in the table, or its loops would copy
        // nothing.
        const int dims = r.mode == ZV_DMADIM_2D ? 1 : r.mode == ZV_DMADIM_3D ? 2 : 3;
        const size_t n0 = r.tiles[0], n1 = dims > 1 ? r.tiles[1] : 1, n2 = dims > 2 ? r.tiles[2] : 1;
        for (size_t c = 0; c < n2; ++c)
            for (size_t b = 0; b < n1; ++b)
                for (size_t a = 0; a < n0; ++a)
                    std::memcpy(expect.data() + a * 16 + b * 64 + c * 192, bytes.data() + 8 + a * 64 + b * 512 + c * 2048,
                                16);
        EXPECT_EQ(QUIL_DMA_MemCopyXD(d, r.mode), 0);
        EXPECT_EQ(dst.get(), expect);
    }
}

TEST_F(DmaProxyE2E, ChannelRunsEveryModeWithSeveralDescriptors) {
    card_block src(65536), dst(65536);
    ASSERT_TRUE(src.ok() && dst.ok());
    const auto bytes = pattern(65536, 5);
    ASSERT_EQ(src.put(bytes), 0);

    // One transfer and its expected outcome. Descriptors are held as raw bytes so that both
    // descriptor types fit one list, and sum stays 0 for modes that report no checksum.
    struct run {
        ZV_DMADIM_XFER_MODE_E mode;
        std::vector<uint8_t> descs;
        std::vector<uint8_t> expect;  // dst afterwards
        uint32_t sum;
    };
    auto flat = [](const auto& list) {
        std::vector<uint8_t> out(sizeof(list[0]) * list.size());
        std::memcpy(out.data(), list.data(), out.size());
        return out;
    };
    std::vector<run> runs;
    {
        std::vector<ZV_DMADIM_DESC_T> d = {{src.phy(), dst.phy(), 4096, 0}, {src.phy() + 8192, dst.phy() + 4096, 100, 0},
                                           {src.phy() + 1, dst.phy() + 20000, 4095, 0}};
        std::vector<uint8_t> e(65536, 0);
        std::memcpy(e.data(), bytes.data(), 4096);
        std::memcpy(e.data() + 4096, bytes.data() + 8192, 100);
        std::memcpy(e.data() + 20000, bytes.data() + 1, 4095);
        runs.push_back({ZV_DMADIM_1D, flat(d), e, 0});
    }
    {
        // The fill value is the fourth field and the source address is left 0. Only the low byte
        // of the value counts, as with memset: 0x1FE fills with 0xFE.
        std::vector<ZV_DMADIM_DESC_T> d = {{0, dst.phy() + 10, 50, 0x11}, {0, dst.phy() + 30000, 7000, 0x1FE}};
        std::vector<uint8_t> e(65536, 0);
        std::memset(e.data() + 10, 0x11, 50);
        std::memset(e.data() + 30000, 0xFE, 7000);
        runs.push_back({ZV_DMADIM_MEMORY_INIT, flat(d), e, 0});
    }
    {
        // The channel reports one total for all descriptors, each summed on its own. The 333-byte
        // range is 83 words and one padded byte. No destination is given, and dst must stay zero.
        std::vector<ZV_DMADIM_DESC_T> d = {{src.phy(), 0, 1000, 0}, {src.phy() + 5000, 0, 333, 0}};
        runs.push_back({ZV_DMADIM_CHECKSUM, flat(d), std::vector<uint8_t>(65536, 0),
                        sum32(bytes.data(), 1000) + sum32(bytes.data() + 5000, 333)});
    }
    {
        std::vector<ZV_DMADIM_DESC_XD_T> d(2);
        // The first descriptor gathers three 32-byte rows, 100 bytes apart, into 96 contiguous
        // bytes. The second does the reverse, spreading 16 contiguous bytes to offsets 500 and
        // 1500.
        d[0].u16Ntiles[0] = 3;
        d[0].tSrcInfo = {src.phy(), 32, {100, 0, 0}};
        d[0].tDstInfo = {dst.phy(), 32, {32, 0, 0}};
        d[1].u16Ntiles[0] = 2;
        d[1].tSrcInfo = {src.phy() + 1000, 8, {8, 0, 0}};
        d[1].tDstInfo = {dst.phy() + 500, 8, {1000, 0, 0}};
        std::vector<uint8_t> e(65536, 0);
        for (int i = 0; i < 3; ++i)
            std::memcpy(e.data() + i * 32, bytes.data() + i * 100, 32);
        for (int i = 0; i < 2; ++i)
            std::memcpy(e.data() + 500 + i * 1000, bytes.data() + 1000 + i * 8, 8);
        runs.push_back({ZV_DMADIM_2D, flat(d), e, 0});
    }
    for (auto& r : runs) {
        SCOPED_TRACE(r.mode);
        ASSERT_EQ(dst.put(std::vector<uint8_t>(65536, 0)), 0);
        const ZV_S32 chn = QUIL_DMADIM_Open(ZV_TRUE);
        ASSERT_GE(chn, 0);
        ZV_DMADIM_MSG_T msg{};
        // The descriptor size depends on the mode, so the count is derived from the byte length.
        // It is right only while the macro agrees with the sizeof used by flat.
        msg.u32DescNum = static_cast<ZV_U32>(r.descs.size() / ZV_DMADIM_DESC_SIZE(r.mode));
        msg.pDescBuf = r.descs.data();
        msg.eDmaMode = r.mode;
        msg.pCbArg = &msg;  // a user pointer without a callback is forwarded
        ASSERT_EQ(QUIL_DMADIM_Cfg(chn, &msg), 0);
        ASSERT_EQ(QUIL_DMADIM_Start(chn, 77), 0);
        ZV_DMADIM_XFER_STAT_T stat{};
        EXPECT_EQ(bounded([&] { return QUIL_DMADIM_Waitdone(chn, &stat, 10000); }), 0);
        EXPECT_EQ(stat.s32Id, 77);
        EXPECT_EQ(stat.u32Stat, static_cast<ZV_U32>(ZV_DMADIM_STAT_DONE));
        EXPECT_EQ(stat.u32CheckSum, r.sum);
        EXPECT_EQ(dst.get(), r.expect);
        EXPECT_EQ(QUIL_DMADIM_Close(chn), 0);
    }
}

TEST_F(DmaProxyE2E, RefusedConfigurationsReachNoChannel) {
    card_block b(4096);
    ASSERT_TRUE(b.ok());
    const ZV_S32 chn = QUIL_DMADIM_Open(ZV_FALSE);
    ASSERT_GE(chn, 0);
    ZV_DMADIM_DESC_T d{b.phy(), b.phy() + 2048, 1024, 0};
    ZV_DMADIM_MSG_T msg{};
    msg.u32DescNum = 1;
    msg.pDescBuf = &d;
    msg.eDmaMode = ZV_DMADIM_1D;
    msg.pfnCallBack = [](ZV_DMADIM_XFER_STAT_T*, ZV_VOID*) {};
    EXPECT_EQ(QUIL_DMADIM_Cfg(chn, &msg), static_cast<ZV_S32>(0x81300604u));
    // the refused configuration never arrived: the channel has nothing to start
    EXPECT_EQ(QUIL_DMADIM_Start(chn, 1), static_cast<ZV_S32>(ZV_ERR_DMA_NOT_READY));
    // The callback is cleared first, so that the next refusal can come only from the null buffer.
    msg.pfnCallBack = nullptr;
    msg.pDescBuf = nullptr;
    EXPECT_EQ(QUIL_DMADIM_Cfg(chn, &msg), nil);
    EXPECT_EQ(QUIL_DMADIM_Cfg(chn, nullptr), nil);
    ZV_DMADIM_XFER_STAT_T stat{};
    EXPECT_EQ(QUIL_DMADIM_Waitdone(chn, nullptr, 0), nil);
    EXPECT_EQ(QUIL_DMA_CheckSum(nullptr, b.phy(), 16), nil);
    // a descriptor naming memory outside the test's block
    d.u64PhyDst = b.phy() + 4000;
    // The range now ends at 4000 + 1024 = 5024, past the 4096 bytes of the block, while the source
    // still fits.
    msg.pDescBuf = &d;
    EXPECT_EQ(QUIL_DMADIM_Cfg(chn, &msg), illegal);
    EXPECT_EQ(QUIL_DMADIM_Start(chn, 1), static_cast<ZV_S32>(ZV_ERR_DMA_NOT_READY));
    EXPECT_EQ(QUIL_DMADIM_Waitdone(chn, &stat, 0), static_cast<ZV_S32>(ZV_ERR_DMA_NOT_READY));
    EXPECT_EQ(QUIL_DMADIM_Close(chn), 0);
    EXPECT_EQ(QUIL_DMADIM_Close(chn), illegal);
}

TEST_F(DmaProxyE2E, RangesOutsideAllocatedMemoryAreRefused) {
    card_block b(4096);
    ASSERT_TRUE(b.ok());
    ASSERT_EQ(b.put(pattern(4096, 1)), 0);
    const auto before = b.get();
    // The counter is compared with this snapshot, not with zero. Both reads of the block fall
    // outside the counted span.
    const long long bytes = counter("dma.bytes");
    ZV_U32 sum = 0;
    // 96 of the 100 bytes would fit, so a fill merely cut at the block's end would show in the
    // final comparison.
    EXPECT_EQ(QUIL_DMA_MemSet(b.phy() + 4000, 0, 100), illegal);
    EXPECT_EQ(QUIL_DMA_MemCopy(b.phy(), b.phy() + 4090, 16), illegal);
    EXPECT_EQ(QUIL_DMA_MemCopy(0x40000000, b.phy(), 16), illegal);
    EXPECT_EQ(QUIL_DMA_CheckSum(&sum, b.phy() + 1, 4096), illegal);
    EXPECT_EQ(QUIL_DMA_MemSet(b.phy(), 0, 0), illegal);
    ZV_DMADIM_DESC_XD_T d{};
    d.u16Ntiles[0] = 4;
    // Rows start at 0, 2048, 4096 and 6144; the first two fit, so checking the base address alone
    // would miss this.
    d.tSrcInfo = {b.phy(), 16, {2048, 0, 0}};  // the last line lies past the block
    d.tDstInfo = {b.phy(), 16, {16, 0, 0}};
    EXPECT_EQ(QUIL_DMA_MemCopyXD(d, ZV_DMADIM_2D), illegal);
    EXPECT_EQ(counter("dma.bytes"), bytes);  // the engine moved nothing
    EXPECT_EQ(b.get(), before);
}

TEST_F(DmaProxyE2E, StalledAndFailingTransfersEndTheirWait) {
    card_block b(8192);
    ASSERT_TRUE(b.ok());
    ZV_DMADIM_DESC_T d{b.phy(), b.phy() + 4096, 4096, 0};
    ZV_DMADIM_MSG_T msg{};
    msg.u32DescNum = 1;
    msg.pDescBuf = &d;
    msg.eDmaMode = ZV_DMADIM_1D;
    const ZV_S32 chn = QUIL_DMADIM_Open(ZV_TRUE);
    ASSERT_GE(chn, 0);
    ASSERT_EQ(QUIL_DMADIM_Cfg(chn, &msg), 0);

    ASSERT_EQ(hw("dma.never_complete", "1"), "ok");
    ASSERT_EQ(QUIL_DMADIM_Start(chn, 5), 0);
    ZV_DMADIM_XFER_STAT_T stat{};
    EXPECT_EQ(bounded([&] { return QUIL_DMADIM_Waitdone(chn, &stat, 200); }), static_cast<ZV_S32>(ZV_ERR_DMA_TIMEOUT));
    EXPECT_EQ(stat.u32Stat, static_cast<ZV_U32>(ZV_DMADIM_STAT_RUNNING));
    // A timed-out wait doesn't end the transfer: it still holds the channel, so a second start is
    // refused. The later wait returns id 5, showing that 6 never replaced it.
    EXPECT_EQ(QUIL_DMADIM_Start(chn, 6), static_cast<ZV_S32>(ZV_ERR_DMA_BUSY));
    ASSERT_EQ(hw("dma.never_complete", "0"), "ok");
    EXPECT_EQ(bounded([&] { return QUIL_DMADIM_Waitdone(chn, &stat, -1); }), 0);
    EXPECT_EQ(stat.s32Id, 5);

    ASSERT_EQ(hw("dma.fail_next", "1"), "ok");
    ASSERT_EQ(QUIL_DMADIM_Start(chn, 8), 0);
    EXPECT_EQ(bounded([&] { return QUIL_DMADIM_Waitdone(chn, &stat, 10000); }),
              static_cast<ZV_S32>(ZV_ERR_DMA_XFER_FAIL));
    EXPECT_EQ(stat.u32Stat, static_cast<ZV_U32>(ZV_DMADIM_STAT_FAIL));
    // No new Cfg is needed: the one configuration serves starts 5, 8 and 9, even after a failure.
    ASSERT_EQ(QUIL_DMADIM_Start(chn, 9), 0);  // the switch took one transfer only
    EXPECT_EQ(bounded([&] { return QUIL_DMADIM_Waitdone(chn, &stat, 10000); }), 0);
    EXPECT_EQ(QUIL_DMADIM_Close(chn), 0);
}

}  // namespace
