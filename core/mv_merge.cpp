// MERGE: the flattening stages leave many small islands (polygons laid out
// alone, the pieces of split input polygons, plane patches meeting at an
// angle). MERGE joins an island to a neighbouring one by unfolding it across
// a shared mesh edge: the neighbour's whole island is turned, scaled and
// moved so that its copy of the edge lands on this island's copy, and every
// edge whose two copies then meet is stitched. A join is made only when the
// moved outline does not cross the receiving island's border; the two may
// touch at the vertices that both hold at the same point.
//
// One run, in this order:
//   candidates   edges between two islands of the joining classes (plane,
//                strip, merged, single, rectangle); two plane islands that
//                share a chain of edges first get a common straight line for
//                it (the chain's length becomes the edge's sort key, else the
//                edge's 3D length is);
//   crowded      round a vertex where the islands' UV angles add up to more
//                than a full turn, the most strongly bent borders stay seams;
//   quarter turn candidates whose two islands meet at a multiple of a
//                quarter turn are marked;
//   joins        by key, longest first: the pieces of split input polygons
//                (class 13), then quarter-turn pairs of planes and
//                rectangles, repeated while they join (class 12), then single
//                polygons (class 13 onto singles, 12 onto the rest), before
//                and after polygons left with no link are made singles.
// Joined islands leave ids that no polygon carries any more. Afterwards every
// island is still connected through the island adjacency, every link joins
// two copies of an edge that coincide in UV, no polygon that a join or a
// stitch moved is folded or clockwise, and soft polygons (classes 6 to 11)
// have not moved unless a piece of their split input polygon took them along.
#include "mv_internal.h"

#include <cmath>
#include <initializer_list>

namespace {

// Two copies of an edge this close (times the edge's UV length) are stitched.
constexpr double kStitchTolerance = 0.2;
// R.x^2 or R.y^2 below this: the islands meet at a multiple of a quarter turn.
constexpr double kQuarterTurn = 0.001;
// A full turn and a little more (with pi as 3.141592653): a fan whose UV
// angles add up to this cannot lie flat in one island.
constexpr double kCrowdedSum = 6.403185306;

const double* corner_uv(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner)
{
    return &polygons[mv_corner_polygon(mesh, corner)].uv[2 * mv_corner_index(mesh, corner)];
}

double* corner_uv(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner)
{
    return &polygons[mv_corner_polygon(mesh, corner)].uv[2 * mv_corner_index(mesh, corner)];
}

const MvPolygon& corner_record(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner)
{
    return polygons[mv_corner_polygon(mesh, corner)];
}

bool soft_class(MvPolygonClass c)
{
    return c >= MvPolygonClass::soft && c <= MvPolygonClass::smooth;
}

bool joining_class(MvPolygonClass c)
{
    return c == MvPolygonClass::plane || c == MvPolygonClass::strip ||
           c == MvPolygonClass::merged || c == MvPolygonClass::single ||
           c == MvPolygonClass::rectangle;
}

void triangle_fourth(MvPolygon* record)
{
    record->uv[6] = 0.5 * (record->uv[0] + record->uv[4]);
    record->uv[7] = 0.5 * (record->uv[1] + record->uv[5]);
}

bool same_point(const double a[2], const double b[2])
{
    return a[0] == b[0] && a[1] == b[1];
}

double dot2(const double a[2], const double b[2])
{
    return a[0] * b[0] + a[1] * b[1];
}

// The border corner after e on its border loop (or, going back, before it):
// turns round the vertex at the end (start) of e's edge, polygon by polygon,
// to the open edge that leaves (ends at) it. Every step of a walk spends one
// unit of budget, so a whole loop costs at most one unit per corner;
// MV_LINK_OPEN when the budget runs out or a link leaves the mesh (links that
// are not manifold).
uint32_t border_step(const MvMesh* mesh, MvLinks links, uint32_t e, uint64_t* budget, bool back)
{
    const uint32_t total = mv_corner_total(mesh);
    auto turn = [&](uint32_t x) {
        return back ? mv_corner_prev(mesh, x) : mv_corner_next(mesh, x);
    };
    uint32_t d = turn(e);
    while (links[d] != MV_LINK_OPEN) {
        if (links[d] >= total || *budget == 0)
            return MV_LINK_OPEN;
        --*budget;
        d = turn(links[d]);
    }
    if (*budget == 0)
        return MV_LINK_OPEN;
    --*budget;
    return d;
}

uint32_t border_next(const MvMesh* mesh, MvLinks links, uint32_t e, uint64_t* budget)
{
    return border_step(mesh, links, e, budget, false);
}

// Calls visit(e, f) for every corner e of the border loop through corner
// (open in links) whose mesh neighbour f lies in island, in walk order from
// corner; visit answers false to stop. False when the loop does not close.
template <typename Visit>
bool shared_border_walk(const MvMesh* mesh, const MvPolygon* polygons, MvLinks links,
                        uint32_t corner, int32_t island, Visit visit)
{
    const uint32_t total = mv_corner_total(mesh);
    uint64_t budget = total;
    uint32_t e = corner;
    do {
        const uint32_t f = mesh->neighbour[e];
        if (f < total && corner_record(mesh, polygons, f).island == island && !visit(e, f))
            return true;
        e = border_next(mesh, links, e, &budget);
        if (e == MV_LINK_OPEN)
            return false;
    } while (e != corner);
    return true;
}

// Whether the polygon of corner would be unusable with the corner's UV at p.
bool moved_corner_fails(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner,
                        const double p[2])
{
    const uint32_t polygon = mv_corner_polygon(mesh, corner);
    double uv[8];
    for (int k = 0; k < 8; k++)
        uv[k] = polygons[polygon].uv[k];
    const uint32_t i = mv_corner_index(mesh, corner);
    uv[2 * i] = p[0];
    uv[2 * i + 1] = p[1];
    return mv_polygon2d_is_invalid(uv, mv_polygon_is_quad(mesh, polygon)) != 0;
}

void set_corner_uv(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner, const double p[2])
{
    const uint32_t polygon = mv_corner_polygon(mesh, corner);
    double* uv = corner_uv(mesh, polygons, corner);
    uv[0] = p[0];
    uv[1] = p[1];
    if (!mv_polygon_is_quad(mesh, polygon))
        triangle_fourth(&polygons[polygon]);
}

// The corners round the vertex of corner that a move of it touches: first
// turning from corner across the edges that end at the vertex (x :=
// links[prev(x)]) to an open edge, then from the mesh neighbour of corner on
// the far side of its edge (its next corner is at the vertex) across the
// edges that leave the vertex. visit(x) answers false to stop the walk; the
// result is false then, and when a walk does not end within the corner count.
template <typename Visit>
bool vertex_walk(const MvMesh* mesh, MvLinks links, uint32_t corner, Visit visit)
{
    const uint32_t total = mv_corner_total(mesh);
    uint64_t steps = 0;
    for (uint32_t x = corner; x != MV_LINK_OPEN; x = links[mv_corner_prev(mesh, x)]) {
        if (x >= total || ++steps > total || !visit(x))
            return false;
    }
    for (uint32_t y = mesh->neighbour[corner]; y != MV_LINK_OPEN;
         y = links[mv_corner_next(mesh, y)]) {
        if (y >= total || ++steps > total || !visit(mv_corner_next(mesh, y)))
            return false;
    }
    return true;
}

// The two copies of the edge of corner (in P) and its mesh neighbour o (in N)
// with A at the edge's start and B at its end: both polygons usable?
bool stitched_polygons_valid(const MvMesh* mesh, const MvPolygon* polygons, uint32_t c,
                             uint32_t o, const double A[2], const double B[2])
{
    const uint32_t pair[2][2] = {{c, mv_corner_next(mesh, c)}, {mv_corner_next(mesh, o), o}};
    for (const auto& ends : pair) {
        const uint32_t polygon = mv_corner_polygon(mesh, ends[0]);
        double uv[8];
        for (int k = 0; k < 8; k++)
            uv[k] = polygons[polygon].uv[k];
        const uint32_t i = mv_corner_index(mesh, ends[0]), j = mv_corner_index(mesh, ends[1]);
        uv[2 * i] = A[0];
        uv[2 * i + 1] = A[1];
        uv[2 * j] = B[0];
        uv[2 * j + 1] = B[1];
        if (mv_polygon2d_is_invalid(uv, mv_polygon_is_quad(mesh, polygon)) != 0)
            return false;
    }
    return true;
}

// The fan of corner x: its polygon, those round the vertex where x's edge
// ends (y := links[next(x)], then links[next(y)]) and those round the vertex
// where it starts (z := links[prev(x)], then links[prev(z)]). visit(corner)
// answers false to stop; false then, and when a walk does not end within the
// corner count.
template <typename Visit>
bool fan_walk(const MvMesh* mesh, MvLinks links, uint32_t x, Visit visit)
{
    const uint32_t total = mv_corner_total(mesh);
    if (!visit(x))
        return false;
    uint64_t steps = 0;
    for (uint32_t y = links[mv_corner_next(mesh, x)]; y != MV_LINK_OPEN;
         y = links[mv_corner_next(mesh, y)]) {
        if (y >= total || ++steps > total || !visit(y))
            return false;
    }
    for (uint32_t z = links[mv_corner_prev(mesh, x)]; z != MV_LINK_OPEN;
         z = links[mv_corner_prev(mesh, z)]) {
        if (z >= total || ++steps > total || !visit(z))
            return false;
    }
    return true;
}

void line_map(const MvMesh* mesh, const double in[8], double out[8],
              const MvMergeVertexValue* values, uint32_t polygon, const MvMergeLine& line,
              uint32_t corners)
{
    const uint32_t first = mv_polygon_first_corner(mesh, polygon);
    for (uint32_t k = 0; k < corners; k++) {
        const MvMergeVertexValue& value = values[mesh->corner_vertex[first + k]];
        if (value.mapped) {
            out[2 * k] = line.origin[0] + value.t * line.factor * line.direction[0];
            out[2 * k + 1] = line.origin[1] + value.t * line.factor * line.direction[1];
        } else {
            out[2 * k] = in[2 * k];
            out[2 * k + 1] = in[2 * k + 1];
        }
    }
}

void map_polygon_in_place(const MvMesh* mesh, MvPolygon* polygons,
                          const MvMergeVertexValue* values, uint32_t polygon,
                          const MvMergeLine& line)
{
    double* uv = polygons[polygon].uv;
    if (mv_polygon_is_quad(mesh, polygon))
        mv_merge_line_map_quad(mesh, uv, uv, values, polygon, line);
    else
        mv_merge_line_map_triangle(mesh, uv, uv, values, polygon, line);
}

// The two copies of the edge of corner c (which has a mesh neighbour o): P's
// runs from a = UV(c) to UV(next(c)), N's the same way round from
// a' = UV(next(o)) to UV(o); dp and dn are their vectors.
struct EdgeCopies {
    const double* a;
    const double* ap;
    double dp[2];
    double dn[2];
};

EdgeCopies edge_copies(const MvMesh* mesh, const MvPolygon* polygons, uint32_t c)
{
    const uint32_t o = mesh->neighbour[c];
    EdgeCopies copies;
    copies.a = corner_uv(mesh, polygons, c);
    copies.ap = corner_uv(mesh, polygons, mv_corner_next(mesh, o));
    const double* b = corner_uv(mesh, polygons, mv_corner_next(mesh, c));
    const double* bp = corner_uv(mesh, polygons, o);
    for (int k = 0; k < 2; k++) {
        copies.dp[k] = b[k] - copies.a[k];
        copies.dn[k] = bp[k] - copies.ap[k];
    }
    return copies;
}

// The unit direction of a 2D vector and its length; false when it has none.
bool unit2(const double v[2], double out[2], double* length)
{
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    if (!(l > 0) || !std::isfinite(l))
        return false;
    out[0] = v[0] / l;
    out[1] = v[1] / l;
    *length = l;
    return true;
}

// Two copies of a vertex this close (times the outline's size) are one point.
constexpr double kSamePoint = 1e-9;
bool points_meet(const double a[2], const double b[2], double near)
{
    const double du = a[0] - b[0], dv = a[1] - b[1];
    return du * du + dv * dv <= near * near;
}

} // namespace

