// zv_vpp probed on the VPP model inside a card kernel of the test process: the skeleton's device
// and work-queue state, jobs of the core's work queues on real frames in card memory against the
// test's reference, and the job flow (round robin, fifo depth, full output fifo, backup fifo,
// watchdog reset, references).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quil_hw.hpp"
#include "zv_kernel_fixture.hpp"
#include "quil_ivps_hw.hpp"
#include "quil_kernel.hpp"
#include "zv_ivps_internal.h"
#include "zv_osal_host.h"
#include "zv_pool_kapi.h"
#include "vpp_reference.hpp"
#include "zv_fbc_frames.hpp"
#include "zv_format_pairs.hpp"
#include "zv_vpp_drv.h"

#ifdef QUIL_TEST_SWSCALE
extern "C" {
#include <libswscale/swscale.h>
}
#endif

extern "C" const zv_ivps_dev_ops* p_ivps_dev_ops[IVPS_ENGINE_NUM];
extern "C" const zv_ivps_proc_ops* p_ivps_proc_ops[IVPS_ENGINE_NUM];

namespace {

constexpr u32 k_test_mod = 18;  // the test holds its input blocks as this module

using namespace vpp_ref;

// ---- fixture ----
class zv_vpp_job : public zv_test::model_kernel_fixture<quil::hw::vpp::model> {
protected:
    void SetUp() override {
        boot_model("zv_vpp_job", {"zv_cmm.cmmpool=anonymous,0,0x40000000,512M"}, true, quil::hw::vpp::install);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(g_vppdev.probed);
        m_ops = p_ivps_dev_ops[3];
        m_proc = p_ivps_proc_ops[3];
        ASSERT_NE(m_ops, nullptr);
        // Jobs end by their interrupts, never by the watchdog, unless a test sets its delay: a
        // busy machine can run a job longer than the built-in delays, and the restarted passes
        // would count twice.
        g_vppdev.watchdog_ms = 120000;
        m_in_pool = make_pool(8 << 20, 12);
        m_out_pool = make_pool(8 << 20, 48);
    }
    void TearDown() override {
        for (u32 b : m_blocks) zv_pool_releaseblock(b, k_test_mod);
        model_kernel_fixture::TearDown();
    }
    ZV_POOL make_pool(u64 size, u32 cnt) {
        ZV_POOL_CONFIG_T c{};
        c.MetaSize = 8192;
        c.BlkSize = size;
        c.BlkCnt = cnt;
        ZV_POOL p = zv_pool_create_pool(&c);
        EXPECT_NE(p, 0xFFFFFFFFu);
        return p;
    }
    // A frame of card memory in the input pool filled by `fill(x, y, byte index)`.
    ivps_frame frame(u16 f, int w, int h, int stride, const std::function<uint8_t(int, int, int)>& fill) {
        ivps_frame fr{};
        u32 blk = zv_pool_getblock(m_in_pool, plane_bytes(f, stride, h), nullptr, k_test_mod);
        EXPECT_NE(blk, 0u);
        m_blocks.push_back(blk);
        u64 phys = zv_pool_handle2physaddr(blk);
        uint8_t* p = m_kernel->phys(phys, plane_bytes(f, stride, h));
        for (u32 k = 0; k < plane_bytes(f, stride, h); k++) {
            u32 row = k / stride;
            p[k] = fill(int(k % stride), int(row), int(k));
        }
        fr.format = f;
        fr.w = u16(w), fr.h = u16(h), fr.stride = u32(stride);
        fr.blk.blk_valid = 1;
        fr.blk.blk_id = blk;
        fr.blk.addr = phys;
        fr.blk.addr_c = yuv(f) ? phys + u64(stride) * h : 0;
        return fr;
    }
    const uint8_t* bytes(const ivps_frame& f) { return m_kernel->phys(f.blk.addr, plane_bytes(f.format, f.stride, f.h)); }
    // The NV12 frame rewritten in its block in the card's compressed layout at level 9, which
    // keeps every sample; its plain bytes.
    std::vector<uint8_t> compress(ivps_frame& f) {
        const std::vector<uint8_t> plain(bytes(f), bytes(f) + plane_bytes(f.format, f.stride, f.h));
        uint8_t* at = m_kernel->phys(f.blk.addr, plain.size() * 2);
        const size_t chroma = zv_test::fbc_frames::compress(plain.data(), f.w, f.h, f.stride, 9, at);
        EXPECT_GT(chroma, 0u);
        f.fbc_en = 1;
        f.compress_level = 9;
        f.blk.addr_c = f.blk.addr + chroma;
        return plain;
    }
    // A compressed NV12 output's picture (level 9) as plain bytes, rows `o.stride` apart.
    std::vector<uint8_t> decompressed(const ivps_frame& o) {
        EXPECT_EQ(o.fbc_en, 1);
        const size_t luma = zv_test::fbc_frames::luma_bytes(o.w, o.h, o.stride, o.compress_level);
        const uint8_t* y = m_kernel->phys(o.blk.addr, luma);
        const uint8_t* c = m_kernel->phys(o.blk.addr_c, luma / 2);
        if (!y || !c) return {};
        return zv_test::fbc_frames::decompress(y, c, o.w, o.h, o.stride, o.compress_level);
    }
    // A lossy compressed filter output (the attribute takes levels 1 to 8); exact_level_of then
    // raises the work queue's output (or hardware channel `chn`) to level 9, which keeps every
    // sample, so that the outputs compare exactly.
    static void exact_level(ZV_IVPS_FILTER_T& f) {
        f.tCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSY;
        f.tCompressInfo.u32CompressLevel = 8;
    }
    void exact_level_of(s32 wq, int chn = -1) {
        auto* a = reinterpret_cast<vpp_wq_attr*>(g_vppdev.wq[wq]->attr);
        (chn < 0 ? a->out[0].compress_level : a->chn[chn].compress_level) = 9;
    }
    // A core work queue with link type 0 (outputs kept for a reader) and the filter's output.
    s32 work_queue(s32 gfmt, u32 w, u32 h, u32 stride, bool crop = false, ZV_IVPS_RECT_T rect = {}) {
        s32 wq = m_ops->wq_create(m_out_pool);
        EXPECT_GE(wq, 8);
        ZV_IVPS_FILTER_T f{};
        f.bEngage = 1;
        f.eEngine = 3;
        f.eDstPicFormat = gfmt;
        f.nDstPicWidth = w;
        f.nDstPicHeight = h;
        f.nDstPicStride = stride;
        f.bCrop = crop;
        f.tCropRect = rect;
        EXPECT_EQ(m_ops->wq_attr_set(u32(wq), &f), 0);
        ivps_link_cfg l{};
        l.grp_idx = 0xFF;
        l.src.engine = 3;
        l.src.wq = u8(wq);
        l.type = 0;
        EXPECT_EQ(m_ops->link_set(u32(wq), &l), 0);
        return wq;
    }
    // Waits (bounded) for n frames in the work queue's output fifo.
    bool outputs(s32 wq, s32 n, int ms = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (m_proc->outfifo_used_num(u32(wq)) < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    ivps_frame take(s32 wq) {
        ivps_frame out{};
        unsigned long flags = 0;
        ZV_OSAL_SYNC_spin_lock_irqsave(&g_vppdev.lock, &flags);
        EXPECT_EQ(eng_fifo_get(&g_vppdev.wq[wq]->out_fifo, &out), 1);
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_vppdev.lock, &flags);
        return out;
    }
    std::string model(const std::string& k, const std::string& v = "") { return m_model->control(k, v); }

    const zv_ivps_dev_ops* m_ops = nullptr;
    const zv_ivps_proc_ops* m_proc = nullptr;
    ZV_POOL m_in_pool = 0, m_out_pool = 0;
    std::vector<u32> m_blocks;
};

uint8_t smooth(int x, int y, int k) { return uint8_t((x * 3 + y * 5 + (k & 7)) & 0xFF); }

TEST_F(zv_vpp_job, probe_leaves_every_work_queue_free_and_the_nodes_served) {
    for (u32 i = 0; i < ENG_WQ_NUM; i++) ASSERT_EQ(m_proc->wq_sts(i), ENG_WQ_FREE);
    EXPECT_EQ(m_proc->wq_used_cnt(), 0);
    auto nodes = m_kernel->nodes();
    for (int i = 0; i < 8; i++)
        EXPECT_NE(std::find(nodes.begin(), nodes.end(), "/dev/ivps_vpp" + std::to_string(i)), nodes.end()) << i;
    EXPECT_EQ(std::find(nodes.begin(), nodes.end(), "/dev/ivps_vpp8"), nodes.end());
    ivps_engine_dev_info info{};
    EXPECT_EQ(m_proc->dev_info(&info), 0);
    EXPECT_EQ(info.duty_cycle[0], 0);
    // create for the core takes 8 first; destroy frees it; a second destroy is a repetition
    s32 wq = m_ops->wq_create(0xFFFFFFFFu);
    EXPECT_EQ(wq, 8);
    EXPECT_EQ(m_proc->wq_used_cnt(), 9);
    EXPECT_EQ(m_proc->wq_used_mode(8), 2);
    EXPECT_EQ(eng_wq_create(&g_vppdev, 8), ENG_ERR_EXIST);
    EXPECT_EQ(m_ops->wq_destroy(8), 0);
    EXPECT_EQ(m_ops->wq_destroy(8), 0);
    EXPECT_TRUE(logged("Repetitive operation"));
    EXPECT_EQ(m_proc->infifo_used_num(9), ENG_ERR_NULL);
    // fifo depth: out of 1..4 becomes 2
    wq = m_ops->wq_create(0xFFFFFFFFu);
    for (auto [in, want] : {std::pair{0, 2}, {5, 2}, {1, 1}, {4, 4}}) {
        EXPECT_EQ(m_ops->fifodepth_set(u32(wq), u8(in)), 0);
        EXPECT_EQ(g_vppdev.wq[wq]->fifo_depth, want);
    }
}

// Work-queue rules: the core's creates take indices 8..255 only (then -17, a user index free or
// not); a started user work queue is not destroyed (-21) and stays attached and started; a
// destroy keeps the order of the others in the attached set; the fifo state the core probes;
// a second backup enable keeps the first depth; a step message on a running work queue warns.
TEST_F(zv_vpp_job, work_queue_rules_of_create_destroy_and_the_fifo_queries) {
    std::vector<s32> made;
    for (s32 rc; (rc = m_ops->wq_create(0xFFFFFFFFu)) >= 0;) made.push_back(rc);
    EXPECT_EQ(made.size(), size_t(ENG_WQ_NUM - 8));
    EXPECT_EQ(made.front(), 8);
    EXPECT_TRUE(logged("all the channel is in busy!"));
    EXPECT_EQ(m_proc->wq_sts(0), s32(ENG_WQ_FREE));
    for (s32 wq : made) ASSERT_EQ(m_ops->wq_destroy(u32(wq)), 0);

    ASSERT_EQ(eng_wq_create(&g_vppdev, 3), 0);
    g_vppdev.wq_sts[3] = ENG_WQ_STARTED;  // as the start command leaves it
    EXPECT_EQ(m_ops->wq_destroy(3), -21);
    EXPECT_EQ(m_proc->wq_sts(3), s32(ENG_WQ_STARTED));
    EXPECT_TRUE(g_vppdev.wq[3]->attached);
    g_vppdev.wq_sts[3] = ENG_WQ_STOPPED;
    ASSERT_EQ(m_ops->wq_destroy(3), 0);

    s32 q[3];
    for (auto& w : q) w = work_queue(G_NV12, 64, 32, 64);
    ASSERT_EQ(g_vppdev.active_cnt, 3u);
    ASSERT_EQ(m_ops->wq_destroy(u32(q[1])), 0);
    ASSERT_EQ(g_vppdev.active_cnt, 2u);
    EXPECT_EQ(g_vppdev.active[0], g_vppdev.wq[q[0]]);
    EXPECT_EQ(g_vppdev.active[1], g_vppdev.wq[q[2]]);

    // fifo state with depth 2: empty 2, room 3, full 1
    const s32 wq = q[0];
    EXPECT_EQ(m_ops->infifo_probe(u32(wq)), 2);
    ASSERT_EQ(model("never_complete", "1"), "ok");
    ivps_frame a = frame(NV12, 64, 32, 64, smooth), b = frame(NV12, 64, 32, 64, smooth);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &a), 0);
    EXPECT_EQ(m_ops->infifo_probe(u32(wq)), 3);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &b), 0);
    EXPECT_EQ(m_ops->infifo_probe(u32(wq)), 1);
    ASSERT_EQ(model("never_complete", "0"), "ok");
    ASSERT_TRUE(outputs(wq, 2));
    for (int k = 0; k < 2; k++) zv_pool_releaseblock(take(wq).blk.blk_id, 13);

    ivps_grp_attr_ext x{};
    x.type = 3;
    x.backup_cnt = 8;
    ASSERT_EQ(m_ops->wq_attr_set_ext(u32(wq), &x), 0);
    x.backup_cnt = 4;
    EXPECT_EQ(m_ops->wq_attr_set_ext(u32(wq), &x), 0);
    EXPECT_TRUE(logged("has been enabled."));
    EXPECT_EQ(g_vppdev.wq[wq]->backup_depth, 8u);
    ivps_chn_inter step{};
    step.msg = 1;
    EXPECT_EQ(m_ops->chn_attr_set_inter(u32(wq), &step), 0);
    EXPECT_TRUE(logged("can't change to 3."));
    EXPECT_EQ(g_vppdev.wq[wq]->run_state, 0);
    EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    EXPECT_EQ(m_ops->wq_destroy(u32(q[2])), 0);
    for (auto& blk : m_blocks) EXPECT_EQ(zv_pool_checkref(blk), 1u);
}

