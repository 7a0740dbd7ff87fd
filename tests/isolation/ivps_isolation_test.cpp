// Image-processing groups and regions belong to the host process that created them: a victim
// process holds a started group with an enabled channel and an attached region; the test process
// tries every group, channel, pipeline, frame and region call on them and is refused with the
// not-permitted code, the victim's group and region going on as they were and both workers
// serving. Once the victim has ended, the test process takes the group and the region over.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "card_side.hpp"
#include "emu_fixture.hpp"
#include "pipe_io.hpp"
#include "quil_ivps_api.h"
#include "quil_rt_api.h"
#include "quil_sys_api.h"

namespace {

using isolation_pipe::read_all;
using isolation_pipe::write_all;
using FRAME = ZV_VIDEO_FRAME_T;

constexpr ZV_S32 not_permitted = static_cast<ZV_S32>(0x800D0115u);
constexpr ZV_S32 busy = static_cast<ZV_S32>(0x800D0111u);     // started already
constexpr ZV_S32 exists = static_cast<ZV_S32>(0x800D0116u);   // enabled already
constexpr ZV_S32 empty = static_cast<ZV_S32>(0x800D0120u);    // no frame in the wait
constexpr uint32_t W = 64, H = 32, frame_bytes = W * H * 3 / 2;
constexpr IVPS_FILTER region_filter = 0x10;  // pipe 1 (channel 0), filter 0

// A pool of NV12 W x H frames of this process.
struct frame_pool {
    ZV_POOL id = ZV_INVALID_POOLID;
    frame_pool() {
        ZV_POOL_CONFIG_T cfg{};
        cfg.BlkSize = frame_bytes;
        cfg.BlkCnt = 4;
        cfg.MetaSize = 0x2000;
        std::strcpy(reinterpret_cast<char*>(cfg.PartitionName), "anonymous");
        id = QUIL_POOL_CreatePool(&cfg);
    }
    FRAME take(uint64_t seq) const {
        FRAME f{};
        const ZV_BLK blk = QUIL_POOL_GetBlock(id, frame_bytes, nullptr);
        f.u32Width = W;
        f.u32Height = H;
        f.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(3);
        f.u32PicStride[0] = f.u32PicStride[1] = W;
        f.u64PhyAddr[0] = QUIL_POOL_Handle2PhysAddr(blk);
        f.u64PhyAddr[1] = f.u64PhyAddr[0] + W * H;
        f.u32BlkId[0] = blk;
        f.u64SeqNum = seq;
        f.u32FrameSize = frame_bytes;
        return f;
    }
};

// A pipeline of one filterless channel, its read fifo `depth` deep.
ZV_IVPS_PIPELINE_ATTR_T one_channel(uint8_t depth) {
    ZV_IVPS_PIPELINE_ATTR_T p;
    std::memset(&p, 0, sizeof p);
    p.nOutChnNum = 1;
    for (auto& d : p.nOutFifoDepth) d = depth;
    return p;
}

// A started group with channel 0 enabled and a region attached to it, made by this process;
// false on the first failing call.
bool make_group(IVPS_GRP& grp, IVPS_RGN_HANDLE& rgn, const ZV_IVPS_PIPELINE_ATTR_T& pipeline) {
    ZV_IVPS_GRP_ATTR_T ga{};
    ZV_IVPS_PIPELINE_ATTR_T p = pipeline;
    if (QUIL_IVPS_CreateGrpEx(&grp, &ga) != 0 || QUIL_IVPS_SetPipelineAttr(grp, &p) != 0 ||
        QUIL_IVPS_EnableChn(grp, 0) != 0 || QUIL_IVPS_StartGrp(grp) != 0)
        return false;
    rgn = QUIL_IVPS_RGN_Create();
    return rgn >= 0 && QUIL_IVPS_RGN_AttachToFilter(rgn, grp, region_filter) == 0;
}

// Its group's state as the victim left it, checked by calls that change nothing, and a frame
// through it; 0, or the number of the first check that failed.
char victim_state(IVPS_GRP grp, IVPS_RGN_HANDLE rgn, const ZV_IVPS_PIPELINE_ATTR_T& set, const frame_pool& pool,
                  uint64_t& seq) {
    ZV_IVPS_PIPELINE_ATTR_T got;
    std::memset(&got, 0, sizeof got);
    if (QUIL_IVPS_GetPipelineAttr(grp, &got) != 0 || std::memcmp(&got, &set, sizeof got) != 0)
        return 1;
    if (QUIL_IVPS_StartGrp(grp) != busy)
        return 2;  // still started
    if (QUIL_IVPS_EnableChn(grp, 0) != exists)
        return 3;  // channel still enabled
    if (QUIL_IVPS_RGN_AttachToFilter(rgn, grp, region_filter) != busy)
        return 4;  // region still attached
    FRAME out{};
    if (QUIL_IVPS_GetChnFrame(grp, 0, &out, 0) != empty)
        return 5;  // nothing came into the read fifo
    const FRAME in = pool.take(++seq);
    if (in.u32BlkId[0] == 0 || QUIL_IVPS_SendFrame(grp, &in, 1000) != 0)
        return 6;
    if (QUIL_IVPS_GetChnFrame(grp, 0, &out, 10000) != 0 || out.u64SeqNum != seq)
        return 7;
    if (QUIL_IVPS_ReleaseChnFrame(grp, 0, &out) != 0 || QUIL_POOL_ReleaseBlock(in.u32BlkId[0]) != 0)
        return 8;
    return 0;
}

// The victim: makes its group and region, answers 'c' with victim_state's result and ends
// (without giving anything back) on 'q'.
class victim {
public:
    static std::unique_ptr<victim> start() {
        auto v = std::unique_ptr<victim>(new victim());
        struct {
            IVPS_GRP grp;
            IVPS_RGN_HANDLE rgn;
        } made{-1, -1};
        if (!v->m_process.start(serve, &made, sizeof made, 60000))
            return nullptr;
        v->m_grp = made.grp;
        v->m_rgn = made.rgn;
        return v;
    }
    IVPS_GRP grp() const { return m_grp; }
    IVPS_RGN_HANDLE rgn() const { return m_rgn; }
    // 0 when the victim's group and region are as it left them and a frame goes through.
    int check() const { return m_process.ask('c', 60000); }
    // Ends the victim process; its result.
    int end() { return m_process.end(30000); }

private:
    victim() = default;

