/*
 * Creates one hidden SDL window per test process through a gtest global environment, and gives
 * rendering tests a GL lookup for d_init. The lookup answers null for hidden names. For a few
 * entry points it stores the platform's real pointer and returns a wrapper instead, which counts
 * calls, records draws or strips hidden extensions; glDrawArrays is wrapped at link time rather
 * than through the lookup. d_test_dravel_start runs d_init with this lookup once, after the window
 * exists, so hide lists must be filled before that call. Readback, counting and clearing act on
 * the current context, and the child helpers route output for death tests.
 */
#include "tests/render/d_test_gl.h"

#include "platform/k_internal.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Not const, so a static initialiser elsewhere can change the size before SetUp creates the
// window; d_test_pixels and d_test_clear read it on every call.
int d_test_window_width = D_TEST_WINDOW_SIZE;
int d_test_window_height = D_TEST_WINDOW_SIZE;
// Zero-initialised; the wrappers only ever increment these counters, so a test compares values
// taken before and after its draw.
DTestCalls d_test_calls = {};
std::vector<DTestDraw> d_test_draw_arrays;
std::vector<DTestDraw> d_test_draw_elements;

// The __wrap_/__real_ pair follows the linker's symbol-wrapping convention: with glDrawArrays
// wrapped at link time, the program's calls arrive here and __real_glDrawArrays reaches the
// library's own function.
extern "C" void __real_glDrawArrays(GLenum mode, GLint first, GLsizei count);
extern "C" void __wrap_glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    // Only mode and count are recorded; first is passed on but not kept.
    d_test_draw_arrays.push_back({mode, count});
    __real_glDrawArrays(mode, first, count);
}

namespace {

// Set only by a successful SetUp and cleared by TearDown; D_TEST_REQUIRE_DRAVEL skips the test
// while it is false.
bool window_ok = false;
// d_init is attempted once per process, and dravel_ok keeps that one result, whether it failed or
// not.
bool dravel_tried = false;
bool dravel_ok = false;
int child_failures = 0;

std::vector<std::string> hidden_names;
std::vector<std::string> hidden_extensions;

// An exact, case-sensitive match against each entry; an empty list hides nothing.
bool hidden(const std::vector<std::string>& list, const char* name)
{
    for (const std::string& n : list) {
        if (n == name)
            return true;
    }
    return false;
}

// Real entry points behind the wrappers.
typedef const GLubyte* (*GetString)(GLenum);
typedef const GLubyte* (*GetStringi)(GLenum, GLuint);
typedef void (*UniformFv)(GLint, GLsizei, const GLfloat*);
typedef void (*UniformMatrixFv)(GLint, GLsizei, GLboolean, const GLfloat*);
typedef void (*DrawElementsBaseVertex)(GLenum, GLsizei, GLenum, const void*, GLint);
GetString real_get_string = nullptr;
GetStringi real_get_stringi = nullptr;
UniformFv real_uniform_fv[4] = {};
UniformMatrixFv real_uniform_matrix4fv = nullptr;
DrawElementsBaseVertex real_draw_elements_base_vertex = nullptr;
// Backs the pointer that get_string returns, so that pointer stays valid only until the next
// GL_EXTENSIONS query rebuilds the string.
std::string filtered_extensions;

const GLubyte* get_string(GLenum name)
{
    const GLubyte* text = real_get_string(name);
    if (name != GL_EXTENSIONS || text == nullptr)
        return text;
    // The list without the hidden names.
    filtered_extensions.clear();
    // Splits on single spaces. For "GL_A GL_B GL_C" with GL_B hidden, the result is "GL_A GL_C "
    // with a trailing space; empty words from doubled spaces are dropped.
    std::string all = reinterpret_cast<const char*>(text);
    size_t p = 0;
    while (p < all.size()) {
        size_t end = all.find(' ', p);
        if (end == std::string::npos)
            end = all.size();
        std::string word = all.substr(p, end - p);
        if (!word.empty() && !hidden(hidden_extensions, word.c_str()))
            filtered_extensions += word + " ";
        p = end + 1;
    }
    return reinterpret_cast<const GLubyte*>(filtered_extensions.c_str());
}

const GLubyte* get_stringi(GLenum name, GLuint index)
{
    const GLubyte* text = real_get_stringi(name, index);
    // An indexed query keeps the list's count and order: a hidden extension is replaced by a name
    // nothing looks for, not removed.
    if (name == GL_EXTENSIONS && text != nullptr &&
        hidden(hidden_extensions, reinterpret_cast<const char*>(text)))
        return reinterpret_cast<const GLubyte*>("GL_hidden_by_test");
    return text;
}

// N runs from 0 to 3 for glUniform1fv through glUniform4fv; each instance is a separate function,
// so the lookup can hand out four distinct pointers that share one body.
template <int N>
void uniform_fv(GLint location, GLsizei count, const GLfloat* values)
{
    d_test_calls.uniform_fv[N]++;
    // d_test_lookup stores the real pointer before it returns this wrapper, so the wrapper may
    // only be reached through that lookup.
    real_uniform_fv[N](location, count, values);
}

void uniform_matrix4fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat* values)
{
    d_test_calls.uniform_matrix4fv++;
    real_uniform_matrix4fv(location, count, transpose, values);
}

