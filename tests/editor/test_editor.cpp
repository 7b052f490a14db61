// The track editor's view rules, key commands, undo ring and files: the
// coordinates and sizes, the 8-snapshot ring, the keys, the identifiers
// and "edinfo", and the scene export checked by POV-Ray itself.
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "bike/physics_guard.h"
#include "core/caps.h"
#include "core/vfs.h"
#include "editor_fixture.h"
#include "bike/bike.h"
#include "core/font.h"
#include "core/gfx.h"
#include "game/game.h"
#include "game/options.h"
#include "game/race.h"
#include "game/scene.h"
#include "../platform/xvfb.h"
#include "../game/frame_steps.h"
#include "../core/gl_test_context.h"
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

// The Gradient Edit graph of a profile with a line and a curve segment,
// then of profiles far longer than any terrain: a last point 10^8 ft out,
// and points thrown back and forth (each curve segment drawn anew).
TEST_F(EditorField, ProfileGraphSamplesCurvesAndStaysBoundedOnFarPoints) {
  begin(plane);
  editor_new_gradient();
  gradient* g = editor_selected_gradient();
  ((gradient_point*)g->points.data)[1] = gradient_point{10, 4};
  editor_gradient_append_point(g, 20, 2, SEGMENT_LINE);
  ((uint8_t*)g->types.data)[1] = SEGMENT_CURVE;
  std::vector<gradient_point> out;
  editor_profile_outline(&out);
  // (first, 0), the points, 40 samples of the curve from its start, (last, 0).
  ASSERT_EQ(out.size(), 45u);
  EXPECT_EQ(out.front().distance, 0);
  EXPECT_EQ(out[2].height, 4);
  for (int k = 0; k < 40; k++) {
    EXPECT_EQ(out[3 + k].distance, 10 + 0.25f * (float)k) << k;
    EXPECT_EQ(out[3 + k].height, gradient_hermite(1, (out[3 + k].distance - 10) / 10)) << k;
  }
  EXPECT_EQ(out[43].height, 2);
  EXPECT_EQ(out[44].distance, 20);
  EXPECT_EQ(out[44].height, 0);
  std::vector<float> grid;
  editor_profile_grid(-1e9f, 1e9f, &grid);
  EXPECT_EQ(grid, (std::vector<float>{0, 2.5f, 5, 7.5f, 10, 12.5f, 15, 17.5f, 20}));
  editor_profile_grid(5.1f, 12.5f, &grid);
  EXPECT_EQ(grid, (std::vector<float>{7.5f, 10, 12.5f}));

  ((gradient_point*)g->points.data)[2].distance = 1e8f;
  editor_profile_outline(&out);
  EXPECT_LT(out.size(), 1u << 21);
  EXPECT_EQ(out.back().distance, 1e8f);
  for (size_t k = 1; k < out.size(); k++) ASSERT_LE(out[k - 1].distance, out[k].distance) << k;
  editor_profile_grid(-1e9f, 1e9f, &grid);
  EXPECT_LT(grid.size(), 1u << 18);
  // Only the lines in view, wherever along the ramp the view is.
  editor_profile_grid(99999984, 1e9f, &grid);
  EXPECT_EQ(grid.size(), 7u);  // 99999985 .. 10^8

  for (int k = 0; k < 1000; k++) editor_gradient_append_point(g, k % 2 ? 0 : 1e6f, 1, SEGMENT_CURVE);
  for (int k = 0; k < g->types.count; k++) ((uint8_t*)g->types.data)[k] = SEGMENT_CURVE;
  editor_profile_outline(&out);
  EXPECT_LT(out.size(), 1u << 21);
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
  // The ramps the editor holds, copied out.
  struct ramp_copy {
    float ends[4];
    std::vector<gradient_point> points;
    std::vector<uint8_t> types;
  };
  static std::vector<ramp_copy> ramps_held() {
    std::vector<ramp_copy> out;
    const gradient* list = (const gradient*)editor_state.gradients.data;
    for (int k = 0; k < editor_state.gradients.count; k++) {
      const gradient& r = list[k];
      const gradient_point* p = (const gradient_point*)r.points.data;
      const uint8_t* t = (const uint8_t*)r.types.data;
      out.push_back({{r.x0, r.z0, r.x1, r.z1}, {p, p + r.points.count}, {t, t + r.types.count}});
    }
    return out;
  }
  // Alike as the file's "%f" keeps them: to a millionth of a foot.
  static void expect_same_ramps(const std::vector<ramp_copy>& held, const std::vector<ramp_copy>& read) {
    ASSERT_EQ(read.size(), held.size()) << "ramps";
    const auto near = [](float a, float b) { return fabsf(a - b) <= 1e-6f * fmaxf(1.0f, fabsf(a)); };
    for (size_t k = 0; k < held.size(); k++) {
      for (int e = 0; e < 4; e++) ASSERT_TRUE(near(held[k].ends[e], read[k].ends[e])) << "ramp " << k << " end " << e;
      ASSERT_EQ(read[k].points.size(), held[k].points.size()) << "points of ramp " << k;
      for (size_t i = 0; i < held[k].points.size(); i++) {
        ASSERT_TRUE(near(held[k].points[i].distance, read[k].points[i].distance) &&
                    near(held[k].points[i].height, read[k].points[i].height) &&
                    held[k].types[i] == read[k].types[i])
            << "ramp " << k << " point " << i;
      }
    }
  }
  // Saves with the editor's own key, opens the track again and finds the
  // ramps as they were held.
  void expect_saved_ramps_read_back() {
    const std::vector<ramp_copy> held = ramps_held();
    key('s');
    EXPECT_EQ(status(), "Saved!");
    editor_end();
    editor_begin(nullptr, t);
    expect_same_ramps(held, ramps_held());
  }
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

// A file shipped with a track may hold ramps and points no terrain could:
// out of reach they are ignored like any malformed line, and the log says so.
TEST_F(Edinfo, FarRampsAndPointsAreIgnored) {
  const std::string mark = log_file_mark();
  read("add_gradient 384 384 434 384\n"
       "add_point 0 0 0\n"
       "add_point 0 100000000 0\n"
       "add_point 1 50 -1048576\n"  // the bound itself is within reach
       "add_point 0 60 2e7\n"
       "add_gradient 384 384 1000000000 384\n"
       "add_point 0 70 0\n"  // goes with the refused ramp, not to the one before
       "add_gradient -1048577 0 0 0\n"
       "add_gradient 0 0 0 1e30\n");
  ASSERT_EQ(editor_state.gradients.count, 1);
  EXPECT_EQ(g(0).x1, 434);
  ASSERT_EQ(g(0).points.count, 2);
  EXPECT_EQ(p(0, 1).distance, 50);
  EXPECT_EQ(p(0, 1).height, -1048576);
  EXPECT_EQ(status(), "OK");
  const std::string log = log_file_after(mark);
  EXPECT_NE(log.find("'edtrack/edinfo': 2 lines ignored"), std::string::npos) << log;
  EXPECT_NE(log.find("'edtrack/edinfo': 3 ramps refused with their 1 points"), std::string::npos) << log;
}

// Files past the caps (an older editor saved them): a ramp the reader
// refuses goes with all its points, and the ramps around it come back
// whole; saved again, what was read reads back alike.
TEST_F(Edinfo, RampsPastTheCapsAreRefusedWithTheirPoints) {
  const auto ramp_of = [](int points, const char* ends = "384 384 434 384") {
    std::string r = std::string("add_gradient ") + ends + "\n";
    r.reserve(r.size() + (size_t)points * 16);
    for (int i = 0; i < points; i++) r += i % 2 ? "add_point 1 2 3\n" : "add_point 0 1 1\n";
    return r;
  };
  struct {
    const char* name;
    std::function<std::string()> text;
    std::vector<int> counts;  // points of each ramp read back; -1 repeats the one before to the end
    int ramps;
    int refused;
    int64_t dropped;
  } const cases[] = {
      {"one ramp past the cap on ramps",
       [&] {
         std::string s;
         for (int k = 0; k <= (int)CAP_RAMPS; k++) s += ramp_of(10);
         return s;
       },
       {10, -1}, (int)CAP_RAMPS, 1, 10},
      {"a ramp past the cap on all points",
       [&] {
         std::string s;
         for (int k = 0; k < 17; k++) s += ramp_of((int)CAP_RAMP_POINTS - 1);
         return s;
       },
       {(int)CAP_RAMP_POINTS - 1, -1}, 16, 1, CAP_RAMP_POINTS - 1},
      {"a ramp past the cap on its points",
       [&] { return ramp_of(3) + ramp_of((int)CAP_RAMP_POINTS + 1) + ramp_of(4); }, {3, 4}, 2, 1,
       CAP_RAMP_POINTS + 1},
      {"ramps out of reach",
       [&] { return ramp_of(3) + ramp_of(5, "2000000 0 0 0") + ramp_of(2, "0 nan 0 0") + ramp_of(4); }, {3, 4}, 2,
       2, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mark = log_file_mark();
    if (t) editor_end();
    terrain_test::write_file(track_test::home_dir() + "edtrack/edinfo", c.text());
    if (t)
      editor_begin(nullptr, t);
    else
      begin(plane);
    ASSERT_EQ(editor_state.gradients.count, c.ramps);
    for (int k = 0, want = 0; k < c.ramps; k++) {
      if (k < (int)c.counts.size() && c.counts[(size_t)k] >= 0) want = c.counts[(size_t)k];
      ASSERT_EQ(g(k).points.count, want) << "ramp " << k;
    }
    const std::string told = "'edtrack/edinfo': " + std::to_string(c.refused) + " ramps refused with their " +
                             std::to_string(c.dropped) + " points";
    EXPECT_NE(log_file_after(mark).find(told), std::string::npos) << log_file_after(mark);
    expect_saved_ramps_read_back();
  }
}

// A file as long as its cap and a byte longer, a hole of zeros between a
// ramp and its last point at the file's last byte: the point reads whole
// at the cap and, a byte past it, loses its last number, with one line in
// the log; nothing beyond the cap is read.
TEST_F(Edinfo, TheFileIsReadUpToItsByteCap) {
  const std::string path = track_test::home_dir() + "edtrack/edinfo";
  for (int64_t size : {(int64_t)CAP_EDINFO_FILE_BYTES, (int64_t)CAP_EDINFO_FILE_BYTES + 1}) {
    SCOPED_TRACE(size);
    terrain_test::write_file(path, "");
    ASSERT_TRUE(write_sparse_file(path, "add_gradient 1 2 3 4\n", size, "\nadd_point 0 5 6"));
    const std::string mark = log_file_mark();
    if (t) {
      editor_end();
      editor_begin(nullptr, t);
    } else {
      begin(plane);
    }
    ASSERT_EQ(editor_state.gradients.count, 1);
    EXPECT_EQ(g(0).points.count, size > CAP_EDINFO_FILE_BYTES ? 0 : 1);
    const std::string told = "edinfo' holds " + std::to_string(size) + " bytes, more than the";
    EXPECT_EQ(log_file_after(mark).find(told) != std::string::npos, size > CAP_EDINFO_FILE_BYTES) << log_file_after(mark);
  }
  unlink(path.c_str());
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

// The editor up to each cap through its own commands, then one step past
// it: the step is refused with its reason in the status row, and what Save
// writes comes back whole through the reader.
TEST_F(Edinfo, RoundTripsAtTheCaps) {
  // A ramp of n points: all but the last at the start, at heights 0..6,
  // the last 100 ft out, so a Gradient Edit press 50 ft out inserts one.
  const auto shaped = [](int n) {
    editor_new_gradient();
    gradient* r = editor_selected_gradient();
    r->points.count = r->types.count = 0;
    for (int i = 0; i < n; i++)
      editor_gradient_append_point(r, i == n - 1 ? 100.0f : 0.0f, (float)(i % 7), i % 3 == 0);
  };
  const auto copies = [](int n) {
    for (int k = 0; k < n; k++) editor_copy_gradient();
  };
  const float reach = (float)CAP_RAMP_FEET;
  struct {
    const char* name;
    std::function<void()> build, past;
    const char* refusal;
  } const cases[] = {
      {"ramps", [&] { shaped(10), copies((int)CAP_RAMPS - 1); }, [&] { copies(1); },
       "Too many gradients (at most 4096)"},
      {"points in all", [&] { shaped((int)CAP_RAMP_POINTS), copies(15); }, [&] { copies(1); },
       "Too many gradient points (at most 1048576 in all)"},
      {"points of a ramp, a point added", [&] { shaped((int)CAP_RAMP_POINTS); },
       [&] {
         editor_set_mode(MODE_GRADIENT_EDIT);
         const gradient* r = editor_selected_gradient();
         mouse_at(r->x0 + 50, r->z0 - 3);
         stroke(0);
       },
       "Too many points in one gradient (at most 65536)"},
      {"points of a ramp, Set From Terrain",
       [&] {
         editor_new_gradient();
         // One sample a cell of 2 ft and the end: the cap's points.
         editor_selected_gradient()->x1 = editor_selected_gradient()->x0 + 2 * ((float)CAP_RAMP_POINTS - 1);
         editor_set_from_terrain();
       },
       [&] {
         editor_selected_gradient()->x1 += 2;
         editor_set_from_terrain();
       },
       "Too many points in one gradient (at most 65536)"},
      {"reach, a copy",
       [&] {
         // The new ramp's end lies on the bound itself.
         editor_state.view_x = reach - 50;
         editor_state.view_z = 5 - reach;
         editor_new_gradient();
       },
       [&] { copies(1); }, "Gradient too far out (at most 1048576 ft)"},
      {"reach, an end dragged",
       [&] {
         editor_state.view_x = reach - 50;
         editor_state.view_z = 0;
         editor_new_gradient();
       },
       [&] {
         editor_set_mode(MODE_GRADIENT_PLACEMENT);
         mouse_at(reach, 0);
         editor_input(LEFT, 1);
         mouse_at(reach + 20, 0);
         editor_update();
         editor_input(LEFT, 0);
       },
       "Gradient too far out (at most 1048576 ft)"},
  };
  read("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    editor_end();
    editor_begin(nullptr, t);
    c.build();
    const int ramps = editor_state.gradients.count;
    c.past();
    EXPECT_EQ(status(), c.refusal);
    EXPECT_EQ(editor_state.gradients.count, ramps);
    expect_saved_ramps_read_back();
    terrain_test::write_file(track_test::home_dir() + "edtrack/edinfo", "");
  }
}

}  // namespace

TEST_F(EditorField, AFailedSaveSaysWhatWasNotWritten) {
  // A file where the track's home folder should be: nothing can be written.
  track_test::use_found_track("blocked");
  terrain_test::write_file(track_test::home_dir() + "blocked", "");
  begin(plane);
  key('s');
  EXPECT_EQ(status(), "Not saved: billboards, timing_gates, terrain, statues, edinfo");
  // The export tells nothing on screen and claims nothing: the status
  // stays, the log says why.
  const std::string mark = log_file_mark();
  key('p');
  EXPECT_EQ(status(), "Pressed 0x70 ('p')");
  EXPECT_FALSE(track_test::log_has("track.pov"));
  EXPECT_NE(log_file_after(mark).find("Can't open 'track.pov'\n"), std::string::npos);
  // The temporary cannot be made in the home folder, and is not made in the
  // data folder instead.
  EXPECT_TRUE(track_test::log_has("Can't open 'edinfo'"));
  unlink((track_test::home_dir() + "blocked").c_str());
}

// The terrain's files are one set: with a folder at the home copy of one of
// them, none of the others is replaced (a new header beside an old image
// would rescale every height), the player is told which file could not be
// opened, and the panel names the terrain as not saved while the rest is.
TEST_F(EditorField, ATerrainSetWithOneFileBlockedReplacesNoneOfIt) {
  track_test::use_found_track("rabbithill");
  track_test::fresh_objects();
  const std::string dir = track_test::home_dir() + "rabbithill/";
  const char* const set[] = {"terrain.hf", "terrain.png", "shading.ppm", "shadingx2.ppm", "tilemap"};
  for (const char* name : set) terrain_test::write_file(dir + name, "old\n");
  ASSERT_EQ(mkdir((dir + "decals").c_str(), 0755), 0);
  begin(plane);
  t->decals = (growable_array*)mem_alloc(sizeof(growable_array));
  array_init(t->decals, sizeof(decal));
  const terrain_test::told_since told;
  key('s');
  EXPECT_EQ(status(), "Not saved: terrain");
  EXPECT_TRUE(told.shown("Can't open 'decals'"));
  for (const char* name : set) EXPECT_EQ(read_file(dir + name), "old\n") << name << " replaced";
  struct stat st;
  EXPECT_TRUE(lstat((dir + "decals").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_TRUE(temporaries_in(dir).empty());
  // The files outside the set were saved.
  EXPECT_EQ(lstat((dir + "edinfo").c_str(), &st), 0);
  track_free_objects();
  track_free_course();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// ---- the scene export, parsed and rendered by POV-Ray

namespace {

// Loads the starter track with the editor, saves it and exports the scene;
// POV-Ray then renders the scene wrapped in a camera and a light, and
// traces the ground at sampled vertices. 0 when every height agrees.
int pov_child() {
  if (!gl_test::open_context(64, 64)) return 2;
  if (!vfs_find_game_data()) return 3;
  game_find_tracks();
  current_track = "rabbithill";
  editor_enabled = 1;
  if (!track_load()) return 4;
  terrain* t = current_terrain;
  if (!t || editor_state.terrain != t) return 5;
  if (!terrain_save(t) || !export_scene()) return 6;
  const std::string dir = track_test::home_dir() + "rabbithill/";
  const std::string pov = read_file(dir + "track.pov");
  if (pov.find("#declare ground = height_field") == std::string::npos) return 7;

  std::string wrap = "#version 3.7;\nglobal_settings { assumed_gamma 1 }\n";
  // Each billboard calls a macro named after its texture, which the
  // scene's author defines; each statue texture is an image beside it.
  std::vector<std::string> macros;
  for (size_t at = 0; (at = pov.find("object {\n\t", at)) != std::string::npos; at++) {
    const size_t from = at + 9, paren = pov.find("()", from);
    if (paren == std::string::npos || pov.find('\n', from) < paren) continue;
    const std::string name = pov.substr(from, paren - from);
    bool seen = false;
    for (const std::string& m : macros) seen = seen || m == name;
    if (!seen) macros.push_back(name);
  }
  for (const std::string& m : macros) wrap += "#macro " + m + "() sphere { <0, 2, 0>, 2 pigment { rgb 1 } } #end\n";
  for (size_t at = 0; (at = pov.find("image_map { ", at)) != std::string::npos; at++) {
    const size_t q0 = pov.find('"', at), q1 = pov.find('"', q0 + 1);
    const std::string image = pov.substr(q0 + 1, q1 - q0 - 1);
    terrain_test::make_dirs(dir + image.substr(0, image.rfind('/') == std::string::npos ? 0 : image.rfind('/')));
    if (system(("convert -size 4x4 xc:gray70 '" + dir + image + "'").c_str()) != 0) return 8;
  }
  const float ws = t->world_size, lo = t->min_height, hi = t->max_height;
  char text[512];
  snprintf(text, sizeof text,
           "#include \"track.pov\"\n"
           "camera { orthographic location <%f, %f, %f> look_at <%f, %f, %f> right x * %f up y * %f }\n"
           "light_source { <%f, %f, %f> rgb 1 }\n"
           "object { ground pigment { rgb <0.4, 0.6, 0.3> } }\n",
           ws / 2, hi + 100, ws / 2 - 1, ws / 2, lo, ws / 2, ws * 4 / 3, ws, ws / 3, hi + 1000, ws / 4);
  wrap += text;
  if (pov.find("#declare statues") != std::string::npos) wrap += "object { statues }\n";
  if (!macros.empty()) wrap += "object { billboards }\n";
  // Interior vertices: a ray down onto each gives its height.
  std::vector<std::pair<int, int>> samples;
  for (int j = 5; j < t->side - 1; j += 37)
    for (int i = 3; i < t->side - 1; i += 41) samples.push_back({i, j});
  for (const auto& s : samples) {
    snprintf(text, sizeof text,
             "#declare P = trace(ground, <%f, %f, %f>, <0, -1, 0>);\n"
             "#debug concat(\"H %d %d \", str(P.y, 0, 6), \"\\n\")\n",
             s.first * t->spacing, hi + 10, s.second * t->spacing, s.first, s.second);
    wrap += text;
  }
  terrain_test::write_file(dir + "wrap.pov", wrap);
  const std::string cmd = "cd '" + dir + "' && povray -D +W64 +H48 +Iwrap.pov +Oout.png > pov_log.txt 2>&1";
  if (system(cmd.c_str()) != 0) {
    fprintf(stderr, "%s\n", read_file(dir + "pov_log.txt").c_str());
    return 9;
  }
  struct stat st;
  if (stat((dir + "out.png").c_str(), &st) != 0 || st.st_size == 0) return 10;
  const std::string log = read_file(dir + "pov_log.txt");
  // The height field's 16-bit samples give the precision.
  const float tolerance = (hi - lo) / 65535.0f + 1e-3f;
  int checked = 0, failures = 0;
  for (size_t at = 0; (at = log.find("H ", at)) != std::string::npos; at++) {
    int i, j;
    float y;
    if (sscanf(log.c_str() + at, "H %d %d %f", &i, &j, &y) != 3) continue;
    const float want = terrain_height(t, i * t->spacing, j * t->spacing);
    checked++;
    if (fabsf(y - want) > tolerance) {
      fprintf(stderr, "vertex %d %d: traced %f, terrain %f\n", i, j, y, want);
      failures++;
    }
  }
  if (checked != (int)samples.size()) {
    fprintf(stderr, "%d of %d heights traced\n%s\n", checked, (int)samples.size(), log.c_str());
    return 11;
  }
  return failures ? 20 + failures : 0;
}

// The GL state a view sets and the next view takes as it finds it.
struct view_gl_state {
  GLfloat clear[4], projection[16], modelview[16], colour[4], light_ambient[4], alpha_ref;
  GLint viewport[4], matrix_mode, depth_func, blend_src, blend_dst, alpha_func, bound, local_viewer, program;
  GLboolean enabled[9], depth_mask;
  bool operator==(const view_gl_state& o) const { return memcmp(this, &o, sizeof *this) == 0; }
};

view_gl_state read_view_gl_state() {
  view_gl_state s;
  memset(&s, 0, sizeof s);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clear);
  glGetFloatv(GL_PROJECTION_MATRIX, s.projection);
  glGetFloatv(GL_MODELVIEW_MATRIX, s.modelview);
  glGetFloatv(GL_CURRENT_COLOR, s.colour);
  glGetLightfv(GL_LIGHT0, GL_AMBIENT, s.light_ambient);
  glGetFloatv(GL_ALPHA_TEST_REF, &s.alpha_ref);
  glGetIntegerv(GL_VIEWPORT, s.viewport);
  glGetIntegerv(GL_MATRIX_MODE, &s.matrix_mode);
  glGetIntegerv(GL_DEPTH_FUNC, &s.depth_func);
  glGetIntegerv(GL_BLEND_SRC, &s.blend_src);
  glGetIntegerv(GL_BLEND_DST, &s.blend_dst);
  glGetIntegerv(GL_ALPHA_TEST_FUNC, &s.alpha_func);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.bound);
  glGetIntegerv(GL_LIGHT_MODEL_LOCAL_VIEWER, &s.local_viewer);
  s.program = current_shader_slot;
  const GLenum caps[9] = {GL_CULL_FACE, GL_DEPTH_TEST, GL_BLEND,  GL_ALPHA_TEST, GL_LIGHTING,
                          GL_LIGHT0,    GL_TEXTURE_2D, GL_FOG,    GL_SCISSOR_TEST};
  for (int k = 0; k < 9; k++) s.enabled[k] = glIsEnabled(caps[k]);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depth_mask);
  return s;
}

// The starter track in the editor, drawn in a mode of each kind of overlay
// over a race view's state: afterwards the state is the race view's again,
// and a clear gives its sky colour, not the editor's black.
int editor_gl_state_child() {
  const int w = 160, h = 120;
  if (!gl_test::open_context(w, h)) return 2;
  if (!vfs_find_game_data()) return 3;
  gfx_probe();
  font_load();
  game_find_tracks();
  current_track = "rabbithill";
  editor_enabled = 1;
  if (!track_load() || editor_state.terrain != current_terrain) return 4;
  window_width = w, window_height = h;
  cursor_x = w / 2, cursor_y = h / 2;
  scene_set_projection(w, h);
  // As start-up leaves it for the race views, and a race view's own setup.
  glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
  glEnable(GL_CULL_FACE);
  glDepthFunc(GL_LESS);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(1, 2, 3);
  glColor4f(0.5f, 0.25f, 0.125f, 1);
  const view_gl_state before = read_view_gl_state();
  for (int mode : {MODE_RAISE, MODE_GRADIENT_EDIT, MODE_TIMING_GATE, MODE_BILLBOARDS, MODE_STATUES,
                   MODE_TILEMAP_EDIT, MODE_DECALS}) {
    editor_state.mode = mode;
    editor_draw();
    if (glGetError() != GL_NO_ERROR) return 10 + mode;
    if (!(read_view_gl_state() == before)) {
      const view_gl_state after = read_view_gl_state();
      fprintf(stderr, "mode %d: clear %g %g %g %g\n", mode, after.clear[0], after.clear[1], after.clear[2],
              after.clear[3]);
      return 30 + mode;
    }
  }
  glClear(GL_COLOR_BUFFER_BIT);
  unsigned char sky[3];
  gl_test::read_pixel(w / 2, h / 2, sky);
  if (sky[0] != 50 || sky[1] != 153 || sky[2] != 204) {
    fprintf(stderr, "cleared to %d %d %d\n", sky[0], sky[1], sky[2]);
    return 50;
  }
  return 0;
}

TEST(EditorDraw, LeavesTheGlStateAsItFoundIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  EXPECT_EXIT(exit(editor_gl_state_child()), ::testing::ExitedWithCode(0), "");
}

TEST(EditorScene, PovRayParsesRendersAndTracesTheExportedTrack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  EXPECT_EXIT(exit(pov_child()), ::testing::ExitedWithCode(0), "");
}

}  // namespace

// ---- the editor through a real window

namespace {

using namespace xvfb_test;

int window_child() {
  xvfb_server x;
  if (!x.start()) return 2;
  setenv("SDL_VIDEODRIVER", "x11", 1);
  gl_window = norl_open_gl_window("Gravelrun", 640, 480, 24, 0, 16, 0, 0);
  if (!gl_window) return 3;
  tex_set_gl_ready(1);
  gfx_probe();
  font_load();
  game_bind_inputs();
  if (!vfs_find_game_data()) return 4;
  game_find_tracks();
  physics_open_world();
  editor_enabled = 1;
  selected_track = -1;
  for (int i = 0; i < track_count; i++)
    if (strcmp(track_folders[i], "rabbithill") == 0) selected_track = i;
  int lineup[160] = {};
  lineup[0] = LINEUP_ROBOT;
  if (!race_start(lineup, 0, 0, 0, 1000, 1)) return 5;
  menu_open_page(MENU_NO_PAGE);
  game_frame_loop_reset(&frame_loop, nullptr);
  std::string id = window_id("Gravelrun");
  if (id.empty() || xdotool("windowfocus --sync " + id) != 0) return 6;
  run_frames(0.3);
  const std::string mouse = "mousemove --window " + id + " ";

  int failures = 0;
  auto expect = [&](bool ok, const char* what) {
    if (!ok) {
      fprintf(stderr, "%s (view %d, mode %d, centre %f %f, zoom %f, status %s)\n", what, frame_loop.view_mode,
              editor_state.mode, editor_state.view_x, editor_state.view_z, editor_panel.zoom.value,
              editor_state.status_text);
      failures++;
    }
  };
  xdotool("key Tab");
  if (!settle([] { return frame_loop.view_mode == VIEW_EDITOR; })) {
    expect(false, "Tab into the editor");
    return 10 + failures;
  }
  const float ws = current_terrain->world_size;
  xdotool(mouse + "400 240");
  settle([] { return cursor_x == 400; });
  xdotool("key 2");
  expect(settle([] { return editor_state.mode == MODE_SNAP; }), "key 2: Snap");
  // The arrows move a quarter of the visible height; '=' zooms in.
  const float x0 = editor_state.view_x;
  xdotool("key Right");
  expect(settle([&] { return fabsf(editor_state.view_x - (x0 + ws / 2 / 4)) < 1e-3f; }), "Right pans");
  xdotool("key equal");
  expect(settle([] { return editor_panel.zoom.value == 1.5; }), "= zooms");
  // The right button drags the ground with the mouse.
  const float x1 = editor_state.view_x, u = editor_units_per_pixel();
  xdotool("mousedown 3");
  run_frames(0.2);
  xdotool(mouse + "460 240");
  expect(settle([&] { return fabsf(editor_state.view_x - (x1 - 60 * u)) < 1e-3f; }), "right drag pans");
  xdotool("mouseup 3");
  run_frames(0.2);
  // A click on a mode button of the panel.
  const widget_rect r = editor_panel.modes[MODE_TIMING_GATE].rect;
  xdotool(mouse + std::to_string((r.x0 + r.x1) / 2) + " " + std::to_string((r.y0 + r.y1) / 2));
  settle([] { return editor_state.hovered_widget == MODE_TIMING_GATE; });
  xdotool("click 1");
  expect(settle([] { return editor_state.mode == MODE_TIMING_GATE; }), "the Timing Gate button");
  // Save from the map.
  xdotool(mouse + "400 240");
  settle([] { return editor_state.hovered_widget < 0; });
  xdotool("key s");
  expect(settle([] { return strcmp(editor_state.status_text, "Saved!") == 0; }), "s saves");
  const std::string dir = track_test::home_dir() + "rabbithill/";
  for (const char* f : {"terrain.hf", "terrain.png", "tilemap", "timing_gates", "statues", "billboards", "edinfo"}) {
    struct stat st;
    if (stat((dir + f).c_str(), &st) != 0) {
      fprintf(stderr, "%s not saved\n", f);
      failures++;
    }
  }
  // Every mode's overlay draws, with a ramp and a selected gate to show.
  editor_new_gradient();
  editor_state.selected_gate = 0;
  while (glGetError() != GL_NO_ERROR) {
  }
  for (int mode = 0; mode < EDITOR_MODE_COUNT; mode++) {
    editor_state.mode = mode;
    run_frames(0.05);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
      fprintf(stderr, "mode %d: GL error 0x%x\n", mode, error);
      failures++;
    }
  }
  // The Tilemap Edit swatch shows the tile type's texture under the
  // software method too, where the tile type holds only its image.
  if (current_terrain->texture_method != TERRAIN_METHOD_SOFTWARE || current_terrain->tile_textures[0] ||
      !current_terrain->tile_images[0].pixels) {
    fprintf(stderr, "not the software method's tile types\n");
    failures++;
  } else {
    const texture_id swatch = editor_tile_swatch_texture(current_terrain, 0);
    const char* name = tex_name_of(swatch);
    const char* image = img_name_of(current_terrain->tile_images[0].pixels);
    if (!swatch || !glIsTexture(swatch) || !name || !image || strcmp(name, image) != 0) {
      fprintf(stderr, "swatch texture %u (%s) for image %s\n", swatch, name ? name : "none", image ? image : "none");
      failures++;
    }
  }
  // The ground rises 6 ft under the robot at the gate; Tab out of the
  // editor lifts it clear before the orbit view shows.
  bike* b = rider_bikes[0];
  if (!b) return 7;
  const dReal* p = dBodyGetPosition(bike_frame_body(b));
  const float bx = (float)p[0], bz = (float)p[2];
  terrain* t = current_terrain;
  for (int j = 0; j < t->side; j++)
    for (int i = 0; i < t->side; i++)
      if (hypotf((float)i * t->spacing - bx, (float)j * t->spacing - bz) < 15) t->heights[(size_t)j * t->side + i] += 6;
  const float buried = (float)p[1];
  if (buried > terrain_height(t, bx, bz)) return 8;
  xdotool("key Tab");
  expect(settle([] { return frame_loop.view_mode == VIEW_ORBIT; }), "Tab out of the editor");
  const float lifted = (float)dBodyGetPosition(bike_frame_body(b))[1];
  if (!(lifted > terrain_height(t, bx, bz))) {
    fprintf(stderr, "frame at %f, ground at %f (was %f)\n", lifted, terrain_height(t, bx, bz), buried);
    failures++;
  }
  game_close_inputs();
  norl_close_gl_window(gl_window);
  gl_window = nullptr;
  return failures ? 10 + failures : 0;
}

TEST(EditorWindow, ModesPanZoomAndSaveThroughTheRealWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  EXPECT_EXIT(exit(window_child()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
