// PATCHES: regular grids of quads on curved surfaces become one island each,
// their UV lines the grid lines spaced by arc length; tubes and tori are cut
// open first; anything that is not a grid is left as it was.
#include "core/mv_internal.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace {

// A core mesh with normals, records, an island adjacency that links what the
// mesh links, and the flood scratch of a run.
struct Patched {
    TCoreMesh mesh;
    double* normals;
    MvPolygon* records;
    std::vector<MvIslandAdjacency> adjacency;
    uint32_t counter = MV_ISLAND_FIRST;

    explicit Patched(const TMesh& source)
        : mesh(source), normals(mv_polygon_normals(mesh.get(), mesh->vertex)),
          records(mv_polygon_records_alloc(mesh.get())),
          adjacency(2 * (size_t)mv_corner_total(mesh.get()), MV_LINK_OPEN)
    {
        for (uint32_t c = 0; c < total(); c++)
            adjacency[c] = mesh->neighbour[c];
        for (uint32_t p = 0; p < count(); p++)
            records[p].polygon_class = MvPolygonClass::soft;
        mv_utility_scratch_init(mesh.get());
    }
    ~Patched()
    {
        mv_utility_scratch_free();
        c_mem_free(normals, __FILE__, __LINE__);
        c_mem_free(records, __FILE__, __LINE__);
    }
    MvMesh* m() { return mesh.get(); }
    uint32_t total() { return mv_corner_total(mesh.get()); }
    uint32_t count() { return mv_polygon_count(mesh.get()); }
    void run() { mv_patches(m(), records, normals, adjacency.data(), &counter); }
    std::vector<uint8_t> record_bytes()
    {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(records);
        return {b, b + count() * sizeof(MvPolygon)};
    }
};

// Links stay mutual and never join two islands; the mesh's own links are
// back in place.
void expect_islands_cut(Patched& p, const std::vector<uint32_t>& own)
{
    EXPECT_EQ(std::vector<uint32_t>(p.m()->neighbour, p.m()->neighbour + p.total()), own);
    for (uint32_t c = 0; c < p.total(); c++) {
        uint32_t d = p.adjacency[c];
        if (d == MV_LINK_OPEN)
            continue;
        ASSERT_LT(d, p.total());
        EXPECT_EQ(p.adjacency[d], c);
        EXPECT_EQ(p.records[mv_corner_polygon(p.m(), c)].island,
                  p.records[mv_corner_polygon(p.m(), d)].island);
    }
}

// A quad of the one patch: its island, class 5, counter-clockwise UVs.
void expect_patch_quad(const MvPolygon& r)
{
    EXPECT_EQ(r.island, MV_ISLAND_FIRST);
    EXPECT_EQ(r.polygon_class, MvPolygonClass::patch);
    EXPECT_EQ(mv_polygon2d_is_invalid(r.uv, true), 0);
}

// The distinct values among the given ones (within tolerance), ascending.
std::vector<double> distinct(std::vector<double> values, double tolerance)
{
    std::sort(values.begin(), values.end());
    std::vector<double> out;
    for (double x : values)
        if (out.empty() || x - out.back() > tolerance)
            out.push_back(x);
    return out;
}

// Every quad of the mesh is in one class-5 island whose UVs fill a
// rectangle from (0, 0), counter-clockwise, on a cells_a x cells_b lattice of
// evenly spaced node lines (the fixtures' grid lines are evenly spaced).
void expect_one_patch(Patched& p, uint32_t cells_a, uint32_t cells_b)
{
    ASSERT_EQ(p.counter, (uint32_t)MV_ISLAND_FIRST + 1);
    std::vector<double> us, vs;
    double area = 0;
    for (uint32_t q = 0; q < p.count(); q++) {
        SCOPED_TRACE(q);
        const MvPolygon& r = p.records[q];
        expect_patch_quad(r);
        for (int k = 0; k < 4; k++) {
            us.push_back(r.uv[2 * k]);
            vs.push_back(r.uv[2 * k + 1]);
        }
        const double* uv = r.uv;
        area += 0.5 * ((uv[4] - uv[0]) * (uv[7] - uv[3]) - (uv[6] - uv[2]) * (uv[5] - uv[1]));
    }
    std::vector<double> u_lines = distinct(us, 1e-9), v_lines = distinct(vs, 1e-9);
    std::set<uint32_t> cells = {(uint32_t)u_lines.size() - 1, (uint32_t)v_lines.size() - 1};
    EXPECT_EQ(cells, (std::set<uint32_t>{cells_a, cells_b}));
    for (const std::vector<double>* lines : {&u_lines, &v_lines}) {
        size_t last = lines->size() - 1;
        EXPECT_EQ((*lines)[0], 0.0);
        for (size_t i = 0; i <= last; i++)
            EXPECT_NEAR((*lines)[i], (*lines)[last] * i / last, 1e-12);
    }
    double width = u_lines.back(), height = v_lines.back();
    EXPECT_NEAR(area, width * height, 1e-9 * width * height);
}

