// What the rendering tests share: one hidden SDL window with a
// compatibility-profile context per test process (opened before the first
// test when a display can be had), the lookup the tests hand to d_init (the
// platform's, with hide lists and call counters), and pixel readback.
//
// Tests that need d_init with another lookup run it in a child process
// (gtest death tests in the "threadsafe" style, which start the program
// afresh, so the child gets a window of its own and no d_init yet).
#ifndef D_TEST_GL_H
#define D_TEST_GL_H

#include "render/d_internal.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int D_TEST_WINDOW_SIZE = 64;
// The window's size in pixels: D_TEST_WINDOW_SIZE square unless a test
// library sets another before the tests start (from a static initialiser).
extern int d_test_window_width;
extern int d_test_window_height;

// True when the window and its context are current.
bool d_test_window_ok();
// d_init(d_test_lookup) once per process; true when it succeeded.
bool d_test_dravel_start();

// At the start of a test that draws with the library as the program sets it up.
#define D_TEST_REQUIRE_DRAVEL()                                                                  \
    do {                                                                                         \
        if (!d_test_window_ok())                                                                 \
            GTEST_SKIP() << "no display";                                                        \
        ASSERT_TRUE(d_test_dravel_start());                                                      \
    } while (0)
// The platform's lookup, minus the hidden names, with counted wrappers.
void* d_test_lookup(const char* name);
// Entry points the lookup answers NULL for, and extensions that the
// extension strings leave out. Set before d_init.
void d_test_hide_name(const char* name);
void d_test_hide_extension(const char* name);

// Calls made through the counted wrappers.
struct DTestCalls {
    uint32_t uniform_fv[4]; // glUniform1fv .. glUniform4fv
    uint32_t uniform_matrix4fv;
};
extern DTestCalls d_test_calls;
// Draw calls: glDrawArrays (wrapped when the program is linked) and
// glDrawElementsBaseVertex (wrapped by the lookup).
struct DTestDraw {
    GLenum mode;
    GLsizei count;
};
extern std::vector<DTestDraw> d_test_draw_arrays;
extern std::vector<DTestDraw> d_test_draw_elements;

// The window's pixels (d_test_window_width x d_test_window_height) as RGBA
// rows from the bottom.
std::vector<uint8_t> d_test_pixels();
// Pixels of the readback within 2 of the colour (0..255 per channel).
uint32_t d_test_count(const std::vector<uint8_t>& pixels, int r, int g, int b);
// Viewport over the whole window, cleared to the colour, depth and stencil.
void d_test_clear(float r, float g, float b);
// A stack that shows x and y from -1 to 1 across the window at z = -1.
void d_test_flat_stack(DravelMatrixStack* stack);
// Such a stack made current for a scope; the previous one comes back.
struct DTestFlatStack {
    DravelMatrixStack stack;
    DravelMatrixStack* previous;
    DTestFlatStack() : previous(d_current_matrix_stack)
    {
        d_test_flat_stack(&stack);
        d_current_matrix_stack = &stack;
    }
    ~DTestFlatStack() { d_current_matrix_stack = previous; }
    DTestFlatStack(const DTestFlatStack&) = delete;
    DTestFlatStack& operator=(const DTestFlatStack&) = delete;
};

// In a child process: standard output goes unbuffered to standard error,
// where the death test reads it.
void d_test_child_begin();
// A failed check prints why and sets the exit status.
void d_test_child_check(bool ok, const char* what);
[[noreturn]] void d_test_child_exit();

#endif
