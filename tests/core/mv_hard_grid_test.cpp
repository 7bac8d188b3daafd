// GRID: blocks of regular free quads bounded by seams become one island of
// axis-aligned rectangles each (class 14) whose column and row lines are
// shared and as long as the 3D edges; rings are opened; grids that would
// take every quad, lines of 1024 quads and rows of irregular quads are
// refused; the layout stops where no row is left.
#include "tests/core/shape_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace {

constexpr double kEps = 1e-9;

void grid_stage(ShapeScene& s)
{
    mv_hard_grid(s.m(), s.records, s.adjacency.data(), s.normals, s.lengths, s.classes.data(),
                 &s.counter);
}

// The islands of the polygons in [first, end), -1 for free ones.
std::set<int32_t> islands(ShapeScene& s, uint32_t first, uint32_t end)
{
    std::set<int32_t> out;
    for (uint32_t p = first; p < end; p++)
        out.insert(s.records[p].island);
    return out;
}

// Distinct values (rounded) of u (axis 0) or v (axis 1) over the polygons.
size_t distinct(ShapeScene& s, uint32_t first, uint32_t end, int axis)
{
    std::set<long long> values;
    for (uint32_t p = first; p < end; p++)
        for (int k = 0; k < 4; k++)
            values.insert(std::llround(s.records[p].uv[2 * k + axis] * 1e6));
    return values.size();
}

// Every UV edge of the listed quads as long as the 3D edge, within tolerance.
void expect_true_lengths(ShapeScene& s, uint32_t first, uint32_t end, double tolerance)
{
    for (uint32_t p = first; p < end; p++)
        for (uint32_t k = 0; k < 4; k++) {
            const double* uv = s.records[p].uv;
            double du = uv[2 * ((k + 1) % 4)] - uv[2 * k];
            double dv = uv[2 * ((k + 1) % 4) + 1] - uv[2 * k + 1];
            EXPECT_NEAR(std::sqrt(du * du + dv * dv), s.lengths[4 * p + k], tolerance)
                << "quad " << p << " corner " << k;
        }
}

TEST(MvHardGrid, FlatBlockBesideACubeBecomesOneGrid)
{
    // 5 x 3 unit quads (polygons 0 .. 14), then the cube (15 .. 20).
    ShapeScene s(t_concat(t_mesh_grid(5, 3), t_translate(t_mesh_cube(), 10, 0, 0)));
    s.classify();
    grid_stage(s);
    std::set<int32_t> block = islands(s, 0, 15);
    ASSERT_EQ(block.size(), 1u);
    EXPECT_GE(*block.begin(), MV_ISLAND_FIRST);
    EXPECT_EQ(s.counter, (uint32_t)*block.begin() + 1);
    for (uint32_t p = 0; p < 15; p++)
        EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::rectangle) << p;
    EXPECT_EQ(islands(s, 15, 21), std::set<int32_t>{MV_ISLAND_NONE});
    // Columns and rows share their lines.
    size_t us = distinct(s, 0, 15, 0), vs = distinct(s, 0, 15, 1);
    EXPECT_TRUE((us == 6 && vs == 4) || (us == 4 && vs == 6)) << us << " x " << vs;
    expect_true_lengths(s, 0, 15, kEps);
    s.expect_sound();
}

TEST(MvHardGrid, BlockAloneIsLeftToPlanes)
{
    ShapeScene s(t_mesh_grid(5, 3));
    s.classify();
    std::vector<uint32_t> before = t_link_values(s.adjacency);
    grid_stage(s);
    EXPECT_EQ(islands(s, 0, 15), std::set<int32_t>{MV_ISLAND_NONE});
    EXPECT_EQ(t_link_values(s.adjacency), before);
    mv_planes(s.m(), s.records, s.normals, s.adjacency.data(), &s.counter, 0.9);
    for (uint32_t p = 0; p < 15; p++)
        EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::plane);
}