// ---------------------------------------------------------------------------
// Joining islands across an edge

bool mv_merge_edge_transform(const MvMesh* mesh, const MvPolygon* polygons, uint32_t corner,
                             double t[2], double r[2])
{
    const uint32_t total = mv_corner_total(mesh);
    if (corner >= total || mesh->neighbour[corner] >= total)
        return false;
    const EdgeCopies copies = edge_copies(mesh, polygons, corner);
    const double* a = copies.a;
    const double* ap = copies.ap;
    const double* dp = copies.dp;
    const double* dn = copies.dn;
    const double lp = std::sqrt(dot2(dp, dp)), ln = std::sqrt(dot2(dn, dn));
    const double ep[2] = {dp[0] / lp, dp[1] / lp};
    const double en[2] = {dn[0] / ln, dn[1] / ln};
    const double scale = lp / ln;
    const double rx = (en[0] * ep[0] + en[1] * ep[1]) * scale;
    const double ry = (en[0] * ep[1] - en[1] * ep[0]) * scale;
    const double tx = a[0] - (rx * ap[0] - ry * ap[1]);
    const double ty = a[1] - (ry * ap[0] + rx * ap[1]);
    // A copy without length gives no direction: nothing may move by it.
    if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(tx) || !std::isfinite(ty))
        return false;
    r[0] = rx;
    r[1] = ry;
    t[0] = tx;
    t[1] = ty;
    return true;
}

bool mv_merge_island_move_callback(const MvMesh*, MvPolygon* polygons, uint32_t,
                                   uint32_t polygon, uint32_t, void* user)
{
    MvMergeMove* move = static_cast<MvMergeMove*>(user);
    MvPolygon* record = &polygons[polygon];
    if (record->island != move->from)
        return false;
    if (move->moved != nullptr && move->count < move->room) {
        move->moved[move->count] = polygon;
        move->saved[move->count] = *record;
        move->moved_mark[polygon] = 1;
        move->count++;
    }
    record->island = move->to;
    record->polygon_class = move->polygon_class;
    for (uint32_t k = 0; k < 4; k++) {
        const double u = record->uv[2 * k], v = record->uv[2 * k + 1];
        const double mu = move->r[0] * u - move->r[1] * v + move->t[0];
        const double mv = move->r[1] * u + move->r[0] * v + move->t[1];
        if (!std::isfinite(mu) || !std::isfinite(mv))
            break;
        record->uv[2 * k] = mu;
        record->uv[2 * k + 1] = mv;
    }
    return true;
}

