// zv_gdc's programming on the GDC model: whole jobs (mesh update, frame and tile programming,
// the interrupt's tile replay) on real frames in card memory, exact against a reference computed
// from the same mesh, against OpenCV's rotate/flip, and against OpenCV's remap for the smooth
// warps; the line-count watchdog's restart of a stalled tile.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "quil_gdc_hw.hpp"
#include "zv_cmm_kapi.h"
#include "zv_gdc_engine.h"
#include "zv_fbc_frames.hpp"
#include "zv_gdc_internal.h"
#include "zv_kernel_fixture.hpp"

#ifndef WAIT_S
// Seconds the engine job at the end may take before it counts as hung. The guard lets a build on a
// slow machine set a larger value.
#define WAIT_S 120
#endif

namespace {

// One allocation seen from both sides: phys goes into frame and mesh addresses for the card, virt
// is what the test reads and writes. A buffer with phys 0 can wrap plain memory, as long as only
// p() is used on it.
struct buffer {
    u64 phys = 0;
    void* virt = nullptr;
    u8* p() const { return static_cast<u8*>(virt); }
};

// A frame's geometry for the reference.
struct geom {
    // The stride is in bytes and serves both planes. Chroma is interleaved, so a chroma row holds
    // w samples as w / 2 pairs, and only the row count ch() depends on the format. For NV12 at 256
    // x 128 with stride 256, luma() is 32768 and size() is 49152.
    u16 fmt;
    u32 w, h, stride;
    unsigned bytes() const { return (fmt == GDC_FMT_NV12_16 || fmt == GDC_FMT_NV16_16) ? 2 : 1; }
    bool yuv420() const { return fmt != GDC_FMT_NV16 && fmt != GDC_FMT_NV16_16; }
    u32 ch() const { return yuv420() ? h / 2 : h; }
    u64 luma() const { return u64(stride) * h; }
    u64 size() const { return luma() + u64(stride) * ch(); }
};

// Division rounded towards minus infinity. C++ truncates towards zero, which would put positions
// just left of or above the origin into cell 0: -1 / 1024 is 0, while fdiv(-1, 1024) is -1. The
// interpolation weights rely on the remainder never being negative.
int64_t fdiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

class zv_gdc_model : public zv_test::kernel_fixture {
protected:
    static zv_gdc_model* self;

    void SetUp() override {
        boot("zv_gdc_model", {"zv_cmm.cmmpool=anonymous,0,0x40000000,256M"}, true);
        int err = 0;
        m_model = quil::hw::gdc::install(*m_kernel, &err);
        ASSERT_TRUE(m_model) << err;
        std::memset(&m_hw, 0, sizeof(m_hw));
        m_hw.core = static_cast<u8*>(ZV_OSAL_DEV_ioremap(GDC_CORE_PHYS, GDC_CORE_SIZE));
        m_hw.mmcore = static_cast<u8*>(ZV_OSAL_DEV_ioremap(GDC_MMCORE_PHYS, GDC_MMCORE_SIZE));
        m_hw.mmglb = static_cast<u8*>(ZV_OSAL_DEV_ioremap(GDC_MMGLB_PHYS, GDC_MMGLB_SIZE));
        ASSERT_TRUE(m_hw.core && m_hw.mmcore && m_hw.mmglb);
        // The vector is sized before its address goes into m_hw, and must not be resized
        // afterwards, since cmd_buf would be left pointing at freed memory. The same holds for
        // m_tiles and m_wq.tiles below.
        m_cmd.assign(GDC_CMD_CAPACITY, gdc_cmd_entry{});
        m_hw.cmd_buf = m_cmd.data();
        gdcdev_init(&m_hw);
        std::memset(&m_wq, 0, sizeof(m_wq));
        m_mesh = alloc(GDC_MESH_BUF_SIZE);
        m_wq.mesh_phyaddr = m_mesh.phys;
        m_wq.mesh_viraddr = m_mesh.virt;
        m_wq.mesh_buf_size = GDC_MESH_BUF_SIZE;
        // This index shows up in the driver's log: the watchdog test looks for "WQ[7]".
        m_wq.idx = 7;
        m_tiles.assign(2, gdc_mesh_tile{});
        m_wq.tiles = m_tiles.data();
        m_wq.attr.region_num = 1;
        self = this;
        // Requested last, because the handler uses m_hw and the lock as soon as an interrupt can
        // arrive. The cookie is this, and the free in TearDown has to pass the same one.
        ASSERT_EQ(ZV_OSAL_DEV_request_threaded_irq(quil::hw::gdc::irq, &zv_gdc_model::top, nullptr, "gdc", this), 0);
    }
    void TearDown() override {
        // The interrupt goes first, so no handler runs on a fixture being taken apart. The model
        // goes before the base TearDown because it was installed into that fixture's kernel.
        ZV_OSAL_DEV_free_irq(quil::hw::gdc::irq, this);
        for (auto& b : m_bufs) ZV_OSAL_MemFree(b.phys, b.virt);
        m_model.reset();
        kernel_fixture::TearDown();
    }

    static int top(int, void* dev) {
        auto* t = static_cast<zv_gdc_model*>(dev);
        std::lock_guard<std::mutex> lock(t->m_lock);  // the engine lock: replay and restart
        // A result of 2 marks the last tile of a job, and any other result leaves the count alone.
        // A job of six tiles therefore raises m_done once, not six times.
        if (gdc_irq_top(&t->m_hw) == 2) {
            ++t->m_done;
            t->m_cv.notify_all();
        }
        return ZV_OSAL_IRQ_HANDLED;
    }

