#include "core/mv_internal.h"
#include "tests/fixtures/t_islands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace {

constexpr double kInside = 0.9998;

// True when the triangle and the cell's square share some area: no
// separating axis among the square's two and the triangle's three.
bool cell_meets_triangle(uint32_t c, uint32_t r, const double* t)
{
    double axes[5][2] = {{1, 0}, {0, 1}};
    for (int e = 0; e < 3; e++) {
        const double* p = t + 2 * e;
        const double* q = t + 2 * ((e + 1) % 3);
        axes[2 + e][0] = p[1] - q[1];
        axes[2 + e][1] = q[0] - p[0];
    }
    const double box[8] = {(double)c, (double)r, c + 1.0, (double)r,
                           c + 1.0,   r + 1.0,   (double)c, r + 1.0};
    for (const auto& a : axes) {
        double len = std::hypot(a[0], a[1]);
        if (len == 0.0)
            return false;
        double t0 = 1e300, t1 = -1e300, b0 = 1e300, b1 = -1e300;
        for (int k = 0; k < 3; k++) {
            double v = t[2 * k] * a[0] + t[2 * k + 1] * a[1];
            t0 = std::min(t0, v);
            t1 = std::max(t1, v);
        }
        for (int k = 0; k < 4; k++) {
            double v = box[2 * k] * a[0] + box[2 * k + 1] * a[1];
            b0 = std::min(b0, v);
            b1 = std::max(b1, v);
        }
        if (std::min(t1, b1) - std::max(t0, b0) <= 1e-9 * len)
            return false;
    }
    return true;
}

struct Grid {
    uint32_t W, H;
    std::vector<uint32_t> cells; // with a guard row of sentinels behind
    Grid(uint32_t w, uint32_t h) : W(w), H(h), cells((size_t)w * h + w, 0) {}
    uint32_t& at(uint32_t c, uint32_t r) { return cells[(size_t)r * W + c]; }
    uint32_t marked() const { return (uint32_t)std::count(cells.begin(), cells.begin() + W * H, 1u); }
};

// Every cell the triangle meets is marked, no cell outside its columns and
// rows is, and nothing behind the grid is written.
void expect_cover(uint32_t W, uint32_t H, const double* t)
{
    Grid g(W, H);
    std::fill(g.cells.begin() + W * H, g.cells.end(), 7u);
    mv_raster_triangle(g.cells.data(), W, H, t[0], t[1], t[2], t[3], t[4], t[5]);
    double x0 = std::min({t[0], t[2], t[4]}), x1 = std::max({t[0], t[2], t[4]});
    double y0 = std::min({t[1], t[3], t[5]}), y1 = std::max({t[1], t[3], t[5]});
    for (uint32_t r = 0; r < H; r++)
        for (uint32_t c = 0; c < W; c++) {
            if (cell_meets_triangle(c, r, t)) {
                EXPECT_EQ(g.at(c, r), 1u) << "cell " << c << "," << r << " of triangle (" << t[0]
                                          << " " << t[1] << ") (" << t[2] << " " << t[3]
                                          << ") (" << t[4] << " " << t[5] << ")";
            }
            if (g.at(c, r) == 1u) {
                EXPECT_GE(c, (uint32_t)x0);
                EXPECT_LE(c, (uint32_t)x1);
                EXPECT_GE(r, (uint32_t)y0);
                EXPECT_LE(r, (uint32_t)y1);
            }
        }
    for (size_t i = (size_t)W * H; i < g.cells.size(); i++)
        ASSERT_EQ(g.cells[i], 7u);
}

