// Card memory belongs to the process that holds it: a victim process holds a contiguous-memory
// block, a block of a pool it created, a block of a common pool, a decoded frame it has not
// given back (a JPEG picture made at test time) and an encoder pack; the test process tries every
// card path on each (DMA and DMADIM, the image-processing one-shot copies, alpha planes and region
// bitmaps, the vision DMA, the pool's reference counts, the block free) and is refused with the
// module's own code before a byte moves. After every case the victim reads its bytes and handles
// back and the test process's worker still serves. What a process holds itself, interior
// addresses of a pool block included, works with every DMA call.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card_side.hpp"
#include "e2e.hpp"
#include "emu_fixture.hpp"
#include "media_settings.hpp"
#include "pipe_io.hpp"
#include "quil_dmadim_api.h"
#include "quil_ive_api.h"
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

constexpr uint32_t k_size = 0x10000;  // every victim object
constexpr uint32_t k_span = 4096;     // the bytes each attack names

constexpr ZV_S32 k_dma_illegal = static_cast<ZV_S32>(ZV_ERR_DMA_ILLEGAL_PARAM);
constexpr ZV_S32 k_ivps_illegal = static_cast<ZV_S32>(0x800D010Au);
constexpr ZV_S32 k_ive_illegal = static_cast<ZV_S32>(0x8015000Au);
constexpr ZV_S32 k_pool_not_perm = static_cast<ZV_S32>(0x800B0115u);
constexpr ZV_S32 k_sys_illegal = static_cast<ZV_S32>(ZV_ERR_SYS_MEM_ILLEGAL_PARAM);
constexpr ZV_S32 k_venc_illegal = static_cast<ZV_S32>(0x80070203u);
constexpr ZV_S32 k_vdec_illegal = static_cast<ZV_S32>(0x8008010Au);

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 9));
    return v;
}

const ZV_S8* text(const char* s) { return reinterpret_cast<const ZV_S8*>(s); }

// What the victim holds, as it tells the test process.
struct held_objects {
    uint64_t cmm;
    ZV_BLK private_blk;
    uint64_t private_phy;
    ZV_BLK common_blk;
    uint64_t common_phy;
    ZV_BLK frame_blk;
    uint64_t frame_luma;
    uint64_t frame_chroma;
    uint64_t pack;
    uint32_t pack_len;
};

constexpr ZV_U32 k_w = 96, k_h = 64;

// A decoding MJPEG group with channel 0 (NV12) and the frame of one picture taken from it; the
// group, or -1.
ZV_VDEC_GRP decode_one(ZV_VIDEO_FRAME_INFO_T& frame) {
    tm::jpeg_options o;
    o.width = k_w;
    o.height = k_h;
    const tm::stream pic = tm::write_jpeg(o);
    if (!pic.ok() || QUIL_VDEC_Init(nullptr) != 0)
        return -1;
    ZV_VDEC_GRP_ATTR_T a = isolation_media::mjpeg_group();
    ZV_VDEC_CHN_ATTR_T c = isolation_media::nv12_channel(k_w, k_h, 2, 2);
    ZV_VDEC_GRP g = -1;
    const ZV_VDEC_RECV_PIC_PARAM_T recv{-1};
    if (QUIL_VDEC_CreateGrpEx(&g, &a) != 0 || QUIL_VDEC_SetChnAttr(g, 0, &c) != 0 || QUIL_VDEC_EnableChn(g, 0) != 0 ||
        QUIL_VDEC_StartRecvStream(g, &recv) != 0)
        return -1;
    ZV_VDEC_STREAM_T s{};
    s.pu8Addr = const_cast<ZV_U8*>(pic.bytes.data());
    s.u32StreamPackLen = static_cast<ZV_U32>(pic.bytes.size());
    s.bEndOfFrame = ZV_TRUE;
    if (QUIL_VDEC_SendStream(g, &s, 5000) != 0 || QUIL_VDEC_GetChnFrame(g, 0, &frame, 10000) != 0)
        return -1;
    return g;
}

