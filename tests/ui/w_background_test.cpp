// Panel backgrounds without a display: the surface numbers that tie quads to
// their (id, part), the panel's trapezoid, the shadow strip with its corner
// miters (repeated points, corners that turn back on themselves), and the
// highlight ring.
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

int ids[4]; // addresses serve as ids

struct Background {
    WenlowBackground* b = wenlow_background_create();
    ~Background() { wenlow_background_free(b); }
    // Surface number of triangle t, as every one of its vertices holds it.
    float surface(uint32_t t) const
    {
        const float* v = b->triangles + t * 24;
        EXPECT_EQ(v[3], v[11]);
        EXPECT_EQ(v[3], v[19]);
        return v[3];
    }
    void quad(const void* id, uint32_t part, float x = 0.0f)
    {
        wenlow_background_quad_add(b, id, part, x, 0, 0, x, 1, 0, x + 1, 1, 0, x + 1, 0, 0, 0.1f,
                                   0.2f, 0.3f, 0.4f);
    }
};

TEST(Background, SurfaceNumbersFollowIdAndPart)
{
    Background bg;
    bg.quad(&ids[0], 0);
    bg.quad(&ids[0], 0);
    bg.quad(&ids[0], 1);
    bg.quad(nullptr, 0);
    wenlow_background_triangle_add(bg.b, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1);
    bg.quad(&ids[1], 0);
    wenlow_background_square_add(bg.b, &ids[0], 2, 3, 0.5f, 4, 5, 1, 1, 1, 1);
    ASSERT_EQ(bg.b->triangle_count, 13u);
    const float expected[13] = {1, 1, 1, 1, 2, 2, -1, -1, -1, 3, 3, 1, 1};
    for (uint32_t t = 0; t < 13; t++) {
        SCOPED_TRACE(t);
        EXPECT_EQ(bg.surface(t), expected[t]);
    }
    EXPECT_EQ(bg.b->surface_last, 3u);
    // Every quad with an id enters both its triangles in the table; those
    // without one enter nothing.
    ASSERT_EQ(bg.b->surface_count, 10u);
    EXPECT_EQ(bg.b->surfaces[4].part, 1u);
    EXPECT_EQ(bg.b->surfaces[4].surface, 2u);
    EXPECT_EQ(bg.b->surfaces[6].id, &ids[1]);
    // Quads split along a -> c; the square runs (x, y), (x, y + h),
    // (x + w, y + h), (x + w, y) at its depth.
    const WenlowSurfaceEntry& square = bg.b->surfaces[9];
    const float corners[3][3] = {{2, 3, 0.5f}, {6, 8, 0.5f}, {6, 3, 0.5f}};
    for (uint32_t c = 0; c < 3; c++) {
        for (uint32_t k = 0; k < 3; k++)
            EXPECT_EQ(square.corners[c][k], corners[c][k]);
    }
    const float* colour = bg.b->triangles + 4;
    EXPECT_EQ(colour[0], 0.1f);
    EXPECT_EQ(colour[3], 0.4f);
}

TEST(Background, ManyQuadsGrowTheArrays)
{
    Background bg;
    for (uint32_t i = 0; i < 100; i++)
        bg.quad(&ids[i % 2], i);
    ASSERT_EQ(bg.b->triangle_count, 200u);
    EXPECT_GE(bg.b->triangle_capacity, 200u);
    EXPECT_EQ(bg.b->surface_count, 200u);
    EXPECT_EQ(bg.surface(199), 100.0f);
    EXPECT_EQ(bg.b->surfaces[199].part, 99u);
}

