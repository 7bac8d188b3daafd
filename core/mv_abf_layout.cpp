// Turns the solved shape of an angle-based flattening (per corner its angle
// and the length of its edge relative to the polygon's first edge) into UVs.
// The layout grows from the polygons already placed: an unplaced polygon next
// to a placed one copies the shared edge, predicts its other corners from the
// placed polygons round them and from its own shape, and is accepted when its
// edges stretch as much as the stress measure expected. Every accepted polygon
// is finite, unfolded and counter-clockwise, or the layout fails.
//
//   3---2   a quad entered across the edge of corner i = 0: corners 0 and 1
//   |   |   copy the neighbour's edge, corners 2 and 3 are predicted
//   0---1
#include "mv_internal.h"

#include <cmath>

namespace {

constexpr uint32_t kOpen = MV_LINK_OPEN;
// How far a laid-out edge may stray from its expected stress (as a log of
// the length ratio) before the polygon is refused.
constexpr double kQuadTolerance = 0.01;
constexpr double kTriangleTolerance = 0.001;

inline bool is_placed(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner)
{
    return polygons[mv_corner_polygon(mesh, corner)].island != MV_ISLAND_NONE;
}

// The corner's UV pair in its own polygon record.
inline const double* corner_uv(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner)
{
    return &polygons[mv_corner_polygon(mesh, corner)].uv[2 * mv_corner_index(mesh, corner)];
}

// u turned counter-clockwise by a.
inline void rotate(double out[2], const double u[2], double a)
{
    double c = std::cos(a);
    double s = std::sin(a);
    out[0] = u[0] * c - u[1] * s;
    out[1] = u[1] * c + u[0] * s;
}

inline void add_sample(double uv_sum[2], double* weight_sum, const double p[2], double w)
{
    uv_sum[0] += w * p[0];
    uv_sum[1] += w * p[1];
    *weight_sum += w;
}

// The placed edge across far corner o, read as the direction u and length
// from next(o) (Y) to o (X).
inline double edge_direction(const MvMesh* mesh, const MvPolygon* polygons, uint32_t o,
                             const double** x, const double** y, double u[2])
{
    *x = corner_uv(mesh, polygons, o);
    *y = corner_uv(mesh, polygons, mv_corner_next(mesh, o));
    double d[2] = {(*x)[0] - (*y)[0], (*x)[1] - (*y)[1]};
    double length = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    u[0] = d[0] / length;
    u[1] = d[1] / length;
    return length;
}

inline double uv_distance(const double* uv, uint32_t a, uint32_t b)
{
    double du = uv[2 * b] - uv[2 * a];
    double dv = uv[2 * b + 1] - uv[2 * a + 1];
    return std::sqrt(du * du + dv * dv);
}

// A placed polygon must be usable by every later stage: finite, not folded,
// not clockwise, not self-crossing.
bool uv_is_bad(const double uv[8], bool quad)
{
    for (int k = 0; k < 8; k++)
        if (!std::isfinite(uv[k]))
            return true;
    return mv_polygon2d_is_invalid(uv, quad) != 0;
}

// Whether every edge of the polygon stretches as the stress measure expected.
bool edges_match_stress(const double* uv, uint32_t first, uint32_t k, const double* edge_stress,
                        const double* corner_lengths, double tolerance)
{
    for (uint32_t j = 0; j < k; j++) {
        double e = uv_distance(uv, j, (j + 1) % k);
        double l = corner_lengths[first + j];
        double lr = e <= l ? std::log(l / e) : std::log(e / l);
        double s = edge_stress[first + j];
        if (s < lr - tolerance || s > lr + tolerance)
            return false;
    }
    return true;
}

inline void copy_uv(double* to, const double* from)
{
    to[0] = from[0];
    to[1] = from[1];
}

// Copies the placed edge across corner `across` into the polygon's corners
// at (start of that edge) and (its end).
inline void take_edge(const MvMesh* mesh, const MvPolygon* polygons, double* uv,
                      uint32_t across, uint32_t at_start, uint32_t at_end)
{
    double start[2], end[2];
    mv_edge_uv_get(mesh, polygons, across, start, end);
    copy_uv(&uv[2 * at_start], start);
    copy_uv(&uv[2 * at_end], end);
}

// One bridge fill of polygon p between placed neighbours on two sides. On
// success p carries the island and next[] names the polygons to try after
// it: the side branch first, then the continuation of the strip (kOpen for
// none). A fill that comes out invalid is taken back.
bool fill_one(const MvMesh* mesh, MvPolygon* polygons, const MvStageAdjacency* adjacency,
              uint32_t p, int32_t island, uint32_t next[2])
{
    const uint32_t total = mv_corner_total(mesh);
    next[0] = next[1] = kOpen;
    if (polygons[p].island != MV_ISLAND_NONE)
        return false;
    uint32_t c = mv_polygon_first_corner(mesh, p);
    bool quad = mv_polygon_is_quad(mesh, p);
    uint32_t k = quad ? 4 : 3;
    uint32_t across[4];
    bool usable[4];
    for (uint32_t j = 0; j < k; j++) {
        across[j] = adjacency[c + j];
        usable[j] = across[j] < total && is_placed(mesh, polygons, across[j]);
    }
    auto polygon_across = [&](uint32_t j) {
        return across[j] < total ? mv_corner_polygon(mesh, across[j]) : kOpen;
    };
    double* uv = polygons[p].uv;
    if (quad) {
        if (usable[0] && usable[2]) {
            take_edge(mesh, polygons, uv, across[0], 1, 0);
            take_edge(mesh, polygons, uv, across[2], 3, 2);
            next[0] = polygon_across(1);
            next[1] = polygon_across(3);
        } else if (usable[1] && usable[3]) {
            take_edge(mesh, polygons, uv, across[1], 2, 1);
            take_edge(mesh, polygons, uv, across[3], 0, 3);
            next[0] = polygon_across(0);
            next[1] = polygon_across(2);
        } else {
            return false;
        }
    } else {
        uint32_t free_edge;
        if (usable[0] && usable[1]) {
            take_edge(mesh, polygons, uv, across[0], 1, 0);
            take_edge(mesh, polygons, uv, across[1], 2, 1);
            free_edge = 2;
        } else if (usable[0] && usable[2]) {
            take_edge(mesh, polygons, uv, across[0], 1, 0);
            take_edge(mesh, polygons, uv, across[2], 0, 2);
            free_edge = 1;
        } else if (usable[1] && usable[2]) {
            take_edge(mesh, polygons, uv, across[1], 2, 1);
            take_edge(mesh, polygons, uv, across[2], 0, 2);
            free_edge = 0;
        } else {
            return false;
        }
        uv[6] = (uv[0] + uv[4]) * 0.5;
        uv[7] = (uv[1] + uv[5]) * 0.5;
        next[0] = polygon_across(free_edge);
    }
    // Corners copied from two unrelated sides can cross; such a polygon is
    // left for the next solve instead.
    if (uv_is_bad(uv, quad)) {
        next[0] = next[1] = kOpen;
        return false;
    }
    polygons[p].island = island;
    return true;
}

} // namespace

