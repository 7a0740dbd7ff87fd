/*
 * Checks the assignment solver against answers found by other means. In the random test BestGain
 * searches a small cost matrix exhaustively for the largest sum of limit minus cost, and GainOf
 * recomputes that sum from the solver's two index vectors while checking that they mirror each
 * other. Gains are compared there, not pairings, because several pairings can tie. Hand-written
 * tables fix the exact answer for small cases, and the dense solver is held against every
 * permutation of a square matrix.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "assignment.hpp"

namespace quil::skel {
namespace {

using Costs = std::vector<std::vector<float>>;

// Best sum of (limit - cost) over all partial matchings, by exhaustive search.
double BestGain(const Costs& c, int rows, int cols, float limit, int row, std::vector<bool>& used) {
    if (row == rows) return 0.0;
    // Leaving the row unmatched is the first candidate, so the gain never drops below 0 even when
    // every cost in the row exceeds the limit.
    double best = BestGain(c, rows, cols, limit, row + 1, used);
    for (int j = 0; j < cols; ++j) {
        // A cost equal to the limit is allowed and adds a gain of 0, so taking that pair ties with
        // leaving both sides free.
        if (used[j] || c[row][j] > limit) continue;
        used[j] = true;
        best = std::max(best, static_cast<double>(limit) - c[row][j] + BestGain(c, rows, cols, limit, row + 1, used));
        // Undone after the recursion so that the next column is tried with the same free columns.
        used[j] = false;
    }
    return best;
}

// Checks the pair of solutions for consistency and returns their gain.
double GainOf(const Costs& c, int rows, int cols, float limit, const std::vector<int>& r, const std::vector<int>& k) {
    EXPECT_EQ(static_cast<int>(r.size()), rows);
    EXPECT_EQ(static_cast<int>(k.size()), cols);
    double gain = 0.0;
    for (int i = 0; i < rows; ++i) {
        if (r[i] < 0) continue;
        EXPECT_LT(r[i], cols);
        EXPECT_EQ(k[r[i]], i) << "row " << i;
        EXPECT_LE(c[i][r[i]], limit) << "pair above the limit";
        gain += static_cast<double>(limit) - c[i][r[i]];
    }
    // The reverse pass finds a column that claims a row which does not point back at it; the row
    // loop cannot see that.
    for (int j = 0; j < cols; ++j) {
        if (k[j] >= 0) {
            EXPECT_EQ(r[k[j]], j) << "column " << j;
        }
    }
    return gain;
}

TEST(SkelAssignment, MatchesBruteForceOnRandomProblems) {
    std::mt19937 rng(4711);
    std::uniform_int_distribution<int> size(1, 6);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 3000; ++round) {
        const int rows = size(rng), cols = size(rng);
        const float limit = unit(rng);
        Costs c(rows, std::vector<float>(cols));
        // Truncation leaves the costs 0, 0.25, 0.5 and 0.75: 0.6 x 4 = 2.4 becomes 2, hence 0.5.
        const bool coarse = round % 3 == 0;  // many equal costs exercise the tie rules
        for (auto& row : c)
            for (float& v : row) v = coarse ? static_cast<float>(static_cast<int>(unit(rng) * 4)) / 4.0f : unit(rng);
        std::vector<int> r, k;
        ASSERT_TRUE(SolveAssignment(c, rows, cols, limit, r, k));
        std::vector<bool> used(cols, false);
        const double best = BestGain(c, rows, cols, limit, 0, used);
        EXPECT_NEAR(GainOf(c, rows, cols, limit, r, k), best, 1e-5) << "round " << round << " " << rows << "x" << cols;
        if (HasFailure()) return;
    }
}

// rows holds the column of each row and cols the row of each column, with -1 for unmatched.
struct Case {
    const char* name;
    Costs cost;
    float limit;
    std::vector<int> rows;
    std::vector<int> cols;
};

TEST(SkelAssignment, SmallCases) {
    const std::vector<Case> cases = {
        {"1x1 below the limit", {{0.3f}}, 0.8f, {0}, {0}},
        {"1x1 above the limit", {{0.9f}}, 0.8f, {-1}, {-1}},
        {"one row, two columns", {{0.1f, 0.2f}}, 0.8f, {0}, {0, -1}},
        {"two rows for one column", {{0.2f}, {0.1f}}, 0.8f, {-1, 0}, {1}},
        {"pair above the limit with both sides free", {{0.1f, 0.95f}, {0.95f, 0.95f}}, 0.8f, {0, -1}, {0, -1}},
        {"distinct column minima", {{0.1f, 0.9f, 0.9f}, {0.9f, 0.9f, 0.2f}, {0.9f, 0.3f, 0.9f}}, 1.0f, {0, 2, 1}, {0, 2, 1}},
    };
    for (const Case& c : cases) {
        std::vector<int> r, k;
        ASSERT_TRUE(SolveAssignment(c.cost, static_cast<int>(c.cost.size()), static_cast<int>(c.cost[0].size()),
                                    c.limit, r, k))
            << c.name;
        EXPECT_EQ(r, c.rows) << c.name;
        EXPECT_EQ(k, c.cols) << c.name;
    }
}

// Both pairings cost the same, so the test accepts either and asks just for distinct columns and
// matching back references.
TEST(SkelAssignment, EqualCostsMatchEveryRowToADifferentColumn) {
    const Costs c = {{0.3f, 0.3f}, {0.3f, 0.3f}};
    std::vector<int> r, k;
    ASSERT_TRUE(SolveAssignment(c, 2, 2, 0.8f, r, k));
    ASSERT_GE(r[0], 0);
    ASSERT_GE(r[1], 0);
    EXPECT_NE(r[0], r[1]);
    EXPECT_EQ(k[r[0]], 0);
    EXPECT_EQ(k[r[1]], 1);
}

// The second row is shorter than the declared two columns. The call returns false, yet both
// vectors must have their full size, filled with -1.
TEST(SkelAssignment, ABadProblemLeavesEverythingUnmatched) {
    const Costs short_row = {{0.1f, 0.2f}, {0.1f}};
    std::vector<int> r, k;
    EXPECT_FALSE(SolveAssignment(short_row, 2, 2, 0.8f, r, k));
    EXPECT_EQ(r, (std::vector<int>{-1, -1}));
    EXPECT_EQ(k, (std::vector<int>{-1, -1}));
}

TEST(SkelAssignment, DenseSolverGivesAPermutationOfLeastCost) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int n = 1; n <= 6; ++n) {
        std::vector<std::vector<double>> c(n, std::vector<double>(n));
        for (auto& row : c)
            for (double& v : row) v = unit(rng);
        std::vector<int> x, y;
        ASSERT_EQ(SolveDenseLap(n, c, x, y), 0);
        double got = 0;
        for (int i = 0; i < n; ++i) {
            ASSERT_GE(x[i], 0);
            EXPECT_EQ(y[x[i]], i);
            got += c[i][x[i]];
        }
        std::vector<int> perm(n);
        // next_permutation ends when it wraps round to sorted order, so the start must be sorted
        // for all n! orders to be visited, 720 for n = 6.
        for (int i = 0; i < n; ++i) perm[i] = i;
        double best = 1e9;
        do {
            double sum = 0;
            for (int i = 0; i < n; ++i) sum += c[i][perm[i]];
            best = std::min(best, sum);
        } while (std::next_permutation(perm.begin(), perm.end()));
        EXPECT_NEAR(got, best, 1e-9) << n;
    }
}

}  // namespace
}  // namespace quil::skel