// Probe takes the engine's resources: the reset lines (only vpp3_rst asserted before its
// deassert), the five clocks enabled, the core clock at 700 MHz for the limiter 29 and the
// frequency profile, the device tree's operating points. The governor's frequency target moves
// the core clock; a rate the clock refuses leaves the one before.
TEST_F(zv_vpp_job, probe_takes_the_resources_and_the_frequency_target_moves_the_core_clock) {
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(m_kernel->reset_toggles("vpp" + std::to_string(i) + "_rst"), i == 3 ? 2 : 0) << i;
        EXPECT_EQ(m_kernel->clock_enables("clk_vpp" + std::to_string(i)), 1) << i;
    }
    EXPECT_TRUE(m_kernel->bw_limiter(29).registered);
    EXPECT_EQ(m_kernel->bw_limiter(29).value, 700u);
    EXPECT_EQ(ZV_OSAL_DEV_pm_opp_get_opp_count(g_vppdev.pdev), 3);
    EXPECT_EQ(g_vppdev.profile.initial_freq, 700000000ul);
    auto current = [&] {
        unsigned long f = 0;
        EXPECT_EQ(g_vppdev.profile.get_cur_freq(g_vppdev.pdev, &f), 0);
        return f;
    };
    EXPECT_EQ(current(), 700000000ul);
    EXPECT_EQ(m_kernel->devfreq_request("vpp_dev", 500000000ul), 0);
    EXPECT_EQ(current(), 500000000ul);
    EXPECT_TRUE(logged("vpp freq is 500000000"));
    EXPECT_LT(m_kernel->devfreq_request("vpp_dev", 0), 0);
    EXPECT_TRUE(logged("set fail freq=0"));
    EXPECT_EQ(current(), 500000000ul);
}

// The status callbacks after two jobs: the statistics record, the reference check, the used count
// and mode, the scale levels, the duty cycle of the time since the last call (a second call at
// once has none: 0) and the fifo counts of a destroyed work queue (its record stays: 0).
TEST_F(zv_vpp_job, status_callbacks_report_the_work_queues_and_the_engine) {
    s32 wq = work_queue(G_NV12, 64, 32, 64);
    ivps_engine_dev_info info{};
    ASSERT_EQ(m_proc->dev_info(&info), 0);  // the share since probe is dropped
    for (int k = 0; k < 2; k++) {
        ivps_frame f = frame(NV12, 64, 32, 64, smooth);
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
        ASSERT_TRUE(outputs(wq, 1));
        zv_pool_releaseblock(take(wq).blk.blk_id, 13);
    }
    ivps_wq_statistic st{};
    ASSERT_EQ(m_proc->statistic_get(u32(wq), &st), 0);
    EXPECT_EQ(st.InFrmCnt, 2u);
    EXPECT_EQ(st.OutFrmCnt, 2u);
    EXPECT_EQ(st.RefcntInc, 2u);
    EXPECT_GE(st.job_end, st.job_start);
    EXPECT_EQ(m_proc->statistic_get(200, &st), -11);
    EXPECT_TRUE(logged("VPP wq[200] is NULL!"));
    EXPECT_EQ(m_proc->refcnt(u32(wq)), 0);
    EXPECT_EQ(m_proc->refcnt(200), -11);
    EXPECT_TRUE(logged("null pointer"));
    EXPECT_EQ(m_proc->wq_used_cnt(), wq + 1);
    EXPECT_EQ(m_proc->wq_used_mode(u32(wq)), 0);
    EXPECT_EQ(m_proc->wq_sts(u32(wq)), s32(ENG_WQ_CREATED));
    for (u32 k = 0; k < 9; k++) g_vppdev.scale_coef_level[k] = k % 7;
    u32 levels[9] = {};
    ASSERT_EQ(m_proc->scale_algo_get(levels), 0);
    for (u32 k = 0; k < 9; k++) EXPECT_EQ(levels[k], k % 7) << k;
    info = ivps_engine_dev_info{};
    info.cdma = 7;  // written by every engine
    ASSERT_EQ(m_proc->dev_info(&info), 0);
    EXPECT_GT(info.duty_cycle[0], 0);
    EXPECT_LE(info.duty_cycle[0], 100);
    EXPECT_EQ(info.cdma, 0u);
    EXPECT_EQ(info.reset_cnt[0], 0u);
    ASSERT_EQ(m_proc->dev_info(&info), 0);
    EXPECT_EQ(info.duty_cycle[0], 0) << "no time accounted since the last call";
    ASSERT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    EXPECT_EQ(m_proc->infifo_used_num(u32(wq)), 0);
    EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 0);
    EXPECT_EQ(m_proc->wq_used_cnt(), 0);
}

// Jobs on real frames, exact against the reference.
TEST_F(zv_vpp_job, jobs_convert_crop_and_scale_like_the_reference) {
    struct job {
        const char* name;
        u16 fi;
        int wi, hi, si;
        s32 gfo;
        u16 fo;
        int wo, ho, so;
        bool crop = false;
        ZV_IVPS_RECT_T rect{};
    } jobs[] = {
        {"NV12 copy", NV12, 64, 32, 64, G_NV12, NV12, 64, 32, 64},
        {"NV12 to RGB888", NV12, 64, 32, 64, G_RGB888, RGB888, 64, 32, 192},
        {"NV12 to BGR888", NV12, 64, 32, 64, G_BGR888, BGR888, 64, 32, 192},
        {"RGB888 to NV12", RGB888, 64, 32, 192, G_NV12, NV12, 64, 32, 64},
        {"BGR888 to NV21", BGR888, 64, 32, 192, G_NV21, NV21, 64, 32, 64},
        {"ARGB8888 to RGB565", ARGB8888, 64, 32, 256, G_RGB565, RGB565, 64, 32, 128},
        {"NV12 down 2x", NV12, 128, 64, 128, G_NV12, NV12, 64, 32, 64},
        {"NV12 up 2x", NV12, 64, 32, 64, G_NV12, NV12, 128, 64, 128},
        {"NV12 width down", NV12, 128, 32, 128, G_NV12, NV12, 96, 32, 96},
        {"NV12 height up", NV12, 64, 32, 64, G_RGB888, RGB888, 64, 48, 192},
        {"crop type 1", NV12, 128, 64, 128, G_RGB888, RGB888, 64, 32, 192, true, {16, 8, 64, 32}},
    };
    for (auto& j : jobs) {
        SCOPED_TRACE(j.name);
        s32 wq = work_queue(j.gfo, u32(j.wo), u32(j.ho), u32(j.so), j.crop, j.rect);
        ivps_frame in = frame(j.fi, j.wi, j.hi, j.si, smooth);
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
        ASSERT_TRUE(outputs(wq, 1));
        ivps_frame out = take(wq);
        EXPECT_EQ(out.w, j.wo);
        EXPECT_EQ(out.h, j.ho);
        auto want = reference(bytes(in), j.fi, j.wi, j.hi, j.si, j.fo, j.wo, j.ho, j.so, j.rect.nX, j.rect.nY,
                              j.crop ? j.rect.nW : 0, j.crop ? j.rect.nH : 0);
        const uint8_t* got = m_kernel->phys(out.blk.addr, want.size());
        ASSERT_NE(got, nullptr);
        size_t bad = 0;
        for (size_t k = 0; k < want.size(); k++) bad += got[k] != want[k];
        EXPECT_EQ(bad, 0u) << "of " << want.size() << " " << model("");
        zv_pool_releaseblock(out.blk.blk_id, 13);
        // the input's own reference is all that is left on it
        EXPECT_EQ(zv_pool_checkref(in.blk.blk_id), 1u);
        EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    }
    EXPECT_TRUE(model("").find("faults=0") != std::string::npos) << model("");
}

