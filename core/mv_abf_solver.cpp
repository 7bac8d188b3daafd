// Angle-based flattening, Sheffer and de Sturler 2001: changes the 3D corner
// angles of a set of triangles as little as possible (relative to each angle)
// until they describe a flat triangulation. Three kinds of constraint:
//   triangle t       the three angles sum to pi;
//   vertex sum v     the angles round an interior vertex reach its target sum;
//   wheel v          the product of sin(a_next)/sin(a_prev) round v reaches
//                    its target ratio (the fan closes, law of sines).
// Two linearised steps, each solving (J Jt) lambda = r and setting
// a <- a (1 + Jt lambda). The solver works on arrays only and leaves the
// angle array either solved (true) or, on false, at most one step corrected.
//
//   c+2          corners of problem triangle t are c = 3t, 3t+1, 3t+2 in
//   |  \         winding order; next(c) runs c -> c+1 -> c+2 -> c and
//   c -- c+1     prev(c) the other way
#include "mv_internal.h"

#include <climits>
#include <cmath>

#include <suitesparse/colamd.h>

MvAbfSolverProbe mv_abf_solver_probe = {false, false, 0};

namespace {

constexpr uint32_t kNone = MV_LINK_OPEN;
// The core's pi, truncated like every angle constant of the core.
constexpr double kPi = 3.141592653;
// Start angles are kept this far from 0 and pi: the wheel residual takes
// ln sin a, which is -inf at either end.
constexpr double kStartMargin = 1e-4;
// Wheel ratios this close to 1 count as exactly 1.
constexpr double kRatioLow = 0.999999;
constexpr double kRatioHigh = 1.000001;
// Below this many constraints a failed ordering is survivable: the natural
// order of a tiny system fills in little.
constexpr uint64_t kNaturalOrderLimit = 32;
// Status the probe reports for an ordering failed on purpose.
constexpr int32_t kForcedOrderFailure = INT32_MIN;

inline uint32_t next_corner(uint32_t c) { return c - c % 3 + (c % 3 + 1) % 3; }
inline uint32_t prev_corner(uint32_t c) { return c - c % 3 + (c % 3 + 2) % 3; }
// The cotangent as tan of the complement, the one angle expression of the core
// that uses full-precision pi/2.
inline double cotangent(double a) { return tan(1.5707963267948966 - a); }

// Number of rows of J that corner c appears in: its triangle, the vertex sum
// of its own vertex and the wheels of the vertices before and after it.
inline uint32_t corner_degree(const uint32_t* corner_vertex, uint32_t c)
{
    return 1 + (corner_vertex[c] != kNone) + (corner_vertex[next_corner(c)] != kNone) +
           (corner_vertex[prev_corner(c)] != kNone);
}

// Every ring walk below trusts what this checks: corner_vertex names a
// vertex below vertex_count or none, and the ring of every vertex starts at
// one of its corners and comes back after visiting each of its corners
// exactly once. A broken ring is refused here instead of walked forever.
bool problem_is_sound(const uint32_t* corner_vertex, const uint32_t* ring_next,
                      const uint32_t* vertex_first, uint32_t corner_count, uint32_t vertex_count)
{
    if (corner_count % 3 != 0)
        return false;
    CScratch<uint32_t> at_vertex(vertex_count, 0u);
    for (uint32_t c = 0; c < corner_count; c++) {
        uint32_t v = corner_vertex[c];
        if (v == kNone)
            continue;
        if (v >= vertex_count)
            return false;
        uint32_t r = ring_next[c];
        if (r >= corner_count || corner_vertex[r] != v)
            return false;
        at_vertex[v]++;
    }
    for (uint32_t v = 0; v < vertex_count; v++) {
        uint32_t first = vertex_first[v];
        if (first >= corner_count || corner_vertex[first] != v)
            return false;
        uint32_t c = first;
        uint32_t steps = 0;
        do {
            c = ring_next[c];
            steps++;
        } while (c != first && steps < at_vertex[v]);
        if (c != first || steps != at_vertex[v])
            return false;
    }
    return true;
}

// Inserts one entry into the sorted, merged column [start, end): an equal row
// takes the value, a new row shifts the larger rows up by one.
inline void column_insert(uint32_t* row, double* value, uint64_t start, uint64_t* end,
                          uint32_t r, double x)
{
    uint64_t i = *end;
    while (i > start && row[i - 1] > r)
        i--;
    if (i > start && row[i - 1] == r) {
        value[i - 1] += x;
        return;
    }
    for (uint64_t k = *end; k > i; k--) {
        row[k] = row[k - 1];
        value[k] = value[k - 1];
    }
    row[i] = r;
    value[i] = x;
    (*end)++;
}

// The entries of column k of J Jt that corner c, weighted by w = J[k][c],
// adds: J[r][c] * w for every row r that c appears in.
void column_emit(const uint32_t* invp, const uint32_t* corner_vertex, const double* angle,
                 const double* cot, uint32_t triangles, uint32_t vertex_count, uint32_t c,
                 double w, uint32_t* row, double* value, uint64_t start, uint64_t* end)
{
    double a = angle[c];
    double wa = w * a;
    column_insert(row, value, start, end, invp[c / 3], wa);
    uint32_t v = corner_vertex[c];
    if (v != kNone)
        column_insert(row, value, start, end, invp[triangles + v], wa);
    double wac = wa * cot[c];
    uint32_t vn = corner_vertex[next_corner(c)];
    if (vn != kNone)
        column_insert(row, value, start, end, invp[triangles + vertex_count + vn], -wac);
    uint32_t vp = corner_vertex[prev_corner(c)];
    if (vp != kNone)
        column_insert(row, value, start, end, invp[triangles + vertex_count + vp], wac);
}

bool all_finite(const double* x, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        if (!std::isfinite(x[i]))
            return false;
    return true;
}

// Fills p (n + 1) with a fill-reducing column order of Jt and invp (n) with
// its inverse. False when no order could be had for a system too large for
// the natural order.
bool order_constraints(const uint32_t* ring_next, const uint32_t* vertex_first,
                       uint32_t corner_count, uint32_t vertex_count, uint64_t work_length,
                       uint32_t* work, uint32_t* p, uint32_t* invp)
{
    uint32_t n = corner_count / 3 + 2 * vertex_count;
    mv_abf_solver_pattern(ring_next, vertex_first, corner_count, vertex_count, p, work);
    int stats[COLAMD_STATS] = {};
    bool ordered = false;
    if (mv_abf_solver_probe.fail_ordering) {
        mv_abf_solver_probe.order_status = kForcedOrderFailure;
    } else {
        // COLAMD refuses to run without somewhere to put its statistics.
        double knobs[COLAMD_KNOBS];
        colamd_set_defaults(knobs);
        ordered = colamd(static_cast<int>(corner_count), static_cast<int>(n),
                         static_cast<int>(work_length), reinterpret_cast<int*>(work),
                         reinterpret_cast<int*>(p), knobs, stats) != 0;
        mv_abf_solver_probe.order_status = stats[COLAMD_STATUS];
    }
    mv_abf_solver_probe.ordered = ordered;
    if (!ordered) {
        if (n > kNaturalOrderLimit)
            return false;
        for (uint32_t j = 0; j < n; j++)
            p[j] = j;
    }
    for (uint32_t j = 0; j < n; j++)
        invp[p[j]] = j;
    return true;
}

}  // namespace

