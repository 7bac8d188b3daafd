// MIRROR: in every connected soft region (polygon classes 6 to 11) the pass
// looks for the best mirror line, a line of edges across which the surface
// is locally mirror-symmetric, and marks it with edge class 7, together with
// every other candidate line that lies in the same mirror plane. Lines that
// run across the x or z axis are preferred, then y. ABF PREP later asks the
// mirror test whether a region is mirrored and, when it is, cuts its class-7
// lines ("MIRROR DIVIDE"). The region compactness measures a region's border
// against its area for ABF PREP.
//
// A candidate edge must pass the mirror-pair test: it lies across a
// coordinate axis and the two polygons beside it are mirror images within
// fixed tolerances. The strict form also refuses two nearly coplanar,
// rectangle-like quads, which are trivially symmetric.
//
//      far(o)          o's polygon          the corners of one edge:
//   V0 -------- V1     c runs V0 -> V1, o = adjacency[c] runs V1 -> V0
//      far(c)          c's polygon
//
// After the pass every polygon's island id is -1, and no inner edge of a
// split input polygon (flag 2, class 13) carries class 7: the pass never
// starts, follows or marks a line through one, so the mirror test never cuts
// such an edge either.
#include "mv_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr uint32_t kOpen = MV_LINK_OPEN;
constexpr uint32_t kDeadEnd = 0xFFFFFFFEu;
constexpr double kRatio = 1.125;
// Squared component below which an edge direction lies in a coordinate plane.
constexpr double kAxisComponent = 0.001;
// An edge continues a line when it is this close to perpendicular to the
// line's cross direction (squared cosine).
constexpr double kAcross = 0.01;
constexpr double kAxisBonus = 0.999;
// The mirror test wants the region's normals to lie this much along the
// mirror direction, by area.
constexpr double kAxisWeight = 0.6;
// A plane normal sum this short (squared) has no direction.
constexpr double kShortestNormal = 1e-12;

enum : uint8_t { kMarkNone = 0, kMarkSeen = 1, kMarkLine = 2 };

// a and b within a factor 1.125 of each other (false when either is NaN).
bool within(double a, double b)
{
    return !(a / kRatio > b) && !(b > kRatio * a) && a == a && b == b;
}

bool split_inner(const MvMesh* mesh, uint32_t c)
{
    return mesh->edge_flag[c] == MvEdgeFlag::split_inner;
}

double along(const double d[3], const double* p) { return mv_dot3(d, p); }

const double* vertex_at(const MvMesh* mesh, uint32_t c) { return mv_corner_position(mesh, c); }

// (a - b) / length: an edge's unit vector from its measured length.
void edge_unit(double out[3], const double* a, const double* b, double length)
{
    mv_sub3(out, a, b);
    for (int k = 0; k < 3; k++)
        out[k] /= length;
}

// Class 7 on both sides of the corner's edge; an inner edge of a split input
// polygon keeps its class.
void mark_mirror(const MvMesh* mesh, MvLinks links, MvEdgeClass* classes, uint32_t c)
{
    const uint32_t total = mv_corner_total(mesh);
    if (c >= total || split_inner(mesh, c))
        return;
    classes[c] = MvEdgeClass::mirror;
    uint32_t o = links[c];
    if (o < total && !split_inner(mesh, o))
        classes[o] = MvEdgeClass::mirror;
}

void mark_both(const MvMesh* mesh, MvLinks links, uint8_t* marks, uint32_t c, uint8_t value)
{
    const uint32_t total = mv_corner_total(mesh);
    marks[c] = value;
    uint32_t o = links[c];
    if (o < total)
        marks[o] = value;
}

// Where a line may go on round a pivot, for one cross direction D: the
// edges x that end at the pivot, met in the order x -> adjacency[next(x)]
// of the pick's walk, and whether each continues a line across D (not an
// inner edge of a split polygon, squared cosine to D below kAcross). A walk
// round a vertex of tens of thousands of polygons then jumps from one such
// edge to the next instead of stepping over every polygon, for every line
// that passes the vertex. `skip` holds per corner of the region the first
// such edge at or after it round its pivot, kOpen when the fan opens first,
// kNone when it closes without one. Built only over mutual links whose fans
// each turn round one vertex; otherwise `usable` is false and the picks
// walk.
constexpr uint32_t kNone = 0xFFFFFFFDu;

