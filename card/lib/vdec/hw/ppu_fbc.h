/* Common configuration registers of a codec instance and the frame-buffer-compression
 * settings of compressed post-processor units. */
#ifndef ZV_VDEC_PPU_FBC_H
#define ZV_VDEC_PPU_FBC_H

#include "ppu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_FBC_CMD_WORDS 21u
#define ZV_FBC_CMD_BUF_WORDS 15u /* words 0..14 go into the command buffer */

typedef struct {
    ZV_U32 word[ZV_FBC_CMD_WORDS];
} FbcCmdWords;

ZV_S32 ZV_FbcCfgCheck(ZV_U32 afbc_mode, ZV_U32 level, ZV_U32 pixel_width, ZV_U32 unit);
/* Command-buffer mode: fills the compression words of the three units; -1 on a failed check. */
ZV_S32 ZV_PP_FbcCfg_Load(ZV_U32 cmdbuf_id, const PpUnitIntConfig* units, FbcCmdWords* words);
/* Register mode: one driver request per enabled compressed unit with an output address; 0, or
 * -1 on a failed check or request. */
struct DARUDEDWL;
ZV_S32 ZV_DWL_PpFbcCfg_Glb(struct DARUDEDWL* instance, const PpUnitIntConfig* units, ZV_U32 core);
/* Before a picture whose units compress: their settings through ZV_DWL_PpFbcCfg_Glb on `core`
 * (register mode) or ZV_PP_FbcCfg_Load into `words` for command buffer `cmdbuf_id` (`vcmd`);
 * nothing for a picture without a compressing unit. 0, or the failure logged. */
ZV_S32 ZV_PP_FbcCfg_Picture(struct DARUDEDWL* instance, ZV_U32 vcmd, ZV_U32 core, ZV_U32 cmdbuf_id,
                            const PpUnitIntConfig* units, FbcCmdWords* words);
/* The stream-independent fields of a register image; codec 5 HEVC, 6 H.264, 11 JPEG. */
ZV_VOID SetCommonConfigRegs(ZV_U32* image, ZV_U32 codec);

#ifdef __cplusplus
}
#endif

#endif
