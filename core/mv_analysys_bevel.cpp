// Bevel analysis. A bevel is a band of narrow quads between two flat areas
// (polygon class 7, from FLAT SMOOTH) that face different ways: the rounded
// or chamfered edge of a hard-surface model. Cutting a bevel along its middle
// line gives each flat area half of the band, which flattens well. The pass
// runs in four steps:
//
//   1. Strips. Every flat region is flooded; from each of its edges into a
//      quad the band is crossed quad by quad until the far flat area; a band
//      of at least two quads whose far side faces another way is a strip, and
//      its quads but the last one (marked from the far side) get mark 2.
//   2. Gaps. Runs of soft quads in a straight line between strip quads get
//      mark 1, so that a middle line can be carried over them.
//   3. Candidates. From each flat region, every strip quad beside it offers
//      the middle edge of its cross section; each is traced on trial (class
//      14) and scored by the length it reaches, and the best are traced for
//      real with class 9, which consumes their strips (mark 3).
//   4. Finish. Every class-9 edge (the flat creases of ANALYSIS included) is
//      cut in the island adjacency, except inner edges of split input
//      polygons, which are never cut; no class 14 is left.
//
//   flat | s | s | flat      a 2-quad bevel in cross section: the middle
//        |   |   |           edge between the two strip quads becomes 9
//
// Island ids serve as visit marks (-2) and are all -1 again on return. The
// class setter never overwrites class 13 (an inner edge of a split input
// polygon). Every walk across or along a band is bounded by the polygon
// count, so a band closed into a ring cannot keep a walk going.
#include "mv_internal.h"

