// The built-in font impact, a condensed bold sans serif: Latin-1 and Latin Extended-A. Its tables
// were generated from DejaVu Sans Condensed Bold by ui/tools/w_font_generate (ui/fonts/README) and
// are embedded from ui/fonts/impact.pff.bin; they load through the same checks as a .pff file,
// with the built-in advance rule.
#include "ui/w_internal.h"

W_FONT_BUILTIN(impact)
