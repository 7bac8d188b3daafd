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
// The clipping is the same as scoring every ear again after every clip and
// taking the best, but costs close to n log n for a polygon of n corners of
// the usual shapes (a long comb, whose ears each see many teeth, costs more):
// - an ear's score depends on the other nodes only through one extreme
//   position (the closest beyond the diagonal, the farthest inside the ear),
//   so after a clip only the two ears beside it and the ears whose extreme
//   position lost its last node are scored again;
// - nodes at bit-identical positions form one group: every test gives them
//   the same answer, so a scan looks at each position once, and a polygon
//   that runs over the same few vertices again and again stays cheap;
// - in the strict pass every test is a test in the plane across the polygon
//   normal: a node matters to an ear only inside the wedge and either behind
//   the diagonal (it blocks) or closer beyond it than the best so far (it
//   narrows). A tree of boxes over that plane, each halving its parent's run
//   of positions along the outline and turned along it, is searched nearest
//   the diagonal first, skipping every box that lies wholly outside those
//   bounds by more than the rounding of the tests could move a node; a
//   reflex ear, whose wedge opens away from the diagonal, needs none. Ears
//   with a side nearly along the normal, and polygons whose coordinates
//   could overflow the tests, look at every node; the relaxed pass, whose
//   ears each have their own plane, at every position;
// - the best ear comes from a heap ordered like the scan it replaces: lower
//   class, then higher score, then the earlier node.
#include "mv_api.h"
#include "mv_internal.h"

#include <algorithm>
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

// Coordinates up to this size keep every product of the ear tests finite.
constexpr double kTameCoordinate = 1e100;
// The box tree skips a box only when it lies this much of the polygon's size
// outside an ear's bounds, far beyond what rounding moves a node in a test:
// a few units in the last place of the size, and up to 1/kSteep of them for
// a polygon that is not flat, while every side of the ear makes a sine of at
// least kSteep with the normal. Ears with a steeper side look at every node.
constexpr double kQueryMargin = 1e-10;
constexpr double kSteep = 1e-3;
constexpr uint32_t kLeafGroups = 8;

// One polygon corner. Nodes stay where they are; the loop runs through
// prev and next, and its head is always the lowest node still in it, so the
// order of the loop is the order of node numbers from the head on.
struct MvEarNode {
    double position[3];  // NaN for a reference outside the vertex table
    uint32_t vertex;
    uint32_t source;
    double score;        // of the ear that starts at this node
    int32_t ear_class;   // of that ear
    uint32_t partner;    // output corner across this node's outgoing edge, or kNone
    uint32_t prev, next;
    uint32_t group;      // the nodes at this position; kNone with a NaN coordinate
    // Groups whose loss can change the ear's score: 0 the position that
    // decided it, 1 (relaxed) one that made the ear kEarBeside. Each ear
    // sits in the dependent list of both.
    uint32_t depends[2];
    uint32_t dep_prev[2], dep_next[2];
    uint32_t heap_at;
    bool order_bound;    // a NaN offset made the score depend on the visiting order
    bool alive;
};

struct EarGroup {
    uint32_t node;          // a node at the position
    uint32_t alive;         // nodes of the loop at the position
    uint32_t dependents[2]; // heads of the dependent lists
    uint32_t leaf;          // its leaf in the box tree
    double u, v;            // in the plane across the polygon normal
};

// A box of the tree over the groups' plane positions: groups lo to hi - 1,
// of which live have nodes left in the loop. Each box halves its parent's
// run of groups along the outline.
struct OutlineBox {
    double axis[2];          // unit direction in the plane
    double low[2], high[2];  // along axis and across it
    uint32_t lo, hi;
    uint32_t left, right; // kNone for a leaf
    uint32_t parent;
    uint32_t live;
};

struct Loop {
    MvEarNode* nodes;
    EarGroup* groups;
    uint32_t* heap;    // ear nodes, best first
    uint32_t* sorted;  // scratch for grouping
    OutlineBox* boxes;
    uint32_t count;    // nodes of the polygon
    uint32_t size;     // nodes in the loop
    uint32_t head;
    uint32_t group_count;
    uint32_t box_count;
    uint32_t heap_size;
    uint32_t nan_scores;   // live ears whose score is NaN: the heap cannot order them
    uint32_t order_bound;  // live ears scored in visiting order
    bool tame;             // coordinates finite and small enough for the tree
    bool tree;             // the strict pass has its box tree
    double axis_u[3], axis_v[3], origin[3];
    double margin;
};