void mv_abf_quad_place(double uv[8], uint32_t i, const double* angles, const double* ratios)
{
    const uint32_t before = (i + 3) % 4;
    const uint32_t after = (i + 1) % 4;
    const uint32_t far = (i + 2) % 4;
    double w = (ratios[before] + ratios[after]) / (ratios[i] + ratios[far]);
    double d[2] = {uv[2 * after] - uv[2 * i], uv[2 * after + 1] - uv[2 * i + 1]};
    double length = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    double s = length / ratios[i]; // UV length per ratio unit
    d[0] /= length;
    d[1] /= length;

    // Corner i-1 lies along the edge turned by the angle at i; corner i+2
    // along the reversed edge turned back by the angle at i+1.
    double turn[2];
    rotate(turn, d, angles[i]);
    double predicted_before[2] = {uv[2 * i] + s * ratios[before] * turn[0],
                                  uv[2 * i + 1] + s * ratios[before] * turn[1]};
    rotate(turn, d, -angles[after]);
    double predicted_far[2] = {uv[2 * after] - s * ratios[after] * turn[0],
                               uv[2 * after + 1] - s * ratios[after] * turn[1]};
    for (int k = 0; k < 2; k++) {
        uv[2 * before + k] = (predicted_before[k] * w + uv[2 * before + k]) / (1 + w);
        uv[2 * far + k] = (predicted_far[k] * w + uv[2 * far + k]) / (1 + w);
    }
}

