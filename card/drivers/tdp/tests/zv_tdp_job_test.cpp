// zv_tdp probed on the TDP model inside a card kernel of the test process, in CPU command mode
// (chip type 1) and command-DMA mode (chip type 2): jobs through the skeleton's two-core flow on
// frames in card memory, the start-order hand-over of two cores, the watchdog, and the entry
// points other kernel modules call.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quil_hw.hpp"
#include "quil_kernel.hpp"
#include "quil_tdp_hw.hpp"
#include "zv_ivps_internal.h"
#include "zv_kernel_fixture.hpp"
#include "zv_pool_pair.hpp"
#include "zv_tdp_drv.h"
#include "zv_format_pairs.hpp"

extern "C" const zv_ivps_dev_ops* p_ivps_dev_ops[IVPS_ENGINE_NUM];
extern "C" const zv_ivps_proc_ops* p_ivps_proc_ops[IVPS_ENGINE_NUM];

namespace {

constexpr u16 NV12 = 0x800A, NV21 = 0xC00A, NV16 = 0x800D, RGB888 = 9;
constexpr s32 G_NV12 = 3, G_NV21 = 4, G_NV16 = 10, G_RGB888 = 161, G_BGR888 = 165, G_ARGB8888 = 199;  // system format codes of the entry points' frames
constexpr u64 k_chip_type_reg = 0x4200000ull + 0x190;

struct picture {
    u16 format;
    u32 w, h, stride;
    u64 phys = 0;
    uint8_t* mem = nullptr;
    u32 size() const { return format == RGB888 ? stride * h : format == NV16 ? stride * h * 2 : stride * h * 3 / 2; }
    u64 chroma() const { return format == RGB888 ? 0 : phys + u64(stride) * h; }
    uint8_t* y_row(u32 y) const { return mem + size_t(y) * stride; }
    uint8_t* c_row(u32 y) const { return mem + size_t(stride) * h + size_t(y) * stride; }
    ivps_frame frame() const {
        ivps_frame f{};
        f.format = format;
        f.w = u16(w), f.h = u16(h), f.pic_w = f.w, f.pic_h = f.h;
        f.stride = stride;
        f.blk.addr = phys;
        f.blk.addr_c = chroma();
        return f;
    }
    ZV_VIDEO_FRAME_T video() const {
        ZV_VIDEO_FRAME_T v{};
        v.u32Width = w, v.u32Height = h;
        v.enImgFormat = ZV_IMG_FORMAT_E(format == RGB888 ? G_RGB888 : G_NV12);
        v.u32PicStride[0] = stride;
        v.u64PhyAddr[0] = phys;
        v.u64PhyAddr[1] = chroma();
        return v;
    }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(mem, mem + size()); }
};

class tdp_job : public zv_test::model_kernel_fixture<quil::hw::tdp::model>, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        // the temporary folder is the card's root: the watchdog's register dumps go there
        boot("zv_tdp_job", {"zv_cmm.cmmpool=anonymous,0,0x50000000,256M"}, true, [&] {
            int err = 0;
            m_model = quil::hw::tdp::install(*m_kernel, &err);
            ASSERT_TRUE(m_model) << err;
            void* reg = ZV_OSAL_DEV_ioremap(k_chip_type_reg, 4);
            ASSERT_NE(reg, nullptr);
            writel(u32(GetParam()), reg);
            ZV_OSAL_DEV_iounmap(reg);
        });
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(g_tdpinfo.probed);
        ASSERT_EQ(g_tdpinfo.core_num, 2u);
        m_ops = p_ivps_dev_ops[1];
        m_proc = p_ivps_proc_ops[1];
        ASSERT_NE(m_ops, nullptr);
        g_tdp_kapi_wait_ms = 10000;
    }
    void TearDown() override {
        g_tdp_kapi_wait_ms = 10000;
        for (auto& b : m_bufs) ZV_OSAL_MemFree(b.first, b.second);
        const std::string dir = m_dir;
        model_kernel_fixture::TearDown();  // the modules go before the memory they were given
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    picture make(u16 format, u32 w, u32 h, u32 stride, const std::function<uint8_t(u32, u32)>& fill) {
        picture p{format, w, h, stride};
        void* virt = nullptr;
        EXPECT_EQ(ZV_OSAL_MemAlloc(&p.phys, &virt, p.size(), 128, "tdp_job"), 0);
        m_bufs.emplace_back(p.phys, virt);
        p.mem = m_kernel->phys(p.phys, p.size());
        for (u32 k = 0; p.mem && k < p.size(); ++k) p.mem[k] = fill(k % stride, k / stride);
        return p;
    }
    static uint8_t ramp(u32 x, u32 y) { return uint8_t((x * 7 + y * 13 + ((x * y) >> 3)) & 0xFF); }
    // A core work queue whose outputs go to the caller's buffer `out` (read fifo, link type 0).
    s32 channel(const picture& out, u8 rot = 0) {
        s32 wq = m_ops->wq_create(0xFFFFFFFFu);
        EXPECT_GE(wq, 8);
        if (wq < 0) return wq;
        auto* a = reinterpret_cast<tdp_chn_attr*>(g_tdpinfo.wq[wq]->attr);
        a->mem_spec = 1;
        a->prop[0].rotate_angle = rot;
        a->prop[0].format = out.format;
        a->prop[0].pic_width = u16(out.w);
        a->prop[0].pic_height = u16(out.h);
        a->prop[0].stride = out.stride;
        a->out_buf[0].addr = out.phys;
        a->out_buf[0].addr_c = out.chroma();
        ivps_link_cfg l{};
        l.grp_idx = 0xFF;
        l.src.engine = 1;
        l.src.wq = u8(wq);
        l.type = 0;
        EXPECT_EQ(m_ops->link_set(u32(wq), &l), 0);
        return wq;
    }
    template <class Pred>
    static bool wait_for(Pred p, int ms = 90000) {  // ends a hung test only
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!p()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool outputs(s32 wq, s32 n) { return wait_for([&] { return m_proc->outfifo_used_num(u32(wq)) >= n; }); }
    ivps_frame take(s32 wq) {
        ivps_frame out{};
        unsigned long flags = 0;
        ZV_OSAL_SYNC_spin_lock_irqsave(&g_tdpinfo.lock, &flags);
        EXPECT_EQ(eng_fifo_get(&g_tdpinfo.wq[wq]->out_fifo, &out), 1);
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_tdpinfo.lock, &flags);
        return out;
    }
    std::string model(const std::string& k, const std::string& v = "") { return m_model->control(k, v); }
    bool idle() { return !g_tdpinfo.core[0].started && !g_tdpinfo.core[1].started; }

    const zv_ivps_dev_ops* m_ops = nullptr;
    const zv_ivps_proc_ops* m_proc = nullptr;
    std::vector<std::pair<u64, void*>> m_bufs;
};

// Cases run in cdma mode only: that mode's own, or the same in every mode.
class tdp_job_cdma : public tdp_job {};

// Cases run in cpu mode only: that mode's own, or the same in every mode.
class tdp_job_cpu : public tdp_job {};

// The luma and both chroma planes of an NV12 picture rotated by 90 degrees clockwise.
void expect_rot90(const picture& in, const picture& out) {
    for (u32 y = 0; y < out.h; ++y)
        for (u32 x = 0; x < out.w; ++x) ASSERT_EQ(out.y_row(y)[x], in.y_row(in.h - 1 - x)[y]) << x << "," << y;
    for (u32 y = 0; y < out.h / 2; ++y)
        for (u32 x = 0; x < out.w / 2; ++x)
            for (u32 c = 0; c < 2; ++c)
                ASSERT_EQ(out.c_row(y)[2 * x + c], in.c_row(in.h / 2 - 1 - x)[2 * y + c]) << x << "," << y << "," << c;
}

TEST_P(tdp_job, probe_serves_both_cores_and_takes_no_card_memory_until_a_job) {
    auto nodes = m_kernel->nodes();
    for (int i = 0; i < 8; i++)
        EXPECT_NE(std::find(nodes.begin(), nodes.end(), "/dev/ivps_tdp" + std::to_string(i)), nodes.end()) << i;
    for (u32 c = 0; c < 2; c++) {
        EXPECT_EQ(g_tdpinfo.core[c].reg_phys, quil::hw::tdp::core_phys + 0x1000u * c);
        EXPECT_EQ(g_tdpinfo.core[c].irq, int(quil::hw::tdp::irq_base + c));
        auto* tc = static_cast<tdp_core*>(g_tdpinfo.core[c].priv);
        ASSERT_NE(tc, nullptr);
        EXPECT_EQ(tc->cmdq.cmd_buf, nullptr);
        EXPECT_EQ(tc->cmdq.cpucmd_mode, GetParam() == 2 ? 0 : 1);
    }
    for (u32 i = 0; i < ENG_WQ_NUM; i++) ASSERT_EQ(m_proc->wq_sts(i), ENG_WQ_FREE);
}

TEST_P(tdp_job, jobs_on_both_cores_rotate_exactly_and_hand_over_in_order) {
    const u32 W = 64, H = 32;
    picture in[4] = {make(NV12, W, H, W, ramp), make(NV12, W, H, W, [](u32 x, u32 y) { return uint8_t(x ^ y); }),
                     make(NV12, W, H, W, [](u32 x, u32 y) { return uint8_t(x * y); }),
                     make(NV12, W, H, W, [](u32 x, u32 y) { return uint8_t(255 - x - y); })};
    picture out = make(NV12, H, W, H, [](u32, u32) { return uint8_t(0xAA); });
    s32 wq = channel(out, 1);
    ASSERT_GE(wq, 8);
    for (int k = 0; k < 4; ++k) {
        ivps_frame f = in[k].frame();
        f.seq_num = u64(100 + k);
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
        ASSERT_TRUE(outputs(wq, 1));
        ivps_frame o = take(wq);
        EXPECT_EQ(o.seq_num, u64(100 + k));
        expect_rot90(in[k], out);
    }
    ASSERT_TRUE(wait_for([&] { return idle(); }));
    EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
}

// Job A starts on core 0, which does not finish; job B on core 1 finishes first and waits; when
// core 0's end arrives, A is handed over, then B. (With the command DMA the cores' chains run
// one after the other on its one engine, so only CPU command mode lets them finish out of order.)
TEST_P(tdp_job_cpu, two_cores_finishing_out_of_order_hand_over_in_start_order) {
    const u32 W = 64, H = 32;
    picture a_in = make(NV12, W, H, W, ramp), b_in = make(NV12, W, H, W, [](u32 x, u32) { return uint8_t(x); });
    picture out = make(NV12, W, H, W, [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    ASSERT_EQ(model("tdp0.never_complete", "1"), "ok");
    ivps_frame a = a_in.frame(), b = b_in.frame();
    a.seq_num = 1, b.seq_num = 2;
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &a), 0);
    ASSERT_TRUE(wait_for([&] { return g_tdpinfo.core[0].cur_wq == wq; }));
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &b), 0);
    // core 1 finished B and waits for A's turn
    ASSERT_TRUE(wait_for([&] { return g_tdpinfo.core[1].irq_cnt == 1; }));
    EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 0);
    EXPECT_EQ(g_tdpinfo.core[1].cur_wq, wq);
    // core 0's end: status and interrupt as the hardware gives them
    auto* regs0 = static_cast<uint8_t*>(g_tdpinfo.core[0].regs);
    writel(readl(regs0 + TDP_INT_STATUS) | 1u, regs0 + TDP_INT_STATUS);
    ASSERT_EQ(m_kernel->raise_irq(quil::hw::tdp::irq_base), 0);
    ASSERT_TRUE(outputs(wq, 2));
    EXPECT_EQ(take(wq).seq_num, 1u);
    EXPECT_EQ(take(wq).seq_num, 2u);
    ASSERT_TRUE(wait_for([&] { return idle(); }));
    EXPECT_EQ(g_tdpinfo.core[0].watchdogs, 0u);
}

