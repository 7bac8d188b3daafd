// Island outlines and boxes: the packing stages see an island through the
// closed loop of its border edges in UV. This file walks those loops, takes
// their convex hulls and boxes along a direction, chooses each island's frame
// (the direction in which its box is small) and builds the per-island records
// that the later packing stages read.
//
// A direction is a unit pair (c, s); seen along it a UV point (u, v) has
//   t = u c + v s   (along)      q = v c - u s   (across),
// the rotation that carries the direction onto +u. Islands are turned with
// the same formula, so an island turned by its direction has that direction
// along +u afterwards. A box is (min t, min q, max t, max q).
//
// Callers own the node arrays and pass their capacity, and every walk over
// links stops at that capacity or the corner count, so links that are not
// manifold end a walk instead of looping. Short outlines are scanned pair by
// pair without allocating; long ones (kDirectScan nodes and more) take paths
// that grow as n log n with scratch of their own, and give the same results
// to the last bit: the hull by a monotone chain that is accepted only where
// every turn test of the gift wrap provably comes out the same (else the
// wrap runs), the boxes of a convex hull's edges by rotating calipers that
// read the same per-node formula, and the dominant axis by a sliding window
// over the edges' angles that settles close sums by the direct loop.
#include "mv_internal.h"

#include <algorithm>
#include <cmath>

namespace {

// The area every orientation decision reports for an island without a border.
constexpr double kNoBorderArea = 1e19;
// Outlines with fewer nodes are scanned pair by pair.
constexpr uint32_t kDirectScan = 64;
constexpr double kPi = 3.14159265358979323846;
// An edge counts for an axis when the cosine or the sine of its angle to the
// axis lies strictly inside +-kAxisBand.
constexpr double kAxisBand = 0.04;

// A node seen along and across the direction (c, s). Every box of this file
// reads these two, so boxes found by different walks agree to the last bit.
inline double along_of(const MvOutlineNode* p, double c, double s)
{
    return p->u * c + p->v * s;
}
inline double across_of(const MvOutlineNode* p, double c, double s)
{
    return p->v * c - p->u * s;
}

// (b - a) x (c - a): positive when a -> b -> c turns left.
inline double orient(const MvOutlineNode* a, const MvOutlineNode* b, const MvOutlineNode* c)
{
    return (b->u - a->u) * (c->v - a->v) - (b->v - a->v) * (c->u - a->u);
}

double distance(const MvOutlineNode* a, const MvOutlineNode* b)
{
    return std::sqrt((b->u - a->u) * (b->u - a->u) + (b->v - a->v) * (b->v - a->v));
}

// The UV point of a corner, from its polygon's record.
const double* corner_uv(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner)
{
    return &polygons[mv_corner_polygon(mesh, corner)].uv[2 * mv_corner_index(mesh, corner)];
}

double box_area(const double box[4])
{
    return (box[2] - box[0]) * (box[3] - box[1]);
}


// Area of the axis-aligned box of every UV pair of the listed polygons (a
// triangle's fourth pair lies inside it, so all four are taken).
double listed_uv_box_area(const MvPolygon* polygons, const uint32_t* list, uint32_t count)
{
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (uint32_t i = 0; i < count; i++)
        for (uint32_t k = 0; k < 4; k++)
            for (uint32_t a = 0; a < 2; a++) {
                double x = polygons[list[i]].uv[2 * k + a];
                if (x < lo[a])
                    lo[a] = x;
                if (x > hi[a])
                    hi[a] = x;
            }
    if (count == 0)
        return 0.0;
    return (hi[0] - lo[0]) * (hi[1] - lo[1]);
}

// The largest island id carried by the mesh's polygons plus one; negative
// ids (none, marks) do not count.
uint32_t island_id_count(const MvMesh* mesh, const MvPolygon* polygons)
{
    uint32_t count = 0;
    const uint32_t polygon_count = mv_polygon_count(mesh);
    for (uint32_t p = 0; p < polygon_count; p++) {
        int32_t id = polygons[p].island;
        if (id >= 0 && (uint32_t)id >= count)
            count = (uint32_t)id + 1;
    }
    return count;
}

// Bar for turning a soft island (seed class 6 to 9 or 11): one with a
// straight seam running along v keeps its seam upright unless turning halves
// its box; flat soft areas are kept a little more firmly.
double soft_weight(const MvMesh* mesh, const MvPolygon* polygons, MvLinks links,
                   const MvEdgeClass* edge_classes, const uint32_t* list, uint32_t count)
{
    double weight = 1.0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t polygon = list[i];
        uint32_t first = mv_polygon_first_corner(mesh, polygon);
        uint32_t corners = mv_polygon_corner_count(mesh, polygon);
        const double* uv = polygons[polygon].uv;
        for (uint32_t k = 0; k < corners; k++) {
            uint32_t c = first + k;
            if (links[c] == MV_LINK_OPEN || edge_classes == nullptr)
                continue;
            const MvEdgeClass edge = edge_classes[c];
            if (edge != MvEdgeClass::mirror && edge != MvEdgeClass::mirror_alt)
                continue;
            if (uv[2 * k] == uv[2 * ((k + 1) % corners)])
                return 2.0;
        }
        if (polygons[polygon].polygon_class == MvPolygonClass::soft_flat && weight < 1.9)
            weight = 1.4;
    }
    return weight;
}

