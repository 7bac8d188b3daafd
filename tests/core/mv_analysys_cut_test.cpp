// "Analysis extend": weak paths joining two lines of one class, and short
// gaps after line ends bridged within a fifth of the traced line length and
// at most 8 edges; a class-9 edge at the pivot stops every walk.
#include "tests/core/shape_scene.h"

#include <gtest/gtest.h>

namespace {

// Corner 0 of quad (i, j) of t_mesh_grid(n, m): its bottom edge, running +x.
uint32_t bottom(uint32_t n, uint32_t i, uint32_t j) { return 4 * (j * n + i); }

void set_edge(ShapeScene& s, uint32_t c, uint8_t k)
{
    s.classes[c] = (MvEdgeClass)k;
    s.classes[s.m()->neighbour[c]] = (MvEdgeClass)k;
}

// The classes along the grid line y = 1, one per edge x .. x + 1 (both sides
// must agree; 255 where they do not).
std::vector<uint8_t> row(ShapeScene& s, uint32_t n)
{
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t c = bottom(n, i, 1);
        uint8_t a = (uint8_t)s.classes[c], b = (uint8_t)s.classes[s.m()->neighbour[c]];
        out.push_back(a == b ? a : 255);
    }
    return out;
}

void extend(ShapeScene& s)
{
    mv_analysys_cut_extend(s.m(), s.adjacency.data(), s.lengths, s.classes.data());
}

TEST(MvAnalysisExtend, GapsBetweenLinesOfOneRow)
{
    // Line, gap, line along y = 1 of a grid three quads high, one plain edge
    // on each side before the border.
    struct Case {
        const char* name;
        uint32_t line;     // edges per line
        uint32_t gap;      // edges between them
        uint8_t gap_class; // class of the gap edges
        bool blocked;      // class 9 on the upward edge at the gap's first vertex
        bool bridged;
    };
    const Case cases[] = {
        {"5-edge lines, 2-edge gap", 5, 2, 0, false, true},
        {"5-edge lines, 3-edge gap: beyond a fifth of the line", 5, 3, 0, false, false},
        {"10-edge lines, 3-edge gap", 10, 3, 0, false, true},
        {"14-edge lines, 4-edge gap: just beyond a fifth", 14, 4, 0, false, false},
        {"10-edge lines, 3-edge gap, class 9 at the pivot", 10, 3, 0, true, false},
        {"10-edge lines, 2 arc edges count eight times", 10, 2, 1, false, false},
        {"10-edge lines, 1 arc edge", 10, 1, 1, false, true},
        {"40-edge lines, 2 arc edges: eight times one is a fifth", 40, 2, 1, false, true},
        {"39-edge lines, 2 arc edges", 39, 2, 1, false, false},
        {"39-edge lines, 2 flat smooth edges", 39, 2, 2, false, false},
        {"40-edge lines, 8-edge gap", 40, 8, 0, false, true},
        {"60-edge lines, 9-edge gap: more than 8 corners", 60, 9, 0, false, false},
        {"class 3 in the gap joins at once", 5, 3, 3, false, true},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const uint32_t n = 2 * t.line + t.gap + 2;
        ShapeScene s(t_mesh_grid(n, 3));
        std::vector<uint8_t> expected(n, 0);
        for (uint32_t i = 1; i < n - 1; i++) {
            bool in_gap = i >= 1 + t.line && i < 1 + t.line + t.gap;
            uint8_t k = in_gap ? t.gap_class : 5;
            set_edge(s, bottom(n, i, 1), k);
            expected[i] = in_gap && !t.bridged ? k : 5;
        }
        if (t.blocked) {
            // The left edge of quad (1 + line, 1) leaves the gap's first vertex upwards.
            set_edge(s, 4 * (n + 1 + t.line) + 3, 9);
        }
        extend(s);
        EXPECT_EQ(row(s, n), expected);
    }
}

