// The surface score (hard-surface meshes keep the classifier's seams, smooth
// quad meshes are handed whole to the soft stages, meshes without quads are
// never touched) and "Analysis reduce" (parallel fill, cluster choice,
// cleanup of the temporary class 14).
#include "tests/core/shape_scene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr uint8_t k5 = 5, k6 = 6, k14 = 14;

// Corner k (0 bottom, 1 right, 2 top, 3 left) of quad (i, j) of t_mesh_grid(n, m).
uint32_t grid_corner(uint32_t n, uint32_t i, uint32_t j, uint32_t k)
{
    return 4 * (j * n + i) + k;
}

void set_edge(ShapeScene& s, uint32_t c, uint8_t k)
{
    s.classes[c] = (MvEdgeClass)k;
    if (s.adjacency[c] != MV_LINK_OPEN)
        s.classes[s.adjacency[c]] = (MvEdgeClass)k;
}

double score(ShapeScene& s)
{
    return mv_analysys_surface_score(s.m(), s.records, s.lengths, s.normals, s.adjacency.data());
}

TEST(MvSurfaceScore, HardSurfaceKeepsItsSeams)
{
    // Twelve right angles over 24 corners, six axis-aligned normals, longest
    // edge 1: 5 - 1 + 20 = 24, halved because the cube has no triangles.
    ShapeScene s(t_mesh_cube());
    s.cut(0);
    std::vector<uint32_t> before(s.adjacency.begin(), s.adjacency.end());
    EXPECT_NEAR(score(s), 12.0, 1e-9);
    EXPECT_EQ(t_link_values(s.adjacency), before);
    for (uint32_t p = 0; p < s.count(); p++)
        EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::unclassified);
}

TEST(MvSurfaceScore, SmoothQuadMeshBecomesOneSoftSurface)
{
    // No right angles, no coplanar neighbours, no axis-aligned normal.
    TMesh torus = t_rotate(t_rotate(t_rotate(t_mesh_torus(16, 8), 0, 0.3), 1, 0.5), 2, 0.7);
    ShapeScene s(torus);
    for (uint32_t c = 0; c < s.total(); c += 3)
        s.cut(c);
    EXPECT_LT(score(s), 1.0);
    for (uint32_t p = 0; p < s.count(); p++)
        EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::soft) << p;
    EXPECT_EQ(t_link_values(s.adjacency),
              std::vector<uint32_t>(s.m()->neighbour, s.m()->neighbour + s.total()));
}

TEST(MvSurfaceScore, MeshWithoutQuadsIsNeverUndone)
{
    // A smooth triangle mesh would score below 1 if c5 / Q were read as 0.
    ShapeScene s(t_mesh_icosphere(2));
    ASSERT_EQ(s.m()->quad_corners, 0u);
    for (uint32_t c = 0; c < s.total(); c += 2)
        s.cut(c);
    std::vector<uint32_t> before(s.adjacency.begin(), s.adjacency.end());
    double result = score(s);
    EXPECT_TRUE(std::isinf(result) && result > 0);
    EXPECT_EQ(t_link_values(s.adjacency), before);
    for (uint32_t p = 0; p < s.count(); p++)
        EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::unclassified);
}

// A strip of unit quads swept along y, each turned against the one before by
// the angle whose cosine is given (so that the cosine between neighbouring
// normals is exactly that), scaled, then turned away from every axis unless
// `tilt` is given: then the flat strip is turned about y by that angle only.
TMesh hinged_strip(const std::vector<double>& cosines, double scale, double tilt = NAN)
{
    std::vector<double> profile = {0, 0};
    double heading = 0;
    for (size_t i = 0; i <= cosines.size(); i++) {
        if (i > 0)
            heading += std::acos(cosines[i - 1]);
        profile.push_back(profile[2 * i] + std::cos(heading));
        profile.push_back(profile[2 * i + 1] + std::sin(heading));
    }
    TMesh strip = t_scale(t_mesh_extrude(profile, 1, 1), scale, scale, scale);
    if (!std::isnan(tilt))
        return t_rotate(strip, 1, tilt);
    return t_rotate(t_rotate(t_rotate(strip, 0, 0.3), 1, 0.5), 2, 0.7);
}