namespace {

// The moved outline's box, widened by the distance under which two copies of
// a vertex are one point.
struct OutlineBox {
    double lo[2];
    double hi[2];
    double near;
};

OutlineBox outline_box(const MvOutlineNode* nodes, uint32_t count)
{
    OutlineBox box = {{nodes[0].u, nodes[0].v}, {nodes[0].u, nodes[0].v}, 0.0};
    for (uint32_t k = 1; k < count; k++) {
        box.lo[0] = std::fmin(box.lo[0], nodes[k].u);
        box.lo[1] = std::fmin(box.lo[1], nodes[k].v);
        box.hi[0] = std::fmax(box.hi[0], nodes[k].u);
        box.hi[1] = std::fmax(box.hi[1], nodes[k].v);
    }
    box.near = kSamePoint * std::fmax(box.hi[0] - box.lo[0], box.hi[1] - box.lo[1]);
    box.lo[0] -= box.near;
    box.lo[1] -= box.near;
    box.hi[0] += box.near;
    box.hi[1] += box.near;
    return box;
}

// Whether the border edge of corner e crosses the outline segment from node
// k to the next one other than at an end both hold at the same point.
bool segment_crosses(const MvMesh* mesh, const MvPolygon* polygons, const MvOutlineNode* nodes,
                     uint32_t count, double near, uint32_t e, uint32_t k)
{
    const uint32_t* cv = mesh->corner_vertex;
    const uint32_t next = mv_corner_next(mesh, e);
    const double* s0 = corner_uv(mesh, polygons, e);
    const double* s1 = corner_uv(mesh, polygons, next);
    const double s_lo[2] = {std::fmin(s0[0], s1[0]), std::fmin(s0[1], s1[1])};
    const double s_hi[2] = {std::fmax(s0[0], s1[0]), std::fmax(s0[1], s1[1])};
    const uint32_t k1 = k + 1 < count ? k + 1 : 0;
    const double q0[2] = {nodes[k].u, nodes[k].v};
    const double q1[2] = {nodes[k1].u, nodes[k1].v};
    // Segments whose boxes lie apart cannot cross.
    if ((q0[0] < s_lo[0] && q1[0] < s_lo[0]) || (q0[0] > s_hi[0] && q1[0] > s_hi[0]) ||
        (q0[1] < s_lo[1] && q1[1] < s_lo[1]) || (q0[1] > s_hi[1] && q1[1] > s_hi[1]))
        return false;
    if (!c_segments_cross2d(s0, s1, q0, q1))
        return false;
    const uint32_t ve = cv[e], vd = cv[next];
    const uint32_t v0 = cv[nodes[k].corner], v1 = cv[nodes[k1].corner];
    // Two segments that end at one point meet there and nowhere else. A
    // vertex that both hold at different points is no such end: crossings
    // beside it are overlaps (round a vertex whose wedges add up to more than
    // a full turn).
    const bool touching = (v0 == ve && points_meet(q0, s0, near)) ||
                          (v0 == vd && points_meet(q0, s1, near)) ||
                          (v1 == ve && points_meet(q1, s0, near)) ||
                          (v1 == vd && points_meet(q1, s1, near));
    return !touching;
}

// Whether the border edge of corner e crosses a segment of the outline ring
// other than at an end both hold at the same point.
bool edge_crosses_outline(const MvMesh* mesh, const MvPolygon* polygons,
                          const MvOutlineNode* nodes, uint32_t count, const OutlineBox& box,
                          uint32_t e)
{
    const double* lo = box.lo;
    const double* hi = box.hi;
    const double* s0 = corner_uv(mesh, polygons, e);
    const double* s1 = corner_uv(mesh, polygons, mv_corner_next(mesh, e));
    // Border edges wholly beside the outline's box cannot meet it.
    const bool beside = std::fmax(s0[0], s1[0]) < lo[0] || std::fmin(s0[0], s1[0]) > hi[0] ||
                        std::fmax(s0[1], s1[1]) < lo[1] || std::fmin(s0[1], s1[1]) > hi[1];
    if (beside)
        return false;
    for (uint32_t k = 0; k < count; k++)
        if (segment_crosses(mesh, polygons, nodes, count, box.near, e, k))
            return true;
    return false;
}

} // namespace

bool mv_merge_border_crosses_outline(const MvMesh* mesh, const MvPolygon* polygons,
                                     MvLinks adjacency, const MvOutlineNode* nodes,
                                     uint32_t count, uint32_t corner)
{
    const uint32_t total = mv_corner_total(mesh);
    if (corner >= total || count == 0)
        return false;
    const OutlineBox box = outline_box(nodes, count);
    uint64_t budget = total;
    uint32_t e = corner;
    do {
        if (edge_crosses_outline(mesh, polygons, nodes, count, box, e))
            return true;
        e = border_next(mesh, adjacency, e, &budget);
        if (e == MV_LINK_OPEN)
            return true; // the loop does not close: nothing can be promised
    } while (e != corner);
    return false;
}

// ---------------------------------------------------------------------------
// The border index
//
// Why it answers as the walk does: the build only accepts links that are
// mutual, the mesh's own and inside one island, and the joins keep it so
// (a stitch links two open copies in one island, a move takes a whole island
// along, a taken-back join restores both). The turn to the next border edge
// round a vertex then never comes back to where it started, so every border
// loop closes within the corner count, and the loop through a corner holds
// only open edges of the corner's island. Each such edge is entered under
// every cell its box touches, at its present UVs (a join enters again what
// it moved; older entries only cost time), and the walk's test looks at an
// edge only when its box meets an outline segment's box, which then share a
// cell. So an edge the walk would find crossing is among the candidates;
// when one of them crosses, the walk itself tells whether it lies on the
// corner's loop.

struct MvMergeBorderIndex {
    struct Slot {
        int32_t island;
        int32_t x;
        int32_t y;
        uint32_t head; // MV_LINK_OPEN: free slot; kNoEntry: a cell left empty
    };
    Slot* slots;
    uint64_t slot_room; // a power of two
    uint64_t slot_count;
    uint32_t* entry_corner;
    uint32_t* entry_next;
    uint64_t entry_count;
    uint64_t entry_room;
    uint32_t* seen;     // per corner: the query that last looked at it
    uint32_t* crossing; // per corner: the query whose outline it crosses
    uint32_t query;
    uint32_t total;
    bool broken; // an entry could not be made: every query walks
    double inverse_cell;
};

namespace {

// Cells beyond this index, edges over more cells than kEdgeCells and
// outline segments over more than kSegmentCells go elsewhere: such edges into
// their island's wide cell (looked at by every query), such outlines to the
// walk.
constexpr double kCellLimit = 1073741824.0;
constexpr int64_t kEdgeCells = 16;
constexpr int64_t kSegmentCells = 64;
constexpr int32_t kWideCell = INT32_MIN;
// The end of a cell's entry list (a cell keeps its slot when it empties).
constexpr uint32_t kNoEntry = MV_LINK_OPEN - 1;
// The cell is this many times the mean length of the open edges.
constexpr double kCellEdges = 4.0;

uint64_t cell_hash(int32_t island, int32_t x, int32_t y)
{
    uint64_t h = (uint32_t)island * 0x9E3779B97F4A7C15ull;
    h ^= (uint32_t)x + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    h ^= (uint32_t)y + 0x85157AF5D2E4A0C3ull + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
}

MvMergeBorderIndex::Slot* cell_slot(MvMergeBorderIndex* index, int32_t island, int32_t x,
                                    int32_t y)
{
    const uint64_t mask = index->slot_room - 1;
    for (uint64_t i = cell_hash(island, x, y) & mask;; i = (i + 1) & mask) {
        MvMergeBorderIndex::Slot* slot = &index->slots[i];
        if (slot->head == MV_LINK_OPEN || (slot->island == island && slot->x == x && slot->y == y))
            return slot;
    }
}

bool grow_slots(MvMergeBorderIndex* index)
{
    const uint64_t room = index->slot_room * 2;
    auto* slots = static_cast<MvMergeBorderIndex::Slot*>(
        c_mem_malloc(room * sizeof(MvMergeBorderIndex::Slot), __FILE__, __LINE__));
    if (slots == nullptr)
        return false;
    for (uint64_t i = 0; i < room; i++)
        slots[i].head = MV_LINK_OPEN;
    MvMergeBorderIndex::Slot* old = index->slots;
    const uint64_t old_room = index->slot_room;
    index->slots = slots;
    index->slot_room = room;
    for (uint64_t i = 0; i < old_room; i++)
        if (old[i].head != MV_LINK_OPEN)
            *cell_slot(index, old[i].island, old[i].x, old[i].y) = old[i];
    c_mem_free(old, __FILE__, __LINE__);
    return true;
}

bool enter(MvMergeBorderIndex* index, int32_t island, int32_t x, int32_t y, uint32_t corner)
{
    if (index->entry_count >= kNoEntry)
        return false;
    if (index->entry_count == index->entry_room) {
        const uint64_t room = index->entry_room * 2;
        void* c = c_mem_realloc(index->entry_corner, room * sizeof(uint32_t), __FILE__, __LINE__);
        if (c == nullptr)
            return false;
        index->entry_corner = static_cast<uint32_t*>(c);
        void* n = c_mem_realloc(index->entry_next, room * sizeof(uint32_t), __FILE__, __LINE__);
        if (n == nullptr)
            return false;
        index->entry_next = static_cast<uint32_t*>(n);
        index->entry_room = room;
    }
    if (2 * (index->slot_count + 1) > index->slot_room && !grow_slots(index))
        return false;
    MvMergeBorderIndex::Slot* slot = cell_slot(index, island, x, y);
    if (slot->head == MV_LINK_OPEN) {
        *slot = {island, x, y, kNoEntry};
        index->slot_count++;
    }
    const uint64_t k = index->entry_count++;
    index->entry_corner[k] = corner;
    index->entry_next[k] = slot->head;
    slot->head = (uint32_t)k;
    return true;
}

// The cells of the closed range lo..hi on one axis; false when they are not
// all finite and inside the grid.
bool cell_range(const MvMergeBorderIndex* index, double lo, double hi, int32_t* first,
                int32_t* last)
{
    const double a = std::floor(lo * index->inverse_cell);
    const double b = std::floor(hi * index->inverse_cell);
    if (!(a >= -kCellLimit && a <= kCellLimit && b >= -kCellLimit && b <= kCellLimit))
        return false;
    *first = (int32_t)a;
    *last = (int32_t)b;
    return true;
}

} // namespace

