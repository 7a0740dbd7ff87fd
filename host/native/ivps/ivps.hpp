#pragma once

// The image-processing proxy's call object: one method per card image-processing function, each
// one native call of module IVPS through the call template. Records travel as their raw images;
// arrays (boxes, bitmaps, mosaics, points, the gathered destination frames, a GDC user map) as
// one blob each, with their count as an element of its own. The engine-variant families have one
// method taking the API id, reached through one method per export.

#include <cstdint>

#include "native.hpp"
#include "native/modules.hpp"
#include "quil_ivps_api.h"

namespace quil {
namespace ivps {

using FRAME = ZV_VIDEO_FRAME_T;
using ASPECT = ZV_IVPS_ASPECT_RATIO_T;
using API = pkg::native::IVPS_API;

class ivps : public proxy::native<pkg::host::ivps_request, pkg::host::ivps_response> {
public:
    static constexpr pkg::native::module module_number = pkg::native::module::IVPS;
    ivps() : native(module_number) {}

    // A call of `ins` whose reply carries the status and then `outs`.
    template <class... Outs, class... Ins>
    int32_t forward(API api, int32_t timeout, std::tuple<Outs*...> outs, Ins... ins) {
        return call(api, timeout, outs, ins...);
    }

    int32_t ZV_IVPS_GetChnFd(IVPS_GRP g, IVPS_CHN c);
    int32_t ZV_IVPS_CloseAllFd();
    IVPS_RGN_HANDLE ZV_IVPS_RGN_Create();

    // families
    int32_t ZV_IVPS_CmmCopy(API api, ZV_U64 src, ZV_U64 dst, ZV_U64 size);
    int32_t ZV_IVPS_FlipAndRotation(API api, const FRAME* s, ZV_IVPS_CHN_FLIP_MODE_E m, ZV_IVPS_ROTATION_E r, FRAME* d);
    int32_t ZV_IVPS_Csc(API api, const FRAME* s, FRAME* d);
    int32_t ZV_IVPS_CropResize(API api, const FRAME* s, FRAME* d, const ASPECT* a);
    int32_t ZV_IVPS_CropResizeV2(API api, const FRAME* s, const ZV_IVPS_RECT_T* boxes, ZV_U32 n, FRAME* const* d,
                                 const ASPECT* a);
    int32_t ZV_IVPS_CropResizeV3(API api, const FRAME* s, FRAME* const* d, ZV_U32 n, const ASPECT* a);
    int32_t ZV_IVPS_CropResizeV4(API api, const FRAME* s, FRAME* d, const ASPECT* a, const ZV_IVPS_SCALE_STEP_T* st);
    int32_t ZV_IVPS_AlphaBlending(API api, const FRAME* s, const FRAME* o, ZV_IVPS_POINT_T at, ZV_U8 alpha, FRAME* d);
    int32_t ZV_IVPS_AlphaBlendingV2(API api, const FRAME* s, const FRAME* o, ZV_IVPS_POINT_T at,
                                    const ZV_IVPS_ALPHA_LUT_T* lut, FRAME* d);
    int32_t ZV_IVPS_AlphaBlendingV3(API api, const FRAME* s, const ZV_OVERLAY_T* o, FRAME* d);
    int32_t ZV_IVPS_DrawOsd(API api, const FRAME* f, const ZV_OSD_BMP_ATTR_T* bmps, ZV_U32 n);
    int32_t ZV_IVPS_DrawMosaic(API api, const FRAME* f, const ZV_IVPS_RGN_MOSAIC_T* mosaics, ZV_U32 n);
    int32_t ZV_IVPS_SetScaleCoefLevel(API api, const ZV_IVPS_SCALE_RANGE_T* r, const ZV_IVPS_SCALE_COEF_LEVEL_T* c);
    int32_t ZV_IVPS_GetScaleCoefLevel(API api, const ZV_IVPS_SCALE_RANGE_T* r, ZV_IVPS_SCALE_COEF_LEVEL_T* c);

    // drawing and correction
    int32_t ZV_IVPS_DrawPoints(API api, const ZV_IVPS_RGN_CANVAS_INFO_T* c, ZV_IVPS_GDI_ATTR_T g,
                               const ZV_IVPS_POINT_T* pts, ZV_U32 n);
    int32_t ZV_IVPS_GdcWorkAttrSet(GDC_HANDLE h, const ZV_IVPS_GDC_ATTR_T* a);
};

}  // namespace ivps
}  // namespace quil
