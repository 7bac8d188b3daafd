// The generated meshes are what every core test stands on: a fixture wound
// the wrong way or with a doubled edge would make good code fail (or bad code
// pass). These checks hold for every closed or open fixture.
#include "tests/fixtures/t_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace {

using Edges = std::map<std::pair<uint32_t, uint32_t>, int>;

// Counts each directed edge (from vertex, to vertex) over every polygon, with the last vertex
// wrapping to the first. A triangle 0,1,2 adds 0→1, 1→2 and 2→0. A count above 1 means two
// polygons run the same edge the same way: either a doubled edge or neighbours wound against each
// other.
Edges directed_edges(const TMesh& mesh)
{
    Edges edges;
    for (const auto& p : t_polygons(mesh))
        for (size_t i = 0; i < p.size(); i++)
            edges[{p[i], p[(i + 1) % p.size()]}]++;
    return edges;
}

// Six times the enclosed volume; positive when the right-hand normals point out.
double signed_volume6(const TMesh& mesh)
{
    double sum = 0;
    for (const auto& p : t_polygons(mesh))
        for (size_t i = 1; i + 1 < p.size(); i++) {
            const double* a = &mesh.pos[3 * p[0]];
            const double* b = &mesh.pos[3 * p[i]];
            const double* c = &mesh.pos[3 * p[i + 1]];
            sum += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0]);
        }
    return sum;
}

// closed says that every directed edge must meet its reverse and that the volume must come out
// positive. polygons is the count the generator must give.
struct Case {
    std::string name;
    TMesh mesh;
    bool closed;
    uint32_t polygons;
};

std::vector<Case> cases()
{
    // The polygon counts follow from the parameters. The capped cylinder (8, 2) has 8·2 sides plus
    // 2 caps, giving 18. The torus (6, 4) has 6·4 = 24. The second icosphere subdivides the 20
    // faces twice, giving 20·4·4 = 320.
    return {
        {"cube", t_mesh_cube(), true, 6},
        {"grid 3x2", t_mesh_grid(3, 2), false, 6},
        {"cylinder capped", t_mesh_cylinder(8, 2, true), true, 18},
        {"cylinder open", t_mesh_cylinder(6, 3, false), false, 18},
        {"ngon", t_mesh_ngon_cap(7), false, 1},
        {"sphere", t_mesh_uv_sphere(8, 5), true, 8 * 5},
        {"sphere two bands", t_mesh_uv_sphere(5, 2), true, 10},
        {"torus", t_mesh_torus(6, 4), true, 24},
        {"seam split", t_mesh_seam_split(6, 2), false, 12},
        {"two triangles", t_mesh_two_triangles(), false, 2},
        {"mirrored cube", t_mirror(t_mesh_cube(), 0), true, 6},
        {"mirrored sphere", t_mirror(t_mesh_uv_sphere(6, 3), 2), true, 18},
        {"rotated torus", t_rotate(t_translate(t_mesh_torus(5, 3), 1, 2, 3), 1, 0.7), true, 15},
        {"cube and sphere", t_concat(t_mesh_cube(), t_translate(t_mesh_uv_sphere(6, 4), 3, 0, 0)),
         true, 6 + 24},
        {"icosahedron", t_mesh_icosphere(0), true, 20},
        {"icosphere", t_mesh_icosphere(2), true, 320},
    };
}

TEST(TMesh, EdgesAreUniqueAndClosedMeshesPairThem)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.mesh.polygon_count(), c.polygons);
        ASSERT_FALSE(c.mesh.refs.empty());
        // A negative reference ~v closes a polygon at vertex v, so the array must end on one.
        EXPECT_LT(c.mesh.refs.back(), 0) << "last reference must be an end mark";
        for (int32_t r : c.mesh.refs)
            EXPECT_LT((uint32_t)(r < 0 ? ~r : r), c.mesh.vertex_count());
        Edges edges = directed_edges(c.mesh);
        uint32_t open = 0;
        for (const auto& [edge, count] : edges) {
            EXPECT_EQ(count, 1) << edge.first << "->" << edge.second;
            EXPECT_NE(edge.first, edge.second);
            // An edge without its reverse is a border edge. A closed fixture may have none, and an
            // open fixture must have at least one.
            if (edges.find({edge.second, edge.first}) == edges.end())
                open++;
        }
        if (c.closed) {
            EXPECT_EQ(open, 0u);
            EXPECT_GT(signed_volume6(c.mesh), 0) << "normals point in";
        } else {
            EXPECT_GT(open, 0u);
        }
    }
}

