// CLASSIFY and its seam refinement: which edges become seams, which polygons
// are found curved, on generated shapes whose answer is known; the refinement
// passes by direct calls on small hand-made cut arrays.
#include "core/mv_internal.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A core mesh with its measures, records and the flood scratch of a run.
struct Classified {
    TCoreMesh mesh;
    double* lengths;
    double* areas;
    double* normals;
    double* angles;
    MvPolygon* records;

    explicit Classified(const TMesh& source)
        : mesh(source), lengths(mv_corner_lengths(mesh.get())),
          areas(mv_polygon_areas(mesh.get(), lengths)),
          normals(mv_polygon_normals(mesh.get(), mesh->vertex)),
          angles(mv_corner_angles(mesh.get())), records(mv_polygon_records_alloc(mesh.get()))
    {
        mv_utility_scratch_init(mesh.get());
    }
    ~Classified()
    {
        mv_utility_scratch_free();
        for (void* block : {(void*)lengths, (void*)areas, (void*)normals, (void*)angles,
                            (void*)records})
            c_mem_free(block, __FILE__, __LINE__);
    }
    MvMesh* m() { return mesh.get(); }
    uint32_t total() { return mv_corner_total(mesh.get()); }
    uint32_t count() { return mv_polygon_count(mesh.get()); }
    std::vector<uint32_t> links() { return {mesh->neighbour, mesh->neighbour + total()}; }
    void set_class(MvPolygonClass c)
    {
        for (uint32_t p = 0; p < count(); p++)
            records[p].polygon_class = c;
    }
};

// The classifier's result, freed with the allocator.
struct Adjacency {
    MvIslandAdjacency* links;
    ~Adjacency() { c_mem_free(links, __FILE__, __LINE__); }
};

// The corner of the mesh whose edge runs from vertex a to vertex b.
uint32_t edge_corner(MvMesh* m, uint32_t a, uint32_t b)
{
    for (uint32_t c = 0; c < mv_corner_total(m); c++)
        if (m->corner_vertex[c] == a && m->corner_vertex[mv_corner_next(m, c)] == b)
            return c;
    return MV_LINK_OPEN;
}

void expect_mutual(const MvIslandAdjacency* links, uint32_t total)
{
    for (uint32_t c = 0; c < total; c++)
        if (links[c] != MV_LINK_OPEN) {
            ASSERT_LT(links[c], total);
            EXPECT_EQ(links[links[c]], c);
        }
}

// An n x m grid of unit quads bent round the x axis direction into an arc of
// radius r (x stays along the arc's axis, y becomes the arc).
TMesh bent_grid(uint32_t n, uint32_t m, double r)
{
    TMesh g = t_mesh_grid(n, m);
    for (size_t v = 0; v + 2 < g.pos.size(); v += 3) {
        double y = g.pos[v + 1];
        g.pos[v + 1] = r * std::sin(y / r);
        g.pos[v + 2] = r * (1 - std::cos(y / r));
    }
    return g;
}

// ---------------------------------------------------------------------------
// The classifiers on whole shapes

enum class Expect { all_cut, none_cut, border_only };

TEST(MvClassify, ShapesFromGeometry)
{
    struct Case {
        const char* name;
        TMesh mesh;
        Expect cuts;
        MvPolygonClass polygon_class;
    };
    const Case cases[] = {
        {"cube", t_mesh_cube(), Expect::all_cut, MvPolygonClass::unclassified},
        {"flat grid", t_mesh_grid(4, 4), Expect::border_only, MvPolygonClass::unclassified},
        {"torus", t_mesh_torus(16, 8), Expect::none_cut, MvPolygonClass::soft},
        {"open cylinder", t_mesh_cylinder(16, 4, false), Expect::border_only,
         MvPolygonClass::soft},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Classified run(k.mesh);
        std::vector<uint32_t> full = run.links();
        Adjacency adjacency{mv_classify(run.m(), run.records, run.normals, run.areas,
                                        run.lengths, run.angles)};
        const MvIslandAdjacency* cut = adjacency.links;
        EXPECT_EQ(run.links(), full); // the mesh's own links are back untouched
        expect_mutual(cut, run.total());
        for (uint32_t c = 0; c < run.total(); c++) {
            SCOPED_TRACE(c);
            switch (k.cuts) {
            case Expect::all_cut: EXPECT_EQ(cut[c], MV_LINK_OPEN); break;
            case Expect::none_cut:
            case Expect::border_only: EXPECT_EQ(cut[c], full[c]); break;
            }
            // Every seam and border is a hard edge now; nothing else changed.
            MvEdgeFlag flag = cut[c] == MV_LINK_OPEN ? MvEdgeFlag::hard : MvEdgeFlag::soft;
            EXPECT_EQ(run.m()->edge_flag[c], flag);
        }
        for (uint32_t p = 0; p < run.count(); p++) {
            EXPECT_EQ(run.records[p].island, MV_ISLAND_NONE);
            EXPECT_EQ(run.records[p].polygon_class, k.polygon_class);
        }
    }
}