// An n x m grid bent round an axis along x: y is measured along an arc of
// radius r. xs and ys give the grid lines (n + 1 and m + 1 values).
TMesh curved_grid(const std::vector<double>& xs, const std::vector<double>& ys, double r)
{
    TMesh g;
    for (double y : ys)
        for (double x : xs)
            g.add_vertex(x, r * std::sin(y / r), r * (1 - std::cos(y / r)));
    uint32_t row = (uint32_t)xs.size();
    for (uint32_t j = 0; j + 1 < ys.size(); j++)
        for (uint32_t i = 0; i + 1 < row; i++)
            g.add_polygon({j * row + i, j * row + i + 1, (j + 1) * row + i + 1,
                           (j + 1) * row + i});
    return g;
}

TEST(MvPatches, CurvedGridIsOnePatchWithArcLengthUVs)
{
    const std::vector<double> xs = {0, 1, 3, 4, 7};
    const std::vector<double> ys = {0, 0.5, 1.5, 2, 3, 4.5, 5};
    const double r = 3;
    Patched p(curved_grid(xs, ys, r));
    std::vector<uint32_t> own = t_link_values(p.adjacency);
    own.resize(p.total());
    p.run();
    ASSERT_EQ(p.counter, (uint32_t)MV_ISLAND_FIRST + 1);
    expect_islands_cut(p, own);

    // Node (0, 0) is the first vertex, u runs along x by arc length (the
    // rows are straight), v along the arc by the lengths of its chords; the
    // rectangle is as wide and high as the surface.
    std::vector<double> v_of(ys.size(), 0.0);
    for (size_t j = 1; j < ys.size(); j++)
        v_of[j] = v_of[j - 1] + 2 * r * std::sin((ys[j] - ys[j - 1]) / (2 * r));
    for (uint32_t q = 0; q < p.count(); q++) {
        SCOPED_TRACE(q);
        const MvPolygon& rec = p.records[q];
        expect_patch_quad(rec);
        for (uint32_t k = 0; k < 4; k++) {
            uint32_t vertex = p.m()->corner_vertex[4 * q + k];
            uint32_t i = vertex % (uint32_t)xs.size(), j = vertex / (uint32_t)xs.size();
            EXPECT_NEAR(rec.uv[2 * k], xs[i], 1e-12);
            EXPECT_NEAR(rec.uv[2 * k + 1], v_of[j], 1e-12);
        }
    }
}

TEST(MvPatches, Shapes)
{
    struct Case {
        const char* name;
        TMesh mesh;
        uint32_t m, n;            // the patch, when one is expected
        MvPolygonClass untouched; // else the class every polygon keeps
    };
    const Case cases[] = {
        {"open cylinder", t_mesh_cylinder(16, 4, false), 16, 4, MvPolygonClass::soft},
        {"torus", t_mesh_torus(16, 8), 16, 8, MvPolygonClass::soft},
        {"flat grid", t_mesh_grid(4, 6), 0, 0, MvPolygonClass::soft},
        {"uv sphere", t_mesh_uv_sphere(8, 4), 0, 0, MvPolygonClass::soft},
        {"tube one quad long", t_mesh_cylinder(16, 1, false), 0, 0,
         MvPolygonClass::unclassified},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Patched p(k.mesh);
        std::vector<uint32_t> own = t_link_values(p.adjacency);
        own.resize(p.total());
        p.run();
        expect_islands_cut(p, own);
        if (k.m > 0) {
            expect_one_patch(p, k.m, k.n);
            continue;
        }
        EXPECT_EQ(p.counter, (uint32_t)MV_ISLAND_FIRST);
        EXPECT_EQ(std::vector<uint32_t>(p.adjacency.begin(), p.adjacency.begin() + p.total()),
                  own);
        for (uint32_t q = 0; q < p.count(); q++) {
            EXPECT_EQ(p.records[q].island, MV_ISLAND_NONE);
            EXPECT_EQ(p.records[q].polygon_class, k.untouched);
        }
    }
}

// Cuts, in the island adjacency only, every edge whose two vertices pass on_line.
template <typename OnLine>
void cut_line(Patched& p, OnLine on_line)
{
    MvMesh* m = p.m();
    for (uint32_t c = 0; c < p.total(); c++) {
        if (!on_line(m->corner_vertex[c], m->corner_vertex[mv_corner_next(m, c)]))
            continue;
        if (p.adjacency[c] != MV_LINK_OPEN)
            p.adjacency[p.adjacency[c]] = MV_LINK_OPEN;
        p.adjacency[c] = MV_LINK_OPEN;
    }
}

