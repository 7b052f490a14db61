// The widget toolkit: page set-up, widget drawing with the theme, and the
// widgets' hit tests and input. Owns the theme, the widget key codes and
// the cursor position the hit tests read.
// Rule: a widget's rectangle is what its last drawing recorded; input
// never computes layout itself, so what is hit is what was shown.
#include "core/ui.h"

#include <GL/gl.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/font.h"
#include "core/shared_state.h"

// Draws widgets in page units and turns key codes and the cursor position into changes of their
// values. A page start pushes a modelview matrix; for menu pages it also sets a pen and a scale
// that follow the same position in window pixels. Each widget's drawing function stores its pixel
// rectangle from that pen, and the input functions later compare the cursor with it. A widget must
// therefore be drawn before the mouse can reach it, pen and matrix must move together, and each
// page start needs its ui_end_page.
const ui_theme ui_colours = {
    {{0.2f, 0.2f, 0.2f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}},  // greyed
    {{0.3f, 0.3f, 0.3f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}},  // plain
    {{0.5f, 0.5f, 0.5f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}},  // normal
    {{0.9f, 0.9f, 0.9f, 0.8f}, {0.0f, 0.0f, 0.0f, 1.0f}},   // selected
    {{0.0f, 1.0f, 0.0f, 0.3f}, {0.9f, 0.9f, 0.9f, 0.8f}},   // highlight
    {{0.0f, 1.0f, 0.0f, 0.8f}, {0.9f, 0.9f, 0.9f, 1.0f}},   // highlight_strong
    {{0.0f, 0.0f, 0.0f, 0.25f}, {0.9f, 0.9f, 0.9f, 1.0f}},  // label
    {{0.0f, 1.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.0f, 0.0f}},   // mark (box only)
};

// Space (32), backspace (8) and delete (127) are compared as plain numbers by the input functions,
// not looked up here.
ui_key_codes ui_keys;

// ---- page set-up

void ui_page_layout(float hw, float hh, int window_w, int window_h, int lines, float x_offset, float y_offset,
                    float* translate, float* page_scale, ui_vec* pen, ui_vec* scale) {
  if (lines < 1) lines = 1;
  // With half extents 1.6 x 0.9, a 1600 x 900 window and 20 lines, unit is 0.09 and the page
  // starts at -1.2. The pen's x is then 0.4 / 0.09 = 4.44 units plus the offset, and at 45 pixels
  // a unit that is 200 pixels, the width of the left bar.
  if (hw / hh > 4.0f / 3.0f) {
    // Wider than 4:3: the page fills the height, bars at the sides.
    float unit = 2.0f * hh / lines;
    translate[0] = -hh * 4.0f / 3.0f;
    translate[1] = hh;
    *page_scale = unit;
    pen->x = x_offset + (hw - hh * 4.0f / 3.0f) / unit;
    pen->y = y_offset;
    scale->x = (float)window_h / lines;
  } else {
    // 4:3 or narrower: the page fills the width, bars above and below.
    float unit = 1.5f * hw / lines;
    // The page is 2 * hw wide and three quarters of that high, so a line is 1.5 * hw / lines. The
    // pen starts lower by the bar above the page, because its y counts from the window's top edge.
    translate[0] = -hw;
    translate[1] = hw * 0.75f;
    *page_scale = unit;
    pen->x = x_offset;
    pen->y = y_offset - (hh - hw * 0.75f) / unit;
    scale->x = (float)window_w / (lines * 4.0f / 3.0f);
  }
  // Negative because pen y grows upwards while cursor pixels grow downwards.
  scale->y = -scale->x;
}

void ui_begin_menu_page(int lines, float x_offset, float y_offset, ui_vec* pen, ui_vec* scale) {
  float translate[2], unit;
  ui_page_layout(view_half_extent[0], view_half_extent[1], window_width, window_height, lines, x_offset, y_offset,
                 translate, &unit, pen, scale);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glTranslatef(translate[0], translate[1], -1.0f);
  glScalef(unit, unit, unit);
  // Comes after the scaling, so the offset counts in page units. ui_page_layout has already added
  // it to the pen; this gives the matrix the same shift.
  glTranslatef(x_offset, y_offset, 0.0f);
}