void mv_merge_border_index_add_polygon(MvMergeBorderIndex* index, const MvMesh* mesh,
                                       const MvPolygon* polygons, MvLinks adjacency,
                                       uint32_t polygon)
{
    if (index == nullptr || polygon >= mv_polygon_count(mesh))
        return;
    const int32_t island = polygons[polygon].island;
    if (island <= 0)
        return;
    const uint32_t first = mv_polygon_first_corner(mesh, polygon);
    const uint32_t corners = mv_polygon_corner_count(mesh, polygon);
    for (uint32_t e = first; e < first + corners; e++) {
        if (adjacency[e] != MV_LINK_OPEN)
            continue;
        const double* s0 = corner_uv(mesh, polygons, e);
        const double* s1 = corner_uv(mesh, polygons, mv_corner_next(mesh, e));
        int32_t x0, x1, y0, y1;
        const bool finite = std::isfinite(s0[0]) && std::isfinite(s0[1]) &&
                            std::isfinite(s1[0]) && std::isfinite(s1[1]);
        if (!finite ||
            !cell_range(index, std::fmin(s0[0], s1[0]), std::fmax(s0[0], s1[0]), &x0, &x1) ||
            !cell_range(index, std::fmin(s0[1], s1[1]), std::fmax(s0[1], s1[1]), &y0, &y1) ||
            ((int64_t)x1 - x0 + 1) * ((int64_t)y1 - y0 + 1) > kEdgeCells) {
            x0 = x1 = y0 = y1 = kWideCell;
        }
        for (int32_t x = x0; x <= x1; x++)
            for (int32_t y = y0; y <= y1; y++)
                if (!index->broken && !enter(index, island, x, y, e))
                    index->broken = true;
    }
}

void mv_merge_border_index_free(MvMergeBorderIndex* index)
{
    if (index == nullptr)
        return;
    c_mem_free(index->slots, __FILE__, __LINE__);
    c_mem_free(index->entry_corner, __FILE__, __LINE__);
    c_mem_free(index->entry_next, __FILE__, __LINE__);
    c_mem_free(index->seen, __FILE__, __LINE__);
    c_mem_free(index->crossing, __FILE__, __LINE__);
    c_mem_free(index, __FILE__, __LINE__);
}

MvMergeBorderIndex* mv_merge_border_index_build(const MvMesh* mesh, const MvPolygon* polygons,
                                                MvLinks adjacency)
{
    const uint32_t total = mv_corner_total(mesh);
    if (total == 0 || !adjacency)
        return nullptr;
    double sum = 0.0;
    uint64_t open = 0;
    for (uint32_t c = 0; c < total; c++) {
        const uint32_t a = adjacency[c];
        if (a != MV_LINK_OPEN) {
            if (a >= total || adjacency[a] != c || mesh->neighbour[c] != a ||
                corner_record(mesh, polygons, c).island != corner_record(mesh, polygons, a).island)
                return nullptr;
            continue;
        }
        const double* s0 = corner_uv(mesh, polygons, c);
        const double* s1 = corner_uv(mesh, polygons, mv_corner_next(mesh, c));
        const double l = std::hypot(s1[0] - s0[0], s1[1] - s0[1]);
        if (std::isfinite(l)) {
            sum += l;
            open++;
        }
    }
    const double cell = open > 0 ? kCellEdges * sum / (double)open : 0.0;
    if (!(cell > 0) || !std::isfinite(cell) || !std::isfinite(1.0 / cell))
        return nullptr;
    auto* index = static_cast<MvMergeBorderIndex*>(
        c_mem_malloc(sizeof(MvMergeBorderIndex), __FILE__, __LINE__));
    if (index == nullptr)
        return nullptr;
    *index = {};
    // Room for the first entries, at one or two cells an edge, from the start.
    index->slot_room = 1024;
    while (index->slot_room < 4 * open)
        index->slot_room *= 2;
    index->slots = static_cast<MvMergeBorderIndex::Slot*>(
        c_mem_malloc(index->slot_room * sizeof(MvMergeBorderIndex::Slot), __FILE__, __LINE__));
    for (uint64_t i = 0; i < index->slot_room; i++)
        index->slots[i].head = MV_LINK_OPEN;
    index->entry_room = 2 * open + 1024;
    index->entry_corner = static_cast<uint32_t*>(
        c_mem_malloc(index->entry_room * sizeof(uint32_t), __FILE__, __LINE__));
    index->entry_next = static_cast<uint32_t*>(
        c_mem_malloc(index->entry_room * sizeof(uint32_t), __FILE__, __LINE__));
    index->seen = static_cast<uint32_t*>(
        c_mem_malloc((uint64_t)total * sizeof(uint32_t), __FILE__, __LINE__));
    index->crossing = static_cast<uint32_t*>(
        c_mem_malloc((uint64_t)total * sizeof(uint32_t), __FILE__, __LINE__));
    for (uint32_t c = 0; c < total; c++)
        index->seen[c] = index->crossing[c] = 0;
    index->total = total;
    index->inverse_cell = 1.0 / cell;
    const uint32_t polygon_count = mv_polygon_count(mesh);
    for (uint32_t p = 0; p < polygon_count; p++)
        mv_merge_border_index_add_polygon(index, mesh, polygons, adjacency, p);
    return index;
}

bool mv_merge_border_index_crosses(MvMergeBorderIndex* index, const MvMesh* mesh,
                                   const MvPolygon* polygons, MvLinks adjacency,
                                   const MvOutlineNode* nodes, uint32_t count, uint32_t corner)
{
    const uint32_t total = mv_corner_total(mesh);
    auto walk = [&]() {
        return mv_merge_border_crosses_outline(mesh, polygons, adjacency, nodes, count, corner);
    };
    if (index == nullptr || index->broken || index->total != total || corner >= total ||
        count == 0 || adjacency[corner] != MV_LINK_OPEN)
        return walk();
    for (uint32_t k = 0; k < count; k++)
        if (!std::isfinite(nodes[k].u) || !std::isfinite(nodes[k].v))
            return walk();
    const int32_t island = corner_record(mesh, polygons, corner).island;
    const OutlineBox box = outline_box(nodes, count);
    if (++index->query == 0) {
        for (uint32_t c = 0; c < total; c++)
            index->seen[c] = index->crossing[c] = 0;
        index->query = 1;
    }
    const uint32_t query = index->query;
    // Marks the candidates of the cell that cross: against the outline
    // segment from node k where their present UVs are finite (every segment
    // whose box meets the edge's has a cell with it), else against all.
    bool crossed = false;
    auto cell_marks = [&](int32_t x, int32_t y, uint32_t k) {
        MvMergeBorderIndex::Slot* slot = cell_slot(index, island, x, y);
        if (slot->head == MV_LINK_OPEN)
            return;
        uint32_t* link = &slot->head;
        for (uint32_t i = slot->head; i != kNoEntry; i = *link) {
            const uint32_t e = index->entry_corner[i];
            // Edges stitched since or of polygons that left the island stay
            // so (a join taken back restores them before any query): their
            // entries leave the list.
            if (adjacency[e] != MV_LINK_OPEN || corner_record(mesh, polygons, e).island != island) {
                *link = index->entry_next[i];
                continue;
            }
            link = &index->entry_next[i];
            if (index->crossing[e] == query)
                continue;
            const double* s0 = corner_uv(mesh, polygons, e);
            const double* s1 = corner_uv(mesh, polygons, mv_corner_next(mesh, e));
            bool crosses;
            if (k != MV_LINK_OPEN && std::isfinite(s0[0]) && std::isfinite(s0[1]) &&
                std::isfinite(s1[0]) && std::isfinite(s1[1])) {
                crosses = segment_crosses(mesh, polygons, nodes, count, box.near, e, k);
            } else {
                if (index->seen[e] == query)
                    continue;
                index->seen[e] = query;
                crosses = edge_crosses_outline(mesh, polygons, nodes, count, box, e);
            }
            if (crosses) {
                index->crossing[e] = query;
                crossed = true;
            }
        }
    };
    cell_marks(kWideCell, kWideCell, MV_LINK_OPEN);
    for (uint32_t k = 0; k < count; k++) {
        const uint32_t k1 = k + 1 < count ? k + 1 : 0;
        int32_t x0, x1, y0, y1;
        if (!cell_range(index, std::fmin(nodes[k].u, nodes[k1].u),
                        std::fmax(nodes[k].u, nodes[k1].u), &x0, &x1) ||
            !cell_range(index, std::fmin(nodes[k].v, nodes[k1].v),
                        std::fmax(nodes[k].v, nodes[k1].v), &y0, &y1) ||
            ((int64_t)x1 - x0 + 1) * ((int64_t)y1 - y0 + 1) > kSegmentCells)
            return walk();
        for (int32_t x = x0; x <= x1; x++)
            for (int32_t y = y0; y <= y1; y++)
                cell_marks(x, y, k);
    }
    if (!crossed)
        return false;
    if (index->crossing[corner] == query)
        return true;
    // Whether a crossing edge lies on the corner's loop: the loop is walked
    // both ways from the corner until one is met or the two walks meet.
    uint32_t at[2] = {corner, corner};
    uint64_t budget[2] = {total, total};
    for (;;)
        for (int side = 0; side < 2; side++) {
            at[side] = border_step(mesh, adjacency, at[side], &budget[side], side == 1);
            if (at[side] == MV_LINK_OPEN)
                return walk();
            if (at[side] == corner || at[side] == at[1 - side])
                return false;
            if (index->crossing[at[side]] == query)
                return true;
        }
}

