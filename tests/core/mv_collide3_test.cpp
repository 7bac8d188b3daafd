// Collision repair: an island whose UV layout folds over itself is cut into
// edge-connected parts whose outlines no longer cross; an island without a
// fold is left alone; what cannot be cut is counted, not looped over.
#include "tests/core/island_layouts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A strip of quads wound round the origin on a spiral that rises in z, so
// that its (x, y) image (the UVs the layouts take) runs over itself after a
// full turn: inner radius 1 + pitch x turns, width across. Quads are
// counter-clockwise in (x, y).
TMesh spiral_strip(uint32_t quads, uint32_t per_turn, double pitch, double width)
{
    TMesh m;
    for (uint32_t i = 0; i <= quads; i++) {
        double a = 2 * kPi * i / per_turn;
        double r = 1 + pitch * a / (2 * kPi);
        m.add_vertex((r + width) * std::cos(a), (r + width) * std::sin(a), 0.1 * a);
        m.add_vertex(r * std::cos(a), r * std::sin(a), 0.1 * a);
    }
    for (uint32_t i = 0; i < quads; i++)
        m.add_polygon({2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
    return m;
}

// quads round one border vertex at the origin, each spanning `step` radians
// in (x, y) and rising in z: with more than a full turn in all, the last
// quads lie over the first ones across the border edge that leaves the
// centre.
TMesh fan_sweep(uint32_t quads, double step)
{
    TMesh m;
    uint32_t centre = m.add_vertex(0, 0, 0);
    for (uint32_t k = 0; k <= 2 * quads; k++) {
        double a = step * k / 2;
        double r = k % 2 == 0 ? 1.0 : 1.2;
        m.add_vertex(r * std::cos(a), r * std::sin(a), 0.2 * a);
    }
    for (uint32_t j = 0; j < quads; j++)
        m.add_polygon({centre, 1 + 2 * j, 2 + 2 * j, 3 + 2 * j});
    return m;
}

// A strip of quads two wide along a path of unit steps on the integer
// lattice (legs of so many steps in direction 0 +x, 1 +y, 2 -x or 3 -y),
// rising in z. Its rails, mitred at the turns, lie on the lattice too, so
// where the path runs back across itself the outline's edges meet at their
// ends and their boxes touch. Quads are counter-clockwise in (x, y).
struct Leg {
    uint32_t steps, direction;
};
TMesh lattice_strip(std::initializer_list<Leg> legs)
{
    const int dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
    std::vector<uint32_t> directions;
    for (const Leg& leg : legs)
        directions.insert(directions.end(), leg.steps, leg.direction);
    TMesh m;
    int x = 0, y = 0;
    for (size_t k = 0; k <= directions.size(); k++) {
        // Left normals of the steps before and after the point.
        const uint32_t in = directions[k == 0 ? 0 : k - 1];
        const uint32_t out = directions[k < directions.size() ? k : k - 1];
        int nx = -dy[in], ny = dx[in];
        if (out != in) {
            nx += -dy[out];
            ny += dx[out];
        }
        m.add_vertex(x - nx, y - ny, 0.1 * k); // right rail
        m.add_vertex(x + nx, y + ny, 0.1 * k); // left rail
        if (k < directions.size()) {
            x += dx[directions[k]];
            y += dy[directions[k]];
        }
    }
    for (uint32_t i = 0; i < directions.size(); i++)
        m.add_polygon({2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
    return m;
}

// One quad whose UV outline is a bow tie: nothing inside it to cut.
TMesh bow_tie()
{
    TMesh m;
    m.add_vertex(0, 0, 0);
    m.add_vertex(1, 1, 0);
    m.add_vertex(1, 0, 0.1);
    m.add_vertex(0, 1, 0.1);
    m.add_polygon({0, 1, 2, 3});
    return m;
}

// The run arrays COLLIDE reads, over a hand-made layout.
struct Collide {
    TIslandLayout layout;
    std::vector<MvIslandAdjacency> adjacency;
    double* normals;
    double* angles;
    uint32_t counter = 3; // the layout's island is 2

    explicit Collide(const TMesh& mesh, int32_t island = 2)
        : layout(mesh, 0.0, island), adjacency(t_island_adjacency(layout.m())),
          normals(mv_polygon_normals(layout.m(), layout.m()->vertex)),
          angles(mv_corner_angles(layout.m()))
    {
    }
    ~Collide()
    {
        c_mem_free(normals, __FILE__, __LINE__);
        c_mem_free(angles, __FILE__, __LINE__);
    }
    uint32_t run()
    {
        return mv_collide(layout.m(), layout.polygons, normals, layout.lengths, angles,
                          adjacency.data(), nullptr, &counter);
    }
    const MvMesh* m() { return layout.m(); }
};

// Every border loop of the adjacency as rings of UV points.
std::vector<std::vector<std::pair<double, double>>> border_loops(Collide& c)
{
    const MvMesh* mesh = c.m();
    const uint32_t total = mv_corner_total(mesh);
    std::vector<uint8_t> seen(total, 0);
    std::vector<MvOutlineNode> nodes(total);
    std::vector<std::vector<std::pair<double, double>>> loops;
    for (uint32_t corner = 0; corner < total; corner++) {
        if (c.adjacency[corner] != MV_LINK_OPEN || seen[corner])
            continue;
        uint32_t n = mv_island_outline_build(mesh, c.layout.polygons, nodes.data(), total, corner,
                                             c.adjacency.data());
        std::vector<std::pair<double, double>> loop;
        for (uint32_t i = 0; i < n; i++) {
            seen[nodes[i].corner] = 1;
            loop.push_back({nodes[i].u, nodes[i].v});
        }
        loops.push_back(loop);
    }
    return loops;
}

// Border edges of one loop that cross a non-adjacent edge of the same loop.
uint32_t self_crossings(const std::vector<std::pair<double, double>>& loop)
{
    const size_t n = loop.size();
    uint32_t found = 0;
    for (size_t i = 0; i < n; i++)
        for (size_t k = i + 2; k < n; k++) {
            if ((k + 1) % n == i)
                continue;
            double a[2] = {loop[i].first, loop[i].second};
            double b[2] = {loop[(i + 1) % n].first, loop[(i + 1) % n].second};
            double p[2] = {loop[k].first, loop[k].second};
            double q[2] = {loop[(k + 1) % n].first, loop[(k + 1) % n].second};
            found += c_segments_cross2d(a, b, p, q);
        }
    return found;
}

// The properties every COLLIDE result must have: mutual links, islands that
// are single edge-connected pieces, and an island counter that grew by one
// for every part beyond the first. Answers the number of islands.
uint32_t expect_sound_islands(Collide& c, uint32_t counter_before)
{
    const MvMesh* mesh = c.m();
    const uint32_t total = mv_corner_total(mesh);
    for (uint32_t corner = 0; corner < total; corner++) {
        uint32_t o = c.adjacency[corner];
        if (o == MV_LINK_OPEN)
            continue;
        EXPECT_LT(o, total);
        EXPECT_EQ((uint32_t)c.adjacency[o], corner) << "corner " << corner;
        EXPECT_EQ(o, (uint32_t)mesh->neighbour[corner]) << "only cuts, never new links";
    }
    std::set<int32_t> ids;
    std::vector<uint32_t> list(c.layout.polygon_count());
    for (uint32_t p = 0; p < c.layout.polygon_count(); p++) {
        int32_t id = c.layout.polygons[p].island;
        if (!ids.insert(id).second)
            continue;
        MvPolygonList found{list.data(), 1};
        list[0] = p;
        mv_flood_fill(mesh, c.layout.polygons, c.adjacency.data(), p, mv_flood_collect, &found);
        uint32_t members = 0;
        for (uint32_t q = 0; q < c.layout.polygon_count(); q++)
            members += c.layout.polygons[q].island == id;
        EXPECT_EQ(found.count, members) << "island " << id << " is one piece";
        for (uint32_t i = 0; i < found.count; i++)
            EXPECT_EQ(c.layout.polygons[list[i]].island, id);
    }
    EXPECT_EQ(c.counter - counter_before, ids.size() - 1);
    return (uint32_t)ids.size();
}

TEST(MvCollide, FoldedIslandsAreCutIntoPartsWithoutCrossings)
{
    struct Case {
        const char* name;
        TMesh mesh;
        uint32_t least_parts; // 1: must be left as it is
        uint32_t slit;        // a corner whose inner edge is cut on both sides
    };
    // Corner 21: quad 5's edge from (2, 1) to (2, 2), between two inner
    // vertices of the 4 x 4 grid.
    const Case cases[] = {
        {"clean grid", t_mesh_grid(5, 3), 1, MV_LINK_OPEN},
        {"grid with a slit whose sides coincide", t_mesh_grid(4, 4), 1, 21},
        {"clean quad fan (reflex border vertex)", fan_sweep(3, 1.7), 1, MV_LINK_OPEN},
        {"spiral strip, one and a half turns", spiral_strip(24, 16, 0.3, 0.5), 2, MV_LINK_OPEN},
        {"spiral strip of triangles", t_triangulated(spiral_strip(24, 16, 0.3, 0.5)), 2,
         MV_LINK_OPEN},
        {"fan folding over its border edge", fan_sweep(5, 100 * kPi / 180), 2, MV_LINK_OPEN},
        {"lattice strip turning back across itself",
         lattice_strip({{12, 0}, {6, 1}, {6, 2}, {10, 3}}), 2, MV_LINK_OPEN},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Collide c(k.mesh);
        if (k.slit != MV_LINK_OPEN) {
            ASSERT_NE((uint32_t)c.adjacency[k.slit], MV_LINK_OPEN);
            c.adjacency[c.adjacency[k.slit]] = MV_LINK_OPEN;
            c.adjacency[k.slit] = MV_LINK_OPEN;
        }
        const std::vector<MvIslandAdjacency> before = c.adjacency;
        std::vector<MvPolygon> uv_before(c.layout.polygons,
                                         c.layout.polygons + c.layout.polygon_count());
        EXPECT_EQ(c.run(), 0u) << "every fold cut";
        const uint32_t parts = expect_sound_islands(c, 3);
        EXPECT_GE(parts, k.least_parts);
        if (k.least_parts == 1) {
            EXPECT_EQ(parts, 1u);
            EXPECT_EQ(t_link_values(c.adjacency), t_link_values(before));
        }
        for (const auto& loop : border_loops(c))
            EXPECT_EQ(self_crossings(loop), 0u);
        // Only links and ids change; the layout stays.
        for (uint32_t p = 0; p < c.layout.polygon_count(); p++)
            for (uint32_t k2 = 0; k2 < 8; k2++)
                EXPECT_EQ(c.layout.polygons[p].uv[k2], uv_before[p].uv[k2]);
    }
}

TEST(MvCollide, IslandZeroIsNeverExamined)
{
    Collide c(spiral_strip(24, 16, 0.3, 0.5), MV_ISLAND_CLONE);
    const std::vector<MvIslandAdjacency> before = c.adjacency;
    EXPECT_EQ(c.run(), 0u);
    EXPECT_EQ(t_link_values(c.adjacency), t_link_values(before));
    EXPECT_EQ(c.counter, 3u);
    for (uint32_t p = 0; p < c.layout.polygon_count(); p++)
        EXPECT_EQ(c.layout.polygons[p].island, MV_ISLAND_CLONE);
}

// A fold the seam search cannot cut (a single polygon) is counted once and
// left as it is; so is a strip wound many times over, which takes many cuts
// but comes to an end.
TEST(MvCollide, UncuttableAndPathologicalFoldsEnd)
{
    {
        SCOPED_TRACE("bow tie");
        Collide c(bow_tie());
        const std::vector<MvIslandAdjacency> before = c.adjacency;
        EXPECT_EQ(c.run(), 1u);
        EXPECT_EQ(t_link_values(c.adjacency), t_link_values(before));
        EXPECT_EQ(c.counter, 3u);
    }
    {
        SCOPED_TRACE("bow tie beside a spiral");
        Collide c(t_concat(t_translate(bow_tie(), 20, 0, 0), spiral_strip(24, 16, 0.3, 0.5)));
        // The bow tie is island 2, the spiral island 5.
        for (uint32_t p = 1; p < c.layout.polygon_count(); p++)
            c.layout.polygons[p].island = 5;
        c.counter = 6;
        EXPECT_EQ(c.run(), 1u) << "only the bow tie stays folded";
        for (const auto& loop : border_loops(c)) {
            if (loop.size() > 4) {
                EXPECT_EQ(self_crossings(loop), 0u);
            }
        }
    }
    {
        SCOPED_TRACE("strip wound eight times");
        Collide c(spiral_strip(8 * 24, 24, 0.15, 0.5));
        c.run();
        expect_sound_islands(c, 3);
        for (const auto& loop : border_loops(c))
            EXPECT_EQ(self_crossings(loop), 0u);
    }
}

// The routines the examination is made of, on a strip of three quads laid
// along u (and its triangulated twin): where a line leaves a polygon, which
// edges a trace marks, and the fold test round a vertex.
TEST(MvCollide, LineStepsMarkQuadEdgesOnly)
{
    struct Case {
        const char* name;
        TMesh mesh;
        bool quads;
    };
    const Case cases[] = {{"quads", t_mesh_grid(3, 1), true},
                          {"triangles", t_triangulated(t_mesh_grid(3, 1)), false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Collide c(k.mesh);
        const MvMesh* mesh = c.m();
        const uint32_t total = mv_corner_total(mesh);
        std::vector<MvCollideState> state(total, MvCollideState::free);
        const double a[2] = {0.8, 0.3}, b[2] = {2.8, 0.3};
        // From the first polygon the line goes on into a polygon of the
        // next cell (or the triangle beside it).
        uint32_t next = mv_line_next_polygon(mesh, c.layout.polygons, c.adjacency.data(), 0, a, b,
                                             state.data());
        ASSERT_NE(next, MV_LINK_OPEN);
        uint32_t crossed = 0;
        for (MvCollideState s : state)
            crossed += s == MvCollideState::crossed;
        EXPECT_EQ(crossed, k.quads ? 2u : 0u);
        // Towards -v from the first polygon the line leaves the island.
        const double back[2] = {0.8, -5};
        EXPECT_EQ(mv_line_next_polygon(mesh, c.layout.polygons, c.adjacency.data(), 0, a, back,
                                       state.data()),
                  MV_LINK_OPEN);
    }
}

// A strip of three quads A, B, C along u whose last one is folded back
// over the middle one: C's far corners (vertices 3 and 7) lie inside B.
//   4 --- 5 --- 6      outline nodes from vertex 0: 0 1 2 3 7 6 5 4;
//   |  A  |  B 7|      B holds 3 at (1.5, 0.2) and 7 at (1.5, 0.8)
//   |     |   3 |
//   0 --- 1 --- 2
TMesh strip_folded_back()
{
    TMesh m;
    for (double y : {0.0, 1.0})
        for (uint32_t k = 0; k < 4; k++)
            m.add_vertex(k < 3 ? k : 1.5, k < 3 ? y : 0.2 + 0.6 * y, k < 3 ? 0.0 : 1.0);
    for (uint32_t k = 0; k < 3; k++)
        m.add_polygon({k, k + 1, k + 5, k + 4});
    return m;
}

// A trace runs from an outline node towards the next; a target inside the
// polygon it is in is passed (marked traced) and the next node becomes the
// target, until the polygon holds the target's vertex. Tracing from vertex
// 2's node (2) in B passes 3 and 7 and stops at 6, a corner of B; in C, which
// holds vertex 3, it stops at once. Out-of-range calls mark nothing.
TEST(MvCollide, TracePassesTargetsInsideItsPolygon)
{
    struct Case {
        const char* name;
        uint32_t node, polygon;
        std::vector<uint32_t> traced; // outline nodes
    };
    const Case cases[] = {
        {"from B: passes two nodes", 2, 1, {2, 3, 4}},
        {"from C: at the target", 2, 2, {2}},
        {"node past the outline", 8, 1, {}},
        {"polygon past the mesh", 2, 3, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Collide c(strip_folded_back());
        const MvMesh* mesh = c.m();
        const uint32_t total = mv_corner_total(mesh);
        std::vector<MvOutlineNode> nodes(total);
        const uint32_t n = mv_island_outline_build(mesh, c.layout.polygons, nodes.data(), total, 0,
                                                   c.adjacency.data());
        ASSERT_EQ(n, 8u);
        const uint32_t order[] = {0, 1, 2, 3, 7, 6, 5, 4};
        for (uint32_t i = 0; i < n; i++)
            ASSERT_EQ(mesh->corner_vertex[nodes[i].corner], order[i]);
        std::vector<MvCollideState> state(total, MvCollideState::free);
        mv_line_trace(mesh, c.layout.polygons, c.adjacency.data(), nodes.data(), n, k.node,
                      k.polygon, state.data());
        std::vector<uint32_t> traced;
        for (uint32_t i = 0; i < n; i++)
            if (state[nodes[i].corner] == MvCollideState::traced)
                traced.push_back(i);
        EXPECT_EQ(traced, k.traced);
        EXPECT_EQ(std::count(state.begin(), state.end(), MvCollideState::crossed), 0);
    }
}

TEST(MvCollide, FoldRoundABorderVertex)
{
    struct Case {
        const char* name;
        uint32_t quads;
        double step;
        bool folds;
    };
    const Case cases[] = {{"270 degrees: reflex, no fold", 3, 90 * kPi / 180, false},
                          {"500 degrees: the fan comes back", 5, 100 * kPi / 180, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Collide c(fan_sweep(k.quads, k.step));
        const MvMesh* mesh = c.m();
        const uint32_t total = mv_corner_total(mesh);
        std::vector<MvOutlineNode> nodes(total);
        // The border edge from the centre along +u is corner 0 of quad 0.
        uint32_t n = mv_island_outline_build(mesh, c.layout.polygons, nodes.data(), total, 0,
                                             c.adjacency.data());
        ASSERT_GT(n, 0u);
        std::vector<MvCollideState> state(total, MvCollideState::free);
        EXPECT_EQ(mv_outline_edge_inside(mesh, c.layout.polygons, c.adjacency.data(),
                                         nodes.data(), n, state.data(), 0),
                  k.folds);
        EXPECT_EQ(state[0] == MvCollideState::traced, k.folds);
    }
}

TEST(MvCollide, UncutFoldsAreReportedWhenValidating)
{
    std::string out;
    testing::internal::CaptureStdout();
    mv_validate_folds(0, (uint32_t)MvStage::collide);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    testing::internal::CaptureStdout();
    mv_validate_folds(2, (uint32_t)MvStage::collide);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error Collide!"), std::string::npos) << out;
    EXPECT_NE(out.find("(2)"), std::string::npos) << out;
}

// The pair scan the crossing search ran before, as it was: each crossing
// pair traced in scan order.
bool plain_self_cross(const MvMesh* mesh, const MvPolygon* polygons, MvLinks adjacency,
                      const MvOutlineNode* nodes, uint32_t count, MvCollideState* state)
{
    if (count <= 3)
        return false;
    bool found = false;
    for (uint32_t i = 0; i < count; i++) {
        const double a[2] = {nodes[i].u, nodes[i].v};
        const double b[2] = {nodes[(i + 1) % count].u, nodes[(i + 1) % count].v};
        double lo[2] = {std::fmin(a[0], b[0]), std::fmin(a[1], b[1])};
        double hi[2] = {std::fmax(a[0], b[0]), std::fmax(a[1], b[1])};
        for (uint32_t j = 3; j < count; j++) {
            uint32_t k = (i + j - 1) % count;
            const double c[2] = {nodes[k].u, nodes[k].v};
            const double d[2] = {nodes[(k + 1) % count].u, nodes[(k + 1) % count].v};
            if (std::fmax(c[0], d[0]) < lo[0] || std::fmin(c[0], d[0]) > hi[0] ||
                std::fmax(c[1], d[1]) < lo[1] || std::fmin(c[1], d[1]) > hi[1])
                continue;
            const double side = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
            if (c_segments_cross2d(a, b, c, d) == 0 || !(side > 0))
                continue;
            mv_line_trace(mesh, polygons, adjacency, nodes, count, i,
                          mv_corner_polygon(mesh, nodes[k].corner), state);
            found = true;
        }
    }
    return found;
}

TEST(MvCollide, LongOutlinesCrossLikeThePairScan)
{
    // Outlines of 64 nodes and more are searched by a sweep: the same
    // answer and the same marks (a corner two traces pass keeps the later
    // one's) as the scan of every pair.
    struct Case {
        const char* name;
        TMesh mesh;
        bool crosses;
    };
    const Case cases[] = {
        {"spiral strip, three turns", spiral_strip(96, 32, 0.3, 0.5), true},
        {"spiral strip, tight turns over each other", spiral_strip(90, 20, 0.05, 0.6), true},
        {"spiral of triangles", t_triangulated(spiral_strip(70, 24, 0.2, 0.5)), true},
        {"fan folding round and round", fan_sweep(40, 50 * kPi / 180), true},
        {"wide spiral strip lying over itself many times", spiral_strip(200, 16, 0.02, 0.9),
         true},
        {"spiral strip, less than a turn", spiral_strip(60, 64, 0.3, 0.5), false},
        // Outline edges along the axes, meeting across the strip at their
        // ends: boxes that only touch still hold crossings.
        {"lattice strip turning back across itself",
         lattice_strip({{12, 0}, {6, 1}, {6, 2}, {10, 3}}), true},
        {"lattice strip turning back, taller than wide",
         lattice_strip({{12, 1}, {6, 2}, {6, 3}, {10, 0}}), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Collide c(k.mesh);
        const MvMesh* mesh = c.m();
        const uint32_t total = mv_corner_total(mesh);
        std::vector<MvOutlineNode> nodes(total);
        uint32_t start = 0;
        while (c.adjacency[start] != MV_LINK_OPEN)
            start++;
        const uint32_t n = mv_island_outline_build(mesh, c.layout.polygons, nodes.data(), total,
                                                   start, c.adjacency.data());
        ASSERT_GE(n, 64u);
        std::vector<MvCollideState> mine(total, MvCollideState::free), plain = mine;
        EXPECT_EQ(mv_outline_self_cross(mesh, c.layout.polygons, c.adjacency.data(),
                                        nodes.data(), n, mine.data()),
                  k.crosses);
        EXPECT_EQ(plain_self_cross(mesh, c.layout.polygons, c.adjacency.data(), nodes.data(), n,
                                   plain.data()),
                  k.crosses);
        EXPECT_EQ(mine, plain);
        // A node whose u is NaN: its edges' boxes meet every edge.
        nodes[n / 2].u = std::nan("");
        std::fill(mine.begin(), mine.end(), MvCollideState::free);
        plain = mine;
        EXPECT_EQ(mv_outline_self_cross(mesh, c.layout.polygons, c.adjacency.data(),
                                        nodes.data(), n, mine.data()),
                  plain_self_cross(mesh, c.layout.polygons, c.adjacency.data(), nodes.data(), n,
                                   plain.data()));
        EXPECT_EQ(mine, plain);
    }
}

} // namespace
