// The settings popup through whole frames on a live core table: the rows it
// lays out (the basic settings and the "Debug settings" toggle, or every
// setting with the toggle on), a toggle and a dial written through to the
// table, CENTER turned on and off, a typed -1 in an integer field taken into
// the setting's range, clicks that close the popup and clicks that do not,
// and pictures of the popup.
#include "app/uv_app.h"
#include "tests/ui/w_test_ui.h"

#include "platform/k_internal.h"

#include "base/c_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Place = WTestPlace;

class SettingsPopup : public testing::Test {
protected:
    std::unique_ptr<WTestStack> stack;
    KestrunInputState* input = nullptr;
    bool open = true; // the popup's answer in the last event pass

    void SetUp() override
    {
        W_TEST_REQUIRE_UI();
        w_test_input_reset();
        input = w_test_input();
        for (uint32_t u = 0; u < WENLOW_EDIT_SLOT_COUNT; u++)
            wenlow_text_edit_end(u);
        w_radial_reset();
        for (uint32_t i = 0; i < KESTRUN_POINTER_MAX; i++)
            wenlow_pointer_states[i] = {};
        for (WenlowHighlightPoint& h : wenlow_highlight_points)
            h.age = 2.0f;
        // A fresh live table; the entries, once made, stay for the run, so
        // the debug toggle starts off again.
        c_mem_free(uv_settings_table, __FILE__, __LINE__);
        uv_settings_table = mv_settings_create(&uv_settings_basic_count, &uv_settings_count);
        if (uv_settings_entries != nullptr)
            uv_settings_entries[uv_settings_basic_count].value.flag = false;
        uv_settings_shown = true;
        uv_settings_fade = 1.0f;
        stack = std::make_unique<WTestStack>();
        frame();
    }
    void TearDown() override
    {
        uv_settings_shown = false;
        uv_settings_fade = 0.0f;
        w_test_input_reset();
    }

    void action(KestrunInputState* in)
    {
        bool answer = uv_settings_popup(in);
        if (in->mode == KestrunInputMode::event)
            open = answer;
        wenlow_element_frame_update(in);
    }
    void frame()
    {
        w_test_frame([this](KestrunInputState* in) { action(in); });
    }
    std::vector<uint8_t> frame_pixels(float grey)
    {
        return w_test_frame_pixels([this](KestrunInputState* in) { action(in); }, grey, grey,
                                   grey);
    }
    void press(Place p)
    {
        w_test_pointer(0, p.x, p.y);
        w_test_pointer_button(0, 0, true);
        frame();
    }
    void release()
    {
        w_test_pointer_button(0, 0, false);
        frame();
    }
    uint32_t setting(const char* key) const
    {
        for (uint32_t i = 0; i < uv_settings_count; i++)
            if (strcmp(uv_settings_table[i].key, key) == 0)
                return i;
        ADD_FAILURE() << key;
        return 0;
    }
    // The panel entry of a setting: the basic ones first, then the debug
    // toggle, then the rest.
    WenlowSettingEntry* entry_of(uint32_t index) const
    {
        return &uv_settings_entries[index < uv_settings_basic_count ? index : index + 1];
    }
    WenlowSettingEntry* debug_toggle() const
    {
        return &uv_settings_entries[uv_settings_basic_count];
    }
    // Rows the panel laid out in the last draw pass: entries with an
    // element of their own.
    uint32_t rows_shown() const
    {
        uint32_t n = 0;
        for (uint32_t k = 0; k <= uv_settings_count; k++)
            n += w_test_element(&uv_settings_entries[k]) != nullptr ? 1 : 0;
        return n;
    }
};

