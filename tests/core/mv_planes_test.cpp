// PLANES: flat regions, split input polygons and coplanar seeds become
// class-2 islands laid flat on their plane; everything else stays free, no
// other stage's island is touched, and every new island is cut off from the
// rest of the island adjacency.
#include "core/mv_internal.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The arrays a pipeline run hands the stage: records, normals and the island
// adjacency (a copy of the mesh's links), with the flood scratch in place.
struct Stage {
    TCoreMesh mesh;
    MvPolygon* records;
    double* normals;
    std::vector<MvIslandAdjacency> adjacency;
    MvNeighbour* own_links;
    uint32_t counter = MV_ISLAND_FIRST;

    explicit Stage(const TMesh& source)
        : mesh(source), records(mv_polygon_records_alloc(mesh.get())),
          normals(mv_polygon_normals(mesh.get(), mesh->vertex)),
          adjacency(mesh->neighbour, mesh->neighbour + mv_corner_total(mesh.get())),
          own_links(mesh->neighbour)
    {
        mv_utility_scratch_init(mesh.get());
    }
    ~Stage()
    {
        mv_utility_scratch_free();
        c_mem_free(records, __FILE__, __LINE__);
        c_mem_free(normals, __FILE__, __LINE__);
    }
    MvMesh* m() { return mesh.get(); }
    uint32_t count() { return mv_polygon_count(m()); }
    void planes(double flatness = 0.9)
    {
        mv_planes(m(), records, normals, adjacency.data(), &counter, flatness);
    }
    void set_class(MvPolygonClass c)
    {
        for (uint32_t p = 0; p < count(); p++)
            records[p].polygon_class = c;
    }
    uint32_t corner_polygon(uint32_t corner) { return mv_corner_polygon(m(), corner); }
};

// What every pass leaves true: the mesh has its own links back, links stay
// mutual and never join two islands, the inner edges of split input polygons
// are never cut, no temporary mark survives, and every plane polygon carries
// an island and usable counter-clockwise UVs.
void expect_sound(Stage& s)
{
    EXPECT_EQ(s.m()->neighbour, s.own_links);
    uint32_t total = mv_corner_total(s.m());
    for (uint32_t c = 0; c < total; c++) {
        if (s.m()->edge_flag[c] == MvEdgeFlag::split_inner && s.own_links[c] != MV_LINK_OPEN) {
            EXPECT_NE(s.adjacency[c], MV_LINK_OPEN) << "inner edge cut at corner " << c;
        }
        uint32_t d = s.adjacency[c];
        if (d == MV_LINK_OPEN)
            continue;
        ASSERT_LT(d, total);
        EXPECT_EQ(s.adjacency[d], c) << "corner " << c;
        EXPECT_EQ(s.records[s.corner_polygon(c)].island, s.records[s.corner_polygon(d)].island)
            << "corner " << c;
    }
    for (uint32_t p = 0; p < s.count(); p++) {
        EXPECT_NE(s.records[p].island, MV_ISLAND_MARK) << p;
        EXPECT_NE(s.records[p].island, MV_ISLAND_MARK2) << p;
        if (s.records[p].polygon_class != MvPolygonClass::plane)
            continue;
        EXPECT_GE(s.records[p].island, MV_ISLAND_FIRST) << p;
        EXPECT_LT(s.records[p].island, (int32_t)s.counter) << p;
        EXPECT_EQ(mv_polygon2d_is_invalid(s.records[p].uv, mv_polygon_is_quad(s.m(), p)), 0) << p;
    }
}

// Every UV edge of the polygon as long as its 3D edge: laid out without
// distortion on its own plane.
void expect_true_lengths(Stage& s, uint32_t p)
{
    uint32_t first = mv_polygon_first_corner(s.m(), p);
    uint32_t corners = mv_polygon_corner_count(s.m(), p);
    const double* uv = s.records[p].uv;
    for (uint32_t k = 0; k < corners; k++) {
        uint32_t c = first + k, n = mv_corner_next(s.m(), c);
        double d[3];
        mv_sub3(d, mv_corner_position(s.m(), c), mv_corner_position(s.m(), n));
        uint32_t l = (k + 1) % corners;
        EXPECT_NEAR(std::hypot(uv[2 * k] - uv[2 * l], uv[2 * k + 1] - uv[2 * l + 1]),
                    std::sqrt(mv_dot3(d, d)), 1e-9)
            << "polygon " << p << " corner " << k;
    }
}

