// The model's JPEG picture decoding over libavcodec.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>

#include "quil_vdec_jpeg_pixels.hpp"

namespace quil::hw::vdec::pixel {

namespace {

// Decodes one complete JPEG stream into 8-bit grey or YUV planes. decode_jpeg_view hands out
// pointers into a frame that a per-thread decoder owns, so a view holds only until the next decode
// on that thread; copy_pixels turns it into packed planes the caller owns, and decode_jpeg does
// both in turn. The decoder stays open after a success and is closed after a failed picture, so
// the next call opens a new one.
struct decoder_state {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::vector<uint8_t> input;
    const char* why = "no decoder";
    bool ready() const { return ctx && frame && packet; }
    bool open() {
        close();
        const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        why = "no decoder";
        if (!dec) return false;
        ctx = avcodec_alloc_context3(dec);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        // A failed allocation is reported as "no decoder" too, since why changes only once all
        // three objects exist.
        if (!ready()) {
            close();
            return false;
        }
        // With one thread, a single packet can be followed at once by its picture, with no frames
        // held back for other threads.
        ctx->thread_count = 1;
        ctx->err_recognition = AV_EF_EXPLODE;  // damaged data is an error, not a concealed picture
        why = "decoder open failed";
        if (avcodec_open2(ctx, dec, nullptr) != 0) {
            close();
            return false;
        }
        return true;
    }
    // Each free call also nulls its pointer, so closing twice is harmless and ready() turns false.
    void close() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
    ~decoder_state() { close(); }
};

}  // namespace

bool decode_jpeg_view(const uint8_t* data, size_t len, jpeg_view& out, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    // The upper bound keeps len within the int that packet->size takes.
    if (data == nullptr || len < 4 || len > (1u << 30)) return fail("no data");
    // One decoder a thread, kept between pictures: a new one allocates and clears its
    // buffers for every picture, which costs more than the decoding itself.
    thread_local decoder_state st;
    if (!st.ready() && !st.open()) return fail(st.why);
    AVFrame* f = st.frame;
    av_frame_unref(f);  // the last picture's view ends here
    std::vector<uint8_t>& buf = st.input;
    buf.assign(data, data + len);
    // libavcodec may read a little past the packet's end, so the copy carries zeroed padding that
    // size does not count.
    buf.resize(len + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    bool ok = false;
    const char* why = "does not decode";
    st.packet->data = buf.data();
    st.packet->size = static_cast<int>(len);
    if (avcodec_send_packet(st.ctx, st.packet) == 0 && avcodec_receive_frame(st.ctx, f) == 0 && !f->decode_error_flags) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
        why = "unsupported sample layout";
        if (d && d->comp[0].depth == 8 && !(d->flags & AV_PIX_FMT_FLAG_RGB) &&
            (d->nb_components == 1 || (d->flags & AV_PIX_FMT_FLAG_PLANAR)) && f->width > 0 && f->height > 0) {
            out = jpeg_view{};
            out.width = static_cast<uint32_t>(f->width);
            out.height = static_cast<uint32_t>(f->height);
            out.grey = d->nb_components == 1;
            // The shifts become divisors: 4:2:0 has 1 and 1, giving 2 x 2; 4:1:1 has 2 and 0,
            // giving 4 x 1.
            out.sub_x = 1u << d->log2_chroma_w;
            out.sub_y = 1u << d->log2_chroma_h;
            for (int k = 0; k < (out.grey ? 1 : 3); ++k) {
                out.plane[k] = f->data[k];
                out.stride[k] = static_cast<size_t>(f->linesize[k]);
            }
            ok = true;
        }
    }
    if (!ok) {  // a picture that did not decode leaves nothing behind for the next one
        av_frame_unref(f);
        st.close();
    }
    return ok ? true : fail(why);
}

void copy_pixels(const jpeg_view& v, jpeg_pixels& out) {
    // Clearing all three planes leaves no old chroma behind when a grey picture follows a colour
    // one.
    for (auto& pl : out.plane) pl.clear();  // the caller's plane buffers are reused
    out.width = v.width;
    out.height = v.height;
    out.grey = v.grey;
    out.sub_x = v.sub_x;
    out.sub_y = v.sub_y;
    for (int k = 0; k < (v.grey ? 1 : 3); ++k) {
        // The plane sizes come from out's own fields, so those must be set first; rows are packed
        // to w bytes, without the frame's stride.
        const uint32_t w = out.plane_width(k), h = out.plane_height(k);
        out.plane[k].resize(static_cast<size_t>(w) * h);
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(out.plane[k].data() + static_cast<size_t>(y) * w, v.plane[k] + y * v.stride[k], w);
    }
}

bool decode_jpeg(const uint8_t* data, size_t len, jpeg_pixels& out, std::string* error) {
    jpeg_view v;
    // On failure out keeps its earlier contents.
    if (!decode_jpeg_view(data, len, v, error)) return false;
    copy_pixels(v, out);
    return true;
}

}  // namespace quil::hw::vdec::pixel
