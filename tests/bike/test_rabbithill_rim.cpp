// Rabbit Hill keeps its riders in: from points all round the course, a
// bike held at full throttle and never steered, set off along the course
// or straight out of it, is stopped by the bale wall and the cliffs at the
// field's rim and never comes near the field's edge in 20 s.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "tests/bike/race_harness.h"
#include "tools/gen_lines.h"

using namespace race_harness;

namespace {

const int POINTS = 32;
const int TICKS = 128 * 20;
// Feet inside the edge the frame must stay: the ground beyond the edge is
// not drawn, and from the top of the rim's crest a rider would look out
// over it.
const float MARGIN = 20;

void full_throttle(bike* b, int, void*) {
  bike_set_steer(b, 0);
  bike_set_auto_shift(b, 1);
  bike_set_auto_dab(b, 1);
  bike_set_throttle(b, 1);
  bike_set_clutch(b, 1);
  bike_set_front_brake(b, 0);
  bike_set_rear_brake(b, 0);
}

// 0 when every bike stays MARGIN inside the field; outward selects the
// direction straight out of the course instead of along it.
int ride_straight(int outward) {
  race r;
  const float length = gen_lines::loop_length();
  std::vector<float> starts;
  for (int k = 0; k < POINTS; k++) {
    const float s = length * (float)k / POINTS;
    float x, z, dx, dz, curvature;
    gen_lines::loop_point(s, &x, &z, &dx, &dz, &curvature);
    // Outward is the travel direction turned left: the loop turns right.
    const float ux = outward ? dz : dx, uz = outward ? -dx : dz;
    bike* b = bike_create("250f", k, "1", nullptr, nullptr, nullptr, nullptr);
    place_bike(b, x, z, std::atan2(-ux, -uz));
    r.bikes.push_back(b);
    starts.push_back(s);
  }
  const float edge = current_terrain->world_size;
  std::vector<float> nearest(POINTS, edge);
  for (int t = 0; t < TICKS; t++) {
    tick(&r, full_throttle, nullptr);
    for (int k = 0; k < POINTS; k++) {
      const dReal* p = dBodyGetPosition(r.bikes[(size_t)k]->bodies[BIKE_FRAME]);
      const float d = std::fmin(std::fmin((float)p[0], edge - (float)p[0]), std::fmin((float)p[2], edge - (float)p[2]));
      nearest[(size_t)k] = std::fmin(nearest[(size_t)k], d);
    }
  }
  int failed = 0;
  for (int k = 0; k < POINTS; k++) {
    if (nearest[(size_t)k] >= MARGIN) continue;
    fprintf(stderr, "%s from s = %.0f: %.1f ft from the edge\n", outward ? "outward" : "along", starts[(size_t)k],
            nearest[(size_t)k]);
    failed = 1;
  }
  free_bikes(&r);
  return failed;
}

int rim_holds() {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  open_world();
  if (!load_starter_track()) return 2;
  current_tick = 0;
  gate_drop_tick = 0;
  roost_frequency = 0;
  roost_empty_pool();
  const int along = ride_straight(0), outward = ride_straight(1);
  track_free();
  close_world();
  return (along ? 3 : 0) + (outward ? 4 : 0);
}

}  // namespace

TEST(RabbitHillRim, NoStraightRideLeavesTheField) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(rim_holds()), ::testing::ExitedWithCode(0), "");
}