struct PickIndex {
    bool usable = false;
    uint32_t* skip = nullptr;
};

// The walk's step round the pivot: the next edge ending at it.
uint32_t fan_step(const MvMesh* mesh, MvLinks links, uint32_t x)
{
    return links[mv_corner_next(mesh, x)];
}

// Does x continue a line across D at its pivot: the pick's own test, with the
// pick's own arithmetic.
bool continues(const MvMesh* mesh, const double* lengths, uint32_t x, const double D[3])
{
    if (split_inner(mesh, x))
        return false;
    double e[3];
    edge_unit(e, vertex_at(mesh, x), vertex_at(mesh, mv_corner_next(mesh, x)), lengths[x]);
    double across = mv_dot3(e, D);
    return across * across < kAcross;
}

// Fills index.skip (room for the corner count) over the corners of the
// listed polygons; path: room for the corner count.
template <typename Corners>
void pick_index_build(const MvMesh* mesh, MvLinks links, const double* lengths,
                      const double D[3], Corners corners_of, PickIndex& index, uint32_t* path,
                      uint8_t* state)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t* vertex = mesh->corner_vertex;
    bool sound = true;
    corners_of([&](uint32_t x) {
        state[x] = 0;
        const uint32_t y = fan_step(mesh, links, x);
        if (y >= total)
            return;
        if (links[mv_corner_next(mesh, x)] >= total ||
            links[links[mv_corner_next(mesh, x)]] != mv_corner_next(mesh, x) ||
            vertex[mv_corner_next(mesh, y)] != vertex[mv_corner_next(mesh, x)])
            sound = false;
    });
    if (!sound)
        return;
    // State: 0 unknown, 1 on the path being followed, 2 known.
    corners_of([&](uint32_t x) {
        if (state[x] == 2)
            return;
        uint32_t length = 0, answer = kNone;
        for (uint32_t y = x;; y = fan_step(mesh, links, y)) {
            if (y >= total) {
                answer = kOpen;
                break;
            }
            if (state[y] == 2) {
                answer = index.skip[y];
                break;
            }
            if (state[y] == 1)
                break; // round a fan with no such edge
            if (continues(mesh, lengths, y, D)) {
                index.skip[y] = y;
                state[y] = 2;
                answer = y;
                break;
            }
            state[y] = 1;
            path[length++] = y;
        }
        for (uint32_t k = 0; k < length; k++) {
            index.skip[path[k]] = answer;
            state[path[k]] = 2;
        }
    });
    index.usable = true;
}

// mv_analysys_mirror_edge_pick over the index built for D. The walk from
// x0 = the step after c ends at c: on the first jump c lies ahead only as
// the jump's own target (it is the last corner round the fan); after that,
// the jump from the corner after the last edge taken to skip[x] passes c
// exactly when c's own first edge is that same one.
uint32_t indexed_pick(const MvMesh* mesh, MvLinks adjacency, const double* lengths,
                      const double* areas, const double* normals, const PickIndex& index,
                      uint32_t c, double* acc)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t pivot_corner = mv_corner_next(mesh, c);
    const double* P = vertex_at(mesh, pivot_corner);
    double u[3];
    edge_unit(u, P, vertex_at(mesh, c), lengths[c]);
    double best = -1.0;
    uint32_t answer = kDeadEnd;
    uint32_t x = adjacency[pivot_corner];
    for (bool first = true;; first = false) {
        if (x >= total)
            return kOpen;
        if (x == c)
            return answer;
        const uint32_t y = index.skip[x];
        if (y == kOpen)
            return kOpen;
        if (y == kNone || (first ? y == c : index.skip[c] == y))
            return answer;
        if (mv_edge_axis_aligned(mesh, lengths, areas, normals, adjacency, y, false)) {
            *acc += lengths[y];
            return adjacency[y];
        }
        double e[3];
        edge_unit(e, vertex_at(mesh, y), P, lengths[y]);
        double straight = mv_dot3(e, u);
        if (straight > best) {
            best = straight;
            answer = adjacency[y];
        }
        x = fan_step(mesh, adjacency, y);
    }
}

enum class TraceEnd { open, dead, back, bound };

