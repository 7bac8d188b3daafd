// EXTRA ORDENARY POINT, seam quads: in a region of free soft quads the
// vertices not surrounded by exactly four quads (extraordinary points) are
// where a quad grid cannot lie flat as a grid. From every corner at such a
// vertex the straight edge line (the loop) that runs on through regular
// vertices is cut, up to the next irregular vertex, border or triangle, so
// that the pieces between the lines are regular grids PATCHES can lay out.
// One pass over the quads: each free class-6 quad not yet scanned seeds a
// region (a flood over the stage copy); the region is scanned for irregular
// corners and given up as soon as they number a tenth of its polygons.
// A fully scanned region with irregular corners has its loops cut, the
// shortest first; a loop whose start edge an earlier loop already cut is
// skipped. When it returns only the stage copy has changed (cut on both
// sides of every edge), the temporary island marks are cleared, and the
// answer says whether anything was cut (PATCHES then runs again).
#include "mv_internal.h"

namespace {

bool is_quad_corner(const MvMesh* mesh, uint32_t corner)
{
    return corner < mesh->quad_corners; // MV_LINK_OPEN is never below Q
}

// Whether four quads close round the vertex of quad corner y.
bool vertex_regular(const MvMesh* mesh, const MvStageAdjacency* adjacency, uint32_t y)
{
    uint32_t f = y;
    for (int i = 0; i < 4; i++) {
        uint32_t from = i == 0 ? f : mv_corner_next(mesh, f);
        f = adjacency[from];
        if (!is_quad_corner(mesh, f))
            return false;
    }
    return mv_corner_next(mesh, f) == y;
}

// The walk of one loop from a; stores at most room corners into out (when
// not null) and answers the count of corners whose edges the loop cuts.
// room bounds the walk too: with links that do not pair up, a walk may
// spiral without ever coming back.
uint32_t loop_walk(const MvMesh* mesh, const MvStageAdjacency* adjacency, uint32_t a,
                   uint32_t* out, uint32_t room)
{
    if (room == 0)
        return 0;
    if (out != nullptr)
        out[0] = a;
    uint32_t z = adjacency[mv_corner_next(mesh, a)];
    if (!is_quad_corner(mesh, z))
        return 1;
    uint32_t y = mv_corner_next(mesh, z);
    uint32_t i = 1;
    while (i < room) {
        if (!vertex_regular(mesh, adjacency, y))
            return i;
        if (out != nullptr)
            out[i] = y;
        z = adjacency[mv_corner_next(mesh, y)];
        y = is_quad_corner(mesh, z) ? mv_corner_next(mesh, z) : MV_LINK_OPEN;
        if (y == a)
            return i; // the edge that closes the loop stays
        i += 1;
        if (y == MV_LINK_OPEN)
            return i;
    }
    return i;
}

// The room of the loop scratch: one entry per polygon.
uint32_t loop_room(const MvMesh* mesh)
{
    return mv_polygon_count(mesh);
}

} // namespace

bool mv_seam_quads_is_irregular(const MvMesh* mesh, const MvStageAdjacency* adjacency,
                                uint32_t corner)
{
    if (!is_quad_corner(mesh, corner))
        return false;
    uint32_t f1 = adjacency[corner];
    if (!is_quad_corner(mesh, f1))
        return false;
    uint32_t g1 = adjacency[mv_corner_prev(mesh, corner)];
    uint32_t g2 = is_quad_corner(mesh, g1) ? (uint32_t)adjacency[mv_corner_prev(mesh, g1)]
                                           : MV_LINK_OPEN;
    uint32_t f2 = adjacency[mv_corner_next(mesh, f1)];
    if (!is_quad_corner(mesh, f2))
        return is_quad_corner(mesh, g1) && !is_quad_corner(mesh, g2);
    uint32_t f3 = adjacency[mv_corner_next(mesh, f2)];
    if (!is_quad_corner(mesh, f3))
        return true;
    if (!is_quad_corner(mesh, g1))
        return false;
    uint32_t f4 = adjacency[mv_corner_next(mesh, f3)];
    return !is_quad_corner(mesh, f4) || mv_corner_next(mesh, f4) != corner;
}

