#include "core/mv_internal.h"
#include "tests/fixtures/t_islands.h"
#include "tests/uvcheck/uvcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

namespace {

struct LayoutSettings {
    uint32_t raster = 64;
    double aspect = 1.0;
    uint32_t resolution = 1024;
    uint32_t iterations = 4;
    uint32_t udims = 1;
    double scale_to_fit = 0.5;
    bool normalise = true;
};

// Runs LAYOUT the way the pipeline does (spacing from the total area) and
// answers the records' packing states.
std::vector<uint32_t> run_layout(TIslandSet* set, const LayoutSettings& s)
{
    MvIsland* records = set->records();
    double area = 0.0;
    for (double a : set->areas)
        area += a;
    double spacing = 2.0 * std::sqrt(area) / s.resolution;
    double aspect = std::max(s.aspect, 1.0 / 256);
    mv_layout(&set->mesh, set->polygons.data(), records, set->island_count, s.raster, spacing,
              aspect, s.resolution, s.iterations, s.udims, s.scale_to_fit, s.normalise);
    std::vector<uint32_t> states;
    for (uint32_t i = 0; i < set->island_count; i++)
        states.push_back(records[i].packing_state);
    c_mem_free(records, __FILE__, __LINE__);
    return states;
}

// The layout as the checker sees it: the original UVs stand in for the
// positions, so texel density compares every island with its own input.
UvCheckMesh check_mesh(const TIslandSet& set, const std::vector<MvPolygon>& before)
{
    UvCheckMesh m;
    m.face_start.push_back(0);
    uint32_t quads = set.mesh.quad_corners / 4;
    for (size_t p = 0; p < set.polygons.size(); p++) {
        uint32_t corners = p < quads ? 4 : 3;
        for (uint32_t k = 0; k < corners; k++) {
            m.positions.insert(m.positions.end(),
                               {before[p].uv[2 * k], before[p].uv[2 * k + 1], 0.0});
            m.corner_vertex.push_back((uint32_t)(m.positions.size() / 3 - 1));
            m.uvs.insert(m.uvs.end(), {set.polygons[p].uv[2 * k], set.polygons[p].uv[2 * k + 1]});
            m.corner_uv.push_back((uint32_t)(m.uvs.size() / 2 - 1));
        }
        m.face_start.push_back((uint32_t)m.corner_uv.size());
        m.face_island.push_back((uint32_t)set.polygons[p].island);
    }
    return m;
}

UvCheckReport check(const TIslandSet& set, const std::vector<MvPolygon>& before,
                    uint32_t resolution)
{
    UvCheckOptions o;
    o.resolution = resolution;
    o.raster = 256;
    return uv_check(check_mesh(set, before), o);
}

// Largest over smallest ratio of output to input UV distance between the
// corners of one polygon, over all polygons: 1 when every island was only
// turned and scaled evenly.
double worst_anisotropy(const TIslandSet& set, const std::vector<MvPolygon>& before)
{
    double worst = 1.0;
    uint32_t quads = set.mesh.quad_corners / 4;
    for (size_t p = 0; p < set.polygons.size(); p++) {
        uint32_t corners = p < quads ? 4 : 3;
        double lo = DBL_MAX, hi = 0.0;
        for (uint32_t a = 0; a < corners; a++)
            for (uint32_t b = a + 1; b < corners; b++) {
                const double *x = before[p].uv, *y = set.polygons[p].uv;
                double d0 = std::hypot(x[2 * a] - x[2 * b], x[2 * a + 1] - x[2 * b + 1]);
                double d1 = std::hypot(y[2 * a] - y[2 * b], y[2 * a + 1] - y[2 * b + 1]);
                if (d0 > 1e-9) {
                    lo = std::min(lo, d1 / d0);
                    hi = std::max(hi, d1 / d0);
                }
            }
        worst = std::max(worst, hi / lo);
    }
    return worst;
}

bool all_finite(const TIslandSet& set)
{
    for (const MvPolygon& p : set.polygons)
        for (double v : p.uv)
            if (!std::isfinite(v))
                return false;
    return true;
}

void expect_clean(const UvCheckReport& r, double min_gap)
{
    EXPECT_EQ(r.skipped_faces, 0u);
    EXPECT_EQ(r.total.corners_outside, 0u);
    EXPECT_EQ(r.total.overlapping_pairs, 0u);
    EXPECT_EQ(r.total.crossing_edges, 0u);
    EXPECT_EQ(r.total.overlap_estimate, 0.0);
    EXPECT_EQ(r.total.flipped_faces, 0u);
    EXPECT_GE(r.total.min_gap_texels, min_gap);
}

TEST(MvLayout, PacksMixedIslandsIntoTheTile)
{
    for (uint32_t n : {1u, 2u, 50u, 200u}) {
        SCOPED_TRACE(n);
        TIslandSet set;
        t_islands_mixed(&set, n, n);
        std::vector<MvPolygon> before = set.polygons;
        uint64_t live = c_mem_total();
        LayoutSettings s;
        s.iterations = 12; // enough passes for the spacing to settle
        std::vector<uint32_t> states = run_layout(&set, s);
        EXPECT_EQ(c_mem_total(), live);
        for (uint32_t i = 1; i < set.island_count; i++)
            EXPECT_EQ(states[i] & 0x7FFFFFFFu, 0u);
        UvCheckReport r = check(set, before, s.resolution);
        EXPECT_EQ(r.islands, n);
        expect_clean(r, 2.0);
        // Islands only turn and grow; SCALETOFIT 0.5 lets a small island
        // grow up to 1.75 times along one axis more than along the other.
        EXPECT_LE(worst_anisotropy(set, before), 1.5 * 1.5 + 1e-9);
        if (n >= 50) {
            EXPECT_GT(r.total.efficiency, 0.45);
        }
    }
}

TEST(MvLayout, ScaleToFitZeroKeepsEveryIslandSimilar)
{
    TIslandSet set;
    t_islands_mixed(&set, 120, 7);
    std::vector<MvPolygon> before = set.polygons;
    LayoutSettings s;
    s.scale_to_fit = 0.0;
    run_layout(&set, s);
    EXPECT_LT(worst_anisotropy(set, before), 1.0 + 1e-9);
    expect_clean(check(set, before, s.resolution), 1.0);
}

// SCALETOFIT S lets an island grow along each side to fill the room it
// lands in, by at most 1 + S/2 for the largest island and up to 1 + 1.5 S
// for the smallest, with (1 - r)^2 S more for an island whose longer side
// is r times the largest island's; it may shrink by the same factor into a
// room slightly short of it. Against the layout's common scale, then, any
// side of island i over any side of island j changes by at most the product
// of their two factors.
TEST(MvLayout, ScaleToFitGrowsLargerIslandsLess)
{
    struct Case {
        uint32_t count, seed;
        double scale_to_fit;
    };
    for (const Case c : {Case{60, 5, 0.5}, Case{120, 11, 1.0}, Case{200, 2, 2.0}}) {
        SCOPED_TRACE(c.seed);
        TIslandSet set;
        t_islands_mixed(&set, c.count, c.seed);
        std::vector<MvPolygon> before = set.polygons;
        // Each island's longer side before the layout.
        std::vector<double> lo_u(c.count + 1, DBL_MAX), hi_u(c.count + 1, -DBL_MAX);
        std::vector<double> lo_v = lo_u, hi_v = hi_u;
        const uint32_t quads = set.mesh.quad_corners / 4;
        for (size_t p = 0; p < before.size(); p++) {
            uint32_t i = (uint32_t)before[p].island;
            for (uint32_t k = 0; k < (p < quads ? 4u : 3u); k++) {
                lo_u[i] = std::min(lo_u[i], before[p].uv[2 * k]);
                hi_u[i] = std::max(hi_u[i], before[p].uv[2 * k]);
                lo_v[i] = std::min(lo_v[i], before[p].uv[2 * k + 1]);
                hi_v[i] = std::max(hi_v[i], before[p].uv[2 * k + 1]);
            }
        }
        std::vector<double> side(c.count + 1, 0.0);
        double largest = 0.0;
        for (uint32_t i = 1; i <= c.count; i++) {
            side[i] = std::max(hi_u[i] - lo_u[i], hi_v[i] - lo_v[i]);
            largest = std::max(largest, side[i]);
        }
        LayoutSettings s;
        s.scale_to_fit = c.scale_to_fit;
        run_layout(&set, s);
        ASSERT_TRUE(all_finite(set));

        // Each island's largest and smallest ratio of output to input length
        // over the edges and diagonals of its polygons.
        std::vector<double> most(c.count + 1, 0.0), least(c.count + 1, DBL_MAX);
        for (size_t p = 0; p < before.size(); p++) {
            uint32_t i = (uint32_t)before[p].island, corners = p < quads ? 4 : 3;
            for (uint32_t a = 0; a < corners; a++)
                for (uint32_t b = a + 1; b < corners; b++) {
                    const double *x = before[p].uv, *y = set.polygons[p].uv;
                    double d0 = std::hypot(x[2 * a] - x[2 * b], x[2 * a + 1] - x[2 * b + 1]);
                    double d1 = std::hypot(y[2 * a] - y[2 * b], y[2 * a + 1] - y[2 * b + 1]);
                    most[i] = std::max(most[i], d1 / d0);
                    least[i] = std::min(least[i], d1 / d0);
                }
        }
        auto allowed = [&](uint32_t i) {
            double r = side[i] / largest;
            return 1.0 + c.scale_to_fit * ((1.0 - r) * (1.0 - r) + 0.5);
        };
        for (uint32_t i = 1; i <= c.count; i++)
            for (uint32_t j = 1; j <= c.count; j++)
                ASSERT_LE(most[i] / least[j], allowed(i) * allowed(j) * (1.0 + 1e-9))
                    << "island " << i << " of relative size " << side[i] / largest
                    << " against island " << j << " of relative size " << side[j] / largest;
        expect_clean(check(set, before, s.resolution), 1.0);
    }
}

TEST(MvLayout, UdimsSpreadOverTiles)
{
    TIslandSet set;
    t_islands_mixed(&set, 200, 3);
    std::vector<MvPolygon> before = set.polygons;
    LayoutSettings s;
    s.udims = 4;
    std::vector<uint32_t> states = run_layout(&set, s);
    UvCheckReport r = check(set, before, s.resolution);
    ASSERT_EQ(r.tiles.size(), 4u);
    for (int32_t t = 0; t < 4; t++) {
        EXPECT_EQ(r.tiles[t].tile, t);
        EXPECT_GT(r.tiles[t].islands, 0u);
    }
    expect_clean(r, 1.0);
    // Every polygon sits in the tile of its island's bin.
    uint32_t quads = set.mesh.quad_corners / 4;
    for (size_t p = 0; p < set.polygons.size(); p++) {
        double tile = (double)(states[set.polygons[p].island] & 0x7FFFFFFFu);
        for (uint32_t k = 0; k < (p < quads ? 4u : 3u); k++) {
            EXPECT_GE(set.polygons[p].uv[2 * k], tile);
            EXPECT_LE(set.polygons[p].uv[2 * k], tile + 1.0);
        }
    }
}

TEST(MvLayout, AspectBelowOneStaysInside)
{
    // The first island of a bin, alone or followed by others, must respect
    // the aspect: nothing past u = 1.
    for (uint32_t n : {1u, 2u, 60u}) {
        for (uint32_t udims : {1u, 3u}) {
            SCOPED_TRACE(testing::Message() << n << " islands, " << udims << " udims");
            TIslandSet set;
            t_islands_mixed(&set, n, 11);
            std::vector<MvPolygon> before = set.polygons;
            LayoutSettings s;
            s.aspect = 0.5;
            s.udims = udims;
            run_layout(&set, s);
            UvCheckReport r = check(set, before, s.resolution);
            EXPECT_EQ(r.total.corners_outside, 0u);
            EXPECT_EQ(r.total.overlapping_pairs, 0u);
            EXPECT_EQ(r.total.crossing_edges, 0u);
            double umax = 0.0;
            for (const MvPolygon& p : set.polygons)
                umax = std::max(umax, p.uv[0] - std::floor(p.uv[0] - 1e-12));
            EXPECT_LE(umax, 1.0);
        }
    }
}

// One island opens the bin with its longer side along x, and from ASPECT 1
// on the bin's used extents are the island's box: after the division by
// the larger extent times (T + 1) / T, and by the aspect across, the
// longer side spans T / (T + 1) of the tile's height, T / (T + 1) / ASPECT
// of its width.
TEST(MvLayout, OneIslandFillsTheTileAlongItsLongerSide)
{
    struct Case {
        const char* name;
        double w, h;
    };
    const Case cases[] = {{"wide", 0.6, 0.2}, {"tall", 0.1, 0.5}, {"square", 0.3, 0.3}};
    for (double aspect : {1.0, 2.0, 4.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", ASPECT " << aspect);
            TIslandSet set;
            t_islands_finish(&set,
                             {t_island_piece(TIslandShape::rectangle, 3.0, -2.0, c.w, c.h)});
            LayoutSettings s;
            s.scale_to_fit = 0.0;
            s.aspect = aspect;
            run_layout(&set, s);
            double u0 = DBL_MAX, u1 = -DBL_MAX, v0 = DBL_MAX, v1 = -DBL_MAX;
            for (const MvPolygon& p : set.polygons)
                for (int k = 0; k < 4; k++) {
                    u0 = std::min(u0, p.uv[2 * k]);
                    u1 = std::max(u1, p.uv[2 * k]);
                    v0 = std::min(v0, p.uv[2 * k + 1]);
                    v1 = std::max(v1, p.uv[2 * k + 1]);
                }
            double T = s.resolution;
            EXPECT_NEAR((u1 - u0) * aspect, T / (T + 1), 1e-12);
            EXPECT_NEAR((v1 - v0) / (u1 - u0) / aspect,
                        std::min(c.w, c.h) / std::max(c.w, c.h), 1e-9);
            EXPECT_GT(u0, 0.0);
            EXPECT_GT(v0, 0.0);
            EXPECT_LT(u1, 1.0);
            EXPECT_LT(v1, 1.0);
        }
    }
}