    // Zeroed memory of the test's pool, remembered in m_bufs so that TearDown can free it. The
    // zeroes also mean that output the card never wrote differs from the patterned reference.
    buffer alloc(u32 size) {
        buffer b;
        EXPECT_EQ(ZV_OSAL_MemAlloc(&b.phys, &b.virt, size, 256, "gdc_test"), 0);
        if (b.virt) {
            std::memset(b.virt, 0, size);
            m_bufs.push_back(b);
        }
        return b;
    }

    // A frame with a pattern that makes every misplaced sample visible (or a smooth one).
    buffer frame_buf(const geom& g, bool smooth = false) {
        // Both planes are filled sample by sample. In the chroma plane x counts single components,
        // so x & 1 gives the two halves of a pair different patterns (c is 1 or 2), and swapped
        // components show up as mismatches.
        buffer b = alloc(u32(g.size()));
        for (u32 y = 0; y < g.h; y++)
            for (u32 x = 0; x < g.w; x++) put(b.p() + u64(y) * g.stride, x, g.bytes(), smooth ? smooth_v(x, y, 0, g) : noisy(x, y, 0, g));
        for (u32 y = 0; y < g.ch(); y++)
            for (u32 x = 0; x < g.w; x++)
                put(b.p() + g.luma() + u64(y) * g.stride, x, g.bytes(),
                    smooth ? smooth_v(x, y, 1 + (x & 1), g) : noisy(x, y, 1 + (x & 1), g));
        return b;
    }
    static u32 noisy(u32 x, u32 y, u32 c, const geom& g) {
        // The product wraps at 32 bits on purpose, and its top byte is the sample, so neighbours
        // differ without any regular step. In 16-bit formats that byte is the high half and x ^ y
        // fills the low half, so losing the low bits would be noticed too.
        u32 v = (x * 37u + y * 101u + c * 53u + ((x * y) >> 3)) * 2654435761u >> 24;
        return g.bytes() == 2 ? (v << 8 | ((x ^ y) & 0xFF)) : v;
    }
    static u32 smooth_v(u32 x, u32 y, u32 c, const geom& g) {
        // The two waves add at most 110 to either side of 128, so values stay within 18 to 238 and
        // never wrap. Times 256 that is still below 65536 for 16-bit samples.
        double v = 128 + 60 * std::sin(x / 61.0 + c) + 50 * std::cos(y / 47.0 - c);
        return g.bytes() == 2 ? u32(v * 256) : u32(v);
    }
    static void put(u8* row, u32 i, unsigned bytes, u32 v) {
        if (bytes == 1) row[i] = u8(v);
        else {
            u16 s = u16(v);
            // i counts samples, not bytes. Copying the two bytes avoids assuming that the row is
            // aligned for a u16.
            std::memcpy(row + 2 * i, &s, 2);
        }
    }
    static u32 get(const u8* row, int64_t i, unsigned bytes) {
        if (bytes == 1) return row[i];
        u16 s;
        std::memcpy(&s, row + 2 * i, 2);
        return s;
    }

    void set_attr(const geom& out, u8 type = 0) {
        // Only size, format and warp type are set here. Rotation, flip, mirror and crop keep the
        // values of the previous job, so a test that loops over jobs has to write them each time.
        m_wq.attr.format = out.fmt;
        m_wq.attr.width = u16(out.w);
        m_wq.attr.height = u16(out.h);
        m_wq.attr.stride = out.stride;
        m_wq.attr.dewarp_type = type;
        // The type is stored twice, in the attributes and in the warp configuration inside them,
        // and the two must agree.
        m_wq.attr.cfg.eDewarpType = type;
        m_wq.attr_gen++;
        ASSERT_EQ(gdc_attr_validity_check(&m_wq.attr), 0);
    }

    static ivps_frame frame(const geom& g, const buffer& b) {
        ivps_frame f{};
        f.format = g.fmt;
        f.w = f.pic_w = u16(g.w);
        f.h = f.pic_h = u16(g.h);
        f.stride = g.stride;
        f.blk.addr = b.phys;
        // Chroma directly follows luma by default. Jobs with compressed pictures overwrite these
        // addresses after this call.
        f.blk.addr_c = b.phys + g.luma();
        return f;
    }