// The gift wrap's test: positive when t lies clockwise of r, seen from p.
// wrap_turn(p, r, t) is exactly -wrap_turn(p, t, r) in floating point.
inline double wrap_turn(const MvOutlineNode* p, const MvOutlineNode* r, const MvOutlineNode* t)
{
    return (r->v - p->v) * (t->u - p->u) - (t->v - p->v) * (r->u - p->u);
}

// The convex hull of the ring of n nodes from best (the node of greatest u,
// greatest v among ties; no two neighbours coincide) by Andrew's monotone
// chain, relinked in place exactly as the gift wrap of
// mv_outline_convex_hull would relink it: answers the hull's node count, or
// 0 (nothing changed) when that cannot be shown, and the wrap must run.
//
// The wrap, standing on hull node h_i, keeps h_(i+1) and drops the nodes
// between them when every other node t it scans has
// wrap_turn(h_i, t, h_(i+1)) > 0 in floating point. Its rounding error is
// below 4e-16 |t - h_i| |h_(i+1) - h_i| (Shewchuk's bound for this form), so
// that holds once t lies left of the line h_i -> h_(i+1) by more than a
// margin of 1e-12 times the ring's size. The chain is accepted only when
//   1. it starts at best and its nodes come in ring order (so the wrap
//      meets them in the same order and drops the same nodes),
//   2. it turns left at every node by the margin, both neighbours seen
//      from either edge (then, the hull being convex, every hull node keeps
//      the margin from every edge it is not on: the distances from an
//      edge's line rise and fall once round a convex polygon), and
//   3. every other node lies inside by the margin: found in its wedge of
//      the fan from a point c inside the hull, its distance d to that
//      wedge's edge gives it the distance d / dist(c, edge) x
//      min dist(c, any edge) or more from every other edge (distance to a
//      line is affine over the wedge's triangle, and no corner of it lies
//      outside any edge).
// Coinciding nodes, collinear runs on the hull, slivers thinner than the
// margin and rings that wind the other way all fail one of these.
uint32_t hull_by_chain(MvOutlineNode* best, uint32_t n)
{
    CScratch<MvOutlineNode*> ring(n);
    double lo[2] = {best->u, best->v}, hi[2] = {best->u, best->v};
    MvOutlineNode* p = best;
    for (uint32_t i = 0; i < n; i++, p = p->next) {
        if (!std::isfinite(p->u) || !std::isfinite(p->v))
            return 0;
        ring[i] = p;
        lo[0] = std::fmin(lo[0], p->u);
        hi[0] = std::fmax(hi[0], p->u);
        lo[1] = std::fmin(lo[1], p->v);
        hi[1] = std::fmax(hi[1], p->v);
    }
    const double size = 2.0 * std::fmax(hi[0] - lo[0], hi[1] - lo[1]);
    if (!(size > 0) || !std::isfinite(size))
        return 0;
    const double margin = 1e-12 * size;

    CScratch<uint32_t> order(n);
    for (uint32_t i = 0; i < n; i++)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (ring[a]->u != ring[b]->u)
            return ring[a]->u < ring[b]->u;
        if (ring[a]->v != ring[b]->v)
            return ring[a]->v < ring[b]->v;
        return a < b;
    });
    // Lower chain left to right, upper chain back, counterclockwise; the
    // last node pushed is the first again.
    CScratch<uint32_t> chain(2 * (uint64_t)n);
    uint32_t m = 0;
    auto left = [&](uint32_t a, uint32_t b, uint32_t c) {
        return orient(ring[a], ring[b], ring[c]) > 0;
    };
    for (uint32_t i = 0; i < n; i++) {
        while (m >= 2 && !left(chain[m - 2], chain[m - 1], order[i]))
            m--;
        chain[m++] = order[i];
    }
    const uint32_t lower = m + 1;
    for (uint32_t i = n - 1; i-- > 0;) {
        while (m >= lower && !left(chain[m - 2], chain[m - 1], order[i]))
            m--;
        chain[m++] = order[i];
    }
    m--;
    if (m < 3)
        return 0;

    // 1. From best (ring position 0) on, in ring order.
    uint32_t first = m;
    for (uint32_t k = 0; k < m; k++)
        if (chain[k] == 0)
            first = k;
    if (first == m)
        return 0;
    CScratch<uint32_t> hull(m);
    for (uint32_t k = 0; k < m; k++)
        hull[k] = chain[(first + k) % m];
    for (uint32_t k = 1; k < m; k++)
        if (hull[k] <= hull[k - 1])
            return 0;
    auto node = [&](uint32_t k) { return ring[hull[k % m]]; };

    // 2. Left turns by the margin.
    for (uint32_t k = 0; k < m; k++) {
        const MvOutlineNode* a = node(k + m - 1);
        const MvOutlineNode* b = node(k);
        const MvOutlineNode* c = node(k + 1);
        if (!(orient(a, b, c) > margin * std::fmax(distance(a, b), distance(b, c))))
            return 0;
    }

    // 3. The other nodes inside by the margin. c: the centroid of three hull
    // nodes a third of the way round from each other.
    const MvOutlineNode* t0 = node(0);
    const MvOutlineNode* t1 = node(m / 3);
    const MvOutlineNode* t2 = node(2 * m / 3);
    MvOutlineNode centre = {};
    centre.u = (t0->u + t1->u + t2->u) / 3.0;
    centre.v = (t0->v + t1->v + t2->v) / 3.0;
    // Signed distance of x from the line of hull edge k (positive inside).
    auto edge_distance = [&](uint32_t k, const MvOutlineNode* x) {
        return orient(node(k), node(k + 1), x) / distance(node(k), node(k + 1));
    };
    CScratch<double> centre_distance(m);
    double inner = 1e300;
    for (uint32_t k = 0; k < m; k++) {
        centre_distance[k] = edge_distance(k, &centre);
        inner = std::fmin(inner, centre_distance[k]);
    }
    if (!(inner > margin))
        return 0;
    // The hull nodes' angles round c rise from the smallest one on; each
    // wedge is wider than the angles' rounding by far.
    constexpr double kWedge = 1e-12;
    CScratch<double> angle(m);
    uint32_t turn = 0;
    for (uint32_t k = 0; k < m; k++) {
        angle[k] = std::atan2(node(k)->v - centre.v, node(k)->u - centre.u);
        if (angle[k] < angle[turn])
            turn = k;
    }
    CScratch<double> sorted(m);
    for (uint32_t j = 0; j < m; j++)
        sorted[j] = angle[(turn + j) % m];
    for (uint32_t j = 1; j < m; j++)
        if (!(sorted[j] - sorted[j - 1] > kWedge))
            return 0;
    if (!(sorted[0] + 2.0 * kPi - sorted[m - 1] > kWedge))
        return 0;
    CScratch<uint8_t> on_hull(n, 0);
    for (uint32_t k = 0; k < m; k++)
        on_hull[hull[k]] = 1;
    // Inside by the margin from every edge, were x in wedge j.
    auto inside_wedge = [&](uint32_t j, const MvOutlineNode* x) {
        const uint32_t k = (turn + j) % m;
        const double d = edge_distance(k, x);
        return d > margin && d / centre_distance[k] * inner > margin;
    };
    for (uint32_t i = 0; i < n; i++) {
        if (on_hull[i])
            continue;
        const double a = std::atan2(ring[i]->v - centre.v, ring[i]->u - centre.u);
        // Wedge j runs from sorted[j] to sorted[j + 1]; the last one wraps.
        uint32_t j = (uint32_t)(std::upper_bound(sorted.begin(), sorted.end(), a) - sorted.begin());
        j = j == 0 ? m - 1 : j - 1;
        if (!inside_wedge(j, ring[i]))
            return 0;
        // Near a wedge's side the rounded angle may name the neighbour.
        const double from = sorted[j], to = j + 1 < m ? sorted[j + 1] : sorted[0] + 2.0 * kPi;
        const double at = a < from ? a + 2.0 * kPi : a;
        if (at - from < kWedge && !inside_wedge((j + m - 1) % m, ring[i]))
            return 0;
        if (to - at < kWedge && !inside_wedge((j + 1) % m, ring[i]))
            return 0;
    }

    for (uint32_t k = 0; k < m; k++)
        node(k)->next = node(k + 1);
    return m;
}