TEST(MvRaster, TriangleCases)
{
    struct Case {
        const char* name;
        double t[6];
        uint32_t marked; // exact count where the case fixes it, else 0
    };
    const Case cases[] = {
        {"inside one cell", {2.2, 3.2, 2.8, 3.3, 2.5, 3.7}, 1},
        {"right triangle on grid lines", {1, 1, 5, 1, 1, 5}, 0},
        {"thin, bottom corner in column 0", {0.2, 2.1, 7.5, 2.3, 7.9, 2.15}, 0},
        {"thin and steep", {3.1, 0.1, 3.3, 7.9, 3.2, 4.0}, 0},
        {"flat top", {0.5, 6.5, 7.5, 6.5, 4.0, 0.5}, 0},
        {"flat bottom", {0.5, 0.5, 7.5, 0.5, 4.0, 6.5}, 0},
        {"clockwise", {1.5, 1.5, 2.5, 6.5, 6.5, 2.5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_cover(8, 8, c.t);
        if (c.marked) {
            Grid g(8, 8);
            mv_raster_triangle(g.cells.data(), 8, 8, c.t[0], c.t[1], c.t[2], c.t[3], c.t[4],
                               c.t[5]);
            EXPECT_EQ(g.marked(), c.marked);
            EXPECT_EQ(g.at(2, 3), 1u);
        }
    }
    Grid flat(8, 8);
    mv_raster_triangle(flat.cells.data(), 8, 8, 0.5, 3.5, 6.0, 3.5, 7.5, 3.5);
    EXPECT_EQ(flat.marked(), 0u);
    mv_raster_triangle(flat.cells.data(), 8, 8, 0.5, NAN, 6.0, 3.5, 7.5, 4.5);
    EXPECT_EQ(flat.marked(), 0u);
}

TEST(MvRaster, RandomTrianglesAreCovered)
{
    uint64_t state = 12345;
    auto next = [&]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (double)(state >> 11) * (1.0 / 9007199254740992.0);
    };
    const uint32_t W = 13, H = 9;
    for (int i = 0; i < 3000; i++) {
        double t[6];
        for (int k = 0; k < 3; k++) {
            t[2 * k] = next() * W * kInside;
            t[2 * k + 1] = next() * H * kInside;
        }
        if (i % 3 == 0) { // thin slivers
            t[4] = t[0] + (t[2] - t[0]) * next() + 0.01 * next();
            t[5] = t[1] + (t[3] - t[1]) * next() + 0.01 * next();
        }
        expect_cover(W, H, t);
        if (HasFailure())
            return;
    }
}

TEST(MvRaster, PointsOutsideStayOnTheGrid)
{
    const double t[6] = {-5.0, -3.0, 40.0, 2.0, 3.0, 90.0};
    Grid g(6, 4);
    std::fill(g.cells.begin() + 24, g.cells.end(), 7u);
    mv_raster_triangle(g.cells.data(), 6, 4, t[0], t[1], t[2], t[3], t[4], t[5]);
    for (size_t i = 24; i < g.cells.size(); i++)
        EXPECT_EQ(g.cells[i], 7u);
    EXPECT_GT(g.marked(), 0u);
}

TEST(MvRaster, IslandCoversItsPolygonsOnly)
{
    // Island 1: an L; island 2: a triangle over the L's empty corner.
    TIslandSet set;
    t_islands_finish(&set, {t_island_piece(TIslandShape::ell, 1.0, 2.0, 2.0, 1.0),
                            t_island_piece(TIslandShape::triangle, 2.5, 2.5, 0.5, 0.5)});
    MvIsland* records = set.records();
    const uint32_t W = 10, H = 5;
    Grid g(W, H);
    mv_island_rasterize(&set.mesh, set.polygons.data(), records, 1, g.cells.data(), W, H, false);
    // Cells of the L's column (u below 0.3 of the box) and row (v below 0.3) are
    // marked; the far corner cell is empty although island 2 lies there.
    for (uint32_t r = 0; r < H; r++)
        for (uint32_t c = 0; c < W; c++) {
            bool in_l = c < 3 || r < 2;
            bool clear = c >= 3 && r >= 2;
            if (in_l) {
                EXPECT_EQ(g.at(c, r), 1u) << c << "," << r;
            }
            if (clear && (c > 3 && r > 2)) {
                EXPECT_EQ(g.at(c, r), 0u) << c << "," << r;
            }
        }
    EXPECT_EQ(g.at(W - 1, H - 1), 0u);

    // Turned, in a grid of swapped sides: the box's v runs along x reversed,
    // its u along y. The L's column then lies along the top, its row on the right.
    Grid turned(H, W);
    mv_island_rasterize(&set.mesh, set.polygons.data(), records, 1, turned.cells.data(), H, W,
                        true);
    for (uint32_t r = 0; r < W; r++)
        for (uint32_t c = 0; c < H; c++) {
            uint32_t i = r, j = H - 1 - c; // the cell of the unturned grid it shows
            if (i < 3 || j < 2) {
                EXPECT_EQ(turned.at(c, r), 1u) << c << "," << r;
            }
            if (i > 3 && j > 2) {
                EXPECT_EQ(turned.at(c, r), 0u) << c << "," << r;
            }
        }

    // An island that fills its box marks every cell, the far edge landing in
    // the last column and row.
    Grid full(7, 3);
    std::fill(full.cells.begin() + 21, full.cells.end(), 7u);
    TIslandSet box;
    t_islands_finish(&box, {t_island_piece(TIslandShape::rectangle, -1.0, 4.0, 3.0, 0.5)});
    MvIsland* box_records = box.records();
    mv_island_rasterize(&box.mesh, box.polygons.data(), box_records, 1, full.cells.data(), 7, 3,
                        false);
    EXPECT_EQ(full.marked(), 21u);
    EXPECT_EQ(full.cells[21], 7u);
    // A box of no width cannot be drawn: every cell counts as covered.
    box_records[1].size_u = 0.0;
    std::fill(full.cells.begin(), full.cells.begin() + 21, 0u);
    mv_island_rasterize(&box.mesh, box.polygons.data(), box_records, 1, full.cells.data(), 7, 3,
                        false);
    EXPECT_EQ(full.marked(), 21u);
    c_mem_free(box_records, __FILE__, __LINE__);
    c_mem_free(records, __FILE__, __LINE__);
}

// A grid from rows of text, the first line being the top row: '#' occupied.
Grid grid_from(std::initializer_list<const char*> rows)
{
    std::vector<const char*> lines(rows);
    Grid g((uint32_t)strlen(lines[0]), (uint32_t)lines.size());
    for (uint32_t r = 0; r < g.H; r++)
        for (uint32_t c = 0; c < g.W; c++)
            g.at(c, r) = lines[g.H - 1 - r][c] == '#' ? 1u : 0u;
    return g;
}

TEST(MvFreeSpace, FlipChoice)
{
    EXPECT_TRUE(mv_grid_flip_choice(grid_from({"####", "####", "..##", "..##"}).cells.data(), 4, 4));
    EXPECT_FALSE(mv_grid_flip_choice(grid_from({"##..", "##..", "####", "####"}).cells.data(), 4, 4));
    EXPECT_FALSE(mv_grid_flip_choice(grid_from({"###", "###"}).cells.data(), 3, 2));
    EXPECT_FALSE(mv_grid_flip_choice(grid_from({"#..", ".#.", "..#"}).cells.data(), 3, 3));
}

using Rect = std::tuple<double, double, double, double>;

// The maximal empty rectangles of the grid, in cells, by brute force.
std::vector<Rect> maximal_empty(Grid& g)
{
    auto empty = [&](uint32_t c0, uint32_t r0, uint32_t c1, uint32_t r1) {
        for (uint32_t r = r0; r <= r1; r++)
            for (uint32_t c = c0; c <= c1; c++)
                if (g.at(c, r) == 1u)
                    return false;
        return true;
    };
    std::vector<Rect> out;
    for (uint32_t r0 = 0; r0 < g.H; r0++)
        for (uint32_t c0 = 0; c0 < g.W; c0++)
            for (uint32_t r1 = r0; r1 < g.H; r1++)
                for (uint32_t c1 = c0; c1 < g.W; c1++) {
                    if (!empty(c0, r0, c1, r1))
                        continue;
                    bool grows = (c0 > 0 && empty(c0 - 1, r0, c1, r1)) ||
                                 (r0 > 0 && empty(c0, r0 - 1, c1, r1)) ||
                                 (c1 + 1 < g.W && empty(c0, r0, c1 + 1, r1)) ||
                                 (r1 + 1 < g.H && empty(c0, r0, c1, r1 + 1));
                    if (!grows)
                        out.push_back({(double)c0, (double)r0, c1 - c0 + 1.0, r1 - r0 + 1.0});
                }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Rect> free_rects(Grid g, bool flipped, std::vector<MvFreeRect>* rects = nullptr)
{
    std::vector<MvFreeRect> own(4 * g.W * g.H + 8);
    std::vector<MvFreeRect>& list = rects ? *rects : own;
    std::vector<uint32_t> scratch(mv_free_rects_scratch_size(g.W, g.H));
    uint32_t count = mv_free_rects_from_grid(list.data(), 0, (uint32_t)list.size(),
                                             g.cells.data(), g.W, g.H, scratch.data(), 0.0, 0.0,
                                             1.0, 1.0, flipped, 0.0, nullptr);
    std::vector<Rect> out;
    for (uint32_t i = 0; i < count; i++)
        out.push_back({list[i].x, list[i].y, list[i].w, list[i].h});
    std::sort(out.begin(), out.end());
    return out;
}

TEST(MvFreeSpace, RectanglesMatchBruteForce)
{
    Grid ell = grid_from({"#.....", "#.....", "#.....", "######"});
    std::vector<Rect> expect = {{1.0, 1.0, 5.0, 3.0}};
    EXPECT_EQ(free_rects(ell, false), expect);
    Grid corner = grid_from({"###.", "####", "####"});
    expect = {{3.0, 2.0, 1.0, 1.0}};
    EXPECT_EQ(free_rects(corner, false), expect);
    Grid full = grid_from({"###", "###"});
    EXPECT_TRUE(free_rects(full, false).empty());
    // An island in two pieces: the cell in the middle of the empty ring is
    // never handed out as free.
    Grid pieces = grid_from({"#....", "..#..", "....#"});
    for (const Rect& r : free_rects(pieces, false))
        EXPECT_FALSE(std::get<0>(r) <= 2 && std::get<0>(r) + std::get<2>(r) >= 3 &&
                     std::get<1>(r) <= 1 && std::get<1>(r) + std::get<3>(r) >= 2);

    uint64_t state = 99;
    auto next = [&]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 33);
    };
    for (int i = 0; i < 300; i++) {
        Grid g(2 + next() % 8, 2 + next() % 7);
        uint32_t density = 20 + next() % 50;
        for (uint32_t& cell : g.cells)
            cell = next() % 100 < density ? 1u : 0u;
        std::fill(g.cells.begin() + g.W * g.H, g.cells.end(), 0u);
        Grid copy = g;
        std::vector<Rect> brute = maximal_empty(copy);
        ASSERT_EQ(free_rects(g, false), brute) << "grid " << i;
        // Flipped: the same rectangles mirrored through the box's centre.
        std::vector<Rect> mirrored;
        for (const Rect& r : brute)
            mirrored.push_back({g.W - std::get<0>(r) - std::get<2>(r),
                                g.H - std::get<1>(r) - std::get<3>(r), std::get<2>(r),
                                std::get<3>(r)});
        std::sort(mirrored.begin(), mirrored.end());
        ASSERT_EQ(free_rects(g, true), mirrored) << "grid " << i;
    }
}

