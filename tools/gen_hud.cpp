// The HUD images and the title picture, drawn anti-aliased with cairo: the
// tachometer dial, the 3 x 3 grid of gear pictures, the pit board and the
// title screen. Text in them is DejaVu through FreeType, opened by file
// so the pictures do not depend on the machine's font set-up.
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/datagen.h"
#include "tools/gen_image.h"

namespace {

const double PI = 3.14159265358979323846;

struct canvas {
  cairo_surface_t* surface;
  cairo_t* cr;
  int w, h;
};

canvas canvas_new(int w, int h) {
  canvas c;
  c.w = w;
  c.h = h;
  c.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  c.cr = cairo_create(c.surface);
  cairo_set_antialias(c.cr, CAIRO_ANTIALIAS_GRAY);
  return c;
}

// Straight-alpha RGBA (or RGB) rows from cairo's premultiplied pixels.
std::vector<uint8_t> canvas_pixels(canvas& c, int channels) {
  cairo_surface_flush(c.surface);
  const uint8_t* data = cairo_image_surface_get_data(c.surface);
  const int stride = cairo_image_surface_get_stride(c.surface);
  std::vector<uint8_t> out((size_t)c.w * c.h * channels);
  for (int y = 0; y < c.h; y++)
    for (int x = 0; x < c.w; x++) {
      uint32_t p;
      memcpy(&p, data + (size_t)y * stride + x * 4, 4);
      const int a = p >> 24, rgb[3] = {(int)(p >> 16 & 255), (int)(p >> 8 & 255), (int)(p & 255)};
      uint8_t* o = &out[((size_t)y * c.w + x) * channels];
      for (int i = 0; i < 3; i++) {
        // Fully transparent pixels are white, so filtering never darkens edges.
        int v = a ? (rgb[i] * 255 + a / 2) / a : 255;
        o[i] = (uint8_t)(v > 255 ? 255 : v);
      }
      if (channels == 4) o[3] = (uint8_t)a;
    }
  return out;
}

void canvas_free(canvas& c) {
  cairo_destroy(c.cr);
  cairo_surface_destroy(c.surface);
}

// DejaVu faces for cairo, opened once from their files.
cairo_font_face_t* dejavu(const char* file) {
  static FT_Library lib = nullptr;
  if (!lib && FT_Init_FreeType(&lib)) {
    fprintf(stderr, "FreeType would not start\n");
    exit(1);
  }
  const std::string path = std::string("/usr/share/fonts/truetype/dejavu/") + file;
  FT_Face face;
  if (FT_New_Face(lib, path.c_str(), 0, &face)) {
    fprintf(stderr, "can't open the font %s\n", path.c_str());
    exit(1);
  }
  return cairo_ft_font_face_create_for_ft_face(face, 0);
}

cairo_font_face_t* bold() {
  static cairo_font_face_t* f = dejavu("DejaVuSans-Bold.ttf");
  return f;
}

// Text centred on (x, y), as a path (to fill or stroke).
void text_path_centred(cairo_t* cr, cairo_font_face_t* face, double size, double x, double y, const char* text) {
  cairo_set_font_face(cr, face);
  cairo_set_font_size(cr, size);
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, o);
  cairo_font_options_destroy(o);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  cairo_move_to(cr, x - e.width / 2 - e.x_bearing, y - e.height / 2 - e.y_bearing);
  cairo_text_path(cr, text);
}

void rounded_rect(cairo_t* cr, double x0, double y0, double x1, double y1, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - r, y0 + r, r, -PI / 2, 0);
  cairo_arc(cr, x1 - r, y1 - r, r, 0, PI / 2);
  cairo_arc(cr, x0 + r, y1 - r, r, PI / 2, PI);
  cairo_arc(cr, x0 + r, y0 + r, r, PI, 3 * PI / 2);
  cairo_close_path(cr);
}

// ---- the tachometer