#ifdef QUIL_TEST_SWSCALE
// The model's jobs beside libswscale (bilinear, full-range BT.601) on a smooth picture: within 3
// per sample for conversion, a mean difference of at most 2 for scaling.
TEST_F(zv_vpp_job, jobs_agree_with_libswscale) {
    struct job {
        const char* name;
        int wi, hi;
        s32 gfo;
        AVPixelFormat af;
        int wo, ho;
        bool scaled;
    } jobs[] = {
        {"NV12 to RGB888", 64, 32, G_RGB888, AV_PIX_FMT_RGB24, 64, 32, false},
        {"NV12 to BGR888", 64, 32, G_BGR888, AV_PIX_FMT_BGR24, 64, 32, false},
        {"NV12 down 2x to RGB888", 128, 64, G_RGB888, AV_PIX_FMT_RGB24, 64, 32, true},
        {"NV12 up 2x to RGB888", 64, 32, G_RGB888, AV_PIX_FMT_RGB24, 128, 64, true},
    };
    auto gentle = [](int x, int y, int) { return uint8_t(16 + x + y); };
    for (auto& j : jobs) {
        SCOPED_TRACE(j.name);
        const int so = j.wo * 3;
        s32 wq = work_queue(j.gfo, u32(j.wo), u32(j.ho), u32(so));
        ivps_frame in = frame(NV12, j.wi, j.hi, j.wi, gentle);
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
        ASSERT_TRUE(outputs(wq, 1));
        ivps_frame out = take(wq);
        const uint8_t* got = m_kernel->phys(out.blk.addr, size_t(so) * j.ho);
        ASSERT_NE(got, nullptr);
        SwsContext* ctx = sws_getContext(j.wi, j.hi, AV_PIX_FMT_NV12, j.wo, j.ho, j.af,
                                         SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                         nullptr);
        ASSERT_NE(ctx, nullptr);
        int *inv = nullptr, *table = nullptr, full = 0, brightness = 0, contrast = 0, saturation = 0;
        sws_getColorspaceDetails(ctx, &inv, &full, &table, &full, &brightness, &contrast, &saturation);
        sws_setColorspaceDetails(ctx, sws_getCoefficients(SWS_CS_ITU601), 1, sws_getCoefficients(SWS_CS_ITU601), 1,
                                 brightness, contrast, saturation);
        std::vector<uint8_t> want(size_t(so) * j.ho);
        const uint8_t* src = bytes(in);
        const uint8_t* planes[2] = {src, src + j.wi * j.hi};
        const int strides[2] = {j.wi, j.wi};
        uint8_t* dst[1] = {want.data()};
        const int dst_strides[1] = {so};
        sws_scale(ctx, planes, strides, 0, j.hi, dst, dst_strides);
        sws_freeContext(ctx);
        int worst = 0;
        long sum = 0;
        for (size_t k = 0; k < want.size(); k++) {
            const int d = std::abs(int(got[k]) - int(want[k]));
            worst = std::max(worst, d);
            sum += d;
        }
        const double mean = double(sum) / double(want.size());
        if (j.scaled)
            EXPECT_LE(mean, 2.0) << "worst " << worst;
        else
            EXPECT_LE(worst, 3) << "mean " << mean;
        zv_pool_releaseblock(out.blk.blk_id, 13);
        EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    }
}
#endif

// Every (input, output) format pair the driver takes, at one size: each against the reference
// of the formats and the conversion rules (zv_format_pairs.hpp) and, for libswscale's 8-bit
// forms, against libswscale, so that a pair computing nothing cannot pass; an RGB picture into
// one of the other red and blue order is refused as not supported. An input's alpha is
// kept into an output's alpha field.
TEST_F(zv_vpp_job, every_format_pair_the_driver_takes_is_computed) {
    constexpr int W = 64, H = 32;
    // the frame check's inputs; the outputs a filter's attribute takes, and the bitmap, which a
    // user work queue's attribute takes (written into the attribute here)
    const u16 ins[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0x1f, 0x4009,
                       0x800a, 0x800b, 0x800c, 0x800d, 0x800e, 0x800f, 0x8010, 0xc00a};
    const s32 outs[] = {0, 3, 4, 10, 40, 42, 51, 52, 160, 161, 165, 197, 198, 199, 200, 201, 202, 203, 204, 224};
    // one pair's job: "" when its output is the reference's
    auto pair = [&](u16 ic, s32 og) -> std::string {
        const u16 oc = zv_pairs::by_sdk(og).code;
        const u32 si = zv_pairs::stride_of(ic, W), so = zv_pairs::stride_of(oc, W);
        const std::vector<uint8_t> pic = zv_pairs::make_picture(ic, W, H, si);
        u32 blk = zv_pool_getblock(m_in_pool, u32(pic.size()), nullptr, k_test_mod);
        if (!blk) return "no input block";
        const u64 phys = zv_pool_handle2physaddr(blk);
        std::memcpy(m_kernel->phys(phys, pic.size()), pic.data(), pic.size());
        struct done {
            u32 blk;
            ~done() { zv_pool_releaseblock(blk, k_test_mod); }
        } release{blk};
        ivps_frame in{};
        in.format = ic;
        in.w = in.pic_w = W, in.h = in.pic_h = H, in.stride = si;
        in.blk.blk_valid = 1, in.blk.blk_id = blk, in.blk.addr = phys;
        in.blk.addr_c = zv_pairs::is_yuv(ic) ? phys + u64(si) * H : 0;
        s32 wq = m_ops->wq_create(m_out_pool);
        ZV_IVPS_FILTER_T f{};
        f.bEngage = 1, f.eEngine = 3, f.eDstPicFormat = oc == 0x1F ? 161 : og;
        f.nDstPicWidth = W, f.nDstPicHeight = H, f.nDstPicStride = so;
        ivps_link_cfg l{};
        l.grp_idx = 0xFF, l.src.engine = 3, l.src.wq = u8(wq), l.type = 0;
        struct gone {
            const zv_ivps_dev_ops* ops;
            s32 wq;
            ~gone() { ops->wq_destroy(u32(wq)); }
        } destroy{m_ops, wq};
        if (m_ops->wq_attr_set(u32(wq), &f) != 0 || m_ops->link_set(u32(wq), &l) != 0) return "attribute refused";
        if (oc == 0x1F) reinterpret_cast<vpp_wq_attr*>(g_vppdev.wq[wq]->attr)->out[0].format = oc;
        // an RGB picture into one of the other red and blue order: refused, not supported
        const bool reorder = !zv_pairs::is_yuv(ic) && !zv_pairs::is_yuv(oc) && ((ic ^ oc) & 0x4000);
        if (s32 rc = m_ops->wq_sendframe(u32(wq), &in); rc != (reorder ? ENG_ERR_NOT_SUPPORT : 0))
            return "send answered " + std::to_string(rc);
        if (reorder) return "";
        if (!outputs(wq, 1)) return "no output";
        ivps_frame out = take(wq);
        if (eng_rec_failed(&out)) return "the job failed";
        struct back {
            u32 blk;
            ~back() { zv_pool_releaseblock(blk, 13); }
        } out_release{out.blk.blk_id};
        const uint8_t* got = m_kernel->phys(out.blk.addr, zv_pairs::frame_bytes(oc, so, H));
        if (!got || (zv_pairs::is_yuv(oc) && !zv_pairs::is_luma(oc) && out.blk.addr_c != out.blk.addr + u64(so) * H))
            return "output planes";
        return zv_pairs::check_output(ic, pic.data(), W, H, si, oc, got, so, true);
    };
    size_t pairs = 0;
    const std::string bad = zv_pairs::every_pair(ins, outs, pair, &pairs);
    EXPECT_EQ(pairs, 400u);
    EXPECT_TRUE(bad.empty()) << bad;
    EXPECT_NE(model("").find("faults=0"), std::string::npos) << model("");
}

// A 3840-wide conversion runs in two slices (two passes) and equals the unsliced reference.
TEST_F(zv_vpp_job, a_sliced_wide_conversion_equals_the_whole_one) {
    s32 wq = work_queue(G_RGB888, 3840, 8, 3840 * 3);
    ivps_frame in = frame(NV12, 3840, 8, 3840, smooth);
    std::string before = model("");
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
    ASSERT_TRUE(outputs(wq, 1));
    ivps_frame out = take(wq);
    auto want = reference(bytes(in), NV12, 3840, 8, 3840, RGB888, 3840, 8, 3840 * 3);
    EXPECT_EQ(std::memcmp(m_kernel->phys(out.blk.addr, want.size()), want.data(), want.size()), 0);
    EXPECT_TRUE(model("").find("passes=2 ") != std::string::npos) << model("");
    zv_pool_releaseblock(out.blk.blk_id, 13);
}

