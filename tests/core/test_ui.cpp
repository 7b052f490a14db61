// The widget toolkit's page layout, hit tests and input editing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/ui.h"
#include "game/frame_loop.h"
#include "game/scene.h"
#include "gl_test_context.h"

namespace {

const int LEFT = 0x114B, RIGHT = 0x114D, ENTER = 0x101C, KEYPAD_ENTER = 0x111C, MOUSE = 0x2000;

// Known key codes and the cursor at a place; both put back afterwards.
class Widgets : public ::testing::Test {
 protected:
  ui_key_codes saved_keys;
  int saved_x, saved_y;
  void SetUp() override {
    saved_keys = ui_keys;
    saved_x = cursor_x;
    saved_y = cursor_y;
    ui_keys = ui_key_codes{LEFT, RIGHT, ENTER, KEYPAD_ENTER, MOUSE};
  }
  void TearDown() override {
    ui_keys = saved_keys;
    cursor_x = saved_x;
    cursor_y = saved_y;
  }
  void mouse(int x, int y) {
    cursor_x = x;
    cursor_y = y;
  }
};

}  // namespace

TEST(UiPage, FourThreePageInWideNarrowAndExactWindows) {
  struct row {
    const char* name;
    float hw, hh;
    int w, h;
    float tx, ty, unit, pen_x, pen_y, scale;
  } rows[] = {
      // 16:9: full height, bars at the sides of (1280 - 960) / 2 pixels.
      {"16:9", 16.0f / 9.0f, 1.0f, 1280, 720, -4.0f / 3.0f, 1.0f, 2.0f / 32, 7.1111111f, -1.0f, 22.5f},
      // 5:4: full width, bars above and below of (1024 - 960) / 2 pixels.
      {"5:4", 1.0f, 0.8f, 1280, 1024, -1.0f, 0.75f, 1.5f / 32, 0.0f, -1.0f - 1.0666667f, 30.0f},
      // Exactly 4:3 takes the full-width branch with no bars.
      {"4:3", 1.0f, 0.75f, 640, 480, -1.0f, 0.75f, 1.5f / 32, 0.0f, -1.0f, 15.0f},
  };
  for (const row& r : rows) {
    float t[2], unit;
    ui_vec pen, scale;
    ui_page_layout(r.hw, r.hh, r.w, r.h, 32, 0.0f, -1.0f, t, &unit, &pen, &scale);
    EXPECT_NEAR(r.tx, t[0], 1e-5) << r.name;
    EXPECT_NEAR(r.ty, t[1], 1e-5) << r.name;
    EXPECT_NEAR(r.unit, unit, 1e-6) << r.name;
    EXPECT_NEAR(r.pen_x, pen.x, 1e-4) << r.name;
    EXPECT_NEAR(r.pen_y, pen.y, 1e-4) << r.name;
    EXPECT_NEAR(r.scale, scale.x, 1e-4) << r.name;
    EXPECT_EQ(-scale.x, scale.y) << r.name;
  }
  // The bar's width in pixels is the pen's start times the scale.
  float t[2], unit;
  ui_vec pen, scale;
  ui_page_layout(16.0f / 9.0f, 1.0f, 1280, 720, 32, 0.0f, 0.0f, t, &unit, &pen, &scale);
  EXPECT_NEAR(160.0f, pen.x * scale.x, 1e-3);
  ui_page_layout(1.0f, 0.8f, 1280, 1024, 32, 0.0f, 0.0f, t, &unit, &pen, &scale);
  EXPECT_NEAR(32.0f, pen.y * scale.y, 1e-3);
}

TEST(UiPage, WidgetRectanglesTruncateAndCoverOneRow) {
  ui_vec pen{2.5f, -3.0f}, scale{15.0f, -15.0f};
  widget_rect r = ui_widget_rect(&pen, &scale, 15.0f);
  EXPECT_EQ(37, r.x0);   // 37.5
  EXPECT_EQ(30, r.y0);   // row top: (-3 + 1) x -15
  EXPECT_EQ(262, r.x1);  // 262.5
  EXPECT_EQ(45, r.y1);
}

