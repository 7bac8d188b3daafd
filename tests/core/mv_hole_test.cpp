// Hole filling closes every inner border loop of a region with temporary
// triangles behind the mesh's triangles, leaves the outer border (and loops
// almost as long, or bordering tubes) open, zips slits, refuses fills that
// do not fit the surface, and the trim detaches fill triangles whose
// surroundings were cut away.
#include "tests/core/cut_regions.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

struct Holes {
    CutRun& run;
    MvHoles holes{};

    explicit Holes(CutRun& r) : run(r) { mv_holes_init(run.mesh, &holes); }
    ~Holes() { mv_holes_free(&holes); }
    Holes(const Holes&) = delete;
    Holes& operator=(const Holes&) = delete;

    uint32_t fill(uint32_t fill_corners = 0)
    {
        uint32_t count = run.count();
        run.list.resize(2 * (uint64_t)run.start_polygons);
        uint32_t result = mv_holes_fill(run.mesh, run.polygons, run.adjacency.data(),
                                        run.classes.data(), run.areas, run.lengths, run.normals,
                                        run.list.data(), &count, fill_corners, &holes,
                                        2 * run.start_polygons);
        run.list.resize(count);
        return result;
    }
};

// Open corners of the region's polygons.
uint32_t open_corners(const CutRun& run)
{
    uint32_t n = 0;
    for (uint32_t p : run.list) {
        uint32_t first = mv_polygon_first_corner(run.mesh, p);
        for (uint32_t c = first; c < first + mv_polygon_corner_count(run.mesh, p); c++)
            n += run.adjacency[c] >= run.total();
    }
    return n;
}

// The centroid of a polygon.
void centroid(const MvMesh* mesh, uint32_t p, double out[3])
{
    uint32_t first = mv_polygon_first_corner(mesh, p);
    uint32_t k = mv_polygon_corner_count(mesh, p);
    out[0] = out[1] = out[2] = 0;
    for (uint32_t c = first; c < first + k; c++)
        for (int i = 0; i < 3; i++)
            out[i] += mv_corner_position(mesh, c)[i] / k;
}

// A 5 x 5 grid without its middle quad: 24 polygons round a square hole.
void square_hole(CutRun& run)
{
    run.keep([](uint32_t p) { return p != 12; });
}

// ---------------------------------------------------------------------------

TEST(MvHolesFill, SphereWithThreeHolesKeepsTheLongestOpen)
{
    TCoreMesh mesh(t_triangulated(t_mesh_uv_sphere(16, 12)));
    CutRun run(mesh.get());
    // Three holes: a wide cap round the north pole, a patch round +x and a
    // smaller one round -x.
    auto hole = [&](uint32_t p) {
        double c[3];
        centroid(mesh.get(), p, c);
        double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        return c[2] / len > 0.8 ? 1 : c[0] / len > 0.93 ? 2 : -c[0] / len > 0.97 ? 3 : 0;
    };
    run.keep([&](uint32_t p) { return hole(p) == 0; });
    const uint32_t region = run.count();
    const uint32_t T = mesh->triangle_corners;
    const uint32_t open_before = open_corners(run);
    // The north loop: its open corners are the ones nearest the pole.
    uint32_t north_open = 0;
    for (uint32_t p : run.list) {
        uint32_t first = mv_polygon_first_corner(mesh.get(), p);
        for (uint32_t c = first; c < first + 3; c++)
            north_open += run.adjacency[c] >= run.total() &&
                          mv_corner_position(mesh.get(), c)[2] > 0.5;
    }
    ASSERT_GT(north_open, 0u);
    ASSERT_GT(open_before, north_open);

    Holes holes(run);
    uint32_t fill = holes.fill();
    EXPECT_EQ(holes.holes.record_count, 3u); // filled loops keep their records
    const uint32_t grown = mesh->triangle_corners - T;
    EXPECT_GT(grown, 0u);
    EXPECT_EQ(grown % 3, 0u);
    EXPECT_EQ(fill, grown);
    EXPECT_EQ(run.count(), region + grown / 3);
    // Only the north loop is left open, and every link is mutual.
    EXPECT_EQ(open_corners(run), north_open);
    EXPECT_TRUE(run.links_mutual());
    // The fill triangles: free, soft, wound like the sphere round them (the
    // core's normals point inward here), with plain edges.
    for (uint32_t p = mv_polygon_count(mesh.get()) - grown / 3; p < mv_polygon_count(mesh.get());
         p++) {
        EXPECT_EQ(run.list[run.count() - (mv_polygon_count(mesh.get()) - p)], p);
        EXPECT_EQ(run.polygons[p].island, MV_ISLAND_NONE);
        EXPECT_TRUE(run.polygons[p].polygon_class == MvPolygonClass::soft ||
                    run.polygons[p].polygon_class == MvPolygonClass::soft_flat);
        double c[3];
        centroid(mesh.get(), p, c);
        EXPECT_LT(mv_dot3(&run.normals[3 * p], c), 0);
        EXPECT_GT(run.areas[p], 0);
        uint32_t first = mv_polygon_first_corner(mesh.get(), p);
        for (uint32_t k = first; k < first + 3; k++) {
            EXPECT_EQ(run.classes[k], MvEdgeClass::plain);
            double d[3];
            mv_sub3(d, mv_corner_position(mesh.get(), mv_corner_next(mesh.get(), k)),
                    mv_corner_position(mesh.get(), k));
            EXPECT_NEAR(run.lengths[k], std::sqrt(mv_dot3(d, d)), 1e-12);
        }
    }
}

