#include "tests/uvcheck/uvcheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>
#include <string>
#include <unistd.h>

namespace {

// Builds layouts face by face; every face gets its own texture vertices,
// as the .obj writer leaves them.
struct Layout {
    UvCheckMesh mesh;
    Layout() { mesh.face_start.push_back(0); }
    uint32_t vertex(double x, double y, double z)
    {
        mesh.positions.insert(mesh.positions.end(), {x, y, z});
        return (uint32_t)(mesh.positions.size() / 3 - 1);
    }
    // corners: position index and UV per corner.
    void face(std::initializer_list<std::tuple<uint32_t, double, double>> corners)
    {
        for (const auto& [v, u, w] : corners) {
            mesh.uvs.insert(mesh.uvs.end(), {u, w});
            mesh.corner_vertex.push_back(v);
            mesh.corner_uv.push_back((uint32_t)(mesh.uvs.size() / 2 - 1));
        }
        mesh.face_start.push_back((uint32_t)mesh.corner_uv.size());
    }
    // The 3D unit square (0,0,0) (1,0,0) (1,1,0) (0,1,0) with these UVs at its corners.
    void unit_square(const double (&uv)[4][2])
    {
        uint32_t a = vertex(0, 0, 0), b = vertex(1, 0, 0), c = vertex(1, 1, 0), d = vertex(0, 1, 0);
        face({{a, uv[0][0], uv[0][1]}, {b, uv[1][0], uv[1][1]}, {c, uv[2][0], uv[2][1]},
              {d, uv[3][0], uv[3][1]}});
    }
    // A square island of side d at (u, v), with its own flat 3D square of side size3d.
    void square(double u, double v, double d, double size3d = 1.0)
    {
        uint32_t a = vertex(0, 0, 0), b = vertex(size3d, 0, 0), c = vertex(size3d, size3d, 0),
                 e = vertex(0, size3d, 0);
        face({{a, u, v}, {b, u + d, v}, {c, u + d, v + d}, {e, u, v + d}});
    }
};

UvCheckReport run(const Layout& l, uint32_t resolution = 100)
{
    UvCheckOptions o;
    o.resolution = resolution;
    o.raster = 200;
    return uv_check(l.mesh, o);
}

TEST(UvCheck, SeparateIslandsAndTheirFigures)
{
    Layout l;
    l.square(0.0, 0.0, 0.4);
    l.square(0.5, 0.0, 0.4, 2.0); // a tenth of a tile right of the first
    UvCheckReport r = run(l);
    ASSERT_EQ(r.tiles.size(), 1u);
    const UvCheckTile& t = r.tiles[0];
    EXPECT_EQ(r.islands, 2u);
    EXPECT_EQ(t.corners_outside, 0u);
    EXPECT_EQ(t.overlapping_pairs, 0u);
    EXPECT_EQ(t.crossing_edges, 0u);
    EXPECT_EQ(t.overlap_estimate, 0.0);
    EXPECT_EQ(t.flipped_faces, 0u);
    EXPECT_NEAR(t.min_gap_texels, 10.0, 1e-9);
    EXPECT_NEAR(t.efficiency, 0.32 / (0.9 * 0.9), 1e-12);
    // Same UV size, twice the 3D side: densities differ by a factor of 2.
    EXPECT_NEAR(t.density_spread, 2.0, 1e-12);
}

TEST(UvCheck, OverlapsAreFoundExactlyAndEstimated)
{
    struct Case {
        const char* name;
        double u, v, d;           // second square
        uint32_t pairs, crossings;
        double area;              // shared area
    };
    const Case cases[] = {
        {"corners overlap", 0.25, 0.25, 0.5, 1, 2, 0.25 * 0.25},
        {"nested", 0.1, 0.1, 0.2, 1, 0, 0.04},
        {"touching", 0.5, 0.0, 0.5, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l;
        l.square(0.0, 0.0, 0.5);
        l.square(c.u, c.v, c.d);
        UvCheckReport r = run(l);
        EXPECT_EQ(r.total.overlapping_pairs, c.pairs);
        EXPECT_EQ(r.total.crossing_edges, c.crossings);
        EXPECT_NEAR(r.total.overlap_estimate, c.area, 0.01);
        EXPECT_EQ(r.total.self_overlapping_islands, 0u);
        EXPECT_EQ(r.total.min_gap_texels == 0.0, c.pairs > 0 || c.d == 0.5);
    }
}

TEST(UvCheck, IslandsFollowEdgesWithMatchingUvs)
{
    // Two quads sharing the edge of positions 1-2; continuous UVs join them,
    // a seam (other UVs on one side) keeps them apart.
    for (bool seam : {false, true}) {
        SCOPED_TRACE(seam ? "seam" : "continuous");
        Layout l;
        uint32_t p0 = l.vertex(0, 0, 0), p1 = l.vertex(1, 0, 0), p2 = l.vertex(1, 1, 0),
                 p3 = l.vertex(0, 1, 0), p4 = l.vertex(2, 0, 0), p5 = l.vertex(2, 1, 0);
        l.face({{p0, 0.0, 0.0}, {p1, 0.2, 0.0}, {p2, 0.2, 0.2}, {p3, 0.0, 0.2}});
        double o = seam ? 0.05 : 0.0;
        l.face({{p1, 0.2 + o, 0.0}, {p4, 0.4 + o, 0.0}, {p5, 0.4 + o, 0.2}, {p2, 0.2 + o, 0.2}});
        UvCheckReport r = run(l);
        EXPECT_EQ(r.islands, seam ? 2u : 1u);
        EXPECT_EQ(r.total.overlapping_pairs, 0u);
        // The shared edge is no border: a continuous island has no gap to itself.
        EXPECT_NEAR(r.total.min_gap_texels, seam ? 5.0 : 16.0, 1e-9);
    }
}

TEST(UvCheck, RepeatedVerticesJoinWhereTheirUvsAgree)
{
    // Two quads side by side whose shared edge is written twice, as a mesh
    // with unwelded patches or split normals has it: the second quad names
    // its own vertices at the places of the first one's right edge.
    struct Case {
        const char* name;
        double right_x;     // where the second quad's copies of the edge stand
        double offset;      // of the second quad's UVs
        uint32_t islands;
        double gap;
    };
    const Case cases[] = {
        {"same place, continuous UVs", 1.0, 0.0, 1, 16.0},
        {"same place, a seam", 1.0, 0.05, 2, 5.0},
        {"another place, the same UVs", 1.0 + 1e-9, 0.0, 2, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l;
        uint32_t p0 = l.vertex(0, 0, 0), p1 = l.vertex(1, 0, 0), p2 = l.vertex(1, 1, 0),
                 p3 = l.vertex(0, 1, 0);
        uint32_t q1 = l.vertex(c.right_x, 0, 0), q2 = l.vertex(c.right_x, 1, 0),
                 p4 = l.vertex(2, 0, 0), p5 = l.vertex(2, 1, 0);
        l.face({{p0, 0.0, 0.0}, {p1, 0.2, 0.0}, {p2, 0.2, 0.2}, {p3, 0.0, 0.2}});
        double o = c.offset;
        l.face({{q1, 0.2 + o, 0.0}, {p4, 0.4 + o, 0.0}, {p5, 0.4 + o, 0.2}, {q2, 0.2 + o, 0.2}});
        UvCheckReport r = run(l);
        EXPECT_EQ(r.islands, c.islands);
        EXPECT_EQ(r.total.charts, c.islands);
        EXPECT_NEAR(r.total.min_gap_texels, c.gap, 1e-9);
    }
}

TEST(UvCheck, FacesWithoutAreaIn3dTakeNoPartInTheGap)
{
    // A square island and a triangle whose UVs meet at one point on the
    // square's corner (as an unwrapper gives a face it set aside). Only a
    // triangle that has area in 3D can show texels that bleed.
    struct Case {
        const char* name;
        double xyz[3][3];
        double gap;
    };
    const Case cases[] = {
        {"a sound triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.0},
        {"a repeated corner", {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}}, 16.0},
        {"corners on a line", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 16.0},
        // The flat bound for a longest edge of 2 is an area of 4e-10, a corner
        // 8e-10 off the line: 6e-10 off is flat, 1e-9 off a thin triangle.
        {"just inside flat", {{0, 0, 0}, {1, 0, 0}, {2, 6e-10, 0}}, 16.0},
        {"a thin triangle", {{0, 0, 0}, {1, 0, 0}, {2, 1e-9, 0}}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l;
        l.square(0.2, 0.2, 0.4);
        uint32_t v[3];
        for (int k = 0; k < 3; k++)
            v[k] = l.vertex(c.xyz[k][0], c.xyz[k][1], c.xyz[k][2]);
        l.face({{v[0], 0.6, 0.6}, {v[1], 0.6, 0.6}, {v[2], 0.6, 0.6}});
        UvCheckReport r = run(l);
        EXPECT_EQ(r.islands, 2u);
        EXPECT_NEAR(r.total.min_gap_texels, c.gap, 1e-9);
    }
}

TEST(UvCheck, ConcaveFacesDoNotCoverThemselves)
{
    // One face, flat in 3D with the shape of its UVs. A concave outline is
    // cut along a diagonal inside it, whichever corner is the reflex one; an
    // outline that crosses itself covers part of itself.
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> uv;
        uint32_t self_overlaps;
    };
    const Case cases[] = {
        {"convex quad", {{0.1, 0.1}, {0.5, 0.1}, {0.5, 0.5}, {0.1, 0.5}}, 0},
        {"reflex corner 1", {{0.1, 0.1}, {0.3, 0.25}, {0.5, 0.1}, {0.3, 0.5}}, 0},
        {"reflex corner 2", {{0.1, 0.1}, {0.5, 0.1}, {0.3, 0.25}, {0.3, 0.5}}, 0},
        {"reflex corner 3", {{0.1, 0.1}, {0.5, 0.1}, {0.5, 0.5}, {0.35, 0.25}}, 0},
        {"two reflex corners", {{0.1, 0.1}, {0.5, 0.1}, {0.4, 0.3}, {0.5, 0.5}, {0.1, 0.5},
                                {0.2, 0.3}}, 0},
        {"reflex first corner of a pentagon",
         {{0.3, 0.3}, {0.1, 0.1}, {0.5, 0.1}, {0.5, 0.5}, {0.1, 0.5}}, 0},
        {"crossing itself", {{0.1, 0.1}, {0.5, 0.5}, {0.5, 0.1}, {0.1, 0.5}}, 1},
        {"folded back over itself", {{0.1, 0.1}, {0.5, 0.1}, {0.5, 0.5}, {0.3, 0.05}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l;
        std::vector<uint32_t> v;
        for (const auto& [u, w] : c.uv)
            v.push_back(l.vertex(u, w, 0));
        for (size_t k = 0; k < v.size(); k++) {
            l.mesh.uvs.insert(l.mesh.uvs.end(), {c.uv[k].first, c.uv[k].second});
            l.mesh.corner_vertex.push_back(v[k]);
            l.mesh.corner_uv.push_back((uint32_t)(l.mesh.uvs.size() / 2 - 1));
        }
        l.mesh.face_start.push_back((uint32_t)l.mesh.corner_uv.size());
        UvCheckReport r = run(l);
        EXPECT_EQ(r.total.self_overlapping_islands, c.self_overlaps);
        EXPECT_EQ(r.total.self_overlap_estimate > 0.0, c.self_overlaps > 0);
        if (c.self_overlaps == 0) {
            // Isometric whichever way the face is cut.
            EXPECT_NEAR(r.total.l2_stretch, 1.0, 1e-9);
            EXPECT_NEAR(r.total.angle_error_max, 0.0, 1e-6);
            EXPECT_EQ(r.total.crushed_triangles, 0u);
        }
    }
}

TEST(UvCheck, FlippedFacesAndFoldsInsideOneIsland)
{
    // A fan of two triangles sharing the edge 0-2; the second folded back
    // over the first is clockwise and covers it.
    Layout l;
    uint32_t a = l.vertex(0, 0, 0), b = l.vertex(1, 0, 0), c = l.vertex(1, 1, 0),
             d = l.vertex(0, 1, 0);
    l.face({{a, 0.1, 0.1}, {b, 0.5, 0.1}, {c, 0.5, 0.5}});
    l.face({{a, 0.1, 0.1}, {c, 0.5, 0.5}, {d, 0.45, 0.2}});
    UvCheckReport r = run(l);
    EXPECT_EQ(r.islands, 1u);
    EXPECT_EQ(r.total.flipped_faces, 1u);
    EXPECT_EQ(r.total.self_overlapping_islands, 1u);
    EXPECT_GT(r.total.self_overlap_estimate, 0.0);
    EXPECT_EQ(r.total.overlapping_pairs, 0u);
}

TEST(UvCheck, TilesAndBounds)
{
    Layout l;
    l.square(0.1, 0.1, 0.5);
    l.square(1.2, 0.2, 0.3);
    l.square(2.8, 0.5, 0.4); // centre in tile 3, reaching below u = 3
    l.square(3.5, 0.8, 0.4); // reaching above v = 1
    UvCheckReport r = run(l);
    ASSERT_EQ(r.tiles.size(), 3u);
    EXPECT_EQ(r.tiles[0].tile, 0);
    EXPECT_EQ(r.tiles[1].tile, 1);
    EXPECT_EQ(r.tiles[2].tile, 3);
    EXPECT_EQ(r.tiles[0].corners_outside + r.tiles[1].corners_outside, 0u);
    EXPECT_EQ(r.tiles[2].corners_outside, 4u);
    EXPECT_EQ(r.tiles[2].islands, 2u);
    EXPECT_EQ(r.total.tile, 3);
}

TEST(UvCheck, ChartsStretchAndAngleErrors)
{
    // A 3D unit square (corners a b c d) in UV: as it is, stretched 2:1,
    // mirrored, and cut along its diagonal into two pieces. The 2:1 square
    // has L2 = sqrt(5/4) after the scale to isometric, and its fan triangles
    // lose 18.435 degrees (90 - atan(1/2) - 45) at two corners of three.
    const double stretched_l2 = std::sqrt(1.25), stretched_error = 18.43494882292201;
    struct Case {
        const char* name;
        double uv[2][3][2]; // the two fan triangles (a b c) and (a c d)
        bool cut;           // the second triangle has its own texture vertices
        uint32_t charts, mirrored, flipped;
        double l2, worst, mean_error, max_error;
    };
    const Case cases[] = {
        {"square", {{{0.1, 0.1}, {0.5, 0.1}, {0.5, 0.5}}, {{0.1, 0.1}, {0.5, 0.5}, {0.1, 0.5}}},
         false, 1, 0, 0, 1.0, 1.0, 0.0, 0.0},
        {"stretched 2:1",
         {{{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.5}}, {{0.1, 0.1}, {0.9, 0.5}, {0.1, 0.5}}},
         false, 1, 0, 0, stretched_l2, stretched_l2, 4 * stretched_error / 6, stretched_error},
        {"mirrored", {{{0.5, 0.1}, {0.1, 0.1}, {0.1, 0.5}}, {{0.5, 0.1}, {0.1, 0.5}, {0.5, 0.5}}},
         false, 1, 1, 1, 1.0, 1.0, 0.0, 0.0},
        {"cut along the diagonal",
         {{{0.1, 0.1}, {0.5, 0.1}, {0.5, 0.5}}, {{0.0, 0.2}, {0.4, 0.6}, {0.0, 0.6}}},
         true, 2, 0, 0, 1.0, 1.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l;
        uint32_t a = l.vertex(0, 0, 0), b = l.vertex(1, 0, 0), cc = l.vertex(1, 1, 0),
                 d = l.vertex(0, 1, 0);
        const auto& t = c.uv;
        if (c.cut) {
            l.face({{a, t[0][0][0], t[0][0][1]}, {b, t[0][1][0], t[0][1][1]},
                    {cc, t[0][2][0], t[0][2][1]}});
            l.face({{a, t[1][0][0], t[1][0][1]}, {cc, t[1][1][0], t[1][1][1]},
                    {d, t[1][2][0], t[1][2][1]}});
        } else {
            l.face({{a, t[0][0][0], t[0][0][1]}, {b, t[0][1][0], t[0][1][1]},
                    {cc, t[0][2][0], t[0][2][1]}, {d, t[1][2][0], t[1][2][1]}});
        }
        UvCheckReport r = run(l);
        ASSERT_EQ(r.tiles.size(), 1u);
        for (const UvCheckTile* tile : {&r.tiles[0], &r.total}) {
            EXPECT_EQ(tile->charts, c.charts);
            EXPECT_EQ(tile->mirrored_charts, c.mirrored);
            EXPECT_EQ(tile->flipped_faces, c.flipped);
            EXPECT_NEAR(tile->l2_stretch, c.l2, 1e-9);
            EXPECT_NEAR(tile->worst_l2_stretch, c.worst, 1e-9);
            EXPECT_NEAR(tile->angle_error_mean, c.mean_error, 1e-6);
            EXPECT_NEAR(tile->angle_error_max, c.max_error, 1e-6);
        }
    }
}

TEST(UvCheck, CrushedTrianglesAreFlatInUvAlone)
{
    // One triangle with 3D corners a b c and the UVs of each case. Flat means
    // an area at most 1e-10 of the longest edge squared.
    struct Case {
        const char* name;
        double xyz[3][3];
        double uv[3][2];
        uint32_t crushed;
    };
    const Case cases[] = {
        {"sound", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.1, 0.1}, {0.5, 0.1}, {0.1, 0.5}}, 0},
        {"UVs on a line", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.1, 0.1}, {0.5, 0.1}, {0.3, 0.1}}, 1},
        {"UVs on a point", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.3, 0.3}, {0.3, 0.3}, {0.3, 0.3}}, 1},
        // The bound for an edge of 0.4 is an area of 1.6e-11, a corner 8e-11
        // off the line: 6e-11 off is flat, 1e-10 off a thin triangle.
        {"UVs just inside flat", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {{0.1, 0.1}, {0.5, 0.1}, {0.3, 0.1 + 6e-11}}, 1},
        {"UVs just outside flat", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {{0.1, 0.1}, {0.5, 0.1}, {0.3, 0.1 + 1e-10}}, 0},
        {"flat in 3D as well", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0.1, 0.1}, {0.5, 0.1}, {0.3, 0.1}}, 0},
        {"flat in 3D alone", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0.1, 0.1}, {0.5, 0.1}, {0.1, 0.5}}, 0},
        {"thin in 3D, flat in UV", {{0, 0, 0}, {1, 0, 0}, {0.5, 1e-4, 0}},
         {{0.1, 0.1}, {0.5, 0.1}, {0.3, 0.1}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l;
        uint32_t v[3];
        for (int k = 0; k < 3; k++)
            v[k] = l.vertex(c.xyz[k][0], c.xyz[k][1], c.xyz[k][2]);
        l.face({{v[0], c.uv[0][0], c.uv[0][1]}, {v[1], c.uv[1][0], c.uv[1][1]},
                {v[2], c.uv[2][0], c.uv[2][1]}});
        l.square(0.6, 0.6, 0.3); // a sound island beside it
        UvCheckReport r = run(l);
        ASSERT_EQ(r.tiles.size(), 1u);
        EXPECT_EQ(r.tiles[0].crushed_triangles, c.crushed);
        EXPECT_EQ(r.total.crushed_triangles, c.crushed);
    }
}

