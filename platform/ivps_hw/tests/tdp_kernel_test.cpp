// zv_tdp's job programming inside a card kernel of the test process, on the TDP model and the
// base module's command DMA: passes written by the CPU (chip type 1) and chained by the command
// DMA (chip type 2), pixels checked against the test's own reference (and OpenCV's rotate and
// flip where it is built).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quil_hw.hpp"
#include "zv_fbc_frames.hpp"
#include "zv_kernel_fixture.hpp"
#include "quil_kernel.hpp"
#include "quil_tdp_hw.hpp"
#include "zv_tdp_drv.h"

#ifdef QUIL_TDP_TEST_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Bit 15 marks the YUV codes and bit 14 exchanges the two outer components: NV21 is NV12 with
// 0x4000 added. The RGB codes use neither bit here, and the packed-format tests set bit 14 on them
// themselves for the blue-first forms.
constexpr u16 NV12 = 0x800A, NV21 = 0xC00A, RGB888 = 9, RGB565 = 8, ARGB8888 = 3;

// One allocation seen from both sides: `phys` is what goes into frame records and overlay
// addresses, `virt` is what the test reads and writes. The fixture frees it, so copies of a buffer
// do not own it.
struct buffer {
    u64 phys = 0;
    void* virt = nullptr;
    u32 size = 0;
    uint8_t* bytes() const { return static_cast<uint8_t*>(virt); }
};

// A picture in card memory and the frame record that describes it.
struct picture {
    // `stride` is in bytes for each format, also for packed RGB and 10-bit rows, so an RGB888
    // picture 64 pixels wide needs at least 192.
    u16 format;
    u32 w, h, stride;
    buffer mem;
    u64 luma() const { return mem.phys; }
    // Chroma follows luma directly and has the same stride. For 64 x 32 NV12 with stride 64 it
    // starts 2048 bytes in.
    u64 chroma() const { return mem.phys + static_cast<u64>(stride) * h; }
    // The mask drops bit 14 so that blue-first codes such as 0x4009 still count as RGB, and the
    // second test rejects the codes with bit 15. The bitmap code 0x1F is above RGB888 and so is
    // not RGB here.
    bool rgb() const { return (format & 0x3FFF) <= RGB888 && !(format & 0x8000); }
    bool yuv422() const { return format >= 0x800D && format <= 0x800F; }
    // 4:2:2 chroma has as many rows as luma and 4:2:0 half as many. With stride 64 and 32 rows
    // that is 4096 bytes against 3072, while packed RGB has the one plane of stride x h.
    u32 size() const { return rgb() ? stride * h : yuv422() ? stride * h * 2 : stride * h * 3 / 2; }
    uint8_t* y_row(u32 y) const { return mem.bytes() + static_cast<size_t>(y) * stride; }
    uint8_t* c_row(u32 y) const { return mem.bytes() + static_cast<size_t>(stride) * h + static_cast<size_t>(y) * stride; }
    // The record describes the whole picture: picture size equals frame size and the crop fields
    // stay zero. A test that needs a crop sets it in the attribute or changes the returned copy.
    ivps_frame frame() const {
        ivps_frame f{};
        f.format = format;
        f.w = static_cast<u16>(w), f.h = static_cast<u16>(h), f.pic_w = f.w, f.pic_h = f.h;
        f.stride = stride;
        f.blk.addr = luma();
        f.blk.addr_c = rgb() ? 0 : chroma();
        return f;
    }
};

