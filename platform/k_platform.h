// Kestrun, the platform layer: one window with its OpenGL context, the input
// record every pass reads (pointers, axes, users, devices and the frame's
// button events), the table of named buttons, and the main loop that runs the
// application's action function as event, draw and main pass each frame.
//
// Everything here runs on the main thread. The input record, the button table
// and the window are process-wide and live until the process ends.
#ifndef K_PLATFORM_H
#define K_PLATFORM_H

#include <cstddef>
#include <cstdint>

// "No slot", "any user" and the button code of a typed character.
constexpr uint32_t KESTRUN_NONE = 0xFFFFFFFF;

constexpr uint32_t KESTRUN_POINTER_MAX = 256;
constexpr uint32_t KESTRUN_POINTER_BUTTONS = 16;
constexpr uint32_t KESTRUN_EVENT_MAX = 64;
// Users 0..255: the toolkit keeps one record per user in tables of this size.
constexpr uint32_t KESTRUN_USER_MAX = 256;
constexpr uint32_t KESTRUN_BUTTON_COUNT = 397;
// Entries below this are the predefined keys and buttons; the rest are free
// slots plug-ins can claim.
constexpr uint32_t KESTRUN_BUTTON_PREDEFINED = 141;
constexpr uint32_t KESTRUN_NAME_SIZE = 32;

// The pass now running.
enum class KestrunInputMode : uint32_t { draw = 0, event = 1, main = 2 };

// Pointer space: x runs from -1 to 1 left to right across the window, y from
// -h/w to h/w bottom to top (h, w: client height and width in pixels).
struct KestrunPointer {
    float x, y, z;
    float click_x[KESTRUN_POINTER_BUTTONS]; // per button, where it went down
    float click_y[KESTRUN_POINTER_BUTTONS];
    float click_z[KESTRUN_POINTER_BUTTONS];
    float delta_x, delta_y, delta_z; // movement since the previous frame end
    float origin[3];
    bool button[KESTRUN_POINTER_BUTTONS];      // down now
    bool last_button[KESTRUN_POINTER_BUTTONS]; // down at the previous frame end
    uint32_t button_count;                      // at most 16
    char name[KESTRUN_NAME_SIZE];               // empty marks a free slot
    uint32_t user_id;
    uint32_t device_id;
    bool draw;
};

// Analogue input of a plug-in device.
struct KestrunAxis {
    float axis[3];
    uint32_t component_count; // 1 to 3
    uint32_t axis_type;       // chosen by the plug-in; the toolkit looks for 1, then 2
    char name[KESTRUN_NAME_SIZE]; // empty marks a free slot
    uint32_t user_id;
    uint32_t device_id;
};

struct KestrunButtonEvent {
    uint32_t button;    // a code of kestrun_buttons, or KESTRUN_NONE for a typed character
    uint32_t character; // UTF-16 unit of a typed character; the key data word of a
                        // key; KESTRUN_NONE for shortcut and wheel events
    bool state;         // true: went down
    uint32_t user_id;
};

struct KestrunInputState {
    KestrunPointer* pointers; // KESTRUN_POINTER_MAX records
    uint32_t pointer_count;   // one past the highest slot in use
    KestrunAxis* axes;        // grown 16 records at a time
    uint32_t axis_count;      // one past the highest slot in use
    KestrunButtonEvent button_events[KESTRUN_EVENT_MAX];
    uint32_t button_event_count;
    double delta_time;  // seconds between the last two frames
    double minute_time; // fraction of a minute, wraps from 1 to 0
    uint32_t draw_id;   // draws done by plug-ins in this draw pass
    uint32_t user_count;
    uint32_t frame_number; // frames completed; grows before the main pass
    KestrunInputMode mode;
};

struct KestrunButtonEntry {
    const char* name; // a claimed slot keeps the plug-in's own text
    uint32_t code;
};

// The 397 named buttons. Keyboard keys carry the virtual-key codes the
// window procedure produces; every other entry has the code index + 65536.
extern KestrunButtonEntry* kestrun_buttons;

