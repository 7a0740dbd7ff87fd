// zv_vgp probed on the VGP model inside a card kernel of the test process: jobs as command lists
// through the command DMA on frames in card memory (layer 0 by alpha, colour key and alpha
// plane, overlays, masks, the decimating scaler, width slices, several outputs, in-place
// regions, compressed tiles), all exact against the test's reference; the chain's one
// interrupt, the watchdog's recovery, capacities, and the entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quil_hw.hpp"
#include "quil_kernel.hpp"
#include "quil_vgp_hw.hpp"
#include "zv_cmm_kapi.h"
#include "zv_ivps_internal.h"
#include "zv_fbc_frames.hpp"
#include "zv_kernel_fixture.hpp"
#include "zv_pool_pair.hpp"
#include "zv_pool_kapi.h"
#include "zv_vgp_kapi.h"
#include "zv_format_pairs.hpp"

#ifdef QUIL_TEST_SWSCALE
extern "C" {
#include <libswscale/swscale.h>
}
#endif

extern "C" const zv_ivps_dev_ops* p_ivps_dev_ops[IVPS_ENGINE_NUM];
extern "C" const zv_ivps_proc_ops* p_ivps_proc_ops[IVPS_ENGINE_NUM];

namespace {

constexpr u16 NV12 = 0x800A, RGB888 = 9, ARGB8888 = 3;
// the 10-bit YUV forms: samples packed four in five bytes (NV12_10B, NV16_10B) or in the upper
// ten bits of 16-bit words (P010); NV16 is 4:2:2
constexpr u16 NV12_10B = 0x800B, NV12_P010 = 0x800C, NV16 = 0x800D, NV16_10B = 0x800E, NV16_P010 = 0x800F;
bool yuv_sp(u16 f) { return f >= NV12 && f <= NV16_P010; }
bool yuv420(u16 f) { return f >= NV12 && f <= NV12_P010; }
bool packed10(u16 f) { return f == NV12_10B || f == NV16_10B; }
bool p010(u16 f) { return f == NV12_P010 || f == NV16_P010; }
int depth_of(u16 f) { return packed10(f) || p010(f) ? 10 : 8; }
u32 row_bytes(u16 f, u32 n) { return packed10(f) ? (n * 10 + 7) / 8 : p010(f) ? 2 * n : n; }
// Sample i of a row: a packed row is groups of four samples in five bytes, the first sample in
// the group's low bits.
int sample(const uint8_t* row, u32 i, u16 f) {
    if (p010(f)) return (row[2 * i] | row[2 * i + 1] << 8) >> 6;
    if (!packed10(f)) return row[i];
    uint64_t g = 0;
    for (int b = 4; b >= 0; --b) g = g << 8 | row[5 * (i / 4) + u32(b)];
    return int(g >> (10 * (i % 4)) & 1023);
}
void put(uint8_t* row, u32 i, u16 f, int v) {
    if (p010(f)) {
        row[2 * i] = uint8_t(v << 6), row[2 * i + 1] = uint8_t(v >> 2);
    } else if (!packed10(f)) {
        row[i] = uint8_t(v);
    } else {
        uint64_t g = 0;
        uint8_t* q = row + 5 * (i / 4);
        for (int b = 4; b >= 0; --b) g = g << 8 | q[b];
        const int sh = 10 * int(i % 4);
        g = (g & ~(uint64_t(1023) << sh)) | uint64_t(v) << sh;
        for (int b = 0; b < 5; ++b) q[b] = uint8_t(g >> (8 * b));
    }
}
constexpr s32 G_NV12 = 3, G_RGB888 = 161;  // system format codes of attribute outputs and entry frames

using px = std::array<int, 3>;

// ---- the reference: pictures in 4:4:4 samples ----
struct image {
    int w = 0, h = 0;
    std::vector<px> s;
    std::vector<int> a;
    px& at(int x, int y) { return s[size_t(y) * size_t(w) + size_t(x)]; }
    int depth = 8;  // bits of a sample
};

int sext(int v) { return (v & 0x400) ? v - 0x800 : v; }
const int k_yuv2rgb[9] = {0x100, 0, 0x167, 0x100, 0x7a8, 0x749, 0x100, 0x1c6, 0};
int clamp8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
px yuv2rgb(const px& c) {
    px o{};
    for (int r = 0; r < 3; ++r)
        o[r] = clamp8((sext(k_yuv2rgb[3 * r]) * c[0] + sext(k_yuv2rgb[3 * r + 1]) * (c[1] - 128) +
                       sext(k_yuv2rgb[3 * r + 2]) * (c[2] - 128) + 128) >>
                      8);
    return o;
}
int blend(int l, int d, int a) { return (l * a + d * (255 - a) + 127) / 255; }

// The down-scaler's coefficient tables (8 phases x 5 taps, each phase summing to 128).
using coef_table = std::array<std::array<int, 5>, 8>;
constexpr coef_table k_mean5 = {{{32, 32, 32, 32, 0}, {32, 32, 32, 32, 0}, {32, 32, 32, 32, 0}, {32, 32, 32, 32, 0},
                                 {32, 32, 32, 32, 0}, {32, 32, 32, 32, 0}, {32, 32, 32, 32, 0}, {32, 32, 32, 32, 0}}};
constexpr coef_table k_mean2 = {{{0, 0, 128, 0, 0}, {0, 14, 100, 14, 0}, {0, 26, 76, 26, 0}, {0, 35, 58, 35, 0},
                                 {0, 43, 42, 43, 0}, {0, 49, 30, 49, 0}, {0, 55, 18, 55, 0}, {0, 60, 8, 60, 0}}};
constexpr coef_table k_filter2 = {{{112, 16, 0, 0, 0}, {96, 32, 0, 0, 0}, {80, 48, 0, 0, 0}, {64, 64, 0, 0, 0},
                                   {48, 80, 0, 0, 0}, {32, 96, 0, 0, 0}, {16, 112, 0, 0, 0}, {0, 128, 0, 0, 0}}};

// The engine's down-scaler: an axis with decimation first averages its pairs (rounding half up);
// each axis not at its size then takes, for output sample o at p = (o + 1/2) x step - 1/2 (in
// 1/1024, at least 0), the taps of phase (p mod 1024) x 8 / 1024 on the samples from floor(p)
// (window 1) or floor(p) - 1 (window 3), edges repeated, (sum + 64) >> 7; horizontal first.
struct down_scale {
    uint32_t fw, fh;
    const coef_table &ht, &vt;
    int ww, wh;
    bool hdec = false, vdec = false;
};
image decimate(const image& in, bool horizontal) {
    image out{horizontal ? (in.w + 1) / 2 : in.w, horizontal ? in.h : (in.h + 1) / 2, {}, {}, in.depth};
    out.s.resize(size_t(out.w) * out.h);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            const px& a = in.s[size_t(horizontal ? y : 2 * y) * in.w + (horizontal ? 2 * x : x)];
            const px& b = in.s[size_t(horizontal ? y : std::min(2 * y + 1, in.h - 1)) * in.w +
                               (horizontal ? std::min(2 * x + 1, in.w - 1) : x)];
            for (int c = 0; c < 3; ++c) out.at(x, y)[c] = (a[c] + b[c] + 1) >> 1;
        }
    return out;
}
image filter_axis(const image& in, int n, uint32_t step, const coef_table& t, int window, bool horizontal,
                  long long phase = 0) {
    const int len = horizontal ? in.w : in.h;
    if (n == len) return in;
    image out{horizontal ? n : in.w, horizontal ? in.h : n, {}, {}, in.depth};
    out.s.resize(size_t(out.w) * out.h);
    for (int o = 0; o < n; ++o) {
        const long long p = std::max(0ll, (2ll * o + 1) * step / 2 - 512 + phase);
        const auto& taps = t[size_t(((p & 1023) * 8) >> 10)];
        for (int u = 0; u < (horizontal ? in.h : in.w); ++u)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int k = 0; k < 5; ++k) {
                    const int i = std::clamp(int(p >> 10) + (window == 3 ? -1 : 0) + k, 0, len - 1);
                    sum += taps[size_t(k)] * (horizontal ? in.s[size_t(u) * in.w + i][c] : in.s[size_t(i) * in.w + u][c]);
                }
                (horizontal ? out.at(o, u) : out.at(u, o))[c] = std::clamp((sum + 64) >> 7, 0, (1 << in.depth) - 1);
            }
    }
    return out;
}
image scale_ref(const image& in, int ow, int oh, const down_scale& d) {
    image m = d.hdec ? decimate(in, true) : in;
    if (d.vdec) m = decimate(m, false);
    return filter_axis(filter_axis(m, ow, d.fw, d.ht, d.ww, true), oh, d.fh, d.vt, d.wh, false);
}

// ---- pictures in card memory ----
struct picture {
    u16 format;
    u32 w, h, stride;
    u64 phys = 0;
    uint8_t* mem = nullptr;
    u32 size() const { return yuv420(format) ? stride * h * 3 / 2 : yuv_sp(format) ? stride * h * 2 : stride * h; }
    u64 chroma() const { return yuv_sp(format) ? phys + u64(stride) * h : 0; }
    int bpp() const { return format == RGB888 ? 3 : format == ARGB8888 ? 4 : 1; }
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
    image read() const {
        image im{int(w), int(h), std::vector<px>(size_t(w) * h), std::vector<int>(size_t(w) * h, 255)};
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) {
                const uint8_t* q = mem + size_t(y) * stride + size_t(x) * bpp();
                px& s = im.at(int(x), int(y));
                if (format == NV12) {
                    const uint8_t* c = mem + size_t(stride) * h + size_t(y / 2) * stride + (x & ~1u);
                    s = {q[0], c[0], c[1]};
                } else if (yuv_sp(format)) {
                    const uint8_t* row = mem + size_t(y) * stride;
                    const uint8_t* c = mem + size_t(stride) * h + size_t(yuv420(format) ? y / 2 : y) * stride;
                    s = {sample(row, x, format), sample(c, x & ~1u, format), sample(c, (x & ~1u) + 1, format)};
                    im.depth = depth_of(format);
                } else if (format == ARGB8888) {
                    s = {q[2], q[1], q[0]};
                    im.a[size_t(y) * w + x] = q[3];
                } else {
                    s = {q[0], q[1], q[2]};
                }
            }
        return im;
    }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(mem, mem + size()); }
};

// The bytes a picture of `format` holds for `im` (NV12 chroma averaged over 2x2, half up).
std::vector<uint8_t> encode(image& im, u16 format, u32 stride) {
    std::vector<uint8_t> out(format == NV12 ? size_t(stride) * im.h * 3 / 2 : size_t(stride) * im.h, 0);
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) {
            const px& s = im.at(x, y);
            if (format == NV12) out[size_t(y) * stride + x] = uint8_t(s[0]);
            else for (int c = 0; c < 3; ++c) out[size_t(y) * stride + size_t(x) * 3 + c] = uint8_t(s[c]);
        }
    if (format == NV12)
        for (int cy = 0; cy < im.h / 2; ++cy)
            for (int cx = 0; cx < im.w / 2; ++cx)
                for (int c = 0; c < 2; ++c) {
                    int sum = 0;
                    for (int k = 0; k < 4; ++k) sum += im.at(2 * cx + (k & 1), 2 * cy + k / 2)[1 + c];
                    out[size_t(stride) * im.h + size_t(cy) * stride + 2 * cx + c] = uint8_t((sum + 2) / 4);
                }
    return out;
}

