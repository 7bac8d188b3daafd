// Hard cuts: the classifier cut seams between polygons that no soft-surface
// stage will take (polygon classes outside 6 to 11). Where such a seam meets
// a sharply bent surface, a fan on one side of the seam vertex spanning more
// than 1.1 pi, the seam is followed and marked class 6 (a hard crease of the
// second kind), so that the cutting stages continue it. The line runs along
// single seam edges through their vertices while the bend across it stays
// within 0.2 (in normal dot product) of the bend where it started, and it
// never marks a seam whose two polygons agree to 0.6 or more.
//
// Only edge classes change; links and records are read.
#include "mv_internal.h"

namespace {

// A fan whose angles add up to more than 1.1 pi is bent sharply.
constexpr double kBentFan = 3.4557519183;
// Seams between polygons that agree this well are no hard cut.
constexpr double kSoftJoin = 0.6;
constexpr double kBendDrift = 0.2;

double normal_dot(const MvMesh* mesh, const double* normals, uint32_t a, uint32_t b)
{
    return mv_dot3(&normals[3 * (uint64_t)mv_corner_polygon(mesh, a)],
                   &normals[3 * (uint64_t)mv_corner_polygon(mesh, b)]);
}

// Turning round a vertex from corner c (forward: over next(adjacency[c]);
// else over prev(adjacency[c])), the first corner whose link is cut;
// MV_LINK_OPEN when the fan closes or a link leaves the mesh.
uint32_t seam_turn(const MvMesh* mesh, const MvIslandAdjacency* adjacency, uint32_t c,
                   bool forward)
{
    const uint32_t total = mv_corner_total(mesh);
    for (uint32_t turn = 0; turn < total; turn++) {
        uint32_t across = adjacency[c];
        if (across == MV_LINK_OPEN)
            return c;
        if (across >= total)
            return MV_LINK_OPEN;
        c = forward ? mv_corner_next(mesh, across) : mv_corner_prev(mesh, across);
    }
    return MV_LINK_OPEN;
}

bool soft_class(MvPolygonClass k)
{
    return k >= MvPolygonClass::soft && k <= MvPolygonClass::smooth;
}

} // namespace

void mv_analysys_hard_cut_loop(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                               uint32_t i, const double* normals, MvEdgeClass* edge_classes)
{
    const uint32_t total = mv_corner_total(mesh);
    const MvNeighbour* nb = mesh->neighbour;
    if (i >= total)
        return;
    uint32_t a = nb[i];
    if (a >= total)
        return;
    const double d0 = normal_dot(mesh, normals, a, i);
    if (!(d0 < kSoftJoin))
        return;
    // Each step marks one more edge class 6 and stops at one already marked,
    // so the corner count bounds the line; it bounds every fan turn too.
    for (uint32_t step = 0; step < total; step++) {
        edge_classes[i] = MvEdgeClass::hard_crease_second;
        edge_classes[a] = MvEdgeClass::hard_crease_second;
        // The next seam edge round i's vertex, seen from both sides.
        uint32_t p = seam_turn(mesh, adjacency, mv_corner_prev(mesh, i), false);
        uint32_t q = seam_turn(mesh, adjacency, mv_corner_next(mesh, a), true);
        if (p == MV_LINK_OPEN || q == MV_LINK_OPEN)
            return;
        // The seam goes on only through a single edge.
        if (q != nb[p] || edge_classes[p] == MvEdgeClass::hard_crease_second)
            return;
        double d = normal_dot(mesh, normals, q, p);
        if (!(d >= d0 - kBendDrift && d <= d0 + kBendDrift && d < kSoftJoin))
            return;
        i = p;
        a = q;
    }
}

void mv_analysys_hard_cut_pass(const MvMesh* mesh, const MvPolygon* polygons,
                               const MvIslandAdjacency* adjacency, const double* angles,
                               const double* normals, MvEdgeClass* edge_classes)
{
    const uint32_t total = mv_corner_total(mesh);
    const MvNeighbour* nb = mesh->neighbour;
    // Corners of polygons a soft stage takes, and corners already summed.
    CScratch<uint8_t> done(total);
    for (uint32_t c = 0; c < total; c++)
        done[c] = soft_class(polygons[mv_corner_polygon(mesh, c)].polygon_class) ? 1 : 0;

    for (uint32_t k = 0; k < total; k++) {
        if (done[k] || adjacency[k] != MV_LINK_OPEN || nb[k] == MV_LINK_OPEN)
            continue;
        // The fan at k's vertex on k's side of the seam, up to the next cut.
        double sum = angles[k];
        uint32_t b = mv_corner_prev(mesh, k);
        uint32_t turn = 0;
        for (; turn < total; turn++) {
            uint32_t x = adjacency[b];
            if (x >= total)
                break;
            done[x] = 1;
            sum += angles[x];
            b = mv_corner_prev(mesh, x);
        }
        if (turn == total || !(sum > kBentFan))
            continue;
        mv_analysys_hard_cut_loop(mesh, adjacency, nb[k], normals, edge_classes);
        if (nb[b] != MV_LINK_OPEN)
            mv_analysys_hard_cut_loop(mesh, adjacency, b, normals, edge_classes);
    }
}
