// The built-in font times, a serif: Latin-1, Latin Extended-A, Greek, Cyrillic and general
// punctuation. Its tables were generated from DejaVu Serif by ui/tools/w_font_generate
// (ui/fonts/README) and are embedded from ui/fonts/times.pff.bin; they load through the same
// checks as a .pff file, with the built-in advance rule.
#include "ui/w_internal.h"

W_FONT_BUILTIN(times)