// Eight slices of an 8208-wide copy, three software outputs, two hardware channels (a third
// skipped by its frame-rate control) and a per-mille crop, each output against the reference.
TEST_F(zv_vpp_job, slices_software_outputs_hardware_channels_and_ratio_crop) {
    auto same = [&](const ivps_frame& out, const std::vector<uint8_t>& want) {
        const uint8_t* got = m_kernel->phys(out.blk.addr, want.size());
        return got && std::memcmp(got, want.data(), want.size()) == 0;
    };
    {
        SCOPED_TRACE("8 slices");
        s32 wq = work_queue(G_NV12, 8208, 4, 8208);
        ivps_frame in = frame(NV12, 8208, 4, 8208, smooth);
        long long before = std::stoll(model("").substr(7));
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
        ASSERT_TRUE(outputs(wq, 1));
        ivps_frame out = take(wq);
        EXPECT_TRUE(same(out, reference(bytes(in), NV12, 8208, 4, 8208, NV12, 8208, 4, 8208)));
        EXPECT_EQ(std::stoll(model("").substr(7)) - before, 8);
        zv_pool_releaseblock(out.blk.blk_id, 13);
    }
    {
        SCOPED_TRACE("fb_out_num 3");
        s32 wq = work_queue(G_NV12, 64, 32, 64);
        auto* a = reinterpret_cast<vpp_wq_attr*>(g_vppdev.wq[wq]->attr);
        a->fb_out_num = 3;
        const struct {
            u16 f;
            u16 w, h;
            u32 stride;
        } outs[3] = {{NV12, 64, 32, 64}, {RGB888, 96, 48, 288}, {BGR888, 128, 64, 384}};
        for (int k = 0; k < 3; k++) {
            a->out[k].format = outs[k].f;
            a->out[k].width = outs[k].w;
            a->out[k].height = outs[k].h;
            a->out[k].stride = outs[k].stride;
        }
        ivps_frame in = frame(NV12, 128, 64, 128, smooth);
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
        ASSERT_TRUE(outputs(wq, 3));
        for (int k = 0; k < 3; k++) {
            ivps_frame out = take(wq);
            EXPECT_EQ(out.w, outs[k].w);
            EXPECT_TRUE(same(out, reference(bytes(in), NV12, 128, 64, 128, outs[k].f, outs[k].w, outs[k].h,
                                            int(outs[k].stride))))
                << k;
            zv_pool_releaseblock(out.blk.blk_id, 13);
        }
    }
    {
        SCOPED_TRACE("hardware channels");
        s32 wq = work_queue(G_NV12, 64, 32, 64);
        const struct {
            s32 g;
            u16 f;
            u32 stride;
            u32 frc;
        } chn[3] = {{G_NV12, NV12, 64, 0}, {G_RGB888, RGB888, 192, 0}, {G_NV12, NV12, 64, 30u << 16 | 15u}};
        for (u32 c = 0; c < 3; c++) {
            ZV_IVPS_FILTER_T f{};
            f.bEngage = 1;
            f.eDstPicFormat = chn[c].g;
            f.nDstPicWidth = 64;
            f.nDstPicHeight = 32;
            f.nDstPicStride = chn[c].stride;
            f.nFRC = chn[c].frc;
            ASSERT_EQ(m_ops->wq_chn_attr_set(u32(wq), c, &f), 0) << c;
        }
        ivps_frame in = frame(NV12, 128, 64, 128, smooth);
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
        ASSERT_TRUE(outputs(wq, 2));
        for (u32 c = 0; c < 2; c++) {
            ivps_frame out = take(wq);
            EXPECT_EQ(out.valid, 0x11);
            EXPECT_TRUE(same(out, reference(bytes(in), NV12, 128, 64, 128, chn[c].f, 64, 32, int(chn[c].stride)))) << c;
            zv_pool_releaseblock(out.blk.blk_id, 13);
        }
        EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 0);  // the skipping channel produced nothing
    }
    {
        SCOPED_TRACE("crop type 3");
        s32 wq = work_queue(G_RGB888, 64, 32, 192);
        ivps_grp_attr_ext x{};
        x.type = 1;
        x.crop.bEnable = 1;
        x.crop.eCoordMode = 1;
        x.crop.tCropRect = {250, 250, 500, 500};
        ASSERT_EQ(m_ops->wq_attr_set_ext(u32(wq), &x), 0);
        ivps_frame in = frame(NV12, 128, 64, 128, smooth);
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
        ASSERT_TRUE(outputs(wq, 1));
        ivps_frame out = take(wq);
        EXPECT_TRUE(same(out, reference(bytes(in), NV12, 128, 64, 128, RGB888, 64, 32, 192, 32, 16, 64, 32)));
        zv_pool_releaseblock(out.blk.blk_id, 13);
        // absolute crop more than 32 times below the output is refused
        x.crop.eCoordMode = 0;
        x.crop.tCropRect = {0, 0, 1, 1};
        EXPECT_EQ(m_ops->wq_attr_set_ext(u32(wq), &x), -10);
        EXPECT_TRUE(logged("scaleup more than 32 times."));
    }
    {
        SCOPED_TRACE("crop type 2");  // an absolute crop rules over the frame's own crop
        s32 wq = work_queue(G_RGB888, 32, 16, 96);
        ivps_grp_attr_ext x{};
        x.type = 1;
        x.crop.bEnable = 1;
        x.crop.eCoordMode = 0;
        x.crop.tCropRect = {40, 24, 64, 32};
        ASSERT_EQ(m_ops->wq_attr_set_ext(u32(wq), &x), 0);
        ivps_frame in = frame(NV12, 128, 64, 128, smooth);
        in.crop_en = 1;
        in.src_x0 = 8, in.src_y0 = 8, in.src_w = 32, in.src_h = 16;
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
        ASSERT_TRUE(outputs(wq, 1));
        ivps_frame out = take(wq);
        EXPECT_TRUE(same(out, reference(bytes(in), NV12, 128, 64, 128, RGB888, 32, 16, 96, 40, 24, 64, 32)));
        zv_pool_releaseblock(out.blk.blk_id, 13);
    }
    for (auto& blk : m_blocks) EXPECT_EQ(zv_pool_checkref(blk), 1u);
}

// A compressed 7680-wide input scaled to 3840 runs in two tiles (input {0, 4096}, {4096, 3584};
// outputs 2048 and 1792 wide at 0 and 2048) and equals the whole-picture reference, seam included.
TEST_F(zv_vpp_job, a_wide_compressed_input_runs_in_two_seamless_tiles) {
    const int wi = 7680, hi = 16, wo = 3840, ho = 8;
    s32 wq = m_ops->wq_create(m_out_pool);
    ZV_IVPS_FILTER_T flt{};
    flt.bEngage = 1;
    flt.eDstPicFormat = G_NV12;
    flt.nDstPicWidth = wo;
    flt.nDstPicHeight = ho;
    flt.nDstPicStride = wo;
    exact_level(flt);
    ASSERT_EQ(m_ops->wq_attr_set(u32(wq), &flt), 0);
    exact_level_of(wq);
    ivps_link_cfg l{};
    l.grp_idx = 0xFF;
    ASSERT_EQ(m_ops->link_set(u32(wq), &l), 0);
    ivps_frame in = frame(NV12, wi, hi, wi, smooth);
    const std::vector<uint8_t> plain = compress(in);
    long long before = std::stoll(model("").substr(7));
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
    ASSERT_TRUE(outputs(wq, 1));
    ivps_frame out = take(wq);
    EXPECT_EQ(std::stoll(model("").substr(7)) - before, 2);
    EXPECT_TRUE(logged("index: 1, output nSclX0: 0, nSclWidth: 1792, nAddrX0: 2048, nWidth: 1792."));
    EXPECT_EQ(out.fbc_en, 1);
    auto want = reference(plain.data(), NV12, wi, hi, wi, NV12, wo, ho, wo);
    const std::vector<uint8_t> got = decompressed(out);
    ASSERT_FALSE(got.empty());
    const uint8_t *y = got.data(), *c = got.data() + size_t(wo) * ho;
    size_t bad = 0, seam = 0;
    for (int j = 0; j < ho; j++)
        for (int i = 0; i < wo; i++)
            if (y[j * wo + i] != want[size_t(j) * wo + i]) bad++, seam += (i >= 2046 && i <= 2049);
    EXPECT_EQ(bad, 0u) << "seam columns: " << seam;
    EXPECT_EQ(std::memcmp(c, want.data() + size_t(wo) * ho, size_t(wo) * ho / 2), 0);
    zv_pool_releaseblock(out.blk.blk_id, 13);
}

// Compressed inputs of more than two tiles, at ratios whose tile phases are whole in 1/64 pixel
// (so the tiles equal the whole-picture reference). 8320 to 832 NV12 takes three tiles, the
// second starting 112 input pixels into its tile and the third 124, and ending at the output's
// width. 12672 to a compressed 768 would need six tiles of 128 columns, each starting 64 pixels
// further into its tile than the last: the count is cut at five (logged), and the five write the
// first 640 columns, equal to the reference.
TEST_F(zv_vpp_job, wide_compressed_inputs_of_three_and_more_than_five_tiles) {
    const struct {
        int wi, wo;
        bool compressed_out;
        long long passes;
        int written;  // columns the tiles write
        const char* line;
    } rows[] = {
        {8320, 832, false, 3, 832, "index: 2, output nSclX0: 7936, nSclWidth: 26, nAddrX0: 806, nWidth: 26."},
        {12672, 768, true, 5, 640, "fbcdc nTileNum: 6 must between 1 - 5, changes to 5."},
    };
    const int hi = 16, ho = 8;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.wi);
        s32 wq = m_ops->wq_create(m_out_pool);
        ZV_IVPS_FILTER_T flt{};
        flt.bEngage = 1;
        flt.eDstPicFormat = G_NV12;
        flt.nDstPicWidth = u32(r.wo);
        flt.nDstPicHeight = ho;
        flt.nDstPicStride = u32(r.wo);
        if (r.compressed_out) exact_level(flt);
        ASSERT_EQ(m_ops->wq_attr_set(u32(wq), &flt), 0);
        if (r.compressed_out) exact_level_of(wq);
        ivps_link_cfg l{};
        l.grp_idx = 0xFF;
        ASSERT_EQ(m_ops->link_set(u32(wq), &l), 0);
        ivps_frame in = frame(NV12, r.wi, hi, r.wi, smooth);
        const std::vector<uint8_t> plain = compress(in);
        const long long before = std::stoll(model("").substr(7));
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
        ASSERT_TRUE(outputs(wq, 1));
        ivps_frame out = take(wq);
        EXPECT_EQ(std::stoll(model("").substr(7)) - before, r.passes);
        EXPECT_TRUE(logged(r.line));
        auto want = reference(plain.data(), NV12, r.wi, hi, r.wi, NV12, r.wo, ho, r.wo);
        std::vector<uint8_t> got = r.compressed_out ? decompressed(out) : std::vector<uint8_t>();
        const uint8_t* y = r.compressed_out ? got.data() : m_kernel->phys(out.blk.addr, size_t(r.wo) * ho);
        const uint8_t* c =
            r.compressed_out ? got.data() + size_t(r.wo) * ho : m_kernel->phys(out.blk.addr_c, size_t(r.wo) * ho / 2);
        ASSERT_TRUE(y && c);
        size_t bad = 0;
        for (int j = 0; j < ho; j++)
            for (int i = 0; i < r.written; i++) bad += y[j * r.wo + i] != want[size_t(j) * r.wo + i];
        for (int j = 0; j < ho / 2; j++)
            for (int i = 0; i < r.written; i++)
                bad += c[j * r.wo + i] != want[size_t(r.wo) * ho + size_t(j) * r.wo + i];
        EXPECT_EQ(bad, 0u);
        zv_pool_releaseblock(out.blk.blk_id, 13);
        EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    }
    for (auto& blk : m_blocks) EXPECT_EQ(zv_pool_checkref(blk), 1u);
}