// The dial angle of an engine speed in cairo's frame (from +x, clockwise):
// the needle turns from -135 degrees at 0 RPM to +135 at 16000, 0 is up.
double rpm_angle(double rpm) { return ((rpm * 0.000046875 - 0.375) * 360 - 90) * PI / 180; }

std::string tach_png() {
  const int S = 256;
  canvas c = canvas_new(S, S);
  cairo_t* cr = c.cr;
  const double cx = S / 2.0, cy = S / 2.0, face = 114;
  // Chrome bezel, then the dark face.
  cairo_pattern_t* bezel = cairo_pattern_create_linear(0, 0, S, S);
  cairo_pattern_add_color_stop_rgb(bezel, 0, 0.92, 0.93, 0.95);
  cairo_pattern_add_color_stop_rgb(bezel, 0.5, 0.45, 0.47, 0.5);
  cairo_pattern_add_color_stop_rgb(bezel, 1, 0.85, 0.86, 0.88);
  cairo_arc(cr, cx, cy, 127, 0, 2 * PI);
  cairo_set_source(cr, bezel);
  cairo_fill(cr);
  cairo_pattern_destroy(bezel);
  cairo_arc(cr, cx, cy, 119, 0, 2 * PI);
  cairo_set_source_rgb(cr, 0.12, 0.12, 0.13);
  cairo_fill(cr);
  cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy - 30, 10, cx, cy, face);
  cairo_pattern_add_color_stop_rgb(glow, 0, 0.16, 0.17, 0.19);
  cairo_pattern_add_color_stop_rgb(glow, 1, 0.03, 0.03, 0.04);
  cairo_arc(cr, cx, cy, face, 0, 2 * PI);
  cairo_set_source(cr, glow);
  cairo_fill(cr);
  cairo_pattern_destroy(glow);

  // The red zone from 13000 RPM up.
  cairo_set_line_width(cr, 12);
  cairo_set_source_rgb(cr, 0.85, 0.08, 0.05);
  cairo_arc(cr, cx, cy, face * 0.88, rpm_angle(13000), rpm_angle(16000));
  cairo_stroke(cr);

  // Ticks every 500 RPM, longer at each thousand.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  for (int k = 0; k <= 32; k++) {
    const double a = rpm_angle(k * 500.0), major = k % 2 == 0;
    const double r0 = face * (major ? 0.74 : 0.84), r1 = face * 0.95;
    cairo_set_line_width(cr, major ? 3.5 : 1.8);
    if (k >= 26)
      cairo_set_source_rgb(cr, 1, 0.85, 0.8);
    else
      cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
    cairo_move_to(cr, cx + r0 * cos(a), cy + r0 * sin(a));
    cairo_line_to(cr, cx + r1 * cos(a), cy + r1 * sin(a));
    cairo_stroke(cr);
  }
  // Thousands of RPM, every second one.
  for (int k = 0; k <= 16; k += 2) {
    const double a = rpm_angle(k * 1000.0), r = face * 0.58;
    char label[4];
    snprintf(label, sizeof label, "%d", k);
    text_path_centred(cr, bold(), 21, cx + r * cos(a), cy + r * sin(a), label);
    if (k >= 14)
      cairo_set_source_rgb(cr, 1, 0.25, 0.2);
    else
      cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
    cairo_fill(cr);
  }
  text_path_centred(cr, bold(), 10, cx, cy + face * 0.78, "RPM x1000");
  cairo_set_source_rgb(cr, 0.7, 0.72, 0.75);
  cairo_fill(cr);
  // Glass: a soft highlight over the upper half.
  cairo_pattern_t* glass = cairo_pattern_create_linear(0, cy - face, 0, cy);
  cairo_pattern_add_color_stop_rgba(glass, 0, 1, 1, 1, 0.14);
  cairo_pattern_add_color_stop_rgba(glass, 1, 1, 1, 1, 0);
  cairo_arc(cr, cx, cy, face, PI, 2 * PI);
  cairo_close_path(cr);
  cairo_set_source(cr, glass);
  cairo_fill(cr);
  cairo_pattern_destroy(glass);

  std::vector<uint8_t> px = canvas_pixels(c, 4);
  canvas_free(c);
  return gen_png_rgba(S, S, px.data());
}