bool mv_abf_corner_uv_sample(const MvMesh* mesh, const MvPolygon* polygons,
                             const MvStageAdjacency* adjacency, uint32_t corner,
                             double uv_sum[2], double* weight_sum, const double* angles,
                             const double* ratios)
{
    const uint32_t total = mv_corner_total(mesh);
    if (is_placed(mesh, polygons, corner)) {
        copy_uv(uv_sum, corner_uv(mesh, polygons, corner));
        *weight_sum = 1;
        return true;
    }
    const double* x;
    const double* y;
    double u[2], turn[2];
    const uint32_t c = corner;
    if (c >= mesh->quad_corners) {
        // From the far edge n -> p, the vertex lies along that edge reversed
        // and turned by the angle at n.
        uint32_t n = mv_corner_next(mesh, c);
        uint32_t p = mv_corner_prev(mesh, c);
        uint32_t o = adjacency[n];
        if (o < total && is_placed(mesh, polygons, o)) {
            double length = edge_direction(mesh, polygons, o, &x, &y, u);
            rotate(turn, u, angles[n]);
            double scale = ratios[c] / ratios[n] * length;
            double predicted[2] = {y[0] + scale * turn[0], y[1] + scale * turn[1]};
            double shortest = ratios[c] < ratios[p] ? ratios[c] : ratios[p];
            double w = ratios[n] / shortest;
            add_sample(uv_sum, weight_sum, predicted, w * w);
        }
        return false;
    }
    // Quad c = i, i+1, i+2, i+3: the two far edges each predict corner i.
    uint32_t i1 = mv_corner_next(mesh, c);
    uint32_t i2 = mv_corner_next(mesh, i1);
    uint32_t i3 = mv_corner_next(mesh, i2);
    uint32_t o = adjacency[i1];
    if (o < total && is_placed(mesh, polygons, o)) {
        double length = edge_direction(mesh, polygons, o, &x, &y, u);
        double rho = ratios[c] / ratios[i1];
        rotate(turn, u, angles[i1]);
        double predicted[2] = {y[0] + rho * length * turn[0], y[1] + rho * length * turn[1]};
        add_sample(uv_sum, weight_sum, predicted, 1 / (rho * rho));
    }
    o = adjacency[i2];
    if (o < total && is_placed(mesh, polygons, o)) {
        double length = edge_direction(mesh, polygons, o, &x, &y, u);
        double rho = ratios[i3] / ratios[i2];
        rotate(turn, u, -angles[i3]);
        double predicted[2] = {x[0] - rho * length * turn[0], x[1] - rho * length * turn[1]};
        add_sample(uv_sum, weight_sum, predicted, 1 / (rho * rho));
    }
    return false;
}

bool mv_abf_vertex_uv_average(const MvMesh* mesh, const MvPolygon* polygons,
                              const MvStageAdjacency* adjacency, uint32_t corner, double uv[2],
                              const double* angles, const double* ratios)
{
    const uint32_t total = mv_corner_total(mesh);
    double sum[2] = {0, 0};
    double weight = 0;
    // Round the vertex one way until the fan closes or opens, then, for an
    // open fan, the other way from the start. Links that never lead back are
    // no fan: the walks stop at the corner count.
    uint32_t c = corner;
    bool closed = false;
    for (uint32_t step = 0; step < total; step++) {
        if (mv_abf_corner_uv_sample(mesh, polygons, adjacency, c, sum, &weight, angles, ratios)) {
            copy_uv(uv, sum);
            return false;
        }
        uint32_t a = adjacency[c];
        if (a >= total)
            break;
        c = mv_corner_next(mesh, a);
        if (c == corner) {
            closed = true;
            break;
        }
    }
    if (!closed) {
        c = corner;
        for (uint32_t step = 0; step < total; step++) {
            c = adjacency[mv_corner_prev(mesh, c)];
            if (c >= total || c == corner)
                break;
            if (mv_abf_corner_uv_sample(mesh, polygons, adjacency, c, sum, &weight, angles,
                                        ratios)) {
                copy_uv(uv, sum);
                return false;
            }
        }
    }
    uv[0] = sum[0] / weight;
    uv[1] = sum[1] / weight;
    return true;
}

