// Edge classes of generated meshes: hard creases by their sense, flat-area
// joins and creases, split inner edges, pole edges round busy vertices.
#include "meshfile/uv_save2.h"
#include "tests/core/analysis_scene.h"
#include "tests/fixtures/t_files.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr uint8_t kPole = 10;

bool touches(AnalysisScene& s, uint32_t c, uint32_t vertex)
{
    const MvMesh* m = s.mesh.get();
    return m->corner_vertex[c] == vertex || m->corner_vertex[mv_corner_next(m, c)] == vertex;
}

// An edge without a link in the island adjacency carries no class that
// describes the join of two polygons.
void expect_open_edges_unjoined(AnalysisScene& s, const std::vector<uint8_t>& classes)
{
    for (uint32_t c = 0; c < s.total(); c++) {
        if (s.adjacency[c] != MV_LINK_OPEN)
            continue;
        SCOPED_TRACE(c);
        EXPECT_NE(classes[c], 2);
        EXPECT_NE(classes[c], 5);
        EXPECT_NE(classes[c], 6);
        EXPECT_NE(classes[c], 9);
    }
}

// The corners with class 10 are exactly those whose edge touches pole_a or
// pole_b (MV_LINK_OPEN: no vertex).
void expect_poles_at(AnalysisScene& s, const std::vector<uint8_t>& classes, uint32_t pole_a,
                     uint32_t pole_b)
{
    for (uint32_t c = 0; c < s.total(); c++) {
        bool at_pole = touches(s, c, pole_a) || touches(s, c, pole_b);
        SCOPED_TRACE(c);
        EXPECT_EQ(classes[c] == kPole, at_pole);
    }
}