    // Mesh update and job start, then the wait for the job's last tile interrupt.
    bool run(ivps_frame& in, ivps_frame& out, bool update = true) {
        // With update false the job runs on the tiles and mesh left by the last update, which is
        // only right when neither the attributes nor the input geometry changed since.
        if (update) {
            EXPECT_EQ(zvgdc_meshtile_update(&m_wq, &in), 0);
        }
        // The lock is held from the snapshot of m_done through the start, and only the wait
        // releases it. An interrupt that comes at once has to wait in top(), so its count can't be
        // missed. The predicate compares with the snapshot, so early wake-ups do no harm.
        std::unique_lock<std::mutex> lock(m_lock);
        unsigned done = m_done;
        gdc_wdt_arm(&m_hw);
        gdcdev_start_tile(&m_hw, &m_wq, &in, &out);
        return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_done != done; });
    }

    // The reference: each output sample from the same mesh, by the model's stated rules.
    struct mesh_src {
        int64_t X, Y;
    };
    // Returns the source position in 1/1024 pixel. Half-pixel units keep sample centres whole:
    // luma pixel x has its centre at 2x + 1, and a chroma sample covering two pixels has it at 4x
    // + 2.
    mesh_src mesh_at(int64_t hx, int64_t hy) const {  // half-pixel output position in the frame
        const gdc_mesh_tile& t = m_tiles[0];
        u32 k = 0;
        for (u32 i = 0; i < t.tile_num; i++)
            if (2 * t.tile_x0[i] <= hx && hx < 2 * (t.tile_x0[i] + t.tile_width[i]) && 2 * t.tile_y0[i] <= hy &&
                hy < 2 * (t.tile_y0[i] + t.tile_height[i]))
                k = i;
        // Register 2 holds the cell size minus one, width in the low half and height in the high
        // half. Register 7 holds the node counts in the same order. A row of nodes takes 16 bytes
        // per node, with the count rounded up to a multiple of four: 33 nodes take 36 * 16 = 576
        // bytes.
        int64_t mw = (t.mesh_reg[2] & 0xFFFF) + 1, mh = (t.mesh_reg[2] >> 16) + 1;
        int64_t nh = t.mesh_reg[7] & 0xFFFF, nv = t.mesh_reg[7] >> 16, pitch = ((nh + 3) & ~3) * 16;
        const u8* base = m_mesh_virt_of(t) + u64(k) * t.mesh_stride;
        int64_t qx = hx - 2 * t.tile_x0[k], qy = hy - 2 * t.tile_y0[k];
        // Nodes are the corners of cells, so the last cell starts at node nh - 2. Positions past
        // the grid stay in that cell and extend its slope, and node c + 1 always exists.
        int64_t c = std::min<int64_t>(fdiv(qx, 2 * mw), nh - 2), r = std::min<int64_t>(fdiv(qy, 2 * mh), nv - 2);
        int64_t W = 2 * mw, H = 2 * mh, fx = qx - c * W, fy = qy - r * H;
        auto node = [&](int64_t cc, int64_t rr, int which) {
            u64 v;
            std::memcpy(&v, base + rr * pitch + cc * 16, 8);
            u32 f = which ? u32(v >> 32) : u32(v);
            // A node stores a signed 25-bit displacement in 1/1024 pixel, x in the low word and y
            // in the high word; the two shifts extend the sign from bit 24. Adding the node's own
            // place, counted from the tile's corner, turns it into a source position.
            return int64_t(int32_t(f << 7) >> 7) + (which ? rr * mh : cc * mw) * 1024;
        };
        auto lerp = [&](int which) {
            // Bilinear blend in whole numbers, divided once at the end and rounded half up. With
            // zero displacements and cells 16 wide, output pixel 0 has fx = 1 and W = 32, which
            // gives 16 * 1024 * 1 / 32 = 512, the centre of source pixel 0.
            int64_t n = node(c, r, which) * (W - fx) * (H - fy) + node(c + 1, r, which) * fx * (H - fy) +
                        node(c, r + 1, which) * (W - fx) * fy + node(c + 1, r + 1, which) * fx * fy;
            return fdiv(2 * n + W * H, 2 * W * H);
        };
        return {lerp(0), lerp(1)};
    }
    const u8* m_mesh_virt_of(const gdc_mesh_tile& t) const {
        return m_mesh.p() + (t.mesh_addr - m_mesh.phys);
    }
    // Bilinear read of one source sample. dx and dy are the size of one sample of this plane in
    // 1/1024 pixel: 1024 for luma, 2048 along an axis where chroma is halved.
    static u32 sample(const u8* plane, const geom& g, bool chroma, int64_t X, int64_t dx, int64_t Y, int64_t dy, u32 comp) {
        int64_t w = chroma ? g.w / 2 : g.w, h = chroma ? g.ch() : g.h;
        auto ax = [](int64_t pos, int64_t d, int64_t& i0, int64_t& wt) {
            // Subtracting half a sample turns a centre into an index: X = 512 with d = 1024 gives
            // index 0 and weight 0. Weights are rounded to 1/32.
            int64_t t = pos - d / 2;
            i0 = fdiv(t, d);
            wt = ((t - i0 * d) * 32 + d / 2) / d;
            // Rounding can reach a full step, which belongs to the next sample. With d = 1024 and
            // t = 1010, (32320 + 512) / 1024 is 32, so index 0 becomes index 1 with weight 0.
            if (wt == 32) ++i0, wt = 0;
        };
        int64_t x0, wx, y0, wy;
        ax(X, dx, x0, wx);
        ax(Y, dy, y0, wy);
        auto px = [&](int64_t x, int64_t y) {
            // Positions outside the picture repeat the edge sample. Chroma is clamped in pairs
            // before the component is added, so a clamped read never mixes the two components.
            x = std::clamp<int64_t>(x, 0, w - 1), y = std::clamp<int64_t>(y, 0, h - 1);
            return int64_t(get(plane + y * g.stride, chroma ? 2 * x + comp : x, g.bytes()));
        };
        int64_t v = px(x0, y0) * (32 - wx) * (32 - wy) + px(x0 + 1, y0) * wx * (32 - wy) +
                    px(x0, y0 + 1) * (32 - wx) * wy + px(x0 + 1, y0 + 1) * wx * wy;
        // The four weights add up to 32 * 32 = 1024, hence the shift by 10 with half of that added
        // for rounding.
        return u32((v + 512) >> 10);
    }
    // Mismatching samples of the output against the reference (0 when exact).
    size_t mismatches(const buffer& in, const geom& gi, const buffer& out, const geom& go, bool swap, u64 out_y_off = 0,
                      u64 out_c_off = 0) {
        size_t bad = 0;
        const u8* iy = in.p();
        const u8* ic = in.p() + gi.luma();
        const u8* oy = out.p() + out_y_off;
        const u8* oc = out.p() + (out_c_off ? out_c_off : go.luma());
        for (u32 y = 0; y < go.h; y++)
            for (u32 x = 0; x < go.w; x++) {
                mesh_src s = mesh_at(2 * x + 1, 2 * y + 1);
                if (get(oy + u64(y) * go.stride, x, go.bytes()) != sample(iy, gi, false, s.X, 1024, s.Y, 1024, 0)) ++bad;
            }
        for (u32 y = 0; y < go.ch(); y++)
            for (u32 x = 0; x < go.w / 2; x++) {
                // Chroma is halved across in all the formats used, but down only in 4:2:0. The row
                // centre follows the output's format here, while the step given to sample()
                // follows the input's.
                mesh_src s = mesh_at(4 * x + 2, go.yuv420() ? 4 * y + 2 : 2 * y + 1);
                for (u32 c = 0; c < 2; c++) {
                    // With swap set, component 0 of the output is compared with component 1 of the
                    // input, as between NV12 and NV21.
                    u32 want = sample(ic, gi, true, s.X, 2048, s.Y, gi.yuv420() ? 2048 : 1024, swap ? 1 - c : c);
                    if (get(oc + u64(y) * go.stride, 2 * x + c, go.bytes()) != want) ++bad;
                }
            }
        return bad;
    }

    std::unique_ptr<quil::hw::gdc::model> m_model;
    std::vector<gdc_cmd_entry> m_cmd;
    // mesh_at() reads entry 0, the same tile entry that the driver fills, so the reference follows
    // whatever mesh was programmed last.
    std::vector<gdc_mesh_tile> m_tiles;
    std::vector<buffer> m_bufs;
    buffer m_mesh;
    gdc_hw m_hw;
    gdc_wq m_wq;
    std::mutex m_lock;
    std::condition_variable m_cv;
    // Finished jobs, changed and read under m_lock. Tests compare it with an earlier snapshot
    // rather than with a fixed number.
    unsigned m_done = 0;
};
zv_gdc_model* zv_gdc_model::self = nullptr;