uint32_t mv_seam_quads_loop_length(const MvMesh* mesh, const MvStageAdjacency* adjacency,
                                   uint32_t corner)
{
    return loop_walk(mesh, adjacency, corner, nullptr, loop_room(mesh));
}

uint32_t mv_seam_quads_loop_collect(const MvMesh* mesh, const MvStageAdjacency* adjacency,
                                    uint32_t corner, uint32_t* out)
{
    return loop_walk(mesh, adjacency, corner, out, loop_room(mesh));
}

bool mv_index_value_less(uint32_t a, uint32_t b, void* user)
{
    const uint32_t* values = static_cast<const uint32_t*>(user);
    return values[a] > values[b];
}

bool mv_seam_quads_cut(const MvMesh* mesh, MvPolygon* polygons,
                       MvStageAdjacency* stage_adjacency)
{
    uint32_t polygon_count = mv_polygon_count(mesh);
    if (stage_adjacency == nullptr || polygon_count == 0)
        return false;
    // A scan stops below n / 10 + 4 irregular corners, n <= polygon_count.
    uint64_t room = (uint64_t)polygon_count + 4;
    CScratch<uint32_t> region(polygon_count);
    CScratch<uint32_t> irregular(room);
    CScratch<uint32_t> lengths(room);
    bool result = false;
    uint32_t quads = mesh->quad_corners / 4;
    for (uint32_t q = 0; q < quads; q++) {
        if (polygons[q].island != MV_ISLAND_NONE ||
            polygons[q].polygon_class != MvPolygonClass::soft)
            continue;
        region[0] = q;
        MvPolygonList list = {region.get(), 1};
        mv_flood_fill(mesh, polygons, stage_adjacency, q, mv_flood_collect, &list);
        uint32_t n = list.count;

        // A tenth of the region in irregular corners ends the scan.
        uint32_t k = 0;
        uint32_t j = 0;
        for (; j < n; j++) {
            if (10 * (uint64_t)k >= n)
                break;
            uint32_t p = region[j];
            polygons[p].island = MV_ISLAND_MARK;
            uint32_t first = mv_polygon_first_corner(mesh, p);
            for (uint32_t i = 0; i < mv_polygon_corner_count(mesh, p); i++) {
                uint32_t c = first + i;
                if (!mv_seam_quads_is_irregular(mesh, stage_adjacency, c) || k >= room)
                    continue;
                irregular[k] = c;
                lengths[k] = mv_seam_quads_loop_length(mesh, stage_adjacency, c);
                k += 1;
            }
        }
        if (j < n || k == 0)
            continue;

        result = true;
        uint32_t* order = c_sort_indices(k, mv_index_value_less, lengths.get());
        // The lengths are read by the sort only; their room holds each loop.
        uint32_t* loop = lengths.get();
        for (uint32_t i = 0; i < k; i++) {
            uint32_t c = irregular[order[i]];
            if (stage_adjacency[c] == MV_LINK_OPEN)
                continue;
            uint32_t m = mv_seam_quads_loop_collect(mesh, stage_adjacency, c, loop);
            for (uint32_t x = 0; x < m; x++) {
                uint32_t corner = loop[x];
                uint32_t y = stage_adjacency[corner];
                if (y == MV_LINK_OPEN)
                    continue;
                stage_adjacency[corner] = MV_LINK_OPEN;
                stage_adjacency[y] = MV_LINK_OPEN;
            }
        }
        c_mem_free(order, __FILE__, __LINE__);
    }
    for (uint32_t p = 0; p < polygon_count; p++)
        if (polygons[p].island == MV_ISLAND_MARK)
            polygons[p].island = MV_ISLAND_NONE;
    return result;
}
