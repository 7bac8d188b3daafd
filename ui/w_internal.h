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
// Text (w_text.cpp)

// The offset after the character at position (position at the terminator),
// and the offset of the character before position (0 at the start).
uint32_t w_text_next(const char* text, uint32_t position);
uint32_t w_text_previous(const char* text, uint32_t position);

// ---------------------------------------------------------------------------
// Surface backgrounds and navigator (w_background_old.cpp)

// ---------------------------------------------------------------------------
// Line and circle batches (w_lines.cpp)

#endif
