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

// ---------------------------------------------------------------------------
// Translation table (w_translate.cpp)

// The file's reading and writing at a path of the caller's; the save
// answers whether the file was replaced.
void w_translate_load_path(const char* path);
bool w_translate_save_path(const char* path);
// Empties the table (the texts it read from a file are freed).
void w_translate_clear();
uint32_t w_translate_count();

// ---------------------------------------------------------------------------
// Fonts (w_font.cpp, w_text_file_format.cpp)

// ---------------------------------------------------------------------------
// Surface backgrounds and navigator (w_background_old.cpp)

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

#endif