// Entries other code takes its button codes from.
enum class KestrunEntry : uint32_t {
    return_key = 4,
    shift = 5,
    alt = 6,
    control = 7,
    space = 12,
    end = 15,
    home = 16,
    left = 17,
    right = 19,
    delete_key = 26,
    backspace = 27,
    l = 50,
    face_a = 111,
    face_b = 112,
    face_x = 115,
    yes = 119,
    undo = 121,
    redo = 122,
    cut = 123,
    copy = 124,
    paste = 125,
    scroll_up = 135,
    scroll_down = 136,
    scroll_left = 137,
    scroll_right = 138,
};

inline uint32_t kestrun_button_code(KestrunEntry entry)
{
    return kestrun_buttons[static_cast<uint32_t>(entry)].code;
}

// The exported API below has C names: plug-ins (in any language) find them
// in the program's dynamic symbol table under these names.
extern "C" {

// ---------------------------------------------------------------------------
// Input state and buttons (k_input.cpp, k_sdl_key_codes.cpp)

KestrunInputState* kestrun_get_input_state();
// True when this frame holds a press of code for the user (KESTRUN_NONE: any user).
bool kestrun_button_get(uint32_t user_id, uint32_t code);
// Event pass only: *previous (when given) takes the old *state, then every
// event of code this frame sets *state to its own state; the last one wins.
void kestrun_button_get_up_down(uint32_t user_id, bool* state, bool* previous, uint32_t code);
// The name of the first entry with that code, cut to size - 1 bytes. False
// when no entry has the code or size is 0.
bool kestrun_button_get_name(uint32_t code, char* out, uint32_t size);

// Operations offered to plug-ins.
// KESTRUN_NONE once KESTRUN_USER_MAX users exist.
uint32_t kestrun_plugin_user_allocate();
uint32_t kestrun_plugin_input_device_allocate(uint32_t user_id, const char* name);
void kestrun_plugin_input_device_free(uint32_t id);
// Predefined entries answer their own code; index >= 141 claims a free slot,
// keeping the name pointer itself. KESTRUN_NONE when every slot is taken.
uint32_t kestrun_plugin_button_allocate(uint32_t index, const char* name);
void kestrun_plugin_button_free(uint32_t code);
void kestrun_plugin_button_set(uint32_t user_id, uint32_t code, bool state, uint32_t character);
uint32_t kestrun_plugin_pointer_allocate(uint32_t user_id, uint32_t device_id,
                                         uint32_t button_count, float x, float y, float z,
                                         const float* origin, const char* name, bool draw);
void kestrun_plugin_pointer_set(uint32_t index, float x, float y, float z, const float* origin,
                                const bool* buttons);
void kestrun_plugin_pointer_free(uint32_t index);
uint32_t kestrun_plugin_axis_allocate(uint32_t user_id, uint32_t device_id, const char* name,
                                      uint32_t axis_type, uint32_t component_count);
void kestrun_plugin_axis_set(uint32_t index, float x, float y, float z);
void kestrun_plugin_axis_free(uint32_t index);

// ---------------------------------------------------------------------------
// Start-up and main loop (k_main.cpp)

typedef void (*KestrunActionFunc)(KestrunInputState* input, void* user_pointer);
typedef void* (*KestrunGLProcAddress)(const char* name);

// Sends standard output and error to kestrun_stdout.txt and kestrun_stderr.txt
// in the working directory, sets up the input record, and for context types
// 0 and 2 opens the window and its OpenGL context: a failure there ends the
// process with C_EXIT_FATAL. Runs once per process.
void kestrun_init(uint32_t context_type, uint32_t width, uint32_t height, uint32_t samples,
                  bool fullscreen, const char* title);
uint32_t kestrun_context_type_get();
bool kestrun_support_context(uint32_t type);
void kestrun_action_func_set(KestrunActionFunc func, void* user_pointer);
// Runs frames until the window is closed (close button, SIGTERM, SIGINT, or
// SIGHUP unless that was ignored at start), then ends the file dialogs still
// open.
void kestrun_launch_main_loop();
float kestrun_time_delta_get();
bool kestrun_screen_mode_set(uint32_t width, uint32_t height, bool fullscreen);
// Height over width of the draw target; any output may be null.
double kestrun_screen_mode_get(int* width, int* height, bool* fullscreen);
void kestrun_gl_context_update_func_set(void (*func)());
// Moves the system cursor in the next frame so that the mouse pointer reaches (x, y).
void kestrun_set_mouse_move(float x, float y);
void kestrun_set_mouse_warp();
void kestrun_button_keyboard();

// ---------------------------------------------------------------------------
// Window and OpenGL context (k_sdl_main.cpp)

// Starts the window system's video when a display a user sees answers: an X
// server named by DISPLAY or a Wayland compositor named by WAYLAND_DISPLAY.
// Any other video driver SDL could fall back to (off screen, dummy, the
// console's) counts as no display. False, with the reason in reason (cut
// to size bytes; reason may be NULL), when there is none. Prints nothing;
// kestrun_init opens its window on this video.
bool kestrun_display_open(char* reason, uint32_t size);

// The OpenGL entry-point lookup to hand to the rendering layer: while the
// main context is current, every glBindFramebuffer* name answers a binder
// that turns framebuffer 0 into the current draw target. Entry points that
// come with a GL version or an extension the context lacks answer NULL.
KestrunGLProcAddress kestrun_gl_proc_address_get();
// The SDL_Window of the program, for plug-ins that draw or read it.
void* kestrun_plugin_windows_window_handle_get();

// ---------------------------------------------------------------------------
// File requesters, clipboard, URL launch (k_requester.cpp, k_clipboard.cpp)
//
// A requester shows the system's file dialog on a thread of its own, owned by
// the window; the program polls the get operation of the same kind once per
// frame with the owner id it started the dialog with. At most one dialog of
// each kind is open at a time. Paths and clipboard texts are UTF-8, kept whole
// (paths up to PATH_MAX bytes), and handed out as new blocks of the tracking
// allocator that the caller frees.

// Starts a save dialog offering the extensions (ASCII, without the dot). A
// chosen name without an extension gets ".<extension>" when exactly one
// extension is offered. False when a save dialog is still open or no thread
// could be started.
bool kestrun_requester_save(const char** extensions, uint32_t count, uintptr_t owner);
// The same for an existing file to open.
bool kestrun_requester_load(const char** extensions, uint32_t count, uintptr_t owner);
// The waiting path when its owner is this one (it then stops waiting), else
// null. A cancelled dialog leaves nothing to fetch.
char* kestrun_requester_save_get(uintptr_t owner);
char* kestrun_requester_load_get(uintptr_t owner);
// True once after a dialog of this owner could not open because no dialog
// program (zenity, kdialog) is installed; it then stops waiting.
bool kestrun_requester_missing_get(uintptr_t owner);
// Once after a dialog of this owner could not open because the dialog
// programs installed could not be started (not a valid executable, no
// memory left to start one): the first that failed and why, as
// "zenity: Exec format error"; it then stops waiting. Null otherwise.
char* kestrun_requester_failure_get(uintptr_t owner);
// The clipboard's text, or null when it holds none.
char* kestrun_clipboard_get();
// 1 when the clipboard now holds a copy of the text, else 0.
int kestrun_clipboard_set(const char* text);
// Opens an http://, https:// or mailto: address with the desktop's handler on
// a thread of its own, with no shell in between. False for any other text
// (nothing is started).
bool kestrun_url_launch(const char* url);
// Fixed capability values for indices 0..9 (0: users, 1: touch ids), else 0.
uint32_t kestrun_support_functionality(uint32_t index);

// ---------------------------------------------------------------------------
// Plug-in settings (k_settings.cpp)
//
// One list of typed settings that plug-ins create and the program lists and
// changes. Setting 0 is "Post Plugin", the choice of image warp, when a
// plug-in registered one. Every accessor checks its index (and option index
// and outputs): out of range it does nothing and answers 0 or null. A text
// belongs to settings of type 3 and option names to type 2: other operations
// leave those alone.

enum class KestrunSettingType : uint32_t {
    toggle = 0, // starts false
    select = 2, // a choice among named options
    text = 3,   // starts empty
};

uint32_t kestrun_settings_count();
uint32_t kestrun_settings_type(uint32_t index);
const char* kestrun_settings_name(uint32_t index);
// Raises the one-shot flag the plug-in takes (and clears) through its table.
void kestrun_settings_trigger(uint32_t index);
bool kestrun_settings_toggle_get(uint32_t index);
void kestrun_settings_toggle_set(uint32_t index, bool value);
uint32_t kestrun_settings_select_get(uint32_t index);
void kestrun_settings_select_set(uint32_t index, uint32_t value);
uint32_t kestrun_settings_select_count_get(uint32_t index);
const char* kestrun_settings_select_name_get(uint32_t index, uint32_t option);
// The setting's own text; it stays valid until the next string_set.
const char* kestrun_settings_string_get(uint32_t index);
void kestrun_settings_string_set(uint32_t index, const char* text);
float kestrun_settings_number_float_get(uint32_t index);
void kestrun_settings_number_float_set(uint32_t index, float value);
uint32_t kestrun_settings_number_int_get(uint32_t index);
void kestrun_settings_number_int_set(uint32_t index, uint32_t value);
float kestrun_settings_slider_get(uint32_t index);
void kestrun_settings_slider_set(uint32_t index, float value);
void kestrun_settings_2d_get(uint32_t index, float* x, float* y);
void kestrun_settings_2d_set(uint32_t index, float x, float y);
void kestrun_settings_3d_get(uint32_t index, float* x, float* y, float* z);
void kestrun_settings_3d_set(uint32_t index, float x, float y, float z);
void kestrun_settings_color_get(uint32_t index, float* r, float* g, float* b);
void kestrun_settings_color_set(uint32_t index, float r, float g, float b);
void kestrun_settings_4x4_matrix_get(uint32_t index, float* matrix);
void kestrun_settings_4x4_matrix_set(uint32_t index, const float* matrix);

// ---------------------------------------------------------------------------
// Audio (k_audio.cpp)
//
// The platform has no sound of its own: every request goes to each audio unit
// plug-ins registered that has the callback for it, and the caller sees one
// slot per sound, play and stream whatever the number of units. Parameters
// after the slot pass unchanged to the units. A slot that is not in use is
// ignored.

uint32_t kestrun_audio_sound_create(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uintptr_t e,
                                    uintptr_t f);
void kestrun_audio_sound_destroy(uint32_t sound);
// A play slot, or KESTRUN_NONE for a detached play (which makes no slot).
uint32_t kestrun_audio_sound_play(uint32_t sound, void* a, void* b, float c, float d, bool e,
                                  bool f, bool detached);
void kestrun_audio_sound_set(uint32_t play, void* a, void* b, float c, float d, bool e, bool f);
bool kestrun_audio_sound_is_playing(uint32_t play);
void kestrun_audio_sound_stop(uint32_t play);
uint32_t kestrun_audio_stream_create(uint32_t a, uintptr_t b, uintptr_t c, float d, bool e);
void kestrun_audio_stream_destroy(uint32_t stream);
void kestrun_audio_stream_feed(uint32_t stream, uint32_t a, uint32_t b, uint32_t c, uintptr_t d);
// The smallest answer of the units, KESTRUN_NONE when none answers.
uint32_t kestrun_audio_stream_buffer_left(uint32_t stream);
void kestrun_audio_stream_set(uint32_t stream, uintptr_t a, uintptr_t b, float c, bool d);
void kestrun_audio_listener(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, float e,
                            float f);
// Only stored: 0.5 after start-up.
void kestrun_audio_master_volume_set(float volume);
float kestrun_audio_master_volume_get();
// Units that capture sound, their channel counts and their read callback,
// counted among the capturing units only.
uint32_t kestrun_audio_read_units();
uint32_t kestrun_audio_read_channels_availables(uint32_t unit);
uint32_t kestrun_audio_read(uint32_t unit, void* buffer, uint32_t a, uint32_t b);

// ---------------------------------------------------------------------------
// View providers (k_plugin.cpp)

// The eye position: the caller's own, moved by plug-ins' vantage providers
// and by the target of a plug-in's draw.
void kestrun_view_vantage(float* vantage);
// The view rotation: the draw target's matrix (else the identity) turned by
// every direction provider in registration order.
void kestrun_view_direction(float* matrix);

} // extern "C"

#endif