TEST(MvClassify, InnerEdgeOfASplitPolygonIsNeverCut)
{
    // The bent quad split into two triangles along its diagonal 0-2, folded
    // there by 90 degrees: a sharp edge, cut unless it is an inner one.
    TMesh split;
    split.pos = t_mesh_bent_quad(kPi / 2).pos;
    split.add_polygon({0, 1, 2});
    split.add_polygon({0, 2, 3});
    for (MvEdgeFlag flag : {MvEdgeFlag::split_inner, MvEdgeFlag::soft}) {
        SCOPED_TRACE((int)flag);
        Classified run(split);
        uint32_t a = edge_corner(run.m(), 2, 0), b = edge_corner(run.m(), 0, 2);
        ASSERT_EQ(run.m()->neighbour[a], b);
        run.m()->edge_flag[a] = run.m()->edge_flag[b] = flag;
        Adjacency adjacency{mv_classify(run.m(), run.records, run.normals, run.areas,
                                        run.lengths, run.angles)};
        bool kept = flag == MvEdgeFlag::split_inner;
        EXPECT_EQ(adjacency.links[a], kept ? b : MV_LINK_OPEN);
        EXPECT_EQ(adjacency.links[b], kept ? a : MV_LINK_OPEN);
    }
}

TEST(MvClassify, WithNormalsCubeWithoutHardEdgesIsOneCurvedGroup)
{
    Classified run(t_mesh_cube());
    std::vector<uint32_t> full = run.links();
    Adjacency adjacency{mv_classify_with_normals(run.m(), run.records, run.normals, run.angles)};
    EXPECT_EQ(std::vector<uint32_t>(adjacency.links, adjacency.links + run.total()), full);
    EXPECT_EQ(run.links(), full);
    for (uint32_t p = 0; p < run.count(); p++) {
        EXPECT_EQ(run.records[p].polygon_class, MvPolygonClass::soft);
        EXPECT_EQ(run.records[p].island, MV_ISLAND_NONE);
    }
    for (uint32_t c = 0; c < run.total(); c++)
        EXPECT_EQ(run.m()->edge_flag[c], MvEdgeFlag::soft); // no border flags
}

TEST(MvClassify, WithNormalsHardEdges)
{
    // A 3 x 2 grid folded up by 60 degrees along x = 2. The hard edge at
    // x = 1 lies flat and turns soft; the hard edge on the fold stays hard
    // but is linked again, because the soft fold edge beside it keeps the
    // grid in one piece.
    TMesh grid = t_mesh_grid(3, 2);
    for (size_t v = 0; v + 2 < grid.pos.size(); v += 3)
        if (grid.pos[v] > 2.5) {
            grid.pos[v] = 2 + std::cos(kPi / 3);
            grid.pos[v + 2] = std::sin(kPi / 3);
        }
    Classified run(grid);
    MvMesh* m = run.m();
    uint32_t flat_a = edge_corner(m, 1, 5), flat_b = edge_corner(m, 5, 1);
    uint32_t fold_a = edge_corner(m, 2, 6), fold_b = edge_corner(m, 6, 2);
    for (uint32_t c : {flat_a, flat_b, fold_a, fold_b})
        m->edge_flag[c] = MvEdgeFlag::hard;
    std::vector<uint32_t> full = run.links();
    Adjacency adjacency{mv_classify_with_normals(m, run.records, run.normals, run.angles)};
    EXPECT_EQ(m->edge_flag[flat_a], MvEdgeFlag::soft);
    EXPECT_EQ(m->edge_flag[flat_b], MvEdgeFlag::soft);
    EXPECT_EQ(m->edge_flag[fold_a], MvEdgeFlag::hard);
    EXPECT_EQ(m->edge_flag[fold_b], MvEdgeFlag::hard);
    EXPECT_EQ(std::vector<uint32_t>(adjacency.links, adjacency.links + run.total()), full);

    // The same fold with both of its edges hard parts the grid: they stay cut.
    Classified parted(grid);
    m = parted.m();
    uint32_t top_a = edge_corner(m, 6, 10), top_b = edge_corner(m, 10, 6);
    for (uint32_t c : {fold_a, fold_b, top_a, top_b})
        m->edge_flag[c] = MvEdgeFlag::hard;
    Adjacency cut{mv_classify_with_normals(m, parted.records, parted.normals, parted.angles)};
    for (uint32_t c : {fold_a, fold_b, top_a, top_b})
        EXPECT_EQ(cut.links[c], MV_LINK_OPEN);
}

