// Popup menus, popup detection and the radial select menu through whole
// frames: pointers, buttons, sticks and events written into the input
// record, the widgets called in every pass and the frame update after
// them, as the program does. The menu answers the item pressed and -2 for
// a press off it (cells and rows only once they have mostly appeared); a
// drag released on an item chooses it in the closing pass; a click in
// place arms the popup for the next press; a popup's items are seen only
// by its owner's pointers and chosen only by its own pointer or user;
// tables end at 256 pointers and users; fades step once per frame; the
// select menu stores only valid indices, keeps the caller's texts and
// frees what it allocates.
#include "tests/ui/w_test_ui.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Type = WenlowPopupItemType;

// Pictures are drawn over a mid grey: the menu's normal panels are nearly
// black, the highlighted one blue.
constexpr float kGrey = 0.4f;
constexpr double kGreyByte = 102.0;

bool untouched(const WTestRegion& r)
{
    for (int c = 0; c < 3; c++) {
        if (std::fabs(r.mean[c] - kGreyByte) > 1.5 || r.max[c] > kGreyByte + 2)
            return false;
    }
    return true;
}

bool dark_panel(const WTestRegion& r)
{
    return r.max[0] < kGreyByte - 30 && r.max[1] < kGreyByte - 30 && r.max[2] < kGreyByte - 30;
}

// A square 0.04 across about the point at the angle (degrees clockwise
// from the top) and radius about the origin, both scaled.
WTestRegion region_around(const std::vector<uint8_t>& p, float degrees, float radius,
                          float scale = 1.0f)
{
    float a = degrees * 3.14159265f / 180.0f;
    float x = std::sin(a) * radius * scale, y = std::cos(a) * radius * scale;
    return w_test_region_at(p, x - 0.02f, y - 0.02f, x + 0.02f, y + 0.02f);
}

bool blue_panel(const WTestRegion& r)
{
    return r.mean[2] > 200.0 && r.mean[2] > r.mean[0] + 80.0;
}

// The per-pass answers of a widget over the frames since the last clear:
// the last event-pass answer (and the popup's result in that pass), and
// whether the draw or main pass ever answered something else.
struct Record {
    int32_t event = WENLOW_POPUP_NO_CHOICE;
    int32_t result = WENLOW_POPUP_NO_CHOICE;
    bool other_pass_spoke = false;
    void clear() { *this = {}; }
};

class Popups : public testing::Test {
protected:
    std::unique_ptr<WTestStack> stack;
    KestrunInputState* input = nullptr;
    void SetUp() override
    {
        W_TEST_REQUIRE_UI();
        w_test_input_reset();
        input = w_test_input();
        w_popup_slots_reset();
        for (uint32_t u = 0; u < WENLOW_USER_MAX; u++)
            wenlow_user_selections[u] = {};
        // No highlight left flashing from an earlier test's choice.
        for (WenlowHighlightPoint& h : wenlow_highlight_points)
            h.age = 100.0f;
        stack = std::make_unique<WTestStack>();
    }
    void TearDown() override
    {
        w_popup_slots_reset();
        for (uint32_t u = 0; u < WENLOW_USER_MAX; u++)
            wenlow_user_selections[u] = {};
        w_test_input_reset();
    }
    // One frame with the widget and then the frame update in every pass.
    void frame(const WTestAction& widget)
    {
        w_test_frame([&](KestrunInputState* in) {
            widget(in);
            wenlow_element_frame_update(in);
        });
    }
    std::vector<uint8_t> frame_pixels(const WTestAction& widget)
    {
        return w_test_frame_pixels(
            [&](KestrunInputState* in) {
                widget(in);
                wenlow_element_frame_update(in);
            },
            kGrey, kGrey, kGrey);
    }
    void frames(const WTestAction& widget, int n)
    {
        for (int i = 0; i < n; i++)
            frame(widget);
    }
    void move(const WTestAction& widget, float x, float y, uint32_t slot = 0)
    {
        w_test_pointer(slot, x, y);
        frame(widget);
    }
    void press(const WTestAction& widget, float x, float y, uint32_t slot = 0)
    {
        w_test_pointer(slot, x, y);
        w_test_pointer_button(slot, 0, true);
        frame(widget);
    }
    void release(const WTestAction& widget, uint32_t slot = 0)
    {
        w_test_pointer_button(slot, 0, false);
        frame(widget);
    }
};

