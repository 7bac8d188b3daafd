// Generated regions for the angle-based flattening tests and benchmark: ring
// triangulations of a disc mapped onto a plane, a hemisphere or a sphere with
// a hole, and jittered grids; a core mesh built straight from them; the run
// arrays a flatten needs; and measures of the resulting UVs. Header only, so
// the benchmark (which links no test fixtures) can use it too.
#ifndef ABF_REGIONS_H
#define ABF_REGIONS_H

#include "core/mv_internal.h"

#include <cmath>
#include <cstdint>
#include <vector>

struct AbfShape {
    std::vector<double> pos;        // x, y, z per vertex
    std::vector<uint32_t> quads;    // four vertices per quad, counter-clockwise from outside
    std::vector<uint32_t> triangles; // three per triangle
};

enum class AbfSurface { flat_disc, hemisphere, holed_sphere };

// Ring triangulation: a centre vertex and rings i = 1..rings of 6i vertices,
// 6 rings^2 triangles. The unit disc is mapped to the plane (radius 1), to
// the upper unit hemisphere, or to the unit sphere less a cap of angular
// radius hole round the south pole. noise jitters every vertex but the
// centre by up to that fraction of the ring spacing (a fixed sequence).
inline AbfShape abf_ring_disc(uint32_t rings, AbfSurface surface, double hole = 0.3,
                              double noise = 0)
{
    const double pi = 3.14159265358979323846;
    AbfShape s;
    uint64_t state = 12345;
    auto jitter = [&]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / static_cast<double>(1ull << 52) - 1.0;
    };
    auto add = [&](double r, double phi) {
        if (noise > 0 && r > 0) {
            r += noise * jitter() * 0.5 / rings;
            phi += noise * jitter() * 0.5 / rings / r;
        }
        double x, y, z;
        if (surface == AbfSurface::flat_disc) {
            x = r * std::cos(phi);
            y = r * std::sin(phi);
            z = 0;
        } else {
            double extent = surface == AbfSurface::hemisphere ? pi / 2 : pi - hole;
            double theta = r * extent;
            x = std::sin(theta) * std::cos(phi);
            y = std::sin(theta) * std::sin(phi);
            z = std::cos(theta);
        }
        s.pos.insert(s.pos.end(), {x, y, z});
    };
    add(0, 0);
    uint32_t inner_first = 0;
    uint32_t inner_count = 1;
    for (uint32_t i = 1; i <= rings; i++) {
        uint32_t outer_first = static_cast<uint32_t>(s.pos.size() / 3);
        uint32_t outer_count = 6 * i;
        for (uint32_t k = 0; k < outer_count; k++)
            add(static_cast<double>(i) / rings, 2 * pi * k / outer_count);
        auto inner = [&](uint32_t k) { return inner_first + k % inner_count; };
        auto outer = [&](uint32_t k) { return outer_first + k % outer_count; };
        // Zip the two rings by angle: always advance the ring whose next
        // vertex comes first.
        uint32_t a = 0, b = 0;
        uint32_t inner_steps = i == 1 ? 0 : inner_count;
        while (a < inner_steps || b < outer_count) {
            bool step_outer = b < outer_count &&
                              (a == inner_steps || static_cast<double>(b + 1) / outer_count <=
                                                       static_cast<double>(a + 1) / inner_count);
            if (step_outer) {
                s.triangles.insert(s.triangles.end(), {inner(a), outer(b), outer(b + 1)});
                b++;
            } else {
                s.triangles.insert(s.triangles.end(), {inner(a), outer(b), inner(a + 1)});
                a++;
            }
        }
        inner_first = outer_first;
        inner_count = outer_count;
    }
    return s;
}

// n x m cells of spacing 1 in z = 0, every vertex but the border jittered by
// up to noise in x and y and by bump * noise in z; each cell one quad or two
// triangles.
inline AbfShape abf_grid(uint32_t n, uint32_t m, double noise, double bump, bool quads)
{
    AbfShape s;
    uint64_t state = 777;
    auto jitter = [&]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / static_cast<double>(1ull << 52) - 1.0;
    };
    for (uint32_t y = 0; y <= m; y++)
        for (uint32_t x = 0; x <= n; x++) {
            bool border = x == 0 || y == 0 || x == n || y == m;
            double dx = border ? 0 : noise * jitter();
            double dy = border ? 0 : noise * jitter();
            double dz = border ? 0 : bump * noise * jitter();
            s.pos.insert(s.pos.end(), {x + dx, y + dy, dz});
        }
    auto v = [n](uint32_t x, uint32_t y) { return y * (n + 1) + x; };
    for (uint32_t y = 0; y < m; y++)
        for (uint32_t x = 0; x < n; x++) {
            if (quads)
                s.quads.insert(s.quads.end(), {v(x, y), v(x + 1, y), v(x + 1, y + 1), v(x, y + 1)});
            else
                s.triangles.insert(s.triangles.end(), {v(x, y), v(x + 1, y), v(x + 1, y + 1),
                                                       v(x, y), v(x + 1, y + 1), v(x, y + 1)});
        }
    return s;
}