// Follows the line from corner from with the cross direction D, calling
// visit on every corner it steps to, until the line meets an open edge, has
// no continuation, comes back to stop (or stop2) or has made limit steps in
// all (steps counts on across calls).
template <typename Visit>
TraceEnd trace(const MvMesh* mesh, MvLinks links, const double* lengths, const double* areas,
               const double* normals, uint32_t from, uint32_t stop, uint32_t stop2,
               const double D[3], double* acc, uint32_t* steps, uint32_t limit, Visit visit,
               const PickIndex* index = nullptr)
{
    uint32_t c = from;
    for (;;) {
        c = index != nullptr
                ? indexed_pick(mesh, links, lengths, areas, normals, *index, c, acc)
                : mv_analysys_mirror_edge_pick(mesh, links, lengths, areas, normals, c, D, acc);
        if (c == kOpen)
            return TraceEnd::open;
        if (c == kDeadEnd)
            return TraceEnd::dead;
        if (c == stop || c == stop2)
            return TraceEnd::back;
        if (*steps >= limit)
            return TraceEnd::bound;
        *steps += 1;
        visit(c);
    }
}

} // namespace

// Smaller regions walk: their fans are short.
uint32_t mv_mirror_indexed_region = 1024;

bool mv_edge_axis_aligned(const MvMesh* mesh, const double* lengths, const double* areas,
                          const double* normals, MvLinks adjacency, uint32_t c, bool strict)
{
    const uint32_t q = mesh->quad_corners;
    const uint32_t total = mv_corner_total(mesh);
    if (c >= total)
        return false;
    uint32_t o = adjacency[c];
    if (o >= total || split_inner(mesh, c))
        return false;
    const double* v0 = vertex_at(mesh, c);
    const double* v1 = vertex_at(mesh, o);
    double d[3];
    mv_sub3(d, v1, v0);
    double L = mv_normalize3(d);
    // An edge without length has no direction to lie across an axis.
    if (!(L > 0) || !std::isfinite(L))
        return false;
    if (d[0] * d[0] > kAxisComponent && d[1] * d[1] > kAxisComponent &&
        d[2] * d[2] > kAxisComponent)
        return false;
    if ((c < q) != (o < q))
        return false;
    auto s = [&](uint32_t corner) { return along(d, vertex_at(mesh, corner)); };
    auto l = [&](uint32_t corner) { return lengths[corner]; };

    if (c < q) {
        const uint32_t c1 = mv_corner_next(mesh, c), c2 = mv_corner_next(mesh, c1),
                       c3 = mv_corner_next(mesh, c2);
        const uint32_t o1 = mv_corner_next(mesh, o), o2 = mv_corner_next(mesh, o1),
                       o3 = mv_corner_next(mesh, o2);
        uint32_t pc = mv_corner_polygon(mesh, c), po = mv_corner_polygon(mesh, o);
        if (!within(areas[pc], areas[po]))
            return false;
        if (!within(l(c2), l(o2)))
            return false;
        if (l(o3) > kRatio * l(c1) || l(c1) / kRatio > l(o3))
            return false;
        if (l(o1) > kRatio * l(c3) || l(c3) / kRatio > l(o1))
            return false;
        if (std::fabs(s(c2) - s(o3)) > 0.25 * L)
            return false;
        bool f1 = std::fabs(along(d, v1) - s(c2)) > 0.025 * L;
        if (std::fabs(s(c3) - s(o2)) > 0.125 * L)
            return false;
        bool f2 = f1 || std::fabs(along(d, v0) - s(o2)) > 0.025 * L;
        if (!strict)
            return true;
        if (f2 || l(c1) / kRatio > l(c3) || l(c3) / kRatio > l(c1) || l(o1) / kRatio > l(o3) ||
            l(o3) / kRatio > l(o1))
            return true;
        return mv_dot3(&normals[3 * (uint64_t)po], &normals[3 * (uint64_t)pc]) < 0.9;
    }

    const uint32_t cn = mv_corner_next(mesh, c), cp = mv_corner_prev(mesh, c);
    const uint32_t on = mv_corner_next(mesh, o), op = mv_corner_prev(mesh, o);
    if (l(op) > kRatio * l(cn) || l(cn) / kRatio > l(op))
        return false;
    if (l(on) > kRatio * l(cp) || l(cp) / kRatio > l(on))
        return false;
    if (std::fabs(s(cp) - s(op)) > 0.25 * L)
        return false;
    return true;
}

