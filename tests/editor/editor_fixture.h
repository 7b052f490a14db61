// The editor on a small in-memory field: a 512 x 512 window over a
// 256-ft field at Zoom 0 (half a foot per pixel), the mouse placed by
// ground point, strokes as presses, ticks and releases. The panel, the
// keys and the window globals are put back afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "editor/editor.h"
#include "editor/editor_session.h"
#include "editor/editor_state.h"
#include "game/frame_loop.h"
#include "game/menu.h"
#include "platform/norl.h"
#include "../track/terrain_fixture.h"
#include "../track/track_fixture.h"

namespace editor_test {

const int LEFT = NORL_MOUSE_LEFT, RIGHT = NORL_MOUSE_RIGHT;

class EditorField : public ::testing::Test {
 protected:
  terrain* t = nullptr;
  editor_panel_record saved_panel;
  menu_key_codes saved_keys;
  ui_key_codes saved_ui;
  int saved_w = 0, saved_h = 0, saved_cx = 0, saved_cy = 0;
  const char* saved_track = nullptr;

  void SetUp() override {
    saved_panel = editor_panel;
    saved_keys = menu_keys;
    saved_ui = ui_keys;
    saved_w = window_width;
    saved_h = window_height;
    saved_cx = cursor_x;
    saved_cy = cursor_y;
    saved_track = current_track;
    current_track = nullptr;
    menu_keys = menu_key_codes{};
    menu_keys.cursor_left = LEFT;
    menu_keys.cursor_right = RIGHT;
    menu_keys.left = 0x114B;
    menu_keys.right = 0x114D;
    menu_keys.up = 0x1148;
    menu_keys.down = 0x1150;
    menu_bind_widget_keys();
    window_width = window_height = 512;
    editor_panel.zoom.value = 0;
    for (int k = 0; editor_panel_rects[k]; k++) *(widget_rect*)editor_panel_rects[k] = widget_rect UI_NO_RECT;
  }
  void TearDown() override {
    editor_end();
    if (t) terrain_test::delete_terrain(t);
    editor_panel = saved_panel;
    menu_keys = saved_keys;
    ui_keys = saved_ui;
    window_width = saved_w;
    window_height = saved_h;
    cursor_x = saved_cx;
    cursor_y = saved_cy;
    current_track = saved_track;
  }

  // n = 6 gives 129 x 129 vertices 2 ft apart.
  void begin(const std::function<float(int, int)>& fn, int n = 6) {
    t = terrain_test::make_field(n, 2.0f, fn);
    // One ground everywhere, as a loaded track has a tile map.
    const size_t tiles = (size_t)1 << (2 * n);
    t->tile_map = (uint8_t*)mem_alloc(tiles);
    memset(t->tile_map, 0, tiles);
    t->tile_type_count = 1;
    editor_begin(nullptr, t);
  }
  float h(int i, int j) const { return terrain_test::H(t, i, j); }
  // The mouse over ground point (x, z) (the view centre is the field's).
  void mouse_at(float x, float z) {
    const float per_pixel = editor_units_per_pixel();
    cursor_x = (int)lroundf((x - editor_state.view_x) / per_pixel) + window_width / 2;
    cursor_y = (int)lroundf((z - editor_state.view_z) / per_pixel) + window_height / 2;
  }
  void key(int code) { editor_input(code, 1); }
  void stroke(int ticks = 1) {
    editor_input(LEFT, 1);
    for (int k = 0; k < ticks; k++) editor_update();
    editor_input(LEFT, 0);
  }
  std::string status() const { return editor_state.status_text; }
};

}  // namespace editor_test
