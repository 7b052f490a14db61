// Rabbit Hill keeps a player in: a new race as the menu starts it (the
// rider at gate 20 among the robots of the default line-up), the throttle
// held from the gate drop for three minutes, the bars held straight or
// swung from side to side, crashes and all. The rider's frame never gets
// near the field's edge, and from the farthest out and the highest places
// he gets to, the edge is out of his sight: beyond it nothing is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bike/bike.h"
#include "game/game.h"
#include "game/net_state.h"
#include "game/race.h"
#include "game/settings.h"
#include "tests/bike/robot_race_fixture.h"
#include "track/terrain.h"

namespace {

struct player_ride {
  const char* name;
  int seed;        // the tick counter race start finds, which seeds its draws
  float weave;     // steering swung this far each way (0: held straight)
  float period;    // seconds of one swing to the left and back
  float bias;      // steering held on top of the swing (positive: right)
  int bike;        // the rider's choice of bike, as the setup menu offers them
};

const int RIDE_SECONDS = 180;
// Feet inside the edge the frame must stay: from the top of the rim's
// crest a rider would look out over the edge.
const float MARGIN = 20;
// Feet above the frame of the highest eye that follows the rider.
const float EYE_ABOVE_FRAME = 6;
const int SECTORS = 64;

// 0 when every look from the eye, level all round, meets the ground before
// the field's edge (a look downward meets it sooner); else the first
// bearing in degrees at which the edge is in sight, plus one.
int edge_in_sight(const float eye[3]) {
  const terrain* t = current_terrain;
  const float W = t->world_size;
  for (int k = 0; k < 360; k++) {
    const float a = (float)k * (float)M_PI / 180, dx = std::cos(a), dz = std::sin(a);
    for (float d = 0;; d += t->spacing / 2) {
      const float x = eye[0] + dx * d, z = eye[2] + dz * d;
      if (x < 0 || z < 0 || x > W || z > W) return k + 1;
      if (terrain_height(t, x, z) >= eye[1]) break;
    }
  }
  return 0;
}

void PrintTo(const player_ride& r, std::ostream* os) { *os << r.name; }

// 0 when the rider stays MARGIN inside the field all ride; the reason else.
int ride(const player_ride& c) {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  settings_reset_defaults();
  rider_settings.bike.current = c.bike;
  if (robot_race::select_starter_track() != 0) return 2;
  robot_race::open_world();
  int lineup[RIDER_SLOTS] = {};
  int player = -1;
  for (int i = 0; i < GATE_CHOICES; i++) {
    lineup[i] = race_settings.slots[i].current;
    if (lineup[i] == GATE_HUMAN) player = i;
  }
  current_tick = c.seed;
  if (player < 0 || !race_start(lineup, 0, 0, 0, (int)race_settings.laps.value, race_settings.skill.current))
    return 3;
  bike* b = rider_bikes[player];
  if (!b || rider_controls[player] != RIDER_LOCAL) return 4;
  const float edge = current_terrain->world_size;
  float nearest = edge;
  int outside = 0, crashes = 0, crashed = 0;
  // The places to look out from: the farthest out in each sector round
  // the field's middle, and the highest.
  float farthest[SECTORS][4] = {}, highest[4] = {0, -1e30f, 0, 0};
  for (auto& f : farthest) f[3] = edge;
  for (int t = 0; t < RIDE_SECONDS * 128; t++) {
    const float seconds = (float)t / 128;
    const float steer = c.bias + c.weave * std::sin(2 * (float)M_PI * seconds / c.period);
    bike_set_steer(b, steer);
    bike_set_throttle(b, 1);
    bike_set_clutch(b, 1);
    bike_set_front_brake(b, 0);
    bike_set_rear_brake(b, 0);
    race_tick();
    const dReal* p = dBodyGetPosition(bike_frame_body(b));
    const float d = std::fmin(std::fmin((float)p[0], edge - (float)p[0]), std::fmin((float)p[2], edge - (float)p[2]));
    if (d < nearest) nearest = d;
    const float here[4] = {(float)p[0], (float)p[1] + EYE_ABOVE_FRAME, (float)p[2], d};
    const float bearing = std::atan2(here[2] - edge / 2, here[0] - edge / 2);
    const int sector = ((int)std::floor(bearing / (2 * (float)M_PI) * SECTORS) % SECTORS + SECTORS) % SECTORS;
    if (d < farthest[sector][3]) std::copy(here, here + 4, farthest[sector]);
    if (here[1] > highest[1]) std::copy(here, here + 4, highest);
    if (d < MARGIN && outside++ == 0)
      fprintf(stderr, "%s: at %.1f s the frame is at (%.0f, %.0f, %.0f), %.1f ft from the edge\n", c.name, seconds,
              p[0], p[1], p[2], d);
    crashes += b->crash_timer > 0 && !crashed;
    crashed = b->crash_timer > 0;
  }
  fprintf(stderr, "%s: at the closest %.1f ft inside the edge (below 0: out of the field), ", c.name, nearest);
  fprintf(stderr, "%d of %d ticks within %.0f ft, %d crashes\n", outside, RIDE_SECONDS * 128, MARGIN, crashes);
  if (outside) return 10;
  for (int k = 0; k <= SECTORS; k++) {
    const float* eye = k < SECTORS ? farthest[k] : highest;
    if (eye[3] >= edge) continue;  // never there
    if (const int bearing = edge_in_sight(eye)) {
      fprintf(stderr, "%s: from (%.0f, %.0f, %.0f) the edge is in sight at a bearing of %d degrees\n", c.name, eye[0],
              eye[1], eye[2], bearing - 1);
      return 11;
    }
  }
  return 0;
}

class RabbitHillPlayerRide : public ::testing::TestWithParam<player_ride> {};

TEST_P(RabbitHillPlayerRide, ThrottleHeldFromTheGateStaysInTheField) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(ride(GetParam())), ::testing::ExitedWithCode(0), "");
}

// Straight on three bikes from three gate drops, a little steering held
// either way, and swings slow and quick, small and full, both ways round.
INSTANTIATE_TEST_SUITE_P(
    Rides, RabbitHillPlayerRide,
    ::testing::Values(player_ride{"Straight", 1, 0, 1, 0, 0}, player_ride{"Straight125", 200, 0, 1, 0, 13},
                      player_ride{"StraightSe", 4000, 0, 1, 0, 12}, player_ride{"HeldRight", 9, 0, 1, 0.06f, 0},
                      player_ride{"HeldLeft", 31, 0, 1, -0.08f, 14}, player_ride{"WeaveSlow", 1, 0.3f, 6, 0, 0},
                      player_ride{"WeaveQuick", 200, 0.5f, 2, 0, 0}, player_ride{"WeaveFull", 4000, 1, 4, 0, 0},
                      player_ride{"WeaveLeftFirst", 77, -0.4f, 3, 0, 0},
                      player_ride{"Weave125", 5, 0.25f, 8, 0.03f, 16}),
    [](const ::testing::TestParamInfo<player_ride>& i) { return std::string(i.param.name); });

}  // namespace
