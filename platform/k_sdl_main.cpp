// The window, its OpenGL contexts and the window procedure, over SDL2.
//
// The window gets a double-buffered RGBA format with depth and stencil,
// multisampled when the driver offers it: the sample count asked for is
// halved until a format is found (each count tried with stereo, then
// without), and a plain format is the last resort, so a driver with fewer
// samples never makes the window fail. Contexts ask for OpenGL 2.0 with the
// debug flag and no profile, which gives the compatibility profile, and
// share their objects with the main context.
//
// k_event_handle turns SDL's events into the input record: the mouse into
// pointer 0 (touch-made mouse events move it but press nothing), keys into
// virtual-key presses with their shortcuts, text into UTF-16 characters,
// the wheel into scroll presses, fingers into "Touch" pointers, and window
// events into the size, minimised and close state. Everything goes to user 0.
// Keys reach the frame as events, both press and release; mouse and touch
// buttons are levels, and every press of one is seen down by a frame and up
// by a later one, however many events come between two frames.
#include "k_internal.h"

#include "base/c_base.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

KWindowState k_window = {};
KDrawTarget k_draw_target = {};

namespace {

typedef void (*BindFramebufferFunc)(uint32_t target, uint32_t framebuffer);
BindFramebufferFunc bind_framebuffer_ext = nullptr;

bool video_started = false;
bool video_failed = false;
// Why no display could be had, for whoever reports it.
char video_failure[256] = "";

// Keeps the reason, as one line whatever the environment's names hold.
__attribute__((format(printf, 1, 2))) void video_failure_set(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(video_failure, sizeof(video_failure), format, args);
    va_end(args);
    for (char* c = video_failure; *c != 0; c++)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
            *c = '?';
}

// Finger of each pointer slot, kept from the first touch on.
struct TouchSlot {
    SDL_FingerID finger;
    bool used;
};
TouchSlot* touch_slots = nullptr;
uint32_t touch_device = KESTRUN_NONE;

constexpr int kIconSize = 32;
// A cursor move is cut to this many pixels each way.
constexpr float kLargestMove = 65536.0f;
// Key data word: a repeat count of 1, the scan code in bits 16..23, bit 30
// when the key was down before, bit 31 when it goes up.
constexpr uint32_t kKeyWordRepeatCount = 1;
constexpr uint32_t kKeyWordWasDown = 1u << 30;
constexpr uint32_t kKeyWordUp = 3u << 30;

constexpr uint32_t kKeyShift = 16;
constexpr uint32_t kKeyControl = 17;
constexpr uint32_t kKeyC = 67;
constexpr uint32_t kKeyV = 86;
constexpr uint32_t kKeyX = 88;
constexpr uint32_t kKeyZ = 90;

void gl_attributes_set(uint32_t samples, uint32_t stereo)
{
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples > 0 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, static_cast<int>(samples));
    SDL_GL_SetAttribute(SDL_GL_STEREO, static_cast<int>(stereo));
}

// On X11 the visual is chosen when the window is made, so a format the
// driver lacks makes the window itself fail.
SDL_Window* window_try(uint32_t samples, uint32_t stereo, const char* title, int x, int y,
                       uint32_t width, uint32_t height, uint32_t flags)
{
    gl_attributes_set(samples, stereo);
    SDL_Window* window = SDL_CreateWindow(title, x, y, static_cast<int>(width),
                                          static_cast<int>(height), flags);
    printf("Kestrun: pixel format with %u samples, stereo %u: %s\n", samples, stereo,
           window != nullptr ? "found" : SDL_GetError());
    return window;
}

SDL_Window* window_search(uint32_t samples, const char* title, int x, int y, uint32_t width,
                          uint32_t height, uint32_t flags)
{
    for (uint32_t s = samples; s > 1; s /= 2) {
        for (uint32_t stereo = 1;; stereo--) {
            SDL_Window* window = window_try(s, stereo, title, x, y, width, height, flags);
            if (window != nullptr)
                return window;
            if (stereo == 0)
                break;
        }
    }
    return window_try(0, 0, title, x, y, width, height, flags);
}

