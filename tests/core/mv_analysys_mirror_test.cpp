// Mirror analysis: the mirror-pair test of one edge, the cross direction,
// the mirror pass (class 7 along the best mirror line of a soft region, never
// on an inner edge of a split input polygon), the mirror test of ABF PREP and
// the region compactness.
#include "tests/core/shape_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace {

constexpr uint8_t kMirror = 7;

// Two unit squares side by side along x, the second bent up by angle
// (radians) about their shared edge, which runs along y. Quad 0's corner 1
// is the shared edge.
TMesh hinge(double angle)
{
    return t_mesh_extrude({0, 0, 1, 0, 1 + std::cos(angle), std::sin(angle)}, 1, 1);
}
constexpr uint32_t kHingeCorner = 1;

bool axis_aligned(ShapeScene& s, uint32_t corner, bool strict)
{
    return mv_edge_axis_aligned(s.m(), s.lengths, s.areas, s.normals, s.adjacency.data(),
                                corner, strict);
}

TEST(MvEdgeAxisAligned, EdgeDirectionAndMirrorPairs)
{
    struct Case {
        const char* name;
        TMesh mesh;
        uint32_t corner;
        bool loose;
        bool strict;
    };
    const double tilt = 40 * 3.14159265358979 / 180;
    const Case cases[] = {
        {"coplanar squares: trivially symmetric", hinge(0), kHingeCorner, true, false},
        {"bent squares", hinge(tilt), kHingeCorner, true, true},
        {"edge in the plane x = 0, slanted", t_rotate(hinge(tilt), 0, 0.5), kHingeCorner, true,
         true},
        {"edge across no axis", t_rotate(t_rotate(hinge(tilt), 0, 0.6), 2, 0.7), kHingeCorner,
         false, false},
        {"mirror-image triangles", t_mesh_square_split(), 0 + 2, true, true},
        {"squares of different size", t_mesh_extrude({0, 0, 1, 0, 2.5, 0}, 1, 1), kHingeCorner,
         false, false},
        {"open edge", hinge(tilt), 0, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ShapeScene s(k.mesh);
        EXPECT_EQ(axis_aligned(s, k.corner, false), k.loose);
        EXPECT_EQ(axis_aligned(s, k.corner, true), k.strict);
    }
}

// Two unit-high quads side by side across the edge (1, 0, 0) - (1, 1, 0),
// which runs along y: a unit square, and beside it a quad `width` wide, bent
// up by `angle` (radians), whose far side is shifted by `shift` along y.
TMesh mirror_pair(double width, double angle, double shift)
{
    TMesh m;
    m.add_vertex(0, 0, 0);
    m.add_vertex(1, 0, 0);
    m.add_vertex(1, 1, 0);
    m.add_vertex(0, 1, 0);
    const double x = 1 + width * std::cos(angle), z = width * std::sin(angle);
    m.add_vertex(x, shift, z);
    m.add_vertex(x, 1 + shift, z);
    m.add_polygon({0, 1, 2, 3});
    m.add_polygon({1, 4, 5, 2});
    return m;
}

// Each limit of the mirror-pair test just inside and just outside: widths and
// areas within a factor 1.125, the far side shifted along the edge by at most
// an eighth of its length, the edge within 0.001 (squared component) of a
// coordinate plane; the strict form refuses a pair closer to coplanar than a
// normal dot product of 0.9 unless a far corner is shifted by over 0.025.
TEST(MvEdgeAxisAligned, MirrorPairLimits)
{
    struct Case {
        const char* name;
        TMesh mesh;
        bool loose;
        bool strict;
    };
    const double bent = 40 * 3.14159265358979 / 180;
    // Turned about x by 0.5, then about z so that the edge's squared x
    // component is x2.
    auto off_plane = [&](double x2) {
        return t_rotate(t_rotate(mirror_pair(1, bent, 0), 0, 0.5), 2,
                        std::asin(std::sqrt(x2) / std::cos(0.5)));
    };
    const Case cases[] = {
        {"width 1.12", mirror_pair(1.12, bent, 0), true, true},
        {"width 1.13", mirror_pair(1.13, bent, 0), false, false},
        {"narrower by 1.12", mirror_pair(1 / 1.12, bent, 0), true, true},
        {"narrower by 1.13", mirror_pair(1 / 1.13, bent, 0), false, false},
        {"far side shifted 0.12", mirror_pair(1, bent, 0.12), true, true},
        {"far side shifted 0.13", mirror_pair(1, bent, 0.13), false, false},
        {"edge off its plane by 0.00095", off_plane(0.00095), true, true},
        {"edge off its plane by 0.00105", off_plane(0.00105), false, false},
        {"normals 0.905 apart", mirror_pair(1, std::acos(0.905), 0), true, false},
        {"normals 0.895 apart", mirror_pair(1, std::acos(0.895), 0), true, true},
        {"nearly flat, far side shifted 0.02", mirror_pair(1, std::acos(0.95), 0.02), true,
         false},
        {"nearly flat, far side shifted 0.03", mirror_pair(1, std::acos(0.95), 0.03), true,
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ShapeScene s(k.mesh);
        const uint32_t c = s.corner_of(0, 1, 2);
        ASSERT_NE(s.adjacency[c], MV_LINK_OPEN);
        EXPECT_EQ(axis_aligned(s, c, false), k.loose);
        EXPECT_EQ(axis_aligned(s, c, true), k.strict);
        EXPECT_EQ(axis_aligned(s, s.adjacency[c], false), k.loose) << "from the other side";
    }
}

TEST(MvEdgeAxisAligned, InnerEdgeOfSplitPolygonNeverQualifies)
{
    ShapeScene s(t_mesh_square_split());
    const uint32_t diagonal = 2; // triangle (0, 1, 2), edge 2 -> 0
    ASSERT_NE(s.adjacency[diagonal], MV_LINK_OPEN);
    ASSERT_TRUE(axis_aligned(s, diagonal, false));
    s.m()->edge_flag[diagonal] = MvEdgeFlag::split_inner;
    s.m()->edge_flag[s.adjacency[diagonal]] = MvEdgeFlag::split_inner;
    EXPECT_FALSE(axis_aligned(s, diagonal, false));
    EXPECT_FALSE(axis_aligned(s, diagonal, true));
}

TEST(MvEdgeDirection, CrossesTheEdgeAndFailsWhenOpen)
{
    ShapeScene s(hinge(0));
    double d[3] = {7, 7, 7};
    ASSERT_TRUE(mv_edge_direction(s.m(), s.adjacency.data(), kHingeCorner, d));
    // From quad 0's vertex (0, 0, 0) beside the edge's start (1, 0, 0) to the
    // vertex (2, 0, 0) beside it across: along x.
    EXPECT_NEAR(d[0], 1.0, 1e-12);
    EXPECT_NEAR(d[1], 0.0, 1e-12);
    EXPECT_NEAR(d[2], 0.0, 1e-12);
    double e[3] = {7, 7, 7};
    EXPECT_FALSE(mv_edge_direction(s.m(), s.adjacency.data(), 0, e));
    EXPECT_EQ(e[0], 7);
}

// Corner 0 of quad (i, j) of t_mesh_torus(n, m) runs along ring j.
uint32_t torus_ring_corner(uint32_t m, uint32_t i, uint32_t j) { return 4 * (i * m + j); }

struct TorusScene : ShapeScene {
    TorusScene() : ShapeScene(t_mesh_torus(16, 8))
    {
        set_class(MvPolygonClass::soft);
        mv_analysys_mirror_pass(m(), records, adjacency.data(), lengths, areas, normals,
                                classes.data());
    }
};

TEST(MvMirrorPass, SymmetricTorusIsMarkedAlongItsOuterEquator)
{
    TorusScene s;
    for (uint32_t i = 0; i < 16; i++) {
        uint32_t c = torus_ring_corner(8, i, 0);
        EXPECT_EQ(s.edge_class(c), kMirror) << i;
        EXPECT_EQ(s.edge_class(s.adjacency[c]), kMirror) << i;
        // The ring at the top of the tube lies in no mirror plane of z.
        EXPECT_NE(s.edge_class(torus_ring_corner(8, i, 2)), kMirror) << i;
    }
    for (uint32_t p = 0; p < s.count(); p++)
        EXPECT_EQ(s.records[p].island, MV_ISLAND_NONE);
}

TEST(MvMirrorPass, LinesAcrossXOrZScoreTwiceAcrossYOneAndAHalf)
{
    // An open octagonal tube along z: every vertical line is a mirror line of
    // the same length. The ones at x = 0 are crossed along x (twice their
    // length), those at y = 0 along y (one and a half), the rest along no
    // axis; the best is marked and so is its partner in the plane x = 0.
    ShapeScene s(t_mesh_cylinder(8, 3, false));
    s.set_class(MvPolygonClass::soft);
    mv_analysys_mirror_pass(s.m(), s.records, s.adjacency.data(), s.lengths, s.areas, s.normals,
                            s.classes.data());
    uint32_t vertical = 0;
    for (uint32_t c = 0; c < s.total(); c++) {
        const double* a = s.position(c);
        const double* b = s.position(mv_corner_next(s.m(), c));
        if (std::fabs(a[0] - b[0]) > 1e-9 || std::fabs(a[1] - b[1]) > 1e-9)
            continue;
        vertical++;
        bool on_plane_x0 = std::fabs(a[0]) < 1e-9;
        EXPECT_EQ(s.edge_class(c) == kMirror, on_plane_x0) << a[0] << " " << a[1];
    }
    EXPECT_EQ(vertical, 2u * 8 * 3);
}

TEST(MvMirrorPass, NoRegionOutsideTheSoftClassesIsSearched)
{
    ShapeScene s(t_mesh_torus(16, 8));
    s.set_class(MvPolygonClass::unclassified);
    mv_analysys_mirror_pass(s.m(), s.records, s.adjacency.data(), s.lengths, s.areas, s.normals,
                            s.classes.data());
    for (uint32_t c = 0; c < s.total(); c++)
        EXPECT_NE(s.edge_class(c), kMirror) << c;
}

// The octagon, as one split input polygon (a fan with inner edges) or as
// the same triangles given one by one: its edge from vertex 0 to vertex 4
// is a mirror line across y.
TMesh octagon_triangles()
{
    TMesh cap = t_mesh_ngon_cap(8);
    TMesh out;
    out.pos = cap.pos;
    for (uint32_t i = 1; i + 1 < 8; i++)
        out.add_polygon({0, i, i + 1});
    return out;
}

TEST(MvMirrorPass, MirrorLineNeverRunsOverInnerEdgesOfSplitPolygons)
{
    struct Case {
        const char* name;
        TMesh mesh;
        bool split;
    };
    const Case cases[] = {{"separate triangles", octagon_triangles(), false},
                          {"split input polygon", t_mesh_ngon_cap(8), true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ShapeScene s(k.mesh);
        s.set_class(MvPolygonClass::soft);
        s.analyse();
        mv_analysys_mirror_pass(s.m(), s.records, s.adjacency.data(), s.lengths, s.areas,
                                s.normals, s.classes.data());
        uint32_t sevens = 0;
        for (uint32_t c = 0; c < s.total(); c++) {
            sevens += s.edge_class(c) == kMirror;
            if (s.m()->edge_flag[c] == MvEdgeFlag::split_inner) {
                EXPECT_EQ(s.edge_class(c), 13) << c;
            }
        }
        EXPECT_EQ(sevens, k.split ? 0u : 2u);
    }
}

TEST(MvMirrorTest, TestOnlyChangesNothingElseEveryMirrorEdgeIsCut)
{
    TorusScene s;
    std::vector<uint32_t> list(s.count());
    std::iota(list.begin(), list.end(), 0u);
    std::vector<MvStageAdjacency> stage(s.adjacency.begin(), s.adjacency.end());
    std::vector<MvEdgeClass> classes_before = s.classes;
    auto mirror_test = [&](bool test_only, uint32_t fill_corners) {
        return mv_analysys_mirror_test(s.m(), s.records, list.data(), (uint32_t)list.size(),
                                       stage.data(), s.normals, s.areas, fill_corners,
                                       s.classes.data(), test_only);
    };

    // With every polygon counted as hole filling there is nothing to test.
    EXPECT_FALSE(mirror_test(false, s.total()));
    EXPECT_TRUE(mirror_test(true, 0));
    EXPECT_EQ(t_link_values(stage), t_link_values(s.adjacency));
    EXPECT_EQ(s.classes, classes_before);

    uint32_t marked = 0;
    for (uint32_t c = 0; c < s.total(); c++)
        marked += s.edge_class(c) == kMirror;
    ASSERT_GT(marked, 16u);
    EXPECT_TRUE(mirror_test(false, 0));
    for (uint32_t c = 0; c < s.total(); c++) {
        if (classes_before[c] == MvEdgeClass::mirror) {
            EXPECT_EQ(stage[c], MV_LINK_OPEN) << c;
            // The side it cut from is cleared; the other may keep its mark.
            if (s.edge_class(c) == kMirror) {
                EXPECT_EQ(s.edge_class(s.adjacency[c]), 0) << c;
            }
        } else {
            EXPECT_EQ((uint32_t)stage[c], (uint32_t)s.adjacency[c]) << c;
        }
    }
    EXPECT_EQ(s.edge_class(torus_ring_corner(8, 0, 0)), 0);
}

TEST(MvMirrorTest, InnerEdgeOfSplitPolygonIsNeverCut)
{
    // One edge of the marked equator made an inner edge of a split polygon
    // (as if something had marked one): it keeps its link and its class.
    TorusScene s;
    const uint32_t inner = torus_ring_corner(8, 15, 0);
    const uint32_t other = s.adjacency[inner];
    ASSERT_EQ(s.edge_class(inner), kMirror);
    s.m()->edge_flag[inner] = MvEdgeFlag::split_inner;
    s.m()->edge_flag[other] = MvEdgeFlag::split_inner;
    std::vector<uint32_t> list(s.count());
    std::iota(list.begin(), list.end(), 0u);
    std::vector<MvStageAdjacency> stage(s.adjacency.begin(), s.adjacency.end());
    EXPECT_TRUE(mv_analysys_mirror_test(s.m(), s.records, list.data(), (uint32_t)list.size(),
                                        stage.data(), s.normals, s.areas, 0, s.classes.data(),
                                        false));
    EXPECT_EQ(stage[inner], other);
    EXPECT_EQ(stage[other], inner);
    EXPECT_EQ(s.edge_class(inner), kMirror);
    EXPECT_EQ(stage[torus_ring_corner(8, 1, 0)], MV_LINK_OPEN);
}

TEST(MvRegionCompactness, BorderOverRootArea)
{
    ShapeScene s(t_mesh_grid(2, 2));
    const uint32_t all[] = {0, 1, 2, 3};
    EXPECT_NEAR(mv_region_compactness(s.m(), all, 4, s.lengths, s.areas, s.adjacency.data()),
                8.0 / 2.0, 1e-12);
    EXPECT_TRUE(
        std::isnan(mv_region_compactness(s.m(), all, 0, s.lengths, s.areas, s.adjacency.data())));
}

TEST(MvMirrorPass, IndexedFansMarkWhatTheWalksMark)
{
    // Large regions jump round their vertices over an index of the edges
    // that may continue a line: every region searched both ways must come
    // out with the same classes.
    struct Case {
        const char* name;
        TMesh mesh;
        uint32_t least_mirror_edges;
    };
    const Case cases[] = {
        {"flat fan of 3000", t_mesh_apex_fan(3000, 0.0, true), 3},
        {"cone of 2000", t_mesh_apex_fan(2000, 0.3, true), 0},
        {"flat fan of 2000, every third rim vertex out", t_mesh_apex_fan(2000, 0.0, true, 3), 0},
        {"flat fan of 2000, every fifth rim vertex out", t_mesh_apex_fan(2000, 0.0, true, 5), 0},
        {"torus", t_mesh_torus(16, 8), 16},
        {"cylinder", t_mesh_cylinder(8, 3, false), 2},
        {"grid", t_mesh_grid(6, 5), 0},
    };
    const uint32_t kept = mv_mirror_indexed_region;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<MvEdgeClass> found[2];
        for (uint32_t indexed = 0; indexed < 2; indexed++) {
            mv_mirror_indexed_region = indexed ? 1 : UINT32_MAX;
            ShapeScene s(k.mesh);
            s.set_class(MvPolygonClass::soft);
            mv_analysys_mirror_pass(s.m(), s.records, s.adjacency.data(), s.lengths, s.areas,
                                    s.normals, s.classes.data());
            found[indexed].assign(s.classes.begin(), s.classes.end());
        }
        mv_mirror_indexed_region = kept;
        EXPECT_EQ(found[0], found[1]);
        uint32_t mirror = 0;
        for (MvEdgeClass c : found[1])
            mirror += c == MvEdgeClass::mirror;
        EXPECT_GE(mirror, k.least_mirror_edges);
    }
}

} // namespace
