// Ear clipping: what every triangulation of a simple polygon must satisfy
// (areas, winding, inner-edge partners, sources), the degenerate fallbacks,
// and that the indexed search (scoring again only the ears a clip can change,
// each from the positions that can matter to it) gives exactly the triangles
// of scoring every ear against every node again after every clip.
#include "core/mv_api.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Fills every slot of the result vectors before the call, so a slot the triangulator never writes
// still reads as this value; the tests also read it as "no partner".
constexpr uint32_t kNone = 0xFFFFFFFF;

// One entry per output corner, three per triangle, in the order written; corners is the count
// returned, and slots past it hold whatever was left there.
struct Result {
    std::vector<uint32_t> refs, sources, partners;
    uint32_t corners;
};

// The defaults 100 and 7 are non-zero so that both offsets get checked: expect_sound_triangulation
// subtracts first_source from each source and base from each partner.
Result triangulate(const TMesh& m, uint32_t first_source = 100, uint32_t base = 7)
{
    uint32_t n = m.ref_count();
    // An n-gon gives at most n - 2 triangles of three corners each, so a pentagon needs 9 slots;
    // below three references the room is still 3, so every data() pointer handed over is usable.
    uint32_t room = n >= 3 ? 3 * (n - 2) : 3;
    Result r{std::vector<uint32_t>(room, kNone), std::vector<uint32_t>(room, kNone),
             std::vector<uint32_t>(room, kNone), 0};
    r.corners = mv_triangulate_polygon(m.refs.data(), r.refs.data(), r.sources.data(),
                                       first_source, r.partners.data(), base, n, m.pos.data(),
                                       m.vertex_count());
    return r;
}

// Reads the list as x, y pairs and adds one vertex in z = 0 for each, making a single loop in list
// order; a trailing odd value is ignored.
TMesh polygon_2d(const std::vector<double>& xy)
{
    TMesh m;
    std::vector<uint32_t> loop;
    for (size_t i = 0; i + 1 < xy.size(); i += 2)
        loop.push_back(m.add_vertex(xy[i], xy[i + 1], 0));
    m.add_polygon(loop);
    return m;
}

// A star: radii alternating between outer and inner.
TMesh star(uint32_t points, double inner)
{
    // The angle step is pi / points, so the 2 points corners go once round counter-clockwise; even
    // corners sit at radius 1 and odd ones at the inner radius. For example star(5, 0.4) has 10
    // corners 36 degrees apart.
    std::vector<double> xy;
    for (uint32_t i = 0; i < 2 * points; i++) {
        double a = kPi * i / points, r = i % 2 ? inner : 1.0;
        xy.push_back(r * std::cos(a));
        xy.push_back(r * std::sin(a));
    }
    return polygon_2d(xy);
}

// A star-shaped polygon with pseudo-random radii: simple, with many reflex corners.
TMesh ragged(uint32_t n, uint32_t seed)
{
    std::vector<double> xy;
    uint32_t s = seed;
    for (uint32_t i = 0; i < n; i++) {
        // A linear congruential step that wraps modulo 2^32. The top 24 bits divided by 2^24 lie
        // in [0, 1), so the radius lies in [0.3, 1). With evenly spaced angles each ray from the
        // origin meets the boundary once, so the polygon stays simple and counter-clockwise.
        s = s * 1664525u + 1013904223u;
        double r = 0.3 + 0.7 * (s >> 8) / 16777216.0;
        double a = 2 * kPi * i / n;
        xy.push_back(r * std::cos(a));
        xy.push_back(r * std::sin(a));
    }
    return polygon_2d(xy);
}

// A comb: teeth pointing up from a bar.
TMesh comb(uint32_t teeth)
{
    // The bar runs left to right along y = 0, then the teeth are added from the rightmost one
    // leftwards. Each tooth goes up at x = 2t + 1.6, across at y = 4 and down at x = 2t + 0.4. The
    // stretches along y = 1 between teeth come from joining consecutive teeth, and the last corner
    // (0.4, 1) closes back to (0, 0). That gives 2 + 4 teeth corners.
    std::vector<double> xy = {0, 0, 2.0 * teeth, 0};
    for (uint32_t t = teeth; t-- > 0;) {
        xy.insert(xy.end(), {2.0 * t + 1.6, 1, 2.0 * t + 1.6, 4, 2.0 * t + 0.4, 4, 2.0 * t + 0.4,
                             1});
    }
    return polygon_2d(xy);
}