// The island that opens a bin lies with its longer side along x: it keeps
// its turn only when it is strictly wider than high, and a square one is
// turned. Then a half turn puts its empty side up and right where that
// side faces down or left more than up or right. A right triangle shows
// both: the leg along u comes out along v when turned, and of the two
// triangles whose empty corner the turn leaves down or left or up and
// right (right angle in the upper right or lower left corner unturned, in
// the lower right or upper left one turned), each ends with its right angle
// in the lower left corner of its box. The box stands at the first free
// rectangle's corner plus the spacing, as far up as right.
TEST(MvLayout, OpeningIslandTurnsUnlessWiderThanHigh)
{
    struct Case {
        const char* name;
        double w, h;
        bool turned;
    };
    // Sides and corner exact in binary, so that the square's box is one.
    const double side = 0.25, hair = 1e-9;
    const Case cases[] = {{"square", side, side, true},
                          {"a hair wider", side, side * (1 - hair), false},
                          {"a hair taller", side * (1 - hair), side, true},
                          {"wide", 0.5, 0.2, false},
                          {"tall", 0.2, 0.5, true}};
    for (const Case& c : cases) {
        // The right angle's corner of the box: lower left and upper right
        // when the island keeps its turn, else lower right and upper left.
        for (const uint32_t corner : {0u, 1u}) {
            const double rx = c.turned ? 1 - corner : corner, ry = corner;
            SCOPED_TRACE(testing::Message() << c.name << ", right angle at " << rx << ", " << ry);
            // Right angle, end of the leg along u, end of the leg along v,
            // counter-clockwise: the second and third swap when the right
            // angle is on the left side but not the bottom or the other way.
            const bool swap = (rx == 0) != (ry == 0);
            const uint32_t along_u = swap ? 2 : 1;
            std::vector<double> uv = {rx, ry, 1 - rx, ry, rx, 1 - ry};
            if (swap) {
                std::swap(uv[2], uv[4]);
                std::swap(uv[3], uv[5]);
            }
            TIslandPiece piece;
            piece.triangles.push_back({});
            for (uint32_t k = 0; k < 6; k++)
                piece.triangles[0].push_back((k % 2 ? 2.0 + uv[k] * c.h : 1.0 + uv[k] * c.w));
            TIslandSet set;
            t_islands_finish(&set, {piece});
            ASSERT_GT(t_polygon_area(set.polygons[0].uv, 3), 0.0);
            LayoutSettings s;
            s.scale_to_fit = 0.0;
            run_layout(&set, s);
            const double* out = set.polygons[0].uv;
            const double du = std::fabs(out[2 * along_u] - out[0]);
            const double dv = std::fabs(out[2 * along_u + 1] - out[1]);
            EXPECT_EQ(dv > du, c.turned) << "leg (" << du << ", " << dv << ")";
            EXPECT_LT(std::min(du, dv), 1e-12);
            for (uint32_t k = 1; k < 3; k++) {
                EXPECT_GE(out[2 * k], out[0]);
                EXPECT_GE(out[2 * k + 1], out[1]);
            }
            EXPECT_GT(out[0], 0.0);
            EXPECT_NEAR(out[0], out[1], 1e-15);
        }
    }
}