TEST(UvCheck, RecordFiguresKeepFourSignificantDigits)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},           {0.58784, "0.5878"},  {1.01364, "1.014"},   {1.0, "1.000"},
        {12.70334, "12.70"},  {162.8141, "162.8"},  {1258.5365, "1259"},  {54321.7, "54322"},
        {0.0123456, "0.0123"}, {0.000049, "0.0000"}, {0.00051, "0.0005"},
        // Rounding up to the next power of ten keeps four digits.
        {9.99951, "10.00"},    {0.999999, "1.000"},  {999.96, "1000"},

    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(uv_check_figure(c.value), c.text);
    }
}

TEST(UvCheck, RecordRowStandsUnderItsHeader)
{
    // Two unit squares in 3D: one isometric, one stretched 2:1, mirrored and
    // 0.02 of a tile (2 texels) from the first; a crushed triangle beside.
    Layout l;
    l.square(0.1, 0.1, 0.4);
    l.unit_square({{0.92, 0.1}, {0.52, 0.1}, {0.52, 0.3}, {0.92, 0.3}});
    uint32_t a = l.vertex(0, 0, 0), b = l.vertex(1, 0, 0), c = l.vertex(0, 1, 0);
    l.face({{a, 0.125, 0.75}, {b, 0.375, 0.75}, {c, 0.25, 0.75}});
    UvCheckReport r = run(l);
    std::string header = uv_check_record_header(), row = uv_check_record_row(r, UvCheckOptions());
    EXPECT_EQ(header, "  charts mirrored flipped crushed outside overlaps self_overlaps     gap "
                      "efficiency      L2 worst_L2   angle angle_max");
    EXPECT_EQ(row.size(), header.size());
    // Every figure ends where its column's name ends.
    for (size_t i = 0; i < header.size(); i++) {
        if (header[i] != ' ' && (i + 1 == header.size() || header[i + 1] == ' ')) {
            EXPECT_NE(row[i], ' ') << "column ending at " << i;
        }
    }
    std::vector<std::string> fields;
    for (size_t i = 0; i < row.size();) {
        size_t s = row.find_first_not_of(' ', i), e = row.find(' ', s);
        fields.push_back(row.substr(s, e == std::string::npos ? std::string::npos : e - s));
        i = e == std::string::npos ? row.size() : e;
    }
    const std::vector<std::string> expected = {
        "3", "1", "1", "1", "0", "0", "0", "2.000", uv_check_figure(r.total.efficiency),
        uv_check_figure(r.total.l2_stretch), uv_check_figure(r.total.worst_l2_stretch),
        uv_check_figure(r.total.angle_error_mean), uv_check_figure(r.total.angle_error_max)};
    EXPECT_EQ(fields, expected);
    EXPECT_NEAR(r.total.min_gap_texels, 2.0, 1e-6);

    // The gap at the limit reads as the limit.
    Layout alone;
    alone.square(0.1, 0.1, 0.4);
    UvCheckOptions limit;
    limit.gap_limit_texels = 8.0;
    std::string lone = uv_check_record_row(uv_check(alone.mesh, limit), limit);
    EXPECT_NE(lone.find("     >=8 "), std::string::npos) << lone;
}

