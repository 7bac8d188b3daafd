// N-gon triangulation by ear clipping, in 3D. The import splits every input
// polygon of five or more corners with it (its inner edges become flag-2
// edges that are never cut), the interactive program every polygon it draws.
//
// A candidate ear at loop node i is the triangle i, i+1, i+2; clipping it
// removes node i+1. A strict pass scores candidates against a normal of the
// whole polygon and refuses degenerate ears; when it finds nothing but
// degenerate ears, a relaxed pass starts again from the whole loop and scores
// every ear against its own normal.
//
//      i+1            the wedge at B = node i+1 is bounded by the edges
//      / \            B-A and B-C; a node in the wedge beyond the diagonal
//     /   \           C-A narrows the ear, a node inside it blocks it
//    i-----i+2
//
// Every ear's score depends on the other nodes only through one extreme
// node (the closest beyond the diagonal, or the farthest inside the ear), so
// after a clip only the two ears beside the clip and the ears whose extreme
// node was the clipped one are scored again. That keeps a polygon of n corners
// near n^2 work instead of n^3, with the same triangles.
#include "mv_internal.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kFixedNodes = 1024;

// Ear classes.
constexpr int32_t kEarFree = 0;
constexpr int32_t kEarBeside = 2;     // relaxed: a node on the ear's side of the diagonal, outside it
constexpr int32_t kEarBlocked = 4;    // a node inside the ear
constexpr int32_t kEarDegenerate = 5; // strict: the triangle itself is unusable

// One polygon corner. Nodes stay where they are; the loop is a list of node
// numbers that shrinks by one per clip.
struct MvEarNode {
    double position[3];  // NaN for a reference outside the vertex table
    uint32_t vertex;
    uint32_t source;
    double score;        // of the ear that starts at this node
    int32_t ear_class;   // of that ear
    uint32_t partner;    // output corner across this node's outgoing edge, or kNone
    uint32_t extreme;    // the node that decided the score, or kNone
    uint32_t beside;     // relaxed: a node that made the ear kEarBeside, or kNone
    bool order_bound;    // a NaN offset made the score depend on the visiting order
};

struct Loop {
    MvEarNode* nodes;
    uint32_t* order; // node numbers in loop order
    uint32_t size;
};

inline double dist2(const double* a, const double* b)
{
    double d[3];
    mv_sub3(d, a, b);
    return mv_dot3(d, d);
}

void loop_build(Loop& loop, const int32_t* refs, uint32_t count, uint32_t first_source,
                const double* vertices, uint32_t vertex_count)
{
    for (uint32_t i = 0; i < count; i++) {
        MvEarNode& n = loop.nodes[i];
        n.vertex = i + 1 == count ? ~(uint32_t)refs[i] : (uint32_t)refs[i];
        n.source = first_source + i;
        n.partner = kNone;
        n.score = 0;
        n.ear_class = kEarFree;
        n.extreme = kNone;
        n.beside = kNone;
        n.order_bound = false;
        // A reference outside the table gets a position that every side
        // test refuses; its triangles fail the final validity test.
        for (int k = 0; k < 3; k++)
            n.position[k] = n.vertex < vertex_count ? vertices[3 * (uint64_t)n.vertex + k] : NAN;
        loop.order[i] = i;
    }
    loop.size = count;
}