TEST(MvFreeSpace, RunWalkTakesThePairsOfThePlainScan)
{
    // The free-space search visits only the pairs whose rectangle can be
    // empty; the list it leaves (rectangles, values and order, after the
    // containment tests, removals and joins) must be the one the scan of
    // every pair leaves. Grids: random cells, and staircases from a drawn
    // triangle; with old free space round the box to join, small cells
    // against the spacing, both turns and a list that fills up.
    uint64_t state = 7;
    auto next = [&]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 33);
    };
    for (int i = 0; i < 400; i++) {
        SCOPED_TRACE(i);
        Grid g(2 + next() % 40, 2 + next() % 40);
        if (i % 2 == 0) {
            uint32_t density = 10 + next() % 60;
            for (uint32_t& cell : g.cells)
                cell = next() % 100 < density ? 1u : 0u;
        } else {
            const double t[6] = {0.0, 0.0, g.W * kInside * (next() % 100) / 100.0,
                                 g.H * kInside, g.W * kInside, g.H * kInside * (next() % 50) / 100.0};
            mv_raster_triangle(g.cells.data(), g.W, g.H, t[0], t[1], t[2], t[3], t[4], t[5]);
        }
        std::fill(g.cells.begin() + g.W * g.H, g.cells.end(), 0u);
        const bool flipped = next() % 2;
        const double cell = next() % 2 ? 1.0 : 0.05, spacing = 0.3;
        const uint32_t capacity = next() % 4 == 0 ? 12 : 4 * g.W * g.H + 16;
        std::vector<MvFreeRect> lists[2];
        for (int linear = 0; linear < 2; linear++) {
            Grid copy = g;
            std::vector<MvFreeRect>& rects = lists[linear];
            rects.assign(capacity, MvFreeRect{0, 0, 0, 0});
            // Old space right of and above the box.
            rects[0] = {g.W * cell, -2.0, 5.0, g.H * cell + 4.0};
            rects[1] = {-2.0, g.H * cell, g.W * cell + 9.0, 3.0};
            std::vector<uint32_t> scratch(mv_free_rects_scratch_size(g.W, g.H));
            mv_layout_probe.linear = linear == 1;
            uint32_t count = mv_free_rects_from_grid(rects.data(), 2, capacity, copy.cells.data(),
                                                     g.W, g.H, scratch.data(), 0.0, 0.0, cell,
                                                     cell, flipped, spacing, nullptr);
            mv_layout_probe.linear = false;
            rects.resize(count);
        }
        ASSERT_EQ(lists[0].size(), lists[1].size());
        for (size_t k = 0; k < lists[0].size(); k++) {
            const MvFreeRect &a = lists[0][k], &b = lists[1][k];
            ASSERT_EQ(std::make_tuple(a.x, a.y, a.w, a.h), std::make_tuple(b.x, b.y, b.w, b.h))
                << "rectangle " << k;
        }
    }
}

