// What the platform layer's files share among themselves: the window and
// context state, the draw target, the steps of the main loop and the window
// procedure. Programs include k_platform.h only; the tests reach in here.
#ifndef K_INTERNAL_H
#define K_INTERNAL_H

#include "platform/k_platform.h"

#include <SDL2/SDL.h>

// The window, its contexts and the state the window procedure keeps.
struct KWindowState {
    SDL_Window* window;
    SDL_GLContext main_context;
    SDL_GLContext current_context; // the one made current last
    uint32_t desktop_width;        // 0 until asked
    uint32_t desktop_height;
    uint32_t window_width; // as set by start-up, screen mode and size changes
    uint32_t window_height;
    uint32_t client_width; // drawable pixels, for every coordinate mapping
    uint32_t client_height;
    bool fullscreen;
    bool close;     // the loop returns once set
    bool minimised; // minimised or hidden: only the main pass runs
    bool control_down; // kept from our own key events, not SDL's modifier state
    bool shift_down;
};
extern KWindowState k_window;

// Where a draw goes: the window, or a plug-in's target while it draws the
// application (framebuffer 0 then means that target).
struct KDrawTarget {
    uint32_t width;
    uint32_t height;
    uint32_t framebuffer;
    const float* vantage;   // f32[3] or null
    const float* direction; // f32[16] or null
    bool fixed;
};
extern KDrawTarget k_draw_target;

// The original standard error, kept before the logs take its place; -1
// until then. Messages a user must see go there as well as to the log.
extern int k_stderr_original;

// ---- Input record and buttons (k_input.cpp, k_sdl_key_codes.cpp)

// Builds the 397-entry table (allocated once, reset on every call).
void k_button_table_init();
// Empties the device list, sets up the 256 pointers, user 0 with the devices
// "Mouse" and "Keyboard" and the mouse pointer in slot 0.
void k_input_setup();
// Focus loss and hiding: held buttons become releases in this frame.
void k_buttons_release_held(KestrunInputState* input);
// After the main pass: only the frame's wheel presses stay, as releases.
void k_input_frame_end(KestrunInputState* input);
// The virtual-key code of an SDL key, or 0 for keys the table has no code for.
uint32_t k_sdl_key_code(SDL_Keycode key);

// ---- Main loop (k_main.cpp)

// Steps of a frame around the passes, in loop order.
void k_frame_pointers_begin(KestrunInputState* input);
void k_frame_pointers_end(KestrunInputState* input);
// Runs one pass of the action function; the draw pass goes through the
// image warps first.
void k_action_call(KestrunInputMode mode);
// Window size from the request and the desktop.
void k_window_size_choose(uint32_t desktop_width, uint32_t desktop_height, uint32_t width,
                          uint32_t height, bool fullscreen, uint32_t* out_width,
                          uint32_t* out_height);
// Whole seconds and the fraction in units of 1/4294967295 s of a counter
// value at a frequency, and the seconds between two such readings.
void k_time_split(uint64_t counter, uint64_t frequency, uint32_t* whole, uint32_t* fraction);
double k_time_between(uint32_t whole, uint32_t fraction, uint32_t previous_whole,
                      uint32_t previous_fraction);
// Log line plus the original standard error, in place of a modal box that
// would hang a run nobody watches.
void k_message_box(const char* text, const char* caption);

// ---- Window, context, window procedure (k_sdl_main.cpp)

// Starts SDL's video on first need; false when no display can be had.
bool k_video_start();
// Reads the desktop size into k_window; false when it cannot be had.
bool k_desktop_size_refresh();
bool k_window_create(uint32_t width, uint32_t height, bool fullscreen, uint32_t samples,
                     const char* title);
// A new context sharing objects with the main one; the context current
// before stays current. A failure ends the process.
SDL_GLContext k_create_context();
// Makes the context current (null: the main one) unless it already is.
void k_context_make_current(SDL_GLContext context);
// The entry point, or NULL when the context does not offer it (see the gate).
void* k_gl_proc_address(const char* name);
void k_gl_bind_framebuffer(uint32_t target, uint32_t framebuffer);
// Writes the context's version and extension texts to the log.
void k_gl_strings_print(const char* version, const char* extensions);
// The window procedure: every SDL event goes through here.
void k_event_handle(const SDL_Event* event);
// Moves the system cursor by pixels within the window.
void k_cursor_move(float dx_pixels, float dy_pixels);

// ---- Entry-point gate (k_gl_gate.cpp)

// GL_VERSION as major x 100 + minor x 10 ("4.5 (Compatibility Profile)" is
// 450); 0 for NULL.
uint32_t k_gl_version_parse(const char* text);
// Whether a context of that version, offering the extensions the predicate
// accepts, has the entry point; true for names the gate does not list.
bool k_gl_gate_passes(const char* name, uint32_t gl_version,
                      bool (*offered)(const char* extension));
// The same for the current context, evaluated once.
bool k_gl_gate_open(const char* name);

// ---- Plug-in host stand-ins (k_slots.cpp)

// Audio volume, registries, interface table, "Post Plugin" and plug-in loading.
void k_plugin_host_start();
// Completes or removes the "Post Plugin" setting once the plug-ins are in.
void k_plugin_host_finish();
// Every registered plug-in's main callback, in registration order.
void k_plugin_main_callbacks(KestrunInputState* input);
// True when an event pump took the event and is registered as consuming.
bool k_plugin_event_offer(const SDL_Event* event);
// Number of registered image warps.
uint32_t k_plugin_warp_count();
// Runs the chosen image warp (when the "Post Plugin" setting selects one);
// true when it drew.
bool k_plugin_warp_draw(KestrunInputState* input);

#endif
