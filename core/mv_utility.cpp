// Small corner, edge and UV helpers of the mesh model, the polygon records,
// and the flood fills that every stage uses to grow or collect connected
// sets of polygons. The helpers keep no state; the floods share one
// process-wide scratch that the pipeline creates and releases per run.
#include "mv_internal.h"

#include <cmath>
#include <cstdio>

MvFloodScratch mv_flood_scratch = {nullptr, nullptr, 0, 0, 1};

namespace {

inline double length2_3(const double* a, const double* b)
{
    double d[3];
    mv_sub3(d, a, b);
    return mv_dot3(d, d);
}

// Indices below the vertex count and all different, and no side of length
// 0; fills p with the corner positions.
bool polygon_sides_usable(const double* vertices, const uint32_t* indices, int n,
                          uint32_t vertex_count, const double** p)
{
    for (int i = 0; i < n; i++) {
        if (indices[i] >= vertex_count)
            return false;
        for (int j = 0; j < i; j++)
            if (indices[i] == indices[j])
                return false;
    }
    for (int i = 0; i < n; i++)
        p[i] = &vertices[3 * (uint64_t)indices[i]];
    for (int i = 0; i < n; i++)
        if (length2_3(p[i], p[(i + 1) % n]) == 0)
            return false;
    return true;
}

// Arc cosine of the dot product of two unit directions; nearly parallel
// directions (and a NaN from a zero-length edge) count as no angle. A
// straight corner can round the dot product just below -1, which acos would
// turn into NaN.
double angle_from_cosine(double x)
{
    if (!(x < 0.99999999))
        return 0;
    if (x < -1)
        x = -1;
    return std::acos(x);
}

// ---- flood scratch ----

void flood_scratch_reserve(uint64_t polygons, uint64_t corners)
{
    MvFloodScratch& s = mv_flood_scratch;
    if (s.stamps == nullptr) {
        // A flood outside a run: the pipeline creates the scratch before its
        // first stage, so this is a caller's bug, not bad input.
        printf("MV Error: flood fill without scratch\n");
        c_fatal_exit();
    }
    if (polygons > s.stamp_capacity) {
        s.stamps = static_cast<uint32_t*>(
            c_mem_realloc(s.stamps, polygons * sizeof(uint32_t), __FILE__, __LINE__));
        for (uint64_t i = s.stamp_capacity; i < polygons; i++)
            s.stamps[i] = 0;
        s.stamp_capacity = polygons;
    }
    if (corners > s.stack_capacity) {
        s.stack = static_cast<uint32_t*>(
            c_mem_realloc(s.stack, corners * sizeof(uint32_t), __FILE__, __LINE__));
        s.stack_capacity = corners;
    }
}

// A new stamp value. When the counter wraps, stamps left from floods four
// billion floods ago could equal the new value, so they are cleared first.
uint32_t flood_next_stamp()
{
    MvFloodScratch& s = mv_flood_scratch;
    s.counter++;
    if (s.counter == 0xFFFFFFFFu || s.counter == 0) {
        s.counter = 1;
        for (uint64_t i = 0; i < s.stamp_capacity; i++)
            s.stamps[i] = 0;
    }
    return s.counter;
}

// Pushes the link of corner c when it leads somewhere. The capacity check can
// only fail on link arrays whose links are not one-to-one.
inline void flood_push(MvLinks links, uint32_t c, uint32_t total, uint64_t* top)
{
    uint32_t d = links[c];
    if (d < total && *top < mv_flood_scratch.stack_capacity)
        mv_flood_scratch.stack[(*top)++] = d;
}

// Pushes the links of the corners of polygon p other than c: the corner after
// c, the opposite corner (quads), the corner before c. The flood is therefore
// depth-first into the neighbour across the edge before c.
inline void flood_push_rest(const MvMesh* mesh, MvLinks links, uint32_t c, uint32_t total,
                            uint64_t* top)
{
    uint32_t next = mv_corner_next(mesh, c);
    flood_push(links, next, total, top);
    if (c < mesh->quad_corners)
        flood_push(links, mv_corner_next(mesh, next), total, top);
    flood_push(links, mv_corner_prev(mesh, c), total, top);
}

// The depth-first flood shared by mv_flood_fill and mv_flood_assign, which
// differ only in how a polygon is marked as joined. The start joins without
// asking the callback; every other polygon joins once, when the callback
// accepts it through one of its edges.
template <typename Visited, typename Join>
uint32_t flood_run(const MvMesh* mesh, MvPolygon* polygons, MvLinks links, uint32_t start,
                   MvFloodCallback callback, void* user, Visited visited, Join join)
{
    const uint32_t total = mv_corner_total(mesh);
    uint32_t* stack = mv_flood_scratch.stack;
    if (callback == nullptr)
        callback = mv_flood_accept_all;
    join(start);
    uint32_t first = mv_polygon_first_corner(mesh, start);
    uint64_t top = 0;
    for (uint32_t i = 0; i < mv_polygon_corner_count(mesh, start); i++)
        flood_push(links, first + i, total, &top);

    uint32_t count = 1;
    while (top > 0) {
        uint32_t c = stack[--top];
        uint32_t p = mv_corner_polygon(mesh, c);
        if (visited(p))
            continue;
        if (!callback(mesh, polygons, c, p, mv_corner_index(mesh, c), user))
            continue;
        join(p);
        count++;
        flood_push_rest(mesh, links, c, total, &top);
    }
    return count;
}

} // namespace

