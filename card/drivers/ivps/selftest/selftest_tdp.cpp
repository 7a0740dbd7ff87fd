// quil_ivps_selftest mode "tdp": blending, rotation, conversion, copy and layer-copy jobs of the
// TDP on pattern frames in card memory, each output compared with the program's own reference.
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quil_dev.h"
#include "zv_ivps_api.h"
#include "selftest_support.hpp"
#include "zv_sys_api.h"
#include "zv_tdp_attr.h"

namespace {

// Runs TDP jobs on small frames and compares each output with a reference computed here on the
// CPU. run_tdp fills one NV12 input and a buffer of two layers, then passes them to the tests,
// which allocate their own outputs. Most jobs are single library calls; layer_copy instead drives
// a work queue on the device node. The tests share this counter, which run_tdp resets at the start
// and reports at the end.
int g_diff = 0;

#define TDP_CHECK(...) SELFTEST_CHECK(g_diff, __VA_ARGS__)

using selftest::frame;
using selftest::G_NV12;
using selftest::G_RGB888;
using selftest::pattern;
constexpr int W = 64, H = 32;

// Memory is released when the object goes out of scope, so a block must outlive the job and the
// comparison that use it.
struct block : selftest::card_block {
    block() : card_block("tdp_selftest") {}
};

uint8_t clamp8(int v) { return uint8_t(std::min(255, std::max(0, v))); }

// An RGB888 overlay blended at half alpha into a copy of the NV12 source: the overlay's luma by
// the engine's BT.601 rows (its bytes read blue first), the rest of the picture unchanged.
void blending(const block& in) {
    block ov, out;
    TDP_CHECK(ov.alloc(16 * 8 * 3, 0) && out.alloc(W * H * 3 / 2, 0), "memory");
    // Falls by 3 per byte and wraps below 0: byte 85 is 0 and byte 86 is 253.
    for (uint32_t k = 0; k < ov.size; ++k) ov.vir[k] = uint8_t(255 - 3 * k);
    ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), o = frame(G_RGB888, 16, 8, ov.phy), d = frame(G_NV12, W, H, out.phy);
    ZV_IVPS_POINT_T at{};
    at.nX = 10, at.nY = 6;
    int32_t rc = ZV_IVPS_AlphaBlendingTdp(&s, &o, at, 128, &d);
    TDP_CHECK(rc == 0, "blending: %#x", rc);
    if (rc) return;
    int bad = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The 16 x 8 overlay at (10, 6) covers columns 10 to 25 and rows 6 to 13.
            const bool inside = x >= 10 && x < 26 && y >= 6 && y < 14;
            const int base = in.vir[y * W + x];
            int want = base;
            if (inside) {
                const uint8_t* p = ov.vir + ((y - 6) * 16 + (x - 10)) * 3;
                // The weights add up to 256, so white stays 255. The first overlay pixel has bytes
                // 255, 252 and 249, which give 64496 >> 8 = 251.
                const int luma = clamp8((29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8);
                // Alpha 128 of 255, with 127 added to round to nearest. At (10, 6) luma is 251 and
                // base is 20, so want is 34795 / 255 = 136.
                want = (luma * 128 + base * 127 + 127) / 255;
            }
            bad += out.vir[y * W + x] != want;
        }
    TDP_CHECK(bad == 0, "blending: %d luma samples differ", bad);
}

