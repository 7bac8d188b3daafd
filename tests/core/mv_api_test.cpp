// Mesh import: what every imported mesh must satisfy, on generated fixtures,
// on broken inputs and on every mesh of the shared set; the polygon walk's
// edge cases; CENTER; and the three kinds of hard-edge input.
#include "core/mv_api.h"
#include "meshfile/uv_save2.h"
#include "tests/fixtures/t_files.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

uint32_t plain(int32_t r) { return r < 0 ? ~(uint32_t)r : (uint32_t)r; }

struct Settings {
    MvSetting* table;
    explicit Settings(bool quad = true, double cx = 0, double cy = 0, double cz = 0)
        : table(mv_settings_create(nullptr, nullptr))
    {
        table[11].value.boolean = quad;
        table[9].value.vec3[0] = cx;
        table[9].value.vec3[1] = cy;
        table[9].value.vec3[2] = cz;
    }
    ~Settings() { c_mem_free(table, __FILE__, __LINE__); }
};

// Imports, checks what must hold of every imported mesh, and frees.
struct Imported {
    MvMesh mesh;
    Imported(const int32_t* refs, uint32_t ref_count, const double* pos, uint32_t vertex_count,
             const MvEdgeInput* edges = nullptr, bool quad = true)
    {
        Settings s(quad);
        mesh = mv_mesh_import(refs, ref_count, pos, vertex_count, edges, s.table);
    }
    Imported(const TMesh& m, const MvEdgeInput* edges = nullptr, bool quad = true)
        : Imported(m.refs.data(), m.ref_count(), m.pos.data(), m.vertex_count(), edges, quad)
    {
    }
    ~Imported() { mv_mesh_free(&mesh); }
    uint32_t total() const { return mv_corner_total(&mesh); }
    uint32_t count_flag(MvEdgeFlag f) const
    {
        uint32_t n = 0;
        for (uint32_t c = 0; c < total(); c++)
            n += mesh.edge_flag[c] == f;
        return n;
    }
};

// Every imported mesh: counts fit the numbering, every index is in range,
// each corner stands for a reference of its own vertex and the corners of a
// polygon for references of one input polygon (a paired quad: two input
// triangles); links are mutual and run along the same edge the other way;
// inner edges of split polygons are linked; positions are finite.
void expect_sound_mesh(const MvMesh& m, const int32_t* refs, uint32_t ref_count)
{
    uint32_t q = m.quad_corners, t = m.triangle_corners, n = q + t;
    ASSERT_EQ(q % 4, 0u);
    ASSERT_EQ(t % 3, 0u);
    ASSERT_EQ(m.paired_corners % 4, 0u);
    ASSERT_LE(m.paired_corners, q);
    for (uint32_t v = 0; v < 3 * m.vertex_count; v++)
        ASSERT_TRUE(std::isfinite(m.vertex[v])) << "position " << v;
    std::vector<uint32_t> polygon_of(ref_count);
    uint32_t p = 0;
    for (uint32_t r = 0; r < ref_count; r++) {
        polygon_of[r] = p;
        p += refs[r] < 0;
    }
    for (uint32_t poly = 0; poly < mv_polygon_count(&m); poly++) {
        uint32_t first = mv_polygon_first_corner(&m, poly);
        for (uint32_t i = 1; i < mv_polygon_corner_count(&m, poly); i++) {
            if (first < m.paired_corners && i == 1)
                continue; // the far corner of the second triangle
            ASSERT_LT(m.corner_input_ref[first + i], ref_count);
            ASSERT_LT(m.corner_input_ref[first], ref_count);
            EXPECT_EQ(polygon_of[m.corner_input_ref[first + i]],
                      polygon_of[m.corner_input_ref[first]])
                << "polygon " << poly;
        }
    }
    for (uint32_t c = 0; c < n; c++) {
        ASSERT_LT(m.corner_vertex[c], m.vertex_count) << "corner " << c;
        ASSERT_LT(m.corner_input_ref[c], ref_count) << "corner " << c;
        ASSERT_EQ(plain(refs[m.corner_input_ref[c]]), m.corner_vertex[c]) << "corner " << c;
        uint8_t flag = (uint8_t)m.edge_flag[c];
        ASSERT_LE(flag, 2u);
        uint32_t d = m.neighbour[c];
        if (d == MV_LINK_OPEN) {
            EXPECT_NE(m.edge_flag[c], MvEdgeFlag::split_inner) << "open inner edge at " << c;
            continue;
        }
        ASSERT_LT(d, n) << "corner " << c;
        EXPECT_EQ(m.neighbour[d], c);
        EXPECT_EQ(m.corner_vertex[d], m.corner_vertex[mv_corner_next(&m, c)]);
        EXPECT_EQ(m.corner_vertex[mv_corner_next(&m, d)], m.corner_vertex[c]);
    }
}

