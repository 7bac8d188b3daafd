// Morvane2, the interactive program: its jobs (one loaded mesh unwrapped on
// a compute thread of its own), the ring of stage messages the core posts
// while it runs, and the display that turns a finished result into the mesh
// and its UV layout on screen.
//
// Two threads meet here: the main thread (passes, loading, every GL call) and
// at most one compute thread at a time. uv_job_lock guards everything they
// share: the message ring, the job hand-over, the compute timer and the
// pending draw arrays. Locks are taken in the order uv_job_lock, the
// platform's requester lock, the allocator's lock.
#ifndef UV_APP_H
#define UV_APP_H

#include "core/mv_api.h"
#include "platform/k_platform.h"
#include "meshfile/uv_save2.h"
#include "render/d_render.h"
#include "services/o_services.h"
#include "ui/w_toolkit.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Jobs, compute thread and stage messages (uv_job.cpp)

// One unwrap of one loaded mesh, with its settings copy in the same block.
// The main thread makes it; its compute thread owns it until it becomes
// uv_current_job; the thread of the next published job frees it.
struct UVJob {
    UVMesh mesh;
    MvUnwrapResult result; // filled by mv_unwrap
    double compute_time;   // seconds; 0 until the computation has ended
    char path[1024];       // the file the mesh came from, cut to 1023 bytes
    uint32_t validator_skip; // handed to mv_unwrap by address; 0 skips no check
    MvSetting* settings;     // uv_settings_count records behind the job record
};

constexpr uint32_t UV_STAGE_MESSAGE_COUNT = 32;

// A slot of the message ring. The text is the core's constant stage name;
// it is kept by pointer, never copied.
struct UVStageMessage {
    float timer; // seconds since it was posted, advanced by the main pass
    const char* text;
};

// Recursive, ready before main() runs; never destroyed.
extern OMutex uv_job_lock;
// The job whose result is shown and saved; NULL until the first result.
extern UVJob* uv_current_job;
// From the start of a job until its thread publishes it (or drops it).
extern bool uv_computing;
// From the start of a job until its thread has freed the job it replaced:
// the program waits for it to fall before it ends.
extern bool uv_compute_running;
// Seconds shown while computing; the compute thread zeroes it at its start.
extern double uv_compute_timer;
extern UVStageMessage uv_stage_messages[UV_STAGE_MESSAGE_COUNT];
extern uint32_t uv_stage_message_next; // the slot the next message takes
// The live settings table (the core's order) that start-up creates with
// mv_settings_create; a job takes a copy of it.
extern MvSetting* uv_settings_table;
extern uint32_t uv_settings_count;

// Records of the basic settings at the start of the live table (the first
// ones the settings popup shows); set by uv_settings_register.
extern uint32_t uv_settings_basic_count;

// Loads the mesh (a Jyv file, else .obj), creates its job and starts its
// compute thread. The caller holds uv_job_lock or may leave it to this call.
// False, with nothing changed, while a job computes, without a live table of
// at least MV_SETTINGS_COUNT entries, when neither loader takes the file or
// when no thread can be started. A file that does not load is reported
// (uv_job_load_failed) and the current job stays. A Jyv file's settings
// overwrite the live table, each value taken into the core's range for its
// entry, except VALIDATE and EXTRADEBUG, which keep their live values.
bool uv_job_start(const char* path);
// Thread body (its argument is the UVJob): unwraps, then publishes the job
// as uv_current_job and builds its pending draw arrays under the lock, and
// frees the job it replaced. A run that comes back without UVs or classes
// (aborted) is dropped: the current job stays.
void uv_compute_thread(void* job);
// The core's stage-report hook (mv_stage_report_hook): posts the stage name
// into the ring under the lock, overwriting the oldest slot; job is unused.
void uv_stage_message_push(const char* text, void* job);
// Releases the job's mesh, result and record; NULL does nothing.
void uv_job_free(UVJob* job);