TEST(UvCheck, DistortionTotalsWeighTheTiles)
{
    // An isometric square in tile 0 and a 2:1 stretched one in tile 1, both
    // of 3D area 1: the total weighs the raw stretch by 3D area and scales
    // it with the whole layout's UV area (0.16 + 0.32 over 2).
    Layout l;
    l.square(0.1, 0.1, 0.4);
    l.unit_square({{1.1, 0.1}, {1.9, 0.1}, {1.9, 0.5}, {1.1, 0.5}});
    // A chart cut off its island by the caller's ids still counts on its own.
    l.mesh.face_island = {7, 7};
    UvCheckReport r = run(l);
    ASSERT_EQ(r.tiles.size(), 1u);
    EXPECT_EQ(r.total.charts, 2u);
    l.mesh.face_island.clear();
    r = run(l);
    ASSERT_EQ(r.tiles.size(), 2u);
    EXPECT_NEAR(r.tiles[0].l2_stretch, 1.0, 1e-9);
    EXPECT_NEAR(r.tiles[1].l2_stretch, std::sqrt(1.25), 1e-9);
    EXPECT_NEAR(r.total.l2_stretch, std::sqrt((6.25 + 3.90625) / 2 * 0.24), 1e-9);
    EXPECT_NEAR(r.total.worst_l2_stretch, 2.5 * std::sqrt(0.24), 1e-9);
    EXPECT_NEAR(r.total.angle_error_mean, 4 * 18.43494882292201 / 12, 1e-6);
    EXPECT_EQ(r.total.charts, 2u);
    EXPECT_EQ(r.total.mirrored_charts, 0u);
}