void expect_sound_import(const TMesh& m, bool quad = true)
{
    uint64_t before = c_mem_total();
    {
        Imported in(m, nullptr, quad);
        expect_sound_mesh(in.mesh, m.refs.data(), m.ref_count());
    }
    EXPECT_EQ(c_mem_total(), before) << "a block outlived the mesh";
}

TEST(Import, GeneratedMeshes)
{
    struct Case {
        const char* name;
        TMesh mesh;
        uint32_t quads, triangles; // with QUAD off
    };
    const Case cases[] = {
        {"cube", t_mesh_cube(), 6, 0},
        {"grid 5 x 4", t_mesh_grid(5, 4), 20, 0},
        {"capped cylinder", t_mesh_cylinder(8, 3, true), 24, 2 * 6},
        {"uv sphere", t_mesh_uv_sphere(10, 6), 40, 20},
        {"torus", t_mesh_torus(12, 6), 72, 0},
        {"9-gon", t_mesh_ngon_cap(9), 0, 7},
        {"seam split", t_mesh_seam_split(8, 2), 16, 0},
        {"mirrored cube", t_mirror(t_mesh_cube(), 1), 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_sound_import(c.mesh, true);
        expect_sound_import(c.mesh, false);
        Imported in(c.mesh, nullptr, false);
        EXPECT_EQ(in.mesh.quad_corners, 4 * c.quads);
        EXPECT_EQ(in.mesh.triangle_corners, 3 * c.triangles);
    }
}

TEST(Import, NgonInnerEdgesAreFlaggedAndLinked)
{
    for (uint32_t n : {5u, 7u, 12u, 40u}) {
        SCOPED_TRACE(n);
        TMesh m = t_mesh_ngon_cap(n);
        Imported in(m);
        EXPECT_EQ(in.mesh.triangle_corners, 3 * (n - 2));
        EXPECT_EQ(in.count_flag(MvEdgeFlag::split_inner), 2 * (n - 3));
        EXPECT_EQ(in.count_flag(MvEdgeFlag::soft), n);
        for (uint32_t c = 0; c < in.total(); c++)
            EXPECT_EQ(in.mesh.neighbour[c] != MV_LINK_OPEN,
                      in.mesh.edge_flag[c] == MvEdgeFlag::split_inner);
    }
}

TEST(Import, PolygonWalkAndDroppedPolygons)
{
    const std::vector<double> square = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const std::vector<double> bent = t_mesh_bent_quad(1.6).pos;
    const std::vector<double> pentagon = t_mesh_ngon_cap(5).pos;
    struct Case {
        const char* name;
        std::vector<int32_t> refs;
        std::vector<double> pos;
        bool quad;
        uint32_t q, t;
        std::vector<uint32_t> sources; // corner_input_ref, when given
    };
    const Case cases[] = {
        {"one triangle", {0, 1, ~2}, square, true, 0, 3, {0, 1, 2}},
        {"flat square stays a quad", {0, 1, 2, ~3}, square, true, 4, 0, {0, 1, 2, 3}},
        {"bent quad splits", {0, 1, 2, ~3}, bent, true, 0, 6, {}},
        {"quad whose split leaves a degenerate half", {0, 1, 2, ~3},
         {0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 2, 0}, true, 0, 0, {}},
        {"two triangles pair into a quad", {0, 1, ~2, 0, 2, ~3}, square, true, 4, 0, {}},
        {"QUAD off keeps them", {0, 1, ~2, 0, 2, ~3}, square, false, 0, 6, {0, 1, 2, 3, 4, 5}},
        {"two references are skipped", {0, ~1, 0, 1, ~2}, square, true, 0, 3, {2, 3, 4}},
        {"one reference is skipped", {~3, 0, 1, ~2}, square, true, 0, 3, {1, 2, 3}},
        {"two single references in a row", {~3, ~0, 0, 1, ~2}, square, true, 0, 3, {2, 3, 4}},
        {"tail without end mark is dropped", {0, 1, ~2, 0, 2, 3}, square, true, 0, 3, {0, 1, 2}},
        {"no end mark at all", {0, 1, 2, 3}, square, true, 0, 0, {}},
        {"no references", {}, square, true, 0, 0, {}},
        {"one reference", {~0}, square, true, 0, 0, {}},
        {"two references", {0, ~1}, square, true, 0, 0, {}},
        {"triangle out of range", {0, 1, ~9, 0, 2, ~3}, square, true, 0, 3, {3, 4, 5}},
        {"quad out of range", {0, 1, 2, ~4}, square, true, 0, 0, {}},
        {"pentagon out of range", {0, 1, 2, 3, ~5}, pentagon, true, 0, 0, {}},
        {"hugely out of range", {0, 2147483647, ~2, 0, 2, ~3}, square, true, 0, 3, {3, 4, 5}},
        // A repeat of the vertex before collapses; a vertex that comes back
        // later makes the polygon unusable.
        {"repeated index", {0, 0, ~1, 0, 1, 1, ~2}, square, true, 0, 3, {3, 4, 6}},
        {"first vertex repeated at the end", {0, 1, 2, ~0}, square, false, 0, 3, {0, 1, 2}},
        {"quad with a repeat stays a quad", {0, 1, 2, 2, ~3}, square, true, 4, 0, {0, 1, 2, 4}},
        {"hexagon with a repeat is a pentagon", {0, 1, 1, 2, 3, ~4}, pentagon, true, 0, 9, {}},
        {"pentagon through one vertex twice", {0, 1, 2, 1, ~3}, square, true, 0, 0, {}},
        {"round the square twice", {0, 1, 2, 3, 0, 1, 2, ~3}, square, true, 0, 0, {}},
        {"NaN vertex goes to the origin", {1, 2, ~3, 0, 1, ~2},
         {kNaN, 5, 5, 0, 0, 0, 1, 0, 0, 0, 1, 0}, false, 0, 6, {0, 1, 2, 3, 4, 5}},
        {"all vertices NaN", {0, 1, ~2}, std::vector<double>(9, kNaN), true, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t before = c_mem_total();
        {
            Imported in(c.refs.data(), (uint32_t)c.refs.size(), c.pos.data(),
                        (uint32_t)(c.pos.size() / 3), nullptr, c.quad);
            expect_sound_mesh(in.mesh, c.refs.data(), (uint32_t)c.refs.size());
            EXPECT_EQ(in.mesh.quad_corners, c.q);
            EXPECT_EQ(in.mesh.triangle_corners, c.t);
            if (!c.sources.empty()) {
                EXPECT_EQ(std::vector<uint32_t>(in.mesh.corner_input_ref,
                                                in.mesh.corner_input_ref + in.total()),
                          c.sources);
            }
        }
        EXPECT_EQ(c_mem_total(), before);
    }
}

TEST(Import, SplitAndPairedQuads)
{
    // A quad bent by about 90 degrees: two triangles whose diagonal corners are inner edges,
    // linked to each other.
    TMesh bent = t_mesh_bent_quad(1.6);
    Imported split(bent);
    ASSERT_EQ(split.mesh.triangle_corners, 6u);
    std::vector<uint32_t> inner;
    for (uint32_t c = 0; c < 6; c++)
        if (split.mesh.edge_flag[c] == MvEdgeFlag::split_inner)
            inner.push_back(c);
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(split.mesh.neighbour[inner[0]], inner[1]);

    // Two coplanar triangles: one paired quad at corners 0 to 3; corners 0,
    // 2, 3 from one triangle, corner 1 the far corner of the other.
    const int32_t refs[] = {0, 1, ~2, 0, 2, ~3};
    const double pos[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    Imported paired(refs, 6, pos, 4);
    EXPECT_EQ(paired.mesh.paired_corners, 4u);
    const uint32_t* r = paired.mesh.corner_input_ref;
    EXPECT_EQ(r[0] / 3, r[2] / 3);
    EXPECT_EQ(r[0] / 3, r[3] / 3);
    EXPECT_NE(r[0] / 3, r[1] / 3);
}

TEST(Import, SeamCentre)
{
    struct Case {
        double cx;
        double want; // seam centre x for the unit cube (centre 0.5, size 1)
    };
    const Case cases[] = {{0.0005, 0}, {-0.0009, 0}, {0.002, 0.002 - 0.5}, {3, 2.5}};
    TMesh cube = t_mesh_cube();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cx);
        Settings s(true, c.cx, 0, 0);
        MvMesh m = mv_mesh_import(cube.refs.data(), cube.ref_count(), cube.pos.data(),
                                  cube.vertex_count(), nullptr, s.table);
        EXPECT_DOUBLE_EQ(m.seam_centre[0], c.want);
        EXPECT_DOUBLE_EQ(m.seam_centre[1], c.want == 0 ? 0 : -0.5);
        EXPECT_DOUBLE_EQ(m.scale, 1);
        mv_mesh_free(&m);
    }
}

// ---------------------------------------------------------------------------
// Hard edges

// Normals per reference: either one per polygon (flat shading) or one per
// vertex (smooth shading, the vertex's normalised position from the centre).
struct Normals {
    std::vector<double> table;
    std::vector<int32_t> index;
    MvEdgeInput input(uint32_t stride = 24) const
    {
        return MvEdgeInput{MvEdgeInputKind::normals, index.data(), 1, table.data(), stride,
                           (uint32_t)(table.size() / 3)};
    }
};

Normals flat_normals(const TMesh& m)
{
    Normals n;
    uint32_t p = 0;
    for (const auto& poly : t_polygons(m)) {
        const double* a = &m.pos[3 * poly[0]];
        const double* b = &m.pos[3 * poly[1]];
        const double* c = &m.pos[3 * poly[2]];
        double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double x[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                       u[0] * w[1] - u[1] * w[0]};
        double l = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        n.table.insert(n.table.end(), {x[0] / l, x[1] / l, x[2] / l});
        for (size_t k = 0; k < poly.size(); k++)
            n.index.push_back((int32_t)p);
        p++;
    }
    return n;
}

Normals smooth_normals(const TMesh& m)
{
    Normals n;
    for (uint32_t v = 0; v < m.vertex_count(); v++) {
        const double* p = &m.pos[3 * v];
        double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        n.table.insert(n.table.end(), {p[0] / l, p[1] / l, p[2] / l});
    }
    for (int32_t r : m.refs)
        n.index.push_back((int32_t)plain(r));
    return n;
}

// Two triangles (0 1 2) and (0 2 3) folded by angle along 0-2.
TMesh fold(double angle)
{
    TMesh b = t_mesh_bent_quad(angle);
    TMesh m;
    m.pos = b.pos;
    m.add_polygon({0, 1, 2});
    m.add_polygon({0, 2, 3});
    return m;
}

TEST(Import, HardEdgesFromNormals)
{
    struct Case {
        const char* name;
        TMesh mesh;
        bool flat;      // one normal per polygon, else per vertex
        uint32_t hard;  // corners made hard
    };
    const Case cases[] = {
        {"fold of 60 degrees, flat", fold(60 * kPi / 180), true, 2},
        {"fold of 20 degrees, flat", fold(20 * kPi / 180), true, 0},
        {"cube, flat", t_mesh_cube(), true, 24},
        {"cube, smooth", t_mesh_cube(), false, 0},
        {"cylinder of 12, flat (30 degrees)", t_mesh_cylinder(12, 1, false), true, 24},
        {"cylinder of 24, flat (15 degrees)", t_mesh_cylinder(24, 1, false), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Normals n = c.flat ? flat_normals(c.mesh) : smooth_normals(c.mesh);
        MvEdgeInput e = n.input();
        Imported in(c.mesh, &e);
        expect_sound_mesh(in.mesh, c.mesh.refs.data(), c.mesh.ref_count());
        EXPECT_EQ(in.count_flag(MvEdgeFlag::hard), c.hard);
        // Float normals, 16 bytes apart, give the same edges.
        std::vector<float> floats;
        for (size_t i = 0; i < n.table.size(); i += 3)
            floats.insert(floats.end(), {(float)n.table[i], (float)n.table[i + 1],
                                         (float)n.table[i + 2], 0.0f});
        MvEdgeInput f{MvEdgeInputKind::normals, n.index.data(), 0, floats.data(), 16,
                      (uint32_t)(floats.size() / 4)};
        Imported in_floats(c.mesh, &f);
        EXPECT_EQ(in_floats.count_flag(MvEdgeFlag::hard), c.hard);
    }

    // The same normal index at both sides leaves the edge soft, whatever the
    // normals say; an index that names no normal hardens nothing.
    TMesh m = fold(60 * kPi / 180);
    Normals shared = flat_normals(m);
    for (int32_t& i : shared.index)
        i = 0;
    MvEdgeInput e = shared.input();
    EXPECT_EQ(Imported(m, &e).count_flag(MvEdgeFlag::hard), 0u);
    for (int32_t bad : {-1, 2, 1000000, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(bad);
        Normals n = flat_normals(m);
        for (int r = 3; r < 6; r++) // the second triangle's
            n.index[r] = bad;
        MvEdgeInput b = n.input();
        Imported in(m, &b);
        EXPECT_EQ(in.count_flag(MvEdgeFlag::hard), 0u);
    }
}

TEST(Import, HardEdgesFromFlagsAndGroups)
{
    // Two quads side by side; only quad A's reference on the shared edge is
    // flagged, so only its corner turns hard.
    //   3---4---5
    //   |   |   |
    //   0---1---2      quad A: refs 0..3 = (0 1 4 3), quad B: refs 4..7 = (1 2 5 4)
    TMesh m = t_mesh_grid(2, 1);
    ASSERT_EQ(t_polygons(m)[0], (std::vector<uint32_t>{0, 1, 4, 3}));
    uint32_t shared_a = 1; // quad A's corner at vertex 1: edge 1 -> 4
    std::vector<uint8_t> flags(m.ref_count(), 0);
    flags[shared_a] = 1;
    MvEdgeInput e{MvEdgeInputKind::hard_flags, flags.data(), 0, nullptr, 0, 0};
    Imported in(m, &e);
    ASSERT_EQ(in.mesh.quad_corners, 8u);
    for (uint32_t c = 0; c < 8; c++)
        EXPECT_EQ(in.mesh.edge_flag[c],
                  in.mesh.corner_input_ref[c] == shared_a ? MvEdgeFlag::hard : MvEdgeFlag::soft);

    // Flags of a triangulated pentagon: sides take their reference's flag,
    // the inner edges stay inner.
    TMesh pent = t_mesh_ngon_cap(5);
    std::vector<uint8_t> all(5, 1);
    MvEdgeInput p{MvEdgeInputKind::hard_flags, all.data(), 0, nullptr, 0, 0};
    Imported ip(pent, &p);
    EXPECT_EQ(ip.count_flag(MvEdgeFlag::hard), 5u);
    EXPECT_EQ(ip.count_flag(MvEdgeFlag::split_inner), 4u);

    // A paired quad's four sides are the four outer sides of its triangles.
    const int32_t refs[] = {0, 1, ~2, 0, 2, ~3};
    const double pos[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    for (uint32_t hard_ref = 0; hard_ref < 6; hard_ref++) {
        SCOPED_TRACE(hard_ref);
        std::vector<uint8_t> f(6, 0);
        f[hard_ref] = 1;
        MvEdgeInput k{MvEdgeInputKind::hard_flags, f.data(), 0, nullptr, 0, 0};
        Imported pq(refs, 6, pos, 4, &k);
        ASSERT_EQ(pq.mesh.paired_corners, 4u);
        // The diagonal 0-2 is inside the quad: its flag (refs 2 and 3) shows
        // nowhere; every other reference's flag lands on the side it starts.
        bool diagonal = hard_ref == 2 || hard_ref == 3;
        EXPECT_EQ(pq.count_flag(MvEdgeFlag::hard), diagonal ? 0u : 1u);
        EXPECT_EQ(pq.count_flag(MvEdgeFlag::split_inner), 0u);
        for (uint32_t c = 0; c < 4; c++)
            if (pq.mesh.edge_flag[c] == MvEdgeFlag::hard) {
                uint32_t from = pq.mesh.corner_vertex[c];
                uint32_t to = pq.mesh.corner_vertex[mv_corner_next(&pq.mesh, c)];
                uint32_t at = hard_ref % 3 == 2 ? hard_ref - 2 : hard_ref + 1;
                EXPECT_EQ(from, plain(refs[hard_ref]));
                EXPECT_EQ(to, plain(refs[at]));
            }
    }

    // Smoothing groups: an edge between groups is hard on both sides.
    std::vector<int32_t> groups = {1, 2};
    MvEdgeInput g{MvEdgeInputKind::smoothing_groups, groups.data(), 0, nullptr, 0, 0};
    EXPECT_EQ(Imported(m, &g).count_flag(MvEdgeFlag::hard), 2u);
    groups = {3, 3};
    EXPECT_EQ(Imported(m, &g).count_flag(MvEdgeFlag::hard), 0u);

    // An unknown kind changes nothing.
    MvEdgeInput u{(MvEdgeInputKind)7, flags.data(), 0, nullptr, 0, 0};
    EXPECT_EQ(Imported(m, &u).count_flag(MvEdgeFlag::soft), 8u);
}

// ---------------------------------------------------------------------------
// The shared set of real meshes

TEST(Import, SharedMeshes)
{
    std::vector<std::string> paths = t_shared_meshes();
    if (paths.empty())
        GTEST_SKIP() << "no meshes in " << MORVANE_SHARED_DIR << "/meshes";
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        UVMesh file = {};
        if (!uv_obj_load(&file, path.c_str())) {
            // The loader refuses files without geometry; nothing to import.
            EXPECT_NE(path.find("edge-cases"), std::string::npos);
            continue;
        }
        uint64_t before = c_mem_total();
        for (bool with_normals : {false, true}) {
            if (with_normals && file.normals == nullptr)
                continue;
            MvEdgeInput e{MvEdgeInputKind::normals, file.normal_refs, 1, file.normals, 24,
                          file.normal_count};
            Imported in(file.refs, file.ref_count, file.vertices, file.vertex_count,
                        with_normals ? &e : nullptr);
            expect_sound_mesh(in.mesh, file.refs, file.ref_count);
            if (path.find("edge-cases") == std::string::npos) {
                EXPECT_GT(in.total(), 0u);
            }
        }
        EXPECT_EQ(c_mem_total(), before) << "a block outlived the mesh";
        uv_mesh_free(&file);
    }
}

} // namespace
