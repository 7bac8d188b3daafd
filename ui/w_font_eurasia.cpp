// The built-in font eurasia, the default font of every text and widget: Latin-1 and the
// typographic signs of Western text (dashes, quotes, bullets, the euro sign, trade mark, minus) up
// to U+2219. Its tables were generated from DejaVu Sans by ui/tools/w_font_generate
// (ui/fonts/README) and are embedded from ui/fonts/eurasia.pff.bin; they load through the same
// checks as a .pff file, with the built-in advance rule.
#include "ui/w_internal.h"

W_FONT_BUILTIN(eurasia)
