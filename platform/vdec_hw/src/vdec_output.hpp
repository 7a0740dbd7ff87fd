#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// The decoder model's picture output: H.264 and HEVC pictures reconstructed by the pixel
// engine, written as a raster at the output address and through every enabled post-processor
// unit as its registers program it.
namespace quil::hw::vdec {

struct compression;

namespace pixel {
struct picture;
struct unit;
}

class picture_output {
public:
    // nullptr when the model was built without the pixel engine.
    static std::unique_ptr<picture_output> create();
    virtual ~picture_output() = default;

    struct run_info {
        uint32_t mode = 0;                 // 0 H.264, 12 HEVC
        uint64_t base = 0;                 // stream window (card physical), `size` bytes
        uint32_t size = 0, start = 0, consumed = 0;  // the picture's data: `start` bytes in
        bool ring = false, end_found = false;
        bool start_code = true;  // field 346: the data begins with a start code (else a bare NAL unit)
        bool counted_end = false;  // set by run: the data completed an H.264 picture by its macroblock count
        // set by run: an H.264 slice of the run begins before the slice ahead of it in the
        // picture an earlier run began (arbitrary slice order); nothing fed or written
        bool aso = false;
    };
    // Feeds the run's stream bytes and, once a picture completes, writes it. An H.264 field
    // picture also completes, its end not found in the data, when the slices decoded so far
    // reached its last macroblock (`counted_end` set). Returns the status bits to add (0, bus
    // error, error), or -1 when the data is no picture of the library's (the model then marks the
    // rows as it does without the engine).
    // `fbc`: the core's compression settings of units 0 to 2.
    virtual int run(volatile uint32_t* regs, uint8_t* mem, run_info& r, const compression* fbc) = 0;
    // Writes a decoded picture through every enabled post-processor unit only (the JPEG core's
    // path); the status bits to add.
    virtual int write_units(const volatile uint32_t* regs, uint8_t* mem, const pixel::picture& pic) = 0;
    // The enabled post-processor units as the registers program them, for a caller that writes
    // the picture itself (the JPEG core's 8-bit path): 0, or the status bits write_units would
    // add (bus error for a unit outside card memory; error for a layout the engine does not
    // write, left out of `out`).
    virtual int read_units(const volatile uint32_t* regs, uint8_t* mem, std::vector<pixel::unit>& out) const = 0;
    // Writes a picture the core decoded without the pixel engine's stream decoder (run-length
    // mode) as a decoded one is written: the raster and every enabled unit. The status bits to add.
    virtual int write_decoded(const volatile uint32_t* regs, uint8_t* mem, const pixel::picture& pic,
                              const compression* fbc) = 0;
    // Every stream's decoder context is dropped: the next run starts a new stream.
    virtual void forget() {}
    // Card memory [addr, addr + len) was given back: the decoder contexts of the streams read
    // from there are dropped.
    virtual void drop(uint64_t addr, uint64_t len) {
        (void)addr;
        (void)len;
    }
    // The decoder contexts kept.
    virtual size_t streams() const { return 0; }
};

}  // namespace quil::hw::vdec
