// Wenlow, the UI toolkit: immediate-mode widgets that the program calls in
// every pass of every frame with the input record and an id (a stable
// address, usually that of the value the widget edits). The draw pass draws
// and registers hit shapes under the id, the event pass hit-tests the shapes
// of the previous draw pass, the main pass animates by the frame's time.
//
// Everything here runs on the main thread, after d_init, with the OpenGL
// context current. The toolkit's tables are process-wide and live until
// the process ends.
#ifndef W_TOOLKIT_H
#define W_TOOLKIT_H

#include "base/c_base.h"
#include "platform/k_platform.h"
#include "render/d_render.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Element registry and hit testing (w_sort.cpp)
//
// Shapes are given in the widget's own 3D coordinates and projected at once
// through the current matrix stack, so the registry holds screen geometry
// (pointer space, depth negative in front of the eye). The list restarts at
// the first registration of a new frame.

constexpr uint32_t WENLOW_LAYER_NONE = 0xFFFFFFFF;
constexpr uint32_t WENLOW_USER_MAX = KESTRUN_USER_MAX;

enum class WenlowElementKind : uint32_t { point = 0, triangle = 2, quad = 3 };

struct WenlowElement {
    WenlowElementKind kind;
    // point: x, y, depth, screen radius; triangle: three corners (x, y,
    // depth) and the centre; quad: four corners and the centre.
    float data[15];
    const void* id; // compared, never dereferenced
    uint32_t part;
    uint32_t layer; // wenlow_popup_layer at registration
};

struct WenlowPointerState {
    const void* hover;   // the id under the pointer, NULL for none
    const void* pressed; // the hover id when button 0 last went down
    uint32_t part;       // of the hovered element
    const char* title;   // tooltip, not owned
    const char* description;
    float hover_time; // seconds the hover id has stayed the same
};

// The gamepad focus of one user.
struct WenlowUserSelection {
    float position[3]; // projected position of the selected element
    float smoothed[2]; // followed smoothly for drawing
    const void* id;    // NULL: nothing selected
    uint32_t part;
    const char* title; // tooltip, not owned
    const char* description;
    float selection_time; // seconds since the id last changed
};

// The matrix stack as it stood when an edit field registered its surface.
struct WenlowSurfaceSnapshot {
    DravelMatrixStack stack;
    const void* id;
};

// KESTRUN_POINTER_MAX records, indexed like the input's pointers.
extern WenlowPointerState* wenlow_pointer_states;
// WENLOW_USER_MAX records, indexed by user id.
extern WenlowUserSelection* wenlow_user_selections;
// Set by popups while they draw; WENLOW_LAYER_NONE outside every popup.
extern uint32_t wenlow_popup_layer;

// The lists of the last draw pass (read-only for widgets).
extern WenlowElement* wenlow_elements;
extern uint32_t wenlow_element_count;
extern WenlowSurfaceSnapshot* wenlow_surfaces;
extern uint32_t wenlow_surface_count;

void wenlow_element_init();
// Projects a point through the current matrix stack: screen x, y, depth.
void wenlow_element_project(float* out, float x, float y, float z);
// A circle of part 0; the radius shrinks with the distance from the eye.
void wenlow_element_add_point(KestrunInputState* input, const void* id, const float* position,
                              float radius);
void wenlow_element_add_triangle(KestrunInputState* input, const void* id, uint32_t part,
                                 const float* a, const float* b, const float* c);
// Corners in order along the outline, either winding.
void wenlow_element_add_quad(KestrunInputState* input, const void* id, uint32_t part,
                             const float* a, const float* b, const float* c, const float* d);
void wenlow_element_add_rect(KestrunInputState* input, const void* id, uint32_t part, float x,
                             float y, float width, float height);
void wenlow_element_add_surface(KestrunInputState* input, const void* id);
// The first snapshot of the last draw pass registered under the id, or NULL.
const WenlowSurfaceSnapshot* wenlow_element_surface_find(const void* id);
// Strictly inside the quad; edges are (b - a, c - b, d - c, a - d) turned
// a quarter: (b.y - a.y, a.x - b.x, ...).
bool wenlow_element_point_in_quad(const float* point, const float* corners, const float* edges);
// The element under a screen point in the layer (or outside every popup
// when the layer has no element), NULL for none; *part (when given) gets
// the element's part.
const void* wenlow_element_pick(const float* point, uint32_t* part, uint32_t layer);
// Event pass, once per pass whoever calls it: hover, part and pressed of
// every pointer.
void wenlow_element_update_pointers(KestrunInputState* input);

// The overlay the registry draws over every frame and the gamepad's side of
// the toolkit: tooltip bubbles, click ripples, the stick's target marker.

// The look of every tooltip bubble: text size and bubble colour
// (premultiplied).
struct WenlowTooltipStyle {
    float size;
    float r, g, b, a;
};
extern WenlowTooltipStyle wenlow_tooltip_style;

// A ring that spreads from where a gamepad user pressed "Face A".
constexpr uint32_t WENLOW_RIPPLE_COUNT = 16;
struct WenlowRipple {
    float position[3];
    float age; // seconds; a ring shows while below 4
    float color[3];
};
extern WenlowRipple wenlow_ripples[WENLOW_RIPPLE_COUNT];

// Every pass, after all widgets. Draw pass: the tooltips of pointers and
// users and the stick's target marker in a 2D view over the whole target
// (the caller's matrix stack is current again afterwards). Event pass:
// ripples start at "Face A", "Face B" moves the selection to the stick's
// target, and the pointers are updated. Main pass: timers advance and the
// ripples go into the immediate line set.
void wenlow_element_frame_update(KestrunInputState* input);
// Draw pass only: the tooltip of every pointer that has hovered the id,
// and of every user who has selected it, for more than 0.1 s. The texts
// are kept by pointer until the next draw pass.
void wenlow_tooltip_set(KestrunInputState* input, const void* id, const char* title,
                        const char* description);