TEST(Background, PanelIsARingSegment)
{
    Background bg;
    const float colour[4] = {0.5f, 0.25f, 0.125f, 1.0f};
    // h = (0.5 - 0.1) / 2 = 0.2: from 0.8 to 1.2, the sides scaled by 1.2
    // and 0.8, 0.05 kept free at each.
    wenlow_background_panel_add(bg.b, &ids[2], 6, 1.0f, 0.0f, 0.1f, 0.5f, 0.2f, -0.25f, colour);
    ASSERT_EQ(bg.b->triangle_count, 2u);
    const float expected[4][2] = {{-0.19f, 1.2f}, {0.19f, 1.2f}, {0.11f, 0.8f}, {-0.11f, 0.8f}};
    const float* v = bg.b->triangles;
    const uint32_t order[6] = {0, 1, 2, 0, 2, 3}; // (a, b, c) and (a, c, d)
    for (uint32_t i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(v[8 * i], expected[order[i]][0], 1e-6f);
        EXPECT_NEAR(v[8 * i + 1], expected[order[i]][1], 1e-6f);
        EXPECT_EQ(v[8 * i + 2], -0.25f);
        EXPECT_EQ(v[8 * i + 4], 0.5f);
    }
    EXPECT_EQ(bg.b->surfaces[0].part, 6u);
    // Its outline casts a shadow of half the gap: four edges.
    EXPECT_EQ(bg.b->shadow_count, 24u);
    // Corner a is pushed out to the upper left, where the offset top edge
    // meets the offset slanted side: the miter over the top's normal is 1.
    float length = std::hypot(0.08f, 0.4f);
    const float side[2] = {-0.4f / length, -0.08f / length}; // the left side's normal
    EXPECT_NEAR(bg.b->shadow[4 * 1 + 2], 0.05f * side[0] / (1.0f + side[1]), 1e-6f);
    EXPECT_NEAR(bg.b->shadow[4 * 1 + 3], 0.05f, 1e-6f);

    // At distance 0 the panel has no shape: nothing is added.
    wenlow_background_panel_add(bg.b, &ids[2], 7, 0.0f, 0.0f, 0.1f, 0.5f, 0.2f, 0.0f, colour);
    EXPECT_EQ(bg.b->triangle_count, 2u);
    EXPECT_EQ(bg.b->shadow_count, 24u);
}

// The shadow of an outline as (point, pushed offset) per kept point, read
// from the strip: vertex 6i + 1 is (p_i, size m_i).
struct Shadow {
    uint32_t points;
    std::vector<float> xy;
    std::vector<float> offset;
};
Shadow shadow_of(const std::vector<float>& outline, float size)
{
    Background bg;
    wenlow_background_shadow_add(bg.b, outline.data(), uint32_t(outline.size() / 2), size);
    Shadow s = {bg.b->shadow_count / 6, {}, {}};
    EXPECT_EQ(bg.b->shadow_count % 6, 0u);
    for (uint32_t i = 0; i < s.points; i++) {
        const float* v = bg.b->shadow + 4 * (6 * i);
        // The edge's own corners carry no offset; both copies of p_i agree.
        EXPECT_EQ(v[2], 0.0f);
        EXPECT_EQ(v[3], 0.0f);
        EXPECT_EQ(v[4 * 3 + 2], v[4 + 2]);
        s.xy.insert(s.xy.end(), {v[0], v[1]});
        s.offset.insert(s.offset.end(), {v[4 + 2], v[4 + 3]});
    }
    for (uint32_t i = 0; i < 4 * bg.b->shadow_count; i++)
        EXPECT_TRUE(std::isfinite(bg.b->shadow[i])) << i;
    return s;
}

