// The pipeline driver: its stage order under the gates, the abort contract,
// the packing arguments it derives from the settings, and whole runs over
// real meshes that must give every reference a finite UV and leak nothing.
#include "core/mv_api.h"
#include "core/mv_internal.h"
#include "meshfile/uv_save2.h"
#include "tests/core/abf_regions.h"
#include "tests/fixtures/t_files.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_stages;
void record_stage(const char* stage, void*) { g_stages.push_back(stage); }

// Aborts at the given poll (1 = the first); counts every question.
uint32_t g_abort_at = 0;
uint32_t g_polls = 0;
uint32_t g_polls_at_abort = 0;
size_t g_stages_at_abort = 0;
int32_t abort_at(void*)
{
    g_polls++;
    if (g_polls == g_abort_at) {
        g_stages_at_abort = g_stages.size();
        return 1;
    }
    return 0;
}

struct Settings {
    MvSetting* table = mv_settings_create(nullptr, nullptr);
    ~Settings() { c_mem_free(table, __FILE__, __LINE__); }
    MvSetting& operator[](const char* key)
    {
        for (uint32_t i = 0; i < MV_SETTINGS_COUNT; i++)
            if (std::string(table[i].key) == key)
                return table[i];
        ADD_FAILURE() << "no setting " << key;
        return table[0];
    }
    // Every bool off and EXPAND 0.
    void all_gates_off()
    {
        for (uint32_t i = 0; i < MV_SETTINGS_COUNT; i++)
            if (table[i].type == MvSettingType::boolean)
                table[i].value.boolean = 0;
        (*this)["EXPAND"].value.real = 0.0;
    }
};

class MvMain : public testing::Test {
protected:
    void SetUp() override
    {
        g_stages.clear();
        mv_stage_report_hook = record_stage;
        baseline = c_mem_total();
    }
    void TearDown() override
    {
        mv_stage_report_hook = [](const char*, void*) {};
        mv_abort_hook_set(nullptr);
        EXPECT_EQ(c_mem_total(), baseline) << "a run left memory behind";
    }
    uint64_t baseline = 0;
};

// Unwraps and checks that every reference got a finite pair.
void unwrap_finite(const TMesh& mesh, const MvSetting* settings)
{
    MvUnwrapResult result;
    mv_unwrap(&result, true, mesh.refs.data(), mesh.ref_count(), mesh.pos.data(),
              mesh.vertex_count(), nullptr, nullptr, settings);
    ASSERT_NE(result.uv, nullptr);
    for (uint32_t i = 0; i < 2 * mesh.ref_count(); i++)
        ASSERT_TRUE(std::isfinite(result.uv[i])) << "value " << i;
    mv_unwrap_result_free(&result);
}

std::vector<std::string> stages_of(const TMesh& mesh, const MvSetting* settings)
{
    g_stages.clear();
    unwrap_finite(mesh, settings);
    return g_stages;
}

TEST_F(MvMain, StageOrderUnderTheGates)
{
    TMesh mesh = t_mesh_cylinder(8, 3, true);
    {
        Settings s;
        s.all_gates_off();
        EXPECT_EQ(stages_of(mesh, s.table),
                  (std::vector<std::string>{"VALIDATE", "LENGTH", "AREA", "NORMAL",
                                            "CORNER ANGLES", "NEIGHBOR", "CLASSIFY", "ANALYSIS",
                                            "MIRROR", "Analysis extend", "Analysis reduce",
                                            "SINGLE", "SPACING", "SCALE", "COLLIDE", "LAYOUT",
                                            "DONE"}));
    }
    {
        Settings s;
        s.all_gates_off();
        s["WORLDSCALE"].value.boolean = 1;
        EXPECT_EQ(stages_of(mesh, s.table),
                  (std::vector<std::string>{"VALIDATE", "LENGTH", "AREA", "NORMAL",
                                            "CORNER ANGLES", "NEIGHBOR", "CLASSIFY", "ANALYSIS",
                                            "MIRROR", "Analysis extend", "Analysis reduce",
                                            "SINGLE", "SPACING", "SCALE", "COLLIDE",
                                            "WORLD SCALE", "DONE"}));
        s["PACKING"].value.boolean = 1;
        std::vector<std::string> packed = stages_of(mesh, s.table);
        auto layout = std::find(packed.begin(), packed.end(), "LAYOUT");
        ASSERT_NE(layout, packed.end());
        EXPECT_EQ(*(layout + 1), "WORLD SCALE");
    }
    {
        // Defaults: WORLDSCALE off, so CUT, EXPAND and STRETCH run; clones and
        // extraordinary points are off.
        Settings s;
        EXPECT_EQ(stages_of(mesh, s.table),
                  (std::vector<std::string>{
                      "VALIDATE", "LENGTH", "AREA", "NORMAL", "CORNER ANGLES", "WELD",
                      "NEIGHBOR", "CLASSIFY", "FLAT SMOOTH", "ANALYSIS", "MIRROR", "GRID",
                      "STRIPS", "PLANES", "CONES", "PATCHES", "PRE-SMOOTH", "Analysis extend",
                      "Analysis reduce", "TUBES", "ABF PREP", "SMOOTH", "SQUARES", "SINGLE",
                      "SPACING", "MERGE", "CUT", "SCALE", "COLLIDE", "EXPAND", "STRETCH",
                      "MATCH", "LAYOUT", "DONE"}));
        s["OVERLAP"].value.boolean = 1;
        s["EXTRADEBUG"].value.boolean = 1;
        s["WORLDSCALE"].value.boolean = 1;
        std::vector<std::string> got = stages_of(mesh, s.table);
        for (const char* name : {"DETECT CLONES", "EXTRA ORDENARY POINT", "WORLD SCALE"})
            EXPECT_NE(std::find(got.begin(), got.end(), name), got.end()) << name;
        for (const char* name : {"CUT", "EXPAND", "STRETCH"})
            EXPECT_EQ(std::find(got.begin(), got.end(), name), got.end()) << name;
    }
}

