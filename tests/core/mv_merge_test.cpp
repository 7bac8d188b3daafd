// MERGE on small generated meshes. Each scene lays its islands out by hand
// (ids, classes, UVs, an island adjacency cut between islands), the way the
// stages before MERGE leave them, or lets SINGLE do it.
#include "core/mv_internal.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A core mesh with its records, measures and island adjacency, and the flood
// scratch in place.
struct Scene {
    TCoreMesh mesh;
    MvPolygon* polygons;
    double* lengths;
    double* areas;
    double* normals;
    std::vector<MvIslandAdjacency> adjacency;

    explicit Scene(const TMesh& source)
        : mesh(source), polygons(mv_polygon_records_alloc(mesh.get())),
          lengths(mv_corner_lengths(mesh.get())), areas(mv_polygon_areas(mesh.get(), lengths)),
          normals(mv_polygon_normals(mesh.get(), mesh->vertex)),
          adjacency(t_island_adjacency(mesh.get()))
    {
        mv_utility_scratch_init(mesh.get());
    }
    ~Scene()
    {
        mv_utility_scratch_free();
        c_mem_free(polygons, __FILE__, __LINE__);
        c_mem_free(lengths, __FILE__, __LINE__);
        c_mem_free(areas, __FILE__, __LINE__);
        c_mem_free(normals, __FILE__, __LINE__);
    }
    MvMesh* m() { return mesh.get(); }
    uint32_t total() { return mv_corner_total(m()); }
    uint32_t count() { return mv_polygon_count(m()); }
    double* uv(uint32_t corner)
    {
        return &polygons[mv_corner_polygon(m(), corner)].uv[2 * mv_corner_index(m(), corner)];
    }
    // The polygon in island with its positions' (x, y) turned by angle,
    // scaled and moved as its UVs.
    void lay(uint32_t polygon, int32_t island, MvPolygonClass polygon_class, double angle = 0,
             double scale = 1, double du = 0, double dv = 0)
    {
        MvPolygon& record = polygons[polygon];
        record.island = island;
        record.polygon_class = polygon_class;
        const uint32_t first = mv_polygon_first_corner(m(), polygon);
        const uint32_t corners = mv_polygon_corner_count(m(), polygon);
        const double c = std::cos(angle), s = std::sin(angle);
        for (uint32_t k = 0; k < corners; k++) {
            const double* x = mv_corner_position(m(), first + k);
            record.uv[2 * k] = scale * (c * x[0] - s * x[1]) + du;
            record.uv[2 * k + 1] = scale * (s * x[0] + c * x[1]) + dv;
        }
        if (corners == 3)
            fourth(polygon);
    }
    void set_uv(uint32_t polygon, std::vector<double> uv)
    {
        std::copy(uv.begin(), uv.end(), polygons[polygon].uv);
        if (uv.size() == 6)
            fourth(polygon);
    }
    void fourth(uint32_t polygon)
    {
        double* uv = polygons[polygon].uv;
        uv[6] = 0.5 * (uv[0] + uv[4]);
        uv[7] = 0.5 * (uv[1] + uv[5]);
    }
    // Every link between two islands cut, as the stages leave them.
    void cut_between_islands()
    {
        for (uint32_t c = 0; c < total(); c++) {
            const uint32_t o = adjacency[c];
            if (o != MV_LINK_OPEN && polygons[mv_corner_polygon(m(), c)].island !=
                                         polygons[mv_corner_polygon(m(), o)].island)
                adjacency[c] = MV_LINK_OPEN;
        }
    }
    // The corner of polygon p whose edge p shares with polygon n.
    uint32_t shared(uint32_t p, uint32_t n)
    {
        const uint32_t first = mv_polygon_first_corner(m(), p);
        for (uint32_t c = first; c < first + mv_polygon_corner_count(m(), p); c++)
            if (m()->neighbour[c] != MV_LINK_OPEN && mv_corner_polygon(m(), m()->neighbour[c]) == n)
                return c;
        ADD_FAILURE() << "polygons " << p << " and " << n << " share no edge";
        return 0;
    }
    void merge() { mv_merge(m(), polygons, areas, lengths, normals, adjacency.data()); }
    std::string validate()
    {
        int32_t largest = 0;
        for (uint32_t p = 0; p < count(); p++)
            largest = std::max(largest, polygons[p].island);
        testing::internal::CaptureStdout();
        mv_validate(m(), polygons, nullptr, (uint32_t)largest + 1, adjacency.data(),
                    (uint32_t)MvStage::merge);
        return testing::internal::GetCapturedStdout();
    }
    std::set<int32_t> islands()
    {
        std::set<int32_t> ids;
        for (uint32_t p = 0; p < count(); p++)
            ids.insert(polygons[p].island);
        return ids;
    }
};

// MERGE's join state for one scene: its own records and scratch.
struct Joiner {
    std::vector<MvMergeFlag> flags;
    std::vector<MvOutlineNode> nodes;
    std::vector<uint32_t> moved, stitched;
    std::vector<MvPolygon> saved;
    std::vector<uint8_t> marks;
    MvIsland* records;
    MvMergeJoin join;

    explicit Joiner(Scene& s)
        : flags(s.total(), MvMergeFlag::candidate), nodes(s.total()), moved(s.count()),
          stitched(s.total()), saved(s.count()), marks(s.count(), 0)
    {
        uint32_t island_count = 0;
        records = mv_island_records_build(s.m(), s.polygons, s.areas, &island_count,
                                          s.adjacency.data());
        join = {records,      island_count, nodes.data(), s.total(),     flags.data(),
                moved.data(), saved.data(), marks.data(), stitched.data(), nullptr};
    }
    ~Joiner() { c_mem_free(records, __FILE__, __LINE__); }
    bool attach(Scene& s, uint32_t corner, MvPolygonClass polygon_class)
    {
        return mv_merge_attach(s.m(), s.polygons, s.adjacency.data(), &join, corner,
                               polygon_class);
    }
};

bool same_record(const MvPolygon& a, const MvPolygon& b)
{
    return std::memcmp(&a, &b, sizeof(MvPolygon)) == 0;
}

// Every placed polygon usable and counter-clockwise, every link mutual,
// inside one island and between two copies of an edge that coincide.
void expect_sound(Scene& s)
{
    for (uint32_t p = 0; p < s.count(); p++) {
        SCOPED_TRACE(p);
        for (double x : s.polygons[p].uv)
            EXPECT_TRUE(std::isfinite(x));
        EXPECT_EQ(mv_polygon2d_is_invalid(s.polygons[p].uv, mv_polygon_is_quad(s.m(), p)), 0);
    }
    for (uint32_t c = 0; c < s.total(); c++) {
        const uint32_t o = s.adjacency[c];
        if (o == MV_LINK_OPEN)
            continue;
        ASSERT_EQ((uint32_t)s.adjacency[o], c);
        EXPECT_EQ(s.polygons[mv_corner_polygon(s.m(), c)].island,
                  s.polygons[mv_corner_polygon(s.m(), o)].island);
        EXPECT_TRUE(mv_uv_edge_matches(s.m(), s.polygons, c, 1e-9)) << c;
    }
}

// The same after a whole MERGE run, and the validator finds nothing.
void expect_stage_sound(Scene& s)
{
    expect_sound(s);
    EXPECT_EQ(s.validate(), "");
}