TEST_F(zv_gdc_model, jobs_exact_against_the_mesh) {
    struct job {
        const char* name;
        geom in, out;
        u32 crop[4];  // CHN_ABS crop x, y, w, h (w 0: none)
        u8 rot, flip, mirror;
        bool fbc_in, fbc_out;
    } jobs[] = {
        {"identity", {GDC_FMT_NV12, 256, 128, 256}, {GDC_FMT_NV12, 256, 128, 256}, {}, 0, 0, 0, false, false},
        {"crop", {GDC_FMT_NV12, 256, 128, 256}, {GDC_FMT_NV12, 128, 64, 128}, {64, 32, 128, 64}, 0, 0, 0, false, false},
        {"scale", {GDC_FMT_NV12, 256, 128, 256}, {GDC_FMT_NV12, 160, 96, 256}, {}, 0, 0, 0, false, false},
        {"nv12_to_nv21", {GDC_FMT_NV12, 256, 128, 256}, {GDC_FMT_NV21, 256, 128, 256}, {}, 1, 0, 0, false, false},
        {"nv16", {GDC_FMT_NV16, 128, 64, 128}, {GDC_FMT_NV16, 128, 64, 128}, {}, 2, 1, 0, false, false},
        {"container16", {GDC_FMT_NV12_16, 128, 64, 256}, {GDC_FMT_NV12_16, 128, 64, 256}, {}, 3, 0, 1, false, false},
        {"compressed", {GDC_FMT_NV12, 256, 128, 256}, {GDC_FMT_NV12, 256, 128, 256}, {}, 2, 0, 0, true, true},
        {"grid_3x2", {GDC_FMT_NV12, 2560, 1536, 2560}, {GDC_FMT_NV12, 2560, 1536, 2560}, {}, 2, 0, 1, false, false},
    };
    for (auto& j : jobs) {
        SCOPED_TRACE(j.name);
        // The output is oversized so that the compressed job has room for two headers and its
        // packed planes. The other jobs use only the first size() bytes.
        buffer in = frame_buf(j.in), out = alloc(u32(2 * j.out.size() + 4096));
        set_attr(j.out);
        // Each job writes all of these, including the zeroes, so nothing carries over from the job
        // before.
        m_wq.rotation = j.rot, m_wq.flip = j.flip, m_wq.mirror = j.mirror;
        m_wq.attr.crop_type = j.crop[2] ? GDC_CROP_CHN_ABS : 0;
        m_wq.attr.crop_x0 = u16(j.crop[0]), m_wq.attr.crop_y0 = u16(j.crop[1]);
        m_wq.attr.crop_w = u16(j.crop[2]), m_wq.attr.crop_h = u16(j.crop[3]);
        ivps_frame fi = frame(j.in, in), fo = frame(j.out, out);
        // compressed pictures in the card's layout at level 9, which keeps every sample: the input
        // in a buffer of its own, the output's planes after a header, tiles placed by position
        const u64 hdr = j.fbc_out ? 256 : 0;
        const size_t luma_packed = zv_test::fbc_frames::luma_bytes(j.out.w, j.out.h, j.out.stride, 9);
        buffer packed_in;
        if (j.fbc_in) {
            packed_in = alloc(u32(2 * j.in.size()));
            // The return value is used as the offset of the packed chroma behind the luma, and
            // zero means failure. The uncompressed input stays untouched in its own buffer,
            // because the reference reads from there.
            const size_t c = zv_test::fbc_frames::compress(in.p(), j.in.w, j.in.h, j.in.stride, 9, packed_in.p());
            ASSERT_GT(c, 0u);
            fi.fbc_en = 1, fi.compress_level = 9;
            fi.blk.addr = packed_in.phys, fi.blk.addr_c = packed_in.phys + c;
        }
        if (j.fbc_out) {
            fo.fbc_en = 1, fo.compress_level = 9, fo.header_size = u32(hdr), fo.header_size_c = u32(hdr);
            // The layout is header, packed luma, header, packed chroma. addr and addr_c point at
            // the headers, so the chroma data itself starts at 2 * hdr + luma_packed, which is
            // where the decompression below reads it.
            fo.blk.addr_c = out.phys + hdr + luma_packed;
        }
        ASSERT_EQ(gdc_format_check(fi.format, fo.format), 0);
        ASSERT_TRUE(run(fi, fo));
        if (std::string(j.name) == "grid_3x2") {
            // tile_num is the index of the last tile, not a count: 2560 x 1536 gives 3 x 2 tiles,
            // numbered 0 to 5.
            EXPECT_EQ(m_hw.tile_num, 5);
        }
        bool swap = fi.format != fo.format && j.out.yuv420();
        std::vector<uint8_t> unpacked;
        buffer got = out;
        if (j.fbc_out) {
            unpacked = zv_test::fbc_frames::decompress(out.p() + hdr, out.p() + 2 * hdr + luma_packed, j.out.w, j.out.h,
                                                       j.out.stride, 9);
            ASSERT_FALSE(unpacked.empty());
            // Wraps the unpacked picture for the comparison only. It has no card address, is not
            // in m_bufs, and is valid only while unpacked lives.
            got = buffer{0, unpacked.data()};
        }
        EXPECT_EQ(mismatches(in, j.in, got, j.out, swap), 0u);
        // a sanity check of the pattern: the output is not the input's copy unless the mesh says so
        EXPECT_NE(get(got.p(), 1, j.out.bytes()), 0u);
    }
    // An empty name and value make control() return the model's counters as text. It is checked
    // once after the loop, so it covers all the jobs.
    EXPECT_NE(m_model->control("", "").find("gdc.faults=0"), std::string::npos);
}

