// Seam search: where to cut a region of polygons. Cost fronts grow inward
// from the region's open border loops across its edges, each edge priced by
// its class and length (hard creases and mirror lines are cheap, inner edges
// of split input polygons all but forbidden), and the seam is cut where two
// fronts meet most cheaply. With several border loops the seam joins two of
// them into one; with a single loop it runs between two points of the loop
// that lie close in space but far apart along the border (a pinch), which
// separates a lobe.
//
// One context serves a whole stage run; per region the caller resets it,
// seeds the border (every loop, or chosen stretches), and then either cuts
// the chosen seam (mv_seam_connect_set) or lists it (mv_seam_connect_cut).
// Only the link array handed in is cut, always on both sides of an edge;
// the mesh's own links are never read. Every walk over links (border loops,
// fans, paths back to the border) stops after as many steps as the mesh has
// corners, and the front propagation after a fixed multiple of that, so
// links that are not mutual cannot make it hang.
//
//   origin f ---- x ---- x ---- c | o ---- x ---- origin g
//   the seam: the meeting edge c|o and both front paths back to the border
#include "mv_internal.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace {

constexpr uint32_t kNone = MV_LINK_OPEN;
constexpr double kPi = 3.141592653;
constexpr double kTwoPi = 6.283185306;
constexpr double kHalfPi = 1.5707963265;
constexpr double kUnreached = 1e15;
// Price of an edge that must not be cut: crossed only when nothing else joins.
constexpr double kForbidden = 1e11;
// Queue entries the front propagation may take per corner of the mesh. A
// label-correcting run over n corners with non-negative steps settles within
// n rounds of at most n entries, so this only binds on large meshes.
constexpr uint64_t kTraceStepsPerCorner = 1024;

// Seam price per unit length of each edge class.
constexpr double kSeamWeight[] = {1.0, 1.2, 1.5, 0.25, 0.2,     0.15, 0.1,
                                  0.8, 0.8, 0.1, 0.1,  1.0, 1.0, 100000.0};
static_assert(sizeof(kSeamWeight) / sizeof(kSeamWeight[0]) == MV_EDGE_CLASS_TABLE,
              "one seam weight per edge class 0 to 13");

// Unit vector of v, or the zero vector when v has no length: a border vertex
// that sits exactly on the seam centre has no direction to it, and must not
// get a start factor that is not a number (it could never win).
void unit_or_zero(double v[3])
{
    double length = std::sqrt(mv_dot3(v, v));
    if (length == 0)
        return;
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}

inline uint32_t first_fill_corner(uint32_t total, uint32_t hole_corners)
{
    return hole_corners < total ? total - hole_corners : 0;
}

// The context was made for this mesh (hole filling may have added corners
// up to its room since).
bool context_fits(const MvMesh* mesh, const MvSeamContext* context)
{
    bool fits = context->nodes != nullptr && mv_corner_total(mesh) <= context->room;
    assert(fits);
    return fits;
}

// ---------------------------------------------------------------------------
// The queue: a ring of waiting corners that grows instead of overwriting
// entries not yet read.

void queue_push(MvSeamContext* context, uint32_t corner)
{
    if (context->queue_count == context->queue_room) {
        uint64_t room = 2 * (uint64_t)context->queue_room;
        if (room > 0xFFFFFFFFull)
            room = 0xFFFFFFFFull;
        if (room == context->queue_room)
            return; // four billion waiting corners: the mesh cannot have them
        CScratch<uint32_t> grown(room);
        for (uint32_t i = 0; i < context->queue_count; i++)
            grown[i] = context->queue[((uint64_t)context->queue_head + i) % context->queue_room];
        c_mem_free(context->queue, __FILE__, __LINE__);
        context->queue = grown.release();
        context->queue_room = static_cast<uint32_t>(room);
        context->queue_head = 0;
    }
    uint64_t tail = ((uint64_t)context->queue_head + context->queue_count) % context->queue_room;
    context->queue[tail] = corner;
    context->queue_count++;
}

uint32_t queue_pop(MvSeamContext* context)
{
    uint32_t corner = context->queue[context->queue_head];
    context->queue_head = (context->queue_head + 1) % context->queue_room;
    context->queue_count--;
    return corner;
}

void queue_clear(MvSeamContext* context)
{
    context->queue_head = 0;
    context->queue_count = 0;
}

