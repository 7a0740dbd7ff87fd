// zv_gdc's pure parts inside a kernel of the test process: frame, attribute and filter limits,
// the crop window, frame-level and tile programming, the tile lists and their replay, the mesh
// register set, the mesh generators against worked values, user maps and the watchdog.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "zv_gdc_internal.h"
#include "zv_cmm_kapi.h"
#include "zv_kernel_fixture.hpp"
#include "zv_pool_pair.hpp"

namespace {

// Registers are ordinary vectors here, so the driver code writes into memory that a test can read
// back, and a test plays the device by storing status and counter words itself. Nothing runs on
// its own: a step happens only when the test calls it. Each test starts from zeroed registers and
// a fresh mesh buffer.
class zv_gdc_kernel : public zv_test::kernel_fixture {
protected:
    void SetUp() override {
        boot("zv_gdc_kernel", {"zv_cmm.cmmpool=anonymous,0,0x40000000,64M"}, true);
        // Register offsets are in bytes and the vectors hold 32-bit words, hence the division by 4
        // here and in core() and set_core(). m_hw keeps raw pointers into these vectors, so
        // resizing one after this point would leave the driver code writing to freed memory.
        m_core.assign(GDC_CORE_SIZE / 4, 0);
        m_mmcore.assign(0x48 / 4, 0);
        m_mmglb.assign(0x20 / 4, 0);
        m_cmd.assign(GDC_CMD_CAPACITY, gdc_cmd_entry{});
        std::memset(&m_hw, 0, sizeof(m_hw));
        m_hw.core = reinterpret_cast<u8*>(m_core.data());
        m_hw.mmcore = reinterpret_cast<u8*>(m_mmcore.data());
        m_hw.mmglb = reinterpret_cast<u8*>(m_mmglb.data());
        m_hw.cmd_buf = m_cmd.data();
        gdcdev_init(&m_hw);
        // Zeroing comes before the allocation because gtest runs TearDown even when SetUp fails,
        // and TearDown decides by mesh_viraddr whether there is memory to free.
        std::memset(&m_wq, 0, sizeof(m_wq));
        ASSERT_EQ(ZV_OSAL_MemAllocCached(&m_wq.mesh_phyaddr, &m_wq.mesh_viraddr, GDC_MESH_BUF_SIZE, 16, "GDC_MESH"), 0);
        std::memset(m_wq.mesh_viraddr, 0, GDC_MESH_BUF_SIZE);
        m_wq.mesh_buf_size = GDC_MESH_BUF_SIZE;
        m_wq.idx = 1;
        // Four region records back m_wq.tiles. Tests may assign single elements, but must not grow
        // or reassign the vector without setting the pointer again.
        m_tiles.assign(4, gdc_mesh_tile{});
        m_wq.tiles = m_tiles.data();
        m_wq.attr.region_num = 1;
    }
    void TearDown() override {
        // The buffer goes back before the base class takes down the kernel it was allocated from.
        if (m_wq.mesh_viraddr) ZV_OSAL_MemFree(m_wq.mesh_phyaddr, m_wq.mesh_viraddr);
        kernel_fixture::TearDown();
    }
    u32 core(u32 off) const { return m_core[off / 4]; }
    void set_core(u32 off, u32 v) { m_core[off / 4] = v; }
    // Node c of row r of tile k in the work queue's mesh memory.
    u64 node(u32 k, u32 r, u32 c) const {
        u64 v;
        std::memcpy(&v, static_cast<const u8*>(m_wq.mesh_viraddr) + k * GDC_MESH_STRIDE + r * 576 + c * 16, 8);
        return v;
    }
    // The x value is the low 25 bits in two's complement. Shifting left by 7 moves bit 24 into the
    // sign bit, and the arithmetic shift back extends it: 0x1FFFFFF gives -1. vy() does the same
    // with the upper 32 bits.
    static s64 vx(u64 v) { return static_cast<s64>(static_cast<s32>(static_cast<u32>(v) << 7) >> 7); }
    static s64 vy(u64 v) { return static_cast<s64>(static_cast<s32>(static_cast<u32>(v >> 32) << 7) >> 7); }
    // The dewarp type is stored twice, in the attribute and in its cfg, and both must agree.
    // attr_gen steps at each call so that the next zvgdc_meshtile_update() can tell a new
    // attribute from the one its mesh was made for.
    void attr(u16 fmt, u16 w, u16 h, u32 stride, u8 type = 0) {
        m_wq.attr.format = fmt;
        m_wq.attr.width = w;
        m_wq.attr.height = h;
        m_wq.attr.stride = stride;
        m_wq.attr.dewarp_type = type;
        m_wq.attr.cfg.eDewarpType = type;
        m_wq.attr_gen++;
    }