TEST_F(zv_gdc_model, rotation_flip_mirror_match_opencv) {
    const geom gi{GDC_FMT_NV12, 256, 128, 256};
    buffer in = frame_buf(gi);
    // These headers wrap the card memory without copying it. Chroma is a two-channel picture, so
    // OpenCV moves each pair as a unit and leaves the order inside it alone.
    cv::Mat y(int(gi.h), int(gi.w), CV_8UC1, in.p(), gi.stride);
    cv::Mat uv(int(gi.ch()), int(gi.w / 2), CV_8UC2, in.p() + gi.luma(), gi.stride);
    for (u8 rot = 0; rot < 4; rot++)
        for (u8 flip = 0; flip < 2; flip++)
            for (u8 mirror = 0; mirror < 2; mirror++) {
                SCOPED_TRACE(testing::Message() << "rot " << int(rot) << " flip " << int(flip) << " mirror " << int(mirror));
                // A quarter turn swaps width and height, here to 128 x 256. The stride stays 256,
                // so rows of the turned output are padded and stride and width can't be confused
                // unnoticed.
                geom go = (rot & 1) ? geom{GDC_FMT_NV12, gi.h, gi.w, 256} : gi;
                buffer out = alloc(u32(go.size()));
                set_attr(go);
                m_wq.rotation = rot, m_wq.flip = flip, m_wq.mirror = mirror;
                ivps_frame fi = frame(gi, in), fo = frame(go, out);
                ASSERT_TRUE(run(fi, fo));
                // rotation first, then flip (rows) and mirror (columns) of the rotated picture
                auto ref = [&](const cv::Mat& src) {
                    cv::Mat r;
                    if (rot == 0) r = src.clone();
                    else cv::rotate(src, r, rot == 1 ? cv::ROTATE_90_CLOCKWISE : rot == 2 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
                    // OpenCV's code 0 reverses the rows, 1 the columns and -1 both.
                    if (flip && mirror) cv::flip(r, r, -1);
                    else if (flip) cv::flip(r, r, 0);
                    else if (mirror) cv::flip(r, r, 1);
                    return r;
                };
                cv::Mat oy(int(go.h), int(go.w), CV_8UC1, out.p(), go.stride);
                cv::Mat ouv(int(go.ch()), int(go.w / 2), CV_8UC2, out.p() + go.luma(), go.stride);
                // Equality is possible because a pure turn or flip puts each output centre exactly
                // on an input centre, so nothing is interpolated.
                EXPECT_EQ(cv::countNonZero(ref(y) != oy), 0);
                cv::Mat d;
                cv::absdiff(ref(uv), ouv, d);
                // countNonZero takes one channel only, so the two-channel difference is viewed as
                // a single channel of twice the width.
                EXPECT_EQ(cv::countNonZero(d.reshape(1)), 0);
                EXPECT_EQ(mismatches(in, gi, out, go, false), 0u);
            }
}

TEST_F(zv_gdc_model, user_maps_of_33_and_64_nodes) {
    for (u32 num : {33u, 64u}) {
        SCOPED_TRACE(num);
        const geom g{GDC_FMT_NV12, 256, 128, 256};
        const u32 cell = num == 33 ? 16 : 16;  // 33 nodes cover 512 pixels, 64 cover 1008
        buffer in = frame_buf(g), out = alloc(u32(g.size()));
        set_attr(g, ZV_IVPS_DEWARP_MAP_USER);
        // a swirl of node displacements
        std::vector<s32> map(size_t(num) * num * 2);
        for (u32 r = 0; r < num; r++)
            for (u32 c = 0; c < num; c++) {
                // The node's own place cancels out, leaving the displacement. Across, it is up to
                // 12 whole pixels plus a fraction, depending on the row: row 4 gives 12 * 1024 +
                // 148 = 12436. Down, it stays below one pixel and depends on the column.
                map[2 * (r * num + c)] = s32((c * cell + (r % 5) * 3) * 1024 + (r * 37 % 700)) - s32(c * cell * 1024);
                map[2 * (r * num + c) + 1] = s32((r * cell) * 1024 + (c * 53 % 900)) - s32(r * cell * 1024);
            }
        struct src_t {
            const std::vector<s32>* m;
            u32 n;
        } src{&map, num};
        // Hands out the map one row at a time. Each node is an x, y pair, so row r begins at
        // element r * n * 2.
        auto reader = [](void* ctx, u32 row, s32* dst, u32 bytes) -> s32 {
            auto* s = static_cast<src_t*>(ctx);
            std::memcpy(dst, s->m->data() + size_t(row) * s->n * 2, bytes);
            return 0;
        };
        // the caller's table in card memory, laid out as the copy lays out a map
        gdc_mesh_tile staging{};
        staging.mesh_addr = m_mesh.phys;
        staging.mesh_viraddr = reinterpret_cast<u64>(m_mesh.virt);
        // Clears the nodes of the previous pass, whose rows had a different length, before the new
        // map is laid out.
        std::memset(m_mesh.virt, 0, GDC_MESH_BUF_SIZE);
        ASSERT_EQ(gdc_user_map_fill(&staging, reader, &src, num, num, GDC_MESH_BUF_SIZE), 0);
        ZV_IVPS_GDC_CFG_T cfg{};
        ZV_IVPS_MAP_USER_ATTR_T m{};
        m.nMeshWidth = u16(cell), m.nMeshHeight = u16(cell), m.nMeshNumH = u8(num), m.nMeshNumV = u8(num);
        m.nMeshTablePhyAddr = m_mesh.phys;
        std::memcpy(cfg.u.raw, &m, sizeof(m));
        ASSERT_EQ(gdcdev_mesh_customized(&cfg, &m_wq), 0);
        m_tiles[0].mesh_reg[7] = num << 16 | num;  // what the copy path programs for its map
        ivps_frame fi = frame(g, in), fo = frame(g, out);
        ASSERT_TRUE(run(fi, fo));
        EXPECT_EQ(mismatches(in, g, out, g, false), 0u);
    }
}

// Mean absolute difference of the luma against cv::remap of a per-pixel map (OpenCV's pixel
// centres are the integers).
double remap_mean(const buffer& in, const geom& gi, const buffer& out, const geom& go, cv::Mat mx, cv::Mat my) {
    // Only luma is compared. The maps hold source positions for OpenCV's convention, so callers
    // subtract 0.5 from positions measured to pixel centres. The replicated border matches the
    // clamping in sample().
    cv::Mat src(int(gi.h), int(gi.w), CV_8UC1, in.p(), gi.stride), ref;
    cv::remap(src, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::Mat got(int(go.h), int(go.w), CV_8UC1, out.p(), go.stride), d;
    cv::absdiff(ref, got, d);
    return cv::mean(d)[0];
}

TEST_F(zv_gdc_model, perspective_and_lens_against_remap) {
    const geom g{GDC_FMT_NV12, 512, 256, 512};
    // The smooth picture is needed because OpenCV interpolates per pixel and rounds differently
    // from the mesh. On the noisy pattern a tiny shift in position would already give large
    // differences.
    buffer in = frame_buf(g, true);
    {
        SCOPED_TRACE("perspective");
        buffer out = alloc(u32(g.size()));
        set_attr(g, ZV_IVPS_DEWARP_PERSPECTIVE);
        // The matrix is scaled by 1000000, and the scale cancels in the division by z. For output
        // pixel (0, 0) the centre is (0.5, 0.5), z is 1000005 and the x numerator is 6510000, so
        // the source lies at about 6.51, or 6.01 in OpenCV's terms.
        const s64 h[9] = {980000, 40000, 6000000, -20000, 1010000, 3000000, 30, -20, 1000000};
        std::memcpy(m_wq.attr.ipt_matrix, h, sizeof(h));
        ivps_frame fi = frame(g, in), fo = frame(g, out);
        ASSERT_TRUE(run(fi, fo));
        cv::Mat mx(int(g.h), int(g.w), CV_32FC1), my(int(g.h), int(g.w), CV_32FC1);
        for (u32 y = 0; y < g.h; y++)
            for (u32 x = 0; x < g.w; x++) {
                double px = x + 0.5, py = y + 0.5, z = h[6] * px + h[7] * py + h[8];
                mx.at<float>(int(y), int(x)) = float((h[0] * px + h[1] * py + h[2]) / z - 0.5);
                my.at<float>(int(y), int(x)) = float((h[3] * px + h[4] * py + h[5]) / z - 0.5);
            }
        EXPECT_LT(remap_mean(in, g, out, g, mx, my), 1.0);
    }
    {
        SCOPED_TRACE("lens");
        buffer out = alloc(u32(g.size()));
        set_attr(g, ZV_IVPS_DEWARP_LDC);
        ZV_IVPS_LDC_ATTR_T& l = m_wq.attr.cfg.u.tLdcAttr;
        l.nXRatio = 10, l.nYRatio = 20, l.nCenterXOffset = 12, l.nDistortionRatio = 6000;
        ivps_frame fi = frame(g, in), fo = frame(g, out);
        ASSERT_TRUE(run(fi, fo));
        // The expected map comes from the driver's own lens functions, evaluated at every pixel.
        // This part therefore checks the mesh and its interpolation against the exact curve, not
        // the lens formula itself.
        ldc_uncali_para p{};
        ASSERT_EQ(LDC_uncali_para_get(&m_wq.attr.cfg, g.w, g.h, &p), 0);
        cv::Mat mx(int(g.h), int(g.w), CV_32FC1), my(int(g.h), int(g.w), CV_32FC1);
        for (u32 y = 0; y < g.h; y++)
            for (u32 x = 0; x < g.w; x++) {
                s64 o[2];
                LDC_uncali_map_gen(s64(x) * 1024 + 512, s64(y) * 1024 + 512, &p, o);
                // Positions go in as 1/1024 pixel and come back a hundred times finer, hence the
                // 102400.
                mx.at<float>(int(y), int(x)) = float(o[0] / 102400.0 - 0.5);
                my.at<float>(int(y), int(x)) = float(o[1] / 102400.0 - 0.5);
            }
        EXPECT_LT(remap_mean(in, g, out, g, mx, my), 1.0);
        EXPECT_EQ(mismatches(in, g, out, g, false), 0u);
    }
}

TEST_F(zv_gdc_model, a_stalled_tile_restarts_once_then_completes) {
    const geom g{GDC_FMT_NV12, 256, 128, 256};
    buffer in = frame_buf(g), out = alloc(u32(g.size()));
    set_attr(g);
    m_wq.rotation = 2;
    ASSERT_EQ(m_model->control("gdc.stall_lines", "40"), "ok");
    ivps_frame fi = frame(g, in), fo = frame(g, out);
    ASSERT_EQ(zvgdc_meshtile_update(&m_wq, &fi), 0);
    unsigned done;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        done = m_done;
        gdc_wdt_arm(&m_hw);
        gdcdev_start_tile(&m_hw, &m_wq, &fi, &fo);
    }
    // the tile stops at line 40 (bounded wait for the model's worker to finish it)
    for (int i = 0; i < 60000 && m_model->control("", "").find("gdc.busy=0") == std::string::npos; i++)
        ZV_OSAL_TM_msleep(1);
    EXPECT_NE(m_model->control("", "").find("gdc.busy=0"), std::string::npos);
    EXPECT_NE(m_model->control("", "").find("gdc.stalls=1"), std::string::npos);
    EXPECT_EQ(readl(m_hw.core + GDC_Y_LINE_CNT), 40u);
    s32 a = gdc_line_cnt_check(&m_hw, 1);  // first sight of the counters: progress
    EXPECT_EQ(a, GDC_WDT_REARM);
    // Nothing moved since the previous look, so the second check asks for a restart. The first
    // could not, having nothing to compare with.
    a = gdc_line_cnt_check(&m_hw, 1);
    ASSERT_EQ(a, GDC_WDT_RESTART);
    {
        std::unique_lock<std::mutex> lock(m_lock);  // the restart work, serialised with the replay
        ASSERT_EQ(gdc_wdt_restart(&m_hw, &m_wq, &fi, &fo), 0);
        // done was taken before the first start, so this waits for the job's only completion, the
        // one after the restart.
        ASSERT_TRUE(m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_done != done; }));
    }
    EXPECT_EQ(m_hw.reset_cnt, 1u);
    EXPECT_EQ(mismatches(in, g, out, g, false), 0u);
    // counters at the tile height after the last interrupt: progress, never a restart
    EXPECT_EQ(gdc_line_cnt_check(&m_hw, 1), GDC_WDT_REARM);
    EXPECT_EQ(gdc_line_cnt_check(&m_hw, 1), GDC_WDT_REARM);
    EXPECT_EQ(m_hw.reset_cnt, 1u);
    // The stalled attempt raised no interrupt. The space after the number keeps 1 from matching 10
    // or more.
    EXPECT_NE(m_model->control("", "").find("gdc.irqs=1 "), std::string::npos);
}

