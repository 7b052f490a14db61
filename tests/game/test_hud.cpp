// The HUD: its figures (best lap, gaps, the lapping warning, times, FPS,
// the console ring) on hand-made rows, and screenshots of a scripted race
// at two window sizes through Mesa, checked at the pixels where each
// element must sit.
#include <gtest/gtest.h>

#include <ode/ode.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/physics_guard.h"
#include "core/font.h"
#include "core/gfx.h"
#include "core/image.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/cameras.h"
#include "game/config.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/hud.h"
#include "game/net_state.h"
#include "game/race.h"
#include "game/scene.h"
#include "game/scene_race.h"
#include "tests/core/gl_test_context.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

std::string tmp(const std::string& name) {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  return std::string(t ? t : "/tmp") + "/" + name;
}

// A course whose first and normal laps are three gates each (F = N = 3):
// lap n ends at gate 3n - 1. Bikes are bare records with gate times.
class HudFigures : public ::testing::Test {
 protected:
  std::vector<bike*> made;
  void SetUp() override {
    track_free_course();
    checkpoint_count = 4;
    checkpoints = (checkpoint*)calloc(4, sizeof(checkpoint));
    first_lap_count = normal_lap_count = 3;
    first_lap_counted = normal_lap_counted = 3;
    gate_sequence = (int*)calloc(6, sizeof(int));
    gate_drop_tick = 0;
    classification_count = 0;
    for (bike*& b : rider_bikes) b = nullptr;
  }
  void TearDown() override {
    for (bike* b : made) {
      array_free(&b->gate_times);
      free(b);
    }
    for (bike*& b : rider_bikes) b = nullptr;
    classification_count = 0;
    track_free_course();
  }
  // A bike in slot with its gates passed at these ticks.
  bike* rider(int slot, const char* number, const std::vector<int>& gate_ticks) {
    bike* b = (bike*)calloc(1, sizeof(bike));
    array_init(&b->gate_times, sizeof(int32_t));
    snprintf(b->number, sizeof b->number, "%s", number);
    for (size_t g = 0; g < gate_ticks.size(); g++) race_set_gate_time(b, (int)g, gate_ticks[g]);
    b->gates_passed = (int)gate_ticks.size();
    rider_bikes[slot] = b;
    made.push_back(b);
    return b;
  }
  // Gate ticks for laps of these lengths (seconds), each gate a third.
  static std::vector<int> laps(const std::vector<double>& seconds) {
    std::vector<int> ticks;
    int t = 0;
    for (double s : seconds) {
      const int lap = (int)std::lround(s * 128);
      ticks.push_back(t + lap / 3);
      ticks.push_back(t + 2 * lap / 3);
      t += lap;
      ticks.push_back(t);
    }
    return ticks;
  }
};

TEST_F(HudFigures, BestLapSkipsTheFirstAndZeroLapsAndKeepsTheEarlierOfATie) {
  struct {
    std::vector<double> laps;
    int best;
    double seconds;
  } cases[] = {
      {{40}, 0, 0},                   // one lap: none
      {{40, 30}, 2, 30},              // the first lap never counts
      {{20, 30, 25, 25}, 3, 25},      // a tie keeps the earlier lap
      {{20, 30, 0, 31, 29}, 5, 29},   // a lap of 0 is skipped
      {{20, 0, 33, 35}, 3, 33},       // a best of 0 gives way to the next lap
      {{10, 12, 11, 12.5}, 3, 11},
  };
  for (const auto& k : cases) {
    bike* b = rider(0, "1", laps(k.laps));
    double seconds = -1;
    EXPECT_EQ(hud_best_lap(b, &seconds), k.best) << k.laps.size() << " laps";
    EXPECT_NEAR(seconds, k.seconds, 0.01) << k.laps.size() << " laps";
  }
}

