/*
 * Reduces the run times to a few figures and prints them as one framed block. The number of
 * samples picks one of two paths: a short one that scans the vector and leaves its order alone,
 * and a longer one that sorts it and reads ranks by index. Both also hand minimum, maximum and
 * average back through the reference parameters.
 */
#include "statistics.hpp"

#include <algorithm>
#include <cstdio>

void display_costs(std::vector<float>& elapsed_times, float& cost_min, float& cost_max, float& cost_average) {
    // Without samples nothing is printed and the three outputs keep the caller's values; this also
    // guards the division by n and the iterators dereferenced below.
    if (elapsed_times.empty()) return;
    const size_t n = elapsed_times.size();
    if (n < 100) {
        cost_min = *std::min_element(elapsed_times.begin(), elapsed_times.end());
        cost_max = *std::max_element(elapsed_times.begin(), elapsed_times.end());
        float sum = 0.0f;
        for (float t : elapsed_times) sum += t;
        cost_average = sum / static_cast<float>(n);
        std::printf("  ------------------------------------------------------\n");
        std::printf("  min = %7.3f ms   max = %7.3f ms   avg = %7.3f ms\n", static_cast<double>(cost_min),
                    static_cast<double>(cost_max), static_cast<double>(cost_average));
        std::printf("  ------------------------------------------------------\n\n");
        std::fflush(stdout);
        return;
    }
    std::sort(elapsed_times.begin(), elapsed_times.end());
    cost_min = elapsed_times.front();
    cost_max = elapsed_times.back();
    float sum = 0.0f;
    for (float t : elapsed_times) sum += t;
    cost_average = sum / static_cast<float>(n);
    // Reads a rank from the vector, so it is valid only after the sort. With n = 200 the indices
    // used below are 100 for the median and 10, 180, 190 and 198 for the percentages; n * 99 / 100
    // stays below n, so none runs past the end.
    const auto at = [&](size_t i) { return static_cast<double>(elapsed_times[i]); };
    std::printf("  ---------------------------------------------------------------------------\n");
    std::printf("  min = %7.3f ms   max = %7.3f ms   avg = %7.3f ms  median = %7.3f ms\n", static_cast<double>(cost_min),
                static_cast<double>(cost_max), static_cast<double>(cost_average), at(n / 2));
    std::printf("   5%% = %7.3f ms   90%% = %7.3f ms   95%% = %7.3f ms     99%% = %7.3f ms\n", at(n * 5 / 100),
                at(n * 90 / 100), at(n * 95 / 100), at(n * 99 / 100));
    std::printf("  ---------------------------------------------------------------------------\n\n");
    std::fflush(stdout);
}