    std::vector<u32> m_core, m_mmcore, m_mmglb;
    std::vector<gdc_cmd_entry> m_cmd;
    std::vector<gdc_mesh_tile> m_tiles;
    gdc_hw m_hw;
    gdc_wq m_wq;
};

// The picture size equals the frame size, and cropping, compression and the chroma address stay
// zero. A test that needs one of these sets it afterwards. The default address is the start of the
// card memory pool named in SetUp.
ivps_frame frame(u16 fmt, u16 w, u16 h, u32 stride, u64 addr = 0x40000000) {
    ivps_frame f{};
    f.format = fmt;
    f.w = f.pic_w = w;
    f.h = f.pic_h = h;
    f.stride = stride;
    f.blk.addr = addr;
    return f;
}

TEST_F(zv_gdc_kernel, frame_and_format_checks) {
    // Each refused row breaks one rule. The accepted strides, 1920 (15 x 128) and 128, are
    // multiples of 128 while 192 is not; then come an odd width, an odd height and a zero luma
    // address. The two P010 formats are refused as input.
    struct {
        ivps_frame f;
        s32 want;
    } cases[] = {
        {frame(GDC_FMT_NV12, 1920, 1080, 1920), 0},      {frame(GDC_FMT_NV21, 64, 64, 128), 0},
        {frame(GDC_FMT_NV16_16, 64, 64, 128), 0},        {frame(GDC_FMT_NV12_P010, 64, 64, 128), -10},
        {frame(GDC_FMT_NV16_P010, 64, 64, 128), -10},    {frame(GDC_FMT_NV12, 64, 64, 192), -10},
        {frame(GDC_FMT_NV12, 63, 64, 128), -10},          {frame(GDC_FMT_NV12, 64, 63, 128), -10},
        {frame(GDC_FMT_NV12, 64, 64, 128, 0), -10},
    };
    for (auto& c : cases) EXPECT_EQ(gdc_para_validity_check(&c.f), c.want) << c.f.format << " " << c.f.w;
    EXPECT_TRUE(logged("[GDC]blk_id:0 addr:0 addr_c:0"));
    EXPECT_TRUE(logged("format:32779 not support!"));

    // NV12 and NV21 differ only in the order of the chroma bytes, which the device can swap on the
    // way (GDC_CTRL_UV_SWAP), so they pair in both directions. A change of sample size is no such
    // swap and is refused.
    EXPECT_EQ(gdc_format_check(GDC_FMT_NV12, GDC_FMT_NV21), 0);
    EXPECT_EQ(gdc_format_check(GDC_FMT_NV21, GDC_FMT_NV12), 0);
    EXPECT_EQ(gdc_format_check(GDC_FMT_NV16, GDC_FMT_NV16), 0);
    EXPECT_EQ(gdc_format_check(GDC_FMT_NV12, GDC_FMT_NV12_16), -10);
    EXPECT_TRUE(logged("format check fail! input_inter:32778 output_inter:32780"));
    // Compression depends on the format: a set flag is refused with NV16 and accepted with NV12.
    EXPECT_EQ(gdc_format_fbc_check(1, 0, GDC_FMT_NV16), -10);
    EXPECT_EQ(gdc_format_fbc_check(0, 1, GDC_FMT_NV12), 0);
}

TEST_F(zv_gdc_kernel, attribute_and_filter_checks) {
    auto a = [](u16 w, u16 h, u32 stride, u16 fmt = GDC_FMT_NV12) {
        gdc_chn_attr r{};
        r.format = fmt, r.width = w, r.height = h, r.stride = stride;
        return r;
    };
    // 8320 is 65 x 128, so that row fails on the 8192 limit and not on alignment. Width 200 is
    // larger than its stride of 128, and 130 is not a multiple of 128. NV16_P010 passes here
    // although gdc_para_validity_check() refuses it as an input frame.
    struct {
        gdc_chn_attr attr;
        s32 want;
    } cases[] = {
        {a(8, 8, 128), 0},           {a(8192, 8192, 8192), 0},    {a(1920, 1080, 8320), -10},
        {a(6, 8, 128), -10},         {a(8, 6, 128), -10},         {a(8, 8194, 128), -10},
        {a(200, 8, 128), -10},       {a(64, 64, 130), -10},       {a(64, 64, 128, 0x8010), -10},
        {a(64, 64, 128, GDC_FMT_NV16_P010), 0},
    };
    for (auto& c : cases) EXPECT_EQ(gdc_attr_validity_check(&c.attr), c.want) << c.attr.width << "/" << c.attr.stride;
    EXPECT_TRUE(logged("stride:8320 > 8192 or width[1920] < 8!"));

    gdc_chn_attr crop = a(64, 64, 128);
    crop.crop_type = GDC_CROP_CHN_ABS, crop.crop_x0 = 8184, crop.crop_w = 8, crop.crop_h = 8;
    EXPECT_EQ(gdc_attr_validity_check(&crop), 0);
    // The limit is inclusive: 8184 + 8 = 8192 passed above, while 8186 + 8 = 8194 is one even step
    // too far.
    crop.crop_x0 = 8186;
    EXPECT_EQ(gdc_attr_validity_check(&crop), -10);
    EXPECT_TRUE(logged("[GDC]CROP(src_x0+src_w:8194) should NOT be larger than 8192"));

    ZV_IVPS_FILTER_T f{};
    f.eDstPicFormat = 3, f.nDstPicWidth = 1920, f.nDstPicHeight = 1080, f.nDstPicStride = 1920;
    EXPECT_EQ(zvgdc_filter_attr_check(&f), 0);
    f.u.tGdcCfg.eRotation = 4;
    EXPECT_EQ(zvgdc_filter_attr_check(&f), -10);  // rotations above 3 are refused at the set
    // The same f carries on through the test, so a refused field has to return to an accepted
    // value before the next one is tried. Otherwise the old fault would hide the new one.
    f.u.tGdcCfg.eRotation = 3;
    f.u.tGdcCfg.eDewarpType = ZV_IVPS_DEWARP_LDC;
    f.u.tGdcCfg.u.tLdcAttr.nSpreadCoef = 19;
    EXPECT_EQ(zvgdc_filter_attr_check(&f), -10);
    EXPECT_TRUE(logged("nSpreadCoef:19 is not in[-18~18]"));
    f.u.tGdcCfg.u.tLdcAttr.nSpreadCoef = -18;
    EXPECT_EQ(zvgdc_filter_attr_check(&f), 0);
    f.eDstPicFormat = 40;
    EXPECT_EQ(zvgdc_filter_attr_check(&f), -10);
    f.eDstPicFormat = 10;
    f.tCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSY;
    EXPECT_EQ(zvgdc_filter_attr_check(&f), -10);
}

TEST_F(zv_gdc_kernel, crop_window_by_mode) {
    gdc_chn_attr a{};
    ivps_frame in = frame(GDC_FMT_NV12, 1920, 1080, 1920);
    u32 xy[2], wh[2];
    // Ratio crops are in thousandths of the input frame: 250 gives 1920 * 250 / 1000 = 480 and
    // 1080 * 250 / 1000 = 270, and 500 gives 960 x 540.
    a.crop_type = GDC_CROP_GRP_RAT, a.crop_x0 = 250, a.crop_y0 = 250, a.crop_w = 500, a.crop_h = 500;
    gdcdev_crop(&a, &in, xy, wh);
    EXPECT_EQ(xy[0], 480u);
    EXPECT_EQ(xy[1], 270u);
    EXPECT_EQ(wh[0], 960u);
    EXPECT_EQ(wh[1], 540u);
    // the frame's own crop wins over CHN_ABS, not over a group mode
    in.crop_en = 1, in.src_x0 = 2, in.src_y0 = 4, in.src_w = 100, in.src_h = 50;
    // The attribute still holds 250 and 500 from the ratio case, so the results tell the sources
    // apart: 2 and 50 can come only from the frame.
    a.crop_type = GDC_CROP_CHN_ABS;
    gdcdev_crop(&a, &in, xy, wh);
    EXPECT_EQ(xy[0], 2u);
    EXPECT_EQ(wh[1], 50u);
    // The same 250 now counts as pixels, where the ratio mode turned it into 480.
    a.crop_type = GDC_CROP_GRP_ABS;
    gdcdev_crop(&a, &in, xy, wh);
    EXPECT_EQ(xy[0], 250u);
    in.crop_en = 0;
    // With no crop on either side the window is the whole input frame, and the leftover numbers in
    // the attribute are ignored.
    a.crop_type = GDC_CROP_NONE;
    gdcdev_crop(&a, &in, xy, wh);
    EXPECT_EQ(wh[0], 1920u);
    EXPECT_EQ(wh[1], 1080u);
}

TEST_F(zv_gdc_kernel, tile_grids_of_region_sizes) {
    // A tile is 32 cells on a side, so the grid is the region size divided by 32 cells, rounded
    // up: 7680 / 1024 gives 8 columns and 4320 / 1536 gives 3 rows. Larger regions get larger
    // cells to hold the tile count down. With 32 x 32 cells, 7680 x 4320 would need 8 x 5 = 40
    // tiles, more than the 33 that gdc_tile_records_check() refuses; 32 x 48 cells need 24.
    struct {
        u16 w, h, mw, mh;
        u8 nx, ny;
    } cases[] = {
        {1920, 1080, 32, 32, 2, 2}, {3840, 2160, 32, 32, 4, 3}, {7680, 4320, 32, 48, 8, 3}, {8192, 8192, 48, 64, 6, 4},
    };
    for (auto& c : cases) {
        gdc_mesh_tile t{};
        t.width = c.w, t.height = c.h;
        gdc_meshtile_info_get(&t);
        EXPECT_EQ(t.mesh_length_w, c.mw) << c.w;
        EXPECT_EQ(t.mesh_length_h, c.mh) << c.w;
        EXPECT_EQ(t.xtile_num, c.nx) << c.w;
        EXPECT_EQ(t.ytile_num, c.ny) << c.w;
        EXPECT_EQ(t.tile_width[0], 32 * c.mw);
    }
}

TEST_F(zv_gdc_kernel, mesh_register_set) {
    u32 reg[8];
    gdc_mesh_reg_get(0, 0, 32, 32, reg);
    // Word 2 holds the cell size less one in both halves (0x1F for 32). Words 3 and 4 are the
    // reciprocal of the cell size in units of 1/2^18: 262144 / 32 = 0x2000.
    const u32 want[8] = {0, 0, 0x001F001F, 0x2000, 0x2000, 0, 0, 0x00210021};
    for (int i = 0; i < 8; i++) EXPECT_EQ(reg[i], want[i]) << i;
    // An origin off the cell grid splits into cell and remainder: 40 = 2 * 16 + 8 and 70 = 2 * 32
    // + 6, with y in the upper half of the word. Word 5 is the x remainder as a fraction of a
    // cell, 8 / 16 of 2^18 = 131072.
    gdc_mesh_reg_get(40, 70, 16, 32, reg);
    EXPECT_EQ(reg[0], (2u << 16) | 2u);
    EXPECT_EQ(reg[1], (6u << 16) | 8u);
    EXPECT_EQ(reg[5], (8u << 18) / 16);
    gdc_mesh_reg_get(0, 0, 0, 32, reg);  // a zero cell divides nothing
    EXPECT_EQ(reg[7], 0u);
}

TEST_F(zv_gdc_kernel, affine_identity_and_rotation_two) {
    attr(GDC_FMT_NV12, 1920, 1080, 1920);
    ivps_frame in = frame(GDC_FMT_NV12, 1920, 1080, 1920);
    ASSERT_EQ(zvgdc_meshtile_update(&m_wq, &in), 0);
    const gdc_mesh_tile& t = m_tiles[0];
    ASSERT_EQ(t.tile_num, 4);
    for (u32 k = 0; k < 4; k++) {
        // Tiles are stored row by row in a 2 x 2 grid, so tile 3 is row 1, column 1.
        u32 i = k / 2, j = k % 2;
        for (u32 r : {0u, 5u, 32u})
            for (u32 c : {0u, 17u, 32u}) {
                // Nodes hold displacements in 1/1024 pixel, measured from the node's place within
                // its own tile. For an identity map all the nodes checked in a tile therefore
                // carry just the tile's origin: tile 1 starts at pixel 1024, which gives 1024 *
                // 1024 = 1048576.
                EXPECT_EQ(vx(node(k, r, c)), s64(32 * j * 32 * 1024)) << k << " " << r << " " << c;
                EXPECT_EQ(vy(node(k, r, c)), s64(32 * i * 32 * 1024));
            }
    }
    // Tiles at the right and bottom edges keep only what is left of the region: 896 columns and 56
    // rows.
    EXPECT_EQ(t.tile_width[1], 1920 - 1024);
    EXPECT_EQ(t.tile_height[2], 1080 - 1024);
    EXPECT_EQ(t.tile_x0[3], 1024);
    EXPECT_EQ(t.mesh_reg[2], 0x001F001Fu);

    // unchanged size and attribute: the mesh stays
    std::memset(m_wq.mesh_viraddr, 0xAB, 16);
    // The 0xAB bytes planted in node (0, 0, 0) would be overwritten by a new generation, so their
    // survival shows that the call returned early.
    ASSERT_EQ(zvgdc_meshtile_update(&m_wq, &in), 0);
    EXPECT_EQ(node(0, 0, 0), 0xABABABABABABABABull);

    s64 m[6], o[2];
    // Sizes travel as one u64 with the height in the upper 32 bits and the width in the lower.
    const u64 src = (1080ull << 32) | 1920, dst = src;
    ASSERT_EQ(common_matrix_map_gen(src, dst, 0, 0, 0, 2, m), 0);
    for (s64 x : {0, 1, 959, 1919}) {
        transform_matrix_map_gen(x, 7, m, o);
        // A half turn counts back from the last 1/1024 position of the row, not from the last
        // whole pixel: x = 0 maps to 1966079 and x = 1919 to 1023.
        EXPECT_EQ(o[0], (1920 * 1024 - 1) - x * 1024);
        EXPECT_EQ(o[1], (1080 * 1024 - 1) - 7 * 1024);
    }
    s64 m0[6];
    ASSERT_EQ(common_matrix_map_gen(src, dst, 0, 0, 0, 0, m0), 0);
    // Mirroring both axes is itself a half turn, so together with rotation 2 it must give back the
    // identity matrix, term by term.
    ASSERT_EQ(common_matrix_map_gen(src, dst, 0, 1, 1, 2, m), 0);
    for (int i = 0; i < 6; i++) EXPECT_EQ(m[i], m0[i]) << i;
    EXPECT_EQ(common_matrix_map_gen(src, dst, 0, 0, 0, 4, m), -10);
    // crop offsets are signed 22-bit values
    ASSERT_EQ(common_matrix_map_gen(src, dst, (5ull << 32) | 0x3FFFFFu, 0, 0, 0, m), 0);
    // 0x3FFFFF is 22 set bits, hence -1, or -1024 in 1/1024 pixel. The upper half of the offset
    // carries y, so 5 becomes 5120 in m[5].
    EXPECT_EQ(m[2], -1024);
    EXPECT_EQ(m[5], 5 * 1024);
}

TEST_F(zv_gdc_kernel, uncalibrated_lens_worked_values) {
    ZV_IVPS_GDC_CFG_T cfg{};
    ldc_uncali_para p{};
    ASSERT_EQ(LDC_uncali_para_get(&cfg, 1920, 1080, &p), 0);
    EXPECT_EQ(p.kx, 100);
    EXPECT_EQ(p.ky, 100);
    EXPECT_EQ(p.k, 0);
    s64 o[2];
    for (s64 gx : {0, 100, 1919})
        for (s64 gy : {0, 540}) {
            LDC_uncali_map_gen(gx * 1024, gy * 1024, &p, o);
            // The map returns hundredths of a 1/1024 pixel: one pixel is 102400 and the constant
            // 51200 is half a pixel. With k = 0 the root term is 102400000 / 1000 = 102400, the
            // divisor 204800, and the scale 2048000 / 204800 = 10, which cancels the 100 / 1000 of
            // kx and ky.
            EXPECT_EQ(o[0] - gx * 102400, 51200);
            EXPECT_EQ(o[1] - gy * 102400, 51200);
        }
    // the neutral lens displaces every node by half a pixel
    attr(GDC_FMT_NV12, 1920, 1080, 1920, ZV_IVPS_DEWARP_LDC);
    ivps_frame in = frame(GDC_FMT_NV12, 1920, 1080, 1920);
    ASSERT_EQ(zvgdc_meshtile_update(&m_wq, &in), 0);
    // 512 is the same half pixel after division by 100. In tile 3 below, the tile's origin of 1024
    // pixels is added to it.
    EXPECT_EQ(vx(node(0, 3, 4)), 512);
    EXPECT_EQ(vy(node(0, 3, 4)), 512);
    EXPECT_EQ(vx(node(3, 32, 32)), 32 * 32 * 1024 + 512);

    cfg.u.tLdcAttr.nDistortionRatio = -10000;
    ASSERT_EQ(LDC_uncali_para_get(&cfg, 1920, 1080, &p), 0);
    // The two signs are scaled differently: -10000 gives -50000, while +10000 gives 776672, which
    // is twice the 388336 in the log line.
    EXPECT_EQ(p.k, -50000);
    cfg.u.tLdcAttr.nDistortionRatio = 10000;
    ASSERT_EQ(LDC_uncali_para_get(&cfg, 1920, 1080, &p), 0);
    EXPECT_EQ(p.k, 776672);
    // This is the squared distance from the centre to a corner in pixels: 960 * 960 + 540 * 540 =
    // 1213200.
    EXPECT_TRUE(logged("maxRu2:1213200"));
    EXPECT_TRUE(logged("K:388336  LDC_K:776672 nDistortionRatio 10000"));
    cfg.u.tLdcAttr.nSpreadCoef = 18;
    ASSERT_EQ(LDC_uncali_para_get(&cfg, 1920, 1080, &p), 0);
    EXPECT_EQ(p.spread, 61440);
    cfg.u.tLdcAttr.nSpreadCoef = -18;
    ASSERT_EQ(LDC_uncali_para_get(&cfg, 1920, 1080, &p), 0);
    EXPECT_EQ(p.spread, -61440);
    struct {
        // A pointer to member lets a row name the one field it spoils. The config is new for each
        // row, so no earlier bad value can cause the refusal.
        s16 ZV_IVPS_LDC_ATTR_T::*field;
        s16 bad;
    } bad[] = {{&ZV_IVPS_LDC_ATTR_T::nXRatio, 101},
               {&ZV_IVPS_LDC_ATTR_T::nCenterXOffset, 512},
               {&ZV_IVPS_LDC_ATTR_T::nCenterYOffset, -512},
               {&ZV_IVPS_LDC_ATTR_T::nDistortionRatio, 10001}};
    for (auto& b : bad) {
        ZV_IVPS_GDC_CFG_T c{};
        c.u.tLdcAttr.*b.field = b.bad;
        EXPECT_EQ(LDC_uncali_para_get(&c, 1920, 1080, &p), -10) << b.bad;
    }
    // a failed generation keeps the old mesh
    attr(GDC_FMT_NV12, 1920, 1080, 1920, ZV_IVPS_DEWARP_LDC);
    // The edit follows attr(), which has already counted the change, so the update does try to
    // generate and then fails on the ratio refused above.
    m_wq.attr.cfg.u.tLdcAttr.nXRatio = 101;
    EXPECT_EQ(zvgdc_meshtile_update(&m_wq, &in), -10);
    EXPECT_EQ(vx(node(0, 3, 4)), 512);
    EXPECT_TRUE(logged("WQ[1] LDC mesh gen fail!"));
}

// Far nodes of a strong lens: q k + 10485760000000000 passes 64 signed bits; the map takes the root
// of the true value (its search capped at 0xFFFFFFFF), as a 128-bit reference computes it.
TEST_F(zv_gdc_kernel, strong_lens_far_nodes_take_the_true_root) {
    ZV_IVPS_GDC_CFG_T cfg{};
    cfg.u.tLdcAttr.nDistortionRatio = 6000;
    ldc_uncali_para p{};
    ASSERT_EQ(LDC_uncali_para_get(&cfg, 256, 128, &p), 0);
    EXPECT_EQ(p.k, 27605272);
    // This repeats the map in plain arithmetic with a 128-bit intermediate, including the
    // truncating divisions. Their order matters: merging or moving one changes the last digits,
    // and the comparison below is exact.
    auto reference = [&](s64 x, s64 y, s64 out[2]) {
        const s64 cx = s64(p.cx) * 1024, cy = s64(p.cy) * 1024;
        const s64 ux = (x * 100 - cx) * p.kx / 1000, uy = (y * 100 - cy) * p.ky / 1000;
        const s64 q = (ux * ux + uy * uy) / 1000;
        // For pixel (4000, -4000) q is about 3.3e12, so the product with k is about 9e19. That is
        // beyond 2^63, and also beyond 0xFFFFFFFF squared, so this point reaches the search cap as
        // well.
        const __int128 v = __int128(q) * p.k + 10485760000000000LL;
        // A negative v has no real root; the divisor then keeps just its constant part, which is
        // not zero.
        s64 g = 102400;
        if (v >= 0) {
            unsigned __int128 lo = 0, hi = 0xFFFFFFFFu;  // largest s with s * s <= v
            while (lo < hi) {
                // Rounding the middle up keeps the search moving: with hi = lo + 1 a middle
                // rounded down would equal lo, and lo = mid would loop for good. mid * mid stays
                // below 2^64, well within the 128-bit type.
                unsigned __int128 mid = (lo + hi + 1) / 2;
                if (mid * mid <= static_cast<unsigned __int128>(v)) lo = mid;
                else hi = mid - 1;
            }
            g = s64(lo) / 1000 + 102400;
        }
        out[0] = cx + ux * 2048000 / g + 51200;
        out[1] = cy + uy * 2048000 / g + 51200;
    };
    // pixels, Q10 below
    const s64 points[][2] = {{0, 0}, {128, 64}, {600, 0}, {700, 300}, {2000, 0}, {-1500, 900}, {4000, -4000}};
    for (const auto& pt : points) {
        s64 got[2], want[2];
        LDC_uncali_map_gen(pt[0] * 1024, pt[1] * 1024, &p, got);
        reference(pt[0] * 1024, pt[1] * 1024, want);
        EXPECT_EQ(got[0], want[0]) << pt[0] << "," << pt[1];
        EXPECT_EQ(got[1], want[1]) << pt[0] << "," << pt[1];
    }
}

TEST_F(zv_gdc_kernel, eis_matrix_grid_and_perspective) {
    const s32 id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    s64 X, Y;
    for (s64 x : {0, 1023, 1920 * 1024}) {
        // This matrix holds plain ones, unlike the one for transform_matrix_map_gen_v2() below,
        // where 1000000 stands for one. Position and result are both in 1/1024 pixel.
        zv_lumace_algo_eis_perspective_fakequant10bit(id, x, 777, &X, &Y);
        EXPECT_EQ(X, x);
        EXPECT_EQ(Y, 777);
    }
    // The grid has the layout of the mesh memory: 33 rows of 36 slots with two u64 each, 576 bytes
    // per row. Indexing a row by 33 would shift the rows after the first.
    std::vector<u64> grid(33 * 36 * 2, 0);
    grid[(0 * 36 + 1) * 2] = u64(u32(2048)) | u64(u32(-1024)) << 32;  // node (1, 0): s32 x, s32 y
    // A cell width of zero cannot be divided by; the point passes through unchanged and the call
    // still reports success.
    EXPECT_EQ(zv_lumace_algo_imueis_perspective_fakequant10bit(0, 16, grid.data(), 5000, 6000, &X, &Y), 0);
    EXPECT_EQ(X, 5000);
    EXPECT_EQ(Y, 6000);
    // half way between node (0,0) and (1,0) on the top row: half of node (1,0)'s displacement
    zv_lumace_algo_imueis_perspective_fakequant10bit(16, 16, grid.data(), 8 * 1024, 0, &X, &Y);
    // x = 8 pixels in a 16 pixel cell weighs both nodes by one half: 2048 / 2 = 1024 is added to x
    // and -1024 / 2 = -512 to y.
    EXPECT_EQ(X, 8 * 1024 + 1024);
    EXPECT_EQ(Y, -512);
    EXPECT_EQ(quad_linear_interpn(0, 3, 0, 3, 1, 1, 1, 1), 2);  // 1.5 rounds away from zero
    EXPECT_EQ(quad_linear_interpn(0, -3, 0, -3, 1, 1, 1, 1), -2);

    s64 idm[9] = {1000000, 0, 0, 0, 1000000, 0, 0, 0, 1000000}, o[2];
    // This one takes whole pixels and returns 1/1024 pixel, hence the factor 1024 in the expected
    // values.
    transform_matrix_map_gen_v2(33, 44, idm, o);
    EXPECT_EQ(o[0], 33 * 1024);
    EXPECT_EQ(o[1], 44 * 1024);
    idm[8] = 0;  // Z <= 0 divides by 1000000
    transform_matrix_map_gen_v2(33, 44, idm, o);
    EXPECT_EQ(o[0], 33 * 1024);
}

TEST_F(zv_gdc_kernel, frame_programming_bits_and_sizes) {
    attr(GDC_FMT_NV21, 512, 256, 512);
    ivps_frame in = frame(GDC_FMT_NV12, 512, 256, 512, 0x40000000);
    ivps_frame out = frame(GDC_FMT_NV21, 512, 256, 512, 0x40100000);
    out.blk.addr_c = 0x40100000 + 512 * 256;
    // gdcdev_start_tile() programs what the update left in m_tiles, so the mesh must be made
    // first.
    ASSERT_EQ(zvgdc_meshtile_update(&m_wq, &in), 0);
    ASSERT_EQ(gdcdev_start_tile(&m_hw, &m_wq, &in, &out), 0);
    u32 ctrl = core(GDC_GLB_CTRL);
    EXPECT_TRUE(ctrl & GDC_CTRL_UV_SWAP);
    EXPECT_TRUE(ctrl & GDC_CTRL_YUV420);
    EXPECT_TRUE(ctrl & GDC_CTRL_8BIT);
    EXPECT_TRUE(ctrl & GDC_CTRL_JOB);
    EXPECT_EQ(core(GDC_SRC_SIZE), 512u | 256u << 16);
    // The input frame has no chroma address, so it is derived as height * stride behind the luma.
    // Address and stride registers count units of 16 bytes: 0x40020000 becomes 0x4002000.
    EXPECT_EQ(core(GDC_SRC_UV_ADDR), u32((0x40000000 + 256 * 512) >> 4));  // chroma below luma
    EXPECT_EQ(core(GDC_STRIDE), (512u >> 4) | (512u >> 4) << 16);
    EXPECT_EQ(core(GDC_DST_CFG), 512u | 256u << 16);
    EXPECT_EQ(core(GDC_START), 1u);
    EXPECT_EQ(core(GDC_SLICE_CTRL), 5u);
    EXPECT_EQ(m_mmcore[MMCORE_CTRL / 4], 1u);
    EXPECT_EQ(m_mmglb[MMGLB_INT_CLR0 / 4], MMGLB_GDC_BIT);

    // compressed 16-bit-container input: width padded by the stride's low bits
    attr(GDC_FMT_NV12_16, 300, 256, 1152);
    in = frame(GDC_FMT_NV12_16, 300, 256, 1152);
    in.fbc_en = 1, in.compress_level = 4, in.header_size = 0x100, in.blk.addr_c = 0x40080000;
    out = frame(GDC_FMT_NV12_16, 300, 256, 1152, 0x40100000);
    out.blk.addr_c = 0x40180000;
    ASSERT_EQ(gdcdev_start_tile(&m_hw, &m_wq, &in, &out), 0);
    EXPECT_EQ(core(GDC_SRC_SIZE), 384u | 256u << 16);  // 1152 = 9 x 128: up to 128
    EXPECT_EQ(core(GDC_FBDC_CTRL), 4u << 5 | 4u << 21 | 0x90008u);
    // Compressed luma starts behind the frame's header: 0x40000100 >> 4 = 0x4000010.
    EXPECT_EQ(core(GDC_SRC_Y_ADDR), u32((0x40000000 + 0x100) >> 4));
    ctrl = core(GDC_GLB_CTRL);
    EXPECT_TRUE(ctrl & GDC_CTRL_FBDC);
    EXPECT_FALSE(ctrl & GDC_CTRL_8BIT);
    EXPECT_EQ((ctrl & GDC_CTRL_CONTAINER_MASK) >> GDC_CTRL_CONTAINER_SHIFT, 2u);
    EXPECT_FALSE(ctrl & GDC_CTRL_UV_SWAP);
    // 1280 is 5 x 256, so the padding step grows from 128 to 256 and the same 300 pixel width
    // becomes 512 instead of 384.
    in.stride = 1280;
    ASSERT_EQ(gdcdev_start_tile(&m_hw, &m_wq, &in, &out), 0);
    EXPECT_EQ(core(GDC_SRC_SIZE), 512u | 256u << 16);  // 1280 = 10 x 128: up to 256
}

TEST_F(zv_gdc_kernel, tile_lists_and_replay) {
    // a 3 x 2 grid: five lists, each 18 entries, replayed one per interrupt
    attr(GDC_FMT_NV12, 2560, 1536, 2560);
    ivps_frame in = frame(GDC_FMT_NV12, 2560, 1536, 2560);
    ivps_frame out = frame(GDC_FMT_NV12, 2560, 1536, 2560, 0x40000000);
    out.blk.addr_c = 0x40000000 + 2560 * 1536;
    ASSERT_EQ(zvgdc_meshtile_update(&m_wq, &in), 0);
    ASSERT_EQ(m_tiles[0].xtile_num, 3);
    ASSERT_EQ(m_tiles[0].ytile_num, 2);
    ASSERT_EQ(gdcdev_start_tile(&m_hw, &m_wq, &in, &out), 0);
    // Tile 0 is written straight to the registers by the start. Only the other five of the six
    // tiles are stored as lists, so tile_num here counts lists, not tiles.
    EXPECT_EQ(m_hw.tile_num, 5);
    EXPECT_EQ(m_hw.tile_idx, 0);
    for (u32 i = 0; i < 5; i++) EXPECT_EQ(m_hw.tile_cmd[i].count, 18) << i;
    EXPECT_EQ(core(GDC_MESH_ADDR), u32(m_wq.mesh_phyaddr >> 4));
    EXPECT_EQ(core(GDC_TILE_SIZE), 1024u << 16 | 1024u);
    for (u32 k = 1; k <= 5; k++) {
        m_mmcore[MMCORE_INT_STS / 4] = 1;
        // The return value tells the caller what happened: 1 means a further tile was started from
        // its list, 2 that the job is done, and 0 that the interrupt belongs to another device.
        ASSERT_EQ(gdc_irq_top(&m_hw), 1) << k;
        EXPECT_EQ(core(GDC_MESH_ADDR), u32((m_wq.mesh_phyaddr + k * GDC_MESH_STRIDE) >> 4)) << k;
        // Tile k sits at column k % 3 and row k / 3: k = 5 gives (2048, 1024). For the 4:2:0
        // chroma plane the row offset is halved, but the column offset is not, since each
        // interleaved pair covers two columns.
        u32 tx = (k % 3) * 1024, ty = (k / 3) * 1024;
        EXPECT_EQ(core(GDC_DST_Y_ADDR), u32((out.blk.addr + u64(ty) * 2560 + tx) >> 4)) << k;
        EXPECT_EQ(core(GDC_DST_UV_ADDR), u32((out.blk.addr_c + u64(ty) * 2560 / 2 + tx) >> 4)) << k;
    }
    EXPECT_EQ(core(GDC_TILE_SIZE), 512u << 16 | 512u);  // the last tile's remainder
    EXPECT_EQ(m_hw.cur_tile_height, 512);
    m_mmcore[MMCORE_INT_STS / 4] = 1;
    EXPECT_EQ(gdc_irq_top(&m_hw), 2);
    // Six interrupts have been handled by now, so this is a flag and not a count.
    EXPECT_EQ(m_hw.irq_seen, 1u);
    m_mmcore[MMCORE_INT_STS / 4] = 0;
    EXPECT_EQ(gdc_irq_top(&m_hw), 0);  // not ours

    // compressed output: 14 entries, the tile placed by its position
    out.fbc_en = 1;
    ASSERT_EQ(gdcdev_start_tile(&m_hw, &m_wq, &in, &out), 0);
    EXPECT_EQ(m_hw.tile_cmd[0].count, 14);
    // One store is enough for the four calls below, because the handler leaves this status word
    // standing. It is also still set for the single-tile case at the end of the test.
    m_mmcore[MMCORE_INT_STS / 4] = 1;
    for (u32 k = 1; k <= 4; k++) gdc_irq_top(&m_hw);
    // The position goes out as y / 2 in the upper half and x / 32 in the lower, here 512 and 32.
    EXPECT_EQ(core(GDC_FBC_TILE_POS), (1024u / 2) << 16 | 1024u / 32);  // tile 4 at (1024, 1024)

    // one tile: no list, the first interrupt ends the job
    attr(GDC_FMT_NV12, 512, 256, 512);
    in = frame(GDC_FMT_NV12, 512, 256, 512);
    out = frame(GDC_FMT_NV12, 512, 256, 512);
    ASSERT_EQ(zvgdc_meshtile_update(&m_wq, &in), 0);
    ASSERT_EQ(gdcdev_start_tile(&m_hw, &m_wq, &in, &out), 0);
    EXPECT_EQ(m_hw.tile_num, 0);
    EXPECT_EQ(gdc_irq_top(&m_hw), 2);
}

TEST_F(zv_gdc_kernel, tile_output_addresses_in_multi_region_jobs) {
    // tile at (512, 256) of region (0, 0), NV12 stride 1920; then 16-bit samples
    m_wq.attr.region_num = 2;
    for (auto fmt : {GDC_FMT_NV12, GDC_FMT_NV12_16}) {
        u32 bytes = fmt == GDC_FMT_NV12 ? 1 : 2;
        gdc_mesh_tile t{};
        t.mesh_length_w = t.mesh_length_h = 16;
        t.pic_format = fmt, t.pic_stride = 1920, t.tile_num = 1;
        t.tile_width[0] = t.tile_height[0] = 64;
        gdc_mesh_reg_get(0, 0, 16, 16, t.mesh_reg);
        // Record 0 is copied before the position is set and stays at (0, 0). Record 1 gets (512,
        // 256) and, being the second tile of the job, goes into a list. That is why one interrupt
        // is needed before its addresses can be read.
        m_tiles[0] = t;
        t.tile_x0[0] = 512, t.tile_y0[0] = 256;
        m_tiles[1] = t;
        ivps_frame in = frame(fmt, 1920, 1080, 1920), out = frame(fmt, 1920, 1080, 1920, 0x40000000);
        out.blk.addr_c = 0x41000000;
        ASSERT_EQ(gdcdev_start_tile(&m_hw, &m_wq, &in, &out), 0);
        ASSERT_EQ(m_hw.tile_num, 1);
        m_mmcore[MMCORE_INT_STS / 4] = 1;
        ASSERT_EQ(gdc_irq_top(&m_hw), 1);
        // The stride is already in bytes, so only the column offset scales with the sample size:
        // 512 bytes for 8-bit samples and 1024 for 16-bit ones. Chroma uses half the rows, 128.
        EXPECT_EQ(core(GDC_DST_Y_ADDR), u32((0x40000000 + 256 * 1920 + 512 * bytes) >> 4));
        EXPECT_EQ(core(GDC_DST_UV_ADDR), u32((0x41000000 + 128 * 1920 + 512 * bytes) >> 4));
    }
}

TEST_F(zv_gdc_kernel, tile_records_from_user_space) {
    std::vector<gdc_mesh_tile> t(3, gdc_mesh_tile{});
    for (auto& r : t) r.mesh_length_w = r.mesh_length_h = 32, r.tile_num = 10;
    EXPECT_EQ(gdc_tile_records_check(t.data(), 3), 0);
    // The limit applies to the sum over the records: 10 + 10 + 10 passes, 10 + 10 + 13 does not.
    t[2].tile_num = 13;  // 33 over all regions
    EXPECT_EQ(gdc_tile_records_check(t.data(), 3), -10);
    // The sum drops back to 21, so the zero cell height alone must cause the next refusal.
    t[2].tile_num = 1;
    t[1].mesh_length_h = 0;
    EXPECT_EQ(gdc_tile_records_check(t.data(), 3), -10);
}

// Context for read_rows(): x and y values interleaved, num_h pairs to a row. The map must hold all
// the rows that gdc_user_map_fill() asks for, as the reader checks no bounds.
struct rows_src {
    std::vector<s32> map;
    u32 num_h;
};
s32 read_rows(void* ctx, u32 row, s32* dst, u32 bytes) {
    auto* s = static_cast<rows_src*>(ctx);
    std::memcpy(dst, s->map.data() + size_t(row) * s->num_h * 2, bytes);
    return 0;
}

TEST_F(zv_gdc_kernel, user_maps) {
    // 33 nodes take 528 bytes of a 576 byte row, while 64 nodes fill their 1024 byte row exactly.
    // Reading from the last row makes a wrong pitch show up at its largest.
    for (u32 num : {33u, 64u}) {
        rows_src src{std::vector<s32>(size_t(num) * num * 2), num};
        // y is the negative of x, so the check also covers sign handling and a swap of the two
        // halves.
        for (u32 i = 0; i < num * num; i++) src.map[2 * i] = s32(i), src.map[2 * i + 1] = -s32(i);
        gdc_mesh_tile t{};
        t.mesh_viraddr = reinterpret_cast<u64>(m_wq.mesh_viraddr);
        t.mesh_addr = m_wq.mesh_phyaddr;
        std::memset(m_wq.mesh_viraddr, 0, GDC_MESH_BUF_SIZE);
        ASSERT_EQ(gdc_user_map_fill(&t, read_rows, &src, num, num, GDC_MESH_BUF_SIZE), 0);
        u32 pitch = num == 33 ? 576 : 1024;
        u32 r = num - 1, n = 5;
        u64 v;
        std::memcpy(&v, static_cast<u8*>(m_wq.mesh_viraddr) + r * pitch + n * 16, 8);
        EXPECT_EQ(vx(v), s64(r * num + n)) << num;
        EXPECT_EQ(vy(v), -s64(r * num + n)) << num;
        // 33 rows of 576 bytes are exactly 19008 and fit; 64 rows of 1024 bytes are 65536 and do
        // not.
        EXPECT_EQ(gdc_user_map_fill(&t, read_rows, &src, num, num, 19008), num == 33 ? 0 : -10);
    }

    attr(GDC_FMT_NV12, 256, 256, 256, ZV_IVPS_DEWARP_MAP_USER);
    ZV_IVPS_GDC_CFG_T cfg{};
    ZV_IVPS_MAP_USER_ATTR_T m{};
    m.nMeshWidth = 32, m.nMeshHeight = 32, m.nMeshNumH = 33, m.nMeshNumV = 33;
    std::vector<s32> host(33 * 33 * 2);
    m.pUserMap = reinterpret_cast<u64>(host.data());
    // m is only a local copy; a change to it takes effect once it has been copied into cfg again,
    // which is why this line follows each edit.
    std::memcpy(cfg.u.raw, &m, sizeof(m));
    EXPECT_EQ(gdcdev_mesh_customized(&cfg, &m_wq), -12);  // no caller memory to copy from here
    // Clearing the host pointer makes the call use the card memory table instead.
    m.pUserMap = 0;
    m.nMeshTablePhyAddr = 0x7000000;  // not allocated
    std::memcpy(cfg.u.raw, &m, sizeof(m));
    EXPECT_EQ(gdcdev_mesh_customized(&cfg, &m_wq), -10);
    m.nMeshTablePhyAddr = m_wq.mesh_phyaddr + GDC_MESH_BUF_SIZE - 100;  // runs past its block
    std::memcpy(cfg.u.raw, &m, sizeof(m));
    EXPECT_EQ(gdcdev_mesh_customized(&cfg, &m_wq), -10);
    // A whole table fits between this address and the end of the mesh buffer, so it is accepted.
    // It is used in place: the tile's mesh_addr becomes the caller's own address.
    m.nMeshTablePhyAddr = m_wq.mesh_phyaddr + GDC_MESH_STRIDE;
    std::memcpy(cfg.u.raw, &m, sizeof(m));
    ASSERT_EQ(gdcdev_mesh_customized(&cfg, &m_wq), 0);
    EXPECT_EQ(m_tiles[0].mesh_addr, m_wq.mesh_phyaddr + GDC_MESH_STRIDE);
    // 32 cells of 32 pixels span 1024, so one tile covers the 256 pixel region and its width is
    // cut to 256.
    EXPECT_EQ(m_tiles[0].tile_num, 1);
    EXPECT_EQ(m_tiles[0].tile_width[0], 256);
    EXPECT_EQ(m_tiles[0].mesh_reg[2], 0x001F001Fu);
    m.nMeshWidth = 24;
    std::memcpy(cfg.u.raw, &m, sizeof(m));
    EXPECT_EQ(gdcdev_mesh_customized(&cfg, &m_wq), -10);
    EXPECT_TRUE(logged("[GDC]nMeshWidth[24] or nMeshHeight[32] should be 16 aligned"));
}

// A card mesh table in a pool block is the caller's only inside that block (a pool is one
// allocated block of card memory): one that runs into the next block is refused.
TEST_F(zv_gdc_kernel, a_mesh_table_running_into_the_next_pool_block_is_refused) {
    zv_test::pool_pair pair(0x10000);
    ASSERT_TRUE(pair.ok());
    attr(GDC_FMT_NV12, 256, 256, 256, ZV_IVPS_DEWARP_MAP_USER);
    ZV_IVPS_GDC_CFG_T cfg{};
    ZV_IVPS_MAP_USER_ATTR_T m{};
    // The node counts stay zero. A card table is measured at the fixed 19008 bytes (33 rows of
    // 576), as the message checked below shows.
    m.nMeshWidth = 32, m.nMeshHeight = 32;
    // hi() is the border between the blocks. The first table crosses it by half its stride, the
    // second ends right at it and the third starts on it.
    const struct {
        const char* what;
        u64 table;
        s32 want;
    } cases[] = {
        {"into the next block", pair.hi() - GDC_MESH_STRIDE / 2, -10},
        {"at the end of its block", pair.hi() - GDC_MESH_STRIDE, 0},
        {"the next block's own", pair.hi(), 0},
    };
    for (const auto& c : cases) {
        m.nMeshTablePhyAddr = c.table;
        std::memcpy(cfg.u.raw, &m, sizeof(m));
        EXPECT_EQ(gdcdev_mesh_customized(&cfg, &m_wq), c.want) << c.what;
    }
    EXPECT_TRUE(logged("is not allocated card memory of 19008 bytes!"));
}

TEST_F(zv_gdc_kernel, line_count_watchdog) {
    attr(GDC_FMT_NV12, 512, 256, 512);
    ivps_frame in = frame(GDC_FMT_NV12, 512, 256, 512);
    ivps_frame out = frame(GDC_FMT_NV12, 512, 256, 512, 0x40100000);
    ASSERT_EQ(zvgdc_meshtile_update(&m_wq, &in), 0);
    ASSERT_EQ(gdcdev_start_tile(&m_hw, &m_wq, &in, &out), 0);
    gdc_wdt_arm(&m_hw);
    EXPECT_EQ(gdc_line_cnt_check(&m_hw, 0), GDC_WDT_IDLE);
    // counters that move are progress, then one stalled period restarts exactly once
    set_core(GDC_Y_LINE_CNT, 10), set_core(GDC_C_LINE_CNT, 5);
    // The first reading differs from the stored one and counts as movement; the second is the same
    // and below the tile height, which makes it a stall.
    EXPECT_EQ(gdc_line_cnt_check(&m_hw, 1), GDC_WDT_REARM);
    EXPECT_EQ(gdc_line_cnt_check(&m_hw, 1), GDC_WDT_RESTART);
    EXPECT_EQ(m_hw.reset_cnt, 1u);
    // The check only records the stall and raises this flag. The job is programmed again by
    // gdc_wdt_restart(), which also clears the flag.
    EXPECT_EQ(m_hw.reset_flag, 1u);
    // Clearing the start word first proves that the restart writes it, since the first start had
    // left it at 1.
    set_core(GDC_START, 0);
    ASSERT_EQ(gdc_wdt_restart(&m_hw, &m_wq, &in, &out), 0);
    EXPECT_EQ(core(GDC_START), 1u);  // the whole job again
    EXPECT_EQ(m_hw.reset_flag, 0u);
    EXPECT_TRUE(logged("WQ[1]RST,cnt=1,tile_height:256 y_line_cnt:10 c_line_cnt:5"));
    // counters at the tile height are progress, also when they stand still
    set_core(GDC_Y_LINE_CNT, 256), set_core(GDC_C_LINE_CNT, 128);
    EXPECT_EQ(gdc_line_cnt_check(&m_hw, 1), GDC_WDT_REARM);
    EXPECT_EQ(gdc_line_cnt_check(&m_hw, 1), GDC_WDT_REARM);
    // a stall seen after the last interrupt neither restarts nor re-arms
    set_core(GDC_Y_LINE_CNT, 200);
    // 200 differs from the stored 256 and so counts as movement. The next check would find a
    // stall, but the final interrupt arrives in between and turns the verdict into a stop.
    EXPECT_EQ(gdc_line_cnt_check(&m_hw, 1), GDC_WDT_REARM);
    m_mmcore[MMCORE_INT_STS / 4] = 1;
    ASSERT_EQ(gdc_irq_top(&m_hw), 2);
    EXPECT_EQ(gdc_line_cnt_check(&m_hw, 1), GDC_WDT_STOP);
    EXPECT_EQ(m_hw.reset_cnt, 1u);
    // The stored readings return to all ones, so a count left from this job cannot match a first
    // reading in the next one.
    EXPECT_EQ(m_hw.last_line_cnt[0], u32(-1));
    // A copy takes the bad index, so m_wq stays intact for TearDown.
    gdc_wq bad = m_wq;
    bad.idx = 300;
    EXPECT_EQ(gdc_wdt_restart(&m_hw, &bad, &in, &out), -10);
}

// The watchdog re-arms its timer while the kernel's timer service waits for that very entry:
// the service must not read the erased entry's time (an ASan build catches it). Timer `b`
// firing tells that the service went back to waiting, now for `a`.
TEST_F(zv_gdc_kernel, a_timer_re_armed_while_the_service_waits_for_it_fires_once) {
    // The callbacks become plain function pointers and cannot capture locals, so the counters are
    // static. They are cleared at the start because a repeated run in the same process would find
    // the old counts.
    static std::atomic<int> fired_a{0}, fired_b{0};
    fired_a = fired_b = 0;
    ZV_OSAL_TIMER_T* a = ZV_OSAL_TMR_alloc_timers([](unsigned long) { ++fired_a; }, 0);
    ZV_OSAL_TIMER_T* b = ZV_OSAL_TMR_alloc_timers([](unsigned long) { ++fired_b; }, 0);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(ZV_OSAL_TMR_init_timers(a), 0);
    ASSERT_EQ(ZV_OSAL_TMR_init_timers(b), 0);
    auto wait_for = [](std::atomic<int>& n, int want) {
        // The wait gives up after 60000 sleeps of 1 ms, so a lost timer fails the test instead of
        // hanging it. Testing for equality also catches a timer that has fired too often.
        for (int i = 0; i < 60000 && n < want; i++) ZV_OSAL_TM_msleep(1);
        return n == want;
    };
    for (int round = 1; round <= 20; round++) {
        ASSERT_EQ(ZV_OSAL_TMR_mod_timer(a, 600000), 0);
        ASSERT_EQ(ZV_OSAL_TMR_mod_timer(b, 1), 0);
        ASSERT_TRUE(wait_for(fired_b, round));
        ASSERT_EQ(ZV_OSAL_TMR_mod_timer(a, 1), 0);  // erases the entry the service waits for
        ASSERT_TRUE(wait_for(fired_a, round));
    }
    EXPECT_EQ(ZV_OSAL_TMR_del_timer(a), 0);
    ZV_OSAL_TMR_destory_timer(a);
    ZV_OSAL_TMR_destory_timer(b);
}

TEST_F(zv_gdc_kernel, output_frames_from_pools_and_callers) {
    gdc_chn_attr a{};
    a.format = GDC_FMT_NV12, a.width = 1920, a.height = 1080, a.stride = 1920;
    a.fbc_en = 1, a.fbc_level = 4;
    u64 chroma = 0, size = 0;
    gdc_output_layout(&a, &chroma, &size);
    // 1080 lines round up to 1088. At this compression level the luma plane takes half its plain
    // size, 1088 * 1920 / 2 = 1044480, and chroma adds half of that again, giving 1566720.
    EXPECT_EQ(chroma, 1044480u);
    EXPECT_EQ(size, 1566720u);
    a.fbc_en = 0;
    gdc_output_layout(&a, &chroma, &size);
    EXPECT_EQ(chroma, 1088u * 1920);
    EXPECT_EQ(size, 1088u * 1920 * 3 / 2);

    ZV_POOL_CONFIG_T c{};
    // The block size matches the layout computed just above, and a single block is enough to make
    // the second request run out.
    c.MetaSize = 8192, c.BlkSize = 1088 * 1920 * 3 / 2, c.BlkCnt = 1;
    a.pool_id = zv_pool_create_pool(&c);
    ASSERT_NE(a.pool_id, 0xFFFFFFFFu);
    ivps_wq_statistic st{};
    ivps_frame out{};
    ASSERT_EQ(output_frame_prepare(&a, 3, &out, &st), 0);
    EXPECT_EQ(out.blk.addr, zv_pool_handle2physaddr(out.blk.blk_id));
    EXPECT_EQ(out.blk.addr_c, out.blk.addr + 1088u * 1920);
    EXPECT_EQ(out.chn_id, 3);
    EXPECT_EQ(out.frame_size, 1088u * 1920 * 3 / 2);
    ivps_frame second{};
    EXPECT_EQ(output_frame_prepare(&a, 3, &second, &st), -25);  // the pool's one block is taken
    EXPECT_EQ(st.BlkMiss, 1u);
    EXPECT_TRUE(logged("WQ[3]pool id:"));
    // The block goes back to the pool before the caller-buffer cases, which take nothing from the
    // pool.
    zv_pool_releaseblock(out.blk.blk_id, 13);

    // caller-supplied buffers: an address is required; the chroma plane follows the luma
    a.buf_usr = 1;
    ivps_frame user{};
    EXPECT_EQ(output_frame_prepare(&a, 3, &user, &st), -10);
    user.blk.addr = 0x40000000;
    ASSERT_EQ(output_frame_prepare(&a, 3, &user, &st), 0);
    // Only the luma address was supplied; the chroma address follows it by the aligned height
    // times the stride, as in the pool case.
    EXPECT_EQ(user.blk.addr_c, 0x40000000u + 1088u * 1920);
}

}  // namespace
