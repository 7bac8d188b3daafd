// The dials and colour widgets driven through whole frames: pointers, key
// events and a gamepad user's Face A and stick written into the input
// record, the widgets called in every pass followed by the registry's frame
// update, as the program does. Covers the dial's drag across the top, its
// click that opens the number field, the thresholds that end a click, the
// caller's matrix stack, the fades' once-per-frame step, the distance dial,
// the colour popups' placement and drags, the line sets' record counts,
// degenerate input, and tables of 256 pointers and users; and takes
// pictures of the large dial and of each colour popup.
#include "tests/ui/w_test_ui.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kTurn = 6.283185307f;
constexpr float kDialColour[4] = {1.0f, 0.6f, 0.1f, 1.0f};

float at_x(float turns, float distance)
{
    return std::sin(turns * kTurn) * distance;
}
float at_y(float turns, float distance)
{
    return std::cos(turns * kTurn) * distance;
}

const WenlowDialSlot& slot_of(WRadialTable table, uint32_t k)
{
    return w_radial_slots(table)[k];
}

// The registered element of the id in the last draw pass, or NULL.
const WenlowElement* element_of(const void* id)
{
    for (uint32_t i = 0; i < wenlow_element_count; i++) {
        if (wenlow_elements[i].id == id)
            return &wenlow_elements[i];
    }
    return nullptr;
}

class Radial : public testing::Test {
protected:
    std::unique_ptr<WTestStack> stack;
    KestrunInputState* input = nullptr;
    std::vector<uint32_t> axes;

    void SetUp() override
    {
        W_TEST_REQUIRE_UI();
        w_test_input_reset();
        input = w_test_input();
        clear();
        stack = std::make_unique<WTestStack>();
    }
    void TearDown() override
    {
        for (uint32_t a : axes)
            kestrun_plugin_axis_free(a);
        clear();
        w_test_input_reset();
    }
    void clear()
    {
        w_radial_reset();
        for (uint32_t u = 0; u < WENLOW_EDIT_SLOT_COUNT; u++)
            wenlow_text_edit_end(u);
        for (uint32_t u = 0; u < WENLOW_USER_MAX; u++)
            wenlow_user_selections[u] = {};
        for (uint32_t i = 0; i < KESTRUN_POINTER_MAX; i++)
            wenlow_pointer_states[i] = {};
    }
    static WTestAction with_update(const WTestAction& action)
    {
        return [action](KestrunInputState* in) {
            action(in);
            wenlow_element_frame_update(in);
        };
    }
    void frame(const WTestAction& action) { w_test_frame(with_update(action)); }
    std::vector<uint8_t> frame_pixels(const WTestAction& action, float grey = 0.0f)
    {
        return w_test_frame_pixels(with_update(action), grey, grey, grey);
    }
    void press(const WTestAction& action, float x, float y, uint32_t slot = 0)
    {
        w_test_pointer(slot, x, y);
        w_test_pointer_button(slot, 0, true);
        frame(action);
    }
    void move(const WTestAction& action, float x, float y, uint32_t slot = 0)
    {
        w_test_pointer(slot, x, y);
        frame(action);
    }
    void release(const WTestAction& action, uint32_t slot = 0)
    {
        w_test_pointer_button(slot, 0, false);
        frame(action);
    }
    void type(const WTestAction& action, const char* text)
    {
        for (const char* p = text; *p != 0; p++)
            w_test_event(KESTRUN_NONE, true, 0, uint8_t(*p));
        frame(action);
    }
    // A gamepad user 1 with the id selected at (x, y) and a two-component
    // stick; returns the axis.
    uint32_t gamepad(const void* id, float x, float y)
    {
        input->user_count = 2;
        wenlow_user_selections[1] = {};
        wenlow_user_selections[1].id = id;
        wenlow_user_selections[1].position[0] = x;
        wenlow_user_selections[1].position[1] = y;
        uint32_t a = kestrun_plugin_axis_allocate(1, 0, "stick", 1, 2);
        axes.push_back(a);
        return a;
    }
    // Face A of gamepad user 1 goes down or up, over one frame.
    void face_a(const WTestAction& action, bool down)
    {
        w_test_event(KestrunEntry::face_a, down, 1);
        frame(action);
    }
};

// A dial with its id at its value, remembering the last pass's answer.
struct Dial {
    float value = 0.0f;
    bool open = false;
    float x = 0.0f, y = 0.0f, size = 0.05f, scale = 1.0f, fade = 1.0f;
    bool free = false; // the distance dial
    WTestAction action()
    {
        return [this](KestrunInputState* in) {
            open = free ? wenlow_widget_dial_free(in, &value, &value, x, y, size, fade,
                                                  kDialColour)
                        : wenlow_widget_dial(in, &value, &value, x, y, size, scale, fade,
                                             kDialColour);
        };
    }
};

