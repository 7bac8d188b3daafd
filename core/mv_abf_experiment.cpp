// The sparse symmetric solve of angle-based flattening: an up-looking LDLt
// factorisation of the already ordered normal-equation matrix, then forward,
// diagonal and backward substitution in place on the right-hand side.
//
// The numeric factorisation runs on the worker threads. Row k of L is a
// sparse triangular solve that reads only the columns of L below k in the
// elimination tree, i.e. rows of k's own subtree, and appends L(k, i) to
// every such column i. Rows of disjoint subtrees therefore do not meet: the
// tree is cut into subtrees of similar work, each a job that runs its rows
// in increasing order, and the rows above the cut follow on the calling
// thread in increasing order. Every column still receives its entries from
// its ancestors, one after the other and in increasing row order, and every
// row does the same arithmetic in the same order as a plain run from row 0
// to row n-1: the factor is the same to the bit for any thread count.
#include "mv_internal.h"

#include "mv_api.h"

#include <algorithm>

extern "C" {
#include <suitesparse/ldl.h>
}

namespace {

// Below this much work (the sum of the squared column counts) the factor is
// made on the calling thread alone; starting workers would cost more.
constexpr uint64_t kParallelWork = 4000000;
// The cut aims at this many subtrees per thread, so that jobs of uneven
// size still share out.
constexpr uint32_t kJobsPerThread = 4;

struct Factor {
    int n;
    const int* ap;
    const int* ai;
    const double* ax;
    const int* lp;
    const int* parent;
    int* lnz;
    int* li;
    double* lx;
    double* d;
};

// One thread's dense work rows: y all zero, flag all -1 between rows.
struct RowWork {
    double* y;
    int* flag;
    int* pattern;
};

// Row k of L and D(k): the pattern of row k from the elimination tree in
// topological order, then the sparse triangular solve. False on a zero pivot.
bool factor_row(const Factor& f, const RowWork& w, int k)
{
    double* y = w.y;
    int* flag = w.flag;
    int* pattern = w.pattern;
    y[k] = 0.0;
    int top = f.n;
    flag[k] = k;
    f.lnz[k] = 0;
    for (int p = f.ap[k]; p < f.ap[k + 1]; p++) {
        int i = f.ai[p];
        if (i > k)
            continue;
        y[i] += f.ax[p];
        int len = 0;
        for (; flag[i] != k; i = f.parent[i]) {
            pattern[len++] = i;
            flag[i] = k;
        }
        while (len > 0)
            pattern[--top] = pattern[--len];
    }
    f.d[k] = y[k];
    y[k] = 0.0;
    for (; top < f.n; top++) {
        int i = pattern[top];
        double yi = y[i];
        y[i] = 0.0;
        int p = f.lp[i];
        int end = f.lp[i] + f.lnz[i];
        for (; p < end; p++)
            y[f.li[p]] -= f.lx[p] * yi;
        double l_ki = yi / f.d[i];
        f.d[k] -= l_ki * yi;
        f.li[p] = k;
        f.lx[p] = l_ki;
        f.lnz[i]++;
    }
    return f.d[k] != 0.0;
}

struct SubtreeJobs {
    const Factor* factor;
    const RowWork* work;    // one per thread
    const int* row_start;   // job j's rows: rows[row_start[j] .. row_start[j + 1])
    const int* rows;
    uint8_t* failed;        // one per job
};

void subtree_job(uint32_t job, uint32_t worker, void* user)
{
    const SubtreeJobs& s = *static_cast<const SubtreeJobs*>(user);
    for (int r = s.row_start[job]; r < s.row_start[job + 1]; r++)
        if (!factor_row(*s.factor, s.work[worker], s.rows[r]))
            s.failed[job] = 1;
}

// The numeric factorisation; false on a zero pivot. lnz holds the column
// counts of the symbolic step on entry, as LDL's own numeric step expects.
bool factor_numeric(const Factor& f, uint32_t threads)
{
    const int n = f.n;
    uint64_t work_total = 0;
    for (int k = 0; k < n; k++)
        work_total += (uint64_t)f.lnz[k] * (uint64_t)f.lnz[k] + 1;
    if (threads > 1 && work_total < kParallelWork)
        threads = 1;

    CScratch<double> y((uint64_t)threads * n, 0.0);
    CScratch<int> flag((uint64_t)threads * n, -1);
    CScratch<int> pattern((uint64_t)threads * n, CUnfilled{});
    RowWork work[MV_POOL_MAX_THREADS];
    for (uint32_t t = 0; t < threads; t++)
        work[t] = {y.get() + (uint64_t)t * n, flag.get() + (uint64_t)t * n,
                   pattern.get() + (uint64_t)t * n};
    if (threads <= 1) {
        for (int k = 0; k < n; k++)
            if (!factor_row(f, work[0], k))
                return false;
        return true;
    }

    // The work of each subtree: a child comes before its parent.
    CScratch<uint64_t> subtree(n, 0);
    for (int k = 0; k < n; k++) {
        subtree[k] += (uint64_t)f.lnz[k] * (uint64_t)f.lnz[k] + 1;
        if (f.parent[k] >= 0)
            subtree[f.parent[k]] += subtree[k];
    }
    // Children lists, in increasing order.
    CScratch<int> child_start(uint64_t{(uint32_t)n} + 1, 0);
    CScratch<int> children(n);
    for (int k = 0; k < n; k++)
        if (f.parent[k] >= 0)
            child_start[f.parent[k] + 1]++;
    for (int k = 0; k < n; k++)
        child_start[k + 1] += child_start[k];
    {
        CScratch<int> fill(n);
        for (int k = 0; k < n; k++)
            fill[k] = child_start[k];
        for (int k = 0; k < n; k++)
            if (f.parent[k] >= 0)
                children[fill[f.parent[k]]++] = k;
    }

    // The cut: start from the roots and open the heaviest subtree (its root
    // moves above the cut) while it is heavier than a job should be.
    // kind: 0 below the cut, 1 a job's root, 2 above the cut.
    CScratch<uint8_t> kind(n, 0);
    CScratch<int> roots(n);
    uint32_t root_count = 0;
    for (int k = 0; k < n; k++)
        if (f.parent[k] < 0) {
            roots[root_count++] = k;
            kind[k] = 1;
        }
    const uint64_t job_work = work_total / ((uint64_t)threads * kJobsPerThread) + 1;
    for (;;) {
        uint32_t heaviest = root_count;
        for (uint32_t r = 0; r < root_count; r++)
            if (heaviest == root_count || subtree[roots[r]] > subtree[roots[heaviest]])
                heaviest = r;
        if (heaviest == root_count || subtree[roots[heaviest]] <= job_work)
            break;
        int top = roots[heaviest];
        roots[heaviest] = roots[--root_count];
        kind[top] = 2;
        for (int c = child_start[top]; c < child_start[top + 1]; c++) {
            roots[root_count++] = children[c];
            kind[children[c]] = 1;
        }
    }

    // Each row's job (from its parent's), then the rows of each job in
    // increasing order; the rows above the cut last.
    CScratch<int> job_of(n);
    uint32_t job_count = 0;
    for (int k = n - 1; k >= 0; k--) {
        if (kind[k] == 2)
            job_of[k] = -1;
        else if (kind[k] == 1)
            job_of[k] = (int)job_count++;
        else
            job_of[k] = job_of[f.parent[k]];
    }
    CScratch<int> row_start(uint64_t{job_count} + 2, 0);
    for (int k = 0; k < n; k++)
        row_start[(job_of[k] < 0 ? job_count : (uint32_t)job_of[k]) + 1]++;
    for (uint32_t j = 0; j <= job_count; j++)
        row_start[j + 1] += row_start[j];
    CScratch<int> rows(n);
    {
        CScratch<int> fill(uint64_t{job_count} + 1);
        for (uint32_t j = 0; j <= job_count; j++)
            fill[j] = row_start[j];
        for (int k = 0; k < n; k++)
            rows[fill[job_of[k] < 0 ? job_count : (uint32_t)job_of[k]]++] = k;
    }

    CScratch<uint8_t> failed(uint64_t{job_count} + 1, 0);
    SubtreeJobs jobs = {&f, work, row_start.get(), rows.get(), failed.get()};
    mv_pool_run(job_count, threads, subtree_job, &jobs);
    for (uint32_t j = 0; j < job_count; j++)
        if (failed[j])
            return false;
    for (int r = row_start[job_count]; r < row_start[job_count + 1]; r++)
        if (!factor_row(f, work[0], rows[r]))
            return false;
    return true;
}

} // namespace

