// The orbit view camera: the look-at and its convention, the operations,
// the spin with inertia and its pitch limit, the mouse, Alt and touch
// navigation, the eased and fast moves and the steady modes, and input
// that must never leave a number that is not finite behind. Every test
// drives the default camera through the input record alone (no display).
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

// A quiet NaN, used as input that must never reach the camera's numbers.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kHalfPi = 1.57079632679f;
// Only its address matters: the rectangles registered in elements() are keyed by it, so each draw
// pass replaces the same element instead of adding another.
int element_id; // the address serves as the element's id

// Every test works on the one default camera; each case starts with wenlow_view_init() so no state
// carries over between cases.
WenlowViewCamera& camera()
{
    return wenlow_view_camera;
}

// The view matrix applied to a world point.
void transform(const WenlowViewCamera& c, const float* p, float* out)
{
    // The matrix is read column-major: element 4 * column + row, with the translation in elements
    // 12 to 14. Only the first three rows are computed because the bottom row is checked
    // separately to be (0, 0, 0, 1).
    for (int r = 0; r < 3; r++)
        out[r] = c.view_matrix[r] * p[0] + c.view_matrix[4 + r] * p[1] +
                 c.view_matrix[8 + r] * p[2] + c.view_matrix[12 + r];
}

// Everything the camera shows is finite, the axes are orthonormal, the
// bottom row is (0, 0, 0, 1) and the distance is what the points say.
void expect_sound(const WenlowViewCamera& c)
{
    // The matrix is checked first: a single NaN here would make every later check meaningless.
    for (int i = 0; i < 16; i++)
        ASSERT_TRUE(std::isfinite(c.view_matrix[i])) << "element " << i;
    for (int k = 0; k < 3; k++) {
        ASSERT_TRUE(std::isfinite(c.target[k]));
        ASSERT_TRUE(std::isfinite(c.position[k]));
    }
    ASSERT_TRUE(std::isfinite(c.distance));
    // The 1% slack lets a distance clamped at either limit pass despite float rounding in the
    // recomputed position.
    EXPECT_GE(c.distance, W_VIEW_DISTANCE_MIN * 0.99f);
    EXPECT_LE(c.distance, W_VIEW_DISTANCE_MAX * 1.01f);
    // The dot products run over the rows of the 3 by 3 part, since element 4k + a is row a of
    // column k. The rows must be orthonormal, so the view has no scale, shear or mirror.
    for (int a = 0; a < 3; a++) {
        for (int b = 0; b < 3; b++) {
            float dot = 0.0f;
            for (int k = 0; k < 3; k++)
                dot += c.view_matrix[4 * k + a] * c.view_matrix[4 * k + b];
            EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5f) << "axes " << a << ", " << b;
        }
    }
    // Elements 3, 7, 11 and 15 form the bottom row in column-major order.
    EXPECT_EQ(c.view_matrix[3], 0.0f);
    EXPECT_EQ(c.view_matrix[7], 0.0f);
    EXPECT_EQ(c.view_matrix[11], 0.0f);
    EXPECT_EQ(c.view_matrix[15], 1.0f);
    // The distance is recomputed in double from position minus target, so float rounding in the
    // check itself does not mask a small drift. The tolerance is relative to the distance.
    double v[3];
    for (int k = 0; k < 3; k++)
        v[k] = double(c.position[k]) - c.target[k];
    EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), c.distance,
                c.distance * 1e-5);
}

void expect_vec(const float* v, float x, float y, float z, float tolerance = 1e-5f)
{
    EXPECT_NEAR(v[0], x, tolerance);
    EXPECT_NEAR(v[1], y, tolerance);
    EXPECT_NEAR(v[2], z, tolerance);
}

// Yaw and pitch of the view point about the target, as the view shows it.
float view_yaw(const WenlowViewCamera& c)
{
    // The yaw is measured in the x-z plane. The start view has position (0, 0, -1) and target at
    // the origin, so view_yaw starts at atan2(-1, 0) = -pi/2.
    return std::atan2(c.position[2] - c.target[2], c.position[0] - c.target[0]);
}

float view_pitch(const WenlowViewCamera& c)
{
    // Dividing by the stored distance means a distance that has drifted from the real one makes
    // the asin input leave [-1, 1] and yield NaN.
    return std::asin((c.position[1] - c.target[1]) / c.distance);
}

class ViewCamera : public testing::Test {
public:
    // Set in SetUp to the shared test input record that every navigation call reads.
    KestrunInputState* input = nullptr;
    // The frame time the fixture's update() uses by default; tests multiply speeds by it to turn
    // them into per-frame steps.
    float dt = float(W_TEST_DT);

    void SetUp() override
    {
        // The order matters. The input is reset before the elements and the view are initialised,
        // and the navigation state is cleared after init so that no drag, touch or modifier record
        // survives from an earlier test.
        w_test_input_reset();
        input = w_test_input();
        wenlow_element_init();
        wenlow_view_init();
        w_view_navigation_reset();
        // It leaves a single rectangle away from the origin, so the next event pass finds no
        // element under the pointer.
        elements(false); // no element left from another test under a pointer
        input->mode = KestrunInputMode::event;
    }
    void TearDown() override
    {
        // delta_time and user_count are restored because some tests change them, for instance to
        // zero delta time or to 1000 users, and the input record is shared by every test.
        w_view_navigation_reset();
        input->delta_time = W_TEST_DT;
        input->user_count = 1;
    }