// The index of the node that is strictly farther from p than every node
// before it, by squared distance; node 0 when none is.
uint32_t farthest_from(const Loop& loop, const double* p)
{
    uint32_t best = 0;
    double best_d = dist2(loop.nodes[0].position, p);
    for (uint32_t i = 1; i < loop.size; i++) {
        double d = dist2(loop.nodes[i].position, p);
        if (d > best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

// The polygon normal from three far-apart corners taken in loop order, with
// the orientation of the polygon normals of the measures.
void mv_triangulate_prepare(const Loop& loop, double normal[3])
{
    double centre[3] = {0, 0, 0};
    for (uint32_t i = 0; i < loop.size; i++)
        for (int k = 0; k < 3; k++)
            centre[k] += loop.nodes[i].position[k];
    for (int k = 0; k < 3; k++)
        centre[k] /= loop.size;
    uint32_t ia = farthest_from(loop, centre);
    const double* a = loop.nodes[ia].position;
    uint32_t ib = farthest_from(loop, a);
    const double* b = loop.nodes[ib].position;

    double u[3];
    mv_sub3(u, a, b);
    mv_normalize3(u);
    uint32_t ie = 0;
    double best = -1;
    for (uint32_t i = 0; i < loop.size; i++) {
        double w[3];
        mv_sub3(w, loop.nodes[i].position, a);
        double along = mv_dot3(w, u);
        for (int k = 0; k < 3; k++)
            w[k] -= u[k] * along;
        double d = mv_dot3(w, w);
        if (d > best) {
            best = d;
            ie = i;
        }
    }
    const double* e = loop.nodes[ie].position;

    double x[3], y[3];
    if ((ib > ia && (ie > ib || ie < ia)) || (ib <= ia && ib <= ie && ie <= ia)) {
        mv_sub3(x, a, b);
        mv_sub3(y, e, b);
    } else {
        mv_sub3(x, a, e);
        mv_sub3(y, b, e);
    }
    mv_cross3(normal, x, y);
    mv_normalize3(normal);
}

// The strict validity test of the import's triangles, without the range test
// (positions of references outside the table are NaN here).
bool ear_is_usable(const MvEarNode& a, const MvEarNode& b, const MvEarNode& c)
{
    if (a.vertex == b.vertex || b.vertex == c.vertex || c.vertex == a.vertex)
        return false;
    if (dist2(a.position, b.position) == 0 || dist2(b.position, c.position) == 0 ||
        dist2(c.position, a.position) == 0)
        return false;
    return mv_triangle_is_nondegenerate(a.position, b.position, c.position);
}

// Scores the ear at loop position i against the polygon normal (strict) or
// its own normal (relaxed).
void ear_score(Loop& loop, uint32_t i, const double* normal, bool strict)
{
    uint32_t k = loop.size;
    MvEarNode& ear = loop.nodes[loop.order[i]];
    const MvEarNode& na = ear;
    const MvEarNode& nb = loop.nodes[loop.order[(i + 1) % k]];
    const MvEarNode& nc = loop.nodes[loop.order[(i + 2) % k]];
    const double* a = na.position;
    const double* b = nb.position;
    const double* c = nc.position;
    ear.extreme = kNone;
    ear.beside = kNone;
    ear.order_bound = false;

    double m[3];
    if (strict) {
        if (!ear_is_usable(na, nb, nc)) {
            ear.ear_class = kEarDegenerate;
            ear.score = 0;
            return;
        }
        m[0] = -normal[0];
        m[1] = -normal[1];
        m[2] = -normal[2];
    } else {
        double ac[3], bc[3];
        mv_sub3(ac, a, c);
        mv_sub3(bc, b, c);
        mv_cross3(m, ac, bc);
        mv_normalize3(m);
    }
    // Edge normals; for a convex ear they point into it.
    double d[3], eab[3], ebc[3], eca[3];
    mv_sub3(d, a, b);
    mv_cross3(eab, d, m);
    mv_sub3(d, b, c);
    mv_cross3(ebc, d, m);
    mv_sub3(d, c, a);
    mv_cross3(eca, d, m);

    int32_t ear_class = kEarFree;
    double score = 1.0;
    for (uint32_t step = 3; step < k; step++) {
        uint32_t id = loop.order[(i + step) % k];
        const double* p = loop.nodes[id].position;
        double pb[3], ap[3];
        mv_sub3(pb, p, b);
        mv_sub3(ap, a, p);
        double side_ab = mv_dot3(pb, eab), side_bc = mv_dot3(pb, ebc);
        double h = mv_dot3(ap, eca);
        bool in_wedge = strict ? side_ab >= 0 && side_bc >= 0 : side_ab > 0 && side_bc > 0;
        if (strict && !in_wedge)
            continue;
        if (h <= 0) {
            if (!in_wedge) { // relaxed only
                if (ear_class != kEarBlocked)
                    ear_class = kEarBeside;
                if (ear.beside == kNone)
                    ear.beside = id;
                continue;
            }
            // Inside the ear or on its diagonal: how far out of its plane.
            double s = -mv_dot3(ap, m);
            if (s < 0)
                s = -0.1 * s;
            if (std::isnan(s))
                ear.order_bound = true;
            if (ear_class < kEarBlocked || s > score) {
                score = s;
                ear_class = kEarBlocked;
                ear.extreme = id;
            }
        } else if (in_wedge && ear_class != kEarBlocked && (strict ? ear_class == kEarFree : true) &&
                   h < score) {
            score = h;
            ear.extreme = id;
        }
    }
    if (ear_class == kEarFree) {
        double ba[3];
        mv_sub3(ba, b, a);
        double v = mv_dot3(ba, eca);
        if (v < score)
            score = v;
        double ca[3];
        mv_sub3(ca, c, a);
        double diagonal = std::sqrt(mv_dot3(ca, ca));
        if (!std::isnan(diagonal))
            score /= diagonal;
        if (!strict) {
            // Also bounded by how the diagonal lines up with the two sides.
            double uab[3], ubc[3], uca[3];
            mv_sub3(uab, a, b);
            mv_normalize3(uab);
            mv_sub3(ubc, b, c);
            mv_normalize3(ubc);
            mv_sub3(uca, c, a);
            mv_normalize3(uca);
            double x = std::fabs(mv_dot3(uab, uca)), y = std::fabs(mv_dot3(ubc, uca));
            if (x < score)
                score = x;
            if (y < score)
                score = y;
        }
    }
    ear.ear_class = ear_class;
    ear.score = score;
}

void mv_triangulate_ear_strict(Loop& loop, uint32_t i, const double* normal)
{
    ear_score(loop, i, normal, true);
}

void mv_triangulate_ear_relaxed(Loop& loop, uint32_t i)
{
    ear_score(loop, i, nullptr, false);
}

void score_ear(Loop& loop, uint32_t i, const double* normal, bool strict)
{
    if (strict)
        mv_triangulate_ear_strict(loop, i, normal);
    else
        mv_triangulate_ear_relaxed(loop, i);
}

bool write_triangle(uint32_t* triangle_refs, uint32_t o, const MvEarNode* three[3],
                    const double* vertices, uint32_t vertex_count)
{
    uint32_t idx[3] = {three[0]->vertex, three[1]->vertex, three[2]->vertex};
    triangle_refs[o] = idx[0];
    triangle_refs[o + 1] = idx[1];
    triangle_refs[o + 2] = idx[2];
    return mv_triangle_is_valid(vertices, idx, vertex_count);
}

void pair_partners(uint32_t* partners, uint32_t base, uint32_t p, uint32_t o)
{
    if (partners == nullptr)
        return;
    partners[p] = base + o;
    partners[o] = base + p;
}

// One clipping pass over the whole loop. Answers the triangle corners
// written, or 0 when the strict pass finds only degenerate ears.
uint32_t mv_triangulate_clip(uint32_t* triangle_refs, uint32_t* triangle_sources, Loop& loop,
                             uint32_t* partners, uint32_t partner_base, const double* vertices,
                             const double* normal, uint32_t vertex_count, bool strict)
{
    for (uint32_t i = 0; i < loop.size; i++)
        score_ear(loop, i, normal, strict);

    uint32_t o = 0;
    // Each clip removes one node, so the loop ends after count - 3 rounds.
    while (loop.size > 3) {
        uint32_t k = loop.size;
        uint32_t best = 0;
        for (uint32_t i = 1; i < k; i++) {
            const MvEarNode& n = loop.nodes[loop.order[i]];
            const MvEarNode& b = loop.nodes[loop.order[best]];
            if (n.ear_class < b.ear_class || (n.ear_class == b.ear_class && n.score > b.score))
                best = i;
        }
        MvEarNode& a = loop.nodes[loop.order[best]];
        if (a.ear_class == kEarDegenerate)
            return 0;
        uint32_t removed_at = (best + 1) % k;
        uint32_t removed = loop.order[removed_at];
        MvEarNode& b = loop.nodes[removed];
        MvEarNode& c = loop.nodes[loop.order[(best + 2) % k]];

        const MvEarNode* three[3] = {&a, &b, &c};
        if (write_triangle(triangle_refs, o, three, vertices, vertex_count)) {
            if (a.partner != kNone)
                pair_partners(partners, partner_base, a.partner, o);
            if (b.partner != kNone)
                pair_partners(partners, partner_base, b.partner, o + 1);
            // a's outgoing edge now runs to c, the reverse of corner o + 2.
            a.partner = o + 2;
            triangle_sources[o] = a.source;
            triangle_sources[o + 1] = b.source;
            triangle_sources[o + 2] = c.source;
            o += 3;
        } else {
            // The dropped triangle leaves a's new edge without a twin.
            a.partner = kNone;
        }

        std::memmove(&loop.order[removed_at], &loop.order[removed_at + 1],
                     (uint64_t)(k - removed_at - 1) * sizeof(uint32_t));
        loop.size = --k;
        if (k <= 3)
            break;
        // The two ears that contained the removed node changed shape; any
        // other ear changes only when the removed node decided its score.
        uint32_t at = best > removed_at ? best - 1 : best;
        uint32_t before = (at + k - 1) % k;
        for (uint32_t i = 0; i < k; i++) {
            const MvEarNode& n = loop.nodes[loop.order[i]];
            if (i == at || i == before || n.order_bound || n.extreme == removed ||
                (n.ear_class == kEarBeside && n.beside == removed))
                score_ear(loop, i, normal, strict);
        }
    }

    const MvEarNode* three[3] = {&loop.nodes[loop.order[0]], &loop.nodes[loop.order[1]],
                                 &loop.nodes[loop.order[2]]};
    if (write_triangle(triangle_refs, o, three, vertices, vertex_count)) {
        for (uint32_t j = 0; j < 3; j++) {
            if (three[j]->partner != kNone)
                pair_partners(partners, partner_base, three[j]->partner, o + j);
            triangle_sources[o + j] = three[j]->source;
        }
        o += 3;
    }
    return o;
}

uint32_t triangulate(Loop& loop, const int32_t* refs, uint32_t* triangle_refs,
                     uint32_t* triangle_sources, uint32_t first_source, uint32_t* partners,
                     uint32_t partner_base, uint32_t count, const double* vertices,
                     uint32_t vertex_count)
{
    loop_build(loop, refs, count, first_source, vertices, vertex_count);
    double normal[3];
    mv_triangulate_prepare(loop, normal);
    uint32_t written = mv_triangulate_clip(triangle_refs, triangle_sources, loop, partners,
                                           partner_base, vertices, normal, vertex_count, true);
    if (written > 0)
        return written;

    loop_build(loop, refs, count, first_source, vertices, vertex_count);
    if (partners != nullptr)
        for (uint64_t i = 0; i < 3 * ((uint64_t)count - 2); i++)
            partners[i] = MV_LINK_OPEN;
    return mv_triangulate_clip(triangle_refs, triangle_sources, loop, partners, partner_base,
                               vertices, normal, vertex_count, false);
}

} // namespace

uint32_t mv_triangulate_polygon(const int32_t* refs, uint32_t* triangle_refs,
                                uint32_t* triangle_sources, uint32_t first_source,
                                uint32_t* partners, uint32_t partner_base, uint32_t count,
                                const double* vertices, uint32_t vertex_count)
{
    if (count < 3)
        return 0;
    if (count == 3) {
        triangle_refs[0] = (uint32_t)refs[0];
        triangle_refs[1] = (uint32_t)refs[1];
        triangle_refs[2] = ~(uint32_t)refs[2];
        for (uint32_t i = 0; i < 3; i++)
            triangle_sources[i] = first_source + i;
        return 3;
    }
    // Small polygons (the display calls this for every polygon it draws) run
    // without allocation.
    if (count < kFixedNodes) {
        MvEarNode nodes[kFixedNodes];
        uint32_t order[kFixedNodes];
        Loop loop{nodes, order, 0};
        return triangulate(loop, refs, triangle_refs, triangle_sources, first_source, partners,
                           partner_base, count, vertices, vertex_count);
    }
    CScratch<MvEarNode> nodes(count);
    CScratch<uint32_t> order(count);
    Loop loop{nodes.get(), order.get(), 0};
    return triangulate(loop, refs, triangle_refs, triangle_sources, first_source, partners,
                       partner_base, count, vertices, vertex_count);
}
