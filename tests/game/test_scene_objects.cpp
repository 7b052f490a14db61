// Track objects in the scene: the billboards' radix sort against
// std::stable_sort, the texture regrouping that keeps overlapping
// billboards back to front, statues turning to the eye and culled at low
// detail, lens flares read back from Mesa's picture, and the flaggers of
// a scripted race.
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bike/bike.h"
#include "bike/course_progress.h"
#include "core/gfx.h"
#include "core/model.h"
#include "core/vfs.h"
#include "game/config.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/net_state.h"
#include "game/race.h"
#include "game/scene_objects.h"
#include "game/scene_race.h"
#include "tests/bike/bike_test_support.h"
#include "tests/core/gl_test_context.h"
#include "tests/track/track_fixture.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// Billboards of the current (empty) track, freed again by TearDown.
class SceneBillboards : public ::testing::Test {
 protected:
  void SetUp() override { track_create_object_arrays(); }
  void TearDown() override { track_free_objects(); }
  static billboard* all() { return (billboard*)billboards.data; }
};

TEST(SceneBillboardKeys, ScaleOffsetAndRangeEnds) {
  struct {
    double dot;
    int32_t key;
  } cases[] = {
      {0.0, 16777216},      {1.0, 16777216 + 1024}, {-0.0005, 16777215}, {-16384.0, 0},
      {-20000.0, -3702784}, {1e12, INT32_MAX},      {-1e12, INT32_MIN},  {NAN, INT32_MIN},
  };
  for (auto& c : cases) EXPECT_EQ(scene_billboard_key(c.dot), c.key) << c.dot;
}

TEST_F(SceneBillboards, RadixSortMatchesStableSort) {
  std::mt19937 rng(22);
  for (int n : {0, 1, 2, 3, 255, 1000, 12000}) {
    // Wide keys (negative ones included) and narrow ones with many ties.
    for (int narrow = 0; narrow < 2; narrow++) {
      std::vector<billboard> bb((size_t)n + 1);
      for (billboard& b : bb)
        b.depth_key = narrow ? (int32_t)(rng() % 40) + 16777200 : (int32_t)rng();
      std::vector<int32_t> list(n), scratch(n);
      for (int i = 0; i < n; i++) list[i] = (int32_t)((i * 7919) % (n ? n : 1));
      std::vector<int32_t> expected = list;
      std::stable_sort(expected.begin(), expected.end(),
                       [&](int32_t a, int32_t b) { return bb[a].depth_key < bb[b].depth_key; });
      scene_radix_sort_billboards(list.data(), scratch.data(), n, bb.data());
      EXPECT_EQ(list, expected) << "n " << n << " narrow " << narrow;
    }
  }
}

TEST_F(SceneBillboards, OverlapSeenFromTheEye) {
  const float eye[3] = {0, 0, 0}, right[3] = {1, 0, 0};
  billboard near = {}, far = {};
  near.height = far.height = 2;
  near.width_factor = far.width_factor = 1;  // 2 ft wide
  near.z = -10, far.z = -20;
  struct {
    float far_x;
    int overlap;
  } cases[] = {{0, 1}, {2.9f, 1}, {3.1f, 0}, {-3.1f, 0}, {40, 0}};
  for (auto& c : cases) {
    far.x = c.far_x;
    EXPECT_EQ(scene_billboards_overlap(&far, &near, eye, right), c.overlap) << c.far_x;
    EXPECT_EQ(scene_billboards_overlap(&near, &far, eye, right), c.overlap) << c.far_x;
  }
}

// The listed order with and without the regrouping.
std::vector<int32_t> listed(const float eye[3], const float rotation[9], int lookahead) {
  settings.billboard_optimize_lookahead = lookahead;
  const int k = scene_order_billboards(eye, rotation);
  settings.billboard_optimize_lookahead = 8;
  const int32_t* list = (const int32_t*)billboard_sort_list.data;
  std::vector<int32_t> out;
  for (int i = 0; k > 0 && list[i] >= 0; i++) out.push_back(list[i]);
  return out;
}