// Calls visit(d, box) for every edge of a convex ring in ring order from
// start, d the edge's unit direction and box what mv_outline_bounds_along
// gives for it, bit for bit; edges without a direction are left out. False
// (nothing visited) when the ring is not convex beyond doubt: every turn to
// the left by far more than its rounding, round once.
//
// Rotating calipers: round a convex ring the node furthest along (and
// across, either way) a direction rotating with the edges only moves
// forward, and the exact projections rise and then fall. Each extreme is
// looked for from where the last one stood: forward while the rounded values
// stay within three times their rounding bound of the best so far, and back
// the same, which covers every node whose rounded value could tie or beat
// it. Ties keep the node met first from start, as the plain scan does
// (which can tell 0 from -0).
template <typename Visit>
bool convex_edge_boxes(const MvOutlineNode* start, uint32_t count, Visit visit)
{
    if (count < 3)
        return false;
    CScratch<const MvOutlineNode*> ring(count);
    double reach = 0.0;
    const MvOutlineNode* p = start;
    for (uint32_t i = 0; i < count; i++, p = p->next) {
        if (!std::isfinite(p->u) || !std::isfinite(p->v))
            return false;
        ring[i] = p;
        reach = std::fmax(reach, std::fabs(p->u) + std::fabs(p->v));
    }
    double turning = 0.0;
    for (uint32_t k = 0; k < count; k++) {
        const MvOutlineNode* a = ring[(k + count - 1) % count];
        const MvOutlineNode* b = ring[k];
        const MvOutlineNode* c = ring[(k + 1) % count];
        const double cross = orient(a, b, c);
        if (!(cross > 1e-14 * distance(a, b) * distance(b, c)))
            return false;
        const double dot = (b->u - a->u) * (c->u - b->u) + (b->v - a->v) * (c->v - b->v);
        turning += std::atan2(cross, dot);
    }
    if (!(turning < 3.0 * kPi))
        return false; // round more than once
    // Bound of the rounding of along_of and across_of for any node.
    const double rounding = 1e-15 * reach;

    // Extremes: 0 least along, 1 least across, 2 most along, 3 most across
    // (the box's order); sign turns each into a greatest.
    const double sign[4] = {-1.0, -1.0, 1.0, 1.0};
    uint32_t at[4] = {0, 0, 0, 0};
    bool placed = false;
    for (uint32_t i = 0; i < count; i++) {
        double d[2];
        if (!mv_uv_unit_direction(ring[i]->u, ring[i]->v, ring[(i + 1) % count]->u,
                                  ring[(i + 1) % count]->v, d))
            continue;
        auto value = [&](uint32_t e, uint32_t k) {
            return e % 2 == 0 ? along_of(ring[k], d[0], d[1]) : across_of(ring[k], d[0], d[1]);
        };
        double box[4];
        for (uint32_t e = 0; e < 4; e++) {
            uint32_t best = at[e];
            double best_value = value(e, best);
            auto consider = [&](uint32_t k) {
                const double x = value(e, k);
                if (sign[e] * x > sign[e] * best_value || (x == best_value && k < best)) {
                    best = k;
                    best_value = x;
                }
                return sign[e] * x >= sign[e] * best_value - 3.0 * rounding;
            };
            if (!placed) {
                for (uint32_t k = 0; k < count; k++)
                    consider(k);
            } else {
                const uint32_t from = at[e];
                uint32_t steps = 1;
                for (uint32_t k = (from + 1) % count; steps < count && consider(k);
                     k = (k + 1) % count)
                    steps++;
                for (uint32_t k = (from + count - 1) % count; steps < count && consider(k);
                     k = (k + count - 1) % count)
                    steps++;
            }
            at[e] = best;
            box[e] = best_value;
        }
        placed = true;
        visit(d, box);
    }
    return true;
}

