// DETECT CLONES and the clones' UVs: identical copies with OVERLAP, mirror
// images with MIRROR, nothing for a copy out of tolerance; the clone's corners
// take the UVs of the master corners they stand on, masters that are clones
// themselves first.
#include "tests/core/shape_scene.h"
#include "core/mv_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// A wedge without any mirror symmetry: a scalene triangle, and above it the
// triangle at half size and moved aside, so that no two sides are alike.
TMesh wedge()
{
    TMesh m;
    const double base[3][2] = {{0, 0}, {2, 0}, {0, 1}};
    for (const auto& b : base)
        m.add_vertex(b[0], b[1], 0);
    for (const auto& b : base)
        m.add_vertex(0.5 * b[0] + 1.0, 0.5 * b[1] + 0.1, 2.0);
    m.add_polygon({0, 2, 1});
    m.add_polygon({3, 4, 5});
    m.add_polygon({0, 1, 4, 3});
    m.add_polygon({1, 2, 5, 4});
    m.add_polygon({2, 0, 3, 5});
    return m;
}

std::vector<uint32_t> detect(ShapeScene& s, bool overlap, bool mirror)
{
    uint32_t* map = mv_clones_detect(s.m(), s.records, s.lengths, s.normals, s.areas,
                                     s.adjacency.data(), overlap, mirror);
    std::vector<uint32_t> out(map, map + s.count());
    c_mem_free(map, __FILE__, __LINE__);
    return out;
}

// Gives every polygon that is no clone UVs of its own, then applies the map.
void apply_map(ShapeScene& s, const std::vector<uint32_t>& map)
{
    for (uint32_t p = 0; p < s.count(); p++)
        if (map[p] == MV_LINK_OPEN) {
            s.records[p].island = (int32_t)(MV_ISLAND_FIRST + p);
            for (uint32_t k = 0; k < 8; k++)
                s.records[p].uv[k] = 100.0 * p + k + 1;
        }
    mv_clones_apply(s.m(), s.records, map.data());
}

// The corner of the master that the clone's corner k stands on.
uint32_t master_corner(ShapeScene& s, uint32_t entry, uint32_t k, uint32_t n)
{
    uint32_t r = entry % 4;
    bool mirrored = (entry & 4) != 0;
    uint32_t local = !mirrored ? (r + k) % n : n == 4 ? (11 - r - k) % 4 : (7 - r - k) % 3;
    return mv_polygon_first_corner(s.m(), entry / 8) + local;
}

