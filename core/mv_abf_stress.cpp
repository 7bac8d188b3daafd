// Stress of an angle-based flattening. ABF keeps angles, not lengths: on a
// surface far from developable some edges come out much longer or shorter in
// UV than in 3D. The measure predicts, before the layout, every edge's stretch
// as ln(max(L/l, l/L)) of its implied UV length L and 3D length l; the layout
// accepts a polygon only when its edges agree with that prediction. When a
// region is too distorted, the crack finds the vertices where stress gathers
// and rings them with pole edges (class 10), which it then cuts, so that
// ABF PREP can divide the region further.
//
// Island id 0 serves as a visited mark inside a call; real ids start at 2,
// and every mark is cleared to -1 before the call returns.
#include "mv_internal.h"

#include <cmath>

namespace {

constexpr uint32_t kOpen = MV_LINK_OPEN;
// Length of an edge whose polygon the propagation has not reached yet.
constexpr double kUnknownLength = 1e26;
// A fan whose edges are all at least this stressed may be a crack centre.
constexpr double kScoreFloor = 1.6;
// Below this stress the crack flood never spreads.
constexpr double kFloodFloor = 0.8;
// Weight of fill-triangle edges in the vertex score.
constexpr double kFillTerm = 0.6;

// How much an edge of each class resists being the centre of a crack: a crack
// prefers plain and crease-like edges to mirror lines and tube rings.
constexpr double kStressWeight[] = {1.0, 1.5, 1.8, 0.7, 0.7, 0.6, 0.6,
                                    0.3, 0.3, 0.6, 1.0, 1.0, 1.0, 0.0};
static_assert(sizeof(kStressWeight) / sizeof(kStressWeight[0]) == 14,
              "one stress weight per edge class 0 to 13");

// Classes without a weight (the temporary 14 and anything above) count as
// plain edges.
inline double stress_weight(MvEdgeClass c)
{
    uint8_t code = static_cast<uint8_t>(c);
    return code < 14 ? kStressWeight[code] : 1.0;
}

inline bool unplaced(int32_t island)
{
    return island == MV_ISLAND_NONE || island == MV_ISLAND_MARK;
}

inline double uv_distance(const double* uv, uint32_t a, uint32_t b)
{
    double du = uv[2 * b] - uv[2 * a];
    double dv = uv[2 * b + 1] - uv[2 * a + 1];
    return std::sqrt(du * du + dv * dv);
}

// Length over 3D length, folded to at least 1 so that stretch and
// compression compare alike.
inline double folded_ratio(double length, double length_3d)
{
    double r = length / length_3d;
    return r < 1 ? 1 / r : r;
}

// Mean edge stress of a polygon. The truncated third is the core's own.
double polygon_mean_stress(const MvMesh* mesh, const double* edge_stress, uint32_t polygon)
{
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    if (mv_polygon_is_quad(mesh, polygon))
        return (edge_stress[first] + edge_stress[first + 1] + edge_stress[first + 2] +
                edge_stress[first + 3]) *
               0.25;
    return (edge_stress[first] + edge_stress[first + 1] + edge_stress[first + 2]) * 0.33333333;
}

// A corner's share of the vertex score.
inline double score_term(const double* edge_stress, const MvEdgeClass* edge_classes, uint32_t c,
                         uint32_t first_fill_corner)
{
    if (c < first_fill_corner)
        return 1.0 - stress_weight(edge_classes[c]) + edge_stress[c];
    return edge_stress[c] + kFillTerm;
}

void set_island(MvPolygon* polygons, const uint32_t* list, uint32_t count, int32_t island)
{
    for (uint32_t i = 0; i < count; i++)
        polygons[list[i]].island = island;
}

} // namespace

