// Repair of input polygons whose inner edges ended up open in the island
// adjacency. Import splits every input polygon of four or more corners into
// pieces joined by flag-2 edges, which must never become seams; two late
// passes deal with the pieces that a stage nevertheless separated:
//   after SQUARES  the pieces leave their islands (SINGLE places them alone),
//   after COLLIDE  every such input polygon is laid out whole, as one flat
//                  piece on a circle of its own perimeter, and linked again.
// Every walk is bounded by the corner count: a walk that does not close
// within it means non-manifold input, and that polygon is left as it is.
#include "mv_internal.h"

namespace {

bool is_inner(const MvMesh* mesh, uint32_t corner)
{
    return mesh->edge_flag[corner] == MvEdgeFlag::split_inner;
}

void uv_set(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner, const double at[2])
{
    MvPolygon* record = &polygons[mv_corner_polygon(mesh, corner)];
    uint32_t index = mv_corner_index(mesh, corner);
    record->uv[2 * index] = at[0];
    record->uv[2 * index + 1] = at[1];
}

// Gives polygon a fresh island id and spreads it over everything linked to it.
void island_renumber(const MvMesh* mesh, MvPolygon* polygons, const MvIslandAdjacency* adjacency,
                     uint32_t polygon, uint32_t* island_counter)
{
    polygons[polygon].island = (int32_t)*island_counter;
    mv_flood_fill(mesh, polygons, adjacency, polygon, mv_island_set_callback, island_counter);
    *island_counter += 1;
}

// The next boundary corner of the input polygon after x: outer corners step
// to their next corner, inner ones cross into the neighbouring piece.
// MV_LINK_OPEN when an inner edge has no partner that links back.
uint32_t boundary_step(const MvMesh* mesh, uint32_t x, uint32_t total)
{
    if (!is_inner(mesh, x))
        return mv_corner_next(mesh, x);
    uint32_t across = mesh->neighbour[x];
    if (across >= total || mesh->neighbour[across] != x ||
        mv_corner_polygon(mesh, across) == mv_corner_polygon(mesh, x))
        return MV_LINK_OPEN;
    return mv_corner_next(mesh, across);
}

// One input polygon as the ring layout sees it: its perimeter and its longest
// outer edge. False when the walk from c does not close, meets an inner edge
// without partner or finds no outer edge of positive length.
bool boundary_measure(const MvMesh* mesh, const double* lengths, uint32_t c, double* perimeter,
                      uint32_t* longest)
{
    uint32_t total = mv_corner_total(mesh);
    double sum = 0.0;
    uint32_t best = MV_LINK_OPEN;
    uint32_t x = boundary_step(mesh, c, total);
    for (uint32_t steps = 0;; steps++) {
        if (x == MV_LINK_OPEN || steps > total)
            return false;
        if (is_inner(mesh, x)) {
            if (x == c)
                break;
        } else {
            sum += lengths[x];
            if (best == MV_LINK_OPEN || lengths[x] > lengths[best])
                best = x;
        }
        x = boundary_step(mesh, x, total);
    }
    // A zero (or NaN) perimeter has no circle to lie on.
    if (best == MV_LINK_OPEN || !(sum > 0.0))
        return false;
    *perimeter = sum;
    *longest = best;
    return true;
}

// The outer corners in walk order from longest, which must come round to it
// again; answers their number, 0 when the walk does not close.
uint32_t boundary_collect(const MvMesh* mesh, uint32_t longest, uint32_t* outer)
{
    uint32_t total = mv_corner_total(mesh);
    uint32_t count = 0;
    uint32_t x = longest;
    for (uint32_t steps = 0; steps <= total; steps++) {
        if (!is_inner(mesh, x))
            outer[count++] = x;
        x = boundary_step(mesh, x, total);
        if (x == MV_LINK_OPEN)
            return 0;
        if (x == longest)
            return count;
        if (count == total)
            return 0;
    }
    return 0;
}

// The point of the ring at parameter t (one turn per unit), radius r; t = 0
// is the bottom of the circle and t grows counter-clockwise.
void ring_point(double t, double r, double at[2])
{
    double angle = t * 3.141592653 * 2.0;
    at[0] = std::sin(angle) * r;
    at[1] = -std::cos(angle) * r;
}

// Laying the polygon out may have split the islands round it: where the
// outside fan at a boundary vertex no longer closes from one outer edge to
// the next, the outside pieces are no longer connected through that vertex.
// Those that still share an id with a piece on another stretch get ids of
// their own.
void outside_renumber(const MvMesh* mesh, MvPolygon* polygons,
                      const MvIslandAdjacency* adjacency, const uint32_t* outer, uint32_t count,
                      bool* broken, uint32_t* island_counter)
{
    uint32_t total = mv_corner_total(mesh);
    const MvNeighbour* full = mesh->neighbour;
    for (uint32_t i = 0; i < count; i++)
        if (full[outer[i]] >= total)
            return; // the polygon touches the mesh border
    // The vertex at the end of outer[i] sits between the outside corners
    // full[outer[i]] (starting there) and full[outer[i + 1]] (ending there).
    // The vertex where the walk comes back to the longest edge is not checked.
    uint32_t first = MV_LINK_OPEN;
    for (uint32_t i = 0; i + 1 < count; i++) {
        uint32_t target = full[outer[i + 1]];
        uint32_t z = mv_corner_prev(mesh, full[outer[i]]);
        uint32_t steps = 0;
        while (adjacency[z] != MV_LINK_OPEN) {
            if (adjacency[z] >= total || ++steps > total)
                return;
            z = mv_corner_prev(mesh, adjacency[z]);
        }
        broken[i] = z != target;
        if (broken[i] && first == MV_LINK_OPEN)
            first = i;
    }
    broken[count - 1] = false;
    if (first == MV_LINK_OPEN)
        return;

    // Stretches of outer edges between broken vertices, starting after the
    // first one.
    uint32_t start = (first + 1) % count;
    for (;;) {
        uint32_t end = start;
        while (!broken[end])
            end = (end + 1) % count;
        int32_t id = polygons[mv_corner_polygon(mesh, full[outer[start]])].island;
        // Clones and polygons without island are no pieces to renumber.
        if (end != first && id > 0)
            for (uint32_t k = (end + 1) % count;; k = (k + 1) % count) {
                uint32_t p = mv_corner_polygon(mesh, full[outer[k]]);
                if (polygons[p].island == id)
                    island_renumber(mesh, polygons, adjacency, p, island_counter);
                if (k == first)
                    break;
            }
        if (end == first)
            return;
        start = (end + 1) % count;
    }
}

} // namespace