// Every (input, output) format pair the driver takes (the frame check's inputs, the filter
// check's outputs), at one size, into the caller's memory: each against the reference of the
// formats and the conversion rules (zv_format_pairs.hpp, the layouts of every engine) and, for
// libswscale's 8-bit forms, against libswscale, so that a pair computing nothing cannot pass.
// Outputs are opaque.
TEST_P(tdp_job, every_format_pair_the_driver_takes_is_computed) {
    constexpr int W = 64, H = 32;
    std::vector<u16> ins = {0x1f, 0x800a, 0x800b, 0x800c, 0x800d, 0x800e, 0x800f, 0xc00a};
    for (u16 c = 0; c <= 9; ++c) ins.push_back(c), ins.push_back(u16(0x4000 | c));
    const s32 outs[] = {3, 4, 10, 40, 42, 51, 52, 160, 161, 165, 166, 197, 198, 199, 200, 201, 202, 203, 204,
                        205, 206, 207, 208, 209, 210, 211, 212};
    auto buffer = [&](size_t n) {
        u64 phys = 0;
        void* virt = nullptr;
        EXPECT_EQ(ZV_OSAL_MemAlloc(&phys, &virt, u32(n), 128, "tdp_pairs"), 0);
        m_bufs.emplace_back(phys, virt);
        return phys;
    };
    auto pair = [&](u16 ic, s32 og) -> std::string {
        const u16 oc = zv_pairs::by_sdk(og).code;
        const u32 si = zv_pairs::stride_of(ic, W), so = zv_pairs::stride_of(oc, W);
        const auto in_bytes = zv_pairs::make_picture(ic, W, H, si);
        const size_t ob = zv_pairs::frame_bytes(oc, so, H);
        const u64 ip = buffer(in_bytes.size()), op = buffer(ob);
        std::memcpy(m_kernel->phys(ip, in_bytes.size()), in_bytes.data(), in_bytes.size());
        uint8_t* got = m_kernel->phys(op, ob);
        std::memset(got, 0, ob);
        picture out{oc, W, H, so};
        out.phys = op;
        s32 wq = channel(out);
        if (wq < 0) return "no work queue";
        struct gone {
            const zv_ivps_dev_ops* ops;
            s32 wq;
            ~gone() { ops->wq_destroy(u32(wq)); }
        } destroy{m_ops, wq};
        auto* a = reinterpret_cast<tdp_chn_attr*>(g_tdpinfo.wq[wq]->attr);
        a->out_buf[0].addr_c = zv_pairs::is_yuv(oc) ? op + u64(so) * H : 0;
        a->prop[0].stride_c = zv_pairs::is_yuv(oc) ? so : 0;
        ivps_frame in{};
        in.format = ic;
        in.w = in.pic_w = W, in.h = in.pic_h = H, in.stride = si;
        in.blk.addr = ip;
        in.blk.addr_c = zv_pairs::is_yuv(ic) ? ip + u64(si) * H : 0;
        if (s32 rc = m_ops->wq_sendframe(u32(wq), &in); rc != 0) return "send refused: " + std::to_string(rc);
        if (!outputs(wq, 1)) return "no output";
        const ivps_frame done = take(wq);
        if (!wait_for([&] { return idle(); })) return "the engine stays busy";
        if (eng_rec_failed(&done)) return "the job failed";
        return zv_pairs::check_output(ic, in_bytes.data(), W, H, si, oc, got, so, false);
    };
    size_t pairs = 0;
    const std::string bad = zv_pairs::every_pair(ins, outs, pair, &pairs);
    EXPECT_EQ(pairs, 28u * 27u);
    EXPECT_TRUE(bad.empty()) << bad;
}

// A bus error fails its job at once: the reader's record says so, one line is logged, the core
// is not reset by its watchdog, and the next job runs.
TEST_P(tdp_job, a_bus_error_fails_the_job_at_once) {
    const u32 W = 64, H = 32;
    picture in = make(NV12, W, H, W, ramp);
    picture out = make(NV12, H, W, H, [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out, 1);
    ASSERT_GE(wq, 8);
    ASSERT_EQ(model("tdp0.axi_error", "1"), "ok");
    ASSERT_EQ(model("tdp1.axi_error", "1"), "ok");
    ivps_frame f = in.frame();
    f.seq_num = 3;
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, 1));
    ivps_frame rec = take(wq);
    EXPECT_TRUE(eng_rec_failed(&rec));
    EXPECT_EQ(rec.seq_num, 3u);
    ASSERT_TRUE(wait_for([&] { return idle(); }));
    EXPECT_EQ(log_count("job not computed by the engine"), 1u);
    EXPECT_EQ(g_tdpinfo.core[0].watchdogs + g_tdpinfo.core[1].watchdogs, 0u);
    ASSERT_EQ(model("reset", ""), "ok");
    f.seq_num = 4;
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, 1));
    EXPECT_EQ(take(wq).seq_num, 4u);
    expect_rot90(in, out);
}

// The flow's log lines at their levels: a full input fifo (a warning on this engine), the
// interrupt thread's line, a job's input kept in the backup fifo, and the first pass of a
// layer-copy job handed to the command DMA (that mode only).
TEST_P(tdp_job, the_flow_logs_its_lines) {
    const u32 W = 64, H = 32;
    picture in = make(NV12, W, H, W, ramp);
    picture out = make(NV12, W, H, W, [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    ivps_grp_attr_ext e{};
    e.type = IVPS_ATTR_BACKUP_ENABLE;
    e.backup_cnt = 2;
    ASSERT_EQ(m_ops->wq_attr_set_ext(u32(wq), &e), 0);
    ivps_frame f = in.frame();
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, 1));
    take(wq);
    ASSERT_TRUE(wait_for([&] { return idle(); }));
    // both cores held: two jobs on them, two frames queued, the next send finds the fifo full
    g_tdpinfo.watchdog_ms = 100;
    ASSERT_EQ(model("tdp0.never_complete", "1"), "ok");
    ASSERT_EQ(model("tdp1.never_complete", "1"), "ok");
    s32 rc = 0;
    for (int k = 0; k < 6 && rc == 0; ++k) rc = m_ops->wq_sendframe(u32(wq), &f);
    EXPECT_EQ(rc, ENG_ERR_FULL);
    ASSERT_EQ(model("reset", ""), "ok");
    ASSERT_TRUE(wait_for([&] { return idle() && m_proc->infifo_used_num(u32(wq)) == 0; }));
    g_tdpinfo.watchdog_ms = 0;
    picture frame = make(NV12, 128, 64, 128, ramp), layer = make(NV12, 32, 16, 32, ramp);
    ZV_OVERLAY_T l{};
    l.bEnable = ZV_BOOL(1);
    l.nWidth = 32, l.nHeight = 16, l.nStride = 32;
    l.eFormat = ZV_IMG_FORMAT_E(G_NV12);
    l.u64PhyAddr[0] = layer.phys, l.u64PhyAddr[1] = layer.chroma();
    s32 work = ZV_TDP_WorkCreate();
    ASSERT_GE(work, 8);
    ZV_VIDEO_FRAME_T v = frame.video();
    ASSERT_EQ(ZV_TDP_BatchCopyLayer(work, 1, &l, &v), 0);
    EXPECT_EQ(ZV_TDP_WorkDestory(work), 0);
    const bool irq0 = log_level("tdp0_irq_thread enter  do irq things") == 7,
               irq1 = log_level("tdp1_irq_thread enter  do irq things") == 7;
    EXPECT_TRUE(irq0 || irq1);
    struct {
        const char* text;
        int level;
    } lines[] = {
        {"[TDP]eng_wq_sendframe input fifo overflow!", 4},
        {"fifo_count:0 backup_fifo_depth:2", 7},
        {"push_data seq:", 7},
        {"].cmd_phy_addr: ", GetParam() == 2 ? 7 : -1},
    };
    for (const auto& t : lines) EXPECT_EQ(log_level(t.text), t.level) << t.text;
    EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
}

// A hung pass: the core's watchdog resets the core and starts the job again, which completes
// once. A job that hangs again is dropped by the second reset, and the next job runs.
TEST_P(tdp_job, a_hung_job_is_started_again_after_the_reset_and_dropped_when_it_hangs_again) {
    const u32 W = 64, H = 32;
    picture in = make(NV12, W, H, W, ramp);
    picture out = make(NV12, H, W, H, [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out, 1);
    ASSERT_GE(wq, 8);
    auto watchdogs = [] { return g_tdpinfo.core[0].watchdogs + g_tdpinfo.core[1].watchdogs; };
    auto dropped = [] { return g_tdpinfo.core[0].dropped + g_tdpinfo.core[1].dropped; };
    ASSERT_EQ(model("tdp0.hang", "1"), "ok");
    ASSERT_EQ(model("tdp1.hang", "1"), "ok");
    ivps_frame f = in.frame();
    f.seq_num = 5;
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, 1));
    ASSERT_TRUE(wait_for([&] { return idle(); }));
    EXPECT_EQ(watchdogs(), 1u);
    EXPECT_EQ(dropped(), 0u);
    EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 1) << "the job completed once";
    EXPECT_EQ(take(wq).seq_num, 5u);
    expect_rot90(in, out);
    EXPECT_TRUE(logged("job started again after the reset"));

    ASSERT_EQ(model("reset", ""), "ok");
    ASSERT_EQ(model("tdp0.hang", "2"), "ok");
    ASSERT_EQ(model("tdp1.hang", "2"), "ok");
    f.seq_num = 6;
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(wait_for([&] { return watchdogs() == 3 && dropped() == 1 && idle(); }));
    EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 0);
    ASSERT_EQ(model("reset", ""), "ok");
    f.seq_num = 7;
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, 1));
    EXPECT_EQ(take(wq).seq_num, 7u);
    expect_rot90(in, out);
    EXPECT_EQ(watchdogs(), 3u);
}

