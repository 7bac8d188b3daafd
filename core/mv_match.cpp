// MATCH: many islands are roughly triangular (a single triangle, a fan, a
// wedge), and their axis-aligned box is half empty, the emptiness in one
// corner. Island by island from the largest box down, MATCH looks for an
// empty corner of an earlier, larger island's box that a smaller
// triangular island fits into, and moves it there: its polygons join the
// larger island, turned by a multiple of a quarter turn so that the two
// hypotenuses face each other. The packer then places the pair as one box.
//
// The empty corners come from the convex hull of each island's outline: a
// hull edge that runs past box corner q cuts off the triangle between its
// line and the corner, described by the line's two intercepts on the
// corner's axes. The holes wait in a table indexed by their two leg
// lengths on a geometric scale (ratio 0.9 from the largest island side L
// down), so that a fitting hole is found in a few neighbouring cells.
//
//   box corner  point                rotation (cos, sin)
//   0           (min u, min v)       (1, 0)
//   1           (max u, min v)       (0, 1)
//   2           (max u, max v)       (-1, 0)
//   3           (min u, max v)       (0, -1)
//   seen from corner c a point p has (a, b) = R_c^-1 (p - point_c), both
//   non-negative inside the box.
//
// The packer keeps its gap between boxes only, so a move must keep one
// inside the box: the moved island stays at least the spacing it is given
// away from the target's polygons and from every island moved into the
// target before. Each distance is bounded from below by the gaps between
// the point sets' projections on a few directions (the polygons lie in the
// convex hulls of their corners, so any direction's gap is a lower bound),
// and the target's record keeps the least distance a move left. A move
// that keeps less is not made, like one whose box does not fit.
//
// What holds on return: a moved island's polygons carry the target's id and
// lie, turned by quarter turns only (no polygon flips), inside the target's
// box in its empty corner; the moved record is invalid and its area is
// added to the target's; no box changes; the island adjacency is untouched
// (a moved island stays a separate piece of it). The log, when given, holds
// every move, so that the pipeline can take them back.
#include "mv_internal.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kCells = 128;
constexpr uint32_t kEmpty = 0xFFFFFFFFu;
constexpr double kStep = 0.9;
// A hole's legs may differ by at most this factor.
constexpr double kLegRatio = 20.0;
// The search looks this many table steps away, both directions together.
constexpr uint32_t kSearchSteps = 8;

constexpr double kCornerCos[4] = {1, 0, -1, 0};
constexpr double kCornerSin[4] = {0, 1, 0, -1};

void corner_point(const MvIsland& record, uint32_t corner, double point[2])
{
    point[0] = record.min_u + (corner == 1 || corner == 2 ? record.size_u : 0.0);
    point[1] = record.min_v + (corner >= 2 ? record.size_v : 0.0);
}

double dims(const MvIsland& record, uint32_t axis)
{
    return axis == 0 ? record.size_u : record.size_v;
}

// The side of the box a hull edge p0 -> p1 runs past.
uint32_t edge_side(const MvOutlineNode* p0, const MvOutlineNode* p1)
{
    if (p0->u < p1->u)
        return p0->v > p1->v ? 0 : 1;
    return p0->v < p1->v ? 2 : 3;
}

// The intercepts of the edge's line on the axes of box corner `corner`:
// where it meets the a axis and the b axis. False unless both are finite
// and positive: an edge along an axis meets that axis nowhere.
bool intercepts(const MvIsland& record, uint32_t corner, const MvOutlineNode* p0,
                const MvOutlineNode* p1, double* x, double* y)
{
    double point[2];
    corner_point(record, corner, point);
    const double c = kCornerCos[corner], s = kCornerSin[corner];
    const double du0 = p0->u - point[0], dv0 = p0->v - point[1];
    const double du1 = p1->u - point[0], dv1 = p1->v - point[1];
    const double a0 = du0 * c + dv0 * s, b0 = dv0 * c - du0 * s;
    const double a1 = du1 * c + dv1 * s, b1 = dv1 * c - du1 * s;
    const double cross = a0 * b1 - a1 * b0;
    *x = cross / (b1 - b0);
    *y = cross / (a0 - a1);
    return std::isfinite(*x) && std::isfinite(*y) && *x > 0 && *y > 0;
}

// The quarter turn and shift of a move: box corner (source side + 2) mod 4
// of the source lands on box corner target_corner of the target.
struct MoveFrame {
    double pt[2], ps[2];
    double ct, st, cs, ss;