void draw_elements_base_vertex(GLenum mode, GLsizei count, GLenum type, const void* indices,
                               GLint base)
{
    d_test_draw_elements.push_back({mode, count});
    real_draw_elements_base_vertex(mode, count, type, indices, base);
}

// Keeps every library loaded now mapped until the process exits, as it
// would stay if the window lived that long: LeakSanitizer names the blocks
// a library keeps by the library on their allocation stacks, and the
// suppressions name Mesa's driver, which closing the display unloads.
void libraries_keep()
{
    std::vector<std::string> names;
    // The main program's entry has an empty name and is skipped; every other loaded object is
    // opened again.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != 0)
                static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    // RTLD_NOLOAD opens nothing new, and RTLD_NODELETE marks each library already loaded to stay
    // mapped after its last close.
    for (const std::string& name : names)
        dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

class WindowEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // Child processes start the program afresh: a context survives no fork.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Without a display no window is made, window_ok stays false and the tests that need
        // drawing skip.
        if (getenv("DISPLAY") == nullptr)
            return;
        // The platform's own window and context, hidden: the lookup sees
        // the main context current, as in the program.
        if (!k_window_create(uint32_t(d_test_window_width), uint32_t(d_test_window_height), false,
                             0, "Dravel test"))
            return;
        SDL_HideWindow(k_window.window);
        window_ok = true;
    }
    // Ends, before the process exits, what the window brought with it: the
    // context, the window and SDL's video, which closes the display and with
    // it Mesa's drawing threads. At exit LeakSanitizer stops every thread
    // still running, a step that can crash by itself when there are many.
    void TearDown() override
    {
        // Only what SetUp made is torn down; window_ok is cleared first, so d_test_window_ok
        // reports false from here on.
        if (!window_ok)
            return;
        window_ok = false;
        // Libraries are pinned before SDL_Quit, which would otherwise unload the driver along with
        // the display.
        libraries_keep();
        // The context is released from this thread before it is deleted, and the k_window fields
        // are set to null so nothing later uses the freed handles.
        SDL_GL_MakeCurrent(k_window.window, nullptr);
        SDL_GL_DeleteContext(k_window.main_context);
        SDL_DestroyWindow(k_window.window);
        k_window.main_context = nullptr;
        k_window.current_context = nullptr;
        k_window.window = nullptr;
        SDL_Quit();
    }
};

// Registered during static initialisation, so gtest runs SetUp before the first test; gtest owns
// and deletes the environment.
testing::Environment* const window_environment =
    testing::AddGlobalTestEnvironment(new WindowEnvironment);

} // namespace

bool d_test_window_ok()
{
    return window_ok;
}

bool d_test_dravel_start()
{
    if (!dravel_tried) {
        dravel_tried = true;
        // d_init is only attempted with a window, because the lookup needs a current context.
        dravel_ok = window_ok && d_init(d_test_lookup);
    }
    return dravel_ok;
}