TEST(MvClones, CopiesAndMirrorImages)
{
    // A, and a second part moved along x by 5 (mirrored across x = 2.5 when
    // mirrored): which settings make it a clone.
    struct Case {
        const char* name;
        TMesh part;
        bool mirrored_copy;
        double scale;
        bool overlap;
        bool mirror;
        bool clone;
    };
    const Case cases[] = {
        {"cube copy, OVERLAP", t_mesh_cube(), false, 1.0, true, false, true},
        {"wedge copy, OVERLAP", wedge(), false, 1.0, true, false, true},
        {"wedge copy, OVERLAP and MIRROR", wedge(), false, 1.0, true, true, true},
        {"wedge copy, MIRROR only", wedge(), false, 1.0, false, true, false},
        {"mirrored wedge, OVERLAP only", wedge(), true, 1.0, true, false, false},
        {"mirrored wedge, MIRROR", wedge(), true, 1.0, false, true, true},
        {"mirrored wedge, OVERLAP and MIRROR", wedge(), true, 1.0, true, true, true},
        {"wedge scaled by 1.2", wedge(), false, 1.2, true, true, false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        TMesh second = t.mirrored_copy ? t_translate(t_mirror(t.part, 0), 5, 0, 0)
                                       : t_translate(t_scale(t.part, t.scale, t.scale, t.scale),
                                                     5, 0, 0);
        ShapeScene s(t_concat(t.part, second));
        const uint32_t half = s.count() / 2;
        std::vector<uint32_t> map = detect(s, t.overlap, t.mirror);
        // Polygons of the second part (moved towards +x, later in the order).
        auto in_second = [&](uint32_t p) {
            return s.position(mv_polygon_first_corner(s.m(), p))[0] > 2.6;
        };
        uint32_t clones = 0;
        for (uint32_t p = 0; p < s.count(); p++) {
            if (map[p] == MV_LINK_OPEN) {
                EXPECT_EQ(s.records[p].island, MV_ISLAND_NONE) << p;
                continue;
            }
            clones++;
            EXPECT_TRUE(in_second(p)) << p;
            EXPECT_FALSE(in_second(map[p] / 8)) << p;
            EXPECT_EQ(s.records[p].island, MV_ISLAND_CLONE);
            EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::clone);
            EXPECT_EQ((map[p] & 4) != 0, t.mirrored_copy);
        }
        EXPECT_EQ(clones, t.clone ? half : 0u);
        if (!t.clone)
            continue;

        // Each clone corner takes the UV of the master corner at the same
        // place of the part: moved by 5, or mirrored across x = 2.5.
        apply_map(s, map);
        for (uint32_t p = 0; p < s.count(); p++) {
            if (map[p] == MV_LINK_OPEN)
                continue;
            EXPECT_EQ(s.records[p].island, s.records[map[p] / 8].island);
            uint32_t n = mv_polygon_corner_count(s.m(), p);
            uint32_t first = mv_polygon_first_corner(s.m(), p);
            for (uint32_t k = 0; k < n; k++) {
                uint32_t mc = master_corner(s, map[p], k, n);
                const double* a = s.position(first + k);
                const double* b = s.position(mc);
                double bx = t.mirrored_copy ? 5.0 - b[0] : b[0] + 5.0;
                EXPECT_NEAR(a[0], bx, 1e-9) << p << " corner " << k;
                EXPECT_NEAR(a[1], b[1], 1e-9);
                EXPECT_NEAR(a[2], b[2], 1e-9);
                uint32_t ml = mc - mv_polygon_first_corner(s.m(), map[p] / 8);
                EXPECT_EQ(s.records[p].uv[2 * k], s.records[map[p] / 8].uv[2 * ml]);
                EXPECT_EQ(s.records[p].uv[2 * k + 1], s.records[map[p] / 8].uv[2 * ml + 1]);
            }
        }
    }
}

