// The colour widgets' mappings without a display: each open placement
// puts the pointer on the current colour (the drag from there gives the
// colour back), the documented points of the swatch, the triangle and the
// square, the gamepad stick, and input that is not a number or a scale of
// no size, which never writes a NaN. Also the records of the dial's small
// ring.
#include "tests/ui/w_test_ui.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Colour {
    float c[4];
};

void expect_colour(const float* got, float r, float g, float b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(got[0], r, tolerance);
    EXPECT_NEAR(got[1], g, tolerance);
    EXPECT_NEAR(got[2], b, tolerance);
}

bool finite3(const float* c)
{
    return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]);
}

// Opens at p and drags with the pointer still at p.
Colour held_in_place(WColorKind kind, const float* colour, uint32_t channel, float scale)
{
    const float px = 0.31f, py = -0.17f;
    float anchor[2];
    float start = -1.0f;
    w_color_open(kind, colour, channel, px, py, scale, anchor, &start);
    Colour out = {{colour[0], colour[1], colour[2], colour[3]}};
    EXPECT_TRUE(w_color_drag(kind, out.c, channel, px - anchor[0], py - anchor[1], scale, start));
    return out;
}

TEST(ColorMapping, OpenPlacementPutsThePointerOnTheColour)
{
    const Colour colours[] = {
        {{1, 0, 0, 1}},         {{0.3f, 0.6f, 0.2f, 1}}, {{0.9f, 0.1f, 0.7f, 1}},
        {{0.25f, 0.25f, 0.8f}}, {{0.5f, 0.5f, 0.5f, 1}}, {{0.02f, 0.9f, 0.4f, 1}},
        {{1, 1, 1, 1}},         {{0.0f, 0.05f, 0.6f, 1}}, {{0.7f, 0.7f, 0.0f, 1}},
    };
    struct Kind {
        const char* name;
        WColorKind kind;
        uint32_t channel;
    };
    const Kind kinds[] = {{"swatch", WColorKind::hue, 0},
                          {"triangle", WColorKind::wheel, 0},
                          {"square 0", WColorKind::channel, 0},
                          {"square 1", WColorKind::channel, 1},
                          {"square 2", WColorKind::channel, 2}};
    for (float scale : {0.4f, 1.0f}) {
        for (const Kind& k : kinds) {
            for (const Colour& c : colours) {
                SCOPED_TRACE(testing::Message() << k.name << " scale " << scale << " colour "
                                                << c.c[0] << " " << c.c[1] << " " << c.c[2]);
                Colour out = held_in_place(k.kind, c.c, k.channel, scale);
                expect_colour(out.c, c.c[0], c.c[1], c.c[2]);
                EXPECT_EQ(out.c[3], c.c[3]) << "alpha is never touched";
            }
        }
    }
}

TEST(ColorMapping, DarkColoursInPlace)
{
    const float black[4] = {0, 0, 0, 1};
    const float dark[4] = {0.005f, 0.0f, 0.002f, 1};
    // Too dark to carry a value: the swatch turns fully bright, keeping the
    // saturation (0 for black, so white).
    Colour out = held_in_place(WColorKind::hue, black, 0, 0.4f);
    expect_colour(out.c, 1, 1, 1);
    out = held_in_place(WColorKind::hue, dark, 0, 0.4f);
    float hsv[3];
    c_rgb_to_hsv(hsv, out.c[0], out.c[1], out.c[2]);
    EXPECT_NEAR(hsv[2], 1.0f, 1e-5f);
    // The triangle and the square keep black as it is.
    out = held_in_place(WColorKind::wheel, black, 0, 0.4f);
    expect_colour(out.c, 0, 0, 0);
    out = held_in_place(WColorKind::channel, black, 1, 0.4f);
    expect_colour(out.c, 0, 0, 0);
}