// The passes end once the gap between islands, with the layout scaled into
// its tile, comes to between 2 and 2.01 texels: below, the spacing is
// widened for another pass, above, it is narrowed. Given passes to spare,
// every layout ends in that band. (rho counts the layout's larger side as
// T - 1 texels; the checker measures in texels of the tile, where that side
// spans T / (T + 1): its gap is rho T^2 / (T^2 - 1).)
TEST(MvLayout, PassesEndWithTwoTexelsBetweenIslands)
{
    struct Case {
        const char* name;
        std::vector<TIslandPiece> pieces;
    };
    const Case cases[] = {
        {"two wide rectangles",
         {t_island_piece(TIslandShape::rectangle, 0, 0, 0.5, 0.25),
          t_island_piece(TIslandShape::rectangle, 1, 1, 0.5, 0.25)}},
        {"three squares",
         {t_island_piece(TIslandShape::rectangle, 0, 0, 0.5, 0.5),
          t_island_piece(TIslandShape::rectangle, 1, 1, 0.5, 0.5),
          t_island_piece(TIslandShape::rectangle, 2, 0, 0.5, 0.5)}},
        {"mixed shapes", {}},
    };
    for (const Case& c : cases) {
        for (uint32_t T : {16u, 64u, 256u, 1024u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", T " << T);
            TIslandSet set;
            if (c.pieces.empty())
                t_islands_mixed(&set, 20, 3);
            else
                t_islands_finish(&set, c.pieces);
            std::vector<MvPolygon> before = set.polygons;
            LayoutSettings s;
            s.resolution = T;
            s.iterations = 20;
            s.scale_to_fit = 0.0;
            run_layout(&set, s);
            UvCheckReport r = check(set, before, T);
            double rho = r.total.min_gap_texels * ((double)T * T - 1.0) / ((double)T * T);
            EXPECT_GE(rho, 2.0 - 1e-6);
            EXPECT_LT(rho, 2.01 + 1e-6);
        }
    }
}

// Mixed islands laid out with so many passes at a texture resolution.
struct PassCase {
    uint32_t islands, seed, resolution, iterations;
    double scale_to_fit;

    LayoutSettings settings() const
    {
        LayoutSettings s;
        s.resolution = resolution;
        s.iterations = iterations;
        s.scale_to_fit = scale_to_fit;
        return s;
    }
    testing::Message name() const
    {
        return testing::Message() << islands << " islands, seed " << seed << ", T " << resolution
                                  << ", " << iterations << " iterations, scale to fit "
                                  << scale_to_fit;
    }
};

// Whatever the passes allowed, the layout used keeps at least the gap: a
// last pass that came out tighter gives way to an earlier pass that kept
// it, and a bin whose passes all came out tighter takes a few more.
TEST(MvLayout, PassesThatRunOutStillKeepTheGap)
{
    const PassCase cases[] = {
        // One pass allowed, and it comes out tighter.
        {12, 2, 64, 0, 0.0},
        {40, 5, 64, 0, 0.0},
        {12, 6, 64, 0, 0.5},
        // The last of the passes comes out tighter than one before it.
        {12, 1, 64, 4, 0.0},
        {40, 6, 64, 4, 0.0},
        {40, 5, 64, 4, 0.5},
        {40, 1, 256, 2, 0.0},
        {40, 2, 256, 2, 0.5},
        {40, 4, 1000, 1, 0.0},
        {40, 2, 1000, 2, 0.0},
        // Passes that end in the band on their own.
        {12, 3, 256, 4, 0.5},
        {40, 3, 1000, 4, 0.0},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name());
        TIslandSet set;
        t_islands_mixed(&set, c.islands, c.seed);
        std::vector<MvPolygon> before = set.polygons;
        run_layout(&set, c.settings());
        UvCheckReport r = check(set, before, c.resolution);
        EXPECT_EQ(r.islands, c.islands);
        expect_clean(r, 2.0);
    }
}

// Runs LAYOUT as run_layout does, with every island's record holding
// inner_gap (the room MATCH left round islands it put into its box), and
// answers LAYOUT's answer: 0 when it moved the polygons, else the inner gap
// the islands would need.
double layout_with_inner_gap(TIslandSet* set, const LayoutSettings& s, double inner_gap)
{
    MvIsland* records = set->records();
    for (uint32_t i = 1; i < set->island_count; i++)
        records[i].inner_gap = inner_gap;
    double area = 0.0;
    for (double a : set->areas)
        area += a;
    double need = mv_layout(&set->mesh, set->polygons.data(), records, set->island_count,
                            s.raster, 2.0 * std::sqrt(area) / s.resolution, s.aspect,
                            s.resolution, s.iterations, s.udims, s.scale_to_fit, s.normalise);
    c_mem_free(records, __FILE__, __LINE__);
    return need;
}

