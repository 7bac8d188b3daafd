// The panel navigator on the input record alone: what drags, turns, zooms and
// pinches the panel's matrix, what the gamepad does with it, and that no
// input (coinciding pointers, collapsing zooms, NaN values) leaves it other
// than finite. Also the surface layer's event pass, the voronoi texture's
// bytes and the C-locale formatting of shader texts.
//
// The panel is a rect registered under its id in a draw pass, at z = 0
// under a stack that maps model x, y onto pointer space.
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

int panel; // addresses serve as ids
int other;

constexpr float kStart[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0.1f, -0.05f, 0, 1};
constexpr float kDt = float(W_TEST_DT);
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kTolerance = 1e-5f;

struct Matrix {
    float m[16];
};

Matrix current()
{
    Matrix r;
    memcpy(r.m, wenlow_background_old_center_matrix, sizeof(r.m));
    return r;
}

// The start matrix turned by phi, scaled by k (the depth column too when
// asked) about (cx, cy), then moved by (tx, ty): what every gesture should
// give for a rotation-and-uniform-scale matrix.
Matrix similarity(float k, float phi, float cx, float cy, float tx = 0, float ty = 0,
                  bool depth = false)
{
    Matrix r;
    memcpy(r.m, kStart, sizeof(r.m));
    float c = std::cos(phi), s = std::sin(phi);
    for (int col = 0; col < 2; col++) {
        float x = kStart[4 * col], y = kStart[4 * col + 1];
        r.m[4 * col] = k * (c * x - s * y);
        r.m[4 * col + 1] = k * (s * x + c * y);
    }
    if (depth) {
        for (int i : {2, 6, 8, 9, 10})
            r.m[i] *= k;
    }
    float x = kStart[12] - cx, y = kStart[13] - cy;
    r.m[12] = cx + k * (c * x - s * y) + tx;
    r.m[13] = cy + k * (s * x + c * y) + ty;
    return r;
}

void expect_matrix(const Matrix& expected)
{
    Matrix got = current();
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(got.m[i], expected.m[i], kTolerance) << "element " << i;
}

void expect_finite()
{
    for (int i = 0; i < 16; i++)
        EXPECT_TRUE(std::isfinite(wenlow_background_old_center_matrix[i])) << "element " << i;
}

class Navigator : public testing::Test {
public:
    WTestStack stack;
    KestrunInputState* input = nullptr;

    void SetUp() override
    {
        w_test_input_reset();
        input = w_test_input();
        wenlow_element_init();
        w_background_old_center_reset();
        memcpy(wenlow_background_old_center_matrix, kStart, sizeof(kStart));
        // The panel as the last draw pass left it.
        input->frame_number++;
        input->mode = KestrunInputMode::draw;
        wenlow_element_add_rect(input, &panel, 0, -0.5f, -0.5f, 1.0f, 1.0f);
    }
    void TearDown() override
    {
        for (uint32_t u = 0; u < WENLOW_USER_MAX; u++)
            wenlow_user_selections[u] = {};
        w_background_old_center_reset();
        w_test_input_reset();
    }
    // One event pass; the frame's events are gone afterwards and the
    // pointers' buttons become last frame's.
    void event_pass()
    {
        input->mode = KestrunInputMode::event;
        w_element_pointers_updated_clear();
        wenlow_background_old_center_update(input, &panel);
        input->button_event_count = 0;
        uint32_t count = input->pointer_count < KESTRUN_POINTER_MAX ? input->pointer_count
                                                                    : KESTRUN_POINTER_MAX;
        for (uint32_t i = 0; i < count; i++) {
            KestrunPointer& p = input->pointers[i];
            memcpy(p.last_button, p.button, sizeof(p.button));
            p.delta_x = p.delta_y = 0.0f;
        }
    }
    KestrunPointer& pointer(uint32_t slot, uint32_t user = 0)
    {
        if (input->pointer_count <= slot) {
            input->pointer_count = slot + 1;
            input->pointers[slot].user_id = user;
            snprintf(input->pointers[slot].name, KESTRUN_NAME_SIZE, "pointer %u", slot);
        }
        return input->pointers[slot];
    }
    // Button 0 goes down at (x, y) (with another button when given); the
    // pass grabs the panel when the pointer is over it.
    void press(uint32_t slot, float x, float y, int other_button = -1)
    {
        KestrunPointer& p = pointer(slot);
        p.x = x;
        p.y = y;
        p.button[0] = true;
        if (other_button >= 0) {
            p.button[other_button] = true;
            p.click_x[other_button] = x;
            p.click_y[other_button] = y;
        }
    }
    void move(uint32_t slot, float dx, float dy)
    {
        KestrunPointer& p = pointer(slot);
        p.x += dx;
        p.y += dy;
        p.delta_x = dx;
        p.delta_y = dy;
    }
    void release(uint32_t slot) { pointer(slot).button[0] = false; }
    // A drag from (x, y) by (dx, dy): the press pass, then the move pass.
    void drag(float x, float y, float dx, float dy, int other_button = -1)
    {
        press(0, x, y, other_button);
        event_pass();
        move(0, dx, dy);
        event_pass();
    }
};

