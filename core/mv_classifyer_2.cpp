// CLASSIFY: before any UVs exist, decides where the surface may be cut into
// islands and which polygons form curved surfaces that need flattening later.
// It works on a copy of the mesh's links, cuts that copy along sharp edges (or
// along the input's hard edges), refines the cuts and hands the copy back as
// the island adjacency. On return every record's island is -1 again, curved
// polygons carry class 6 and the rest class 16, and the mesh's own links are
// as they were.
//
// Fan walk: round the vertex V of corner p, the corner at V in the polygon
// across p's edge is next(links[p]). A walk closes when it comes back to its
// start and is open where it meets MV_LINK_OPEN. Every walk here is bounded:
// a walk that does neither within its bound runs over links that are not
// manifold, and counts as a walk that failed.
#include "mv_internal.h"

#include <cmath>

namespace {

constexpr double kSharpThreshold = 0.6;     // cut test of the geometry-only classifier
constexpr double kFeatureThreshold = 0.85;  // candidate test of the feature-line extension
constexpr double kCurvedDot = 0.99;         // normals closer than this are one plane
constexpr double kSoftenDot = 0.9;          // hard edges flatter than this are soft
// The full turn with the classifier's tolerance (2 pi +- 0.005).
constexpr double kFullTurnLow = 6.278185306;
constexpr double kFullTurnHigh = 6.288185306;
constexpr uint32_t kCurvedFanSteps = 1024;

enum class FanEnd { closed, open, endless };

// Perpendicular distance of point x from the line through a with unit
// direction u.
double line_distance(const double* x, const double* a, const double* u)
{
    double w[3], c[3];
    mv_sub3(w, x, a);
    mv_cross3(c, w, u);
    return std::sqrt(mv_dot3(c, c));
}

// How far the corner's polygon reaches away from the line of its edge: for a
// quad the nearer of its two far vertices.
double polygon_height(const MvMesh* mesh, uint32_t corner, const double* a, const double* u)
{
    double h = line_distance(mv_corner_position(mesh, mv_corner_prev(mesh, corner)), a, u);
    if (corner < mesh->quad_corners) {
        double o = line_distance(mv_corner_position(mesh, mv_corner_opposite(corner)), a, u);
        if (o < h)
            h = o;
    }
    return h;
}

// The forward fan walk from start over links, calling visit for every corner
// it stands on (start included). limit bounds the steps.
template <typename Visit>
FanEnd fan_walk(const MvMesh* mesh, const MvIslandAdjacency* links, uint32_t start,
                uint32_t limit, Visit visit)
{
    const uint32_t total = mv_corner_total(mesh);
    uint32_t p = start;
    for (uint32_t steps = 0; steps < limit; steps++) {
        visit(p);
        uint32_t d = links[p];
        if (d >= total)
            return FanEnd::open;
        p = mv_corner_next(mesh, d);
        if (p == start)
            return FanEnd::closed;
    }
    return FanEnd::endless;
}

// The first corner of the forward fan walk from start whose link is open (its
// edge leaves the vertex); MV_LINK_OPEN when the fan closes or is endless.
uint32_t fan_open_end(const MvMesh* mesh, const MvIslandAdjacency* links, uint32_t start)
{
    uint32_t end = MV_LINK_OPEN;
    FanEnd how = fan_walk(mesh, links, start, mv_corner_total(mesh),
                          [&](uint32_t p) { end = p; });
    return how == FanEnd::open ? end : MV_LINK_OPEN;
}

// The same walk turning the other way: from a corner whose edge ends at the
// vertex to prev of the corner across it. Answers the first corner whose link
// is open (its edge ends at the vertex).
uint32_t fan_open_end_backward(const MvMesh* mesh, const MvIslandAdjacency* links,
                               uint32_t start)
{
    const uint32_t total = mv_corner_total(mesh);
    uint32_t q = start;
    for (uint32_t steps = 0; steps < total; steps++) {
        uint32_t d = links[q];
        if (d >= total)
            return q;
        q = mv_corner_prev(mesh, d);
        if (q == start)
            return MV_LINK_OPEN;
    }
    return MV_LINK_OPEN;
}

const double* polygon_normal(const MvMesh* mesh, const double* normals, uint32_t corner)
{
    return &normals[3 * (uint64_t)mv_corner_polygon(mesh, corner)];
}

void unlink(MvIslandAdjacency* links, uint32_t corner, uint32_t total)
{
    uint32_t d = links[corner];
    if (d < total)
        links[d] = MV_LINK_OPEN;
    links[corner] = MV_LINK_OPEN;
}

void islands_clear(const MvMesh* mesh, MvPolygon* polygons)
{
    uint32_t count = mv_polygon_count(mesh);
    for (uint32_t p = 0; p < count; p++)
        polygons[p].island = MV_ISLAND_NONE;
}

// A new island adjacency with room for the hole-fill corners of ABF PREP;
// the room behind the corners stays open.
MvIslandAdjacency* adjacency_copy(const MvMesh* mesh)
{
    const uint32_t total = mv_corner_total(mesh);
    uint64_t room = 2 * (uint64_t)total;
    CScratch<MvIslandAdjacency> copy(room ? room : 1, MV_LINK_OPEN);
    for (uint32_t c = 0; c < total; c++) {
        uint32_t d = mesh->neighbour[c];
        copy[c] = d < total ? d : MV_LINK_OPEN;
    }
    return copy.release();
}

// The length of the seam chain that ends at corner c, followed back from
// c's vertex through vertices that carry exactly one other seam edge: each
// chain edge counts c's own length.
double feature_chain_budget(const MvMesh* mesh, const double* lengths,
                            const MvIslandAdjacency* cut, const MvNeighbour* full, uint32_t c)
{
    const uint32_t total = mv_corner_total(mesh);
    double budget = lengths[c];
    uint32_t k = c; // the chain corner at the vertex being looked at
    for (uint32_t guard = 0; guard < total; guard++) {
        uint32_t far = full[k];
        if (far >= total)
            break;
        // Going round the vertex from both sides of the chain edge: both
        // walks must meet one other seam edge, from its two sides.
        uint32_t ahead = fan_open_end(mesh, cut, mv_corner_next(mesh, far));
        uint32_t behind = fan_open_end_backward(mesh, cut, mv_corner_prev(mesh, k));
        if (ahead == MV_LINK_OPEN || behind == MV_LINK_OPEN || ahead == k)
            break;
        if (full[ahead] != behind)
            break;
        budget += lengths[c];
        k = behind;
    }
    return budget;
}

// Continues the dangling seam at corner c's far vertex along the straightest
// sharp edges until the budget is spent or the seam meets another one; marks
// the corners to cut.
void feature_line_extend(const MvMesh* mesh, const double* normals, const double* lengths,
                         const MvIslandAdjacency* cut, const MvNeighbour* full, uint32_t c,
                         double budget, uint8_t* to_cut)
{
    const uint32_t total = mv_corner_total(mesh);
    uint32_t cur = c;
    for (uint32_t guard = 0; guard < total && budget > 0; guard++) {
        const double* w = mv_corner_position(mesh, mv_corner_next(mesh, cur));
        double d[3];
        mv_sub3(d, w, mv_corner_position(mesh, cur));
        mv_normalize3(d);

        uint32_t best = MV_LINK_OPEN;
        double best_dot = 0, runner_up = 0;
        uint32_t end = MV_LINK_OPEN;
        uint32_t pivot = mv_corner_next(mesh, cur);
        for (uint32_t steps = 0; steps < total; steps++) {
            uint32_t y = cut[pivot];
            if (y >= total || y == cur) {
                end = pivot;
                break;
            }
            if (mesh->edge_flag[y] != MvEdgeFlag::split_inner &&
                !mv_edge_is_smooth(mesh, cut, normals, y, kFeatureThreshold)) {
                double e[3];
                mv_sub3(e, w, mv_corner_position(mesh, y));
                mv_normalize3(e);
                // A zero-length edge gives NaN and never qualifies.
                double dot = mv_dot3(e, d);
                if (dot <= best_dot) {
                    runner_up = best_dot;
                    best_dot = dot;
                    best = y;
                }
            }
            pivot = mv_corner_next(mesh, y);
        }
        // Stop where the straightest edge is not clearly straighter than the
        // next one, or where another seam or the border touches the vertex.
        if (end == MV_LINK_OPEN || best == MV_LINK_OPEN || best_dot > runner_up - 0.01 ||
            end != full[cur])
            return;
        budget -= lengths[best];
        to_cut[best] = 1;
        cur = cut[best];
        if (cur >= total)
            return;
    }
}

// Per-corner test of the quad-ring repair: the polygons round the vertex of
// corner k are joined without q, from the one across k's edge to the one
// across the edge that enters the vertex.
bool ring_closes_without(const MvMesh* mesh, const MvIslandAdjacency* cut,
                         const uint32_t* across, uint32_t corners, uint32_t k)
{
    uint32_t entering = across[(k + corners - 1) % corners];
    return fan_open_end(mesh, cut, mv_corner_next(mesh, across[k])) == entering;
}

} // namespace