TEST(MvPatches, TubesPartedByRingSeamsAreJoinedAgain)
{
    // Cylinder: vertex ring k holds vertices 16k .. 16k + 15; the seam is
    // ring 2. Torus: vertex (i, j) is 8i + j; the seams are the meridians
    // i = 0 and i = 8, which leave two tubes; joining both would close a ring,
    // so only one of them is joined and the long tube is cut along its length.
    {
        SCOPED_TRACE("cylinder");
        Patched p(t_mesh_cylinder(16, 4, false));
        cut_line(p, [](uint32_t a, uint32_t b) { return a / 16 == 2 && b / 16 == 2; });
        p.run();
        expect_one_patch(p, 16, 4);
    }
    {
        SCOPED_TRACE("torus");
        Patched p(t_mesh_torus(16, 8));
        cut_line(p, [](uint32_t a, uint32_t b) { return a / 8 == b / 8 && a / 8 % 8 == 0; });
        p.run();
        expect_one_patch(p, 16, 8);
    }
}

TEST(MvPatchesBuild, LeavesWhatIsNotAGridUntouched)
{
    // A 3 x 3 grid without its last quad: the rows are not all as long as
    // the first one.
    TMesh notched = t_mesh_grid(3, 3);
    std::vector<std::vector<uint32_t>> polygons = t_polygons(notched);
    notched.refs.clear();
    for (size_t i = 0; i + 1 < polygons.size(); i++)
        notched.add_polygon(polygons[i]);
    struct Case {
        const char* name;
        TMesh mesh;
        uint32_t start;
    };
    const Case cases[] = {
        {"rows of different lengths", notched, 1},
        {"a closed row", t_mesh_cylinder(16, 4, false), 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Patched p(k.mesh);
        std::vector<uint32_t> links = t_link_values(p.adjacency);
        std::vector<uint8_t> records = p.record_bytes();
        EXPECT_FALSE(mv_patches_build(p.m(), p.records, p.adjacency.data(), k.start, 7));
        EXPECT_EQ(t_link_values(p.adjacency), links);
        EXPECT_EQ(p.record_bytes(), records);
    }
}

TEST(MvPatchesBuild, RowWithoutLengthIsSpacedEvenly)
{
    // A 3 x 2 grid whose first line of vertices sits on one point.
    TMesh pinched = t_mesh_grid(3, 2);
    for (uint32_t i = 0; i < 4; i++)
        pinched.pos[3 * i] = 0;
    Patched p(pinched);
    ASSERT_TRUE(mv_patches_build(p.m(), p.records, p.adjacency.data(), 1, 7));
    double width = 0;
    for (uint32_t q = 0; q < p.count(); q++)
        for (int k = 0; k < 4; k++)
            width = std::fmax(width, p.records[q].uv[2 * k]);
    EXPECT_DOUBLE_EQ(width, 2.0); // rows of length 0, 3 and 3
    for (uint32_t q = 0; q < p.count(); q++)
        for (uint32_t k = 0; k < 4; k++) {
            uint32_t vertex = p.m()->corner_vertex[4 * q + k];
            const double* uv = &p.records[q].uv[2 * k];
            EXPECT_TRUE(std::isfinite(uv[0]) && std::isfinite(uv[1]));
            if (vertex < 4) {
                EXPECT_NEAR(uv[0], width * vertex / 3, 1e-12);
                EXPECT_EQ(uv[1], 0.0);
            }
        }
}

TEST(MvPatches, SingleTakesWhatPatchesLeaves)
{
    // A torus (one patch) beside a sphere (triangle fans at its poles: no patch).
    Patched p(t_concat(t_mesh_torus(16, 8), t_translate(t_mesh_uv_sphere(8, 4), 4, 0, 0)));
    p.run();
    EXPECT_EQ(p.counter, (uint32_t)MV_ISLAND_FIRST + 1);
    mv_single(p.m(), p.normals, p.records, p.adjacency.data(), &p.counter);
    uint32_t quads = p.m()->quad_corners / 4;
    for (uint32_t q = 0; q < p.count(); q++) {
        SCOPED_TRACE(q);
        const MvPolygon& r = p.records[q];
        EXPECT_GE(r.island, MV_ISLAND_FIRST);
        if (q >= quads) {
            EXPECT_EQ(r.polygon_class, MvPolygonClass::single);
            EXPECT_DOUBLE_EQ(r.uv[6], 0.5 * (r.uv[0] + r.uv[4]));
            EXPECT_DOUBLE_EQ(r.uv[7], 0.5 * (r.uv[1] + r.uv[5]));
        }
    }
}

} // namespace