void mv_abf_problem_free(MvAbfProblem* problem)
{
    c_mem_free(problem->vertex_local, __FILE__, __LINE__);
    c_mem_free(problem->corner_vertex, __FILE__, __LINE__);
    c_mem_free(problem->angle, __FILE__, __LINE__);
    c_mem_free(problem->target_sum, __FILE__, __LINE__);
    c_mem_free(problem->target_ratio, __FILE__, __LINE__);
    c_mem_free(problem->ring_next, __FILE__, __LINE__);
    c_mem_free(problem->vertex_first, __FILE__, __LINE__);
    *problem = MvAbfProblem{};
}

uint32_t mv_abf_solver_pattern(const uint32_t* ring_next, const uint32_t* vertex_first,
                               uint32_t corner_count, uint32_t vertex_count,
                               uint32_t* column_start, uint32_t* row_index)
{
    uint32_t triangles = corner_count / 3;
    uint32_t count = 0;
    for (uint32_t t = 0; t < triangles; t++) {
        column_start[t] = count;
        row_index[count++] = 3 * t;
        row_index[count++] = 3 * t + 1;
        row_index[count++] = 3 * t + 2;
    }
    for (uint32_t v = 0; v < vertex_count; v++) {
        column_start[triangles + v] = count;
        uint32_t c = vertex_first[v];
        for (uint32_t steps = 0; steps < corner_count; steps++) {
            row_index[count++] = c;
            c = ring_next[c];
            if (c == vertex_first[v])
                break;
        }
    }
    for (uint32_t v = 0; v < vertex_count; v++) {
        column_start[triangles + vertex_count + v] = count;
        uint32_t c = vertex_first[v];
        for (uint32_t steps = 0; steps < corner_count; steps++) {
            uint32_t a = next_corner(c);
            uint32_t b = prev_corner(c);
            row_index[count++] = a < b ? a : b;
            row_index[count++] = a < b ? b : a;
            c = ring_next[c];
            if (c == vertex_first[v])
                break;
        }
    }
    column_start[triangles + 2 * vertex_count] = count;
    return count;
}