// Draw pass only: one bubble pointing at (x, y) in the current 2D view,
// faded in and its description grown in by the time shown.
void wenlow_tooltip_draw(KestrunInputState* input, float x, float y, const char* title,
                         const char* description, float size, float time, float r, float g,
                         float b, float a);
// Makes an element (its kind and projected data, as a WenlowElement holds
// them) the selection of a user; the tooltip and the timer start again when
// the id changes.
void wenlow_element_user_select(uint32_t user, const void* id, uint32_t part,
                                WenlowElementKind kind, const float* data);

// ---------------------------------------------------------------------------
// Translation table and file (w_translate.cpp)
//
// Every text the program shows is looked up by an id computed from its
// default text; a missing id is added with that text. The table is read
// from uv_translation_file.txt at start-up and written back at exit. A
// lookup takes the same time however many entries the table holds.

// The id of a text: the sum of each byte, taken as signed, times
// (k + 65537)(k + 23) for its position k, in wrapping 32-bit arithmetic.
constexpr uint32_t wenlow_translate_id(const char* text)
{
    uint32_t id = 0;
    for (uint32_t k = 0; text[k] != 0; k++) {
        int32_t c = static_cast<int8_t>(text[k]);
        id += static_cast<uint32_t>(c) * (k + 65537u) * (k + 23u);
    }
    return id;
}

// The text stored for the id; a missing id is added with the default text
// (kept by pointer: it must live for the whole run).
const char* wenlow_translate(const char* text, uint32_t id);
// Reads the file into the table, without waiting on what is not a regular
// file: CLoadFailure::none when it was read, unsaveable when it was read but
// no save can put a file where it is (c_text_load_name), else why not (the
// table is then unchanged). A file that is no plain text (c_text_plain) is
// not read; a UTF-8 byte-order mark is stepped over. The user's links are
// followed as the save follows them; a link of another user's is never read
// through, at the name itself as on the way (foreign_link;
// c_text_load_name). where, when given, then names the link or place behind
// a foreign_link, link_unsaveable or unsaveable, with the cause.
CLoadFailure wenlow_translate_load(char* where = nullptr, uint32_t where_size = 0);
// Writes the whole table to the file, synced, as o_settings_save writes the
// settings file (the same rule for links); false, with the old file
// untouched and *cause (when given) saying why, when it cannot be written.
// Prints nothing.
bool wenlow_translate_save(const char** cause = nullptr);

// ---------------------------------------------------------------------------
// 3D icon objects (w_draw_3d.cpp)
//
// A table of small meshes in one buffer, drawn shaded with soft lights that
// follow the pointers: a pointer close to an object brightens it, the others
// let it darken and flatten. The object draw draws the selection marker.

// Uploads the icon meshes into a new buffer (an old one is freed first).
void wenlow_draw_3d_objects_load();
// Once at start-up: the meshes, the "3Dobjects" shader and its colours.
void wenlow_draw_3d_init();
// Makes the shader current and sets its two shades (a, then b - a), the
// reflection colour c and the fixed light and shade colours.
void wenlow_draw_3d_colors_set(float ar, float ag, float ab, float br, float bg, float bb,
                               float cr, float cg, float cb);
// Moves the pointer lights (once per frame) and writes the first six into
// the current shader at the six handles of light_pos0..5; returns the
// nearness of (x, y, z), 0 under a pointer, towards 1 far from every one.
float wenlow_draw_3d_lights_update(KestrunInputState* input, float x, float y, float z,
                                   const DravelUniformHandle* light_handles);
// Draw pass: the marker at (x, y, z), scaled (a negative scale mirrors it
// through its centre). Damping 1 keeps it bright and whole; damping 0 lets
// it darken and flatten when no pointer is near.
void wenlow_draw_3d_object(KestrunInputState* input, float x, float y, float z, float scale,
                           float damping);

// ---------------------------------------------------------------------------
// Fonts and the .pff font format (w_font.cpp, w_text_file_format.cpp,
// w_font_<name>.cpp)
//
// A glyph is a triangle mesh in font units (x from 0 at the left, y from 0
// on the baseline, a lower-case x about 1 high) with four bands of left and
// right extents for kerning (band 0 at the top, band 3 below the baseline).

struct WenlowGlyph {
    DravelSection* section; // the glyph's triangle indices
    float bands[8];         // (left, right) per band
    float advance;
};

// One node of the implicit range tree: leaves are runs of consecutive code
// points, inner nodes have first_character WENLOW_GLYPH_INNER.
struct WenlowGlyphRange {
    uint32_t first;
    uint32_t end; // one past the last code point
    uint32_t first_character;
};
constexpr uint32_t WENLOW_GLYPH_INNER = 0xFFFFFFFF;

struct WenlowFont {
    char name[32];
    DravelBuffer* buffer; // one vertex section, one reference section per glyph
    WenlowGlyphRange* ranges;
    uint32_t range_count; // nodes of the tree, 2B - 1
    WenlowGlyph* glyphs;  // one copy per character of the map
    uint32_t character_count;
};

extern WenlowFont* wenlow_fonts;
extern uint32_t wenlow_font_count;
extern uint32_t wenlow_font_default; // 0: eurasia

void wenlow_font_eurasia_load(WenlowFont* font);
void wenlow_font_verdana_load(WenlowFont* font);
void wenlow_font_times_load(WenlowFont* font);
void wenlow_font_impact_load(WenlowFont* font);
void wenlow_font_arial_load(WenlowFont* font);
// NULL when the file cannot be read or is not a well-formed font.
WenlowFont* wenlow_font_load_pff(WenlowFont* font, const char* path);
// map: (code point, glyph index) pairs in ascending code point order.
void wenlow_font_ranges_build(WenlowFont* font, const uint32_t* map, uint32_t character_count);
const WenlowGlyph* wenlow_font_glyph_find(const WenlowFont* font, uint32_t code_point);
// The five built-in fonts, then every .pff file of the working directory.
void wenlow_font_list_init();

