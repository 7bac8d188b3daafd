// COLLIDE: repairs islands whose UV layout overlaps itself. Runs once, after
// SCALE. For every island it walks each border loop of the island adjacency
// and looks for two kinds of fold:
//   at a vertex   the polygons round a border vertex turn past the border
//                 edge that leaves it and come back (they overlap across
//                 the border);
//   crossing      a border edge crosses another, non-adjacent border edge of
//                 the same loop.
// For each fold it traces the straight UV segment of the offending border
// edge through the island's polygons, marking the outline nodes the trace
// passes and the quad edges it crosses. The crossed edges are made dear to
// cut, the border between the marked nodes is seeded, and the seam search
// cuts the island apart between them. Every island that falls apart keeps
// its id for the last part found; the other parts get fresh ids from the
// island counter. The same border corner is then examined again, as long as
// each pass cuts more edges and at most kMaxRetries times.
//
// When it returns: the island adjacency is cut only along seams of the seam
// search (both sides of every edge) and stays mutual; every island is one
// connected piece of it; islands without a fold are untouched; polygons of
// island 0 (set-aside clones) are never looked at. The answer counts the
// border loops whose fold could not be cut; the pipeline reports them when
// validating.
//
// Corner states (one byte per corner):
//   free     a border corner that starts an examination
//   traced   an outline node where a trace started or that a trace passed
//   crossed  a corner of a quad edge that a trace crossed
//   done     examined without a fold, or a corner of island 0
#include "mv_internal.h"

#include <algorithm>
#include <cmath>

namespace {

using State = MvCollideState;

// A trace gives up after this many polygon steps.
constexpr uint32_t kTraceSteps = 10000;
// Re-examinations of one border corner after cuts; each one must cut more.
constexpr uint32_t kMaxRetries = 64;
// Seam costs of traced edges are multiplied by this, so that the seams
// avoid the edges a fold runs across.
constexpr double kTracedCostFactor = 1000.0;
// Start factors of the seeding: a fold vertex is a very cheap place to start.
constexpr double kFoldSeedScale = 0.05;
constexpr double kStretchSeedScale = 1.0;
// The price of an edge that must never be cut (same as the seam search's).
constexpr double kForbidden = 1e11;

const double* corner_uv(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner)
{
    return &polygons[mv_corner_polygon(mesh, corner)].uv[2 * mv_corner_index(mesh, corner)];
}

struct Point {
    double p[2];
};
Point node_uv(const MvOutlineNode& node)
{
    return {{node.u, node.v}};
}

// (b - a) x (q - a): negative when q lies on the right of a -> b.
double side(const double a[2], const double b[2], const double q[2])
{
    return (b[0] - a[0]) * (q[1] - a[1]) - (b[1] - a[1]) * (q[0] - a[0]);
}

// The seam price of the corner's edge at the given factor: weight x length x
// factor, never negative; an inner edge of a split input polygon is never cut.
double edge_price(const MvMesh* mesh, const double* lengths, const MvEdgeClass* edge_classes,
                  uint32_t corner, double factor)
{
    if (mesh->edge_flag[corner] == MvEdgeFlag::split_inner)
        return kForbidden;
    double weight = edge_classes != nullptr ? mv_seam_class_weight(edge_classes[corner]) : 1.0;
    double price = weight * lengths[corner] * factor;
    return price < 0 ? 0 : price;
}

bool polygon_has_vertex(const MvMesh* mesh, uint32_t polygon, uint32_t vertex)
{
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    uint32_t n = mv_polygon_corner_count(mesh, polygon);
    for (uint32_t k = 0; k < n; k++)
        if (mesh->corner_vertex[first + k] == vertex)
            return true;
    return false;
}

// True when p lies on no edge's right side of the polygon (its UV corners
// in winding order).
bool polygon_contains(const MvMesh* mesh, const MvPolygon* polygons, uint32_t polygon,
                      const double p[2])
{
    uint32_t n = mv_polygon_corner_count(mesh, polygon);
    const double* uv = polygons[polygon].uv;
    for (uint32_t k = 0; k < n; k++)
        if (side(&uv[2 * k], &uv[2 * ((k + 1) % n)], p) < 0)
            return false;
    return true;
}

// Every corner of the listed polygons.
template <typename Visit>
void for_each_corner(const MvMesh* mesh, const uint32_t* list, uint32_t count, Visit visit)
{
    for (uint32_t i = 0; i < count; i++) {
        uint32_t first = mv_polygon_first_corner(mesh, list[i]);
        uint32_t n = mv_polygon_corner_count(mesh, list[i]);
        for (uint32_t c = first; c < first + n; c++)
            visit(c);
    }
}

uint32_t open_corners(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                      const uint32_t* list, uint32_t count)
{
    uint32_t open = 0;
    for_each_corner(mesh, list, count, [&](uint32_t c) { open += adjacency[c] == MV_LINK_OPEN; });
    return open;
}

// Gives every part of the island of list[0] (cut by the seam search) its own
// id: the parts are found in list order, the first ones get fresh ids from
// the counter and the last keeps the old id. Answers the number of parts.
uint32_t island_split(const MvMesh* mesh, MvPolygon* polygons,
                      const MvIslandAdjacency* adjacency, const uint32_t* list, uint32_t count,
                      uint32_t* part, uint32_t* island_counter)
{
    const int32_t old = polygons[list[0]].island;
    uint32_t parts = 0;
    uint32_t last_count = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t q = list[i];
        if (polygons[q].island != old)
            continue;
        MvPolygonList found{part, 1};
        part[0] = q;
        mv_flood_fill(mesh, polygons, adjacency, q, mv_flood_collect, &found);
        const int32_t id = (int32_t)*island_counter;
        for (uint32_t k = 0; k < found.count; k++)
            polygons[part[k]].island = id;
        (*island_counter)++;
        parts++;
        last_count = found.count;
    }
    // The last part found is still in part: it takes the old id back.
    for (uint32_t k = 0; k < last_count; k++)
        polygons[part[k]].island = old;
    if (parts > 0)
        (*island_counter)--;
    return parts;
}