void mv_abf_solver_matrix(const uint32_t* p, const uint32_t* invp, const uint32_t* corner_vertex,
                          const uint32_t* vertex_first, const uint32_t* ring_next,
                          const double* angle, uint32_t corner_count, uint32_t vertex_count,
                          uint32_t* column_start, uint32_t* row_index, double* value)
{
    uint32_t triangles = corner_count / 3;
    uint32_t n = triangles + 2 * vertex_count;
    // Every corner's cotangent enters several columns: taken once.
    CScratch<double> cot(corner_count);
    for (uint32_t c = 0; c < corner_count; c++)
        cot[c] = cotangent(angle[c]);
    uint64_t end = 0;
    for (uint32_t j = 0; j < n; j++) {
        uint64_t start = end;
        column_start[j] = static_cast<uint32_t>(start);
        uint32_t k = p[j];
        if (k < triangles) {
            for (uint32_t c = 3 * k; c < 3 * k + 3; c++)
                column_emit(invp, corner_vertex, angle, cot.get(), triangles, vertex_count, c,
                            angle[c], row_index, value, start, &end);
        } else if (k < triangles + vertex_count) {
            uint32_t first = vertex_first[k - triangles];
            uint32_t c = first;
            for (uint32_t steps = 0; steps < corner_count; steps++) {
                column_emit(invp, corner_vertex, angle, cot.get(), triangles, vertex_count, c,
                            angle[c], row_index, value, start, &end);
                c = ring_next[c];
                if (c == first)
                    break;
            }
        } else {
            uint32_t first = vertex_first[k - triangles - vertex_count];
            uint32_t c = first;
            for (uint32_t steps = 0; steps < corner_count; steps++) {
                uint32_t a = next_corner(c);
                uint32_t b = prev_corner(c);
                column_emit(invp, corner_vertex, angle, cot.get(), triangles, vertex_count, a,
                            angle[a] * cot[a], row_index, value, start, &end);
                column_emit(invp, corner_vertex, angle, cot.get(), triangles, vertex_count, b,
                            -angle[b] * cot[b], row_index, value, start, &end);
                c = ring_next[c];
                if (c == first)
                    break;
            }
        }
    }
    column_start[n] = static_cast<uint32_t>(end);
}

