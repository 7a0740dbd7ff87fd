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

// One scan of a progressive picture (coding type 2) as the core set it up: the progressive
// table layout (q quantisation tables, AC tables 0-3 of 162 bytes, DC tables 0-3 of 12),
// code-length rows AC0-AC3 and DC0-DC3, and the scan's fields.
struct jpeg_scan_run {
    const uint8_t* table_mem = nullptr;
    size_t table_len = 0;
    const uint32_t* regs = nullptr;
    size_t reg_words = 0;
    int ns = 0;
    int comp[3] = {};  // frame component index of each scan position
    int td[3] = {}, ta[3] = {};
    int ss = 0, se = 0, ah = 0, al = 0;
    int restart_interval = -1;  // one component per scan: the scan's own (its DRI may differ), -1 the frame's
    const uint8_t* ecs = nullptr;
    size_t ecs_len = 0;
};

// Gathers a progressive picture run by run; the picture exists at the last scan. `sequential`:
// a baseline picture coded one component per scan instead (coding type 4): each scan's table
// memory holds its component's quantisation table, its AC table (162 bytes from 64) and its DC
// table (12 bytes from 388), with code-length rows AC0 and DC0.
class jpeg_progressive {
public:
    // The frame: size, components and sampling; restart interval (0: none).
    jpeg_progressive(int width, int height, int nf, const int* h, const int* v, int restart_interval,
                     bool sequential = false);
    bool add_scan(const jpeg_scan_run& scan, std::string* error);
    bool sequential() const { return sequential_; }
    std::vector<uint8_t> finish();  // the whole stream, EOI included
    int scans() const { return scans_; }

private:
    std::vector<uint8_t> out_;
    int nf_ = 0;
    int scans_ = 0;
    bool sequential_ = false;
    bool add_sequential_scan(const jpeg_scan_run& scan, std::string* error);
};

}  // namespace quil::vdec_hw
