// Two decisions about hard edges.
//
// The surface score runs right after CLASSIFY and measures how much the mesh
// looks like hard-surface modelling: right angles and exactly coplanar joins
// between neighbours, axis-aligned faces, open quad strips, short edges.
// Below a score of 1.0 the classifier's seams are undone: the island
// adjacency becomes the mesh's own links again and every polygon is a soft
// surface (class 6), left to the soft-surface stages. A mesh without quads
// has no score and is never undone.
//
// "Analysis reduce" runs after "Analysis extend" and thins dense clusters of
// hard edges (classes 5 and 6). First a single missing edge between two
// parallel hard edges of a quad strip is filled in. Then, per class: every
// polygon whose vertices all lie on edges of that class is joined to the
// neighbour it agrees with best (the hard edge between them is cleared), the
// other edges of such polygons are marked 14, and the marks are either pruned
// from their loose ends or made hard edges of the class, so the hard lines
// stay connected. When it returns no edge carries class 14, and no inner
// edge of a split input polygon (flag 2) has lost its class.
#include "mv_internal.h"

#include <cmath>

namespace {

constexpr uint32_t kNone = MV_LINK_OPEN;
constexpr double kNoScore = -10.0;
constexpr double kBestStart = -9.0;
constexpr double kChoiceFloor = -1.0;
constexpr double kNeighbourBonus = 0.4;

const double* normal_of(const double* normals, uint32_t polygon)
{
    return &normals[3 * (uint64_t)polygon];
}

bool strong(const MvMesh* mesh, const MvEdgeClass* classes, uint32_t c)
{
    return (uint8_t)classes[c] >= (uint8_t)MvEdgeClass::hard_crease_first &&
           mesh->edge_flag[c] != MvEdgeFlag::split_inner;
}

void class_set(MvEdgeClass* classes, uint32_t total, uint32_t c, uint32_t other, MvEdgeClass k)
{
    classes[c] = k;
    if (other < total)
        classes[other] = k;
}

// Turning round a vertex from corner c (forward: the vertex at the end of
// c's edge, over next(adjacency[c]); else the one at its start, over
// prev(adjacency[c])), the first strong corner; MV_LINK_OPEN when an open
// link comes first. The fan is bounded by the corner count.
uint32_t first_strong(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                      const MvEdgeClass* classes, uint32_t c, bool forward)
{
    const uint32_t total = mv_corner_total(mesh);
    for (uint32_t turn = 0; turn < total; turn++) {
        if (strong(mesh, classes, c))
            return c;
        uint32_t across = adjacency[c];
        if (across >= total)
            return MV_LINK_OPEN;
        c = forward ? mv_corner_next(mesh, across) : mv_corner_prev(mesh, across);
    }
    return MV_LINK_OPEN;
}

} // namespace

double mv_analysys_surface_score(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                                 const double* normals, MvIslandAdjacency* adjacency)
{
    const uint32_t q = mesh->quad_corners;
    const uint32_t t = mesh->triangle_corners;
    const uint32_t total = q + t;
    const uint32_t polygon_count = mv_polygon_count(mesh);
    // Without quads the c5 / Q term has no value: no score, nothing undone.
    if (q == 0)
        return HUGE_VAL;
    const MvNeighbour* nb = mesh->neighbour;

    // Open quad strips: quads open on exactly one pair of opposite sides.
    double border = 0.0;
    for (uint32_t k = 0; k < q; k += 4) {
        bool open[4];
        for (uint32_t i = 0; i < 4; i++)
            open[i] = nb[k + i] == MV_LINK_OPEN;
        if (open[0] && open[2] && !open[1] && !open[3])
            border += lengths[k] + lengths[k + 2];
        else if (open[1] && open[3] && !open[0] && !open[2])
            border += lengths[k + 1] + lengths[k + 3];
    }

    // Right angles and (nearly) exactly coplanar joins, each linked edge once.
    uint64_t right = 0, flat4 = 0, flat5 = 0;
    for (uint32_t c = 0; c < total; c++) {
        uint32_t x = nb[c];
        if (x >= c)
            continue;
        double d = mv_dot3(normal_of(normals, mv_corner_polygon(mesh, c)),
                           normal_of(normals, mv_corner_polygon(mesh, x)));
        if (d * d < 0.01)
            right++;
        if (d > 0.9999)
            flat4++;
        if (d > 0.99999)
            flat5++;
    }

    // Mean longest edge, and the axis-aligned normal components.
    double longest_sum = 0.0;
    uint64_t axis = 0;
    for (uint32_t p = 0; p < polygon_count; p++) {
        uint32_t first = mv_polygon_first_corner(mesh, p);
        double longest = 0.0;
        for (uint32_t i = 0; i < mv_polygon_corner_count(mesh, p); i++)
            if (lengths[first + i] > longest)
                longest = lengths[first + i];
        longest_sum += longest;
        const double* n = normal_of(normals, p);
        for (int k = 0; k < 3; k++)
            if (n[k] * n[k] > 0.999)
                axis++;
    }
    const double corners = (double)total;
    double score = 10.0 * (double)right / corners + 5.0 * border -
                   longest_sum / (double)polygon_count;
    double coplanar = (2.0 * (double)flat5 - (double)flat4) / corners;
    if (coplanar > 0)
        score += 4.0 * coplanar;
    score += 16.0 * (double)flat5 / (double)q + 20.0 * (double)axis / (double)polygon_count;
    if (128 * (uint64_t)t < q)
        score *= 0.5;

    if (score < 1.0) {
        for (uint32_t p = 0; p < polygon_count; p++)
            polygons[p].polygon_class = MvPolygonClass::soft;
        for (uint32_t c = 0; c < total; c++)
            adjacency[c] = nb[c];
    }
    return score;
}