// Whether the edges within kAxisBand of the axis d (or across it) make up
// 1 / 1.9 of the perimeter, summed from edge `from` round the ring.
bool axis_share_reaches(const MvOutlineNode* from, uint32_t count, const double d[2],
                        double perimeter)
{
    double sum = 0.0;
    const MvOutlineNode* e = from;
    for (uint32_t j = 0; j < count; j++, e = e->next) {
        double ed[2];
        if (mv_uv_unit_direction(e->next->u, e->next->v, e->u, e->v, ed)) {
            double along = ed[0] * d[0] + ed[1] * d[1];
            double across = ed[1] * d[0] - ed[0] * d[1];
            if ((along > -kAxisBand && along < kAxisBand) ||
                (across > -kAxisBand && across < kAxisBand))
                sum += e->length;
        }
        if (sum * 1.9 >= perimeter)
            return true;
    }
    return false;
}

// The first edge, round the ring from start, whose axis axis_share_reaches
// accepts, for long rings: the edges' angles taken modulo a right angle and
// sorted, the edges counted for an axis are those within asin(kAxisBand) of
// its angle, a window whose sum prefix sums give. Edges within 1e-9 of the
// window's ends (the angles' rounding is far smaller) are tested one by one
// as the direct loop tests them; a sum within 1e-7 of the bar (it differs
// from the direct loop's by the order of the additions only) is settled by
// that loop. Answers the edge's position from start, or count when none.
uint32_t dominant_axis_by_angle(const MvOutlineNode* start, uint32_t count, double perimeter)
{
    struct Edge {
        double angle;
        double length;
        uint32_t position;
    };
    const double quarter = 0.5 * kPi;
    CScratch<double> unit(2 * (uint64_t)count);
    CScratch<double> reduced(count);
    CScratch<uint8_t> usable(count, 0);
    CScratch<Edge> edges(3 * (uint64_t)count);
    uint32_t found = 0;
    const MvOutlineNode* e = start;
    for (uint32_t i = 0; i < count; i++, e = e->next) {
        if (!mv_uv_unit_direction(e->next->u, e->next->v, e->u, e->v, &unit[2 * i]))
            continue;
        double a = std::fmod(std::atan2(unit[2 * i + 1], unit[2 * i]), quarter);
        if (a < 0)
            a += quarter;
        if (a >= quarter)
            a -= quarter;
        usable[i] = 1;
        reduced[i] = a;
        edges[found++] = {a, e->length, i};
    }
    std::sort(edges.begin(), edges.begin() + found,
              [](const Edge& x, const Edge& y) { return x.angle < y.angle; });
    // The sorted angles once below, once as they are, once above.
    for (uint32_t i = 0; i < found; i++) {
        edges[found + i] = edges[i];
        edges[2 * (uint64_t)found + i] = edges[i];
        edges[i].angle -= quarter;
        edges[2 * (uint64_t)found + i].angle += quarter;
    }
    const uint64_t all = 3 * (uint64_t)found;
    CScratch<long double> prefix(all + 1);
    prefix[0] = 0;
    for (uint64_t i = 0; i < all; i++)
        prefix[i + 1] = prefix[i] + edges[i].length;
    auto first_from = [&](double a) {
        return (uint64_t)(std::lower_bound(edges.begin(), edges.begin() + all, a,
                                           [](const Edge& x, double y) { return x.angle < y; }) -
                          edges.begin());
    };
    auto first_past = [&](double a) {
        return (uint64_t)(std::upper_bound(edges.begin(), edges.begin() + all, a,
                                           [](double y, const Edge& x) { return y < x.angle; }) -
                          edges.begin());
    };
    const double half = std::asin(kAxisBand);
    constexpr double kEdgeSlack = 1e-9;
    constexpr double kSumSlack = 1e-7;

    const MvOutlineNode* candidate = start;
    for (uint32_t i = 0; i < count; i++, candidate = candidate->next) {
        if (!usable[i])
            continue;
        const double* d = &unit[2 * i];
        const double a = reduced[i];
        const uint64_t outer_lo = first_from(a - half - kEdgeSlack);
        const uint64_t inner_lo = first_from(a - half + kEdgeSlack);
        const uint64_t inner_hi = first_past(a + half - kEdgeSlack);
        const uint64_t outer_hi = first_past(a + half + kEdgeSlack);
        long double sum = inner_hi > inner_lo ? prefix[inner_hi] - prefix[inner_lo] : 0;
        auto edge_counts = [&](uint64_t k) {
            const double* ed = &unit[2 * edges[k].position];
            double along = ed[0] * d[0] + ed[1] * d[1];
            double across = ed[1] * d[0] - ed[0] * d[1];
            return (along > -kAxisBand && along < kAxisBand) ||
                   (across > -kAxisBand && across < kAxisBand);
        };
        for (uint64_t k = outer_lo; k < inner_lo; k++)
            if (edge_counts(k))
                sum += edges[k].length;
        for (uint64_t k = std::max(inner_hi, inner_lo); k < outer_hi; k++)
            if (edge_counts(k))
                sum += edges[k].length;
        const long double share = sum * 1.9L;
        if (share >= perimeter * (1.0L + kSumSlack))
            return i;
        if (share > perimeter * (1.0L - kSumSlack) &&
            axis_share_reaches(candidate, count, d, perimeter))
            return i;
    }
    return count;
}

} // namespace