TEST_F(Navigator, PanFollowsTheDeltaUntilButtonZeroIsReleased)
{
    drag(0.1f, 0.1f, 0.05f, -0.02f);
    expect_matrix(similarity(1, 0, 0, 0, 0.05f, -0.02f));
    // The drag goes on wherever the pointer moves, off the panel too.
    move(0, 0.6f, 0.3f);
    event_pass();
    expect_matrix(similarity(1, 0, 0, 0, 0.65f, 0.28f));
    // Released anywhere: the pass that sees the release lets go, and later
    // movement moves nothing.
    release(0);
    event_pass();
    move(0, 0.1f, 0.1f);
    event_pass();
    expect_matrix(similarity(1, 0, 0, 0, 0.65f, 0.28f));
}

TEST_F(Navigator, OnlyAPressOverThePanelGrabs)
{
    // Down beside the panel, then moved over it while held.
    press(0, 0.8f, 0.6f);
    event_pass();
    move(0, -0.7f, -0.5f);
    event_pass();
    move(0, 0.05f, 0.05f);
    event_pass();
    expect_matrix(similarity(1, 0, 0, 0));
    // Over another id's element the panel does not grab either.
    input->frame_number++;
    input->mode = KestrunInputMode::draw;
    wenlow_element_add_rect(input, &other, 0, -0.5f, -0.5f, 1.0f, 1.0f);
    release(0);
    event_pass();
    drag(0.1f, 0.1f, 0.05f, 0.05f);
    expect_matrix(similarity(1, 0, 0, 0));
}

TEST_F(Navigator, WheelZoomsAboutTheDraggingPointer)
{
    struct Case {
        const char* name;
        bool dragging;
        KestrunEntry entry;
        uint32_t event_user;
        float factor; // 1: unchanged
    };
    const Case cases[] = {
        {"scroll up while dragging", true, KestrunEntry::scroll_up, 0, 1.1f},
        {"scroll down while dragging", true, KestrunEntry::scroll_down, 0, 0.9f},
        {"scroll up without a drag", false, KestrunEntry::scroll_up, 0, 1.0f},
        {"another user's wheel", true, KestrunEntry::scroll_up, 1, 1.0f},
    };
    const float px = 0.2f, py = -0.1f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memcpy(wenlow_background_old_center_matrix, kStart, sizeof(kStart));
        w_background_old_center_reset();
        if (c.dragging)
            drag(px, py, 0, 0);
        else {
            pointer(0).x = px;
            pointer(0).y = py;
        }
        w_test_event(c.entry, true, c.event_user);
        // One turn counts once however many events of it the frame holds.
        w_test_event(c.entry, true, c.event_user);
        event_pass();
        expect_matrix(similarity(c.factor, 0, px, py, 0, 0, true));
        release(0);
        event_pass();
    }
}

