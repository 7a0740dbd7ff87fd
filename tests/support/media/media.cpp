// Stream writer and reference decoder over libavcodec (and libjpeg-turbo for JPEG variants).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <zlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <turbojpeg.h>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
}

#include "av_ptr.hpp"
#include "quil_test_media.hpp"

// The HEVC encoder library keeps per-encoder allocations past its close; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace quil::test::media {

namespace {

// Copies row by row because linesize, in bytes, may exceed the row's own width. The frame must
// already hold buffers of the picture's size in a matching pixel format. 16-bit samples take 2 * w
// bytes a row, and a grey picture fills plane 0 only.
void fill_frame(AVFrame* f, const picture& p) {
    for (int k = 0; k < (p.grey ? 1 : 3); ++k) {
        const int w = p.plane_width(k), h = p.plane_height(k);
        for (int y = 0; y < h; ++y) {
            if (p.depth == 8)
                std::memcpy(f->data[k] + static_cast<ptrdiff_t>(y) * f->linesize[k], &p.p8[k][static_cast<size_t>(y) * w], w);
            else
                std::memcpy(f->data[k] + static_cast<ptrdiff_t>(y) * f->linesize[k], &p.p16[k][static_cast<size_t>(y) * w],
                            2 * static_cast<size_t>(w));
        }
    }
}

// The reverse of fill_frame. `p` must come in default-constructed: the cases set only what differs
// from the defaults (2x2 subsampling, 8 bits, not grey). An unlisted format returns false with
// `error` set and no planes filled.
bool from_frame(const AVFrame* f, picture& p, std::string& error) {
    p.width = f->width;
    p.height = f->height;
    switch (f->format) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P: p.sub_x = 2; p.sub_y = 2; break;
    case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P: p.sub_x = 2; p.sub_y = 1; break;
    case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUVJ444P: p.sub_x = 1; p.sub_y = 1; break;
    case AV_PIX_FMT_YUV440P: case AV_PIX_FMT_YUVJ440P: p.sub_x = 1; p.sub_y = 2; break;
    case AV_PIX_FMT_YUV411P: case AV_PIX_FMT_YUVJ411P: p.sub_x = 4; p.sub_y = 1; break;
    case AV_PIX_FMT_GRAY8: p.grey = true; break;
    case AV_PIX_FMT_YUV420P10LE: p.depth = 10; break;
    case AV_PIX_FMT_YUV422P10LE: p.sub_x = 2; p.sub_y = 1; p.depth = 10; break;
    default: error = "unexpected decoded format " + std::to_string(f->format); return false;
    }
    for (int k = 0; k < (p.grey ? 1 : 3); ++k) {
        // Chroma sizes round up, so a 4:2:0 frame 641 wide gives chroma rows of (641 + 1) / 2 =
        // 321 samples.
        const int w = p.plane_width(k), h = p.plane_height(k);
        if (p.depth == 8) p.p8[k].resize(static_cast<size_t>(w) * h);
        else p.p16[k].resize(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = f->data[k] + static_cast<ptrdiff_t>(y) * f->linesize[k];
            if (p.depth == 8) std::memcpy(&p.p8[k][static_cast<size_t>(y) * w], src, w);
            else std::memcpy(&p.p16[k][static_cast<size_t>(y) * w], src, 2 * static_cast<size_t>(w));
        }
    }
    return true;
}

// Encoders are picked by library name, not by codec id, because write_stream passes private
// options that only these encoders understand. Both HEVC depths share one encoder; the pixel
// format selects the depth.
const char* encoder_name(codec c) {
    switch (c) {
    case codec::h264: return "libx264";
    case codec::hevc: case codec::hevc10: return "libx265";
    case codec::jpeg: return "mjpeg";
    }
    return "";
}

// hevc and hevc10 need no separate decoder: the depth is read from the stream and reaches
// from_frame as the frame's pixel format.
AVCodecID codec_id(codec c) {
    switch (c) {
    case codec::h264: return AV_CODEC_ID_H264;
    case codec::hevc: case codec::hevc10: return AV_CODEC_ID_HEVC;
    case codec::jpeg: return AV_CODEC_ID_MJPEG;
    }
    return AV_CODEC_ID_NONE;
}

}  // namespace