double mv_abf_stress_measure(const MvMesh* mesh, MvPolygon* polygons,
                             const MvStageAdjacency* adjacency, double* edge_stress,
                             double* ratios, const double* corner_lengths,
                             const uint32_t* list, uint32_t count)
{
    const uint32_t total = mv_corner_total(mesh);
    CScratch<uint32_t> queue(total);
    CScratch<double> length(total, kUnknownLength);
    uint64_t pushes = 0;
    auto push = [&](uint32_t corner) { queue[pushes++ % total] = corner; };

    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = list[i];
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        if (unplaced(polygons[p].island)) {
            for (uint32_t j = 0; j < k; j++)
                length[first + j] = kUnknownLength;
            continue;
        }
        for (uint32_t j = 0; j < k; j++) {
            uint32_t c = first + j;
            length[c] = ratios[c] = uv_distance(polygons[p].uv, j, (j + 1) % k);
            uint32_t a = adjacency[c];
            if (a < total && unplaced(polygons[mv_corner_polygon(mesh, a)].island))
                push(a);
        }
    }

    // Breadth-first from the placed polygons: an unplaced polygon takes its
    // scale from the edge through which it is first reached, so that edge is
    // equally long on both sides.
    for (uint64_t r = 0; r < pushes; r++) {
        uint32_t n = queue[r % total];
        uint32_t q = mv_corner_polygon(mesh, n);
        if (!unplaced(polygons[q].island))
            continue;
        uint32_t m = adjacency[n];
        if (m < total) {
            double r1 = folded_ratio(length[n], corner_lengths[n]);
            double r2 = folded_ratio(length[m], corner_lengths[m]);
            if (r2 < r1) {
                double s = length[m] / ratios[n];
                uint32_t first = mv_polygon_first_corner(mesh, q);
                uint32_t k = mv_polygon_corner_count(mesh, q);
                for (uint32_t j = first; j < first + k; j++) {
                    length[j] = s * ratios[j];
                    uint32_t a = adjacency[j];
                    if (a < total &&
                        polygons[mv_corner_polygon(mesh, a)].island == MV_ISLAND_NONE)
                        push(a);
                }
            }
        }
        polygons[q].island = MV_ISLAND_CLONE;
    }

    double max_compression = 0;
    double max_stretch = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = list[i];
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        for (uint32_t j = first; j < first + k; j++) {
            uint32_t a = adjacency[j];
            if (!(j < a))
                continue; // each linked edge once, from its lower corner
            double implied = length[j];
            double real = corner_lengths[j];
            bool compressed = implied <= real;
            double v = compressed ? std::log(real / implied) : std::log(implied / real);
            // A length that is not a number (a broken solve, a zero edge) must
            // not slip past every comparison and look undistorted.
            if (std::isnan(v)) {
                v = INFINITY;
                compressed = false;
            }
            if (compressed && v > max_compression)
                max_compression = v;
            if (!compressed && v > max_stretch)
                max_stretch = v;
            edge_stress[j] = v;
            if (a < total)
                edge_stress[a] = v;
        }
        if (polygons[p].island == MV_ISLAND_CLONE)
            polygons[p].island = MV_ISLAND_NONE;
    }
    return max_compression + max_stretch;
}

bool mv_abf_stress_cut_rings(const MvMesh* mesh, MvStageAdjacency* adjacency, const uint32_t* list,
                             uint32_t count, uint32_t fill_corners,
                             const MvEdgeClass* edge_classes)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t first_fill_polygon =
        mesh->quad_corners / 4 + (mesh->triangle_corners - fill_corners) / 3;
    bool cut = false;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = list[i];
        if (p >= first_fill_polygon)
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        for (uint32_t c = first; c < first + k; c++) {
            uint32_t a = adjacency[c];
            if (edge_classes[c] != MvEdgeClass::pole || a >= total)
                continue;
            adjacency[a] = kOpen;
            adjacency[c] = kOpen;
            cut = true;
        }
    }
    return cut;
}

double mv_abf_stress_vertex_score(const MvMesh* mesh, const MvStageAdjacency* adjacency,
                                  const double* edge_stress, uint32_t corner,
                                  uint32_t first_fill_corner, const MvEdgeClass* edge_classes)
{
    const uint32_t total = mv_corner_total(mesh);
    if (edge_stress[corner] < kScoreFloor)
        return 0;
    double sum = score_term(edge_stress, edge_classes, corner, first_fill_corner);
    uint32_t n = 1;
    uint32_t c = adjacency[mv_corner_prev(mesh, corner)];
    // A manifold fan comes back within the corner count; links that never
    // do are not a fan.
    for (uint32_t step = 0; c != corner; step++) {
        if (c >= total || step >= total)
            return 0;
        if (edge_stress[c] < kScoreFloor)
            return 0;
        sum += score_term(edge_stress, edge_classes, c, first_fill_corner);
        n++;
        c = adjacency[mv_corner_prev(mesh, c)];
    }
    return sum / n;
}

