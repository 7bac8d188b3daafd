// TUBES end to end on generated shapes: fingers unroll to a rectangle as wide
// as their girth and as long as their length, open pipes are left to the
// other stages, junctions give one island per arm, and what the stage leaves
// behind is sound (no link between islands, no mark, counter-clockwise UVs).
#include "core/mv_api.h"
#include "tests/core/shape_scene.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace {

// A shape scene after CLASSIFY and ANALYSIS, with the stage copy TUBES cuts.
struct TubeScene : ShapeScene {
    std::vector<MvStageAdjacency> stage;

    explicit TubeScene(const TMesh& source) : ShapeScene(source)
    {
        classify();
        stage.assign(adjacency.begin(), adjacency.end());
        stage.resize(2 * (size_t)total(), MV_LINK_OPEN);
    }
    void run()
    {
        mv_tube2_run(m(), records, lengths, areas, normals, m()->vertex, angles,
                     adjacency.data(), stage.data(), classes.data(), &counter);
    }
    // Polygons per tube island (class 10).
    std::map<int32_t, std::vector<uint32_t>> tube_islands()
    {
        std::map<int32_t, std::vector<uint32_t>> found;
        for (uint32_t p = 0; p < count(); p++)
            if (records[p].island >= MV_ISLAND_FIRST &&
                records[p].polygon_class == MvPolygonClass::tube)
                found[records[p].island].push_back(p);
        return found;
    }
    // What TUBES leaves true, checked on the stage copy it cut.
    void expect_stage_sound()
    {
        adjacency.assign(stage.begin(), stage.begin() + total());
        expect_sound();
    }
    struct Box {
        double min_u = 1e300, max_u = -1e300, min_v = 1e300, max_v = -1e300;
    };
    Box uv_box(const std::vector<uint32_t>& list)
    {
        Box b;
        for (uint32_t p : list)
            for (uint32_t i = 0; i < mv_polygon_corner_count(m(), p); i++) {
                b.min_u = std::min(b.min_u, records[p].uv[2 * i]);
                b.max_u = std::max(b.max_u, records[p].uv[2 * i]);
                b.min_v = std::min(b.min_v, records[p].uv[2 * i + 1]);
                b.max_v = std::max(b.max_v, records[p].uv[2 * i + 1]);
            }
        return b;
    }
};

// The island's 3D vertices: mean distance from the axis through the origin
// along `axis`, and their extent along it.
struct Girth {
    double mean_radius;
    double length;
};
Girth girth(TubeScene& scene, const std::vector<uint32_t>& list, const double axis[3])
{
    std::set<uint32_t> vertices;
    for (uint32_t p : list) {
        uint32_t first = mv_polygon_first_corner(scene.m(), p);
        for (uint32_t c = first; c < first + mv_polygon_corner_count(scene.m(), p); c++)
            vertices.insert(scene.m()->corner_vertex[c]);
    }
    double sum = 0, lo = 1e300, hi = -1e300;
    for (uint32_t v : vertices) {
        const double* p = &scene.m()->vertex[3 * (uint64_t)v];
        double along = mv_dot3(p, axis);
        double across[3] = {p[0] - along * axis[0], p[1] - along * axis[1],
                            p[2] - along * axis[2]};
        sum += std::sqrt(mv_dot3(across, across));
        lo = std::min(lo, along);
        hi = std::max(hi, along);
    }
    return {sum / vertices.size(), hi - lo};
}

// The mesh turned so that +z runs along (1, 1, 1): the rings' axes are then
// mapped onto themselves by the first frame's (y, z, x) guess.
TMesh along_diagonal(const TMesh& source)
{
    const double s2 = std::sqrt(2.0), s3 = std::sqrt(3.0), s6 = std::sqrt(6.0);
    const double e1[3] = {1 / s2, -1 / s2, 0}, e2[3] = {1 / s6, 1 / s6, -2 / s6},
                 e3[3] = {1 / s3, 1 / s3, 1 / s3};
    TMesh m = source;
    for (size_t i = 0; i < m.pos.size(); i += 3) {
        double x = source.pos[i], y = source.pos[i + 1], z = source.pos[i + 2];
        for (int k = 0; k < 3; k++)
            m.pos[i + k] = x * e1[k] + y * e2[k] + z * e3[k];
    }
    return m;
}

