// The settings panel through whole frames: pointers, keys and gamepad users
// written into the input record, the panel called in every pass followed by
// the registry's frame update, as a program does. Covers the measures with
// the default font (background, spine, rows), a fade too small to show, the
// toggle and push button in their event pass, OK and CANCEL, the fields
// committing typed values, dials and colour popups reporting while open,
// the select row's text, values that are not numbers, pointers and users
// beyond the tables and a full matrix stack; and takes pictures of the
// panel and of the panel with a dial and a colour popup open.
#include "tests/ui/w_test_ui.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float kEps = 1e-5f;
constexpr float kPanelColour[4] = {0.8f, 0.9f, 0.2f, 0.5f};
constexpr float kTurn = 6.283185307f;

using Place = WTestPlace;

uint32_t elements_of(const void* id)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < wenlow_element_count; i++)
        n += wenlow_elements[i].id == id ? 1 : 0;
    return n;
}

const void* id_at(const WenlowSettingEntry& e, uint32_t bytes)
{
    return reinterpret_cast<const char*>(&e) + bytes;
}

float name_width(const char* name)
{
    uint32_t position = 0xFFFFFFFF;
    return wenlow_text_line_length(nullptr, 0.007f, 0.2f, 0.0f, name, &position, 10000000.0f);
}

// A panel under test: entries at fixed addresses and the answers of the
// last frame's passes. probe runs right after the event pass's call.
struct PanelUnderTest {
    WenlowSettingEntry entries[16] = {};
    uint32_t count = 0;
    float fade = 1.0f;
    const float* background = kPanelColour;
    int32_t event_answer = -1;
    int32_t draw_answer = -1;
    int32_t main_answer = -1;
    std::function<void()> probe;

    WenlowSettingEntry& add(WenlowSettingType type, const char* name)
    {
        WenlowSettingEntry& e = entries[count++];
        e = {};
        e.type = type;
        e.name = name;
        e.description = "what the row sets";
        return e;
    }
    WTestAction action()
    {
        return [this](KestrunInputState* in) {
            int32_t r = wenlow_settings_panel(in, &fade, entries, count, background);
            switch (in->mode) {
            case KestrunInputMode::event:
                event_answer = r;
                if (probe)
                    probe();
                break;
            case KestrunInputMode::draw:
                draw_answer = r;
                break;
            default:
                main_answer = r;
                break;
            }
        };
    }
};

class Settings : public testing::Test {
protected:
    std::unique_ptr<WTestStack> stack;
    KestrunInputState* input = nullptr;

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
        clear();
        w_test_input_reset();
    }
    void clear()
    {
        w_radial_reset();
        w_popup_slots_reset();
        for (uint32_t u = 0; u < WENLOW_EDIT_SLOT_COUNT; u++)
            wenlow_text_edit_end(u);
        for (uint32_t u = 0; u < WENLOW_USER_MAX; u++)
            wenlow_user_selections[u] = {};
        for (uint32_t i = 0; i < KESTRUN_POINTER_MAX; i++)
            wenlow_pointer_states[i] = {};
        // Light spots of earlier presses would whiten the pictures.
        for (WenlowHighlightPoint& h : wenlow_highlight_points)
            h.age = 2.0f;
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
    void press(const WTestAction& action, Place p, uint32_t slot = 0)
    {
        w_test_pointer(slot, p.x, p.y);
        w_test_pointer_button(slot, 0, true);
        frame(action);
    }
    void move(const WTestAction& action, Place p, uint32_t slot = 0)
    {
        w_test_pointer(slot, p.x, p.y);
        frame(action);
    }
    void release(const WTestAction& action, uint32_t slot = 0)
    {
        w_test_pointer_button(slot, 0, false);
        frame(action);
    }
    void key(const WTestAction& action, KestrunEntry entry)
    {
        w_test_event(entry, true, 0);
        frame(action);
    }
    void type(const WTestAction& action, const char* text)
    {
        for (const char* p = text; *p != 0; p++)
            w_test_event(KESTRUN_NONE, true, 0, uint8_t(*p));
        frame(action);
    }
    // Click on the field, clear it, type, and Return: the frame of the
    // Return is the last one run.
    void retype(const WTestAction& action, const void* field, const char* typed)
    {
        Place p = w_test_element_place(field);
        press(action, p);
        release(action);
        ASSERT_EQ(wenlow_edit_slots[0].id, field) << "the click starts the edit";
        for (int i = 0; i < 70; i++)
            w_test_event(KestrunEntry::backspace, true, 0);
        frame(action);
        type(action, typed);
        key(action, KestrunEntry::return_key);
    }
    // A second pointer, of user 1.
    uint32_t second_pointer()
    {
        input->user_count = 2;
        return w_test_pointer_add(1, 0.9f, 0.7f);
    }
};

// ---- Measures

