// Test support: compressed video and image streams made at test time from a synthetic moving
// pattern, and a reference decoder that gives each frame and its checksum.
//
//   auto s = quil::test::media::write_stream({media::codec::h264, 64, 48, 4});
//   auto frames = quil::test::media::reference_decode(media::codec::h264, s.bytes);
//   uint32_t crc = media::checksum(frames[0]);
//
// Streams are deterministic (one encoder thread, fixed settings): the same options give the
// same bytes. H.264 and HEVC streams have no B pictures, so decoding order is display order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quil::test::media {

enum class codec { h264, hevc, hevc10, jpeg };

// A planar picture: 4:2:0 for video, the JPEG's own sampling for images. Samples are 8 bits in
// `p8` for depth 8, 16-bit words holding `depth` bits in `p16` otherwise. chroma planes are
// empty for grey pictures.
struct picture {
    int width = 0, height = 0;
    int depth = 8;
    int sub_x = 2, sub_y = 2;  // chroma subsampling (1 or 2 per direction; sub_x 4 for 4:1:1)
    bool grey = false;
    std::vector<uint8_t> p8[3];
    std::vector<uint16_t> p16[3];
    int plane_width(int k) const { return k == 0 ? width : (width + sub_x - 1) / sub_x; }
    int plane_height(int k) const { return k == 0 ? height : (height + sub_y - 1) / sub_y; }
    // Sample (x, y) of plane k as an integer of `depth` bits.
    int at(int k, int x, int y) const {
        const size_t i = static_cast<size_t>(y) * plane_width(k) + x;
        return depth == 8 ? p8[k][i] : p16[k][i];
    }
};

// Frame `index` of the moving pattern: gradients and a square that moves with the index.
picture pattern(int width, int height, int depth, int index, int sub_x = 2, int sub_y = 2, bool grey = false);

struct options {
    codec c = codec::h264;
    int width = 64, height = 48;
    int frames = 4;
    int gop = 0;          // I picture every `gop` frames (0: the first only)
    int quality = 24;     // QP of H.264/HEVC; JPEG quality 1..100 (set it for JPEG)
};

struct access_unit {
    size_t offset = 0, size = 0;  // bytes of one picture (with its parameter sets) in `bytes`
    bool key = false;
};

struct stream {
    std::vector<uint8_t> bytes;  // Annex B for H.264/HEVC; concatenated images for JPEG
    std::vector<access_unit> units;
    std::string error;           // empty on success
    bool ok() const { return error.empty() && !bytes.empty(); }
};

stream write_stream(const options& o);

// A JPEG image of the pattern through libjpeg-turbo: sub_x/sub_y 1 or 2, or grey.
stream write_jpeg(int width, int height, int quality, int sub_x, int sub_y, bool grey, int index = 0);

// JPEG variants through libjpeg-turbo: sub_x 4 with sub_y 1 is 4:1:1; restart_rows > 0 puts a
// restart marker every that many MCU rows; a thumbnail (JPEG-coded, JFXX APP0 extension 0x10)
// of thumb_width x thumb_height follows the JFIF segment when thumb_width > 0. scan_per_component:
// a colour baseline image coded in three scans of one component each (Y, Cb, Cr) instead of one
// interleaved scan (written through libjpeg's scan script; not with progressive or a thumbnail).
struct jpeg_options {
    int width = 64, height = 48;
    int quality = 80;
    int sub_x = 2, sub_y = 2;
    bool grey = false;
    bool progressive = false;
    int restart_rows = 0;
    int thumb_width = 0, thumb_height = 0;
    int index = 0;
    bool scan_per_component = false;
};
stream write_jpeg(const jpeg_options& o);

// H.264 variants: picture structure (I only, IP, or IBBP with a B pyramid, so display order
// differs from decoding order), slices per picture, CAVLC instead of CABAC, MBAFF (height a
// multiple of 32), 4:2:2, 4:4:4 and 10-bit samples, and a VUI with a colour description. The encoder
// writes its own unregistered user-data SEI in the first access unit.
enum class h264_gop { i, ip, ibbp };
struct h264_options {
    int width = 64, height = 48;
    int frames = 4;
    h264_gop structure = h264_gop::ip;
    int gop = 0;       // IDR every `gop` frames (0: the first only)
    int refs = 1;      // reference frames
    int slices = 1;
    bool cavlc = false;
    bool mbaff = false;
    bool chroma422 = false;
    bool chroma444 = false;  // 8-bit 4:4:4 (the High 4:4:4 Predictive profile)
    bool grey = false;       // 8-bit monochrome 4:0:0 (chroma_format_idc 0, the High profile)
    int depth = 8;     // 8 or 10
    bool vui = false;
    int sar_width = 0, sar_height = 0;  // the VUI's sample aspect ratio when not 0
    bool baseline = false;  // baseline tools only: CAVLC, no 8x8 transform, no weighted prediction
    bool open_gop = false;  // I pictures after the first are not IDR; B pictures before them refer back
    bool all_partitions = false;  // P macroblocks also in 16x8, 8x16, 8x8 and their sub-partitions
    bool hrd = false;  // NAL HRD parameters with buffering-period and picture-timing SEI (rate by quality, VBV)
    int quality = 24;  // QP
};
stream write_h264(const h264_options& o);

// Stream b after stream a (a resolution change when their sizes differ).
stream concatenate(const stream& a, const stream& b);

// Decodes a whole stream with the reference decoder; frames in output order. On failure the
// result is empty and `error` tells why.
std::vector<picture> reference_decode(codec c, const std::vector<uint8_t>& bytes, std::string* error = nullptr);

// CRC-32 over the planes of a picture, rows without padding, 16-bit samples little-endian.
uint32_t checksum(const picture& p);

// PSNR in dB of plane k of b against a (same size); 99 for identical planes.
double psnr(const picture& a, const picture& b, int k);

}  // namespace quil::test::media
