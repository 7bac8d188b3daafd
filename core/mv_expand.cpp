// EXPAND: straightens the sides of soft islands, so that they pack tighter.
// Runs once after the island records are built, when EXPAND is above 0.01
// and WORLDSCALE is off. For every soft island (seed class 6 to 11, no flat
// soft area in it) and each axis in turn (the island's shorter side first)
// it takes two opposite side profiles of the outline, bottom and top or left
// and right, and moves every UV coordinate across that axis to its relative
// position between the two profiles, scaled to one common width. A curved
// band becomes a straight band of uniform width.
//
//   top     b: right to left           axis 1 rewrites v,
//   +-----------<-----------+          axis 0 rewrites u (left profile top
//   |                       |          to bottom, right profile bottom to
//   +----------->-----------+          top; pairs stored as (v, u))
//   bottom  a: left to right
//
// An attempt is applied only when no polygon of the island comes out
// inverted and an outline that did not cross itself still does not (all
// polygons upright is not enough: a side pulled straight can carry the
// outline across its own far end, folding the island over itself);
// otherwise the next one uses a lower slope limit (the limit decides which
// outline points count as part of a side), down to 0.1. What
// holds on return: only the UVs of eligible islands and the size (and box
// area) of their records on the axes that were applied have changed; the
// island adjacency and ids are untouched; no polygon has become invalid and
// every triangle keeps its fourth UV pair at the midpoint of its first and
// third.
#include "mv_internal.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Each further attempt on an axis lowers the slope limit by this factor,
// down to the floor.
constexpr double kLimitStep = 0.66;
constexpr double kLimitFloor = 0.1;

// Frame of a side code: p = sign_p x (u or v), q = sign_q x (the other).
struct SideFrame {
    double sign_p;
    double sign_q;
    uint32_t primary; // 0: p from u, 1: p from v
};
constexpr SideFrame kSideFrames[] = {{1, 1, 0}, {-1, 1, 1}, {-1, -1, 0}, {1, -1, 1}};
static_assert(sizeof(kSideFrames) / sizeof(kSideFrames[0]) == 4, "four side codes");

bool polygon_class_soft(MvPolygonClass polygon_class)
{
    uint32_t code = static_cast<uint32_t>(polygon_class);
    return code >= static_cast<uint32_t>(MvPolygonClass::soft) &&
           code <= static_cast<uint32_t>(MvPolygonClass::smooth);
}

// True when the island is valid and starts on a soft polygon: the islands
// the stage looks at.
bool island_seed_soft(const MvMesh* mesh, const MvPolygon* polygons, const MvIsland& record,
                      uint32_t total)
{
    if (!record.valid || record.start_corner >= total)
        return false;
    return polygon_class_soft(polygons[mv_corner_polygon(mesh, record.start_corner)].polygon_class);
}

// True when two edges of the outline ring that share no node cross. The
// edges are swept in order of their smallest u, so only edges whose u
// ranges meet are compared.
bool outline_self_crosses(const MvOutlineNode* nodes, uint32_t count)
{
    if (count < 4)
        return false;
    CScratch<uint32_t> order(count);
    auto low_u = [&](uint32_t e) { return std::fmin(nodes[e].u, nodes[(e + 1) % count].u); };
    for (uint32_t e = 0; e < count; e++)
        order[e] = e;
    std::sort(order.get(), order.get() + count, [&](uint32_t x, uint32_t y) {
        const double lx = low_u(x), ly = low_u(y);
        return lx < ly || (lx == ly && x < y);
    });
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t e = order[i];
        const double a[2] = {nodes[e].u, nodes[e].v};
        const double b[2] = {nodes[(e + 1) % count].u, nodes[(e + 1) % count].v};
        const double high_u = std::fmax(a[0], b[0]);
        for (uint32_t j = i + 1; j < count && !(low_u(order[j]) > high_u); j++) {
            const uint32_t f = order[j];
            if (f == (e + 1) % count || e == (f + 1) % count)
                continue; // neighbours share a node
            const double c[2] = {nodes[f].u, nodes[f].v};
            const double d[2] = {nodes[(f + 1) % count].u, nodes[(f + 1) % count].v};
            if (std::fmax(c[1], d[1]) < std::fmin(a[1], b[1]) ||
                std::fmin(c[1], d[1]) > std::fmax(a[1], b[1]))
                continue;
            if (c_segments_cross2d(a, b, c, d) != 0)
                return true;
        }
    }
    return false;
}

// The profile's secondary at primary x, on the segment the search finds:
// the first one (from index 1) whose end is not below x, compared after
// multiplying by sign, else the last; a two-point profile uses its only
// segment. Beyond the ends the segment's line goes on. A segment without
// primary length answers its end.
double profile_at(const double* profile, uint32_t count, double x, double sign)
{
    uint32_t i = 1;
    if (count > 2)
        while (i < count - 1 && !(profile[2 * i] * sign >= x * sign))
            i++;
    const double p0 = profile[2 * (i - 1)], q0 = profile[2 * (i - 1) + 1];
    const double p1 = profile[2 * i], q1 = profile[2 * i + 1];
    if (p1 == p0)
        return q1;
    return q0 + (x - p0) * (q1 - q0) / (p1 - p0);
}

