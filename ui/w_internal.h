// What the toolkit's files share among themselves, and what the tests reach
// in for: steps that need no GL context, and the pieces behind the globals.
// Programs include w_toolkit.h only.
#ifndef W_INTERNAL_H
#define W_INTERNAL_H

#include "ui/w_toolkit.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Element registry (w_sort.cpp)

// Lets the next event pass refresh the pointers again (the frame update
// does this at the start of every draw pass).
void w_element_pointers_updated_clear();

// The stick of a user: the first axis in use of that user whose type is 1
// and that has more than one component, else the first such of type 2;
// NULL for none (and for users beyond the tables).
const KestrunAxis* w_element_user_stick(const KestrunInputState* input, uint32_t user);
// The element the stick points the selection at: among the elements of
// the last draw pass other than the selection's own (id and part), those
// that lie ahead of it along the stick, the one nearest to the selection's
// position plus 0.2 stick. NULL when the stick rests (both components
// within 0.01) or nothing lies ahead.
const WenlowElement* w_element_stick_target(const WenlowUserSelection& selection,
                                            const float* stick);

// A tooltip bubble's size at a time: the title width already holds its
// margins (measured width + 4 size); the description height is the block's
// (0 without a description).
struct WTooltipBox {
    float width;       // W
    float height;      // H, while the description grows in
    float full_height; // with the description grown
    float arrow;       // A, the arrow's half width and height
    float size;
    float title_width;
    float grow; // 0 .. 1, the description's growth
    float fade; // 0 .. 1, the bubble's appearance
};
WTooltipBox w_tooltip_box(float size, float time, float title_width, bool described,
                          float description_height);
// Where a bubble goes for an anchor (x, y) on a target of height over
// width `aspect`: centred above the anchor, or below it near the top, or
// beside it near the left or right edge. The outline (5 to 7 points, wound
// clockwise) runs from one side of the arrow over its tip round the
// rectangle; the title starts on its baseline at `title`, the description
// block at `description`.
struct WTooltipPlacement {
    float outline[14];
    uint32_t outline_count;
    float left, top, bottom; // the rectangle, left + width wide
    float title[2];
    float description[2];
};
WTooltipPlacement w_tooltip_place(float x, float y, const WTooltipBox& box, float aspect);

// ---------------------------------------------------------------------------
// Translation table (w_translate.cpp)

// The file's reading and writing at a path of the caller's, as
// wenlow_translate_load and wenlow_translate_save do.
CLoadFailure w_translate_load_path(const char* path, char* where = nullptr,
                                   uint32_t where_size = 0);
bool w_translate_save_path(const char* path, const char** cause = nullptr);
// Empties the table (the texts it read from a file are freed).
void w_translate_clear();
uint32_t w_translate_count();

// ---------------------------------------------------------------------------
// 3D icon objects (w_draw_3d.cpp)

constexpr uint32_t W_DRAW_3D_MESH_COUNT = 121;
constexpr uint32_t W_DRAW_3D_MARKER = 53; // the mesh the object draw draws
// Position x, y, z; normal x, y, z; the mix between the two shades.
constexpr uint32_t W_DRAW_3D_VERTEX_FLOATS = 7;
constexpr uint32_t W_DRAW_3D_LIGHT_COUNT = 256; // one per pointer slot

struct WDraw3dLight {
    float x, y;
    float weight;
};

// The vertex count of a mesh (0 past the table); with out, also its
// vertices, every three a triangle wound counter-clockwise about its normal.
uint32_t w_draw_3d_mesh_build(uint32_t mesh, float* out);
DravelBuffer* w_draw_3d_buffer();
DravelSection* w_draw_3d_section(uint32_t mesh);
DravelShader* w_draw_3d_shader();

// One frame of the pointer lights: the records below the pointer count
// follow their pointers and brighten while button 0 is down, or tend to
// one half while the pointer moves; every other weight fades.
void w_draw_3d_lights_step(WDraw3dLight* lights, const KestrunInputState* input);
// 1 - 1/(m + 1) for the eye-space position, m the nearest pointer's squared
// distance (times 25) from the position's screen point.
float w_draw_3d_nearness(const KestrunInputState* input, const float* eye);
// The cache the object draw keeps, and its emptying.
const WDraw3dLight* w_draw_3d_lights();
void w_draw_3d_lights_clear();

