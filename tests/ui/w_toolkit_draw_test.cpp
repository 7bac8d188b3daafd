// The toolkit's pieces together as a program uses them in one frame: a
// panel background, text on it, a menu row of text buttons, an edit field,
// and the tooltip that a hovered button attaches, drawn by the frame update.
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(ToolkitDraw, PanelTextButtonRowAndTooltip)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    w_test_input_reset();
    static const char* entries[3] = {"LOAD", "SAVE", "SETTINGS"};
    static int menu_id, panel_id;
    static char field[WENLOW_EDIT_TEXT_SIZE] = "Field text";
    static const char title[] = "Saves the layout";
    static const char description[] = "Writes the mesh with its UVs in the format it was read from.";
    // The program's own tooltip style.
    const WenlowTooltipStyle saved_style = wenlow_tooltip_style;
    wenlow_tooltip_style = {0.014f, 0.8f, 0.9f, 0.2f, 0.5f};
    WenlowBackground* background = wenlow_background_create();
    wenlow_background_square_add(background, &panel_id, -0.9f, -0.65f, 0, 1.8f, 0.5f, 0.1f,
                                 0.15f, 0.3f, 0.9f);
    // The pointer rests on SAVE long enough for the tooltip to open fully.
    w_test_pointer(0, -0.1f, 0.35f);
    auto action = [&](KestrunInputState* input) {
        if (input->mode == KestrunInputMode::draw) {
            wenlow_background_draw(input, background, 1.0f);
            wenlow_text_line_draw_default(-0.85f, -0.3f, 0.04f, 0.2f, "Text on a panel", 1, 1, 1,
                                          1, 0xFFFFFFFF);
        }
        wenlow_text_button_list(input, &menu_id, -0.8f, 0.34f, 1.6f, 0.04f, 0.4f, 0.06f, entries,
                                3, 0.7f, 0.7f, 0.7f, 1, 1, 0.8f, 0.2f, 1);
        wenlow_text_edit_line(input, field, field, -0.85f, -0.5f, 0.8f, 0.04f, field, 0.9f, 0.9f,
                              0.9f, 1, 1, 1, 0.4f, 1);
        if (input->mode == KestrunInputMode::draw &&
            wenlow_pointer_states[0].hover == &menu_id && wenlow_pointer_states[0].part == 1)
            wenlow_tooltip_set(input, &menu_id, title, description);
        wenlow_element_frame_update(input);
    };
    std::vector<uint8_t> p;
    for (int frame = 0; frame < 90; frame++)
        p = w_test_frame_pixels(action, 0.05f, 0.05f, 0.05f);
    wenlow_background_free(background);
    wenlow_tooltip_style = saved_style;
    w_test_png_write("toolkit_overview.png", p);
    // The hovered entry is the active colour; the others are not.
    EXPECT_EQ(wenlow_pointer_states[0].hover, &menu_id);
    EXPECT_EQ(wenlow_pointer_states[0].part, 1u);
    // The panel: its colour where nothing else is drawn.
    WTestRegion panel = w_test_region_at(p, 0.3f, -0.62f, 0.85f, -0.55f);
    EXPECT_GT(panel.mean[2], panel.mean[0]);
    EXPECT_EQ(panel.lit, panel.pixels);
    // Text on the panel and the field's text.
    EXPECT_GT(w_test_region_at(p, -0.85f, -0.3f, -0.2f, -0.26f, 200).lit, 20u);
    EXPECT_GT(w_test_region_at(p, -0.85f, -0.5f, -0.5f, -0.46f, 200).lit, 10u);
    // The menu row: the first entry in its normal grey.
    WTestRegion load = w_test_region_at(p, -0.8f, 0.34f, -0.6f, 0.38f, 100);
    EXPECT_GT(load.lit, 10u);
    // The tooltip bubble opens above or below the anchor in the style's
    // colour (yellow-green at half alpha over the dark clear).
    float s = wenlow_tooltip_style.size;
    WTestRegion above = w_test_region_at(p, -0.2f, 0.35f + 2 * s, 0.0f, 0.35f + 5 * s);
    WTestRegion below = w_test_region_at(p, -0.2f, 0.35f - 5 * s, 0.0f, 0.35f - 2 * s);
    const WTestRegion& bubble = above.lit > below.lit ? above : below;
    EXPECT_GT(bubble.lit, bubble.pixels / 2);
}

} // namespace