// ---- The menu alone

// Four quarter sectors about the origin: item i from 90 i to 90 (i + 1)
// degrees clockwise from the top.
struct Pie {
    WenlowPopupItem items[4] = {{Type::pie, "North-east", 0, 90},
                                {Type::pie, "South-east", 90, 180},
                                {Type::pie, "South-west", 180, 270},
                                {Type::pie, "North-west", 270, 360}};
};

TEST_F(Popups, MenuAnswersThePressedItemOrOutside)
{
    int id = 0;
    Pie pie;
    Record r;
    WTestAction menu = [&](KestrunInputState* in) {
        wenlow_element_update_pointers(in);
        int32_t a = wenlow_background_popup_draw(in, &id, pie.items, 4, 1.0f);
        if (in->mode == KestrunInputMode::event)
            r.event = a;
        else if (a != WENLOW_POPUP_NO_CHOICE)
            r.other_pass_spoke = true;
    };
    frame(menu);
    struct Case {
        const char* name;
        float x, y;
        int32_t answer;
    };
    const Case cases[] = {
        {"north-east", 0.2f, 0.2f, 0},
        {"south-east", 0.3f, -0.1f, 1},
        {"south-west far out", -0.5f, -0.4f, 2},
        {"north-west", -0.05f, 0.3f, 3},
        {"inside radius 0.06", 0.02f, 0.02f, WENLOW_POPUP_OUTSIDE},
        {"beyond the hit quad's outer edge", 0.8f, 0.7f, WENLOW_POPUP_OUTSIDE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        move(menu, c.x, c.y);
        EXPECT_EQ(r.event, WENLOW_POPUP_NO_CHOICE) << "no press, no answer";
        press(menu, c.x, c.y);
        EXPECT_EQ(r.event, c.answer);
        release(menu);
        EXPECT_EQ(r.event, WENLOW_POPUP_NO_CHOICE) << "a release is no press";
    }
    EXPECT_FALSE(r.other_pass_spoke);
}

// Cells and rows take hits through their panels once the fade passes 0.7;
// sectors take them at any fade.
TEST_F(Popups, MenuCellsAndRowsTakeHitsOnceMostlyShown)
{
    int id = 0;
    const WenlowPopupItem items[5] = {{Type::grid, "a", 0, 0},
                                      {Type::grid, "b", 0, 0},
                                      {Type::grid, "c", 0, 0},
                                      {Type::row_above, "row", 0, 0},
                                      {Type::pie, "pie", 225, 315}};
    float fade = 1.0f;
    int32_t answer = WENLOW_POPUP_NO_CHOICE;
    WTestAction menu = [&](KestrunInputState* in) {
        wenlow_element_update_pointers(in);
        int32_t a = wenlow_background_popup_draw(in, &id, items, 5, fade);
        if (in->mode == KestrunInputMode::event)
            answer = a;
    };
    const float f = 0.02f + 0.15f / 9.0f;
    struct Case {
        const char* name;
        float x, y;
        int32_t item;
    };
    const Case cases[] = {
        // Just off the centre: the diagonal the cell's two hit triangles
        // share runs through it, and points on an edge take no hits.
        {"cell a", f, -2 * f + 0.005f, 0},
        {"cell b", -f, -2 * f - 0.005f, 1},
        {"cell c", 0, -3 * f + 0.005f, 2},
        {"the row", 0.02f, 0.07f, 3},
        {"the sector", -0.4f, 0.0f, 4},
    };
    for (float shown : {0.5f, 1.0f}) {
        fade = shown;
        frame(menu);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " at fade " << shown);
            move(menu, c.x, c.y);
            press(menu, c.x, c.y);
            bool hit = shown > 0.7f || c.item == 4;
            EXPECT_EQ(answer, hit ? c.item : WENLOW_POPUP_OUTSIDE);
            release(menu);
        }
    }
}

