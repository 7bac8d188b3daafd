// Links must be mutual, run along edges whose corners share their vertices,
// join only polygons wound against each other, and link one pair per edge
// however many polygons meet there.
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

struct Corners {
    std::vector<uint32_t> vertex;
    uint32_t quads = 0; // Q
};

// Triangles only, in the given vertex order.
Corners triangles(std::initializer_list<uint32_t> v)
{
    Corners c;
    c.vertex = v;
    return c;
}

std::vector<uint32_t> build(const Corners& c, uint32_t vertex_count)
{
    uint32_t t = (uint32_t)c.vertex.size() - c.quads;
    MvNeighbour* links = mv_neighbour_build(c.vertex.data(), c.quads, t, vertex_count, nullptr);
    std::vector<uint32_t> out(links, links + c.vertex.size());
    c_mem_free(links, __FILE__, __LINE__);
    return out;
}

// Every link is mutual and runs along its partner's edge the other way.
void expect_sound_links(const MvMesh* m, const MvNeighbour* links, uint32_t* linked)
{
    *linked = 0;
    for (uint32_t c = 0; c < mv_corner_total(m); c++) {
        uint32_t d = links[c];
        if (d == MV_LINK_OPEN)
            continue;
        (*linked)++;
        ASSERT_LT(d, mv_corner_total(m));
        EXPECT_EQ(links[d], c) << "corner " << c;
        EXPECT_NE(mv_corner_polygon(m, c), mv_corner_polygon(m, d));
        EXPECT_EQ(m->corner_vertex[d], m->corner_vertex[mv_corner_next(m, c)]);
        EXPECT_EQ(m->corner_vertex[mv_corner_next(m, d)], m->corner_vertex[c]);
    }
}

TEST(MvNeighbour, SmallCases)
{
    const uint32_t O = MV_LINK_OPEN;
    struct Case {
        const char* name;
        Corners corners;
        uint32_t vertex_count;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"shared edge", triangles({0, 1, 2, 2, 1, 3}), 4, {O, 3, O, 1, O, O}},
        {"flipped twin", triangles({0, 1, 2, 1, 2, 3}), 4, {O, O, O, O, O, O}},
        // The edge 1-2 carries three triangles; the two wound against the
        // first compete and only the lower-numbered one links.
        {"three on an edge", triangles({0, 1, 2, 2, 1, 3, 2, 1, 4}), 5, {O, 3, O, 1, O, O, O, O, O}},
        // Two each way: still one pair, the first corner with the first
        // corner of the other direction.
        {"four on an edge", triangles({0, 1, 2, 2, 1, 3, 4, 1, 2, 2, 1, 5}), 6,
         {O, 3, O, 1, O, O, O, O, O, O, O, O}},
        // Zero-length edges never link, nor do two edges of one polygon.
        {"repeated vertex", triangles({0, 0, 1, 1, 0, 0}), 2, {O, 3, O, 1, O, O}},
        {"vertex out of range", triangles({0, 1, 9, 9, 1, 3, 3, 1, 0}), 4, {7, O, O, O, 6, O, 4, 0, O}},
        {"empty", triangles({}), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build(c.corners, c.vertex_count), c.expected);
    }
}

TEST(MvNeighbour, ThreeQuadsOnOneEdgeLinkOnePair)
{
    // Three fins on the edge 0-1: two share it the same way, one against.
    TMesh m;
    m.add_vertex(0, 0, 0);
    m.add_vertex(1, 0, 0);
    for (int i = 0; i < 3; i++) {
        m.add_vertex(0, std::cos(2.0 * i), std::sin(2.0 * i));
        m.add_vertex(1, std::cos(2.0 * i), std::sin(2.0 * i));
    }
    m.add_polygon({0, 1, 3, 2});
    m.add_polygon({1, 0, 4, 5});
    m.add_polygon({0, 1, 7, 6});
    TCoreMesh core(m);
    uint32_t linked;
    expect_sound_links(core.get(), core->neighbour, &linked);
    EXPECT_EQ(linked, 2u);
    EXPECT_EQ(core->neighbour[0], 4u);
}

