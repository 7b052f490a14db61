// The editor's height brushes and gradient ramps, and its gate, billboard,
// statue, tile and decal tools, on small in-memory fields; and the whole
// round trip: edit the starter track, save, reload and race robots on it.
#include <gtest/gtest.h>

#include <csignal>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "editor_fixture.h"
#include "tests/test_files.h"
#include "game/options.h"
#include "game/race.h"
#include "track/terrain_decal.h"
#include "../bike/robot_race_fixture.h"

using namespace editor_test;

namespace {

float flat(int, int) { return 0.0f; }
float plane(int i, int j) { return 0.5f * (float)i - 0.25f * (float)j + 3.0f; }
// Rough ground that no plane fits.
float rough(int i, int j) { return (float)((i * 7919 + j * 104729) % 97) * 0.125f; }

class Brushes : public EditorField {
 protected:
  float max_deviation(const std::vector<float>& from) const {
    float worst = 0;
    for (size_t k = 0; k < from.size(); k++) worst = fmaxf(worst, fabsf(t->heights[k] - from[k]));
    return worst;
  }
  std::vector<float> heights() const { return std::vector<float>(t->heights, t->heights + t->side * t->side); }
  // A selected ramp from (x0, z) to (x0 + 50, z) with a flat profile at
  // height.
  gradient* ramp(float x0, float z, float height) {
    editor_new_gradient();
    gradient* g = editor_selected_gradient();
    g->x0 = x0;
    g->z0 = g->z1 = z;
    g->x1 = x0 + 50;
    editor_reset_profile();
    for (int k = 0; k < g->points.count; k++) ((gradient_point*)g->points.data)[k].height = height;
    return g;
  }
};

TEST_F(Brushes, RaiseAndLowerNeverPassTheirTarget) {
  struct {
    int mode;
    double strength;
    float sign;
  } const cases[] = {{MODE_RAISE, 3, 1}, {MODE_RAISE, -2, 1}, {MODE_LOWER, 3, -1}, {MODE_LOWER, 0, -1}};
  for (const auto& c : cases) {
    begin(plane);
    const std::vector<float> start = heights();
    editor_set_mode(c.mode);
    editor_panel.strength.value = c.strength;
    const float s = powf(2.0f, (float)c.strength);
    mouse_at(128, 128);
    // Held for five seconds: the centre moves by the target, no further.
    stroke(640);
    EXPECT_FLOAT_EQ(h(64, 64), plane(64, 64) + c.sign * s) << c.mode << " " << c.strength;
    EXPECT_NEAR(max_deviation(start), s, 1e-5) << c.mode << " " << c.strength;
    // Within the focus the full target, at the radius (32 ft) nothing.
    EXPECT_FLOAT_EQ(h(70, 64), plane(70, 64) + c.sign * s);
    EXPECT_EQ(h(80, 64), plane(80, 64));
    EXPECT_NE(h(79, 64), plane(79, 64));
    // The release took a snapshot: the next stroke moves as far again.
    stroke(100);
    EXPECT_FLOAT_EQ(h(64, 64), plane(64, 64) + 2 * c.sign * s);
    EXPECT_EQ(status(), "OK");
    EXPECT_GT(t->heights_version, 1);
    EXPECT_EQ(t->heights_changed, 1);
    editor_end();
    terrain_test::delete_terrain(t);
    t = nullptr;
  }
}

TEST_F(Brushes, ALockedTerrainKeepsItsHeights) {
  begin(plane);
  t->locked = 1;
  mouse_at(128, 128);
  editor_input(LEFT, 1);
  editor_update();
  EXPECT_EQ(status(), "Update needed!");
  editor_input(LEFT, 0);
  EXPECT_EQ(h(64, 64), plane(64, 64));
}

TEST_F(Brushes, SmoothLeavesAPlaneAndAveragesThreeAtTheSmallestDisc) {
  begin(plane);
  editor_set_mode(MODE_SMOOTH);
  mouse_at(128, 128);
  const std::vector<float> start = heights();
  stroke(200);
  EXPECT_LT(max_deviation(start), 1e-4f);
  editor_end();
  terrain_test::delete_terrain(t);

  begin(rough);
  editor_set_mode(MODE_SMOOTH);
  editor_panel.strength.value = 0;  // a disc of one vertex: the row's three
  mouse_at(128, 128);
  stroke();
  const float want = (rough(63, 64) + rough(64, 64) + rough(65, 64)) / 3;
  EXPECT_NEAR(h(64, 64), want, 1e-5);
  EXPECT_NEAR(h(65, 64), (rough(64, 64) + rough(65, 64) + rough(66, 64)) / 3, 1e-5);
}

TEST_F(Brushes, SmoothsRunningSumMatchesTheFullDiscMean) {
  begin(rough);
  editor_set_mode(MODE_SMOOTH);
  editor_panel.strength.value = 2;  // I = 4
  editor_panel.focus.value = 1;
  mouse_at(128, 128);
  stroke();
  // The full mean of the disc at a few vertices of the footprint, rows
  // beyond the grid repeating the edge.
  for (int i : {52, 60, 64, 71}) {
    double sum = 0;
    int n = 0;
    for (int L = -3; L <= 3; L++) {
      const int w = (int)sqrtf((float)(16 - L * L));
      for (int c = -w; c <= w; c++, n++) sum += rough(i + c, 64 + L);
    }
    const float want = (float)(sum / n);
    // Only a vertex moved away from its reference is written.
    if (fabsf(want - rough(i, 64)) > 0) {
      EXPECT_NEAR(h(i, 64), want, 1e-4) << i;
    }
  }
}

TEST_F(Brushes, SmudgeWaitsForTheCursorToMove) {
  begin(rough);
  editor_set_mode(MODE_SMUDGE);
  mouse_at(128, 128);
  const std::vector<float> start = heights();
  editor_input(LEFT, 1);
  for (int k = 0; k < 100; k++) editor_update();
  EXPECT_EQ(max_deviation(start), 0.0f);
  mouse_at(131, 128);
  for (int k = 0; k < 40; k++) editor_update();
  editor_input(LEFT, 0);
  EXPECT_GT(max_deviation(start), 0.0f);
}

TEST_F(Brushes, SnapFitsTheCoarsePlane) {
  begin(rough);
  editor_set_mode(MODE_SNAP);
  editor_panel.strength.value = 3;  // 8 ft: blocks of 4 cells of 2 ft
  mouse_at(129, 131);
  stroke();
  // Block 64..68 in both directions; its corners stay, and the edges and
  // the diagonal (i0/4 + j0/4 even) run straight between them.
  const float h00 = rough(64, 64), h40 = rough(68, 64), h04 = rough(64, 68), h44 = rough(68, 68);
  EXPECT_EQ(h(64, 64), h00);
  EXPECT_EQ(h(68, 68), h44);
  for (int k = 0; k <= 4; k++) {
    const float f = (float)k / 4;
    EXPECT_NEAR(h(64 + k, 64), h00 + f * (h40 - h00), 1e-4) << k;
    EXPECT_NEAR(h(64, 64 + k), h00 + f * (h04 - h00), 1e-4) << k;
    EXPECT_NEAR(h(64 + k, 64 + k), h00 + f * (h44 - h00), 1e-4) << k;
  }
  // Outside the block nothing moved.
  EXPECT_EQ(h(63, 64), rough(63, 64));
  EXPECT_EQ(h(69, 66), rough(69, 66));
  // At the finest level the coarse height is the terrain's own.
  for (float x : {10.3f, 77.7f, 200.1f})
    EXPECT_NEAR(editor_reference_height(t->size_exp, x, 0.6f * x), terrain_height(t, x, 0.6f * x), 1e-4);
}

TEST_F(Brushes, GradientBrushesApproachTheirTargetAtTheStrengthsRate) {
  begin(flat);
  editor_set_mode(MODE_GRADIENT_LINEAR_PAINT);
  editor_panel.strength.value = -2;  // a quarter of the way each time
  ramp(100, 128, 4);
  mouse_at(128, 128);
  editor_input(LEFT, 1);
  const int after[] = {1, 33, 65, 97, 300};
  const float want[] = {1, 2, 3, 4, 4};
  int done = 0;
  for (int k = 0; k < 5; k++) {
    while (done < after[k]) editor_update(), done++;
    EXPECT_FLOAT_EQ(h(64, 64), want[k]) << after[k];
  }
  editor_input(LEFT, 0);

  // "Raise Only" never takes a vertex below its reference, even painting.
  editor_set_mode(MODE_GRADIENT_RADIAL_PAINT);
  editor_panel.strength.value = 0;
  editor_panel.submode.current = SUBMODE_RAISE_ONLY;
  ramp(100, 140, -4);
  key('u');
  mouse_at(160, 140);
  stroke(100);
  EXPECT_FLOAT_EQ(h(80, 70), 0.0f);
}

TEST_F(Brushes, ProfileHeightsSlopesAndRampsWithoutLength) {
  begin(flat);
  gradient* g = ramp(10, 20, 0);
  gradient_point* p = (gradient_point*)g->points.data;
  p[0].height = 1;
  p[1].height = 3;
  // Behind the start the first height, beyond the end the last.
  EXPECT_FLOAT_EQ(gradient_linear_height(0, 20), 1);
  EXPECT_FLOAT_EQ(gradient_linear_height(35, 99), 2);
  EXPECT_FLOAT_EQ(gradient_linear_height(200, 20), 3);
  // Radial: around the start in front of it, from the axis behind it.
  EXPECT_FLOAT_EQ(gradient_radial_height(10, 45), 2);
  EXPECT_FLOAT_EQ(gradient_radial_height(-5, 45), 2);
  // A curve through three points keeps its ends and the middle slope.
  editor_gradient_append_point(g, 100, 3, SEGMENT_LINE);
  ((uint8_t*)g->types.data)[0] = SEGMENT_CURVE;
  ((uint8_t*)g->types.data)[1] = SEGMENT_CURVE;
  EXPECT_FLOAT_EQ(gradient_hermite(0, 0), 1);
  EXPECT_FLOAT_EQ(gradient_hermite(0, 1), 3);
  EXPECT_FLOAT_EQ(gradient_slope(0), 2.0f / 50);
  EXPECT_FLOAT_EQ(gradient_slope(1), 1.0f / 50);  // mean of 2/50 and 0
  EXPECT_FLOAT_EQ(gradient_slope(2), 0);
  EXPECT_FLOAT_EQ(gradient_hermite(2, 0.5f), 3);
  // A ramp of no length gives its first height everywhere, never NaN.
  g->x1 = g->x0;
  g->z1 = g->z0;
  for (float x : {0.0f, 10.0f, 30.0f}) {
    EXPECT_TRUE(std::isfinite(gradient_linear_height(x, 25))) << x;
    EXPECT_TRUE(std::isfinite(gradient_radial_height(x, 25))) << x;
  }
  editor_set_from_terrain();
  ASSERT_EQ(g->points.count, 1);
  EXPECT_FLOAT_EQ(gradient_profile_height(5), 0);
}

// The profile as the rule walks it: from the first point, the first
// segment whose distances enclose d.
float walked_profile(const gradient* g, float d) {
  const gradient_point* p = (const gradient_point*)g->points.data;
  const uint8_t* types = (const uint8_t*)g->types.data;
  const int n = g->points.count;
  if (d < p[0].distance) return p[0].height;
  for (int i = 0; i + 1 < n; i++)
    if (p[i].distance <= d && d < p[i + 1].distance) {
      const float t = (d - p[i].distance) / (p[i + 1].distance - p[i].distance);
      if (types[i] == SEGMENT_CURVE) return gradient_hermite(i, t);
      return p[i].height + (p[i + 1].height - p[i].height) * t;
    }
  return p[n - 1].height;
}

// Profiles as a file can give them: points out of order, repeated
// distances, segments that run backwards; asked at every point's distance,
// between them and beyond both ends. The search must find the walk's
// segment, bit for bit.
TEST_F(Brushes, ProfileSearchFindsTheSegmentOfTheWalk) {
  begin(flat);
  gradient* g = ramp(10, 20, 0);
  std::mt19937 rng(6102);
  for (int round = 0; round < 300; round++) {
    g->points.count = g->types.count = 0;
    const int n = 1 + (int)(rng() % 12);
    const bool in_order = rng() % 3 == 0;
    for (int k = 0; k < n; k++) {
      const float d = in_order ? 2.5f * (float)k : 2.5f * (float)(rng() % 7);
      editor_gradient_append_point(g, d, (float)(rng() % 9) - 4, (int)(rng() % 2));
    }
    for (int q = -2; q <= 16 * 2; q++) {
      const float d = 1.25f * (float)q - 0.01f * (float)(q % 3);
      const float want = walked_profile(g, d), got = gradient_profile_height(d);
      ASSERT_EQ(memcmp(&want, &got, sizeof want), 0) << "round " << round << " at " << d << ": " << got << " not " << want;
    }
  }
}

// One brush step on a ramp of the most points a file may give, all at one
// distance: no segment has a length, so every vertex takes the last height.
TEST_F(Brushes, GradientStepOnARampOfPointsAtOneDistance) {
  begin(flat);
  gradient* g = ramp(0, 140, 0);
  g->points.count = g->types.count = 0;
  for (int k = 0; k < CAP_RAMP_POINTS; k++) editor_gradient_append_point(g, 40, k == CAP_RAMP_POINTS - 1 ? 2 : 1, 1);
  editor_set_mode(MODE_GRADIENT_LINEAR_PAINT);
  editor_panel.strength.value = 0;
  editor_panel.radius.value = 128;
  editor_panel.focus.value = 1;
  mouse_at(160, 140);
  stroke(1);
  EXPECT_FLOAT_EQ(h(80, 70), 2.0f);
}

TEST_F(Brushes, SetFromTerrainFollowsTheGroundWithFewPoints) {
  begin(plane);
  gradient* g = ramp(20, 40, 0);
  g->x1 = 120;
  g->z1 = 90;
  editor_set_from_terrain();
  // On a plane only the two ends remain, joined by a line.
  ASSERT_EQ(g->points.count, 2);
  EXPECT_EQ(((uint8_t*)g->types.data)[0], SEGMENT_LINE);
  EXPECT_NEAR(gradient_linear_height(120, 90), terrain_height(t, 120, 90), 1e-4);
  editor_end();
  terrain_test::delete_terrain(t);

  begin([](int i, int j) { return 10 * sinf((float)i * 0.1f) + 0.1f * (float)j; });
  g = ramp(30, 60, 0);
  g->x1 = 200;
  editor_set_from_terrain();
  EXPECT_LT(g->points.count, 85);
  for (float x = 30; x < 200; x += 7.5f) EXPECT_NEAR(gradient_linear_height(x, 60), terrain_height(t, x, 60), 0.25) << x;
  EXPECT_EQ(editor_state.selected_point, -1);
}

// The two drop passes against deleting the points one at a time from the
// second-to-last down, on ground that is plane, wave and rough in turn.
TEST_F(Brushes, SetFromTerrainDropsThePointsTheOneByOneDeletionDrops) {
  begin([](int i, int j) {
    return i < 40 ? plane(i, j) : i < 80 ? 10 * sinf((float)i * 0.1f) + 0.1f * (float)j : rough(i, j);
  });
  gradient* g = ramp(5, 7, 0);
  g->x1 = 250;
  g->z1 = 200;
  const float L = hypotf(g->x1 - g->x0, g->z1 - g->z0), c = t->spacing;
  std::vector<gradient_point> p;
  std::vector<int> type;
  for (int k = 0; (float)k * c < L; k++) {
    const float d = (float)k * c, f = d / L;
    p.push_back({d, editor_reference_height(t->size_exp, g->x0 + f * (g->x1 - g->x0), g->z0 + f * (g->z1 - g->z0))});
  }
  p.push_back({L, editor_reference_height(t->size_exp, g->x1, g->z1)});
  type.assign(p.size(), SEGMENT_CURVE);
  auto off = [&](size_t k) {
    const float span = p[k + 1].distance - p[k - 1].distance, f = (p[k].distance - p[k - 1].distance) / span;
    return fabsf(p[k].height - (p[k - 1].height + (p[k + 1].height - p[k - 1].height) * f));
  };
  for (size_t k = p.size() - 2; k >= 1; k--) {
    if (off(k) < 1.0f / 1024) {
      p.erase(p.begin() + (long)k);
      type.erase(type.begin() + (long)k);
      type[k - 1] = SEGMENT_LINE;
    }
  }
  const size_t after_lines = p.size();
  for (size_t k = p.size() - 2; k >= 1; k--) {
    if (type[k] == SEGMENT_CURVE && type[k - 1] == SEGMENT_CURVE && off(k) < 0.0625f) {
      p.erase(p.begin() + (long)k);
      type.erase(type.begin() + (long)k);
    }
  }
  // Both passes drop something here.
  ASSERT_LT(after_lines, (size_t)(L / c));
  ASSERT_LT(p.size(), after_lines);
  editor_set_from_terrain();
  ASSERT_EQ(g->points.count, (int)p.size());
  for (size_t k = 0; k < p.size(); k++) {
    EXPECT_EQ(((gradient_point*)g->points.data)[k].distance, p[k].distance) << k;
    EXPECT_EQ(((gradient_point*)g->points.data)[k].height, p[k].height) << k;
    EXPECT_EQ(((uint8_t*)g->types.data)[k], type[k]) << k;
  }
}

// A ramp reaching 10^9 ft off the terrain (one cell apart, 5 x 10^8 points)
// keeps the profile it had, and the status row says why; one far off but
// within reach is sampled whole.
TEST_F(Brushes, SetFromTerrainKeepsTheProfileOfARampTooLongToSample) {
  begin(plane);
  gradient* g = ramp(384, 384, 2);
  g->x1 = 1e9f;
  editor_set_from_terrain();
  ASSERT_EQ(g->points.count, 2);
  EXPECT_EQ(((gradient_point*)g->points.data)[1].distance, 50);
  EXPECT_EQ(((gradient_point*)g->points.data)[1].height, 2);
  EXPECT_EQ(status(), "Too many points in one gradient (at most 65536)");
  // 60000 cells long, all beyond the terrain's edge: one height, one line.
  g->x1 = 384 + 120000;
  editor_set_from_terrain();
  ASSERT_EQ(g->points.count, 2);
  EXPECT_EQ(((gradient_point*)g->points.data)[1].distance, 120000);
  EXPECT_EQ(((uint8_t*)g->types.data)[0], SEGMENT_LINE);
}

TEST_F(Brushes, PlacingAndEditingRamps) {
  begin(flat);
  editor_set_mode(MODE_GRADIENT_PLACEMENT);
  gradient* g = ramp(100, 100, 0);
  // A flat ramp's end follows the cursor; the release fits its profile.
  mouse_at(150, 100);
  editor_input(LEFT, 1);
  EXPECT_EQ(editor_state.drag_handle, 2);
  mouse_at(160, 130);
  editor_update();
  editor_input(LEFT, 0);
  EXPECT_FLOAT_EQ(g->x1, 160);
  const float length = hypotf(60, 30);
  EXPECT_FLOAT_EQ(((gradient_point*)g->points.data)[1].distance, length);
  // A shaped ramp keeps its length while its end turns, and moves whole by
  // its start; at the start itself the end stays.
  ((gradient_point*)g->points.data)[1].height = 2;
  mouse_at(160, 130);
  editor_input(LEFT, 1);
  mouse_at(100, 200);
  editor_update();
  EXPECT_FLOAT_EQ(g->x1, 100);
  EXPECT_FLOAT_EQ(g->z1, 100 + length);
  mouse_at(100, 100);
  editor_update();
  EXPECT_TRUE(std::isfinite(g->x1) && std::isfinite(g->z1));
  editor_input(LEFT, 0);
  mouse_at(100, 100);
  editor_input(LEFT, 1);
  EXPECT_EQ(editor_state.drag_handle, 1);
  mouse_at(90, 80);
  editor_update();
  editor_input(LEFT, 0);
  EXPECT_FLOAT_EQ(g->x1, 90);
  EXPECT_FLOAT_EQ(g->z1, 80 + length);
  // Gradient Edit: a press between two points inserts one; dragged past
  // a neighbour it goes again.
  editor_set_mode(MODE_GRADIENT_EDIT);
  editor_panel.granularity.value = 0.5;
  mouse_at(90 + 20.2f, 80 - 5.1f);
  editor_input(LEFT, 1);
  ASSERT_EQ(g->points.count, 3);
  EXPECT_EQ(editor_state.selected_point, 1);
  mouse_at(90 + 30.2f, 80 - 6.1f);
  editor_update();
  EXPECT_FLOAT_EQ(((gradient_point*)g->points.data)[1].distance, 30);
  EXPECT_FLOAT_EQ(((gradient_point*)g->points.data)[1].height, 6);
  mouse_at(90 + 80, 80);
  editor_update();
  editor_input(LEFT, 0);
  EXPECT_EQ(g->points.count, 2);
  EXPECT_EQ(editor_state.selected_point, -1);
  // Copy Gradient lays a copy 10 ft to the side; without a selection it says so.
  const int before = editor_state.gradients.count;
  editor_copy_gradient();
  ASSERT_EQ(editor_state.gradients.count, before + 1);
  g = editor_selected_gradient();
  const gradient& first = ((gradient*)editor_state.gradients.data)[before - 1];
  EXPECT_NEAR(hypotf(g->x0 - first.x0, g->z0 - first.z0), 10, 1e-4);
  editor_state.selected_gradient = -1;
  editor_copy_gradient();
  EXPECT_EQ(status(), "No gradient selected");
}

// ---- tiles

class Tiles : public EditorField {
 protected:
  // Grounds 0 and 1: types 0 and 1 plain, then one type for every corner
  // mask 1..14 (set bits are ground 1).
  void SetUp() override {
    EditorField::SetUp();
    t = terrain_test::make_field(6, 2.0f, flat);
    t->tile_type_count = 16;
    t->tile_codes[0] = 0;
    t->tile_codes[1] = (1 << 16) | (1 << 8);
    for (int m = 1; m < 15; m++) t->tile_codes[1 + m] = (1 << 8) | m;
    t->tile_map = (uint8_t*)mem_alloc(64 * 64);
    memset(t->tile_map, 0, 64 * 64);
  }
  int tile(int tx, int tz) const { return t->tile_map[tz * 64 + tx]; }
  int mask(int tx, int tz) const { return t->tile_codes[tile(tx, tz)] & 15; }
  void paint(float x, float z) {
    editor_set_mode(MODE_TILEMAP_EDIT);
    editor_panel.radius.value = 1;  // half a foot: one tile centre
    mouse_at(x, z);
    stroke();
  }
};

TEST_F(Tiles, PaintingRefitsTheCornersOfTheEightNeighbours) {
  editor_begin(nullptr, t);
  EXPECT_EQ(editor_panel.tile.maximum, 1);
  editor_panel.tile.value = 1;
  // Tile (20, 30) has its centre vertex (41, 61) at (82, 122).
  paint(82, 122);
  EXPECT_EQ(tile(20, 30), 1);
  struct {
    int dx, dz, mask;
  } const neighbours[] = {{-1, -1, 1}, {0, -1, 3}, {1, -1, 2}, {-1, 0, 5},
                          {1, 0, 10},  {-1, 1, 4}, {0, 1, 12}, {1, 1, 8}};
  for (const auto& n : neighbours) EXPECT_EQ(mask(20 + n.dx, 30 + n.dz), n.mask) << n.dx << "," << n.dz;
  EXPECT_EQ(tile(22, 30), 0);
  EXPECT_EQ(t->heights_changed, 1);
  // Tiles are not undone.
  key(8);
  EXPECT_EQ(tile(20, 30), 1);
  // Painting the neighbour on the right joins the two: the tile between
  // them keeps ground 1 on both sides.
  paint(86, 122);
  EXPECT_EQ(tile(21, 30), 1);
  EXPECT_EQ(mask(21, 29), 3);
  EXPECT_EQ(mask(20, 29), 3);
}

TEST_F(Tiles, NeighboursWithoutAFittingTypeStayAndLockedMapsStayWhole) {
  t->tile_codes[1 + 12] = 0x000000;  // no type for corners 4 | 8
  editor_begin(nullptr, t);
  editor_panel.tile.value = 1;
  paint(82, 122);
  EXPECT_EQ(tile(20, 31), 0);
  EXPECT_EQ(mask(21, 31), 8);
  t->locked = 1;
  t->heights_changed = 0;
  paint(40, 40);
  EXPECT_EQ(tile(10, 10), 0);
  EXPECT_EQ(t->heights_changed, 0);
}

TEST_F(Tiles, TypesSharingACodeArePaintedAtRandom) {
  t->tile_type_count = 18;
  t->tile_codes[16] = t->tile_codes[17] = t->tile_codes[1];
  editor_begin(nullptr, t);
  editor_panel.tile.value = 1;
  std::set<int> seen;
  for (int k = 0; k < 40; k++) {
    paint(82 + 4 * (float)(k % 8), 22 + 4 * (float)(k / 8));
    seen.insert(tile(20 + k % 8, 5 + k / 8));
  }
  EXPECT_EQ(seen, (std::set<int>{1, 16, 17}));
}

// ---- gates, billboards, statues

class Objects : public EditorField {
 protected:
  checkpoint gates[2];
  int saved_first_billboard = 0, saved_first_statue = 0;
  void SetUp() override {
    EditorField::SetUp();
    saved_first_billboard = first_track_billboard;
    saved_first_statue = first_track_statue;
    track_test::fresh_objects();
    gates[0] = checkpoint{{50, 0, 50}, {0, 0, 1}, 10, 0};
    gates[1] = checkpoint{{150, 0, 150}, {1, 0, 0}, 20, 0};
    checkpoints = gates;
    checkpoint_count = 2;
    begin(flat);
  }
  void TearDown() override {
    // The gates are this fixture's own, not the course's to free.
    checkpoints = nullptr;
    checkpoint_count = 0;
    track_test::fresh_objects();
    first_track_billboard = saved_first_billboard;
    first_track_statue = saved_first_statue;
    EditorField::TearDown();
  }
  billboard& bb(int k) { return ((billboard*)billboards.data)[k]; }
  statue& st(int k) { return ((statue*)statues.data)[k]; }
};

TEST_F(Objects, GatesMoveAndAimButNeverAtThemselves) {
  editor_set_mode(MODE_TIMING_GATE);
  // The end point of gate 1 aims it.
  mouse_at(170, 150);
  editor_input(LEFT, 1);
  EXPECT_EQ(editor_state.selected_gate, 1);
  EXPECT_EQ(editor_state.drag_handle, 2);
  mouse_at(150, 180);
  editor_update();
  EXPECT_FLOAT_EQ(gates[1].radius, 30);
  EXPECT_FLOAT_EQ(gates[1].direction[2], 30);
  mouse_at(150, 150);
  editor_update();
  editor_input(LEFT, 0);
  EXPECT_FLOAT_EQ(gates[1].radius, 30);
  EXPECT_TRUE(std::isfinite(gates[1].direction[0]) && gates[1].direction[2] > 0);
  // Its position moves it; a locked terrain refuses.
  mouse_at(50, 50);
  editor_input(LEFT, 1);
  mouse_at(60, 40);
  editor_update();
  editor_input(LEFT, 0);
  EXPECT_FLOAT_EQ(gates[0].position[0], 60);
  t->locked = 1;
  mouse_at(60, 40);
  editor_input(LEFT, 1);
  mouse_at(70, 40);
  editor_update();
  editor_input(LEFT, 0);
  EXPECT_FLOAT_EQ(gates[0].position[0], 60);
  // Nothing under the press: no gate.
  mouse_at(100, 100);
  editor_input(LEFT, 1);
  editor_input(LEFT, 0);
  EXPECT_EQ(editor_state.selected_gate, -1);
}

TEST_F(Objects, BillboardsLayInSpacedCopiesAndTheClodsStay) {
  track_add_billboard(20, 0, 20, 1, 1, "clod.png");  // stands for the clods
  first_track_billboard = billboards.count;
  editor_set_mode(MODE_BILLBOARDS);
  // Nothing selected that exists: a press lays nothing.
  editor_state.selected_billboard = 5;
  mouse_at(100, 100);
  stroke();
  EXPECT_EQ(billboards.count, 1);
  const int tree = track_add_billboard(100, 1.5f, 100, 10, 0.5f, "tree.png");
  bb(tree).tint[0] = 200;
  mouse_at(100, 100);
  stroke();
  EXPECT_EQ(editor_state.selected_billboard, tree);
  EXPECT_EQ(editor_panel.height.value, 1.5);
  // A press beside it lays a copy; the drag lays one each 5 ft (0.5 x 10).
  mouse_at(110, 100);
  editor_input(LEFT, 1);
  ASSERT_EQ(billboards.count, 3);
  EXPECT_EQ(bb(2).tint[0], 200);
  EXPECT_EQ(bb(2).y_above_ground, 1.5f);
  mouse_at(114, 100);
  editor_update();
  EXPECT_EQ(billboards.count, 3);
  mouse_at(115.5f, 100);
  editor_update();
  EXPECT_EQ(billboards.count, 4);
  // Back near the first copies nothing more is laid.
  mouse_at(103, 100);
  editor_update();
  editor_input(LEFT, 0);
  EXPECT_EQ(billboards.count, 4);
  // Delete takes track billboards, never the clods.
  mouse_at(20, 20);
  key('x');
  EXPECT_EQ(billboards.count, 4);
  mouse_at(110, 100);
  key('x');
  EXPECT_EQ(billboards.count, 3);
  EXPECT_FLOAT_EQ(bb(2).x, 115.5f);
  // The Height slider raises the selected billboard.
  editor_state.selected_billboard = 1;
  editor_panel.height.value = 4;
  editor_billboard_height_changed();
  EXPECT_FLOAT_EQ(bb(1).y, 4);
}

TEST_F(Objects, StatuesTurnMoveDuplicateAndTheStartGateStays) {
  track_add_statue(10, 0, 10, 0, nullptr, nullptr, nullptr);  // the start gate
  first_track_statue = statues.count;
  track_add_statue(100, 0, 100, 0.5f, nullptr, nullptr, nullptr);
  track_add_statue(150, 0, 100, 4.0f, nullptr, nullptr, nullptr);  // camera-facing
  track_add_statue(100, 0, 150, -7.0f, nullptr, nullptr, nullptr);  // upright
  editor_set_mode(MODE_STATUES);
  const float h4 = 4 * editor_handle_size();
  struct {
    int k;
    float before, cursor_x, cursor_z;
    bool turns;
  } const cases[] = {{1, 0.5f, 100 - 5, 100 + 5, true}, {2, 4.0f, 150, 80, false}, {3, -7.0f, 100 - 5, 150 - 5, true}};
  for (const auto& c : cases) {
    statue& s = st(c.k);
    mouse_at(s.x - h4 * sinf(c.before), s.z - h4 * cosf(c.before));
    editor_input(LEFT, 1);
    EXPECT_EQ(editor_state.selected_statue, c.k);
    EXPECT_EQ(editor_state.drag_handle, 2);
    mouse_at(c.cursor_x, c.cursor_z);
    editor_update();
    editor_input(LEFT, 0);
    if (!c.turns) {
      EXPECT_EQ(st(c.k).heading, c.before);
      continue;
    }
    const float want = atan2f(st(c.k).x - c.cursor_x, st(c.k).z - c.cursor_z);
    EXPECT_NEAR(st(c.k).heading, c.before <= -2 * (float)M_PI ? want - 4 * (float)M_PI : want, 1e-3) << c.k;
  }
  EXPECT_LE(st(3).heading, -2 * (float)M_PI);
  // Move, duplicate, delete; the start-gate statue is never deleted.
  mouse_at(100, 100);
  editor_input(LEFT, 1);
  mouse_at(120, 110);
  editor_update();
  editor_input(LEFT, 0);
  EXPECT_FLOAT_EQ(st(1).x, 120);
  mouse_at(60, 60);
  key('d');
  ASSERT_EQ(statues.count, 5);
  EXPECT_FLOAT_EQ(st(4).x, 60);
  EXPECT_FLOAT_EQ(st(4).heading, st(1).heading);
  mouse_at(10, 10);
  key('x');
  EXPECT_EQ(statues.count, 5);
  mouse_at(60, 60);
  key('x');
  EXPECT_EQ(statues.count, 4);
}

// A track's files are read up to the caps on their billboards and statues:
// at the cap the editor lays no more, says why, and the objects already
// there stay as they are. The clods and the start gate do not count.
TEST_F(Objects, NoBillboardOrStatueIsLaidPastTheCaps) {
  track_add_billboard(20, 0, 20, 1, 1, "clod.png");
  first_track_billboard = billboards.count;
  track_add_statue(10, 0, 10, 0, nullptr, nullptr, nullptr);
  first_track_statue = statues.count;
  for (int64_t k = 0; k < CAP_BILLBOARDS; k++) track_add_billboard(100, 0, 100, 10, 0.5f, "tree.png");
  for (int64_t k = 0; k < CAP_STATUES; k++) track_add_statue(100, 0, 150, 0, nullptr, nullptr, nullptr);
  const struct {
    const char* what;
    int mode;
    float x, z;
    int (*count)();
    std::string refused;
  } cases[] = {
      {"a billboard", MODE_BILLBOARDS, 100, 100, [] { return billboards.count - first_track_billboard; },
       "Too many billboards (at most " + std::to_string(CAP_BILLBOARDS) + ")"},
      {"a statue", MODE_STATUES, 100, 150, [] { return statues.count - first_track_statue; },
       "Too many statues (at most " + std::to_string(CAP_STATUES) + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    editor_set_mode(c.mode);
    editor_set_status("");
    const int before = c.count();
    mouse_at(c.x, c.z);
    stroke();  // selects the one under the cursor
    mouse_at(c.x + 30, c.z + 30);
    if (c.mode == MODE_BILLBOARDS) {
      stroke();  // a press beside it lays a copy
    } else {
      key('d');
    }
    EXPECT_EQ(c.count(), before);
    EXPECT_EQ(status(), c.refused);
  }
  // One fewer, and the copy is laid.
  billboards.count--;
  editor_set_mode(MODE_BILLBOARDS);
  mouse_at(100, 100);
  stroke();
  mouse_at(130, 130);
  stroke();
  EXPECT_EQ(billboards.count - first_track_billboard, CAP_BILLBOARDS);
  EXPECT_FLOAT_EQ(bb(billboards.count - 1).x, 130);
}

// ---- decals

class Decals : public EditorField {
 protected:
  uint8_t image_a[4] = {}, image_b[4] = {};
  void SetUp() override {
    EditorField::SetUp();
    begin(flat);
    t->decals = (growable_array*)mem_alloc(sizeof(growable_array));
    array_init(t->decals, sizeof(decal));
    add(100, 100, image_a);
    add(110, 100, image_a);
    add(130, 100, image_b);
    add(200, 200, image_a);
    ground_decal_grid_rebuild(t);
    editor_set_mode(MODE_DECALS);
  }
  void add(float x, float z, uint8_t* image) {
    decal d = {};
    d.pixels = image;
    d.x = x;
    d.z = z;
    d.size = 8;
    d.aspect = 1;
    d.cos_angle = 1;
    array_append(t->decals, &d);
  }
  decal& dc(int k) { return ((decal*)t->decals->data)[k]; }
  int count() const { return t->decals->count; }
};

TEST_F(Decals, DeletingNearTheCursorAndAmongLikeDecals) {
  editor_state.selected_decal = 2;
  editor_panel.hide_different.current = 1;
  mouse_at(110, 100);
  key('X');  // within 50 ft, only those like the selected one
  ASSERT_EQ(count(), 3);
  EXPECT_EQ(dc(2).pixels, image_a);
  // The selection itself went: the last decal like it is chosen, or else
  // the last one.
  EXPECT_EQ(editor_state.selected_decal, 2);
  editor_panel.hide_different.current = 0;
  editor_state.selected_decal = 0;
  key('X');
  ASSERT_EQ(count(), 1);
  EXPECT_FLOAT_EQ(dc(0).x, 200);
  EXPECT_EQ(editor_state.selected_decal, 0);
  const growable_array* near = ground_decals_in_area(t, 0, 0, 256, 256);
  ASSERT_EQ(near->count, 1);
  EXPECT_EQ(((const int*)near->data)[0], 0);
}

// The decals reader stops at a count and at the area they cover together
// (a number of the field's areas): the editor lays none past either.
TEST_F(Decals, NoneIsLaidPastTheCountOrTheArea) {
  const double field = (double)t->world_size * t->world_size;
  const struct {
    const char* what;
    int64_t more;  // decals added to the fixture's four
    float size;    // of the one selected and copied
    bool laid;
    const char* refused;
  } cases[] = {
      {"one below the count", CAP_DECALS - 5, 8, true, ""},
      {"at the count", CAP_DECALS - 4, 8, false, "Too many decals (at most 8192)"},
      // Three of 8 ft and the selected one, then its copy.
      {"an area that fits", 0, (float)std::sqrt((CAP_DECAL_AREA_FIELDS * field - 3 * 64.0) / 2) - 1, true, ""},
      {"an area past the cap", 0, (float)std::sqrt(CAP_DECAL_AREA_FIELDS * field / 2) + 1, false,
       "Too many decals (at most 4 fields' area of them)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t->decals->count = 4;
    for (int64_t k = 0; k < c.more; k++) {
      add(300, 300, image_b);
      dc(count() - 1).size = 0.01f;  // counted, with next to no area
    }
    dc(3).size = c.size;
    ground_decal_grid_rebuild(t);
    editor_state.selected_decal = 3;
    editor_set_status("");
    const int before = count();
    mouse_at(400, 400);
    editor_lay_decal(0);
    EXPECT_EQ(count(), before + (c.laid ? 1 : 0));
    EXPECT_EQ(status(), c.refused);
  }
}

TEST_F(Decals, FlowTwoChainsDecalsHalfALengthFromTheBackPoint) {
  editor_panel.orientation.current = ORIENT_FLOW2;
  editor_panel.decal_spacing.value = 1;
  editor_state.selected_decal = 0;  // at (100, 100), angle 0: its back point (100, 96)
  mouse_at(100, 80);
  key('d');
  ASSERT_EQ(count(), 5);
  const decal& d = dc(4);
  EXPECT_EQ(editor_state.selected_decal, 4);
  EXPECT_NEAR(d.angle, atan2f(0, 96 - 80), 1e-5);
  // 'd' puts it half a length from the back point toward the cursor.
  EXPECT_NEAR(d.x, 100, 1e-4);
  EXPECT_NEAR(d.z, 92, 1e-4);
  // Dragging with no handle lays one once the cursor is a length away.
  mouse_at(100, 60);
  editor_input(LEFT, 1);
  EXPECT_EQ(count(), 6);
  const decal& e = dc(5);
  EXPECT_NEAR(e.z, 64, 1e-4);  // half a length from the cursor toward the back point
  editor_input(LEFT, 0);
  // Random angles stay within -pi..pi.
  editor_panel.orientation.current = ORIENT_RANDOM;
  for (int k = 0; k < 20; k++) {
    key('d');
    EXPECT_LE(fabsf(dc(count() - 1).angle), (float)M_PI + 1e-5f);
  }
}

TEST_F(Decals, AHandleMovesOrTurnsTheDecalInTheGrid) {
  mouse_at(130, 100);
  editor_input(LEFT, 1);
  EXPECT_EQ(editor_state.selected_decal, 2);
  EXPECT_EQ(editor_state.drag_handle, 1);
  mouse_at(230, 30);
  editor_update();
  editor_input(LEFT, 0);
  EXPECT_FLOAT_EQ(dc(2).x, 230);
  const growable_array* near = ground_decals_in_area(t, 220, 20, 240, 40);
  bool found = false;
  for (int k = 0; k < near->count; k++) found = found || ((const int*)near->data)[k] == 2;
  EXPECT_TRUE(found);
  // The turn handle 4 handles behind it.
  const float h4 = 4 * editor_handle_size();
  mouse_at(200, 200 - h4);
  editor_input(LEFT, 1);
  EXPECT_EQ(editor_state.drag_handle, 2);
  mouse_at(210, 200);
  editor_update();
  editor_input(LEFT, 0);
  EXPECT_NEAR(dc(3).angle, atan2f(-10, 0), 1e-5);
  EXPECT_NEAR(dc(3).sin_angle, -1, 1e-5);
}

// ---- what the editor saves at the caps reads back

// A found track of the test's data folder with one billboard, statue and
// decal each at the longest line its file can hold: names of 1023
// characters (the most the readers take; the decal's image, which must
// load, at the longest data name there is) and the widest numbers "%f"
// prints. Loaded as a game loads it, with the editor on its field.
class SavedAtTheCaps : public EditorField {
 protected:
  int saved_first_billboard = 0, saved_first_statue = 0;
  const std::string name = std::string(1023, 'n');
  // 511 characters in three folders and a file.
  const std::string image = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(105, 'c') + ".png";
  void SetUp() override {
    EditorField::SetUp();
    saved_first_billboard = first_track_billboard;
    saved_first_statue = first_track_statue;
    const std::string dir = terrain_test::data_dir() + "/captrack";
    terrain_test::make_track(dir, 6, 2.0f, 0.0f, 10.0f, [](int, int) { return 0; });
    terrain_test::make_dirs(terrain_test::data_dir() + "/" + image.substr(0, image.rfind('/')));
    ASSERT_EQ(0, terrain_test::sh("ppmmake rgb:80/60/40 4 4 | pnmtopng > '" + terrain_test::data_dir() + "/" + image +
                                  "'"));
    const std::string widest = std::to_string(-FLT_MAX);
    ASSERT_EQ(widest.size(), 47u);
    terrain_test::write_file(dir + "/billboards",
                             "[ 100 " + widest + " 100 ] " + widest + " " + widest + " " + name + "\n");
    terrain_test::write_file(dir + "/statues",
                             "[ 100 " + widest + " 150 ] " + widest + " " + name + " " + name + " " + name + "\n");
    terrain_test::write_file(dir + "/decals", "[ 60 60 ] " + widest + " 4 1 " + image + "\n");
    load();
  }
  void TearDown() override {
    editor_end();
    track_free();
    track_test::restore_found_tracks();
    first_track_billboard = saved_first_billboard;
    first_track_statue = saved_first_statue;
    EditorField::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(terrain_test::data_dir() + "/captrack", ec);
    std::filesystem::remove_all(terrain_test::data_dir() + "/" + image.substr(0, image.find('/')), ec);
    std::filesystem::remove_all(track_test::home_dir() + "captrack", ec);
  }
  void load() {
    track_test::use_found_track("captrack");
    ASSERT_EQ(track_load(), 1);
    editor_begin(nullptr, current_terrain);
  }
};

// Laid to each cap and one past it, saved with the editor's Save and loaded
// again: every one laid comes back, and the one past the cap was refused
// with the reason in the status row.
TEST_F(SavedAtTheCaps, ObjectsLaidToTheCapsWithTheLongestLinesReadBack) {
  int laid = 0;
  const struct {
    const char* what;
    int mode;
    int64_t cap;
    std::function<int()> count;
    std::function<void()> fill;  // to one below the cap, as the first record
    std::function<void()> lay;   // one more through the editor, beside the first
    // The name of the last record filled in, at the longest line (a statue
    // the editor duplicates names only the parts that loaded).
    std::function<std::string()> filled_name;
  } cases[] = {
      {"billboards", MODE_BILLBOARDS, CAP_BILLBOARDS, [] { return billboards.count - first_track_billboard; },
       [] {
         const billboard b = ((const billboard*)billboards.data)[first_track_billboard];
         for (int64_t k = 1; k < CAP_BILLBOARDS - 1; k++)
           track_add_billboard(b.x, b.y_above_ground, b.z, b.height, b.width_factor, b.name);
       },
       [this, &laid] {
         // A press beside the selection lays a copy, one on a copy selects it.
         editor_state.selected_billboard = first_track_billboard;
         mouse_at(130 + 30 * (float)(laid++ % 4), 100);
         stroke();
       },
       [] {
         const char* named = ((const billboard*)billboards.data)[billboards.count - 2].name;
         return std::string(named ? named : "");
       }},
      {"statues", MODE_STATUES, CAP_STATUES, [] { return statues.count - first_track_statue; },
       [] {
         const statue s = ((const statue*)statues.data)[first_track_statue];
         for (int64_t k = 1; k < CAP_STATUES - 1; k++)
           track_add_statue(s.x, s.y_above_ground, s.z, s.heading, s.model_name, s.texture_name, s.shape_name);
       },
       [this] {
         editor_state.selected_statue = first_track_statue;
         mouse_at(130, 150);
         key('d');
       },
       [] {
         const char* named = ((const statue*)statues.data)[statues.count - 2].shape_name;
         return std::string(named ? named : "");
       }},
      {"decals", MODE_DECALS, CAP_DECALS, [] { return current_terrain->decals ? current_terrain->decals->count : 0; },
       [] {
         growable_array* list = current_terrain->decals;
         const decal d = ((const decal*)list->data)[0];
         for (int64_t k = 1; k < CAP_DECALS - 1; k++) array_append(list, &d);
         ground_decal_grid_rebuild(current_terrain);
       },
       [this] {
         editor_state.selected_decal = 0;
         mouse_at(90, 60);
         editor_lay_decal(0);
       },
       [] {
         const decal* d = (const decal*)current_terrain->decals->data + current_terrain->decals->count - 2;
         const char* named = img_name_of(d->pixels);
         return std::string(named ? named : "");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.count(), 1);
    c.fill();
    editor_set_mode(c.mode);
    c.lay();
    ASSERT_EQ(c.count(), c.cap) << status();
    editor_set_status("");
    c.lay();
    EXPECT_EQ(c.count(), c.cap);
    EXPECT_EQ(status(), "Too many " + std::string(c.what) + " (at most " + std::to_string(c.cap) + ")");
  }
  key('s');
  ASSERT_EQ(status(), "Saved!");
  editor_end();
  track_free();
  load();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.count(), c.cap);
    EXPECT_EQ(c.filled_name(), c.mode == MODE_DECALS ? "@" + image : name);
  }
}

}  // namespace

// ---- the round trip on the starter track

namespace {

// The mouse over a ground point, with the view centred on it.
void look_at(float x, float z) {
  editor_state.view_x = x;
  editor_state.view_z = z;
  cursor_x = window_width / 2;
  cursor_y = window_height / 2;
}

void hold(int ticks) {
  editor_input(LEFT, 1);
  for (int k = 0; k < ticks; k++) editor_update();
  editor_input(LEFT, 0);
}

int tile_at(const terrain* t, float x, float z) {
  const int side = (t->side - 1) / 2;
  const int tx = (int)(x / t->tile_size), tz = (int)(z / t->tile_size);
  return t->tile_map[tz * side + tx];
}

// Raises and smooths a jump on the course, paints the course's ground onto
// the field beside it, moves a gate, lays a billboard and a decal, undoes a
// stroke and saves; then the track loads again with the changes and robots
// race over the jump.
int round_trip_child() {
  if (robot_race::select_starter_track() != 0) return 2;
  robot_race::open_world();
  editor_enabled = 1;
  int lineup[160] = {};
  lineup[0] = LINEUP_ROBOT;
  if (!race_start(lineup, 0, 0, 0, 1, 2)) return 3;
  terrain* t = current_terrain;
  if (editor_state.terrain != t || checkpoint_count < 3) return 4;
  unsigned char digest_before[20];
  memcpy(digest_before, track_digest, sizeof digest_before);
  window_width = window_height = 512;
  menu_keys.cursor_left = LEFT;
  menu_bind_widget_keys();
  editor_panel.zoom.value = 2;  // 512 ft / 4 over 512 pixels
  const float u = editor_units_per_pixel();
  // The jump: 4 ft on the course at gate 1, 12 ft across, then smoothed.
  const float jx = checkpoints[1].position[0], jz = checkpoints[1].position[2];
  const float ground = terrain_height(t, jx, jz);
  look_at(jx, jz);
  editor_panel.radius.value = 12 / u;
  editor_panel.strength.value = 2;
  editor_set_mode(MODE_RAISE);
  hold(1);
  editor_set_mode(MODE_SMOOTH);
  editor_panel.strength.value = 1;
  hold(1);
  const float jump = terrain_height(t, jx, jz);
  if (!(jump > ground + 2.5f && jump < ground + 4.01f)) return 5;
  // A stroke elsewhere, undone.
  const float px = jx + 60, pz = jz + 60, before_undo = terrain_height(t, px, pz);
  look_at(px, pz);
  editor_set_mode(MODE_RAISE);
  hold(1);
  editor_input(8, 1);
  if (terrain_height(t, px, pz) != before_undo || strcmp(editor_state.status_text, "Undo!") != 0) return 6;
  // Course ground onto the first spot beside it that differs.
  // (the plain type of the course tile's first ground; types sharing its
  // code are painted at random)
  const int course_ground = (t->tile_codes[tile_at(t, jx, jz)] >> 16) & 255;
  const int course_code = t->tile_codes[course_ground];
  if (course_ground > editor_panel.tile.maximum) return 7;
  float gx = -1, gz = -1;
  for (float d = 30; d < 300 && gx < 0; d += 10)
    if (t->tile_codes[tile_at(t, jx + d, jz)] != course_code) gx = jx + d, gz = jz;
  if (gx < 0) return 7;
  editor_panel.tile.value = course_ground;
  editor_panel.radius.value = t->tile_size / u;
  editor_set_mode(MODE_TILEMAP_EDIT);
  look_at(gx, gz);
  hold(1);
  if (t->tile_codes[tile_at(t, gx, gz)] != course_code) return 8;
  // Gate 2 moves 3 ft along x.
  editor_set_mode(MODE_TIMING_GATE);
  const float gate_x = checkpoints[2].position[0] + 3, gate_z = checkpoints[2].position[2];
  look_at(checkpoints[2].position[0], gate_z);
  editor_input(LEFT, 1);
  look_at(gate_x, gate_z);
  editor_update();
  editor_input(LEFT, 0);
  if (checkpoints[2].position[0] != gate_x) return 9;
  // A tree beside the first track billboard, and a decal beside the first.
  const int billboards_before = billboards.count;
  if (billboards.count > first_track_billboard) {
    editor_set_mode(MODE_BILLBOARDS);
    editor_state.selected_billboard = first_track_billboard;
    const billboard& b = ((billboard*)billboards.data)[first_track_billboard];
    look_at(b.x + 40, b.z + 40);
    hold(1);
    if (billboards.count != billboards_before + 1) return 10;
  }
  const int decals_before = t->decals ? t->decals->count : 0;
  if (decals_before > 0) {
    editor_set_mode(MODE_DECALS);
    editor_state.selected_decal = 0;
    const decal& d = ((decal*)t->decals->data)[0];
    look_at(d.x + 30, d.z);
    editor_input('d', 1);
    if (t->decals->count != decals_before + 1) return 11;
  }
  editor_save();
  if (strcmp(editor_state.status_text, "Saved!") != 0) return 12;

  // Loaded again: the edits are there and the digest moved.
  force_track_reload = 1;
  if (!race_start(lineup, 0, 0, 0, 1, 2)) return 13;
  t = current_terrain;
  if (fabsf(terrain_height(t, jx, jz) - jump) > 0.01f) return 14;
  if (t->tile_codes[tile_at(t, gx, gz)] != course_code) return 15;
  if (fabsf(checkpoints[2].position[0] - gate_x) > 1e-3f) return 16;
  if (billboards.count != billboards_before + (billboards_before > first_track_billboard)) return 17;
  if ((t->decals ? t->decals->count : 0) != decals_before + (decals_before > 0)) return 18;
  if (memcmp(digest_before, track_digest, sizeof digest_before) == 0) return 19;
  unsigned char digest_edited[20];
  memcpy(digest_edited, track_digest, sizeof digest_edited);

  // Robots race a lap over the jump.
  force_track_reload = 1;
  const robot_race::result r = robot_race::race(4, 1, 2, 150);
  if (r.status != 0) return 20 + r.status;
  if (memcmp(digest_edited, track_digest, sizeof digest_edited) != 0) return 30;
  if (r.started < 3 || r.laps < 1) {
    fprintf(stderr, "started %d, laps %d, finished %d, crashes %d\n", r.started, r.laps, r.finished, r.crashes);
    return 31;
  }
  return 0;
}

// The game's start-up, then a Save past the file-size limit: the write
// fails as on a full disk, so the status row says what was not saved, the
// files saved before stay whole and no temporary is left; the game goes on.
int save_past_the_file_size_limit() {
  signal(SIGXFSZ, SIG_DFL);
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // A bad argument ends the start-up before any window.
  const char* argv[] = {"gravelrun", "--texture-detail", "many", nullptr};
  if (game_main(3, (char**)argv) != 1) return 2;
  // In the home folder: the data folder is the game's own here.
  terrain_test::make_track(track_test::home_dir() + "fulltrack", 6, 2.0f, 0.0f, 10.0f,
                           [](int i, int j) { return i * 100 + j; });
  track_test::use_found_track("fulltrack");
  if (track_load() != 1) return 3;
  editor_begin(nullptr, current_terrain);
  editor_save();
  if (strcmp(editor_state.status_text, "Saved!") != 0) return 4;
  const std::string folder = track_test::home_dir() + "fulltrack";
  std::vector<std::string> saved;
  for (const char* f : {"terrain.hf", "terrain.png", "shadingx2.ppm", "tilemap"}) saved.push_back(read_file(folder + "/" + f));
  for (int k = 0; k < current_terrain->side * current_terrain->side; k++) current_terrain->heights[k] += 3;
  // Room for the small files, not for the field's.
  const rlimit limit = {4096, RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 5;
  editor_save();
  const std::string status = editor_state.status_text;
  if (status.rfind("Not saved: ", 0) != 0 || status.find("terrain") == std::string::npos) {
    fprintf(stderr, "status: %s\n", status.c_str());
    return 6;
  }
  int k = 0;
  for (const char* f : {"terrain.hf", "terrain.png", "shadingx2.ppm", "tilemap"})
    if (read_file(folder + "/" + f) != saved[k++]) return 7;
  if (!temporaries_in(folder).empty()) return 8;
  return 0;
}

TEST(EditorSave, PastTheFileSizeLimitTheSaveFailsAndTheGameGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(save_past_the_file_size_limit()), ::testing::ExitedWithCode(0), "");
  std::error_code ec;
  std::filesystem::remove_all(track_test::home_dir() + "fulltrack", ec);
}

TEST(EditorRoundTrip, EditSaveReloadAndRaceRobotsOnTheNewJump) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  EXPECT_EXIT(exit(round_trip_child()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