// ---------------------------------------------------------------------------
// Smoothness, sharp cuts, groups

bool mv_edge_is_smooth(const MvMesh* mesh, MvLinks links, const double* normals,
                       uint32_t corner, double threshold)
{
    const uint32_t total = mv_corner_total(mesh);
    uint32_t d = links[corner];
    if (d >= total)
        return false;
    const double* a = mv_corner_position(mesh, corner);
    double u[3];
    mv_sub3(u, a, mv_corner_position(mesh, mv_corner_next(mesh, corner)));
    double length = std::sqrt(mv_dot3(u, u));
    // A zero-length edge has no direction to measure heights against.
    if (!(length > 0))
        return false;
    for (double& x : u)
        x /= length;
    double h1 = polygon_height(mesh, corner, a, u);
    double h2 = polygon_height(mesh, d, a, u);
    double ratio = h1 > h2 ? h1 / h2 : h2 / h1;
    // Both heights 0 (or not finite) leave no ratio: the edge is cut. One
    // height 0 gives infinity, which counts as 5.
    if (!(ratio >= 1))
        return false;
    if (ratio > 5.0)
        ratio = 5.0;
    double f = (ratio - 1.0) * 0.4 + 1.0;
    double dot = mv_dot3(polygon_normal(mesh, normals, corner), polygon_normal(mesh, normals, d));
    return dot > 1 - (1 - threshold) / f;
}