bool mv_island_set_callback(const MvMesh*, MvPolygon* polygons, uint32_t, uint32_t polygon,
                            uint32_t, void* user)
{
    polygons[polygon].island = (int32_t)*static_cast<const uint32_t*>(user);
    return true;
}

void mv_island_split_polygon(const MvMesh* mesh, MvPolygon* polygons,
                             MvIslandAdjacency* adjacency, uint32_t polygon, uint32_t first,
                             uint32_t count, uint32_t* island_counter)
{
    uint32_t total = mv_corner_total(mesh);
    uint32_t outside[4];
    polygons[polygon].island = MV_ISLAND_NONE;
    for (uint32_t k = 0; k < count; k++) {
        uint32_t n = adjacency[first + k];
        outside[k] = n < total ? n : MV_LINK_OPEN;
        if (outside[k] != MV_LINK_OPEN)
            adjacency[outside[k]] = MV_LINK_OPEN;
        adjacency[first + k] = MV_LINK_OPEN;
    }
    // At the vertex between edges k and k + 1 the outside fan runs from the
    // corner across edge k + 1 round to the one across edge k; when it no
    // longer reaches it, the polygon was the only bridge there.
    for (uint32_t k = 0; k < count; k++) {
        uint32_t q = outside[(k + 1) % count];
        if (outside[k] == MV_LINK_OPEN || q == MV_LINK_OPEN)
            continue;
        uint32_t x = mv_corner_next(mesh, q);
        uint32_t steps = 0;
        bool closed = true;
        while (adjacency[x] != MV_LINK_OPEN) {
            if (adjacency[x] >= total || ++steps > total) {
                closed = false;
                break;
            }
            x = mv_corner_next(mesh, adjacency[x]);
        }
        if (closed && x != outside[k])
            island_renumber(mesh, polygons, adjacency, mv_corner_polygon(mesh, q),
                            island_counter);
    }
}