int texture_runs(const std::vector<int32_t>& order) {
  int runs = 0;
  for (size_t i = 0; i < order.size(); i++)
    runs += i == 0 || ((billboard*)billboards.data)[order[i]].texture !=
                          ((billboard*)billboards.data)[order[i - 1]].texture;
  return runs;
}

TEST_F(SceneBillboards, RegroupingKeepsOverlappingBillboardsBackToFront) {
  // A wood of 600 billboards of four textures, some hidden (no texture,
  // clear tint) and some behind the eye.
  std::mt19937 rng(7);
  for (int i = 0; i < 600; i++) {
    const float x = (float)(rng() % 4000) / 10.0f - 200, z = (float)(rng() % 4000) / 10.0f - 200;
    const int k = track_add_billboard(x, 0, z, 2 + (float)(rng() % 8), 0.25f + (float)(rng() % 4) * 0.25f, nullptr);
    all()[k].texture = 1 + rng() % 4;
    if (i % 50 == 0) all()[k].texture = 0;
    if (i % 70 == 1) all()[k].tint[3] = 0;
  }
  const float eye[3] = {3, 5, 210}, target[3] = {0, 0, 0};
  float rotation[9];
  scene_look_at(eye, target, rotation);
  const std::vector<int32_t> plain = listed(eye, rotation, 1);
  const std::vector<int32_t> grouped = listed(eye, rotation, 8);
  ASSERT_GT(plain.size(), 300u);
  // Plain order: the front-of-eye billboards with a texture and a tint,
  // farthest first.
  const float B[3] = {rotation[2], rotation[5], rotation[8]};
  for (size_t i = 0; i < plain.size(); i++) {
    const billboard& b = all()[plain[i]];
    EXPECT_TRUE(b.texture && b.tint[3]);
    EXPECT_LT(B[0] * (b.x - eye[0]) + B[1] * (b.y - eye[1]) + B[2] * (b.z - eye[2]), 0.001f);
    if (i) {
      EXPECT_LE(all()[plain[i - 1]].depth_key, b.depth_key);
    }
  }
  // The same billboards, fewer binds, and every overlapping pair still in
  // the plain order.
  std::vector<int32_t> a = plain, b = grouped;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  ASSERT_EQ(a, b);
  EXPECT_LT(texture_runs(grouped), texture_runs(plain) * 9 / 10);
  std::vector<int> at(billboards.count, -1);
  for (size_t i = 0; i < plain.size(); i++) at[plain[i]] = (int)i;
  float r[3] = {B[2], 0, -B[0]};
  const float len = std::sqrt(r[0] * r[0] + r[2] * r[2]);
  r[0] /= len, r[2] /= len;
  int overlapping = 0;
  for (size_t i = 0; i < grouped.size(); i++)
    for (size_t j = i + 1; j < grouped.size(); j++) {
      const billboard* p = &all()[grouped[i]];
      const billboard* q = &all()[grouped[j]];
      if (!scene_billboards_overlap(p, q, eye, r)) continue;
      overlapping++;
      ASSERT_LT(at[grouped[i]], at[grouped[j]]) << grouped[i] << " and " << grouped[j];
    }
  EXPECT_GT(overlapping, 1000);
}

