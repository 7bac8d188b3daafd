// The bevel pass: a class-9 middle line along every band of at least two
// narrow quads between flat areas that face different ways, cut in the
// island adjacency; nothing on one-quad bevels or without flat areas;
// inner edges of split input polygons are never overwritten or cut; no
// class 14 and no visit mark remain.
#include "tests/core/shape_scene.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A rounded prism with its flat sides class 7 (flat true) and its bevel
// quads class 6.
void mark_flats(ShapeScene& s, uint32_t segments, bool flat)
{
    const uint32_t per = segments + 1;
    for (uint32_t p = 0; p < s.count(); p++)
        s.records[p].polygon_class =
            flat && p % per == 0 ? MvPolygonClass::soft_flat : MvPolygonClass::soft;
}

void bevel(ShapeScene& s)
{
    mv_analysys_bevel_pass(s.m(), s.records, s.adjacency.data(), s.lengths, s.normals,
                           s.classes.data());
}

// Corners whose edge lies along the band (runs in y) between the two bevel
// quads of a side: corner 1 of the first, corner 3 of the second.
bool middle_edge(uint32_t corner)
{
    uint32_t local = corner / 4 % 3;
    return (local == 1 && corner % 4 == 1) || (local == 2 && corner % 4 == 3);
}

TEST(MvBevelPass, MiddleLinesOfRoundedEdges)
{
    struct Case {
        const char* name;
        uint32_t segments;
        bool flat;   // flat sides marked class 7, as FLAT SMOOTH leaves them
        bool lines;  // a class-9 line along the middle of every bevel
    };
    const Case cases[] = {
        {"two-quad bevels", 2, true, true},
        {"one-quad bevels", 1, true, false},
        {"two-quad bevels, no flat areas", 2, false, false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const uint32_t steps = 4;
        ShapeScene s(t_mesh_rounded_prism(t.segments, 0.2, steps, 4.0));
        mark_flats(s, t.segments, t.flat);
        bevel(s);
        uint32_t nines = 0;
        for (uint32_t c = 0; c < s.total(); c++) {
            uint8_t k = s.edge_class(c);
            EXPECT_NE(k, 14) << c;
            bool middle = t.segments == 2 && middle_edge(c);
            if (k != 9)
                continue;
            nines++;
            EXPECT_TRUE(middle) << "class 9 off the middle at " << c;
            EXPECT_EQ(s.adjacency[c], MV_LINK_OPEN) << "class 9 not cut at " << c;
        }
        // Both sides of every middle edge: 4 bevels x steps rows x 2.
        EXPECT_EQ(nines, t.lines ? 4 * steps * 2 : 0u);
        for (uint32_t p = 0; p < s.count(); p++)
            EXPECT_EQ(s.records[p].island, MV_ISLAND_NONE);
        // Nothing but class-9 edges is cut.
        for (uint32_t c = 0; c < s.total(); c++)
            if (s.edge_class(c) != 9) {
                EXPECT_EQ(s.adjacency[c], s.m()->neighbour[c]) << c;
            }
    }
}

TEST(MvBevelPass, LineCarriesOverGapsAndStopsShortAtCreases)
{
    // A rounded prism of unit rows with two-quad bevels. Its flat sides are
    // flat areas (class 7) in the first two and the last two rows only, so
    // that the bevel quads in between are no strips: they are a gap, which
    // lies in a straight run between strip quads and is filled. A middle
    // line found in the strips is carried across the gap. Where a class-9
    // edge crosses the gap of bevel 0 (between two of its rows), the line
    // coming from either side stops there, and is drawn up to it only when
    // it has crossed at most five gap quads; the other bevels are drawn
    // right through.
    struct Case {
        const char* name;
        uint32_t gap;    // rows
        uint32_t crease; // gap rows below the crease on bevel 0; gap: none
    };
    const Case cases[] = {{"gap of 4 rows", 4, 4},
                          {"crease after 5 of 12 gap rows", 12, 5},
                          {"crease after 6 of 12 gap rows", 12, 6},
                          {"crease after 7 of 12 gap rows", 12, 7}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const uint32_t steps = t.gap + 4, per = 12;
        ShapeScene s(t_mesh_rounded_prism(2, 0.2, steps, steps));
        for (uint32_t p = 0; p < s.count(); p++) {
            const uint32_t row = p / per;
            const bool flat_row = row < 2 || row >= 2 + t.gap;
            s.records[p].polygon_class =
                flat_row && p % 3 == 0 ? MvPolygonClass::soft_flat : MvPolygonClass::soft;
        }
        if (t.crease < t.gap) {
            // The top edges of bevel 0's two quads in the last row below the crease.
            const uint32_t row = 2 + t.crease - 1;
            for (uint32_t local : {1u, 2u}) {
                const uint32_t c = 4 * (row * per + local) + 2;
                s.classes[c] = s.classes[s.m()->neighbour[c]] = MvEdgeClass::flat_crease;
            }
        }
        bevel(s);
        for (uint32_t row = 0; row < steps; row++)
            for (uint32_t side = 0; side < 4; side++) {
                const uint32_t corner = 4 * (row * per + 3 * side + 1) + 1;
                bool drawn = true;
                if (side == 0 && t.crease < t.gap && row >= 2 && row < 2 + t.gap) {
                    const bool below = row < 2 + t.crease;
                    const uint32_t crossed = below ? t.crease : t.gap - t.crease;
                    drawn = crossed <= 5;
                }
                SCOPED_TRACE("row " + std::to_string(row) + " bevel " + std::to_string(side));
                EXPECT_EQ(s.edge_class(corner), drawn ? 9 : 0);
                EXPECT_EQ(s.edge_class(s.m()->neighbour[corner]), drawn ? 9 : 0);
                EXPECT_EQ(s.adjacency[corner] == MV_LINK_OPEN, drawn);
            }
    }
}

TEST(MvBevelPass, InnerEdgesOfSplitPolygonsStay)
{
    // One middle edge of a two-quad bevel is an inner edge of a split input
    // polygon (class 13): the line runs past it but neither overwrites nor
    // cuts it; a class 9 that an earlier pass left on such an edge is not
    // cut either.
    ShapeScene s(t_mesh_rounded_prism(2, 0.2, 4, 4.0));
    mark_flats(s, 2, true);
    const uint32_t per = 3 * 4; // quads per row
    const uint32_t inner = 4 * (per + 1) + 1; // row 1, first bevel, middle edge
    const uint32_t other = s.m()->neighbour[inner];
    for (uint32_t c : {inner, other}) {
        s.m()->edge_flag[c] = MvEdgeFlag::split_inner;
        s.classes[c] = MvEdgeClass::split_inner;
    }
    const uint32_t old9 = 2; // between two rows of a flat side, marked 9 on a split edge
    const uint32_t old9_other = s.m()->neighbour[old9];
    ASSERT_NE(old9_other, MV_LINK_OPEN);
    for (uint32_t c : {old9, old9_other}) {
        s.m()->edge_flag[c] = MvEdgeFlag::split_inner;
        s.classes[c] = MvEdgeClass::flat_crease;
    }
    bevel(s);
    EXPECT_EQ(s.edge_class(inner), 13);
    EXPECT_EQ(s.edge_class(other), 13);
    EXPECT_EQ(s.adjacency[inner], other);
    EXPECT_EQ(s.adjacency[old9], old9_other);
    // The rest of that bevel's middle line is there and cut.
    const uint32_t next_row = 4 * (2 * per + 1) + 1;
    EXPECT_EQ(s.edge_class(next_row), 9);
    EXPECT_EQ(s.adjacency[next_row], MV_LINK_OPEN);
}

TEST(MvBevelPass, FlatCreasesAreCutWithoutBevels)
{
    // A class-9 edge from ANALYSIS is cut on both sides even when no bevel
    // is found.
    ShapeScene s(t_mesh_grid(3, 3));
    const uint32_t c = 4 * 4 + 0, d = s.m()->neighbour[c];
    s.classes[c] = s.classes[d] = MvEdgeClass::flat_crease;
    bevel(s);
    EXPECT_EQ(s.adjacency[c], MV_LINK_OPEN);
    EXPECT_EQ(s.adjacency[d], MV_LINK_OPEN);
    for (uint32_t e = 0; e < s.total(); e++)
        if (e != c && e != d) {
            EXPECT_EQ(s.adjacency[e], s.m()->neighbour[e]);
        }
}

} // namespace