    MoveFrame(const MvIsland* records, uint32_t target, uint32_t target_corner, uint32_t source,
              uint32_t source_side)
    {
        const uint32_t source_corner = (source_side + 2) % 4;
        corner_point(records[target], target_corner, pt);
        corner_point(records[source], source_corner, ps);
        ct = kCornerCos[target_corner];
        st = kCornerSin[target_corner];
        cs = kCornerCos[source_corner];
        ss = kCornerSin[source_corner];
    }
    // A direction turned as the move turns the island.
    void turn(const double d[2], double out[2]) const
    {
        const double a = d[0] * cs + d[1] * ss, b = d[1] * cs - d[0] * ss;
        out[0] = ct * a - st * b;
        out[1] = st * a + ct * b;
    }
    void move(const double p[2], double out[2]) const
    {
        const double d[2] = {p[0] - ps[0], p[1] - ps[1]};
        turn(d, out);
        out[0] += pt[0];
        out[1] += pt[1];
    }
};

// Projections of a point set on the directions a move's distance is
// measured along: the moved island's hypotenuse normal as turned, the two
// diagonals and the two axes.
constexpr uint32_t kAxes = 5;

struct Extent {
    double axis[kAxes][2];
    double lo[kAxes], hi[kAxes];

    explicit Extent(const double normal[2])
    {
        const double h = std::sqrt(0.5);
        const double axes[kAxes][2] = {{normal[0], normal[1]}, {h, h}, {h, -h}, {1, 0}, {0, 1}};
        for (uint32_t k = 0; k < kAxes; k++) {
            axis[k][0] = axes[k][0];
            axis[k][1] = axes[k][1];
            lo[k] = HUGE_VAL;
            hi[k] = -HUGE_VAL;
        }
    }
    void add(const double p[2])
    {
        for (uint32_t k = 0; k < kAxes; k++) {
            const double x = p[0] * axis[k][0] + p[1] * axis[k][1];
            lo[k] = std::fmin(lo[k], x);
            hi[k] = std::fmax(hi[k], x);
        }
    }
};

// The least distance between the point sets of two extents is at least the
// gap between their projections on any one direction; the largest such gap
// (at most 0 when the sets overlap on every direction).
double extent_gap(const Extent& a, const Extent& b)
{
    double gap = -HUGE_VAL;
    for (uint32_t k = 0; k < kAxes; k++)
        gap = std::fmax(gap, std::fmax(b.lo[k] - a.hi[k], a.lo[k] - b.hi[k]));
    return gap;
}

// Table steps: the number of i >= first with largest x 0.9^i > length, at
// most limit.
uint32_t table_steps(double largest, double length, uint32_t first, uint32_t limit)
{
    uint32_t count = 0;
    double size = largest * std::pow(kStep, first);
    while (count < limit && size > length) {
        count++;
        size *= kStep;
    }
    return count;
}

// Makes room for needed entries of a log array, doubling.
template <typename T>
void log_reserve(T** data, uint32_t* room, uint64_t needed)
{
    if (needed <= *room)
        return;
    uint64_t size = std::max<uint64_t>({needed, 2 * (uint64_t)*room, 64});
    *data = (T*)c_mem_realloc(*data, size * sizeof(T), __FILE__, __LINE__);
    *room = (uint32_t)size;
}

} // namespace

bool mv_match_island_compare(uint32_t a, uint32_t b, void* user)
{
    const MvIsland* records = static_cast<const MvIsland*>(user);
    return records[b].box_area > records[a].box_area;
}

void mv_match_island_transform(MvPolygon* polygons, MvIsland* records, uint32_t target,
                               uint32_t target_corner, uint32_t source, uint32_t source_side,
                               const uint32_t* source_polygons, uint32_t count)
{
    const MoveFrame frame(records, target, target_corner, source, source_side);
    for (uint32_t i = 0; i < count; i++) {
        MvPolygon& polygon = polygons[source_polygons[i]];
        polygon.island = (int32_t)target;
        for (uint32_t k = 0; k < 4; k++)
            frame.move(&polygon.uv[2 * k], &polygon.uv[2 * k]);
    }
    records[source].valid = false;
    records[target].polygon_area += records[source].polygon_area;
}

void mv_match_undo(MvPolygon* polygons, MvIsland* records, MvMatchLog* log)
{
    for (uint32_t i = log->move_count; i-- > 0;) {
        const MvMatchMove& move = log->moves[i];
        records[move.source].valid = true;
        records[move.target].polygon_area = move.target_area;
        records[move.target].inner_gap = move.target_gap;
    }
    for (uint32_t i = 0; i < log->polygon_count; i++)
        polygons[log->polygon[i]] = log->before[i];
    log->move_count = 0;
    log->polygon_count = 0;
}

