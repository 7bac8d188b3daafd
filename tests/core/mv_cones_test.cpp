// CONES: a closed fan of free thin triangles round an apex becomes one
// class-3 island unrolled about the UV origin, its angles spread over a
// quarter, half or full disc; any fan that breaks the rules stays free.
#include "core/mv_internal.h"
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct ConeRun {
    TCoreMesh mesh;
    MvPolygon* records;
    double* lengths;
    std::vector<MvIslandAdjacency> adjacency;
    uint32_t counter = MV_ISLAND_FIRST;

    explicit ConeRun(const TMesh& source)
        : mesh(source), records(mv_polygon_records_alloc(mesh.get())),
          lengths(mv_corner_lengths(mesh.get())), adjacency(t_island_adjacency(mesh.get()))
    {
    }
    ~ConeRun()
    {
        c_mem_free(records, __FILE__, __LINE__);
        c_mem_free(lengths, __FILE__, __LINE__);
    }
    MvMesh* m() { return mesh.get(); }
    void run() { mv_cones_detect(m(), lengths, records, adjacency.data(), &counter); }
    const double* uv(uint32_t corner)
    {
        return &records[mv_corner_polygon(m(), corner)].uv[2 * mv_corner_index(m(), corner)];
    }
    // The corner of triangle polygon whose next corner is at the apex (vertex 0).
    uint32_t fan_corner(uint32_t polygon)
    {
        uint32_t first = mv_polygon_first_corner(m(), polygon);
        for (uint32_t i = 0; i < 3; i++)
            if (m()->corner_vertex[mv_corner_next(m(), first + i)] == 0)
                return first + i;
        return MV_LINK_OPEN;
    }
};

double polar(const double* p)
{
    return std::atan2(p[0], p[1]); // 0 on +v, growing towards +u
}

