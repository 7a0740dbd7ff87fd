// quil_ivps_selftest: a card program that checks the image-processing core through libzv_ivps.
//   quil_ivps_selftest [core|gdc|tdp|vgp|vpp]
// Mode "tdp" (selftest_tdp.cpp): TDP blending, rotation, conversion, copy and layer-copy jobs on
// pattern frames, outputs compared with the program's reference.
// Mode "core": a group of two filterless channels takes 30 pattern frames held in pool blocks;
// both channels must give back every frame with its metadata and every byte of its block as
// sent; an OSD region's canvas must have the window and buffer its display asks for; after the
// group is destroyed every block must hold only this program's own reference. Exit 0 when all
// holds, 1 on any difference (each is printed), 2 on bad usage. Mode "vpp": selftest_vpp.cpp.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "selftest_modes.hpp"
#include "zv_ivps_api.h"
#include "zv_sys_api.h"

namespace {

// Counts failed checks without stopping the run, so teardown still happens and one run can report
// several differences.
int g_failures = 0;

// The condition is evaluated exactly once, on success too, so calls with side effects may stand in
// it. Message arguments are evaluated only on failure. Execution goes on afterwards, so a caller
// adds its own break or guard where the result is needed.
#define CHECK(cond, ...)                                   \
    do {                                                   \
        if (!(cond)) {                                     \
            std::fprintf(stderr, "FAIL %s:%d: ", __func__, __LINE__); \
            std::fprintf(stderr, __VA_ARGS__);             \
            std::fprintf(stderr, "\n");                    \
            ++g_failures;                                  \
        }                                                  \
    } while (0)

// Blocks are held until the group is destroyed, so the pool needs at least one per frame: 32 for
// 30 frames.
constexpr uint32_t k_width = 64, k_height = 32, k_frames = 30, k_blocks = 32;
constexpr uint64_t k_bytes = k_width * k_height * 3 / 2;

// offset * 7 alone repeats after 256 bytes; adding offset >> 8 makes a copy shifted by 256 differ
// too. Frame 1 at offset 300 gives 31 + 2100 + 1 = 2132, stored as 84.
uint8_t pattern(uint32_t frame, uint64_t offset) { return static_cast<uint8_t>(frame * 31 + offset * 7 + (offset >> 8)); }

int run_core() {
    CHECK(ZV_SYS_Init() == 0, "system library");
    CHECK(ZV_IVPS_Init() == 0, "init");
    ZV_POOL_CONFIG_T pc{};
    pc.MetaSize = 8192;
    pc.BlkSize = k_bytes;
    pc.BlkCnt = k_blocks;
    ZV_POOL pool = ZV_POOL_CreatePool(&pc);
    // Without a pool no frame can be built, so this failure alone ends the run at once.
    if (pool == ZV_INVALID_POOLID) {
        std::fprintf(stderr, "FAIL: no pool\n");
        return 1;
    }
    CHECK(ZV_POOL_MmapPool(pool) == 0, "map the pool");

    ZV_IVPS_GRP_ATTR_T ga{};
    IVPS_GRP grp = -1;
    CHECK(ZV_IVPS_CreateGrpEx(&grp, &ga) == 0 && grp >= 0, "create a group");
    auto pipe = std::make_unique<ZV_IVPS_PIPELINE_ATTR_T>();
    // Zeroed filters have bEngage 0, which makes the group filterless: what is sent must come out
    // of both channels unchanged.
    std::memset(pipe.get(), 0, sizeof(*pipe));
    pipe->nOutChnNum = 2;
    pipe->nOutFifoDepth[0] = pipe->nOutFifoDepth[1] = 4;
    pipe->nInDebugFifoDepth = 2;
    CHECK(ZV_IVPS_SetPipelineAttr(grp, pipe.get()) == 0, "pipeline");
    CHECK(ZV_IVPS_EnableChn(grp, 0) == 0 && ZV_IVPS_EnableChn(grp, 1) == 0, "enable channels");
    CHECK(ZV_IVPS_StartGrp(grp) == 0, "start");

    // An OSD region on the group's first filter.
    IVPS_RGN_HANDLE rgn = ZV_IVPS_RGN_Create();
    CHECK(rgn >= 0, "region handle");
    // The filter argument packs two numbers, the first from bit 4 up. Both are 0 here, and the
    // detach below passes the same value as a plain 0.
    CHECK(ZV_IVPS_RGN_AttachToFilter(rgn, grp, 0 << 4 | 0) == 0, "attach the region");
    auto disp = std::make_unique<ZV_IVPS_RGN_DISP_GROUP_T>();
    std::memset(disp.get(), 0, sizeof(*disp));
    disp->nNum = 1;
    disp->tChnAttr.nAlpha = 255;
    disp->tChnAttr.eFormat = 3;
    disp->arrDisp[0].bShow = 1;
    disp->arrDisp[0].eType = ZV_IVPS_RGN_TYPE_OSD;
    auto& osd = disp->arrDisp[0].uDisp.tOSD;
    osd.u32DstXoffset = 37;
    osd.u32DstYoffset = 11;
    osd.u32BmpWidth = 100;
    osd.u32BmpHeight = 20;
    CHECK(ZV_IVPS_RGN_Update(rgn, disp.get()) == 0, "region update");
    ivps_rgn_canvas canvas{};
    CHECK(zv_ivps_rgn_last_canvas(rgn, &canvas) == 0, "canvas");
    // The display covers x 37 to 136 and y 11 to 30. The canvas starts at 36,8 and ends before
    // 138,32, so it encloses that area on even columns and multiples of 8 lines. Stride 112 is the
    // width 102 rounded up to a multiple of 16.
    CHECK(canvas.enable == 1 && canvas.x0 == 36 && canvas.y0 == 8 && canvas.width == 102 && canvas.height == 24 &&
              canvas.stride == 112,
          "canvas window %u,%u %ux%u stride %u", canvas.x0, canvas.y0, canvas.width, canvas.height, canvas.stride);
    CHECK(canvas.size == 4096 && canvas.back_addr != 0, "canvas buffer size %u at %llx", canvas.size,
          static_cast<unsigned long long>(canvas.back_addr));

    std::vector<ZV_BLK> blocks;
    for (uint32_t i = 0; i < k_frames; ++i) {
        // The reference taken here stays with the program until the final loop, which counts on
        // it.
        ZV_BLK blk = ZV_POOL_GetBlock(pool, k_bytes, nullptr);
        CHECK(blk != ZV_INVALID_BLOCKID, "block %u", i);
        if (blk == ZV_INVALID_BLOCKID) break;
        blocks.push_back(blk);
        auto* data = static_cast<uint8_t*>(ZV_POOL_GetBlockVirAddr(blk));
        CHECK(data != nullptr, "block %u mapping", i);
        if (!data) break;
        for (uint64_t o = 0; o < k_bytes; ++o) data[o] = pattern(i, o);

        // Zeroed as a whole because the record is later compared with memcmp, unset members
        // included.
        ZV_VIDEO_FRAME_T f{};
        f.u32Width = k_width;
        f.u32Height = k_height;
        f.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
        f.u32PicStride[0] = f.u32PicStride[1] = k_width;
        f.u64PhyAddr[0] = ZV_POOL_Handle2PhysAddr(blk);
        // The second plane follows the 64 * 32 = 2048 bytes of the first and takes 1024, together
        // the 3072 of k_bytes.
        f.u64PhyAddr[1] = f.u64PhyAddr[0] + k_width * k_height;
        f.u32BlkId[0] = blk;
        f.u64PTS = 40000ull * i;
        f.u64SeqNum = i;
        f.u64UserData = 0x5E1F0000ull + i;
        f.u32FrameSize = static_cast<uint32_t>(k_bytes);
        CHECK(ZV_IVPS_SendFrame(grp, &f, -1) == 0, "send %u", i);
        // Both channels are read before the next send, so frames do not pile up in the fifos of
        // depth 4 and their order is checked as well.
        for (IVPS_CHN c = 0; c < 2; ++c) {
            ZV_VIDEO_FRAME_T got{};
            int rc = ZV_IVPS_GetChnFrame(grp, c, &got, 5000);
            CHECK(rc == 0, "frame %u channel %d: %d", i, c, rc);
            if (rc != 0) continue;
            CHECK(std::memcmp(&got, &f, sizeof(f)) == 0, "frame %u channel %d metadata differs", i, c);
            auto* out = static_cast<const uint8_t*>(ZV_POOL_GetBlockVirAddr(got.u32BlkId[0]));
            CHECK(out != nullptr, "frame %u channel %d block mapping", i, c);
            for (uint64_t o = 0; out && o < k_bytes; ++o) {
                if (out[o] != pattern(i, o)) {
                    // Reports the first wrong byte and leaves the loop, so a spoilt frame counts
                    // once per channel and not up to 3072 times.
                    CHECK(false, "frame %u channel %d byte %llu differs", i, c, static_cast<unsigned long long>(o));
                    break;
                }
            }
            // Gives back the channel's hold on the block, after the bytes have been compared; the
            // reference check at the end relies on it.
            CHECK(ZV_IVPS_ReleaseChnFrame(grp, c, &got) == 0, "release %u channel %d", i, c);
        }
    }
    {
        ZV_IVPS_DUTY_CYCLE_ATTR_T duty{};
        CHECK(ZV_IVPS_GetEngineDutyCycle(&duty) == 0, "duty cycle");
    }
    {
        ZV_IVPS_LDC_ATTR_T ldc{};
        // A refusal is the expected result: success or another error counts as a failure.
        CHECK(ZV_IVPS_SetGrpLDCAttr(grp, 0, &ldc) == ZV_ERR_IVPS_NOT_SUPPORT, "LDC on a group without a GDC filter");
    }

    CHECK(ZV_IVPS_RGN_DetachFromFilter(rgn, grp, 0) == 0, "detach");
    CHECK(ZV_IVPS_RGN_Destroy(rgn) == 0, "destroy the region");
    CHECK(ZV_IVPS_StopGrp(grp) == 0, "stop");
    CHECK(ZV_IVPS_DisableChn(grp, 0) == 0 && ZV_IVPS_DisableChn(grp, 1) == 0, "disable channels");
    CHECK(ZV_IVPS_DestoryGrp(grp) == 0, "destroy");
    for (size_t i = 0; i < blocks.size(); ++i) {
        ZV_S32 refs = -1;
        // Runs after the group is gone, so a count above 1 means a reference was left behind.
        CHECK(ZV_POOL_CheckRefCnt(blocks[i], &refs) == 0 && refs == 1, "block %zu holds %d references", i, refs);
        ZV_POOL_ReleaseBlock(blocks[i]);
    }
    ZV_POOL_MunmapPool(pool);
    ZV_POOL_DestroyPool(pool);
    CHECK(ZV_IVPS_Deinit() == 0, "deinit");
    ZV_SYS_Deinit();
    // Not the count itself: an exit status keeps 8 bits, so 256 failures would read as success.
    return g_failures ? 1 : 0;
}

}  // namespace