// The two sides of a continuous UV edge carry the same segment in opposite
// directions:
//   A = uv(corner), B = uv(next(corner)), C = uv(o), D = uv(next(o)),
//   matching when A ~ D and B ~ C within tolerance x |A - B|.
bool mv_uv_edge_matches(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner,
                        double tolerance)
{
    const uint32_t total = mv_corner_total(mesh);
    if (corner >= total || mesh->neighbour[corner] >= total)
        return false;
    uint32_t other = mesh->neighbour[corner];
    double a[2], b[2], c[2], d[2];
    mv_edge_uv_get(mesh, polygons, corner, a, b);
    mv_edge_uv_get(mesh, polygons, other, c, d);
    double e2 = (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]);
    double bound = tolerance * tolerance * e2;
    double ad = (a[0] - d[0]) * (a[0] - d[0]) + (a[1] - d[1]) * (a[1] - d[1]);
    double bc = (b[0] - c[0]) * (b[0] - c[0]) + (b[1] - c[1]) * (b[1] - c[1]);
    return ad <= bound && bc <= bound;
}

uint32_t mv_island_outline_build(const MvMesh* mesh, const MvPolygon* polygons,
                                 MvOutlineNode* nodes, uint32_t capacity,
                                 uint32_t start_corner, MvLinks links)
{
    const uint32_t total = mv_corner_total(mesh);
    if (start_corner >= total || capacity == 0)
        return 0;
    uint32_t count = 0;
    uint32_t c = start_corner;
    for (;;) {
        if (count == capacity)
            return 0; // the loop never came back: not a manifold border
        const double* uv = corner_uv(mesh, polygons, c);
        nodes[count].u = uv[0];
        nodes[count].v = uv[1];
        nodes[count].corner = c;
        count++;
        // Turn round the vertex at the end of c's edge, polygon by polygon,
        // to the border edge that leaves it. A manifold fan takes fewer steps
        // than there are corners.
        uint32_t d = mv_corner_next(mesh, c);
        uint32_t steps = 0;
        while (links[d] != MV_LINK_OPEN) {
            if (links[d] >= total || ++steps > total)
                return 0;
            d = mv_corner_next(mesh, links[d]);
        }
        if (d == start_corner)
            break;
        c = d;
    }
    for (uint32_t i = 0; i < count; i++) {
        MvOutlineNode* next = &nodes[i + 1 < count ? i + 1 : 0];
        nodes[i].next = next;
        double du = next->u - nodes[i].u, dv = next->v - nodes[i].v;
        nodes[i].length = std::sqrt(du * du + dv * dv);
    }
    return count;
}

void mv_outline_bounds_along(const MvOutlineNode* start, uint32_t count, const double dir[2],
                             double box[4])
{
    const double c = dir[0], s = dir[1];
    const MvOutlineNode* p = start;
    box[0] = box[2] = along_of(p, c, s);
    box[1] = box[3] = across_of(p, c, s);
    for (uint32_t i = 0; i < count; i++) {
        p = p->next;
        double t = along_of(p, c, s);
        double q = across_of(p, c, s);
        if (t < box[0])
            box[0] = t;
        if (q < box[1])
            box[1] = q;
        if (t > box[2])
            box[2] = t;
        if (q > box[3])
            box[3] = q;
    }
}

bool mv_outline_min_area_rect(const MvOutlineNode* start, uint32_t count, double dir[2],
                              double box[4], double limit)
{
    if (count == 0 || start == nullptr) {
        dir[0] = 1.0;
        dir[1] = 0.0;
        box[0] = box[1] = box[2] = box[3] = 0.0;
        return false;
    }
    bool found = false;
    auto take = [&](const double d[2], const double candidate[4]) {
        double area = box_area(candidate);
        if (area < limit) {
            dir[0] = d[0];
            dir[1] = d[1];
            for (int k = 0; k < 4; k++)
                box[k] = candidate[k];
            limit = area;
            found = true;
        }
    };
    if (count >= kDirectScan && convex_edge_boxes(start, count, take))
        return found;
    const MvOutlineNode* p = start;
    for (uint32_t i = 0; i < count; i++, p = p->next) {
        double d[2], candidate[4];
        if (!mv_uv_unit_direction(p->u, p->v, p->next->u, p->next->v, d))
            continue;
        mv_outline_bounds_along(start, count, d, candidate);
        take(d, candidate);
    }
    return found;
}