namespace {

constexpr uint32_t kNoMark = 0;
constexpr uint32_t kGapMark = 1;
constexpr uint32_t kStripMark = 2;
constexpr uint32_t kConsumedMark = 3;

// Strip quads are at least half as long along the band as across it, and
// the far flat area must turn away from the strip by this normal dot product.
constexpr double kNarrowRatio = 0.5;
constexpr double kTurnAway = 0.9;
constexpr uint32_t kCandidates = 64;
constexpr uint32_t kGapQuads = 256;
constexpr uint32_t kPoints = 256;
// A continuation that runs into a class-9 edge or the border still draws its
// line over this many polygons.
constexpr uint32_t kShortCrossing = 5;

struct Candidate {
    uint32_t corner;
    double score;
};

struct Bevel {
    const MvMesh* mesh;
    MvPolygon* polygons;
    MvIslandAdjacency* adjacency;
    const double* lengths;
    const double* normals;
    MvEdgeClass* classes;
    uint32_t total;
    uint32_t quads;             // quad count
    uint32_t* marks;            // per polygon
    uint32_t strips;            // strips the current region's flood found
    Candidate* candidates;      // kCandidates
    uint32_t candidate_count;
    uint32_t* points;           // continuation points of one trace, kPoints
    uint32_t point_count;
    uint32_t* crossed;          // side corners of one gap crossing, kGapQuads
    double score;
};

bool is_quad_corner(const Bevel& s, uint32_t c) { return c < s.mesh->quad_corners; }
bool linked(const Bevel& s, uint32_t c) { return c < s.total; }
uint32_t polygon_of(const Bevel& s, uint32_t c) { return mv_corner_polygon(s.mesh, c); }
uint32_t mark_of(const Bevel& s, uint32_t c) { return s.marks[polygon_of(s, c)]; }
MvPolygonClass class_of(const Bevel& s, uint32_t c)
{
    return s.polygons[polygon_of(s, c)].polygon_class;
}
double normal_dot(const Bevel& s, uint32_t pa, uint32_t pb)
{
    return mv_dot3(mv_polygon_normal(s.normals, pa), mv_polygon_normal(s.normals, pb));
}
// Across the quad from corner c: the corner beyond its opposite edge.
uint32_t cross(const Bevel& s, uint32_t c) { return s.adjacency[mv_corner_opposite(c)]; }

// Class k on the corner and the corner across it; class 13 stays.
void class_set(Bevel& s, uint32_t c, MvEdgeClass k)
{
    if (s.classes[c] != MvEdgeClass::split_inner)
        s.classes[c] = k;
    uint32_t other = s.adjacency[c];
    if (linked(s, other) && s.classes[other] != MvEdgeClass::split_inner)
        s.classes[other] = k;
}

// Mark 3 on the strip quads crossed from corner c (its own quad first).
void strip_consume(Bevel& s, uint32_t c)
{
    for (uint32_t n = 0; n <= s.quads && is_quad_corner(s, c); n++) {
        uint32_t& m = s.marks[c / 4];
        if (m != kStripMark)
            return;
        m = kConsumedMark;
        c = cross(s, c);
    }
}

// Sets the edge of corner c to class d; a class-9 line through strip quads
// consumes them, on the far side of the edge too when consume is on.
void edge_set(Bevel& s, uint32_t c, MvEdgeClass d, bool consume)
{
    class_set(s, c, d);
    if (d == MvEdgeClass::flat_crease && is_quad_corner(s, c) && mark_of(s, c) == kStripMark) {
        strip_consume(s, c);
        if (consume)
            strip_consume(s, s.adjacency[c]);
    }
}

// The strip test from corner e, where quad x is entered from a flat
// polygon: the number of strip quads minus one, 0 when the band is no
// strip. The last quad, next to the far flat area, gets its mark when the
// strip is found from that side.
uint32_t mv_analysys_bevel_strip_test(const Bevel& s, uint32_t e)
{
    if (!is_quad_corner(s, e) || class_of(s, e) == MvPolygonClass::soft_flat)
        return 0;
    const uint32_t first = e / 4;
    uint32_t c = e;
    for (uint32_t k = 0; k <= s.quads; k++) {
        uint32_t q = c & ~3u;
        double along = s.lengths[c] + s.lengths[q + (c + 2) % 4];
        double across = s.lengths[q + (c + 1) % 4] + s.lengths[q + (c + 3) % 4];
        if (!(along / across >= kNarrowRatio))
            return 0;
        MvEdgeClass k_c = s.classes[c];
        if (k_c == MvEdgeClass::mirror || k_c == MvEdgeClass::mirror_alt ||
            k_c == MvEdgeClass::split_inner)
            return 0;
        uint32_t y = cross(s, c);
        if (!linked(s, y))
            return 0;
        uint32_t py = polygon_of(s, y);
        if (!is_quad_corner(s, y) || s.polygons[py].polygon_class == MvPolygonClass::soft_flat) {
            bool far_flat = s.polygons[py].polygon_class == MvPolygonClass::soft_flat;
            return far_flat && normal_dot(s, py, first) < kTurnAway ? k : 0;
        }
        c = y;
    }
    return 0; // the band closes into a ring
}

// Step 1's flood: grows the flat region and marks the strips beside it.
bool mv_analysys_bevel_flood_cb(const MvMesh*, MvPolygon* polygons, uint32_t e, uint32_t x,
                                uint32_t, void* user)
{
    Bevel& s = *static_cast<Bevel*>(user);
    if (polygons[x].polygon_class == MvPolygonClass::soft_flat) {
        polygons[x].island = MV_ISLAND_MARK;
        return true;
    }
    uint32_t k = mv_analysys_bevel_strip_test(s, e);
    if (k > 0) {
        s.strips++;
        uint32_t c = e;
        for (uint32_t i = 0; i < k && is_quad_corner(s, c); i++) {
            s.marks[c / 4] = kStripMark;
            c = cross(s, c);
        }
    }
    return false;
}

// Step 2: straight runs of unmarked soft quads between strip quads become
// gap quads.
void mv_analysys_bevel_strip_walk(Bevel& s, uint32_t* run)
{
    auto soft_quad = [&](uint32_t c, uint32_t mark) {
        return is_quad_corner(s, c) && s.marks[c / 4] == mark &&
               s.polygons[c / 4].polygon_class == MvPolygonClass::soft;
    };
    for (uint32_t q = 0; q < s.quads; q++) {
        if (s.marks[q] != kStripMark)
            continue;
        for (uint32_t c = 4 * q; c < 4 * q + 4; c++) {
            uint32_t b = s.adjacency[c];
            for (uint32_t n = 0; n < s.quads && soft_quad(b, kGapMark); n++)
                b = cross(s, b);
            uint32_t count = 0;
            while (count < kGapQuads && soft_quad(b, kNoMark)) {
                run[count++] = b / 4;
                b = cross(s, b);
            }
            if (!is_quad_corner(s, b))
                continue;
            if (s.marks[b / 4] == kGapMark || s.marks[b / 4] == kStripMark)
                for (uint32_t i = 0; i < count; i++)
                    s.marks[run[i]] = kGapMark;
        }
    }
}

// Band walk from corner p along the middle line: over the strip quads beside
// it, setting their line edges; a walk that stops beside a gap quad leaves p
// as a continuation point.
void mv_analysys_bevel_edge_walk(Bevel& s, uint32_t p, MvEdgeClass d, bool consume)
{
    for (uint32_t n = 0; n < s.total; n++) {
        uint32_t v = s.adjacency[mv_corner_next(s.mesh, p)];
        if (!linked(s, v))
            return;
        uint32_t mark = mark_of(s, v);
        if (mark != kStripMark) {
            if (mark == kGapMark && s.point_count < kPoints)
                s.points[s.point_count++] = p;
            return;
        }
        p = mv_corner_next(s.mesh, v);
        s.score += s.lengths[p];
        if (s.classes[p] == d)
            return;
        edge_set(s, p, d, consume);
    }
}

// Checks that the strip reached at line corner r can take the line: r's
// quad is an unconsumed strip quad, and its cross section, from r and from
// the corner across r, holds no consumed quad and no edge of class d yet.
bool strip_free(const Bevel& s, uint32_t r, MvEdgeClass d)
{
    if (mark_of(s, r) != kStripMark)
        return false;
    const uint32_t starts[2] = {r, s.adjacency[r]};
    for (uint32_t c : starts) {
        for (uint32_t n = 0; n <= s.quads && linked(s, c) && is_quad_corner(s, c); n++) {
            uint32_t mark = s.marks[c / 4];
            if (mark == kConsumedMark)
                return false;
            if (mark != kStripMark)
                break;
            if (s.classes[c] == d || s.classes[mv_corner_opposite(c)] == d)
                return false;
            c = cross(s, c);
        }
    }
    return true;
}

// Continuation from corner a over a gap towards its next (forward) or
// previous side: straight on through gap quads and triangles to the next
// strip quad, whose line corner it answers once the side edges of the gap
// carry the line; MV_LINK_OPEN when the line does not go on.
uint32_t mv_analysys_bevel_strip(Bevel& s, uint32_t a, bool forward, MvEdgeClass d)
{
    auto side = [&](uint32_t c) {
        return forward ? mv_corner_next(s.mesh, c) : mv_corner_prev(s.mesh, c);
    };
    uint32_t count = 0;
    auto set_sides = [&]() {
        for (uint32_t i = 0; i < count && i < kGapQuads; i++) {
            uint32_t c = s.crossed[i];
            if (!linked(s, s.adjacency[c]))
                continue;
            class_set(s, c, d);
            s.score += s.lengths[c];
        }
    };
    const uint32_t polygon_count = mv_polygon_count(s.mesh);
    uint32_t h = s.adjacency[side(a)];
    for (uint32_t n = 0; n <= polygon_count && linked(s, h); n++) {
        if (s.classes[h] == MvEdgeClass::flat_crease)
            break;
        uint32_t mark = mark_of(s, h);
        bool quad = is_quad_corner(s, h);
        if (quad && mark == kNoMark)
            return MV_LINK_OPEN;
        if (quad && (mark == kStripMark || mark == kConsumedMark)) {
            uint32_t r = forward ? (uint32_t)s.adjacency[mv_corner_next(s.mesh, h)]
                                 : mv_corner_prev(s.mesh, h);
            if (!linked(s, r) || !is_quad_corner(s, r) || !is_quad_corner(s, s.adjacency[r]))
                return MV_LINK_OPEN;
            if (s.classes[r] == d) {
                set_sides();
                return MV_LINK_OPEN;
            }
            if (!strip_free(s, r, d))
                return MV_LINK_OPEN;
            set_sides();
            return r;
        }
        // A gap quad or a triangle: note its side edge and cross it.
        if (count < kGapQuads)
            s.crossed[count] = side(h);
        count++;
        uint32_t exit = quad ? mv_corner_opposite(h)
                             : (forward ? mv_corner_prev(s.mesh, h) : mv_corner_next(s.mesh, h));
        h = s.adjacency[exit];
    }
    if (count <= kShortCrossing)
        set_sides();
    return MV_LINK_OPEN;
}

// Traces the middle line through start corner st with class d and answers
// its score: the length of the edges the continuations reach beyond the
// first edge.
double mv_analysys_bevel_candidates(Bevel& s, uint32_t st, MvEdgeClass d, bool consume)
{
    s.point_count = 0;
    s.score = 0.0;
    edge_set(s, st, d, consume);
    mv_analysys_bevel_edge_walk(s, st, d, consume);
    if (linked(s, s.adjacency[st]))
        mv_analysys_bevel_edge_walk(s, s.adjacency[st], d, consume);
    s.score = s.lengths[st];
    const uint32_t polygon_count = mv_polygon_count(s.mesh);
    while (s.point_count > 0) {
        uint32_t p = s.points[--s.point_count];
        uint32_t x = p;
        for (uint32_t n = 0; n <= polygon_count; n++) {
            uint32_t r = mv_analysys_bevel_strip(s, x, true, d);
            if (r == MV_LINK_OPEN)
                break;
            x = r;
            if (s.point_count < kPoints) {
                edge_set(s, s.adjacency[r], d, consume);
                mv_analysys_bevel_edge_walk(s, s.adjacency[r], d, consume);
            }
        }
        x = s.adjacency[p];
        for (uint32_t n = 0; n <= polygon_count && linked(s, x); n++) {
            uint32_t r = mv_analysys_bevel_strip(s, x, false, d);
            if (r == MV_LINK_OPEN)
                break;
            x = s.adjacency[r];
            if (s.point_count < kPoints) {
                edge_set(s, r, d, consume);
                if (linked(s, x))
                    mv_analysys_bevel_edge_walk(s, x, d, consume);
            }
            if (!linked(s, x))
                break;
        }
    }
    return s.score;
}

void mv_analysys_bevel_best_insert(Bevel& s, uint32_t corner, double score)
{
    if (!(score > 0.0))
        return;
    if (s.candidate_count < kCandidates) {
        s.candidates[s.candidate_count++] = {corner, score};
        return;
    }
    uint32_t low = 0;
    for (uint32_t i = 1; i < kCandidates; i++)
        if (s.candidates[i].score < s.candidates[low].score)
            low = i;
    if (score > s.candidates[low].score)
        s.candidates[low] = {corner, score};
}

// Step 3's flood: stays in the flat region; each strip quad beside it offers
// the middle of the band's cross section, traced on trial.
bool mv_analysys_bevel_region_cb(const MvMesh*, MvPolygon* polygons, uint32_t e, uint32_t x,
                                 uint32_t, void* user)
{
    Bevel& s = *static_cast<Bevel*>(user);
    if (polygons[x].polygon_class == MvPolygonClass::soft_flat)
        return true;
    if (!is_quad_corner(s, e) || s.marks[x] != kStripMark)
        return false;
    uint32_t i = 0;
    for (uint32_t b = e; i <= s.quads && s.classes[b] != MvEdgeClass::flat_crease &&
                         s.marks[b / 4] == kStripMark;) {
        b = cross(s, b);
        i++;
        if (!linked(s, b) || !is_quad_corner(s, b))
            break;
    }
    uint32_t m = e;
    for (uint32_t j = 0; j < i / 2 && linked(s, m) && is_quad_corner(s, m); j++)
        m = cross(s, m);
    auto offer = [&](uint32_t c) {
        if (!linked(s, c) || !is_quad_corner(s, c) ||
            s.classes[c] == MvEdgeClass::pass_mark || s.classes[c] == MvEdgeClass::flat_crease)
            return;
        double score = mv_analysys_bevel_candidates(s, c, MvEdgeClass::pass_mark, false);
        mv_analysys_bevel_best_insert(s, c, score);
    };
    if (!linked(s, m) || !is_quad_corner(s, m))
        return false;
    offer(m);
    if (i % 2 == 1)
        offer(cross(s, m));
    return false;
}

} // namespace

