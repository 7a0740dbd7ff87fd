#pragma once

// The decoders of both pipelines take one whole frame per packet (frame input): the card decodes
// one picture of a packet and drops the rest. A packet that cannot be one whole frame, or that
// holds more than one, is refused before it reaches the card, so that a caller feeding arbitrary
// chunks or a whole file gets a code instead of lost pictures.
#include <cstdint>
#include <mutex>

#include "quillite/types.hpp"

namespace quil {
namespace ppl {

// The check of one pipeline's packets. H.264 keeps what it learnt of the sequence and picture
// parameter sets of earlier packets: whether two field slices of a packet are the two fields of
// one frame depends on them.
class whole_frame {
public:
    // 0 when the packet may be one whole frame of `codec`:
    // - H.264 and H.265 begin with a start code (two or more zero bytes and 01) and hold one
    //   picture: one slice that starts a picture (H.264: first_mb_in_slice 0; H.265:
    //   first_slice_segment_in_pic_flag 1), or for H.264 the two fields of one frame (field
    //   slices of opposite parity and one frame_num);
    // - JPEG and MJPEG hold one image from SOI (FF D8) to EOI (FF D9), zero bytes of padding
    //   after it allowed (a thumbnail inside an application segment is part of its image).
    // Other codecs pass unchecked. Otherwise the code to answer, with the log line given.
    int32_t check(ZV_PAYLOAD_TYPE_E codec, const uint8_t* data, uint32_t len);

    struct h264_sps {
        bool known = false;
        bool frame_mbs_only = true;
        bool separate_colour_plane = false;
        uint32_t frame_num_bits = 4;
    };

private:
    std::mutex m_mtx;  // guards the parameter sets
    h264_sps m_sps[32];
    int16_t m_pps_sps[256];  // the SPS id of each PPS id, -1 when none was seen
    bool m_pps_init = false;
};

}  // namespace ppl
}  // namespace quil
