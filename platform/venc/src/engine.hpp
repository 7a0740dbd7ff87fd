#pragma once

// The encoding engine of the emulated card's encoder: one libavcodec encoder per channel
// (libx264 for H.264, libx265 for H.265, the MJPEG encoder for JPEG and MJPEG), fed 8-bit
// 4:2:0 pictures, giving one access unit per picture.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quil::venc {

constexpr int32_t pt_h264 = 96;
constexpr int32_t pt_h265 = 265;
constexpr int32_t pt_jpeg = 26;
constexpr int32_t pt_mjpeg = 1002;

inline bool is_video(int32_t pt) { return pt == pt_h264 || pt == pt_h265; }
inline bool is_jpeg(int32_t pt) { return pt == pt_jpeg || pt == pt_mjpeg; }

struct settings {
    int32_t payload = pt_h264;
    uint32_t width = 0, height = 0;
    int32_t profile = 0;      // H.264: 0 baseline, 1 main, 2 high; H.265: main
    int32_t level = 0;        // ten times the level (10 to 62); another value: the encoder's pick
    int32_t tier = 0;         // H.265 from level 4 on: 1 high where the bit rate needs it, else main
    uint32_t gop = 30;        // pictures from one IDR to the next
    bool fixed_qp = false;    // constant QP (i_qp, p_qp) instead of a bit rate
    uint32_t i_qp = 26, p_qp = 28;
    uint32_t bitrate_kbps = 2000;
    uint32_t frame_rate = 30;
    uint32_t jpeg_quality = 90;  // 1 .. 99
};

// A level zv_venc_comm.h names (ten times the level number), which the encoder is given; the
// H.265 encoder takes one only with a bit rate.
bool level_known(int32_t level);

// A picture in planar 4:2:0: three planes with their strides.
struct planar {
    uint32_t width = 0, height = 0;
    const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
    uint32_t stride[3] = {0, 0, 0};
    bool interleaved = false;  // plane[1] holds interleaved chroma (NV12 / NV21)
    bool vu = false;           // chroma order V then U
};

struct access_unit {
    std::vector<uint8_t> bytes;
    bool key = false;
};

class encoder {
public:
    // An open encoder or null, with the reason in `why`.
    static std::unique_ptr<encoder> open(const settings& s, std::string& why);
    virtual ~encoder() = default;
    // Encodes one picture; `idr` forces an IDR (an I picture for JPEG). False with `why` on failure.
    virtual bool encode(const planar& pic, int64_t pts, bool idr, access_unit& out, std::string& why) = 0;
};

// One JPEG picture of `pic` at `quality` (1 .. 99).
bool encode_jpeg(const planar& pic, uint32_t quality, std::vector<uint8_t>& out, std::string& why);

// Start-code-delimited NAL units of an Annex B access unit: offset of each unit's first byte
// after its start code, its length and its type.
struct nal {
    uint32_t start = 0;  // the start code's first byte
    uint32_t offset = 0, length = 0, type = 0;
};
std::vector<nal> split_nals(const uint8_t* p, size_t n, bool hevc);

// `au` with a SEI NAL unit of unregistered user data (`data`) placed before its first picture
// slice (H.264 type 6, H.265 prefix SEI type 39).
std::vector<uint8_t> with_user_sei(const std::vector<uint8_t>& au, bool hevc, const std::vector<uint8_t>& data);

// The 16-byte identifier in front of the user data of the SEI.
extern const uint8_t user_data_uuid[16];

}  // namespace quil::venc
