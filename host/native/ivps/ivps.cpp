// The image-processing proxy's methods and exports.
#include "ivps.hpp"

#include <cstring>
#include <tuple>
#include <vector>

namespace quil {
namespace ivps {

namespace {

constexpr const char* tag = "ivps";
constexpr pkg::native::module mod = pkg::native::module::IVPS;
const int32_t nil = proxy::proxy_error(mod, 0x02);
const int32_t too_large = proxy::proxy_error(mod, 0x03);
const int32_t build_failed = proxy::proxy_error(mod, 0x08);
const std::tuple<> none{};

// The blob of n records at `p`; the caller checked the size.
template <class T>
pkg::uint8_array array(const T* p, ZV_U32 n) {
    return proxy::blob(n ? p : nullptr, static_cast<size_t>(n) * sizeof(T));
}

}  // namespace

int32_t ivps::ZV_IVPS_GetChnFd(IVPS_GRP, IVPS_CHN) { return proxy::unsupported(mod, tag, "ZV_IVPS_GetChnFd", __LINE__); }
int32_t ivps::ZV_IVPS_CloseAllFd() { return proxy::unsupported(mod, tag, "ZV_IVPS_CloseAllFd", __LINE__); }
IVPS_RGN_HANDLE ivps::ZV_IVPS_RGN_Create() { return value_call<IVPS_RGN_HANDLE>(API::ZV_IVPS_RGN_Create, -1); }

int32_t ivps::ZV_IVPS_CmmCopy(API api, ZV_U64 src, ZV_U64 dst, ZV_U64 size) { return call(api, -1, none, src, dst, size); }
int32_t ivps::ZV_IVPS_FlipAndRotation(API api, const FRAME* s, ZV_IVPS_CHN_FLIP_MODE_E m, ZV_IVPS_ROTATION_E r, FRAME* d) {
    return call(api, -1, std::make_tuple(d), s, m, r, d);
}
int32_t ivps::ZV_IVPS_Csc(API api, const FRAME* s, FRAME* d) { return call(api, -1, std::make_tuple(d), s, d); }
int32_t ivps::ZV_IVPS_CropResize(API api, const FRAME* s, FRAME* d, const ASPECT* a) {
    return call(api, -1, std::make_tuple(d), s, d, a);
}
int32_t ivps::ZV_IVPS_CropResizeV2(API api, const FRAME* s, const ZV_IVPS_RECT_T* boxes, ZV_U32 n, FRAME* const* d,
                                   const ASPECT* a) {
    std::vector<FRAME> gathered(n);
    for (ZV_U32 i = 0; i < n; ++i)
        gathered[i] = *d[i];
    return call(api, -1, none, s, array(boxes, n), n, array(gathered.data(), n), a);
}
int32_t ivps::ZV_IVPS_CropResizeV3(API api, const FRAME* s, FRAME* const* d, ZV_U32 n, const ASPECT* a) {
    std::vector<FRAME> gathered(n);
    for (ZV_U32 i = 0; i < n; ++i)
        gathered[i] = *d[i];
    return call(api, -1, none, s, array(gathered.data(), n), n, a);
}
int32_t ivps::ZV_IVPS_CropResizeV4(API api, const FRAME* s, FRAME* d, const ASPECT* a, const ZV_IVPS_SCALE_STEP_T* st) {
    return call(api, -1, std::make_tuple(d), s, d, a, st);
}
int32_t ivps::ZV_IVPS_AlphaBlending(API api, const FRAME* s, const FRAME* o, ZV_IVPS_POINT_T at, ZV_U8 alpha, FRAME* d) {
    return call(api, -1, std::make_tuple(d), s, o, at, alpha, d);
}
int32_t ivps::ZV_IVPS_AlphaBlendingV2(API api, const FRAME* s, const FRAME* o, ZV_IVPS_POINT_T at,
                                      const ZV_IVPS_ALPHA_LUT_T* lut, FRAME* d) {
    return call(api, -1, std::make_tuple(d), s, o, at, lut, d);
}
int32_t ivps::ZV_IVPS_AlphaBlendingV3(API api, const FRAME* s, const ZV_OVERLAY_T* o, FRAME* d) {
    return call(api, -1, std::make_tuple(d), s, o, d);
}
int32_t ivps::ZV_IVPS_DrawOsd(API api, const FRAME* f, const ZV_OSD_BMP_ATTR_T* bmps, ZV_U32 n) {
    return call(api, -1, none, f, array(bmps, n), n);
}
int32_t ivps::ZV_IVPS_DrawMosaic(API api, const FRAME* f, const ZV_IVPS_RGN_MOSAIC_T* mosaics, ZV_U32 n) {
    return call(api, -1, none, f, array(mosaics, n), n);
}
int32_t ivps::ZV_IVPS_SetScaleCoefLevel(API api, const ZV_IVPS_SCALE_RANGE_T* r, const ZV_IVPS_SCALE_COEF_LEVEL_T* c) {
    return call(api, -1, none, r, c);
}
int32_t ivps::ZV_IVPS_GetScaleCoefLevel(API api, const ZV_IVPS_SCALE_RANGE_T* r, ZV_IVPS_SCALE_COEF_LEVEL_T* c) {
    return call(api, -1, std::make_tuple(c), r);
}
int32_t ivps::ZV_IVPS_DrawPoints(API api, const ZV_IVPS_RGN_CANVAS_INFO_T* c, ZV_IVPS_GDI_ATTR_T g,
                                 const ZV_IVPS_POINT_T* pts, ZV_U32 n) {
    return call(api, -1, none, c, g, array(pts, n), n);
}
// A GDC work's type as the caller's integer: the card refuses one outside the enumeration.
int32_t gdc_type_of(const ZV_IVPS_GDC_ATTR_T* a) {
    int32_t type = -1;
    if (a) std::memcpy(&type, &a->eGdcType, sizeof type);
    return type;
}

// The user map travels as the third element: the mesh's bytes for the user-map type, else empty.
int32_t ivps::ZV_IVPS_GdcWorkAttrSet(GDC_HANDLE h, const ZV_IVPS_GDC_ATTR_T* a) {
    pkg::uint8_array map{};
    if (gdc_type_of(a) == ZV_IVPS_GDC_MAP_USER)
        map = proxy::blob(a->tMapUserAttr.pUserMap, ZV_IVPS_GDC_USER_MAP_SIZE(a));
    return call(API::ZV_IVPS_GdcWorkAttrSet, -1, none, h, a, map);
}

}  // namespace ivps
}  // namespace quil