TEST(TMesh, OpenFixturesFaceTheirSide)
{
    // Right-hand normals: the grid and the cap face +z, the open cylinder out.
    for (const TMesh& m : {t_mesh_grid(2, 2), t_mesh_ngon_cap(5)})
        for (const auto& p : t_polygons(m)) {
            const double* a = &m.pos[3 * p[0]];
            const double* b = &m.pos[3 * p[1]];
            const double* c = &m.pos[3 * p[2]];
            // This is the z component of (b−a)×(c−a). It is positive when the first three vertices
            // turn counter-clockwise as seen from +z.
            double z = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
            EXPECT_GT(z, 0);
        }
    TMesh side = t_mesh_seam_split(6, 1);
    for (const auto& p : t_polygons(side)) {
        const double* a = &side.pos[3 * p[0]];
        const double* b = &side.pos[3 * p[1]];
        const double* c = &side.pos[3 * p[2]];
        double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                       u[0] * w[1] - u[1] * w[0]};
        // This is the normal's dot product with a's offset from the z axis. It is positive when
        // the side face points away from that axis.
        EXPECT_GT(n[0] * a[0] + n[1] * a[1], 0);
    }
}

TEST(TMesh, SeamSplitDuplicatesOnlyTheSeamColumn)
{
    TMesh m = t_mesh_seam_split(6, 2);
    // The mesh has 6 segments plus one duplicated seam column, giving 7 columns. Its 2 bands give
    // 3 rings.
    EXPECT_EQ(m.vertex_count(), 7u * 3u);
    std::set<std::tuple<double, double, double>> distinct;
    for (uint32_t v = 0; v < m.vertex_count(); v++)
        distinct.insert({std::round(m.pos[3 * v] * 1e9), std::round(m.pos[3 * v + 1] * 1e9),
                         m.pos[3 * v + 2]});
    // Merging the seam copies leaves 6 columns over 3 rings.
    EXPECT_EQ(distinct.size(), 6u * 3u);
}

TEST(TMesh, BentQuadKeepsItsTriangles)
{
    for (double angle : {0.0, 0.5, 1.5707963267948966, 2.5}) {
        TMesh m = t_mesh_bent_quad(angle);
        // Each vertex takes three doubles, so offset 9 is vertex 3.
        const double* p3 = &m.pos[9];
        // Turning about the diagonal keeps p3's distances to p0 and p2.
        EXPECT_NEAR(p3[0] * p3[0] + p3[1] * p3[1] + p3[2] * p3[2], 1, 1e-12);
        EXPECT_NEAR((p3[0] - 1) * (p3[0] - 1) + (p3[1] - 1) * (p3[1] - 1) + p3[2] * p3[2], 1, 1e-12);
        // With both distances 1 and a diagonal of length √2, p3 lies 1/√2 from the diagonal.
        // Turning by angle lifts it by sin(angle)/√2, which is about 0.7071 at π/2 and 0 for the
        // flat quad.
        EXPECT_NEAR(std::fabs(p3[2]), std::sin(angle) / std::sqrt(2.0), 1e-12);
    }
}

TEST(TMesh, CoreMeshKeepsQuadsAndFansLargerPolygons)
{
    // The pentagon takes references 0..4 and vertices 0..4. The grid's single quad follows with
    // references 5..8 and vertices 5..8. The core mesh stores quad corners first (corners 0..3),
    // then the pentagon fanned into 3 triangles (corners 4..12).
    TCoreMesh m(t_concat(t_mesh_ngon_cap(5), t_translate(t_mesh_grid(1, 1), 3, 0, 0)));
    EXPECT_EQ(m->quad_corners, 4u);
    EXPECT_EQ(m->triangle_corners, 9u);
    // Quad corners stand for references 5..8, the fan for 0..4.
    EXPECT_EQ(m->corner_input_ref[0], 5u);
    EXPECT_EQ(m->corner_vertex[0], 5u);
    const uint32_t fan_refs[9] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
    uint32_t inner = 0;
    for (uint32_t c = 0; c < 9; c++) {
        EXPECT_EQ(m->corner_input_ref[4 + c], fan_refs[c]);
        if (m->edge_flag[4 + c] == MvEdgeFlag::split_inner) {
            inner++;
            EXPECT_NE(m->neighbour[4 + c], MV_LINK_OPEN);
        }
    }
    // The fan's two diagonals, 0-2 and 0-3, are each seen from two triangles, giving 4 inner
    // corners. Each must be linked to its partner.
    EXPECT_EQ(inner, 4u);
}

} // namespace