// The bytes of a semi-planar YUV picture of any depth for `im` (samples already at the format's
// depth; chroma averaged over its 2x2 or 2x1 samples, half up).
std::vector<uint8_t> encode_yuv(image& im, u16 format, u32 stride) {
    const int ch = yuv420(format) ? im.h / 2 : im.h, vs = yuv420(format) ? 2 : 1;
    std::vector<uint8_t> out(size_t(stride) * size_t(im.h + ch), 0);
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) put(&out[size_t(y) * stride], u32(x), format, im.at(x, y)[0]);
    for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < im.w / 2; ++cx)
            for (int c = 0; c < 2; ++c) {
                int sum = 0;
                for (int k = 0; k < 2 * vs; ++k) sum += im.at(2 * cx + (k & 1), cy * vs + k / 2)[1 + c];
                put(&out[size_t(stride) * (size_t(im.h) + size_t(cy))], u32(2 * cx + c), format, (sum + vs) / (2 * vs));
            }
    return out;
}
// A stride holding a row of `w` pixels, a multiple of 16.
u32 stride_for(u16 f, u32 w) {
    const u32 b = f == RGB888 ? 3 * w : f == ARGB8888 ? 4 * w : row_bytes(f, w);
    return (b + 15) / 16 * 16;
}
// RGB to YUV by the output table (BT.601 full range, (sum + 128) >> 8, chroma offset 128).
px rgb2yuv(const px& c) {
    static const int k[9] = {0x4d, 0x96, 0x1d, 0x7d5, 0x7ab, 0x80, 0x80, 0x795, 0x7eb};
    px o{};
    for (int r = 0; r < 3; ++r)
        o[size_t(r)] = clamp8(((sext(k[3 * r]) * c[0] + sext(k[3 * r + 1]) * c[1] + sext(k[3 * r + 2]) * c[2] + 128) >> 8) +
                              (r ? 128 : 0));
    return o;
}
// A sample between 8 and 10 bits: widened by two zero bits, narrowed rounding half up.
int redepth(int v, int from, int to) { return from == to ? v : to > from ? v << 2 : std::min((v + 2) >> 2, 255); }
void redepth(image& im, int to) {
    for (auto& s : im.s)
        for (auto& c : s) c = redepth(c, im.depth, to);
    im.depth = to;
}

class vgp_job : public zv_test::model_kernel_fixture<quil::hw::vgp::model> {
protected:
    void SetUp() override {
        boot_model("zv_vgp_job", {"zv_cmm.cmmpool=anonymous,0,0x50000000,256M"}, false, quil::hw::vgp::install);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(g_vgpdev.probed);
        m_ops = p_ivps_dev_ops[4];
        m_proc = p_ivps_proc_ops[4];
        ASSERT_NE(m_ops, nullptr);
        g_vgp_kapi_wait_ms = 10000;
    }
    void TearDown() override {
        g_vgp_kapi_wait_ms = 10000;
        for (auto& b : m_bufs) ZV_OSAL_MemFree(b.first, b.second);
        model_kernel_fixture::TearDown();
    }
    // A pool for engine outputs: `cnt` blocks of 64 KiB.
    static u32 make_pool(u32 cnt) {
        ZV_POOL_CONFIG_T c{};
        c.MetaSize = 8192;
        c.BlkSize = 64 << 10;
        c.BlkCnt = cnt;
        ZV_POOL p = zv_pool_create_pool(&c);
        EXPECT_NE(p, 0xFFFFFFFFu);
        return p;
    }
    picture make(u16 format, u32 w, u32 h, u32 stride, const std::function<uint8_t(u32, u32)>& fill) {
        picture p{format, w, h, stride};
        void* virt = nullptr;
        EXPECT_EQ(ZV_OSAL_MemAlloc(&p.phys, &virt, p.size(), 128, "vgp_job"), 0);
        m_bufs.emplace_back(p.phys, virt);
        p.mem = m_kernel->phys(p.phys, p.size());
        for (u32 k = 0; p.mem && k < p.size(); ++k) p.mem[k] = fill(k % stride, k / stride);
        return p;
    }
    static uint8_t ramp(u32 x, u32 y) { return uint8_t((x * 7 + y * 13 + ((x * y) >> 3)) & 0xFF); }
    // The NV12 picture's frame in a buffer of its own, compressed in the card's layout at level 9
    // (every sample kept).
    ivps_frame compressed(const picture& p) {
        picture buf = make(NV12, p.w, p.h * 2, p.stride, [](u32, u32) { return uint8_t(0); });
        const size_t chroma = zv_test::fbc_frames::compress(p.mem, p.w, p.h, p.stride, 9, buf.mem);
        EXPECT_GT(chroma, 0u);
        ivps_frame f = p.frame();
        f.fbc_en = 1, f.compress_level = 9;
        f.blk.addr = buf.phys, f.blk.addr_c = buf.phys + chroma;
        return f;
    }
    static uint8_t waves(u32 x, u32 y) { return uint8_t((x * 3) ^ (y * 5)); }

    // A core work queue writing output 0 into `out` (read fifo, link type 0).
    s32 channel(const picture& out) {
        s32 wq = m_ops->wq_create(0xFFFFFFFFu);
        EXPECT_GE(wq, 8);
        if (wq < 0) return wq;
        vgp_wq_attr* a = attr(wq);
        a->mem_spec = 1;
        a->out[0].format = out.format;
        a->out[0].width = u16(out.w);
        a->out[0].height = u16(out.h);
        a->out[0].stride = out.stride;
        a->mem_spec_addr[0] = out.phys;
        a->mem_spec_addr[1] = out.chroma();
        ivps_link_cfg l{};
        l.grp_idx = 0xFF;
        l.src.engine = 4;
        l.src.wq = u8(wq);
        l.type = 0;
        EXPECT_EQ(m_ops->link_set(u32(wq), &l), 0);
        return wq;
    }
    vgp_wq_attr* attr(s32 wq) { return reinterpret_cast<vgp_wq_attr*>(g_vgpdev.wq[wq]->attr); }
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
        ZV_OSAL_SYNC_spin_lock_irqsave(&g_vgpdev.lock, &flags);
        EXPECT_EQ(eng_fifo_get(&g_vgpdev.wq[wq]->out_fifo, &out), 1);
        ZV_OSAL_SYNC_spin_unlock_irqrestore(&g_vgpdev.lock, &flags);
        if (out.blk.blk_id) zv_ivps_block_release(&out.blk, &g_vgpdev.wq[wq]->stat.RefcntDec);
        return out;
    }
    // One job of `in` on `wq`, its outputs read.
    void run(s32 wq, const picture& in, s32 n = 1, ivps_frame* first = nullptr) {
        ivps_frame f = in.frame();
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
        ASSERT_TRUE(outputs(wq, n));
        for (s32 k = 0; k < n; ++k) {
            ivps_frame o = take(wq);
            if (k == 0 && first) *first = o;
        }
        ASSERT_TRUE(wait_for([&] { return !g_vgpdev.started; }));
    }
    long figure(const std::string& text, const std::string& key) {
        auto p = text.find(key + "=");
        return p == std::string::npos ? -1 : std::stol(text.substr(p + key.size() + 1));
    }
    long irqs() { return figure(m_model->control("", ""), "vgp.irqs"); }
    long passes() { return figure(m_model->control("", ""), "vgp.passes"); }

    const zv_ivps_dev_ops* m_ops = nullptr;
    const zv_ivps_proc_ops* m_proc = nullptr;
    std::vector<std::pair<u64, void*>> m_bufs;
};

TEST_F(vgp_job, probe_maps_the_four_windows_and_serves_the_nodes) {
    auto nodes = m_kernel->nodes();
    for (int i = 0; i < 8; i++)
        EXPECT_NE(std::find(nodes.begin(), nodes.end(), "/dev/ivps_vgp" + std::to_string(i)), nodes.end()) << i;
    EXPECT_EQ(g_vgp.win_phys[VGP_W_ENG], quil::hw::vgp::eng_phys);
    EXPECT_EQ(g_vgp.win_phys[VGP_W_GLB], quil::hw::vgp::glb_phys);
    EXPECT_EQ(g_vgp.win_phys[VGP_W_SYS], quil::hw::vgp::sys_phys);
    EXPECT_EQ(g_vgp.win_phys[VGP_W_CLK], quil::hw::vgp::clk_phys);
    EXPECT_EQ(g_vgpdev.irq, int(quil::hw::vgp::irq));
    // probe asked for the end-of-job interrupt and enabled VGP's bit of the global block
    EXPECT_EQ(readl(static_cast<u8*>(g_vgp.win[VGP_W_SYS]) + VGP_SYS_INT_REQ), 1u);
    EXPECT_TRUE(readl(static_cast<u8*>(g_vgp.win[VGP_W_GLB]) + VGP_GLB_INT_EN) & VGP_GLB_BIT);
}

// Both clocks are on while the driver is loaded and given back at remove.
TEST_F(vgp_job, probe_takes_both_clocks_and_remove_gives_them_back) {
    EXPECT_EQ(m_kernel->clock_enables("clk_vgp"), 1);
    EXPECT_EQ(m_kernel->clock_enables("core_cmd_clk_vgp"), 1);
    m_kernel->unload();
    EXPECT_EQ(m_kernel->clock_enables("clk_vgp"), 0);
    EXPECT_EQ(m_kernel->clock_enables("core_cmd_clk_vgp"), 0);
}

// Every (input, output) format pair the driver takes (the frame check's inputs, the filter
// check's outputs), at one size, into the caller's memory: each against the reference of the
// formats and the conversion rules (zv_format_pairs.hpp) and, for libswscale's 8-bit forms,
// against libswscale, so that a pair computing nothing cannot pass; an RGB picture into one of the
// other red and blue order is refused as not supported. Outputs are opaque.
TEST_F(vgp_job, every_format_pair_the_driver_takes_is_computed) {
    constexpr int W = 64, H = 32;
    const u16 ins[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0x4009,
                       0x800a, 0x800b, 0x800c, 0x800d, 0x800e, 0x800f, 0x8010, 0xc00a};
    const s32 outs[] = {0, 3, 4, 10, 40, 42, 51, 52, 160, 161, 165, 197, 198, 199, 200, 201, 202, 203, 204, 224};
    auto buffer = [&](size_t n) {
        u64 phys = 0;
        void* virt = nullptr;
        EXPECT_EQ(ZV_OSAL_MemAlloc(&phys, &virt, u32(n), 128, "vgp_pairs"), 0);
        m_bufs.emplace_back(phys, virt);
        return phys;
    };
    auto pair = [&](u16 ic, s32 og) -> std::string {
        const u16 oc = zv_pairs::by_sdk(og).code;
        const u32 si = zv_pairs::stride_of(ic, W), so = zv_pairs::stride_of(oc, W);
        const auto pic = zv_pairs::make_picture(ic, W, H, si);
        const size_t ob = zv_pairs::frame_bytes(oc, so, H);
        const u64 ip = buffer(pic.size()), op = buffer(ob);
        std::memcpy(m_kernel->phys(ip, pic.size()), pic.data(), pic.size());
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
        attr(wq)->mem_spec_addr[1] = zv_pairs::is_yuv(oc) ? op + u64(so) * H : 0;
        ivps_frame in{};
        in.format = ic;
        in.w = in.pic_w = W, in.h = in.pic_h = H, in.stride = si;
        in.blk.addr = ip;
        in.blk.addr_c = zv_pairs::is_yuv(ic) ? ip + u64(si) * H : 0;
        // an RGB picture into one of the other red and blue order: refused, not supported
        const bool reorder = !zv_pairs::is_yuv(ic) && !zv_pairs::is_yuv(oc) && ((ic ^ oc) & 0x4000);
        if (s32 rc = m_ops->wq_sendframe(u32(wq), &in); rc != (reorder ? ENG_ERR_NOT_SUPPORT : 0))
            return "send answered " + std::to_string(rc);
        if (reorder) return "";
        if (!outputs(wq, 1)) return "no output";
        const ivps_frame done = take(wq);
        if (!wait_for([&] { return !g_vgpdev.started; })) return "the engine stays busy";
        if (eng_rec_failed(&done)) return "the job failed";
        return zv_pairs::check_output(ic, pic.data(), W, H, si, oc, got, so, false);
    };
    size_t pairs = 0;
    const std::string bad = zv_pairs::every_pair(ins, outs, pair, &pairs);
    EXPECT_EQ(pairs, 380u);
    EXPECT_TRUE(bad.empty()) << bad;
    EXPECT_NE(m_model->control("", "").find("vgp.faults=0"), std::string::npos) << m_model->control("", "");
}

// A pass the model cannot compute fails its job: the reader's record says so, one line is
// logged, and the next job runs.
TEST_F(vgp_job, a_pass_the_engine_cannot_compute_fails_its_job) {
    picture in = make(NV12, 64, 32, 64, ramp);
    picture out = make(NV12, 64, 32, 64, [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    ASSERT_EQ(m_model->control("vgp.fault_next", "1"), "ok");
    ivps_frame f = in.frame();
    f.seq_num = 4;
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, 1));
    ivps_frame rec = take(wq);
    EXPECT_TRUE(eng_rec_failed(&rec));
    EXPECT_EQ(rec.seq_num, 4u);
    EXPECT_EQ(log_count("job not computed by the engine"), 1u);
    run(wq, in);
    EXPECT_EQ(out.bytes(), in.bytes());
    EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
}