// The same rectangles, values and order.
void expect_same(const std::vector<MvFreeRect>& got, const std::vector<MvFreeRect>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); k++)
        ASSERT_EQ(std::make_tuple(got[k].x, got[k].y, got[k].w, got[k].h),
                  std::make_tuple(want[k].x, want[k].y, want[k].w, want[k].h))
            << "rectangle " << k;
}

// A list that fills up ends the walk over the grid's pairs early; the list
// must still be the one the scan of every pair leaves, read directly or
// through a record, and a record made while the list filled up must hold
// every pair, so that a later pass with more room takes them all. Large
// grids: sparse random cells (few pairs, long runs), a staircase under a
// drawn triangle (many pairs), both turns.
TEST(MvFreeSpace, FullListEndsTheWalkWithTheListOfTheScan)
{
    uint64_t state = 11;
    auto next = [&]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 33);
    };
    struct Case {
        const char* name;
        uint32_t W, H;
        uint32_t occupied; // random cells; 0: a triangle's staircase
    };
    const Case cases[] = {{"sparse", 600, 300, 24},
                          {"very sparse", 1300, 90, 5},
                          {"staircase", 300, 150, 0},
                          {"one-byte staircase", 120, 256, 0}};
    const double cell = 0.25, spacing = 0.3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Grid g(c.W, c.H);
        if (c.occupied > 0) {
            for (uint32_t k = 0; k < c.occupied; k++)
                g.at(next() % c.W, next() % c.H) = 1u;
        } else {
            const double t[6] = {0.0, 0.0, c.W * kInside * 0.4, c.H * kInside, c.W * kInside,
                                 c.H * kInside * 0.3};
            mv_raster_triangle(g.cells.data(), c.W, c.H, t[0], t[1], t[2], t[3], t[4], t[5]);
        }
        // Two old rectangles right of and above the box; linear: the scan of
        // every pair.
        std::vector<uint32_t> scratch(mv_free_rects_scratch_size(c.W, c.H));
        auto read = [&](uint32_t room, bool flipped, bool linear, MvRasterCache* cache,
                        MvRasterRecord* record) {
            Grid copy = g;
            std::vector<MvFreeRect> rects(room + 2, MvFreeRect{0, 0, 0, 0});
            rects[0] = {c.W * cell, -2.0, 5.0, c.H * cell + 4.0};
            rects[1] = {-2.0, c.H * cell, c.W * cell + 9.0, 3.0};
            mv_layout_probe.linear = linear;
            uint32_t count = mv_free_rects_read(rects.data(), 2, room + 2, copy.cells.data(), c.W,
                                                c.H, scratch.data(), 0.0, 0.0, cell, cell,
                                                flipped, spacing, nullptr, cache, record);
            mv_layout_probe.linear = false;
            rects.resize(count);
            return rects;
        };
        const uint32_t roomy = 20000; // more than the list ever holds here
        for (bool flipped : {false, true}) {
            SCOPED_TRACE(flipped ? "flipped" : "as drawn");
            const std::vector<MvFreeRect> whole = read(roomy, flipped, true, nullptr, nullptr);
            ASSERT_GT(whole.size(), 42u);
            ASSERT_LT(whole.size(), roomy / 2);
            for (uint32_t room : {1u, 5u, 40u}) {
                SCOPED_TRACE(testing::Message() << "room " << room);
                const std::vector<MvFreeRect> want = read(room, flipped, true, nullptr, nullptr);
                ASSERT_EQ(want.size(), room + 2);
                expect_same(read(room, flipped, false, nullptr, nullptr), want);
                // Recorded while the list fills up, then taken again with
                // the same room and with room for everything.
                MvRasterCache cache;
                mv_raster_cache_init(&cache, 2, 1ull << 26);
                MvRasterRecord* record = mv_raster_cache_find(&cache, 1, 0, c.W, c.H);
                ASSERT_NE(record, nullptr);
                record->drawn = true;
                expect_same(read(room, flipped, false, &cache, record), want);
                ASSERT_TRUE(record->ready);
                Grid full(c.W, c.H);
                std::fill(full.cells.begin(), full.cells.end(), 1u);
                std::swap(g, full); // the record is read, not the grid
                expect_same(read(room, flipped, false, &cache, record), want);
                expect_same(read(roomy, flipped, false, &cache, record), whole);
                std::swap(g, full);
                mv_raster_cache_free(&cache);
            }
        }
    }
}