// ---------------------------------------------------------------------------
// Text drawing and layout (w_text.cpp)
//
// Sizes scale font units: size s draws one glyph unit as s pointer-space
// units. Positions and limits are byte offsets into UTF-8 text and fall on
// character boundaries. A NULL font means the default font.

// One span of a wrapped block: from its start to the next span's start.
struct WenlowTextSpan {
    uint32_t start;
    const WenlowFont* font;
    float r, g, b, a;
    float size;
    float spacing; // letter spacing in font units
};

// The "color font" shader: glyph points moved by a per-glyph offset, one
// premultiplied colour.
extern DravelShader* wenlow_text_shader;

void wenlow_text_shader_init();
// Draws up to max_bytes of the line with its baseline at (x, y); the width
// walked, in the caller's units. Draw pass.
float wenlow_text_line_draw(const WenlowFont* font, float x, float y, float size, float spacing,
                            float space_extra, const char* text, float r, float g, float b,
                            float a, uint32_t max_bytes);
float wenlow_text_line_draw_default(float x, float y, float size, float spacing, const char* text,
                                    float r, float g, float b, float a, uint32_t max_bytes);
// The width of the line up to *position bytes (0xFFFFFFFF: no limit) or up
// to the character boundary nearest to x_limit (10000000: none); *position
// gets the offset where the walk stopped.
float wenlow_text_line_length(const WenlowFont* font, float size, float spacing,
                              float space_extra, const char* text, uint32_t* position,
                              float x_limit);
// Where a line of one span must break within the width (before byte end):
// the break offset; *out_width gets the width taken in font units and
// *space_count grows by the spaces walked.
uint32_t wenlow_text_line_fit(const WenlowFont* font, float* out_width, uint32_t* space_count,
                              float size, float spacing, const char* text, float width,
                              uint32_t end);
// Alignment 0 left, 2 centred, 3 justified (the last line left), any other
// value right. The first baseline lies line height x line_factor below y;
// lines stop at -height. The offset reached.
uint32_t wenlow_text_block_draw(float x, float y, float width, float height, float line_factor,
                                uint32_t alignment, const char* text, uint32_t span_count,
                                const WenlowTextSpan* spans);
// out := where the position lies in the block laid out as justified (true),
// or the end of the last line (false; position 0xFFFFFFFF asks the height).
bool wenlow_text_block_size(float* out, float x, float y, float width, float height,
                            float line_factor, const char* text, uint32_t span_count,
                            const WenlowTextSpan* spans, uint32_t position);
// Replaces bytes start..end (either order) with insert; false, with the
// buffer untouched, when the text would exceed capacity bytes (the buffer
// holds capacity + 1).
bool wenlow_text_replace(char* buffer, uint32_t capacity, uint32_t start, uint32_t end,
                         const char* insert);
// Draw pass: the caret, or the selection from cursor to selection_end.
void wenlow_text_edit_cursor_draw(KestrunInputState* input, float x, float y, float size,
                                  float spacing, float length, const char* text, uint32_t* scroll,
                                  uint32_t cursor, uint32_t selection_end, uint32_t visible);
// Event pass: the pointer (x from the field's left edge) as cursor and
// selection end while the button is down.
void wenlow_text_edit_cursor_from_pointer(float size, float spacing, float length,
                                          const char* text, uint32_t* scroll, uint32_t* cursor,
                                          uint32_t* selection_end, bool button_down,
                                          bool was_down, float pointer_x);

// ---------------------------------------------------------------------------
// Text buttons and edit fields (w_text_widget.cpp)
//
// Called in every pass with the same arguments, in the default font. A
// button acts when button 0 goes up over it (wherever it went down) or when
// a gamepad user who selected it presses Face A. An edit field is edited by
// one user at a time per slot: a press starts the edit, the user's keys
// change a working copy, Return commits it. Colours are (r, g, b, a), the
// normal one first, then the active one.

// Draw pass: draws the text (alignment 0 puts its left end at x, 0.5 its
// middle, 1 its right end) and registers its hit quad; false. Event pass:
// true when the button was activated in this frame. Main pass: false.
bool wenlow_text_button(KestrunInputState* input, const void* id, float x, float y,
                        float alignment, float size, float spacing, const char* text, float r,
                        float g, float b, float a, float active_r, float active_g,
                        float active_b, float active_a);
// A row of at most 64 entries spread over the width (the first starts at x,
// the last ends at x + width), each entry the part of its index, separated
// by vertical lines; a row too wide shows the first character of each
// entry. Event pass: the activated entry; otherwise -1.
int32_t wenlow_text_button_list(KestrunInputState* input, const void* id, float x, float y,
                                float width, float size, float spacing,
                                float separator_half_height, const char** texts, uint32_t count,
                                float r, float g, float b, float a, float active_r,
                                float active_g, float active_b, float active_a);

constexpr uint32_t WENLOW_EDIT_SLOT_COUNT = 256; // one per user id
constexpr uint32_t WENLOW_EDIT_TEXT_SIZE = 64;   // a text field's buffer, terminator included
// What a field answers: nobody edits it, a user edits it, a user committed
// it in this call.
constexpr uint32_t WENLOW_EDIT_IDLE = 0;
constexpr uint32_t WENLOW_EDIT_EDITING = 1;
constexpr uint32_t WENLOW_EDIT_COMMITTED = 2;

typedef void (*WenlowEditCommit)(char* target, const char* text);