// The polygon's UVs equal its projection on the plane of normal.
void expect_projected_on(Stage& s, uint32_t p, const double normal[3])
{
    MvPolygon expected = s.records[p];
    double u[3], v[3];
    mv_plane_axes(u, v, normal);
    uint32_t first = mv_polygon_first_corner(s.m(), p);
    mv_polygon_project(&s.m()->corner_vertex[first], s.m()->vertex, &expected,
                       mv_polygon_corner_count(s.m(), p), u, v);
    for (int k = 0; k < 8; k++)
        EXPECT_NEAR(s.records[p].uv[k], expected.uv[k], 1e-12) << "polygon " << p;
}

std::set<int32_t> islands_of(Stage& s)
{
    std::set<int32_t> islands;
    for (uint32_t p = 0; p < s.count(); p++)
        islands.insert(s.records[p].island);
    return islands;
}

// Either every polygon is in the one island the stage made, or the stage
// made none and left every polygon free.
void expect_one_island_or_none(Stage& s, bool island)
{
    EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST + (island ? 1 : 0));
    EXPECT_EQ(islands_of(s), std::set<int32_t>{island ? MV_ISLAND_FIRST : MV_ISLAND_NONE});
}

// A strip of quads one unit wide, bent about the y axis through angle
// radians in all, so neighbouring normals turn by angle / n.
TMesh curved_strip(uint32_t n, double angle)
{
    TMesh m;
    const double radius = n / angle;
    for (uint32_t i = 0; i <= n; i++) {
        double a = angle * i / n;
        m.add_vertex(radius * std::sin(a), 0, radius * (1 - std::cos(a)));
        m.add_vertex(radius * std::sin(a), 1, radius * (1 - std::cos(a)));
    }
    for (uint32_t i = 0; i < n; i++)
        m.add_polygon({2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
    return m;
}

// Every polygon of the mesh cut into triangles (a, b, c), (a, c, d), ...
TMesh triangulated(const TMesh& source)
{
    TMesh m;
    m.pos = source.pos;
    for (const std::vector<uint32_t>& p : t_polygons(source))
        for (size_t i = 1; i + 1 < p.size(); i++)
            m.add_polygon({p[0], p[i], p[i + 1]});
    return m;
}

// ---- pass 1 ----

TEST(MvPlanesFlat, ConnectedRegions)
{
    struct Case {
        const char* name;
        TMesh mesh;
        bool island; // one island of every polygon, else none
    };
    const Case cases[] = {
        {"flat grid", t_rotate(t_rotate(t_mesh_grid(10, 10), 0, 0.7), 1, -0.4), true},
        // Ends 40 degrees apart: beyond FLATT from the seed, within it from
        // the mean.
        {"gently curved strip", curved_strip(10, 40 * kPi / 180), true},
        {"closed box", t_mesh_cube(), false},
        {"lone quad", t_mesh_grid(1, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage s(c.mesh);
        s.planes(0.9);
        expect_sound(s);
        expect_one_island_or_none(s, c.island);
        if (!c.island)
            continue;
        for (uint32_t p = 0; p < s.count(); p++)
            EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::plane);
    }
}

TEST(MvPlanesFlat, FlatGridKeepsItsLengths)
{
    Stage s(t_rotate(t_rotate(t_mesh_grid(10, 10), 0, 0.7), 1, -0.4));
    s.planes(0.9);
    for (uint32_t p = 0; p < s.count(); p++) {
        expect_true_lengths(s, p);
        // Counter-clockwise: positive signed area.
        const double* uv = s.records[p].uv;
        double area = 0;
        for (int k = 0; k < 4; k++) {
            int l = (k + 1) % 4;
            area += uv[2 * k] * uv[2 * l + 1] - uv[2 * l] * uv[2 * k + 1];
        }
        EXPECT_NEAR(area / 2, 1.0, 1e-9) << p;
    }
}

TEST(MvPlanesFlat, CurvedRegionLiesOnItsMeanPlane)
{
    Stage s(curved_strip(10, 40 * kPi / 180));
    // The seed's plane alone would not do.
    const double* seed = &s.normals[0];
    EXPECT_LT(mv_dot3(seed, &s.normals[3 * 9]), 0.9);
    double mean[3] = {seed[0], seed[1], seed[2]};
    for (uint32_t p = 0; p < s.count(); p++)
        for (int k = 0; k < 3; k++)
            mean[k] += s.normals[3 * p + k];
    mv_normalize3(mean);
    s.planes(0.9);
    for (uint32_t p = 0; p < s.count(); p++)
        expect_projected_on(s, p, mean);
}

TEST(MvPlanesFlat, TakenPolygonsAreNoSeeds)
{
    // Nothing free: the stage changes nothing and uses no island id.
    Stage s(t_mesh_grid(10, 10));
    for (uint32_t p = 0; p < s.count(); p++)
        s.records[p].island = 7;
    std::vector<MvPolygon> before(s.records, s.records + s.count());
    std::vector<uint32_t> links = t_link_values(s.adjacency);
    s.planes(0.9);
    EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST);
    EXPECT_EQ(memcmp(before.data(), s.records, before.size() * sizeof(MvPolygon)), 0);
    EXPECT_EQ(t_link_values(s.adjacency), links);
    EXPECT_EQ(s.m()->neighbour, s.own_links);
}

// ---- pass 2 ----

// Capped cylinders: the side (quads first) curls right round, so no flat
// region is found and the caps, split into n - 2 fan triangles each, are
// left to pass 2.
TEST(MvPlanesBounded, CapsAreLaidOutWhole)
{
    Stage s(t_mesh_cylinder(5, 1, true));
    s.planes(0.9);
    expect_sound(s);
    const uint32_t quads = s.m()->quad_corners / 4;
    ASSERT_EQ(s.count(), quads + 6);
    EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST + 2);
    for (uint32_t p = 0; p < quads; p++)
        EXPECT_EQ(s.records[p].island, MV_ISLAND_NONE);
    for (uint32_t p = quads; p < s.count(); p++) {
        int32_t cap = MV_ISLAND_FIRST + (int32_t)((p - quads) / 3);
        EXPECT_EQ(s.records[p].island, cap) << p;
        EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::plane) << p;
        expect_true_lengths(s, p);
        // Outer edges cut, inner edges kept.
        for (uint32_t c = mv_polygon_first_corner(s.m(), p); c < mv_polygon_first_corner(s.m(), p) + 3;
             c++) {
            if (s.m()->edge_flag[c] == MvEdgeFlag::split_inner) {
                EXPECT_EQ(s.adjacency[c], s.m()->neighbour[c]) << c;
                EXPECT_NE(s.adjacency[c], MV_LINK_OPEN) << c;
            } else {
                EXPECT_NE(s.m()->neighbour[c], MV_LINK_OPEN) << c;
                EXPECT_EQ(s.adjacency[c], MV_LINK_OPEN) << c;
            }
        }
    }
}