// Card memory of this process through the runtime, with its bytes read and written through the
// runtime's own copies.
class own_block {
public:
    explicit own_block(size_t size) : m_size(size) { m_rc = quilrtMalloc(&m_addr, size, QUIL_MEM_MALLOC_HUGE_FIRST); }
    ~own_block() {
        if (m_addr)
            quilrtFree(m_addr);
    }
    own_block(const own_block&) = delete;
    own_block& operator=(const own_block&) = delete;
    bool ok() const { return m_rc == 0 && m_addr != nullptr; }
    uint64_t phy() const { return reinterpret_cast<uintptr_t>(m_addr); }
    bool put(const std::vector<uint8_t>& b) {
        return quilrtMemcpy(m_addr, b.data(), b.size(), QUIL_MEMCPY_HOST_TO_DEVICE) == 0;
    }
    std::vector<uint8_t> get(size_t n) const {
        std::vector<uint8_t> out(n, 0);
        if (quilrtMemcpy(out.data(), m_addr, n, QUIL_MEMCPY_DEVICE_TO_HOST) != 0)
            out.clear();
        return out;
    }

private:
    size_t m_size;
    void* m_addr = nullptr;
    quilError m_rc = -1;
};

// An H.264 channel 0 that encoded one 64 x 48 picture of card memory `picture`, and its pack;
// false on failure.
bool encode_one(uint64_t picture, ZV_VENC_STREAM_T& st) {
    ZV_VENC_MOD_ATTR_T mod{};
    mod.enVencType = ZV_VENC_MULTI_ENCODER;
    ZV_VENC_CHN_ATTR_T a = isolation_media::h264_channel(64, 48);
    ZV_VENC_RECV_PIC_PARAM_T recv{-1};
    if (QUIL_VENC_Init(&mod) != 0 || QUIL_VENC_CreateChn(0, &a) != 0 || QUIL_VENC_StartRecvFrame(0, &recv) != 0)
        return false;
    ZV_VIDEO_FRAME_INFO_T f{};
    ZV_VIDEO_FRAME_T& v = f.stVFrame;
    v.u32Width = 64;
    v.u32Height = 48;
    v.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(3);  // NV12
    v.u32PicStride[0] = v.u32PicStride[1] = 64;
    v.u64PhyAddr[0] = picture;
    v.u64PhyAddr[1] = picture + 64 * 48;
    return QUIL_VENC_SendFrame(0, &f, 5000) == 0 && QUIL_VENC_GetStream(0, &st, 5000) == 0 && st.stPack.ulPhyAddr != 0;
}

