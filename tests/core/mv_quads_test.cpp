// Quad pairing: triangulated quad meshes pair back into their quads, bad
// pairs stay triangles, nothing is lost or used twice; and the projection
// helpers.
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The quads of a fixture cut into triangles, alternately along 0-2 and 1-3;
// larger polygons become fans. Triangle sources: 1000 + corner number.
struct Triangles {
    std::vector<uint32_t> refs, sources;
    std::vector<double> pos;
    uint32_t vertex_count;
};

Triangles split_into_triangles(const TMesh& m)
{
    Triangles t{{}, {}, m.pos, m.vertex_count()};
    uint32_t k = 0;
    for (const auto& p : t_polygons(m)) {
        std::vector<std::array<uint32_t, 3>> tris;
        if (p.size() == 4 && k++ % 2)
            tris = {{p[1], p[2], p[3]}, {p[1], p[3], p[0]}};
        else
            for (size_t i = 1; i + 1 < p.size(); i++)
                tris.push_back({p[0], p[i], p[i + 1]});
        for (auto& tri : tris)
            for (uint32_t v : tri) {
                t.sources.push_back(1000 + (uint32_t)t.refs.size());
                t.refs.push_back(v);
            }
    }
    return t;
}

struct Paired {
    std::vector<uint32_t> quad_refs, quad_sources, tri_refs, tri_sources;
};

Paired pair(const Triangles& in)
{
    Paired p{std::vector<uint32_t>(in.refs.size()), std::vector<uint32_t>(in.refs.size()),
             in.refs, in.sources};
    uint32_t q = mv_quads_from_triangles(p.tri_refs.data(), p.tri_sources.data(),
                                         p.quad_refs.data(), p.quad_sources.data(),
                                         (uint32_t)in.refs.size(), in.pos.data(), in.vertex_count);
    EXPECT_EQ(q % 4, 0u);
    p.quad_refs.resize(q);
    p.quad_sources.resize(q);
    p.tri_refs.resize(in.refs.size() - q / 4 * 6);
    p.tri_sources.resize(p.tri_refs.size());
    return p;
}

// A polygon up to rotation of its corners.
std::vector<uint32_t> canonical(std::vector<uint32_t> loop)
{
    std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
    return loop;
}

// What every pairing must keep: each input triangle ends up exactly once,
// either still a triangle or as one half of a quad split along 0-2 with the
// far corner 1 of the other triangle; sources travel with their references;
// every quad is one that stays whole and had a quality of at least 0.4.
void expect_pairing_keeps_triangles(const Triangles& in, const Paired& p)
{
    std::map<std::array<uint32_t, 3>, int> pending; // canonical triangle -> count
    auto key = [](uint32_t a, uint32_t b, uint32_t c) {
        auto v = canonical({a, b, c});
        return std::array<uint32_t, 3>{v[0], v[1], v[2]};
    };
    for (size_t c = 0; c < in.refs.size(); c += 3)
        pending[key(in.refs[c], in.refs[c + 1], in.refs[c + 2])]++;
    auto source_ok = [&](uint32_t ref, uint32_t source) {
        ASSERT_GE(source, 1000u);
        ASSERT_LT(source - 1000, in.refs.size());
        EXPECT_EQ(in.refs[source - 1000], ref);
    };
    for (size_t c = 0; c < p.tri_refs.size(); c += 3) {
        pending[key(p.tri_refs[c], p.tri_refs[c + 1], p.tri_refs[c + 2])]--;
        for (int k = 0; k < 3; k++)
            source_ok(p.tri_refs[c + k], p.tri_sources[c + k]);
    }
    for (size_t c = 0; c < p.quad_refs.size(); c += 4) {
        const uint32_t* q = &p.quad_refs[c];
        pending[key(q[0], q[2], q[3])]--;
        pending[key(q[0], q[1], q[2])]--;
        for (int k = 0; k < 4; k++)
            source_ok(q[k], p.quad_sources[c + k]);
        EXPECT_EQ(mv_quad_split_choice(in.pos.data(), q), -1);
        const double* v = in.pos.data();
        EXPECT_GE(mv_quads_pair_quality(&v[3 * q[0]], &v[3 * q[1]], &v[3 * q[2]], &v[3 * q[3]]),
                  0.4);
    }
    for (const auto& [tri, count] : pending)
        EXPECT_EQ(count, 0) << "triangle " << tri[0] << " " << tri[1] << " " << tri[2];
}

