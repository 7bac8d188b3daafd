// The pipeline driver: its stage order under the gates, the abort contract,
// the packing arguments it derives from the settings, and whole runs over
// real meshes that must give every reference a finite UV and leak nothing.
#include "core/mv_api.h"
#include "core/mv_internal.h"
#include "meshfile/uv_save2.h"
#include "tests/fixtures/t_files.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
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

// The packing arguments: spacing from the total area, ASPECT at least 1/256,
// and the texture, UDIM and raster sizes kept where the packer and the world
// scale stay finite.
TEST_F(MvMain, PackingArguments)
{
    TMesh triangle;
    triangle.add_vertex(0, 0, 0);
    triangle.add_vertex(1, 0, 0);
    triangle.add_vertex(0, 1, 0);
    triangle.add_polygon({0, 1, 2});
    // Values outside an entry's range are taken into it (the front ends
    // refuse them; a table may still carry them).
    struct Case {
        const char* name;
        uint32_t resolution, udims, rasterization, density;
        double aspect;
        uint32_t used_resolution, used_udims, used_rasterization, used_density;
        double used_aspect;
    };
    const uint32_t most = 4294967295u;
    const Case cases[] = {
        {"defaults", 1024, 1, 64, 1024, 1.0, 1024, 1, 64, 1024, 1.0},
        {"ASPECT 0", 1024, 1, 64, 1024, 0.0, 1024, 1, 64, 1024, 1.0 / 256},
        {"ASPECT NaN", 1024, 1, 64, 1024, NAN, 1024, 1, 64, 1024, 1.0 / 256},
        {"all zero", 0, 0, 0, 0, 1.0, 2, 1, 2, 1, 1.0},
        {"all one", 1, 1, 1, 1, 1.0, 2, 1, 2, 1, 1.0},
        {"several UDIMs", 2048, 3, 128, 512, 2.0, 2048, 3, 128, 512, 2.0},
        {"beyond 2^31", 2147483648u, 2147483648u, 64, 2147483648u, 1e300, 65536, 10, 64,
         2147483647, 256},
        {"largest", most, most, 64, most, 256, 65536, 10, 64, 2147483647, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool world : {false, true}) {
            Settings s;
            s["RESOLUTION"].value.integer = c.resolution;
            s["UDIMS"].value.integer = c.udims;
            s["RASTERIZATION"].value.integer = c.rasterization;
            s["DENSITY"].value.integer = c.density;
            s["ASPECT"].value.real = c.aspect;
            s["WORLDSCALE"].value.boolean = world;
            unwrap_finite(triangle, s.table);
            const MvPipelineProbe& p = mv_pipeline_probe;
            // The normalised triangle has legs of 1: area 1/2.
            EXPECT_DOUBLE_EQ(p.spacing, 2 * std::sqrt(0.5) / c.used_resolution);
            EXPECT_DOUBLE_EQ(p.aspect, c.used_aspect);
            EXPECT_EQ(p.resolution, c.used_resolution);
            EXPECT_EQ(p.udims, c.used_udims);
            EXPECT_EQ(p.rasterization, c.used_rasterization);
            if (world)
                EXPECT_DOUBLE_EQ(p.world_scale, (double)c.used_density / c.used_resolution);
            else
                EXPECT_EQ(p.world_scale, 0.0);
        }
    }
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
        remove("debug_file.jyv");
        EXPECT_EQ(chdir(home), 0);
        free(home);
        rmdir(dir);
    }
    char dir[32];
    char* home = nullptr;
};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MvRealMesh);

TEST_P(MvRealMesh, UnwrapsCompletely)
{
    UVMesh mesh{};
    if (!uv_obj_load(&mesh, GetParam().c_str()))
        GTEST_SKIP() << "the loader refuses it (no valid polygon)";
    MvEdgeInput normals{MvEdgeInputKind::normals, mesh.normal_refs, 1, mesh.normals, 24,
                        mesh.normal_count};
    const MvEdgeInput* edges = mesh.normals != nullptr ? &normals : nullptr;
    Settings s;
    s["VALIDATE"].value.boolean = 1;
    uint64_t before = c_mem_total();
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
    // lone polygon's links; the n-gon ring layout links them again, and the
    // validator counts them as faults only after it.
    const std::set<std::string> awaited = {};
    std::map<std::string, uint32_t> kinds;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        kinds[message_kind(out.substr(at, end - at))]++;
        at = end + 1;
    }
    for (const auto& [kind, count] : kinds) {
        printf("validator: %s (%u)\n", kind.c_str(), count);
        EXPECT_TRUE(awaited.count(kind) != 0) << kind;
    }
}

std::string mesh_test_name(const testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param.substr(info.param.rfind('/') + 1);
    for (char& ch : name)
        if (!isalnum((unsigned char)ch))
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Shared, MvRealMesh, testing::ValuesIn(t_shared_meshes()), mesh_test_name);

} // namespace
