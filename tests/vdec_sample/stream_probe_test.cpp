// The decoder samples' reading of a file before the card sees it: the header of each kind of
// stream the test writers make (through libavcodec's encoders and libjpeg-turbo), containers
// around them, the wrong codec word, and the samples' lines for each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_probe.hpp"
#include "vdec_sample_inputs.hpp"

namespace {

namespace media = vdec_sample::media;
using vdec_probe::codec;
using bytes = std::vector<uint8_t>;

bytes h264(int w, int h, int depth = 8, bool c422 = false, bool c444 = false, bool mbaff = false) {
    return vdec_sample::h264_stream(w, h, depth, c422, c444, mbaff);
}

bytes hevc(int w, int h, int depth = 8) {
    media::hevc_options o;
    o.width = w;
    o.height = h;
    o.frames = 1;
    o.depth = depth;
    return media::write_hevc(o).bytes;
}

bytes jpeg(int sub_x, int sub_y, bool grey = false) {
    media::jpeg_options o;
    o.width = 96;
    o.height = 64;
    o.sub_x = sub_x;
    o.sub_y = sub_y;
    o.grey = grey;
    return media::write_jpeg(o).bytes;
}

bytes mp4(const char* config, const bytes& stream) { return vdec_sample::mp4_of(stream, config); }

// An MPEG transport stream's packets around an H.264 stream (the payload as it stands).
bytes transport(const bytes& stream) {
    bytes out;
    for (size_t at = 0; at < stream.size(); at += 184) {
        const uint8_t head[4] = {0x47, static_cast<uint8_t>(at == 0 ? 0x41 : 0x01), 0x00, 0x10};
        out.insert(out.end(), head, head + 4);
        for (size_t k = 0; k < 184; ++k)
            out.push_back(at + k < stream.size() ? stream[at + k] : 0xFF);
    }
    return out;
}

TEST(vdec_stream_probe, headers_of_each_kind_of_stream) {
    const bytes h264_1080 = h264(1920, 1080);
    const struct {
        const char* what;
        bytes file;
        codec word;
        codec kind;
        uint32_t w, h, coded_w, coded_h, luma, chroma_format;
        uint32_t profile;
        bool interlaced;
        const char* container;
    } rows[] = {
        {"h264 4:2:0", h264(192, 144), codec::h264, codec::h264, 192, 144, 192, 144, 8, 1, 100, false, ""},
        {"h264 1080p: whole macroblocks", h264_1080, codec::h264, codec::h264, 1920, 1080, 1920, 1088, 8, 1, 100, false, ""},
        {"h264 10-bit", h264(192, 144, 10), codec::h264, codec::h264, 192, 144, 192, 144, 10, 1, 110, false, ""},
        {"h264 4:2:2", h264(192, 144, 8, true), codec::h264, codec::h264, 192, 144, 192, 144, 8, 2, 122, false, ""},
        {"h264 4:4:4", h264(192, 144, 8, false, true), codec::h264, codec::h264, 192, 144, 192, 144, 8, 3, 244, false, ""},
        {"h264 MBAFF", h264(192, 160, 8, false, false, true), codec::h264, codec::h264, 192, 160, 192, 160, 8, 1, 100,
         true, ""},
        {"h264 64x64", h264(64, 64), codec::h264, codec::h264, 64, 64, 64, 64, 8, 1, 100, false, ""},
        {"hevc", hevc(192, 128), codec::h265, codec::h265, 192, 128, 192, 128, 8, 1, 1, false, ""},
        {"hevc 10-bit", hevc(192, 128, 10), codec::h265, codec::h265, 192, 128, 192, 128, 10, 1, 2, false, ""},
        {"hevc given as h264", hevc(192, 128), codec::h264, codec::h265, 192, 128, 192, 128, 8, 1, 1, false, ""},
        {"h264 given as h265", h264(192, 144), codec::h265, codec::h264, 192, 144, 192, 144, 8, 1, 100, false, ""},
        {"jpeg 4:2:0", jpeg(2, 2), codec::jpeg, codec::jpeg, 96, 64, 96, 64, 8, 1, 0xC0, false, ""},
        {"jpeg 4:2:2", jpeg(2, 1), codec::jpeg, codec::jpeg, 96, 64, 96, 64, 8, 2, 0xC0, false, ""},
        {"jpeg grey", jpeg(1, 1, true), codec::jpeg, codec::jpeg, 96, 64, 96, 64, 8, 0, 0xC0, false, ""},
        {"jpeg given as h264", jpeg(2, 2), codec::h264, codec::jpeg, 96, 64, 96, 64, 8, 1, 0xC0, false, ""},
        {"mp4 of h264", mp4("avcC", h264(192, 144)), codec::h264, codec::none, 0, 0, 0, 0, 8, 1, 0, false, "an MP4 file"},
        {"transport stream", transport(h264(192, 144)), codec::h264, codec::none, 0, 0, 0, 0, 8, 1, 0, false,
         "an MPEG transport stream"},
        {"text", bytes(5000, 'x'), codec::h264, codec::none, 0, 0, 0, 0, 8, 1, 0, false, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_FALSE(r.file.empty());
        const vdec_probe::info i = vdec_probe::probe(r.file.data(), r.file.size(), r.word);
        EXPECT_EQ(i.container, r.container);
        EXPECT_EQ(i.kind, r.kind);
        if (r.kind == codec::none)
            continue;
        EXPECT_EQ(i.width, r.w);
        EXPECT_EQ(i.height, r.h);
        EXPECT_EQ(i.coded_width, r.coded_w);
        EXPECT_EQ(i.coded_height, r.coded_h);
        EXPECT_EQ(i.bit_depth_luma, r.luma);
        EXPECT_EQ(i.bit_depth_chroma, r.luma);
        EXPECT_EQ(i.chroma_format, r.chroma_format);
        EXPECT_EQ(i.profile, r.profile);
        EXPECT_EQ(i.interlaced, r.interlaced);
    }
    // the codec a container names
    EXPECT_EQ(vdec_probe::probe(mp4("hvcC", hevc(192, 128)).data(), 400, codec::h264).inner, codec::h265);
    const bytes ts = transport(h264(192, 144));
    EXPECT_EQ(vdec_probe::probe(ts.data(), ts.size(), codec::h265).inner, codec::h264);
    const bytes ten = h264(192, 144, 10);
    EXPECT_EQ(vdec_probe::describe(vdec_probe::probe(ten.data(), ten.size(), codec::h264)),
              "H.264 High 10 (192x144, 4:2:0, 10-bit)");
}

// The samples' lines for a file that does not suit the decoder: each names what the file is and
// what to do, with the exit status of its kind.
TEST(vdec_stream_probe, refusals_name_the_reason) {
    const struct {
        const char* what;
        bytes file;
        codec word;
        uint32_t max_w, max_h;  // the size the caller gave (0: none)
        int status;
        std::string says;
    } rows[] = {
        {"mp4", mp4("avcC", h264(192, 144)), codec::h264, 0, 0, 2,
         "in.mp4 is an MP4 file, not an H.264 elementary stream: take its H.264 stream out with: "
         "ffmpeg -i in.mp4 -c:v copy -bsf:v h264_mp4toannexb -f h264 in.h264"},
        {"mp4 of hevc said h264", mp4("hvcC", hevc(192, 128)), codec::h264, 0, 0, 2,
         "-bsf:v hevc_mp4toannexb -f hevc in.h265"},
        {"hevc as h264", hevc(192, 128), codec::h264, 0, 0, 2,
         "in.mp4 is an HEVC stream, not H.264: give the codec word h265"},
        {"jpeg as h265", jpeg(2, 2), codec::h265, 0, 0, 2, "in.mp4 is a JPEG file, not HEVC: give the codec word jpeg"},
        {"64x64", h264(64, 64), codec::h264, 0, 0, 5,
         "in.mp4: its pictures are 64x64, below the 144x144 the decoder takes for H.264 and HEVC"},
        {"4:4:4", h264(192, 144, 8, false, true), codec::h264, 0, 0, 5,
         "in.mp4 is H.264 High 4:4:4 Predictive (192x144, 4:4:4, 8-bit): the decoder takes 4:2:0 and 4:0:0 video only "
         "(and 4:2:2 H.264)"},
        {"4:2:2", h264(192, 144, 8, true), codec::h264, 0, 0, 5,
         "(192x144, 4:2:2, 8-bit): the decoder gives its pictures as NV16, and the_sample decodes 4:2:0 and 4:0:0 "
         "video only"},
        {"larger than the maximum", h264(1920, 1080), codec::h264, 1920, 1080, 2,
         "in.mp4: its pictures are 1920x1080 (1920x1088 in whole macroblocks), larger than the group's maximum "
         "1920x1080; give --size of at least that size, or none to take the stream's"},
        {"larger, in whole macroblocks already", h264(320, 240), codec::h264, 192, 144, 2,
         "in.mp4: its pictures are 320x240, larger than the group's maximum 192x144"},
        {"fits", h264(1920, 1080), codec::h264, 1920, 1088, 0, ""},
        {"10-bit: the decoder decides", h264(192, 144, 10), codec::h264, 0, 0, 0, ""},
        {"no header: the caller decides", bytes(5000, 'x'), codec::h264, 0, 0, 2, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const vdec_probe::info i = vdec_probe::probe(r.file.data(), r.file.size(), r.word);
        int status = -1;
        const std::string line =
            vdec_probe::refuse_before(i, r.word, "in.mp4", "the_sample", r.max_w, r.max_h, "--size", &status);
        EXPECT_EQ(status, r.status) << line;
        if (r.says.empty())
            EXPECT_EQ(line, "");
        else
            EXPECT_NE(line.find(r.says), std::string::npos) << line;
    }
    // a bit depth beyond the decoder's (no encoder here writes one): the header as read, deeper
    const bytes ten = h264(192, 144, 10);
    vdec_probe::info deep = vdec_probe::probe(ten.data(), ten.size(), codec::h264);
    deep.bit_depth_luma = deep.bit_depth_chroma = 12;
    int deep_status = 0;
    EXPECT_EQ(vdec_probe::refuse_before(deep, codec::h264, "in.h264", "the_sample", 0, 0, "--size", &deep_status),
              "in.h264 is H.264 High 10 (192x144, 4:2:0, 12-bit): the decoder takes 8-bit and 10-bit H.264 and HEVC only");
    EXPECT_EQ(deep_status, 5);
    // the line never writes over the file it reads
    const bytes named = mp4("avcC", h264(192, 144));
    int status = 0;
    const std::string line = vdec_probe::refuse_before(vdec_probe::probe(named.data(), named.size(), codec::h264),
                                                       codec::h264, "clip.h264", "the_sample", 0, 0, "--size", &status);
    EXPECT_NE(line.find("ffmpeg -i clip.h264 -c:v copy -bsf:v h264_mp4toannexb -f h264 clip.annexb.h264"), std::string::npos)
        << line;
}

TEST(vdec_stream_probe, group_refusals_carry_their_counts) {
    const bytes ten = h264(192, 144, 10);
    const vdec_probe::info i = vdec_probe::probe(ten.data(), ten.size(), codec::h264);
    vdec_probe::group_errors e;
    EXPECT_EQ(vdec_probe::why_refused(e, i, 640, 640, "--size"), "");
    e.unsupported = 2;
    EXPECT_EQ(vdec_probe::why_refused(e, i, 640, 640, "--size"),
              "the group refused 2 sequences as not supported (s32StreamUnsprt 2): the file is H.264 High 10 "
              "(192x144, 4:2:0, 10-bit)");
    e = {};
    e.pic_size = 1;
    EXPECT_EQ(vdec_probe::why_refused(e, vdec_probe::info{}, 640, 480, "WIDTH HEIGHT"),
              "its pictures do not fit the group's maximum 640x480 or its frame buffers (s32PicSizeErrSet 1, "
              "s32PicBufSizeErrSet 0); give WIDTH HEIGHT");
}

}  // namespace
