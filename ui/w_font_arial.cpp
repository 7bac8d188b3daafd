// The built-in font arial, a sans serif: Latin-1, Latin Extended-A, Greek, Cyrillic, general
// punctuation and arrows. Its tables were generated from DejaVu Sans by ui/tools/w_font_generate
// (ui/fonts/README) and are embedded from ui/fonts/arial.pff.bin; they load through the same
// checks as a .pff file, with the built-in advance rule.
#include "ui/w_internal.h"

W_FONT_BUILTIN(arial)
