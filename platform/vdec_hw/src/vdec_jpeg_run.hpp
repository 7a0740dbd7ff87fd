#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "vdec_output.hpp"

// The decoder model's JPEG cores: a run programmed with the JPEG core's fields (table memory
// base set) is rebuilt from the table memory, the code-length registers and the fields, decoded
// by the reference library and written to the decoder's own planes (output write enabled) or
// through the post-processor units. A picture's runs may go to either JPEG core: what they
// carry over is kept by the picture's table memory. Progressive pictures, and baseline ones
// coded one component per scan, are gathered scan by scan and written at the last scan. A baseline run with a slice height decodes that many
// macroblock rows and stops with the slice status until the picture's last row; the next run on
// the same stream goes on below them (the picture is decoded once and its rows handed out by
// slice). A baseline run whose data ends before its scan, not marked as the last input buffer,
// keeps its data; the next run goes on with the next buffer's. A baseline run whose data starts
// at a later restart interval decodes that interval alone, as a picture of its rows.
namespace quil::hw::vdec {

namespace jpeg_detail {
struct progressive_state;
struct slice_state;
}

class jpeg_core_model {
public:
    jpeg_core_model();
    ~jpeg_core_model();
    // True when the register image programs a JPEG run of the JPEG core (its table memory base).
    static bool programmed(const volatile uint32_t* regs);
    // Runs it; the status bits (ready, buffer empty, stream error, bus error).
    uint32_t run(volatile uint32_t* regs, uint8_t* mem, picture_output* units);

private:
    std::mutex m_mtx;
    // by the picture's table memory (its runs may go to either core)
    std::map<uint64_t, std::unique_ptr<jpeg_detail::progressive_state>> m_prog;
    std::map<uint64_t, std::unique_ptr<jpeg_detail::slice_state>> m_slices;
    struct jpeg_chunks {
        uint64_t tables = 0;       // the picture's table memory
        std::vector<uint8_t> ecs;  // the scan's data of the chunks run so far
    };
    std::map<uint64_t, jpeg_chunks> m_chunks;
};

}  // namespace quil::hw::vdec
