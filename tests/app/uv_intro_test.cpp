// The idle logo's two shapes as point lists: sizes, extents, radii, the
// pentagon's corners, and triangles that all turn the same way and cover
// the shape once.
#include "app/uv_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Box {
    float x0, y0, x1, y1;
};

Box box_of(const std::vector<float>& v)
{
    Box b{v[0], v[1], v[0], v[1]};
    for (size_t i = 0; i < v.size(); i += 2) {
        b.x0 = std::min(b.x0, v[i]);
        b.x1 = std::max(b.x1, v[i]);
        b.y0 = std::min(b.y0, v[i + 1]);
        b.y1 = std::max(b.y1, v[i + 1]);
    }
    return b;
}

// Sum of the triangles' signed areas, and of their sizes.
struct Areas {
    double signed_sum;
    double size_sum;
    uint32_t flat; // triangles of no area
};

Areas areas_of(const std::vector<float>& v)
{
    Areas a{0, 0, 0};
    for (size_t i = 0; i < v.size(); i += 6) {
        double area = 0.5 * ((double(v[i + 2]) - v[i]) * (double(v[i + 5]) - v[i + 1]) -
                             (double(v[i + 4]) - v[i]) * (double(v[i + 3]) - v[i + 1]));
        a.signed_sum += area;
        a.size_sum += std::fabs(area);
        if (std::fabs(area) < 1e-12)
            a.flat++;
    }
    return a;
}

std::vector<float> bar(float r, float top, float bottom, float left, float right)
{
    std::vector<float> v(2 * UV_INTRO_BAR_VERTICES + 2, 1e9f); // a guard pair behind
    uv_intro_bar_vertices(v.data(), r, top, bottom, left, right);
    EXPECT_EQ(v[2 * UV_INTRO_BAR_VERTICES], 1e9f);
    v.resize(2 * UV_INTRO_BAR_VERTICES);
    return v;
}

std::vector<float> ring(float radius)
{
    std::vector<float> v(2 * UV_INTRO_RING_VERTICES + 2, 1e9f);
    uv_intro_ring_vertices(v.data(), radius);
    EXPECT_EQ(v[2 * UV_INTRO_RING_VERTICES], 1e9f);
    v.resize(2 * UV_INTRO_RING_VERTICES);
    return v;
}

TEST(UvIntroShapes, Bar)
{
    struct Case {
        const char* name;
        float r, top, bottom, left, right;
        Box box;
    };
    const Case cases[] = {
        {"logo", 0.03f, -0.05f, -0.35f, -0.1f, 0.1f, {-0.13f, -0.38f, 0.13f, -0.02f}},
        {"wide", 0.5f, 1.0f, -1.0f, -2.0f, 3.0f, {-2.5f, -1.5f, 3.5f, 1.5f}},
    };
    EXPECT_EQ(UV_INTRO_BAR_VERTICES, 126u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> v = bar(c.r, c.top, c.bottom, c.left, c.right);
        Box b = box_of(v);
        EXPECT_NEAR(b.x0, c.box.x0, 1e-6);
        EXPECT_NEAR(b.y0, c.box.y0, 1e-6);
        EXPECT_NEAR(b.x1, c.box.x1, 1e-6);
        EXPECT_NEAR(b.y1, c.box.y1, 1e-6);
        // Every point is a corner of the middle or on one of the four arcs.
        for (size_t i = 0; i < v.size(); i += 2) {
            float dx = std::min(std::fabs(v[i] - c.left), std::fabs(v[i] - c.right));
            float dy = std::min(std::fabs(v[i + 1] - c.top), std::fabs(v[i + 1] - c.bottom));
            EXPECT_NEAR(std::hypot(dx, dy), c.r, 1e-5) << i / 2;
        }
        // The rectangle, the two strips above and below it, and four
        // quarter circles of ten segments: covered once, all turned alike.
        double w = c.right - c.left, h = c.top - c.bottom, r = c.r;
        double quarter = 10 * 0.5 * r * r * std::sin(3.141592653 / 20);
        Areas a = areas_of(v);
        EXPECT_EQ(a.flat, 0u);
        EXPECT_NEAR(std::fabs(a.signed_sum), a.size_sum, 1e-9);
        EXPECT_NEAR(a.size_sum, (w + 2 * r) * h + 2 * w * r + 4 * quarter, 1e-5);
    }
}

