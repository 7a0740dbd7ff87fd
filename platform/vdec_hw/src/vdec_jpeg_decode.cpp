// The model's JPEG picture decoding over libavcodec.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "quil_vdec_jpeg_pixels.hpp"

namespace quil::hw::vdec::pixel {

bool decode_jpeg(const uint8_t* data, size_t len, jpeg_pixels& out, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (data == nullptr || len < 4 || len > (1u << 30)) return fail("no data");
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!dec) return fail("no decoder");
    AVCodecContext* ctx = avcodec_alloc_context3(dec);
    AVFrame* f = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    std::vector<uint8_t> buf(data, data + len);
    buf.resize(len + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    bool ok = false;
    const char* why = "no decoder";
    if (ctx && f && pkt) {
        ctx->thread_count = 1;
        ctx->err_recognition = AV_EF_EXPLODE;  // damaged data is an error, not a concealed picture
        why = "decoder open failed";
        if (avcodec_open2(ctx, dec, nullptr) == 0) {
            pkt->data = buf.data();
            pkt->size = static_cast<int>(len);
            why = "does not decode";
            if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, f) == 0 && !f->decode_error_flags) {
                const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
                why = "unsupported sample layout";
                if (d && d->comp[0].depth == 8 && !(d->flags & AV_PIX_FMT_FLAG_RGB) && (d->nb_components == 1 || (d->flags & AV_PIX_FMT_FLAG_PLANAR))) {
                    out = jpeg_pixels{};
                    out.width = static_cast<uint32_t>(f->width);
                    out.height = static_cast<uint32_t>(f->height);
                    out.grey = d->nb_components == 1;
                    out.sub_x = 1u << d->log2_chroma_w;
                    out.sub_y = 1u << d->log2_chroma_h;
                    for (int k = 0; k < (out.grey ? 1 : 3); ++k) {
                        const uint32_t w = out.plane_width(k), h = out.plane_height(k);
                        out.plane[k].resize(static_cast<size_t>(w) * h);
                        for (uint32_t y = 0; y < h; ++y)
                            for (uint32_t x = 0; x < w; ++x)
                                out.plane[k][static_cast<size_t>(y) * w + x] = f->data[k][static_cast<size_t>(y) * f->linesize[k] + x];
                    }
                    ok = true;
                }
            }
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return ok ? true : fail(why);
}

}  // namespace quil::hw::vdec::pixel
