// Floods must visit each connected polygon once, in depth-first order, only
// through links, and must never be fooled by stamps left from long ago.
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// Every flood test runs with the scratch a pipeline would create.
class MvFlood : public testing::Test {
protected:
    void TearDown() override { mv_utility_scratch_free(); }
};

struct Offers {
    std::vector<uint32_t> polygons; // in the order offered
    uint32_t refuse_first = MV_LINK_OPEN; // refused the first time only
    bool refuse_all = false;
};

bool record_offer(const MvMesh* mesh, MvPolygon*, uint32_t corner, uint32_t polygon,
                  uint32_t index, void* user)
{
    Offers* offers = static_cast<Offers*>(user);
    EXPECT_EQ(mv_corner_polygon(mesh, corner), polygon);
    EXPECT_EQ(mv_corner_index(mesh, corner), index);
    bool seen = false;
    for (uint32_t p : offers->polygons)
        seen = seen || p == polygon;
    offers->polygons.push_back(polygon);
    if (offers->refuse_all)
        return false;
    return !(polygon == offers->refuse_first && !seen);
}

TEST_F(MvFlood, VisitsDepthFirstIntoTheEdgeBeforeTheEntry)
{
    // 6 7 8
    // 3 4 5   polygons of a 3 x 3 grid
    // 0 1 2
    TCoreMesh m(t_mesh_grid(3, 3));
    mv_utility_scratch_init(m.get());
    uint32_t room[9];
    MvPolygonList list = {room, 1};
    room[0] = 4;
    EXPECT_EQ(mv_flood_fill(m.get(), nullptr, m->neighbour, 4, mv_flood_collect, &list), 9u);
    std::vector<uint32_t> order(room, room + list.count);
    EXPECT_EQ(order, (std::vector<uint32_t>{4, 3, 0, 1, 2, 5, 8, 7, 6}));
}

TEST_F(MvFlood, CallbackDecides)
{
    TCoreMesh m(t_mesh_grid(3, 3));
    mv_utility_scratch_init(m.get());
    {
        // Refused polygons stay unvisited: each is offered through every edge
        // by which the flood reaches it, and the start alone is counted.
        Offers offers;
        offers.refuse_all = true;
        EXPECT_EQ(mv_flood_fill(m.get(), nullptr, m->neighbour, 4, record_offer, &offers), 1u);
        EXPECT_EQ(offers.polygons, (std::vector<uint32_t>{3, 7, 5, 1}));
    }
    {
        // Refused once, it is offered again through another edge and joins.
        Offers offers;
        offers.refuse_first = 0;
        EXPECT_EQ(mv_flood_fill(m.get(), nullptr, m->neighbour, 4, record_offer, &offers), 9u);
        EXPECT_EQ(std::count(offers.polygons.begin(), offers.polygons.end(), 0u), 2);
        EXPECT_EQ(std::count(offers.polygons.begin(), offers.polygons.end(), 4u), 0);
    }
    {
        // A null callback accepts all; the given links are followed, not the mesh's.
        std::vector<MvIslandAdjacency> links(m->neighbour,
                                             m->neighbour + mv_corner_total(m.get()));
        for (uint32_t c = 0; c < links.size(); c++) {
            uint32_t d = links[c];
            if (d != MV_LINK_OPEN && mv_corner_polygon(m.get(), c) % 3 == 0 &&
                mv_corner_polygon(m.get(), d) % 3 == 1) {
                links[c] = MV_LINK_OPEN;
                links[d] = MV_LINK_OPEN;
            }
        }
        EXPECT_EQ(mv_flood_fill(m.get(), nullptr, links.data(), 0, nullptr, nullptr), 3u);
        EXPECT_EQ(mv_flood_fill(m.get(), nullptr, links.data(), 8, nullptr, nullptr), 6u);
    }
}

TEST_F(MvFlood, LonePolygonAndBadLinks)
{
    TCoreMesh m(t_concat(t_mesh_grid(1, 1), t_mesh_cube()));
    mv_utility_scratch_init(m.get());
    Offers offers;
    EXPECT_EQ(mv_flood_fill(m.get(), nullptr, m->neighbour, 0, record_offer, &offers), 1u);
    EXPECT_TRUE(offers.polygons.empty());
    EXPECT_EQ(mv_flood_fill(m.get(), nullptr, m->neighbour, 1, nullptr, nullptr), 6u);
    EXPECT_EQ(mv_flood_fill(m.get(), nullptr, m->neighbour, 99, nullptr, nullptr), 0u);

    // Links that are not one-to-one or point past the corners must neither
    // overrun the stack nor be followed.
    uint32_t total = mv_corner_total(m.get());
    std::vector<MvIslandAdjacency> all_to_one(total, 5), past_end(total, total + 3);
    EXPECT_EQ(mv_flood_fill(m.get(), nullptr, all_to_one.data(), 3, nullptr, nullptr), 2u);
    EXPECT_EQ(mv_flood_fill(m.get(), nullptr, past_end.data(), 3, nullptr, nullptr), 1u);
}

