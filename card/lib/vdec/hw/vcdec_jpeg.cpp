// The JPEG core's slots of the codec dispatch layer, as far as the core offers them: instance,
// unit configuration, image information, stream check, abort and release. The core decodes synchronously into the
// caller's picture buffers, which the codec-neutral input does not carry, so its decode, picture
// and buffer slots stay empty (the entry points answer as for an empty slot).
#include <cstring>

#include "jpeg_dec.h"
#include "jpeg_hdr.h"
#include "vcdec.h"
#include "vdec_log.h"

namespace {

JpegDecContainer* jpeg(ZV_VOID* inst) { return static_cast<JpegDecContainer*>(inst); }

ZV_S32 jpeg_init(ZV_VOID** inst, const init_config* cfg) {
    if (!inst || !cfg) return DEC_PARAM_ERROR;
    JpegDecInitConfig jc{cfg->group, 0, cfg->multi_core};
    JpegDecContainer* dec = nullptr;
    const ZV_S32 rv = JpegDecInit(&dec, static_cast<DARUDEDWL*>(cfg->dwl_inst), &jc);
    if (rv < 0) {
        VLOG_CR("JpegDecInit failed! rv:%d\n", rv);
        return rv;
    }
    // The instance takes the first unit of the configuration; the others start disabled.
    PpUnitConfig units[ZV_PPU_MAX_UNITS] = {};
    units[0] = cfg->ppu_cfg[0];
    for (ZV_U32 i = 0; i < ZV_PPU_MAX_UNITS; ++i) units[i].ppu_id = i;
    JpegDecSetInfo(dec, units);
    *inst = dec;
    return rv;
}

ZV_S32 jpeg_set_info(ZV_VOID* inst, const dec_config* cfg) {
    if (!cfg) return DEC_PARAM_ERROR;
    const ZV_S32 rv = JpegDecSetInfo(jpeg(inst), cfg->ppu_cfg);
    if (rv != DEC_OK) VLOG_CR("JpegDecSetInfo failed! rv:%d\n", rv);
    return rv;
}

// The image information of the input's stream: 0 with the sizes filled, DEC_STREAM_NOT_SUPPORTED
// for headers that cannot be read or a size outside the core's limits.
ZV_S32 jpeg_stream_check(ZV_VOID* inst, DecOutput* out, DecInput* in, DecSequenceInfo* info) {
    if (!out || !in || !info || !in->stream) return DEC_PARAM_ERROR;
    JpegDecInput ji{};
    ji.p_image_start = in->stream;
    ji.stream_length = in->strm_len;
    if (in->ring_virt) {
        ji.stream_buffer.virtual_address = const_cast<ZV_U8*>(in->ring_virt);
        ji.stream_buffer.bus_address = in->ring_bus;
        ji.stream_buffer.logical_size = in->ring_size;
    } else {  // no ring: the stream is its own buffer
        ji.stream_buffer.virtual_address = const_cast<ZV_U8*>(in->stream);
        ji.stream_buffer.logical_size = in->strm_len;
    }
    JpegImageInfo ii{};
    const ZV_S32 rv = JpegDecGetInfo(jpeg(inst), &ji, &ii);
    out->data_left = 0;
    if (rv < 0) {
        VLOG_CR("JpegDecGetImageInfo failed! rv:%d\n", rv);
        return DEC_STREAM_NOT_SUPPORTED;
    }
    if (JpegImageInfoCheck(&ii) != 0) {
        VLOG_CR("invalid image info\n");
        return DEC_STREAM_NOT_SUPPORTED;
    }
    info->pic_width = ii.frame_width;
    info->pic_height = ii.frame_height;
    info->crop_params.crop_out_width = ii.frame_width;
    info->crop_params.crop_out_height = ii.frame_height;
    return DEC_OK;
}

// The image information of the stream the record's JPEG description names; the record is
// filled whatever the core answers.
ZV_S32 jpeg_get_info(ZV_VOID* inst, DecSequenceInfo* info) {
    if (!info) return DEC_PARAM_ERROR;
    const DecStreamDesc& d = info->jpeg_stream;
    JpegDecInput ji{};
    ji.p_image_start = d.stream;
    ji.stream_length = d.strm_len;
    ji.stream_buffer.virtual_address = const_cast<ZV_U8*>(d.stream);
    ji.stream_buffer.bus_address = d.stream_bus;
    ji.stream_buffer.logical_size = d.strm_len;
    JpegImageInfo ii{};
    const ZV_S32 rv = d.stream ? JpegDecGetInfo(jpeg(inst), &ji, &ii) : DEC_PARAM_ERROR;
    if (rv < 0) VLOG_CR("JpegDecGetImageInfo failed! rv:%d\n", rv);
    info->pic_width = ii.frame_width;
    info->pic_height = ii.frame_height;
    info->scaled_width = ii.output_width;
    info->scaled_height = ii.output_height;
    info->pic_width_thumb = ii.frame_width_thumb;
    info->pic_height_thumb = ii.frame_height_thumb;
    info->scaled_width_thumb = ii.output_width_thumb;
    info->scaled_height_thumb = ii.output_height_thumb;
    info->crop_params.crop_out_width = ii.frame_width;
    info->crop_params.crop_out_height = ii.frame_height;
    info->output_format = ii.sampling_format;
    info->output_format_thumb = ii.sampling_format_thumb;
    info->coding_mode = ii.coding_type;
    info->coding_mode_thumb = ii.coding_type_thumb;
    info->thumbnail_type = ii.thumbnail_status;
    info->img_max_dec_width = ii.max_width;
    info->img_max_dec_height = ii.max_height;
    return rv;
}

ZV_S32 jpeg_abort(ZV_VOID* inst, ZV_U32) {
    JpegDecAbort(jpeg(inst));
    return DEC_OK;
}

ZV_VOID jpeg_release(ZV_VOID* inst) { JpegDecRelease(jpeg(inst)); }

VCDecCodecOps make_ops() {
    VCDecCodecOps ops;
    std::memset(&ops, 0, sizeof(ops));
    ops.Init = jpeg_init;
    ops.GetInfo = jpeg_get_info;
    ops.SetInfo = jpeg_set_info;
    ops.StreamCheck = jpeg_stream_check;
    ops.Abort = jpeg_abort;
    ops.Release = jpeg_release;
    return ops;
}

}  // namespace

extern "C" const VCDecCodecOps VCDecJpegOps = make_ops();