uint32_t mv_abf_quad_fill(const MvMesh* mesh, MvPolygon* polygons,
                          const MvStageAdjacency* adjacency, uint32_t polygon, int32_t island)
{
    uint32_t next[2];
    if (!fill_one(mesh, polygons, adjacency, polygon, island, next))
        return 0;
    // Side branches before the rest of the strip, as a recursion would take
    // them, but on an explicit stack: a long strip or a wide grid of pinned
    // quads must not exhaust the call stack. Every successful fill places a
    // polygon for good and pushes at most two entries.
    const uint64_t capacity = 2 * (uint64_t)mv_polygon_count(mesh) + 2;
    CScratch<uint32_t> stack(capacity);
    uint64_t top = 0;
    uint32_t filled = 1;
    auto push_next = [&]() {
        // The continuation goes under the branch, so the branch comes first.
        if (next[1] != kOpen && top < capacity)
            stack[top++] = next[1];
        if (next[0] != kOpen && top < capacity)
            stack[top++] = next[0];
    };
    push_next();
    while (top > 0) {
        uint32_t p = stack[--top];
        if (fill_one(mesh, polygons, adjacency, p, island, next)) {
            filled++;
            push_next();
        }
    }
    return filled;
}

uint32_t mv_abf_group_layout(const MvMesh* mesh, MvPolygon* polygons,
                             const MvStageAdjacency* adjacency, const double* angles,
                             const double* ratios, const double* edge_stress,
                             const double* corner_lengths, const uint32_t* list,
                             uint32_t count)
{
    const uint32_t total = mv_corner_total(mesh);
    CScratch<uint32_t> queue(total);
    uint64_t pushes = 0;
    // Once one polygon disagrees with its expected stress no new neighbours
    // are queued: the growth ends soon and the driver solves the rest again.
    bool growing = true;
    auto push_unplaced_neighbours = [&](uint32_t p) {
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        for (uint32_t c = first; c < first + k; c++) {
            uint32_t a = adjacency[c];
            if (a < total && !is_placed(mesh, polygons, a))
                queue[pushes++ % total] = a;
        }
    };

    int64_t remaining = count;
    int32_t island = MV_ISLAND_MARK;
    uint32_t result = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = list[i];
        if (polygons[p].island == MV_ISLAND_NONE)
            continue;
        remaining--;
        push_unplaced_neighbours(p);
        island = polygons[p].island;
        for (int k = 0; k < 8; k++)
            if (!std::isfinite(polygons[p].uv[k]))
                return 0;
    }

    for (uint64_t r = 0; r < pushes; r++) {
        uint32_t c = queue[r % total];
        uint32_t q = mv_corner_polygon(mesh, c);
        uint32_t across = adjacency[c];
        if (polygons[q].island != MV_ISLAND_NONE || across >= total ||
            !is_placed(mesh, polygons, across))
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, q);
        uint32_t i = c - first;
        bool quad = mv_polygon_is_quad(mesh, q);
        uint32_t k = quad ? 4 : 3;
        double* uv = polygons[q].uv;
        take_edge(mesh, polygons, uv, across, (i + 1) % k, i);
        if (quad) {
            uint32_t i2 = (i + 2) % 4;
            uint32_t i3 = (i + 3) % 4;
            bool e2 = mv_abf_vertex_uv_average(mesh, polygons, adjacency, first + i2, &uv[2 * i2],
                                               angles, ratios);
            bool e3 = mv_abf_vertex_uv_average(mesh, polygons, adjacency, first + i3, &uv[2 * i3],
                                               angles, ratios);
            if (e2 && e3)
                mv_abf_quad_place(uv, i, &angles[first], &ratios[first]);
        } else {
            uint32_t i2 = (i + 2) % 3;
            mv_abf_vertex_uv_average(mesh, polygons, adjacency, first + i2, &uv[2 * i2], angles,
                                     ratios);
            uv[6] = (uv[0] + uv[4]) * 0.5;
            uv[7] = (uv[1] + uv[5]) * 0.5;
        }
        if (!edges_match_stress(uv, first, k, edge_stress, corner_lengths,
                                quad ? kQuadTolerance : kTriangleTolerance)) {
            growing = false;
            continue;
        }
        if (growing)
            push_unplaced_neighbours(q);
        polygons[q].island = island;
        result = 2;
        remaining--;
        // The polygon that completes the region is tested like every other:
        // a bad last polygon must not report the region as placed.
        if (uv_is_bad(uv, quad))
            return 0;
    }
    return remaining == 0 ? 1 : result;
}