void window_icon_set(SDL_Window* window)
{
    // Fully transparent: the window shows no icon of its own.
    SDL_Surface* icon =
        SDL_CreateRGBSurfaceWithFormat(0, kIconSize, kIconSize, 32, SDL_PIXELFORMAT_ARGB8888);
    if (icon == nullptr)
        return;
    memset(icon->pixels, 0, static_cast<size_t>(icon->pitch) * kIconSize);
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

void client_size_set(int width, int height)
{
    // A window with no area keeps its last size, so no mapping divides by 0.
    if (width <= 0 || height <= 0)
        return;
    k_window.client_width = static_cast<uint32_t>(width);
    k_window.client_height = static_cast<uint32_t>(height);
    k_window.window_width = k_window.client_width;
    k_window.window_height = k_window.client_height;
}

float aspect()
{
    return float(k_window.client_height) / float(k_window.client_width);
}

void window_event(const SDL_WindowEvent& e)
{
    KestrunInputState* input = kestrun_get_input_state();
    switch (e.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        if (k_window.window != nullptr) {
            int width = 0;
            int height = 0;
            SDL_GL_GetDrawableSize(k_window.window, &width, &height);
            client_size_set(width, height);
        } else {
            client_size_set(e.data1, e.data2);
        }
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        k_buttons_release_held(input);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        k_window.close = true;
        break;
    case SDL_WINDOWEVENT_HIDDEN:
        k_window.minimised = true;
        k_buttons_release_held(input);
        break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:
        k_window.minimised = false;
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        k_window.minimised = true;
        break;
    default:
        break;
    }
}

// A pixel position inside the client area moves the mouse pointer; outside
// it, that axis keeps its value.
void mouse_position(int px, int py)
{
    KestrunPointer& mouse = kestrun_get_input_state()->pointers[0];
    float width = float(k_window.client_width);
    float height = float(k_window.client_height);
    if (px >= 0 && uint32_t(px) < k_window.client_width)
        mouse.x = float(px) / width * 2.0f - 1.0f;
    if (py >= 0 && uint32_t(py) < k_window.client_height)
        mouse.y = (1.0f - float(py) / height * 2.0f) * height / width;
}

void mouse_button(const SDL_MouseButtonEvent& e)
{
    mouse_position(e.x, e.y);
    // Touch-made mouse events only move the pointer; the touch has its own.
    if (e.which == SDL_TOUCH_MOUSEID)
        return;
    int index = -1;
    if (e.button == SDL_BUTTON_LEFT)
        index = 0;
    else if (e.button == SDL_BUTTON_RIGHT)
        index = 1;
    else if (e.button == SDL_BUTTON_MIDDLE)
        index = 2;
    if (index >= 0)
        k_pointer_button_level(0, uint32_t(index), e.type == SDL_MOUSEBUTTONDOWN);
}

void mouse_wheel(const SDL_MouseWheelEvent& e)
{
    int turn = e.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.y : e.y;
    // A turn away from the user is "Scroll down", towards the user "Scroll up".
    if (turn < 0)
        kestrun_plugin_button_set(0, kestrun_button_code(KestrunEntry::scroll_up), true,
                                  KESTRUN_NONE);
    else if (turn > 0)
        kestrun_plugin_button_set(0, kestrun_button_code(KestrunEntry::scroll_down), true,
                                  KESTRUN_NONE);
}

uint32_t key_word(const SDL_KeyboardEvent& e)
{
    uint32_t word = kKeyWordRepeatCount | (static_cast<uint32_t>(e.keysym.scancode) & 0xFF) << 16;
    if (e.type == SDL_KEYUP)
        word |= kKeyWordUp;
    else if (e.repeat != 0)
        word |= kKeyWordWasDown;
    return word;
}

// The shortcut Control (and Shift) make of a key, or KESTRUN_NONE.
uint32_t shortcut_of(uint32_t code)
{
    if (code == kKeyZ && k_window.shift_down)
        return kestrun_button_code(KestrunEntry::redo);
    if (code == kKeyZ)
        return kestrun_button_code(KestrunEntry::undo);
    if (code == kKeyX)
        return kestrun_button_code(KestrunEntry::cut);
    if (code == kKeyC)
        return kestrun_button_code(KestrunEntry::copy);
    if (code == kKeyV) {
        printf("KESTRUN_BUTTON_PASTE\n");
        return kestrun_button_code(KestrunEntry::paste);
    }
    return KESTRUN_NONE;
}

void key_event(const SDL_KeyboardEvent& e)
{
    uint32_t code = k_sdl_key_code(e.keysym.sym);
    if (code == 0)
        return;
    bool down = e.type == SDL_KEYDOWN;
    uint32_t word = key_word(e);
    // With Alt held keys are system keys: no shortcuts, no modifier flags.
    if ((e.keysym.mod & KMOD_ALT) != 0) {
        kestrun_plugin_button_set(0, code, down, word);
        return;
    }
    if (code == kKeyControl)
        k_window.control_down = down;
    if (code == kKeyShift)
        k_window.shift_down = down;
    if (down && k_window.control_down) {
        uint32_t shortcut = shortcut_of(code);
        if (shortcut != KESTRUN_NONE) {
            kestrun_plugin_button_set(0, shortcut, true, KESTRUN_NONE);
            kestrun_plugin_button_set(0, code, true, KESTRUN_NONE);
            return;
        }
    }
    kestrun_plugin_button_set(0, code, down, word);
}

// One character event per UTF-16 unit of the typed text.
void text_event(const SDL_TextInputEvent& e)
{
    char text[sizeof(e.text) + 1];
    memcpy(text, e.text, sizeof(e.text));
    text[sizeof(e.text)] = 0;
    uint32_t position = 0;
    while (text[position] != 0) {
        uint32_t code = c_text_utf8_decode(text, &position);
        if (code == 0 || code > 0x10FFFF)
            continue; // not a character UTF-16 can carry
        if (code < 0x10000) {
            kestrun_plugin_button_set(0, KESTRUN_NONE, true, code);
            continue;
        }
        code -= 0x10000;
        kestrun_plugin_button_set(0, KESTRUN_NONE, true, 0xD800 + (code >> 10));
        kestrun_plugin_button_set(0, KESTRUN_NONE, true, 0xDC00 + (code & 0x3FF));
    }
}

uint32_t touch_slot_find(SDL_FingerID finger)
{
    // Slot 0 is the mouse.
    for (uint32_t i = 1; i < KESTRUN_POINTER_MAX; i++) {
        if (touch_slots[i].used && touch_slots[i].finger == finger)
            return i;
    }
    return KESTRUN_NONE;
}

void touch_event(const SDL_TouchFingerEvent& e)
{
    if (touch_slots == nullptr) {
        touch_device = kestrun_plugin_input_device_allocate(0, "Touch");
        touch_slots = static_cast<TouchSlot*>(
            c_mem_malloc(KESTRUN_POINTER_MAX * sizeof(TouchSlot), __FILE__, __LINE__));
        for (uint32_t i = 0; i < KESTRUN_POINTER_MAX; i++)
            touch_slots[i] = {0, false};
    }
    // SDL gives the finger in 0..1 across the window, top to bottom.
    float x = e.x * 2.0f - 1.0f;
    float y = 1.0f - e.y * 2.0f;
    if (k_window.client_width > 0)
        y *= aspect();
    KestrunInputState* input = kestrun_get_input_state();
    uint32_t slot = KESTRUN_NONE;
    if (e.type == SDL_FINGERDOWN) {
        slot = kestrun_plugin_pointer_allocate(0, touch_device, 1, x, y, -1.0f, nullptr, "Touch",
                                               false);
        if (slot == KESTRUN_NONE)
            return; // every slot taken: the touch is ignored
        touch_slots[slot] = {e.fingerId, true};
    } else {
        slot = touch_slot_find(e.fingerId);
        if (slot == KESTRUN_NONE)
            return;
    }
    KestrunPointer& p = input->pointers[slot];
    p.x = x;
    p.y = y;
    p.z = -1.0f;
    k_pointer_button_level(slot, 0, e.type != SDL_FINGERUP);
    if (e.type == SDL_FINGERUP) {
        // The slot is free for the next finger, but stays counted until a
        // frame has seen the release: the frame end then lets it go.
        p.name[0] = 0;
        touch_slots[slot].used = false;
    }
}

// Only these put windows on a display a user sees.
bool video_driver_shows(const char* driver)
{
    return driver != nullptr && (strcmp(driver, "x11") == 0 || strcmp(driver, "wayland") == 0);
}

} // namespace