// The watchdog of a core that waits for a chained pass (the model reports the command-DMA
// state in the pass-control word): the word and the core's state are logged, the core is marked
// for the recovery write, and in command-DMA mode the command DMA's registers are printed and
// saved beside the core's. The next chained job on the core starts by the recovery write: its
// first pass is written by the CPU and the mark is gone. Each job here hangs twice: the reset
// starts it again, and the second reset drops it.
TEST_P(tdp_job, a_watchdog_reads_the_command_dma_state_and_marks_the_recovery) {
    const bool cdma = GetParam() == 2;
    ivps_debug_info[0] = 1;  // the dumps before a reset ("dump_reg")
    struct dumps_off {
        ~dumps_off() { ivps_debug_info[0] = 0; }
    } off;
    std::filesystem::create_directories(m_dir + "/opt/data/ZVSyslog");
    picture in = make(NV12, 64, 32, 64, ramp);
    picture out = make(NV12, 64, 32, 64, [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    for (const char* k : {"tdp0.never_complete", "tdp1.never_complete"}) ASSERT_EQ(model(k, "1"), "ok");
    for (const char* k : {"tdp0.pass_ctrl", "tdp1.pass_ctrl"}) ASSERT_EQ(model(k, "0x200036B0"), "ok");
    ivps_frame f = in.frame();
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(wait_for([&] { return g_tdpinfo.core[0].watchdogs + g_tdpinfo.core[1].watchdogs == 2; }));
    ASSERT_TRUE(wait_for([&] { return idle(); }));
    const u32 c = g_tdpinfo.core[0].watchdogs ? 0 : 1;
    EXPECT_EQ(g_tdpinfo.core[c].watchdogs, 2u) << "the job started again on its own core";
    auto* tc = static_cast<tdp_core*>(g_tdpinfo.core[c].priv);
    EXPECT_EQ(tc->cmd_req, 1);
    EXPECT_TRUE(logged(std::string("cmd_req_tmp:200036b0 cmd_req:1 reset_count:0 pop_finished:1") + (c ? ")!" : " )!")));
    EXPECT_TRUE(logged("TDP[" + std::to_string(c) + "] started:1 chn[" + std::to_string(wq) + "] irq_sta:0 reg irqsta:"));
    const std::string dump = m_dir + "/opt/data/ZVSyslog/tdp" + std::to_string(c) + "_rest_num0_wq" + std::to_string(wq);
    EXPECT_TRUE(std::filesystem::exists(dump + "_reg_config.bin"));
    EXPECT_EQ(logged("cdma addr:0x12001000 :0x"), cdma);
    EXPECT_EQ(logged("cdma addr:0x12001020 :0x"), cdma);
    EXPECT_EQ(std::filesystem::exists(dump + "_ife_top_cdma_reg_config.bin"), cdma);
    if (cdma) {
        EXPECT_EQ(std::filesystem::file_size(dump + "_ife_top_cdma_reg_config.bin"), 4096u);
        EXPECT_TRUE(logged("_ife_top_cdma_reg_config.bin is saved!"));
    }
    ASSERT_EQ(model("reset", ""), "ok");
    // a word below 0x20000000 leaves the mark off
    for (const char* k : {"tdp0.never_complete", "tdp1.never_complete"}) ASSERT_EQ(model(k, "1"), "ok");
    for (const char* k : {"tdp0.pass_ctrl", "tdp1.pass_ctrl"}) ASSERT_EQ(model(k, "0x1FFFFFFF"), "ok");
    tc->cmd_req = 0;
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(wait_for([&] { return g_tdpinfo.core[0].watchdogs + g_tdpinfo.core[1].watchdogs == 4; }));
    ASSERT_TRUE(wait_for([&] { return idle(); }));
    EXPECT_TRUE(logged("cmd_req_tmp:1fffffff cmd_req:0"));
    EXPECT_EQ(static_cast<tdp_core*>(g_tdpinfo.core[0].priv)->cmd_req + static_cast<tdp_core*>(g_tdpinfo.core[1].priv)->cmd_req, 0);
    ASSERT_EQ(model("reset", ""), "ok");
    if (!cdma) return;  // the CPU writes every pass in this mode: nothing to recover
    // the recovery write: a two-output job on a core still marked
    picture out2 = make(NV12, 64, 32, 64, [](u32, u32) { return uint8_t(0); });
    auto* a = reinterpret_cast<tdp_chn_attr*>(g_tdpinfo.wq[wq]->attr);
    a->fb_out_num = 2;
    a->prop[1] = a->prop[0];
    a->out_buf[1].addr = out2.phys;
    a->out_buf[1].addr_c = out2.chroma();
    for (u32 k = 0; k < 2; k++) static_cast<tdp_core*>(g_tdpinfo.core[k].priv)->cmd_req = 1;
    std::memset(out.mem, 0, out.size());
    f.seq_num = 3;
    // (the first job's restart has started by the recovery write already)
    const size_t skips = log_count("tdpcmd->skip_cmd"), writes = log_count("apb_wdata:0x1  apb_addr:0x");
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(wait_for([&] { return log_count("tdpcmd->skip_cmd") > skips; }));
    EXPECT_GT(log_count("apb_wdata:0x1  apb_addr:0x"), writes);  // the pass's start, by the CPU
    EXPECT_TRUE(wait_for([&] { return out.bytes() != std::vector<uint8_t>(out.size(), 0); })) << "the first pass ran";
    EXPECT_EQ(static_cast<tdp_core*>(g_tdpinfo.core[0].priv)->cmd_req, 0);
    ASSERT_TRUE(wait_for([&] { return idle(); }));
}

// A pass longer than the watchdog: in CPU command mode it runs inside the start, so the watchdog
// that fires meanwhile must leave the job to its end; with the command DMA the start has returned
// and the watchdog resets the core, and the reset pass writes nothing: the job started again
// outlasts the watchdog too and is dropped by the second reset.
TEST_P(tdp_job, a_pass_longer_than_the_watchdog) {
    const u32 W = 64, H = 32;
    picture in = make(NV12, W, H, W, ramp);
    picture out = make(NV12, H, W, H, [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out, 1);
    ASSERT_GE(wq, 8);
    for (const char* k : {"tdp0.delay_us", "tdp1.delay_us"}) ASSERT_EQ(model(k, "2000000"), "ok");
    ivps_frame f = in.frame();
    f.seq_num = 5;
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    if (GetParam() == 1) {
        ASSERT_TRUE(outputs(wq, 1));
        EXPECT_EQ(take(wq).seq_num, 5u);
        expect_rot90(in, out);
        EXPECT_EQ(g_tdpinfo.core[0].watchdogs + g_tdpinfo.core[1].watchdogs, 0u);
    } else {
        ASSERT_TRUE(wait_for([&] { return g_tdpinfo.core[0].watchdogs + g_tdpinfo.core[1].watchdogs == 2 && idle(); }));
        ASSERT_TRUE(wait_for([&] { return model("").find("tdp0.busy=0") != std::string::npos &&
                                          model("").find("tdp0.passes=2") != std::string::npos; }));
        EXPECT_EQ(out.bytes(), std::vector<uint8_t>(out.size(), 0));
        EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 0);
    }
    ASSERT_TRUE(wait_for([&] { return idle(); }));
}

// The module's watchdog setting replaces the built-in delay: the same long pass ends with its
// output in both modes and no reset.
TEST_P(tdp_job, a_raised_watchdog_setting_lets_a_long_pass_end) {
    const u32 W = 64, H = 32;
    picture in = make(NV12, W, H, W, ramp);
    picture out = make(NV12, H, W, H, [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out, 1);
    ASSERT_GE(wq, 8);
    g_tdpinfo.watchdog_ms = 120000;
    for (const char* k : {"tdp0.delay_us", "tdp1.delay_us"}) ASSERT_EQ(model(k, "2000000"), "ok");
    ivps_frame f = in.frame();
    f.seq_num = 6;
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, 1));
    EXPECT_EQ(take(wq).seq_num, 6u);
    expect_rot90(in, out);
    EXPECT_EQ(g_tdpinfo.core[0].watchdogs + g_tdpinfo.core[1].watchdogs, 0u);
    ASSERT_TRUE(wait_for([&] { return idle(); }));
    g_tdpinfo.watchdog_ms = 0;
}

// A core send to a channel whose first output the compressed paths cannot serve is refused with
// -10 before anything is queued: a compressed input with a resize, a compressed output with a
// rotation (both in hardware mode only), a compressed input to a 4:2:2 output, and strides off
// 128 with either side compressed.
TEST_P(tdp_job, a_core_send_refuses_what_the_compressed_paths_cannot_do) {
    picture in = make(NV12, 128, 64, 128, ramp);
    picture out = make(NV12, 128, 64, 128, [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    auto* a = reinterpret_cast<tdp_chn_attr*>(g_tdpinfo.wq[wq]->attr);
    struct {
        const char* log;
        u8 in_fbc, out_fbc, rot, mode;
        u16 out_w, out_h, out_format;
        u32 in_stride, out_stride;
    } cases[] = {
        {"don't support fbdc and resize!  rotate_angle:[0] input[128, 64] output[64, 64]", 1, 0, 0, 0, 64, 64, NV12, 128, 128},
        {"don't support fbdc and resize!  rotate_angle:[1] input[128, 64] output[128, 64]", 1, 0, 1, 0, 128, 64, NV12, 128, 128},
        {"don't support fbc and rotate!  rotate_angle:[2] input[128, 64] output[128, 64]", 0, 1, 2, 0, 128, 64, NV12, 128, 128},
        {"don't support fbc en[1] level[0] and yuv422! format:0x800d", 1, 0, 0, 1, 64, 32, NV16, 128, 128},
        {"fbdc[0] or fbc[1] enable, input[128] and output[192] stride should 128 align", 0, 1, 0, 0, 128, 64, NV12, 128, 192},
        {"fbdc[1] or fbc[0] enable, input[128] and output[64] stride should 128 align", 1, 0, 0, 2, 64, 64, NV12, 128, 64},
    };
    for (const auto& c : cases) {
        a->inplace_mode = c.mode;
        a->prop[0].fbc_en = c.out_fbc;
        a->prop[0].rotate_angle = c.rot;
        a->prop[0].pic_width = c.out_w;
        a->prop[0].pic_height = c.out_h;
        a->prop[0].format = c.out_format;
        a->prop[0].stride = c.out_stride;
        ivps_frame f = in.frame();
        f.fbc_en = c.in_fbc;
        f.stride = c.in_stride;
        const u64 sent = g_tdpinfo.wq[wq]->in_cnt;
        EXPECT_EQ(m_ops->wq_sendframe(u32(wq), &f), -10) << c.log;
        EXPECT_TRUE(logged(std::string("[TDP]") + (c.log[0] == 'f' ? " chn[" : "chn[") + std::to_string(wq) + "] " + c.log)) << c.log;
        EXPECT_EQ(g_tdpinfo.wq[wq]->in_cnt, sent) << c.log;
        EXPECT_EQ(m_proc->infifo_used_num(u32(wq)), 0) << c.log;
    }
    // the channel as it was: an uncompressed frame is taken
    a->inplace_mode = 0;
    a->prop[0] = {};
    a->prop[0].rotate_angle = 0;
    a->prop[0].format = out.format;
    a->prop[0].pic_width = u16(out.w);
    a->prop[0].pic_height = u16(out.h);
    a->prop[0].stride = out.stride;
    ivps_frame f = in.frame();
    f.seq_num = 9;
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, 1));
    EXPECT_EQ(take(wq).seq_num, 9u);
    ASSERT_TRUE(wait_for([&] { return idle(); }));
}

// ---- entry points ----
uint8_t clamp8(int v) { return uint8_t(std::min(255, std::max(0, v))); }
// Bilinear sample of a plane (w x h, pitch `pitch`, every `step`-th byte from `off`) at output
// (x, y), steps in 1/1024.
uint8_t bilinear(const uint8_t* p, u32 pitch, u32 step, u32 off, u32 w, u32 h, u32 x, u32 y, u32 s) {
    auto pos = [s](u32 i, u32 n) {
        long long v = (long long)i * s + s / 2 - 512;
        return std::min<long long>(std::max<long long>(v, 0), (n - 1) * 1024ll);
    };
    long long px = pos(x, w), py = pos(y, h);
    u32 x0 = u32(px / 1024), y0 = u32(py / 1024), x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    long long fx = px % 1024, fy = py % 1024;
    auto at = [&](u32 xx, u32 yy) { return (long long)p[size_t(yy) * pitch + xx * step + off]; };
    long long top = at(x0, y0) * (1024 - fx) + at(x1, y0) * fx, bot = at(x0, y1) * (1024 - fx) + at(x1, y1) * fx;
    return clamp8(int((top * (1024 - fy) + bot * fy + (1 << 19)) >> 20));
}

// CPU command mode runs the pass inside the start, out of the watchdog's reach; with the command
// DMA the model's pass runs after the start and must end within the 1.5 s watchdog, which a
// 1080p pass of the model may not under a sanitizer on a loaded machine: a quarter of each side there.
TEST_P(tdp_job, copy_with_conversion_1080p_nv12_to_720p_rgb888) {
    const u32 k = GetParam() == 1 ? 1 : 4, IW = 1920 / k, IH = 1080 / k, OW = 1280 / k, OH = 720 / k;
    picture in = make(NV12, IW, IH, IW, ramp);
    picture out = make(RGB888, OW, OH, 3 * OW, [](u32, u32) { return uint8_t(0xAA); });
    s32 wq = ZV_TDP_WorkCreate();
    ASSERT_GE(wq, 8);
    ZV_VIDEO_FRAME_T src = in.video(), dst = out.video();
    ASSERT_EQ(ZV_TDP_CopyFrameCsc(wq, &src, &dst), 0);
    auto* a = reinterpret_cast<tdp_chn_attr*>(g_tdpinfo.wq[wq]->attr);
    EXPECT_EQ(a->prop[0].stride_c, 0u);  // no chroma plane in RGB888
    const uint8_t* cy = in.mem;
    const uint8_t* cc = in.mem + IW * IH;
    size_t bad = 0;
    for (u32 y = 0; y < OH && bad < 5; ++y)
        for (u32 x = 0; x < OW; ++x) {
            int yy = bilinear(cy, IW, 1, 0, IW, IH, x, y, 1536);
            int uu = bilinear(cc, IW, 2, 0, IW / 2, IH / 2, x / 2, y / 2, 1536) - 128;
            int vv = bilinear(cc, IW, 2, 1, IW / 2, IH / 2, x / 2, y / 2, 1536) - 128;
            uint8_t want[3] = {clamp8((256 * yy + 359 * vv + 128) >> 8), clamp8((256 * yy - 88 * uu - 183 * vv + 128) >> 8),
                               clamp8((256 * yy + 454 * uu + 128) >> 8)};
            if (std::memcmp(out.y_row(y) + 3 * x, want, 3) != 0 && ++bad < 5)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
    EXPECT_EQ(bad, 0u);
    // a lossless-compressed destination is refused before any job
    dst.stCompressInfo.enCompressMode = ZV_COMPRESS_MODE_E(1);
    EXPECT_EQ(ZV_TDP_CopyFrameCsc(wq, &src, &dst), -10);
    EXPECT_EQ(ZV_TDP_WorkDestory(wq), 0);
}

// A picture named by address that runs from its pool block into the next one is refused before
// the engine paints it, the next block untouched; at the end of its own block it is painted.
TEST_P(tdp_job, a_picture_running_into_the_next_pool_block_is_refused) {
    const u32 W = 64, H = 32, SIZE = W * H * 3 / 2;
    zv_test::pool_pair pair(0x10000);
    ASSERT_TRUE(pair.ok() && pair.fill(*m_kernel, 0x11, 0x5A));
    uint8_t *lo = pair.lo_mem(), *hi = pair.hi_mem();
    s32 wq = ZV_TDP_WorkCreate();
    ASSERT_GE(wq, 8);
    u32 cfg[2] = {1, 0x3060C0};  // paint the background
    picture p{NV12, W, H, W};
    p.phys = pair.hi() - SIZE / 2;
    ZV_VIDEO_FRAME_T v = p.video();
    EXPECT_EQ(ZV_TDP_AlphaBlending(wq, &v, 0, nullptr, cfg), -10);
    EXPECT_EQ(std::count(hi, hi + pair.size(), 0x5A), long(pair.size())) << "the next block";
    EXPECT_EQ(std::count(lo, lo + pair.size(), 0x11), long(pair.size())) << "nothing was painted";
    p.phys = pair.hi() - SIZE;
    v = p.video();
    EXPECT_EQ(ZV_TDP_AlphaBlending(wq, &v, 0, nullptr, cfg), 0);
    EXPECT_EQ(std::count(hi, hi + pair.size(), 0x5A), long(pair.size())) << "the next block";
    EXPECT_EQ(std::count(lo + pair.size() - SIZE, lo + pair.size(), 0x11), 0) << "the picture is painted";
    EXPECT_EQ(ZV_TDP_WorkDestory(wq), 0);
}

TEST_P(tdp_job, layer_copy_places_enabled_layers_and_refuses_69) {
    const u32 W = 128, H = 64;
    picture frame = make(NV12, W, H, W, [](u32, u32) { return uint8_t(0x10); });
    picture l0 = make(NV12, 32, 16, 32, ramp), l1 = make(NV12, 16, 8, 16, [](u32 x, u32 y) { return uint8_t(200 + x + y); });
    std::vector<ZV_OVERLAY_T> layers(69);
    auto layer = [](ZV_OVERLAY_T& o, const picture& p, s16 x, s16 y) {
        o.bEnable = ZV_BOOL(1);
        o.nWidth = u16(p.w), o.nHeight = u16(p.h), o.nStride = p.stride;
        o.eFormat = ZV_IMG_FORMAT_E(G_NV12);
        o.u64PhyAddr[0] = p.phys, o.u64PhyAddr[1] = p.chroma();
        o.tOffset.nX = x, o.tOffset.nY = y;
    };
    layer(layers[0], l0, 8, 4);
    layer(layers[2], l1, 64, 40);  // layer 1 stays disabled: skipped
    s32 wq = ZV_TDP_WorkCreate();
    ASSERT_GE(wq, 8);
    ZV_VIDEO_FRAME_T v = frame.video();
    ASSERT_EQ(ZV_TDP_BatchCopyLayer(wq, 3, layers.data(), &v), 0);
    std::vector<uint8_t> want(frame.size(), 0x10);
    auto place = [&](const picture& p, u32 x0, u32 y0) {
        for (u32 y = 0; y < p.h; ++y) std::memcpy(&want[(y0 + y) * W + x0], p.y_row(y), p.w);
        for (u32 y = 0; y < p.h / 2; ++y) std::memcpy(&want[W * H + (y0 / 2 + y) * W + x0], p.c_row(y), p.w);
    };
    place(l0, 8, 4);
    place(l1, 64, 40);
    EXPECT_EQ(frame.bytes(), want);
    // 69 layers are refused before anything is written; none enabled runs no job
    for (auto& l : layers) l = layers[0];
    std::vector<uint8_t> before = frame.bytes();
    EXPECT_EQ(ZV_TDP_BatchCopyLayer(wq, 69, layers.data(), &v), -10);
    for (auto& l : layers) l.bEnable = ZV_BOOL(0);
    EXPECT_EQ(ZV_TDP_BatchCopyLayer(wq, 68, layers.data(), &v), 0);
    EXPECT_EQ(frame.bytes(), before);
    EXPECT_EQ(ZV_TDP_WorkDestory(wq), 0);
}

// Two RGB888 overlays blended into an NV12 picture in place: luma and chroma against the
// reference (opaque and half-transparent), the rest of the picture untouched.
TEST_P(tdp_job, alpha_blending_draws_the_overlays_in_place) {
    const u32 W = 256, H = 128;
    picture frame = make(NV12, W, H, W, ramp);
    const std::vector<uint8_t> before = frame.bytes();
    picture ov1 = make(RGB888, 64, 32, 192, [](u32 x, u32 y) { return uint8_t(x * 5 + y * 3); });
    picture ov2 = make(RGB888, 48, 16, 144, [](u32 x, u32 y) { return uint8_t(255 - x - 2 * y); });
    struct {
        const picture* p;
        s16 x, y;
        u8 alpha;
    } ovs[] = {{&ov1, 32, 16, 255}, {&ov2, 128, 64, 128}};
    ZV_OVERLAY_T o[2]{};
    for (int i = 0; i < 2; ++i) {
        o[i].bEnable = ZV_BOOL(1);
        o[i].nWidth = u16(ovs[i].p->w), o[i].nHeight = u16(ovs[i].p->h), o[i].nStride = ovs[i].p->w;  // pixels
        o[i].eFormat = ZV_IMG_FORMAT_E(G_RGB888);
        o[i].u64PhyAddr[0] = ovs[i].p->phys;
        o[i].nAlpha = ovs[i].alpha;
        o[i].tOffset.nX = ovs[i].x, o[i].tOffset.nY = ovs[i].y;
    }
    s32 wq = ZV_TDP_WorkCreate();
    ASSERT_GE(wq, 8);
    ZV_VIDEO_FRAME_T v = frame.video();
    u32 cfg[2] = {0, 0};
    ASSERT_EQ(ZV_TDP_AlphaBlending(wq, &v, 2, o, cfg), 0);
    EXPECT_TRUE(logged("format[0x9] "));  // each overlay's format without a background
    auto blend = [](int a, int b, int al) { return (a * al + b * (255 - al) + 127) / 255; };
    auto y_of = [](const uint8_t* p) { return std::min(255, std::max(0, (29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8)); };
    auto u_of = [](const uint8_t* p) { return std::min(255, std::max(0, ((128 * p[0] - 85 * p[1] - 43 * p[2] + 128) >> 8) + 128)); };
    auto v_of = [](const uint8_t* p) { return std::min(255, std::max(0, ((-21 * p[0] - 107 * p[1] + 128 * p[2] + 128) >> 8) + 128)); };
    auto inside = [](const auto& ov, u32 x, u32 y) {
        return x >= u32(ov.x) && x < ov.x + ov.p->w && y >= u32(ov.y) && y < ov.y + ov.p->h;
    };
    for (u32 y = 0; y < H; ++y)
        for (u32 x = 0; x < W; ++x) {
            int want = before[y * W + x];
            for (const auto& ov : ovs)
                if (inside(ov, x, y)) want = blend(y_of(ov.p->y_row(y - ov.y) + 3 * (x - ov.x)), want, ov.alpha);
            ASSERT_EQ(frame.y_row(y)[x], want) << x << "," << y;
        }
    for (u32 y = 0; y < H / 2; ++y)
        for (u32 x = 0; x < W / 2; ++x) {
            int u = before[W * H + y * W + 2 * x], vv = before[W * H + y * W + 2 * x + 1];
            for (const auto& ov : ovs)
                if (inside(ov, 2 * x, 2 * y)) {
                    const uint8_t* p = ov.p->y_row(2 * y - ov.y) + 3 * (2 * x - ov.x);
                    u = blend(u_of(p), u, ov.alpha);
                    vv = blend(v_of(p), vv, ov.alpha);
                }
            ASSERT_EQ(frame.c_row(y)[2 * x], u) << x << "," << y;
            ASSERT_EQ(frame.c_row(y)[2 * x + 1], vv) << x << "," << y;
        }
    EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 0);
    EXPECT_EQ(ZV_TDP_WorkDestory(wq), 0);
}

// YUV overlays (4:2:0 in either chroma order, 4:2:2; chroma right after the luma plane) drawn in
// place: on a YUV picture with their own samples, on an RGB888 picture converted by the overlay
// matrix (BT.601, blue first as the picture's bytes), each blended by its alpha.
TEST_P(tdp_job, yuv_overlays_are_drawn_on_yuv_and_rgb_pictures) {
    const u32 W = 64, H = 32, OW = 16, OH = 8;
    auto chroma_ramp = [](u32 x, u32 y) { return uint8_t(x * 11 + y * 29 + 40); };
    struct ov_case {
        u16 format;
        s32 g;
    } ovs[] = {{NV12, G_NV12}, {NV21, G_NV21}, {NV16, G_NV16}};
    struct frame_case {
        u16 format;
        u8 alpha;
    } frames[] = {{NV12, 255}, {NV12, 100}, {RGB888, 255}, {RGB888, 100}};
    const int m[3][3] = {{256, 454, 0}, {256, -88, -183}, {256, 0, 359}};  // rows B, G, R from Y, U, V
    auto blend = [](int a, int b, int al) { return (a * al + b * (255 - al) + 127) / 255; };
    s32 wq = ZV_TDP_WorkCreate();
    ASSERT_GE(wq, 8);
    for (const auto& oc : ovs)
        for (const auto& fc : frames) {
            SCOPED_TRACE(std::to_string(oc.format) + " on " + std::to_string(fc.format) + " alpha " + std::to_string(fc.alpha));
            picture ov = make(oc.format, OW, OH, OW, [&](u32 x, u32 y) {
                return y < OH ? uint8_t(x * 13 + y * 7 + 20) : chroma_ramp(x, y - OH);
            });
            picture frame = make(fc.format, W, H, fc.format == RGB888 ? 3 * W : W, ramp);
            const std::vector<uint8_t> before = frame.bytes();
            const u32 X = 10, Y = 6;
            // the overlay's Y, U, V at overlay pixel (px, py)
            auto sample = [&](u32 px, u32 py, int s[3]) {
                const uint8_t* c = ov.c_row(oc.format == NV16 ? py : py / 2) + (px & ~1u);
                s[0] = ov.y_row(py)[px];
                s[1] = c[oc.format == NV21 ? 1 : 0];
                s[2] = c[oc.format == NV21 ? 0 : 1];
            };
            auto inside = [&](u32 x, u32 y) { return x >= X && x < X + OW && y >= Y && y < Y + OH; };
            ZV_OVERLAY_T o{};
            o.bEnable = ZV_BOOL(1);
            o.nWidth = u16(OW), o.nHeight = u16(OH), o.nStride = OW;
            o.eFormat = ZV_IMG_FORMAT_E(oc.g);
            o.u64PhyAddr[0] = ov.phys;
            o.u64PhyAddr[1] = ov.chroma();
            o.nAlpha = fc.alpha;
            o.tOffset.nX = s16(X), o.tOffset.nY = s16(Y);
            ZV_VIDEO_FRAME_T v = frame.video();
            u32 cfg[2] = {0, 0};
            ASSERT_EQ(ZV_TDP_AlphaBlending(wq, &v, 1, &o, cfg), 0);
            int s[3];
            if (fc.format == RGB888) {
                for (u32 y = 0; y < H; ++y)
                    for (u32 x = 0; x < W; ++x)
                        for (u32 c = 0; c < 3; ++c) {
                            int want = before[y * 3 * W + 3 * x + c];
                            if (inside(x, y)) {
                                sample(x - X, y - Y, s);
                                int conv = (m[c][0] * s[0] + m[c][1] * (s[1] - 128) + m[c][2] * (s[2] - 128) + 128) >> 8;
                                want = blend(std::min(255, std::max(0, conv)), want, fc.alpha);
                            }
                            ASSERT_EQ(int(frame.y_row(y)[3 * x + c]), want) << x << "," << y << "," << c;
                        }
                continue;
            }
            for (u32 y = 0; y < H; ++y)
                for (u32 x = 0; x < W; ++x) {
                    int want = before[y * W + x];
                    if (inside(x, y)) sample(x - X, y - Y, s), want = blend(s[0], want, fc.alpha);
                    ASSERT_EQ(int(frame.y_row(y)[x]), want) << x << "," << y;
                }
            for (u32 y = 0; y < H / 2; ++y)
                for (u32 x = 0; x < W / 2; ++x)
                    for (u32 c = 0; c < 2; ++c) {
                        int want = before[W * H + y * W + 2 * x + c];
                        if (inside(2 * x, 2 * y)) sample(2 * x - X, 2 * y - Y, s), want = blend(s[1 + c], want, fc.alpha);
                        ASSERT_EQ(int(frame.c_row(y)[2 * x + c]), want) << x << "," << y << "," << c;
                    }
        }
    EXPECT_EQ(ZV_TDP_WorkDestory(wq), 0);
}

// An ARGB8888 overlay (word 0xAARRGGBB) drawn in place: each pixel blended by the layer's alpha
// scaled by its own (a x a' / 255), on a YUV picture through the RGB to YUV rows, on an RGB888
// picture byte by byte.
TEST_P(tdp_job, an_argb8888_overlay_blends_by_its_own_alpha) {
    const u32 W = 64, H = 32, OW = 16, OH = 8, X = 20, Y = 10;
    picture ov = make(RGB888, OW, OH, 4 * OW, [](u32 b, u32 y) {  // 4 bytes a pixel: B, G, R, A
        const u32 x = b / 4, c = b % 4;
        return c == 3 ? uint8_t((x * 37 + y * 61) & 0xFF) : uint8_t(x * 9 + y * 5 + 50 * c);
    });
    auto blend = [](int a, int b, int al) { return (a * al + b * (255 - al) + 127) / 255; };
    auto y_of = [](const uint8_t* p) { return std::min(255, std::max(0, (29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8)); };
    auto u_of = [](const uint8_t* p) { return std::min(255, std::max(0, ((128 * p[0] - 85 * p[1] - 43 * p[2] + 128) >> 8) + 128)); };
    auto v_of = [](const uint8_t* p) { return std::min(255, std::max(0, ((-21 * p[0] - 107 * p[1] + 128 * p[2] + 128) >> 8) + 128)); };
    auto px = [&](u32 x, u32 y) { return ov.y_row(y - Y) + 4 * (x - X); };
    auto inside = [&](u32 x, u32 y) { return x >= X && x < X + OW && y >= Y && y < Y + OH; };
    s32 wq = ZV_TDP_WorkCreate();
    ASSERT_GE(wq, 8);
    for (u16 ff : {NV12, RGB888})
        for (int la : {255, 128}) {
            SCOPED_TRACE(std::to_string(ff) + " alpha " + std::to_string(la));
            picture frame = make(ff, W, H, ff == RGB888 ? 3 * W : W, ramp);
            const std::vector<uint8_t> before = frame.bytes();
            ZV_OVERLAY_T o{};
            o.bEnable = ZV_BOOL(1);
            o.nWidth = u16(OW), o.nHeight = u16(OH), o.nStride = OW;  // pixels
            o.eFormat = ZV_IMG_FORMAT_E(G_ARGB8888);
            o.u64PhyAddr[0] = ov.phys;
            o.nAlpha = u8(la);
            o.tOffset.nX = s16(X), o.tOffset.nY = s16(Y);
            ZV_VIDEO_FRAME_T v = frame.video();
            u32 cfg[2] = {0, 0};
            ASSERT_EQ(ZV_TDP_AlphaBlending(wq, &v, 1, &o, cfg), 0);
            auto a_at = [&](u32 x, u32 y) { return la * px(x, y)[3] / 255; };
            if (ff == RGB888) {
                for (u32 y = 0; y < H; ++y)
                    for (u32 x = 0; x < 3 * W; ++x) {
                        int want = before[y * 3 * W + x];
                        if (inside(x / 3, y)) want = blend(px(x / 3, y)[x % 3], want, a_at(x / 3, y));
                        ASSERT_EQ(int(frame.y_row(y)[x]), want) << x << "," << y;
                    }
                continue;
            }
            for (u32 y = 0; y < H; ++y)
                for (u32 x = 0; x < W; ++x) {
                    int want = before[y * W + x];
                    if (inside(x, y)) want = blend(y_of(px(x, y)), want, a_at(x, y));
                    ASSERT_EQ(int(frame.y_row(y)[x]), want) << x << "," << y;
                }
            for (u32 y = 0; y < H / 2; ++y)
                for (u32 x = 0; x < W / 2; ++x) {
                    int u = before[W * H + y * W + 2 * x], vv = before[W * H + y * W + 2 * x + 1];
                    if (inside(2 * x, 2 * y)) {
                        u = blend(u_of(px(2 * x, 2 * y)), u, a_at(2 * x, 2 * y));
                        vv = blend(v_of(px(2 * x, 2 * y)), vv, a_at(2 * x, 2 * y));
                    }
                    ASSERT_EQ(int(frame.c_row(y)[2 * x]), u) << x << "," << y;
                    ASSERT_EQ(int(frame.c_row(y)[2 * x + 1]), vv) << x << "," << y;
                }
        }
    EXPECT_EQ(ZV_TDP_WorkDestory(wq), 0);
}

// A lossless compressed frame whose header sizes cannot hold the layout's header (its lines lie
// just before each plane's data) is refused by the entry points before anything is drawn.
TEST_P(tdp_job, entry_points_refuse_a_lossless_frame_without_room_for_its_header) {
    const u32 W = 128, H = 32;
    picture ov = make(RGB888, 16, 8, 48, [](u32 x, u32 y) { return uint8_t(x + y); });
    picture frame = make(NV12, W, H, W, ramp);
    const std::vector<uint8_t> before = frame.bytes();
    s32 wq = ZV_TDP_WorkCreate();
    ASSERT_GE(wq, 8);
    ZV_OVERLAY_T o{};
    o.bEnable = ZV_BOOL(1);
    o.nWidth = 16, o.nHeight = 8, o.nStride = 16;
    o.eFormat = ZV_IMG_FORMAT_E(G_RGB888);
    o.u64PhyAddr[0] = ov.phys;
    o.nAlpha = 255;
    ZV_VIDEO_FRAME_T v = frame.video();
    v.stCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSLESS;
    v.u32HeaderSize[0] = 16 * 64 - 64, v.u32HeaderSize[1] = 8 * 64;  // one luma line short
    u32 cfg[2] = {0, 0};
    EXPECT_EQ(ZV_TDP_AlphaBlending(wq, &v, 1, &o, cfg), -20);
    EXPECT_TRUE(logged("lossless compressed input of height 32: header sizes 960, 512 below 1024, 512"));
    EXPECT_EQ(frame.bytes(), before);
    EXPECT_EQ(ZV_TDP_WorkDestory(wq), 0);
}

// A BGR888 overlay is its RGB888 twin with red and blue exchanged: both draw the same pixels on
// YUV and RGB888 pictures.
TEST_P(tdp_job, a_bgr888_overlay_draws_as_its_rgb888_twin) {
    const u32 W = 64, H = 32;
    auto bytes = [](u32 b, u32 y) { return uint8_t(b * 7 + y * 19 + 30); };
    picture rgb = make(RGB888, 16, 8, 48, bytes);
    picture bgr = make(RGB888, 16, 8, 48, [&](u32 b, u32 y) { return bytes(b - b % 3 + 2 - b % 3, y); });
    s32 wq = ZV_TDP_WorkCreate();
    ASSERT_GE(wq, 8);
    for (u16 ff : {NV12, RGB888}) {
        SCOPED_TRACE(ff);
        std::vector<uint8_t> drawn[2];
        for (int k = 0; k < 2; ++k) {
            picture frame = make(ff, W, H, ff == RGB888 ? 3 * W : W, ramp);
            const std::vector<uint8_t> before = frame.bytes();
            ZV_OVERLAY_T o{};
            o.bEnable = ZV_BOOL(1);
            o.nWidth = 16, o.nHeight = 8, o.nStride = 16;  // pixels
            o.eFormat = ZV_IMG_FORMAT_E(k ? G_BGR888 : G_RGB888);
            o.u64PhyAddr[0] = k ? bgr.phys : rgb.phys;
            o.nAlpha = 200;
            o.tOffset.nX = 8, o.tOffset.nY = 4;
            ZV_VIDEO_FRAME_T v = frame.video();
            u32 cfg[2] = {0, 0};
            ASSERT_EQ(ZV_TDP_AlphaBlending(wq, &v, 1, &o, cfg), 0);
            drawn[k] = frame.bytes();
            EXPECT_NE(drawn[k], before);
        }
        EXPECT_EQ(drawn[0], drawn[1]);
    }
    EXPECT_EQ(ZV_TDP_WorkDestory(wq), 0);
}

// An overlay with a colour key (0xRRGGBB, the picture's bytes in memory order): its pixels in
// the key's range stay transparent; with the key inverted only those are drawn.
TEST_P(tdp_job, a_colour_key_makes_the_keyed_overlay_pixels_transparent) {
    const u32 W = 64, H = 32;
    auto keyed = [](u32 x, u32 y) { return (x + y) % 3 == 0; };
    picture ov = make(RGB888, 16, 8, 48, [&](u32 b, u32 y) {
        const u32 x = b / 3, c = b % 3;
        if (keyed(x, y)) return uint8_t(10 + 10 * c);  // 10, 20, 30
        return uint8_t(c == 0 ? x * 9 + 40 : c == 1 ? y * 17 + 40 : 200);
    });
    auto y_of = [](const uint8_t* p) { return std::min(255, std::max(0, (29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8)); };
    s32 wq = ZV_TDP_WorkCreate();
    ASSERT_GE(wq, 8);
    for (int inv = 0; inv < 2; ++inv) {
        SCOPED_TRACE(inv ? "inverted" : "plain");
        picture frame = make(NV12, W, H, W, ramp);
        const std::vector<uint8_t> before = frame.bytes();
        ZV_OVERLAY_T o{};
        o.bEnable = ZV_BOOL(1);
        o.nWidth = 16, o.nHeight = 8, o.nStride = 16;  // pixels
        o.eFormat = ZV_IMG_FORMAT_E(G_RGB888);
        o.u64PhyAddr[0] = ov.phys;
        o.nAlpha = 255;
        o.tOffset.nX = 12, o.tOffset.nY = 6;
        o.tColorKey.u16Enable = 1, o.tColorKey.u16Inv = u16(inv);
        o.tColorKey.u32KeyLow = 0x0A141E, o.tColorKey.u32KeyHigh = 0x0A141E;
        ZV_VIDEO_FRAME_T v = frame.video();
        u32 cfg[2] = {0, 0};
        ASSERT_EQ(ZV_TDP_AlphaBlending(wq, &v, 1, &o, cfg), 0);
        int drawn = 0;
        for (u32 y = 0; y < H; ++y)
            for (u32 x = 0; x < W; ++x) {
                int want = before[y * W + x];
                if (x >= 12 && x < 28 && y >= 6 && y < 14 && keyed(x - 12, y - 6) == bool(inv)) {
                    want = y_of(ov.y_row(y - 6) + 3 * (x - 12));
                    ++drawn;
                }
                ASSERT_EQ(int(frame.y_row(y)[x]), want) << x << "," << y;
            }
        EXPECT_GT(drawn, 0);
    }
    EXPECT_EQ(ZV_TDP_WorkDestory(wq), 0);
}

// A bitmap overlay with colour inversion: set bits take the bitmap colour where the picture under
// them is darker than the threshold colour's luma, the inverse colour elsewhere (0xRRGGBB colours).
TEST_P(tdp_job, a_bitmap_takes_its_inverse_colour_over_a_bright_picture) {
    const u32 W = 64, H = 32;
    picture frame = make(NV12, W, H, W, [](u32 x, u32 y) { return uint8_t(y >= 32 ? 128 : x < 32 ? 20 : 220); });
    const std::vector<uint8_t> before = frame.bytes();
    picture bits = make(NV12, 32, 8, 16, [](u32 x, u32) { return uint8_t(x < 4 ? 0xFF : 0); });  // rows of 4 bytes
    auto y_of = [](const uint8_t* p) { return std::min(255, std::max(0, (29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8)); };
    auto u_of = [](const uint8_t* p) { return std::min(255, std::max(0, ((128 * p[0] - 85 * p[1] - 43 * p[2] + 128) >> 8) + 128)); };
    auto v_of = [](const uint8_t* p) { return std::min(255, std::max(0, ((-21 * p[0] - 107 * p[1] + 128 * p[2] + 128) >> 8) + 128)); };
    const uint8_t dark[3] = {0x30, 0x20, 0x10}, bright[3] = {0xD0, 0xE0, 0xF0};  // blue, green, red
    s32 wq = ZV_TDP_WorkCreate();
    ASSERT_GE(wq, 8);
    ZV_OVERLAY_T o{};
    o.bEnable = ZV_BOOL(1);
    o.nWidth = 32, o.nHeight = 8, o.nStride = 32 * 4;  // pixels: rows of 16 bytes
    o.eFormat = ZV_FORMAT_BITMAP;
    o.u64PhyAddr[0] = bits.phys;
    o.nAlpha = 255;
    o.tOffset.nX = 16, o.tOffset.nY = 8;
    o.tBitColor.nColor = 0x102030, o.tBitColor.bColorInvEn = 1, o.tBitColor.nColorInv = 0xF0E0D0;
    o.tBitColor.nColorInvThr = 0x808080;
    ZV_VIDEO_FRAME_T v = frame.video();
    u32 cfg[2] = {0, 0};
    ASSERT_EQ(ZV_TDP_AlphaBlending(wq, &v, 1, &o, cfg), 0);
    auto inside = [](u32 x, u32 y) { return x >= 16 && x < 48 && y >= 8 && y < 16; };
    for (u32 y = 0; y < H; ++y)
        for (u32 x = 0; x < W; ++x) {
            const int want = inside(x, y) ? y_of(before[y * W + x] < 128 ? dark : bright) : before[y * W + x];
            ASSERT_EQ(int(frame.y_row(y)[x]), want) << x << "," << y;
        }
    for (u32 y = 0; y < H / 2; ++y)
        for (u32 x = 0; x < W / 2; ++x) {
            const uint8_t* c = before[2 * y * W + 2 * x] < 128 ? dark : bright;
            const bool in = inside(2 * x, 2 * y);
            ASSERT_EQ(int(frame.c_row(y)[2 * x]), in ? u_of(c) : 128) << x << "," << y;
            ASSERT_EQ(int(frame.c_row(y)[2 * x + 1]), in ? v_of(c) : 128) << x << "," << y;
        }
    EXPECT_EQ(ZV_TDP_WorkDestory(wq), 0);
}

// A background colour (configuration word 0 set) is painted over the whole picture before the
// caller's overlays: with no overlay the picture is that colour alone; an overlay is then
// blended over the colour, not over the picture. The colour is 0xRRGGBB.
TEST_P(tdp_job, a_background_is_painted_before_the_overlays) {
    const u32 W = 128, H = 64, C = 0x3060C0;
    picture frame = make(NV12, W, H, W, ramp);
    picture ov = make(RGB888, 32, 16, 96, [](u32 x, u32 y) { return uint8_t(x * 5 + y * 3); });
    auto y_of = [](const uint8_t* p) { return std::min(255, std::max(0, (29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8)); };
    auto u_of = [](const uint8_t* p) { return std::min(255, std::max(0, ((128 * p[0] - 85 * p[1] - 43 * p[2] + 128) >> 8) + 128)); };
    auto v_of = [](const uint8_t* p) { return std::min(255, std::max(0, ((-21 * p[0] - 107 * p[1] + 128 * p[2] + 128) >> 8) + 128)); };
    auto blend = [](int a, int b, int al) { return (a * al + b * (255 - al) + 127) / 255; };
    const uint8_t bgr[3] = {uint8_t(C), uint8_t(C >> 8), uint8_t(C >> 16)};
    const int by = y_of(bgr), bu = u_of(bgr), bv = v_of(bgr);
    ASSERT_NE(by, frame.y_row(0)[0]);
    s32 wq = ZV_TDP_WorkCreate();
    ASSERT_GE(wq, 8);
    ZV_VIDEO_FRAME_T v = frame.video();
    u32 cfg[2] = {1, C};
    ASSERT_EQ(ZV_TDP_AlphaBlending(wq, &v, 0, nullptr, cfg), 0);
    for (u32 y = 0; y < H; ++y)
        for (u32 x = 0; x < W; ++x) ASSERT_EQ(frame.y_row(y)[x], by) << x << "," << y;
    for (u32 y = 0; y < H / 2; ++y)
        for (u32 x = 0; x < W / 2; ++x) {
            ASSERT_EQ(frame.c_row(y)[2 * x], bu) << x << "," << y;
            ASSERT_EQ(frame.c_row(y)[2 * x + 1], bv) << x << "," << y;
        }
    // a fresh picture, the background kept, one overlay at half alpha over it
    picture again = make(NV12, W, H, W, ramp);
    ZV_OVERLAY_T o{};
    o.bEnable = ZV_BOOL(1);
    o.nWidth = 32, o.nHeight = 16, o.nStride = 32;  // pixels
    o.eFormat = ZV_IMG_FORMAT_E(G_RGB888);
    o.u64PhyAddr[0] = ov.phys;
    o.nAlpha = 128;
    o.tOffset.nX = 40, o.tOffset.nY = 24;
    v = again.video();
    ASSERT_EQ(ZV_TDP_AlphaBlending(wq, &v, 1, &o, cfg), 0);
    auto inside = [](u32 x, u32 y) { return x >= 40 && x < 72 && y >= 24 && y < 40; };
    for (u32 y = 0; y < H; ++y)
        for (u32 x = 0; x < W; ++x) {
            const int want = inside(x, y) ? blend(y_of(ov.y_row(y - 24) + 3 * (x - 40)), by, 128) : by;
            ASSERT_EQ(again.y_row(y)[x], want) << x << "," << y;
        }
    for (u32 y = 0; y < H / 2; ++y)
        for (u32 x = 0; x < W / 2; ++x) {
            const bool in = inside(2 * x, 2 * y);
            const uint8_t* p = in ? ov.y_row(2 * y - 24) + 3 * (2 * x - 40) : nullptr;
            ASSERT_EQ(again.c_row(y)[2 * x], in ? blend(u_of(p), bu, 128) : bu) << x << "," << y;
            ASSERT_EQ(again.c_row(y)[2 * x + 1], in ? blend(v_of(p), bv, 128) : bv) << x << "," << y;
        }
    EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 0);
    // An RGB888 picture 100 wide in rows of 304 bytes: the background is drawn in whole groups of
    // 8 pixels only where the rows hold them (104 pixels would take 312 bytes): every pixel is
    // painted and nothing is written past the picture (its last row is followed by a guard row).
    picture rgb = make(RGB888, 100, 9, 304, ramp);
    const std::vector<uint8_t> orig = rgb.bytes();
    v = rgb.video();
    v.u32Height = 8;
    ASSERT_EQ(ZV_TDP_AlphaBlending(wq, &v, 0, nullptr, cfg), 0);
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 300; ++x) ASSERT_EQ(rgb.y_row(y)[x], rgb.y_row(0)[x % 3]) << x << "," << y;
    EXPECT_NE(rgb.y_row(7)[297], orig[7 * 304 + 297]);
    EXPECT_TRUE(std::equal(rgb.y_row(8), rgb.y_row(8) + 304, orig.begin() + 8 * 304)) << "the guard row";
    EXPECT_EQ(ZV_TDP_WorkDestory(wq), 0);
}

// The core's region map (slot 12): canvas i lands in overlay record i with its stride in bytes
// and the internal format; an ordinary job draws record 0 only. Masks: a mosaic as mode 0 with
// its block size bytes, a cover as mode 1 with blue, green, red; both quads on the output's
// width. An alpha of 0 or 256, tables beyond the records and a destroyed channel are refused.
TEST_P(tdp_job, a_region_map_fills_the_layer_records) {
    const u32 W = 64, H = 32;
    picture in = make(NV12, W, H, W, ramp);
    picture out = make(NV12, W, H, W, [](u32, u32) { return uint8_t(0xAA); });
    picture ov = make(RGB888, 16, 8, 48, [](u32 x, u32 y) { return uint8_t(250 - x * 3 - y * 7); });
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    auto map = std::make_unique<ivps_rgn_map>();
    std::memset(map.get(), 0, sizeof(ivps_rgn_map));
    for (int i = 0; i < 2; ++i) {
        ivps_rgn_canvas& c = map->canvas[i];
        c.enable = 1, c.x0 = u16(8 + 30 * i), c.y0 = 4, c.width = 16, c.height = 8, c.stride = 16;  // pixels
        c.format = G_RGB888, c.disp_addr = ov.phys, c.chn_attr.nAlpha = 200;
    }
    map->canvas_max = 1;
    map->mask_max = -1;
    ASSERT_EQ(m_ops->rgn_map_to_hw_cfg(u32(wq), map.get()), 0);
    auto* a = reinterpret_cast<tdp_chn_attr*>(g_tdpinfo.wq[wq]->attr);
    EXPECT_EQ(a->overlay[0].stride, 48u);
    EXPECT_EQ(a->overlay[0].format, RGB888);
    EXPECT_EQ(a->overlay[1].en, 1);
    ivps_frame f = in.frame();
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, 1));
    take(wq);
    ASSERT_TRUE(wait_for([&] { return idle(); }));
    auto blend = [](int o, int u, int al) { return (o * al + u * (255 - al) + 127) / 255; };
    auto y_of = [](const uint8_t* p) { return std::min(255, std::max(0, (29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8)); };
    for (u32 y = 0; y < H; ++y)
        for (u32 x = 0; x < W; ++x) {
            int want = in.y_row(y)[x];
            if (x >= 8 && x < 24 && y >= 4 && y < 12) want = blend(y_of(ov.y_row(y - 4) + 3 * (x - 8)), want, 200);
            ASSERT_EQ(out.y_row(y)[x], want) << x << "," << y;
        }

    ivps_rgn_mask& mo = map->mask[0];
    mo.enable = 1, mo.kind = 0, mo.mosaic_rect = {20, 10, 16, 8}, mo.blk_size = 2;
    mo.crop_x = 20, mo.crop_y = 10, mo.crop_w = 16, mo.crop_h = 8;
    ivps_rgn_mask& cv = map->mask[1];
    cv.enable = 1, cv.kind = 1, cv.alpha = 99, cv.color = 0x112233, cv.line_width = 2;
    cv.pts[0] = {4, 4}, cv.pts[1] = {30, 6}, cv.pts[2] = {28, 20}, cv.pts[3] = {6, 18};
    map->mask_max = 1;
    ASSERT_EQ(m_ops->rgn_map_to_hw_cfg(u32(wq), map.get()), 0);
    EXPECT_EQ(a->mask[0].mode, 0);
    EXPECT_EQ(a->mask[0].blk_size[0], 8);
    EXPECT_EQ(a->mask[0].blk_size[1], 8);
    EXPECT_EQ(a->mask[0].w, 16);
    ivps_point rect[4] = {{20, 10}, {36, 10}, {36, 18}, {20, 18}};
    ivps_convex_quad qo{}, qi{};
    ASSERT_EQ(zv_ivps_convex_param_translet(&qo, &qi, rect, 4, s32(W), 0), 0);
    EXPECT_EQ(a->mask[0].out_quad.x_coord[3], qo.x_coord[3]);
    EXPECT_EQ(a->mask[0].in_quad.y_start, qi.y_start);
    EXPECT_EQ(a->mask[1].mode, 1);
    EXPECT_EQ(a->mask[1].color[0], 0x33) << "blue first";
    EXPECT_EQ(a->mask[1].color[2], 0x11);
    ASSERT_EQ(zv_ivps_convex_param_translet(&qo, &qi, cv.pts, 4, s32(W), 2), 0);
    EXPECT_EQ(a->mask[1].in_quad.x_coord[1], qi.x_coord[1]) << "the inner quad by the line width";
    EXPECT_EQ(a->mask[1].in_quad.y_end, qi.y_end);
    // the job draws them after the overlay: the mosaic's 8x8 blocks take their luma mean
    // (rounding half up), then the cover's band between its quads takes its colour's luma
    // (blue, green, red by 29, 150, 77) at alpha 99; a pixel counts at its centre
    std::memset(out.mem, 0xAA, out.size());
    f = in.frame();
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, 1));
    take(wq);
    ASSERT_TRUE(wait_for([&] { return idle(); }));
    std::vector<int> want(size_t(W) * H);
    for (u32 y = 0; y < H; ++y)
        for (u32 x = 0; x < W; ++x) {
            int v = in.y_row(y)[x];
            if (x >= 8 && x < 24 && y >= 4 && y < 12) v = blend(y_of(ov.y_row(y - 4) + 3 * (x - 8)), v, 200);
            want[y * W + x] = v;
        }
    for (u32 by = 10; by < 18; by += 8)
        for (u32 bx = 20; bx < 36; bx += 8) {
            int sum = 0;
            for (u32 y = by; y < by + 8; ++y)
                for (u32 x = bx; x < bx + 8; ++x) sum += want[y * W + x];
            for (u32 y = by; y < by + 8; ++y)
                for (u32 x = bx; x < bx + 8; ++x) want[y * W + x] = (sum + 32) / 64;
        }
    auto inside = [](const ivps_convex_quad& q, int px, int py, int ref) {
        if (py < q.y_start || py >= q.y_end) return false;
        for (int e = 0; e < 4; ++e) {
            const long long xe = q.x_coord[e] * 64ll + q.x_step[e] * (long long)(py - ref), xp = px * 1024ll + 512;
            const bool left = e == 0 || (e == 1 && (q.direct & 1)) || (e == 2 && (q.direct & 2));
            if (left ? xp < xe : xp >= xe) return false;
        }
        return true;
    };
    const uint8_t bgr[3] = {0x33, 0x22, 0x11};
    int band = 0;
    for (u32 y = 0; y < H; ++y)
        for (u32 x = 0; x < W; ++x)
            if (inside(qo, int(x), int(y), qo.y_start) && !inside(qi, int(x), int(y), qo.y_start)) {
                want[y * W + x] = blend(y_of(bgr), want[y * W + x], 99);
                ++band;
            }
    EXPECT_GT(band, 60) << "an outline two pixels wide";
    for (u32 y = 0; y < H; ++y)
        for (u32 x = 0; x < W; ++x) ASSERT_EQ(out.y_row(y)[x], want[y * W + x]) << x << "," << y;

    struct bad_case {
        const char* what;
        s32 canvas_max, mask_max;
        u16 alpha;
    } bad[] = {{"alpha 0", 1, 1, 0}, {"alpha 256", 1, 1, 256}, {"129 canvases", 128, 1, 200}, {"65 masks", 1, 64, 200}};
    for (const bad_case& b : bad) {
        map->canvas_max = b.canvas_max, map->mask_max = b.mask_max;
        map->canvas[0].chn_attr.nAlpha = b.alpha;
        a->overlay[0].alpha = 200;
        EXPECT_EQ(m_ops->rgn_map_to_hw_cfg(u32(wq), map.get()), -10) << b.what;
        EXPECT_EQ(a->overlay[0].alpha, 200u) << b.what;
    }
    ASSERT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    EXPECT_EQ(m_ops->rgn_map_to_hw_cfg(u32(wq), map.get()), -21) << "a destroyed channel";
}

// A region map on an in-place work queue: each mask is one pass over its crop box of the sent
// frame, its points taken relative to that box, so a solid cover fills exactly its rectangle in
// its colour (blue, green, red rows of the output table) and a mosaic's 8x8 blocks take their
// means (luma over 64 samples, each chroma plane over 16), the rest of the frame untouched.
TEST_P(tdp_job, an_in_place_region_map_draws_its_masks_in_their_rectangles) {
    const u32 W = 64, H = 32;
    picture frame = make(NV12, W, H, W, ramp);
    const std::vector<uint8_t> before = frame.bytes();
    s32 wq = channel(frame);
    ASSERT_GE(wq, 8);
    auto* a = reinterpret_cast<tdp_chn_attr*>(g_tdpinfo.wq[wq]->attr);
    a->inplace_mode = 1;
    auto map = std::make_unique<ivps_rgn_map>();
    std::memset(map.get(), 0, sizeof(ivps_rgn_map));
    map->canvas_max = -1;
    ivps_rgn_mask& cv = map->mask[0];
    cv.enable = 1, cv.kind = 1, cv.solid = 1, cv.alpha = 255, cv.color = 0x2080E0;
    cv.pts[0] = {20, 10}, cv.pts[1] = {36, 10}, cv.pts[2] = {36, 18}, cv.pts[3] = {20, 18};
    cv.crop_x = 20, cv.crop_y = 10, cv.crop_w = 16, cv.crop_h = 8;
    ivps_rgn_mask& mo = map->mask[1];
    mo.enable = 1, mo.kind = 0, mo.mosaic_rect = {40, 4, 16, 16}, mo.blk_size = 2, mo.alpha = 255;
    mo.crop_x = 40, mo.crop_y = 4, mo.crop_w = 16, mo.crop_h = 16;
    map->mask_max = 1;
    ASSERT_EQ(m_ops->rgn_map_to_hw_cfg(u32(wq), map.get()), 0);
    ivps_frame f = frame.frame();
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, 1));
    take(wq);
    ASSERT_TRUE(wait_for([&] { return idle(); }));

    std::vector<uint8_t> want = before;
    const uint8_t bgr[3] = {0xE0, 0x80, 0x20};
    const int cy = std::min(255, std::max(0, (29 * bgr[0] + 150 * bgr[1] + 77 * bgr[2] + 128) >> 8));
    const int cu = std::min(255, std::max(0, ((128 * bgr[0] - 85 * bgr[1] - 43 * bgr[2] + 128) >> 8) + 128));
    const int cvv = std::min(255, std::max(0, ((-21 * bgr[0] - 107 * bgr[1] + 128 * bgr[2] + 128) >> 8) + 128));
    for (u32 y = 10; y < 18; ++y)
        for (u32 x = 20; x < 36; ++x) want[y * W + x] = uint8_t(cy);
    for (u32 y = 5; y < 9; ++y)
        for (u32 x = 10; x < 18; ++x) want[W * H + y * W + 2 * x] = uint8_t(cu), want[W * H + y * W + 2 * x + 1] = uint8_t(cvv);
    // the mosaic: luma blocks of 8 x 8, chroma blocks of 4 x 4 samples per plane
    auto mean_block = [&](size_t base, u32 x0, u32 y0, u32 n, u32 step) {
        int sum = 0;
        for (u32 y = 0; y < n; ++y)
            for (u32 x = 0; x < n; ++x) sum += want[base + (y0 + y) * W + (x0 + x) * step];
        const int cnt = int(n * n);
        for (u32 y = 0; y < n; ++y)
            for (u32 x = 0; x < n; ++x) want[base + (y0 + y) * W + (x0 + x) * step] = uint8_t((sum + cnt / 2) / cnt);
    };
    for (u32 by = 4; by < 20; by += 8)
        for (u32 bx = 40; bx < 56; bx += 8) {
            mean_block(0, bx, by, 8, 1);
            mean_block(size_t(W) * H, bx / 2, by / 2, 4, 2);
            mean_block(size_t(W) * H + 1, bx / 2, by / 2, 4, 2);
        }
    const std::vector<uint8_t> got = frame.bytes();
    for (size_t k = 0; k < want.size(); ++k)
        ASSERT_EQ(int(got[k]), int(want[k])) << (k < W * H ? "luma " : "chroma ") << (k % W) << "," << (k % (W * H)) / W;
    // the debug lines of the frame and of the cover's region
    EXPECT_TRUE(logged("pic_width:64, pic_height: 32"));
    EXPECT_TRUE(logged(" num:3 out_quad x_step offset:17c  val:"));
    EXPECT_TRUE(logged("MSK_PIXEL: 0x"));
    EXPECT_TRUE(logged("ALPHA: ff "));
    ASSERT_EQ(m_ops->wq_destroy(u32(wq)), 0);
}