TEST_F(SettingsPopup, ElevenRowsOrAllWithTheDebugToggle)
{
    MvSetting* fresh = mv_settings_create(nullptr, nullptr);
    ASSERT_NE(uv_settings_entries, nullptr);
    EXPECT_EQ(uv_settings_basic_count, 10u);
    EXPECT_EQ(rows_shown(), 11u);
    EXPECT_STREQ(debug_toggle()->name, "Debug settings");
    EXPECT_EQ(debug_toggle()->type, WenlowSettingType::toggle);
    // Every row's tooltip is its setting's texts.
    for (uint32_t i = 0; i < uv_settings_basic_count; i++) {
        EXPECT_EQ(entry_of(i)->name, uv_settings_table[i].display_name);
        EXPECT_EQ(entry_of(i)->description, uv_settings_table[i].description);
    }
    press(w_test_element_place(debug_toggle()));
    release();
    EXPECT_TRUE(debug_toggle()->value.flag);
    EXPECT_TRUE(open);
    frame();
    EXPECT_EQ(rows_shown(), 45u);
    EXPECT_EQ(rows_shown(), uv_settings_count + 1);
    // And back: the toggle is a row of its own in both lists. The long
    // list runs off the window's top, so the navigator's matrix brings the
    // toggle down into reach first.
    const float moved = w_test_element_place(debug_toggle()).y;
    ASSERT_GT(moved, 0.75f);
    float* m = wenlow_background_old_center_matrix;
    const float kept = m[13];
    m[13] -= 0.5f;
    frame();
    press(w_test_element_place(debug_toggle()));
    release();
    m[13] = kept;
    frame();
    EXPECT_FALSE(debug_toggle()->value.flag);
    EXPECT_EQ(rows_shown(), 11u);
    for (uint32_t i = 0; i < uv_settings_count; i++) {
        SCOPED_TRACE(uv_settings_table[i].key);
        EXPECT_EQ(std::memcmp(&uv_settings_table[i].value, &fresh[i].value,
                              sizeof(MvSettingValue)),
                  0)
            << "no setting changed on the way";
    }
    c_mem_free(fresh, __FILE__, __LINE__);
}

