// Figures for mesh import, corner adjacency, weld and n-gon triangulation on
// generated meshes. Prints times; checks nothing. Import of a million
// triangles should stay under two seconds and every figure should grow close
// to linearly with the mesh (the n-gons too, but for shapes such as a comb,
// whose long ears see many corners: those stay closer to n^2).
#include "core/mv_api.h"
#include "core/mv_internal.h"
#include "bench/bench_input.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

using Input = BenchInput;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return bench_seconds_since(start);
}

// An n x n grid of quads on a gentle wave, each quad cut into two triangles:
// 2 n^2 triangles, most of which pair back into quads.
Input wavy_triangle_grid(uint32_t n) { return bench_triangle_grid(n, 0.3); }

// count triangles round one pole vertex: a flat fan, the adjacency's worst
// vertex.
Input pole_fan(uint32_t count)
{
    Input in;
    in.vertex(0, 0, 0);
    for (uint32_t k = 0; k < count; k++) {
        double a = 2 * kPi * k / count;
        in.vertex(std::cos(a), std::sin(a), 0);
    }
    for (uint32_t k = 0; k < count; k++)
        in.triangle(0, 1 + k, 1 + (k + 1) % count);
    return in;
}

// A cylinder side of n x n quads whose seam column is stored twice.
Input seam_split_cylinder(uint32_t n)
{
    Input in;
    for (uint32_t k = 0; k <= n; k++)
        for (uint32_t j = 0; j <= n; j++) {
            double a = 2 * kPi * (j % n) / n;
            in.vertex(std::cos(a), std::sin(a), 3.0 * k / n);
        }
    for (uint32_t k = 0; k < n; k++)
        for (uint32_t j = 0; j < n; j++) {
            uint32_t a = k * (n + 1) + j;
            in.refs.push_back((int32_t)a);
            in.refs.push_back((int32_t)(a + 1));
            in.refs.push_back((int32_t)(a + n + 2));
            in.refs.push_back(~(int32_t)(a + n + 1));
        }
    return in;
}

// Every triangle of a grid with vertices of its own, as exporters of STL
// data leave it: every vertex is a weld candidate.
Input triangle_soup(uint32_t n, double wave)
{
    Input grid = wavy_triangle_grid(n);
    Input in;
    for (size_t r = 0; r < grid.refs.size(); r++) {
        int32_t v = grid.refs[r] < 0 ? ~grid.refs[r] : grid.refs[r];
        const double* p = &grid.pos[3 * (size_t)v];
        in.vertex(p[0], p[1], wave * p[2]);
        in.refs.push_back(grid.refs[r] < 0 ? ~(int32_t)r : (int32_t)r);
    }
    return in;
}

enum class Shape { convex, ragged, comb, spiral, cycling };

// A polygon of about n corners in the plane z = 0.
Input ngon(uint32_t n, Shape shape)
{
    std::vector<double> xy;
    uint32_t s = 12345;
    switch (shape) {
    case Shape::convex:
    case Shape::ragged:
        for (uint32_t i = 0; i < n; i++) {
            s = s * 1664525u + 1013904223u;
            double r = shape == Shape::ragged ? 0.3 + 0.7 * (s >> 8) / 16777216.0 : 1.0;
            double a = 2 * kPi * i / n;
            xy.insert(xy.end(), {r * std::cos(a), r * std::sin(a)});
        }
        break;
    case Shape::comb: // teeth up from a bar, four corners each
        xy = {0, 0, 2.0 * (n / 4), 0};
        for (uint32_t t = n / 4; t-- > 0;)
            xy.insert(xy.end(), {2.0 * t + 1.6, 1, 2.0 * t + 1.6, 4, 2.0 * t + 0.4, 4,
                                 2.0 * t + 0.4, 1});
        break;
    case Shape::spiral: { // a band winding round twice
        uint32_t steps = n / 2;
        std::vector<double> inner;
        for (uint32_t i = 0; i < steps; i++) {
            double a = 4 * kPi * i / steps, r = 1 + 0.5 * a;
            xy.insert(xy.end(), {r * std::cos(a), r * std::sin(a)});
            inner.insert(inner.end(), {(r - 0.8) * std::cos(a), (r - 0.8) * std::sin(a)});
        }
        for (size_t i = inner.size(); i >= 2; i -= 2)
            xy.insert(xy.end(), {inner[i - 2], inner[i - 1]});
        break;
    }
    case Shape::cycling: { // n corners running round the same square again and again
        Input in;
        const double square[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& p : square)
            in.vertex(p[0], p[1], 0);
        for (uint32_t i = 0; i < n; i++)
            in.refs.push_back(i + 1 == n ? ~(int32_t)(i % 4) : (int32_t)(i % 4));
        return in;
    }
    }
    Input in;
    uint32_t count = (uint32_t)(xy.size() / 2);
    for (uint32_t i = 0; i < count; i++) {
        in.vertex(xy[2 * i], xy[2 * i + 1], 0);
        in.refs.push_back(i + 1 == count ? ~(int32_t)i : (int32_t)i);
    }
    return in;
}