MvIslandAdjacency* mv_neighbours_cut_sharp(const MvMesh* mesh, const double* normals,
                                           double threshold)
{
    const uint32_t total = mv_corner_total(mesh);
    MvIslandAdjacency* cut = adjacency_copy(mesh);
    for (uint32_t c = 0; c < total; c++) {
        uint32_t d = cut[c];
        if (d >= c || mesh->edge_flag[c] == MvEdgeFlag::split_inner)
            continue;
        if (!mv_edge_is_smooth(mesh, mesh->neighbour, normals, c, threshold)) {
            cut[c] = MV_LINK_OPEN;
            cut[d] = MV_LINK_OPEN;
        }
    }
    return cut;
}

void mv_neighbours_rejoin_groups(const MvMesh* mesh, const MvPolygon* polygons,
                                 MvIslandAdjacency* cut, const MvNeighbour* full)
{
    const uint32_t total = mv_corner_total(mesh);
    for (uint32_t c = 0; c < total; c++) {
        uint32_t d = full[c];
        if (cut[c] != MV_LINK_OPEN || d >= total)
            continue;
        if (polygons[mv_corner_polygon(mesh, c)].island !=
            polygons[mv_corner_polygon(mesh, d)].island)
            continue;
        cut[c] = d;
        cut[d] = full[d];
    }
}

