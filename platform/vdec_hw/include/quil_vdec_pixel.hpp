#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The output stage of the decoder model's post-processor: one unit crops a decoded 4:2:0 or
// 4:2:2 picture, scales it with a bilinear filter and writes it in its programmed layout to the
// unit's planes. Pure computation on caller memory; the model checks the plane addresses
// against card DDR before it calls render().
//
// Sample depths: a 10-bit sample written to an 8-bit layout is rounded to the nearest 8-bit
// value ((v + 2) >> 2, at most 255); an 8-bit sample written to a 10-bit layout is widened by
// two zero bits. The packed 10-bit layouts hold each row's samples back to back, sample i in
// bits 10i .. 10i + 9 of the row read as a little-endian bit string (four samples in five
// bytes); interleaved chroma rows hold Cb0, Cr0, Cb1, Cr1, ... so.
namespace quil::hw::vdec::pixel {

// A decoded picture: three planes of samples of `depth` bits (8 or 10), chroma at half width
// (rounded up) and, for 4:2:0 (`sub_y` 2), half height; 4:2:2 pictures have `sub_y` 1.
// An 8-bit picture may lend its planes instead (`lent[0]` set, `plane` then unused): rows of
// bytes `lent_stride[k]` apart in memory its maker owns, valid until the maker's next call.
struct picture {
    uint32_t width = 0, height = 0;
    uint32_t depth = 8;
    uint32_t sub_y = 2;
    std::vector<uint16_t> plane[3];
    const uint8_t* lent[3] = {nullptr, nullptr, nullptr};
    size_t lent_stride[3] = {0, 0, 0};
    uint32_t plane_width(int k) const { return k == 0 ? width : (width + 1) / 2; }
    uint32_t plane_height(int k) const { return k == 0 ? height : (height + sub_y - 1) / sub_y; }
    bool is_lent() const { return lent[0] != nullptr; }
    // Drops a lent view (the planes become the picture's own again).
    void own() {
        for (int k = 0; k < 3; ++k) {
            lent[k] = nullptr;
            lent_stride[k] = 0;
        }
    }
};

// The samples of a picture in its own planes: a lent picture's copied into `out` (its buffers
// reused), widened to 16 bits; an owned one as it is.
const picture& owned(const picture& pic, picture& out);

// Output layouts, by their picture format codes.
enum class layout : uint32_t {
    tiled4x4 = 14,     // 8-bit semi-planar in 4x4 tiles: a tile's 16 samples are contiguous
    tiled128x2 = 21,   // compressed 128x2 tiles (platform/fbc's layout) at the unit's level
    nv12 = 23,         // 8-bit semi-planar, Cb first
    packed10 = 24,     // packed 10-bit semi-planar, Cb first
    p010 = 25,         // 16-bit semi-planar, samples in the high 10 bits, little endian
    planar = 31,       // 8-bit three planes
    planar10 = 32,     // packed 10-bit three planes
    grey = 46,         // 8-bit luma only
    grey10 = 47,       // packed 10-bit luma only
    nv16 = 55,         // 8-bit semi-planar 4:2:2, Cb first
    packed10_422 = 56, // packed 10-bit semi-planar 4:2:2, Cb first
    nv21 = 67,         // 8-bit semi-planar, Cr first
    packed10_vu = 68,  // packed 10-bit semi-planar, Cr first
    rgb_planar = 83,   // three 8-bit planes R, G, B
    rgb = 84,          // 8-bit interleaved R, G, B
};

// Rows of chroma of a layout for `h` output rows: 1 per row for the 4:2:2 layouts, else 1 per 2.
uint32_t chroma_rows(layout f, uint32_t h);
// Bytes of a row of `n` samples packed at 10 bits.
inline uint64_t packed10_bytes(uint64_t n) { return (10 * n + 7) / 8; }

// Colour conversion coefficients, 14-bit fixed point, per `rgb_stan` (0 to 5).
struct rgb_coeffs {
    int32_t c0, c1, c2, c3, c4;
};
extern const rgb_coeffs k_rgb_coeffs[6];

struct unit {
    uint32_t crop_x = 0, crop_y = 0, crop_w = 0, crop_h = 0;  // in decoded pixels
    uint32_t out_w = 0, out_h = 0;                             // scaled size
    layout fmt = layout::nv12;
    uint32_t ystride = 0, cstride = 0;                         // bytes
    uint32_t rgb_stan = 0;
    bool limited_range = false;  // RGB: luma and chroma are limited range (from the coefficients' row)
    uint32_t fbc_level = 0, fbc_depth = 8;  // tiled128x2: compression level and bits a sample
    uint8_t* luma = nullptr;     // first plane (R for rgb_planar)
    uint8_t* chroma = nullptr;   // chroma plane (Cb for planar); unused for grey and rgb
    uint8_t* chroma2 = nullptr;  // Cr plane for planar, third plane for rgb_planar
};

enum result : int {
    ok = 0,
    bad_crop = -1,      // crop empty or outside the picture
    bad_scale = -2,     // output size 0 or above 8 times the crop
    bad_stride = -3,    // a stride shorter than a row of the layout
    bad_plane = -4,     // a plane the layout needs is missing
    bad_layout = -5,
    bad_picture = -6,
    bad_chroma = -7,    // a 4:2:0 layout for a 4:2:2 picture or the other way round
};

// Bytes of each plane the layout writes for the unit (0 for a plane it does not use); the model
// checks these against card DDR.
void plane_bytes(const unit& u, uint64_t bytes[3]);

// Checks the unit against the picture and writes the output; on failure nothing is written.
int render(const picture& pic, const unit& u);

}  // namespace quil::hw::vdec::pixel

