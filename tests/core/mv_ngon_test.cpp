// Input polygons whose inner edges were opened: after SQUARES their pieces
// leave their islands, after COLLIDE each is laid out whole on a ring of its
// own perimeter and linked again, and the islands round it stay connected
// pieces with ids of their own.
#include "core/mv_api.h"
#include "core/mv_internal.h"
#include "meshfile/uv_save2.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A w x h grid of unit squares in z = 0 (vertex (i, j) = j (w + 1) + i);
// square (si, sj) is two triangles, split along its corners 0-2 (a, b, c),
// (a, c, d), or along 1-3 (a, b, d), (b, c, d). The other squares come first.
TMesh grid_with_split(uint32_t w, uint32_t h, uint32_t si, uint32_t sj, bool diagonal02)
{
    TMesh m;
    for (uint32_t j = 0; j <= h; j++)
        for (uint32_t i = 0; i <= w; i++)
            m.add_vertex(i, j, 0);
    auto at = [&](uint32_t i, uint32_t j) { return j * (w + 1) + i; };
    for (uint32_t j = 0; j < h; j++)
        for (uint32_t i = 0; i < w; i++)
            if (i != si || j != sj)
                m.add_polygon({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
    uint32_t a = at(si, sj), b = at(si + 1, sj), c = at(si + 1, sj + 1), d = at(si, sj + 1);
    if (diagonal02) {
        m.add_polygon({a, b, c});
        m.add_polygon({a, c, d});
    } else {
        m.add_polygon({a, b, d});
        m.add_polygon({b, c, d});
    }
    return m;
}

uint32_t corner_between(const MvMesh* mesh, uint32_t from, uint32_t to)
{
    for (uint32_t c = 0; c < mv_corner_total(mesh); c++)
        if (mesh->corner_vertex[c] == from && mesh->corner_vertex[mv_corner_next(mesh, c)] == to)
            return c;
    ADD_FAILURE() << "no corner " << from << " -> " << to;
    return 0;
}

// Marks the edge between vertices a and b as the inner edge of a split input
// polygon, both sides.
void mark_inner(MvMesh* mesh, uint32_t a, uint32_t b)
{
    mesh->edge_flag[corner_between(mesh, a, b)] = MvEdgeFlag::split_inner;
    mesh->edge_flag[corner_between(mesh, b, a)] = MvEdgeFlag::split_inner;
}

void cut(const MvMesh* mesh, std::vector<MvIslandAdjacency>& adjacency, uint32_t a, uint32_t b)
{
    adjacency[corner_between(mesh, a, b)] = MV_LINK_OPEN;
    adjacency[corner_between(mesh, b, a)] = MV_LINK_OPEN;
}

// Cuts every link of the polygon, both sides.
void isolate(const MvMesh* mesh, std::vector<MvIslandAdjacency>& adjacency, uint32_t polygon)
{
    uint32_t first = mv_polygon_first_corner(mesh, polygon);
    for (uint32_t k = 0; k < mv_polygon_corner_count(mesh, polygon); k++) {
        uint32_t n = adjacency[first + k];
        if (n != MV_LINK_OPEN)
            adjacency[n] = MV_LINK_OPEN;
        adjacency[first + k] = MV_LINK_OPEN;
    }
}

void expect_mutual(const MvMesh* mesh, const std::vector<MvIslandAdjacency>& adjacency)
{
    for (uint32_t c = 0; c < mv_corner_total(mesh); c++)
        if (adjacency[c] != MV_LINK_OPEN) {
            EXPECT_EQ(adjacency[adjacency[c]], c) << "corner " << c;
        }
}

// One stage run: the flood scratch, records with the given islands, the
// island adjacency a copy of the full links.
struct Stage {
    TCoreMesh core;
    MvPolygon* records;
    std::vector<MvIslandAdjacency> adjacency;
    double* lengths;
    uint32_t counter = 20;

    explicit Stage(const TMesh& source, int32_t island = 5) : core(source)
    {
        mv_utility_scratch_init(core.get());
        records = mv_polygon_records_alloc(core.get());
        for (uint32_t p = 0; p < mv_polygon_count(core.get()); p++)
            records[p].island = island;
        adjacency.assign(core->neighbour, core->neighbour + mv_corner_total(core.get()));
        lengths = mv_corner_lengths(core.get());
    }
    ~Stage()
    {
        c_mem_free(lengths, __FILE__, __LINE__);
        c_mem_free(records, __FILE__, __LINE__);
        mv_utility_scratch_free();
    }
    MvMesh* mesh() { return core.get(); }
    void split_open() { mv_islands_split_open(mesh(), records, adjacency.data(), &counter); }
    void ring_layout()
    {
        mv_ngon_ring_layout(mesh(), records, adjacency.data(), lengths, &counter);
    }
    const double* uv(uint32_t corner)
    {
        return &records[mv_corner_polygon(mesh(), corner)].uv[2 * mv_corner_index(mesh(), corner)];
    }
};

// ---- split after SQUARES ----

// On grid_with_split(2, 2, 1, 1, false), polygons 0 lower left, 1 lower
// right, 2 upper left, 3 (4, 5, 7), 4 (5, 8, 7): the diagonal 5-7 open and
// the lower left square an island of its own (6), cut from the rest.
void bridge_open(Stage& s)
{
    mark_inner(s.mesh(), 5, 7);
    cut(s.mesh(), s.adjacency, 5, 7);
    isolate(s.mesh(), s.adjacency, 0);
    s.records[0].island = 6;
}

// 2 x 2 squares, the top right one split along b-d: its first triangle is
// the only bridge between the lower right and upper left squares once the
// lower left square belongs to another island.
TEST(MvIslandsSplitOpen, DetachesPiecesAndRenumbersBeyondTheBreak)
{
    Stage s(grid_with_split(2, 2, 1, 1, false));
    MvMesh* mesh = s.mesh();
    bridge_open(s);
    s.split_open();

    EXPECT_EQ(s.records[3].island, -1);
    EXPECT_EQ(s.records[4].island, -1);
    for (uint32_t p : {3u, 4u}) {
        uint32_t first = mv_polygon_first_corner(mesh, p);
        for (uint32_t k = 0; k < 3; k++)
            EXPECT_EQ(s.adjacency[first + k], MV_LINK_OPEN);
    }
    expect_mutual(mesh, s.adjacency);
    // The lower right square comes after the break at vertex 4.
    EXPECT_EQ(s.records[1].island, 20);
    EXPECT_EQ(s.records[2].island, 5);
    EXPECT_EQ(s.records[0].island, 6);
    EXPECT_EQ(s.counter, 21u);
}

TEST(MvIslandsSplitOpen, LeavesClonesAndLinkedPolygonsAlone)
{
    struct Case {
        const char* name;
        int32_t island;
        bool open_inside;
    };
    const Case cases[] = {{"clone", 0, true}, {"no island", -1, true}, {"closed inside", 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage s(grid_with_split(2, 2, 1, 1, false), c.island);
        mark_inner(s.mesh(), 5, 7);
        if (c.open_inside)
            cut(s.mesh(), s.adjacency, 5, 7);
        std::vector<uint32_t> before = t_link_values(s.adjacency);
        s.split_open();
        EXPECT_EQ(t_link_values(s.adjacency), before);
        for (uint32_t p = 0; p < mv_polygon_count(s.mesh()); p++)
            EXPECT_EQ(s.records[p].island, c.island);
        EXPECT_EQ(s.counter, 20u);
    }
}

// ---- ring layout after COLLIDE ----

TEST(MvNgonRingLayout, UnitSquareLandsOnItsRing)
{
    // Triangles (0, 1, 2) and (0, 2, 3) of the unit square, diagonal open.
    Stage s(t_mesh_square_split(), 7);
    MvMesh* mesh = s.mesh();
    mark_inner(mesh, 0, 2);
    cut(mesh, s.adjacency, 0, 2);
    s.ring_layout();

    // The walk starts with edge 2 -> 3, the first of the equally long edges.
    const double h = 0.4502;
    const struct {
        uint32_t from, to;
        double u, v;
    } expected[] = {{2, 3, -h, -h}, {3, 0, h, -h}, {0, 1, h, h}, {1, 2, -h, h}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.from);
        // Every corner at the vertex, in both triangles.
        for (uint32_t c = 0; c < mv_corner_total(mesh); c++)
            if (mesh->corner_vertex[c] == e.from) {
                EXPECT_NEAR(s.uv(c)[0], e.u, 1e-4);
                EXPECT_NEAR(s.uv(c)[1], e.v, 1e-4);
            }
    }
    EXPECT_EQ(s.adjacency[corner_between(mesh, 0, 2)], corner_between(mesh, 2, 0));
    EXPECT_EQ(s.adjacency[corner_between(mesh, 2, 0)], corner_between(mesh, 0, 2));
    for (uint32_t p = 0; p < 2; p++) {
        EXPECT_EQ(s.records[p].island, 20);
        EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::ngon);
        EXPECT_DOUBLE_EQ(s.records[p].uv[6], (s.records[p].uv[0] + s.records[p].uv[4]) / 2);
        EXPECT_DOUBLE_EQ(s.records[p].uv[7], (s.records[p].uv[1] + s.records[p].uv[5]) / 2);
    }
    EXPECT_EQ(s.counter, 21u);
}

// Both caps of a closed cylinder, each a fan of six triangles whose pieces
// SINGLE laid out alone: each cap comes out as one counter-clockwise polygon
// on a circle of its perimeter, its inner edges linked and its rim cut.
TEST(MvNgonRingLayout, CapsComeOutWholeAndFlat)
{
    Stage s(t_mesh_cylinder(8, 1, true));
    MvMesh* mesh = s.mesh();
    uint32_t total = mv_corner_total(mesh);
    for (uint32_t p = 0; p < mv_polygon_count(mesh); p++) {
        s.records[p].island = 100 + (int32_t)p;
        isolate(mesh, s.adjacency, p);
    }
    s.counter = 200;
    s.ring_layout();
    EXPECT_EQ(s.counter, 202u);
    expect_mutual(mesh, s.adjacency);
    for (uint32_t c = 0; c < total; c++) {
        bool inner = mesh->edge_flag[c] == MvEdgeFlag::split_inner;
        EXPECT_EQ(s.adjacency[c], inner ? (uint32_t)mesh->neighbour[c] : MV_LINK_OPEN) << c;
    }
    uint32_t quads = mesh->quad_corners / 4;
    double perimeter = 16 * std::sin(3.14159265358979 / 8);
    double radius = perimeter / 6.283185306;
    for (uint32_t p = quads; p < mv_polygon_count(mesh); p++) {
        const MvPolygon& r = s.records[p];
        EXPECT_TRUE(r.island == 200 || r.island == 201);
        EXPECT_EQ(r.polygon_class, MvPolygonClass::ngon);
        EXPECT_EQ(mv_polygon2d_is_invalid(r.uv, false), 0) << "triangle " << p << " flipped";
        uint32_t first = mv_polygon_first_corner(mesh, p);
        for (uint32_t k = 0; k < 3; k++) {
            if (mesh->edge_flag[first + k] == MvEdgeFlag::split_inner) {
                // The same vertex has the same point in the piece across.
                uint32_t across = mv_corner_next(mesh, mesh->neighbour[first + k]);
                EXPECT_DOUBLE_EQ(s.uv(across)[0], r.uv[2 * k]);
                EXPECT_DOUBLE_EQ(s.uv(across)[1], r.uv[2 * k + 1]);
            }
            EXPECT_NEAR(std::hypot(r.uv[2 * k], r.uv[2 * k + 1]), radius, 1e-6);
        }
    }
    // The side quads are untouched.
    for (uint32_t p = 0; p < quads; p++)
        EXPECT_EQ(s.records[p].island, 100 + (int32_t)p);
}

// The 3 x 3 grid with the middle square split along 5-10 and ring of
// squares round it cut at vertices 9 and 6: the two halves of the ring hang
// together only through the middle square, so laying it out splits them.
TEST(MvNgonRingLayout, RenumbersTheOutsideWhereItFallsApart)
{
    Stage s(grid_with_split(3, 3, 1, 1, true));
    MvMesh* mesh = s.mesh();
    mark_inner(mesh, 5, 10);
    cut(mesh, s.adjacency, 5, 10);
    cut(mesh, s.adjacency, 8, 9); // between the left and upper left squares
    cut(mesh, s.adjacency, 6, 7); // between the right and lower right squares
    s.ring_layout();
    // Squares in order: 0..2 bottom row, 3 left, 4 right, 5..7 top row.
    EXPECT_EQ(s.records[8].island, 20);
    EXPECT_EQ(s.records[9].island, 20);
    for (uint32_t p : {0u, 1u, 2u, 3u})
        EXPECT_EQ(s.records[p].island, 5) << p;
    for (uint32_t p : {4u, 5u, 6u, 7u})
        EXPECT_EQ(s.records[p].island, 21) << p;
    EXPECT_EQ(s.counter, 22u);
    expect_mutual(mesh, s.adjacency);
}

// The same bridge on the mesh border: the n-gon is laid out, but the two
// squares it joined keep their id.
TEST(MvNgonRingLayout, BorderPolygonLeavesTheOutsideAlone)
{
    Stage s(grid_with_split(2, 2, 1, 1, false));
    bridge_open(s);
    s.ring_layout();
    EXPECT_EQ(s.records[3].island, 20);
    EXPECT_EQ(s.records[4].island, 20);
    EXPECT_EQ(s.records[1].island, 5);
    EXPECT_EQ(s.records[2].island, 5);
    EXPECT_EQ(s.counter, 21u);
}

// Inputs the layout must refuse, leaving everything as it was: clones, a
// polygon without perimeter, and an inner edge whose link is not mutual,
// where the walk round the polygon would never come back to its start.
TEST(MvNgonRingLayout, RefusesWhatItCannotLayOut)
{
    enum Kind { clone, zero_perimeter, non_manifold };
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {{"clone", clone}, {"zero perimeter", zero_perimeter},
                 {"non-manifold", non_manifold}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMesh square = t_mesh_square_split();
        if (c.kind == zero_perimeter)
            for (double& x : square.pos)
                x = 0.5;
        Stage s(square, c.kind == clone ? 0 : 7);
        MvMesh* mesh = s.mesh();
        mesh->edge_flag[2] = MvEdgeFlag::split_inner; // (0, 1, 2): 2 -> 0
        mesh->edge_flag[3] = MvEdgeFlag::split_inner; // (0, 2, 3): 0 -> 2
        s.adjacency[2] = s.adjacency[3] = MV_LINK_OPEN;
        if (c.kind == non_manifold)
            mesh->neighbour[3] = 4;
        std::vector<uint32_t> before = t_link_values(s.adjacency);
        std::vector<double> uv_before(s.records[0].uv, s.records[0].uv + 8);
        s.ring_layout();
        EXPECT_EQ(t_link_values(s.adjacency), before);
        EXPECT_EQ(s.counter, 20u);
        EXPECT_EQ(s.records[0].polygon_class, MvPolygonClass::unclassified);
        EXPECT_EQ(std::vector<double>(s.records[0].uv, s.records[0].uv + 6),
                  std::vector<double>(uv_before.begin(), uv_before.begin() + 6));
    }
}

// ---- whole runs ----

double cross2(const double* o, const double* a, const double* b)
{
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

bool segments_cross(const double* a, const double* b, const double* c, const double* d)
{
    double d1 = cross2(c, d, a), d2 = cross2(c, d, b);
    double d3 = cross2(a, b, c), d4 = cross2(a, b, d);
    return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0)) && d1 != 0 && d2 != 0 && d3 != 0 &&
           d4 != 0;
}