// The same compressed input on two hardware channels (3840 NV12 and 1280 RGB888): the tiles
// end where the narrower channel ends its first 682 columns (input {0, 4096}, {3968, 3712}), so
// the second tile of each channel starts at a phase of its own (128 and 124 input pixels) and
// at its own columns (2048 and 682); both equal the whole-picture reference. Then layers across
// those seams: a mosaic on channel 0 (its blocks start again at the seam) and an opaque overlay
// on channel 1, each tile drawing its part.
TEST_F(zv_vpp_job, hardware_channels_of_a_wide_compressed_input_run_in_tiles) {
    const int wi = 7680, hi = 16, ho = 8;
    s32 wq = work_queue(G_NV12, 3840, ho, 3840);
    const struct {
        s32 g;
        u16 f;
        int w, stride;
    } chn[2] = {{G_NV12, NV12, 3840, 3840}, {G_RGB888, RGB888, 1280, 1280 * 3}};
    for (u32 c = 0; c < 2; c++) {
        ZV_IVPS_FILTER_T f{};
        f.bEngage = 1;
        f.eDstPicFormat = chn[c].g;
        f.nDstPicWidth = u32(chn[c].w);
        f.nDstPicHeight = ho;
        f.nDstPicStride = u32(chn[c].stride);
        ASSERT_EQ(m_ops->wq_chn_attr_set(u32(wq), c, &f), 0) << c;
    }
    ivps_frame in = frame(NV12, wi, hi, wi, smooth);
    const std::vector<uint8_t> plain = compress(in);
    const long long before = std::stoll(model("").substr(7));
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
    ASSERT_TRUE(outputs(wq, 2));
    EXPECT_EQ(std::stoll(model("").substr(7)) - before, 2) << "two tiles";
    EXPECT_TRUE(logged("index: 1, cur_width: 1792."));
    EXPECT_TRUE(logged("index: 1, cur_width: 598."));
    for (int c = 0; c < 2; c++) {
        SCOPED_TRACE(c);
        ivps_frame out = take(wq);
        auto want = reference(plain.data(), NV12, wi, hi, wi, chn[c].f, chn[c].w, ho, chn[c].stride);
        const uint8_t* got = m_kernel->phys(out.blk.addr, want.size());
        ASSERT_NE(got, nullptr);
        size_t bad = 0, first = SIZE_MAX;
        for (size_t k = 0; k < want.size(); k++)
            if (got[k] != want[k]) bad++, first = std::min(first, k);
        EXPECT_EQ(bad, 0u) << "first at byte " << first << " of row " << first / size_t(chn[c].stride);
        zv_pool_releaseblock(out.blk.blk_id, 13);
    }

    auto* a = reinterpret_cast<vpp_wq_attr*>(g_vppdev.wq[wq]->attr);
    vpp_mask_cfg& mo = a->chn_mask[0][0];  // 8 x 8 blocks over channel 0's [2020, 2084) x [0, 8)
    mo.en = 1;
    mo.mode = VPP_MASK_MOSAIC;
    mo.in_quad.x_coord[0] = 0, mo.in_quad.x_coord[1] = 2020, mo.in_quad.x_coord[2] = 8, mo.in_quad.x_coord[3] = 2084;
    mo.out_quad.x_coord[0] = mo.out_quad.x_coord[1] = 8;
    const uint32_t osd_rgb = 0x20C040;
    const int bw = 64, bh = 4, ox = 650, oy = 2;  // over channel 1's [650, 714) x [2, 6)
    u32 bb = zv_pool_getblock(m_in_pool, bw * bh * 4, nullptr, k_test_mod);
    ASSERT_NE(bb, 0u);
    m_blocks.push_back(bb);
    uint8_t* bm = m_kernel->phys(zv_pool_handle2physaddr(bb), bw * bh * 4);
    for (int k = 0; k < bw * bh; k++)
        bm[4 * k] = osd_rgb & 0xFF, bm[4 * k + 1] = osd_rgb >> 8 & 0xFF, bm[4 * k + 2] = osd_rgb >> 16, bm[4 * k + 3] = 255;
    vpp_overlay_cfg& o = a->overlay[0];
    o.en = 1;
    o.chn_id = 1;
    o.dst_x0 = ox, o.dst_y0 = oy, o.width = bw, o.height = bh;
    o.format = 3;
    o.stride = bw;
    o.alpha = 255;
    o.addr = zv_pool_handle2physaddr(bb);
    pic q = read_pic(plain.data(), plain.data() + size_t(wi) * hi, NV12, wi, hi, wi);
    scale_axis(q, 3840, true);
    scale_axis(q, ho, false);
    mosaic(q, 2020, 0, 2048, 8, 8, 8);
    mosaic(q, 2048, 0, 2084, 8, 8, 8);
    const auto want0 = write_pic(q, NV12, 3840);
    auto want1 = reference(plain.data(), NV12, wi, hi, wi, RGB888, 1280, ho, 1280 * 3);
    for (int y = oy; y < oy + bh; y++)
        for (int x = ox; x < ox + bw; x++)
            for (int c = 0; c < 3; c++) want1[size_t(y) * 1280 * 3 + size_t(x) * 3 + c] = uint8_t(osd_rgb >> (16 - 8 * c));
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
    ASSERT_TRUE(outputs(wq, 2));
    for (const std::vector<uint8_t>* want : {&want0, const_cast<const std::vector<uint8_t>*>(&want1)}) {
        SCOPED_TRACE(want == &want0 ? "channel 0 with the mosaic" : "channel 1 with the overlay");
        ivps_frame out = take(wq);
        const uint8_t* got = m_kernel->phys(out.blk.addr, want->size());
        ASSERT_NE(got, nullptr);
        size_t bad = 0, first = SIZE_MAX;
        for (size_t k = 0; k < want->size(); k++)
            if (got[k] != (*want)[k]) bad++, first = std::min(first, k);
        EXPECT_EQ(bad, 0u) << "first at byte " << first;
        zv_pool_releaseblock(out.blk.blk_id, 13);
    }
    EXPECT_TRUE(model("").find("faults=0") != std::string::npos) << model("");
    EXPECT_TRUE(logged("tmp_min_width:"));  // the channels' tile widths, debug
}

// An uncompressed 7680-wide input whose second hardware channel writes a compressed picture
// runs in tiles too (the compressed output decides, not channel 0's): both channels equal the
// reference, but for channel 0's last column of the first tile (2047), whose taps reach past the
// tile: an uncompressed input is read inside its tile only, so its edge column repeats there.
TEST_F(zv_vpp_job, a_compressed_hardware_channel_output_takes_the_tiles) {
    const int wi = 7680, hi = 16, ho = 8;
    s32 wq = work_queue(G_NV12, 3840, ho, 3840);
    for (u32 c = 0; c < 2; c++) {
        ZV_IVPS_FILTER_T f{};
        f.bEngage = 1;
        f.eDstPicFormat = G_NV12;
        f.nDstPicWidth = c ? 1280 : 3840;
        f.nDstPicHeight = ho;
        f.nDstPicStride = c ? 1280 : 3840;
        if (c) exact_level(f);
        ASSERT_EQ(m_ops->wq_chn_attr_set(u32(wq), c, &f), 0) << c;
    }
    exact_level_of(wq, 1);
    ivps_frame in = frame(NV12, wi, hi, wi, smooth);
    const long long before = std::stoll(model("").substr(7));
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
    ASSERT_TRUE(outputs(wq, 2));
    EXPECT_EQ(std::stoll(model("").substr(7)) - before, 2) << "two tiles";
    for (int c = 0; c < 2; c++) {
        SCOPED_TRACE(c);
        ivps_frame out = take(wq);
        const int wo = c ? 1280 : 3840;
        EXPECT_EQ(out.fbc_en, c);
        auto want = reference(bytes(in), NV12, wi, hi, wi, NV12, wo, ho, wo);
        const std::vector<uint8_t> got = c ? decompressed(out) : std::vector<uint8_t>();
        const uint8_t* y = c ? got.data() : m_kernel->phys(out.blk.addr, size_t(wo) * ho);
        const uint8_t* uv = c ? got.data() + size_t(wo) * ho : m_kernel->phys(out.blk.addr_c, size_t(wo) * ho / 2);
        ASSERT_TRUE(y && uv);
        size_t bad = 0, first = SIZE_MAX;
        for (size_t k = 0; k < size_t(wo) * ho; k++)
            if (y[k] != want[k] && !(c == 0 && k % size_t(wo) == 2047)) bad++, first = std::min(first, k);
        EXPECT_EQ(bad, 0u) << "first at column " << first % size_t(wo) << " row " << first / size_t(wo);
        EXPECT_EQ(std::memcmp(uv, want.data() + size_t(wo) * ho, size_t(wo) * ho / 2), 0);
        zv_pool_releaseblock(out.blk.blk_id, 13);
    }
}