// Depends on its arguments alone, so a test can call it again with the same index to get the
// source picture of a decoded frame.
picture pattern(int width, int height, int depth, int index, int sub_x, int sub_y, bool grey) {
    picture p;
    p.width = width;
    p.height = height;
    p.depth = depth;
    p.sub_x = sub_x;
    p.sub_y = sub_y;
    p.grey = grey;
    const int shift = depth - 8;
    // The 16x16 square moves 4 right and 2 down per index and wraps before it would leave the
    // picture: at width 64 there are 48 positions, so index 12 is back at x = 0. A side of 16 or
    // less makes the modulus 1, which pins the square to 0.
    const int sq = 16, sx = (index * 4) % (width > sq ? width - sq : 1), sy = (index * 2) % (height > sq ? height - sq : 1);
    for (int k = 0; k < (grey ? 1 : 3); ++k) {
        const int w = p.plane_width(k), h = p.plane_height(k);
        const size_t n = static_cast<size_t>(w) * h;
        if (depth == 8) p.p8[k].resize(n);
        else p.p16[k].resize(n);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int v;
                if (k == 0) {
                    const bool in = x >= sx && x < sx + sq && y >= sy && y < sy + sq;
                    // The background stays within 32..191, so the square at 220 stands out
                    // wherever it is.
                    v = in ? 220 : 32 + ((x * 3 + y * 2 + index * 5) % 160);
                } else {
                    // Chroma positions are scaled back to luma positions, so the gradient has the
                    // same slope across the picture for every subsampling.
                    const int fx = x * (k == 0 ? 1 : sub_x), fy = y * (k == 0 ? 1 : sub_y);
                    // `%` keeps the sign of a negative left side, so plane 1 spans 33..159: fx 0,
                    // fy 40, index 0 gives 128 - 40 - 32 = 56. Plane 2 spans 96..159. Both fit in
                    // 8 bits.
                    v = k == 1 ? 128 + ((fx - fy + index * 3) % 64) - 32 : 96 + ((fx + fy * 2) % 64);
                }
                // 10-bit samples use the low bits too, so a cut to 8 bits differs from the source.
                const int full = (v << shift) | (shift > 0 ? ((x + y) & ((1 << shift) - 1)) : 0);
                // At depth 10 a sample of the square with x + y = 7 is stored as (220 << 2) | 3 =
                // 883; at depth 8 the shift is 0 and v is stored unchanged.
                if (depth == 8) p.p8[k][static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v);
                else p.p16[k][static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(full);
            }
    }
    return p;
}

