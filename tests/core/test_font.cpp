// Fonts and text: cutting glyph sheets at their markers, the layout of
// tabs and line ends, drawing through Mesa, the generated sheets against
// FreeType's own metrics, and digits drawn into plate pixels.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/font.h"
#include "core/image.h"
#include "core/util.h"
#include "core/vfs.h"
#include "gl_test_context.h"

namespace {

std::string tmp(const std::string& name) {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  return std::string(t ? t : "/tmp") + "/" + name;
}

const unsigned char MARK[3] = {255, 0, 255}, INK[3] = {10, 20, 30};

// An RGB sheet of ink with markers at the given (x, y) pixels and (0, 0).
std::string write_sheet(const char* name, int w, int h, const std::vector<std::pair<int, int>>& markers) {
  std::vector<unsigned char> top_down((size_t)w * h * 3);
  for (size_t k = 0; k < (size_t)w * h; k++) memcpy(&top_down[k * 3], INK, 3);
  memcpy(&top_down[0], MARK, 3);
  for (auto m : markers) memcpy(&top_down[((size_t)m.second * w + m.first) * 3], MARK, 3);
  // The writer takes the bottom row first.
  std::vector<unsigned char> rows(top_down.size());
  for (int y = 0; y < h; y++) memcpy(&rows[(size_t)y * w * 3], &top_down[(size_t)(h - 1 - y) * w * 3], (size_t)w * 3);
  const std::string path = tmp(name);
  img_write_png_rgb(path.c_str(), rows.data(), w, h);
  return path;
}

struct box {
  float left, top, right, bottom, advance;
};

TEST(FontSheet, GlyphsCutAtMarkersBandAfterBandThenWrapping) {
  // One band 8 rows high with markers at 10 and 25; a second sheet with a
  // second band from row 5 whose markers sit at 8 and 20.
  const std::string one = write_sheet("one.png", 40, 8, {{10, 0}, {25, 0}});
  const std::string two = write_sheet("two.png", 40, 12, {{10, 0}, {0, 5}, {8, 5}, {20, 5}});
  struct {
    const std::string& sheet;
    const char* characters;
    char c;
    box want;
  } cases[] = {
      {one, "AB", 'A', {0, 0, 10 / 40.f, 1, 10 / 8.f}},
      {one, "AB", 'B', {10 / 40.f, 0, 25 / 40.f, 1, 15 / 8.f}},
      // More characters than cells: back to the first cell.
      {one, "ABC", 'C', {0, 0, 10 / 40.f, 1, 10 / 8.f}},
      {two, "abcd", 'a', {0, 0, 10 / 40.f, 5 / 12.f, 10 / 5.f}},
      {two, "abcd", 'b', {0, 5 / 12.f, 8 / 40.f, 1, 8 / 7.f}},
      {two, "abcd", 'c', {8 / 40.f, 5 / 12.f, 20 / 40.f, 1, 12 / 7.f}},
      {two, "abcde", 'd', {0, 0, 10 / 40.f, 5 / 12.f, 10 / 5.f}},
  };
  for (const auto& k : cases) {
    font f{};
    ASSERT_EQ(font_read_sheet(&f, k.sheet.c_str(), k.characters), 1);
    const unsigned char c = (unsigned char)k.c;
    const box got = {f.glyph[c][0], f.glyph[c][1], f.glyph[c][2], f.glyph[c][3], f.advance[c]};
    EXPECT_FLOAT_EQ(got.left, k.want.left) << k.characters << " " << k.c;
    EXPECT_FLOAT_EQ(got.top, k.want.top) << k.characters << " " << k.c;
    EXPECT_FLOAT_EQ(got.right, k.want.right) << k.characters << " " << k.c;
    EXPECT_FLOAT_EQ(got.bottom, k.want.bottom) << k.characters << " " << k.c;
    EXPECT_FLOAT_EQ(got.advance, k.want.advance) << k.characters << " " << k.c;
    font_free(&f);
  }
}

TEST(FontSheet, MarkersClearedSpaceLikeDashOthersEmpty) {
  const std::string two = write_sheet("two.png", 40, 12, {{10, 0}, {0, 5}, {8, 5}, {20, 5}, {30, 7}});
  font f{};
  ASSERT_EQ(font_read_sheet(&f, two.c_str(), "x-"), 1);
  EXPECT_EQ(f.width, 40);
  EXPECT_EQ(f.height, 12);
  auto px = [&](int x, int y) { return f.pixels + ((size_t)y * 40 + x) * 4; };
  const unsigned char clear[4] = {255, 255, 255, 0};
  for (auto m : std::vector<std::pair<int, int>>{{0, 0}, {10, 0}, {0, 5}, {8, 5}, {20, 5}})
    EXPECT_EQ(memcmp(px(m.first, m.second), clear, 4), 0) << m.first << "," << m.second;
  // A marker-coloured pixel outside the band tops is glyph ink and stays.
  const unsigned char mark[4] = {255, 0, 255, 255}, ink[4] = {10, 20, 30, 255};
  EXPECT_EQ(memcmp(px(30, 7), mark, 4), 0);
  EXPECT_EQ(memcmp(px(5, 3), ink, 4), 0);
  EXPECT_FLOAT_EQ(f.advance[(unsigned char)' '], f.advance[(unsigned char)'-']);
  for (int c : {0, (int)'A', 127, 200, 255}) {
    EXPECT_FLOAT_EQ(f.advance[c], 2.0f / 3.0f) << c;
    EXPECT_EQ(f.glyph[c][2], 0.0f) << c;
  }
  font_free(&f);
}

// A sheet that is missing or no image leaves its font empty; the log says
// which, the screen nothing.
TEST(FontSheet, MissingSheetLeavesTheFontEmptyAndTheLogSaysWhich) {
  FILE* words = fopen(tmp("words.png").c_str(), "wb");
  ASSERT_TRUE(words);
  fputs("not a picture", words);
  fclose(words);
  for (const char* name : {"absent.png", "words.png"}) {
    SCOPED_TRACE(name);
    font f{};
    msg_log_clear();
    EXPECT_EQ(font_read_sheet(&f, tmp(name).c_str(), "0123456789"), 0);
    EXPECT_EQ(f.pixels, nullptr);
    EXPECT_EQ(f.texture, 0u);
    EXPECT_FLOAT_EQ(f.advance[(unsigned char)'0'], 2.0f / 3.0f);
    EXPECT_EQ(msg_log.next, 0);
    EXPECT_NE(gl_test::log_text().find("Can't read glyph sheet " + tmp(name) + "\n"), std::string::npos);
  }
  msg_log_clear();
}

TEST(FontLayout, TabsLineEndsSpacesAndBytesWithoutGlyphs) {
  const font saved = font_main;
  for (float& a : font_main.advance) a = 2.0f / 3.0f;
  font_main.advance[(unsigned char)'a'] = 0.5f;
  font_main.advance[(unsigned char)'b'] = 0.25f;
  font_main.advance[(unsigned char)' '] = 0.4f;
  struct {
    const char* text;
    float width;
  } cases[] = {
      {"a\t", 3.2f},            // the next multiple of eight spaces
      {"a\tb", 3.45f},
      {"\t", 3.2f},             // strictly beyond x, also from 0
      {"aaaaaaa\ta", 6.9f},     // 3.5 goes to 6.4
      {"ab\nb", 0.25f},         // the last line's width
      {"aaaa\rb", 0.25f},
      {"a a", 1.4f},
      {"\xc8\x80\xff", 2.0f},   // no glyph: 2/3 each
      {"", 0.0f},
  };
  for (const auto& k : cases) EXPECT_NEAR(font_text_width(k.text), k.width, 1e-5) << k.text;
  font_main = saved;
}

// ---- the generated sheets

// The search folders are fixed at their first use, so checks on the
// generated data run in a child process of their own.
struct game_data {
  game_data() {
    setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
    ok = vfs_find_game_data() && vfs_build_index();
  }
  bool ok;
};

template <void (*checks)()>
int failures_of() {
  checks();
  return ::testing::Test::HasFailure() ? 1 : 0;
}

#define IN_CHILD(checks)                                                           \
  do {                                                                             \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                \
    EXPECT_EXIT(exit(failures_of<checks>()), ::testing::ExitedWithCode(0), "");    \
  } while (0)

FT_Face dejavu(FT_Library lib, const char* file) {
  FT_Face face = nullptr;
  std::string path = std::string("/usr/share/fonts/truetype/dejavu/") + file;
  if (FT_New_Face(lib, path.c_str(), 0, &face)) return nullptr;
  return face;
}

// Pixel widths of the cut glyphs against the font's advances in font
// units: one scale must map every advance to within a pixel.
void expect_advances_follow(const font& f, FT_Face face, const char* characters) {
  std::vector<double> px, units;
  for (const char* c = characters; *c; c++) {
    const unsigned char k = (unsigned char)*c;
    const double height = (f.glyph[k][3] - f.glyph[k][1]) * f.height;
    px.push_back(f.advance[k] * height);
    ASSERT_EQ(FT_Load_Char(face, k, FT_LOAD_NO_SCALE), 0);
    units.push_back(face->glyph->advance.x);
  }
  double num = 0, den = 0;
  for (size_t i = 0; i < px.size(); i++) num += px[i] * units[i], den += units[i] * units[i];
  const double scale = num / den;
  for (size_t i = 0; i < px.size(); i++)
    EXPECT_NEAR(px[i], scale * units[i], 0.75) << "'" << characters[i] << "'";
  // The em is most of a line: neither a speck nor clipped.
  const double line = (f.glyph[(unsigned char)characters[0]][3] - f.glyph[(unsigned char)characters[0]][1]) * f.height;
  const double em = scale * face->units_per_EM;
  EXPECT_GT(em, 0.6 * line);
  EXPECT_LT(em, 1.3 * line);
}

void generated_sheet_checks() {
  game_data data;
  ASSERT_TRUE(data.ok);
  // The cells as marked in the sheet itself.
  uint8_t* raw;
  int w, h;
  ASSERT_TRUE(img_read_rgba("@font.png", &raw, &w, &h));
  int cells = 0;
  for (int y = 0; y < h; y++) {
    if (y != 0 && memcmp(raw + (size_t)y * w * 4, raw, 4) != 0) continue;
    for (int x = 1; x < w; x++) cells += memcmp(raw + ((size_t)y * w + x) * 4, raw, 4) == 0;
  }
  free(raw);
  EXPECT_EQ(cells, 94);

  char printable[95];
  for (int c = '!'; c <= '~'; c++) printable[c - '!'] = (char)c;
  printable[94] = 0;
  font f{};
  ASSERT_EQ(font_read_sheet(&f, "@font.png", printable), 1);
  // No two glyphs share pixels: nothing wrapped round.
  for (int a = '!'; a <= '~'; a++)
    for (int b = a + 1; b <= '~'; b++) {
      const float* p = f.glyph[a];
      const float* q = f.glyph[b];
      const bool apart = p[2] <= q[0] || q[2] <= p[0] || p[3] <= q[1] || q[3] <= p[1];
      EXPECT_TRUE(apart) << (char)a << " " << (char)b;
    }
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face = dejavu(lib, "DejaVuSans.ttf");
  ASSERT_NE(face, nullptr);
  expect_advances_follow(f, face, printable);
  FT_Done_Face(face);
  // The digit sheets follow their own fonts the same way.
  struct {
    const char* sheet;
    const char* file;
  } digits[] = {{"@numbers.png", "DejaVuSans-Bold.ttf"}, {"@numbers-condensed.png", "DejaVuSansCondensed-Bold.ttf"}};
  for (const auto& d : digits) {
    font n{};
    ASSERT_EQ(font_read_sheet(&n, d.sheet, "0123456789"), 1) << d.sheet;
    face = dejavu(lib, d.file);
    ASSERT_NE(face, nullptr) << d.file;
    expect_advances_follow(n, face, "0123456789");
    FT_Done_Face(face);
    font_free(&n);
  }
  FT_Done_FreeType(lib);
  font_free(&f);
}

TEST(FontGenerated, MainSheetHas94GlyphsWithTheFontsAdvances) { IN_CHILD(generated_sheet_checks); }

// ---- digits into pixels

struct numbers_loaded {
  numbers_loaded() {
    ok = data.ok && font_read_sheet(&font_numbers, "@numbers.png", "0123456789") &&
         font_read_sheet(&font_numbers_condensed, "@numbers-condensed.png", "0123456789");
  }
  ~numbers_loaded() {
    font_free(&font_numbers);
    font_free(&font_numbers_condensed);
  }
  game_data data;
  bool ok;
};

std::vector<uint8_t> blank_plate(int w, int h) {
  std::vector<uint8_t> p((size_t)w * h * 4);
  for (size_t k = 0; k < (size_t)w * h; k++) p[k * 4] = p[k * 4 + 1] = p[k * 4 + 2] = 255, p[k * 4 + 3] = 0;
  return p;
}

// The sheet's alpha at the plate pixel (x, y) for the text laid out from
// the plate's centre, read straight from the sheet's glyph cells.
const uint8_t* sheet_texel(const font& f, const char* text, int plate_w, int plate_h, int x, int y) {
  auto cell = [&](unsigned char c, int i) { return (int)std::lround(f.glyph[c][i] * (i % 2 ? f.height : f.width)); };
  int tw = 0, th = 0;
  for (const char* p = text; *p; p++) {
    tw += cell(*p, 2) - cell(*p, 0);
    th = std::max(th, cell(*p, 3) - cell(*p, 1));
  }
  int left = plate_w / 2 - tw / 2;
  const int top = plate_h / 2 - th / 2;
  for (const char* p = text; *p; p++) {
    const int gw = cell(*p, 2) - cell(*p, 0);
    if (x >= left && x < left + gw && y >= top && y < top + cell(*p, 3) - cell(*p, 1))
      return &f.pixels[((size_t)(cell(*p, 1) + y - top) * f.width + cell(*p, 0) + x - left) * 4];
    left += gw;
  }
  return nullptr;
}

int sheet_alpha(const font& f, const char* text, int plate_w, int plate_h, int x, int y) {
  const uint8_t* t = sheet_texel(f, text, plate_w, plate_h, x, y);
  return t ? t[3] : 0;
}

void plate_checks() {
  numbers_loaded fonts;
  ASSERT_TRUE(fonts.ok);
  struct {
    const char* text;
    const font* expected;
  } cases[] = {{"12", &font_numbers}, {"7", &font_numbers}, {"123", &font_numbers_condensed},
               {"9999", &font_numbers_condensed}};
  for (const auto& k : cases) {
    const int W = 128, H = 128;
    std::vector<uint8_t> plate = blank_plate(W, H);
    font_draw_into_rgba(plate.data(), W, H, 1, 1, 1, 1, k.text);
    int inked = 0, misplaced = 0, x_min = W, x_max = -1;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        const uint8_t* p = &plate[((size_t)y * W + x) * 4];
        const int s = sheet_alpha(*k.expected, k.text, W, H, x, y);
        // White ink: the colour stays white, the alpha is the sheet's
        // coverage squared.
        const int want = (int)std::lround(s / 255.0 * s / 255.0 * 255);
        if (p[3] != want || p[0] != 255) misplaced++;
        if (p[3]) {
          inked++;
          x_min = std::min(x_min, x);
          x_max = std::max(x_max, x);
        }
      }
    EXPECT_EQ(misplaced, 0) << k.text;
    EXPECT_GT(inked, 300) << k.text;
    EXPECT_NEAR((x_min + x_max) / 2.0, W / 2.0, 6) << k.text;
  }
  // Colour and alpha blend into what is there.
  std::vector<uint8_t> plate = blank_plate(128, 128);
  font_draw_into_rgba(plate.data(), 128, 128, 1, 0, 0, 0.5f, "8");
  int red = 0;
  for (size_t k = 0; k < plate.size(); k += 4) {
    EXPECT_LE(plate[k + 3], 64) << k;  // (1/2)^2 at full coverage
    red += plate[k + 3] > 0 && plate[k] == 255 && plate[k + 1] < 255;
  }
  EXPECT_GT(red, 100);
}

