// zv_vgp's parameter checks inside a kernel of the test process: pictures, input frames,
// filters and work-queue attributes, with their bounds, order and messages.
#include <gtest/gtest.h>

#include <cstring>

#include "zv_kernel_fixture.hpp"
#include "zv_vgp_internal.h"

namespace {

class zv_vgp_kernel : public zv_test::kernel_fixture {
protected:
    // The pool starts at 0x40000000, the address frame() gives its block, so a frame's picture
    // memory lies inside a pool the driver knows. Move one and the other must follow.
    void SetUp() override { boot("zv_vgp_kernel", {"zv_cmm.cmmpool=anonymous,0,0x40000000,64M"}, true); }
};

// All other fields start at zero, so crop and compression are off until a test sets crop_en or
// fbc_en.
ivps_frame frame(u16 fmt, u16 w, u16 h, u32 stride) {
    ivps_frame f{};
    f.format = fmt;
    f.w = w, f.h = h, f.stride = stride;
    f.blk.addr = 0x40000000;
    return f;
}

// An engaged filter with no crop, no in-place drawing and compression fields at zero; each test
// switches on the one thing it wants refused.
ZV_IVPS_FILTER_T filter(s32 fmt, u32 w, u32 h, u32 stride) {
    ZV_IVPS_FILTER_T f{};
    f.bEngage = 1;
    f.eEngine = 4;
    f.eDstPicFormat = fmt;
    f.nDstPicWidth = w, f.nDstPicHeight = h, f.nDstPicStride = stride;
    return f;
}

TEST_F(zv_vgp_kernel, picture_bounds_and_alignment) {
    struct {
        u32 w, h, stride;
        s32 want;
    } cases[] = {
        {8192, 8192, 8192, 0}, {8, 2, 16, 0},         {8194, 8, 8208, -10}, {1921, 1080, 1936, -10},
        {6, 2, 16, -10},       {8, 8194, 16, -10},     {1920, 1080, 1928, -10}, {1920, 1081, 1920, -10},
    };
    // 8192x8192 and 8x2 are the accepted extremes. 8194 is even with a stride of 513 x 16, so it
    // gets as far as the range test. Stride 1928 covers 1920 pixels but is 120.5 x 16 and is
    // refused, as is the odd height 1081.
    for (auto& c : cases) EXPECT_EQ(vgp_picture_validity_check(c.w, c.h, c.stride), c.want) << c.w << "x" << c.h;
    EXPECT_TRUE(logged("Invalid width 8194, [8 - 8192]"));
    EXPECT_TRUE(logged("[VGP]can not support picture(w:1921 h:1080 stride:1936)!"));  // before the range test
    // An odd width must end the check at once; a second message here would mean the range test
    // still ran.
    EXPECT_FALSE(logged("Invalid width 1921"));
}

TEST_F(zv_vgp_kernel, input_frame_checks) {
    struct {
        ivps_frame f;
        s32 want;
        const char* text;
    } cases[] = {
        {frame(0x800A, 1920, 1080, 1920), 0, nullptr},
        {frame(0x4009, 1920, 1080, 5760), 0, nullptr},
        {frame(0x4000, 1920, 1080, 3840), -10, "[VGP]input frame can not support format:16384!"},
        {frame(0x001F, 1920, 1080, 1920), -10, "[VGP]input frame can not support format:31!"},
        {frame(0x800A, 1921, 1080, 1936), -10, "error result:0xa"},
    };
    // Formats are logged in decimal, 0x4000 as 16384. The last case has a good format and a bad
    // width, and its message carries the size of the -10 in hex, 0xa.
    for (auto& c : cases) {
        EXPECT_EQ(vgp_para_validity_check(&c.f), c.want) << c.f.format;
        if (c.text) {
            EXPECT_TRUE(logged(c.text)) << c.text;
        }
    }
    ivps_frame p010 = frame(0x800C, 1920, 1080, 3840);
    EXPECT_EQ(vgp_para_validity_check(&p010), 0);
    // The same frame passed uncompressed a moment ago, so the refusal comes from pairing this
    // format with compression.
    p010.fbc_en = 1;
    EXPECT_EQ(vgp_para_validity_check(&p010), -10);
    EXPECT_TRUE(logged("[VGP] don't support fbc_en[1] and format:0x800c"));
    // 1082 is even but no multiple of 4; the expected message belongs to the compressed mode,
    // which has its own picture rule.
    ivps_frame fbc = frame(0x800A, 1920, 1082, 1920);
    fbc.fbc_en = 1;
    EXPECT_EQ(vgp_para_validity_check(&fbc), -10);
    EXPECT_TRUE(logged("[VGP] fbcdc mode can not support picture(w:1920 h:1082 stride:1920)!"));

    ivps_frame crop = frame(0x800A, 8192, 64, 8192);
    crop.crop_en = 1;
    crop.src_x0 = 8184, crop.src_w = 8, crop.src_h = 2;
    EXPECT_EQ(vgp_para_validity_check(&crop), 0);  // ends at 8192
    crop.src_x0 = 8186;
    EXPECT_EQ(vgp_para_validity_check(&crop), -10);  // odd origin first
    // 8188 + 8 = 8196, four past the limit, and the message prints that sum.
    crop.src_x0 = 8188;
    EXPECT_EQ(vgp_para_validity_check(&crop), -10);
    EXPECT_TRUE(logged("CROP(src_x0+src_w:8196) should NOT be larger than 8192"));
    EXPECT_TRUE(logged("[VGP]crop info is illegal ret=-10"));
    // The crop now starts at 0 and fits, so only its width of 6 is wrong. The height of 2 is the
    // smallest allowed, though the message prints both.
    crop.src_x0 = 0, crop.src_w = 6;
    EXPECT_EQ(vgp_para_validity_check(&crop), -10);
    EXPECT_TRUE(logged("CROP width:6 < 8 OR height:2 < 2"));
}

TEST_F(zv_vgp_kernel, filter_checks) {
    ZV_IVPS_FILTER_T f = filter(3, 1920, 1080, 1920);
    EXPECT_EQ(zvvgp_filter_attr_check(&f), 0);
    EXPECT_EQ(vgp_filter_validity_check(&f), 0);
    // The two checks keep different format lists and neither contains the other: 224 passes only
    // the first, 1 below only the second.
    f.eDstPicFormat = 224;  // BITMAP: slot 3 only
    EXPECT_EQ(zvvgp_filter_attr_check(&f), 0);
    EXPECT_EQ(vgp_filter_validity_check(&f), -10);
    f.eDstPicFormat = 1;  // planar: the attribute-from-filter check only
    EXPECT_EQ(zvvgp_filter_attr_check(&f), -10);
    EXPECT_TRUE(logged("[VGP]attr can not support IVPS format:1!"));
    EXPECT_EQ(vgp_filter_validity_check(&f), 0);

    // The stride 1152 is 9 x 128, so the width alone breaks the rule, and both checks enforce it.
    f = filter(3, 1080, 1080, 1152);  // compressed, width not a multiple of 128
    f.tCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSLESS;
    EXPECT_EQ(zvvgp_filter_attr_check(&f), -10);
    EXPECT_EQ(vgp_filter_validity_check(&f), -10);
    EXPECT_TRUE(logged("fbc width:1080 should be aligned to 128"));
    f = filter(3, 1920, 1080, 1920);
    f.bInplace = 1, f.bCrop = 1;
    EXPECT_EQ(zvvgp_filter_attr_check(&f), -10);
    EXPECT_TRUE(logged("[VGP]bInplace is not compatible with chn Crop[1]!"));
    EXPECT_EQ(vgp_filter_validity_check(&f), 0);  // does not look at bInplace
    f.bInplace = 0;
    // A crop starting at -8 passes here: this check does not refuse a negative origin.
    f.tCropRect = {-8, 0, 8, 2};
    EXPECT_EQ(zvvgp_filter_attr_check(&f), 0);
    f.bCrop = 0;
    f.tCompressInfo.enCompressMode = ZV_COMPRESS_MODE_LOSSY;
    f.tCompressInfo.u32CompressLevel = 9;
    f.nDstPicWidth = 1920, f.nDstPicStride = 1920;
    EXPECT_EQ(zvvgp_filter_attr_check(&f), -10);
    EXPECT_TRUE(logged("error CompressLevel [9]"));
    f.eDstPicFormat = 40;  // 10-bit formats take 1..10
    // 1920 ten-bit samples take 2400 bytes, and the next multiple of 128 is 2432. Level 9, refused
    // for format 3 just above, is now accepted.
    f.nDstPicStride = 2432;
    EXPECT_EQ(zvvgp_filter_attr_check(&f), 0);
    // Only the format changes from the accepted case, so 42 (0x2a) itself is what lossy
    // compression refuses.
    f.eDstPicFormat = 42;
    EXPECT_EQ(zvvgp_filter_attr_check(&f), -10);
    EXPECT_TRUE(logged("[VGP] don't support fbc mode[2] level[9] and format:0x2a"));
}

TEST_F(zv_vgp_kernel, work_queue_attribute_checks) {
    // Each case starts from a fresh attribute with one valid output, so a fault planted by one
    // cannot decide the next. fb_out_num stays 0, and out[0] is checked all the same.
    auto base = [] {
        auto a = std::make_unique<vgp_wq_attr>();
        std::memset(a.get(), 0, sizeof(*a));
        a->out[0].format = 0x800A, a->out[0].width = 1280, a->out[0].height = 720, a->out[0].stride = 1280;
        return a;
    };
    auto a = base();
    EXPECT_EQ(vgp_attr_validity_check(a.get()), 0);
    a->out[0].format = 0x4000;
    EXPECT_EQ(vgp_attr_validity_check(a.get()), -10);
    EXPECT_TRUE(logged("[VGP]attr can not support format:16384!"));
    a = base();
    // The base leaves dst all zero and passes in mode 0; mode 2 is what brings the destination
    // rectangle under the picture limits.
    a->aspect_mode = 2;
    a->out[0].dst.w = 6, a->out[0].dst.h = 100;
    EXPECT_EQ(vgp_attr_validity_check(a.get()), -10);
    EXPECT_TRUE(logged("Invalid width 6, [8 - 8192]"));
    a = base();
    // The second output is a copy of the valid first one except for its format, and the message
    // names it as chn[1].
    a->fb_out_num = 2;
    a->out[1] = a->out[0];
    a->out[1].format = 0x001F;
    EXPECT_EQ(vgp_attr_validity_check(a.get()), -10);
    EXPECT_TRUE(logged("[VGP] chn[1] attr can not support format:31!"));

    a = base();
    vgp_layer_cfg& g0 = a->layer[0];
    // A width of 12 is not a multiple of 8 and is refused; 16 passes below.
    g0.en = 1, g0.format = 0x1F, g0.width = 12, g0.height = 16;
    EXPECT_EQ(vgp_attr_validity_check(a.get()), -10);
    EXPECT_TRUE(logged("[VGP]can not support bitmap pic(w:12)!"));
    g0.width = 16;  // a bitmap skips the picture check
    EXPECT_EQ(vgp_attr_validity_check(a.get()), 0);
    g0.format = 0x8010;
    EXPECT_EQ(vgp_attr_validity_check(a.get()), -10);
    EXPECT_TRUE(logged("[VGP]g0 can not support format:32784!"));
    // The bad format 0x8010 stays in the layer; the attribute passes further down because a
    // disabled layer is not checked.
    g0.en = 0;
    vgp_layer_cfg& o5 = a->layer[5];  // never drawn, still checked
    // Stride 192 is 64 x 3 and the size is good, which leaves the odd dst_x0 as the only fault.
    o5.en = 1, o5.format = 9, o5.width = 64, o5.height = 32, o5.stride = 192, o5.dst_x0 = 3;
    EXPECT_EQ(vgp_attr_validity_check(a.get()), -10);
    EXPECT_TRUE(logged("[VGP] blending dst_x0:3 aligned:1 or dst_y0:0 aligned:1"));
    o5.dst_x0 = 4;
    EXPECT_EQ(vgp_attr_validity_check(a.get()), 0);
    // 0x800A is good for an output, as the base shows, but not for an overlay layer.
    o5.format = 0x800A;
    EXPECT_EQ(vgp_attr_validity_check(a.get()), -10);
    EXPECT_TRUE(logged("[VGP]overlay:5  can not support format:32778!"));
}

}  // namespace
