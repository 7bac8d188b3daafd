// Axis alignment on one island in the middle of a 3 x 3 grid: every edge of
// the middle quad is a seam to the surrounding island, and the middle quad's
// UVs are set by hand.
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kMiddle = 4; // polygon in the middle of the 3 x 3 grid

struct Seams {
    TCoreMesh mesh;
    MvPolygon* polygons;
    std::vector<MvIslandAdjacency> adjacency;
    std::vector<double> lengths; // per corner, the weights of the groups

    explicit Seams(MvPolygonClass middle_class, MvPolygonClass ring_class = MvPolygonClass::patch)
        : mesh(t_mesh_grid(3, 3)), polygons(mv_polygon_records_alloc(mesh.get())),
          lengths(mv_corner_total(mesh.get()), 1.0)
    {
        mv_utility_scratch_init(mesh.get()); // the floods' scratch, as a run makes it
        const uint32_t total = mv_corner_total(mesh.get());
        for (uint32_t p = 0; p < 9; p++) {
            polygons[p].island = p == kMiddle ? 3 : 2;
            polygons[p].polygon_class = p == kMiddle ? middle_class : ring_class;
            for (uint32_t k = 0; k < 4; k++) {
                const double* x = mv_corner_position(mesh.get(), 4 * p + k);
                polygons[p].uv[2 * k] = x[0];
                polygons[p].uv[2 * k + 1] = x[1];
            }
        }
        adjacency.assign(mesh->neighbour, mesh->neighbour + total);
        for (uint32_t c = 0; c < total; c++) {
            uint32_t o = adjacency[c];
            if (o != MV_LINK_OPEN &&
                polygons[mv_corner_polygon(mesh.get(), o)].island != polygons[c / 4].island)
                adjacency[c] = MV_LINK_OPEN;
        }
    }
    ~Seams()
    {
        c_mem_free(polygons, __FILE__, __LINE__);
        mv_utility_scratch_free();
    }
    void set_middle(const double uv[8]) { std::copy(uv, uv + 8, polygons[kMiddle].uv); }
    double score(double dir[2])
    {
        std::vector<uint8_t> done(adjacency.size());
        for (size_t c = 0; c < done.size(); c++)
            done[c] = adjacency[c] != MV_LINK_OPEN;
        const uint32_t list[1] = {kMiddle};
        return mv_rotate_score(mesh.get(), polygons, lengths.data(), adjacency.data(),
                               done.data(), list, 1, dir);
    }
    void rotate(MvPolygonClass pass, double min_score)
    {
        mv_islands_rotate(mesh.get(), polygons, lengths.data(), adjacency.data(), pass,
                          min_score);
    }
};

// A w x h rectangle from the origin, turned by angle.
std::vector<double> turned_rectangle(double w, double h, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    const double corners[8] = {0, 0, w, 0, w, h, 0, h};
    std::vector<double> uv(8);
    for (int k = 0; k < 4; k++) {
        uv[2 * k] = corners[2 * k] * c - corners[2 * k + 1] * s;
        uv[2 * k + 1] = corners[2 * k] * s + corners[2 * k + 1] * c;
    }
    return uv;
}

TEST(MvRotate, TurnedRectangleComesBackAlongU)
{
    Seams seams(MvPolygonClass::single);
    seams.set_middle(turned_rectangle(2, 1, kPi / 6).data());
    double dir[2];
    EXPECT_DOUBLE_EQ(seams.score(dir), 1.0);
    EXPECT_NEAR(dir[0], std::cos(kPi / 6), 1e-12);
    EXPECT_NEAR(dir[1], std::sin(kPi / 6), 1e-12);

    seams.rotate(MvPolygonClass::single, 0.0);
    const double* uv = seams.polygons[kMiddle].uv;
    EXPECT_NEAR(uv[2] - uv[0], 2.0, 1e-12); // corner 0 -> 1 along +u
    EXPECT_NEAR(uv[3] - uv[1], 0.0, 1e-12);
    EXPECT_NEAR(uv[5] - uv[3], 1.0, 1e-12);
    EXPECT_EQ(seams.polygons[kMiddle].polygon_class, MvPolygonClass::single);
    // The surrounding island is of another class and stays as it was.
    EXPECT_EQ(seams.polygons[0].uv[2], 1.0);
    EXPECT_EQ(seams.polygons[0].polygon_class, MvPolygonClass::patch);
}