// The model runs each tile on its own worker: the start write returns at once, the watchdog
// never takes a running tile for a stalled one, and a reset stops the tile under way before it
// returns (no interrupt of it ever comes; the next job is whole).
TEST_F(zv_gdc_model, a_running_tile_shows_progress_and_a_reset_stops_it) {
    const geom g{GDC_FMT_NV12, 2560, 1536, 2560};  // six tiles, the first 1024 x 1024
    buffer in = frame_buf(g), out = alloc(u32(g.size()));
    set_attr(g);
    m_wq.rotation = 2;
    ivps_frame fi = frame(g, in), fo = frame(g, out);
    ASSERT_EQ(zvgdc_meshtile_update(&m_wq, &fi), 0);
    unsigned done;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        done = m_done;
        gdc_wdt_arm(&m_hw);
        gdcdev_start_tile(&m_hw, &m_wq, &fi, &fo);
    }
    // every look of the watchdog until the job's last interrupt is progress
    unsigned looks = 0, restarts = 0;
    // The lock is taken and dropped on each pass so that the interrupt handler can get in. m_done
    // is read first under the same lock, so the counters are never checked after the job has
    // ended.
    for (;;) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_done != done) break;
        restarts += gdc_line_cnt_check(&m_hw, 1) == GDC_WDT_RESTART;
        ++looks;
        ASSERT_LT(looks, 10000000u);
    }
    EXPECT_EQ(restarts, 0u) << looks << " looks";
    EXPECT_EQ(m_hw.reset_cnt, 0u);
    EXPECT_EQ(mismatches(in, g, out, g, false), 0u);
    EXPECT_NE(m_model->control("", "").find("gdc.irqs=6 "), std::string::npos) << m_model->control("", "");

    // a reset right after the start: the running tile stops within the reset's write. The
    // interrupt is held back long after the tile, so a tile the worker ended before the reset
    // (a busy machine) is stopped all the same: its interrupt is never raised.
    std::memset(out.virt, 0, size_t(g.size()));
    ASSERT_EQ(m_model->control("gdc.delay_us", "10000000"), "ok");
    {
        std::lock_guard<std::mutex> lock(m_lock);
        gdc_wdt_arm(&m_hw);
        gdcdev_start_tile(&m_hw, &m_wq, &fi, &fo);
        // Start and reset happen under one lock, so the handler can't replay a further tile
        // between them.
        gdcdev_reset(&m_hw);
        EXPECT_NE(m_model->control("", "").find("gdc.busy=0"), std::string::npos) << m_model->control("", "");
    }
    // The delay has to go before the next run. At 10 seconds for each of six tiles it would use up
    // the whole 60 seconds that run() waits.
    ASSERT_EQ(m_model->control("gdc.delay_us", "0"), "ok");
    ASSERT_TRUE(run(fi, fo, false));
    // Six interrupts from the first job and six from this one. A late one from the stopped tile
    // would make it 13.
    EXPECT_NE(m_model->control("", "").find("gdc.irqs=12 "), std::string::npos)
        << "the stopped tile raised an interrupt: " << m_model->control("", "");
    EXPECT_EQ(mismatches(in, g, out, g, false), 0u);
}

