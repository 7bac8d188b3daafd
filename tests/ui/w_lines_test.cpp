// Line and circle batches without a display: the arc sample count, the
// Circle shader's texts under a decimal-comma locale, the draw parameters,
// the streak image and its steps, and how retained sets grow.
#include "tests/ui/w_test_ui.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSize = 1024;
constexpr uint32_t kQuarter = kSize / 4;

float* texel(float* image, uint32_t size, uint32_t row, uint32_t x)
{
    return image + (uint64_t(row) * size + x) * 4;
}

// The ridge profile of row q - 32 + k.
float ridge(uint32_t k)
{
    float t = float(k + 1) / 33.0f;
    return 6.75f * t * (1.0f - t) * (1.0f - t);
}

struct Image {
    float* pixels;
    explicit Image(uint32_t size) : pixels(w_lines_streak_image(size)) {}
    ~Image() { c_mem_free(pixels, __FILE__, __LINE__); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
};

TEST(Lines, ArcCountFollowsTheGeometryOutputLimit)
{
    struct Case {
        uint32_t limit;
        uint32_t arcs;
    };
    // Below 96 output vertices fewer than two samples would be left; the
    // arc then keeps two (its ends), so the step divisor c - 1 is never 0.
    const Case cases[] = {{0, 2},       {95, 2},      {96, 2},      {144, 3},
                          {256, 5},     {1024, 21},   {3071, 63},   {3072, 64},
                          {4096, 64},   {0xFFFFFFFFu, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(wenlow_lines_arc_count(c.limit), c.arcs);
    }
}

TEST(Lines, CircleTextsWriteNumbersWithADecimalPoint)
{
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8"};
    const char* found = nullptr;
    for (const char* name : names) {
        if (setlocale(LC_ALL, name) != nullptr) {
            found = name;
            break;
        }
    }
    if (found == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    char probe[16];
    snprintf(probe, sizeof(probe), "%.1f", 1.5);
    std::string locale_probe = probe;
    struct Case {
        uint32_t arcs;
        const char* divisor;
        const char* vertices;
        const char* loop;
    };
    const Case cases[] = {{21, "float steps = 20.000000;", "max_vertices = 42)", "i < 21;"},
                          {64, "float steps = 63.000000;", "max_vertices = 128)", "i < 64;"}};
    std::vector<std::string> vertex_texts;
    std::vector<std::string> geometry_texts;
    for (const Case& c : cases) {
        char* vertex = nullptr;
        char* geometry = nullptr;
        w_lines_circle_texts(c.arcs, &vertex, &geometry);
        vertex_texts.push_back(vertex);
        geometry_texts.push_back(geometry);
        c_mem_free(vertex, __FILE__, __LINE__);
        c_mem_free(geometry, __FILE__, __LINE__);
    }
    // The locale is still the caller's afterwards.
    snprintf(probe, sizeof(probe), "%.1f", 1.5);
    std::string after = probe;
    setlocale(LC_ALL, "C");
    EXPECT_EQ(locale_probe, "1,5");
    EXPECT_EQ(after, "1,5");
    for (size_t i = 0; i < vertex_texts.size(); i++) {
        SCOPED_TRACE(cases[i].arcs);
        EXPECT_NE(vertex_texts[i].find(cases[i].divisor), std::string::npos) << vertex_texts[i];
        EXPECT_EQ(vertex_texts[i].find(','), vertex_texts[i].find(", ")); // no decimal comma
        EXPECT_NE(geometry_texts[i].find(cases[i].vertices), std::string::npos);
        EXPECT_NE(geometry_texts[i].find(cases[i].loop), std::string::npos);
    }
}

// The draw parameters as they stand, put back at the end of a test.
struct ParametersKept {
    float color_space[9];
    float multiplier = wenlow_lines_color_space_multiplier;
    float appear = wenlow_lines_appear;
    float streak_speed = wenlow_lines_streak_speed;
    float streak_offset = wenlow_lines_streak_offset;
    float scroll_speed = wenlow_lines_scroll_speed;
    ParametersKept() { memcpy(color_space, wenlow_lines_color_space, sizeof(color_space)); }
    ~ParametersKept()
    {
        memcpy(wenlow_lines_color_space, color_space, sizeof(color_space));
        wenlow_lines_color_space_multiplier = multiplier;
        wenlow_lines_appear = appear;
        wenlow_lines_streak_speed = streak_speed;
        wenlow_lines_streak_offset = streak_offset;
        wenlow_lines_scroll_speed = scroll_speed;
    }
};

TEST(Lines, DrawParametersPickTheTextureRowAndColourSpace)
{
    ParametersKept kept;
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(memcmp(wenlow_lines_color_space, identity, sizeof(identity)), 0);
    EXPECT_EQ(wenlow_lines_color_space_multiplier, 1.0f);
    EXPECT_EQ(wenlow_lines_appear, 1.0f);
    for (uint32_t i = 0; i < 9; i++)
        wenlow_lines_color_space[i] = float(i + 1);
    wenlow_lines_color_space_multiplier = 2.0f;
    struct Case {
        float appear, speed, offset;
        double minute;
        float time;
        float scale; // of the colour space
    };
    const Case cases[] = {
        {0.5f, 0.0f, 0.0f, 0.0, 0.13f, 1.0f},      // appearing: the top quarter
        {0.998f, 3.0f, 0.0f, 0.2, 0.24952f, 1.0f}, // still appearing
        {0.999f, 0.0f, 0.0f, 0.2, 0.25f, 2.0f},    // shown
        {1.0f, 1.0f, 0.0f, 0.1, 0.625f, 2.0f},     // frac(0.5)
        {1.0f, 1.0f, 0.3f, 0.3, 0.85f, 2.0f},      // frac(1.8)
        {1.0f, -1.0f, 0.0f, 0.1, 0.625f, 2.0f},    // frac(-0.5) = 0.5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appear);
        SCOPED_TRACE(c.minute);
        wenlow_lines_appear = c.appear;
        wenlow_lines_streak_speed = c.speed;
        wenlow_lines_streak_offset = c.offset;
        WLinesParameters p = w_lines_parameters(c.minute);
        EXPECT_NEAR(p.time, c.time, 1e-5);
        for (uint32_t i = 0; i < 9; i++)
            EXPECT_FLOAT_EQ(p.color_space[i], float(i + 1) * c.scale);
    }
    wenlow_lines_scroll_speed = 2.0f;
    EXPECT_FLOAT_EQ(w_lines_parameters(0.5).scroll, 60.0f);
}

TEST(Lines, NoiseWrapsIn32Bits)
{
    struct Case {
        uint32_t k;
        uint32_t bits; // the hash before scaling by 2^-30
    };
    // 2^19 and 2^32 - 1 shift past bit 31; the products wrap for all but 0.
    const Case cases[] = {{0, 1376312589u},      {1, 1316808037u},     {2, 758455919u},
                          {7, 941604453u},       {12345, 2032478005u}, {0x80000u, 691068173u},
                          {0xFFFFFFFFu, 107238581u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        EXPECT_EQ(w_lines_noise(c.k), float(c.bits) / 1073741824.0f);
    }
}

TEST(Lines, SplatSpreadsTheWidthOverTexels)
{
    struct Case {
        const char* name;
        float position, width;
        float expected[8]; // coverage per texel
    };
    const Case cases[] = {
        {"three texels centred", 0.5f, 3.0f, {0, 0, 0.5f, 1, 1, 0.5f, 0, 0}},
        {"wraps round the start", 0.0f, 2.0f, {1, 0, 0, 0, 0, 0, 0, 1}},
        {"the right end is the left", 1.0f, 1.0f, {0.5f, 0, 0, 0, 0, 0, 0, 0.5f}},
        {"narrower than a texel", 0.5f, 0.5f, {0, 0, 0, 0.25f, 0.25f, 0, 0, 0}},
        {"wraps round the end", 0.95f, 2.6f, {0.9f, 0, 0, 0, 0, 0, 0.7f, 1}},
        {"no width", 0.5f, 0.0f, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"not a number", 0.5f, NAN, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"infinite", 0.5f, INFINITY, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    const float color[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float row[8 * 4] = {};
        w_lines_streak_splat(row, 8, c.position, c.width, color);
        for (uint32_t x = 0; x < 8; x++) {
            for (uint32_t ch = 0; ch < 3; ch++)
                EXPECT_NEAR(row[x * 4 + ch], c.expected[x] * color[ch], 1e-5) << x;
            EXPECT_EQ(row[x * 4 + 3], 0.0f) << "alpha is never splatted";
        }
    }
}

TEST(Lines, FadeBandDimsTheRowsAboveTheQuarter)
{
    std::vector<float> image(size_t(kSize) * kSize * 4);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = (i % 4) == 3 ? 0.5f : 1.0f;
    w_lines_streak_fade(image.data(), kSize);
    for (uint32_t r = 0; r < kSize; r++) {
        float keep = 1.0f;
        if (r >= kQuarter - 100) {
            float n = float(r - (kQuarter - 100)) / 100.0f;
            keep = 1.0f - std::min(1.0f, n * n * n * n);
        }
        for (uint32_t x : {0u, 511u, kSize - 1}) {
            const float* t = texel(image.data(), kSize, r, x);
            ASSERT_FLOAT_EQ(t[0], keep) << r;
            ASSERT_FLOAT_EQ(t[2], keep) << r;
            ASSERT_EQ(t[3], r >= kQuarter ? 1.0f : 0.5f) << r;
        }
    }
    // Half way down the band (n = 50) a sixteenth has gone.
    EXPECT_FLOAT_EQ(texel(image.data(), kSize, kQuarter - 50, 7)[1], 1.0f - 0.0625f);
}

TEST(Lines, RidgeClosesTheTopQuarter)
{
    std::vector<float> image(size_t(kSize) * kSize * 4, 0.0f);
    // The first shown row, with light in two texels; texel 5 brighter than
    // the whole ridge.
    float* source = texel(image.data(), kSize, kQuarter + 1, 0);
    for (uint32_t c = 0; c < 4; c++) {
        source[4 * 3 + c] = 0.3f;
        source[4 * 5 + c] = 2.0f;
    }
    // Above the ridge's top light that stays.
    texel(image.data(), kSize, kQuarter - 30, 9)[0] = 3.0f;
    w_lines_streak_ridge(image.data(), kSize);
    for (uint32_t k = 0; k < 32; k++) {
        uint32_t r = kQuarter - 32 + k;
        SCOPED_TRACE(r);
        if (r == 239 || r == 240) {
            for (uint32_t x : {0u, 3u, 5u, kSize - 1})
                for (uint32_t c = 0; c < 4; c++)
                    EXPECT_EQ(texel(image.data(), kSize, r, x)[c], 255.0f);
            continue;
        }
        float f = ridge(k);
        for (uint32_t x : {0u, 3u, 5u, 9u, kSize - 1}) {
            for (uint32_t c = 0; c < 4; c++) {
                float expected = f;
                if (r >= kQuarter - 20 && (x == 3 || x == 5))
                    expected = std::max(f, x == 3 ? 0.3f : 2.0f);
                if (r == kQuarter - 30 && x == 9 && c == 0)
                    expected = 3.0f;
                EXPECT_FLOAT_EQ(texel(image.data(), kSize, r, x)[c], expected) << x << " " << c;
            }
        }
    }
    // Below the quarter the rows down to q + 3 take the first shown row.
    for (uint32_t r = kQuarter; r <= kQuarter + 3; r++) {
        EXPECT_FLOAT_EQ(texel(image.data(), kSize, r, 5)[1], 2.0f) << r;
        EXPECT_FLOAT_EQ(texel(image.data(), kSize, r, 4)[1], 0.0f) << r;
    }
    for (uint32_t r : {kQuarter - 33, kQuarter + 4}) {
        for (uint32_t c = 0; c < 4; c++)
            EXPECT_EQ(texel(image.data(), kSize, r, 5)[c], 0.0f) << r;
    }
    EXPECT_FLOAT_EQ(ridge(10), 1.0f); // the bump peaks a third of the way in
}

TEST(Lines, StreakImageOfTheToolkit)
{
    Image image(kSize);
    ASSERT_NE(image.pixels, nullptr);
    float* p = image.pixels;
    uint32_t black_bottom = 0;
    uint32_t lit_top = 0;
    for (uint32_t r = 0; r < kSize; r++) {
        for (uint32_t x = 0; x < kSize; x++) {
            const float* t = texel(p, kSize, r, x);
            for (uint32_t c = 0; c < 4; c++)
                ASSERT_TRUE(std::isfinite(t[c]) && t[c] >= 0.0f) << r << " " << x;
            if (r == kSize - 1) {
                ASSERT_EQ(t[3], 1.0f) << x;
                black_bottom += t[0] == 0.0f && t[1] == 0.0f && t[2] == 0.0f ? 1 : 0;
            }
            // The burst above the band: streak light, but no alpha.
            if (r < kQuarter - 100) {
                ASSERT_EQ(t[3], 0.0f) << r << " " << x;
                lit_top += t[0] + t[1] + t[2] > 0.0f ? 1 : 0;
            }
        }
    }
    // The last row has a few streaks on black.
    EXPECT_GT(black_bottom, kSize / 2);
    EXPECT_LT(black_bottom, kSize);
    EXPECT_GT(lit_top, 0u);
    for (uint32_t r : {239u, 240u}) {
        for (uint32_t x = 0; x < kSize; x++)
            for (uint32_t c = 0; c < 4; c++)
                ASSERT_EQ(texel(p, kSize, r, x)[c], 255.0f) << r << " " << x;
    }
    // Rows 224 to 235 are raised to the ridge (their alpha was 0); rows 236
    // to 255 hold it, or the first shown row where that is brighter, with
    // that row's alpha of 1.
    for (uint32_t k = 0; k < 32; k++) {
        uint32_t r = kQuarter - 32 + k;
        if (r == 239 || r == 240)
            continue;
        float f = ridge(k);
        for (uint32_t x = 0; x < kSize; x++) {
            const float* t = texel(p, kSize, r, x);
            const float* shown = texel(p, kSize, kQuarter + 1, x);
            if (k < 12) {
                ASSERT_EQ(t[3], f) << r << " " << x;
                for (uint32_t c = 0; c < 3; c++)
                    ASSERT_GE(t[c], f) << r << " " << x;
            } else {
                ASSERT_EQ(t[3], 1.0f) << r << " " << x;
                for (uint32_t c = 0; c < 3; c++)
                    ASSERT_EQ(t[c], std::max(f, shown[c])) << r << " " << x << " " << c;
            }
        }
    }
}

// Each band's light summed, also weighted by column, by row and by channel:
// pins the streaks as the generator makes them today, so a slip in its
// seeds, its curves or one of its exact integer divisions (i / 2, i / 3,
// i x s / 40), which moves light sideways, down or into another channel,
// changes a sum by far more than the rounding the tolerance allows.
TEST(Lines, StreakImageBandSums)
{
    Image image(kSize);
    ASSERT_NE(image.pixels, nullptr);
    struct Band {
        const char* name;
        uint32_t first, end;
        double light, by_column, by_row, by_channel, alpha;
    };
    const Band bands[] = {
        {"burst", 0, 156, 39083.8795, 21962.7818, 4475.40543, 32416.1913, 0},
        {"fading burst", 156, 224, 115397.734, 61326.0243, 22412.7562, 110409.671, 0},
        {"shown", 256, 1024, 315445.413, 178160.434, 197835.431, 328902.942, 786432},
    };
    for (const Band& b : bands) {
        SCOPED_TRACE(b.name);
        double light = 0, by_column = 0, by_row = 0, by_channel = 0, alpha = 0;
        for (uint32_t r = b.first; r < b.end; r++) {
            for (uint32_t x = 0; x < kSize; x++) {
                const float* t = texel(image.pixels, kSize, r, x);
                for (uint32_t c = 0; c < 3; c++) {
                    light += t[c];
                    by_column += double(t[c]) * x / kSize;
                    by_row += double(t[c]) * r / kSize;
                    by_channel += double(t[c]) * c;
                }
                alpha += t[3];
            }
        }
        EXPECT_NEAR(light, b.light, b.light * 1e-4);
        EXPECT_NEAR(by_column, b.by_column, b.by_column * 1e-4);
        EXPECT_NEAR(by_row, b.by_row, b.by_row * 1e-4);
        EXPECT_NEAR(by_channel, b.by_channel, b.by_channel * 1e-4);
        EXPECT_EQ(alpha, b.alpha);
    }
}

TEST(Lines, StreakImageSizes)
{
    // Small images have fewer rows than the fixed bands; nothing is written
    // outside them (the sanitizer build checks).
    for (uint32_t size : {1u, 2u, 4u, 7u, 64u, 100u}) {
        SCOPED_TRACE(size);
        Image image(size);
        ASSERT_NE(image.pixels, nullptr);
        for (uint64_t i = 0; i < uint64_t(size) * size * 4; i++)
            ASSERT_TRUE(std::isfinite(image.pixels[i]));
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(w_lines_streak_image(0), nullptr);
    EXPECT_EQ(w_lines_streak_image(8193), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Wenlow Error: a streak texture of size 0"), std::string::npos) << out;
}

TEST(Lines, RetainedSetsGrowByDoubling)
{
    WenlowLines* set = wenlow_lines_create();
    EXPECT_EQ(set->line_capacity, 0u);
    EXPECT_EQ(set->lines, nullptr);
    EXPECT_EQ(set->line_buffer, nullptr);
    struct Step {
        uint32_t lines;    // added in this step
        uint32_t count;    // vertices after it
        uint32_t capacity; // vertices after it
    };
    const Step steps[] = {{1, 2, 512}, {255, 512, 512}, {1, 514, 1024}, {255, 1024, 1024},
                          {1, 1026, 2048}};
    uint32_t added = 0;
    for (const Step& s : steps) {
        for (uint32_t i = 0; i < s.lines; i++, added++) {
            float f = float(added);
            wenlow_lines_line_add(set, f, 1, 2, 3, 4, 5, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f,
                                  0.8f);
        }
        EXPECT_EQ(set->line_count, s.count);
        EXPECT_EQ(set->line_capacity, s.capacity);
    }
    // Every line kept in order: position with w 0, each end its own colour.
    for (uint32_t i = 0; i < added; i++) {
        const WenlowLineVertex* v = set->lines + 2 * i;
        ASSERT_EQ(v[0].position[0], float(i));
        ASSERT_EQ(v[0].position[3], 0.0f);
        ASSERT_EQ(v[1].position[2], 5.0f);
        ASSERT_EQ(v[1].position[3], 0.0f);
        ASSERT_EQ(v[0].color[3], 0.4f);
        ASSERT_EQ(v[1].color[0], 0.5f);
    }
    const uint32_t circle_steps[][3] = {{1, 1, 128}, {127, 128, 128}, {1, 129, 256}};
    for (const auto& s : circle_steps) {
        for (uint32_t i = 0; i < s[0]; i++)
            wenlow_lines_circle_add(set, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 0, 1, 0, 1, 1, 1, 1, 1,
                                    1, 1, 1, 1);
        EXPECT_EQ(set->circle_count, s[1]);
        EXPECT_EQ(set->circle_capacity, s[2]);
    }
    // Arcs of no size add nothing; the least radius does.
    for (float radius : {0.0f, -1.0f, 0.0000099f, NAN}) {
        wenlow_lines_circle_add(set, 0, 0, 0, 0, 1, 0, 0, 0, 1, radius, 0, 1, 0, 1, 1, 1, 1, 1,
                                1, 1, 1, 1);
        EXPECT_EQ(set->circle_count, 129u) << radius;
    }
    wenlow_lines_circle_add(set, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0.00001f, 0, 1, 0, 1, 1, 1, 1, 1, 1,
                            1, 1, 1);
    EXPECT_EQ(set->circle_count, 130u);
    wenlow_lines_free(set);
    wenlow_lines_free(nullptr);
}

TEST(Lines, CircleRecordKeepsItsFields)
{
    WenlowLines* set = wenlow_lines_create();
    wenlow_lines_circle_add(set, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                            19, 20, 21, 22);
    ASSERT_EQ(set->circle_count, 1u);
    // The record is the vertex of a circle buffer: its floats in order are
    // centre, radius, direction, start, axis, length, colours, texture.
    const float* f = reinterpret_cast<const float*>(set->circles);
    const float expected[22] = {1, 2, 3, 10, 4, 5, 6, 11, 7, 8, 9, 12,
                                15, 16, 17, 18, 19, 20, 21, 22, 13, 14};
    for (uint32_t i = 0; i < 22; i++)
        EXPECT_EQ(f[i], expected[i]) << i;
    wenlow_lines_free(set);
}

TEST(Lines, HueCircleIsSixArcsRoundTheColours)
{
    const float hues[7][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1},
                              {0, 0, 1}, {1, 0, 1}, {1, 0, 0}};
    const float pi = 3.141592653f;
    for (float radius : {1.0f, 0.25f}) {
        SCOPED_TRACE(radius);
        WenlowLines* set = wenlow_lines_create();
        wenlow_lines_hue_circle(set, 0.5f, -0.5f, 0.25f, radius);
        ASSERT_EQ(set->circle_count, 6u);
        for (uint32_t k = 0; k < 6; k++) {
            SCOPED_TRACE(k);
            const WenlowCircle& c = set->circles[k];
            EXPECT_EQ(c.center[0], 0.5f);
            EXPECT_EQ(c.center[1], -0.5f);
            EXPECT_EQ(c.center[2], 0.25f);
            EXPECT_EQ(c.radius, radius);
            EXPECT_EQ(c.direction[1], 1.0f);
            EXPECT_EQ(c.axis[2], 1.0f);
            EXPECT_FLOAT_EQ(c.start, float(k) / 6.0f);
            EXPECT_FLOAT_EQ(c.length, 1.0f / 6.0f);
            // At radius 1: 0, pi/3, 2pi/3, pi, 4pi/3, 5pi/3.
            EXPECT_FLOAT_EQ(c.texture_start, float(k) * pi / 3.0f * radius);
            EXPECT_FLOAT_EQ(c.texture_length, pi / 3.0f * radius);
            for (uint32_t ch = 0; ch < 3; ch++) {
                EXPECT_EQ(c.color_start[ch], hues[k][ch]);
                EXPECT_EQ(c.color_end[ch], hues[k + 1][ch]);
            }
            EXPECT_EQ(c.color_start[3], 1.0f);
            EXPECT_EQ(c.color_end[3], 1.0f);
        }
        wenlow_lines_free(set);
    }
}

} // namespace