// Outlines with fewer nodes are searched for crossings pair by pair.
constexpr uint32_t kDirectCross = 64;

// The UV box of outline edge i (node i to the next); fmin and fmax pass over
// a NaN end.
struct EdgeBox {
    double lo[2];
    double hi[2];
};
EdgeBox edge_box(const MvOutlineNode* nodes, uint32_t count, uint32_t i)
{
    const Point a = node_uv(nodes[i]);
    const Point b = node_uv(nodes[(i + 1) % count]);
    return {{std::fmin(a.p[0], b.p[0]), std::fmin(a.p[1], b.p[1])},
            {std::fmax(a.p[0], b.p[0]), std::fmax(a.p[1], b.p[1])}};
}

// Boxes that cannot hold a common point (NaN compares as overlapping).
bool boxes_apart(const EdgeBox& a, const EdgeBox& c)
{
    return c.hi[0] < a.lo[0] || c.lo[0] > a.hi[0] || c.hi[1] < a.lo[1] || c.lo[1] > a.hi[1];
}

// Outline edge i crosses edge k, which starts on i's left.
bool edge_crosses(const MvOutlineNode* nodes, uint32_t count, uint32_t i, uint32_t k)
{
    const Point a = node_uv(nodes[i]);
    const Point b = node_uv(nodes[(i + 1) % count]);
    const Point c = node_uv(nodes[k]);
    const Point d = node_uv(nodes[(k + 1) % count]);
    return c_segments_cross2d(a.p, b.p, c.p, d.p) != 0 && side(a.p, b.p, c.p) > 0;
}

// Pairs (i, k) of crossing outline edges (edge_crosses), two entries each;
// pairs is freed with c_mem_free.
struct CrossingList {
    uint32_t* pairs;
    uint64_t count;
};

// Every pair of outline edges that share no node and whose boxes are not
// apart, each pair once, as the n^2 scan would see them but in about
// n log n for outlines whose edges are short against the island: the boxes
// are sorted by their low end along the longer side of the outline's box and
// swept, each meeting only the boxes that start before it ends. Boxes with a
// NaN side overlap everything and meet every edge directly.
template <typename Visit>
void near_edge_pairs(uint32_t count, const EdgeBox* boxes,
                     const uint32_t* sorted, uint32_t sorted_count, const uint32_t* wild,
                     uint32_t wild_count, uint32_t axis, Visit visit)
{
    auto apart_in_ring = [&](uint32_t e, uint32_t f) {
        return e != f && (e + 1) % count != f && (f + 1) % count != e;
    };
    for (uint32_t a = 0; a < sorted_count; a++) {
        const uint32_t e = sorted[a];
        for (uint32_t b = a + 1; b < sorted_count; b++) {
            const uint32_t f = sorted[b];
            if (boxes[f].lo[axis] > boxes[e].hi[axis])
                break;
            if (apart_in_ring(e, f) && !boxes_apart(boxes[e], boxes[f]))
                visit(e, f);
        }
    }
    for (uint32_t w = 0; w < wild_count; w++)
        for (uint32_t f = 0; f < count; f++) {
            const uint32_t e = wild[w];
            // A pair of two wild edges is met from the later one only.
            const bool f_wild = std::binary_search(wild, wild + wild_count, f);
            if ((f_wild && f >= e) || !apart_in_ring(e, f) || boxes_apart(boxes[e], boxes[f]))
                continue;
            visit(e, f);
        }
}

