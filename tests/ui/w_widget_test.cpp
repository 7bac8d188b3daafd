// The small widgets without a display: the dial mapping (directions, the
// guard at the top, the percent ring, the two sets of marks, the dead
// centre and input that gives no direction), the invisible button through
// whole frames (press and release mode, the radius that registers nothing,
// gamepad users, a quick click through the window procedure), and the popup projection (its frustum and eye, flat UI
// staying on pointer space, and degenerate aspects and eyes).
#include "tests/ui/w_test_ui.h"

#include "platform/k_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kTurn = 6.283185307f;
constexpr int32_t kUntouched = -7;
constexpr float kUntouchedPosition = -99.0f;

// ---- Dial mapping

struct DialCase {
    const char* name;
    float x, y, radius, previous;
    float value;
    int32_t code;      // kUntouched: not written
    float position[2]; // kUntouchedPosition: not written
};

// A point at the angle (turns clockwise from the top) and distance.
float at_x(float turns, float distance)
{
    return std::sin(turns * kTurn) * distance;
}
float at_y(float turns, float distance)
{
    return std::cos(turns * kTurn) * distance;
}

const float kCentreValue = 0.7f;

TEST(DialHit, MapsDirectionsRingAndMarks)
{
    const float m1x = at_x(1.0f / 24.0f, 0.1325f), m1y = at_y(1.0f / 24.0f, 0.1325f);
    const float m3x = at_x(3.0f / 24.0f, 0.1325f), m3y = at_y(3.0f / 24.0f, 0.1325f);
    const float s1x = at_x(1.0f / 16.0f, 0.1625f), s1y = at_y(1.0f / 16.0f, 0.1625f);
    const float s2x = at_x(2.0f / 16.0f, 0.1625f), s2y = at_y(2.0f / 16.0f, 0.1625f);
    const float r246x = at_x(0.246f, 0.1f), r246y = at_y(0.246f, 0.1f);
    const DialCase cases[] = {
        {"top", 0, 1, 1, 0, 0.0f, kUntouched, {0, 1}},
        {"right", 1, 0, 1, 0, 0.25f, kUntouched, {1, 0}},
        {"bottom", 0, -1, 1, 0, 0.5f, kUntouched, {0, -1}},
        {"left", -1, 0, 1, 0, 0.75f, kUntouched, {-1, 0}},
        {"right at radius 2", 2, 0, 2, 0, 0.25f, kUntouched, {1, 0}},
        {"from 0.9 just right of the top stays at 1", 0.01f, 1, 1, 0.9f, 1.0f, kUntouched,
         {0.01f, 1}},
        {"from 0.1 just left of the top stays at 0", -0.01f, 1, 1, 0.1f, 0.0f, kUntouched,
         {-0.01f, 1}},
        {"from 0.5 just right of the top", 0.01f, 1, 1, 0.5f, 0.0015915f, kUntouched, {0.01f, 1}},
        {"from 0.5 just left of the top", -0.01f, 1, 1, 0.5f, 0.9984085f, kUntouched,
         {-0.01f, 1}},
        {"ring below", 0, -0.1f, 1, 0, 0.5f, 50, {0, -0.1f}},
        {"ring below at radius 4", 0, -0.4f, 4, 0, 0.5f, 50, {0, -0.1f}},
        {"ring rounds to the nearest percent", r246x, r246y, 1, 0, 0.25f, 25, {r246x, r246y}},
        {"ring at the top from 0.9", 0.001f, 0.1f, 1, 0.9f, 1.0f, 100, {0.001f, 0.1f}},
        {"inside the ring", 0, -0.095f, 1, 0, 0.5f, kUntouched, {0, -0.095f}},
        {"outside the ring", 0, -0.105f, 1, 0, 0.5f, kUntouched, {0, -0.105f}},
        {"24-step mark 1", m1x, m1y, 1, 0, 1.0f / 24.0f, 101, {m1x, m1y}},
        {"near 24-step mark 1 snaps onto it", m1x + 0.006f, m1y - 0.006f, 1, 0, 1.0f / 24.0f,
         101, {m1x, m1y}},
        {"24-step mark 3 does not snap", m3x, m3y, 1, 0, 0.125f, kUntouched, {m3x, m3y}},
        {"16-step mark 1", s1x, s1y, 1, 0, 0.0625f, 125, {s1x, s1y}},
        {"16-step mark 2", s2x, s2y, 1, 0, 0.125f, 126, {s2x, s2y}},
        {"16-step mark 0 from 0.9", 0, 0.1625f, 1, 0.9f, 0.0f, 124, {0, 0.1625f}},
        {"16-step mark 1 at radius 2", 2 * s1x, 2 * s1y, 2, 0, 0.0625f, 125, {s1x, s1y}},
        {"just outside the centre", 0.051f, 0, 1, 0, 0.25f, kUntouched, {0.051f, 0}},
        {"inside the centre", 0.03f, 0.03f, 1, 0, kCentreValue, kUntouched,
         {kUntouchedPosition, kUntouchedPosition}},
        {"inside the centre at radius 10", 0.49f, 0, 10, 0, kCentreValue, kUntouched,
         {kUntouchedPosition, kUntouchedPosition}},
    };
    for (const DialCase& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t code = kUntouched;
        float position[2] = {kUntouchedPosition, kUntouchedPosition};
        float v = wenlow_widget_dial_hit(c.x, c.y, c.radius, &code, position, c.previous,
                                         kCentreValue);
        EXPECT_NEAR(v, c.value, 1e-6f);
        EXPECT_EQ(code, c.code);
        EXPECT_NEAR(position[0], c.position[0], 1e-6f);
        EXPECT_NEAR(position[1], c.position[1], 1e-6f);
        // Without outputs the value is the same.
        EXPECT_EQ(wenlow_widget_dial_hit(c.x, c.y, c.radius, nullptr, nullptr, c.previous,
                                         kCentreValue),
                  v);
    }
}