// The item a pointer hovers is drawn in the highlight colour, the others
// dark.
TEST_F(Popups, MenuHighlightsTheHoveredItem)
{
    int id = 0;
    Pie pie;
    WTestAction menu = [&](KestrunInputState* in) {
        wenlow_element_update_pointers(in);
        wenlow_background_popup_draw(in, &id, pie.items, 4, 1.0f);
    };
    frame(menu);
    move(menu, 0.3f, -0.3f); // over south-east
    std::vector<uint8_t> p = frame_pixels(menu);
    // Each sector off its middle, where its label runs.
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        WTestRegion r = region_around(p, 90.0f * float(i) + 20.0f, 0.17f);
        EXPECT_TRUE(i == 1 ? blue_panel(r) : dark_panel(r));
    }
    // The sectors end at radius 0.25.
    EXPECT_TRUE(untouched(w_test_region_at(p, 0.3f, 0.3f, 0.6f, 0.6f)));
    EXPECT_TRUE(untouched(w_test_region_at(p, -0.6f, -0.6f, -0.3f, -0.3f)));
}

// ---- Detection

// The popup button at (-0.5, 0.2) with the four sectors of a select menu:
// item 0 to the right of the anchor, 1 below, 2 left, 3 above.
struct Button {
    int id = 0;
    const char* texts[4] = {"Right", "Down", "Left", "Up"};
    WenlowPopupItem items[4];
    float x = -0.5f, y = 0.2f, size = 0.1f;
    Record r;
    Button() { w_select_items(items, texts, 4, Type::pie); }
    void operator()(KestrunInputState* in)
    {
        WenlowPopupRequest request = {&id, items, 4, WENLOW_POPUP_NO_CHOICE};
        uint32_t status = wenlow_popup_detect_icon(in, &id, x, y, size, &request);
        if (in->mode == KestrunInputMode::event) {
            r.event = int32_t(status);
            r.result = request.result;
        }
    }
};

TEST_F(Popups, DetectPressDragRelease)
{
    Button b;
    WTestAction button = [&](KestrunInputState* in) { b(in); };
    frame(button);
    press(button, b.x, b.y);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_OPEN));
    const WenlowPopupSlot* slot = w_popup_slot(0);
    EXPECT_TRUE(slot->open);
    EXPECT_EQ(slot->id, &b.id);
    EXPECT_FLOAT_EQ(slot->anchor[0], b.x);
    EXPECT_FLOAT_EQ(slot->anchor[1], b.y);
    EXPECT_EQ(slot->owner, 0u);
    // Held and dragged 0.2 down onto item 1.
    move(button, b.x, b.y - 0.1f);
    move(button, b.x, b.y - 0.2f);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_OPEN));
    EXPECT_EQ(b.r.result, WENLOW_POPUP_NO_CHOICE) << "nothing chosen while held";
    release(button);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_CLOSED));
    EXPECT_EQ(b.r.result, 1) << "the choice comes in the closing pass";
    EXPECT_FALSE(slot->open);
    // It fades out over a quarter second, then nothing is open.
    frames(button, 16);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_NONE));
    EXPECT_EQ(slot->fade, 0.0f);
}

TEST_F(Popups, DetectClickArmsThenThePressDecides)
{
    Button b;
    WTestAction button = [&](KestrunInputState* in) { b(in); };
    struct Case {
        const char* name;
        float x, y; // the deciding press
        int32_t result;
    };
    const Case cases[] = {
        {"on the item to the left", -0.75f, 0.2f, 2},
        {"on the item above", -0.5f, 0.5f, 3},
        {"off the menu", -0.5f, 0.22f, WENLOW_POPUP_OUTSIDE},
        {"on the button again", -0.5f, 0.2f, WENLOW_POPUP_OUTSIDE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frames(button, 20);
        press(button, b.x, b.y);
        release(button);
        EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_OPEN)) << "a click in place keeps it open";
        EXPECT_TRUE(w_popup_slot(0)->armed);
        move(button, c.x, c.y);
        frames(button, 10);
        EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_OPEN));
        press(button, c.x, c.y);
        EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_CLOSED));
        EXPECT_EQ(b.r.result, c.result);
        release(button);
        EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_NONE)) << "the release after is nobody's";
    }
    // A release that moved 0.01 or more is no click: it closes.
    frames(button, 20);
    press(button, b.x, b.y);
    w_test_pointer(0, b.x + 0.012f, b.y);
    release(button);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_CLOSED));
}