TEST(UvIntroShapes, Ring)
{
    EXPECT_EQ(UV_INTRO_RING_VERTICES, 240u);
    for (float radius : {0.2f, 3.0f}) {
        SCOPED_TRACE(radius);
        std::vector<float> v = ring(radius);
        // Each triangle has one or two points on the inner circle and the
        // others on the outline, which reaches the full radius only at the
        // five corners of the pentagon.
        std::vector<std::pair<float, float>> corners;
        uint32_t inner = 0;
        const float eps = 1e-5f * radius;
        for (size_t i = 0; i < v.size(); i += 2) {
            float d = std::hypot(v[i], v[i + 1]);
            if (std::fabs(d - 0.7f * radius) < eps) {
                inner++;
                continue;
            }
            // The pentagon's side midpoints sit at 0.85 R cos 36 + 0.15 R.
            EXPECT_GT(d, 0.83f * radius) << i / 2;
            EXPECT_LT(d, radius + eps) << i / 2;
            if (d > radius - eps)
                corners.push_back({v[i], v[i + 1]});
        }
        EXPECT_EQ(inner, UV_INTRO_RING_VERTICES / 2);
        // Corner m at 72 m degrees clockwise from +y.
        for (uint32_t m = 0; m < 5; m++) {
            SCOPED_TRACE(m);
            double angle = m * 2 * 3.141592653 / 5;
            float x = radius * float(std::sin(angle)), y = radius * float(std::cos(angle));
            uint32_t hits = 0;
            for (auto [cx, cy] : corners)
                if (std::fabs(cx - x) < 1e-4f * radius && std::fabs(cy - y) < 1e-4f * radius)
                    hits++;
            EXPECT_GT(hits, 0u);
        }
        for (auto [cx, cy] : corners) {
            double m = std::atan2(cx, cy) / (2 * 3.141592653 / 5);
            EXPECT_NEAR(m, std::round(m), 1e-4);
        }
        // Outline point k (at 9k degrees) leans on the corner it belongs to:
        // corner 0 for k up to 3, corner 1 from 4 to 11, corner 2 from 12.
        const uint32_t owners[][2] = {{3, 0}, {4, 1}, {11, 1}, {12, 2}, {35, 4}, {36, 0}};
        for (const auto& [k, corner] : owners) {
            SCOPED_TRACE(testing::Message() << "outline point " << k);
            double theta = k * 2 * 3.141592653 / 40, phi = corner * 2 * 3.141592653 / 5;
            float x = radius * float(0.85 * std::sin(phi) + 0.15 * std::sin(theta));
            float y = radius * float(0.85 * std::cos(phi) + 0.15 * std::cos(theta));
            bool found = false;
            for (size_t i = 0; i < v.size(); i += 2)
                found |= std::fabs(v[i] - x) < eps && std::fabs(v[i + 1] - y) < eps;
            EXPECT_TRUE(found);
        }
        Areas a = areas_of(v);
        EXPECT_EQ(a.flat, 0u);
        EXPECT_NEAR(std::fabs(a.signed_sum), a.size_sum, 1e-9 * radius * radius);
        // Between the inner 40-gon and the circle of radius R.
        double inner_area = 40 * 0.5 * 0.49 * radius * radius * std::sin(2 * 3.141592653 / 40);
        EXPECT_GT(a.size_sum, 0.83 * 0.83 * 3.14159 * radius * radius - inner_area);
        EXPECT_LT(a.size_sum, 3.14159 * radius * radius - inner_area);
    }
}

} // namespace