CrossingList outline_crossings(const MvOutlineNode* nodes, uint32_t count)
{
    CScratch<EdgeBox> boxes(count);
    CScratch<uint32_t> sorted(count);
    CScratch<uint32_t> wild(count);
    uint32_t sorted_count = 0, wild_count = 0;
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (uint32_t i = 0; i < count; i++) {
        boxes[i] = edge_box(nodes, count, i);
        const EdgeBox& b = boxes[i];
        if (std::isnan(b.lo[0]) || std::isnan(b.lo[1]) || std::isnan(b.hi[0]) ||
            std::isnan(b.hi[1])) {
            wild[wild_count++] = i;
            continue;
        }
        sorted[sorted_count++] = i;
        for (uint32_t a = 0; a < 2; a++) {
            lo[a] = std::fmin(lo[a], b.lo[a]);
            hi[a] = std::fmax(hi[a], b.hi[a]);
        }
    }
    const uint32_t axis = hi[1] - lo[1] > hi[0] - lo[0] ? 1 : 0;
    std::sort(sorted.get(), sorted.get() + sorted_count, [&](uint32_t a, uint32_t b) {
        if (boxes[a].lo[axis] != boxes[b].lo[axis])
            return boxes[a].lo[axis] < boxes[b].lo[axis];
        return a < b;
    });
    // Count, then fill: crossings are rare, but a badly folded outline may
    // have many.
    uint64_t total = 0;
    auto count_pair = [&](uint32_t e, uint32_t f) {
        total += edge_crosses(nodes, count, e, f);
        total += edge_crosses(nodes, count, f, e);
    };
    near_edge_pairs(count, boxes.get(), sorted.get(), sorted_count, wild.get(),
                    wild_count, axis, count_pair);
    CScratch<uint32_t> pairs(2 * total);
    uint64_t filled = 0;
    auto fill_pair = [&](uint32_t e, uint32_t f) {
        if (edge_crosses(nodes, count, e, f)) {
            pairs[2 * filled] = e;
            pairs[2 * filled + 1] = f;
            filled++;
        }
        if (edge_crosses(nodes, count, f, e)) {
            pairs[2 * filled] = f;
            pairs[2 * filled + 1] = e;
            filled++;
        }
    };
    near_edge_pairs(count, boxes.get(), sorted.get(), sorted_count, wild.get(),
                    wild_count, axis, fill_pair);
    return {pairs.release(), filled};
}

} // namespace

uint32_t mv_line_next_polygon(const MvMesh* mesh, const MvPolygon* polygons, MvLinks adjacency,
                              uint32_t polygon, const double a[2], const double b[2],
                              MvCollideState* state)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t n = mv_polygon_corner_count(mesh, polygon);
    const uint32_t first = mv_polygon_first_corner(mesh, polygon);
    const double* uv = polygons[polygon].uv;
    bool right[4];
    for (uint32_t k = 0; k < n; k++)
        right[k] = (uv[2 * k] - a[0]) * (b[1] - a[1]) - (uv[2 * k + 1] - a[1]) * (b[0] - a[0]) > 0;
    for (uint32_t k = 0; k < n; k++) {
        if (!right[k] || right[(k + 1) % n])
            continue;
        uint32_t across = adjacency[first + k];
        if (across >= total)
            return MV_LINK_OPEN;
        if (n == 4) {
            state[across] = State::crossed;
            state[first + k] = State::crossed;
        }
        return mv_corner_polygon(mesh, across);
    }
    return MV_LINK_OPEN;
}