// ---------------------------------------------------------------------------
// Seeding

// Around the far vertex of the open corner p: the next open corner of the
// loop, turning across the links, and the region's opening angle there. kNone
// when the fan does not reach an open edge within the corner count.
template <typename Link>
uint32_t border_step(const MvMesh* mesh, const Link* adjacency, const double* angles,
                     uint32_t p, uint32_t first_fill, double* angle, uint32_t* turns)
{
    const uint32_t total = mv_corner_total(mesh);
    uint32_t x = mv_corner_next(mesh, p);
    *angle = x < first_fill ? angles[x] : kHalfPi;
    for (uint32_t turn = 0; turn <= total; turn++) {
        uint32_t a = adjacency[x];
        if (a >= total) {
            *turns = turn;
            return x;
        }
        x = mv_corner_next(mesh, a);
        *angle += x < first_fill ? angles[x] : kHalfPi;
    }
    return kNone;
}

template <typename Link>
void path_search(const MvMesh* mesh, MvSeamContext* context, const double* normals,
                 const double* angles, const Link* adjacency, uint32_t start, uint32_t end,
                 uint32_t hole_corners, double scale)
{
    const uint32_t total = mv_corner_total(mesh);
    if (!context_fits(mesh, context) || start >= total)
        return;
    const uint32_t first_fill = first_fill_corner(total, hole_corners);
    const uint32_t stop = end < total ? end : start;
    const uint32_t loop = context->loop_count;
    MvSeamNode* nodes = context->nodes;

    double border = 0;
    uint32_t p = start;
    // A loop has fewer open corners than the mesh has corners; a stretch
    // whose end is not on the start's loop stops there too.
    for (uint32_t step = 0; step < total; step++) {
        uint32_t n = mv_corner_next(mesh, p);
        if (n < first_fill)
            border += context->edge_cost[p];
        double angle;
        uint32_t turns = 0;
        uint32_t f = border_step(mesh, adjacency, angles, p, first_fill, &angle, &turns);
        if (f == kNone)
            break;

        // The start factor: a reflex border vertex (opening above pi) is a
        // cheaper place for a seam to start, a sharp one dearer; a vertex
        // whose surface faces the seam centre a little cheaper.
        double m[3];
        const double* nf = mv_polygon_normal(normals, mv_corner_polygon(mesh, f));
        const double* np = mv_polygon_normal(normals, mv_corner_polygon(mesh, p));
        for (int k = 0; k < 3; k++)
            m[k] = nf[k] + np[k];
        unit_or_zero(m);
        double d[3];
        mv_sub3(d, mv_corner_position(mesh, f), mesh->seam_centre);
        unit_or_zero(d);
        double D = kPi / std::min(kTwoPi, angle);
        double k = D < 1 ? 0.6 + 0.4 * D * D * D * D : 1 + 0.3 * (D - 1);

        MvSeamNode& origin = nodes[f];
        origin.cost = 0;
        origin.border_position = border;
        origin.origin = f;
        origin.link = loop;
        origin.start_factor = (1 - 0.1 * mv_dot3(d, m)) * k * scale;
        // Every edge that leaves the vertex into the region starts a path.
        uint32_t x = n;
        for (uint32_t turn = 0; turn < turns && x != f; turn++) {
            nodes[x] = origin;
            nodes[x].link = f;
            queue_push(context, x);
            context->queue_length++;
            x = mv_corner_next(mesh, adjacency[x]);
        }
        if (f == stop)
            break;
        p = f;
    }
    context->loop_count = loop + 1;

    // Only the open corners learn the loop's total; the copies the seeding
    // made keep 1.0.
    p = start;
    for (uint32_t step = 0; step < total; step++) {
        double angle;
        uint32_t turns;
        uint32_t f = border_step(mesh, adjacency, angles, p, first_fill, &angle, &turns);
        if (f == kNone)
            break;
        nodes[f].loop_total = border;
        if (f == stop)
            break;
        p = f;
    }
}

// ---------------------------------------------------------------------------
// Front propagation (label correcting: a corner waits again whenever its
// cost improves). A straight continuation costs w, a right-angle turn 11 w,
// a reversal 21 w.