// The editing state of one user. Offsets are bytes into UTF-8 text.
struct WenlowEditSlot {
    const void* id;          // the field edited, NULL for none
    uint32_t scroll;         // first byte shown
    uint32_t cursor;         // one end of the selection
    uint32_t selection_end;  // the other end; equal to cursor when nothing is selected
    uint32_t owner;          // the pointer that started the edit, KESTRUN_NONE for none
    char* copy;              // the working copy the keys edit, or NULL
    WenlowEditCommit commit; // called with the target and the copy at Return, or NULL
    uint32_t copy_size;      // bytes of the working copy, terminator included
};

// WENLOW_EDIT_SLOT_COUNT slots, indexed by user id.
extern WenlowEditSlot* wenlow_edit_slots;

// Start-up: the empty slots; later calls do nothing.
void wenlow_text_edit_init();
// Starts the slot's edit of the field (a press on the field the slot
// already edits keeps the edit; an edit of another field is dropped without
// commit). With make_copy the working copy holds the text's first size - 1
// bytes at most. Slots beyond the table are ignored.
void wenlow_text_edit_begin(uint32_t slot, const void* id, const char* text, uint32_t size,
                            WenlowEditCommit commit, bool make_copy, uint32_t owner);
// Ends the slot's edit without committing it.
void wenlow_text_edit_end(uint32_t slot);
// The text's first 63 bytes at most (never part of a character) and a
// terminator into the 64-byte target.
void wenlow_text_copy_64(char* target, const char* text);

// The fields answer WENLOW_EDIT_IDLE, _EDITING or _COMMITTED. The text's
// baseline starts at (x, y), length is the field's width. The text fields
// edit a WENLOW_EDIT_TEXT_SIZE buffer and commit into commit_target; the
// masked one shows a star per byte.
uint32_t wenlow_text_edit_line(KestrunInputState* input, const void* id, char* text, float x,
                               float y, float length, float size, void* commit_target, float r,
                               float g, float b, float a, float active_r, float active_g,
                               float active_b, float active_a);
uint32_t wenlow_text_edit_masked(KestrunInputState* input, const void* id, char* text, float x,
                                 float y, float length, float size, void* commit_target, float r,
                                 float g, float b, float a, float active_r, float active_g,
                                 float active_b, float active_a);
// The numeric fields write the value at Return only, and only when the
// typed number fits the value's type.
uint32_t wenlow_text_edit_double(KestrunInputState* input, const void* id, double* value,
                                 float x, float y, float length, float size, float r, float g,
                                 float b, float a, float active_r, float active_g,
                                 float active_b, float active_a);
uint32_t wenlow_text_edit_float(KestrunInputState* input, const void* id, float* value, float x,
                                float y, float length, float size, float r, float g, float b,
                                float a, float active_r, float active_g, float active_b,
                                float active_a);
uint32_t wenlow_text_edit_int(KestrunInputState* input, const void* id, int32_t* value, float x,
                              float y, float length, float size, float r, float g, float b,
                              float a, float active_r, float active_g, float active_b,
                              float active_a);
uint32_t wenlow_text_edit_uint(KestrunInputState* input, const void* id, uint32_t* value,
                               float x, float y, float length, float size, float r, float g,
                               float b, float a, float active_r, float active_g, float active_b,
                               float active_a);

// ---------------------------------------------------------------------------
// Surface backgrounds and the panel navigator (w_background_old.cpp)

void wenlow_background_old_init();
// Draw pass: collects a lit triangle (false). Event pass: true when a
// pointer holds button 0 over nothing. Main pass: false.
bool wenlow_background_old_triangle_add(KestrunInputState* input, float ax, float ay, float az,
                                        float bx, float by, float bz, float cx, float cy,
                                        float cz, float nx, float ny, float nz, float r,
                                        float g, float b, float a);
bool wenlow_background_old_quad_add(KestrunInputState* input, float ax, float ay, float az,
                                    float bx, float by, float bz, float cx, float cy, float cz,
                                    float dx, float dy, float dz, float nx, float ny, float nz,
                                    float r, float g, float b, float a);
// Draw pass: draws and empties the list; the centre (x, y) or NULL for the
// origin. Other passes keep the list.
void wenlow_background_old_flush(KestrunInputState* input, const float* center, float fade);
// Inverts the colours under the quad (z 0).
void wenlow_background_old_invert_rect(float ax, float ay, float bx, float by, float cx,
                                       float cy, float dx, float dy);

// The settings panel's transform (column-major), moved by the navigator.
extern float wenlow_background_old_center_matrix[16];
// Event pass: pointers that pressed over panel_id drag, turn, zoom and pinch
// the panel; gamepad users who selected it move and zoom it.
void wenlow_background_old_center_update(KestrunInputState* input, const void* panel_id);

// ---------------------------------------------------------------------------
// Panel backgrounds (w_background.cpp)
//
// Flat panels behind a group of widgets (menus, popups, tooltip bubbles),
// drawn in one call with a moving play of light and soft drop shadows.
// Vertices are in the caller's model space; the stack current at the draw
// places them. Quads added with an id become hit elements once a draw shows
// them mostly (fade above 0.7). The first draw moves the triangles into a
// buffer and the first shadow draw the shadow: what is added afterwards is
// never drawn.

// A registered panel triangle: the quad's (id, part), its surface number
// and the corners.
struct WenlowSurfaceEntry {
    const void* id;
    uint32_t part;
    uint32_t surface;
    float corners[3][3];
};

// No surface: triangles and quads without id.
constexpr uint32_t WENLOW_SURFACE_NONE = 0xFFFFFFFF;

struct WenlowBackground {
    uint32_t triangle_capacity;
    uint32_t triangle_count;
    // 3 vertices per triangle: x, y, z, surface number (-1 for none), r, g, b, a.
    float* triangles;
    DravelBuffer* triangle_buffer; // made at the first draw
    uint32_t shadow_capacity;      // vertices
    uint32_t shadow_count;
    // x, y, offset x, offset y; 6 vertices per outline edge.
    float* shadow;
    DravelBuffer* shadow_buffer; // made at the first shadow draw
    uint32_t surface_capacity;
    uint32_t surface_count;
    WenlowSurfaceEntry* surfaces;
    uint32_t surface_last; // the last surface number handed out (from 1)
};

