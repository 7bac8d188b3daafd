// The toolkit's test harness itself: pointer space lands on the pixels the
// region helpers name, frames run their passes in the main loop's order, and
// the picture writer leaves a file.
#include "tests/ui/w_test_ui.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace {

TEST(UiHarness, PointerSpaceMapsOntoTheWindow)
{
    W_TEST_REQUIRE_UI();
    WTestStack stack;
    float a = float(W_TEST_HEIGHT) / float(W_TEST_WIDTH);
    const uint8_t white[4 * 4] = {255, 255, 255, 255, 255, 255, 255, 255,
                                  255, 255, 255, 255, 255, 255, 255, 255};
    uint32_t texture = d_texture_allocate(3, 2, 2, false, false, white);
    std::vector<KestrunInputMode> passes;
    std::vector<uint8_t> p = w_test_frame_pixels([&](KestrunInputState* input) {
        passes.push_back(input->mode);
        if (input->mode == KestrunInputMode::draw)
            d_primitive_image(0.5f, 0.0f, 0.0f, 0.5f, a, 0, 0, 1, 1, texture, 1, 1, 1, 1);
    });
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_EQ(passes[0], KestrunInputMode::event);
    EXPECT_EQ(passes[1], KestrunInputMode::draw);
    EXPECT_EQ(passes[2], KestrunInputMode::main);
    // The quad covers the top right quarter exactly.
    WTestRegion inside = w_test_region_at(p, 0.52f, 0.02f, 0.98f, a - 0.02f);
    EXPECT_EQ(inside.lit, inside.pixels);
    WTestRegion left = w_test_region_at(p, -1.0f, -a, 0.48f, a);
    WTestRegion below = w_test_region_at(p, 0.5f, -a, 1.0f, -0.02f);
    EXPECT_EQ(left.lit, 0u);
    EXPECT_EQ(below.lit, 0u);
    EXPECT_EQ(w_test_column(1.0f), W_TEST_WIDTH);
    EXPECT_EQ(w_test_row(-a), 0);
    ASSERT_TRUE(w_test_png_write("ui_harness.png", p));
    EXPECT_EQ(access("ui_harness.png", R_OK), 0);
}

// The harness starts the toolkit as the program does; every module is up
// afterwards and a second start-up changes nothing.
TEST(UiHarness, ToolkitStartUpStartsEveryModule)
{
    W_TEST_REQUIRE_UI();
    EXPECT_GE(wenlow_font_count, 5u);
    EXPECT_STREQ(wenlow_fonts[0].name, "eurasia");
    EXPECT_NE(wenlow_text_shader, nullptr);
    EXPECT_NE(wenlow_pointer_states, nullptr);
    EXPECT_NE(wenlow_user_selections, nullptr);
    EXPECT_NE(wenlow_edit_slots, nullptr);
    EXPECT_NE(wenlow_lines_immediate, nullptr);
    EXPECT_NE(wenlow_lines_streak_texture, 0u);
    EXPECT_EQ(wenlow_popup_layer, WENLOW_LAYER_NONE);
    EXPECT_FLOAT_EQ(wenlow_tooltip_style.size, 0.014f);
    const WenlowFont* fonts = wenlow_fonts;
    DravelShader* text = wenlow_text_shader;
    wenlow_init();
    EXPECT_EQ(wenlow_fonts, fonts);
    EXPECT_EQ(wenlow_text_shader, text);
}

} // namespace
