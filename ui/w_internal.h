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

#endif