void ui_begin_page(float lines) {
  // Written as a negation so that a NaN also becomes 1.
  if (!(lines >= 1.0f)) lines = 1.0f;
  float hw = view_half_extent[0], hh = view_half_extent[1];
  float unit = 2.0f * hh / lines;
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  // Puts the origin one line below the top, so a widget drawn at y 0..1 fills the first line. No
  // pen is set up here, so this page start provides nothing for hit tests.
  glTranslatef(-hw, hh - unit, -1.0f);
  glScalef(unit, unit, unit);
}

void ui_end_page() {
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

// Moves the matrix and the pen by the same amount. A bare glTranslatef between widgets would leave
// their recorded rectangles behind at the old place.
void ui_move_pen(ui_vec* pen, const ui_vec* scale, float dx, float dy) {
  (void)scale;
  glTranslatef(dx, dy, 0.0f);
  pen->x += dx;
  pen->y += dy;
}

widget_rect ui_widget_rect(const ui_vec* pen, const ui_vec* scale, float width) {
  widget_rect r;
  r.x0 = (int32_t)(pen->x * scale->x);
  // The widget's upper edge, pen y + 1, gives the smaller pixel value because scale y is negative.
  // Pen (2, -3), scale (45, -45) and width 10 give x 90..540 and y 90..135. The border drawn
  // around a widget is not part of it.
  r.y0 = (int32_t)((pen->y + 1.0f) * scale->y);
  r.x1 = (int32_t)((pen->x + width) * scale->x);
  r.y1 = (int32_t)(pen->y * scale->y);
  return r;
}

// ---- drawing

void ui_fill_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1) {
  // Either corner order fills: the quad must not be culled as a back face.
  GLboolean cull = glIsEnabled(GL_CULL_FACE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(r, g, b, a);
  glBegin(GL_QUADS);
  glVertex3f(x0, y0, 0.0f);
  glVertex3f(x1, y0, 0.0f);
  glVertex3f(x1, y1, 0.0f);
  glVertex3f(x0, y1, 0.0f);
  glEnd();
  // Blending and texturing stay off for whatever is drawn next; only culling gets its former state
  // back.
  glDisable(GL_BLEND);
  if (cull) glEnable(GL_CULL_FACE);
}

static void fill(const float c[4], float x0, float y0, float x1, float y1) { ui_fill_rect(c[0], c[1], c[2], c[3], x0, y0, x1, y1); }

// A frame around the inner area x0..x1, 0..1: the colour over the whole
// outer area and again over the border band, so the border shows darker.
static void draw_frame(const float c[4], float x0, float x1) {
  const float b = ui_border;
  fill(c, x0 - b, -b, x1 + b, 1.0f + b);
  // The top and bottom strips take the corners and the side strips stop at 0 and 1, so no part of
  // the band is painted a third time. With alpha 0.25 the inside is covered by 0.25 and the band
  // by 1 - 0.75 * 0.75 = 0.44.
  fill(c, x0 - b, -b, x1 + b, 0.0f);
  fill(c, x0 - b, 1.0f, x1 + b, 1.0f + b);
  fill(c, x0 - b, 0.0f, x0, 1.0f);
  fill(c, x1, 0.0f, x1 + b, 1.0f);
}

static void draw_text_at(float x, const float c[4], const char* text) {
  glPushMatrix();
  glTranslatef(x, 0.0f, 0.0f);
  font_draw_text(c[0], c[1], c[2], c[3], text);
  glPopMatrix();
}

void ui_draw_text_box(const char* text, const float text_colour[4], const float box_colour[4], float width,
                      float alignment) {
  if (!text) text = "";
  float text_width = font_text_width(text);
  float inner = width > text_width ? width : text_width;
  draw_frame(box_colour, 0.0f, inner);
  // Alignment is the share of the spare room put before the text: 0 left, 0.5 centred, 1 right.
  // The room cannot be negative, as inner is at least the text's width.
  draw_text_at((inner - text_width) * alignment, text_colour, text);
}

void ui_draw_label(widget_label* label, const ui_vec* pen, const ui_vec* scale, float width, float alignment,
                   const float text_colour[4], const float box_colour[4]) {
  label->rect = ui_widget_rect(pen, scale, width);
  ui_draw_text_box(label->text, text_colour, box_colour, width, alignment);
}

void ui_draw_button(widget_button* button, int selected, const ui_vec* pen, const ui_vec* scale, float width,
                    float alignment) {
  button->rect = ui_widget_rect(pen, scale, width);
  const ui_colour_pair& c = selected ? ui_colours.selected : ui_colours.normal;
  ui_draw_text_box(button->label, c.text, c.box, width, alignment);
}

void ui_draw_button_flags(widget_button* button, int selected, const ui_vec* pen, const ui_vec* scale, float width,
                          float alignment, int flags) {
  button->rect = ui_widget_rect(pen, scale, width);
  // Selection wins over the greyed flag. A greyed button still records its rectangle and
  // ui_button_pressed knows no flags, so ignoring its presses is up to the caller.
  const ui_colour_pair& c = selected ? ui_colours.selected : ((flags & 1) ? ui_colours.greyed : ui_colours.plain);
  ui_draw_text_box(button->label, c.text, c.box, width, alignment);
}

static const char* choice_text(const widget_choice* choice) {
  // An index outside the options shows as an empty box instead of reading past the array.
  if (!choice->options || choice->current < 0 || choice->current >= choice->option_count) return "";
  const char* text = choice->options[choice->current];
  return text ? text : "";
}

void ui_draw_choice(widget_choice* choice, int selected, const ui_vec* pen, const ui_vec* scale, float width,
                    float alignment, float split) {
  choice->rect = ui_widget_rect(pen, scale, width);
  // The label's inner area stops one border before the split and the value's starts one border
  // after it, so the two frames meet exactly at the split.
  ui_draw_text_box(choice->label, ui_colours.label.text, ui_colours.label.box, width * split - ui_border, alignment);
  const ui_colour_pair& c = selected ? ui_colours.selected : ui_colours.normal;
  glPushMatrix();
  glTranslatef(width * split + ui_border, 0.0f, 0.0f);
  ui_draw_text_box(choice_text(choice), c.text, c.box, width * (1.0f - split) - ui_border, alignment);
  glPopMatrix();
}

// The filled part of a slider's track, 0..1; 0 for an empty range.
static float slider_fraction(const widget_slider* s) {
  double range = s->maximum - s->minimum;
  // The negated test also catches a NaN range, and a value that is not finite draws an empty
  // track. For 0..200 a value of 50 gives 0.25.
  if (!(range > 0.0) || !std::isfinite(s->value)) return 0.0f;
  double f = (s->value - s->minimum) / range;
  return (float)(f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f));
}

