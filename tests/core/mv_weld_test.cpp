// WELD: split seams close, closed surfaces stay as they are, the tolerance
// includes its bound, and the tree search keeps its high-side-first order on
// trees far deeper than any call stack. The weld's hash grid welds exactly
// the pairs of the plain tree search, kept here as the reference, on every
// fixture, every shared mesh and random soups built to sit on the
// tolerance's edge.
#include "tests/fixtures/t_files.h"
#include "tests/fixtures/t_mesh.h"
#include "meshfile/uv_save2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

struct Imported {
    MvMesh mesh;
    explicit Imported(const TMesh& m)
        : mesh(mv_mesh_import(m.refs.data(), m.ref_count(), m.pos.data(), m.vertex_count(),
                              nullptr, nullptr))
    {
    }
    ~Imported() { mv_mesh_free(&mesh); }
};

uint32_t count_linked(const MvNeighbour* links, uint32_t n)
{
    uint32_t c = 0;
    for (uint32_t i = 0; i < n; i++)
        c += links[i] != MV_LINK_OPEN;
    return c;
}

struct Welded {
    std::vector<uint32_t> corner_vertex;
    uint32_t linked_before, linked_after;
};

// Runs WELD the way the pipeline does and links the welded corners afresh.
// Nothing the weld allocated outlives it but the result.
Welded weld(const MvMesh& m)
{
    const uint64_t live = c_mem_total();
    uint32_t total = mv_corner_total(&m);
    std::vector<double> positions(m.vertex, m.vertex + 3 * m.vertex_count);
    std::vector<uint32_t> own(m.corner_vertex, m.corner_vertex + total);
    double* lengths = mv_corner_lengths(&m);
    uint32_t* welded = mv_weld_run(&m, lengths);
    MvNeighbour* links = mv_neighbour_build(welded, m.quad_corners, m.triangle_corners,
                                            m.vertex_count, nullptr);
    Welded w{std::vector<uint32_t>(welded, welded + total), count_linked(m.neighbour, total),
             count_linked(links, total)};
    // Only the returned array differs.
    EXPECT_EQ(std::vector<double>(m.vertex, m.vertex + 3 * m.vertex_count), positions);
    EXPECT_EQ(std::vector<uint32_t>(m.corner_vertex, m.corner_vertex + total), own);
    c_mem_free(links, __FILE__, __LINE__);
    c_mem_free(welded, __FILE__, __LINE__);
    c_mem_free(lengths, __FILE__, __LINE__);
    EXPECT_EQ(c_mem_total(), live);
    return w;
}

double distance(const MvMesh& m, uint32_t a, uint32_t b)
{
    double d = 0;
    for (int k = 0; k < 3; k++)
        d += (m.vertex[3 * a + k] - m.vertex[3 * b + k]) * (m.vertex[3 * a + k] - m.vertex[3 * b + k]);
    return std::sqrt(d);
}

// The weld as the tree alone defines it: every candidate in vertex order
// searches the tree of the representatives so far and, finding none,
// becomes one.
std::vector<uint32_t> reference_weld(const double* pos, const uint32_t* boundary, uint32_t n,
                                     double tolerance)
{
    std::vector<uint32_t> remap(n);
    for (uint32_t i = 0; i < n; i++)
        remap[i] = i;
    std::vector<MvWeldNode> nodes(n + 1);
    std::vector<uint32_t> stack(n + 1);
    uint32_t root = 0, count = 0;
    for (uint32_t i = 1; i < n; i++) {
        if (boundary[i] == 0)
            continue;
        uint32_t f = mv_weld_tree_find(nodes.data(), root, pos, n, i, tolerance, stack.data());
        if (f == i)
            mv_weld_tree_insert(nodes.data(), count++, &root, pos, n, i);
        remap[i] = f;
    }
    return remap;
}