// The linear map from an island's UVs before the layout to after it, read
// off its first polygon: how far one unit of the island reaches along u
// (along) and along v (across) in the layout.
void island_scales(const std::vector<MvPolygon>& before, const std::vector<MvPolygon>& after,
                   int32_t island, double* along, double* across)
{
    size_t p = 0;
    while (before[p].island != island)
        p++;
    const double *x = before[p].uv, *y = after[p].uv;
    const double a = x[2] - x[0], b = x[4] - x[0], c = x[3] - x[1], d = x[5] - x[1];
    const double det = a * d - b * c;
    const double e = y[2] - y[0], f = y[4] - y[0], g = y[3] - y[1], h = y[5] - y[1];
    // [e f; g h] = M [a b; c d]
    const double m00 = (e * d - f * c) / det, m01 = (f * a - e * b) / det;
    const double m10 = (g * d - h * c) / det, m11 = (h * a - g * b) / det;
    *along = std::hypot(m00, m01);
    *across = std::hypot(m10, m11);
}

// The boxes of a bin stand the pass's spacing apart: the first island sits
// at the first free rectangle's corner, 0.8333333333333 spacings below and
// left of the origin, plus one spacing, so the layout's least u and v give
// the spacing in tile units along each axis. An island that MATCH put into
// another's box stands the record's inner gap from it, scaled with the
// box, so it keeps that spacing when its gap, scaled along either axis,
// reaches it: the gap the layout names is the largest spacing over scale
// of any island along either axis, and an inner gap just below it moves
// nothing while one just above lets the layout through. Passes that run
// out fall back to an earlier pass: its spacing is the one kept. With
// SCALETOFIT islands are scaled unevenly, and the nearer axis counts.
TEST(MvLayout, InnerGapNeedIsTheSpacingOfTheLayoutUsed)
{
    const PassCase cases[] = {
        // The last pass comes out tighter than one before it.
        {12, 1, 64, 4, 0.0},
        {40, 6, 64, 4, 0.0},
        {40, 5, 64, 4, 0.5},
        {40, 2, 256, 2, 0.5},
        // The passes end in the band on their own.
        {12, 3, 256, 4, 0.5},
        {40, 3, 1000, 4, 0.0},
        {30, 7, 1024, 12, 1.0},
    };
    const double first = 1.0 - 0.8333333333333;
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name());
        const LayoutSettings s = c.settings();
        TIslandSet laid;
        t_islands_mixed(&laid, c.islands, c.seed);
        const std::vector<MvPolygon> before = laid.polygons;
        ASSERT_EQ(layout_with_inner_gap(&laid, s, 0.0), 0.0);
        double gap_u = HUGE_VAL, gap_v = HUGE_VAL;
        for (const MvPolygon& p : laid.polygons)
            for (uint32_t k = 0; k < 4; k++) {
                gap_u = std::min(gap_u, p.uv[2 * k] / first);
                gap_v = std::min(gap_v, p.uv[2 * k + 1] / first);
            }
        double expected = 0.0;
        for (uint32_t i = 1; i <= c.islands; i++) {
            double along, across;
            island_scales(before, laid.polygons, (int32_t)i, &along, &across);
            expected = std::max({expected, gap_u / along, gap_v / across});
        }

        TIslandSet named;
        t_islands_mixed(&named, c.islands, c.seed);
        const double need = layout_with_inner_gap(&named, s, 1e-12);
        EXPECT_NEAR(need, expected, 1e-9 * expected);
        for (size_t p = 0; p < before.size(); p++)
            for (uint32_t k = 0; k < 8; k++)
                ASSERT_EQ(named.polygons[p].uv[k], before[p].uv[k]);

        for (const double share : {1.0 - 1e-9, 1.0 + 1e-9}) {
            SCOPED_TRACE(share);
            TIslandSet set;
            t_islands_mixed(&set, c.islands, c.seed);
            const double answer = layout_with_inner_gap(&set, s, share * expected);
            EXPECT_EQ(answer, share < 1.0 ? need : 0.0);
            size_t same = 0;
            for (size_t p = 0; p < before.size(); p++)
                same += std::equal(set.polygons[p].uv, set.polygons[p].uv + 8,
                                   (share < 1.0 ? before : laid.polygons)[p].uv);
            EXPECT_EQ(same, before.size());
        }
    }
}

TEST(MvLayout, NothingToPackMovesNothing)
{
    TIslandSet set;
    t_islands_mixed(&set, 5, 1);
    std::vector<MvPolygon> before = set.polygons;
    auto same = [&]() {
        for (size_t p = 0; p < before.size(); p++)
            for (int k = 0; k < 8; k++)
                if (before[p].uv[k] != set.polygons[p].uv[k])
                    return false;
        return true;
    };
    MvIsland* records = set.records();
    mv_layout(&set.mesh, set.polygons.data(), records, 0, 64, 0.01, 1.0, 1024, 4, 1, 0.5, true);
    EXPECT_TRUE(same());
    mv_layout(&set.mesh, set.polygons.data(), records, set.island_count, 64, 0.01, 1.0, 1024, 4,
              0, 0.5, true);
    EXPECT_TRUE(same());
    for (uint32_t i = 0; i < set.island_count; i++)
        records[i].valid = false;
    mv_layout(&set.mesh, set.polygons.data(), records, set.island_count, 64, 0.01, 1.0, 1024, 4,
              1, 0.5, true);
    EXPECT_TRUE(same());
    // An invalid island and polygons without an island keep their UVs while
    // the rest is packed.
    records[1].valid = true;
    records[2].valid = true;
    set.polygons[0].island = MV_ISLAND_NONE;
    int32_t kept_island = 3;
    mv_layout(&set.mesh, set.polygons.data(), records, set.island_count, 64, 0.01, 1.0, 1024, 4,
              1, 0.5, true);
    EXPECT_EQ(records[kept_island].packing_state, 0xFFFFFFFEu);
    for (size_t p = 0; p < before.size(); p++) {
        bool moved = false;
        for (int k = 0; k < 8; k++)
            moved = moved || before[p].uv[k] != set.polygons[p].uv[k];
        int32_t id = set.polygons[p].island;
        EXPECT_EQ(moved, id == 1 || id == 2) << "polygon " << p;
    }
    c_mem_free(records, __FILE__, __LINE__);
}

TEST(MvLayout, IslandsNoRectangleTakesGoBesideTheLayout)
{
    // Islands larger than the first free rectangle: once the first one has
    // taken the bin, no free rectangle qualifies for the others.
    TIslandSet set;
    t_islands_finish(&set, {t_island_piece(TIslandShape::rectangle, 0, 0, 3e6, 1.5e6),
                            t_island_piece(TIslandShape::ell, 0, 0, 2e6, 2e6),
                            t_island_piece(TIslandShape::triangle, 0, 0, 2.5e6, 1e6)});
    std::vector<MvPolygon> before = set.polygons;
    LayoutSettings s;
    s.iterations = 1;
    run_layout(&set, s);
    ASSERT_TRUE(all_finite(set));
    UvCheckReport r = check(set, before, s.resolution);
    expect_clean(r, 0.5);
    // Nothing collapsed: every island keeps a sizeable share of the tile.
    for (const MvPolygon& p : set.polygons)
        EXPECT_GT(std::fabs(t_polygon_area(p.uv, 3)), 1e-3);
}