using quil::ivps::API;
using quil::ivps::ASPECT;
using quil::ivps::FRAME;
using quil::ivps::ivps;

namespace {

template <class F, class... P>
ZV_S32 run(const char* fn, int line, F&& body, const P*... pointers) {
    return quil::proxy::exported<ivps>("ivps", fn, line, std::forward<F>(body), pointers...);
}

// An array argument of n records: null with a non-zero count is a nil pointer, a byte size beyond
// 32 bits is refused; 0 when it may be sent.
template <class T>
ZV_S32 array_check(const char* fn, int line, const T* p, ZV_U32 n, size_t record = sizeof(T)) {
    if (n != 0 && p == nullptr) {
        quil::proxy::export_error("ivps", fn, line, "nil pointer");
        return quil::ivps::nil;
    }
    if (static_cast<uint64_t>(n) * record > UINT32_MAX) {
        quil::proxy::export_error("ivps", fn, line, "count too large");
        return quil::ivps::too_large;
    }
    return 0;
}
// A destination array: also each of its first n entries.
ZV_S32 dst_check(const char* fn, int line, FRAME* const* d, ZV_U32 n) {
    if (ZV_S32 rc = array_check(fn, line, d, n, sizeof(FRAME)))
        return rc;
    for (ZV_U32 i = 0; i < n; ++i)
        if (d[i] == nullptr) {
            quil::proxy::export_error("ivps", fn, line, "nil pointer");
            return quil::ivps::nil;
        }
    return 0;
}

template <class... Outs, class... Ins>
ZV_S32 fwd(ivps& d, API api, int32_t timeout, std::tuple<Outs*...> outs, Ins... ins) {
    return d.forward(api, timeout, outs, ins...);
}
const std::tuple<> none{};

// The pointers in parameter order (TDP tests the box array too; VPP and VGP only with a non-zero
// count), then the arrays.
ZV_S32 crop_resize_v2(const char* fn, int line, API api, bool test_boxes, const FRAME* s, const ZV_IVPS_RECT_T* boxes,
                      ZV_U32 n, FRAME** dst, const ASPECT* a) {
    const bool boxes_nil = !boxes && (test_boxes || n != 0);
    if (!s || boxes_nil || !dst || !a) {
        quil::proxy::export_error("ivps", fn, line, "nil pointer");
        return quil::ivps::nil;
    }
    if (ZV_S32 rc = array_check(fn, line, boxes, n))
        return rc;
    if (ZV_S32 rc = dst_check(fn, line, dst, n))
        return rc;
    return run(fn, line, [&](ivps& d) { return d.ZV_IVPS_CropResizeV2(api, s, boxes, n, dst, a); });
}

}  // namespace

