#pragma once
// The decoder samples' inputs: H.264, HEVC and JPEG files of the test stream writers with their
// reference decoder's pictures, and the lines a sample prints for them.
#include <cstdio>
#include <string>
#include <vector>

#include "quil_test_media.hpp"
#include "quil_test_media_hevc.hpp"

namespace vdec_sample {

namespace media = quil::test::media;

// Video groups take pictures of 144 lines and more (the H.264 core also wants more than 8
// macroblock rows and columns).
constexpr int k_w = 96, k_h = 64, k_video_w = 192, k_video_h = 144;

// The picture size of a codec's file, as a sample's arguments.
inline std::vector<std::string> size_args(const std::string& codec) {
    const bool video = codec != "jpeg";
    return {std::to_string(video ? k_video_w : k_w), std::to_string(video ? k_video_h : k_h)};
}

struct Input {
    std::vector<uint8_t> bytes;
    std::vector<media::picture> ref;
};

inline Input make(const std::string& codec) {
    Input in;
    std::string err;
    if (codec == "h264") {
        media::h264_options o;
        o.width = k_video_w;
        o.height = k_video_h;
        o.frames = 6;
        o.structure = media::h264_gop::ibbp;
        in.bytes = media::write_h264(o).bytes;
        in.ref = media::reference_decode(media::codec::h264, in.bytes, &err);
    } else if (codec == "h265") {
        media::hevc_options o;
        o.width = k_video_w;
        o.height = k_video_h;
        o.frames = 6;
        o.bframes = 2;
        in.bytes = media::write_hevc(o).bytes;
        in.ref = media::reference_decode(media::codec::hevc, in.bytes, &err);
    } else {
        for (int i = 0; i < 3; ++i) {
            media::jpeg_options o;
            o.width = k_w;
            o.height = k_h;
            o.sub_x = o.sub_y = 2;
            o.index = i;
            o.quality = 70;
            const media::stream s = media::write_jpeg(o);
            in.bytes.insert(in.bytes.end(), s.bytes.begin(), s.bytes.end());
            const auto r = media::reference_decode(media::codec::jpeg, s.bytes, &err);
            in.ref.insert(in.ref.end(), r.begin(), r.end());
        }
    }
    return in;
}

// An H.264 stream of 4:4:4 pictures (the High 4:4:4 Predictive profile), which the card's core
// has no output for.
inline std::vector<uint8_t> h264_444() {
    media::h264_options o;
    o.width = k_video_w;
    o.height = k_video_h;
    o.frames = 3;
    o.chroma444 = true;
    return media::write_h264(o).bytes;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return out;
}

// "frame <n> <w>x<h> crc32(Y,U,V) <crc32>" of each reference picture, or
// "frame <n> <w>x<h> <format> crc32(Y,U,V) <crc32>" with a format word.
inline std::vector<std::string> want_lines(const Input& in, const char* format = nullptr) {
    std::vector<std::string> want;
    for (size_t n = 0; n < in.ref.size(); ++n) {
        char line[96];
        const bool grey = format && std::string(format) == "YUV400";
        std::snprintf(line, sizeof(line), "frame %zu %dx%d %s%s%s %08x", n, in.ref[n].width, in.ref[n].height,
                      format ? format : "", format ? " " : "", grey ? "crc32(Y)" : "crc32(Y,U,V)",
                      media::checksum(in.ref[n]));
        want.emplace_back(line);
    }
    return want;
}

}  // namespace vdec_sample