TEST(MvSurfaceScore, EachTermAtItsLimit)
{
    // Three quads (N = Q = 12, P = 3, no triangle: the score is halved).
    // The middle quad is open on its two profile edges (B = 2, 5 B = 10),
    // the longest edge is 1 everywhere, so the score is
    //   (10 r / 12 + 9 + 4 max(0, (2 c5 - c4) / 12) + 16 c5 / 12 + 20 A / 3) / 2.
    // Two quads (N = Q = 8, no border strip) scaled by s, flat:
    //   (-s + 4 / 8 + 16 / 8) / 2, which crosses 1.0 at s = 0.5.
    const double tilt_in = std::acos(std::sqrt(0.9995)), tilt_out = std::acos(std::sqrt(0.9985));
    struct Case {
        const char* name;
        std::vector<double> cosines;
        double scale;
        double tilt;
        double score;
    };
    const Case cases[] = {
        {"two bends of 60 degrees", {0.5, 0.5}, 1, NAN, 4.5},
        {"a bend whose cosine is just inside 0.1: a right angle", {0.0995, 0.5}, 1, NAN,
         (10.0 / 12 + 9) / 2},
        {"a bend whose cosine is just outside 0.1", {0.1005, 0.5}, 1, NAN, 4.5},
        {"two joins within 1e-5 of flat", {1, 1 - 5e-6}, 1, NAN, (9 + 8.0 / 12 + 32.0 / 12) / 2},
        {"one join within 1e-4 only", {1, 1 - 5e-5}, 1, NAN, (9 + 16.0 / 12) / 2},
        {"one join just beyond 1e-4", {1, 1 - 1.5e-4}, 1, NAN, (9 + 4.0 / 12 + 16.0 / 12) / 2},
        {"normals with a component squared just above 0.999", {1, 1}, 1, tilt_in,
         (9 + 8.0 / 12 + 32.0 / 12 + 20) / 2},
        {"normals with a component squared just below 0.999", {1, 1}, 1, tilt_out,
         (9 + 8.0 / 12 + 32.0 / 12) / 2},
        {"score just above 1: the seams stay", {1}, 0.49, NAN, 1.005},
        {"score just below 1: one soft surface", {1}, 0.51, NAN, 0.995},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ShapeScene s(hinged_strip(k.cosines, k.scale, k.tilt));
        s.cut_all();
        EXPECT_NEAR(score(s), k.score, 1e-6);
        const bool undone = k.score < 1.0;
        for (uint32_t p = 0; p < s.count(); p++)
            EXPECT_EQ(s.records[p].polygon_class == MvPolygonClass::soft, undone) << p;
        EXPECT_EQ(s.adjacency[1] != MV_LINK_OPEN, undone);
    }
}

