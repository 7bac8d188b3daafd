// ABF PREP lays the free soft regions out with angle-based flattening,
// dividing them first where they do not flatten; it ends on every input,
// given-up regions come back free, and the last-resort shred tells a region
// that fell apart from one that holds together.
#include "tests/core/abf_regions.h"
#include "tests/core/cut_regions.h"
#include "tests/fixtures/t_mesh.h"

#include "core/mv_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Runs the stage on the whole mesh of the run (every polygon free, class 6)
// and answers the appended hole-fill corners, already taken off T again, and
// the stage copy reconciled as the pipeline does.
uint32_t prep(CutRun& run, uint32_t* counter)
{
    uint32_t filled = mv_abf_prep(run.mesh, run.polygons, run.normals, run.areas, run.lengths,
                                  run.angles, run.adjacency.data(), counter, run.classes.data());
    run.mesh->triangle_corners -= filled;
    mv_stage_adjacency_reconcile(run.mesh, run.adjacency.data(), run.adjacency.size());
    return filled;
}

// Signed UV area of a polygon record (triangles use their three pairs).
double uv_area(const MvMesh* mesh, const MvPolygon& record, uint32_t p)
{
    uint32_t k = mv_polygon_corner_count(mesh, p);
    double sum = 0;
    for (uint32_t i = 0; i < k; i++) {
        uint32_t j = (i + 1) % k;
        sum += record.uv[2 * i] * record.uv[2 * j + 1] - record.uv[2 * j] * record.uv[2 * i + 1];
    }
    return sum / 2;
}

// Mean over triangles of sigma1 / sigma2 of the map from 3D to UV.
double conformal_ratio(const MvMesh* mesh, const MvPolygon* records)
{
    double sum = 0;
    uint32_t n = 0;
    for (uint32_t p = 0; p < mv_polygon_count(mesh); p++) {
        if (mv_polygon_is_quad(mesh, p))
            continue;
        uint32_t c = mv_polygon_first_corner(mesh, p);
        const double* uv = records[p].uv;
        double r = abf_conformal_ratio(mv_corner_position(mesh, c),
                                       mv_corner_position(mesh, c + 1),
                                       mv_corner_position(mesh, c + 2), &uv[0], &uv[2], &uv[4]);
        if (std::isfinite(r)) {
            sum += r;
            n++;
        }
    }
    return n == 0 ? INFINITY : sum / n;
}

std::vector<std::string> g_reports;
void record_report(const char* stage, void*) { g_reports.push_back(stage); }

struct ReportHook {
    MvStageReportHook saved = mv_stage_report_hook;
    ReportHook(MvStageReportHook hook)
    {
        g_reports.clear();
        mv_stage_report_hook = hook;
    }
    ~ReportHook() { mv_stage_report_hook = saved; }
};

// The upper half of a triangulated UV sphere.
TMesh hemisphere(uint32_t segments = 24, uint32_t rings = 12)
{
    return t_upper_half(t_triangulated(t_mesh_uv_sphere(segments, rings)));
}

struct Shape {
    const char* name;
    TMesh mesh;
    double max_ratio;
    bool hole; // hole filling appends triangles
};