// Both welds agree; answers how many vertices moved.
uint32_t expect_same_weld(const double* pos, const uint32_t* boundary, uint32_t n,
                          double tolerance)
{
    std::vector<uint32_t> expected = reference_weld(pos, boundary, n, tolerance);
    uint32_t* got = mv_weld_vertices(pos, boundary, n, tolerance);
    uint32_t moved = 0, differing = 0;
    for (uint32_t i = 0; i < n; i++) {
        moved += expected[i] != i;
        differing += got[i] != expected[i];
    }
    EXPECT_EQ(differing, 0u);
    c_mem_free(got, __FILE__, __LINE__);
    return moved;
}

// The boundary values and tolerance of the WELD stage, then both welds of
// the mesh's vertices.
uint32_t expect_reference_weld(const MvMesh& m)
{
    uint32_t total = mv_corner_total(&m), n = m.vertex_count;
    double* lengths = mv_corner_lengths(&m);
    double shortest = 0;
    for (uint32_t c = 0; c < total; c++)
        if (c == 0 || lengths[c] < shortest)
            shortest = lengths[c];
    c_mem_free(lengths, __FILE__, __LINE__);
    std::vector<uint32_t> boundary(n, 0);
    for (uint32_t c = 0; c < total; c++)
        boundary[m.corner_vertex[c]] +=
            m.corner_vertex[mv_corner_next(&m, c)] - m.corner_vertex[mv_corner_prev(&m, c)];
    return expect_same_weld(m.vertex, boundary.data(), n, 0.0625 * shortest);
}

TEST(Weld, SameAsTheTreeOnFixtures)
{
    struct Case {
        const char* name;
        TMesh mesh;
    };
    const Case cases[] = {
        {"cube", t_mesh_cube()},
        {"grid 7 x 5", t_mesh_grid(7, 5)},
        {"open cylinder", t_mesh_cylinder(12, 4, false)},
        {"capped cylinder", t_mesh_cylinder(9, 3, true)},
        {"n-gon cap", t_mesh_ngon_cap(11)},
        {"uv sphere", t_mesh_uv_sphere(16, 9)},
        {"torus", t_mesh_torus(12, 8)},
        {"bent quad", t_mesh_bent_quad(0.7)},
        {"split seam", t_mesh_seam_split(24, 6)},
        {"two triangles", t_mesh_two_triangles()},
        {"flipped twin", t_mesh_two_triangles_flipped()},
        {"split square", t_mesh_square_split()},
        {"quad fan", t_mesh_quad_fan(9)},
        {"mirrored seam", t_concat(t_mesh_seam_split(10, 3), t_mirror(t_mesh_seam_split(10, 3), 0))},
        {"grids stacked", t_concat(t_mesh_grid(4, 4), t_translate(t_mesh_grid(4, 4), 0, 0, 1e-9))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Imported in(c.mesh);
        expect_reference_weld(in.mesh);
    }
}

TEST(Weld, SameAsTheTreeOnSharedMeshes)
{
    std::vector<std::string> paths = t_shared_meshes();
    if (paths.empty())
        GTEST_SKIP() << "no meshes in " << MORVANE_SHARED_DIR << "/meshes";
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        UVMesh file = {};
        if (!uv_obj_load(&file, path.c_str()))
            continue;
        MvMesh m = mv_mesh_import(file.refs, file.ref_count, file.vertices, file.vertex_count,
                                  nullptr, nullptr);
        if (mv_corner_total(&m) > 0)
            expect_reference_weld(m);
        mv_mesh_free(&m);
        uv_mesh_free(&file);
    }
}