bool mv_merge_loop_test(const MvMesh* mesh, const MvPolygon* polygons, MvLinks adjacency,
                        uint32_t corner, double point[2])
{
    if (corner >= mv_corner_total(mesh))
        return false;
    uint32_t failed = MV_LINK_OPEN;
    const bool ended = vertex_walk(mesh, adjacency, corner, [&](uint32_t x) {
        if (!moved_corner_fails(mesh, polygons, x, point))
            return true;
        failed = x;
        return false;
    });
    if (failed != MV_LINK_OPEN) {
        const double* old = corner_uv(mesh, polygons, failed);
        point[0] = old[0];
        point[1] = old[1];
    }
    return ended;
}

namespace {

// Moves the corner's vertex to point as mv_merge_loop_set_uv does, entering
// every polygon it changes into index (when there is one).
void vertex_set_uv(const MvMesh* mesh, MvPolygon* polygons, MvLinks adjacency, uint32_t corner,
                   const double point[2], MvMergeBorderIndex* index)
{
    vertex_walk(mesh, adjacency, corner, [&](uint32_t x) {
        set_corner_uv(mesh, polygons, x, point);
        mv_merge_border_index_add_polygon(index, mesh, polygons, adjacency,
                                          mv_corner_polygon(mesh, x));
        return true;
    });
}

bool stitch_edge(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                 uint32_t corner, MvMergeBorderIndex* index);

} // namespace

void mv_merge_loop_set_uv(const MvMesh* mesh, MvPolygon* polygons, MvLinks adjacency,
                          uint32_t corner, const double point[2])
{
    if (corner >= mv_corner_total(mesh))
        return;
    vertex_set_uv(mesh, polygons, adjacency, corner, point, nullptr);
}

bool mv_merge_stitch_edge(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                          uint32_t corner)
{
    return stitch_edge(mesh, polygons, adjacency, corner, nullptr);
}

namespace {

bool stitch_edge(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                 uint32_t corner, MvMergeBorderIndex* index)
{
    const uint32_t total = mv_corner_total(mesh);
    if (corner >= total)
        return false;
    const uint32_t c = corner, o = mesh->neighbour[c];
    if (o >= total || adjacency[c] != MV_LINK_OPEN || adjacency[o] != MV_LINK_OPEN ||
        mv_corner_polygon(mesh, c) == mv_corner_polygon(mesh, o))
        return false;
    const double* a = corner_uv(mesh, polygons, c);
    const double* b = corner_uv(mesh, polygons, mv_corner_next(mesh, c));
    const double* bp = corner_uv(mesh, polygons, o);
    const double* ap = corner_uv(mesh, polygons, mv_corner_next(mesh, o));
    if (same_point(a, ap) && same_point(b, bp)) {
        adjacency[c] = o;
        adjacency[o] = c;
        return true;
    }
    double A[2] = {a[0], a[1]}, B[2] = {b[0], b[1]};
    if (!same_point(a, ap)) {
        A[0] = 0.5 * (a[0] + ap[0]);
        A[1] = 0.5 * (a[1] + ap[1]);
    }
    if (!same_point(b, bp)) {
        B[0] = 0.5 * (b[0] + bp[0]);
        B[1] = 0.5 * (b[1] + bp[1]);
    }
    MvLinks links(adjacency);
    if (!stitched_polygons_valid(mesh, polygons, c, o, A, B))
        return false;
    // Where the midpoint spoils a polygon round the vertex, the old UV of the
    // corner that failed is tried once instead.
    if (!mv_merge_loop_test(mesh, polygons, links, c, A)) {
        if (!mv_merge_loop_test(mesh, polygons, links, c, A) ||
            !stitched_polygons_valid(mesh, polygons, c, o, A, B))
            return false;
    }
    if (!mv_merge_loop_test(mesh, polygons, links, o, B)) {
        if (!mv_merge_loop_test(mesh, polygons, links, o, B) ||
            !stitched_polygons_valid(mesh, polygons, c, o, A, B))
            return false;
    }
    vertex_set_uv(mesh, polygons, links, c, A, index);
    vertex_set_uv(mesh, polygons, links, o, B, index);
    adjacency[c] = o;
    adjacency[o] = c;
    return true;
}

} // namespace