// ---------------------------------------------------------------------------
// Records

MvPolygon* mv_polygon_records_alloc(const MvMesh* mesh)
{
    uint64_t count = 8 * (uint64_t)mv_polygon_count(mesh);
    CScratch<MvPolygon> records(count ? count : 1);
    constexpr double kStart[8] = {-0.1, -0.1, 0.1, -0.1, 0.1, 0.1, -0.1, 0.1};
    for (uint64_t i = 0; i < count; i++) {
        records[i].island = MV_ISLAND_NONE;
        for (int k = 0; k < 8; k++)
            records[i].uv[k] = kStart[k];
        records[i].polygon_class = MvPolygonClass::unclassified;
    }
    return records.release();
}

// ---------------------------------------------------------------------------
// 2D tests on polygon UVs

// Walks the outline p0, p1, p2, p3 and counts, on one side of the middle of
// the closing edge p3 -> p0, how often it crosses the perpendicular through
// that middle. An outline that does not fold crosses it once on the other side.
int mv_quad2d_is_folded(const double uv[8])
{
    double d[2] = {uv[6] - uv[0], uv[7] - uv[1]};
    double m[2] = {uv[0] + d[0] * 0.5, uv[1] + d[1] * 0.5};
    bool previous_behind = true;
    uint32_t crossings = 0;
    for (int i = 1; i < 4; i++) {
        const double* a = &uv[2 * (i - 1)];
        const double* b = &uv[2 * i];
        bool behind = (b[0] - m[0]) * d[0] + (b[1] - m[1]) * d[1] < 0;
        if (behind != previous_behind) {
            double along = (b[0] - a[0]) * d[0] + (b[1] - a[1]) * d[1];
            double t = ((m[0] - a[0]) * d[0] + (m[1] - a[1]) * d[1]) / along;
            double ix = a[0] + t * (b[0] - a[0]);
            double iy = a[1] + t * (b[1] - a[1]);
            if ((iy - m[1]) * d[0] - (ix - m[0]) * d[1] > 0)
                crossings++;
        }
        previous_behind = behind;
    }
    return (int)(crossings % 2);
}