// With OVERLAP a copy of a part is a clone: at the end it takes its master's
// UVs, so the two parts' UV points are the same. The part has no symmetry,
// so any mismatch shows.
TEST_F(MvMain, OverlapGivesACopyItsMastersUvs)
{
    const TMesh part = t_mesh_extrude({0, 0, 1, 0, 1.5, 0.7, 1.6, 1.9}, 2, 1.3);
    const TMesh mesh = t_concat(part, t_translate(part, 5, 0, 0));
    Settings s;
    s["OVERLAP"].value.boolean = 1;
    MvUnwrapResult result;
    mv_unwrap(&result, true, mesh.refs.data(), mesh.ref_count(), mesh.pos.data(),
              mesh.vertex_count(), nullptr, nullptr, s.table);
    ASSERT_NE(result.uv, nullptr);
    const uint32_t half = part.ref_count();
    std::vector<std::pair<double, double>> master, copy;
    for (uint32_t i = 0; i < half; i++) {
        master.push_back({result.uv[2 * i], result.uv[2 * i + 1]});
        copy.push_back({result.uv[2 * (half + i)], result.uv[2 * (half + i) + 1]});
    }
    mv_unwrap_result_free(&result);
    std::sort(master.begin(), master.end());
    std::sort(copy.begin(), copy.end());
    EXPECT_EQ(copy, master);
}

TEST_F(MvMain, SingleGivesEveryPolygonAnIsland)
{
    // With every gate off only SINGLE lays anything out: each polygon is its
    // own island, class 13, its UVs the polygon seen flat.
    TMesh mesh = t_mesh_uv_sphere(8, 4);
    Settings s;
    s.all_gates_off();
    MvMesh m = mv_mesh_import(mesh.refs.data(), mesh.ref_count(), mesh.pos.data(),
                              mesh.vertex_count(), nullptr, s.table);
    m.job = nullptr;
    MvPolygon* records = mv_unwrap_pipeline(&m, s.table, 0);
    uint32_t count = mv_polygon_count(&m);
    std::set<int32_t> islands;
    for (uint32_t p = 0; p < count; p++) {
        EXPECT_GE(records[p].island, MV_ISLAND_FIRST);
        EXPECT_EQ(records[p].polygon_class, MvPolygonClass::single);
        EXPECT_EQ(mv_polygon2d_is_invalid(records[p].uv, mv_polygon_is_quad(&m, p)), 0) << p;
        islands.insert(records[p].island);
    }
    EXPECT_EQ(islands.size(), count);
    c_mem_free(records, __FILE__, __LINE__);
    mv_mesh_free(&m);
}

// A sphere of quads with fans at the poles, in which two neighbouring quads
// of a middle band are one bent hexagon.
TMesh sphere_with_hexagon()
{
    const uint32_t segments = 8, rings = 6;
    TMesh sphere = t_mesh_uv_sphere(segments, rings);
    auto at = [&](uint32_t k, uint32_t j) { return 2 + (k - 1) * segments + j % segments; };
    TMesh m;
    m.pos = sphere.pos;
    for (const std::vector<uint32_t>& polygon : t_polygons(sphere)) {
        const uint32_t k = 2;
        if (polygon.size() == 4 && polygon[0] == at(k, 0)) {
            m.add_polygon({at(k, 0), at(k + 1, 0), at(k + 1, 1), at(k + 1, 2), at(k, 2), at(k, 1)});
            continue;
        }
        if (polygon.size() == 4 && polygon[0] == at(k, 1))
            continue;
        m.add_polygon(polygon);
    }
    return m;
}

