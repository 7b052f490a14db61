// The widget toolkit of the menus and the editor panel: labels, buttons,
// choices, sliders, text entries and key bindings, the page set-up, the
// colour theme, and the hit tests and input of the widgets.
// The records are static and are the stored settings themselves; drawing a
// widget records its rectangle in window pixels, and input tests the mouse
// against what the last drawing recorded.
#pragma once
#include <cstdint>

struct norl_axis;

// Window pixels, y growing downward; all -1 is no hit area.
struct widget_rect {
  int32_t x0, y0, x1, y1;
};
#define UI_NO_RECT {-1, -1, -1, -1}

struct widget_label {
  const char* text;
  widget_rect rect;
};

struct widget_button {
  const char* label;
  widget_rect rect;
};

struct widget_choice {
  const char* label;
  const char* const* options;
  int32_t option_count;
  int32_t current;  // the stored setting
  widget_rect rect;
};

struct widget_slider {
  const char* label;
  double value, step, minimum, maximum;  // the value is the stored setting
  widget_rect rect;
  int32_t track_x0, track_x1;  // pixel x of the track, recorded when drawn
};

struct widget_text_entry {
  const char* label;
  int32_t max_length;
  char* text;  // max_length + 1 bytes, owned by the record's definer
  int32_t caret;
  int32_t insert_mode;  // 1 insert, else overwrite
  widget_rect rect;
};

// A control bound to a key (key name and code) or to an analog axis (axis
// name, the opened axis and the range of raw values that maps onto 0..1).
// Names are pooled strings.
struct widget_key_binding {
  const char* label;
  const char* key_name;
  int key_code;
  const char* axis_name;
  norl_axis* axis;
  float axis_min, axis_max;
  widget_rect rect;
};

// A page position or a pixel scale, in page units.
struct ui_vec {
  float x, y;
};

constexpr float ui_border = 0.125f;

struct ui_colour_pair {
  float box[4];
  float text[4];
};
struct ui_theme {
  ui_colour_pair greyed, plain, normal, selected, highlight, highlight_strong, label, mark;
};
extern const ui_theme ui_colours;

enum { UI_DRAG_CODE = 16 };

// The codes the widgets compare input with, bound at start-up.
struct ui_key_codes {
  int left, right, enter, keypad_enter, mouse;
};
extern ui_key_codes ui_keys;

// Page set-up. The menu page is 4:3 and `lines` units high inside the
// window; pen gets the start position and scale the pixels per page unit.
void ui_page_layout(float hw, float hh, int window_w, int window_h, int lines, float x_offset, float y_offset,
                    float* translate, float* page_scale, ui_vec* pen, ui_vec* scale);
void ui_begin_menu_page(int lines, float x_offset, float y_offset, ui_vec* pen, ui_vec* scale);
void ui_begin_page(float lines);
void ui_end_page();
void ui_move_pen(ui_vec* pen, const ui_vec* scale, float dx, float dy);

// The rectangle of a widget drawn at pen with that width.
widget_rect ui_widget_rect(const ui_vec* pen, const ui_vec* scale, float width);

// Drawing.
void ui_fill_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1);
void ui_draw_text_box(const char* text, const float text_colour[4], const float box_colour[4], float width,
                      float alignment);
void ui_draw_label(widget_label* label, const ui_vec* pen, const ui_vec* scale, float width, float alignment,
                   const float text_colour[4], const float box_colour[4]);
void ui_draw_button(widget_button* button, int selected, const ui_vec* pen, const ui_vec* scale, float width,
                    float alignment);
void ui_draw_button_flags(widget_button* button, int selected, const ui_vec* pen, const ui_vec* scale, float width,
                          float alignment, int flags);
void ui_draw_choice(widget_choice* choice, int selected, const ui_vec* pen, const ui_vec* scale, float width,
                    float alignment, float split);
void ui_draw_slider(widget_slider* slider, int selected, const ui_vec* pen, const ui_vec* scale, float width,
                    float alignment, float split);
void ui_draw_text_entry(widget_text_entry* entry, int focused, const ui_vec* pen, const ui_vec* scale, float width,
                        float alignment, float split);
void ui_clear_rect(widget_rect* rect);

// Hit tests and input.
int ui_mouse_in_rect(const widget_rect* rect);
int ui_rect_under_mouse(const widget_rect* const* list);
int ui_button_pressed(const widget_button* button, int key);
int ui_choice_input(widget_choice* choice, int key);
int ui_slider_input(widget_slider* slider, int key);
void ui_entry_input(widget_text_entry* entry, int key);
int ui_choice_select(widget_choice* choice, const char* text);
int ui_slider_set_text(widget_slider* slider, const char* text);
int ui_entry_set_text(widget_text_entry* entry, const char* text);
// A value limited to the slider's range at single precision; a NaN gives
// the minimum.
double ui_slider_limit(const widget_slider* slider, double value);