bool mv_abf_stress_flood_cb(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner,
                            uint32_t polygon, uint32_t, void* user)
{
    MvStressFlood* flood = static_cast<MvStressFlood*>(user);
    const uint32_t total = mv_corner_total(mesh);
    double s = flood->edge_stress[corner];
    if (s < kFloodFloor)
        return false;
    if (polygons[polygon].island != MV_ISLAND_NONE) {
        if (s > flood->threshold)
            flood->touch = true;
        return false;
    }
    double mean = polygon_mean_stress(mesh, flood->edge_stress, polygon);
    bool quad = mv_polygon_is_quad(mesh, polygon);
    if (s > flood->threshold && (quad || corner < flood->first_fill_corner)) {
        // The stressed area reaches a pole or the region's border: it is not
        // enclosed, so no ring is cut round its centre.
        uint32_t first = mv_polygon_first_corner(mesh, polygon);
        uint32_t k = mv_polygon_corner_count(mesh, polygon);
        for (uint32_t c = first; c < first + k; c++)
            if (flood->edge_classes[c] == MvEdgeClass::pole || flood->adjacency[c] >= total)
                flood->touch = true;
    }
    if (mean <= flood->threshold) {
        // Past the threshold the flood only runs downhill.
        uint32_t from = flood->adjacency[corner];
        if (from >= total)
            return false;
        double from_mean =
            polygon_mean_stress(mesh, flood->edge_stress, mv_corner_polygon(mesh, from));
        if (mean > from_mean)
            return false;
    }
    polygons[polygon].island = MV_ISLAND_CLONE;
    return true;
}

bool mv_abf_stress_crack(const MvMesh* mesh, MvPolygon* polygons, MvStageAdjacency* adjacency,
                         const double* edge_stress, const uint32_t* list, uint32_t count,
                         uint32_t fill_corners, MvEdgeClass* edge_classes)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t first_fill = total - fill_corners;
    set_island(polygons, list, count, MV_ISLAND_NONE);

    // Each round takes the worst enclosed vertex left, floods the stressed area
    // round it and rings it with pole edges. A round that finds a vertex marks
    // its polygon, which leaves the search, so there are at most count rounds.
    double t = 2.0;
    for (uint32_t round = 0; round <= count; round++) {
        t *= 0.8;
        uint32_t best = kOpen;
        for (uint32_t i = 0; i < count; i++) {
            uint32_t p = list[i];
            uint32_t first = mv_polygon_first_corner(mesh, p);
            if (polygons[p].island != MV_ISLAND_NONE || first >= first_fill)
                continue;
            uint32_t k = mv_polygon_corner_count(mesh, p);
            for (uint32_t c = first; c < first + k; c++) {
                // Each closed fan once: from the corner whose two edges at the
                // vertex are both linked to lower corners.
                if (!(edge_stress[c] > t - 1.0) || !(adjacency[c] < c) ||
                    !(adjacency[mv_corner_prev(mesh, c)] < c))
                    continue;
                double score = mv_abf_stress_vertex_score(mesh, adjacency, edge_stress, c,
                                                          first_fill, edge_classes);
                if (score > t) {
                    t = score;
                    best = c;
                }
            }
        }
        if (best == kOpen)
            break;

        MvStressFlood flood;
        flood.threshold = (edge_stress[best] - 1.0) * 0.5;
        if (!(flood.threshold >= 0.5))
            flood.threshold = 0.5;
        flood.edge_stress = edge_stress;
        flood.adjacency = adjacency;
        flood.first_fill_corner = first_fill;
        flood.edge_classes = edge_classes;
        flood.touch = false;
        uint32_t start = mv_corner_polygon(mesh, best);
        polygons[start].island = MV_ISLAND_CLONE;
        mv_flood_fill(mesh, polygons, adjacency, start, mv_abf_stress_flood_cb, &flood);

        if (!flood.touch) {
            uint32_t c = adjacency[mv_corner_prev(mesh, best)];
            for (uint32_t step = 0; c < total && step < total; step++) {
                uint32_t a = adjacency[c];
                MvEdgeClass k = edge_classes[c];
                if (c < first_fill && a < first_fill && k != MvEdgeClass::mirror &&
                    k != MvEdgeClass::mirror_alt && k != MvEdgeClass::split_inner) {
                    edge_classes[c] = MvEdgeClass::pole;
                    edge_classes[a] = MvEdgeClass::pole;
                }
                if (c == best)
                    break;
                c = adjacency[mv_corner_prev(mesh, c)];
            }
        }
        if (!(t > kScoreFloor))
            break;
    }

    // Both sides of every cut: a link left on one side only would join the
    // region to a polygon that no longer links back.
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = list[i];
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        for (uint32_t c = first; c < first + k && c < first_fill; c++) {
            MvEdgeClass code = edge_classes[c];
            if (code != MvEdgeClass::pole && code != MvEdgeClass::tube_ring)
                continue;
            uint32_t a = adjacency[c];
            if (a < total && adjacency[a] == c)
                adjacency[a] = kOpen;
            adjacency[c] = kOpen;
        }
    }
    set_island(polygons, list, count, MV_ISLAND_NONE);
    return false;
}
