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
#include <cstring>
#include <random>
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

// Growth as a plain scan of the whole list for the first highest score per
// take, for meshes without split polygons: the reference the stage's
// growth must match exactly.
void grow_by_plain_scan(MvSmoothRun* run, std::vector<MvPlaneCandidate>& list)
{
    const MvMesh* mesh = run->mesh;
    const uint32_t capacity = (uint32_t)list.size();
    uint32_t count = 0;
    for (uint32_t k = 0; k < run->plane_count; k++) {
        const MvPlane& plane = run->planes[k];
        MvPolygon& seed = run->polygons[plane.seed];
        mv_polygon_project_uv(mesh, plane.seed, seed.uv, plane.u, plane.v);
        seed.island = (int32_t)plane.island;
        seed.polygon_class = seed.polygon_class == MvPolygonClass::flat_mark ||
                                     seed.polygon_class == MvPolygonClass::soft_flat
                                 ? MvPolygonClass::soft_flat
                                 : MvPolygonClass::soft;
        uint32_t first = mv_polygon_first_corner(mesh, plane.seed);
        for (uint32_t c = first; c < first + mv_polygon_corner_count(mesh, plane.seed); c++) {
            MvPlaneCandidate candidate;
            if (mv_plane_candidate(run, k, &candidate, c) && count < capacity)
                list[count++] = candidate;
        }
    }
    while (count > 0) {
        uint32_t best = 0;
        for (uint32_t i = 1; i < count; i++)
            if (list[i].score > list[best].score)
                best = i;
        mv_plane_take_candidate(run, list.data(), &count, capacity, best);
    }
}

TMesh random_smooth_surface(std::mt19937& rng)
{
    TMesh mesh;
    switch (rng() % 6) {
    case 0:
        mesh = t_mesh_grid(4 + rng() % 12, 4 + rng() % 12);
        break;
    case 1:
        mesh = t_mesh_uv_sphere(6 + rng() % 14, 4 + rng() % 8);
        break;
    case 2:
        mesh = t_mesh_torus(6 + rng() % 10, 4 + rng() % 8);
        break;
    case 3:
        mesh = t_mesh_box_grid(2 + rng() % 4);
        break;
    case 4:
        mesh = t_mesh_cylinder(6 + rng() % 12, 2 + rng() % 8, false);
        break;
    default:
        mesh = t_triangulated(t_mesh_uv_sphere(6 + rng() % 10, 4 + rng() % 6));
        break;
    }
    // Kept exact, the regular shapes give many equal scores; a little
    // noise, a vertex moved onto its neighbour (a zero-length edge), or a
    // turn off the axes give others.
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    if (rng() % 2 == 0)
        for (double& x : mesh.pos)
            x += rng() % 3 == 0 ? noise(rng) : 0.0;
    if (rng() % 4 == 0 && mesh.vertex_count() > 2)
        for (int k = 0; k < 3; k++)
            mesh.pos[3 + k] = mesh.pos[k];
    if (rng() % 3 == 0)
        mesh = t_rotate(mesh, (int)(rng() % 3), 0.1 + 0.5 * (rng() % 4));
    return mesh;
}

// Growth picks the first of the highest scores in its list (whose order
// follows every take: a taken entry's slot receives the last one). The
// stage finds that entry without scanning the list; on random surfaces,
// with exact ties, other islands and flat polygons, every record must
// come out as the plain scan leaves it, bit for bit.
TEST(MvSmooth5, GrowthMatchesThePlainScanExactly)
{
    uint32_t grown = 0;
    for (uint32_t seed = 0; seed < 60; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        ShapeScene s(random_smooth_surface(rng), MvPolygonClass::soft_mark);
        const uint32_t n = s.count();
        for (uint32_t p = 0; p < n; p++) {
            if (rng() % 8 == 0)
                s.records[p].polygon_class = MvPolygonClass::flat_mark;
            if (rng() % 16 == 0)
                s.records[p].island = MV_ISLAND_FIRST + 7; // another stage's island
        }
        std::vector<MvPlane> planes(n, MvPlane{});
        std::vector<uint32_t> parts(n), taken(n), list(n);
        std::vector<uint8_t> seen(n, 0);
        MvSmoothRun run{s.m(), s.records, s.normals, s.normals, s.adjacency.data(), planes.data(),
                        n, 0, parts.data(), taken.data(), seen.data()};
        for (uint32_t p = 0; p < n; p++)
            list[p] = p;
        uint32_t made = mv_planes_detect(&run, list.data(), n, 0);
        for (uint32_t k = 0; k < made; k++)
            planes[k].island = k;
        for (uint32_t p = 0; p < n; p++) {
            ASSERT_FALSE(mv_polygon_has_inner_edge(s.m(), p));
            MvPolygon& record = s.records[p];
            if (record.island == MV_ISLAND_NONE)
                record.polygon_class = MvPolygonClass::smooth;
            else if (record.island >= 0 && (uint32_t)record.island < made)
                record.island = MV_ISLAND_NONE;
        }
        std::vector<MvPolygon> start(s.records, s.records + n);
        std::vector<MvPlaneCandidate> candidates(s.total());

        mv_plane_grow(&run, candidates.data(), s.total());
        std::vector<MvPolygon> fast(s.records, s.records + n);
        std::copy(start.begin(), start.end(), s.records);
        grow_by_plain_scan(&run, candidates);
        for (uint32_t p = 0; p < n; p++) {
            EXPECT_EQ(fast[p].island, s.records[p].island) << p;
            EXPECT_EQ(fast[p].polygon_class, s.records[p].polygon_class) << p;
            EXPECT_EQ(std::memcmp(fast[p].uv, s.records[p].uv, sizeof fast[p].uv), 0) << p;
            grown += fast[p].island != start[p].island ? 1 : 0;
        }
    }
    EXPECT_GT(grown, 1000u) << "growth took almost nothing";
}

} // namespace
