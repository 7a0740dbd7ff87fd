/*
 * Checks the byte size computed for a model input of each pixel format, including the formats that
 * are refused with a size of 0.
 */
#include <gtest/gtest.h>

#include "skel_pipeline.hpp"

namespace quil::skel {
namespace {

TEST(SkelModelInput, SizedFormatsAndRefusedOnes) {
    // A semi-planar 4:2:0 picture has a full luma plane and half as many chroma bytes: 64 x 36 x 3
    // / 2 = 3456.
    struct row {
        ZV_IMG_FORMAT_E format;
        uint32_t bytes;  // of a 64 x 36 picture; 0: refused
    } rows[] = {
        {ZV_FORMAT_YUV400, 64 * 36},         {ZV_FORMAT_YUV420_SEMIPLANAR, 64 * 36 * 3 / 2},
        {ZV_FORMAT_YUV420_SEMIPLANAR_VU, 64 * 36 * 3 / 2},
        {ZV_FORMAT_RGB888, 64 * 36 * 3},     {ZV_FORMAT_BGR888, 64 * 36 * 3},
        {ZV_FORMAT_ARGB8888, 64 * 36 * 4},   {ZV_FORMAT_RGBA8888, 64 * 36 * 4},
        {ZV_FORMAT_YUV420_PLANAR, 0},        {ZV_FORMAT_YUV422_SEMIPLANAR, 0},
        {ZV_FORMAT_RGB565, 0},               {ZV_FORMAT_BGRA8888, 0},
        {ZV_FORMAT_YUV420_SEMIPLANAR_10BIT_P010, 0},
    };
    for (const row& r : rows) EXPECT_EQ(ModelInputSize(r.format, 64, 36), r.bytes) << static_cast<int>(r.format);
}

}  // namespace
}  // namespace quil::skel