// The unit direction from corner from's vertex to corner to's. Repeated
// passes over one region take the same directions again and again, so each
// is kept for its corner, with the two vertices it was made from: a corner
// whose vertices changed since (hole filling, a weld view) makes it anew.
inline void edge_direction(const MvMesh* mesh, MvSeamContext* context, uint32_t from,
                           uint32_t to, double out[3])
{
    const uint32_t a = mesh->corner_vertex[from];
    const uint32_t b = mesh->corner_vertex[to];
    MvSeamDirection& kept = context->directions[from];
    if (kept.from != a || kept.to != b) {
        c_vec3d_direction(kept.direction, &mesh->vertex[3 * (uint64_t)a],
                          &mesh->vertex[3 * (uint64_t)b]);
        kept.from = a;
        kept.to = b;
    }
    out[0] = kept.direction[0];
    out[1] = kept.direction[1];
    out[2] = kept.direction[2];
}

// Drops every kept direction when the positions are another array than
// the one they were read from.
void directions_check(const MvMesh* mesh, MvSeamContext* context)
{
    if (context->direction_positions == mesh->vertex)
        return;
    for (uint32_t c = 0; c < context->room; c++)
        context->directions[c].from = context->directions[c].to = kNone;
    context->direction_positions = mesh->vertex;
}

template <typename Link>
void path_trace(const MvMesh* mesh, MvSeamContext* context, const Link* adjacency,
                const double* lengths, const MvEdgeClass* edge_classes, uint32_t hole_corners)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t first_fill = first_fill_corner(total, hole_corners);
    MvSeamNode* nodes = context->nodes;
    uint8_t* marks = context->marks;
    const uint64_t cap = kTraceStepsPerCorner * total + context->queue_count;
    directions_check(mesh, context);

    for (uint64_t step = 0; context->queue_count > 0 && step < cap; step++) {
        uint32_t x = queue_pop(context);
        if (x >= total)
            continue;
        marks[x] = 0;
        uint32_t back = adjacency[x];
        double w;
        if (x < first_fill && back < first_fill) {
            w = context->edge_cost[x];
            if (edge_classes != nullptr && (edge_classes[x] == MvEdgeClass::mirror ||
                                            edge_classes[x] == MvEdgeClass::mirror_alt))
                w *= 0.25;
        } else {
            w = 0.1 * lengths[x];
        }
        uint32_t y = mv_corner_next(mesh, x);
        double t[3];
        edge_direction(mesh, context, x, y, t);

        uint32_t z = y;
        for (uint32_t turn = 0; turn <= total; turn++) {
            uint32_t a = adjacency[z];
            if (a >= total)
                break;
            double s[3];
            edge_direction(mesh, context, z, a, s);
            double c = nodes[x].cost + w * (1 + 10 * (1 - mv_dot3(t, s)));
            if (c < nodes[z].cost) {
                nodes[z] = nodes[x];
                nodes[z].cost = c;
                nodes[z].link = x;
                if (marks[z] == 0) {
                    marks[z] = 1;
                    queue_push(context, z);
                }
            }
            uint32_t next = mv_corner_next(mesh, a);
            if (next == y || next == back)
                break;
            z = next;
        }
    }
    while (context->queue_count > 0) {
        uint32_t x = queue_pop(context);
        if (x < total)
            marks[x] = 0;
    }
    queue_clear(context);
}

// ---------------------------------------------------------------------------
// Choice of the meeting edge

struct SeamChoice {
    uint32_t state; // 0 none, 1 first only, 2 first and second
    uint32_t first;
    uint32_t second;
};

// Keeps the best-scoring meeting edge and, when another connection scores
// within the tie band, a second one.
struct SeamRanking {
    double low;  // a score within (low, high) x best is a near tie
    double high;
    double best = 0;
    SeamChoice choice = {0, kNone, kNone};

    template <typename Link>
    void offer(const MvSeamNode* nodes, const Link* adjacency, double score, uint32_t c,
               uint32_t a, uint32_t b)
    {
        if (!(score > low * best))
            return;
        if (score > high * best) {
            choice = {1, c, kNone};
            best = score;
            return;
        }
        uint32_t f0 = nodes[choice.first].origin;
        uint32_t f1 = nodes[adjacency[choice.first]].origin;
        if ((a != f0 && a != f1) || (b != f0 && b != f1)) {
            choice.second = c;
            choice.state = 2;
            best = std::max(best, score);
        } else if (score > best) {
            choice = {1, c, kNone};
            best = score;
        }
    }
};