void rotation(const block& in) {
    for (int rot = 1; rot < 4; ++rot) {
        // Quarter turns, the odd codes, exchange width and height: 64 x 32 becomes 32 x 64.
        const int ow = (rot & 1) ? H : W, oh = (rot & 1) ? W : H;
        block out;
        TDP_CHECK(out.alloc(ow * oh * 3 / 2, 0), "output memory");
        ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), d = frame(G_NV12, ow, oh, out.phy);
        int32_t rc = ZV_IVPS_FlipAndRotationTdp(&s, ZV_IVPS_CHN_FLIP_NONE, static_cast<ZV_IVPS_ROTATION_E>(rot), &d);
        TDP_CHECK(rc == 0, "rotation %d: %#x", rot, rc);
        if (rc) continue;
        int bad = 0;
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x) {
                // Maps each output position back to its source. Output (0, 0) comes from (0, 31)
                // for code 1, a clockwise quarter turn, from (63, 31) for code 2 and from (63, 0)
                // for code 3.
                int sx = rot == 1 ? y : rot == 2 ? W - 1 - x : W - 1 - y;
                int sy = rot == 1 ? H - 1 - x : rot == 2 ? H - 1 - y : x;
                bad += out.vir[y * ow + x] != in.vir[sy * W + sx];
            }
        TDP_CHECK(bad == 0, "rotation %d: %d luma samples differ", rot, bad);
    }
}

void conversion(const block& in) {
    block out;
    TDP_CHECK(out.alloc(3 * W * H, 0), "output memory");
    ZV_VIDEO_FRAME_T s = frame(G_NV12, W, H, in.phy), d = frame(G_RGB888, W, H, out.phy);
    int32_t rc = ZV_IVPS_CscTdp(&s, &d);
    TDP_CHECK(rc == 0, "conversion: %#x", rc);
    if (rc) return;
    int bad = 0;
    const uint8_t* c = in.vir + W * H;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Four pixels share one chroma pair; x & ~1 finds its first byte, so x = 6 and x = 7
            // both read bytes 6 and 7 of the chroma row.
            int yy = in.vir[y * W + x], uu = c[(y / 2) * W + (x & ~1)] - 128, vv = c[(y / 2) * W + (x & ~1) + 1] - 128;
            // Factors are in 1/256, so 359 is about 1.402, and red comes first in the output. When
            // both chroma bytes are 128, all three results equal the luma.
            uint8_t want[3] = {clamp8((256 * yy + 359 * vv + 128) >> 8), clamp8((256 * yy - 88 * uu - 183 * vv + 128) >> 8),
                               clamp8((256 * yy + 454 * uu + 128) >> 8)};
            bad += std::memcmp(out.vir + (y * W + x) * 3, want, 3) != 0;
        }
    TDP_CHECK(bad == 0, "conversion: %d pixels differ", bad);
}

void copy(const block& in) {
    block out;
    TDP_CHECK(out.alloc(in.size, 0), "output memory");
    int32_t rc = ZV_IVPS_CmmCopyTdp(in.phy, out.phy, in.size);
    TDP_CHECK(rc == 0, "copy: %#x", rc);
    // The comparison is skipped when the call failed, so that failure counts once.
    TDP_CHECK(rc || std::memcmp(in.vir, out.vir, in.size) == 0, "copy: bytes differ");
}

// Reduces the result to 0 or -1, so it cannot be used for the create call in layer_copy, whose
// result is the queue index.
int ioc(int fd, unsigned cmd, void* arg) { return quil_dev_ioctl(fd, cmd, arg) < 0 ? -1 : 0; }