// The victim: holds the objects, fills each with its pattern, and on 'c' reads every one back
// (through its own DMA, which must work on what it holds) and checks its pool handles.
int victim_main(int in, int out) {
    if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0)
        return 10;
    use_card_one();
    own_block stage(k_size);
    held_objects o{};
    if (!stage.ok() || QUIL_SYS_MemAlloc(&o.cmm, nullptr, k_size, 0, text("victim")) != 0)
        return 11;
    ZV_POOL_CONFIG_T cfg{};
    cfg.BlkSize = k_size;
    cfg.BlkCnt = 2;
    cfg.MetaSize = 0x100;
    std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
    const ZV_POOL pool = QUIL_POOL_CreatePool(&cfg);
    if (pool == ZV_INVALID_POOLID || (o.private_blk = QUIL_POOL_GetBlock(pool, k_size, nullptr)) == 0)
        return 12;
    o.private_phy = QUIL_POOL_Handle2PhysAddr(o.private_blk);
    ZV_POOL_FLOORPLAN_T plan{};
    plan.CommPool[0].BlkSize = k_size;
    plan.CommPool[0].BlkCnt = 2;
    plan.CommPool[0].MetaSize = 0x1000;
    std::strcpy(reinterpret_cast<char*>(plan.CommPool[0].PartitionName), "anonymous");
    if (QUIL_POOL_SetConfig(&plan) != 0 || QUIL_POOL_Init() != 0 ||
        (o.common_blk = QUIL_POOL_GetBlock(ZV_INVALID_POOLID, k_size, nullptr)) == 0)
        return 13;
    o.common_phy = QUIL_POOL_Handle2PhysAddr(o.common_blk);
    ZV_VIDEO_FRAME_INFO_T frame{};
    const ZV_VDEC_GRP grp = decode_one(frame);
    if (grp < 0)
        return 16;
    o.frame_blk = frame.stVFrame.u32BlkId[0];
    o.frame_luma = frame.stVFrame.u64PhyAddr[0];
    o.frame_chroma = frame.stVFrame.u64PhyAddr[1];
    // the picture's bytes, read through this process's own DMA (its frame is its own)
    const uint64_t picture = o.frame_chroma - o.frame_luma + uint64_t{frame.stVFrame.u32PicStride[1]} * k_h / 2;
    if (o.frame_blk == 0 || o.frame_chroma <= o.frame_luma || picture > k_size ||
        QUIL_DMA_MemCopy(stage.phy(), o.frame_luma, picture) != 0)
        return 17;
    const std::vector<uint8_t> decoded = stage.get(picture);
    own_block source(k_size);
    ZV_VENC_STREAM_T packs{};
    if (!source.ok() || !source.put(pattern(64 * 48 * 3 / 2, 5)) || !encode_one(source.phy(), packs))
        return 18;
    o.pack = packs.stPack.ulPhyAddr;
    o.pack_len = packs.stPack.u32Len;
    if (o.pack_len == 0 || o.pack_len > k_size || QUIL_DMA_MemCopy(stage.phy(), o.pack, o.pack_len) != 0)
        return 19;
    const std::vector<uint8_t> stream = stage.get(o.pack_len);
    const uint64_t targets[3] = {o.cmm, o.private_phy, o.common_phy};
    for (uint32_t i = 0; i < 3; ++i) {
        if (targets[i] == 0 || !stage.put(pattern(k_size, i + 1)) ||
            QUIL_DMA_MemCopy(targets[i], stage.phy(), k_size) != 0)
            return 20 + static_cast<int>(i);
    }
    if (!write_all(out, &o, sizeof o))
        return 14;
    for (char cmd = 0; read_all(in, &cmd, 1) && cmd != 'q';) {
        char bad = 0;
        for (uint32_t i = 0; i < 3; ++i) {
            if (QUIL_DMA_MemCopy(stage.phy(), targets[i], k_size) != 0 || stage.get(k_size) != pattern(k_size, i + 1))
                bad |= static_cast<char>(1 << i);
        }
        if (QUIL_DMA_MemCopy(stage.phy(), o.frame_luma, picture) != 0 || stage.get(picture) != decoded)
            bad |= 16;
        if (QUIL_DMA_MemCopy(stage.phy(), o.pack, o.pack_len) != 0 || stage.get(o.pack_len) != stream)
            bad |= 32;
        if (QUIL_POOL_PhysAddr2Handle(o.private_phy) != o.private_blk ||
            QUIL_POOL_Handle2PhysAddr(o.frame_blk) == 0 ||
            QUIL_POOL_Handle2PhysAddr(o.private_blk) != o.private_phy ||
            QUIL_POOL_PhysAddr2Handle(o.common_phy) != o.common_blk ||
            QUIL_POOL_Handle2PhysAddr(o.common_blk) != o.common_phy)
            bad |= 8;
        if (!write_all(out, &bad, 1))
            return 15;
    }
    QUIL_VENC_ReleaseStream(0, &packs);
    QUIL_VENC_StopRecvFrame(0);
    QUIL_VENC_DestroyChn(0);
    QUIL_VENC_Deinit();
    QUIL_VDEC_StopRecvStream(grp);
    QUIL_VDEC_ReleaseChnFrame(grp, 0, &frame);
    QUIL_VDEC_DestroyGrp(grp);
    QUIL_VDEC_Deinit();
    QUIL_POOL_ReleaseBlock(o.common_blk);
    QUIL_POOL_ReleaseBlock(o.private_blk);
    QUIL_POOL_DestroyPool(pool);
    QUIL_POOL_Exit();
    QUIL_SYS_MemFree(o.cmm, nullptr);
    quilFinalize();
    return 0;
}

class HolderIsolation : public isolation_pipe::victim_suite<victim_main> {
protected:
    static void SetUpTestSuite() {
        victim_suite::SetUpTestSuite();
        if (!s_victim)
            return;
        ASSERT_TRUE(read_all(s_from, &s_objects, sizeof s_objects, 120000)) << "the victim did not start";
    }

    // 0 when the victim found every object as it left it; else a bit per damaged object.
    static int victim_state() {
        const char check = 'c';
        char answer = 0x7f;
        if (!write_all(s_to, &check, 1) || !read_all(s_from, &answer, 1, 120000))
            return -1;
        return answer;
    }

    static inline held_objects s_objects{};
};

// One way of naming another process's memory: the call on target `phy` (`blk`: its pool handle,
// 0 for the contiguous block), with the test process's own block `own` as the other end.
struct attack {
    const char* call;
    std::function<ZV_S32(uint64_t phy, ZV_BLK blk, uint64_t own)> run;
    ZV_S32 expect;
    bool pools_only;
};