// The flow's log lines at their levels: a full input fifo (a warning on this engine), a job's
// input kept in the backup fifo, a software output that is not the caller's plain memory.
TEST_F(vgp_job, the_flow_logs_its_lines) {
    picture in = make(NV12, 64, 32, 64, ramp);
    picture out = make(NV12, 64, 32, 64, [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    ivps_grp_attr_ext e{};
    e.type = IVPS_ATTR_BACKUP_ENABLE;
    e.backup_cnt = 2;
    ASSERT_EQ(m_ops->wq_attr_set_ext(u32(wq), &e), 0);
    ASSERT_EQ(m_model->control("vgp.hold", "1"), "ok");
    ivps_frame f = in.frame();
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    EXPECT_EQ(m_ops->wq_sendframe(u32(wq), &f), ENG_ERR_FULL);
    ASSERT_EQ(m_model->control("vgp.hold", "0"), "ok");
    ASSERT_TRUE(outputs(wq, 2));
    take(wq), take(wq);
    ASSERT_TRUE(wait_for([&] { return !g_vgpdev.started; }));
    attr(wq)->fb_out_num = 2;  // the second output is not the caller's memory (and has no pool)
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(wait_for([&] { return !g_vgpdev.started; }));
    struct {
        const char* text;
        int level;
    } lines[] = {
        {"[VGP]eng_wq_sendframe input fifo overflow!", 4},
        {"push_data seq:", 7},
        {"chn: 1, spec_mem_en :1, fbc_en: 0 is error.", 4},
    };
    for (const auto& l : lines) EXPECT_EQ(log_level(l.text), l.level) << l.text;
    EXPECT_EQ(log_level("fifo_count:"), -1) << "the backup count is TDP's and GDC's line";
    EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
}

// Layer 0 over an NV12 picture: a constant alpha, an alpha plane and its reverse (the YUV
// samples blend unconverted); a colour key on RGB888 (pixels inside the key range left out).
TEST_F(vgp_job, layer0_blends_by_alpha_alpha_plane_and_colour_key) {
    struct row {
        const char* name;
        u16 format;
        u8 plane, reverse, key;
        u32 alpha;
    } rows[] = {{"alpha 128", NV12, 0, 0, 0, 128},
                {"alpha plane", NV12, 1, 0, 0, 255},
                {"alpha plane reversed", NV12, 1, 1, 0, 255},
                {"colour key", RGB888, 0, 0, 1, 200}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const u32 W = 64, H = 32, LW = 24, LH = 12, X = 10, Y = 6;
        const int bpp = r.format == RGB888 ? 3 : 1;
        picture in = make(r.format, W, H, W * bpp, ramp);
        picture layer = make(r.format, LW, LH, LW * bpp, waves);
        picture plane = make(RGB888 + 0, LW, LH, LW, [](u32 x, u32 y) { return uint8_t(x * 10 + y * 3); });
        picture out = make(r.format, W, H, W * bpp, [](u32, u32) { return uint8_t(0xAA); });
        s32 wq = channel(out);
        ASSERT_GE(wq, 8);
        vgp_layer_cfg& l = attr(wq)->layer[0];
        l.en = 1, l.format = r.format, l.dst_x0 = X, l.dst_y0 = Y, l.width = LW, l.height = LH;
        l.stride = LW * bpp, l.addr = layer.phys, l.addr_c = layer.chroma(), l.alpha = r.alpha;
        l.sp_alpha_en = r.plane, l.sp_alpha_reverse = r.reverse, l.sp_alpha_addr = plane.phys;
        const px lo{0, 0, 0}, hi{120, 255, 255};
        l.colorkey_en = r.key, l.colorkey_low = 0, l.colorkey_high = 120u << 16 | 0xFFFF;
        run(wq, in);
        image ref = in.read(), li = layer.read();
        for (int y = 0; y < int(LH); ++y)
            for (int x = 0; x < int(LW); ++x) {
                int a = int(r.alpha);
                if (r.plane) a = plane.mem[y * LW + x], a = r.reverse ? 255 - a : a;
                const px& s = li.at(x, y);
                if (r.key && s[0] >= lo[0] && s[0] <= hi[0]) a = 0;
                for (int c = 0; c < 3; ++c) ref.at(int(X) + x, int(Y) + y)[c] = blend(s[c], ref.at(int(X) + x, int(Y) + y)[c], a);
            }
        EXPECT_EQ(out.bytes(), encode(ref, r.format, out.stride));
        EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    }
    // a job without layer 0 after them: the engine's reset before each job leaves no layer
    picture in = make(NV12, 64, 32, 64, ramp), out = make(NV12, 64, 32, 64, [](u32, u32) { return uint8_t(1); });
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    run(wq, in);
    EXPECT_EQ(out.bytes(), in.bytes());
    // the debug lines of layer 0 and of the tables the lists take
    EXPECT_TRUE(logged("Blending format:"));
    EXPECT_TRUE(logged("Blending input_format: "));
    EXPECT_TRUE(logged("color_key_low_r: "));
    EXPECT_TRUE(logged("color_key_high_r: "));
    EXPECT_TRUE(logged("batch_writel num: "));
}

// Four overlays (ARGB8888 with its own alpha, RGB888 with a global alpha, one with a colour key,
// one reaching past the right edge) and sixteen mosaic masks on an RGB888 picture.
TEST_F(vgp_job, four_overlays_and_sixteen_masks_are_drawn_on_the_output) {
    const u32 W = 96, H = 64;
    picture in = make(RGB888, W, H, W * 3, ramp);
    picture out = make(RGB888, W, H, W * 3, [](u32, u32) { return uint8_t(0); });
    picture ov[4] = {make(ARGB8888, 16, 8, 64, waves), make(RGB888, 16, 8, 48, ramp), make(RGB888, 8, 8, 24, waves),
                     make(RGB888, 20, 6, 60, [](u32 x, u32) { return uint8_t(x); })};
    const u32 pos[4][2] = {{2, 2}, {30, 4}, {50, 10}, {84, 40}};
    const u32 alpha[4] = {255, 100, 255, 180};
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    vgp_wq_attr* a = attr(wq);
    for (u32 k = 0; k < 4; ++k) {
        vgp_layer_cfg& l = a->layer[k + 1];
        l.en = 1, l.format = ov[k].format, l.dst_x0 = u16(pos[k][0]), l.dst_y0 = u16(pos[k][1]);
        l.width = u16(ov[k].w), l.height = u16(ov[k].h), l.stride = ov[k].w, l.addr = ov[k].phys, l.alpha = alpha[k];
    }
    a->layer[3].colorkey_en = 1, a->layer[3].colorkey_low = 0, a->layer[3].colorkey_high = 0x7F7F7F;  // dark ones out
    for (u32 m = 0; m < 16; ++m) {
        vgp_mask_cfg& k = a->mask[m];
        k.en = 1, k.mode = VGP_MASK_MOSAIC;
        s32 left = s32(m % 8) * 12, top = 30 + s32(m / 8) * 16;
        k.in_quad.x_coord[0] = top, k.in_quad.x_coord[1] = left, k.in_quad.x_coord[2] = top + 12;
        k.in_quad.x_coord[3] = left + 10;
        k.out_quad.x_coord[0] = 4, k.out_quad.x_coord[1] = 4;
    }
    run(wq, in);
    image ref = in.read();
    for (u32 k = 0; k < 4; ++k) {
        image o = ov[k].read();
        for (int y = 0; y < o.h; ++y)
            for (int x = 0; x < o.w; ++x) {
                int tx = int(pos[k][0]) + x, ty = int(pos[k][1]) + y;
                if (tx >= int(W) || ty >= int(H)) continue;
                int al = int(alpha[k]) * o.a[size_t(y) * o.w + x] / 255;
                const px& s = o.at(x, y);
                if (k == 2 && s[0] <= 0x7F && s[1] <= 0x7F && s[2] <= 0x7F) al = 0;
                if (!al) continue;
                for (int c = 0; c < 3; ++c) ref.at(tx, ty)[c] = blend(s[c], ref.at(tx, ty)[c], al);
            }
    }
    for (u32 m = 0; m < 16; ++m) {
        int left = int(m % 8) * 12, top = 30 + int(m / 8) * 16;
        for (int by = top; by < top + 12; by += 4)
            for (int bx = left; bx < left + 10; bx += 4) {
                px v = ref.at(bx, by);
                for (int y = by; y < std::min(by + 4, top + 12); ++y)
                    for (int x = bx; x < std::min(bx + 4, left + 10); ++x) ref.at(x, y) = v;
            }
    }
    EXPECT_EQ(out.bytes(), encode(ref, RGB888, out.stride));
}

// The core's region map (slot 12): canvas i lands in overlay record i + 1 (an RGB888 picture and
// a bitmap, strides in pixels, formats as internal codes), a mosaic in mask record 0, a cover's
// quads on output 0's width; the job draws them: the bitmap's set bits in its colour, or in its
// inverted colour where the picture under them is at least as bright as the threshold colour
// (luma 77, 150, 29), the filled cover blended by its alpha. Tables beyond the records, a bad alpha and a
// work queue in the wrong state are refused.
TEST_F(vgp_job, a_region_map_fills_the_layer_records_and_is_drawn) {
    const u32 W = 96, H = 64;
    picture in = make(RGB888, W, H, W * 3, ramp);
    picture out = make(RGB888, W, H, W * 3, [](u32, u32) { return uint8_t(0); });
    picture pic = make(RGB888, 16, 8, 48, waves);
    picture bits = make(RGB888, 2, 4, 2, [](u32 x, u32 y) { return uint8_t(0xC3 >> (x + y)); });  // 16x4, 2-byte rows
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    auto map = std::make_unique<ivps_rgn_map>();
    std::memset(map.get(), 0, sizeof(ivps_rgn_map));
    auto canvas = [&](int i, u16 x, u16 y, u16 w, u16 h, u32 stride, u32 fmt, u64 addr, u16 alpha) {
        ivps_rgn_canvas& c = map->canvas[i];
        c.enable = 1, c.x0 = x, c.y0 = y, c.width = w, c.height = h, c.stride = stride, c.format = fmt;
        c.disp_addr = addr, c.chn_attr.nAlpha = alpha, c.chn_attr.nBitColor.nColor = 0x405060;
        map->canvas_max = std::max(map->canvas_max, i);
    };
    canvas(0, 10, 6, 16, 8, 16, G_RGB888, pic.phys, 150);
    canvas(1, 40, 20, 16, 4, 16, 224, bits.phys, 255);
    ZV_IVPS_RGN_CHN_ATTR_T& inv = map->canvas[1].chn_attr;
    inv.nBitColor.bColorInvEn = ZV_TRUE, inv.nBitColor.nColorInv = 0xA0B0C0, inv.nBitColor.nColorInvThr = 0x707070;
    ivps_rgn_mask& mo = map->mask[0];
    mo.enable = 1, mo.kind = 0, mo.mosaic_rect = {60, 30, 20, 12}, mo.blk_size = 1;
    mo.crop_x = 60, mo.crop_y = 30, mo.crop_w = 20, mo.crop_h = 12;
    ivps_rgn_mask& cv = map->mask[1];
    cv.enable = 1, cv.kind = 1, cv.alpha = 77, cv.color = 0x112233, cv.solid = 1;
    cv.pts[0] = {4, 40}, cv.pts[1] = {20, 40}, cv.pts[2] = {20, 50}, cv.pts[3] = {4, 50};
    map->mask_max = 1;
    ASSERT_EQ(m_ops->rgn_map_to_hw_cfg(u32(wq), map.get()), 0);
    vgp_wq_attr* a = attr(wq);
    EXPECT_EQ(a->layer[0].en, 0) << "record 0 stays the blending layer";
    EXPECT_EQ(a->layer[1].format, RGB888);
    EXPECT_EQ(a->layer[1].stride, 16u);
    EXPECT_EQ(a->layer[2].format, 0x1F);
    EXPECT_EQ(a->mask[0].mode, u32(VGP_MASK_MOSAIC));
    EXPECT_EQ(a->mask[0].out_quad.x_coord[0], 4);
    ivps_convex_quad qo{}, qi{};
    ASSERT_EQ(zv_ivps_convex_param_translet(&qo, &qi, cv.pts, 4, s32(W), 0), 0);
    EXPECT_EQ(a->mask[1].mode, u32(VGP_MASK_COVER));
    EXPECT_EQ(a->mask[1].color[0], 0x11);
    EXPECT_EQ(a->mask[1].out_quad.x_coord[3], qo.x_coord[3]) << "the quad on output 0's width";
    EXPECT_EQ(a->mask[1].out_quad.y_end, qo.y_end);
    run(wq, in);
    image ref = in.read(), pi = pic.read();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c) ref.at(10 + x, 6 + y)[c] = blend(pi.at(x, y)[c], ref.at(10 + x, 6 + y)[c], 150);
    int inverted = 0, set = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x)
            if (bits.mem[y * 2 + x / 8] & (0x80 >> (x % 8))) {
                px& d = ref.at(40 + x, 20 + y);
                const bool bright = (77 * d[0] + 150 * d[1] + 29 * d[2] + 128) >> 8 >= 0x70;
                inverted += bright, ++set;
                d = bright ? px{0xA0, 0xB0, 0xC0} : px{0x40, 0x50, 0x60};
            }
    EXPECT_GT(inverted, 0);
    EXPECT_LT(inverted, set) << "both colours drawn";
    for (int y = 40; y < 50; ++y)
        for (int x = 4; x < 20; ++x)
            for (int c = 0; c < 3; ++c) ref.at(x, y)[c] = blend(0x11 * (c + 1), ref.at(x, y)[c], 77);
    for (int by = 30; by < 42; by += 4)
        for (int bx = 60; bx < 80; bx += 4) {
            px v = ref.at(bx, by);
            for (int y = by; y < by + 4; ++y)
                for (int x = bx; x < bx + 4; ++x) ref.at(x, y) = v;
        }
    EXPECT_EQ(out.bytes(), encode(ref, RGB888, out.stride));

    // refusals: each answers -10 and what it names is left as it was
    struct bad_case {
        const char* what;
        s32 canvas_max, mask_max;
        u16 alpha;
    } bad[] = {{"127 canvases", 127, 1, 150}, {"65 masks", 1, 64, 150}, {"alpha 256", 1, 1, 256}};
    for (const bad_case& b : bad) {
        map->canvas_max = b.canvas_max, map->mask_max = b.mask_max;
        map->canvas[0].chn_attr.nAlpha = b.alpha;
        a->layer[1].alpha = 150;
        EXPECT_EQ(m_ops->rgn_map_to_hw_cfg(u32(wq), map.get()), -10) << b.what;
        EXPECT_EQ(a->layer[1].alpha, 150u) << b.what;
    }
    ASSERT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    EXPECT_EQ(m_ops->rgn_map_to_hw_cfg(u32(wq), map.get()), -21) << "a destroyed work queue";
}