// A square with extra corners along its sides (collinear runs).
TMesh square_with_side_points(uint32_t per_side)
{
    std::vector<double> xy;
    const double corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Each side adds its start corner and per_side points on the way, but not its far corner,
    // which the next side adds; this gives 4 (per_side + 1) corners. With one point per side that
    // is 8 corners, where each midpoint is a straight angle.
    for (int s = 0; s < 4; s++)
        for (uint32_t k = 0; k <= per_side; k++) {
            double t = (double)k / (per_side + 1);
            const double* a = corner[s];
            const double* b = corner[(s + 1) % 4];
            xy.push_back(a[0] + t * (b[0] - a[0]));
            xy.push_back(a[1] + t * (b[1] - a[1]));
        }
    return polygon_2d(xy);
}

// A spiral band: a long polygon that winds round twice, every ear narrow.
TMesh spiral(uint32_t steps)
{
    std::vector<double> outer, inner;
    for (uint32_t i = 0; i <= steps; i++) {
        // The angle runs to 4 pi, two turns, while the radius grows by pi each turn. That is far
        // more than the band's width of 0.8, so the turns never touch.
        double a = 4 * kPi * i / steps, r = 1 + 0.5 * a;
        outer.push_back(r * std::cos(a));
        outer.push_back(r * std::sin(a));
        inner.push_back((r - 0.8) * std::cos(a));
        inner.push_back((r - 0.8) * std::sin(a));
    }
    std::vector<double> xy = outer;
    // The inner rail is appended back to front, pair by pair, so the loop goes out along the outer
    // rail and returns along the inner one; i counts down in steps of 2 and stops at 0 without
    // wrapping.
    for (size_t i = inner.size(); i >= 2; i -= 2) {
        xy.push_back(inner[i - 2]);
        xy.push_back(inner[i - 1]);
    }
    return polygon_2d(xy);
}

// A polygon of n corners that runs round the unit square again and again.
TMesh cycling_square(uint32_t n)
{
    TMesh m;
    m.add_vertex(0, 0, 0);
    m.add_vertex(1, 0, 0);
    m.add_vertex(1, 1, 0);
    m.add_vertex(0, 1, 0);
    std::vector<uint32_t> loop;
    for (uint32_t i = 0; i < n; i++)
        loop.push_back(i % 4);
    m.add_polygon(loop);
    return m;
}

// Twice the signed area from the cross terms of consecutive corners in x and y only, halved; it is
// positive for a counter-clockwise loop.
double shoelace(const TMesh& m)
{
    auto loop = t_polygons(m)[0];
    double a = 0;
    for (size_t i = 0; i < loop.size(); i++) {
        const double* p = &m.pos[3 * loop[i]];
        const double* q = &m.pos[3 * loop[(i + 1) % loop.size()]];
        a += p[0] * q[1] - q[0] * p[1];
    }
    return a / 2;
}

double signed_area(const TMesh& m, const uint32_t* tri)
{
    const double* a = &m.pos[3 * tri[0]];
    const double* b = &m.pos[3 * tri[1]];
    const double* c = &m.pos[3 * tri[2]];
    // Half the z component of (b - a) x (c - a), positive when a, b, c turn counter-clockwise in
    // the xy plane.
    return ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2;
}

// The next corner inside the same triangle of three: 3 goes to 4, 4 to 5, and 5 back to 3.
uint32_t next3(uint32_t c) { return c - c % 3 + (c % 3 + 1) % 3; }

// Every corner names a vertex of the table, and every partner (base 0) is
// the corner that runs the same edge the other way and names it back.
void expect_partners_twinned(const TMesh& m, const Result& r)
{
    // Partners are taken without any base here, so callers must triangulate with base 0. Corner
    // c's edge runs refs[c] to refs[next3(c)]; its partner's edge must run back from
    // refs[next3(c)] to refs[c] and must name c in return.
    for (uint32_t c = 0; c < r.corners; c++) {
        EXPECT_LT(r.refs[c], m.vertex_count());
        if (r.partners[c] == kNone)
            continue;
        uint32_t p = r.partners[c];
        ASSERT_LT(p, r.corners);
        EXPECT_EQ(r.partners[p], c);
        EXPECT_EQ(r.refs[p], r.refs[next3(c)]);
        EXPECT_EQ(r.refs[next3(p)], r.refs[c]);
    }
}

