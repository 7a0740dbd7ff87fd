// The model's picture reconstruction over libavcodec.
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "quil_vdec_pixel.hpp"

namespace quil::hw::vdec::pixel {

namespace {

class av_decoder final : public picture_decoder {
public:
    ~av_decoder() override {
        av_frame_free(&m_last);
        av_frame_free(&m_out);
        av_packet_free(&m_pkt);
        avcodec_free_context(&m_ctx);
    }

    bool open(uint32_t mode, std::string* error) {
        const AVCodec* dec = avcodec_find_decoder(mode == 12 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        if (!dec || !(m_ctx = avcodec_alloc_context3(dec)) || !(m_last = av_frame_alloc()) ||
            !(m_out = av_frame_alloc()) || !(m_pkt = av_packet_alloc())) {
            if (error) *error = "no decoder";
            return false;
        }
        m_hevc = mode == 12;
        m_ctx->thread_count = 1;  // decoding happens inside send_packet, picture by picture
        m_ctx->opaque = this;
        m_ctx->get_buffer2 = &av_decoder::get_buffer;
        const int rc = avcodec_open2(m_ctx, dec, nullptr);
        if (rc < 0) {
            if (error) *error = "decoder open failed";
            return false;
        }
        return true;
    }

    int run(const uint8_t* data, size_t len, bool picture_end, bool field, picture& out) override {
        if (len > 0) m_pending.insert(m_pending.end(), data, data + len);
        if (!picture_end) return 0;
        if (m_pending.empty()) return -1;
        // the unit is decoded from the pending buffer itself, which keeps its room for the next
        const size_t n = m_pending.size();
        m_pending.resize(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        // a second field takes no buffer: it goes into the one its first field took
        if (!field) av_frame_unref(m_last);
        m_allocs = 0;
        m_pkt->data = m_pending.data();
        m_pkt->size = static_cast<int>(n);
        const int rc = avcodec_send_packet(m_ctx, m_pkt);
        m_pkt->data = nullptr;
        m_pkt->size = 0;
        m_pending.clear();
        while (avcodec_receive_frame(m_ctx, m_out) == 0) av_frame_unref(m_out);  // output order is not ours
        if (rc < 0 || !m_last->buf[0]) return -1;
        return take(m_last, out) ? 1 : -1;
    }

    void drop_pending() override { m_pending.clear(); }

private:
    // Keeps a reference to the buffer of the picture being decoded. Pictures made up for missing
    // references take buffers too: an HEVC picture's own comes first (those of its reference
    // set after it, as for a CRA picture the decoding starts at), an H.264 picture's last (those
    // of a frame-number gap before it).
    static int get_buffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
        auto* self = static_cast<av_decoder*>(ctx->opaque);
        const int rc = avcodec_default_get_buffer2(ctx, frame, flags);
        if (rc == 0 && !(self->m_hevc && self->m_allocs++ > 0)) {
            av_frame_unref(self->m_last);
            if (av_frame_ref(self->m_last, frame) < 0) av_frame_unref(self->m_last);
        }
        return rc;
    }

    // The picture of frame `f`: an 8-bit one lends the frame's planes (`m_last` keeps them till
    // the next run), a 10-bit one is copied.
    static bool take(const AVFrame* f, picture& out) {
        uint32_t depth = 8, sub_y = 2;
        switch (f->format) {
        case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P: break;
        case AV_PIX_FMT_YUV420P10LE: depth = 10; break;
        case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P: sub_y = 1; break;
        case AV_PIX_FMT_YUV422P10LE: depth = 10, sub_y = 1; break;
        default: return false;  // a sampling the core does not decode
        }
        if (f->width <= 0 || f->height <= 0) return false;
        out.width = static_cast<uint32_t>(f->width);
        out.height = static_cast<uint32_t>(f->height);
        out.depth = depth;
        out.sub_y = sub_y;
        out.own();
        if (depth == 8 && f->linesize[0] > 0 && f->linesize[1] > 0 && f->linesize[2] > 0) {
            for (int k = 0; k < 3; ++k) {
                out.lent[k] = f->data[k];
                out.lent_stride[k] = static_cast<size_t>(f->linesize[k]);
            }
            return true;
        }
        for (int k = 0; k < 3; ++k) {
            const uint32_t w = out.plane_width(k), h = out.plane_height(k);
            out.plane[k].resize(static_cast<size_t>(w) * h);
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t* row = f->data[k] + static_cast<ptrdiff_t>(y) * f->linesize[k];
                uint16_t* dst = &out.plane[k][static_cast<size_t>(y) * w];
                if (depth == 8)
                    for (uint32_t x = 0; x < w; ++x) dst[x] = row[x];
                else
                    std::memcpy(dst, row, 2 * static_cast<size_t>(w));
            }
        }
        return true;
    }