// The down-scaler's sums word and its 40 coefficient words (horizontal << 8 | vertical), by the
// level of the horizontal step's scale range: level 0 with 3 x 3 windows (MEAN5 both ways), a
// 1-wide horizontal window (FILTER2 there), level 2 (MEAN2, sums from FILTER2), a level above 6
// (FILTER2 both ways, sums 128); each picture exact against the filter of those tables.
TEST_F(vgp_job, the_scaler_takes_the_coefficients_of_its_scale_range) {
    picture in = make(NV12, 64, 32, 64, ramp);
    auto word = [](u32 eng_off) {
        const vgp_list& l = g_vgp.q.lists[0];
        const u32* e = g_vgp.q.buf + l.offset + VGP_LIST_HEADER / 4;
        const u32 reg = u32(g_vgp.win_phys[VGP_W_ENG] + eng_off);
        s64 v = -1;
        for (u32 k = 0; k < l.cnt; ++k)
            if (e[2 * k + 1] == reg) v = e[2 * k];
        return v;
    };
    struct coef_case {
        const char* what;
        u32 out_w, out_h, range, level;
        s64 p0t0, p0t2, p7t1, sums;
        down_scale rule;
    } cases[] = {
        {"level 0, 3 x 3", 16, 8, 2, 0, 32 | 32 << 8, 32 | 32 << 8, 32 | 32 << 8, 0x60606060, {4096, 4096, k_mean5, k_mean5, 3, 3}},
        {"level 0, window 1 x 3", 64, 16, 8, 0, 32 | 112 << 8, 32, 32 | 128 << 8, 0x60608080,
         {1024, 2048, k_filter2, k_mean5, 1, 3}},
        {"level 2, 3 x 3", 16, 8, 2, 2, 0, 128 | 128 << 8, 60 | 60 << 8, 0x80108010, {4096, 4096, k_mean2, k_mean2, 3, 3}},
        {"level 9", 16, 8, 2, 9, 112 | 112 << 8, 0, 128 | 128 << 8, 0x80808080, {4096, 4096, k_filter2, k_filter2, 3, 3}},
    };
    for (const coef_case& c : cases) {
        picture out = make(NV12, c.out_w, c.out_h, c.out_w, [](u32, u32) { return uint8_t(0); });
        s32 wq = channel(out);
        ASSERT_GE(wq, 8);
        g_vgpdev.scale_coef_level[c.range] = c.level;
        run(wq, in);
        g_vgpdev.scale_coef_level[c.range] = 0;
        EXPECT_EQ(word(0x33C), c.sums) << c.what;
        EXPECT_EQ(word(0x134), c.p0t0) << c.what;
        EXPECT_EQ(word(0x134 + 8), c.p0t2) << c.what;
        EXPECT_EQ(word(0x134 + 0x40 * 7 + 4), c.p7t1) << c.what;
        EXPECT_EQ(word(0x134 + 0x40 * 7 + 16), 0) << c.what << ": the fifth tap";
        image ref = scale_ref(in.read(), int(c.out_w), int(c.out_h), c.rule);
        EXPECT_EQ(out.bytes(), encode(ref, NV12, out.stride)) << c.what;
        ASSERT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    }
}