// Every triangulation of a simple counter-clockwise polygon in z = 0.
void expect_sound_triangulation(const TMesh& m, const Result& r, uint32_t first_source,
                                uint32_t base)
{
    uint32_t n = m.ref_count();
    auto loop = t_polygons(m)[0];
    // Every triangle must be kept, and each must have positive area, so the mesh passed in must
    // lie counter-clockwise in z = 0; that is why the turned-polygon test checks against its flat
    // copy.
    ASSERT_EQ(r.corners, 3 * (n - 2));
    double sum = 0;
    for (uint32_t t = 0; t < r.corners; t += 3) {
        double a = signed_area(m, &r.refs[t]);
        EXPECT_GT(a, 0) << "flipped or degenerate triangle at " << t;
        sum += a;
    }
    // The tolerance is relative to the polygon's area, plus a tiny absolute term so that a
    // near-zero area need not match exactly.
    EXPECT_NEAR(sum, shoelace(m), 1e-9 * std::fabs(shoelace(m)) + 1e-12);

    uint32_t inner = 0;
    for (uint32_t c = 0; c < r.corners; c++) {
        // The source names the reference the corner stands for.
        uint32_t pos = r.sources[c] - first_source;
        ASSERT_LT(pos, n);
        EXPECT_EQ(loop[pos], r.refs[c]);
        // If the next corner of the triangle is also the next reference of the loop, the corner's
        // edge is a boundary edge of the polygon.
        bool outer = loop[(pos + 1) % n] == r.refs[next3(c)];
        if (outer) {
            EXPECT_EQ(r.partners[c], kNone) << "outer edge with a partner at " << c;
            continue;
        }
        // An inner edge: its partner runs the same two vertices the other way.
        ASSERT_NE(r.partners[c], kNone) << "inner edge without partner at " << c;
        uint32_t p = r.partners[c] - base;
        ASSERT_LT(p, r.corners);
        EXPECT_EQ(r.partners[p], c + base);
        EXPECT_EQ(r.refs[p], r.refs[next3(c)]);
        EXPECT_EQ(r.refs[next3(p)], r.refs[c]);
        inner++;
    }
    // A triangulated n-gon has n - 3 diagonals, each seen by two corners; a pentagon gives 2
    // diagonals and 4 inner corners.
    EXPECT_EQ(inner, 2 * (n - 3));
}