TEST_F(MvMain, PiecesOfSplitPolygonsWaitForTheRingLayout)
{
    // Nothing but SINGLE takes the curved hexagon: its pieces stand apart
    // from then until the ring layout links them again. The validator does
    // not report them meanwhile, and nothing after.
    TMesh mesh = sphere_with_hexagon();
    Settings s;
    s["VALIDATE"].value.boolean = 1;
    char dir[] = "/tmp/mv_main_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char* home = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir), 0); // VALIDATE writes its dump here
    testing::internal::CaptureStdout();
    unwrap_finite(mesh, s.table);
    std::string out = testing::internal::GetCapturedStdout();
    remove("debug_file.jyv");
    EXPECT_EQ(chdir(home), 0);
    free(home);
    rmdir(dir);
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;

    // The same open inner edge, checked outside a run, is reported.
    MvMesh m = mv_mesh_import(mesh.refs.data(), mesh.ref_count(), mesh.pos.data(),
                              mesh.vertex_count(), nullptr, s.table);
    MvPolygon* records = mv_polygon_records_alloc(&m);
    std::vector<MvIslandAdjacency> links(m.neighbour, m.neighbour + mv_corner_total(&m));
    uint32_t inner = 0;
    while (m.edge_flag[inner] != MvEdgeFlag::split_inner)
        inner++;
    links[links[inner]] = MV_LINK_OPEN;
    links[inner] = MV_LINK_OPEN;
    testing::internal::CaptureStdout();
    mv_validate(&m, records, nullptr, 0, links.data(), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: Cutting safe edge\n"), std::string::npos) << out;
    c_mem_free(records, __FILE__, __LINE__);
    mv_mesh_free(&m);
}

// After ABF PREP only the stage-copy links that agree with the mesh's own
// survive: none points past the corner total, and they stay mutual.
TEST_F(MvMain, StageCopyAfterAbfPrep)
{
    TCoreMesh m(t_mesh_grid(3, 2));
    uint32_t total = mv_corner_total(m.get());
    const MvNeighbour* own = m->neighbour;
    std::vector<MvStageAdjacency> copy(own, own + total);
    copy.resize(2 * total, MV_LINK_OPEN);
    uint32_t open_corner = 0, past = 1, differs = 5;
    ASSERT_EQ(own[open_corner], MV_LINK_OPEN);
    ASSERT_NE(own[past], MV_LINK_OPEN);
    ASSERT_NE(own[differs], MV_LINK_OPEN);
    copy[open_corner] = total + 1; // linked to a hole-fill triangle
    copy[past] = total + 4;
    copy[differs] = 9;
    mv_stage_adjacency_reconcile(m.get(), copy.data(), copy.size());
    for (uint32_t c = 0; c < total; c++) {
        SCOPED_TRACE(c);
        bool cut = c == open_corner || c == past || c == own[past] || c == differs ||
                   c == own[differs];
        EXPECT_EQ(copy[c], cut ? MV_LINK_OPEN : (uint32_t)own[c]);
        if (copy[c] != MV_LINK_OPEN) {
            EXPECT_LT(copy[c], total);
            EXPECT_EQ(copy[copy[c]], c);
        }
    }
}

// ---- Results seen from outside ----

// Unwraps with the settings and answers the UV pair of every reference.
std::vector<double> unwrap_uvs(const TMesh& mesh, const MvSetting* settings,
                               const MvEdgeInput* edges = nullptr)
{
    MvUnwrapResult result;
    mv_unwrap(&result, false, mesh.refs.data(), mesh.ref_count(), mesh.pos.data(),
              mesh.vertex_count(), edges, nullptr, settings);
    std::vector<double> uv;
    if (result.uv != nullptr)
        uv.assign(result.uv, result.uv + 2 * mesh.ref_count());
    mv_unwrap_result_free(&result);
    return uv;
}

// The islands of a result: input polygons joined across every edge whose
// two ends have the same UVs on both sides. Answers an island number per
// polygon (the lowest polygon of the island).
std::vector<uint32_t> result_islands(const TMesh& mesh, const std::vector<double>& uv)
{
    std::vector<std::vector<uint32_t>> polygons = t_polygons(mesh);
    std::vector<uint32_t> first, root(polygons.size());
    for (uint32_t p = 0, r = 0; p < polygons.size(); r += (uint32_t)polygons[p++].size())
        first.push_back(r);
    for (uint32_t p = 0; p < root.size(); p++)
        root[p] = p;
    auto find = [&](uint32_t p) {
        while (root[p] != p)
            p = root[p] = root[root[p]];
        return p;
    };
    auto same = [&](uint32_t r, uint32_t s) {
        return uv[2 * r] == uv[2 * s] && uv[2 * r + 1] == uv[2 * s + 1];
    };
    // Per edge (from, to) the reference of its start.
    std::map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>> edges;
    for (uint32_t p = 0; p < polygons.size(); p++) {
        uint32_t n = (uint32_t)polygons[p].size();
        for (uint32_t k = 0; k < n; k++) {
            uint32_t a = polygons[p][k], b = polygons[p][(k + 1) % n];
            uint32_t ra = first[p] + k, rb = first[p] + (k + 1) % n;
            auto twin = edges.find({b, a});
            if (twin == edges.end()) {
                edges[{a, b}] = {p, ra};
                continue;
            }
            auto [q, rq] = twin->second; // rq: b in q; the reference after it is a
            uint32_t nq = (uint32_t)polygons[q].size();
            uint32_t rqa = first[q] + (rq - first[q] + 1) % nq;
            if (same(ra, rqa) && same(rb, rq))
                root[find(p)] = find(q);
        }
    }
    std::vector<uint32_t> island(polygons.size());
    for (uint32_t p = 0; p < polygons.size(); p++)
        island[p] = find(p);
    return island;
}

uint32_t island_count(const std::vector<uint32_t>& islands)
{
    return (uint32_t)std::set<uint32_t>(islands.begin(), islands.end()).size();
}

// ---- Soft surfaces: seam pattern and angle-based flattening ----

// The shape stages off, so that only the soft-surface stages lay the
// surface out.
void soft_stages_only(Settings& s)
{
    for (const char* key : {"PLANES", "GRIDS", "STRIP", "PATCH", "CONE", "TUBES", "SMOOTH"})
        s[key].value.boolean = 0;
}

bool has_stage(const std::vector<std::string>& stages, const char* name)
{
    return std::find(stages.begin(), stages.end(), name) != stages.end();
}

// Runs the pipeline with VALIDATE on in a scratch directory and answers
// what the validator printed.
std::string validated_run(const TMesh& mesh, Settings& s, std::vector<double>* uv)
{
    s["VALIDATE"].value.boolean = 1;
    char dir[] = "/tmp/mv_main_testXXXXXX";
    if (mkdtemp(dir) == nullptr)
        return "no scratch directory";
    char* home = getcwd(nullptr, 0);
    if (chdir(dir) != 0) {
        free(home);
        return "no scratch directory";
    }
    testing::internal::CaptureStdout();
    *uv = unwrap_uvs(mesh, s.table);
    std::string out = testing::internal::GetCapturedStdout();
    remove("debug_file.jyv");
    EXPECT_EQ(chdir(home), 0);
    free(home);
    rmdir(dir);
    return out;
}

// Mean sigma1 / sigma2 of the map from 3D to UV over the triangles of the
// result (polygons fanned from their first corner), and the clockwise ones.
struct Conformality {
    double mean_ratio;
    uint32_t flipped;
};
Conformality conformality(const TMesh& mesh, const std::vector<double>& uv)
{
    double sum = 0;
    uint32_t n = 0, flipped = 0, r = 0;
    for (const std::vector<uint32_t>& polygon : t_polygons(mesh)) {
        for (size_t k = 1; k + 1 < polygon.size(); k++) {
            uint32_t v[3] = {polygon[0], polygon[k], polygon[k + 1]};
            uint32_t ref[3] = {r, r + (uint32_t)k, r + (uint32_t)k + 1};
            const double* u[3] = {&uv[2 * ref[0]], &uv[2 * ref[1]], &uv[2 * ref[2]]};
            // The 3D triangle is counter-clockwise in its own plane, so the
            // map turns it over exactly when its UV triangle is clockwise.
            double turn = (u[1][0] - u[0][0]) * (u[2][1] - u[0][1]) -
                          (u[1][1] - u[0][1]) * (u[2][0] - u[0][0]);
            flipped += turn < 0;
            double ratio = abf_conformal_ratio(&mesh.pos[3 * v[0]], &mesh.pos[3 * v[1]],
                                               &mesh.pos[3 * v[2]], u[0], u[1], u[2]);
            if (std::isfinite(ratio)) {
                sum += ratio;
                n++;
            }
        }
        r += (uint32_t)polygon.size();
    }
    return {n == 0 ? INFINITY : sum / n, flipped};
}

// Soft shapes that only angle-based flattening lays out: few islands, no
// flipped polygon, angles kept. The closed sphere is opened at its poles
// first. EXPAND and SCALETOFIT are off: they reshape islands for the
// packing on purpose (EXPAND straightens a disc's sides, SCALETOFIT
// stretches an island along one axis to fill the square). The validator,
// which also refuses links past the corner total, finds nothing.
TEST_F(MvMain, SoftShapesFlattenWithTheirAnglesKept)
{
    const struct {
        const char* name;
        TMesh mesh;
        uint32_t max_islands;
        double max_ratio;
        const char* stage; // a sub-stage of ABF PREP the run must report
    } shapes[] = {
        {"hemisphere", t_upper_half(t_triangulated(t_mesh_uv_sphere(48, 24))), 1, 1.05, "UNWRAP"},
        // Hole filling appends triangles to the mesh during ABF PREP.
        {"hemisphere with a hole",
         t_with_hole(t_upper_half(t_triangulated(t_mesh_uv_sphere(24, 12))), 0.6, 0, 0.8, 0.2), 1,
         1.10, "UNWRAP"},
        {"closed sphere", t_triangulated(t_mesh_uv_sphere(72, 36)), 2, 1.10,
         "SHRED COLAPSE DIVIDE"},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Settings s;
        soft_stages_only(s);
        s["EXPAND"].value.real = 0.0;
        s["SCALETOFIT"].value.real = 0.0;
        g_stages.clear();
        std::vector<double> uv;
        std::string out = validated_run(shape.mesh, s, &uv);
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        ASSERT_EQ(uv.size(), 2 * (size_t)shape.mesh.ref_count());
        for (double value : uv)
            ASSERT_TRUE(std::isfinite(value));
        auto prep = std::find(g_stages.begin(), g_stages.end(), "ABF PREP");
        ASSERT_NE(prep, g_stages.end());
        EXPECT_NE(std::find(prep, g_stages.end(), shape.stage), g_stages.end());
        EXPECT_LE(island_count(result_islands(shape.mesh, uv)), shape.max_islands);
        Conformality c = conformality(shape.mesh, uv);
        EXPECT_EQ(c.flipped, 0u);
        EXPECT_LE(c.mean_ratio, shape.max_ratio);
    }
}

// With EXTRADEBUG the seam pattern grows a quad hemisphere into one island
// from a cap of class 9 before ABF PREP, which then finds nothing free.
TEST_F(MvMain, ExtraOrdinaryPointsGrowAQuadHemisphere)
{
    TMesh mesh = t_upper_half(t_mesh_uv_sphere(16, 8));
    Settings s;
    soft_stages_only(s);
    s["EXTRADEBUG"].value.boolean = 1;
    MvMesh m = mv_mesh_import(mesh.refs.data(), mesh.ref_count(), mesh.pos.data(),
                              mesh.vertex_count(), nullptr, s.table);
    m.job = nullptr;
    g_stages.clear();
    MvPolygon* records = mv_unwrap_pipeline(&m, s.table, 0);
    EXPECT_TRUE(has_stage(g_stages, "EXTRA ORDENARY POINT"));
    EXPECT_TRUE(has_stage(g_stages, "ABF PREP"));
    EXPECT_FALSE(has_stage(g_stages, "UNWRAP"));
    uint32_t count = mv_polygon_count(&m), caps = 0;
    for (uint32_t p = 0; p < count; p++) {
        EXPECT_EQ(records[p].island, records[0].island) << p;
        caps += records[p].polygon_class == MvPolygonClass::seam_cap;
        EXPECT_EQ(mv_polygon2d_is_invalid(records[p].uv, mv_polygon_is_quad(&m, p)), 0) << p;
    }
    EXPECT_GT(caps, 0u);
    EXPECT_LT(caps, count);
    c_mem_free(records, __FILE__, __LINE__);
    mv_mesh_free(&m);
}

double distance3(const TMesh& mesh, uint32_t a, uint32_t b)
{
    const double* p = &mesh.pos[3 * a];
    const double* q = &mesh.pos[3 * b];
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                     (p[2] - q[2]) * (p[2] - q[2]));
}