// 1920x1080 to 100x100: horizontal decimation (19660 halved to 9830 on the halved picture),
// vertical factor 11059, MEAN5 (level 0 of range 0) both ways with 3-tap windows.
TEST_F(vgp_job, a_1080p_picture_scaled_to_100x100_decimates_exactly) {
    picture in = make(NV12, 1920, 1080, 1920, ramp);
    picture out = make(NV12, 100, 100, 128, [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    run(wq, in);
    image src = in.read();
    image ref = scale_ref(src, 100, 100, {9830, 11059, k_mean5, k_mean5, 3, 3, true});
    EXPECT_EQ(out.bytes(), encode(ref, NV12, out.stride));
}

#ifdef QUIL_TEST_SWSCALE
// The engine's jobs beside libswscale (bilinear, full-range BT.601) on a smooth picture: within 3
// per sample for conversion, a mean difference of at most 2 for scaling, decimation included.
TEST_F(vgp_job, jobs_agree_with_libswscale) {
    struct job {
        const char* name;
        u32 wi, hi;
        u16 fo;
        AVPixelFormat af;
        u32 wo, ho;
        bool scaled;
    } jobs[] = {
        {"NV12 to RGB888", 64, 32, RGB888, AV_PIX_FMT_RGB24, 64, 32, false},
        {"NV12 down 2x to RGB888", 128, 64, RGB888, AV_PIX_FMT_RGB24, 64, 32, true},
        {"NV12 down 3x to NV12", 192, 96, NV12, AV_PIX_FMT_NV12, 64, 32, true},
        {"NV12 down 6x with decimation to NV12", 384, 192, NV12, AV_PIX_FMT_NV12, 64, 32, true},
        {"NV12 up 2x to RGB888", 64, 32, RGB888, AV_PIX_FMT_RGB24, 128, 64, true},
    };
    for (const job& j : jobs) {
        SCOPED_TRACE(j.name);
        // ramps across the picture: luma 30..220, chroma near neutral so that no colour saturates
        auto gentle = [&j](u32 x, u32 y) {
            return y < j.hi ? uint8_t(30 + x * 150 / j.wi + y * 40 / j.hi)
                            : uint8_t(100 + x * 50 / j.wi + (y - j.hi) * 30 / (j.hi / 2));
        };
        picture in = make(NV12, j.wi, j.hi, j.wi, gentle);
        const u32 so = j.fo == RGB888 ? 3 * j.wo : j.wo;
        picture out = make(j.fo, j.wo, j.ho, so, [](u32, u32) { return uint8_t(0); });
        s32 wq = channel(out);
        ASSERT_GE(wq, 8);
        run(wq, in);
        SwsContext* ctx = sws_getContext(int(j.wi), int(j.hi), AV_PIX_FMT_NV12, int(j.wo), int(j.ho), j.af,
                                         SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                         nullptr);
        ASSERT_NE(ctx, nullptr);
        int *inv = nullptr, *table = nullptr, full = 0, brightness = 0, contrast = 0, saturation = 0;
        sws_getColorspaceDetails(ctx, &inv, &full, &table, &full, &brightness, &contrast, &saturation);
        sws_setColorspaceDetails(ctx, sws_getCoefficients(SWS_CS_ITU601), 1, sws_getCoefficients(SWS_CS_ITU601), 1,
                                 brightness, contrast, saturation);
        std::vector<uint8_t> want(out.size());
        const uint8_t* planes[2] = {in.mem, in.mem + size_t(j.wi) * j.hi};
        const int strides[2] = {int(j.wi), int(j.wi)};
        uint8_t* dst[2] = {want.data(), j.fo == NV12 ? want.data() + size_t(so) * j.ho : nullptr};
        const int dst_strides[2] = {int(so), j.fo == NV12 ? int(so) : 0};
        sws_scale(ctx, planes, strides, 0, int(j.hi), dst, dst_strides);
        sws_freeContext(ctx);
        int worst = 0;
        long sum = 0;
        for (size_t k = 0; k < want.size(); k++) {
            const int d = std::abs(int(out.mem[k]) - int(want[k]));
            worst = std::max(worst, d);
            sum += d;
        }
        const double mean = double(sum) / double(want.size());
        if (j.scaled)
            EXPECT_LE(mean, 2.0) << "worst " << worst;
        else
            EXPECT_LE(worst, 3) << "mean " << mean;
        ASSERT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    }
}
#endif

// The 10-bit YUV forms in and out: between two YUV pictures the samples keep their ten bits
// (an 8-bit output takes them narrowed rounding half up, an 8-bit input widened by two zero
// bits); an RGB side works on 8-bit samples; the down-scaler clamps at 1023.
TEST_F(vgp_job, ten_bit_formats_are_read_and_written_exactly) {
    const u32 W = 64, H = 16;
    struct fmt_case {
        const char* what;
        u16 in, out;
        u32 ow, oh;
    } cases[] = {
        {"P010 copy", NV12_P010, NV12_P010, W, H},
        {"packed to P010", NV12_10B, NV12_P010, W, H},
        {"P010 narrowed to NV12", NV12_P010, NV12, W, H},
        {"NV12 widened to 4:2:2 P010", NV12, NV16_P010, W, H},
        {"4:2:2 packed to 4:2:0 packed", NV16_10B, NV12_10B, W, H},
        {"4:2:2 P010 to 4:2:2 packed", NV16_P010, NV16_10B, W, H},
        {"P010 to RGB888", NV12_P010, RGB888, W, H},
        {"RGB888 to 4:2:2 packed", RGB888, NV16_10B, W, H},
        {"P010 halved", NV12_P010, NV12_P010, W / 2, H / 2},
        {"packed halved to 4:2:2 P010", NV12_10B, NV16_P010, W / 2, H / 2},
    };
    for (const fmt_case& c : cases) {
        SCOPED_TRACE(c.what);
        picture in = make(c.in, W, H, stride_for(c.in, W), ramp);
        picture out = make(c.out, c.ow, c.oh, stride_for(c.out, c.ow), [](u32, u32) { return uint8_t(0); });
        s32 wq = channel(out);
        ASSERT_GE(wq, 8);
        run(wq, in);
        image ref = in.read();
        const bool in_yuv = yuv_sp(c.in), out_yuv = yuv_sp(c.out);
        if (in_yuv && !out_yuv) {
            redepth(ref, 8);
            for (auto& s : ref.s) s = yuv2rgb(s);
        }
        if (c.ow != W) ref = scale_ref(ref, int(c.ow), int(c.oh), {2048, 2048, k_mean5, k_mean5, 3, 3});
        if (!in_yuv)
            for (auto& s : ref.s) s = rgb2yuv(s);
        if (out_yuv) {
            redepth(ref, depth_of(c.out));
            EXPECT_EQ(out.bytes(), encode_yuv(ref, c.out, out.stride));
        } else {
            EXPECT_EQ(out.bytes(), encode(ref, c.out, out.stride));
        }
        ASSERT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    }
}

// Layer 0 on a 10-bit picture: an 8-bit NV12 layer widened by two bits, a P010 layer at its ten
// bits by an alpha plane, a packed layer whose colour key compares the samples' upper eight bits.
TEST_F(vgp_job, layer0_blends_on_a_ten_bit_picture) {
    struct row {
        const char* what;
        u16 format;
        u8 plane, key;
        u32 alpha;
    } rows[] = {{"8-bit layer, alpha 100", NV12, 0, 0, 100},
                {"P010 layer, alpha plane", NV12_P010, 1, 0, 255},
                {"packed layer, colour key", NV12_10B, 0, 1, 200}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const u32 W = 64, H = 16, LW = 24, LH = 8, X = 8, Y = 4;
        picture in = make(NV12_P010, W, H, stride_for(NV12_P010, W), ramp);
        picture layer = make(r.format, LW, LH, stride_for(r.format, LW), waves);
        // the alpha plane has one byte a pixel at the layer's stride
        picture plane = make(RGB888 + 0, LW, LH, layer.stride, [](u32 x, u32 y) { return uint8_t(x * 10 + y * 3); });
        picture out = make(NV12_P010, W, H, in.stride, [](u32, u32) { return uint8_t(0); });
        s32 wq = channel(out);
        ASSERT_GE(wq, 8);
        vgp_layer_cfg& l = attr(wq)->layer[0];
        l.en = 1, l.format = r.format, l.dst_x0 = X, l.dst_y0 = Y, l.width = LW, l.height = LH;
        l.stride = layer.stride, l.addr = layer.phys, l.addr_c = layer.chroma(), l.alpha = r.alpha;
        l.sp_alpha_en = r.plane, l.sp_alpha_addr = plane.phys;
        l.colorkey_en = r.key, l.colorkey_low = 0, l.colorkey_high = 120u << 16 | 0xFFFF;
        run(wq, in);
        image ref = in.read(), li = layer.read();
        for (int y = 0; y < int(LH); ++y)
            for (int x = 0; x < int(LW); ++x) {
                int a = r.plane ? plane.mem[y * layer.stride + x] : int(r.alpha);
                px s = li.at(x, y);
                if (r.key && (s[0] >> (li.depth - 8)) <= 120) a = 0;
                for (auto& v : s) v = redepth(v, li.depth, 10);
                for (int c = 0; c < 3; ++c) ref.at(int(X) + x, int(Y) + y)[c] = blend(s[c], ref.at(int(X) + x, int(Y) + y)[c], a);
            }
        EXPECT_EQ(out.bytes(), encode_yuv(ref, NV12_P010, out.stride));
        EXPECT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    }
}

// Automatic aspect into a packed 10-bit output: the centred origin (18) lies inside a group of
// four packed samples, so the picture goes to the group's start (16), unshifted.
TEST_F(vgp_job, aspect_placement_in_a_packed_output_starts_on_a_whole_group) {
    picture in = make(NV12_10B, 32, 16, stride_for(NV12_10B, 32), ramp);
    picture out = make(NV12_10B, 68, 16, stride_for(NV12_10B, 68), [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    attr(wq)->aspect_mode = 1;  // centred both ways
    run(wq, in);
    EXPECT_EQ(attr(wq)->out[0].dst.x0, 16);
    image src = in.read(), ref{68, 16, std::vector<px>(68 * 16, px{0, 0, 0}), {}, 10};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) ref.at(16 + x, y) = src.at(x, y);
    EXPECT_EQ(out.bytes(), encode_yuv(ref, NV12_10B, out.stride));
}

// 8192 wide runs as two width slices (two lists, one interrupt); layer 0 straddling the slice
// border is drawn whole.
TEST_F(vgp_job, an_8192_wide_picture_runs_in_two_slices) {
    const u32 W = 8192, H = 8;
    picture in = make(NV12, W, H, W, ramp);
    picture layer = make(NV12, 200, 4, 200, waves);
    picture out = make(NV12, W, H, W, [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    vgp_layer_cfg& l = attr(wq)->layer[0];
    l.en = 1, l.format = NV12, l.dst_x0 = 4000, l.dst_y0 = 2, l.width = 200, l.height = 4, l.stride = 200;
    l.addr = layer.phys, l.addr_c = layer.chroma(), l.alpha = 160;
    long i0 = irqs(), p0 = passes();
    run(wq, in);
    EXPECT_EQ(g_vgp.q.nlists, 2u);
    EXPECT_EQ(passes() - p0, 2);
    EXPECT_EQ(irqs() - i0, 1);
    image ref = in.read(), li = layer.read();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 200; ++x)
            for (int c = 0; c < 3; ++c) ref.at(4000 + x, 2 + y)[c] = blend(li.at(x, y)[c], ref.at(4000 + x, 2 + y)[c], 160);
    EXPECT_EQ(out.bytes(), encode(ref, NV12, out.stride));
}

// Bitmap overlays (one bit a pixel, most significant first) on an RGB888 picture 8192 wide, in
// two width slices: set bits take the layer's colour blended by its alpha, or its inverted
// colour where the picture under them is at least as bright as the threshold colour; a bitmap
// across the slice border is drawn in both slices, its columns in the byte the border cuts
// (4096 and 4097 of one starting at 4090) left out rather than shifted.
TEST_F(vgp_job, bitmap_overlays_take_their_colours_in_both_slices) {
    const u32 W = 8192, H = 8;
    picture in = make(RGB888, W, H, W * 3, ramp);
    picture out = make(RGB888, W, H, W * 3, [](u32, u32) { return uint8_t(0); });
    picture b1 = make(RGB888, 3, 4, 3, [](u32 x, u32 y) { return uint8_t(0xB5 ^ (x * 0x3C + y * 0x11)); });
    picture b2 = make(RGB888, 3, 3, 3, [](u32 x, u32 y) { return uint8_t(0xE7 >> (x + y)); });
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    vgp_wq_attr* a = attr(wq);
    struct bitmap {
        const picture& bits;
        u32 x, y, w, h, alpha;
        bool invert;
    } layers[2] = {{b1, 100, 1, 24, 4, 255, true}, {b2, 4090, 2, 24, 3, 128, false}};
    for (u32 k = 0; k < 2; ++k) {
        vgp_layer_cfg& l = a->layer[k + 1];
        const bitmap& b = layers[k];
        l.en = 1, l.format = 0x1F, l.dst_x0 = u16(b.x), l.dst_y0 = u16(b.y), l.width = u16(b.w), l.height = u16(b.h);
        l.stride = b.w, l.addr = b.bits.phys, l.alpha = b.alpha;
        l.osd_color = 0x405060, l.osd_color_inv_en = b.invert, l.osd_color_thr = 0x707070, l.osd_color_inv = 0xA0B0C0;
    }
    run(wq, in);
    EXPECT_EQ(g_vgp.q.nlists, 2u);
    image ref = in.read();
    int inverted = 0, set = 0;
    for (const bitmap& b : layers)
        for (u32 y = 0; y < b.h; ++y)
            for (u32 x = 0; x < b.w; ++x) {
                const u32 tx = b.x + x;
                if (!(b.bits.mem[y * 3 + x / 8] & (0x80 >> (x % 8))) || tx == 4096 || tx == 4097) continue;
                px& d = ref.at(int(tx), int(b.y + y));
                const bool bright = b.invert && (77 * d[0] + 150 * d[1] + 29 * d[2] + 128) >> 8 >= 0x70;
                inverted += bright, ++set;
                const px c = bright ? px{0xA0, 0xB0, 0xC0} : px{0x40, 0x50, 0x60};
                for (int i = 0; i < 3; ++i) d[i] = blend(c[i], d[i], int(b.alpha));
            }
    EXPECT_GT(inverted, 0);
    EXPECT_LT(inverted, set);
    EXPECT_EQ(out.bytes(), encode(ref, RGB888, out.stride));
}

// Three outputs (NV12 copy, RGB888 conversion, NV12 half size): three chained lists, one
// interrupt at the end of the chain.
TEST_F(vgp_job, three_outputs_chain_three_lists_with_one_interrupt) {
    const u32 W = 64, H = 32;
    picture in = make(NV12, W, H, W, ramp);
    s32 wq = m_ops->wq_create(make_pool(4));
    ASSERT_GE(wq, 8);
    vgp_wq_attr* a = attr(wq);
    a->fb_out_num = 3;
    const u16 fmt[3] = {NV12, RGB888, NV12};
    const u32 ow[3] = {W, W, W / 2}, oh[3] = {H, H, H / 2};
    for (u32 i = 0; i < 3; ++i) {
        a->out[i].format = fmt[i];
        a->out[i].width = u16(ow[i]), a->out[i].height = u16(oh[i]);
        a->out[i].stride = ow[i] * (fmt[i] == RGB888 ? 3 : 1);
    }
    ivps_link_cfg lk{};
    lk.grp_idx = 0xFF, lk.src.engine = 4, lk.src.wq = u8(wq), lk.type = 0;
    ASSERT_EQ(m_ops->link_set(u32(wq), &lk), 0);
    long i0 = irqs();
    ivps_frame f = in.frame();
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, 3));
    EXPECT_EQ(g_vgp.q.nlists, 3u);
    EXPECT_EQ(irqs() - i0, 1);
    image src = in.read();
    for (u32 i = 0; i < 3; ++i) {
        ivps_frame o = g_vgpdev.wq[wq]->out_fifo.data[(g_vgpdev.wq[wq]->out_fifo.out + i) & g_vgpdev.wq[wq]->out_fifo.mask];
        ASSERT_EQ(o.format, fmt[i]);
        const uint8_t* mem = m_kernel->phys(o.blk.addr, o.frame_size);
        ASSERT_NE(mem, nullptr);
        image ref = src;
        if (i == 1)
            for (auto& s : ref.s) s = yuv2rgb(s);
        if (i == 2) ref = scale_ref(src, int(ow[i]), int(oh[i]), {2048, 2048, k_mean5, k_mean5, 3, 3});
        std::vector<uint8_t> want = encode(ref, fmt[i], a->out[i].stride);
        EXPECT_EQ(std::vector<uint8_t>(mem, mem + want.size()), want) << "output " << i;
    }
    for (int k = 0; k < 3; ++k) take(wq);
}

// In place: two overlays and a mosaic mask drawn into the input picture, one list per region.
TEST_F(vgp_job, in_place_regions_draw_into_the_input) {
    const u32 W = 64, H = 32;
    picture pic = make(RGB888, W, H, W * 3, ramp);
    picture ov0 = make(RGB888, 8, 6, 24, waves), ov1 = make(ARGB8888, 10, 4, 40, ramp);
    s32 wq = m_ops->wq_create(0xFFFFFFFFu);
    ASSERT_GE(wq, 8);
    vgp_wq_attr* a = attr(wq);
    a->inplace = 1;
    const picture* ov[2] = {&ov0, &ov1};
    const u32 pos[2][2] = {{4, 4}, {40, 20}};
    for (u32 k = 0; k < 2; ++k) {
        vgp_layer_cfg& l = a->layer[k + 1];
        l.en = 1, l.format = ov[k]->format, l.dst_x0 = u16(pos[k][0]), l.dst_y0 = u16(pos[k][1]);
        l.width = u16(ov[k]->w), l.height = u16(ov[k]->h), l.stride = ov[k]->w, l.addr = ov[k]->phys, l.alpha = 255;
    }
    vgp_mask_cfg& m = a->mask[0];
    m.en = 1, m.mode = VGP_MASK_MOSAIC, m.crop = {20, 8, 12, 8}, m.out_quad.x_coord[0] = 4, m.out_quad.x_coord[1] = 4;
    ivps_link_cfg lk{};
    lk.grp_idx = 0xFF, lk.src.engine = 4, lk.src.wq = u8(wq), lk.type = 0;
    ASSERT_EQ(m_ops->link_set(u32(wq), &lk), 0);
    image ref = pic.read();
    run(wq, pic);
    EXPECT_EQ(g_vgp.q.nlists, 3u);
    for (u32 k = 0; k < 2; ++k) {
        image o = ov[k]->read();
        for (int y = 0; y < o.h; ++y)
            for (int x = 0; x < o.w; ++x) {
                int al = o.a[size_t(y) * o.w + x];
                for (int c = 0; c < 3; ++c)
                    ref.at(int(pos[k][0]) + x, int(pos[k][1]) + y)[c] =
                        blend(o.at(x, y)[c], ref.at(int(pos[k][0]) + x, int(pos[k][1]) + y)[c], al);
            }
    }
    for (int by = 8; by < 16; by += 4)
        for (int bx = 20; bx < 32; bx += 4) {
            px v = ref.at(bx, by);
            for (int y = by; y < by + 4; ++y)
                for (int x = bx; x < bx + 4; ++x) ref.at(x, y) = v;
        }
    EXPECT_EQ(pic.bytes(), encode(ref, RGB888, pic.stride));
}

// In place on a packed 10-bit picture: an RGB888 overlay on 8-aligned columns is converted and
// widened into its region, the rest of the picture kept; an overlay at a column that is not a
// multiple of 8 is refused and the job leaves the picture as it was.
TEST_F(vgp_job, in_place_on_a_packed_ten_bit_picture_keeps_whole_groups) {
    const u32 W = 64, H = 16;
    for (const u32 x0 : {8u, 4u}) {
        SCOPED_TRACE(x0);
        picture pic = make(NV12_10B, W, H, stride_for(NV12_10B, W), ramp);
        picture ov = make(RGB888, 8, 4, 24, waves);
        s32 wq = m_ops->wq_create(0xFFFFFFFFu);
        ASSERT_GE(wq, 8);
        vgp_wq_attr* a = attr(wq);
        a->inplace = 1;
        vgp_layer_cfg& l = a->layer[1];
        l.en = 1, l.format = RGB888, l.dst_x0 = u16(x0), l.dst_y0 = 4, l.width = 8, l.height = 4, l.stride = 8;
        l.addr = ov.phys, l.alpha = 255;
        ivps_link_cfg lk{};
        lk.grp_idx = 0xFF, lk.src.engine = 4, lk.src.wq = u8(wq), lk.type = 0;
        ASSERT_EQ(m_ops->link_set(u32(wq), &lk), 0);
        const std::vector<uint8_t> before = pic.bytes();
        image ref = pic.read(), o = ov.read();
        run(wq, pic);
        if (x0 % 8) {
            EXPECT_EQ(pic.bytes(), before);
        } else {
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x) {
                    px v = rgb2yuv(o.at(x, y));
                    for (auto& c : v) c = redepth(c, 8, 10);
                    ref.at(int(x0) + x, 4 + y) = v;
                }
            EXPECT_EQ(pic.bytes(), encode_yuv(ref, NV12_10B, pic.stride));
        }
        ASSERT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    }
}

// A compressed 8192-wide input: two tiles of 4096 (chained lists), the picture copied exactly.
TEST_F(vgp_job, a_compressed_8192_wide_input_runs_in_tiles) {
    const u32 W = 8192, H = 4;
    picture in = make(NV12, W, H, W, ramp);
    picture out = make(NV12, W, H, W, [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    ivps_frame f = compressed(in);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, 1));
    take(wq);
    EXPECT_EQ(g_vgp.q.nlists, 2u);
    EXPECT_EQ(out.bytes(), in.bytes());
}

// A compressed 8192-wide input scaled into a compressed output (lossy, and lossless) in three
// tiles. The tile table
// follows the whole picture's factors: output widths rounded down to 128, each next tile's input
// from the 128-rounded input position its predecessor's outputs consumed, the rest of that
// position as the scaler's start phase (1/64 pixel). Each tile is filtered from its own input
// with its phase (halved on the decimated samples), exact against that rule; the horizontal
// window follows the whole picture's ratio (1 tap below 2:1, FILTER2).
TEST_F(vgp_job, compressed_tiles_scale_from_their_start_phase) {
    struct tile {
        u32 x0, w, phase, out_w, addr;
    };
    struct tile_case {
        const char* what;
        u32 ow, fw;
        bool hdec;
        int window;
        std::array<tile, 3> t;
    } cases[] = {
        {"to 1920", 1920, 4369, false, 3, {{{0, 4096, 0, 896, 0}, {3712, 4096, 7099, 896, 896}, {7424, 768, 7099, 128, 1792}}}},
        {"to 384, decimated", 384, 10922, true, 3,
         {{{0, 4096, 0, 128, 0}, {2688, 4096, 2730, 128, 128}, {5376, 2816, 2730, 128, 256}}}},
        {"to 6016, one tap", 6016, 1394, false, 1,
         {{{0, 4096, 0, 2944, 0}, {3968, 4096, 2614, 2944, 2944}, {7936, 256, 2614, 128, 5888}}}},
    };
    const u32 W = 8192, H = 4;
    picture in = make(NV12, W, H, W, ramp);
    const image src = in.read();
    auto word = [](u32 list, u32 eng_off) {
        const vgp_list& l = g_vgp.q.lists[list];
        const u32* e = g_vgp.q.buf + l.offset + VGP_LIST_HEADER / 4;
        const u32 reg = u32(g_vgp.win_phys[VGP_W_ENG] + eng_off);
        s64 v = -1;
        for (u32 k = 0; k < l.cnt; ++k)
            if (e[2 * k + 1] == reg) v = e[2 * k];
        return v;
    };
    for (const tile_case& c : cases)
    for (u32 level : {8u, 0u}) {
        SCOPED_TRACE(std::string(c.what) + (level ? ", level 8" : ", lossless"));
        s32 wq = m_ops->wq_create(make_pool(2));
        ASSERT_GE(wq, 8);
        vgp_wq_attr* a = attr(wq);
        a->out[0].format = NV12, a->out[0].width = u16(c.ow), a->out[0].height = H, a->out[0].stride = c.ow;
        a->out[0].fbc_en = 1, a->out[0].compress_level = level;
        ivps_link_cfg lk{};
        lk.grp_idx = 0xFF, lk.src.engine = 4, lk.src.wq = u8(wq), lk.type = 0;
        ASSERT_EQ(m_ops->link_set(u32(wq), &lk), 0);
        ivps_frame f = compressed(in);
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
        ASSERT_TRUE(outputs(wq, 1));
        ASSERT_EQ(g_vgp.q.nlists, 3u);
        image ref{int(c.ow), int(H), std::vector<px>(size_t(c.ow) * H), {}};
        for (u32 k = 0; k < 3; ++k) {
            const tile& t = c.t[k];
            EXPECT_EQ(word(k, 0x010), s64(t.x0)) << "tile " << k;
            EXPECT_EQ(word(k, 0x028), s64(H << 16 | t.w)) << "tile " << k;
            EXPECT_EQ(word(k, 0x338), s64(u32(c.window) | t.phase << 4)) << "tile " << k;
            EXPECT_EQ(word(k, 0x128), s64(H << 16 | t.out_w)) << "tile " << k;
            EXPECT_EQ(word(k, 0xA54), s64(t.addr)) << "tile " << k;
            image part{int(t.w), int(H), std::vector<px>(size_t(t.w) * H), {}};
            for (u32 y = 0; y < H; ++y)
                for (u32 x = 0; x < t.w; ++x) part.at(int(x), int(y)) = src.s[size_t(y) * W + t.x0 + x];
            if (c.hdec) part = decimate(part, true);
            part = filter_axis(part, int(t.out_w), c.fw, c.window == 3 ? k_mean5 : k_filter2, c.window, true,
                               (long long)t.phase * 16 / (c.hdec ? 2 : 1));
            for (u32 y = 0; y < H; ++y)
                for (u32 x = 0; x < t.out_w; ++x) ref.at(int(t.addr + x), int(y)) = part.at(int(x), int(y));
        }
        // the output: the reference through the layout (the tiles start on its blocks); lossless,
        // the reference itself, each plane's data after its header
        ivps_frame o = take(wq);
        const std::vector<uint8_t> plain = encode(ref, NV12, c.ow);
        const std::vector<uint8_t> want = level ? zv_test::fbc_frames::through(plain, c.ow, H, c.ow, level) : plain;
        EXPECT_EQ(o.header_size, level ? 0u : H / 2 * 128);
        const size_t luma_bytes = zv_test::fbc_frames::luma_bytes(c.ow, H, c.ow, level);
        const uint8_t* luma = m_kernel->phys(o.blk.addr, o.header_size + luma_bytes);
        const uint8_t* chroma = m_kernel->phys(o.blk.addr_c, o.header_size_c + luma_bytes / 2);
        ASSERT_NE(luma, nullptr);
        ASSERT_NE(chroma, nullptr);
        const std::vector<uint8_t> got =
            zv_test::fbc_frames::decompress(luma + o.header_size, chroma + o.header_size_c, c.ow, H, c.ow, level);
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + c.ow * H), std::vector<uint8_t>(want.begin(), want.begin() + c.ow * H));
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + c.ow * H, got.end()), std::vector<uint8_t>(want.begin() + c.ow * H, want.end()));
        ASSERT_TRUE(wait_for([&] { return !g_vgpdev.started; }));
        ASSERT_EQ(m_ops->wq_destroy(u32(wq)), 0);
    }
}