// The same two tiles with layers across both seams: a mosaic and a filled cover on the input
// around column 4096 (input tile 1's start), an opaque overlay on the output around column 2048
// (output tile 1's start); each tile draws its part, placed by its own columns.
TEST_F(zv_vpp_job, layers_of_a_wide_compressed_job_are_drawn_in_every_tile) {
    const int wi = 7680, hi = 16, wo = 3840, ho = 8;
    s32 wq = m_ops->wq_create(m_out_pool);
    ZV_IVPS_FILTER_T flt{};
    flt.bEngage = 1;
    flt.eDstPicFormat = G_NV12;
    flt.nDstPicWidth = wo;
    flt.nDstPicHeight = ho;
    flt.nDstPicStride = wo;
    exact_level(flt);
    ASSERT_EQ(m_ops->wq_attr_set(u32(wq), &flt), 0);
    exact_level_of(wq);
    ivps_link_cfg l{};
    l.grp_idx = 0xFF;
    ASSERT_EQ(m_ops->link_set(u32(wq), &l), 0);
    ivps_frame in = frame(NV12, wi, hi, wi, smooth);
    const std::vector<uint8_t> plain = compress(in);

    auto* a = reinterpret_cast<vpp_wq_attr*>(g_vppdev.wq[wq]->attr);
    vpp_mask_cfg& mo = a->mask[0];  // mosaic of 8 x 8 blocks over [4032, 4160) x [0, 8)
    mo.en = 1;
    mo.mode = VPP_MASK_MOSAIC;
    mo.in_quad.x_coord[0] = 0, mo.in_quad.x_coord[1] = 4032, mo.in_quad.x_coord[2] = 8, mo.in_quad.x_coord[3] = 4160;
    mo.out_quad.x_coord[0] = mo.out_quad.x_coord[1] = 8;
    const uint32_t cover_rgb = 0xE04020, osd_rgb = 0x20C040;
    vpp_mask_cfg& cv = a->mask[1];  // filled cover over [3968, 4224) x [8, 16)
    cv.en = 1;
    cv.mode = VPP_MASK_COVER;
    cv.alpha = 255;
    cv.mb_color[0] = cover_rgb >> 16 & 0xFF, cv.mb_color[1] = cover_rgb >> 8 & 0xFF, cv.mb_color[2] = cover_rgb & 0xFF;
    const int32_t pts[8] = {3968, 8, 4224, 8, 4224, 16, 3968, 16};
    std::memcpy(cv.points, pts, sizeof(pts));
    // an opaque ARGB8888 bitmap over output [2000, 2096) x [2, 6)
    const int bw = 96, bh = 4;
    u32 bb = zv_pool_getblock(m_in_pool, bw * bh * 4, nullptr, k_test_mod);
    ASSERT_NE(bb, 0u);
    m_blocks.push_back(bb);
    uint8_t* bm = m_kernel->phys(zv_pool_handle2physaddr(bb), bw * bh * 4);
    for (int k = 0; k < bw * bh; k++)
        bm[4 * k] = osd_rgb & 0xFF, bm[4 * k + 1] = osd_rgb >> 8 & 0xFF, bm[4 * k + 2] = osd_rgb >> 16, bm[4 * k + 3] = 255;
    vpp_overlay_cfg& o = a->overlay[0];
    o.en = 1;
    o.dst_x0 = 2000, o.dst_y0 = 2, o.width = bw, o.height = bh;
    o.format = 3;
    o.stride = bw;
    o.alpha = 255;
    o.addr = zv_pool_handle2physaddr(bb);

    // the reference: both masks drawn into the input, scaled, then the overlay's colour
    pic m = read_pic(plain.data(), plain.data() + size_t(wi) * hi, NV12, wi, hi, wi);
    mosaic(m, 4032, 0, 4160, 8, 8, 8);
    cover_rect(m, 3968, 8, 4224, 16, 0, cover_rgb, 255, true);
    const auto masked = write_pic(m, NV12, wi);
    auto want = reference(masked.data(), NV12, wi, hi, wi, NV12, wo, ho, wo);
    const int r = osd_rgb >> 16, g = osd_rgb >> 8 & 0xFF, b = osd_rgb & 0xFF;
    const uint8_t oy = uint8_t(clamp8((77 * r + 150 * g + 29 * b + 128) >> 8));
    const uint8_t ou = uint8_t(clamp8(((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128));
    const uint8_t ov = uint8_t(clamp8(((128 * r - 107 * g - 21 * b + 128) >> 8) + 128));
    for (int y = 2; y < 2 + bh; y++)
        for (int x = 2000; x < 2000 + bw; x++) want[size_t(y) * wo + x] = oy;
    for (int y = 1; y < (2 + bh) / 2; y++)
        for (int x = 1000; x < (2000 + bw) / 2; x++)
            want[size_t(wo) * ho + size_t(y) * wo + 2 * x] = ou, want[size_t(wo) * ho + size_t(y) * wo + 2 * x + 1] = ov;

    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
    ASSERT_TRUE(outputs(wq, 1));
    ivps_frame out = take(wq);
    const std::vector<uint8_t> got = decompressed(out);
    ASSERT_FALSE(got.empty());
    const uint8_t *y = got.data(), *c = got.data() + size_t(wo) * ho;
    // Output columns 2047 and 2048 filter across the seam with their own tile's edge column
    // repeated (the tiles do not overlap), so between two different mosaic blocks they are not
    // the whole picture's values; every other sample is exact.
    auto seam = [](size_t col) { return col == 2047 || col == 2048; };
    size_t bad_y = 0, bad_c = 0, first = SIZE_MAX;
    for (size_t k = 0; k < size_t(wo) * ho; k++)
        if (!seam(k % wo) && y[k] != want[k]) bad_y++, first = std::min(first, k);
    for (size_t k = 0; k < size_t(wo) * ho / 2; k++)
        if (!seam(k % wo / 2 * 2) && !seam(k % wo / 2 * 2 + 1)) bad_c += c[k] != want[size_t(wo) * ho + k];
    EXPECT_EQ(bad_y, 0u) << "first at column " << (first % wo) << " row " << (first / wo);
    EXPECT_EQ(bad_c, 0u);
    // the layers did show: the overlay on both sides of the output seam, the cover's colour below it
    EXPECT_EQ(y[3 * wo + 2040], oy);
    EXPECT_EQ(y[3 * wo + 2060], oy);
    EXPECT_NE(masked, plain);
    zv_pool_releaseblock(out.blk.blk_id, 13);
    // the debug lines of the tiles, the layers and the colour tables
    EXPECT_TRUE(logged("in_quad x_coord[0]: "));
    EXPECT_TRUE(logged(".src_x0:"));
    EXPECT_TRUE(logged(".blk_id:"));
    EXPECT_TRUE(logged(".chn_id: "));
    EXPECT_TRUE(logged("batch_writel num: 9"));
}

// Region maps (dev-op slots 12 and 17) are taken by every work queue that exists, a started or
// stopped one too; a free work queue's is refused with the state check's code.
TEST_F(zv_vpp_job, region_maps_are_taken_by_live_work_queues_only) {
    auto map = std::make_unique<ivps_rgn_map>();
    std::memset(map.get(), 0, sizeof(*map));
    map->mask[0].enable = 1;
    map->mask[0].kind = 0;  // mosaic
    map->mask[0].mosaic_rect = {16, 8, 64, 32};
    map->mask[0].blk_size = 1;
    s32 wq = work_queue(G_NV12, 64, 32, 64);
    auto* a = reinterpret_cast<vpp_wq_attr*>(g_vppdev.wq[wq]->attr);
    for (u32 sts : {u32(ENG_WQ_CREATED), u32(ENG_WQ_STARTED), u32(ENG_WQ_STOPPED)}) {
        SCOPED_TRACE(sts);
        g_vppdev.wq_sts[wq] = sts;
        a->mask[0].en = 0;
        EXPECT_EQ(zvvpp_rgn_map_to_hw_cfg(u32(wq), map.get()), 0);
        EXPECT_EQ(a->mask[0].en, 1u);
        EXPECT_EQ(a->mask[0].in_quad.x_coord[1], 16);
    }
    g_vppdev.wq_sts[wq] = ENG_WQ_CREATED;
    ASSERT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    EXPECT_EQ(zvvpp_rgn_map_to_hw_cfg(u32(wq), map.get()), ENG_ERR_STATE);
    EXPECT_TRUE(logged("WQ[" + std::to_string(wq) + "] sts check: err code=0x15"));
    EXPECT_EQ(zvvpp_chn_rgn_map_to_hw_cfg(u32(wq), 0, map.get()), ENG_ERR_STATE);
}

// Three work queues holding frames are served in turn; a send over the depth is -35.
TEST_F(zv_vpp_job, round_robin_over_work_queues_and_fifo_depth) {
    s32 wq[3];
    for (auto& w : wq) w = work_queue(G_NV12, 64, 32, 64);
    // the first job holds the engine while the others queue behind it
    ASSERT_EQ(model("never_complete", "1"), "ok");
    const int per_wq[3] = {2, 2, 1};
    for (int q = 0; q < 3; q++)
        for (int k = 0; k < per_wq[q]; k++) {
            ivps_frame f = frame(NV12, 64, 32, 64, smooth);
            ASSERT_EQ(m_ops->wq_sendframe(u32(wq[q]), &f), 0) << q << " " << k;
        }
    // wq[0] holds its depth (2): one more is refused and not referenced
    ivps_frame extra = frame(NV12, 64, 32, 64, smooth);
    EXPECT_EQ(m_ops->wq_sendframe(u32(wq[0]), &extra), ENG_ERR_FULL);
    EXPECT_EQ(zv_pool_checkref(extra.blk.blk_id), 1u);
    ASSERT_EQ(model("never_complete", "0"), "ok");
    for (int q = 0; q < 3; q++) ASSERT_TRUE(outputs(wq[q], per_wq[q])) << q;
    // round robin: wq0, wq1, wq2, wq0, wq1 (serving the first work queue first would end wq2 last)
    u64 end0 = g_vppdev.wq[wq[0]]->stat.job_end, end1 = g_vppdev.wq[wq[1]]->stat.job_end,
        end2 = g_vppdev.wq[wq[2]]->stat.job_end;
    EXPECT_LT(end2, end0);
    EXPECT_LT(end0, end1);
    for (int q = 0; q < 3; q++)
        for (int k = 0; k < per_wq[q]; k++) zv_pool_releaseblock(take(wq[q]).blk.blk_id, 13);
    for (auto& blk : m_blocks) EXPECT_EQ(zv_pool_checkref(blk), 1u);
}

// 32 unread outputs fill the output fifo: the next completion drops its output but consumes
// its input; five jobs with backup depth 3 keep the inputs of the last three.
TEST_F(zv_vpp_job, full_output_fifo_and_backup_depth) {
    s32 wq = work_queue(G_NV12, 64, 32, 64);
    ivps_frame one = frame(NV12, 64, 32, 64, smooth);
    for (int k = 0; k < 33; k++) {
        ivps_frame f = one;
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
        ASSERT_TRUE(k < 32 ? outputs(wq, k + 1) : true);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // the count rises as the 33rd completion begins; it drops its output after that
    auto settled = [&] {
        return g_vppdev.wq[wq]->stat.OutFrmCnt >= 33 && !eng_wq_on_hw(&g_vppdev, u32(wq)) && !eng_busy(&g_vppdev);
    };
    while (!settled() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(settled());
    EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 32);
    EXPECT_TRUE(logged("ouput fifo is full!"));
    EXPECT_EQ(m_proc->infifo_used_num(u32(wq)), 0);
    EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);  // outputs of the fifo go back to their pool
    for (auto& blk : m_blocks) EXPECT_EQ(zv_pool_checkref(blk), 1u);

    wq = work_queue(G_NV12, 64, 32, 64);
    ivps_grp_attr_ext x{};
    x.type = 3;
    x.backup_cnt = 9;
    EXPECT_EQ(m_ops->wq_attr_set_ext(u32(wq), &x), ENG_ERR_STATE);
    x.backup_cnt = 3;
    ASSERT_EQ(m_ops->wq_attr_set_ext(u32(wq), &x), 0);
    std::vector<u32> ins;
    for (int k = 0; k < 5; k++) {
        ivps_frame f = frame(NV12, 64, 32, 64, smooth);
        f.seq_num = u64(k + 1);
        ins.push_back(f.blk.blk_id);
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
        ASSERT_TRUE(outputs(wq, k + 1));
    }
    EXPECT_EQ(eng_fifo_len(&g_vppdev.wq[wq]->backup_fifo), 3u);
    for (int k = 0; k < 5; k++) EXPECT_EQ(zv_pool_checkref(ins[k]), k < 2 ? 1u : 2u) << k;
    ivps_frame_block b{};
    ivps_chn_inter stop{};
    stop.msg = 0;
    stop.value = 4;
    ASSERT_EQ(m_ops->chn_attr_set_inter(u32(wq), &stop), 0);
    ASSERT_EQ(m_ops->get_frame(u32(wq), &b), 0);
    EXPECT_EQ(b.blk_id, ins[3]);
    g_vppdev.wq[wq]->vo_seq = 99;
    ASSERT_EQ(m_ops->get_frame(u32(wq), &b), 0);
    EXPECT_EQ(b.blk_id, 0u);
    EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    for (auto& blk : m_blocks) EXPECT_EQ(zv_pool_checkref(blk), 1u);
}

// A job whose interrupt never comes is reset by the watchdog and started again.
TEST_F(zv_vpp_job, a_hung_job_is_reset_and_restarted) {
    ivps_debug_info[0] = 1;  // the core's switch of register dumps before a reset, into the card's folder
    for (const char* d : {"/opt", "/opt/data", "/opt/data/ZVSyslog"}) ::mkdir((m_dir + d).c_str(), 0755);
    g_vppdev.watchdog_ms = 0;  // the built-in delay
    s32 wq = work_queue(G_NV12, 64, 32, 64);
    ASSERT_EQ(model("never_complete", "1"), "ok");
    ivps_frame f = frame(NV12, 64, 32, 64, smooth);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_vppdev.reset_cnt == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(g_vppdev.reset_cnt, 1u);
    EXPECT_TRUE(logged("VPP hardware reset"));
    // the registers of the hung job, dumped before the reset
    struct stat dump {};
    const std::string path = m_dir + "/opt/data/ZVSyslog/vpp_rest0_wq" + std::to_string(wq) + "_reg_config.bin";
    ASSERT_EQ(::stat(path.c_str(), &dump), 0) << path;
    EXPECT_EQ(dump.st_size, 0x4000);
    EXPECT_TRUE(logged("vpp_rest0_wq" + std::to_string(wq) + "_reg_config.bin is saved!"));
    ASSERT_EQ(model("never_complete", "0"), "ok");
    ASSERT_TRUE(outputs(wq, 1));
    ivps_frame out = take(wq);
    zv_pool_releaseblock(out.blk.blk_id, 13);
    EXPECT_EQ(zv_pool_checkref(f.blk.blk_id), 1u);
    ivps_engine_dev_info info{};
    EXPECT_EQ(m_proc->dev_info(&info), 0);
    EXPECT_GE(info.reset_cnt[0], 1u);
    ivps_debug_info[0] = 0;
}

// A pass the model cannot compute fails its job: the reader's record says so, the output block
// goes back, one line is logged; the next job runs. The log lines of the flow at their levels: a
// full input fifo (debug on this engine), a software output that is not the caller's memory.
TEST_F(zv_vpp_job, a_failed_pass_fails_its_job_and_the_flow_logs_its_lines) {
    s32 wq = work_queue(G_NV12, 64, 32, 64);
    ivps_frame f = frame(NV12, 64, 32, 64, smooth);
    f.seq_num = 5;
    ASSERT_EQ(model("fault_next", "1"), "ok");
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, 1));
    ivps_frame rec = take(wq);
    EXPECT_TRUE(eng_rec_failed(&rec));
    EXPECT_EQ(rec.seq_num, 5u);
    EXPECT_EQ(rec.blk.blk_id, 0u);
    EXPECT_EQ(log_count("job not computed by the engine"), 1u);
    EXPECT_EQ(zv_pool_checkref(f.blk.blk_id), 1u) << "the input's own reference only";
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, 1));
    ivps_frame out = take(wq);
    EXPECT_FALSE(eng_rec_failed(&out));
    zv_pool_releaseblock(out.blk.blk_id, 13);
    EXPECT_NE(model("").find("faults=1"), std::string::npos) << model("");

    // a held job keeps its frame queued: the third send finds the fifo full
    g_vppdev.watchdog_ms = 100;
    ASSERT_EQ(model("never_complete", "1"), "ok");
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    EXPECT_EQ(m_ops->wq_sendframe(u32(wq), &f), ENG_ERR_FULL);
    ASSERT_EQ(model("never_complete", "0"), "ok");
    ASSERT_TRUE(outputs(wq, 2));
    for (int k = 0; k < 2; k++) zv_pool_releaseblock(take(wq).blk.blk_id, 13);
    g_vppdev.watchdog_ms = 0;
    // one software output from the pool
    auto* a = reinterpret_cast<vpp_wq_attr*>(g_vppdev.wq[wq]->attr);
    a->fb_out_num = 1;
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, 1));
    zv_pool_releaseblock(take(wq).blk.blk_id, 13);
    struct {
        const char* text;
        int level;
    } lines[] = {
        {"[VPP]eng_wq_sendframe input fifo overflow!", 7},
        {"chn: 0, spec_mem_en :0, fbc_en: 0 is error.", 4},
        {"job not computed by the engine (status 0x", 3},
    };
    for (const auto& l : lines) EXPECT_EQ(log_level(l.text), l.level) << l.text;
    EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
}