// A reading of the monotonic high-resolution clock: whole seconds and the
// fraction in units of 1/4294967295 s.
void uv_time_read(uint32_t* whole, uint32_t* fraction);
// Seconds from the earlier reading to the later one.
double uv_time_between(uint32_t whole, uint32_t fraction, uint32_t earlier_whole,
                       uint32_t earlier_fraction);

// ---------------------------------------------------------------------------
// Settings file glue (uv_settings.cpp)
//
// uv_config.cfg holds the window keys AALEVEL, RESOLUTION_Y, RESOLUTION_X
// (asked for in that order, before anything else) and one entry per core
// setting under its key, a vec3 as key_X, key_Y, key_Z, each with its
// description as comment. Entries nobody asks for are kept as they are.
//
// The program's two files in the working directory, uv_config.cfg and
// uv_translation_file.txt, are read at start-up and written at exit, except
// when something stood under the name that could not be read (a directory,
// pipe or device, a file without read permission, or one that is no plain
// text: a zero byte, UTF-16 or UTF-32): that is the user's, it is left as it
// is and the program runs with the defaults. A file that was read but cannot
// be saved where it is (its folder takes no new file, or a sticky folder
// where the user owns neither the folder nor the file) is used, said once at
// start-up and left as it is at exit.

struct UVWindowSettings {
    uint32_t width;    // RESOLUTION_X, 1000 by default
    uint32_t height;   // RESOLUTION_Y, 1200 by default
    uint32_t samples;  // AALEVEL, 16 by default
    CLoadFailure file; // what reading uv_config.cfg met (none: it was read)
    char file_where[C_FILE_WHERE]; // the link or place behind file, or empty
};

// Start-up's first reading: loads uv_config.cfg from the working directory
// (a missing or unreadable file leaves the defaults) and answers the window
// keys, adding any that are missing with their defaults and comments.
UVWindowSettings uv_settings_window_load();
// Whether a file that start-up met this way stays as it is at exit: true
// for anything that stood there unread and for a file read that cannot be
// saved where it is; false for a file read or missing.
bool uv_file_kept(CLoadFailure found);
// Start-up's one log line about a file of the program that stands there
// but could not be read, or was read but cannot be saved where it is;
// nothing for a file read or missing. where, when not empty, names the link
// or place behind the cause, in brackets.
void uv_file_unread_report(const char* name, CLoadFailure found, const char* where = nullptr);
// Shutdown's writes: uv_settings_store and the settings file, then the
// translation file, each unless start-up found it unreadable (as given).
// A failed write is logged once as "UV Error: could not save <name>: <cause>".
void uv_files_save(CLoadFailure settings_found, CLoadFailure translations_found);
// A new core settings table (from mv_settings_create, kept for the whole
// run) with every value the file holds for it, each taken into the core's
// range for its entry; sets uv_settings_count and uv_settings_basic_count.
// Settings the file lacks keep their defaults and are added to it.
MvSetting* uv_settings_register();
// Copies every value of uv_settings_table into its settings-file entries;
// writes nothing to disk (o_settings_save does).
void uv_settings_store();
// Takes the setting at table position index into the core's range for it:
// each vec3 component, the real, the integer, the bool as 0 or 1.
void uv_setting_clamp(MvSetting* setting, uint32_t index);
// The first count records (at most the core's table) through uv_setting_clamp.
void uv_settings_clamp(MvSetting* settings, uint32_t count);
// value taken into the range of integer entry index: what a signed field
// or a negative number becomes, never a wrapped 4294967295.
uint32_t uv_setting_integer(uint32_t index, double value);

// ---------------------------------------------------------------------------
// Settings popup: between a core setting and its panel entry
// (uv_settings_popup.cpp)
//
// A bool and a vec3 show as toggles, a u32 as a signed integer field (so
// that the field's own parsing never wraps a typed -1), a double as a dial
// from 0 to 1.

