// Bitmap fonts and text: glyph sheets cut at their marker pixels, text laid
// out one unit high, and digits drawn into RGBA pixels for number plates.
#pragma once
#include <cstdint>

#include "core/texture.h"

struct font {
  texture_id texture;  // 0 = not uploaded
  uint8_t* pixels;     // RGBA mip chain of the sheet, or none
  int32_t width, height;
  float glyph[256][4];  // left, top, right, bottom as fractions of the sheet
  float advance[256];   // glyph width over glyph height; 2/3 without a glyph
};

// "@font.png" ("!" to "~", uploaded), "@numbers.png" and
// "@numbers-condensed.png" ("0" to "9", pixels kept for the plates).
extern font font_main, font_numbers, font_numbers_condensed;

// Cuts a font from a glyph sheet, one glyph per character of the list in
// order; 0 when the sheet cannot be read (the font is then empty).
int font_read_sheet(font* f, const char* sheet_name, const char* characters);
// Deletes the font's texture and pixels and leaves it empty.
void font_free(font* f);
// Cuts the three fonts and uploads the main one.
void font_load();

// Width of a text in font_main, in glyph-height units.
float font_text_width(const char* text);
// Text at the current origin, its first line from y 0 to y 1.
void font_draw_text(float r, float g, float b, float a, const char* text);
void font_draw_text_white(const char* text);
// A black shadow of half the alpha, shifted by (1/16, -1/16), under the text.
void font_draw_text_shadow(float r, float g, float b, float a, const char* text);
void font_draw_text_white_shadow(const char* text);
void font_draw_text_centred(float r, float g, float b, float a, float x0, float x1, const char* text);
void font_draw_text_centred_shadow(float r, float g, float b, float a, float x0, float x1, const char* text);
// Shadowed text ending at x.
void font_draw_text_right_shadow(float r, float g, float b, float a, float x, const char* text);
// Digits centred in a width x height RGBA block with the numbers font, the
// condensed one when the text is too wide.
void font_draw_into_rgba(uint8_t* pixels, int width, int height, float r, float g, float b, float a,
                         const char* text);