#define IVPS_ID(name) API::ZV_IVPS_##name

extern "C" {

// ---- groups, pipelines and channels ----
ZV_S32 QUIL_IVPS_Init(ZV_VOID) {
    return run(__func__, __LINE__, [](ivps& d) { return fwd(d, IVPS_ID(Init), -1, none); });
}
ZV_S32 QUIL_IVPS_Deinit(ZV_VOID) {
    return run(__func__, __LINE__, [](ivps& d) { return fwd(d, IVPS_ID(Deinit), -1, none); });
}
ZV_S32 QUIL_IVPS_CreateGrp(IVPS_GRP g, const ZV_IVPS_GRP_ATTR_T* a) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(CreateGrp), -1, none, g, a); }, a);
}
ZV_S32 QUIL_IVPS_CreateGrpEx(IVPS_GRP* g, const ZV_IVPS_GRP_ATTR_T* a) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(CreateGrpEx), -1, std::make_tuple(g), a); }, g, a);
}
ZV_S32 QUIL_IVPS_DestoryGrp(IVPS_GRP g) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(DestoryGrp), -1, none, g); });
}
ZV_S32 QUIL_IVPS_SetPipelineAttr(IVPS_GRP g, const ZV_IVPS_PIPELINE_ATTR_T* a) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(SetPipelineAttr), -1, none, g, a); }, a);
}
ZV_S32 QUIL_IVPS_GetPipelineAttr(IVPS_GRP g, ZV_IVPS_PIPELINE_ATTR_T* a) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(GetPipelineAttr), -1, std::make_tuple(a), g); }, a);
}
ZV_S32 QUIL_IVPS_StartGrp(IVPS_GRP g) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(StartGrp), -1, none, g); });
}
ZV_S32 QUIL_IVPS_StopGrp(IVPS_GRP g) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(StopGrp), -1, none, g); });
}
ZV_S32 QUIL_IVPS_EnableChn(IVPS_GRP g, IVPS_CHN c) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(EnableChn), -1, none, g, c); });
}
ZV_S32 QUIL_IVPS_DisableChn(IVPS_GRP g, IVPS_CHN c) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(DisableChn), -1, none, g, c); });
}
ZV_S32 QUIL_IVPS_SetGrpLDCAttr(IVPS_GRP g, IVPS_FILTER f, const ZV_IVPS_LDC_ATTR_T* a) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(SetGrpLDCAttr), -1, none, g, f, a); }, a);
}
ZV_S32 QUIL_IVPS_GetGrpLDCAttr(IVPS_GRP g, IVPS_FILTER f, ZV_IVPS_LDC_ATTR_T* a) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(GetGrpLDCAttr), -1, std::make_tuple(a), g, f); }, a);
}
ZV_S32 QUIL_IVPS_SetChnLDCAttr(IVPS_GRP g, IVPS_CHN c, IVPS_FILTER f, const ZV_IVPS_LDC_ATTR_T* a) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(SetChnLDCAttr), -1, none, g, c, f, a); }, a);
}
ZV_S32 QUIL_IVPS_GetChnLDCAttr(IVPS_GRP g, IVPS_CHN c, IVPS_FILTER f, ZV_IVPS_LDC_ATTR_T* a) {
    return run(__func__, __LINE__,
               [&](ivps& d) { return fwd(d, IVPS_ID(GetChnLDCAttr), -1, std::make_tuple(a), g, c, f); }, a);
}
ZV_S32 QUIL_IVPS_SetGrpPoolAttr(IVPS_GRP g, const ZV_IVPS_POOL_ATTR_T* a) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(SetGrpPoolAttr), -1, none, g, a); }, a);
}
ZV_S32 QUIL_IVPS_SetChnPoolAttr(IVPS_GRP g, IVPS_CHN c, const ZV_IVPS_POOL_ATTR_T* a) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(SetChnPoolAttr), -1, none, g, c, a); }, a);
}
ZV_S32 QUIL_IVPS_SetGrpUserFRC(IVPS_GRP g, const ZV_IVPS_USER_FRAME_RATE_CTRL_T* a) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(SetGrpUserFRC), -1, none, g, a); }, a);
}
ZV_S32 QUIL_IVPS_SetChnUserFRC(IVPS_GRP g, IVPS_CHN c, const ZV_IVPS_USER_FRAME_RATE_CTRL_T* a) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(SetChnUserFRC), -1, none, g, c, a); }, a);
}
ZV_S32 QUIL_IVPS_SetGrpCrop(IVPS_GRP g, const ZV_IVPS_CROP_INFO_T* a) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(SetGrpCrop), -1, none, g, a); }, a);
}
ZV_S32 QUIL_IVPS_GetGrpCrop(IVPS_GRP g, ZV_IVPS_CROP_INFO_T* a) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(GetGrpCrop), -1, std::make_tuple(a), g); }, a);
}
ZV_S32 QUIL_IVPS_SetChnAttr(IVPS_GRP g, IVPS_CHN c, IVPS_FILTER f, const ZV_IVPS_CHN_ATTR_T* a) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(SetChnAttr), -1, none, g, c, f, a); }, a);
}
ZV_S32 QUIL_IVPS_GetChnAttr(IVPS_GRP g, IVPS_CHN c, IVPS_FILTER f, ZV_IVPS_CHN_ATTR_T* a) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(GetChnAttr), -1, std::make_tuple(a), g, c, f); }, a);
}
ZV_S32 QUIL_IVPS_EnableBackupFrame(IVPS_GRP g, ZV_U8 depth) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(EnableBackupFrame), -1, none, g, depth); });
}
ZV_S32 QUIL_IVPS_DisableBackupFrame(IVPS_GRP g) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(DisableBackupFrame), -1, none, g); });
}
ZV_S32 QUIL_IVPS_ResetGrp(IVPS_GRP g) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(ResetGrp), -1, none, g); });
}
ZV_S32 QUIL_IVPS_GetEngineDutyCycle(ZV_IVPS_DUTY_CYCLE_ATTR_T* a) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(GetEngineDutyCycle), -1, std::make_tuple(a), a); }, a);
}