// Feeds pattern frames 0 to frames - 1 to one encoder, collecting packets after each frame and
// once more after the flush. A failure midway can leave earlier pictures in `bytes`, so callers
// must test ok() and not just look for data.
stream write_stream(const options& o) {
    stream s;
    // Odd sizes are refused; every format chosen below is 4:2:0, which halves both directions.
    if (o.width <= 0 || o.height <= 0 || o.frames <= 0 || o.width % 2 || o.height % 2) {
        s.error = "bad options";
        return s;
    }
    // This level applies to the whole process, not just to this encoder.
    av_log_set_level(AV_LOG_FATAL);
    const AVCodec* enc = avcodec_find_encoder_by_name(encoder_name(o.c));
    if (!enc) {
        s.error = std::string("no encoder ") + encoder_name(o.c);
        return s;
    }
    ctx_ptr ctx(avcodec_alloc_context3(enc));
    const int depth = o.c == codec::hevc10 ? 10 : 8;
    ctx->width = o.width;
    ctx->height = o.height;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->thread_count = 1;
    ctx->max_b_frames = 0;
    ctx->gop_size = o.gop > 0 ? o.gop : o.frames + 1;
    ctx->pix_fmt = o.c == codec::jpeg ? AV_PIX_FMT_YUVJ420P : depth == 10 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    const std::string keyint = std::to_string(ctx->gop_size);
    if (o.c == codec::h264) {
        av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
        av_opt_set_int(ctx->priv_data, "qp", o.quality, 0);
        const std::string params = "bframes=0:threads=1:sliced-threads=0:rc-lookahead=0:scenecut=0:keyint=" + keyint +
                                   ":min-keyint=" + keyint;
        av_opt_set(ctx->priv_data, "x264-params", params.c_str(), 0);
    } else if (o.c != codec::jpeg) {
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        // Here the QP travels inside the parameter string, while the H.264 branch sets it as an
        // option of its own.
        const std::string params = "bframes=0:frame-threads=1:pools=none:wpp=0:log-level=none:scenecut=0:qp=" +
                                   std::to_string(o.quality) + ":keyint=" + keyint + ":min-keyint=" + keyint;
        av_opt_set(ctx->priv_data, "x265-params", params.c_str(), 0);
    } else {
        // Makes the encoder use the quality set on each frame in the loop below; the JPEG branch
        // sets no other rate control.
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->color_range = AVCOL_RANGE_JPEG;
    }
    int rc = avcodec_open2(ctx.get(), enc, nullptr);
    if (rc < 0) {
        s.error = "encoder open: " + av_text(rc);
        return s;
    }
    frame_ptr f(av_frame_alloc());
    packet_ptr pkt(av_packet_alloc());
    // Takes packets until the encoder asks for more input (EAGAIN) or, when flushing, reports the
    // end. An end before the flush counts as an error. It shares `rc` with the surrounding
    // function and leaves the message in s.error.
    auto drain = [&](bool flush) -> bool {
        for (;;) {
            rc = avcodec_receive_packet(ctx.get(), pkt.get());
            if (rc == AVERROR(EAGAIN) || (flush && rc == AVERROR_EOF)) return true;
            if (rc < 0) {
                s.error = "encode: " + av_text(rc);
                return false;
            }
            // Must run before the insert: the size of `bytes` at this point is the new unit's
            // offset.
            s.units.push_back({s.bytes.size(), static_cast<size_t>(pkt->size), (pkt->flags & AV_PKT_FLAG_KEY) != 0});
            s.bytes.insert(s.bytes.end(), pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt.get());
        }
    };
    // Maps quality 1..100 to a quantiser scale where lower is better, clamped to 2..31: 80 gives
    // 20 / 3 = 6, 100 gives 0 and is raised to 2, 1 gives 33 and is cut to 31.
    const int jpeg_q = std::max(2, std::min(31, (100 - o.quality) / 3));
    for (int i = 0; i < o.frames; ++i) {
        // Set again on every pass, since av_frame_unref below resets the frame's fields, and
        // av_frame_get_buffer needs them to size the planes.
        f->format = ctx->pix_fmt;
        f->width = o.width;
        f->height = o.height;
        if ((rc = av_frame_get_buffer(f.get(), 0)) < 0) {
            s.error = "frame: " + av_text(rc);
            return s;
        }
        fill_frame(f.get(), pattern(o.width, o.height, depth, i));
        f->pts = i;
        if (o.c == codec::jpeg) f->quality = FF_QP2LAMBDA * jpeg_q;
        rc = avcodec_send_frame(ctx.get(), f.get());
        // Allowed right after sending, because the encoder holds its own reference or copy. Doing
        // it before the check of `rc` releases the buffers on the error path too.
        av_frame_unref(f.get());
        if (rc < 0) {
            s.error = "encode: " + av_text(rc);
            return s;
        }
        if (!drain(false)) return s;
    }
    // A null frame starts the flush; without it, pictures the encoder still holds back would be
    // lost.
    avcodec_send_frame(ctx.get(), nullptr);
    // The result can be ignored: a failure has already set s.error, which the next line tests.
    drain(true);
    // Callers rely on units[i] being picture i, so a missing or extra packet is an error.
    if (s.error.empty() && static_cast<int>(s.units.size()) != o.frames) s.error = "encoder gave a wrong picture count";
    return s;
}

