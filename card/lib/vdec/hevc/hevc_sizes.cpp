// HEVC buffer sizes. Sums are taken in 64 bits; a size above 32 bits is reported as all ones.
#include "hevc_sizes.h"

#include "vdec_log.h"

namespace {

// Turns a picture geometry into byte counts for the memory that decoding needs, and stream limits
// into buffer counts. The table step works out the plane sizes, and the picture buffer size adds
// motion vectors, the QP table and alignment padding to them. Nothing is kept between calls, and a
// null parameter pointer gives 0 or leaves the output untouched.
constexpr ZV_U32 kMaxBuffers = 102;

ZV_U64 round_up(ZV_U64 v, ZV_U64 m) { return m ? (v + m - 1) / m * m : v; }
ZV_U64 ceil_div(ZV_U64 v, ZV_U64 d) { return d ? (v + d - 1) / d : 0; }
ZV_U64 alignment(const HevcSizeParams* p) {
    const ZV_U64 a = p->align_log2 < 16 ? 1ull << p->align_log2 : 1ull << 16;
    return a < 16 ? 16 : a;
}
// Both planes share one sample size, so 8-bit luma with 10-bit chroma is counted as 10 bits for
// both.
ZV_U32 sample_bits(const HevcSizeParams* p) { return p->bit_depth_luma == 8 && p->bit_depth_chroma == 8 ? 8 : 10; }
ZV_U32 output_bits(const HevcSizeParams* p) {
    if (p->bit_depth_luma == 8 && p->bit_depth_chroma == 8) return 8;
    if (p->out_8bit) return 8;
    return p->out_16bit ? 16 : 10;
}
ZV_U32 narrow(ZV_U64 v) {
    if (v > 0xFFFFFFFFull) {
        VLOG_CR("assert: invalid param. size 0x%llx", static_cast<unsigned long long>(v));
        return 0xFFFFFFFFu;
    }
    return static_cast<ZV_U32>(v);
}

}  // namespace

extern "C" ZV_VOID HevcCompressTableSizes(const HevcSizeParams* p, HevcTableSizes* out) {
    if (!p || !out) return;
    const ZV_U64 a = alignment(p);
    // One row of 4x4 tiles is aligned in bits, then counted height / 4 times: 1920x1080 at 10 bits
    // with 16-byte alignment gives 76800 bits, or 9600 bytes, times 270 rows = 2592000.
    ZV_U64 luma = round_up(static_cast<ZV_U64>(sample_bits(p)) * p->width * 4, 8 * a) / 8 * (p->height / 4);
    if (p->i_frame_only && p->pp_enabled) luma = 0;
    out->luma = narrow(luma);
    out->chroma = p->mono_chrome ? 0 : narrow(luma / 2);
    if (p->compress_tables) {
        out->luma_table = narrow(ceil_div(p->height, 8) * round_up(ceil_div(p->width, 8), 16));
        out->chroma_table =
            p->mono_chrome ? 0 : narrow(ceil_div(p->height / 2, 4) * round_up(ceil_div(p->width, 16), 16));
    } else {
        out->luma_table = out->chroma_table = 0;
    }
}

extern "C" ZV_VOID HevcMaxCompressTableSizes(const HevcSizeParams* max, HevcTableSizes* out) {
    HevcCompressTableSizes(max, out);
}

extern "C" ZV_U32 HevcDmvSize(const HevcSizeParams* p) {
    if (!p) return 0;
    return narrow(round_up(ceil_div(p->width, 64) * ceil_div(p->height, 64) * 256, alignment(p)));
}

extern "C" ZV_U32 HevcQpTableSize(const HevcSizeParams* p) {
    if (!p || !p->qp_table || p->log2_ctb_size < 4 || p->log2_ctb_size > 6) return 0;
    const ZV_U64 ctb = 1ull << p->log2_ctb_size;
    // Comes to one byte per 16x16 block: 1920x1080 with 64x64 CTBs needs 30 << 4 = 480 bytes a
    // row, padded to 512, times 17 rows = 8704.
    return narrow(round_up(ceil_div(p->width, ctb) << (2 * (p->log2_ctb_size - 4)), 64) * ceil_div(p->height, ctb));
}

extern "C" ZV_U32 HevcPictureBufferSize(const HevcSizeParams* p) {
    if (!p) return 0;
    const ZV_U64 a = alignment(p);
    HevcTableSizes t{};
    HevcCompressTableSizes(p, &t);
    if (t.luma == 0xFFFFFFFFu) return 0xFFFFFFFFu;
    // intra-only pictures through the post-processor keep no motion vectors
    const ZV_U64 dmv = p->i_frame_only && p->pp_enabled ? 0 : HevcDmvSize(p);
    // Chroma is taken as luma / 2 and not from t.chroma, so monochrome pictures reserve that space
    // too. A part reported as all ones still overflows the sum, because at least 32 bytes are
    // added to it.
    ZV_U64 size = round_up(t.luma, a) + round_up(t.luma / 2, a) + round_up(32, a) + dmv;
    if (!p->pp_enabled) size += HevcQpTableSize(p);
    if (p->compress_tables) size += round_up(t.luma_table, a) + round_up(t.chroma_table, a);
    return narrow(size);
}

extern "C" ZV_U32 HevcRasterFrameSize(const HevcSizeParams* p) {
    if (!p || p->align_log2 > 16) return 0;
    // The 16-byte minimum of the tiled planes does not apply here: an exponent of 0 aligns lines
    // to single bytes.
    const ZV_U64 line = round_up(static_cast<ZV_U64>(p->width) * output_bits(p), 8ull << p->align_log2) / 8;
    return narrow(line * p->height * 3 / 2);
}

extern "C" ZV_U32 HevcReferenceCount(const HevcCountParams* c) {
    if (!c) return 0;
    if (c->i_frame_only) return 1;
    // A configured count wins even when it is 0.
    return c->cfg_option_set ? c->cfg_option : c->max_dpb_size + 1;
}

extern "C" ZV_U32 HevcTotalBuffers(const HevcCountParams* c) {
    if (!c) return 0;
    const ZV_U64 n = HevcReferenceCount(c);
    const ZV_U64 t = c->i_frame_only ? n : static_cast<ZV_U64>(c->n_extra_frm_buffers) + 2 + n;
    return t > kMaxBuffers ? kMaxBuffers : static_cast<ZV_U32>(t);
}