void mv_abf_solver_rhs(double* rhs, const uint32_t* invp, const uint32_t* corner_vertex,
                       const double* angle, uint32_t corner_count, uint32_t vertex_count,
                       const double* target_sum, const double* target_ratio)
{
    uint32_t triangles = corner_count / 3;
    uint32_t n = triangles + 2 * vertex_count;
    for (uint32_t i = 0; i < n; i++)
        rhs[i] = 0.0;
    for (uint32_t t = 0; t < triangles; t++)
        rhs[invp[t]] = kPi - (angle[3 * t] + angle[3 * t + 1] + angle[3 * t + 2]);
    for (uint32_t c = 0; c < corner_count; c++)
        if (corner_vertex[c] != kNone)
            rhs[invp[triangles + corner_vertex[c]]] += angle[c];
    for (uint32_t v = 0; v < vertex_count; v++) {
        double& s = rhs[invp[triangles + v]];
        s = target_sum[v] - s;
    }
    for (uint32_t c = 0; c < corner_count; c++) {
        uint32_t v = corner_vertex[c];
        if (v != kNone)
            rhs[invp[triangles + vertex_count + v]] +=
                log(sin(angle[prev_corner(c)])) - log(sin(angle[next_corner(c)]));
    }
    for (uint32_t v = 0; v < vertex_count; v++) {
        double ratio = target_ratio[v];
        // A ratio of 0, below or NaN makes the residual NaN, which the
        // caller refuses.
        if (!(ratio >= kRatioLow && ratio <= kRatioHigh))
            rhs[invp[triangles + vertex_count + v]] += log(ratio);
    }
}

bool mv_abf_solver_update(const uint32_t* corner_vertex, double* angle, const uint32_t* invp,
                          uint32_t corner_count, uint32_t vertex_count, const double* lambda)
{
    uint32_t triangles = corner_count / 3;
    CScratch<double> cot(corner_count);
    for (uint32_t c = 0; c < corner_count; c++)
        cot[c] = cotangent(angle[c]);
    for (uint32_t t = 0; t < triangles; t++) {
        double lt = lambda[invp[t]];
        const double* a = angle + 3 * t;
        double x[3] = {a[0] * lt, a[1] * lt, a[2] * lt};
        for (uint32_t i = 0; i < 3; i++) {
            uint32_t v = corner_vertex[3 * t + i];
            if (v == kNone)
                continue;
            double lv = lambda[invp[triangles + v]];
            double lw = lambda[invp[triangles + vertex_count + v]];
            uint32_t in = (i + 1) % 3;
            uint32_t ip = (i + 2) % 3;
            x[i] += a[i] * lv;
            x[in] += a[in] * cot[3 * t + in] * lw;
            x[ip] -= a[ip] * cot[3 * t + ip] * lw;
        }
        double b[3] = {a[0] + a[0] * x[0], a[1] + a[1] * x[1], a[2] + a[2] * x[2]};
        // A step that would close or flip a triangle is not taken for it.
        if (b[0] > 0.0 && b[1] > 0.0 && b[2] > 0.0) {
            angle[3 * t] = b[0];
            angle[3 * t + 1] = b[1];
            angle[3 * t + 2] = b[2];
        }
    }
    return true;
}

