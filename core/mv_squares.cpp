// SQUARES: free quads and triangles that are (nearly) rectangles, right
// triangles or trapezoids become islands of their own, class 14, laid out
// with their edges along the u and v axes wherever their shape allows. Then
// growth: from every rectangle and plane polygon the free polygon across
// each edge (across the mesh's own links, so also across seams) is unfolded
// onto the UV plane beside the shared edge and straightened; where that
// gives a usable polygon it becomes an island of its own as well, and growth
// goes on from it up to ten steps deep.
//
// Quads are tried in index order, then triangles, then growth runs over the
// polygons in index order; the first layout that fits a polygon ends its
// turn. Every polygon laid out takes the next id from the island counter
// and has all its island-adjacency links cut (both sides), so afterwards no
// link leaves a polygon this stage placed. Layouts are worked out in
// scratch: a polygon that no test takes keeps its record as it was. Polygons
// of other islands are never touched, nor are the parts of an input polygon
// that import split (alone they would lose the inner edges that hold them
// together); the corner lengths are only read.
//
//   k-1 ---- k+2     the corners of a quad relative to corner k; edge k
//    |        |      runs from corner k to corner k+1, d_k points back
//    k ----- k+1     along it, from k+1 to k
#include "mv_internal.h"

#include <cmath>

namespace {

// Rectangle: opposite sides within 5 % of each other, corners within
// |cos| 0.3 of square.
constexpr double kSideMatch = 1.05;
constexpr double kRectangleCos2 = 0.09;
// Long bar: the long sides together over ten times each short side, corners
// within |cos| 0.4.
constexpr double kBarRatio = 10.0;
constexpr double kBarCos = 0.4;
// A right corner for the two-corner and hard-corner layouts.
constexpr double kRightCos = 0.1;
// Opposite edges this close to antiparallel are parallel.
constexpr double kParallel = -0.99;
// Side slopes (cos squared) straightened in a trapezoid: the wide tolerance
// when both sides lean alike.
constexpr double kSlopeAlike = 0.1225;
constexpr double kSlope = 0.0225;
constexpr double kAlikeRatio = 0.8;
// A right triangle's legs: cos squared below this.
constexpr double kTriangleRight2 = 0.0225;
// Growth straightens a far edge this close (component squared) to an axis.
constexpr double kFarEdgeAxis2 = 0.01;
constexpr double kSnapAxis2 = 1e-4;
constexpr uint32_t kGrowDepth = 10;

struct Shape {
    uint32_t first;    // first corner
    uint32_t n;        // 3 or 4
    const double* p[4];
    double d[4][3];    // d_k: unit vector from corner k+1 to corner k
    double m[4];       // |cos| of the angle at corner k
    double length[4];  // L_k
    bool hard[4];
};

uint32_t mod(int32_t k, uint32_t n) { return (uint32_t)((k % (int32_t)n + (int32_t)n) % (int32_t)n); }

Shape shape_of(const MvMesh* mesh, const double* lengths, uint32_t polygon)
{
    Shape s{};
    s.first = mv_polygon_first_corner(mesh, polygon);
    s.n = mv_polygon_corner_count(mesh, polygon);
    for (uint32_t k = 0; k < s.n; k++) {
        s.p[k] = mv_corner_position(mesh, s.first + k);
        s.length[k] = lengths[s.first + k];
        s.hard[k] = mesh->edge_flag[s.first + k] == MvEdgeFlag::hard;
    }
    for (uint32_t k = 0; k < s.n; k++) {
        // A zero-length edge gives NaN, which no test below accepts.
        mv_sub3(s.d[k], s.p[k], s.p[(k + 1) % s.n]);
        mv_normalize3(s.d[k]);
    }
    for (uint32_t k = 0; k < s.n; k++)
        s.m[k] = std::fabs(mv_dot3(s.d[mod((int32_t)k - 1, s.n)], s.d[k]));
    return s;
}

void uv_set(double uv[8], uint32_t corner, double u, double v)
{
    uv[2 * corner] = u;
    uv[2 * corner + 1] = v;
}

// The polygon takes the UVs as an island of its own, class 14, cut off
// from all its neighbours.
void place(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
           uint32_t polygon, const double uv[8], int32_t island)
{
    MvPolygon& record = polygons[polygon];
    for (int k = 0; k < 8; k++)
        record.uv[k] = uv[k];
    record.island = island;
    record.polygon_class = MvPolygonClass::rectangle;
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    uint32_t total = mv_corner_total(mesh);
    for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, polygon); c++)
        mv_link_cut(adjacency, total, c);
}

void place_next(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                uint32_t polygon, const double uv[8], uint32_t* island_counter)
{
    place(mesh, polygons, adjacency, polygon, uv, (int32_t)*island_counter);
    *island_counter += 1;
}