// ---- the gear pictures

// Cell g (0 = first gear) at column g mod 3, row g div 3: the dial's hub
// with the gear's number lit in amber. The cells past sixth gear hold the
// hub alone.
std::string shifter_png() {
  const int S = 256;
  canvas c = canvas_new(S, S);
  cairo_t* cr = c.cr;
  const double cell = S / 3.0;
  for (int g = 0; g < 9; g++) {
    const double cx = (g % 3 + 0.5) * cell, cy = (g / 3 + 0.5) * cell, r = cell * 0.42;
    cairo_pattern_t* hub = cairo_pattern_create_radial(cx - r * 0.3, cy - r * 0.3, r * 0.1, cx, cy, r);
    cairo_pattern_add_color_stop_rgb(hub, 0, 0.55, 0.56, 0.6);
    cairo_pattern_add_color_stop_rgb(hub, 1, 0.2, 0.2, 0.22);
    cairo_arc(cr, cx, cy, r, 0, 2 * PI);
    cairo_set_source(cr, hub);
    cairo_fill(cr);
    cairo_pattern_destroy(hub);
    cairo_arc(cr, cx, cy, r * 0.84, 0, 2 * PI);
    cairo_set_source_rgb(cr, 0.04, 0.04, 0.05);
    cairo_fill(cr);
    if (g >= 6) continue;
    char digit[2] = {(char)('1' + g), 0};
    text_path_centred(cr, bold(), r * 1.25, cx, cy, digit);
    cairo_set_source_rgb(cr, 1, 0.69, 0.06);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1.2);
    cairo_set_source_rgba(cr, 1, 0.9, 0.5, 0.6);
    cairo_stroke(cr);
  }
  std::vector<uint8_t> px = canvas_pixels(c, 4);
  canvas_free(c);
  return gen_png_rgba(S, S, px.data());
}

// ---- the pit board

// Rows 48 to 224 are shown (the board's band); the HUD writes its black
// text on the white face from x 50 to the right.
std::string pitboard_png() {
  const int S = 256;
  canvas c = canvas_new(S, S);
  cairo_t* cr = c.cr;
  // Aluminium frame.
  cairo_pattern_t* frame = cairo_pattern_create_linear(0, 50, 0, 222);
  cairo_pattern_add_color_stop_rgb(frame, 0, 0.86, 0.87, 0.89);
  cairo_pattern_add_color_stop_rgb(frame, 0.5, 0.6, 0.62, 0.65);
  cairo_pattern_add_color_stop_rgb(frame, 1, 0.78, 0.79, 0.81);
  rounded_rect(cr, 3, 50, 253, 222, 12);
  cairo_set_source(cr, frame);
  cairo_fill(cr);
  cairo_pattern_destroy(frame);
  // White face.
  cairo_pattern_t* face = cairo_pattern_create_linear(0, 56, 0, 216);
  cairo_pattern_add_color_stop_rgb(face, 0, 0.99, 0.99, 0.97);
  cairo_pattern_add_color_stop_rgb(face, 1, 0.88, 0.88, 0.86);
  rounded_rect(cr, 9, 56, 247, 216, 8);
  cairo_set_source(cr, face);
  cairo_fill(cr);
  cairo_pattern_destroy(face);
  // Card rails under the text lines.
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.12);
  for (double y : {84.5, 119.5, 141.5, 164.5, 187.5}) {
    cairo_move_to(cr, 14, y);
    cairo_line_to(cr, 242, y);
    cairo_stroke(cr);
  }
  // A chequered flag in the free top-left corner.
  const double fx = 16, fy = 60, sq = 6;
  for (int j = 0; j < 4; j++)
    for (int i = 0; i < 10; i++) {
      const double wave = 2 * sin((i + 0.5) * 0.6);
      cairo_rectangle(cr, fx + i * sq, fy + j * sq + wave, sq, sq);
      if ((i + j) % 2)
        cairo_set_source_rgb(cr, 0.08, 0.08, 0.08);
      else
        cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
      cairo_fill(cr);
    }
  // Team stripe along the bottom.
  rounded_rect(cr, 14, 196, 242, 210, 4);
  cairo_pattern_t* stripe = cairo_pattern_create_linear(14, 0, 242, 0);
  cairo_pattern_add_color_stop_rgb(stripe, 0, 0.95, 0.42, 0.05);
  cairo_pattern_add_color_stop_rgb(stripe, 1, 0.85, 0.15, 0.05);
  cairo_set_source(cr, stripe);
  cairo_fill(cr);
  cairo_pattern_destroy(stripe);
  text_path_centred(cr, bold(), 10, 128, 203, "GRAVELRUN RACING");
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
  std::vector<uint8_t> px = canvas_pixels(c, 4);
  canvas_free(c);
  return gen_png_rgba(S, S, px.data());
}