void mv_cone_vertices_mark(const MvMesh* mesh, MvPolygon* polygons,
                           const MvIslandAdjacency* adjacency, const double* angles)
{
    const uint32_t total = mv_corner_total(mesh);
    // The walk from a corner is a function of the corner alone, so every
    // corner a walk passes ends its own walk the same way: round the same
    // fan when it closes (the same angles, summed from elsewhere), at the
    // same open end when it opens. A fan is walked once, not once per
    // corner, and a walk that meets a corner already walked ends there: that
    // one's fan opened (nothing to mark), or closed without this corner,
    // which a walk from outside can only circle without coming back
    // (nothing to mark either). A walk that neither closes nor opens within
    // the corner count may run into such a cycle, which its own corners'
    // walks still have to find.
    CScratch<uint8_t> done(total, uint8_t{0});
    auto outside = [](double sum) { return !(sum >= kFullTurnLow && sum <= kFullTurnHigh); };
    for (uint32_t c = 0; c < total; c++) {
        if (adjacency[c] >= total || done[c])
            continue;
        double sum = 0, size = 0;
        uint32_t steps = 0;
        FanEnd how = FanEnd::endless;
        for (uint32_t p = c; steps < total; steps++) {
            if (p != c && done[p]) {
                how = FanEnd::open;
                break;
            }
            sum += angles[p];
            size += std::fabs(angles[p]);
            uint32_t d = adjacency[p];
            if (d >= total) {
                how = FanEnd::open;
                steps++;
                break;
            }
            p = mv_corner_next(mesh, d);
            if (p == c) {
                how = FanEnd::closed;
                steps++;
                break;
            }
        }
        if (how == FanEnd::endless)
            continue;
        // The corners the walk stood on.
        for (uint32_t p = c, k = 0; k < steps; k++) {
            done[p] = 1;
            if (adjacency[p] >= total)
                break;
            p = mv_corner_next(mesh, adjacency[p]);
        }
        if (how != FanEnd::closed)
            continue;
        // Summed from another corner the angles round differently, by less
        // than 2 steps eps size: a sum that close to a bound is taken from
        // every corner, as the per-corner test does.
        bool mark = outside(sum);
        const double rounding = 2.0 * steps * 2.3e-16 * size;
        if (std::isfinite(sum) && (std::fabs(sum - kFullTurnLow) <= rounding ||
                                   std::fabs(sum - kFullTurnHigh) <= rounding)) {
            mark = false;
            fan_walk(mesh, adjacency, c, total, [&](uint32_t p) {
                double from_p = 0;
                fan_walk(mesh, adjacency, p, total, [&](uint32_t k) { from_p += angles[k]; });
                mark = mark || outside(from_p);
            });
        }
        if (!mark)
            continue;
        fan_walk(mesh, adjacency, c, total, [&](uint32_t p) {
            polygons[mv_corner_polygon(mesh, p)].polygon_class = MvPolygonClass::soft;
        });
    }
}