TEST(MvFreeSpace, MarginMergeAndCapacity)
{
    Grid ell = grid_from({"#....", "#....", "#....", "#####"});
    const uint32_t W = 5, H = 4;
    std::vector<uint32_t> scratch(mv_free_rects_scratch_size(W, H));
    const double x0 = 10.0, y0 = 20.0;

    // Old free space right of the box and above it joins the L's cavity,
    // through a second rectangle beyond the first on the right; found the
    // same way by a whole scan and by an index whose cells are small.
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "scan");
        Grid g = ell;
        const MvFreeRect old[] = {{x0 + W, y0 - 5, 2, H + 10},
                                  {x0 - 5, y0 + H, W + 30, 10},
                                  {0, 0, 1, 1},
                                  {x0 + W + 1, y0 - 1, 9, H + 2}};
        std::vector<MvFreeRect> rects(16);
        MvRectIndex index;
        mv_rect_index_init(&index, 0.0, 0.0, 2.0, 64, 0.1);
        mv_rect_index_reserve(&index, 16);
        uint32_t count = 0;
        for (const MvFreeRect& r : old)
            mv_rect_list_append(rects.data(), &count, r, indexed ? &index : nullptr);
        count = mv_free_rects_from_grid(rects.data(), count, 16, g.cells.data(), W, H,
                                        scratch.data(), x0, y0, 1.0, 1.0, false, 0.5,
                                        indexed ? &index : nullptr);
        ASSERT_EQ(count, 5u);
        const MvFreeRect& r = rects[4];
        EXPECT_DOUBLE_EQ(r.x, x0 + 1);
        EXPECT_DOUBLE_EQ(r.y, y0 + 1);
        EXPECT_DOUBLE_EQ(r.x + r.w, x0 + W + 10);
        EXPECT_DOUBLE_EQ(r.y + r.h, y0 + H + 10);
        if (indexed) {
            // The index knows all five, each by its position.
            mv_rect_index_gather(&index, -1e9, -1e9, 1e9, 1e9);
            std::vector<uint32_t> found(index.found, index.found + index.found_count);
            std::sort(found.begin(), found.end());
            EXPECT_EQ(found, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
        }
        mv_rect_index_free(&index);
    }
    // Cells narrower than half the spacing (0.1 against 0.5): space at the
    // box's left side reaches into the margin; space that starts a cell into
    // the box stays where it is rather than growing over the occupied cell
    // between it and the box's side.
    auto small_cells = [&](Grid g) {
        std::vector<MvFreeRect> rects(8);
        rects.resize(mv_free_rects_from_grid(rects.data(), 0, 8, g.cells.data(), g.W, g.H,
                                             scratch.data(), x0, y0, 0.1, 0.1, false, 0.5,
                                             nullptr));
        return rects;
    };
    std::vector<MvFreeRect> margin = small_cells(grid_from({".###", ".###"}));
    ASSERT_EQ(margin.size(), 1u);
    EXPECT_DOUBLE_EQ(margin[0].x, x0 - 0.5);
    EXPECT_DOUBLE_EQ(margin[0].w, 0.6);
    EXPECT_DOUBLE_EQ(margin[0].y, y0 - 0.5);
    EXPECT_DOUBLE_EQ(margin[0].h, 0.7);
    std::vector<MvFreeRect> inside = small_cells(grid_from({"...", "#.."}));
    EXPECT_EQ(inside.size(), 2u);
    for (const MvFreeRect& r : inside) {
        bool over_cell = r.x < x0 + 0.1 - 1e-12 && r.x + r.w > x0 + 1e-12 &&
                         r.y < y0 + 0.1 - 1e-12 && r.y + r.h > y0 + 1e-12;
        EXPECT_FALSE(over_cell) << r.x << " " << r.y << " " << r.w << " " << r.h;
    }
    // A full list takes nothing and loses nothing.
    {
        Grid g = ell;
        std::vector<MvFreeRect> rects(3, MvFreeRect{1, 2, 3, 4});
        uint32_t count = mv_free_rects_from_grid(rects.data(), 3, 3, g.cells.data(), W, H,
                                                 scratch.data(), x0, y0, 1.0, 1.0, false, 0.5,
                                                 nullptr);
        EXPECT_EQ(count, 3u);
        for (const MvFreeRect& r : rects)
            EXPECT_EQ(std::make_tuple(r.x, r.y, r.w, r.h), std::make_tuple(1.0, 2.0, 3.0, 4.0));
    }
}

// The index's point query against the scan of the whole list: the least
// position from `after` below `limit` whose rectangle meets the queried
// stretch (perhaps at its far end only). Rectangles and stretches lie on
// cell bounds, a hair either side of them, across two cells, and outside
// the grid; rectangles of every size stratum, some removed (the last one
// moving into their slot).
struct FirstQuery {
    double x0, y0, x1, y1;
    double wider; // the rectangle must also be wider than this
};