int mv_polygon2d_is_invalid(const double uv[8], bool quad)
{
    double turn = (uv[2] - uv[0]) * (uv[5] - uv[1]) - (uv[4] - uv[0]) * (uv[3] - uv[1]);
    if (turn < 0)
        return 1;
    if (!quad)
        return 0;
    if (mv_quad2d_is_folded(uv))
        return 1;
    return c_segments_cross2d(&uv[0], &uv[2], &uv[4], &uv[6]) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Corner and edge measures

double mv_edge_dihedral_sign(const MvMesh* mesh, MvLinks links, const double* polygon_normals,
                             uint32_t corner)
{
    uint32_t n = links[corner];
    if (n == MV_LINK_OPEN)
        return 0;
    const double* a = mv_corner_position(mesh, corner);
    const double* b = mv_corner_position(mesh, mv_corner_next(mesh, corner));
    uint32_t far = n < mesh->quad_corners ? mv_corner_opposite(n) : mv_corner_prev(mesh, n);
    const double* f = mv_corner_position(mesh, far);
    double e[3], w[3];
    mv_sub3(e, b, a);
    mv_normalize3(e);
    mv_sub3(w, f, a);
    double along = mv_dot3(w, e);
    for (int k = 0; k < 3; k++)
        w[k] -= along * e[k];
    mv_normalize3(w);
    return mv_dot3(w, &polygon_normals[3 * (uint64_t)mv_corner_polygon(mesh, corner)]);
}

double mv_corner_angle(const MvMesh* mesh, uint32_t corner)
{
    const double* v = mv_corner_position(mesh, corner);
    const double* p = mv_corner_position(mesh, mv_corner_prev(mesh, corner));
    const double* n = mv_corner_position(mesh, mv_corner_next(mesh, corner));
    double a[3], b[3];
    mv_sub3(a, p, v);
    mv_sub3(b, n, v);
    mv_normalize3(a);
    mv_normalize3(b);
    return angle_from_cosine(mv_dot3(a, b));
}

double mv_corner_angle_uv(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner)
{
    uint32_t count = corner < mesh->quad_corners ? 4 : 3;
    uint32_t i = mv_corner_index(mesh, corner);
    const double* uv = polygons[mv_corner_polygon(mesh, corner)].uv;
    const double* v = &uv[2 * i];
    const double* p = &uv[2 * ((i + count - 1) % count)];
    const double* n = &uv[2 * ((i + 1) % count)];
    double a[2] = {p[0] - v[0], p[1] - v[1]};
    double b[2] = {n[0] - v[0], n[1] - v[1]};
    double la = std::sqrt(a[0] * a[0] + a[1] * a[1]);
    double lb = std::sqrt(b[0] * b[0] + b[1] * b[1]);
    return angle_from_cosine((a[0] / la) * (b[0] / lb) + (a[1] / la) * (b[1] / lb));
}

void mv_edge_uv_get(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner,
                    double start[2], double end[2])
{
    uint32_t count = corner < mesh->quad_corners ? 4 : 3;
    uint32_t i = mv_corner_index(mesh, corner);
    const double* uv = polygons[mv_corner_polygon(mesh, corner)].uv;
    uint32_t j = (i + 1) % count;
    start[0] = uv[2 * i];
    start[1] = uv[2 * i + 1];
    end[0] = uv[2 * j];
    end[1] = uv[2 * j + 1];
}

// Turns around the vertex V at the end of the corner's edge, one polygon at a
// time across links, until the fan comes back to the corner. On a
// manifold fan that takes at most as many steps as V has corners; the walk is
// bounded by the corner count so that links that never lead back (a broken or
// non-manifold fan) end it with false instead of circling for ever.
bool mv_vertex_best_edge(const MvMesh* mesh, MvLinks links, uint32_t corner,
                         double direction[3], uint32_t* out_corner)
{
    const double given[3] = {direction[0], direction[1], direction[2]};
    const uint32_t total = mv_corner_total(mesh);
    uint32_t cur = mv_corner_next(mesh, corner);
    const double* v = mv_corner_position(mesh, cur);
    double best = -10;
    *out_corner = cur;
    for (uint32_t step = 0; step < total; step++) {
        uint32_t n = links[cur];
        if (n >= total)
            return false;
        if (n == corner)
            return true;
        double u[3];
        mv_sub3(u, mv_corner_position(mesh, n), v);
        mv_normalize3(u);
        double agreement = mv_dot3(u, given);
        if (agreement > best) {
            best = agreement;
            direction[0] = u[0];
            direction[1] = u[1];
            direction[2] = u[2];
            *out_corner = cur;
        }
        cur = mv_corner_next(mesh, n);
    }
    return false;
}

// ---------------------------------------------------------------------------
// Validity of input polygons

bool mv_triangle_is_nondegenerate(const double a[3], const double b[3], const double c[3])
{
    double u[3], w[3], n[3];
    mv_sub3(u, a, c);
    mv_sub3(w, b, c);
    mv_cross3(n, u, w);
    return !(mv_dot3(n, n) == 0);
}

bool mv_triangle_is_valid(const double* vertices, const uint32_t indices[3],
                          uint32_t vertex_count)
{
    const double* p[3];
    if (!polygon_sides_usable(vertices, indices, 3, vertex_count, p))
        return false;
    return mv_triangle_is_nondegenerate(p[0], p[1], p[2]);
}

bool mv_quad_is_valid(const double* vertices, const uint32_t indices[4], uint32_t vertex_count)
{
    const double* p[4];
    if (!polygon_sides_usable(vertices, indices, 4, vertex_count, p))
        return false;
    if (length2_3(p[0], p[2]) == 0 || length2_3(p[1], p[3]) == 0)
        return false;
    for (int i = 0; i < 4; i++)
        if (mv_triangle_is_nondegenerate(p[i], p[(i + 1) % 4], p[(i + 2) % 4]))
            return true;
    return false;
}

// A quad stays whole only when it is flat enough and convex without a
// straight corner; otherwise it is split along the diagonal that leaves the
// two halves most alike.
int32_t mv_quad_split_choice(const double* vertices, const uint32_t indices[4])
{
    const double* p[4];
    for (int i = 0; i < 4; i++)
        p[i] = &vertices[3 * (uint64_t)indices[i]];

    double normal[4][3];
    for (int i = 0; i < 4; i++)
        c_triangle_normal3d(normal[i], p[i], p[(i + 1) % 4], p[(i + 2) % 4]);
    double mean[3];
    for (int k = 0; k < 3; k++)
        mean[k] = normal[0][k] + normal[1][k] + normal[2][k] + normal[3][k];
    mv_normalize3(mean);
    for (int i = 0; i < 4; i++)
        if (mv_dot3(normal[i], mean) < 0.8)
            return mv_dot3(normal[0], normal[2]) >= mv_dot3(normal[1], normal[3]) ? 1 : 0;

    double side[4][3];
    for (int i = 0; i < 4; i++) {
        mv_sub3(side[i], p[i], p[(i + 1) % 4]);
        mv_normalize3(side[i]);
    }
    for (int i = 0; i < 4; i++)
        if (mv_dot3(side[i], side[(i + 1) % 4]) > 0.999)
            return i % 2;

    // A concave quad: seen across side i, the opposite corner and the corner
    // before side i lie on different sides.
    for (int i = 0; i < 4; i++) {
        double a[3], b[3];
        mv_sub3(a, p[(i + 2) % 4], p[i]);
        mv_sub3(b, p[(i + 3) % 4], p[i]);
        double da = mv_dot3(a, side[i]);
        double db = mv_dot3(b, side[i]);
        for (int k = 0; k < 3; k++) {
            a[k] -= da * side[i][k];
            b[k] -= db * side[i][k];
        }
        if (mv_dot3(a, b) <= 0)
            return i % 2;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Links

// A quad that meets the same polygon through two of its sides would make a
// fold that no flattening can lay out; those links are cut here, then every
// link whose other side no longer points back.
uint32_t mv_adjacency_cut_double_links(MvMesh* mesh)
{
    const uint32_t total = mv_corner_total(mesh);
    MvNeighbour* links = mesh->neighbour;
    constexpr int kPairs[6][2] = {{0, 2}, {1, 3}, {0, 1}, {1, 2}, {2, 3}, {3, 0}};
    for (uint32_t k = 0; k + 3 < mesh->quad_corners; k += 4) {
        uint32_t across[4];
        for (int i = 0; i < 4; i++) {
            uint32_t d = links[k + i];
            across[i] = d < total ? mv_corner_polygon(mesh, d) : MV_LINK_OPEN;
        }
        for (const auto& pair : kPairs)
            if (across[pair[0]] == across[pair[1]]) {
                links[k + pair[0]] = MV_LINK_OPEN;
                links[k + pair[1]] = MV_LINK_OPEN;
            }
    }
    for (uint32_t c = 0; c < total; c++) {
        uint32_t d = links[c];
        if (d != MV_LINK_OPEN && (d >= total || links[d] != c))
            links[c] = MV_LINK_OPEN;
    }
    return total;
}

bool mv_sort_double_descending(uint32_t a, uint32_t b, void* keys)
{
    const double* key = static_cast<const double*>(keys);
    return key[b] > key[a];
}

void mv_link_cut(MvIslandAdjacency* adjacency, uint32_t total, uint32_t corner)
{
    uint32_t d = adjacency[corner];
    if (d == MV_LINK_OPEN)
        return;
    if (d < total && adjacency[d] == corner)
        adjacency[d] = MV_LINK_OPEN;
    adjacency[corner] = MV_LINK_OPEN;
}

bool mv_polygon_has_inner_edge(const MvMesh* mesh, uint32_t polygon)
{
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, polygon); c++)
        if (mesh->edge_flag[c] == MvEdgeFlag::split_inner)
            return true;
    return false;
}

// A walk that follows one turning direction only would miss parts, and
// damaged flags can close the inner edges into a ring: every part is listed
// once, so the walk ends within the polygon count whatever the links.
uint32_t mv_split_parts_collect(const MvMesh* mesh, MvLinks links, uint32_t polygon,
                                uint32_t* parts, uint8_t* seen, uint32_t capacity)
{
    if (capacity == 0)
        return 0;
    const uint32_t total = mv_corner_total(mesh);
    uint32_t count = 0;
    parts[count++] = polygon;
    seen[polygon] = 1;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = parts[i];
        uint32_t first = mv_polygon_first_corner(mesh, p);
        for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, p); c++) {
            uint32_t d = links[c];
            if (mesh->edge_flag[c] != MvEdgeFlag::split_inner || d >= total)
                continue;
            uint32_t q = mv_corner_polygon(mesh, d);
            if (seen[q] || count >= capacity)
                continue;
            seen[q] = 1;
            parts[count++] = q;
        }
    }
    for (uint32_t i = 0; i < count; i++)
        seen[parts[i]] = 0;
    return count;
}