// A finger of radius 1 and length 8 unrolls to one class-10 island as wide as
// 2 pi times its mean radius and as long as the finger, counter-clockwise,
// whether its surface is quads (quad-loop rings), triangles (edge-line rings)
// or turned so that its axis runs along (1, 1, 1).
TEST(MvTube2, FingerUnrollsToItsGirthAndLength)
{
    const double z[3] = {0, 0, 1};
    const double d = 1 / std::sqrt(3.0);
    const double diagonal[3] = {d, d, d};
    struct Case {
        const char* name;
        TMesh mesh;
        const double* axis;
    };
    const Case cases[] = {
        {"quads", t_mesh_finger(16, 16, 4), z},
        {"triangles", t_triangulated(t_mesh_finger(16, 16, 4)), z},
        {"coarse triangles", t_triangulated(t_mesh_finger(12, 8, 3)), z},
        {"ten round", t_triangulated(t_mesh_finger(10, 16, 4)), z},
        {"along (1, 1, 1)", along_diagonal(t_mesh_finger(16, 16, 4)), diagonal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TubeScene scene(c.mesh);
        scene.run();
        scene.expect_stage_sound();
        auto tubes = scene.tube_islands();
        ASSERT_EQ(tubes.size(), 1u);
        const std::vector<uint32_t>& list = tubes.begin()->second;
        EXPECT_GT(list.size(), scene.count() * 3 / 4) << "the cylinder at least";
        Girth g = girth(scene, list, c.axis);
        TubeScene::Box b = scene.uv_box(list);
        EXPECT_NEAR(b.max_u - b.min_u, 2 * M_PI * g.mean_radius, 0.03 * 2 * M_PI * g.mean_radius);
        EXPECT_NEAR(b.max_v - b.min_v, g.length, 0.03 * g.length);
        EXPECT_GT(g.length, 8.0);
    }
}

// A finger bent round a circle of radius R is straightened section by
// section before it is unrolled: its edges keep their lengths on average
// (the tighter the bend, the more the inner and outer sides differ).
TEST(MvTube2, BentFingerIsStraightenedBeforeUnrolling)
{
    const TMesh finger = t_mesh_finger(16, 16, 4);
    struct Case {
        double bend_radius;
        double mean_log_stretch;
    };
    for (const Case& c : {Case{1e9, 0.02}, Case{12, 0.05}, Case{6, 0.08}}) {
        SCOPED_TRACE(c.bend_radius);
        TMesh bent = finger;
        for (size_t i = 0; i < bent.pos.size(); i += 3) {
            double x = finger.pos[i], z = finger.pos[i + 2], turn = z / c.bend_radius;
            bent.pos[i] = (c.bend_radius + x) * std::cos(turn) - c.bend_radius;
            bent.pos[i + 2] = (c.bend_radius + x) * std::sin(turn);
        }
        TubeScene scene(bent);
        scene.run();
        scene.expect_stage_sound();
        auto tubes = scene.tube_islands();
        ASSERT_EQ(tubes.size(), 1u);
        double sum = 0;
        uint32_t edges = 0;
        for (uint32_t p : tubes.begin()->second) {
            uint32_t first = mv_polygon_first_corner(scene.m(), p);
            for (uint32_t k = first; k < first + mv_polygon_corner_count(scene.m(), p); k++) {
                double a[2], b[2];
                mv_edge_uv_get(scene.m(), scene.records, k, a, b);
                sum += std::fabs(std::log(std::hypot(a[0] - b[0], a[1] - b[1]) / scene.lengths[k]));
                edges++;
            }
        }
        EXPECT_LT(sum / edges, c.mean_log_stretch);
    }
}

// An open pipe has only its two border rings and quad loops; nothing marks a
// long chain before the cut, so the stage leaves it to the other stages.
TEST(MvTube2, OpenCylinderIsNotUnrolled)
{
    for (const TMesh& shape : {t_mesh_cylinder(16, 8, false), t_scale(t_mesh_cylinder(16, 8, false), 1, 1, 8)}) {
        TubeScene scene(shape);
        scene.run();
        scene.expect_stage_sound();
        EXPECT_TRUE(scene.tube_islands().empty());
        for (uint32_t p = 0; p < scene.count(); p++)
            EXPECT_EQ(scene.records[p].island, MV_ISLAND_NONE);
    }
}

// Three fingers on a box: every arm is a chain of its own between the box and
// its cap, and each becomes a tube island.
TEST(MvTube2, JunctionGivesOneIslandPerArm)
{
    for (const TMesh& shape : {t_mesh_t_junction(10, 3, 6), t_triangulated(t_mesh_t_junction(10, 3, 6))}) {
        TubeScene scene(shape);
        scene.run();
        scene.expect_stage_sound();
        auto tubes = scene.tube_islands();
        EXPECT_GE(tubes.size(), 2u);
        for (auto& [id, list] : tubes) {
            TubeScene::Box b = scene.uv_box(list);
            EXPECT_NEAR(b.max_u - b.min_u, 2 * M_PI, 0.1 * 2 * M_PI) << "island " << id;
        }
    }
}

// Ring edges that stay linked inside a chain are reset to class 0; the cut
// ring edges (tube ends) keep the class they had.
TEST(MvTube2, RingEdgeClasses)
{
    TubeScene scene(t_mesh_finger(16, 16, 4));
    for (MvEdgeClass& k : scene.classes)
        k = MvEdgeClass::arc;
    scene.run();
    uint32_t kept = 0, reset = 0;
    for (uint32_t c = 0; c < scene.total(); c++) {
        uint32_t d = scene.m()->neighbour[c];
        bool cut = d != MV_LINK_OPEN && scene.stage[c] == MV_LINK_OPEN;
        bool same_island = d != MV_LINK_OPEN && scene.records[scene.polygon(c)].island ==
                                                    scene.records[scene.polygon(d)].island;
        EXPECT_NE(scene.classes[c], MvEdgeClass::tube_ring);
        EXPECT_NE(scene.classes[c], MvEdgeClass::tube_ring_late);
        if (cut && !same_island && scene.classes[c] == MvEdgeClass::arc)
            kept++;
        if (scene.classes[c] == MvEdgeClass::plain) {
            reset++;
            EXPECT_NE(scene.stage[c], MV_LINK_OPEN) << "only linked ring edges are reset";
            EXPECT_EQ(scene.classes[d], MvEdgeClass::plain) << "both sides";
        }
    }
    EXPECT_EQ(kept, 2u * 16) << "the ring next to the cap, both sides";
    EXPECT_GE(reset, 2u * 16) << "rings inside the chain";
}

// ---- Rings ----

// The arrays the ring finders share, for a scene.
struct RingArrays {
    std::vector<MvTubeRing> rings;
    std::vector<uint32_t> corner_ring, scratch;
    std::vector<uint8_t> marks;
    MvTubeRingSet set;

    explicit RingArrays(TubeScene& scene)
        : rings(scene.count()), corner_ring(scene.total(), MV_LINK_OPEN),
          scratch(scene.total()), marks(scene.m()->vertex_count, 0),
          set{rings.data(), scene.count(), corner_ring.data(), marks.data(), scratch.data()}
    {
    }
};

// A closed edge line is kept whole: 300 corners round a pipe are too many
// for a ring and must not wrap round into a short one.
TEST(MvTube2, LongEdgeLineMakesNoRing)
{
    for (uint32_t segments : {16u, 255u, 256u, 300u}) {
        SCOPED_TRACE(segments);
        TubeScene scene(t_mesh_cylinder(segments, 2, false));
        RingArrays arrays(scene);
        MvTubeRingSet& set = arrays.set;
        std::vector<MvTubeRing>& rings = arrays.rings;
        std::vector<uint8_t>& marks = arrays.marks;
        // Corner 2 of the first quad runs along the middle row of vertices.
        uint32_t line[1024];
        EXPECT_EQ(mv_tube_trace_edge_line(scene.m(), scene.stage.data(), 2, line, 1024),
                  segments);
        bool made = mv_tube_ring_from_edge_line(scene.m(), scene.lengths, scene.normals,
                                                scene.classes.data(), scene.stage.data(), 2,
                                                &set, 0);
        EXPECT_EQ(made, segments <= MV_TUBE_LINE_MAX);
        if (made) {
            EXPECT_EQ(rings[0].state, MV_TUBE_RING_EDGE_LINE);
            EXPECT_NEAR(rings[0].radius, 1.0, 1e-9);
            EXPECT_NEAR(rings[0].centre[2], 0.5, 1e-9);
            EXPECT_NEAR(std::fabs(rings[0].axis[2]), 1.0, 1e-9);
        }
        for (uint8_t mark : marks)
            EXPECT_EQ(mark, 0);
    }
}

// The open end of a pipe is a border ring with eight or more edges round it;
// with six the border turns too fast, and so does a square hole; a loop on a
// flat surface faces nowhere.
TEST(MvTube2, RingCandidatesAreValidated)
{
    struct Case {
        const char* name;
        TMesh mesh;
        uint32_t border_rings;
    };
    const Case cases[] = {
        {"16 edges round", t_mesh_cylinder(16, 4, false), 2},
        {"6 edges round", t_mesh_cylinder(6, 4, false), 0},
        // The outer border turns by exactly 90 degrees at its corners and is
        // kept; the hole of four edges turns back on itself.
        {"square hole", t_mesh_grid_cells(3, 3, [](uint32_t i, uint32_t j) {
             return !(i == 1 && j == 1);
         }), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TubeScene scene(c.mesh);
        scene.set_class(MvPolygonClass::soft);
        for (uint32_t p = 0; p < scene.count(); p++)
            scene.records[p].island = MV_ISLAND_NONE;
        RingArrays arrays(scene);
        MvTubeRingSet& set = arrays.set;
        EXPECT_EQ(mv_tube_rings_from_borders(scene.m(), scene.records, scene.lengths,
                                             scene.normals, scene.classes.data(),
                                             scene.adjacency.data(), scene.stage.data(), &set),
                  c.border_rings);
    }
    // The middle line of a flat grid closes nowhere; a ring drawn round a
    // flat annulus faces sideways on both sides.
    TubeScene flat(t_mesh_annulus(16, 3, 0.5, 2));
    flat.set_class(MvPolygonClass::soft);
    for (uint32_t p = 0; p < flat.count(); p++)
        flat.records[p].island = MV_ISLAND_NONE;
    flat.run();
    EXPECT_TRUE(flat.tube_islands().empty());
}

// ---- Segments ----

// Rings and segments made by hand: segment j lists rings lists[j]; the sides
// are filled the way mv_tube_segments_build fills them.
struct Chains {
    std::vector<MvTubeRing> rings;
    std::vector<MvTubeSegment> segments;
    std::vector<std::vector<uint32_t>> lists;

    Chains(std::vector<std::vector<uint32_t>> ring_lists, std::vector<int32_t> states,
           std::vector<double> areas)
        : lists(std::move(ring_lists))
    {
        rings.resize(states.size());
        for (size_t r = 0; r < rings.size(); r++) {
            rings[r] = MvTubeRing{{0, 0, 1}, {0, 0, (double)r}, 1.0, 2 * M_PI,
                                  MV_LINK_OPEN, MV_LINK_OPEN, states[r]};
        }
        segments.resize(lists.size());
        for (size_t j = 0; j < lists.size(); j++) {
            segments[j] = MvTubeSegment{lists[j].data(), (uint32_t)lists[j].size(), 0, areas[j], 0};
            for (uint32_t r : lists[j]) {
                if (rings[r].side_a == MV_LINK_OPEN)
                    rings[r].side_a = (uint32_t)j;
                else if (rings[r].side_b == MV_LINK_OPEN)
                    rings[r].side_b = (uint32_t)j;
            }
        }
    }
    uint32_t count() { return (uint32_t)segments.size(); }
};

// A chain walk may run into a ring with nothing on its far side (a border
// ring): it answers "none", and pruning, the cap check and dropping a ring
// stop there instead of reading a segment that does not exist.
TEST(MvTube2, ChainWalkIntoNothingIsNoSegment)
{
    // Segment 0 a junction of rings 0, 1, 2; segment 1 a section between
    // ring 0 and the border ring 3, which has no second side; segments 2 and
    // 3 caps on rings 1 and 2.
    Chains c({{0, 1, 2}, {0, 3}, {1}, {2}}, {1, 1, 1, 0}, {50, 0.5, 50, 50});
    double area = 0, radius = 0, length = 0;
    EXPECT_EQ(mv_tube_chain_walk(c.segments.data(), c.count(), c.rings.data(), 0, 0, &area,
                                 &radius, &length),
              MV_LINK_OPEN);
    EXPECT_DOUBLE_EQ(area, 0.5);
    EXPECT_DOUBLE_EQ(radius, 1.0);
    EXPECT_DOUBLE_EQ(length, 3.0);
    mv_tube_segments_prune(c.segments.data(), c.count(), c.rings.data(),
                           (uint32_t)c.rings.size());
    EXPECT_EQ(c.rings[0].state, 1) << "not a stub: the walk found no cap";

    // The cap check from cap 2 through ring 1 ends in the junction: the
    // chain's states go back to their kinds.
    c.rings[1].state = 6;
    mv_tube_cap_check(c.segments.data(), c.count(), c.rings.data(), 2, 1);
    EXPECT_EQ(c.rings[1].state, 1);

    // A cap whose chain runs out through a border ring.
    Chains d({{0}, {0, 1}}, {6, 0}, {0.1, 0.1});
    mv_tube_cap_check(d.segments.data(), d.count(), d.rings.data(), 0, 0);
    EXPECT_EQ(d.rings[0].state, 1);
    EXPECT_EQ(d.rings[1].state, 0);

    // Dropping ring 0 out of the junction walks into nothing and stops.
    Chains e({{0, 1, 2}, {0, 3}, {1}, {2}}, {1, 1, 1, 0}, {50, 0.5, 50, 50});
    mv_tube_segment_drop_ring(e.segments.data(), e.count(), e.rings.data(), 0, 0);
    EXPECT_EQ(e.rings[0].state, MV_TUBE_DROPPED);
    EXPECT_EQ(e.rings[3].state, MV_TUBE_DROPPED);
    EXPECT_EQ(e.segments[0].ring_count, 2u);
    std::vector<uint32_t> left(e.segments[0].rings,
                               e.segments[0].rings + e.segments[0].ring_count);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<uint32_t>{1, 2})) << "the junction keeps the other rings";
}

