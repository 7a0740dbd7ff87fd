// Scaler coefficients of the post-processor units: tap counts, filter kernels, quantised phase
// tables with unity gain, edge sums, the coefficient address registers and the multi-core
// split check.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ppu_cfg.h"
#include "vdec_log.h"

namespace {

// Turns the crop and output size of a unit into quantised filter tables for its scaler, and writes
// the registers that point to them. For each direction plan() fixes tap count, step and table
// layout, build_table() evaluates kernel() phase by phase and forces unity gain, and edge_sums()
// reads the finished table. build_unit() runs this for x and y into the buffer of the unit.
// PPCalcLanczosBoundaryCoeffs calls plan() again instead of storing its result, so crop, scale and
// filter settings must still be those the table was built with.
constexpr int k_phases = 32;
// A window of 127 taps fills a row of 128 entries, and two such rows take up the 256 entries of
// one direction.
constexpr int k_max_taps = 127;

// The sine as a power series, summed while the next term exceeds 1e-7.
double series_sin(double y) {
    double term = y, sum = 0;
    // Each term follows from the one before by -y*y / ((n+1)(n+2)), so no power or factorial is
    // computed. The limit on n ends the loop even if the terms do not shrink.
    for (int n = 1; std::fabs(term) > 1e-7 && n < 200; n += 2) {
        sum += term;
        term = -term * y * y / ((n + 1.0) * (n + 2.0));
    }
    return sum;
}

// The scaling plan of one direction, with positions in 16.16 fixed point. taps stays 0 when the
// sizes are equal or not positive, which callers take as no table to build.
struct direction {
    int64_t in = 0, out = 0;  // scaler input and output size
    // offset is the number of taps cut from the window, half at each end; row is the number of
    // table entries per phase; phase_class tells how many of the 32 phases are stored.
    int taps = 0, offset = 0, row = 8, phase_class = 4;
    int64_t step = 0, start = 0;
    bool down() const { return out < in; }
    int R() const { return taps - offset; }
    // Source position of output m plus one half. start is never below -32768, so the result is not
    // negative and the truncating division in centre() and phase() acts as a floor.
    int64_t acc(int64_t m) const { return start + 32768 + m * step; }
    int64_t centre(int64_t m) const { return acc(m) / 65536; }
    // The top five bits of the fraction. Because of the added half, phase 16 means the output lies
    // exactly on its centre input.
    int phase(int64_t m) const {
        const int64_t a = acc(m);
        return static_cast<int>((a - (a / 65536) * 65536) >> 11) & 31;
    }
    // Distance between stored phases: class 4 keeps all 32, class 3 every second one, class 0 only
    // phases 0 and 16.
    int stride_phase() const { return 1 << (4 - phase_class); }
};

// Example: 1920 to 1080 with filter 1, param 3 and src_sel 0 gives 11 taps, step 116508 and start
// 25486. Windows four outputs apart overlap, so offset becomes 2 and 9 taps remain, in rows of 16
// entries with class 3, that is 16 rows.
direction plan(int64_t in, int64_t out, ZV_U32 filter, ZV_U32 param, ZV_U32 src_sel) {
    direction d;
    d.in = in;
    d.out = out;
    if (in == out || in <= 0 || out <= 0) return d;
    const bool down = out < in;
    const int64_t p = param;
    int64_t n;
    switch (filter) {
        case 0: n = down ? 2 * (in / out) : 1; break;
        case 1: case 3: case 4: case 5:
            // Adding out - 1 rounds the division up, so a shrinking filter reaches at least param
            // source-scaled units to each side before the limits below apply.
            n = down ? (out - 1 + 2 * p * in) / out : (filter == 1 || filter == 4) ? 4 : filter == 3 ? 2 : 1;
            break;
        case 6: n = down ? (out - 1 + p * in) / out : 1; break;
        case 7: n = 2; break;
        case 8: n = 4; break;
        default: n = 1; break;
    }
    // An odd count gives the window a middle tap. The limit of in - 2 on the next line can make it
    // even again, and the last limit keeps at least one tap for very small inputs.
    n |= 1;
    if (n > in - 2) n = in - 2;
    if (n > k_max_taps) n = k_max_taps;
    if (n < 1) n = 1;
    d.taps = static_cast<int>(n);
    d.step = (in * 65536 + out / 2) / out;
    // An even step makes the halvings in the next line exact.
    d.step += d.step & 1;
    d.start = src_sel == 0 ? (d.step - 65536) / 2 : src_sel == 1 ? 0 : d.step / 2;
    // A window of one tap keeps it: the edge offset would leave no tap.
    if (d.taps > 2) {
        // A count one above a multiple of 8 would open a new group of eight entries for a single
        // tap; cutting 9 to 7 lets the row stay at 8.
        if (d.taps % 8 == 1) d.offset = 2;
        else if (down) {
            const int64_t half = d.taps / 2;
            // Looks for an output whose window begins before the window four outputs earlier has
            // ended. One such overlap is enough to cut the outer taps.
            for (int64_t m = 4; m < out && d.offset == 0; ++m)
                if (d.centre(m - 4) + half > d.centre(m) - half) d.offset = 2;
        }
    }
    const int R = d.R();
    if (down) {
        // Rows are padded to a multiple of 8, and the class halves the number of phases whenever
        // the window length doubles, so rows times row length stays within 256: 32 x 8, 16 x 16, 8
        // x 32, 4 x 64 or 2 x 128.
        d.row = (R + 7) / 8 * 8;
        d.phase_class = R < 8 ? 4 : R < 16 ? 3 : R < 32 ? 2 : R < 64 ? 1 : 0;
    }
    return d;
}

// Kernel value of tap j in phase k, times 65536, truncated; `prev` when the filter is unknown.
int64_t kernel(const direction& d, ZV_U32 filter, ZV_U32 param, int j, int k, int64_t prev) {
    const int V = d.taps / 2;
    const double x = (j - V) - (k - 16) / 32.0;
    // When shrinking, distances are scaled by out/in, which widens the kernel over more inputs.
    // Filters 7 and 8 use the unscaled distance ax instead and keep their width.
    const double r = d.out <= d.in ? static_cast<double>(d.out) / static_cast<double>(d.in) : 1.0;
    const double ax = std::fabs(x), dd = r * ax;
    const double pi = 3.14159265358979323846;
    double v;
    switch (filter) {
        case 0: {
            const int64_t f = static_cast<int64_t>(65536.0 * d.out / d.in);
            const int taps = d.taps;
            // Box filter with V full taps of weight f, and the rest of 65536 on one further tap. A
            // ratio of 4.5 gives 9 taps, V = 4 and f = 14563: taps 2 to 5 take f and tap 6 takes
            // 7284.
            if (V % 2 == 0) {
                if (j >= V / 2 && j <= 3 * taps / 4 - 1) return f;
                if (j == 3 * taps / 4) return 65536 - f * V;
                return 0;
            }
            // With odd V the rest is split over both neighbours: a ratio of 3.5 gives 7 taps and f
            // = 18724, so taps 2 to 4 take f and taps 1 and 5 take 4682 each.
            const int lo = V - (V + 1) / 2, hi = V + (V + 1) / 2;
            if (j > lo && j < hi) return f;
            if (j == lo || j == hi) return static_cast<int64_t>(static_cast<uint32_t>(65536 - f * V) / 2);
            return 0;
        }
        case 1: {
            const double a = param;
            // The formula below divides by dd squared, so the centre has to be answered first.
            // With param 0 the next test returns 0 for any other distance, which also avoids
            // dividing by a.
            if (dd == 0) return 65535;
            if (dd > a) return 0;
            v = a * series_sin(pi * dd) * series_sin(pi * dd / a) / (pi * pi * dd * dd);
            break;
        }
        case 2: return 65535;
        case 3: v = dd < 1 ? 1 - dd : 0; break;
        case 4:
            if (dd < 1) v = (3 * dd * dd * dd - 5 * dd * dd + 2) / 2;
            else if (dd < 2) v = (-dd * dd * dd + 5 * dd * dd - 8 * dd + 4) / 2;
            else v = 0;
            break;
        case 5: {
            if (j == 0 || j == d.taps - 1) return 0;
            double c3 = 1.196152422706632, c2 = -2.196152422706632, c1 = 0, c0 = 1, t = dd;
            // Moves the cubic on by one unit per round. The new coefficients keep slope and
            // curvature continuous at the joint and make the curve zero at each whole distance
            // except 0.
            while (t > 1) {
                t -= 1;
                const double n3 = -c1 - 3 * c2 - 6 * c3, n2 = c2 + 3 * c3, n1 = 2 * c2 + c1 + 3 * c3;
                c3 = n3, c2 = n2, c1 = n1, c0 = 0;
            }
            v = ((c3 * t + c2) * t + c1) * t + c0;
            break;
        }
        case 6: return 65536 / d.taps;
        case 7: v = ax < 1 ? 1 - ax : 0; break;
        case 8:
            if (ax < 1) v = 1.25 * ax * ax * ax - 2.25 * ax * ax + 1;
            else if (ax < 2) v = -0.75 * ax * ax * ax + 3.75 * ax * ax - 6 * ax + 3;
            else v = 0;
            break;
        default: VLOG_ERR("Not Supported\n"); return prev;
    }
    return static_cast<int64_t>(v * 65536.0);
}

// One direction's table at `table` (256 entries) and its tap fields.
void build_table(int16_t* table, const direction& d, ZV_U32 filter, ZV_U32 param, int64_t q, int shift) {
    const int R = d.R();
    int row_index = 0;
    for (int k = 0; k < k_phases; k += d.stride_phase(), ++row_index) {
        int64_t full[k_max_taps] = {};
        int64_t prev = 0;
        for (int j = 0; j < d.taps; ++j) prev = full[j] = kernel(d, filter, param, j, k, prev);
        // Only the taps left after the cut are normalised, so the weight of the cut outer taps is
        // spread over the rest.
        int64_t win[k_max_taps] = {};
        int64_t S = 0;
        for (int t = 0; t < R; ++t) S += win[t] = full[d.offset / 2 + t];
        int64_t N = 0;
        for (int t = 0; t < R; ++t) {
            const int64_t c = S != 0 ? static_cast<int64_t>(static_cast<double>(win[t]) / S * 65536.0) : 0;
            const int64_t mag = c < 0 ? -c : c;
            // Rounds the magnitude to a multiple of q, halves upward; the bit test works because q
            // is a power of two. With q = 128, 200 becomes 256 and 190 becomes 128.
            int64_t r = mag / q * q;
            if (mag & (q / 2)) r += q;
            win[t] = c <= 0 ? -r : r;
            N += win[t];
        }
        const int64_t diff = N >= 65536 ? N - 65536 : 65536 - N;
        // Rounding can move the total off 65536. The difference, a multiple of q, is handed out as
        // one q per tap around the middle, wrapping at the window's end. A total of 65792 with q =
        // 128 takes 128 from each of two taps. An all-zero window gets its whole gain this way.
        if (diff >= q) {
            const int64_t count = diff / q, sign = N >= 65536 ? -1 : 1;
            int64_t first = d.taps / 2 - d.offset / 2 - diff / (2 * q);
            if (first < 0) first = 0;
            for (int64_t i = 0; i < count; ++i) win[(first + i) % R] += sign * q;
        }
        int16_t* out = table + row_index * d.row;
        bool after_unit = false;
        for (int t = 0; t < d.row; ++t) {
            if (t >= R) {  // a 1.0 on the window's last tap has no next tap to take the 1
                out[t] = 0;
                continue;
            }
            if (after_unit) {
                out[t] = 1;
                // Shifted by 7, 1.0 would be 512; it is stored as 511 here and 1 in the next
                // entry, which keeps the row total. With shift 10 the pair is 63 and 1.
                after_unit = false;
            } else if (win[t] == 65536) {
                out[t] = static_cast<int16_t>((65536 - q) >> shift);
                after_unit = true;
            } else {
                out[t] = static_cast<int16_t>(win[t] >> shift);
            }
        }
    }
}

// Both ends are inclusive and cut to the row, so callers may pass a range that reaches outside it.
int16_t row_sum(const int16_t* row, int row_len, int64_t from, int64_t to) {
    int32_t s = 0;
    for (int64_t t = from < 0 ? 0 : from; t <= to && t < row_len; ++t) s += row[t];
    return static_cast<int16_t>(s);
}

// Edge sums of one direction: two left (top) sums, two right (bottom) sums for luma of `in`
// inputs and `out` outputs, and two for chroma of half the size.
void edge_sums(int16_t* buf, const int16_t* table, const direction& d, int64_t in, int64_t out, int64_t c_in,
               int64_t c_out, ZV_U32 sums_at, bool luma, bool chroma) {
    const int64_t half = d.R() / 2;
    auto row_of = [&](int64_t m) { return table + (d.phase(m) / d.stride_phase()) * d.row; };
    if (luma) {
        int16_t left[2] = {0, 0}, right[2] = {0, 0};
        int nl = 0, nr = 0;
        for (int64_t m = 0; m < out && (nl < 2 || nr < 2); ++m) {
            const int64_t c = d.centre(m);
            const int16_t* row = row_of(m);
            if (c - half < 0) {
                // Tap t reads input c - half + t, so taps 0 to half - c fall on input 0 or before
                // it. Their sum is the weight input 0 carries when the edge pixel is repeated.
                if (nl < 2) left[nl++] = row_sum(row, d.row, 0, half - c);
            } else if (nl < 2) {
                left[nl++] = row[0];
            }
            // The same at the far end: for 1920 inputs, half 4 and centre 1917, taps 6 to 8 fall
            // on input 1919 or beyond. Sums stay 0 when fewer than two outputs reach past the
            // edge.
            if (c + half >= in && nr < 2) right[nr++] = row_sum(row, d.row, half - c + in - 1, 2 * half);
        }
        buf[sums_at] = left[0];
        buf[sums_at + 1] = left[1];
        buf[sums_at + 2] = right[0];
        buf[sums_at + 3] = right[1];
    }
    // The left sums do not depend on the input size, so only the right edge is summed again for
    // chroma.
    if (chroma) {
        int16_t right[2] = {0, 0};
        int nr = 0;
        for (int64_t m = 0; m < c_out && nr < 2; ++m) {
            const int64_t c = d.centre(m);
            if (c + half >= c_in) right[nr++] = row_sum(row_of(m), d.row, half - c + c_in - 1, 2 * half);
        }
        buf[sums_at + 4] = right[0];
        buf[sums_at + 5] = right[1];
    }
}

// Returns null when the unit has no mapped buffer or one below 1068 bytes (534 entries of 2), and
// callers then leave the unit as it is.
int16_t* unit_buffer(const PpUnitIntConfig& u) {
    if (!u.lanczos_mem.virtual_address) return nullptr;
    if (u.lanczos_mem.size < PP_LANCZOS_ENTRIES * sizeof(int16_t)) {
        VLOG_CR("lanczos buffer of %u bytes too small", static_cast<unsigned>(u.lanczos_mem.size));
        return nullptr;
    }
    return reinterpret_cast<int16_t*>(static_cast<uintptr_t>(u.lanczos_mem.virtual_address));
}

void build_unit(ZV_U32 coeff_mode, PpUnitIntConfig& u) {
    int16_t* buf = unit_buffer(u);
    if (!buf) return;
    // Sets the precision: 1.0 is stored as 64 with a coefficient mode, as 512 without. Shift and q
    // belong together, since q is 1 << shift.
    const int64_t q = coeff_mode ? 1024 : 128;
    const int shift = coeff_mode ? 10 : 7;
    const direction x = plan(u.crop.width, u.scale.width, u.pp_filter, u.x_filter_param, u.src_sel_mode);
    const direction y = plan(u.crop.height, u.scale.height, u.pp_filter, u.y_filter_param, u.src_sel_mode);
    // The full count before the cut is stored, with the cut beside it; the rows in the table hold
    // x_taps - x_tap_offset taps.
    u.x_taps = static_cast<ZV_U32>(x.taps);
    u.y_taps = static_cast<ZV_U32>(y.taps);
    u.x_tap_offset = static_cast<ZV_U32>(x.offset);
    u.y_tap_offset = static_cast<ZV_U32>(y.offset);
    u.x_phase_class = static_cast<ZV_U32>(x.phase_class);
    u.y_phase_class = static_cast<ZV_U32>(y.phase_class);
    if (x.taps) {
        build_table(buf + PP_LANCZOS_X_TABLE, x, u.pp_filter, u.x_filter_param, q, shift);
        edge_sums(buf, buf + PP_LANCZOS_X_TABLE, x, x.in, x.out, x.in / 2, x.out / 2, PP_LANCZOS_X_SUMS, true, true);
    }
    if (y.taps) {
        build_table(buf + PP_LANCZOS_Y_TABLE, y, u.pp_filter, u.y_filter_param, q, shift);
        edge_sums(buf, buf + PP_LANCZOS_Y_TABLE, y, y.in, y.out, y.in / 2, y.out / 2, PP_LANCZOS_Y_SUMS, true, true);
    }
}

void set_addr(ZV_U32* regs, const DecHwFeatures* hw, ZV_U32 lo_id, ZV_U32 hi_id, ZV_U32 unit, bool per_unit,
              ZV_U64 addr) {
    // An address above 32 bits needs the DHF_ADDR64 feature; without it the high register is not
    // written.
    ZV_U32 hi = static_cast<ZV_U32>(addr >> 32);
    if (!hw->word[DHF_ADDR64] && hi) {
        VLOG_ASSERT();
        hi = 0;
    }
    if (per_unit) {
        SetPpuRegister(regs, lo_id, unit, static_cast<ZV_U32>(addr));
        if (hw->word[DHF_ADDR64]) SetPpuRegister(regs, hi_id, unit, hi);
    } else {
        SetDecRegister(regs, lo_id, static_cast<ZV_U32>(addr));
        if (hw->word[DHF_ADDR64]) SetDecRegister(regs, hi_id, hi);
    }
}

void scale_regs(ZV_U32* regs, const DecHwFeatures* hw, const PpUnitIntConfig* cfg, ZV_U32 core, bool multi) {
    if (!regs || !hw || !cfg) {
        VLOG_ASSERT();
        return;
    }
    if (!hw->word[DHF_PP_SUPPORT] || !hw->word[DHF_PP_SCALER]) return;
    const ZV_U32 c = core % 2;
    // Without multi, both address pairs get the buffer of core % 2. With multi, buffers lie one
    // stride apart from bus[0], and the second pair names the buffer of the core before: core 2
    // gets two strides and one stride.
    auto pick = [&](const ZV_U64 bus[2], ZV_U32 stride, bool second) -> ZV_U64 {
        if (!multi) return bus[c];
        const int64_t k = second ? static_cast<int64_t>(core) - 1 : core;
        return bus[0] + static_cast<ZV_U64>(k * static_cast<int64_t>(stride));
    };
    // The registers shared by all units take the buffer of the first enabled unit only.
    for (ZV_U32 i = 0; i < ZV_PPU_MAX_UNITS; ++i)
        if (cfg[i].enabled) {
            set_addr(regs, hw, 1421, 1420, 0, false, pick(cfg[i].lanczos_bus, cfg[i].lanczos_stride, false));
            set_addr(regs, hw, 1423, 1422, 0, false, pick(cfg[i].lanczos_bus, cfg[i].lanczos_stride, true));
            break;
        }
    for (ZV_U32 i = 0; i < ZV_PPU_MAX_UNITS; ++i) {
        const PpUnitIntConfig& u = cfg[i];
        if (!u.enabled) continue;
        set_addr(regs, hw, 1489, 1488, i, true, pick(u.lanczos_x_bus, u.lanczos_x_stride, false));
        set_addr(regs, hw, 1491, 1490, i, true, pick(u.lanczos_x_bus, u.lanczos_x_stride, true));
        set_addr(regs, hw, 1493, 1492, i, true, pick(u.lanczos_y_bus, u.lanczos_y_stride, false));
        set_addr(regs, hw, 1495, 1494, i, true, pick(u.lanczos_y_bus, u.lanczos_y_stride, true));
    }
}

}  // namespace