TMesh scaled(TMesh mesh, double factor)
{
    for (double& x : mesh.pos)
        x *= factor;
    return mesh;
}

// SEPARATE cuts every edge that carries a hard flag on either side before
// the islands are made, so that no island crosses it; soft edges, open
// edges and the inner edges of a split n-gon are never cut by it. Measured
// on flat meshes, which without cuts unwrap as one island, with layouts kept
// to scale.
TEST_F(MvMain, SeparateCutsHardEdgesOnly)
{
    // 4 x 2 grid; the middle column of edges (x = 2) runs along the right
    // side of quads 1 and 5 (their corner 1) and the left side of quads 2
    // and 6 (their corner 3).
    const TMesh grid = t_mesh_grid(4, 2);
    auto flags = [&](std::initializer_list<uint32_t> hard_refs) {
        std::vector<uint8_t> hard(grid.ref_count(), 0);
        for (uint32_t r : hard_refs)
            hard[r] = 1;
        return hard;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> hard;
        uint32_t separate_islands; // with SEPARATE on; off, always 1
    };
    const Case cases[] = {
        {"hard on both sides", flags({4 * 1 + 1, 4 * 5 + 1, 4 * 2 + 3, 4 * 6 + 3}), 2},
        {"hard on one side", flags({4 * 1 + 1, 4 * 5 + 1}), 2},
        {"only half of the column", flags({4 * 1 + 1, 4 * 2 + 3}), 1},
        {"hard on open border edges only", flags({0, 4 * 3 + 1, 4 * 4 + 3}), 1},
        {"no hard edge", flags({}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MvEdgeInput edges{MvEdgeInputKind::hard_flags, c.hard.data(), 0, nullptr, 0, 0};
        for (bool separate : {false, true}) {
            Settings s;
            s["SEPARATE"].value.boolean = separate;
            std::vector<double> uv = unwrap_uvs(grid, s.table, &edges);
            ASSERT_EQ(uv.size(), 2u * grid.ref_count());
            EXPECT_EQ(island_count(result_islands(grid, uv)), separate ? c.separate_islands : 1u)
                << "SEPARATE " << separate;
        }
    }

    // Every edge hard: each quad of the grid is cut free, but a regular
    // 9-gon beside it keeps its inner edges and comes out whole, every
    // side the same length.
    const uint32_t n = 9;
    TMesh both = t_concat(t_mesh_ngon_cap(n), t_translate(t_mesh_grid(2, 2), 3, 0, 0));
    std::vector<uint8_t> all(both.ref_count(), 1);
    MvEdgeInput edges{MvEdgeInputKind::hard_flags, all.data(), 0, nullptr, 0, 0};
    Settings s;
    s["SEPARATE"].value.boolean = 1;
    s["SCALETOFIT"].value.real = 0.0;
    s["STRETCH"].value.boolean = 0;
    std::vector<double> uv = unwrap_uvs(both, s.table, &edges);
    ASSERT_EQ(uv.size(), 2u * both.ref_count());
    EXPECT_EQ(island_count(result_islands(both, uv)), 5u);
    std::vector<double> sides;
    for (uint32_t k = 0; k < n; k++) {
        uint32_t a = k, b = (k + 1) % n; // the n-gon's references come first
        sides.push_back(std::hypot(uv[2 * a] - uv[2 * b], uv[2 * a + 1] - uv[2 * b + 1]));
    }
    for (double side : sides)
        EXPECT_NEAR(side, sides[0], 1e-6 * sides[0]);
    EXPECT_GT(sides[0], 0.0);
}

// World scale: UV lengths are input lengths (whatever the mesh's own scale)
// times DENSITY / RESOLUTION, from RESOLUTION 1 on; 0 counts as 1. At one or
// two texels the packer stops after its first pass, so the gap between
// islands shows the spacing: 1.5 x 2 sqrt(area) / RESOLUTION in input units.
TEST_F(MvMain, WorldScaleFollowsTheInputUnits)
{
    struct Case {
        double size;          // the mesh is scaled by this
        uint32_t density;
        uint32_t resolution;
        bool gap_known;
    };
    const Case cases[] = {{5.0, 1024, 1024, false}, {0.02, 512, 2048, false},
                          {5.0, 1024, 1, true},     {0.02, 2048, 1, true},
                          {3.0, 100, 2, true},      {5.0, 1024, 0, true}};
    // Two unit cubes side by side: twelve square islands, area 12.
    const TMesh cubes = t_concat(t_mesh_cube(), t_translate(t_mesh_cube(), 3, 0, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << ", DENSITY " << c.density
                                        << ", RESOLUTION " << c.resolution);
        TMesh mesh = scaled(cubes, c.size);
        Settings s;
        s["WORLDSCALE"].value.boolean = 1;
        s["DENSITY"].value.integer = c.density;
        s["RESOLUTION"].value.integer = c.resolution;
        std::vector<double> uv = unwrap_uvs(mesh, s.table);
        ASSERT_EQ(uv.size(), 2u * mesh.ref_count());
        double factor = (double)c.density / std::max(c.resolution, 1u);

        std::vector<std::vector<uint32_t>> polygons = t_polygons(mesh);
        std::vector<uint32_t> islands = result_islands(mesh, uv);
        std::map<uint32_t, std::array<double, 4>> boxes; // u0, v0, u1, v1
        uint32_t r = 0;
        for (uint32_t p = 0; p < polygons.size(); p++) {
            auto box = boxes.try_emplace(islands[p], std::array<double, 4>{
                                                         INFINITY, INFINITY, -INFINITY, -INFINITY});
            uint32_t n = (uint32_t)polygons[p].size();
            for (uint32_t k = 0; k < n; k++, r++) {
                uint32_t next = r - k + (k + 1) % n;
                double length = std::hypot(uv[2 * r] - uv[2 * next], uv[2 * r + 1] - uv[2 * next + 1]);
                double input = distance3(mesh, polygons[p][k], polygons[p][(k + 1) % n]);
                ASSERT_NEAR(length, input * factor, 1e-9 * input * factor) << "polygon " << p;
                std::array<double, 4>& b = box.first->second;
                b = {std::min(b[0], uv[2 * r]), std::min(b[1], uv[2 * r + 1]),
                     std::max(b[2], uv[2 * r]), std::max(b[3], uv[2 * r + 1])};
            }
        }
        if (!c.gap_known)
            continue;
        double gap = INFINITY;
        for (const auto& [i, a] : boxes)
            for (const auto& [j, b] : boxes)
                if (i < j)
                    gap = std::min(gap, std::max(std::max(b[0] - a[2], a[0] - b[2]),
                                                 std::max(b[1] - a[3], a[1] - b[3])));
        double spacing = 2.0 * std::sqrt(12.0 * c.size * c.size) / std::max(c.resolution, 1u);
        EXPECT_NEAR(gap / factor, 1.5 * spacing, 1e-9 * spacing);
    }
}

// Settings outside what the packer can use act as the nearest usable value:
// UDIMS 0 as 1, RASTERIZATION below 2 as 2, ASPECT below 1/256 (or not a
// number) as 1/256, RESOLUTION 0 as 1.
TEST_F(MvMain, UnusableSettingsActAsTheNearestUsable)
{
    struct Case {
        const char* key;
        MvSettingValue value, same_as;
        bool world_scale;
    };
    const Case cases[] = {
        {"UDIMS", {.integer = 0}, {.integer = 1}, false},
        {"RASTERIZATION", {.integer = 0}, {.integer = 2}, false},
        {"RASTERIZATION", {.integer = 1}, {.integer = 2}, false},
        {"ASPECT", {.real = 0.0}, {.real = 1.0 / 256}, false},
        {"ASPECT", {.real = -2.0}, {.real = 1.0 / 256}, false},
        {"ASPECT", {.real = NAN}, {.real = 1.0 / 256}, false},
        {"RESOLUTION", {.integer = 0}, {.integer = 1}, false},
        {"RESOLUTION", {.integer = 0}, {.integer = 1}, true},
    };
    TMesh mesh = t_mesh_cylinder(8, 3, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << (c.world_scale ? " at world scale" : ""));
        std::vector<double> uv[2];
        for (int k = 0; k < 2; k++) {
            Settings s;
            s[c.key].value = k == 0 ? c.value : c.same_as;
            s["WORLDSCALE"].value.boolean = c.world_scale;
            uv[k] = unwrap_uvs(mesh, s.table);
        }
        ASSERT_EQ(uv[0].size(), 2u * mesh.ref_count());
        EXPECT_EQ(uv[0], uv[1]);
    }
}

// Pieces of a split n-gon wait for the ring layout without being reported,
// whichever stages the skip selector leaves checked: with every gate off the
// 7-gon's pieces go through SINGLE and COLLIDE apart and are joined again at
// the end, and no selector brings a finding back.
TEST_F(MvMain, NoSkipSelectorReportsWaitingPieces)
{
    char dir[] = "/tmp/mv_main_skipXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char* home = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir), 0); // VALIDATE writes its dump here
    const uint32_t reporting = 1u << 13 | 1u << 14 | 1u << 15 | 1u << 18;
    struct Case {
        const char* name;
        uint32_t skip;
    };
    const Case cases[] = {{"nothing skipped", 0},
                          {"the reporting stages", reporting},
                          {"all but SINGLE's", reporting & ~(1u << 13)},
                          {"all but COLLIDE's", reporting & ~(1u << 18)},
                          {"every other stage", ~reporting},
                          {"everything", ~0u}};
    TMesh mesh = t_mesh_ngon_cap(7);
    Settings s;
    s.all_gates_off();
    s["VALIDATE"].value.boolean = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        MvUnwrapResult result;
        mv_unwrap(&result, false, mesh.refs.data(), mesh.ref_count(), mesh.pos.data(),
                  mesh.vertex_count(), nullptr, &c.skip, s.table);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(result.uv, nullptr);
        mv_unwrap_result_free(&result);
        EXPECT_EQ(out, "");
    }
    remove("debug_file.jyv");
    EXPECT_EQ(chdir(home), 0);
    free(home);
    rmdir(dir);
}

