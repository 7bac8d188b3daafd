// Axis alignment: turns islands of one polygon class so that their seams run
// along the UV axes. An island's seam edges are grouped by direction (edges
// parallel or perpendicular to one seam edge form a group); the island is
// turned so that the strongest group runs along +u when that group holds
// more than a minimum share of the grouped length. After a pass every
// scored island is back in the given class, or in class 13 when it was not
// turned.
#include "mv_internal.h"

#include <cmath>

namespace {

// Temporary marks of the pass: scored and turned, scored and left.
constexpr MvPolygonClass kTurnedMark = MvPolygonClass::soft_mark;
constexpr MvPolygonClass kLeftMark = MvPolygonClass::flat_mark;

// Unit UV vector of the corner's edge; false when the edge has no length (or
// is not finite) and so no direction.
bool edge_direction(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner,
                    double out[2])
{
    double a[2], b[2];
    mv_edge_uv_get(mesh, polygons, corner, a, b);
    return mv_uv_unit_direction(a[0], a[1], b[0], b[1], out);
}

} // namespace

double mv_rotate_score(const MvMesh* mesh, const MvPolygon* polygons, const double* lengths,
                       MvLinks links, uint8_t* done, const uint32_t* list, uint32_t list_count,
                       double dir[2])
{
    dir[0] = 0.0;
    dir[1] = 1.0;
    double best = -1.0, total = 0.0;
    if (list_count == 0)
        return -INFINITY;
    const uint32_t all = mv_corner_total(mesh);
    const int32_t island = polygons[list[0]].island;

    for (uint32_t i = 0; i < list_count; i++) {
        const uint32_t first = mv_polygon_first_corner(mesh, list[i]);
        const uint32_t corners = mv_polygon_corner_count(mesh, list[i]);
        for (uint32_t k = 0; k < corners; k++) {
            const uint32_t c = first + k;
            if (done[c])
                continue;
            done[c] = 1;
            // Only seams start a group: open mesh borders say nothing about
            // how the island should sit.
            const uint32_t across = mesh->neighbour[c];
            if (links[c] != MV_LINK_OPEN || across >= all ||
                polygons[mv_corner_polygon(mesh, across)].island == island)
                continue;
            double d[2];
            if (!edge_direction(mesh, polygons, c, d))
                continue;
            // c has just been marked, but it belongs to its own group.
            double group = 0.0;
            for (uint32_t j = 0; j < list_count; j++) {
                const uint32_t lfirst = mv_polygon_first_corner(mesh, list[j]);
                const uint32_t lcorners = mv_polygon_corner_count(mesh, list[j]);
                for (uint32_t m = 0; m < lcorners; m++) {
                    const uint32_t l = lfirst + m;
                    if (done[l] && l != c)
                        continue;
                    double e[2];
                    if (!edge_direction(mesh, polygons, l, e))
                        continue;
                    double dot = e[0] * d[0] + e[1] * d[1];
                    double cross = e[0] * d[1] - e[1] * d[0];
                    if (!(dot * dot < 0.001 || cross * cross < 0.001))
                        continue;
                    group += lengths[l];
                    total += lengths[l];
                    done[l] = 1;
                    // A neighbour laid out as a rectangle already runs along
                    // the axes; following it is worth a little extra.
                    const uint32_t other = mesh->neighbour[l];
                    if (other < all &&
                        polygons[mv_corner_polygon(mesh, other)].polygon_class ==
                            MvPolygonClass::rectangle) {
                        double a[2], b[2];
                        mv_edge_uv_get(mesh, polygons, other, a, b);
                        double axis = (b[0] - a[0]) * (b[1] - a[1]);
                        if (axis * axis < 1e-8)
                            group += 0.3 * lengths[l];
                    }
                }
            }
            if (group > best) {
                best = group;
                dir[0] = d[0];
                dir[1] = d[1];
            }
        }
    }
    // No group at all: nothing to align with.
    if (!(total > 0))
        return -INFINITY;
    return best / total;
}

void mv_islands_rotate(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                       const MvIslandAdjacency* adjacency, MvPolygonClass polygon_class,
                       double min_score)
{
    MvLinks links = adjacency != nullptr ? MvLinks(adjacency) : MvLinks(mesh->neighbour);
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    CScratch<uint8_t> done(total);
    CScratch<uint32_t> room(total > polygon_count ? total : polygon_count);
    for (uint32_t c = 0; c < total; c++)
        done[c] = links[c] != MV_LINK_OPEN;

    for (uint32_t p = 0; p < polygon_count; p++) {
        if (polygons[p].polygon_class != polygon_class)
            continue;
        MvPolygonList list = {room.get(), 1};
        room[0] = p;
        mv_flood_fill(mesh, polygons, links, p, mv_flood_collect, &list);
        double dir[2];
        double score = mv_rotate_score(mesh, polygons, lengths, links, done.get(), list.polygons,
                                       list.count, dir);
        // Relabelling the whole island keeps its other polygons from being
        // scored again.
        const bool turn = score > min_score;
        for (uint32_t i = 0; i < list.count; i++) {
            MvPolygon* polygon = &polygons[list.polygons[i]];
            if (turn)
                mv_polygon_uv_turn(polygon, dir[0], dir[1]);
            polygon->polygon_class = turn ? kTurnedMark : kLeftMark;
        }
    }
    for (uint32_t p = 0; p < polygon_count; p++) {
        if (polygons[p].polygon_class == kTurnedMark)
            polygons[p].polygon_class = polygon_class;
        else if (polygons[p].polygon_class == kLeftMark)
            polygons[p].polygon_class = MvPolygonClass::single;
    }
}