// The popup's items lie in its owner's layer: another user's pointer sees
// what lies outside popups, and cannot choose in it.
TEST_F(Popups, DetectItemsBelongToTheOwnersLayer)
{
    Button b;
    WTestAction button = [&](KestrunInputState* in) { b(in); };
    kestrun_plugin_user_allocate();
    uint32_t other = w_test_pointer_add(1, 0.6f, -0.6f);
    ASSERT_EQ(other, 1u);
    frame(button);
    press(button, b.x, b.y);
    move(button, b.x + 0.2f, b.y); // the mouse over item 0
    w_test_pointer(other, b.x - 0.2f, b.y); // the other user's pointer over item 2
    frames(button, 12);
    bool popup_quads = false;
    for (uint32_t i = 0; i < wenlow_element_count; i++) {
        const WenlowElement& e = wenlow_elements[i];
        if (e.id == &b.id && e.kind != WenlowElementKind::point) {
            popup_quads = true;
            EXPECT_EQ(e.layer, 0u);
        }
    }
    EXPECT_TRUE(popup_quads);
    EXPECT_EQ(wenlow_pointer_states[0].hover, &b.id);
    EXPECT_EQ(wenlow_pointer_states[0].part, 0u);
    EXPECT_EQ(wenlow_pointer_states[other].hover, nullptr);
    // The other pointer's press neither chooses nor closes.
    press(button, b.x - 0.2f, b.y, other);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_OPEN));
    EXPECT_EQ(b.r.result, WENLOW_POPUP_NO_CHOICE);
    release(button, other);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_OPEN));
    release(button);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_CLOSED));
    EXPECT_EQ(b.r.result, 0);
    kestrun_plugin_pointer_free(other);
}

// A popup of a pointer other than the mouse reads that pointer's own
// hover: its drag chooses the item it ends on whatever the mouse does.
TEST_F(Popups, DetectChoosesWithThePopupsOwnPointer)
{
    Button b;
    WTestAction button = [&](KestrunInputState* in) { b(in); };
    kestrun_plugin_user_allocate();
    uint32_t finger = w_test_pointer_add(1, 0.8f, -0.6f);
    ASSERT_EQ(finger, 1u);
    move(button, 0.8f, 0.6f); // the mouse far off
    press(button, b.x, b.y, finger);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_OPEN));
    EXPECT_TRUE(w_popup_slot(finger)->open);
    EXPECT_EQ(w_popup_slot(finger)->owner, 1u);
    EXPECT_FALSE(w_popup_slot(0)->open);
    move(button, b.x, b.y + 0.2f, finger);
    frames(button, 3);
    // The mouse presses and releases where item 2 of the finger's popup
    // lies: it sees nothing there (layer 1 is not its own) and opens nothing.
    press(button, b.x - 0.2f, b.y);
    release(button);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_OPEN));
    EXPECT_FALSE(w_popup_slot(0)->open);
    release(button, finger);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_CLOSED));
    EXPECT_EQ(b.r.result, 3);
    kestrun_plugin_pointer_free(finger);
}