TEST(MvAnalysisExtend, WeakPathsJoinOnlyLinesOfTheirKind)
{
    // Line, three weak edges, then: the same line class, the other class, or
    // nothing before the border. Weak edges of the line's own kind join it;
    // the other kind stops it. A class-6 line cut in the island adjacency
    // starts no walk of its own: the path is filled from the near line alone.
    struct Case {
        const char* name;
        uint8_t line;
        uint8_t weak;
        uint8_t far;  // class of the edges after the weak path (0: none)
        bool joined;
        bool far_cut = false; // the far line's edges open in the island adjacency
    };
    const Case cases[] = {
        {"class 5 through class 3 to class 5", 5, 3, 5, true},
        {"class 6 through class 4 to class 6", 6, 4, 6, true},
        {"class 5 through class 4 stays apart", 5, 4, 5, false},
        {"class 5 through class 3 to class 6: the gap pass takes the weak edges", 5, 3, 6, true},
        {"class 6 through class 4 to a class 6 line that is cut", 6, 4, 6, true, true},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const uint32_t n = 14;
        ShapeScene s(t_mesh_grid(n, 3));
        std::vector<uint8_t> expected(n, 0);
        for (uint32_t i = 1; i < 13; i++) {
            uint8_t k = i < 5 ? t.line : i < 8 ? t.weak : t.far;
            set_edge(s, bottom(n, i, 1), k);
            expected[i] = k;
            if (t.far_cut && i >= 8)
                s.cut(bottom(n, i, 1));
        }
        if (t.joined)
            for (uint32_t i = 5; i < 8; i++)
                expected[i] = t.line;
        extend(s);
        EXPECT_EQ(row(s, n), expected);
    }
}

// A class-6 line from the left border, three weak edges of class 3, a
// class-5 line, plain edges. Only the class-5 line's end facing the weak
// edges takes them (class 3 is no weak edge of class 6, and the class-6 line
// starts at the border, so its own end there is no end): the one end on its
// own fills the path, up to the class-6 line.
TEST(MvAnalysisExtend, OneLineEndAloneTakesTheWeakEdges)
{
    const uint32_t n = 14;
    const std::vector<uint8_t> classes = {6, 6, 6, 6, 3, 3, 3, 5, 5, 5, 5, 5, 0, 0};
    ShapeScene s(t_mesh_grid(n, 3));
    for (uint32_t i = 0; i < n; i++)
        set_edge(s, bottom(n, i, 1), classes[i]);
    extend(s);
    EXPECT_EQ(row(s, n), (std::vector<uint8_t>{6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 0, 0}));
}

TEST(MvAnalysisExtend, StepChoices)
{
    // From the bottom edge of quad (1, 1) of a 4 x 3 grid, heading +x.
    ShapeScene s(t_mesh_grid(4, 3));
    const uint32_t start = bottom(4, 1, 1);
    double d[3] = {1, 0, 0};
    uint32_t out = 0;
    ASSERT_TRUE(mv_analysys_cut_step(s.m(), start, s.classes.data(), d, &out, 0));
    EXPECT_EQ(out, bottom(4, 2, 1)); // straight on
    EXPECT_DOUBLE_EQ(d[0], 1.0);

    // A preferred edge (weak class) wins over a straighter plain one only
    // when it is straight enough: the upward edge is at 90 degrees.
    set_edge(s, 4 * (4 + 2) + 3, 3);
    d[0] = 1, d[1] = d[2] = 0;
    ASSERT_TRUE(mv_analysys_cut_step(s.m(), start, s.classes.data(), d, &out, 0));
    EXPECT_EQ(out, bottom(4, 2, 1));

    // Class 9 anywhere round the pivot stops the step.
    set_edge(s, 4 * (4 + 2) + 3, 9);
    d[0] = 1, d[1] = d[2] = 0;
    EXPECT_FALSE(mv_analysys_cut_step(s.m(), start, s.classes.data(), d, &out, 0));
    EXPECT_EQ(out, MV_LINK_OPEN);

    // At the border the fan is open.
    d[0] = 1, d[1] = d[2] = 0;
    EXPECT_FALSE(mv_analysys_cut_step(s.m(), bottom(4, 3, 1), s.classes.data(), d, &out, 0));
}