    // The buttons of a pointer now and at the end of the last frame (bit j
    // for button j), and its movement.
    void pointer_set(uint32_t slot, uint32_t now, uint32_t before, float dx, float dy)
    {
        // Bit j of `now` and `before` sets button j. In the tables, 1 is the left, 2 the right and
        // 4 the middle button, as the case names use them. For example, now 2 with before 0 means
        // the right button went down this frame.
        KestrunPointer& p = input->pointers[slot];
        for (uint32_t j = 0; j < KESTRUN_POINTER_BUTTONS; j++) {
            p.button[j] = ((now >> j) & 1) != 0;
            p.last_button[j] = ((before >> j) & 1) != 0;
        }
        p.delta_x = dx;
        p.delta_y = dy;
    }
    // A new draw pass that registers one rectangle, under the pointer at
    // the origin or away from it, so the next event pass picks again.
    void elements(bool under_pointer)
    {
        WTestStack stack;
        // Bumping the frame number and running a draw pass makes the element registration new. The
        // mode is set back to event so that the navigation calls that follow see an event pass.
        input->frame_number++;
        input->mode = KestrunInputMode::draw;
        if (under_pointer)
            wenlow_element_add_rect(input, &element_id, 0, -0.2f, -0.2f, 0.4f, 0.4f);
        else
            wenlow_element_add_rect(input, &element_id, 0, 0.7f, 0.5f, 0.1f, 0.1f);
        input->mode = KestrunInputMode::event;
    }
    // The main pass of the frame.
    void update() { wenlow_view_update(nullptr, float(input->delta_time)); }
    // A move of the default camera from the view after init to a goal.
    void move_start(WenlowViewMode mode, WenlowViewCurve curve, float speed)
    {
        WenlowViewCamera& c = camera();
        const float goal_target[3] = {2.0f, 0.0f, 0.0f};
        const float goal_position[3] = {2.0f, 0.0f, -3.0f};
        memcpy(c.goal_target, goal_target, sizeof(goal_target));
        memcpy(c.goal_position, goal_position, sizeof(goal_position));
        // move_speed, curve and mode are written directly, and progress is reset to 0, so the next
        // update starts from the start of the move.
        c.move_speed = speed;
        c.curve = curve;
        c.progress = 0.0f;
        c.mode = mode;
    }
    // How far along the move from the start view (target (0, 0, 0),
    // position (0, 0, -1)) to the goal the camera stands; the target and
    // the position must agree.
    float move_fraction()
    {
        const WenlowViewCamera& c = camera();
        // With goal target (2, 0, 0) and goal position (2, 0, -3), a fraction f puts the target at
        // x = 2f and the position at (2f, 0, -1 - 2f). For example, f = 0.5 gives target x 1 and
        // position z -2.
        float f = c.target[0] / 2.0f;
        EXPECT_NEAR(c.position[0], 2.0f * f, 1e-5f);
        EXPECT_NEAR(c.position[2], -1.0f - 2.0f * f, 1e-5f);
        return f;
    }
};

TEST_F(ViewCamera, InitIsATranslationAndStaysStill)
{
    const WenlowViewCamera& c = camera();
    for (int i = 0; i < 16; i++) {
        // Indices 0, 5, 10 and 15 are the diagonal. Index 14, the z translation, is -1 because the
        // view point sits at z = -1.
        float expected = (i % 5 == 0) ? 1.0f : 0.0f; // the diagonal
        if (i == 14)
            expected = -1.0f;
        EXPECT_EQ(c.view_matrix[i], expected) << "element " << i;
    }
    EXPECT_EQ(c.distance, 1.0f);
    EXPECT_EQ(c.mode, WenlowViewMode::idle);
    EXPECT_EQ(c.move_speed, 1.0f);
    EXPECT_EQ(c.curve, WenlowViewCurve::smooth);
    EXPECT_FALSE(c.inertia);
    // The whole struct is compared byte for byte, so an idle update that only rewrites a value
    // with an equal one still passes, but any drift fails.
    WenlowViewCamera before = c;
    for (int i = 0; i < 3; i++)
        update();
    EXPECT_EQ(memcmp(&before, &c, sizeof(before)), 0);
}

// The eye sits at -position and looks at -target, distance ahead: the view
// matrix takes -position to the origin and -target to (0, 0, -distance).
TEST_F(ViewCamera, LookAtTable)
{
    struct Case {
        const char* name;
        float target[3];
        float position[3];
        const float* up;
        float distance;
    };
    // The up vector (1, 1, 0) is not at right angles to the viewing direction along z, so the x
    // axis must still come out across it.
    static const float tilted_up[3] = {1.0f, 1.0f, 0.0f};
    const Case cases[] = {
        {"along z", {1, 2, 3}, {1, 2, -2}, nullptr, 5.0f},
        {"oblique", {0.5f, -1, 2}, {-1, 1, 0}, nullptr, std::sqrt(2.25f + 4.0f + 4.0f)},
        {"tilted up vector", {0, 0, 0}, {0, 0, 2}, tilted_up, 2.0f},
        {"looking along the up vector", {0, 0, 0}, {0, -3, 0}, nullptr, 3.0f},
        {"view point on the target", {1, 1, 1}, {1, 1, 1}, nullptr, W_VIEW_DISTANCE_MIN},
        {"view point nearly on the target", {1, 1, 1}, {1, 1, 0.99999f}, nullptr,
         W_VIEW_DISTANCE_MIN},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        wenlow_view_init();
        wenlow_view_set(nullptr, k.target, k.position, k.up);
        const WenlowViewCamera& c = camera();
        expect_sound(c);
        // Relative tolerance 1e-3, so the nearly-on-target case at the minimum distance still
        // passes.
        EXPECT_NEAR(c.distance, k.distance, k.distance * 1e-3f);
        float eye[3] = {-c.position[0], -c.position[1], -c.position[2]};
        float orbit[3] = {-c.target[0], -c.target[1], -c.target[2]};
        float out[3];
        transform(c, eye, out);
        expect_vec(out, 0, 0, 0);
        transform(c, orbit, out);
        expect_vec(out, 0, 0, -c.distance);
        // The x axis lies across the up vector given.
        if (k.up != nullptr) {
            // Only the x and y parts are summed because every up vector given in the table has z =
            // 0.
            EXPECT_NEAR(c.view_matrix[0] * k.up[0] + c.view_matrix[4] * k.up[1], 0.0f, 1e-6f);
        }
    }
}

TEST_F(ViewCamera, NonFiniteLookAtLeavesTheCamera)
{
    const float good[3] = {0, 0, 0};
    const float bad[3] = {kNaN, 0, 0};
    const float infinite[3] = {0, std::numeric_limits<float>::infinity(), 0};
    // A NaN or infinite target or position, or a null target, must leave every byte of the camera
    // as it was.
    WenlowViewCamera before = camera();
    wenlow_view_set(nullptr, bad, good, nullptr);
    wenlow_view_set(nullptr, good, infinite, nullptr);
    wenlow_view_set(nullptr, nullptr, good, nullptr);
    EXPECT_EQ(memcmp(&before, &camera(), sizeof(before)), 0);
    // An up vector that is no vector gives way like a parallel one.
    const float position[3] = {0, 0, -2};
    // A NaN up vector still gives a sound camera at distance 2, like the case looking along the up
    // vector.
    wenlow_view_set(nullptr, good, position, bad);
    expect_sound(camera());
    EXPECT_EQ(camera().distance, 2.0f);
}