bool mv_edge_direction(const MvMesh* mesh, MvLinks links, uint32_t corner, double out[3])
{
    const uint32_t total = mv_corner_total(mesh);
    if (corner >= total)
        return false;
    uint32_t x = links[corner];
    if (x >= total)
        return false;
    uint32_t far = mv_corner_next(mesh, mv_corner_next(mesh, x));
    double d[3];
    mv_sub3(d, vertex_at(mesh, far), vertex_at(mesh, mv_corner_prev(mesh, corner)));
    double length = mv_normalize3(d);
    if (!(length > 0) || !std::isfinite(length))
        return false;
    out[0] = d[0];
    out[1] = d[1];
    out[2] = d[2];
    return true;
}

uint32_t mv_analysys_mirror_edge_pick(const MvMesh* mesh, MvLinks adjacency,
                                      const double* lengths, const double* areas,
                                      const double* normals, uint32_t c, const double D[3],
                                      double* acc)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t pivot_corner = mv_corner_next(mesh, c);
    const double* P = vertex_at(mesh, pivot_corner);
    double u[3];
    edge_unit(u, P, vertex_at(mesh, c), lengths[c]);

    double best = -1.0;
    uint32_t answer = kDeadEnd;
    // Round the pivot from c's own polygon to the polygon across c's edge;
    // every corner x met is an edge that ends at the pivot.
    uint32_t x = adjacency[pivot_corner];
    for (uint32_t turn = 0; turn <= total; turn++) {
        if (x >= total)
            return kOpen;
        if (x == c)
            return answer;
        if (!split_inner(mesh, x)) {
            double e[3];
            edge_unit(e, vertex_at(mesh, x), P, lengths[x]);
            double across = mv_dot3(e, D);
            if (across * across < kAcross) {
                if (mv_edge_axis_aligned(mesh, lengths, areas, normals, adjacency, x, false)) {
                    *acc += lengths[x];
                    return adjacency[x];
                }
                double straight = mv_dot3(e, u);
                if (straight > best) {
                    best = straight;
                    answer = adjacency[x];
                }
            }
        }
        x = adjacency[mv_corner_next(mesh, x)];
    }
    // A fan that never closes within the corner count is not manifold.
    return kDeadEnd;
}