// Returns the exit status and takes a pointer for the count, unlike run_vpp.
int run_tdp(int* differences);
int run_vpp();  // the number of differences
int run_vgp(int* differences);

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "core";
    // ---- added with zv_gdc: mode gdc (selftest_gdc.cpp) ----
    if (mode == "gdc") {
        int n = run_gdc();
        std::printf("quil_ivps_selftest %s: %s (%d differences)\n", mode.c_str(), n == 0 ? "passed" : "FAILED", n);
        return n ? 1 : 0;
    }
    // mode vgp (selftest_vgp.cpp)
    if (mode == "vgp") {
        int n = 0;
        int rc = run_vgp(&n);
        std::printf("quil_ivps_selftest %s: %s (%d differences)\n", mode.c_str(), rc == 0 ? "passed" : "FAILED", n);
        return rc;
    }
    if (mode != "core" && mode != "tdp" && mode != "vpp") {
        std::fprintf(stderr, "usage: %s [core|gdc|tdp|vgp|vpp]\n", argv[0]);
        return 2;
    }
    int rc = 0;
    if (mode == "vpp") {
        // Stored in g_failures so that the summary below serves this mode too.
        g_failures = run_vpp();
        rc = g_failures ? 1 : 0;
    } else {
        rc = mode == "tdp" ? run_tdp(&g_failures) : run_core();
    }
    std::printf("quil_ivps_selftest %s: %s (%d differences)\n", mode.c_str(), rc == 0 ? "passed" : "FAILED",
                g_failures);
    return rc;
}
