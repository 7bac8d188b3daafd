// What the interactive program's tests share: a result built straight from a
// generated mesh with UVs and classes chosen by the test (no core run), and
// the pending arrays taken out of the display as a draw pass would.
#ifndef UV_TEST_APP_H
#define UV_TEST_APP_H

#include "app/uv_app.h"
#include "tests/fixtures/t_mesh.h"

#include <cstdint>
#include <vector>

// The allocator's lock, as the program installs it at start-up: a test
// whose frames start threads (a file dialog, a computation) needs it.
inline void uv_test_allocator_lock()
{
    static OMutex lock;
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    o_mutex_init(&lock);
    c_mem_lock_handle = &lock;
    c_mem_lock_func = o_mutex_lock;
    c_mem_unlock_func = o_mutex_unlock;
}

// The arrays a build published, copied; the pending globals are freed and
// cleared as by a draw pass.
struct UVTestBuilt {
    bool pending; // a result was waiting (the arrays were not NULL)
    std::vector<UVTriangleVertex> triangles;
    std::vector<UVLineVertex> lines;
};

inline UVTestBuilt uv_test_take_pending()
{
    UVTestBuilt b{};
    o_mutex_lock(&uv_job_lock);
    b.pending = uv_pending_triangles != nullptr && uv_pending_lines != nullptr;
    if (uv_pending_triangles != nullptr)
        b.triangles.assign(uv_pending_triangles,
                           uv_pending_triangles + uv_pending_triangle_count);
    if (uv_pending_lines != nullptr)
        b.lines.assign(uv_pending_lines, uv_pending_lines + uv_pending_line_count);
    c_mem_free(uv_pending_triangles, __FILE__, __LINE__);
    c_mem_free(uv_pending_lines, __FILE__, __LINE__);
    uv_pending_triangles = nullptr;
    uv_pending_triangle_count = 0;
    uv_pending_lines = nullptr;
    uv_pending_line_count = 0;
    o_mutex_unlock(&uv_job_lock);
    return b;
}

// A job over the mesh's arrays (not owned) with the given result arrays.
inline UVJob uv_test_job(const TMesh& mesh)
{
    UVJob job{};
    job.mesh.refs = const_cast<int32_t*>(mesh.refs.data());
    job.mesh.ref_count = mesh.ref_count();
    job.mesh.vertices = const_cast<double*>(mesh.pos.data());
    job.mesh.vertex_count = mesh.vertex_count();
    return job;
}

// Builds and publishes the arrays of the mesh with these UVs (two per
// reference) and classes (one per polygon); false when the build refused.
inline bool uv_test_build(const TMesh& mesh, const std::vector<double>& uv,
                          const std::vector<int32_t>& classes)
{
    UVJob job = uv_test_job(mesh);
    MvUnwrapResult result{const_cast<double*>(uv.data()), const_cast<int32_t*>(classes.data())};
    return uv_draw_result_build(&job, &result);
}

// UVs of a grid mesh's references: vertex (x, y) at (x * su, y * sv).
inline std::vector<double> uv_test_planar(const TMesh& mesh, double su, double sv)
{
    std::vector<double> uv;
    for (int32_t r : mesh.refs) {
        uint32_t v = uint32_t(r < 0 ? ~r : r);
        uv.push_back(mesh.pos[3 * v] * su);
        uv.push_back(mesh.pos[3 * v + 1] * sv);
    }
    return uv;
}

#endif