TEST(MvAnalysisRings, UvSpherePoles)
{
    struct Case {
        const char* name;
        uint32_t segments;
        bool poles;
    };
    const Case cases[] = {{"16 triangles round each pole", 16, true},
                          {"15 triangles are too few", 15, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AnalysisScene s(t_mesh_uv_sphere(k.segments, 8), MvPolygonClass::unclassified);
        std::vector<uint8_t> classes = s.classes(true);
        ASSERT_EQ(classes.size(), s.total());
        // Vertices 0 and 1 are the poles; the band vertices have 4 quads,
        // the first rings 2 quads and 2 triangles.
        if (k.poles)
            expect_poles_at(s, classes, 0, 1);
        else
            expect_poles_at(s, classes, MV_LINK_OPEN, MV_LINK_OPEN);
    }
}

// The fan of t_mesh_quad_fan(8) with its last quad split into two triangles.
TMesh quad_fan_with_triangles()
{
    TMesh fan = t_mesh_quad_fan(8);
    TMesh out;
    out.pos = fan.pos;
    std::vector<std::vector<uint32_t>> polygons = t_polygons(fan);
    for (size_t p = 0; p + 1 < polygons.size(); p++)
        out.add_polygon(polygons[p]);
    const std::vector<uint32_t>& last = polygons.back();
    out.add_polygon({last[0], last[1], last[2]});
    out.add_polygon({last[0], last[2], last[3]});
    return out;
}

TEST(MvAnalysisRings, QuadFans)
{
    struct Case {
        const char* name;
        TMesh mesh;
        bool cut_one_spoke;
        bool pole;
    };
    const Case cases[] = {{"8 quads", t_mesh_quad_fan(8), false, true},
                          {"9 quads", t_mesh_quad_fan(9), false, true},
                          {"7 quads", t_mesh_quad_fan(7), false, false},
                          {"8 quads, one spoke cut", t_mesh_quad_fan(8), true, false},
                          {"7 quads and 2 triangles", quad_fan_with_triangles(), false, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AnalysisScene s(k.mesh, MvPolygonClass::unclassified);
        if (k.cut_one_spoke)
            s.cut(0); // corner 0 runs from the centre along the first spoke
        std::vector<uint8_t> classes = s.classes(true);
        expect_poles_at(s, classes, k.pole ? 0 : MV_LINK_OPEN, MV_LINK_OPEN);
    }
}

TEST(MvAnalysisRings, LinksThatAreNotMutualEndTheWalk)
{
    // Every link points at some quad corner, but not back: walks run in
    // cycles that need not pass their start. They must end all the same.
    AnalysisScene s(t_mesh_grid(6, 6), MvPolygonClass::unclassified);
    uint32_t q = s.mesh->quad_corners;
    for (uint32_t c = 0; c < q; c++)
        s.adjacency[c] = (c * 6 + 5) % q;
    std::vector<MvEdgeClass> classes(2 * (uint64_t)s.total(), MvEdgeClass::plain);
    mv_analysys_rings(s.mesh.get(), s.adjacency.data(), classes.data());
    for (uint32_t c = s.total(); c < classes.size(); c++)
        EXPECT_EQ(classes[c], MvEdgeClass::plain);
}

TEST(MvAnalysisEdgeClasses, SplitCapEdgesAreNeverCut)
{
    // Flat-area polygons give every inner cap edge class 2 first; the split
    // mark then overrides it.
    AnalysisScene s(t_mesh_cylinder(12, 2, true), MvPolygonClass::soft_flat);
    std::vector<uint8_t> classes = s.classes(true);
    uint32_t split = 0;
    for (uint32_t c = 0; c < s.total(); c++) {
        SCOPED_TRACE(c);
        bool inner = s.mesh->edge_flag[c] == MvEdgeFlag::split_inner;
        split += inner;
        EXPECT_EQ(classes[c] == 13, inner);
    }
    EXPECT_EQ(split, 2u * 9u * 2u); // two 12-gons, 9 inner edges each, both sides
    expect_open_edges_unjoined(s, classes);
}

// A roof (ridge along y at x = 0, z = 1), four rows of quads; the ridge edges
// of the first two rows carry the hard flag on both sides.
constexpr double kRoof[] = {-1, 0, 0, 1, 1, 0};

bool ridge(AnalysisScene& s, uint32_t c)
{
    const double* a = s.position(c);
    const double* b = mv_corner_position(s.mesh.get(), mv_corner_next(s.mesh.get(), c));
    return a[0] == 0 && b[0] == 0;
}
bool flagged_half(AnalysisScene& s, uint32_t c)
{
    const double* a = s.position(c);
    const double* b = mv_corner_position(s.mesh.get(), mv_corner_next(s.mesh.get(), c));
    return ridge(s, c) && std::min(a[1], b[1]) < 2;
}
void flag_ridge_half(AnalysisScene& s)
{
    for (uint32_t c = 0; c < s.total(); c++)
        if (flagged_half(s, c))
            s.mesh->edge_flag[c] = MvEdgeFlag::hard;
}

// The one code that all flagged ridge corners share; every other ridge
// corner must have the code other.
uint8_t flagged_code(AnalysisScene& s, const std::vector<uint8_t>& classes, uint8_t other)
{
    uint8_t code = 0xFF;
    uint32_t flagged = 0;
    for (uint32_t c = 0; c < s.total(); c++) {
        if (!ridge(s, c))
            continue;
        SCOPED_TRACE(c);
        if (!flagged_half(s, c)) {
            EXPECT_EQ(classes[c], other);
            continue;
        }
        flagged++;
        if (code == 0xFF)
            code = classes[c];
        EXPECT_EQ(classes[c], code);
    }
    EXPECT_EQ(flagged, 4u);
    return code;
}

TEST(MvAnalysisEdgeClasses, HardRidgeBySense)
{
    // The valley is the roof's profile turned upside down, its polygons
    // still facing up: the same fold bent the other way.
    std::vector<double> valley(std::begin(kRoof), std::end(kRoof));
    valley[3] = -valley[3];
    uint8_t codes[2];
    const TMesh folds[2] = {
        t_mesh_extrude(std::vector<double>(std::begin(kRoof), std::end(kRoof)), 4, 4),
        t_mesh_extrude(valley, 4, 4)};
    for (int f = 0; f < 2; f++) {
        SCOPED_TRACE(f == 0 ? "ridge" : "valley");
        AnalysisScene s(folds[f], MvPolygonClass::unclassified);
        flag_ridge_half(s);
        std::vector<uint8_t> classes = s.classes(true);
        codes[f] = flagged_code(s, classes, 0);
        EXPECT_TRUE(codes[f] == 5 || codes[f] == 6) << (int)codes[f];
        expect_open_edges_unjoined(s, classes);
    }
    EXPECT_EQ(codes[0] + codes[1], 11) << "the mirrored fold takes the other code";
}

TEST(MvAnalysisEdgeClasses, FlatAreasAndCutEdges)
{
    TMesh roof = t_mesh_extrude(std::vector<double>(std::begin(kRoof), std::end(kRoof)), 4, 4);
    struct Case {
        const char* name;
        MvPolygonClass polygon_class;
        bool cut;
        uint8_t flagged;
        uint8_t other;
    };
    // The slopes meet at a right angle: a crease between flat areas, which
    // overrides the hard class. A cut edge keeps 0 either way.
    const Case cases[] = {{"flat slopes", MvPolygonClass::soft_flat, false, 9, 9},
                          {"cut hard edges", MvPolygonClass::unclassified, true, 0, 0},
                          {"cut edges of flat slopes", MvPolygonClass::soft_flat, true, 0, 9}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AnalysisScene s(roof, k.polygon_class);
        flag_ridge_half(s);
        if (k.cut)
            for (uint32_t c = 0; c < s.total(); c++)
                if (flagged_half(s, c))
                    s.cut(c);
        std::vector<uint8_t> classes = s.classes(true);
        EXPECT_EQ(flagged_code(s, classes, k.other), k.flagged);
        expect_open_edges_unjoined(s, classes);
    }
}

TEST(MvAnalysisEdgeClasses, FlatAreasThatAgree)
{
    AnalysisScene s(t_mesh_grid(3, 3), MvPolygonClass::soft_flat);
    uint32_t inner = 0;
    while (s.adjacency[inner] == MV_LINK_OPEN)
        inner++;
    s.cut(inner);
    std::vector<uint8_t> classes = s.classes(true);
    for (uint32_t c = 0; c < s.total(); c++)
        EXPECT_EQ(classes[c], s.adjacency[c] == MV_LINK_OPEN ? 0 : 2) << c;
}

// Every quad split into two triangles along its diagonal 0-2.
TMesh triangulated(const TMesh& mesh)
{
    TMesh out;
    out.pos = mesh.pos;
    for (const std::vector<uint32_t>& p : t_polygons(mesh)) {
        out.add_polygon({p[0], p[1], p[2]});
        out.add_polygon({p[0], p[2], p[3]});
    }
    return out;
}

TEST(MvAnalysisEdgeClasses, ProfilesOnlyForFreeSoftQuads)
{
    // A sharp right-angle fold between two flat flanks of soft quads is a
    // crease of the profile analysis; as triangles, taken by a stage or of
    // another class it is not looked at.
    std::vector<double> fold;
    for (int i = -5; i <= 0; i++)
        fold.insert(fold.end(), {(double)i, 0});
    for (int i = 1; i <= 5; i++)
        fold.insert(fold.end(), {0, (double)i});
    TMesh quads = t_mesh_extrude(fold, 3, 3);
    struct Case {
        const char* name;
        TMesh mesh;
        MvPolygonClass polygon_class;
        int32_t island;
        bool crease;
    };
    const Case cases[] = {{"free soft quads", quads, MvPolygonClass::soft, MV_ISLAND_NONE, true},
                          {"soft triangles", triangulated(quads), MvPolygonClass::soft,
                           MV_ISLAND_NONE, false},
                          {"quads in an island", quads, MvPolygonClass::soft, 2, false},
                          {"unclassified quads", quads, MvPolygonClass::unclassified,
                           MV_ISLAND_NONE, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AnalysisScene s(k.mesh, k.polygon_class);
        for (uint32_t p = 0; p < mv_polygon_count(s.mesh.get()); p++)
            s.records[p].island = k.island;
        std::vector<uint8_t> classes = s.classes(false);
        uint8_t highest = 0;
        for (uint8_t code : classes)
            highest = std::max(highest, code);
        if (k.crease)
            EXPECT_TRUE(highest == 5 || highest == 6) << (int)highest;
        else
            EXPECT_EQ(highest, 0);
        expect_open_edges_unjoined(s, classes);
    }
}

TEST(MvAnalysisEdgeClasses, SharedMeshes)
{
    // Every polygon soft and free, so that every linked quad corner is
    // profiled: the classes stay in the table, the two sides of a link agree
    // (split edges aside) and open edges carry no join.
    std::vector<std::string> paths = t_shared_meshes();
    if (paths.empty())
        GTEST_SKIP() << "no meshes in " << MORVANE_SHARED_DIR << "/meshes";
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        UVMesh file = {};
        if (!uv_obj_load(&file, path.c_str()))
            continue;
        MvMesh mesh = mv_mesh_import(file.refs, file.ref_count, file.vertices, file.vertex_count,
                                     nullptr, nullptr);
        uint32_t total = mv_corner_total(&mesh);
        MvPolygon* records = mv_polygon_records_alloc(&mesh);
        for (uint32_t p = 0; p < mv_polygon_count(&mesh); p++)
            records[p].polygon_class = MvPolygonClass::soft;
        double* normals = mv_polygon_normals(&mesh, mesh.vertex);
        std::vector<MvIslandAdjacency> adjacency(mesh.neighbour, mesh.neighbour + total);
        MvEdgeClass* classes =
            mv_analysis_edge_classes(&mesh, records, adjacency.data(), normals);
        mv_analysys_rings(&mesh, adjacency.data(), classes);
        uint32_t disagree = 0, out_of_table = 0, open_joined = 0;
        for (uint32_t c = 0; c < total; c++) {
            uint8_t k = (uint8_t)classes[c];
            out_of_table += k >= MV_EDGE_CLASS_TABLE;
            uint32_t a = mesh.neighbour[c];
            if (a == MV_LINK_OPEN) {
                open_joined += k == 2 || k == 5 || k == 6 || k == 9;
                continue;
            }
            bool split = mesh.edge_flag[c] == MvEdgeFlag::split_inner ||
                         mesh.edge_flag[a] == MvEdgeFlag::split_inner;
            disagree += !split && (uint8_t)classes[a] != k;
        }
        EXPECT_EQ(out_of_table, 0u);
        EXPECT_EQ(disagree, 0u);
        EXPECT_EQ(open_joined, 0u);
        for (uint32_t c = total; c < 2 * total; c++)
            ASSERT_EQ(classes[c], MvEdgeClass::plain) << "room for hole-fill corners";
        c_mem_free(classes, __FILE__, __LINE__);
        c_mem_free(normals, __FILE__, __LINE__);
        c_mem_free(records, __FILE__, __LINE__);
        mv_mesh_free(&mesh);
        uv_mesh_free(&file);
    }
}

} // namespace
