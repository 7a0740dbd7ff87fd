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

// A monochrome picture as a 4:2:0 one with grey chroma (128): what the samples write and sum.
inline media::picture with_grey_chroma(media::picture p) {
    if (!p.grey) return p;
    p.grey = false;
    for (int k = 1; k < 3; ++k) p.p8[k].assign(static_cast<size_t>(p.plane_width(k)) * p.plane_height(k), 128);
    return p;
}

// `codec` is a sample's codec word, or "h264-400": monochrome (4:0:0) H.264.
inline Input make(const std::string& codec) {
    Input in;
    std::string err;
    if (codec == "h264-400") {
        media::h264_options o;
        o.width = k_video_w;
        o.height = k_video_h;
        o.frames = 4;
        o.grey = true;
        in.bytes = media::write_h264(o).bytes;
        for (const media::picture& p : media::reference_decode(media::codec::h264, in.bytes, &err))
            in.ref.push_back(with_grey_chroma(p));
    } else if (codec == "h264") {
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

// A file a sample is given and what it must answer: its exit status and a text of its standard
// error (status 0: the file decodes, to its two pictures of 192x144). `size` is the picture size
// the case gives ("WxH"; empty: none).
struct diagnosis {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* codec;
    std::string size;
    int status;
    std::string says;
    int frames = 0;  // pictures given before the refusal (status not 0)
};

// Two pictures of H.264 of the given kind.
inline std::vector<uint8_t> h264_stream(int w, int h, int depth = 8, bool c422 = false, bool c444 = false,
                                        bool mbaff = false) {
    media::h264_options o;
    o.width = w;
    o.height = h;
    o.frames = 2;
    o.depth = depth;
    o.chroma422 = c422;
    o.chroma444 = c444;
    o.mbaff = mbaff;
    return media::write_h264(o).bytes;
}

// Two pictures of 192x144, then a sequence of 1280x720 (a file made with cat): the samples size
// their group from the first sequence (at least 640x640), too small for the second.
inline std::vector<uint8_t> later_larger() {
    std::vector<uint8_t> b = h264_stream(k_video_w, k_video_h);
    const std::vector<uint8_t> large = h264_stream(1280, 720);
    b.insert(b.end(), large.begin(), large.end());
    return b;
}

// The first boxes of an MP4 file as a muxer writes them around a stream: the file type, a movie
// header naming the codec's configuration record (`config`: "avcC", "hvcC"), then the media data
// (length-prefixed: no start codes).
inline std::vector<uint8_t> mp4_of(const std::vector<uint8_t>& stream, const char* config = "avcC") {
    std::vector<uint8_t> out;
    auto box = [&out](const char* type, const std::vector<uint8_t>& body) {
        const uint32_t n = static_cast<uint32_t>(body.size() + 8);
        out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(n)});
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), body.begin(), body.end());
    };
    box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'a', 'v', 'c', '1'});
    box("moov", {0, 0, 0, 12, static_cast<uint8_t>(config[0]), static_cast<uint8_t>(config[1]),
                 static_cast<uint8_t>(config[2]), static_cast<uint8_t>(config[3]), 1, 100, 0, 30});
    std::vector<uint8_t> mdat;
    for (size_t i = 0; i + 2 < stream.size(); ++i)
        mdat.push_back(stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 ? 0x7F : stream[i]);
    box("mdat", mdat);
    return out;
}

// The files every decoder sample is tried on, as a user meets them, with the sample's name in
// its lines.
inline std::vector<diagnosis> diagnoses(const std::string& prog) {
    media::hevc_options hevc;
    hevc.width = k_video_w;
    hevc.height = k_video_h;
    hevc.frames = 2;
    const std::vector<uint8_t> small = h264_stream(k_video_w, k_video_h);
    std::vector<diagnosis> out = {
        {"64x64 H.264", h264_stream(64, 64), "h264", "", 5,
         "its pictures are 64x64, below the 144x144 the decoder takes for H.264 and HEVC"},
        {"4:2:2 H.264", h264_stream(k_video_w, k_video_h, 8, true), "h264", "", 5,
         "is H.264 High 4:2:2 (192x144, 4:2:2, 8-bit): the decoder gives its pictures as NV16, and " + prog +
             " decodes 4:2:0 and 4:0:0 video only"},
        {"4:4:4 H.264", h264_stream(k_video_w, k_video_h, 8, false, true), "h264", "", 5,
         "is H.264 High 4:4:4 Predictive (192x144, 4:4:4, 8-bit): the decoder takes 4:2:0 and 4:0:0 video only (and "
         "4:2:2 H.264)"},
        {"an MP4 file", mp4_of(small), "h264", "", 2,
         "is an MP4 file, not an H.264 elementary stream: take its H.264 stream out with: ffmpeg -i "},
        {"HEVC given as h264", media::write_hevc(hevc).bytes, "h264", "", 2,
         "is an HEVC stream, not H.264: give the codec word h265"},
        {"larger than the size given", h264_stream(1280, 720), "h264", "192x144", 2,
         "its pictures are 1280x720, larger than the group's maximum"},
        {"H.264 given as jpeg", small, "jpeg", "", 2, "is an H.264 stream, not JPEG: give the codec word h264"},
        {"10-bit H.264: the decoder takes it", h264_stream(k_video_w, k_video_h, 10), "h264", "", 0, ""},
        {"interlaced H.264 below 288 lines", h264_stream(k_video_w, k_video_h, 8, false, false, true), "h264", "", 5,
         "is H.264 High (192x144, 4:2:0, 8-bit, interlaced): the decoder takes interlaced H.264 of 288 lines and more "
         "only"},
        {"a later sequence larger than the group", later_larger(), "h264", "", 5,
         "a stream whose picture size grows needs a group for its largest sequence",
         2},
    };
    return out;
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