ZV_S32 dmadim_channel(uint64_t src, uint64_t dst, uint32_t size) {
    const ZV_S32 chn = QUIL_DMADIM_Open(ZV_TRUE);
    if (chn < 0)
        return chn;
    ZV_DMADIM_DESC_T d{src, dst, size, 0};
    ZV_DMADIM_MSG_T msg{};
    msg.u32DescNum = 1;
    msg.pDescBuf = &d;
    msg.eDmaMode = ZV_DMADIM_1D;
    ZV_S32 rc = QUIL_DMADIM_Cfg(chn, &msg);
    if (rc == 0 && (rc = QUIL_DMADIM_Start(chn, 1)) == 0) {
        ZV_DMADIM_XFER_STAT_T stat{};
        rc = QUIL_DMADIM_Waitdone(chn, &stat, 30000);
    }
    QUIL_DMADIM_Close(chn);
    return rc;
}

ZV_DMADIM_DESC_XD_T strided(uint64_t src, uint64_t dst) {
    ZV_DMADIM_DESC_XD_T d{};
    d.u16Ntiles[0] = 4;
    d.tSrcInfo = {src, 256, {512, 0, 0}};
    d.tDstInfo = {dst, 256, {256, 0, 0}};
    return d;
}

ZV_S32 ive_dma(uint64_t src, uint64_t dst) {
    ZV_IVE_SRC_DATA_T s{};
    s.u64PhyAddr = src;
    s.u32Stride = s.u32Width = 64;
    s.u32Height = 64;
    ZV_IVE_DST_DATA_T d = s;
    d.u64PhyAddr = dst;
    ZV_IVE_DMA_CTRL_T ctrl{};
    ZV_IVE_HANDLE h = 0;
    return QUIL_IVE_DMA(&h, &s, &d, &ctrl, ZV_TRUE);
}

// A 64 x 32 NV12 frame whose planes start at `phy`.
ZV_VIDEO_FRAME_T nv12_at(uint64_t phy) {
    ZV_VIDEO_FRAME_T f{};
    f.u32Width = 64;
    f.u32Height = 32;
    f.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(3);
    f.u32PicStride[0] = f.u32PicStride[1] = 64;
    f.u64PhyAddr[0] = phy;
    f.u64PhyAddr[1] = phy + 64 * 32;
    return f;
}

ZV_IVE_IMAGE_T gray_at(uint64_t phy) {
    ZV_IVE_IMAGE_T img{};
    img.au64PhyAddr[0] = phy;
    img.au32Stride[0] = img.u32Width = 64;
    img.u32Height = 32;
    return img;
}

// A new group's pipeline whose channel 0 has a user-map GDC filter reading the card mesh table at
// `table`: SetPipelineAttr's answer (or the first failure before it).
ZV_S32 gdc_mesh_pipeline(uint64_t table) {
    const bool inited = QUIL_IVPS_Init() == 0;
    ZV_IVPS_GRP_ATTR_T ga{};
    IVPS_GRP g = -1;
    ZV_S32 rc = QUIL_IVPS_CreateGrpEx(&g, &ga);
    if (rc == 0) {
        auto p = std::make_unique<ZV_IVPS_PIPELINE_ATTR_T>();
        std::memset(p.get(), 0, sizeof(*p));
        p->nOutChnNum = 1;
        p->nOutFifoDepth[0] = 2;
        ZV_IVPS_FILTER_T& f = p->tFilter[1][0];
        f.bEngage = ZV_TRUE;
        f.eEngine = ZV_IVPS_ENGINE_GDC;
        f.nDstPicWidth = f.nDstPicStride = 128;
        f.nDstPicHeight = 64;
        f.eDstPicFormat = static_cast<ZV_IMG_FORMAT_E>(3);  // NV12
        f.tGdcCfg.eDewarpType = ZV_IVPS_DEWARP_MAP_USER;
        f.tGdcCfg.tMapUserAttr.nMeshWidth = f.tGdcCfg.tMapUserAttr.nMeshHeight = 16;
        f.tGdcCfg.tMapUserAttr.nMeshTablePhyAddr = table;
        rc = QUIL_IVPS_SetPipelineAttr(g, p.get());
        QUIL_IVPS_DestoryGrp(g);
    }
    if (inited)
        QUIL_IVPS_Deinit();
    return rc;
}

