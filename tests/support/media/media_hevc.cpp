// HEVC stream variants over libavcodec's HEVC encoder: bit depth, B pyramid, open GOP, slices,
// WPP and coding tools, with the display index of every access unit.
#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "av_ptr.hpp"
#include "quil_test_media_hevc.hpp"

namespace quil::test::media {

namespace {

// Encodes the moving pattern as HEVC through libx265 and records where each access unit lies and
// which picture it shows. Options are checked, turned into an x265 parameter string and given to a
// libavcodec context; then pictures are copied in, sent and drained one at a time, with a flush at
// the end. Units and display indices grow together, so the same position in both describes one
// access unit. A failure leaves its text in the stream's error, possibly with units already
// collected.
void copy_planes(AVFrame* f, const picture& p) {
    for (int k = 0; k < 3; ++k) {
        const int w = p.plane_width(k), h = p.plane_height(k);
        for (int y = 0; y < h; ++y) {
            uint8_t* dst = f->data[k] + static_cast<ptrdiff_t>(y) * f->linesize[k];
            if (p.depth == 8)
                std::memcpy(dst, &p.p8[k][static_cast<size_t>(y) * w], w);
            else
                std::memcpy(dst, &p.p16[k][static_cast<size_t>(y) * w], 2 * static_cast<size_t>(w));
        }
    }
}

std::string encoder_params(const hevc_options& o, int keyint) {
    // WPP needs a thread pool: one worker keeps the output deterministic
    std::string p = o.wpp ? "frame-threads=1:pools=1" : "frame-threads=1:pools=none";
    p += ":log-level=none:scenecut=0:rc-lookahead=8:lookahead-slices=0";
    p += ":qp=" + std::to_string(o.qp);
    // Equal limits, with scene cuts off, fix the distance between key pictures.
    p += ":keyint=" + std::to_string(keyint) + ":min-keyint=" + std::to_string(keyint);
    p += ":bframes=" + std::to_string(o.bframes) + ":b-adapt=0";
    // A pyramid uses a B picture as reference for other B pictures, so it takes a run of at least
    // two.
    p += o.bframes >= 2 ? ":b-pyramid=1" : ":b-pyramid=0";
    p += o.open_gop ? ":open-gop=1:radl=0" : ":open-gop=0";
    p += ":slices=" + std::to_string(o.slices);
    p += o.wpp ? ":wpp=1" : ":wpp=0";
    if (o.scaling_lists) p += ":scaling-list=default";
    // Written out both when on and when off, so the preset's own choice for the tool doesn't
    // decide.
    p += o.sao ? ":sao=1" : ":sao=0";
    p += o.sign_hiding ? ":signhide=1" : ":signhide=0";
    // transform skip is searched from rate-distortion level 3 on
    p += o.transform_skip ? ":tskip=1:rd=3" : ":tskip=0";
    if (o.vui) p += ":colorprim=bt709:transfer=bt709:colormatrix=bt709:range=limited";
    return p;
}

}  // namespace

hevc_stream write_hevc(const hevc_options& o) {
    hevc_stream s;
    // More than one slice is accepted only together with WPP, so slices 2 without wpp ends here as
    // bad options.
    if (o.width <= 0 || o.height <= 0 || o.frames <= 0 || o.width % 2 || o.height % 2 ||
        (o.depth != 8 && o.depth != 10) || o.bframes < 0 || o.bframes > 7 || o.slices < 1 ||
        (o.slices > 1 && !o.wpp)) {
        s.error = "bad options";
        return s;
    }
    av_log_set_level(AV_LOG_FATAL);
    const AVCodec* enc = avcodec_find_encoder_by_name("libx265");
    if (!enc) {
        s.error = "no encoder libx265";
        return s;
    }
    ctx_ptr ctx(avcodec_alloc_context3(enc));
    ctx->width = o.width;
    ctx->height = o.height;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->thread_count = 1;
    ctx->max_b_frames = o.bframes;
    // With no gop set, 30 frames give an interval of 31, leaving the first picture as the only key
    // picture.
    const int keyint = o.gop > 0 ? o.gop : o.frames + 1;
    ctx->gop_size = keyint;
    ctx->pix_fmt = o.depth == 10 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    if (o.sar_width > 0 && o.sar_height > 0) ctx->sample_aspect_ratio = AVRational{o.sar_width, o.sar_height};
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    const std::string params = encoder_params(o, keyint);
    av_opt_set(ctx->priv_data, "x265-params", params.c_str(), 0);
    int rc = avcodec_open2(ctx.get(), enc, nullptr);
    if (rc < 0) {
        s.error = "encoder open: " + av_text(rc);
        return s;
    }
    frame_ptr f(av_frame_alloc());
    packet_ptr pkt(av_packet_alloc());
    // Collects packets until the encoder asks for more input or, in a flush, reports its end.
    // Returning true with nothing collected is normal early on, since the lookahead and B pictures
    // delay output.
    auto drain = [&](bool flush) -> bool {
        for (;;) {
            rc = avcodec_receive_packet(ctx.get(), pkt.get());
            if (rc == AVERROR(EAGAIN) || (flush && rc == AVERROR_EOF)) return true;
            if (rc < 0) {
                s.error = "encode: " + av_text(rc);
                return false;
            }
            s.units.push_back({s.bytes.size(), static_cast<size_t>(pkt->size), (pkt->flags & AV_PKT_FLAG_KEY) != 0});
            // Each picture's pts is its index in the loop below, so the packet's pts is its
            // display index. With one B picture, display order 0 1 2 is coded 0 2 1, and that is
            // what gets stored.
            s.display_index.push_back(static_cast<int>(pkt->pts));
            s.bytes.insert(s.bytes.end(), pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt.get());
        }
    };
    for (int i = 0; i < o.frames; ++i) {
        f->format = ctx->pix_fmt;
        f->width = o.width;
        f->height = o.height;
        if ((rc = av_frame_get_buffer(f.get(), 0)) < 0) {
            s.error = "frame: " + av_text(rc);
            return s;
        }
        copy_planes(f.get(), pattern(o.width, o.height, o.depth, i));
        // Must stay the plain picture number: drain stores it as the display index.
        f->pts = i;
        rc = avcodec_send_frame(ctx.get(), f.get());
        // Drops this side's reference and clears the frame for the next round; the result of the
        // send stays in rc and is tested afterwards.
        av_frame_unref(f.get());
        if (rc < 0) {
            s.error = "encode: " + av_text(rc);
            return s;
        }
        if (!drain(false)) return s;
    }
    // The null frame ends the input; without it the pictures still in the lookahead would never
    // come out.
    avcodec_send_frame(ctx.get(), nullptr);
    drain(true);
    // An error from the flush is kept. Otherwise each picture must have given exactly one packet,
    // or the indices could not be matched to pictures.
    if (s.error.empty() && static_cast<int>(s.units.size()) != o.frames) s.error = "encoder gave a wrong picture count";
    return s;
}

}  // namespace quil::test::media