// ---------------------------------------------------------------------------
// Flood fill

void mv_utility_scratch_init(const MvMesh* mesh)
{
    mv_utility_scratch_free();
    MvFloodScratch& s = mv_flood_scratch;
    uint64_t polygons = 2 * (uint64_t)mv_polygon_count(mesh);
    uint64_t corners = 2 * (uint64_t)mv_corner_total(mesh);
    if (polygons == 0)
        polygons = 1;
    if (corners == 0)
        corners = 1;
    s.stamps = static_cast<uint32_t*>(
        c_mem_malloc(polygons * sizeof(uint32_t), __FILE__, __LINE__));
    for (uint64_t i = 0; i < polygons; i++)
        s.stamps[i] = 0;
    s.stack = static_cast<uint32_t*>(c_mem_malloc(corners * sizeof(uint32_t), __FILE__, __LINE__));
    s.stamp_capacity = polygons;
    s.stack_capacity = corners;
}

void mv_utility_scratch_free()
{
    MvFloodScratch& s = mv_flood_scratch;
    c_mem_free(s.stamps, __FILE__, __LINE__);
    c_mem_free(s.stack, __FILE__, __LINE__);
    s.stamps = nullptr;
    s.stack = nullptr;
    s.stamp_capacity = 0;
    s.stack_capacity = 0;
}