TEST(MvPlanesBounded, FewPartsOnASoftSurfaceStay)
{
    struct Case {
        const char* name;
        uint32_t sides;
        MvPolygonClass cap_class;
        bool laid_out;
    };
    const Case cases[] = {
        {"pentagon, unclassified", 5, MvPolygonClass::unclassified, true},
        {"pentagon, soft", 5, MvPolygonClass::soft, false},
        {"hexagon, smooth", 6, MvPolygonClass::smooth, false},
        {"pentagon, rectangle", 5, MvPolygonClass::rectangle, true},
        {"heptagon, soft", 7, MvPolygonClass::soft, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage s(t_mesh_cylinder(c.sides, 1, true));
        const uint32_t quads = s.m()->quad_corners / 4;
        for (uint32_t p = quads; p < s.count(); p++)
            s.records[p].polygon_class = c.cap_class;
        mv_planes_bounded(s.m(), s.records, s.normals, s.adjacency.data(), &s.counter);
        expect_sound(s);
        EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST + (c.laid_out ? 2 : 0));
        for (uint32_t p = quads; p < s.count(); p++)
            EXPECT_EQ(s.records[p].island >= MV_ISLAND_FIRST, c.laid_out) << p;
    }
}

TEST(MvPlanesBounded, FoldedPartLeavesThePolygonFree)
{
    // A pentagon fanned from corner 0 into (0,1,2), (0,2,3), (0,3,4); vertex 4
    // is lifted over the diagonal 0-3, so the last part turns over when seen
    // on the first part's plane. Neither pass 2 nor, after it, pass 3 (whose
    // seed would take the first two parts and then meet the folded one
    // across an inner edge) lays it out or cuts it.
    TMesh m;
    for (uint32_t j = 0; j < 4; j++)
        m.add_vertex(std::cos(2 * kPi * j / 5), std::sin(2 * kPi * j / 5), 0);
    m.add_vertex(0, 0, 1);
    m.add_polygon({0, 1, 2, 3, 4});
    for (bool whole_stage : {false, true}) {
        SCOPED_TRACE(whole_stage ? "all passes" : "pass 2");
        Stage s(m);
        if (whole_stage)
            s.planes(0.9);
        else
            mv_planes_bounded(s.m(), s.records, s.normals, s.adjacency.data(), &s.counter);
        expect_sound(s);
        expect_one_island_or_none(s, false);
        for (uint32_t p = 0; p < s.count(); p++)
            EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::unclassified);
    }
}