TEST_F(ViewCamera, PanDistanceAndAngles)
{
    WenlowViewCamera& c = camera();
    // Panning by (0.5, 0.25) moves target and position by (-0.5, -0.25) together, so the distance
    // stays exactly 1.
    wenlow_view_pan(nullptr, 0.5f, 0.25f);
    expect_vec(c.target, -0.5f, -0.25f, 0.0f);
    expect_vec(c.position, -0.5f, -0.25f, -1.0f);
    EXPECT_EQ(c.distance, 1.0f);

    wenlow_view_init();
    // Only the position moves along the view direction; the mode stays idle, so no animation is
    // started.
    wenlow_view_distance_set(nullptr, 2.5f);
    expect_vec(c.position, 0, 0, -2.5f);
    EXPECT_FLOAT_EQ(c.distance, 2.5f);
    EXPECT_EQ(c.mode, WenlowViewMode::idle);

    wenlow_view_angles_set(nullptr, 0.3f, 0.2f);
    // Yaw 0.3 and pitch 0.2 at distance 2.5 put the view point at (cos 0.3 cos 0.2, sin 0.2, sin
    // 0.3 cos 0.2) times 2.5 from the target.
    expect_vec(c.position, std::cos(0.3f) * std::cos(0.2f) * 2.5f, std::sin(0.2f) * 2.5f,
               std::sin(0.3f) * std::cos(0.2f) * 2.5f);
    expect_sound(c);

    // The orbit step keeps the distance and, for a small step, turns by
    // about 5 a / distance.
    wenlow_view_init();
    wenlow_view_distance_set(nullptr, 2.0f);
    // Rotating by 0.002 at distance 2 turns the yaw by about 5 × 0.002 / 2 = 0.005, in the
    // negative direction as measured by view_yaw.
    wenlow_view_rotate(nullptr, 0.002f, 0.0f);
    EXPECT_NEAR(c.distance, 2.0f, 1e-5f);
    EXPECT_NEAR(view_yaw(c) + kHalfPi, -0.005f, 1e-5f);
    expect_sound(c);
}