// A quad strip bent round part of a cylinder of radius 1 about the y axis
// (developable): segments quads over sweep radians, rows quads along y.
inline AbfShape abf_cylinder_patch(uint32_t segments, uint32_t rows, double sweep)
{
    AbfShape s;
    for (uint32_t y = 0; y <= rows; y++)
        for (uint32_t k = 0; k <= segments; k++) {
            double a = sweep * k / segments;
            s.pos.insert(s.pos.end(), {std::sin(a), 0.4 * y, std::cos(a)});
        }
    auto v = [segments](uint32_t k, uint32_t y) { return y * (segments + 1) + k; };
    for (uint32_t y = 0; y < rows; y++)
        for (uint32_t k = 0; k < segments; k++)
            s.quads.insert(s.quads.end(), {v(k, y), v(k + 1, y), v(k + 1, y + 1), v(k, y + 1)});
    return s;
}

// A core mesh over the shape: quads first, then triangles, linked by
// mv_neighbour_build, no edge flags.
struct AbfMesh {
    std::vector<double> vertex;
    std::vector<uint32_t> corner_vertex, corner_input_ref;
    std::vector<MvNeighbour> neighbour;
    std::vector<MvEdgeFlag> edge_flag;
    MvMesh mesh{};

    explicit AbfMesh(const AbfShape& shape)
        : vertex(shape.pos), corner_vertex(shape.quads)
    {
        corner_vertex.insert(corner_vertex.end(), shape.triangles.begin(), shape.triangles.end());
        uint32_t q = static_cast<uint32_t>(shape.quads.size());
        uint32_t t = static_cast<uint32_t>(shape.triangles.size());
        corner_vertex.resize(2 * (uint64_t)(q + t)); // room the model promises
        neighbour.assign(q + t, MV_LINK_OPEN);
        corner_input_ref.resize(q + t);
        for (uint32_t c = 0; c < q + t; c++)
            corner_input_ref[c] = c;
        edge_flag.assign(q + t, MvEdgeFlag::soft);
        mesh.vertex = vertex.data();
        mesh.corner_vertex = corner_vertex.data();
        mesh.neighbour = neighbour.data();
        mesh.corner_input_ref = corner_input_ref.data();
        mesh.edge_flag = edge_flag.data();
        mesh.quad_corners = q;
        mesh.triangle_corners = t;
        mesh.vertex_count = static_cast<uint32_t>(vertex.size() / 3);
        mesh.scale = 1;
        mv_neighbour_build(mesh.corner_vertex, q, t, mesh.vertex_count, mesh.neighbour);
    }
    AbfMesh(const AbfMesh&) = delete;
    AbfMesh& operator=(const AbfMesh&) = delete;
    MvMesh* get() { return &mesh; }
};

// Everything one flatten reads and writes, for a region of all polygons of
// the mesh: records, measures, the adjacency copy, classes and stress. Holds
// the flood scratch while it lives.
struct AbfRun {
    MvMesh* mesh;
    MvPolygon* polygons;
    double* lengths;
    double* angles;
    std::vector<MvStageAdjacency> adjacency;
    std::vector<uint32_t> list;
    std::vector<MvEdgeClass> classes;
    std::vector<double> stress;

    explicit AbfRun(MvMesh* m) : mesh(m)
    {
        mv_utility_scratch_init(m);
        polygons = mv_polygon_records_alloc(m);
        lengths = mv_corner_lengths(m);
        angles = mv_corner_angles(m);
        uint32_t total = mv_corner_total(m);
        adjacency.assign(m->neighbour, m->neighbour + total);
        for (uint32_t p = 0; p < mv_polygon_count(m); p++)
            list.push_back(p);
        classes.assign(total, MvEdgeClass::plain);
        stress.assign(2 * (uint64_t)total, 0.0);
    }
    ~AbfRun()
    {
        c_mem_free(polygons, __FILE__, __LINE__);
        c_mem_free(lengths, __FILE__, __LINE__);
        c_mem_free(angles, __FILE__, __LINE__);
        mv_utility_scratch_free();
    }
    AbfRun(const AbfRun&) = delete;
    AbfRun& operator=(const AbfRun&) = delete;