// The triangles of the polygons of one island whose interiors overlap (the
// separating-axis test; touching does not count).
bool triangles_overlap(const double* a, const double* b)
{
    const double* tri[2] = {a, b};
    for (const double* t : tri)
        for (int e = 0; e < 3; e++) {
            const double* p = t + 2 * e;
            const double* q = t + 2 * ((e + 1) % 3);
            const double nx = p[1] - q[1], ny = q[0] - p[0];
            const double len = std::sqrt(nx * nx + ny * ny);
            if (len == 0)
                continue;
            double a0 = 1e300, a1 = -1e300, b0 = 1e300, b1 = -1e300;
            for (int k = 0; k < 3; k++) {
                a0 = std::min(a0, a[2 * k] * nx + a[2 * k + 1] * ny);
                a1 = std::max(a1, a[2 * k] * nx + a[2 * k + 1] * ny);
                b0 = std::min(b0, b[2 * k] * nx + b[2 * k + 1] * ny);
                b1 = std::max(b1, b[2 * k] * nx + b[2 * k + 1] * ny);
            }
            if (std::min(a1, b1) - std::max(a0, b0) <= 1e-9 * len)
                return false;
        }
    return true;
}

uint32_t overlapping_pairs(Scene& s)
{
    std::vector<std::vector<double>> tris;
    std::vector<int32_t> owner;
    for (uint32_t p = 0; p < s.count(); p++) {
        const double* uv = s.polygons[p].uv;
        tris.push_back({uv[0], uv[1], uv[2], uv[3], uv[4], uv[5]});
        owner.push_back((int32_t)p);
        if (mv_polygon_is_quad(s.m(), p)) {
            tris.push_back({uv[0], uv[1], uv[4], uv[5], uv[6], uv[7]});
            owner.push_back((int32_t)p);
        }
    }
    uint32_t pairs = 0;
    for (size_t i = 0; i < tris.size(); i++)
        for (size_t j = i + 1; j < tris.size(); j++)
            if (owner[i] != owner[j] &&
                s.polygons[owner[i]].island == s.polygons[owner[j]].island &&
                triangles_overlap(tris[i].data(), tris[j].data()))
                pairs++;
    return pairs;
}

// Island outlines that cross themselves (segments that are not neighbours in
// the ring and cross).
uint32_t self_crossing_outlines(Scene& s)
{
    std::set<int32_t> done;
    std::vector<MvOutlineNode> nodes(s.total());
    uint32_t crossing = 0;
    for (uint32_t c = 0; c < s.total(); c++) {
        const int32_t island = s.polygons[mv_corner_polygon(s.m(), c)].island;
        if (s.adjacency[c] != MV_LINK_OPEN || done.count(island))
            continue;
        done.insert(island);
        const uint32_t n = mv_island_outline_build(s.m(), s.polygons, nodes.data(), s.total(), c,
                                                   s.adjacency.data());
        bool crosses = false;
        for (uint32_t i = 0; i < n; i++)
            for (uint32_t j = i + 2; j < n; j++) {
                if (i == 0 && j == n - 1)
                    continue;
                const double a[2] = {nodes[i].u, nodes[i].v};
                const double b[2] = {nodes[i].next->u, nodes[i].next->v};
                const double p[2] = {nodes[j].u, nodes[j].v};
                const double q[2] = {nodes[j].next->u, nodes[j].next->v};
                crosses = crosses || c_segments_cross2d(a, b, p, q) != 0;
            }
        crossing += crosses ? 1 : 0;
    }
    return crossing;
}

// ---------------------------------------------------------------------------
// Joining islands across an edge

// Two unit quads side by side: polygon 0 in island 2 at its positions, polygon 1
// in island 3 laid out by the given similarity.
struct Pair : Scene {
    uint32_t c, o;
    Pair(MvPolygonClass polygon_class, double angle, double scale, double du, double dv,
         MvPolygonClass other_class)
        : Scene(t_mesh_grid(2, 1))
    {
        lay(0, 2, polygon_class);
        lay(1, 3, other_class, angle, scale, du, dv);
        cut_between_islands();
        c = shared(0, 1);
        o = m()->neighbour[c];
    }
    Pair(MvPolygonClass polygon_class, double angle, double scale, double du, double dv)
        : Pair(polygon_class, angle, scale, du, dv, polygon_class)
    {
    }
};