bool clockwise(const double* a, const double* b, const double* c)
{
    return (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]) < 0;
}

bool quad_is_rectangle(const Shape& s)
{
    bool sides = s.length[0] * kSideMatch > s.length[2] && s.length[2] * kSideMatch > s.length[0] &&
                 s.length[1] * kSideMatch > s.length[3] && s.length[3] * kSideMatch > s.length[1];
    bool square = true;
    for (uint32_t k = 0; k < 4; k++)
        square = square && s.m[k] * s.m[k] < kRectangleCos2;
    return sides && square && ((s.hard[0] && s.hard[2]) || (s.hard[1] && s.hard[3]));
}

bool quad_is_bar(const Shape& s)
{
    const double* L = s.length;
    bool along02 = L[0] + L[2] > kBarRatio * L[1] && L[0] + L[2] > kBarRatio * L[3] && s.hard[0] &&
                   s.hard[2];
    bool along13 = L[1] + L[3] > kBarRatio * L[0] && L[1] + L[3] > kBarRatio * L[2] && s.hard[1] &&
                   s.hard[3];
    bool square = true;
    for (uint32_t k = 0; k < 4; k++)
        square = square && s.m[k] < kBarCos;
    return (along02 || along13) && square;
}

// Two neighbouring right corners k-1 and k: a right trapezoid on the edge
// between them.
bool quad_two_right(const Shape& s, double uv[8])
{
    int32_t best = -1;
    double best_sum = 0;
    for (uint32_t k = 0; k < 4; k++) {
        double a = s.m[mod((int32_t)k - 1, 4)], b = s.m[k];
        if (a < kRightCos && b < kRightCos && (best < 0 || a + b < best_sum)) {
            best = (int32_t)k;
            best_sum = a + b;
        }
    }
    if (best < 0)
        return false;
    uint32_t k = (uint32_t)best;
    uint32_t km1 = mod(best - 1, 4), k1 = (k + 1) % 4, k2 = (k + 2) % 4;
    uv_set(uv, km1, 0, 0);
    uv_set(uv, k, s.length[km1], 0);
    uv_set(uv, k1, s.length[km1], s.length[k]);
    uv_set(uv, k2, 0, s.length[k2]);
    return true;
}

// Opposite edges s and s+2 parallel: a trapezoid on edge s, its slanted
// sides made upright where they nearly are.
bool quad_parallel(const Shape& q, uint32_t s, double uv[8])
{
    if (!(mv_dot3(q.d[s], q.d[(s + 2) % 4]) < kParallel))
        return false;
    uint32_t s1 = (s + 1) % 4, s2 = (s + 2) % 4, s3 = (s + 3) % 4;
    double ab[3];
    mv_sub3(ab, q.p[s], q.p[s2]);
    double along = mv_dot3(q.d[s], ab);
    double off[3] = {ab[0] - along * q.d[s][0], ab[1] - along * q.d[s][1],
                     ab[2] - along * q.d[s][2]};
    double across = std::sqrt(mv_dot3(off, off));
    uv_set(uv, s, 0, 0);
    uv_set(uv, s1, q.length[s], 0);
    uv_set(uv, s2, along, across);
    uv_set(uv, s3, along - q.length[s2], across);
    double c1 = mv_dot3(q.d[s], q.d[s1]);
    double c3 = mv_dot3(q.d[s], q.d[s3]);
    bool alike = (c1 > 0) == (c3 > 0) && std::fabs(c1) > kAlikeRatio * std::fabs(c3) &&
                 std::fabs(c3) > kAlikeRatio * std::fabs(c1);
    double tolerance = alike ? kSlopeAlike : kSlope;
    if (c1 * c1 < tolerance) {
        double u1 = uv[2 * s1], u2 = uv[2 * s2];
        double u = c1 > 0 ? 0.25 * u1 + 0.75 * u2 : 0.75 * u1 + 0.25 * u2;
        uv[2 * s1] = u;
        uv[2 * s2] = u;
    }
    if (c3 * c3 < tolerance) {
        if (c3 > 0)
            uv[2 * s] = uv[2 * s3];
        else
            uv[2 * s3] = 0;
    }
    return true;
}