void mv_analysys_reduce_merge(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                              MvEdgeClass* edge_classes)
{
    const uint32_t q = mesh->quad_corners;
    for (uint32_t i = 0; i < q; i++) {
        uint8_t a = (uint8_t)edge_classes[i];
        if (a != 5 && a != 6)
            continue;
        uint32_t p = mv_corner_opposite(i);
        uint32_t v = adjacency[p];
        // Only a quad across: the opposite corner of a triangle corner is
        // some corner of another polygon.
        if (v >= q)
            continue;
        uint8_t middle = (uint8_t)edge_classes[p];
        if (middle >= 2 && middle != a - 2)
            continue;
        if ((uint8_t)edge_classes[mv_corner_opposite(v)] != a)
            continue;
        edge_classes[p] = (MvEdgeClass)a;
        edge_classes[v] = (MvEdgeClass)a;
    }
}

void mv_analysys_reduce_quads(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                              const double* normals, MvEdgeClass* edge_classes, MvEdgeClass a,
                              const uint32_t* list, uint32_t count)
{
    if (count == 0)
        return;
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    CScratch<uint32_t> choice(polygon_count, kNone);
    CScratch<double> copy(3 * (uint64_t)polygon_count);
    for (uint64_t i = 0; i < 3 * (uint64_t)polygon_count; i++)
        copy[i] = normals[i];
    for (uint32_t i = 0; i < count; i++)
        for (int k = 0; k < 3; k++)
            copy[3 * (uint64_t)list[i] + k] = 0.0;

    // Rounds until no choice changes. A choice takes over the normal of the
    // polygon it joins, so agreement spreads through the cluster one
    // neighbour per round at most; rounds beyond twice the list length only
    // happen when choices swing back and forth, and are cut off.
    const uint64_t most_rounds = 2 * (uint64_t)count + 16;
    for (uint64_t round = 0; round < most_rounds; round++) {
        bool changed = false;
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t f = list[i];
            const uint32_t first = mv_polygon_first_corner(mesh, f);
            const uint32_t e = mv_polygon_corner_count(mesh, f);
            double score[4] = {0, 0, 0, 0};
            double bonus[4] = {0, 0, 0, 0};
            for (uint32_t k = 0; k < e; k++) {
                uint32_t j = first + k;
                uint32_t o = adjacency[j];
                if (o >= total) {
                    score[k] = kNoScore;
                    continue;
                }
                uint32_t u = mv_corner_polygon(mesh, o);
                const double* cu = &copy[3 * (uint64_t)u];
                if (edge_classes[j] == a) {
                    score[k] = mv_dot3(cu, normal_of(normals, f)) +
                               0.1 * mv_dot3(cu, normal_of(normals, u));
                    continue;
                }
                score[k] = kNoScore;
                if (choice[u] == mv_corner_next(mesh, o))
                    bonus[(k + e - 1) % e] += kNeighbourBonus;
                if (choice[u] == mv_corner_prev(mesh, o))
                    bonus[(k + 1) % e] += kNeighbourBonus;
            }
            double best = kBestStart;
            uint32_t best_corner = kNone;
            for (uint32_t k = 0; k < e; k++) {
                if (score[k] + bonus[k] > best) {
                    best = score[k] + bonus[k];
                    best_corner = first + k;
                }
            }
            if (best > kChoiceFloor && best_corner != choice[f]) {
                choice[f] = best_corner;
                changed = true;
                uint32_t joined = mv_corner_polygon(mesh, adjacency[best_corner]);
                for (int k = 0; k < 3; k++)
                    copy[3 * (uint64_t)f + k] = copy[3 * (uint64_t)joined + k];
            }
        }
        if (!changed)
            break;
    }

    for (uint32_t i = 0; i < count; i++) {
        uint32_t c = choice[list[i]];
        if (c == kNone || mesh->edge_flag[c] == MvEdgeFlag::split_inner)
            continue;
        class_set(edge_classes, total, c, adjacency[c], MvEdgeClass::plain);
    }
}