void mv_analysys_mirror_plane(const MvMesh* mesh, MvLinks adjacency, const uint32_t* list,
                              uint32_t n, const double* lengths, const double* areas,
                              const double* normals, uint8_t* marks, MvEdgeClass* classes)
{
    const uint32_t total = mv_corner_total(mesh);
    auto corners_of = [&](auto visit) {
        for (uint32_t i = 0; i < n; i++) {
            uint32_t first = mv_polygon_first_corner(mesh, list[i]);
            for (uint32_t k = 0; k < mv_polygon_corner_count(mesh, list[i]); k++)
                visit(first + k);
        }
    };
    corners_of([&](uint32_t c) { marks[c] = kMarkNone; });

    double best = 0.0;
    uint32_t start = kOpen;
    double tol = 1.0;

    // Candidates: every strict mirror edge, followed both ways along the
    // line; the line's length is its score.
    corners_of([&](uint32_t k) {
        if (marks[k] != kMarkNone)
            return;
        marks[k] = kMarkSeen;
        uint32_t o = adjacency[k];
        if (o >= total || split_inner(mesh, k) || split_inner(mesh, o))
            return;
        if (!mv_edge_axis_aligned(mesh, lengths, areas, normals, adjacency, k, true))
            return;
        mark_both(mesh, adjacency, marks, k, kMarkLine);
        double D[3];
        if (!mv_edge_direction(mesh, adjacency, k, D))
            return;
        double S = lengths[k];
        uint32_t steps = 0;
        auto visit = [&](uint32_t c) {
            mark_both(mesh, adjacency, marks, c, kMarkLine);
            if (lengths[c] < tol)
                tol = lengths[c];
        };
        TraceEnd end = trace(mesh, adjacency, lengths, areas, normals, k, k, k, D, &S, &steps,
                             n, visit);
        if (end == TraceEnd::dead || end == TraceEnd::bound)
            return;
        TraceEnd second = end;
        if (end != TraceEnd::back)
            second = trace(mesh, adjacency, lengths, areas, normals, o, o, o, D, &S, &steps, n,
                           visit);
        double score = S;
        if (D[0] * D[0] > kAxisBonus || D[2] * D[2] > kAxisBonus)
            score *= 2.0;
        if (D[1] * D[1] > kAxisBonus)
            score *= 1.5;
        if (score > best && second != TraceEnd::dead && steps < n) {
            best = score;
            start = k;
        }
    });
    if (start == kOpen)
        return;

    // The chosen line: class 7 along it, and its mirror plane through the
    // mean of its vertices, facing along the mean cross direction.
    double D[3];
    if (!mv_edge_direction(mesh, adjacency, start, D))
        return;
    double centre[3];
    for (int k = 0; k < 3; k++)
        centre[k] = vertex_at(mesh, start)[k];
    double points = 1.0;
    double N[3] = {D[0], D[1], D[2]};
    mark_mirror(mesh, adjacency, classes, start);
    mark_both(mesh, adjacency, marks, start, kMarkNone);
    double unused = 0.0;
    uint32_t steps = 0;
    double sign = 1.0;
    auto visit = [&](uint32_t c) {
        const double* p = vertex_at(mesh, c);
        for (int k = 0; k < 3; k++)
            centre[k] += p[k];
        points += 1.0;
        double dir[3];
        if (mv_edge_direction(mesh, adjacency, c, dir))
            for (int k = 0; k < 3; k++)
                N[k] += sign * dir[k];
        mark_mirror(mesh, adjacency, classes, c);
        mark_both(mesh, adjacency, marks, c, kMarkNone);
    };
    const uint32_t back_start = adjacency[start];
    TraceEnd end = trace(mesh, adjacency, lengths, areas, normals, start, start, start, D,
                         &unused, &steps, n, visit);
    if (end != TraceEnd::back && end != TraceEnd::dead && back_start < total) {
        sign = -1.0;
        trace(mesh, adjacency, lengths, areas, normals, back_start, start, back_start, D, &unused,
              &steps, n, visit);
    }
    double plane_normal[3] = {N[0], N[1], N[2]};
    double length2 = mv_dot3(plane_normal, plane_normal);
    if (!(length2 > kShortestNormal) || !std::isfinite(length2))
        return; // the directions cancel: no plane to find further lines in
    mv_normalize3(plane_normal);
    for (int k = 0; k < 3; k++)
        centre[k] /= points;

    // Further lines: every candidate edge left over that lies in the plane.
    // In a large region they are many, each walking round the same vertices
    // with the same plane normal: the walks jump over the index.
    auto further_lines = [&](const PickIndex* further_index) {
        corners_of([&](uint32_t j) {
            if (marks[j] != kMarkLine || split_inner(mesh, j))
                return;
            uint32_t o = adjacency[j];
            if (o >= total || split_inner(mesh, o))
                return;
            double a[3], b[3];
            mv_sub3(a, vertex_at(mesh, j), centre);
            mv_sub3(b, vertex_at(mesh, mv_corner_next(mesh, j)), centre);
            if (!(std::fabs(mv_dot3(a, plane_normal)) < tol) ||
                !(std::fabs(mv_dot3(b, plane_normal)) < tol))
                return;
            mark_mirror(mesh, adjacency, classes, j);
            mark_both(mesh, adjacency, marks, j, kMarkNone);
            uint32_t line_steps = 0;
            auto further = [&](uint32_t c) {
                mark_mirror(mesh, adjacency, classes, c);
                mark_both(mesh, adjacency, marks, c, kMarkNone);
            };
            TraceEnd forward = trace(mesh, adjacency, lengths, areas, normals, j, j, j, plane_normal,
                                     &unused, &line_steps, n, further, further_index);
            if (forward != TraceEnd::back && forward != TraceEnd::dead)
                trace(mesh, adjacency, lengths, areas, normals, o, j, o, plane_normal, &unused,
                      &line_steps, n, further, further_index);
        });
    };
    if (n < mv_mirror_indexed_region) {
        further_lines(nullptr);
        return;
    }
    PickIndex index;
    CScratch<uint32_t> skip(total), path(total);
    CScratch<uint8_t> state(total);
    index.skip = skip.get();
    pick_index_build(mesh, adjacency, lengths, plane_normal, corners_of, index, path.get(),
                     state.get());
    further_lines(index.usable ? &index : nullptr);
}