bool mv_merge_attach(const MvMesh* mesh, MvPolygon* polygons, MvIslandAdjacency* adjacency,
                     MvMergeJoin* join, uint32_t corner, MvPolygonClass polygon_class)
{
    const uint32_t total = mv_corner_total(mesh);
    if (corner >= total)
        return false;
    const uint32_t c = corner, o = mesh->neighbour[c];
    MvMergeFlag* flags = join->flags;
    if (o >= total) {
        flags[c] = MvMergeFlag::none;
        return false;
    }
    auto refuse = [&]() {
        flags[c] = flags[o] = MvMergeFlag::none;
        return false;
    };
    const uint32_t P = mv_corner_polygon(mesh, c), N = mv_corner_polygon(mesh, o);
    const int32_t iP = polygons[P].island, iN = polygons[N].island;
    if (iP == iN || iP <= 0 || iN <= 0 || (uint32_t)iP >= join->island_count ||
        (uint32_t)iN >= join->island_count)
        return refuse();
    double t[2], r[2];
    if (!mv_merge_edge_transform(mesh, polygons, c, t, r))
        return refuse();
    // Copies whose lengths differ by more than a factor 2 would distort the
    // moved island too much.
    const EdgeCopies copies = edge_copies(mesh, polygons, c);
    if (dot2(copies.dn, copies.dn) > 4 * dot2(copies.dp, copies.dp) ||
        dot2(copies.dp, copies.dp) > 4 * dot2(copies.dn, copies.dn))
        return refuse();

    MvLinks links(adjacency);
    MvOutlineNode* nodes = join->nodes;
    const uint32_t count = mv_island_outline_build(mesh, polygons, nodes, join->capacity, o, links);
    if (count == 0)
        return refuse();
    for (uint32_t k = 0; k < count; k++) {
        const double u = nodes[k].u, v = nodes[k].v;
        nodes[k].u = r[0] * u - r[1] * v + t[0];
        nodes[k].v = r[1] * u + r[0] * v + t[1];
    }
    // Without an index this is the walk over the receiving border.
    if (mv_merge_border_index_crosses(join->border_index, mesh, polygons, links, nodes, count, c))
        return refuse();

    MvMergeMove move = {{t[0], t[1]}, {r[0], r[1]}, iN, iP, polygon_class, join->moved,
                        join->saved, join->moved_mark, 0, mv_polygon_count(mesh)};
    mv_merge_island_move_callback(mesh, polygons, MV_LINK_OPEN, N, 0, &move);
    mv_flood_fill(mesh, polygons, mesh->neighbour, N, mv_merge_island_move_callback, &move);

    // Stitch every edge of the moved outline whose copies now meet. At least
    // one must link the moved island to the receiving one; otherwise the two
    // would be one island in name only, not connected, and the join is
    // taken back.
    uint32_t stitched = 0;
    bool bridged = false;
    for (uint32_t k = 0; k < count; k++) {
        const uint32_t e = nodes[k].corner, f = mesh->neighbour[e];
        if (f >= total || corner_record(mesh, polygons, f).island != iP ||
            !mv_uv_edge_matches(mesh, polygons, e, kStitchTolerance) ||
            !stitch_edge(mesh, polygons, adjacency, e, join->border_index))
            continue;
        flags[e] = flags[f] = MvMergeFlag::none;
        join->stitched[stitched++] = e;
        if (join->moved_mark[mv_corner_polygon(mesh, f)] == 0)
            bridged = true;
    }
    if (!bridged) {
        // Only stitches inside the moved island were made, and they moved
        // only its own corners: its saved records and open links put it back.
        for (uint32_t i = 0; i < stitched; i++) {
            const uint32_t e = join->stitched[i];
            adjacency[mesh->neighbour[e]] = MV_LINK_OPEN;
            adjacency[e] = MV_LINK_OPEN;
        }
        for (uint32_t i = 0; i < move.count; i++)
            polygons[move.moved[i]] = move.saved[i];
    }
    for (uint32_t i = 0; i < move.count; i++)
        join->moved_mark[move.moved[i]] = 0;
    if (!bridged)
        return refuse();
    // The moved island's open edges now lie elsewhere, under the receiving id.
    for (uint32_t i = 0; i < move.count; i++)
        mv_merge_border_index_add_polygon(join->border_index, mesh, polygons, links,
                                          move.moved[i]);

    // The receiving island's record grows by the moved outline.
    MvIsland& record = join->records[iP];
    double max_u = record.min_u + record.size_u, max_v = record.min_v + record.size_v;
    for (uint32_t k = 0; k < count; k++) {
        record.min_u = std::fmin(record.min_u, nodes[k].u);
        record.min_v = std::fmin(record.min_v, nodes[k].v);
        max_u = std::fmax(max_u, nodes[k].u);
        max_v = std::fmax(max_v, nodes[k].v);
    }
    record.size_u = max_u - record.min_u;
    record.size_v = max_v - record.min_v;
    record.box_area = record.size_u * record.size_v;
    record.aspect = record.size_u / record.size_v;
    record.polygon_area += join->records[iN].polygon_area;
    join->records[iN].valid = false;
    return true;
}

// ---------------------------------------------------------------------------
// Straightening the shared border of two plane islands

void mv_merge_line_map_quad(const MvMesh* mesh, const double in[8], double out[8],
                            const MvMergeVertexValue* values, uint32_t polygon,
                            const MvMergeLine& line)
{
    line_map(mesh, in, out, values, polygon, line, 4);
}

void mv_merge_line_map_triangle(const MvMesh* mesh, const double in[8], double out[8],
                                const MvMergeVertexValue* values, uint32_t polygon,
                                const MvMergeLine& line)
{
    line_map(mesh, in, out, values, polygon, line, 3);
    out[6] = 0.5 * (out[0] + out[4]);
    out[7] = 0.5 * (out[1] + out[5]);
}

bool mv_merge_mapped_polygon_bad(const MvMesh* mesh, const MvPolygon* polygons,
                                 const MvMergeVertexValue* values, uint32_t corner,
                                 const MvMergeLine& line)
{
    const uint32_t polygon = mv_corner_polygon(mesh, corner);
    const bool quad = mv_polygon_is_quad(mesh, polygon);
    const uint32_t corners = quad ? 4 : 3;
    const uint32_t first = mv_polygon_first_corner(mesh, polygon);
    uint32_t mapped = 0;
    for (uint32_t k = 0; k < corners; k++)
        mapped += values[mesh->corner_vertex[first + k]].mapped ? 1 : 0;
    // Three corners on one line leave a polygon without area.
    if (mapped >= 3)
        return true;
    double uv[8];
    if (quad)
        mv_merge_line_map_quad(mesh, polygons[polygon].uv, uv, values, polygon, line);
    else
        mv_merge_line_map_triangle(mesh, polygons[polygon].uv, uv, values, polygon, line);
    return mv_polygon2d_is_invalid(uv, quad) != 0;
}

bool mv_merge_mapped_fan_ok(const MvMesh* mesh, const MvPolygon* polygons, MvLinks adjacency,
                            const MvMergeVertexValue* values, uint32_t corner,
                            const MvMergeLine& line)
{
    return fan_walk(mesh, adjacency, corner, [&](uint32_t x) {
        return !mv_merge_mapped_polygon_bad(mesh, polygons, values, x, line);
    });
}

void mv_merge_mapped_fan_apply(const MvMesh* mesh, MvPolygon* polygons, MvLinks adjacency,
                               const MvMergeVertexValue* values, uint32_t corner,
                               const MvMergeLine& line)
{
    fan_walk(mesh, adjacency, corner, [&](uint32_t x) {
        map_polygon_in_place(mesh, polygons, values, mv_corner_polygon(mesh, x), line);
        return true;
    });
}

