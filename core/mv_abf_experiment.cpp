// The sparse symmetric solve of angle-based flattening: an up-looking LDLt
// factorisation of the already ordered normal-equation matrix, then forward,
// diagonal and backward substitution in place on the right-hand side.
//
// The symbolic analysis (LDL's own) and the factor's room are kept apart
// from the numeric step, so that matrices of one pattern solved again with
// other values (the two Newton steps) analyse it once.
#include "mv_internal.h"

extern "C" {
#include <suitesparse/ldl.h>
}

namespace {

template <typename T> T* room(uint64_t count)
{
    return static_cast<T*>(c_mem_malloc((count ? count : 1) * sizeof(T), __FILE__, __LINE__));
}

// Every entry of L is written before it is read.
template <typename T> T* room_unfilled(uint64_t count)
{
    return static_cast<T*>(
        c_mem_malloc_unfilled((count ? count : 1) * sizeof(T), __FILE__, __LINE__));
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
    CScratch<int> lnz(n);
    CScratch<int> flag(n);
    // The matrix is ordered already: no permutation.
    ldl_symbolic(static_cast<int>(n), ap, ai, lp.get(), parent.get(), lnz.get(), flag.get(),
                 nullptr, nullptr);
    uint64_t size = 0;
    for (uint32_t k = 0; k < n; k++)
        size += static_cast<uint32_t>(lnz[k]);
    // LDL sums the column counts in int; a factor that large cannot be held.
    if (size > 0x7FFFFFFF || static_cast<uint64_t>(lp[n]) != size)
        return false;
    factor->n = n;
    factor->size = size;
    factor->column_start = lp.release();
    factor->parent = parent.release();
    factor->lnz = lnz.release();
    factor->flag = flag.release();
    factor->li = room_unfilled<int>(size);
    factor->lx = room_unfilled<double>(size);
    factor->d = room<double>(n);
    factor->y = room<double>(n);
    factor->pattern = room<int>(n);
    return true;
}

void mv_abf_sparse_free(MvSparseFactor* factor)
{
    c_mem_free(factor->column_start, __FILE__, __LINE__);
    c_mem_free(factor->parent, __FILE__, __LINE__);
    c_mem_free(factor->lnz, __FILE__, __LINE__);
    c_mem_free(factor->flag, __FILE__, __LINE__);
    c_mem_free(factor->li, __FILE__, __LINE__);
    c_mem_free(factor->lx, __FILE__, __LINE__);
    c_mem_free(factor->d, __FILE__, __LINE__);
    c_mem_free(factor->y, __FILE__, __LINE__);
    c_mem_free(factor->pattern, __FILE__, __LINE__);
    *factor = MvSparseFactor{};
}

bool mv_abf_sparse_factor_solve(MvSparseFactor* factor, const uint32_t* column_start,
                                const uint32_t* row_index, const double* value, double* rhs)
{
    int n = static_cast<int>(factor->n);
    int* ap = reinterpret_cast<int*>(const_cast<uint32_t*>(column_start));
    int* ai = reinterpret_cast<int*>(const_cast<uint32_t*>(row_index));
    double* ax = const_cast<double*>(value);
    // LDL's numeric step counts each column of L afresh in lnz.
    int done = ldl_numeric(n, ap, ai, ax, factor->column_start, factor->parent, factor->lnz,
                           factor->li, factor->lx, factor->d, factor->y, factor->pattern,
                           factor->flag, nullptr, nullptr);
    if (done != n)
        return false;
    ldl_lsolve(n, rhs, factor->column_start, factor->li, factor->lx);
    ldl_dsolve(n, rhs, factor->d);
    ldl_ltsolve(n, rhs, factor->column_start, factor->li, factor->lx);
    return true;
}

bool mv_abf_sparse_solve(const uint32_t* column_start, const uint32_t* row_index,
                         const double* value, double* rhs, uint32_t n)
{
    MvSparseFactor factor;
    bool solved = mv_abf_sparse_prepare(&factor, column_start, row_index, n) &&
                  mv_abf_sparse_factor_solve(&factor, column_start, row_index, value, rhs);
    mv_abf_sparse_free(&factor);
    return solved;
}
