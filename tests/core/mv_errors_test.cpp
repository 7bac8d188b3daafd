// The validator must name exactly the faults of the working data, in its own
// words and order, and say nothing about sound data.
#include "core/mv_internal.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// A mesh laid out flat as one island: every polygon in island 2 with its
// corners' x, y as UVs (the fixtures face +z, so the UVs run counter-clockwise),
// the island adjacency a copy of the links.
struct Scene {
    // The working mesh, which mv_validate reads; a case can edit its neighbour or corner_vertex
    // arrays directly so that the mesh and the island adjacency disagree.
    TCoreMesh mesh;
    std::vector<MvPolygon> records;
    std::vector<MvIslandAdjacency> adjacency;
    // Four zeroed island records, handed to mv_validate only when a case asks for them; otherwise
    // it gets a null pointer.
    MvIsland island_records[4] = {};

    explicit Scene(const TMesh& source) : mesh(source)
    {
        MvMesh* m = mesh.get();
        uint32_t count = mv_polygon_count(m);
        records.resize(count);
        for (uint32_t p = 0; p < count; p++) {
            MvPolygon& r = records[p];
            r.island = 2;
            r.polygon_class = MvPolygonClass::plane;
            uint32_t first = mv_polygon_first_corner(m, p);
            uint32_t corners = mv_polygon_corner_count(m, p);
            for (uint32_t k = 0; k < corners; k++) {
                r.uv[2 * k] = mv_corner_position(m, first + k)[0];
                r.uv[2 * k + 1] = mv_corner_position(m, first + k)[1];
            }
            // A triangle's fourth UV pair is the midpoint of its first and third corners: for
            // one_triangle, (0,0) and (0,1) give (0,0.5), which the stage 13 check expects.
            if (corners == 3) {
                r.uv[6] = (r.uv[0] + r.uv[4]) / 2;
                r.uv[7] = (r.uv[1] + r.uv[5]) / 2;
            }
        }
        // The adjacency starts as an exact copy of the mesh links, so the "does not match
        // neighbor" finding comes only from a case that edits one side.
        adjacency.assign(m->neighbour, m->neighbour + mv_corner_total(m));
        // This is paired with the free in the destructor, which takes no handle; each case's Scene
        // is gone before the next one is built.
        mv_utility_scratch_init(m);
    }
    ~Scene() { mv_utility_scratch_free(); }

