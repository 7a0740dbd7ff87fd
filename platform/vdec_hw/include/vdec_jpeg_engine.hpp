// The JPEG engine of the decoder model: it rebuilds a picture from what the JPEG core
// programmed (table memory, code-length registers, geometry and scan fields, the entropy-coded
// data) and has the reference library decode it, so wrong tables give wrong pixels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quil::vdec_hw {

// One baseline run as the core set it up (interleaved scan, coding type 1).
struct jpeg_run {
    const uint8_t* table_mem = nullptr;  // the table memory, 32-bit words, first byte in bits 31..24
    size_t table_len = 0;
    const uint32_t* regs = nullptr;      // register image holding the code-length counts
    size_t reg_words = 0;
    int width = 0, height = 0;           // X, Y of the frame header
    int nf = 0;                          // 1 or 3 components
    int h[3] = {1, 1, 1}, v[3] = {1, 1, 1};
    int num_qp_tables = 0;               // quantisation tables at the start of the table memory
    int td[3] = {}, ta[3] = {};          // table selects of the scan positions
    int restart_interval = 0;
    const uint8_t* ecs = nullptr;        // entropy-coded data of the scan (restart markers included)
    size_t ecs_len = 0;
};

// A JPEG stream carrying exactly the tables and fields of the run; empty with `error` set when
// the run cannot be rebuilt (short table memory, counts beyond the table's values).
std::vector<uint8_t> rebuild_jpeg(const jpeg_run& run, std::string* error);

}  // namespace quil::vdec_hw