// ---- frames ----
ZV_S32 QUIL_IVPS_SendFrame(IVPS_GRP g, const ZV_VIDEO_FRAME_T* f, ZV_S32 ms) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(SendFrame), ms, none, g, f, ms); }, f);
}
ZV_S32 QUIL_IVPS_GetChnFrame(IVPS_GRP g, IVPS_CHN c, ZV_VIDEO_FRAME_T* f, ZV_S32 ms) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(GetChnFrame), ms, std::make_tuple(f), g, c, ms); }, f);
}
ZV_S32 QUIL_IVPS_ReleaseChnFrame(IVPS_GRP g, IVPS_CHN c, const ZV_VIDEO_FRAME_T* f) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(ReleaseChnFrame), -1, none, g, c, f); }, f);
}
ZV_S32 QUIL_IVPS_GetGrpFrame(IVPS_GRP g, ZV_VIDEO_FRAME_T* f, ZV_S32 ms) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(GetGrpFrame), ms, std::make_tuple(f), g, ms); }, f);
}
ZV_S32 QUIL_IVPS_ReleaseGrpFrame(IVPS_GRP g, const ZV_VIDEO_FRAME_T* f) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(ReleaseGrpFrame), -1, none, g, f); }, f);
}
ZV_S32 QUIL_IVPS_GetChnFd(IVPS_GRP g, IVPS_CHN c) {
    return run(__func__, __LINE__, [&](ivps& d) { return d.ZV_IVPS_GetChnFd(g, c); });
}
ZV_S32 QUIL_IVPS_GetDebugFifoFrame(IVPS_GRP g, ZV_VIDEO_FRAME_T* f) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(GetDebugFifoFrame), -1, std::make_tuple(f), g); }, f);
}
ZV_S32 QUIL_IVPS_ReleaseDebugFifoFrame(IVPS_GRP g, const ZV_VIDEO_FRAME_T* f) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(ReleaseDebugFifoFrame), -1, none, g, f); }, f);
}
ZV_S32 QUIL_IVPS_CloseAllFd(ZV_VOID) {
    return run(__func__, __LINE__, [](ivps& d) { return d.ZV_IVPS_CloseAllFd(); });
}