TEST(MvNeighbour, ClosedMeshesLinkEveryCorner)
{
    struct Case {
        const char* name;
        TMesh mesh;
    };
    const Case cases[] = {
        {"cube", t_mesh_cube()},
        {"sphere", t_mesh_uv_sphere(12, 6)},
        {"torus", t_mesh_torus(8, 5)},
        {"capped cylinder (fanned caps)", t_mesh_cylinder(7, 3, true)},
        {"cube and mirrored torus", t_concat(t_mesh_cube(), t_mirror(t_mesh_torus(5, 3), 1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCoreMesh m(c.mesh);
        uint32_t linked;
        expect_sound_links(m.get(), m->neighbour, &linked);
        EXPECT_EQ(linked, mv_corner_total(m.get()));
    }
}

TEST(MvNeighbour, CornerOrderDoesNotMatter)
{
    // A pending-corner sweep can give up on a corner before its partner comes
    // round and leave a manifold edge open; shuffled small tori showed it.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; trial++) {
        uint32_t n = 3 + rng() % 4, m = 3 + rng() % 4;
        std::vector<std::array<uint32_t, 3>> tris;
        for (uint32_t i = 0; i < n; i++)
            for (uint32_t j = 0; j < m; j++) {
                uint32_t a = i * m + j, b = ((i + 1) % n) * m + j;
                uint32_t c = ((i + 1) % n) * m + (j + 1) % m, d = i * m + (j + 1) % m;
                tris.push_back({a, b, c});
                tris.push_back({a, c, d});
            }
        std::shuffle(tris.begin(), tris.end(), rng);
        Corners corners;
        for (const auto& t : tris) {
            uint32_t r = rng() % 3;
            for (uint32_t k = 0; k < 3; k++)
                corners.vertex.push_back(t[(k + r) % 3]);
        }
        std::vector<uint32_t> links = build(corners, n * m);
        ASSERT_EQ(std::count(links.begin(), links.end(), MV_LINK_OPEN), 0) << "trial " << trial;
    }
}

TEST(MvNeighbour, GivenLinksStayAndWeldedSeamsClose)
{
    TCoreMesh m(t_mesh_seam_split(6, 2));
    uint32_t total = mv_corner_total(m.get());
    uint32_t linked;
    expect_sound_links(m.get(), m->neighbour, &linked);
    // Open: the top and bottom rims and both sides of the seam.
    EXPECT_EQ(total - linked, 2u * 6u + 2u * 2u);

    // Weld the seam column onto column 0 and link again in place; one link
    // set by hand across the rim (which no edge matches) must stay.
    std::vector<uint32_t> before(m->neighbour, m->neighbour + total);
    for (uint32_t c = 0; c < total; c++)
        if (m->corner_vertex[c] % 7 == 6)
            m->corner_vertex[c] -= 6;
    uint32_t rim = 0; // corner 0 runs along the bottom rim
    ASSERT_EQ(m->neighbour[rim], MV_LINK_OPEN);
    m->neighbour[rim] = 5; // a corner of another quad, itself still linked
    MvNeighbour* same = mv_neighbour_build(m->corner_vertex, m->quad_corners,
                                           m->triangle_corners, m->vertex_count, m->neighbour);
    EXPECT_EQ(same, m->neighbour);
    EXPECT_EQ(m->neighbour[rim], 5u);
    uint32_t seam_links = 0;
    for (uint32_t c = 0; c < total; c++) {
        if (c == rim)
            continue;
        if (before[c] != MV_LINK_OPEN)
            EXPECT_EQ(m->neighbour[c], before[c]);
        else if (m->neighbour[c] != MV_LINK_OPEN)
            seam_links++;
    }
    EXPECT_EQ(seam_links, 2u * 2u);
}

} // namespace