TEST(MvHolesFill, LoopsAlmostAsLongAsTheOuterBorderStayOpen)
{
    // A ring of 16 quads whose outer border has perimeter 10.
    struct Case {
        const char* name;
        double inner_perimeter;
        bool filled;
    };
    const Case cases[] = {{"9.9", 9.9, false}, {"9.7", 9.7, true}};
    const double chord = 2 * std::sin(kPi / 16) * 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCoreMesh mesh(t_mesh_annulus(16, 1, c.inner_perimeter / chord, 10 / chord));
        CutRun run(mesh.get());
        const uint32_t T = mesh->triangle_corners;
        Holes holes(run);
        uint32_t fill = holes.fill();
        // 16 inner corners make 14 triangles.
        EXPECT_EQ(fill, c.filled ? 42u : 0u);
        EXPECT_EQ(mesh->triangle_corners - T, fill);
        EXPECT_EQ(open_corners(run), c.filled ? 16u : 32u);
        EXPECT_TRUE(run.links_mutual());
    }
}

TEST(MvHolesFill, SmallRegionsAreLeftAlone)
{
    struct Case {
        const char* name;
        uint32_t quads;
        uint32_t fill;
    };
    const Case cases[] = {{"15 polygons", 15, 0}, {"16 polygons", 16, 3 * 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCoreMesh mesh(t_mesh_annulus(c.quads, 1, 0.5, 1.0));
        CutRun run(mesh.get());
        Holes holes(run);
        EXPECT_EQ(holes.fill(), c.fill);
    }
}

TEST(MvHolesFill, SquareHoleTakesTwoTriangles)
{
    TCoreMesh mesh(t_mesh_grid(5, 5));
    CutRun run(mesh.get());
    square_hole(run);
    // What an earlier step left: classes and links behind the triangles.
    for (uint64_t c = run.total(); c < run.adjacency.size(); c++) {
        run.adjacency[c] = 0;
        run.classes[c] = MvEdgeClass::tube_ring;
    }
    for (uint32_t c = 0; c < run.total(); c++)
        if (run.adjacency[c] == MV_LINK_OPEN)
            run.classes[c] = MvEdgeClass::hard_crease_first;
    const uint32_t total = run.total();
    Holes holes(run);
    EXPECT_EQ(holes.fill(), 6u);
    EXPECT_EQ(run.total(), total + 6);
    EXPECT_EQ(run.count(), 26u);
    // Closed: only the outer border is open, and every link points back.
    EXPECT_EQ(open_corners(run), 20u);
    EXPECT_TRUE(run.links_mutual());
    for (uint32_t c = total; c < total + 6; c++) {
        EXPECT_LT(run.adjacency[c], run.total());
        EXPECT_EQ(run.classes[c], MvEdgeClass::plain);
    }
    // The hole's rim lost its class; the outer border kept its own.
    for (uint32_t c = 0; c < total; c++) {
        if (run.adjacency[c] >= total && run.adjacency[c] < run.total()) {
            EXPECT_EQ(run.classes[c], MvEdgeClass::plain);
        }
    }
    EXPECT_EQ(run.classes[0], MvEdgeClass::hard_crease_first);
    // A flat square: the fill is a flat area.
    EXPECT_EQ(run.polygons[mv_polygon_count(mesh.get()) - 1].polygon_class,
              MvPolygonClass::soft_flat);
}

TEST(MvHolesFill, SlitsZipShutWithoutTriangles)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> cuts; // corners whose (inner) edges are cut
    };
    // Corner 4q + 1 runs up the right side of quad q of the 5 x 5 grid.
    const Case cases[] = {{"one edge", {4 * 12 + 1}},
                          {"two edges in a line", {4 * 12 + 1, 4 * 17 + 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCoreMesh mesh(t_mesh_grid(5, 5));
        CutRun run(mesh.get());
        std::vector<uint32_t> whole = run.links();
        for (uint32_t k : c.cuts)
            run.cut(k);
        const uint32_t T = mesh->triangle_corners;
        Holes holes(run);
        EXPECT_EQ(holes.fill(), 0u);
        EXPECT_EQ(mesh->triangle_corners, T);
        EXPECT_EQ(run.count(), 25u);
        EXPECT_EQ(run.links(), whole);
    }
}

TEST(MvHolesFill, FillThatCannotBeMeasuredStaysOpen)
{
    // The surface round the hole has no measurable area: no agreement can be
    // read from it, so the fill is refused and leaves nothing behind.
    TCoreMesh mesh(t_mesh_grid(5, 5));
    CutRun run(mesh.get());
    square_hole(run);
    for (uint32_t p : {6u, 7u, 8u, 11u, 13u, 16u, 17u, 18u})
        run.areas[p] = NAN;
    std::vector<uint32_t> before = run.links();
    const uint32_t T = mesh->triangle_corners;
    const uint32_t total = run.total();
    for (uint64_t c = total; c < run.adjacency.size(); c++)
        run.adjacency[c] = 0;
    Holes holes(run);
    EXPECT_EQ(holes.fill(), 0u);
    EXPECT_EQ(mesh->triangle_corners, T);
    EXPECT_EQ(run.count(), 24u);
    EXPECT_EQ(run.links(), before);
    // The corners the refused fill used hold no link.
    for (uint32_t c = total; c < total + 6; c++)
        EXPECT_EQ(run.adjacency[c], MV_LINK_OPEN);
}

TEST(MvHolesFill, HolesAtTubesStayOpen)
{
    struct Case {
        const char* name;
        bool ring_class;   // the hole's rim carries tube-ring class 12
        bool tube_polygon; // the polygon across the hole's first corner is a tube
    };
    const Case cases[] = {{"tube ring rim", true, false}, {"tube polygon", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCoreMesh mesh(t_mesh_grid(5, 5));
        CutRun run(mesh.get());
        if (c.tube_polygon)
            run.polygons[12].polygon_class = MvPolygonClass::tube;
        square_hole(run);
        if (c.ring_class)
            for (uint32_t c2 = 0; c2 < run.total(); c2++)
                if (run.adjacency[c2] == MV_LINK_OPEN && mesh->neighbour[c2] != MV_LINK_OPEN)
                    run.classes[c2] = MvEdgeClass::tube_ring;
        Holes holes(run);
        EXPECT_EQ(holes.fill(), 0u);
        EXPECT_EQ(open_corners(run), 24u);
    }
}

TEST(MvHoleFillTrim, DetachesFillTrianglesWhoseSurroundingsWereCut)
{
    struct Case {
        const char* name;
        uint32_t cut; // 0: the link from a fill triangle to the rim; else a mesh corner
    };
    // Corner 4 * 6 + 1 runs up between quads 6 and 7, ending at the hole's
    // corner vertex (2, 2): cutting it opens the fan there.
    const Case cases[] = {{"rim link cut", 0}, {"fan at a hole vertex opened", 4 * 6 + 1},
                          {"nothing cut", MV_LINK_OPEN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCoreMesh mesh(t_mesh_grid(5, 5));
        CutRun run(mesh.get());
        square_hole(run);
        const uint32_t total = run.total();
        Holes holes(run);
        uint32_t fill = holes.fill();
        ASSERT_EQ(fill, 6u);
        if (c.cut == 0)
            run.cut(total);
        else if (c.cut != MV_LINK_OPEN)
            run.cut(c.cut);
        bool detached = mv_hole_fill_trim(mesh.get(), run.adjacency.data(), run.list.data(),
                                          run.count(), fill);
        EXPECT_EQ(detached, c.cut != MV_LINK_OPEN);
        for (uint32_t k = total; k < total + 6; k++)
            EXPECT_EQ(run.adjacency[k] >= run.total(), detached);
        EXPECT_TRUE(run.links_mutual());
        EXPECT_FALSE(mv_hole_fill_trim(mesh.get(), run.adjacency.data(), run.list.data(),
                                       run.count(), fill));
    }
}


TEST(MvHolesFillFuzz, CorruptedLinksEndEveryCall)
{
    fuzz_runs([](CutRun&) {}, [](CutRun& run, uint64_t seed) {
        SCOPED_TRACE(seed);
        const uint32_t total = run.total();
        Holes holes(run);
        uint32_t fill = holes.fill();
        // T grew by the fill, within the room the arrays were made for.
        EXPECT_EQ(run.total() - total, fill);
        EXPECT_LT(mv_polygon_count(run.mesh), 2 * run.start_polygons);
        mv_hole_fill_trim(run.mesh, run.adjacency.data(), run.list.data(), run.count(), fill);
        // A second region pass over the grown mesh.
        fill = holes.fill(fill);
        mv_hole_fill_trim(run.mesh, run.adjacency.data(), run.list.data(), run.count(), fill);
    });
}

} // namespace