uint32_t linked(const MvMesh& m, const MvNeighbour* links)
{
    uint32_t count = 0;
    for (uint32_t c = 0; c < mv_corner_total(&m); c++)
        count += links[c] != MV_LINK_OPEN;
    return count;
}

void measure_mesh(const char* name, const Input& in, MvSetting* settings, bool weld)
{
    auto start = std::chrono::steady_clock::now();
    MvMesh m = mv_mesh_import(in.refs.data(), (uint32_t)in.refs.size(), in.pos.data(),
                              in.vertex_count(), nullptr, settings);
    double import_time = seconds_since(start);

    start = std::chrono::steady_clock::now();
    MvNeighbour* links = mv_neighbour_build(m.corner_vertex, m.quad_corners,
                                            m.triangle_corners, m.vertex_count, nullptr);
    double adjacency_time = seconds_since(start);

    double weld_time = 0;
    uint32_t welded_links = 0;
    if (weld) {
        double* lengths = mv_corner_lengths(&m);
        start = std::chrono::steady_clock::now();
        uint32_t* welded = mv_weld_run(&m, lengths);
        weld_time = seconds_since(start);
        MvNeighbour* relinked = mv_neighbour_build(welded, m.quad_corners, m.triangle_corners,
                                                   m.vertex_count, nullptr);
        welded_links = linked(m, relinked);
        c_mem_free(relinked, __FILE__, __LINE__);
        c_mem_free(welded, __FILE__, __LINE__);
        c_mem_free(lengths, __FILE__, __LINE__);
    }
    std::printf("%-34s %9zu refs  Q %8u  T %8u  import %8.3f s  adjacency %8.3f s", name,
                in.refs.size(), m.quad_corners, m.triangle_corners, import_time, adjacency_time);
    if (weld)
        std::printf("  weld %8.3f s  links %u -> %u", weld_time, linked(m, links), welded_links);
    std::printf("\n");
    c_mem_free(links, __FILE__, __LINE__);
    mv_mesh_free(&m);
}

void measure_ngon(const char* name, uint32_t n, Shape shape)
{
    Input in = ngon(n, shape);
    n = (uint32_t)in.refs.size();
    std::vector<uint32_t> refs(3 * (size_t)n), sources(3 * (size_t)n), partners(3 * (size_t)n);
    auto start = std::chrono::steady_clock::now();
    uint32_t corners = mv_triangulate_polygon(in.refs.data(), refs.data(), sources.data(), 0,
                                              partners.data(), 0, n, in.pos.data(),
                                              in.vertex_count());
    std::printf("%-34s %9u corners  triangles %6u  %8.3f s\n", name, n, corners / 3,
                seconds_since(start));
}

} // namespace

int main()
{
    MvSetting* settings = mv_settings_create(nullptr, nullptr);
    std::printf("Import (QUAD on), adjacency and weld of generated meshes\n");
    const uint32_t sides[] = {71, 224, 708}; // 10k, 100k and 1M triangles
    for (uint32_t n : sides) {
        char name[64];
        std::snprintf(name, sizeof name, "wavy grid, %u triangles", 2 * n * n);
        measure_mesh(name, wavy_triangle_grid(n), settings, true);
    }
    measure_mesh("pole fan, 2000 triangles", pole_fan(2000), settings, true);
    measure_mesh("pole fan, 20000 triangles", pole_fan(20000), settings, true);
    measure_mesh("split seam, 300 x 300 quads", seam_split_cylinder(300), settings, true);
    measure_mesh("split seam, 600 x 600 quads", seam_split_cylinder(600), settings, true);
    measure_mesh("wavy soup, 20000 triangles", triangle_soup(100, 1.0), settings, true);
    measure_mesh("wavy soup, 80000 triangles", triangle_soup(200, 1.0), settings, true);
    measure_mesh("flat soup, 20000 triangles", triangle_soup(100, 0.0), settings, true);
    measure_mesh("flat soup, 80000 triangles", triangle_soup(200, 0.0), settings, true);

    std::printf("\nN-gon triangulation\n");
    const uint32_t corners[] = {1000, 10000, 20000, 100000};
    const struct {
        const char* name;
        Shape shape;
    } shapes[] = {{"convex", Shape::convex},
                  {"ragged", Shape::ragged},
                  {"comb", Shape::comb},
                  {"spiral", Shape::spiral},
                  {"cycling over 4 vertices", Shape::cycling}};
    for (const auto& shape : shapes)
        for (uint32_t n : corners) {
            char name[64];
            std::snprintf(name, sizeof name, "%s %u-gon", shape.name, n);
            measure_ngon(name, n, shape.shape);
        }
    measure_ngon("cycling over 4 vertices 524288-gon", 524288, Shape::cycling);
    c_mem_free(settings, __FILE__, __LINE__);
    return 0;
}