void mv_match_log_free(MvMatchLog* log)
{
    c_mem_free(log->polygon, __FILE__, __LINE__);
    c_mem_free(log->before, __FILE__, __LINE__);
    c_mem_free(log->moves, __FILE__, __LINE__);
    *log = {};
}

void mv_match_islands(const MvMesh* mesh, MvPolygon* polygons, MvIsland* records,
                      uint32_t island_count, double spacing, const MvIslandAdjacency* adjacency,
                      MvMatchLog* log)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    if (island_count == 0 || total == 0 || records == nullptr)
        return;
    MvLinks links = adjacency != nullptr ? MvLinks(adjacency) : MvLinks(mesh->neighbour);
    const double s = spacing;

    uint32_t* order = c_sort_indices(island_count, mv_match_island_compare, records);
    CScratch<MvOutlineNode> nodes(total);
    CScratch<uint32_t> table((uint64_t)kCells * kCells, kEmpty);
    CScratch<uint32_t> link(4 * (uint64_t)island_count, kEmpty);

    // The polygons of each island, once: counts, then offsets.
    CScratch<uint32_t> first(island_count + 1, 0u);
    CScratch<uint32_t> members(polygon_count);
    for (uint32_t p = 0; p < polygon_count; p++) {
        int32_t id = polygons[p].island;
        if (id > 0 && (uint32_t)id < island_count)
            first[(uint32_t)id + 1]++;
    }
    for (uint32_t i = 0; i < island_count; i++)
        first[i + 1] += first[i];
    {
        CScratch<uint32_t> fill(island_count);
        for (uint32_t i = 0; i < island_count; i++)
            fill[i] = first[i];
        for (uint32_t p = 0; p < polygon_count; p++) {
            int32_t id = polygons[p].island;
            if (id > 0 && (uint32_t)id < island_count)
                members[fill[(uint32_t)id]++] = p;
        }
    }

    const uint32_t quad_polygons = mesh->quad_corners / 4;
    // The corners of an island's polygons, where a move would put them.
    auto add_points = [&](Extent* extent, uint32_t island, const MoveFrame* frame) {
        for (uint32_t i = first[island]; i < first[island + 1]; i++) {
            const MvPolygon& polygon = polygons[members[i]];
            const uint32_t corners = members[i] < quad_polygons ? 4 : 3;
            for (uint32_t k = 0; k < corners; k++) {
                double point[2] = {polygon.uv[2 * k], polygon.uv[2 * k + 1]};
                if (frame != nullptr)
                    frame->move(point, point);
                extent->add(point);
            }
        }
    };
    // The islands moved into each island, as a list through nested_next.
    CScratch<uint32_t> nested_head(island_count, kEmpty);
    CScratch<uint32_t> nested_next(island_count, kEmpty);
    // How far island t, its hypotenuse running p0 -> p1, would stay from
    // island k's polygons and from the islands already moved into k after
    // the move into corner e, from below.
    auto move_gap = [&](uint32_t t, uint32_t q, uint32_t k, uint32_t e, const MvOutlineNode* p0,
                        const MvOutlineNode* p1) {
        const MoveFrame frame(records, k, e, t, q);
        const double du = p1->u - p0->u, dv = p1->v - p0->v, length = std::hypot(du, dv);
        const double normal[2] = {length > 0.0 ? -dv / length : 1.0,
                                  length > 0.0 ? du / length : 0.0};
        double turned[2];
        frame.turn(normal, turned);
        Extent moved(turned);
        add_points(&moved, t, &frame);
        double gap = HUGE_VAL;
        for (uint32_t i = k; i != kEmpty; i = i == k ? nested_head[k] : nested_next[i]) {
            Extent there(turned);
            add_points(&there, i, nullptr);
            gap = std::fmin(gap, extent_gap(moved, there));
        }
        return gap;
    };
    auto move = [&](uint32_t t, uint32_t q, uint32_t k, uint32_t e, double gap) {
        const uint32_t count = first[t + 1] - first[t];
        if (log != nullptr) {
            const uint64_t needed = (uint64_t)log->polygon_count + count;
            uint32_t room = log->polygon_room;
            log_reserve(&log->polygon, &room, needed);
            log_reserve(&log->before, &log->polygon_room, needed);
            for (uint32_t i = 0; i < count; i++) {
                log->polygon[log->polygon_count + i] = members[first[t] + i];
                log->before[log->polygon_count + i] = polygons[members[first[t] + i]];
            }
            log->polygon_count += count;
            log_reserve(&log->moves, &log->move_room, (uint64_t)log->move_count + 1);
            log->moves[log->move_count++] = {t, k, records[k].polygon_area, records[k].inner_gap};
        }
        mv_match_island_transform(polygons, records, k, e, t, q, &members[first[t]], count);
        nested_next[t] = nested_head[k];
        nested_head[k] = t;
        records[k].inner_gap = records[k].inner_gap > 0.0 ? std::fmin(records[k].inner_gap, gap)
                                                          : gap;
    };

    double largest = 0;
    for (uint32_t i = 1; i < island_count; i++)
        if (records[i].valid)
            largest = std::fmax(largest, std::fmax(records[i].size_u, records[i].size_v));
    const double L = largest;

    for (uint32_t o = 0; o < island_count; o++) {
        const uint32_t t = order[o];
        MvIsland& record = records[t];
        if (t == 0 || !record.valid || record.start_corner >= total)
            continue;
        uint32_t n = mv_island_outline_build(mesh, polygons, nodes.get(), total,
                                             record.start_corner, links);
        if (n == 0)
            continue;
        const uint32_t outline_count = n;
        MvOutlineNode* hull = mv_outline_convex_hull(nodes.get(), &n);

        // The best hull edge per side: the one that cuts off the largest
        // corner of the box, legs not too unequal. Only edges the hull kept
        // whole from the outline count (the last node's successor is node 0).
        const MvOutlineNode* best[4][2] = {};
        double score[4] = {0, 0, 0, 0};
        const MvOutlineNode* p0 = hull;
        for (uint32_t i = 0; i < n; i++, p0 = p0->next) {
            const MvOutlineNode* p1 = p0->next;
            const uint32_t index = (uint32_t)(p0 - nodes.get());
            if (p1 != &nodes[(index + 1) % outline_count])
                continue;
            const uint32_t q = edge_side(p0, p1);
            double x, y;
            if (!intercepts(record, q, p0, p1, &x, &y))
                continue;
            x = std::fmin(x + s, L);
            y = std::fmin(y + s, L);
            if (x * y > score[q] && x < kLegRatio * y && y < kLegRatio * x) {
                best[q][0] = p0;
                best[q][1] = p1;
                score[q] = x * y;
            }
        }

        // Search a larger island's hole for this island's full corner, the
        // one opposite each empty corner.
        bool found = false;
        for (uint32_t q = 0; q < 4 && !found; q++) {
            if (best[q][0] == nullptr)
                continue;
            double x, y;
            if (!intercepts(record, (q + 2) % 4, best[q][0], best[q][1], &x, &y))
                continue;
            x = std::fmin(x - s, L);
            y = std::fmin(y - s, L);
            if (!(record.box_area > x * y / 2 && x < L && y < L))
                continue;
            const uint32_t bx = table_steps(L, x, 1, kCells - 1);
            const uint32_t by = table_steps(L, y, 1, kCells - 1);
            for (uint32_t d = 0; d < kSearchSteps && !found; d++) {
                for (uint32_t j = 0; j <= d && !found; j++) {
                    if (!(bx > d - j && by > j))
                        continue;
                    uint32_t& head = table[(uint64_t)(by - j) * kCells + (bx - (d - j))];
                    while (head != kEmpty && !found) {
                        const uint32_t entry = head;
                        head = link[entry];
                        const uint32_t k = entry / 4, e = entry % 4;
                        if (!records[k].valid)
                            continue; // moved away meanwhile
                        found = true;
                        // The hole's box side must hold this island's box,
                        // and the island must stay the spacing away from
                        // what the box holds.
                        if (dims(record, q % 2) <= dims(records[k], e % 2) &&
                            dims(record, (q + 1) % 2) <= dims(records[k], (e + 1) % 2)) {
                            const double gap = move_gap(t, q, k, e, best[q][0], best[q][1]);
                            if (gap >= s)
                                move(t, q, k, e, gap);
                        }
                    }
                }
            }
        }
        if (found)
            continue;

        // Nothing found: offer this island's own empty corners.
        for (uint32_t q = 0; q < 4; q++) {
            if (best[q][0] == nullptr)
                continue;
            double x, y;
            if (!intercepts(record, q, best[q][0], best[q][1], &x, &y))
                continue;
            x = std::fmin(x + s, L);
            y = std::fmin(y + s, L);
            if (!(x < kLegRatio * y && y < kLegRatio * x))
                continue;
            x -= 3 * s;
            y -= 3 * s;
            const uint32_t bx = table_steps(L, x, 0, kCells);
            const uint32_t by = table_steps(L, y, 0, kCells);
            if (bx < kCells && by < kCells) {
                uint32_t& head = table[(uint64_t)by * kCells + bx];
                link[4 * (uint64_t)t + q] = head;
                head = 4 * t + q;
            }
        }
    }
    c_mem_free(order, __FILE__, __LINE__);
}