TEST_F(Settings, MeasuresWithTheDefaultFont)
{
    // Rows of types 0, 2 and 6: H = 0.13, P = 0.1705, W = 0.115 with a
    // background; Lw the widest name plus half its row and 0.014.
    struct Case {
        const char* name;
        bool background;
        float height;
    };
    const Case cases[] = {{"with background", true, 0.1705f}, {"without", false, 0.1405f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelUnderTest p;
        p.add(WenlowSettingType::toggle, "Wrap");
        p.add(WenlowSettingType::int_field, "Texture resolution");
        p.add(WenlowSettingType::dial, "Aspect");
        p.background = c.background ? kPanelColour : nullptr;
        frame(p.action());
        const float lw = std::fmax(
            std::fmax(name_width("Wrap") + 0.024f, name_width("Texture resolution") + 0.029f),
            name_width("Aspect") + 0.024f);
        ASSERT_GT(lw, 0.1f) << "the font measures the names";
        WSettingsLayout l = w_settings_layout(p.entries, 3, c.background);
        EXPECT_NEAR(l.rows, 0.13f, kEps);
        EXPECT_NEAR(l.height, c.height, kEps);
        EXPECT_NEAR(l.widget_width, 0.115f, kEps);
        EXPECT_NEAR(l.label_width, lw, kEps);

        // The background's hit triangles (under the panel's id) span the
        // rectangle; the spine is the panel's quad.
        float x0 = 10, x1 = -10, y0 = 10, y1 = -10;
        uint32_t triangles = 0, quads = 0;
        for (uint32_t i = 0; i < wenlow_element_count; i++) {
            const WenlowElement& e = wenlow_elements[i];
            if (e.id != &p.fade)
                continue;
            if (e.kind == WenlowElementKind::quad) {
                quads++;
                for (int k = 0; k < 4; k++) {
                    EXPECT_NEAR(std::fabs(e.data[3 * k]), 0.02f, kEps);
                    EXPECT_NEAR(std::fabs(e.data[3 * k + 1]), c.height / 2, kEps);
                }
                continue;
            }
            triangles++;
            for (int k = 0; k < 3; k++) {
                x0 = std::fmin(x0, e.data[3 * k]);
                x1 = std::fmax(x1, e.data[3 * k]);
                y0 = std::fmin(y0, e.data[3 * k + 1]);
                y1 = std::fmax(y1, e.data[3 * k + 1]);
            }
        }
        EXPECT_EQ(quads, 1u);
        if (c.background) {
            EXPECT_GT(triangles, 0u);
            EXPECT_NEAR(x0, -lw - 0.1f, kEps);
            EXPECT_NEAR(x1, 0.215f, kEps);
            EXPECT_NEAR(y0, -c.height / 2 - 0.1f, kEps);
            EXPECT_NEAR(y1, c.height / 2 + 0.1f, kEps);
        } else {
            EXPECT_EQ(triangles, 0u);
        }
        // The rows from the top margin down: the toggle's middle, the
        // field's quad (from x 0), the dial's middle.
        const float top = c.height / 2 - (c.background ? 0.0605f : 0.0305f);
        EXPECT_NEAR(w_test_element_place(&p.entries[0]).y, top - 0.01f, kEps);
        EXPECT_NEAR(w_test_element_place(&p.entries[0]).x, 0.0f, kEps);
        EXPECT_NEAR(w_test_element_place(&p.entries[2]).y, top - 0.04f - 0.05f - 0.01f, kEps);
        const WenlowElement* field = w_test_element(&p.entries[1]);
        ASSERT_NE(field, nullptr);
        EXPECT_NEAR(std::fmin(field->data[0], field->data[3]), 0.0f, 1e-3f);
        EXPECT_LT(w_test_element_place(&p.entries[1]).y, top - 0.04f);
        EXPECT_GT(w_test_element_place(&p.entries[1]).y, top - 0.04f - 0.03f);
    }
}

TEST_F(Settings, TooSmallAFadeLetsClicksThrough)
{
    // At 0.00009 the panel returns -1 and registers nothing, so a click on
    // its toggle reaches what lies behind: the empty space.
    PanelUnderTest p;
    WenlowSettingEntry& t = p.add(WenlowSettingType::toggle, "Wrap");
    bool behind = false;
    const float far[3] = {0.9f, 0.7f, 0.0f};
    int sentinel = 0;
    WTestAction panel = p.action();
    WTestAction a = [&](KestrunInputState* in) {
        // Something else registers in every frame, so that the list of
        // the last draw pass is this frame's.
        if (in->mode == KestrunInputMode::draw)
            wenlow_element_add_point(in, &sentinel, far, 0.01f);
        panel(in);
        if (wenlow_widget_button_invisible(in, nullptr, 2.0f, 0.0f, 0.0f, false))
            behind = true;
    };
    frame(a);
    ASSERT_NE(w_test_element(&t), nullptr);
    const Place at = w_test_element_place(&t);
    EXPECT_GT(elements_of(&p.fade), 0u);
    const float fades[] = {0.00009f, std::numeric_limits<float>::quiet_NaN()};
    for (float f : fades) {
        SCOPED_TRACE(f);
        p.fade = f;
        frame(a);
        EXPECT_EQ(w_test_element(&t), nullptr);
        EXPECT_EQ(elements_of(&p.fade), 0u);
        EXPECT_NE(w_test_element(&sentinel), nullptr);
        behind = false;
        press(a, at);
        EXPECT_EQ(p.event_answer, -1);
        release(a);
        EXPECT_FALSE(t.value.flag);
        EXPECT_TRUE(behind) << "the click landed on empty space";
    }
}

TEST_F(Settings, NoRowsPlainRowsAndLabelsOnly)
{
    // No entries: the background and the spine under the panel's id, -1.
    PanelUnderTest empty;
    frame(empty.action());
    EXPECT_EQ(empty.event_answer, -1);
    EXPECT_EQ(empty.draw_answer, -1);
    EXPECT_GT(elements_of(&empty.fade), 1u);

    // A plain row of type 9 (0.06 high) and a label-only row of type 31
    // (no height) above a toggle: the toggle sits below both rows and their
    // two gaps. A press on the plain row's circle reports nothing.
    PanelUnderTest p;
    p.add(WenlowSettingType(9), "Plain");
    p.add(WenlowSettingType(31), "Label only");
    WenlowSettingEntry& t = p.add(WenlowSettingType::toggle, "Wrap");
    WTestAction a = p.action();
    frame(a);
    const WSettingsLayout l = w_settings_layout(p.entries, 3, true);
    const float top = l.height / 2 - l.margin;
    EXPECT_NEAR(w_test_element_place(&t).y, top - 0.06f - 0.02f - 0.02f - 0.01f, kEps);
    EXPECT_EQ(w_test_element(&p.entries[0]), nullptr);
    EXPECT_EQ(w_test_element(&p.entries[1]), nullptr);
    press(a, {0.0f, top - 0.03f});
    EXPECT_EQ(p.event_answer, -1);
    release(a);
    EXPECT_FALSE(t.value.flag);
}

TEST_F(Settings, RowsAndLabelsWhileFadingIn)
{
    // Drawn five times larger on grey, without a background: the label of
    // a single row ends 0.024 left of the spine once the panel is in, and
    // still lies 0.2 - 0.5 (s - 0.5) further left while it slides in; the
    // toggle's circle is squeezed towards the top by s, the field beside
    // the label's cursor is not.
    d_matrix_scale(&stack->stack, 5.0f, 5.0f, 1.0f);
    PanelUnderTest p;
    p.background = nullptr;
    WenlowSettingEntry& t = p.add(WenlowSettingType::toggle, "Wrap");
    WenlowSettingEntry& f = p.add(WenlowSettingType::int_field, "Count");
    const float w = name_width("Wrap");
    const WSettingsLayout l = w_settings_layout(p.entries, 2, false);
    const float top = l.height / 2 - l.margin;
    struct Case {
        const char* name;
        float fade;
        float s;
    };
    const Case cases[] = {{"in", 1.0f, 1.0f}, {"sliding in", 0.7f, 0.784f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.fade = c.fade;
        std::vector<uint8_t> px = frame_pixels(p.action(), 0.5f);
        // The label: right end at -0.024 - slide, baseline 0.01525 below
        // the row's top.
        const float slide = std::fmin(0.0f, 0.5f * (c.s - 0.5f) - 0.2f);
        const float end = 5.0f * (slide - 0.024f);
        const float y = 5.0f * (top - 0.01525f);
        auto dark = [&](float x0, float x1) {
            WTestRegion r = w_test_region_at(px, x0, y, x1, y + 5.0f * 0.008f, 100);
            return r.pixels - r.lit;
        };
        EXPECT_GT(dark(end - 5.0f * w, end), 20u) << "the label";
        // (While fading in, the grown outlines cross this space.)
        if (c.fade == 1.0f) {
            EXPECT_EQ(dark(end + 0.01f, -0.06f), 0u) << "nothing between label and circle";
        }
        // The toggle at s P / 2 - k - h / 2, the field's text at the
        // unsqueezed cursor.
        EXPECT_NEAR(w_test_element_place(&t).y,
                    5.0f * (c.s * l.height / 2 - l.margin - 0.01f), 1e-4f);
        if (c.fade == 1.0f) {
            EXPECT_NEAR(w_test_element_place(&t).y, 5.0f * (top - 0.01f), 1e-4f);
        }
        const WenlowElement* field = w_test_element(&f);
        ASSERT_NE(field, nullptr);
        float y0 = 10, y1 = -10;
        for (int k = 0; k < 4; k++) {
            y0 = std::fmin(y0, field->data[3 * k + 1]);
            y1 = std::fmax(y1, field->data[3 * k + 1]);
        }
        const float baseline = 5.0f * (top - 0.04f - 0.015f - 0.00525f);
        EXPECT_LE(y0, baseline + 1e-4f);
        EXPECT_GT(y1, baseline);
    }
}

// ---- Toggles and buttons

TEST_F(Settings, ToggleFlipsInItsEventPassAndEndsThatPass)
{
    PanelUnderTest p;
    for (const char* name : {"One", "Two", "Three"})
        p.add(WenlowSettingType::toggle, name);
    p.entries[2].value.flag = true;
    WTestAction a = p.action();
    frame(a);
    const Place one = w_test_element_place(&p.entries[1]), two = w_test_element_place(&p.entries[2]);
    // Two pointers press rows 1 and 2 in the same frame: row 1 flips and
    // answers; row 2 is not handled in that pass.
    const uint32_t second = second_pointer();
    w_test_pointer(second, two.x, two.y);
    w_test_pointer_button(second, 0, true);
    press(a, one);
    EXPECT_EQ(p.event_answer, 1);
    EXPECT_EQ(p.draw_answer, -1);
    EXPECT_EQ(p.main_answer, -1);
    EXPECT_FALSE(p.entries[0].value.flag);
    EXPECT_TRUE(p.entries[1].value.flag);
    EXPECT_TRUE(p.entries[2].value.flag) << "the later row waits";
    // Held: nothing more.
    frame(a);
    EXPECT_EQ(p.event_answer, -1);
    EXPECT_TRUE(p.entries[1].value.flag);
    w_test_pointer_button(second, 0, false);
    release(a);
    // A press of its own flips row 2.
    press(a, two);
    EXPECT_EQ(p.event_answer, 2);
    EXPECT_FALSE(p.entries[2].value.flag);
    release(a);
    // And again row 1, back off.
    press(a, one);
    EXPECT_EQ(p.event_answer, 1);
    EXPECT_FALSE(p.entries[1].value.flag);
    release(a);
}

TEST_F(Settings, PushButtonReportsForOnePass)
{
    PanelUnderTest p;
    p.add(WenlowSettingType::toggle, "Keep");
    WenlowSettingEntry& b = p.add(WenlowSettingType::push_button, "Reset");
    bool flag_in_event = false;
    p.probe = [&] { flag_in_event = b.value.flag; };
    WTestAction a = p.action();
    frame(a);
    press(a, w_test_element_place(&b));
    EXPECT_EQ(p.event_answer, 1);
    EXPECT_TRUE(flag_in_event) << "true in the pass that reports it";
    EXPECT_FALSE(b.value.flag) << "false again in the next call";
    frame(a);
    EXPECT_EQ(p.event_answer, -1);
    EXPECT_FALSE(flag_in_event);
    release(a);
    EXPECT_FALSE(p.entries[0].value.flag);
}

TEST_F(Settings, OkAndCancelAnswer)
{
    PanelUnderTest p;
    p.add(WenlowSettingType::toggle, "Keep the mesh");
    WenlowSettingEntry& ok = p.add(WenlowSettingType::ok_cancel, "Done");
    int32_t answer_in_event = -1;
    p.probe = [&] { answer_in_event = ok.value.answer; };
    WTestAction a = p.action();
    frame(a);
    // OK on the right of the spine under the entry's id, CANCEL on the
    // left under the value's.
    const Place at_ok = w_test_element_place(&ok), at_cancel = w_test_element_place(&ok.value);
    EXPECT_GT(at_ok.x, 0.0f);
    EXPECT_LT(at_cancel.x, 0.0f);
    EXPECT_NEAR(at_ok.y, at_cancel.y, kEps);
    EXPECT_LT(at_ok.y, w_test_element_place(&p.entries[0]).y);
    struct Case {
        const char* name;
        Place at;
        int32_t answer;
    };
    const Case cases[] = {{"OK", at_ok, 1}, {"CANCEL", at_cancel, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        press(a, c.at);
        EXPECT_EQ(p.event_answer, -1) << "a text button acts on the release";
        release(a);
        EXPECT_EQ(p.event_answer, 1);
        EXPECT_EQ(answer_in_event, c.answer);
        EXPECT_EQ(ok.value.answer, 0) << "reset in the next call";
        frame(a);
        EXPECT_EQ(p.event_answer, -1);
        EXPECT_EQ(answer_in_event, 0);
    }
}

// ---- Fields

TEST_F(Settings, FieldsCommitTypedValues)
{
    struct Case {
        const char* name;
        WenlowSettingType type;
        const char* typed;
        std::function<void(WenlowSettingEntry&)> start;
        std::function<void(const WenlowSettingEntry&)> check;
    };
    const Case cases[] = {
        {"signed integer", WenlowSettingType::int_field, "-42",
         [](WenlowSettingEntry& e) { e.value.int_value = 7; },
         [](const WenlowSettingEntry& e) { EXPECT_EQ(e.value.int_value, -42); }},
        {"signed integer, second code", WenlowSettingType::int_field_b, "123",
         [](WenlowSettingEntry& e) { e.value.int_value = 7; },
         [](const WenlowSettingEntry& e) { EXPECT_EQ(e.value.int_value, 123); }},
        {"unsigned integer", WenlowSettingType::uint_field, "4000000000",
         [](WenlowSettingEntry& e) { e.value.uint_value = 7; },
         [](const WenlowSettingEntry& e) { EXPECT_EQ(e.value.uint_value, 4000000000u); }},
        {"double", WenlowSettingType::double_field, "2.75",
         [](WenlowSettingEntry& e) { e.value.number = 1.5; },
         [](const WenlowSettingEntry& e) { EXPECT_EQ(e.value.number, 2.75); }},
        {"text", WenlowSettingType::text, "left wing",
         [](WenlowSettingEntry& e) { strcpy(e.value.text, "body"); },
         [](const WenlowSettingEntry& e) { EXPECT_STREQ(e.value.text, "left wing"); }},
        {"masked text", WenlowSettingType::masked_text, "s3cret",
         [](WenlowSettingEntry& e) { strcpy(e.value.text, "old"); },
         [](const WenlowSettingEntry& e) { EXPECT_STREQ(e.value.text, "s3cret"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        PanelUnderTest p;
        p.add(WenlowSettingType::toggle, "Keep");
        WenlowSettingEntry& f = p.add(c.type, "Field");
        c.start(f);
        WTestAction a = p.action();
        frame(a);
        retype(a, &f, c.typed);
        EXPECT_EQ(p.event_answer, 1) << "reported in the Return's event pass";
        c.check(f);
        EXPECT_EQ(wenlow_edit_slots[0].id, nullptr);
        frame(a);
        EXPECT_EQ(p.event_answer, -1);
    }
}

// ---- Dials and colours

TEST_F(Settings, DialRowReportsWhileOpen)
{
    struct Case {
        const char* name;
        WenlowSettingType type;
        Place to;     // from the dial, while held
        double value; // then
    };
    const Case cases[] = {
        // A quarter turn clockwise from the top round the press point.
        {"dial", WenlowSettingType::dial, {0.3f, 0.0f}, 0.25},
        // The distance from the press point.
        {"distance dial", WenlowSettingType::dial_free, {0.0f, -0.2f}, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        PanelUnderTest p;
        p.add(WenlowSettingType::toggle, "Keep");
        WenlowSettingEntry& d = p.add(c.type, "Amount");
        d.value.number = 0.5;
        WTestAction a = p.action();
        frame(a);
        const Place at = w_test_element_place(&d);
        press(a, at);
        EXPECT_EQ(p.event_answer, 1) << "open from the press";
        move(a, {at.x + c.to.x * 0.5f, at.y + c.to.y * 0.5f});
        EXPECT_EQ(p.event_answer, 1);
        move(a, {at.x + c.to.x, at.y + c.to.y});
        EXPECT_EQ(p.event_answer, 1);
        EXPECT_NEAR(d.value.number, c.value, 1e-5);
        EXPECT_EQ(p.draw_answer, -1);
        release(a);
        frame(a);
        EXPECT_EQ(p.event_answer, -1) << "closed after the drag";
        EXPECT_NEAR(d.value.number, c.value, 1e-5);
    }
}

TEST_F(Settings, RgbaRowPlacesItsWidgetsAndReportsWhileAPopupIsOpen)
{
    PanelUnderTest p;
    WenlowSettingEntry& c = p.add(WenlowSettingType::rgba, "Tint");
    p.add(WenlowSettingType::toggle, "After");
    c.value.color[0] = 0.2f;
    c.value.color[1] = 0.5f;
    c.value.color[2] = 0.8f;
    c.value.color[3] = 0.6f;
    WTestAction a = p.action();
    frame(a);
    // Six radial widgets 60 degrees apart on a circle of radius 0.035
    // round the row's middle: the wheel at the top, clockwise on, the
    // alpha dial at the upper left.
    const WSettingsLayout l = w_settings_layout(p.entries, 2, true);
    const float mid = l.height / 2 - l.margin - 0.06f;
    for (uint32_t k = 0; k < 6; k++) {
        SCOPED_TRACE(k);
        Place w = w_test_element_place(id_at(c, k));
        EXPECT_NEAR(w.x, 0.035f * std::sin(kTurn * float(k) / 6), kEps);
        EXPECT_NEAR(w.y, mid + 0.035f * std::cos(kTurn * float(k) / 6), kEps);
    }
    // The wheel's popup: the row's index in every event pass while it is
    // open, every row still drawn.
    press(a, w_test_element_place(id_at(c, 0)));
    for (int f = 0; f < 5; f++) {
        SCOPED_TRACE(f);
        EXPECT_EQ(p.event_answer, 0);
        EXPECT_NE(w_test_element(&p.entries[1]), nullptr) << "the next row is drawn";
        move(a, {0.05f * float(f), -0.02f * float(f)});
    }
    EXPECT_EQ(p.event_answer, 0);
    release(a);
    EXPECT_EQ(p.event_answer, -1);
    frame(a);
    EXPECT_EQ(p.event_answer, -1);
    for (int k = 0; k < 3; k++)
        EXPECT_TRUE(c.value.color[k] >= 0.0f && c.value.color[k] <= 1.0f) << k;

    // The alpha dial: a quarter turn sets the alpha.
    const Place alpha = w_test_element_place(id_at(c, 5));
    press(a, alpha);
    EXPECT_EQ(p.event_answer, 0);
    move(a, {alpha.x + 0.3f, alpha.y});
    EXPECT_EQ(p.event_answer, 0);
    EXPECT_NEAR(c.value.color[3], 0.25f, 1e-5f);
    release(a);
    frame(a);
    EXPECT_EQ(p.event_answer, -1);

    // The number fields: red (entry + 6) takes a typed value; a number
    // beyond the float range is refused and the component kept.
    retype(a, id_at(c, 6), "0.125");
    EXPECT_EQ(p.event_answer, 0);
    EXPECT_EQ(c.value.color[0], 0.125f);
    retype(a, id_at(c, 9), "0.75");
    EXPECT_EQ(c.value.color[3], 0.75f);
    const float green = c.value.color[1];
    retype(a, id_at(c, 7), ("1" + std::string(40, '0')).c_str());
    EXPECT_EQ(p.event_answer, 0);
    EXPECT_EQ(c.value.color[1], green) << "1e40 would be infinite as a float";
    EXPECT_EQ(c.value.color[3], 0.75f);
}

TEST_F(Settings, DialValuesThatAreNotNumbersOrTooLarge)
{
    // The dial opens at 0 on a value it cannot show and stores finite
    // numbers from there; until it writes, a double beyond the float range
    // is kept rather than turned infinite through the dial's float copy.
    struct Case {
        const char* name;
        double value;
    };
    const Case cases[] = {{"not a number", std::nan("")}, {"1e300", 1e300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        PanelUnderTest p;
        WenlowSettingEntry& d = p.add(WenlowSettingType::dial, "Amount");
        d.value.number = c.value;
        WTestAction a = p.action();
        frame_pixels(a);
        const Place at = w_test_element_place(&d);
        press(a, at);
        EXPECT_EQ(p.event_answer, 0);
        EXPECT_FALSE(std::isinf(d.value.number)) << "never stored infinite";
        EXPECT_EQ(std::isnan(d.value.number), std::isnan(c.value));
        // From the next frame on the dial holds its start, 0.
        frame_pixels(a);
        EXPECT_EQ(d.value.number, 0.0);
        move(a, {at.x, at.y - 0.3f});
        EXPECT_NEAR(d.value.number, 0.5, 1e-5);
        release(a);
    }
}

// ---- Select

TEST_F(Settings, SelectRowShowsOnlyATextOfItsList)
{
    // Drawn five times larger on grey: the chosen text darkens the place
    // right of the menu icon; an index at or beyond the count shows no
    // text and reads nothing beyond the list.
    d_matrix_scale(&stack->stack, 5.0f, 5.0f, 5.0f);
    const char* const texts[] = {"Pie", "Rows", "Grid"};
    struct Case {
        const char* name;
        const char* const* texts;
        uint32_t count, selected;
        bool text;
    };
    const Case cases[] = {
        {"second of three", texts, 3, 1, true},  {"the last", texts, 3, 2, true},
        {"index 3 of 3", texts, 3, 3, false},    {"index 9 of 2", texts, 2, 9, false},
        {"no texts", nullptr, 3, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        PanelUnderTest p;
        p.background = nullptr;
        WenlowSettingEntry& s = p.add(WenlowSettingType::select, "");
        s.value.select = {c.texts, c.count, c.selected, WenlowPopupItemType::pie};
        WTestAction a = p.action();
        std::vector<uint8_t> px = frame_pixels(a, 0.5f);
        // The row's middle: P = 0.0505, so 0.0305 + 0.01 below P / 2.
        const float y = 5.0f * -0.01525f;
        WTestRegion r =
            w_test_region_at(px, 5.0f * 0.018f, y - 0.05f, 5.0f * 0.1f, y + 0.05f, 100);
        const uint32_t dark = r.pixels - r.lit;
        if (c.text)
            EXPECT_GT(dark, 20u) << "dark text on grey";
        else
            EXPECT_EQ(dark, 0u) << "nothing drawn";
        EXPECT_EQ(s.value.select.selected, c.selected);
    }
}

TEST_F(Settings, SelectRowReportsTheChoice)
{
    // Press the menu icon, drag onto the sector straight below (item 0 of
    // two: its sector runs from 90 to 270 degrees) and release.
    PanelUnderTest p;
    p.add(WenlowSettingType::toggle, "Keep");
    const char* const texts[] = {"Below", "Above"};
    WenlowSettingEntry& s = p.add(WenlowSettingType::select, "Side");
    s.value.select = {texts, 2, 1, WenlowPopupItemType::pie};
    WTestAction a = p.action();
    frame(a);
    const Place at = w_test_element_place(&s);
    press(a, at);
    EXPECT_EQ(p.event_answer, -1);
    for (int f = 1; f <= 10; f++)
        move(a, {at.x, at.y - 0.03f * float(f)});
    w_test_pointer_button(0, 0, false);
    frame(a);
    EXPECT_EQ(p.event_answer, 1);
    EXPECT_EQ(s.value.select.selected, 0u);
    frame(a);
    EXPECT_EQ(p.event_answer, -1);
}

// ---- Degenerate surroundings

TEST_F(Settings, PointersAndUsersBeyondTheTables)
{
    // Counts past the 256 records are not walked; a pointer of a user
    // beyond the edit table does not start an edit; the passes run alone,
    // outside the platform's frame bookkeeping.
    PanelUnderTest p;
    WenlowSettingEntry& field = p.add(WenlowSettingType::int_field, "Count");
    WenlowSettingEntry& toggle = p.add(WenlowSettingType::toggle, "Wrap");
    field.value.int_value = 5;
    WTestAction a = with_update(p.action());
    frame(a);
    const Place at = w_test_element_place(&field);
    input->pointer_count = KESTRUN_POINTER_MAX + 44;
    input->user_count = WENLOW_USER_MAX + 44;
    for (uint32_t u = 0; u < WENLOW_USER_MAX; u++)
        wenlow_user_selections[u].id = &toggle;
    KestrunPointer& ptr = input->pointers[0];
    ptr.x = at.x;
    ptr.y = at.y;
    ptr.user_id = WENLOW_USER_MAX + 7;
    ptr.button[0] = true;
    ptr.click_x[0] = ptr.x;
    ptr.click_y[0] = ptr.y;
    for (uint32_t u : {WENLOW_USER_MAX + 3, WENLOW_USER_MAX + 40})
        w_test_event(KestrunEntry::face_a, true, u);
    for (int k = 0; k < 3; k++) {
        w_element_pointers_updated_clear();
        w_test_pass(KestrunInputMode::event, a);
        w_test_pass(KestrunInputMode::draw, a);
        ptr.last_button[0] = ptr.button[0];
        ptr.button[0] = k == 0;
        input->frame_number++;
        w_test_pass(KestrunInputMode::main, a);
    }
    EXPECT_EQ(field.value.int_value, 5);
    for (uint32_t u = 0; u < WENLOW_EDIT_SLOT_COUNT; u++)
        EXPECT_NE(wenlow_edit_slots[u].id, &field) << u;
    input->pointer_count = 1;
    input->user_count = 1;
    ptr.user_id = 0;
    ptr.button[0] = ptr.last_button[0] = false;
    input->button_event_count = 0;
}

TEST_F(Settings, NeedsOneFreeMatrixLevel)
{
    // Like a text, the panel takes one level of the caller's stack at most
    // (a push beyond the last level would end the process), and every row
    // leaves the stack as it was.
    PanelUnderTest p;
    p.add(WenlowSettingType::toggle, "Wrap");
    p.add(WenlowSettingType::int_field, "Count");
    p.add(WenlowSettingType::dial, "Amount");
    p.add(WenlowSettingType::rgb, "Tint");
    p.add(WenlowSettingType::text, "Name");
    p.add(WenlowSettingType::ok_cancel, "");
    WTestAction a = p.action();
    const uint32_t levels = DRAVEL_MATRIX_LEVELS - 2;
    for (uint32_t k = 0; k < levels; k++)
        d_matrix_push(&stack->stack);
    frame_pixels(a);
    EXPECT_EQ(stack->stack.depth, levels);
    EXPECT_EQ(d_current_matrix_stack, &stack->stack);
    EXPECT_GT(elements_of(&p.fade), 1u) << "the background was drawn";
    for (uint32_t k = 0; k < levels; k++)
        d_matrix_pop(&stack->stack);
}

// ---- Pictures

// Entries of every kind the pictures show.
void picture_entries(PanelUnderTest& p)
{
    static const char* const modes[] = {"Pie", "Rows", "Grid"};
    WenlowSettingEntry& t = p.add(WenlowSettingType::toggle, "Quads");
    t.value.flag = true;
    p.add(WenlowSettingType::toggle, "Cones");
    p.add(WenlowSettingType::int_field, "Resolution").value.int_value = 1024;
    p.add(WenlowSettingType::dial, "Flatness").value.number = 0.9;
    WenlowSettingEntry& c = p.add(WenlowSettingType::rgb, "Tint");
    c.value.color[0] = 0.9f;
    c.value.color[1] = 0.4f;
    c.value.color[2] = 0.1f;
    p.add(WenlowSettingType::select, "Menu").value.select = {modes, 3, 1,
                                                            WenlowPopupItemType::pie};
    p.add(WenlowSettingType::push_button, "Reset");
    p.add(WenlowSettingType::ok_cancel, "");
}

TEST_F(Settings, PictureOfThePanel)
{
    d_matrix_scale(&stack->stack, 2.2f, 2.2f, 2.2f);
    PanelUnderTest p;
    picture_entries(p);
    WTestAction a = p.action();
    std::vector<uint8_t> px;
    for (int f = 0; f < 3; f++)
        px = frame_pixels(a, 0.15f);
    w_test_png_write("settings_panel.png", px);
    // The yellow background round the spine, the grey clear far away.
    const WSettingsLayout l = w_settings_layout(p.entries, p.count, true);
    WTestRegion in = w_test_region_at(px, -0.1f, -0.1f, 0.1f, 0.1f);
    EXPECT_GT(in.mean[1], in.mean[2] + 20.0) << "yellow: more green than blue";
    WTestRegion out = w_test_region_at(px, 2.2f * l.right + 0.05f, -0.7f, 1.0f, -0.6f);
    EXPECT_NEAR(out.mean[1], 0.15 * 255, 3.0);

    // The upper rows close up, their labels readable.
    d_matrix_scale(&stack->stack, 2.5f, 2.5f, 2.5f);
    d_matrix_translate(&stack->stack, 0.02f, -0.1f, 0.0f);
    std::vector<uint8_t> close = frame_pixels(a, 0.15f);
    w_test_png_write("settings_panel_close.png", close);
    d_matrix_translate(&stack->stack, -0.02f, 0.1f, 0.0f);
    d_matrix_scale(&stack->stack, 0.4f, 0.4f, 0.4f);

    // While fading in the panel is half there.
    p.fade = 0.3f;
    std::vector<uint8_t> half = frame_pixels(a, 0.15f);
    w_test_png_write("settings_panel_fading.png", half);
    WTestRegion h = w_test_region_at(half, -0.1f, -0.1f, 0.1f, 0.1f);
    EXPECT_LT(h.mean[1], in.mean[1]);
}

TEST_F(Settings, PictureWithADialAndAColourPopupOpen)
{
    d_matrix_scale(&stack->stack, 2.2f, 2.2f, 2.2f);
    PanelUnderTest p;
    picture_entries(p);
    WTestAction a = p.action();
    frame(a);
    WenlowSettingEntry& dial = p.entries[3];
    WenlowSettingEntry& tint = p.entries[4];
    // User 1's pointer opens the hue swatch and holds it; then pointer 0
    // turns the dial. (The other order would not do: while the dial is
    // open the event pass ends at its row, before the colour row.)
    const Place d = w_test_element_place(&dial);
    const Place h = w_test_element_place(id_at(tint, 1));
    const uint32_t second = second_pointer();
    press(a, h, second);
    EXPECT_EQ(p.event_answer, 4);
    move(a, {h.x + 0.04f, h.y - 0.03f}, second);
    press(a, d);
    move(a, {d.x - 0.18f, d.y + 0.12f});
    std::vector<uint8_t> px;
    for (int f = 0; f < 30; f++)
        px = frame_pixels(a, 0.15f);
    w_test_png_write("settings_panel_dial_colour.png", px);
    EXPECT_EQ(p.event_answer, 3) << "the dial's row, first of the two";
    const WenlowDialSlot& s = w_radial_slots(WRadialTable::dial)[0];
    const WenlowDialSlot& c = w_radial_slots(WRadialTable::hue)[second];
    ASSERT_TRUE(s.open);
    ASSERT_TRUE(c.open);
    // Turned anticlockwise from 0.9 by the pointer's angle round the press.
    EXPECT_NEAR(dial.value.number, 1.0 - std::atan2(0.18, 0.12) / kTurn, 1e-4);
    // Both figures lit round their anchors.
    EXPECT_GT(w_test_region_at(px, s.anchor_x - 0.3f, s.anchor_y - 0.3f, s.anchor_x + 0.3f,
                               s.anchor_y + 0.3f, 200)
                  .lit,
              20u);
    EXPECT_GT(w_test_region_at(px, c.anchor_x - 0.2f, c.anchor_y - 0.2f, c.anchor_x + 0.2f,
                               c.anchor_y + 0.2f)
                  .lit,
              100u);
    release(a);
    w_test_pointer_button(second, 0, false);
    frame(a);
}

} // namespace
