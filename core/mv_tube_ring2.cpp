// TUBES, ring finding: the closed loops of edges that run once round a tube,
// where the stage may cut it. Three kinds of candidate, tried in this order
// by mv_tube2_run:
//   0  border rings: the open border loops of the free surface (a tube's
//      open end), kept when the border never turns by more than 90 degrees
//      within two edges;
//   1  quad-loop rings: one rail of a closed strip of free quads, shortest
//      strip first;
//   2  edge-line rings: straight closed edge lines through free polygons,
//      shortest first; a line of more than 255 corners makes no ring.
// Every candidate goes through mv_tube_ring_make: it may not pass a vertex
// twice, cross an edge of class 2 or 13, or touch a vertex where an edge of
// an accepted ring starts, and (kinds 1 and 2) the polygons along it must on
// average face towards or away from its centre on one side, as on a tube and
// unlike a loop drawn on a flat surface. An accepted ring is measured (axis,
// centre, radius, perimeter) and both corners of each of its edges name it
// in the corner-to-ring map. Nothing but the ring set changes; the vertex
// marks are all 0 again after every call.
#include "mv_internal.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kNoLoop = 1e17;
// The polygons along a ring must face its centre by this much on average.
constexpr double kFacing = 0.7;
// Line walks stop after this many corners.
constexpr uint32_t kLineSteps = 1024;
// An edge line closes only with more corners than this.
constexpr uint32_t kLineMin = 4;

bool is_free(const MvPolygon& record)
{
    return record.island == MV_ISLAND_NONE && record.polygon_class == MvPolygonClass::soft;
}

bool is_quad_corner(const MvMesh* mesh, uint32_t corner)
{
    return corner < mesh->quad_corners; // MV_LINK_OPEN is never below Q
}

// Unit vector from centre to the position; zero vector for a point on it.
void unit_from(double out[3], const double* position, const double centre[3])
{
    mv_sub3(out, position, centre);
    double length = std::sqrt(mv_dot3(out, out));
    if (length > 0) {
        out[0] /= length;
        out[1] /= length;
        out[2] /= length;
    }
}

// Turns round the vertex at the start of edge `from` through its outgoing
// edges (x := next(link(x))) until stop has been examined; false when one of
// them has a ring or an open link is met first.
bool fan_free_of_rings(const MvMesh* mesh, const MvStageAdjacency* links,
                       const uint32_t* corner_ring, uint32_t from, uint32_t stop)
{
    const uint32_t total = mv_corner_total(mesh);
    uint32_t x = from;
    for (uint32_t step = 0; step < total; step++) {
        if (corner_ring[x] != MV_LINK_OPEN)
            return false;
        if (x == stop)
            return true;
        uint32_t l = links[x];
        if (l >= total)
            return false;
        x = mv_corner_next(mesh, l);
    }
    return false;
}

// Gives every listed corner and its linked corner the ring.
void ring_assign(const MvStageAdjacency* links, uint32_t total, uint32_t* corner_ring,
                 const uint32_t* loop, uint32_t count, uint32_t ring_index)
{
    for (uint32_t i = 0; i < count; i++) {
        corner_ring[loop[i]] = ring_index;
        uint32_t d = links[loop[i]];
        if (d < total)
            corner_ring[d] = ring_index;
    }
}

// Mean of unit(p - centre) . normal over the loop corners, where p is the
// position of the corner's vertex (side 0) or of its linked corner's vertex
// in that corner's polygon (side 1, skipping open links).
double facing(const MvMesh* mesh, const double* normals, const MvStageAdjacency* links,
              const uint32_t* loop, uint32_t count, const double centre[3], bool other_side)
{
    const uint32_t total = mv_corner_total(mesh);
    double h = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t c = loop[i];
        if (other_side) {
            c = links[c];
            if (c >= total)
                continue;
        }
        double u[3];
        unit_from(u, mv_corner_position(mesh, c), centre);
        h += mv_dot3(u, mv_polygon_normal(normals, mv_corner_polygon(mesh, c)));
    }
    return h / count;
}

} // namespace