TEST(MvClassify, ZeroLengthEdgeIsNotSmooth)
{
    // Two coplanar quads sharing the edge 0-1, whose two vertices sit on one
    // point: the edge has no direction, so it is cut unless it is an inner one.
    TMesh pinched;
    pinched.add_vertex(0, 0, 0);
    pinched.add_vertex(0, 0, 0);
    pinched.add_vertex(1, 1, 0);
    pinched.add_vertex(-1, 1, 0);
    pinched.add_vertex(-1, -1, 0);
    pinched.add_vertex(1, -1, 0);
    pinched.add_polygon({0, 1, 2, 3});
    pinched.add_polygon({1, 0, 4, 5});
    for (MvEdgeFlag flag : {MvEdgeFlag::soft, MvEdgeFlag::split_inner}) {
        SCOPED_TRACE((int)flag);
        Classified run(pinched);
        MvMesh* m = run.m();
        uint32_t a = edge_corner(m, 0, 1), b = edge_corner(m, 1, 0);
        ASSERT_EQ(m->neighbour[a], b);
        m->edge_flag[a] = m->edge_flag[b] = flag;
        EXPECT_FALSE(mv_edge_is_smooth(m, m->neighbour, run.normals, a, 0.6));
        // even with no threshold
        EXPECT_FALSE(mv_edge_is_smooth(m, m->neighbour, run.normals, b, -2.0));
        Adjacency cut{mv_neighbours_cut_sharp(m, run.normals, 0.6)};
        bool kept = flag == MvEdgeFlag::split_inner;
        EXPECT_EQ(cut.links[a], kept ? b : MV_LINK_OPEN);
        EXPECT_EQ(cut.links[b], kept ? a : MV_LINK_OPEN);
        Adjacency classified{mv_classify(m, run.records, run.normals, run.areas, run.lengths,
                                         run.angles)};
        EXPECT_EQ(classified.links[a], kept ? b : MV_LINK_OPEN);
        EXPECT_EQ(m->edge_flag[a], kept ? flag : MvEdgeFlag::hard);
    }
}

// ---------------------------------------------------------------------------
// Seam refinement on hand-made cut arrays

// Cuts the edge of corner c in links, both sides.
template <typename Link>
void cut_edge(std::vector<Link>& links, uint32_t c)
{
    if (links[c] != MV_LINK_OPEN)
        links[links[c]] = MV_LINK_OPEN;
    links[c] = MV_LINK_OPEN;
}

// A 4 x 5 grid of unit quads folded into a roof along x = 2: across the
// ridge the normals agree to 0.7, sharp for the feature lines (0.85) but
// not for the classifier's own cut (0.6).
TMesh roof_grid()
{
    TMesh g = t_mesh_grid(4, 5);
    double slope = std::sqrt(0.3 / 1.7);
    for (size_t v = 0; v + 2 < g.pos.size(); v += 3)
        g.pos[v + 2] = slope * (2 - std::fabs(g.pos[v] - 2));
    return g;
}

