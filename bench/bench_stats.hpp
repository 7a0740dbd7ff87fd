#pragma once

// Timing helpers shared by the benchmarks: elapsed microseconds, medians and their spread.

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

using steady = std::chrono::steady_clock;

inline double us_since(steady::time_point t) {
    return std::chrono::duration<double, std::micro>(steady::now() - t).count();
}

inline double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double spread(std::vector<double> v) {  // p90 - p10, relative to the median
    if (v.size() < 3)
        return 0;
    std::sort(v.begin(), v.end());
    const double m = v[v.size() / 2];
    return m > 0 ? (v[v.size() * 9 / 10] - v[v.size() / 10]) / m : 0;
}

}  // namespace bench