// A gamepad user who selected the button: "Face A" opens the popup at the
// pointer of the user's index, the stick aims and the release chooses. A
// user without a stick closes at the release; a release with nothing open
// decides nothing.
TEST_F(Popups, DetectGamepadUser)
{
    Button b;
    b.x = 0.0f;
    b.y = 0.0f;
    WTestAction button = [&](KestrunInputState* in) { b(in); };
    w_test_pointer(0, 0.0f, 0.0f);
    frame(button);
    wenlow_user_selections[0].id = &b.id;
    uint32_t axis = kestrun_plugin_axis_allocate(0, 0, "stick", 1, 2);
    kestrun_plugin_axis_set(axis, 0.5f, 0.0f, 0.0f);

    w_test_event(KestrunEntry::face_a, false, 0);
    frame(button);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_NONE)) << "a release with nothing open";
    kestrun_plugin_axis_set(axis, 0.0f, 0.0f, 0.0f);

    w_test_event(KestrunEntry::face_a, true, 0);
    frame(button);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_OPEN));
    const WenlowPopupSlot* slot = w_popup_slot(KESTRUN_POINTER_MAX);
    EXPECT_TRUE(slot->open);
    EXPECT_EQ(slot->owner, 0u);
    frames(button, 3);
    kestrun_plugin_axis_set(axis, 0.5f, 0.0f, 0.0f); // item 0, to the right
    frame(button);
    w_test_event(KestrunEntry::face_a, false, 0);
    frame(button);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_CLOSED));
    EXPECT_EQ(b.r.result, 0);

    // A stick at rest arms it, and the next release closes it with the
    // item the stick then points at.
    frames(button, 20);
    kestrun_plugin_axis_set(axis, 0.0f, 0.0f, 0.0f);
    w_test_event(KestrunEntry::face_a, true, 0);
    frame(button);
    w_test_event(KestrunEntry::face_a, false, 0);
    frame(button);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_OPEN));
    EXPECT_TRUE(slot->armed);
    kestrun_plugin_axis_set(axis, -0.3f, -0.01f, 0.0f); // item 2, to the left
    frame(button);
    w_test_event(KestrunEntry::face_a, true, 0);
    frame(button);
    w_test_event(KestrunEntry::face_a, false, 0);
    frame(button);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_CLOSED));
    EXPECT_EQ(b.r.result, 2);

    // Without a stick the release closes at once.
    kestrun_plugin_axis_free(axis);
    input->axis_count = 0;
    frames(button, 20);
    w_test_event(KestrunEntry::face_a, true, 0);
    frame(button);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_OPEN));
    w_test_event(KestrunEntry::face_a, false, 0);
    frame(button);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_CLOSED));
}

// Pointers and users beyond the tables of 256 are never read, and a
// pointer of a user beyond the user table opens nothing (its popup would
// have no layer of its own).
TEST_F(Popups, DetectIgnoresIdsBeyondTheTables)
{
    Button b;
    WTestAction button = [&](KestrunInputState* in) { b(in); };
    frame(button);
    input->pointers[0].user_id = WENLOW_USER_MAX + 44;
    press(button, b.x, b.y);
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_NONE));
    EXPECT_FALSE(w_popup_slot(0)->open);
    release(button);
    input->pointers[0].user_id = 0;

    // Counts beyond the tables, run pass by pass outside the platform's
    // frame bookkeeping (which walks the pointers itself). An overrun shows
    // under the sanitizer.
    press(button, b.x, b.y);
    ASSERT_TRUE(w_popup_slot(0)->open);
    input->pointer_count = KESTRUN_POINTER_MAX + 44;
    input->user_count = WENLOW_USER_MAX + 44;
    for (KestrunInputMode mode :
         {KestrunInputMode::event, KestrunInputMode::draw, KestrunInputMode::main}) {
        w_test_pass(mode, [&](KestrunInputState* in) {
            b(in);
            wenlow_element_frame_update(in);
        });
    }
    EXPECT_EQ(b.r.event, int32_t(WENLOW_POPUP_OPEN));
    for (uint32_t i = 1; i < W_POPUP_SLOT_COUNT; i++)
        EXPECT_FALSE(w_popup_slot(i)->open) << i;
    EXPECT_EQ(w_popup_slot(W_POPUP_SLOT_COUNT), nullptr);
    input->pointer_count = 1;
    input->user_count = 1;
}

// Fades step once per frame, by four times the frame's time, however many
// popup widgets run; a frame time that is negative or not a number moves
// nothing.
TEST_F(Popups, DetectFadesStepOncePerFrame)
{
    Button a, other;
    other.x = 0.5f;
    WTestAction both = [&](KestrunInputState* in) {
        a(in);
        other(in);
    };
    frame(both);
    press(both, a.x, a.y);
    const WenlowPopupSlot* slot = w_popup_slot(0);
    EXPECT_NEAR(slot->fade, 0.3f + 4.0f * float(W_TEST_DT), 1e-6f);
    frame(both);
    EXPECT_NEAR(slot->fade, 0.3f + 8.0f * float(W_TEST_DT), 1e-6f);
    for (double dt : {-1.0, std::nan(""), 0.0}) {
        SCOPED_TRACE(dt);
        float before = slot->fade;
        input->frame_number++;
        input->delta_time = dt;
        w_test_pass(KestrunInputMode::main, both);
        EXPECT_EQ(slot->fade, before);
    }
    input->delta_time = W_TEST_DT;
    frames(both, 20);
    EXPECT_EQ(slot->fade, 1.0f);
}