inline double distance3(const double* a, const double* b)
{
    double d[3];
    mv_sub3(d, a, b);
    return std::sqrt(mv_dot3(d, d));
}

template <typename Link>
SeamChoice connect_points(const MvMesh* mesh, MvSeamContext* context, const double* lengths,
                          const Link* adjacency, const MvEdgeClass* edge_classes,
                          const uint32_t* polygons, uint32_t count, uint32_t hole_corners,
                          float min_score)
{
    const bool single = context->loop_count == 1;
    path_trace(mesh, context, adjacency, lengths,
               single && min_score > 0.001f ? nullptr : edge_classes, hole_corners);

    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    const uint32_t first_fill = first_fill_corner(total, hole_corners);
    const MvSeamNode* nodes = context->nodes;
    SeamRanking ranking;
    ranking.low = single ? 0.999 : 0.99;
    ranking.high = single ? 1.001 : 1.01;

    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = polygons[i];
        if (p >= polygon_count)
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        for (uint32_t c = first; c < first + k; c++) {
            uint32_t o = adjacency[c];
            if (o >= total || !(o < c))
                continue;
            uint32_t a = nodes[c].origin;
            uint32_t b = nodes[o].origin;
            if (a == kNone || b == kNone)
                continue;
            double w = first < first_fill ? context->edge_cost[c] : lengths[c];
            double price = nodes[o].cost + nodes[c].cost + w;
            double factors = nodes[a].start_factor * nodes[b].start_factor;
            double score;
            if (!single) {
                if (nodes[a].link == nodes[b].link)
                    continue; // both ends on one loop
                score = 1 / (factors * price);
            } else {
                // The shorter way round the loop between the two origins; a
                // seam whose ends are far apart along the border but close in
                // space (a pinch) scores high.
                double d = std::fabs(nodes[a].border_position - nodes[b].border_position);
                double T = nodes[a].loop_total;
                double gap = std::min(d, T - d);
                double P = factors * price / gap;
                double f = 2 * gap / T;
                double g = 1 - f;
                score = (1 - g * g * g * g) / P;
                double r = 3 * distance3(mv_corner_position(mesh, a),
                                         mv_corner_position(mesh, b)) /
                           gap;
                if (r > 1)
                    score /= r;
            }
            ranking.offer(nodes, adjacency, score, c, a, b);
        }
    }

    if (single)
        return static_cast<double>(min_score) > ranking.best ? SeamChoice{0, kNone, kNone}
                                                             : ranking.choice;
    if (ranking.choice.state != 0)
        return ranking.choice;

    // No two seeded loops meet: join an open corner that no seeding reached
    // to the cheapest front arriving at the far vertex of its edge.
    SeamChoice choice = {0, kNone, kNone};
    double best = 1e19;
    MvSeamNode* writable = context->nodes;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = polygons[i];
        if (p >= polygon_count)
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        for (uint32_t c = first; c < first + k; c++) {
            if (adjacency[c] < total || writable[c].origin != kNone)
                continue;
            writable[c].origin = c;
            uint32_t z = adjacency[mv_corner_next(mesh, c)];
            for (uint32_t turn = 0; turn < total && z < total; turn++) {
                uint32_t a = adjacency[z];
                if (a < total && writable[a].origin != kNone) {
                    double w = z < first_fill ? context->edge_cost[z] : lengths[z];
                    double v = (w + writable[a].cost) * writable[a].start_factor;
                    writable[z].origin = c;
                    writable[z].link = c;
                    if (v < 0.999 * best) {
                        choice = {1, a, a};
                        best = v;
                    } else if (v < best / 0.999) {
                        choice.second = a;
                        choice.state = 2;
                    }
                }
                z = adjacency[mv_corner_next(mesh, z)];
            }
        }
    }
    return choice;
}

inline bool same_pair(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return (a == c && b == d) || (a == d && b == c);
}