bool mv_flood_accept_all(const MvMesh*, MvPolygon*, uint32_t, uint32_t, uint32_t, void*)
{
    return true;
}

bool mv_flood_collect(const MvMesh*, MvPolygon*, uint32_t, uint32_t polygon, uint32_t,
                      void* user)
{
    MvPolygonList* list = static_cast<MvPolygonList*>(user);
    list->polygons[list->count++] = polygon;
    return true;
}

uint32_t mv_flood_fill(const MvMesh* mesh, MvPolygon* polygons, MvLinks links, uint32_t start,
                       MvFloodCallback callback, void* user)
{
    if (start >= mv_polygon_count(mesh))
        return 0;
    flood_scratch_reserve(mv_polygon_count(mesh), mv_corner_total(mesh));
    const uint32_t stamp = flood_next_stamp();
    uint32_t* stamps = mv_flood_scratch.stamps;
    return flood_run(
        mesh, polygons, links, start, callback, user,
        [&](uint32_t p) { return stamps[p] == stamp; }, [&](uint32_t p) { stamps[p] = stamp; });
}

uint32_t mv_flood_assign(const MvMesh* mesh, MvPolygon* polygons, MvLinks links,
                         uint32_t start, int32_t island, MvPolygonClass polygon_class,
                         MvFloodCallback callback, void* user)
{
    if (start >= mv_polygon_count(mesh))
        return 0;
    flood_scratch_reserve(mv_polygon_count(mesh), mv_corner_total(mesh));
    return flood_run(
        mesh, polygons, links, start, callback, user,
        [&](uint32_t p) { return polygons[p].island == island; },
        [&](uint32_t p) {
            polygons[p].island = island;
            polygons[p].polygon_class = polygon_class;
        });
}