MvOutlineNode* mv_outline_convex_hull(MvOutlineNode* start, uint32_t* count)
{
    if (start == nullptr || *count == 0)
        return start;
    uint32_t n = *count;

    // Coinciding neighbours would give the wrap a zero-length edge to turn
    // about. A ring is never emptied.
    MvOutlineNode* p = start;
    for (uint32_t step = 0; step < n && n > 1; step++) {
        MvOutlineNode* next = p->next;
        double du = next->u - p->u, dv = next->v - p->v;
        if (du * du + dv * dv <= 0) {
            p->next = next->next;
            n--;
        } else {
            p = next;
        }
    }

    MvOutlineNode* best = p;
    MvOutlineNode* s = p->next;
    for (uint32_t i = 1; i < n; i++, s = s->next)
        if (s->u > best->u || (s->u == best->u && s->v > best->v))
            best = s;

    if (n >= kDirectScan) {
        uint32_t m = hull_by_chain(best, n);
        if (m > 0) {
            *count = m;
            return best;
        }
    }

    // Gift wrap along the ring: from each hull node p, any later node s that
    // lies clockwise of p -> p.next becomes p.next, dropping the nodes before
    // it. The scan goes at most round the ring once.
    p = best;
    for (uint32_t done = 0; done < n; done++) {
        MvOutlineNode* r = p->next;
        uint32_t dropped = 0;
        uint32_t k = 1;
        for (MvOutlineNode* t = r->next; t != p && k < n; t = t->next, k++) {
            if (wrap_turn(p, r, t) > 0) {
                p->next = t;
                r = t;
                dropped = k;
            }
        }
        n -= dropped;
        p = p->next;
    }
    *count = n;
    return best;
}

bool mv_outline_dominant_axis(const MvOutlineNode* start, uint32_t count, double dir[2],
                              double box[4])
{
    if (count == 0 || start == nullptr)
        return false;
    double perimeter = 0.0;
    const MvOutlineNode* p = start;
    for (uint32_t i = 0; i < count; i++, p = p->next)
        perimeter += p->length;
    // An outline collapsed to one point (or not finite) has no axis: every
    // direction would pass the threshold.
    if (!(perimeter > 0) || !std::isfinite(perimeter))
        return false;

    const MvOutlineNode* candidate = start;
    if (count >= kDirectScan) {
        const uint32_t position = dominant_axis_by_angle(start, count, perimeter);
        if (position == count)
            return false;
        for (uint32_t i = 0; i < position; i++)
            candidate = candidate->next;
        mv_uv_unit_direction(candidate->next->u, candidate->next->v, candidate->u, candidate->v,
                             dir);
        mv_outline_bounds_along(start, count, dir, box);
        return true;
    }
    for (uint32_t i = 0; i < count; i++, candidate = candidate->next) {
        double d[2];
        if (!mv_uv_unit_direction(candidate->next->u, candidate->next->v, candidate->u,
                                  candidate->v, d))
            continue;
        if (axis_share_reaches(candidate, count, d, perimeter)) {
            dir[0] = d[0];
            dir[1] = d[1];
            mv_outline_bounds_along(start, count, dir, box);
            return true;
        }
    }
    return false;
}

void mv_polygon_uv_turn(MvPolygon* polygon, double c, double s)
{
    for (uint32_t k = 0; k < 4; k++) {
        double u = polygon->uv[2 * k], v = polygon->uv[2 * k + 1];
        polygon->uv[2 * k] = u * c + v * s;
        polygon->uv[2 * k + 1] = v * c - u * s;
    }
}

void mv_polygon_rotate_bound(uint32_t polygon, MvRotateBound* user)
{
    MvIsland* record = user->record;
    MvPolygon* record_polygon = &user->polygons[polygon];
    mv_polygon_uv_turn(record_polygon, record->dir_cos, record->dir_sin);
    for (uint32_t k = 0; k < 4; k++) {
        double u = record_polygon->uv[2 * k], v = record_polygon->uv[2 * k + 1];
        if (u < record->min_u)
            record->min_u = u;
        if (u > record->size_u)
            record->size_u = u;
        if (v < record->min_v)
            record->min_v = v;
        if (v > record->size_v)
            record->size_v = v;
    }
    record->polygon_area += user->areas[polygon];
}

bool mv_polygon_rotate_bound_cb(const MvMesh*, MvPolygon*, uint32_t, uint32_t polygon, uint32_t,
                                void* user)
{
    mv_polygon_rotate_bound(polygon, static_cast<MvRotateBound*>(user));
    return true;
}

void mv_island_start_corners(const MvMesh* mesh, const MvPolygon* polygons, MvLinks links,
                             MvIsland* records, uint32_t island_count)
{
    const uint32_t total = mv_corner_total(mesh);
    for (uint32_t c = 0; c < total; c++) {
        if (links[c] != MV_LINK_OPEN)
            continue;
        int32_t id = polygons[mv_corner_polygon(mesh, c)].island;
        if (id <= 0 || (uint32_t)id >= island_count)
            continue;
        MvIsland* record = &records[id];
        if (record->start_corner == MV_LINK_OPEN ||
            corner_uv(mesh, polygons, record->start_corner)[0] > corner_uv(mesh, polygons, c)[0])
            record->start_corner = c;
    }
}