// ---- the title picture

void wheel(cairo_t* cr, double x, double y, double r) {
  cairo_set_line_width(cr, r * 0.28);
  cairo_arc(cr, x, y, r * 0.86, 0, 2 * PI);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 1.2);
  for (int k = 0; k < 12; k++) {
    const double a = k * PI / 6;
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + r * 0.72 * cos(a), y + r * 0.72 * sin(a));
  }
  cairo_stroke(cr);
  cairo_arc(cr, x, y, r * 0.14, 0, 2 * PI);
  cairo_fill(cr);
}

// A rider on his bike in the air, nose up, as a dark silhouette.
void jumping_rider(cairo_t* cr) {
  cairo_save(cr);
  cairo_translate(cr, 312, 268);
  cairo_scale(cr, 0.85, 0.85);
  cairo_rotate(cr, -0.28);
  cairo_set_source_rgb(cr, 0.06, 0.05, 0.06);
  wheel(cr, -62, 30, 30);
  wheel(cr, 66, 30, 31);
  // Swingarm, frame and tank, fork, front fender and seat.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 7);
  cairo_move_to(cr, -62, 30);
  cairo_line_to(cr, -8, 14);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 6);
  cairo_move_to(cr, 66, 30);
  cairo_line_to(cr, 42, -26);
  cairo_stroke(cr);
  cairo_move_to(cr, -70, -10);
  cairo_line_to(cr, -20, -16);
  cairo_line_to(cr, 10, -24);
  cairo_line_to(cr, 40, -30);
  cairo_line_to(cr, 30, -8);
  cairo_line_to(cr, 0, 18);
  cairo_line_to(cr, -26, 14);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_move_to(cr, 50, -18);
  cairo_curve_to(cr, 70, -22, 88, -14, 98, -4);
  cairo_line_to(cr, 60, -10);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_move_to(cr, -98, -22);
  cairo_line_to(cr, -60, -14);
  cairo_line_to(cr, -66, -8);
  cairo_close_path(cr);
  cairo_fill(cr);
  // The rider: legs bent on the pegs, body forward, arms to the bars.
  cairo_set_line_width(cr, 13);
  cairo_move_to(cr, -6, 6);
  cairo_line_to(cr, -36, -22);
  cairo_line_to(cr, -18, -54);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 17);
  cairo_move_to(cr, -18, -54);
  cairo_line_to(cr, 6, -88);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 9);
  cairo_move_to(cr, 4, -82);
  cairo_line_to(cr, 26, -60);
  cairo_line_to(cr, 40, -36);
  cairo_stroke(cr);
  cairo_arc(cr, 16, -108, 14, 0, 2 * PI);
  cairo_fill(cr);
  cairo_move_to(cr, 24, -118);
  cairo_line_to(cr, 44, -112);
  cairo_line_to(cr, 28, -104);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);
}