struct Colour {
    float c[4] = {0, 0, 0, 1};
    bool open = false;
    WColorKind kind = WColorKind::hue;
    uint32_t channel = 0;
    float x = 0.0f, y = 0.0f, size = 0.05f, scale = 0.4f, fade = 1.0f;
    WTestAction action()
    {
        return [this](KestrunInputState* in) {
            switch (kind) {
            case WColorKind::hue:
                open = wenlow_widget_color_hue(in, c, c, x, y, size, scale, fade);
                break;
            case WColorKind::wheel:
                open = wenlow_widget_color_wheel(in, c, c, x, y, size, scale, fade);
                break;
            case WColorKind::channel:
                open = wenlow_widget_color_channel(in, c, c, channel, x, y, size, scale, fade);
                break;
            }
        };
    }
};

WRadialTable table_of(WColorKind kind)
{
    return WRadialTable(uint32_t(WRadialTable::hue) + uint32_t(kind));
}

// ---- The radial dial

TEST_F(Radial, DialDragClockwisePastTheTopStopsAtOne)
{
    Dial d;
    d.value = 0.95f;
    WTestAction a = d.action();
    frame(a);
    press(a, 0.0f, 0.0f);
    ASSERT_TRUE(d.open);
    const WenlowDialSlot& s = slot_of(WRadialTable::dial, 0);
    EXPECT_TRUE(s.sticky);
    EXPECT_EQ(s.anchor_x, 0.0f);
    EXPECT_EQ(s.start_value, 0.95f);
    EXPECT_EQ(d.value, 0.95f) << "the press alone changes nothing";
    struct Step {
        const char* name;
        float turns, distance;
        float value;
    };
    const Step steps[] = {
        {"to 0.95", 0.95f, 0.3f, 0.95f},
        {"just past the top", 0.02f, 0.3f, 1.0f},
        {"further on", 0.1f, 0.3f, 1.0f},
        {"back before the top, no jump to 0", 0.97f, 0.3f, 0.97f},
        {"on the percent ring", 0.423f, 0.1f, 0.42f},
        {"within 0.05 of the anchor: the start value", 0.3f, 0.03f, 0.95f},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        move(a, at_x(step.turns, step.distance), at_y(step.turns, step.distance));
        EXPECT_NEAR(d.value, step.value, 1e-5f);
        EXPECT_TRUE(d.open);
        EXPECT_FALSE(s.sticky);
    }
    release(a);
    EXPECT_FALSE(d.open) << "the release after a drag closes it";
    EXPECT_NEAR(d.value, 0.95f, 1e-6f);
    // It fades out over 0.4 s.
    EXPECT_LT(s.fade, 1.0f);
    for (int f = 0; f < 30; f++)
        frame(a);
    EXPECT_LT(s.fade, 0.0f);
}

TEST_F(Radial, DialClickOpensTheNumberField)
{
    Dial d;
    d.value = 0.3f;
    d.x = -0.5f;
    WTestAction a = d.action();
    frame(a);
    press(a, -0.5f, 0.0f);
    release(a);
    ASSERT_TRUE(d.open) << "a click keeps the dial open";
    EXPECT_TRUE(slot_of(WRadialTable::dial, 0).sticky);
    EXPECT_EQ(wenlow_edit_slots[0].id, &d.value) << "with the number field editing";
    for (int f = 0; f < 5; f++)
        frame(a);
    EXPECT_TRUE(d.open);
    EXPECT_STREQ(wenlow_edit_slots[0].copy, "0.3");
    w_test_event(KestrunEntry::end, true, 0);
    for (int i = 0; i < 3; i++)
        w_test_event(KestrunEntry::backspace, true, 0);
    frame(a);
    type(a, "0.625");
    EXPECT_EQ(d.value, 0.3f) << "nothing stored before Return";
    EXPECT_TRUE(d.open);
    w_test_event(KestrunEntry::return_key, true, 0);
    frame(a);
    EXPECT_EQ(d.value, 0.625f);
    EXPECT_FALSE(d.open) << "the dial closes when the edit ends";
    EXPECT_EQ(wenlow_edit_slots[0].id, nullptr);

    // Open again by a click, then a later press that turns into a drag:
    // the value follows it and its release closes the dial.
    for (int f = 0; f < 30; f++)
        frame(a);
    press(a, -0.5f, 0.0f);
    release(a);
    ASSERT_TRUE(d.open);
    press(a, -0.2f, 0.0f); // a quarter turn round the anchor
    EXPECT_NEAR(d.value, 0.25f, 1e-5f);
    move(a, -0.5f, -0.3f);
    EXPECT_NEAR(d.value, 0.5f, 1e-5f);
    EXPECT_EQ(wenlow_edit_slots[0].id, nullptr) << "the drag ended the edit";
    release(a);
    EXPECT_FALSE(d.open);
}

