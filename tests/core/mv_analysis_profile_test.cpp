// Cross-section profiles of soft surfaces: arcs on round sections, creases
// at bends, walks that stop where the section leaves the surface, and the
// geometric corner cases of the analysis (points on the plane, right-angle
// turns, circle fits without a centre).
#include "tests/core/analysis_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180;

// x, z points of a polyline from segment lengths and the turns between them
// (radians, counter-clockwise positive).
std::vector<double> polyline(const std::vector<double>& lengths, const std::vector<double>& turns)
{
    std::vector<double> out = {0, 0};
    double heading = 0;
    for (size_t i = 0; i < lengths.size(); i++) {
        if (i > 0)
            heading += turns[i - 1];
        double x = out[out.size() - 2] + lengths[i] * std::cos(heading);
        double z = out[out.size() - 1] + lengths[i] * std::sin(heading);
        out.push_back(x);
        out.push_back(z);
    }
    return out;
}

// Corners whose edge runs along an axis (the extrusion's is y), and the
// index of the profile point the edge stands on; points is the polyline's
// point count.
bool axial(AnalysisScene& s, uint32_t c, int axis = 1)
{
    const double* a = s.position(c);
    const double* b = mv_corner_position(s.mesh.get(), mv_corner_next(s.mesh.get(), c));
    return a[(axis + 1) % 3] == b[(axis + 1) % 3] && a[(axis + 2) % 3] == b[(axis + 2) % 3];
}
uint32_t profile_point(AnalysisScene& s, uint32_t c, uint32_t points)
{
    return s.mesh->corner_vertex[c] % points;
}

// A profile record of 2D points (x, y pairs) in the plane z = 0, `back` of
// them before the centre slot.
MvLoopProfile synthetic(const std::vector<double>& xy, uint32_t back)
{
    MvLoopProfile p;
    memset(&p, 0, sizeof(p));
    uint32_t count = (uint32_t)(xy.size() / 2);
    uint32_t start = MV_LOOP_CENTRE - back;
    for (uint32_t j = 0; j < count; j++) {
        p.point[start + j][0] = xy[2 * j];
        p.point[start + j][1] = xy[2 * j + 1];
        p.corner[start + j] = j;
    }
    p.back = back;
    p.fwd = count - 1 - back;
    p.normal[2] = 1;
    return p;
}

uint8_t flipped(uint8_t code)
{
    return code == 3 || code == 5 ? code + 1 : code == 4 || code == 6 ? code - 1 : code;
}

