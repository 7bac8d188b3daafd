// SMOOTH: free soft regions are covered with plane islands grown from
// detected seeds; small regions without a flat polygon stay free; the
// positions handed in are the ones projected, and the mesh's own stay as
// they are; no plane takes over another stage's island or splits an input
// polygon; and afterwards no link leaves a plane island.
#include "core/mv_api.h"
#include "core/mv_internal.h"
#include "tests/core/shape_scene.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

void smooth(ShapeScene& s, const double* positions)
{
    mv_smooth5_run(s.m(), s.records, s.lengths, positions, s.adjacency.data(), &s.counter);
}

// Classes a polygon may end SMOOTH with: in a plane island 6 or 7, free 6,
// 7, 11 or 18; never 19.
void expect_smooth_classes(ShapeScene& s)
{
    for (uint32_t p = 0; p < s.count(); p++) {
        MvPolygonClass c = s.records[p].polygon_class;
        if (s.records[p].island != MV_ISLAND_NONE)
            EXPECT_TRUE(c == MvPolygonClass::soft || c == MvPolygonClass::soft_flat) << p;
        else
            EXPECT_TRUE(c == MvPolygonClass::soft || c == MvPolygonClass::soft_flat ||
                        c == MvPolygonClass::smooth || c == MvPolygonClass::soft_mark)
                << p;
    }
}

TEST(MvSmooth5, SphereIsCoveredWithPlaneIslands)
{
    ShapeScene s(t_mesh_uv_sphere(16, 8), MvPolygonClass::soft);
    smooth(s, s.mesh->vertex);
    s.expect_sound();
    expect_smooth_classes(s);
    uint32_t placed = 0;
    for (uint32_t p = 0; p < s.count(); p++)
        placed += s.records[p].island != MV_ISLAND_NONE ? 1 : 0;
    EXPECT_GT(placed, s.count() / 2);
    EXPECT_GT(s.islands().size(), 1u);
}

// The whole pipeline with PATCH, TUBES, ABF and CONE off: SMOOTH lays out
// the sphere, the validator finds nothing after any stage, and every polygon
// ends in an island with counter-clockwise UVs.
TEST(MvSmooth5, SpherePipelineIsValid)
{
    TMesh sphere = t_mesh_uv_sphere(16, 8);
    MvSetting* settings = mv_settings_create(nullptr, nullptr);
    for (uint32_t i = 0; i < MV_SETTINGS_COUNT; i++) {
        std::string key = settings[i].key;
        if (key == "PATCH" || key == "TUBES" || key == "ABF" || key == "CONE")
            settings[i].value.boolean = 0;
        if (key == "VALIDATE")
            settings[i].value.boolean = 1;
    }
    MvMesh m = mv_mesh_import(sphere.refs.data(), sphere.ref_count(), sphere.pos.data(),
                              sphere.vertex_count(), nullptr, settings);
    testing::internal::CaptureStdout();
    MvPolygon* records = mv_unwrap_pipeline(&m, settings, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    uint32_t smooth_islands = 0;
    for (uint32_t p = 0; p < mv_polygon_count(&m); p++) {
        EXPECT_GE(records[p].island, MV_ISLAND_FIRST) << p;
        EXPECT_EQ(mv_polygon2d_is_invalid(records[p].uv, mv_polygon_is_quad(&m, p)), 0) << p;
        MvPolygonClass c = records[p].polygon_class;
        smooth_islands += c == MvPolygonClass::soft || c == MvPolygonClass::soft_flat ? 1 : 0;
    }
    EXPECT_GT(smooth_islands, 0u);
    c_mem_free(records, __FILE__, __LINE__);
    c_mem_free(settings, __FILE__, __LINE__);
    mv_mesh_free(&m);
}

// A soft patch of 10 quads without a flat polygon is too small for a plane
// of its own: it stays free, class 18, and SINGLE lays each quad out alone.
TEST(MvSmooth5, SmallSoftPatchStaysFree)
{
    TMesh patch = t_mesh_grid(5, 2);
    for (size_t v = 0; v < patch.pos.size(); v += 3)
        patch.pos[v + 2] = 0.05 * patch.pos[v] * patch.pos[v];
    ShapeScene s(patch, MvPolygonClass::soft);
    smooth(s, s.mesh->vertex);
    for (uint32_t p = 0; p < s.count(); p++) {
        EXPECT_EQ(s.records[p].island, MV_ISLAND_NONE) << p;
        EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::soft_mark) << p;
    }
    EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST);
    mv_single(s.m(), s.normals, s.records, s.adjacency.data(), &s.counter);
    for (uint32_t p = 0; p < s.count(); p++)
        EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::single) << p;
}