TEST(Background, ShadowMiters)
{
    constexpr float L = W_BACKGROUND_MITER_LIMIT;
    struct Case {
        const char* name;
        std::vector<float> outline;
        // Per kept point: x, y, then its miter times the size.
        std::vector<float> expected;
    };
    const Case cases[] = {
        // Clockwise: the left normals point out of the square.
        {"square",
         {0, 0, 0, 1, 1, 1, 1, 0},
         {0, 0, -1, -1, 0, 1, -1, 1, 1, 1, 1, 1, 1, 0, 1, -1}},
        {"repeated points are dropped, the closing one too",
         {0, 0, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0},
         {0, 0, -1, -1, 0, 1, -1, 1, 1, 1, 1, 1, 1, 0, 1, -1}},
        {"a point that is not a number is dropped",
         {0, 0, 0, 1, NAN, 0.5f, 1, 1, 1, 0},
         {0, 0, -1, -1, 0, 1, -1, 1, 1, 1, 1, 1, 1, 0, 1, -1}},
        // A spike up from (1, 1) to (1, 2) and back: its tip turns back on
        // itself and is pushed ahead, beyond the tip.
        {"reversed point",
         {0, 0, 0, 1, 1, 1, 1, 2, 1, 1, 1, 0},
         {0, 0, -1, -1, 0, 1, -1, 1, 1, 1, -1, 1, 1, 2, 0, L, 1, 1, 1, 0, 1, 0, 1, -1}},
        // Two points: the outline goes there and back.
        {"two points", {0, 0, 2, 0}, {0, 0, -L, 0, 2, 0, L, 0}},
        {"one distinct point", {3, 3, 3, 3, 3, 3}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shadow s = shadow_of(c.outline, 0.5f);
        ASSERT_EQ(s.points * 4, c.expected.size());
        for (uint32_t i = 0; i < s.points; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(s.xy[2 * i], c.expected[4 * i]);
            EXPECT_EQ(s.xy[2 * i + 1], c.expected[4 * i + 1]);
            EXPECT_NEAR(s.offset[2 * i], 0.5f * c.expected[4 * i + 2], 1e-5f);
            EXPECT_NEAR(s.offset[2 * i + 1], 0.5f * c.expected[4 * i + 3], 1e-5f);
        }
    }
}

TEST(Background, SharpCornerMiterIsCutAtTheLimit)
{
    // The tip of a thin sliver: the exact miter 1/sin(half the tip's
    // angle) is kept below the limit and cut to it above.
    for (float width : {3.0f, 1.0f, 0.05f, 0.001f, 1e-6f}) {
        SCOPED_TRACE(width);
        Shadow s = shadow_of({0, 0, 10, width, 10, -width}, 1.0f);
        ASSERT_EQ(s.points, 3u);
        float length = std::hypot(s.offset[0], s.offset[1]);
        float half_angle = std::atan2(width, 10.0f);
        float exact = 1.0f / std::sin(half_angle);
        EXPECT_NEAR(length, std::min(exact, W_BACKGROUND_MITER_LIMIT), 1e-3f * exact);
        // It points ahead of the tip, away from the sliver.
        EXPECT_LT(s.offset[0], 0.0f);
    }
}

TEST(Background, AddsAfterTheFirstShadowDrawAreDropped)
{
    Background bg;
    // A background that was drawn holds buffers: its arrays are gone and
    // further triangles and shadows are not stored. (The buffers are stood
    // in for: nothing here draws.)
    bg.quad(&ids[0], 0);
    uint32_t kept = bg.b->triangle_count;
    DravelBuffer fake = {};
    bg.b->triangle_buffer = &fake;
    bg.b->shadow_buffer = &fake;
    bg.quad(&ids[0], 1);
    wenlow_background_triangle_add(bg.b, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1);
    const float outline[6] = {0, 0, 0, 1, 1, 0};
    wenlow_background_shadow_add(bg.b, outline, 3, 0.1f);
    EXPECT_EQ(bg.b->triangle_count, kept);
    EXPECT_EQ(bg.b->shadow_count, 0u);
    // The new (id, part) still takes its number and its hit triangles.
    EXPECT_EQ(bg.b->surface_last, 2u);
    EXPECT_EQ(bg.b->surface_count, 4u);
    bg.b->triangle_buffer = nullptr;
    bg.b->shadow_buffer = nullptr;
}

TEST(Background, HighlightRing)
{
    for (WenlowHighlightPoint& h : wenlow_highlight_points)
        h.age = 100.0f;
    uint32_t start = wenlow_highlight_start;
    EXPECT_TRUE(wenlow_background_highlight_start(0.5f, 0.25f, 1, 0.5f, 0, 2, &ids[1], 3));
    uint32_t newest = (start + 1) % WENLOW_HIGHLIGHT_COUNT;
    EXPECT_EQ(wenlow_highlight_start, newest);
    const WenlowHighlightPoint& h = wenlow_highlight_points[newest];
    EXPECT_EQ(h.position[1], 0.25f);
    EXPECT_EQ(h.color[1], 0.5f);
    EXPECT_EQ(h.size, 2.0f);
    EXPECT_EQ(h.age, 0.0f);
    EXPECT_EQ(h.id, &ids[1]);
    EXPECT_EQ(h.part, 3u);
    // Not again until the newest is older than a sixth of a second.
    wenlow_highlight_points[newest].age = 1.0f / 6.0f;
    EXPECT_FALSE(wenlow_background_highlight_start(0, 0, 1, 1, 1, 1, nullptr, 0));
    EXPECT_EQ(wenlow_highlight_start, newest);
    wenlow_highlight_points[newest].age = 0.17f;
    EXPECT_TRUE(wenlow_background_highlight_start(0, 0, 1, 1, 1, 1, nullptr, 0));
    EXPECT_EQ(wenlow_highlight_start, (newest + 1) % WENLOW_HIGHLIGHT_COUNT);
}

} // namespace