// ---- Radial select

struct Select {
    uint32_t selected = 0;
    std::vector<const char*> texts = {"Right", "Down", "Left", "Up"};
    bool no_list = false; // the texts passed as NULL
    float x = 0.0f, y = 0.0f, size = 0.1f;
    Type type = Type::pie;
    Record r;
    void operator()(KestrunInputState* in)
    {
        // An empty list is still an array somewhere.
        static const char* const kEmpty[1] = {nullptr};
        const char* const* list = no_list ? nullptr : texts.empty() ? kEmpty : texts.data();
        uint32_t status = wenlow_widget_select_radial(in, this, &selected, list,
                                                      uint32_t(texts.size()), type, x, y, size);
        if (in->mode == KestrunInputMode::event)
            r.event = int32_t(status);
    }
};

TEST_F(Popups, SelectDragReleasedOnAnItemChoosesIt)
{
    Select s;
    WTestAction select = [&](KestrunInputState* in) { s(in); };
    frame(select);
    press(select, s.x, s.y);
    EXPECT_EQ(s.r.event, int32_t(WENLOW_POPUP_OPEN));
    move(select, s.x, s.y - 0.1f);
    move(select, s.x, s.y - 0.2f); // item 1, below
    EXPECT_EQ(s.selected, 0u);
    release(select);
    EXPECT_EQ(s.r.event, int32_t(WENLOW_POPUP_CLOSED));
    EXPECT_EQ(s.selected, 1u);
}