// A job whose four hardware channels all skip the frame by their frame-rate control (30 to 15:
// every odd frame) ends without the hardware: no pass, no output, its input given back; the
// next frame gives all four outputs.
TEST_F(zv_vpp_job, a_job_all_hardware_channels_skip_ends_without_the_hardware) {
    s32 wq = work_queue(G_NV12, 64, 32, 64);
    for (u32 c = 0; c < 4; c++) {
        ZV_IVPS_FILTER_T f{};
        f.bEngage = 1;
        f.eDstPicFormat = G_NV12;
        f.nDstPicWidth = 64;
        f.nDstPicHeight = 32;
        f.nDstPicStride = 64;
        f.nFRC = 30u << 16 | 15u;
        ASSERT_EQ(m_ops->wq_chn_attr_set(u32(wq), c, &f), 0) << c;
    }
    const long long before = std::stoll(model("").substr(7));
    ivps_frame skipped = frame(NV12, 128, 64, 128, smooth), kept = frame(NV12, 128, 64, 128, smooth);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &skipped), 0);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &kept), 0);
    ASSERT_TRUE(outputs(wq, 4));
    EXPECT_EQ(std::stoll(model("").substr(7)) - before, 1) << "one pass, for the kept frame";
    EXPECT_EQ(g_vppdev.wq[wq]->stat.OutFrmCnt, 2u);
    const auto want = reference(bytes(kept), NV12, 128, 64, 128, NV12, 64, 32, 64);
    for (int k = 0; k < 4; k++) {
        ivps_frame out = take(wq);
        EXPECT_EQ(std::memcmp(m_kernel->phys(out.blk.addr, want.size()), want.data(), want.size()), 0) << k;
        zv_pool_releaseblock(out.blk.blk_id, 13);
    }
    EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 0);
    for (auto& blk : m_blocks) EXPECT_EQ(zv_pool_checkref(blk), 1u);
}

// An attribute set from user space drops the frames of the fifos with their references; the
// head of the input fifo stays while its job is on the hardware.
TEST_F(zv_vpp_job, attribute_set_drops_queued_frames_with_their_references) {
    s32 wq = work_queue(G_NV12, 64, 32, 64);
    ASSERT_EQ(model("never_complete", "1"), "ok");
    ivps_frame running = frame(NV12, 64, 32, 64, smooth), queued = frame(NV12, 64, 32, 64, smooth);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &running), 0);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &queued), 0);
    EXPECT_EQ(zv_pool_checkref(queued.blk.blk_id), 2u);
    eng_wq_fifos_drop(&g_vppdev, g_vppdev.wq[wq]);
    EXPECT_EQ(zv_pool_checkref(queued.blk.blk_id), 1u);
    EXPECT_EQ(m_proc->infifo_used_num(u32(wq)), 1);
    ASSERT_EQ(model("never_complete", "0"), "ok");
    ASSERT_TRUE(outputs(wq, 1));
    u32 out_blk = g_vppdev.wq[wq]->out_fifo.data[0].blk.blk_id;
    EXPECT_EQ(zv_pool_checkref(out_blk), 1u);
    eng_wq_fifos_drop(&g_vppdev, g_vppdev.wq[wq]);
    EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 0);
    EXPECT_EQ(zv_pool_checkref(out_blk), 0u);
    EXPECT_EQ(zv_pool_checkref(running.blk.blk_id), 1u);
}

// A job the command list cannot hold (17 outputs of 8 slices: 136 passes, over 128) and a frame
// without an address are not started: the input goes back through the failure path, the outputs
// to their pool, and the engine goes on with the next frame; 16 outputs of 8 slices (128 passes)
// run, each equal to the reference.
TEST_F(zv_vpp_job, jobs_the_command_list_cannot_run_are_dropped_and_the_next_runs) {
    const int w = 8208, h = 4;
    s32 wq = work_queue(G_NV12, w, h, w);
    auto* a = reinterpret_cast<vpp_wq_attr*>(g_vppdev.wq[wq]->attr);
    for (int k = 0; k < 17; k++) {
        a->out[k].format = NV12;
        a->out[k].width = w;
        a->out[k].height = h;
        a->out[k].stride = w;
    }
    auto passes = [&] { return std::stoll(model("").substr(7)); };
    // A drop logs `line`, gives the input back, logs "pop VB from input fifo" and schedules the
    // retry work, which finds nothing to run (it marks the engine started while it looks).
    auto dropped = [&](const ivps_frame& f, const char* line, size_t pops_before) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto gone = [&] {
            return logged(line) && log_count("pop VB from input fifo") > pops_before &&
                   (!f.blk.blk_id || zv_pool_checkref(f.blk.blk_id) == 1);
        };
        while (!gone() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!gone()) return false;
        do {
            ZV_OSAL_SYNC_flush_work(&g_vppdev.retry_work);
            if (!eng_busy(&g_vppdev)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    };
    const long long before = passes();
    {
        SCOPED_TRACE("136 passes");
        a->fb_out_num = 17;
        ivps_frame in = frame(NV12, w, h, w, smooth);
        const size_t pops = log_count("pop VB from input fifo");
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
        ASSERT_TRUE(dropped(in, "pop VB from input fifo", pops));
        EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 0);
        EXPECT_EQ(m_proc->infifo_used_num(u32(wq)), 0);
    }
    {
        SCOPED_TRACE("no address");
        a->fb_out_num = 0;
        ivps_frame in{};
        in.format = NV12;
        in.w = w, in.h = h, in.stride = w;
        const size_t pops = log_count("pop VB from input fifo");
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
        ASSERT_TRUE(dropped(in, "addr is null", pops));
        EXPECT_EQ(m_proc->infifo_used_num(u32(wq)), 0);
    }
    EXPECT_EQ(passes(), before) << "nothing reached the hardware";
    {
        SCOPED_TRACE("128 passes");
        a->fb_out_num = 16;
        ivps_frame in = frame(NV12, w, h, w, smooth);
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
        ASSERT_TRUE(outputs(wq, 16));
        EXPECT_EQ(passes() - before, 128);
        const auto want = reference(bytes(in), NV12, w, h, w, NV12, w, h, w);
        for (int k = 0; k < 16; k++) {
            ivps_frame out = take(wq);
            EXPECT_EQ(std::memcmp(m_kernel->phys(out.blk.addr, want.size()), want.data(), want.size()), 0) << k;
            zv_pool_releaseblock(out.blk.blk_id, 13);
        }
    }
    EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    for (auto& blk : m_blocks) EXPECT_EQ(zv_pool_checkref(blk), 1u);
    // every output block of the dropped jobs went back: the whole output pool can be taken
    std::vector<u32> all;
    for (int k = 0; k < 48; k++) all.push_back(zv_pool_getblock(m_out_pool, 8 << 20, nullptr, k_test_mod));
    EXPECT_EQ(std::count(all.begin(), all.end(), 0u), 0);
    for (u32 b : all)
        if (b) zv_pool_releaseblock(b, k_test_mod);
}