// A light spot on the panels: it grows for a second and fades from 0.6 s.
// With an id it lights only the panels of that (id, part).
struct WenlowHighlightPoint {
    float position[2];
    float color[3];
    float size; // the largest radius
    float age;  // seconds
    const void* id;
    uint32_t part;
};
constexpr uint32_t WENLOW_HIGHLIGHT_COUNT = 5;
// A ring; wenlow_highlight_start is the newest point. The frame update ages
// them.
extern WenlowHighlightPoint wenlow_highlight_points[WENLOW_HIGHLIGHT_COUNT];
extern uint32_t wenlow_highlight_start;

// Once at start-up, with the context current: the panel and shadow shaders.
void wenlow_background_init();
WenlowBackground* wenlow_background_create();
void wenlow_background_free(WenlowBackground* background);
void wenlow_background_triangle_add(WenlowBackground* background, float ax, float ay, float az,
                                    float bx, float by, float bz, float cx, float cy, float cz,
                                    float r, float g, float b, float a);
// Corners in order along the outline; quads of one (id, part) share a
// surface number, a NULL id gives none.
void wenlow_background_quad_add(WenlowBackground* background, const void* id, uint32_t part,
                                float ax, float ay, float az, float bx, float by, float bz,
                                float cx, float cy, float cz, float dx, float dy, float dz,
                                float r, float g, float b, float a);
// The rectangle from (x, y) to (x + width, y + height) at depth z, part 0.
void wenlow_background_square_add(WenlowBackground* background, const void* id, float x,
                                  float y, float z, float width, float height, float r, float g,
                                  float b, float a);
// A segment of a ring seen from the origin: from distance - h to
// distance + h (h = (extent - gap) / 2), its width in proportion to its
// height about cx, gap / 2 left free at each side; with its shadow.
void wenlow_background_panel_add(WenlowBackground* background, const void* id, uint32_t part,
                                 float distance, float cx, float gap, float extent,
                                 float half_width, float z, const float* color);
// A soft shadow outside the closed outline of n points (x, y), wound
// clockwise.
void wenlow_background_shadow_add(WenlowBackground* background, const float* points, uint32_t n,
                                  float size);
// Draw pass only; fade 0 .. 1 reveals the panels from the origin outwards,
// then their shadows.
void wenlow_background_draw(KestrunInputState* input, WenlowBackground* background, float fade);
void wenlow_background_shadow_draw(WenlowBackground* background, float fade);
// Starts a highlight point when the newest is older than 1/6 s: true when
// it did.
bool wenlow_background_highlight_start(float x, float y, float r, float g, float b, float size,
                                       const void* id, uint32_t part);

// ---------------------------------------------------------------------------
// Popup menus (w_popup.cpp)
//
// One popup menu laid out round the origin of the current model-view (the
// popup's anchor): pie sectors about it, rows of panels above or below it,
// a grid of diamond cells under it. The panels fly in from staggered depths
// and close their gaps as the fade grows; the items take hits under the
// menu's id with their index as part.

enum class WenlowPopupItemType : uint32_t {
    row_above = 0, // a row panel above the anchor
    row_below = 1, // a row panel below it
    pie = 2,       // a sector between the start and end angles
    ignored = 3,   // counted, never shown
    grid = 4,      // a diamond cell of the grid
};

struct WenlowPopupItem {
    WenlowPopupItemType type;
    const char* text; // UTF-8 label, kept by pointer (the caller's)
    // Pie sectors only: degrees clockwise from straight up, so that an
    // angle a points along (sin a, cos a).
    float start;
    float end;
};

// What the menu's event pass answers besides an item index.
constexpr int32_t WENLOW_POPUP_NO_CHOICE = -1;
constexpr int32_t WENLOW_POPUP_OUTSIDE = -2; // a pointer pressed off every item

// Draw pass: draws the menu at the fade (0 .. 1) and registers its hit
// shapes (sectors at once, cells and rows once the fade passes 0.7);
// WENLOW_POPUP_NO_CHOICE. Event pass: the index of the item a pointer
// pressed, or a gamepad user with a stick on it pressed "Face A" or "Yes"
// for; WENLOW_POPUP_OUTSIDE when a pointer pressed elsewhere; otherwise
// WENLOW_POPUP_NO_CHOICE. Main pass: WENLOW_POPUP_NO_CHOICE. Item types
// other than those above are skipped.
int32_t wenlow_background_popup_draw(KestrunInputState* input, const void* id,
                                     const WenlowPopupItem* items, uint32_t count, float fade);

// ---------------------------------------------------------------------------
// Popup detection (w_popup_detect.cpp)
//
// Opens a popup menu where a pointer presses an id (or a gamepad user who
// selected it presses "Face A"), runs the menu in every pass while it shows,
// and closes it on the next decision: a release after a drag, or, after a
// click that did not move, the next press. Every pointer slot and every
// user below 256 holds at most one open popup.

struct WenlowPopupRequest {
    const void* id; // the id the menu's items take hits under
    const WenlowPopupItem* items;
    uint32_t count;
    int32_t result; // the menu's answer, written whenever the menu runs
};

// What the detection answers.
constexpr uint32_t WENLOW_POPUP_NONE = 0;   // no popup of the id is open
constexpr uint32_t WENLOW_POPUP_OPEN = 1;   // one is open
constexpr uint32_t WENLOW_POPUP_CLOSED = 2; // one closed in this pass: the result tells the choice

// Every pass, for the id whose hit shapes the caller registers itself.
uint32_t wenlow_popup_detect(KestrunInputState* input, const void* id,
                             WenlowPopupRequest* request);
