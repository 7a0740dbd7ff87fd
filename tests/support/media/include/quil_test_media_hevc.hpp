// Test support: HEVC stream variants of the moving pattern, for the decoder's parsers and the
// end-to-end decoder tests.
//
//   media::hevc_options o;
//   o.bframes = 3;           // B pyramid: decoding order differs from display order
//   o.open_gop = true;       // CRA pictures with leading RASL pictures
//   auto s = media::write_hevc(o);
//
// Deterministic like write_stream. Access units are in decoding order, each with its display
// index.
#pragma once

#include "quil_test_media.hpp"

namespace quil::test::media {

struct hevc_options {
    int width = 192, height = 128;
    int frames = 8;
    int depth = 8;           // 8 or 10
    int gop = 0;             // intra period (0: the first picture only)
    int bframes = 0;         // B pictures between references, as a pyramid when 2 or more
    bool open_gop = false;   // intra pictures after the first are CRA with RASL pictures before them
    int slices = 1;          // slices per picture (the encoder takes more than one only with wpp)
    bool wpp = false;        // wavefront parallel processing (entropy coding sync)
    bool scaling_lists = false;
    bool sao = false;
    bool sign_hiding = false;
    bool transform_skip = false;
    bool vui = false;        // a colour description (BT.709, limited range) in the VUI
    int sar_width = 0, sar_height = 0;  // the VUI's sample aspect ratio when not 0
    int qp = 30;
};

struct hevc_stream : stream {
    std::vector<int> display_index;  // per access unit, in decoding order
};

hevc_stream write_hevc(const hevc_options& o);

}  // namespace quil::test::media
