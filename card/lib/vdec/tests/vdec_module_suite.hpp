#pragma once

// Decoder suites whose cases run in card processes that start the decoder module, as decoding
// programs do (the parameterised one over the driver mode of each instance, "cmdbuf" or
// "register"), and the checksum of a frame's picture read back from card memory.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "quil_test_media.hpp"
#include "vdec_card_suite.hpp"
#include "zv_vdec_api.h"

extern "C" void ZV_VdecLogSetTap(void (*tap)(ZV_S32 level, const ZV_CHAR* line));

namespace zv::test {

// The suites' log tap: lines up to the level VDEC_TEST_LOG names go to stderr.
inline void vdec_env_tap(ZV_S32 level, const ZV_CHAR* line) {
    const char* env = std::getenv("VDEC_TEST_LOG");
    if (env && level <= std::atoi(env)) std::fprintf(stderr, "%s", line);
}

// The checksum of an NV12 frame's picture, read back from its planes; 0 for another frame, or
// for one wider or higher than `max_side` when that is not 0.
inline uint32_t nv12_frame_sum(const ZV_VIDEO_FRAME_T& v, ZV_U32 max_side = 0) {
    if (v.enImgFormat != ZV_FORMAT_YUV420_SEMIPLANAR || v.u32Width == 0 || v.u32Height == 0 ||
        (max_side && (v.u32Width > max_side || v.u32Height > max_side)) || v.u64PhyAddr[1] <= v.u64PhyAddr[0])
        return 0;
    const ZV_U32 span = static_cast<ZV_U32>(v.u64PhyAddr[1] - v.u64PhyAddr[0]) + v.u32PicStride[1] * v.u32Height / 2;
    auto* luma = static_cast<const uint8_t*>(ZV_SYS_Mmap(v.u64PhyAddr[0], span));
    if (!luma) return 0;
    const uint8_t* chroma = luma + (v.u64PhyAddr[1] - v.u64PhyAddr[0]);
    quil::test::media::picture m;
    m.width = static_cast<int>(v.u32Width);
    m.height = static_cast<int>(v.u32Height);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < m.plane_height(k); ++y)
            for (int x = 0; x < m.plane_width(k); ++x)
                m.p8[k].push_back(k == 0 ? luma[static_cast<size_t>(y) * v.u32PicStride[0] + x]
                                         : chroma[static_cast<size_t>(y) * v.u32PicStride[1] + 2 * x + k - 1]);
    ZV_SYS_Munmap(const_cast<uint8_t*>(luma), span);
    return quil::test::media::checksum(m);
}

class vdec_module_card_suite : public vdec_card_suite {
protected:
    // Runs `fn` in a process of card 1 with the system library and the decoder module started,
    // which it ends again when `fn` succeeds (a failed end is 201).
    static int on_vdec_card(std::function<int()> fn) {
        return on_card(
            [fn] {
                ZV_VdecLogSetTap(vdec_env_tap);
                if (ZV_SYS_Init() != 0 || ZV_VDEC_Init(nullptr) != 0) return 200;
                const int rc = fn();
                if (rc == 0 && ZV_VDEC_Deinit() != 0) return 201;
                ZV_SYS_Deinit();
                return rc;
            },
            600000);
    }
};

class vdec_module_suite : public vdec_module_card_suite, public ::testing::WithParamInterface<const char*> {
protected:
    switch_list switches() const override { return {{"mode", GetParam()}}; }
};

}  // namespace zv::test