// ---- regions and drawing ----
IVPS_RGN_HANDLE QUIL_IVPS_RGN_Create(ZV_VOID) {
    return quil::proxy::exported_value<ivps, IVPS_RGN_HANDLE>("ivps", __func__, __LINE__, -1,
                                                              [](ivps& d) { return d.ZV_IVPS_RGN_Create(); });
}
ZV_S32 QUIL_IVPS_RGN_Destroy(IVPS_RGN_HANDLE h) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(RGN_Destroy), -1, none, h); });
}
ZV_S32 QUIL_IVPS_RGN_AttachToFilter(IVPS_RGN_HANDLE h, IVPS_GRP g, IVPS_FILTER f) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(RGN_AttachToFilter), -1, none, h, g, f); });
}
ZV_S32 QUIL_IVPS_RGN_DetachFromFilter(IVPS_RGN_HANDLE h, IVPS_GRP g, IVPS_FILTER f) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(RGN_DetachFromFilter), -1, none, h, g, f); });
}
ZV_S32 QUIL_IVPS_RGN_Update(IVPS_RGN_HANDLE h, const ZV_IVPS_RGN_DISP_GROUP_T* disp) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(RGN_Update), -1, none, h, disp); }, disp);
}
ZV_S32 QUIL_IVPS_DrawLine(const ZV_IVPS_RGN_CANVAS_INFO_T* c, ZV_IVPS_GDI_ATTR_T g, const ZV_IVPS_POINT_T p[], ZV_U32 n) {
    if (c)
        if (ZV_S32 rc = array_check(__func__, __LINE__, p, n))
            return rc;
    return run(__func__, __LINE__, [&](ivps& d) { return d.ZV_IVPS_DrawPoints(IVPS_ID(DrawLine), c, g, p, n); }, c);
}
ZV_S32 QUIL_IVPS_DrawPolygon(const ZV_IVPS_RGN_CANVAS_INFO_T* c, ZV_IVPS_GDI_ATTR_T g, const ZV_IVPS_POINT_T p[], ZV_U32 n) {
    if (c)
        if (ZV_S32 rc = array_check(__func__, __LINE__, p, n))
            return rc;
    return run(__func__, __LINE__, [&](ivps& d) { return d.ZV_IVPS_DrawPoints(IVPS_ID(DrawPolygon), c, g, p, n); }, c);
}
ZV_S32 QUIL_IVPS_DrawRect(const ZV_IVPS_RGN_CANVAS_INFO_T* c, ZV_IVPS_GDI_ATTR_T g, ZV_IVPS_RECT_T r) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(DrawRect), -1, none, c, g, r); }, c);
}

// ---- one-shot engine operations ----
ZV_S32 QUIL_IVPS_CmmCopyTdp(ZV_U64 s, ZV_U64 t, ZV_U64 n) {
    return run(__func__, __LINE__, [&](ivps& d) { return d.ZV_IVPS_CmmCopy(IVPS_ID(CmmCopyTdp), s, t, n); });
}
ZV_S32 QUIL_IVPS_CmmCopyVpp(ZV_U64 s, ZV_U64 t, ZV_U64 n) {
    return run(__func__, __LINE__, [&](ivps& d) { return d.ZV_IVPS_CmmCopy(IVPS_ID(CmmCopyVpp), s, t, n); });
}
ZV_S32 QUIL_IVPS_CmmCopyVgp(ZV_U64 s, ZV_U64 t, ZV_U64 n) {
    return run(__func__, __LINE__, [&](ivps& d) { return d.ZV_IVPS_CmmCopy(IVPS_ID(CmmCopyVgp), s, t, n); });
}
ZV_S32 QUIL_IVPS_FlipAndRotationTdp(const FRAME* s, ZV_IVPS_CHN_FLIP_MODE_E m, ZV_IVPS_ROTATION_E r, FRAME* t) {
    return run(__func__, __LINE__,
               [&](ivps& d) { return d.ZV_IVPS_FlipAndRotation(IVPS_ID(FlipAndRotationTdp), s, m, r, t); }, s,
               static_cast<const FRAME*>(t));
}
#define IVPS_CSC(name)                                                                                                 \
    ZV_S32 QUIL_IVPS_##name(const FRAME* s, FRAME* t) {                                                               \
        return run(__func__, __LINE__, [&](ivps& d) { return d.ZV_IVPS_Csc(IVPS_ID(name), s, t); }, s,              \
                   static_cast<const FRAME*>(t));                                                                     \
    }