bool mv_abf_sparse_prepare(MvSparseFactor* factor, const uint32_t* column_start,
                           const uint32_t* row_index, uint32_t n)
{
    *factor = MvSparseFactor{};
    // LDL takes its inputs through non-const int pointers but only reads them.
    int* ap = reinterpret_cast<int*>(const_cast<uint32_t*>(column_start));
    int* ai = reinterpret_cast<int*>(const_cast<uint32_t*>(row_index));
    CScratch<int> lp(uint64_t{n} + 1);
    CScratch<int> parent(n);
    CScratch<int> counts(n);
    CScratch<int> flag(n);
    // The matrix is ordered already: no permutation.
    ldl_symbolic(static_cast<int>(n), ap, ai, lp.get(), parent.get(), counts.get(), flag.get(),
                 nullptr, nullptr);
    uint64_t size = 0;
    for (uint32_t k = 0; k < n; k++)
        size += static_cast<uint32_t>(counts[k]);
    // LDL sums the column counts in int; a factor that large cannot be held.
    if (size > 0x7FFFFFFF || static_cast<uint64_t>(lp[n]) != size)
        return false;
    factor->n = n;
    factor->size = size;
    factor->column_start = lp.release();
    factor->parent = parent.release();
    factor->counts = counts.release();
    factor->lnz = static_cast<int*>(c_mem_malloc((n ? n : 1) * sizeof(int), __FILE__, __LINE__));
    // Every entry of L is written before it is read.
    factor->li = static_cast<int*>(
        c_mem_malloc_unfilled((size ? size : 1) * sizeof(int), __FILE__, __LINE__));
    factor->lx = static_cast<double*>(
        c_mem_malloc_unfilled((size ? size : 1) * sizeof(double), __FILE__, __LINE__));
    factor->d = static_cast<double*>(c_mem_malloc((n ? n : 1) * sizeof(double), __FILE__,
                                                  __LINE__));
    return true;
}