// The entry of setting index of the table: its type, texts and value. A
// vec3 shows as a toggle that is on while any component is off zero.
void uv_settings_entry_from_setting(WenlowSettingEntry* entry, const MvSetting* table,
                                    uint32_t index);
// Writes the entry's value back into setting index of the table, through
// the core's range (a typed -1 becomes the entry's lowest legal value). A
// vec3 turned on from zero becomes (x, -1, z), pointing down; turned off,
// (0, 0, 0); otherwise it keeps its components.
void uv_settings_entry_to_setting(MvSetting* table, uint32_t index,
                                  const WenlowSettingEntry* entry);

// The popup's fade (0 closed .. 1 open); its address is the panel's id.
extern float uv_settings_fade;
// The panel's entries (allocated when the popup first shows): the basic
// settings, the "Debug settings" toggle, then the rest, in table order.
extern WenlowSettingEntry* uv_settings_entries;
// Every pass: the popup fades with uv_settings_shown, follows the panel
// navigator, shows the basic settings and the "Debug settings" toggle in
// the toolkit's settings panel (every setting while that toggle is on) and
// writes every value back in the event pass. False when a click on empty
// space asks to close it.
bool uv_settings_popup(KestrunInputState* input);

// ---------------------------------------------------------------------------
// The timer's digits and the stage messages' motion (uv_frame.cpp)

// The compute timer of t seconds as drawn: whole minutes modulo 100, whole
// seconds modulo 60 and hundredths, each as two digits ("%.02u"); a time
// that is negative or not a number reads 00 00 00.
struct UVTimerText {
    char minutes[12];
    char seconds[12];
    char hundredths[12];
};
UVTimerText uv_timer_text(float t);

// One coordinate of the pointer as the scene's tilt follows it, a frame of
// dt seconds after it read smooth: smooth + (p - smooth) dt, the fraction dt
// of the way. A frame of a second or more (the first one carries the
// start-up, a loaded machine can stall) lands on p instead of overshooting
// it, which would tip the scene over.
float uv_pointer_follow(float smooth, double p, double dt);

// Whether a stage message (and its circle) is drawn: while its timer is
// below 20 s.
bool uv_stage_message_shown(float timer);
// How the message of a slot whose timer reads T is drawn, with p = T / 0.4:
// for p < 1 it swells in (depth (p^2 + p) / 4 - 0.1, spacing 0.2, grey and
// alpha p), then recedes (depth 0.4 - 0.4 (p - 1), spacing 0.2 p, grey
// 0.2 / p, alpha 1 / p) and drifts up or down by a factor of the slot's
// own (the toolkit's hash of the slot, in [-1, 1)) times 0.03 (1 - p)^2.
struct UVStageLook {
    bool shown;
    float offset[3]; // the translation it is drawn under
    float spacing;   // letter spacing in font units
    float grey;      // its colour's red, green and blue
    float alpha;
};
UVStageLook uv_stage_message_look(float timer, uint32_t slot);

// ---------------------------------------------------------------------------
// Action function (uv_frame.cpp)
//
// The main loop runs uv_main_frame three times a frame; it animates, drives
// the camera, loads and saves, runs the menu and the settings popup, and
// draws the whole picture in the draw pass.

extern bool uv_show_layout;      // the layout (true) or the 3D mesh
extern float uv_pan_fade;        // pointer 0's second button over a result's layout
extern float uv_pointer_smooth[2];
extern bool uv_computing_seen;   // uv_computing as this frame's pass found it
extern bool uv_settings_shown;   // the user wants the settings popup
// A message the user must see (a failed save or load), shown while the
// timer runs: a translated title and, below it, a detail line (empty for
// none) that names the file and the cause. A failure is red; a plain
// notice (a report, nothing failed) has the colour of the menu's text.
constexpr uint32_t UV_NOTICE_DETAIL_SIZE = 512;
extern const char* uv_notice_text;
extern char uv_notice_detail[UV_NOTICE_DETAIL_SIZE];
extern float uv_notice_timer;
extern bool uv_notice_plain; // drawn in the text's grey, not red (no failure of an action)
extern bool uv_notice_held;  // the timer waits for the user's first press (start-up's)