// ---------------------------------------------------------------------------
// Fonts (w_font.cpp, w_text_file_format.cpp, w_font_<name>.cpp)

// Why a font image in the .pff layout is refused.
enum class WFontError : uint32_t {
    none = 0,
    too_short = 1,         // ends before the tables its counts announce
    no_glyphs = 3,         // G = 0
    no_characters = 4,     // C = 0
    map_order = 5,         // code points not strictly ascending
    code_point = 6,        // beyond U+10FFFF
    glyph_index = 7,       // a character's glyph not below G
    index_count = 8,       // a glyph's index count not a multiple of 3
    vertex_index = 9,      // a triangle index not below V
    not_finite = 10,       // a vertex coordinate or band value is NaN or infinite
    too_many_indices = 11, // more than 2^32 - 1 in all
};
const char* w_font_error_text(WFontError error);

// A checked font image: every table lies inside the bytes it was parsed
// from, which the caller keeps. The tables stay big-endian; read them with
// w_font_u32 and w_font_f32.
struct WFontImage {
    char name[32];            // terminated, at most 31 characters
    uint32_t glyph_count;     // G
    uint32_t character_count; // C
    uint32_t vertex_count;    // V
    uint32_t index_count;     // I, the sum of the index counts
    uint32_t largest_count;   // of one glyph
    const uint8_t* map;       // C (code point, glyph) pairs
    const uint8_t* counts;    // G
    const uint8_t* vertices;  // V (x, y)
    const uint8_t* indices;   // I, each glyph's in glyph order
    const uint8_t* bands;     // 8 per glyph
};

uint32_t w_font_u32(const uint8_t* p);
float w_font_f32(const uint8_t* p);
// Reads nothing outside data[0, size); on a refusal the image is untouched.
WFontError w_font_image_parse(const uint8_t* data, uint64_t size, WFontImage* image);
// The character map in host order: 2C values (free with c_mem_free).
uint32_t* w_font_image_map(const WFontImage& image);

// The advance of a glyph: built-in fonts take the largest of 0 and all
// eight band values, .pff files the largest right extent.
enum class WFontAdvance : uint32_t { all_bands = 0, right_extents = 1 };
// Fills the record from a checked image: the buffer with its vertex
// section and one reference section per glyph, the glyph copies per
// character and the range tree. GL context needed.
WenlowFont* w_font_image_build(WenlowFont* font, const WFontImage& image, WFontAdvance advance);

// The embedded tables of a built-in font, in the .pff layout.
struct WFontBytes {
    const uint8_t* data;
    uint64_t size;
};
WFontBytes w_font_eurasia_bytes();
WFontBytes w_font_verdana_bytes();
WFontBytes w_font_times_bytes();
WFontBytes w_font_impact_bytes();
WFontBytes w_font_arial_bytes();
// Loads embedded tables; tables that fail their checks are a broken build
// and end the process.
void w_font_builtin_load(WenlowFont* font, WFontBytes bytes, const char* label);