inline double dist2(const double* a, const double* b)
{
    double d[3];
    mv_sub3(d, a, b);
    return mv_dot3(d, d);
}

bool has_nan(const double* p) { return std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]); }

// ---------------------------------------------------------------------------
// Groups and the box tree

uint64_t bits(double x)
{
    uint64_t b;
    memcpy(&b, &x, sizeof b);
    return b;
}

bool position_less(const MvEarNode* nodes, uint32_t a, uint32_t b)
{
    for (int k = 0; k < 3; k++) {
        uint64_t x = bits(nodes[a].position[k]), y = bits(nodes[b].position[k]);
        if (x != y)
            return x < y;
    }
    return a < b;
}

// Gives every node without a NaN coordinate the group of its bit-identical
// position. Groups are numbered by their first node, so that consecutive
// groups follow the polygon's outline.
void groups_build(Loop& loop)
{
    uint32_t n = 0;
    loop.tame = true;
    for (uint32_t i = 0; i < loop.count; i++) {
        MvEarNode& node = loop.nodes[i];
        node.group = kNone;
        if (has_nan(node.position))
            continue;
        for (int k = 0; k < 3; k++)
            if (!(std::fabs(node.position[k]) <= kTameCoordinate))
                loop.tame = false;
        loop.sorted[n++] = i;
    }
    MvEarNode* nodes = loop.nodes;
    std::sort(loop.sorted, loop.sorted + n,
              [nodes](uint32_t a, uint32_t b) { return position_less(nodes, a, b); });
    // First every node names the first node at its position, then that
    // node's group.
    for (uint32_t s = 0; s < n; s++) {
        uint32_t i = loop.sorted[s];
        bool same = s > 0 && memcmp(nodes[i].position, nodes[loop.sorted[s - 1]].position,
                                    sizeof nodes[i].position) == 0;
        nodes[i].group = same ? nodes[loop.sorted[s - 1]].group : i;
    }
    loop.group_count = 0;
    for (uint32_t i = 0; i < loop.count; i++) {
        uint32_t first = nodes[i].group;
        if (first == kNone)
            continue;
        if (first == i) {
            nodes[i].group = loop.group_count;
            loop.groups[loop.group_count++].node = i;
        } else {
            nodes[i].group = nodes[first].group;
        }
    }
}

void groups_reset(Loop& loop)
{
    for (uint32_t g = 0; g < loop.group_count; g++) {
        loop.groups[g].alive = 0;
        loop.groups[g].dependents[0] = loop.groups[g].dependents[1] = kNone;
    }
    for (uint32_t i = 0; i < loop.count; i++)
        if (loop.nodes[i].group != kNone)
            loop.groups[loop.nodes[i].group].alive++;
}

// Room for the boxes of a tree over count groups: leaves hold at least half
// of kLeafGroups.
uint64_t box_room(uint32_t count) { return 4 * ((uint64_t)count / kLeafGroups + 1); }

// The box of groups lo to hi - 1, turned along the chord from the first to
// the last: a run along a smooth outline fits in a thin box.
void box_fit(Loop& loop, OutlineBox& box)
{
    const EarGroup& first = loop.groups[box.lo];
    const EarGroup& last = loop.groups[box.hi - 1];
    double du = last.u - first.u, dv = last.v - first.v;
    double length = std::sqrt(du * du + dv * dv);
    box.axis[0] = length > 0 ? du / length : 1;
    box.axis[1] = length > 0 ? dv / length : 0;
    box.low[0] = box.low[1] = INFINITY;
    box.high[0] = box.high[1] = -INFINITY;
    for (uint32_t g = box.lo; g < box.hi; g++) {
        const EarGroup& group = loop.groups[g];
        double along = group.u * box.axis[0] + group.v * box.axis[1];
        double across = group.v * box.axis[0] - group.u * box.axis[1];
        box.low[0] = std::min(box.low[0], along);
        box.high[0] = std::max(box.high[0], along);
        box.low[1] = std::min(box.low[1], across);
        box.high[1] = std::max(box.high[1], across);
    }
}

uint32_t box_build(Loop& loop, uint32_t lo, uint32_t hi, uint32_t parent)
{
    uint32_t b = loop.box_count++;
    OutlineBox& box = loop.boxes[b];
    box.lo = lo;
    box.hi = hi;
    box.parent = parent;
    box.left = box.right = kNone;
    box_fit(loop, box);
    if (hi - lo <= kLeafGroups) {
        for (uint32_t g = lo; g < hi; g++)
            loop.groups[g].leaf = b;
        return b;
    }
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t left = box_build(loop, lo, mid, b);
    uint32_t right = box_build(loop, mid, hi, b);
    loop.boxes[b].left = left;
    loop.boxes[b].right = right;
    return b;
}