void mv_line_trace(const MvMesh* mesh, const MvPolygon* polygons, MvLinks adjacency,
                   const MvOutlineNode* nodes, uint32_t count, uint32_t node,
                   uint32_t start_polygon, MvCollideState* state)
{
    if (count == 0 || node >= count || start_polygon >= mv_polygon_count(mesh))
        return;
    state[nodes[node].corner] = State::traced;
    uint32_t origin = node;
    uint32_t target = (node + 1) % count;
    uint32_t passed = 0;
    uint32_t p = start_polygon;
    for (uint32_t step = 0; step < kTraceSteps; step++) {
        if (polygon_has_vertex(mesh, p, mesh->corner_vertex[nodes[target].corner]))
            return;
        // A target inside the current polygon is passed: the segment goes on
        // towards the following node.
        while (polygon_contains(mesh, polygons, p, node_uv(nodes[target]).p)) {
            origin = target;
            state[nodes[target].corner] = State::traced;
            target = (target + 1) % count;
            if (++passed > count)
                return;
            if (polygon_has_vertex(mesh, p, mesh->corner_vertex[nodes[target].corner]))
                return;
        }
        p = mv_line_next_polygon(mesh, polygons, adjacency, p, node_uv(nodes[origin]).p,
                                 node_uv(nodes[target]).p, state);
        if (p == MV_LINK_OPEN)
            return;
    }
}

bool mv_outline_edge_inside(const MvMesh* mesh, const MvPolygon* polygons, MvLinks adjacency,
                            const MvOutlineNode* nodes, uint32_t count, MvCollideState* state,
                            uint32_t node)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t c = nodes[node].corner;
    const double* p0 = corner_uv(mesh, polygons, c);
    const double* p1 = corner_uv(mesh, polygons, mv_corner_next(mesh, c));
    uint32_t y = adjacency[mv_corner_prev(mesh, c)];
    // Round c's vertex from the inside: the far ends of the fan's edges lie
    // left of the border edge, may pass to its right once (a reflex
    // vertex), and must not come back.
    bool expect_right = false;
    uint32_t switches = 0;
    for (uint32_t step = 0; step < total && y < total; step++) {
        uint32_t before = mv_corner_prev(mesh, y);
        // A fan edge along the border edge's line is on neither side: round
        // a slit whose two sides coincide in UV the last fan edge lies on the
        // border edge itself, and that is no fold.
        const double turn = side(p0, p1, corner_uv(mesh, polygons, before));
        bool right = turn < 0;
        if (turn != 0 && right != expect_right) {
            if (switches == 1) {
                mv_line_trace(mesh, polygons, adjacency, nodes, count, node,
                              mv_corner_polygon(mesh, y), state);
                return true;
            }
            switches = 1;
            expect_right = !expect_right;
        }
        y = adjacency[before];
    }
    return false;
}

bool mv_outline_self_cross(const MvMesh* mesh, const MvPolygon* polygons, MvLinks adjacency,
                           const MvOutlineNode* nodes, uint32_t count, MvCollideState* state)
{
    if (count <= 3)
        return false;
    // Traces read no marks, and the two kinds they write never fall on one
    // corner (traced on border corners, crossed on linked ones), so the
    // crossings may be traced in any order.
    if (count < kDirectCross) {
        bool found = false;
        for (uint32_t i = 0; i < count; i++) {
            const EdgeBox a = edge_box(nodes, count, i);
            for (uint32_t j = 3; j < count; j++) {
                uint32_t k = (i + j - 1) % count;
                if (boxes_apart(a, edge_box(nodes, count, k)) ||
                    !edge_crosses(nodes, count, i, k))
                    continue;
                mv_line_trace(mesh, polygons, adjacency, nodes, count, i,
                              mv_corner_polygon(mesh, nodes[k].corner), state);
                found = true;
            }
        }
        return found;
    }
    CrossingList crossings = outline_crossings(nodes, count);
    for (uint64_t n = 0; n < crossings.count; n++) {
        const uint32_t i = crossings.pairs[2 * n], k = crossings.pairs[2 * n + 1];
        mv_line_trace(mesh, polygons, adjacency, nodes, count, i,
                      mv_corner_polygon(mesh, nodes[k].corner), state);
    }
    c_mem_free(crossings.pairs, __FILE__, __LINE__);
    return crossings.count > 0;
}