double mv_merge_straighten_border(const MvMesh* mesh, const double* lengths,
                                  MvPolygon* polygons, MvLinks adjacency, uint32_t corner,
                                  MvMergeVertexValue* values)
{
    const uint32_t total = mv_corner_total(mesh);
    if (corner >= total)
        return -1.0;
    const uint32_t c = corner, o = mesh->neighbour[c];
    if (o >= total)
        return lengths[c];
    if (corner_record(mesh, polygons, c).polygon_class != MvPolygonClass::plane ||
        corner_record(mesh, polygons, o).polygon_class != MvPolygonClass::plane)
        return lengths[c];
    if (adjacency[c] != MV_LINK_OPEN)
        return -1.0;
    const int32_t island = corner_record(mesh, polygons, o).island;

    // The shared chain, walked along P's border from c. The pair is handled
    // from its smallest shared corner only.
    double sp[2] = {0, 0}, sn[2] = {0, 0};
    uint32_t shared = 0;
    bool smallest = true;
    const bool closed =
        shared_border_walk(mesh, polygons, adjacency, c, island, [&](uint32_t e, uint32_t f) {
            if (e < c) {
                smallest = false;
                return false;
            }
            const double* ue = corner_uv(mesh, polygons, e);
            const double* une = corner_uv(mesh, polygons, mv_corner_next(mesh, e));
            const double* uf = corner_uv(mesh, polygons, f);
            const double* unf = corner_uv(mesh, polygons, mv_corner_next(mesh, f));
            sp[0] += ue[0] - une[0];
            sp[1] += ue[1] - une[1];
            sn[0] += uf[0] - unf[0];
            sn[1] += uf[1] - unf[1];
            shared++;
            return true;
        });
    if (!closed || !smallest)
        return -1.0;
    if (shared == 1)
        return lengths[c];
    double dp[2], dn[2], length;
    if (!unit2(sp, dp, &length) || !unit2(sn, dn, &length))
        return -1.0;

    // The chain's two ends on either side, along its mean direction there.
    const double* p_min = nullptr;
    const double* p_max = nullptr;
    const double* n_min = nullptr;
    const double* n_max = nullptr;
    double p_low = INFINITY, p_high = -INFINITY, n_low = INFINITY, n_high = -INFINITY;
    auto extremes = [](const double* point, const double dir[2], double* low, double* high,
                       const double** at_low, const double** at_high) {
        const double x = dot2(point, dir);
        if (x < *low) {
            *low = x;
            *at_low = point;
        }
        if (x > *high) {
            *high = x;
            *at_high = point;
        }
    };
    shared_border_walk(mesh, polygons, adjacency, c, island, [&](uint32_t e, uint32_t f) {
        for (uint32_t x : {e, mv_corner_next(mesh, e)})
            extremes(corner_uv(mesh, polygons, x), dp, &p_low, &p_high, &p_min, &p_max);
        for (uint32_t x : {f, mv_corner_next(mesh, f)})
            extremes(corner_uv(mesh, polygons, x), dn, &n_low, &n_high, &n_min, &n_max);
        return true;
    });
    if (p_min == nullptr || p_max == nullptr || n_min == nullptr || n_max == nullptr)
        return -1.0;
    // Both lines start at the chain's far end; the chain runs the other way
    // round on N's side.
    double l1, l2;
    MvMergeLine line_p, line_n;
    const double along_p[2] = {p_max[0] - p_min[0], p_max[1] - p_min[1]};
    const double along_n[2] = {n_min[0] - n_max[0], n_min[1] - n_max[1]};
    if (!unit2(along_p, line_p.direction, &l1) || !unit2(along_n, line_n.direction, &l2))
        return -1.0;
    const double z = l1 / l2; // P's units per unit of N
    line_p.origin[0] = p_min[0];
    line_p.origin[1] = p_min[1];
    line_p.factor = 1.0;
    line_n.origin[0] = n_max[0];
    line_n.origin[1] = n_max[1];
    // The values are in P's units; N's line is z times shorter.
    line_n.factor = 1.0 / z;

    // Every shared vertex: the mean of its distances along both lines.
    auto value_at = [&](const double* on_p, const double* on_n) {
        const double dp2[2] = {on_p[0] - line_p.origin[0], on_p[1] - line_p.origin[1]};
        const double dn2[2] = {on_n[0] - line_n.origin[0], on_n[1] - line_n.origin[1]};
        return 0.5 * (dot2(dp2, line_p.direction) + dot2(dn2, line_n.direction) * z);
    };
    shared_border_walk(mesh, polygons, adjacency, c, island, [&](uint32_t e, uint32_t f) {
        const uint32_t ne = mv_corner_next(mesh, e), nf = mv_corner_next(mesh, f);
        values[mesh->corner_vertex[e]] = {
            value_at(corner_uv(mesh, polygons, e), corner_uv(mesh, polygons, nf)), true};
        values[mesh->corner_vertex[f]] = {
            value_at(corner_uv(mesh, polygons, ne), corner_uv(mesh, polygons, f)), true};
        return true;
    });

    bool ok = true;
    shared_border_walk(mesh, polygons, adjacency, c, island, [&](uint32_t e, uint32_t f) {
        ok = mv_merge_mapped_fan_ok(mesh, polygons, adjacency, values, e, line_p) &&
             mv_merge_mapped_fan_ok(mesh, polygons, adjacency, values, f, line_n);
        return ok;
    });
    if (ok)
        shared_border_walk(mesh, polygons, adjacency, c, island, [&](uint32_t e, uint32_t f) {
            mv_merge_mapped_fan_apply(mesh, polygons, adjacency, values, e, line_p);
            mv_merge_mapped_fan_apply(mesh, polygons, adjacency, values, f, line_n);
            return true;
        });
    shared_border_walk(mesh, polygons, adjacency, c, island, [&](uint32_t e, uint32_t f) {
        values[mesh->corner_vertex[e]] = {-1.0, false};
        values[mesh->corner_vertex[f]] = {-1.0, false};
        return true;
    });
    return ok ? l1 : -1.0;
}

// ---------------------------------------------------------------------------
// Seams kept at crowded vertices

uint32_t mv_merge_vertex_fan(const MvMesh* mesh, const MvPolygon* polygons, uint32_t* changes,
                             uint32_t corner, uint8_t* marks, const double* angles)
{
    const uint32_t total = mv_corner_total(mesh);
    if (corner >= total)
        return 0;
    const MvNeighbour* neighbour = mesh->neighbour;
    // The island the walk comes from: the polygon across the corner's edge,
    // which a closed fan reaches last.
    bool has_previous = neighbour[corner] < total;
    int32_t previous = has_previous ? corner_record(mesh, polygons, neighbour[corner]).island : 0;
    uint32_t count = 0;
    double sum = 0.0;
    uint32_t x = corner;
    // A manifold fan comes back to the corner or ends at an open edge in
    // fewer steps than there are corners; links that do neither end the walk
    // at that bound.
    for (uint64_t steps = 0; count < MV_MERGE_FAN_CHANGES && steps < total; steps++) {
        const MvPolygon& record = corner_record(mesh, polygons, x);
        if (soft_class(record.polygon_class))
            break;
        if ((!has_previous || record.island != previous) && neighbour[x] < total)
            changes[count++] = x;
        previous = record.island;
        has_previous = true;
        marks[x] = 1;
        sum += angles[x];
        x = neighbour[mv_corner_prev(mesh, x)];
        if (x == corner || x >= total)
            break;
    }
    return sum >= kCrowdedSum ? count : 0;
}

void mv_merge_fan_seams(const MvMesh* mesh, const double* normals, MvMergeFlag* flags,
                        const uint32_t* changes, uint32_t count)
{
    const uint32_t total = mv_corner_total(mesh);
    if (count > MV_MERGE_FAN_CHANGES)
        count = MV_MERGE_FAN_CHANGES;
    double weight[MV_MERGE_FAN_CHANGES];
    double high = 0.0, low = 0.0;
    uint32_t positive = 0, negative = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t c = changes[i], o = mesh->neighbour[c];
        double w = mv_edge_dihedral_sign(mesh, mesh->neighbour, normals, c);
        if (o < total && flags[o] >= MvMergeFlag::quarter_turn)
            w *= 2;
        // Inner edges of split input polygons stay listed but do not vote.
        if (mesh->edge_flag[c] != MvEdgeFlag::split_inner) {
            if (mesh->edge_flag[c] == MvEdgeFlag::hard)
                w *= 2;
            high = std::fmax(high, w);
            low = std::fmin(low, w);
            if (w >= 0)
                positive++;
            else if (w < 0)
                negative++;
        }
        weight[i] = w;
    }
    double sign;
    if (positive >= 2)
        sign = high > -0.5 * low || negative < 2 ? 1.0 : -1.0;
    else if (negative < 2)
        return;
    else
        sign = -1.0;

    // The two strongest bends in that direction.
    uint32_t first = MV_LINK_OPEN, second = MV_LINK_OPEN;
    double best = -1.0;
    for (uint32_t i = 0; i < count; i++)
        if (sign * weight[i] > best) {
            best = sign * weight[i];
            first = i;
        }
    best = -1.0;
    for (uint32_t i = 0; i < count; i++)
        if (i != first && sign * weight[i] > best) {
            best = sign * weight[i];
            second = i;
        }
    const double bar = second != MV_LINK_OPEN ? sign * weight[second] : -1.0;
    for (uint32_t i = 0; i < count; i++) {
        if (!(1.2 * sign * weight[i] > bar))
            continue;
        const uint32_t c = changes[i], o = mesh->neighbour[c];
        flags[c] = MvMergeFlag::none;
        if (o < total)
            flags[o] = MvMergeFlag::none;
    }
}

void mv_merge_vertices(const MvMesh* mesh, const MvPolygon* polygons, const uint32_t* list,
                       uint32_t count, const double* normals, MvMergeFlag* flags)
{
    const uint32_t total = mv_corner_total(mesh);
    CScratch<double> angles(total, 0.0);
    CScratch<uint8_t> marks(total, uint8_t{0});
    uint32_t changes[MV_MERGE_FAN_CHANGES];
    auto each_corner = [&](auto visit) {
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t first = mv_polygon_first_corner(mesh, list[i]);
            const uint32_t corners = mv_polygon_corner_count(mesh, list[i]);
            for (uint32_t k = first; k < first + corners; k++)
                visit(k);
        }
    };
    each_corner([&](uint32_t k) { angles[k] = mv_corner_angle_uv(mesh, polygons, k); });

    auto judge = [&](uint32_t k) {
        const uint32_t n = mv_merge_vertex_fan(mesh, polygons, changes, k, marks.get(),
                                               angles.get());
        if (n == 0)
            return;
        marks[k] = 2;
        for (uint32_t j = 1; j < n; j++)
            marks[changes[j]] = 3;
    };
    // Open fans from their borders (an open edge or a soft polygon across),
    // then the closed fans that no walk has visited.
    each_corner([&](uint32_t k) {
        const uint32_t o = mesh->neighbour[k];
        if (o >= total || soft_class(corner_record(mesh, polygons, o).polygon_class))
            judge(k);
    });
    each_corner([&](uint32_t k) {
        if (marks[k] == 0)
            judge(k);
    });
    // Every crowded fan is judged once, from its start.
    each_corner([&](uint32_t k) {
        if (marks[k] != 2)
            return;
        const uint32_t n = mv_merge_vertex_fan(mesh, polygons, changes, k, marks.get(),
                                               angles.get());
        mv_merge_fan_seams(mesh, normals, flags, changes, n);
    });
}