int32_t mv_curved_regions_mark(const MvMesh* mesh, MvPolygon* polygons,
                               const MvIslandAdjacency* cut, const double* normals,
                               int32_t next_id)
{
    const uint32_t count = mv_polygon_count(mesh);
    const uint32_t total = mv_corner_total(mesh);
    // Only a walk that closes within kCurvedFanSteps can flood, and whether
    // it does depends on the links alone: it closes exactly when its corner
    // lies on a fan cycle that short. That is known per corner in one walk
    // per fan, instead of up to kCurvedFanSteps steps from every corner
    // round a vertex of many polygons: a walk round a whole cycle settles
    // all its corners, one that opens settles all it passed (their walks are
    // its tail), and one that meets a settled corner settles its own start
    // (a corner whose walk runs into another fan is on no cycle).
    enum : uint8_t { kUnknown = 0, kCloses = 1, kNever = 2 };
    CScratch<uint8_t> closes(total, uint8_t{kUnknown});
    for (uint32_t c = 0; c < total; c++) {
        if (closes[c] != kUnknown)
            continue;
        uint32_t length = 0;
        uint32_t p = c;
        bool open = false;
        for (; length < total; length++) {
            const uint32_t d = cut[p];
            if (d >= total) {
                open = true;
                length++;
                break;
            }
            p = mv_corner_next(mesh, d);
            if (p == c || closes[p] != kUnknown) {
                length++;
                break;
            }
        }
        if (p == c || open) {
            const uint8_t mark = p == c && length <= kCurvedFanSteps ? kCloses : kNever;
            uint32_t x = c;
            for (uint32_t k = 0; k < length; k++) {
                closes[x] = mark;
                if (cut[x] >= total)
                    break;
                x = mv_corner_next(mesh, cut[x]);
            }
        } else {
            closes[c] = kNever;
        }
    }
    for (uint32_t q = 0; q < count; q++) {
        if (polygons[q].polygon_class != MvPolygonClass::unclassified)
            continue;
        const double* nq = &normals[3 * (uint64_t)q];
        uint32_t first = mv_polygon_first_corner(mesh, q);
        uint32_t corners = mv_polygon_corner_count(mesh, q);
        for (uint32_t c = first; c < first + corners; c++) {
            if (closes[mv_corner_next(mesh, c)] != kCloses)
                continue;
            bool bent = false;
            FanEnd how = fan_walk(mesh, cut, mv_corner_next(mesh, c), kCurvedFanSteps,
                                  [&](uint32_t p) {
                                      uint32_t g = mv_corner_polygon(mesh, p);
                                      if (g == q)
                                          return;
                                      if (polygons[g].polygon_class == MvPolygonClass::soft ||
                                          mv_dot3(&normals[3 * (uint64_t)g], nq) < kCurvedDot)
                                          bent = true;
                                  });
            if (how == FanEnd::closed && bent) {
                mv_flood_assign(mesh, polygons, cut, q, next_id, MvPolygonClass::soft, nullptr,
                                nullptr);
                next_id++;
                break;
            }
        }
    }
    return next_id;
}

// ---------------------------------------------------------------------------
// Seam refinement

void mv_feature_lines_cut(const MvMesh* mesh, const double* normals, const double* lengths,
                          MvIslandAdjacency* cut, const MvNeighbour* full)
{
    const uint32_t total = mv_corner_total(mesh);
    // Found extensions become cuts only after every corner was looked at.
    CScratch<uint8_t> to_cut(total ? total : 1, uint8_t{0});
    for (uint32_t c = 0; c < total; c++) {
        uint32_t o = full[c];
        if (cut[c] != MV_LINK_OPEN || o >= total)
            continue;
        // A dead end: c's edge is the only seam at its far vertex.
        if (fan_open_end(mesh, cut, mv_corner_next(mesh, c)) != o)
            continue;
        double budget = feature_chain_budget(mesh, lengths, cut, full, c);
        feature_line_extend(mesh, normals, lengths, cut, full, c, budget, to_cut.get());
    }
    for (uint32_t k = 0; k < total; k++)
        if (to_cut[k] != 0 && cut[k] != MV_LINK_OPEN)
            unlink(cut, k, total);
}

bool mv_plane_region_cb(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner,
                        uint32_t polygon, uint32_t, void* user)
{
    MvPlaneRegion* region = static_cast<MvPlaneRegion*>(user);
    MvPolygon& g = polygons[polygon];
    if (g.polygon_class != MvPolygonClass::soft) {
        g.island = 0;
        region->members[region->member_count++] = polygon;
        region->area += region->areas[polygon];
        return true;
    }
    double s = mv_edge_dihedral_sign(mesh, mesh->neighbour, region->normals, corner);
    if (s > region->sign_high)
        region->sign_high = s;
    if (s < region->sign_low)
        region->sign_low = s;
    for (MvPlaneRegionSlot& slot : region->slots) {
        if (slot.id == g.island) {
            slot.shared += region->lengths[corner];
            break;
        }
        if (slot.id == MV_ISLAND_NONE) {
            slot.id = g.island;
            slot.shared = region->lengths[corner];
            slot.area = region->region_area[polygon];
            break;
        }
    }
    return false;
}

