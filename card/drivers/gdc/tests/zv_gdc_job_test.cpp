// zv_gdc probed on the GDC model inside a card kernel of the test process: core work queues run
// jobs through the engine skeleton (send, start, tile replay, completion, output fifo) on real
// frames in card memory, and a stalled tile is restarted by the line-count watchdog.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quil_gdc_hw.hpp"
#include "quil_hw.hpp"
#include "zv_kernel_fixture.hpp"
#include "quil_kernel.hpp"
#include "zv_gdc_drv.h"
#include "zv_gdc_kapi.h"
#include "zv_pool_kapi.h"
#include "zv_format_pairs.hpp"

// Tests reach the driver by two routes that share one device state, g_gdcdev. The first uses the
// ops tables declared here: create a work queue, set its attribute and link, send a frame, poll
// the output fifo, take the record, compare it and release its block. The second uses the ZV_GDC_
// group calls, which answer through a registered callback or, for a dewarp, straight into the
// caller's buffer. Faults, delays and stalls are armed through the model's control strings before
// the send, because sending may start the engine at once. Pool reference counts show whether a job
// gave its input back.
extern "C" const zv_ivps_dev_ops* p_ivps_dev_ops[IVPS_ENGINE_NUM];
extern "C" const zv_ivps_proc_ops* p_ivps_proc_ops[IVPS_ENGINE_NUM];