TEST_F(Widgets, HitTestsAreStrictAndSkipEmptyRectangles) {
  widget_rect a{10, 10, 20, 20}, none UI_NO_RECT, b{0, 0, 100, 100};
  struct row {
    int x, y, in_a;
  } rows[] = {{15, 15, 1}, {10, 15, 0}, {20, 15, 0}, {15, 10, 0}, {15, 20, 0}, {11, 19, 1}};
  for (const row& r : rows) {
    mouse(r.x, r.y);
    EXPECT_EQ(r.in_a, ui_mouse_in_rect(&a)) << r.x << "," << r.y;
  }
  const widget_rect* list[] = {&none, &a, &b, nullptr};
  mouse(15, 15);
  EXPECT_EQ(1, ui_rect_under_mouse(list));
  mouse(50, 50);
  EXPECT_EQ(2, ui_rect_under_mouse(list));
  // A -1 rectangle is never hit, even with the cursor at -1 beside it.
  const widget_rect* only_none[] = {&none, nullptr};
  mouse(-1, -1);
  EXPECT_EQ(-1, ui_rect_under_mouse(only_none));
  const widget_rect* empty[] = {nullptr};
  EXPECT_EQ(-1, ui_rect_under_mouse(empty));
  EXPECT_EQ(-1, ui_rect_under_mouse(nullptr));
}

TEST_F(Widgets, ButtonsTakeAcceptKeysAnywhereAndClicksInside) {
  widget_button b{"Go", {10, 10, 50, 30}};
  mouse(500, 500);
  EXPECT_EQ(1, ui_button_pressed(&b, 32));
  EXPECT_EQ(1, ui_button_pressed(&b, ENTER));
  EXPECT_EQ(1, ui_button_pressed(&b, KEYPAD_ENTER));
  EXPECT_EQ(0, ui_button_pressed(&b, MOUSE));
  EXPECT_EQ(0, ui_button_pressed(&b, 13));  // the typed character of Enter
  mouse(20, 20);
  EXPECT_EQ(1, ui_button_pressed(&b, MOUSE));
  // An unbound key (code 0) matches nothing.
  ui_keys.enter = 0;
  EXPECT_EQ(0, ui_button_pressed(&b, 0));
}

TEST_F(Widgets, ChoicesStepAndWrapReturningTheIndexBeforeWrapping) {
  static const char* const three[] = {"a", "b", "c"};
  widget_choice c{"C", three, 3, 2, {0, 0, 10, 10}};
  EXPECT_EQ(3, ui_choice_input(&c, RIGHT));
  EXPECT_EQ(0, c.current);
  EXPECT_EQ(-1, ui_choice_input(&c, LEFT));
  EXPECT_EQ(2, c.current);
  EXPECT_EQ(3, ui_choice_input(&c, 32));
  EXPECT_EQ(1, ui_choice_input(&c, ENTER));
  EXPECT_EQ(1, c.current);
  EXPECT_EQ(1, ui_choice_input(&c, 'x'));  // other keys: the current index
  mouse(50, 50);
  EXPECT_EQ(1, ui_choice_input(&c, MOUSE));  // a click outside does nothing
  mouse(5, 5);
  EXPECT_EQ(2, ui_choice_input(&c, MOUSE));
  // No options: nothing to step to and nothing divided.
  widget_choice empty{"E", nullptr, 0, 0, UI_NO_RECT};
  EXPECT_EQ(0, ui_choice_input(&empty, RIGHT));
  EXPECT_EQ(0, ui_choice_input(&empty, LEFT));
  EXPECT_EQ(0, empty.current);

  EXPECT_EQ(1, ui_choice_select(&c, "a"));
  EXPECT_EQ(0, c.current);
  EXPECT_EQ(0, ui_choice_select(&c, "A"));  // exact text only
  EXPECT_EQ(0, c.current);
  EXPECT_EQ(0, ui_choice_select(&empty, "a"));
}