void mv_analysys_reduce_class14(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                                MvEdgeClass* edge_classes, MvEdgeClass a)
{
    const uint32_t total = mv_corner_total(mesh);
    for (uint32_t i = 0; i < total; i++) {
        if (edge_classes[i] != MvEdgeClass::pass_mark)
            continue;
        // Prune the marked line from its loose end: while the edge is the
        // only strong edge at the vertex it leads to, clear it and step back
        // to the strong edge before it. Each step clears one edge, so the
        // corner count bounds the walk; so does it every fan turn.
        uint32_t x = i;
        for (uint32_t step = 0; step < total; step++) {
            uint32_t o = adjacency[x];
            if (o >= total)
                break;
            uint32_t y = mv_corner_next(mesh, x);
            if (first_strong(mesh, adjacency, edge_classes, y, true) != o)
                break;
            uint32_t z = mv_corner_prev(mesh, x);
            z = first_strong(mesh, adjacency, edge_classes, z, false);
            class_set(edge_classes, total, x, o, MvEdgeClass::plain);
            if (z == MV_LINK_OPEN || edge_classes[z] != MvEdgeClass::pass_mark)
                break;
            x = z;
        }
    }
    for (uint32_t c = 0; c < total; c++)
        if (edge_classes[c] == MvEdgeClass::pass_mark)
            edge_classes[c] = a;
}

void mv_analysys_reduce_pass(const MvMesh* mesh, const MvIslandAdjacency* adjacency,
                             const double* normals, MvEdgeClass* edge_classes)
{
    const uint32_t q = mesh->quad_corners;
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    mv_analysys_reduce_merge(mesh, adjacency, edge_classes);

    CScratch<uint8_t> marked(mesh->vertex_count);
    CScratch<uint32_t> list(polygon_count);
    const MvEdgeClass kinds[2] = {MvEdgeClass::hard_crease_first,
                                  MvEdgeClass::hard_crease_second};
    for (MvEdgeClass a : kinds) {
        for (uint32_t v = 0; v < mesh->vertex_count; v++)
            marked[v] = 0;
        for (uint32_t c = 0; c < total; c++)
            if (edge_classes[c] == a)
                marked[mesh->corner_vertex[c]] = 1;

        // The cluster: polygons whose every vertex lies on an edge of the
        // class, quads first; their other linked edges are marked 14.
        uint32_t count = 0;
        for (uint32_t pass = 0; pass < 2; pass++) {
            uint32_t from = pass == 0 ? 0 : q / 4;
            uint32_t to = pass == 0 ? q / 4 : polygon_count;
            for (uint32_t p = from; p < to; p++) {
                uint32_t first = mv_polygon_first_corner(mesh, p);
                uint32_t e = mv_polygon_corner_count(mesh, p);
                bool all = true;
                for (uint32_t k = 0; k < e && all; k++)
                    all = marked[mesh->corner_vertex[first + k]] != 0;
                if (!all)
                    continue;
                list[count++] = p;
                for (uint32_t c = first; c < first + e; c++) {
                    uint32_t o = adjacency[c];
                    if (edge_classes[c] == a || o >= total ||
                        mesh->edge_flag[c] == MvEdgeFlag::split_inner)
                        continue;
                    class_set(edge_classes, total, c, o, MvEdgeClass::pass_mark);
                }
            }
        }
        mv_analysys_reduce_quads(mesh, adjacency, normals, edge_classes, a, list.get(), count);
        mv_analysys_reduce_class14(mesh, adjacency, edge_classes, a);
    }
}