TEST_F(HudFigures, GapsBetweenRows) {
  // Slot 0 leads with 4 gates; slot 1 is 2 s behind at gate 4; slot 2 has
  // one gate fewer and passed gate 3 (index 2) 1 s after slot 1.
  rider(0, "1", {100, 200, 300, 400});
  rider(1, "2", {110, 220, 330, 656});
  rider(2, "3", {120, 240, 458});
  rider(3, "4", {0, 0, 0, 0});
  classification_entry rows[4] = {{0, 4, 400}, {1, 4, 656}, {2, 3, 458}, {3, 4, 0}};
  struct {
    int count, r, gap;
  } cases[] = {
      {1, 0, 0},                // one row: no gap at all
      {3, 0, 656 - 400},        // the leader against row 1: ahead by 2 s
      {3, 1, 400 - 656},        // row 1 against the leader
      {3, 2, 330 - 458},        // fewer gates: the times at gate index 2
      {4, 3, 0},                // a tick of 0 is unknown
      {3, 3, 0},                // outside the rows
  };
  for (const auto& k : cases) EXPECT_EQ(hud_gap_ticks(rows, k.count, k.r), k.gap) << k.count << " " << k.r;
}

TEST_F(HudFigures, LappingWarningOnlyForRidersAboutToLap) {
  // The viewed rider (slot 1, row 1) passed gate index 3 at tick 1000 and
  // his last gate (index 4) at tick 1200. The leader passed 7 gates: a lap
  // ahead, gate index 6 lying one normal lap after index 3.
  std::vector<int> mine = {100, 400, 700, 1000, 1200};
  struct {
    int ahead_gates, ahead_tick, viewed_gates, viewed_tick;
    const char* text;
  } cases[] = {
      {7, 1000 + 256, 5, 1200, " 1 (2.0) "},
      {7, 1000 + 384, 5, 1200, " 1 (3.0) "},
      {7, 1000 + 390, 5, 1200, ""},          // more than 3 s behind
      {7, 990, 5, 1200, ""},                 // passed before the viewed rider
      {7, 1000 + 256, 5, 1000 + 15 * 128 + 1, ""},  // the viewed rider's gate is too old
      {5, 1100, 5, 1200, ""},                // not ahead in gates
      {3, 300, 2, 400, ""},                  // the viewed rider has not done a lap
  };
  for (const auto& k : cases) {
    rider(0, "1", {});
    bike* me = rider(1, "2", mine);
    me->gates_passed = k.viewed_gates;
    classification[0] = {0, k.ahead_gates, k.ahead_tick};
    classification[1] = {1, k.viewed_gates, k.viewed_tick};
    classification_count = 2;
    char text[1024];
    hud_lapping_warning(1, text, sizeof text);
    EXPECT_STREQ(text, k.text) << k.ahead_gates << " " << k.ahead_tick;
    // A rider outside the classification gets none.
    hud_lapping_warning(2, text, sizeof text);
    EXPECT_STREQ(text, "");
  }
}

TEST_F(HudFigures, LappingWarningStopsGrowingBeforeItsLimit) {
  // 159 riders a lap ahead, each 1 s after the viewed rider's gate.
  bike* me = rider(159, "5", {100, 400, 700, 1000, 1200});
  (void)me;
  for (int i = 0; i < 159; i++) {
    rider(i, "77777", {});
    classification[i] = {i, 7, 1128};
  }
  classification[159] = {159, 5, 1200};
  classification_count = 160;
  char text[4096];
  hud_lapping_warning(159, text, sizeof text);
  const size_t n = strlen(text);
  // The last entry went in while the text plus 40 still fitted in 1023.
  EXPECT_GT(n + 40, 1023u);
  EXPECT_LE(n, 1023u - 40u + strlen(" 77777 (1.0) "));
  EXPECT_EQ(strncmp(text, " 77777 (1.0)  77777 (1.0) ", 26), 0) << text;
}