void uv_main_frame(KestrunInputState* input, void* user);
// The notice as drawn in a window of aspect a (height / width), from
// uv_notice_text and uv_notice_detail: the title near the top, the detail
// below it unless that is empty, each centred. A line too wide for the
// window is cut where a character begins, with "..." after it; the log and
// uv_notice_detail keep the whole text. The box is what the notice's plate
// of the background's grey covers: the lines' measured widths, each line's
// letters from half its size below its baseline to one and a half above,
// with half a title line (one title size) around; it fits within x -1 to 1.
struct UVNoticeLine {
    char text[UV_NOTICE_DETAIL_SIZE];
    float size;  // a lower-case x is this high
    float x;     // its left end
    float y;     // its baseline
    float width; // as measured
};
struct UVNoticeLayout {
    uint32_t line_count; // 0 without a notice text
    UVNoticeLine lines[2];
    float box[4]; // left, bottom, right, top
};
UVNoticeLayout uv_notice_layout(float aspect);
// The version text in the top right corner of a window of aspect a, as
// drawn: the translation of "VERSION" and the program's version. It stands
// on a plate of the background's grey (its letters' box with one size
// around) whenever the timer's digits are lifted, at idle and with a
// result (uv_result_appear), fading with them, so that the digits, which
// the tilt can bring up there, never cross it.
UVNoticeLine uv_version_line(float aspect);
// Writes the job's result to path in the format its mesh was loaded from,
// whatever the name's extension says. The savers write a temporary file
// beside the target and rename it into place, so a failure leaves an
// earlier file whole and no temporary behind. A failure is never silent: it
// prints "UV Error: could not save <path>: <cause>" and shows a notice on
// screen for a few seconds. A save logs "Morvane2: saved the result of
// <mesh path> as <path>"; made while a newer load is being unwrapped
// (uv_computing), it also says on screen, in a plain notice, whose result it
// wrote. The caller holds uv_job_lock.
bool uv_job_save(const UVJob* job, const char* path);
// Start-up's notice about its files left unread (nothing when both were
// read or missing), in grey and held until the user's first press: the
// title says what is lost ("Changes made in SETTINGS will not be kept" when
// the settings file is one), the detail names each file with its cause
// (through the translation table).
void uv_files_unread_notice(CLoadFailure settings_found, CLoadFailure translations_found);
// Reports a file that did not load: prints "UV Error: could not load <path>:
// <cause>" and shows "Could not load the file" on screen for a few seconds,
// with the file's name and the cause (both through the translation table)
// below it.
void uv_job_load_failed(const char* path, const UVLoadReport* report);

// ---------------------------------------------------------------------------
// Result display (uv_draw.cpp)
//
// A result becomes two vertex arrays on the compute thread (pending, handed
// over under uv_job_lock), which the next draw pass uploads into buffers and
// frees; the buffers are drawn every pass. The mesh morphs from 3D into its
// UV layout as uv_layout_fade grows, and dissolves in as uv_result_appear
// grows.

// 12 floats, the surface shader's attributes in order.
struct UVTriangleVertex {
    float position[3]; // centred on the mesh's box, divided by twice its largest extent
    float normal[3];   // the vertex's smooth normal
    float dir[3];      // three times the unit direction of the vertex's island
    float uv[3];       // u', v' in the unit square; (class code + 0.5) / 16
};
static_assert(sizeof(UVTriangleVertex) == 48);

// 8 floats, the line shader's attributes in order; two per line.
struct UVLineVertex {
    float position[3];
    float dir[3];
    float uv[2];
};
static_assert(sizeof(UVLineVertex) == 32);

enum class UVShaderKind : uint32_t { surface = 0, line = 1 };