bool k_video_start()
{
    if (video_started)
        return true;
    if (video_failed)
        return false;
    video_failed = true;
    // SDL's names for the window systems the environment names.
    const char* display = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    const bool x11_named = display != nullptr && display[0] != 0;
    const bool wayland_named = wayland != nullptr && wayland[0] != 0;
    if (!x11_named && !wayland_named) {
        video_failure_set("neither DISPLAY nor WAYLAND_DISPLAY is set");
        return false;
    }
    // Only a window system: otherwise SDL falls back to a driver that draws
    // off screen, and the program would run with no window anywhere. A
    // driver the user names in SDL_VIDEODRIVER stands over this hint.
    SDL_SetHint(SDL_HINT_VIDEODRIVER,
                x11_named && wayland_named ? "x11,wayland" : (x11_named ? "x11" : "wayland"));
    // A window open on the desktop does not keep the screen saver or the
    // screen lock away (SDL's default would); the user's own setting of the
    // hint stands.
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1", SDL_HINT_DEFAULT);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        // SDL names the drivers it tried ("x11 not available").
        video_failure_set("no display answers at %s%s%s%s%s; SDL: %s",
                          x11_named ? "DISPLAY=" : "", x11_named ? display : "",
                          x11_named && wayland_named ? ", " : "",
                          wayland_named ? "WAYLAND_DISPLAY=" : "", wayland_named ? wayland : "",
                          SDL_GetError());
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!video_driver_shows(driver)) {
        video_failure_set("SDL's video driver \"%s\" shows no window",
                          driver != nullptr ? driver : "");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    video_failed = false;
    video_started = true;
    // SDL turns SIGINT and SIGTERM into a quit; a closed terminal is one too.
    k_hangup_catch();
    return true;
}