// ---------------------------------------------------------------------------
// The stage

MvMergeFlag mv_merge_edge_candidate(const MvMesh* mesh, const MvPolygon* polygons,
                                    const double* normals, const double* lengths,
                                    uint32_t corner, double* key)
{
    *key = -1.0;
    const uint32_t total = mv_corner_total(mesh);
    if (corner >= total || mesh->neighbour[corner] >= total)
        return MvMergeFlag::none;
    const uint32_t p = mv_corner_polygon(mesh, corner);
    const uint32_t n = mv_corner_polygon(mesh, mesh->neighbour[corner]);
    const MvPolygon& rp = polygons[p];
    const MvPolygon& rn = polygons[n];
    // Ids 0 (set-aside clones) and below (no island, marks) are no islands.
    if (rp.island == rn.island || rp.island <= 0 || rn.island <= 0)
        return MvMergeFlag::none;
    if (!joining_class(rp.polygon_class) || !joining_class(rn.polygon_class))
        return MvMergeFlag::none;
    const double agreement = (mv_dot3(&normals[3 * (uint64_t)p], &normals[3 * (uint64_t)n]) + 1) / 2;
    if (std::isnan(agreement))
        return MvMergeFlag::none;
    *key = lengths[corner];
    return MvMergeFlag::candidate;
}

bool mv_merge_promote_class(const MvMesh* mesh, const MvPolygon* polygons, MvMergeFlag* flags,
                            MvPolygonClass a, MvPolygonClass b)
{
    const uint32_t total = mv_corner_total(mesh);
    bool changed = false;
    for (uint32_t c = 0; c < total; c++) {
        const uint32_t o = mesh->neighbour[c];
        if (flags[c] != MvMergeFlag::quarter_turn || o >= total ||
            corner_record(mesh, polygons, c).polygon_class != a ||
            corner_record(mesh, polygons, o).polygon_class != b)
            continue;
        flags[c] = MvMergeFlag::promoted;
        changed = true;
    }
    return changed;
}

void mv_merge(const MvMesh* mesh, MvPolygon* polygons, const double* areas, const double* lengths,
              const double* normals, MvIslandAdjacency* adjacency)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    if (total == 0 || adjacency == nullptr)
        return;
    const MvNeighbour* neighbour = mesh->neighbour;
    CScratch<MvMergeFlag> flags(total, MvMergeFlag::none);
    CScratch<double> keys(total, -1.0);
    CScratch<MvOutlineNode> nodes(total);
    CScratch<MvMergeVertexValue> values(mesh->vertex_count, MvMergeVertexValue{-1.0, false});
    CScratch<uint32_t> moved(polygon_count);
    CScratch<MvPolygon> saved(polygon_count);
    CScratch<uint8_t> moved_mark(polygon_count, uint8_t{0});
    CScratch<uint32_t> stitched(total);
    uint32_t island_count = 0;
    MvIsland* records = mv_island_records_build(mesh, polygons, areas, &island_count, adjacency);
    MvMergeJoin join = {records,      island_count, nodes.get(),      total,
                        flags.get(),  moved.get(),  saved.get(),      moved_mark.get(),
                        stitched.get(), nullptr};
    MvLinks links(adjacency);

    // Candidates and their keys; the straightening of one pair is seen by
    // the corners after it.
    for (uint32_t c = 0; c < total; c++) {
        flags[c] = mv_merge_edge_candidate(mesh, polygons, normals, lengths, c, &keys[c]);
        if (flags[c] == MvMergeFlag::none)
            continue;
        keys[c] = mv_merge_straighten_border(mesh, lengths, polygons, links, c, values.get());
        if (keys[c] < -0.5)
            flags[c] = MvMergeFlag::none;
    }

    {
        CScratch<uint32_t> list(polygon_count);
        uint32_t count = 0;
        for (uint32_t p = 0; p < polygon_count; p++)
            if (!soft_class(polygons[p].polygon_class))
                list[count++] = p;
        mv_merge_vertices(mesh, polygons, list.get(), count, normals, flags.get());
    }

    for (uint32_t c = 0; c < total; c++) {
        if (flags[c] == MvMergeFlag::none || adjacency[c] != MV_LINK_OPEN ||
            neighbour[c] >= total ||
            corner_record(mesh, polygons, c).polygon_class == MvPolygonClass::single)
            continue;
        double t[2], r[2];
        if (mv_merge_edge_transform(mesh, polygons, c, t, r) &&
            (r[0] * r[0] < kQuarterTurn || r[1] * r[1] < kQuarterTurn))
            flags[c] = MvMergeFlag::quarter_turn;
    }

    uint32_t* order = c_sort_indices(total, mv_sort_double_descending, keys.get());
    join.border_index = mv_merge_border_index_build(mesh, polygons, links);

    // Pieces of split input polygons come together first, whatever their flags.
    for (uint32_t i = 0; i < total; i++) {
        const uint32_t c = order[i];
        if (mesh->edge_flag[c] != MvEdgeFlag::split_inner || adjacency[c] != MV_LINK_OPEN ||
            neighbour[c] >= total)
            continue;
        mv_merge_attach(mesh, polygons, adjacency, &join, c, MvPolygonClass::single);
        flags[c] = MvMergeFlag::none;
    }

    mv_merge_promote_class(mesh, polygons, flags.get(), MvPolygonClass::plane,
                           MvPolygonClass::plane);
    mv_merge_promote_class(mesh, polygons, flags.get(), MvPolygonClass::plane,
                           MvPolygonClass::rectangle);
    mv_merge_promote_class(mesh, polygons, flags.get(), MvPolygonClass::rectangle,
                           MvPolygonClass::rectangle);
    for (bool joined = true; joined;) {
        joined = false;
        for (uint32_t i = 0; i < total; i++) {
            const uint32_t c = order[i];
            if (flags[c] == MvMergeFlag::promoted && adjacency[c] == MV_LINK_OPEN &&
                mv_merge_attach(mesh, polygons, adjacency, &join, c, MvPolygonClass::merged))
                joined = true;
        }
    }

    auto singles = [&]() {
        for (uint32_t i = 0; i < total; i++) {
            const uint32_t c = order[i], o = neighbour[c];
            if (flags[c] == MvMergeFlag::none || adjacency[c] != MV_LINK_OPEN || o >= total ||
                corner_record(mesh, polygons, o).polygon_class != MvPolygonClass::single)
                continue;
            const bool single =
                corner_record(mesh, polygons, c).polygon_class == MvPolygonClass::single;
            mv_merge_attach(mesh, polygons, adjacency, &join, c,
                            single ? MvPolygonClass::single : MvPolygonClass::merged);
        }
    };
    singles();
    // A polygon left with no link to the rest of its island is a single.
    for (uint32_t p = 0; p < polygon_count; p++) {
        const uint32_t first = mv_polygon_first_corner(mesh, p);
        const uint32_t corners = mv_polygon_corner_count(mesh, p);
        bool isolated = true;
        for (uint32_t k = first; k < first + corners; k++)
            isolated = isolated && adjacency[k] == MV_LINK_OPEN;
        if (isolated)
            polygons[p].polygon_class = MvPolygonClass::single;
    }
    singles();

    mv_merge_border_index_free(join.border_index);
    c_mem_free(order, __FILE__, __LINE__);
    c_mem_free(records, __FILE__, __LINE__);
}
