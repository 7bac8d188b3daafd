// Prints, for a hemisphere and a jittered, bumpy grid of about 1k, 10k and
// 50k triangles: the time to build and solve the flattening problem, the
// constraint residuals left after the solve, and the time and outcome of a
// whole group flatten (solve, stress, layout and any re-solves) with the
// quality of its UVs.
#include "core/mv_internal.h"
#include "tests/core/abf_regions.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Largest residual of each constraint kind at the problem's angles.
struct Residuals {
    double triangle = 0, vertex_sum = 0, wheel = 0;
};

Residuals residuals(const MvAbfProblem& p)
{
    Residuals r;
    const uint32_t n = p.corner_count;
    for (uint32_t t = 0; t < n / 3; t++) {
        double s = p.angle[3 * t] + p.angle[3 * t + 1] + p.angle[3 * t + 2];
        r.triangle = std::fmax(r.triangle, std::fabs(3.141592653 - s));
    }
    std::vector<double> sum(p.vertex_count, 0.0), wheel(p.vertex_count, 0.0);
    for (uint32_t c = 0; c < n; c++) {
        uint32_t v = p.corner_vertex[c];
        if (v == MV_LINK_OPEN)
            continue;
        uint32_t base = c - c % 3;
        uint32_t next = base + (c % 3 + 1) % 3;
        uint32_t prev = base + (c % 3 + 2) % 3;
        sum[v] += p.angle[c];
        wheel[v] += std::log(std::sin(p.angle[next])) - std::log(std::sin(p.angle[prev]));
    }
    for (uint32_t v = 0; v < p.vertex_count; v++) {
        r.vertex_sum = std::fmax(r.vertex_sum, std::fabs(p.target_sum[v] - sum[v]));
        r.wheel = std::fmax(r.wheel, std::fabs(std::log(p.target_ratio[v]) - wheel[v]));
    }
    return r;
}

void run_case(const char* name, const AbfShape& shape, uint32_t seed)
{
    AbfMesh mesh(shape);
    const uint32_t count = mv_polygon_count(mesh.get());

    // The solve alone, on the problem of the whole region (lone seed).
    double build_time, solve_time;
    Residuals before, after;
    bool solved;
    {
        AbfRun run(mesh.get());
        MvAbfProblem problem;
        Clock::time_point t0 = Clock::now();
        mv_abf_problem_build(mesh.get(), run.polygons, &problem, run.angles,
                             run.adjacency.data(), run.list.data(), count, 0);
        build_time = seconds_since(t0);
        before = residuals(problem);
        t0 = Clock::now();
        solved = mv_abf_solve(problem.corner_vertex, problem.ring_next, problem.vertex_first,
                              problem.angle, problem.corner_count, problem.vertex_count,
                              problem.target_sum, problem.target_ratio);
        solve_time = seconds_since(t0);
        after = residuals(problem);
        mv_abf_problem_free(&problem);
    }

    // The whole flatten.
    AbfRun run(mesh.get());
    Clock::time_point t0 = Clock::now();
    uint32_t result = run.flatten(seed);
    double flatten_time = seconds_since(t0);
    AbfUvQuality q = abf_uv_quality(mesh.get(), run.polygons, run.lengths, run.list);

    printf("%-10s %6u triangles: build %.3f s, solve %.3f s (%s)\n", name, count, build_time,
           solve_time, solved ? "solved" : "FAILED");
    printf("           residuals before / after: triangle %.1e / %.1e, vertex sum %.1e / %.1e, "
           "wheel %.1e / %.1e\n",
           before.triangle, after.triangle, before.vertex_sum, after.vertex_sum, before.wheel,
           after.wheel);
    printf("           flatten %.3f s: %s, stress %.3f, conformal mean %.4f max %.3f, "
           "clockwise %u, not finite %u\n",
           flatten_time, result == 0 ? "placed" : "failed", q.stress(), q.mean_conformal,
           q.max_conformal, q.clockwise, q.not_finite);
}

} // namespace

int main()
{
    // 6 r^2 triangles per ring disc, 2 n^2 per grid.
    const uint32_t rings[] = {13, 41, 91};
    const uint32_t cells[] = {22, 71, 158};
    for (uint32_t r : rings)
        run_case("hemisphere", abf_ring_disc(r, AbfSurface::hemisphere), 0);
    for (uint32_t n : cells)
        run_case("grid", abf_grid(n, n, 0.25, 0.5, false), 2 * (n * (n / 2) + n / 2));
    return 0;
}