bool kestrun_display_open(char* reason, uint32_t size)
{
    bool open = k_video_start();
    if (reason != nullptr && size > 0)
        snprintf(reason, size, "%s", open ? "" : video_failure);
    return open;
}

bool k_desktop_size_refresh()
{
    if (!k_video_start())
        return false;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.w <= 0 || mode.h <= 0)
        return false;
    k_window.desktop_width = static_cast<uint32_t>(mode.w);
    k_window.desktop_height = static_cast<uint32_t>(mode.h);
    return true;
}

bool k_window_create(uint32_t width, uint32_t height, bool fullscreen, uint32_t samples,
                     const char* title)
{
    if (!k_video_start()) {
        printf("Kestrun: no video: %s\n", video_failure);
        k_message_box("KESTRUN Error: Window Creation Error.", "ERROR");
        return false;
    }
    if (k_window.desktop_width == 0)
        k_desktop_size_refresh();
    // Borderless over the desktop for fullscreen; the display mode is never
    // changed. Windowed, the client area is centred on the desktop.
    uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    int x = 0;
    int y = 0;
    if (fullscreen) {
        flags |= SDL_WINDOW_BORDERLESS;
    } else {
        flags |= SDL_WINDOW_RESIZABLE;
        x = (int64_t(k_window.desktop_width) - int64_t(width)) / 2;
        y = (int64_t(k_window.desktop_height) - int64_t(height)) / 2;
    }
    // SDL takes the title as UTF-8, as the program keeps it.
    SDL_Window* window = samples >= 2
                             ? window_search(samples, title != nullptr ? title : "", x, y, width,
                                             height, flags)
                             : window_try(0, 0, title != nullptr ? title : "", x, y, width,
                                          height, flags);
    if (window == nullptr) {
        k_message_box("KESTRUN Error: Window Creation Error.", "ERROR");
        return false;
    }
    k_window.window = window;
    int drawable_width = 0;
    int drawable_height = 0;
    SDL_GL_GetDrawableSize(window, &drawable_width, &drawable_height);
    client_size_set(drawable_width, drawable_height);
    k_window.main_context = k_create_context();
    if (SDL_GL_MakeCurrent(window, k_window.main_context) != 0) {
        k_message_box("KESTRUN Error: Can't Activate The GL Rendering Context.", "ERROR");
        return false;
    }
    k_window.current_context = k_window.main_context;
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
    window_icon_set(window);
    return true;
}