TEST(MvPlanesBounded, PartInAnotherIslandIsNeverOverwritten)
{
    // Whichever part another stage holds, neither pass 2 nor pass 3 takes
    // the input polygon: that part's record stays untouched, the others stay
    // free, no link of theirs is cut, and the other cap is still laid out.
    for (bool strict : {false, true})
        for (uint32_t taken = 0; taken < 3; taken++) {
            SCOPED_TRACE(testing::Message() << (strict ? "strict" : "bounded") << " " << taken);
            Stage s(t_mesh_cylinder(5, 1, true));
            const uint32_t quads = s.m()->quad_corners / 4;
            const uint32_t held = quads + taken; // a part of the bottom cap
            s.records[held].island = 9;
            s.records[held].polygon_class = MvPolygonClass::strip;
            for (int k = 0; k < 8; k++)
                s.records[held].uv[k] = 40 + k;
            MvPolygon before = s.records[held];
            std::vector<uint32_t> links = t_link_values(s.adjacency);
            if (strict)
                mv_planes_strict(s.m(), s.records, s.normals, s.adjacency.data(), &s.counter,
                                 0.999);
            else
                mv_planes_bounded(s.m(), s.records, s.normals, s.adjacency.data(), &s.counter);
            EXPECT_EQ(memcmp(&s.records[held], &before, sizeof(MvPolygon)), 0);
            EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST + 1);
            for (uint32_t p = quads; p < quads + 3; p++) {
                if (p != held) {
                    EXPECT_EQ(s.records[p].island, MV_ISLAND_NONE) << p;
                }
                uint32_t first = mv_polygon_first_corner(s.m(), p);
                for (uint32_t c = first; c < first + 3; c++)
                    EXPECT_EQ(s.adjacency[c], links[c]) << c;
            }
            for (uint32_t p = quads + 3; p < s.count(); p++)
                EXPECT_EQ(s.records[p].island, MV_ISLAND_FIRST) << p;
        }
}

// ---- pass 3 ----

TEST(MvPlanesStrict, TwoNearlyCoplanarTriangles)
{
    // Triangles (0,1,2) and (2,1,3) folded along their shared edge.
    struct Case {
        double fold_degrees;
        bool island;
    };
    const Case cases[] = {{0, true}, {2, true}, {3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fold_degrees);
        TMesh m = t_mesh_two_triangles();
        // Vertex 3 lies sqrt(1/2) from the shared edge.
        m.pos[3 * 3 + 2] = std::sqrt(0.5) * std::tan(c.fold_degrees * kPi / 180);
        Stage s(m);
        mv_planes_strict(s.m(), s.records, s.normals, s.adjacency.data(), &s.counter, 0.999);
        expect_sound(s);
        expect_one_island_or_none(s, c.island);
        if (!c.island)
            continue;
        // Seeded at the higher-numbered triangle: both lie on its plane.
        expect_true_lengths(s, 1);
        expect_projected_on(s, 0, &s.normals[3]);
        expect_projected_on(s, 1, &s.normals[3]);
    }
}