TEST(AbfPrep, OpenSoftShapesAreLaidOutWithoutFlips)
{
    // Angle-based flattening keeps the angles as far as the curvature lets
    // it: the coarse hemisphere's solved angles alone are 1.086 off the
    // conformal, the finer one's 1.040.
    Shape shapes[] = {
        {"hemisphere", hemisphere(), 1.10, false},
        {"fine hemisphere", hemisphere(48, 24), 1.05, false},
        {"hemisphere with a hole", t_with_hole(hemisphere(), 0.6, 0, 0.8, 0.2), 1.10, true},
        {"cylinder side", t_triangulated(t_mesh_cylinder(24, 6, false)), 1.10, false},
    };
    for (Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        TCoreMesh mesh(shape.mesh);
        CutRun run(mesh.get());
        uint32_t counter = MV_ISLAND_FIRST;
        uint32_t filled = prep(run, &counter);
        EXPECT_EQ(filled > 0, shape.hole);
        double placed = 0, whole = 0;
        for (uint32_t p = 0; p < mv_polygon_count(run.mesh); p++) {
            whole += run.areas[p];
            if (run.polygons[p].island < MV_ISLAND_FIRST)
                continue;
            placed += run.areas[p];
            EXPECT_GT(uv_area(run.mesh, run.polygons[p], p), 0) << "flipped polygon " << p;
        }
        EXPECT_GE(placed, 0.95 * whole);
        EXPECT_LE(conformal_ratio(run.mesh, run.polygons), shape.max_ratio);
        if (std::string(shape.name).find("hemisphere") != std::string::npos) {
            EXPECT_EQ(counter, (uint32_t)MV_ISLAND_FIRST + 1);
        }
        // The reconciled links stay below the corner total and point back.
        for (uint32_t c = 0; c < run.total(); c++)
            EXPECT_TRUE(run.adjacency[c] == MV_LINK_OPEN || run.adjacency[c] < run.total());
        EXPECT_TRUE(run.links_mutual());
    }
}

// Area share of the polygons ABF PREP placed, and whether any of them is
// clockwise.
struct Placed {
    double share;
    uint32_t flipped;
};
Placed placed_share(const CutRun& run)
{
    double placed = 0, whole = 0;
    uint32_t flipped = 0;
    for (uint32_t p = 0; p < mv_polygon_count(run.mesh); p++) {
        whole += run.areas[p];
        if (run.polygons[p].island < MV_ISLAND_FIRST)
            continue;
        placed += run.areas[p];
        flipped += uv_area(run.mesh, run.polygons[p], p) <= 0;
    }
    return {placed / whole, flipped};
}

// The edge classes the analysis gives a smooth closed shape: mirror lines
// and pole edges (round vertices with at least 16 triangles or 8 quads).
void analyse(CutRun& run)
{
    std::vector<MvIslandAdjacency> island(run.total());
    for (uint32_t c = 0; c < run.total(); c++)
        island[c] = (uint32_t)run.adjacency[c];
    mv_analysys_mirror_pass(run.mesh, run.polygons, island.data(), run.lengths, run.areas,
                            run.normals, run.classes.data());
    mv_analysys_rings(run.mesh, island.data(), run.classes.data());
}

// A closed sphere has no border for a seam to start from: the ring cut
// opens it at its poles, the seam passes join the two poles and cut it in
// two, and both halves are flattened.
TEST(AbfPrep, ClosedSphereIsOpenedAtItsPoles)
{
    const struct {
        const char* name;
        TMesh mesh;
    } spheres[] = {
        {"triangles", t_triangulated(t_mesh_uv_sphere(72, 36))},
        {"quads with triangle fans", t_mesh_uv_sphere(72, 36)},
    };
    for (const auto& sphere : spheres) {
        SCOPED_TRACE(sphere.name);
        TCoreMesh mesh(sphere.mesh);
        CutRun run(mesh.get());
        analyse(run);
        uint32_t counter = MV_ISLAND_FIRST;
        ReportHook hook(record_report);
        prep(run, &counter);
        Placed placed = placed_share(run);
        EXPECT_GE(placed.share, 0.95);
        EXPECT_EQ(placed.flipped, 0u);
        EXPECT_LE(conformal_ratio(run.mesh, run.polygons), 1.10);
        EXPECT_NE(std::find(g_reports.begin(), g_reports.end(), "SHRED COLAPSE DIVIDE"),
                  g_reports.end());
        EXPECT_EQ(std::find(g_reports.begin(), g_reports.end(), "SHRED FAIL"), g_reports.end());
        EXPECT_TRUE(run.links_mutual());
    }
}

