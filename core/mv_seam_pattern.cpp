// Seam patterns: each free soft region of the stage copy is laid out as one
// island grown outwards from its middle. A cap of polygons that face the way
// the region's centre polygon faces is projected flat (class 9), and the
// rest is attached polygon by polygon, each unfolded across an edge it shares
// with the island (class 6 with the island id). Regions are grown largest
// first; a region in which one polygon can be neither placed nor relaxed into
// place returns wholly to class 6 and island -1 for the later stages.
//
// The file also holds two link helpers the pipeline and ABF PREP use: the
// cut sync, which carries the stage copy's cuts round islands over to the
// island adjacency, and the zip, which re-links the two sides of edges that a
// cut opened and that may be joined again.
//
// Every corner walk is bounded by the corner count, so links that do not
// point back or fans that never close end a walk instead of hanging it.
#include "mv_internal.h"

#include <cmath>

namespace {

// Angle sums below are kept as fractions of this turn, so the corner angles round an interior
// vertex that lies flat sum to 1.
constexpr double kFullTurn = 6.283185306;
constexpr double kPi = 3.141592653;

// Any link value from total upwards, the open marker among them, counts as no corner across; every
// walk below tests a link with this before following it.
bool is_corner(uint32_t link, uint32_t total) { return link < total; }

} // namespace

// ---------------------------------------------------------------------------
// Cut sync and zip

void mv_adjacency_sync_cuts(const MvMesh* mesh, MvPolygon* polygons,
                            MvIslandAdjacency* adjacency, MvStageAdjacency* stage_adjacency)
{
    if (adjacency == nullptr || stage_adjacency == nullptr)
        return;
    const uint32_t total = mv_corner_total(mesh);
    for (uint32_t i = 0; i < total; i++) {
        uint32_t across = adjacency[i];
        // Only entry i is written: the island adjacency is opened at i when the stage copy has i
        // open and either polygon on the two sides already belongs to an island, so links between
        // two island-free polygons stay.
        if (stage_adjacency[i] != MV_LINK_OPEN || !is_corner(across, total))
            continue;
        if (polygons[mv_corner_polygon(mesh, i)].island != MV_ISLAND_NONE ||
            polygons[mv_corner_polygon(mesh, across)].island != MV_ISLAND_NONE)
            adjacency[i] = MV_LINK_OPEN;
    }
}

