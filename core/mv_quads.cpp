// Quad pairing and planar projection.
//
// Most shape stages (grids, strips, seam patterns, tubes) work on quads, so
// the import joins pairs of input triangles that together make a good quad.
// Pairs are taken greedily, best quality first; a triangle joins at most one
// quad. The paired quad keeps the winding of both triangles:
//
//   3-------2      corners 0, 2, 3 come from the triangle of corner j
//   |     / |      (0 = j, 2 = next(j), 3 = prev(j)); corner 1 is the far
//   |   /   |      corner of the triangle across j's edge; 0-2 is the old
//   | /     |      shared edge, now the quad's diagonal
//   0-------1
//
// The projection helpers give a polygon planar UVs on two in-plane axes.
#include "mv_internal.h"

#include <cmath>

namespace {

constexpr uint32_t kOpen = 0xFFFFFFFF;
constexpr double kMinQuality = 0.4;

// unit(a - b)
inline void direction3(double* out, const double* a, const double* b)
{
    mv_sub3(out, a, b);
    mv_normalize3(out);
}

inline uint32_t tri_next(uint32_t c) { return c - c % 3 + (c % 3 + 1) % 3; }
inline uint32_t tri_prev(uint32_t c) { return c - c % 3 + (c % 3 + 2) % 3; }

} // namespace

double mv_quads_pair_quality(const double p0[3], const double p1[3], const double p2[3],
                             const double p3[3])
{
    // Fold between the two triangles (a dot that is not a number passes).
    double a[3], b[3], n1[3], n2[3];
    mv_sub3(a, p0, p2);
    mv_sub3(b, p1, p2);
    mv_cross3(n1, a, b);
    mv_normalize3(n1);
    mv_sub3(a, p2, p0);
    mv_sub3(b, p3, p0);
    mv_cross3(n2, a, b);
    mv_normalize3(n2);
    if (mv_dot3(n1, n2) < 0.85)
        return -1.0;

    // At least one pair of opposite sides must run nearly parallel.
    double s01[3], s32[3], s12[3], s03[3];
    direction3(s01, p1, p0);
    direction3(s32, p2, p3);
    direction3(s12, p2, p1);
    direction3(s03, p3, p0);
    if (mv_dot3(s01, s32) < 0.8 && mv_dot3(s12, s03) < 0.8)
        return -1.0;

    // Both diagonals collapsed onto one axis each: a sliver, not a quad.
    double side[4];
    mv_sub3(a, p1, p0);
    side[0] = mv_dot3(a, a);
    mv_sub3(a, p2, p3);
    side[1] = mv_dot3(a, a);
    mv_sub3(a, p3, p0);
    side[2] = mv_dot3(a, a);
    mv_sub3(a, p2, p1);
    side[3] = mv_dot3(a, a);
    double shortest = std::sqrt(side[0]);
    for (int i = 1; i < 4; i++)
        if (std::sqrt(side[i]) < shortest)
            shortest = std::sqrt(side[i]);
    double eps = 0.01 * shortest;
    double d[3], g[3];
    mv_sub3(d, p2, p0);
    mv_sub3(g, p3, p1);
    for (int k = 0; k < 3; k++)
        if (d[k] * d[k] < eps * eps && g[(k + 1) % 3] * g[(k + 1) % 3] < eps * eps &&
            g[(k + 2) % 3] * g[(k + 2) % 3] < eps * eps)
            return -1.0;

    // The lines joining the midpoints of opposite sides: crossing at right
    // angles for a rectangle or rhombus, parallel for a degenerate shape.
    double s1[3], s2[3];
    for (int k = 0; k < 3; k++) {
        s1[k] = (p1[k] - p0[k]) + (p2[k] - p3[k]);
        s2[k] = (p1[k] - p2[k]) + (p0[k] - p3[k]);
    }
    mv_normalize3(s1);
    mv_normalize3(s2);
    return 1.0 - std::fabs(mv_dot3(s1, s2));
}