bool mv_tube_ring_make(const MvMesh* mesh, const double* lengths, const double* normals,
                       const uint32_t* loop, uint32_t count, const MvEdgeClass* edge_classes,
                       const MvStageAdjacency* links, MvTubeRingSet* set, MvTubeRing* ring,
                       int32_t kind)
{
    if (count == 0)
        return false;
    const uint32_t total = mv_corner_total(mesh);
    uint32_t* corner_ring = set->corner_ring;
    uint8_t* marks = set->vertex_marks;
    double sum[3] = {0, 0, 0};
    uint32_t marked = 0;
    bool ok = true;
    for (; marked < count && ok; marked++) {
        uint32_t c = loop[marked];
        MvEdgeClass k = edge_classes[c];
        if (k == MvEdgeClass::flat_smooth || k == MvEdgeClass::split_inner ||
            corner_ring[c] != MV_LINK_OPEN)
            break;
        uint32_t v = mesh->corner_vertex[c];
        if (marks[v] != 0)
            break;
        marks[v] = 1;
        const double* p = mv_corner_position(mesh, c);
        sum[0] += p[0];
        sum[1] += p[1];
        sum[2] += p[2];
        uint32_t back = links[c];
        // A ring may not meet a vertex where an accepted ring's edge starts.
        if (kind != MV_TUBE_RING_BORDER &&
            !fan_free_of_rings(mesh, links, corner_ring, mv_corner_next(mesh, c), back))
            ok = false;
        if (ok && back < total &&
            !fan_free_of_rings(mesh, links, corner_ring, mv_corner_next(mesh, back), c))
            ok = false;
    }
    ok = ok && marked == count;
    // Clear exactly the marks this call set: the first `marked` loop corners
    // whose vertex it marked (a repeated vertex stopped the loop before).
    for (uint32_t i = 0; i < marked; i++)
        marks[mesh->corner_vertex[loop[i]]] = 0;
    if (!ok)
        return false;

    if (kind == MV_TUBE_RING_BORDER) {
        for (uint32_t j = 0; j < count; j++) {
            const double* a = mv_corner_position(mesh, loop[j]);
            const double* b = mv_corner_position(mesh, loop[(j + 2) % count]);
            const double* c = mv_corner_position(mesh, loop[(j + 4) % count]);
            double cb[3], ab[3];
            mv_sub3(cb, c, b);
            mv_sub3(ab, a, b);
            if (mv_dot3(cb, ab) > 0)
                return false;
        }
    }

    double centre[3] = {sum[0] / count, sum[1] / count, sum[2] / count};
    double radius = 0;
    double axis[3] = {0, 0, 0};
    for (uint32_t j = 0; j < count; j++) {
        double a[3], b[3], n[3];
        mv_sub3(a, mv_corner_position(mesh, loop[j]), centre);
        mv_sub3(b, mv_corner_position(mesh, loop[(j + 1) % count]), centre);
        radius += std::sqrt(mv_dot3(a, a));
        mv_cross3(n, a, b);
        double ln = std::sqrt(mv_dot3(n, n));
        if (ln > 0) {
            axis[0] += n[0] / ln;
            axis[1] += n[1] / ln;
            axis[2] += n[2] / ln;
        }
    }
    radius /= count;
    // A loop that encloses no area has no plane to cut across.
    double axis_length = std::sqrt(mv_dot3(axis, axis));
    if (!(axis_length > 0) || !std::isfinite(axis_length))
        return false;

    if (links[loop[0]] < total) {
        double h = facing(mesh, normals, links, loop, count, centre, false);
        if (h * h < kFacing * kFacing) {
            double h2 = facing(mesh, normals, links, loop, count, centre, true);
            if (h2 * h2 < kFacing * kFacing)
                return false;
        }
    }

    double perimeter = 0;
    for (uint32_t j = 0; j < count; j++)
        perimeter += lengths[loop[j]];
    for (int i = 0; i < 3; i++) {
        ring->axis[i] = axis[i] / axis_length;
        ring->centre[i] = centre[i];
    }
    ring->radius = radius;
    ring->perimeter = perimeter;
    ring->side_a = MV_LINK_OPEN;
    ring->side_b = MV_LINK_OPEN;
    ring->state = kind;
    return true;
}

