// libzv_ivps of the emulated card: the scaler of the calls the library works on the CPU (the
// pyramid's mask levels, the CPU one-shot calls). Each destination pixel is the mean of the
// source pixels under its area, a source pixel counting by the part of it the area covers,
// rounded half up; with equal sizes a copy.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv_ivps {

// Source pixel i's share of each destination pixel along one axis when n source pixels are
// reduced or widened to m: in units where a source pixel is m long and a destination pixel n,
// destination pixel x covers [x n, (x + 1) n) and takes source pixel i by the overlap of
// [i m, (i + 1) m) with it.
struct axis_share {
    std::vector<uint32_t> start;                // per destination pixel: its first source pixel
    std::vector<std::vector<uint32_t>> weight;  // per destination pixel: the weights from `start` on
    axis_share(uint32_t n, uint32_t m) : start(m), weight(m) {
        for (uint32_t x = 0; x < m; x++) {
            const uint64_t lo = uint64_t(x) * n, hi = lo + n;
            const uint32_t i0 = static_cast<uint32_t>(lo / m), i1 = static_cast<uint32_t>((hi + m - 1) / m);
            start[x] = i0;
            for (uint32_t i = i0; i < i1; i++) {
                const uint64_t a = std::max<uint64_t>(lo, uint64_t(i) * m);
                const uint64_t b = std::min<uint64_t>(hi, uint64_t(i + 1) * m);
                weight[x].push_back(static_cast<uint32_t>(b - a));
            }
        }
    }
};

// A sw x sh window to dw x dh, for pixels of `channels` interleaved bytes, one row at a time.
class area_scaler {
public:
    area_scaler(uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, unsigned channels)
        : m_cols(sw, dw), m_rows(sh, dh), m_area(uint64_t(sw) * sh), m_ch(channels), m_sum(size_t(dw) * channels) {}

    // Destination row y (dw x channels bytes) into `out`, from the window whose first pixel is at
    // `window` (rows `stride` bytes apart).
    void row(const uint8_t* window, size_t stride, uint32_t y, uint8_t* out) {
        std::fill(m_sum.begin(), m_sum.end(), 0);
        const size_t dw = m_cols.start.size();
        for (size_t j = 0; j < m_rows.weight[y].size(); j++) {
            const uint8_t* line = window + (m_rows.start[y] + j) * stride;
            const uint64_t wy = m_rows.weight[y][j];
            for (size_t x = 0; x < dw; x++) {
                const uint8_t* p = line + size_t(m_cols.start[x]) * m_ch;
                const std::vector<uint32_t>& wx = m_cols.weight[x];
                for (unsigned c = 0; c < m_ch; c++) {
                    uint64_t s = 0;
                    for (size_t i = 0; i < wx.size(); i++) s += uint64_t(wx[i]) * p[i * m_ch + c];
                    m_sum[x * m_ch + c] += s * wy;
                }
            }
        }
        for (size_t k = 0; k < m_sum.size(); k++) out[k] = static_cast<uint8_t>((m_sum[k] + m_area / 2) / m_area);
    }

private:
    axis_share m_cols, m_rows;
    uint64_t m_area;  // the weights of one destination pixel add up to it
    unsigned m_ch;
    std::vector<uint64_t> m_sum;
};

}  // namespace zv_ivps