void ui_draw_slider(widget_slider* slider, int selected, const ui_vec* pen, const ui_vec* scale, float width,
                    float alignment, float split) {
  slider->rect = ui_widget_rect(pen, scale, width);
  const ui_colour_pair& c = selected ? ui_colours.selected : ui_colours.normal;
  char text[64];
  // Measures the maximum, or 1000.00 if that is larger, so the value box keeps its width while the
  // value changes.
  snprintf(text, sizeof text, "%.2f", slider->maximum > 1000.0 ? slider->maximum : 1000.0);
  float room = font_text_width(text);
  snprintf(text, sizeof text, "%.2f", slider->value);
  float f = slider_fraction(slider);
  float L = width * split;
  // From the left come the label, the value box of width room, and the track from L + ui_border
  // on. The three borders taken off are the label's right one and both of the value box.
  ui_draw_text_box(slider->label, ui_colours.label.text, ui_colours.label.box, L - room - 3.0f * ui_border, alignment);
  glPushMatrix();
  glTranslatef(L - room - ui_border, 0.0f, 0.0f);
  ui_draw_text_box(text, ui_colours.label.text, ui_colours.label.box, room, 1.0f);
  glPopMatrix();
  float X = L + ui_border;
  // ui_slider_input turns the cursor back into a value with these two ends, so they must match the
  // track drawn below.
  slider->track_x0 = (int32_t)((pen->x + X) * scale->x);
  slider->track_x1 = (int32_t)((pen->x + width) * scale->x);
  draw_frame(c.box, X, width);
  fill(c.text, X, 0.0f, X + (width - X) * f, 1.0f);
}