stream write_jpeg(int width, int height, int quality, int sub_x, int sub_y, bool grey, int index) {
    stream s;
    int samp;
    if (grey) samp = TJSAMP_GRAY;
    else if (sub_x == 1 && sub_y == 1) samp = TJSAMP_444;
    else if (sub_x == 2 && sub_y == 1) samp = TJSAMP_422;
    else if (sub_x == 2 && sub_y == 2) samp = TJSAMP_420;
    else if (sub_x == 1 && sub_y == 2) samp = TJSAMP_440;
    else {
        s.error = "bad sampling";
        return s;
    }
    const picture p = pattern(width, height, 8, index, sub_x, sub_y, grey);
    tjhandle h = tjInitCompress();
    if (!h) {
        s.error = "tjInitCompress failed";
        return s;
    }
    // the planes as the compressor reads them: padded to whole units of its sampling (an odd
    // width or height has one more luma column or row), the last column and row repeated
    std::vector<uint8_t> padded[3];
    const unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
    for (int k = 0; k < (grey ? 1 : 3); ++k) {
        // At 4:2:0 a 65x49 image needs a 66x50 luma plane from a 65x49 source: the min() below
        // makes column 65 repeat column 64 and row 49 repeat row 48. Inside this loop `h` is the
        // plane height and hides the compressor handle.
        const int pw = tjPlaneWidth(k, width, samp), ph = tjPlaneHeight(k, height, samp);
        const int w = p.plane_width(k), h = p.plane_height(k);
        padded[k].resize(static_cast<size_t>(pw) * ph);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                padded[k][static_cast<size_t>(y) * pw + x] =
                    p.p8[k][static_cast<size_t>(std::min(y, h - 1)) * w + std::min(x, w - 1)];
        planes[k] = padded[k].data();
        strides[k] = pw;
    }
    // Null with size 0 lets the library allocate the output itself; such a buffer must go back
    // through tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompressFromYUVPlanes(h, planes, width, strides, height, samp, &out, &size, quality, 0) != 0)
        s.error = std::string("tjCompressFromYUVPlanes: ") + tjGetErrorStr2(h);
    else {
        s.bytes.assign(out, out + size);
        s.units.push_back({0, s.bytes.size(), true});
    }
    tjFree(out);
    tjDestroy(h);
    return s;
}

