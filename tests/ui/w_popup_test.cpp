// Popup menu layout without a display: the grid's first row length and its
// centred rows, the rows above and below the anchor, sector outlines, tips
// and hit quads (wide sectors in pieces that cover their whole angle), the
// fly-in depths and gaps by fade, degenerate items, and the radial select's
// items.
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kDegree = 3.14159265358979f / 180.0f;

using Type = WenlowPopupItemType;

std::vector<WenlowPopupItem> items_of(Type type, uint32_t count)
{
    return std::vector<WenlowPopupItem>(count, WenlowPopupItem{type, "item", 0.0f, 0.0f});
}

struct Laid {
    WPopupLayout layout;
    std::vector<WPopupPlace> places;
};

Laid lay(const std::vector<WenlowPopupItem>& items, float fade)
{
    Laid l;
    l.places.resize(items.size() + 1);
    l.layout = w_popup_layout(items.data(), uint32_t(items.size()), fade, l.places.data());
    l.places.resize(items.size());
    return l;
}

bool finite_place(const WPopupPlace& p)
{
    bool ok = std::isfinite(p.center[0]) && std::isfinite(p.center[1]) &&
              std::isfinite(p.half) && std::isfinite(p.depth) && std::isfinite(p.tip);
    for (float v : p.outline)
        ok = ok && std::isfinite(v);
    for (uint32_t h = 0; h < p.hit_count; h++) {
        for (float v : p.hit[h])
            ok = ok && std::isfinite(v);
    }
    return ok;
}

// Strictly inside a convex quad given as four (x, y) corners, either
// winding.
bool in_quad(const float* q, float x, float y)
{
    bool positive = true, negative = true;
    for (int i = 0; i < 4; i++) {
        const float* s = q + 2 * i;
        const float* t = q + 2 * ((i + 1) % 4);
        float e = (x - s[0]) * (t[1] - s[1]) + (y - s[1]) * (s[0] - t[0]);
        positive = positive && e > 0.0f;
        negative = negative && e < 0.0f;
    }
    return positive || negative;
}

bool in_sector_hit(const WPopupPlace& p, float degrees, float radius)
{
    float x = std::sin(degrees * kDegree) * radius;
    float y = std::cos(degrees * kDegree) * radius;
    for (uint32_t h = 0; h < p.hit_count; h++) {
        if (in_quad(p.hit[h], x, y))
            return true;
    }
    return false;
}

// ---- Grid

TEST(PopupLayout, GridOfThreeAndFour)
{
    Laid three = lay(items_of(Type::grid, 3), 1.0f);
    EXPECT_EQ(three.layout.grid_row, 2u);
    const float f = three.layout.pitch;
    EXPECT_FLOAT_EQ(f, 0.02f + 0.15f / 9.0f);
    const float expected[3][2] = {{f, -2 * f}, {-f, -2 * f}, {0, -3 * f}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(three.places[i].shown);
        EXPECT_NEAR(three.places[i].center[0], expected[i][0], 1e-6f);
        EXPECT_NEAR(three.places[i].center[1], expected[i][1], 1e-6f);
        // Diamond half diagonal: the pitch less 0.7 of the closed gap.
        EXPECT_NEAR(three.places[i].half, f - 0.7f * 0.002f, 1e-6f);
    }
    Laid four = lay(items_of(Type::grid, 4), 1.0f);
    EXPECT_EQ(four.layout.grid_row, 4u);
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(four.places[i].center[1], -4 * four.layout.pitch, 1e-6f);
}

// For every count the rows grow by one from the first row's length, every
// row (the last, partly filled one too) is centred on the anchor with
// cells 2f apart, and no two cells share a place.
TEST(PopupLayout, GridRowsAreCentred)
{
    const std::map<uint32_t, uint32_t> known = {{1, 3}, {2, 2}, {5, 2}, {6, 6}};
    for (uint32_t g = 1; g <= 60; g++) {
        SCOPED_TRACE(g);
        Laid l = lay(items_of(Type::grid, g), 1.0f);
        if (known.count(g)) {
            EXPECT_EQ(l.layout.grid_row, known.at(g));
        }
        const float f = l.layout.pitch;
        std::map<int, std::vector<float>> rows; // row length -> x of its cells
        for (const WPopupPlace& p : l.places) {
            ASSERT_TRUE(p.shown);
            int n = int(std::lround(-p.center[1] / f));
            EXPECT_NEAR(p.center[1], -float(n) * f, 1e-5f);
            rows[n].push_back(p.center[0]);
        }
        int first = rows.begin()->first;
        EXPECT_EQ(uint32_t(first), l.layout.grid_row);
        int expected_row = first;
        for (auto& [n, xs] : rows) {
            EXPECT_EQ(n, expected_row++) << "rows follow each other";
            float sum = 0;
            for (size_t k = 0; k < xs.size(); k++) {
                sum += xs[k];
                if (k > 0) {
                    EXPECT_NEAR(xs[k - 1] - xs[k], 2 * f, 1e-5f);
                }
            }
            EXPECT_NEAR(sum, 0.0f, 1e-4f) << "row " << n << " is centred";
            EXPECT_LE(xs.size(), size_t(n));
        }
    }
}

