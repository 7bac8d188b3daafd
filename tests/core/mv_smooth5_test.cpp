// SMOOTH: free soft regions are covered with plane islands grown from
// detected seeds; small regions without a flat polygon stay free; the
// positions handed in are the ones projected, and the mesh's own stay as
// they are; what lies on a plane keeps its own shape, even where the
// positions handed in pull it thin; no plane takes over another stage's
// island or splits an input polygon; and afterwards no link leaves a plane
// island. Whole runs: nothing comes out crushed, on the cow's tail or the
// generated shapes.
#include "core/mv_api.h"
#include "core/mv_internal.h"
#include "meshfile/uv_save2.h"
#include "tests/core/shape_scene.h"
#include "tests/fixtures/t_mesh.h"
#include "tests/uvcheck/uvcheck.h"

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

// A soft patch without a flat polygon needs more than 12 polygons for a
// plane of its own. Up to 12 it stays free, class 18, and SINGLE lays each
// quad out alone; from 13 on a plane takes it.
TEST(MvSmooth5, SoftPatchNeedsMoreThanTwelvePolygons)
{
    struct Case {
        uint32_t columns, rows;
        bool plane;
    };
    const Case cases[] = {{5, 2, false}, {6, 2, false}, {12, 1, false}, {13, 1, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.columns << " x " << k.rows);
        TMesh patch = t_mesh_grid(k.columns, k.rows);
        for (size_t v = 0; v < patch.pos.size(); v += 3)
            patch.pos[v + 2] = 0.02 * patch.pos[v] * patch.pos[v];
        ShapeScene s(patch, MvPolygonClass::soft);
        smooth(s, s.mesh->vertex);
        if (k.plane) {
            s.expect_sound();
            expect_smooth_classes(s);
            EXPECT_GT(s.counter, (uint32_t)MV_ISLAND_FIRST);
            EXPECT_GE(s.records[0].island, MV_ISLAND_FIRST);
            continue;
        }
        for (uint32_t p = 0; p < s.count(); p++) {
            EXPECT_EQ(s.records[p].island, MV_ISLAND_NONE) << p;
            EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::soft_mark) << p;
        }
        EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST);
        mv_single(s.m(), s.normals, s.records, s.adjacency.data(), &s.counter);
        for (uint32_t p = 0; p < s.count(); p++)
            EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::single) << p;
    }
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
    MvSmoothRun run{s.m(), s.mesh->vertex, s.records, s.normals, s.normals, s.adjacency.data(),
                    planes.data(), (uint32_t)planes.size(), 0, parts.data(), taken.data(),
                    seen.data()};
    const uint32_t list[] = {0, 1, 2};
    EXPECT_EQ(mv_planes_detect(&run, list, 3, 0), 1u);
    EXPECT_EQ(s.records[0].island, 0);
    EXPECT_EQ(s.records[1].island, 5);
    EXPECT_EQ(s.records[2].island, MV_ISLAND_NONE);
}