// Quads in a row with two triangles apart, all flat in z = 0. The score is
// halved while the triangles' corners times 128 stay below the quads'
// corners: with 2 triangles (6 corners) from 193 quads (772 corners) on.
// A row of n unit quads: its n - 2 inner quads are open strips (5 B =
// 10 (n - 2)), the n - 1 joins between quads and the triangles' diagonal are
// flat, every normal lies along z, the longest edge is 1 in a quad and the
// diagonal in a triangle; scaled by s.
TEST(MvSurfaceScore, FewTrianglesHalveTheScore)
{
    struct Case {
        const char* name;
        uint32_t quads;
        double scale;
        bool halved;
    };
    const Case cases[] = {{"192 quads, 2 triangles", 192, 1, false},
                          {"193 quads, 2 triangles", 193, 1, true},
                          {"4 quads, 2 triangles, edges below 0.001", 4, 1e-4, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ShapeScene s(t_scale(t_concat(t_mesh_grid(k.quads, 1),
                                      t_translate(t_mesh_square_split(), -5, 0, 0)),
                             k.scale, k.scale, k.scale));
        ASSERT_EQ(s.m()->triangle_corners, 6u);
        const double n = k.quads, corners = 4 * n + 6, polygons = n + 2, flat = n;
        double expected = 10 * (n - 2) * k.scale -
                          k.scale * (n + 2 * std::sqrt(2.0)) / polygons +
                          4 * flat / corners + 16 * flat / (4 * n) + 20;
        if (k.halved)
            expected /= 2;
        EXPECT_NEAR(score(s), expected, 1e-9);
    }
}

TEST(MvReduceMerge, MiddleOfThreeParallelEdgesIsFilled)
{
    // Quads 0 and 1 of a 3 x 1 strip: left edge of quad 0 and right edge of
    // quad 1 carry the class, the edge they share gets it unless it holds a
    // class of its own.
    struct Case {
        const char* name;
        uint8_t outer;
        uint8_t middle;
        uint8_t expected;
    };
    const Case cases[] = {{"plain", k5, 0, k5},          {"arc", k5, 1, k5},
                          {"weak of the same kind", k5, 3, k5},
                          {"weak of the other kind", k5, 4, 4},
                          {"class 6 over its weak 4", k6, 4, k6},
                          {"another hard class", k5, 6, 6},
                          {"mirror line", k6, 7, 7}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ShapeScene s(t_mesh_grid(3, 1));
        set_edge(s, grid_corner(3, 0, 0, 3), k.outer);
        set_edge(s, grid_corner(3, 1, 0, 1), k.outer);
        uint32_t middle = grid_corner(3, 0, 0, 1);
        set_edge(s, middle, k.middle);
        mv_analysys_reduce_merge(s.m(), s.adjacency.data(), s.classes.data());
        EXPECT_EQ(s.edge_class(middle), k.expected);
        EXPECT_EQ(s.edge_class(s.adjacency[middle]), k.expected);
    }
}

TEST(MvReduceMerge, TriangleAcrossIsNoQuad)
{
    // A quad whose right edge borders a triangle: the quad rule for the
    // "opposite" corner would land on another triangle's corner. Every
    // triangle corner but the linked one carries class 5 to tempt it.
    TMesh m;
    for (double x : {0.0, 1.0, 2.0})
        for (double y : {0.0, 1.0})
            m.add_vertex(x, y, 0);
    // vertices: 0 (0,0) 1 (0,1) 2 (1,0) 3 (1,1) 4 (2,0) 5 (2,1)
    m.add_polygon({0, 2, 3, 1});
    m.add_polygon({2, 4, 3});
    m.add_polygon({3, 4, 5});
    ShapeScene s(m);
    set_edge(s, 3, k5); // the quad's left edge
    uint32_t right = 1;
    uint32_t across = s.adjacency[right];
    ASSERT_GE(across, s.m()->quad_corners);
    for (uint32_t c = s.m()->quad_corners; c < s.total(); c++)
        if (c != across)
            s.classes[c] = MvEdgeClass::hard_crease_first;
    mv_analysys_reduce_merge(s.m(), s.adjacency.data(), s.classes.data());
    EXPECT_EQ(s.edge_class(right), 0);
    EXPECT_EQ(s.edge_class(across), 0);
}

TEST(MvReduceQuads, PolygonJoinsTheNeighbourItAgreesWith)
{
    // Three quads in a row, bent by 60 degrees between the second and the
    // third; the middle one is the cluster and both its side edges are hard.
    TMesh bent = t_mesh_extrude({0, 0, 1, 0, 2, 0, 2.5, 0.866}, 1, 1);
    struct Case {
        const char* name;
        MvEdgeFlag flat_side_flag;
        uint8_t flat_side_after;
    };
    const Case cases[] = {{"soft edge cleared", MvEdgeFlag::soft, 0},
                          {"inner edge of a split polygon keeps its class",
                           MvEdgeFlag::split_inner, k5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ShapeScene s(bent);
        uint32_t flat_side = 3, bent_side = 1; // corners of quad 1: 4 + ...
        flat_side += 4;
        bent_side += 4;
        ASSERT_EQ(s.polygon(s.adjacency[flat_side]), 0u);
        ASSERT_EQ(s.polygon(s.adjacency[bent_side]), 2u);
        set_edge(s, flat_side, k5);
        set_edge(s, bent_side, k5);
        s.m()->edge_flag[flat_side] = k.flat_side_flag;
        s.m()->edge_flag[s.adjacency[flat_side]] = k.flat_side_flag;
        const uint32_t list[] = {1};
        mv_analysys_reduce_quads(s.m(), s.adjacency.data(), s.normals, s.classes.data(),
                                 MvEdgeClass::hard_crease_first, list, 1);
        EXPECT_EQ(s.edge_class(flat_side), k.flat_side_after);
        EXPECT_EQ(s.edge_class(s.adjacency[flat_side]), k.flat_side_after);
        EXPECT_EQ(s.edge_class(bent_side), k5);
    }
}

TEST(MvReduceQuads, NeighbourChoiceTipsTheBalanceAtTheSharedVertex)
{
    // A 3 x 3 grid; f is the middle quad (1, 1), u the quad (1, 0) below it.
    // u has one hard edge of the class, on its left or its right, and joins
    // across it. f's left and right edges are hard; the edge f shares with u
    // is not. The column of vertices on the side u joins is lifted, so that
    // f agrees a little less with its neighbour there. u's join ends at one
    // of the two lower corners of f: the edge of f that leaves that same
    // vertex takes the bonus and wins, so that the joins line up.
    struct Case {
        const char* name;
        uint32_t u_side;  // corner of u that is hard: 3 left, 1 right
        uint32_t lifted;  // column of vertices lifted by 0.3
        uint32_t f_joins; // the corner of f that ends up cleared
    };
    const Case cases[] = {{"u joins left", 3, 0, 3}, {"u joins right", 1, 3, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TMesh grid = t_mesh_grid(3, 3);
        for (uint32_t j = 0; j <= 3; j++)
            grid.pos[3 * (j * 4 + k.lifted) + 2] = 0.3;
        ShapeScene s(grid);
        const uint32_t u = 1, f = 4;
        set_edge(s, grid_corner(3, 1, 0, k.u_side), k5);
        set_edge(s, grid_corner(3, 1, 1, 1), k5);
        set_edge(s, grid_corner(3, 1, 1, 3), k5);
        const uint32_t list[] = {u, f};
        mv_analysys_reduce_quads(s.m(), s.adjacency.data(), s.normals, s.classes.data(),
                                 MvEdgeClass::hard_crease_first, list, 2);
        EXPECT_EQ(s.edge_class(grid_corner(3, 1, 0, k.u_side)), 0);
        for (uint32_t side : {1u, 3u})
            EXPECT_EQ(s.edge_class(grid_corner(3, 1, 1, side)), side == k.f_joins ? 0 : k5)
                << "side " << side;
    }
}

// Five quads in a row, the last bent by 60 degrees; every edge between two
// of them is hard. Quads 1 to 3 are the cluster, listed in that order. A
// choice takes over the normal of the quad it joins, and the next quad in the
// list already sees it: quad 1 joins quad 0, quad 2 then agrees with quad 1
// fully, and so does quad 3 with quad 2 (1.1 against 0.6 for the bent quad).
// In the next round quads 1 and 2 agree equally with both neighbours and take
// their first corner, the right one. Had quad 2 kept its zeroed normal, quad
// 3 would have joined the bent quad.
TEST(MvReduceQuads, AgreementPassesAlongTheListWithinARound)
{
    ShapeScene s(t_mesh_extrude({0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 4.5, 0.866}, 1, 1));
    for (uint32_t i = 0; i < 4; i++) {
        ASSERT_EQ(s.polygon(s.adjacency[4 * i + 1]), i + 1);
        set_edge(s, 4 * i + 1, k5);
    }
    const uint32_t list[] = {1, 2, 3};
    mv_analysys_reduce_quads(s.m(), s.adjacency.data(), s.normals, s.classes.data(),
                             MvEdgeClass::hard_crease_first, list, 3);
    const uint8_t expected[4] = {k5, 0, 0, k5};
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_EQ(s.edge_class(4 * i + 1), expected[i]) << "edge " << i;
        EXPECT_EQ(s.edge_class(s.adjacency[4 * i + 1]), expected[i]) << "edge " << i;
    }
}

TEST(MvReduceQuads, SlowAgreementStillConverges)
{
    // A strip of unit quads: quad 0 is no cluster polygon, quads 1 .. n are,
    // every edge between two quads is hard. Listed from the far end, each
    // quad first joins its right neighbour (the first of equal scores: both
    // neighbours' normals are still zero), except quad 1, which agrees with
    // quad 0. That agreement spreads one quad per round: quad k joins left
    // in round k, and in the next round, with both neighbours agreeing
    // equally, joins right again. After about n rounds only the last quad
    // still joins left, and only the edge between quads 0 and 1 keeps its
    // class. Rounds cut off early would leave one more hard edge where the
    // wave had got to.
    for (uint32_t n : {3u, 10u, 40u, 300u}) {
        SCOPED_TRACE(n);
        ShapeScene s(t_mesh_grid(n + 1, 1));
        for (uint32_t i = 0; i < n; i++)
            set_edge(s, grid_corner(n + 1, i, 0, 1), k5);
        std::vector<uint32_t> list;
        for (uint32_t i = n; i >= 1; i--)
            list.push_back(i);
        mv_analysys_reduce_quads(s.m(), s.adjacency.data(), s.normals, s.classes.data(),
                                 MvEdgeClass::hard_crease_first, list.data(), n);
        for (uint32_t i = 0; i < n; i++)
            EXPECT_EQ(s.edge_class(grid_corner(n + 1, i, 0, 1)), i == 0 ? k5 : 0) << "edge " << i;
    }
}

TEST(MvReduceClass14, LooseMarksAreClearedBridgesBecomeHard)
{
    // Row j = 2 of a 6 x 4 grid: the bottom edges of quads (i, 2) form one
    // horizontal line. Class 5 and 14 are laid along it.
    struct Case {
        const char* name;
        const char* line; // per column: '5', 'm' (14) or '.'
        const char* expected;
    };
    const Case cases[] = {{"dangling from a hard line", "55mm..", "55...."},
                          {"bridge between two hard lines", "5mmm55", "555555"},
                          {"alone", ".mm...", "......"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ShapeScene s(t_mesh_grid(6, 4));
        for (uint32_t i = 0; i < 6; i++) {
            uint8_t code = k.line[i] == '5' ? k5 : k.line[i] == 'm' ? k14 : 0;
            set_edge(s, grid_corner(6, i, 2, 0), code);
        }
        mv_analysys_reduce_class14(s.m(), s.adjacency.data(), s.classes.data(),
                                   MvEdgeClass::hard_crease_first);
        for (uint32_t i = 0; i < 6; i++) {
            uint32_t c = grid_corner(6, i, 2, 0);
            uint8_t want = k.expected[i] == '5' ? k5 : 0;
            EXPECT_EQ(s.edge_class(c), want) << "column " << i;
            EXPECT_EQ(s.edge_class(s.adjacency[c]), want) << "column " << i;
        }
    }
}

// Pseudo-random classes on both sides of every linked edge, 14 included.
void scatter_classes(ShapeScene& s, uint32_t seed)
{
    const uint8_t codes[] = {0, 0, 0, 1, 3, 4, 5, 5, 6, 6, 7, 9, 10, 14, 14};
    uint32_t x = seed;
    for (uint32_t c = 0; c < s.total(); c++) {
        uint32_t d = s.adjacency[c];
        if (d != MV_LINK_OPEN && d < c)
            continue;
        x = x * 1664525u + 1013904223u;
        set_edge(s, c, codes[(x >> 16) % (sizeof codes)]);
    }
    for (uint32_t c = 0; c < s.total(); c++)
        if (s.m()->edge_flag[c] == MvEdgeFlag::split_inner)
            s.classes[c] = MvEdgeClass::split_inner;
}

TEST(MvReducePass, NoClass14SurvivesAndSplitEdgesKeepTheirs)
{
    struct Case {
        const char* name;
        TMesh mesh;
    };
    const Case cases[] = {
        {"grid", t_mesh_grid(7, 5)},
        {"cube", t_mesh_cube()},
        {"capped cylinder (split caps)", t_mesh_cylinder(9, 3, true)},
        {"sphere", t_mesh_uv_sphere(10, 6)},
        {"torus", t_mesh_torus(12, 6)},
        {"icosphere", t_mesh_icosphere(1)},
    };
    for (const Case& k : cases) {
        for (uint32_t seed : {1u, 7u, 42u}) {
            SCOPED_TRACE(std::string(k.name) + " seed " + std::to_string(seed));
            ShapeScene s(k.mesh);
            scatter_classes(s, seed);
            mv_analysys_reduce_pass(s.m(), s.adjacency.data(), s.normals, s.classes.data());
            for (uint32_t c = 0; c < s.total(); c++) {
                EXPECT_NE(s.edge_class(c), k14) << c;
                if (s.m()->edge_flag[c] == MvEdgeFlag::split_inner) {
                    EXPECT_EQ(s.edge_class(c), 13) << c;
                }
            }
            for (uint32_t c = s.total(); c < s.classes.size(); c++)
                EXPECT_EQ(s.edge_class(c), 0) << c;
        }
    }
}

// The whole pass on three quads in a row, bent by 60 degrees between the
// second and the third: both side edges of the middle quad carry the class,
// so the middle quad is the cluster. It joins the flat neighbour, whose edge
// is cleared; the bent side keeps the class. Both hard classes are handled.
TEST(MvReducePass, ClusterQuadJoinsTheNeighbourItAgreesWith)
{
    for (uint8_t k : {k5, k6}) {
        SCOPED_TRACE(k);
        ShapeScene s(t_mesh_extrude({0, 0, 1, 0, 2, 0, 2.5, 0.866}, 1, 1));
        const uint32_t flat_side = 4 + 3, bent_side = 4 + 1;
        ASSERT_EQ(s.polygon(s.adjacency[flat_side]), 0u);
        ASSERT_EQ(s.polygon(s.adjacency[bent_side]), 2u);
        set_edge(s, flat_side, k);
        set_edge(s, bent_side, k);
        mv_analysys_reduce_pass(s.m(), s.adjacency.data(), s.normals, s.classes.data());
        EXPECT_EQ(s.edge_class(flat_side), 0);
        EXPECT_EQ(s.edge_class(s.adjacency[flat_side]), 0);
        EXPECT_EQ(s.edge_class(bent_side), k);
        EXPECT_EQ(s.edge_class(s.adjacency[bent_side]), k);
    }
}

} // namespace
