// The encoding engine over libavcodec: encoder set-up from the channel's settings, picture
// copies into the encoder's frames, NAL unit splitting and the user-data SEI.
#include "engine.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <iterator>

namespace quil::venc {

// Payload type 5 of an SEI message starts with a 16-byte identifier ahead of the data, so
// with_user_sei() writes these bytes first and counts them in the payload size.
const uint8_t user_data_uuid[16] = {0x71, 0x75, 0x69, 0x6c, 0x2d, 0x76, 0x65, 0x6e,
                                    0x63, 0x2d, 0x75, 0x73, 0x72, 0x64, 0x61, 0x74};

// Levels are ten times the level number, so 41 means 4.1. open() passes on only a level in this
// table; with any other value it sets none and leaves the choice to the encoder.
bool level_known(int32_t level) {
    static const int32_t levels[] = {10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 60, 61, 62};
    return std::find(std::begin(levels), std::end(levels), level) != std::end(levels);
}

namespace {

// The libav free functions take the address of the pointer and null it, so each deleter hands over
// its own by-value copy.
struct ctx_free {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct frame_free {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct packet_free {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using ctx_ptr = std::unique_ptr<AVCodecContext, ctx_free>;
using frame_ptr = std::unique_ptr<AVFrame, frame_free>;
using packet_ptr = std::unique_ptr<AVPacket, packet_free>;

std::string av_text(int rc) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, buf, sizeof buf);
    return buf;
}

// Copies `pic` into `f` (planar 4:2:0 of the same size).
void fill(AVFrame* f, const planar& pic) {
    // The chroma size rounds up, so a width of 17 would give 9 chroma samples a row.
    const uint32_t w = pic.width, h = pic.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Rows are copied one at a time because the strides of the source and of the encoder's frame
    // are independent and may exceed the width.
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(f->data[0] + static_cast<size_t>(y) * f->linesize[0], pic.plane[0] + static_cast<size_t>(y) * pic.stride[0], w);
    for (uint32_t y = 0; y < ch; ++y) {
        uint8_t* u = f->data[1] + static_cast<size_t>(y) * f->linesize[1];
        uint8_t* v = f->data[2] + static_cast<size_t>(y) * f->linesize[2];
        if (pic.interleaved) {
            const uint8_t* s = pic.plane[1] + static_cast<size_t>(y) * pic.stride[1];
            for (uint32_t x = 0; x < cw; ++x) {
                // Interleaved chroma holds two bytes a sample: for x = 3 they are bytes 6 and 7. U
                // is byte 6 and V byte 7, or the other way round when vu is set.
                u[x] = s[2 * x + (pic.vu ? 1 : 0)];
                v[x] = s[2 * x + (pic.vu ? 0 : 1)];
            }
        } else {
            // With separate planes, vu means plane 1 holds V and plane 2 holds U, so only the
            // destinations swap.
            std::memcpy(pic.vu ? v : u, pic.plane[1] + static_cast<size_t>(y) * pic.stride[1], cw);
            std::memcpy(pic.vu ? u : v, pic.plane[2] + static_cast<size_t>(y) * pic.stride[2], cw);
        }
    }
}

// Sends `f` (null to flush) and gathers every packet the encoder gives.
bool run(AVCodecContext* c, AVFrame* f, access_unit& out, std::string& why) {
    int rc = avcodec_send_frame(c, f);
    if (rc < 0) {
        why = "encode: " + av_text(rc);
        return false;
    }
    packet_ptr pkt(av_packet_alloc());
    if (!pkt) {
        why = "no memory";
        return false;
    }
    for (;;) {
        rc = avcodec_receive_packet(c, pkt.get());
        // Both codes are normal ends of the loop: EAGAIN when the encoder wants another frame
        // first, EOF once a flush has drained it.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            break;
        if (rc < 0) {
            why = "encode: " + av_text(rc);
            return false;
        }
        // Packets are appended, so the caller must pass an emptied access unit; one key packet
        // marks the whole unit as key. After a failure the unit may hold part of the output.
        out.bytes.insert(out.bytes.end(), pkt->data, pkt->data + pkt->size);
        out.key = out.key || (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(pkt.get());
    }
    return true;
}

// Maps quality 1..99 linearly onto the MJPEG quantiser scale 31..1, where lower is better. Quality
// 99 gives 1, quality 50 gives 1 + 49 * 30 / 98 = 16, and quality 1 gives 31; 0 counts as 1 and
// values above 99 as 99.
int jpeg_qscale(uint32_t quality) {
    const uint32_t q = std::min<uint32_t>(99, std::max<uint32_t>(1, quality));
    return static_cast<int>(1 + (99 - q) * 30 / 98);
}

// One open codec context with a single AVFrame shell that is reused for each picture. It relies on
// open() having set the context up without delay, so that a picture's bytes come out in the same
// encode() call that sent it.
class av_encoder : public encoder {
public:
    av_encoder(ctx_ptr c, const settings& s) : m_ctx(std::move(c)), m_settings(s), m_frame(av_frame_alloc()) {}

    bool encode(const planar& pic, int64_t, bool idr, access_unit& out, std::string& why) override {
        if (!m_frame) {
            why = "no memory";
            return false;
        }
        // fill() copies by the picture's size and the context was opened for a fixed one, so a
        // different size has to stop here.
        if (pic.width != m_settings.width || pic.height != m_settings.height) {
            why = "picture size differs from the channel's";
            return false;
        }
        AVFrame* f = m_frame.get();
        // Format and size are set anew for each picture because av_frame_unref() below resets the
        // frame's fields along with its buffers.
        f->format = m_ctx->pix_fmt;
        f->width = static_cast<int>(pic.width);
        f->height = static_cast<int>(pic.height);
        int rc = av_frame_get_buffer(f, 0);
        if (rc < 0) {
            why = "frame: " + av_text(rc);
            return false;
        }
        fill(f, pic);
        f->pts = m_next_pts++;  // the encoder's own clock; the pack carries the frame's PTS
        f->pict_type = idr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        // The frame's quality is expressed in lambda units, hence the factor on the 1..31 scale.
        if (is_jpeg(m_settings.payload))
            f->quality = FF_QP2LAMBDA * jpeg_qscale(m_settings.jpeg_quality);
        out = access_unit{};
        const bool ok = run(m_ctx.get(), f, out, why);
        av_frame_unref(f);
        // With no delay configured, an empty result means the picture was lost, so it counts as a
        // failure even though libavcodec reported none.
        if (ok && out.bytes.empty()) {
            why = "the encoder gave no picture";
            return false;
        }
        return ok;
    }

private:
    ctx_ptr m_ctx;
    settings m_settings;
    frame_ptr m_frame;
    int64_t m_next_pts = 0;
};

}  // namespace

// Picks the codec by payload and returns null with the reason in `why` on any failure; the context
// is then freed by its smart pointer.
std::unique_ptr<encoder> encoder::open(const settings& s, std::string& why) {
    // This level applies to libavcodec in the whole process, so errors reach the caller only
    // through `why`.
    av_log_set_level(AV_LOG_QUIET);
    // OR-ing the sizes tests both for oddness at once; 4:2:0 chroma needs even sizes here.
    if (s.width < 16 || s.height < 16 || s.width > 8192 || s.height > 8192 || (s.width | s.height) & 1) {
        why = "picture size " + std::to_string(s.width) + "x" + std::to_string(s.height) + " not encodable";
        return nullptr;
    }
    const char* name = s.payload == pt_h264 ? "libx264" : s.payload == pt_h265 ? "libx265" : is_jpeg(s.payload) ? "mjpeg" : nullptr;
    const AVCodec* codec = name ? avcodec_find_encoder_by_name(name) : nullptr;
    if (!codec) {
        why = std::string("no encoder for payload ") + std::to_string(s.payload);
        return nullptr;
    }
    ctx_ptr c(avcodec_alloc_context3(codec));
    if (!c) {
        why = "no memory";
        return nullptr;
    }
    const uint32_t fps = s.frame_rate ? s.frame_rate : 30;
    c->width = static_cast<int>(s.width);
    c->height = static_cast<int>(s.height);
    // One tick is one picture, which matches the pts counter in encode() that rises by 1.
    c->time_base = AVRational{1, static_cast<int>(fps)};
    c->framerate = AVRational{static_cast<int>(fps), 1};
    // One thread, no B pictures and, below, no lookahead keep the encoder from holding pictures
    // back, which encode() depends on.
    c->thread_count = 1;
    c->max_b_frames = 0;
    const uint32_t gop = s.gop ? s.gop : 30;
    c->gop_size = static_cast<int>(gop);
    const std::string keyint = std::to_string(gop);
    if (s.payload == pt_h264) {
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        av_opt_set(c->priv_data, "preset", "superfast", 0);  // a High-profile stream at about half the cost of veryfast
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
        static const char* const profiles[] = {"baseline", "main", "high"};
        // A profile outside 0..2 falls back to high.
        av_opt_set(c->priv_data, "profile", profiles[s.profile >= 0 && s.profile <= 2 ? s.profile : 2], 0);
        if (level_known(s.level))
            c->level = s.level;
        // A fixed QP replaces rate control and is capped at 51, the top of the 8-bit scale.
        // Otherwise the rate goes from kbit/s to bit/s, with 0 meaning 2000 kbit/s.
        if (s.fixed_qp)
            av_opt_set_int(c->priv_data, "qp", std::min<uint32_t>(s.p_qp, 51), 0);
        else
            c->bit_rate = static_cast<int64_t>(s.bitrate_kbps ? s.bitrate_kbps : 2000) * 1000;
        // Equal keyint and min-keyint with scene-cut detection off keep key pictures at the
        // regular GOP distance.
        const std::string params = "bframes=0:threads=1:sliced-threads=0:rc-lookahead=0:scenecut=0:keyint=" + keyint +
                                   ":min-keyint=" + keyint;
        av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
    } else if (s.payload == pt_h265) {
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
        std::string params = "bframes=0:frame-threads=1:pools=none:wpp=0:log-level=none:scenecut=0:rc-lookahead=0:open-gop=0:keyint=" +
                             keyint + ":min-keyint=" + keyint;
        if (level_known(s.level)) {
            // x265 takes the level as text: 51 becomes "5.1".
            params += ":level-idc=" + std::to_string(s.level / 10) + "." + std::to_string(s.level % 10);
            // H.265 defines the high tier only from level 4 upwards, so lower levels get the main
            // tier whatever was asked.
            params += s.tier == 1 && s.level >= 40 ? ":high-tier=1" : ":high-tier=0";
        }
        if (s.fixed_qp)
            params += ":qp=" + std::to_string(std::min<uint32_t>(s.p_qp, 51));
        else
            c->bit_rate = static_cast<int64_t>(s.bitrate_kbps ? s.bitrate_kbps : 2000) * 1000;
        av_opt_set(c->priv_data, "x265-params", params.c_str(), 0);
    } else {
        c->pix_fmt = AV_PIX_FMT_YUVJ420P;
        // This flag makes the encoder follow the quality encode() puts on each frame instead of a
        // bit rate; qmin and qmax span the full range of jpeg_qscale().
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->color_range = AVCOL_RANGE_JPEG;
        c->qmin = 1;
        c->qmax = 31;
    }
    const int rc = avcodec_open2(c.get(), codec, nullptr);
    if (rc < 0) {
        why = std::string(name) + " open: " + av_text(rc);
        return nullptr;
    }
    return std::make_unique<av_encoder>(std::move(c), s);
}

// Opens an encoder for this one picture, so the size limits of open() apply. `out` is replaced
// only on success.
bool encode_jpeg(const planar& pic, uint32_t quality, std::vector<uint8_t>& out, std::string& why) {
    settings s;
    s.payload = pt_jpeg;
    s.width = pic.width;
    s.height = pic.height;
    s.jpeg_quality = quality;
    auto e = encoder::open(s, why);
    if (!e)
        return false;
    access_unit au;
    if (!e->encode(pic, 0, true, au, why))
        return false;
    out = std::move(au.bytes);
    return true;
}

// Lists the NAL units of an Annex B stream; bytes before the first start code are skipped. For 00
// 00 00 01 67 42 00 00 01 68 it gives start 0, offset 4, length 2, type 7, then start 6, offset 9,
// length 1, type 8.
std::vector<nal> split_nals(const uint8_t* p, size_t n, bool hevc) {
    std::vector<nal> out;
    size_t i = 0;
    auto next_start = [&](size_t from, size_t& code) {
        for (size_t k = from; k + 3 <= n; ++k)
            if (p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1) {
                // A zero before the three-byte code belongs to a four-byte one and must not count
                // as the end of the previous unit. `code` is where the start code begins, the
                // return value where the unit's header is; both are n when none is left.
                code = (k > from && p[k - 1] == 0) ? k - 1 : k;
                return k + 3;
            }
        code = n;
        return n;
    };
    size_t code = 0;
    i = next_start(0, code);
    while (i < n) {
        size_t next_code = 0;
        const size_t after = next_start(i, next_code);
        nal u;
        u.start = static_cast<uint32_t>(code);
        u.offset = static_cast<uint32_t>(i);
        u.length = static_cast<uint32_t>(next_code - i);
        u.type = hevc ? (p[i] >> 1) & 0x3f : p[i] & 0x1f;
        out.push_back(u);
        code = next_code;
        i = after;
    }
    return out;
}

std::vector<uint8_t> with_user_sei(const std::vector<uint8_t>& au, bool hevc, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> rbsp;
    rbsp.push_back(5);  // user data unregistered
    size_t size = sizeof user_data_uuid + data.size();
    // The size is a run of 255s and a last byte below 255. With 300 data bytes it is 316, written
    // as 255 and 61; exactly 255 is written as 255 and 0.
    for (; size >= 255; size -= 255)
        rbsp.push_back(0xff);
    rbsp.push_back(static_cast<uint8_t>(size));
    rbsp.insert(rbsp.end(), user_data_uuid, user_data_uuid + sizeof user_data_uuid);
    rbsp.insert(rbsp.end(), data.begin(), data.end());
    rbsp.push_back(0x80);  // trailing bits
    std::vector<uint8_t> unit = {0, 0, 0, 1};
    if (hevc) {
        // The two-byte H.265 header: type 39, a prefix SEI, in layer 0, then a temporal id plus
        // one of 1.
        unit.push_back(39 << 1);
        unit.push_back(1);
    } else {
        unit.push_back(6);
    }
    int zeros = 0;
    for (uint8_t b : rbsp) {  // emulation prevention
        // After two zeros a byte of 0..3 could read as a start code, so 00 00 01 goes out as 00 00
        // 03 01. The count restarts after the inserted 3.
        if (zeros >= 2 && b <= 3) {
            unit.push_back(3);
            zeros = 0;
        }
        unit.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    size_t at = au.size();
    // The message has to precede the first slice but follow parameter sets, so it goes in front of
    // that slice's start code. Without a slice it ends up at the end.
    for (const nal& u : split_nals(au.data(), au.size(), hevc))
        if (hevc ? u.type < 32 : (u.type >= 1 && u.type <= 5)) {
            at = u.start;
            break;
        }
    std::vector<uint8_t> out(au.begin(), au.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), unit.begin(), unit.end());
    out.insert(out.end(), au.begin() + static_cast<std::ptrdiff_t>(at), au.end());
    return out;
}

}  // namespace quil::venc