// 32 outputs of an 8192-wide picture need 64 lists: more than the descriptor tables hold, the
// job is dropped before anything reaches the hardware.
TEST_F(vgp_job, a_job_beyond_the_descriptor_tables_is_dropped) {
    const u32 W = 8192, H = 2;
    picture in = make(NV12, W, H, W, ramp);
    s32 wq = m_ops->wq_create(make_pool(33));
    ASSERT_GE(wq, 8);
    vgp_wq_attr* a = attr(wq);
    a->fb_out_num = 32;
    for (u32 i = 0; i < 32; ++i) a->out[i].format = NV12, a->out[i].width = W, a->out[i].height = H, a->out[i].stride = W;
    ivps_link_cfg lk{};
    lk.grp_idx = 0xFF, lk.src.engine = 4, lk.src.wq = u8(wq), lk.type = 0;
    ASSERT_EQ(m_ops->link_set(u32(wq), &lk), 0);
    long p0 = passes();
    ivps_frame f = in.frame();
    m_ops->wq_sendframe(u32(wq), &f);
    ASSERT_TRUE(wait_for([&] { return m_proc->infifo_used_num(u32(wq)) == 0 && !g_vgpdev.started; }));
    EXPECT_EQ(passes(), p0);
    EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 0);
    EXPECT_TRUE(logged("does not fit the command buffer or the descriptor tables"));
}

// A stalled chain: the watchdog resets the engine (clearing VGP's command DMA) and starts the
// job again, which completes once the chain runs.
TEST_F(vgp_job, a_stalled_chain_is_recovered_by_the_reset_work) {
    const u32 W = 64, H = 16;
    picture in = make(NV12, W, H, W, ramp);
    picture out = make(NV12, W, H, W, [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    ASSERT_EQ(m_board->control("cdma3.stall", "1"), "ok");
    ivps_frame f = in.frame();
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(wait_for([&] { return g_vgpdev.watchdogs >= 1; }));
    ASSERT_EQ(m_board->control("cdma3.stall", "0"), "ok");
    ASSERT_TRUE(outputs(wq, 1));
    take(wq);
    EXPECT_EQ(out.bytes(), in.bytes());
}

// A stalled job of six outputs: the reset work gives every output back (not only the first four),
// so the restart finds its six blocks in a pool of six, and so does the next frame.
TEST_F(vgp_job, a_reset_gives_back_every_output_of_the_stalled_job) {
    const u32 W = 64, H = 16, N = 6;
    picture in = make(NV12, W, H, W, ramp);
    s32 wq = m_ops->wq_create(make_pool(N));
    ASSERT_GE(wq, 8);
    vgp_wq_attr* a = attr(wq);
    a->fb_out_num = N;
    for (u32 i = 0; i < N; ++i) a->out[i].format = NV12, a->out[i].width = W, a->out[i].height = H, a->out[i].stride = W;
    ivps_link_cfg lk{};
    lk.grp_idx = 0xFF, lk.src.engine = 4, lk.src.wq = u8(wq), lk.type = 0;
    ASSERT_EQ(m_ops->link_set(u32(wq), &lk), 0);
    ASSERT_EQ(m_board->control("cdma3.stall", "1"), "ok");
    ivps_frame f = in.frame();
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    const u64 w0 = g_vgpdev.watchdogs;
    ASSERT_TRUE(wait_for([&] { return g_vgpdev.watchdogs > w0; }));
    ASSERT_EQ(m_board->control("cdma3.stall", "0"), "ok");
    ASSERT_TRUE(outputs(wq, s32(N))) << "the restart found no blocks for its outputs";
    for (u32 k = 0; k < N; ++k) take(wq);
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, s32(N)));
    for (u32 k = 0; k < N; ++k) take(wq);
}