TEST(MvRotate, PlanarIslandsBelowTheBarBecomeSingles)
{
    // A quad whose four edges run in four directions, none within 4 degrees
    // of parallel or perpendicular to another (0, 60, 140 and about 244
    // degrees): four groups, weighted through the lengths.
    const double r = kPi / 180;
    const double x2 = 2 + 2 * std::cos(60 * r), y2 = 2 * std::sin(60 * r);
    const double quad[8] = {0, 0, 2, 0, x2, y2, x2 + 2 * std::cos(140 * r),
                            y2 + 2 * std::sin(140 * r)};
    struct Case {
        const char* name;
        double weights[4];
        double score;
        bool turned;
    };
    const Case cases[] = {
        {"best group holds exactly 30 %", {3, 3, 3, 1}, 0.3, false},
        {"best group holds 40 %", {2, 4, 2, 2}, 0.4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seams seams(MvPolygonClass::plane);
        seams.set_middle(quad);
        for (uint32_t k = 0; k < 4; k++)
            seams.lengths[4 * kMiddle + k] = c.weights[k];
        double dir[2];
        EXPECT_EQ(seams.score(dir), c.score);
        seams.rotate(MvPolygonClass::plane, 0.3);
        EXPECT_EQ(seams.polygons[kMiddle].polygon_class,
                  c.turned ? MvPolygonClass::plane : MvPolygonClass::single);
        EXPECT_EQ(seams.polygons[kMiddle].uv[4] == quad[4], !c.turned);
    }
}

TEST(MvRotate, GroupsAlignWithinAboutTwoDegrees)
{
    // 0 -> 1 along u (length 3); 1 -> 2 off the perpendicular by a degrees;
    // 2 -> 3 and 3 -> 0 within 0.01 degrees of the axes.
    struct Case {
        const char* name;
        double degrees;
        double score;
    };
    const Case cases[] = {{"1.5 degrees off joins", 1.5, 1.0}, {"2.5 degrees off", 2.5, 0.75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seams seams(MvPolygonClass::single);
        const double a = c.degrees * kPi / 180;
        const double uv[8] = {0, 0, 3, 0, 3 - std::sin(a), std::cos(a), 0, 1};
        seams.set_middle(uv);
        double dir[2];
        EXPECT_DOUBLE_EQ(seams.score(dir), c.score);
        EXPECT_EQ(dir[0], 1.0);
        EXPECT_EQ(dir[1], 0.0);
    }
}

TEST(MvRotate, RectangleNeighboursAddABonus)
{
    // Every seam runs along a rectangle polygon's axis-aligned edge: each
    // edge adds 0.3 of its length that does not enter the total.
    Seams seams(MvPolygonClass::single, MvPolygonClass::rectangle);
    seams.set_middle(turned_rectangle(1, 1, kPi / 6).data());
    double dir[2];
    EXPECT_DOUBLE_EQ(seams.score(dir), 1.3);
}

TEST(MvRotate, IslandWithoutSeamsIsLeftAndMadeSingle)
{
    TCoreMesh mesh(t_mesh_grid(1, 1));
    MvPolygon* polygons = mv_polygon_records_alloc(mesh.get());
    mv_utility_scratch_init(mesh.get());
    polygons[0].island = 2;
    polygons[0].polygon_class = MvPolygonClass::plane;
    const std::vector<double> uv = turned_rectangle(2, 1, 0.4);
    std::copy(uv.begin(), uv.end(), polygons[0].uv);
    std::vector<double> lengths(4, 1.0);
    std::vector<uint8_t> done(4, 0);
    const uint32_t list[1] = {0};
    double dir[2];
    EXPECT_EQ(mv_rotate_score(mesh.get(), polygons, lengths.data(), mesh->neighbour, done.data(),
                              list, 1, dir),
              -INFINITY);
    EXPECT_EQ(mv_rotate_score(mesh.get(), polygons, lengths.data(), mesh->neighbour, done.data(),
                              list, 0, dir),
              -INFINITY);

    // No adjacency given: the mesh's own links are the island's.
    mv_islands_rotate(mesh.get(), polygons, lengths.data(), nullptr, MvPolygonClass::plane, 0.3);
    EXPECT_EQ(polygons[0].polygon_class, MvPolygonClass::single);
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(polygons[0].uv[k], uv[k]);
    c_mem_free(polygons, __FILE__, __LINE__);
    mv_utility_scratch_free();
}

TEST(MvRotate, ZeroLengthSeamEdgesStartNoGroup)
{
    // Corner 1 sits on corner 0: the first edge has no direction and joins
    // no group. The others form a right triangle: its legs (45 and 135
    // degrees) make the best group, its hypotenuse a group of its own.
    Seams seams(MvPolygonClass::single);
    const double uv[8] = {0, 0, 0, 0, 1, 1, 0, 2};
    seams.set_middle(uv);
    double dir[2];
    double score = seams.score(dir);
    EXPECT_NEAR(dir[0], std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(dir[1], std::sqrt(0.5), 1e-12);
    EXPECT_DOUBLE_EQ(score, 2.0 / 3.0);
}

TEST(MvRotate, NoMarksSurviveThePass)
{
    Seams seams(MvPolygonClass::plane, MvPolygonClass::plane);
    seams.set_middle(turned_rectangle(2, 1, 0.3).data());
    seams.rotate(MvPolygonClass::plane, 0.3);
    for (uint32_t p = 0; p < 9; p++) {
        uint32_t c = (uint32_t)seams.polygons[p].polygon_class;
        EXPECT_TRUE(c == 2 || c == 13) << p;
    }
    // The middle island's seams all align: it is turned and keeps its class.
    EXPECT_EQ(seams.polygons[kMiddle].polygon_class, MvPolygonClass::plane);
}

} // namespace
