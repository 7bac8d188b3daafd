// Links each corner to the corner of another polygon whose edge joins the
// same two vertices the other way round. Only edges wound against each other
// link, so a polygon turned over stays apart from its neighbours. Links are
// written on both sides, and entries that already hold a link are kept: the
// second call after WELD only closes the seams that welding made.
//
// The corners are grouped by the lower vertex of their edge (a counting sort,
// so the cost is linear in corners plus vertices), and within a group by the
// other vertex. Within one edge, in corner order, the first open corner links
// to the first open corner that runs the other way; every further corner on
// that edge stays open. On a manifold mesh that is simply every edge linked.
// On an edge shared by three or more polygons it links exactly one pair:
// the lowest-numbered open corner with the lowest-numbered open corner of the
// opposite direction. Four polygons on one edge, two each way, also give one
// pair, never two.
//
// Edges that cannot be linked are left open: zero-length edges (both ends on
// one vertex), corners naming a vertex not below the vertex count, and two
// edges of the same polygon.
#include "mv_internal.h"

namespace {

constexpr uint32_t kPaired = 0xFFFFFFFEu; // the edge has made its one pair

} // namespace

MvNeighbour* mv_neighbour_build(const uint32_t* corner_vertex, uint32_t quad_corners,
                                uint32_t triangle_corners, uint32_t vertex_count,
                                MvNeighbour* result)
{
    MvMesh shape = {};
    shape.quad_corners = quad_corners;
    shape.triangle_corners = triangle_corners;
    const uint32_t total = mv_corner_total(&shape);

    if (result == nullptr) {
        CScratch<MvNeighbour> fresh(total, MV_LINK_OPEN);
        result = fresh.release();
    }
    if (total == 0 || vertex_count == 0)
        return result;

    // The vertex that keys a corner's edge: the lower of its two ends, or
    // vertex_count for a corner that takes no part.
    auto key_of = [&](uint32_t c, uint32_t* other) -> uint32_t {
        uint32_t a = corner_vertex[c];
        uint32_t b = corner_vertex[mv_corner_next(&shape, c)];
        if (result[c] != MV_LINK_OPEN || a >= vertex_count || b >= vertex_count || a == b)
            return vertex_count;
        *other = a < b ? b : a;
        return a < b ? a : b;
    };

    // Counts, then offsets: start[v] .. start[v + 1] are the corners keyed by v,
    // in increasing corner order.
    CScratch<uint32_t> start((uint64_t)vertex_count + 2, uint32_t{0});
    for (uint32_t c = 0; c < total; c++) {
        uint32_t other;
        start[(uint64_t)key_of(c, &other) + 1]++;
    }
    for (uint64_t v = 1; v <= vertex_count; v++)
        start[v] += start[v - 1];
    CScratch<uint32_t> sorted(start[vertex_count]);
    {
        CScratch<uint32_t> fill(vertex_count);
        for (uint32_t v = 0; v < vertex_count; v++)
            fill[v] = start[v];
        for (uint32_t c = 0; c < total; c++) {
            uint32_t other;
            uint32_t key = key_of(c, &other);
            if (key < vertex_count)
                sorted[fill[key]++] = c;
        }
    }

    // Per other vertex: which key it was last seen with, and the first open
    // corner of that edge (or kPaired once the edge is linked).
    CScratch<uint32_t> seen_with(vertex_count, MV_LINK_OPEN);
    CScratch<uint32_t> first(vertex_count);
    for (uint32_t u = 0; u < vertex_count; u++) {
        for (uint32_t s = start[u]; s < start[u + 1]; s++) {
            uint32_t c = sorted[s];
            uint32_t a = corner_vertex[c];
            uint32_t b = corner_vertex[mv_corner_next(&shape, c)];
            uint32_t w = a == u ? b : a;
            if (seen_with[w] != u) {
                seen_with[w] = u;
                first[w] = c;
                continue;
            }
            uint32_t f = first[w];
            if (f == kPaired)
                continue;
            // Same direction as the first corner: another polygon wound the
            // same way on this edge, which never links.
            if (corner_vertex[c] == corner_vertex[f])
                continue;
            // A polygon that runs along one edge both ways (a repeated vertex)
            // does not link to itself.
            if (mv_corner_polygon(&shape, c) == mv_corner_polygon(&shape, f))
                continue;
            result[c] = f;
            result[f] = c;
            first[w] = kPaired;
        }
    }
    return result;
}