TEST(MvPlanesStrict, GrowsOnlyOverCloseUnclassifiedPolygons)
{
    // Three unit squares along x, each cut into (a, b, c) and (a, c, d):
    //   4---5---6---7
    //   | 1/| 3/| 5/|   triangle 0 is already soft; the last square is
    //   |/0 |/2 |/4 |   tilted by 30 degrees (normal dot 0.87, not above 0.9)
    //   0---1---2---3
    // Triangle 3 seeds on 2 and takes nothing more; 5 seeds on 4.
    TMesh strip = triangulated(t_mesh_grid(3, 1));
    const double lift = std::tan(30 * kPi / 180);
    for (uint32_t v : {3u, 7u})
        strip.pos[3 * v + 2] = lift;
    Stage s(strip);
    s.records[0].polygon_class = MvPolygonClass::soft;
    mv_planes_strict(s.m(), s.records, s.normals, s.adjacency.data(), &s.counter, 0.999);
    expect_sound(s);
    EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST + 2);
    const int32_t expected[] = {MV_ISLAND_NONE, MV_ISLAND_NONE, 2, 2, 3, 3};
    for (uint32_t p = 0; p < 6; p++)
        EXPECT_EQ(s.records[p].island, expected[p]) << p;
    EXPECT_EQ(s.records[0].polygon_class, MvPolygonClass::soft);
    EXPECT_EQ(s.records[1].polygon_class, MvPolygonClass::unclassified);
    // The links to the soft triangle and to the tilted square are cut.
    auto linked = [&](uint32_t a, uint32_t b) {
        for (uint32_t c = mv_polygon_first_corner(s.m(), a);
             c < mv_polygon_first_corner(s.m(), a) + 3; c++)
            if (s.adjacency[c] != MV_LINK_OPEN && s.corner_polygon(s.adjacency[c]) == b)
                return true;
        return false;
    };
    EXPECT_FALSE(linked(0, 3));
    EXPECT_FALSE(linked(2, 5));
    EXPECT_TRUE(linked(0, 1));
    EXPECT_TRUE(linked(2, 3));
    EXPECT_TRUE(linked(4, 5));
}

TEST(MvPlanesStrict, TriangulatedBoxGivesOneIslandPerSide)
{
    // Pass 1 fails on the closed box, pass 2 finds no split polygon; each
    // side's two triangles are coplanar and become one strict island.
    Stage s(triangulated(t_mesh_cube()));
    s.planes(0.9);
    expect_sound(s);
    EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST + 6);
    for (uint32_t side = 0; side < 6; side++) {
        EXPECT_EQ(s.records[2 * side].island, s.records[2 * side + 1].island) << side;
        expect_true_lengths(s, 2 * side);
        expect_true_lengths(s, 2 * side + 1);
    }
    EXPECT_EQ(islands_of(s).size(), 6u);
    // Only the diagonal inside each side stays linked.
    uint32_t linked = 0;
    for (uint32_t l : s.adjacency)
        linked += l != MV_LINK_OPEN;
    EXPECT_EQ(linked, 12u);
}

// A hexagon fanned round its centre whose spokes all carry the inner-edge
// flag, so the inner edges close into a ring: the part walks must still end.
TEST(MvPlanesStrict, ClosedRingOfInnerEdgesEnds)
{
    TMesh fan;
    uint32_t centre = fan.add_vertex(0, 0, 0);
    for (uint32_t j = 0; j < 6; j++)
        fan.add_vertex(std::cos(kPi * j / 3), std::sin(kPi * j / 3), 0);
    for (uint32_t j = 0; j < 6; j++)
        fan.add_polygon({centre, 1 + j, 1 + (j + 1) % 6});
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass == 0 ? "bounded" : "strict");
        Stage s(fan);
        for (uint32_t c = 0; c < mv_corner_total(s.m()); c++)
            if (c % 3 != 1)
                s.m()->edge_flag[c] = MvEdgeFlag::split_inner;
        if (pass == 0)
            mv_planes_bounded(s.m(), s.records, s.normals, s.adjacency.data(), &s.counter);
        else
            mv_planes_strict(s.m(), s.records, s.normals, s.adjacency.data(), &s.counter, 0.999);
        expect_sound(s);
        expect_one_island_or_none(s, true);
    }
}

} // namespace
