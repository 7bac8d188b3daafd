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

constexpr uint32_t W_BACKGROUND_TRIANGLE_MAX = 1024;
constexpr uint32_t W_BACKGROUND_VORONOI_BYTES = 16 * 16 * 4;

enum class WBackgroundShader : uint32_t { surface = 0, transition = 1, negative = 2, mask = 3 };

// snprintf in the C locale (a decimal point whatever the program's locale),
// for numbers in shader texts; false when the text did not fit.
bool w_shader_text_format(char* out, uint32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The voronoi texture's RGBA bytes: byte j is the lattice hash of j mod 255.
void w_background_old_voronoi_bytes(uint8_t* out);
// Triangles collected since the last flush.
uint32_t w_background_old_triangle_count();
DravelShader* w_background_old_shader(WBackgroundShader which);
// Lets every pointer go and clears the Face A and Face X held flags (the
// matrix is left as it is).
void w_background_old_center_reset();

// ---------------------------------------------------------------------------
// Line and circle batches (w_lines.cpp)

#endif