void mv_analysys_mirror_pass(const MvMesh* mesh, MvPolygon* polygons,
                             const MvIslandAdjacency* adjacency, const double* lengths,
                             const double* areas, const double* normals,
                             MvEdgeClass* edge_classes)
{
    const uint32_t polygon_count = mv_polygon_count(mesh);
    const uint32_t total = mv_corner_total(mesh);
    MvLinks links = adjacency != nullptr ? MvLinks(adjacency) : MvLinks(mesh->neighbour);
    CScratch<uint32_t> list(polygon_count);
    CScratch<uint8_t> marks(total, uint8_t{kMarkNone});
    for (uint32_t p = 0; p < polygon_count; p++) {
        MvPolygonClass k = polygons[p].polygon_class;
        if (polygons[p].island != MV_ISLAND_NONE || k < MvPolygonClass::soft ||
            k > MvPolygonClass::smooth)
            continue;
        MvPolygonList region{list.get(), 1};
        list[0] = p;
        mv_flood_fill(mesh, polygons, links, p, mv_flood_collect, &region);
        for (uint32_t i = 0; i < region.count; i++)
            polygons[list[i]].island = MV_ISLAND_MARK;
        mv_analysys_mirror_plane(mesh, links, list.get(), region.count, lengths, areas, normals,
                                 marks.get(), edge_classes);
    }
    for (uint32_t p = 0; p < polygon_count; p++)
        polygons[p].island = MV_ISLAND_NONE;
}

bool mv_analysys_mirror_axis_weight(const MvMesh* mesh, const MvPolygon* polygons,
                                    const uint32_t* list, uint32_t count,
                                    uint32_t polygon_limit, const double* normals,
                                    const double* areas, uint32_t corner)
{
    double D[3];
    if (!mv_edge_direction(mesh, mesh->neighbour, corner, D))
        return false;
    double along_axis = 0.0, weight = 0.0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = list[i];
        if (p >= polygon_limit)
            continue;
        double w = areas[p];
        if (polygons[p].polygon_class == MvPolygonClass::soft_flat)
            w *= 4.0;
        along_axis += std::fabs(w * mv_dot3(&normals[3 * (uint64_t)p], D));
        weight += w;
    }
    return weight > 0 && along_axis / weight >= kAxisWeight;
}

bool mv_analysys_mirror_test(const MvMesh* mesh, const MvPolygon* polygons,
                             const uint32_t* list, uint32_t count, MvStageAdjacency* adjacency,
                             const double* normals, const double* areas, uint32_t fill_corners,
                             MvEdgeClass* edge_classes, bool test_only)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    // The hole-fill triangles ABF PREP appended are the last polygons.
    const uint32_t limit = polygon_count - std::min(polygon_count, fill_corners / 3);
    auto cuttable = [&](uint32_t c) {
        return edge_classes[c] == MvEdgeClass::mirror && adjacency[c] != MV_LINK_OPEN &&
               !split_inner(mesh, c);
    };
    uint32_t found = kOpen;
    for (uint32_t i = 0; i < count && found == kOpen; i++) {
        uint32_t p = list[i];
        if (p >= limit)
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, p); c++) {
            if (cuttable(c)) {
                found = c;
                break;
            }
        }
    }
    if (found == kOpen)
        return false;
    if (!mv_analysys_mirror_axis_weight(mesh, polygons, list, count, limit, normals, areas,
                                        found))
        return false;
    if (test_only || count == 0)
        return true;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = list[i];
        if (p >= limit)
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, p); c++) {
            if (!cuttable(c))
                continue;
            edge_classes[c] = MvEdgeClass::plain;
            mv_link_cut(adjacency, total, c);
        }
    }
    return true;
}

double mv_region_compactness(const MvMesh* mesh, const uint32_t* list, uint32_t count,
                             const double* lengths, const double* areas, MvLinks links)
{
    if (count == 0)
        return std::numeric_limits<double>::quiet_NaN();
    double border = 0.0, area = 0.0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = list[i];
        uint32_t first = mv_polygon_first_corner(mesh, p);
        for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, p); c++)
            if (links[c] == MV_LINK_OPEN)
                border += lengths[c];
        area += areas[p];
    }
    return border / std::sqrt(area);
}
