// The sparse symmetric solve of angle-based flattening: an up-looking LDLt
// factorisation of the already ordered normal-equation matrix, then forward,
// diagonal and backward substitution in place on the right-hand side.
#include "mv_internal.h"

extern "C" {
#include <suitesparse/ldl.h>
}

bool mv_abf_sparse_solve(const uint32_t* column_start, const uint32_t* row_index,
                         const double* value, double* rhs, uint32_t n)
{
    // LDL takes its inputs through non-const int pointers but only reads them.
    int* ap = reinterpret_cast<int*>(const_cast<uint32_t*>(column_start));
    int* ai = reinterpret_cast<int*>(const_cast<uint32_t*>(row_index));
    double* ax = const_cast<double*>(value);
    int size = static_cast<int>(n);

    CScratch<int> lp(uint64_t{n} + 1);
    CScratch<int> parent(n);
    CScratch<int> lnz(n);
    CScratch<int> flag(n);
    CScratch<int> pattern(n);
    CScratch<double> d(n);
    CScratch<double> y(n);
    // The matrix is ordered already: no permutation.
    ldl_symbolic(size, ap, ai, lp.get(), parent.get(), lnz.get(), flag.get(), nullptr, nullptr);
    uint64_t factor = 0;
    for (uint32_t k = 0; k < n; k++)
        factor += static_cast<uint32_t>(lnz[k]);
    // LDL sums the column counts in int; a factor that large cannot be held.
    if (factor > 0x7FFFFFFF || static_cast<uint64_t>(lp[n]) != factor)
        return false;

    CScratch<double> lx(factor);
    CScratch<int> li(factor);
    int done = ldl_numeric(size, ap, ai, ax, lp.get(), parent.get(), lnz.get(), li.get(),
                           lx.get(), d.get(), y.get(), pattern.get(), flag.get(), nullptr,
                           nullptr);
    if (done != size)
        return false;
    ldl_lsolve(size, rhs, lp.get(), li.get(), lx.get());
    ldl_dsolve(size, rhs, d.get());
    ldl_ltsolve(size, rhs, lp.get(), li.get(), lx.get());
    return true;
}