bool meets_stretch(const MvFreeRect& r, const void* context)
{
    const FirstQuery& q = *(const FirstQuery*)context;
    return r.w > q.wider && r.x <= std::max(q.x0, q.x1) && r.x + r.w >= std::min(q.x0, q.x1) &&
           r.y <= std::max(q.y0, q.y1) && r.y + r.h >= std::min(q.y0, q.y1);
}

TEST(MvFreeSpace, IndexFirstMatchesTheScan)
{
    const double origin = -2.0, cell = 1.5; // exact: cell bounds are exact doubles
    const uint32_t grid = 24;
    uint64_t seed = 777;
    auto next = [&]() {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (double)(seed >> 11) / 9007199254740992.0;
    };
    // A coordinate: a cell bound, a hair either side of one, or anywhere
    // (the grid spans -2 .. 34; some fall outside it).
    auto coordinate = [&]() {
        double bound = origin + cell * (double)(int)(next() * (grid + 4) - 2);
        switch ((int)(next() * 4)) {
        case 0:
            return bound;
        case 1:
            return std::nextafter(bound, -HUGE_VAL);
        case 2:
            return bound + 1e-4;
        default:
            return next() * 44.0 - 6.0;
        }
    };
    // A far side: on one of the next few cell bounds, or a hair off it.
    auto reach = [&](double from) {
        double bound = origin + cell * (std::floor((from - origin) / cell) + 1.0 +
                                        (double)(int)(next() * 4));
        double r = next();
        return r < 0.4 ? bound : (r < 0.7 ? std::nextafter(bound, HUGE_VAL) : bound - 1e-4);
    };
    std::vector<MvFreeRect> list(700);
    MvRectIndex index;
    mv_rect_index_init(&index, origin, origin, cell, grid, 0.1);
    mv_rect_index_clear(&index, 1.0);
    mv_rect_index_reserve(&index, (uint32_t)list.size());
    uint32_t count = 0;
    for (uint32_t i = 0; i < list.size(); i++) {
        double x = coordinate(), y = coordinate();
        double w = next() < 0.3 ? std::ldexp(1.0, (int)(next() * 10.0) - 5) : reach(x) - x;
        double h = next() < 0.3 ? std::ldexp(1.0, (int)(next() * 10.0) - 5) : reach(y) - y;
        mv_rect_list_append(list.data(), &count, {x, y, w, h}, &index);
    }
    for (uint32_t k = 0; k < 100; k++)
        mv_rect_list_remove(list.data(), &count, (uint32_t)(next() * count) % count, &index);
    uint32_t found = 0;
    for (uint32_t q = 0; q < 6000; q++) {
        FirstQuery query;
        query.x0 = coordinate();
        query.y0 = coordinate();
        // A point, a stretch across a cell bound (given in either order),
        // or a longer stretch.
        switch (q % 3) {
        case 0:
            query.x1 = query.x0, query.y1 = query.y0;
            break;
        case 1:
            query.x1 = query.x0 - 1e-4, query.y1 = query.y0;
            if (q % 2)
                std::swap(query.x0, query.x1), std::swap(query.x0, query.y0),
                    std::swap(query.x1, query.y1);
            break;
        default:
            query.x1 = coordinate(), query.y1 = coordinate();
            break;
        }
        query.wider = q % 4 == 0 ? -1.0 : next() * 24.0;
        auto scan = [&](uint32_t after, uint32_t limit) {
            uint32_t i = after;
            while (i < limit && !meets_stretch(list[i], &query))
                i++;
            return i < limit ? i : limit;
        };
        auto first = [&](uint32_t after, uint32_t limit) {
            return mv_rect_index_first(&index, list.data(), query.x0, query.y0, query.x1,
                                       query.y1, after, limit, meets_stretch, &query);
        };
        uint32_t least = scan(0, count);
        ASSERT_EQ(first(0, count), least) << "query " << q;
        if (least == count)
            continue;
        found++;
        // From the answer itself, past it, and with the answer cut off.
        ASSERT_EQ(first(least, count), least) << "query " << q;
        ASSERT_EQ(first(least + 1, count), scan(least + 1, count)) << "query " << q;
        ASSERT_EQ(first(0, least), least) << "query " << q;
        ASSERT_EQ(first(0, least + 1), least) << "query " << q;
        uint32_t after = (uint32_t)(next() * count) % count;
        ASSERT_EQ(first(after, count), scan(after, count)) << "query " << q;
    }
    // Both answers are common.
    EXPECT_GT(found, 600u);
    EXPECT_LT(found, 5400u);
    mv_rect_index_free(&index);
}

} // namespace