TEST(HudNumbers, TimesFpsAndTheConsoleRing) {
  char text[32];
  struct {
    double seconds;
    const char* text;
  } times[] = {{0, "0:00.0"}, {83.456, "1:23.4"}, {59.99, "0:59.9"}, {600.05, "10:00.0"}};
  for (const auto& k : times) {
    hud_format_tenths(text, sizeof text, "%d:%02d.%d", k.seconds);
    EXPECT_STREQ(text, k.text) << k.seconds;
  }
  struct {
    double advance;
    int fps;
  } fps[] = {{0, 0}, {-1, 0}, {NAN, 0}, {1.0 / 60, 60}, {0.125, 8}, {1e-300, 2147483647}};
  for (const auto& k : fps) EXPECT_EQ(hud_fps(k.advance), k.fps) << k.advance;
  // The ping and offset lines: a server's ticks, however far out, stay
  // within an int.
  struct {
    double ticks;
    int ms;
  } ms[] = {{0, 0}, {128, 1000}, {-64, -500}, {-2147483648.0, -999999999}, {1073741823.0 - 0, 999999999},
            {NAN, -999999999}, {INFINITY, 999999999}};
  for (const auto& k : ms) EXPECT_EQ(hud_ticks_to_ms(k.ticks), k.ms) << k.ticks;
  // The k newest lines before the write index w, oldest first, wrapping
  // below 0 to the ring's end.
  struct {
    int w, k, n, line;
  } ring[] = {{10, 3, 0, 7}, {10, 3, 2, 9}, {2, 5, 0, 997}, {2, 5, 1, 998}, {2, 5, 4, 1}, {0, 1, 0, 999}};
  for (const auto& k : ring) EXPECT_EQ(hud_console_line(k.w, k.k, k.n), k.line) << k.w << " " << k.k << " " << k.n;
}

// ---- screenshots of a race

struct shot {
  int w, h;
  std::vector<unsigned char> rgb;
  // Pixel at a point of the z = -1 plane.
  const unsigned char* at_plane(float x, float y) const {
    const int px = (int)((x / view_half_extent[0] + 1) * w / 2), py = (int)((y / view_half_extent[1] + 1) * h / 2);
    const int cx = px < 0 ? 0 : (px >= w ? w - 1 : px), cy = py < 0 ? 0 : (py >= h ? h - 1 : py);
    return &rgb[((size_t)cy * w + cx) * 3];
  }
};

shot grab(int w, int h) {
  shot s{w, h, std::vector<unsigned char>((size_t)w * h * 3)};
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, s.rgb.data());
  return s;
}

bool near(const unsigned char* p, int r, int g, int b, int tolerance) {
  return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}

int start_race(int W, int H, const char* track) {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  if (!vfs_find_game_data() || !vfs_build_index()) return 2;
  if (!gl_test::open_context(W, H)) return 77;
  gfx_probe();
  if (shaders_usable) gfx_build_programs();
  glEnable(GL_CULL_FACE);
  font_load();
  hud_tach_texture = tex_get("!@tach.png");
  hud_shifter_texture = tex_get("!@shifter.png");
  hud_pitboard_texture = tex_get("!@pitboard.png");
  if (!font_main.texture || !hud_tach_texture || !hud_shifter_texture || !hud_pitboard_texture) return 3;
  game_find_tracks();
  selected_track = -1;
  for (int i = 0; i < track_count; i++)
    if (strcmp(track_folders[i], track) == 0) selected_track = i;
  if (selected_track < 0) return 4;
  physics_open_world();
  int lineup[160] = {};
  for (int i = 0; i < 6; i++) lineup[i] = LINEUP_ROBOT;
  lineup[2] = LINEUP_LOCAL;
  if (!race_start(lineup, 0, 0, 0, 3, 1)) return 5;
  // Every rider's number is on his plate.
  for (int i = 0; i < 6; i++)
    if (!rider_bikes[i] || !rider_bikes[i]->number_plate_texture) return 6;
  if (!map_texture) return 7;
  window_width = W;
  window_height = H;
  for (int t = 0; t < 200; t++) race_tick();
  return 0;
}