    static int serve(int in, int out) {
        if (quilInit(nullptr) != 0 || quilrtSetDevice(1) != 0 || QUIL_IVPS_Init() != 0)
            return 10;
        const ZV_IVPS_PIPELINE_ATTR_T set = one_channel(2);
        IVPS_GRP grp = -1;
        IVPS_RGN_HANDLE rgn = -1;
        frame_pool pool;
        if (pool.id == ZV_INVALID_POOLID || !make_group(grp, rgn, set))
            return 11;
        if (!write_all(out, &grp, sizeof grp) || !write_all(out, &rgn, sizeof rgn))
            return 12;
        uint64_t seq = 0;
        for (char cmd = 0; read_all(in, &cmd, 1) && cmd != 'q';) {
            const char state = victim_state(grp, rgn, set, pool, seq);
            if (!write_all(out, &state, 1))
                return 13;
        }
        return 0;  // ends holding its group, region and pool
    }

    isolation_pipe::victim_process m_process;
    IVPS_GRP m_grp = -1;
    IVPS_RGN_HANDLE m_rgn = -1;
};

class IvpsIsolationE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::signal(SIGPIPE, SIG_IGN);
        std::string error;
        s_platform = quil::emu::testing::platform::start(rt_e2e::card_options(1, false), &error);
        ASSERT_TRUE(s_platform) << error;
    }
    static void TearDownTestSuite() { s_platform.reset(); }
    void SetUp() override {
        ASSERT_TRUE(s_platform);
        m_victim = victim::start();  // forked before this process opens the card
        ASSERT_TRUE(m_victim) << "the victim did not make its group";
        ASSERT_EQ(quilInit(nullptr), 0);
        ASSERT_EQ(quilrtSetDevice(1), 0);
        ASSERT_EQ(QUIL_IVPS_Init(), 0);
    }
    void TearDown() override {
        m_victim.reset();
        QUIL_IVPS_Deinit();
        quilFinalize();
    }

    static inline std::unique_ptr<quil::emu::testing::platform> s_platform;
    std::unique_ptr<victim> m_victim;
};