uint32_t mv_tube_rings_from_borders(const MvMesh* mesh, const MvPolygon* polygons,
                                    const double* lengths, const double* normals,
                                    const MvEdgeClass* edge_classes,
                                    const MvIslandAdjacency* adjacency,
                                    const MvStageAdjacency* links, MvTubeRingSet* set)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    uint32_t* loop = set->scratch;
    uint32_t n = 0;
    for (uint32_t p = 0; p < polygon_count && n < set->capacity; p++) {
        if (!is_free(polygons[p]))
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        for (uint32_t j = first; j < first + mv_polygon_corner_count(mesh, p); j++) {
            if (adjacency[j] != MV_LINK_OPEN || set->corner_ring[j] != MV_LINK_OPEN ||
                n == set->capacity)
                continue;
            // Follow the border: from a border corner round the fan at the
            // end of its edge to the next open edge.
            uint32_t count = 0;
            uint32_t b = j;
            bool closed = false;
            while (count < total) {
                loop[count++] = b;
                uint32_t x = mv_corner_next(mesh, b);
                uint32_t steps = 0;
                while (adjacency[x] < total && steps++ < total)
                    x = mv_corner_next(mesh, adjacency[x]);
                if (adjacency[x] != MV_LINK_OPEN)
                    break; // a fan that never opens, or a link out of range
                if (x == j) {
                    closed = true;
                    break;
                }
                b = x;
            }
            if (!closed)
                continue;
            if (mv_tube_ring_make(mesh, lengths, normals, loop, count, edge_classes, links, set,
                                  &set->rings[n], MV_TUBE_RING_BORDER)) {
                ring_assign(links, total, set->corner_ring, loop, count, n);
                n++;
            }
        }
    }
    return n;
}

uint32_t* mv_tube_ring2_find_loops(const MvMesh* mesh, const MvPolygon* polygons,
                                   uint32_t* visit, const MvIslandAdjacency* adjacency,
                                   const double* lengths, uint32_t* out_count)
{
    const uint32_t q = mesh->quad_corners;
    *out_count = 0;
    for (uint32_t c = 0; c < q; c++)
        visit[c] = 0;
    CScratch<double> loop_length(q, kNoLoop);
    uint32_t closed = 0;
    for (uint32_t quad = 0; quad < q / 4; quad++) {
        if (!is_free(polygons[quad]))
            continue;
        for (uint32_t j = 4 * quad; j < 4 * quad + 4; j++) {
            double length = 0;
            uint32_t c = j;
            // Every step marks a new corner, so the walk ends within Q steps.
            for (;;) {
                uint32_t x = adjacency[mv_corner_opposite(c)];
                if (!is_quad_corner(mesh, x) || visit[x] != 0 ||
                    adjacency[mv_corner_next(mesh, x)] == MV_LINK_OPEN) {
                    length = kNoLoop;
                    break;
                }
                length += lengths[mv_corner_next(mesh, x)];
                visit[x] = 1;
                if (x == j) {
                    closed++;
                    break;
                }
                c = x;
            }
            loop_length[j] = length;
        }
    }
    if (closed == 0)
        return nullptr;
    *out_count = closed;
    return c_sort_indices(q, mv_sort_double_ascending, loop_length.get());
}

bool mv_tube_ring_from_quad_loop(const MvMesh* mesh, const double* lengths,
                                 const double* normals, const MvEdgeClass* edge_classes,
                                 const MvStageAdjacency* links, uint32_t start,
                                 MvTubeRingSet* set, uint32_t ring_index)
{
    const uint32_t total = mv_corner_total(mesh);
    uint32_t* corner_ring = set->corner_ring;
    if (ring_index >= set->capacity || !is_quad_corner(mesh, start) ||
        corner_ring[start] != MV_LINK_OPEN)
        return false;
    uint32_t back = links[start];
    if (back >= total || corner_ring[back] != MV_LINK_OPEN)
        return false;
    uint32_t* loop = set->scratch;
    uint32_t count = 0;
    uint32_t b = links[mv_corner_opposite(start)];
    while (is_quad_corner(mesh, b) && count < total) {
        uint32_t r = mv_corner_next(mesh, b);
        if (links[r] == MV_LINK_OPEN)
            return false;
        loop[count++] = r;
        if (b == start) {
            if (!mv_tube_ring_make(mesh, lengths, normals, loop, count, edge_classes, links,
                                   set, &set->rings[ring_index], MV_TUBE_RING_QUAD_LOOP))
                return false;
            ring_assign(links, total, corner_ring, loop, count, ring_index);
            return true;
        }
        b = links[mv_corner_opposite(b)];
    }
    return false;
}