TEST_F(HolderIsolation, EveryPathOnAnotherProcesssMemoryIsRefused) {
    own_block own(k_size);
    ASSERT_TRUE(own.ok());
    ASSERT_EQ(victim_state(), 0);
    const attack attacks[] = {
        {"QUIL_DMA_MemCopy from it", [](uint64_t p, ZV_BLK, uint64_t o) { return QUIL_DMA_MemCopy(o, p, k_span); },
         k_dma_illegal, false},
        {"QUIL_DMA_MemCopy into it", [](uint64_t p, ZV_BLK, uint64_t o) { return QUIL_DMA_MemCopy(p, o, k_span); },
         k_dma_illegal, false},
        {"QUIL_DMA_MemSet", [](uint64_t p, ZV_BLK, uint64_t) { return QUIL_DMA_MemSet(p, 0, k_span); }, k_dma_illegal,
         false},
        {"QUIL_DMA_MemCopyXD into it",
         [](uint64_t p, ZV_BLK, uint64_t o) { return QUIL_DMA_MemCopyXD(strided(o, p), ZV_DMADIM_2D); }, k_dma_illegal,
         false},
        {"QUIL_DMA_CheckSum",
         [](uint64_t p, ZV_BLK, uint64_t) {
             ZV_U32 sum = 0;
             return QUIL_DMA_CheckSum(&sum, p, k_span);
         },
         k_dma_illegal, false},
        {"DMADIM channel from it", [](uint64_t p, ZV_BLK, uint64_t o) { return dmadim_channel(p, o, k_span); },
         k_dma_illegal, false},
        {"DMADIM channel into it", [](uint64_t p, ZV_BLK, uint64_t o) { return dmadim_channel(o, p, k_span); },
         k_dma_illegal, false},
        {"QUIL_IVPS_CmmCopyVpp from it", [](uint64_t p, ZV_BLK, uint64_t o) { return QUIL_IVPS_CmmCopyVpp(p, o, k_span); },
         k_ivps_illegal, false},
        {"QUIL_IVPS_CmmCopyTdp into it", [](uint64_t p, ZV_BLK, uint64_t o) { return QUIL_IVPS_CmmCopyTdp(o, p, k_span); },
         k_ivps_illegal, false},
        {"QUIL_IVPS_CmmCopyVgp from it", [](uint64_t p, ZV_BLK, uint64_t o) { return QUIL_IVPS_CmmCopyVgp(p, o, k_span); },
         k_ivps_illegal, false},
        {"QUIL_IVE_DMA from it", [](uint64_t p, ZV_BLK, uint64_t o) { return ive_dma(p, o); }, k_ive_illegal, false},
        {"QUIL_IVE_DMA into it", [](uint64_t p, ZV_BLK, uint64_t o) { return ive_dma(o, p); }, k_ive_illegal, false},
        {"QUIL_IVPS_CscVpp from it",
         [](uint64_t p, ZV_BLK, uint64_t o) {
             const ZV_VIDEO_FRAME_T src = nv12_at(p);
             ZV_VIDEO_FRAME_T dst = nv12_at(o);
             return QUIL_IVPS_CscVpp(&src, &dst);
         },
         k_ivps_illegal, false},
        {"QUIL_IVPS_AlphaBlendingV2Vgp with it as the alpha plane",
         [](uint64_t p, ZV_BLK, uint64_t o) {
             const ZV_VIDEO_FRAME_T src = nv12_at(o), overlay = nv12_at(o + 0x2000);
             ZV_VIDEO_FRAME_T dst = nv12_at(o + 0x4000);
             const ZV_IVPS_ALPHA_LUT_T alpha{ZV_TRUE, ZV_FALSE, p};
             return QUIL_IVPS_AlphaBlendingV2Vgp(&src, &overlay, ZV_IVPS_POINT_T{0, 0}, &alpha, &dst);
         },
         k_ivps_illegal, false},
        {"QUIL_IVPS_RGN_Update with it as an OSD bitmap",
         [](uint64_t p, ZV_BLK, uint64_t) {
             const IVPS_RGN_HANDLE h = QUIL_IVPS_RGN_Create();
             if (h < 0)
                 return static_cast<ZV_S32>(h);
             ZV_IVPS_RGN_DISP_GROUP_T g{};
             g.nNum = 1;
             g.tChnAttr.eFormat = static_cast<ZV_IMG_FORMAT_E>(224);  // bitmap
             g.arrDisp[0].bShow = ZV_TRUE;
             g.arrDisp[0].eType = ZV_IVPS_RGN_TYPE_OSD;
             ZV_IVPS_RGN_OSD_T& osd = g.arrDisp[0].uDisp.tOSD;
             osd.u64PhyAddr = p;
             osd.u32BmpWidth = osd.u32BmpHeight = 64;
             const ZV_S32 rc = QUIL_IVPS_RGN_Update(h, &g);
             QUIL_IVPS_RGN_Destroy(h);
             return rc;
         },
         k_ivps_illegal, false},
        {"QUIL_IVPS_SendFrame of it",
         [](uint64_t p, ZV_BLK, uint64_t) {
             const ZV_VIDEO_FRAME_T f = nv12_at(p);
             return QUIL_IVPS_SendFrame(0, &f, 0);
         },
         k_ivps_illegal, false},
        {"QUIL_IVPS_SetPipelineAttr with it as a GDC filter's mesh table",
         [](uint64_t p, ZV_BLK, uint64_t) { return gdc_mesh_pipeline(p); }, k_ivps_illegal, false},
        {"QUIL_IVE_Add into it",
         [](uint64_t p, ZV_BLK, uint64_t o) {
             ZV_IVE_IMAGE_T a = gray_at(o), b = gray_at(o), d = gray_at(p);
             ZV_IVE_ADD_CTRL_T ctrl{};
             ZV_IVE_HANDLE h = 0;
             return QUIL_IVE_Add(&h, &a, &b, &d, &ctrl, ZV_TRUE);
         },
         k_ive_illegal, false},
        {"QUIL_VENC_SendFrame of it",
         [](uint64_t p, ZV_BLK, uint64_t) {
             ZV_VIDEO_FRAME_INFO_T f{};
             f.stVFrame = nv12_at(p);
             return QUIL_VENC_SendFrame(0, &f, 0);
         },
         k_venc_illegal, false},
        {"QUIL_VDEC_SetUserPic of it",
         [](uint64_t p, ZV_BLK, uint64_t) {
             ZV_VDEC_USRPIC_T u{};
             u.stFrmInfo[0].stVFrame = nv12_at(p);
             return QUIL_VDEC_SetUserPic(0, &u);
         },
         k_vdec_illegal, false},
        // a comparison with a range the card does not map for this process answers -1, never a
        // code a caller reads as the first range being smaller by that much
        {"quilrtMemcmp with it first",
         [](uint64_t p, ZV_BLK, uint64_t o) { return quilrtMemcmp(reinterpret_cast<void*>(p), reinterpret_cast<void*>(o), k_span); },
         -1, false},
        {"quilrtMemcmp with it second",
         [](uint64_t p, ZV_BLK, uint64_t o) { return quilrtMemcmp(reinterpret_cast<void*>(o), reinterpret_cast<void*>(p), k_span); },
         -1, false},
        {"QUIL_POOL_ReleaseBlock", [](uint64_t, ZV_BLK b, uint64_t) { return QUIL_POOL_ReleaseBlock(b); },
         k_pool_not_perm, true},
        {"QUIL_POOL_DecreaseRefCnt", [](uint64_t, ZV_BLK b, uint64_t) { return QUIL_POOL_DecreaseRefCnt(b); },
         k_pool_not_perm, true},
        {"QUIL_POOL_IncreaseRefCnt", [](uint64_t, ZV_BLK b, uint64_t) { return QUIL_POOL_IncreaseRefCnt(b); },
         k_pool_not_perm, true},
    };
    // the same pipeline on a table of this process's own is set
    ASSERT_EQ(gdc_mesh_pipeline(own.phy()), 0);
    const struct {
        const char* name;
        uint64_t phy;
        ZV_BLK blk;
    } targets[] = {
        {"contiguous block", s_objects.cmm, 0},
        {"private pool block", s_objects.private_phy, s_objects.private_blk},
        {"private pool block, inside", s_objects.private_phy + 0x2000, s_objects.private_blk},
        {"common pool block", s_objects.common_phy, s_objects.common_blk},
        {"decoded frame's luma plane", s_objects.frame_luma, s_objects.frame_blk},
        {"decoded frame's chroma plane", s_objects.frame_chroma, s_objects.frame_blk},
        {"encoder pack", s_objects.pack, 0},
    };
    for (const auto& t : targets) {
        for (const auto& a : attacks) {
            if (a.pools_only && t.blk == 0)
                continue;
            SCOPED_TRACE(std::string(a.call) + " on the victim's " + t.name);
            EXPECT_EQ(a.run(t.phy, t.blk, own.phy()), a.expect);
            EXPECT_EQ(victim_state(), 0);
            EXPECT_EQ(QUIL_DMA_MemSet(own.phy(), 0x11, k_span), 0) << "this process's worker stopped serving";
        }
    }
    // the block free names no block of this process: nothing is freed
    EXPECT_NE(QUIL_SYS_MemFree(s_objects.cmm, nullptr), 0);
    EXPECT_EQ(victim_state(), 0);
}