// An abort hook that answers nonzero at some poll: no stage is named after
// it, no array is answered, nothing stays allocated, and the hook is not
// asked again.
TEST_F(MvMain, AbortStopsReportsAndFreesEverything)
{
    TMesh mesh = t_mesh_cylinder(12, 4, true);
    Settings s;
    // Count the polls of a whole run first.
    mv_abort_hook_set(abort_at);
    g_abort_at = 0;
    g_polls = 0;
    unwrap_finite(mesh, s.table);
    uint32_t polls = g_polls;
    size_t full = g_stages.size();
    ASSERT_GT(polls, 10u);
    for (uint32_t at : {1u, 2u, polls / 3, polls / 2, polls - 1, polls}) {
        SCOPED_TRACE(at);
        g_stages.clear();
        g_abort_at = at;
        g_polls = 0;
        uint64_t before = c_mem_total();
        MvUnwrapResult result;
        mv_unwrap(&result, true, mesh.refs.data(), mesh.ref_count(), mesh.pos.data(),
                  mesh.vertex_count(), nullptr, nullptr, s.table);
        EXPECT_EQ(result.uv, nullptr);
        EXPECT_EQ(result.polygon_class, nullptr);
        mv_unwrap_result_free(&result);
        EXPECT_EQ(c_mem_total(), before);
        EXPECT_EQ(g_polls, at) << "asked again after the abort";
        EXPECT_EQ(g_stages.size(), g_stages_at_abort);
        EXPECT_LT(g_stages.size(), full + 1);
    }
}

