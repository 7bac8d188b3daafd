// The settings panel's measures without a display: row sizes by type, the
// panel's height, widths and background for a list of rows, the labels'
// timing while the panel fades in, the rows' noise, and the outlines each
// row type adds to a line set. No font is loaded here, so every name
// measures 0 wide (the drawing tests measure real names).
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr float kEps = 1e-6f;
constexpr float kBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};

WenlowSettingEntry entry_of(uint32_t type, const char* name = "")
{
    WenlowSettingEntry e = {};
    e.type = WenlowSettingType(type);
    e.name = name;
    return e;
}

TEST(SettingsRowSize, ByType)
{
    struct Case {
        uint32_t type;
        float height, width;
    };
    const Case cases[] = {
        {0, 0.02f, 0.02f},   {1, 0.02f, 0.02f},  {2, 0.03f, 0.115f},  {3, 0.03f, 0.115f},
        {4, 0.03f, 0.115f},  {5, 0.03f, 0.115f}, {6, 0.02f, 0.02f},   {7, 0.02f, 0.02f},
        {8, 0.02f, 0.02f},   {9, 0.06f, 0.06f},  {10, 0.06f, 0.06f},  {11, 0.02f, 0.02f},
        {12, 0.04f, 0.04f},  {13, 0.02f, 0.02f}, {14, 0.04f, 0.04f},  {15, 0.02f, 0.02f},
        {16, 0.02f, 0.02f},  {17, 0.03f, 0.215f}, {18, 0.03f, 0.215f}, {19, 0.02f, 0.02f},
        {20, 0.09f, 0.14f},  {21, 0.12f, 0.17f}, {22, 0.02f, 0.02f},  {23, 0.02f, 0.02f},
        {24, 0.02f, 0.02f},  {25, 0.02f, 0.02f}, {29, 0.02f, 0.02f},  {30, 0.03f, 0.03f},
        {31, 0.0f, 0.0f},    {1000, 0.0f, 0.0f}, {0xFFFFFFFF, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        WenlowSettingEntry e = entry_of(c.type);
        float w = -1.0f;
        EXPECT_EQ(wenlow_settings_row_size(&e, &w), c.height);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(wenlow_settings_row_size(&e, nullptr), c.height);
    }
    float w = -1.0f;
    EXPECT_EQ(wenlow_settings_row_size(nullptr, &w), 0.0f);
    EXPECT_EQ(w, 0.0f);
}

TEST(SettingsLayout, HeightsWidthsAndBackground)
{
    // Rows of types 0, 2 and 6: H = 0.02 + 0.03 + 0.02 + 3 x 0.02. Names
    // measure 0 here, so the widest label is the field's half height plus
    // the gap: 0.015 + 0.014.
    struct Case {
        const char* name;
        std::vector<uint32_t> types;
        bool background;
        float rows, height, widget, label;
    };
    const Case cases[] = {
        {"toggle, field, dial", {0, 2, 6}, true, 0.13f, 0.1705f, 0.115f, 0.029f},
        {"without background", {0, 2, 6}, false, 0.13f, 0.1405f, 0.115f, 0.029f},
        {"a type above 30 takes no room", {0, 31, 2, 6}, true, 0.15f, 0.1905f, 0.115f, 0.029f},
        {"colour editors", {20, 21}, true, 0.25f, 0.2905f, 0.17f, 0.074f},
        {"no rows", {}, true, 0.0f, 0.0405f, 0.0f, 0.0f},
        {"no rows, no background", {}, false, 0.0f, 0.0105f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WenlowSettingEntry> entries;
        for (uint32_t t : c.types)
            entries.push_back(entry_of(t));
        WSettingsLayout l = w_settings_layout(entries.data(), uint32_t(entries.size()),
                                              c.background);
        EXPECT_NEAR(l.rows, c.rows, kEps);
        EXPECT_NEAR(l.height, c.height, kEps);
        EXPECT_NEAR(l.widget_width, c.widget, kEps);
        EXPECT_NEAR(l.label_width, c.label, kEps);
        EXPECT_NEAR(l.margin, c.background ? 0.0605f : 0.0305f, kEps);
        EXPECT_NEAR(l.left, -c.label - 0.1f, kEps);
        EXPECT_NEAR(l.right, c.widget + 0.1f, kEps);
        EXPECT_NEAR(l.top, c.height / 2 + 0.1f, kEps);
        EXPECT_NEAR(l.bottom, -c.height / 2 - 0.1f, kEps);
    }
    // The first three: the background spans x from -Lw - 0.1 to 0.215.
    const WenlowSettingEntry three[] = {entry_of(0), entry_of(2), entry_of(6)};
    EXPECT_NEAR(w_settings_layout(three, 3, true).right, 0.215f, kEps);
    // NULL entries measure as none.
    EXPECT_EQ(w_settings_layout(nullptr, 4, true).rows, 0.0f);
}

TEST(SettingsLabels, MiddleRowsFirst)
{
    // t = |i / count - 0.5|: the label shows once s > t and slides from
    // 0.2 left of its place, arriving at s = t + 0.4.
    struct Case {
        const char* name;
        uint32_t i, count;
        float s;
        bool shown;
        float offset;
    };
    const Case cases[] = {
        {"middle of eleven, s 0.045", 5, 11, 0.045f, false, 0.0f},
        {"middle of eleven, s 0.046", 5, 11, 0.046f, true, 0.5f * (0.046f - 0.5f / 11) - 0.2f},
        {"first of eleven, s 0.5", 0, 11, 0.5f, false, 0.0f},
        {"first of eleven, s 0.51", 0, 11, 0.51f, true, 0.5f * 0.01f - 0.2f},
        {"first of eleven, s 0.89", 0, 11, 0.89f, true, -0.005f},
        {"first of eleven in place at 0.9", 0, 11, 0.9f, true, 0.0f},
        {"last of eleven, s 0.4", 10, 11, 0.4f, false, 0.0f},
        {"last of eleven, s 0.41", 10, 11, 0.41f, true, 0.5f * (0.41f - 4.5f / 11) - 0.2f},
        {"single row, s 0.5", 0, 1, 0.5f, false, 0.0f},
        {"at s 1 every label in place", 3, 4, 1.0f, true, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float offset = 1.0f;
        EXPECT_EQ(w_settings_label_offset(c.i, c.count, c.s, &offset), c.shown);
        if (c.shown) {
            EXPECT_NEAR(offset, c.offset, 1e-5f);
            EXPECT_LE(offset, 0.0f);
        }
    }
}

TEST(SettingsNoise, FromTheIntegerHash)
{
    // N(n) in 32-bit wrap-around, written out here in 64 bits and masked.
    auto hash = [](uint32_t n) {
        uint64_t m = (n ^ (uint64_t(n) << 13)) & 0xFFFFFFFFu;
        uint64_t v = (m * ((m * m * 15731u + 789221u) & 0xFFFFFFFFu)) & 0xFFFFFFFFu;
        return double((v - 771171059u) & 0x7FFFFFFFu) / 1073741824.0;
    };
    for (uint32_t i : {0u, 1u, 2u, 7u, 44u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(i);
        WSettingsNoise n = w_settings_row_noise(i);
        EXPECT_NEAR(n.a, hash(i + 1) * 0.5, 1e-6);
        EXPECT_NEAR(n.b, hash(i) - 1.0, 1e-6);
        EXPECT_NEAR(n.e, hash(i + 2) - 1.0, 1e-6);
        EXPECT_GE(n.a, 0.0f);
        EXPECT_LT(n.a, 1.0f);
        EXPECT_GE(n.b, -1.0f);
        EXPECT_LT(n.b, 1.0f);
    }
}

// The outline a row adds to a fresh line set.
struct Outline {
    std::vector<WenlowCircle> circles;
    std::vector<WenlowLineVertex> lines;
};
Outline outline_of(const WenlowSettingEntry& e, uint32_t i, float ys, float s,
                   const WSettingsLayout& layout)
{
    WenlowLines* set = wenlow_lines_create();
    w_settings_row_outline(set, &e, i, ys, s, kBlack, layout);
    Outline o;
    o.circles.assign(set->circles, set->circles + set->circle_count);
    o.lines.assign(set->lines, set->lines + set->line_count);
    wenlow_lines_free(set);
    return o;
}

TEST(SettingsOutline, CountsByType)
{
    struct Case {
        uint32_t type;
        uint32_t circles, line_vertices;
    };
    const Case cases[] = {
        {0, 2, 0},   // two circles
        {1, 1, 0},   // the row circle
        {2, 2, 4},   // a capsule: two arcs, two lines
        {5, 2, 4},   {17, 2, 4},
        {6, 0, 0},   // the dials draw themselves
        {7, 0, 0},   {24, 0, 0},
        {20, 7, 12}, // the row circle and three small capsules
        {21, 9, 16}, // and four
        {30, 4, 8},  // two capsules
        {9, 1, 0},   {29, 1, 0},
        {31, 0, 0},  // label only
    };
    WSettingsLayout layout = {};
    layout.widget_width = 0.115f;
    layout.label_width = 0.2f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Outline o = outline_of(entry_of(c.type), 3, 0.1f, 0.6f, layout);
        EXPECT_EQ(o.circles.size(), c.circles);
        EXPECT_EQ(o.lines.size(), c.line_vertices);
    }
}

TEST(SettingsOutline, ToggleCirclesSettleAtFullFade)
{
    // At s = 1: radius h / 2 = 0.01 round (0, ys - 0.01, 0); the inner
    // circle 0.3 h = 0.006 while on.
    WSettingsLayout layout = {};
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        WenlowSettingEntry e = entry_of(0);
        e.value.flag = on;
        Outline o = outline_of(e, 4, 0.25f, 1.0f, layout);
        ASSERT_EQ(o.circles.size(), 2u);
        for (const WenlowCircle& c : o.circles) {
            EXPECT_NEAR(c.center[0], 0.0f, kEps);
            EXPECT_NEAR(c.center[1], 0.24f, kEps);
            EXPECT_NEAR(c.center[2], 0.0f, kEps);
            EXPECT_EQ(c.start, 0.0f);
            EXPECT_EQ(c.length, 1.0f);
            EXPECT_EQ(c.axis[2], 1.0f);
        }
        EXPECT_NEAR(o.circles[0].radius, 0.01f, kEps);
        EXPECT_NEAR(o.circles[1].radius, on ? 0.006f : 0.01f, kEps);
    }
    // Fading in, both grow by 0.4 a (1 - s) and leave the plane by
    // 0.7 b (1 - s), a and b the row's noise.
    const uint32_t i = 4;
    const float s = 0.25f;
    WSettingsNoise n = w_settings_row_noise(i);
    Outline o = outline_of(entry_of(0), i, 0.25f, s, layout);
    EXPECT_NEAR(o.circles[0].radius, 0.01f + 0.4f * n.a * (1 - s), kEps);
    EXPECT_NEAR(o.circles[0].center[2], 0.7f * n.b * (1 - s), kEps);
    EXPECT_NEAR(o.circles[0].texture_start, 0.25f + 0.1f * s * n.e, kEps);
    EXPECT_NEAR(o.circles[0].texture_length, 5 * 0.02f + n.a * (1 - s), kEps);
}

TEST(SettingsOutline, CapsuleSpan)
{
    // The capsule spans x - c/2 .. x + d + c/2 and y - c .. y.
    WenlowLines* set = wenlow_lines_create();
    const float x = -0.2f, y = 0.3f, c = 0.04f, d = 0.1f;
    wenlow_settings_draw_capsule(set, x, y, c, d, kBlack);
    ASSERT_EQ(set->circle_count, 2u);
    ASSERT_EQ(set->line_count, 4u);
    const WenlowCircle& right = set->circles[0];
    const WenlowCircle& left = set->circles[1];
    EXPECT_NEAR(right.center[0] + right.radius, x + d + c / 2, kEps);
    EXPECT_NEAR(left.center[0] - left.radius, x - c / 2, kEps);
    for (const WenlowCircle* a : {&right, &left}) {
        EXPECT_NEAR(a->center[1], y - c / 2, kEps);
        EXPECT_NEAR(a->radius, c / 2, kEps);
        EXPECT_EQ(a->length, 0.5f);
        EXPECT_EQ(a->direction[1], 1.0f);
        EXPECT_NEAR(a->texture_start, c / 2, kEps);
        EXPECT_NEAR(a->texture_length, c / 2, kEps);
    }
    EXPECT_EQ(right.start, 0.0f);
    EXPECT_EQ(left.start, 0.5f);
    const float ends[4][2] = {{x + d, y}, {x, y}, {x + d, y - c}, {x, y - c}};
    for (uint32_t k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(set->lines[k].position[0], ends[k][0], kEps);
        EXPECT_NEAR(set->lines[k].position[1], ends[k][1], kEps);
        EXPECT_EQ(set->lines[k].position[2], 0.0f);
    }
    // No colour: nothing added.
    wenlow_settings_draw_capsule(set, x, y, c, d, nullptr);
    EXPECT_EQ(set->circle_count, 2u);
    wenlow_lines_free(set);
}

TEST(SettingsOutline, OkAndCancelFillTheWidth)
{
    // At s = 1 the two capsules run from -Lw to W with 0.05 between them.
    WSettingsLayout layout = {};
    layout.widget_width = 0.17f;
    layout.label_width = 0.23f;
    const float h = 0.03f;
    Outline o = outline_of(entry_of(30), 2, -0.1f, 1.0f, layout);
    ASSERT_EQ(o.circles.size(), 4u);
    float left_end = o.circles[1].center[0] - o.circles[1].radius;
    float left_right = o.circles[0].center[0] + o.circles[0].radius;
    float right_left = o.circles[3].center[0] - o.circles[3].radius;
    float right_end = o.circles[2].center[0] + o.circles[2].radius;
    EXPECT_NEAR(left_end, -0.23f, kEps);
    EXPECT_NEAR(right_end, 0.17f, kEps);
    EXPECT_NEAR(right_left - left_right, 0.05f, kEps);
    EXPECT_NEAR(o.circles[0].radius, h / 2, kEps);
    EXPECT_NEAR(o.circles[0].center[1], -0.1f - h / 2, kEps);
}

TEST(SettingsOutline, ColourCapsulesBesideTheEditor)
{
    // Small capsules 0.03 high, 0.05 long, about the row's middle.
    struct Case {
        uint32_t type;
        std::vector<std::pair<float, float>> places; // (x, o)
    };
    const Case cases[] = {
        {20, {{0.06f, 0.05f}, {0.07f, 0.015f}, {0.06f, -0.02f}}},
        {21, {{0.065f, 0.0675f}, {0.08f, 0.0325f}, {0.08f, -0.0025f}, {0.065f, -0.0375f}}},
    };
    WSettingsLayout layout = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const float ys = 0.2f;
        const WenlowSettingEntry e = entry_of(c.type);
        const float mid = ys - wenlow_settings_row_size(&e, nullptr) / 2;
        Outline o = outline_of(e, 0, ys, 1.0f, layout);
        ASSERT_EQ(o.circles.size(), 1 + 2 * c.places.size());
        EXPECT_NEAR(o.circles[0].center[1], mid, kEps);
        for (size_t k = 0; k < c.places.size(); k++) {
            SCOPED_TRACE(k);
            // The left arc of capsule k is centred on (x, mid + o - 0.015).
            const WenlowCircle& left = o.circles[2 + 2 * k];
            EXPECT_NEAR(left.center[0], c.places[k].first, kEps);
            EXPECT_NEAR(left.center[1], mid + c.places[k].second - 0.015f, kEps);
            EXPECT_NEAR(left.radius, 0.015f, kEps);
            EXPECT_NEAR(o.circles[1 + 2 * k].center[0], c.places[k].first + 0.05f, kEps);
        }
    }
}

TEST(SettingsPanel, NoFadeDoesNothing)
{
    // Below 0.0001, and a fade that is not a number: -1 in every pass, the
    // entries untouched, nothing drawn (no context is needed here).
    KestrunInputState* input = w_test_input();
    WenlowSettingEntry entries[2] = {entry_of(1), entry_of(30)};
    entries[0].value.flag = true;
    entries[1].value.answer = 7;
    const float fades[] = {0.00009f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::infinity()};
    const KestrunInputMode modes[] = {KestrunInputMode::event, KestrunInputMode::draw,
                                      KestrunInputMode::main};
    for (float f : fades) {
        for (KestrunInputMode m : modes) {
            input->mode = m;
            EXPECT_EQ(wenlow_settings_panel(input, &f, entries, 2, kBlack), -1);
        }
    }
    EXPECT_EQ(wenlow_settings_panel(input, nullptr, entries, 2, kBlack), -1);
    EXPECT_TRUE(entries[0].value.flag);
    EXPECT_EQ(entries[1].value.answer, 7);
    w_test_input_reset();
}

} // namespace