    AVCodecContext* m_ctx = nullptr;
    AVFrame* m_last = nullptr;
    AVFrame* m_out = nullptr;
    AVPacket* m_pkt = nullptr;
    std::vector<uint8_t> m_pending;
    bool m_hevc = false;
    unsigned m_allocs = 0;  // buffers taken while the current unit decodes
};

class av_field_counter final : public field_counter {
public:
    ~av_field_counter() override {
        av_frame_free(&m_out);
        av_packet_free(&m_pkt);
        avcodec_free_context(&m_ctx);
    }

    bool open() {
        const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (!dec || !(m_ctx = avcodec_alloc_context3(dec)) || !(m_out = av_frame_alloc()) || !(m_pkt = av_packet_alloc()))
            return false;
        m_ctx->thread_count = 1;                  // each slice decodes inside send_packet, in coded order
        m_ctx->flags2 |= AV_CODEC_FLAG2_CHUNKS;   // a packet may hold part of a picture
        m_ctx->skip_loop_filter = AVDISCARD_ALL;  // unfiltered, a band is the macroblock row just decoded
        m_ctx->slice_flags = SLICE_FLAG_ALLOW_FIELD | SLICE_FLAG_CODED_ORDER;
        m_ctx->draw_horiz_band = &av_field_counter::band;
        m_ctx->opaque = this;
        return avcodec_open2(m_ctx, dec, nullptr) >= 0;
    }

    unsigned feed(const uint8_t* data, size_t len) override {
        m_done = 0;
        if (len == 0 || len > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return 0;
        m_buf.assign(data, data + len);
        m_buf.resize(len + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        m_pkt->data = m_buf.data();
        m_pkt->size = static_cast<int>(len);
        avcodec_send_packet(m_ctx, m_pkt);
        m_pkt->data = nullptr;
        m_pkt->size = 0;
        while (avcodec_receive_frame(m_ctx, m_out) == 0) av_frame_unref(m_out);
        return m_done;
    }
    void begin_frame() override {
        m_rows.clear();
        m_covered = 0;
    }

private:
    // A field's band is one of its macroblock rows, 32 frame rows from row `y` on (cut by the
    // cropped height); the last starts 32 rows before the coded frame's end. A frame's band is
    // `h` rows (a macroblock row, or a pair in MBAFF, cut by the cropped height): the frame is
    // complete once its bands cover every row.
    static void band(AVCodecContext* ctx, const AVFrame*, int*, int y, int type, int h) {
        auto* self = static_cast<av_field_counter*>(ctx->opaque);
        if ((type == 1 || type == 2) && y + 32 >= ctx->coded_height) self->m_done |= static_cast<unsigned>(type);
        if (type != 3 || h <= 0 || y < 0 || ctx->height <= 0) return;
        const size_t rows = static_cast<size_t>(ctx->height);
        if (self->m_rows.size() != rows) {
            self->m_rows.assign(rows, 0);
            self->m_covered = 0;
        }
        bool added = false;
        for (size_t r = static_cast<size_t>(y); r < rows && r < static_cast<size_t>(y) + static_cast<size_t>(h); ++r)
            if (!self->m_rows[r]) {
                self->m_rows[r] = 1;
                ++self->m_covered;
                added = true;
            }
        if (added && self->m_covered == rows) self->m_done |= 4u;
    }

    AVCodecContext* m_ctx = nullptr;
    AVFrame* m_out = nullptr;
    AVPacket* m_pkt = nullptr;
    std::vector<uint8_t> m_buf;
    unsigned m_done = 0;
    std::vector<uint8_t> m_rows;  // the rows of the frame under way a band covered
    size_t m_covered = 0;
};

}  // namespace

std::unique_ptr<field_counter> field_counter::create() {
    auto c = std::make_unique<av_field_counter>();
    if (!c->open()) return nullptr;
    return c;
}

std::unique_ptr<picture_decoder> picture_decoder::create(uint32_t mode, std::string* error) {
    if (mode != 0 && mode != 12) {
        if (error) *error = "no decoder for mode " + std::to_string(mode);
        return nullptr;
    }
    auto d = std::make_unique<av_decoder>();
    if (!d->open(mode, error)) return nullptr;
    return d;
}

}  // namespace quil::hw::vdec::pixel