namespace {
std::mutex g_tj_env;  // TJ_RESTART is read from the environment at compression

// `mgr` must stay the first member: on_jpeg_error gets only a pointer to it and casts that to the
// whole struct.
struct jpeg_error {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return, and its default ends the process. This one
// keeps the message and jumps back to the setjmp in write_jpeg_scans.
void on_jpeg_error(j_common_ptr c) {
    auto* e = reinterpret_cast<jpeg_error*>(c->err);
    (*c->err->format_message)(c, e->text);
    std::longjmp(e->jump, 1);
}

// A colour baseline image in three scans of one component each, through libjpeg's scan script:
// the pattern's planes (chroma repeated to full size) given as YCbCr rows, downsampled by the
// library to the image's sampling.
stream write_jpeg_scans(const jpeg_options& o, const picture& p) {
    stream s;
    std::vector<uint8_t> rows(static_cast<size_t>(o.width) * o.height * 3);
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) {
            uint8_t* px = &rows[(static_cast<size_t>(y) * o.width + x) * 3];
            px[0] = p.p8[0][static_cast<size_t>(y) * o.width + x];
            // Nearest-sample repetition: at 4:2:0, pixel (5, 3) takes chroma sample (2, 1). Each
            // block the library averages while downsampling then holds one value.
            for (int k = 1; k < 3; ++k)
                px[k] = p.p8[k][static_cast<size_t>(y / o.sub_y) * p.plane_width(k) + x / o.sub_x];
        }
    jpeg_compress_struct ci;
    jpeg_error err;
    // Zeroed so that jpeg_destroy_compress on the error path sees null pointers if creation fails
    // early.
    std::memset(&ci, 0, sizeof(ci));
    std::memset(&err, 0, sizeof(err));
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // `ci` keeps a pointer to this array, so it must live until compression has finished.
    jpeg_scan_info scans[3];
    ci.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_jpeg_error;
    // Returns 0 when armed and nonzero after a longjmp, so it must precede the first libjpeg call
    // that can fail. Create no objects with destructors between here and jpeg_destroy_compress
    // below, since the jump would skip them.
    if (setjmp(err.jump)) {
        s.error = std::string("libjpeg: ") + err.text;
        jpeg_destroy_compress(&ci);
        std::free(out);
        return s;
    }
    jpeg_create_compress(&ci);
    jpeg_mem_dest(&ci, &out, &size);
    ci.image_width = static_cast<JDIMENSION>(o.width);
    ci.image_height = static_cast<JDIMENSION>(o.height);
    ci.input_components = 3;
    ci.in_color_space = JCS_YCbCr;
    // Needs in_color_space to be set first, and must come before the sampling, scan and restart
    // settings, which it would otherwise overwrite.
    jpeg_set_defaults(&ci);
    jpeg_set_colorspace(&ci, JCS_YCbCr);
    jpeg_set_quality(&ci, o.quality, TRUE);
    // Factors are relative to the largest one, so luma carries the subsampling and chroma stays
    // 1x1: 4:2:0 is 2x2, 1x1, 1x1.
    ci.comp_info[0].h_samp_factor = o.sub_x;
    ci.comp_info[0].v_samp_factor = o.sub_y;
    for (int k = 1; k < 3; ++k) ci.comp_info[k].h_samp_factor = ci.comp_info[k].v_samp_factor = 1;
    for (int k = 0; k < 3; ++k) {
        scans[k].comps_in_scan = 1;
        scans[k].component_index[0] = k;
        // Coefficients 0 to 63 with no successive approximation make each scan a complete
        // sequential one, which keeps the image from becoming progressive.
        scans[k].Ss = 0;
        scans[k].Se = 63;
        scans[k].Ah = scans[k].Al = 0;
    }
    ci.scan_info = scans;
    ci.num_scans = 3;
    if (o.restart_rows > 0) ci.restart_in_rows = o.restart_rows;
    jpeg_start_compress(&ci, TRUE);
    while (ci.next_scanline < ci.image_height) {
        JSAMPROW row = &rows[static_cast<size_t>(ci.next_scanline) * o.width * 3];
        jpeg_write_scanlines(&ci, &row, 1);
    }
    // `out` and `size` are final only after this call, so the copy into `bytes` has to follow it.
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    s.bytes.assign(out, out + size);
    s.units.push_back({0, s.bytes.size(), true});
    std::free(out);
    return s;
}
}  // namespace