uint32_t mv_quads_from_triangles(uint32_t* triangle_refs, uint32_t* triangle_sources,
                                 uint32_t* quad_refs, uint32_t* quad_sources,
                                 uint32_t triangle_corners, const double* vertices,
                                 uint32_t vertex_count)
{
    uint32_t t = triangle_corners - triangle_corners % 3;
    if (t == 0)
        return 0;
    auto position = [&](uint32_t corner) { return &vertices[3 * (uint64_t)triangle_refs[corner]]; };

    CScratch<double> score(t, -1.0);
    uint32_t* nb = c_sort_triangle_neighbours(triangle_refs, t, vertex_count);
    // Each shared edge once; both corners carry its quality.
    for (uint32_t j = 0; j < t; j++) {
        uint32_t n = nb[j];
        if (n == kOpen || n >= j)
            continue;
        double q = mv_quads_pair_quality(position(j), position(tri_prev(n)),
                                         position(tri_next(j)), position(tri_prev(j)));
        score[j] = q;
        score[n] = q;
    }
    // The walk below stops at the first quality under kMinQuality, so only
    // the corners above it need sorting: the stable sort keeps them in the
    // order the sort of all corners gives. A quality that is not a number
    // compares equal to everything, and only the sort of all corners fixes
    // where it lands.
    CScratch<uint32_t> candidates(t);
    uint32_t candidate_count = 0;
    bool any_nan = false;
    for (uint32_t j = 0; j < t; j++) {
        any_nan = any_nan || std::isnan(score[j]);
        if (score[j] >= kMinQuality)
            candidates[candidate_count++] = j;
    }
    uint32_t* order;
    if (any_nan) {
        order = c_sort_indices(t, mv_sort_double_descending, score.get());
        candidate_count = t;
    } else {
        CScratch<double> keys(candidate_count);
        for (uint32_t i = 0; i < candidate_count; i++)
            keys[i] = score[candidates[i]];
        order = c_sort_indices(candidate_count, mv_sort_double_descending, keys.get());
        for (uint32_t i = 0; i < candidate_count; i++)
            order[i] = candidates[order[i]];
    }

    CScratch<uint8_t> paired(t / 3, uint8_t{0});
    uint32_t written = 0;
    for (uint32_t i = 0; i < candidate_count; i++) {
        uint32_t j = order[i];
        if (score[j] < kMinQuality) // a quality that is not a number goes on
            break;
        uint32_t n = nb[j];
        if (n == kOpen || paired[j / 3] || paired[n / 3])
            continue;
        uint32_t corners[4] = {j, tri_prev(n), tri_next(j), tri_prev(j)};
        uint32_t candidate[4];
        for (int k = 0; k < 4; k++)
            candidate[k] = triangle_refs[corners[k]];
        if (mv_quad_split_choice(vertices, candidate) != -1)
            continue;
        for (int k = 0; k < 4; k++) {
            quad_refs[written + k] = candidate[k];
            quad_sources[written + k] = triangle_sources[corners[k]];
        }
        written += 4;
        paired[j / 3] = 1;
        paired[n / 3] = 1;
    }

    // Close the gaps with the list's last triangles; the paired marks move
    // along so that a moved triangle is judged again in its new place.
    uint32_t count = t / 3;
    for (uint32_t tri = 0; tri < count;) {
        if (!paired[tri]) {
            tri++;
            continue;
        }
        count--;
        for (int k = 0; k < 3; k++) {
            triangle_refs[3 * tri + k] = triangle_refs[3 * count + k];
            triangle_sources[3 * tri + k] = triangle_sources[3 * count + k];
        }
        paired[tri] = paired[count];
    }

    c_mem_free(order, __FILE__, __LINE__);
    c_mem_free(nb, __FILE__, __LINE__);
    return written;
}

void mv_plane_axes(double u[3], double v[3], const double normal[3])
{
    if (normal[1] > 0.7 || normal[1] < -0.7) {
        u[0] = -normal[1];
        u[1] = normal[0];
        u[2] = 0;
    } else {
        u[0] = normal[2];
        u[1] = 0;
        u[2] = -normal[0];
    }
    mv_normalize3(u);
    mv_cross3(v, normal, u);
}

void mv_polygon_project(const uint32_t* corner_vertex, const double* vertices,
                        MvPolygon* polygon, uint32_t corner_count, const double u[3],
                        const double v[3])
{
    for (uint32_t k = 0; k < corner_count && k < 4; k++) {
        const double* p = &vertices[3 * (uint64_t)corner_vertex[k]];
        polygon->uv[2 * k] = -mv_dot3(p, u);
        polygon->uv[2 * k + 1] = mv_dot3(p, v);
    }
    if (corner_count == 3) {
        polygon->uv[6] = (polygon->uv[0] + polygon->uv[4]) / 2;
        polygon->uv[7] = (polygon->uv[1] + polygon->uv[5]) / 2;
    }
}

void mv_polygon_project_single(const MvMesh* mesh, MvPolygon* polygons, const double normal[3],
                               uint32_t polygon)
{
    double u[3], v[3];
    mv_plane_axes(u, v, normal);
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    mv_polygon_project(&mesh->corner_vertex[first], mesh->vertex, &polygons[polygon],
                       mv_polygon_corner_count(mesh, polygon), u, v);
}