// A right corner between two hard edges: both edges on the axes, the far
// corner where it lies in 3D.
bool quad_hard_corner(const Shape& s, double uv[8])
{
    int32_t best = -1;
    for (uint32_t k = 0; k < 4; k++) {
        uint32_t km1 = mod((int32_t)k - 1, 4);
        if (s.hard[km1] && s.hard[k] && s.m[k] < kRightCos && (best < 0 || s.m[k] < s.m[best]))
            best = (int32_t)k;
    }
    if (best < 0)
        return false;
    uint32_t k = (uint32_t)best;
    uint32_t km1 = mod(best - 1, 4), k1 = (k + 1) % 4, k2 = (k + 2) % 4;
    double e1[3], e2[3], w[3];
    mv_sub3(e1, s.p[k1], s.p[k]);
    mv_normalize3(e1);
    mv_sub3(e2, s.p[km1], s.p[k]);
    mv_normalize3(e2);
    mv_sub3(w, s.p[k2], s.p[k]);
    double x = mv_dot3(w, e1), y = mv_dot3(w, e2);
    if (x < 0 || y < 0)
        return false;
    uv_set(uv, k, 0, 0);
    uv_set(uv, k1, s.length[k], 0);
    uv_set(uv, k2, x, y);
    uv_set(uv, km1, 0, s.length[km1]);
    return true;
}

// The first layout of the quad that fits, in scratch; false when none does.
// A trapezoid or corner layout that comes out folded or turned over is no
// fit (straightening a short side can pull a corner past its neighbour).
bool quad_layout(const Shape& s, double uv[8])
{
    if (quad_two_right(s, uv) && mv_polygon2d_is_invalid(uv, true) == 0)
        return true;
    for (uint32_t side = 0; side < 2; side++)
        if (quad_parallel(s, side, uv) && mv_polygon2d_is_invalid(uv, true) == 0)
            return true;
    return quad_hard_corner(s, uv) && mv_polygon2d_is_invalid(uv, true) == 0;
}

// A right triangle whose legs are hard: the right angle at the origin, the
// legs on the axes.
bool triangle_layout(const Shape& s, double uv[8])
{
    for (uint32_t k = 0; k < 3; k++) {
        uint32_t k1 = (k + 1) % 3, k2 = (k + 2) % 3;
        double c = mv_dot3(s.d[k1], s.d[k]);
        if (!(s.length[k2] > s.length[k] && s.length[k2] > s.length[k1]) || !s.hard[k] ||
            !s.hard[k1] || !(c * c < kTriangleRight2))
            continue;
        uv_set(uv, k, 0, s.length[k]);
        uv_set(uv, k1, 0, 0);
        uv_set(uv, k2, s.length[k1], 0);
        uv_set(uv, 3, (uv[0] + uv[4]) * 0.5, (uv[1] + uv[5]) * 0.5);
        return true;
    }
    return false;
}

} // namespace

bool mv_uv_snap_axis(double a[2], const double b[2])
{
    double d[2] = {a[0] - b[0], a[1] - b[1]};
    double length2 = d[0] * d[0] + d[1] * d[1];
    // Components squared of the unit direction; a point on top of the other
    // has no direction (NaN) and is not moved.
    double x2 = d[0] * d[0] / length2, y2 = d[1] * d[1] / length2;
    if (x2 < kSnapAxis2) {
        a[0] = b[0];
        return true;
    }
    if (y2 < kSnapAxis2) {
        a[1] = b[1];
        return true;
    }
    return false;
}

void mv_square_set_rectangle(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                             MvIslandAdjacency* adjacency, uint32_t first, int32_t island)
{
    double width = (lengths[first] + lengths[first + 2]) / 2;
    double height = (lengths[first + 1] + lengths[first + 3]) / 2;
    double uv[8] = {0, 0, width, 0, width, height, 0, height};
    place(mesh, polygons, adjacency, mv_corner_polygon(mesh, first), uv, island);
}