#include <memory>
#include <string>

namespace quil::hw::vdec::pixel {

// The model's reconstruction of H.264 and HEVC pictures: one decoder context per stream. Each
// run feeds the NAL units the core consumed; a picture split over runs (buffer empty) completes
// with the run that reaches its end. The picture is taken from the frame buffer the library
// decoded it into, so it comes out in decoding order whatever the display order.
class picture_decoder {
public:
    // mode 0 H.264, 12 HEVC; nullptr (and `error`) when the library has no such decoder.
    static std::unique_ptr<picture_decoder> create(uint32_t mode, std::string* error = nullptr);
    virtual ~picture_decoder() = default;
    // Feeds `len` bytes of Annex B data. `picture_end` true: the data completes a picture, which
    // is decoded and written to `out`. `field`: the picture is a field, the second of a pair
    // decoded into the frame buffer of the first (`out` is then the whole frame, both fields'
    // rows). An 8-bit picture lends the decoder's frame, valid until the next call. Returns 1
    // with a picture, 0 when more data is needed, a negative value when the data does not decode
    // (the picture is dropped).
    virtual int run(const uint8_t* data, size_t len, bool picture_end, bool field, picture& out) = 0;
    // Forgets the data of a picture that was left unfinished (its decoding was given up).
    virtual void drop_pending() {}
};

// Where an H.264 field picture ends by its macroblock count: a decoder context of its own that
// decodes the stream slice by slice as it is fed (no deblocking, nothing written out) and sees
// each macroblock row a slice completes. Its pictures are not the model's output.
class field_counter {
public:
    // nullptr when the library has no H.264 decoder.
    static std::unique_ptr<field_counter> create();
    virtual ~field_counter() = default;
    // Decodes the NAL units in `len` bytes of Annex B data (a last unit cut short decodes as far
    // as it goes). Returns the pictures whose last macroblock row a slice among them completed:
    // bit 0 a top field, bit 1 a bottom field, bit 2 a frame (one whose every macroblock row a
    // slice completed since the last begin_frame, its slices in any order).
    virtual unsigned feed(const uint8_t* data, size_t len) = 0;
    // The units fed next begin a frame: its rows are counted from none.
    virtual void begin_frame() = 0;
};

}  // namespace quil::hw::vdec::pixel