TEST_F(SceneBillboards, StraightDownDrawsNoneAndClodsSortNearer) {
  track_add_billboard(0, 0, -10, 1, 1, nullptr);
  all()[0].texture = 1;
  // Looking straight down: no right vector, nothing drawn this frame.
  const float eye[3] = {0, 50, 0};
  const float down[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
  billboards_drawn = 5;
  scene_draw_billboards(eye, down);
  EXPECT_EQ(billboards_drawn, 0);
  EXPECT_EQ(scene_order_billboards(eye, down), -1);
  // A clod (one of the first 2000) counts as nearer by its width than a
  // track billboard at the same spot.
  for (int i = 1; i <= TRACK_CLOD_BILLBOARDS; i++) track_add_billboard(0, 0, -10, 1, 1, nullptr);
  all()[TRACK_CLOD_BILLBOARDS].texture = 2;
  const float level[3] = {0, 0, 0}, ahead[3] = {0, 0, -20};
  float rotation[9];
  scene_look_at(level, ahead, rotation);
  EXPECT_EQ(listed(level, rotation, 1), (std::vector<int32_t>{TRACK_CLOD_BILLBOARDS, 0}));
  EXPECT_EQ(all()[0].depth_key - all()[TRACK_CLOD_BILLBOARDS].depth_key, 1024);
}

// ---- with a GL context

int starter_track(int width, int height, const char* track = "rabbithill") {
  const char* game_dir = getenv("GRAVELRUN_GAME_DIR_FOR_TEST");
  setenv("KV_HOME", game_dir ? game_dir : GRAVELRUN_GAME_DIR, 1);
  if (!vfs_find_game_data() || !vfs_build_index()) return 2;
  game_find_tracks();
  if (!gl_test::open_context(width, height)) return 77;
  gfx_probe();
  if (shaders_usable) gfx_build_programs();
  glEnable(GL_CULL_FACE);
  current_track = track;
  if (!track_load()) return 3;
  window_width = width;
  window_height = height;
  return 0;
}

const statue* statue_with_model(const char* name) {
  const statue* s = (const statue*)statues.data;
  for (int i = 0; i < statues.count; i++)
    if (s[i].model_name && strstr(s[i].model_name, name)) return &s[i];
  return nullptr;
}

// The sun's flare of the starter track: seen when the view holds the sun,
// hidden behind the water tower, skipped with lens flares off.
int sun_flare() {
  if (int r = starter_track(160, 120)) return r;
  if (flares.count != 1) return 4;
  flare* sun = (flare*)flares.data;
  const float* s = sun->position;
  const statue* tower = statue_with_model("watertower");
  if (!tower) return 5;
  // The tank, 22 ft up, and an eye 30 ft from it away from the sun.
  const float tank[3] = {tower->x, tower->y + 22.0f, tower->z};
  const float hidden_eye[3] = {tank[0] - 30 * s[0], tank[1] - 30 * s[1], tank[2] - 30 * s[2]};
  const float open_eye[3] = {hidden_eye[0] - 60, hidden_eye[1], hidden_eye[2] + 60};
  struct {
    const float* eye;
    float visible;
  } cases[] = {{open_eye, 1.0f}, {hidden_eye, 0.0f}};
  for (auto& c : cases) {
    const float target[3] = {c.eye[0] + s[0], c.eye[1] + s[1], c.eye[2] + s[2]};
    float rotation[9];
    scene_look_at(c.eye, target, rotation);
    scene_draw_race_view(c.eye, rotation, -1);
    if (glGetError() != GL_NO_ERROR) return 6;
    if (sun->fade != c.visible) {
      fprintf(stderr, "eye %g %g %g: visibility %g\n", c.eye[0], c.eye[1], c.eye[2], sun->fade);
      return 7;
    }
  }
  // The sun in the middle of the view: the flare elements brighten it.
  graphics_settings.lens_flare.current = 0;
  sun->fade = 0.25f;
  const float target[3] = {open_eye[0] + s[0], open_eye[1] + s[1], open_eye[2] + s[2]};
  float rotation[9];
  scene_look_at(open_eye, target, rotation);
  scene_draw_race_view(open_eye, rotation, -1);
  graphics_settings.lens_flare.current = 1;
  return sun->fade == 0.25f ? 0 : 8;
}

// Flares over a plain sky: the brightness threshold, the edge fade, and
// point flares against the depth of what covers them.
int flare_rules() {
  const int W = 64, H = 64;
  if (!gl_test::open_context(W, H)) return 77;
  window_width = W;
  window_height = H;
  auto sky = [](unsigned char grey) {
    unsigned char px[4 * 4 * 3];
    memset(px, grey, sizeof px);
    for (texture_id& t : sky_textures) {
      if (t) tex_delete(t);
      t = tex_upload_levels(px, 4, 4, 3, 0, 0);
    }
  };
  array_init(&flares, sizeof(flare));
  flare f = {};
  f.element_count = 1;
  f.sizes[0] = 0.1f;
  f.colors[0][0] = f.colors[0][1] = f.colors[0][2] = 1;
  array_append(&flares, &f);
  flare* fl = (flare*)flares.data;
  const float eye[3] = {0, 0, 0};
  const float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // looking along -z
  scene_apply_projection((float)W, (float)H);
  const float hw = view_half_extent[0], hh = view_half_extent[1];
  const float M = std::min(hw, hh) * 0.03125f;
  struct {
    unsigned char sky;
    int kind;
    float v[3];
    float visible;
  } cases[] = {
      {255, FLARE_VECTOR, {0, 0, -1}, 1.0f},                     // the middle
      {255, FLARE_VECTOR, {-hw + M / 2, 0, -1}, 0.5f},           // M/2 inside the left edge
      {255, FLARE_VECTOR, {0, hh - M / 4, -1}, 0.25f},           // M/4 below the top
      {255, FLARE_VECTOR, {-hw * 1.01f, 0, -1}, 0.0f},           // outside the view
      {255, FLARE_VECTOR, {0, 0, 1}, 0.0f},                      // behind the eye
      {224, FLARE_VECTOR, {0, 0, -1}, 1.0f},                     // just bright enough
      {223, FLARE_VECTOR, {0, 0, -1}, 0.0f},                     // not near-white
      {255, FLARE_POINT, {0, 0, -100}, 1.0f},                    // nearer than the sky
      {255, FLARE_POINT, {0, 0, -4000}, 0.0f},                   // beyond the sky box
  };
  for (auto& c : cases) {
    sky(c.sky);
    fl->kind = c.kind;
    memcpy(fl->position, c.v, sizeof c.v);
    scene_draw_race_view(eye, rotation, -1);
    if (std::fabs(fl->fade - c.visible) > 0.02f) {
      fprintf(stderr, "sky %d kind %d (%g %g %g): visibility %g, wanted %g\n", c.sky, c.kind, c.v[0], c.v[1], c.v[2],
              fl->fade, c.visible);
      return 2;
    }
  }
  // Copies of one flare (a file repeating its lines) are drawn by the
  // first; each keeps its visibility. The flare elsewhere is drawn too.
  sky(255);
  fl->kind = FLARE_VECTOR;
  const float middle[3] = {0, 0, -1}, aside[3] = {0.1f * hw, 0, -1};
  memcpy(fl->position, middle, sizeof middle);
  for (int k = 0; k < 5; k++) array_append(&flares, fl);
  memcpy(((flare*)flares.data)[5].position, aside, sizeof aside);
  texture_changes = 0;
  scene_draw_lens_flares(eye, rotation);
  for (int k = 0; k < flares.count; k++)
    if (((flare*)flares.data)[k].fade != 1.0f) return 4;
  // Elements without a texture bind each time: one for each flare drawn.
  if (texture_changes != 2) {
    fprintf(stderr, "%d flares drawn\n", texture_changes);
    return 5;
  }
  return glGetError() == GL_NO_ERROR ? 0 : 3;
}

// Camera-facing statues turn about the vertical once the eye is beyond
// their distance; low Model Geometric Detail hides distant ones.
int statue_rules() {
  if (int r = starter_track(64, 64)) return r;
  statue* bale = (statue*)statue_with_model("haybale");
  if (!bale) return 4;
  // Maps found beside the textures by their suffixes.
  if (!bale->normal_map || !statue_with_model("watertower")->specular_map) return 5;
  statue s = *bale;
  s.x = s.y = s.z = 0;
  s.facing_distance = 16;  // heading 4
  const float kept[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  memcpy(s.rotation, kept, sizeof kept);
  const float close[3] = {10, 0, 0};
  scene_draw_track_object(&s, close, 0);
  if (memcmp(s.rotation, kept, sizeof kept) != 0) return 6;
  const float beyond[3] = {20, 0, 0};
  scene_draw_track_object(&s, beyond, 0);
  // +z now points at the eye along +x; x along -z.
  const float facing[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  for (int k = 0; k < 9; k++)
    if (std::fabs(s.rotation[k] - facing[k]) > 1e-6f) return 7;
  s.facing_distance = 0;
  struct {
    float detail, distance;
    int drawn;
  } cases[] = {{0, 0, 1}, {0, 0.5f, 0}, {5, 499, 1}, {5, 501, 0}, {10, 1999, 1}, {10, 2001, 0}, {11, 100000, 1}};
  const double saved = graphics_settings.model_detail.value;
  for (auto& c : cases) {
    graphics_settings.model_detail.value = c.detail;
    const float eye[3] = {0, 0, c.distance};
    verts_drawn = 0;
    scene_draw_track_object(&s, eye, 0);
    if ((verts_drawn > 0) != (c.drawn != 0)) {
      graphics_settings.model_detail.value = saved;
      fprintf(stderr, "detail %g at %g ft: %d vertices\n", c.detail, c.distance, verts_drawn);
      return 8;
    }
  }
  graphics_settings.model_detail.value = saved;
  // Both passes of the whole track's statues: the tower's shine is drawn.
  const float eye[3] = {bale->x, bale->y + 5, bale->z};
  tris_drawn = 0;
  scene_draw_track_objects(eye);
  const int lit = tris_drawn;
  if (lit <= 0 || !model_has_envmap(statue_with_model("watertower")->model)) return 9;
  // Copies of a statue, as a file repeating one line to its cap holds:
  // drawn once by the first, a camera-facing copy turned with it.
  const int index = (int)(bale - (const statue*)statues.data);
  ((statue*)statues.data)[index].facing_distance = 2;
  tris_drawn = 0;
  scene_draw_track_objects(eye);
  const int alone = tris_drawn;
  statue copy = *bale;
  copy.shape = nullptr;  // the shape stays the original's alone
  for (int k = 0; k < 50; k++) array_append(&statues, &copy);
  statue* all = (statue*)statues.data;
  all[statues.count - 1].rotation[0] = 7;
  tris_drawn = 0;
  scene_draw_track_objects(eye);
  if (tris_drawn != alone) {
    fprintf(stderr, "%d triangles with the copies, %d without\n", tris_drawn, alone);
    return 11;
  }
  if (memcmp(all[statues.count - 1].rotation, all[index].rotation, sizeof all->rotation) != 0) return 12;
  return glGetError() == GL_NO_ERROR ? 0 : 10;
}

// Copies of one billboard at one spot (a file repeating its line) draw one
// quad; billboards that differ in anything are all drawn.
int billboard_copies() {
  if (!gl_test::open_context(64, 64)) return 77;
  track_create_object_arrays();
  for (int k = 0; k < 40; k++) track_add_billboard(0, 0, -10, 2, 1, nullptr);
  track_add_billboard(0, 0, -10, 3, 1, nullptr);
  track_add_billboard(0.5f, 0, -10, 2, 1, nullptr);
  for (int i = 0; i < billboards.count; i++) ((billboard*)billboards.data)[i].texture = 1;
  const float eye[3] = {0, 1, 0}, ahead[3] = {0, 1, -20};
  float rotation[9];
  scene_look_at(eye, ahead, rotation);
  scene_draw_billboards(eye, rotation);
  const int drawn = billboards_drawn;
  track_free_objects();
  if (drawn != 3) {
    fprintf(stderr, "%d billboards drawn\n", drawn);
    return 2;
  }
  return glGetError() == GL_NO_ERROR ? 0 : 3;
}

// The statues a frame lists, as scene_draw_track_objects does before its
// budget (copies aside: the starter tracks hold none).
std::vector<int32_t> drawable_statues() {
  std::vector<int32_t> list;
  const statue* s = (const statue*)statues.data;
  for (int i = 0; i < statues.count; i++)
    if (s[i].model && s[i].texture) list.push_back(i);
  return list;
}

// The frame's budget never bites on a starter track: from any eye every
// statue and billboard is drawn as without it, since the whole track fits
// in it with each statue at its largest level (and in half of it by
// count). A hostile file of
// statues and billboards all different, on one spot, draws no more than
// the budget.
int frame_budget_on_starter_tracks() {
  for (const char* track : {"rabbithill", "quarry"}) {
    if (int r = starter_track(64, 64, track)) return r;
    const statue* all = (const statue*)statues.data;
    const std::vector<int32_t> listed = drawable_statues();
    int64_t most_triangles = 0;
    for (int32_t i : listed) {
      int64_t largest = 0;
      for (const model_mesh* level = all[i].model; level; level = level->next_lod) {
        int64_t t = 0;
        for (const model_mesh* m = level; m; m = m->next) t += m->triangle_count;
        largest = std::max(largest, t);
      }
      most_triangles += largest;
    }
    const int64_t own_billboards = billboards.count - TRACK_CLOD_BILLBOARDS;
    fprintf(stderr, "%s: %zu statues, %lld triangles, %lld billboards\n", track, listed.size(),
            (long long)most_triangles, (long long)own_billboards);
    if ((int64_t)listed.size() > CAP_FRAME_STATUES / 2 || most_triangles > CAP_FRAME_STATUE_TRIANGLES ||
        own_billboards > CAP_FRAME_BILLBOARDS / 2)
      return 4;
    // Nor does the tick's bound on the statues a bike looks at.
    if (statues.count > CAP_TICK_STATUE_VISITS) return 9;
    // Eyes at every statue, over the field and at the start gate.
    const float w = current_terrain->world_size;
    std::vector<std::array<float, 3>> eyes = {{-0.05f * w, 0.2f * w, -0.05f * w}, {0.5f * w, 40, 0.5f * w}};
    for (int32_t i : listed) eyes.push_back({all[i].x + 2, all[i].y + 3, all[i].z});
    for (const auto& e : eyes) {
      memcpy(camera_position, e.data(), sizeof camera_position);
      std::vector<int32_t> list = listed;
      const int kept = scene_budget_statues(all, list.data(), (int)list.size(), e.data(), CAP_FRAME_STATUES,
                                            CAP_FRAME_STATUE_TRIANGLES);
      if (kept != (int)listed.size() || list != listed) return 5;
      const float ahead[3] = {e[0] + 10, e[1] - 1, e[2] + 7};
      float rotation[9];
      scene_look_at(e.data(), ahead, rotation);
      const int k = scene_order_billboards(e.data(), rotation);
      int own = 0;
      for (int j = 0; j < k; j++) own += ((const int32_t*)billboard_sort_list.data)[j] >= TRACK_CLOD_BILLBOARDS;
      if (own > own_billboards) return 6;
    }
    track_free();
  }
  // Haybales and trees a hundredth of a foot apart before the eye.
  if (int r = starter_track(64, 64)) return r;
  statue bale = *statue_with_model("haybale");
  bale.shape = nullptr;
  const billboard tree = ((const billboard*)billboards.data)[billboards.count - 1];
  const float eye[3] = {bale.x - 20, bale.y + 4, bale.z};
  for (int k = 0; k < (int)CAP_STATUES; k++) {
    statue s = bale;
    s.x += 0.01f * (float)k;
    array_append(&statues, &s);
    billboard b = tree;
    b.x = eye[0] + 30 + 0.01f * (float)k, b.z = eye[2];
    array_append(&billboards, &b);
    array_append(&billboard_sort_list, nullptr);
    array_append(&billboard_sort_list, nullptr);
  }
  const float ahead[3] = {eye[0] + 10, eye[1], eye[2]};
  float rotation[9];
  scene_look_at(eye, ahead, rotation);
  memcpy(camera_position, eye, sizeof camera_position);
  tris_drawn = 0;
  scene_draw_track_objects(eye);
  scene_draw_billboards(eye, rotation);
  if (tris_drawn <= 0 || tris_drawn > CAP_FRAME_STATUE_TRIANGLES || billboards_drawn != CAP_FRAME_BILLBOARDS) {
    fprintf(stderr, "%d triangles, %d billboards\n", tris_drawn, billboards_drawn);
    return 7;
  }
  return glGetError() == GL_NO_ERROR ? 0 : 8;
}

}  // namespace

// Statues of one-triangle models (and a few of many) in a shuffled row:
// past either budget the nearest that fit are kept, in their own order.
TEST(SceneFrameBudget, NearestStatuesThatFitInTheirOwnOrder) {
  model small = {}, large = {};
  small.triangle_count = 1;
  large.triangle_count = 1000;
  std::vector<statue> all(400);
  std::vector<int32_t> order(all.size());
  for (size_t i = 0; i < all.size(); i++) order[i] = (int32_t)i;
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (size_t i = 0; i < all.size(); i++) {
    all[i] = statue{};
    all[i].model = order[i] % 50 == 25 ? &large : &small;  // large at 26, 76, .. 376
    all[i].x = (float)order[i] + 1;
  }
  const float eye[3] = {0, 0, 0};
  memcpy(camera_position, eye, sizeof camera_position);
  struct {
    int64_t statues, triangles;
    int kept, nearest_left_out;  // how many, and the nearest distance not kept (0: none)
  } cases[] = {
      {400, 1000000, 400, 0},  // within both: all
      {50, 1000000, 50, 51},
      {1000, 2000, 393, 76},  // the nearest large one fits, the next does not; every small one does
      {1000, 1100, 101, 76},
      {1000, 500, 392, 26},  // no large one fits
      {1000, 100, 100, 26},
  };
  for (auto& c : cases) {
    std::vector<int32_t> list(all.size());
    for (size_t i = 0; i < list.size(); i++) list[i] = (int32_t)i;
    const int kept = scene_budget_statues(all.data(), list.data(), (int)list.size(), eye, c.statues, c.triangles);
    EXPECT_EQ(kept, c.kept) << c.statues << " " << c.triangles;
    std::vector<char> in(all.size(), 0);
    for (int k = 0; k < kept; k++) in[(size_t)list[k]] = 1;
    EXPECT_TRUE(std::is_sorted(list.begin(), list.begin() + kept));
    int64_t triangles = 0;
    float nearest_out = 0;
    for (size_t i = 0; i < all.size(); i++) {
      if (in[i]) triangles += all[i].model->triangle_count;
      if (!in[i] && (nearest_out == 0 || all[i].x < nearest_out)) nearest_out = all[i].x;
    }
    EXPECT_LE(triangles, c.triangles);
    EXPECT_EQ(nearest_out, (float)c.nearest_left_out) << c.statues << " " << c.triangles;
    // Kept small statues are the nearest small ones.
    for (size_t i = 0; i < all.size(); i++)
      for (size_t j = 0; j < all.size() && in[i]; j++)
        if (!in[j] && all[j].model == &small && all[i].model == &small) {
          ASSERT_LT(all[i].x, all[j].x) << c.statues << " " << c.triangles;
        }
  }
}

// Back to front: the nearest of the track's own billboards are kept up to
// the budget; clods and a copy of the one just nearer do not count.
TEST(SceneFrameBudget, NearestBillboardsCountedWithoutClodsAndCopies) {
  std::vector<billboard> all(TRACK_CLOD_BILLBOARDS + 20);
  for (size_t i = 0; i < all.size(); i++) {
    all[i] = billboard{};
    all[i].x = (float)i;
  }
  const int32_t T = TRACK_CLOD_BILLBOARDS;
  all[T + 4] = all[T + 3];  // a copy, listed just farther than its original
  // Back to front, with clods between.
  const std::vector<int32_t> listed = {T + 0, T + 1, 5, T + 2, T + 4, T + 3, 7, T + 5, 9};
  struct {
    int64_t most;
    int kept;
  } cases[] = {{10, 9}, {5, 9}, {4, 8}, {3, 7}, {2, 5}, {1, 3}, {0, 1}};
  for (auto& c : cases) {
    std::vector<int32_t> list = listed;
    const int kept = scene_budget_billboards(list.data(), (int)list.size(), all.data(), c.most);
    ASSERT_EQ(kept, c.kept) << c.most;
    EXPECT_TRUE(std::equal(list.begin(), list.begin() + kept, listed.end() - kept)) << c.most;
  }
}

TEST(SceneFrameBudget, NeverBitesOnStarterTracksAndBoundsAHostileFile) {
  GL_TEST_IN_CHILD(frame_budget_on_starter_tracks);
}

TEST(SceneFlares, SunSeenAndHiddenOnTheStarterTrack) { GL_TEST_IN_CHILD(sun_flare); }
TEST(SceneFlares, BrightnessEdgeFadeAndPointDepth) { GL_TEST_IN_CHILD(flare_rules); }
TEST(SceneStatues, FacingTheEyeAndCulledAtLowDetail) { GL_TEST_IN_CHILD(statue_rules); }
TEST(SceneBillboardCopies, OneSpotOneQuad) { GL_TEST_IN_CHILD(billboard_copies); }

// ---- flaggers in a scripted race

namespace {

// The line course of track_test::make_line_course, three laps: gates 2,
// 5 and 8 end them.
class SceneRaceFlaggers : public physics_test {
 protected:
  bike* b = nullptr;
  void SetUp() override {
    physics_test::SetUp();
    track_test::make_line_course();
    track_create_object_arrays();
    for (int i = 0; i < RIDER_SLOTS; i++) {
      rider_bikes[i] = nullptr;
      rider_controls[i] = RIDER_REMOTE;
    }
    b = bike_create("crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    rider_bikes[0] = b;
    rider_controls[0] = RIDER_ROBOT;
    dBodySetPosition(b->bodies[BIKE_FRONT_WHEEL], -50, 0, 0);
    net_socket = -1;
    current_tick = 0;
    gate_drop_tick = 100000;
    race_time_ticks = 0;
    race_laps = 3;
    half_way_lap = 2;
    final_lap = 3;
    results_final = 0;
    classification_count = 0;
    track_reset_flaggers();
    lap_flagger = lap_flagger_record{track_add_billboard(0, 0, 0, 5, 0.5f, nullptr), {20, 21, 22, 23}};
  }
  void TearDown() override {
    rider_bikes[0] = nullptr;
    bike_destroy(b);
    classification_count = final_classification_count = 0;
    half_way_lap = final_lap = RACE_NOT_SET;
    track_free_course();
    track_free_objects();
    physics_test::TearDown();
  }
  // Rides through checkpoint k, then the race ranks and the scene looks.
  texture_id pass(int k) {
    dBodySetPosition(b->bodies[BIKE_FRONT_WHEEL], 10.0f * k + 1, 0, 0);
    bike_course_step(b);
    current_tick++;
    race_update_classification();
    scene_update_race_flaggers();
    return ((const billboard*)billboards.data)[lap_flagger.billboard].texture;
  }
};

TEST_F(SceneRaceFlaggers, LapFlaggerShowsTheLastLapAndTheFinish) {
  // Gate by gate through three laps: the lap flagger's texture after each.
  const int route[9] = {1, 2, 3, 1, 2, 3, 1, 2, 3};
  const texture_id expected[9] = {20, 20, 20, 20, 22, 22, 22, 23, 23};
  for (int g = 0; g < 9; g++) EXPECT_EQ(pass(route[g]), expected[g]) << "gate " << g;
  EXPECT_EQ(race_gates_passed(b), 9);
}

TEST_F(SceneRaceFlaggers, StartFlaggerWithoutDurationMovesAtOnce) {
  start_flagger.billboard = track_add_billboard(0, 0, 0, 5, 0.5f, nullptr);
  start_flagger.duration = 0;
  const float s[3] = {0, 1, 0}, e[3] = {10, 3, 20};
  memcpy(start_flagger.start, s, sizeof s);
  memcpy(start_flagger.end, e, sizeof e);
  for (int k = 0; k < 5; k++) start_flagger.textures[k] = 10 + k;
  const billboard* bb = (const billboard*)billboards.data + start_flagger.billboard;
  struct {
    int tick;
    float x;
    texture_id texture;
  } cases[] = {{0, 0, 10}, {race_reference_ticks + 127, 0, 12}, {race_reference_ticks + 128, 10, 14},
               {race_reference_ticks + 1000, 10, 14}};
  for (auto& c : cases) {
    current_tick = c.tick;
    scene_update_race_flaggers();
    EXPECT_TRUE(std::isfinite(bb->x) && std::isfinite(bb->y) && std::isfinite(bb->z)) << c.tick;
    EXPECT_FLOAT_EQ(bb->x, c.x) << c.tick;
    EXPECT_EQ(bb->texture, c.texture) << c.tick;
  }
}

}  // namespace
