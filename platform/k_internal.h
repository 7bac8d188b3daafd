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
// A mouse or touch button going down or up. The change shows in the next
// frame; when that frame has not yet seen an earlier change of the button
// (a press and its release between two frames), it waits for a later frame.
void k_pointer_button_level(uint32_t index, uint32_t button, bool down);
// At the frame end, once last_button holds this frame's levels: the next
// waiting change of each button, for the next frame to see.
void k_pointer_levels_advance(KestrunInputState* input);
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
// From here on SIGHUP (a closed terminal) closes the window as its close
// button does, unless the process was started with it ignored (nohup).
void k_hangup_catch();

// ---- Window, context, window procedure (k_sdl_main.cpp)

// Starts SDL's video on first need; false when no display can be had (see
// kestrun_display_open). Tried once per process.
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

// ---- Plug-in host (k_plugin.cpp)

// Audio units and volume reset, registries emptied, the interface table
// built, setting 0 "Post Plugin" created and the plug-ins loaded.
void k_plugin_host_start();
// Completes "Post Plugin" as the choice of image warp, or removes it when
// no warp was registered.
void k_plugin_host_finish();
// Every registered plug-in's main callback, in registration order.
void k_plugin_main_callbacks(KestrunInputState* input);
// Offers an event to the first pump whose filter matches its type; true
// when that pump is registered as consuming.
bool k_plugin_event_offer(const SDL_Event* event);
uint32_t k_plugin_warp_count();
// Runs the image warp "Post Plugin" selects, in its own context; true when
// it answers that it drew.
bool k_plugin_warp_draw(KestrunInputState* input);
// The table handed to plug-ins (an OskaryInterface of kestrun_plugin.h).
const struct OskaryInterface* k_plugin_interface();
// The plug-in directory: $KESTRUN_PLUGIN_DIR when set (it must be absolute),
// else plugins/ in the directory of the program's own path. False, with
// out untouched, when there is none.
bool k_plugin_dir_choose(const char* environment, const char* program, char* out,
                         uint32_t size);
// The plug-in files of a directory: regular files whose names end in
// exactly ".so", in byte order of their names.
struct KPluginFiles {
    char** names;
    uint32_t count;
};
KPluginFiles k_plugin_files(const char* dir);
void k_plugin_files_free(KPluginFiles* files);

// ---- Main loop pieces the plug-in host uses (k_main.cpp)

// The window as the draw target: its size, framebuffer 0, no vantage, no
// matrix, fixed.
void k_draw_target_reset();
bool k_action_registered();
// Calls the program's action function (when registered) in the current mode.
void k_action_run(KestrunInputState* input);

// ---- Settings (k_settings.cpp)

// A copy of the text (null counts as "") from the tracking allocator.
char* k_text_copy(const char* text);

// Appends a setting (name cut to 63 bytes): a toggle starts false, a text
// empty, a choice with copies of the option names. Its index.
uint32_t k_settings_create(uint32_t type, const char* name, uint32_t option_count,
                           const char* const* option_names);
// The one-shot flag as a plug-in takes it: its value, then cleared.
bool k_settings_trigger_take(uint32_t index);
// Turns a setting into a choice among copies of the names, selecting value.
void k_settings_select_make(uint32_t index, uint32_t option_count,
                            const char* const* option_names, uint32_t value);
// Removes a setting; the later ones move down by one.
void k_settings_remove(uint32_t index);
// Frees every setting; the list starts empty again.
void k_settings_clear();

// ---- Audio (k_audio.cpp)

// No units, no slots, master volume 0.5.
void k_audio_reset();

// ---- File requesters (k_requester.cpp)

struct KRequestFilter {
    char* name;     // "Supported files", "Obj", ..., "All files"
    char* patterns; // "*.obj *.jyv", "*.obj", ..., "*"
};

// What a dialog thread gets; it frees it when the dialog closes.
struct KRequest {
    uintptr_t owner;
    bool save;
    unsigned long attach; // X11 window the dialog belongs to, 0 for none
    uint32_t extension_count;
    char** extensions; // copies
    uint32_t filter_count;
    KRequestFilter* filters;
};

// The request for the extensions: "Supported files" when there are two or
// more, one entry per extension (its name with the first letter upper-cased)
// and "All files".
KRequest* k_requester_filter_build(const char** extensions, uint32_t count, uintptr_t owner);
void k_requester_free(KRequest* request);
// Appends ".<extension>" to a path without an extension when the chosen
// filter (counted from 1) is the entry of one extension. False when the
// longer path does not fit in size bytes.
bool k_requester_path_finish(char* path, uint32_t size, const char* const* extensions,
                             uint32_t count, uint32_t filter);
// How a dialog ended.
enum class KRequestOutcome : uint32_t {
    cancelled = 0,
    chosen = 1,     // the path is written
    no_program = 2, // no dialog program is installed
    failed = 3,     // none could be started: the path holds "<program>: <cause>"
};
// Shows the dialog and writes the chosen path. The default runs zenity,
// else kdialog.
typedef KRequestOutcome (*KRequesterBackend)(const KRequest* request, char* path,
                                             uint32_t size);
extern KRequesterBackend k_requester_backend;
// True while a dialog of that kind is open.
bool k_requester_in_flight(bool save);
// Ends the dialog programs still open (their requests end as cancelled)
// and waits a few seconds at most for their threads to finish; dialogs
// started afterwards are ended at once. Nothing is left to fetch: not what
// waited already, nor what the dialogs ended (or started meanwhile) would
// store, however late their threads finish. The main loop's last step.
void k_requesters_end();
// Asks every dialog program still open to end, and returns: no lock, no
// allocation, no wait. The hook of a fatal exit.
void k_requesters_signal();
// In a child between fork and exec, with every signal blocked: sets each
// signal the program catches back to its default action, then lifts the
// mask, so a signal held until now meets no handler copied from the
// program. Those the program ignores stay ignored, as an exec would leave
// them. Makes only calls a signal handler may make.
void k_child_signals_reset();

// ---- Clipboard, URL, X11 handles (k_sdl_services.cpp)

// True for an http://, https:// or mailto: address without control characters.
bool k_url_allowed(const char* url);
// The window's X11 id, 0 without a window.
unsigned long k_x11_window_id();

#endif