// Takes one of two routes: scan_per_component goes to write_jpeg_scans through libjpeg, the rest
// through TurboJPEG, with the thumbnail spliced into the finished image afterwards.
stream write_jpeg(const jpeg_options& o) {
    stream s;
    int samp;
    if (o.grey) samp = TJSAMP_GRAY;
    else if (o.sub_x == 1 && o.sub_y == 1) samp = TJSAMP_444;
    else if (o.sub_x == 2 && o.sub_y == 1) samp = TJSAMP_422;
    else if (o.sub_x == 2 && o.sub_y == 2) samp = TJSAMP_420;
    else if (o.sub_x == 1 && o.sub_y == 2) samp = TJSAMP_440;
    else if (o.sub_x == 4 && o.sub_y == 1) samp = TJSAMP_411;
    else {
        s.error = "bad sampling";
        return s;
    }
    const picture p = pattern(o.width, o.height, 8, o.index, o.sub_x, o.sub_y, o.grey);
    if (o.scan_per_component) {
        // Grey has a single component, and the scans route neither writes progressive scans nor
        // splices a thumbnail, so these mixes are refused rather than silently ignored.
        if (o.grey || o.progressive || o.thumb_width > 0) {
            s.error = "one scan per component: a colour baseline image only";
            return s;
        }
        return write_jpeg_scans(o, p);
    }
    tjhandle h = tjInitCompress();
    if (!h) {
        s.error = "tjInitCompress failed";
        return s;
    }
    // The library reads each plane at its own padded size (a 4:2:0 luma of 641x479 as 642x480):
    // hand it planes of that size, the edge samples repeated.
    std::vector<uint8_t> padded[3];
    const unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
    for (int k = 0; k < (o.grey ? 1 : 3); ++k) {
        const int sw = p.plane_width(k), sh = p.plane_height(k);
        // At 4:1:1 luma is padded to a multiple of 4: a width of 65 becomes 68, with columns 65 to
        // 67 repeating column 64.
        const int pw = std::max(sw, tjPlaneWidth(k, o.width, samp)), ph = std::max(sh, tjPlaneHeight(k, o.height, samp));
        padded[k].resize(static_cast<size_t>(pw) * ph);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                padded[k][static_cast<size_t>(y) * pw + x] = p.p8[k][static_cast<size_t>(std::min(y, sh - 1)) * sw + std::min(x, sw - 1)];
        planes[k] = padded[k].data();
        strides[k] = pw;
    }
    unsigned char* out = nullptr;
    unsigned long size = 0;
    int rc = 0;
    {
        // Held from setenv to unsetenv, because the environment is shared by the process and a
        // parallel call here could otherwise compress with this call's restart interval.
        std::lock_guard<std::mutex> lock(g_tj_env);
        if (o.restart_rows > 0) setenv("TJ_RESTART", std::to_string(o.restart_rows).c_str(), 1);
        rc = tjCompressFromYUVPlanes(h, planes, o.width, strides, o.height, samp, &out, &size, o.quality,
                                     o.progressive ? TJFLAG_PROGRESSIVE : 0);
        if (o.restart_rows > 0) unsetenv("TJ_RESTART");
    }
    if (rc != 0) {
        s.error = std::string("tjCompressFromYUVPlanes: ") + tjGetErrorStr2(h);
    } else {
        s.bytes.assign(out, out + size);
        if (o.thumb_width > 0) {
            // Made after TJ_RESTART is cleared, so restart_rows does not carry over to it. The
            // next index gives it a different picture from the main image.
            const stream t = write_jpeg(o.thumb_width, o.thumb_height, 70, 2, 2, false, o.index + 1);
            if (!t.ok()) {
                s.error = "thumbnail: " + t.error;
            } else {
                std::vector<uint8_t> seg = {0xFF, 0xE0, 0, 0, 'J', 'F', 'X', 'X', 0x00, 0x10};
                seg.insert(seg.end(), t.bytes.begin(), t.bytes.end());
                // The length field counts itself but not the two marker bytes: a 1000-byte
                // thumbnail makes a 1010-byte segment of length 1008, stored high byte first as
                // 0x03, 0xF0.
                const size_t len = seg.size() - 2;
                seg[2] = static_cast<uint8_t>(len >> 8);
                seg[3] = static_cast<uint8_t>(len);
                // after SOI and the JFIF segment
                size_t at = 2;
                // The JFIF length counts from offset 4, so a usual length of 16 puts the insertion
                // at 20. With no APP0 there, the segment goes right after the two SOI bytes.
                if (s.bytes.size() > 6 && s.bytes[2] == 0xFF && s.bytes[3] == 0xE0)
                    at = 4 + ((static_cast<size_t>(s.bytes[4]) << 8) | s.bytes[5]);
                s.bytes.insert(s.bytes.begin() + static_cast<long>(at), seg.begin(), seg.end());
            }
        }
        // Recorded after the splice so that the unit's size covers the thumbnail as well.
        s.units.push_back({0, s.bytes.size(), true});
    }
    tjFree(out);
    tjDestroy(h);
    return s;
}