TEST_F(Widgets, SliderClicksKeysAndItsEdges) {
  widget_slider s{"S", 50, 5, 0, 100, {0, 100, 400, 120}, 100, 400};
  struct row {
    const char* name;
    int x, key;
    double want;
  } rows[] = {
      {"a third of the way", 200, MOUSE, 35},
      {"dragged near the end", 399, UI_DRAG_CODE, 100},
      {"10 px left of the track", 90, MOUSE, 0},
      {"20 px left does nothing", 80, MOUSE, 0},
      {"right steps", 0, RIGHT, 5},
      {"left clamps at the minimum", 0, LEFT, 0},
      {"other keys do nothing", 250, 'a', 0},
  };
  for (const row& r : rows) {
    if (r.key == MOUSE || r.key == UI_DRAG_CODE || r.key == 'a') mouse(r.x, 110);
    ui_slider_input(&s, r.key);
    EXPECT_EQ(r.want, s.value) << r.name;
  }
  // Outside the rectangle vertically: no change.
  s.value = 50;
  mouse(200, 130);
  EXPECT_EQ(0, ui_slider_input(&s, MOUSE));
  EXPECT_EQ(50, s.value);

  // Values are kept at single precision.
  widget_slider fine{"F", 0.33, 0.01, 0.33, 0.5, UI_NO_RECT, -1, -1};
  ui_slider_input(&fine, RIGHT);
  EXPECT_EQ((double)(float)0.34, fine.value);

  // A track of no width, a step of 0 and an empty range divide by nothing.
  mouse(200, 110);
  widget_slider flat{"Z", 7, 1, 0, 10, {0, 100, 400, 120}, 200, 200};
  EXPECT_EQ(0, ui_slider_input(&flat, MOUSE));
  EXPECT_EQ(7, flat.value);
  widget_slider no_step{"N", 0, 0, 0, 100, {0, 100, 400, 120}, 100, 400};
  ui_slider_input(&no_step, MOUSE);
  EXPECT_NEAR(100.0 / 3.0, no_step.value, 1e-4);
  widget_slider no_range{"R", 3, 1, 3, 3, {0, 100, 400, 120}, 100, 400};
  ui_slider_input(&no_range, MOUSE);
  EXPECT_EQ(3, no_range.value);
}

TEST(UiText, SliderFromTextClampsAndRefusesNonNumbers) {
  widget_slider laps{"Laps", 5, 1, 0, 50, UI_NO_RECT, -1, -1};
  struct row {
    const char* text;
    int ok;
    double want;
  } rows[] = {
      {"70", 1, 50}, {"2.4", 1, (double)2.4f}, {"-3", 1, 0}, {"12abc", 1, 12},
      {"abc", 0, 12}, {"", 0, 12}, {"nan", 0, 12}, {"inf", 1, 50}, {"-inf", 1, 0}, {"1e40", 1, 50}, {"-1e40", 1, 0},
  };
  for (const row& r : rows) {
    EXPECT_EQ(r.ok, ui_slider_set_text(&laps, r.text) != 0) << r.text;
    EXPECT_EQ(r.want, laps.value) << r.text;
  }
}

