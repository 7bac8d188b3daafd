// Hole filling for ABF PREP. Angle-based flattening wants a disc: one outer
// border. Before a region is flattened, every border loop but the longest
// (and those within 2 % of it, or bordering a tube) is closed with temporary
// triangles: slits that go out and back along one edge are zipped shut, the
// rest is triangulated by ear cutting, best-shaped ear first. The triangles
// are appended behind the mesh's triangles (T grows) and to the region's
// list, and take part in the flattening like ordinary ones; the pipeline
// drops them all after ABF PREP by lowering T by the fill count again.
//
// A loop is filled completely or not at all: a degenerate ear, a fill that
// bends away from the surface round it, or no room left leaves the loop open
// with its rim corners unlinked, zips included. Fill corners get edge class 0
// and their links are cleared before they are made, so nothing left behind
// an abandoned fill survives into the next one. The mesh's own links, edge
// flags and input references end at the last mesh corner: they are never
// read at a fill corner.
//
//        A ------- B          the ear at B: triangle t0 t1 t2 at A, C, B;
//         \  t2   t1          t2 links with A's open edge, t1 with B's,
//          \      /           t0 (A to C) becomes the ring's new open
//           t0  C             edge and stands in for A
#include "mv_internal.h"

#include <cassert>
#include <cmath>