// The box tree of the strict pass over every group's position in the plane
// across the polygon normal.
void tree_build(Loop& loop, const double* normal)
{
    loop.tree = false;
    if (!loop.tame || loop.group_count == 0 || !std::isfinite(normal[0]) ||
        !std::isfinite(normal[1]) || !std::isfinite(normal[2]))
        return;
    mv_plane_axes(loop.axis_u, loop.axis_v, normal);
    memcpy(loop.origin, loop.nodes[loop.groups[0].node].position, sizeof loop.origin);
    double low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint32_t g = 0; g < loop.group_count; g++) {
        EarGroup& group = loop.groups[g];
        const double* p = loop.nodes[group.node].position;
        double d[3];
        mv_sub3(d, p, loop.origin);
        group.u = mv_dot3(d, loop.axis_u);
        group.v = mv_dot3(d, loop.axis_v);
        for (int k = 0; k < 3; k++) {
            low[k] = std::min(low[k], p[k]);
            high[k] = std::max(high[k], p[k]);
        }
    }
    double span[3];
    mv_sub3(span, high, low);
    loop.margin = kQueryMargin * std::sqrt(mv_dot3(span, span));
    loop.box_count = 0;
    box_build(loop, 0, loop.group_count, kNone);
    loop.tree = true;
}

// A group's last node left the loop: its boxes count one live group less.
void tree_remove(Loop& loop, uint32_t g)
{
    if (!loop.tree)
        return;
    for (uint32_t b = loop.groups[g].leaf; b != kNone; b = loop.boxes[b].parent)
        loop.boxes[b].live--;
}

void tree_reset(Loop& loop)
{
    if (!loop.tree)
        return;
    for (uint32_t b = 0; b < loop.box_count; b++)
        loop.boxes[b].live = 0;
    for (uint32_t g = 0; g < loop.group_count; g++)
        if (loop.groups[g].alive > 0)
            for (uint32_t b = loop.groups[g].leaf; b != kNone; b = loop.boxes[b].parent)
                loop.boxes[b].live++;
}

// ---------------------------------------------------------------------------
// Heap of ears: lower class first, then higher score, then the lower node.

bool ear_before(const Loop& loop, uint32_t a, uint32_t b)
{
    const MvEarNode& x = loop.nodes[a];
    const MvEarNode& y = loop.nodes[b];
    if (x.ear_class != y.ear_class)
        return x.ear_class < y.ear_class;
    // NaN scores sort last within their class; the heap is then only kept in
    // shape, since the ear choice scans the loop while any exists.
    bool nx = std::isnan(x.score), ny = std::isnan(y.score);
    if (nx != ny)
        return ny;
    if (!nx && x.score != y.score)
        return x.score > y.score;
    return a < b;
}

void heap_place(Loop& loop, uint32_t at, uint32_t node)
{
    loop.heap[at] = node;
    loop.nodes[node].heap_at = at;
}

void heap_up(Loop& loop, uint32_t at)
{
    uint32_t node = loop.heap[at];
    while (at > 0) {
        uint32_t parent = (at - 1) / 2;
        if (!ear_before(loop, node, loop.heap[parent]))
            break;
        heap_place(loop, at, loop.heap[parent]);
        at = parent;
    }
    heap_place(loop, at, node);
}

void heap_down(Loop& loop, uint32_t at)
{
    uint32_t node = loop.heap[at];
    for (;;) {
        uint32_t child = 2 * at + 1;
        if (child >= loop.heap_size)
            break;
        if (child + 1 < loop.heap_size && ear_before(loop, loop.heap[child + 1], loop.heap[child]))
            child++;
        if (!ear_before(loop, loop.heap[child], node))
            break;
        heap_place(loop, at, loop.heap[child]);
        at = child;
    }
    heap_place(loop, at, node);
}

void heap_update(Loop& loop, uint32_t node)
{
    uint32_t at = loop.nodes[node].heap_at;
    if (at == kNone) {
        at = loop.heap_size++;
        heap_place(loop, at, node);
    }
    heap_up(loop, at);
    heap_down(loop, loop.nodes[node].heap_at);
}

void heap_remove(Loop& loop, uint32_t node)
{
    uint32_t at = loop.nodes[node].heap_at;
    loop.nodes[node].heap_at = kNone;
    uint32_t last = loop.heap[--loop.heap_size];
    if (at == loop.heap_size)
        return;
    heap_place(loop, at, last);
    heap_up(loop, at);
    heap_down(loop, loop.nodes[last].heap_at);
}