// The long list (with "Debug settings" on) runs past the bottom of the
// window at the program's default size, 1000 x 1200, and at 900 x 800. In
// pointer space a window of width w and height h spans x from -1 to 1 and y
// from -h/w to h/w whatever its size, and the pointers are held to that: the
// hidden window stands for either once the platform takes its client area
// for one of those sizes.
// The user moves the panel by pressing on it between two rows and dragging
// (a press on a row would change it), and zooms it by holding button 2 as
// well and moving, or with the wheel while dragging: each way the last row
// comes into the window, wherever a press between rows in sight can start.
TEST_F(SettingsPopup, TheLastRowOfTheLongListCanBeBroughtIntoTheWindow)
{
    press(w_test_element_place(debug_toggle()));
    release();
    frame();
    ASSERT_EQ(rows_shown(), uv_settings_count + 1);
    float* m = wenlow_background_old_center_matrix;
    float start[16];
    memcpy(start, m, sizeof(start));
    // The matrix lasts for the run: the later tests get it back as it was,
    // and the hidden window's client area.
    struct Restore {
        float* m;
        const float* start;
        uint32_t width, height;
        ~Restore()
        {
            memcpy(m, start, 16 * sizeof(float));
            k_window.client_width = width;
            k_window.client_height = height;
        }
    } restore{m, start, k_window.client_width, k_window.client_height};
    const WenlowSettingEntry* first = &uv_settings_entries[0];
    const WenlowSettingEntry* last = &uv_settings_entries[uv_settings_count];

    struct Size {
        int width, height;
    };
    const Size sizes[] = {{1000, 1200}, {900, 800}};
    enum class Way { drag, zoom, wheel };
    for (const Size& size : sizes) {
        k_window.client_width = uint32_t(size.width);
        k_window.client_height = uint32_t(size.height);
        const float a = float(size.height) / float(size.width);
        auto inside = [a](const WenlowSettingEntry* e) {
            const Place p = w_test_element_place(e);
            return std::fabs(p.x) < 1.0f && std::fabs(p.y) < a;
        };
        // A point on the panel between two rows in sight, on the spine
        // that the rows hang from, as near the height y as there is one.
        auto between_rows = [&](float y) {
            Place best = {0.0f, 10.0f};
            for (uint32_t k = 0; k + 1 <= uv_settings_count; k++) {
                const Place p = w_test_element_place(&uv_settings_entries[k]);
                const Place q = w_test_element_place(&uv_settings_entries[k + 1]);
                const float middle = 0.5f * (p.y + q.y);
                if (std::fabs(q.y) < a - 0.05f && std::fabs(p.y) < a - 0.05f &&
                    std::fabs(middle - y) < std::fabs(best.y - y))
                    best = {m[12], middle};
            }
            EXPECT_LT(best.y, a) << "no two rows in sight";
            return best;
        };
        for (Way way : {Way::drag, Way::zoom, Way::wheel}) {
            SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", "
                                            << (way == Way::drag   ? "drag"
                                                : way == Way::zoom ? "button 2"
                                                                   : "wheel"));
            memcpy(m, start, sizeof(start));
            frame();
            ASSERT_FALSE(inside(last)) << "the list runs past the bottom";
            // A gesture at a time, each from a press between rows in sight:
            // near the bottom to drag the panel up, in the middle of the
            // window to zoom out. A user needs only a few.
            for (int gesture = 0; gesture < 4 && !inside(last); gesture++) {
                const Place at = between_rows(way == Way::drag ? -a : 0.0f);
                const bool was = debug_toggle()->value.flag;
                press(at);
                ASSERT_EQ(wenlow_pointer_states[0].hover, &uv_settings_fade)
                    << "the press lands on the panel itself";
                if (way == Way::zoom) {
                    w_test_pointer_button(0, 2, true);
                    frame();
                }
                // Up to near the window's top; or, zooming out, leftwards (by
                // 0.9 a frame, about the press), or a turn of the wheel down
                // a frame (0.9 about the pointer).
                for (int step = 1; step <= 10; step++) {
                    if (way == Way::drag)
                        w_test_pointer(0, at.x, at.y + float(step) * (a - 0.05f - at.y) / 10);
                    else if (way == Way::zoom)
                        w_test_pointer(0, at.x - 0.1f * float(step), at.y);
                    else
                        w_test_event(KestrunEntry::scroll_down, true, 0);
                    frame();
                }
                if (way == Way::zoom)
                    w_test_pointer_button(0, 2, false);
                release();
                EXPECT_TRUE(open) << "a drag never closes the panel";
                EXPECT_EQ(debug_toggle()->value.flag, was);
                frame();
            }
            EXPECT_TRUE(inside(last));
            EXPECT_EQ(rows_shown(), uv_settings_count + 1);
            // And there it takes a press.
            w_test_pointer(0, w_test_element_place(last).x, w_test_element_place(last).y);
            frame();
            wenlow_element_update_pointers(input);
            EXPECT_EQ(wenlow_pointer_states[0].hover, last);
            // A zoom takes the whole list into the window at once.
            if (way != Way::drag) {
                EXPECT_LT(m[0], start[0]);
                EXPECT_TRUE(inside(first));
            }
        }
    }
}

TEST_F(SettingsPopup, CenterToggleStoresADirection)
{
    const uint32_t center = setting("CENTER");
    ASSERT_LT(center, uv_settings_basic_count);
    const double* v = uv_settings_table[center].value.vec3;
    ASSERT_EQ(v[0], 0.0);
    ASSERT_EQ(v[1], 0.0);
    ASSERT_EQ(v[2], 0.0);
    const Place at = w_test_element_place(entry_of(center));
    press(at);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[1], -1.0) << "turned on from no point: straight down";
    EXPECT_EQ(v[2], 0.0);
    release();
    frame();
    EXPECT_TRUE(entry_of(center)->value.flag) << "the entry shows the stored vector";
    press(at);
    release();
    EXPECT_EQ(v[1], 0.0) << "turned off";
    EXPECT_FALSE(entry_of(center)->value.flag);
}

