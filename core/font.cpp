// Bitmap fonts and text. Owns the three fonts, cut once at start-up from
// their glyph sheets and kept until the process ends; the main font's
// texture is not in the texture cache and is never purged. Every glyph
// lookup indexes with the byte as unsigned, so any text is safe to draw.
#include "core/font.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/image.h"
#include "core/texture.h"
#include "core/util.h"
#include "platform/norl.h"

static const float NO_GLYPH_ADVANCE = 2.0f / 3.0f;

static void font_reset(font* f) {
  f->texture = 0;
  f->pixels = nullptr;
  f->width = f->height = 0;
  memset(f->glyph, 0, sizeof f->glyph);
  for (float& a : f->advance) a = NO_GLYPH_ADVANCE;
}

static font font_empty() {
  font f;
  font_reset(&f);
  return f;
}

// Empty until font_load: text measures with the default advance, draws nothing.
font font_main = font_empty(), font_numbers = font_empty(), font_numbers_condensed = font_empty();

void font_free(font* f) {
  tex_delete(f->texture);
  free(f->pixels);
  font_reset(f);
}

// ---- cutting

static int same_pixel(const uint8_t* p, const uint8_t* marker) { return memcmp(p, marker, 4) == 0; }

int font_read_sheet(font* f, const char* sheet_name, const char* characters) {
  font_free(f);
  uint8_t* pixels;
  int w, h;
  // A sheet is a picture like any other: bounded as the texture cache
  // bounds one.
  img_limit limit = {CAP_PICTURE_SIDE, (size_t)CAP_PICTURE_BYTES, 0, 0, 0};
  if (!img_read_rgba(sheet_name, &pixels, &w, &h, &limit)) {
    // Text drawn with the font shows nothing; the log says why.
    if (limit.refused)
      norl_log("Can't read glyph sheet %.900s: %dx%d is more than %d a side\n", sheet_name, limit.width,
               limit.height, (int)CAP_PICTURE_SIDE);
    else
      norl_log("Can't read glyph sheet %.900s\n", sheet_name);
    return 0;
  }
  uint8_t marker[4];
  memcpy(marker, pixels, 4);
  auto at = [&](int x, int y) { return pixels + ((size_t)y * w + x) * 4; };
  auto band_bottom = [&](int y0) {
    int y = y0 + 1;
    while (y < h && !same_pixel(at(0, y), marker)) y++;
    return y;
  };
  auto next_marker = [&](int x0, int y0) {
    int x = x0 + 1;
    while (x < w && !same_pixel(at(x, y0), marker)) x++;
    return x;
  };
  int y0 = 0, y1 = band_bottom(0), x0 = 0, x1 = next_marker(0, 0);
  for (const char* c = characters; *c; c++) {
    if (x1 >= w) {
      y0 = y1 >= h ? 0 : y1;
      x0 = 0;
      x1 = next_marker(0, y0);
      y1 = band_bottom(y0);
    }
    const unsigned char k = (unsigned char)*c;
    f->glyph[k][0] = (float)x0 / w;
    f->glyph[k][1] = (float)y0 / h;
    f->glyph[k][2] = (float)x1 / w;
    f->glyph[k][3] = (float)y1 / h;
    f->advance[k] = (float)(x1 - x0) / (float)(y1 - y0);
    x0 = x1;
    x1 = next_marker(x0, y0);
  }
  f->advance[(unsigned char)' '] = f->advance[(unsigned char)'-'];

  // The markers must not show: every band-top row loses its marker pixels.
  static const uint8_t clear[4] = {255, 255, 255, 0};
  for (int y = 0; y < h; y++) {
    if (y != 0 && !same_pixel(at(0, y), marker)) continue;
    for (int x = 0; x < w; x++)
      if (same_pixel(at(x, y), marker)) memcpy(at(x, y), clear, 4);
  }
  memcpy(at(0, 0), clear, 4);
  img_build_mips(pixels, w, h, 4, 0);
  f->pixels = pixels;
  f->width = w;
  f->height = h;
  return 1;
}

void font_load() {
  static const char DIGITS[] = "0123456789";
  char printable[95];
  for (int c = '!'; c <= '~'; c++) printable[c - '!'] = (char)c;
  printable[94] = 0;
  if (font_read_sheet(&font_main, "@font.png", printable)) {
    font_main.texture = tex_upload(font_main.pixels, font_main.width, font_main.height, 4);
    free(font_main.pixels);
    font_main.pixels = nullptr;
  }
  font_read_sheet(&font_numbers, "@numbers.png", DIGITS);
  font_read_sheet(&font_numbers_condensed, "@numbers-condensed.png", DIGITS);
}

// ---- measuring and drawing

// Walks a text as it is laid out: quad(x, y, byte) for each glyph drawn;
// the final x is the width of the last line.
template <typename Quad>
static float font_layout(const char* text, Quad quad) {
  const float* advance = font_main.advance;
  const float s = advance[(unsigned char)' '];
  float x = 0, y = 0;
  for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
    switch (*p) {
      case '\t':
        x = s * 8 * (std::floor(x / (8 * s)) + 1);
        break;
      case '\n':
        x = 0;
        y -= 1;
        break;
      case '\r':
        x = 0;
        break;
      case ' ':
        x += s;
        break;
      default:
        quad(x, y, *p);
        x += advance[*p];
    }
  }
  return x;
}

float font_text_width(const char* text) {
  return font_layout(text, [](float, float, unsigned char) {});
}