TEST(MvLayout, ResolutionBelowTwoAndDegenerateIslands)
{
    for (uint32_t resolution : {0u, 1u, 2u}) {
        SCOPED_TRACE(resolution);
        TIslandSet set;
        t_islands_mixed(&set, 30, 5);
        std::vector<MvPolygon> before = set.polygons;
        MvIsland* records = set.records();
        mv_layout(&set.mesh, set.polygons.data(), records, set.island_count, 64, 0.01, 1.0,
                  resolution, 4, 1, 0.5, true);
        c_mem_free(records, __FILE__, __LINE__);
        ASSERT_TRUE(all_finite(set));
        UvCheckReport r = check(set, before, 1024);
        EXPECT_EQ(r.total.corners_outside, 0u);
        EXPECT_EQ(r.total.overlapping_pairs, 0u);
        EXPECT_GT(r.total.efficiency, 0.05);
    }
    // Islands of no width or height, alone and among others; undefined spacing.
    std::vector<TIslandPiece> pieces = {t_island_piece(TIslandShape::rectangle, 0, 0, 0.0, 0.4),
                                        t_island_piece(TIslandShape::triangle, 1, 1, 0.0, 0.0)};
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k == 0 ? "degenerate only" : "with others");
        TIslandSet set;
        if (k == 1)
            pieces.push_back(t_island_piece(TIslandShape::ring, 0, 0, 0.5, 0.3));
        t_islands_finish(&set, pieces);
        MvIsland* records = set.records();
        mv_layout(&set.mesh, set.polygons.data(), records, set.island_count, 64, NAN, 1.0, 1024,
                  4, 1, 0.5, true);
        c_mem_free(records, __FILE__, __LINE__);
        EXPECT_TRUE(all_finite(set));
    }
}

// The model's units do not matter: islands a ten-thousandth of the size
// (a mesh modelled in other units) are laid out exactly the same, every one
// of them inside the tile.
// Islands far smaller than the rest (a small detail of the model, a thin
// sliver of a bevel) are packed with the others: every corner ends in the
// tile and nothing overlaps.
TEST(MvLayout, TinyIslandsArePackedWithTheRest)
{
    std::vector<TIslandPiece> pieces;
    for (uint32_t i = 0; i < 8; i++)
        pieces.push_back(t_island_piece((TIslandShape)(i % (uint32_t)TIslandShape::count),
                                        0.5 * i, 0.0, 0.1 + 0.04 * i, 0.3 - 0.02 * i));
    struct Tiny {
        TIslandShape shape;
        double w, h;
    };
    for (const Tiny t : {Tiny{TIslandShape::rectangle, 0.0004, 0.0003},
                         Tiny{TIslandShape::ring, 0.0006, 0.0006},
                         Tiny{TIslandShape::strip, 0.3, 0.0002},
                         Tiny{TIslandShape::triangle, 0.0002, 0.25}})
        pieces.push_back(t_island_piece(t.shape, 3.0 + t.w, 2.0, t.w, t.h));
    TIslandSet set;
    t_islands_finish(&set, pieces);
    std::vector<MvPolygon> before = set.polygons;
    LayoutSettings s;
    std::vector<uint32_t> states = run_layout(&set, s);
    for (uint32_t i = 1; i < set.island_count; i++)
        EXPECT_EQ(states[i] & 0x7FFFFFFFu, 0u) << "island " << i;
    const uint32_t quads = set.mesh.quad_corners / 4;
    for (size_t p = 0; p < set.polygons.size(); p++)
        for (uint32_t k = 0; k < (p < quads ? 4u : 3u); k++)
            for (uint32_t d = 0; d < 2; d++) {
                double v = set.polygons[p].uv[2 * k + d];
                EXPECT_TRUE(v >= 0.0 && v <= 1.0)
                    << "polygon " << p << " of island " << set.polygons[p].island << ": " << v;
            }
    UvCheckReport r = check(set, before, s.resolution);
    EXPECT_EQ(r.total.overlapping_pairs, 0u);
    EXPECT_EQ(r.total.crossing_edges, 0u);
}

TEST(MvLayout, HugeUdimsOpensOnlyBinsForItsIslands)
{
    TIslandSet set;
    t_islands_mixed(&set, 6, 9);
    std::vector<MvPolygon> before = set.polygons;
    LayoutSettings s;
    s.udims = 0xFFFFFFFFu;
    uint64_t live = c_mem_total();
    std::vector<uint32_t> states = run_layout(&set, s);
    EXPECT_EQ(c_mem_total(), live);
    UvCheckReport r = check(set, before, s.resolution);
    EXPECT_LE(r.tiles.size(), 6u);
    EXPECT_EQ(r.total.corners_outside, 0u);
    for (uint32_t i = 1; i < set.island_count; i++)
        EXPECT_LT(states[i] & 0x7FFFFFFFu, 6u);
}

// count islands of three sizes only, so that many free rectangles share a
// width or a height and many fits waste exactly the same.
void islands_of_few_sizes(TIslandSet* set, uint32_t count)
{
    const double sides[] = {0.05, 0.1, 0.2};
    std::vector<TIslandPiece> pieces;
    for (uint32_t i = 0; i < count; i++) {
        auto shape = (TIslandShape)(i % (uint32_t)TIslandShape::count);
        double w = sides[i % 3], h = sides[(i / 3) % 3];
        pieces.push_back(t_island_piece(shape, 0.37 * (i % 7), 0.53 * (i % 5), w, h));
    }
    t_islands_finish(set, pieces);
}

