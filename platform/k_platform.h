// Kestrun, the platform layer: one window with its OpenGL context, the input
// record every pass reads (pointers, axes, users, devices and the frame's
// button events), the table of named buttons, and the main loop that runs the
// application's action function as event, draw and main pass each frame.
//
// Everything here runs on the main thread. The input record, the button table
// and the window are process-wide and live until the process ends.
#ifndef K_PLATFORM_H
#define K_PLATFORM_H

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
// Runs frames until the window is closed (close button, SIGTERM or SIGINT).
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

// The OpenGL entry-point lookup to hand to the rendering layer: while the
// main context is current, every glBindFramebuffer* name answers a binder
// that turns framebuffer 0 into the current draw target. Entry points that
// come with a GL version or an extension the context lacks answer NULL.
KestrunGLProcAddress kestrun_gl_proc_address_get();
// The SDL_Window of the program, for plug-ins that draw or read it.
void* kestrun_plugin_windows_window_handle_get();

#endif