namespace {

// The module id under which the tests take and release their own pool references. Output blocks
// taken from a queue are released under 13 instead, so the two must not be mixed.
constexpr u32 k_test_mod = 18;

// Boots the model for each test and holds what the tests share: the engine's two ops tables, an
// input and an output pool, and the list of blocks to give back at the end.
class zv_gdc_job : public zv_test::model_kernel_fixture<quil::hw::gdc::model> {
protected:
    void SetUp() override {
        boot_model("zv_gdc_job", {"zv_cmm.cmmpool=anonymous,0,0x40000000,768M"}, true, quil::hw::gdc::install);
        // A fatal gtest assertion inside a called function leaves only that function. This check
        // stops SetUp from going on with a kernel that did not boot.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(g_gdcdev.probed);
        // Slot 2 is the same engine number that work_queue() writes into eEngine and into the
        // link's source.
        m_ops = p_ivps_dev_ops[2];
        m_proc = p_ivps_proc_ops[2];
        ASSERT_NE(m_ops, nullptr);
        // frame() keeps its blocks until TearDown, and the rotation test takes four frames, which
        // uses up this pool exactly. A further row in that test's table needs a larger count here.
        m_in_pool = make_pool(1 << 20, 4);
        m_out_pool = make_pool(1 << 20, 8);
    }
    void TearDown() override {
        // The blocks go back while the kernel is still up, so this loop has to stay ahead of the
        // base class TearDown.
        for (u32 b : m_blocks) zv_pool_releaseblock(b, k_test_mod);
        model_kernel_fixture::TearDown();
    }
    // Returns the new pool's id, 0xFFFFFFFF being the failure value. Helpers that return a value
    // have to use EXPECT, since gtest's ASSERT macros need a void function; a failure is recorded
    // here and the caller runs on.
    ZV_POOL make_pool(u64 size, u32 cnt) {
        ZV_POOL_CONFIG_T c{};
        c.MetaSize = 8192;
        c.BlkSize = size;
        c.BlkCnt = cnt;
        ZV_POOL p = zv_pool_create_pool(&c);
        EXPECT_NE(p, 0xFFFFFFFFu);
        return p;
    }
    // An NV12 frame of a pool block with a pattern.
    ivps_frame frame(u32 w, u32 h) {
        ivps_frame fr{};
        // Full-size luma plus half as much interleaved chroma: 256x128 gives 32768 + 16384 = 49152
        // bytes. Width and height must be even for the chroma plane to come out whole.
        u32 size = w * h * 3 / 2;
        u32 blk = zv_pool_getblock(m_in_pool, size, nullptr, k_test_mod);
        EXPECT_NE(blk, 0u);
        // The block stays referenced until TearDown. This is why tests expect a count of 1 on the
        // input once the job has dropped its own reference.
        m_blocks.push_back(blk);
        u64 phys = zv_pool_handle2physaddr(blk);
        u8* p = m_kernel->phys(phys, size);
        // Taking the top byte of a wrapping multiplication makes neighbouring bytes differ widely:
        // offsets 0, 1 and 2 get 0, 158 and 60. A shift, a wrong rotation or swapped chroma
        // therefore shows up as mismatches, which a flat picture would hide.
        for (u32 k = 0; k < size; k++) p[k] = u8((k * 2654435761u) >> 24);
        fr.format = GDC_FMT_NV12;
        fr.w = fr.pic_w = u16(w);
        fr.h = fr.pic_h = u16(h);
        fr.stride = w;
        fr.blk.blk_id = blk;
        fr.blk.addr = phys;
        // Chroma starts right behind the luma, which holds because the stride equals the width.
        // For 256x128 the offset is 32768.
        fr.blk.addr_c = phys + u64(w) * h;
        return fr;
    }
    // Builds a queue that is ready for wq_sendframe: output blocks come from m_out_pool, then the
    // filter attribute and the link are set. The stride is that of the output picture. The caller
    // ends the queue with wq_destroy.
    s32 work_queue(s32 gfmt, u32 w, u32 h, u32 stride, s32 rot, s32 flip, s32 mirror) {
        s32 wq = m_ops->wq_create(m_out_pool);
        // The first test looks for device nodes 0 and 31, and a created queue is expected to be
        // numbered past them.
        EXPECT_GE(wq, 32);
        ZV_IVPS_FILTER_T f{};
        f.bEngage = 1;
        f.eEngine = 2;
        f.eDstPicFormat = gfmt;
        f.nDstPicWidth = w;
        f.nDstPicHeight = h;
        f.nDstPicStride = stride;
        f.u.tGdcCfg.eRotation = rot;
        f.u.tGdcCfg.bFlip = flip;
        f.u.tGdcCfg.bMirror = mirror;
        EXPECT_EQ(m_ops->wq_attr_set(u32(wq), &f), 0);
        ivps_link_cfg l{};
        l.grp_idx = 0xFF;
        l.src.engine = 2;
        // The link holds the queue number in 8 bits, so this works for numbers up to 255.
        l.src.wq = u8(wq);
        l.type = 0;
        EXPECT_EQ(m_ops->link_set(u32(wq), &l), 0);
        return wq;
    }
    // Waits (bounded) for n frames in the work queue's output fifo.
    bool outputs(s32 wq, s32 n, int ms = 60000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // This is the number of records waiting now, not the number ever produced. A test that has
        // taken its first record waits for 1 again, while one that left it in the fifo waits for
        // 2. More than n also counts as done.
        while (m_proc->outfifo_used_num(u32(wq)) < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Removes the oldest record, so call it after outputs() has returned true; an empty fifo fails
    // the expectation. The block named in the record then belongs to the test, which releases it
    // under 13.
    ivps_frame take(s32 wq) {
        ivps_frame out{};
        unsigned long flags = 0;
        // The fifo is shared with the driver's completion side, so it is read under the device
        // lock with interrupts off, just as driver code would.
        ZV_OSAL_SYNC_spin_lock_irqsave(&g_gdcdev.lock, &flags);
        EXPECT_EQ(eng_fifo_get(&g_gdcdev.wq[wq]->out_fifo, &out), 1);
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_gdcdev.lock, &flags);
        return out;
    }
    // Luma and chroma of `in` rotated as OpenCV does, against the output.
    size_t rotated_mismatch(const ivps_frame& in, const ivps_frame& out, int rot, bool swap) {
        // These Mats wrap card memory without copying it, so both frames must still hold their
        // blocks during the comparison. Chroma is wrapped as two-channel pixels at half size, so
        // that a rotation moves each pair as one unit and keeps the order inside it.
        cv::Mat y(in.h, in.w, CV_8UC1, m_kernel->phys(in.blk.addr, u64(in.stride) * in.h), in.stride);
        cv::Mat uv(in.h / 2, in.w / 2, CV_8UC2, m_kernel->phys(in.blk.addr_c, u64(in.stride) * in.h / 2), in.stride);
        cv::Mat oy(out.h, out.w, CV_8UC1, m_kernel->phys(out.blk.addr, u64(out.stride) * out.h), out.stride);
        cv::Mat ouv(out.h / 2, out.w / 2, CV_8UC2, m_kernel->phys(out.blk.addr_c, u64(out.stride) * out.h / 2),
                    out.stride);
        auto r = [&](const cv::Mat& m) {
            cv::Mat o;
            // The clone matters for the chroma swap below: without it the unrotated result would
            // share the input's memory, and the merge would write swapped chroma into the input
            // frame.
            if (rot == 0) o = m.clone();
            else cv::rotate(m, o, rot == 1 ? cv::ROTATE_90_CLOCKWISE : rot == 2 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
            return o;
        };
        cv::Mat ruv = r(uv);
        if (swap) {
            std::vector<cv::Mat> ch;
            cv::split(ruv, ch);
            std::swap(ch[0], ch[1]);
            cv::merge(ch, ruv);
        }
        cv::Mat d;
        cv::absdiff(ruv, ouv, d);
        // The sum counts differing luma pixels plus differing chroma bytes, so 0 means identical
        // pictures. countNonZero takes single-channel data, hence the reshape of the two-channel
        // difference.
        return size_t(cv::countNonZero(r(y) != oy)) + size_t(cv::countNonZero(d.reshape(1)));
    }

    const zv_ivps_dev_ops* m_ops = nullptr;
    const zv_ivps_proc_ops* m_proc = nullptr;
    ZV_POOL m_in_pool = 0, m_out_pool = 0;
    // Blocks that TearDown releases under k_test_mod. A test that releases a block itself must not
    // add it here, or the reference would be dropped twice.
    std::vector<u32> m_blocks;
};

// Checks what the probe leaves behind, then the attribute and queue number checks. The same filter
// is refused and then accepted with just rotation and mirror changed, so the refusal can be put
// down to the rotation.
TEST_F(zv_gdc_job, probe_serves_the_nodes_and_refuses_bad_attributes) {
    auto nodes = m_kernel->nodes();
    EXPECT_NE(std::find(nodes.begin(), nodes.end(), "/dev/ivps_gdc0"), nodes.end());
    EXPECT_NE(std::find(nodes.begin(), nodes.end(), "/dev/ivps_gdc31"), nodes.end());
    // both clocks on: the command clock and the core clock
    EXPECT_EQ(m_kernel->clock_enables("core_cmd_clk"), 1);
    EXPECT_EQ(m_kernel->clock_enables("gdc_clk"), 1);
    s32 wq = m_ops->wq_create(m_out_pool);
    ASSERT_GE(wq, 32);
    ZV_IVPS_FILTER_T f{};
    f.eDstPicFormat = 3, f.nDstPicWidth = 256, f.nDstPicHeight = 128, f.nDstPicStride = 256;
    f.u.tGdcCfg.eRotation = 4;
    EXPECT_EQ(m_ops->wq_attr_set(u32(wq), &f), -10);  // rotations above 3 are refused
    f.u.tGdcCfg.eRotation = 1;
    f.u.tGdcCfg.bMirror = 1;
    EXPECT_EQ(m_ops->wq_attr_set(u32(wq), &f), 0);
    EXPECT_TRUE(logged("rotate:1 flip_en:0 bFlip:0 mirror_en:1"));
    u8 table[80];
    EXPECT_EQ(m_proc->get_meshtable(u32(wq), table), 0);
    EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    // 300 lies past the 255 numbers that groups can take, and a bad queue number is answered with
    // the same -10 as a bad attribute.
    EXPECT_EQ(m_proc->get_meshtable(300, table), -10);
}

// A filter's dewarp set-up: a user map needs a card mesh table, a perspective a matrix whose last
// entry is not 0; a channel's output attribute takes aspect mode 0 only. Each refusal is -10 with
// its line, and a refused user map leaves the work queue's mesh as it was.
TEST_F(zv_gdc_job, a_filter_without_its_table_or_matrix_and_an_aspect_mode_are_refused) {
    s32 wq = m_ops->wq_create(m_out_pool);
    ASSERT_GE(wq, 32);
    ZV_IVPS_FILTER_T f{};
    f.bEngage = 1, f.eEngine = 2;
    f.eDstPicFormat = 3, f.nDstPicWidth = 256, f.nDstPicHeight = 128, f.nDstPicStride = 256;
    f.u.tGdcCfg.eDewarpType = ZV_IVPS_DEWARP_MAP_USER;
    ZV_IVPS_MAP_USER_ATTR_T m{};
    m.nMeshWidth = m.nMeshHeight = 16;
    m.nMeshNumH = m.nMeshNumV = 33;
    static s32 pairs[33 * 33 * 2];
    m.pUserMap = reinterpret_cast<u64>(pairs);  // a map, but no table
    // m was zeroed at its declaration, so its table address is still 0, and that is the value the
    // log line reports.
    std::memcpy(f.u.tGdcCfg.u.raw, &m, sizeof(m));
    EXPECT_EQ(m_ops->wq_attr_set(u32(wq), &f), -10);
    EXPECT_TRUE(logged("WQ[" + std::to_string(wq) + "]nPhyAddr(0) is 0!"));
    f.u.tGdcCfg.eDewarpType = ZV_IVPS_DEWARP_PERSPECTIVE;
    // The matrix is row-major with integer entries, 1000000 on the diagonal meaning no change.
    // With 0, 0, 0 in the last row the perspective divisor m6*x + m7*y + m8 would be 0 at every
    // pixel.
    const s64 flat[9] = {1000000, 0, 0, 0, 1000000, 0, 0, 0, 0};
    std::memcpy(f.u.tGdcCfg.tPerspectiveAttr, flat, sizeof(flat));
    EXPECT_EQ(m_ops->wq_attr_set(u32(wq), &f), -10);
    EXPECT_TRUE(logged("WQ[" + std::to_string(wq) + "]nPerspectiveMatrix[8] is 0!"));
    const s64 id[9] = {1000000, 0, 0, 0, 1000000, 0, 0, 0, 1000000};
    std::memcpy(f.u.tGdcCfg.tPerspectiveAttr, id, sizeof(id));
    // Just the last entry differs from the refused matrix, which ties the refusal to it.
    EXPECT_EQ(m_ops->wq_attr_set(u32(wq), &f), 0);
    // a table outside allocated card memory: the set-up's own refusal
    f.u.tGdcCfg.eDewarpType = ZV_IVPS_DEWARP_MAP_USER;
    // With the map cleared and a table address that is not 0, the filter gets past the first check
    // and reaches the one on allocated memory.
    m.pUserMap = 0;
    m.nMeshTablePhyAddr = 0x7000000;
    std::memcpy(f.u.tGdcCfg.u.raw, &m, sizeof(m));
    EXPECT_EQ(m_ops->wq_attr_set(u32(wq), &f), -10);
    EXPECT_TRUE(logged("]mesh customized error! "));
    ivps_grp_attr_ext e{};
    e.type = IVPS_ATTR_CHN;
    e.chn_attr.nDstPicWidth = 256, e.chn_attr.nDstPicHeight = 128, e.chn_attr.nDstPicStride = 256;
    e.chn_attr.eDstPicFormat = 3;
    for (int mode : {1, 2}) {
        e.chn_attr.tAspectRatio.eMode = mode;
        EXPECT_EQ(m_ops->wq_attr_set_ext(u32(wq), &e), -10);
        EXPECT_TRUE(logged("not support aspect mode[" + std::to_string(mode) + "]!"));
    }
    e.chn_attr.tAspectRatio.eMode = 0;
    EXPECT_EQ(m_ops->wq_attr_set_ext(u32(wq), &e), 0);
    EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
}

// Every format pair the driver takes (the frame check's inputs against the filter check's
// outputs: equal, or NV12 and NV21 either way), through the bypass mesh: the input's samples,
// the chroma order swapped between NV12 and NV21.
TEST_F(zv_gdc_job, every_format_pair_the_driver_takes_is_computed) {
    constexpr int W = 256, H = 64;
    const u16 ins[] = {GDC_FMT_NV12, GDC_FMT_NV12_16, GDC_FMT_NV16, GDC_FMT_NV16_16, GDC_FMT_NV21};
    const s32 outs[] = {3, 4, 10, 42, 52};
    size_t pairs = 0;
    for (u16 ic : ins)
        for (s32 og : outs) {
            const u16 oc = zv_pairs::by_sdk(og).code;
            // A nonzero answer means the pair is refused. Asking the driver's own check keeps this
            // loop in step with what wq_sendframe accepts.
            if (gdc_format_check(ic, oc)) continue;  // the pairs the send refuses
            SCOPED_TRACE(std::string(zv_pairs::by_code(ic).name) + " to " + zv_pairs::by_code(oc).name);
            // Both strides are rounded up to a multiple of 128: 256 bytes stay 256, while 320
            // would become 384.
            const u32 si = (zv_pairs::row_bytes(ic, W) + 127) & ~127u, so = (zv_pairs::row_bytes(oc, W) + 127) & ~127u;
            const auto pic = zv_pairs::make_picture(ic, W, H, si);
            u32 blk = zv_pool_getblock(m_in_pool, u32(pic.size()), nullptr, k_test_mod);
            ASSERT_NE(blk, 0u);
            const u64 phys = zv_pool_handle2physaddr(blk);
            std::memcpy(m_kernel->phys(phys, pic.size()), pic.data(), pic.size());
            ivps_frame in{};
            in.format = ic;
            in.w = in.pic_w = W, in.h = in.pic_h = H, in.stride = si;
            in.blk.blk_id = blk, in.blk.addr = phys, in.blk.addr_c = phys + u64(si) * H;
            s32 wq = work_queue(og, W, H, so, 0, 0, 0);
            ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
            ASSERT_TRUE(outputs(wq, 1));
            ivps_frame out = take(wq);
            // The record is checked first because a failed job carries block id 0 and has no
            // picture to read.
            ASSERT_FALSE(eng_rec_failed(&out));
            const uint8_t* got = m_kernel->phys(out.blk.addr, zv_pairs::frame_bytes(oc, so, H));
            ASSERT_NE(got, nullptr);
            // the chroma plane follows the luma plane's rows at a 16-row boundary
            std::vector<uint8_t> flat(zv_pairs::frame_bytes(oc, so, H));
            std::memcpy(flat.data(), got, size_t(so) * H);
            // The chroma is read from its own address and packed straight behind the luma, as the
            // comparison takes a single buffer. With 64 rows, already a multiple of 16, both
            // layouts agree; a height such as 72 would leave a gap in card memory.
            std::memcpy(flat.data() + size_t(so) * H, m_kernel->phys(out.blk.addr_c, flat.size() - size_t(so) * H),
                        flat.size() - size_t(so) * H);
            const auto want = zv_pairs::reference(ic, pic.data(), W, H, si, oc, so, false);
            const auto d = zv_pairs::compare(oc, flat.data(), want, W, H, so, 0, false);
            EXPECT_EQ(d.off, 0u) << d.where;
            zv_pool_releaseblock(out.blk.blk_id, 13);
            // Seven pairs run against an input pool of four blocks, so the input has to go back in
            // each round instead of waiting for TearDown.
            zv_pool_releaseblock(blk, k_test_mod);
            EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
            ++pairs;
        }
    // Five equal pairs plus NV12 to NV21 and back make 7 of the 25 combinations. The count keeps
    // the test from passing when the check above refuses too much.
    EXPECT_EQ(pairs, 7u);
}

// A tile the model cannot compute fails its job: the reader's record says so, the output block
// goes back, one line is logged, and a dewarp answers -128; the next job runs.
TEST_F(zv_gdc_job, a_tile_the_engine_cannot_compute_fails_its_job) {
    s32 wq = work_queue(3, 256, 128, 256, 0, 0, 0);
    ivps_frame in = frame(256, 128);
    // The sequence number travels from the input to the output record, so the failed record can be
    // matched to this very job.
    in.seq_num = 9;
    // The fault is armed before the send and used up by one job: the second send below succeeds
    // without anything being reset.
    ASSERT_EQ(m_model->control("gdc.fault_next", "1"), "ok");
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
    ASSERT_TRUE(outputs(wq, 1));
    ivps_frame rec = take(wq);
    EXPECT_TRUE(eng_rec_failed(&rec));
    EXPECT_EQ(rec.seq_num, 9u);
    EXPECT_EQ(rec.blk.blk_id, 0u);
    EXPECT_EQ(log_count("job not computed by the engine"), 1u);
    EXPECT_EQ(zv_pool_checkref(in.blk.blk_id), 1u) << "the input's own reference only";
    in.seq_num = 10;
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
    ASSERT_TRUE(outputs(wq, 1));
    ivps_frame good = take(wq);
    EXPECT_FALSE(eng_rec_failed(&good));
    EXPECT_EQ(rotated_mismatch(in, good, 0, false), 0u);
    zv_pool_releaseblock(good.blk.blk_id, 13);
    EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);

    // The same fault is now tried on a group, where the result comes back as the return value of
    // the call instead of a record.
    s32 g = ZV_GDC_GrpAlloc();
    ASSERT_GE(g, 1);
    u32 blk = zv_pool_getblock(m_out_pool, 256 * 128 * 3 / 2, nullptr, k_test_mod);
    ASSERT_NE(blk, 0u);
    m_blocks.push_back(blk);
    ZV_VIDEO_FRAME_T src{}, dst{};
    src.u32Width = dst.u32Width = 256;
    src.u32Height = dst.u32Height = 128;
    src.enImgFormat = dst.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
    src.u32PicStride[0] = src.u32PicStride[1] = dst.u32PicStride[0] = dst.u32PicStride[1] = 256;
    src.u64PhyAddr[0] = in.blk.addr;
    src.u64PhyAddr[1] = in.blk.addr_c;
    // Only the luma address is given. The second one stays 0, which puts the chroma right behind
    // the luma.
    dst.u64PhyAddr[0] = zv_pool_handle2physaddr(blk);
    ZV_IVPS_GDC_CFG_T cfg{};
    cfg.eDewarpType = ZV_IVPS_DEWARP_PERSPECTIVE;
    const s64 id[9] = {1000000, 0, 0, 0, 1000000, 0, 0, 0, 1000000};
    std::memcpy(cfg.tPerspectiveAttr, id, sizeof(id));
    ASSERT_EQ(m_model->control("gdc.fault_next", "1"), "ok");
    EXPECT_EQ(ZV_GDC_Dewarp(u32(g), &src, &dst, &cfg), -128);
    // The repeated call has the same arguments, so its success shows that the failed job left the
    // group usable.
    EXPECT_EQ(ZV_GDC_Dewarp(u32(g), &src, &dst, &cfg), 0);
    EXPECT_EQ(ZV_GDC_GrpRelease(g), 0);
}

// A job's input kept in the backup fifo: the fifo's count and depth, then the frame, at debug.
TEST_F(zv_gdc_job, the_backup_push_logs_its_lines) {
    s32 wq = work_queue(3, 256, 128, 256, 0, 0, 0);
    ivps_grp_attr_ext e{};
    e.type = IVPS_ATTR_BACKUP_ENABLE;
    e.backup_cnt = 3;
    ASSERT_EQ(m_ops->wq_attr_set_ext(u32(wq), &e), 0);
    ivps_frame in = frame(256, 128);
    in.seq_num = 12;
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
    ASSERT_TRUE(outputs(wq, 1));
    zv_pool_releaseblock(take(wq).blk.blk_id, 13);
    // This is the queue's first frame, so the logged count is 0 while the depth is the 3 set
    // above. Level 7 is the kernel's debug level.
    EXPECT_EQ(log_level("fifo_count:0 backup_fifo_depth:3"), 7);
    EXPECT_EQ(log_level("push_data seq:12"), 7);
    EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
}

// Both enable counts start at 1 and must fall to 0, so the driver has to disable each clock as
// often as it enabled it. The test takes no pool blocks, which leaves TearDown nothing to release
// after the unload.
TEST_F(zv_gdc_job, remove_gives_both_clocks_back) {
    ASSERT_EQ(m_kernel->clock_enables("core_cmd_clk"), 1);
    ASSERT_EQ(m_kernel->clock_enables("gdc_clk"), 1);
    m_kernel->unload();
    EXPECT_EQ(m_kernel->clock_enables("gdc_clk"), 0);
    EXPECT_EQ(m_kernel->clock_enables("core_cmd_clk"), 0);
}

// Runs each rotation once, with one job that also asks for the other chroma order, and compares
// every sample with OpenCV's result. Each round checks that the input's reference came back before
// its queue is destroyed.
TEST_F(zv_gdc_job, jobs_rotate_and_swap_chroma_like_opencv) {
    struct job {
        s32 gfmt;
        int rot;
    } jobs[] = {{3, 0}, {3, 1}, {4, 2}, {3, 3}};
    for (auto& j : jobs) {
        SCOPED_TRACE(j.rot);
        // Rotations 1 and 3 have the low bit set and exchange the sides, so 256x128 becomes
        // 128x256. The output stride stays 256, which leaves half of each row unused in those
        // cases.
        u32 w = 256, h = 128, ow = (j.rot & 1) ? h : w, oh = (j.rot & 1) ? w : h;
        s32 wq = work_queue(j.gfmt, ow, oh, 256, j.rot, 0, 0);
        ivps_frame in = frame(w, h);
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
        ASSERT_TRUE(outputs(wq, 1));
        ivps_frame out = take(wq);
        EXPECT_EQ(out.w, ow);
        EXPECT_EQ(out.h, oh);
        EXPECT_EQ(out.format, j.gfmt == 4 ? GDC_FMT_NV21 : GDC_FMT_NV12);
        EXPECT_EQ(rotated_mismatch(in, out, j.rot, j.gfmt == 4), 0u);
        zv_pool_releaseblock(out.blk.blk_id, 13);
        EXPECT_EQ(zv_pool_checkref(in.blk.blk_id), 1u);  // only the test's own reference is left
        EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    }
    EXPECT_NE(m_model->control("", "").find("gdc.faults=0"), std::string::npos);
}

// Arms a stall, sends one frame and expects a single restart followed by a complete picture. The
// driver's reset count and the model's stall count must both be 1.
TEST_F(zv_gdc_job, a_stalled_tile_is_restarted_once_and_the_frame_completes) {
    s32 wq = work_queue(3, 256, 128, 256, 2, 0, 0);
    // The counts are read before the stall is armed, since the lines may already have changed
    // during boot; the checks below look at the difference.
    const int rst0 = m_kernel->reset_toggles("gdc_rst0"), rst1 = m_kernel->reset_toggles("gdc_rst1");
    ASSERT_EQ(m_model->control("gdc.stall_lines", "20"), "ok");
    ivps_frame in = frame(256, 128);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &in), 0);
    ASSERT_TRUE(outputs(wq, 1));
    ivps_frame out = take(wq);
    EXPECT_EQ(g_gdcdev.reset_cnt, 1u);
    EXPECT_TRUE(logged("RST,cnt=1"));
    // the restart pulsed both reset lines (asserted and released: an even count of changes)
    for (auto [name, before] : {std::pair{"gdc_rst0", rst0}, std::pair{"gdc_rst1", rst1}}) {
        const int now = m_kernel->reset_toggles(name);
        EXPECT_GE(now, before + 2) << name;
        EXPECT_EQ(now % 2, 0) << name << " left asserted";
    }
    EXPECT_NE(m_model->control("", "").find("gdc.stalls=1"), std::string::npos);
    // The whole picture is compared, so neither the rows from before the stall nor those from
    // after the restart may differ from an undisturbed run.
    EXPECT_EQ(rotated_mismatch(in, out, 2, false), 0u);
    zv_pool_releaseblock(out.blk.blk_id, 13);
    EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
}