TEST(MvAnalysisProfile, CylinderSections)
{
    // The circle fit takes the chord normals at the ends of a run for radii,
    // so only a fine section passes its 5 % test: 36 segments are arcs, 18
    // are too coarse. Neither is ever a crease.
    struct Case {
        const char* name;
        uint32_t segments;
        uint8_t axial_code;
    };
    const Case cases[] = {{"36 segments", 36, 1}, {"18 segments", 18, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AnalysisScene s(t_mesh_cylinder(k.segments, 3, false), MvPolygonClass::soft);
        std::vector<uint8_t> classes = s.classes(false);
        for (uint32_t c = 0; c < s.total(); c++) {
            SCOPED_TRACE(c);
            if (s.adjacency[c] == MV_LINK_OPEN || !axial(s, c, 2))
                EXPECT_EQ(classes[c], 0);
            else
                EXPECT_EQ(classes[c], k.axial_code);
        }
        uint32_t start = 0;
        while (!axial(s, start, 2) || s.adjacency[start] == MV_LINK_OPEN)
            start++;
        MvLoopProfile profile;
        mv_loop_build(s.mesh.get(), s.records, s.adjacency.data(), s.normals, start, &profile);
        EXPECT_EQ(profile.fwd, 20u); // round the section and on
        EXPECT_EQ(profile.back, 20u);
        uint8_t result[MV_LOOP_SLOTS];
        ASSERT_EQ(mv_loop_analyse(&profile, result), 40u);
        // The arc search ends at the last turn: the last two segments, whose
        // runs would reach past the profile, stay unlabelled.
        for (uint32_t j = 0; j < 40; j++)
            EXPECT_EQ(profile.label[j], k.axial_code == 1 && j < 38 ? 2u : 0u) << j;
    }
}

TEST(MvAnalysisProfile, RoundedCornersOfAnLProfile)
{
    // Six unit flank segments on each side of a bend of 28-degree turns
    // joined by 0.3 segments. A bend of evenly spread turns has no turn that
    // stands out from the rest, so it is a soft crease on every turn; with
    // only two turns the corner mark is sharp.
    struct Case {
        const char* name;
        uint32_t turns;
        bool sharp;
    };
    const Case cases[] = {{"three 28-degree turns", 3, false}, {"two 28-degree turns", 2, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        uint8_t codes[2][4] = {};
        for (int side = 0; side < 2; side++) {
            SCOPED_TRACE(side == 0 ? "left turns" : "right turns");
            double turn = (side == 0 ? 28 : -28) * kDegree;
            std::vector<double> lengths(6, 1.0), turns(5, 0.0);
            for (uint32_t t = 0; t < k.turns; t++) {
                turns.push_back(turn);
                lengths.push_back(t + 1 < k.turns ? 0.3 : 1.0);
            }
            for (int i = 0; i < 5; i++) {
                turns.push_back(0);
                lengths.push_back(1);
            }
            uint32_t points = (uint32_t)lengths.size() + 1;
            AnalysisScene s(t_mesh_extrude(polyline(lengths, turns), 3, 3), MvPolygonClass::soft);
            std::vector<uint8_t> classes = s.classes(false);
            for (uint32_t c = 0; c < s.total(); c++) {
                if (!axial(s, c) || s.adjacency[c] == MV_LINK_OPEN)
                    continue;
                uint32_t j = profile_point(s, c, points);
                if (j >= 6 && j < 6 + k.turns)
                    codes[side][j - 6] = std::max(codes[side][j - 6], classes[c]);
                else
                    EXPECT_LT(classes[c], 3) << "flank point " << j;
            }
            uint8_t highest = *std::max_element(codes[side], codes[side] + k.turns);
            if (k.sharp)
                EXPECT_TRUE(highest == 5 || highest == 6) << (int)highest;
            else
                for (uint32_t t = 0; t < k.turns; t++)
                    EXPECT_TRUE(codes[side][t] == 3 || codes[side][t] == 4) << (int)codes[side][t];
        }
        for (uint32_t t = 0; t < k.turns; t++)
            EXPECT_EQ(codes[1][t], flipped(codes[0][t])) << "turn " << t;
    }
}

TEST(MvAnalysisProfile, FoldsOfFlatPolygons)
{
    // Flat-area polygons label their segments straight as the profile
    // crosses them; a single fold between flanks is then a crease by its
    // size and sense.
    struct Case {
        const char* name;
        double degrees;
    };
    const Case cases[] = {{"60 degrees", 60}, {"30 degrees", 30}, {"10 degrees", 10}};
    uint8_t found[3][2];
    for (int i = 0; i < 3; i++) {
        const Case& k = cases[i];
        SCOPED_TRACE(k.name);
        for (int side = 0; side < 2; side++) {
            double turn = (side == 0 ? k.degrees : -k.degrees) * kDegree;
            std::vector<double> lengths(10, 1.0), turns(9, 0.0);
            turns[4] = turn; // at point 5
            AnalysisScene s(t_mesh_extrude(polyline(lengths, turns), 3, 3),
                            MvPolygonClass::soft_flat);
            uint32_t start = 0;
            while (!axial(s, start) || s.adjacency[start] == MV_LINK_OPEN ||
                   profile_point(s, start, 11) != 2)
                start++;
            MvLoopProfile profile;
            mv_loop_build(s.mesh.get(), s.records, s.adjacency.data(), s.normals, start, &profile);
            uint8_t result[MV_LOOP_SLOTS];
            uint32_t n = mv_loop_analyse(&profile, result);
            ASSERT_EQ(n, 8u); // points 1 .. 9
            for (uint32_t j = 0; j < n; j++)
                EXPECT_EQ(profile.label[MV_LOOP_CENTRE - profile.back + j], 1u) << j;
            std::vector<uint8_t> classes = s.loop_classes(start);
            found[i][side] = 0;
            for (uint32_t c = 0; c < s.total(); c++) {
                if (!axial(s, c) || profile_point(s, c, 11) != 5) {
                    EXPECT_EQ(classes[c], 0) << c;
                    continue;
                }
                // Only the row of the start edge is crossed.
                if (classes[c] != 0)
                    found[i][side] = classes[c];
            }
        }
    }
    EXPECT_TRUE(found[0][0] == 5 || found[0][0] == 6) << (int)found[0][0];
    EXPECT_TRUE(found[1][0] == 3 || found[1][0] == 4) << (int)found[1][0];
    EXPECT_EQ(found[2][0], 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(found[i][1], flipped(found[i][0])) << cases[i].name;
}

// Quad A (start side) beyond the start edge x = 0 leads over a slanted edge
// into a wall B that faces along y; on the other side quads C and D.
TMesh slanted_wall()
{
    TMesh m;
    m.add_vertex(0, 0, 0);  // 0
    m.add_vertex(0, 1, 0);  // 1
    m.add_vertex(1, 0, 0);  // 2
    m.add_vertex(2, 1, 0);  // 3
    m.add_vertex(1, 0, 1);  // 4
    m.add_vertex(2, 1, 1);  // 5
    m.add_vertex(-1, 0, 0); // 6
    m.add_vertex(-1, 1, 0); // 7
    m.add_vertex(-2, 0, 0); // 8
    m.add_vertex(-2, 1, 0); // 9
    m.add_polygon({0, 2, 3, 1}); // A
    m.add_polygon({2, 4, 5, 3}); // B
    m.add_polygon({6, 0, 1, 7}); // C
    m.add_polygon({8, 6, 7, 9}); // D
    return m;
}

TEST(MvAnalysisProfile, WalksStopWhereTheSectionLeaves)
{
    // Strips of 6 and 4 segments that turn 60 degrees at every inner point.
    TMesh strip6 = t_mesh_extrude(polyline(std::vector<double>(6, 1.0),
                                           std::vector<double>(5, 60 * kDegree)), 3, 3);
    TMesh strip4 = t_mesh_extrude(polyline(std::vector<double>(4, 1.0),
                                           std::vector<double>(3, 60 * kDegree)), 3, 3);
    struct Case {
        const char* name;
        const TMesh& mesh;
        uint32_t points;
        uint32_t start_point;  // the profile point of the start edge
        uint32_t hard_point;   // axial edges flagged hard, 99 for none
        uint32_t recorded;     // fwd + back
        bool empty_walk;       // one walk records nothing
    };
    const Case cases[] = {{"border next to the start", strip6, 7, 1, 99, 4, true},
                          {"hard edge next to the start", strip6, 7, 3, 4, 2, true},
                          {"two segments", strip4, 5, 2, 99, 2, false},
                          {"open strip", strip6, 7, 3, 99, 4, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AnalysisScene s(k.mesh, MvPolygonClass::soft);
        for (uint32_t c = 0; c < s.total(); c++)
            if (axial(s, c) && profile_point(s, c, k.points) == k.hard_point)
                s.mesh->edge_flag[c] = MvEdgeFlag::hard;
        uint32_t start = 0;
        while (!axial(s, start) || s.adjacency[start] == MV_LINK_OPEN ||
               profile_point(s, start, k.points) != k.start_point)
            start++;
        MvLoopProfile profile;
        mv_loop_build(s.mesh.get(), s.records, s.adjacency.data(), s.normals, start, &profile);
        EXPECT_EQ(profile.fwd + profile.back, k.recorded);
        EXPECT_EQ(profile.fwd == 0 || profile.back == 0, k.empty_walk);
        std::vector<uint8_t> classes = s.loop_classes(start);
        if (k.empty_walk || k.recorded < 3) {
            for (uint8_t code : classes)
                EXPECT_EQ(code, 0);
        }
    }

    // A polygon that faces along the edge ends the walk before it.
    AnalysisScene s(slanted_wall(), MvPolygonClass::soft);
    MvLoopProfile profile;
    mv_loop_build(s.mesh.get(), s.records, s.adjacency.data(), s.normals, 3, &profile);
    ASSERT_EQ(s.adjacency[3], 9u); // A's edge 1 -> 0 against C's edge 0 -> 1
    EXPECT_EQ(profile.fwd, 0u);
    EXPECT_EQ(profile.back, 1u); // the edge between C and D
    std::vector<uint8_t> classes = s.loop_classes(3);
    for (uint8_t code : classes)
        EXPECT_EQ(code, 0);
}

TEST(MvAnalysisProfile, PlaneThroughVerticesAndAlongEdges)
{
    // A flat 4 x 4 grid of triangles, split along x + y = const except in the
    // square (1, 1), split along its diagonal (1,1)-(2,2). The plane of that
    // diagonal, x + y = 3, runs through grid vertices and along four edges;
    // flat-area triangles record every crossed edge, so crossings fall on the
    // same vertex and on edges in the plane.
    TMesh grid;
    for (uint32_t j = 0; j <= 4; j++)
        for (uint32_t i = 0; i <= 4; i++)
            grid.add_vertex(i, j, 0);
    auto at = [](uint32_t i, uint32_t j) { return j * 5 + i; };
    for (uint32_t j = 0; j < 4; j++)
        for (uint32_t i = 0; i < 4; i++) {
            uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            if (i == 1 && j == 1) {
                grid.add_polygon({a, b, c});
                grid.add_polygon({a, c, d});
            } else {
                grid.add_polygon({a, b, d});
                grid.add_polygon({b, c, d});
            }
        }
    AnalysisScene s(grid, MvPolygonClass::soft_flat);
    uint32_t start = MV_LINK_OPEN;
    for (uint32_t c = 0; c < s.total(); c++)
        if (s.mesh->corner_vertex[c] == at(2, 2) &&
            s.mesh->corner_vertex[mv_corner_next(s.mesh.get(), c)] == at(1, 1))
            start = c;
    ASSERT_NE(start, MV_LINK_OPEN);
    MvLoopProfile profile;
    mv_loop_build(s.mesh.get(), s.records, s.adjacency.data(), s.normals, start, &profile);
    EXPECT_GT(profile.fwd + profile.back, 0u);
    uint32_t first = MV_LOOP_CENTRE - profile.back;
    uint32_t last = MV_LOOP_CENTRE + profile.fwd;
    for (uint32_t j = first; j <= last; j++) {
        SCOPED_TRACE(j);
        for (int i = 0; i < 3; i++)
            EXPECT_TRUE(std::isfinite(profile.point[j][i]));
        if (j > first) {
            double d[3];
            mv_sub3(d, profile.point[j], profile.point[j - 1]);
            EXPECT_GT(mv_dot3(d, d), 0) << "no segment without length";
        }
    }
    std::vector<uint8_t> classes = s.loop_classes(start);
    for (uint8_t code : classes)
        EXPECT_LT(code, 3); // the section is straight
}

TEST(MvAnalysisProfile, LinkToAnEdgeParallelToThePlane)
{
    // The start edge x = 0, y 1 .. 2 between quads A and C cuts with the
    // plane y = 1.5. A link that does not join matching edges leads the
    // walk from A's far edge onto edge p0 p1 of a loose quad P, which runs
    // along y = 2 and never meets the plane. The walk stops there; past it,
    // P's edge p2 p3 into the triangle Q would cross the plane again.
    TMesh m;
    for (double x : {0.0, 1.0, -1.0})
        for (double y : {1.0, 2.0})
            m.add_vertex(x, y, 0); // x = 0: 0, 1; x = 1: 2, 3; x = -1: 4, 5
    uint32_t p0 = m.add_vertex(10, 2, 0);
    uint32_t p1 = m.add_vertex(11, 2, 0);
    uint32_t p2 = m.add_vertex(11, 1, 0);
    uint32_t p3 = m.add_vertex(10, 2.5, 0);
    uint32_t q = m.add_vertex(10.5, 0, 0);
    m.add_polygon({0, 2, 3, 1});     // A: corner 3 runs 1 -> 0, corner 1 2 -> 3
    m.add_polygon({4, 0, 1, 5});     // C
    m.add_polygon({p0, p1, p2, p3}); // P: corners 8 .. 11
    m.add_polygon({p3, p2, q});      // Q
    AnalysisScene s(m, MvPolygonClass::soft);
    ASSERT_EQ(s.adjacency[3], 5u);
    ASSERT_EQ(s.adjacency[10], s.mesh->quad_corners);
    s.adjacency[1] = 8;
    MvLoopProfile profile;
    mv_loop_build(s.mesh.get(), s.records, s.adjacency.data(), s.normals, 3, &profile);
    EXPECT_EQ(profile.fwd, 0u);
    EXPECT_EQ(profile.back, 0u); // C's far edge is the border
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(std::isfinite(profile.point[MV_LOOP_CENTRE + 1][i]));
}

TEST(MvAnalysisProfile, RightAngleTurnsAreFinite)
{
    // The sine of a right-angle turn, measured on rounded directions, can
    // land just past 1.
    for (uint32_t k = 0; k < 2000; k++) {
        double a = k * 0.0031;
        double c = std::cos(a), s = std::sin(a);
        double points[9] = {0, 0, 0, 3 * c, 3 * s, 0, 3 * c - 2 * s, 3 * s + 2 * c, 0};
        double normal[3] = {0, 0, 1};
        double turns[2], lengths[2], q[6], m[4];
        mv_loop_directions(points, 2, normal, turns, lengths, q, m);
        ASSERT_TRUE(std::isfinite(turns[0])) << a;
        EXPECT_NEAR(std::fabs(turns[0]), kPi / 2, 1e-6);
    }
}

TEST(MvAnalysisProfile, CircleFitWithoutCentre)
{
    // Turns (degrees) 11.25, 11.25, a reversal, 11.25, 11.25 and a 135 fold
    // are read as 11.25, 11.25, 0, 11.25, 11.25, 45: a quarter turn over six
    // segments, yet the first and the last segment run the same way, so the
    // two normals of the fit never meet.
    std::vector<double> lengths = {1, 1, 1, 0.5, 1, 1, 1, 1, 1};
    std::vector<double> turns = {11.25, 11.25, 180, 11.25, 11.25, 135, 0, 0};
    for (double& t : turns)
        t *= kDegree;
    std::vector<double> xz = polyline(lengths, turns);
    MvLoopProfile profile = synthetic(xz, 1);
    uint8_t result[MV_LOOP_SLOTS];
    uint32_t n = mv_loop_analyse(&profile, result);
    ASSERT_EQ(n, 9u);
    for (uint32_t j = 0; j < MV_LOOP_SLOTS; j++)
        EXPECT_NE(profile.label[j], 2u) << j;
}

} // namespace