void* d_test_lookup(const char* name)
{
    // A hidden name is answered null before the platform is asked, so d_init sees that entry point
    // as missing.
    if (hidden(hidden_names, name))
        return nullptr;
    void* real = k_gl_proc_address(name);
    if (real == nullptr)
        return nullptr;
    std::string n = name;
    if (n == "glGetString") {
        real_get_string = reinterpret_cast<GetString>(real);
        return reinterpret_cast<void*>(&get_string);
    }
    if (n == "glGetStringi") {
        real_get_stringi = reinterpret_cast<GetStringi>(real);
        return reinterpret_cast<void*>(&get_stringi);
    }
    static const char* const kUniforms[4] = {"glUniform1fv", "glUniform2fv", "glUniform3fv",
                                             "glUniform4fv"};
    static void* const kWrappers[4] = {
        reinterpret_cast<void*>(&uniform_fv<0>), reinterpret_cast<void*>(&uniform_fv<1>),
        reinterpret_cast<void*>(&uniform_fv<2>), reinterpret_cast<void*>(&uniform_fv<3>)};
    for (int i = 0; i < 4; i++) {
        if (n == kUniforms[i]) {
            real_uniform_fv[i] = reinterpret_cast<UniformFv>(real);
            return kWrappers[i];
        }
    }
    if (n == "glDrawElementsBaseVertex") {
        real_draw_elements_base_vertex = reinterpret_cast<DrawElementsBaseVertex>(real);
        return reinterpret_cast<void*>(&draw_elements_base_vertex);
    }
    if (n == "glUniformMatrix4fv") {
        real_uniform_matrix4fv = reinterpret_cast<UniformMatrixFv>(real);
        return reinterpret_cast<void*>(&uniform_matrix4fv);
    }
    // Every other name gets the platform's pointer unchanged.
    return real;
}

void d_test_hide_name(const char* name)
{
    hidden_names.push_back(name);
}

void d_test_hide_extension(const char* name)
{
    hidden_extensions.push_back(name);
}

std::vector<uint8_t> d_test_pixels()
{
    // Four bytes per pixel; at 64 by 64 this is 16384 bytes.
    std::vector<uint8_t> pixels(size_t(d_test_window_width) * size_t(d_test_window_height) * 4);
    // A pack alignment of 1 keeps the rows tightly packed, so the buffer size above is correct for
    // any width.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, d_test_window_width, d_test_window_height, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.data());
    return pixels;
}

uint32_t d_test_count(const std::vector<uint8_t>& pixels, int r, int g, int b)
{
    uint32_t n = 0;
    // The i + 3 bound ignores a trailing partial pixel, and alpha is never compared. A pixel (253,
    // 0, 2) counts for (255, 0, 0), since each channel differs by at most 2.
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        if (std::abs(pixels[i] - r) <= 2 && std::abs(pixels[i + 1] - g) <= 2 &&
            std::abs(pixels[i + 2] - b) <= 2)
            n++;
    }
    return n;
}

void d_test_clear(float r, float g, float b)
{
    glViewport(0, 0, d_test_window_width, d_test_window_height);
    glClearColor(r, g, b, 1.0f);
    glClearDepth(1.0);
    glClearStencil(0);
    // glClear honours the depth and colour write masks, so both are opened first; otherwise a test
    // that left them off would see stale buffers.
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void d_test_flat_stack(DravelMatrixStack* stack)
{
    d_matrix_reset(stack);
    d_matrix_translate(stack, 0.0f, 0.0f, -1.0f);
}

void d_test_child_begin()
{
    // Buffered output is flushed to its old target before descriptor 1 is pointed at descriptor 2.
    // With no buffering afterwards, nothing is lost when the child ends with _exit.
    fflush(stdout);
    dup2(2, 1);
    setvbuf(stdout, nullptr, _IONBF, 0);
}

void d_test_child_check(bool ok, const char* what)
{
    if (ok)
        return;
    // Failures are counted rather than fatal, so the child runs all its checks before
    // d_test_child_exit reports them.
    child_failures++;
    fprintf(stderr, "CHILD CHECK FAILED: %s\n", what);
}

void d_test_child_exit()
{
    fprintf(stderr, "child finished with %d failures\n", child_failures);
    fflush(stdout);
    fflush(stderr);
    // _exit skips atexit handlers and static destructors, which is why both streams are flushed
    // first; the status is 0 only when no check failed.
    _exit(child_failures == 0 ? 0 : 1);
}