// Argument 1 suspends and 0 resumes. Frame a is sent before the suspend and must be finished when
// that call returns; frame b is sent while suspended and must wait in the input fifo until the
// resume.
TEST_F(zv_gdc_job, suspend_waits_for_the_running_job_and_resume_starts_the_queued_one) {
    s32 wq = work_queue(3, 256, 128, 256, 0, 0, 0);
    ASSERT_EQ(m_model->control("gdc.delay_us", "20000"), "ok");  // the first job is still running at suspend
    ivps_frame a = frame(256, 128), b = frame(256, 128);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &a), 0);
    ASSERT_EQ(m_ops->runtime_suspend(u32(wq), 1), 0);
    EXPECT_EQ(g_gdcdev.started, 0);
    EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 1) << "suspend returns once the running job is done";
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &b), 0);  // queued, not started
    EXPECT_EQ(m_proc->infifo_used_num(u32(wq)), 1);
    // The space after the digit is part of the match, so that a count such as 10 does not pass for
    // 1.
    EXPECT_NE(m_model->control("", "").find("gdc.starts=1 "), std::string::npos) << m_model->control("", "");
    ASSERT_EQ(m_ops->runtime_suspend(u32(wq), 0), 0);
    // Two records are awaited because the first was left in the fifo during the suspend.
    ASSERT_TRUE(outputs(wq, 2));
    for (int k = 0; k < 2; k++) zv_pool_releaseblock(take(wq).blk.blk_id, 13);
    EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
}