// Cones of n spokes whose slant length is 1 / ratio times the base radius:
// the angle sum (about 2 pi ratio, or 0.14 per narrow triangle) picks the
// disc, and every triangle is laid out over its 3D apex angle times
// turn / sum, its rim corners at their 3D distance from the apex, counter-
// clockwise, with the fan opened at one spoke unless it fills a full disc.
TEST(MvCones, FanUnrolledOverTheDiscItsAngleSumPicks)
{
    struct Case {
        const char* name;
        uint32_t spokes;
        double ratio;
        double turn;
        double sum; // the angle sum, where the case is about it
    };
    const Case cases[] = {
        // Apex angles of cosine above 0.99 count as 0.14: 16 x 0.14 is above 0.6 pi.
        {"16 spokes, height 4 x radius", 16, 1 / std::sqrt(17.0), kPi, 0},
        {"six apex angles of 0.3", 6, std::sin(0.15) / std::sin(kPi / 6), kPi / 2, 1.8},
        {"half disc", 24, 0.5, kPi, 0},
        {"nearly flat", 32, 0.96, 2 * kPi, 0},
        {"255 spokes", 255, 0.2, 2 * kPi, 0},
        // The limits of the angle sum, 0.6 pi and 1.5 pi, just either side.
        {"angle sum 1.85: quarter disc", 6, std::sin(1.85 / 12) / std::sin(kPi / 6), kPi / 2,
         1.85},
        {"angle sum 1.92: half disc", 6, std::sin(1.92 / 12) / std::sin(kPi / 6), kPi, 1.92},
        {"angle sum 4.67: half disc", 12, std::sin(4.67 / 24) / std::sin(kPi / 12), kPi, 4.67},
        {"angle sum 4.75: full disc", 12, std::sin(4.75 / 24) / std::sin(kPi / 12), 2 * kPi,
         4.75},
        // Six spokes: the base edges are as long as the radius.
        {"apex edges 2.02 times the base", 6, 1 / 2.02, kPi, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double height = std::sqrt(1 / (c.ratio * c.ratio) - 1);
        ConeRun run(t_mesh_cone(c.spokes, height));
        run.run();
        ASSERT_EQ(run.counter, MV_ISLAND_FIRST + 1u);

        double sum = 0;
        for (uint32_t p = 0; p < c.spokes; p++) {
            double r;
            sum += mv_cones_corner_angle(run.m(), run.fan_corner(p), &r);
        }
        double spread = sum / c.turn;
        if (c.sum > 0) {
            EXPECT_NEAR(sum, c.sum, 1e-9);
        }

        uint32_t open_spokes = 0;
        double min_polar = 1e9, max_polar = -1e9;
        for (uint32_t p = 0; p < c.spokes; p++) {
            const MvPolygon& record = run.records[p];
            EXPECT_EQ(record.island, (int32_t)MV_ISLAND_FIRST);
            EXPECT_EQ(record.polygon_class, MvPolygonClass::cone);
            EXPECT_EQ(mv_polygon2d_is_invalid(record.uv, false), 0) << "flipped " << p;
            uint32_t t = run.fan_corner(p);
            uint32_t n = mv_corner_next(run.m(), t);
            uint32_t b = mv_corner_prev(run.m(), t);
            EXPECT_EQ(run.uv(n)[0], 0.0);
            EXPECT_EQ(run.uv(n)[1], 0.0);
            EXPECT_NEAR(std::hypot(run.uv(t)[0], run.uv(t)[1]), run.lengths[t], 1e-9);
            EXPECT_NEAR(std::hypot(run.uv(b)[0], run.uv(b)[1]), run.lengths[n], 1e-9);
            double r;
            double angle = mv_cones_corner_angle(run.m(), t, &r);
            EXPECT_NEAR(mv_corner_angle_uv(run.m(), run.records, n), angle / spread, 1e-9);
            EXPECT_NEAR(record.uv[6], 0.5 * (record.uv[0] + record.uv[4]), 1e-12);
            EXPECT_NEAR(record.uv[7], 0.5 * (record.uv[1] + record.uv[5]), 1e-12);
            EXPECT_EQ(run.adjacency[b], MV_LINK_OPEN) << "base edge kept";
            if (run.adjacency[t] == MV_LINK_OPEN)
                open_spokes++;
            for (uint32_t corner : {t, b}) {
                min_polar = std::fmin(min_polar, polar(run.uv(corner)));
                max_polar = std::fmax(max_polar, polar(run.uv(corner)));
            }
        }
        if (c.turn < 2 * kPi) {
            EXPECT_EQ(open_spokes, 1u);
            EXPECT_NEAR(max_polar - min_polar, c.turn, 1e-9);
        } else {
            EXPECT_EQ(open_spokes, 0u);
        }
    }
}

// One fat triangle, an open edge, a quad in the fan, a taken triangle or a
// fan of 256 triangles: no cone, nothing changed.
TEST(MvCones, BrokenFansStayFree)
{
    std::vector<double> gap;
    for (uint32_t j = 0; j < 15; j++)
        gap.push_back(j * (4 * kPi / 3) / 14); // the last triangle spans 120 degrees
    TMesh open = t_mesh_cone(16, 4.0);
    open.refs.resize(open.refs.size() - 3);
    TMesh quad;
    {
        TMesh cone = t_mesh_cone(16, 4.0);
        quad.pos = cone.pos;
        for (uint32_t j = 2; j < 16; j++)
            quad.add_polygon({1 + j, 1 + (j + 1) % 16, 0});
        quad.add_polygon({1, 2, 3, 0});
    }
    struct Case {
        std::string name;
        TMesh mesh;
        bool taken;
    };
    const Case cases[] = {
        {"one fat triangle", t_mesh_cone(gap, 1.5), false},
        {"open edge", open, false},
        {"quad in the fan", quad, false},
        {"a triangle taken", t_mesh_cone(16, 4.0), true},
        {"256 triangles", t_mesh_cone(256, 4.0), false},
        {"apex edges 1.98 times the base", t_mesh_cone(6, std::sqrt(1.98 * 1.98 - 1)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConeRun run(c.mesh);
        uint32_t polygons = mv_polygon_count(run.m());
        if (c.taken)
            run.records[polygons - 1].island = 7;
        std::vector<uint32_t> before = t_link_values(run.adjacency);
        run.run();
        EXPECT_EQ(run.counter, (uint32_t)MV_ISLAND_FIRST);
        EXPECT_EQ(t_link_values(run.adjacency), before);
        for (uint32_t p = 0; p < polygons; p++)
            EXPECT_NE(run.records[p].polygon_class, MvPolygonClass::cone);
    }
}

// A pointed cap: a cone of unevenly spaced spokes on top of a ring of quads,
// so that its base edges are linked to the surface below. The cone becomes
// its own island, cut from the quads along its whole base (on both sides)
// and opened at one spoke; the quads keep their links among themselves.
TEST(MvCones, CapIsCutFromTheSurfaceBelow)
{
    const std::vector<double> spokes = {0, 0.3, 0.9, 1.3, 2.0, 2.4, 3.1, 3.5,
                                        4.2, 4.5, 5.0, 5.5, 5.9};
    const uint32_t n = (uint32_t)spokes.size();
    TMesh m = t_mesh_cone(spokes, 4.0);
    for (double a : spokes)
        m.add_vertex(std::cos(a), std::sin(a), -1);
    for (uint32_t j = 0; j < n; j++) {
        const uint32_t k = (j + 1) % n;
        m.add_polygon({1 + n + j, 1 + n + k, 1 + k, 1 + j});
    }
    ConeRun run(m);
    const uint32_t quads = run.m()->quad_corners;
    const std::vector<uint32_t> before = t_link_values(run.adjacency);
    run.run();
    ASSERT_EQ(run.counter, MV_ISLAND_FIRST + 1u);
    uint32_t open_spokes = 0;
    for (uint32_t c = 0; c < mv_corner_total(run.m()); c++) {
        const uint32_t p = mv_corner_polygon(run.m(), c);
        if (c < quads) {
            EXPECT_EQ(run.records[p].island, MV_ISLAND_NONE);
            const bool base = before[c] >= quads;
            EXPECT_EQ(run.adjacency[c], base ? MV_LINK_OPEN : before[c]) << c;
            continue;
        }
        EXPECT_EQ(run.records[p].polygon_class, MvPolygonClass::cone);
        const bool base = run.m()->corner_vertex[mv_corner_next(run.m(), c)] != 0 &&
                          run.m()->corner_vertex[c] != 0;
        if (base) {
            EXPECT_EQ(run.adjacency[c], MV_LINK_OPEN) << c;
        } else if (run.adjacency[c] == MV_LINK_OPEN) {
            open_spokes++;
        }
    }
    EXPECT_EQ(open_spokes, 2u) << "one spoke, both sides";
}

// The apex angle of spokes at +-h round an apex at height 2 has the cosine
// (cos 2h + 4) / 5; from 0.99 on it counts as 0.14. The out length is the
// ray to the corner before, sqrt(5).
TEST(MvCones, CornerAngle)
{
    const double half_angles[] = {0.3, 0.1, 0.155, 0.165};
    for (double h : half_angles) {
        std::vector<double> angles = {-h, h, kPi};
        TCoreMesh mesh(t_mesh_cone(angles, 2.0));
        // Triangle 0 seen from its corner at spoke 1; its base runs spoke 0 -> spoke 1.
        uint32_t t = mesh->quad_corners + 1;
        double ray = 0;
        double angle = mv_cones_corner_angle(mesh.get(), t, &ray);
        double dot = (std::cos(2 * h) + 4) / 5;
        EXPECT_NEAR(angle, dot >= 0.99 ? 0.14 : std::acos(dot), 1e-9) << h;
        EXPECT_NEAR(ray, std::sqrt(5.0), 1e-12);
    }
}

} // namespace