// Twice the signed area of a polygon's UVs: a dart whose reflex corner is
// its second can pass the corner-turn test while it runs clockwise.
double shoelace(const double* uv, bool quad)
{
    const uint32_t n = quad ? 4 : 3;
    double sum = 0.0;
    for (uint32_t k = 0; k < n; k++) {
        const uint32_t j = (k + 1) % n;
        sum += uv[2 * k] * uv[2 * j + 1] - uv[2 * j] * uv[2 * k + 1];
    }
    return sum;
}

} // namespace

uint32_t mv_expand_side_split(const MvOutlineNode* nodes, uint32_t count, uint32_t side,
                              double* profile, double slope_limit)
{
    if (count == 0 || side > 3)
        return 0;
    const SideFrame& f = kSideFrames[side];
    auto p_of = [&](uint32_t i) {
        return f.sign_p * (f.primary == 0 ? nodes[i].u : nodes[i].v);
    };
    auto q_of = [&](uint32_t i) {
        return f.sign_q * (f.primary == 0 ? nodes[i].v : nodes[i].u);
    };

    uint32_t m = 0;
    for (uint32_t i = 1; i < count; i++)
        if (p_of(i) < p_of(m))
            m = i;

    // The chain follows the outline from its extreme point while it moves
    // on along p; where the outline turns back it is cut back to the new
    // point's place (the turn goes outwards) or the points behind are
    // skipped (it goes inwards).
    double* chain = profile;
    uint32_t n = 0;
    chain[0] = p_of(m);
    chain[1] = q_of(m);
    n = 1;
    for (uint32_t i = 1; i < count; i++) {
        uint32_t node = (m + i) % count;
        double p = p_of(node), q = q_of(node);
        double pl = chain[2 * (n - 1)], ql = chain[2 * (n - 1) + 1];
        if (p >= pl) {
            chain[2 * n] = p;
            chain[2 * n + 1] = q;
            n++;
            continue;
        }
        // p < pl needs two chain points: the first one has the smallest p.
        double p2 = chain[2 * (n - 2)], q2 = chain[2 * (n - 2) + 1];
        if ((q - ql) * (p2 - pl) + (p - pl) * (ql - q2) >= 0) {
            while (n > 1 && chain[2 * (n - 1)] > p)
                n--;
            continue;
        }
        while (i + 1 < count && p_of((m + i + 1) % count) < pl)
            i++;
    }

    // Slope filter: bumps towards the inside steeper than the limit are
    // left out.
    uint32_t kept = 1;
    for (uint32_t i = 1; i < n; i++) {
        double p = chain[2 * i], q = chain[2 * i + 1];
        double pk = chain[2 * (kept - 1)], qk = chain[2 * (kept - 1) + 1];
        if (q < qk) {
            while (kept > 0 &&
                   (chain[2 * (kept - 1) + 1] - q) / (p - chain[2 * (kept - 1)]) > slope_limit)
                kept--;
            chain[2 * kept] = p;
            chain[2 * kept + 1] = q;
            kept++;
        } else {
            chain[2 * kept] = p;
            chain[2 * kept + 1] = q;
            if ((q - qk) / (p - pk) < slope_limit)
                kept++;
        }
    }
    for (uint32_t i = 0; i < kept; i++) {
        chain[2 * i] *= f.sign_p;
        chain[2 * i + 1] *= f.sign_q;
    }
    return kept;
}

double mv_expand_side_offset(const double* a, uint32_t count_a, const double* b,
                             uint32_t count_b, double sign)
{
    double sum = 0, largest = 0;
    for (uint32_t i = 0; i < count_b; i++) {
        double d = b[2 * i + 1] - profile_at(a, count_a, b[2 * i], sign);
        sum += d;
        largest = std::fmax(largest, d);
    }
    for (uint32_t i = 0; i < count_a; i++) {
        double d = profile_at(b, count_b, a[2 * i], -sign) - a[2 * i + 1];
        sum += d;
        largest = std::fmax(largest, d);
    }
    return 0.75 * sum / (count_a + count_b) + 0.25 * largest;
}

double mv_expand_side_weight(const double point[2], const double* a, uint32_t count_a,
                             const double* b, uint32_t count_b, uint32_t primary, double width)
{
    const double s = 1.0 - 2.0 * primary;
    const double x = point[primary], y = point[1 - primary];
    const double qa = profile_at(a, count_a, x, s);
    const double qb = profile_at(b, count_b, x, -s);
    double t = (y - qa) / (qb - qa);
    if (t != t)
        return 0.5 * width;
    return std::fmin(std::fmax(t, 0.0), 1.0) * width;
}