// Two NV12 layers copied into a frame through a user work queue in layer-copy mode.
void layer_copy(const block& layer) {
    block frm;
    // The frame starts at 0x10 throughout, which lets the final comparison also catch writes
    // outside the two layers.
    TDP_CHECK(frm.alloc(W * H * 3 / 2, 0x10), "frame memory");
    int fd = quil_dev_open("/dev/ivps_tdp0", O_RDWR);
    TDP_CHECK(fd >= 0, "no TDP node");
    if (fd < 0) return;
    auto a = std::make_unique<tdp_chn_attr>();
    std::memset(a.get(), 0, sizeof(*a));
    a->pool_id = 0xFFFFFFFFu;
    a->inplace_mode = 2;
    a->fb_out_num = 2;
    const uint16_t at[2][2] = {{8, 4}, {40, 18}};
    for (int i = 0; i < 2; ++i) {
        tdp_prop& p = a->prop[i];
        p.format = G_NV12;
        p.pic_width = 16, p.pic_height = 8, p.stride = p.stride_c = 16;
        // In this mode src_x and src_y give the layer's place in the frame, as the reference below
        // shows.
        p.src_x = at[i][0], p.src_y = at[i][1];
        // out_buf holds the layers to read from; the job writes into the frame that is sent. A
        // layer takes 16 * 12 = 192 bytes: 128 of luma, then 64 of chroma.
        a->out_buf[i].addr = layer.phy + 16 * 12 * i;
        a->out_buf[i].addr_c = a->out_buf[i].addr + 16 * 8;
    }
    ivps_frame f{};
    f.format = G_NV12;
    f.w = f.pic_w = W, f.h = f.pic_h = H, f.stride = W;
    f.blk.addr = frm.phy;
    f.blk.addr_c = frm.phy + W * H;
    const int wq = quil_dev_ioctl(fd, 0x1012, nullptr);
    if (wq > 0) {
        // the work queue is served through its own node
        int own = quil_dev_open(("/dev/ivps_tdp" + std::to_string(wq)).c_str(), O_RDWR);
        quil_dev_close(fd);
        fd = own;
        TDP_CHECK(fd >= 0, "no node of work queue %d", wq);
        if (fd < 0) return;
    }
    // Attribute, start and send must succeed in this order; the first refusal stops the chain, and
    // so does a negative queue index.
    bool ok = wq >= 0 && ioc(fd, 0x1017, a.get()) == 0 && ioc(fd, 0x1014, nullptr) == 0 && ioc(fd, 0x1011, &f) == 0;
    TDP_CHECK(ok, "layer-copy job refused");
    if (ok) {
        struct pollfd p = {fd, POLLIN, 0};
        ok = quil_dev_poll(&p, 1, 30000) == 1;
        ivps_frame got{};
        ok = ok && quil_dev_read(fd, &got, 1) == 1;
        TDP_CHECK(ok, "layer-copy job gave no output");
        if (ok) ioc(fd, 0x101a, &got);
    }
    ioc(fd, 0x1015, nullptr);
    ioc(fd, 0x1013, nullptr);
    quil_dev_close(fd);
    if (!ok) return;
    std::vector<uint8_t> want(frm.size, 0x10);
    for (int i = 0; i < 2; ++i) {
        const uint8_t* l = layer.vir + 16 * 12 * i;
        for (int y = 0; y < 8; ++y) std::memcpy(&want[(at[i][1] + y) * W + at[i][0]], l + y * 16, 16);
        // Chroma rows are half the luma rows while the byte column stays the same: the layer at
        // (40, 18) starts in chroma row 9 at byte 40. This needs even coordinates.
        for (int y = 0; y < 4; ++y) std::memcpy(&want[W * H + (at[i][1] / 2 + y) * W + at[i][0]], l + 16 * 8 + y * 16, 16);
    }
    TDP_CHECK(std::memcmp(want.data(), frm.vir, frm.size) == 0, "layer copy: frame bytes differ");
}

}  // namespace

int run_tdp(int* differences) {
    g_diff = 0;
    if (ZV_SYS_Init() != 0) {
        std::fprintf(stderr, "FAIL: system library\n");
        *differences = 1;
        return 1;
    }
    block in, layer;
    if (!in.alloc(W * H * 3 / 2, 0) || !layer.alloc(16 * 12 * 2, 0)) {
        std::fprintf(stderr, "FAIL: card memory\n");
        *differences = 1;
        return 1;
    }
    for (uint32_t k = 0; k < in.size; ++k) in.vir[k] = pattern(k);
    // Values 200 to 249 never equal the frame's 0x10. The second layer begins at byte 192 with 242
    // instead of 200, so exchanged layers would differ.
    for (uint32_t k = 0; k < layer.size; ++k) layer.vir[k] = uint8_t(200 + (k % 50));
    blending(in);
    rotation(in);
    conversion(in);
    copy(in);
    layer_copy(layer);
    ZV_SYS_Deinit();
    *differences = g_diff;
    // The return value only tells pass from fail; the count itself goes out through the pointer.
    return g_diff ? 1 : 0;
}