bool mv_abf_solve(const uint32_t* corner_vertex, const uint32_t* ring_next,
                  const uint32_t* vertex_first, double* angle, uint32_t corner_count,
                  uint32_t vertex_count, const double* target_sum, const double* target_ratio)
{
    uint64_t n64 = corner_count / 3 + 2 * static_cast<uint64_t>(vertex_count);
    // COLAMD and LDL count in int.
    if (corner_count > INT_MAX / 4 || n64 > INT_MAX / 4)
        return false;
    if (!problem_is_sound(corner_vertex, ring_next, vertex_first, corner_count, vertex_count))
        return false;
    uint32_t n = static_cast<uint32_t>(n64);
    if (n == 0)
        return true;
    if (!all_finite(angle, corner_count))
        return false;

    CScratch<uint32_t> p(2 * n64 + 1, CUnfilled{});
    uint32_t* invp = p.get() + n + 1;

    // COLAMD orders the columns of Jt, a corner_count x n matrix. Its work
    // array is reused for the rows of J Jt, which must fit as well: corner c
    // adds at most degree(c) entries to each of the degree(c) columns it
    // touches.
    uint64_t nnz = 0;
    uint64_t matrix_bound = 0;
    for (uint32_t c = 0; c < corner_count; c++) {
        uint64_t d = corner_degree(corner_vertex, c);
        nnz += d;
        matrix_bound += d * d;
    }
    if (nnz > INT_MAX / 4)
        return false;
    // The length is asked for the matrix COLAMD orders below, Jt with
    // corner_count rows and n columns, so rows come before columns here as
    // they do there. Given the other way round it can fall short: COLAMD
    // needs more room per column than per row, and a problem with more
    // constraints than corners (lone triangles among placed ones, all
    // vertices interior) has more columns than rows.
    uint64_t work_length = colamd_recommended(static_cast<int>(nnz), static_cast<int>(corner_count),
                                              static_cast<int>(n));
    if (work_length == 0)
        return false;
    if (work_length < matrix_bound)
        work_length = matrix_bound;
    if (work_length > INT_MAX)
        return false;
    CScratch<uint32_t> work(work_length, CUnfilled{});
    if (!order_constraints(ring_next, vertex_first, corner_count, vertex_count, work_length,
                           work.get(), p.get(), invp))
        return false;

    for (uint32_t c = 0; c < corner_count; c++) {
        if (angle[c] < kStartMargin)
            angle[c] = kStartMargin;
        else if (angle[c] > kPi - kStartMargin)
            angle[c] = kPi - kStartMargin;
    }
    CScratch<uint32_t> column_start(n64 + 1, CUnfilled{});
    CScratch<double> value(work_length, CUnfilled{});
    CScratch<double> rhs(n64, 0.0);
    // Both steps assemble the same pattern: its analysis and the factor's
    // room are made once.
    struct FactorHold {
        MvSparseFactor factor{};
        bool prepared = false;
        ~FactorHold()
        {
            if (prepared)
                mv_abf_sparse_free(&factor);
        }
    } hold;
    for (int step = 0; step < 2; step++) {
        mv_abf_solver_matrix(p.get(), invp, corner_vertex, vertex_first, ring_next, angle,
                             corner_count, vertex_count, column_start.get(), work.get(),
                             value.get());
        mv_abf_solver_rhs(rhs.get(), invp, corner_vertex, angle, corner_count, vertex_count,
                          target_sum, target_ratio);
        // A non-finite residual (a bad target) or solution (a system too
        // ill-conditioned to solve) would leave the angles silently
        // uncorrected: report it instead.
        if (!all_finite(rhs.get(), n) || !all_finite(value.get(), column_start[n]))
            return false;
        if (!hold.prepared) {
            if (!mv_abf_sparse_prepare(&hold.factor, column_start.get(), work.get(), n))
                return false;
            hold.prepared = true;
        }
        if (!mv_abf_sparse_factor_solve(&hold.factor, column_start.get(), work.get(), value.get(),
                                        rhs.get()))
            return false;
        if (!all_finite(rhs.get(), n))
            return false;
        mv_abf_solver_update(corner_vertex, angle, invp, corner_count, vertex_count, rhs.get());
        for (uint32_t c = 0; c < corner_count; c++) {
            if (angle[c] > kPi)
                angle[c] = kPi;
            else if (angle[c] < 0.0)
                angle[c] = 0.0;
        }
    }
    return true;
}