// The parameter is the chip type handed to tdp_core_init: 1 has the CPU write the passes, 0 has
// the command DMA chain them. Each case runs with a newly built fixture, so attributes and cores
// start zeroed in every test.
class tdp_kernel : public zv_test::model_kernel_fixture<quil::hw::tdp::model>, public ::testing::WithParamInterface<u8> {
protected:
    void SetUp() override {
        boot_model("zv_tdp_test", {"zv_cmm.cmmpool=anonymous,0,0x50000000,256M"}, false, quil::hw::tdp::install);
        // A failed ASSERT inside boot_model returns from that function alone, so the failure has
        // to be looked up here before the registers are touched.
        ASSERT_FALSE(HasFatalFailure());
        // these cases drive the cores themselves: the driver probed on the model gives them up
        ASSERT_TRUE(g_tdpinfo.probed);
        // The probed driver must let go of the cores first. Otherwise it and the test would both
        // program the same registers and both react to the end interrupts.
        ASSERT_EQ(eng_remove(&g_tdpinfo), 0);
        for (u16 n = 0; n < 2; ++n) {
            m_regs[n] = ZV_OSAL_DEV_ioremap_nocache(quil::hw::tdp::core_phys + 0x1000u * n, 0x1000);
            ASSERT_NE(m_regs[n], nullptr);
            // Each core gets its own 4 KiB register window, 0x1000 apart, and is bound to its own
            // attribute and work queue number. Tests can thus prepare core 0 and core 1
            // independently.
            ASSERT_EQ(tdp_core_init(&m_core[n], n, m_regs[n], cpu_mode()), 0);
            tdpdev_init(m_regs[n]);
            // The core keeps a pointer, not a copy. A test that changes m_attr[n] changes what the
            // next start reads, and what the driver writes back into the attribute can be checked
            // there.
            m_core[n].attr = &m_attr[n];
            m_core[n].cur_wq = n;
        }
        // Set last, so TearDown calls tdp_core_exit only when both cores went through their
        // initialisation. An ASSERT that fails earlier leaves it false.
        m_ready = true;
    }
    void TearDown() override {
        // The order matters: the cores give up their resources first, then the pictures they
        // worked on are freed, and the base fixture goes last because both earlier steps still
        // call into the kernel it booted.
        if (m_ready)
            for (auto& c : m_core) tdp_core_exit(&c);
        for (auto& b : m_bufs) ZV_OSAL_MemFree(b.phys, b.virt);
        m_bufs.clear();
        model_kernel_fixture::TearDown();
    }
    u8 cpu_mode() const { return GetParam(); }
    buffer alloc(u32 size, uint8_t fill = 0) {
        buffer b;
        b.size = size;
        // EXPECT is used because an ASSERT cannot return from a function that has a result. If the
        // allocation gives no mapping, the fill is skipped and the test is already marked as
        // failed.
        EXPECT_EQ(ZV_OSAL_MemAlloc(&b.phys, &b.virt, size, 128, "tdp_test"), 0);
        if (b.virt) std::memset(b.virt, fill, size);
        m_bufs.push_back(b);
        return b;
    }
    // Fills a picture with a pattern that depends on x, y and the seed. The x * y term keeps rows
    // from being plain shifts of each other, so a wrong row, column or turn shows up. At (8, 8)
    // with seed 1 a luma byte is 56 + 104 + 31 + 8 = 199.
    picture make(u16 format, u32 w, u32 h, u32 stride, unsigned seed) {
        picture p{format, w, h, stride, {}};
        p.mem = alloc(p.size());
        // RGB rows are filled over the whole stride, since each pixel takes several bytes. YUV
        // rows are filled up to w and keep zeros in the padding, which the compressed output test
        // relies on when it compares the padded width.
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < (p.rgb() ? stride : w); ++x)
                p.y_row(y)[x] = static_cast<uint8_t>((x * 7 + y * 13 + seed * 31 + ((x * y) >> 3)) & 0xFF);
        if (!p.rgb())
            for (u32 y = 0; y < (p.yuv422() ? h : h / 2); ++y)
                for (u32 x = 0; x < w; ++x) p.c_row(y)[x] = static_cast<uint8_t>((x * 5 + y * 11 + seed * 17 + 64) & 0xFF);
        return p;
    }
    // The default fill is a recognisable non-zero byte, so output that a pass failed to write does
    // not pass for black pixels.
    picture blank(u16 format, u32 w, u32 h, u32 stride, uint8_t fill = 0xAA) {
        picture p{format, w, h, stride, {}};
        p.mem = alloc(p.size(), fill);
        return p;
    }
    u32 reg(unsigned core, u32 off) const { return *reinterpret_cast<volatile u32*>(static_cast<uint8_t*>(m_regs[core]) + off); }
    // Looks a counter up in the joined status texts of the model and the board, reading the digits
    // after "key=". A key that is not found reads as 0, so a misspelt name looks like a counter
    // that stays at zero. Tests mostly compare a value before and after a job.
    unsigned long figure(const std::string& key) const {
        std::string all = m_model->control("", "") + " " + m_board->control("", "");
        size_t at = all.find(key + "=");
        return at == std::string::npos ? 0 : std::stoul(all.substr(at + key.size() + 1));
    }
    // Waits for the job's end interrupt, replaying stored passes in CPU command mode as the
    // interrupt handler does; false on a bus error or when the job never ends (bounded).
    bool finish(unsigned core, int timeout_ms = 20000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < until) {
            u32 st = reg(core, TDP_INT_STATUS);
            // Bits 2 and 3 end the wait as a failure. The status is left uncleared, so a test can
            // still read the error bit from TDP_INT_STATUS after finish() returned false.
            if (st & 0xC) return false;
            if (st & 1) {
                // The status is cleared before the next stored pass is started. Clearing it
                // afterwards could wipe out the end bit of a pass that finished quickly, and the
                // loop would then wait until its timeout.
                writel(0xF, static_cast<uint8_t*>(m_regs[core]) + TDP_INT_CLR);
                // A non-zero result means another stored pass was started, so the job goes on and
                // the loop waits for its end. When none is left the call gives 0 and the job is
                // complete.
                if (m_core[core].cmdq.cpucmd_mode && tdp_cpucmd_execute(&m_core[core])) continue;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    // One output in the caller's buffer.
    void one_output(tdp_chn_attr& a, const picture& out, u8 rot = 0, u8 mirror = 0, u8 flip = 0) {
        // Fills output 0 and nothing else. Fields such as crop, aspect_mode, fb_out_num and the
        // overlays keep their values, so tests that reuse m_attr[0] clear it first, while others
        // keep old settings on purpose.
        a.mem_spec = 1;
        a.prop[0].rotate_angle = rot;
        a.prop[0].mirror_en = mirror;
        a.prop[0].flip_en = flip;
        a.prop[0].format = out.format;
        // The size given is that of the output after the turn. For a 90 or 270 degree turn the
        // caller passes a picture whose sides are already exchanged.
        a.prop[0].pic_width = static_cast<u16>(out.w);
        a.prop[0].pic_height = static_cast<u16>(out.h);
        a.prop[0].stride = out.stride;
        a.out_buf[0].addr = out.luma();
        a.out_buf[0].addr_c = out.format == RGB888 ? 0 : out.chroma();
    }
    // Takes a job through prepare, start and wait. Errors of the first two steps come back
    // unchanged; -110 stands for both a bus error and a timeout, since finish() reports them
    // alike. Callers that need to tell them apart read the interrupt status.
    s32 run(unsigned core, ivps_frame f) {
        m_core[core].cur_in = f;
        s32 rc = tdp_job_prepare(&m_core[core], &f);
        if (rc) return rc;
        // The start gets the core's own record instead of the local copy, because cur_in is what
        // the core holds for the running job.
        rc = piston_start(&m_core[core], &m_core[core].cur_in);
        if (rc) return rc;
        return finish(core) ? 0 : -110;
    }

    void* m_regs[2] = {nullptr, nullptr};
    tdp_core m_core[2]{};
    tdp_chn_attr m_attr[2]{};
    std::vector<buffer> m_bufs;
    bool m_ready = false;
};

// Cases run in cdma mode only: that mode's own, or the same in every mode.
class tdp_kernel_cdma : public tdp_kernel {};

// ---- the test's reference ----
// Planes of 8-bit samples, or of 10-bit ones (uint16_t).
template <typename T>
struct ref_plane_t {
    // Samples lie without padding, so w is also the row pitch. That lets tests compare whole
    // planes with one vector comparison, whatever stride the pictures had.
    u32 w, h;
    std::vector<T> v;
    // There is no bounds check: callers clamp their coordinates, as bilinear() does, or loop
    // within w and h.
    T at(u32 x, u32 y) const { return v[static_cast<size_t>(y) * w + x]; }
};
using ref_plane = ref_plane_t<uint8_t>;
// Builds the expected picture backwards: for each output position it finds the input sample that
// belongs there. Odd turns exchange the sides of the result.
template <typename T>
ref_plane_t<T> orient_ref(const ref_plane_t<T>& in, u8 rot, bool mirror, bool flip) {
    ref_plane_t<T> out{(rot & 1) ? in.h : in.w, (rot & 1) ? in.w : in.h, {}};
    out.v.resize(static_cast<size_t>(out.w) * out.h);
    for (u32 y = 0; y < out.h; ++y)
        for (u32 x = 0; x < out.w; ++x) {
            // Mirror and flip are undone first, in output coordinates, which makes them apply
            // after the turn. Swapping the two steps would give other pictures for 90 and 270
            // degrees.
            u32 a = mirror ? out.w - 1 - x : x, b = flip ? out.h - 1 - y : y;
            // For rot 1 on a 64 x 32 input, output (0, 0) reads input (0, 31): the bottom left
            // corner moves to the top left, a clockwise quarter turn. For rot 3 it reads (63, 0),
            // the top right corner, which is the counterclockwise one.
            u32 sx = rot == 0 ? a : rot == 1 ? b : rot == 2 ? in.w - 1 - a : in.w - 1 - b;
            u32 sy = rot == 0 ? b : rot == 1 ? in.h - 1 - a : rot == 2 ? in.h - 1 - b : a;
            out.v[static_cast<size_t>(y) * out.w + x] = in.at(sx, sy);
        }
    return out;
}
// Samples of one channel of a picture: luma, U, V of YUV420 or byte c of RGB888.
ref_plane channel(const picture& p, int c) {
    // Chroma is halved in both directions, so this fits 4:2:0 and RGB888 but not 4:2:2. Channels 1
    // and 2 are the first and second byte of a pair in memory order; for NV21 they are exchanged
    // on the input and output alike, so comparisons still hold.
    ref_plane r;
    bool yuv = p.format != RGB888;
    r.w = (yuv && c) ? p.w / 2 : p.w;
    r.h = (yuv && c) ? p.h / 2 : p.h;
    r.v.resize(static_cast<size_t>(r.w) * r.h);
    for (u32 y = 0; y < r.h; ++y)
        for (u32 x = 0; x < r.w; ++x)
            r.v[static_cast<size_t>(y) * r.w + x] = !yuv ? p.y_row(y)[3 * x + c] : c == 0 ? p.y_row(y)[x] : p.c_row(y)[2 * x + (c - 1)];
    return r;
}
uint8_t clamp8(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }
// Bilinear sample at output (x, y) of a plane scaled by steps in 1/1024.
template <typename T>
T bilinear(const ref_plane_t<T>& p, u32 x, u32 y, u32 hs, u32 vs) {
    // Centres of input and output pixels are lined up. With step 1536, output 0 lies at 768 - 512
    // = 256, a quarter past sample 0, and output 1 at 1792, three quarters past sample 1. Step
    // 1024 gives whole positions, so an unscaled plane comes back unchanged.
    auto pos = [](u32 i, u32 s, u32 n) {
        long long v = static_cast<long long>(i) * s + s / 2 - 512;
        // The position is held inside the plane. When enlarging with step 512 the first one would
        // be 256 - 512 = -256 and becomes 0, which repeats the edge sample.
        return std::min<long long>(std::max<long long>(v, 0), (n - 1) * 1024ll);
    };
    long long px = pos(x, hs, p.w), py = pos(y, vs, p.h);
    u32 x0 = static_cast<u32>(px / 1024), y0 = static_cast<u32>(py / 1024);
    // At the last column or row the second neighbour is the sample itself, so no read goes past
    // the plane.
    u32 x1 = std::min(x0 + 1, p.w - 1), y1 = std::min(y0 + 1, p.h - 1);
    long long fx = px % 1024, fy = py % 1024;
    long long top = p.at(x0, y0) * (1024 - fx) + p.at(x1, y0) * fx, bot = p.at(x0, y1) * (1024 - fx) + p.at(x1, y1) * fx;
    // The sample type selects the range: one byte means 8-bit samples, two bytes the 10-bit ones.
    const int max = sizeof(T) == 1 ? 255 : 1023;
    // The weights of the four neighbours add up to 1024 x 1024, or 1 << 20. Both directions are
    // weighted at full precision and rounded once at the end by adding half of that; rounding
    // after each direction would differ by one in places.
    return static_cast<T>(std::min(max, std::max(0, static_cast<int>((top * (1024 - fy) + bot * fy + (1 << 19)) >> 20))));
}

struct orientation_case {
    u16 format;
    u8 rot, mirror, flip;
};

TEST_P(tdp_kernel, rotations_mirror_and_flip_are_exact) {
    const u32 W = 64, H = 32;
    // Three formats, four turns and both states of mirror and flip make 48 jobs, all on core 0 and
    // from the same three inputs.
    std::vector<orientation_case> cases;
    for (u16 f : {NV12, NV21, RGB888})
        for (u8 r = 0; r < 4; ++r)
            for (u8 m = 0; m < 2; ++m)
                for (u8 fl = 0; fl < 2; ++fl) cases.push_back({f, r, m, fl});
    picture in_nv12 = make(NV12, W, H, W, 1), in_nv21 = make(NV21, W, H, W, 3), in_rgb = make(RGB888, W, H, 3 * W, 2);
    for (const auto& c : cases) {
        const picture& in = c.format == NV12 ? in_nv12 : c.format == NV21 ? in_nv21 : in_rgb;
        u32 ow = (c.rot & 1) ? H : W, oh = (c.rot & 1) ? W : H;
        picture out = blank(c.format, ow, oh, c.format == RGB888 ? 3 * ow : ow);
        // Cleared for each case, so nothing that the driver or the case before left in the
        // attribute reaches the next job.
        m_attr[0] = {};
        one_output(m_attr[0], out, c.rot, c.mirror, c.flip);
        SCOPED_TRACE(testing::Message() << "format " << c.format << " rot " << int(c.rot) << " mirror "
                                        << int(c.mirror) << " flip " << int(c.flip));
        ASSERT_EQ(run(0, in.frame()), 0);
        EXPECT_EQ(reg(0, TDP_SCALER_EN), 0u);  // the output size is exchanged before the ratio
        for (int ch = 0; ch < 3; ++ch) {
            ref_plane want = orient_ref(channel(in, ch), c.rot, c.mirror, c.flip);
            ref_plane got = channel(out, ch);
            ASSERT_EQ(got.v, want.v) << "channel " << ch;
#ifdef QUIL_TDP_TEST_OPENCV
            ref_plane in_ch = channel(in, ch);
            // The Mat uses the memory of in_ch.v without copying it, so in_ch has to outlive it
            // within this scope.
            cv::Mat s(static_cast<int>(in_ch.h), static_cast<int>(in_ch.w), CV_8UC1, in_ch.v.data()), d;
            // OpenCV has no rotate code for zero degrees, so that case takes a clone. This also
            // gives d memory of its own, apart from the reference plane.
            if (c.rot == 0) d = s.clone();
            else cv::rotate(s, d, c.rot == 1 ? cv::ROTATE_90_CLOCKWISE : c.rot == 2 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
            // The flip codes are -1 for both axes, 1 for left to right and 0 for top to bottom.
            // The source is cloned so that the flip does not read from the Mat it writes.
            if (c.mirror || c.flip) cv::flip(d.clone(), d, c.mirror && c.flip ? -1 : c.mirror ? 1 : 0);
            // Comparing d.data as one flat run is valid because d was newly allocated by clone,
            // rotate or flip and has no padding between its rows.
            ASSERT_TRUE(std::equal(got.v.begin(), got.v.end(), d.data)) << "OpenCV, channel " << ch;
#endif
        }
    }
}

// A turn whose output is its own input reads the whole picture before writing it; one whose
// output lies outside card memory ends with the bus write error.
TEST_P(tdp_kernel, a_turn_onto_its_own_input_or_outside_card_memory) {
    const u32 W = 64, H = 32;
    for (u8 rot : {u8(2), u8(0)}) {
        SCOPED_TRACE(int(rot));
        picture pic = make(NV12, W, H, W, 4);
        // The expected planes are taken before the job, because the run overwrites the picture
        // they come from. The two cases are a half turn and a plain mirror, which both keep the
        // sides and so fit their own input.
        const ref_plane want[3] = {orient_ref(channel(pic, 0), rot, rot == 0, false),
                                   orient_ref(channel(pic, 1), rot, rot == 0, false),
                                   orient_ref(channel(pic, 2), rot, rot == 0, false)};
        m_attr[0] = {};
        one_output(m_attr[0], pic, rot, rot == 0);
        ASSERT_EQ(run(0, pic.frame()), 0);
        for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(channel(pic, ch).v, want[ch].v) << "channel " << ch;
    }
    picture in = make(NV12, W, H, W, 5);
    m_attr[0] = {};
    one_output(m_attr[0], in, 1);
    // one_output() took the size from the input, so the sides are exchanged by hand for the
    // quarter turn: 32 x 64 with stride 32. The size is thus valid and the output address alone
    // makes the pass fail.
    m_attr[0].prop[0].pic_width = u16(H), m_attr[0].prop[0].pic_height = u16(W), m_attr[0].prop[0].stride = H;
    // The output starts at 4 GiB, the end of card memory, with chroma W * H = 2048 bytes further
    // on.
    m_attr[0].out_buf[0].addr = 0x100000000ull, m_attr[0].out_buf[0].addr_c = 0x100000000ull + W * H;
    EXPECT_EQ(run(0, in.frame()), -110);
    EXPECT_NE(reg(0, TDP_INT_STATUS) & 4u, 0u);
}

TEST_P(tdp_kernel, scale_and_conversion_1080p_nv12_to_720p_rgb888) {
    picture in = make(NV12, 1920, 1080, 1920, 3);
    picture out = blank(RGB888, 1280, 720, 3 * 1280);
    one_output(m_attr[0], out);
    ASSERT_EQ(run(0, in.frame()), 0);
    EXPECT_EQ(reg(0, TDP_SCALER_EN), 1u);
    // Steps are input size x 1024 / output size: 1920 x 1024 / 1280 = 1536, and 1080 x 1024 / 720
    // gives the same.
    EXPECT_EQ(reg(0, TDP_SCALE_STEP), (1536u << 16) | 1536u);
    ref_plane Y = channel(in, 0), U = channel(in, 1), V = channel(in, 2);
    // Counts wrong pixels but reports just the first four, and stops after the row in which the
    // fifth turns up. A broken conversion would otherwise print up to 921600 failures.
    size_t bad = 0;
    for (u32 y = 0; y < 720 && bad < 5; ++y)
        for (u32 x = 0; x < 1280; ++x) {
            // Chroma is scaled in its own plane with the same step and then used for 2 x 2 output
            // pixels, hence x / 2 and y / 2. Interpolating it separately for each output pixel
            // would give different values.
            int yy = bilinear(Y, x, y, 1536, 1536), uu = bilinear(U, x / 2, y / 2, 1536, 1536) - 128,
                vv = bilinear(V, x / 2, y / 2, 1536, 1536) - 128;
            // The coefficients are in 1/256 and 128 rounds to nearest. A grey pixel with Y = 100
            // and both chroma samples at 128 gives (25600 + 128) >> 8 = 100 in all three channels.
            // Strong colours leave the range, so each channel is clamped.
            uint8_t want[3] = {clamp8((256 * yy + 359 * vv + 128) >> 8), clamp8((256 * yy - 88 * uu - 183 * vv + 128) >> 8),
                               clamp8((256 * yy + 454 * uu + 128) >> 8)};
            if (std::memcmp(out.y_row(y) + 3 * x, want, 3) != 0) {
                if (++bad < 5) ADD_FAILURE() << "pixel " << x << "," << y;
            }
        }
    EXPECT_EQ(bad, 0u);
}

// RGB565 (a 16-bit little-endian word, first channel in bits 11..15; widened by bit replication,
// narrowed by truncation) as output of a conversion, rotated as it is, and as input of one;
// ARGB8888 (the word 0xAARRGGBB: RGB888's channels in the other byte order and an alpha byte,
// written opaque) both ways.
TEST_P(tdp_kernel, rgb565_and_argb8888_pictures_convert_and_rotate) {
    const u32 W = 64, H = 32;
    auto word = [](const picture& p, u32 x, u32 y) { return u32(p.y_row(y)[2 * x]) | u32(p.y_row(y)[2 * x + 1]) << 8; };
    // The top bits are repeated at the bottom so that full scale stays full scale: 31 becomes 248
    // | 7 = 255 and 63 becomes 252 | 3 = 255. A plain shift would stop at 248 and 252.
    auto widen = [](u32 v, int bits) { return int(bits == 5 ? (v << 3 | v >> 2) : (v << 2 | v >> 4)); };
    {  // NV12 to RGB565: the RGB888 rule narrowed
        picture in = make(NV12, W, H, W, 5), out = blank(RGB565, W, H, 2 * W);
        m_attr[0] = {};
        one_output(m_attr[0], out);
        ASSERT_EQ(run(0, in.frame()), 0);
        EXPECT_EQ(reg(0, TDP_RGB565_EN), 1u);
        ref_plane Y = channel(in, 0), U = channel(in, 1), V = channel(in, 2);
        for (u32 y = 0; y < H; ++y)
            for (u32 x = 0; x < W; ++x) {
                int yy = Y.at(x, y), uu = U.at(x / 2, y / 2) - 128, vv = V.at(x / 2, y / 2) - 128;
                u32 c0 = clamp8((256 * yy + 359 * vv + 128) >> 8), c1 = clamp8((256 * yy - 88 * uu - 183 * vv + 128) >> 8),
                    c2 = clamp8((256 * yy + 454 * uu + 128) >> 8);
                // Each channel is converted to 8 bits and clamped first, then cut to its field.
                // Rounding into the narrow field instead would fail here.
                ASSERT_EQ(word(out, x, y), (c0 >> 3) << 11 | (c1 >> 2) << 5 | (c2 >> 3)) << x << "," << y;
            }
    }
    picture in = make(RGB565, W, H, 2 * W, 6);
    {  // rotated by 90 degrees and mirrored: the words move unchanged
        picture out = blank(RGB565, H, W, 2 * H);  // 90 degrees then mirror: out (x, y) = in (y, x)
        m_attr[0] = {};
        one_output(m_attr[0], out, 1, 1, 0);
        ASSERT_EQ(run(0, in.frame()), 0);
        for (u32 y = 0; y < W; ++y)
            for (u32 x = 0; x < H; ++x) ASSERT_EQ(word(out, x, y), word(in, y, x)) << x << "," << y;
    }
    {  // RGB565 to NV12 by the output matrix (columns blue, green, red) on the widened channels
        picture out = blank(NV12, W, H, W);
        m_attr[0] = {};
        one_output(m_attr[0], out);
        ASSERT_EQ(run(0, in.frame()), 0);
        // The first row adds up to 256 and the other two to 0, so a grey pixel keeps its value as
        // luma and gets 128 for both chroma samples.
        const int m[3][3] = {{29, 150, 77}, {128, -85, -43}, {-21, -107, 128}};
        auto conv = [&](int row, u32 x, u32 y) {
            u32 v = word(in, x, y);
            // The channels are taken from the low end of the word, so t[0] comes from bits 0 to 4
            // and t[2] from bits 11 to 15. The matrix columns follow that order.
            int t[3] = {widen(v & 31, 5), widen((v >> 5) & 63, 6), widen(v >> 11, 5)};
            // The 128 is added to the chroma rows after the shift and before the clamp, since
            // their sums can be negative.
            return int(clamp8(((m[row][0] * t[0] + m[row][1] * t[1] + m[row][2] * t[2] + 128) >> 8) + (row ? 128 : 0)));
        };
        for (u32 y = 0; y < H; ++y)
            for (u32 x = 0; x < W; ++x) ASSERT_EQ(int(out.y_row(y)[x]), conv(0, x, y)) << x << "," << y;
        for (u32 y = 0; y < H / 2; ++y)
            for (u32 x = 0; x < W / 2; ++x)
                for (int c = 1; c <= 2; ++c) {
                    // Each of the four pixels is converted, rounded and clamped by itself, and the
                    // results are then averaged with rounding. Averaging the RGB values first
                    // could differ by one.
                    int sum = conv(c, 2 * x, 2 * y) + conv(c, 2 * x + 1, 2 * y) + conv(c, 2 * x, 2 * y + 1) + conv(c, 2 * x + 1, 2 * y + 1);
                    ASSERT_EQ(int(out.c_row(y)[2 * x + c - 1]), (sum + 2) / 4) << x << "," << y << "," << c;
                }
    }
    {  // NV12 to ARGB8888 and back to NV12: the RGB888 rules with an opaque alpha byte
        picture yuv = make(NV12, W, H, W, 7), argb = blank(ARGB8888, W, H, 4 * W), rgb = blank(RGB888, W, H, 3 * W);
        m_attr[0] = {};
        one_output(m_attr[0], argb);
        ASSERT_EQ(run(0, yuv.frame()), 0);
        m_attr[0] = {};
        one_output(m_attr[0], rgb);
        ASSERT_EQ(run(0, yuv.frame()), 0);
        for (u32 y = 0; y < H; ++y)
            for (u32 x = 0; x < W; ++x) {
                // The word is stored little-endian, so its lowest byte comes first in memory while
                // RGB888 has its channels the other way round. Byte c of one is therefore byte 2 -
                // c of the other, and byte 3 is alpha.
                for (int c = 0; c < 3; ++c) ASSERT_EQ(argb.y_row(y)[4 * x + c], rgb.y_row(y)[3 * x + 2 - c]) << x << "," << y;
                ASSERT_EQ(argb.y_row(y)[4 * x + 3], 255) << x << "," << y;
            }
        picture from_argb = blank(NV12, W, H, W), from_rgb = blank(NV12, W, H, W);
        m_attr[0] = {};
        one_output(m_attr[0], from_argb);
        ASSERT_EQ(run(0, argb.frame()), 0);
        m_attr[0] = {};
        one_output(m_attr[0], from_rgb);
        ASSERT_EQ(run(0, rgb.frame()), 0);
        // Whole buffers can be compared because stride equals width here, so there is no padding
        // that a pass would leave alone.
        EXPECT_EQ(std::vector<uint8_t>(from_argb.mem.bytes(), from_argb.mem.bytes() + from_argb.size()),
                  std::vector<uint8_t>(from_rgb.mem.bytes(), from_rgb.mem.bytes() + from_rgb.size()));
    }
}

// ---- the packed RGB formats ----
// A pixel's fields from its most significant bit: channel 0..2 (register order) or 3 (alpha).
struct rgb_layout {
    // The fields of a layout add up to 8 * bytes; pack_ref() and unpack_ref() both walk them from
    // the top and depend on that.
    u16 code;
    const char* name;
    u32 bytes;
    std::vector<std::pair<int, int>> fields;  // (channel, bits), most significant first
};
// The position in the table is the format code, which layout_of() uses as an index, so entries
// must stay in code order without gaps. RGB888 lists its channels backwards because a pixel is
// read as a little-endian word, whose top byte is the last one in memory.
const std::vector<rgb_layout>& rgb_layouts() {
    static const std::vector<rgb_layout> k = {
        {0, "ARGB1555", 2, {{3, 1}, {0, 5}, {1, 5}, {2, 5}}},
        {1, "ARGB4444", 2, {{3, 4}, {0, 4}, {1, 4}, {2, 4}}},
        {2, "ARGB8565", 3, {{3, 8}, {0, 5}, {1, 6}, {2, 5}}},
        {3, "ARGB8888", 4, {{3, 8}, {0, 8}, {1, 8}, {2, 8}}},
        {4, "RGBA5551", 2, {{0, 5}, {1, 5}, {2, 5}, {3, 1}}},
        {5, "RGBA4444", 2, {{0, 4}, {1, 4}, {2, 4}, {3, 4}}},
        {6, "RGBA5658", 3, {{0, 5}, {1, 6}, {2, 5}, {3, 8}}},
        {7, "RGBA8888", 4, {{0, 8}, {1, 8}, {2, 8}, {3, 8}}},
        {8, "RGB565", 2, {{0, 5}, {1, 6}, {2, 5}}},
        {9, "RGB888", 3, {{2, 8}, {1, 8}, {0, 8}}},
    };
    return k;
}
// The mask removes the blue-first bit, so 0x4008 and 8 share one layout and the callers exchange
// the channels. A code whose low five bits are above 9 has no entry.
const rgb_layout& layout_of(u16 code) { return rgb_layouts()[code & 0x1F]; }
// The channels and alpha of a pixel (narrow fields widened by repeating their bits; no alpha
// field: 255).
std::array<int, 4> unpack_ref(const rgb_layout& l, const uint8_t* q) {
    u32 v = 0;
    // The bytes are joined with the first one lowest, so that the fields can be cut from the top
    // of one word, also for the 3-byte forms.
    for (u32 b = 0; b < l.bytes; ++b) v |= u32(q[b]) << (8 * b);
    std::array<int, 4> out{0, 0, 0, 255};
    int top = int(8 * l.bytes);
    for (auto [c, bits] : l.fields) {
        top -= bits;
        const u32 f = v >> top & ((1u << bits) - 1);
        // The field is repeated until at least 8 bits are there, and the top 8 are kept. The 5-bit
        // value 10001 becomes 1000110001 and then 10001100, or 140. A single alpha bit repeats
        // eight times and gives 0 or 255.
        u32 w = 0;
        int have = 0;
        for (; have < 8; have += bits) w = w << bits | f;  // at least 8 bits of repeats
        out[size_t(c)] = int(w >> (have - 8));
    }
    return out;
}
// The pixel of channels `c` (narrowed by truncation), its alpha field all ones.
std::vector<uint8_t> pack_ref(const rgb_layout& l, const int* c) {
    u32 v = 0;
    // The fields are pushed in from the top one on, the reverse of unpack_ref(). For RGB565,
    // channels 255, 128 and 0 give 31, 32 and 0, the word 0xFC00, stored as the bytes 00 FC.
    // Channels must be within 0 to 255.
    for (auto [ch, bits] : l.fields) v = v << bits | (ch == 3 ? (1u << bits) - 1 : u32(c[ch]) >> (8 - bits));
    std::vector<uint8_t> q(l.bytes);
    for (u32 b = 0; b < l.bytes; ++b) q[b] = uint8_t(v >> (8 * b));
    return q;
}

// Every packed RGB form through the driver: read into RGB888 and written from RGB888 (a
// blue-first form, bit 14, with its first and last channels exchanged), and as the overlay of an
// RGB888 picture,
// blended by the layer's alpha scaled by the pixel's own where the form has one (a blue-first
// overlay exchanged as well, and the 32-bit forms, which a layer takes in byte order).
TEST_P(tdp_kernel, packed_rgb_formats_as_input_output_and_overlay) {
    // The overlay is 12 x 6 at (6, 4), inside the picture with a margin on all sides, so the
    // comparison also covers pixels next to each of its edges.
    const u32 W = 32, H = 16, OW = 12, OH = 6, OX = 6, OY = 4;
    for (u16 base = 0; base <= RGB888; ++base)
        for (u16 bf : {u16(0), u16(0x4000)}) {
            const u16 code = u16(base | bf);
            const rgb_layout& l = layout_of(code);
            SCOPED_TRACE(std::string(l.name) + (bf ? " blue first" : ""));
            const bool swap = bf != 0;
            {  // input
                picture in = make(code, W, H, l.bytes * W, 20 + base), out = blank(RGB888, W, H, 3 * W);
                m_attr[0] = {};
                one_output(m_attr[0], out);
                ASSERT_EQ(run(0, in.frame()), 0);
                for (u32 y = 0; y < H; ++y)
                    for (u32 x = 0; x < W; ++x) {
                        const auto c = unpack_ref(l, in.y_row(y) + l.bytes * x);
                        // The RGB888 output has channel 0 first. A blue-first input holds its
                        // first and last channels the other way round, so the reference reads
                        // channel 2 - k for it.
                        for (int k = 0; k < 3; ++k)
                            ASSERT_EQ(int(out.y_row(y)[3 * x + k]), c[size_t(swap ? 2 - k : k)]) << x << "," << y << "," << k;
                    }
            }
            {  // output
                picture in = make(RGB888, W, H, 3 * W, 30 + base), out = blank(code, W, H, l.bytes * W);
                m_attr[0] = {};
                one_output(m_attr[0], out);
                ASSERT_EQ(run(0, in.frame()), 0);
                for (u32 y = 0; y < H; ++y)
                    for (u32 x = 0; x < W; ++x) {
                        const uint8_t* q = in.y_row(y) + 3 * x;
                        // For a blue-first output the exchange comes before packing, so that after
                        // RGB565 and similar forms the 5-bit and 6-bit fields keep their places.
                        const int c[3] = {q[swap ? 2 : 0], q[1], q[swap ? 0 : 2]};
                        const std::vector<uint8_t> want = pack_ref(l, c);
                        ASSERT_EQ(std::vector<uint8_t>(out.y_row(y) + l.bytes * x, out.y_row(y) + l.bytes * (x + 1)), want)
                            << x << "," << y;
                    }
            }
            // 255 lets the pixel's own alpha decide alone, and 160 checks that the two alphas are
            // multiplied.
            for (u32 la : {255u, 160u}) {  // overlay
                SCOPED_TRACE(la);
                picture in = make(RGB888, W, H, 3 * W, 40), out = blank(RGB888, W, H, 3 * W);
                picture ov = make(code, OW, OH, l.bytes * OW, 50 + base);
                m_attr[0] = {};
                one_output(m_attr[0], out);
                tdp_overlay& o = m_attr[0].overlay[0];
                o.en = 1, o.format = code, o.dst_x0 = OX, o.dst_y0 = OY, o.width = OW, o.height = OH;
                o.stride = l.bytes * OW, o.alpha = la, o.addr = ov.luma();
                ASSERT_EQ(run(0, in.frame()), 0);
                for (u32 y = 0; y < H; ++y)
                    for (u32 x = 0; x < W; ++x)
                        for (int k = 0; k < 3; ++k) {
                            // Starts from the input pixel, so outside the overlay the output has
                            // to equal the input and stray writes are caught too.
                            int want = in.y_row(y)[3 * x + k];
                            if (x >= OX && x < OX + OW && y >= OY && y < OY + OH) {
                                const auto c = unpack_ref(l, ov.y_row(y - OY) + l.bytes * (x - OX));
                                // The product is cut, not rounded: a 4-bit alpha of 8 widens to
                                // 136, and 160 x 136 / 255 gives 85. For forms without alpha, c[3]
                                // is 255 and the layer's alpha is used as it is.
                                const int a = int(la) * c[3] / 255;
                                // the 32-bit forms enter the layer in byte order (blue first)
                                const bool bytes32 = base == 3 || base == 7;
                                // The comparison of the two flags acts as an exclusive or: a
                                // blue-first 32-bit overlay is exchanged twice and ends up in the
                                // normal order. Adding 127 before dividing by 255 rounds the blend
                                // to nearest.
                                want = (c[size_t(swap != bytes32 ? 2 - k : k)] * a + want * (255 - a) + 127) / 255;
                            }
                            ASSERT_EQ(int(out.y_row(y)[3 * x + k]), want) << x << "," << y << "," << k;
                        }
            }
        }
}

// ---- 10-bit YUV ----
constexpr u16 NV16 = 0x800D;
bool packed10_ref(u16 f) { return f == 0x800B || f == 0x800E; }
// A packed row holds four samples in five bytes, so 32 samples take 40 bytes against 64 as words.
// For the packed forms n must be a multiple of 4, or the division drops the rest.
u32 bytes10(u16 f, u32 n) { return packed10_ref(f) ? n / 4 * 5 : 2 * n; }
// Sample i of a 10-bit row: four samples in five bytes, the first in the low bits (packed), or the
// upper ten bits of a 16-bit little-endian word (P010).
int sample10(const uint8_t* row, u32 i, u16 f) {
    // The lowest six bits of a word carry no sample and are shifted out. Inputs filled with
    // arbitrary bytes thereby also check that the driver's path ignores them.
    if (!packed10_ref(f)) return (row[2 * i] | row[2 * i + 1] << 8) >> 6;
    const uint8_t* q = row + 5 * (i / 4);
    // A group of four samples is joined into 40 bits. Sample 1 sits at bits 10 to 19 and so spans
    // the second and third byte, which is why single bytes cannot be read one at a time.
    const uint64_t g = uint64_t(q[0]) | uint64_t(q[1]) << 8 | uint64_t(q[2]) << 16 | uint64_t(q[3]) << 24 | uint64_t(q[4]) << 32;
    return int(g >> (10 * (i % 4)) & 1023);
}
// The bytes of a 10-bit row holding samples v.
std::vector<uint8_t> row10(const std::vector<int>& v, u16 f) {
    std::vector<uint8_t> out(bytes10(f, u32(v.size())), 0);
    for (u32 i = 0; i < v.size(); ++i) {
        if (!packed10_ref(f)) {
            // The ten bits go to the top of the word: 341 shifted left by 6 is 0x5540, stored as
            // 40 55. The low six bits stay zero, and the write test expects exactly these bytes.
            out[2 * i] = uint8_t(v[i] << 6), out[2 * i + 1] = uint8_t(v[i] >> 2);
            continue;
        }
        uint64_t g = 0;
        // The group's bytes are read back, the sample is added and all five are stored again. This
        // works because the row starts zeroed and each sample is placed once.
        for (int b = 4; b >= 0; --b) g = g << 8 | out[5 * (i / 4) + u32(b)];
        g |= uint64_t(v[i]) << (10 * (i % 4));
        for (u32 b = 0; b < 5; ++b) out[5 * (i / 4) + b] = uint8_t(g >> (8 * b));
    }
    return out;
}

// The 10-bit YUV forms through the driver beside 8-bit pictures: read into 8-bit YUV of the same
// subsampling (each sample narrowed, (v + 2) >> 2 at most 255), written from it (widened by two
// zero bits), and on a pass with an RGB side as the 8-bit picture they narrow to or widen from.
TEST_P(tdp_kernel, ten_bit_yuv_pictures_narrow_on_reading_and_widen_on_writing) {
    const u32 W = 32, H = 16;
    for (u16 f : {u16(0x800B), u16(0x800C), u16(0x800E), u16(0x800F)}) {
        SCOPED_TRACE(f);
        const u16 f8 = f >= 0x800D ? NV16 : NV12;
        // The row size is rounded up to a multiple of 16, so a packed row of 40 bytes gets a
        // stride of 48. CH is the number of chroma rows, the full height for 4:2:2 and half for
        // 4:2:0.
        const u32 S = (bytes10(f, W) + 15) / 16 * 16, CH = f8 == NV16 ? H : H / 2;
        auto fill = [&](picture& p, unsigned seed) {
            // Fills every byte of the buffer, padding and unused low bits included, so a pass that
            // let those into its samples would give wrong values.
            for (u32 k = 0; k < p.size(); ++k) p.mem.bytes()[k] = uint8_t((k * 29 + seed * 71 + (k >> 5)) & 0xFF);
        };
        auto rows = [&](const picture& p, u32 y, bool c) { return c ? p.c_row(y) : p.y_row(y); };
        picture in = blank(f, W, H, S);
        fill(in, 1);
        {  // read
            picture out = blank(f8, W, H, W);
            m_attr[0] = {};
            one_output(m_attr[0], out);
            ASSERT_EQ(run(0, in.frame()), 0);
            for (int c = 0; c < 2; ++c)
                for (u32 y = 0; y < (c ? CH : H); ++y)
                    for (u32 x = 0; x < W; ++x)
                        ASSERT_EQ(int(rows(out, y, c)[x]), std::min((sample10(rows(in, y, c), x, f) + 2) >> 2, 255))
                            << x << "," << y << "," << c;
        }
        picture src = make(f8, W, H, W, 2);
        {  // write
            picture out = blank(f, W, H, S);
            m_attr[0] = {};
            one_output(m_attr[0], out);
            ASSERT_EQ(run(0, src.frame()), 0);
            for (int c = 0; c < 2; ++c)
                for (u32 y = 0; y < (c ? CH : H); ++y) {
                    std::vector<int> v(W);
                    for (u32 x = 0; x < W; ++x) v[x] = rows(src, y, c)[x] << 2;
                    const std::vector<uint8_t> want = row10(v, f);
                    // Compares packed bytes instead of samples, so the unused bits must be zero as
                    // well. The comparison ends at want.size(), ahead of the stride padding.
                    ASSERT_EQ(std::vector<uint8_t>(rows(out, y, c), rows(out, y, c) + want.size()), want) << y << "," << c;
                }
        }
        {  // RGB sides: the 10-bit picture's RGB888 is that of its 8-bit samples, and the other way
            picture narrow = blank(f8, W, H, W), rgb10 = blank(RGB888, W, H, 3 * W), rgb8 = blank(RGB888, W, H, 3 * W);
            auto job = [&](const picture& from, const picture& to) {
                m_attr[0] = {};
                one_output(m_attr[0], to);
                return run(0, from.frame());
            };
            // The jobs build on each other: `narrow` must exist before it is turned into rgb8, and
            // rgb8 is the source of both YUV outputs further down. A failed step ends the test
            // before its result is used.
            ASSERT_EQ(job(in, narrow), 0);
            ASSERT_EQ(job(in, rgb10), 0);
            ASSERT_EQ(job(narrow, rgb8), 0);
            EXPECT_EQ(std::vector<uint8_t>(rgb10.mem.bytes(), rgb10.mem.bytes() + rgb10.size()),
                      std::vector<uint8_t>(rgb8.mem.bytes(), rgb8.mem.bytes() + rgb8.size()));
            picture yuv8 = blank(f8, W, H, W), yuv10 = blank(f, W, H, S);
            ASSERT_EQ(job(rgb8, yuv8), 0);
            ASSERT_EQ(job(rgb8, yuv10), 0);
            for (int c = 0; c < 2; ++c)
                for (u32 y = 0; y < (c ? CH : H); ++y)
                    for (u32 x = 0; x < W; ++x)
                        ASSERT_EQ(sample10(rows(yuv10, y, c), x, f), rows(yuv8, y, c)[x] << 2) << x << "," << y << "," << c;
        }
    }
}

// Samples of channel c (luma, U, V) of a 10-bit picture.
ref_plane_t<uint16_t> channel10(const picture& p, int c) {
    // Unlike channel(), this keeps the full chroma height for 4:2:2. U and V alternate in a chroma
    // row, so column x of channel c is sample 2 * x + c - 1.
    ref_plane_t<uint16_t> r{c ? p.w / 2 : p.w, c && !p.yuv422() ? p.h / 2 : p.h, {}};
    r.v.resize(static_cast<size_t>(r.w) * r.h);
    for (u32 y = 0; y < r.h; ++y)
        for (u32 x = 0; x < r.w; ++x)
            r.v[static_cast<size_t>(y) * r.w + x] =
                uint16_t(c ? sample10(p.c_row(y), 2 * x + u32(c - 1), p.format) : sample10(p.y_row(y), x, p.format));
    return r;
}
// A 10-bit picture whose samples use all ten bits.
void fill10(const picture& p, unsigned seed) {
    // The values run through 0 to 1023, so their low two bits are not zero. A path that narrowed
    // to 8 bits on the way would lose them and fail the comparison.
    for (int c = 0; c < 2; ++c)
        for (u32 y = 0; y < (c && !p.yuv422() ? p.h / 2 : p.h); ++y) {
            std::vector<int> v(p.w);
            for (u32 x = 0; x < p.w; ++x) v[x] = int((x * 37 + y * 101 + seed * 53 + c * 211 + x * y * 7) & 1023);
            // row10() gives just the bytes that hold samples, so the padding keeps the fill from
            // blank().
            const std::vector<uint8_t> bytes = row10(v, p.format);
            std::copy(bytes.begin(), bytes.end(), c ? p.c_row(y) : p.y_row(y));
        }
}
// Applies bilinear() to a whole plane. Steps are passed in instead of being worked out from the
// sizes, because the register value is a truncated quotient that the reference has to share.
template <typename T>
ref_plane_t<T> resampled(const ref_plane_t<T>& p, u32 w, u32 h, u32 hs, u32 vs) {
    ref_plane_t<T> r{w, h, {}};
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) r.v.push_back(bilinear(p, x, y, hs, vs));
    return r;
}
// The rectangle has to lie inside the plane, since at() does not check. For chroma the caller
// divides position and size by the subsampling first.
ref_plane_t<uint16_t> crop_ref(const ref_plane_t<uint16_t>& p, u32 x, u32 y, u32 w, u32 h) {
    ref_plane_t<uint16_t> r{w, h, {}};
    for (u32 j = 0; j < h; ++j)
        for (u32 i = 0; i < w; ++i) r.v.push_back(p.at(x + i, y + j));
    return r;
}

// A 10-bit picture to a 10-bit picture keeps all ten bits of every sample: turns with mirror and
// flip, a crop, bilinear scaling both ways and a change between the two 10-bit forms.
TEST_P(tdp_kernel, ten_bit_to_ten_bit_passes_keep_every_bit) {
    const u32 W = 32, H = 16, S = 80;  // y x stride x 8 is a whole number of 10-bit samples
    struct pass_case {
        const char* what;
        u8 rot, mirror, flip;
        u32 ow, oh;
        bool crop, other_form;
    };
    // Eight turns with and without mirror and six further cases make 14, each run for all four
    // 10-bit formats.
    std::vector<pass_case> cases;
    for (u8 r = 0; r < 4; ++r)
        for (u8 m = 0; m < 2; ++m) cases.push_back({"turn", r, m, 0, (r & 1) ? H : W, (r & 1) ? W : H, false, false});
    cases.push_back({"turn and flip", 3, 0, 1, H, W, false, false});
    cases.push_back({"mirror and flip", 0, 1, 1, W, H, false, false});
    cases.push_back({"crop (8, 4) 16 x 8, turned", 1, 0, 0, 8, 16, true, false});
    cases.push_back({"scale down", 0, 0, 0, 24, 12, false, false});
    cases.push_back({"scale up", 0, 0, 0, 48, 24, false, false});
    cases.push_back({"other 10-bit form", 0, 0, 0, W, H, false, true});
    for (u16 f : {u16(0x800B), u16(0x800C), u16(0x800E), u16(0x800F)}) {
        picture in = blank(f, W, H, S);
        fill10(in, f);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << f << std::dec << " " << c.what << " rot " << int(c.rot)
                                            << " mirror " << int(c.mirror) << " flip " << int(c.flip));
            // The two forms of one subsampling have neighbouring codes: 0x800B and 0x800C for
            // 4:2:0, 0x800E and 0x800F for 4:2:2. Adding or subtracting 1 changes the packing and
            // leaves the subsampling alone.
            const u16 of = c.other_form ? u16(packed10_ref(f) ? f + 1 : f - 1) : f;
            picture out = blank(of, c.ow, c.oh, (bytes10(of, c.ow) + 15) / 16 * 16);
            m_attr[0] = {};
            one_output(m_attr[0], out, c.rot, c.mirror, c.flip);
            if (c.crop) {
                tdp_prop& p = m_attr[0].prop[0];
                // Crop type 2 takes the rectangle from the attribute. Its 16 x 8 pixels match the
                // 8 x 16 output after the quarter turn, so no scaling comes in.
                p.crop_type = 2, p.src_x = 8, p.src_y = 4, p.src_w = 16, p.src_h = 8;
            }
            ASSERT_EQ(run(0, in.frame()), 0);
            for (int ch = 0; ch < 3; ++ch) {
                ref_plane_t<uint16_t> src = channel10(in, ch);
                const u32 sx = ch ? 2 : 1, sy = ch && !in.yuv422() ? 2 : 1;
                if (c.crop) src = crop_ref(src, 8 / sx, 4 / sy, 16 / sx, 8 / sy);
                // A changed area marks the scaled cases, since turns keep it and crops are
                // excluded. The step is truncated: 32 to 24 pixels gives 32768 / 24 = 1365.
                if (!c.crop && c.ow * c.oh != W * H)  // scaled
                    src = resampled(src, c.ow / sx, c.oh / sy, (W << 10) / c.ow, (H << 10) / c.oh);
                // Turning 4:2:2 exchanges which direction is halved. A 32 x 16 picture has 16 x 16
                // chroma, but its 16 x 32 result needs 8 x 32, so the chroma is first brought to
                // 32 x 8: doubled across with step 512, halved down with step 2048.
                if (ch && in.yuv422() && (c.rot & 1))  // 4:2:2 chroma onto the turned picture's grid
                    src = resampled(src, 2 * src.w, src.h / 2, 512, 2048);
                // The turn is applied last, to samples already cropped and scaled. With
                // interpolation in play the order would show in the rounding.
                ASSERT_EQ(channel10(out, ch).v, orient_ref(src, c.rot, c.mirror, c.flip).v) << "channel " << ch;
            }
        }
    }
}