// A popup that closes without a choice keeps the selection; it answers
// "closed" when that selection is a valid index and "none" otherwise.
TEST_F(Popups, SelectClosedWithoutAChoiceKeepsTheSelection)
{
    Select s;
    WTestAction select = [&](KestrunInputState* in) { s(in); };
    struct Case {
        const char* name;
        uint32_t selected;
        bool click; // click and press outside, else drag and release outside
        int32_t answer;
    };
    const Case cases[] = {
        {"drag, valid", 2, false, int32_t(WENLOW_POPUP_CLOSED)},
        {"drag, invalid", 99, false, int32_t(WENLOW_POPUP_NONE)},
        {"click, valid", 3, true, int32_t(WENLOW_POPUP_CLOSED)},
        {"click, invalid", 4, true, int32_t(WENLOW_POPUP_NONE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.selected = c.selected;
        frames(select, 20);
        press(select, s.x, s.y);
        if (c.click) {
            release(select);
            EXPECT_EQ(s.r.event, int32_t(WENLOW_POPUP_OPEN));
            press(select, s.x + 0.03f, s.y);
            EXPECT_EQ(s.r.event, c.answer);
            release(select);
        } else {
            move(select, s.x + 0.03f, s.y); // off the sectors, within 0.06
            release(select);
            EXPECT_EQ(s.r.event, c.answer);
        }
        EXPECT_EQ(s.selected, c.selected);
        EXPECT_FALSE(w_popup_slot(0)->open);
    }
}

// More than 16 texts: the items are allocated and freed within each call;
// the texts stay the caller's, untouched and never freed.
TEST_F(Popups, SelectKeepsTheCallersTextsAndFreesItsItems)
{
    Select s;
    std::vector<char*> owned;
    s.texts.clear();
    for (int i = 0; i < 17; i++) {
        char* t = static_cast<char*>(c_mem_malloc(8, __FILE__, __LINE__));
        snprintf(t, 8, "Text %d", i);
        owned.push_back(t);
        s.texts.push_back(t);
    }
    WTestAction select = [&](KestrunInputState* in) { s(in); };
    frame(select);
    press(select, s.x, s.y);
    frames(select, 20);
    uint64_t before = c_mem_total();
    frames(select, 10);
    EXPECT_EQ(c_mem_total(), before) << "nothing of the calls outlives them";
    // Item 16 of 17 sits at the top.
    move(select, s.x, s.y + 0.2f);
    release(select);
    EXPECT_EQ(s.r.event, int32_t(WENLOW_POPUP_CLOSED));
    EXPECT_EQ(s.selected, 16u);
    for (int i = 0; i < 17; i++) {
        char expected[8];
        snprintf(expected, 8, "Text %d", i);
        EXPECT_STREQ(owned[i], expected);
        c_mem_free(owned[i], __FILE__, __LINE__);
    }
}

// An empty list shows its icon, which opens an empty menu: a click leaves
// it open and the next press anywhere closes it, a drag closes it on the
// release; either way without a choice, and with no valid index the answer
// is none.
TEST_F(Popups, SelectWithAnEmptyListOpensAnEmptyMenu)
{
    Select s;
    s.x = 0.3f;
    s.texts.clear();
    WTestAction select = [&](KestrunInputState* in) { s(in); };
    frame(select);
    std::vector<uint8_t> p = frame_pixels(select);
    WTestRegion icon = w_test_region_at(p, 0.2f, -0.1f, 0.4f, 0.1f);
    EXPECT_FALSE(untouched(icon));
    EXPECT_GT(icon.max[0], 200);
    for (bool click : {true, false}) {
        SCOPED_TRACE(click ? "click" : "drag");
        s.selected = 0;
        frames(select, 20);
        press(select, s.x, s.y);
        EXPECT_EQ(s.r.event, int32_t(WENLOW_POPUP_OPEN));
        if (click) {
            release(select);
            EXPECT_EQ(s.r.event, int32_t(WENLOW_POPUP_OPEN));
            EXPECT_TRUE(w_popup_slot(0)->open);
            press(select, s.x - 0.2f, s.y + 0.1f);
        } else {
            move(select, s.x - 0.2f, s.y + 0.1f);
            EXPECT_EQ(s.r.event, int32_t(WENLOW_POPUP_OPEN));
            release(select);
        }
        EXPECT_EQ(s.r.event, int32_t(WENLOW_POPUP_NONE));
        EXPECT_FALSE(w_popup_slot(0)->open);
        EXPECT_EQ(s.selected, 0u);
        if (click)
            release(select);
    }
}

// No list at all: no icon, no popup, no answer; a popup left open from an
// earlier list closes and frees its pointer for other popups.
TEST_F(Popups, SelectWithoutAListDrawsNothing)
{
    Select s;
    s.x = 0.3f;
    s.no_list = true;
    WTestAction select = [&](KestrunInputState* in) { s(in); };
    frame(select);
    std::vector<uint8_t> p = frame_pixels(select);
    EXPECT_TRUE(untouched(w_test_region_at(p, 0.2f, -0.1f, 0.4f, 0.1f)));
    s.selected = 0;
    press(select, s.x, s.y);
    EXPECT_EQ(s.r.event, int32_t(WENLOW_POPUP_NONE));
    release(select);
    EXPECT_FALSE(w_popup_slot(0)->open);
    EXPECT_EQ(s.selected, 0u);
    // Opened with a list, then called without one, it closes.
    s.no_list = false;
    s.texts = {"One", "Two"};
    frame(select);
    press(select, s.x, s.y);
    EXPECT_TRUE(w_popup_slot(0)->open);
    s.no_list = true;
    frame(select);
    EXPECT_EQ(s.r.event, int32_t(WENLOW_POPUP_NONE));
    EXPECT_FALSE(w_popup_slot(0)->open);
    release(select);
    Button other;
    WTestAction button = [&](KestrunInputState* in) { other(in); };
    frames(button, 20);
    press(button, other.x, other.y);
    EXPECT_EQ(other.r.event, int32_t(WENLOW_POPUP_OPEN));
}

// ---- Pictures

// Draws a menu at fade 1 about the centre, scaled so that its labels can
// be made out in the small window, and writes the picture.
std::vector<uint8_t> menu_picture(const char* name, const WenlowPopupItem* items, uint32_t count,
                                  float scale, float hover_x, float hover_y)
{
    int id = 0;
    w_test_pointer(0, hover_x, hover_y);
    WTestAction menu = [&](KestrunInputState* in) {
        wenlow_element_update_pointers(in);
        d_matrix_push(nullptr);
        d_matrix_scale(nullptr, scale, scale, scale);
        wenlow_background_popup_draw(in, &id, items, count, 1.0f);
        d_matrix_pop(nullptr);
        wenlow_element_frame_update(in);
    };
    for (int i = 0; i < 3; i++)
        w_test_frame(menu);
    std::vector<uint8_t> p = w_test_frame_pixels(menu, kGrey, kGrey, kGrey);
    w_test_png_write(name, p);
    return p;
}

TEST_F(Popups, PictureOfAPie)
{
    const char* texts[6] = {"Linear", "Smooth", "Ease in", "Ease out", "Bounce", "Step"};
    WenlowPopupItem items[6];
    w_select_items(items, texts, 6, Type::pie);
    const float scale = 2.6f;
    // Hovering item 1 (90 to 150 degrees, lower right).
    std::vector<uint8_t> p = menu_picture("popup_pie.png", items, 6, scale, 0.4f, -0.2f);
    auto at = [&](float degrees, float radius) {
        return region_around(p, degrees, radius, scale);
    };
    // Inside every sector (between the labels' radius and the rim) panels
    // are drawn; the highlighted one is blue.
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        WTestRegion r = at(60.0f * float(i) + 60.0f, 0.22f);
        EXPECT_TRUE(i == 1 ? blue_panel(r) : dark_panel(r));
    }
    // Beyond the rims, and in the hole round the anchor, nothing.
    EXPECT_TRUE(untouched(at(30.0f, 0.3f)));
    EXPECT_TRUE(untouched(at(0.0f, 0.03f)));
}

TEST_F(Popups, PictureOfAGrid)
{
    const char* texts[6] = {"Cut", "Copy", "Paste", "Undo", "Redo", "Help"};
    WenlowPopupItem items[6];
    w_select_items(items, texts, 6, Type::grid);
    const float scale = 3.0f;
    WPopupPlace places[6];
    WPopupLayout layout = w_popup_layout(items, 6, 1.0f, places);
    ASSERT_EQ(layout.grid_row, 6u);
    // Six cells make one row of six under the anchor; hover the third.
    const float f = layout.pitch;
    std::vector<uint8_t> p = menu_picture("popup_grid.png", items, 6, scale,
                                          places[2].center[0] * scale,
                                          (places[2].center[1] + 0.01f) * scale);
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        float x = places[i].center[0] * scale, y = places[i].center[1] * scale;
        EXPECT_NEAR(y, -6 * f * scale, 1e-5f);
        // Below the cell's top corner, above its label.
        WTestRegion r = w_test_region_at(p, x - 0.01f, y + 0.4f * f * scale, x + 0.01f,
                                         y + 0.6f * f * scale);
        EXPECT_TRUE(i == 2 ? blue_panel(r) : dark_panel(r));
    }
    // Between two cells' corners (above and below the touching corners)
    // nothing is drawn.
    float between = (places[0].center[0] + places[1].center[0]) * 0.5f * scale;
    float y = places[0].center[1] * scale;
    EXPECT_TRUE(untouched(w_test_region_at(p, between - 0.01f, y + 0.7f * f * scale,
                                           between + 0.01f, y + 0.9f * f * scale)));
}

TEST_F(Popups, PictureOfRows)
{
    WenlowPopupItem items[7] = {{Type::row_above, "Open", 0, 0},   {Type::row_above, "Save", 0, 0},
                                {Type::row_above, "Close", 0, 0},  {Type::row_above, "Quit", 0, 0},
                                {Type::row_below, "Front", 0, 0},  {Type::row_below, "Side", 0, 0},
                                {Type::row_below, "Top", 0, 0}};
    std::vector<uint8_t> p = menu_picture("popup_rows.png", items, 7, 3.0f, 0.0f, 0.21f);
    // The first row above: one panel centred at 0.07, highlighted; the
    // first row below likewise, dark.
    WTestRegion above = w_test_region_at(p, 0.08f, 0.2f, 0.16f, 0.22f);
    WTestRegion below = w_test_region_at(p, 0.08f, -0.22f, 0.16f, -0.2f);
    EXPECT_TRUE(blue_panel(above));
    EXPECT_TRUE(dark_panel(below));
    // The anchor itself stays clear.
    EXPECT_TRUE(untouched(w_test_region_at(p, -0.05f, -0.1f, 0.05f, 0.1f)));
}

} // namespace
