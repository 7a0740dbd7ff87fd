// zv_vgp probed on the VGP model inside a card kernel of the test process: jobs as command lists
// through the command DMA on frames in card memory (layer 0 by alpha, colour key and alpha
// plane, overlays, masks, the decimating scaler, width slices, several outputs, in-place
// regions, compressed tiles), all exact against the test's reference; the chain's one
// interrupt, the watchdog's recovery, capacities, and the entry points.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "quil_hw.hpp"
#include "quil_kernel.hpp"
#include "quil_vgp_hw.hpp"
#include "zv_cmm_kapi.h"
#include "zv_kernel_fixture.hpp"
#include "zv_pool_kapi.h"
#include "zv_vgp_kapi.h"

extern "C" const zv_ivps_dev_ops* p_ivps_dev_ops[IVPS_ENGINE_NUM];
extern "C" const zv_ivps_proc_ops* p_ivps_proc_ops[IVPS_ENGINE_NUM];

namespace {

constexpr u16 NV12 = 0x800A, RGB888 = 9, ARGB8888 = 3;
constexpr s32 G_NV12 = 3, G_RGB888 = 161;  // system format codes of attribute outputs and entry frames

using px = std::array<int, 3>;

// ---- the reference: pictures in 4:4:4 samples ----
struct image {
    int w = 0, h = 0;
    std::vector<px> s;
    std::vector<int> a;
    px& at(int x, int y) { return s[size_t(y) * size_t(w) + size_t(x)]; }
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

image scale_ref(image& in, int ow, int oh, uint32_t fw, uint32_t fh) {
    auto taps = [](int o, uint32_t step, int n, int& i0, int& i1, int& f) {
        long long pos = ((2ll * o + 1) * step * 32 >> 10) - 32;
        pos = std::max(0ll, std::min(pos, (n - 1) * 64ll));
        i0 = int(pos >> 6), f = int(pos & 63), i1 = std::min(i0 + 1, n - 1);
    };
    image mid{ow, in.h, std::vector<px>(size_t(ow) * in.h), {}};
    for (int x = 0; x < ow; ++x) {
        int a, b, f;
        taps(x, fw, in.w, a, b, f);
        for (int y = 0; y < in.h; ++y)
            for (int c = 0; c < 3; ++c) mid.at(x, y)[c] = (in.at(a, y)[c] * (64 - f) + in.at(b, y)[c] * f + 32) >> 6;
    }
    image out{ow, oh, std::vector<px>(size_t(ow) * oh), {}};
    for (int y = 0; y < oh; ++y) {
        int a, b, f;
        taps(y, fh, in.h, a, b, f);
        for (int x = 0; x < ow; ++x)
            for (int c = 0; c < 3; ++c) out.at(x, y)[c] = (mid.at(x, a)[c] * (64 - f) + mid.at(x, b)[c] * f + 32) >> 6;
    }
    return out;
}

// ---- pictures in card memory ----
struct picture {
    u16 format;
    u32 w, h, stride;
    u64 phys = 0;
    uint8_t* mem = nullptr;
    u32 size() const { return format == NV12 ? stride * h * 3 / 2 : stride * h; }
    u64 chroma() const { return format == NV12 ? phys + u64(stride) * h : 0; }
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
    static bool wait_for(Pred p, int ms = 30000) {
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

// 1920x1080 to 100x100: horizontal decimation (19660 halved to 9830 and doubled back by the
// engine), vertical factor 11059; the bilinear reference at those steps.
TEST_F(vgp_job, a_1080p_picture_scaled_to_100x100_decimates_exactly) {
    picture in = make(NV12, 1920, 1080, 1920, ramp);
    picture out = make(NV12, 100, 100, 128, [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    run(wq, in);
    image src = in.read();
    image ref = scale_ref(src, 100, 100, 9830 * 2, 11059);
    EXPECT_EQ(out.bytes(), encode(ref, NV12, out.stride));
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
        if (i == 2) ref = scale_ref(src, int(ow[i]), int(oh[i]), 2048, 2048);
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

// A compressed 8192-wide input: two tiles of 4096 (chained lists), the picture copied exactly.
TEST_F(vgp_job, a_compressed_8192_wide_input_runs_in_tiles) {
    const u32 W = 8192, H = 4;
    picture in = make(NV12, W, H, W, ramp);
    picture out = make(NV12, W, H, W, [](u32, u32) { return uint8_t(0); });
    s32 wq = channel(out);
    ASSERT_GE(wq, 8);
    ivps_frame f = in.frame();
    f.fbc_en = 1, f.compress_level = 0;  // lossless, no header
    ASSERT_EQ(m_ops->wq_sendframe(u32(wq), &f), 0);
    ASSERT_TRUE(outputs(wq, 1));
    take(wq);
    EXPECT_EQ(g_vgp.q.nlists, 2u);
    EXPECT_EQ(out.bytes(), in.bytes());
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

}  // namespace