TEST(Quads, TriangulatedQuadMeshesPairBackIntoTheirQuads)
{
    struct Case {
        const char* name;
        TMesh mesh;
    };
    const Case cases[] = {
        {"grid 1 x 1", t_mesh_grid(1, 1)},
        {"grid 7 x 5", t_mesh_grid(7, 5)},
        {"grid turned in space", t_rotate(t_rotate(t_mesh_grid(6, 6), 0, 0.8), 2, 0.3)},
        {"cube", t_mesh_cube()},
        {"open cylinder", t_mesh_cylinder(12, 4, false)},
        {"torus", t_mesh_torus(16, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Triangles in = split_into_triangles(c.mesh);
        Paired p = pair(in);
        expect_pairing_keeps_triangles(in, p);
        EXPECT_TRUE(p.tri_refs.empty());
        // The quads are the fixture's own, corners in its winding.
        std::vector<std::vector<uint32_t>> want, got;
        for (const auto& poly : t_polygons(c.mesh))
            want.push_back(canonical(poly));
        for (size_t k = 0; k < p.quad_refs.size(); k += 4)
            got.push_back(canonical({p.quad_refs.begin() + k, p.quad_refs.begin() + k + 4}));
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
    }
}

TEST(Quads, PairingKeepsEveryTriangleOnCurvedMeshes)
{
    // Sphere poles are fans of triangles, cylinder caps n-gon fans: some
    // pair, some stay.
    struct Case {
        const char* name;
        TMesh mesh;
    };
    const Case cases[] = {{"uv sphere", t_mesh_uv_sphere(12, 8)},
                          {"capped cylinder", t_mesh_cylinder(9, 3, true)},
                          {"ngon fan", t_mesh_ngon_cap(11)},
                          {"seam split", t_mesh_seam_split(10, 3)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Triangles in = split_into_triangles(c.mesh);
        expect_pairing_keeps_triangles(in, pair(in));
    }
}

TEST(Quads, BadPairsStayTriangles)
{
    // Two triangles 0 1 2 and 0 2 3 of a quad; which of them pair.
    struct Case {
        const char* name;
        std::vector<double> pos;
        bool paired;
    };
    const double c70 = std::cos(70 * kPi / 180), s70 = std::sin(70 * kPi / 180);
    auto bent = [](double angle) {
        TMesh m = t_mesh_bent_quad(angle);
        return m.pos;
    };
    const Case cases[] = {
        {"flat square", bent(0), true},
        {"folded 25 degrees", bent(25 * kPi / 180), true},
        {"folded 40 degrees", bent(40 * kPi / 180), false},
        // Opposite sides both far from parallel: a kite.
        {"kite", {0, 0, 0, 0.5, -1, 0, 4, 0, 0, 0.5, 1, 0}, false},
        // A rhombus of 70 degrees: quality 1 - cos 70.
        {"rhombus", {0, 0, 0, 1, 0, 0, 1 + c70, s70, 0, c70, s70, 0}, true},
        // A skewed parallelogram: its midpoint lines almost parallel (0.11).
        {"skewed parallelogram", {0, 0, 0, 1, 0, 0, 3, 1, 0, 2, 1, 0}, false},
        // Rectangle 1 x 3: still a good quad.
        {"long rectangle", {0, 0, 0, 3, 0, 0, 3, 1, 0, 0, 1, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Triangles in{{0, 1, 2, 0, 2, 3}, {1000, 1001, 1002, 1003, 1004, 1005}, c.pos, 4};
        Paired p = pair(in);
        expect_pairing_keeps_triangles(in, p);
        EXPECT_EQ(p.quad_refs.size(), c.paired ? 4u : 0u);
    }
}

TEST(Quads, PairQuality)
{
    const double sq[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    EXPECT_DOUBLE_EQ(mv_quads_pair_quality(sq[0], sq[1], sq[2], sq[3]), 1.0);
    // The lines joining the midpoints of opposite sides of a parallelogram
    // run along its sides: 1 - |cos| of its angle.
    const double c70 = std::cos(70 * kPi / 180), s70 = std::sin(70 * kPi / 180);
    const double rhombus[4][3] = {{0, 0, 0}, {1, 0, 0}, {1 + c70, s70, 0}, {c70, s70, 0}};
    EXPECT_NEAR(mv_quads_pair_quality(rhombus[0], rhombus[1], rhombus[2], rhombus[3]), 1 - c70,
                1e-12);
    const double kite[4][3] = {{0, 0, 0}, {0.5, -1, 0}, {4, 0, 0}, {0.5, 1, 0}};
    EXPECT_EQ(mv_quads_pair_quality(kite[0], kite[1], kite[2], kite[3]), -1.0);
    const double skew[4][3] = {{0, 0, 0}, {1, 0, 0}, {3, 1, 0}, {2, 1, 0}};
    EXPECT_NEAR(mv_quads_pair_quality(skew[0], skew[1], skew[2], skew[3]), 1 - 2 / std::sqrt(5.0),
                1e-12);
    // Diagonals that lie along two axes count as degenerate.
    const double diamond[4][3] = {{0, 0, 0}, {1, -1, 0}, {2, 0, 0}, {1, 1, 0}};
    EXPECT_EQ(mv_quads_pair_quality(diamond[0], diamond[1], diamond[2], diamond[3]), -1.0);
    // Turned over: the two halves face opposite ways.
    const double fold[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}};
    EXPECT_EQ(mv_quads_pair_quality(fold[0], fold[1], fold[2], fold[3]), -1.0);
}

TEST(Quads, EachTriangleTakesItsBestPartnerOnce)
{
    // Triangle 0 1 2 can pair across 0-2 into the unit square or across 1-2
    // into a worse quad; the square wins and the third triangle stays.
    //   3---2---4
    //   |  /|  /
    //   | / | /
    //   0---1
    std::vector<double> pos = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2.5, 1.2, 0};
    Triangles in{{0, 1, 2, 0, 2, 3, 1, 4, 2}, {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008},
                 pos, 5};
    Paired p = pair(in);
    expect_pairing_keeps_triangles(in, p);
    ASSERT_EQ(p.quad_refs.size(), 4u);
    EXPECT_EQ(canonical(p.quad_refs), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(canonical(p.tri_refs), (std::vector<uint32_t>{1, 4, 2}));

    std::vector<uint32_t> none;
    EXPECT_EQ(mv_quads_from_triangles(none.data(), none.data(), none.data(), none.data(), 0,
                                      pos.data(), 5),
              0u);
}

TEST(Quads, PlaneAxesAndProjection)
{
    const double up[3] = {0, 1, 0}, front[3] = {0, 0, 1};
    double u[3], v[3];
    mv_plane_axes(u, v, up);
    EXPECT_EQ(std::vector<double>(u, u + 3), (std::vector<double>{-1, 0, 0}));
    EXPECT_EQ(std::vector<double>(v, v + 3), (std::vector<double>{0, 0, 1}));
    mv_plane_axes(u, v, front);
    EXPECT_EQ(std::vector<double>(u, u + 3), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(std::vector<double>(v, v + 3), (std::vector<double>{0, 1, 0}));

    // Axes of any unit normal are unit, orthogonal and in its plane.
    for (double a = 0.1; a < 6; a += 0.7) {
        double n[3] = {std::cos(a) * std::sin(2 * a), std::sin(a) * std::sin(2 * a),
                       std::cos(2 * a)};
        mv_plane_axes(u, v, n);
        EXPECT_NEAR(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 1, 1e-12);
        EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1, 1e-12);
        EXPECT_NEAR(u[0] * v[0] + u[1] * v[1] + u[2] * v[2], 0, 1e-12);
        EXPECT_NEAR(u[0] * n[0] + u[1] * n[1] + u[2] * n[2], 0, 1e-12);
    }

    // A triangle of the mesh projected: UV = (-P.u, P.v); the fourth pair
    // halfway between the first and the third.
    TMesh m;
    m.add_vertex(0, 0, 0);
    m.add_vertex(2, 0, 0);
    m.add_vertex(0, 3, 0);
    m.add_polygon({0, 1, 2});
    TCoreMesh core(m);
    MvPolygon records[1] = {};
    mv_polygon_project_single(core.get(), records, front, 0);
    const double want[8] = {0, 0, -2, 0, 0, 3, 0, 1.5};
    for (int k = 0; k < 8; k++)
        EXPECT_DOUBLE_EQ(records[0].uv[k], want[k]) << k;
}

} // namespace