// ---------------------------------------------------------------------------
// Dependents

void dependency_unlink(Loop& loop, uint32_t node, int slot)
{
    MvEarNode& n = loop.nodes[node];
    uint32_t g = n.depends[slot];
    if (g == kNone)
        return;
    if (n.dep_prev[slot] != kNone)
        loop.nodes[n.dep_prev[slot]].dep_next[slot] = n.dep_next[slot];
    else
        loop.groups[g].dependents[slot] = n.dep_next[slot];
    if (n.dep_next[slot] != kNone)
        loop.nodes[n.dep_next[slot]].dep_prev[slot] = n.dep_prev[slot];
    n.depends[slot] = kNone;
}

void dependency_link(Loop& loop, uint32_t node, int slot, uint32_t g)
{
    MvEarNode& n = loop.nodes[node];
    n.depends[slot] = g;
    if (g == kNone)
        return;
    n.dep_prev[slot] = kNone;
    n.dep_next[slot] = loop.groups[g].dependents[slot];
    if (n.dep_next[slot] != kNone)
        loop.nodes[n.dep_next[slot]].dep_prev[slot] = node;
    loop.groups[g].dependents[slot] = node;
}

// ---------------------------------------------------------------------------
// Loop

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
        n.prev = i == 0 ? count - 1 : i - 1;
        n.next = i + 1 == count ? 0 : i + 1;
        n.depends[0] = n.depends[1] = kNone;
        n.heap_at = kNone;
        n.order_bound = false;
        n.alive = true;
        // A reference outside the table gets a position that every side
        // test refuses; its triangles fail the final validity test.
        for (int k = 0; k < 3; k++)
            n.position[k] = n.vertex < vertex_count ? vertices[3 * (uint64_t)n.vertex + k] : NAN;
    }
    loop.count = count;
    loop.size = count;
    loop.head = 0;
    loop.heap_size = 0;
    loop.nan_scores = 0;
    loop.order_bound = 0;
}