// ---- Abort polls inside the long stages ----

// A patch of a finely divided wave, in triangles that import pairs into
// quads: one soft surface whose normals turn a little from polygon to
// polygon, so FLAT SMOOTH floods many small areas and their surrounds and
// ANALYSIS walks profiles through every quad.
TMesh wave_patch(uint32_t n)
{
    TMesh mesh = t_mesh_grid(n, n);
    for (uint32_t v = 0; v < mesh.vertex_count(); v++) {
        double* p = &mesh.pos[3 * (uint64_t)v];
        p[2] = 20.0 * std::sin(0.02 * p[0]) * std::cos(0.03 * p[1]);
    }
    return t_triangulated(mesh);
}

// Many small flat pieces apart from each other: CUT tries one island after
// the other.
TMesh many_pieces(uint32_t count)
{
    TMesh piece = t_mesh_grid(10, 10);
    TMesh mesh;
    for (uint32_t i = 0; i < count; i++)
        mesh = t_concat(mesh, t_translate(piece, 20.0 * (i % 16), 20.0 * (i / 16), 0));
    return mesh;
}

// The abort hook's questions, by the stage reported last before each.
std::map<std::string, uint32_t> g_polls_in;
int32_t count_polls(void*)
{
    g_polls_in[g_stages.empty() ? std::string() : g_stages.back()]++;
    return 0;
}