// Read-backs kept between passes: the pairs recorded for an island and turn,
// taken again without the grid, leave exactly the list (rectangles, values
// and order) that reading the freshly drawn grid leaves, for either half
// turn. Both turns of every island share one cache and one grid size, so a
// record handed out for the other turn or another island shows; grids one
// or two cells across, and as long as the raster limit (two bytes a cell
// number).
TEST(MvFreeSpace, KeptPairsGiveTheReadBackOfTheGrid)
{
    TIslandSet set;
    t_islands_finish(&set, {t_island_piece(TIslandShape::ell, 0.0, 0.0, 2.0, 1.3),
                            t_island_piece(TIslandShape::ring, 3.0, 0.0, 1.0, 1.0),
                            t_island_piece(TIslandShape::strip, 5.0, 0.0, 1.5, 1.0),
                            t_island_piece(TIslandShape::triangle, 7.0, 0.0, 1.0, 2.0),
                            t_island_piece(TIslandShape::rectangle, 9.0, 0.0, 1.0, 1.0)});
    MvIsland* records = set.records();
    const uint32_t islands = set.island_count;
    const double cell = 0.5, spacing = 0.3;

    // The list one read leaves behind two old rectangles right of and above
    // the box; record null: the one-shot read of the drawn grid.
    auto read = [&](uint32_t* grid, uint32_t W, uint32_t H, bool flipped, MvRasterCache* cache,
                    MvRasterRecord* record) {
        uint32_t capacity = 4 * W * H + 16;
        std::vector<MvFreeRect> rects(capacity, MvFreeRect{0, 0, 0, 0});
        rects[0] = {W * cell, -2.0, 5.0, H * cell + 4.0};
        rects[1] = {-2.0, H * cell, W * cell + 9.0, 3.0};
        std::vector<uint32_t> scratch(mv_free_rects_scratch_size(W, H));
        rects.resize(mv_free_rects_read(rects.data(), 2, capacity, grid, W, H, scratch.data(), 0.0,
                                        0.0, cell, cell, flipped, spacing, nullptr, cache,
                                        record));
        return rects;
    };
    auto drawn = [&](uint32_t island, uint32_t turn, uint32_t W, uint32_t H) {
        std::vector<uint32_t> grid((size_t)W * H);
        mv_island_rasterize(&set.mesh, set.polygons.data(), records, island, grid.data(), W, H,
                            turn == 1);
        return grid;
    };

    const uint32_t sizes[][2] = {{1, 6}, {7, 1}, {2, 2}, {2, 9}, {13, 13},
                                 {37, 23}, {300, 40}, {4096, 3}, {3, 4096}};
    for (const auto& size : sizes) {
        const uint32_t W = size[0], H = size[1];
        SCOPED_TRACE(testing::Message() << W << " x " << H);
        MvRasterCache cache;
        mv_raster_cache_init(&cache, islands, 1ull << 26);
        uint64_t pairs = 0;
        // First pass: every island and turn read from its grid and recorded.
        for (uint32_t island = 1; island < islands; island++)
            for (uint32_t turn = 0; turn < 2; turn++) {
                SCOPED_TRACE(testing::Message() << "island " << island << " turn " << turn);
                std::vector<uint32_t> grid = drawn(island, turn, W, H);
                MvRasterRecord* record = mv_raster_cache_find(&cache, island, turn, W, H);
                ASSERT_NE(record, nullptr);
                ASSERT_FALSE(record->ready);
                record->drawn = true;
                record->flipped = mv_grid_flip_choice(grid.data(), W, H);
                const bool flipped = (island + turn) % 2 == 1;
                std::vector<uint32_t> copy = grid;
                expect_same(read(grid.data(), W, H, flipped, &cache, record),
                            read(copy.data(), W, H, flipped, nullptr, nullptr));
                ASSERT_TRUE(record->ready);
                pairs += record->pairs;
            }
        if (W > 1 && H > 1) {
            EXPECT_GT(pairs, 0u);
        }
        // Later passes: the records alone, with either half turn, over a grid
        // that would read as full.
        for (uint32_t island = 1; island < islands; island++)
            for (uint32_t turn = 0; turn < 2; turn++)
                for (bool flipped : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "island " << island << " turn " << turn
                                                    << (flipped ? " flipped" : ""));
                    std::vector<uint32_t> grid = drawn(island, turn, W, H);
                    MvRasterRecord* record = mv_raster_cache_find(&cache, island, turn, W, H);
                    ASSERT_NE(record, nullptr);
                    ASSERT_TRUE(record->ready);
                    EXPECT_EQ(record->flipped, mv_grid_flip_choice(grid.data(), W, H));
                    std::vector<uint32_t> full(grid.size(), 1u);
                    std::vector<MvFreeRect> want = read(grid.data(), W, H, flipped, nullptr,
                                                        nullptr);
                    expect_same(read(full.data(), W, H, flipped, &cache, record), want);
                }
        // A grid of another size is not the recorded one.
        EXPECT_EQ(mv_raster_cache_find(&cache, 1, 0, W + 1, H), nullptr);
        mv_raster_cache_free(&cache);
    }

    // Pairs past the budget are not kept: the read is still whole, the
    // record stays to be filled and the bytes taken are given back.
    MvRasterCache small;
    mv_raster_cache_init(&small, islands, 64);
    std::vector<uint32_t> grid = drawn(2, 0, 20, 20), copy = grid;
    MvRasterRecord* record = mv_raster_cache_find(&small, 2, 0, 20, 20);
    ASSERT_NE(record, nullptr);
    expect_same(read(grid.data(), 20, 20, false, &small, record),
                read(copy.data(), 20, 20, false, nullptr, nullptr));
    EXPECT_FALSE(record->ready);
    EXPECT_EQ(small.used, 0u);
    // The island that fills its box leaves no pairs, and is known to.
    grid = drawn(5, 1, 20, 20);
    record = mv_raster_cache_find(&small, 5, 1, 20, 20);
    EXPECT_EQ(read(grid.data(), 20, 20, false, &small, record).size(), 2u);
    EXPECT_TRUE(record->ready);
    EXPECT_EQ(record->pairs, 0u);
    mv_raster_cache_free(&small);
    c_mem_free(records, __FILE__, __LINE__);
}