MvIsland* mv_island_records_build(const MvMesh* mesh, MvPolygon* polygons, const double* areas,
                                  uint32_t* island_count, const MvIslandAdjacency* adjacency)
{
    const uint32_t count = island_id_count(mesh, polygons);
    *island_count = count;
    CScratch<MvIsland> records(count);
    // Every record, record 0 included, starts from one defined state; the
    // packer's own field too, so that no reader ever meets stale memory.
    for (uint32_t i = 0; i < count; i++) {
        MvIsland& r = records[i];
        r.min_u = r.min_v = 1e7;
        r.dir_cos = 1.0;
        r.dir_sin = 0.0;
        r.size_u = r.size_v = -1e7;
        r.placed_u = r.placed_v = 0.0;
        r.valid = false;
        r.box_area = 0.0;
        r.aspect = 1.0;
        r.polygon_area = 0.0;
        r.start_corner = MV_LINK_OPEN;
        r.packing_state = 0;
        r.inner_gap = 0.0;
    }
    MvLinks links = adjacency != nullptr ? MvLinks(adjacency) : MvLinks(mesh->neighbour);
    mv_island_start_corners(mesh, polygons, links, records.get(), count);

    const uint32_t polygon_count = mv_polygon_count(mesh);
    for (uint32_t p = 0; p < polygon_count; p++) {
        int32_t id = polygons[p].island;
        if (id <= 0)
            continue; // island 0 holds set-aside clones, never a real island
        MvIsland& r = records[id];
        r.polygon_area += areas[p];
        for (uint32_t k = 0; k < 4; k++) {
            double u = polygons[p].uv[2 * k], v = polygons[p].uv[2 * k + 1];
            if (u < r.min_u)
                r.min_u = u;
            if (u > r.size_u)
                r.size_u = u;
            if (v < r.min_v)
                r.min_v = v;
            if (v > r.size_v)
                r.size_v = v;
        }
    }
    for (uint32_t i = 1; i < count; i++) {
        MvIsland& r = records[i];
        if (r.start_corner == MV_LINK_OPEN)
            continue;
        r.valid = true;
        r.size_u -= r.min_u;
        r.size_v -= r.min_v;
        r.box_area = r.size_u * r.size_v;
        r.aspect = r.size_u / r.size_v;
    }
    return records.release();
}

void mv_island_orient(MvIsland* record, const MvMesh* mesh, MvPolygon* polygons,
                      const double* areas, MvOutlineNode* nodes, uint32_t capacity,
                      uint32_t start_corner, MvLinks links)
{
    if (start_corner >= mv_corner_total(mesh))
        return;
    uint32_t count = mv_island_outline_build(mesh, polygons, nodes, capacity, start_corner, links);
    record->start_corner = start_corner;
    record->min_u = record->min_v = 1e9;
    record->size_u = record->size_v = -1e9;
    record->dir_cos = 1.0;
    record->dir_sin = 0.0;
    record->polygon_area = 0.0;
    record->valid = true;

    double dir[2] = {1.0, 0.0};
    double box[4] = {1e17, 1e17, 1e17, 1e17};
    double limit = 1e12;
    if (mv_outline_dominant_axis(nodes, count, dir, box))
        limit = box_area(box) * 0.006;

    // A soft island not yet laid out is turned only when that shrinks its
    // box clearly below the box it has now.
    const uint32_t start_polygon = mv_corner_polygon(mesh, start_corner);
    const bool soft = polygons[start_polygon].polygon_class == MvPolygonClass::soft;
    double upright = 0.0;
    if (soft && count > 0) {
        const double axis[2] = {1.0, 0.0};
        double aligned[4];
        mv_outline_bounds_along(nodes, count, axis, aligned);
        upright = box_area(aligned);
    }
    MvOutlineNode* hull = count > 0 ? mv_outline_convex_hull(nodes, &count) : nullptr;
    mv_outline_min_area_rect(hull, count, dir, box, limit);
    if (soft && box_area(box) * 1.2 > upright) {
        dir[0] = 1.0;
        dir[1] = 0.0;
    }
    record->dir_cos = dir[0];
    record->dir_sin = dir[1];

    MvRotateBound grow = {record, polygons, areas};
    mv_polygon_rotate_bound(start_polygon, &grow);
    mv_flood_fill(mesh, polygons, links, start_polygon, mv_polygon_rotate_bound_cb, &grow);

    record->dir_cos = 1.0;
    record->dir_sin = 0.0;
    record->size_u -= record->min_u;
    record->size_v -= record->min_v;
    record->box_area = record->size_u * record->size_v;
    record->aspect = record->size_u / record->size_v;
    record->placed_u = record->placed_v = 0.0;
}