// A short fat stub at a junction is dropped with its whole chain; a long
// thin arm stays; a junction left with two rings is no junction any more.
TEST(MvTube2, StubsAtJunctionsAreDropped)
{
    // Junction 0 (rings 0, 1, 2); ring 0 leads through section 1 (rings 0,
    // 3) to cap 2 (ring 3), ring 1 and ring 2 to big caps 3 and 4.
    Chains stub({{0, 1, 2}, {0, 3}, {3}, {1}, {2}}, {1, 1, 1, 1}, {50, 1, 1, 100, 100});
    mv_tube_segments_prune(stub.segments.data(), stub.count(), stub.rings.data(),
                           (uint32_t)stub.rings.size());
    EXPECT_EQ(stub.rings[0].state, MV_TUBE_DROPPED);
    EXPECT_EQ(stub.rings[3].state, MV_TUBE_DROPPED);
    EXPECT_EQ(stub.rings[1].state, 1);
    EXPECT_EQ(stub.rings[2].state, 1);

    // Once a stub is gone the junction is a section between its other two
    // rings, and they stay even beside small caps.
    Chains section({{0, 1, 2}, {0, 3}, {3}, {1}, {2}}, {1, 1, 1, 1}, {50, 1, 1, 0.5, 0.5});
    mv_tube_segments_prune(section.segments.data(), section.count(), section.rings.data(),
                           (uint32_t)section.rings.size());
    EXPECT_EQ(section.segments[0].ring_count, 2u);
    EXPECT_EQ(section.rings[1].state + section.rings[2].state, 2);

    Chains arm({{0, 1, 2}, {0, 3}, {3}, {1}, {2}}, {1, 1, 1, 1}, {50, 40, 10, 100, 100});
    mv_tube_segments_prune(arm.segments.data(), arm.count(), arm.rings.data(),
                           (uint32_t)arm.rings.size());
    for (const MvTubeRing& r : arm.rings)
        EXPECT_EQ(r.state, 1);
}