// Answers nonzero at the first question after the stage g_abort_stage was
// reported, which is one inside it: the driver asks before it reports.
std::string g_abort_stage;
int32_t abort_inside(void*)
{
    g_polls++;
    if (g_polls_at_abort == 0 && !g_stages.empty() && g_stages.back() == g_abort_stage)
        g_polls_at_abort = g_polls;
    return g_polls_at_abort != 0 ? 1 : 0;
}

// The stages that run long on a large mesh ask the abort hook inside their
// loops, not only before they start; and an answer there ends the run at
// once: no further stage is named, no array is answered, nothing stays
// allocated and the hook is not asked again.
TEST_F(MvMain, LongStagesAskTheAbortHookInside)
{
    const TMesh wave = wave_patch(40);
    const TMesh pieces = many_pieces(120);
    struct Case {
        const char* stage;
        const TMesh* mesh;
        uint32_t driver_polls; // the driver's own questions before the next report
    };
    const Case cases[] = {{"FLAT SMOOTH", &wave, 1},
                          {"ANALYSIS", &wave, 0},
                          {"PRE-SMOOTH", &wave, 0},
                          {"CUT", &pieces, 2}};
    Settings s;
    // One whole run per mesh counts the questions.
    std::map<const TMesh*, std::map<std::string, uint32_t>> polls;
    mv_abort_hook_set(count_polls);
    for (const TMesh* mesh : {&wave, &pieces}) {
        g_stages.clear();
        g_polls_in.clear();
        unwrap_finite(*mesh, s.table);
        polls[mesh] = g_polls_in;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        EXPECT_GE(polls[c.mesh][c.stage], c.driver_polls + 8) << "too few questions inside";

        g_stages.clear();
        g_abort_stage = c.stage;
        g_polls = 0;
        g_polls_at_abort = 0;
        mv_abort_hook_set(abort_inside);
        uint64_t before = c_mem_total();
        MvUnwrapResult result;
        mv_unwrap(&result, true, c.mesh->refs.data(), c.mesh->ref_count(), c.mesh->pos.data(),
                  c.mesh->vertex_count(), nullptr, nullptr, s.table);
        EXPECT_EQ(result.uv, nullptr);
        EXPECT_EQ(result.polygon_class, nullptr);
        mv_unwrap_result_free(&result);
        EXPECT_EQ(c_mem_total(), before);
        ASSERT_FALSE(g_stages.empty());
        EXPECT_EQ(g_stages.back(), c.stage) << "a stage was named after the abort";
        EXPECT_NE(g_polls_at_abort, 0u);
        EXPECT_EQ(g_polls, g_polls_at_abort) << "asked again after the abort";
    }
}

