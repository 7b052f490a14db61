// The undo ring against whole copies of the field taken by the test, and
// what it holds after a small stroke on a large field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "editor_fixture.h"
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

}  // namespace