// Two near-equal seams: both are cut only when they join the same two loops
// roughly in parallel and far enough apart (the two halves of a tube);
// otherwise one seam is enough. Answers how many to cut.
template <typename Link>
uint32_t point_direction(const MvMesh* mesh, const MvSeamContext* context,
                         const Link* adjacency, uint32_t first, uint32_t second)
{
    const uint32_t total = mv_corner_total(mesh);
    const MvSeamNode* nodes = context->nodes;
    uint32_t across0 = adjacency[first], across1 = adjacency[second];
    if (across0 >= total || across1 >= total)
        return 1; // links that do not point back: one seam at most
    uint32_t A0 = nodes[first].origin, B0 = nodes[across0].origin;
    uint32_t A1 = nodes[second].origin, B1 = nodes[across1].origin;
    if (A0 == kNone || B0 == kNone || A1 == kNone || B1 == kNone)
        return 1;
    if (!same_pair(nodes[A0].link, nodes[B0].link, nodes[A1].link, nodes[B1].link))
        return 2; // two connections between different loops
    uint32_t a0 = mesh->corner_vertex[A0], b0 = mesh->corner_vertex[B0];
    uint32_t a1 = mesh->corner_vertex[A1], b1 = mesh->corner_vertex[B1];
    if (a0 == a1 || a0 == b1 || b0 == a1 || b0 == b1)
        return 1;
    const double* pa0 = mv_corner_position(mesh, A0);
    const double* pb0 = mv_corner_position(mesh, B0);
    const double* pa1 = mv_corner_position(mesh, A1);
    const double* pb1 = mv_corner_position(mesh, B1);
    // Seams of clearly different straight length are no symmetric pair.
    double t = distance3(pa0, pb0);
    double u = distance3(pa1, pb1);
    if (std::max(t, u) > 1.01 * std::min(t, u))
        return 1;
    double E = (t + u) * 0.25;
    double uA[3], uB[3], uC[3], uD[3];
    double dA = c_vec3d_direction(uA, pa0, pa1);
    double dB = c_vec3d_direction(uB, pb0, pb1);
    double dC = c_vec3d_direction(uC, pa0, pb1);
    double dD = c_vec3d_direction(uD, pb0, pa1);
    if (dC + dD > dA + dB)
        return E > dA + dB ? 1 : (mv_dot3(uA, uB) > 0.95 ? 2 : 1);
    return E > dC + dD ? 1 : (mv_dot3(uC, uD) > 0.95 ? 2 : 1);
}

// Follows a front path from corner x back towards stop (its origin), calling
// visit for every corner on it. An origin's own link holds its loop number,
// so the walk never steps past any origin.
template <typename Visit>
void path_walk(const MvSeamNode* nodes, uint32_t total, uint32_t x, uint32_t stop, Visit visit)
{
    for (uint32_t step = 0; step <= total && x < total && x != stop; step++) {
        if (!visit(x))
            return;
        if (nodes[x].origin == x)
            return;
        x = nodes[x].link;
    }
}

template <typename Link>
uint32_t connect_set(const MvMesh* mesh, const double* lengths, Link* adjacency,
                     const MvEdgeClass* edge_classes, const uint32_t* polygons, uint32_t count,
                     MvSeamContext* context, uint32_t hole_corners, float min_score)
{
    if (!context_fits(mesh, context))
        return 0;
    SeamChoice choice = connect_points(mesh, context, lengths, adjacency, edge_classes, polygons,
                                       count, hole_corners, min_score);
    if (choice.state == 0)
        return 0;
    uint32_t used = choice.state == 2
                        ? point_direction(mesh, context, adjacency, choice.first, choice.second)
                        : 1;
    const uint32_t total = mv_corner_total(mesh);
    const MvSeamNode* nodes = context->nodes;
    uint32_t corner[2] = {choice.first, choice.second};
    uint32_t across[2] = {adjacency[choice.first],
                          used == 2 ? (uint32_t)adjacency[choice.second] : kNone};
    uint32_t pair[2][2];
    auto cut = [&](uint32_t x) {
        uint32_t a = adjacency[x];
        if (a < total) {
            adjacency[a] = MV_LINK_OPEN;
            adjacency[x] = MV_LINK_OPEN;
        }
        return true;
    };
    for (uint32_t i = 0; i < used; i++) {
        uint32_t c = corner[i];
        uint32_t o = across[i];
        pair[i][0] = nodes[nodes[c].origin].link;
        pair[i][1] = o < total ? nodes[nodes[o].origin].link : kNone;
        path_walk(nodes, total, c, nodes[c].origin, cut);
        if (o < total)
            path_walk(nodes, total, o, nodes[o].origin, cut);
    }
    if (context->loop_count == 1)
        return 1;
    if (used == 1)
        return 2;
    return same_pair(pair[0][0], pair[0][1], pair[1][0], pair[1][1]) ? 1 : 2;
}

