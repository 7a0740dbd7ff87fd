#pragma once

#include <vector>

namespace quil::skel {

// Rectangular assignment under a cost limit: a pair is matched only where that is cheaper than
// leaving both sides unmatched (the optimum maximises the sum of limit minus cost). The
// solutions are resized to rows and cols; -1 means unmatched. A failed solve leaves every row
// and column unmatched and returns false (logged).
bool SolveAssignment(const std::vector<std::vector<float>>& cost, int rows, int cols, float limit,
                     std::vector<int>& row_solution, std::vector<int>& col_solution);

// Exact dense square linear assignment (shortest augmenting paths with column reduction,
// reduction transfer and augmenting row reduction). `cost` holds n rows of n doubles; x maps
// row to column and y column to row. 0 on success, -1 when work memory cannot be had.
int SolveDenseLap(int n, const std::vector<std::vector<double>>& cost, std::vector<int>& x, std::vector<int>& y);

}  // namespace quil::skel
