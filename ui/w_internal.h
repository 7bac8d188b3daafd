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
// Fonts (w_font.cpp, w_text_file_format.cpp)

// ---------------------------------------------------------------------------
// Surface backgrounds and navigator (w_background_old.cpp)

// ---------------------------------------------------------------------------
// Line and circle batches (w_lines.cpp)

#endif