bool mv_island_orientation_score(const MvMesh* mesh, const MvPolygon* polygons,
                                 const double* lengths, MvLinks links,
                                 const MvEdgeClass* edge_classes, const uint32_t* list,
                                 uint32_t list_count, MvOutlineNode* nodes, uint32_t capacity,
                                 double dir[2], double* area_out)
{
    dir[0] = 1.0;
    dir[1] = 0.0;
    if (list_count == 0) {
        if (area_out != nullptr)
            *area_out = kNoBorderArea;
        return false;
    }
    const MvPolygonClass seed = polygons[list[0]].polygon_class;
    if (seed == MvPolygonClass::tube) {
        if (area_out != nullptr)
            *area_out = listed_uv_box_area(polygons, list, list_count);
        return false;
    }

    // The weight is the bar for turning: the box along a hull edge must be
    // smaller than the upright box divided by it.
    double weight = 1.0;
    bool may_turn = true;
    if ((seed >= MvPolygonClass::soft && seed <= MvPolygonClass::seam_cap) ||
        seed == MvPolygonClass::smooth) {
        weight = soft_weight(mesh, polygons, links, edge_classes, list, list_count);
    } else {
        double border = 0.0, aligned = 0.0;
        for (uint32_t i = 0; i < list_count; i++) {
            const uint32_t polygon = list[i];
            const MvPolygonClass polygon_class = polygons[polygon].polygon_class;
            if (polygon_class == MvPolygonClass::strip) {
                if (area_out != nullptr)
                    *area_out = listed_uv_box_area(polygons, list, list_count);
                return false;
            }
            if (polygon_class == MvPolygonClass::rectangle) {
                weight = 8.0;
                break;
            }
            if (polygon_class == MvPolygonClass::plane)
                weight = 2.0;
            const uint32_t first = mv_polygon_first_corner(mesh, polygon);
            const uint32_t corners = mv_polygon_corner_count(mesh, polygon);
            const double* uv = polygons[polygon].uv;
            for (uint32_t k = 0; k < corners; k++) {
                if (links[first + k] != MV_LINK_OPEN)
                    continue;
                const double length = lengths[first + k];
                const uint32_t n = (k + 1) % corners;
                if (std::fabs(uv[2 * n] - uv[2 * k]) > 0.99 * length ||
                    std::fabs(uv[2 * n + 1] - uv[2 * k + 1]) > 0.99 * length)
                    aligned += length;
                border += length;
            }
        }
        // A border already along the axes raises the bar up to elevenfold.
        // Without border length the factor is 0 / 0: the island keeps its frame.
        if (border > 0)
            weight *= 1.1 * border / (1.1 * border - aligned);
        else
            may_turn = false;
    }

    // Start at the border corner with the greatest u.
    uint32_t start = MV_LINK_OPEN;
    double start_u = 0.0;
    for (uint32_t i = 0; i < list_count; i++) {
        const uint32_t first = mv_polygon_first_corner(mesh, list[i]);
        const uint32_t corners = mv_polygon_corner_count(mesh, list[i]);
        for (uint32_t k = 0; k < corners; k++) {
            if (links[first + k] != MV_LINK_OPEN)
                continue;
            const double u = polygons[list[i]].uv[2 * k];
            if (start == MV_LINK_OPEN || u > start_u) {
                start = first + k;
                start_u = u;
            }
        }
    }
    if (start == MV_LINK_OPEN) {
        if (area_out != nullptr)
            *area_out = kNoBorderArea;
        return false;
    }

    uint32_t count = mv_island_outline_build(mesh, polygons, nodes, capacity, start, links);
    if (count == 0) {
        // The border does not close: measure the island as it lies.
        if (area_out != nullptr)
            *area_out = listed_uv_box_area(polygons, list, list_count);
        return false;
    }
    MvOutlineNode* hull = mv_outline_convex_hull(nodes, &count);
    double box[4];
    mv_outline_bounds_along(hull, count, dir, box);
    double limit = box_area(box);
    if (area_out != nullptr)
        *area_out = limit;
    if (!may_turn)
        return false;
    limit /= weight;

    double turn_box[4];
    if (!mv_outline_min_area_rect(hull, count, dir, turn_box, limit))
        return false;
    if (area_out != nullptr)
        *area_out = box_area(turn_box);
    return true;
}

void mv_bounding_box_stage(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                           const MvIslandAdjacency* adjacency, const MvEdgeClass* edge_classes)
{
    MvLinks links = adjacency != nullptr ? MvLinks(adjacency) : MvLinks(mesh->neighbour);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    const uint32_t islands = island_id_count(mesh, polygons);
    const uint32_t capacity = mv_outline_island_capacity(mesh);
    CScratch<MvOutlineNode> nodes(capacity);
    CScratch<uint32_t> room(polygon_count);
    CScratch<uint8_t> seen(islands, 0);

    for (uint32_t p = 0; p < polygon_count; p++) {
        const int32_t id = polygons[p].island;
        if (id <= 0 || seen[(uint32_t)id])
            continue; // no island, or the set-aside clones of island 0
        seen[(uint32_t)id] = 1;
        MvPolygonList list = {room.get(), 1};
        room[0] = p;
        mv_flood_fill(mesh, polygons, links, p, mv_flood_collect, &list);
        double dir[2];
        if (!mv_island_orientation_score(mesh, polygons, lengths, links, edge_classes,
                                         list.polygons, list.count, nodes.get(), capacity, dir,
                                         nullptr))
            continue;
        for (uint32_t i = 0; i < list.count; i++)
            mv_polygon_uv_turn(&polygons[list.polygons[i]], dir[0], dir[1]);
    }
}

// Unit vector from a to b; false for a zero-length or non-finite edge, whose
// direction would be NaN.
bool mv_uv_unit_direction(double au, double av, double bu, double bv, double out[2])
{
    double du = bu - au, dv = bv - av;
    double length = std::sqrt(du * du + dv * dv);
    if (!(length > 0) || !std::isfinite(length))
        return false;
    out[0] = du / length;
    out[1] = dv / length;
    return true;
}
