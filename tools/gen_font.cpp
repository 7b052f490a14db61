// Glyph sheets rasterised from the DejaVu fonts with FreeType: white ink
// anti-aliased into the alpha channel, glyph cells as wide as the font's
// own advance. The sheet format: the top-left pixel's colour marks each
// band's top row in column 0 and, in that row, the column after every glyph.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/datagen.h"
#include "tools/gen_image.h"

namespace {

const char FONT_DIR[] = "/usr/share/fonts/truetype/dejavu/";
const uint8_t MARKER[4] = {255, 0, 255, 255};
const uint8_t CLEAR[4] = {255, 255, 255, 0};

struct sheet_layout {
  const char* name;       // member of the base archive
  const char* font_file;  // in FONT_DIR
  int pixel_size;         // the font's em in pixels
  int band_height;        // rows per band, the marker row included
  int top;                // rows above the ascent line (digits: above the digits)
  int width;              // 0: as wide as one band of all glyphs needs
  int height;             // 0: as high as the bands need
  bool digits_only;       // ascent taken from the digit "0" instead of the font
};

FT_Library library() {
  static FT_Library lib = nullptr;
  if (!lib && FT_Init_FreeType(&lib)) {
    fprintf(stderr, "FreeType would not start\n");
    exit(1);
  }
  return lib;
}

FT_Face open_face(const char* file, int pixel_size) {
  std::string path = std::string(FONT_DIR) + file;
  FT_Face face;
  if (FT_New_Face(library(), path.c_str(), 0, &face) || FT_Set_Pixel_Sizes(face, 0, pixel_size)) {
    fprintf(stderr, "can't open the font %s\n", path.c_str());
    exit(1);
  }
  return face;
}

FT_GlyphSlot render(FT_Face face, unsigned char c) {
  if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT)) {
    fprintf(stderr, "can't render '%c'\n", c);
    exit(1);
  }
  return face->glyph;
}

// The cell width of a glyph: its unhinted advance, to the nearest pixel.
int advance_pixels(FT_Face face, unsigned char c) {
  return (int)std::lround(render(face, c)->linearHoriAdvance / 65536.0);
}

std::string make_sheet(const sheet_layout& layout, const char* characters) {
  FT_Face face = open_face(layout.font_file, layout.pixel_size);
  const size_t count = strlen(characters);
  std::vector<int> widths(count);
  int total = 0;
  for (size_t i = 0; i < count; i++) total += widths[i] = advance_pixels(face, (unsigned char)characters[i]);

  // Bands filled left to right; the marker after the last glyph of a band
  // must still lie inside the sheet.
  const int W = layout.width ? layout.width : total + 1;
  std::vector<int> band_of(count), x_of(count);
  int band = 0, x = 0;
  for (size_t i = 0; i < count; i++) {
    if (x + widths[i] >= W) {
      band++;
      x = 0;
    }
    band_of[i] = band;
    x_of[i] = x;
    x += widths[i];
  }
  const int bands = band + 1;
  const int H = layout.height ? layout.height : bands * layout.band_height;
  if (bands * layout.band_height > H || H % layout.band_height) {
    fprintf(stderr, "the glyphs of %s do not fit its sheet\n", layout.name);
    exit(1);
  }

  int ascent;
  if (layout.digits_only)
    ascent = render(face, '0')->bitmap_top;
  else
    ascent = (int)std::ceil(face->ascender * (double)layout.pixel_size / face->units_per_EM);
  const int baseline = layout.top + ascent;

  std::vector<uint8_t> px((size_t)W * H * 4);
  for (size_t k = 0; k < (size_t)W * H; k++) memcpy(&px[k * 4], CLEAR, 4);
  auto put = [&](int x, int y, const uint8_t* c) { memcpy(&px[((size_t)y * W + x) * 4], c, 4); };
  // Every band top is marked, also those of bands left empty, so that the
  // last band in use ends where its glyphs end.
  for (int y = 0; y < H; y += layout.band_height) put(0, y, MARKER);
  for (size_t i = 0; i < count; i++) {
    const int x0 = x_of[i], y0 = band_of[i] * layout.band_height, x1 = x0 + widths[i];
    put(x1, y0, MARKER);
    FT_GlyphSlot g = render(face, (unsigned char)characters[i]);
    const FT_Bitmap& bm = g->bitmap;
    for (unsigned r = 0; r < bm.rows; r++)
      for (unsigned col = 0; col < bm.width; col++) {
        // Ink that overhangs the cell is clipped: a neighbour would show it.
        const int tx = x0 + g->bitmap_left + (int)col, ty = y0 + baseline - g->bitmap_top + (int)r;
        if (tx < x0 || tx >= x1 || ty <= y0 || ty >= y0 + layout.band_height) continue;
        const uint8_t ink[4] = {255, 255, 255, bm.buffer[r * bm.pitch + col]};
        put(tx, ty, ink);
      }
  }
  FT_Done_Face(face);
  return gen_png_rgba(W, H, px.data());
}

}  // namespace

void gen_fonts(std::vector<gen_file>& base) {
  char printable[95];
  for (int c = '!'; c <= '~'; c++) printable[c - '!'] = (char)c;
  printable[94] = 0;
  // The text font: 64-pixel lines in a 1024 x 256 texture.
  base.push_back({"font.png", make_sheet({"font.png", "DejaVuSans.ttf", 51, 64, 2, 1024, 256, false}, printable)});
  // Plate digits: two fit a 128-pixel plate; three switch to the
  // condensed digits, which fit it too.
  base.push_back(
      {"numbers.png", make_sheet({"numbers.png", "DejaVuSans-Bold.ttf", 70, 60, 4, 0, 0, true}, "0123456789")});
  base.push_back({"numbers-condensed.png",
                  make_sheet({"numbers-condensed.png", "DejaVuSansCondensed-Bold.ttf", 70, 60, 4, 0, 0, true},
                             "0123456789")});
}