void mv_plane_regions_grow(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* cut,
                           const double* areas, const double* lengths, const double* normals)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t count = mv_polygon_count(mesh);
    CScratch<double> region_area(count ? count : 1, 0.0);
    CScratch<uint32_t> members(count ? count : 1);

    // Phase 1: number the curved regions of the cut adjacency and note
    // their areas.
    int32_t r = 1;
    for (uint32_t p = 0; p < count; p++) {
        if (polygons[p].polygon_class != MvPolygonClass::soft ||
            polygons[p].island != MV_ISLAND_NONE)
            continue;
        MvPolygonList list{members.get(), 1};
        members[0] = p;
        mv_flood_fill(mesh, polygons, cut, p, mv_flood_collect, &list);
        double sum = 0;
        for (uint32_t i = 0; i < list.count; i++) {
            polygons[members[i]].island = r;
            sum += areas[members[i]];
        }
        for (uint32_t i = 0; i < list.count; i++)
            region_area[members[i]] = sum;
        r++;
    }

    // Phase 2: every flat region (grown over the full links) that hangs off
    // one dominant curved region with a gentle transition joins it.
    for (uint32_t p = 0; p < count; p++) {
        if (polygons[p].polygon_class == MvPolygonClass::soft ||
            polygons[p].island != MV_ISLAND_NONE)
            continue;
        MvPlaneRegion region{};
        region.normals = normals;
        region.areas = areas;
        region.lengths = lengths;
        region.region_area = region_area.get();
        region.members = members.get();
        region.sign_low = 1.0;
        region.sign_high = -1.0;
        for (MvPlaneRegionSlot& slot : region.slots)
            slot = {MV_ISLAND_NONE, 0.0, 0.0};
        mv_plane_region_cb(mesh, polygons, mv_polygon_first_corner(mesh, p), p, 0, &region);
        mv_flood_fill(mesh, polygons, mesh->neighbour, p, mv_plane_region_cb, &region);

        if (region.slots[0].id == MV_ISLAND_NONE || region.slots[3].id != MV_ISLAND_NONE)
            continue;
        uint32_t j = 0;
        for (uint32_t s = 1; s < 3; s++)
            if (region.slots[s].shared > region.slots[j].shared)
                j = s;
        double others = 0;
        for (uint32_t s = 0; s < 4; s++)
            if (s != j)
                others += region.slots[s].shared;
        const MvPlaneRegionSlot& dominant = region.slots[j];
        double a = region.area;
        double shared2 = dominant.shared * dominant.shared;
        bool thin = shared2 > 40 * a ||
                    (dominant.area > region.member_count * a && shared2 > 5 * a);
        if (!(dominant.shared > 2 * others && region.sign_low < 0.2 &&
              region.sign_high > -0.2 && thin))
            continue;
        for (uint32_t i = 0; i < region.member_count; i++) {
            uint32_t m = members[i];
            polygons[m].island = dominant.id;
            polygons[m].polygon_class = MvPolygonClass::soft;
            region_area[m] = dominant.area;
            uint32_t first = mv_polygon_first_corner(mesh, m);
            uint32_t corners = mv_polygon_corner_count(mesh, m);
            for (uint32_t k = first; k < first + corners; k++) {
                uint32_t o = mesh->neighbour[k];
                if (o >= total)
                    continue;
                cut[k] = o;
                cut[o] = k;
            }
        }
    }
    islands_clear(mesh, polygons);
}

void mv_quad_ring_detect(const MvMesh* mesh, const MvPolygon* polygons, MvIslandAdjacency* cut)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t count = mv_polygon_count(mesh);
    for (uint32_t q = 0; q < count; q++) {
        if (polygons[q].polygon_class == MvPolygonClass::soft)
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, q);
        uint32_t corners = mv_polygon_corner_count(mesh, q);
        uint32_t across[4];
        bool enclosed = true;
        for (uint32_t k = 0; k < corners && enclosed; k++) {
            across[k] = mesh->neighbour[first + k];
            enclosed = cut[first + k] == MV_LINK_OPEN && across[k] < total &&
                       polygons[mv_corner_polygon(mesh, across[k])].polygon_class ==
                           MvPolygonClass::soft;
        }
        for (uint32_t k = 0; k < corners && enclosed; k++)
            enclosed = ring_closes_without(mesh, cut, across, corners, k);
        if (!enclosed)
            continue;
        for (uint32_t k = 0; k < corners; k++) {
            cut[first + k] = across[k];
            cut[across[k]] = first + k;
        }
    }
}