TEST(MvFeatureLines, DanglingRidgeSeamIsContinued)
{
    // Ridge edge j runs from (2, j) to (2, j + 1).
    struct Case {
        const char* name;
        std::vector<uint32_t> seam;
        std::set<uint32_t> after;
    };
    const Case cases[] = {
        {"one edge in the middle: one more at each end", {2}, {1, 2, 3}},
        {"one edge at the border: only its inner end goes on", {0}, {0, 1}},
        {"two edges: two more at each end, up to the border", {1, 2}, {0, 1, 2, 3, 4}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Classified run(roof_grid());
        MvMesh* m = run.m();
        auto ridge = [&](uint32_t j, bool up) {
            uint32_t a = j * 5 + 2, b = (j + 1) * 5 + 2;
            return up ? edge_corner(m, a, b) : edge_corner(m, b, a);
        };
        ASSERT_FALSE(mv_edge_is_smooth(m, m->neighbour, run.normals, ridge(2, true), 0.85));
        ASSERT_TRUE(mv_edge_is_smooth(m, m->neighbour, run.normals, ridge(2, true), 0.6));
        std::vector<uint32_t> full = run.links();
        std::vector<MvIslandAdjacency> cut = t_island_adjacency(m);
        for (uint32_t j : k.seam)
            cut_edge(cut, ridge(j, true));

        mv_feature_lines_cut(m, run.normals, run.lengths, cut.data(), m->neighbour);

        std::vector<uint32_t> expected = full;
        for (uint32_t j : k.after)
            cut_edge(expected, ridge(j, true));
        EXPECT_EQ(t_link_values(cut), expected);
    }
}

TEST(MvQuadRing, CutOutQuadInsideCurvedRegionIsLinkedBack)
{
    // A bent 5 x 5 grid, curved (class 6) but for quad q, whose edges are
    // all cut.
    struct Case {
        const char* name;
        uint32_t q;
        uint32_t flat_neighbour; // a neighbour of q left class 16, or none
        bool linked;
    };
    const Case cases[] = {
        {"inside", 12, MV_LINK_OPEN, true},
        {"one edge on the border", 2, MV_LINK_OPEN, false},
        {"a neighbour not curved", 12, 13, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Classified run(bent_grid(5, 5, 3));
        run.set_class(MvPolygonClass::soft);
        run.records[k.q].polygon_class = MvPolygonClass::unclassified;
        if (k.flat_neighbour != MV_LINK_OPEN)
            run.records[k.flat_neighbour].polygon_class = MvPolygonClass::unclassified;
        std::vector<uint32_t> full = run.links();
        std::vector<MvIslandAdjacency> cut = t_island_adjacency(run.m());
        for (uint32_t c = 4 * k.q; c < 4 * k.q + 4; c++)
            cut_edge(cut, c);
        std::vector<uint32_t> before = t_link_values(cut);
        mv_quad_ring_detect(run.m(), run.records, cut.data());
        EXPECT_EQ(t_link_values(cut), k.linked ? full : before);
    }
}

// A 10 x 6 grid whose first row is a flat strip of the given width; the
// other rows (unit high) leave the strip's plane tangentially on an arc of
// radius 5.
TMesh strip_and_sheet(double width)
{
    TMesh g = t_mesh_grid(10, 6);
    for (size_t v = 0; v + 2 < g.pos.size(); v += 3) {
        double y = g.pos[v + 1];
        if (y == 0)
            continue;
        double t = y - 1;
        g.pos[v + 1] = width + 5 * std::sin(t / 5);
        g.pos[v + 2] = 5 * (1 - std::cos(t / 5));
    }
    return g;
}

TEST(MvPlaneRegions, ThinFlatStripJoinsTheCurvedRegion)
{
    struct Case {
        const char* name;
        double width;
        bool absorbed;
    };
    const Case cases[] = {{"strip 50 times longer than wide", 0.2, true},
                          {"wide strip", 3.0, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Classified run(strip_and_sheet(k.width));
        MvMesh* m = run.m();
        // The strip is the first row of quads; the seam between it and the
        // curved rows is cut.
        run.set_class(MvPolygonClass::soft);
        std::vector<uint32_t> full = run.links();
        std::vector<MvIslandAdjacency> cut = t_island_adjacency(m);
        for (uint32_t q = 0; q < 10; q++) {
            run.records[q].polygon_class = MvPolygonClass::unclassified;
            cut_edge(cut, 4 * q + 2);
        }
        std::vector<uint32_t> before = t_link_values(cut);
        mv_plane_regions_grow(m, run.records, cut.data(), run.areas, run.lengths, run.normals);
        EXPECT_EQ(t_link_values(cut), k.absorbed ? full : before);
        for (uint32_t p = 0; p < run.count(); p++) {
            EXPECT_EQ(run.records[p].island, MV_ISLAND_NONE);
            bool soft = p >= 10 || k.absorbed;
            EXPECT_EQ(run.records[p].polygon_class,
                      soft ? MvPolygonClass::soft : MvPolygonClass::unclassified);
        }
        EXPECT_EQ(run.links(), full);
    }
}

TEST(MvConeVertices, ClosedFansOffAFullTurnAreMarked)
{
    // Each fan is summed once; a fan's polygons are marked when its angles
    // miss 2 pi by more than the tolerance, whatever its size.
    struct Case {
        const char* name;
        TMesh mesh;
        bool marked;
    };
    const Case cases[] = {
        {"flat closed fan of 5000", t_mesh_apex_fan(5000, 0.0, true), false},
        {"cone of 5000", t_mesh_apex_fan(5000, 0.2, true), true},
        {"cone a hair off flat (sum inside the tolerance)", t_mesh_apex_fan(300, 0.01, true), false},
        {"open cone", t_mesh_apex_fan(400, 0.5, false), false},
        {"cone of 3", t_mesh_apex_fan(3, 1.0, true), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Classified c(k.mesh);
        c.set_class(MvPolygonClass::unclassified);
        std::vector<MvIslandAdjacency> links(c.total());
        for (uint32_t i = 0; i < c.total(); i++)
            links[i] = c.mesh->neighbour[i];
        mv_cone_vertices_mark(c.m(), c.records, links.data(), c.angles);
        for (uint32_t p = 0; p < c.count(); p++)
            ASSERT_EQ(c.records[p].polygon_class == MvPolygonClass::soft, k.marked) << p;
    }
}

} // namespace