TEST(MvAnalysisExtend, StepTakesOnlyEdgesStraightEnough)
{
    // A flat fan round the apex (vertex 0): the walk comes in along the
    // spoke at 180 degrees, heading +x, and turns round the apex through the
    // spokes at 100 degrees (too far), acos(x) (agreeing with the heading by
    // x, against the limit 0.3), -20 degrees where there is one (plain and
    // straighter) and 260 degrees (too far). A weak edge of the line's kind,
    // once taken, is kept against straighter plain ones.
    const double deg = M_PI / 180;
    struct Case {
        const char* name;
        double agreement;   // cosine between the heading and the spoke at acos(x)
        bool with_straight; // a plain spoke at -20 degrees
        bool weak;          // the spoke at acos(x) carries class 3
        bool straight_taken; // else the spoke at acos(x), when found
        bool found;
    };
    const Case cases[] = {
        {"0.31: taken", 0.31, false, false, false, true},
        {"0.29: nothing straight enough", 0.29, false, false, false, false},
        {"weak edge at 0.31 before a straighter plain one", 0.31, true, true, false, true},
        {"weak edge at 0.29: the plain one", 0.29, true, true, true, true},
        {"plain edges: the straighter one", 0.31, true, false, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const double candidate = std::acos(k.agreement);
        std::vector<double> spokes = {candidate, 100 * deg, 180 * deg, 260 * deg};
        if (k.with_straight)
            spokes.push_back(340 * deg);
        ShapeScene s(t_mesh_cone(spokes, 0));
        // The corner whose edge runs from the 180-degree spoke (vertex 3) to
        // the apex, and the one from the apex out along the spoke at acos(x)
        // (vertex 1).
        uint32_t a = MV_LINK_OPEN, out_candidate = MV_LINK_OPEN;
        for (uint32_t c = 0; c < s.total(); c++) {
            uint32_t from = s.m()->corner_vertex[c];
            uint32_t to = s.m()->corner_vertex[mv_corner_next(s.m(), c)];
            if (from == 3 && to == 0)
                a = c;
            if (from == 0 && to == 1)
                out_candidate = c;
        }
        ASSERT_NE(a, MV_LINK_OPEN);
        ASSERT_NE(out_candidate, MV_LINK_OPEN);
        if (k.weak)
            set_edge(s, out_candidate, 3);
        double d[3] = {1, 0, 0};
        uint32_t out = 0;
        EXPECT_EQ(mv_analysys_cut_step(s.m(), a, s.classes.data(), d, &out, 0), k.found);
        if (!k.found) {
            EXPECT_EQ(out, MV_LINK_OPEN);
            continue;
        }
        ASSERT_NE(out, MV_LINK_OPEN);
        const double* far = s.position(mv_corner_next(s.m(), out));
        const double angle = k.straight_taken ? -20 * deg : candidate;
        EXPECT_NEAR(far[0], std::cos(angle), 1e-12);
        EXPECT_NEAR(far[1], std::sin(angle), 1e-12);
        EXPECT_NEAR(d[0], std::cos(angle), 1e-12) << "the heading follows the edge";
    }
}

TEST(MvAnalysisExtend, WeakPathThatRunsInCirclesEnds)
{
    // Every edge of a triangulated torus weak, one class-5 corner whose own
    // edge is an inner edge of a split polygon, so no walk can ever come
    // back onto it: the weak path from it winds round the torus until it
    // meets itself. The pass ends there and changes nothing.
    ShapeScene s(t_triangulated(t_mesh_torus(16, 8)));
    for (uint32_t c = 0; c < s.total(); c++)
        s.classes[c] = (MvEdgeClass)3;
    s.classes[0] = (MvEdgeClass)5;
    s.m()->edge_flag[0] = MvEdgeFlag::split_inner;
    s.m()->edge_flag[s.m()->neighbour[0]] = MvEdgeFlag::split_inner;
    double d[3];
    mv_sub3(d, s.position(mv_corner_next(s.m(), 0)), s.position(0));
    mv_normalize3(d);
    uint32_t f = 0;
    ASSERT_TRUE(mv_analysys_cut_step(s.m(), 0, s.classes.data(), d, &f, 0));
    std::vector<MvEdgeClass> before = s.classes;
    extend(s);
    EXPECT_EQ(s.classes, before);
}

} // namespace