TEST(MvClones, PiecesOfOnePartAcrossSeams)
{
    // One strip of four unit quads, bent at its middle edge so that the
    // dihedral sign there is `sign` (positive on a ridge). The island
    // adjacency cuts that edge: the whole part has no copy, but its two
    // halves are copies of each other unless the seam is joined again,
    // which it is only between polygons of classes outside 6 to 11 whose
    // dihedral sign exceeds 0.1.
    struct Case {
        const char* name;
        double sign;
        MvPolygonClass near, far; // classes of the quads either side of the seam
        bool clones;
    };
    const MvPolygonClass plane = MvPolygonClass::plane;
    const Case cases[] = {
        {"ridge of sign 0.105 between planes: joined", 0.105, plane, plane, false},
        {"ridge of sign 0.095", 0.095, plane, plane, true},
        {"valley", -0.3, plane, plane, true},
        {"ridge beside a soft polygon", 0.3, plane, MvPolygonClass::soft, true},
        {"ridge beside a smooth polygon", 0.3, MvPolygonClass::smooth, plane, true},
        {"ridge beside a patch", 0.3, plane, MvPolygonClass::patch, false},
        {"ridge beside a merged polygon", 0.3, MvPolygonClass::merged, plane, false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const double b = -std::asin(t.sign);
        ShapeScene s(t_mesh_extrude({0, 0, 1, 0, 2, 0, 2 + std::cos(b), std::sin(b),
                                     2 + 2 * std::cos(b), 2 * std::sin(b)},
                                    1, 1));
        s.set_class(plane);
        s.records[1].polygon_class = t.near;
        s.records[2].polygon_class = t.far;
        const uint32_t seam = 4 * 1 + 1; // quad 1's edge to quad 2
        ASSERT_NEAR(mv_edge_dihedral_sign(s.m(), s.m()->neighbour, s.normals, seam), t.sign,
                    1e-9);
        s.cut(seam);
        std::vector<uint32_t> map = detect(s, true, false);
        uint32_t clones = 0;
        for (uint32_t p = 0; p < s.count(); p++) {
            if (map[p] == MV_LINK_OPEN)
                continue;
            clones++;
            EXPECT_NE(p < 2, map[p] / 8 < 2) << "a quad of one half on one of the other";
        }
        EXPECT_EQ(clones, t.clones ? 2u : 0u);
    }
}

TEST(MvClones, CloneOfACloneGetsRealUvs)
{
    // A, its mirror image and a copy of A, in the input order A, copy,
    // mirror image but placed A, mirror image, copy along x: with MIRROR only
    // the mirror image is a clone of A and the copy a clone of the mirror
    // image, whose polygons come later in index order.
    TMesh a = wedge();
    ShapeScene s(t_concat(t_concat(a, t_translate(a, 10, 0, 0)),
                          t_translate(t_mirror(a, 0), 7, 0, 0)));
    std::vector<uint32_t> map = detect(s, false, true);
    uint32_t chained = 0;
    for (uint32_t p = 0; p < s.count(); p++)
        if (map[p] != MV_LINK_OPEN && map[map[p] / 8] != MV_LINK_OPEN)
            chained++;
    ASSERT_GT(chained, 0u);
    apply_map(s, map);
    for (uint32_t p = 0; p < s.count(); p++) {
        EXPECT_GE(s.records[p].island, MV_ISLAND_FIRST) << p;
        for (uint32_t k = 0; k < 8; k++)
            EXPECT_GE(std::fabs(s.records[p].uv[k]), 1.0) << p; // no placeholder UV
    }
}

TEST(MvClones, UnwrapSharesTheMastersUvSpace)
{
    // Two cubes with OVERLAP: the later one reports class 0, and every face
    // of it has the UVs of a face of the other, in a cyclic order.
    TMesh two = t_concat(t_mesh_cube(), t_translate(t_mesh_cube(), 3, 0, 0));
    MvSetting* settings = mv_settings_create(nullptr, nullptr);
    settings[5].value.boolean = 1;
    MvUnwrapResult result{};
    mv_unwrap(&result, true, two.refs.data(), two.ref_count(), two.pos.data(),
              two.vertex_count(), nullptr, nullptr, settings);
    ASSERT_NE(result.uv, nullptr);
    auto face = [&](uint32_t f) {
        std::vector<std::pair<double, double>> uv;
        for (uint32_t k = 0; k < 4; k++)
            uv.push_back({result.uv[2 * (4 * f + k)], result.uv[2 * (4 * f + k) + 1]});
        return uv;
    };
    for (uint32_t f = 0; f < 6; f++) {
        EXPECT_NE(result.polygon_class[f], 0);
        EXPECT_EQ(result.polygon_class[6 + f], 0);
        std::vector<std::pair<double, double>> clone = face(6 + f);
        bool found = false;
        for (uint32_t g = 0; g < 6 && !found; g++)
            for (uint32_t r = 0; r < 4 && !found; r++) {
                std::vector<std::pair<double, double>> master = face(g);
                std::rotate(master.begin(), master.begin() + r, master.end());
                found = master == clone;
            }
        EXPECT_TRUE(found) << "face " << f;
    }
    mv_unwrap_result_free(&result);
    c_mem_free(settings, __FILE__, __LINE__);
}

} // namespace