TEST(MvLayout, IndexedAndLinearSearchesAgree)
{
    // The rectangle indexes only narrow down where to look: the layout must
    // be the same, bit for bit, as the one from scanning whole lists.
    struct Case {
        const char* name;
        uint32_t islands;
        LayoutSettings settings;
        bool few_sizes;
    };
    LayoutSettings plain, udims3, udims4, udims20, squeezed, low, fine, fine_res;
    udims3.udims = 3;
    udims4.udims = 4;
    udims20.udims = 20;
    squeezed.aspect = 0.5;
    squeezed.scale_to_fit = 0.0;
    low.resolution = 256;
    low.raster = 16;
    // Fine rasters hand back many free rectangles along every slanted edge.
    fine.raster = 256;
    fine.udims = 2;
    fine_res.resolution = 4096;
    const Case cases[] = {{"one tile", 300, plain, false},
                          {"one tile, many islands", 400, fine_res, false},
                          {"three tiles", 150, udims3, false},
                          {"four tiles", 200, udims4, false},
                          {"twenty tiles", 60, udims20, false},
                          {"aspect 0.5", 150, squeezed, false},
                          {"coarse raster", 200, low, false},
                          {"fine raster", 40, fine, false},
                          {"few sizes", 300, plain, true},
                          {"few sizes, four tiles", 300, udims4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIslandSet linear_set, indexed_set;
        if (c.few_sizes) {
            islands_of_few_sizes(&linear_set, c.islands);
            islands_of_few_sizes(&indexed_set, c.islands);
        } else {
            t_islands_mixed(&linear_set, c.islands, 17);
            t_islands_mixed(&indexed_set, c.islands, 17);
        }
        mv_layout_probe.linear = true;
        run_layout(&linear_set, c.settings);
        mv_layout_probe.linear = false;
        run_layout(&indexed_set, c.settings);
        size_t differing = 0;
        for (size_t p = 0; p < linear_set.polygons.size(); p++)
            for (int k = 0; k < 8; k++)
                differing += linear_set.polygons[p].uv[k] != indexed_set.polygons[p].uv[k];
        EXPECT_EQ(differing, 0u);
    }
}

TEST(MvLayout, FreeRectIsKept)
{
    const MvFreeRect rects[] = {{0, 0, 10, 10}, {20, 0, 5, 5}};
    struct Case {
        const char* name;
        MvFreeRect rect;
        double tolerance;
        uint32_t skip;
        bool kept;
    };
    const Case cases[] = {
        {"inside", {1, 1, 2, 2}, 0.0, 5, false},
        {"equal", {0, 0, 10, 10}, 0.0, 5, false},
        {"within tolerance", {-0.05, 0, 10.05, 10}, 0.1, 5, false},
        {"sticking out", {-0.5, 0, 2, 2}, 0.1, 5, true},
        {"container skipped", {1, 1, 2, 2}, 0.0, 0, true},
        {"second container", {21, 1, 1, 1}, 0.0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mv_free_rect_is_kept(rects, 2, &c.rect, c.tolerance, c.skip), c.kept);
    }
    EXPECT_TRUE(mv_free_rect_is_kept(rects, 0, &rects[0], 0.0, 5));
}

TEST(MvLayout, SizeKeysAndPartsFollowTheSide)
{
    // Side keys and the parts within a key order sides as the sides
    // themselves, and each part's least side bounds exactly the sides in
    // it: the search skips parts and stops at keys by these bounds. Sides
    // right on every part's least side of a few octaves, a hair either side
    // of it, and far beyond the last key.
    MvRectIndex index;
    mv_rect_index_init(&index, 0.0, 0.0, 1.0, 4, 0.1);
    mv_rect_index_clear(&index, 1.0);
    std::vector<double> sides = {0.0, 0.5, 1.0, std::nextafter(1.0, 2.0), 1e300, HUGE_VAL};
    for (uint32_t key = 0; key < 3 * (1u << MV_RECT_KEY_BITS); key++)
        for (uint32_t part = 0; part < MV_RECT_PARTS; part++) {
            double low = mv_rect_index_part_low(&index, key, part);
            if (!(low > 1.0))
                continue;
            sides.push_back(low);
            sides.push_back(std::nextafter(low, 0.0));
            sides.push_back(std::nextafter(low, HUGE_VAL));
        }
    for (double m : {1.0, 1.5, 3.0})
        sides.push_back(std::ldexp(m, (int)MV_RECT_SIDE_KEYS / (int)(1u << MV_RECT_KEY_BITS)));
    std::sort(sides.begin(), sides.end());
    uint64_t last = 0;
    for (double side : sides) {
        SCOPED_TRACE(side);
        uint32_t key = mv_rect_index_key(&index, side);
        uint32_t part = mv_rect_index_part(&index, side);
        ASSERT_LT(key, MV_RECT_SIDE_KEYS);
        ASSERT_LT(part, MV_RECT_PARTS);
        uint64_t order = (uint64_t)key * MV_RECT_PARTS + part;
        EXPECT_GE(order, last);
        last = order;
        EXPECT_LE(mv_rect_index_part_low(&index, key, part), side);
        if (part + 1 < MV_RECT_PARTS) {
            EXPECT_LT(side, mv_rect_index_part_low(&index, key, part + 1));
        } else if (key + 1 < MV_RECT_SIDE_KEYS) {
            EXPECT_LT(side, mv_rect_index_key_low(&index, key + 1));
        }
    }
    EXPECT_EQ(mv_rect_index_part(&index, 1.0), 0u);
    EXPECT_EQ(mv_rect_index_key(&index, 1e300), MV_RECT_SIDE_KEYS - 1);
    EXPECT_EQ(mv_rect_index_part(&index, 1e300), MV_RECT_PARTS - 1);
    mv_rect_index_free(&index);
}

// Packs island 2 of a set whose island 1 opens the bin far away (so that
// the bin's used extent is island 1's box and nothing overlaps the list),
// into the free rectangles given, and answers island 2's position.
std::pair<double, double> place_into(TIslandSet* set, const std::vector<MvFreeRect>& free,
                                     bool indexed)
{
    MvIsland* records = set->records();
    for (uint32_t i = 1; i < set->island_count; i++)
        records[i].packing_state = 0;
    MvLayoutIndex order = mv_layout_index_build(&set->mesh, set->polygons.data(), records,
                                                set->island_count);
    const double s = 0.01, largest = 10.0, gap = 2.0 * s;
    MvPackBin bin = {};
    bin.capacity = 1u << 20;
    bin.allocated = (uint32_t)free.size() + 1;
    bin.rects = (MvFreeRect*)c_mem_malloc(bin.allocated * sizeof(MvFreeRect), __FILE__, __LINE__);
    bin.rects[0] = {1000.0, 1000.0, 100.0, 100.0};
    for (const MvFreeRect& r : free)
        bin.rects[++bin.count] = r;
    bin.count++;
    MvRectIndex index;
    if (indexed) {
        mv_rect_index_init(&index, -1.0, -1.0, 0.5, 32, largest / 256.0);
        mv_rect_index_clear(&index, 2.0 * s);
        mv_rect_index_reserve(&index, bin.allocated);
        mv_rect_index_add(&index, bin.rects, 0, bin.count);
        bin.rect_index = &index;
    }
    std::vector<MvPlacement> placements(set->island_count);
    uint32_t grid[1], scratch_size = mv_free_rects_scratch_size(1, 1);
    std::vector<uint32_t> scratch(scratch_size + 1);
    mv_layout_probe.linear = !indexed;
    mv_pack(&set->mesh, set->polygons.data(), records, set->island_count, &order,
            placements.data(), &bin, 1, grid, 1, scratch.data(), nullptr, s, 1.0, largest, gap,
            0.0);
    mv_layout_probe.linear = false;
    if (indexed)
        mv_rect_index_free(&index);
    c_mem_free(bin.rects, __FILE__, __LINE__);
    mv_layout_index_free(&order);
    c_mem_free(records, __FILE__, __LINE__);
    return {placements[2].position_x, placements[2].position_y};
}

TEST(MvLayout, SearchTakesTheFirstOfEqualFitsOnPartBounds)
{
    // Free rectangles whose widths sit exactly on the least sides of the
    // parts of the size trees' leaves, just below and just above them, in
    // several height classes: equal fits must go to the first in the list,
    // as the scan of the list takes them, wherever the trees keep them.
    MvRectIndex keys;
    mv_rect_index_init(&keys, -1.0, -1.0, 0.5, 32, 10.0 / 256.0);
    mv_rect_index_clear(&keys, 0.02);
    const double A = 1.0;
    const uint32_t key = mv_rect_index_key(&keys, A + 0.02);
    for (uint32_t p = 0; p < MV_RECT_PARTS; p++)
        for (int step : {-1, 0, 1}) {
            SCOPED_TRACE(testing::Message() << "part " << p << " step " << step);
            double side = mv_rect_index_part_low(&keys, key + 1, p);
            if (step != 0)
                side = std::nextafter(side, step < 0 ? 0.0 : HUGE_VAL);
            // The same width in a low height class late in the list and in
            // higher classes earlier, with longer ones around them.
            std::vector<MvFreeRect> free;
            for (uint32_t k = 0; k < 6; k++)
                free.push_back({0.5 * k, 2.0, side * 1.01, 7.0});
            free.push_back({0.5, 0.0, side, 7.5});
            free.push_back({1.0, 0.5, side, 5.0});
            free.push_back({0.0, 1.0, side * 1.001, 2.0});
            free.push_back({0.2, 0.1, side, 2.5});
            TIslandSet linear_set, indexed_set;
            for (TIslandSet* set : {&linear_set, &indexed_set})
                t_islands_finish(set, {t_island_piece(TIslandShape::rectangle, 0, 0, 10, 10),
                                       t_island_piece(TIslandShape::rectangle, 20, 0, A, A)});
            auto linear = place_into(&linear_set, free, false);
            auto indexed = place_into(&indexed_set, free, true);
            EXPECT_EQ(linear, indexed);
            // The island went into one of the rectangles given.
            EXPECT_LT(linear.first, 3.0);
        }
    mv_rect_index_free(&keys);
}

struct FirstQuery {
    double x0, y0, x1, y1;
    double wider; // the rectangle must also be wider than this
};

// Whether a rectangle wider than asked holds the query's first point.
bool meets_point(const MvFreeRect& r, const void* context)
{
    const FirstQuery& q = *(const FirstQuery*)context;
    return r.w > q.wider && r.x <= q.x0 && r.x + r.w >= q.x0 && r.y <= q.y0 && r.y + r.h >= q.y0;
}

TEST(MvLayout, IndexContainmentMatchesTheScan)
{
    // Rectangles of every size stratum (shorter sides from far below the
    // size base of 1 to far above it), asked about parts that some of them
    // contain exactly at the tolerance, just beyond it, or not at all; the
    // index must answer as the scan of the whole list does.
    const double tolerance = 0.0625; // exact, so that the grown parts sit right on the edge
    uint64_t seed = 12345;
    auto next = [&]() {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (double)(seed >> 11) / 9007199254740992.0;
    };
    std::vector<MvFreeRect> rects;
    for (uint32_t i = 0; i < 300; i++) {
        double m = std::ldexp(1.0, (int)(next() * 10.0) - 5) * (0.5 + next());
        double other = m * (1.0 + 8.0 * next());
        bool wide = next() < 0.5;
        rects.push_back({next() * 40.0 - 4.0, next() * 40.0 - 4.0, wide ? other : m,
                         wide ? m : other});
    }
    // Alone, far off: shorter sides right on the strata bounds of a size
    // base of 1 and just past them, each the only container of itself
    // grown by the tolerance.
    const uint32_t lone = (uint32_t)rects.size();
    for (int j = -5; j <= 4; j++)
        for (double scale : {1.0, 1.0 + 1e-9}) {
            double m = std::ldexp(scale, j);
            rects.push_back({60.0 + 20.0 * (j + 5), scale > 1.0 ? 90.0 : 60.0, m, 3.0 * m});
        }
    MvRectIndex index;
    mv_rect_index_init(&index, -2.0, -2.0, 1.5, 24, 0.1);
    mv_rect_index_clear(&index, 1.0);
    mv_rect_index_reserve(&index, (uint32_t)rects.size());
    uint32_t count = 0;
    std::vector<MvFreeRect> list(rects.size());
    for (const MvFreeRect& r : rects)
        mv_rect_list_append(list.data(), &count, r, &index);
    for (uint32_t i = lone; i < count; i++) {
        const MvFreeRect& r = list[i];
        const MvFreeRect grown = {r.x - tolerance, r.y - tolerance, r.w + 2 * tolerance,
                                  r.h + 2 * tolerance};
        const MvFreeRect beyond = {r.x - tolerance - 1e-6, r.y - tolerance,
                                   r.w + 2 * tolerance + 1e-6, r.h + 2 * tolerance};
        ASSERT_FALSE(mv_free_rect_is_kept(list.data(), count, &grown, tolerance, 0xFFFFFFFFu));
        EXPECT_TRUE(mv_rect_index_contains(&index, list.data(), count, grown, tolerance,
                                           0xFFFFFFFFu))
            << "rectangle " << i;
        EXPECT_FALSE(mv_rect_index_contains(&index, list.data(), count, beyond, tolerance,
                                            0xFFFFFFFFu))
            << "rectangle " << i;
    }
    constexpr uint32_t kQueries = 4000;
    uint32_t contained = 0;
    for (uint32_t q = 0; q < kQueries; q++) {
        const MvFreeRect& r = list[(uint32_t)(next() * count) % count];
        // Grow the chosen rectangle by the tolerance (still contained by
        // it), by a hair more, or shrink it; or take any rectangle.
        MvFreeRect part = r;
        switch (q % 4) {
        case 0:
            part = {r.x - tolerance, r.y - tolerance, r.w + 2 * tolerance, r.h + 2 * tolerance};
            break;
        case 1: {
            double hair = 1e-6 * (1 + q % 3);
            part = {r.x - tolerance - (q % 8 < 4 ? hair : 0.0), r.y - tolerance,
                    r.w + 2 * tolerance + hair, r.h + 2 * tolerance};
            break;
        }
        case 2:
            part = {r.x + r.w * next() * 0.5, r.y + r.h * next() * 0.5, r.w * next() * 0.5,
                    r.h * next() * 0.5};
            break;
        default:
            part = {next() * 40.0 - 4.0, next() * 40.0 - 4.0, next() * 8.0, next() * 8.0};
            break;
        }
        uint32_t skip = q % 5 == 0 ? (uint32_t)(&r - list.data()) : 0xFFFFFFFFu;
        uint32_t upto = q % 7 == 0 ? count / 2 : count;
        bool scan = !mv_free_rect_is_kept(list.data(), upto, &part, tolerance, skip);
        bool indexed = mv_rect_index_contains(&index, list.data(), upto, part, tolerance, skip);
        ASSERT_EQ(indexed, scan) << "query " << q;
        contained += scan;
    }
    // Both answers are common.
    EXPECT_GT(contained, kQueries / 5);
    EXPECT_GT(kQueries - contained, kQueries / 10);
    mv_rect_index_free(&index);
}

// The rectangles over at most MV_RECT_SMALL_CELLS cells are listed in the
// cell arrays, the others under node pairs; rectangles come and go (removal
// moves the last one into the gap) and cross between the two while every
// question is checked against the scan and the arrays against the list.
TEST(MvLayout, CellArraysFollowTheList)
{
    const double origin = -2.0, cell = 1.5; // exact: cell bounds are exact doubles
    const uint32_t grid = 24;
    const double tolerance = 0.0625;
    uint64_t seed = 4242;
    auto next = [&]() {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (double)(seed >> 11) / 9007199254740992.0;
    };
    auto cell_of = [&](double v) {
        double c = std::floor((v - origin) / cell);
        return !(c > 0.0) ? 0u : c >= grid ? grid - 1 : (uint32_t)c;
    };
    auto cells = [&](const MvFreeRect& r) {
        return (uint64_t)(cell_of(r.x + r.w) - cell_of(r.x) + 1) *
               (cell_of(r.y + r.h) - cell_of(r.y) + 1);
    };
    // A cell bound (some outside the grid), a hair either side of one, or
    // anywhere; values a float cannot hold, so that the arrays' boxes round.
    auto bound = [&](int k) { return origin + cell * (double)k; };
    auto near_bound = [&](double b) {
        double r = next();
        return r < 0.3 ? b : r < 0.5 ? std::nextafter(b, -HUGE_VAL)
                         : r < 0.7   ? std::nextafter(b, HUGE_VAL)
                         : r < 0.85  ? b + 1e-7
                                     : b - 1e-7;
    };
    // Spans of one cell up to past the class bound, both ways round.
    auto make = [&]() {
        uint32_t span_x = 1 + (uint32_t)(next() * 5), span_y;
        double r = next();
        if (r < 0.4) // the product right at the class bound or one past
            span_y = (MV_RECT_SMALL_CELLS + (r < 0.2 ? 0 : span_x)) / span_x;
        else
            span_y = 1 + (uint32_t)(next() * (r < 0.8 ? 4 : 24));
        if (next() < 0.5)
            std::swap(span_x, span_y);
        int kx = (int)(next() * (grid + 6)) - 3, ky = (int)(next() * (grid + 6)) - 3;
        double x = next() < 0.8 ? near_bound(bound(kx)) : next() * 44.0 - 6.0;
        double y = next() < 0.8 ? near_bound(bound(ky)) : next() * 44.0 - 6.0;
        // The far side just inside the last cell of the span, on its bound
        // or a hair either side.
        double x1 = near_bound(bound((int)cell_of(x) + (int)span_x)) - (next() < 0.5 ? 1e-7 : 0);
        double y1 = near_bound(bound((int)cell_of(y) + (int)span_y)) - (next() < 0.5 ? 1e-7 : 0);
        if (next() < 0.1)
            x1 = x + std::ldexp(1.0, -(int)(next() * 8)); // inside one cell
        return MvFreeRect{x, y, x1 > x ? x1 - x : 1e-3, y1 > y ? y1 - y : 1e-3};
    };

    const uint32_t room = 600;
    std::vector<MvFreeRect> list(room);
    MvRectIndex index;
    mv_rect_index_init(&index, origin, origin, cell, grid, 0.1);
    mv_rect_index_clear(&index, 1.0);
    mv_rect_index_reserve(&index, room);
    uint32_t count = 0;
    uint32_t small = 0, large = 0, crossed = 0, held = 0, asked = 0;

    // The arrays hold exactly the small rectangles, each in every cell of
    // its span and nowhere else, with a box enclosing its own.
    auto check_arrays = [&]() {
        uint64_t entries = 0, expected = 0;
        for (uint32_t i = 0; i < count; i++) {
            bool is_small = cells(list[i]) <= MV_RECT_SMALL_CELLS;
            ASSERT_EQ(index.slots[i].span != ~0ull, is_small) << "rectangle " << i;
            if (is_small)
                expected += cells(list[i]);
            // What the index keeps of it leads back to it: its size-tree
            // entries (when both sides pass the dead side) and its nodes.
            const MvRectSlot& slot = index.slots[i];
            const bool sized = list[i].w > 1.0 && list[i].h > 1.0;
            for (uint32_t k = 0; k < 2; k++) {
                ASSERT_EQ(slot.leaf[k] != 0xFFFFFFFFu, sized) << "rectangle " << i;
                if (sized) {
                    const MvRectSizeTree& tree = index.by_size[k];
                    ASSERT_EQ(tree.chunks[slot.place[k] / MV_RECT_CHUNK]
                                  .rect[slot.place[k] % MV_RECT_CHUNK],
                              i);
                }
            }
            uint32_t nodes = 0;
            for (uint32_t n = slot.first_node; n != 0xFFFFFFFFu && nodes <= index.node_room;
                 n = index.nodes[n].chain, nodes++)
                ASSERT_EQ(index.nodes[n].rect, i);
            ASSERT_EQ(nodes == 0, is_small) << "rectangle " << i;
        }
        for (uint32_t c = 0; c < grid * grid; c++) {
            const MvRectCellEntry* e = index.entries + index.cell_at[c];
            for (uint32_t j = 0; j < index.cell_count[c]; j++) {
                ASSERT_LT(e[j].rect, count);
                const MvFreeRect& r = list[e[j].rect];
                ASSERT_TRUE(cell_of(r.x) <= c % grid && c % grid <= cell_of(r.x + r.w) &&
                            cell_of(r.y) <= c / grid && c / grid <= cell_of(r.y + r.h));
                ASSERT_TRUE(e[j].x0 <= r.x && e[j].y0 <= r.y && e[j].x1 >= r.x + r.w &&
                            e[j].y1 >= r.y + r.h);
                entries++;
            }
        }
        ASSERT_EQ(entries, expected);
    };

    auto ask = [&]() {
        // Containment of a rectangle grown by the tolerance (exactly on the
        // edge), by a hair more, or of a piece of it.
        const uint32_t k = (uint32_t)(next() * count) % count;
        const MvFreeRect& r = list[k];
        MvFreeRect part = {r.x - tolerance, r.y - tolerance, r.w + 2 * tolerance,
                           r.h + 2 * tolerance};
        double q = next();
        if (q < 0.3)
            part.w = std::nextafter(part.w + part.x, HUGE_VAL) - part.x;
        else if (q < 0.5)
            part = {r.x + r.w * next() * 0.5, r.y + r.h * next() * 0.5, r.w * next() * 0.5,
                    r.h * next() * 0.5};
        const uint32_t skip = next() < 0.2 ? k : 0xFFFFFFFFu;
        const bool scan = !mv_free_rect_is_kept(list.data(), count, &part, tolerance, skip);
        ASSERT_EQ(mv_rect_index_contains(&index, list.data(), count, part, tolerance, skip),
                  scan);
        held += scan;
        // A gather holds every rectangle meeting the range, once each.
        double x0 = near_bound(bound((int)(next() * (grid + 4)) - 2)),
               y0 = near_bound(bound((int)(next() * (grid + 4)) - 2));
        double x1 = x0 + (next() < 0.5 ? 0.0 : next() * 6.0),
               y1 = y0 + (next() < 0.5 ? 0.0 : next() * 6.0);
        mv_rect_index_gather(&index, x1, y1, x0, y0);
        std::vector<uint32_t> found(index.found, index.found + index.found_count);
        std::sort(found.begin(), found.end());
        ASSERT_TRUE(std::adjacent_find(found.begin(), found.end()) == found.end());
        for (uint32_t i = 0; i < count; i++) {
            const MvFreeRect& g = list[i];
            bool meets = g.x <= x1 && g.x + g.w >= x0 && g.y <= y1 && g.y + g.h >= y0;
            if (meets) {
                ASSERT_TRUE(std::binary_search(found.begin(), found.end(), i)) << i;
            }
        }
        // The first rectangle after a point that holds it.
        FirstQuery point = {x0, y0, x0, y0, q < 0.5 ? -1.0 : 1.0};
        const uint32_t after = (uint32_t)(next() * count) % count;
        uint32_t least = after;
        while (least < count && !meets_point(list[least], &point))
            least++;
        ASSERT_EQ(mv_rect_index_first(&index, list.data(), x0, y0, x0, y0, after, count,
                                      meets_point, &point),
                  least);
        asked++;
    };

    for (uint32_t step = 0; step < 6000; step++) {
        double op = next();
        if (count < 2 || (op < 0.45 && count < room)) {
            MvFreeRect r = make();
            mv_rect_list_append(list.data(), &count, r, &index);
        } else if (op < 0.75) {
            mv_rect_list_remove(list.data(), &count, (uint32_t)(next() * count) % count, &index);
        } else {
            // Out and back in a cell wider or narrower: across the class
            // bound when it sits on it.
            uint32_t i = (uint32_t)(next() * count) % count;
            MvFreeRect r = list[i];
            bool was_small = cells(r) <= MV_RECT_SMALL_CELLS;
            mv_rect_list_remove(list.data(), &count, i, &index);
            r.w = next() < 0.5 ? r.w + cell : std::max(r.w - cell, 1e-3);
            mv_rect_list_append(list.data(), &count, r, &index);
            crossed += was_small != (cells(r) <= MV_RECT_SMALL_CELLS);
        }
        if (step % 20 == 0) {
            ASSERT_NO_FATAL_FAILURE(check_arrays()) << "step " << step;
            for (uint32_t i = 0; i < count; i++)
                (cells(list[i]) <= MV_RECT_SMALL_CELLS ? small : large)++;
            for (uint32_t q = 0; q < 10; q++)
                ASSERT_NO_FATAL_FAILURE(ask()) << "step " << step;
        }
    }
    // Both classes were common, rectangles crossed between them, and both
    // containment answers came up.
    EXPECT_GT(small, large / 4);
    EXPECT_GT(large, small / 4);
    EXPECT_GT(crossed, 100u);
    EXPECT_GT(held, asked / 5);
    EXPECT_LT(held, asked * 4 / 5);
    mv_rect_index_free(&index);
}

} // namespace