ZV_VOID InitPpUnitLanczosData(const ZV_U32* unit_count, ZV_U32 coeff_mode, PpUnitIntConfig* int_cfg) {
    if (!unit_count || !int_cfg) {
        VLOG_ASSERT();
        return;
    }
    for (ZV_U32 i = 0; i < ZV_PPU_MAX_UNITS; ++i) {
        // Units at or beyond the count are switched off in the caller's array, not just skipped.
        if (i >= *unit_count) int_cfg[i].enabled = 0;
        if (int_cfg[i].enabled) build_unit(coeff_mode, int_cfg[i]);
    }
}

// Rebuilds one unit after its sizes or filter changed, without looking at its enabled flag.
ZV_VOID ReInitPpUnitLanczosData(ZV_U32 coeff_mode, PpUnitIntConfig* int_unit) {
    if (!int_unit || !int_unit->crop.width || !int_unit->crop.height) return;
    build_unit(coeff_mode, *int_unit);
}

// Rewrites only the vertical edge sums, for units that shrink in height. A field has half the
// lines, so 1080 to 540 is summed as 540 to 270 for luma and 270 to 135 for chroma. The sums are
// overwritten in place, so a frame picture after a field picture needs this call again.
ZV_VOID PPCalcLanczosBoundaryCoeffs(const DecHwFeatures* hw, ZV_U32 field_picture, PpUnitIntConfig* int_cfg) {
    if (!hw || !int_cfg) {
        VLOG_ASSERT();
        return;
    }
    const int64_t A = field_picture ? 2 : 1;
    for (ZV_U32 i = 0; i < ZV_PPU_MAX_UNITS; ++i) {
        PpUnitIntConfig& u = int_cfg[i];
        if (i >= hw->word[DHF_MAX_PPU_COUNT]) u.enabled = 0;
        if (!u.enabled || u.scale.height >= u.crop.height) continue;
        int16_t* buf = unit_buffer(u);
        if (!buf) continue;
        // Planned with the full frame height, as in build_unit(), because the phases and row
        // layout must be those of the stored table.
        const direction y = plan(u.crop.height, u.scale.height, u.pp_filter, u.y_filter_param, u.src_sel_mode);
        if (!y.taps) continue;
        const int64_t sh = u.scale.height, ch = u.crop.height;
        // A plane left with no output lines keeps its earlier sums.
        edge_sums(buf, buf + PP_LANCZOS_Y_TABLE, y, ch / A, sh / A, (ch / 2) / A, (sh / 2) / A, PP_LANCZOS_Y_SUMS,
                  sh >= A, sh / 2 >= A);
    }
}