// A candidate's score is its smoothed normal's dot with the plane's normal,
// plus half the plane normal's part along the shared edge. On a plane along
// an axis (a component squared above 0.99) the smoothed normal loses the
// weaker of its two other components first (on a tie the one two places
// after the axis, cyclically), and is made unit again. Two unit quads side
// by side, the first on the plane, the second offered across their edge
// (along y), its smoothed normal as given.
TEST(MvSmooth5, CandidateScoreFavoursTurnsAboutOneAxis)
{
    auto unit = [](std::vector<double> v) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return std::vector<double>{v[0] / l, v[1] / l, v[2] / l};
    };
    struct Case {
        const char* name;
        bool facing_x; // the grid turned to face +x
        std::vector<double> plane, smoothed, kept;
    };
    // The quads' normals are -z (and +x once turned), as the stage takes
    // them.
    const Case cases[] = {
        {"along z, x weaker", false, {0, 0, -1}, {0.1, 0.3, -0.9}, {0, 0.3, -0.9}},
        {"along z, y weaker", false, {0, 0, -1}, {0.3, 0.1, -0.9}, {0.3, 0, -0.9}},
        {"along z, a tie: y goes", false, {0, 0.1, -1}, {0.2, 0.2, -0.9}, {0.2, 0, -0.9}},
        {"just along z, leaning along the edge", false, {0, 0.1, -1}, {0.1, 0.3, -0.9},
         {0, 0.3, -0.9}},
        {"off the axes: kept whole", false, {0.2, 0, -1}, {0.1, 0.3, -0.9},
         {0.1, 0.3, -0.9}},
        {"along x, a tie: z goes", true, {1, 0, 0.1}, {0.9, 0.2, 0.2}, {0.9, 0.2, 0}},
        {"along x, z weaker", true, {1, 0, 0}, {0.9, 0.3, 0.1}, {0.9, 0.3, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TMesh grid = t_mesh_grid(2, 1);
        if (k.facing_x)
            grid = t_rotate(grid, 1, -M_PI / 2);
        ShapeScene s(grid, MvPolygonClass::soft);
        ASSERT_GT(mv_dot3(s.normal(1), k.plane.data()), 0.9);
        std::vector<double> smoothed(3 * s.count(), 0.0);
        const std::vector<double> given = unit(k.smoothed);
        std::copy(given.begin(), given.end(), smoothed.begin() + 3);
        MvPlane plane = {};
        const std::vector<double> n = unit(k.plane);
        std::copy(n.begin(), n.end(), plane.normal);
        mv_plane_axes(plane.u, plane.v, plane.normal);
        std::vector<uint32_t> parts(s.count()), taken(s.count());
        std::vector<uint8_t> seen(s.count(), 0);
        MvSmoothRun run{s.m(), s.mesh->vertex, s.records, s.normals, smoothed.data(),
                        s.adjacency.data(), &plane, 1, 1, parts.data(), taken.data(),
                        seen.data()};
        s.records[0].island = 0;
        // The corner of quad 0 on the edge it shares with quad 1.
        uint32_t corner = 0;
        while (s.adjacency[corner] == MV_LINK_OPEN)
            corner++;
        MvPlaneCandidate candidate = {};
        ASSERT_TRUE(mv_plane_candidate(&run, 0, &candidate, corner));
        EXPECT_EQ(s.polygon(candidate.corner), 1u);
        const std::vector<double> kept = unit(k.kept);
        double expected = 0.5 * std::fabs(n[1]);
        for (int a = 0; a < 3; a++)
            expected += kept[a] * n[a];
        EXPECT_NEAR(candidate.score, expected, 1e-12);
    }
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
        MvSmoothRun run{s.m(), s.mesh->vertex, s.records, s.normals, s.normals,
                        s.adjacency.data(), planes.data(), n, 0, parts.data(), taken.data(),
                        seen.data()};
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

// ---- Shapes kept on a plane ----

// A polygon of the mesh with its UVs as the image of its own (x, y) under
// the map m (row-major 2 x 2) plus a shift.
void uv_mapped(const MvMesh* mesh, uint32_t polygon, const double m[4], double uv[8])
{
    const uint32_t first = mv_polygon_first_corner(mesh, polygon);
    const uint32_t n = mv_polygon_corner_count(mesh, polygon);
    for (uint32_t k = 0; k < n; k++) {
        const double* p = mv_corner_position(mesh, first + k);
        uv[2 * k] = m[0] * p[0] + m[1] * p[1] + 0.25;
        uv[2 * k + 1] = m[2] * p[0] + m[3] * p[1] - 0.5;
    }
    if (n == 3) {
        uv[6] = (uv[0] + uv[4]) * 0.5;
        uv[7] = (uv[1] + uv[5]) * 0.5;
    }
}

// The share of its shape a polygon keeps is the smaller over the larger
// singular value of the map from its own corners onto its UVs, the least
// over its corners: a similar copy keeps all of it whatever its size and
// turn, a stretch keeps its ratio, a mirror or a crushed corner nothing.
TEST(MvSmooth5, ShapeKeptIsTheLeastSingularValueRatio)
{
    const double kTurn = 0.5235987755982988; // 30 degrees
    const double c = 3 * std::cos(kTurn), n = 3 * std::sin(kTurn);
    struct Case {
        const char* name;
        double map[4];
        double kept;
    };
    const Case cases[] = {
        {"same", {1, 0, 0, 1}, 1.0},
        {"turned and scaled by 3", {c, -n, n, c}, 1.0},
        {"a quarter across", {1, 0, 0, 0.25}, 0.25},
        {"a quarter along, turned", {0, -1, 0.25, 0}, 0.25},
        {"sheared", {1, 1, 0, 1}, (3 - std::sqrt(5.0)) / 2},
        {"mirrored", {1, 0, 0, -1}, 0.0},
        {"crushed onto a line", {1, 0, 0, 0}, 0.0},
    };
    TCoreMesh quad(t_mesh_grid(1, 1));
    TCoreMesh triangle(t_triangulated(t_mesh_grid(1, 1)));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        double uv[8];
        uv_mapped(quad.get(), 0, k.map, uv);
        EXPECT_NEAR(mv_polygon_uv_shape_kept(quad.get(), quad->vertex, 0, uv), k.kept, 1e-12);
        for (uint32_t t = 0; t < 2; t++) {
            uv_mapped(triangle.get(), t, k.map, uv);
            EXPECT_NEAR(mv_polygon_uv_shape_kept(triangle.get(), triangle->vertex, t, uv), k.kept,
                        1e-12)
                << "triangle " << t;
        }
    }

    // One corner of the quad pulled onto the diagonal through the two
    // corners beside it: its own corner is flat, the others are not.
    double uv[8] = {0, 0, 1, 0, 1, 1, 0.5, 0.5};
    EXPECT_EQ(mv_polygon_uv_shape_kept(quad.get(), quad->vertex, 0, uv), 0.0);
    uv[6] = 0.25;
    EXPECT_GT(mv_polygon_uv_shape_kept(quad.get(), quad->vertex, 0, uv), 0.0);
    uv[6] = std::nan("");
    EXPECT_EQ(mv_polygon_uv_shape_kept(quad.get(), quad->vertex, 0, uv), 0.0);

    // A triangle without area of its own has no shape to lose.
    TMesh flat;
    for (double x : {0.0, 1.0, 3.0})
        flat.add_vertex(x, 2 * x, 0);
    flat.add_polygon({0, 1, 2});
    TCoreMesh line(flat);
    const double any[8] = {0, 0, 1, 0, 0, 1, 0, 0.5};
    EXPECT_EQ(mv_polygon_uv_shape_kept(line.get(), line->vertex, 0, any), 1.0);
}

// A projection fits a plane when its outline is valid and it keeps at least
// MV_PLANE_SHAPE_KEPT of its shape: a square squeezed across just less than
// that far fits, just more does not.
TEST(MvSmooth5, ProjectionFitsDownToTheShapeLimit)
{
    struct Case {
        const char* name;
        double squeeze;
        bool fits;
    };
    const Case cases[] = {
        {"untouched", 1.0, true},
        {"just inside the limit", MV_PLANE_SHAPE_KEPT * 1.001, true},
        {"just outside the limit", MV_PLANE_SHAPE_KEPT * 0.999, false},
        {"a sliver", 1e-4, false},
        {"turned over", -1.0, false},
    };
    TCoreMesh quad(t_mesh_grid(1, 1));
    TCoreMesh triangle(t_triangulated(t_mesh_grid(1, 1)));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const double map[4] = {1, 0, 0, k.squeeze};
        double uv[8];
        uv_mapped(quad.get(), 0, map, uv);
        EXPECT_EQ(mv_plane_projection_fits(quad.get(), quad->vertex, 0, uv), k.fits);
        uv_mapped(triangle.get(), 1, map, uv);
        EXPECT_EQ(mv_plane_projection_fits(triangle.get(), triangle->vertex, 1, uv), k.fits);
    }
}