void font_draw_text(float r, float g, float b, float a, const char* text) {
  if (!font_main.texture) return;
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glBindTexture(GL_TEXTURE_2D, font_main.texture);
  glColor4f(r, g, b, a);
  glBegin(GL_QUADS);
  font_layout(text, [](float x, float y, unsigned char c) {
    const float* t = font_main.glyph[c];
    const float right = x + font_main.advance[c];
    glTexCoord2f(t[0], t[1]);
    glVertex2f(x, y + 1);
    glTexCoord2f(t[0], t[3]);
    glVertex2f(x, y);
    glTexCoord2f(t[2], t[3]);
    glVertex2f(right, y);
    glTexCoord2f(t[2], t[1]);
    glVertex2f(right, y + 1);
  });
  glEnd();
}

void font_draw_text_white(const char* text) { font_draw_text(1, 1, 1, 1, text); }

void font_draw_text_shadow(float r, float g, float b, float a, const char* text) {
  glPushMatrix();
  glTranslatef(1.0f / 16, -1.0f / 16, 0);
  font_draw_text(0, 0, 0, a / 2, text);
  glPopMatrix();
  font_draw_text(r, g, b, a, text);
}

void font_draw_text_white_shadow(const char* text) { font_draw_text_shadow(1, 1, 1, 1, text); }

static void font_draw_shifted(float shift, float r, float g, float b, float a, const char* text, int shadow) {
  glPushMatrix();
  glTranslatef(shift, 0, 0);
  if (shadow)
    font_draw_text_shadow(r, g, b, a, text);
  else
    font_draw_text(r, g, b, a, text);
  glPopMatrix();
}

void font_draw_text_centred(float r, float g, float b, float a, float x0, float x1, const char* text) {
  font_draw_shifted(x0 + ((x1 - x0) - font_text_width(text)) / 2, r, g, b, a, text, 0);
}

void font_draw_text_centred_shadow(float r, float g, float b, float a, float x0, float x1, const char* text) {
  font_draw_shifted(x0 + ((x1 - x0) - font_text_width(text)) / 2, r, g, b, a, text, 1);
}

void font_draw_text_right_shadow(float r, float g, float b, float a, float x, const char* text) {
  font_draw_shifted(x - font_text_width(text), r, g, b, a, text, 1);
}

// ---- digits into pixels

struct glyph_pixels {
  int x0, y0, x1, y1;  // in the sheet, ends excluded
};

static glyph_pixels glyph_box(const font* f, unsigned char c) {
  const float* t = f->glyph[c];
  return {(int)std::lround(t[0] * f->width), (int)std::lround(t[1] * f->height), (int)std::lround(t[2] * f->width),
          (int)std::lround(t[3] * f->height)};
}

static void text_pixel_size(const font* f, const char* text, int* width, int* height) {
  *width = *height = 0;
  for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
    const glyph_pixels g = glyph_box(f, *p);
    *width += g.x1 - g.x0;
    if (g.y1 - g.y0 > *height) *height = g.y1 - g.y0;
  }
}

// Rounds half away from zero as lround does; the values are never negative
// and far below 2^23, so the fraction is exact. lround is a library call,
// and a plate takes four a texel.
static uint8_t to_byte(float v) {
  const float x = v * 255;
  if (!(x >= 0.0f && x < 8388608.0f)) return (uint8_t)std::lround(x);
  const int whole = (int)x;
  return (uint8_t)(x - (float)whole >= 0.5f ? whole + 1 : whole);
}

void font_draw_into_rgba(uint8_t* pixels, int width, int height, float r, float g, float b, float a,
                         const char* text) {
  const font* f = &font_numbers;
  if (!f->pixels) return;
  int tw, th;
  text_pixel_size(f, text, &tw, &th);
  if (tw > width * 9 / 8 && font_numbers_condensed.pixels) {
    f = &font_numbers_condensed;
    text_pixel_size(f, text, &tw, &th);
  }
  const float colour[3] = {r, g, b};
  // A clear sheet texel leaves the plate's bytes as they are (each comes
  // back through /255 and *255 exactly), so it is skipped, unless the
  // ink is no finite colour.
  const bool skip_clear = std::isfinite(r) && std::isfinite(g) && std::isfinite(b) && std::isfinite(a);
  int x = width / 2 - tw / 2;
  const int y = height / 2 - th / 2;
  for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
    const glyph_pixels box = glyph_box(f, *p);
    for (int sy = box.y0; sy < box.y1; sy++) {
      const int ty = y + sy - box.y0;
      if (sy < 0 || sy >= f->height || ty < 0 || ty >= height) continue;
      for (int sx = box.x0; sx < box.x1; sx++) {
        const int tx = x + sx - box.x0;
        if (sx < 0 || sx >= f->width || tx < 0 || tx >= width) continue;
        const uint8_t* s = f->pixels + ((size_t)sy * f->width + sx) * 4;
        if (s[3] == 0 && skip_clear) continue;
        uint8_t* t = pixels + ((size_t)ty * width + tx) * 4;
        const float k = s[3] / 255.0f * a;
        for (int i = 0; i < 3; i++) t[i] = to_byte(t[i] / 255.0f * (1 - k) + s[i] / 255.0f * colour[i] * k);
        t[3] = to_byte(k * k + t[3] / 255.0f * (1 - k));
      }
    }
    x += box.x1 - box.x0;
  }
}