IVPS_CSC(CscTdp)
IVPS_CSC(CscVpp)
IVPS_CSC(CscVgp)
#undef IVPS_CSC
#define IVPS_CROP_RESIZE(name)                                                                                         \
    ZV_S32 QUIL_IVPS_##name(const FRAME* s, FRAME* t, const ASPECT* a) {                                              \
        return run(__func__, __LINE__, [&](ivps& d) { return d.ZV_IVPS_CropResize(IVPS_ID(name), s, t, a); }, s,     \
                   static_cast<const FRAME*>(t), a);                                                                  \
    }
IVPS_CROP_RESIZE(CropResizeTdp)
IVPS_CROP_RESIZE(CropResizeVpp)
IVPS_CROP_RESIZE(CropResizeVgp)
#undef IVPS_CROP_RESIZE
ZV_S32 QUIL_IVPS_CropResizeV2Tdp(const FRAME* s, const ZV_IVPS_RECT_T b[], ZV_U32 n, FRAME* t[], const ASPECT* a) {
    return crop_resize_v2(__func__, __LINE__, IVPS_ID(CropResizeV2Tdp), true, s, b, n, t, a);
}
ZV_S32 QUIL_IVPS_CropResizeV2Vpp(const FRAME* s, const ZV_IVPS_RECT_T b[], ZV_U32 n, FRAME* t[], const ASPECT* a) {
    return crop_resize_v2(__func__, __LINE__, IVPS_ID(CropResizeV2Vpp), false, s, b, n, t, a);
}
ZV_S32 QUIL_IVPS_CropResizeV2Vgp(const FRAME* s, const ZV_IVPS_RECT_T b[], ZV_U32 n, FRAME* t[], const ASPECT* a) {
    return crop_resize_v2(__func__, __LINE__, IVPS_ID(CropResizeV2Vgp), false, s, b, n, t, a);
}
ZV_S32 QUIL_IVPS_CropResizeV3Vpp(const FRAME* s, FRAME* t[], ZV_U32 n, const ASPECT* a) {
    if (s && t && a)
        if (ZV_S32 rc = dst_check(__func__, __LINE__, t, n))
            return rc;
    return run(__func__, __LINE__, [&](ivps& d) { return d.ZV_IVPS_CropResizeV3(IVPS_ID(CropResizeV3Vpp), s, t, n, a); },
               s, static_cast<const FRAME* const*>(t), a);
}
ZV_S32 QUIL_IVPS_CropResizeV4Vgp(const FRAME* s, FRAME* t, const ASPECT* a, const ZV_IVPS_SCALE_STEP_T* st) {
    return run(__func__, __LINE__, [&](ivps& d) { return d.ZV_IVPS_CropResizeV4(IVPS_ID(CropResizeV4Vgp), s, t, a, st); },
               s, static_cast<const FRAME*>(t), a, st);
}
ZV_S32 QUIL_IVPS_AlphaBlendingTdp(const FRAME* s, const FRAME* o, ZV_IVPS_POINT_T at, ZV_U8 alpha, FRAME* t) {
    return run(__func__, __LINE__,
               [&](ivps& d) { return d.ZV_IVPS_AlphaBlending(IVPS_ID(AlphaBlendingTdp), s, o, at, alpha, t); }, s, o,
               static_cast<const FRAME*>(t));
}
ZV_S32 QUIL_IVPS_AlphaBlendingVgp(const FRAME* s, const FRAME* o, ZV_IVPS_POINT_T at, ZV_U8 alpha, FRAME* t) {
    return run(__func__, __LINE__,
               [&](ivps& d) { return d.ZV_IVPS_AlphaBlending(IVPS_ID(AlphaBlendingVgp), s, o, at, alpha, t); }, s, o,
               static_cast<const FRAME*>(t));
}
ZV_S32 QUIL_IVPS_AlphaBlendingV2Vgp(const FRAME* s, const FRAME* o, ZV_IVPS_POINT_T at, const ZV_IVPS_ALPHA_LUT_T* lut,
                                    FRAME* t) {
    return run(__func__, __LINE__,
               [&](ivps& d) { return d.ZV_IVPS_AlphaBlendingV2(IVPS_ID(AlphaBlendingV2Vgp), s, o, at, lut, t); }, s, o,
               lut, static_cast<const FRAME*>(t));
}
ZV_S32 QUIL_IVPS_AlphaBlendingV3Tdp(const FRAME* s, const ZV_OVERLAY_T* o, FRAME* t) {
    return run(__func__, __LINE__, [&](ivps& d) { return d.ZV_IVPS_AlphaBlendingV3(IVPS_ID(AlphaBlendingV3Tdp), s, o, t); },
               s, o, static_cast<const FRAME*>(t));
}
ZV_S32 QUIL_IVPS_AlphaBlendingV3Vgp(const FRAME* s, const ZV_OVERLAY_T* o, FRAME* t) {
    return run(__func__, __LINE__, [&](ivps& d) { return d.ZV_IVPS_AlphaBlendingV3(IVPS_ID(AlphaBlendingV3Vgp), s, o, t); },
               s, o, static_cast<const FRAME*>(t));
}
#define IVPS_DRAW(name, member, T)                                                                                     \
    ZV_S32 QUIL_IVPS_##name(const FRAME* f, const T items[], ZV_U32 n) {                                              \
        if (f)                                                                                                        \
            if (ZV_S32 rc = array_check(__func__, __LINE__, items, n))                                                \
                return rc;                                                                                            \
        return run(__func__, __LINE__, [&](ivps& d) { return d.member(IVPS_ID(name), f, items, n); }, f);            \
    }