// Rows below the anchor move the grid above it.
TEST(PopupLayout, GridFlipsAboveWithRowsBelow)
{
    std::vector<WenlowPopupItem> items = items_of(Type::grid, 3);
    items.push_back({Type::row_below, "below", 0, 0});
    Laid l = lay(items, 1.0f);
    EXPECT_LT(l.layout.pitch, 0.0f);
    for (int i = 0; i < 3; i++) {
        EXPECT_GT(l.places[i].center[1], 0.0f);
        EXPECT_NEAR(l.places[i].half, l.layout.pitch + 0.7f * 0.002f, 1e-6f);
    }
    EXPECT_LT(l.places[3].center[1], 0.0f);
}

// ---- Rows

TEST(PopupLayout, RowsStackOutwards)
{
    // One item: the first row, as wide as its distance allows.
    Laid one = lay(items_of(Type::row_above, 1), 1.0f);
    EXPECT_FLOAT_EQ(one.places[0].center[1], 0.07f);
    EXPECT_NEAR(one.places[0].center[0], 0.0f, 1e-7f);
    EXPECT_NEAR(one.places[0].half, 0.07f, 1e-6f);

    for (Type type : {Type::row_above, Type::row_below}) {
        const float sign = type == Type::row_above ? 1.0f : -1.0f;
        for (uint32_t n : {2u, 8u, 30u}) {
            SCOPED_TRACE(n);
            Laid l = lay(items_of(type, n), 1.0f);
            std::map<int, std::vector<const WPopupPlace*>> rows;
            for (const WPopupPlace& p : l.places) {
                ASSERT_TRUE(p.shown);
                float d = p.center[1] * sign;
                int row = int(std::lround((d - 0.07f) / 0.03f));
                EXPECT_NEAR(d, 0.07f + 0.03f * float(row), 1e-5f);
                rows[row].push_back(&p);
            }
            int expected_row = 0;
            for (auto& [row, panels] : rows) {
                EXPECT_EQ(row, expected_row++);
                // The panels of a row tile its width from the left, each a
                // width of 2 half, no wider than the row's distance.
                float hw = panels[0]->half * float(panels.size());
                const float d = 0.07f + 0.03f * float(row);
                for (size_t k = 0; k < panels.size(); k++) {
                    EXPECT_FLOAT_EQ(panels[k]->half, panels[0]->half);
                    if (row + 1 < int(rows.size())) {
                        EXPECT_NEAR(panels[k]->center[0],
                                    (float(k) + 0.5f) * 2.0f * panels[k]->half - hw, 1e-5f);
                    }
                }
                if (row + 1 < int(rows.size())) {
                    EXPECT_LE(hw, d + 1e-6f);
                }
            }
        }
    }
    // Thirty items: rows share their width while it holds panels 0.06
    // wide or more (the Bezier width grows, then the distance limits it),
    // and from t > 1 on each row holds one panel of half width 0.05.
    Laid many = lay(items_of(Type::row_above, 30), 1.0f);
    const uint32_t per_row[] = {1, 1, 2, 2, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    uint32_t next = 0;
    for (uint32_t row = 0; row < 20; row++) {
        SCOPED_TRACE(row);
        for (uint32_t k = 0; k < per_row[row]; k++, next++)
            EXPECT_NEAR(many.places[next].center[1], 0.07f + 0.03f * float(row), 1e-5f);
    }
    EXPECT_EQ(next, 30u);
    EXPECT_NEAR(many.places[6].half, 0.19f / 3.0f, 1e-6f);
    EXPECT_NEAR(many.places[24].half, 0.05f, 1e-6f);
    EXPECT_GT(many.places[23].half, 0.05f);
}

// ---- Sectors

TEST(PopupLayout, SectorOutlineTipAndHitQuad)
{
    struct Case {
        float start, end;
        float tip;
    };
    const Case cases[] = {
        {45, 135, 0.09f},       // four items
        {0, 55.0f, 0.06f},      // narrower than 720/13
        {0, 56.0f, 0.09f},      // wider
        {10, 10 + 360.0f / 7, 0.06f},
        {10, 70, 0.09f},        // six items
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end - c.start);
        Laid l = lay({{Type::pie, "pie", c.start, c.end}}, 1.0f);
        const WPopupPlace& p = l.places[0];
        ASSERT_TRUE(p.shown);
        EXPECT_FLOAT_EQ(p.tip, c.tip);
        const float a0 = c.start * kDegree, a1 = c.end * kDegree;
        const float m = (a0 + a1) / 2;
        // P2 on the rim at the middle, P5 the tip, P0 at 0.07 pushed half
        // the gap to the clockwise side.
        EXPECT_NEAR(p.outline[4], 0.25f * std::sin(m), 1e-6f);
        EXPECT_NEAR(p.outline[5], 0.25f * std::cos(m), 1e-6f);
        EXPECT_NEAR(p.outline[10], c.tip * std::sin(m), 1e-6f);
        EXPECT_NEAR(p.outline[11], c.tip * std::cos(m), 1e-6f);
        EXPECT_NEAR(p.outline[0], 0.07f * std::sin(a0) + 0.001f * std::cos(a0), 1e-6f);
        EXPECT_NEAR(p.outline[1], 0.07f * std::cos(a0) - 0.001f * std::sin(a0), 1e-6f);
        EXPECT_NEAR(p.outline[6], 0.19f * std::sin(a1) - 0.001f * std::cos(a1), 1e-6f);
        // The hit quad: radius 1 and 0.06 along the start, 0.06 and 1 along
        // the end.
        ASSERT_EQ(p.hit_count, 1u);
        const float radius[4] = {1.0f, 0.06f, 0.06f, 1.0f};
        const float angle[4] = {a0, a0, a1, a1};
        for (int k = 0; k < 4; k++) {
            EXPECT_NEAR(p.hit[0][2 * k], radius[k] * std::sin(angle[k]), 1e-6f);
            EXPECT_NEAR(p.hit[0][2 * k + 1], radius[k] * std::cos(angle[k]), 1e-6f);
        }
    }
}