// The same with a ready-made popup button: in the draw pass a round menu
// icon of the size centred on (x, y) that takes hits within size / 2.
uint32_t wenlow_popup_detect_icon(KestrunInputState* input, const void* id, float x, float y,
                                  float size, WenlowPopupRequest* request);

// ---------------------------------------------------------------------------
// Radial select menu (w_widget_select.cpp)

// A popup button that picks one of the texts (kept by pointer, the
// caller's) into *selected: the popup shows one item of the type per text
// (as pie sectors item 0 sits one sector clockwise from the top and the
// last at the top). Call it in every pass. WENLOW_POPUP_NONE, _OPEN, or
// _CLOSED when the popup closed in this pass and *selected (chosen now, or
// kept) is an index below count. No texts: nothing is drawn, a popup of the
// id closes, and the answer is WENLOW_POPUP_NONE.
uint32_t wenlow_widget_select_radial(KestrunInputState* input, const void* id,
                                     uint32_t* selected, const char* const* texts,
                                     uint32_t count, WenlowPopupItemType type, float x, float y,
                                     float size);

// ---------------------------------------------------------------------------
// View camera and navigation (w_projection.cpp)
//
// The orbit camera the 3D view looks through. Its view matrix maps a world
// point p to (x.(p + position), y.(p + position), z.(p + position)) for the
// camera axes x, y, z: the eye sits at -position and orbits the world point
// -target, distance in front of it. Navigation turns pointer input into
// spin, pan and zoom in the event pass; wenlow_view_update animates the
// camera once per main pass. A caller may also start a move or a steady
// motion by writing the record's fields. Functions taking a camera accept
// NULL for the default camera; the navigation functions always drive it.

// What wenlow_view_update does each frame. Stored as written; values other
// than these (idle after init among them) leave the view still.
enum class WenlowViewMode : int32_t {
    idle = -1,
    move = 0,      // eased move to the goal view
    rotate = 1,    // orbit at speed_x, speed_y
    spin = 2,      // yaw and pitch at their speeds, with optional inertia
    pan = 3,       // at speed_x, speed_y
    zoom = 4,      // distance times (dt.speed_x.2 + 1) per step
    fast_move = 5, // linear move to the goal view in 0.125 s
};

// The easing of an eased move; other values jump to the goal at once.
enum class WenlowViewCurve : int32_t { linear = 0, quadratic_in = 1, quadratic_out = 2, smooth = 3 };

struct WenlowViewCamera {
    float view_matrix[16]; // column-major; rows 0 to 2 are the axes x, y, z and the translation
    float target[3];       // the orbit point
    float position[3];     // the view point
    float distance;        // |target - position| as of the last look-at
    WenlowViewMode mode;
    float move_speed; // progress per second of an eased move
    WenlowViewCurve curve;
    // The parameters of the modes share one block: writing those of one
    // mode overwrites those of the others.
    union {
        struct { // move, fast_move
            float goal_target[3];
            float goal_position[3];
        };
        struct { // rotate, pan, zoom (zoom reads speed_x only)
            float speed_x;
            float speed_y;
        };
        struct { // spin, radians and radians per second
            float yaw;
            float pitch;
            float yaw_speed;
            float pitch_speed;
        };
    };
    float progress; // of a move; it runs while below 1
    bool inertia;   // a spin keeps its speeds after the pointer lets go
};

// The default camera.
extern WenlowViewCamera wenlow_view_camera;

// The look-at: target, position and the up vector (NULL: (0, 1, 0)). A
// position closer to the target than a small minimum is pushed back along
// the view direction; an up vector along the view direction gives way to
// the camera's previous up axis; input that is not finite leaves the
// camera as it was.
void wenlow_view_set(WenlowViewCamera* camera, const float* target, const float* position,
                     const float* up);
// The default camera at (0, 0, -1) looking at the origin, idle, smooth
// moves of one second, no inertia.
void wenlow_view_init();
// Shifts target and position by -(a.x + b.y), x and y the camera axes.
void wenlow_view_pan(WenlowViewCamera* camera, float a, float b);
// Moves the view point along its line to the target to the distance, kept
// within a small minimum and a large maximum; a distance that is not a
// number is ignored.
void wenlow_view_distance_set(WenlowViewCamera* camera, float distance);
// Places the view point at the angles about the target, at the distance.
void wenlow_view_angles_set(WenlowViewCamera* camera, float yaw, float pitch);
// One animation step by the camera's mode; a time that is negative or not
// finite is skipped.
void wenlow_view_update(WenlowViewCamera* camera, float delta_time);
// Turns the view point about the target by about 5a/distance and
// 5b/distance radians along the camera's x and y axes, keeping its roll.
void wenlow_view_rotate(WenlowViewCamera* camera, float a, float b);
// Starts (or goes on with) a spin turning by (dx, dy) radians in the
// frame's time; a running eased move is completed first.
void wenlow_view_drag_start(WenlowViewCamera* camera, KestrunInputState* input, float dx,
                            float dy);
// Event pass, each acting when exactly one pointer holds its button:
// button 1 spins, button 2 pans (mode pan, still), button 0 zooms.
void wenlow_view_pointer_rotate(WenlowViewCamera* camera, KestrunInputState* input);
void wenlow_view_pointer_pan(WenlowViewCamera* camera, KestrunInputState* input);
void wenlow_view_pointer_zoom(WenlowViewCamera* camera, KestrunInputState* input);
// Event pass, in this order; true when the frame's input was used for
// navigation (the application then ends its event pass). Alt held:
// the modifier navigation answers true for every pointer of that user.
bool wenlow_view_modifier_navigate(KestrunInputState* input);
bool wenlow_view_mouse_navigate(KestrunInputState* input);
bool wenlow_view_touch_navigate(KestrunInputState* input);