bool mv_expand_island_side(const MvMesh* mesh, MvPolygon* polygons, MvPolygon* copies,
                           MvIsland* record, uint32_t axis, double slope_limit,
                           const uint32_t* list, uint32_t count, MvLinks adjacency,
                           MvOutlineNode* nodes, double* profiles)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t n =
        mv_island_outline_build(mesh, polygons, nodes, total, record->start_corner, adjacency);
    // Each profile has room for every node plus two.
    double* a = profiles;
    double* b = profiles + 2 * ((uint64_t)total + 2);
    const uint32_t count_a = mv_expand_side_split(nodes, n, 1 - axis, a, slope_limit);
    const uint32_t count_b = mv_expand_side_split(nodes, n, 3 - axis, b, slope_limit);
    if (count_a < 2 || count_b < 2)
        return false;
    // The searches follow each profile's own order: bottom left to right and
    // top right to left (sign 1), left top to bottom and right bottom to
    // top (sign -1).
    const double width = mv_expand_side_offset(a, count_a, b, count_b, axis == 1 ? 1.0 : -1.0);
    if (!std::isfinite(width))
        return false;
    const double low = axis == 0 ? record->min_u : record->min_v;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t p = list[i];
        MvPolygon& copy = copies[i];
        copy = polygons[p];
        for (uint32_t k = 0; k < 4; k++) {
            double* pair = &copy.uv[2 * k];
            pair[axis] = mv_expand_side_weight(pair, a, count_a, b, count_b, 1 - axis, width) +
                         low;
        }
        const bool quad = mv_polygon_is_quad(mesh, p);
        if (!quad) {
            copy.uv[6] = (copy.uv[0] + copy.uv[4]) * 0.5;
            copy.uv[7] = (copy.uv[1] + copy.uv[5]) * 0.5;
        }
        if (mv_polygon2d_is_invalid(copy.uv, quad) != 0 || !(shoelace(copy.uv, quad) > 0.0))
            return false;
    }
    const bool crossed = outline_self_crosses(nodes, n);
    for (uint32_t i = 0; i < count; i++)
        std::swap(polygons[list[i]], copies[i]);
    if (!crossed) {
        const uint32_t after = mv_island_outline_build(mesh, polygons, nodes, total,
                                                       record->start_corner, adjacency);
        if (after != n || outline_self_crosses(nodes, after)) {
            for (uint32_t i = 0; i < count; i++)
                polygons[list[i]] = copies[i];
            return false;
        }
    }
    if (axis == 0)
        record->size_u = width;
    else
        record->size_v = width;
    record->box_area = record->size_u * record->size_v;
    record->aspect = record->size_u / record->size_v;
    return true;
}

void mv_expand(const MvMesh* mesh, MvPolygon* polygons, MvIsland* records, uint32_t island_count,
               const MvIslandAdjacency* adjacency, double amount)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    if (total == 0 || records == nullptr)
        return;
    MvLinks links = adjacency != nullptr ? MvLinks(adjacency) : MvLinks(mesh->neighbour);
    // Without an island that starts on a soft polygon nothing is expanded,
    // and none of the working arrays (several times the corner count) is
    // needed.
    bool any = false;
    for (uint32_t id = 1; id < island_count && !any; id++)
        any = island_seed_soft(mesh, polygons, records[id], total);
    if (!any)
        return;
    CScratch<MvOutlineNode> nodes(total);
    CScratch<double> profiles(4 * ((uint64_t)total + 2));
    CScratch<uint32_t> list(polygon_count);
    CScratch<MvPolygon> copies(polygon_count);

    for (uint32_t id = 1; id < island_count; id++) {
        MvIsland* record = &records[id];
        if (!island_seed_soft(mesh, polygons, *record, total))
            continue;
        const uint32_t seed = mv_corner_polygon(mesh, record->start_corner);
        MvPolygonList island{list.get(), 1};
        list[0] = seed;
        mv_flood_fill(mesh, polygons, links, seed, mv_flood_collect, &island);
        bool flat = false;
        for (uint32_t i = 0; i < island.count && !flat; i++)
            flat = polygons[list[i]].polygon_class == MvPolygonClass::soft_flat;
        if (flat)
            continue;

        const uint32_t axes[2] = {record->size_u > record->size_v ? 1u : 0u,
                                  record->size_u > record->size_v ? 0u : 1u};
        for (uint32_t axis : axes) {
            double limit = amount;
            while (!mv_expand_island_side(mesh, polygons, copies.get(), record, axis, limit,
                                          list.get(), island.count, links, nodes.get(),
                                          profiles.get())) {
                limit *= kLimitStep;
                if (!(limit > kLimitFloor))
                    break;
            }
        }
    }
}