// A stub is short and fat when its mean ring radius squared exceeds 0.05 of
// the surface behind it (section and cap). The stub's two rings have radii
// 1.2 and 0.8: their mean, 1, puts the limit at a surface of 20.
TEST(MvTube2, StubLimitIsAShareOfTheSurfaceBehind)
{
    struct Case {
        const char* name;
        double section, cap;
        bool dropped;
    };
    const Case cases[] = {{"surface 19.5: a stub", 12, 7.5, true},
                          {"surface 20.5: an arm", 12, 8.5, false},
                          {"surface 20.5 the other way round", 8.5, 12, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Chains c({{0, 1, 2}, {0, 3}, {3}, {1}, {2}}, {1, 1, 1, 1},
                 {50, k.section, k.cap, 100, 100});
        c.rings[0].radius = 1.2;
        c.rings[3].radius = 0.8;
        mv_tube_segments_prune(c.segments.data(), c.count(), c.rings.data(),
                               (uint32_t)c.rings.size());
        const int32_t stub = k.dropped ? MV_TUBE_DROPPED : 1;
        EXPECT_EQ(c.rings[0].state, stub);
        EXPECT_EQ(c.rings[3].state, stub);
        EXPECT_EQ(c.rings[1].state, 1);
        EXPECT_EQ(c.rings[2].state, 1);
    }
}

// Every limit of the classification, just inside and just outside. Rings
// are kind 1, centred on the z axis at z = their index, perimeter 2 pi
// unless a case says otherwise.
TEST(MvTube2, ClassificationLimits)
{
    const double tau = 2 * M_PI;
    const std::vector<std::vector<uint32_t>> section = {{0}, {0, 1}, {1}};
    // Junction 0 of rings 0, 1, 2, each leading through a section to a cap.
    const std::vector<std::vector<uint32_t>> junction = {{0, 1, 2}, {0, 3}, {1, 4}, {2, 5},
                                                         {3},       {4},    {5}};
    struct Case {
        const char* name;
        std::vector<std::vector<uint32_t>> lists;
        std::vector<double> areas;
        std::vector<double> perimeters; // empty: 2 pi each
        double second_centre;           // z of ring 1's centre
        std::vector<int32_t> states;
    };
    const Case cases[] = {
        // A cap ends a tube when its perimeter squared (4 pi^2 = 39.48)
        // exceeds four times its surface.
        {"cap of surface 9.8 ends the tube", section, {9.8, 10, 100}, {}, 1, {6, 1}},
        {"cap of surface 9.95 does not", section, {9.95, 10, 100}, {}, 1, {1, 1}},
        // A short section (d = 1 below a tenth of the perimeters, 1.257)
        // with more surface than perimeters times length (12.57) divides.
        {"section of surface 12.7 divides", section, {100, 12.7, 100}, {}, 1, {11, 11}},
        {"section of surface 12.4 does not", section, {100, 12.4, 100}, {}, 1, {1, 1}},
        {"fat section 1.2 long divides", section, {100, 100, 100}, {}, 1.2, {11, 11}},
        {"fat section 1.3 long does not", section, {100, 100, 100}, {}, 1.3, {1, 1}},
        // A change of girth by more than a factor of 2, either way.
        {"far ring 0.49 of the near one", section, {100, 10, 100}, {tau, 0.49 * tau}, 1,
         {11, 11}},
        {"far ring 0.51 of the near one", section, {100, 10, 100}, {tau, 0.51 * tau}, 1, {1, 1}},
        {"near ring 0.49 of the far one", section, {100, 10, 100}, {0.49 * tau, tau}, 1,
         {11, 11}},
        // A divide overrides a tube end that a cap gave the ring before:
        // the state keeps the ring's kind.
        {"cap that ends the tube beside a dividing section", {{0}, {1, 0}, {1}},
         {9.8, 12.7, 100}, {}, 1, {11, 11}},
        // At a junction, rings thinner than 3/4 of the widest end tubes;
        // with more surface than twice the widest perimeter squared (78.96)
        // every ring does.
        {"arm 0.74 as wide as the widest ends", junction, {78, 10, 10, 10, 100, 100, 100},
         {tau, 0.74 * tau, 0.9 * tau, tau, 0.74 * tau, 0.9 * tau}, 1, {1, 6, 1, 1, 1, 1}},
        {"arm 0.76 as wide does not", junction, {78, 10, 10, 10, 100, 100, 100},
         {tau, 0.76 * tau, 0.9 * tau, tau, 0.76 * tau, 0.9 * tau}, 1, {1, 1, 1, 1, 1, 1}},
        {"junction of surface 79.5: every arm ends", junction, {79.5, 10, 10, 10, 100, 100, 100},
         {tau, 0.76 * tau, 0.9 * tau, tau, 0.76 * tau, 0.9 * tau}, 1, {6, 6, 6, 1, 1, 1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<int32_t> kinds(k.states.size(), 1);
        Chains c(k.lists, kinds, k.areas);
        for (size_t r = 0; r < k.perimeters.size(); r++)
            c.rings[r].perimeter = k.perimeters[r];
        c.rings[1].centre[2] = k.second_centre;
        TubeScene scene(t_mesh_grid(1, 1));
        std::vector<uint32_t> map(scene.total(), MV_LINK_OPEN);
        mv_tube_classify_segments(scene.m(), scene.stage.data(), c.segments.data(), c.count(),
                                  c.rings.data(), (uint32_t)c.rings.size(), map.data());
        std::vector<int32_t> states;
        for (const MvTubeRing& r : c.rings)
            states.push_back(r.state);
        EXPECT_EQ(states, k.states);
    }
}

// A chain of sections from a tube end is long when it is longer than the
// mean perimeter of its rings (5, 6 and 7: 6); then its sections are marked
// and the ring at its far end divides. The chain ends at caps, or at rings
// with nothing beyond them, when every segment is a section of it.
TEST(MvTube2, LongChainLimit)
{
    struct Case {
        const char* name;
        double step; // between ring centres
        bool caps;
    };
    const Case cases[] = {{"2 x 2.95 between caps", 2.95, true},
                          {"2 x 3.05 between caps", 3.05, true},
                          {"2 x 2.95, nothing beyond", 2.95, false},
                          {"2 x 3.05, nothing beyond", 3.05, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const bool long_chain = 2 * k.step > 6;
        Chains c = k.caps ? Chains({{0, 1}, {1, 2}, {0}, {2}}, {6, 1, 1}, {10, 10, 10, 10})
                          : Chains({{0, 1}, {1, 2}}, {6, 1, 1}, {10, 10});
        for (uint32_t r = 0; r < 3; r++) {
            c.rings[r].perimeter = 5.0 + r;
            c.rings[r].centre[2] = k.step * r;
        }
        mv_tube_chains_check(c.segments.data(), c.count(), c.rings.data(), 3);
        for (uint32_t j = 0; j < c.count(); j++)
            EXPECT_EQ(c.segments[j].long_chain, long_chain && j < 2 ? 1 : 0) << j;
        EXPECT_EQ(c.rings[2].state, long_chain ? 11 : 1);
        EXPECT_EQ(c.rings[1].state, 1);
    }
}

// Pruning drops a ring that only one segment lists (no border loop): it
// separates nothing.
TEST(MvTube2, OneSidedRingsAreDropped)
{
    Chains c({{0, 1, 2}, {0}, {1}}, {1, 1, 1}, {10, 10, 10});
    mv_tube_segments_prune(c.segments.data(), c.count(), c.rings.data(), 3);
    EXPECT_EQ(c.rings[0].state, 1);
    EXPECT_EQ(c.rings[1].state, 1);
    EXPECT_EQ(c.rings[2].state, MV_TUBE_DROPPED);
    EXPECT_EQ(c.segments[0].ring_count, 2u);
}

// The ring-list store holds 16 entries per ring: more segments touching a
// ring than that leave the later lists short instead of running past it.
TEST(MvTube2, RingListStoreIsBounded)
{
    TubeScene scene(t_mesh_grid(20, 1));
    std::vector<MvIslandAdjacency> open(scene.total(), MvIslandAdjacency(MV_LINK_OPEN));
    std::vector<uint32_t> corner_ring(scene.total(), MV_LINK_OPEN);
    for (uint32_t p = 0; p < scene.count(); p++)
        corner_ring[4 * p] = 0; // every quad alone, each touching ring 0
    MvTubeRing ring{};
    std::vector<MvTubeSegment> segments(scene.count());
    std::vector<uint32_t> store(MV_TUBE_RINGS_PER_RING + 4, 0xABCDu);
    std::vector<uint32_t> segment_of_polygon(scene.count());
    uint32_t n = mv_tube_segments_build(scene.m(), scene.areas, open.data(), segments.data(),
                                        &ring, 1, corner_ring.data(), store.data(),
                                        MV_TUBE_RINGS_PER_RING, segment_of_polygon.data());
    EXPECT_EQ(n, 20u);
    uint32_t listed = 0;
    for (uint32_t j = 0; j < n; j++)
        listed += segments[j].ring_count;
    EXPECT_EQ(listed, MV_TUBE_RINGS_PER_RING);
    for (size_t i = MV_TUBE_RINGS_PER_RING; i < store.size(); i++)
        EXPECT_EQ(store[i], 0xABCDu) << "written past the store at " << i;
}

// Sections whose two rings differ in girth by more than a factor of 2 divide
// the tube; a cap only ends a tube when the chain behind it has surface.
TEST(MvTube2, ClassificationStates)
{
    std::vector<MvStageAdjacency> none;
    TubeScene scene(t_mesh_grid(1, 1));
    Chains girth({{0, 1}}, {1, 2}, {10});
    girth.rings[1].perimeter = 0.4 * girth.rings[0].perimeter;
    std::vector<uint32_t> map(scene.total(), MV_LINK_OPEN);
    mv_tube_classify_segments(scene.m(), scene.stage.data(), girth.segments.data(),
                              girth.count(), girth.rings.data(), 2, map.data());
    EXPECT_EQ(girth.rings[0].state, 11);
    EXPECT_EQ(girth.rings[1].state, 12);
}

// ---- Unwrap ----

TEST(MvTube2, AngleNearReference)
{
    struct Case {
        double angle, reference, expected;
    };
    const Case cases[] = {
        {3.0, -3.0, 3.0 - 2 * M_PI},
        {-3.0, 3.0, -3.0 + 2 * M_PI},
        {1.0, 0.5, 1.0},
        {0.5, 40.0, 0.5 + 6 * 2 * M_PI},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(mv_tube_angle_near(c.angle, c.reference), c.expected, 1e-6);
    // A reference that is not finite ends at once.
    EXPECT_FALSE(std::isfinite(mv_tube_angle_near(1.0, INFINITY)));
    EXPECT_FALSE(std::isfinite(mv_tube_angle_near(1.0, -INFINITY)));
    EXPECT_FALSE(std::isfinite(mv_tube_angle_near(1.0, NAN)));
}

// The first frame guesses its tangent from the axis; where the guess lies
// along the axis (1, 1, 1), or a carried tangent does, the least aligned
// coordinate axis stands in.
TEST(MvTube2, FrameTangentNeverCollapses)
{
    const double d = 1 / std::sqrt(3.0);
    MvTubeRing diagonal{{d, d, d}, {0, 0, 0}, 1, 2 * M_PI, MV_LINK_OPEN, MV_LINK_OPEN, 6};
    MvTubeFrame first{};
    mv_tube_frame_from_ring(&first, &diagonal, nullptr);
    // A second ring whose axis is the first frame's tangent.
    MvTubeRing turned{{first.tangent[0], first.tangent[1], first.tangent[2]},
                      {-first.tangent[0], -first.tangent[1], -first.tangent[2]},
                      1, 2 * M_PI, MV_LINK_OPEN, MV_LINK_OPEN, 1};
    MvTubeFrame second{};
    mv_tube_frame_from_ring(&second, &turned, &first);
    for (const MvTubeFrame* f : {&first, &second}) {
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(std::isfinite(f->tangent[i]));
            ASSERT_TRUE(std::isfinite(f->binormal[i]));
        }
        EXPECT_NEAR(mv_dot3(f->tangent, f->tangent), 1.0, 1e-9);
        EXPECT_NEAR(mv_dot3(f->tangent, f->axis), 0.0, 1e-9);
        EXPECT_NEAR(mv_dot3(f->binormal, f->binormal), 1.0, 1e-9);
    }
}

// A vertex in the previous ring's plane and beyond the current one's has no
// blend weight: it takes the previous frame's coordinates.
TEST(MvTube2, StraightenWithoutWeightKeepsThePreviousFrame)
{
    MvTubeFrame f0{{0, 0, 0}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, 0, 1};
    const double s = std::sqrt(0.5);
    MvTubeFrame f1{{0, 0, 1}, {s, 0, -s}, {s, 0, s}, {0, 1, 0}, 1, 1};
    const double p[3] = {-1, 0.25, 0};
    double out[3];
    mv_tube_frame_straighten(p, &f0, &f1, out);
    EXPECT_DOUBLE_EQ(out[0], -1);
    EXPECT_DOUBLE_EQ(out[1], 0.25);
    EXPECT_DOUBLE_EQ(out[2], 0);
    // Between the planes the frames blend by distance.
    const double q[3] = {0.5, 0, 0.5};
    mv_tube_frame_straighten(q, &f0, &f0, out);
    EXPECT_DOUBLE_EQ(out[2], 0.5);
}

// One section projected directly (the positions already straight, axis z):
// with its seam cut it becomes one island, counter-clockwise or mirrored;
// a single shared edge that disagrees (the seam left closed) rejects it whole.
TEST(MvTube2, SectionIsAcceptedWholeOrRejectedWhole)
{
    struct Case {
        const char* name;
        bool mirrored;
        bool seam;
        bool accepted;
    };
    const Case cases[] = {
        {"seam cut", false, true, true},
        {"seam cut, wound the other way", true, true, true},
        {"seam closed", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMesh pipe = t_scale(t_mesh_cylinder(16, 4, false), 1, 1, 4);
        TubeScene scene(c.mirrored ? t_mirror(pipe, 0) : pipe);
        for (uint32_t p = 0; p < scene.count(); p++) {
            scene.records[p].island = MV_ISLAND_NONE;
            scene.records[p].polygon_class = MvPolygonClass::soft;
        }
        if (c.seam) // the column of edges at angle 0
            for (uint32_t p = 0; p < scene.count(); p++) {
                uint32_t first = mv_polygon_first_corner(scene.m(), p);
                for (uint32_t k = first; k < first + 4; k++) {
                    const double* a = scene.position(k);
                    const double* b = scene.position(mv_corner_next(scene.m(), k));
                    if (std::fabs(a[1]) < 1e-9 && a[0] > 0 && std::fabs(b[1]) < 1e-9 && b[0] > 0)
                        mv_link_cut(scene.stage.data(), scene.total(), k);
                }
            }
        std::vector<uint32_t> list(scene.count());
        uint32_t counter = scene.counter;
        bool made = mv_tube_unwrap_section(scene.m(), scene.stage.data(), scene.records,
                                           scene.m()->vertex, 0, &scene.counter, 1.0,
                                           list.data());
        EXPECT_EQ(made, c.accepted);
        std::set<int32_t> islands;
        for (uint32_t p = 0; p < scene.count(); p++)
            islands.insert(scene.records[p].island);
        if (c.accepted) {
            EXPECT_EQ(scene.counter, counter + 1);
            EXPECT_EQ(islands, std::set<int32_t>{(int32_t)counter});
            auto tubes = scene.tube_islands();
            ASSERT_EQ(tubes.size(), 1u);
            TubeScene::Box b = scene.uv_box(tubes.begin()->second);
            EXPECT_NEAR(b.max_u - b.min_u, 2 * M_PI, 1e-6);
            EXPECT_NEAR(b.max_v - b.min_v, 4, 1e-6);
            scene.expect_stage_sound();
        } else {
            EXPECT_EQ(scene.counter, counter);
            EXPECT_EQ(islands, std::set<int32_t>{MV_ISLAND_NONE});
        }
    }
}

// ---- Whole runs ----

struct Settings {
    MvSetting* table = mv_settings_create(nullptr, nullptr);
    ~Settings() { c_mem_free(table, __FILE__, __LINE__); }
    void set_real(const char* key, double value)
    {
        for (uint32_t i = 0; i < MV_SETTINGS_COUNT; i++)
            if (std::string(table[i].key) == key)
                table[i].value.real = value;
    }
    // The shape stages that would take a tube's quads before TUBES.
    void shape_stages_off()
    {
        set("PATCH", 0);
        set("GRIDS", 0);
        set("STRIP", 0);
    }
    void set(const char* key, int32_t on)
    {
        for (uint32_t i = 0; i < MV_SETTINGS_COUNT; i++)
            if (std::string(table[i].key) == key)
                table[i].value.boolean = on;
    }
};

struct Unwrapped {
    MvUnwrapResult result{};
    Unwrapped(const TMesh& mesh, const Settings& s)
    {
        mv_unwrap(&result, true, mesh.refs.data(), mesh.ref_count(), mesh.pos.data(),
                  mesh.vertex_count(), nullptr, nullptr, s.table);
    }
    ~Unwrapped() { mv_unwrap_result_free(&result); }
};

// Input polygons as (first reference, corner count).
std::vector<std::pair<uint32_t, uint32_t>> input_polygons(const TMesh& mesh)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    uint32_t start = 0;
    for (uint32_t i = 0; i < mesh.ref_count(); i++)
        if (mesh.refs[i] < 0) {
            out.push_back({start, i + 1 - start});
            start = i + 1;
        }
    return out;
}
uint32_t vertex_of(const TMesh& mesh, uint32_t ref)
{
    int32_t r = mesh.refs[ref];
    return r < 0 ? (uint32_t)~r : (uint32_t)r;
}

// With the shape stages that would take a finger's quads first (PATCH,
// GRIDS, STRIP) off and the packer's reshaping off, a triangulated finger comes out of a whole run as one
// tube piece (but its cap): one connected class-10 chart whose box has the finger's
// proportions (2 pi r : length, or turned), every triangle counter-clockwise.
TEST(MvTube2, FingerThroughTheWholeRun)
{
    // Ten segments round keep the triangles at the tip from being thin
    // enough for CONES, which would open the cap.
    const TMesh finger = t_triangulated(t_mesh_finger(10, 16, 4));
    Settings s;
    s.shape_stages_off();
    // The packer's STRETCH and SCALETOFIT reshape charts to fill the square;
    // without them (as in the isometric quality runs) the chart keeps the
    // proportions the stage gave it.
    s.set("STRETCH", 0);
    s.set_real("SCALETOFIT", 0);
    Unwrapped run(finger, s);
    ASSERT_NE(run.result.uv, nullptr);
    const double* uv = run.result.uv;
    auto polygons = input_polygons(finger);
    std::vector<uint32_t> tube;
    for (uint32_t p = 0; p < polygons.size(); p++)
        if (run.result.polygon_class[p] == (int32_t)MvPolygonClass::tube)
            tube.push_back(p);
    ASSERT_GT(tube.size(), polygons.size() * 3 / 4);

    // One chart: tube triangles joined where they share an edge with the
    // same UVs at both ends.
    std::vector<uint32_t> parent(polygons.size());
    std::iota(parent.begin(), parent.end(), 0u);
    auto root = [&](uint32_t x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    struct Side {
        uint32_t polygon, from, to; // references at the edge's two ends
    };
    std::map<std::pair<uint32_t, uint32_t>, Side> sides;
    auto same_uv = [&](uint32_t a, uint32_t b) {
        return std::fabs(uv[2 * a] - uv[2 * b]) < 1e-9 &&
               std::fabs(uv[2 * a + 1] - uv[2 * b + 1]) < 1e-9;
    };
    std::set<uint32_t> vertices;
    for (uint32_t p : tube) {
        auto [first, n] = polygons[p];
        double area = 0;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t a = first + i, b = first + (i + 1) % n;
            area += uv[2 * a] * uv[2 * b + 1] - uv[2 * b] * uv[2 * a + 1];
            vertices.insert(vertex_of(finger, a));
            uint32_t va = vertex_of(finger, a), vb = vertex_of(finger, b);
            auto back = sides.find({vb, va});
            if (back != sides.end() && same_uv(a, back->second.to) && same_uv(b, back->second.from))
                parent[root(p)] = root(back->second.polygon);
            sides[{va, vb}] = Side{p, a, b};
        }
        EXPECT_GT(area, 0) << "polygon " << p << " runs clockwise";
    }
    std::set<uint32_t> charts;
    for (uint32_t p : tube)
        charts.insert(root(p));
    EXPECT_EQ(charts.size(), 1u);
    // Girth and length from the tube's vertices, axis z.
    double radius = 0, z_lo = 1e300, z_hi = -1e300;
    for (uint32_t v : vertices) {
        const double* q = &finger.pos[3 * (uint64_t)v];
        radius += std::hypot(q[0], q[1]);
        z_lo = std::min(z_lo, q[2]);
        z_hi = std::max(z_hi, q[2]);
    }
    radius /= vertices.size();
    double expected = 2 * M_PI * radius / (z_hi - z_lo);
    // The seam may zigzag, so the chart's box is wider than the tube's
    // girth: the girth is the offset between the two sides of the seam (the
    // UVs a seam vertex has on either side), the length the extent across it.
    std::map<uint32_t, std::vector<std::pair<double, double>>> seen;
    for (uint32_t p : tube)
        for (uint32_t i = 0; i < polygons[p].second; i++) {
            uint32_t ref = polygons[p].first + i;
            auto& list = seen[vertex_of(finger, ref)];
            std::pair<double, double> at{uv[2 * ref], uv[2 * ref + 1]};
            bool known = false;
            for (auto& q : list)
                known = known || (std::fabs(q.first - at.first) < 1e-9 &&
                                  std::fabs(q.second - at.second) < 1e-9);
            if (!known)
                list.push_back(at);
        }
    double offset = 0, du = 0, dv = 0;
    uint32_t seam = 0;
    for (auto& [v, list] : seen) {
        if (list.size() != 2)
            continue;
        double x = list[1].first - list[0].first, y = list[1].second - list[0].second;
        if (seam == 0 || x * du + y * dv < 0) { // one orientation for all
            x = seam == 0 ? x : -x;
            y = seam == 0 ? y : -y;
        }
        du = x;
        dv = y;
        offset += std::hypot(x, y);
        seam++;
    }
    ASSERT_GT(seam, 0u);
    offset /= seam;
    double nu = -dv / std::hypot(du, dv), nv = du / std::hypot(du, dv);
    double lo = 1e300, hi = -1e300;
    for (auto& [v, list] : seen)
        for (auto& q : list) {
            lo = std::min(lo, q.first * nu + q.second * nv);
            hi = std::max(hi, q.first * nu + q.second * nv);
        }
    double ratio = offset / (hi - lo);
    EXPECT_NEAR(ratio, expected, 0.03 * expected);
}

// An open pipe is not unrolled, but the other stages still give every
// reference a finite UV.
TEST(MvTube2, OpenCylinderStillGetsUvs)
{
    const TMesh pipe = t_scale(t_mesh_cylinder(16, 8, false), 1, 1, 8);
    Settings s;
    s.shape_stages_off();
    Unwrapped run(pipe, s);
    ASSERT_NE(run.result.uv, nullptr);
    for (uint32_t i = 0; i < 2 * pipe.ref_count(); i++)
        ASSERT_TRUE(std::isfinite(run.result.uv[i])) << i;
    for (uint32_t p = 0; p < pipe.polygon_count(); p++) {
        EXPECT_NE(run.result.polygon_class[p], (int32_t)MvPolygonClass::tube) << p;
        EXPECT_NE(run.result.polygon_class[p], (int32_t)MvPolygonClass::uncovered) << p;
    }
}

std::string g_log;
void log_stage(const char* stage, void*)
{
    g_log += "STAGE ";
    g_log += stage;
    g_log += "\n";
}

// Default settings with VALIDATE on: the validator finds nothing, after
// TUBES or any other stage, on the tube fixtures and other closed and open
// shapes.
TEST(MvTube2, FixturesValidateClean)
{
    char dir[] = "/tmp/mv_tube2_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char* home = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir), 0); // VALIDATE writes its dump here
    const TMesh shapes[] = {
        t_mesh_finger(16, 16, 4),
        t_triangulated(t_mesh_finger(10, 16, 4)),
        t_mesh_t_junction(10, 3, 6),
        t_triangulated(t_mesh_t_junction(10, 3, 6)),
        t_mesh_cylinder(16, 8, false),
        t_mesh_cylinder(12, 4, true),
        t_mesh_uv_sphere(16, 8),
        t_mesh_torus(24, 8),
        t_mesh_box_grid(4),
        t_mesh_icosphere(2),
        t_mesh_rounded_prism(3, 0.2, 8, 6),
    };
    Settings s;
    s.set("VALIDATE", 1);
    for (size_t i = 0; i < std::size(shapes); i++) {
        SCOPED_TRACE(i);
        const TMesh& shape = shapes[i];
        g_log.clear();
        mv_stage_report_hook = log_stage;
        testing::internal::CaptureStdout();
        Unwrapped run(shape, s);
        std::string out = testing::internal::GetCapturedStdout();
        mv_stage_report_hook = [](const char*, void*) {};
        EXPECT_NE(run.result.uv, nullptr);
        EXPECT_NE(g_log.find("STAGE TUBES"), std::string::npos);
        EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    }
    remove("debug_file.jyv");
    EXPECT_EQ(chdir(home), 0);
    free(home);
    rmdir(dir);
}

} // namespace