// The index of the node that is strictly farther from p than every node
// before it, by squared distance; node 0 when none is.
uint32_t farthest_from(const Loop& loop, const double* p)
{
    uint32_t best = 0;
    double best_d = dist2(loop.nodes[0].position, p);
    for (uint32_t i = 1; i < loop.count; i++) {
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
    for (uint32_t i = 0; i < loop.count; i++)
        for (int k = 0; k < 3; k++)
            centre[k] += loop.nodes[i].position[k];
    for (int k = 0; k < 3; k++)
        centre[k] /= loop.count;
    uint32_t ia = farthest_from(loop, centre);
    const double* a = loop.nodes[ia].position;
    uint32_t ib = farthest_from(loop, a);
    const double* b = loop.nodes[ib].position;

    double u[3];
    mv_sub3(u, a, b);
    mv_normalize3(u);
    uint32_t ie = 0;
    double best = -1;
    for (uint32_t i = 0; i < loop.count; i++) {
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

// ---------------------------------------------------------------------------
// Scoring one ear

// What a scan over the other nodes gathers for one ear.
struct EarScan {
    const double* a;
    const double* b;
    double m[3], eab[3], ebc[3], eca[3];
    bool strict;
    int32_t ear_class;
    double score;
    uint32_t extreme; // group
    uint32_t beside;  // group
    bool nan_offset;
};

// One other node at position p (of group g) against the ear.
void scan_point(EarScan& s, const double* p, uint32_t g)
{
    double pb[3], ap[3];
    mv_sub3(pb, p, s.b);
    mv_sub3(ap, s.a, p);
    double side_ab = mv_dot3(pb, s.eab), side_bc = mv_dot3(pb, s.ebc);
    double h = mv_dot3(ap, s.eca);
    bool in_wedge = s.strict ? side_ab >= 0 && side_bc >= 0 : side_ab > 0 && side_bc > 0;
    if (s.strict && !in_wedge)
        return;
    if (h <= 0) {
        if (!in_wedge) { // relaxed only
            if (s.ear_class != kEarBlocked)
                s.ear_class = kEarBeside;
            if (s.beside == kNone)
                s.beside = g;
            return;
        }
        // Inside the ear or on its diagonal: how far out of its plane.
        double off = -mv_dot3(ap, s.m);
        if (off < 0)
            off = -0.1 * off;
        if (std::isnan(off))
            s.nan_offset = true;
        if (s.ear_class < kEarBlocked || off > s.score) {
            s.score = off;
            s.ear_class = kEarBlocked;
            s.extreme = g;
        }
    } else if (in_wedge && s.ear_class != kEarBlocked &&
               (s.strict ? s.ear_class == kEarFree : true) && h < s.score) {
        s.score = h;
        s.extreme = g;
    }
}

void scan_start(EarScan& s)
{
    s.ear_class = kEarFree;
    s.score = 1.0;
    s.extreme = kNone;
    s.beside = kNone;
    s.nan_offset = false;
}

// Every other node, in loop order from the node after the ear.
void scan_nodes(const Loop& loop, EarScan& s, uint32_t first, uint32_t stop)
{
    for (uint32_t id = first; id != stop; id = loop.nodes[id].next) {
        const MvEarNode& p = loop.nodes[id];
        if (p.group != kNone)
            scan_point(s, p.position, p.group);
    }
}

// How many nodes of the loop stand at group g's position besides the ear's
// own three.
uint32_t others_at(const Loop& loop, uint32_t g, const uint32_t corners[3])
{
    uint32_t n = loop.groups[g].alive;
    for (int k = 0; k < 3; k++)
        n -= loop.nodes[corners[k]].group == g;
    return n;
}

void scan_group(const Loop& loop, EarScan& s, uint32_t g, const uint32_t corners[3])
{
    if (others_at(loop, g, corners) > 0)
        scan_point(s, loop.nodes[loop.groups[g].node].position, g);
}

double cross2(double au, double av, double bu, double bv) { return au * bv - av * bu; }

// A plane line of an ear's test: the unit direction of an edge normal in
// the plane and the edge's point there. Zero direction for an edge normal of
// no length, whose test every node passes.
struct PlaneLine {
    double du, dv, u, v;
};

bool plane_line(const Loop& loop, PlaneLine* line, const double* normal3, const double* point,
                double edge_length)
{
    double du = mv_dot3(normal3, loop.axis_u), dv = mv_dot3(normal3, loop.axis_v);
    double length = std::sqrt(du * du + dv * dv);
    double d[3];
    mv_sub3(d, point, loop.origin);
    line->u = mv_dot3(d, loop.axis_u);
    line->v = mv_dot3(d, loop.axis_v);
    if (length == 0 && edge_length == 0) {
        line->du = line->dv = 0;
        return true;
    }
    // A side nearly along the polygon normal: its test is decided out of
    // the plane.
    if (!(length >= kSteep * edge_length))
        return false;
    line->du = du / length;
    line->dv = dv / length;
    return true;
}

// The largest value of (p - line point) . direction over a box.
double box_max(const OutlineBox& box, const PlaneLine& l)
{
    double wa = l.du * box.axis[0] + l.dv * box.axis[1];
    double wn = -l.du * box.axis[1] + l.dv * box.axis[0];
    double qa = l.u * box.axis[0] + l.v * box.axis[1];
    double qn = -l.u * box.axis[1] + l.v * box.axis[0];
    return (wa > 0 ? box.high[0] - qa : box.low[0] - qa) * wa +
           (wn > 0 ? box.high[1] - qn : box.low[1] - qn) * wn;
}

// A corner of the region: where lines n1 . p = c1 and n2 . p = c2 meet.
bool meet(double n1u, double n1v, double c1, double n2u, double n2v, double c2, double* u,
          double* v)
{
    double det = cross2(n1u, n1v, n2u, n2v);
    if (!(std::fabs(det) > 1e-12))
        return false;
    *u = (c1 * n2v - n1v * c2) / det;
    *v = (n1u * c2 - c1 * n2u) / det;
    return std::isfinite(*u) && std::isfinite(*v);
}

// Where a strict ear's three tests can pass with the margin: (p - b) . ab >=
// -margin, (p - b) . bc >= -margin and (a - p) . ca <= bound + margin. A
// triangle when each pair of the lines meets where the third test holds.
struct RegionTriangle {
    double bound;
    double u[3], v[3];
    bool closed;
};

void region_set(RegionTriangle& r, const PlaneLine& ab, const PlaneLine& bc, const PlaneLine& ca,
                double bound, double margin)
{
    r.bound = bound;
    r.closed = false;
    if (!std::isfinite(bound))
        return;
    double cab = ab.du * ab.u + ab.dv * ab.v - margin;
    double cbc = bc.du * bc.u + bc.dv * bc.v - margin;
    double cca = ca.du * ca.u + ca.dv * ca.v - bound - margin;
    if (!meet(ab.du, ab.dv, cab, bc.du, bc.dv, cbc, &r.u[0], &r.v[0]) ||
        !meet(ab.du, ab.dv, cab, ca.du, ca.dv, cca, &r.u[1], &r.v[1]) ||
        !meet(bc.du, bc.dv, cbc, ca.du, ca.dv, cca, &r.u[2], &r.v[2]))
        return;
    r.closed = ca.du * r.u[0] + ca.dv * r.v[0] >= cca &&
               bc.du * r.u[1] + bc.dv * r.v[1] >= cbc &&
               ab.du * r.u[2] + ab.dv * r.v[2] >= cab;
}

// True when the region and the box lie apart along one of the box's axes.
bool region_apart(const RegionTriangle& r, const OutlineBox& box, double margin)
{
    for (int k = 0; k < 2; k++) {
        double x = k == 0 ? box.axis[0] : -box.axis[1];
        double y = k == 0 ? box.axis[1] : box.axis[0];
        double lo = INFINITY, hi = -INFINITY;
        for (int j = 0; j < 3; j++) {
            double w = r.u[j] * x + r.v[j] * y;
            lo = std::min(lo, w);
            hi = std::max(hi, w);
        }
        if (hi < box.low[k] - margin || lo > box.high[k] + margin)
            return true;
    }
    return false;
}

// The positions of the box tree that can block a strict ear or narrow it
// below what it has so far (score, and v for b's own side), nearest the
// diagonal first. False when the ear's sides leave the plane.
bool scan_tree(const Loop& loop, EarScan& s, const uint32_t corners[3], double v)
{
    const double* c = loop.nodes[corners[2]].position;
    PlaneLine ab, bc, ca;
    double e[3];
    mv_sub3(e, s.a, s.b);
    double length_ab = std::sqrt(mv_dot3(e, e));
    mv_sub3(e, s.b, c);
    double length_bc = std::sqrt(mv_dot3(e, e));
    mv_sub3(e, c, s.a);
    double length_ca = std::sqrt(mv_dot3(e, e));
    if (!plane_line(loop, &ab, s.eab, s.b, length_ab) ||
        !plane_line(loop, &bc, s.ebc, s.b, length_bc) ||
        !plane_line(loop, &ca, s.eca, s.a, length_ca))
        return false;
    // h = (a - p) . eca is |eca| times the plane distance beyond the
    // diagonal, the value of the diagonal's line negated.
    double eca_length = std::sqrt(mv_dot3(s.eca, s.eca));
    const double margin = loop.margin;
    // A reflex ear (b beyond the diagonal) can only be blocked, by a node in
    // the wedge behind the diagonal, and that part of the wedge is empty:
    // the wedge opens away from the diagonal. Its apex, with both sides moved
    // out by the margin, still lying beyond the diagonal by more than the
    // margin settles it.
    if (v < 0) {
        double u = 0, w = 0;
        if (meet(ab.du, ab.dv, ab.du * ab.u + ab.dv * ab.v - margin, bc.du, bc.dv,
                 bc.du * bc.u + bc.dv * bc.v - margin, &u, &w) &&
            (ca.u - u) * ca.du + (ca.v - w) * ca.dv > margin)
            return true;
    }

    // The triangle that the three bounds enclose (with the margin), when
    // they do: then a box must also meet it along the box's own axes.
    RegionTriangle region{};
    region.bound = -1;
    uint32_t stack[2 * 34];
    uint32_t depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
        const OutlineBox& box = loop.boxes[stack[--depth]];
        if (box.live == 0)
            continue;
        if (box_max(box, ab) < -margin || box_max(box, bc) < -margin)
            continue;
        // Blocking nodes lie behind the diagonal (h <= 0) and are always
        // wanted; narrowing ones only closer than the best so far.
        double bound = 0;
        if (s.ear_class == kEarFree) {
            double h = std::min(s.score, v);
            if (h > 0)
                bound = eca_length > 0 ? h / eca_length : INFINITY;
        }
        if (-box_max(box, ca) > bound + margin)
            continue;
        if (bound != region.bound)
            region_set(region, ab, bc, ca, bound, margin);
        if (region.closed && region_apart(region, box, margin))
            continue;
        if (box.left == kNone) {
            for (uint32_t g = box.lo; g < box.hi; g++) {
                if (loop.groups[g].alive > 0)
                    scan_group(loop, s, g, corners);
            }
            continue;
        }
        // The box nearer the diagonal is searched first.
        const OutlineBox& l = loop.boxes[box.left];
        const OutlineBox& r = loop.boxes[box.right];
        bool left_first = box_max(l, ca) >= box_max(r, ca);
        stack[depth++] = left_first ? box.right : box.left;
        stack[depth++] = left_first ? box.left : box.right;
    }
    return true;
}

void set_score(Loop& loop, MvEarNode& ear, int32_t ear_class, double score)
{
    loop.nan_scores -= std::isnan(ear.score) ? 1 : 0;
    ear.ear_class = ear_class;
    ear.score = score;
    loop.nan_scores += std::isnan(score) ? 1 : 0;
}

// Scores the ear at node i against the polygon normal (strict) or its own
// normal (relaxed), and files it in the heap and the dependent lists.
void ear_score(Loop& loop, uint32_t i, const double* normal, bool strict)
{
    MvEarNode& ear = loop.nodes[i];
    const uint32_t corners[3] = {i, ear.next, loop.nodes[ear.next].next};
    const MvEarNode& na = ear;
    const MvEarNode& nb = loop.nodes[corners[1]];
    const MvEarNode& nc = loop.nodes[corners[2]];
    dependency_unlink(loop, i, 0);
    dependency_unlink(loop, i, 1);
    if (ear.order_bound)
        loop.order_bound--;
    ear.order_bound = false;

    EarScan s;
    s.a = na.position;
    s.b = nb.position;
    s.strict = strict;
    scan_start(s);
    const double* c = nc.position;
    if (strict) {
        if (!ear_is_usable(na, nb, nc)) {
            set_score(loop, ear, kEarDegenerate, 0);
            heap_update(loop, i);
            return;
        }
        s.m[0] = -normal[0];
        s.m[1] = -normal[1];
        s.m[2] = -normal[2];
    } else {
        double ac[3], bc[3];
        mv_sub3(ac, s.a, c);
        mv_sub3(bc, s.b, c);
        mv_cross3(s.m, ac, bc);
        mv_normalize3(s.m);
    }
    // Edge normals; for a convex ear they point into it.
    double d[3];
    mv_sub3(d, s.a, s.b);
    mv_cross3(s.eab, d, s.m);
    mv_sub3(d, s.b, c);
    mv_cross3(s.ebc, d, s.m);
    mv_sub3(d, c, s.a);
    mv_cross3(s.eca, d, s.m);
    double ba[3];
    mv_sub3(ba, s.b, s.a);
    const double v = mv_dot3(ba, s.eca);

    // With a NaN in an edge normal or a corner no node passes a test.
    bool scan = true;
    for (int k = 0; k < 3; k++)
        scan = scan && !std::isnan(s.eab[k]) && !std::isnan(s.ebc[k]) && !std::isnan(s.eca[k]);
    if (scan) {
        // Every position at most once when the order cannot matter.
        bool in_order = false;
        if (strict && loop.tree) {
            in_order = !scan_tree(loop, s, corners, v);
        } else if (!strict && loop.tame) {
            for (uint32_t g = 0; g < loop.group_count; g++)
                if (loop.groups[g].alive > 0)
                    scan_group(loop, s, g, corners);
        } else {
            in_order = true;
        }
        if (in_order)
            scan_nodes(loop, s, nc.next, i);
        // A NaN offset makes the result depend on which node comes first:
        // only the loop's own order gives the right one, and it must be
        // looked at again after every clip.
        if (s.nan_offset && !in_order) {
            scan_start(s);
            scan_nodes(loop, s, nc.next, i);
        }
        if (s.nan_offset) {
            ear.order_bound = true;
            loop.order_bound++;
        }
    }

    double score = s.score;
    if (s.ear_class == kEarFree) {
        if (v < score)
            score = v;
        double ca[3];
        mv_sub3(ca, c, s.a);
        double diagonal = std::sqrt(mv_dot3(ca, ca));
        if (!std::isnan(diagonal))
            score /= diagonal;
        if (!strict) {
            // Also bounded by how the diagonal lines up with the two sides.
            double uab[3], ubc[3], uca[3];
            mv_sub3(uab, s.a, s.b);
            mv_normalize3(uab);
            mv_sub3(ubc, s.b, c);
            mv_normalize3(ubc);
            mv_sub3(uca, c, s.a);
            mv_normalize3(uca);
            double x = std::fabs(mv_dot3(uab, uca)), y = std::fabs(mv_dot3(ubc, uca));
            if (x < score)
                score = x;
            if (y < score)
                score = y;
        }
    }
    set_score(loop, ear, s.ear_class, score);
    dependency_link(loop, i, 0, s.extreme);
    dependency_link(loop, i, 1, s.beside);
    heap_update(loop, i);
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

// The ears that took one of the group's positions as the one that decided
// them are scored again once too few nodes are left there: an ear owns up to
// three of them itself.
void rescore_dependents(Loop& loop, uint32_t g, const double* normal, bool strict)
{
    if (g == kNone || loop.groups[g].alive > 3)
        return;
    for (int slot = 0; slot < 2; slot++) {
        uint32_t node = loop.groups[g].dependents[slot];
        while (node != kNone) {
            uint32_t next = loop.nodes[node].dep_next[slot];
            score_ear(loop, node, normal, strict);
            node = next;
        }
    }
}

// The ear the plain scan would take: from the loop's first node, a later
// one wins with a lower class, or an equal class and a strictly higher score.
uint32_t best_ear(const Loop& loop)
{
    if (loop.nan_scores == 0)
        return loop.heap[0];
    uint32_t best = loop.head;
    for (uint32_t id = loop.nodes[best].next; id != loop.head; id = loop.nodes[id].next) {
        const MvEarNode& n = loop.nodes[id];
        const MvEarNode& b = loop.nodes[best];
        if (n.ear_class < b.ear_class || (n.ear_class == b.ear_class && n.score > b.score))
            best = id;
    }
    return best;
}

void node_remove(Loop& loop, uint32_t id)
{
    MvEarNode& n = loop.nodes[id];
    n.alive = false;
    loop.nodes[n.prev].next = n.next;
    loop.nodes[n.next].prev = n.prev;
    if (loop.head == id)
        loop.head = n.next;
    heap_remove(loop, id);
    dependency_unlink(loop, id, 0);
    dependency_unlink(loop, id, 1);
    loop.nan_scores -= std::isnan(n.score) ? 1 : 0;
    if (n.order_bound)
        loop.order_bound--;
    if (n.group != kNone && --loop.groups[n.group].alive == 0)
        tree_remove(loop, n.group);
    loop.size--;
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
    groups_reset(loop);
    if (strict)
        tree_build(loop, normal);
    tree_reset(loop);
    for (uint32_t i = 0; i < loop.count; i++)
        score_ear(loop, i, normal, strict);

    uint32_t o = 0;
    // Each clip removes one node, so the loop ends after count - 3 rounds.
    while (loop.size > 3) {
        uint32_t best = best_ear(loop);
        MvEarNode& a = loop.nodes[best];
        if (a.ear_class == kEarDegenerate)
            return 0;
        uint32_t removed = a.next;
        MvEarNode& b = loop.nodes[removed];
        MvEarNode& c = loop.nodes[b.next];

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

        node_remove(loop, removed);
        if (loop.size <= 3)
            break;
        // The two ears that contained the removed node changed shape; any
        // other ear changes only when the removed node took the last of a
        // position that decided its score.
        score_ear(loop, best, normal, strict);
        score_ear(loop, a.prev, normal, strict);
        rescore_dependents(loop, b.group, normal, strict);
        if (loop.order_bound > 0) {
            uint32_t id = loop.head;
            do {
                if (loop.nodes[id].order_bound)
                    score_ear(loop, id, normal, strict);
                id = loop.nodes[id].next;
            } while (id != loop.head);
        }
    }

    uint32_t first = loop.head;
    uint32_t second = loop.nodes[first].next;
    const MvEarNode* three[3] = {&loop.nodes[first], &loop.nodes[second],
                                 &loop.nodes[loop.nodes[second].next]};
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
    groups_build(loop);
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
        EarGroup groups[kFixedNodes];
        uint32_t heap[kFixedNodes];
        uint32_t sorted[kFixedNodes];
        OutlineBox boxes[4 * (kFixedNodes / kLeafGroups + 1)];
        static_assert(sizeof boxes / sizeof boxes[0] >= 4 * (kFixedNodes / kLeafGroups + 1));
        Loop loop{};
        loop.nodes = nodes;
        loop.groups = groups;
        loop.heap = heap;
        loop.sorted = sorted;
        loop.boxes = boxes;
        return triangulate(loop, refs, triangle_refs, triangle_sources, first_source, partners,
                           partner_base, count, vertices, vertex_count);
    }
    CScratch<MvEarNode> nodes(count);
    CScratch<EarGroup> groups(count);
    CScratch<uint32_t> heap(count);
    CScratch<uint32_t> sorted(count);
    CScratch<OutlineBox> boxes(box_room(count));
    Loop loop{};
    loop.nodes = nodes.get();
    loop.groups = groups.get();
    loop.heap = heap.get();
    loop.sorted = sorted.get();
    loop.boxes = boxes.get();
    return triangulate(loop, refs, triangle_refs, triangle_sources, first_source, partners,
                       partner_base, count, vertices, vertex_count);
}