// Follows only the inner edge that starts at the corner after the entry
// corner, so it keeps no visited marks and never needs more than three stack
// entries. Flags damaged into a closed ring of inner edges would let it
// circle; the walk is bounded by the triangle count.
uint32_t mv_ngon_for_each_part(const MvMesh* mesh, MvPolygon* polygons, MvLinks links,
                               uint32_t polygon, MvFloodCallback callback, void* user)
{
    if (polygon >= mv_polygon_count(mesh))
        return 0;
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    if (mv_polygon_is_quad(mesh, polygon)) {
        callback(mesh, polygons, first, polygon, 0, user);
        return 1;
    }
    const uint32_t total = mv_corner_total(mesh);
    auto inner_link = [&](uint32_t c) -> uint32_t {
        if (mesh->edge_flag[c] != MvEdgeFlag::split_inner)
            return MV_LINK_OPEN;
        uint32_t d = links[c];
        return d < total ? d : MV_LINK_OPEN;
    };

    uint32_t stack[3];
    uint32_t top = 0;
    for (uint32_t i = 0; i < 3; i++) {
        uint32_t d = inner_link(first + i);
        if (d != MV_LINK_OPEN)
            stack[top++] = d;
    }
    callback(mesh, polygons, first, polygon, 0, user);
    uint32_t count = 1;
    const uint32_t limit = mesh->triangle_corners / 3 + mesh->quad_corners / 4;
    while (top > 0 && count <= limit) {
        uint32_t c = stack[--top];
        uint32_t d = inner_link(mv_corner_next(mesh, c));
        if (d != MV_LINK_OPEN)
            stack[top++] = d;
        callback(mesh, polygons, c, mv_corner_polygon(mesh, c), mv_corner_index(mesh, c), user);
        count++;
    }
    return count;
}