// ---- entry points for kernel modules ----

ZV_VIDEO_FRAME_T global(const ivps_frame& f, s32 fmt) {
    // Describes the same memory in the structure the group calls take. No reference is added, so
    // the frame's block must stay held while the result is in use. The format is passed separately
    // because these calls number formats differently from ivps_frame.
    ZV_VIDEO_FRAME_T g{};
    g.u32Width = f.w;
    g.u32Height = f.h;
    g.enImgFormat = static_cast<ZV_IMG_FORMAT_E>(fmt);
    g.u32PicStride[0] = g.u32PicStride[1] = f.stride;
    g.u64PhyAddr[0] = f.blk.addr;
    g.u64PhyAddr[1] = f.blk.addr_c;
    g.u32BlkId[0] = f.blk.blk_id;
    return g;
}

// Fills the group table, empties it again and then tries numbers outside the range and numbers not
// allocated. The order matters: the -11 cases rely on every group having been released.
TEST_F(zv_gdc_job, groups_allocate_to_255_and_every_call_checks_the_group) {
    std::vector<s32> grps;
    for (int k = 0; k < 255; k++) {
        s32 g = ZV_GDC_GrpAlloc();
        // Groups are handed out from 1 upwards without gaps, so the 255th call returns 255 and the
        // next one finds none left.
        ASSERT_EQ(g, k + 1);
        grps.push_back(g);
    }
    EXPECT_EQ(ZV_GDC_GrpAlloc(), -17);
    EXPECT_TRUE(logged("[GDC]all the WQs is in busy!"));
    for (s32 g : grps) ASSERT_EQ(ZV_GDC_GrpRelease(g), 0) << g;
    ZV_IVPS_GDC_CFG_T cfg{};
    ZV_GDC_OUT_DESC_T out{256, 128, 256, 3, {}};
    ZV_IVPS_CROP_INFO_T crop{};
    ZV_VIDEO_FRAME_T f{};
    // 0 and 256 are the neighbours of the valid range 1 to 255. They give -4, while a number in
    // range that is not allocated gives -11.
    for (u32 g : {0u, 256u}) {
        EXPECT_EQ(ZV_GDC_GrpRelease(s32(g)), -4);
        EXPECT_EQ(ZV_GDC_GrpAttrSet(g, &cfg, &out), -4);
        EXPECT_EQ(ZV_GDC_SendFrame(g, &f, nullptr), -4);
        EXPECT_EQ(ZV_GDC_SetGrpCrop(g, &crop), -4);
        EXPECT_EQ(ZV_GDC_CallbackUnRegister(g, 0), -4);
        EXPECT_EQ(ZV_GDC_Dewarp(g, &f, &f, &cfg), -4);
    }
    EXPECT_TRUE(logged("Invalid GDC Chn: 256"));
    // a released group is not allocated: -11 everywhere, Release included
    EXPECT_EQ(ZV_GDC_GrpRelease(7), -11);
    EXPECT_EQ(ZV_GDC_GrpAttrSet(7, &cfg, &out), -11);
    // The callback here is a valid one because a null callback is answered with -11 too, which
    // would hide the check on the group.
    EXPECT_EQ(ZV_GDC_CallbackRegister(7, 0, [](u32, void*) {}, this), -11);
    EXPECT_EQ(ZV_GDC_Dewarp(7, &f, &f, &cfg), -11);
}