TEST_F(MvFlood, WrappedCounterIgnoresOldStamps)
{
    // Two separate strips: polygons 0-1 and 2-3.
    TCoreMesh m(t_concat(t_mesh_grid(2, 1), t_translate(t_mesh_grid(2, 1), 0, 5, 0)));
    mv_utility_scratch_init(m.get());
    mv_flood_scratch.counter = 0;
    EXPECT_EQ(mv_flood_fill(m.get(), nullptr, m->neighbour, 0, nullptr, nullptr), 2u); // stamp 1
    mv_flood_scratch.counter = 0xFFFFFFFDu;
    EXPECT_EQ(mv_flood_fill(m.get(), nullptr, m->neighbour, 2, nullptr, nullptr), 2u);
    EXPECT_EQ(mv_flood_scratch.counter, 0xFFFFFFFEu);
    // This flood wraps to stamp 1, which polygon 1 still carries.
    EXPECT_EQ(mv_flood_fill(m.get(), nullptr, m->neighbour, 0, nullptr, nullptr), 2u);
    EXPECT_EQ(mv_flood_scratch.counter, 1u);
}

TEST_F(MvFlood, ScratchGrowsForALargerMesh)
{
    TCoreMesh small(t_mesh_two_triangles());
    TCoreMesh large(t_mesh_uv_sphere(24, 12));
    mv_utility_scratch_init(small.get());
    EXPECT_EQ(mv_flood_fill(large.get(), nullptr, large->neighbour, 7, nullptr, nullptr),
              mv_polygon_count(large.get()));
}

TEST(MvFloodDeath, FloodWithoutScratchEndsTheProcess)
{
    TCoreMesh m(t_mesh_grid(1, 1));
    EXPECT_EXIT(
        {
            dup2(2, 1);
            mv_flood_fill(m.get(), nullptr, m->neighbour, 0, nullptr, nullptr);
        },
        testing::ExitedWithCode(C_EXIT_FATAL), "flood fill without scratch");
}

TEST_F(MvFlood, AssignCountsOnlyNewMembers)
{
    TCoreMesh m(t_mesh_grid(3, 3));
    mv_utility_scratch_init(m.get());
    MvPolygon* records = mv_polygon_records_alloc(m.get());
    records[8].island = 5;
    Offers offers;
    EXPECT_EQ(mv_flood_assign(m.get(), records, m->neighbour, 4, 5, MvPolygonClass::plane,
                              record_offer, &offers),
              8u);
    EXPECT_EQ(std::count(offers.polygons.begin(), offers.polygons.end(), 8u), 0);
    for (uint32_t p = 0; p < 9; p++) {
        EXPECT_EQ(records[p].island, 5);
        EXPECT_EQ(records[p].polygon_class,
                  p == 8 ? MvPolygonClass::unclassified : MvPolygonClass::plane);
    }
    // From a polygon that already carries the island: 1 plus the new ones.
    for (uint32_t p = 0; p < 9; p++)
        records[p].island = p % 2 ? 6 : -1;
    records[4].island = 6;
    EXPECT_EQ(mv_flood_assign(m.get(), records, m->neighbour, 4, 6, MvPolygonClass::strip,
                              nullptr, nullptr),
              1u);
    records[1].island = -1; // opens the way to 1, then 0 and 2
    EXPECT_EQ(mv_flood_assign(m.get(), records, m->neighbour, 4, 6, MvPolygonClass::strip,
                              nullptr, nullptr),
              4u);
    c_mem_free(records, __FILE__, __LINE__);
}

TEST_F(MvFlood, NgonParts)
{
    // The pentagon is fanned into (0,1,2), (0,2,3), (0,3,4); the walk follows
    // only the inner edge after the entry corner.
    TCoreMesh pentagon(t_mesh_ngon_cap(5));
    Offers offers;
    const MvNeighbour* links = pentagon->neighbour;
    EXPECT_EQ(mv_ngon_for_each_part(pentagon.get(), nullptr, links, 0, record_offer, &offers), 2u);
    EXPECT_EQ(mv_ngon_for_each_part(pentagon.get(), nullptr, links, 1, record_offer, &offers), 3u);
    EXPECT_EQ(mv_ngon_for_each_part(pentagon.get(), nullptr, links, 2, record_offer, &offers), 3u);
    EXPECT_EQ(offers.polygons, (std::vector<uint32_t>{0, 1, 1, 2, 0, 2, 1, 0}));

    TCoreMesh plain(t_concat(t_mesh_grid(1, 1), t_mesh_two_triangles()));
    offers.polygons.clear();
    EXPECT_EQ(mv_ngon_for_each_part(plain.get(), nullptr, plain->neighbour, 1, record_offer,
                                    &offers),
              1u);
    EXPECT_EQ(mv_ngon_for_each_part(plain.get(), nullptr, plain->neighbour, 0, record_offer,
                                    &offers),
              1u);
    EXPECT_EQ(offers.polygons, (std::vector<uint32_t>{1, 0}));

    // Flags damaged into a closed ring around a pole: the walk would circle
    // the fan for ever; it stops at the triangle count.
    TCoreMesh sphere(t_mesh_uv_sphere(6, 3));
    uint32_t q = sphere->quad_corners;
    for (uint32_t k = 0; k < 6; k++) {
        sphere->edge_flag[q + 3 * k] = MvEdgeFlag::split_inner;
        sphere->edge_flag[q + 3 * k + 2] = MvEdgeFlag::split_inner;
    }
    offers.polygons.clear();
    uint32_t calls = mv_ngon_for_each_part(sphere.get(), nullptr, sphere->neighbour,
                                           mv_polygon_count(sphere.get()) - 12, record_offer,
                                           &offers);
    EXPECT_LE(calls, mv_polygon_count(sphere.get()) + 1);
    EXPECT_GE(calls, 6u);
}

} // namespace