TEST(Weld, SameAsTheTreeOnRandomSoups)
{
    // Points in clusters round lattice sites: exact copies, copies one
    // tolerance away along an axis or a diagonal, a rounding step inside
    // and outside of it, and points between two representatives that reach
    // both. Flat soups make the tree one long chain of ties; a few vertices
    // are no candidates. Every answer must be the tree's.
    const double t = 0.01;
    const double offsets[] = {0.0,         t,           -t,        t * (1 + 1e-15),
                              t * (1 - 1e-15), t * (1 + 1e-9), t * (1 - 1e-9), 0.5 * t,
                              1.5 * t,     0.75 * t,    2.0 * t,   t / std::sqrt(3.0)};
    constexpr uint32_t kOffsets = sizeof offsets / sizeof offsets[0];
    for (uint32_t seed = 1; seed <= 24; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<uint32_t> pick(0, 1u << 30);
        const bool flat = seed % 3 == 0, tiny = seed % 4 == 0;
        const uint32_t sites = 40 + seed * 17;
        std::vector<double> pos;
        std::vector<uint32_t> boundary;
        for (uint32_t k = 0; k < 6 * sites; k++) {
            uint32_t site = pick(rng) % sites;
            double p[3] = {0.1 * (site % 13), 0.1 * (site / 13 % 7), flat ? 0.0 : 0.1 * (site / 91)};
            // Up to two axes moved by an offset from the table.
            for (uint32_t moves = pick(rng) % 3; moves > 0; moves--) {
                uint32_t axis = pick(rng) % (flat ? 2 : 3);
                p[axis] += offsets[pick(rng) % kOffsets] * (pick(rng) % 2 ? 1.0 : -1.0);
            }
            if (tiny) // coordinates far larger than the tolerance
                for (double& v : p)
                    v = v * 1e6 + 3e6;
            pos.insert(pos.end(), {p[0], p[1], p[2]});
            boundary.push_back(pick(rng) % 10 == 0 ? 0 : 1 + pick(rng));
        }
        uint32_t n = (uint32_t)boundary.size();
        for (double tolerance : {t, tiny ? t * 1e6 : t * 0.999999})
            EXPECT_GT(expect_same_weld(pos.data(), boundary.data(), n, tolerance), n / 8);
    }
}