void mv_islands_split_open(const MvMesh* mesh, MvPolygon* polygons,
                           MvIslandAdjacency* adjacency, uint32_t* island_counter)
{
    uint32_t polygon_count = mv_polygon_count(mesh);
    for (uint32_t p = 0; p < polygon_count; p++) {
        int32_t island = polygons[p].island;
        if (island == MV_ISLAND_NONE || island == MV_ISLAND_CLONE)
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t count = mv_polygon_corner_count(mesh, p);
        bool open = false;
        for (uint32_t k = 0; k < count; k++)
            open = open || (is_inner(mesh, first + k) && adjacency[first + k] == MV_LINK_OPEN);
        if (open)
            mv_island_split_polygon(mesh, polygons, adjacency, p, first, count, island_counter);
    }
}

void mv_ngon_ring_layout(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                         const double* lengths, uint32_t* island_counter)
{
    uint32_t total = mv_corner_total(mesh);
    const MvNeighbour* full = mesh->neighbour;
    uint32_t entry_counter = *island_counter;
    CScratch<uint32_t> outer(total);
    CScratch<bool> broken(total);

    for (uint32_t c = 0; c < total; c++) {
        if (!is_inner(mesh, c) || adjacency[c] != MV_LINK_OPEN ||
            polygons[mv_corner_polygon(mesh, c)].island == MV_ISLAND_CLONE)
            continue;
        double perimeter = 0.0;
        uint32_t longest = MV_LINK_OPEN;
        if (!boundary_measure(mesh, lengths, c, &perimeter, &longest))
            continue;
        uint32_t count = boundary_collect(mesh, longest, outer.get());
        if (count == 0)
            continue;

        // The longest edge is centred at the bottom of the circle, running
        // towards +u; corners shared by two pieces get the same point.
        double r = perimeter / 6.283185306;
        double t = -0.5 * lengths[longest] / perimeter;
        double at[2];
        ring_point(t, r, at);
        int32_t island = (int32_t)*island_counter;
        uint32_t x = longest;
        do {
            if (is_inner(mesh, x)) {
                uint32_t across = full[x];
                adjacency[x] = across;
                adjacency[across] = x;
                x = mv_corner_next(mesh, across);
                uv_set(mesh, polygons, x, at);
                MvPolygon* record = &polygons[mv_corner_polygon(mesh, x)];
                record->island = island;
                record->polygon_class = MvPolygonClass::ngon;
            } else {
                uint32_t link = adjacency[x];
                if (link < total)
                    adjacency[link] = MV_LINK_OPEN;
                adjacency[x] = MV_LINK_OPEN;
                t += lengths[x] / perimeter;
                x = mv_corner_next(mesh, x);
                ring_point(t, r, at);
                uv_set(mesh, polygons, x, at);
            }
        } while (x != longest);
        *island_counter += 1;

        outside_renumber(mesh, polygons, adjacency, outer.get(), count, broken.get(),
                         island_counter);
    }

    // Triangles keep their unused fourth UV at the midpoint of corners 0 and 2.
    uint32_t polygon_count = mv_polygon_count(mesh);
    for (uint32_t p = mesh->quad_corners / 4; p < polygon_count; p++) {
        MvPolygon* record = &polygons[p];
        if ((uint32_t)record->island < entry_counter)
            continue;
        record->uv[6] = (record->uv[0] + record->uv[4]) / 2.0;
        record->uv[7] = (record->uv[1] + record->uv[5]) / 2.0;
    }
}