// Sends one frame through a group and waits for its callback instead of polling a fifo. The
// input's reference is checked last, since it is dropped only after the callback has run.
TEST_F(zv_gdc_job, the_callback_gets_the_output_block) {
    s32 g = ZV_GDC_GrpAlloc();
    ASSERT_GE(g, 1);
    // GrpAlloc takes no pool, unlike wq_create, so the group is told where its output blocks come
    // from before the first frame. The group number serves as the queue number in the ops calls.
    ivps_grp_attr_ext pool{};
    pool.type = IVPS_ATTR_PRIVATE_POOL;
    pool.pool.ePoolSrc = 1;
    pool.pool.PoolId = m_out_pool;
    ASSERT_EQ(m_ops->wq_attr_set_ext(u32(g), &pool), 0);
    ZV_IVPS_GDC_CFG_T cfg{};
    cfg.eRotation = 2;
    ZV_GDC_OUT_DESC_T out{256, 128, 256, 3, {}};
    ASSERT_EQ(ZV_GDC_GrpAttrSet(u32(g), &cfg, &out), 0);
    // The callback may run on another thread, hence the atomics. It has no captures, so that it
    // converts to a plain function pointer, and it reaches this state through its data argument.
    struct seen {
        std::atomic<int> calls{0};
        std::atomic<u32> blk{0};
        std::atomic<u64> phys{0};
    } s;
    auto cb = [](u32 blk, void* data) {
        auto* p = static_cast<seen*>(data);
        p->blk = blk;
        p->phys = zv_pool_handle2physaddr(blk);  // held during the call
        // The counter goes up last: a waiter that sees 1 also sees the block and the address
        // stored before it.
        ++p->calls;
    };
    EXPECT_EQ(ZV_GDC_CallbackRegister(u32(g), 5, cb, &s), -4);
    EXPECT_EQ(ZV_GDC_CallbackRegister(u32(g), 0, nullptr, &s), -11);
    ASSERT_EQ(ZV_GDC_CallbackRegister(u32(g), 0, cb, &s), 0);
    ivps_frame in = frame(256, 128);
    ZV_VIDEO_FRAME_T gf = global(in, 3);
    ASSERT_EQ(ZV_GDC_SendFrame(u32(g), &gf, nullptr), 0);
    for (int i = 0; i < 60000 && s.calls == 0; i++) ZV_OSAL_TM_msleep(1);
    ASSERT_EQ(s.calls, 1);
    EXPECT_NE(s.blk, 0u);
    EXPECT_NE(s.phys, 0u);
    // the input's reference goes once the completion has handed the output over
    for (int i = 0; i < 60000 && zv_pool_checkref(in.blk.blk_id) != 1u; i++) ZV_OSAL_TM_msleep(1);
    EXPECT_EQ(zv_pool_checkref(in.blk.blk_id), 1u);
    EXPECT_EQ(ZV_GDC_CallbackUnRegister(u32(g), 0), 0);
    EXPECT_EQ(ZV_GDC_GrpRelease(g), 0);
}