IVPS_DRAW(DrawOsdTdp, ZV_IVPS_DrawOsd, ZV_OSD_BMP_ATTR_T)
IVPS_DRAW(DrawOsdVgp, ZV_IVPS_DrawOsd, ZV_OSD_BMP_ATTR_T)
IVPS_DRAW(DrawMosaicTdp, ZV_IVPS_DrawMosaic, ZV_IVPS_RGN_MOSAIC_T)
IVPS_DRAW(DrawMosaicVpp, ZV_IVPS_DrawMosaic, ZV_IVPS_RGN_MOSAIC_T)
IVPS_DRAW(DrawMosaicVgp, ZV_IVPS_DrawMosaic, ZV_IVPS_RGN_MOSAIC_T)
#undef IVPS_DRAW
ZV_S32 QUIL_IVPS_SetScaleCoefLevelVpp(const ZV_IVPS_SCALE_RANGE_T* r, const ZV_IVPS_SCALE_COEF_LEVEL_T* c) {
    return run(__func__, __LINE__, [&](ivps& d) { return d.ZV_IVPS_SetScaleCoefLevel(IVPS_ID(SetScaleCoefLevelVpp), r, c); },
               r, c);
}
ZV_S32 QUIL_IVPS_GetScaleCoefLevelVpp(const ZV_IVPS_SCALE_RANGE_T* r, ZV_IVPS_SCALE_COEF_LEVEL_T* c) {
    return run(__func__, __LINE__, [&](ivps& d) { return d.ZV_IVPS_GetScaleCoefLevel(IVPS_ID(GetScaleCoefLevelVpp), r, c); },
               r, static_cast<const ZV_IVPS_SCALE_COEF_LEVEL_T*>(c));
}
ZV_S32 QUIL_IVPS_SetScaleCoefLevelVgp(const ZV_IVPS_SCALE_RANGE_T* r, const ZV_IVPS_SCALE_COEF_LEVEL_T* c) {
    return run(__func__, __LINE__, [&](ivps& d) { return d.ZV_IVPS_SetScaleCoefLevel(IVPS_ID(SetScaleCoefLevelVgp), r, c); },
               r, c);
}
ZV_S32 QUIL_IVPS_GetScaleCoefLevelVgp(const ZV_IVPS_SCALE_RANGE_T* r, ZV_IVPS_SCALE_COEF_LEVEL_T* c) {
    return run(__func__, __LINE__, [&](ivps& d) { return d.ZV_IVPS_GetScaleCoefLevel(IVPS_ID(GetScaleCoefLevelVgp), r, c); },
               r, static_cast<const ZV_IVPS_SCALE_COEF_LEVEL_T*>(c));
}

