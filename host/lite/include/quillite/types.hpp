#pragma once

// Records of the lite media pipeline shared by its wrappers, its dispatchers and the pipeline
// library: the module bits, the frame record handed to sinks and the wrapper attributes.

#include <cstdint>

#include "quil_ivps_api.h"
#include "quil_vdec_api.h"
#include "quil_venc_api.h"

// The decoder clock choice: 1 500 MHz, 2 400 MHz, anything else 624 MHz.
enum ZV_VDEC_HWCLK_E : int32_t {
    ZV_VDEC_HWCLK_624M = 0,
    ZV_VDEC_HWCLK_500M = 1,
    ZV_VDEC_HWCLK_400M = 2,
};
static_assert(sizeof(ZV_VDEC_HWCLK_E) == 4, "a 32-bit enum");

namespace quillite {

// Module bits of msys_attr::modules, also the producing module of a frame record.
enum module_bit : uint32_t {
    MODULE_VDEC = 1,
    MODULE_VENC = 2,
    MODULE_IVPS = 4,
    MODULE_JDEC = 8,
    MODULE_JENC = 16,
};

// The lite library's own error codes: 0x8230MMCC, MM the module id of the wrapped module.
constexpr int32_t lite_error(uint32_t mod, uint32_t code) {
    return static_cast<int32_t>(0x82300000u | (mod << 8) | code);
}

// ZV_FORMAT_YUV420_SEMIPLANAR (NV12), the format the pipelines move.
constexpr ZV_IMG_FORMAT_E FORMAT_NV12 = ZV_FORMAT_YUV420_SEMIPLANAR;

// One result of a channel as the dispatcher hands it to its sinks; valid during recv_frame.
struct quillite_frame {
    uint32_t module;  // module bit: 1 decoder, 2 encoder, 4 image processing
    int32_t grp;      // 0 for the encoder
    int32_t chn;
    union {
        ZV_VIDEO_FRAME_INFO_T frame_info;  // modules 1 and 4
        ZV_VENC_STREAM_T stream;           // module 2; pu8Addr points at the host copy
    };
};
static_assert(sizeof(ZV_VENC_STREAM_T) == 1200, "the stream record the encoder dispatcher copies");
static_assert(sizeof(ZV_VIDEO_FRAME_INFO_T) == 240, "the decoder's fetch record");
static_assert(sizeof(ZV_VIDEO_FRAME_T) == 232, "the image-processing fetch record");

struct quillite_vdec_chn_attr {
    uint32_t enable;
    uint32_t link;
    uint32_t crop_x, crop_y;
    uint32_t width, height;
    uint32_t compress_mode;
    uint32_t compress_level;
    uint32_t blk_cnt;
    uint32_t fifo_depth;
};

struct quillite_vdec_attr {
    ZV_PAYLOAD_TYPE_E codec;
    uint32_t width, height;
    ZV_VDEC_OUTPUT_ORDER_E output_order;
    ZV_VDEC_DISPLAY_MODE_E display_mode;
    quillite_vdec_chn_attr chn_attr[3];
};

struct quillite_ivps_chn_attr {
    uint32_t bypass;
    uint32_t link;
    uint32_t out_fifo_depth;
    ZV_IVPS_ENGINE_E engine;
    uint32_t crop_enable;
    ZV_IVPS_RECT_T crop_rect;
    uint32_t width, height;
    uint32_t stride;
    ZV_IMG_FORMAT_E format;
    ZV_COMPRESS_MODE_E compress_mode;
    uint32_t compress_level;
    ZV_FRAME_RATE_CTRL_T frc;
    uint32_t inplace;
    uint32_t blk_cnt;
};

struct quillite_ivps_attr {
    uint32_t in_fifo_depth;
    uint32_t backup_depth;
    uint32_t chn_num;  // 0 to 5
    quillite_ivps_chn_attr chn_attr[5];
};

struct quillite_venc_attr {
    ZV_PAYLOAD_TYPE_E codec;
    uint32_t width, height;  // even
    ZV_VENC_PROFILE_E profile;
    ZV_VENC_LEVEL_E level;
    ZV_VENC_TIER_E tier;
    uint32_t link;
    uint32_t in_fifo_depth;
    uint32_t out_fifo_depth;
    int32_t flag;
    ZV_VENC_RC_ATTR_T rc;
    ZV_VENC_GOP_ATTR_T gop;
};

}  // namespace quillite