template <typename Link>
uint32_t connect_cut(const MvMesh* mesh, const double* lengths, const Link* adjacency,
                     const MvEdgeClass* edge_classes, const uint32_t* polygons, uint32_t count,
                     MvSeamContext* context, float min_score, uint32_t* output)
{
    if (!context_fits(mesh, context))
        return 0;
    SeamChoice choice = connect_points(mesh, context, lengths, adjacency, edge_classes, polygons,
                                       count, 0, min_score);
    const uint32_t total = mv_corner_total(mesh);
    const MvSeamNode* nodes = context->nodes;
    uint32_t corner[2] = {choice.first, choice.second};
    uint32_t written = 0;
    bool overflow = false;
    auto append = [&](uint32_t x) {
        if (adjacency[x] >= total)
            return true;
        if (written >= MV_SEAM_LIST_MAX) {
            overflow = true;
            return false;
        }
        output[written++] = x;
        return true;
    };
    for (uint32_t i = 0; i < choice.state && !overflow; i++) {
        uint32_t c = corner[i];
        uint32_t o = adjacency[c];
        path_walk(nodes, total, c, nodes[c].origin, append);
        if (o < total && nodes[o].origin != o)
            path_walk(nodes, total, nodes[o].link, nodes[o].origin, append);
    }
    return overflow ? 0 : written;
}

template <typename Link>
uint32_t connect_all(const MvMesh* mesh, MvSeamContext* context, const uint32_t* polygons,
                     uint32_t count, const double* normals, const double* angles,
                     const Link* adjacency, uint32_t hole_corners)
{
    if (!context_fits(mesh, context))
        return 0;
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = polygons[i];
        if (p >= polygon_count)
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        for (uint32_t c = first; c < first + k; c++)
            if (adjacency[c] >= total && context->nodes[c].origin == kNone)
                path_search(mesh, context, normals, angles, adjacency, c, c, hole_corners, 1.0);
    }
    return context->loop_count;
}

} // namespace

double mv_seam_class_weight(MvEdgeClass edge_class)
{
    uint8_t code = static_cast<uint8_t>(edge_class);
    // The reduce analysis turns every temporary 14 into 5 or 6 before any
    // seam search; anything past the table prices as a plain edge.
    return code < MV_EDGE_CLASS_TABLE ? kSeamWeight[code] : 1.0;
}

void mv_seam_connect_init(const MvMesh* mesh, MvSeamContext* context, const double* lengths,
                          const MvEdgeClass* edge_classes)
{
    const uint32_t total = mv_corner_total(mesh);
    uint64_t room = 2 * (uint64_t)total;
    if (room == 0)
        room = 1;
    if (room > 0xFFFFFFFFull)
        room = 0xFFFFFFFFull;
    const MvSeamNode fresh = {kUnreached, 1.0, 0.0, 1.0, kNone, kNone};
    CScratch<MvSeamNode> nodes(room, fresh);
    CScratch<uint8_t> marks(room, 0);
    CScratch<double> cost(room, 0.0);
    CScratch<uint32_t> queue(room);
    CScratch<MvSeamDirection> directions(room, MvSeamDirection{{0.0, 0.0, 0.0}, kNone, kNone});
    for (uint32_t c = 0; c < total; c++) {
        if (mesh->edge_flag[c] == MvEdgeFlag::split_inner) {
            cost[c] = kForbidden;
            continue;
        }
        double weight = edge_classes != nullptr ? mv_seam_class_weight(edge_classes[c]) : 1.0;
        double price = weight * lengths[c];
        cost[c] = price < 0 ? 0 : price;
    }
    context->nodes = nodes.release();
    context->marks = marks.release();
    context->edge_cost = cost.release();
    context->queue = queue.release();
    context->directions = directions.release();
    context->direction_positions = mesh->vertex;
    context->queue_length = 0;
    context->loop_count = 0;
    context->room = static_cast<uint32_t>(room);
    context->queue_room = static_cast<uint32_t>(room);
    context->queue_head = 0;
    context->queue_count = 0;
}