void mv_zip_open_edges(const MvMesh* mesh, MvStageAdjacency* links, const uint32_t* list,
                       uint32_t count, uint32_t fill_corners, const MvEdgeClass* edge_classes)
{
    const uint32_t total = mv_corner_total(mesh);
    // First index of the fill corners at the end of the corner range: with 100 corners and 12 fill
    // corners it is 88, and a fill count above the total makes every corner a fill corner.
    const uint32_t first_fill = fill_corners <= total ? total - fill_corners : 0;
    const uint32_t* cv = mesh->corner_vertex;
    // Below the fill, two corners may be joined only where the mesh joins them.
    auto partners = [&](uint32_t a, uint32_t b) {
        // Used for the pairs met while zipping onwards; the first pair of a zip is checked more
        // strictly below.
        return a >= first_fill || b >= first_fill || mesh->neighbour[a] == b;
    };
    // The open corner whose edge ends at the vertex of corner c (turning
    // backwards round it); MV_LINK_OPEN when the walk does not end.
    auto open_before = [&](uint32_t c) {
        uint32_t x = c;
        // Bounded to total + 1 steps, so a fan that never reaches an open edge gives MV_LINK_OPEN.
        for (uint32_t step = 0; step <= total; step++) {
            uint32_t d = mv_corner_prev(mesh, x);
            x = links[d];
            if (!is_corner(x, total))
                return d;
        }
        return MV_LINK_OPEN;
    };
    // The open corner whose edge starts at the vertex after corner c.
    auto open_after = [&](uint32_t c) {
        uint32_t e = c;
        for (uint32_t step = 0; step <= total; step++) {
            uint32_t x = mv_corner_next(mesh, e);
            e = links[x];
            if (!is_corner(e, total))
                return x;
        }
        return MV_LINK_OPEN;
    };

    // Each listed polygon's open corners are tried as zip starts; a corner linked by an earlier
    // zip fails the open check and is skipped.
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = list[i];
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        for (uint32_t j = 0; j < k; j++) {
            uint32_t c = first + j;
            if (c >= total || links[c] != MV_LINK_OPEN)
                continue;
            uint32_t d = open_before(c);
            // d's edge ends at c's vertex by construction; requiring it to start at the vertex
            // after c makes it run back over the same two vertices as c's edge, the only shape
            // that can be joined.
            if (d == MV_LINK_OPEN || d == c || cv[d] != cv[mv_corner_next(mesh, c)])
                continue;
            // Two original corners are rejoined only where the mesh itself pairs them, and never
            // across edges classed mirror, mirror_alt or pole; a pair involving a fill corner
            // skips both tests.
            if (c < first_fill && d < first_fill) {
                if (mesh->neighbour[c] != d)
                    continue;
                if (edge_classes != nullptr) {
                    MvEdgeClass code = edge_classes[c];
                    if (code == MvEdgeClass::mirror || code == MvEdgeClass::mirror_alt ||
                        code == MvEdgeClass::pole)
                        continue;
                }
            }
            // Zips along the seam: x moves forward to the open edge after x's end vertex and y
            // backward to the open edge before y, so the two sides close pair by pair.
            uint32_t x = c;
            uint32_t y = d;
            for (uint32_t step = 0; step < total; step++) {
                if (links[x] != MV_LINK_OPEN || links[y] != MV_LINK_OPEN || x == y)
                    break;
                uint32_t xn = open_after(x);
                uint32_t yn = open_before(y);
                links[x] = y;
                links[y] = x;
                // The zip stops when either side has no further open edge, when the sides meet (xn
                // is y, or both reach the same corner), when partners refuses the next pair, or
                // when the next edges do not run back over each other as at the start.
                if (xn == MV_LINK_OPEN || yn == MV_LINK_OPEN || xn == y || xn == yn)
                    break;
                if (!partners(yn, xn))
                    break;
                if (cv[yn] != cv[mv_corner_next(mesh, xn)])
                    break;
                x = xn;
                y = yn;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Fans, angle sums and the 2D convexity test

namespace {

// Visits the corners at the vertex of corner c, each in its own polygon:
// forward from the polygon across c's edge, ending with c itself when the fan
// closes; when it meets an open link, backward instead, c first. visit(y)
// answers true to stop the walk; the answer is then true.
template <typename Visit>
bool fan_visit(const MvMesh* mesh, MvLinks links, uint32_t c, Visit visit)
{
    const uint32_t total = mv_corner_total(mesh);
    // The forward walk crosses c's edge to the polygon on the far side; the corner after the one
    // reached there sits at c's vertex.
    uint32_t x = links[c];
    for (uint32_t step = 0; is_corner(x, total) && step <= total; step++) {
        uint32_t y = mv_corner_next(mesh, x);
        if (visit(y))
            return true;
        // Back at c: the fan is closed and every corner in it, c last, has been visited.
        if (y == c)
            return false;
        x = links[y];
    }
    // The fan is open: corners met by the forward walk have already been visited, and the backward
    // walk now covers those on the other side, starting with c.
    if (visit(c))
        return true;
    uint32_t y = c;
    for (uint32_t step = 0; step <= total; step++) {
        uint32_t l = links[mv_corner_prev(mesh, y)];
        // Stops at an open link, or on returning to c.
        if (!is_corner(l, total) || l == c)
            break;
        y = l;
        if (visit(y))
            return true;
    }
    return false;
}

// A polygon record keeps its corner UVs as (u, v) pairs in corner order, so corner index 2 reads
// uv[4] and uv[5].
uint32_t pair_of(const MvMesh* mesh, uint32_t corner) { return 2 * mv_corner_index(mesh, corner); }

double* corner_uv(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner)
{
    return &polygons[mv_corner_polygon(mesh, corner)].uv[pair_of(mesh, corner)];
}

void triangle_fourth(MvPolygon& record)
{
    // Triangles keep a quad-shaped UV array whose fourth pair is the midpoint of corners 2 and 0;
    // the code here reruns this after moving a triangle corner.
    record.uv[6] = (record.uv[4] + record.uv[0]) * 0.5;
    record.uv[7] = (record.uv[5] + record.uv[1]) * 0.5;
}

double turn2d(const double* uv)
{
    // Cross product of the first two sides at corner 0: positive when the first three points turn
    // counter-clockwise, e.g. (0,0), (1,0), (0,1) gives 1, and zero when they are collinear.
    return (uv[2] - uv[0]) * (uv[5] - uv[1]) - (uv[3] - uv[1]) * (uv[4] - uv[0]);
}

bool finite2(const double* p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

} // namespace

double* mv_vertex_angle_sums(const MvMesh* mesh, MvLinks links)
{
    const uint32_t total = mv_corner_total(mesh);
    // One slot per vertex plus one spare; -1 marks a vertex whose sum is not yet known, so each
    // vertex is measured once, from the first corner found at it.
    CScratch<double> sums((uint64_t)mesh->vertex_count + 1, -1.0);
    for (uint32_t i = 0; i < total; i++) {
        uint32_t v = mesh->corner_vertex[i];
        if (v >= mesh->vertex_count || sums[v] >= 0)
            continue;
        double a = mv_corner_angle(mesh, i);
        uint32_t x = links[i];
        // A fan that does not close keeps 1, the value of a flat vertex.
        double entry = 1.0;
        for (uint32_t step = 0; is_corner(x, total) && step <= total; step++) {
            x = mv_corner_next(mesh, x);
            if (x == i) {
                // Closed fan: the summed corner angles over a full turn, e.g. three right angles
                // meeting at a cone give 0.75 and four give 1.
                entry = a / kFullTurn;
                break;
            }
            a += mv_corner_angle(mesh, x);
            x = links[x];
        }
        sums[v] = entry;
    }
    // The caller owns the returned array and frees it with c_mem_free, as mv_seam_pattern_run
    // does.
    return sums.release();
}

bool mv_quad2d_is_convex(const double uv[8])
{
    // Rejects folded quads and those whose first triangle turns clockwise; the negated test also
    // rejects a NaN turn.
    if (mv_quad2d_is_folded(uv) != 0 || !(turn2d(uv) >= 0))
        return false;
    // Opposite sides 0-1 and 2-3 crossing each other means a bow-tie shape.
    if (c_segments_cross2d(&uv[0], &uv[2], &uv[4], &uv[6]))
        return false;
    // The diagonals 0-2 and 1-3 of a convex quad cross; a dart-shaped quad fails here.
    return c_segments_cross2d(&uv[0], &uv[4], &uv[2], &uv[6]) != 0;
}

// ---------------------------------------------------------------------------
// Unfolding placement

namespace {

// Moves uv away from the island edge of corner a when it lies on the island's
// side: halfway towards C laid beside the edge at its 3D offset from the
// point t along the edge.
void edge_place(const MvMesh* mesh, const MvPolygon* polygons, uint32_t a, double t,
                uint32_t vertex, double uv[2])
{
    double ua[2], un[2];
    mv_edge_uv_get(mesh, polygons, a, ua, un);
    // d runs along the island edge from its un end to its ua end; a zero or non-finite length
    // leaves uv as it was.
    double d[2] = {ua[0] - un[0], ua[1] - un[1]};
    double length = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    if (!(length > 0) || !std::isfinite(length))
        return;
    double u[2] = {d[0] / length, d[1] / length};
    // Anchor at fraction t along the edge from un: 0 is un, 1 is ua, 0.5 the midpoint; q0 below is
    // the same point on the 3D edge.
    double p0[2] = {un[0] + t * d[0], un[1] + t * d[1]};
    // The laid-out point goes left of the edge direction, so a point already on that side is kept.
    if ((uv[1] - p0[1]) * u[0] - (uv[0] - p0[0]) * u[1] > 0)
        return;
    const double* va = mv_corner_position(mesh, a);
    const double* vn = mv_corner_position(mesh, mv_corner_next(mesh, a));
    double e[3];
    mv_sub3(e, va, vn);
    double e_length = std::sqrt(mv_dot3(e, e));
    if (!(e_length > 0))
        return;
    double unit[3] = {e[0] / e_length, e[1] / e_length, e[2] / e_length};
    double q0[3] = {vn[0] + t * e[0], vn[1] + t * e[1], vn[2] + t * e[2]};
    double w[3];
    mv_sub3(w, &mesh->vertex[3 * (uint64_t)vertex], q0);
    // Splits the 3D offset from the anchor to the vertex into a part along the edge and the rest,
    // whose length is laid out to the left of the edge in UV.
    double along = mv_dot3(w, unit);
    double rest[3] = {w[0] - along * unit[0], w[1] - along * unit[1], w[2] - along * unit[2]};
    double across = std::sqrt(mv_dot3(rest, rest));
    double placed[2] = {p0[0] + along * u[0] - across * u[1], p0[1] + along * u[1] + across * u[0]};
    // Averaging moves uv only halfway, so repeated refinement passes approach the laid-out point
    // step by step.
    uv[0] = (uv[0] + placed[0]) * 0.5;
    uv[1] = (uv[1] + placed[1]) * 0.5;
}

bool in_island(const MvMesh* mesh, const MvPolygon* polygons, uint32_t link, int32_t island)
{
    // True only for a real corner whose polygon carries the given island id.
    return is_corner(link, mv_corner_total(mesh)) &&
           polygons[mv_corner_polygon(mesh, link)].island == island;
}

void refine_corner(const MvMesh* mesh, const MvPolygon* polygons,
                   const MvStageAdjacency* adjacency, uint32_t y, int32_t island,
                   uint32_t vertex, double uv[2])
{
    uint32_t a = adjacency[mv_corner_next(mesh, y)];
    // Corners from quad_corners on are treated as triangle corners; a triangle's far side from y
    // is next(y)'s edge, anchored at its midpoint.
    if (y >= mesh->quad_corners) {
        if (in_island(mesh, polygons, a, island))
            edge_place(mesh, polygons, a, 0.5, vertex, uv);
        return;
    }
    // For a quad the far sides are the edges of next(y) and of opposite(y); the island edge runs
    // the other way, so t = 1 on the first and t = 0 on the second both anchor at the corner
    // diagonally opposite y.
    if (in_island(mesh, polygons, a, island))
        edge_place(mesh, polygons, a, 1.0, vertex, uv);
    a = adjacency[mv_corner_opposite(y)];
    if (in_island(mesh, polygons, a, island))
        edge_place(mesh, polygons, a, 0.0, vertex, uv);
}

// Accumulates, for the corner y at the vertex, either its exact UV in the
// island (answers 3) or the predictions from island edges across its far
// sides (answers 2).
uint32_t corner_uv_gather(const MvMesh* mesh, const MvPolygon* polygons,
                          const MvStageAdjacency* adjacency, const double* angle_sums,
                          uint32_t y, int32_t island, uint32_t vertex, double accumulator[2],
                          double* weight)
{
    const MvPolygon& record = polygons[mv_corner_polygon(mesh, y)];
    // A corner already in the island gives the vertex's UV outright, and the caller's fan walk
    // stops there.
    if (record.island == island) {
        accumulator[0] = record.uv[pair_of(mesh, y)];
        accumulator[1] = record.uv[pair_of(mesh, y) + 1];
        return 3;
    }
    // The far sides are the polygon's edges that do not touch y's vertex: one for a triangle, two
    // for a quad.
    uint32_t sides[2] = {mv_corner_next(mesh, y), MV_LINK_OPEN};
    if (y < mesh->quad_corners)
        sides[1] = mv_corner_opposite(y);
    for (uint32_t side : sides) {
        if (side == MV_LINK_OPEN)
            continue;
        uint32_t a = adjacency[side];
        // Only sides bordering the island predict; each adds its weighted point to accumulator and
        // its weight to weight.
        if (in_island(mesh, polygons, a, island))
            *weight += mv_seam_pattern_predict_uv(mesh, polygons, angle_sums, a, vertex,
                                                  accumulator);
    }
    return 2;
}

// The vertex's UV in the island (3), the weighted mean of the predictions
// round it (2), or 0 when nothing predicts it.
uint32_t vertex_uv(const MvMesh* mesh, const MvPolygon* polygons,
                   const MvStageAdjacency* adjacency, const double* angle_sums, uint32_t c,
                   int32_t island, double out[2])
{
    const uint32_t vertex = mesh->corner_vertex[c];
    double accumulator[2] = {0, 0};
    double weight = 0;
    // Stops at the first island corner in the fan; its UV overwrites any predictions summed before
    // it.
    bool exact = fan_visit(mesh, adjacency, c, [&](uint32_t y) {
        return corner_uv_gather(mesh, polygons, adjacency, angle_sums, y, island, vertex,
                                accumulator, &weight) == 3;
    });
    if (exact) {
        out[0] = accumulator[0];
        out[1] = accumulator[1];
        return 3;
    }
    // No usable prediction: out is left untouched and the caller sees 0.
    if (!(weight > 0) || !std::isfinite(weight))
        return 0;
    // Dividing out the summed weights gives the weighted mean of the predicted points.
    double u = accumulator[0] / weight;
    double v = accumulator[1] / weight;
    if (!std::isfinite(u) || !std::isfinite(v))
        return 0;
    out[0] = u;
    out[1] = v;
    return 2;
}

// Predicts the free corner g of quad P from the shared edge's island corner
// n alone; false when nothing usable comes out.
bool predict_alone(const MvMesh* mesh, MvPolygon* polygons, const double* angle_sums,
                   uint32_t n, uint32_t g)
{
    double accumulator[2] = {0, 0};
    // A single prediction over n's edge divided by its own weight, so the result is that one
    // predicted point.
    double w = mv_seam_pattern_predict_uv(mesh, polygons, angle_sums, n, mesh->corner_vertex[g],
                                          accumulator);
    if (!(w > 0))
        return false;
    double* uv = corner_uv(mesh, polygons, g);
    uv[0] = accumulator[0] / w;
    uv[1] = accumulator[1] / w;
    return finite2(uv);
}

} // namespace

double mv_seam_pattern_predict_uv(const MvMesh* mesh, const MvPolygon* polygons,
                                  const double* angle_sums, uint32_t a, uint32_t vertex,
                                  double accumulator[2])
{
    double pa[2], pb[2];
    // pa and pb are the UVs at a and at the corner after it, matching va and vb below.
    mv_edge_uv_get(mesh, polygons, a, pa, pb);
    uint32_t b_corner = mv_corner_next(mesh, a);
    uint32_t va_index = mesh->corner_vertex[a];
    uint32_t vb_index = mesh->corner_vertex[b_corner];
    const double* va = &mesh->vertex[3 * (uint64_t)va_index];
    const double* vb = &mesh->vertex[3 * (uint64_t)vb_index];
    const double* vc = &mesh->vertex[3 * (uint64_t)vertex];
    double e0[3], e1[3], e2[3];
    // e0, e1, e2 go round the triangle A, B, C and are normalised in place; any zero-length side
    // gives weight 0.
    mv_sub3(e0, vb, va);
    mv_sub3(e1, vc, vb);
    mv_sub3(e2, va, vc);
    double l0 = mv_normalize3(e0);
    double l1 = mv_normalize3(e1);
    double l2 = mv_normalize3(e2);
    if (!(l0 > 0) || !(l1 > 0) || !(l2 > 0))
        return 0;
    auto angle = [](double cosine) {
        return std::acos(cosine < -1 ? -1 : (cosine > 1 ? 1 : cosine));
    };
    // Interior angles at A, B and C from the unit sides, with cosines clamped so rounding outside
    // [-1, 1] cannot make acos fail.
    double alpha = angle(-mv_dot3(e2, e0));
    double beta = angle(-mv_dot3(e0, e1));
    double gamma = angle(-mv_dot3(e1, e2));
    double sa = angle_sums[va_index], sb = angle_sums[vb_index], sc = angle_sums[vertex];
    if (!(sa > 0) || !(sb > 0) || !(sc > 0))
        return 0;
    // Each angle is divided by its vertex's angle sum, which stretches a curved vertex's angles to
    // fill a full turn when laid flat.
    double a1 = alpha / sa, b1 = beta / sb, c1 = gamma / sc;
    double g = (a1 + b1 + c1) / kPi;
    double a2 = a1 * g, b2 = b1 * g;

    // m is the unit UV direction from B to A.
    double m[2] = {pa[0] - pb[0], pa[1] - pb[1]};
    double m_length = std::sqrt(m[0] * m[0] + m[1] * m[1]);
    if (!(m_length > 0) || !std::isfinite(m_length))
        return 0;
    m[0] /= m_length;
    m[1] /= m_length;
    // From A towards B (-M) turned clockwise by a2; from B towards A (M)
    // turned counter-clockwise by b2.
    double ca = std::cos(a2), sna = std::sin(a2);
    double da[2] = {-(ca * m[0] + sna * m[1]), -(-sna * m[0] + ca * m[1])};
    double cb = std::cos(b2), snb = std::sin(b2);
    double db[2] = {cb * m[0] - snb * m[1], snb * m[0] + cb * m[1]};
    // Intersects the rays pa + s*da and pb + r*db; parallel rays leave x as NaN.
    double denominator = da[0] * db[1] - da[1] * db[0];
    double x[2] = {NAN, NAN};
    if (denominator != 0) {
        double s = ((pb[0] - pa[0]) * db[1] - (pb[1] - pa[1]) * db[0]) / denominator;
        x[0] = pa[0] + s * da[0];
        x[1] = pa[1] + s * da[1];
    }
    // z is the cosine between the two ray directions: positive when they point roughly the same
    // way, so their crossing lies far off or behind the edge.
    double z = da[0] * db[0] + da[1] * db[1];
    double p[2];
    // Fallback point e: the mean of the points reached by walking the 3D lengths AC and BC along
    // da and db.
    if (z > 0 || !finite2(x)) {
        double ra[3], rb[3];
        mv_sub3(ra, va, vc);
        mv_sub3(rb, vb, vc);
        double ka = std::sqrt(mv_dot3(ra, ra)), kb = std::sqrt(mv_dot3(rb, rb));
        double e[2] = {(pa[0] + ka * da[0] + pb[0] + kb * db[0]) * 0.5,
                       (pa[1] + ka * da[1] + pb[1] + kb * db[1]) * 0.5};
        if (finite2(x) && z > 0) {
            // Blends towards the crossing by (1 - z)^4: z = 0.5 keeps only 0.0625 of x, and nearly
            // parallel rays keep almost only e.
            double s = std::pow(1 - z, 4);
            p[0] = s * x[0] + (1 - s) * e[0];
            p[1] = s * x[1] + (1 - s) * e[1];
        } else {
            p[0] = e[0];
            p[1] = e[1];
        }
    } else {
        p[0] = x[0];
        p[1] = x[1];
    }
    // err is the signed distance of p from the edge line, so w = 1/err^2 weighs predictions near
    // the edge more: a distance of 2 weighs 0.25, of 0.5 weighs 4.
    double err = (p[1] - pa[1]) * m[0] - (p[0] - pa[0]) * m[1];
    double w = 1.0 / (err * err);
    // A prediction on the edge's line (or not finite) carries no weight.
    if (!std::isfinite(w) || !finite2(p))
        return 0;
    // The weight is returned so the caller can divide the accumulated sum by the summed weights.
    accumulator[0] += w * p[0];
    accumulator[1] += w * p[1];
    return w;
}

bool mv_seam_pattern_attach_polygon(const MvMesh* mesh, MvPolygon* polygons,
                                    const double* angle_sums, const MvStageAdjacency* adjacency,
                                    uint32_t c, int32_t island)
{
    const uint32_t total = mv_corner_total(mesh);
    // n is the island corner across c's edge; c's polygon is the one being placed.
    uint32_t n = adjacency[c];
    uint32_t pc = mv_corner_polygon(mesh, c);
    MvPolygon& record = polygons[pc];
    if (!is_corner(n, total)) {
        record.island = MV_ISLAND_NONE;
        return false;
    }
    double start[2], end[2];
    // The shared edge runs the other way on the island side, so its start UV goes to next(c) and
    // its end UV to c, stitching the two polygons together.
    mv_edge_uv_get(mesh, polygons, n, start, end);
    double* at_next = corner_uv(mesh, polygons, mv_corner_next(mesh, c));
    double* at_c = corner_uv(mesh, polygons, c);
    at_next[0] = start[0];
    at_next[1] = start[1];
    at_c[0] = end[0];
    at_c[1] = end[1];
    // A quad has two free corners: g opposite c and h before it.
    if (c < mesh->quad_corners) {
        uint32_t g = mv_corner_opposite(c);
        uint32_t h = mv_corner_prev(mesh, c);
        uint32_t mark_g = vertex_uv(mesh, polygons, adjacency, angle_sums, g, island,
                                    corner_uv(mesh, polygons, g));
        uint32_t mark_h = vertex_uv(mesh, polygons, adjacency, angle_sums, h, island,
                                    corner_uv(mesh, polygons, h));
        // The island id is set now and cleared again at the end of every failing path.
        record.island = island;
        // Accepted when both free corners got a UV, exact or predicted, and the quad is convex.
        if (mark_g != 0 && mark_h != 0 && mv_quad2d_is_convex(record.uv))
            return true;
        // Otherwise each corner not exactly known is predicted again from n's edge alone; exact
        // corners keep their UV so the polygon stays joined to the island there.
        if (mark_g != 3 || mark_h != 3) {
            bool ok = true;
            if (mark_g != 3)
                ok = predict_alone(mesh, polygons, angle_sums, n, g);
            if (ok && mark_h != 3)
                ok = predict_alone(mesh, polygons, angle_sums, n, h);
            if (ok && mv_quad2d_is_convex(record.uv))
                return true;
        }
    } else {
        // A triangle has one free corner, t before c.
        uint32_t t = mv_corner_prev(mesh, c);
        double* uv_t = corner_uv(mesh, polygons, t);
        uint32_t r = vertex_uv(mesh, polygons, adjacency, angle_sums, t, island, uv_t);
        // t may be corner 0 or 2, so the midpoint slot is refreshed before the turn test.
        triangle_fourth(record);
        record.island = island;
        // A zero turn is accepted as well as a counter-clockwise one.
        if (r != 0 && turn2d(record.uv) >= 0)
            return true;
        // Only a predicted corner is refined, since an exact one is shared with the island; up to
        // four passes each pull t halfway towards the layouts from island edges round its vertex.
        if (r == 2) {
            const uint32_t vertex = mesh->corner_vertex[t];
            for (int pass = 0; pass < 4; pass++) {
                fan_visit(mesh, adjacency, t, [&](uint32_t y) {
                    refine_corner(mesh, polygons, adjacency, y, island, vertex, uv_t);
                    return false;
                });
                triangle_fourth(record);
                if (turn2d(record.uv) >= 0)
                    return true;
            }
        }
    }
    record.island = MV_ISLAND_NONE;
    return false;
}

// ---------------------------------------------------------------------------
// Unfolding weights: the centre polygon, the growth order and the relaxation

uint32_t mv_unfold_weights_center_polygon(const MvMesh* mesh, const uint32_t* list,
                                          uint32_t count, const MvStageAdjacency* adjacency)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    if (count == 0)
        return MV_LINK_OPEN;
    // layer: -2 outside the region, -1 inside and not reached yet.
    CScratch<int32_t> layer(polygon_count, -2);
    CScratch<uint32_t> queue(count);
    uint32_t queued = 0;
    for (uint32_t i = 0; i < count; i++)
        if (list[i] < polygon_count)
            layer[list[i]] = -1;
    // Boundary polygons, those with at least one open link, form layer 0; the layer test also
    // skips repeated list entries.
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = list[i];
        if (p >= polygon_count || layer[p] != -1)
            continue;
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        for (uint32_t j = 0; j < k; j++)
            if (!is_corner(adjacency[first + j], total)) {
                layer[p] = 0;
                queue[queued++] = p;
                break;
            }
    }
    // Counts the polygons not on the region's boundary.
    uint32_t inside = 0;
    for (uint32_t i = 0; i < count; i++)
        if (list[i] < polygon_count && layer[list[i]] == -1)
            inside++;
    // A region with no open link, or whose polygons all lie on its boundary, gives MV_LINK_OPEN;
    // the caller then starts from the first listed polygon.
    if (queued == 0 || inside == 0)
        return MV_LINK_OPEN;
    uint32_t begin = 0;
    uint32_t end = queued;
    int32_t depth = 0;
    // Breadth-first layers inwards; polygons outside the region keep -2 and are never queued, and
    // queued never passes count.
    while (true) {
        for (uint32_t i = begin; i < end; i++) {
            uint32_t p = queue[i];
            uint32_t first = mv_polygon_first_corner(mesh, p);
            uint32_t k = mv_polygon_corner_count(mesh, p);
            for (uint32_t j = 0; j < k; j++) {
                uint32_t across = adjacency[first + j];
                if (!is_corner(across, total))
                    continue;
                uint32_t q = mv_corner_polygon(mesh, across);
                if (layer[q] == -1 && queued < count) {
                    layer[q] = depth + 1;
                    queue[queued++] = q;
                }
            }
        }
        // No new layer was reached: [begin, end) holds the deepest layer.
        if (queued == end)
            break;
        begin = end;
        end = queued;
        depth++;
    }
    // Returns the corner count and the sum, not the mean, of the polygon's corner positions.
    auto mean = [&](uint32_t p, double out[3]) {
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        out[0] = out[1] = out[2] = 0;
        for (uint32_t j = 0; j < k; j++) {
            const double* x = mv_corner_position(mesh, first + j);
            out[0] += x[0];
            out[1] += x[1];
            out[2] += x[2];
        }
        return k;
    };
    double centre[3] = {0, 0, 0};
    uint32_t corners = 0;
    // The centre is the mean of all corners of the deepest layer, e.g. a triangle and a quad give
    // the sum of seven positions over seven.
    for (uint32_t i = begin; i < end; i++) {
        double sum[3];
        corners += mean(queue[i], sum);
        centre[0] += sum[0];
        centre[1] += sum[1];
        centre[2] += sum[2];
    }
    for (double& x : centre)
        x /= corners;
    uint32_t best = queue[begin];
    double best_distance = INFINITY;
    // The deepest-layer polygon whose own corner mean lies nearest that centre wins; on ties the
    // earlier one in the queue stays.
    for (uint32_t i = begin; i < end; i++) {
        double sum[3];
        uint32_t k = mean(queue[i], sum);
        double d[3] = {sum[0] / k - centre[0], sum[1] / k - centre[1], sum[2] / k - centre[2]};
        double distance = mv_dot3(d, d);
        if (distance < best_distance) {
            best_distance = distance;
            best = queue[i];
        }
    }
    return best;
}

namespace {

// Per-polygon growth state: attached to the island, in the candidate list, in the region but not
// yet reached, or not in the region.
enum : uint8_t { kAttached = 0, kCandidate = 1, kWaiting = 2, kOutside = 3 };

// Bundles what priority updates need; state and priority point into the arrays of
// mv_unfold_weights2_grow.
struct Growth {
    const MvMesh* mesh;
    MvPolygon* polygons;
    const MvSeamPatternRegion* region;
    uint8_t* state;
    double* priority;
    uint32_t total;

    double priority_of(uint32_t p) const
    {
        return mv_unfold_weights_priority(mesh, polygons, region->lengths, p, region->adjacency,
                                          region->angle_sums, state);
    }

    // A polygon's priority depends on which polygons near it are attached, so attaching p re-rates
    // every candidate with a corner at one of p's vertices.
    void update(uint32_t p)
    {
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        for (uint32_t i = 0; i < k; i++)
            fan_visit(mesh, region->adjacency, first + i, [&](uint32_t y) {
                uint32_t q = mv_corner_polygon(mesh, y);
                if (state[q] == kCandidate)
                    priority[q] = priority_of(q);
                return false;
            });
    }
};

// The weighted mean of the UVs at the far ends of the edges at corner a's
// vertex, each weighted by 1 / its 3D length (edges of zero length left out).
bool vertex_average(const MvMesh* mesh, const MvPolygon* polygons,
                    const MvStageAdjacency* adjacency, const double* lengths, uint32_t a,
                    double out[2])
{
    const uint32_t total = mv_corner_total(mesh);
    double sum[2] = {0, 0};
    double weight = 0;
    // Adds the UV at uv_corner weighted by the inverse of lengths at length_corner; zero, negative
    // or non-finite lengths are left out.
    auto add = [&](uint32_t uv_corner, uint32_t length_corner) {
        double l = lengths[length_corner];
        if (!(l > 0) || !std::isfinite(l))
            return;
        const MvPolygon& record = polygons[mv_corner_polygon(mesh, uv_corner)];
        uint32_t i = pair_of(mesh, uv_corner);
        sum[0] += record.uv[i] / l;
        sum[1] += record.uv[i + 1] / l;
        weight += 1.0 / l;
    };
    auto island = [&](uint32_t corner) {
        return polygons[mv_corner_polygon(mesh, corner)].island != MV_ISLAND_NONE;
    };
    // a's own edge counts whatever a's polygon is; the fan's edges count only from polygons
    // already in an island.
    add(mv_corner_next(mesh, a), a);
    bool closed = false;
    uint32_t x = adjacency[a];
    for (uint32_t step = 0; is_corner(x, total) && step <= total; step++) {
        // Forward round the fan: each corner y reached sits at the vertex, and y's edge leads away
        // to next(y).
        uint32_t y = mv_corner_next(mesh, x);
        if (island(y))
            add(mv_corner_next(mesh, y), y);
        if (y == a) {
            closed = true;
            break;
        }
        x = adjacency[y];
    }
    // Open fan: the edge of the corner before a ends at the vertex, so its far end is that corner
    // itself; the backward walk adds such edges from island polygons.
    if (!closed) {
        uint32_t z = mv_corner_prev(mesh, a);
        add(z, z);
        x = adjacency[z];
        for (uint32_t step = 0; is_corner(x, total) && step <= total; step++) {
            if (x == a)
                break;
            if (island(x)) {
                uint32_t back = mv_corner_prev(mesh, x);
                add(back, back);
            }
            x = adjacency[mv_corner_prev(mesh, x)];
        }
    }
    // Nothing usable: false, and out is left unchanged.
    if (!(weight > 0))
        return false;
    out[0] = sum[0] / weight;
    out[1] = sum[1] / weight;
    return finite2(out);
}

void vertex_set_uv(const MvMesh* mesh, MvPolygon* polygons, const MvStageAdjacency* adjacency,
                   uint32_t a, const double uv[2])
{
    // Writes the UV into a's polygon and into every island polygon round the vertex, so island
    // polygons stay joined there; triangles get their midpoint refreshed.
    auto set = [&](uint32_t y) {
        MvPolygon& record = polygons[mv_corner_polygon(mesh, y)];
        uint32_t i = pair_of(mesh, y);
        record.uv[i] = uv[0];
        record.uv[i + 1] = uv[1];
        if (y >= mesh->quad_corners)
            triangle_fourth(record);
    };
    set(a);
    fan_visit(mesh, adjacency, a, [&](uint32_t y) {
        if (y != a && polygons[mv_corner_polygon(mesh, y)].island != MV_ISLAND_NONE)
            set(y);
        return false;
    });
}

bool polygon_valid(const MvMesh* mesh, MvPolygon* polygons, uint32_t corner)
{
    // Triangles must not turn clockwise; quads must pass mv_quad2d_is_convex.
    MvPolygon& record = polygons[mv_corner_polygon(mesh, corner)];
    if (corner >= mesh->quad_corners) {
        triangle_fourth(record);
        return turn2d(record.uv) >= 0;
    }
    return mv_quad2d_is_convex(record.uv);
}

bool vertex_valid(const MvMesh* mesh, MvPolygon* polygons, const MvStageAdjacency* adjacency,
                  uint32_t a)
{
    if (!polygon_valid(mesh, polygons, a))
        return false;
    // Checks each island polygon round the vertex after a move; the first invalid one stops the
    // fan walk.
    bool invalid = fan_visit(mesh, adjacency, a, [&](uint32_t y) {
        if (y == a || polygons[mv_corner_polygon(mesh, y)].island == MV_ISLAND_NONE)
            return false;
        return !polygon_valid(mesh, polygons, y);
    });
    return !invalid;
}

// Moves one corner of p whose two edges border island polygons to the
// weighted mean of its neighbours, when nothing round it turns invalid.
bool relax_polygon(const MvMesh* mesh, MvPolygon* polygons, const MvStageAdjacency* adjacency,
                   const double* lengths, uint32_t p)
{
    uint32_t first = mv_polygon_first_corner(mesh, p);
    uint32_t k = mv_polygon_corner_count(mesh, p);
    const uint32_t total = mv_corner_total(mesh);
    // bordered[i]: corner i's edge has an island polygon across; four entries cover the corners of
    // a quad.
    bool bordered[4] = {false, false, false, false};
    for (uint32_t i = 0; i < k; i++) {
        uint32_t across = adjacency[first + i];
        bordered[i] = is_corner(across, total) &&
                      polygons[mv_corner_polygon(mesh, across)].island != MV_ISLAND_NONE;
    }
    for (uint32_t i = 0; i < k; i++) {
        // A corner is moved only when both its own edge and the edge ending at it border the
        // island.
        if (!bordered[i] || !bordered[(i + k - 1) % k])
            continue;
        uint32_t c = first + i;
        double* uv = corner_uv(mesh, polygons, c);
        double saved[2] = {uv[0], uv[1]};
        double mean[2];
        // The move is kept only when every polygon at the vertex stays valid; otherwise the saved
        // UV is written back round the fan and the next corner is tried, so at most one corner
        // moves.
        if (!vertex_average(mesh, polygons, adjacency, lengths, c, mean))
            continue;
        vertex_set_uv(mesh, polygons, adjacency, c, mean);
        if (vertex_valid(mesh, polygons, adjacency, c))
            return true;
        vertex_set_uv(mesh, polygons, adjacency, c, saved);
    }
    return false;
}

bool attach(const MvMesh* mesh, MvPolygon* polygons, uint32_t c, uint32_t p,
            const MvSeamPatternRegion* region)
{
    int32_t island = (int32_t)region->island;
    // On failure attach_polygon has cleared the island mark; relaxation then works from the UVs it
    // left in the record and sets the mark again when it succeeds.
    if (mv_seam_pattern_attach_polygon(mesh, polygons, region->angle_sums, region->adjacency, c,
                                       island))
        return true;
    if (relax_polygon(mesh, polygons, region->adjacency, region->lengths, p)) {
        polygons[p].island = island;
        return true;
    }
    return false;
}

} // namespace

// Higher for polygons round curved vertices (angle sums away from a full
// turn), near other islands, and already touching the island along much of
// their outline. A curved vertex's fan is placed with its angles scaled to
// lie flat; its polygons go first, while the front round it is still open,
// so that the fan closes before its neighbours pin the vertex down. Flat
// vertices add nothing.
double mv_unfold_weights_priority(const MvMesh* mesh, const MvPolygon* polygons,
                                  const double* lengths, uint32_t p,
                                  const MvStageAdjacency* links, const double* angle_sums,
                                  const uint8_t* state)
{
    const uint32_t total = mv_corner_total(mesh);
    uint32_t first = mv_polygon_first_corner(mesh, p);
    uint32_t k = mv_polygon_corner_count(mesh, p);
    bool quad = k == 4;
    double score = 0;
    double perimeter = 0;
    bool touch[4] = {false, false, false, false};
    for (uint32_t i = 0; i < k; i++) {
        uint32_t c = first + i;
        perimeter += lengths[c];
        // Curvature term of 10 per unit of angle sum away from 1 at each corner, e.g. a sum of
        // 0.75 adds 2.5.
        score += 10.0 * std::fabs(angle_sums[mesh->corner_vertex[c]] - 1.0);
        uint32_t n = 0;
        bool closed = false;
        // Forward round the fan: stop at the first attached polygon, otherwise count far sides of
        // fan polygons that border any island.
        uint32_t x = links[c];
        for (uint32_t step = 0; is_corner(x, total) && step <= total; step++) {
            uint32_t y = mv_corner_next(mesh, x);
            if (state[mv_corner_polygon(mesh, y)] == kAttached) {
                touch[i] = true;
                break;
            }
            uint32_t far_sides[2] = {mv_corner_next(mesh, y),
                                     quad ? mv_corner_opposite(y) : MV_LINK_OPEN};
            if (y >= mesh->quad_corners)
                far_sides[1] = MV_LINK_OPEN;
            else
                far_sides[1] = mv_corner_opposite(y);
            for (uint32_t side : far_sides)
                if (side != MV_LINK_OPEN && is_corner(links[side], total) &&
                        polygons[mv_corner_polygon(mesh, links[side])].island != MV_ISLAND_NONE)
                    n++;
            if (y == c) {
                closed = true;
                break;
            }
            x = links[y];
        }
        if (touch[i])
            continue;
        // The island count n is added only for a closed fan in which no polygon is attached.
        if (closed) {
            score += n;
            continue;
        }
        // Open fan: the backward side is searched for attached polygons only.
        uint32_t y = c;
        for (uint32_t step = 0; step <= total; step++) {
            uint32_t l = links[mv_corner_prev(mesh, y)];
            if (!is_corner(l, total) || l == c)
                break;
            y = l;
            if (state[mv_corner_polygon(mesh, y)] == kAttached) {
                touch[i] = true;
                break;
            }
        }
    }
    // Scaled by polygon size: a quad corner with sum 0.75 ends at 2.5 / 40 = 0.0625.
    score /= quad ? 40.0 : 20.0;
    // Each edge whose two end corners both touch attached polygons adds its share of the
    // perimeter: a side of length 1 on a quad of perimeter 4 adds 0.25.
    if (perimeter > 0)
        for (uint32_t i = 0; i < k; i++)
            if (touch[i] && touch[(i + 1) % k])
                score += lengths[first + i] / perimeter;
    return score;
}

bool mv_unfold_weights2_grow(const MvMesh* mesh, MvPolygon* polygons, const uint32_t* list,
                             uint32_t count, const MvSeamPatternRegion* region,
                             const uint32_t* attached, uint32_t attached_count)
{
    const uint32_t polygon_count = mv_polygon_count(mesh);
    const uint32_t total = mv_corner_total(mesh);
    // Every polygon starts outside; list polygons then wait, and the given attached polygons
    // override that.
    CScratch<uint8_t> state(polygon_count, kOutside);
    CScratch<double> priority(polygon_count, 0.0);
    CScratch<uint32_t> candidates((uint64_t)count + 1);
    uint32_t candidate_count = 0;
    Growth growth{mesh, polygons, region, state.get(), priority.get(), total};
    for (uint32_t i = 0; i < count; i++)
        if (list[i] < polygon_count)
            state[list[i]] = kWaiting;
    for (uint32_t i = 0; i < attached_count; i++)
        if (attached[i] < polygon_count)
            state[attached[i]] = kAttached;
    // Turns waiting polygons across p's edges into candidates, at most count of them; rate
    // computes their priority at once.
    auto offer = [&](uint32_t p, bool rate) {
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        for (uint32_t j = 0; j < k; j++) {
            uint32_t across = region->adjacency[first + j];
            if (!is_corner(across, total))
                continue;
            uint32_t q = mv_corner_polygon(mesh, across);
            if (state[q] != kWaiting || candidate_count >= count)
                continue;
            candidates[candidate_count++] = q;
            state[q] = kCandidate;
            if (rate)
                priority[q] = growth.priority_of(q);
        }
    };
    // Initial candidates are rated here, since no update follows the seeding.
    for (uint32_t i = 0; i < attached_count; i++)
        if (attached[i] < polygon_count)
            offer(attached[i], true);

    while (candidate_count > 0) {
        // Linear search for the highest priority, ties keeping the earlier slot; the chosen
        // candidate is removed by moving the last one into its slot.
        uint32_t best = 0;
        for (uint32_t i = 1; i < candidate_count; i++)
            if (priority[candidates[i]] > priority[candidates[best]])
                best = i;
        uint32_t p = candidates[best];
        candidates[best] = candidates[--candidate_count];
        uint32_t first = mv_polygon_first_corner(mesh, p);
        uint32_t k = mv_polygon_corner_count(mesh, p);
        bool placed = false;
        bool tried = false;
        // Only the first edge leading to an attached polygon is tried, and placement works across
        // that shared edge.
        for (uint32_t j = 0; j < k && !tried; j++) {
            uint32_t across = region->adjacency[first + j];
            if (!is_corner(across, total) || state[mv_corner_polygon(mesh, across)] != kAttached)
                continue;
            tried = true;
            placed = attach(mesh, polygons, first + j, p, region);
        }
        // One polygon that can be neither placed nor relaxed ends the whole growth with false; the
        // caller undoes the region.
        if (!placed)
            return false;
        state[p] = kAttached;
        // New candidates stay unrated here because the update right after reaches each polygon
        // across p's edges through the fans at p's corners.
        offer(p, false);
        growth.update(p);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Regions

bool mv_seam_pattern_area_greater(uint32_t a, uint32_t b, void* entries)
{
    // Comparator for c_sort_indices over MvSeamPatternEntry; true only when b's area exceeds a's,
    // so equal areas compare false.
    const MvSeamPatternEntry* entry = static_cast<const MvSeamPatternEntry*>(entries);
    return entry[b].area > entry[a].area;
}

bool mv_seam_pattern_flood_accept(const MvMesh* mesh, MvPolygon* polygons, uint32_t,
                                  uint32_t polygon, uint32_t, void* user)
{
    MvSeamPatternRegion* region = static_cast<MvSeamPatternRegion*>(user);
    // A polygon whose normal has a dot product below 0.7 with the cap axis is left out of the cap.
    if (mv_dot3(mv_polygon_normal(region->normals, polygon), region->axis) < 0.7)
        return false;
    // The projection gives (-(p . tangent), p . bitangent).
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    bool quad = mv_polygon_is_quad(mesh, polygon);
    // Projects onto the tangent and bitangent plane; a projection judged invalid is refused.
    mv_polygon_project(mesh->corner_vertex + first, mesh->vertex, &polygons[polygon],
                       quad ? 4 : 3, region->tangent, region->bitangent);
    if (mv_polygon2d_is_invalid(polygons[polygon].uv, quad) == 1)
        return false;
    // The cap array holds at most one entry per polygon.
    if (region->cap_count >= mv_polygon_count(mesh))
        return false;
    region->cap[region->cap_count++] = polygon;
    return true;
}

bool mv_seam_pattern_grow_region(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                                 const double* normals, const MvStageAdjacency* adjacency,
                                 const uint32_t* list, uint32_t count, uint32_t* island_counter,
                                 uint32_t* cap, const double* angle_sums)
{
    // A region whose first polygon is already in an island is skipped with false.
    if (count == 0 || polygons[list[0]].island != MV_ISLAND_NONE)
        return false;
    MvSeamPatternRegion region{};
    region.lengths = lengths;
    region.angle_sums = angle_sums;
    region.adjacency = adjacency;
    region.normals = normals;
    region.island = *island_counter;
    region.cap = cap;
    // The centre may fall back to list[0]; cap[0] is the centre, so the cap always holds it.
    uint32_t centre = mv_unfold_weights_center_polygon(mesh, list, count, adjacency);
    if (centre == MV_LINK_OPEN)
        centre = list[0];
    cap[0] = centre;
    region.cap_count = 1;

    double a[3];
    const double* n = mv_polygon_normal(normals, centre);
    // Components with square below 0.04 (magnitude under 0.2) are zeroed so the axis snaps towards
    // coordinate axes: (0.1, 0.99, 0.1) becomes (0, 1, 0) once normalised; if nothing is left the
    // raw normal is used.
    for (int i = 0; i < 3; i++)
        a[i] = n[i] * n[i] < 0.04 ? 0.0 : n[i];
    if (!(mv_normalize3(a) > 0)) {
        a[0] = n[0];
        a[1] = n[1];
        a[2] = n[2];
    }
    double t[3];
    // A tangent perpendicular to the axis: (-a.y, a.x, 0) when the axis lies mostly along y, else
    // (a.z, 0, -a.x), which would vanish for an axis along y.
    if (a[1] > 0.7 || a[1] < -0.7) {
        t[0] = -a[1];
        t[1] = a[0];
        t[2] = 0;
    } else {
        t[0] = a[2];
        t[1] = 0;
        t[2] = -a[0];
    }
    mv_normalize3(t);
    for (int i = 0; i < 3; i++) {
        region.axis[i] = a[i];
        region.tangent[i] = t[i];
    }
    // bitangent = axis × tangent completes the frame used by every cap projection.
    mv_cross3(region.bitangent, a, t);
    uint32_t first = mv_polygon_first_corner(mesh, centre);
    mv_polygon_project(mesh->corner_vertex + first, mesh->vertex, &polygons[centre],
                       mv_polygon_corner_count(mesh, centre), region.tangent, region.bitangent);

    int32_t island = (int32_t)region.island;
    // Floods from the centre over soft polygons through mv_seam_pattern_flood_accept, which
    // projects each accepted one and appends it to the cap.
    mv_flood_assign(mesh, polygons, adjacency, centre, island, MvPolygonClass::soft,
                    mv_seam_pattern_flood_accept, &region);
    // Cap polygons join the island with the cap class; the growth then attaches the rest of the
    // list around them.
    for (uint32_t i = 0; i < region.cap_count; i++) {
        polygons[cap[i]].island = island;
        polygons[cap[i]].polygon_class = MvPolygonClass::seam_cap;
    }
    // Success uses up the island id; on failure the counter stays, so the next region reuses the
    // id.
    if (mv_unfold_weights2_grow(mesh, polygons, list, count, &region, cap, region.cap_count)) {
        *island_counter = region.island + 1;
        return true;
    }
    // Failure: every polygon of the region goes back to soft with no island, cap included.
    for (uint32_t i = 0; i < count; i++) {
        polygons[list[i]].polygon_class = MvPolygonClass::soft;
        polygons[list[i]].island = MV_ISLAND_NONE;
    }
    return false;
}

void mv_seam_pattern_run(const MvMesh* mesh, MvPolygon* polygons, const double* lengths,
                         const double* areas, const double* normals,
                         MvStageAdjacency* stage_adjacency, uint32_t* island_counter)
{
    const uint32_t polygon_count = mv_polygon_count(mesh);
    if (polygon_count == 0 || stage_adjacency == nullptr)
        return;
    // Angle sums come from the stage copy's links and serve every region.
    double* angle_sums = mv_vertex_angle_sums(mesh, stage_adjacency);
    CScratch<uint8_t> visited(polygon_count, 0);
    CScratch<MvSeamPatternEntry> entries(polygon_count);
    CScratch<uint32_t> list(polygon_count);
    CScratch<uint32_t> cap(polygon_count);
    uint32_t entry_count = 0;
    // First pass: one entry per connected soft region, holding a seed and the summed area; visited
    // keeps a region from being counted twice.
    for (uint32_t j = 0; j < polygon_count; j++) {
        if (polygons[j].polygon_class != MvPolygonClass::soft || visited[j])
            continue;
        list[0] = j;
        MvPolygonList region{list.get(), 1};
        mv_flood_fill(mesh, polygons, stage_adjacency, j, mv_flood_collect, &region);
        double area = 0;
        for (uint32_t i = 0; i < region.count; i++) {
            visited[list[i]] = 1;
            area += areas[list[i]];
        }
        entries[entry_count++] = MvSeamPatternEntry{j, area};
    }
    uint32_t* order = c_sort_indices(entry_count, mv_seam_pattern_area_greater, entries.get());
    for (uint32_t e = 0; e < entry_count; e++) {
        // The list buffer is shared by all regions, so each is collected again from its seed, in
        // the sorted order, before it is grown.
        list[0] = entries[order[e]].seed;
        MvPolygonList region{list.get(), 1};
        mv_flood_fill(mesh, polygons, stage_adjacency, entries[order[e]].seed, mv_flood_collect,
                      &region);
        mv_seam_pattern_grow_region(mesh, polygons, lengths, normals, stage_adjacency,
                                    list.get(), region.count, island_counter, cap.get(),
                                    angle_sums);
    }
    c_mem_free(order, __FILE__, __LINE__);
    // Only temporary marks are cleared: every real island id, however large
    // next to the polygon count of a small mesh, stays.
    for (uint32_t p = 0; p < polygon_count; p++)
        if (polygons[p].island < MV_ISLAND_NONE)
            polygons[p].island = MV_ISLAND_NONE;
    c_mem_free(angle_sums, __FILE__, __LINE__);
}
