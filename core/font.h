// Bitmap fonts and text.
#pragma once

// Loads the glyph sheets; 1 on success.
int font_load();
