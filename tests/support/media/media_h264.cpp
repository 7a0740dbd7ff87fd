// H.264 stream variants over libx264: picture structures (I only, IP, IBBP with a B pyramid),
// slices, CAVLC or CABAC, MBAFF, 4:2:2 and 10-bit, a VUI with a colour description; and
// streams joined end to end for a resolution change.
#include <algorithm>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "av_ptr.hpp"
#include "quil_test_media.hpp"

namespace quil::test::media {

namespace {

// Builds H.264 streams of the moving pattern in memory by driving libx264 through libavcodec. The
// options become a pixel format and an x264 parameter string; each picture is then drawn, copied
// into a frame and sent, and the packets that are ready are appended to one byte buffer with an
// access unit entry for each. Encoder failures come back as text in the stream's error, so test
// that before using the bytes. Two finished streams can also be joined, with the second one's
// offsets shifted.
AVPixelFormat pixel_format(const h264_options& o) {
    if (o.chroma422) return o.depth == 10 ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV422P;
    if (o.chroma444) return AV_PIX_FMT_YUV444P;
    if (o.grey) return AV_PIX_FMT_GRAY8;
    return o.depth == 10 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
}

// One thread and no lookahead, scene cuts or adaptive B placement: the picture types then follow
// from the options alone, not from content or timing. Equal keyint and min-keyint put key pictures
// at fixed distances, so keyint 4 over 8 frames gives them at 0 and 4.
std::string x264_params(const h264_options& o, int keyint) {
    std::string p = "threads=1:sliced-threads=0:rc-lookahead=0:scenecut=0:b-adapt=0";
    p += ":keyint=" + std::to_string(keyint) + ":min-keyint=" + std::to_string(keyint);
    switch (o.structure) {
    case h264_gop::i: p += ":bframes=0"; break;
    case h264_gop::ip: p += ":bframes=0:ref=" + std::to_string(o.refs); break;
    case h264_gop::ibbp: p += ":bframes=3:b-pyramid=normal:ref=" + std::to_string(o.refs); break;
    }
    if (o.slices > 1) p += ":slices=" + std::to_string(o.slices);
    p += o.cavlc || o.baseline ? ":cabac=0" : ":cabac=1";
    // The 8x8 transform and weighted P prediction, like CABAC above, lie outside the Baseline
    // profile.
    if (o.baseline) p += ":8x8dct=0:weightp=0";
    if (o.mbaff) p += ":interlaced=1:tff=1";
    if (o.vui) p += ":colorprim=bt709:transfer=bt709:colormatrix=bt709:range=tv";
    if (o.open_gop) p += ":open-gop=1";
    if (o.all_partitions) p += ":partitions=all:subme=7";
    if (o.hrd) p += ":nal-hrd=vbr:vbv-maxrate=4000:vbv-bufsize=4000:crf=" + std::to_string(o.quality);
    return p;
}

}  // namespace

stream write_h264(const h264_options& o) {
    stream s;
    // Even sizes keep the halved chroma planes whole. 16 is the most reference frames H.264
    // allows, and grey goes only with 8 bits and no chroma option.
    if (o.width <= 0 || o.height <= 0 || o.frames <= 0 || o.width % 2 || o.height % 2 || o.slices < 1 ||
        (o.depth != 8 && o.depth != 10) || o.refs < 1 || o.refs > 16 || (o.grey && (o.depth != 8 || o.chroma422 || o.chroma444))) {
        s.error = "bad options";
        return s;
    }
    av_log_set_level(AV_LOG_FATAL);
    const AVCodec* enc = avcodec_find_encoder_by_name("libx264");
    if (!enc) {
        s.error = "no encoder libx264";
        return s;
    }
    ctx_ptr ctx(avcodec_alloc_context3(enc));
    ctx->width = o.width;
    ctx->height = o.height;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->thread_count = 1;
    ctx->pix_fmt = pixel_format(o);
    if (o.sar_width > 0 && o.sar_height > 0) ctx->sample_aspect_ratio = AVRational{o.sar_width, o.sar_height};
    // Without a gop the interval is one longer than the stream: 8 frames give 9, so only the first
    // picture is a key picture.
    const int keyint = o.structure == h264_gop::i ? 1 : (o.gop > 0 ? o.gop : o.frames + 1);
    ctx->gop_size = keyint;
    ctx->max_b_frames = o.structure == h264_gop::ibbp ? 3 : 0;
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    if (o.baseline) av_opt_set(ctx->priv_data, "profile", "baseline", 0);
    if (!o.hrd) av_opt_set_int(ctx->priv_data, "qp", o.quality, 0);  // VBV needs a rate, not a fixed QP
    av_opt_set(ctx->priv_data, "x264-params", x264_params(o, keyint).c_str(), 0);
    int rc = avcodec_open2(ctx.get(), enc, nullptr);
    if (rc < 0) {
        s.error = "encoder open: " + av_text(rc);
        return s;
    }
    frame_ptr f(av_frame_alloc());
    packet_ptr pkt(av_packet_alloc());
    // Moves every packet that is ready into the stream. EAGAIN means the encoder wants another
    // picture; end of stream is a normal finish only while flushing, and otherwise counts as an
    // error.
    auto drain = [&](bool flush) -> bool {
        for (;;) {
            rc = avcodec_receive_packet(ctx.get(), pkt.get());
            if (rc == AVERROR(EAGAIN) || (flush && rc == AVERROR_EOF)) return true;
            if (rc < 0) {
                s.error = "encode: " + av_text(rc);
                return false;
            }
            // The offset is the buffer size before the append, so this must come before the
            // insert. Units are in decoding order, which differs from display order with B
            // pictures.
            s.units.push_back({s.bytes.size(), static_cast<size_t>(pkt->size), (pkt->flags & AV_PKT_FLAG_KEY) != 0});
            s.bytes.insert(s.bytes.end(), pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt.get());
        }
    };
    const int sub_x = o.chroma444 ? 1 : 2, sub_y = o.chroma422 || o.chroma444 ? 1 : 2;
    for (int i = 0; i < o.frames; ++i) {
        // Set again for each picture, because av_frame_unref below resets the frame's fields. A
        // new buffer each time also leaves alone pictures the encoder still holds for reordering.
        f->format = ctx->pix_fmt;
        f->width = o.width;
        f->height = o.height;
        if ((rc = av_frame_get_buffer(f.get(), 0)) < 0) {
            s.error = "frame: " + av_text(rc);
            return s;
        }
        const picture p = pattern(o.width, o.height, o.depth, i, sub_x, sub_y, o.grey);
        for (int k = 0; k < (o.grey ? 1 : 3); ++k) {
            const int w = p.plane_width(k), h = p.plane_height(k);
            for (int y = 0; y < h; ++y) {
                // Source rows are packed at w samples, while frame rows are linesize bytes apart
                // and may be padded, so the copy goes row by row.
                uint8_t* row = f->data[k] + static_cast<ptrdiff_t>(y) * f->linesize[k];
                if (o.depth == 8)
                    std::copy_n(&p.p8[k][static_cast<size_t>(y) * w], w, row);
                else
                    std::copy_n(reinterpret_cast<const uint8_t*>(&p.p16[k][static_cast<size_t>(y) * w]), 2 * w, row);
            }
        }
        f->pts = i;
        rc = avcodec_send_frame(ctx.get(), f.get());
        av_frame_unref(f.get());
        if (rc < 0) {
            s.error = "encode: " + av_text(rc);
            return s;
        }
        if (!drain(false)) return s;
    }
    // A null frame starts the flush, which brings out the pictures held back for B reordering.
    avcodec_send_frame(ctx.get(), nullptr);
    drain(true);
    if (s.error.empty() && static_cast<int>(s.units.size()) != o.frames) s.error = "encoder gave a wrong picture count";
    return s;
}

// Appends b to a copy of a. If a has 1000 bytes, b's unit at offset 0 moves to 1000. If either has
// failed, nothing is appended and the error is passed on, a's first.
stream concatenate(const stream& a, const stream& b) {
    stream s = a;
    if (!a.error.empty() || !b.error.empty()) {
        s.error = a.error.empty() ? b.error : a.error;
        return s;
    }
    for (access_unit u : b.units) {
        u.offset += a.bytes.size();
        s.units.push_back(u);
    }
    s.bytes.insert(s.bytes.end(), b.bytes.begin(), b.bytes.end());
    return s;
}

}  // namespace quil::test::media