TEST(MvHardGrid, FewerThanFourQuadsAreLeftAlone)
{
    ShapeScene s(t_concat(t_mesh_grid(3, 1), t_mesh_icosphere(0)));
    std::vector<uint32_t> before = t_link_values(s.adjacency);
    grid_stage(s);
    EXPECT_EQ(islands(s, 0, s.count()), std::set<int32_t>{MV_ISLAND_NONE});
    EXPECT_EQ(t_link_values(s.adjacency), before);
    EXPECT_EQ(s.counter, (uint32_t)MV_ISLAND_FIRST);
}

TEST(MvHardGrid, CylinderBandIsOpenedAndLaidOutAsOneGrid)
{
    // 8 x 3 side quads (polygons 0 .. 23), the cube (24 .. 29), then the
    // triangles of the two split octagon caps. Marked as a mirror line, the
    // side edges of column 5 are where the ring opens.
    for (bool mirror_line : {false, true}) {
        SCOPED_TRACE(mirror_line ? "mirror line at column 5" : "no mark");
        ShapeScene s(t_concat(t_mesh_cylinder(8, 3, true), t_translate(t_mesh_cube(), 5, 0, 0)));
        s.classify();
        for (uint32_t k = 0; k < 3 && mirror_line; k++) {
            uint32_t c = 4 * (8 * k + 5) + 3;
            s.classes[c] = MvEdgeClass::mirror;
            s.classes[s.m()->neighbour[c]] = MvEdgeClass::mirror;
        }
        grid_stage(s);
        std::set<int32_t> band = islands(s, 0, 24);
        ASSERT_EQ(band.size(), 1u);
        EXPECT_GE(*band.begin(), MV_ISLAND_FIRST);
        for (uint32_t p = 0; p < 24; p++)
            EXPECT_EQ(s.records[p].polygon_class, MvPolygonClass::rectangle) << p;
        // Opened along one line of side edges: three cut, the rest linked.
        uint32_t cut = 0, linked = 0;
        std::set<long long> cut_at;
        for (uint32_t c = 0; c < 96; c++) {
            const double* a = s.position(c);
            const double* b = s.position(mv_corner_next(s.m(), c));
            if (std::fabs(a[2] - b[2]) < kEps)
                continue; // a ring edge
            if (s.adjacency[c] == MV_LINK_OPEN) {
                cut++;
                cut_at.insert(std::llround(std::atan2(a[1], a[0]) * 4 / 3.14159265358979));
            } else {
                linked++;
            }
        }
        EXPECT_EQ(cut, 2u * 3);
        EXPECT_EQ(linked, 2u * 3 * 7);
        EXPECT_EQ(cut_at.size(), 1u);
        if (mirror_line) {
            EXPECT_EQ(cut_at, std::set<long long>{5 - 8}); // atan2 gives -3 pi / 4
        }
        // Eight columns of one chord each, three rows of a third.
        size_t us = distinct(s, 0, 24, 0), vs = distinct(s, 0, 24, 1);
        EXPECT_TRUE((us == 9 && vs == 4) || (us == 4 && vs == 9)) << us << " x " << vs;
        expect_true_lengths(s, 0, 24, kEps);
        s.expect_sound();
    }
}

