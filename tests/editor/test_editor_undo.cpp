// The undo ring against whole copies of the field taken by the test, what
// it holds after a small stroke on a large field, and the statues and
// billboards seated again after every change of the heights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../bike/robot_race_fixture.h"
#include "editor_fixture.h"
#include "game/input_routing.h"
#include "game/options.h"
#include "game/race.h"
#include "platform/norl_internal.h"
#include "tests/test_files.h"
#include "track/terrain.h"
#include "track/track.h"

using namespace editor_test;

namespace {

float bumpy(int i, int j) { return 0.5f * (float)i + 0.25f * (float)j + 3.0f * sinf(0.3f * (float)i) * cosf(0.2f * (float)j); }

struct field_copy {
  std::vector<float> heights;
  std::vector<uint8_t> light;
  bool operator==(const field_copy& o) const { return heights == o.heights && light == o.light; }
};

class UndoRing : public EditorField {
 protected:
  field_copy copy() const {
    const size_t n = (size_t)t->side * t->side;
    return {std::vector<float>(t->heights, t->heights + n), std::vector<uint8_t>(t->light, t->light + n * 3)};
  }
  // One operation of a sequence at ground point (x, z):
  //   R, L, S, M (Smudge), N (Snap): a stroke of that brush, a snapshot at
  //   its press when one is needed and at its release; G: a Gradient Linear Paint stroke (no snapshot);
  //   T: a Tilemap Edit stroke (relights, no snapshot); u: the 'u' key;
  //   U: Backspace.
  void run(char op, float x, float z) {
    static const struct {
      char op;
      int mode;
    } modes[] = {{'R', MODE_RAISE}, {'L', MODE_LOWER},      {'S', MODE_SMOOTH},
                 {'M', MODE_SMUDGE}, {'N', MODE_SNAP},      {'G', MODE_GRADIENT_LINEAR_PAINT},
                 {'T', MODE_TILEMAP_EDIT}};
    if (op == 'U') return key(8);
    if (op == 'u') return key('u');
    for (const auto& m : modes)
      if (m.op == op) {
        editor_state.mode = m.mode;  // no snapshot: the sequence decides when one is taken
        mouse_at(x, z);
        editor_input(LEFT, 1);
        if (op == 'M') mouse_at(x + 6, z + 3);
        for (int k = 0; k < 40; k++) editor_update();
        editor_input(LEFT, 0);
      }
  }
};

// Each sequence runs on a field of 257 x 257 vertices (tiles of 64, the
// last one a vertex wide). The test keeps the ring it expects as whole
// copies: a snapshot after each brush stroke, and at 'u' and at an undo
// when a gradient stroke is pending; an undo gives back the copy before
// the newest, at most 7 times in a row.
TEST_F(UndoRing, EverySequenceGivesBackTheWholeCopies) {
  struct step {
    char op;
    float x = 0, z = 0;
  };
  struct {
    const char* name;
    std::vector<step> steps;
  } const cases[] = {
      {"two raises undone", {{'R', 256, 256}, {'R', 260, 250}, {'U'}, {'U'}, {'U'}}},
      {"across tile corners", {{'R', 128, 128}, {'L', 256, 128}, {'S', 130, 250}, {'U'}, {'R', 128, 130}, {'U'}, {'U'}}},
      {"at the far edges", {{'R', 512, 512}, {'N', 511, 2}, {'L', 0, 512}, {'U'}, {'U'}, {'U'}, {'U'}}},
      {"smudge and snap", {{'M', 300, 300}, {'N', 100, 300}, {'N', 102, 302}, {'U'}, {'U'}}},
      {"gradient taken at the undo", {{'R', 256, 256}, {'G', 256, 256}, {'U'}, {'U'}}},
      {"gradient taken at u", {{'G', 200, 200}, {'u'}, {'R', 200, 200}, {'U'}, {'U'}, {'U'}}},
      {"relit by the tile tool",
       {{'R', 256, 256}, {'T', 60, 400}, {'U'}, {'T', 250, 250}, {'R', 100, 100}, {'T', 400, 60}, {'U'}, {'U'}}},
      {"past the ring",
       {{'R', 100, 100}, {'L', 140, 100}, {'R', 180, 100}, {'S', 220, 100}, {'R', 260, 100}, {'L', 300, 100},
        {'R', 340, 100}, {'R', 380, 100}, {'L', 420, 100}, {'R', 460, 100}, {'U'}, {'U'}, {'U'}, {'U'}, {'U'},
        {'U'}, {'U'}, {'U'}, {'R', 100, 100}, {'U'}, {'U'}}},
  };
  for (const auto& c : cases) {
    begin(bumpy, 7);
    editor_panel.radius.value = 40;
    editor_panel.strength.value = 2;
    ASSERT_GE(editor_new_gradient(), 0);
    gradient* g = editor_selected_gradient();
    for (int k = 0; k < g->points.count; k++) ((gradient_point*)g->points.data)[k].height = 7;
    // The light starts apart from what relighting gives, so a relit
    // vertex always differs.
    std::vector<field_copy> ring = {copy()};
    bool pending = false;
    auto snapshot = [&] {
      ring.push_back(copy());
      if (ring.size() > EDITOR_UNDO_SLOTS) ring.erase(ring.begin());
      pending = false;
    };
    int index = 0;
    for (const step& s : c.steps) {
      const std::string where = std::string(c.name) + ", step " + std::to_string(index++) + " '" + s.op + "'";
      const bool brush = s.op && strchr("RLSMN", s.op);
      // A brush's press takes what a gradient stroke left, its release
      // the stroke.
      if (brush && pending) snapshot();
      run(s.op, s.x, s.z);
      if (brush) snapshot();
      if (s.op == 'G') pending = true;
      if (s.op == 'u' && pending) snapshot();
      if (s.op == 'U') {
        if (pending) snapshot();
        if (ring.size() < 2) {
          EXPECT_EQ(status(), "No more undo levels!") << where;
          continue;
        }
        ring.pop_back();
        EXPECT_EQ(status(), "Undo!") << where;
        EXPECT_TRUE(copy() == ring.back()) << where;
        EXPECT_EQ(0, memcmp(editor_state.reference_heights, t->heights, sizeof(float) * t->side * t->side))
            << where;
      }
    }
    editor_end();
    terrain_test::delete_terrain(t);
    t = nullptr;
  }
}

// On a 2049 x 2049 field a stroke 32 ft across keeps a few tiles, not the
// field: eight whole copies would be 8 x 2049^2 x 7 bytes (235 MB).
TEST_F(UndoRing, ASmallStrokeOnALargeFieldHoldsOnlyItsTiles) {
  begin(bumpy, 10);
  EXPECT_EQ(editor_undo_bytes(), 0);
  const field_copy before = copy();
  editor_panel.radius.value = 4;  // 8 ft a pixel: 32 ft, 16 vertices
  mouse_at(1000, 1000);
  stroke();
  stroke();
  // Two steps of at most four tiles each (64 x 64 vertices, 7 bytes each),
  // with the ring's own records.
  const int64_t tile = (int64_t)EDITOR_UNDO_TILE * EDITOR_UNDO_TILE * 7;
  EXPECT_GT(editor_undo_bytes(), 0);
  EXPECT_LE(editor_undo_bytes(), 8 * tile + 64 * 1024);
  key(8);
  key(8);
  EXPECT_EQ(status(), "Undo!");
  EXPECT_TRUE(copy() == before);
  EXPECT_LE(editor_undo_bytes(), 64 * 1024);
}

// ---- objects on edited ground

class Reseat : public EditorField {
 protected:
  terrain* saved_terrain = nullptr;
  int saved_first_billboard = 0, saved_first_statue = 0;
  void SetUp() override {
    EditorField::SetUp();
    saved_terrain = current_terrain;
    saved_first_billboard = first_track_billboard;
    saved_first_statue = first_track_statue;
    track_test::fresh_objects();
    begin([](int, int) { return 10.0f; });
    current_terrain = t;
  }
  void TearDown() override {
    track_test::fresh_objects();
    first_track_billboard = saved_first_billboard;
    first_track_statue = saved_first_statue;
    current_terrain = saved_terrain;
    EditorField::TearDown();
  }
  statue& st(int k) { return ((statue*)statues.data)[k]; }
  billboard& bb(int k) { return ((billboard*)billboards.data)[k]; }
  float ground(float x, float z) const { return terrain_height(t, x, z); }
};

// Raise strokes under a statue and a billboard: each follows the ground at
// its height above it after every stroke and every undo; one far from the
// strokes is not touched.
TEST_F(Reseat, ObjectsFollowTheGroundThroughStrokesAndUndo) {
  const int s = track_add_statue(100, 3, 100, 0.5f, nullptr, nullptr, nullptr);
  const int b = track_add_billboard(104, 5, 100, 4, 1, "tree.png");
  const int far = track_add_statue(30, 2, 30, 0, nullptr, nullptr, nullptr);
  ASSERT_FLOAT_EQ(st(s).y, 13);
  editor_panel.strength.value = 5;
  auto on_ground = [&](const char* when) {
    EXPECT_FLOAT_EQ(st(s).y, ground(100, 100) + 3) << when;
    EXPECT_FLOAT_EQ(bb(b).y, ground(104, 100) + 5) << when;
    EXPECT_FLOAT_EQ(st(far).y, 12) << when;
  };
  for (int k = 0; k < 3; k++) {
    mouse_at(102, 100);
    stroke();
    on_ground("after a stroke");
  }
  EXPECT_GT(st(s).y, 13 + 90);
  // Off-centre, so the statue's ground leans and its seat turns with it.
  mouse_at(112, 100);
  stroke();
  on_ground("on a slope");
  float seat[9];
  track_seat_on_terrain(seat, 100, 100, 0.5f);
  EXPECT_EQ(0, memcmp(seat, st(s).rotation, sizeof seat));
  key(8);
  on_ground("after an undo");
  key(8);
  key(8);
  key(8);
  on_ground("after all undos");
  EXPECT_FLOAT_EQ(st(s).y, 13);
  EXPECT_FLOAT_EQ(bb(b).y, 15);
}

// ---- the same on the starter track, through Tab, a race start and a reload

// The first track statue and billboard of Rabbit Hill under three Raise
// strokes of 32 ft each and an undo; then Tab leaves the editor through
// the frame loop's own routing, a race starts on the edited field, the
// track is saved and loaded again. At each point both sit on the ground at
// their height above it; the saved file holds that height, not the
// absolute one. 0 when all holds.
int starter_track_child() {
  if (robot_race::select_starter_track() != 0) return 2;
  robot_race::open_world();
  editor_enabled = 1;
  int lineup[160] = {};
  lineup[0] = LINEUP_ROBOT;
  if (!race_start(lineup, 0, 0, 0, 1, 2)) return 3;
  if (editor_state.terrain != current_terrain) return 4;
  if (statues.count <= first_track_statue || billboards.count <= first_track_billboard) return 5;
  const int si = first_track_statue, bi = first_track_billboard;
  auto st = [&] { return ((statue*)statues.data)[si]; };
  auto bb = [&] { return ((billboard*)billboards.data)[bi]; };
  const float above_statue = st().y_above_ground, above_billboard = bb().y_above_ground;
  const float statue_before = st().y;
  auto seated = [&] {
    const terrain* t = current_terrain;
    return st().y == terrain_height(t, st().x, st().z) + above_statue &&
           bb().y == terrain_height(t, bb().x, bb().z) + above_billboard;
  };
  window_width = window_height = 512;
  menu_keys.cursor_left = LEFT;
  editor_panel.zoom.value = 2;
  editor_panel.radius.value = 16;
  editor_panel.strength.value = 5;
  editor_set_mode(MODE_RAISE);
  const float spots[2][2] = {{st().x, st().z}, {bb().x, bb().z}};
  for (const auto& spot : spots)
    for (int k = 0; k < 3; k++) {
      editor_state.view_x = spot[0];
      editor_state.view_z = spot[1];
      cursor_x = window_width / 2;
      cursor_y = window_height / 2;
      editor_input(LEFT, 1);
      editor_update();
      editor_input(LEFT, 0);
      if (!seated()) return 10 + k;
    }
  if (!(st().y > statue_before + 90)) return 13;
  editor_input(8, 1);
  if (strcmp(editor_state.status_text, "Undo!") != 0 || !seated()) return 14;
  const float statue_edited = st().y;

  // Tab, as the frame loop routes it.
  norl_window* window = norl_window_alloc("reseat");
  gl_window = window;
  frame_loop.view_mode = VIEW_EDITOR;
  norl_push_event_ms(window, 9, 1, 0);
  game_route_tick_inputs(&frame_loop, 1.0);
  if (frame_loop.view_mode != VIEW_ORBIT) return 15;
  if (!seated() || st().y != statue_edited) return 16;
  gl_window = nullptr;
  norl_window_free(window);

  // A race on the edited field, without a reload.
  if (!race_start(lineup, 0, 0, 0, 1, 2)) return 17;
  if (!seated() || st().y != statue_edited) return 18;

  // Saved and loaded again.
  editor_save();
  if (strcmp(editor_state.status_text, "Saved!") != 0) return 19;
  const std::string saved = read_file(track_test::home_dir() + "rabbithill/statues");
  float x, above, z;
  if (sscanf(saved.c_str(), "[%f %f %f]", &x, &above, &z) != 3 || fabsf(above - above_statue) > 1e-4f) return 20;
  const float billboard_edited = bb().y;
  force_track_reload = 1;
  if (!race_start(lineup, 0, 0, 0, 1, 2)) return 21;
  if (!seated()) return 22;
  // The heights come back through the terrain file's samples.
  if (fabsf(st().y - statue_edited) > 0.05f || fabsf(bb().y - billboard_edited) > 0.05f) return 23;
  return 0;
}

TEST(EditorReseat, StarterTrackObjectsFollowStrokesThroughTabARaceAndAReload) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  EXPECT_EXIT(exit(starter_track_child()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
