#pragma once

// Owning pointers of the reference library's objects and its error texts, shared by the stream
// writers and the reference decoder.

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace quil::test::media {

struct ctx_free {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct frame_free {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct packet_free {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct parser_free {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
using ctx_ptr = std::unique_ptr<AVCodecContext, ctx_free>;
using frame_ptr = std::unique_ptr<AVFrame, frame_free>;
using packet_ptr = std::unique_ptr<AVPacket, packet_free>;
using parser_ptr = std::unique_ptr<AVCodecParserContext, parser_free>;

inline std::string av_text(int rc) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, buf, sizeof(buf));
    return buf;
}

}  // namespace quil::test::media