TEST(FontPlate, DigitsInkWhereTheSheetHasItCondensedWhenTooWide) { IN_CHILD(plate_checks); }

// Over a plate of every byte value, each texel the glyphs cover is the
// blend of the sheet's texel into it, clear ones included, and the rest
// stays, for a few inks.
void blend_checks() {
  numbers_loaded fonts;
  ASSERT_TRUE(fonts.ok);
  const int W = 128, H = 128;
  const font& f = font_numbers;
  auto byte = [](float v) { return (uint8_t)std::lround(v * 255); };
  const float inks[][4] = {{1, 1, 1, 1}, {0.3f, 0.6f, 0.9f, 0.7f}, {1, 0, 0, 0.5f}, {0, 0, 0, 0}};
  for (const auto& ink : inks) {
    std::vector<uint8_t> plate((size_t)W * H * 4);
    for (size_t k = 0; k < plate.size(); k++) plate[k] = (uint8_t)(k * 37 + k / 256);
    const std::vector<uint8_t> before = plate;
    font_draw_into_rgba(plate.data(), W, H, ink[0], ink[1], ink[2], ink[3], "12");
    int wrong = 0, inked = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        const size_t at = ((size_t)y * W + x) * 4;
        const uint8_t* s = sheet_texel(f, "12", W, H, x, y);
        uint8_t want[4];
        memcpy(want, &before[at], 4);
        if (s) {
          inked += s[3] > 0;
          const float k = s[3] / 255.0f * ink[3];
          for (int i = 0; i < 3; i++) want[i] = byte(before[at + i] / 255.0f * (1 - k) + s[i] / 255.0f * ink[i] * k);
          want[3] = byte(k * k + before[at + 3] / 255.0f * (1 - k));
        }
        wrong += memcmp(want, &plate[at], 4) != 0;
      }
    EXPECT_EQ(wrong, 0) << ink[0] << " " << ink[1] << " " << ink[2] << " " << ink[3];
    EXPECT_GT(inked, 300);
  }
}

