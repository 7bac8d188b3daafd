// The main view's pieces that need no display: the compute timer's digits
// (minutes wrap at 100, so 100 minutes read as 00 again) and the motion of
// a stage message over its life (swelling in for its first 0.4 s, receding
// after, and gone from 20 s on), and how the tilt follows the pointer.
#include "app/uv_app.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The toolkit's hash of slots 0 and 2, times 2^-30: one message drifts up
// as it recedes, the other down.
constexpr double kHash0 = 0x5208DD0D / 1073741824.0;
constexpr double kHash2 = 0x2D351E6F / 1073741824.0;

TEST(MainView, TimerDigitsAndStageMessageMotion)
{
    struct Time {
        float t;
        const char* minutes;
        const char* seconds;
        const char* hundredths;
    };
    const Time times[] = {
        {0.0f, "00", "00", "00"},     {0.5f, "00", "00", "50"},
        {59.99f, "00", "59", "99"},   {61.25f, "01", "01", "25"},
        {5999.5f, "99", "59", "50"},  {6000.5f, "00", "00", "50"}, // the minutes wrap
        {6061.25f, "01", "01", "25"}, {-3.0f, "00", "00", "00"},
        {kNaN, "00", "00", "00"},
    };
    for (const Time& c : times) {
        SCOPED_TRACE(c.t);
        UVTimerText text = uv_timer_text(c.t);
        EXPECT_STREQ(text.minutes, c.minutes);
        EXPECT_STREQ(text.seconds, c.seconds);
        EXPECT_STREQ(text.hundredths, c.hundredths);
    }

    struct Life {
        const char* name;
        float timer;
        uint32_t slot;
        bool shown;
        float y, z, spacing, grey, alpha;
    };
    const Life lives[] = {
        // p = T / 0.4 below 1: towards the viewer, brightening, at spacing 0.2.
        {"posted", 0.0f, 0, true, 0.0f, -0.1f, 0.2f, 0.0f, 0.0f},
        {"swelling in", 0.2f, 5, true, 0.0f, 0.0875f, 0.2f, 0.1f, 0.5f},
        // From p = 1 on: into the depth, spreading and dimming, drifting by
        // the slot's factor times 0.03 (1 - p)^2 (none yet at p = 1).
        {"turning", 0.4f, 0, true, 0.0f, 0.4f, 0.2f, 0.2f, 1.0f},
        {"receding, slot 0", 2.0f, 0, true, float((kHash0 - 1.0) * 16 * 0.03), -1.2f, 1.0f, 0.04f,
         0.2f},
        {"receding, slot 2", 2.0f, 2, true, float((kHash2 - 1.0) * 16 * 0.03), -1.2f, 1.0f, 0.04f,
         0.2f},
        {"last drawn", 19.99f, 0, true, float((kHash0 - 1.0) * 48.975 * 48.975 * 0.03),
         0.4f - 48.975f * 0.4f, 9.995f, 0.2f / 49.975f, 1.0f / 49.975f},
        {"20 s old", 20.0f, 0, false, 0, 0, 0, 0, 0},
        {"older", 300.0f, 0, false, 0, 0, 0, 0, 0},
        {"timer not a number", kNaN, 0, false, 0, 0, 0, 0, 0},
        {"timer infinite", kInf, 0, false, 0, 0, 0, 0, 0},
    };
    for (const Life& c : lives) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uv_stage_message_shown(c.timer), c.shown);
        UVStageLook look = uv_stage_message_look(c.timer, c.slot);
        ASSERT_EQ(look.shown, c.shown);
        if (!c.shown)
            continue;
        const float tolerance = 1e-5f * (1.0f + std::fabs(c.y) + c.spacing);
        EXPECT_EQ(look.offset[0], 0.0f);
        EXPECT_NEAR(look.offset[1], c.y, tolerance);
        EXPECT_NEAR(look.offset[2], c.z, tolerance);
        EXPECT_NEAR(look.spacing, c.spacing, tolerance);
        EXPECT_NEAR(look.grey, c.grey, 1e-6f);
        EXPECT_NEAR(look.alpha, c.alpha, 1e-6f);
    }
}

// The scene's tilt follows pointer 0 a dt-th of the way each frame; a frame
// of a second or more (the start-up's, a stall) lands on the pointer, where
// the plain p dt + s (1 - dt) would overshoot it (3 p - 2 s for 3 s) and
// tip the scene upside down.
TEST(MainView, TheTiltFollowsThePointerWithoutOvershooting)
{
    struct Case {
        const char* name;
        float smooth;
        double p, dt;
        float wanted;
    };
    const Case cases[] = {
        {"a frame at 60 Hz", 0.0f, 0.6, 1.0 / 60.0, 0.01f},
        {"half a second", 0.2f, 0.6, 0.5, 0.4f},
        {"no time", 0.2f, 0.6, 0.0, 0.2f},
        {"exactly a second", 0.2f, -0.5, 1.0, -0.5f},
        {"the first frame after a slow start", 0.0f, 0.9, 3.0, 0.9f},
        {"after a suspend", -0.4f, 0.7, 3600.0, 0.7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(uv_pointer_follow(c.smooth, c.p, c.dt), c.wanted, 1e-6f);
    }
}

} // namespace