// A clean-up (attribute type 5) during a job waits for it, then empties the input and backup
// fifos with their references and restarts the engine; the job that ended while the work queue
// was detached has its output dropped. One that gives up waiting keeps the running job's input,
// which that job's completion takes.
TEST_F(zv_vpp_job, clean_up_during_a_job_empties_the_fifos_and_restarts) {
    g_vppdev.watchdog_ms = 120000;  // the job is ended by the test, never by the watchdog
    s32 wq = work_queue(G_NV12, 64, 32, 64);
    ivps_grp_attr_ext backup{};
    backup.type = 3;
    backup.backup_cnt = 3;
    ASSERT_EQ(m_ops->wq_attr_set_ext(u32(wq), &backup), 0);
    ivps_grp_attr_ext clean{};
    clean.type = 5;
    auto refs = [](const ivps_frame& f) { return zv_pool_checkref(f.blk.blk_id); };
    {
        SCOPED_TRACE("the job ends during the wait");
        ivps_frame done = frame(NV12, 64, 32, 64, smooth);
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &done), 0);
        ASSERT_TRUE(outputs(wq, 1));
        zv_pool_releaseblock(take(wq).blk.blk_id, 13);
        EXPECT_EQ(refs(done), 2u);  // kept by the backup fifo
        ASSERT_EQ(model("never_complete", "1"), "ok");
        ivps_frame running = frame(NV12, 64, 32, 64, smooth), queued = frame(NV12, 64, 32, 64, smooth);
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &running), 0);
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &queued), 0);
        s32 rc = -1;
        std::thread cleaner([&] { rc = m_ops->wq_attr_set_ext(u32(wq), &clean); });
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (g_vppdev.wq[wq]->attached && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(g_vppdev.wq[wq]->attached) << "the clean-up detaches first";
        ASSERT_EQ(model("never_complete", "0"), "ok");
        cleaner.join();
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(logged("cur frame is in process"));
        EXPECT_TRUE(logged("ouput fifo is not ready!"));
        EXPECT_EQ(m_proc->infifo_used_num(u32(wq)), 0);
        EXPECT_EQ(eng_fifo_len(&g_vppdev.wq[wq]->backup_fifo), 0u);
        EXPECT_EQ(g_vppdev.wq[wq]->run_state, 0);
        EXPECT_TRUE(g_vppdev.wq[wq]->attached);
        for (auto* f : {&done, &running, &queued}) EXPECT_EQ(refs(*f), 1u);
        EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 0);
        // the engine takes the next frame
        ivps_frame next = frame(NV12, 64, 32, 64, smooth);
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &next), 0);
        ASSERT_TRUE(outputs(wq, 1));
        zv_pool_releaseblock(take(wq).blk.blk_id, 13);
    }
    {
        SCOPED_TRACE("the wait gives up");
        ASSERT_EQ(model("never_complete", "1"), "ok");
        ivps_frame running = frame(NV12, 64, 32, 64, smooth), queued = frame(NV12, 64, 32, 64, smooth);
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &running), 0);
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &queued), 0);
        ASSERT_EQ(m_ops->wq_attr_set_ext(u32(wq), &clean), 0);
        EXPECT_TRUE(logged("cur frame is in process"));
        EXPECT_EQ(refs(queued), 1u);
        EXPECT_EQ(refs(running), 2u) << "the input of the job on the hardware stays referenced";
        EXPECT_EQ(m_proc->infifo_used_num(u32(wq)), 1);
        ASSERT_EQ(model("never_complete", "0"), "ok");
        ASSERT_TRUE(outputs(wq, 1));
        ivps_frame out = take(wq);
        auto want = reference(bytes(running), NV12, 64, 32, 64, NV12, 64, 32, 64);
        EXPECT_EQ(std::memcmp(m_kernel->phys(out.blk.addr, want.size()), want.data(), want.size()), 0);
        zv_pool_releaseblock(out.blk.blk_id, 13);
        EXPECT_FALSE(logged("Error get element from input kfifo"));
    }
    g_vppdev.watchdog_ms = 0;
    EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    for (auto& blk : m_blocks) EXPECT_EQ(zv_pool_checkref(blk), 1u);
}

// Holds driver threads at kernel log lines: `on_line` runs in the writing thread after the kernel
// has the line, so a test can stop a path at a fixed point. Installed for the object's lifetime.
class log_hold {
public:
    explicit log_hold(std::function<void(const char*)> on_line) {
        std::lock_guard<std::mutex> l(s_mtx);
        s_hook = std::make_shared<std::function<void(const char*)>>(std::move(on_line));
        s_prev = zv_osal_get_log_sink();
        zv_osal_set_log_sink(sink);
    }
    ~log_hold() {
        std::lock_guard<std::mutex> l(s_mtx);
        zv_osal_set_log_sink(s_prev);
        s_hook.reset();
    }

private:
    static void sink(int level, const char* line) {
        std::shared_ptr<std::function<void(const char*)>> hook;
        zv_osal_log_sink_fn prev;
        {
            std::lock_guard<std::mutex> l(s_mtx);
            hook = s_hook;
            prev = s_prev;
        }
        if (prev) prev(level, line);
        if (hook) (*hook)(line);
    }
    static inline std::mutex s_mtx;
    static inline std::shared_ptr<std::function<void(const char*)>> s_hook;
    static inline zv_osal_log_sink_fn s_prev = nullptr;
};

// A clean-up whose wait gives up while the job's completion has taken its input but not yet left
// the work queue: the frame queued behind it is not the running job's and is dropped, not kept
// to run after the clean-up. The completion is held at its "output fifo not ready" line (the
// clean-up detached the work queue) and the clean-up's drop waits until it is held there.
TEST_F(zv_vpp_job, a_clean_up_giving_up_during_the_completion_drops_the_queued_frame) {
    g_vppdev.watchdog_ms = 120000;  // the job is ended by the test, never by the watchdog
    s32 wq = work_queue(G_NV12, 64, 32, 64);
    ivps_grp_attr_ext clean{};
    clean.type = 5;
    auto refs = [](const ivps_frame& f) { return zv_pool_checkref(f.blk.blk_id); };
    struct state {
        std::mutex m;
        std::condition_variable cv;
        bool completion_held = false, released = false;
    };
    auto st = std::make_shared<state>();
    auto wait_for = [&](const std::function<bool()>& cond) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!cond() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return cond();
    };
    ASSERT_EQ(model("never_complete", "1"), "ok");
    ivps_frame running = frame(NV12, 64, 32, 64, smooth), queued = frame(NV12, 64, 32, 64, smooth);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &running), 0);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &queued), 0);
    s32 rc = -1;
    {
        log_hold hold([st](const char* line) {
            std::unique_lock<std::mutex> l(st->m);
            if (std::strstr(line, "ouput fifo is not ready!")) {
                st->completion_held = true;
                st->cv.notify_all();
                st->cv.wait_for(l, std::chrono::seconds(60), [&] { return st->released; });
            } else if (std::strstr(line, "cur frame is in process")) {
                st->cv.wait_for(l, std::chrono::seconds(60), [&] { return st->completion_held; });
            }
        });
        std::thread cleaner([&] { rc = m_ops->wq_attr_set_ext(u32(wq), &clean); });
        EXPECT_TRUE(wait_for([&] { return !g_vppdev.wq[wq]->attached; })) << "the clean-up detaches first";
        ASSERT_EQ(model("never_complete", "0"), "ok");
        cleaner.join();
        EXPECT_EQ(rc, 0);
        {
            std::lock_guard<std::mutex> l(st->m);
            EXPECT_TRUE(st->completion_held);
        }
        EXPECT_TRUE(logged("cur frame is in process"));
        EXPECT_EQ(m_proc->infifo_used_num(u32(wq)), 0) << "the queued frame is dropped";
        EXPECT_EQ(refs(queued), 1u);
        {
            std::lock_guard<std::mutex> l(st->m);
            st->released = true;
            st->cv.notify_all();
        }
        EXPECT_TRUE(wait_for([&] { return !eng_busy(&g_vppdev); }));
    }
    EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 0) << "no job ran after the clean-up";
    EXPECT_EQ(refs(running), 1u);
    EXPECT_EQ(refs(queued), 1u);
    ivps_frame next = frame(NV12, 64, 32, 64, smooth);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &next), 0);
    ASSERT_TRUE(outputs(wq, 1));
    zv_pool_releaseblock(take(wq).blk.blk_id, 13);
    g_vppdev.watchdog_ms = 0;
    EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    for (auto& blk : m_blocks) EXPECT_EQ(zv_pool_checkref(blk), 1u);
}

// A destroy whose wait for the running job gives up (10 s) empties the fifos but leaves that job
// its input and output, which the engine still reads and writes; the completion, on the
// detached work queue, drops the output and takes the input: every reference goes once.
TEST_F(zv_vpp_job, a_destroy_that_gives_up_waiting_leaves_the_running_job_its_frames) {
    g_vppdev.watchdog_ms = 120000;  // the job is ended by the test, never by the watchdog
    s32 wq = work_queue(G_NV12, 64, 32, 64);
    ASSERT_EQ(model("never_complete", "1"), "ok");
    ivps_frame running = frame(NV12, 64, 32, 64, smooth), queued = frame(NV12, 64, 32, 64, smooth);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &running), 0);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &queued), 0);
    const u32 out = g_vppdev.wq[wq]->cur_out[0].blk.blk_id;
    ASSERT_NE(out, 0u);
    ASSERT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    EXPECT_TRUE(logged("cur frame is in process"));
    EXPECT_EQ(zv_pool_checkref(queued.blk.blk_id), 1u);
    EXPECT_EQ(zv_pool_checkref(running.blk.blk_id), 2u) << "the running job's input stays referenced";
    EXPECT_EQ(zv_pool_checkref(out), 1u) << "and its output";
    ASSERT_EQ(model("never_complete", "0"), "ok");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((eng_busy(&g_vppdev) || zv_pool_checkref(out) != 0) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(zv_pool_checkref(out), 0u);
    EXPECT_EQ(zv_pool_checkref(running.blk.blk_id), 1u);
    EXPECT_TRUE(logged("ouput fifo is not ready!"));
    EXPECT_FALSE(logged("Error get element from input kfifo"));
    g_vppdev.watchdog_ms = 0;
}

// Runtime suspend idles the engine with frames queued; resume starts them.
TEST_F(zv_vpp_job, suspend_keeps_frames_queued_until_resume) {
    s32 wq = work_queue(G_NV12, 64, 32, 64);
    ASSERT_EQ(m_ops->runtime_suspend(u32(wq), 1), 0);
    ivps_frame f = frame(NV12, 64, 32, 64, smooth);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    EXPECT_EQ(m_proc->infifo_used_num(u32(wq)), 1);
    EXPECT_EQ(g_vppdev.started, 0);
    ASSERT_EQ(m_ops->runtime_suspend(u32(wq), 0), 0);
    ASSERT_TRUE(outputs(wq, 1));
}

}  // namespace
