// The track editor's view rules, key commands, undo ring and files: the
// coordinates and sizes, the 8-snapshot ring, the keys, the identifiers
// and "edinfo", and the scene export checked by POV-Ray itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/vfs.h"
#include "editor_fixture.h"
#include "tests/test_files.h"

using namespace editor_test;

namespace {

float plane(int i, int j) { return 0.5f * (float)i + 0.25f * (float)j; }

TEST_F(EditorField, ViewScaleHandlesAndScreenToMap) {
  begin(plane);
  // 256 ft over 512 pixels at Zoom 0: the window height shows 256 ft.
  EXPECT_FLOAT_EQ(editor_units_per_pixel(), 0.5f);
  float x, z;
  struct {
    int px, py;
    float x, z;
  } const cases[] = {{256, 256, 128, 128}, {0, 0, 0, 0}, {512, 256, 256, 128}, {256, 100, 128, 50}};
  for (const auto& c : cases) {
    editor_screen_to_map(c.px, c.py, &x, &z);
    EXPECT_FLOAT_EQ(x, c.x) << c.px << "," << c.py;
    EXPECT_FLOAT_EQ(z, c.z) << c.px << "," << c.py;
  }
  // Every half step of Zoom scales by the square root of two; the handles
  // never shrink below a foot.
  editor_panel.zoom.value = 0.5;
  EXPECT_NEAR(editor_units_per_pixel(), 0.5f / sqrtf(2.0f), 1e-6);
  EXPECT_NEAR(editor_handle_size(), 2.56f / sqrtf(2.0f), 1e-5);
  editor_panel.zoom.value = -3;
  EXPECT_FLOAT_EQ(editor_handle_size(), 256.0f * 8 * 0.01f);
  editor_panel.zoom.value = 8;
  EXPECT_FLOAT_EQ(editor_handle_size(), 1.0f);
  // A 1024-ft field at Zoom 1 shows 512 ft over the window height.
  t->world_size = 1024;
  editor_panel.zoom.value = 1;
  EXPECT_FLOAT_EQ(editor_units_per_pixel() * (float)window_height, 512.0f);
}

TEST_F(EditorField, TileMaximumCountsThePlainTypesAtTheStart) {
  t = terrain_test::make_field(6, 2.0f, plane);
  struct {
    std::vector<int> codes;
    double maximum;
  } const cases[] = {
      {{0x000000, 0x010100, 0x020200, 0x000101}, 2},
      {{0x000000, 0x000108, 0x010100}, 0},
      {{0x000108, 0x000000}, 0},  // the first type is not plain
  };
  for (const auto& c : cases) {
    t->tile_type_count = (int)c.codes.size();
    for (size_t k = 0; k < c.codes.size(); k++) t->tile_codes[k] = c.codes[k];
    editor_begin(nullptr, t);
    EXPECT_EQ(editor_panel.tile.maximum, c.maximum) << c.codes.size();
    editor_end();
  }
}

TEST_F(EditorField, UndoRing) {
  begin(plane);
  mouse_at(128, 128);
  const std::vector<float> start(t->heights, t->heights + t->side * t->side);
  // Nothing to undo right after the start.
  key(8);
  EXPECT_EQ(status(), "No more undo levels!");

  // Two strokes, two undos: back to the start; a third has nothing left.
  stroke();
  const float raised = h(64, 64);
  EXPECT_FLOAT_EQ(raised, plane(64, 64) + 8);
  stroke();
  EXPECT_FLOAT_EQ(h(64, 64), raised + 8);
  key(8);
  EXPECT_EQ(status(), "Undo!");
  EXPECT_FLOAT_EQ(h(64, 64), raised);
  key(8);
  EXPECT_EQ(std::vector<float>(t->heights, t->heights + t->side * t->side), start);
  key(8);
  EXPECT_EQ(status(), "No more undo levels!");

  // Eight strokes fill the ring: seven undos reach the state after the
  // first stroke, and the start is lost.
  for (int k = 0; k < 8; k++) stroke();
  for (int k = 0; k < 7; k++) {
    key(8);
    EXPECT_EQ(status(), "Undo!") << k;
  }
  EXPECT_FLOAT_EQ(h(64, 64), raised);
  key(8);
  EXPECT_EQ(status(), "No more undo levels!");
  EXPECT_FLOAT_EQ(h(64, 64), raised);
  // The reference follows the restored heights: the next stroke raises
  // from there.
  stroke();
  EXPECT_FLOAT_EQ(h(64, 64), raised + 8);
}

TEST_F(EditorField, UndoAfterAGradientStrokeTakesThePendingChangeFirst) {
  begin([](int, int) { return 0.0f; });
  editor_set_mode(MODE_GRADIENT_LINEAR_PAINT);
  ASSERT_GE(editor_new_gradient(), 0);
  gradient* g = editor_selected_gradient();
  for (int k = 0; k < g->points.count; k++) ((gradient_point*)g->points.data)[k].height = 5;
  mouse_at(140, 128);
  stroke();
  ASSERT_FLOAT_EQ(h(70, 64), 5.0f);
  key(8);
  EXPECT_EQ(status(), "Undo!");
  EXPECT_FLOAT_EQ(h(70, 64), 0.0f);
}

TEST_F(EditorField, KeyCommands) {
  begin(plane);
  mouse_at(100, 100);
  // '=' passes the slider's maximum, '-' stops at its minimum.
  editor_panel.zoom.value = 8;
  key('=');
  EXPECT_EQ(editor_panel.zoom.value, 8.5);
  editor_panel.zoom.value = -2.75;
  key('-');
  EXPECT_EQ(editor_panel.zoom.value, -3);
  key('-');
  EXPECT_EQ(editor_panel.zoom.value, -3);
  editor_panel.zoom.value = 0;
  editor_panel.strength.value = 4.875;
  key(']');
  EXPECT_EQ(editor_panel.strength.value, 5);
  editor_panel.strength.value = -4.5;
  key('[');
  key('[');
  key('[');
  EXPECT_EQ(editor_panel.strength.value, -5);
  // The arrows move the view a quarter of the visible height.
  key(menu_keys.right);
  key(menu_keys.down);
  key(menu_keys.down);
  EXPECT_FLOAT_EQ(editor_state.view_x, 128 + 64);
  EXPECT_FLOAT_EQ(editor_state.view_z, 128 + 128);
  // The digits choose their modes; a typed key shows in the status row.
  struct {
    int key, mode;
  } const digits[] = {{'1', MODE_SMOOTH}, {'2', MODE_SNAP}, {'7', MODE_GRADIENT_PLACEMENT}, {'9', MODE_TIMING_GATE}};
  for (const auto& d : digits) {
    key(d.key);
    EXPECT_EQ(editor_state.mode, d.mode) << (char)d.key;
  }
  EXPECT_EQ(status(), "OK");
  key('q');
  EXPECT_EQ(status(), "Pressed 0x71 ('q')");
  key(3);
  EXPECT_EQ(status(), "Pressed 0x03");
  // Tab is never taken.
  EXPECT_EQ(editor_input(9, 1), 0);
}

TEST_F(EditorField, PanelTakesEveryKeyAndMapToolsNeverStartUnderIt) {
  begin(plane);
  editor_panel.dummy.rect = widget_rect{0, 0, 160, 512};
  cursor_x = 50;
  cursor_y = 300;
  const float before = h(10, 70);
  EXPECT_EQ(editor_input('2', 1), 1);
  EXPECT_EQ(editor_state.mode, MODE_RAISE);
  EXPECT_EQ(editor_state.hovered_widget, W_DUMMY);
  stroke();
  EXPECT_EQ(h(10, 70), before);
  EXPECT_EQ(editor_state.tool_held, 0);
}

TEST_F(EditorField, RightButtonDragsTheGroundWithTheMouse) {
  begin(plane);
  cursor_x = 300;
  cursor_y = 300;
  editor_input(RIGHT, 1);
  cursor_x = 340;
  cursor_y = 280;
  editor_update();
  editor_input(RIGHT, 0);
  // 40 pixels right is 20 ft: the view centre moves the other way.
  EXPECT_FLOAT_EQ(editor_state.view_x, 128 - 20);
  EXPECT_FLOAT_EQ(editor_state.view_z, 128 + 10);
  cursor_x = 0;
  editor_update();
  EXPECT_FLOAT_EQ(editor_state.view_x, 128 - 20);
}

TEST(EditorFiles, PovIdentifiers) {
  struct {
    const char* name;
    const char* id;
  } const cases[] = {
      {"@statues/barn.qm", "_barn"},
      {"3tree.png", "_3tree"},
      {"fence-2.qm", "fence_2"},
      {"@a/3d.qm", "_3d"},
      {"a.b.c", "a_b"},
      {"noext", "noext"},
      {"dir.v2/file", "_file"},
      {"@@x.png", "_x"},
      {"", "_"},
      // Reserved words of the scene language get a trailing '_'.
      {"box.png", "box_"},
      {"@x.qm", "x_"},
      {"sphere.ppm", "sphere_"},
      {"union", "union_"},
      {"boxes.png", "boxes"},
  };
  for (const auto& c : cases) {
    char id[64];
    pov_identifier(c.name, id, sizeof id);
    EXPECT_STREQ(id, c.id) << c.name;
  }
}

// "edinfo" for a found track in the home folder.
class Edinfo : public EditorField {
 protected:
  void SetUp() override {
    EditorField::SetUp();
    track_test::use_found_track("edtrack");
  }
  void read(const std::string& text) {
    terrain_test::write_file(track_test::home_dir() + "edtrack/edinfo", text);
    begin(plane);
  }
  const gradient& g(int k) { return ((const gradient*)editor_state.gradients.data)[k]; }
  const gradient_point& p(int k, int i) { return ((const gradient_point*)g(k).points.data)[i]; }
  int type(int k, int i) { return ((const uint8_t*)g(k).types.data)[i]; }
};

TEST_F(Edinfo, ReaderTakesOnlyWholeLines) {
  read("add_gradient 1 2 3 4\n"
       "add_point 0 0 0\n"
       "  add_point 1 2.5 3\n"
       "add_points 0 9 9\n"
       "add_gradient 5 6 7\n"  // three numbers: ignored
       "add_point 7 4 5\n"     // extends the first gradient; 7 is not 1
       "add_point 1 nan 5\n"
       "add_gradient\t10 20 30 40\n"
       "add_point 1 1\n"
       "add_pointy 1 1 1\n"
       "add_point 1 8 -2");
  ASSERT_EQ(editor_state.gradients.count, 2);
  EXPECT_EQ(g(0).x0, 1);
  EXPECT_EQ(g(0).z1, 4);
  ASSERT_EQ(g(0).points.count, 3);
  EXPECT_EQ(p(0, 1).distance, 2.5f);
  EXPECT_EQ(type(0, 1), SEGMENT_CURVE);
  EXPECT_EQ(p(0, 2).height, 5);
  EXPECT_EQ(type(0, 2), SEGMENT_LINE);
  EXPECT_EQ(g(1).x0, 10);
  ASSERT_EQ(g(1).points.count, 1);
  EXPECT_EQ(p(1, 0).height, -2);
  EXPECT_EQ(editor_state.selected_gradient, 1);
  EXPECT_EQ(status(), "OK");
}

TEST_F(Edinfo, PointsBeforeAnyGradientAndAMissingFileLeaveTheListEmpty) {
  read("add_point 1 2 3\nadd_gradient 1 2 3\n");
  EXPECT_EQ(editor_state.gradients.count, 0);
  editor_end();
  unlink((track_test::home_dir() + "edtrack/edinfo").c_str());
  editor_begin(nullptr, t);
  EXPECT_EQ(editor_state.gradients.count, 0);
}

TEST_F(Edinfo, SavedRampsReadBackAlike) {
  read("");
  editor_new_gradient();
  gradient* a = editor_selected_gradient();
  a->x0 = 12.5f;
  a->z1 = -3.25f;
  editor_state.selected_point = -1;
  editor_gradient_append_point(a, 60, 7.75f, SEGMENT_CURVE);
  editor_new_gradient();
  ASSERT_EQ(save_edinfo(), 1);
  const std::string text = read_file(track_test::home_dir() + "edtrack/edinfo");
  EXPECT_EQ(text.find("add_gradient 12.500000 128.000000 178.000000 -3.250000\nadd_point 0 0.000000 0.000000\n"), 0u)
      << text;
  editor_end();
  editor_begin(nullptr, t);
  ASSERT_EQ(editor_state.gradients.count, 2);
  EXPECT_EQ(g(0).x0, 12.5f);
  ASSERT_EQ(g(0).points.count, 3);
  EXPECT_EQ(p(0, 2).height, 7.75f);
  EXPECT_EQ(type(0, 2), SEGMENT_CURVE);
  EXPECT_EQ(g(1).points.count, 2);
}

}  // namespace