TEST_F(Navigator, ButtonsOneAndTwoTurnAndZoomAboutTheClick)
{
    struct Case {
        const char* name;
        int button;
        float dx, dy;
        Matrix expected;
    };
    const float cx = 0.2f, cy = 0.1f;
    const Case cases[] = {
        // Button 1 turns by -10 (dx + dy) radians.
        {"turn", 1, 0.01f, 0.02f, similarity(1, -0.3f, cx, cy)},
        // Button 2 scales by 1 + dx + dy.
        {"zoom in", 2, 0.1f, 0.05f, similarity(1.15f, 0, cx, cy, 0, 0, true)},
        // Any positive factor zooms, however fast the drag; 0 would collapse
        // the panel for good and a negative factor mirror it.
        {"zoom out by 10", 2, -0.5f, -0.4f, similarity(0.1f, 0, cx, cy, 0, 0, true)},
        {"zoom out by 25", 2, -0.5f, -0.46f, similarity(0.04f, 0, cx, cy, 0, 0, true)},
        {"zoom to nearly nothing", 2, -0.5f, -0.4999f,
         similarity(1.0f - 0.5f - 0.4999f, 0, cx, cy, 0, 0, true)},
        {"zoom to nothing", 2, -0.5f, -0.5f, similarity(1, 0, 0, 0)},
        {"zoom through zero", 2, -0.6f, -0.5f, similarity(1, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memcpy(wenlow_background_old_center_matrix, kStart, sizeof(kStart));
        w_background_old_center_reset();
        press(0, cx, cy, c.button);
        event_pass();
        // The pointer moves away from where the button went down.
        move(0, c.dx, c.dy);
        event_pass();
        expect_matrix(c.expected);
        expect_finite();
        pointer(0).button[c.button] = false;
        release(0);
        event_pass();
    }
}

TEST_F(Navigator, PinchTurnsAndScalesAboutTheMidpoint)
{
    // A quarter turn and a doubled distance about the origin: the panel's
    // columns turn and double, and so does its offset from the midpoint.
    press(0, 0.1f, 0.0f);
    press(1, -0.1f, 0.0f);
    event_pass();
    move(0, -0.1f, 0.2f);
    move(1, 0.1f, -0.2f);
    event_pass();
    const float quarter[16] = {0, 4, 0, 0, -4, 0, 0, 0, 0, 0, 2, 0, 0.1f, 0.2f, 0, 1};
    Matrix expected;
    memcpy(expected.m, quarter, sizeof(quarter));
    expect_matrix(expected);

    // Both pointers moving together carry the panel along.
    memcpy(wenlow_background_old_center_matrix, kStart, sizeof(kStart));
    move(0, 0.05f, 0.25f); // to (0.05, 0.45)
    move(1, 0.05f, 0.25f); // to (0.05, 0.05)
    event_pass();
    expect_matrix(similarity(1, 0, 0, 0, 0.05f, 0.25f));

    // A general case: the direction and the distance change, the midpoint
    // moves, and the mean movement is added after the turn about the
    // midpoint now.
    memcpy(wenlow_background_old_center_matrix, kStart, sizeof(kStart));
    const KestrunPointer& p = pointer(0);
    const KestrunPointer& q = pointer(1);
    float ex = p.x - q.x, ey = p.y - q.y;
    move(0, 0.1f, -0.1f);
    move(1, -0.06f, 0.1f);
    float nx = p.x - q.x, ny = p.y - q.y;
    float k = std::sqrt(nx * nx + ny * ny) / std::sqrt(ex * ex + ey * ey);
    float phi = std::atan2(ny, nx) - std::atan2(ey, ex);
    float mx = (p.x + q.x) / 2, my = (p.y + q.y) / 2;
    event_pass();
    expect_matrix(similarity(k, phi, mx, my, 0.02f, 0.0f));
}

TEST_F(Navigator, DegeneratePinchLeavesTheMatrix)
{
    struct Case {
        const char* name;
        float p_before[2], q_before[2], p_now[2], q_now[2];
    };
    const Case cases[] = {
        {"pointers meet", {0.1f, 0.0f}, {-0.1f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}},
        {"pointers part from one point", {0.0f, 0.1f}, {0.0f, 0.1f}, {0.1f, 0.1f}, {-0.1f, 0.1f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memcpy(wenlow_background_old_center_matrix, kStart, sizeof(kStart));
        w_background_old_center_reset();
        press(0, c.p_before[0], c.p_before[1]);
        press(1, c.q_before[0], c.q_before[1]);
        event_pass();
        move(0, c.p_now[0] - c.p_before[0], c.p_now[1] - c.p_before[1]);
        move(1, c.q_now[0] - c.q_before[0], c.q_now[1] - c.q_before[1]);
        event_pass();
        expect_matrix(similarity(1, 0, 0, 0));
        expect_finite();
        // Once the pointers are apart in both frames they pinch as usual
        // (pointers that met need one frame to part first).
        for (int frame = 0; frame < 2; frame++) {
            move(0, 0.05f, 0.0f);
            move(1, -0.05f, 0.0f);
            event_pass();
        }
        expect_finite();
        EXPECT_GT(std::fabs(wenlow_background_old_center_matrix[0]), 2.0f);
        release(0);
        release(1);
        event_pass();
    }
}

TEST_F(Navigator, PointersOfTwoUsersDoNotPinch)
{
    press(0, 0.1f, 0.0f);
    pointer(1, 1);
    press(1, -0.1f, 0.0f);
    event_pass();
    move(0, 0.02f, 0.01f);
    move(1, -0.3f, 0.2f);
    event_pass();
    expect_matrix(similarity(1, 0, 0, 0, 0.02f, 0.01f));
}

TEST_F(Navigator, NothingLeavesANaNOrInfinity)
{
    struct Case {
        const char* name;
        int button;
        float dx, dy;
    };
    const float huge = 3e38f;
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"NaN pan", -1, kNaN, 0},       {"infinite pan", -1, inf, -inf},
        {"NaN turn", 1, 0, kNaN},       {"NaN zoom", 2, kNaN, 0},
        {"overflowing zoom", 2, huge, huge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memcpy(wenlow_background_old_center_matrix, kStart, sizeof(kStart));
        w_background_old_center_reset();
        press(0, 0.0f, 0.0f, c.button);
        event_pass();
        move(0, c.dx, c.dy);
        pointer(0).x = 0.0f; // keep the position itself sound
        pointer(0).y = 0.0f;
        event_pass();
        expect_matrix(similarity(1, 0, 0, 0));
        if (c.button >= 0)
            pointer(0).button[c.button] = false;
        release(0);
        event_pass();
    }
}

class Gamepad : public Navigator {
public:
    const uint32_t user = 1;
    uint32_t device = 0;
    void SetUp() override
    {
        Navigator::SetUp();
        input->user_count = 2;
        device = kestrun_plugin_input_device_allocate(user, "pad");
        wenlow_user_selections[user].id = &panel;
        wenlow_user_selections[user].position[0] = 0.2f;
        wenlow_user_selections[user].position[1] = 0.1f;
    }
    uint32_t axis(uint32_t type, uint32_t components, float x, float y = 0,
                  uint32_t owner = 1)
    {
        uint32_t a = kestrun_plugin_axis_allocate(owner, device, "axis", type, components);
        kestrun_plugin_axis_set(a, x, y, 0);
        return a;
    }
};

TEST_F(Gamepad, FaceAPansWithTheFirstStickTheSecondAlways)
{
    // A one-component control before the first stick is neither stick: the
    // second is looked for after the first.
    axis(1, 1, 5.0f, 5.0f);
    axis(1, 2, 0.6f, -0.3f);
    axis(1, 2, 0.12f, 0.06f);
    event_pass();
    expect_matrix(similarity(1, 0, 0, 0, 0.12f * kDt, 0.06f * kDt));
    memcpy(wenlow_background_old_center_matrix, kStart, sizeof(kStart));
    w_test_event(KestrunEntry::face_a, true, user);
    event_pass();
    expect_matrix(similarity(1, 0, 0, 0, 0.72f * kDt, -0.24f * kDt));
    // The flag stays until Face A goes up.
    memcpy(wenlow_background_old_center_matrix, kStart, sizeof(kStart));
    event_pass();
    expect_matrix(similarity(1, 0, 0, 0, 0.72f * kDt, -0.24f * kDt));
    memcpy(wenlow_background_old_center_matrix, kStart, sizeof(kStart));
    w_test_event(KestrunEntry::face_a, false, user);
    event_pass();
    expect_matrix(similarity(1, 0, 0, 0, 0.12f * kDt, 0.06f * kDt));
    // A freed stick steers no more: the next one becomes the first stick,
    // which pans only with Face A held.
    memcpy(wenlow_background_old_center_matrix, kStart, sizeof(kStart));
    kestrun_plugin_axis_free(1);
    event_pass();
    expect_matrix(similarity(1, 0, 0, 0));
}

TEST_F(Gamepad, ZoomAxesZoomAboutTheSelection)
{
    struct Case {
        const char* name;
        uint32_t type;
        float x, y;
        bool face_x;
        Matrix expected;
    };
    const float sx = 0.2f, sy = 0.1f;
    const Case cases[] = {
        {"zoom axis", 19, 6.0f, 0, false, similarity(1.1f, 0, sx, sy, 0, 0, true)},
        {"zoom-in axis", 3, 6.0f, 0, false, similarity(1.1f, 0, sx, sy, 0, 0, true)},
        {"zoom-out axis", 4, 6.0f, 0, false, similarity(0.9f, 0, sx, sy, 0, 0, true)},
        {"pan axis", 20, 6.0f, -3.0f, false, similarity(1, 0, 0, 0, 0.1f, -0.05f)},
        {"Face X zooms with the stick", 1, 6.0f, 0, true, similarity(1.1f, 0, sx, sy, 0, 0, true)},
        // z within [0.999, 1.001] changes nothing.
        {"zoom below the dead band's edge", 19, 0.059f, 0, false, similarity(1, 0, 0, 0)},
        {"zoom-out below the dead band's edge", 4, 0.059f, 0, false, similarity(1, 0, 0, 0)},
        {"zoom just past it", 19, 0.061f, 0, false,
         similarity(1.0f + 0.061f * kDt, 0, sx, sy, 0, 0, true)},
        // Any positive factor zooms; one at or below 0 would collapse or
        // mirror the panel.
        {"zoom through zero", 19, -120.0f, 0, false, similarity(1, 0, 0, 0)},
        {"zoom-out to nearly nothing", 4, 58.0f, 0, false,
         similarity(1.0f - 58.0f * kDt, 0, sx, sy, 0, 0, true)},
        {"zoom-out through zero", 4, 61.0f, 0, false, similarity(1, 0, 0, 0)},
        {"NaN zoom", 19, kNaN, 0, false, similarity(1, 0, 0, 0)},
        {"NaN pan", 20, kNaN, 1.0f, false, similarity(1, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memcpy(wenlow_background_old_center_matrix, kStart, sizeof(kStart));
        w_background_old_center_reset();
        input->axis_count = 0;
        uint32_t a = axis(c.type, 2, c.x, c.y);
        if (c.face_x)
            w_test_event(KestrunEntry::face_x, true, 0); // any user's
        event_pass();
        expect_matrix(c.expected);
        expect_finite();
        kestrun_plugin_axis_free(a);
    }
}

TEST_F(Gamepad, OnlyTheSelectingUserMovesThePanel)
{
    axis(1, 2, 0.6f, -0.3f, 1);
    axis(19, 1, 12.0f, 0, 1);
    w_test_event(KestrunEntry::face_a, true, user);
    // User 1 selected something else; user 0 selected nothing.
    wenlow_user_selections[user].id = &other;
    event_pass();
    expect_matrix(similarity(1, 0, 0, 0));
    // Another user's Face A does not hold the flag for the selecting user.
    wenlow_user_selections[user].id = &panel;
    input->axis_count = 0;
    axis(1, 2, 0.6f, -0.3f, 1);
    w_test_event(KestrunEntry::face_a, true, 0);
    event_pass();
    expect_matrix(similarity(1, 0, 0, 0));
    // A selection position at infinity cannot be zoomed about.
    wenlow_user_selections[user].position[0] = std::numeric_limits<float>::infinity();
    axis(19, 1, 12.0f, 0, 1);
    event_pass();
    expect_matrix(similarity(1, 0, 0, 0));
}

TEST_F(Navigator, SlotsAndUsersBeyondTheTablesAreIgnored)
{
    // Counts past the 256 records must not be walked (the sanitizer build
    // catches a read beyond them).
    input->pointer_count = KESTRUN_POINTER_MAX + 44;
    input->user_count = WENLOW_USER_MAX + 44;
    drag(0.1f, 0.1f, 0.05f, 0.0f);
    expect_matrix(similarity(1, 0, 0, 0, 0.05f, 0.0f));
    input->mode = KestrunInputMode::event;
    w_element_pointers_updated_clear();
    wenlow_background_old_triangle_add(input, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1);
    input->pointer_count = 1;
    input->user_count = 1;
}

TEST_F(Navigator, OtherPassesAndNoIdDoNothing)
{
    press(0, 0.1f, 0.1f);
    event_pass();
    move(0, 0.05f, 0.05f);
    for (KestrunInputMode mode : {KestrunInputMode::draw, KestrunInputMode::main}) {
        input->mode = mode;
        wenlow_background_old_center_update(input, &panel);
    }
    input->mode = KestrunInputMode::event;
    wenlow_background_old_center_update(input, nullptr);
    expect_matrix(similarity(1, 0, 0, 0));
}

// The event pass of the surface layer: true while some pointer holds
// button 0 down over no element.
TEST_F(Navigator, SurfaceEventPassAnswersAHoldOverNothing)
{
    struct Case {
        const char* name;
        float x, y;
        bool down, was_down;
        bool second; // a second pointer holds over nothing
        bool expected;
    };
    const Case cases[] = {
        {"held over nothing", 0.8f, 0.6f, true, true, false, true},
        {"held over the panel", 0.1f, 0.1f, true, true, false, false},
        {"pressed this frame over nothing", 0.8f, 0.6f, true, false, false, false},
        {"released over nothing", 0.8f, 0.6f, false, true, false, false},
        {"another pointer holds over nothing", 0.1f, 0.1f, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        input->pointer_count = 1;
        KestrunPointer& p = pointer(0);
        p.x = c.x;
        p.y = c.y;
        p.button[0] = c.down;
        p.last_button[0] = c.was_down;
        if (c.second) {
            KestrunPointer& q = pointer(1);
            q.x = -0.9f;
            q.y = 0.0f;
            q.button[0] = q.last_button[0] = true;
        }
        input->mode = KestrunInputMode::event;
        w_element_pointers_updated_clear();
        EXPECT_EQ(wenlow_background_old_triangle_add(input, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1,
                                                     1, 1, 1, 1),
                  c.expected);
        EXPECT_EQ(wenlow_background_old_quad_add(input, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0,
                                                 0, 1, 1, 1, 1, 1),
                  c.expected);
        // The main pass answers false whatever the pointers do.
        input->mode = KestrunInputMode::main;
        EXPECT_FALSE(wenlow_background_old_triangle_add(input, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1,
                                                        1, 1, 1, 1));
    }
}

TEST(BackgroundTextures, VoronoiBytesAreTheLatticeHash)
{
    uint8_t bytes[W_BACKGROUND_VORONOI_BYTES];
    w_background_old_voronoi_bytes(bytes);
    // Worked out by hand in 64-bit arithmetic, cut to 32 and then 31 bits.
    for (uint32_t j = 0; j < W_BACKGROUND_VORONOI_BYTES; j++) {
        uint64_t h = (uint64_t(j) ^ (uint64_t(j) << 13)) & 0xFFFFFFFFu;
        uint64_t inner = (h * h * 15731u + 789221u) & 0xFFFFFFFFu;
        uint64_t hash = (h * inner + 0xD208DD0Du) & 0x7FFFFFFFu;
        ASSERT_EQ(bytes[j], hash % 255u) << "byte " << j;
    }
    const uint8_t known[][2] = {{0, 69}, {1, 22}, {2, 239}, {3, 92}};
    for (const auto& k : known)
        EXPECT_EQ(bytes[k[0]], k[1]);
    EXPECT_EQ(bytes[255], 2);
    EXPECT_EQ(bytes[1023], 206);
}

TEST(BackgroundShaders, NumbersFormatWithADecimalPoint)
{
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    const char* found = nullptr;
    for (const char* name : names) {
        if (setlocale(LC_NUMERIC, name) != nullptr) {
            found = name;
            break;
        }
    }
    if (found == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    char plain[64];
    snprintf(plain, sizeof(plain), "%f", 16.0);
    char text[64];
    bool fits = w_shader_text_format(text, sizeof(text), "#define SPLITS %f\n", 16.0);
    setlocale(LC_NUMERIC, "C");
    EXPECT_STREQ(plain, "16,000000"); // the locale is in force
    EXPECT_TRUE(fits);
    EXPECT_STREQ(text, "#define SPLITS 16.000000\n");
    // A text that does not fit says so.
    EXPECT_FALSE(w_shader_text_format(text, 8, "%f", 16.0));
}

} // namespace