// Built for the newest result and not yet uploaded: non-NULL (even for no
// vertices) from a publication until the next draw pass takes them; NULL
// and 0 otherwise.
extern UVTriangleVertex* uv_pending_triangles;
extern uint32_t uv_pending_triangle_count;
extern UVLineVertex* uv_pending_lines;
extern uint32_t uv_pending_line_count;
// The buffers drawn; NULL until a result with vertices arrives.
extern DravelBuffer* uv_triangle_buffer;
extern DravelBuffer* uv_line_buffer;
extern uint32_t uv_grid_texture;
extern uint32_t uv_color_wheel_texture;
extern DravelShader* uv_surface_shader; // made by the first uv_draw_shader_set
extern DravelShader* uv_line_shader;
// Driven by the action function: 0 shows the mesh in 3D, 1 the layout; the
// result dissolves in as uv_result_appear goes from 0 to 0.5 and beyond.
extern float uv_layout_fade;
extern float uv_result_appear;

// The grid texture (128 x 128) and the colour wheel (32 x 1); once, with the
// context current.
void uv_draw_init();
// Builds the pending arrays of a finished job and publishes them under
// uv_job_lock, freeing pending arrays that no pass has taken yet. False,
// with nothing published, when the result has no UVs or no classes.
bool uv_draw_result_build(const UVJob* job, const MvUnwrapResult* result);
// Numbers the connected pieces of a triangle list: island[t] for each of the
// corner_count / 3 triangles, from 0 in order of each piece's lowest
// triangle, following the neighbour corners (0xFFFFFFFF or out of range:
// none). Answers the triangle count.
uint32_t uv_draw_islands_label(uint32_t corner_count, const uint32_t* neighbours,
                               int32_t* island);
// Makes the shader current with the morph's uniforms; the first call
// creates both shaders. matrix: the layout transform (column-major 4 x 4).
void uv_draw_shader_set(UVShaderKind which, float fade, const float* matrix, float time,
                        float appear);
// Draw pass: takes and uploads pending arrays, then draws the triangles and,
// over a cleared depth buffer, the island edges and seams.
void uv_draw_mesh(const float* matrix, float time);

// ---------------------------------------------------------------------------
// Idle logo (uv_intro.cpp)

constexpr uint32_t UV_INTRO_BAR_VERTICES = 126;  // 42 triangles
constexpr uint32_t UV_INTRO_RING_VERTICES = 240; // 80 triangles

// The points of a rounded bar, two floats each, as a triangle list: the
// rectangle (left - r, bottom - r) .. (right + r, top + r) with its corners
// rounded by quarter circles of radius r around (left|right, top|bottom).
void uv_intro_bar_vertices(float* out, float r, float top, float bottom, float left,
                           float right);
// The points of a ring, two floats each, as a triangle list: inside the
// circle of radius 0.7 radius, outside a pentagon of corners at radius
// `radius` (the first straight up, then clockwise) rounded towards a circle.
void uv_intro_ring_vertices(float* out, float radius);
// Those shapes in new buffers of 2D float positions (context current).
DravelBuffer* uv_intro_bar_build(float r, float top, float bottom, float left, float right);
DravelBuffer* uv_intro_ring_build(float radius);

// Driven by the action function: 0 while nothing is loaded, rising to 1
// while a job computes or a result exists; the logo shows below 0.9.
extern float uv_content_fade;
// The logo's shapes, built by the first uv_intro_draw and kept.
extern DravelBuffer* uv_intro_bar_buffer;  // (-0.13, -0.38) .. (0.13, -0.02), corners 0.03
extern DravelBuffer* uv_intro_ring_buffer; // the ring of radius 0.2
// Draw pass: the logo at (x, y, z) of the current matrix stack, turned by
// spin x 22.637306 degrees, its petals nodding by tilt, in the colour
// uv_content_fade (black to white), with the lens flare in the ring.
void uv_intro_draw(float x, float y, float z, float tilt, float spin);

#endif