// A sector of half a turn or more takes hits over its whole angle and
// nowhere else: a single quad would fold flat (half a turn) or cover the
// other side of the turn.
TEST(PopupLayout, WideSectorsTakeHitsOverTheirWholeAngle)
{
    struct Case {
        float start, end;
        uint32_t pieces;
    };
    const Case cases[] = {{90, 270, 2}, {180, 540, 3}, {0, 270, 3}, {30, 150, 1}, {0, 1000, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end - c.start);
        Laid l = lay({{Type::pie, "pie", c.start, c.end}}, 1.0f);
        const WPopupPlace& p = l.places[0];
        EXPECT_EQ(p.hit_count, c.pieces);
        float covered = c.end - c.start < 360.0f ? c.end - c.start : 360.0f;
        for (float t = 0.02f; t < 0.99f; t += 0.0625f) {
            float a = c.start + t * covered;
            for (float r : {0.1f, 0.2f, 0.4f}) {
                SCOPED_TRACE(a);
                EXPECT_TRUE(in_sector_hit(p, a, r));
            }
        }
        EXPECT_FALSE(in_sector_hit(p, c.start + covered / float(2 * c.pieces), 0.02f))
            << "inside radius 0.06";
        if (covered < 360.0f) {
            EXPECT_FALSE(in_sector_hit(p, c.start + covered + 0.5f * (360.0f - covered), 0.2f));
        }
    }
}

TEST(PopupLayout, FadeSetsGapsAndDepths)
{
    std::vector<WenlowPopupItem> items;
    for (int i = 0; i < 4; i++)
        items.push_back({Type::pie, "pie", float(i) * 90, float(i + 1) * 90});
    for (int i = 0; i < 3; i++)
        items.push_back({Type::grid, "cell", 0, 0});
    items.push_back({Type::row_above, "above", 0, 0});
    items.push_back({Type::row_below, "below", 0, 0});
    Laid settled = lay(items, 1.0f);
    EXPECT_FLOAT_EQ(settled.layout.gap, 0.002f);
    for (const WPopupPlace& p : settled.places)
        EXPECT_EQ(p.depth, 0.0f);
    Laid open = lay(items, 0.0f);
    EXPECT_FLOAT_EQ(open.layout.gap, 0.022f);
    // Sector i flies in from v(i) 0.2, cell p from v(p) 0.2, the rows from
    // v(cells) 0.2.
    for (int i = 0; i < 4; i++)
        EXPECT_FLOAT_EQ(open.places[i].depth, w_popup_depth_hash(i) * 0.2f);
    for (int p = 0; p < 3; p++)
        EXPECT_FLOAT_EQ(open.places[4 + p].depth, w_popup_depth_hash(p) * 0.2f);
    EXPECT_FLOAT_EQ(open.places[7].depth, w_popup_depth_hash(3) * 0.2f);
    EXPECT_FLOAT_EQ(open.places[8].depth, w_popup_depth_hash(3) * 0.2f);
    // Half way.
    Laid half = lay(items, 0.5f);
    EXPECT_FLOAT_EQ(half.layout.gap, 0.012f);
    EXPECT_FLOAT_EQ(half.places[1].depth, w_popup_depth_hash(1) * 0.1f);
    // A fade that is not a number lays out as 0, one above 1 as 1.
    EXPECT_FLOAT_EQ(lay(items, kNaN).layout.gap, 0.022f);
    EXPECT_FLOAT_EQ(lay(items, 7.0f).layout.gap, 0.002f);
}