void ui_draw_text_entry(widget_text_entry* entry, int focused, const ui_vec* pen, const ui_vec* scale, float width,
                        float alignment, float split) {
  entry->rect = ui_widget_rect(pen, scale, width);
  ui_draw_text_box(entry->label, ui_colours.label.text, ui_colours.label.box, width * split - ui_border, alignment);
  const ui_colour_pair& c = focused ? ui_colours.selected : ui_colours.normal;
  const char* text = entry->text ? entry->text : "";
  glPushMatrix();
  glTranslatef(width * split + ui_border, 0.0f, 0.0f);
  // Drawn without ui_draw_text_box so that the box keeps its width however long the text is, and
  // the caret block can go between box and text.
  draw_frame(c.box, 0.0f, width * (1.0f - split) - ui_border);
  if (focused) {
    int length = (int)strlen(text);
    int caret = entry->caret < 0 ? 0 : (entry->caret > length ? length : entry->caret);
    char before[1024];
    snprintf(before, sizeof before, "%.*s", caret, text);
    // At the end of the text the caret is as wide as a blank.
    char at[2] = {caret < length ? text[caret] : ' ', 0};
    float x = font_text_width(before);
    ui_fill_rect(0.5f, 0.5f, 0.5f, 1.0f, x, 0.0f, x + font_text_width(at), 1.0f);
  }
  draw_text_at(0.0f, c.text, text);
  glPopMatrix();
}

// Otherwise only drawing changes a rectangle, so a widget no longer shown keeps its last one until
// this is called.
void ui_clear_rect(widget_rect* rect) { *rect = widget_rect UI_NO_RECT; }

// ---- hit tests and input

int ui_mouse_in_rect(const widget_rect* r) {
  // All four comparisons are strict, so an empty or reversed rectangle contains no point.
  return r->x0 < cursor_x && cursor_x < r->x1 && r->y0 < cursor_y && cursor_y < r->y1;
}

int ui_rect_under_mouse(const widget_rect* const* list) {
  if (!list) return -1;
  // The list ends with a null pointer; where rectangles overlap, the earliest entry wins.
  for (int i = 0; list[i]; i++)
    if (ui_mouse_in_rect(list[i])) return i;
  return -1;
}

// A bound code; unbound keys are 0 and match nothing.
static int is_key(int key, int bound) { return bound != 0 && key == bound; }
static int is_accept(int key) { return is_key(key, ui_keys.enter) || is_key(key, ui_keys.keypad_enter) || key == 32; }

int ui_button_pressed(const widget_button* button, int key) {
  // An accept key presses whichever button is passed, wherever the cursor is, so the caller must
  // pass the one that has the focus.
  if (is_accept(key)) return 1;
  return is_key(key, ui_keys.mouse) && ui_mouse_in_rect(&button->rect);
}

int ui_choice_input(widget_choice* choice, int key) {
  int next = choice->current;
  if (is_accept(key) || is_key(key, ui_keys.right) || (is_key(key, ui_keys.mouse) && ui_mouse_in_rect(&choice->rect)))
    next = choice->current + 1;
  else if (is_key(key, ui_keys.left))
    next = choice->current - 1;
  else
    return choice->current;
  // A choice without options has nothing to step to.
  if (choice->option_count <= 0) return choice->current;
  // The stored index wraps but the returned one does not. With 3 options, a step right from 2
  // stores 0 and returns 3, and a step left from 0 stores 2 and returns -1. Use choice->current,
  // not the result, as an index.
  if (next < 0) choice->current = choice->option_count - 1;
  else if (next >= choice->option_count) choice->current = 0;
  else choice->current = next;
  return next;
}

double ui_slider_limit(const widget_slider* slider, double value) {
  // Values pass through float, so what is stored has float precision even though the field is
  // wider.
  float v = (float)value, lo = (float)slider->minimum, hi = (float)slider->maximum;
  if (!(v >= lo)) v = lo;  // also a NaN
  if (v > hi) v = hi;
  return v;
}