// An image that names no chroma plane has its chroma right after its luma, and a canvas's lies
// nUVOffset bytes on: a luma this process holds whose chroma runs past its block is refused with
// the module's code, and the same image inside the block is served.
TEST_F(HolderIsolation, ChromaFoundFromTheLumaMustBeHeldToo) {
    own_block src(k_size), dst(k_size);
    ASSERT_TRUE(src.ok() && dst.ok());
    constexpr uint64_t luma = 64 * 32;
    const uint64_t tail = dst.phy() + k_size - luma;  // a luma plane that ends the block
    const auto no_chroma = [](uint64_t phy) {
        ZV_VIDEO_FRAME_T f = nv12_at(phy);
        f.u64PhyAddr[1] = 0;
        return f;
    };
    const auto level = [](uint64_t phy, uint16_t w, uint16_t h) {
        ZV_PYRA_FRAME_T l{};
        l.bEnable = ZV_TRUE;
        l.nWidth = w;
        l.nHeight = h;
        l.nStride = w;
        l.eFormat = static_cast<ZV_IMG_FORMAT_E>(3);
        l.nPhyAddr[0] = phy;
        return l;
    };
    const uint64_t from = src.phy();
    constexpr ZV_S32 k_served = 0, k_not_refused = 1;  // k_not_refused: any answer but the refusal
    const struct {
        const char* call;
        std::function<ZV_S32(uint64_t at)> run;
        ZV_S32 refused, inside;
    } cases[] = {
        {"QUIL_IVPS_CscVpp into it",
         [&](uint64_t at) {
             const ZV_VIDEO_FRAME_T s = nv12_at(from);
             ZV_VIDEO_FRAME_T d = no_chroma(at);
             return QUIL_IVPS_CscVpp(&s, &d);
         },
         k_ivps_illegal, k_served},
        {"QUIL_IVPS_CscVpp from it",
         [&](uint64_t at) {
             const ZV_VIDEO_FRAME_T s = no_chroma(at);
             ZV_VIDEO_FRAME_T d = nv12_at(from);
             return QUIL_IVPS_CscVpp(&s, &d);
         },
         k_ivps_illegal, k_served},
        {"QUIL_PyraLite_Rcn into its bottom level",
         [&](uint64_t at) {
             const ZV_PYRA_FRAME_T s = level(from, 32, 16);
             ZV_PYRA_FRAME_T d = level(at, 64, 32);
             return QUIL_PyraLite_Rcn(&s, &d, ZV_TRUE);
         },
         k_ivps_illegal, k_served},
        {"QUIL_IVPS_DrawRect on it",
         [&](uint64_t at) {
             ZV_IVPS_RGN_CANVAS_INFO_T c{};
             c.nPhyAddr = at;
             c.nUVOffset = luma;
             c.nStride = c.nW = 64;
             c.nH = 32;
             c.eFormat = static_cast<ZV_IMG_FORMAT_E>(3);
             ZV_IVPS_GDI_ATTR_T pen{};
             pen.nThick = 2;
             pen.nAlpha = 255;
             pen.bSolid = ZV_TRUE;
             pen.bAbsCoo = ZV_TRUE;
             return QUIL_IVPS_DrawRect(&c, pen, ZV_IVPS_RECT_T{0, 0, 64, 32});
         },
         k_ivps_illegal, k_served},
        {"QUIL_VENC_SendFrame of it",
         [&](uint64_t at) {
             ZV_VIDEO_FRAME_INFO_T f{};
             f.stVFrame = no_chroma(at);
             return QUIL_VENC_SendFrame(0, &f, 0);
         },
         k_venc_illegal, k_not_refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(c.run(tail), c.refused) << "chroma past the block";
        const ZV_S32 inside = c.run(dst.phy());
        if (c.inside == k_not_refused)
            EXPECT_NE(inside, c.refused) << "the image inside the block";
        else
            EXPECT_EQ(inside, c.inside) << "the image inside the block";
    }
}

TEST_F(HolderIsolation, InteriorRangesOfAHeldPoolBlockWorkWithEveryDmaCall) {
    own_block own(k_size);
    ASSERT_TRUE(own.ok());
    ZV_POOL_CONFIG_T cfg{};
    cfg.BlkSize = k_size;
    cfg.BlkCnt = 1;
    cfg.MetaSize = 0x100;
    std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
    const ZV_POOL pool = QUIL_POOL_CreatePool(&cfg);
    ASSERT_NE(pool, ZV_INVALID_POOLID);
    const ZV_BLK blk = QUIL_POOL_GetBlock(pool, k_size, nullptr);
    ASSERT_NE(blk, 0u);
    const uint64_t start = QUIL_POOL_Handle2PhysAddr(blk);
    const uint64_t inner = start + k_size / 2;  // e.g. a frame's chroma plane
    EXPECT_EQ(QUIL_POOL_PhysAddr2Handle(start), blk);
    EXPECT_EQ(QUIL_POOL_PhysAddr2Handle(inner + 0x234), 0u) << "only a block's start address names it";

    const auto bytes = pattern(k_span, 9);
    ASSERT_TRUE(own.put(bytes));
    EXPECT_EQ(QUIL_DMA_MemCopy(inner, own.phy(), k_span), 0);
    ASSERT_TRUE(own.put(std::vector<uint8_t>(k_span, 0)));
    EXPECT_EQ(QUIL_DMA_MemCopy(own.phy(), inner, k_span), 0);
    EXPECT_EQ(own.get(k_span), bytes);

    ASSERT_TRUE(own.put(std::vector<uint8_t>(k_span, 0)));
    EXPECT_EQ(dmadim_channel(inner, own.phy(), k_span), 0);
    EXPECT_EQ(own.get(k_span), bytes);

    ZV_U32 sum = 0;
    EXPECT_EQ(QUIL_DMA_CheckSum(&sum, inner, k_span), 0);

    ASSERT_TRUE(own.put(std::vector<uint8_t>(k_span, 0)));
    EXPECT_EQ(QUIL_DMA_MemCopyXD(strided(inner, own.phy()), ZV_DMADIM_2D), 0);
    std::vector<uint8_t> expect(k_span, 0);
    for (size_t row = 0; row < 4; ++row)
        std::memcpy(expect.data() + row * 256, bytes.data() + row * 512, 256);
    EXPECT_EQ(own.get(k_span), expect);

    EXPECT_EQ(QUIL_DMA_MemSet(inner, 0x3C, k_span), 0);
    EXPECT_EQ(QUIL_DMA_MemCopy(own.phy(), inner, k_span), 0);
    EXPECT_EQ(own.get(k_span), std::vector<uint8_t>(k_span, 0x3C));

    // a range running past the block's end is not inside it
    EXPECT_EQ(QUIL_DMA_MemSet(start + k_size - 16, 0, 32), k_dma_illegal);

    EXPECT_EQ(QUIL_POOL_ReleaseBlock(blk), 0);
    // a released block is no longer this process's
    EXPECT_EQ(QUIL_DMA_MemSet(inner, 0, k_span), k_dma_illegal);
    EXPECT_EQ(QUIL_POOL_DestroyPool(pool), 0);
}

TEST_F(HolderIsolation, MemFreeTakesOnlyTheBlocksOwnMapping) {
    ZV_U64 a = 0, b = 0;
    ZV_VOID *va = nullptr, *vb = nullptr;
    ASSERT_EQ(QUIL_SYS_MemAlloc(&a, &va, 8192, 0, text("first")), 0);
    ASSERT_EQ(QUIL_SYS_MemAlloc(&b, &vb, 8192, 0, text("second")), 0);
    EXPECT_EQ(QUIL_SYS_MemFree(a, static_cast<uint8_t*>(va) + 4096), k_sys_illegal);
    EXPECT_EQ(QUIL_SYS_MemFree(a, vb), k_sys_illegal);
    EXPECT_EQ(QUIL_SYS_MemFree(a, reinterpret_cast<ZV_VOID*>(0x1000)), k_sys_illegal);
    // the block is still there and still this process's
    EXPECT_EQ(QUIL_DMA_MemSet(a, 0, 8192), 0);
    EXPECT_EQ(QUIL_SYS_MemFree(a, va), 0);
    EXPECT_EQ(QUIL_SYS_MemFree(b, vb), 0);
    EXPECT_EQ(QUIL_DMA_MemSet(a, 0, 8192), k_dma_illegal);
}

}  // namespace