TEST_F(IvpsIsolationE2E, AnotherProcessesGroupAndRegionAreRefusedUntilItEnds) {
    const IVPS_GRP theirs = m_victim->grp();
    const IVPS_RGN_HANDLE their_rgn = m_victim->rgn();
    ASSERT_EQ(m_victim->check(), 0);

    // this process's own group, region and frames
    const ZV_IVPS_PIPELINE_ATTR_T own_pipeline = one_channel(2);
    frame_pool pool;
    ASSERT_NE(pool.id, ZV_INVALID_POOLID);
    IVPS_GRP mine = -1;
    IVPS_RGN_HANDLE my_rgn = -1;
    ASSERT_TRUE(make_group(mine, my_rgn, own_pipeline));
    ASSERT_NE(mine, theirs);
    const IVPS_RGN_HANDLE spare_rgn = QUIL_IVPS_RGN_Create();  // not attached
    ASSERT_GE(spare_rgn, 0);
    FRAME frame = pool.take(100);
    ASSERT_NE(frame.u32BlkId[0], 0u);

    ZV_IVPS_PIPELINE_ATTR_T pipeline = one_channel(4), got_pipeline{};
    ZV_IVPS_GRP_ATTR_T grp_attr{};
    ZV_IVPS_POOL_ATTR_T pool_attr{};
    ZV_IVPS_CROP_INFO_T crop{};
    ZV_IVPS_CHN_ATTR_T chn_attr{};
    ZV_IVPS_RGN_DISP_GROUP_T disp{};
    FRAME out{};
    const struct {
        const char* name;
        std::function<ZV_S32()> call;
    } cases[] = {
        {"StopGrp", [&] { return QUIL_IVPS_StopGrp(theirs); }},
        {"StartGrp", [&] { return QUIL_IVPS_StartGrp(theirs); }},
        {"ResetGrp", [&] { return QUIL_IVPS_ResetGrp(theirs); }},
        {"DestoryGrp", [&] { return QUIL_IVPS_DestoryGrp(theirs); }},
        {"CreateGrp on their id", [&] { return QUIL_IVPS_CreateGrp(theirs, &grp_attr); }},
        {"SetPipelineAttr", [&] { return QUIL_IVPS_SetPipelineAttr(theirs, &pipeline); }},
        {"GetPipelineAttr", [&] { return QUIL_IVPS_GetPipelineAttr(theirs, &got_pipeline); }},
        {"SetGrpPoolAttr", [&] { return QUIL_IVPS_SetGrpPoolAttr(theirs, &pool_attr); }},
        {"SetGrpCrop", [&] { return QUIL_IVPS_SetGrpCrop(theirs, &crop); }},
        {"GetChnAttr", [&] { return QUIL_IVPS_GetChnAttr(theirs, 0, region_filter, &chn_attr); }},
        {"EnableBackupFrame", [&] { return QUIL_IVPS_EnableBackupFrame(theirs, 1); }},
        {"DisableChn", [&] { return QUIL_IVPS_DisableChn(theirs, 0); }},
        {"EnableChn", [&] { return QUIL_IVPS_EnableChn(theirs, 1); }},
        {"SendFrame", [&] { return QUIL_IVPS_SendFrame(theirs, &frame, 0); }},
        {"GetChnFrame", [&] { return QUIL_IVPS_GetChnFrame(theirs, 0, &out, 0); }},
        {"ReleaseChnFrame", [&] { return QUIL_IVPS_ReleaseChnFrame(theirs, 0, &frame); }},
        {"GetGrpFrame", [&] { return QUIL_IVPS_GetGrpFrame(theirs, &out, 0); }},
        {"ReleaseGrpFrame", [&] { return QUIL_IVPS_ReleaseGrpFrame(theirs, &frame); }},
        {"GetDebugFifoFrame", [&] { return QUIL_IVPS_GetDebugFifoFrame(theirs, &out); }},
        {"RGN_Destroy", [&] { return QUIL_IVPS_RGN_Destroy(their_rgn); }},
        {"RGN_DetachFromFilter", [&] { return QUIL_IVPS_RGN_DetachFromFilter(their_rgn, theirs, region_filter); }},
        {"RGN_Update", [&] { return QUIL_IVPS_RGN_Update(their_rgn, &disp); }},
        {"their region to my group", [&] { return QUIL_IVPS_RGN_AttachToFilter(their_rgn, mine, region_filter); }},
        {"my region to their group", [&] { return QUIL_IVPS_RGN_AttachToFilter(spare_rgn, theirs, region_filter); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), not_permitted);
        EXPECT_EQ(m_victim->check(), 0) << "the victim's group or region changed, or its worker no longer serves";
        // this process's worker serves, and its own group works
        FRAME back{};
        EXPECT_EQ(QUIL_IVPS_GetChnFrame(mine, 0, &back, 0), empty);
    }
    // this process's own group moves its frames
    ASSERT_EQ(QUIL_IVPS_SendFrame(mine, &frame, 1000), 0);
    ASSERT_EQ(QUIL_IVPS_GetChnFrame(mine, 0, &out, 10000), 0);
    EXPECT_EQ(out.u64SeqNum, 100u);
    EXPECT_EQ(QUIL_IVPS_ReleaseChnFrame(mine, 0, &out), 0);

    // The victim ends holding its group and region: they are left to whoever uses them next.
    ASSERT_EQ(m_victim->end(), 0);
    ZV_S32 stop = not_permitted;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         stop == not_permitted && std::chrono::steady_clock::now() < until;) {
        stop = QUIL_IVPS_StopGrp(theirs);  // refused (and nothing done) while the victim's worker lives
        if (stop == not_permitted)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(stop, 0) << "the group of an ended process is taken over";
    EXPECT_EQ(QUIL_IVPS_DisableChn(theirs, 0), 0);
    EXPECT_EQ(QUIL_IVPS_DestoryGrp(theirs), 0);
    EXPECT_EQ(QUIL_IVPS_CreateGrp(theirs, &grp_attr), 0) << "the id is free again";
    EXPECT_EQ(QUIL_IVPS_DestoryGrp(theirs), 0);
    EXPECT_EQ(QUIL_IVPS_RGN_DetachFromFilter(their_rgn, theirs, region_filter), 0);
    EXPECT_EQ(QUIL_IVPS_RGN_Destroy(their_rgn), 0);

    EXPECT_EQ(QUIL_IVPS_RGN_DetachFromFilter(my_rgn, mine, region_filter), 0);
    EXPECT_EQ(QUIL_IVPS_RGN_Destroy(my_rgn), 0);
    EXPECT_EQ(QUIL_IVPS_RGN_Destroy(spare_rgn), 0);
    EXPECT_EQ(QUIL_IVPS_StopGrp(mine), 0);
    EXPECT_EQ(QUIL_IVPS_DisableChn(mine, 0), 0);
    EXPECT_EQ(QUIL_IVPS_DestoryGrp(mine), 0);
    EXPECT_EQ(QUIL_POOL_ReleaseBlock(frame.u32BlkId[0]), 0);
    EXPECT_EQ(QUIL_POOL_DestroyPool(pool.id), 0);
}

}  // namespace
