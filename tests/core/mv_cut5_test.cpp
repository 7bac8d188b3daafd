// CUT: an island that fills its UV box poorly is divided at a cheap seam
// when its pieces' boxes together need at most 80 % of its box; otherwise
// ids and links stay exactly as they were.
#include "core/mv_internal.h"
#include "tests/core/island_layouts.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Pipeline meshes fit the unit cube; seam scores and the stage's thresholds
// are measured against that size.
TMesh unit(const TMesh& mesh, double size)
{
    return t_scale(mesh, 1 / size, 1 / size, 1 / size);
}

// A fixture laid out as one island (UVs from x and y, turned by angle) with
// the rest of what the stage reads.
struct CutStage {
    TIslandLayout layout;
    double* normals;
    double* angles;
    std::vector<MvIslandAdjacency> adjacency;
    std::vector<MvEdgeClass> classes;

    CutStage(const TMesh& source, double angle, double uv_scale = 1.0)
        : layout(source, angle, 2, MvPolygonClass::merged, uv_scale),
          normals(mv_polygon_normals(layout.m(), layout.m()->vertex)),
          angles(mv_corner_angles(layout.m())), adjacency(t_island_adjacency(layout.m())),
          classes(mv_corner_total(layout.m()), MvEdgeClass::plain)
    {
    }
    ~CutStage()
    {
        c_mem_free(normals, __FILE__, __LINE__);
        c_mem_free(angles, __FILE__, __LINE__);
    }
    uint32_t run(uint32_t counter = 10, double aspect = 1.0)
    {
        return mv_cut_stage(layout.m(), layout.polygons, layout.areas, layout.lengths, normals,
                            angles, classes.data(), adjacency.data(), counter, aspect);
    }
    std::vector<int32_t> ids() const
    {
        std::vector<int32_t> out;
        for (uint32_t p = 0; p < layout.polygon_count(); p++)
            out.push_back(layout.polygons[p].island);
        return out;
    }
};

// Two arms of a 12 x 12 square, 3 x 10 up the left side and 9 x 3 along
// the bottom, that meet only along one unit edge at x = 3: the pinch.
bool pinched_arms(uint32_t i, uint32_t j)
{
    return (i < 3 && j >= 2) || (j < 3 && i >= 3);
}
// The same with a third arm up the right side: two arms on one side of the
// pinch, one box of 9 x 12 for them.
bool pinched_u(uint32_t i, uint32_t j)
{
    return pinched_arms(i, j) || (i >= 9 && j >= 3);
}
// A frame one cell wide round a 10 x 10 hole: it fills its box poorly, but
// no seam across it divides it.
bool frame(uint32_t i, uint32_t j)
{
    return i == 0 || j == 0 || i == 11 || j == 11;
}

TEST(MvCut, ArmsAtAPinchBecomeTwoIslands)
{
    CutStage stage(unit(t_mesh_grid_cells(12, 12, pinched_arms), 12), 0.0);
    std::vector<uint32_t> before = t_link_values(stage.adjacency);
    EXPECT_EQ(stage.run(10), 12u);

    // Each arm is one island of its own.
    std::set<int32_t> left, bottom;
    for (uint32_t p = 0; p < stage.layout.polygon_count(); p++) {
        const double* x = mv_corner_position(stage.layout.m(), mv_polygon_first_corner(stage.layout.m(), p));
        if (x[0] < 2.5 / 12)
            left.insert(stage.layout.polygons[p].island);
        else
            bottom.insert(stage.layout.polygons[p].island);
    }
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(bottom.size(), 1u);
    EXPECT_NE(*left.begin(), *bottom.begin());
    std::set<int32_t> ids = {*left.begin(), *bottom.begin()};
    EXPECT_EQ(ids, (std::set<int32_t>{2, 11}));
    // UVs stay; only the pinch's edge is cut, on both sides, and no link
    // joins two islands.
    uint32_t cut = 0;
    for (uint32_t c = 0; c < before.size(); c++) {
        uint32_t d = stage.adjacency[c];
        if (d != before[c]) {
            EXPECT_EQ(d, MV_LINK_OPEN);
            cut++;
        }
        if (d != MV_LINK_OPEN) {
            EXPECT_EQ(stage.adjacency[d], c);
            EXPECT_EQ(stage.layout.polygons[mv_corner_polygon(stage.layout.m(), c)].island,
                      stage.layout.polygons[mv_corner_polygon(stage.layout.m(), d)].island);
        }
    }
    EXPECT_EQ(cut, 2u);
    EXPECT_EQ(stage.layout.polygons[0].uv[0], mv_corner_position(stage.layout.m(), 0)[0]);
}

