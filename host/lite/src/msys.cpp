// quillite::msys: card modules up in a fixed order, down in reverse; the decoder clock.
#include "quillite/msys.hpp"

#include <cstdio>
#include <cstring>

#include "log.hpp"
#include "quil_rt_api.h"
#include "quil_sys_api.h"

namespace quillite {

namespace {
constexpr const char* k_tag = "quillite-link";
constexpr int32_t k_clk_cmd_timeout_ms = 10000;
}  // namespace

// Each module that comes up pushes its own shutdown call onto m_deinits, and a later failure runs
// deinit() to take down just those that had succeeded. The module that failed is not on the list,
// so its shutdown is not called.
int32_t msys::init(const msys_attr& attr) {
    int32_t rc = QUIL_SYS_Init();
    if (rc != 0)
        return rc;
    m_deinits.emplace_back([] { return QUIL_SYS_Deinit(); });

    const bool vdec = attr.modules & MODULE_VDEC, jdec = attr.modules & MODULE_JDEC;
    if (vdec || jdec) {
        ZV_VDEC_MOD_ATTR_T mod{};
        mod.u32MaxGroupCount = attr.vdec_grp_num;
        mod.bVdecMc = ZV_FALSE;
        mod.VdecVirtChn = 0;
        // Picks the module selector from the two request bits: 0 for both decoders, 1 for video
        // only, 2 for JPEG only. The enclosing condition rules out neither.
        mod.enDecModule = vdec && jdec ? 0 : vdec ? 1 : 2;
        // The clock is set before the decoder module comes up and only when video decoding is
        // requested. Its result is dropped, so a failed clock change does not fail init().
        if (vdec)
            (void)set_vdec_clk(attr.vdec_clk);
        rc = QUIL_VDEC_Init(&mod);
        if (rc != 0) {
            deinit();
            return rc;
        }
        m_deinits.emplace_back([] { return QUIL_VDEC_Deinit(); });
    }
    const bool venc = attr.modules & MODULE_VENC, jenc = attr.modules & MODULE_JENC;
    if (venc || jenc) {
        ZV_VENC_MOD_ATTR_T mod{};
        mod.enVencType = venc && jenc ? ZV_VENC_MULTI_ENCODER : venc ? ZV_VENC_VIDEO_ENCODER : ZV_VENC_JPEG_ENCODER;
        mod.stModThdAttr.u32TotalThreadNum = attr.venc_thread_num;
        rc = QUIL_VENC_Init(&mod);
        if (rc != 0) {
            deinit();
            return rc;
        }
        m_deinits.emplace_back([] { return QUIL_VENC_Deinit(); });
    }
    if (attr.modules & MODULE_IVPS) {
        rc = QUIL_IVPS_Init();
        if (rc != 0) {
            deinit();
            return rc;
        }
        m_deinits.emplace_back([] { return QUIL_IVPS_Deinit(); });
    }
    return 0;
}

// Runs the recorded shutdowns from last to first, ignoring their results so that one failure does
// not block the rest. The list ends up empty, which makes a second call do nothing.
int32_t msys::deinit() {
    while (!m_deinits.empty()) {
        (void)m_deinits.back()();
        m_deinits.pop_back();
    }
    return 0;
}

int32_t msys::set_vdec_clk(ZV_VDEC_HWCLK_E clk) {
    // Value 1 selects 500 MHz and 2 selects 400 MHz; any other value falls back to 624 MHz.
    const unsigned hz = clk == 1 ? 500000000u : clk == 2 ? 400000000u : 624000000u;
    char cmd[128];
    std::memset(cmd, 0, sizeof cmd);
    // snprintf bounds the text to the buffer; with a nine-digit rate the command takes 97
    // characters plus the terminator, well within 128.
    std::snprintf(cmd, sizeof cmd,
                  "echo %u > /sys/devices/platform/soc/19000000.vdec/devfreq/19000000.vdec/userspace/set_freq", hz);
    return quilrtControlExecuteShellCmd(cmd, nullptr, 0, nullptr, k_clk_cmd_timeout_ms);
}

}  // namespace quillite