// An overlay drawn in place onto a 10-bit frame blends with all ten bits of the picture under it.
TEST_P(tdp_kernel, in_place_overlay_on_a_ten_bit_frame_blends_at_ten_bits) {
    const u32 W = 64, H = 32, OX = 8, OY = 8, OW = 16, OH = 8;
    picture ov = make(RGB888, OW, OH, 3 * OW, 15);
    auto blend = [](int o, int u, int a) { return (o * a + u * (255 - a) + 127) / 255; };
    auto clamp = [](int v) { return std::min(255, std::max(0, v)); };
    for (u16 f : {u16(0x800B), u16(0x800C)}) {
        SCOPED_TRACE(f);
        // Both strides hold 64 samples exactly: 80 bytes packed and 128 bytes as words.
        picture frame = blank(f, W, H, packed10_ref(f) ? 80 : 128);
        fill10(frame, 3);
        // Copied before the job, because the frame is source and destination at once and its old
        // samples are gone afterwards.
        const ref_plane_t<uint16_t> before[3] = {channel10(frame, 0), channel10(frame, 1), channel10(frame, 2)};
        m_attr[0] = {};
        m_attr[0].inplace_mode = 1;
        tdp_overlay& o = m_attr[0].overlay[0];
        o.en = 1, o.format = RGB888, o.dst_x0 = OX, o.dst_y0 = OY, o.width = OW, o.height = OH, o.stride = 3 * OW;
        o.alpha = 128, o.addr = ov.luma();
        m_core[0].cur_in = frame.frame();
        ASSERT_EQ(piston_start_inplace(&m_core[0], &m_core[0].cur_in), 0);
        ASSERT_TRUE(finish(0));
        for (int ch = 0; ch < 3; ++ch) {
            const u32 sx = ch ? 2 : 1, sy = ch && !frame.yuv422() ? 2 : 1;
            const ref_plane_t<uint16_t> got = channel10(frame, ch);
            for (u32 y = 0; y < got.h; ++y)
                for (u32 x = 0; x < got.w; ++x) {
                    int want = before[ch].at(x, y);
                    // A chroma sample is compared at the luma position of its top left pixel. Its
                    // colour comes from that one overlay pixel, not from an average over the 2 x 2
                    // block.
                    const u32 px = x * sx, py = y * sy;
                    if (px >= OX && px < OX + OW && py >= OY && py < OY + OH) {
                        const uint8_t* p = ov.y_row(py - OY) + 3 * (px - OX);
                        const int v8 = ch == 0   ? clamp((29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8)
                                       : ch == 1 ? clamp(((128 * p[0] - 85 * p[1] - 43 * p[2] + 128) >> 8) + 128)
                                                 : clamp(((-21 * p[0] - 107 * p[1] + 128 * p[2] + 128) >> 8) + 128);
                        // The overlay value is widened by two bits and then blended, so the
                        // frame's low bits count. An overlay sample of 255 enters as 1020; over
                        // 1000 with alpha 128 the result is 257687 / 255 = 1010.
                        want = blend(v8 << 2, want, 128);
                    }
                    ASSERT_EQ(got.at(x, y), want) << x << "," << y << " channel " << ch;
                }
        }
    }
}

TEST_P(tdp_kernel, crop_types_and_scale_limits) {
    picture in = make(NV12, 1920, 1080, 1920, 4);
    {  // per mille: 500 of everything is the bottom-right quarter
        picture out = blank(NV12, 960, 540, 960);
        m_attr[0] = {};
        one_output(m_attr[0], out);
        // Type 3 reads the rectangle in thousandths of the input: 500 of 1920 x 1080 is 960 x 540,
        // used for both origin and size. That equals the output size, so the scaler must stay off
        // and the bytes can be compared directly.
        m_attr[0].prop[0].crop_type = 3;
        m_attr[0].prop[0].src_x = m_attr[0].prop[0].src_y = m_attr[0].prop[0].src_w = m_attr[0].prop[0].src_h = 500;
        ASSERT_EQ(run(0, in.frame()), 0);
        EXPECT_EQ(reg(0, TDP_IN_SIZE), (540u << 16) | 960u);
        EXPECT_EQ(reg(0, TDP_SCALER_EN), 0u);
        for (u32 y = 0; y < 540; y += 37) EXPECT_EQ(std::memcmp(out.y_row(y), in.y_row(540 + y) + 960, 960), 0) << y;
        // Chroma rows start at 540 / 2 = 270, while the byte offset stays 960 because each pair of
        // pixels has two chroma bytes.
        for (u32 y = 0; y < 270; y += 29) EXPECT_EQ(std::memcmp(out.c_row(y), in.c_row(270 + y) + 960, 960), 0) << y;
    }
    {  // the attribute's rectangle, always
        picture out = blank(NV12, 200, 100, 208);
        m_attr[0] = {};
        one_output(m_attr[0], out);
        m_attr[0].prop[0].crop_type = 2;
        m_attr[0].prop[0].src_x = 100, m_attr[0].prop[0].src_y = 50, m_attr[0].prop[0].src_w = 200,
        m_attr[0].prop[0].src_h = 100;
        ASSERT_EQ(run(0, in.frame()), 0);
        for (u32 y = 0; y < 100; ++y) ASSERT_EQ(std::memcmp(out.y_row(y), in.y_row(50 + y) + 100, 200), 0) << y;
    }
    // Pairs on each side of a limit: 256 to 8 is exactly 32 times and passes, 256 to 6 is refused,
    // and so is 8 to 264, which is 33 times. The rows with an origin of 1920 or a right edge of
    // 2000 leave the picture instead.
    struct {
        u32 crop_x, crop_w, out_w;
        s32 want;
        const char* text;
    } limits[] = {
        {0, 1920, 1920, 0, nullptr},
        {1920, 8, 1920, -10, "Crop X0: 1920 >= pic_width: 1920"},
        {1000, 1000, 1920, -10, "Crop X0: 1000 + W: 1000 >= pic_width: 1920"},
        {0, 256, 8, 0, nullptr},
        {0, 256, 6, -10, "output width: 6, scaledown more than 32 times"},
        {0, 8, 264, -10, "output width: 264, scaleup more than 32 times"},
    };
    for (const auto& l : limits) {
        picture out = blank(NV12, l.out_w, 64, (l.out_w + 15) & ~15u);
        m_attr[0] = {};
        one_output(m_attr[0], out);
        m_attr[0].prop[0].crop_type = 2;
        m_attr[0].prop[0].src_x = static_cast<u16>(l.crop_x), m_attr[0].prop[0].src_w = static_cast<u16>(l.crop_w);
        // The crop height equals the output height, so the vertical ratio is 1 and the outcome
        // depends on the width alone.
        m_attr[0].prop[0].src_h = 64;
        EXPECT_EQ(run(0, in.frame()), l.want) << l.crop_x << "+" << l.crop_w << " to " << l.out_w;
        if (l.text) {
            EXPECT_TRUE(logged(l.text)) << l.text;
        }
    }
    EXPECT_TRUE(logged("CHN[0] Scale param error, drop this frame."));
    m_attr[0] = {};
    m_attr[0].fb_out_num = 3;  // several outputs need the caller's buffers
    m_attr[0].prop[0].pic_width = 64, m_attr[0].prop[0].pic_height = 64;
    // Started without tdp_job_prepare, so the answer comes from the start itself. cur_in still
    // holds the frame of the last run.
    EXPECT_EQ(piston_start(&m_core[0], &m_core[0].cur_in), -10);
    EXPECT_TRUE(logged("[TDP]fb_out_num:3 must enable mem_spec !"));
    m_attr[0].mem_spec = 1;
    m_attr[0].fb_out_num = 1;
    m_attr[0].out_buf[0].addr = 0;
    m_core[0].cur_in = in.frame();
    // A null output address has its own code, -25, apart from the -10 given for invalid
    // parameters.
    EXPECT_EQ(piston_start(&m_core[0], &m_core[0].cur_in), -25);
    EXPECT_TRUE(logged("CHN[0] ouputframe addr:0x0  is null"));
}

TEST_P(tdp_kernel, aspect_auto_places_the_picture_by_its_alignment) {
    picture in = make(NV12, 1920, 1080, 1920, 5);
    // 1920 x 1080 fits a 1280 x 1280 output as 1280 x 720 and leaves 560 rows. Alignment 0 centres
    // it at 280, 1 puts it at the top and 2 at the bottom. The width is filled, so h_align has no
    // effect on x0.
    struct {
        u8 h_align, v_align;
        u32 x0, y0;
    } cases[] = {{0, 0, 0, 280}, {1, 1, 0, 0}, {2, 2, 0, 560}};
    for (const auto& c : cases) {
        picture out = blank(NV12, 1280, 1280, 1280, 0x11);
        m_attr[0] = {};
        one_output(m_attr[0], out);
        m_attr[0].aspect_mode = 1;
        m_attr[0].h_align = c.h_align, m_attr[0].v_align = c.v_align;
        ASSERT_EQ(run(0, in.frame()), 0);
        // The driver writes the computed window back into the attribute, which is why it can be
        // read here and why each case starts from a cleared one.
        EXPECT_EQ(m_attr[0].prop[0].dst_x0, c.x0);
        EXPECT_EQ(m_attr[0].prop[0].dst_y0, c.y0);
        EXPECT_EQ(m_attr[0].prop[0].dst_w, 1280);
        EXPECT_EQ(m_attr[0].prop[0].dst_h, 720);
        EXPECT_EQ(reg(0, TDP_SCALE_STEP), (1536u << 16) | 1536u);
        EXPECT_EQ(m_core[0].cur_out[0].crop_en, 1);
        // above and below the window the output keeps its bytes
        for (u32 y : {0u, 279u, 1000u, 1279u}) {
            bool inside = y >= c.y0 && y < c.y0 + 720;
            EXPECT_EQ(out.y_row(y)[640] == 0x11, !inside) << "row " << y;
        }
    }
    m_attr[0].prop[0].rotate_angle = 1;  // no aspect placement with a rotation
    picture out = blank(NV12, 1280, 1280, 1280);
    one_output(m_attr[0], out, 1);
    m_core[0].cur_in = in.frame();
    // aspect_mode is still 1, since one_output() does not touch it. tdpdev_start is called
    // directly, without the prepare step that run() would do first.
    ASSERT_EQ(tdpdev_start(&m_core[0], &m_core[0].cur_in), 0);
    finish(0);  // the pass has no output window: it ends with a bus error
    EXPECT_NE(reg(0, TDP_INT_STATUS) & 0xDu, 0u);
    EXPECT_TRUE(logged("Invalid aspect_mode[1] rotate[1]"));
}

TEST_P(tdp_kernel, several_outputs_in_one_job) {
    picture in = make(NV12, 128, 64, 128, 6);
    picture out[3] = {blank(NV12, 128, 64, 128), blank(NV12, 64, 128, 64), blank(NV12, 64, 32, 64)};
    m_attr[0] = {};
    m_attr[0].mem_spec = 1;
    m_attr[0].fb_out_num = 3;
    const u8 rot[3] = {2, 1, 0};
    // The three outputs differ in turn and size, so a pass that ran with the settings or addresses
    // of another one gives a wrong picture.
    for (int i = 0; i < 3; ++i) {
        tdp_prop& p = m_attr[0].prop[i];
        p.rotate_angle = rot[i];
        p.format = NV12;
        p.pic_width = static_cast<u16>(out[i].w), p.pic_height = static_cast<u16>(out[i].h);
        p.stride = out[i].stride;
        m_attr[0].out_buf[i].addr = out[i].luma();
        m_attr[0].out_buf[i].addr_c = out[i].chroma();
    }
    // The counter is read first and compared as a difference, because it goes on counting over the
    // jobs of a test.
    const unsigned long irqs = figure("tdp0.irqs");
    ASSERT_EQ(run(0, in.frame()), 0);
    // the command DMA chains the passes and interrupts once; the CPU takes one per pass
    EXPECT_EQ(figure("tdp0.irqs") - irqs, cpu_mode() ? 3u : 1u);
    EXPECT_EQ(figure("tdp0.passes") >= 3, true);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(channel(out[i], 0).v, orient_ref(channel(in, 0), rot[i], false, false).v) << i;
    ref_plane Y = channel(in, 0);
    // With step 2048 the position is 1024 - 512 = 512, halfway between two samples, so each output
    // pixel is the rounded mean of a 2 x 2 block.
    for (u32 y = 0; y < 32; ++y)
        for (u32 x = 0; x < 64; ++x) ASSERT_EQ(out[2].y_row(y)[x], bilinear(Y, x, y, 2048, 2048)) << x << "," << y;
}

TEST_P(tdp_kernel, two_pass_job_needs_its_intermediate_buffer) {
    picture in = make(NV12, 256, 128, 256, 7);
    picture out = blank(NV12, 128, 64, 128);
    m_attr[0] = {};
    m_attr[0].mem_spec = 1;
    m_attr[0].fb_out_num = 2;
    // With blending_scaler set, the outputs form a chain instead of separate results: output 0 is
    // the mirrored picture at full size, and output 1 scales that one down. The expected pixels
    // are therefore taken from the mirrored plane.
    m_attr[0].blending_scaler = 1;
    tdp_prop& p0 = m_attr[0].prop[0];
    p0.format = NV12, p0.pic_width = 256, p0.pic_height = 128, p0.stride = 256, p0.mirror_en = 1;
    tdp_prop& p1 = m_attr[0].prop[1];
    p1.format = NV12, p1.pic_width = 128, p1.pic_height = 64, p1.stride = 128;
    m_attr[0].out_buf[0].addr = out.luma();  // not written: pass 0 goes to the intermediate buffer
    m_attr[0].out_buf[1].addr = out.luma();
    // without the buffer the job is dropped, nothing runs at address 0
    m_core[0].cur_in = in.frame();
    // Starting directly skips tdp_job_prepare, so the intermediate buffer has not been provided
    // yet. run() below goes through the prepare step and succeeds.
    EXPECT_EQ(piston_start(&m_core[0], &m_core[0].cur_in), -24);
    EXPECT_TRUE(logged("output_tmp MemAlloc fail"));
    ASSERT_EQ(run(0, in.frame()), 0);
    ref_plane mirrored = orient_ref(channel(in, 0), 0, true, false);
    for (u32 y = 0; y < 64; ++y)
        for (u32 x = 0; x < 128; ++x) ASSERT_EQ(out.y_row(y)[x], bilinear(mirrored, x, y, 2048, 2048)) << x << "," << y;
    // The buffer stays with the core after the job ends, since the second pass reads from it until
    // then. tdp_job_finish gives it back and zeroes the address.
    EXPECT_NE(m_core[0].tmp_phys, 0u);
    tdp_job_finish(&m_core[0]);  // after the last pass
    EXPECT_EQ(m_core[0].tmp_phys, 0u);
}

TEST_P(tdp_kernel, layer_copy_of_68_layers_and_69_refused) {
    picture frame = make(NV12, 1088, 256, 1088, 8);
    std::vector<uint8_t> before(frame.mem.bytes(), frame.mem.bytes() + frame.size());
    m_attr[0] = {};
    m_attr[0].inplace_mode = 2;
    m_attr[0].fb_out_num = 0;
    m_core[0].cur_in = frame.frame();
    EXPECT_EQ(piston_start_inplace_ext(&m_core[0], &m_core[0].cur_in), TDP_NOTHING_TO_DO);
    std::vector<picture> layers;
    // The layers form 17 columns of 64 pixels, which fill the 1088 wide frame, and 4 rows placed
    // 64 lines apart. Each layer is 32 lines high, so bands of 32 lines remain that must not
    // change.
    for (u32 i = 0; i < 68; ++i) {
        layers.push_back(make(NV12, 64, 32, 64, 100 + i));
        tdp_prop& p = m_attr[0].prop[i];
        p.format = NV12, p.pic_width = 64, p.pic_height = 32, p.stride = 64;
        // In this mode the roles are turned round: src_x and src_y are the place in the frame
        // where the layer lands, and out_buf holds the address the layer is read from.
        p.src_x = static_cast<u16>((i % 17) * 64), p.src_y = static_cast<u16>((i / 17) * 64);
        m_attr[0].out_buf[i].addr = layers.back().luma();
        m_attr[0].out_buf[i].addr_c = layers.back().chroma();
    }
    m_attr[0].fb_out_num = 69;
    EXPECT_EQ(piston_start_inplace_ext(&m_core[0], &m_core[0].cur_in), -10);
    EXPECT_TRUE(logged("layer_num:69 more than 68"));
    m_attr[0].fb_out_num = 68;
    // Layer 67 is in the last column, whose place is 16 x 64 = 1024. At 1040 it would end at 1104,
    // beyond 1088, and this one layer makes the whole job fail.
    m_attr[0].prop[67].src_x = 1040;  // reaches past the frame's right edge
    EXPECT_EQ(piston_start_inplace_ext(&m_core[0], &m_core[0].cur_in), -10);
    // Neither refused job may have copied any of its valid layers, so the check runs over the
    // complete frame.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), frame.mem.bytes()));
    m_attr[0].prop[67].src_x = 1024;
    ASSERT_EQ(piston_start_inplace_ext(&m_core[0], &m_core[0].cur_in), 0);
    ASSERT_TRUE(finish(0));
    for (u32 i = 0; i < 68; ++i) {
        u32 x0 = (i % 17) * 64, y0 = (i / 17) * 64;
        for (u32 y = 0; y < 32; ++y) ASSERT_EQ(std::memcmp(frame.y_row(y0 + y) + x0, layers[i].y_row(y), 64), 0) << i;
        for (u32 y = 0; y < 16; ++y) ASSERT_EQ(std::memcmp(frame.c_row(y0 / 2 + y) + x0, layers[i].c_row(y), 64), 0) << i;
    }
    EXPECT_EQ(std::memcmp(frame.y_row(32), before.data() + 32 * 1088, 1088), 0);  // between the layers
}

// Bitmap layers (one bit a pixel, the first in the most significant bit) copied into a bitmap
// frame at byte-aligned offsets: the layers' bits land at their places, every other bit of the
// frame kept (the bits after a layer's last pixel in its last byte as well).
TEST_P(tdp_kernel, bitmap_layers_are_copied_bit_for_bit) {
    constexpr u16 BITMAP = 0x1F;
    // 64 pixels need 8 bytes but the stride is 16, so a copy that worked out the row pitch from
    // the width would be caught.
    const u32 W = 64, H = 16, FS = 16;  // frame stride in bytes
    picture frame = blank(BITMAP, W, H, FS, 0x5A);
    const std::vector<uint8_t> before(frame.mem.bytes(), frame.mem.bytes() + FS * H);
    struct layer_case {
        u32 x, y, w, h, stride;
    } cases[] = {{8, 2, 16, 4, 4}, {32, 8, 20, 6, 3}};
    std::vector<picture> layers;
    m_attr[0] = {};
    m_attr[0].inplace_mode = 2;
    m_attr[0].fb_out_num = 2;
    for (u32 i = 0; i < 2; ++i) {
        const layer_case& c = cases[i];
        layers.push_back(blank(BITMAP, c.w, c.h, c.stride));
        for (u32 k = 0; k < c.stride * c.h; ++k) layers.back().mem.bytes()[k] = uint8_t(k * 37 + i * 101 + 13);
        tdp_prop& p = m_attr[0].prop[i];
        p.format = BITMAP, p.pic_width = u16(c.w), p.pic_height = u16(c.h), p.stride = c.stride;
        p.src_x = u16(c.x), p.src_y = u16(c.y);
        m_attr[0].out_buf[i].addr = layers.back().luma();
    }
    m_core[0].cur_in = frame.frame();
    ASSERT_EQ(piston_start_inplace_ext(&m_core[0], &m_core[0].cur_in), 0);
    ASSERT_TRUE(finish(0));
    // Pixel 10 is in byte 1 at shift 7 - 2 = 5, counted from the most significant end.
    auto bit = [](const uint8_t* row, u32 x) { return row[x / 8] >> (7 - x % 8) & 1; };
    for (u32 y = 0; y < H; ++y)
        for (u32 x = 0; x < W; ++x) {
            int want = bit(before.data() + y * FS, x);
            for (u32 i = 0; i < 2; ++i) {
                const layer_case& c = cases[i];
                if (x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h)
                    want = bit(layers[i].y_row(y - c.y), x - c.x);
            }
            ASSERT_EQ(bit(frame.y_row(y), x), want) << x << "," << y;
        }
}

TEST_P(tdp_kernel, mirrored_compressed_output_in_strips) {
    // 1000 pixels in a stride of 1024: the last 24 bytes of each luma row are zero padding, which
    // becomes part of the mirrored output.
    picture in = make(NV12, 1000, 64, 1024, 9);
    ZV_POOL_CONFIG_T cfg{};
    cfg.BlkSize = 4u << 20;
    cfg.BlkCnt = 2;
    std::strcpy(reinterpret_cast<char*>(cfg.PoolName), "tdp_test");
    ZV_POOL pool = zv_pool_create_pool(&cfg);
    ASSERT_NE(pool, 0xFFFFFFFFu);
    // The reference stays valid when m_attr[0] is cleared below, because the assignment writes
    // into the same object.
    tdp_prop& p0 = m_attr[0].prop[0];
    // level 9 of the card's compressed layout keeps every sample, as does its lossless form
    for (u32 level : {9u, 0u}) {
        SCOPED_TRACE(level ? "level 9" : "lossless");
        m_attr[0] = {};
        // Without mem_spec the output comes from a pool block, and cur_out[0] tells where it is.
        // Each round releases its block again, as the pool holds two.
        m_attr[0].pool_id = pool;
        p0.format = NV12, p0.pic_width = 1000, p0.pic_height = 64, p0.stride = 1024, p0.fbc_en = 1, p0.fbc_level = level;
        p0.mirror_en = 1;
        ASSERT_EQ(run(0, in.frame()), 0);
        const ivps_frame& o = m_core[0].cur_out[0];
        EXPECT_EQ(o.header_size, level ? 0u : 32u * 128);  // lossless: (h / 2) x 128 bytes before the luma
        EXPECT_EQ(o.header_size_c, o.header_size / 2);
        EXPECT_EQ(reg(0, TDP_OUT_ENC_ORIGIN), 0u);  // the last strip lands at origin 0
        // 1024 pixels make eight strips of 128. The CPU mode has one pass in the registers and
        // seven stored; the DMA mode keeps no such count, so there the comparison holds by itself.
        EXPECT_EQ(m_core[0].cmdq.cpucmd_mode ? m_core[0].cmdq.cpu_cmd_num : 7u, 7u);
        // strip i lands mirrored at (7 - i) x 128: the padded 1024-wide picture is mirrored
        const size_t packed = zv_test::fbc_frames::luma_bytes(1024, 64, 1024, level);
        const uint8_t* y_at = static_cast<const uint8_t*>(m_kernel->phys(o.blk.addr, o.header_size + packed));
        const uint8_t* c_at = static_cast<const uint8_t*>(m_kernel->phys(o.blk.addr_c, o.header_size_c + packed / 2));
        ASSERT_TRUE(y_at && c_at);
        const std::vector<uint8_t> luma =
            zv_test::fbc_frames::decompress(y_at + o.header_size, c_at + o.header_size_c, 1024, 64, 1024, level);
        ASSERT_FALSE(luma.empty());
        // Output column 0 is input column 1023, so the first 24 columns are the padding zeros and
        // the picture begins at column 24.
        for (u32 y = 0; y < 64; ++y)
            for (u32 x = 0; x < 1024; ++x) ASSERT_EQ(luma[y * 1024 + x], in.y_row(y)[1023 - x]) << x << "," << y;
        zv_pool_releaseblock(o.blk.blk_id, 13);
    }
    {  // a lossless output has no room for its header in a caller's buffer: refused, nothing written
        picture out = blank(NV12, 1024, 64, 1024);
        const auto bytes = [&] { return std::vector<uint8_t>(out.mem.bytes(), out.mem.bytes() + out.size()); };
        // The refused job must leave the caller's buffer as it was, so its bytes are copied first
        // and compared after the error.
        const std::vector<uint8_t> before = bytes();
        m_attr[0] = {};
        one_output(m_attr[0], out);
        p0.fbc_en = 1, p0.fbc_level = 0;
        EXPECT_EQ(run(0, in.frame()), -10);
        EXPECT_TRUE(logged("lossless compressed output into a caller's buffer: not supported"));
        EXPECT_EQ(bytes(), before);
        // Sets up a job that is valid again, so that the crop added next is the one reason for the
        // refusal.
        m_attr[0] = {};
        m_attr[0].pool_id = pool;
        p0.format = NV12, p0.pic_width = 1000, p0.pic_height = 64, p0.stride = 1024, p0.fbc_en = 1, p0.mirror_en = 1;
    }
    // a crop on a mirrored compressed job is refused
    p0.crop_type = 1;
    // The rectangle covers the full 1000 x 64 picture, yet the job is refused: setting a crop type
    // is enough, whatever the rectangle.
    p0.src_w = 1000, p0.src_h = 64;
    m_core[0].cur_in = in.frame();
    EXPECT_EQ(piston_start(&m_core[0], &m_core[0].cur_in), -10);
    EXPECT_TRUE(logged("mirror_fbc not support chn crop, crop_type:1"));
    zv_pool_releaseblock(m_core[0].cur_out[0].blk.blk_id, 13);
}


TEST_P(tdp_kernel, picture_frame_and_filter_limits) {
    struct {
        u32 w, h, stride;
        u8 fbc;
        s32 want;
    } pictures[] = {
        {8192, 8192, 8192, 0, 0},     {8, 2, 16, 0, 0},       {8194, 8, 8208, 0, -10}, {6, 2, 16, 0, -10},
        {1920, 1081, 1920, 0, -10},   {1920, 1080, 1928, 0, -10}, {8, 8194, 16, 0, -10},
        {1920, 1080, 1920, 1, 0},     {1920, 1082, 1920, 1, -10}, {1920, 1080, 1936, 1, -10},
    };
    for (const auto& p : pictures)
        EXPECT_EQ(p.fbc ? tdp_picture_fbcdc_validity_check(p.w, p.h, p.stride) : tdp_picture_validity_check(p.w, p.h, p.stride),
                  p.want)
            << p.w << "x" << p.h << "/" << p.stride << " fbc " << int(p.fbc);
    EXPECT_TRUE(logged("Invalid width 8194, [8 - 8192]"));
    EXPECT_TRUE(logged("[TDP]can not support picture(w:1920 h:1081 stride:1920)!"));
    EXPECT_TRUE(logged("[TDP] fbcdc mode can not support picture(w:1920 h:1082 stride:1920)!"));

    picture in = make(NV12, 64, 32, 64, 1);
    ivps_frame ok = in.frame();
    EXPECT_EQ(tdp_para_validity_check(&ok), 0);
    // Each check starts from a copy of the accepted frame and changes one field, so a refusal can
    // come from that field alone.
    ivps_frame f = ok;
    f.format = 0x8010;  // YUV400 is not taken
    EXPECT_EQ(tdp_para_validity_check(&f), -10);
    EXPECT_TRUE(logged("[TDP]input frame can not support format:32784!"));
    f = ok;
    f.src_x0 = 3;  // odd origins are refused even without a crop
    EXPECT_EQ(tdp_para_validity_check(&f), -10);
    f = ok;
    f.blk.addr = 0;
    EXPECT_EQ(tdp_para_validity_check(&f), -10);
    f = ok;
    f.w = 7;
    EXPECT_EQ(tdp_para_validity_check(&f), -10);
    EXPECT_TRUE(logged("error result:0xa"));

    // Builds an engaged filter with a format and size and everything else zero, so a case adds
    // just the feature it is about.
    auto filter = [](s32 fmt, u32 w, u32 h, u32 stride) {
        ZV_IVPS_FILTER_T a{};
        a.bEngage = 1;
        a.eEngine = 1;
        a.eDstPicFormat = fmt;
        a.nDstPicWidth = w, a.nDstPicHeight = h, a.nDstPicStride = stride;
        return a;
    };
    struct {
        ZV_IVPS_FILTER_T a;
        s32 want;
        const char* text;
    } filters[] = {
        {filter(3, 1920, 1080, 1920), 0, nullptr},
        {filter(0x1F, 1920, 1080, 1920), -10, "[TDP]attr can not support IVPS format:31!"},
        {filter(161, 1921, 1080, 5764), -10, "error result:0xa"},
    };
    for (auto& c : filters) {
        EXPECT_EQ(zvtdp_filter_attr_check(&c.a), c.want);
        if (c.text) {
            EXPECT_TRUE(logged(c.text)) << c.text;
        }
    }
    ZV_IVPS_FILTER_T a = filter(3, 1920, 1080, 1920);
    // Drawing in place and cropping exclude each other; the crop alone is accepted a few lines
    // below.
    a.bInplace = 1, a.bCrop = 1;
    EXPECT_EQ(zvtdp_filter_attr_check(&a), -10);
    a.bInplace = 0;
    a.tCropRect = {-4, 0, 8, 2};
    EXPECT_EQ(zvtdp_filter_attr_check(&a), 0);  // the origin is signed
    a.tCropRect = {8190, 0, 8, 2};
    EXPECT_EQ(zvtdp_filter_attr_check(&a), -10);
    EXPECT_TRUE(logged("CROP(src_x0+src_w:8198) should NOT be larger than 8192"));
    // The crop that was just refused is switched off, or the compression checks would fail for the
    // wrong reason.
    a.bCrop = 0;
    a.tCompressInfo.enCompressMode = static_cast<ZV_COMPRESS_MODE_E>(2);
    a.tCompressInfo.u32CompressLevel = 9;
    a.nDstPicStride = 2048;
    EXPECT_EQ(zvtdp_filter_attr_check(&a), -10);
    EXPECT_TRUE(logged("error CompressLevel [9]"));
    a.tCompressInfo.u32CompressLevel = 8;
    EXPECT_EQ(zvtdp_filter_attr_check(&a), 0);
}

TEST_P(tdp_kernel, a_job_over_the_command_queue_is_refused_before_the_hardware) {
    picture in = make(NV12, 128, 64, 128, 2);
    picture out = blank(NV12, 128, 64, 128);
    one_output(m_attr[0], out, 2);
    ASSERT_EQ(run(0, in.frame()), 0);
    if (!cpu_mode()) {
        const u32 entries = m_core[0].cmdq.cmd_buf[0];  // the pass header's count
        // The header takes 32 words and each entry two more, with the entry count rounded up to a
        // multiple of 16: 40 entries would count as 48 and end at 32 + 96 = 128.
        EXPECT_EQ(m_core[0].cmdq.cmd_offset, 32u + 2u * ((entries + 15u) & ~15u));
        EXPECT_EQ(m_core[0].cmdq.cmd_buf[1], 0u);
    }
    // two outputs in a queue that holds 40 entries: the second pass does not fit
    m_attr[0].fb_out_num = 2;
    m_attr[0].prop[1] = m_attr[0].prop[0];
    m_attr[0].out_buf[1] = m_attr[0].out_buf[0];
    // The real capacity is kept and put back after the refusal, since the last run needs the whole
    // queue.
    const u32 cap = m_core[0].cmdq.cmd_cap;
    m_core[0].cmdq.cmd_cap = 40;
    // Read before the start, so that unchanged values prove that neither the core nor the command
    // DMA took up the first pass, even though that one alone would fit.
    const unsigned long passes = figure("tdp0.passes"), chains = figure("cdma0.chains");
    m_core[0].cur_in = in.frame();
    EXPECT_EQ(piston_start(&m_core[0], &m_core[0].cur_in), -10);
    EXPECT_TRUE(logged("command queue full"));
    EXPECT_EQ(figure("tdp0.passes"), passes);  // nothing started
    EXPECT_EQ(figure("cdma0.chains"), chains);
    m_core[0].cmdq.cmd_cap = cap;
    ASSERT_EQ(run(0, in.frame()), 0);
    if (cpu_mode()) {
        EXPECT_EQ(m_core[0].cmdq.cpu_cmd_num, 1u);  // pass 0 in the registers, pass 1 stored
        // run() has already replayed the stored pass, so nothing is left to start and the call
        // returns 0.
        EXPECT_EQ(tdp_cpucmd_execute(&m_core[0]), 0);
    }
}

TEST_P(tdp_kernel, a_stalled_chain_or_a_hung_core_is_recovered_by_the_reset) {
    picture in = make(NV12, 128, 64, 128, 3);
    picture out = blank(NV12, 128, 64, 128);
    one_output(m_attr[0], out, 2);
    // The chain is dropped before the core is reset, so the command DMA cannot go on programming
    // it meanwhile. The reset is followed by tdpdev_init, after which the core takes jobs again.
    auto recover = [&] {
        zv_base_cdma_clr(0);
        EXPECT_EQ(tdpdev_nice_reset(&m_core[0]), 0);
        tdpdev_init(m_regs[0]);
    };
    if (!cpu_mode()) {
        // The stall belongs to the command DMA, so this half runs only in the mode that uses one.
        ASSERT_EQ(m_board->control("cdma0.stall", "1"), "ok");
        m_core[0].cur_in = in.frame();
        ASSERT_EQ(piston_start(&m_core[0], &m_core[0].cur_in), 0);
        EXPECT_EQ(figure("cdma0.waiting"), 1u);  // held by the stall
        recover();
        EXPECT_EQ(figure("cdma0.waiting"), 0u);  // the clear dropped it
        ASSERT_EQ(m_board->control("cdma0.stall", "0"), "ok");
        ASSERT_EQ(run(0, in.frame()), 0);
        EXPECT_EQ(channel(out, 0).v, orient_ref(channel(in, 0), 2, false, false).v);
    }
    ASSERT_EQ(m_model->control("tdp0.never_complete", "1"), "ok");
    const unsigned long passes = figure("tdp0.passes");
    m_core[0].cur_in = in.frame();
    ASSERT_EQ(piston_start(&m_core[0], &m_core[0].cur_in), 0);
    // Waits, for at most 10 seconds, until the model has taken up the pass. A reset issued earlier
    // would not meet a hung core.
    for (int i = 0; i < 20000 && figure("tdp0.passes") == passes; ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
    ASSERT_EQ(figure("tdp0.busy"), 1u);
    EXPECT_EQ(reg(0, TDP_INT_STATUS) & 1u, 0u);
    recover();  // the bus master goes off: the hung pass ends
    EXPECT_EQ(figure("tdp0.busy"), 0u);
    ASSERT_EQ(m_model->control("tdp0.never_complete", "0"), "ok");
    // The output may still hold correct pixels from a job before, so it is zeroed; a match
    // afterwards has to come from the new run.
    std::memset(out.mem.bytes(), 0, out.size());
    ASSERT_EQ(run(0, in.frame()), 0);
    EXPECT_EQ(channel(out, 0).v, orient_ref(channel(in, 0), 2, false, false).v);

    ASSERT_EQ(m_model->control("tdp0.bus_busy", "1"), "ok");  // traffic that never drains
    // With traffic that does not end, the reset gives up with -16 and leaves the bus enabled, as
    // the register read below checks. The core is not reset halfway through a transfer.
    EXPECT_EQ(tdpdev_nice_reset(&m_core[0]), -16);
    EXPECT_TRUE(logged("TDP[0] reset timeout"));
    EXPECT_EQ(reg(0, TDP_BUS_EN), 1u);
    ASSERT_EQ(m_model->control("tdp0.bus_busy", "0"), "ok");
    ASSERT_EQ(m_model->control("tdp0.axi_error", "1"), "ok");
    EXPECT_EQ(run(0, in.frame()), -110);  // the pass ends with the bus error bit
    EXPECT_NE(reg(0, TDP_INT_STATUS) & 4u, 0u);
    // Clears the switches set in the model, so the injected bus error does not outlast this check.
    ASSERT_EQ(m_model->control("reset", ""), "ok");
}

TEST_P(tdp_kernel, in_place_overlays_are_drawn_region_by_region) {
    picture frame = make(NV12, 256, 128, 256, 10);
    std::vector<uint8_t> before(frame.mem.bytes(), frame.mem.bytes() + frame.size());
    picture ov1 = make(RGB888, 64, 32, 192, 11), ov2 = make(RGB888, 48, 16, 144, 12);
    m_attr[0] = {};
    m_attr[0].inplace_mode = 1;
    m_core[0].cur_in = frame.frame();
    EXPECT_EQ(piston_start_inplace(&m_core[0], &m_core[0].cur_in), TDP_NOTHING_TO_DO);  // nothing to draw
    struct {
        const picture* p;
        u16 x, y;
        u32 alpha;
    } ovs[] = {{&ov1, 32, 16, 255}, {&ov2, 128, 64, 128}};
    for (int i = 0; i < 2; ++i) {
        // The overlays go into slots 0 and 7, so the driver has to look through the slots and skip
        // the disabled ones between them.
        tdp_overlay& o = m_attr[0].overlay[i == 0 ? 0 : 7];
        o.en = 1, o.format = RGB888, o.dst_x0 = ovs[i].x, o.dst_y0 = ovs[i].y;
        o.width = static_cast<u16>(ovs[i].p->w), o.height = static_cast<u16>(ovs[i].p->h);
        o.stride = ovs[i].p->stride, o.alpha = ovs[i].alpha, o.addr = ovs[i].p->luma();
    }
    const unsigned long irqs = figure("tdp0.irqs");
    ASSERT_EQ(piston_start_inplace(&m_core[0], &m_core[0].cur_in), 0);
    ASSERT_TRUE(finish(0));
    EXPECT_EQ(figure("tdp0.irqs") - irqs, cpu_mode() ? 2u : 1u);  // two regions, one chain
    // With alpha 255 the overlay replaces the picture exactly. With 128, an overlay value of 200
    // over 100 gives 38427 / 255 = 150. The same rule serves luma and both chroma samples.
    auto blend = [](int o, int u, int a) { return (o * a + u * (255 - a) + 127) / 255; };
    auto y_of = [](const uint8_t* p) { return std::min(255, std::max(0, (29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8)); };
    auto u_of = [](const uint8_t* p) { return std::min(255, std::max(0, ((128 * p[0] - 85 * p[1] - 43 * p[2] + 128) >> 8) + 128)); };
    auto v_of = [](const uint8_t* p) { return std::min(255, std::max(0, ((-21 * p[0] - 107 * p[1] + 128 * p[2] + 128) >> 8) + 128)); };
    for (u32 y = 0; y < 128; ++y)
        for (u32 x = 0; x < 256; ++x) {
            int want = before[y * 256 + x];
            // The two overlays do not overlap, so the order in which they are blended does not
            // matter to the reference.
            for (const auto& o : ovs)
                if (x >= o.x && x < o.x + o.p->w && y >= o.y && y < o.y + o.p->h)
                    want = blend(y_of(o.p->y_row(y - o.y) + 3 * (x - o.x)), want, static_cast<int>(o.alpha));
            ASSERT_EQ(frame.y_row(y)[x], want) << x << "," << y;
        }
    for (u32 y = 0; y < 64; ++y)
        for (u32 x = 0; x < 128; ++x) {
            // Chroma begins after the 256 x 128 luma bytes, with U and V alternating. The old
            // values come from the copy, since the frame has already been changed.
            int u = before[256 * 128 + y * 256 + 2 * x], v = before[256 * 128 + y * 256 + 2 * x + 1];
            for (const auto& o : ovs)
                if (2 * x >= o.x && 2 * x < o.x + o.p->w && 2 * y >= o.y && 2 * y < o.y + o.p->h) {
                    const uint8_t* p = o.p->y_row(2 * y - o.y) + 3 * (2 * x - o.x);
                    u = blend(u_of(p), u, static_cast<int>(o.alpha));
                    v = blend(v_of(p), v, static_cast<int>(o.alpha));
                }
            ASSERT_EQ(frame.c_row(y)[2 * x], u) << x << "," << y;
            ASSERT_EQ(frame.c_row(y)[2 * x + 1], v) << x << "," << y;
        }
}

TEST_P(tdp_kernel, in_place_region_list) {
    picture frame = make(NV12, 1920, 64, 1920, 13), ov = make(RGB888, 300, 16, 900, 14);
    // Starts the same frame as plain or as compressed and waits for its end. It returns the
    // start's code, so refusals can be checked with it too, and it does not wait for a job that
    // was not started.
    auto job = [&](bool compressed) {
        m_core[0].cur_in = frame.frame();
        m_core[0].cur_in.fbc_en = compressed;
        m_core[0].cur_in.compress_level = compressed ? 9 : 0;  // the card's layout, lossy
        s32 rc = piston_start_inplace(&m_core[0], &m_core[0].cur_in);
        if (rc == 0) {
            EXPECT_TRUE(finish(0));
        }
        return rc;
    };
    m_attr[0] = {};
    m_attr[0].inplace_mode = 1;
    tdp_overlay& o = m_attr[0].overlay[0];
    o.en = 1, o.format = RGB888, o.dst_x0 = 1800, o.dst_y0 = 8, o.width = 300, o.height = 16, o.stride = 900, o.alpha = 255;
    o.addr = ov.luma();
    ASSERT_EQ(job(false), 0);
    // The overlay begins at 1800 and would end at 2100, so it is cut at the frame's edge to 1920 -
    // 1800 = 120.
    EXPECT_EQ(o.width, 120);  // reduced in the work queue's record
    EXPECT_EQ(reg(0, TDP_IN_SIZE), (16u << 16) | 120u);
    // The width has to be set again because the job before reduced it. Pixels 100 to 399 touch
    // columns 0 to 3, so the region grows to 4 x 128 = 512 pixels from x = 0.
    o.dst_x0 = 100, o.width = 300;  // compressed: whole 128-pixel columns
    ASSERT_EQ(job(true), 0);
    EXPECT_EQ(reg(0, TDP_IN_SIZE), (16u << 16) | 512u);
    EXPECT_EQ(reg(0, TDP_IN_DEC_ORIGIN), 8u << 16);
    EXPECT_EQ(reg(0, 0x0A8), 100u);  // the overlay's origin inside its region
    o.en = 0;
    tdp_mask& m = m_attr[0].mask[3];
    m.enable = 1, m.mode = 1, m.x = 1900, m.y = 0, m.w = 100, m.h = 16;
    ASSERT_EQ(job(false), 0);
    // The mask from 1900 to 1999 is cut at 1920 and leaves 20 pixels.
    EXPECT_EQ(reg(0, TDP_IN_SIZE), (16u << 16) | 20u);
    // Entry 3 of the attribute is programmed into slot 0: enabled masks are packed together, not
    // kept at their index.
    EXPECT_EQ(reg(0, TDP_MASK_SLOT(0)), 1u);
    o.en = 1, o.dst_x0 = 0, o.width = 64;  // an overlay and a mask: two passes, the overlay's first
    ASSERT_EQ(job(false), 0);
    if (cpu_mode()) {
        EXPECT_EQ(m_core[0].cmdq.cpu_cmd_num, 1u);
    }
    EXPECT_EQ(reg(0, TDP_IN_SIZE), (16u << 16) | 20u);  // the mask's pass ran last
    // The overlay is still enabled and valid, but one mask with an empty side is enough to refuse
    // the complete list.
    m.w = 0;  // a mask of no width refuses the job
    EXPECT_EQ(job(false), TDP_NOTHING_TO_DO);
    EXPECT_TRUE(logged("MASK[3]: src_crop_w: 0  or src_crop_h: 16 is illegal param"));
}

// Builds a chain by hand with the calls of the base module instead of through the driver, because
// a normal job's list lies inside card memory.
TEST_P(tdp_kernel_cdma, a_chain_whose_list_lies_outside_card_memory_ends) {
    // the first pass's descriptor names a list past the end of card memory
    tdp_core& c = m_core[0];
    c.cfg_cpu.cfg_mode = 3;
    c.cfg_cpu.cmd_req_idx = 0;
    c.cfg_cpu.cmd_buf = c.cmd_mode3_cpu;
    c.cfg_cpu.cmd_buf_phys = c.cmd_mode3_cpu_phys;
    zv_base_cdma_vq_desc vq{};
    vq.last_cmd = 1, vq.flag3 = 1;
    vq.phys = 0x200000000ull;  // 8 GiB: beyond the 4 GiB card
    // This only queues the descriptor; the list is not fetched before the trigger, so the bad
    // address shows up as a fault of the engine and not as an error from either call.
    ASSERT_EQ(zv_base_cdma_add_virtual_queue(0, &c.cfg_cpu, &vq), 0);
    const unsigned long faults = figure("cdma0.faults"), lists = figure("cdma0.lists"), passes = figure("tdp0.passes");
    ASSERT_EQ(zv_base_cdma_trigger(0, &c.cfg_cpu), 0);
    // The fault is raised while the test goes on, so it is awaited for at most 10 seconds. Once
    // counted, the list and pass counters must still be unchanged, which shows that nothing from
    // the bad list was run.
    for (int i = 0; i < 20000 && figure("cdma0.faults") == faults; ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
    EXPECT_EQ(figure("cdma0.faults"), faults + 1);
    EXPECT_EQ(figure("cdma0.lists"), lists);
    EXPECT_EQ(figure("tdp0.passes"), passes);
    // the engine takes the next chain as usual
    picture in = make(NV12, 64, 32, 64, 15), out = blank(NV12, 64, 32, 64);
    one_output(m_attr[0], out, 2);
    ASSERT_EQ(run(0, in.frame()), 0);
    EXPECT_EQ(channel(out, 0).v, orient_ref(channel(in, 0), 2, false, false).v);
}

TEST_P(tdp_kernel, both_cores_run_their_own_chains) {
    picture in = make(NV12, 128, 64, 128, 16);
    picture out[2][2] = {{blank(NV12, 64, 128, 64), blank(NV12, 128, 64, 128)},
                         {blank(NV12, 128, 64, 128), blank(NV12, 64, 128, 64)}};
    // Each core gets two turns of the same input in a different combination. If the cores shared
    // command buffers or registers, at least one output would have the wrong orientation.
    const u8 rot[2][2] = {{1, 2}, {2, 3}};
    for (unsigned c = 0; c < 2; ++c) {
        m_attr[c] = {};
        m_attr[c].mem_spec = 1;
        m_attr[c].fb_out_num = 2;
        for (int i = 0; i < 2; ++i) {
            tdp_prop& p = m_attr[c].prop[i];
            p.rotate_angle = rot[c][i];
            p.format = NV12;
            p.pic_width = static_cast<u16>(out[c][i].w), p.pic_height = static_cast<u16>(out[c][i].h);
            p.stride = out[c][i].stride;
            m_attr[c].out_buf[i].addr = out[c][i].luma();
            m_attr[c].out_buf[i].addr_c = out[c][i].chroma();
        }
    }
    // both jobs are handed over before either ends
    for (unsigned c = 0; c < 2; ++c) {
        // Both starts come before either wait, so the jobs can overlap. Using run() here would
        // wait for the first core before starting the second.
        m_core[c].cur_in = in.frame();
        ASSERT_EQ(piston_start(&m_core[c], &m_core[c].cur_in), 0) << c;
    }
    for (unsigned c = 0; c < 2; ++c) ASSERT_TRUE(finish(c)) << c;
    for (unsigned c = 0; c < 2; ++c)
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(channel(out[c][i], 0).v, orient_ref(channel(in, 0), rot[c][i], false, false).v) << c << "/" << i;
    EXPECT_GE(figure("tdp1.passes"), 2u);
}

// Every case runs once for each mode, and the test name ends in "cpu" or "cdma" to tell which one
// failed.
INSTANTIATE_TEST_SUITE_P(chip_type, tdp_kernel, ::testing::Values<u8>(1, 0),
                         [](const testing::TestParamInfo<u8>& i) { return i.param ? "cpu" : "cdma"; });
// The derived fixture is a suite of its own and needs its own instantiation; giving it just the
// value 0 keeps its cases out of CPU mode.
INSTANTIATE_TEST_SUITE_P(chip_type, tdp_kernel_cdma, ::testing::Values<u8>(0),
                         [](const testing::TestParamInfo<u8>& i) { return i.param ? "cpu" : "cdma"; });

}  // namespace
