// A fixture mesh laid out in UV by hand for the packing stages' tests: every
// polygon's UVs are its x and y, scaled and turned about the origin, and all
// polygons carry one island and class. The run arrays the stages read
// (corner lengths, polygon areas, the floods' scratch) come with it.
#ifndef ISLAND_LAYOUTS_H
#define ISLAND_LAYOUTS_H

#include "tests/fixtures/t_mesh.h"

#include <algorithm>
#include <cmath>
#include <vector>

struct TIslandLayout {
    TCoreMesh mesh;
    MvPolygon* polygons;
    double* lengths;
    double* areas;

    explicit TIslandLayout(const TMesh& source, double angle = 0.0, int32_t island = 2,
                           MvPolygonClass polygon_class = MvPolygonClass::patch,
                           double uv_scale = 1.0)
        : mesh(source), polygons(mv_polygon_records_alloc(mesh.get())),
          lengths(mv_corner_lengths(mesh.get())), areas(mv_polygon_areas(mesh.get(), lengths))
    {
        mv_utility_scratch_init(mesh.get()); // the floods' scratch, as a run makes it
        const double c = std::cos(angle) * uv_scale, s = std::sin(angle) * uv_scale;
        for (uint32_t p = 0; p < mv_polygon_count(mesh.get()); p++) {
            MvPolygon& r = polygons[p];
            r.island = island;
            r.polygon_class = polygon_class;
            uint32_t first = mv_polygon_first_corner(mesh.get(), p);
            uint32_t n = mv_polygon_corner_count(mesh.get(), p);
            for (uint32_t k = 0; k < n; k++) {
                const double* x = mv_corner_position(mesh.get(), first + k);
                r.uv[2 * k] = x[0] * c - x[1] * s;
                r.uv[2 * k + 1] = x[0] * s + x[1] * c;
            }
            if (n == 3) {
                r.uv[6] = (r.uv[0] + r.uv[4]) / 2;
                r.uv[7] = (r.uv[1] + r.uv[5]) / 2;
            }
        }
    }
    ~TIslandLayout()
    {
        c_mem_free(polygons, __FILE__, __LINE__);
        c_mem_free(lengths, __FILE__, __LINE__);
        c_mem_free(areas, __FILE__, __LINE__);
        mv_utility_scratch_free();
    }
    TIslandLayout(const TIslandLayout&) = delete;
    TIslandLayout& operator=(const TIslandLayout&) = delete;

    MvMesh* m() { return mesh.get(); }
    uint32_t polygon_count() const { return mv_polygon_count(&mesh.mesh); }
    std::vector<uint32_t> all() const
    {
        std::vector<uint32_t> list;
        for (uint32_t p = 0; p < polygon_count(); p++)
            list.push_back(p);
        return list;
    }
    // Axis-aligned box of the UVs of polygons first .. first + count - 1
    // (all by default): min u, min v, max u, max v.
    std::vector<double> box(uint32_t first = 0, uint32_t count = UINT32_MAX) const
    {
        std::vector<double> b = {1e300, 1e300, -1e300, -1e300};
        for (uint32_t p = first; p < polygon_count() && p - first < count; p++)
            for (uint32_t k = 0; k < 4; k++) {
                b[0] = std::min(b[0], polygons[p].uv[2 * k]);
                b[1] = std::min(b[1], polygons[p].uv[2 * k + 1]);
                b[2] = std::max(b[2], polygons[p].uv[2 * k]);
                b[3] = std::max(b[3], polygons[p].uv[2 * k + 1]);
            }
        return b;
    }
    // Signed UV area of polygons first .. first + count - 1.
    double uv_area(uint32_t first, uint32_t count) const
    {
        double sum = 0;
        for (uint32_t p = first; p < first + count; p++) {
            const uint32_t n = mv_polygon_corner_count(&mesh.mesh, p);
            const double* uv = polygons[p].uv;
            for (uint32_t k = 0; k < n; k++) {
                const uint32_t j = (k + 1) % n;
                sum += uv[2 * k] * uv[2 * j + 1] - uv[2 * j] * uv[2 * k + 1];
            }
        }
        return sum / 2;
    }
    // True when every UV edge runs along u or v.
    bool axis_aligned() const
    {
        for (uint32_t p = 0; p < polygon_count(); p++) {
            uint32_t n = mv_polygon_corner_count(&mesh.mesh, p);
            for (uint32_t k = 0; k < n; k++) {
                const double* a = &polygons[p].uv[2 * k];
                const double* b = &polygons[p].uv[2 * ((k + 1) % n)];
                if (std::fabs(a[0] - b[0]) > 1e-9 && std::fabs(a[1] - b[1]) > 1e-9)
                    return false;
            }
        }
        return true;
    }
};

#endif