// The stage step by step through mv_grid_try on every candidate, with the
// edge modes worked out here: the stage must reach the same records, links
// and counter however it spares itself repeated measures of one line.
void grid_stage_plain(ShapeScene& s)
{
    const MvMesh* m = s.m();
    const uint32_t q = m->quad_corners;
    if (q < 16)
        return;
    std::vector<uint8_t> modes(q);
    for (uint32_t c = 0; c < q; c++) {
        uint32_t across = m->neighbour[c];
        bool free = across < q && s.records[c / 4].island == MV_ISLAND_NONE &&
                    s.records[across / 4].island == MV_ISLAND_NONE;
        bool cut = s.adjacency[c] == MV_LINK_OPEN;
        bool hard = s.classes[c] == MvEdgeClass::hard_crease_first ||
                    s.classes[c] == MvEdgeClass::hard_crease_second;
        uint8_t field[4] = {uint8_t(free ? 0 : (cut || hard) ? 1 : 3),
                            uint8_t(free && !hard ? 0 : cut ? 1 : 3),
                            uint8_t(free && !cut ? 0 : hard ? 1 : 3),
                            uint8_t(free && !cut && !hard ? 0 : 3)};
        modes[c] = (uint8_t)(field[0] | field[1] << 2 | field[2] << 4 | field[3] << 6);
    }
    std::vector<uint32_t> claimed(q / 4);
    std::vector<MvGridCandidate> kept;
    for (uint32_t shift = 0; shift < 8; shift += 2)
        for (uint32_t j = 0; j < q; j++) {
            MvGridCandidate candidate{j, shift, 0.0};
            if (((modes[j] >> shift) & 3u) == 1 &&
                mv_grid_try(m, s.records, s.adjacency.data(), s.normals, s.lengths,
                            modes.data(), claimed.data(), s.classes.data(), nullptr,
                            &candidate))
                kept.push_back(candidate);
        }
    std::stable_sort(kept.begin(), kept.end(), [](const MvGridCandidate& a,
                                                  const MvGridCandidate& b) {
        return a.score > b.score;
    });
    for (MvGridCandidate& candidate : kept)
        mv_grid_try(m, s.records, s.adjacency.data(), s.normals, s.lengths, modes.data(),
                    claimed.data(), s.classes.data(), &s.counter, &candidate);
}

// Grids crossed by straight seams and hard edges of random lengths (long
// lines of many start corners each, grids that overlap and spoil each
// other), with taken quads, uneven rows and a cylinder band beside them.
TMesh seamed_scene(std::mt19937& rng, uint32_t n, uint32_t m)
{
    TMesh grid = t_mesh_grid(n, m);
    std::uniform_real_distribution<double> shake(-0.15, 0.15);
    for (uint32_t j = 0; j <= m; j++) {
        double dy = (j % 3 == 1) ? shake(rng) : 0.0; // rows of uneven height
        for (uint32_t i = 0; i <= n; i++)
            grid.pos[3 * ((uint64_t)j * (n + 1) + i) + 1] += dy;
    }
    return t_concat(t_concat(grid, t_translate(t_mesh_cylinder(9, 4, false), 0, 0, 5)),
                    t_translate(t_mesh_cube(), -5, 0, 0));
}

// A straight stretch of seam (kind 0), hard edge (1) or both (2) along the
// grid line x = at (across) or y = at, from quad from to quad to.
struct GridMark {
    bool across;
    uint32_t at, from, to, kind;
};