const int TITLE_SIZE = 512;

// The title's scene: the evening sky, the hills, the jump and its rider.
void title_scene(cairo_t* cr) {
  const int S = TITLE_SIZE;
  // Evening sky over the hills.
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, 360);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.1, 0.2, 0.45);
  cairo_pattern_add_color_stop_rgb(sky, 0.55, 0.55, 0.45, 0.55);
  cairo_pattern_add_color_stop_rgb(sky, 1, 1.0, 0.62, 0.28);
  cairo_rectangle(cr, 0, 0, S, S);
  cairo_set_source(cr, sky);
  cairo_fill(cr);
  cairo_pattern_destroy(sky);
  cairo_pattern_t* sun = cairo_pattern_create_radial(120, 330, 10, 120, 330, 120);
  cairo_pattern_add_color_stop_rgba(sun, 0, 1, 0.95, 0.75, 1);
  cairo_pattern_add_color_stop_rgba(sun, 0.25, 1, 0.85, 0.5, 0.8);
  cairo_pattern_add_color_stop_rgba(sun, 1, 1, 0.7, 0.3, 0);
  cairo_arc(cr, 120, 330, 120, 0, 2 * PI);
  cairo_set_source(cr, sun);
  cairo_fill(cr);
  cairo_pattern_destroy(sun);
  // Far hills, then the near ridge.
  cairo_move_to(cr, 0, 340);
  for (int x = 0; x <= S; x += 8) cairo_line_to(cr, x, 330 - 22 * sin(x * 0.012) - 10 * sin(x * 0.037 + 1));
  cairo_line_to(cr, S, S);
  cairo_line_to(cr, 0, S);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.36, 0.28, 0.34);
  cairo_fill(cr);
  // The dirt: a take-off ramp on the left and the landing on the right.
  cairo_pattern_t* dirt = cairo_pattern_create_linear(0, 340, 0, S);
  cairo_pattern_add_color_stop_rgb(dirt, 0, 0.55, 0.36, 0.2);
  cairo_pattern_add_color_stop_rgb(dirt, 1, 0.25, 0.15, 0.08);
  cairo_move_to(cr, 0, 400);
  cairo_line_to(cr, 60, 396);
  cairo_curve_to(cr, 120, 390, 150, 350, 175, 332);
  cairo_line_to(cr, 190, 340);
  cairo_curve_to(cr, 230, 400, 300, 410, 350, 404);
  cairo_curve_to(cr, 400, 398, 420, 360, 440, 352);
  cairo_curve_to(cr, 470, 352, 490, 380, 512, 384);
  cairo_line_to(cr, S, S);
  cairo_line_to(cr, 0, S);
  cairo_close_path(cr);
  cairo_set_source(cr, dirt);
  cairo_fill(cr);
  cairo_pattern_destroy(dirt);
  // Ruts in the dirt.
  cairo_set_source_rgba(cr, 0.15, 0.08, 0.04, 0.35);
  cairo_set_line_width(cr, 2);
  for (int k = 0; k < 6; k++) {
    cairo_move_to(cr, 0, 430 + k * 14);
    cairo_curve_to(cr, 170, 420 + k * 15, 340, 445 + k * 12, 512, 430 + k * 16);
    cairo_stroke(cr);
  }
  // Roost flying off the lip.
  for (int k = 0; k < 40; k++) {
    const double t = k / 40.0, x = 180 + 60 * t + 14 * sin(k * 7.1), y = 330 - 50 * t + 10 * cos(k * 3.3);
    cairo_arc(cr, x, y, 1.5 + 2.5 * fabs(sin(k * 1.7)), 0, 2 * PI);
    cairo_set_source_rgba(cr, 0.35, 0.22, 0.12, 0.8 - 0.5 * t);
    cairo_fill(cr);
  }
  jumping_rider(cr);
}