uint32_t* mv_tube_edge_lines_find(const MvMesh* mesh, const MvPolygon* polygons,
                                  uint32_t* visit, const MvIslandAdjacency* adjacency,
                                  uint32_t* line_lengths, uint32_t* out_count)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    *out_count = 0;
    for (uint32_t c = 0; c < total; c++) {
        visit[c] = MV_LINK_OPEN;
        line_lengths[c] = MV_LINK_OPEN;
    }
    uint32_t count = 0;
    for (uint32_t p = 0; p < polygon_count; p++) {
        if (!is_free(polygons[p]))
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        for (uint32_t k = first; k < first + mv_polygon_corner_count(mesh, p); k++) {
            if (visit[k] != MV_LINK_OPEN)
                continue;
            double cur[3], prev[3];
            mv_sub3(cur, mv_corner_position(mesh, mv_corner_next(mesh, k)),
                    mv_corner_position(mesh, k));
            prev[0] = cur[0];
            prev[1] = cur[1];
            prev[2] = cur[2];
            uint32_t x = k;
            uint32_t l = 1;
            for (;;) {
                visit[x] = 0;
                uint32_t y = adjacency[x];
                if (y >= total)
                    break;
                visit[y] = 0;
                uint32_t next = 0;
                if (!mv_vertex_best_edge(mesh, adjacency, x, cur, &next))
                    break;
                if (mv_dot3(prev, cur) < 0)
                    break; // the line turns by more than 90 degrees
                prev[0] = cur[0];
                prev[1] = cur[1];
                prev[2] = cur[2];
                x = next;
                if (x != k) {
                    if (++l < kLineSteps)
                        continue;
                    break;
                }
                if (l > kLineMin) {
                    line_lengths[k] = l;
                    count++;
                }
                break;
            }
        }
    }
    if (count == 0)
        return nullptr;
    *out_count = count;
    return c_sort_indices(total, mv_index_value_less, line_lengths);
}

uint32_t mv_tube_trace_edge_line(const MvMesh* mesh, const MvStageAdjacency* links,
                                 uint32_t start, uint32_t* out, uint32_t capacity)
{
    const uint32_t limit = std::min(mv_polygon_count(mesh), capacity);
    if (limit == 0)
        return 0;
    out[0] = start;
    double direction[3];
    mv_sub3(direction, mv_corner_position(mesh, mv_corner_next(mesh, start)),
            mv_corner_position(mesh, start));
    for (uint32_t i = 1; i < limit; i++) {
        uint32_t x = 0;
        if (!mv_vertex_best_edge(mesh, links, out[i - 1], direction, &x))
            return 0;
        if (x == start)
            return i;
        out[i] = x;
    }
    return 0;
}

bool mv_tube_ring_from_edge_line(const MvMesh* mesh, const double* lengths,
                                 const double* normals, const MvEdgeClass* edge_classes,
                                 const MvStageAdjacency* links, uint32_t start,
                                 MvTubeRingSet* set, uint32_t ring_index)
{
    const uint32_t total = mv_corner_total(mesh);
    if (ring_index >= set->capacity || start >= total)
        return false;
    uint32_t* loop = set->scratch;
    uint32_t count = mv_tube_trace_edge_line(mesh, links, start, loop, total);
    // The count is kept whole: a long line must not wrap round into a short one.
    if (count == 0 || count > MV_TUBE_LINE_MAX)
        return false;
    if (!mv_tube_ring_make(mesh, lengths, normals, loop, count, edge_classes, links, set,
                           &set->rings[ring_index], MV_TUBE_RING_EDGE_LINE))
        return false;
    ring_assign(links, total, set->corner_ring, loop, count, ring_index);
    return true;
}