TEST_F(Radial, ClickThresholds)
{
    // The dial compares the squared move with 2.5e-5, the distance dial the
    // distance itself: a move of 0.001 keeps the one a click and makes the
    // other a drag.
    struct Case {
        const char* name;
        bool free;
        float move;
        bool click;
    };
    const Case cases[] = {
        {"dial, 0.001", false, 0.001f, true},
        {"dial, 0.0049", false, 0.0049f, true},
        {"dial, 0.0051", false, 0.0051f, false},
        {"distance dial, 0.00002", true, 0.00002f, true},
        {"distance dial, 0.0001", true, 0.0001f, false},
        {"distance dial, 0.001", true, 0.001f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        Dial d;
        d.free = c.free;
        d.x = 0.2f;
        d.y = 0.1f;
        d.size = 0.1f;
        d.value = 0.4f;
        WTestAction a = d.action();
        frame(a);
        press(a, 0.2f, 0.1f);
        ASSERT_TRUE(d.open);
        move(a, 0.2f + c.move, 0.1f);
        release(a);
        EXPECT_EQ(d.open, c.click);
        EXPECT_EQ(wenlow_edit_slots[0].id == &d.value, c.click);
        wenlow_text_edit_end(0);
        frame(a);
        EXPECT_FALSE(d.open) << "closed once the field stops editing";
    }
}

TEST_F(Radial, DialLeavesTheCallersStackAsItWas)
{
    Dial d;
    d.value = 0.6f;
    WTestAction dial = d.action();
    DravelMatrixStack* current = nullptr;
    uint32_t depth = 0;
    bool same_top = false;
    WTestAction a = [&](KestrunInputState* in) {
        DravelMatrixStack* s = d_current_matrix_stack;
        float top[16];
        memcpy(top, s->model_view[s->depth], sizeof(top));
        const uint32_t before = s->depth;
        dial(in);
        if (in->mode == KestrunInputMode::draw) {
            current = d_current_matrix_stack;
            depth = current->depth - before;
            same_top = memcmp(top, current->model_view[current->depth], sizeof(top)) == 0;
        }
    };
    frame(a);
    press(a, 0.0f, 0.0f);
    move(a, 0.2f, 0.1f);
    for (int f = 0; f < 20; f++)
        frame(a); // the large dial and the field drawn, fully open
    ASSERT_TRUE(d.open);
    ASSERT_NE(w_radial_lines(WRadialLines::dial_large), nullptr);
    EXPECT_EQ(current, &stack->stack);
    EXPECT_EQ(depth, 0u);
    EXPECT_TRUE(same_top);

    // A caller that leaves the field's text only the one level it pushes:
    // the field takes none of its own, so no push ends the process.
    const uint32_t levels = DRAVEL_MATRIX_LEVELS - 2;
    for (uint32_t k = 0; k < levels; k++)
        d_matrix_push(&stack->stack);
    frame(a);
    EXPECT_EQ(stack->stack.depth, levels);
    EXPECT_EQ(current, &stack->stack);
    EXPECT_EQ(depth, 0u);
    EXPECT_TRUE(same_top);
    for (uint32_t k = 0; k < levels; k++)
        d_matrix_pop(&stack->stack);
    release(a);
}

TEST_F(Radial, FadesStepOncePerFrameForEachKind)
{
    Dial one, two, distance;
    one.x = -0.5f;
    two.x = 0.0f;
    distance.free = true;
    distance.x = 0.5f;
    distance.size = 0.1f;
    WTestAction a1 = one.action(), a2 = two.action(), a3 = distance.action();
    WTestAction a = [&](KestrunInputState* in) {
        a1(in);
        a2(in);
        a3(in);
    };
    frame(a);
    // Of another user: a user edits one number field at a time.
    input->user_count = 2;
    const uint32_t second = w_test_pointer_add(1, 0.5f, 0.0f);
    w_test_pointer(second, 0.5f, 0.0f);
    w_test_pointer_button(second, 0, true);
    press(a, -0.5f, 0.0f);
    const WenlowDialSlot& s = slot_of(WRadialTable::dial, 0);
    const WenlowDialSlot& t = slot_of(WRadialTable::dial_free, second);
    ASSERT_TRUE(s.open);
    ASSERT_TRUE(t.open);
    const float step = float(2.5 * W_TEST_DT);
    EXPECT_NEAR(s.fade, 0.1f + step, 1e-6f) << "one step although two dials ran";
    EXPECT_NEAR(t.fade, 0.1f + step, 1e-6f) << "the distance dial steps by its own frame";
    frame(a);
    EXPECT_NEAR(s.fade, 0.1f + 2.0f * step, 1e-6f);
    EXPECT_NEAR(t.fade, 0.1f + 2.0f * step, 1e-6f);
    for (int f = 0; f < 30; f++)
        frame(a);
    EXPECT_EQ(s.fade, 1.0f);
    w_test_pointer(0, -0.3f, 0.0f); // a drag, so that the release closes it
    frame(a);
    release(a);
    EXPECT_NEAR(s.fade, 1.0f - step, 1e-6f);
    w_test_pointer_button(second, 0, false);
}

TEST_F(Radial, RegisteredRadiiFollowTheCallersFade)
{
    // The dial's hit circle is its size; the distance dial's is its ring,
    // (fade + 3 fade (1 - fade)) size / 2; a colour widget's half its
    // figure, (fade + 3 fade (1 - fade)) size / 2.
    struct Case {
        const char* name;
        int widget; // 0 dial, 1 distance dial, 2 swatch
        float size, fade;
        float radius;
    };
    const Case cases[] = {
        {"dial at fade 0.5", 0, 0.2f, 0.5f, 0.2f},
        {"distance dial at fade 0.5", 1, 0.2f, 0.5f, 0.125f},
        {"distance dial at fade 1", 1, 0.2f, 1.0f, 0.1f},
        {"swatch at fade 2/3", 2, 0.06f, 2.0f / 3.0f, 0.04f},
        {"swatch at fade 1", 2, 0.06f, 1.0f, 0.03f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dial d;
        Colour col;
        d.free = c.widget == 1;
        d.size = col.size = c.size;
        d.fade = col.fade = c.fade;
        const void* id = c.widget == 2 ? static_cast<const void*>(col.c) : &d.value;
        frame(c.widget == 2 ? col.action() : d.action());
        const WenlowElement* e = element_of(id);
        ASSERT_NE(e, nullptr);
        EXPECT_NEAR(e->data[3], c.radius, 1e-6f); // at depth -1
    }
}

TEST_F(Radial, DialRingRadiusOvershootsWhileFadingIn)
{
    // Value 1: the whole ring in the colour, radius 0.625 size at fade 0.5
    // and 0.5 size at fade 1.
    Dial d;
    d.value = 1.0f;
    d.size = 0.4f;
    auto ring_at = [&](const std::vector<uint8_t>& p, float r) {
        return w_test_region_at(p, r - 0.012f, -0.02f, r + 0.012f, 0.02f).lit;
    };
    d.fade = 0.5f;
    std::vector<uint8_t> fading = frame_pixels(d.action());
    d.fade = 1.0f;
    std::vector<uint8_t> settled = frame_pixels(d.action());
    EXPECT_GT(ring_at(fading, 0.25f), 0u);
    EXPECT_EQ(ring_at(fading, 0.2f), 0u);
    EXPECT_GT(ring_at(settled, 0.2f), 0u);
    EXPECT_EQ(ring_at(settled, 0.25f), 0u);
}

// ---- The distance dial

TEST_F(Radial, DistanceDialFollowsTheDragAndTheStick)
{
    Dial d;
    d.free = true;
    d.x = 0.1f;
    d.y = 0.2f;
    d.size = 0.1f;
    d.value = 0.05f;
    WTestAction a = d.action();
    auto ring_right = [&](const std::vector<uint8_t>& p) {
        return w_test_region_at(p, 0.58f, 0.17f, 0.62f, 0.23f).lit;
    };
    auto near_centre = [&](const std::vector<uint8_t>& p) {
        return w_test_region_at(p, 0.02f, 0.12f, 0.18f, 0.28f).lit;
    };
    frame(a);
    press(a, 0.1f, 0.2f);
    w_test_pointer(0, 0.4f, 0.6f);
    std::vector<uint8_t> open = frame_pixels(a);
    EXPECT_NEAR(d.value, 0.5f, 1e-6f);
    EXPECT_TRUE(d.open);
    open = frame_pixels(a); // drawn with the value the event pass set
    EXPECT_GT(ring_right(open), 0u) << "the ring shows the value while open";
    release(a);
    EXPECT_FALSE(d.open);
    std::vector<uint8_t> closed = frame_pixels(a);
    EXPECT_EQ(ring_right(closed), 0u);
    EXPECT_GT(near_centre(closed), 0u) << "the ring is back at its own size";

    // Held without moving: the value is 0 and no ring is drawn, not even
    // the one of an earlier frame.
    press(a, 0.1f, 0.2f);
    frame(a);
    EXPECT_EQ(d.value, 0.0f);
    std::vector<uint8_t> zero = frame_pixels(a);
    EXPECT_EQ(near_centre(zero), 0u);
    EXPECT_EQ(ring_right(zero), 0u);
    // Nothing clamps it.
    move(a, -0.8f, -0.5f);
    EXPECT_NEAR(d.value, std::sqrt(0.81f + 0.49f), 1e-5f);
    release(a);

    // A gamepad user: Face A opens it, the stick's length is the value,
    // without a stick it goes back to the value it opened with.
    d.value = 0.3f;
    uint32_t stick = gamepad(&d.value, 0.1f, 0.2f);
    kestrun_plugin_axis_set(stick, 0.6f, 0.8f, 0.0f);
    face_a(a, true);
    ASSERT_TRUE(d.open);
    EXPECT_TRUE(slot_of(WRadialTable::dial_free, KESTRUN_POINTER_MAX + 1).open);
    frame(a);
    EXPECT_NEAR(d.value, 1.0f, 1e-6f);
    kestrun_plugin_axis_set(stick, 3.0f, 4.0f, 0.0f);
    frame(a);
    EXPECT_NEAR(d.value, 5.0f, 1e-5f) << "no clamp";
    kestrun_plugin_axis_free(stick);
    axes.clear();
    frame(a);
    EXPECT_EQ(d.value, 0.3f);
    face_a(a, false);
    EXPECT_FALSE(d.open);
}

TEST_F(Radial, DialGamepadAtRestKeepsTheStartValue)
{
    Dial d;
    d.value = 0.4f;
    WTestAction a = d.action();
    uint32_t stick = gamepad(&d.value, 0.0f, 0.0f);
    frame(a);
    face_a(a, true);
    ASSERT_TRUE(d.open);
    kestrun_plugin_axis_set(stick, 1.0f, 0.0f, 0.0f);
    frame(a);
    EXPECT_NEAR(d.value, 0.25f, 1e-6f);
    kestrun_plugin_axis_set(stick, 0.0f, 0.0f, 0.0f); // at rest: the dead centre
    frame(a);
    EXPECT_EQ(d.value, 0.4f);
    face_a(a, false);
    EXPECT_FALSE(d.open);
}

// ---- Colour widgets

TEST_F(Radial, SwatchOpensOnTheColourAndDrags)
{
    Colour w;
    w.c[0] = 1;
    w.c[1] = w.c[2] = 0;
    w.c[3] = 0.5f;
    w.x = -0.1f;
    w.y = 0.05f;
    WTestAction a = w.action();
    frame(a);
    press(a, -0.1f, 0.05f);
    ASSERT_TRUE(w.open);
    const WenlowDialSlot& s = slot_of(WRadialTable::hue, 0);
    EXPECT_NEAR(s.anchor_x, -0.1f, 1e-6f);
    EXPECT_NEAR(s.anchor_y, 0.05f - 0.2f, 1e-6f) << "p - (0, 0.2)";
    move(a, s.anchor_x + 0.2f, s.anchor_y);
    EXPECT_NEAR(w.c[0], 0.5f, 1e-5f);
    EXPECT_NEAR(w.c[1], 1.0f, 1e-5f);
    EXPECT_NEAR(w.c[2], 0.0f, 1e-5f);
    move(a, s.anchor_x, s.anchor_y);
    EXPECT_NEAR(w.c[0], 1.0f, 1e-6f);
    EXPECT_NEAR(w.c[1], 1.0f, 1e-6f);
    EXPECT_NEAR(w.c[2], 1.0f, 1e-6f);
    EXPECT_EQ(w.c[3], 0.5f) << "alpha is never touched";
    release(a);
    EXPECT_FALSE(w.open);
}

struct ColourCase {
    const char* name;
    WColorKind kind;
    uint32_t channel;
    float colour[3];
    float held[3]; // after a press held one frame without moving
};
const ColourCase kColourCases[] = {
    {"swatch", WColorKind::hue, 0, {0.3f, 0.6f, 0.2f}, {0.3f, 0.6f, 0.2f}},
    {"swatch, black turns white", WColorKind::hue, 0, {0, 0, 0}, {1, 1, 1}},
    {"triangle", WColorKind::wheel, 0, {0.3f, 0.6f, 0.2f}, {0.3f, 0.6f, 0.2f}},
    {"triangle, black", WColorKind::wheel, 0, {0, 0, 0}, {0, 0, 0}},
    {"square 0", WColorKind::channel, 0, {0.3f, 0.6f, 0.2f}, {0.3f, 0.6f, 0.2f}},
    {"square 1", WColorKind::channel, 1, {0.9f, 0.1f, 0.7f}, {0.9f, 0.1f, 0.7f}},
    {"square 2", WColorKind::channel, 2, {0.9f, 0.1f, 0.7f}, {0.9f, 0.1f, 0.7f}},
};

Colour widget_of(const ColourCase& c)
{
    Colour w;
    w.kind = c.kind;
    w.channel = c.channel;
    memcpy(w.c, c.colour, sizeof(c.colour));
    return w;
}

TEST_F(Radial, ColourPressReleasedInTheNextFrameChangesNothing)
{
    for (const ColourCase& c : kColourCases) {
        SCOPED_TRACE(c.name);
        clear();
        Colour w = widget_of(c);
        WTestAction a = w.action();
        frame(a);
        press(a, 0.0f, 0.0f);
        ASSERT_TRUE(w.open);
        release(a);
        EXPECT_FALSE(w.open);
        EXPECT_EQ(memcmp(w.c, c.colour, sizeof(c.colour)), 0) << "bit for bit";
        // Held for a frame: the pointer starts on the colour.
        press(a, 0.0f, 0.0f);
        frame(a);
        release(a);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(w.c[k], c.held[k], 1e-5f) << "component " << k;
    }
}

TEST_F(Radial, ColourGamepadStickAtRestTurnsWhite)
{
    for (const ColourCase& c : kColourCases) {
        SCOPED_TRACE(c.name);
        clear();
        Colour w = widget_of(c);
        w.x = 0.3f;
        w.y = -0.2f;
        WTestAction a = w.action();
        uint32_t stick = gamepad(w.c, 0.0f, 0.0f);
        frame(a);
        face_a(a, true);
        ASSERT_TRUE(w.open);
        const WenlowDialSlot& s = slot_of(table_of(c.kind), KESTRUN_POINTER_MAX + 1);
        // At the selection, which follows the widget's hit point.
        EXPECT_NEAR(s.anchor_x, 0.3f, 1e-6f);
        EXPECT_NEAR(s.anchor_y, -0.2f, 1e-6f);
        frame(a);
        EXPECT_EQ(w.c[0], 1.0f);
        EXPECT_EQ(w.c[1], 1.0f);
        EXPECT_EQ(w.c[2], 1.0f);
        kestrun_plugin_axis_set(stick, 0.0f, 1.0f, 0.0f);
        frame(a);
        EXPECT_EQ(w.c[1], 0.0f) << "up: red";
        face_a(a, false);
        EXPECT_FALSE(w.open);
        kestrun_plugin_axis_free(stick);
        axes.clear();
    }
}

TEST_F(Radial, ColourPopupsPerPointer)
{
    // Two pointers on one swatch: two popups. The first drags the colour to
    // hue 0.25, so the second's opens 0.2 to the left of the press.
    Colour w;
    w.c[0] = 1;
    WTestAction a = w.action();
    frame(a);
    const uint32_t second = w_test_pointer_add(0, 0.0f, 0.0f);
    press(a, 0.0f, 0.0f);
    move(a, 0.2f, -0.2f);
    EXPECT_NEAR(w.c[1], 1.0f, 1e-5f);
    w_test_pointer_button(second, 0, true);
    frame(a);
    const WenlowDialSlot& s1 = slot_of(WRadialTable::hue, second);
    ASSERT_TRUE(s1.open);
    EXPECT_NEAR(s1.anchor_x, -0.2f, 1e-5f);
    EXPECT_NEAR(s1.anchor_y, 0.0f, 1e-5f);
    std::vector<uint8_t> p;
    for (int f = 0; f < 30; f++)
        p = frame_pixels(a);
    // Hue rings of radius 0.2 + 0.75 size round (0, -0.2) and (-0.2, 0).
    EXPECT_GT(w_test_region_at(p, 0.21f, -0.23f, 0.26f, -0.17f).lit, 0u);
    EXPECT_GT(w_test_region_at(p, -0.46f, -0.03f, -0.41f, 0.03f).lit, 0u);

    // Two on one triangle: only the lower slot's popup. The first drags
    // the colour to black, so the second's opens 0.32 above the press.
    w_test_pointer_button(0, 0, false);
    w_test_pointer_button(second, 0, false);
    frame(a);
    clear();
    Colour t;
    t.kind = WColorKind::wheel;
    t.c[0] = 1;
    WTestAction b = t.action();
    frame(b);
    w_test_pointer(second, 0.0f, 0.0f);
    press(b, 0.0f, 0.0f);
    const WenlowDialSlot& t0 = slot_of(WRadialTable::wheel, 0);
    move(b, t0.anchor_x, t0.anchor_y - 0.4f);
    EXPECT_EQ(t.c[0], 0.0f);
    w_test_pointer_button(second, 0, true);
    frame(b);
    const WenlowDialSlot& t1 = slot_of(WRadialTable::wheel, second);
    ASSERT_TRUE(t1.open);
    EXPECT_NEAR(t1.anchor_y, 0.32f, 1e-5f);
    for (int f = 0; f < 30; f++)
        p = frame_pixels(b);
    // The first triangle's top edge runs 0.16 + 0.032 above its anchor; the
    // second's would run at 0.512, above everything the first draws.
    EXPECT_GT(w_test_region_at(p, t0.anchor_x - 0.1f, t0.anchor_y + 0.17f, t0.anchor_x + 0.1f,
                               t0.anchor_y + 0.22f)
                  .lit,
              0u);
    EXPECT_EQ(w_test_region_at(p, -0.25f, 0.45f, 0.25f, 0.6f).lit, 0u);
    w_test_pointer_button(0, 0, false);
    w_test_pointer_button(second, 0, false);
    frame(b);
}

TEST_F(Radial, LineSetsHoldWhatEachCallAdds)
{
    // Per call: the swatch 7 arcs; the triangle 3 lines and 3 arcs; the
    // square 4 lines and 5 arcs, whether the small figure or a popup.
    struct Case {
        const char* name;
        WColorKind kind;
        WRadialLines set;
        uint32_t line_vertices, circles;
    };
    const Case cases[] = {{"swatch", WColorKind::hue, WRadialLines::hue, 0, 7},
                          {"triangle", WColorKind::wheel, WRadialLines::wheel, 6, 3},
                          {"square", WColorKind::channel, WRadialLines::channel, 8, 5}};
    auto capacities = [](WRadialLines which, uint32_t* lines, uint32_t* circles) {
        const WenlowLines* set = w_radial_lines(which);
        ASSERT_NE(set, nullptr);
        *lines = set->line_buffer != nullptr ? set->line_buffer->vertices.capacity : 0;
        *circles = set->circle_buffer != nullptr ? set->circle_buffer->vertices.capacity : 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        Colour w;
        w.kind = c.kind;
        w.c[0] = 0.2f;
        w.c[1] = 0.9f;
        w.c[2] = 0.5f;
        w.size = 0.2f;
        WTestAction a = w.action();
        auto figure = [&](const std::vector<uint8_t>& p) {
            return w_test_region_at(p, -0.15f, -0.15f, 0.15f, 0.15f).lit;
        };
        std::vector<uint8_t> small = frame_pixels(a);
        uint32_t lines = 0, circles = 0;
        capacities(c.set, &lines, &circles);
        EXPECT_EQ(lines, c.line_vertices);
        EXPECT_EQ(circles, c.circles);
        EXPECT_GT(figure(small), 0u);
        press(a, 0.0f, 0.0f);
        frame(a);
        capacities(c.set, &lines, &circles);
        EXPECT_EQ(lines, c.line_vertices) << "a popup adds as many";
        EXPECT_EQ(circles, c.circles);
        release(a);
        for (int f = 0; f < 30; f++)
            frame(a);
        // At the caller's fade 0 the figure has no size: nothing is drawn,
        // not even the records of an earlier call.
        w.fade = 0.0f;
        std::vector<uint8_t> gone = frame_pixels(a);
        EXPECT_EQ(figure(gone), 0u);
        w.fade = 1.0f;
        EXPECT_GT(figure(frame_pixels(a)), 0u);
        capacities(c.set, &lines, &circles);
        EXPECT_EQ(circles, c.circles);
    }
}

// ---- Degenerate input and the tables' ends

TEST_F(Radial, DegenerateInputLeavesNoNaN)
{
    // A dial value that is not a number opens at 0; a pointer on the anchor
    // gives the start value back.
    Dial d;
    d.value = kNaN;
    WTestAction a = d.action();
    frame(a);
    press(a, 0.0f, 0.0f);
    move(a, 0.0f, 0.0f);
    frame(a);
    EXPECT_EQ(d.value, 0.0f);
    move(a, 0.3f, 0.0f);
    EXPECT_NEAR(d.value, 0.25f, 1e-6f);
    release(a);
    // A large dial of radius 0: the value stays where it opened.
    clear();
    Dial z;
    z.scale = 0.0f;
    z.value = 0.7f;
    WTestAction b = z.action();
    frame(b);
    press(b, 0.0f, 0.0f);
    move(b, 0.3f, 0.1f);
    frame_pixels(b);
    EXPECT_EQ(z.value, 0.7f);
    release(b);

    // A colour holding NaN: a drag writes finite components only, and the
    // widgets draw without trouble.
    struct Case {
        const char* name;
        WColorKind kind;
    };
    const Case cases[] = {{"swatch", WColorKind::hue},
                          {"triangle", WColorKind::wheel},
                          {"square", WColorKind::channel}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        Colour w;
        w.kind = c.kind;
        w.c[0] = kNaN;
        w.c[1] = 0.5f;
        w.c[2] = kNaN;
        WTestAction e = w.action();
        frame_pixels(e);
        press(e, 0.0f, 0.0f);
        move(e, 0.05f, 0.02f);
        frame_pixels(e);
        for (int k = 0; k < 3; k++)
            EXPECT_TRUE(std::isfinite(w.c[k])) << "component " << k;
        release(e);
        // A popup of scale 0 does not divide by it.
        w.scale = 0.0f;
        w.c[0] = 0.3f;
        w.c[2] = 0.1f;
        press(e, 0.0f, 0.0f);
        move(e, 0.05f, 0.02f);
        frame_pixels(e);
        EXPECT_EQ(w.c[0], 0.3f);
        EXPECT_EQ(w.c[2], 0.1f);
        release(e);
    }
}

TEST_F(Radial, PointersAndUsersBeyondTheTablesAreIgnored)
{
    // Counts past the 256 records must not be walked (the sanitizer build
    // catches a read beyond them); a pointer of a user past the edit table
    // does no harm, and the last user has the last slot. The
    // passes run alone, outside the platform's frame bookkeeping, which
    // keeps its own counts.
    Dial d, f;
    f.free = true;
    f.size = 0.1f;
    f.x = -0.3f;
    d.x = -0.6f;
    Colour h, t, s;
    h.x = 0.0f;
    t.kind = WColorKind::wheel;
    t.x = 0.3f;
    s.kind = WColorKind::channel;
    s.x = 0.6f;
    WTestAction all[] = {d.action(), f.action(), h.action(), t.action(), s.action()};
    const void* ids[] = {&d.value, &f.value, h.c, t.c, s.c};
    const WRadialTable tables[] = {WRadialTable::dial, WRadialTable::dial_free, WRadialTable::hue,
                                   WRadialTable::wheel, WRadialTable::channel};
    WTestAction a = [&](KestrunInputState* in) {
        for (const WTestAction& w : all)
            w(in);
    };
    w_test_pass(KestrunInputMode::draw, a);
    input->pointer_count = KESTRUN_POINTER_MAX + 44;
    input->user_count = WENLOW_USER_MAX + 44;
    for (uint32_t u = 0; u < WENLOW_USER_MAX; u++)
        wenlow_user_selections[u].id = ids[u % 5];
    KestrunPointer& p = input->pointers[0];
    p.x = -0.6f;
    p.y = 0.0f;
    p.user_id = WENLOW_USER_MAX + 7;
    p.button[0] = true;
    p.click_x[0] = p.x;
    p.click_y[0] = p.y;
    const uint32_t users[] = {1, 2, 3, 4, WENLOW_USER_MAX - 1};
    for (uint32_t u : users)
        w_test_event(KestrunEntry::face_a, true, u);
    for (int k = 0; k < 3; k++) {
        w_element_pointers_updated_clear();
        w_test_pass(KestrunInputMode::event, a);
        p.last_button[0] = true;
        p.x += 0.1f;
        input->frame_number++;
        w_test_pass(KestrunInputMode::main, a);
    }
    // That user has no edit slot, so the field of the click it opened never
    // edits and the dial closes again at once, its value as it was.
    EXPECT_EQ(slot_of(WRadialTable::dial, 0).id, &d.value);
    EXPECT_FALSE(slot_of(WRadialTable::dial, 0).open);
    EXPECT_EQ(d.value, 0.0f);
    for (uint32_t u : users) {
        SCOPED_TRACE(u);
        EXPECT_TRUE(slot_of(tables[u % 5], KESTRUN_POINTER_MAX + u).open);
    }
    input->pointer_count = 1;
    input->user_count = 1;
    p.user_id = 0;
    p.button[0] = p.last_button[0] = false;
    input->button_event_count = 0;
}

// ---- Pictures

TEST_F(Radial, PictureOfTheLargeDial)
{
    // Turned to 0.3 with the pointer on the 24-step mark t = 2 (30 degrees
    // clockwise from the top): the value snaps to 2/24 and the mark lights.
    Dial d;
    d.value = 0.3f;
    d.x = -0.3f;
    d.y = -0.1f;
    d.size = 0.06f;
    d.scale = 2.5f;
    WTestAction a = d.action();
    frame(a);
    press(a, -0.3f, -0.1f);
    const float mark_x = -0.3f + at_x(2.0f / 24.0f, 0.1325f * d.scale);
    const float mark_y = -0.1f + at_y(2.0f / 24.0f, 0.1325f * d.scale);
    move(a, mark_x, mark_y);
    EXPECT_NEAR(d.value, 2.0f / 24.0f, 1e-6f);
    std::vector<uint8_t> p;
    for (int f = 0; f < 30; f++)
        p = frame_pixels(a, 0.25f);
    w_test_png_write("dial_large.png", p);
    // The dial is lit round its anchor at its ticks (radius 0.25 here),
    // and dark between them and the marks' rings.
    EXPECT_GT(w_test_region_at(p, -0.58f, -0.12f, -0.53f, -0.08f, 90).lit, 0u);
    EXPECT_GT(w_test_region_at(p, -0.05f, -0.15f, 0.0f, -0.05f, 90).lit, 0u);
    release(a);

    // At scale 1 the settings panel's size, the field open after a click.
    clear();
    Dial e;
    e.value = 0.62f;
    e.x = 0.3f;
    e.y = 0.2f;
    e.size = 0.04f;
    WTestAction b = e.action();
    frame(b);
    press(b, 0.3f, 0.2f);
    release(b);
    for (int f = 0; f < 30; f++)
        p = frame_pixels(b, 0.5f);
    ASSERT_TRUE(e.open);
    w_test_png_write("dial_large_field.png", p);
    wenlow_text_edit_end(0);
    frame(b);
}

TEST_F(Radial, PicturesOfTheColourPopups)
{
    struct Case {
        const char* file;
        WColorKind kind;
        float colour[3];
    };
    const Case cases[] = {{"color_hue_popup.png", WColorKind::hue, {0.9f, 0.3f, 0.6f}},
                          {"color_wheel_popup.png", WColorKind::wheel, {0.2f, 0.6f, 0.9f}},
                          {"color_channel_popup.png", WColorKind::channel, {0.2f, 0.6f, 0.9f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        clear();
        Colour w;
        w.kind = c.kind;
        memcpy(w.c, c.colour, sizeof(c.colour));
        w.x = -0.2f;
        w.y = 0.15f;
        w.size = 0.06f;
        // Two more of the kind in place, to show the small figures.
        Colour other = w;
        other.x = 0.75f;
        other.y = 0.5f;
        WTestAction a = w.action(), b = other.action();
        WTestAction both = [&](KestrunInputState* in) {
            a(in);
            b(in);
        };
        frame(both);
        std::vector<uint8_t> small = frame_pixels(both);
        w_test_png_write(std::string("small_") + c.file, small);
        press(both, -0.2f, 0.15f);
        const WenlowDialSlot& s = slot_of(table_of(c.kind), 0);
        move(both, s.anchor_x + 0.05f, s.anchor_y + 0.03f);
        std::vector<uint8_t> p;
        for (int f = 0; f < 30; f++)
            p = frame_pixels(both);
        w_test_png_write(c.file, p);
        // The popup is lit round its anchor, far from the small figure.
        EXPECT_GT(w_test_region_at(p, s.anchor_x - 0.25f, s.anchor_y - 0.35f, s.anchor_x + 0.25f,
                                   s.anchor_y + 0.25f)
                      .lit,
                  100u);
        EXPECT_GT(w_test_region_at(p, 0.68f, 0.43f, 0.82f, 0.57f).lit, 0u)
            << "the other widget stays small";
        release(both);
    }
}

} // namespace
