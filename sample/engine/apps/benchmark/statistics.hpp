// The statistics of the timed runs, printed to standard output.
#pragma once

#include <vector>

// Minimum, maximum and average of the samples (at least one); from 100 samples on also the median
// and the 5, 90, 95 and 99 % values, for which the vector is sorted in place.
void display_costs(std::vector<float>& elapsed_times, float& cost_min, float& cost_max, float& cost_average);