    // Both ends of a link are opened so the adjacency stays mutual; an already open corner just
    // stays open.
    void cut(uint32_t corner)
    {
        uint32_t other = adjacency[corner];
        adjacency[corner] = MV_LINK_OPEN;
        if (other != MV_LINK_OPEN)
            adjacency[other] = MV_LINK_OPEN;
    }
    std::string validate(uint32_t stage, uint32_t island_count, bool links = true,
                         bool with_records = false)
    {
        // Findings go to stdout and each expected string is the whole output, so the empty string
        // means the data was judged sound.
        testing::internal::CaptureStdout();
        mv_validate(mesh.get(), records.data(), with_records ? island_records : nullptr,
                    island_count, links ? adjacency.data() : nullptr, stage);
        // Buffered output is flushed before it is read back, or the capture could come back short.
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

// Turns the polygon's UVs clockwise and keeps a triangle's fourth pair in place.
void mirror_u(MvPolygon& record)
{
    // Every u is negated, the fourth pair included, so a triangle's midpoint pair stays the
    // midpoint while the winding turns clockwise.
    for (uint32_t k = 0; k < 8; k += 2)
        record.uv[k] = -record.uv[k];
}

// A right triangle at z = 0: (0,0), (1,0), (0,1), counter-clockwise seen from +z.
TMesh one_triangle()
{
    TMesh t;
    t.add_vertex(0, 0, 0);
    t.add_vertex(1, 0, 0);
    t.add_vertex(0, 1, 0);
    t.add_polygon({0, 1, 2});
    return t;
}

// Grid 2 x 1:   3---4---5   polygon 0 = (0 1 4 3), polygon 1 = (1 2 5 4);
//               | 0 | 1 |   corner 1 (edge 1-4) and corner 7 (edge 4-1)
//               0---1---2   share the middle edge.
TEST(MvValidate, Findings)
{
    // The stage code chooses the name at the start of each message, and island_count is the bound
    // that island ids must stay below.
    struct Case {
        const char* name;
        TMesh mesh;
        std::function<void(Scene&)> change;
        uint32_t stage, island_count;
        bool links, with_records;
        std::string expected;
    };
    const Case cases[] = {
        {"sound island", t_mesh_grid(3, 2), [](Scene&) {}, 0, 3, true, false, ""},
        {"sound island, every stage", t_mesh_grid(2, 2), [](Scene&) {}, 21, 3, true, true, ""},
        {"island id equals the count, with records", t_mesh_grid(2, 1),
         [](Scene& s) {
             // Id 3 equals the count of 3; cutting corner 1 opens both sides of the middle edge,
             // so no link-between-islands finding is added.
             s.records[1].island = 3;
             s.cut(1);
         },
         4, 3, true, true,
         "Error Strips! Group id higher then group count\n"
         "Error Strips! Group id higher then group count\n"},
        {"island id equals the count, without records", t_mesh_grid(2, 1),
         [](Scene& s) {
             s.records[1].island = 3;
             s.cut(1);
         },
         4, 3, true, false, "Error Strips! Group id higher then group count\n"},
        {"without links only ranges and UVs", t_mesh_grid(2, 1),
         [](Scene& s) {
             // With links off, the bad link is never read and only the range finding for id 7
             // appears.
             s.records[0].island = 7;
             s.adjacency[1] = 6; // not looked at
         },
         5, 3, false, false, "Error Planes! Group id higher then group count\n"},
        {"stage code past the table", t_mesh_grid(1, 1),
         [](Scene& s) { s.records[0].island = 9; }, 99, 3, false, false,
         "Error Unknown stage! Group id higher then group count\n"},
        {"island in two pieces", t_mesh_grid(3, 1), [](Scene& s) { s.cut(1); }, 0, 0, true,
         false, "Error Validate! Classifyer    disconected group found: group 2 poly 1 count 3\n"},
        {"link joins two islands", t_mesh_grid(2, 1),
         [](Scene& s) { s.records[1].island = 3; }, 1, 4, true, false,
         "error edge 1 groups 2 3\n"
         "error edge 7 groups 3 2\n"
         "Error Classifyer! Classifyer shares edge with polygon of different island (2)\n"
         "Classifyer error! missing edge\n"},
        {"link not mutual", t_mesh_grid(2, 1), [](Scene& s) { s.adjacency[7] = MV_LINK_OPEN; },
         0, 3, true, false, "Error Validate! Classifyer does not reconnect (1)\n"},
        {"link the mesh does not have", t_mesh_grid(2, 1),
         [](Scene& s) { s.mesh->neighbour[1] = MV_LINK_OPEN; }, 0, 3, true, false,
         "Error Validate! Classifyer does not match neighbor (1)\n"},
        {"link to a corner past the mesh", t_mesh_grid(2, 1),
         [](Scene& s) { s.adjacency[2] = 1000; }, 0, 3, true, false,
         "Error Validate! Classifyer does not reconnect (1)\n"},
        {"UV edges apart", t_mesh_grid(2, 1), [](Scene& s) { s.records[1].uv[0] += 0.5; }, 0, 3,
         true, false, "Error Validate! Classifyer is connected even if positions are not (2)\n"},
        {"link between other vertices", t_mesh_grid(2, 1),
         [](Scene& s) { s.mesh->corner_vertex[7] = 0; }, 0, 3, true, false,
         "Error Validate! Classifyer is connected to an edge not sharing vertices. (2)\n"},
        {"inner edge of a split polygon cut", t_mesh_ngon_cap(5),
         [](Scene& s) { s.cut(2); }, 0, 3, true, false,
         "Error: Cutting safe edge\n"
         "Error: Cutting safe edge\n"
         "Error Validate! Classifyer    disconected group found: group 2 poly 1 count 3\n"},
        {"bow tie", t_mesh_grid(1, 1),
         [](Scene& s) {
             // Swapping corners 1 and 2 gives (0,0), (1,1), (1,0), (0,1), whose edges cross; the
             // two expected messages run together with no line break.
             std::swap(s.records[0].uv[2], s.records[0].uv[4]);
             std::swap(s.records[0].uv[3], s.records[0].uv[5]);
         },
         0, 3, true, false,
         "Error Validate!: UV is crossingError Validate!: Side test failed (0)\n"},
        {"clockwise triangle", one_triangle(),
         [](Scene& s) {
             mirror_u(s.records[0]);
         },
         0, 3, true, false, "Error Validate!: Side test failed (0)\n"},
        {"clockwise patch", one_triangle(),
         [](Scene& s) {
             // As a patch, the same clockwise triangle raises no finding.
             mirror_u(s.records[0]);
             s.records[0].polygon_class = MvPolygonClass::patch;
         },
         0, 3, true, false, ""},
        {"clockwise but not placed", one_triangle(),
         [](Scene& s) {
             // Once it is taken out of any island, the clockwise triangle raises no finding.
             mirror_u(s.records[0]);
             s.records[0].island = MV_ISLAND_NONE;
         },
         0, 3, true, false, ""},
        {"fourth pair 0.2 off", one_triangle(), [](Scene& s) { s.records[0].uv[6] += 0.2; }, 13,
         3, true, false,
         "Error Singles!: Last UV in trangle is not placed between first and last vertex\n"},
        {"fourth pair 0.05 off", one_triangle(), [](Scene& s) { s.records[0].uv[7] += 0.05; }, 13,
         3, true, false, ""},
        {"far UVs end the number look", t_mesh_grid(1, 1),
         [](Scene& s) {
             // The far u comes before the NaN in the same polygon, and the expected output is
             // empty, so the NaN is never reported.
             s.records[0].uv[0] = 2e5;
             s.records[0].uv[1] = NAN;
             s.records[0].polygon_class = MvPolygonClass::patch;
         },
         0, 3, true, false, ""},
    };
    // Each case builds a fresh Scene, so no change carries over into the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c.mesh);
        c.change(scene);
        EXPECT_EQ(scene.validate(c.stage, c.island_count, c.links, c.with_records), c.expected);
    }
}

TEST(MvValidate, NotANumberShowsThePolygon)
{
    Scene scene(t_mesh_grid(1, 1));
    // A NaN in corner 1's v on a patch at stage 2 is printed under the name Cones, together with
    // the polygon's numbers.
    scene.records[0].uv[3] = NAN;
    scene.records[0].polygon_class = MvPolygonClass::patch;
    // Links are off, so only the range and UV checks run.
    std::string out = scene.validate(2, 3, false);
    // The output is searched rather than compared, so other text printed around the message does
    // not fail the test.
    EXPECT_NE(out.find("Error Cones!: UV is not a number: 0.000000 0.000000 0.000000 1.000000 "
                       "0.000000 0.000000 1.000000 1.000000 0.000000 0.000000 1.000000 "
                       "0.000000\n0.000000 0.000000 1.000000 nan 1.000000 1.000000 0.000000 "
                       "1.000000 \n"),
              std::string::npos)
        << out;
}

TEST(MvValidate, StageNames)
{
    // Stage codes map to the names used in messages; 22 and every code above it give "Unknown
    // stage", as code 99 does in Findings.
    EXPECT_STREQ(mv_validate_stage_name(0), "Validate");
    EXPECT_STREQ(mv_validate_stage_name(1), "Classifyer");
    EXPECT_STREQ(mv_validate_stage_name(21), "Match");
    EXPECT_STREQ(mv_validate_stage_name(22), "Unknown stage");
    EXPECT_STREQ(mv_validate_stage_name(0xFFFFFFFF), "Unknown stage");
}

} // namespace