// The title's lettering above the scene.
void title_name(cairo_t* cr) {
  const int S = TITLE_SIZE;
  text_path_centred(cr, bold(), 74, S / 2.0, 92, "GRAVELRUN");
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 9);
  cairo_set_source_rgb(cr, 0.08, 0.06, 0.1);
  cairo_stroke_preserve(cr);
  cairo_pattern_t* name = cairo_pattern_create_linear(0, 60, 0, 125);
  cairo_pattern_add_color_stop_rgb(name, 0, 1, 0.86, 0.3);
  cairo_pattern_add_color_stop_rgb(name, 1, 0.95, 0.4, 0.05);
  cairo_set_source(cr, name);
  cairo_fill(cr);
  cairo_pattern_destroy(name);
  text_path_centred(cr, bold(), 22, S / 2.0, 150, "M O T O C R O S S");
  cairo_set_source_rgb(cr, 0.97, 0.95, 0.92);
  cairo_fill(cr);
}

std::string title_ppm() {
  canvas c = canvas_new(TITLE_SIZE, TITLE_SIZE);
  title_scene(c.cr);
  title_name(c.cr);
  std::vector<uint8_t> px = canvas_pixels(c, 3);
  canvas_free(c);
  return gen_ppm(TITLE_SIZE, TITLE_SIZE, px.data());
}

// The desktop icon: the title's rider over the jump, cut square from the
// scene (the lettering would be unreadable at 48 pixels) on a tile with
// rounded corners and a dark rim.
std::string icon_png(int size) {
  canvas c = canvas_new(size, size);
  cairo_t* cr = c.cr;
  const double k = size / 256.0, inset = 6 * k, radius = 44 * k, rim = 5 * k;
  auto tile = [&] {
    const double lo = inset, hi = size - inset;
    cairo_new_path(cr);
    cairo_arc(cr, hi - radius, lo + radius, radius, -PI / 2, 0);
    cairo_arc(cr, hi - radius, hi - radius, radius, 0, PI / 2);
    cairo_arc(cr, lo + radius, hi - radius, radius, PI / 2, PI);
    cairo_arc(cr, lo + radius, lo + radius, radius, PI, 1.5 * PI);
    cairo_close_path(cr);
  };
  // The part of the 512-pixel title the tile shows: the sun, the lip and
  // the whole rider.
  const double crop_x = 100, crop_y = 112, crop_side = 344;
  cairo_save(cr);
  tile();
  cairo_clip(cr);
  cairo_translate(cr, inset, inset);
  cairo_scale(cr, (size - 2 * inset) / crop_side, (size - 2 * inset) / crop_side);
  cairo_translate(cr, -crop_x, -crop_y);
  title_scene(cr);
  cairo_restore(cr);
  tile();
  cairo_set_line_width(cr, rim);
  cairo_set_source_rgb(cr, 0.08, 0.06, 0.1);
  cairo_stroke(cr);
  std::vector<uint8_t> px = canvas_pixels(c, 4);
  canvas_free(c);
  return gen_png_rgba(size, size, px.data());
}

}  // namespace

void gen_hud_images(std::vector<gen_file>& base) {
  base.push_back({"tach.png", tach_png()});
  base.push_back({"shifter.png", shifter_png()});
  base.push_back({"pitboard.png", pitboard_png()});
}

// The title picture is a loose file of the data folder: raw PPM, it would
// push the base archive past the first MiB that its digest covers.
void gen_title_picture(std::vector<gen_file>& loose) { loose.push_back({"title.ppm", title_ppm()}); }

void gen_desktop_icons(std::vector<gen_file>& out) {
  for (int size : {48, 128, 256})
    out.push_back({std::to_string(size) + "x" + std::to_string(size) + "/apps/gravelrun.png", icon_png(size)});
}