TEST(PopupLayout, DepthHash)
{
    EXPECT_NEAR(w_popup_depth_hash(0), 0.28179098f, 1e-6f);
    EXPECT_NEAR(w_popup_depth_hash(1), 0.22637305f, 1e-6f);
    EXPECT_NEAR(w_popup_depth_hash(2), -0.29363288f, 1e-6f);
    for (int32_t n = -1000; n < 1000; n++) {
        float v = w_popup_depth_hash(n);
        EXPECT_GE(v, -1.0f);
        EXPECT_LT(v, 1.0f);
    }
}

// Degenerate items lay out finite or not at all.
TEST(PopupLayout, DegenerateItems)
{
    Laid empty = lay({}, 0.3f);
    EXPECT_EQ(empty.layout.grid_row, 0u);
    EXPECT_TRUE(std::isfinite(empty.layout.gap));

    const std::vector<WenlowPopupItem> items = {
        {Type::pie, "zero", 30, 30},
        {Type::pie, "nan", kNaN, 40},
        {Type::pie, "inf", 0, std::numeric_limits<float>::infinity()},
        {Type::ignored, "ignored", 0, 90},
        {static_cast<Type>(7), "unknown", 0, 90},
        {Type::pie, "backwards", 90, 0},
        {Type::pie, nullptr, 90, 180},
    };
    Laid l = lay(items, 0.2f);
    const bool shown[] = {true, false, false, false, false, true, true};
    for (size_t i = 0; i < items.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(l.places[i].shown, shown[i]);
        EXPECT_TRUE(finite_place(l.places[i]));
    }
    EXPECT_EQ(l.layout.counts[3], 1u) << "type 3 is counted";
    EXPECT_EQ(l.layout.counts[2], 5u);
    // A zero-width sector has a hit quad with no inside; a backwards one
    // takes hits like the forward one.
    EXPECT_FALSE(in_sector_hit(l.places[0], 30, 0.5f));
    EXPECT_TRUE(in_sector_hit(l.places[5], 45, 0.5f));
}

// ---- Radial select items

TEST(SelectItems, SpanOneSectorEachFromOneSectorClockwise)
{
    const char* texts[16] = {"a", "b", "c", "d", "e", "f", "g", "h",
                             "i", "j", "k", "l", "m", "n", "o", "p"};
    WenlowPopupItem items[16];
    w_select_items(items, texts, 4, Type::pie);
    const float four[4][2] = {{45, 135}, {135, 225}, {225, 315}, {315, 405}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(items[i].type, Type::pie);
        EXPECT_EQ(items[i].text, texts[i]) << "kept by pointer";
        EXPECT_FLOAT_EQ(items[i].start, four[i][0]);
        EXPECT_FLOAT_EQ(items[i].end, four[i][1]);
    }
    w_select_items(items, texts, 1, Type::pie);
    EXPECT_FLOAT_EQ(items[0].start, 180.0f);
    EXPECT_FLOAT_EQ(items[0].end, 540.0f);
    w_select_items(items, texts, 16, Type::grid);
    EXPECT_EQ(items[15].type, Type::grid);
    EXPECT_FLOAT_EQ(items[15].start, 15.5f * 22.5f);
    EXPECT_FLOAT_EQ(items[15].end, 16.5f * 22.5f);
    // The last item of four as a sector sits at the top, the first to the
    // right.
    w_select_items(items, texts, 4, Type::pie);
    Laid l = lay(std::vector<WenlowPopupItem>(items, items + 4), 1.0f);
    EXPECT_TRUE(in_sector_hit(l.places[3], 0, 0.5f));
    EXPECT_TRUE(in_sector_hit(l.places[0], 90, 0.5f));
    EXPECT_TRUE(in_sector_hit(l.places[1], 180, 0.5f));
}

} // namespace