// EIS frames of a group: the matrix and the grid come from the input block's EIS area; a grid is
// used only in allocated card memory (elsewhere the frame runs without it, with a log line).
TEST_F(zv_gdc_job, eis_frames_use_the_grid_only_in_allocated_memory) {
    constexpr u32 w = 256, h = 128;
    s32 g = ZV_GDC_GrpAlloc();
    ASSERT_GE(g, 1);
    ivps_grp_attr_ext pool{};
    pool.type = IVPS_ATTR_PRIVATE_POOL;
    pool.pool.ePoolSrc = 1;
    pool.pool.PoolId = m_out_pool;
    ASSERT_EQ(m_ops->wq_attr_set_ext(u32(g), &pool), 0);
    ZV_IVPS_GDC_CFG_T cfg{};
    ZV_GDC_OUT_DESC_T out{w, h, w, 3, {}};
    ASSERT_EQ(ZV_GDC_GrpAttrSet(u32(g), &cfg, &out), 0);
    struct seen {
        std::atomic<int> calls{0};
        std::vector<u8> luma;
        quil::kern::kernel* k;
    } s;
    s.k = m_kernel.get();
    auto cb = [](u32 blk, void* data) {
        auto* p = static_cast<seen*>(data);
        const u8* y = p->k->phys(zv_pool_handle2physaddr(blk), w * h);
        // The picture is copied during the call, as the block is not held for the test afterwards.
        // The plain vector is published by the counter increase that follows.
        p->luma.assign(y, y + w * h);
        ++p->calls;
    };
    ASSERT_EQ(ZV_GDC_CallbackRegister(u32(g), 0, cb, &s), 0);
    ivps_frame in = frame(w, h);
    ZV_VIDEO_FRAME_T gf = global(in, 3);
    // Sends one frame with the given EIS area and returns the resulting luma. The counter is read
    // before the send so that a fast completion is not missed, and frames go one at a time because
    // each callback overwrites the same vector.
    auto run = [&](const u64 (&eis)[10]) {
        const int before = s.calls;
        EXPECT_EQ(ZV_GDC_SendFrameEis(u32(g), &gf, 1, eis), 0);
        for (int i = 0; i < 60000 && s.calls == before; i++) ZV_OSAL_TM_msleep(1);
        EXPECT_EQ(s.calls, before + 1);
        return s.luma;
    };
    u64 identity[10] = {};
    const s32 m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Nine 32-bit entries fill bytes 40 to 75 of the 80-byte area. They are plain integers with 1
    // on the diagonal, not the 1000000 used for a perspective.
    std::memcpy(reinterpret_cast<u8*>(identity) + 40, m, sizeof(m));
    const std::vector<u8> plain = run(identity);
    ASSERT_EQ(plain.size(), size_t(w) * h);

    // a grid moving every node 8 pixels to the right, 32-pixel cells
    auto fill = [](u8* grid) {
        std::memset(grid, 0, GDC_MESH_STRIDE);
        for (u32 r = 0; r < GDC_MESH_NODES; r++)
            for (u32 c = 0; c < 36; c++) {
                // Moves are in 1/1024 pixel, so 8 pixels are 8192. The horizontal move sits in the
                // low 32 bits and the vertical one, 0 here, in the high 32. The cast to u32 would
                // keep a negative move from spilling into the high half.
                const u64 v = u64(u32(8 * 1024));
                // A row holds 36 nodes of 16 bytes: row 1, column 2 lies at (36 + 2) * 16 = 608.
                // The upper 8 bytes of each node stay 0 from the memset.
                std::memcpy(grid + (r * 36 + c) * 16, &v, 8);
            }
    };
    // Fills the EIS area for a grid: byte 0 set to 1, the cell width and height at bytes 16 and
    // 18, and the grid's address at byte 24. The address is a pointer in this process, for card
    // memory as well. The matrix at byte 40 is left 0.
    auto grid_eis = [](const void* grid, u64 (&e)[10]) {
        std::memset(e, 0, sizeof(e));
        u8* b = reinterpret_cast<u8*>(e);
        b[0] = 1;
        const u16 cell = 32;
        std::memcpy(b + 16, &cell, 2);
        std::memcpy(b + 18, &cell, 2);
        const u64 addr = u64(reinterpret_cast<uintptr_t>(grid));
        std::memcpy(b + 24, &addr, 8);
    };
    std::vector<u8> outside(GDC_MESH_STRIDE);  // test memory, not the card's
    fill(outside.data());
    u64 e[10];
    grid_eis(outside.data(), e);
    // The frame is not refused: it comes out equal to the one run with the identity matrix.
    EXPECT_EQ(run(e), plain);
    EXPECT_TRUE(logged("is not allocated memory, frame runs without it"));

    u32 gb = zv_pool_getblock(m_out_pool, GDC_MESH_STRIDE, nullptr, k_test_mod);
    ASSERT_NE(gb, 0u);
    // The grid's block stays referenced until TearDown, so the memory still counts as allocated
    // when the frame runs.
    m_blocks.push_back(gb);
    u8* grid = m_kernel->phys(zv_pool_handle2physaddr(gb), GDC_MESH_STRIDE);
    fill(grid);
    grid_eis(grid, e);
    const std::vector<u8> moved = run(e);
    ASSERT_EQ(moved.size(), plain.size());
    // the picture read 8 pixels further right, away from the right edge
    size_t off = 0;
    for (u32 y = 0; y < h; y++)
        for (u32 x = 0; x + 8 < w - 16; x++) off += moved[y * w + x] != plain[y * w + x + 8];
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(ZV_GDC_CallbackUnRegister(u32(g), 0), 0);
    EXPECT_EQ(ZV_GDC_GrpRelease(g), 0);
}