// A closed region without hard edges, poles or rings has nothing to be cut
// along: it is given up, and its polygons are free again afterwards. A
// torus is one: a torus of quads has mirror lines, but too little of its
// surface faces their plane (the area-weighted normals along its normal
// average about 0.4, below 0.6), so the mirror cut does not take them.
TEST(AbfPrep, ClosedRegionWithoutCutsIsGivenUp)
{
    const struct {
        const char* name;
        TMesh mesh;
        bool mirror_lines;
    } shapes[] = {
        {"icosphere", t_mesh_icosphere(2), false},
        {"torus", t_mesh_torus(48, 16), true},
        {"triangulated torus", t_triangulated(t_mesh_torus(48, 16)), false},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        TCoreMesh mesh(shape.mesh);
        CutRun run(mesh.get());
        analyse(run);
        EXPECT_EQ(std::find(run.classes.begin(), run.classes.end(), MvEdgeClass::mirror) !=
                      run.classes.end(),
                  shape.mirror_lines);
        uint32_t counter = MV_ISLAND_FIRST;
        ReportHook hook(record_report);
        prep(run, &counter);
        for (uint32_t p = 0; p < run.start_polygons; p++)
            EXPECT_EQ(run.polygons[p].island, MV_ISLAND_NONE);
        EXPECT_EQ(counter, (uint32_t)MV_ISLAND_FIRST);
        ASSERT_FALSE(g_reports.empty());
        EXPECT_EQ(g_reports.back(), "SHRED FAIL");
    }
}

TEST(AbfPrep, NothingSoftNothingDone)
{
    TCoreMesh mesh(t_mesh_grid(3, 3));
    CutRun run(mesh.get());
    for (uint32_t p = 0; p < run.start_polygons; p++)
        run.polygons[p].polygon_class = MvPolygonClass::plane;
    // A mark left on a polygon is cleared all the same.
    run.polygons[4].island = MV_ISLAND_MARK;
    uint32_t counter = MV_ISLAND_FIRST;
    auto before = run.links();
    EXPECT_EQ(prep(run, &counter), 0u);
    EXPECT_EQ(counter, (uint32_t)MV_ISLAND_FIRST);
    EXPECT_EQ(run.links(), before);
    EXPECT_EQ(run.polygons[4].island, MV_ISLAND_NONE);
}