TEST(FontPlate, InkBlendsIntoAnyPlate) { IN_CHILD(blend_checks); }

TEST(FontPlate, NoDigitFontNoInk) {
  std::vector<uint8_t> plate = blank_plate(64, 64);
  const std::vector<uint8_t> before = plate;
  font_draw_into_rgba(plate.data(), 64, 64, 1, 1, 1, 1, "12");
  EXPECT_EQ(plate, before);
}

// ---- drawing through GL

int drawing_checks() {
  game_data data;
  if (!data.ok) return 2;
  const int W = 256, H = 128;
  if (!gl_test::open_context(W, H)) return 77;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, 4, 0, 2, -1, 1);  // 64 pixels to the unit
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  std::vector<unsigned char> rgb((size_t)W * H * 3);
  auto frame = [&](float grey) {
    glClearColor(grey, grey, grey, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  };
  auto grab = [&] { glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rgb.data()); };
  auto at = [&](int x, int y) { return rgb[((size_t)y * W + x) * 3]; };
  // Columns holding pixels brighter (or darker) than the background.
  auto ink_columns = [&](int background, bool brighter, int* lo, int* hi) {
    *lo = W;
    *hi = -1;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        if (brighter ? at(x, y) > background + 40 : at(x, y) < background - 20) {
          *lo = std::min(*lo, x);
          *hi = std::max(*hi, x);
        }
  };

  // Nothing before the sheet is uploaded.
  frame(0);
  font_draw_text_white("HHH");
  grab();
  int lo, hi;
  ink_columns(0, true, &lo, &hi);
  if (hi >= 0) return 3;

  font_load();
  if (!font_main.texture || font_main.pixels || !font_numbers.pixels || !font_numbers_condensed.pixels) return 4;
  const float adv = font_main.advance[(unsigned char)'H'];
  // Plain text from the origin rightwards, one unit high.
  frame(0);
  font_draw_text_white("H");
  grab();
  ink_columns(0, true, &lo, &hi);
  if (lo < 0 || hi > (int)(adv * 64) + 1 || hi - lo < 20) return 5;
  int y_lo = H, y_hi = -1;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      if (at(x, y) > 40) y_lo = std::min(y_lo, y), y_hi = std::max(y_hi, y);
  if (y_lo < 0 || y_hi >= 64 || y_hi - y_lo < 30) return 6;
  // A line feed draws the next line one unit lower.
  frame(0);
  glTranslatef(0, 1, 0);
  font_draw_text_white("\nH");
  glLoadIdentity();
  grab();
  ink_columns(0, true, &lo, &hi);
  for (int y = 64; y < H; y++)
    for (int x = 0; x < W; x++)
      if (at(x, y) > 40) return 7;
  // Right-aligned text ends at x; centred text sits in the middle.
  frame(0);
  font_draw_text_right_shadow(1, 1, 1, 1, 4, "H");
  grab();
  ink_columns(0, true, &lo, &hi);
  if (hi < W - 12 || lo < W - (int)(adv * 64) - 2) return 8;
  frame(0);
  font_draw_text_centred(1, 1, 1, 1, 0, 4, "HH");
  grab();
  ink_columns(0, true, &lo, &hi);
  if (std::abs((lo + hi) / 2 - W / 2) > 3) return 9;
  // The shadow: darker than a grey ground, below and to the right.
  frame(0.5f);
  glTranslatef(1, 0.5f, 0);
  font_draw_text_white_shadow("H");
  glLoadIdentity();
  grab();
  int dark_lo, dark_hi;
  ink_columns(127, false, &dark_lo, &dark_hi);
  ink_columns(127, true, &lo, &hi);
  if (dark_hi < 0 || dark_hi <= hi || dark_lo <= lo) return 10;
  // The shifting calls leave the matrix as they found it.
  GLfloat m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  if (m[12] != 0 || m[13] != 0) return 11;
  font_free(&font_main);
  font_free(&font_numbers);
  font_free(&font_numbers_condensed);
  return glGetError() == GL_NO_ERROR ? 0 : 12;
}

TEST(FontDraw, TextPlacedScaledShadowedAligned) { GL_TEST_IN_CHILD(drawing_checks); }

}  // namespace