namespace {

constexpr uint32_t kOpen = MV_LINK_OPEN;
// Regions smaller than this are flattened as they are.
constexpr uint32_t kSmallestRegion = 16;
// Loops within this share of the longest are outer borders too.
constexpr double kOuterShare = 0.98;
constexpr uint32_t kFirstRecords = 256;
// The surface next to a rim corner is sampled over at most this many polygons.
constexpr uint32_t kAreaReach = 8;

// The mesh's own link of a mesh corner; fill corners have none.
uint32_t own_link(const MvMesh* mesh, uint32_t corner, uint32_t first_fill)
{
    assert(corner < first_fill);
    (void)first_fill;
    return mesh->neighbour[corner];
}

void link(MvStageAdjacency* adjacency, uint32_t a, uint32_t b)
{
    adjacency[a] = b;
    adjacency[b] = a;
}

// From an open corner, the next corner of its border loop: turn round the
// far vertex of its edge across the links until an open edge. kOpen when the
// fan does not open within the corner count.
uint32_t loop_step(const MvMesh* mesh, const MvStageAdjacency* adjacency, uint32_t corner)
{
    const uint32_t total = mv_corner_total(mesh);
    uint32_t x = mv_corner_next(mesh, corner);
    for (uint32_t turn = 0; turn <= total; turn++) {
        uint32_t a = adjacency[x];
        if (a >= total)
            return x;
        x = mv_corner_next(mesh, a);
    }
    return kOpen;
}

// The ring of one loop being filled, with everything its steps share.
struct Fill {
    MvMesh* mesh;
    MvPolygon* polygons;
    MvStageAdjacency* adjacency;
    MvEdgeClass* edge_classes;
    double* areas;
    double* lengths;
    double* normals;
    MvHoleNode* nodes;
    uint32_t first_fill; // E: corners from here up are fill corners
};

const double* node_position(const Fill& f, uint32_t node)
{
    return mv_corner_position(f.mesh, f.nodes[node].corner);
}

// Ear score of node b: sharp convex ears that face like the surface round
// them score high, a straight corner 0; an ear with no other ring vertex on
// the far side of its new edge earns a bonus.
double ear_score(const Fill& f, uint32_t b)
{
    uint32_t a = f.nodes[b].prev;
    uint32_t c = f.nodes[b].next;
    const double* P = node_position(f, b);
    const double* S = node_position(f, a);
    const double* Q = node_position(f, c);
    double u[3], v[3];
    c_vec3d_direction(u, P, S);
    c_vec3d_direction(v, P, Q);
    double cos = mv_dot3(u, v);
    if (cos < -0.99)
        return 0;
    double sq[3], pq[3], nt[3];
    mv_sub3(sq, S, Q);
    mv_sub3(pq, P, Q);
    mv_cross3(nt, sq, pq);
    mv_normalize3(nt);
    uint32_t pa = mv_corner_polygon(f.mesh, f.nodes[a].corner);
    uint32_t pb = mv_corner_polygon(f.mesh, f.nodes[b].corner);
    double score = (cos + 1) * (2 + mv_dot3(nt, mv_polygon_normal(f.normals, pa)) +
                                mv_dot3(nt, mv_polygon_normal(f.normals, pb)));
    if (pa == pb)
        score *= 0.2;
    double d[3], mm[3];
    double span = c_vec3d_direction(d, S, Q);
    mv_cross3(mm, d, nt);
    for (uint32_t l = f.nodes[c].next; l != a; l = f.nodes[l].next) {
        double w[3];
        mv_sub3(w, node_position(f, l), S);
        if (mv_dot3(w, mm) > 0.001 * span)
            return score;
    }
    return score + 2;
}

// Zips slits at node p: while p and the node after it go out along an edge
// and straight back (and, for two mesh corners, were linked in the mesh),
// they are linked to each other and leave the ring. Answers the node before
// the last gap, or p.
uint32_t zip(const Fill& f, uint32_t p, uint32_t* k)
{
    if (*k < 2)
        return p;
    MvHoleNode* nodes = f.nodes;
    while (*k > 1) {
        uint32_t q = nodes[p].next;
        uint32_t pc = nodes[p].corner;
        uint32_t qc = nodes[q].corner;
        uint32_t end = f.mesh->corner_vertex[mv_corner_next(f.mesh, qc)];
        if (end != f.mesh->corner_vertex[pc])
            break;
        if (pc < f.first_fill && qc < f.first_fill && own_link(f.mesh, qc, f.first_fill) != pc)
            break;
        link(f.adjacency, pc, qc);
        uint32_t before = nodes[p].prev;
        uint32_t after = nodes[q].next;
        nodes[before].next = after;
        nodes[after].prev = before;
        *k -= 2;
        if (*k > 0)
            nodes[after].score = ear_score(f, after);
        p = before;
    }
    return p;
}

// How far the surface next to border corner b agrees with the fill normal:
// walking away from the hole across up to 8 polygons (stopping past the
// reach, at an open edge, or after a flat-area polygon), the unit sum of
// their area-weighted normals dotted with it. Not a number when the surface
// there has no area.
double hole_area(const Fill& f, uint32_t b, double reach, const double fill_normal[3])
{
    const MvMesh* mesh = f.mesh;
    const uint32_t total = mv_corner_total(mesh);
    double N[3] = {0, 0, 0};
    double d = 0;
    uint32_t c = b;
    for (uint32_t step = 0; step < kAreaReach && reach > d && c < total; step++) {
        uint32_t p = mv_corner_polygon(mesh, c);
        const double* n = mv_polygon_normal(f.normals, p);
        for (int k = 0; k < 3; k++)
            N[k] += f.areas[p] * n[k];
        uint32_t next;
        if (c < mesh->quad_corners) {
            d = f.lengths[mv_corner_prev(mesh, c)] + f.lengths[mv_corner_next(mesh, c)];
            next = f.adjacency[mv_corner_opposite(c)];
        } else {
            uint32_t cn = mv_corner_next(mesh, c);
            uint32_t cp = mv_corner_prev(mesh, c);
            // Always across the longer of the other two edges.
            if (f.lengths[cp] > f.lengths[cn]) {
                d = f.lengths[cn];
                next = f.adjacency[cp];
            } else {
                d = f.lengths[cp];
                next = f.adjacency[cn];
            }
        }
        if (f.polygons[p].polygon_class == MvPolygonClass::soft_flat)
            break;
        c = next;
    }
    mv_normalize3(N);
    return mv_dot3(N, fill_normal);
}

// Leaves the loop open: its rim corners (and the fill corners made so far)
// lose their links again.
void abandon(const Fill& f, uint32_t m, uint32_t fill_base, uint32_t made)
{
    for (uint32_t i = 0; i < m; i++)
        f.adjacency[f.nodes[i].rim_corner] = kOpen;
    for (uint32_t t = fill_base; t < fill_base + 3 * made; t++)
        f.adjacency[t] = kOpen;
}

// Fills the loop at corner loop_corner. Answers the new fill count;
// unchanged when the loop stays open.
uint32_t loop_fill(const Fill& f, MvHoles* holes, uint32_t loop_corner, uint32_t fill,
                   const double region_normal[3], double flatness, uint32_t capacity_limit)
{
    MvMesh* mesh = f.mesh;
    MvHoleNode* nodes = f.nodes;
    const uint32_t Q = mesh->quad_corners;
    const uint32_t T = mesh->triangle_corners;

    // The ring, one node per loop corner in loop order.
    uint32_t m = 0;
    double perimeter = 0;
    uint32_t c = loop_corner;
    do {
        if (m >= holes->node_room || c == kOpen)
            return fill;
        nodes[m] = {c, c, 0.0, m + 1, m - 1};
        perimeter += f.lengths[c];
        m++;
        c = loop_step(mesh, f.adjacency, c);
    } while (c != loop_corner);
    nodes[0].prev = m - 1;
    nodes[m - 1].next = 0;

    // Room: the polygon count after m - 2 new triangles must stay below the
    // limit the run's arrays were sized for.
    if ((int64_t)T / 3 - 2 + Q / 4 + m >= (int64_t)capacity_limit)
        return fill;

    for (uint32_t i = 0; i < m; i++)
        nodes[i].score = ear_score(f, i);
    uint32_t k = m;
    uint32_t at = zip(f, 0, &k);
    for (uint32_t calls = 1; calls < k; calls++)
        at = zip(f, nodes[at].next, &k);
    uint32_t head = k > 0 ? nodes[at].next : 0;

    const uint32_t fill_base = Q + T;
    const uint32_t polygon_base = Q / 4 + T / 3;
    uint32_t made = 0;
    double S = 0;
    double W[3] = {0, 0, 0};
    while (k > 0) {
        // A ring of one or two nodes that would not zip has no ear.
        if (k < 3) {
            abandon(f, m, fill_base, made);
            return fill;
        }
        uint32_t b = head;
        double best = nodes[head].score;
        for (uint32_t i = 1, x = nodes[head].next; i < k; i++, x = nodes[x].next)
            if (nodes[x].score > best) {
                best = nodes[x].score;
                b = x;
            }
        uint32_t a = nodes[b].prev;
        uint32_t cn = nodes[b].next;
        uint32_t t0 = fill_base + 3 * made, t1 = t0 + 1, t2 = t0 + 2;
        const double* A = node_position(f, a);
        const double* B = node_position(f, b);
        const double* C = node_position(f, cn);
        mesh->corner_vertex[t0] = mesh->corner_vertex[nodes[a].corner];
        mesh->corner_vertex[t1] = mesh->corner_vertex[nodes[cn].corner];
        mesh->corner_vertex[t2] = mesh->corner_vertex[nodes[b].corner];
        for (uint32_t t = t0; t <= t2; t++) {
            f.adjacency[t] = kOpen;
            f.edge_classes[t] = MvEdgeClass::plain;
        }
        link(f.adjacency, t1, nodes[b].corner);
        link(f.adjacency, t2, nodes[a].corner);
        f.lengths[t2] = f.lengths[nodes[a].corner];
        f.lengths[t1] = f.lengths[nodes[b].corner];
        double ac[3];
        mv_sub3(ac, C, A);
        f.lengths[t0] = std::sqrt(mv_dot3(ac, ac));

        uint32_t polygon = polygon_base + made;
        double* normal = &f.normals[3 * (uint64_t)polygon];
        c_triangle_normal3d(normal, C, A, B);
        double d = c_triangle_area2_3d(C, A, B);
        f.areas[polygon] = d / 2;
        S += d;
        for (int j = 0; j < 3; j++)
            W[j] += d * normal[j];
        made++;

        bool last = k == 3;
        if (last)
            link(f.adjacency, t0, nodes[cn].corner);
        if (!(d > 0) || !(f.lengths[t0] > 0)) {
            abandon(f, m, fill_base, made);
            return fill;
        }
        if (last)
            break;

        nodes[a].next = cn;
        nodes[cn].prev = a;
        nodes[a].corner = t0;
        nodes[a].score = ear_score(f, a);
        nodes[cn].score = ear_score(f, cn);
        if (f.lengths[t2] <= f.lengths[t1])
            nodes[nodes[a].prev].score *= 0.8;
        else
            nodes[a].score *= 0.8;
        k -= 1;
        uint32_t r = zip(f, a, &k);
        head = k > 0 ? zip(f, nodes[r].next, &k) : r;
    }

    double nf[3] = {W[0], W[1], W[2]};
    mv_normalize3(nf);

    // A large fill must agree with the surface round it (or the region be
    // flat enough that it cannot disagree much); a hole-area value that is
    // not a number is no agreement.
    if (std::sqrt(S) / perimeter / 0.15 > 1) {
        double acc = 0;
        double L = 0;
        bool unknown = false;
        for (uint32_t i = 0; i < m; i++) {
            uint32_t rim = nodes[i].rim_corner;
            double l = f.lengths[rim];
            double area = hole_area(f, rim, perimeter, nf);
            if (std::isnan(area))
                unknown = true;
            uint32_t p = mv_corner_polygon(mesh, rim);
            acc += area * l + mv_dot3(nf, mv_polygon_normal(f.normals, p)) * l;
            L += l;
        }
        if (unknown || (acc / L < 0.8 && mv_dot3(nf, region_normal) * flatness < 0.5)) {
            abandon(f, m, fill_base, made);
            return fill;
        }
    }

    bool flat = true;
    for (uint32_t j = 0; j < made; j++)
        flat = flat && mv_dot3(mv_polygon_normal(f.normals, polygon_base + j), nf) >= 0.98;
    for (uint32_t j = 0; j < made; j++) {
        f.polygons[polygon_base + j].island = MV_ISLAND_NONE;
        f.polygons[polygon_base + j].polygon_class =
            flat ? MvPolygonClass::soft_flat : MvPolygonClass::soft;
    }
    mesh->triangle_corners += 3 * made;
    for (uint32_t i = 0; i < m; i++)
        if (nodes[i].rim_corner < f.first_fill)
            f.edge_classes[nodes[i].rim_corner] = MvEdgeClass::plain;
    return fill + 3 * made;
}

} // namespace