TEST(MvMergeJoin, EdgeCopiesWithinAFactorTwoJoin)
{
    struct Case {
        const char* name;
        double scale;
        bool joined;
    };
    const Case cases[] = {{"2.5 times longer", 2.5, false},
                          {"twice as long", 2.0, true},
                          {"half as long", 0.5, true},
                          {"0.4 times as long", 0.4, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Exact UVs: the bound itself is met exactly.
        Pair s(MvPolygonClass::single, 0.0, k.scale, 5, 5);
        const MvPolygon before = s.polygons[1];
        Joiner j(s);
        EXPECT_EQ(j.attach(s, s.c, MvPolygonClass::merged), k.joined);
        if (k.joined) {
            EXPECT_EQ(s.polygons[1].island, 2);
        } else {
            EXPECT_TRUE(same_record(s.polygons[1], before));
            EXPECT_EQ(j.flags[s.c], MvMergeFlag::none);
            EXPECT_EQ(j.flags[s.o], MvMergeFlag::none);
            EXPECT_EQ((uint32_t)s.adjacency[s.c], MV_LINK_OPEN);
        }
    }
}

TEST(MvMergeJoin, QuadLandsOnItsNeighboursEdgeAndIsStitched)
{
    Pair s(MvPolygonClass::single, 0.7, 1.3, 3, -2);
    Joiner j(s);
    ASSERT_TRUE(j.attach(s, s.c, MvPolygonClass::merged));
    // Polygon 0 lies at its positions, so the moved quad comes back to its own.
    for (uint32_t k = 0; k < 4; k++) {
        const double* x = mv_corner_position(s.m(), 4 + k);
        EXPECT_NEAR(s.polygons[1].uv[2 * k], x[0], 1e-12);
        EXPECT_NEAR(s.polygons[1].uv[2 * k + 1], x[1], 1e-12);
    }
    EXPECT_EQ(s.polygons[1].island, 2);
    EXPECT_EQ(s.polygons[1].polygon_class, MvPolygonClass::merged);
    EXPECT_EQ(s.polygons[0].polygon_class, MvPolygonClass::single);
    EXPECT_EQ((uint32_t)s.adjacency[s.c], s.o);
    EXPECT_EQ((uint32_t)s.adjacency[s.o], s.c);
    EXPECT_EQ(j.flags[s.c], MvMergeFlag::none);
    expect_sound(s);
    // The receiving record takes the moved quad's box and area; the moved
    // island's record is spent.
    EXPECT_NEAR(j.records[2].size_u, 2.0, 1e-12);
    EXPECT_NEAR(j.records[2].polygon_area, 2.0, 1e-12);
    EXPECT_FALSE(j.records[3].valid);
}

TEST(MvMergeJoin, SecondEdgeIsStitchedWithinAFifthOfItsLength)
{
    // A 2 x 2 grid: quads 0, 1 and 2 are one island at their positions; quad
    // 3, alone, is joined across its bottom edge onto quad 1. Its top left
    // UV corner is pulled right by gap, so that its left edge, which it
    // shares with quad 2, ends that far from quad 2's copy. That edge is
    // stitched too when the gap is within 0.2 times its UV length
    // (sqrt(1 + gap^2)): up to a gap of 0.204. Stitched, both copies of the
    // vertex meet halfway. Mirrored, quad 2 is the one joined (onto quad 0)
    // and its top right corner is pulled left: the moved copy is then the
    // other end of the stitched edge.
    struct Case {
        const char* name;
        double gap;
        bool stitched;
        bool mirrored;
    };
    const Case cases[] = {{"gap 0.19", 0.19, true, false},
                          {"gap 0.22", 0.22, false, false},
                          {"mirrored, gap 0.19", 0.19, true, true},
                          {"mirrored, gap 0.22", 0.22, false, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const uint32_t moved = k.mirrored ? 2 : 3, other = k.mirrored ? 3 : 2;
        const uint32_t below = k.mirrored ? 0 : 1;
        // The corners of the moved quad and of the other one at the top
        // middle vertex (1, 2).
        const uint32_t moved_corner = k.mirrored ? 2 : 3, other_corner = k.mirrored ? 3 : 2;
        const double pull = k.mirrored ? -k.gap : k.gap;
        Scene s(t_mesh_grid(2, 2));
        for (uint32_t p = 0; p < 4; p++)
            if (p != moved)
                s.lay(p, 2, MvPolygonClass::single);
        s.lay(moved, 3, MvPolygonClass::single, 0, 1, 5, 5);
        s.polygons[moved].uv[2 * moved_corner] += pull;
        s.cut_between_islands();
        const uint32_t side = s.shared(moved, other);
        Joiner j(s);
        ASSERT_TRUE(j.attach(s, s.shared(below, moved), MvPolygonClass::merged));
        EXPECT_EQ(s.polygons[moved].island, 2);
        EXPECT_EQ((uint32_t)s.adjacency[side], k.stitched ? s.shared(other, moved) : MV_LINK_OPEN);
        if (k.stitched) {
            for (uint32_t p : {moved, other}) {
                const uint32_t corner = p == moved ? moved_corner : other_corner;
                EXPECT_NEAR(s.polygons[p].uv[2 * corner], 1 + pull / 2, 1e-9) << p;
                EXPECT_NEAR(s.polygons[p].uv[2 * corner + 1], 2, 1e-9) << p;
            }
        }
        expect_sound(s);
    }
}

TEST(MvMergeJoin, TransformsWithoutFiniteValuesMoveNothing)
{
    const double inf = INFINITY, nan = NAN;
    const std::vector<double> unit = {0, 0, 1, 0, 1, 1, 0, 1};
    struct Case {
        const char* name;
        std::vector<double> uv;    // polygon 0's UVs; its corners 1 -> 2 are the shared edge
        std::vector<double> other; // polygon 1's; its corners 3 -> 0
    };
    const Case cases[] = {
        {"edge copy of no length", unit, {4, 4, 5, 4, 5, 5, 4, 4}},
        {"infinite corner", unit, {inf, 0, 2, 0, 2, 1, 1, 1}},
        {"corner not a number", unit, {nan, 0, 2, 0, 2, 1, 1, 1}},
        {"edge longer than doubles reach", unit, {-1e308, 0, 2, 0, 2, 1, 1e308, 1}},
        // R = (1, 0) and T.u = 0, but T.v = 1e308 + 1e308.
        {"only the shift along v overflows",
         {0, 0, 0, 1e308, 1, 1e308, 0, 0},
         {0, -1e308, 5, 5, 5, 5, 1, -1e308}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Pair s(MvPolygonClass::single, 0, 1, 0, 0);
        s.set_uv(0, k.uv);
        s.set_uv(1, k.other);
        double t[2] = {7, 7}, r[2] = {7, 7};
        EXPECT_FALSE(mv_merge_edge_transform(s.m(), s.polygons, s.c, t, r));
        EXPECT_EQ(t[0], 7.0); // nothing to use is handed out
        const MvPolygon before = s.polygons[1];
        Joiner j(s);
        EXPECT_FALSE(j.attach(s, s.c, MvPolygonClass::merged));
        EXPECT_TRUE(same_record(s.polygons[1], before));
        EXPECT_EQ(j.flags[s.c], MvMergeFlag::none);
        EXPECT_EQ(j.flags[s.o], MvMergeFlag::none);
    }
}

TEST(MvMergeJoin, JoinThatCannotBeStitchedIsTakenBack)
{
    // Polygon 1 is a bow tie (its edges 0-1 and 2-3 cross) that lies beside
    // polygon 0 without crossing it once moved; no edge between the two can
    // then be stitched, and an island joined only in name would fall apart.
    Pair s(MvPolygonClass::single, 0, 1, 0, 0);
    const double bow[8] = {1, 0, 2, 1, 2, 0, 1, 1};
    const double c = std::cos(0.4), sn = std::sin(0.4);
    std::vector<double> turned(8);
    for (int k = 0; k < 4; k++) {
        turned[2 * k] = c * bow[2 * k] - sn * bow[2 * k + 1] + 3;
        turned[2 * k + 1] = sn * bow[2 * k] + c * bow[2 * k + 1] + 1;
    }
    s.set_uv(1, turned);
    const MvPolygon before = s.polygons[1];
    const std::vector<MvIslandAdjacency> links = s.adjacency;
    Joiner j(s);
    EXPECT_FALSE(j.attach(s, s.c, MvPolygonClass::merged));
    EXPECT_TRUE(same_record(s.polygons[1], before));
    EXPECT_EQ(t_link_values(s.adjacency), t_link_values(links));
    EXPECT_EQ(j.flags[s.c], MvMergeFlag::none);
    EXPECT_EQ(std::count(j.marks.begin(), j.marks.end(), 1), 0);
}

TEST(MvMergeJoin, MoveStopsAtThePairWhoseImageIsNotFinite)
{
    Pair s(MvPolygonClass::single, 0, 1, 0, 0);
    s.polygons[1].uv[2] = 1e308; // pair 1 doubled overflows
    const MvPolygon before = s.polygons[1];
    MvMergeMove move = {{1, 0}, {2, 0}, 3, 2, MvPolygonClass::merged, nullptr, nullptr,
                        nullptr, 0, 0};
    EXPECT_TRUE(mv_merge_island_move_callback(s.m(), s.polygons, 0, 1, 0, &move));
    EXPECT_EQ(s.polygons[1].uv[0], 2 * before.uv[0] + 1);
    EXPECT_EQ(s.polygons[1].uv[1], 2 * before.uv[1]);
    for (int k = 2; k < 8; k++)
        EXPECT_EQ(s.polygons[1].uv[k], before.uv[k]);
    EXPECT_EQ(s.polygons[1].island, 2);
    EXPECT_EQ(s.polygons[1].polygon_class, MvPolygonClass::merged);
    // A polygon of another island is refused and left alone.
    const MvPolygon other = s.polygons[0];
    EXPECT_FALSE(mv_merge_island_move_callback(s.m(), s.polygons, 0, 0, 0, &move));
    EXPECT_TRUE(same_record(s.polygons[0], other));
}

TEST(MvMergeJoin, IdsThatAreNoIslandNeverJoin)
{
    for (int32_t id : {MV_ISLAND_NONE, MV_ISLAND_CLONE}) {
        SCOPED_TRACE(id);
        Pair s(MvPolygonClass::single, 0.2, 1, 4, 0);
        s.polygons[1].island = id;
        double key = 0;
        EXPECT_EQ(mv_merge_edge_candidate(s.m(), s.polygons, s.normals, s.lengths, s.c, &key),
                  MvMergeFlag::none);
        EXPECT_EQ(key, -1.0);
        const MvPolygon before = s.polygons[1];
        Joiner j(s);
        EXPECT_FALSE(j.attach(s, s.c, MvPolygonClass::merged));
        EXPECT_FALSE(j.attach(s, s.o, MvPolygonClass::merged));
        EXPECT_TRUE(same_record(s.polygons[1], before));
    }
    Pair s(MvPolygonClass::single, 0.2, 1, 4, 0);
    double key = 0;
    EXPECT_EQ(mv_merge_edge_candidate(s.m(), s.polygons, s.normals, s.lengths, s.c, &key),
              MvMergeFlag::candidate);
    EXPECT_EQ(key, 1.0);
}

// 2 x 2 quads: 0 and 2 (the left column) are one island, 1 has just been moved
// into it with its copy of the centre vertex 0.3 too high; 3 is elsewhere.
// Quad 2's corner after the centre lies so close that the midpoint would turn
// it clockwise.
struct Folding : Scene {
    uint32_t c;
    Folding() : Scene(t_mesh_grid(2, 2))
    {
        lay(0, 2, MvPolygonClass::merged);
        set_uv(2, {0, 1, 1, 1, 1.5, 1.1, 0, 2});
        polygons[2].island = 2;
        set_uv(1, {1, 0, 2, 0, 2, 1, 1, 1.3});
        polygons[1].island = 2;
        lay(3, 4, MvPolygonClass::single, 0, 1, 9, 9);
        cut_between_islands();
        adjacency[shared(1, 0)] = MV_LINK_OPEN; // the edge to stitch
        adjacency[shared(0, 1)] = MV_LINK_OPEN;
        c = shared(0, 1);
    }
};

TEST(MvMergeJoin, StitchRetriesWithTheOldUvWhereTheMidpointFolds)
{
    Folding s;
    const MvPolygon quad2 = s.polygons[2];
    ASSERT_TRUE(mv_merge_stitch_edge(s.m(), s.polygons, s.adjacency.data(), s.c));
    // The centre stays where quad 2 has it; quad 1's copy comes to it.
    EXPECT_TRUE(same_record(s.polygons[2], quad2));
    EXPECT_EQ(s.polygons[1].uv[6], 1.0);
    EXPECT_EQ(s.polygons[1].uv[7], 1.0);
    EXPECT_EQ((uint32_t)s.adjacency[s.c], s.m()->neighbour[s.c]);
    expect_sound(s);
}

TEST(MvMergeJoin, VertexTestCoversTheFarSideOfTheEdge)
{
    Folding s;
    // Quad 2 lies round the centre on the far side of quad 1's edge: moving
    // the centre through quad 1's corner must ask it too.
    const uint32_t o = s.m()->neighbour[s.c];
    double point[2] = {1.0, 1.15};
    EXPECT_FALSE(mv_merge_loop_test(s.m(), s.polygons, s.adjacency.data(), o, point));
    EXPECT_EQ(point[0], 1.0);
    EXPECT_EQ(point[1], 1.0); // quad 2's own copy
    EXPECT_TRUE(mv_merge_loop_test(s.m(), s.polygons, s.adjacency.data(), o, point));
}

// A fan of six triangles round one vertex: 0 to 4 are one island laid out
// with spread wedge angles (together with triangle 5's own 60 degrees they
// make 2 pi + spread), triangle 5 is an island of its own, turned and scaled.
struct Fan : Scene {
    uint32_t c;
    explicit Fan(double spread) : Scene(t_mesh_triangle_fan(6))
    {
        const double wedge = (5 * kPi / 3 + spread) / 5;
        for (uint32_t j = 0; j < 5; j++) {
            const double a = j * wedge, b = (j + 1) * wedge;
            set_uv(j, {0, 0, std::cos(a), std::sin(a), std::cos(b), std::sin(b)});
            polygons[j].island = 2;
            polygons[j].polygon_class = MvPolygonClass::single;
        }
        lay(5, 3, MvPolygonClass::single, 0.9, 0.8, 4, 1);
        cut_between_islands();
        c = shared(4, 5);
    }
};

TEST(MvMergeJoin, IslandsMeetingAtAVertexJoinWhenTheirWedgesFit)
{
    struct Case {
        const char* name;
        double spread;
        bool joined;
    };
    const Case cases[] = {{"wedges fill the full turn", 0.0, true},
                          {"a gap is left", -0.3, true},
                          {"wedges overlap by 0.3", 0.3, false},
                          {"wedges overlap by 0.001", 0.001, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fan s(k.spread);
        const MvPolygon before = s.polygons[5];
        Joiner j(s);
        EXPECT_EQ(j.attach(s, s.c, MvPolygonClass::single), k.joined);
        if (!k.joined) {
            EXPECT_TRUE(same_record(s.polygons[5], before));
            continue;
        }
        EXPECT_EQ(s.polygons[5].island, 2);
        // Both edges it shares with the island are stitched when they meet.
        const uint32_t first = s.shared(5, 0);
        EXPECT_EQ((uint32_t)s.adjacency[s.m()->neighbour[s.c]], s.c);
        EXPECT_EQ(s.adjacency[first] != MV_LINK_OPEN, k.spread == 0.0);
        expect_sound(s);
        EXPECT_EQ(overlapping_pairs(s), 0u);
    }
}

TEST(MvMergeJoin, OverlapAwayFromTheJoinedEdgeIsRefused)
{
    // The four quads round an open tube laid out as sectors of a ring, each
    // spanning the same angle: 0 to 2 are one island, 3 is its own, turned.
    // Joined after sector 2, sector 3 ends at sector 0's first vertices but
    // at other points: beyond a full turn its outline crosses sector 0's
    // border beside those vertices.
    struct Case {
        const char* name;
        double degrees;
        bool joined;
    };
    const Case cases[] = {{"sectors leave a gap", 85, true}, {"sectors overlap", 100, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Scene s(t_mesh_cylinder(4, 1, false));
        const double a = k.degrees * kPi / 180;
        for (uint32_t j = 0; j < 4; j++) {
            const double t0 = j * a + (j == 3 ? 1.0 : 0.0), t1 = t0 + a;
            const double d = j == 3 ? 5.0 : 0.0;
            // The bottom ring outside, so that the sectors run counter-clockwise.
            s.set_uv(j, {2 * std::cos(t0) + d, 2 * std::sin(t0) + d, 2 * std::cos(t1) + d,
                         2 * std::sin(t1) + d, std::cos(t1) + d, std::sin(t1) + d,
                         std::cos(t0) + d, std::sin(t0) + d});
            s.polygons[j].island = j == 3 ? 3 : 2;
            s.polygons[j].polygon_class = MvPolygonClass::single;
        }
        s.cut_between_islands();
        const MvPolygon before = s.polygons[3];
        Joiner j(s);
        EXPECT_EQ(j.attach(s, s.shared(2, 3), MvPolygonClass::single), k.joined);
        if (k.joined) {
            expect_sound(s);
            EXPECT_EQ(overlapping_pairs(s), 0u);
        } else {
            EXPECT_TRUE(same_record(s.polygons[3], before));
        }
    }
}

// ---------------------------------------------------------------------------
// The border index answers as the walk does

// A small deterministic generator, so that every run sees the same cases.
struct Random {
    uint64_t state;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (uint32_t)(state >> 11);
    }
    uint32_t below(uint32_t n) { return next() % n; }
    double between(double a, double b) { return a + (b - a) * (next() % 1000001) / 1000000.0; }
};

TEST(MvMergeBorderIndex, AnswersAsTheWalkOnRandomOutlines)
{
    // A 10 x 10 grid laid at its positions: island 2 round three one-quad
    // holes (islands 3, 4, 5) and beside a column of island 6. Outlines of
    // points on the half-unit lattice (collinear with border edges, through
    // their ends), at border corners with their own vertex (touching ends),
    // a hair beside them (within and beyond the tolerance), anywhere, and
    // round a hole only (crossing an inner loop of the island, not the loop
    // through the corner asked about).
    Scene s(t_mesh_grid(10, 10));
    const uint32_t holes[] = {33, 36, 66};
    for (uint32_t p = 0; p < s.count(); p++) {
        int32_t island = p % 10 == 9 ? 6 : 2;
        for (uint32_t h = 0; h < 3; h++)
            if (p == holes[h])
                island = 3 + (int32_t)h;
        s.lay(p, island, MvPolygonClass::plane);
    }
    s.cut_between_islands();
    MvMergeBorderIndex* index =
        mv_merge_border_index_build(s.m(), s.polygons, s.adjacency.data());
    ASSERT_NE(index, nullptr);
    Random random{12345};
    std::vector<uint32_t> open;
    auto collect = [&]() {
        open.clear();
        for (uint32_t c = 0; c < s.total(); c++)
            if (s.adjacency[c] == MV_LINK_OPEN)
                open.push_back(c);
    };
    collect();
    uint32_t crossing = 0, clear = 0, inner_only = 0;
    std::vector<MvOutlineNode> nodes(8);
    for (uint32_t round = 0; round < 4; round++) {
        for (uint32_t q = 0; q < 1500; q++) {
            const uint32_t corner = open[random.below((uint32_t)open.size())];
            const uint32_t count = 3 + random.below(6);
            const uint32_t mode = random.below(6);
            const uint32_t hole = holes[random.below(3)];
            for (uint32_t k = 0; k < count; k++) {
                MvOutlineNode& n = nodes[k];
                n.corner = random.below(s.total());
                const uint32_t kind = mode == 5 ? 5 : random.below(5);
                if (kind == 0) {
                    n.u = 0.5 * ((int)random.below(25) - 2);
                    n.v = 0.5 * ((int)random.below(25) - 2);
                } else if (kind <= 3) {
                    n.corner = open[random.below((uint32_t)open.size())];
                    n.u = s.uv(n.corner)[0];
                    n.v = s.uv(n.corner)[1];
                    const double hair = kind == 2 ? 1e-9 : kind == 3 ? 1e-6 : 0.0;
                    n.u += hair * ((int)random.below(3) - 1);
                    n.v += hair * ((int)random.below(3) - 1);
                } else if (kind == 4) {
                    n.u = random.between(-1.5, 11.5);
                    n.v = random.between(-1.5, 11.5);
                } else {
                    n.u = hole % 10 + random.between(-0.6, 1.6);
                    n.v = hole / 10 + random.between(-0.6, 1.6);
                }
            }
            const bool walk = mv_merge_border_crosses_outline(s.m(), s.polygons,
                                                              s.adjacency.data(), nodes.data(),
                                                              count, corner);
            const bool indexed = mv_merge_border_index_crosses(
                index, s.m(), s.polygons, s.adjacency.data(), nodes.data(), count, corner);
            ASSERT_EQ(walk, indexed) << "round " << round << " query " << q;
            crossing += walk ? 1 : 0;
            clear += walk ? 0 : 1;
            if (mode == 5 && !walk && s.polygons[mv_corner_polygon(s.m(), corner)].island == 2) {
                bool inner = false;
                for (uint32_t c : open)
                    inner = inner || mv_merge_border_crosses_outline(
                                         s.m(), s.polygons, s.adjacency.data(), nodes.data(),
                                         count, c);
                inner_only += inner ? 1 : 0;
            }
        }
        // Between rounds the islands change as joins change them: a few
        // polygons of island 2 are stretched or moved far (over many cells,
        // to negative cells, to UVs that are not finite), and a hole is
        // joined: its island becomes 2 and its edges are linked.
        for (uint32_t i = 0; i < 6; i++) {
            uint32_t p = random.below(s.count());
            if (s.polygons[p].island != 2)
                continue;
            const double stretch = round == 2 && i == 0 ? NAN : random.between(-3, 40);
            s.polygons[p].uv[2 * random.below(4)] = stretch;
            s.polygons[p].uv[2 * random.below(4) + 1] -= random.between(0, 30);
            mv_merge_border_index_add_polygon(index, s.m(), s.polygons, s.adjacency.data(), p);
        }
        const uint32_t hole = holes[round % 3];
        if (round < 3) {
            s.polygons[hole].island = 2;
            const uint32_t first = mv_polygon_first_corner(s.m(), hole);
            for (uint32_t c = first; c < first + 4; c++) {
                const uint32_t o = s.m()->neighbour[c];
                if (o != MV_LINK_OPEN && s.polygons[mv_corner_polygon(s.m(), o)].island == 2) {
                    s.adjacency[c] = o;
                    s.adjacency[o] = c;
                }
            }
        }
        collect();
    }
    EXPECT_GT(crossing, 500u);
    EXPECT_GT(clear, 500u);
    EXPECT_GT(inner_only, 10u);
    mv_merge_border_index_free(index);
}

TEST(MvMergeBorderIndex, LinksItCannotTrustGiveNoIndex)
{
    Scene s(t_mesh_grid(3, 1));
    for (uint32_t p = 0; p < 3; p++)
        s.lay(p, p == 2 ? 3 : 2, MvPolygonClass::plane);
    // Polygons 1 and 2 still linked across two islands.
    EXPECT_EQ(mv_merge_border_index_build(s.m(), s.polygons, s.adjacency.data()), nullptr);
    s.cut_between_islands();
    MvMergeBorderIndex* index = mv_merge_border_index_build(s.m(), s.polygons, s.adjacency.data());
    EXPECT_NE(index, nullptr);
    mv_merge_border_index_free(index);
    // A link that is not mutual.
    const uint32_t c = s.shared(0, 1);
    s.adjacency[s.m()->neighbour[c]] = MV_LINK_OPEN;
    EXPECT_EQ(mv_merge_border_index_build(s.m(), s.polygons, s.adjacency.data()), nullptr);
}

TEST(MvMergeBorderIndex, JoinsMatchThoseOfTheWalk)
{
    // Every polygon of a sphere its own single island, flattened on its own
    // at a random scale and turn: joining them in a random order moves,
    // stitches, refuses overlaps and takes joins back. With and without the
    // index every answer and every record must agree.
    TMesh sphere = t_mesh_uv_sphere(14, 9);
    Scene a(sphere), b(sphere);
    Random random{777};
    for (uint32_t p = 0; p < a.count(); p++) {
        const uint32_t first = mv_polygon_first_corner(a.m(), p);
        const uint32_t corners = mv_polygon_corner_count(a.m(), p);
        const double* x0 = mv_corner_position(a.m(), first);
        const double* x1 = mv_corner_position(a.m(), first + 1);
        const double* x2 = mv_corner_position(a.m(), first + 2);
        double ex[3], n[3], ey[3];
        for (int k = 0; k < 3; k++)
            ex[k] = x1[k] - x0[k];
        const double d2[3] = {x2[0] - x0[0], x2[1] - x0[1], x2[2] - x0[2]};
        n[0] = ex[1] * d2[2] - ex[2] * d2[1];
        n[1] = ex[2] * d2[0] - ex[0] * d2[2];
        n[2] = ex[0] * d2[1] - ex[1] * d2[0];
        ey[0] = n[1] * ex[2] - n[2] * ex[1];
        ey[1] = n[2] * ex[0] - n[0] * ex[2];
        ey[2] = n[0] * ex[1] - n[1] * ex[0];
        const double lx = std::sqrt(ex[0] * ex[0] + ex[1] * ex[1] + ex[2] * ex[2]);
        const double ly = std::sqrt(ey[0] * ey[0] + ey[1] * ey[1] + ey[2] * ey[2]);
        const double scale = random.between(0.8, 1.25), turn = random.between(0, 2 * kPi);
        const double du = random.between(-0.5, 0.5), dv = random.between(-0.5, 0.5);
        std::vector<double> uv;
        for (uint32_t k = 0; k < corners; k++) {
            const double* x = mv_corner_position(a.m(), first + k);
            const double d[3] = {x[0] - x0[0], x[1] - x0[1], x[2] - x0[2]};
            const double u = (d[0] * ex[0] + d[1] * ex[1] + d[2] * ex[2]) / lx * scale;
            const double v = (d[0] * ey[0] + d[1] * ey[1] + d[2] * ey[2]) / ly * scale;
            uv.push_back(std::cos(turn) * u - std::sin(turn) * v + du);
            uv.push_back(std::sin(turn) * u + std::cos(turn) * v + dv);
        }
        for (Scene* s : {&a, &b}) {
            s->set_uv(p, uv);
            s->polygons[p].island = 2 + (int32_t)p;
            s->polygons[p].polygon_class = MvPolygonClass::single;
        }
    }
    a.cut_between_islands();
    b.cut_between_islands();
    Joiner ja(a), jb(b);
    ja.join.border_index = mv_merge_border_index_build(a.m(), a.polygons, a.adjacency.data());
    ASSERT_NE(ja.join.border_index, nullptr);
    std::vector<uint32_t> order(a.total());
    for (uint32_t c = 0; c < a.total(); c++)
        order[c] = c;
    for (uint32_t i = a.total(); i > 1; i--)
        std::swap(order[i - 1], order[random.below(i)]);
    uint32_t joined = 0, refused = 0;
    for (uint32_t pass = 0; pass < 2; pass++)
        for (uint32_t c : order) {
            if (a.adjacency[c] != MV_LINK_OPEN)
                continue;
            const bool ra = ja.attach(a, c, MvPolygonClass::single);
            const bool rb = jb.attach(b, c, MvPolygonClass::single);
            ASSERT_EQ(ra, rb) << "corner " << c;
            joined += ra ? 1 : 0;
            refused += ra ? 0 : 1;
        }
    EXPECT_GT(joined, 20u);
    EXPECT_GT(refused, 20u);
    EXPECT_EQ(std::memcmp(a.polygons, b.polygons, sizeof(MvPolygon) * a.count()), 0);
    EXPECT_TRUE(a.adjacency == b.adjacency);
    mv_merge_border_index_free(ja.join.border_index);
}

// ---------------------------------------------------------------------------
// Straightening the shared border of two plane islands

// Two columns of three unit quads (x from 0 to 2, y from 0 to 3): the left
// column is island 2, the right one island 3, both planes; the right column
// is laid out at scale and moved.
struct Columns : Scene {
    std::vector<MvMergeVertexValue> values;
    explicit Columns(double right_scale, double du = 10)
        : Scene(t_mesh_grid(2, 3)), values(mesh->vertex_count, MvMergeVertexValue{-1.0, false})
    {
        for (uint32_t p = 0; p < 6; p++) {
            if (p % 2 == 0)
                lay(p, 2, MvPolygonClass::plane);
            else
                lay(p, 3, MvPolygonClass::plane, 0, right_scale, du, 0);
        }
        cut_between_islands();
    }
    double straighten(uint32_t corner)
    {
        return mv_merge_straighten_border(m(), lengths, polygons, adjacency.data(), corner,
                                          values.data());
    }
    bool values_clear()
    {
        for (const MvMergeVertexValue& v : values)
            if (v.mapped)
                return false;
        return true;
    }
};

TEST(MvMergeStraighten, StraightChainKeepsItsUvsAndGivesItsLength)
{
    // The right column at half scale: its values, in the left column's units,
    // go to it at half their length.
    for (double scale : {1.0, 0.5}) {
        SCOPED_TRACE(scale);
        Columns s(scale);
        const std::vector<MvPolygon> before(s.polygons, s.polygons + 6);
        const uint32_t first = s.shared(0, 1);
        EXPECT_DOUBLE_EQ(s.straighten(first), 3.0);
        for (uint32_t p = 0; p < 6; p++)
            for (int k = 0; k < 8; k++)
                EXPECT_NEAR(s.polygons[p].uv[k], before[p].uv[k], 1e-12) << p << " " << k;
        // The pair is handled from its smallest shared corner only.
        EXPECT_EQ(s.straighten(s.shared(2, 3)), -1.0);
        EXPECT_EQ(s.straighten(s.shared(4, 5)), -1.0);
        EXPECT_DOUBLE_EQ(s.straighten(s.shared(1, 0)), 3.0 * scale);
        EXPECT_TRUE(s.values_clear());
    }
}

TEST(MvMergeStraighten, ChainFarFromTheOriginIsMeasured)
{
    // Every point of the chain projects below -1e6 along its direction: the
    // chain's ends are found however far they lie.
    Columns s(1.0);
    for (uint32_t p = 0; p < 6; p++)
        for (int k = 1; k < 8; k += 2)
            s.polygons[p].uv[k] += 3e6;
    s.polygons[0].uv[4] = 1.1; // a bend to straighten
    s.polygons[2].uv[2] = 1.1;
    EXPECT_NEAR(s.straighten(s.shared(0, 1)), 3.0, 1e-6);
    EXPECT_NEAR(s.polygons[0].uv[4], 1.0, 1e-6);
    EXPECT_NEAR(s.polygons[0].uv[5], 3e6 + 1, 1e-6);
}

TEST(MvMergeStraighten, BentChainBecomesStraightOnBothSides)
{
    Columns s(0.5);
    // The left column's copy of the chain bends out at y = 1.
    s.polygons[0].uv[4] = 1.1;
    s.polygons[2].uv[2] = 1.1;
    EXPECT_GT(s.straighten(s.shared(0, 1)), 0.0);
    // Left copy on x = 1, right copy on its own line x = 10.5, and both keep
    // the middle vertex at the mean of where the two sides had it.
    EXPECT_NEAR(s.polygons[0].uv[4], 1.0, 1e-12);
    EXPECT_NEAR(s.polygons[2].uv[2], 1.0, 1e-12);
    EXPECT_NEAR(s.polygons[1].uv[6], 10.5, 1e-12);
    EXPECT_NEAR(s.polygons[3].uv[0], 10.5, 1e-12);
    const double left = s.polygons[0].uv[5] / 3.0;
    const double right = s.polygons[1].uv[7] / 1.5;
    EXPECT_NEAR(left, right, 1e-12);
    expect_sound(s);
}

TEST(MvMergeStraighten, OtherPairsGetTheirEdgeLength)
{
    struct Case {
        const char* name;
        MvPolygonClass right;
        uint32_t rows;
    };
    const Case cases[] = {{"one shared edge", MvPolygonClass::plane, 1},
                          {"plane next to a strip", MvPolygonClass::strip, 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Scene s(t_mesh_grid(2, k.rows));
        for (uint32_t p = 0; p < s.count(); p++)
            s.lay(p, 2 + (int32_t)(p % 2), p % 2 ? k.right : MvPolygonClass::plane, 0.0,
                  p % 2 ? 1.2 : 1.0);
        s.polygons[0].uv[4] = 1.05; // a bend the straightening would remove
        s.cut_between_islands();
        const std::vector<MvPolygon> before(s.polygons, s.polygons + s.count());
        std::vector<MvMergeVertexValue> values(s.m()->vertex_count, {-1.0, false});
        const uint32_t c = s.shared(0, 1);
        EXPECT_EQ(mv_merge_straighten_border(s.m(), s.lengths, s.polygons, s.adjacency.data(),
                                             c, values.data()),
                  s.lengths[c]);
        for (uint32_t p = 0; p < s.count(); p++)
            EXPECT_TRUE(same_record(s.polygons[p], before[p]));
    }
}

// A chain x = 1, y = 0 .. 2 with a bump at (1.2, 1): the left island made of
// triangles round the left vertices, the right one of two quads.
TMesh chain_mesh(bool left_quad)
{
    TMesh m;
    const uint32_t a0 = m.add_vertex(1, 0, 0), a1 = m.add_vertex(1.2, 1, 0),
                   a2 = m.add_vertex(1, 2, 0);
    const uint32_t r0 = m.add_vertex(2, 0, 0), r1 = m.add_vertex(2, 1, 0),
                   r2 = m.add_vertex(2, 2, 0);
    m.add_polygon({a0, r0, r1, a1});
    m.add_polygon({a1, r1, r2, a2});
    if (left_quad) {
        const uint32_t l = m.add_vertex(0, 1, 0);
        m.add_polygon({l, a0, a1, a2});
    } else {
        const uint32_t l0 = m.add_vertex(0, 0, 0), l1 = m.add_vertex(0, 1, 0),
                       l2 = m.add_vertex(0, 2, 0);
        m.add_polygon({l0, a0, a1});
        m.add_polygon({l0, a1, l1});
        m.add_polygon({l1, a1, a2});
        m.add_polygon({l1, a2, l2});
    }
    return m;
}

TEST(MvMergeStraighten, MovesThatWouldSpoilAPolygonAreRefused)
{
    struct Case {
        const char* name;
        bool left_quad;
    };
    // The triangles: the right copy is straight, the left one has its middle
    // vertex at (1.4, 1) and its vertex (0, 1) at (1.2, 1), so bringing the
    // middle vertex back towards x = 1 turns triangle (0,0) (1,1) (1.2,1)
    // clockwise. The quad: three of its corners would lie on one line.
    const Case cases[] = {{"a triangle would turn clockwise", false},
                          {"a quad holds three chain vertices", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Scene s(chain_mesh(k.left_quad));
        for (uint32_t p = 0; p < s.count(); p++)
            s.lay(p, p < 2 ? 3 : 2, MvPolygonClass::plane);
        if (!k.left_quad) {
            s.set_uv(0, {1, 0, 2, 0, 2, 1, 1, 1});
            s.set_uv(1, {1, 1, 2, 1, 2, 2, 1, 2});
            s.set_uv(2, {0, 0, 1, 0, 1.4, 1});
            s.set_uv(3, {0, 0, 1.4, 1, 1.2, 1});
            s.set_uv(4, {1.2, 1, 1.4, 1, 1, 2});
            s.set_uv(5, {1.2, 1, 1, 2, 0, 2});
        }
        s.cut_between_islands();
        for (uint32_t p = 0; p < s.count(); p++)
            ASSERT_EQ(mv_polygon2d_is_invalid(s.polygons[p].uv, p < 2 || k.left_quad), 0) << p;
        const std::vector<MvPolygon> before(s.polygons, s.polygons + s.count());
        std::vector<MvMergeVertexValue> values(s.m()->vertex_count, {-1.0, false});
        // Polygon 2 lies on the left of the chain's first edge, next to quad 0.
        EXPECT_EQ(mv_merge_straighten_border(s.m(), s.lengths, s.polygons, s.adjacency.data(),
                                             s.shared(0, 2), values.data()),
                  -1.0);
        for (uint32_t p = 0; p < s.count(); p++)
            EXPECT_TRUE(same_record(s.polygons[p], before[p])) << p;
        for (const MvMergeVertexValue& v : values)
            EXPECT_FALSE(v.mapped);
    }
}

TEST(MvMergeStraighten, EveryMappedVertexMovesWhateverItsValue)
{
    // Quad 0 of a 2 x 1 grid: vertices 0, 1, 4, 3.
    Scene s(t_mesh_grid(2, 1));
    std::vector<MvMergeVertexValue> values(s.m()->vertex_count, {-1.0, false});
    values[0] = {-2.0, true}; // before the line's start
    values[4] = {0.25, true};
    const MvMergeLine line = {{1, 1}, {0, 1}, 2.0};
    const double in[8] = {9, 9, 8, 8, 7, 7, 6, 6};
    double out[8];
    mv_merge_line_map_quad(s.m(), in, out, values.data(), 0, line);
    const double expected[8] = {1, -3, 8, 8, 1, 1.5, 6, 6};
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(out[k], expected[k]) << k;

    // A triangle keeps its fourth pair between its first and third.
    Scene t(t_mesh_two_triangles());
    std::vector<MvMergeVertexValue> tv(t.m()->vertex_count, {-1.0, false});
    tv[2] = {-1.0, true}; // the value the old marker took for "not mapped"
    mv_merge_line_map_triangle(t.m(), in, out, tv.data(), 0, line);
    EXPECT_EQ(out[4], 1.0);
    EXPECT_EQ(out[5], -1.0);
    EXPECT_EQ(out[6], 0.5 * (out[0] + out[4]));
    EXPECT_EQ(out[7], 0.5 * (out[1] + out[5]));
}

TEST(MvMergeStraighten, BrokenBorderLinksEndTheWalk)
{
    Columns s(1.0);
    // A link that turns round the vertex for ever: the corner after it
    // points back into its own polygon.
    const uint32_t c = s.shared(0, 1);
    const uint32_t d = mv_corner_next(s.m(), c);
    s.adjacency[d] = mv_corner_prev(s.m(), d);
    EXPECT_EQ(s.straighten(c), -1.0);
    EXPECT_TRUE(s.values_clear());
}

// ---------------------------------------------------------------------------
// Seams kept at crowded vertices

// n quads round one vertex, each its own island of the given class, laid out
// as kites whose angles at the centre add up to 2 pi + excess. The spokes
// rise by lift[j], so the surface bends along them.
struct Crowd : Scene {
    std::vector<MvMergeFlag> flags;
    Crowd(uint32_t n, double excess, const std::vector<double>& lift)
        : Scene(lifted_fan(n, lift)), flags(mv_corner_total(mesh.get()), MvMergeFlag::none)
    {
        const double wedge = (2 * kPi + excess) / n;
        for (uint32_t j = 0; j < n; j++) {
            const double a = j * wedge, b = (j + 1) * wedge;
            set_uv(j, {0, 0, std::cos(a), std::sin(a), 1.3 * std::cos(0.5 * (a + b)),
                       1.3 * std::sin(0.5 * (a + b)), std::cos(b), std::sin(b)});
            polygons[j].island = 2 + (int32_t)j;
            polygons[j].polygon_class = MvPolygonClass::plane;
        }
        cut_between_islands();
        for (uint32_t c = 0; c < total(); c++)
            if (m()->neighbour[c] != MV_LINK_OPEN)
                flags[c] = MvMergeFlag::candidate;
    }
    static TMesh lifted_fan(uint32_t n, const std::vector<double>& lift)
    {
        TMesh m = t_mesh_quad_fan(n);
        for (uint32_t j = 0; j < n && j < lift.size(); j++)
            m.pos[3 * (1 + 2 * j) + 2] = lift[j];
        return m;
    }
    void run()
    {
        std::vector<uint32_t> list(count());
        for (uint32_t p = 0; p < count(); p++)
            list[p] = p;
        mv_merge_vertices(m(), polygons, list.data(), count(), normals, flags.data());
    }
    // The corner of quad j on the spoke it shares with quad j - 1 (its
    // corner 0, from the centre out).
    uint32_t spoke(uint32_t j) { return 4 * j; }
};

TEST(MvMergeCrowded, FlatInteriorVertexIsNeverCrowded)
{
    Scene s(t_mesh_grid(2, 2));
    for (uint32_t p = 0; p < 4; p++)
        s.lay(p, 2, MvPolygonClass::plane);
    std::vector<uint32_t> changes(MV_MERGE_FAN_CHANGES);
    std::vector<uint8_t> marks(s.total(), 0);
    std::vector<double> angles(s.total());
    for (uint32_t c = 0; c < s.total(); c++)
        angles[c] = mv_corner_angle_uv(s.m(), s.polygons, c);
    // Quad 0's corner 2 is the centre (1, 1).
    EXPECT_EQ(mv_merge_vertex_fan(s.m(), s.polygons, changes.data(), 2, marks.data(),
                                  angles.data()),
              0u);
    EXPECT_EQ(marks[2], 1);

    // Four islands round it, still flat: no flag is touched.
    Crowd flat(4, 0.0, {});
    flat.run();
    for (uint32_t c = 0; c < flat.total(); c++)
        EXPECT_EQ(flat.flags[c], flat.m()->neighbour[c] != MV_LINK_OPEN
                                     ? MvMergeFlag::candidate
                                     : MvMergeFlag::none);
}

TEST(MvMergeCrowded, StrongestBordersOfTheMajoritySignStaySeams)
{
    // Spoke 0 sinks most and spokes 1 and 2 less: the surface bends up along
    // spokes 1, 2 and 3 (3 and 1 most strongly) and down along spoke 0.
    const std::vector<double> lift = {-0.6, -0.3, -0.3, 0.0};
    Crowd s(4, 0.2, lift);
    std::vector<double> weight(4);
    for (uint32_t j = 0; j < 4; j++)
        weight[j] = mv_edge_dihedral_sign(s.m(), s.m()->neighbour, s.normals, s.spoke(j));
    // The geometry the case relies on.
    ASSERT_LT(weight[0], 0.0);
    ASSERT_GT(weight[3], weight[1]);
    ASSERT_GT(weight[1], 1.2 * weight[2]);
    ASSERT_GT(weight[2], 0.0);
    s.run();
    const bool cleared[4] = {false, true, false, true};
    for (uint32_t j = 0; j < 4; j++) {
        SCOPED_TRACE(j);
        const uint32_t c = s.spoke(j), o = s.m()->neighbour[c];
        const MvMergeFlag kept = cleared[j] ? MvMergeFlag::none : MvMergeFlag::candidate;
        EXPECT_EQ(s.flags[c], kept);
        EXPECT_EQ(s.flags[o], kept);
    }

    // Below the crowding bound nothing is cleared.
    Crowd calm(4, 0.1, lift);
    calm.run();
    for (uint32_t j = 0; j < 4; j++)
        EXPECT_EQ(calm.flags[calm.spoke(j)], MvMergeFlag::candidate);
}

TEST(MvMergeCrowded, FanWalkIsBounded)
{
    // 300 islands round one vertex list at most 256 changes (whose wedges
    // alone already pass the bound).
    Crowd big(300, 1.3, {});
    std::vector<uint32_t> changes(MV_MERGE_FAN_CHANGES);
    std::vector<uint8_t> marks(big.total(), 0);
    std::vector<double> angles(big.total());
    for (uint32_t c = 0; c < big.total(); c++)
        angles[c] = mv_corner_angle_uv(big.m(), big.polygons, c);
    // Quad 299's corner 0: the walk turns through 298, 297, ...
    EXPECT_EQ(mv_merge_vertex_fan(big.m(), big.polygons, changes.data(), big.spoke(299),
                                  marks.data(), angles.data()),
              MV_MERGE_FAN_CHANGES);

    // Links that circle without coming back to the start end the walk.
    Crowd s(4, 0.2, {});
    MvNeighbour* links = s.m()->neighbour;
    links[mv_corner_prev(s.m(), s.spoke(1))] = s.spoke(2);
    links[mv_corner_prev(s.m(), s.spoke(2))] = s.spoke(2);
    std::vector<uint8_t> small_marks(s.total(), 0);
    std::vector<double> small_angles(s.total(), 1.0);
    mv_merge_vertex_fan(s.m(), s.polygons, changes.data(), s.spoke(1), small_marks.data(),
                        small_angles.data());
    EXPECT_EQ(small_marks[s.spoke(2)], 1);
}

// ---------------------------------------------------------------------------
// The stage

TEST(MvMerge, SplitQuadIsJoinedBack)
{
    // The unit square as triangles (0, 1, 2) and (0, 2, 3), their diagonal an
    // inner edge of one input polygon, laid out apart as two singles.
    Scene s(t_mesh_square_split());
    for (uint32_t c = 0; c < s.total(); c++)
        if (s.m()->neighbour[c] != MV_LINK_OPEN)
            s.m()->edge_flag[c] = MvEdgeFlag::split_inner;
    s.lay(0, 2, MvPolygonClass::single);
    s.lay(1, 3, MvPolygonClass::single, 1.0, 1.0, 3, 3);
    s.cut_between_islands();
    s.merge();
    EXPECT_EQ(s.polygons[0].island, s.polygons[1].island);
    EXPECT_EQ(s.polygons[0].polygon_class, MvPolygonClass::single);
    EXPECT_EQ(s.polygons[1].polygon_class, MvPolygonClass::single);
    for (uint32_t c = 0; c < s.total(); c++)
        EXPECT_EQ(s.adjacency[c], s.m()->neighbour[c]);
    expect_stage_sound(s);
}

TEST(MvMerge, QuarterTurnedRectanglesJoin)
{
    struct Case {
        const char* name;
        double angle;
        bool joined;
    };
    const Case cases[] = {{"a quarter turn", kPi / 2, true},
                          {"a half turn", kPi, true},
                          {"turned by 30 degrees", kPi / 6, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Four quads in a row: two rectangles of two quads each, the right
        // one laid out turned.
        Scene s(t_mesh_grid(4, 1));
        for (uint32_t p = 0; p < 4; p++)
            s.lay(p, p < 2 ? 2 : 3, MvPolygonClass::rectangle, p < 2 ? 0.0 : k.angle, 1.0,
                  p < 2 ? 0.0 : 9.0, 0.0);
        s.cut_between_islands();
        s.merge();
        for (uint32_t p : {2u, 3u}) {
            EXPECT_EQ(s.polygons[p].island == 2, k.joined);
            EXPECT_EQ(s.polygons[p].polygon_class,
                      k.joined ? MvPolygonClass::merged : MvPolygonClass::rectangle);
        }
        EXPECT_EQ(s.polygons[0].polygon_class, MvPolygonClass::rectangle);
        EXPECT_EQ(s.adjacency[s.shared(1, 2)] != MV_LINK_OPEN, k.joined);
        expect_stage_sound(s);
    }
}

TEST(MvMerge, PolygonsLeftAloneBecomeSinglesAndJoin)
{
    // Two one-quad planes meeting at no quarter turn: no pass before joins
    // them, but each has no link left, so both become singles and join.
    Pair s(MvPolygonClass::plane, 0.5, 1.0, 3, 3);
    s.merge();
    EXPECT_EQ(s.polygons[1].island, 2);
    EXPECT_EQ(s.polygons[0].polygon_class, MvPolygonClass::single);
    EXPECT_EQ(s.polygons[1].polygon_class, MvPolygonClass::single);
    expect_stage_sound(s);
}

TEST(MvMerge, PlanesWithABentSharedChainBecomeOneIsland)
{
    Columns s(1.0, 2.0);
    s.polygons[0].uv[4] = 1.1; // the left copy bends out at y = 1
    s.polygons[2].uv[2] = 1.1;
    s.merge();
    EXPECT_EQ(s.islands().size(), 1u);
    // Every edge of the chain is stitched.
    for (uint32_t p : {0u, 2u, 4u})
        EXPECT_NE((uint32_t)s.adjacency[s.shared(p, p + 1)], MV_LINK_OPEN);
    expect_stage_sound(s);
}

TEST(MvMerge, SinglesJoinWithoutOverlap)
{
    struct Case {
        const char* name;
        TMesh mesh;
    };
    const Case cases[] = {{"cube", t_mesh_cube()},
                          {"sphere", t_mesh_uv_sphere(12, 6)},
                          {"torus", t_mesh_torus(12, 8)},
                          {"open cylinder", t_mesh_cylinder(10, 3, false)},
                          {"crowded fan", Crowd::lifted_fan(7, {0.5, -0.4, 0.6, 0.0, 0.3})}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Scene s(k.mesh);
        uint32_t counter = MV_ISLAND_FIRST;
        mv_single(s.m(), s.normals, s.polygons, s.adjacency.data(), &counter);
        const size_t before = s.islands().size();
        s.merge();
        EXPECT_LT(s.islands().size(), before);
        expect_stage_sound(s);
        EXPECT_EQ(self_crossing_outlines(s), 0u);
        EXPECT_EQ(overlapping_pairs(s), 0u);
    }
}

TEST(MvMerge, SoftPolygonsAreNoCandidates)
{
    Scene s(t_mesh_grid(3, 1));
    for (uint32_t p = 0; p < 3; p++)
        s.lay(p, 2 + (int32_t)p, MvPolygonClass::smooth, 0.3 * p, 1.0, 2.0 * p, 0);
    s.cut_between_islands();
    const std::vector<MvPolygon> before(s.polygons, s.polygons + 3);
    s.merge();
    for (uint32_t p = 0; p < 3; p++)
        EXPECT_EQ(s.polygons[p].island, before[p].island);
}

} // namespace