// A radius of 0 would divide the point by zero, NaN or infinite input would
// carry on into the value: each gives the centre value and writes nothing.
TEST(DialHit, InputWithoutDirectionGivesTheCentreValue)
{
    struct Case {
        const char* name;
        float x, y, radius;
    };
    const Case cases[] = {{"radius 0", 0.5f, 0.5f, 0.0f},      {"radius 0 at the centre", 0, 0, 0},
                          {"negative radius", 0.5f, 0, -1.0f}, {"radius NaN", 0.5f, 0, kNaN},
                          {"radius infinite", 0.5f, 0, kInf},  {"x NaN", kNaN, 0.5f, 1},
                          {"y NaN", 0.5f, kNaN, 1},            {"x infinite", kInf, 0, 1},
                          {"y infinite", 0, -kInf, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t code = kUntouched;
        float position[2] = {kUntouchedPosition, kUntouchedPosition};
        EXPECT_EQ(wenlow_widget_dial_hit(c.x, c.y, c.radius, &code, position, 0.3f, kCentreValue),
                  kCentreValue);
        EXPECT_EQ(code, kUntouched);
        EXPECT_EQ(position[0], kUntouchedPosition);
        EXPECT_EQ(position[1], kUntouchedPosition);
    }
    // A previous value that is not a number holds nothing at the top.
    EXPECT_NEAR(wenlow_widget_dial_hit(0.01f, 1, 1, nullptr, nullptr, kNaN, kCentreValue),
                0.0015915f, 1e-6f);
}

// ---- Invisible button

int ids[3]; // addresses serve as ids

class InvisibleButton : public testing::Test {
public:
    WTestStack stack;
    KestrunInputState* input = nullptr;
    void SetUp() override
    {
        w_test_input_reset();
        input = w_test_input();
        wenlow_element_init();
        for (uint32_t u = 0; u < WENLOW_USER_MAX; u++)
            wenlow_user_selections[u].id = nullptr;
    }
    void TearDown() override { w_test_input_reset(); }
    // One frame with the button at (0, 0): true when its event pass fired.
    // The draw pass starts as the frame update starts it, letting the next
    // event pass hit-test again, and registers a small circle in a corner
    // first, so that the list is this frame's even when the button
    // registers nothing.
    bool frame(float radius, bool press_mode, const void* id = &ids[0])
    {
        bool fired = false;
        w_test_frame([&](KestrunInputState* in) {
            if (in->mode == KestrunInputMode::draw) {
                w_element_pointers_updated_clear();
                const float corner[3] = {0.9f, 0.6f, 0.0f};
                wenlow_element_add_point(in, &ids[2], corner, 0.01f);
            }
            bool b = wenlow_widget_button_invisible(in, id, 0.0f, 0.0f, radius, press_mode);
            if (in->mode == KestrunInputMode::event)
                fired = b;
            else
                EXPECT_FALSE(b) << "outside the event pass";
        });
        return fired;
    }
    // Mouse to (x, y) with button 0 as given, then one frame.
    bool mouse(float x, float y, bool down, float radius, bool press_mode)
    {
        w_test_pointer(0, x, y);
        w_test_pointer_button(0, 0, down);
        return frame(radius, press_mode);
    }
};

TEST_F(InvisibleButton, PressModeFiresWhenButtonZeroGoesDownOverIt)
{
    EXPECT_FALSE(mouse(0.1f, 0.0f, false, 0.3f, true)); // registers the circle
    EXPECT_TRUE(mouse(0.1f, 0.0f, true, 0.3f, true));
    EXPECT_FALSE(mouse(0.1f, 0.0f, true, 0.3f, true)); // held
    EXPECT_FALSE(mouse(0.1f, 0.0f, false, 0.3f, true)); // released
    // Outside the circle.
    EXPECT_FALSE(mouse(0.5f, 0.0f, false, 0.3f, true));
    EXPECT_FALSE(mouse(0.5f, 0.0f, true, 0.3f, true));
}

TEST_F(InvisibleButton, ReleaseModeFiresOnlyNearThePressPoint)
{
    struct Case {
        const char* name;
        float press_x;
        float drag_x[2]; // where the pointer goes while held, then releases
        bool fired;
    };
    const Case cases[] = {
        {"release in place", 0.0f, {0.0f, 0.0f}, true},
        {"release 0.05 away", 0.0f, {0.05f, 0.05f}, true},
        {"release 0.1 away", 0.0f, {0.1f, 0.1f}, false},
        {"drag 0.15, release there", 0.0f, {0.15f, 0.15f}, false},
        {"drag 0.2 and back within 0.1", 0.0f, {0.2f, 0.05f}, true},
        // The press point counts, not the button's centre.
        {"press off centre, release farther out", 0.15f, {0.2f, 0.22f}, true},
        {"drag off the button and release", 0.0f, {0.5f, 0.5f}, false},
        // Close by, but the press went down beside the button.
        {"press beside it, release on it within 0.1", 0.35f, {0.28f, 0.28f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        EXPECT_FALSE(mouse(c.press_x, 0.0f, false, 0.3f, false));
        EXPECT_FALSE(mouse(c.press_x, 0.0f, true, 0.3f, false)); // a press does not fire
        EXPECT_FALSE(mouse(c.drag_x[0], 0.0f, true, 0.3f, false));
        EXPECT_FALSE(mouse(c.drag_x[1], 0.0f, true, 0.3f, false));
        EXPECT_EQ(mouse(c.drag_x[1], 0.0f, false, 0.3f, false), c.fired);
        EXPECT_FALSE(mouse(c.drag_x[1], 0.0f, false, 0.3f, false)); // once
    }
    // Pressed elsewhere and released over the button: it never had the press.
    SetUp();
    EXPECT_FALSE(mouse(0.6f, 0.0f, false, 0.3f, false));
    EXPECT_FALSE(mouse(0.6f, 0.0f, true, 0.3f, false));
    EXPECT_FALSE(mouse(0.0f, 0.0f, true, 0.3f, false));
    EXPECT_FALSE(mouse(0.0f, 0.0f, false, 0.3f, false));
}

TEST_F(InvisibleButton, TinyRadiusRegistersNothingButFaceAStillPresses)
{
    const uint32_t face_a = kestrun_button_code(KestrunEntry::face_a);
    // Just above the limit the circle is there (a pointer on its centre).
    EXPECT_FALSE(mouse(0.0f, 0.0f, false, 2e-5f, true));
    EXPECT_TRUE(mouse(0.0f, 0.0f, true, 2e-5f, true));
    SetUp();
    EXPECT_FALSE(mouse(0.0f, 0.0f, false, 1e-5f, true));
    EXPECT_FALSE(mouse(0.0f, 0.0f, true, 1e-5f, true));
    EXPECT_EQ(wenlow_pointer_states[0].hover, nullptr);

    input->user_count = 2;
    wenlow_user_selections[1].id = &ids[0];
    struct Case {
        const char* name;
        uint32_t user;
        bool down;
        bool fired;
    };
    const Case cases[] = {{"Face A of the user who selected it", 1, true, true},
                          {"Face A let go", 1, false, false},
                          {"Face A of another user", 0, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool press_mode : {true, false}) {
            w_test_event(face_a, c.down, c.user);
            EXPECT_EQ(frame(0.0f, press_mode), c.fired);
            EXPECT_FALSE(frame(0.0f, press_mode)); // the event is gone
        }
    }
}

// A click or tap whose press and release both come through the window
// procedure between two frames, as a quick click meets a slow frame: the
// button sees the press in the next frame and fires on the release in the
// frame after.
TEST_F(InvisibleButton, QuickClickThroughTheWindowProcedureFires)
{
    const KWindowState window = k_window;
    SDL_Event size = {};
    size.type = SDL_WINDOWEVENT;
    size.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    size.window.data1 = W_TEST_WIDTH;
    size.window.data2 = W_TEST_HEIGHT;
    k_window.window = nullptr;
    k_event_handle(&size);
    struct Case {
        const char* name;
        Uint32 down, up;
    };
    const Case cases[] = {{"mouse", SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP},
                          {"touch", SDL_FINGERDOWN, SDL_FINGERUP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        EXPECT_FALSE(frame(0.3f, false)); // registers the circle under the mouse
        for (Uint32 type : {c.down, c.up}) {
            SDL_Event e = {};
            e.type = type;
            if (type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP) {
                e.button.button = SDL_BUTTON_LEFT;
                e.button.x = W_TEST_WIDTH / 2; // pointer (0, 0): the button's centre
                e.button.y = W_TEST_HEIGHT / 2;
            } else {
                e.tfinger.fingerId = 3;
                e.tfinger.x = 0.5f;
                e.tfinger.y = 0.5f;
            }
            k_event_handle(&e);
        }
        EXPECT_FALSE(frame(0.3f, false)); // the press
        EXPECT_TRUE(frame(0.3f, false));  // the release: a click
        EXPECT_FALSE(frame(0.3f, false));
    }
    k_window = window;
}

// The selection table holds 256 users: later users select nothing, however
// many users the input counts (the sanitizer build sees any read beyond).
TEST_F(InvisibleButton, UsersBeyondTheTableSelectNothing)
{
    const uint32_t face_a = kestrun_button_code(KestrunEntry::face_a);
    input->user_count = WENLOW_USER_MAX + 44;
    wenlow_user_selections[WENLOW_USER_MAX - 1].id = &ids[1];
    w_test_event(face_a, true, WENLOW_USER_MAX + 10);
    EXPECT_FALSE(frame(0.0f, true, &ids[1]));
    w_test_event(face_a, true, WENLOW_USER_MAX - 1);
    EXPECT_TRUE(frame(0.0f, true, &ids[1]));
}

// No id and no radius: a press where no element lies.
TEST_F(InvisibleButton, NullIdIsAPressOnEmptySpace)
{
    const float elsewhere[3] = {0.5f, 0.0f, 0.0f};
    auto run = [&](float x) {
        w_test_pointer(0, x, 0.0f);
        w_test_pointer_button(0, 0, false);
        w_test_frame([&](KestrunInputState* in) {
            if (in->mode == KestrunInputMode::draw) {
                w_element_pointers_updated_clear();
                wenlow_element_add_point(in, &ids[2], elsewhere, 0.2f);
            }
        });
        w_test_pointer_button(0, 0, true);
        bool fired = false;
        w_test_frame([&](KestrunInputState* in) {
            if (in->mode == KestrunInputMode::draw)
                wenlow_element_add_point(in, &ids[2], elsewhere, 0.2f);
            bool b = wenlow_widget_button_invisible(in, nullptr, 0.0f, 0.0f, 0.0f, true);
            if (in->mode == KestrunInputMode::event)
                fired = b;
        });
        return fired;
    };
    EXPECT_TRUE(run(-0.5f));
    SetUp();
    EXPECT_FALSE(run(0.5f)); // over the other element
}

// ---- Popup projection

// Where a model point lands on screen through the stack's matrices, as GL
// draws it: pointer space (x, y) and the normalised depth.
void clip(const DravelMatrixStack& s, const float* p, float* out)
{
    const float* m = s.model_view[s.depth];
    float e[4];
    for (int k = 0; k < 4; k++)
        e[k] = m[k] * p[0] + m[4 + k] * p[1] + m[8 + k] * p[2] + m[12 + k];
    float c[4];
    for (int k = 0; k < 4; k++)
        c[k] = s.projection[k] * e[0] + s.projection[4 + k] * e[1] + s.projection[8 + k] * e[2] +
               s.projection[12 + k] * e[3];
    out[0] = c[0] / c[3];
    out[1] = c[1] / c[3] * s.aspect;
    out[2] = c[2] / c[3];
    out[3] = c[3];
}

// z = 0 lands on pointer space, in front of the near plane and before the
// far one; every number of the stack is finite.
void expect_usable(const DravelMatrixStack& s)
{
    for (float v : s.projection)
        EXPECT_TRUE(std::isfinite(v));
    for (float v : s.model_view[0])
        EXPECT_TRUE(std::isfinite(v));
    for (float v : s.screen)
        EXPECT_TRUE(std::isfinite(v));
    const float points[3][3] = {{0, 0, 0}, {0.5f, 0.3f, 0}, {-0.9f, -0.6f, 0}};
    for (const float* p : points) {
        float out[4];
        clip(s, p, out);
        EXPECT_NEAR(out[0], p[0], 1e-4f);
        EXPECT_NEAR(out[1], p[1], 1e-4f);
        EXPECT_GT(out[2], -1.0f);
        EXPECT_LT(out[2], 1.0f);
        EXPECT_GT(out[3], 0.0f);
    }
}

class PopupProjection : public testing::Test {
public:
    DravelMatrixStack caller = {};
    DravelMatrixStack popup = {};
    DravelMatrixStack* before = nullptr;
    float vantage[3] = {};
    void SetUp() override
    {
        before = d_current_matrix_stack;
        w_test_stack(&caller);
        d_current_matrix_stack = &caller;
        k_draw_target = {};
    }
    void TearDown() override
    {
        d_current_matrix_stack = before;
        k_draw_target = {};
    }
    // The eye a plug-in's draw target gives (it replaces the caller's).
    void eye(float x, float y, float z)
    {
        vantage[0] = x;
        vantage[1] = y;
        vantage[2] = z;
        k_draw_target.vantage = vantage;
        k_draw_target.fixed = false;
    }
};

TEST_F(PopupProjection, WithoutViewProviderLooksFromOneInFront)
{
    const float a = float(W_TEST_HEIGHT) / float(W_TEST_WIDTH);
    wenlow_widget_popup_projection(&popup);
    EXPECT_EQ(d_current_matrix_stack, &popup);
    DravelMatrixStack expected = {};
    d_matrix_reset(&expected);
    d_matrix_frustum(&expected, -0.01f, 0.01f, -0.01f * a, 0.01f * a, 0.01f, 100.0f);
    d_matrix_translate(&expected, 0.0f, 0.0f, -1.0f);
    for (int k = 0; k < 16; k++) {
        EXPECT_FLOAT_EQ(popup.projection[k], expected.projection[k]) << k;
        EXPECT_FLOAT_EQ(popup.model_view[0][k], expected.model_view[0][k]) << k;
    }
    EXPECT_EQ(popup.depth, 0u);
    EXPECT_FLOAT_EQ(popup.aspect, a);
    expect_usable(popup);
    // The registry's projection agrees: flat UI stays where it was, and
    // content in front of the screen grows away from the centre.
    float out[3];
    d_matrix_project(&popup, out, 0.5f, 0.3f, 0.0f);
    EXPECT_NEAR(out[0], 0.5f, 1e-5f);
    EXPECT_NEAR(out[1], 0.3f, 1e-5f);
    EXPECT_NEAR(out[2], -1.0f, 1e-6f);
    d_matrix_project(&popup, out, 0.25f, 0.1f, 0.5f);
    EXPECT_NEAR(out[0], 0.5f, 1e-5f);
    EXPECT_NEAR(out[1], 0.2f, 1e-5f);
}

TEST_F(PopupProjection, MovedEyeKeepsTheScreenPlane)
{
    eye(0.3f, -0.2f, 2.0f);
    wenlow_widget_popup_projection(&popup);
    const float* m = popup.model_view[0];
    EXPECT_FLOAT_EQ(m[12], -0.3f);
    EXPECT_FLOAT_EQ(m[13], 0.2f);
    EXPECT_FLOAT_EQ(m[14], -2.0f);
    expect_usable(popup);
    // Off the plane the view changes with the eye: a point in front of the
    // screen shifts away from the eye's side.
    const float p[3] = {0.0f, 0.0f, 0.5f};
    float out[4];
    clip(popup, p, out);
    EXPECT_LT(out[0], -0.01f);
    EXPECT_GT(out[1], 0.01f);
}

// The null stack means the current one, which stays current.
TEST_F(PopupProjection, NullStackMeansTheCurrentOne)
{
    wenlow_widget_popup_projection(nullptr);
    EXPECT_EQ(d_current_matrix_stack, &caller);
    EXPECT_FLOAT_EQ(caller.model_view[0][14], -1.0f);
    expect_usable(caller);
    d_current_matrix_stack = nullptr;
    wenlow_widget_popup_projection(nullptr); // nothing to work on
    EXPECT_EQ(d_current_matrix_stack, nullptr);
}

// Degenerate aspects keep a finite frustum whose plane z = 0 still lies on
// pointer space: the aspect falls back to the draw target's, else to 1.
TEST_F(PopupProjection, DegenerateAspectFallsBack)
{
    const float a = float(W_TEST_HEIGHT) / float(W_TEST_WIDTH);
    struct Case {
        const char* name;
        float aspect;
        uint32_t target_width, target_height;
        float used_aspect;
    };
    const Case cases[] = {
        {"aspect 0, no target size", 0.0f, 0, 0, 1.0f},
        {"aspect 0, target 320 x 240", 0.0f, 320, 240, 0.75f},
        {"aspect NaN", kNaN, 0, 0, 1.0f},
        {"aspect negative", -a, 0, 0, 1.0f},
        {"aspect infinite", kInf, 0, 0, 1.0f},
        // Positive, but the frustum's height vanishes in single precision.
        {"aspect 1e-45", 1e-45f, 0, 0, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k_draw_target = {};
        k_draw_target.width = c.target_width;
        k_draw_target.height = c.target_height;
        w_test_stack(&caller);
        caller.aspect = c.aspect;
        d_current_matrix_stack = &caller;
        popup = {};
        wenlow_widget_popup_projection(&popup);
        EXPECT_FLOAT_EQ(popup.aspect, c.used_aspect);
        EXPECT_FLOAT_EQ(popup.model_view[0][14], -1.0f);
        expect_usable(popup);
    }
}

// A plug-in's eye is used wherever it gives a frustum, near or far, off to
// the side or close to the screen. Only an eye whose frustum would divide
// by zero or have no inside falls back to the default one: on or behind
// the screen plane (the near plane, 0.01 of its distance, at or behind the
// eye), so far that the near plane reaches the far one (100), so far to the
// side that the frustum's width vanishes in single precision, or not a
// number.
TEST_F(PopupProjection, EyesAreKeptUnlessTheyGiveNoFrustum)
{
    const float a = float(W_TEST_HEIGHT) / float(W_TEST_WIDTH);
    struct Case {
        const char* name;
        float eye[3];
        bool kept;  // else the default eye (0, 0, 1)
        bool sees_plane; // the plane z = 0 lies within the far plane
    };
    const Case cases[] = {
        {"beside and behind", {0.3f, -0.2f, 2.0f}, true, true},
        {"far to the side", {25.0f, -40.0f, 1.0f}, true, true},
        {"further to the side", {1e6f, 0.0f, 1.0f}, true, false},
        {"close to the screen", {0.1f, 0.0f, 0.0005f}, true, true},
        {"closer still", {0.0f, 0.0f, 1e-30f}, true, true},
        {"within the far plane", {0.0f, 0.0f, 80.0f}, true, true},
        {"beyond the far plane", {0.0f, 0.0f, 9999.0f}, true, false},
        {"on the screen plane", {0.2f, 0.1f, 0.0f}, false, true},
        {"behind the screen", {0.0f, 0.0f, -1.0f}, false, true},
        {"near plane underflows to 0", {0.0f, 0.0f, 1e-45f}, false, true},
        {"near plane on the far plane", {0.0f, 0.0f, 10000.0f}, false, true},
        {"near plane beyond the far plane", {0.0f, 0.0f, 1e6f}, false, true},
        {"no width left", {1e9f, 0.0f, 1.0f}, false, true},
        {"no height left", {0.0f, -1e9f, 1.0f}, false, true},
        {"x NaN", {kNaN, 0.0f, 2.0f}, false, true},
        {"z infinite", {0.0f, 0.0f, kInf}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        eye(c.eye[0], c.eye[1], c.eye[2]);
        w_test_stack(&caller);
        d_current_matrix_stack = &caller;
        popup = {};
        wenlow_widget_popup_projection(&popup);
        const float used[3] = {c.kept ? c.eye[0] : 0.0f, c.kept ? c.eye[1] : 0.0f,
                               c.kept ? c.eye[2] : 1.0f};
        const float* m = popup.model_view[0];
        for (int k = 0; k < 3; k++)
            EXPECT_FLOAT_EQ(m[12 + k], -used[k]) << k;
        for (float v : popup.projection)
            EXPECT_TRUE(std::isfinite(v));
        for (float v : popup.screen)
            EXPECT_TRUE(std::isfinite(v));
        // In front of the eye: the near plane's depth maps to -1 < 1.
        EXPECT_GT(popup.projection[0], 0.0f);
        EXPECT_GT(popup.projection[5], 0.0f);
        EXPECT_LT(popup.projection[10], 0.0f);
        if (c.sees_plane) {
            EXPECT_NEAR(popup.aspect, a, 1e-5f);
            expect_usable(popup);
        }
    }
}

} // namespace