bool mv_square_grow(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                    const double* lengths, uint32_t corner, uint32_t* island_counter,
                    uint32_t depth)
{
    const uint32_t total = mv_corner_total(mesh);
    uint32_t x = mesh->neighbour[corner];
    if (x >= total)
        return false;
    uint32_t q = mv_corner_polygon(mesh, x);
    if (polygons[q].island != MV_ISLAND_NONE || mv_polygon_has_inner_edge(mesh, q))
        return false;
    const uint32_t first = mv_polygon_first_corner(mesh, q);
    const uint32_t n = mv_polygon_corner_count(mesh, q);
    const uint32_t b = x - first;
    const uint32_t b1 = (b + 1) % n;

    // The shared edge keeps the laid-out polygon's UVs: corner b sits where
    // the corner after `corner` is, b + 1 where `corner` is.
    double uv[8];
    double at_corner[2], at_next[2];
    mv_edge_uv_get(mesh, polygons, corner, at_corner, at_next);
    uv_set(uv, b, at_next[0], at_next[1]);
    uv_set(uv, b1, at_corner[0], at_corner[1]);
    double du = at_corner[0] - at_next[0], dv = at_corner[1] - at_next[1];
    double d2 = std::sqrt(du * du + dv * dv);
    du /= d2;
    dv /= d2;
    double e[3];
    mv_sub3(e, mv_corner_position(mesh, first + b1), mv_corner_position(mesh, first + b));
    mv_normalize3(e);
    // The other corners unfold about the shared edge onto its left side,
    // where a counter-clockwise polygon lies.
    auto unfold = [&](uint32_t j) {
        double w[3];
        mv_sub3(w, mv_corner_position(mesh, first + j), mv_corner_position(mesh, first + b));
        double along = mv_dot3(e, w);
        double off[3] = {w[0] - along * e[0], w[1] - along * e[1], w[2] - along * e[2]};
        double across = std::sqrt(mv_dot3(off, off));
        uv_set(uv, j, uv[2 * b] + along * du - across * dv, uv[2 * b + 1] + along * dv + across * du);
    };

    if (n == 4) {
        const uint32_t bm1 = (b + 3) % 4, b2 = (b + 2) % 4;
        unfold(bm1);
        unfold(b2);
        double fu = uv[2 * bm1] - uv[2 * b2], fv = uv[2 * bm1 + 1] - uv[2 * b2 + 1];
        double f2 = fu * fu + fv * fv;
        if (fu * fu / f2 < kFarEdgeAxis2) {
            double mean = (uv[2 * bm1] + uv[2 * b2]) * 0.5;
            uv[2 * bm1] = uv[2 * b2] = mean;
        } else if (fv * fv / f2 < kFarEdgeAxis2) {
            double mean = (uv[2 * bm1 + 1] + uv[2 * b2 + 1]) * 0.5;
            uv[2 * bm1 + 1] = uv[2 * b2 + 1] = mean;
        } else if (!mv_uv_snap_axis(&uv[2 * b], &uv[2 * bm1]) &&
                   !mv_uv_snap_axis(&uv[2 * b1], &uv[2 * b2])) {
            return false;
        }
        if (mv_quad2d_is_folded(uv) != 0 || clockwise(&uv[0], &uv[2], &uv[4]) ||
            c_segments_cross2d(&uv[0], &uv[2], &uv[4], &uv[6]) != 0)
            return false;
    } else {
        const uint32_t b2 = (b + 2) % 3;
        unfold(b2);
        if (!mv_uv_snap_axis(&uv[2 * b], &uv[2 * b2]) && !mv_uv_snap_axis(&uv[2 * b1], &uv[2 * b2]))
            return false;
        uv_set(uv, 3, (uv[0] + uv[4]) * 0.5, (uv[1] + uv[5]) * 0.5);
        if (clockwise(&uv[0], &uv[2], &uv[4]))
            return false;
    }
    // Straightened far edges may leave a polygon that is not a number
    // (a shared edge without length): never place one.
    for (uint32_t k = 0; k < 2 * n; k++)
        if (!std::isfinite(uv[k]))
            return false;

    place_next(mesh, polygons, adjacency, q, uv, island_counter);
    if (depth < kGrowDepth)
        for (uint32_t i = 1; i < n; i++) {
            uint32_t y = first + (b + i) % n;
            if (mesh->neighbour[y] < corner)
                mv_square_grow(mesh, polygons, adjacency, lengths, y, island_counter, depth + 1);
        }
    return true;
}

void mv_squares_run(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                    MvIslandAdjacency* adjacency, uint32_t* island_counter)
{
    const uint32_t quads = mesh->quad_corners / 4;
    const uint32_t count = mv_polygon_count(mesh);
    for (uint32_t p = 0; p < quads; p++) {
        if (polygons[p].island != MV_ISLAND_NONE || mv_polygon_has_inner_edge(mesh, p))
            continue;
        Shape s = shape_of(mesh, lengths, p);
        if (quad_is_rectangle(s) || quad_is_bar(s)) {
            mv_square_set_rectangle(mesh, polygons, lengths, adjacency, s.first,
                                    (int32_t)*island_counter);
            *island_counter += 1;
            continue;
        }
        double uv[8];
        if (quad_layout(s, uv))
            place_next(mesh, polygons, adjacency, p, uv, island_counter);
    }
    for (uint32_t p = quads; p < count; p++) {
        if (polygons[p].island != MV_ISLAND_NONE || mv_polygon_has_inner_edge(mesh, p))
            continue;
        double uv[8];
        if (triangle_layout(shape_of(mesh, lengths, p), uv))
            place_next(mesh, polygons, adjacency, p, uv, island_counter);
    }
    for (uint32_t p = 0; p < count; p++) {
        MvPolygonClass c = polygons[p].polygon_class;
        if (c != MvPolygonClass::rectangle && c != MvPolygonClass::plane)
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        for (uint32_t k = 0; k < mv_polygon_corner_count(mesh, p); k++)
            mv_square_grow(mesh, polygons, adjacency, lengths, first + k, island_counter, 0);
    }
}