void log_stage(const char* stage, void*) { printf("STAGE %s\n", stage); }

// Spot's control mesh has 16 pentagons. After the ring layout no inner edge
// is open any more (the validator's later checks stay silent about it), and
// each pentagon's UVs form one simple counter-clockwise outline.
TEST(MvNgonWholeRun, PentagonsOfSpotComeOutWhole)
{
    std::string path = std::string(MORVANE_SHARED_DIR) + "/meshes/spot_control_mesh.obj";
    UVMesh mesh{};
    if (!uv_obj_load(&mesh, path.c_str()))
        GTEST_SKIP() << "no " << path;
    MvSetting* settings = mv_settings_create(nullptr, nullptr);
    for (uint32_t i = 0; i < MV_SETTINGS_COUNT; i++)
        if (strcmp(settings[i].key, "VALIDATE") == 0)
            settings[i].value.boolean = 1;
    char dir[] = "/tmp/mv_ngon_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char* home = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir), 0); // VALIDATE writes its dump here
    mv_stage_report_hook = log_stage;
    testing::internal::CaptureStdout();
    MvUnwrapResult result;
    mv_unwrap(&result, true, mesh.refs, mesh.ref_count, mesh.vertices, mesh.vertex_count,
              nullptr, nullptr, settings);
    std::string out = testing::internal::GetCapturedStdout();
    mv_stage_report_hook = [](const char*, void*) {};
    remove("debug_file.jyv");
    EXPECT_EQ(chdir(home), 0);
    free(home);
    rmdir(dir);
    c_mem_free(settings, __FILE__, __LINE__);

    // The pieces stay apart from SINGLE until the ring layout, which runs
    // after the checks of COLLIDE; every stage after that checks again.
    size_t collide = out.find("STAGE COLLIDE\n");
    ASSERT_NE(collide, std::string::npos);
    size_t later = out.find("STAGE ", collide + 1);
    ASSERT_NE(later, std::string::npos);
    EXPECT_EQ(out.find("Cutting safe edge", later), std::string::npos);

    ASSERT_NE(result.uv, nullptr);
    uint32_t pentagons = 0;
    for (uint32_t start = 0, r = 0; r < mesh.ref_count; r++) {
        if (mesh.refs[r] >= 0)
            continue;
        uint32_t n = r + 1 - start;
        if (n == 5) {
            pentagons++;
            const double* p[5];
            for (uint32_t k = 0; k < 5; k++)
                p[k] = &result.uv[2 * (uint64_t)(start + k)];
            double area = 0.0;
            for (uint32_t k = 0; k < 5; k++)
                area += cross2(p[0], p[k], p[(k + 1) % 5]);
            EXPECT_GT(area, 0.0) << "pentagon at reference " << start;
            for (uint32_t a = 0; a < 5; a++)
                for (uint32_t b = a + 2; b < 5; b++)
                    if ((b + 1) % 5 != a) {
                        EXPECT_FALSE(segments_cross(p[a], p[(a + 1) % 5], p[b], p[(b + 1) % 5]))
                            << "pentagon at reference " << start << " edges " << a << ", " << b;
                    }
        }
        start = r + 1;
    }
    EXPECT_EQ(pentagons, 16u);
    mv_unwrap_result_free(&result);
    uv_mesh_free(&mesh);
}

} // namespace