// ---- dewarp, pyramid, GDC work and fisheye queries ----
ZV_S32 QUIL_IVPS_Dewarp(const FRAME* s, FRAME* t, const ZV_IVPS_DEWARP_ATTR_T* a) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(Dewarp), -1, std::make_tuple(t), s, t, a); }, s,
               static_cast<const FRAME*>(t), a);
}
ZV_S32 QUIL_PyraLite_Gen(const ZV_PYRA_FRAME_T* s, ZV_PYRA_FRAME_T* t, ZV_BOOL mask) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, API::ZV_PyraLite_Gen, -1, std::make_tuple(t), s, t, mask); },
               s, static_cast<const ZV_PYRA_FRAME_T*>(t));
}
ZV_S32 QUIL_PyraLite_Rcn(const ZV_PYRA_FRAME_T* s, ZV_PYRA_FRAME_T* t, ZV_BOOL bottom) {
    return run(__func__, __LINE__,
               [&](ivps& d) { return fwd(d, API::ZV_PyraLite_Rcn, -1, std::make_tuple(t), s, t, bottom); }, s,
               static_cast<const ZV_PYRA_FRAME_T*>(t));
}
ZV_S32 QUIL_IVPS_GdcWorkCreate(GDC_HANDLE* h) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(GdcWorkCreate), -1, std::make_tuple(h)); },
               static_cast<const GDC_HANDLE*>(h));
}
ZV_S32 QUIL_IVPS_GdcWorkAttrSet(GDC_HANDLE h, const ZV_IVPS_GDC_ATTR_T* a) {
    if (a && quil::ivps::gdc_type_of(a) == ZV_IVPS_GDC_MAP_USER &&
        array_check(__func__, __LINE__, a->tMapUserAttr.pUserMap, ZV_IVPS_GDC_USER_MAP_SIZE(a), 1) != 0)
        return quil::ivps::nil;
    return run(__func__, __LINE__, [&](ivps& d) { return d.ZV_IVPS_GdcWorkAttrSet(h, a); }, a);
}
ZV_S32 QUIL_IVPS_GdcWorkRun(GDC_HANDLE h, const FRAME* s, FRAME* t) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(GdcWorkRun), -1, std::make_tuple(t), h, s, t); }, s,
               static_cast<const FRAME*>(t));
}
ZV_S32 QUIL_IVPS_GdcWorkDestroy(GDC_HANDLE h) {
    return run(__func__, __LINE__, [&](ivps& d) { return fwd(d, IVPS_ID(GdcWorkDestroy), -1, none, h); });
}
ZV_S32 QUIL_IVPS_FisheyePointQueryDst2Src(ZV_IVPS_POINT_NICE_T* out, const ZV_IVPS_POINT_NICE_T* in, ZV_U16 w, ZV_U16 h,
                                          ZV_U8 idx, const ZV_IVPS_FISHEYE_ATTR_T* a) {
    return run(__func__, __LINE__,
               [&](ivps& d) { return fwd(d, IVPS_ID(FisheyePointQueryDst2Src), -1, std::make_tuple(out), in, w, h, idx, a); },
               static_cast<const ZV_IVPS_POINT_NICE_T*>(out), in, a);
}
ZV_S32 QUIL_IVPS_FisheyePointQuerySrc2Dst(ZV_IVPS_POINT_NICE_T* out, const ZV_IVPS_POINT_NICE_T* in, ZV_U16 w, ZV_U16 h,
                                          ZV_U8 idx, const ZV_IVPS_FISHEYE_ATTR_T* a) {
    return run(__func__, __LINE__,
               [&](ivps& d) { return fwd(d, IVPS_ID(FisheyePointQuerySrc2Dst), -1, std::make_tuple(out), in, w, h, idx, a); },
               static_cast<const ZV_IVPS_POINT_NICE_T*>(out), in, a);
}

}  // extern "C"
