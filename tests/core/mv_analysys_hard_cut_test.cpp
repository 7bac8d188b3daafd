// Hard cuts: a seam that ends inside a sharply bent surface is followed and
// marked class 6, as long as the bend across it stays near where it started
// and the polygons across it disagree (normal dot below 0.6).
#include "tests/core/shape_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr uint8_t k6 = 6;

// A fold along the line x = 1, z = 0, running along y from 0 to rows: the
// flat face x in [0, 1], z = 0, and the face beyond it turned up by
// angle[k] at y = k (radians; angles that differ between rows twist a row).
// Quad (0, k) is polygon 2k; its corner 1 is the fold edge of row k.
TMesh fold(const std::vector<double>& angle)
{
    TMesh m;
    uint32_t rows = (uint32_t)angle.size() - 1;
    for (uint32_t k = 0; k <= rows; k++) {
        m.add_vertex(0, k, 0);
        m.add_vertex(1, k, 0);
        m.add_vertex(1 + std::cos(angle[k]), k, std::sin(angle[k]));
    }
    for (uint32_t k = 0; k < rows; k++)
        for (uint32_t j = 0; j < 2; j++) {
            uint32_t a = 3 * k + j;
            m.add_polygon({a, a + 1, a + 4, a + 3});
        }
    return m;
}
uint32_t fold_edge(uint32_t row) { return 8 * row + 1; }

double degrees(double d) { return d * 3.14159265358979 / 180; }

// The classifier's seam along the fold edges of rows [0, seam_rows): it ends
// inside the surface at y = seam_rows.
void cut_seam(ShapeScene& s, uint32_t seam_rows)
{
    for (uint32_t k = 0; k < seam_rows; k++)
        s.cut(fold_edge(k));
}

std::vector<uint32_t> class6_rows(ShapeScene& s, uint32_t rows)
{
    mv_analysys_hard_cut_pass(s.m(), s.records, s.adjacency.data(), s.angles, s.normals,
                              s.classes.data());
    std::vector<uint32_t> marked;
    for (uint32_t c = 0; c < s.total(); c++) {
        if (s.edge_class(c) != k6)
            continue;
        uint32_t row = rows;
        for (uint32_t k = 0; k < rows; k++)
            if (c == fold_edge(k) || c == s.m()->neighbour[fold_edge(k)])
                row = k;
        EXPECT_LT(row, rows) << "class 6 off the fold at corner " << c;
        if (c == fold_edge(row))
            marked.push_back(row);
    }
    return marked;
}

TEST(MvHardCut, SeamEndingInABentSurfaceIsMarked)
{
    struct Case {
        const char* name;
        double bend;
        uint32_t seam_rows;
        MvPolygonClass polygon_class;
        std::vector<uint32_t> marked;
    };
    const Case cases[] = {
        {"right angle: the whole seam", 90, 3, MvPolygonClass::unclassified, {0, 1, 2}},
        {"soft polygons are left to the soft stages", 90, 3, MvPolygonClass::soft, {}},
        {"polygons agreeing to 0.6 or more", 50, 3, MvPolygonClass::unclassified, {}},
        {"seam across the whole surface: no bent fan", 90, 5, MvPolygonClass::unclassified,
         {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ShapeScene s(fold(std::vector<double>(6, degrees(k.bend))));
        s.set_class(k.polygon_class);
        cut_seam(s, k.seam_rows);
        for (uint32_t r = 0; r < k.seam_rows; r++)
            ASSERT_EQ(s.adjacency[fold_edge(r)], MV_LINK_OPEN);
        EXPECT_EQ(class6_rows(s, 5), k.marked);
        for (uint32_t r : k.marked)
            EXPECT_EQ(s.edge_class(s.m()->neighbour[fold_edge(r)]), k6);
    }
}

TEST(MvHardCut, LineStopsBeforePolygonsThatAgree)
{
    // The seam starts at the dangling end (row 2) with a bend of dot 0.5 and
    // runs into rows bent less and less: row 1 is twisted between the two,
    // row 0 has dot 0.65, within 0.2 of the start but agreeing too well.
    const double a = std::acos(0.5), b = std::acos(0.65);
    ShapeScene s(fold({b, b, a, a, a}));
    cut_seam(s, 3);
    EXPECT_EQ(class6_rows(s, 4), (std::vector<uint32_t>{1, 2}));
}

TEST(MvHardCut, LineStopsWhereTheBendDrifts)
{
    // Start at dot 0 (a right angle), row 0 at dot 0.25: more than 0.2 away.
    const double a = degrees(90), b = std::acos(0.25);
    ShapeScene s(fold({b, b, a, a, a}));
    cut_seam(s, 3);
    EXPECT_EQ(class6_rows(s, 4), (std::vector<uint32_t>{1, 2}));
}

} // namespace
