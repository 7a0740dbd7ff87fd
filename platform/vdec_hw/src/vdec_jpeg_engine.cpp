// The decoder model's JPEG engine: rebuilding a JPEG stream from the programmed tables.
#include "vdec_jpeg_engine.hpp"

#include "jpeg_lenfield.h"

namespace quil::vdec_hw {
namespace {

// T.81 Figure A.6: natural position of the k-th coefficient in zig-zag order.
const uint8_t k_zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                              41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                              30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Reads a run's table bytes and code-length counts. It holds only a reference, so the run must
// outlive it.
struct reader {
    const jpeg_run& r;
    // Table bytes lie in reverse order within each 32-bit word: index 0 reads byte 3 and index 5
    // reads byte 6. A read can thus touch any byte of its word, which stays in bounds because the
    // table layouts end on whole words.
    uint8_t byte(size_t i) const { return r.table_mem[(i & ~size_t{3}) + (3 - (i & 3))]; }
    uint32_t count(uint32_t row, uint32_t i) const {
        const JpegLenField f = JpegLenFieldOf(row, i);
        // A field without width, or one beyond the register window, counts as no codes of that
        // length.
        if (f.width == 0 || f.word >= r.reg_words) return 0;
        return (r.regs[f.word] >> f.shift) & ((1u << f.width) - 1);
    }
};

// JPEG segments store 16-bit values high byte first; bits above the low 16 are dropped.
void put16(std::vector<uint8_t>& o, size_t v) {
    o.push_back(static_cast<uint8_t>(v >> 8));
    o.push_back(static_cast<uint8_t>(v));
}

// One DHT table from a register row and the values at `at` of the table memory (at most cap).
bool huffman(std::vector<uint8_t>& o, const reader& rd, uint32_t row, size_t at, size_t cap, int tc, int th,
             std::string* error) {
    uint32_t bits[16];
    size_t m = 0;
    for (uint32_t i = 0; i < 16; ++i) m += bits[i] = rd.count(row, i);
    // Checked before anything is appended, so a refused table adds no bytes to the stream and no
    // value is read from the next table's area.
    if (m > cap) {
        if (error) *error = "code-length counts beyond the table's values";
        return false;
    }
    if (m == 0) return true;  // an empty table: none emitted
    o.push_back(0xFF);
    o.push_back(0xC4);
    // The length covers itself (2), the class and id byte with the 16 counts (17), and the values:
    // 12 values give 31.
    put16(o, 2 + 17 + m);
    o.push_back(static_cast<uint8_t>(tc << 4 | th));
    for (uint32_t b : bits) o.push_back(static_cast<uint8_t>(b));
    for (size_t k = 0; k < m; ++k) o.push_back(rd.byte(at + k));
    return true;
}

// A scan's programmed tables and registers, read as a run's.
jpeg_run tables_of(const jpeg_scan_run& sc) {
    // Only the fields that reader uses are filled in; the rest keep their defaults.
    jpeg_run view;
    view.table_mem = sc.table_mem;
    view.table_len = sc.table_len;
    view.regs = sc.regs;
    view.reg_words = sc.reg_words;
    return view;
}

}  // namespace

// Writes a whole baseline stream in the order a decoder needs: tables, frame header, restart
// interval, scan header, data, end marker. An empty vector means failure, with the reason in error
// if given.
std::vector<uint8_t> rebuild_jpeg(const jpeg_run& run, std::string* error) {
    std::vector<uint8_t> o;
    const int q = run.num_qp_tables;
    const size_t need = static_cast<size_t>(64 * q + 2 * 162 + 2 * 12);
    if (run.table_mem == nullptr || run.regs == nullptr || run.table_len < need || (run.nf != 1 && run.nf != 3) ||
        q < 1 || q > 3 || run.width <= 0 || run.height <= 0) {
        if (error) *error = "run not programmed";
        return {};
    }
    const reader rd{run};
    o.insert(o.end(), {0xFF, 0xD8});
    for (int t = 0; t < q; ++t) {  // table t in natural order at 64 t
        // Segment length 0x43 is 67: 2 for itself, 1 for the table id and 64 values.
        o.insert(o.end(), {0xFF, 0xDB, 0x00, 0x43, static_cast<uint8_t>(t)});
        // The stream wants zig-zag order, so k = 2 fetches natural position 8.
        for (int k = 0; k < 64; ++k) o.push_back(rd.byte(static_cast<size_t>(64 * t + k_zigzag[k])));
    }
    // The Huffman values follow the quantisation tables, both AC areas before both DC ones: with q
    // = 2 they start at 128, 290, 452 and 464.
    const size_t ac0 = static_cast<size_t>(64 * q), ac1 = ac0 + 162, dc0 = ac1 + 162, dc1 = dc0 + 12;
    if (!huffman(o, rd, 0, ac0, 162, 1, 0, error) || !huffman(o, rd, 1, ac1, 162, 1, 1, error) ||
        !huffman(o, rd, 4, dc0, 12, 0, 0, error) || !huffman(o, rd, 5, dc1, 12, 0, 1, error))
        return {};
    o.insert(o.end(), {0xFF, 0xC0});
    put16(o, 8 + 3 * static_cast<size_t>(run.nf));
    o.push_back(8);
    put16(o, static_cast<size_t>(run.height));
    put16(o, static_cast<size_t>(run.width));
    o.push_back(static_cast<uint8_t>(run.nf));
    for (int c = 0; c < run.nf; ++c) {
        o.push_back(static_cast<uint8_t>(c + 1));
        o.push_back(static_cast<uint8_t>(run.h[c] << 4 | run.v[c]));
        // Components beyond the last table share it: q = 2 gives tables 0, 1, 1.
        o.push_back(static_cast<uint8_t>(c < q ? c : q - 1));
    }
    if (run.restart_interval > 0) {
        o.insert(o.end(), {0xFF, 0xDD, 0x00, 0x04});
        put16(o, static_cast<size_t>(run.restart_interval));
    }
    o.insert(o.end(), {0xFF, 0xDA});
    put16(o, 6 + 2 * static_cast<size_t>(run.nf));
    o.push_back(static_cast<uint8_t>(run.nf));
    for (int c = 0; c < run.nf; ++c) {  // the first position's tables are rows 0, the others rows 1
        o.push_back(static_cast<uint8_t>(c + 1));
        // Selectors are compared with the first component's, not copied, so 1, 0, 0 also becomes
        // tables 0, 1, 1.
        const int d = run.td[c] == run.td[0] ? 0 : 1, a = run.ta[c] == run.ta[0] ? 0 : 1;
        o.push_back(static_cast<uint8_t>(d << 4 | a));
    }
    o.insert(o.end(), {0x00, 0x3F, 0x00});
    // The data goes in unchanged, so it must already hold its stuffed zero bytes and restart
    // markers.
    if (run.ecs != nullptr) o.insert(o.end(), run.ecs, run.ecs + run.ecs_len);
    o.insert(o.end(), {0xFF, 0xD9});
    return o;
}

// Writes the start of the stream and the frame header once; each added scan then appends its own
// tables and data. Any nf other than 1 is taken as 3.
jpeg_progressive::jpeg_progressive(int width, int height, int nf, const int* h, const int* v, int restart_interval,
                                   bool sequential)
    : nf_(nf == 1 ? 1 : 3), sequential_(sequential) {
    out_.insert(out_.end(), {0xFF, 0xD8, 0xFF, static_cast<uint8_t>(sequential ? 0xC0 : 0xC2)});
    put16(out_, 8 + 3 * static_cast<size_t>(nf_));
    out_.push_back(8);
    put16(out_, static_cast<size_t>(height));
    put16(out_, static_cast<size_t>(width));
    out_.push_back(static_cast<uint8_t>(nf_));
    for (int c = 0; c < nf_; ++c) {
        out_.push_back(static_cast<uint8_t>(c + 1));
        // Without sampling arrays each component gets factors 1 x 1.
        out_.push_back(static_cast<uint8_t>((h ? h[c] : 1) << 4 | (v ? v[c] : 1)));
        out_.push_back(static_cast<uint8_t>(c));
    }
    if (restart_interval > 0) {
        out_.insert(out_.end(), {0xFF, 0xDD, 0x00, 0x04});
        put16(out_, static_cast<size_t>(restart_interval));
    }
}

bool jpeg_progressive::add_sequential_scan(const jpeg_scan_run& sc, std::string* error) {
    // Room for two AC areas is skipped though only the first is read: the DC values start at 388
    // and end at 400.
    const size_t ac = 64, dc = ac + 2 * 162, need = dc + 12;
    if (sc.table_mem == nullptr || sc.regs == nullptr || sc.table_len < need || sc.ns != 1 || sc.comp[0] < 0 ||
        sc.comp[0] >= nf_) {
        if (error) *error = "scan not programmed";
        return false;
    }
    const jpeg_run view = tables_of(sc);
    const reader rd{view};
    // the component's quantisation table under its own id (the frame header gives component c
    // table c), its AC and DC tables as tables 0
    const uint8_t comp = static_cast<uint8_t>(sc.comp[0]);
    out_.insert(out_.end(), {0xFF, 0xDB, 0x00, 0x43, comp});
    for (int k = 0; k < 64; ++k) out_.push_back(rd.byte(k_zigzag[k]));
    // A failure here comes after the quantisation table was appended, so the caller must drop the
    // whole picture rather than add another scan.
    if (!huffman(out_, rd, 0, ac, 162, 1, 0, error) || !huffman(out_, rd, 4, dc, 12, 0, 0, error)) return false;
    // Zero is written too, because it switches off an interval set by an earlier scan; a negative
    // value leaves the current one in force.
    if (sc.restart_interval >= 0) {
        out_.insert(out_.end(), {0xFF, 0xDD, 0x00, 0x04});
        put16(out_, static_cast<size_t>(sc.restart_interval));
    }
    out_.insert(out_.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, static_cast<uint8_t>(comp + 1), 0x00, 0x00, 0x3F, 0x00});
    if (sc.ecs != nullptr) out_.insert(out_.end(), sc.ecs, sc.ecs + sc.ecs_len);
    ++scans_;
    return true;
}