TEST_F(ViewCamera, DistanceIsClampedNeverMirrored)
{
    struct Case {
        const char* name;
        float distance;
        float expected;
    };
    // A NaN distance is expected to leave the distance at 1, the value after init, while every
    // other value is clamped into range.
    const Case cases[] = {
        {"zero", 0.0f, W_VIEW_DISTANCE_MIN},
        {"negative", -3.0f, W_VIEW_DISTANCE_MIN},
        {"huge", 1e30f, W_VIEW_DISTANCE_MAX},
        {"infinite", std::numeric_limits<float>::infinity(), W_VIEW_DISTANCE_MAX},
        {"not a number", kNaN, 1.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        wenlow_view_init();
        wenlow_view_distance_set(nullptr, k.distance);
        expect_sound(camera());
        EXPECT_NEAR(camera().distance, k.expected, k.expected * 1e-5f);
        // The view point stays on its side of the target.
        EXPECT_LT(camera().position[2], camera().target[2]);
        // Element 10 staying at 1 shows the z axis was not flipped by a negative or zero distance.
        EXPECT_EQ(camera().view_matrix[10], 1.0f);
    }
}

TEST_F(ViewCamera, RightDragTurnsByItsDeltaAndInertiaKeepsSpinning)
{
    struct Case {
        bool inertia;
        float yaw_after_release; // the turn beyond the drag's own
    };
    // With inertia the spin goes on by the last frame's 0.05 on every update after release;
    // without inertia it stops at once.
    const Case cases[] = {{false, 0.0f}, {true, 0.05f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.inertia ? "inertia" : "no inertia");
        wenlow_view_init();
        w_view_navigation_reset();
        WenlowViewCamera& c = camera();
        c.inertia = k.inertia;
        const float yaw0 = view_yaw(c);
        const float pitch0 = view_pitch(c);
        // The frame the right button goes down and the pointer moves.
        pointer_set(0, 2, 0, 0.05f, -0.03f);
        EXPECT_TRUE(wenlow_view_mouse_navigate(input));
        EXPECT_EQ(c.mode, WenlowViewMode::spin);
        // The yaw and pitch are checked twice: the stored angles and the angles seen in the
        // resulting view must agree.
        update();
        EXPECT_NEAR(c.yaw - yaw0, 0.05f, 1e-6f);
        EXPECT_NEAR(c.pitch - pitch0, -0.03f, 1e-6f);
        EXPECT_NEAR(view_yaw(c) - yaw0, 0.05f, 1e-5f);
        EXPECT_NEAR(view_pitch(c) - pitch0, -0.03f, 1e-5f);
        EXPECT_NEAR(c.distance, 1.0f, 1e-6f);
        // Released while moving: the view spins on only with inertia.
        pointer_set(0, 0, 2, 0.05f, -0.03f);
        EXPECT_FALSE(wenlow_view_mouse_navigate(input));
        update();
        EXPECT_NEAR(c.yaw - yaw0, 0.05f + k.yaw_after_release, 1e-5f);
        update();
        EXPECT_NEAR(c.yaw - yaw0, 0.05f + 2 * k.yaw_after_release, 1e-5f);
        expect_sound(c);
    }
}

TEST_F(ViewCamera, PitchStopsAtItsLimitAndBouncesWithInertia)
{
    struct Case {
        const char* name;
        bool inertia;
        float dy;                // the drag's pitch, one frame
        float pitches[3];        // after each update
        float pitch_speed_after; // times dt
    };
    const float limit = W_VIEW_PITCH_LIMIT;
    // Each case is a single drag start with pitch step dy, followed by three updates. With inertia
    // the pitch overshoots to the limit and its speed reverses, so the third update is limit - 1
    // and the speed per frame is -1 (or +1 at the bottom). Without inertia, a step of 2 clamps at
    // the limit and the speed is left at 0.
    const Case cases[] = {
        {"bounce at the top", true, 1.0f, {1.0f, limit, limit - 1.0f}, -1.0f},
        {"bounce at the bottom", true, -1.0f, {-1.0f, -limit, -limit + 1.0f}, 1.0f},
        {"stop without inertia", false, 2.0f, {limit, limit, limit}, 0.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        wenlow_view_init();
        WenlowViewCamera& c = camera();
        c.inertia = k.inertia;
        // This starts a drag without any pointer, giving the spin its per-frame step directly.
        wenlow_view_drag_start(nullptr, input, 0.0f, k.dy);
        for (int i = 0; i < 3; i++) {
            update();
            EXPECT_NEAR(c.pitch, k.pitches[i], 1e-5f) << "update " << i;
            expect_sound(c);
        }
        EXPECT_NEAR(c.pitch_speed * dt, k.pitch_speed_after, 1e-5f);
        // At the limit the view stays short of the pole.
        EXPECT_LE(std::fabs(view_pitch(c)), limit + 1e-4f);
    }
}

TEST_F(ViewCamera, MouseNavigationTable)
{
    struct Frame {
        uint32_t buttons; // bit j: button j down
        float dx, dy;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        bool used; // by the last frame
        WenlowViewMode mode;
        float distance;
        float target_x;
    };
    // Each case's frames are applied in order, each frame's buttons becoming the next frame's last
    // buttons; the fields after the frames are what the last frame must give. With a movement of
    // (0.05, 0.05), a left zoom multiplies the distance by 1.2 per frame: 1.2 after one frame,
    // 1.44 after two.
    const Case cases[] = {
        {"right press alone spins", {{2, 0.1f, 0}}, true, WenlowViewMode::spin, 1, 0},
        {"right pressed while left is held", {{1, 0, 0}, {3, 0.1f, 0}}, false,
         WenlowViewMode::idle, 1, 0},
        {"a refused press stays refused while held", {{1, 0, 0}, {3, 0, 0}, {2, 0.1f, 0}}, false,
         WenlowViewMode::idle, 1, 0},
        {"left pressed during a right drag zooms", {{2, 0, 0}, {3, 0.05f, 0.05f}}, true,
         WenlowViewMode::spin, 1.2f, 0},
        {"left held on zooms each frame", {{2, 0, 0}, {3, 0.05f, 0.05f}, {3, 0.05f, 0.05f}}, true,
         WenlowViewMode::spin, 1.44f, 0},
        {"middle during a right drag pans and stays", {{2, 0, 0}, {6, 0.1f, 0}}, true,
         WenlowViewMode::pan, 1, 0.1f},
        {"release ends the drag", {{2, 0, 0}, {0, 0.1f, 0}}, false, WenlowViewMode::spin, 1, 0},
        {"left alone does nothing", {{1, 0.1f, 0.1f}}, false, WenlowViewMode::idle, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        wenlow_view_init();
        w_view_navigation_reset();
        uint32_t before = 0;
        bool used = false;
        for (const Frame& f : k.frames) {
            // Navigation is first tried in the event pass, then repeated in the main pass, where
            // it must report false. The camera only updates once per frame.
            input->mode = KestrunInputMode::event;
            pointer_set(0, f.buttons, before, f.dx, f.dy);
            used = wenlow_view_mouse_navigate(input);
            input->mode = KestrunInputMode::main;
            EXPECT_FALSE(wenlow_view_mouse_navigate(input)); // only in the event pass
            update();
            before = f.buttons;
        }
        const WenlowViewCamera& c = camera();
        EXPECT_EQ(used, k.used);
        EXPECT_EQ(c.mode, k.mode);
        EXPECT_NEAR(c.distance, k.distance, 1e-5f);
        EXPECT_NEAR(c.target[0], k.target_x, 1e-5f);
        // Nothing goes on moving on its own after a pan or a still drag.
        WenlowViewCamera settled = c;
        update();
        EXPECT_NEAR(c.target[0], settled.target[0], 1e-6f);
        EXPECT_NEAR(c.distance, settled.distance, 1e-6f);
        expect_sound(c);
    }
    // The loop leaves the mode at main, so it is restored to event for TearDown and the next test.
    input->mode = KestrunInputMode::event;
}

TEST_F(ViewCamera, MouseNavigationNeedsASinglePointer)
{
    // A second mouse pointer, also pressing right, makes the mouse navigation refuse both
    // pointers.
    uint32_t second = w_test_pointer_add(0, 0.5f, 0.0f);
    ASSERT_NE(second, KESTRUN_NONE);
    pointer_set(0, 2, 0, 0.1f, 0);
    pointer_set(second, 2, 0, 0.1f, 0);
    EXPECT_FALSE(wenlow_view_mouse_navigate(input));
    EXPECT_EQ(camera().mode, WenlowViewMode::idle);
    // The touch navigation ignores a single mouse pointer with its left button.
    pointer_set(second, 0, 0, 0, 0);
    pointer_set(0, 1, 0, 0.1f, 0);
    EXPECT_FALSE(wenlow_view_touch_navigate(input));
    EXPECT_EQ(camera().mode, WenlowViewMode::idle);
}

TEST_F(ViewCamera, AltNavigationTable)
{
    // Bit flags for the held keys of each case, turned into key events below.
    enum Key : uint32_t { kAlt = 1, kControl = 2, kShift = 4 };
    struct Case {
        const char* name;
        uint32_t keys;
        uint32_t buttons; // just gone down
        bool over_element;
        bool used;
        WenlowViewMode mode;
        float distance;
        float target_x;
        int32_t driving;
    };
    // driving is the pointer index the modifier record holds, or -1 when none is held. Alt alone,
    // or Alt with a press over an element, still reports the pass as used but moves nothing and
    // holds no pointer.
    const Case cases[] = {
        {"no Alt, no navigation", 0, 1, false, false, WenlowViewMode::idle, 1, 0, -1},
        {"Alt alone swallows the pass", kAlt, 0, false, true, WenlowViewMode::idle, 1, 0, -1},
        {"Alt and left spin", kAlt, 1, false, true, WenlowViewMode::spin, 1, 0, 0},
        {"Alt, Control and left pan", kAlt | kControl, 1, false, true, WenlowViewMode::idle, 1,
         0.1f, 0},
        {"Alt, Shift and left zoom", kAlt | kShift, 1, false, true, WenlowViewMode::idle, 1.2f, 0,
         0},
        {"Alt and middle pan", kAlt, 4, false, true, WenlowViewMode::idle, 1, 0.1f, 0},
        {"Alt and right zoom", kAlt, 2, false, true, WenlowViewMode::idle, 1.2f, 0, 0},
        {"Alt and left over a widget", kAlt, 1, true, true, WenlowViewMode::idle, 1, 0, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        wenlow_view_init();
        w_view_navigation_reset();
        elements(k.over_element);
        // The button event queue is cleared before the key events of this case and cleared again
        // after, so that no key event leaks into the next case.
        input->button_event_count = 0;
        if (k.keys & kAlt)
            w_test_event(KestrunEntry::alt, true);
        if (k.keys & kControl)
            w_test_event(KestrunEntry::control, true);
        if (k.keys & kShift)
            w_test_event(KestrunEntry::shift, true);
        // The zooms move by (0.05, 0.05), the pans by (0.1, 0).
        bool zooms = (k.keys & kShift) != 0 || k.buttons == 2;
        pointer_set(0, k.buttons, 0, zooms ? 0.05f : 0.1f, zooms ? 0.05f : 0.0f);
        EXPECT_EQ(wenlow_view_modifier_navigate(input), k.used);
        input->button_event_count = 0;
        const WenlowViewCamera& c = camera();
        EXPECT_EQ(c.mode, k.mode);
        EXPECT_NEAR(c.distance, k.distance, 1e-5f);
        EXPECT_NEAR(c.target[0], k.target_x, 1e-5f);
        ASSERT_NE(w_view_modifiers(0), nullptr);
        EXPECT_EQ(w_view_modifiers(0)->pointer, k.driving);
        if (k.mode == WenlowViewMode::spin) {
            // For Alt and left, the spin speed per frame equals the pointer's dx.
            EXPECT_NEAR(c.yaw_speed * dt, 0.1f, 1e-6f);
        }
    }
    // Alt let go: the pass is the UI's again and the pointer is released.
    w_test_event(KestrunEntry::alt, false);
    pointer_set(0, 1, 1, 0.1f, 0);
    EXPECT_FALSE(wenlow_view_modifier_navigate(input));
    EXPECT_EQ(w_view_modifiers(0)->pointer, -1);
    input->button_event_count = 0;
}

TEST_F(ViewCamera, ModifierTablesAreBoundedByUser)
{
    // With three users, modifier records exist for users 0 to 2 and not for user 3.
    input->user_count = 3;
    w_test_event(KestrunEntry::alt, true, 0);
    wenlow_view_modifier_navigate(input);
    input->button_event_count = 0;
    ASSERT_NE(w_view_modifiers(2), nullptr);
    EXPECT_EQ(w_view_modifiers(3), nullptr);
    // Growing keeps the records there are; new ones start released.
    input->user_count = 1000;
    w_test_event(KestrunEntry::shift, true, 1000);   // beyond every table
    w_test_event(KestrunEntry::control, true, 4000); // and far beyond
    EXPECT_TRUE(wenlow_view_modifier_navigate(input));
    input->button_event_count = 0;
    EXPECT_TRUE(w_view_modifiers(0)->alt);
    ASSERT_NE(w_view_modifiers(WENLOW_USER_MAX - 1), nullptr);
    EXPECT_FALSE(w_view_modifiers(WENLOW_USER_MAX - 1)->shift);
    EXPECT_EQ(w_view_modifiers(WENLOW_USER_MAX - 1)->pointer, -1);
    EXPECT_EQ(w_view_modifiers(WENLOW_USER_MAX), nullptr);
    // A pointer of a user beyond the table is not that of any user.
    input->pointers[0].user_id = 5000;
    pointer_set(0, 1, 0, 0.1f, 0);
    EXPECT_FALSE(wenlow_view_modifier_navigate(input));
    EXPECT_FALSE(wenlow_view_touch_navigate(input));
    EXPECT_EQ(camera().mode, WenlowViewMode::idle);
    EXPECT_EQ(w_view_touch(5000), nullptr);
    input->pointers[0].user_id = 0;
}

// This fixture adds four more pointers on top of pointer 0, at x = -0.1, 0.1, 0, and 0.3, all at y
// = 0. It keeps their slots so each finger can be set by its index.
class Touch : public ViewCamera {
public:
    uint32_t fingers[4] = {};
    void SetUp() override
    {
        ViewCamera::SetUp();
        const float xs[4] = {-0.1f, 0.1f, 0.0f, 0.3f};
        for (uint32_t i = 0; i < 4; i++) {
            fingers[i] = w_test_pointer_add(0, xs[i], 0.0f);
            ASSERT_NE(fingers[i], KESTRUN_NONE);
        }
    }
    // One finger's place this frame and whether it touches.
    void finger(uint32_t i, float x, float y, bool down, float dx = 0, float dy = 0)
    {
        KestrunPointer& p = input->pointers[fingers[i]];
        // Button 0 is the touch. The place and the movement are written directly, and last_button
        // is left for navigate() to carry over.
        p.button[0] = down;
        p.x = x;
        p.y = y;
        p.delta_x = dx;
        p.delta_y = dy;
    }
    bool navigate()
    {
        input->mode = KestrunInputMode::event;
        // The record of which pointers were updated is cleared before each pass, as a new frame
        // would do.
        w_element_pointers_updated_clear();
        bool used = wenlow_view_touch_navigate(input);
        update();
        // The frame ends: what is down now was down last frame, and the
        // fingers rest until moved again.
        for (uint32_t f : fingers) {
            KestrunPointer& p = input->pointers[f];
            // Copying button into last_button makes a finger that stays down count as held, not
            // pressed again, on the next call.
            p.last_button[0] = p.button[0];
            p.delta_x = 0.0f;
            p.delta_y = 0.0f;
        }
        return used;
    }
    void lift_all()
    {
        // Both button and last_button are cleared so that no finger appears held or just released
        // at the start of a case.
        for (uint32_t f : fingers) {
            input->pointers[f].button[0] = false;
            input->pointers[f].last_button[0] = false;
        }
    }
};

TEST_F(Touch, TwoFingersOrbitThreePanFourStop)
{
    WenlowViewCamera& c = camera();
    finger(0, -0.1f, 0, true);
    finger(1, 0.1f, 0, true);
    EXPECT_TRUE(navigate());
    EXPECT_EQ(c.mode, WenlowViewMode::spin);
    EXPECT_EQ(w_view_touch(0)->count, 2u);
    // Two fingers orbit by their mean movement.
    const float yaw0 = c.yaw;
    finger(0, -0.1f, 0, true, 0.02f, 0.01f);
    finger(1, 0.1f, 0, true, 0.04f, 0.03f);
    EXPECT_TRUE(navigate());
    EXPECT_NEAR(c.yaw - yaw0, 0.03f, 1e-5f);
    EXPECT_NEAR(c.distance, 1.0f, 1e-5f); // the pinch did not change
    // A third finger pans by 0.333 of the summed movement; the pinch of
    // the first two starts afresh.
    finger(0, -0.1f, 0, true);
    finger(1, 0.1f, 0, true);
    finger(2, 0.0f, 0.2f, true);
    EXPECT_TRUE(navigate());
    EXPECT_EQ(w_view_touch(0)->count, 3u);
    // The camera is reset here to measure the pan alone. Three fingers each moving by 0.1 give 0.3
    // × 0.333, about 0.0999, on target x, with the mode left idle.
    wenlow_view_init();
    c.mode = WenlowViewMode::idle;
    finger(0, -0.1f, 0, true, 0.1f, 0);
    finger(1, 0.1f, 0, true, 0.1f, 0);
    finger(2, 0.0f, 0.2f, true, 0.1f, 0);
    EXPECT_TRUE(navigate());
    EXPECT_NEAR(c.target[0], 0.3f * 0.333f, 1e-6f);
    EXPECT_EQ(c.mode, WenlowViewMode::idle);
    // A fourth finger stops navigation until every finger has left.
    finger(0, -0.1f, 0, true);
    finger(1, 0.1f, 0, true);
    finger(2, 0.0f, 0.2f, true);
    finger(3, 0.3f, 0, true);
    EXPECT_FALSE(navigate());
    EXPECT_EQ(w_view_touch(0)->count, 4u);
    finger(3, 0.3f, 0, false);
    finger(2, 0.0f, 0.2f, false);
    EXPECT_FALSE(navigate());
    finger(0, -0.1f, 0, false);
    finger(1, 0.1f, 0, false);
    EXPECT_FALSE(navigate());
    EXPECT_EQ(w_view_touch(0)->count, 0u);
    // And two new fingers orbit again.
    finger(0, -0.1f, 0, true);
    finger(1, 0.1f, 0, true);
    EXPECT_TRUE(navigate());
    // One lifted leaves a single finger: no navigation.
    finger(1, 0.1f, 0, false);
    EXPECT_FALSE(navigate());
    EXPECT_EQ(w_view_touch(0)->count, 1u);
}

TEST_F(Touch, PinchTable)
{
    struct Frame {
        float half; // the fingers at (-half, 0) and (half, 0)
        float distance;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
    };
    // The distance scales by the old spread over the new. Going from half 0.1 to half 0.2 doubles
    // the spread and halves the distance from 1 to 0.5. A zero spread is skipped. Meeting at one
    // spot resets the reference, so going from 0 to 0.2 leaves the distance at 1.
    const Case cases[] = {
        {"spread to twice the distance halves it", {{0.1f, 1.0f}, {0.2f, 0.5f}}},
        {"closing to half doubles it", {{0.2f, 1.0f}, {0.1f, 2.0f}}},
        {"fingers on one spot are skipped",
         {{0.0f, 1.0f}, {0.0f, 1.0f}, {0.1f, 1.0f}, {0.2f, 0.5f}}},
        {"meeting on one spot starts afresh", {{0.1f, 1.0f}, {0.0f, 1.0f}, {0.2f, 1.0f}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        wenlow_view_init();
        w_view_navigation_reset();
        lift_all();
        for (const Frame& f : k.frames) {
            finger(0, -f.half, 0, true);
            finger(1, f.half, 0, true);
            EXPECT_TRUE(navigate());
            EXPECT_NEAR(camera().distance, f.distance, 1e-5f) << "half " << f.half;
            expect_sound(camera());
        }
    }
}

TEST_F(Touch, FingersOverAWidgetDoNotCount)
{
    // The rectangle from (-0.2, -0.2), 0.4 wide, covers both fingers at x = ±0.1, so neither
    // counts and the touch count stays 0.
    elements(true);
    finger(0, -0.1f, 0, true);
    finger(1, 0.1f, 0, true);
    EXPECT_FALSE(navigate());
    EXPECT_EQ(w_view_touch(0)->count, 0u);
    EXPECT_EQ(camera().mode, WenlowViewMode::idle);
}

TEST_F(ViewCamera, MovesAlongTheirCurves)
{
    struct Case {
        const char* name;
        WenlowViewMode mode;
        WenlowViewCurve curve;
        float move_speed;
        float dt;
        std::vector<float> fractions; // after each update; the last is the goal
        bool ends = true;             // progress reaches 1 with the last update
    };
    // The fractions follow from progress = speed × dt per update. Smooth at 0.25 gives 3t² - 2t³ =
    // 0.15625. Quadratic in at progress 0.2 gives 0.04. Quadratic out at 0.3 gives 1 - 0.7² =
    // 0.51, and 1.2 is clamped to 1. The fast move goes 0.2 per 0.025, ignoring its 0.01 speed and
    // its curve.
    const Case cases[] = {
        {"smooth", WenlowViewMode::move, WenlowViewCurve::smooth, 1, 0.25f,
         {0.15625f, 0.5f, 0.84375f, 1}},
        {"linear", WenlowViewMode::move, WenlowViewCurve::linear, 1, 0.25f,
         {0.25f, 0.5f, 0.75f, 1}},
        {"quadratic in", WenlowViewMode::move, WenlowViewCurve::quadratic_in, 2, 0.1f,
         {0.04f, 0.16f, 0.36f, 0.64f, 1}},
        {"quadratic out", WenlowViewMode::move, WenlowViewCurve::quadratic_out, 1, 0.3f,
         {0.51f, 0.84f, 0.99f, 1}},
        {"unknown curve jumps", WenlowViewMode::move, WenlowViewCurve(7), 1, 0.1f, {1}, false},
        {"fast move ignores speed and curve", WenlowViewMode::fast_move,
         WenlowViewCurve::quadratic_in, 0.01f, 0.025f, {0.2f, 0.4f, 0.6f, 0.8f, 1}},
        {"speed 0 ends at once", WenlowViewMode::move, WenlowViewCurve::smooth, 0, 0.1f, {1}},
        {"negative speed ends at once", WenlowViewMode::move, WenlowViewCurve::smooth, -1, 0.1f,
         {1}},
        {"speed not a number ends at once", WenlowViewMode::move, WenlowViewCurve::smooth, kNaN,
         0.1f, {1}},
        {"infinite speed ends at once", WenlowViewMode::move, WenlowViewCurve::quadratic_in,
         std::numeric_limits<float>::infinity(), 0.1f, {1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        wenlow_view_init();
        move_start(k.mode, k.curve, k.move_speed);
        for (size_t i = 0; i < k.fractions.size(); i++) {
            wenlow_view_update(nullptr, k.dt);
            EXPECT_NEAR(move_fraction(), k.fractions[i], 1e-5f) << "update " << i;
            expect_sound(camera());
        }
        const WenlowViewCamera& c = camera();
        // The last step lands on the goal exactly, and then nothing moves
        // (a jump counts its progress on, on the goal).
        expect_vec(c.target, 2, 0, 0, 0);
        expect_vec(c.position, 2, 0, -3, 0);
        EXPECT_EQ(c.mode, k.mode);
        // An unknown curve jumps straight to the goal even though its progress stays below 1,
        // which is why ends is false in that case.
        EXPECT_EQ(c.progress >= 1.0f, k.ends);
        WenlowViewCamera after = c;
        wenlow_view_update(nullptr, k.dt);
        expect_vec(c.target, 2, 0, 0, 0);
        expect_vec(c.position, 2, 0, -3, 0);
        // The byte comparison is only made for moves whose progress reached 1; a jump may still
        // count its progress on.
        if (k.ends) {
            EXPECT_EQ(memcmp(&after, &c, sizeof(after)), 0);
        }
    }
}

TEST_F(ViewCamera, SteadyModes)
{
    WenlowViewCamera& c = camera();
    // Zoom: (dt speed 2 + 1) per update.
    c.speed_x = 0.5f;
    c.mode = WenlowViewMode::zoom;
    // The distance is multiplied by 1 + 2 × 0.1 × 0.5 = 1.1 each update: 1.1, 1.21, 1.331.
    const float zooms[3] = {1.1f, 1.21f, 1.331f};
    for (float expected : zooms) {
        wenlow_view_update(nullptr, 0.1f);
        EXPECT_NEAR(c.distance, expected, 1e-5f);
    }
    // Pan: -dt speed along the camera's axes.
    wenlow_view_init();
    c.speed_x = 1.0f;
    c.speed_y = 0.0f;
    c.mode = WenlowViewMode::pan;
    for (int i = 1; i <= 2; i++) {
        // With speed_x 1 and dt 0.5, each update moves target and position by -0.5 in x: -0.5,
        // then -1.
        wenlow_view_update(nullptr, 0.5f);
        expect_vec(c.target, -0.5f * float(i), 0, 0);
        expect_vec(c.position, -0.5f * float(i), 0, -1);
    }
    // A middle-button drag then leaves the pan still.
    pointer_set(0, 4, 0, 0.1f, 0);
    // A middle-button drag sets the pan speed to 0, so the following update does not move the
    // target at all.
    wenlow_view_pointer_pan(nullptr, input);
    EXPECT_EQ(c.speed_x, 0.0f);
    float target_x = c.target[0];
    wenlow_view_update(nullptr, 0.5f);
    EXPECT_EQ(c.target[0], target_x);
    // Rotate: the view point circles at its distance.
    wenlow_view_init();
    wenlow_view_distance_set(nullptr, 3.0f);
    c.speed_x = 0.2f;
    c.speed_y = 0.1f;
    c.mode = WenlowViewMode::rotate;
    for (int i = 0; i < 20; i++) {
        float before[3] = {c.position[0], c.position[1], c.position[2]};
        wenlow_view_update(nullptr, 0.1f);
        EXPECT_NEAR(c.distance, 3.0f, 1e-4f);
        // Each step must move the view point, while the check at 1162 holds it at distance 3.
        EXPECT_GT(std::fabs(c.position[0] - before[0]) + std::fabs(c.position[1] - before[1]),
                  1e-4f);
        expect_sound(c);
    }
}

TEST_F(ViewCamera, NavigationCompletesARunningMove)
{
    struct Case {
        const char* name;
        WenlowViewMode mode;
        float move_speed;
        std::function<void(ViewCamera*)> act;
        WenlowViewMode mode_after;
        bool on_goal;
    };
    // After one 0.05 update, an eased smooth move stands at about 0.007 of the way, while a fast
    // move, at 0.2 per 0.025, stands at 0.4. Navigating completes an eased move to the goal, even
    // one with speed 0, but stops a fast move where it is, below 0.5.
    const Case cases[] = {
        {"drag during an eased move", WenlowViewMode::move, 1,
         [](ViewCamera*) { wenlow_view_drag_start(nullptr, w_test_input(), 0, 0); },
         WenlowViewMode::spin, true},
        {"drag during a move that would never end", WenlowViewMode::move, 0,
         [](ViewCamera*) { wenlow_view_drag_start(nullptr, w_test_input(), 0, 0); },
         WenlowViewMode::spin, true},
        {"middle pan during an eased move", WenlowViewMode::move, 1,
         [](ViewCamera* t) {
             t->pointer_set(0, 4, 4, 0, 0);
             wenlow_view_pointer_pan(nullptr, t->input);
         },
         WenlowViewMode::pan, true},
        {"drag during a fast move stops where it is", WenlowViewMode::fast_move, 1,
         [](ViewCamera*) { wenlow_view_drag_start(nullptr, w_test_input(), 0, 0); },
         WenlowViewMode::spin, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        wenlow_view_init();
        move_start(k.mode, WenlowViewCurve::smooth, 1);
        wenlow_view_update(nullptr, 0.05f);
        // The speed is changed only after the first update, so the zero-speed case has already
        // begun moving before the navigation arrives.
        camera().move_speed = k.move_speed;
        k.act(this);
        const WenlowViewCamera& c = camera();
        EXPECT_EQ(c.mode, k.mode_after);
        float f = move_fraction();
        if (k.on_goal) {
            EXPECT_EQ(f, 1.0f);
        } else {
            EXPECT_LT(f, 0.5f);
        }
        expect_sound(c);
    }
}

// Input that has no sound meaning is clamped or skipped: afterwards the
// camera is whole and later updates keep it so.
TEST_F(ViewCamera, DegenerateInputLeavesNoNaN)
{
    struct Case {
        const char* name;
        std::function<void(ViewCamera*)> act;
        bool spin_fields_finite; // the spin parameters are checked too
    };
    // Each act may make its own checks. The loop then requires the camera to be sound after the
    // act and after four more updates. The spin angles and speeds are checked only when
    // spin_fields_finite is set.
    const Case cases[] = {
        {"zoom factor below zero",
         [](ViewCamera* t) {
             t->pointer_set(0, 1, 0, -0.5f, -0.5f);
             wenlow_view_pointer_zoom(nullptr, t->input);
             // A zoom that would give a negative factor, from distance 1, is clamped to the
             // minimum zoom factor, with z kept unflipped.
             EXPECT_NEAR(camera().distance, W_VIEW_ZOOM_FACTOR_MIN, 1e-6);
             EXPECT_EQ(camera().view_matrix[10], 1.0f); // not mirrored
         },
         true},
        {"huge zoom",
         [](ViewCamera* t) {
             t->pointer_set(0, 1, 0, 1e30f, 1e30f);
             wenlow_view_pointer_zoom(nullptr, t->input);
             EXPECT_FLOAT_EQ(camera().distance, W_VIEW_DISTANCE_MAX);
         },
         true},
        {"zero delta time",
         [](ViewCamera* t) {
             t->input->delta_time = 0.0;
             t->pointer_set(0, 2, 0, 0.1f, 0.1f);
             EXPECT_TRUE(wenlow_view_mouse_navigate(t->input));
             // With zero delta time the right drag is still used, but no spin speed comes of it,
             // since a speed per second cannot be formed.
             EXPECT_EQ(camera().yaw_speed, 0.0f);
         },
         true},
        {"deltas not a number",
         [](ViewCamera* t) {
             t->pointer_set(0, 2, 0, kNaN, kNaN);
             wenlow_view_mouse_navigate(t->input);
             t->update();
             // Buttons 7 over 2 press left and middle during a right drag while dx is NaN,
             // reaching the zoom and pan paths with that input.
             t->pointer_set(0, 7, 2, kNaN, 0.1f);
             wenlow_view_mouse_navigate(t->input);
             wenlow_view_pan(nullptr, kNaN, 0);
             wenlow_view_rotate(nullptr, kNaN, kNaN);
             wenlow_view_angles_set(nullptr, kNaN, 0);
         },
         true},
        {"infinite deltas",
         [](ViewCamera* t) {
             t->pointer_set(0, 2, 0, kInf, -kInf);
             wenlow_view_mouse_navigate(t->input);
             wenlow_view_pan(nullptr, kInf, 0);
             wenlow_view_rotate(nullptr, 1e30f, 0);
         },
         true},
        {"distance written as 0",
         [](ViewCamera*) {
             camera().distance = 0.0f;
             wenlow_view_rotate(nullptr, 0.01f, 0);
             camera().distance = 0.0f;
             wenlow_view_angles_set(nullptr, 0.5f, 0.2f);
             EXPECT_NEAR(camera().distance, 1.0f, 1e-5f);
             camera().distance = 0.0f;
             camera().speed_x = 1.0f;
             camera().mode = WenlowViewMode::zoom;
             // The zero distance is treated as 1: with speed 1 and dt 0.1 the zoom gives 1 × (1 +
             // 2 × 0.1 × 1) = 1.2.
             wenlow_view_update(nullptr, 0.1f);
             EXPECT_NEAR(camera().distance, 1.2f, 1e-5f);
         },
         false},
        {"view point on the target",
         [](ViewCamera*) {
             WenlowViewCamera& c = camera();
             memcpy(c.position, c.target, sizeof(c.position));
             // With the view point on the target there is no direction, yet setting the distance
             // must still give exactly 2.
             wenlow_view_distance_set(nullptr, 2.0f);
             EXPECT_NEAR(c.distance, 2.0f, 1e-5f);
             wenlow_view_set(nullptr, c.target, c.target, nullptr);
             wenlow_view_drag_start(nullptr, w_test_input(), 0.1f, 0.1f);
         },
         true},
        {"spin speeds not a number",
         [](ViewCamera*) {
             wenlow_view_drag_start(nullptr, w_test_input(), 0, 0);
             camera().yaw_speed = kNaN;
             camera().pitch_speed = kInf;
             camera().inertia = true;
         },
         true},
        {"goal not a number",
         [](ViewCamera* t) {
             t->move_start(WenlowViewMode::move, WenlowViewCurve::smooth, 1);
             // The NaN is written into the goal after move_start, so the move is already running
             // when the updates meet it.
             camera().goal_position[1] = kNaN;
         },
         false},
        {"goal on its own target",
         [](ViewCamera* t) {
             t->move_start(WenlowViewMode::fast_move, WenlowViewCurve::smooth, 1);
             memcpy(camera().goal_position, camera().goal_target, sizeof(float) * 3);
             wenlow_view_update(nullptr, 1.0f);
             // A goal position on its own goal target gives the minimum distance, as
             // wenlow_view_set does for the same case.
             EXPECT_NEAR(camera().distance, W_VIEW_DISTANCE_MIN, W_VIEW_DISTANCE_MIN * 1e-3f);
         },
         false},
        {"progress not a number",
         [](ViewCamera* t) {
             t->move_start(WenlowViewMode::move, WenlowViewCurve::smooth, 1);
             camera().progress = kNaN;
         },
         false},
        {"update times not a number or negative",
         [](ViewCamera* t) {
             t->move_start(WenlowViewMode::move, WenlowViewCurve::quadratic_in, 1);
             wenlow_view_update(nullptr, kNaN);
             wenlow_view_update(nullptr, -1.0f);
             wenlow_view_update(nullptr, kInf);
             // A NaN, negative or infinite update time must not advance the move; progress stays
             // at 0.
             EXPECT_EQ(camera().progress, 0.0f);
         },
         false},
        {"angles at the pole", [](ViewCamera*) { wenlow_view_angles_set(nullptr, 0, kHalfPi); },
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        wenlow_view_init();
        w_view_navigation_reset();
        // delta_time is restored before each case because the zero-delta-time case sets it to 0.
        input->delta_time = W_TEST_DT;
        input->mode = KestrunInputMode::event;
        k.act(this);
        expect_sound(camera());
        for (int i = 0; i < 4; i++) {
            update();
            expect_sound(camera());
        }
        const WenlowViewCamera& c = camera();
        EXPECT_TRUE(std::isfinite(c.progress));
        if (k.spin_fields_finite) {
            EXPECT_TRUE(std::isfinite(c.yaw) && std::isfinite(c.pitch));
            EXPECT_TRUE(std::isfinite(c.yaw_speed) && std::isfinite(c.pitch_speed));
        }
    }
    // delta_time is restored again after the last case, so no case leaves it changed.
    input->delta_time = W_TEST_DT;
}

} // namespace