// A grid scene's own positions with every vertex from x = column + 1 on
// moved left, so that the column of cells from x = column to column + 1
// keeps the width given and the others stay unit squares.
std::vector<double> column_pulled(ShapeScene& s, uint32_t column, double width)
{
    const double* own = s.mesh->vertex;
    std::vector<double> pulled(own, own + 3 * s.mesh->vertex_count);
    for (size_t v = 0; v < pulled.size(); v += 3)
        if (pulled[v] > column + 0.5)
            pulled[v] -= 1 - width;
    return pulled;
}

// The positions handed in pull one column of a 6 x 3 grid thin, as
// PRE-SMOOTH pulls a thin part of a surface (a tail) into a line: every
// vertex right of x = 4 moves left, so column 4 keeps width `width` and
// the columns beside it stay squares. A plane whose projection would lay
// that column out as a sliver leaves it free (SINGLE lays it out as it is);
// column 1, its mirror image, is on the plane in every case.
TEST(MvSmooth5, ColumnPulledThinStaysOffThePlane)
{
    struct Case {
        const char* name;
        double width;
        bool column_on_plane;
    };
    const Case cases[] = {
        {"half as wide", 0.5, true},
        {"just inside the limit", MV_PLANE_SHAPE_KEPT * 1.01, true},
        {"just outside the limit", MV_PLANE_SHAPE_KEPT * 0.99, false},
        {"pulled into a line", 1e-4, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ShapeScene s(t_mesh_grid(6, 3), MvPolygonClass::soft);
        const double* own = s.mesh->vertex;
        smooth(s, column_pulled(s, 4, k.width).data());
        s.expect_sound();
        expect_smooth_classes(s);

        const int32_t plane = s.records[0].island;
        EXPECT_GE(plane, MV_ISLAND_FIRST);
        for (uint32_t row = 0; row < 3; row++) {
            SCOPED_TRACE(row);
            for (uint32_t column = 0; column < 4; column++)
                EXPECT_EQ(s.records[6 * row + column].island, plane) << "column " << column;
            const MvPolygon& thin = s.records[6 * row + 4];
            if (k.column_on_plane)
                EXPECT_EQ(thin.island, plane);
            else
                EXPECT_EQ(thin.island, MV_ISLAND_NONE);
        }
        // What lies on a plane keeps its shape.
        for (uint32_t p = 0; p < s.count(); p++) {
            if (s.records[p].island != MV_ISLAND_NONE) {
                EXPECT_GE(mv_polygon_uv_shape_kept(s.m(), own, p, s.records[p].uv),
                          MV_PLANE_SHAPE_KEPT)
                    << p;
            }
        }
    }
}

// A flat polygon seeds a plane of its own; pulled thin by the positions
// handed in, it seeds none and ends free as a flat area (class 7), never
// keeping the stage's mark. The 3 x 3 region is too small for a plane
// without it.
TEST(MvSmooth5, FlatPolygonPulledThinSeedsNoPlane)
{
    struct Case {
        const char* name;
        double width;
        bool plane;
    };
    const Case cases[] = {{"square", 1.0, true}, {"pulled thin", 1e-3, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ShapeScene s(t_mesh_grid(3, 3), MvPolygonClass::soft);
        const uint32_t flat = 5; // column 2 of row 1
        s.records[flat].polygon_class = MvPolygonClass::soft_flat;
        smooth(s, column_pulled(s, 2, k.width).data());
        s.expect_sound();
        expect_smooth_classes(s);
        EXPECT_EQ(s.records[flat].polygon_class, MvPolygonClass::soft_flat);
        if (k.plane) {
            EXPECT_GE(s.records[flat].island, MV_ISLAND_FIRST);
        } else {
            for (uint32_t p = 0; p < s.count(); p++)
                EXPECT_EQ(s.records[p].island, MV_ISLAND_NONE) << p;
        }
    }
}

// ---- Whole runs ----

// What uv_check measures on the layout mv_unwrap makes of the polygons, with
// the defaults or in iso mode (SCALETOFIT 0, STRETCH off: one scale for all
// islands), as the quality record keeps both.
UvCheckTile unwrap_measured(const int32_t* refs, uint32_t ref_count, const double* positions,
                            uint32_t vertex_count, const MvEdgeInput* edges, bool iso)
{
    MvSetting* settings = mv_settings_create(nullptr, nullptr);
    for (uint32_t i = 0; i < MV_SETTINGS_COUNT && iso; i++) {
        std::string key = settings[i].key;
        if (key == "SCALETOFIT")
            settings[i].value.real = 0.0;
        if (key == "STRETCH")
            settings[i].value.boolean = 0;
    }
    MvUnwrapResult result;
    mv_unwrap(&result, false, refs, ref_count, positions, vertex_count, edges, nullptr, settings);
    c_mem_free(settings, __FILE__, __LINE__);
    UvCheckMesh layout;
    layout.positions.assign(positions, positions + 3 * (size_t)vertex_count);
    if (result.uv != nullptr)
        layout.uvs.assign(result.uv, result.uv + 2 * (size_t)ref_count);
    mv_unwrap_result_free(&result);
    layout.face_start.push_back(0);
    for (uint32_t r = 0; r < ref_count; r++) {
        layout.corner_vertex.push_back(refs[r] < 0 ? ~(uint32_t)refs[r] : (uint32_t)refs[r]);
        layout.corner_uv.push_back(r);
        if (refs[r] < 0)
            layout.face_start.push_back(r + 1);
    }
    return uv_check(layout, UvCheckOptions{}).total;
}

// The hindquarters of a cow: PRE-SMOOTH pulls the thin tail towards a line,
// and SMOOTH once laid its polygons on planes as slivers (three of them flat,
// the worst stretched about 1,250 times, corner angles 160 degrees off). In
// both modes nothing is crushed, and the worst stretch and angle error are
// those of an honest layout.
TEST(MvSmooth5, CowTailKeepsItsShape)
{
    const std::string path = MORVANE_SHARED_DIR "/meshes/faults/cow-hindquarters.obj";
    UVMesh mesh{};
    if (!uv_obj_load(&mesh, path.c_str()))
        GTEST_SKIP() << "no mesh " << path;
    MvEdgeInput edges{};
    const MvEdgeInput* edge_input = uv_mesh_edge_input(&mesh, &edges);
    for (bool iso : {false, true}) {
        SCOPED_TRACE(iso ? "iso" : "defaults");
        UvCheckTile t = unwrap_measured(mesh.refs, mesh.ref_count, mesh.vertices,
                                        mesh.vertex_count, edge_input, iso);
        EXPECT_EQ(t.faces, 422u);
        EXPECT_EQ(t.crushed_triangles, 0u);
        EXPECT_EQ(t.flipped_faces, 0u);
        EXPECT_LT(t.worst_l2_stretch, 10.0);
        EXPECT_LT(t.angle_error_max, 45.0);
    }
    uv_mesh_free(&mesh);
}

// No valid triangle comes out flat in UV or turned over, and none is
// stretched to a sliver, in either mode, on the generated shapes: smooth
// and hard, open and closed, quads and triangles, and thin parts that
// PRE-SMOOTH pulls together. The spindle (an icosphere five times longer
// than wide) is a tail of triangles: SMOOTH once laid four of them flat
// and stretched others 13 to 22 times; the icosphere's worst was 24.
TEST(MvSmooth5, FixturesComeOutWithoutCrushedTriangles)
{
    struct Case {
        const char* name;
        TMesh mesh;
    };
    const Case cases[] = {
        {"sphere", t_mesh_uv_sphere(16, 8)},
        {"triangulated sphere", t_triangulated(t_mesh_uv_sphere(12, 6))},
        {"icosphere", t_mesh_icosphere(2)},
        {"spindle", t_scale(t_mesh_icosphere(2), 1, 0.2, 0.2)},
        {"torus", t_mesh_torus(16, 8)},
        {"thin torus", t_scale(t_mesh_torus(24, 6), 1, 1, 0.3)},
        {"finger", t_mesh_finger(8, 6, 3)},
        {"thin finger", t_mesh_finger(6, 10, 2, 0.1, 8)},
        {"three fingers on a box", t_mesh_t_junction(4, 2, 4)},
        {"rounded prism", t_mesh_rounded_prism(3, 0.3, 4, 6)},
        {"bevelled prism", t_mesh_bevelled_prism(0.2, 4, 6)},
        {"box grid", t_mesh_box_grid(4)},
        {"capped cylinder", t_mesh_cylinder(12, 4, true)},
        {"cone", t_mesh_cone(12, 2.0)},
        {"bent sheet", t_rotate(t_mesh_annulus(16, 3, 0.5, 2.0, 0.3), 0, 0.4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool iso : {false, true}) {
            SCOPED_TRACE(iso ? "iso" : "defaults");
            UvCheckTile t = unwrap_measured(c.mesh.refs.data(), c.mesh.ref_count(),
                                            c.mesh.pos.data(), c.mesh.vertex_count(), nullptr,
                                            iso);
            EXPECT_EQ(t.crushed_triangles, 0u);
            EXPECT_EQ(t.flipped_faces, 0u);
            EXPECT_LT(t.worst_l2_stretch, 8.0);
        }
    }
}

} // namespace