void mv_holes_init(const MvMesh* mesh, MvHoles* holes)
{
    uint64_t corners = mv_corner_total(mesh);
    uint64_t room = 2 * corners;
    if (room == 0)
        room = 1;
    if (room > 0xFFFFFFFFull)
        room = 0xFFFFFFFFull;
    CScratch<MvHoleNode> nodes(room);
    CScratch<MvHoleRecord> records(kFirstRecords);
    CScratch<uint32_t> ids(room, kOpen);
    holes->nodes = nodes.release();
    holes->records = records.release();
    holes->capacity = kFirstRecords;
    holes->hole_id = ids.release();
    holes->record_count = 0;
    holes->node_room = static_cast<uint32_t>(room);
    holes->id_room = static_cast<uint32_t>(room);
}

void mv_holes_free(MvHoles* holes)
{
    c_mem_free(holes->hole_id, __FILE__, __LINE__);
    c_mem_free(holes->nodes, __FILE__, __LINE__);
    c_mem_free(holes->records, __FILE__, __LINE__);
    *holes = MvHoles{};
}

uint32_t mv_holes_fill(MvMesh* mesh, MvPolygon* polygons, MvStageAdjacency* adjacency,
                       MvEdgeClass* edge_classes, double* areas, double* lengths,
                       double* normals, uint32_t* list, uint32_t* count, uint32_t fill_corners,
                       MvHoles* holes, uint32_t capacity_limit)
{
    if (*count < kSmallestRegion)
        return fill_corners;
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    if (total > holes->id_room)
        return fill_corners; // the context was made for a smaller mesh
    const uint32_t first_fill = fill_corners < total ? total - fill_corners : 0;
    Fill f = {mesh, polygons, adjacency, edge_classes, areas, lengths, normals, holes->nodes,
              first_fill};

    // The region's mean plane, and how flat it is (1 for a plane).
    double N[3] = {0, 0, 0};
    double A = 0;
    for (uint32_t i = 0; i < *count; i++) {
        uint32_t p = list[i];
        if (p >= polygon_count)
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, p); c++)
            holes->hole_id[c] = kOpen;
        const double* n = mv_polygon_normal(normals, p);
        for (int k = 0; k < 3; k++)
            N[k] += areas[p] * n[k];
        A += areas[p];
    }
    double length = mv_normalize3(N);
    double flatness = length / A;

    // The border loops.
    holes->record_count = 0;
    for (uint32_t i = 0; i < *count; i++) {
        uint32_t p = list[i];
        if (p >= polygon_count)
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, p); c++) {
            if (adjacency[c] < total || holes->hole_id[c] != kOpen)
                continue;
            if (holes->record_count == holes->capacity) {
                uint64_t grown = 2 * (uint64_t)holes->capacity;
                holes->records = static_cast<MvHoleRecord*>(c_mem_realloc(
                    holes->records, grown * sizeof(MvHoleRecord), __FILE__, __LINE__));
                holes->capacity = static_cast<uint32_t>(grown);
            }
            uint32_t index = holes->record_count++;
            MvHoleRecord& record = holes->records[index];
            record.corner = c;
            record.perimeter = lengths[c];
            record.tube = false;
            if (c < first_fill) {
                uint32_t own = own_link(mesh, c, first_fill);
                if (own < total &&
                    polygons[mv_corner_polygon(mesh, own)].polygon_class == MvPolygonClass::tube)
                    record.tube = true;
            }
            holes->hole_id[c] = index;
            // A loop that does not close within the corner count is no hole
            // this step can fill.
            bool closed = false;
            uint32_t b = loop_step(mesh, adjacency, c);
            for (uint32_t step = 0; step < total && b != kOpen; step++) {
                if (b == c) {
                    closed = true;
                    break;
                }
                record.perimeter += lengths[b];
                MvEdgeClass code = edge_classes[b];
                if (code == MvEdgeClass::tube_ring || code == MvEdgeClass::tube_ring_late)
                    record.tube = true;
                holes->hole_id[b] = index;
                b = loop_step(mesh, adjacency, b);
            }
            if (!closed)
                record.tube = true;
        }
    }
    if (holes->record_count <= 1)
        return fill_corners;

    // The longest loop is the outer border; loops almost as long stay open too.
    double longest = 0;
    for (uint32_t i = 0; i < holes->record_count; i++)
        if (holes->records[i].perimeter > longest)
            longest = holes->records[i].perimeter;
    uint32_t fill = fill_corners;
    for (uint32_t i = 0; i < holes->record_count;) {
        const MvHoleRecord& record = holes->records[i];
        if (record.perimeter < kOuterShare * longest && !record.tube) {
            uint32_t before = fill;
            f.first_fill = mv_corner_total(mesh) - fill;
            fill = loop_fill(f, holes, record.corner, fill, N, flatness, capacity_limit);
            if (fill == before) {
                holes->records[i] = holes->records[--holes->record_count];
                continue;
            }
        }
        i++;
    }

    // The new triangles join the region.
    uint32_t added = mv_polygon_count(mesh) - polygon_count;
    for (uint32_t j = 0; j < added; j++)
        list[*count + j] = polygon_count + j;
    *count += added;
    return fill;
}