TEST(ColorMapping, SwatchPoints)
{
    const float red[4] = {1, 0, 0, 1};
    float anchor[2];
    float start = 0;
    w_color_open(WColorKind::hue, red, 0, 0.1f, 0.3f, 0.4f, anchor, &start);
    EXPECT_NEAR(anchor[0], 0.1f, 1e-6f);
    EXPECT_NEAR(anchor[1], 0.1f, 1e-6f) << "p - (0, 0.2)";
    EXPECT_EQ(start, 1.0f);
    struct Case {
        const char* name;
        float dx, dy;
        float r, g, b;
    };
    const Case cases[] = {
        {"right: hue 0.25", 0.2f, 0.0f, 0.5f, 1.0f, 0.0f},
        {"the anchor itself: white", 0.0f, 0.0f, 1, 1, 1},
        {"down: cyan", 0.0f, -0.2f, 0.0f, 1.0f, 1.0f},
        {"left: hue 0.75", -0.2f, 0.0f, 0.5f, 0.0f, 1.0f},
        {"beyond the rim: saturation held at 1", 0.0f, 0.5f, 1, 0, 0},
        {"half way up: saturation 0.5", 0.0f, 0.1f, 1.0f, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float out[4] = {1, 0, 0, 0.25f};
        EXPECT_TRUE(w_color_drag(WColorKind::hue, out, 0, c.dx, c.dy, 0.4f, start));
        expect_colour(out, c.r, c.g, c.b);
        EXPECT_EQ(out[3], 0.25f);
    }
    // The value kept is the start's, not the current colour's.
    float out[3] = {1, 0, 0};
    w_color_drag(WColorKind::hue, out, 0, 0.0f, 0.2f, 0.4f, 0.5f);
    expect_colour(out, 0.5f, 0, 0);
}

TEST(ColorMapping, TrianglePoints)
{
    // At scale 0.4 the bottom corner (black) lies 0.32 below the anchor and
    // the top edge (value 1) 0.16 above it; across, saturation 0 at the
    // left edge and 1 at the right.
    const float hue = 1.0f / 3.0f; // green
    struct Case {
        const char* name;
        float dx, dy;
        float r, g, b;
    };
    const float k = 0.8660254f;
    const Case cases[] = {
        {"at the bottom corner", 0.0f, -0.32f, 0, 0, 0},
        {"below it", 0.3f, -0.5f, 0, 0, 0},
        {"top edge, middle", 0.0f, 0.16f, 0.5f, 1.0f, 0.5f},
        {"above the top edge", 0.0f, 0.4f, 0.5f, 1.0f, 0.5f},
        {"top right corner: the pure hue", 0.32f * k, 0.16f, 0, 1, 0},
        {"top left corner: white", -0.32f * k, 0.16f, 1, 1, 1},
        {"far right at half height", 1.0f, -0.08f, 0, 0.5f, 0},
        {"middle at half height", 0.0f, -0.08f, 0.25f, 0.5f, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float out[3] = {0.2f, 0.2f, 0.9f};
        EXPECT_TRUE(w_color_drag(WColorKind::wheel, out, 0, c.dx, c.dy, 0.4f, hue));
        expect_colour(out, c.r, c.g, c.b);
    }
}

TEST(ColorMapping, SquareChannels)
{
    // channel: which component stays; a horizontal and a vertical drag
    // from the middle change these components.
    struct Case {
        uint32_t channel;
        uint32_t across, up;
    };
    const Case cases[] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        float out[3] = {0.3f, 0.3f, 0.3f};
        EXPECT_TRUE(w_color_drag(WColorKind::channel, out, c.channel, 0.1f, -0.4f, 0.4f, 0));
        EXPECT_NEAR(out[c.channel], 0.3f, 1e-7f);
        EXPECT_NEAR(out[c.across], 0.8125f, 1e-6f); // (0.1 + 0.16) / 0.32
        EXPECT_EQ(out[c.up], 0.0f) << "clamped at the bottom";
    }
    float out[3] = {0.3f, 0.3f, 0.3f};
    EXPECT_FALSE(w_color_drag(WColorKind::channel, out, 3, 0.1f, 0.1f, 0.4f, 0));
    expect_colour(out, 0.3f, 0.3f, 0.3f);
}

TEST(ColorMapping, Stick)
{
    struct Case {
        const char* name;
        float ax, ay;
        float r, g, b;
    };
    const Case cases[] = {
        {"at rest: white", 0, 0, 1, 1, 1},
        {"up: red", 0, 1, 1, 0, 0},
        {"right: hue 0.25", 1, 0, 0.5f, 1, 0},
        {"down, a quarter out: half-saturated cyan", 0, -0.25f, 0.5f, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float out[4] = {0.1f, 0.2f, 0.3f, 0.4f};
        EXPECT_TRUE(w_color_stick(out, c.ax, c.ay));
        expect_colour(out, c.r, c.g, c.b);
        EXPECT_EQ(out[3], 0.4f);
    }
    float out[3] = {0.1f, 0.2f, 0.3f};
    EXPECT_FALSE(w_color_stick(out, kNaN, 0.5f));
    expect_colour(out, 0.1f, 0.2f, 0.3f);
}

TEST(ColorMapping, NothingThatIsNotANumberComesOut)
{
    const Colour inputs[] = {{{kNaN, 0.5f, kNaN, 1}},
                             {{kInf, -kInf, 0.5f, 1}},
                             {{kNaN, kNaN, kNaN, kNaN}}};
    const WColorKind kinds[] = {WColorKind::hue, WColorKind::wheel, WColorKind::channel};
    for (const Colour& in : inputs) {
        for (WColorKind kind : kinds) {
            SCOPED_TRACE(int(kind));
            float anchor[2];
            float start = kNaN;
            w_color_open(kind, in.c, 0, 0.2f, 0.1f, 0.4f, anchor, &start);
            EXPECT_TRUE(std::isfinite(anchor[0]) && std::isfinite(anchor[1]));
            EXPECT_TRUE(std::isfinite(start));
            for (float d : {0.0f, 0.05f, -0.3f}) {
                Colour out = in;
                EXPECT_TRUE(w_color_drag(kind, out.c, 0, d, -d, 0.4f, start));
                EXPECT_TRUE(finite3(out.c)) << "offset " << d;
            }
            // The square writes its fixed channel too, once finite.
            Colour out = in;
            w_color_drag(kind, out.c, 0, 0.0f, 0.0f, 0.4f, start);
            EXPECT_TRUE(finite3(out.c));
        }
    }
    // A start that is not a number is read like a colour component.
    float out[3] = {0.5f, 0.5f, 0.5f};
    EXPECT_TRUE(w_color_drag(WColorKind::hue, out, 0, 0.1f, 0.0f, 0.4f, kNaN));
    EXPECT_TRUE(finite3(out));
    EXPECT_TRUE(w_color_drag(WColorKind::wheel, out, 0, 0.1f, 0.0f, 0.4f, kNaN));
    EXPECT_TRUE(finite3(out));
}

TEST(ColorMapping, OffsetsAndScalesThatGiveNoColour)
{
    // A scale of no size would divide by zero; an offset that is not finite
    // comes from a pointer or anchor that is not: the colour stays.
    struct Case {
        const char* name;
        float dx, dy, scale;
    };
    const Case cases[] = {
        {"scale 0", 0.1f, 0.1f, 0.0f},    {"negative scale", 0.1f, 0.1f, -0.4f},
        {"NaN scale", 0.1f, 0.1f, kNaN},  {"infinite scale", 0.1f, 0.1f, kInf},
        {"NaN offset", kNaN, 0.1f, 0.4f}, {"infinite offset", 0.1f, kInf, 0.4f},
    };
    const WColorKind kinds[] = {WColorKind::hue, WColorKind::wheel, WColorKind::channel};
    for (const Case& c : cases) {
        for (WColorKind kind : kinds) {
            SCOPED_TRACE(testing::Message() << c.name << " kind " << int(kind));
            float out[3] = {0.2f, 0.4f, 0.6f};
            EXPECT_FALSE(w_color_drag(kind, out, 0, c.dx, c.dy, c.scale, 0.5f));
            expect_colour(out, 0.2f, 0.4f, 0.6f, 0.0f);
        }
    }
    // A scale so small that the triangle's width underflows still gives a
    // colour.
    float out[3] = {0.2f, 0.4f, 0.6f};
    EXPECT_TRUE(w_color_drag(WColorKind::wheel, out, 0, 0.0f, 1e-39f, 1e-39f, 0.5f));
    EXPECT_TRUE(finite3(out));
}

// The ring is two arcs from the top, clockwise round (x, y, 0): the value
// in the dial's colour with the whole ring's texture span, then the rest in
// grey with the span of its own part of the turn.
TEST(DialRing, ArcsSplitTheTurnAtTheValue)
{
    const float x = 0.3f, y = -0.2f, r = 0.05f;
    const float rgb[3] = {1.0f, 0.6f, 0.1f};
    const float around = 6.283185307f * r;
    for (float v : {0.0f, 0.25f, 0.7f, 1.0f}) {
        SCOPED_TRACE(v);
        WenlowLines* set = wenlow_lines_create();
        w_dial_ring_add(set, x, y, r, v, rgb);
        ASSERT_EQ(set->circle_count, 2u);
        ASSERT_EQ(set->line_count, 0u);
        struct Arc {
            float start, length, texture_start, texture_length;
            float colour[3];
        };
        const Arc arcs[2] = {{0.0f, v, 0.0f, around, {rgb[0], rgb[1], rgb[2]}},
                             {v, 1.0f - v, around * v, around * (1.0f - v), {0.2f, 0.2f, 0.2f}}};
        for (int k = 0; k < 2; k++) {
            SCOPED_TRACE(k);
            const WenlowCircle& c = set->circles[k];
            const Arc& a = arcs[k];
            EXPECT_EQ(c.center[0], x);
            EXPECT_EQ(c.center[1], y);
            EXPECT_EQ(c.center[2], 0.0f);
            EXPECT_EQ(c.radius, r);
            EXPECT_EQ(c.direction[0], 0.0f);
            EXPECT_EQ(c.direction[1], 1.0f);
            EXPECT_EQ(c.axis[2], 1.0f);
            EXPECT_FLOAT_EQ(c.start, a.start);
            EXPECT_FLOAT_EQ(c.length, a.length);
            EXPECT_FLOAT_EQ(c.texture_start, a.texture_start);
            EXPECT_FLOAT_EQ(c.texture_length, a.texture_length);
            for (int i = 0; i < 3; i++) {
                EXPECT_EQ(c.color_start[i], a.colour[i]);
                EXPECT_EQ(c.color_end[i], a.colour[i]);
            }
            EXPECT_EQ(c.color_start[3], 1.0f);
            EXPECT_EQ(c.color_end[3], 1.0f);
        }
        wenlow_lines_free(set);
    }
}

} // namespace
