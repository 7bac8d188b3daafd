// What the toolkit's tests share. A test writes the input record directly
// (pointers, buttons, the frame's button events), runs whole frames (event
// pass, draw pass, main pass, in the main loop's order) with an action of its
// own, and reads the pixels of the draw pass back.
//
// The drawing tests get one hidden W_TEST_WIDTH x W_TEST_HEIGHT window with
// its context per process (the rendering tests' window, made larger), in
// which pointer space maps onto the window exactly: x from -1 to 1 across,
// y from -h/w to h/w, at z = 0 under w_test_stack(). Unit tests that draw
// nothing use the input record alone (w_test_input) and need no display.
#ifndef W_TEST_UI_H
#define W_TEST_UI_H

#include "tests/render/d_test_gl.h"
#include "ui/w_internal.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr int W_TEST_WIDTH = 320;
constexpr int W_TEST_HEIGHT = 240;
constexpr double W_TEST_DT = 1.0 / 60.0;

// The platform's input record with its button table and pointers (the
// mouse in slot 0, user 0), set up once per process: delta time 1/60,
// frame 1, no events. Needs no display.
KestrunInputState* w_test_input();
// Back to the state after set-up: pointers and events cleared, the mouse
// at (0, 0) with no button down; frame numbers go on where they were, so
// the next draw pass starts a new element list.
void w_test_input_reset();

// The window, d_init and the toolkit's start-up (wenlow_init); once per
// process. False without a display.
bool w_test_ui_start();
#define W_TEST_REQUIRE_UI()                                                                      \
    do {                                                                                         \
        if (!d_test_window_ok())                                                                 \
            GTEST_SKIP() << "no display";                                                        \
        ASSERT_TRUE(w_test_ui_start());                                                          \
    } while (0)

// The matrix stack under which model (x, y, 0) lands on pointer (x, y).
void w_test_stack(DravelMatrixStack* stack);
// Such a stack made current for a scope; the previous one comes back.
struct WTestStack {
    DravelMatrixStack stack;
    DravelMatrixStack* previous;
    WTestStack() : previous(d_current_matrix_stack)
    {
        w_test_stack(&stack);
        d_current_matrix_stack = &stack;
    }
    ~WTestStack() { d_current_matrix_stack = previous; }
    WTestStack(const WTestStack&) = delete;
    WTestStack& operator=(const WTestStack&) = delete;
};

// Input writes, taking effect from the next frame. A pointer slot beyond
// the count is allocated for the user.
void w_test_pointer(uint32_t slot, float x, float y);
void w_test_pointer_button(uint32_t slot, uint32_t button, bool down);
uint32_t w_test_pointer_add(uint32_t user_id, float x, float y);
// A button event of this frame (code of kestrun_buttons, or KESTRUN_NONE
// with a character).
void w_test_event(uint32_t code, bool state, uint32_t user_id, uint32_t character = KESTRUN_NONE);
void w_test_event(KestrunEntry entry, bool state, uint32_t user_id = 0);

// One frame: pointers begin, event pass, draw pass (after clearing the
// window to the colour when draw_clear is set), frame count, main pass,
// frame end. The action runs in each pass with input->mode set.
using WTestAction = std::function<void(KestrunInputState* input)>;
void w_test_frame(const WTestAction& action);
// The same frame, with the pixels read back at the end of the draw pass.
std::vector<uint8_t> w_test_frame_pixels(const WTestAction& action, float clear_r = 0.0f,
                                         float clear_g = 0.0f, float clear_b = 0.0f);
// Runs one pass alone (no frame bookkeeping).
void w_test_pass(KestrunInputMode mode, const WTestAction& action);

// Pointer space to pixel column and row (row 0 at the bottom).
int w_test_column(float x);
int w_test_row(float y);

// Region statistics over pixel rectangles [x0, x1) x [y0, y1), rows from
// the bottom, of a readback of the whole window.
struct WTestRegion {
    uint32_t pixels;  // in the region
    uint32_t lit;     // with any channel above the threshold
    double mean[3];   // per channel, 0..255
    uint8_t max[3];
};
WTestRegion w_test_region(const std::vector<uint8_t>& pixels, int x0, int y0, int x1, int y1,
                          int threshold = 24);
// The same region given in pointer space.
WTestRegion w_test_region_at(const std::vector<uint8_t>& pixels, float x0, float y0, float x1,
                             float y1, int threshold = 24);
// The first element registered under the id in the last draw pass, or
// NULL; and where it lies in pointer space (a point's centre, a shape's
// mean corner): for no element a test failure and a place far off the
// window.
const WenlowElement* w_test_element(const void* id);
struct WTestPlace {
    float x, y;
};
WTestPlace w_test_element_place(const void* id);

// Writes the readback as a PNG in the working directory (the graphical
// test runner keeps it); false when the file cannot be written. The size
// is the window's unless given (a target's readback).
bool w_test_png_write(const std::string& name, const std::vector<uint8_t>& pixels,
                      int width = 0, int height = 0);

// A picture of another shape than the window: while the target lives, the
// platform hands the program its size as the window's (as it does for a
// plug-in's warp, kestrun_screen_mode_get answers it in every pass), and
// its frames draw into a framebuffer of that many pixels, with depth and
// stencil, cleared to black before the draw pass. Pointer space maps onto
// it as onto the window: x from -1 to 1 across, y from -h/w to h/w.
struct WTestTarget {
    int width = 0;
    int height = 0;
    uint32_t framebuffer = 0;
    uint32_t textures[2] = {}; // colour, depth and stencil
    bool ok = false;           // false: the context made no complete framebuffer

    WTestTarget(int width, int height);
    ~WTestTarget();
    WTestTarget(const WTestTarget&) = delete;
    WTestTarget& operator=(const WTestTarget&) = delete;

    // One frame as w_test_frame runs it, its draw pass into the target.
    void frame(const WTestAction& action);
    // The same, with the target's pixels read back at the end of the draw
    // pass (RGBA rows from the bottom).
    std::vector<uint8_t> frame_pixels(const WTestAction& action);
    // Pointer space to pixel column and row (row 0 at the bottom).
    int column(float x) const;
    int row(float y) const;
    const uint8_t* pixel(const std::vector<uint8_t>& pixels, int x, int y) const
    {
        return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
    }
};

#endif