TEST_P(tdp_job, entry_points_refuse_bad_arguments) {
    picture frame = make(NV12, 64, 32, 64, ramp);
    ZV_VIDEO_FRAME_T v = frame.video();
    u32 cfg[2] = {0, 0};
    ZV_OVERLAY_T ov{};
    s32 wq = ZV_TDP_WorkCreate();
    ASSERT_GE(wq, 8);
    struct row {
        const char* what;
        std::function<s32()> call;
        s32 want;
    } rows[] = {
        {"device-node index", [&] { return ZV_TDP_AlphaBlending(3, &v, 0, &ov, cfg); }, -23},
        {"index 256", [&] { return ZV_TDP_BatchCopyLayer(256, 0, &ov, &v); }, -23},
        {"no record", [&] { return ZV_TDP_CopyFrameCsc(200, &v, &v); }, -23},
        {"null frame", [&] { return ZV_TDP_AlphaBlending(wq, nullptr, 0, &ov, cfg); }, -11},
        {"null configuration", [&] { return ZV_TDP_AlphaBlending(wq, &v, 0, &ov, nullptr); }, -11},
        {"null overlays with a count", [&] { return ZV_TDP_AlphaBlending(wq, &v, 2, nullptr, cfg); }, -11},
        {"null layers with a count", [&] { return ZV_TDP_BatchCopyLayer(wq, 2, nullptr, &v); }, -11},
        {"129 overlays", [&] {
             std::vector<ZV_OVERLAY_T> many(129);
             return ZV_TDP_AlphaBlending(wq, &v, 129, many.data(), cfg);
         }, -10},
        {"128 overlays beside a background", [&] {
             std::vector<ZV_OVERLAY_T> many(128);
             u32 bg[2] = {1, 0xFF0000};
             return ZV_TDP_AlphaBlending(wq, &v, 128, many.data(), bg);
         }, -10},
        {"frame outside card memory", [&] {
             ZV_VIDEO_FRAME_T bad = v;
             bad.u64PhyAddr[0] = 0x1000;
             bad.u64PhyAddr[1] = 0;
             return ZV_TDP_CopyFrameCsc(wq, &bad, &v);
         }, -10},
        {"overlay outside card memory", [&] {
             ZV_OVERLAY_T o{};
             o.bEnable = ZV_BOOL(1), o.nWidth = 16, o.nHeight = 16, o.nStride = 16, o.eFormat = ZV_IMG_FORMAT_E(G_RGB888);
             o.u64PhyAddr[0] = 0x2000;
             return ZV_TDP_AlphaBlending(wq, &v, 1, &o, cfg);
         }, -10},
    };
    std::vector<uint8_t> before = frame.bytes();
    for (auto& r : rows) EXPECT_EQ(r.call(), r.want) << r.what;
    EXPECT_EQ(frame.bytes(), before);
    // a first overlay disabled: nothing drawn
    EXPECT_EQ(ZV_TDP_AlphaBlending(wq, &v, 1, &ov, cfg), 0);
    EXPECT_EQ(frame.bytes(), before);
    EXPECT_EQ(ZV_TDP_WorkDestory(wq), 0);
}