// The stage takes free polygons of the classes soft (6) to smooth (11), both
// included: a flat grid of one class is laid out as an island or left alone.
TEST(AbfPrep, SoftClassesAreSixToEleven)
{
    struct Case {
        MvPolygonClass polygon_class;
        bool taken;
    };
    const Case cases[] = {{MvPolygonClass::patch, false},
                          {MvPolygonClass::soft, true},
                          {MvPolygonClass::smooth, true},
                          {MvPolygonClass::merged, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE((uint32_t)k.polygon_class);
        TCoreMesh mesh(t_mesh_grid(3, 3));
        CutRun run(mesh.get());
        for (uint32_t p = 0; p < run.start_polygons; p++)
            run.polygons[p].polygon_class = k.polygon_class;
        uint32_t counter = MV_ISLAND_FIRST;
        prep(run, &counter);
        EXPECT_EQ(counter > (uint32_t)MV_ISLAND_FIRST, k.taken);
        EXPECT_EQ(run.polygons[0].island != MV_ISLAND_NONE, k.taken);
    }
}

// A region whose links never settle: every time it has been divided the
// links are put back as they were (as a zip that re-links its own cut would).
std::vector<MvStageAdjacency>* g_restore_into;
std::vector<MvStageAdjacency> g_restore_from;
void restore_on_divide(const char* stage, void*)
{
    g_reports.push_back(stage);
    if (std::string(stage) == "DIVIDE" || std::string(stage) == "CONNECT")
        *g_restore_into = g_restore_from;
}

TEST(AbfPrep, RegionThatNeverSettlesIsGivenUp)
{
    // Two border loops of almost the same length: no hole filling, and the
    // seam passes join them.
    TCoreMesh mesh(t_mesh_annulus(24, 1, 0.99, 1.0));
    CutRun run(mesh.get());
    g_restore_into = &run.adjacency;
    g_restore_from = run.adjacency;
    uint32_t counter = MV_ISLAND_FIRST;
    {
        ReportHook hook(restore_on_divide);
        prep(run, &counter);
    }
    uint32_t divides = 0;
    for (auto& name : g_reports)
        divides += name == "DIVIDE" || name == "CONNECT";
    EXPECT_GT(divides, 0u);
    EXPECT_LE(divides, 8u * run.start_polygons + 64);
    // Given up: free again for the later stages.
    for (uint32_t p = 0; p < run.start_polygons; p++)
        EXPECT_GE(run.polygons[p].island, MV_ISLAND_NONE);
}

TEST(AbfPrep, StageReportsItsSteps)
{
    TCoreMesh mesh(hemisphere());
    CutRun run(mesh.get());
    uint32_t counter = MV_ISLAND_FIRST;
    ReportHook hook(record_report);
    prep(run, &counter);
    auto has = [&](const char* name) {
        for (auto& r : g_reports)
            if (r == name)
                return true;
        return false;
    };
    EXPECT_TRUE(has("SELECT START"));
    EXPECT_TRUE(has("UNWRAP"));
}

TEST(AbfPrep, ShredTellsAPieceFromAWhole)
{
    struct Case {
        const char* name;
        bool full_line; // class 5 across the whole grid, else half of it
        MvEdgeClass code;
        uint32_t expected;
    } cases[] = {
        {"nothing to cut", true, MvEdgeClass::plain, 0},
        {"convex line splits", true, MvEdgeClass::hard_crease_first, 2},
        {"concave line splits", true, MvEdgeClass::hard_crease_second, 2},
        {"pole line splits", true, MvEdgeClass::pole, 2},
        {"half line holds", false, MvEdgeClass::hard_crease_first, 1},
        {"mirror line is not shredded", true, MvEdgeClass::mirror, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCoreMesh mesh(t_mesh_grid(4, 4));
        CutRun run(mesh.get());
        // The vertical line x = 2: the right edge of cells (1, j), corner 1.
        for (uint32_t j = 0; j < (c.full_line ? 4u : 2u); j++)
            run.set_class(4 * (j * 4 + 1) + 1, c.code);
        uint32_t x = mv_abf_shred(run.mesh, run.adjacency.data(), 0, run.classes.data(),
                                  run.list.data(), run.count());
        EXPECT_EQ(x, c.expected);
        EXPECT_TRUE(run.links_mutual());
    }
}

// Links that do not point back, links to other edges and links past the
// corner total: the stage still ends, and leaves no island id past the
// counter and no given-up mark. (The stress measure's visit mark, which is
// also the clone mark, may stay on a polygon that a corrupted link leads to
// from outside the region; with mutual links a region is closed under its
// links and that cannot happen.)
TEST(AbfPrepFuzz, CorruptedLinksEndTheStage)
{
    fuzz_runs([](CutRun&) {}, [](CutRun& run, uint64_t seed) {
        SCOPED_TRACE(seed);
        uint32_t counter = MV_ISLAND_FIRST;
        uint32_t filled = mv_abf_prep(run.mesh, run.polygons, run.normals, run.areas,
                                      run.lengths, run.angles, run.adjacency.data(), &counter,
                                      run.classes.data());
        EXPECT_LE(filled, run.mesh->triangle_corners);
        run.mesh->triangle_corners -= std::min(filled, run.mesh->triangle_corners);
        for (uint32_t p = 0; p < run.start_polygons; p++) {
            int32_t island = run.polygons[p].island;
            EXPECT_TRUE(island >= MV_ISLAND_NONE && island < (int32_t)counter)
                << "polygon " << p << " island " << island;
        }
    });
}

} // namespace