uint32_t mv_collide(const MvMesh* mesh, MvPolygon* polygons, const double* normals,
                    const double* lengths, const double* angles, MvIslandAdjacency* adjacency,
                    const MvEdgeClass* edge_classes, uint32_t* island_counter)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    if (total == 0)
        return 0;

    MvSeamContext context{};
    mv_seam_connect_init(mesh, &context, lengths, edge_classes);
    CScratch<uint32_t> list(polygon_count);
    CScratch<uint32_t> part(polygon_count);
    CScratch<MvOutlineNode> nodes(total);
    CScratch<State> state(total, State::free);
    for (uint32_t c = 0; c < total; c++)
        if (polygons[mv_corner_polygon(mesh, c)].island <= MV_ISLAND_CLONE)
            state[c] = State::done; // set-aside clones, or no island at all

    // Puts the seam price of the crossed corners of the list back.
    auto restore = [&](uint32_t count) {
        for_each_corner(mesh, list.get(), count, [&](uint32_t x) {
            if (state[x] == State::crossed)
                context.edge_cost[x] = edge_price(mesh, lengths, edge_classes, x, 1.0);
        });
    };

    uint32_t folded = 0;
    for (uint32_t c = 0; c < total; c++) {
        for (uint32_t retry = 0; adjacency[c] == MV_LINK_OPEN && state[c] == State::free;
             retry++) {
            MvPolygonList island{list.get(), 1};
            list[0] = mv_corner_polygon(mesh, c);
            mv_flood_fill(mesh, polygons, adjacency, list[0], mv_flood_collect, &island);
            const uint32_t count = island.count;
            const uint32_t n =
                mv_island_outline_build(mesh, polygons, nodes.get(), total, c, adjacency);
            if (n == 0) {
                state[c] = State::done; // a border that does not close: not manifold
                break;
            }
            auto outline_done = [&]() {
                for (uint32_t i = 0; i < n; i++)
                    state[nodes[i].corner] = State::done;
            };
            mv_seam_connect_reset(mesh, list.get(), count, &context);

            bool cut = false;
            for (uint32_t i = 0; i < n; i++) {
                if (!mv_outline_edge_inside(mesh, polygons, adjacency, nodes.get(), n,
                                            state.get(), i))
                    continue;
                mv_seam_path_search(mesh, &context, normals, angles, adjacency,
                                    nodes[(i + n - 1) % n].corner, nodes[i].corner, 0,
                                    kFoldSeedScale);
                cut = true;
            }
            bool crossed =
                mv_outline_self_cross(mesh, polygons, adjacency, nodes.get(), n, state.get());
            if (!crossed && !cut) {
                outline_done();
                break;
            }
            if (retry == kMaxRetries) {
                // Still folded after as many cuts as we allow for one corner.
                restore(count);
                for_each_corner(mesh, list.get(), count, [&](uint32_t x) {
                    if (state[x] != State::done)
                        state[x] = State::free;
                });
                outline_done();
                folded++;
                break;
            }

            // Seams keep off the edges the traces ran across.
            for_each_corner(mesh, list.get(), count, [&](uint32_t x) {
                if (state[x] == State::crossed)
                    context.edge_cost[x] =
                        edge_price(mesh, lengths, edge_classes, x, kTracedCostFactor);
            });
            // Seed the border between consecutive traced nodes.
            for (uint32_t i = 0; i < n; i++) {
                if (state[nodes[i].corner] != State::traced)
                    continue;
                uint32_t j = (i + 1) % n;
                while (j != i && state[nodes[j].corner] != State::traced)
                    j = (j + 1) % n;
                mv_seam_path_search(mesh, &context, normals, angles, adjacency, nodes[i].corner,
                                    nodes[j].corner, 0, kStretchSeedScale);
                if (j <= i)
                    break; // round the ring
                i = j - 1;
            }

            const uint32_t open_before = open_corners(mesh, adjacency, list.get(), count);
            uint32_t result = mv_seam_connect_set(mesh, lengths, adjacency, edge_classes,
                                                  list.get(), count, &context, 0, 0.0f);
            restore(count);
            for_each_corner(mesh, list.get(), count, [&](uint32_t x) { state[x] = State::free; });
            if (result == 0 || open_corners(mesh, adjacency, list.get(), count) == open_before) {
                // No seam, or one that cut nothing new: the fold stays.
                outline_done();
                folded++;
                break;
            }
            island_split(mesh, polygons, adjacency, list.get(), count, part.get(),
                         island_counter);
        }
    }
    mv_seam_connect_free(&context);
    return folded;
}
