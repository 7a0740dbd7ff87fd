// Common configuration registers and the compression words of compressed units.
#include "ppu_fbc.h"

#include "dwl.h"
#include "dwl_internal.h"
#include "vdec_log.h"

namespace {

// Checks the compression settings of the post-processor units and passes them on by one of two
// routes, and separately presets common fields of a register image. ZV_PP_FbcCfg_Picture chooses
// the route for a picture: with vcmd set, ZV_PP_FbcCfg_Load fills words for a command buffer;
// otherwise ZV_DWL_PpFbcCfg_Glb makes one driver request per unit. Both routes skip units that are
// disabled, not tiled or without an output address, run the others through ZV_FbcCfgCheck, and
// stop at the first failure. In both, chroma starts luma_size bytes after the unit's bus address.
constexpr ZV_U32 k_common_982 = 1;
constexpr ZV_U32 k_burst = 0x500000;

}  // namespace

// Accepts only mode 3, a pixel width of 8 or 10, and a level from 1 up to a limit set by the
// width: level 9 passes at width 10 but fails at width 8. Level 0 fails at both widths. The unit
// number serves the log messages only.
ZV_S32 ZV_FbcCfgCheck(ZV_U32 afbc_mode, ZV_U32 level, ZV_U32 pixel_width, ZV_U32 unit) {
    if (afbc_mode != 3) {
        VLOG_ERR("[ppu_id:%d] afbc_mode:%d", static_cast<int>(unit), static_cast<int>(afbc_mode));
        return -1;
    }
    if (pixel_width != 8 && pixel_width != 10) {
        VLOG_ERR("[ppu_id:%d] pixel_width:%d unsupport!", static_cast<int>(unit), static_cast<int>(pixel_width));
        return -1;
    }
    const ZV_U32 max_level = pixel_width == 8 ? 7 : 9;
    if (level == 0 || level > max_level) {
        VLOG_ERR("UNSUPPORT! fbc_complevel:%d. ppu_id:%d, pixel_width:%d", static_cast<int>(level),
                 static_cast<int>(unit), static_cast<int>(pixel_width));
        return -1;
    }
    return 0;
}

// Unit u owns words 5u to 5u+4, in the order luma high, luma low, chroma high, chroma low, level,
// so unit 2 starts at word 10. Its two flags go to words 15+u and 18+u, beyond the 15 words meant
// for the command buffer. A failed check returns at once and leaves the later units unwritten.
ZV_S32 ZV_PP_FbcCfg_Load(ZV_U32 id, const PpUnitIntConfig* units, FbcCmdWords* words) {
    if (!units || !words) {
        VLOG_ASSERT();
        return -1;
    }
    for (ZV_U32 u = 0; u < ZV_PPU_MAX_UNITS; ++u) {
        const PpUnitIntConfig& c = units[u];
        ZV_U32* w = &words->word[5 * u];
        words->word[15 + u] = c.enabled;
        words->word[18 + u] = c.tiled_e;
        // Clearing the five words keeps the addresses of an earlier picture from surviving when
        // the same words are reused and the unit no longer compresses.
        if (!c.enabled || !c.tiled_e) {
            for (int k = 0; k < 5; ++k) w[k] = 0;
            continue;
        }
        if (c.pp_bus_address == 0) {
            VLOG_INFO("[cmdbuf_id:%d][ppu_id:%d] pp_bus_address:%ld", static_cast<int>(id), static_cast<int>(u), 0L);
            continue;
        }
        w[4] = c.zv_fbc_complevel;
        const ZV_S32 rc = ZV_FbcCfgCheck(c.afbc_mode, c.zv_fbc_complevel, c.pixel_width, u);
        if (rc != 0) {
            VLOG_ERR("ZV_FbcCfgCheck fail. cmdbuf_id:%d, ppu_id:%d, pixel_width:%d", static_cast<int>(id),
                     static_cast<int>(u), static_cast<int>(c.pixel_width));
            return rc;
        }
        // The sum is made in 64 bits before the split, so a carry reaches the high word: luma
        // 0x1FFFFF000 with luma_size 0x2000 gives chroma 0x200001000, stored as 0x2 and 0x1000.
        const ZV_U64 luma = c.pp_bus_address, chroma = luma + c.luma_size;
        w[0] = static_cast<ZV_U32>(luma >> 32);
        w[1] = static_cast<ZV_U32>(luma);
        w[2] = static_cast<ZV_U32>(chroma >> 32);
        w[3] = static_cast<ZV_U32>(chroma);
        VLOG_DBG("[cmdbuf_id:%d][ppu_id:%d] pp_bus_address:0x%lx, pixel_width:%d, luma_offset:0x%x, chroma_offset:0x%x",
                 static_cast<int>(id), static_cast<int>(u), static_cast<unsigned long>(luma),
                 static_cast<int>(c.pixel_width), c.luma_offset, c.chroma_offset);
        VLOG_DBG("y_output_addr_h32:0x%x, y_output_addr_l32:0x%x, uv_output_addr_h32:0x%x, uv_output_addr_l32:0x%x",
                 w[0], w[1], w[2], w[3]);
        VLOG_DBG("zv_fbc_complevel:%d, pixel_width:%d", static_cast<int>(w[4]), static_cast<int>(c.pixel_width));
    }
    return 0;
}

