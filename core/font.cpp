// Bitmap fonts and text.
#include "core/font.h"

// Glyph sheets are not cut yet, so no font is available.
int font_load() { return 0; }