// The parser cuts the bytes into coded pictures, each is sent to the decoder, and `receive`
// collects whatever frames are ready. `error` is written only on failure; on success the caller's
// string keeps its old content.
std::vector<picture> reference_decode(codec c, const std::vector<uint8_t>& bytes, std::string* error) {
    std::vector<picture> out;
    std::string err;
    av_log_set_level(AV_LOG_FATAL);
    const AVCodec* dec = avcodec_find_decoder(codec_id(c));
    ctx_ptr ctx(dec ? avcodec_alloc_context3(dec) : nullptr);
    parser_ptr parser(dec ? av_parser_init(dec->id) : nullptr);
    if (!ctx || !parser) {
        if (error) *error = "no decoder";
        return out;
    }
    ctx->thread_count = 1;
    int rc = avcodec_open2(ctx.get(), dec, nullptr);
    if (rc < 0) {
        if (error) *error = "decoder open: " + av_text(rc);
        return out;
    }
    frame_ptr f(av_frame_alloc());
    packet_ptr pkt(av_packet_alloc());
    // Both EAGAIN (needs more input) and EOF (flushed) mean that all ready frames were taken.
    // Emptying the decoder after each packet also leaves it able to accept the next one.
    auto receive = [&]() -> bool {
        for (;;) {
            rc = avcodec_receive_frame(ctx.get(), f.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) {
                err = "decode: " + av_text(rc);
                return false;
            }
            // A new picture for each frame, as from_frame depends on the default field values.
            picture p;
            const bool ok = from_frame(f.get(), p, err);
            av_frame_unref(f.get());
            if (!ok) return false;
            out.push_back(std::move(p));
        }
    };
    // The parser needs padding after its input.
    std::vector<uint8_t> data(bytes);
    data.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    size_t pos = 0;
    // Taken from the unpadded input, so the zero padding is never parsed as stream data.
    const size_t end = bytes.size();
    bool ok = true;
    while (ok) {
        uint8_t* unit = nullptr;
        int unit_size = 0;
        const int left = static_cast<int>(end - pos);
        // The parser may use only part of the input, and it often knows a picture is complete only
        // on seeing the next one. Null with size 0 signals the end and makes it release the last
        // picture.
        const int used = av_parser_parse2(parser.get(), ctx.get(), &unit, &unit_size, left ? data.data() + pos : nullptr,
                                          left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) {
            err = "parse: " + av_text(used);
            ok = false;
            break;
        }
        pos += static_cast<size_t>(used);
        if (unit_size > 0) {
            // The packet only borrows the parser's memory, so it must be sent before the next
            // parse call.
            pkt->data = unit;
            pkt->size = unit_size;
            rc = avcodec_send_packet(ctx.get(), pkt.get());
            if (rc < 0) {
                err = "decode: " + av_text(rc);
                ok = false;
                break;
            }
            ok = receive();
        }
        // Both conditions are needed: a unit released at the end of input sends the loop round
        // once more, until the parser has nothing left.
        if (left == 0 && unit_size == 0) break;
    }
    if (ok) {
        // A null packet flushes frames held back for reordering; without it, streams with B
        // pictures would lose their last ones.
        avcodec_send_packet(ctx.get(), nullptr);
        ok = receive();
    }
    if (!ok) {
        out.clear();
        if (error) *error = err;
    }
    return out;
}

// One running CRC goes through the planes in order. Dimensions and depth are not part of it, so
// compare those separately.
uint32_t checksum(const picture& p) {
    uLong crc = crc32(0L, Z_NULL, 0);
    for (int k = 0; k < (p.grey ? 1 : 3); ++k) {
        if (p.depth == 8) {
            crc = crc32(crc, p.p8[k].data(), static_cast<uInt>(p.p8[k].size()));
        } else {
            for (uint16_t v : p.p16[k]) {
                // Low byte first whatever the host's byte order: 883 (0x0373) is fed as 0x73,
                // 0x03.
                const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
                crc = crc32(crc, b, 2);
            }
        }
    }
    return static_cast<uint32_t>(crc);
}

// Different plane sizes or an empty plane give 0.0. Both pictures should have the same depth,
// since the peak comes from `a`; for grey pictures use k = 0 only, as their chroma vectors are
// empty.
double psnr(const picture& a, const picture& b, int k) {
    const int w = a.plane_width(k), h = a.plane_height(k);
    if (w != b.plane_width(k) || h != b.plane_height(k) || w == 0 || h == 0) return 0.0;
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = a.at(k, x, y) - b.at(k, x, y);
            se += d * d;
        }
    // Identical planes would divide by zero below.
    if (se == 0) return 99.0;
    const double peak = (1 << a.depth) - 1;
    // Peak squared over the mean squared error: a 64x48 8-bit plane with every sample off by 1 has
    // se = 3072, which leaves 10 * log10(65025), about 48.1 dB.
    return 10.0 * std::log10(peak * peak * w * h / se);
}

}  // namespace quil::test::media