// Read-backs recorded ahead on worker threads are those first use records:
// every record's flags and pairs, byte for byte, whatever the number of
// workers; with a budget too small for all, the records that fit are still
// right, the rest are left to first use, and reading those through the
// cache still gives the one-shot list.
TEST(MvFreeSpace, PairsRecordedAheadMatchFirstUse)
{
    TIslandSet set;
    t_islands_mixed(&set, 40, 5);
    MvIsland* records = set.records();
    const uint32_t islands = set.island_count;
    MvLayoutIndex index = mv_layout_index_build(&set.mesh, set.polygons.data(), records, islands);
    std::vector<MvRasterJob> jobs;
    uint32_t R = 0;
    for (uint32_t k = 0; k < index.order_count; k++)
        for (uint32_t turn = 0; turn < 2; turn++) {
            uint32_t t = index.order[k];
            MvRasterJob job = {t, (uint16_t)(2 + (t * 7 + turn * 5) % 60),
                               (uint16_t)(2 + (t * 11 + turn * 3) % 45), turn};
            if (k == 0)
                job.W = 300; // two bytes a cell number
            jobs.push_back(job);
            R = std::max({R, (uint32_t)job.W, (uint32_t)job.H});
        }
    auto drawn = [&](const MvRasterJob& job) {
        std::vector<uint32_t> grid((size_t)job.W * job.H);
        mv_island_rasterize(&set.mesh, set.polygons.data(), records, job.island, grid.data(),
                            job.W, job.H, job.turn == 1);
        return grid;
    };
    // Through the cache at first use, as the packer does; record null: the
    // one-shot read.
    auto read = [&](const MvRasterJob& job, MvRasterCache* cache, MvRasterRecord* record) {
        std::vector<uint32_t> grid = drawn(job);
        uint32_t capacity = 4 * job.W * job.H + 16;
        std::vector<MvFreeRect> rects(capacity);
        std::vector<uint32_t> scratch(mv_free_rects_scratch_size(job.W, job.H));
        rects.resize(mv_free_rects_read(rects.data(), 0, capacity, grid.data(), job.W, job.H,
                                        scratch.data(), 1.0, 2.0, 0.25, 0.25, false, 0.1,
                                        nullptr, cache, record));
        return rects;
    };
    MvRasterCache first;
    mv_raster_cache_init(&first, islands, 1ull << 24);
    for (const MvRasterJob& job : jobs) {
        MvRasterRecord* record = mv_raster_cache_find(&first, job.island, job.turn, job.W, job.H);
        std::vector<uint32_t> grid = drawn(job);
        record->drawn = true;
        record->flipped = mv_grid_flip_choice(grid.data(), job.W, job.H);
        read(job, &first, record);
        ASSERT_TRUE(record->ready);
    }
    auto pair_bytes = [](const MvRasterCache& cache, const MvRasterRecord& r) {
        size_t size = (size_t)r.pairs * 4 * (r.W <= 256 && r.H <= 256 ? 1 : 2);
        return std::vector<uint8_t>(cache.bytes + r.offset, cache.bytes + r.offset + size);
    };
    auto same_records = [&](const MvRasterCache& ahead, bool all_ready) {
        uint32_t ready = 0;
        for (const MvRasterJob& job : jobs) {
            SCOPED_TRACE(testing::Message() << "island " << job.island << " turn " << job.turn);
            const MvRasterRecord& a = ahead.records[2 * job.island + job.turn];
            const MvRasterRecord& b = first.records[2 * job.island + job.turn];
            EXPECT_EQ(a.ready, all_ready ? true : a.ready);
            if (!a.ready)
                continue;
            ready++;
            EXPECT_EQ(std::make_tuple(a.W, a.H, a.drawn, a.flipped, a.pairs),
                      std::make_tuple(b.W, b.H, b.drawn, b.flipped, b.pairs));
            EXPECT_EQ(pair_bytes(ahead, a), pair_bytes(first, b));
        }
        return ready;
    };
    for (uint32_t threads : {1u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << threads << " workers");
        MvRasterCache ahead;
        mv_raster_cache_init(&ahead, islands, 1ull << 24);
        mv_raster_cache_fill(&ahead, &set.mesh, set.polygons.data(), records,
                             index.polygon_start, index.polygon_list, jobs.data(),
                             (uint32_t)jobs.size(), R, threads);
        EXPECT_EQ(same_records(ahead, true), jobs.size());
        EXPECT_EQ(ahead.used, first.used);
        mv_raster_cache_free(&ahead);
    }
    // Room for about half the pairs.
    MvRasterCache tight;
    mv_raster_cache_init(&tight, islands, first.used / 2);
    mv_raster_cache_fill(&tight, &set.mesh, set.polygons.data(), records, index.polygon_start,
                         index.polygon_list, jobs.data(), (uint32_t)jobs.size(), R, 2);
    uint32_t ready = same_records(tight, false);
    EXPECT_GT(ready, 0u);
    EXPECT_LT(ready, jobs.size());
    for (const MvRasterJob& job : jobs) {
        MvRasterRecord* record = mv_raster_cache_find(&tight, job.island, job.turn, job.W, job.H);
        std::vector<MvFreeRect> got = read(job, &tight, record), want = read(job, nullptr, nullptr);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); k++)
            ASSERT_EQ(std::make_tuple(got[k].x, got[k].y, got[k].w, got[k].h),
                      std::make_tuple(want[k].x, want[k].y, want[k].w, want[k].h));
    }
    mv_raster_cache_free(&tight);
    mv_raster_cache_free(&first);
    mv_layout_index_free(&index);
    c_mem_free(records, __FILE__, __LINE__);
}