bool jpeg_progressive::add_scan(const jpeg_scan_run& sc, std::string* error) {
    if (sequential_) return add_sequential_scan(sc, error);
    const int q = nf_ == 3 ? 3 : 1;
    // Progressive memory has room for four AC and four DC tables: 888 bytes in colour, 760 in
    // grey.
    const size_t need = static_cast<size_t>(64 * q + 4 * 162 + 4 * 12);
    if (sc.table_mem == nullptr || sc.regs == nullptr || sc.table_len < need || sc.ns < 1 || sc.ns > 3) {
        if (error) *error = "scan not programmed";
        return false;
    }
    const jpeg_run view = tables_of(sc);
    const reader rd{view};
    // quantisation tables: a grey picture's one table serves component 0
    for (int t = 0; t < q; ++t) {
        out_.insert(out_.end(), {0xFF, 0xDB, 0x00, 0x43, static_cast<uint8_t>(t)});
        for (int k = 0; k < 64; ++k) out_.push_back(rd.byte(static_cast<size_t>(64 * t + k_zigzag[k])));
    }
    const bool dc_refine = sc.ss == 0 && sc.ah != 0;  // raw bits: no tables
    if (!dc_refine) {
        const size_t ac = static_cast<size_t>(64 * q), dc = ac + 4 * 162;
        for (int k = 0; k < 4; ++k) {
            // AC scans send only AC tables (register rows 0 to 3) and first DC scans only DC
            // tables (rows 4 to 7). Tables keep their own index as id, so the scan's selectors go
            // into its header as they are. An empty table is skipped, and one sent earlier under
            // that id stays in force.
            if (sc.ss != 0 && !huffman(out_, rd, static_cast<uint32_t>(k), ac + 162 * static_cast<size_t>(k), 162, 1, k, error))
                return false;
            if (sc.ss == 0 && !huffman(out_, rd, static_cast<uint32_t>(4 + k), dc + 12 * static_cast<size_t>(k), 12, 0, k, error))
                return false;
        }
    }
    out_.insert(out_.end(), {0xFF, 0xDA});
    put16(out_, 6 + 2 * static_cast<size_t>(sc.ns));
    out_.push_back(static_cast<uint8_t>(sc.ns));
    for (int i = 0; i < sc.ns; ++i) {
        // Component ids start at 1, matching the frame header.
        out_.push_back(static_cast<uint8_t>(sc.comp[i] + 1));
        out_.push_back(static_cast<uint8_t>(sc.td[i] << 4 | sc.ta[i]));
    }
    out_.push_back(static_cast<uint8_t>(sc.ss));
    out_.push_back(static_cast<uint8_t>(sc.se));
    // The previous bit position is the high half and the current one the low: refining from 1 to 0
    // gives 0x10.
    out_.push_back(static_cast<uint8_t>(sc.ah << 4 | sc.al));
    if (sc.ecs != nullptr) out_.insert(out_.end(), sc.ecs, sc.ecs + sc.ecs_len);
    ++scans_;
    return true;
}

// The end marker goes on a copy, so the gathered stream itself stays open for more scans.
std::vector<uint8_t> jpeg_progressive::finish() {
    std::vector<uint8_t> o = out_;
    o.insert(o.end(), {0xFF, 0xD9});
    return o;
}

}  // namespace quil::vdec_hw