TEST_P(tdp_job, all_work_queues_in_use_give_17_even_with_node_indices_free) {
    std::vector<s32> made;
    for (s32 wq; (wq = ZV_TDP_WorkCreate()) >= 0;) made.push_back(wq);
    EXPECT_EQ(made.size(), 248u);
    EXPECT_EQ(ZV_TDP_WorkCreate(), -17);
    for (s32 wq : made) ASSERT_EQ(ZV_TDP_WorkDestory(wq), 0);
    EXPECT_EQ(ZV_TDP_WorkCreate(), 8);
}

// A job that never ends: -110, the core is reset and the job dropped before the call returns, so
// nothing is written into the picture later; the work queue serves the next call.
TEST_P(tdp_job, a_time_out_cancels_the_job_before_it_returns) {
    picture in = make(NV12, 64, 32, 64, ramp);
    picture out = make(RGB888, 64, 32, 3 * 64, [](u32, u32) { return uint8_t(0); });
    s32 wq = ZV_TDP_WorkCreate();
    ASSERT_GE(wq, 8);
    ASSERT_EQ(model("tdp0.never_complete", "1"), "ok");
    ASSERT_EQ(model("tdp1.never_complete", "1"), "ok");
    g_tdp_kapi_wait_ms = 100;
    ZV_VIDEO_FRAME_T src = in.video(), dst = out.video();
    ASSERT_EQ(ZV_TDP_CopyFrameCsc(wq, &src, &dst), -110);
    EXPECT_FALSE(eng_wq_on_hw(&g_tdpinfo, u32(wq)));
    EXPECT_EQ(g_tdpinfo.core[0].reset_cnt + g_tdpinfo.core[1].reset_cnt, 1u);
    EXPECT_EQ(m_proc->infifo_used_num(u32(wq)), 0);
    EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 0);
    ASSERT_EQ(model("reset", ""), "ok");
    g_tdp_kapi_wait_ms = 10000;
    std::memset(out.mem, 0, out.size());
    ASSERT_EQ(ZV_TDP_CopyFrameCsc(wq, &src, &dst), 0);
    EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 0);
    EXPECT_NE(out.bytes(), std::vector<uint8_t>(out.size(), 0));
    EXPECT_EQ(g_tdpinfo.core[0].watchdogs + g_tdpinfo.core[1].watchdogs, 0u);
    EXPECT_EQ(ZV_TDP_WorkDestory(wq), 0);
}