// ---------------------------------------------------------------------------
// The two classifiers


MvIslandAdjacency* mv_classify(MvMesh* mesh, MvPolygon* polygons, const double* normals,
                               const double* areas, const double* lengths,
                               const double* angles)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t count = mv_polygon_count(mesh);
    const MvNeighbour* full = mesh->neighbour;
    MvIslandAdjacency* cut = mv_neighbours_cut_sharp(mesh, normals, kSharpThreshold);

    mv_feature_lines_cut(mesh, normals, lengths, cut, full);

    // Each component of the cut links is one group, numbered above every id
    // already present.
    int32_t id = 0;
    for (uint32_t p = 0; p < count; p++)
        if (polygons[p].island > id)
            id = polygons[p].island;
    id++;
    for (uint32_t p = 0; p < count; p++) {
        if (polygons[p].island != MV_ISLAND_NONE)
            continue;
        mv_flood_assign(mesh, polygons, cut, p, id, MvPolygonClass::unclassified, nullptr,
                        nullptr);
        id++;
    }
    mv_neighbours_rejoin_groups(mesh, polygons, cut, full);
    mv_cone_vertices_mark(mesh, polygons, cut, angles);
    mv_curved_regions_mark(mesh, polygons, cut, normals, id);
    islands_clear(mesh, polygons);

    mv_plane_regions_grow(mesh, polygons, cut, areas, lengths, normals);
    for (uint32_t c = 0; c < total; c++)
        if (cut[c] == MV_LINK_OPEN)
            mesh->edge_flag[c] = MvEdgeFlag::hard;
    mv_quad_ring_detect(mesh, polygons, cut);
    return cut;
}

MvIslandAdjacency* mv_classify_with_normals(MvMesh* mesh, MvPolygon* polygons,
                                            const double* normals, const double* angles)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t count = mv_polygon_count(mesh);
    MvIslandAdjacency* copy = adjacency_copy(mesh);

    // Hard edges between nearly coplanar polygons are soft for the rest of
    // the run; the comparison is made in single precision.
    for (uint32_t c = 0; c < total; c++) {
        uint32_t d = copy[c];
        if (d >= total || mesh->edge_flag[c] == MvEdgeFlag::split_inner)
            continue;
        float dot = (float)mv_dot3(polygon_normal(mesh, normals, c),
                                   polygon_normal(mesh, normals, d));
        if ((double)dot > kSoftenDot && mesh->edge_flag[c] == MvEdgeFlag::hard) {
            mesh->edge_flag[c] = MvEdgeFlag::soft;
            mesh->edge_flag[d] = MvEdgeFlag::soft;
        }
    }
    for (uint32_t c = 0; c < total; c++)
        if (copy[c] < total && mesh->edge_flag[c] == MvEdgeFlag::hard)
            unlink(copy, c, total);

    mv_cone_vertices_mark(mesh, polygons, copy, angles);

    // Groups from 0: a component that holds a cone polygon is curved as a whole.
    int32_t id = 0;
    for (uint32_t p = 0; p < count; p++) {
        if (polygons[p].island != MV_ISLAND_NONE ||
            polygons[p].polygon_class != MvPolygonClass::soft)
            continue;
        mv_flood_assign(mesh, polygons, copy, p, id++, MvPolygonClass::soft, nullptr, nullptr);
    }
    for (uint32_t p = 0; p < count; p++) {
        if (polygons[p].island != MV_ISLAND_NONE)
            continue;
        mv_flood_assign(mesh, polygons, copy, p, id++, polygons[p].polygon_class, nullptr,
                        nullptr);
    }
    mv_neighbours_rejoin_groups(mesh, polygons, copy, mesh->neighbour);
    islands_clear(mesh, polygons);
    return copy;
}
