// What a decoder sample's input file is, read from its bytes before the card sees them: a container
// (and the ffmpeg line that takes its video stream out), an H.264 or HEVC elementary stream with
// its first sequence parameter set, a JPEG file with its first frame header, or none of these; and
// the lines the samples print when the file does not suit the decoder or the decoder refused it.
// Shared by zv_vdec_sample (on the card) and the host samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vdec_probe {

enum class codec { none, h264, h265, jpeg };

struct info {
    std::string container;  // "an MP4 file", ... when the file is one; empty otherwise
    codec inner = codec::none;  // the video codec a container names, when it names one
    codec kind = codec::none;   // the codec whose header was found (none: no header)
    uint32_t width = 0, height = 0;              // the picture's size (after the crop window)
    uint32_t coded_width = 0, coded_height = 0;  // what the decoder allocates: whole macroblocks
                                                 // for H.264, the SPS's luma samples for HEVC
    uint32_t bit_depth_luma = 8, bit_depth_chroma = 8;
    uint32_t chroma_format = 1;  // 0 4:0:0, 1 4:2:0, 2 4:2:2, 3 4:4:4, 4 another JPEG sampling
    uint32_t profile = 0;        // profile_idc (H.264), general_profile_idc (HEVC), SOFn (JPEG)
    bool interlaced = false;     // H.264 field or MBAFF coding
};

// Reads up to the first 4 MiB of `bytes`: a container first, then a header of `word`'s codec, and
// when there is none a header of another codec (the wrong codec word).
info probe(const uint8_t* bytes, size_t size, codec word);

// "H.264", "HEVC", "JPEG".
const char* codec_name(codec c);
// The codec's word on the command line: "h264", "h265", "jpeg".
const char* codec_word(codec c);

// "H.264 High 10 (1280x720, 4:2:0, 10-bit)" of a found header.
std::string describe(const info& i);

// Before the card: why `path` cannot be decoded as `word`, or empty when it may be. `status` is
// the exit status (2 a file that is not what was said, 5 a stream the sample or decoder does not
// take). `max_w` x `max_h` is the group maximum the caller gave (0: from the stream); `size_hint`
// says how the caller gives a size ("--size WxH"); `prog` names the sample.
std::string refuse_before(const info& i, codec word, const char* path, const char* prog, uint32_t max_w, uint32_t max_h,
                          const char* size_hint, int* status);

// The group's decode error counters after it refused or gave no picture.
struct group_errors {
    int32_t unsupported = 0, pic_size = 0, pic_buf_size = 0, format = 0, pack = 0, ref = 0, stream_size = 0;
};

// Why the group gave no picture, from its counters and the file's header: the sequences it refused
// with their count, pictures beyond the group maximum, a damaged stream; empty when the counters
// say nothing.
std::string why_refused(const group_errors& e, const info& i, uint32_t max_w, uint32_t max_h, const char* size_hint);

// After a stream that gave `frames` pictures: the `refused` sequences of it that the group did not
// take (s32StreamUnsprt), with the size the group was made for (`max_w` x `max_h`, from the
// file's first sequence) and how to give a larger one.
std::string refused_sequences(int32_t refused, uint32_t frames, const info& i, uint32_t max_w, uint32_t max_h,
                              const char* size_hint);

}  // namespace vdec_probe