// The watchdog firing while a pass is under way (held by the model before its work). A stop the
// engine honours ends the pass there (nothing written, no output handed over) and the frame
// starts again: only that start's pass runs and hands its output over. A stop the engine cannot complete (its bus never drains) keeps the job, its
// output and the watchdog; the pass then ends and its job completes with its picture.
TEST_F(vgp_job, a_watchdog_during_a_pass_stops_it_or_keeps_the_job) {
    const u32 W = 64, H = 16;
    picture in = make(NV12, W, H, W, ramp);
    picture out = make(NV12, W, H, W, [](u32, u32) { return uint8_t(0); });
    const std::vector<uint8_t> blank = out.bytes();
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    auto state = [&](const char* key) { return figure(m_model->control("", ""), key); };
    ivps_frame f = in.frame();
    {
        SCOPED_TRACE("stopped");
        const u64 w0 = g_vgpdev.watchdogs;
        const long p0 = passes(), s0 = state("vgp.stopped");
        ASSERT_EQ(m_model->control("vgp.hold", "1"), "ok");
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
        // the reset stops the held pass and starts the frame again, on a pass held as well
        ASSERT_TRUE(wait_for([&] { return g_vgpdev.watchdogs > w0 && state("vgp.waiting") == 1; }));
        EXPECT_GT(state("vgp.stopped"), s0);
        EXPECT_EQ(passes(), p0);
        EXPECT_EQ(out.bytes(), blank);
        EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 0);
        EXPECT_EQ(g_vgpdev.stop_fails, 0u);
        ASSERT_EQ(m_model->control("vgp.hold", "0"), "ok");
        ASSERT_TRUE(outputs(wq, 1));
        take(wq);
        ASSERT_TRUE(wait_for([&] { return !g_vgpdev.started && state("vgp.busy") == 0; }));
        EXPECT_EQ(passes(), p0 + 1) << "only the last start's pass ran";
        EXPECT_EQ(out.bytes(), in.bytes());
    }
    {
        SCOPED_TRACE("kept");
        std::memcpy(out.mem, blank.data(), blank.size());
        const u64 w0 = g_vgpdev.watchdogs, k0 = g_vgpdev.stop_fails;
        ASSERT_EQ(m_model->control("vgp.hold", "1"), "ok");
        ASSERT_EQ(m_model->control("vgp.bus_busy", "1"), "ok");
        f.seq_num = 77;
        ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
        ASSERT_TRUE(wait_for([&] { return g_vgpdev.stop_fails > k0; }));
        EXPECT_EQ(state("vgp.waiting"), 1);
        EXPECT_TRUE(g_vgpdev.started);
        EXPECT_EQ(g_vgpdev.cur_wq, u16(wq));
        EXPECT_EQ(out.bytes(), blank);
        EXPECT_EQ(m_proc->outfifo_used_num(u32(wq)), 0);
        ASSERT_EQ(m_model->control("vgp.hold", "0"), "ok");
        ASSERT_TRUE(outputs(wq, 1));
        EXPECT_EQ(take(wq).seq_num, 77u);
        EXPECT_EQ(out.bytes(), in.bytes());
        ASSERT_TRUE(wait_for([&] { return !g_vgpdev.started; }));
        EXPECT_EQ(g_vgpdev.watchdogs, w0) << "completed, not reset";
        ASSERT_EQ(m_model->control("reset", ""), "ok");
    }
}

// The watchdog firing while the start is still programming (held at its reset's status read) is
// armed again: it fires again during the start, and the job, watched on, completes with its
// picture once the start goes on.
TEST_F(vgp_job, a_watchdog_during_the_start_is_armed_again) {
    const u32 W = 64, H = 16;
    picture in = make(NV12, W, H, W, ramp);
    picture out = make(NV12, W, H, W, [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    auto state = [&](const char* key) { return figure(m_model->control("", ""), key); };
    auto early = [&] {
        auto lines = m_kernel->log_lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("pop is not finished") != std::string::npos; });
    };
    g_vgpdev.watchdog_ms = 20;
    ASSERT_EQ(m_model->control("vgp.hold_status", "1"), "ok");
    ivps_frame f = in.frame();
    std::atomic<s32> sent{1};
    std::thread sender([&] { sent = m_ops->wq_sendframe(u32(wq), &f); });  // the start runs on the sender
    const bool again = wait_for([&] { return state("vgp.status_held") == 1 && early() >= 2; });
    g_vgpdev.watchdog_ms = 1000;  // the job's own pass is not cut short from here on
    EXPECT_EQ(m_model->control("vgp.hold_status", "0"), "ok");
    sender.join();
    ASSERT_TRUE(again) << "the watchdog was not armed again";
    ASSERT_EQ(sent.load(), 0);
    ASSERT_TRUE(outputs(wq, 1)) << "the job was left unwatched";
    take(wq);
    ASSERT_TRUE(wait_for([&] { return !g_vgpdev.started; }));
    EXPECT_EQ(out.bytes(), in.bytes());
    g_vgpdev.watchdog_ms = 0;
}

// ---- entry points ----
TEST_F(vgp_job, alpha_blending_v2_blends_the_visible_part_at_a_negative_position) {
    const u32 W = 64, H = 32;
    picture src = make(NV12, W, H, W, ramp), dst = make(NV12, W, H, W, [](u32, u32) { return uint8_t(0x11); });
    picture ov = make(NV12, 20, 10, 32, waves);
    picture plane = make(RGB888 + 0, 32, 10, 32, [](u32 x, u32 y) { return uint8_t(x * 8 + y); });
    s32 wq = ZV_VGP_WorkCreate();
    ASSERT_GE(wq, 8);
    ZV_VIDEO_FRAME_T s = src.video(), o = ov.video(), d = dst.video();
    ZV_IVPS_ALPHA_LUT_T lut{};
    lut.bAlphaEnable = ZV_TRUE, lut.u64PhyAddr = plane.phys;
    ZV_IVPS_POINT_T pt{};
    pt.nX = -10, pt.nY = 4;
    std::vector<uint8_t> before = src.bytes();
    ASSERT_EQ(ZV_VGP_AlphaBlendingV2(wq, &s, &o, pt, &lut, &d), 0);
    EXPECT_EQ(src.bytes(), before);  // the source is read only
    image ref = src.read(), oi = ov.read();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {  // the overlay's columns 10..19 at x 0..9
            int al = plane.mem[size_t(y) * 32 + 10 + x];
            for (int c = 0; c < 3; ++c) ref.at(x, 4 + y)[c] = blend(oi.at(10 + x, y)[c], ref.at(x, 4 + y)[c], al);
        }
    EXPECT_EQ(dst.bytes(), encode(ref, NV12, dst.stride));
    EXPECT_EQ(ZV_VGP_WorkDestory(wq), 0);
}

// A lossless compressed source whose header sizes cannot hold the layout's header (its lines lie
// just before each plane's data) is refused before anything runs.
TEST_F(vgp_job, entry_points_refuse_a_lossless_source_without_room_for_its_header) {
    const u32 W = 128, H = 32;
    picture src = make(NV12, W, H, W, ramp), dst = make(NV12, W, H, W, [](u32, u32) { return uint8_t(0x11); });
    picture ov = make(NV12, 20, 10, 32, waves);
    s32 wq = ZV_VGP_WorkCreate();
    ASSERT_GE(wq, 8);
    ZV_VIDEO_FRAME_T s = src.video(), o = ov.video(), d = dst.video();
    s.stCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSLESS;
    s.u32HeaderSize[0] = 0, s.u32HeaderSize[1] = 0;
    picture plane = make(RGB888 + 0, 32, 10, 32, [](u32 x, u32 y) { return uint8_t(x * 8 + y); });
    ZV_IVPS_ALPHA_LUT_T lut{};
    lut.bAlphaEnable = ZV_TRUE, lut.u64PhyAddr = plane.phys;
    ZV_IVPS_POINT_T pt{};
    const std::vector<uint8_t> before = dst.bytes();
    EXPECT_EQ(ZV_VGP_AlphaBlendingV2(wq, &s, &o, pt, &lut, &d), -20);
    EXPECT_TRUE(logged("lossless compressed input of height 32: header sizes 0, 0 below 1024, 512"));
    EXPECT_EQ(dst.bytes(), before);
    EXPECT_EQ(ZV_VGP_WorkDestory(wq), 0);
}

// An overlay reaching past the right and bottom edges: an odd origin is rounded down to even
// (101, 29 to 100, 28), the size cut to what fits (28 x 4 of 40 x 8), the overlay and its alpha
// plane read from their first columns at their stride. An overlay of stride 0 fails the stride
// check (below its width) before anything is written.
TEST_F(vgp_job, alpha_blending_v2_cuts_an_overlay_at_the_right_and_bottom_edges) {
    const u32 W = 128, H = 32;
    picture src = make(NV12, W, H, W, ramp);
    struct edge_case {
        const char* what;
        s16 nx, ny;
        u32 ow, oh, stride;  // the overlay as given
        u32 x, y, w, h;      // where it lands
    } cases[] = {
        {"right and bottom", 101, 29, 40, 8, 48, 100, 28, 28, 4},
        {"wholly inside", 20, 6, 24, 8, 32, 20, 6, 24, 8},
    };
    for (const edge_case& c : cases) {
        SCOPED_TRACE(c.what);
        const u32 rs = c.stride ? c.stride : c.ow;  // the rows as they lie in memory
        picture dst = make(NV12, W, H, W, [](u32, u32) { return uint8_t(0x11); });
        picture ov = make(NV12, c.ow, c.oh, rs, waves);
        picture plane = make(RGB888 + 0, rs, c.oh, rs, [](u32 x, u32 y) { return uint8_t(x * 6 + y * 11); });
        s32 wq = ZV_VGP_WorkCreate();
        ASSERT_GE(wq, 8);
        ZV_VIDEO_FRAME_T s = src.video(), o = ov.video(), d = dst.video();
        o.u32PicStride[0] = c.stride;
        ZV_IVPS_ALPHA_LUT_T lut{};
        lut.bAlphaEnable = ZV_TRUE, lut.u64PhyAddr = plane.phys;
        ZV_IVPS_POINT_T pt{};
        pt.nX = c.nx, pt.nY = c.ny;
        ASSERT_EQ(ZV_VGP_AlphaBlendingV2(wq, &s, &o, pt, &lut, &d), 0);
        const vgp_layer_cfg& l = attr(wq)->layer[0];
        EXPECT_EQ(l.dst_x0, c.x);
        EXPECT_EQ(l.dst_y0, c.y);
        EXPECT_EQ(l.width, c.w);
        EXPECT_EQ(l.height, c.h);
        EXPECT_EQ(l.stride, rs);
        image ref = src.read(), oi = ov.read();
        for (u32 y = 0; y < c.h; ++y)
            for (u32 x = 0; x < c.w; ++x) {
                const int al = plane.mem[size_t(y) * rs + x];
                px& r = ref.at(int(c.x + x), int(c.y + y));
                for (int k = 0; k < 3; ++k) r[size_t(k)] = blend(oi.at(int(x), int(y))[size_t(k)], r[size_t(k)], al);
            }
        EXPECT_EQ(dst.bytes(), encode(ref, NV12, dst.stride));
        if (c.stride) {
            o.u32PicStride[0] = 0;
            std::memset(dst.mem, 0x11, dst.size());
            EXPECT_EQ(ZV_VGP_AlphaBlendingV2(wq, &s, &o, pt, &lut, &d), -10);
            EXPECT_EQ(dst.bytes(), std::vector<uint8_t>(dst.size(), 0x11));
        }
        EXPECT_EQ(ZV_VGP_WorkDestory(wq), 0);
    }
}