// ---------------------------------------------------------------------------
// Line and circle batches (w_lines.cpp)
//
// Soft glowing strokes: geometry shaders widen segments and arcs into
// camera-facing strips. A retained set is filled once and drawn many times
// (its arrays become buffers at the first draw); NULL names the immediate
// set, drawn and emptied by wenlow_lines_draw(NULL, ...) and whenever full.

struct WenlowLineVertex {
    float position[4]; // x, y, z, 0
    float color[4];
};

struct WenlowCircle {
    float center[3];
    float radius;
    float direction[3]; // where the arc starts; only its part in the plane counts
    float start;        // turns
    float axis[3];      // the plane's normal
    float length;       // turns
    float color_start[4];
    float color_end[4];
    float texture_start;
    float texture_length;
};

struct WenlowLines {
    uint32_t line_capacity; // vertices
    uint32_t line_count;
    WenlowLineVertex* lines;
    DravelBuffer* line_buffer;
    uint32_t circle_capacity;
    uint32_t circle_count;
    WenlowCircle* circles;
    DravelBuffer* circle_buffer;
};

constexpr uint32_t WENLOW_LINES_IMMEDIATE_VERTICES = 10240;
constexpr uint32_t WENLOW_LINES_IMMEDIATE_CIRCLES = 64;

extern WenlowLines* wenlow_lines_immediate;
extern uint32_t wenlow_lines_streak_texture;
// Draw parameters, written by callers before a draw.
extern float wenlow_lines_color_space[9];
extern float wenlow_lines_color_space_multiplier;
extern float wenlow_lines_appear;
extern float wenlow_lines_streak_speed;
extern float wenlow_lines_streak_offset;
extern float wenlow_lines_scroll_speed;

void wenlow_lines_init();
// The arc sample count for a limit on geometry output vertices.
uint32_t wenlow_lines_arc_count(uint32_t max_geometry_output_vertices);
WenlowLines* wenlow_lines_create();
void wenlow_lines_free(WenlowLines* lines);
void wenlow_lines_line_add(WenlowLines* lines, float x1, float y1, float z1, float x2, float y2,
                           float z2, float r1, float g1, float b1, float a1, float r2, float g2,
                           float b2, float a2);
void wenlow_lines_circle_add(WenlowLines* lines, float cx, float cy, float cz, float dx,
                             float dy, float dz, float ax, float ay, float az, float radius,
                             float start, float length, float texture_start,
                             float texture_length, float r0, float g0, float b0, float a0,
                             float r1, float g1, float b1, float a1);
void wenlow_lines_draw(WenlowLines* lines, float red, float green, float blue, float alpha);
void wenlow_lines_distance_set(float distance);
void wenlow_lines_hue_circle(WenlowLines* lines, float x, float y, float z, float radius);
// The streak texture: size x size RGBA32F, linear, repeating.
uint32_t wenlow_lines_texture_generate(uint32_t size);

// ---------------------------------------------------------------------------
// Lens (w_lens.cpp)
//
// A lens-flare disc: the unit disc of the current model-view's xy plane,
// painted with flares, streaks of the line batches' streak texture and
// coloured rings that shift as the disc turns, so that the lens seems to
// catch the light. The shader is made at its first use, the disc at the
// first draw.

// The "lens" shader, made at the first call.
DravelShader* wenlow_lens_shader_get();
// Draws the disc with the three flare colours a, b and c; any pass.
void wenlow_lens_draw(float ar, float ag, float ab, float br, float bg, float bb, float cr,
                      float cg, float cb);

// ---------------------------------------------------------------------------
// Start-up and small widgets (w_widget.cpp)

// Starts every module of the toolkit, once, after d_init with the context
// current: view camera, 3D icons, fonts (the built-ins, then the working
// directory's .pff files), text shader, surface backgrounds, element
// registry, edit slots, lines, the colour primitive made current, panel
// backgrounds.
void wenlow_init();

// A round hit area of the radius at (x, y, 0) with nothing drawn. Event
// pass: true when a pointer presses button 0 over it (press mode), or
// releases button 0 over it having pressed there and moved less than 0.1
// since (release mode), or when a user who has it selected presses Face A.
// A radius of 1e-5 or less registers nothing.
bool wenlow_widget_button_invisible(KestrunInputState* input, const void* id, float x, float y,
                                    float radius, bool press_mode);
// Makes the stack (NULL: the current one) the current stack with an
// off-axis perspective whose plane z = 0 lies on pointer space, seen from
// the eye that the view providers give; the aspect is the previous current
// stack's. The caller puts the previous stack back.
void wenlow_widget_popup_projection(DravelMatrixStack* stack);
// The dial value of (x, y) relative to the dial's centre: 0 to 1 clockwise
// from the top, held at the end the previous value lies near when the
// point crosses the top, snapped to whole percents on the ring at 0.1 of
// the radius and to the marks at 0.1325 (24 steps) and 0.1625 (16 steps).
// *code (when given) gets 0..100 on the ring, 100 + t on a 24-step mark
// and 124 + t on a 16-step mark; position (when given) gets the point, or
// the mark, in units of the radius. Within 0.05 of the radius of the
// centre, and for a radius or point that gives no direction, the centre
// value comes back and nothing is written.
float wenlow_widget_dial_hit(float x, float y, float radius, int32_t* code, float* position,
                             float previous, float center_value);

// ---------------------------------------------------------------------------
// Dials and colour widgets (w_widget_radial.cpp)
//
// Immediate-mode editors of one number or of an RGB colour, called in every
// pass with the same arguments and an id that stays the same while they are
// open. Drawn small where the caller puts them; a press opens a large
// figure at the press point (or at a gamepad user's selection), which the
// pointer or the stick drives until it lets go. The value changes in the
// event pass only. Each widget kind keeps its own table of 512 slots:
// slot i serves pointer i (0 to 255), slot 256 + u user u (0 to 255);
// pointers and users beyond those have no slot and are ignored.