void mv_abf_sparse_free(MvSparseFactor* factor)
{
    c_mem_free(factor->column_start, __FILE__, __LINE__);
    c_mem_free(factor->parent, __FILE__, __LINE__);
    c_mem_free(factor->counts, __FILE__, __LINE__);
    c_mem_free(factor->lnz, __FILE__, __LINE__);
    c_mem_free(factor->li, __FILE__, __LINE__);
    c_mem_free(factor->lx, __FILE__, __LINE__);
    c_mem_free(factor->d, __FILE__, __LINE__);
    *factor = MvSparseFactor{};
}

bool mv_abf_sparse_factor_solve(MvSparseFactor* factor, const uint32_t* column_start,
                                const uint32_t* row_index, const double* value, double* rhs,
                                uint32_t threads)
{
    const uint32_t n = factor->n;
    // The numeric step counts each column afresh from the symbolic counts.
    for (uint32_t k = 0; k < n; k++)
        factor->lnz[k] = factor->counts[k];
    int size = static_cast<int>(n);
    Factor f = {size,
                reinterpret_cast<const int*>(column_start),
                reinterpret_cast<const int*>(row_index),
                value,
                factor->column_start,
                factor->parent,
                factor->lnz,
                factor->li,
                factor->lx,
                factor->d};
    if (!factor_numeric(f, threads < 1 ? 1 : threads))
        return false;
    ldl_lsolve(size, rhs, factor->column_start, factor->li, factor->lx);
    ldl_dsolve(size, rhs, factor->d);
    ldl_ltsolve(size, rhs, factor->column_start, factor->li, factor->lx);
    return true;
}

bool mv_abf_sparse_solve(const uint32_t* column_start, const uint32_t* row_index,
                         const double* value, double* rhs, uint32_t n, uint32_t threads)
{
    MvSparseFactor factor;
    bool solved = mv_abf_sparse_prepare(&factor, column_start, row_index, n) &&
                  mv_abf_sparse_factor_solve(&factor, column_start, row_index, value, rhs,
                                             threads);
    mv_abf_sparse_free(&factor);
    return solved;
}
