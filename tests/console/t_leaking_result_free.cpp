// Stands in for mv_unwrap_result_free in MorvaneConsoleLeaking, a console
// built with its calls renamed to this function (tests/CMakeLists.txt): the
// class array goes, the UVs stay allocated. Each unwrap then leaks two
// doubles per reference from the core, a real leak for the self-test to find.
#include "base/c_base.h"
#include "core/mv_api.h"

void t_leaking_result_free(MvUnwrapResult* result)
{
    c_mem_free(result->polygon_class, __FILE__, __LINE__);
    result->polygon_class = nullptr;
    result->uv = nullptr;
}