// ---- Real meshes ----


// The validator's message without its numbers and stage, to count kinds.
std::string message_kind(const std::string& line)
{
    std::string kind;
    for (char ch : line)
        if (!(ch >= '0' && ch <= '9') && ch != '-' && ch != '.')
            kind += ch;
    return kind;
}

// One run per mesh with VALIDATE on: every reference gets a finite pair,
// nothing stays allocated, and the validator finds nothing that a built
// stage should have prevented.
class MvRealMesh : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        strcpy(dir, "/tmp/mv_main_testXXXXXX");
        ASSERT_NE(mkdtemp(dir), nullptr);
        home = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir), 0); // VALIDATE writes its dump here
    }
    void TearDown() override
    {
        mv_stage_report_hook = [](const char*, void*) {};
        remove("debug_file.jyv");
        EXPECT_EQ(chdir(home), 0);
        free(home);
        rmdir(dir);
    }
    char dir[32];
    char* home = nullptr;
};

// Puts the stage names among the validator's findings.
void print_stage(const char* stage, void*) { printf("STAGE %s\n", stage); }

TEST_P(MvRealMesh, UnwrapsCompletely)
{
    if (GetParam().empty())
        GTEST_SKIP() << "no meshes in " << MORVANE_SHARED_DIR << "/meshes";
    UVMesh mesh{};
    if (!uv_obj_load(&mesh, GetParam().c_str()))
        GTEST_SKIP() << "the loader refuses it (no valid polygon)";
    MvEdgeInput normals{MvEdgeInputKind::normals, mesh.normal_refs, 1, mesh.normals, 24,
                        mesh.normal_count};
    const MvEdgeInput* edges = mesh.normals != nullptr ? &normals : nullptr;
    Settings s;
    s["VALIDATE"].value.boolean = 1;
    uint64_t before = c_mem_total();
    mv_stage_report_hook = print_stage;
    testing::internal::CaptureStdout();
    MvUnwrapResult result;
    mv_unwrap(&result, true, mesh.refs, mesh.ref_count, mesh.vertices, mesh.vertex_count, edges,
              nullptr, s.table);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(result.uv, nullptr);
    uint32_t bad = 0;
    for (uint64_t i = 0; i < 2 * (uint64_t)mesh.ref_count; i++)
        bad += std::isfinite(result.uv[i]) ? 0 : 1;
    EXPECT_EQ(bad, 0u);
    mv_unwrap_result_free(&result);
    EXPECT_EQ(c_mem_total(), before);
    uv_mesh_free(&mesh);

    // SINGLE cuts the inner edges of split input polygons with the rest of a
    // lone polygon's links, and the n-gon ring layout links them again only
    // after COLLIDE: the checks in between report each such edge as a
    // "Cutting safe edge". That is the one finding a run may leave, and only
    // there.
    const std::string awaited = "Error: Cutting safe edge";
    std::map<std::string, uint32_t> kinds;
    std::string stage;
    bool single_seen = false, collide_seen = false, in_window = false;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.rfind("STAGE ", 0) == 0) {
            stage = line.substr(6);
            single_seen = single_seen || stage == "SINGLE";
            in_window = single_seen && !collide_seen;
            collide_seen = collide_seen || stage == "COLLIDE";
            continue;
        }
        std::string kind = message_kind(line);
        kinds[kind]++;
        if (kind == awaited) {
            EXPECT_TRUE(in_window) << "after " << stage;
        }
    }
    for (const auto& [kind, count] : kinds) {
        printf("validator: %s (%u)\n", kind.c_str(), count);
        EXPECT_EQ(kind, awaited);
    }
}

// Without the shared meshes one empty path stands for them and skips, so
// that the run names the test instead of losing it.
std::vector<std::string> real_meshes()
{
    std::vector<std::string> paths = t_shared_meshes();
    if (paths.empty())
        paths.push_back("");
    return paths;
}

std::string mesh_test_name(const testing::TestParamInfo<std::string>& info)
{
    if (info.param.empty())
        return "no_shared_meshes";
    std::string name = info.param.substr(info.param.rfind('/') + 1);
    for (char& ch : name)
        if (!isalnum((unsigned char)ch))
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Shared, MvRealMesh, testing::ValuesIn(real_meshes()), mesh_test_name);

} // namespace
