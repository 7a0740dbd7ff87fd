#pragma once

// A probe of the worker's enumeration check: a record image that the check admits has every
// enumeration field it lists read as its enum type (the load a card library makes), so that a
// range wider than the enumeration's values, or a selector that admits a member it does not
// check, shows up in the sanitizer's enum check. Shared by the fuzz target and the unit test.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "worker/native/media/wire_enum_types.hpp"

namespace quil {
namespace worker {
namespace media {
namespace probe {

// Reads every listed enumeration field as its enum type.
class wire_load {
public:
    explicit wire_load(const unsigned char* base) : m_base(base) {}

    template <class F>
    bool field(const char* name, size_t off) {
        if constexpr (std::is_array_v<F>) {
            return elements<std::remove_extent_t<F>>(name, off, std::extent_v<F>);
        } else if constexpr (std::is_enum_v<F>) {
            F e;
            std::memcpy(&e, m_base + off, sizeof e);
            m_sum += static_cast<int64_t>(e);  // the load the sanitizer checks
            return true;
        } else if constexpr (wire_record<F>::listed) {
            wire_load sub(m_base + off);
            wire_record<F>::visit(sub);
            m_sum += sub.m_sum;
            return true;
        } else {
            return true;
        }
    }
    template <class F>
    bool elements(const char* name, size_t off, size_t count) {
        for (size_t i = 0; i < count; ++i)
            field<F>(name, off + i * sizeof(F));
        return true;
    }
    template <class F>
    int64_t image(size_t off) const {
        return wire_check(m_base).template image<F>(off);
    }
    int64_t sum() const { return m_sum; }

private:
    const unsigned char* m_base;
    int64_t m_sum = 0;
};

// The types a host sends as elements and record images.
using wire_types =
    std::tuple<ZV_BOOL, ZV_MOD_ID_E, ZV_LOG_LEVEL_E, ZV_LOG_TARGET_E, ZV_DMADIM_XFER_MODE_E, ZV_DSP_ID_E,
               ZV_DSP_MEM_TYPE_E, ZV_DSP_PRI_E, ZV_VDEC_DISPLAY_MODE_E, ZV_VENC_ENCODER_TYPE_E, ZV_IVPS_ROTATION_E,
               ZV_IVPS_CHN_FLIP_MODE_E, ZV_IVE_ENGINE_E, ZV_MOD_INFO_T, ZV_VIDEO_FRAME_T, ZV_VIDEO_FRAME_INFO_T,
               ZV_POOL_CONFIG_T, ZV_POOL_FLOORPLAN_T, ZV_VDEC_MOD_ATTR_T, ZV_VDEC_GRP_ATTR_T, ZV_VDEC_GRP_PARAM_T,
               ZV_VDEC_STREAM_T, ZV_VDEC_DEC_ONE_FRM_T, ZV_VDEC_CHN_ATTR_T, ZV_VDEC_USRPIC_T,
               ZV_VENC_MOD_ATTR_T, ZV_VENC_MOD_PARAM_T, ZV_VENC_CHN_ATTR_T, ZV_VENC_STREAM_T,
               
               ZV_VENC_USR_DATA_T, ZV_JPEG_ENCODE_ONCE_PARAMS_T,
               ZV_USER_FRAME_INFO_T, ZV_IVPS_PIPELINE_ATTR_T, ZV_OSD_BMP_ATTR_T, ZV_OVERLAY_T, ZV_PYRA_FRAME_T,
               ZV_IVPS_ALPHA_LUT_T, ZV_IVPS_SCALE_STEP_T, ZV_IVPS_SCALE_RANGE_T, ZV_IVPS_SCALE_COEF_LEVEL_T,
               ZV_IVPS_GDI_ATTR_T, ZV_IVPS_RGN_CANVAS_INFO_T, ZV_IVPS_DEWARP_ATTR_T, ZV_IVPS_FISHEYE_ATTR_T,
               ZV_IVPS_GDC_ATTR_T, ZV_IVE_IMAGE_T, ZV_IVE_MAU_MATMUL_INPUT_T, ZV_IVE_MAU_MATMUL_OUTPUT_T,
               ZV_IVE_MAU_MATMUL_CTRL_T, ZV_IVE_NPU_MATMUL_CTRL_T, ZV_IVE_SUB_CTRL_T, ZV_IVE_CCL_CTRL_T,
               ZV_DMADIM_MSG_T, ZV_ENGINE_NPU_ATTR_T>;
constexpr size_t type_count = std::tuple_size_v<wire_types>;

// Checks the image of type number `which` at `bytes` (size(which) bytes) and, when admitted,
// loads its enumerations; true when admitted.
template <size_t I = 0>
bool run(size_t which, const unsigned char* bytes) {
    if constexpr (I == type_count) {
        (void)which;
        (void)bytes;
        return false;
    } else {
        if (which != I)
            return run<I + 1>(which, bytes);
        using T = std::tuple_element_t<I, wire_types>;
        wire_check c(bytes);
        if (!c.template field<T>("probe", 0))
            return false;
        wire_load l(bytes);
        l.template field<T>("probe", 0);
        volatile int64_t sink = l.sum();
        (void)sink;
        return true;
    }
}
template <size_t I = 0>
size_t size(size_t which) {
    if constexpr (I == type_count) {
        (void)which;
        return 0;
    } else {
        return which == I ? sizeof(std::tuple_element_t<I, wire_types>) : size<I + 1>(which);
    }
}

}  // namespace probe
}  // namespace media
}  // namespace worker
}  // namespace quil
