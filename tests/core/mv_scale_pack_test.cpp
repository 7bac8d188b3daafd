// SCALE and STRETCH on hand-made layouts: islands whose UV size differs from
// their 3D size by a known factor, and islands too long for the layout.
#include "tests/core/island_layouts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// An island laid out as the mesh's x and y times uv_scale.
struct Layout : TIslandLayout {
    explicit Layout(const TMesh& source, double uv_scale = 1.0, int32_t island = 2)
        : TIslandLayout(source, 0.0, island, MvPolygonClass::patch, uv_scale)
    {
    }
};

TEST(MvScale, EdgesGetTheir3dLengths)
{
    // 3D edges of length 2 laid out with UV edges of length 1.
    Layout quad(t_mesh_grid(1, 1));
    for (uint32_t k = 0; k < 4; k++)
        quad.lengths[k] = 2.0;
    mv_scale(quad.m(), quad.polygons, quad.lengths);
    const double expected[8] = {0, 0, 2, 0, 2, 2, 0, 2};
    for (int k = 0; k < 8; k++)
        EXPECT_DOUBLE_EQ(quad.polygons[0].uv[k], expected[k]);
}

TEST(MvScale, IslandsEndAtTheir3dArea)
{
    // Three islands, each laid out as unit squares: a unit grid of 2 x 1, a
    // quad three times as large and a grid of 3 x 3 quads of half size.
    // After SCALE each island's UV area is its 3D area.
    TMesh big = t_mesh_grid(1, 1);
    for (double& x : big.pos)
        x *= 3;
    TMesh halves = t_mesh_grid(3, 3);
    for (double& x : halves.pos)
        x *= 0.5;
    Layout layout(t_concat(t_concat(t_mesh_grid(2, 1), t_translate(big, 10, 0, 0)),
                           t_translate(halves, 20, 0, 0)));
    // The UVs of every island start as unit squares at the origin.
    for (uint32_t p = 0; p < 12; p++) {
        const double unit[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        for (int k = 0; k < 8; k++)
            layout.polygons[p].uv[k] = unit[k] + (k % 2 == 0 ? p : 0);
        layout.polygons[p].island = p < 2 ? 2 : p < 3 ? 3 : 4;
    }
    mv_scale(layout.m(), layout.polygons, layout.lengths);
    EXPECT_NEAR(layout.uv_area(0, 2), 2.0, 1e-12);
    EXPECT_NEAR(layout.uv_area(2, 1), 9.0, 1e-12);
    EXPECT_NEAR(layout.uv_area(3, 9), 9 * 0.25, 1e-12);
}

TEST(MvScale, WhatKeepsItsSize)
{
    struct Case {
        const char* name;
        int32_t island;
        double uv_scale;
        double expected_scale;
    };
    const Case cases[] = {
        // Every UV edge a fifth of its 3D length: no edge counts, factor 1.
        {"edges squeezed to a fifth", 2, 0.2, 0.2},
        {"just above a fifth", 2, 0.2001, 1.0},
        {"island collapsed to a point", 2, 0.0, 0.0},
        {"island 0", 0, 3.0, 3.0},
        {"no island", MV_ISLAND_NONE, 3.0, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout quad(t_mesh_grid(1, 1), c.uv_scale, c.island);
        mv_scale(quad.m(), quad.polygons, quad.lengths);
        const double* uv = quad.polygons[0].uv;
        EXPECT_NEAR(uv[2] - uv[0], c.expected_scale, 1e-12);
        for (int k = 0; k < 8; k++)
            EXPECT_TRUE(std::isfinite(uv[k]));
    }

    // A NaN UV on one edge neither counts nor spreads to the other polygons.
    Layout pair(t_mesh_grid(2, 1), 0.5);
    pair.polygons[0].uv[2] = NAN;
    mv_scale(pair.m(), pair.polygons, pair.lengths);
    EXPECT_DOUBLE_EQ(pair.polygons[1].uv[2], 2.0);
}

// n x m unit quads in one island, with its records.
struct Strip : Layout {
    MvIsland* records = nullptr;
    uint32_t count = 0;

    Strip(uint32_t n, uint32_t m, double area_each) : Layout(t_mesh_grid(n, m))
    {
        for (uint32_t p = 0; p < n * m; p++)
            areas[p] = area_each;
        records = mv_island_records_build(this->m(), polygons, areas, &count,
                                          t_island_adjacency(this->m()).data());
    }
    ~Strip() { c_mem_free(records, __FILE__, __LINE__); }
    void stretch()
    {
        mv_stretch(m(), polygons, areas, records, count, t_island_adjacency(m()).data());
    }
};

TEST(MvStretch, SqueezesATooWideIsland)
{
    // Width 4, height 1, 3D area 1, box area 4: the limit is (1 + 2) / 2 =
    // 1.5. The island is squeezed along u to 1.5 and re-measured; its height
    // of 1 stays.
    Strip strip(4, 1, 0.25);
    ASSERT_EQ(strip.count, 3u);
    ASSERT_TRUE(strip.records[2].valid);
    strip.stretch();
    const MvIsland& r = strip.records[2];
    EXPECT_NEAR(r.size_u, 1.5, 1e-12);
    EXPECT_NEAR(r.size_v, 1.0, 1e-12);
    EXPECT_NEAR(r.box_area, 1.5, 1e-12);
    EXPECT_NEAR(r.polygon_area, 1.0, 1e-12);
    EXPECT_EQ(r.dir_cos, 1.0);
    EXPECT_TRUE(r.valid);
    // The record describes the UVs as they now lie.
    std::vector<double> box = strip.box();
    EXPECT_NEAR(box[0], r.min_u, 1e-12);
    EXPECT_NEAR(box[2] - box[0], 1.5, 1e-12);
    EXPECT_NEAR(box[3] - box[1], 1.0, 1e-12);
}

TEST(MvStretch, SqueezesATooTallIsland)
{
    // 1 x 4 quads: the same limit of 1.5, now along v.
    Strip strip(1, 4, 0.25);
    strip.stretch();
    const MvIsland& r = strip.records[2];
    EXPECT_NEAR(std::max(r.size_u, r.size_v), 1.5, 1e-12);
    EXPECT_NEAR(std::min(r.size_u, r.size_v), 1.0, 1e-12);
}

TEST(MvStretch, LeavesWhatFits)
{
    struct Case {
        const char* name;
        double area_each; // 3D area of each of the four quads
    };
    const Case cases[] = {
        // 3D area 36: limit (6 + 2) / 2 = 4, the island's width exactly.
        {"width equal to the limit", 9.0},
        {"width below the limit", 16.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strip strip(4, 1, c.area_each);
        std::vector<MvPolygon> before(strip.polygons, strip.polygons + 4);
        strip.stretch();
        for (uint32_t p = 0; p < 4; p++)
            for (int k = 0; k < 8; k++)
                EXPECT_EQ(strip.polygons[p].uv[k], before[p].uv[k]);
        EXPECT_EQ(strip.records[2].size_u, 4.0);
    }
}

TEST(MvStretch, NoLimitNoSqueeze)
{
    // An island laid out as a line (height 0) in a model without 3D area:
    // the limit is 0, and squeezing towards it would collapse the island.
    Strip strip(4, 1, 0.0);
    for (uint32_t p = 0; p < 4; p++)
        for (uint32_t k = 0; k < 4; k++)
            strip.polygons[p].uv[2 * k + 1] = 0.0;
    c_mem_free(strip.records, __FILE__, __LINE__);
    strip.records = mv_island_records_build(strip.m(), strip.polygons, strip.areas, &strip.count,
                                            t_island_adjacency(strip.m()).data());
    ASSERT_EQ(strip.records[2].box_area, 0.0);
    strip.stretch();
    EXPECT_EQ(strip.polygons[3].uv[2], 4.0);

    // No records at all (a run that stopped before building them).
    mv_stretch(strip.m(), strip.polygons, strip.areas, nullptr, 0, nullptr);
    EXPECT_EQ(strip.polygons[3].uv[2], 4.0);
}

} // namespace