// Dewarps into a buffer of the caller, from NV12 to NV21, and then changes one setting at a time
// to get the refusals. The call returns after the job is done, so the output can be compared at
// once.
TEST_F(zv_gdc_job, dewarp_nv12_to_nv21_and_refused_types) {
    s32 g = ZV_GDC_GrpAlloc();
    ASSERT_GE(g, 1);
    ivps_frame in = frame(256, 128);
    u32 blk = zv_pool_getblock(m_out_pool, 256 * 128 * 3 / 2, nullptr, k_test_mod);
    ASSERT_NE(blk, 0u);
    m_blocks.push_back(blk);
    ivps_frame outf = in;
    outf.blk.blk_id = 0;
    outf.blk.addr = zv_pool_handle2physaddr(blk);
    outf.blk.addr_c = 0;  // below the luma plane
    ZV_VIDEO_FRAME_T src = global(in, 3), dst = global(outf, 4);
    dst.u64PhyAddr[1] = 0;
    ZV_IVPS_GDC_CFG_T cfg{};
    cfg.eDewarpType = ZV_IVPS_DEWARP_PERSPECTIVE;
    const s64 id[9] = {1000000, 0, 0, 0, 1000000, 0, 0, 0, 1000000};
    std::memcpy(cfg.tPerspectiveAttr, id, sizeof(id));
    ASSERT_EQ(ZV_GDC_Dewarp(u32(g), &src, &dst, &cfg), 0);
    // The destination gave 0 as its chroma address, so the chroma is looked for where the driver
    // must have put it: 32768 bytes after the luma.
    outf.blk.addr_c = outf.blk.addr + 256 * 128;
    outf.format = GDC_FMT_NV21;
    EXPECT_EQ(rotated_mismatch(in, outf, 0, true), 0u);

    cfg.eDewarpType = ZV_IVPS_DEWARP_LDC;
    EXPECT_EQ(ZV_GDC_Dewarp(u32(g), &src, &dst, &cfg), -10);
    EXPECT_TRUE(logged("eDewarpType:3 is not support!"));
    cfg.eDewarpType = ZV_IVPS_DEWARP_PERSPECTIVE;
    ZV_VIDEO_FRAME_T deep = dst;
    deep.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR_10BIT_P101010;
    EXPECT_EQ(ZV_GDC_Dewarp(u32(g), &src, &deep, &cfg), -10);
    EXPECT_TRUE(logged("err dst format:40 not support!"));
    EXPECT_TRUE(logged("format check fail! srcFormat:3, dstFormat:40"));
    s64 zero[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    std::memcpy(cfg.tPerspectiveAttr, zero, sizeof(zero));
    EXPECT_EQ(ZV_GDC_Dewarp(u32(g), &src, &dst, &cfg), -10);
    EXPECT_EQ(ZV_GDC_GrpRelease(g), 0);
}

// Lets a dewarp time out while its tile is held back, waits until the engine is free, and then
// shows that a later job runs and that the first output buffer is no longer touched.
TEST_F(zv_gdc_job, a_dewarp_that_times_out_is_cancelled_and_writes_no_more) {
    s32 g = ZV_GDC_GrpAlloc();
    ASSERT_GE(g, 1);
    // two tiles: the first is written at its start, the second would follow its interrupt
    const u32 w = 1536, h = 1152;
    // A frame takes 1536 * 1152 * 3 / 2 = 2654208 bytes, more than the fixture's 1 MiB blocks
    // hold. The three blocks are the input, the cancelled job's output and the next job's output.
    ZV_POOL big = make_pool(u64(w) * h * 3 / 2, 3);
    u32 ib = zv_pool_getblock(big, u64(w) * h * 3 / 2, nullptr, k_test_mod), ob = zv_pool_getblock(big, u64(w) * h * 3 / 2, nullptr, k_test_mod);
    u32 ob2 = zv_pool_getblock(big, u64(w) * h * 3 / 2, nullptr, k_test_mod);
    ASSERT_TRUE(ib && ob && ob2);
    m_blocks.push_back(ib);
    m_blocks.push_back(ob);
    m_blocks.push_back(ob2);
    ZV_VIDEO_FRAME_T src{}, dst{};
    src.u32Width = dst.u32Width = w;
    src.u32Height = dst.u32Height = h;
    src.enImgFormat = dst.enImgFormat = ZV_FORMAT_YUV420_SEMIPLANAR;
    src.u32PicStride[0] = src.u32PicStride[1] = dst.u32PicStride[0] = dst.u32PicStride[1] = w;
    src.u64PhyAddr[0] = zv_pool_handle2physaddr(ib);
    src.u64PhyAddr[1] = src.u64PhyAddr[0] + u64(w) * h;
    src.u32BlkId[0] = ib;
    dst.u64PhyAddr[0] = zv_pool_handle2physaddr(ob);
    u8* out = m_kernel->phys(dst.u64PhyAddr[0], u64(w) * h * 3 / 2);
    ZV_IVPS_GDC_CFG_T cfg{};
    cfg.eDewarpType = ZV_IVPS_DEWARP_PERSPECTIVE;
    const s64 id[9] = {1000000, 0, 0, 0, 1000000, 0, 0, 0, 1000000};
    std::memcpy(cfg.tPerspectiveAttr, id, sizeof(id));
    // The first tile's interrupt is held back long after the time-out, so the tile stays under
    // way (a busy machine may end its rows late) until the watchdog has taken the engine off it.
    ASSERT_EQ(m_model->control("gdc.delay_us", "10000000"), "ok");
    // 300 ms runs out long before the 10 s delay set above. The limit is a global of the driver,
    // so it is put back right after the call for the second dewarp to have its usual time.
    g_gdc_dewarp_timeout_ms = 300;
    EXPECT_EQ(ZV_GDC_Dewarp(u32(g), &src, &dst, &cfg), -110);
    g_gdc_dewarp_timeout_ms = 10000;
    // the skeleton's watchdog takes the engine off the cancelled job
    for (int i = 0; i < 60000 && g_gdcdev.cur_wq != ENG_NO_WQ; i++) ZV_OSAL_TM_msleep(1);
    EXPECT_EQ(g_gdcdev.cur_wq, ENG_NO_WQ);
    EXPECT_NE(m_model->control("", "").find("gdc.irqs=0 "), std::string::npos)
        << "the stopped tile raised its interrupt: " << m_model->control("", "");
    EXPECT_NE(m_model->control("", "").find("gdc.busy=0"), std::string::npos) << m_model->control("", "");
    // From here nothing of the cancelled job is written, not even once the engine has run the
    // next job to its end.
    std::memset(out, 0x5A, u64(w) * h * 3 / 2);
    // The delay is removed first, or the next job's tiles would be held back for 10 s each as
    // well.
    ASSERT_EQ(m_model->control("gdc.delay_us", "0"), "ok");
    ZV_VIDEO_FRAME_T dst2 = dst;
    // The next job writes to a block of its own, so a changed byte in the first buffer can come
    // only from the cancelled one.
    dst2.u64PhyAddr[0] = zv_pool_handle2physaddr(ob2);
    EXPECT_EQ(ZV_GDC_Dewarp(u32(g), &src, &dst2, &cfg), 0) << "the engine serves the next job";
    size_t written = 0;
    for (u64 k = 0; k < u64(w) * h * 3 / 2; k++) written += out[k] != 0x5A;
    EXPECT_EQ(written, 0u);
    // A dewarp reports through its return value, and neither the cancelled nor the finished one
    // may leave a record in the group's output fifo.
    EXPECT_EQ(m_proc->outfifo_used_num(u32(g)), 0);
    EXPECT_TRUE(logged("wait event interrupt fail! ret:-110"));
}

}  // namespace