// One open (or fading) large figure.
struct WenlowDialSlot {
    float start_value; // the value when it opened (the colour widgets: a kept component)
    float fade;        // how far it is open, 0 to 1; below 0 once long closed
    float anchor_x;    // where it opened, pointer space
    float anchor_y;
    const void* id; // the widget, NULL while the slot was never used
    bool open;
    bool sticky; // opened by a press that has not become a drag
};

// A value from 0 to 1 on a small ring (hit radius size around (x, y) in
// the caller's space). A press opens a large dial of radius scale at the
// press point on which the value follows the pointer's angle, clockwise
// from the top, snapping to whole percents and marks and held at the end
// it came from across the top; the release after a drag closes it. A
// press and release without moving keeps it open with a number field in
// which the value can be typed; it closes when the field stops editing.
// A gamepad user who selected it opens it with Face A and turns it with
// the stick. fade (0 to 1) is the caller's fade-in; the colour's red,
// green and blue are used (NULL: white). True while a large dial of this
// id is open for some pointer or user.
bool wenlow_widget_dial(KestrunInputState* input, const void* id, float* value, float x, float y,
                        float size, float scale, float fade, const float* color);
// A distance of 0 and up: the pointer's distance from where the press
// began (a gamepad user's stick length), shown as a ring of that radius
// while open; no clamp, no large dial. Otherwise like the dial.
bool wenlow_widget_dial_free(KestrunInputState* input, const void* id, float* value, float x,
                             float y, float size, float fade, const float* color);
// The colour widgets edit color[0..2] (a fourth component is never
// touched). A press opens a popup of size scale (in pointer units) placed
// so that the pointer starts on the current colour; while button 0 stays
// down the pointer's place in it sets the colour, the release closes it.
// A gamepad user who selected one opens it with Face A; the stick's
// direction then picks the hue and its deflection the saturation, at full
// value. True while a popup of this id is open.
//
// The swatch: hue by the angle round the press point, saturation by the
// distance, value kept.
bool wenlow_widget_color_hue(KestrunInputState* input, const void* id, float* color, float x,
                             float y, float size, float scale, float fade);
// The triangle (white, pure hue, black): saturation across, value up, at
// the hue the colour had when it opened.
bool wenlow_widget_color_wheel(KestrunInputState* input, const void* id, float* color, float x,
                               float y, float size, float scale, float fade);
// The square: channel (0, 1 or 2; any other does nothing) stays,
// channel + 1 (mod 3) runs left to right and channel + 2 bottom to top.
bool wenlow_widget_color_channel(KestrunInputState* input, const void* id, float* color,
                                 uint32_t channel, float x, float y, float size, float scale,
                                 float fade);

// ---------------------------------------------------------------------------
// Settings panel (w_settings.cpp)
//
// A floating panel titled "Settings" with one labelled row per entry: the
// entry's type picks the row's widget. Labels lie left of x = 0, widgets at
// and right of it, the whole centred on the origin of the caller's
// model-view at z = 0. The entries stay the caller's and must keep their
// addresses while the panel shows: the widgets key their state by them.

// The row types; codes not named here (8 to 16, 19, 22, 23, 25 to 29) are
// plain labelled rows, and codes above 30 a label that takes no room.
enum class WenlowSettingType : uint32_t {
    toggle = 0,       // value.flag, flipped by a press
    push_button = 1,  // value.flag, true in the pass of a press
    int_field = 2,    // value.int_value
    uint_field = 3,   // value.uint_value
    int_field_b = 4,  // value.int_value, as int_field
    double_field = 5, // value.number
    dial = 6,         // value.number, 0 to 1
    dial_free = 7,    // value.number, a distance of 0 and up
    text = 17,        // value.text
    masked_text = 18, // value.text, shown as stars
    rgb = 20,         // value.color[0..2]
    rgba = 21,        // value.color[0..3]
    select = 24,      // value.select
    ok_cancel = 30,   // value.answer: 0 nothing, 1 OK, 2 CANCEL
};
constexpr uint32_t WENLOW_SETTING_TYPE_LAST = 30; // above: label only

struct WenlowSettingSelect {
    const char* const* texts; // text_count UTF-8 texts, the caller's
    uint32_t text_count;
    uint32_t selected; // index of the chosen text
    WenlowPopupItemType item_type;
};

union WenlowSettingValue {
    bool flag;
    int32_t int_value;
    uint32_t uint_value;
    double number;
    char text[WENLOW_EDIT_TEXT_SIZE]; // zero-terminated
    float color[4];                   // r, g, b, a
    WenlowSettingSelect select;
    int32_t answer;
};

struct WenlowSettingEntry {
    WenlowSettingType type;
    const char* name;        // the label and the tooltip's title
    const char* description; // the tooltip's description
    WenlowSettingValue value;
};

// Every pass while the panel shows, with the fade the caller animates
// (read only; its address is the panel's element id) and a background
// colour (r, g, b, a) or NULL for none. The index of the entry the user
// changed or pressed, reported in the event pass, else -1. Below a fade
// of 0.0001 nothing is drawn, registered or handled.
int32_t wenlow_settings_panel(KestrunInputState* input, const float* fade,
                              WenlowSettingEntry* entries, uint32_t count,
                              const float* background);
// The row height of the entry's type; *width (when given) gets the
// widget's width. A type above 30 takes no room: 0 and 0.
float wenlow_settings_row_size(const WenlowSettingEntry* entry, float* width);
// A capsule outline of height c into the line set: half circles of radius
// c / 2 about (x + d, y - c / 2) and (x, y - c / 2) joined by lines at y and
// y - c, so that it spans x - c / 2 to x + d + c / 2 and y - c to y (z 0).
void wenlow_settings_draw_capsule(WenlowLines* lines, float x, float y, float c, float d,
                                  const float* color);

#endif
