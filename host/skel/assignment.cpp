/*
 * Pairs rows with columns at the least total cost, leaving a row or column unpaired where pairing
 * would cost too much. SolveAssignment turns the rectangular problem into a square one and hands
 * it to SolveDenseLap, where every row must take a column. That solve runs cheap reductions first,
 * then shortest-path searches for rows still free. Its stages share one Lap and depend on their
 * order, since each starts from the column prices and free rows left by the one before.
 */
#include "assignment.hpp"

#include <cstdint>
#include <new>

#include "logger.hpp"

namespace quil::skel {
namespace {

constexpr double kLapLarge = 1000000.0;
constexpr const char* kTag = "SKEL";

using Matrix = std::vector<std::vector<double>>;

// The solver's shared state for one solve. Every array has n entries.
struct Lap {
    int n;
    const Matrix& c;
    // x maps row to column and y column to row. A row displaced in AugmentingRowReduction keeps
    // its old x until it is placed again, so free_rows, not x, tells which rows lack a column.
    std::vector<int>& x;
    std::vector<int>& y;
    std::vector<int> free_rows;
    std::vector<double> v;
};

// Column reduction with reduction transfer; returns the number of free rows, -1 without memory.
int ColumnReduction(Lap& s) {
    const int n = s.n;
    for (int k = 0; k < n; ++k) {
        s.x[k] = -1;
        s.v[k] = kLapLarge;
        s.y[k] = 0;
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (s.c[i][j] < s.v[j]) {
                s.v[j] = s.c[i][j];
                s.y[j] = i;
            }
    std::vector<char> unique;
    try {
        unique.assign(n, 1);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // A row that is cheapest for several columns keeps the highest-numbered one; the others become
    // free. With costs {1,2} and {4,6}, row 0 is least in both columns, keeps column 1, and row 1
    // ends up free.
    for (int j = n - 1; j >= 0; --j) {
        const int i = s.y[j];
        if (s.x[i] < 0) {
            s.x[i] = j;
        } else {
            unique[i] = 0;
            s.y[j] = -1;
        }
    }
    int f = 0;
    for (int i = 0; i < n; ++i) {
        if (s.x[i] < 0) {
            s.free_rows[f++] = i;
        } else if (unique[i]) {
            const int j = s.x[i];
            double m = kLapLarge;
            for (int j2 = 0; j2 < n; ++j2) {
                if (j2 == j) continue;
                if (s.c[i][j2] - s.v[j2] < m) m = s.c[i][j2] - s.v[j2];
            }
            // Lowering the price by the row's next best reduced cost leaves the row just
            // indifferent between its column and that alternative, which makes the column less
            // attractive to other rows.
            s.v[j] -= m;
        }
    }
    return f;
}

// Gives each free row its cheapest column at current prices, displacing any holder. free_rows is
// read and refilled in place: new_free never passes current, so only entries already read are
// overwritten.
int AugmentingRowReduction(Lap& s, int f) {
    const int n = s.n;
    int current = 0;
    int new_free = 0;
    uint32_t count = 0;
    while (current < f) {
        ++count;
        const int i = s.free_rows[current++];
        int j1 = 0;
        double u1 = s.c[i][0] - s.v[0];
        int j2 = -1;
        double u2 = kLapLarge;
        for (int j = 1; j < n; ++j) {
            const double c = s.c[i][j] - s.v[j];
            if (c < u2) {
                if (c >= u1) {
                    u2 = c;
                    j2 = j;
                } else {
                    u2 = u1;
                    u1 = c;
                    j2 = j1;
                    j1 = j;
                }
            }
        }
        int i0 = s.y[j1];
        const double v_new = s.v[j1] - (u2 - u1);
        const bool lowers = v_new < s.v[j1];
        // Below this bound a displaced row may be retried at once through --current. Past it,
        // displaced rows wait for the next stage, so current advances on every turn and the loop
        // ends even when rows keep displacing each other by tiny price steps.
        if (count < static_cast<uint32_t>(current) * static_cast<uint32_t>(n)) {
            if (lowers) {
                s.v[j1] = v_new;
            } else if (i0 >= 0 && j2 >= 0) {
                j1 = j2;
                i0 = s.y[j2];
            }
            if (i0 >= 0) {
                if (lowers) {
                    s.free_rows[--current] = i0;
                } else {
                    s.free_rows[new_free++] = i0;
                }
            }
        } else if (i0 >= 0) {
            s.free_rows[new_free++] = i0;
        }
        s.x[i] = j1;
        s.y[j1] = i;
    }
    return new_free;
}

// Columns cols[lo..hi) of least d, moved to the front of the unscanned part; returns hi.
int FindMinColumns(int n, int lo, std::vector<int>& cols, const std::vector<double>& d) {
    double m = d[cols[lo]];
    int hi = lo + 1;
    for (int k = lo + 1; k < n; ++k) {
        const int j = cols[k];
        if (d[j] <= m) {
            // A smaller distance restarts the group at lo: distances 3, 1, 1 from lo = 0 give hi =
            // 2.
            if (d[j] < m) {
                hi = lo;
                m = d[j];
            }
            cols[k] = cols[hi];
            cols[hi++] = j;
        }
    }
    return hi;
}

// Scans the columns of least d; returns a free column reached at that distance, else -1 with
// lo and hi advanced.
int ScanColumns(Lap& s, int& plo, int& phi, std::vector<int>& cols, std::vector<double>& d, std::vector<int>& pred) {
    int lo = plo;
    int hi = phi;
    while (lo != hi) {
        const int j = cols[lo++];
        const int i = s.y[j];
        const double m = d[j];
        // Moving on from column j means its row i gives j up for j2, so the distance grows by the
        // difference of their reduced costs: with m = 2, 1 for j and 4 for j2, h is -1 and c is 5.
        const double h = s.c[i][j] - s.v[j] - m;
        for (int k = hi; k < s.n; ++k) {
            const int j2 = cols[k];
            const double c = s.c[i][j2] - s.v[j2] - h;
            if (c < d[j2]) {
                d[j2] = c;
                pred[j2] = i;
                if (c == m) {
                    if (s.y[j2] < 0) return j2;
                    cols[k] = cols[hi];
                    cols[hi++] = j2;
                }
            }
        }
    }
    plo = lo;
    phi = hi;
    return -1;
}

int FindAugmentingPath(Lap& s, int start, std::vector<int>& pred) {
    const int n = s.n;
    std::vector<int> cols;
    std::vector<double> d;
    try {
        cols.resize(n);
        d.resize(n);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    for (int k = 0; k < n; ++k) {
        cols[k] = k;
        pred[k] = start;
        d[k] = s.c[start][k] - s.v[k];
    }
    int lo = 0, hi = 0, ready = 0, final_col = -1;
    while (final_col == -1) {
        if (lo == hi) {
            ready = lo;
            hi = FindMinColumns(n, lo, cols, d);
            for (int k = lo; k < hi; ++k)
                if (s.y[cols[k]] < 0) final_col = cols[k];
        }
        if (final_col == -1) final_col = ScanColumns(s, lo, hi, cols, d, pred);
    }
    // ScanColumns leaves lo untouched when it finds a free column, so cols[lo] still has the final
    // distance. Only columns settled at earlier distances need new prices; those at m would change
    // by zero.
    const double m = d[cols[lo]];
    for (int k = 0; k < ready; ++k) s.v[cols[k]] += d[cols[k]] - m;
    return final_col;
}

// Augments along shortest paths from each remaining free row; -1 when a path search had no
// memory (the solve then has rows left without a column).
int Augment(Lap& s, int f) {
    std::vector<int> pred;
    try {
        pred.resize(s.n);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    for (int k = 0; k < f; ++k) {
        const int start = s.free_rows[k];
        int j = FindAugmentingPath(s, start, pred);
        if (j < 0) return -1;
        int i;
        // Walks back from the free column, each row taking the new column and releasing its old
        // one. If row 1 held column 3 and reaches column 5, it takes 5, then start takes 3. The
        // test is on the row because x[start] may be stale.
        do {
            i = pred[j];
            s.y[j] = i;
            std::swap(j, s.x[i]);
        } while (i != start);
    }
    return 0;
}

}  // namespace

int SolveDenseLap(int n, const Matrix& cost, std::vector<int>& x, std::vector<int>& y) {
    if (n < 1 || static_cast<int>(cost.size()) < n) return -1;
    try {
        x.assign(n, -1);
        y.assign(n, -1);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    Lap s{n, cost, x, y, {}, {}};
    try {
        s.free_rows.resize(n);
        s.v.resize(n);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    int f = ColumnReduction(s);
    if (f < 0) return -1;
    for (int pass = 0; pass < 2 && f > 0; ++pass) f = AugmentingRowReduction(s, f);
    if (f > 0) return Augment(s, f);
    return 0;
}

// Both solutions are set to -1 before the checks, so a false return reads as nothing paired.
bool SolveAssignment(const std::vector<std::vector<float>>& cost, int rows, int cols, float limit,
                     std::vector<int>& row_solution, std::vector<int>& col_solution) {
    row_solution.assign(rows > 0 ? rows : 0, -1);
    col_solution.assign(cols > 0 ? cols : 0, -1);
    if (rows < 1 || cols < 1 || static_cast<int>(cost.size()) < rows) {
        QUIL_LOG(spdlog::level::err, kTag, "bad assignment problem {}x{}", rows, cols);
        return false;
    }
    // The extra columns and rows stand for staying unpaired, at half the limit each. With limit 1,
    // a 1x1 cost of 0.6 beats 0.5 + 0.5 and is paired, while 1.2 loses and both sides get -1.
    const int n = rows + cols;
    const float half = limit * 0.5f;
    Matrix square;
    try {
        square.assign(n, std::vector<double>(n, static_cast<double>(half)));
    } catch (const std::bad_alloc&) {
        QUIL_LOG(spdlog::level::err, kTag, "no memory for a {}x{} assignment", n, n);
        return false;
    }
    for (int i = rows; i < n; ++i)
        for (int j = cols; j < n; ++j) square[i][j] = 0.0;
    for (int i = 0; i < rows; ++i) {
        if (static_cast<int>(cost[i].size()) < cols) {
            QUIL_LOG(spdlog::level::err, kTag, "cost row {} has {} of {} entries", i, cost[i].size(), cols);
            return false;
        }
        for (int j = 0; j < cols; ++j) square[i][j] = static_cast<double>(cost[i][j]);
    }
    std::vector<int> x, y;
    if (SolveDenseLap(n, square, x, y) != 0) {
        QUIL_LOG(spdlog::level::err, kTag, "assignment solve of {}x{} failed: no pair matched", rows, cols);
        return false;
    }
    for (int i = 0; i < rows; ++i) row_solution[i] = x[i] >= cols ? -1 : x[i];
    for (int j = 0; j < cols; ++j) col_solution[j] = y[j] >= rows ? -1 : y[j];
    return true;
}

}  // namespace quil::skel
