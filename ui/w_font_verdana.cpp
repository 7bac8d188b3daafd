// The built-in font verdana, a condensed sans serif: Latin-1 and Latin Extended-A. Its tables were
// generated from DejaVu Sans Condensed by ui/tools/w_font_generate (ui/fonts/README) and are
// embedded from ui/fonts/verdana.pff.bin; they load through the same checks as a .pff file, with
// the built-in advance rule.
#include "ui/w_internal.h"

W_FONT_BUILTIN(verdana)