// A time-out while the command DMA is part-way through the job's list (held after its first
// entry): the core's reset ends the list there, so its start is never written and nothing
// reaches the caller's picture after the return; the next call runs.
TEST_P(tdp_job_cdma, a_time_out_stops_the_list_the_command_dma_is_writing) {
    picture in = make(NV12, 64, 32, 64, ramp);
    picture out = make(RGB888, 64, 32, 3 * 64, [](u32, u32) { return uint8_t(0); });
    auto figure = [&](const std::string& key) {
        const std::string all = m_model->control("", "") + " " + m_board->control("", "");
        const size_t at = all.find(key + "=");
        return at == std::string::npos ? -1L : std::stol(all.substr(at + key.size() + 1));
    };
    s32 wq = ZV_TDP_WorkCreate();
    ASSERT_GE(wq, 8);
    const long passes = figure("tdp0.passes") + figure("tdp1.passes"), cut = figure("cdma0.cut");
    ASSERT_EQ(m_board->control("cdma0.hold", "1"), "ok");
    g_tdp_kapi_wait_ms = 100;
    ZV_VIDEO_FRAME_T src = in.video(), dst = out.video();
    ASSERT_EQ(ZV_TDP_CopyFrameCsc(wq, &src, &dst), -110);
    EXPECT_EQ(figure("tdp0.resets") + figure("tdp1.resets"), 1);
    // the list is cut where it is (a loaded command DMA may not have reached the held entry yet)
    EXPECT_TRUE(wait_for([&] { return figure("cdma0.cut") == cut + 1; })) << "the reset ends the held list";
    EXPECT_EQ(figure("cdma0.holding"), 0);
    ASSERT_EQ(m_board->control("cdma0.hold", "0"), "ok");
    EXPECT_TRUE(wait_for([&] { return figure("cdma0.waiting") == 0; }));
    EXPECT_EQ(figure("tdp0.passes") + figure("tdp1.passes"), passes);
    EXPECT_EQ(out.bytes(), std::vector<uint8_t>(out.size(), 0));
    g_tdp_kapi_wait_ms = 10000;
    ASSERT_EQ(ZV_TDP_CopyFrameCsc(wq, &src, &dst), 0);
    EXPECT_NE(out.bytes(), std::vector<uint8_t>(out.size(), 0));
    EXPECT_EQ(ZV_TDP_WorkDestory(wq), 0);
}

INSTANTIATE_TEST_SUITE_P(chip_type, tdp_job, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 2 ? "cdma" : "cpu"; });
INSTANTIATE_TEST_SUITE_P(chip_type, tdp_job_cdma, ::testing::Values(2),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 2 ? "cdma" : "cpu"; });
INSTANTIATE_TEST_SUITE_P(chip_type, tdp_job_cpu, ::testing::Values(1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 2 ? "cdma" : "cpu"; });

}  // namespace