TEST_F(zv_gdc_model, reset_waits_out_a_busy_bus_and_switches_answer) {
    ASSERT_EQ(m_model->control("gdc.bus_busy", "1"), "ok");
    // The reset returns even though the bus never turns idle, and reports that in the log.
    gdcdev_reset(&m_hw);
    EXPECT_TRUE(logged("axi bus is in busy! gdc_sts=0x6"));
    EXPECT_EQ(m_model->control("gdc.reset", ""), "ok");
    EXPECT_EQ(m_model->control("gdc.delay_us", "x"), "error: bad value for gdc.delay_us");
    // rfind with position 0 tests for a prefix: an unknown switch has to answer with an error,
    // whatever its wording.
    EXPECT_EQ(m_model->control("gdc.nothing", "1").rfind("error:", 0), 0u);
    EXPECT_NE(m_model->control("", "").find("gdc.glb="), std::string::npos);
}

// The job runner: the stall is found by the line-count timer, the whole job reruns on the
// restart work, and the frame completes.
TEST_F(zv_gdc_model, the_watchdog_restarts_a_stalled_job_once_on_its_work) {
    // The engine needs this interrupt for itself, so the fixture's handler steps aside until the
    // end of the test.
    ZV_OSAL_DEV_free_irq(quil::hw::gdc::irq, this);
    // Static, so that the handler below can reach it without a capture. Only a lambda without
    // captures converts to the plain function pointer the request takes.
    static gdc_engine e;
    std::memset(&e, 0, sizeof(e));
    // A copy: from here on the engine's tile index and reset count live in e.hw, and m_hw no
    // longer follows them. Register mappings and command buffer are still shared.
    e.hw = m_hw;
    struct waiter {
        std::mutex mtx;
        std::condition_variable cv;
        unsigned done = 0;
        u32 sts = 0;
    } w;
    // Completion callback of the engine. It only records the status and wakes the test, under the
    // waiter's own lock.
    auto done = [](void* ctx, gdc_wq*, ivps_frame*, u32 sts) {
        auto* wt = static_cast<waiter*>(ctx);
        std::lock_guard<std::mutex> lock(wt->mtx);
        ++wt->done;
        wt->sts = sts;
        wt->cv.notify_all();
    };
    ASSERT_EQ(gdc_engine_init(&e, done, &w), 0);
    auto handler = [](int, void*) -> int {
        gdc_engine_irq(&e);
        return ZV_OSAL_IRQ_HANDLED;
    };
    ASSERT_EQ(ZV_OSAL_DEV_request_threaded_irq(quil::hw::gdc::irq, handler, nullptr, "gdc", this), 0);

    const geom g{GDC_FMT_NV12, 2560, 1536, 2560};  // six tiles
    buffer in = frame_buf(g), out = alloc(u32(g.size()));
    set_attr(g);
    m_wq.rotation = 1;
    // set_attr() filled in the input's size; a quarter turn needs the output's, so width and
    // height are exchanged here to match go.
    m_wq.attr.width = 1536, m_wq.attr.height = 2560, m_wq.attr.stride = 1536;
    const geom go{GDC_FMT_NV12, 1536, 2560, 1536};
    ivps_frame fi = frame(g, in), fo = frame(go, out);
    ASSERT_EQ(m_model->control("gdc.stall_lines", "300"), "ok");  // the first tile stops at line 300
    ASSERT_EQ(gdc_engine_start(&e, &m_wq, &fi, &fo), 0);
    {
        std::unique_lock<std::mutex> lock(w.mtx);
        bool ok = w.cv.wait_for(lock, std::chrono::seconds(WAIT_S), [&] { return w.done == 1; });
        if (!ok) {
            auto lines = m_kernel->log_lines();
            // On a timeout the last 30 kernel log lines and the engine's state go into the
            // failure, since a hang leaves nothing else to look at.
            for (size_t i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); i++) ADD_FAILURE() << lines[i];
            ADD_FAILURE() << m_model->control("", "") << " reset_cnt " << e.hw.reset_cnt << " busy " << e.busy
                          << " tile_idx " << int(e.hw.tile_idx) << " tile_num " << int(e.hw.tile_num);
        }
        ASSERT_TRUE(ok);
    }
    EXPECT_EQ(e.hw.reset_cnt, 1u);
    EXPECT_EQ(w.sts & 1u, 1u);
    EXPECT_TRUE(logged("WQ[7]RST,cnt=1"));
    EXPECT_NE(m_model->control("", "").find("gdc.stalls=1"), std::string::npos);
    EXPECT_EQ(mismatches(in, g, out, go, false), 0u);
    // The interrupt is released before the engine it points to is shut down. The fixture's handler
    // is then put back, because TearDown frees it under the same cookie.
    ZV_OSAL_DEV_free_irq(quil::hw::gdc::irq, this);
    gdc_engine_deinit(&e);
    ASSERT_EQ(ZV_OSAL_DEV_request_threaded_irq(quil::hw::gdc::irq, &zv_gdc_model::top, nullptr, "gdc", this), 0);
}

}  // namespace