TEST_F(Widgets, TextEntryEditing) {
  char buffer[6];
  widget_text_entry e{"E", 5, buffer, 0, 1, UI_NO_RECT};
  struct row {
    const char* name;
    const char* start;
    int caret, insert, key;
    const char* want;
    int want_caret;
  } rows[] = {
      {"insert in the middle", "abd", 2, 1, 'c', "abcd", 3},
      {"insert at 0 of a full entry drops the last", "abcde", 0, 1, 'x', "xabcd", 1},
      {"typing at the end of a full entry", "abcde", 5, 1, 'x', "abcde", 5},
      {"overwrite in the middle", "abc", 1, 0, 'x', "axc", 2},
      {"overwrite at the end stays terminated", "ab", 2, 0, 'c', "abc", 3},
      {"backspace", "abc", 2, 1, 8, "ac", 1},
      {"backspace at 0", "abc", 0, 1, 8, "abc", 0},
      {"delete", "abc", 1, 1, 127, "ac", 1},
      {"delete at the end", "abc", 3, 1, 127, "abc", 3},
      {"left", "abc", 1, 1, LEFT, "abc", 0},
      {"left at 0", "abc", 0, 1, LEFT, "abc", 0},
      {"right at the end", "abc", 3, 1, RIGHT, "abc", 3},
      {"a control character", "abc", 1, 1, 9, "abc", 1},
      {"a byte above 126", "abc", 1, 1, 200, "abc", 1},
      {"a code above 255", "abc", 1, 1, 0x2001, "abc", 1},
      {"space is printable", "ab", 1, 1, ' ', "a b", 2},
  };
  for (const row& r : rows) {
    memset(buffer, 'Z', sizeof buffer);
    strcpy(buffer, r.start);
    e.caret = r.caret;
    e.insert_mode = r.insert;
    ui_entry_input(&e, r.key);
    EXPECT_STREQ(r.want, buffer) << r.name;
    EXPECT_EQ(r.want_caret, e.caret) << r.name;
  }
  // Overwriting at the end of text over stale bytes keeps the terminator.
  memset(buffer, 'Z', sizeof buffer);
  buffer[0] = 0;
  e.caret = 0;
  e.insert_mode = 0;
  for (char c : std::string("hey")) ui_entry_input(&e, c);
  EXPECT_STREQ("hey", buffer);

  EXPECT_EQ(1, ui_entry_set_text(&e, "too long text"));
  EXPECT_STREQ("too l", buffer);
  e.caret = 5;
  ui_entry_set_text(&e, "ab");
  EXPECT_EQ(2, e.caret);
}

namespace {

// Red channel of a pixel in window coordinates (y down).
int red_at(int x, int y) {
  unsigned char rgb[3];
  gl_test::read_pixel(x, 479 - y, rgb);
  return rgb[0];
}

// A selected button and a slider on black, 15 pixels per page unit: the
// pixels show the theme's colours where the recorded rectangles say.
int draw_widgets() {
  if (!gl_test::open_context(640, 480)) return 1;
  window_width = 640;
  window_height = 480;
  scene_set_projection(640, 480);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ui_vec pen, scale;
  ui_begin_menu_page(32, 0.0f, 0.0f, &pen, &scale);
  ui_move_pen(&pen, &scale, 2.0f, -3.0f);
  widget_button button{"", UI_NO_RECT};
  ui_draw_button(&button, 1, &pen, &scale, 15.0f, 0.0f);
  ui_move_pen(&pen, &scale, 0.0f, -3.0f);
  widget_slider slider{"", 25, 1, 0, 100, UI_NO_RECT, -1, -1};
  ui_draw_slider(&slider, 0, &pen, &scale, 40.0f, 0.0f, 0.5f);
  ui_end_page();
  if (button.rect.x0 != 30 || button.rect.y0 != 30 || button.rect.x1 != 255 || button.rect.y1 != 45) return 2;
  // Selected: 0.9 at alpha 0.8 inside; the border gets the colour twice.
  if (std::abs(red_at(100, 37) - 184) > 2) return 3;
  if (std::abs(red_at(100, 29) - 220) > 2) return 4;
  if (red_at(100, 50) != 0) return 5;
  // The track's fill starts at the recorded track start and covers a
  // quarter of it; the frame alone (0.5 at alpha 0.25) shows beyond.
  int x0 = slider.track_x0, x1 = slider.track_x1, y = (slider.rect.y0 + slider.rect.y1) / 2;
  if (x1 - x0 < 200) return 6;
  if (std::abs(red_at(x0 + 3, y) - 190) > 3) return 7;
  if (std::abs(red_at(x0 + (x1 - x0) / 4 - 3, y) - 190) > 3) return 8;
  if (std::abs(red_at(x0 + (x1 - x0) / 4 + 3, y) - 32) > 2) return 9;
  if (std::abs(red_at(x1 - 3, y) - 32) > 2) return 10;
  if (glGetError() != GL_NO_ERROR) return 11;
  return 0;
}

}  // namespace

TEST(UiDraw, ThemeColoursFillWhatTheRectanglesRecord) { GL_TEST_IN_CHILD(draw_widgets); }