TEST(Weld, SplitSeamsClose)
{
    struct Case {
        const char* name;
        TMesh mesh;
        uint32_t open_after; // corners still open once welded
    };
    const Case cases[] = {
        {"cylinder side 8 x 3", t_mesh_seam_split(8, 3), 2 * 8},
        {"cylinder side 40 x 12", t_mesh_seam_split(40, 12), 2 * 40},
        {"turned and moved", t_translate(t_rotate(t_mesh_seam_split(16, 5), 0, 1.1), 3, -2, 7),
         2 * 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Imported in(c.mesh);
        const MvMesh& m = in.mesh;
        uint32_t total = mv_corner_total(&m);
        Welded w = weld(m);
        EXPECT_LT(w.linked_before, total - c.open_after);
        EXPECT_EQ(w.linked_after, total - c.open_after);
        // A corner moves only onto a vertex at its place.
        for (uint32_t k = 0; k < total; k++)
            EXPECT_LT(distance(m, m.corner_vertex[k], w.corner_vertex[k]), 1e-12);
    }
}

// Two quads 2 wide and 1 high side by side, the second moved gap to the
// right, so that their facing sides are border vertices gap apart and
// every edge keeps its length: the shortest edge is 1, the tolerance 1/16.
TMesh quads_apart(double gap)
{
    TMesh m;
    for (double x0 : {0.0, 2.0 + gap}) {
        uint32_t a = m.add_vertex(x0, 0, 0), b = m.add_vertex(x0 + 2, 0, 0);
        uint32_t c = m.add_vertex(x0 + 2, 1, 0), d = m.add_vertex(x0, 1, 0);
        m.add_polygon({a, b, c, d});
    }
    return m;
}

TEST(Weld, ToleranceIsASixteenthOfTheShortestEdge)
{
    struct Case {
        const char* name;
        double gap;
        bool welded;
    };
    const Case cases[] = {
        {"on top of each other", 0.0, true},
        {"just inside a sixteenth", 0.0625 * (1 - 1e-6), true},
        {"just outside a sixteenth", 0.0625 * (1 + 1e-6), false},
        {"an eighth: a sixteenth of the longer edges", 0.125, false},
        {"a quarter", 0.25, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Imported in(quads_apart(c.gap));
        Welded w = weld(in.mesh);
        // The second quad's left side (vertices 4 and 7) goes onto the
        // first one's right side (vertices 1 and 2), and the two link.
        const uint32_t total = mv_corner_total(&in.mesh);
        uint32_t moved = 0;
        for (uint32_t k = 0; k < total; k++)
            moved += w.corner_vertex[k] != in.mesh.corner_vertex[k];
        EXPECT_EQ(moved, c.welded ? 2u : 0u);
        EXPECT_EQ(w.linked_after, c.welded ? 2u : 0u);
    }
}

TEST(Weld, ClosedSurfacesKeepTheirVertices)
{
    // Two identical closed meshes on top of each other: every vertex
    // coincides with one of the other copy, but none lies on a border.
    struct Case {
        const char* name;
        TMesh mesh;
    };
    const Case cases[] = {{"two cubes", t_concat(t_mesh_cube(), t_mesh_cube())},
                          {"two tori", t_concat(t_mesh_torus(12, 6), t_mesh_torus(12, 6))},
                          {"grid over a cube",
                           t_concat(t_translate(t_mesh_grid(2, 2), 0, 0, 1), t_mesh_cube())}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Imported in(c.mesh);
        uint32_t total = mv_corner_total(&in.mesh);
        Welded w = weld(in.mesh);
        EXPECT_EQ(w.corner_vertex,
                  std::vector<uint32_t>(in.mesh.corner_vertex, in.mesh.corner_vertex + total));
    }
}

// Vertices on a line along x, every one a candidate unless said otherwise.
struct Points {
    std::vector<double> pos;
    std::vector<uint32_t> boundary;
    void add(double x, double y, double z, uint32_t value = 1)
    {
        pos.insert(pos.end(), {x, y, z});
        boundary.push_back(value);
    }
    std::vector<uint32_t> weld(double tolerance) const
    {
        const uint64_t live = c_mem_total();
        uint32_t n = (uint32_t)boundary.size();
        uint32_t* r = mv_weld_vertices(pos.data(), boundary.data(), n, tolerance);
        std::vector<uint32_t> out(r, r + n);
        c_mem_free(r, __FILE__, __LINE__);
        EXPECT_EQ(c_mem_total(), live);
        return out;
    }
};

TEST(Weld, ToleranceAndRepresentatives)
{
    Points p;
    p.add(10, 10, 10, 0); // 0: not a candidate, still the tree's first leaf
    p.add(0, 0, 0);       // 1: representative
    p.add(0.5, 0, 0);     // 2: exactly one tolerance from 1: welded
    p.add(1.0000001, 0, 0); // 3: beyond 1's reach; 2 is no representative
    p.add(10, 10, 10.25);   // 4: within reach of vertex 0
    p.add(0, 0, 0, 0);      // 5: not a candidate: stays although it sits on 1
    p.add(0, 0, 0);         // 6: same place as 1, equal on every axis
    p.add(1.0000001, 0, 0); // 7: onto 3
    EXPECT_EQ(p.weld(0.5), (std::vector<uint32_t>{0, 1, 1, 3, 0, 5, 1, 3}));
}

TEST(Weld, FlatBorderWeldsOntoTheFirstCopy)
{
    // A long border on one line, then every vertex again: the tree becomes
    // one chain, every search walks all of it.
    Points p;
    const uint32_t n = 3000;
    for (int copy = 0; copy < 2; copy++)
        for (uint32_t i = 0; i < n; i++)
            p.add(1 + 0.01 * i, 2, 3);
    std::vector<uint32_t> remap = p.weld(0.001);
    for (uint32_t i = 0; i < n; i++) {
        EXPECT_EQ(remap[i], i);
        EXPECT_EQ(remap[n + i], i);
    }
}

TEST(Weld, DeepTreesAreSearchedHighSideFirst)
{
    // A hand-built chain a million nodes deep, all splits on one value, so
    // the search keeps every low side for later. Matches wait as the low
    // leaf at depth 10 and at depth 900000: high side first means the deep
    // one is met first.
    const uint32_t depth = 1000000;
    const uint32_t vertex_count = depth + 2;
    std::vector<double> pos(3 * (size_t)vertex_count, 100.0); // far from the query
    const uint32_t query = depth + 1, shallow = 10, deep = 900000;
    for (uint32_t v : {query, shallow, deep}) {
        pos[3 * (size_t)v] = 0;
        pos[3 * (size_t)v + 1] = 0;
        pos[3 * (size_t)v + 2] = v == query ? 0 : 0.01;
    }
    std::vector<MvWeldNode> nodes(depth);
    for (uint32_t k = 0; k < depth; k++) {
        nodes[k].axis = 0;
        nodes[k].split = 0;
        nodes[k].low = k; // leaf vertex k
        nodes[k].high = k + 1 < depth ? vertex_count + k + 1 : depth; // the last high: leaf
    }
    std::vector<uint32_t> stack(depth);
    EXPECT_EQ(mv_weld_tree_find(nodes.data(), vertex_count, pos.data(), vertex_count, query, 0.1,
                                stack.data()),
              deep);
    pos[3 * (size_t)deep + 2] = 1; // out of reach now
    EXPECT_EQ(mv_weld_tree_find(nodes.data(), vertex_count, pos.data(), vertex_count, query, 0.1,
                                stack.data()),
              shallow);
    pos[3 * (size_t)shallow + 2] = 1;
    EXPECT_EQ(mv_weld_tree_find(nodes.data(), vertex_count, pos.data(), vertex_count, query, 0.1,
                                stack.data()),
              query);
}

TEST(Weld, InsertSplitsWhereTheTwoDifferLeast)
{
    std::vector<double> pos = {0, 0, 0, 4, 1, 2, 4, 1, 5};
    std::vector<MvWeldNode> nodes(2);
    uint32_t root = 0;
    mv_weld_tree_insert(nodes.data(), 0, &root, pos.data(), 3, 1);
    EXPECT_EQ(root, 3u); // node 0
    EXPECT_EQ(nodes[0].axis, 1u); // y: 0 and 1 differ least
    EXPECT_EQ(nodes[0].split, 0.5);
    EXPECT_EQ(nodes[0].high, 1u);
    EXPECT_EQ(nodes[0].low, 0u);
    // Vertex 2 descends high to leaf 1; the two differ on z only, so x
    // (the earliest of the tied axes) splits them, the later one low.
    mv_weld_tree_insert(nodes.data(), 1, &root, pos.data(), 3, 2);
    EXPECT_EQ(nodes[0].high, 4u);
    EXPECT_EQ(nodes[1].axis, 0u);
    EXPECT_EQ(nodes[1].high, 1u);
    EXPECT_EQ(nodes[1].low, 2u);

    // A vertex right on a split descends on the high side: vertex 2, on
    // node 0's split y = 0.5, meets leaf 1 there, and the two split along
    // y, where they differ least.
    pos[6] = 5;
    pos[7] = 0.5;
    pos[8] = 9;
    root = 0;
    mv_weld_tree_insert(nodes.data(), 0, &root, pos.data(), 3, 1);
    mv_weld_tree_insert(nodes.data(), 1, &root, pos.data(), 3, 2);
    EXPECT_EQ(nodes[0].high, 4u);
    EXPECT_EQ(nodes[0].low, 0u);
    EXPECT_EQ(nodes[1].axis, 1u);
    EXPECT_EQ(nodes[1].split, 0.75);
    EXPECT_EQ(nodes[1].high, 1u);
    EXPECT_EQ(nodes[1].low, 2u);
}

} // namespace