TEST(MvHardGrid, SameResultAsThePlainCandidateScan)
{
    for (uint32_t seed = 0; seed <= 12; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        uint32_t n = 6 + rng() % 20, m = 6 + rng() % 20;
        std::vector<GridMark> marks;
        if (seed == 0) {
            // The grid alone, split by a seam on a hard edge: the grids
            // that stop at it and the one that crosses it start from the
            // same border lines.
            n = 12, m = 10;
            marks = {{true, 4, 0, m, 2}};
        }
        for (uint32_t k = 0, lines = seed ? 2 + rng() % 10 : 0; k < lines; k++) {
            GridMark mark{rng() % 2 == 0, 0, 0, 0, (uint32_t)(rng() % 3)};
            mark.at = 1 + rng() % ((mark.across ? n : m) - 1);
            mark.to = mark.across ? m : n; // across the whole grid, or a stretch
            if (rng() % 2 == 0) {
                mark.from = rng() % mark.to;
                mark.to = mark.from + 1 + rng() % (mark.to - mark.from);
            }
            marks.push_back(mark);
        }
        TMesh source = seed ? seamed_scene(rng, n, m) : t_mesh_grid(n, m);
        ShapeScene fast(source), plain(source);
        for (ShapeScene* s : {&fast, &plain})
            s->classify();
        const uint32_t q = fast.m()->quad_corners;
        for (const GridMark& mark : marks)
            for (uint32_t t = mark.from; t < mark.to; t++) {
                // The quad on the low side of the line and its edge on it:
                // corner 1 runs up its right side, corner 2 along its top.
                uint32_t quad = mark.across ? t * n + (mark.at - 1) : (mark.at - 1) * n + t;
                uint32_t c = 4 * quad + (mark.across ? 1 : 2);
                uint32_t d = fast.m()->neighbour[c];
                for (ShapeScene* s : {&fast, &plain}) {
                    if (mark.kind != 1) {
                        s->adjacency[c] = MV_LINK_OPEN;
                        s->adjacency[d] = MV_LINK_OPEN;
                    }
                    if (mark.kind != 0)
                        s->classes[c] = s->classes[d] = MvEdgeClass::hard_crease_first;
                }
            }
        // A few quads already taken by another island.
        for (uint32_t k = 0, taken = rng() % 4; k < taken; k++) {
            uint32_t quad = rng() % (q / 4);
            for (ShapeScene* s : {&fast, &plain})
                s->records[quad].island = MV_ISLAND_FIRST;
        }
        fast.counter = plain.counter = MV_ISLAND_FIRST + 1;

        grid_stage(fast);
        grid_stage_plain(plain);
        EXPECT_GT(fast.counter, (uint32_t)MV_ISLAND_FIRST + 1) << "no grid laid out";
        EXPECT_EQ(fast.counter, plain.counter);
        EXPECT_EQ(t_link_values(fast.adjacency), t_link_values(plain.adjacency));
        for (uint32_t p = 0; p < fast.count(); p++) {
            EXPECT_EQ(fast.records[p].island, plain.records[p].island) << p;
            EXPECT_EQ(fast.records[p].polygon_class, plain.records[p].polygon_class) << p;
            EXPECT_EQ(memcmp(fast.records[p].uv, plain.records[p].uv, sizeof(double) * 8), 0)
                << p;
        }
    }
}

// Per quad corner the mode-0 field the stage computes for uncut links:
// passable between two free quads, bounding at the open border.
std::vector<uint8_t> mode0(ShapeScene& s)
{
    std::vector<uint8_t> modes(s.m()->quad_corners);
    for (uint32_t c = 0; c < modes.size(); c++) {
        uint32_t across = s.m()->neighbour[c];
        bool free = across < s.m()->quad_corners && s.records[c / 4].island == MV_ISLAND_NONE &&
                    s.records[across / 4].island == MV_ISLAND_NONE;
        modes[c] = free ? 0 : s.adjacency[c] == MV_LINK_OPEN ? 1 : 3;
    }
    return modes;
}

TEST(MvGridTry, LinesOf1024QuadsMakeNoGrid)
{
    struct Case {
        uint32_t columns;
        bool grid;
    };
    for (const Case& k : {Case{1023, true}, Case{1024, false}, Case{1100, false}}) {
        SCOPED_TRACE(k.columns);
        ShapeScene s(t_concat(t_mesh_grid(k.columns, 2), t_mesh_cube()));
        std::vector<uint8_t> modes = mode0(s);
        std::vector<uint32_t> claimed(s.m()->quad_corners / 4);
        // The bottom edge of a quad in the middle of the first row.
        MvGridCandidate candidate{4 * (k.columns / 2), 0, 0.0};
        EXPECT_EQ(mv_grid_try(s.m(), s.records, s.adjacency.data(), s.normals, s.lengths,
                              modes.data(), claimed.data(), s.classes.data(), nullptr,
                              &candidate),
                  k.grid);
        if (k.grid) {
            EXPECT_NEAR(candidate.score, 1023.0 * 2.0, kEps);
        }
        EXPECT_EQ(islands(s, 0, s.count()), std::set<int32_t>{MV_ISLAND_NONE});
    }
}