bool mv_hole_fill_trim(const MvMesh* mesh, MvStageAdjacency* adjacency, const uint32_t* list,
                       uint32_t count, uint32_t fill_corners)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    if (fill_corners == 0 || fill_corners > mesh->triangle_corners)
        return false;
    const uint32_t first_fill = total - fill_corners;
    const uint32_t first_fill_polygon = mv_corner_polygon(mesh, first_fill);
    auto unlink = [&](uint32_t c) {
        uint32_t a = adjacency[c];
        if (a >= total)
            return false;
        if (adjacency[a] == c)
            adjacency[a] = kOpen;
        adjacency[c] = kOpen;
        return true;
    };
    // The fan round the far vertex of corner c's edge closes within the
    // corner count.
    auto fan_closes = [&](uint32_t c) {
        uint32_t x = adjacency[mv_corner_next(mesh, c)];
        for (uint32_t turn = 0; turn < total; turn++) {
            if (x >= total)
                return false;
            if (x == c)
                return true;
            x = adjacency[mv_corner_next(mesh, x)];
        }
        return false;
    };

    bool any = false;
    // Every pass that changes something detaches a triangle for good.
    for (uint32_t pass = 0; pass <= count; pass++) {
        bool changed = false;
        for (uint32_t i = 0; i < count; i++) {
            uint32_t p = list[i];
            if (p < first_fill_polygon || p >= polygon_count)
                continue;
            uint32_t first = mv_polygon_first_corner(mesh, p);
            bool detach = false;
            for (uint32_t c = first; c < first + 3; c++)
                detach = detach || adjacency[c] >= total;
            for (uint32_t c = first; c < first + 3 && !detach; c++)
                if (adjacency[c] < first_fill && !fan_closes(c))
                    detach = true;
            if (!detach)
                continue;
            for (uint32_t c = first; c < first + 3; c++)
                changed = unlink(c) || changed;
        }
        if (!changed)
            break;
        any = true;
    }
    return any;
}