TEST(UvCheck, ReadsObjFiles)
{
    char path[] = "/tmp/uvcheck_testXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char* text = "# two triangles\n"
                       "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                       "vt 0 0\nvt 0.5 0\nvt 0.5 0.5\nvt 0 0.5\n"
                       "vn 0 0 1\n"
                       "f 1/1/1 2/2/1 3/3/1\n"
                       "f -4/-4 -2/-2 -1/-1\n";
    ASSERT_EQ(write(fd, text, strlen(text)), (ssize_t)strlen(text));
    close(fd);
    UvCheckMesh mesh;
    ASSERT_TRUE(uv_check_load_obj(path, &mesh));
    ASSERT_EQ(mesh.face_start.size(), 3u);
    EXPECT_EQ(mesh.corner_vertex[3], 0u);
    EXPECT_EQ(mesh.corner_uv[5], 3u);
    UvCheckReport r = uv_check(mesh, UvCheckOptions());
    EXPECT_EQ(r.islands, 1u);
    EXPECT_EQ(r.skipped_faces, 0u);
    EXPECT_NEAR(r.total.efficiency, 1.0, 1e-12);

    FILE* f = fopen(path, "w");
    ASSERT_NE(f, nullptr);
    fputs("v 0 0 0\nvt 0 0\nf 1/x 1/1 1/1\nf 1/1 2/1 1/9\n", f);
    fclose(f);
    EXPECT_FALSE(uv_check_load_obj(path, &mesh));
    f = fopen(path, "w");
    fputs("v 0 0 0\nvt 0 0\nf 1/1 2/1 1/9\nf 1/1\n", f);
    fclose(f);
    ASSERT_TRUE(uv_check_load_obj(path, &mesh));
    EXPECT_EQ(uv_check(mesh, UvCheckOptions()).skipped_faces, 2u);
    unlink(path);
    EXPECT_FALSE(uv_check_load_obj(path, &mesh));
}

} // namespace