// Defines a built-in font: fonts/<name>.pff.bin embedded read-only as
// w_font_<name>_data (16-byte aligned, hidden from other modules) with its
// byte count in w_font_<name>_size, w_font_<name>_bytes and
// wenlow_font_<name>_load.
#define W_FONT_BUILTIN(name)                                                                       \
    asm(".pushsection .rodata.w_font_" #name ",\"a\",@progbits\n"                                  \
        ".balign 16\n"                                                                             \
        ".globl w_font_" #name "_data\n"                                                           \
        ".hidden w_font_" #name "_data\n"                                                          \
        ".type w_font_" #name "_data, @object\n"                                                   \
        "w_font_" #name "_data:\n"                                                                 \
        ".incbin \"" W_FONT_DIR "/" #name ".pff.bin\"\n"                                           \
        ".Lw_font_" #name "_end:\n"                                                                \
        ".size w_font_" #name "_data, . - w_font_" #name "_data\n"                                 \
        ".balign 8\n"                                                                              \
        ".globl w_font_" #name "_size\n"                                                           \
        ".hidden w_font_" #name "_size\n"                                                          \
        ".type w_font_" #name "_size, @object\n"                                                   \
        "w_font_" #name "_size:\n"                                                                 \
        ".8byte .Lw_font_" #name "_end - w_font_" #name "_data\n"                                  \
        ".size w_font_" #name "_size, 8\n"                                                         \
        ".popsection\n");                                                                          \
    extern "C" __attribute__((visibility("hidden"))) const uint8_t w_font_##name##_data[];         \
    extern "C" __attribute__((visibility("hidden"))) const uint64_t w_font_##name##_size;          \
    WFontBytes w_font_##name##_bytes()                                                             \
    {                                                                                              \
        return {w_font_##name##_data, w_font_##name##_size};                                       \
    }                                                                                              \
    void wenlow_font_##name##_load(WenlowFont* font)                                               \
    {                                                                                              \
        w_font_builtin_load(font, w_font_##name##_bytes(), #name);                                 \
    }

// Frees every font of the list and the list itself, so that tests can
// build it again (the program never does).
void w_font_list_free();

// ---------------------------------------------------------------------------
// Text (w_text.cpp)

// The offset after the character at position (position at the terminator),
// and the offset of the character before position (0 at the start).
uint32_t w_text_next(const char* text, uint32_t position);
uint32_t w_text_previous(const char* text, uint32_t position);

// The glyph batches the line drawer sent, for tests: the first sizes and
// the number of batches since the log was cleared.
constexpr uint32_t W_TEXT_BATCH_LOG = 8;
struct WTextBatchLog {
    uint32_t sizes[W_TEXT_BATCH_LOG];
    uint32_t count;
};
extern WTextBatchLog w_text_batch_log;

// ---------------------------------------------------------------------------
// Text buttons and edit fields (w_text_widget.cpp)

constexpr uint32_t W_TEXT_LIST_MAX = 64;

// Where a row of text buttons puts its entries.
struct WTextListLayout {
    uint32_t count;   // entries laid out, at most W_TEXT_LIST_MAX
    bool abbreviated; // every entry shows its first character only
    float total;      // the entries' widths together
    float gap;        // between two entries
    float pens[W_TEXT_LIST_MAX];     // left end of each entry
    float widths[W_TEXT_LIST_MAX];
    uint32_t bytes[W_TEXT_LIST_MAX]; // drawn of each entry, 0xFFFFFFFF: all
};
// Measures in the default font.
void w_text_button_list_layout(WTextListLayout* out, const char* const* texts, uint32_t count,
                               float x, float width, float size, float spacing);

// The edit field kinds, each with its own typed characters, paste filter
// and parse.
enum class WTextEditKind : uint32_t {
    line = 0,
    masked = 1,
    real = 2,    // double
    single = 3,  // float
    integer = 4, // int32_t
    natural = 5, // uint32_t
};

// Applies one down event of the editing user to the text (capacity bytes
// and a terminator); true for Return, which the caller commits.
bool w_text_edit_key(WenlowEditSlot* slot, char* text, uint32_t capacity, WTextEditKind kind,
                     const KestrunButtonEvent& event);
// A pasted numeric text: digits stay, and the first point for the kinds
// with a fraction; a removed minus comes back once at the front for the
// signed kinds. The offsets move with the bytes they follow.
void w_text_number_filter(WTextEditKind kind, char* text, uint32_t* cursor,
                          uint32_t* selection_end);
// The text a numeric field shows for the value (the kind's type), in a
// 256-byte buffer.
void w_text_number_format(char* out, WTextEditKind kind, const void* value);
// Writes the parsed text into the value (the kind's type); false, with the
// value untouched, when the number does not fit the type.
bool w_text_number_parse(WTextEditKind kind, const char* text, void* value);

// ---------------------------------------------------------------------------
// Surface backgrounds and navigator (w_background_old.cpp)

constexpr uint32_t W_BACKGROUND_TRIANGLE_MAX = 1024;
constexpr uint32_t W_BACKGROUND_VORONOI_BYTES = 16 * 16 * 4;

enum class WBackgroundShader : uint32_t { surface = 0, transition = 1, negative = 2, mask = 3 };

// snprintf in the C locale (a decimal point whatever the program's locale),
// for numbers in shader texts; false when the text did not fit.
bool w_shader_text_format(char* out, uint32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same into a new block of the tracking allocator that holds the whole
// text (c_mem_free it).
char* w_shader_text_new(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The voronoi texture's RGBA bytes: byte j is the lattice hash of j mod 255.
void w_background_old_voronoi_bytes(uint8_t* out);
// Triangles collected since the last flush.
uint32_t w_background_old_triangle_count();
DravelShader* w_background_old_shader(WBackgroundShader which);
// Lets every pointer go and clears the Face A and Face X held flags (the
// matrix is left as it is).
void w_background_old_center_reset();

// ---------------------------------------------------------------------------
// Panel backgrounds (w_background.cpp)

// The longest shadow miter, in shadow sizes: a corner sharper than about
// 7 degrees (and an outline that doubles back) is cut to this.
constexpr float W_BACKGROUND_MITER_LIMIT = 16.0f;
// The panel and the shadow shader (NULL before wenlow_background_init).
DravelShader* w_background_panel_shader();
DravelShader* w_background_shadow_shader();

// ---------------------------------------------------------------------------
// Popup menus (w_popup.cpp)

// Sectors wider than this (degrees) get the deeper inner tip.
constexpr float W_POPUP_WIDE_SECTOR = 720.0f / 13.0f;
// A sector's hits are taken by up to this many quads, each at most
// W_POPUP_HIT_PIECE_MAX degrees wide: one quad from radius 0.06 to 1
// between two angles is convex only while it is narrower than half a turn.
constexpr uint32_t W_POPUP_HIT_PIECES = 3;
constexpr float W_POPUP_HIT_PIECE_MAX = 120.0f;

// Where one item of a menu goes, relative to the anchor.
struct WPopupPlace {
    bool shown;       // false: type ignored or unknown, or angles not finite
    float center[2];  // cell: its centre; row: the panel's centre x and distance
    float half;       // cell: its half diagonal; row: the panel's half width
    float depth;      // z of the item's panels
    float tip;        // sector: the inner tip's radius
    float outline[12]; // sector: P0 .. P5, wound clockwise
    uint32_t hit_count; // sector: quads taking its hits
    float hit[W_POPUP_HIT_PIECES][8]; // each: outer, inner corner at one angle, inner, outer at the next
};

// The menu as a whole.
struct WPopupLayout {
    float gap;          // K, between panels
    uint32_t counts[5]; // items per type
    uint32_t grid_row;  // m, the length of the first grid row (0 without cells)
    float pitch;        // f, between grid cells (negative: the grid lies above)
};

// The fly-in depth of item n, in [-1, 1): the lattice hash of value noise.
float w_popup_depth_hash(int32_t n);
// Lays the items out at the fade (0 .. 1); places holds count records.
WPopupLayout w_popup_layout(const WenlowPopupItem* items, uint32_t count, float fade,
                            WPopupPlace* places);
// The menu with pointer i of the input standing for pointer state
// state_base + i of the registry (a popup's own input holds a copy of its
// pointer at index 0).
int32_t w_popup_menu(KestrunInputState* input, const void* id, const WenlowPopupItem* items,
                     uint32_t count, float fade, uint32_t state_base);

// ---------------------------------------------------------------------------
// Popup detection (w_popup_detect.cpp)

// Slots 0 .. 255 belong to the pointers of that index, 256 .. 511 to the
// users 0 .. 255.
constexpr uint32_t W_POPUP_SLOT_COUNT = 2 * KESTRUN_POINTER_MAX;
static_assert(KESTRUN_POINTER_MAX == WENLOW_USER_MAX);

struct WenlowPopupSlot {
    const void* id;   // whose popup the slot holds
    float fade;       // 0 .. 1
    float anchor[2];  // where it opened, pointer space
    uint32_t owner;   // the user it belongs to
    bool armed;       // opened by a click in place: the next press decides
    bool open;
};

const WenlowPopupSlot* w_popup_slot(uint32_t index);
// Every slot closed, faded out and cleared.
void w_popup_slots_reset();
// Closes every popup of the id (they fade out).
void w_popup_close(const void* id);

// ---------------------------------------------------------------------------
// Radial select menu (w_widget_select.cpp)

// Item i of n: the type, texts[i], and as a sector (i + 0.5) to (i + 1.5)
// times 360 / n degrees.
void w_select_items(WenlowPopupItem* out, const char* const* texts, uint32_t count,
                    WenlowPopupItemType type);

// ---------------------------------------------------------------------------
// View camera and navigation (w_projection.cpp)

// The spin's pitch stays within this, a little below a quarter turn, so
// the view direction never runs along the up vector.
constexpr float W_VIEW_PITCH_LIMIT = 1.5704821f;
// Bounds of the view distance, and the smallest factor one zoom step
// multiplies it by (a fast pointer jump would otherwise give 0 or below).
constexpr float W_VIEW_DISTANCE_MIN = 0.0001f;
constexpr float W_VIEW_DISTANCE_MAX = 100000000.0f;
constexpr double W_VIEW_ZOOM_FACTOR_MIN = 0.1;
// The touch record's pinch distance when there is no previous one.
constexpr float W_VIEW_PINCH_NONE = 1000000.0f;

// Per user: the touch pointers orbiting (two), panning (three) and pinching.
struct WenlowViewTouch {
    uint32_t pointers[3]; // KESTRUN_NONE when unused
    uint32_t count;       // counts beyond 3 are counted, not stored
    float pinch;          // last distance of the first two, W_VIEW_PINCH_NONE for none
};

// Per user: the modifier keys and the pointer the Alt navigation follows.
struct WenlowViewModifiers {
    bool alt;
    bool control;
    bool shift;
    int32_t pointer; // -1: none
};

// NULL before the first navigation call and for users beyond the tables.
const WenlowViewTouch* w_view_touch(uint32_t user);
const WenlowViewModifiers* w_view_modifiers(uint32_t user);
// True while a right-button drag navigates.
bool w_view_mouse_navigating();
// Back to no keys, no touches and no drag (the tables are kept).
void w_view_navigation_reset();

// ---------------------------------------------------------------------------
// Line and circle batches (w_lines.cpp)

// The two shaders and the arc sample count c, made by wenlow_lines_init.
extern DravelShader* w_lines_expand_shader;
extern DravelShader* w_lines_circle_shader;
extern uint32_t w_lines_arc_samples;

// The Circle shader's vertex and geometry texts for c arc samples, in
// blocks of the tracking allocator (c_mem_free them); numbers are written
// with a decimal point whatever the process's locale.
void w_lines_circle_texts(uint32_t arc_count, char** vertex, char** geometry);

// What a draw hands the shaders from the draw parameters at a minute time:
// the streak texture's row (the appearing phase in the top quarter), the
// texture scroll and the colour matrix.
struct WLinesParameters {
    float time;
    float scroll;
    float color_space[9];
};
WLinesParameters w_lines_parameters(double minute_time);

// The streak image. Noise of an integer in [0, 2) (wrapping 32-bit hash).
float w_lines_noise(uint32_t k);
// Adds width texels' worth of the colour (red, green, blue) to a row of size
// RGBA texels, centred at position (0 .. 1 across), wrapping at the row's end.
void w_lines_streak_splat(float* row, uint32_t size, float position, float width,
                          const float* color);
// The fade band: the hundred rows above the quarter fade out, the rows
// from the quarter on turn black with alpha 1.
void w_lines_streak_fade(float* image, uint32_t size);
// The glow ridge closing the top quarter, the rows round the quarter
// brightened to the first shown row, and the two flash rows.
void w_lines_streak_ridge(float* image, uint32_t size);
// The whole size x size RGBA image, rows from 0, in a block of the tracking
// allocator (c_mem_free it); NULL for a size of 0 or above 8192.
float* w_lines_streak_image(uint32_t size);

// ---------------------------------------------------------------------------
// Lens (w_lens.cpp)

constexpr uint32_t W_LENS_TRIANGLES = 96;
constexpr uint32_t W_LENS_VERTICES = 3 * W_LENS_TRIANGLES;

// The disc's W_LENS_VERTICES vertices, x and y each: triangle i runs from
// the rim at angle i 2pi / 96 (clockwise from the top) through the centre
// to the rim at the next angle.
void w_lens_disc_build(float* out);
// The disc's buffer; NULL until the first draw.
DravelBuffer* w_lens_buffer();

// ---------------------------------------------------------------------------
// Dials and colour widgets (w_widget_radial.cpp)

constexpr uint32_t W_RADIAL_SLOT_COUNT = KESTRUN_POINTER_MAX + WENLOW_USER_MAX;

// The widget kinds, each with its own slot table, Face A states and frame
// number.
enum class WRadialTable : uint32_t { dial = 0, dial_free = 1, hue = 2, wheel = 3, channel = 4 };
// Their retained line sets.
enum class WRadialLines : uint32_t {
    dial_ring = 0,
    dial_large = 1,
    dial_free_ring = 2,
    hue = 3,
    wheel = 4,
    channel = 5,
};

// The kind's W_RADIAL_SLOT_COUNT slots, NULL before its first call.
const WenlowDialSlot* w_radial_slots(WRadialTable table);
// NULL before the first draw pass of its kind.
const WenlowLines* w_radial_lines(WRadialLines set);
// Every slot free (fade 0, no id, closed, not sticky) and Face A released
// for every user, in every table made so far; the frame numbers stay.
void w_radial_reset();
// The dial's small ring round (x, y, 0): the arc of the value shown (0 to
// 1) from the top in the colour rgb, then the rest of the turn in grey.
void w_dial_ring_add(WenlowLines* set, float x, float y, float radius, float shown,
                     const float* rgb);

// The colour widgets' mappings, on a colour that may hold anything: the
// components are read as 0 when not a number and within [0, 1] when
// infinite. The drag mapping sets all three components from the offset
// (dx, dy) of the pointer from the anchor, with the kept component start
// (the swatch's value, the triangle's hue); false, with the colour as it
// was, for an offset that is not finite or a scale that is not a positive
// number. The open placement gives the anchor (x, y) and the kept component
// for a press at (px, py) on the colour. The stick sets hue and saturation
// at value 1; false for a stick that is not finite.
enum class WColorKind : uint32_t { hue = 0, wheel = 1, channel = 2 };
bool w_color_drag(WColorKind kind, float* color, uint32_t channel, float dx, float dy,
                  float scale, float start);
void w_color_open(WColorKind kind, const float* color, uint32_t channel, float px, float py,
                  float scale, float* anchor, float* start);
bool w_color_stick(float* color, float ax, float ay);

// ---------------------------------------------------------------------------
// Settings panel (w_settings.cpp)

// The panel's measures for a list of entries (labels measured in the
// default font; with no font loaded every name is 0 wide).
struct WSettingsLayout {
    float rows;         // H: every row's height plus its gap of 0.02
    float widget_width; // W: the widest widget
    float label_width;  // Lw: the widest name plus half its row's height and 0.014
    float margin;       // k: from the panel's top (P / 2) to the first row
    float height;       // P: H - 0.02 + k
    // The background's rectangle (and the shadow's outline).
    float left, right, bottom, top;
};
WSettingsLayout w_settings_layout(const WenlowSettingEntry* entries, uint32_t count,
                                  bool background);
// How row i's outline strays while the panel fades in: a in [0, 1), b and
// e in [-1, 1).
struct WSettingsNoise {
    float a, b, e;
};
WSettingsNoise w_settings_row_noise(uint32_t i);
// Whether row i of count shows its label at the smoothed fade s; *offset
// gets how far left of its place it still is (0 or below).
bool w_settings_label_offset(uint32_t i, uint32_t count, float s, float* offset);
// The outline of row i (its top at ys) into the line set in the colour, as
// the draw pass adds it before the row's widgets.
void w_settings_row_outline(WenlowLines* lines, const WenlowSettingEntry* entry, uint32_t i,
                            float ys, float s, const float* color,
                            const WSettingsLayout& layout);

#endif