// The colour of a map's ground in its far corner: Rabbit Hill's grass,
// the quarry's red rock walls.
struct map_ground {
  const char* track;
  bool (*corner)(const unsigned char*);
};
const map_ground RABBIT_HILL = {"rabbithill",
                                [](const unsigned char* p) { return p[1] > p[0] + 15 && p[1] > p[2] + 15; }};
const map_ground QUARRY = {"quarry", [](const unsigned char* p) { return p[0] > p[1] + 20 && p[0] > p[2] + 20; }};

// The HUD over a plain background, at one window size.
int hud_checks(int W, int H, const map_ground& ground) {
  if (int r = start_race(W, H, ground.track)) return r;
  settings.draw_fps = 1;
  bike_setup_settings.lean_indicator.current = 1;
  msg_log_clear();
  frame_advance_max = 1.0 / 60;
  const int slot = viewed_rider;
  bike* b = rider_bikes[slot];

  // A picture of the real race for the record, not compared.
  scene_set_projection(W, H);
  scene_draw_rider_view(bike_rider_body(b), slot);
  hud_draw_race(slot);
  hud_draw_overlay(slot);
  {
    shot s = grab(W, H);
    char name[64];
    snprintf(name, sizeof name, "hud-%s-%dx%d.png", ground.track, W, H);
    img_write_png_rgb(tmp(name).c_str(), s.rgb.data(), W, H);
  }

  glClearColor(0.5f, 0.5f, 0.5f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  scene_set_projection(W, H);
  msg_print("Console line on the HUD\n");
  frame_advance_max = 1.0 / 60;
  hud_draw_race(slot);
  hud_draw_overlay(slot);
  if (glGetError() != GL_NO_ERROR) return 9;
  if (frame_advance_max != 0 || frame_advance_min != 1.0) return 10;
  shot s = grab(W, H);
  const float hx = view_half_extent[0], hy = view_half_extent[1];
  if (!(hx > 0 && hy > 0)) return 8;
  {
    char name[64];
    snprintf(name, sizeof name, "hud-plain-%s-%dx%d.png", ground.track, W, H);
    img_write_png_rgb(tmp(name).c_str(), s.rgb.data(), W, H);
  }

  // Tachometer: the chrome bezel at the top of the dial, the dark face,
  // the red needle at the engine's speed, the amber first-gear digit.
  const float t = 0.23340251273656992f * hy, cx = hx - t, cy = -hy + t;
  const unsigned char* bezel = s.at_plane(cx, cy + 0.975f * t);
  if (!(bezel[0] > 110 && std::abs(bezel[0] - bezel[2]) < 40)) return 11;
  const unsigned char* face = s.at_plane(cx, cy - 0.45f * t);
  if (!(face[0] < 50 && face[1] < 50)) return 12;
  const double a = (bike_engine_rpm(b) * 0.000046875 - 0.375) * 2 * M_PI;
  const unsigned char* needle = s.at_plane(cx + 0.55f * t * (float)sin(a), cy + 0.55f * t * (float)cos(a));
  if (!(needle[0] > 150 && needle[1] < 40 && needle[2] < 40)) return 13;
  int amber = 0;
  for (float dx = -0.2f; dx <= 0.2f; dx += 0.02f)
    for (float dy = -0.2f; dy <= 0.2f; dy += 0.02f) {
      const unsigned char* p = s.at_plane(cx + dx * t, cy + dy * t);
      amber += p[0] > 200 && p[1] > 120 && p[1] < 210 && p[2] < 80;
    }
  if (bike_gear(b) == 0 && amber < 5) return 14;

  // Pit board: the white face, the orange stripe, black text where the
  // bike number goes.
  const float pb = 0.6227179039811686f * hy;
  auto board = [&](float x, float y) { return s.at_plane(-hx + x * pb, -hy + y * pb); };
  if (!near(board(0.25f, 0.4f), 235, 235, 232, 25)) return 15;
  const unsigned char* stripe = board(0.1f, 0.205f);
  if (!(stripe[0] > 200 && stripe[1] > 40 && stripe[1] < 140 && stripe[2] < 60)) return 16;
  int dark = 0;
  for (float x = 0.371f; x < 0.6f; x += 0.005f)
    for (float y = 0.68f; y < 0.75f; y += 0.005f) dark += board(x, y)[0] < 150;
  if (dark < 8) return 17;

  // Track map in the top-right corner: the red arrow at the viewed bike.
  const float m = 0.46680502547313985f * hy, S = current_terrain->world_size;
  const dReal* pos = dBodyGetPosition(bike_frame_body(b));
  const float mx = hx - m + m * (float)pos[0] / S, my = hy - m * (float)pos[2] / S;
  const unsigned char* arrow = s.at_plane(mx, my);
  if (!(arrow[0] > 180 && arrow[1] < 60 && arrow[2] < 60)) return 18;
  // The map image itself fills its square with the track's ground seen
  // from above, not a grey field: the background shows through nowhere,
  // and the far corner has the colour of the ground there.
  for (float u = 0.05f; u < 1; u += 0.1f)
    for (float v = 0.05f; v < 1; v += 0.1f)
      if (near(s.at_plane(hx - m + u * m, hy - v * m), 127, 127, 127, 3)) return 19;
  if (!ground.corner(s.at_plane(hx - 0.03f * m, hy - 0.97f * m))) return 25;

  // Race intro at the centre: the track's long name, white, in the 0.1
  // high line above the centre.
  int white = 0;
  for (float x = -0.5f; x < 0.5f; x += 0.004f)
    for (float y = 0.01f; y < 0.1f; y += 0.004f) white += near(s.at_plane(x, y), 255, 255, 255, 30);
  if (white < 20) return 20;

  // Overlay: "FPS - 60" on the first line of the 50-line page, then the
  // console line below it, both white at the left edge.
  const float unit = 2 * hy / 50;
  auto page_white = [&](float line) {
    int n = 0;
    for (float x = 0.1f; x < 6; x += 0.05f)
      for (float y = 0.1f; y < 0.9f; y += 0.05f)
        n += near(s.at_plane(-hx + x * unit, hy - unit - line * unit + y * unit), 240, 240, 240, 60);
    return n;
  };
  if (page_white(0) < 10 || page_white(1) < 10 || page_white(3) > 0) return 21;

  // Lean indicator: tilt the frame beyond pi/5 and the wedge turns red on
  // the side it leans to.
  dMatrix3 R;
  dRFromAxisAndAngle(R, 0, 0, 1, 0.9);
  dBodySetRotation(bike_frame_body(b), R);
  glClear(GL_COLOR_BUFFER_BIT);
  hud_draw_lean_indicator(b);
  shot lean = grab(W, H);
  float n[3];
  terrain_normal(current_terrain, (float)pos[0], (float)pos[2], n);
  dVector3 v;
  dBodyVectorFromWorld(bike_frame_body(b), n[0], n[1], n[2], v);
  const double theta = atan2(v[0], v[1]);
  const double mid = theta >= 0 ? -M_PI / 2 + theta / 2 : M_PI / 2 + theta / 2;
  const float L = 0.9336100509462797f * hy * 0.9f;
  const unsigned char* wedge = lean.at_plane(L * (float)sin(mid), L * (float)cos(mid));
  if (!(std::fabs(theta) > 0.63 && wedge[0] > wedge[1] + 15)) return 22;
  const unsigned char* other = lean.at_plane(-L * (float)sin(mid), L * (float)cos(mid));
  if (!near(other, 127, 127, 127, 3)) return 23;
  return glGetError() == GL_NO_ERROR ? 0 : 24;
}

// The results table of a finished race with one rider penalized for
// cutting the track, on a 50-line page over grey.
int results_checks() {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  if (!vfs_find_game_data() || !vfs_build_index()) return 2;
  const int W = 800, H = 600;
  if (!gl_test::open_context(W, H)) return 77;
  font_load();
  scene_set_projection(W, H);
  checkpoint_count = 4;
  checkpoints = (checkpoint*)calloc(4, sizeof(checkpoint));
  first_lap_count = normal_lap_count = 3;
  gate_sequence = (int*)calloc(6, sizeof(int));
  gate_drop_tick = 0;
  bike riders[2] = {};
  const int last[2] = {9000, 9300};
  for (int i = 0; i < 2; i++) {
    bike* b = &riders[i];
    array_init(&b->gate_times, sizeof(int32_t));
    snprintf(b->number, sizeof b->number, "%d", 7 + 15 * i);
    for (int g = 0; g < 9; g++) race_set_gate_time(b, g, last[i] * (g + 1) / 9);
    b->gates_passed = 9;
    b->finished = 1;
    rider_bikes[i] = b;
  }
  // The second rider's classified tick carries 2 s for cutting the track.
  final_classification[0] = {0, 9, 9000};
  final_classification[1] = {1, 9, 9300 + 256};
  final_classification_count = 2;
  results_final = 1;
  settings.draw_fps = 1;
  glClearColor(0.5f, 0.5f, 0.5f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  hud_draw_overlay(1);
  shot s = grab(W, H);
  img_write_png_rgb(tmp("results.png").c_str(), s.rgb.data(), W, H);
  const float hx = view_half_extent[0], hy = view_half_extent[1], unit = 2 * hy / 50;
  auto count = [&](float x0, float x1, float y0, float y1, bool (*pick)(const unsigned char*)) {
    int n = 0;
    for (float x = x0; x < x1; x += 0.05f)
      for (float y = y0; y < y1; y += 0.05f) n += pick(s.at_plane(-hx + x * unit, hy - unit + y * unit));
    return n;
  };
  auto white = [](const unsigned char* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };
  auto red = [](const unsigned char* p) { return p[0] > 150 && p[1] < 90 && p[2] < 90; };
  auto shade = [](const unsigned char* p) { return p[0] < 105 && p[0] > 80; };
  // The title over its dark band.
  if (count(4, 13, -0.25f, 0.75f, white) < 20) return 3;
  if (count(0.3f, 1.5f, 0.5f, 0.7f, shade) < 50 || count(17.3f, 17.45f, 0.5f, 0.7f, shade) != 0) return 4;
  // The penalty line in red at half size, two lines below the total time.
  if (count(0.3f, 8, -5.75f, -5.25f, red) < 10) return 5;
  if (count(0.3f, 17, -1.75f, -0.75f, red) != 0) return 6;
  // The FPS line moved beside the table.
  if (count(17.75f, 23, 0.1f, 0.9f, white) < 10) return 7;
  for (bike& b : riders) array_free(&b.gate_times);
  for (bike*& b : rider_bikes) b = nullptr;
  return glGetError() == GL_NO_ERROR ? 0 : 8;
}

TEST(HudScreenshot, ResultsTableWithAPenalty) { GL_TEST_IN_CHILD(results_checks); }

int hud_small() { return hud_checks(640, 480, RABBIT_HILL); }
int hud_large() { return hud_checks(1920, 1080, RABBIT_HILL); }
int hud_quarry() { return hud_checks(800, 600, QUARRY); }

TEST(HudScreenshot, ElementsInPlaceAt640x480) { GL_TEST_IN_CHILD(hud_small); }
TEST(HudScreenshot, ElementsInPlaceAt1920x1080) { GL_TEST_IN_CHILD(hud_large); }
TEST(HudScreenshot, ElementsInPlaceOnTheQuarry) { GL_TEST_IN_CHILD(hud_quarry); }

}  // namespace