// Two columns of unit quads, 6 rows, a row of trapezoids whose middle side
// is ratio times as long as the outer ones, 6 rows more; then a cube.
TMesh two_columns_with_trapezoids(double ratio)
{
    TMesh m;
    auto row = [&](double y0, double y1) {
        m.add_vertex(0, y0, 0);
        m.add_vertex(1, y1, 0);
        m.add_vertex(2, y0, 0);
    };
    for (uint32_t k = 0; k <= 6; k++)
        row(k, k);
    for (uint32_t k = 0; k <= 6; k++)
        row(7 + k, 6 + ratio + k);
    for (uint32_t k = 0; k < 13; k++)
        for (uint32_t j = 0; j < 2; j++) {
            uint32_t a = 3 * k + j;
            m.add_polygon({a, a + 1, a + 4, a + 3});
        }
    return t_concat(m, t_translate(t_mesh_cube(), 5, 0, 0));
}

TEST(MvHardGrid, RowOfIrregularQuadsStopsTheGrid)
{
    struct Case {
        const char* name;
        double ratio;
        MvPolygonClass trapezoid_class;
        bool split;
    };
    const Case cases[] = {
        {"sides 1 : 1.9 pass", 1.9, MvPolygonClass::unclassified, false},
        {"sides 1 : 2.5 stop", 2.5, MvPolygonClass::unclassified, true},
        {"flat-area quads stop above 1.3", 1.9, MvPolygonClass::soft_flat, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ShapeScene s(two_columns_with_trapezoids(k.ratio));
        s.records[12].polygon_class = k.trapezoid_class;
        s.records[13].polygon_class = k.trapezoid_class;
        grid_stage(s);
        std::set<int32_t> below = islands(s, 0, 12), above = islands(s, 14, 26);
        ASSERT_EQ(below.size(), 1u);
        ASSERT_EQ(above.size(), 1u);
        EXPECT_GE(*below.begin(), MV_ISLAND_FIRST);
        EXPECT_GE(*above.begin(), MV_ISLAND_FIRST);
        if (k.split) {
            EXPECT_NE(*below.begin(), *above.begin());
            EXPECT_EQ(islands(s, 12, 14), std::set<int32_t>{MV_ISLAND_NONE});
        } else {
            EXPECT_EQ(islands(s, 0, 26), below);
        }
        s.expect_sound();
    }
}

TEST(MvGridLayout, StopsWhereNoRowIsLeft)
{
    // A 3 x 3 block whose top row already belongs to another island while
    // the links into it are still there: asked for three rows, the layout
    // finds the third taken, lays out two and cuts the grid off above them.
    ShapeScene s(t_concat(t_mesh_grid(3, 3), t_mesh_cube()));
    std::vector<uint8_t> modes = mode0(s);
    for (uint32_t p = 6; p < 9; p++)
        s.records[p].island = 7;
    uint32_t line[3] = {0, 4, 8}; // bottom edges of the first row
    const double columns[3] = {1, 1, 1};
    mv_grid_layout(s.m(), s.records, s.adjacency.data(), s.lengths, line, 3, 3, modes.data(),
                   columns, 5, 0);
    for (uint32_t p = 0; p < 6; p++) {
        EXPECT_EQ(s.records[p].island, 5) << p;
        for (double x : s.records[p].uv)
            EXPECT_TRUE(std::isfinite(x)) << p;
    }
    for (uint32_t p = 3; p < 6; p++)
        EXPECT_EQ(s.adjacency[4 * p + 2], MV_LINK_OPEN) << "top of quad " << p;
    s.counter = 8; // ids 5 and 7 were handed out by hand above
    s.expect_sound();
}

} // namespace