int ui_slider_input(widget_slider* s, int key) {
  double v;
  if (is_key(key, ui_keys.left)) {
    v = s->value - s->step;
  } else if (is_key(key, ui_keys.right)) {
    v = s->value + s->step;
  } else if (is_key(key, ui_keys.mouse) || key == UI_DRAG_CODE) {
    // The rectangle also covers the label, hence the extra test against the track. A cursor up to
    // 15 pixels left of it still counts, and ui_slider_limit turns that into the minimum.
    if (!ui_mouse_in_rect(&s->rect) || cursor_x < s->track_x0 - 15 || cursor_x > s->track_x1 + 15) return 0;
    int span = s->track_x1 - s->track_x0;
    if (span <= 0) return 0;  // a track of no width was not drawn
    double along = (double)(cursor_x - s->track_x0) / span * (s->maximum - s->minimum);
    // Steps count from the minimum, not from zero. With range 0..10, step 2.5, track 100..300 and
    // the cursor at 180, along is 4, floor(1.6 + 0.5) is 2 and the value becomes 5. A step of 0 or
    // less means no snapping.
    v = s->step > 0.0 ? s->minimum + s->step * floor(along / s->step + 0.5) : s->minimum + along;
  } else {
    return 0;
  }
  s->value = ui_slider_limit(s, v);
  // Tells that the key was used, even when the limit left the value as it was.
  return 1;
}

void ui_entry_input(widget_text_entry* e, int key) {
  if (!e->text || e->max_length < 0) return;
  int length = (int)strlen(e->text);
  // The text may have changed since the last key, so the caret is brought into range before it
  // serves as an offset.
  if (e->caret < 0) e->caret = 0;
  if (e->caret > length) e->caret = length;
  if (is_key(key, ui_keys.left)) {
    if (e->caret > 0) e->caret--;
    return;
  }
  if (is_key(key, ui_keys.right)) {
    if (e->caret < length) e->caret++;
    return;
  }
  if (key == 8) {
    if (e->caret > 0) {
      e->caret--;
      // The count includes the terminator. For "abc" with the caret going from 2 to 1, the 2 bytes
      // "c" and zero move down and leave "ac".
      memmove(e->text + e->caret, e->text + e->caret + 1, length - e->caret);
    }
    return;
  }
  if (key == 127) {
    if (e->caret < length) memmove(e->text + e->caret, e->text + e->caret + 1, length - e->caret);
    return;
  }
  // isprint in the "C" locale: the game never sets another.
  if (key < 0 || key > 255 || !isprint(key) || e->caret >= e->max_length) return;
  if (e->insert_mode == 1) {
    // With max_length 4, typing X at caret 1 of "abcd" keeps 3 characters, moves "bc" up and gives
    // "aXbc". The terminator can land at index max_length, so the buffer needs max_length + 1
    // bytes.
    int kept = length < e->max_length ? length : e->max_length - 1;  // the last one falls off when full
    memmove(e->text + e->caret + 1, e->text + e->caret, kept - e->caret);
    e->text[kept + 1] = 0;
  } else if (e->caret == length) {
    // Overwriting at the end extends the text: it must stay terminated.
    e->text[length + 1] = 0;
  }
  e->text[e->caret] = (char)key;
  e->caret++;
}

int ui_choice_select(widget_choice* choice, const char* text) {
  if (!text || !choice->options) return 0;
  // The match is exact, including case, and the first one wins. Without a match the current option
  // stays.
  for (int i = 0; i < choice->option_count; i++)
    if (choice->options[i] && strcmp(choice->options[i], text) == 0) {
      choice->current = i;
      return 1;
    }
  return 0;
}

int ui_slider_set_text(widget_slider* slider, const char* text) {
  float v;
  // Text after the number is ignored, so "12abc" sets 12.
  if (!text || sscanf(text, "%f", &v) != 1) return 0;
  // "nan" reads as a number and is none; an infinity (also a value past
  // the float range, such as 1e40) is limited to the range like any other.
  if (std::isnan(v)) return 0;
  slider->value = ui_slider_limit(slider, v);
  return 1;
}

int ui_entry_set_text(widget_text_entry* entry, const char* text) {
  if (!entry->text || entry->max_length < 0) return 0;
  // Cuts the text to max_length characters, and a null text empties the entry. The text must not
  // lie inside entry->text, since snprintf may not copy between overlapping buffers.
  snprintf(entry->text, (size_t)entry->max_length + 1, "%s", text ? text : "");
  int length = (int)strlen(entry->text);
  // The caret is only pulled back to a shorter text's end, not moved along to a longer one's.
  if (entry->caret > length) entry->caret = length;
  return 1;
}