TEST_F(vgp_job, entry_points_refuse_bad_arguments) {
    picture src = make(NV12, 64, 32, 64, ramp), dst = make(NV12, 64, 32, 64, ramp), ov = make(NV12, 16, 8, 16, ramp);
    s32 wq = ZV_VGP_WorkCreate();
    ASSERT_GE(wq, 8);
    ZV_VIDEO_FRAME_T s = src.video(), o = ov.video(), d = dst.video();
    ZV_IVPS_ALPHA_LUT_T lut{};
    lut.u64PhyAddr = ov.phys;
    ZV_IVPS_POINT_T pt{};
    EXPECT_EQ(ZV_VGP_AlphaBlendingV2(wq, nullptr, &o, pt, &lut, &d), -11);
    EXPECT_EQ(ZV_VGP_AlphaBlendingV2(wq, &s, &o, pt, nullptr, &d), -11);
    ZV_VIDEO_FRAME_T z = s;
    z.u64PhyAddr[0] = 0;
    EXPECT_EQ(ZV_VGP_AlphaBlendingV2(wq, &z, &o, pt, &lut, &d), -10);
    ZV_VIDEO_FRAME_T narrow = d;
    narrow.u32PicStride[0] = 32;
    EXPECT_EQ(ZV_VGP_AlphaBlendingV2(wq, &s, &o, pt, &lut, &narrow), -10);
    ZV_VIDEO_FRAME_T rgb = s;
    rgb.enImgFormat = ZV_IMG_FORMAT_E(G_RGB888);
    EXPECT_EQ(ZV_VGP_AlphaBlendingV2(wq, &rgb, &o, pt, &lut, &d), -10);
    ZV_VIDEO_FRAME_T outside = d;
    outside.u64PhyAddr[0] = 0x1000, outside.u64PhyAddr[1] = 0x1000 + 64 * 32;  // not an allocated block
    EXPECT_EQ(ZV_VGP_AlphaBlendingV2(wq, &s, &o, pt, &lut, &outside), -10);
    EXPECT_EQ(ZV_VGP_AlphaBlendingV2(7, &s, &o, pt, &lut, &d), -23);
    EXPECT_EQ(ZV_VGP_AlphaBlendingV2(256, &s, &o, pt, &lut, &d), -23);
    EXPECT_EQ(ZV_VGP_WorkDestory(300), -23);
    EXPECT_EQ(ZV_VGP_WorkDestory(wq), 0);
    EXPECT_EQ(ZV_VGP_WorkDestory(wq), -23);
}

// A destination named by address that runs from its pool block into the next one is refused
// before the engine writes, the next block untouched; at the end of its own block it is written.
TEST_F(vgp_job, a_destination_running_into_the_next_pool_block_is_refused) {
    const u32 W = 64, H = 32, SIZE = W * H * 3 / 2;
    zv_test::pool_pair pair(0x10000);
    ASSERT_TRUE(pair.ok() && pair.fill(*m_kernel, 0x11, 0x5A));
    uint8_t *lo = pair.lo_mem(), *hi = pair.hi_mem();
    picture src = make(NV12, W, H, W, ramp), ov = make(NV12, 16, 8, 16, waves);
    picture plane = make(RGB888 + 0, 16, 8, 16, [](u32, u32) { return uint8_t(0x80); });
    s32 wq = ZV_VGP_WorkCreate();
    ASSERT_GE(wq, 8);
    picture dst{NV12, W, H, W};
    dst.phys = pair.hi() - SIZE / 2;
    ZV_VIDEO_FRAME_T s = src.video(), o = ov.video(), d = dst.video();
    ZV_IVPS_ALPHA_LUT_T lut{};
    lut.bAlphaEnable = ZV_TRUE, lut.u64PhyAddr = plane.phys;
    ZV_IVPS_POINT_T pt{};
    EXPECT_EQ(ZV_VGP_AlphaBlendingV2(wq, &s, &o, pt, &lut, &d), -10);
    EXPECT_EQ(std::count(hi, hi + pair.size(), 0x5A), long(pair.size())) << "the next block";
    EXPECT_EQ(std::count(lo, lo + pair.size(), 0x11), long(pair.size())) << "nothing was written";
    dst.phys = pair.hi() - SIZE;
    d = dst.video();
    EXPECT_EQ(ZV_VGP_AlphaBlendingV2(wq, &s, &o, pt, &lut, &d), 0);
    EXPECT_EQ(std::count(hi, hi + pair.size(), 0x5A), long(pair.size())) << "the next block";
    EXPECT_TRUE(std::equal(src.mem + W + 16, src.mem + 2 * W, lo + pair.size() - SIZE + W + 16))
        << "the source beside the overlay";
    EXPECT_EQ(ZV_VGP_WorkDestory(wq), 0);
}

// No interrupt within the wait: -110, and the job is taken off the hardware before the return:
// when the chain could run again, nothing is written into the destination.
TEST_F(vgp_job, a_time_out_cancels_the_job_before_it_returns) {
    picture src = make(NV12, 64, 32, 64, ramp), dst = make(NV12, 64, 32, 64, [](u32, u32) { return uint8_t(0x33); });
    picture ov = make(NV12, 16, 8, 16, waves);
    s32 wq = ZV_VGP_WorkCreate();
    ASSERT_GE(wq, 8);
    ZV_VIDEO_FRAME_T s = src.video(), o = ov.video(), d = dst.video();
    ZV_IVPS_ALPHA_LUT_T lut{};
    lut.u64PhyAddr = ov.phys;
    ZV_IVPS_POINT_T pt{};
    g_vgp_kapi_wait_ms = 300;
    ASSERT_EQ(m_board->control("cdma3.stall", "1"), "ok");
    long p0 = passes();
    EXPECT_EQ(ZV_VGP_AlphaBlendingV2(wq, &s, &o, pt, &lut, &d), -110);
    std::vector<uint8_t> after = dst.bytes();
    ASSERT_EQ(m_board->control("cdma3.stall", "0"), "ok");
    ASSERT_TRUE(wait_for([&] { return figure(m_board->control("", ""), "cdma3.waiting") == 0; }));
    EXPECT_EQ(passes(), p0);
    EXPECT_EQ(dst.bytes(), after);
    EXPECT_EQ(after, std::vector<uint8_t>(dst.size(), 0x33));
    // the work queue serves the next call
    g_vgp_kapi_wait_ms = 10000;
    EXPECT_EQ(ZV_VGP_AlphaBlendingV2(wq, &s, &o, pt, &lut, &d), 0);
    EXPECT_EQ(ZV_VGP_WorkDestory(wq), 0);
}

// A time-out while the command DMA is part-way through the job's list (held after its first
// entry): the cancel's clear ends the list there, so its start is never written and the caller's
// picture stays as it was; the next call runs.
TEST_F(vgp_job, a_time_out_stops_the_list_the_command_dma_is_writing) {
    picture src = make(NV12, 64, 32, 64, ramp), dst = make(NV12, 64, 32, 64, [](u32, u32) { return uint8_t(0x33); });
    picture ov = make(NV12, 16, 8, 16, waves);
    s32 wq = ZV_VGP_WorkCreate();
    ASSERT_GE(wq, 8);
    ZV_VIDEO_FRAME_T s = src.video(), o = ov.video(), d = dst.video();
    ZV_IVPS_ALPHA_LUT_T lut{};
    lut.u64PhyAddr = ov.phys;
    ZV_IVPS_POINT_T pt{};
    auto cdma = [&](const char* key) { return figure(m_board->control("", ""), key); };
    const long p0 = passes();
    // The time-out must find the list held. On a busy machine the command DMA may not reach its
    // hold within the wait; that call is cancelled all the same, and is tried again with a longer
    // wait.
    bool cut_there = false;
    for (u32 wait = 300; !cut_there && wait <= 38400; wait *= 2) {
        const long cut = cdma("cdma3.cut");
        ASSERT_EQ(m_board->control("cdma3.hold", "1"), "ok");
        g_vgp_kapi_wait_ms = wait;
        EXPECT_EQ(ZV_VGP_AlphaBlendingV2(wq, &s, &o, pt, &lut, &d), -110);
        EXPECT_TRUE(wait_for([&] { return cdma("cdma3.holding") == 0; })) << "the clear ends the held list";
        cut_there = cdma("cdma3.cut") == cut + 1;
        ASSERT_EQ(m_board->control("cdma3.hold", "0"), "ok");
        EXPECT_TRUE(wait_for([&] { return cdma("cdma3.waiting") == 0; }));
        EXPECT_EQ(passes(), p0);
        EXPECT_EQ(dst.bytes(), std::vector<uint8_t>(dst.size(), 0x33));
    }
    EXPECT_TRUE(cut_there) << "no time-out found the list held";
    g_vgp_kapi_wait_ms = 10000;
    EXPECT_EQ(ZV_VGP_AlphaBlendingV2(wq, &s, &o, pt, &lut, &d), 0);
    EXPECT_NE(dst.bytes(), std::vector<uint8_t>(dst.size(), 0x33));
    EXPECT_EQ(ZV_VGP_WorkDestory(wq), 0);
}

// A cancel of a held pass whose engine stays busy: the stop's idle wait runs without the engine's
// lock, so another work queue's send returns while it waits; once the bus drains the held pass
// is stopped (nothing written, no output), the engine reset, and the queued frame of the other
// work queue runs.
TEST_F(vgp_job, a_cancel_waits_for_the_engine_without_holding_the_lock) {
    const u32 W = 64, H = 16;
    picture in = make(NV12, W, H, W, ramp);
    picture out_a = make(NV12, W, H, W, [](u32, u32) { return uint8_t(0); });
    picture out_b = make(NV12, W, H, W, [](u32, u32) { return uint8_t(0); });
    const std::vector<uint8_t> blank = out_a.bytes();
    s32 a = channel(out_a), b = channel(out_b);
    ASSERT_GE(a, 8);
    ASSERT_GE(b, 8);
    auto state = [&](const char* key) { return figure(m_model->control("", ""), key); };
    const u32 polls = g_vgp_reset_polls;
    g_vgp_reset_polls = 0xFFFFFFFFu;  // the idle wait lasts until the bus drains
    ASSERT_EQ(m_model->control("vgp.hold", "1"), "ok");
    ivps_frame fa = in.frame(), fb = in.frame();
    ASSERT_EQ(m_ops->wq_sendframe(u32(a), &fa), 0);
    ASSERT_TRUE(wait_for([&] { return state("vgp.waiting") == 1 && g_vgpdev.cur_wq == u16(a); }));
    ASSERT_EQ(m_model->control("vgp.bus_busy", "1"), "ok");
    const long r0 = state("vgp.status_reads"), p0 = passes(), s0 = state("vgp.stopped");
    std::atomic<bool> cancelled{false}, sent{false};
    std::thread canceller([&] {
        vgp_cancel_wq(u32(a));
        cancelled = true;
    });
    const bool polling = wait_for([&] { return state("vgp.status_reads") > r0 + 2; });
    EXPECT_TRUE(polling) << "the cancel's idle wait";
    std::thread sender([&] {
        if (polling) {
            EXPECT_EQ(m_ops->wq_sendframe(u32(b), &fb), 0);
        }
        sent = true;
    });
    EXPECT_TRUE(wait_for([&] { return sent.load(); }, 20000)) << "the send waited for the cancel's idle wait";
    EXPECT_FALSE(cancelled.load());
    EXPECT_EQ(m_model->control("vgp.bus_busy", "0"), "ok");
    sender.join();
    canceller.join();
    g_vgp_reset_polls = polls;
    EXPECT_EQ(state("vgp.stopped"), s0 + 1) << "the held pass ends at the stop";
    EXPECT_EQ(out_a.bytes(), blank);
    EXPECT_EQ(m_proc->outfifo_used_num(u32(a)), 0);
    ASSERT_EQ(m_model->control("vgp.hold", "0"), "ok");
    ASSERT_TRUE(outputs(b, 1));
    take(b);
    EXPECT_EQ(out_b.bytes(), in.bytes());
    EXPECT_EQ(passes(), p0 + 1);
    EXPECT_EQ(out_a.bytes(), blank);
    EXPECT_EQ(g_vgpdev.stop_fails, 0u);
}

}  // namespace