    // Marks the seed as the region's only placed polygon (island 2) and
    // flattens.
    uint32_t flatten(uint32_t seed, bool unplace_lone_seed = true)
    {
        polygons[seed].island = 2;
        return mv_abf_group_flatten(mesh, polygons, angles, lengths, stress.data(),
                                    adjacency.data(), list.data(),
                                    static_cast<uint32_t>(list.size()), 0, classes.data(),
                                    unplace_lone_seed);
    }
};

// Measures of the listed polygons' UVs.
struct AbfUvQuality {
    double min_scale = INFINITY; // UV edge length over 3D length
    double max_scale = 0;
    double mean_conformal = 0;   // sigma1 / sigma2 of each triangle's map, averaged
    double max_conformal = 0;
    uint32_t clockwise = 0;      // polygons with a clockwise or folded outline
    uint32_t not_finite = 0;

    // ln(max / min) of the edge scales: the largest stretch plus the largest
    // compression once the layout's overall scale is factored out.
    double stress() const { return std::log(max_scale / min_scale); }
};

// sigma1 / sigma2 of the linear map from the 3D triangle p0 p1 p2 to the UV
// triangle u0 u1 u2.
inline double abf_conformal_ratio(const double* p0, const double* p1, const double* p2,
                                  const double* u0, const double* u1, const double* u2)
{
    double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    double along = (e2[0] * e1[0] + e2[1] * e1[1] + e2[2] * e1[2]) / l1;
    double e2_2 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
    double across = std::sqrt(e2_2 - along * along);
    // The triangle in its own plane: a = (l1, 0), b = (along, across).
    // J [a b] = [du1 du2], so J = [du1 du2] [a b]^-1.
    double du1[2] = {u1[0] - u0[0], u1[1] - u0[1]};
    double du2[2] = {u2[0] - u0[0], u2[1] - u0[1]};
    double det = l1 * across;
    double inv[4] = {across / det, -along / det, 0, l1 / det}; // rows of [a b]^-1
    double j00 = du1[0] * inv[0] + du2[0] * inv[2];
    double j01 = du1[0] * inv[1] + du2[0] * inv[3];
    double j10 = du1[1] * inv[0] + du2[1] * inv[2];
    double j11 = du1[1] * inv[1] + du2[1] * inv[3];
    double f = j00 * j00 + j01 * j01 + j10 * j10 + j11 * j11;
    double d = std::fabs(j00 * j11 - j01 * j10);
    double root = std::sqrt(std::fmax(f * f - 4 * d * d, 0));
    double s1 = std::sqrt((f + root) / 2);
    double s2 = std::sqrt(std::fmax((f - root) / 2, 0));
    return s1 / s2;
}

inline AbfUvQuality abf_uv_quality(const MvMesh* mesh, const MvPolygon* polygons,
                                   const double* lengths, const std::vector<uint32_t>& list)
{
    AbfUvQuality q;
    uint32_t triangles = 0;
    for (uint32_t p : list) {
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        const double* uv = polygons[p].uv;
        bool finite = true;
        for (int i = 0; i < 8; i++)
            finite = finite && std::isfinite(uv[i]);
        if (!finite) {
            q.not_finite++;
            continue;
        }
        if (mv_polygon2d_is_invalid(uv, k == 4))
            q.clockwise++;
        for (uint32_t j = 0; j < k; j++) {
            double du = uv[2 * ((j + 1) % k)] - uv[2 * j];
            double dv = uv[2 * ((j + 1) % k) + 1] - uv[2 * j + 1];
            double scale = std::sqrt(du * du + dv * dv) / lengths[first + j];
            q.min_scale = std::fmin(q.min_scale, scale);
            q.max_scale = std::fmax(q.max_scale, scale);
        }
        for (uint32_t t = 0; t + 2 < k; t++) {
            // Quads as the triangles 0 1 2 and 0 2 3.
            uint32_t a = 0, b = t + 1, c = t + 2;
            double r = abf_conformal_ratio(mv_corner_position(mesh, first + a),
                                           mv_corner_position(mesh, first + b),
                                           mv_corner_position(mesh, first + c), &uv[2 * a],
                                           &uv[2 * b], &uv[2 * c]);
            q.mean_conformal += r;
            q.max_conformal = std::fmax(q.max_conformal, r);
            triangles++;
        }
    }
    if (triangles > 0)
        q.mean_conformal /= triangles;
    return q;
}

#endif