// Each request carries one unit, so a failure at unit 1 returns after the request for unit 0 has
// already been made.
ZV_S32 ZV_DWL_PpFbcCfg_Glb(DARUDEDWL* instance, const PpUnitIntConfig* units, ZV_U32 core) {
    if (!instance || !units || core >= instance->num_cores) {
        VLOG_ASSERT();
        return -1;
    }
    for (ZV_U32 u = 0; u < ZV_PPU_MAX_UNITS; ++u) {
        const PpUnitIntConfig& c = units[u];
        if (!c.enabled) {
            VLOG_DBG("[ppu_id:%d] ppu_cfg->enabled:%d", static_cast<int>(u), static_cast<int>(c.enabled));
            continue;
        }
        if (!c.tiled_e) {
            VLOG_DBG("[ppu_id:%d] ppu_cfg->tiled_e:%d", static_cast<int>(u), static_cast<int>(c.tiled_e));
            continue;
        }
        if (!c.pp_bus_address) {
            VLOG_DBG("[%d][%d].pp_bus_address:%ld", static_cast<int>(core), static_cast<int>(u), 0L);
            continue;
        }
        const ZV_S32 rc = ZV_FbcCfgCheck(c.afbc_mode, c.zv_fbc_complevel, c.pixel_width, u);
        if (rc != 0) {
            VLOG_ERR("ZV_FbcCfgCheck fail. core_id:%d, ppu_id:%d, pixel_width:%d", static_cast<int>(core),
                     static_cast<int>(u), static_cast<int>(c.pixel_width));
            return rc;
        }
        // The braces zero the record first, so a field not assigned below reaches the driver as 0.
        GlbFbcCfgRecord rec{};
        rec.luma_bus = c.pp_bus_address;
        rec.chroma_bus = c.pp_bus_address + c.luma_size;
        rec.pixel_width = c.pixel_width;
        rec.level = c.zv_fbc_complevel;
        rec.core = core;
        rec.unit = u;
        rec.enable = 1;
        if (zv::vdec::dwl::request(instance->fd, ZV_VDEC_IOCS_GLB_FBC_CFG, &rec) < 0) {
            VLOG_CR("ioctl ZV_VDEC_IOCS_GLB_FBC_CFG failed core_id:%d, ppu_id:%d, pixel_width:%d",
                    static_cast<int>(core), static_cast<int>(u), static_cast<int>(c.pixel_width));
            return -1;
        }
        VLOG_DBG("[%d][%d] luma_offset:0x%x, chroma_offset:0x%x", static_cast<int>(core), static_cast<int>(u),
                 c.luma_offset, c.chroma_offset);
    }
    return 0;
}

ZV_S32 ZV_PP_FbcCfg_Picture(DARUDEDWL* instance, ZV_U32 vcmd, ZV_U32 core, ZV_U32 cmdbuf_id, const PpUnitIntConfig* units,
                            FbcCmdWords* words) {
    bool any = false;
    // Neither route tests for mode 0 before the check, which demands mode 3, so a picture whose
    // tiled units all have afbc_mode 0 has to be stopped here or it would fail. The units are read
    // before either route tests for null, so the pointer must be valid.
    for (ZV_U32 u = 0; u < ZV_PPU_MAX_UNITS; ++u) any = any || (units[u].enabled && units[u].tiled_e && units[u].afbc_mode);
    if (!any) return 0;
    const ZV_S32 rc = vcmd ? ZV_PP_FbcCfg_Load(cmdbuf_id, units, words) : ZV_DWL_PpFbcCfg_Glb(instance, units, core);
    if (rc != 0 && vcmd) VLOG_CR("ZV_PP_FbcCfg_Load ret:%d", rc);
    if (rc != 0 && !vcmd) VLOG_CR("ZV_PP_FbcCfg_Glb ret:%d", rc);
    return rc;
}

ZV_VOID SetCommonConfigRegs(ZV_U32* image, ZV_U32 codec) {
    if (!image) {
        VLOG_ASSERT();
        return;
    }
    const ZV_U32 v993 = codec == 11 ? 16 : 32;
    SetDecRegister(image, 20, 0);
    SetDecRegister(image, 21, 0);
    SetDecRegister(image, 22, 0);
    // Field 28 is read back from the image, so the caller has to set it before this call. Values
    // 12, 13, 16 and 17 put 0 into field 24, other values put 3.
    const ZV_U32 mode = GetDecRegister(image, 28);
    SetDecRegister(image, 24, (mode == 12 || mode == 13 || mode == 16 || mode == 17) ? 0 : 3);
    SetDecRegister(image, 992, 2);
    SetDecRegister(image, 993, v993);
    SetDecRegister(image, 988, 0);
    SetDecRegister(image, 980, 0);
    // The limit holds the field at 63 even if the constant is raised.
    SetDecRegister(image, 982, k_common_982 > 63 ? 63 : k_common_982);
    SetDecRegister(image, 15, 0);
    SetDecRegister(image, 59, 0);
    SetDecRegister(image, 60, 0);
    SetDecRegister(image, 25, 0);
    SetDecRegister(image, 989, 1);
    SetDecRegister(image, 990, 1);
    SetDecRegister(image, 1006, 0);
    SetDecRegister(image, 1005, 0);
    SetDecRegister(image, 1397, 1);
    SetDecRegister(image, 1398, k_burst);
    SetDecRegister(image, 1399, 1);
    SetDecRegister(image, 1400, k_burst);
    SetDecRegister(image, 1386, 1);
    // This is 64 below the value in fields 1398 and 1400: 0x500000 - 64 = 0x4FFFC0.
    SetDecRegister(image, 1387, k_burst - 64);
    SetDecRegister(image, 1403, 0);
    SetDecRegister(image, 1374, 64);
    SetDecRegister(image, 1373, 64);
    SetDecRegister(image, 1519, 0);
    SetDecRegister(image, 25, 0);
    SetDecRegister(image, 1521, 1);
    SetDecRegister(image, 993, v993);
    SetDecRegister(image, 1516, 0);
    SetDecRegister(image, 983, 0);
    SetDecRegister(image, 13, 1);
}