TEST_F(SettingsPopup, TypedMinusOneBecomesTheLowestLegalValue)
{
    const uint32_t resolution = setting("RESOLUTION");
    const MvSettingRange range = mv_setting_range(resolution);
    press(w_test_element_place(entry_of(resolution)));
    release();
    ASSERT_EQ(wenlow_edit_slots[0].id, entry_of(resolution));
    for (int i = 0; i < 20; i++)
        w_test_event(KestrunEntry::backspace, true, 0);
    frame();
    for (const char* p = "-1"; *p != 0; p++)
        w_test_event(KESTRUN_NONE, true, 0, uint8_t(*p));
    frame();
    EXPECT_EQ(uv_settings_table[resolution].value.integer, 1024u) << "nothing before Return";
    w_test_event(KestrunEntry::return_key, true, 0);
    frame();
    EXPECT_EQ(double(uv_settings_table[resolution].value.integer), range.low);
    EXPECT_NE(uv_settings_table[resolution].value.integer, 4294967295u);
    EXPECT_EQ(double(entry_of(resolution)->value.int_value), range.low);
}

TEST_F(SettingsPopup, DialAndToggleWriteThrough)
{
    // ASPECT is a dial: turned to 0.8 (from 1 at the top, anticlockwise).
    const uint32_t aspect = setting("ASPECT");
    ASSERT_EQ(entry_of(aspect)->type, WenlowSettingType::dial);
    const Place d = w_test_element_place(entry_of(aspect));
    press(d);
    const float turn = 0.8f * 6.283185307f;
    w_test_pointer(0, d.x + 0.3f * std::sin(turn), d.y + 0.3f * std::cos(turn));
    frame();
    EXPECT_NEAR(uv_settings_table[aspect].value.real, mv_setting_clamp(aspect, 0.8), 1e-6);
    release();
    // SEPARATE is a toggle.
    const uint32_t separate = setting("SEPARATE");
    ASSERT_EQ(uv_settings_table[separate].value.boolean, 0);
    press(w_test_element_place(entry_of(separate)));
    EXPECT_EQ(uv_settings_table[separate].value.boolean, 1);
    release();
}

TEST_F(SettingsPopup, OnlyAClickOnEmptySpaceCloses)
{
    struct Case {
        const char* name;
        std::function<Place()> where;
        bool stays;
    };
    const Case cases[] = {
        {"a row", [this] { return w_test_element_place(entry_of(setting("MIRROR"))); }, true},
        {"the panel beside the rows",
         [] {
             // Inside the background (under the popup's id), right of the
             // widgets: W = 0.115 and a border of 0.1, twice over.
             return Place{0.38f, -0.55f};
         },
         true},
        {"empty space", [] { return Place{0.9f, -0.65f}; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        press(c.where());
        EXPECT_TRUE(open) << "the press alone never closes it";
        release();
        EXPECT_EQ(open, c.stays);
        frame();
        EXPECT_TRUE(open);
    }
}

TEST_F(SettingsPopup, Pictures)
{
    std::vector<uint8_t> p;
    // Fading in from closed over the first frames, then open.
    uv_settings_fade = 0.0f;
    for (int f = 0; f < 20; f++)
        p = frame_pixels(0.15f);
    w_test_png_write("settings_popup_fading.png", p);
    for (int f = 0; f < 50; f++)
        frame();
    EXPECT_EQ(uv_settings_fade, 1.0f);
    p = frame_pixels(0.15f);
    w_test_png_write("settings_popup.png", p);
    // The panel's yellow about the origin, the clear far to the right.
    WTestRegion in = w_test_region_at(p, -0.05f, -0.3f, 0.05f, 0.3f);
    EXPECT_GT(in.mean[1], in.mean[2] + 20.0);
    WTestRegion out = w_test_region_at(p, 0.9f, -0.2f, 1.0f, 0.2f);
    EXPECT_NEAR(out.mean[1], 0.15 * 255, 3.0);

    // Closing fades it out; below 0.0001 nothing is drawn.
    uv_settings_shown = false;
    for (int f = 0; f < 70; f++)
        frame();
    EXPECT_EQ(uv_settings_fade, 0.0f);
    p = frame_pixels(0.15f);
    WTestRegion gone = w_test_region_at(p, -0.05f, -0.3f, 0.05f, 0.3f);
    EXPECT_NEAR(gone.mean[1], 0.15 * 255, 3.0);
}

} // namespace