ZV_VOID PPSetLancozsScaleRegs(ZV_U32* regs, const DecHwFeatures* hw, const PpUnitIntConfig* int_cfg, ZV_U32 core) {
    scale_regs(regs, hw, int_cfg, core, false);
}

ZV_VOID PPSetLancozsMutiCoreScaleRegs(ZV_U32* regs, const DecHwFeatures* hw, const PpUnitIntConfig* int_cfg,
                                      ZV_U32 core) {
    scale_regs(regs, hw, int_cfg, core, true);
}

ZV_U32 PPCheckMutiCoreSupport(const PpUnitIntConfig* unit, ZV_U32 no_bias, ZV_U32 shift, ZV_U32 count,
                              const ZV_U8* bounds) {
    if (!unit) return 1;
    // Only 10-bit units that shrink in width are examined; for others the split is accepted here.
    if (!(unit->scale.width < unit->crop.width) || unit->pixel_width != 10) return 1;
    if (!bounds || count < 2) return 1;
    const ZV_U32 n = count - 1;
    auto* starts = static_cast<int32_t*>(DWLmalloc(n * sizeof(int32_t)));
    auto* ends = static_cast<int32_t*>(DWLmalloc(n * sizeof(int32_t)));
    if (!starts || !ends) {
        VLOG_CR("alloc %d failed!\n", static_cast<int>(n * sizeof(int32_t)));
        DWLfree(starts);
        DWLfree(ends);
        return 1;
    }
    // Keeping the shift below 24 lets an 8-bit bound fit 31 bits, so the casts to signed cannot
    // overflow.
    const ZV_U32 sh = shift % 24;
    for (ZV_U32 i = 0; i < n; ++i) {
        starts[i] = static_cast<int32_t>((static_cast<ZV_U32>(bounds[i]) << sh) / 2);
        ends[i] = static_cast<int32_t>((static_cast<ZV_U32>(bounds[i + 1]) << sh) / 2);
        // Moves each inner boundary 8 columns to the left; the start of the first interval stays.
        if (!no_bias) {
            if (i > 0) starts[i] -= 8;
            ends[i] -= 8;
        }
    }
    const int32_t x = static_cast<int32_t>(unit->crop.x / 2);
    ZV_U32 first = 0;
    for (ZV_U32 i = 0; i < n; ++i)
        if (x >= starts[i] && x < ends[i]) {
            // Checking begins with the interval after the one that holds the crop start. If that
            // is the last interval, nothing is left to check.
            first = i + 1;
            break;
        }
    const direction d = plan(unit->crop.width, unit->scale.width, unit->pp_filter, unit->x_filter_param,
                             unit->src_sel_mode);
    constexpr int k_cols = 8192;
    uint16_t map[k_cols];
    std::memset(map, 0, sizeof(map));
    int64_t prev_col = -1;
    uint16_t prev_val = 0;
    for (int64_t m = 0; m < d.out; ++m) {
        // The column at which the window of output m ends. map[k] thus holds the last output
        // finished by column k: for 1920 to 480 with filter 7 and src_sel 0, outputs end at
        // columns 3, 7, 11, and columns 4 to 6 still hold output 0.
        const int64_t col = d.taps / 2 + d.centre(m);
        if (col >= k_cols) break;
        const uint16_t val = m == 0 ? 0 : static_cast<uint16_t>(prev_val + 1);
        for (int64_t k = prev_col + 1; k < col && k < k_cols; ++k)
            if (k >= 0) map[k] = prev_val;
        if (col >= 0) map[col] = val;
        prev_col = col > prev_col ? col : prev_col;
        prev_val = val;
    }
    for (int64_t k = prev_col + 1; k < k_cols; ++k)
        if (k >= 0) map[k] = prev_val;
    ZV_U32 ok = 1;
    for (ZV_U32 i = first; i < n && ok; ++i) {
        const int32_t s = starts[i] < 0 ? 0 : starts[i] >= k_cols ? k_cols - 1 : starts[i];
        const int32_t e = ends[i] < 0 ? 0 : ends[i] >= k_cols ? k_cols - 1 : ends[i];
        // Equal values mean that no output finishes inside the interval, so this split is refused.
        // In the example above an interval from 4 to 6 fails, one from 4 to 8 passes.
        if (map[s] == map[e]) ok = 0;
    }
    DWLfree(starts);
    DWLfree(ends);
    return ok;
}