void mv_analysys_bevel_pass(const MvMesh* mesh, MvPolygon* polygons,
                            MvIslandAdjacency* adjacency, const double* lengths,
                            const double* normals, MvEdgeClass* edge_classes)
{
    const uint32_t total = mv_corner_total(mesh);
    const uint32_t polygon_count = mv_polygon_count(mesh);
    if (total == 0)
        return;
    CScratch<uint32_t> marks(polygon_count, kNoMark);
    CScratch<uint32_t> regions(polygon_count);
    CScratch<Candidate> candidates(kCandidates);
    CScratch<uint32_t> points(kPoints);
    CScratch<uint32_t> crossed(kGapQuads);
    Bevel s{mesh,
            polygons,
            adjacency,
            lengths,
            normals,
            edge_classes,
            total,
            mesh->quad_corners / 4,
            marks.get(),
            0,
            candidates.get(),
            0,
            points.get(),
            0,
            crossed.get(),
            0.0};

    // 1. Flat regions and the strips beside them.
    uint32_t region_count = 0;
    for (uint32_t p = 0; p < polygon_count; p++) {
        if (polygons[p].polygon_class != MvPolygonClass::soft_flat ||
            polygons[p].island != MV_ISLAND_NONE)
            continue;
        polygons[p].island = MV_ISLAND_MARK;
        s.strips = 0;
        mv_flood_fill(mesh, polygons, adjacency, p, mv_analysys_bevel_flood_cb, &s);
        if (s.strips > 0)
            regions[region_count++] = p;
    }

    // 2. Gaps between strip quads.
    {
        CScratch<uint32_t> run(kGapQuads);
        mv_analysys_bevel_strip_walk(s, run.get());
    }

    // 3. Candidates per region, traced on trial, the best for real.
    for (uint32_t r = 0; r < region_count; r++) {
        s.candidate_count = 0;
        mv_flood_fill(mesh, polygons, adjacency, regions[r], mv_analysys_bevel_region_cb, &s);
        while (s.candidate_count > 0) {
            uint32_t best = 0;
            for (uint32_t i = 1; i < s.candidate_count; i++)
                if (s.candidates[i].score > s.candidates[best].score)
                    best = i;
            uint32_t c = s.candidates[best].corner;
            if (s.marks[c / 4] == kStripMark)
                mv_analysys_bevel_candidates(s, c, MvEdgeClass::flat_crease, true);
            s.candidates[best] = s.candidates[--s.candidate_count];
        }
    }

    // 4. Finish: marks off, every class-9 edge cut (never an inner edge of a
    // split input polygon), the trial marks cleared.
    for (uint32_t p = 0; p < polygon_count; p++)
        if (polygons[p].island == MV_ISLAND_MARK)
            polygons[p].island = MV_ISLAND_NONE;
    for (uint32_t c = 0; c < total; c++) {
        if (edge_classes[c] == MvEdgeClass::pass_mark) {
            edge_classes[c] = MvEdgeClass::plain;
            continue;
        }
        if (edge_classes[c] != MvEdgeClass::flat_crease)
            continue;
        uint32_t other = adjacency[c];
        bool inner = mesh->edge_flag[c] == MvEdgeFlag::split_inner ||
                     (other < total && mesh->edge_flag[other] == MvEdgeFlag::split_inner);
        if (!inner)
            mv_link_cut(adjacency, total, c);
    }
}
