// Edge classes: one byte per corner that tells the later stages what kind of
// edge the corner's edge is (a hard crease and its sense, a crease or a
// smooth join between flat areas, an arc or crease found in a soft surface's
// cross sections, a pole edge, an inner edge of a split input polygon). The
// seam search prices edges by it and ABF PREP cracks regions along it.
//
// Writers set both sides of a linked edge together, so the two corners of a
// linked edge carry the same code; the split-edge code 13 alone is set
// corner by corner.
//
// The cross-section profiles of the soft quads take most of the time on a
// large soft surface: the abort hook is asked every kPollProfiles profiles,
// and an aborted run leaves the remaining quads without theirs.
#include "mv_internal.h"

namespace {

// Profiles between two abort polls: a few milliseconds of work.
constexpr uint64_t kPollProfiles = 256;

// Corners [first, end) of one kind, quads or triangles; a walk round a
// vertex stays inside them.
struct CornerRange {
    uint32_t first;
    uint32_t end;
    bool holds(uint32_t c) const { return c >= first && c < end; }
};

void mark_pole(const MvIslandAdjacency* adjacency, MvEdgeClass* classes, uint32_t total,
               uint32_t c)
{
    classes[c] = MvEdgeClass::pole;
    uint32_t a = adjacency[c];
    if (a < total)
        classes[a] = MvEdgeClass::pole;
}

// Turns round the vertex at the end of c's edge (w := adjacency[next(w)]).
// A fan that closes with more than `most` polygons of the range gets class 10
// on every edge. Every corner the walk passes is done: from any of them the
// walk would meet the same end. A walk that meets a corner already done
// ends there: that corner's walk marked no pole, and neither would this one
// (it follows the same tail; a fan that closes never leads in from outside
// its own corners), so a long open fan is walked once, not once per corner.
// The walk is bounded by the range's size, which no fan of mutual links
// exceeds.
void ring_walk(const MvMesh* mesh, const MvIslandAdjacency* adjacency, MvEdgeClass* classes,
               uint8_t* done, CornerRange range, uint32_t most, uint32_t c)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t bound = range.end - range.first;
    uint32_t w = adjacency[mv_corner_next(mesh, c)];
    uint32_t m = 0;
    while (range.holds(w) && m < bound) {
        m++;
        if (w == c) {
            bool pole = m > most;
            done[c] = 1;
            if (pole)
                mark_pole(adjacency, classes, total, c);
            w = adjacency[mv_corner_next(mesh, c)];
            for (uint32_t k = 0; w != c && range.holds(w) && k < m; k++) {
                done[w] = 1;
                if (pole)
                    mark_pole(adjacency, classes, total, w);
                w = adjacency[mv_corner_next(mesh, w)];
            }
            return;
        }
        if (done[w])
            break;
        w = adjacency[mv_corner_next(mesh, w)];
    }
    done[c] = 1;
    if (m >= bound)
        return; // a cycle that misses c: links that are not mutual
    // The walk ended at an open link or a polygon of the other kind, and so
    // does the walk from every corner it passed.
    w = adjacency[mv_corner_next(mesh, c)];
    for (uint32_t k = 0; k < m && range.holds(w); k++) {
        done[w] = 1;
        w = adjacency[mv_corner_next(mesh, w)];
    }
}

} // namespace

MvEdgeClass* mv_analysis_edge_classes(const MvMesh* mesh, MvPolygon* polygons,
                                      const MvIslandAdjacency* adjacency,
                                      const double* normals)
{
    const uint32_t q = mesh->quad_corners;
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    // Room behind the corners for the triangles hole filling appends during
    // ABF PREP: fewer polygons than the mesh has, three corners each, which
    // the corner count covers.
    CScratch<MvEdgeClass> classes(2 * (uint64_t)total, MvEdgeClass::plain);

    // Hard input edges, by the side the far polygon lies on.
    for (uint32_t c = 0; c < total; c++) {
        uint32_t a = adjacency[c];
        if (mesh->edge_flag[c] != MvEdgeFlag::hard || a >= c)
            continue;
        double sign = mv_edge_dihedral_sign(mesh, mesh->neighbour, normals, c);
        MvEdgeClass k =
            sign > 0 ? MvEdgeClass::hard_crease_first : MvEdgeClass::hard_crease_second;
        classes[c] = k;
        classes[a] = k;
    }

    // Edges inside flat areas: a smooth join where the two normals agree, a
    // crease where they do not. Quads come first in polygon order.
    for (uint32_t p = 0; p < polygon_count; p++) {
        if (polygons[p].polygon_class != MvPolygonClass::soft_flat)
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t corners = mv_polygon_corner_count(mesh, p);
        for (uint32_t c = first; c < first + corners; c++) {
            uint32_t a = adjacency[c];
            if (a >= c)
                continue;
            uint32_t other = mv_corner_polygon(mesh, a);
            if (polygons[other].polygon_class != MvPolygonClass::soft_flat)
                continue;
            double d = mv_dot3(&normals[3 * (uint64_t)p], &normals[3 * (uint64_t)other]);
            MvEdgeClass k = d < 0.9 ? MvEdgeClass::flat_crease : MvEdgeClass::flat_smooth;
            classes[a] = k;
            classes[c] = k;
        }
    }

    // Cross sections of the soft quads no stage has taken.
    MvAbortPace pace{mesh, kPollProfiles};
    for (uint32_t p = 0; p < q / 4; p++) {
        if (polygons[p].island != MV_ISLAND_NONE ||
            polygons[p].polygon_class != MvPolygonClass::soft)
            continue;
        uint32_t profiles = 0;
        for (uint32_t c = 4 * p; c < 4 * p + 4; c++) {
            if (adjacency[c] < total) {
                mv_analysis_loop(mesh, polygons, adjacency, normals, c, classes.get());
                profiles++;
            }
        }
        if (pace.stop(profiles))
            break;
    }

    // Inner edges of split input polygons are never to be cut, whatever the
    // steps before found.
    for (uint32_t c = 0; c < total; c++)
        if (mesh->edge_flag[c] == MvEdgeFlag::split_inner)
            classes[c] = MvEdgeClass::split_inner;
    return classes.release();
}

void mv_analysys_rings(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                       MvEdgeClass* edge_classes)
{
    const uint32_t q = mesh->quad_corners;
    const uint32_t total = mv_corner_total(mesh);
    CScratch<uint8_t> done(total, uint8_t{0});
    for (uint32_t c = 0; c < q; c++)
        if (!done[c])
            ring_walk(mesh, adjacency, edge_classes, done.get(), CornerRange{0, q}, 7, c);
    for (uint32_t c = q; c < total; c++)
        if (!done[c])
            ring_walk(mesh, adjacency, edge_classes, done.get(), CornerRange{q, total}, 15, c);
}