// A rectangle fills its box; a 45 degree strip has no pinch; the U's pieces
// at its pinch need more than 80 % of its box; a frame, straight or turned,
// has no seam that divides it; an island of id 0 is never tried. Each keeps its ids and links exactly and the counter stays.
TEST(MvCut, IslandsThatStayWhole)
{
    struct Case {
        std::string name;
        TMesh mesh;
        double angle;
        int32_t island;
    };
    const Case cases[] = {
        {"rectangle", unit(t_mesh_grid(10, 4), 10), 0.0, 2},
        {"rectangle at 30 degrees", unit(t_mesh_grid(10, 4), 10), kPi / 6, 2},
        {"45 degree strip", unit(t_mesh_grid(20, 2), 20), kPi / 4, 2},
        {"U with one pinch", unit(t_mesh_grid_cells(12, 12, pinched_u), 12), 0.0, 2},
        {"frame round a hole", unit(t_mesh_grid_cells(12, 12, frame), 12), 0.0, 2},
        {"frame at 45 degrees", unit(t_mesh_grid_cells(12, 12, frame), 12), kPi / 4, 2},
        {"clones", unit(t_mesh_grid_cells(12, 12, pinched_arms), 12), 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CutStage stage(c.mesh, c.angle);
        for (uint32_t p = 0; p < stage.layout.polygon_count(); p++)
            stage.layout.polygons[p].island = c.island;
        std::vector<uint32_t> links = t_link_values(stage.adjacency);
        std::vector<int32_t> ids = stage.ids();
        EXPECT_EQ(stage.run(10), 10u);
        EXPECT_EQ(t_link_values(stage.adjacency), links);
        EXPECT_EQ(stage.ids(), ids);
    }
}

// A torus with a slot along the top of its tube, four quads long: one border
// loop, round the slot, and a handle. On an island without a handle every
// seam from the border back to the border divides it, so no flat fixture
// reaches a one-piece seam; the stage must not rely on never meeting a handle
// (the validator does not rule one out). Laid out as seen from above, twelve
// times its size (a sparse layout that overlaps itself), its cheapest seam
// runs round the tube from one side of the slot to the other and only opens
// the handle.
TMesh slotted_torus()
{
    constexpr uint32_t kAround = 16, kTube = 8, kTop = 2, kSlot = 4;
    TMesh torus = t_mesh_torus(kAround, kTube);
    TMesh slotted;
    slotted.pos = torus.pos;
    std::vector<std::vector<uint32_t>> polygons = t_polygons(torus);
    for (uint32_t p = 0; p < polygons.size(); p++)
        if (p % kTube != kTop || p / kTube >= kSlot)
            slotted.add_polygon(polygons[p]);
    return unit(slotted, 2.5);
}

// A seam that leaves the island in one piece is no cut: the try answers
// false and every id, link and the counter stay as they were (kept, the slit
// would be tried again and collect more).
TEST(MvCut, SeamThatLeavesOnePieceIsUndone)
{
    CutStage stage(slotted_torus(), 0.0, 12.0);
    MvMesh* mesh = stage.layout.m();
    const double* lengths = stage.layout.lengths;
    std::vector<uint32_t> region = stage.layout.all();
    const uint32_t count = (uint32_t)region.size();
    struct Context {
        MvSeamContext seams{};
        ~Context() { mv_seam_connect_free(&seams); }
    } held;
    MvSeamContext& context = held.seams;
    mv_seam_connect_init(mesh, &context, lengths, stage.classes.data());

    // The fixture's point: the seam the try asks for, from the border corner
    // at the least u, exists and does not divide the island.
    double box[4] = {1e14, 1e14, -1e14, -1e14};
    uint32_t start = MV_LINK_OPEN;
    for (uint32_t p : region)
        start = mv_polygon_uv_box_corner(mesh, stage.layout.polygons, p,
                                         stage.adjacency.data(), box, start);
    ASSERT_NE(start, MV_LINK_OPEN);
    mv_seam_connect_reset(mesh, region.data(), count, &context);
    mv_seam_path_search(mesh, &context, stage.normals, stage.angles, stage.adjacency.data(),
                        start, start, 0, 1.0);
    uint32_t seam[MV_SEAM_LIST_MAX];
    uint32_t k = mv_seam_connect_cut(mesh, lengths, stage.adjacency.data(),
                                     stage.classes.data(), region.data(), count, &context,
                                     0.0f, seam);
    ASSERT_GT(k, 0u);
    std::vector<MvIslandAdjacency> slit = stage.adjacency;
    for (uint32_t j = 0; j < k; j++)
        mv_link_cut(slit.data(), mv_corner_total(mesh), seam[j]);
    ASSERT_EQ(mv_flood_fill(mesh, stage.layout.polygons, slit.data(), 0, nullptr, nullptr),
              count);

    std::vector<uint32_t> links = t_link_values(stage.adjacency);
    std::vector<int32_t> ids = stage.ids();
    double area = 0;
    for (uint32_t p : region)
        area += stage.layout.areas[p];
    uint32_t node_room = mv_outline_island_capacity(mesh);
    std::vector<MvOutlineNode> nodes(node_room);
    std::vector<uint32_t> pieces(count);
    std::vector<uint32_t> saved(2 * MV_SEAM_LIST_MAX);
    uint32_t counter = 10;
    EXPECT_FALSE(mv_cut_try(mesh, stage.layout.polygons, &context, lengths, stage.layout.areas,
                            stage.normals, stage.angles, stage.classes.data(), region.data(),
                            count, stage.adjacency.data(), nodes.data(), node_room,
                            std::sqrt(area), &counter, pieces.data(), saved.data()));
    EXPECT_EQ(counter, 10u);
    EXPECT_EQ(t_link_values(stage.adjacency), links);
    EXPECT_EQ(stage.ids(), ids);
}

// The box grows by every corner; the answer is the last open corner at or
// below the least u so far, else the corner handed in.
TEST(MvCut, BoxCornerTakesTheLeastOpenCorner)
{
    TMesh mesh = t_mesh_grid(2, 1);
    CutStage stage(mesh, 0.0);
    double box[4] = {1e14, 1e14, -1e14, -1e14};
    // Quad 1 first: its corners at u = 1 are linked to quad 0, so its open
    // corner at u = 1 is the best so far; quad 0 then gives u = 0, open.
    uint32_t c = mv_polygon_uv_box_corner(stage.layout.m(), stage.layout.polygons, 1,
                                          stage.adjacency.data(), box, MV_LINK_OPEN);
    EXPECT_EQ(box[0], 1.0);
    EXPECT_EQ(box[2], 2.0);
    EXPECT_EQ(box[1], 0.0);
    EXPECT_EQ(box[3], 1.0);
    EXPECT_NE(c, MV_LINK_OPEN);
    EXPECT_EQ(stage.adjacency[c], MV_LINK_OPEN);
    uint32_t d = mv_polygon_uv_box_corner(stage.layout.m(), stage.layout.polygons, 0,
                                          stage.adjacency.data(), box, c);
    EXPECT_EQ(box[0], 0.0);
    EXPECT_LT(d, 4u);
    EXPECT_EQ(stage.layout.polygons[0].uv[2 * d], 0.0);
    EXPECT_EQ(stage.adjacency[d], MV_LINK_OPEN);
}

} // namespace