TEST(Triangulate, SimplePolygonsGiveSoundTriangulations)
{
    struct Case {
        const char* name;
        TMesh polygon;
    };
    const Case cases[] = {
        {"convex pentagon", t_mesh_ngon_cap(5)},
        {"convex 12-gon", t_mesh_ngon_cap(12)},
        {"convex 200-gon", t_mesh_ngon_cap(200)},
        {"L shape", polygon_2d({0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2})},
        {"arrow with one reflex corner", polygon_2d({0, 0, 1, 0.4, 2, 0, 1, 2})},
        {"star of 5", star(5, 0.4)},
        {"thin star of 40", star(40, 0.1)},
        {"ragged 150", ragged(150, 7)},
        {"comb of 12 teeth", comb(12)},
        {"spiral band", spiral(120)},
        {"square with 1 point per side", square_with_side_points(1)},
        {"square with 5 points per side", square_with_side_points(5)},
        {"collinear run into a reflex corner", polygon_2d({0, 0, 1, 0, 2, 0, 3, 0, 3, 3, 1.5, 1, 0,
                                                           3})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = triangulate(c.polygon, 100, 7);
        expect_sound_triangulation(c.polygon, r, 100, 7);
    }
}

TEST(Triangulate, PolygonsTurnedIntoSpace)
{
    // The ear tests work in 3D: a polygon turned out of the plane still
    // triangulates soundly, judged on its flat original.
    const TMesh flats[] = {ragged(60, 3), comb(5), star(9, 0.3)};
    for (const TMesh& flat : flats) {
        // The triangles of the turned copy are checked against the flat one, because signed_area
        // and shoelace read only x and y. The check relies on the turned copy keeping the flat
        // copy's vertex numbering.
        TMesh turned = t_rotate(t_rotate(flat, 0, 0.7), 1, -1.9);
        Result r = triangulate(turned, 0, 0);
        expect_sound_triangulation(flat, r, 0, 0);
    }
}

TEST(Triangulate, SmallCounts)
{
    // Three references come back as they are, the last one uncomplemented,
    // even when the triangle is degenerate.
    TMesh line = polygon_2d({0, 0, 1, 0, 2, 0});
    // With first_source 40 the three sources come back as 40, 41 and 42, one per loop position.
    // The last output reference is 2, although the polygon stores that reference complemented.
    Result r = triangulate(line, 40);
    ASSERT_EQ(r.corners, 3u);
    EXPECT_EQ(r.refs[0], 0u);
    EXPECT_EQ(r.refs[2], 2u);
    EXPECT_EQ(r.sources[0], 40u);
    EXPECT_EQ(r.sources[2], 42u);
    EXPECT_EQ(r.partners[0], kNone);

    // Fewer than three references give nothing.
    int32_t refs[2] = {0, ~1};
    uint32_t out[3], src[3];
    double pos[6] = {0, 0, 0, 1, 0, 0};
    EXPECT_EQ(mv_triangulate_polygon(refs, out, src, 0, nullptr, 0, 2, pos, 2), 0u);
    EXPECT_EQ(mv_triangulate_polygon(refs, out, src, 0, nullptr, 0, 0, pos, 2), 0u);
}

TEST(Triangulate, AllCornersOnOneLineGiveNoTriangle)
{
    // The strict pass finds only degenerate ears and gives up; the relaxed
    // pass starts again, and every triangle it makes is dropped.
    TMesh line = polygon_2d({0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 2.5, 0});
    // The corner at 2.5 lies back on the same line, so every candidate ear has zero area.
    Result r = triangulate(line);
    EXPECT_EQ(r.corners, 0u);
    // This loops over the whole room, not just the returned corners, so no partner slot may have
    // been written even by a triangle that was later dropped.
    for (uint32_t p : r.partners)
        EXPECT_EQ(p, kNone);
}

TEST(Triangulate, ReferencesOutsideTheTableDropTheirTrianglesOnly)
{
    // Triangles with a reference outside the table are dropped; each leaves
    // an edge without a twin, and no partner may then name an edge that does
    // not run the other way. With the reference at 3 bad: the thin spike
    // 0 1 2 is clipped first and corner 0's new edge 0-2 gets a partner; the
    // ears 0 2 3 and 0 3 4 are dropped; corner 0 must not carry that partner
    // over to its edge 0-4.
    TMesh spikes = polygon_2d({0, 0, 0.25, -4, 0.5, 0, 0.2, 0.5, -0.6, 0.3, -3, 2, -3, -6});
    for (uint32_t bad = 0; bad < spikes.ref_count(); bad++) {
        SCOPED_TRACE(bad);
        TMesh m = spikes;
        // The bad reference goes out of the table at 1000; in the last position it has to be
        // stored complemented, so that it still marks the end of the loop.
        m.refs[bad] = bad + 1 == m.ref_count() ? ~1000 : 1000;
        Result r = triangulate(m, 0, 0);
        // Dropped triangles make fewer corners, so only the upper bound and the twinning of
        // partners can be checked.
        EXPECT_LE(r.corners, 3 * (m.ref_count() - 2));
        expect_partners_twinned(m, r);
    }
}

TEST(Triangulate, NoPartnerArrayForTheDisplay)
{
    TMesh m = star(6, 0.5);
    std::vector<uint32_t> refs(3 * 10), src(3 * 10);
    // A 6-point star has 12 corners, so 10 triangles or 30 corners are expected, which is exactly
    // the room given.
    EXPECT_EQ(mv_triangulate_polygon(m.refs.data(), refs.data(), src.data(), 0, nullptr, 0, 12,
                                     m.pos.data(), m.vertex_count()),
              30u);
}

TEST(Triangulate, HugePolygonsFinish)
{
    // Thousands of corners take the allocated node array (see
    // bench/core_import_bench.cpp for the figures).
    struct Case {
        const char* name;
        TMesh polygon;
    };
    const Case cases[] = {{"convex 5000-gon", t_mesh_ngon_cap(5000)},
                          {"ragged 5000-gon", ragged(5000, 11)},
                          {"star of 2500 points", star(2500, 0.5)},
                          {"comb of 1500 teeth", comb(1500)},
                          {"spiral of 3000 steps", spiral(3000)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = triangulate(c.polygon, 0, 0);
        expect_sound_triangulation(c.polygon, r, 0, 0);
    }

    // A face that runs round the same four vertices a hundred thousand
    // times ends too, with every inner edge paired.
    TMesh cycling = cycling_square(100000);
    Result r = triangulate(cycling, 0, 0);
    // Each of the 99998 triangles must be kept even though they all reuse four vertices; since the
    // loop is not simple, only twinning is checked.
    EXPECT_EQ(r.corners, 3u * (100000 - 2));
    expect_partners_twinned(cycling, r);
}

// ---------------------------------------------------------------------------
// The same clipping with every ear scored again after every clip, as plainly
// as it can be written, to hold the incremental scoring to.

struct RefNode {
    // Vertex is the plain table index and source is the node's position in the original loop.
    // Partner is the output corner that runs the other way along the edge from this node to its
    // next node; it is still waiting for its twin.
    uint32_t vertex, source, partner;
    double score;
    int ear_class;
};

const double* at(const double* v, uint32_t i) { return &v[3 * i]; }
// Scores the ear made of nodes i, i + 1, i + 2; clipping it removes node i + 1. The lowest ear
// class wins, and within a class the highest score. For the counter-clockwise unit square, the ear
// at node 0 ends in class 0 with score min(1, 1) / sqrt(2), about 0.707.
void ref_score(std::vector<RefNode>& loop, uint32_t i, const double* v, const double* normal,
               bool strict)
{
    uint32_t k = (uint32_t)loop.size();
    const double* a = at(v, loop[i].vertex);
    const double* b = at(v, loop[(i + 1) % k].vertex);
    const double* c = at(v, loop[(i + 2) % k].vertex);
    double m[3];
    if (strict) {
        uint32_t idx[3] = {loop[i].vertex, loop[(i + 1) % k].vertex, loop[(i + 2) % k].vertex};
        // Passes the largest possible vertex count as the bound. An ear this rejects gets class 5,
        // and if every ear gets class 5 the strict pass gives up.
        if (!mv_triangle_is_valid(v, idx, 0xFFFFFFFF)) {
            loop[i].ear_class = 5;
            loop[i].score = 0;
            return;
        }
        // The strict pass measures against the polygon normal reversed; the relaxed pass instead
        // uses the ear's own normal, (a - c) x (b - c).
        for (int q = 0; q < 3; q++)
            m[q] = -normal[q];
    } else {
        double x[3], y[3];
        mv_sub3(x, a, c);
        mv_sub3(y, b, c);
        mv_cross3(m, x, y);
        mv_normalize3(m);
    }
    double d[3], eab[3], ebc[3], eca[3];
    // Each edge direction is crossed with m. A node p lies in the wedge at b when p - b has a
    // non-negative dot with both eab and ebc. The dot h of a - p with eca is at most 0 when p is
    // on b's side of c-a.
    mv_sub3(d, a, b);
    mv_cross3(eab, d, m);
    mv_sub3(d, b, c);
    mv_cross3(ebc, d, m);
    mv_sub3(d, c, a);
    mv_cross3(eca, d, m);
    int cls = 0;
    double score = 1.0;
    // Only nodes outside the ear are tested, the k - 3 nodes from i + 3 onward.
    for (uint32_t s = 3; s < k; s++) {
        const double* p = at(v, loop[(i + s) % k].vertex);
        double pb[3], ap[3], pa[3];
        mv_sub3(pb, p, b);
        mv_sub3(ap, a, p);
        mv_sub3(pa, p, a);
        double h = mv_dot3(ap, eca);
        if (strict) {
            if (mv_dot3(pb, eab) >= 0 && mv_dot3(pb, ebc) >= 0) {
                // A wedge node on b's side of c-a lies in or on the ear and blocks it with class
                // 4. The score is that node's offset along m; a negative offset is shrunk to a
                // tenth and made positive, and the largest such value over all blocking nodes is
                // kept.
                if (h <= 0) {
                    double sc = mv_dot3(pa, m);
                    if (sc < 0)
                        sc = -0.1 * sc;
                    if (cls < 4 || sc > score) {
                        score = sc;
                        cls = 4;
                    }
                } else if (cls == 0 && h < score) {
                    score = h;
                }
            }
        } else {
            // In the relaxed pass the wedge test is strict. A node on b's side of c-a but outside
            // the wedge lowers the ear to class 2, unless the ear is already blocked; wedge nodes
            // beyond c-a still narrow the score of any ear that is not blocked.
            bool wedge = mv_dot3(pb, eab) > 0 && mv_dot3(pb, ebc) > 0;
            if (h <= 0) {
                if (wedge) {
                    double sc = mv_dot3(pa, m);
                    if (sc < 0)
                        sc = -0.1 * sc;
                    if (cls < 4) {
                        score = sc;
                        cls = 4;
                    } else if (sc > score) {
                        score = sc;
                    }
                } else if (cls != 4) {
                    cls = 2;
                }
            } else if (cls != 4 && wedge && h < score) {
                score = h;
            }
        }
    }
    if (cls == 0) {
        double ba[3], ca[3];
        mv_sub3(ba, b, a);
        mv_sub3(ca, c, a);
        // b's own height over c-a also caps the score. The score starts at 1.0, so the value is
        // min(1, |c - a| times b's distance) divided by |c - a|. For the square's ear that is
        // min(1, 1) / sqrt(2).
        double vv = mv_dot3(ba, eca);
        if (vv < score)
            score = vv;
        double len = std::sqrt(mv_dot3(ca, ca));
        // When coordinate products overflow, the length can come out NaN; the score is then left
        // undivided.
        if (!std::isnan(len))
            score /= len;
        if (!strict) {
            double uab[3], ubc[3], uca[3];
            mv_sub3(uab, a, b);
            mv_normalize3(uab);
            mv_sub3(ubc, b, c);
            mv_normalize3(ubc);
            mv_sub3(uca, c, a);
            mv_normalize3(uca);
            // The relaxed pass also caps the score by the absolute cosines between c-a and each of
            // the other two sides.
            double x = std::fabs(mv_dot3(uab, uca)), y = std::fabs(mv_dot3(ubc, uca));
            if (x < score)
                score = x;
            if (y < score)
                score = y;
        }
    }
    loop[i].ear_class = cls;
    loop[i].score = score;
}

// The loop is rebuilt from the stored references, with the last one complemented back and each
// source set to its loop position. Every round rescores every node and clips the best ear, with
// ties going to the lowest index. The function returns the number of corners kept, or 0 once only
// class-5 ears remain.
uint32_t ref_clip(const TMesh& m, Result& r, const double* normal, bool strict)
{
    const double* v = m.pos.data();
    std::vector<RefNode> loop;
    uint32_t n = m.ref_count();
    for (uint32_t i = 0; i < n; i++)
        loop.push_back({i + 1 == n ? ~(uint32_t)m.refs[i] : (uint32_t)m.refs[i], i, kNone, 0, 0});
    uint32_t o = 0;
    auto valid = [&](uint32_t t) { return mv_triangle_is_valid(v, &r.refs[t], m.vertex_count()); };
    while (loop.size() > 3) {
        uint32_t k = (uint32_t)loop.size();
        for (uint32_t i = 0; i < k; i++)
            ref_score(loop, i, v, normal, strict);
        uint32_t best = 0;
        for (uint32_t i = 1; i < k; i++)
            if (loop[i].ear_class < loop[best].ear_class ||
                (loop[i].ear_class == loop[best].ear_class && loop[i].score > loop[best].score))
                best = i;
        if (loop[best].ear_class == 5)
            return 0;
        RefNode& a = loop[best];
        RefNode& b = loop[(best + 1) % k];
        RefNode& c = loop[(best + 2) % k];
        r.refs[o] = a.vertex;
        r.refs[o + 1] = b.vertex;
        r.refs[o + 2] = c.vertex;
        // Only a valid triangle is kept. It twins the pending partners of a's and b's edges with
        // its corners o and o + 1, and leaves corner o + 2, which runs c to a, waiting for the new
        // edge a-c. An invalid triangle leaves o where it is, so the next clip overwrites it, and
        // a's pending partner is cleared because no corner lies behind a-c.
        if (valid(o)) {
            if (a.partner != kNone) {
                r.partners[a.partner] = o;
                r.partners[o] = a.partner;
            }
            if (b.partner != kNone) {
                r.partners[b.partner] = o + 1;
                r.partners[o + 1] = b.partner;
            }
            a.partner = o + 2;
            r.sources[o] = a.source;
            r.sources[o + 1] = b.source;
            r.sources[o + 2] = c.source;
            o += 3;
        } else {
            a.partner = kNone;
        }
        // Node b is erased only after a, b and c have been used, since the erase moves the nodes
        // those references point into.
        loop.erase(loop.begin() + (best + 1) % k);
    }
    for (uint32_t j = 0; j < 3; j++)
        r.refs[o + j] = loop[j].vertex;
    if (valid(o)) {
        for (uint32_t j = 0; j < 3; j++) {
            if (loop[j].partner != kNone) {
                r.partners[loop[j].partner] = o + j;
                r.partners[o + j] = loop[j].partner;
            }
            r.sources[o + j] = loop[j].source;
        }
        o += 3;
    }
    return o;
}

// Builds the plane from three spread corners: a is the corner farthest from the centroid, b the
// one farthest from a, and e the one farthest from line a-b, with ties going to the lowest index.
void ref_normal(const TMesh& m, double* normal)
{
    const double* v = m.pos.data();
    uint32_t n = m.ref_count();
    std::vector<uint32_t> loop;
    for (uint32_t i = 0; i < n; i++)
        loop.push_back(i + 1 == n ? ~(uint32_t)m.refs[i] : (uint32_t)m.refs[i]);
    double centre[3] = {0, 0, 0};
    for (uint32_t x : loop)
        for (int k = 0; k < 3; k++)
            centre[k] += at(v, x)[k] / n;
    auto farthest = [&](const double* p) {
        uint32_t best = 0;
        double d[3];
        mv_sub3(d, at(v, loop[0]), p);
        double bd = mv_dot3(d, d);
        for (uint32_t i = 1; i < n; i++) {
            mv_sub3(d, at(v, loop[i]), p);
            if (mv_dot3(d, d) > bd) {
                bd = mv_dot3(d, d);
                best = i;
            }
        }
        return best;
    };
    uint32_t ia = farthest(centre);
    const double* a = at(v, loop[ia]);
    uint32_t ib = farthest(a);
    const double* b = at(v, loop[ib]);
    double u[3];
    mv_sub3(u, a, b);
    mv_normalize3(u);
    uint32_t ie = 0;
    double best = -1;
    for (uint32_t i = 0; i < n; i++) {
        double w[3];
        mv_sub3(w, at(v, loop[i]), a);
        double al = mv_dot3(w, u);
        for (int k = 0; k < 3; k++)
            w[k] -= u[k] * al;
        if (mv_dot3(w, w) > best) {
            best = mv_dot3(w, w);
            ie = i;
        }
    }
    const double* e = at(v, loop[ie]);
    double x[3], y[3];
    // True when the loop, going forward from a, meets b before e. In each branch the normal is
    // (first - middle) x (last - middle), taken in loop order. For the counter-clockwise unit
    // square the order is a, e, b, and the normal comes out as (0, 0, -1).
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

Result ref_triangulate(const TMesh& m)
{
    uint32_t n = m.ref_count();
    Result r{std::vector<uint32_t>(3 * (n - 2), kNone), std::vector<uint32_t>(3 * (n - 2), kNone),
             std::vector<uint32_t>(3 * (n - 2), kNone), 0};
    double normal[3];
    ref_normal(m, normal);
    r.corners = ref_clip(m, r, normal, true);
    // Zero also results when the strict pass dropped every triangle. The relaxed pass starts over
    // from the full loop, so partners written by the failed pass are cleared first.
    if (r.corners == 0) {
        std::fill(r.partners.begin(), r.partners.end(), kNone);
        r.corners = ref_clip(m, r, normal, false);
    }
    return r;
}

TEST(Triangulate, SameTrianglesAsScoringEveryEarAfterEveryClip)
{
    // Bent and noisy polygons too: on them ears are blocked, narrowed by
    // nodes far from the clip, or scored against their own normals.
    TMesh bumpy = ragged(90, 5);
    for (uint32_t v = 0; v < bumpy.vertex_count(); v++)
        bumpy.pos[3 * v + 2] = 0.3 * std::sin(7.0 * v);
    TMesh tilted_bumpy = ragged(200, 8);
    for (uint32_t v = 0; v < tilted_bumpy.vertex_count(); v++)
        tilted_bumpy.pos[3 * v + 2] = 0.05 * std::sin(13.0 * v);
    tilted_bumpy = t_rotate(t_rotate(tilted_bumpy, 0, 0.9), 1, 0.4);
    TMesh twice_ragged = ragged(70, 4);
    std::vector<uint32_t> twice;
    for (uint32_t k = 0; k < 2; k++)
        for (uint32_t v = 0; v < twice_ragged.vertex_count(); v++)
            twice.push_back(v);
    twice_ragged.refs.clear();
    twice_ragged.add_polygon(twice);
    TMesh huge = ragged(80, 2);
    for (double& x : huge.pos)
        x *= 1e120;
    TMesh overflowing = t_rotate(bumpy, 0, 0.3);
    for (double& x : overflowing.pos)
        x *= 1e160;
    TMesh saddle = t_mesh_ngon_cap(40);
    for (uint32_t v = 0; v < saddle.vertex_count(); v++)
        saddle.pos[3 * v + 2] = saddle.pos[3 * v] * saddle.pos[3 * v + 1] * 3;
    struct Case {
        const char* name;
        TMesh polygon;
    };
    const Case cases[] = {
        {"ragged 300", ragged(300, 1)},    {"ragged 64", ragged(64, 99)},
        {"comb", comb(20)},                {"spiral", spiral(80)},
        {"star", star(50, 0.2)},           {"square with side points", square_with_side_points(7)},
        {"bumpy", bumpy},                  {"saddle", saddle},
        {"convex 101-gon", t_mesh_ngon_cap(101)},
        {"line", polygon_2d({0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 2.5, 0})},
        {"convex 300-gon", t_mesh_ngon_cap(300)},
        {"thin star", star(120, 0.05)},
        {"tilted bumpy", tilted_bumpy},
        {"corners on one position", polygon_2d({0, 0, 2, 1, 4, 0, 4, 2, 2, 1, 0, 2, 1, 1.5, 2, 1,
                                                3, 1.5, 3, 0.5})},
        {"running round a square", cycling_square(60)},
        {"runs twice round a ragged loop", twice_ragged},
        {"coordinates too large for the plane search", huge},
        {"coordinates whose products overflow", overflowing},
        {"folded back", polygon_2d({0, 0, 3, 0, 3, 1, 1, 1, 1, 0.5, 2, 0.5, 2, 0.2, 0.5, 0.2, 0.5,
                                    2, 0, 2})},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Faces that come back to their vertices: the same positions stand in
    // an ear and beyond it, and leave the loop one by one.
    for (uint32_t n = 5; n <= 13; n++)
        all.push_back({"running round a square again", cycling_square(n)});
    for (uint32_t rounds = 2; rounds <= 3; rounds++)
        for (uint32_t seed = 1; seed <= 6; seed++) {
            // Loops of 5, 6 or 7 corners traversed two or three times, so each vertex stands at
            // several loop positions.
            TMesh m = ragged(5 + seed % 3, seed);
            std::vector<uint32_t> loop;
            for (uint32_t k = 0; k < rounds; k++)
                for (uint32_t v = 0; v < m.vertex_count(); v++)
                    loop.push_back(v);
            m.refs.clear();
            m.add_polygon(loop);
            all.push_back({"running round a ragged loop again", m});
        }
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        Result want = ref_triangulate(c.polygon);
        // Sources and partners are compared raw, so the triangulator gets first_source 0 and base
        // 0, like the plain version.
        Result got = triangulate(c.polygon, 0, 0);
        ASSERT_EQ(got.corners, want.corners);
        for (uint32_t i = 0; i < got.corners; i++) {
            EXPECT_EQ(got.refs[i], want.refs[i]) << i;
            EXPECT_EQ(got.sources[i], want.sources[i]) << i;
            EXPECT_EQ(got.partners[i], want.partners[i]) << i;
        }
    }
}

} // namespace
