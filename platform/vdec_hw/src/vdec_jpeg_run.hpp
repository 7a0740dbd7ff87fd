#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "vdec_output.hpp"

// The decoder model's JPEG core: a run programmed with the JPEG core's fields (table memory
// base set) is rebuilt from the table memory, the code-length registers and the fields, decoded
// by the reference library and written to the decoder's own planes (output write enabled) or
// through the post-processor units. Progressive pictures are gathered scan by scan per core and
// written at the last scan.
namespace quil::hw::vdec {

namespace jpeg_detail {
struct progressive_state;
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
    std::map<uintptr_t, std::unique_ptr<jpeg_detail::progressive_state>> m_prog;  // per register window
};

}  // namespace quil::hw::vdec