void mv_seam_connect_free(MvSeamContext* context)
{
    c_mem_free(context->nodes, __FILE__, __LINE__);
    c_mem_free(context->marks, __FILE__, __LINE__);
    c_mem_free(context->edge_cost, __FILE__, __LINE__);
    c_mem_free(context->queue, __FILE__, __LINE__);
    c_mem_free(context->directions, __FILE__, __LINE__);
    *context = MvSeamContext{};
}

void mv_seam_connect_reset(const MvMesh* mesh, const uint32_t* polygons, uint32_t count,
                           MvSeamContext* context)
{
    if (!context_fits(mesh, context))
        return;
    const MvSeamNode fresh = {kUnreached, 1.0, 0.0, 1.0, kNone, kNone};
    const uint32_t polygon_count = mv_polygon_count(mesh);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = polygons[i];
        if (p >= polygon_count)
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        for (uint32_t c = first; c < first + k; c++) {
            context->nodes[c] = fresh;
            context->marks[c] = 0;
        }
    }
    context->queue_length = 0;
    context->loop_count = 0;
    queue_clear(context);
}

void mv_seam_path_search(const MvMesh* mesh, MvSeamContext* context, const double* normals,
                         const double* angles, const MvIslandAdjacency* adjacency,
                         uint32_t start, uint32_t end, uint32_t hole_corners, double scale)
{
    path_search(mesh, context, normals, angles, adjacency, start, end, hole_corners, scale);
}

void mv_seam_path_search(const MvMesh* mesh, MvSeamContext* context, const double* normals,
                         const double* angles, const MvStageAdjacency* adjacency,
                         uint32_t start, uint32_t end, uint32_t hole_corners, double scale)
{
    path_search(mesh, context, normals, angles, adjacency, start, end, hole_corners, scale);
}

uint32_t mv_seam_connect(const MvMesh* mesh, MvSeamContext* context, const uint32_t* polygons,
                         uint32_t count, const double* normals, const double* angles,
                         const MvIslandAdjacency* adjacency, uint32_t hole_corners)
{
    return connect_all(mesh, context, polygons, count, normals, angles, adjacency, hole_corners);
}

uint32_t mv_seam_connect(const MvMesh* mesh, MvSeamContext* context, const uint32_t* polygons,
                         uint32_t count, const double* normals, const double* angles,
                         const MvStageAdjacency* adjacency, uint32_t hole_corners)
{
    return connect_all(mesh, context, polygons, count, normals, angles, adjacency, hole_corners);
}

uint32_t mv_seam_connect_set(const MvMesh* mesh, const double* lengths,
                             MvIslandAdjacency* adjacency, const MvEdgeClass* edge_classes,
                             const uint32_t* polygons, uint32_t count, MvSeamContext* context,
                             uint32_t hole_corners, float min_score)
{
    return connect_set(mesh, lengths, adjacency, edge_classes, polygons, count, context,
                       hole_corners, min_score);
}

uint32_t mv_seam_connect_set(const MvMesh* mesh, const double* lengths,
                             MvStageAdjacency* adjacency, const MvEdgeClass* edge_classes,
                             const uint32_t* polygons, uint32_t count, MvSeamContext* context,
                             uint32_t hole_corners, float min_score)
{
    return connect_set(mesh, lengths, adjacency, edge_classes, polygons, count, context,
                       hole_corners, min_score);
}

uint32_t mv_seam_connect_cut(const MvMesh* mesh, const double* lengths,
                             const MvIslandAdjacency* adjacency, const MvEdgeClass* edge_classes,
                             const uint32_t* polygons, uint32_t count, MvSeamContext* context,
                             float min_score, uint32_t output[MV_SEAM_LIST_MAX])
{
    return connect_cut(mesh, lengths, adjacency, edge_classes, polygons, count, context,
                       min_score, output);
}

uint32_t mv_seam_connect_cut(const MvMesh* mesh, const double* lengths,
                             const MvStageAdjacency* adjacency, const MvEdgeClass* edge_classes,
                             const uint32_t* polygons, uint32_t count, MvSeamContext* context,
                             float min_score, uint32_t output[MV_SEAM_LIST_MAX])
{
    return connect_cut(mesh, lengths, adjacency, edge_classes, polygons, count, context,
                       min_score, output);
}