// Projections read the positions handed in (here the mesh scaled by 2,
// which doubles every UV), normals the mesh's own; the mesh keeps its
// positions.
TEST(MvSmooth5, ProjectsThePositionsHandedIn)
{
    TMesh sphere = t_mesh_uv_sphere(12, 6);
    ShapeScene plain(sphere, MvPolygonClass::soft);
    smooth(plain, plain.mesh->vertex);

    ShapeScene scaled(sphere, MvPolygonClass::soft);
    const double* own = scaled.mesh->vertex;
    std::vector<double> before(own, own + 3 * scaled.mesh->vertex_count);
    std::vector<double> doubled(before);
    for (double& x : doubled)
        x *= 2;
    smooth(scaled, doubled.data());
    EXPECT_EQ(scaled.mesh->vertex, own);
    EXPECT_EQ(std::vector<double>(own, own + before.size()), before);
    for (uint32_t p = 0; p < plain.count(); p++) {
        ASSERT_EQ(scaled.records[p].island, plain.records[p].island) << p;
        for (int k = 0; k < 8; k++)
            EXPECT_NEAR(scaled.records[p].uv[k], 2 * plain.records[p].uv[k], 1e-12) << p;
    }
}

// A closed box whose normals cancel out exactly has no mean direction: the
// axis most normals lean along gives the first plane.
TEST(MvSmooth5, CancellingNormalsFallBackToAnAxis)
{
    ShapeScene s(t_mesh_box_grid(3), MvPolygonClass::soft);
    smooth(s, s.mesh->vertex);
    s.expect_sound();
    EXPECT_GT(s.counter, (uint32_t)MV_ISLAND_FIRST);
    EXPECT_GT(s.islands().size(), 1u);
}

// A sphere whose north cap is one octagon, zigzagged out of its plane: the
// import splits it into a fan of bent triangles, which join a plane all
// together or not at all, so none of its inner edges is cut.
TEST(MvSmooth5, SplitPolygonsStayWhole)
{
    TMesh sphere = t_mesh_uv_sphere(8, 6);
    std::vector<std::vector<uint32_t>> polygons = t_polygons(sphere);
    TMesh capped;
    capped.pos = sphere.pos;
    std::vector<uint32_t> cap;
    for (uint32_t j = 0; j < 8; j++) {
        cap.push_back(2 + j); // ring 1, in the order of the north fan's edges
        capped.pos[3 * (2 + j) + 2] += j % 2 == 0 ? 0.15 : -0.15;
    }
    capped.add_polygon(cap);
    for (size_t i = 8; i < polygons.size(); i++)
        capped.add_polygon(polygons[i]);
    ShapeScene s(capped, MvPolygonClass::soft);
    ASSERT_EQ(s.m()->triangle_corners, 3u * (6 + 8));
    smooth(s, s.mesh->vertex);
    s.expect_sound();
    expect_smooth_classes(s);
}

// Detection never claims a polygon whose island id is neither free nor a
// plane of this region (another stage's island across a link it kept).
TEST(MvSmooth5, ClaimsLeaveOtherIslandsAlone)
{
    ShapeScene s(t_mesh_grid(3, 1), MvPolygonClass::soft_mark);
    s.records[0].polygon_class = MvPolygonClass::flat_mark;
    s.records[1].island = 5;
    std::vector<MvPlane> planes(8, MvPlane{}); // plane 5 would have no normal
    std::vector<uint32_t> parts(s.count()), taken(s.count());
    std::vector<uint8_t> seen(s.count(), 0);
    MvSmoothRun run{s.m(), s.records, s.normals, s.normals, s.adjacency.data(), planes.data(),
                    (uint32_t)planes.size(), 0, parts.data(), taken.data(), seen.data()};
    const uint32_t list[] = {0, 1, 2};
    EXPECT_EQ(mv_planes_detect(&run, list, 3, 0), 1u);
    EXPECT_EQ(s.records[0].island, 0);
    EXPECT_EQ(s.records[1].island, 5);
    EXPECT_EQ(s.records[2].island, MV_ISLAND_NONE);
}

} // namespace
