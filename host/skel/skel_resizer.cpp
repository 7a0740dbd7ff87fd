// The built-in crop-resize of libquil_skel: the image-processing proxy's one-shot crop-resize on
// the chosen engine, keeping the picture's proportions, centred, on background colour 0.
#include "quil_ivps_api.h"
#include "logger.hpp"
#include "skel_pipeline.hpp"

namespace quil::skel {

namespace {

class CIvpsResizer : public IFrameResizer {
public:
    int32_t CropResize(uint32_t engine, const ZV_VIDEO_FRAME_T& src, ZV_VIDEO_FRAME_T& dst) override {
        ZV_IVPS_ASPECT_RATIO_T aspect{};
        aspect.eMode = ZV_IVPS_ASPECT_RATIO_AUTO;
        aspect.nBgColor = 0;
        aspect.eAligns[0] = ZV_IVPS_ASPECT_RATIO_HORIZONTAL_CENTER;
        aspect.eAligns[1] = ZV_IVPS_ASPECT_RATIO_VERTICAL_CENTER;
        using crop_resize = ZV_S32 (*)(const ZV_VIDEO_FRAME_T*, ZV_VIDEO_FRAME_T*, const ZV_IVPS_ASPECT_RATIO_T*);
        static constexpr crop_resize kCalls[3] = {QUIL_IVPS_CropResizeVpp, QUIL_IVPS_CropResizeTdp,
                                                  QUIL_IVPS_CropResizeVgp};
        const ZV_S32 rc = kCalls[engine < 3 ? engine : 0](&src, &dst, &aspect);
        if (rc != 0)
            QUIL_LOG(spdlog::level::err, "SKEL", "crop-resize on engine {} failed: {:#x}", engine,
                     static_cast<uint32_t>(rc));
        return rc;
    }
};

}  // namespace

IFrameResizer& DefaultFrameResizer() {
    static CIvpsResizer resizer;
    return resizer;
}

}  // namespace quil::skel