SDL_GLContext k_create_context()
{
    SDL_GLContext previous = k_window.current_context;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
    // SDL shares with the context current at creation.
    bool share = k_window.main_context != nullptr;
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, share ? 1 : 0);
    if (share)
        SDL_GL_MakeCurrent(k_window.window, k_window.main_context);
    SDL_GLContext context = SDL_GL_CreateContext(k_window.window);
    if (context == nullptr) {
        printf("Kestrun: ERROR: k_create_context\n");
        c_fatal_exit();
    }
    k_gl_strings_print(reinterpret_cast<const char*>(glGetString(GL_VERSION)),
                       reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)));
    // The new context is current now; hand back the one that was.
    if (previous != nullptr)
        SDL_GL_MakeCurrent(k_window.window, previous);
    else
        k_window.current_context = context;
    return context;
}

void k_gl_strings_print(const char* version, const char* extensions)
{
    // A core profile has no extension text; neither has a context that failed.
    printf("OpenGL version: %s\n", version != nullptr ? version : "(none)");
    printf("OpenGL extensions:\n %s\n", extensions != nullptr ? extensions : "(none)");
}

void k_context_make_current(SDL_GLContext context)
{
    SDL_GLContext wanted = context != nullptr ? context : k_window.main_context;
    if (wanted == k_window.current_context || k_window.window == nullptr)
        return;
    SDL_GL_MakeCurrent(k_window.window, wanted);
    k_window.current_context = wanted;
}

void* k_gl_proc_address(const char* name)
{
    if (name == nullptr)
        return nullptr;
    if (k_window.current_context == k_window.main_context &&
        strncmp(name, "glBindFramebuffer", strlen("glBindFramebuffer")) == 0)
        return reinterpret_cast<void*>(&k_gl_bind_framebuffer);
    if (!k_gl_gate_open(name))
        return nullptr;
    return SDL_GL_GetProcAddress(name);
}

void k_gl_bind_framebuffer(uint32_t target, uint32_t framebuffer)
{
    if (bind_framebuffer_ext == nullptr)
        bind_framebuffer_ext =
            reinterpret_cast<BindFramebufferFunc>(SDL_GL_GetProcAddress("glBindFramebufferEXT"));
    if (bind_framebuffer_ext == nullptr)
        return;
    bind_framebuffer_ext(target, framebuffer == 0 ? k_draw_target.framebuffer : framebuffer);
}

KestrunGLProcAddress kestrun_gl_proc_address_get()
{
    return &k_gl_proc_address;
}

void* kestrun_plugin_windows_window_handle_get()
{
    return k_window.window;
}

void k_cursor_move(float dx_pixels, float dy_pixels)
{
    if (k_window.window == nullptr || !std::isfinite(dx_pixels) || !std::isfinite(dy_pixels))
        return;
    dx_pixels = std::fmax(-kLargestMove, std::fmin(kLargestMove, dx_pixels));
    dy_pixels = std::fmax(-kLargestMove, std::fmin(kLargestMove, dy_pixels));
    int x = 0;
    int y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    SDL_WarpMouseGlobal(x + static_cast<int>(std::lround(dx_pixels)),
                        y + static_cast<int>(std::lround(dy_pixels)));
}

void k_event_handle(const SDL_Event* event)
{
    if (k_plugin_event_offer(event))
        return;
    switch (event->type) {
    case SDL_QUIT:
        k_window.close = true;
        break;
    case SDL_WINDOWEVENT:
        window_event(event->window);
        break;
    case SDL_MOUSEMOTION:
        mouse_position(event->motion.x, event->motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        mouse_button(event->button);
        break;
    case SDL_MOUSEWHEEL:
        mouse_wheel(event->wheel);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        key_event(event->key);
        break;
    case SDL_TEXTINPUT:
        text_event(event->text);
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
        touch_event(event->tfinger);
        break;
    default:
        break;
    }
}
