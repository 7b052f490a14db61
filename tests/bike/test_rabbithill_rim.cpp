// Rabbit Hill keeps its riders in: from points all round the course, a
// bike held at full throttle and never steered, set off along the course
// or straight out of it, is stopped by the bale wall and the cliffs at the
// field's rim and never comes near the field's edge in 20 s; so is one
// that meets the wall anywhere at full speed, at any angle, on the ground
// or thrown off a jump, and the physics library has nothing to say of it;
// and the field inside the wall has no kicker.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/bike/bike_test_support.h"
#include "tests/bike/race_harness.h"
#include "tools/gen_lines.h"

using namespace race_harness;

namespace {

const int POINTS = 32;

// The starter track loaded in a world of the process's own, at tick 0 with
// the gate down and no roost; false when it cannot be loaded.
bool open_starter_track() {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  open_world();
  if (!load_starter_track()) return false;
  current_tick = 0;
  gate_drop_tick = 0;
  roost_frequency = 0;
  roost_empty_pool();
  return true;
}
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
  if (!open_starter_track()) return 2;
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

namespace {

// The bale wall's runs: the statues wearing its shape.
struct wall_run {
  float x, z, ox, oz;  // middle, and the unit normal out of the field
};

std::vector<wall_run> bale_wall_runs() {
  std::vector<wall_run> runs;
  const float mid = current_terrain->world_size / 2;
  const statue* s = (const statue*)statues.data;
  for (int i = 0; i < statues.count; i++) {
    if (!s[i].shape_name || !strstr(s[i].shape_name, "balewall")) continue;
    // A run lies along its model's x axis, turned by its heading.
    float nx = std::sin(s[i].heading), nz = std::cos(s[i].heading);
    if (nx * (s[i].x - mid) + nz * (s[i].z - mid) < 0) nx = -nx, nz = -nz;
    runs.push_back({s[i].x, s[i].z, nx, nz});
  }
  return runs;
}

// The field inside the wall has no step a bike at speed takes as a kicker:
// neighbouring vertices at least 8 ft inside the wall differ by less than
// STEP, a slope of 45 degrees. The backs of the berms fall 2.5 ft at most.
const float STEP = 3.0f;

int field_is_smooth() {
  if (!open_starter_track()) return 2;
  const std::vector<wall_run> runs = bale_wall_runs();
  if (runs.size() < 100) return 3;
  const terrain* t = current_terrain;
  const int n = t->side;
  // Inside: the nearest run of the wall lies at least 8 ft further out.
  auto inside = [&](int i, int j) {
    const float x = (float)i * t->spacing, z = (float)j * t->spacing;
    const wall_run* near = &runs[0];
    float best = 1e30f;
    for (const wall_run& w : runs) {
      const float d = (x - w.x) * (x - w.x) + (z - w.z) * (z - w.z);
      if (d < best) best = d, near = &w;
    }
    return (x - near->x) * near->ox + (z - near->z) * near->oz < -8;
  };
  int steps = 0;
  for (int j = 0; j + 1 < n; j++)
    for (int i = 0; i + 1 < n; i++) {
      const float h = t->heights[j * n + i];
      const float dx = std::fabs(t->heights[j * n + i + 1] - h), dz = std::fabs(t->heights[(j + 1) * n + i] - h);
      if ((dx < STEP && dz < STEP) || !inside(i, j) || !inside(i + 1, j + 1)) continue;
      if (steps++ < 8)
        fprintf(stderr, "a step of %.1f ft at (%.0f, %.0f)\n", std::fmax(dx, dz), i * t->spacing, j * t->spacing);
    }
  track_free();
  close_world();
  return steps ? 10 : 0;
}

}  // namespace

TEST(RabbitHillRim, FieldInsideTheWallHasNoStep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(field_is_smooth()), ::testing::ExitedWithCode(0), "");
}

namespace {

// The rim all round: from points a little inside the bale wall, on every
// run of it but every other, bikes at full speed with the throttle held,
// never steered, head out at one angle to the wall (0: square on, else
// turned that many degrees along it, positive to the right). Every frame
// stays MARGIN inside the field.
struct rim_approach {
  const char* name;
  float angle;     // degrees off straight out
  float inside;    // feet inside the wall's middle line the bikes start
  float rise;      // ft/s upward at the start: thrown off a jump
};

void PrintTo(const rim_approach& a, std::ostream* os) { *os << a.name; }

const float FULL_SPEED = 110;  // ft/s: a bike held flat out across the field reaches about this
const int APPROACH_TICKS = 128 * 8;

// Sets the bike going at speed along (ux, uz): every body moving so, the
// wheels rolling, the top gear in, the engine turning with the wheel, and
// the rider's recent velocity the same, so the start is not a crash.
void launch(bike* b, float ux, float uz, float speed, float rise) {
  for (dBodyID body : b->bodies) {
    dBodySetLinearVel(body, ux * speed, rise, uz * speed);
    dBodySetAngularVel(body, 0, 0, 0);
  }
  for (float* v : b->rider_velocity_samples) v[0] = ux * speed, v[1] = rise, v[2] = uz * speed;
  for (const wheel_contact* w : {&b->front_wheel, &b->rear_wheel}) {
    // Rolling: the axle turns so the tyre's bottom stands still.
    const float r = w->major_radius + w->tyre_radius;
    dBodySetAngularVel(w->body, uz * speed / r, 0, -ux * speed / r);
  }
  int g = BIKE_GEARS - 1;
  while (g > 0 && !(b->model.gear_ratios[g] > 0)) g--;
  b->controls.gear = g;
  b->engine_speed = b->model.primary_ratio * b->model.gear_ratios[g] * b->setup.final_drive *
                    (float)dJointGetHingeAngleRate(b->joints[BIKE_REAR_AXLE]);
}

int approaches_hold(const rim_approach& a) {
  if (!open_starter_track()) return 2;
  const std::vector<wall_run> runs = bale_wall_runs();
  if (runs.size() < 100) return 3;
  race r;
  const float turn = a.angle * (float)M_PI / 180, c = std::cos(turn), s = std::sin(turn);
  std::vector<const wall_run*> from;
  for (size_t k = 0; k < runs.size(); k += 2) {
    const wall_run& w = runs[k];
    // Out, turned to the right (clockwise seen from above) by the angle.
    const float ux = w.ox * c - w.oz * s, uz = w.oz * c + w.ox * s;
    bike* b = bike_create("250f", (int)r.bikes.size(), "1", nullptr, nullptr, nullptr, nullptr);
    place_bike(b, w.x - w.ox * a.inside, w.z - w.oz * a.inside, std::atan2(-ux, -uz));
    launch(b, ux, uz, FULL_SPEED, a.rise);
    r.bikes.push_back(b);
    from.push_back(&w);
  }
  const float edge = current_terrain->world_size;
  std::vector<float> nearest(r.bikes.size(), edge);
  // The solver has nothing to say about a bike against the real wall: it
  // complains only of many exact copies of one contact, which no track
  // of the game's own has.
  solver_messages messages;
  for (int t = 0; t < APPROACH_TICKS; t++) {
    tick(&r, full_throttle, nullptr);
    for (size_t k = 0; k < r.bikes.size(); k++) {
      const dReal* p = dBodyGetPosition(r.bikes[k]->bodies[BIKE_FRAME]);
      const float d = std::fmin(std::fmin((float)p[0], edge - (float)p[0]), std::fmin((float)p[2], edge - (float)p[2]));
      nearest[k] = std::fmin(nearest[k], d);
    }
  }
  int failed = 0;
  float closest = edge;
  for (size_t k = 0; k < r.bikes.size(); k++) {
    closest = std::fmin(closest, nearest[k]);
    if (nearest[k] >= MARGIN) continue;
    fprintf(stderr, "%s: from (%.0f, %.0f): %.1f ft from the edge\n", a.name, from[k]->x - from[k]->ox * a.inside,
            from[k]->z - from[k]->oz * a.inside, nearest[k]);
    failed = 1;
  }
  fprintf(stderr, "%s: %zu bikes, the closest %.1f ft inside the edge\n", a.name, r.bikes.size(), closest);
  if (messages.seen()) {
    fprintf(stderr, "%s: %d messages of the physics library\n", a.name, messages.seen());
    failed = 1;
  }
  free_bikes(&r);
  track_free();
  close_world();
  return failed ? 10 : 0;
}

class RabbitHillRimAllRound : public ::testing::TestWithParam<rim_approach> {};

TEST_P(RabbitHillRimAllRound, FullSpeedAtTheBaleWallStaysInTheField) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(approaches_hold(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Approaches, RabbitHillRimAllRound,
    ::testing::Values(rim_approach{"SquareOn", 0, 40, 0}, rim_approach{"Right20", 20, 40, 0},
                      rim_approach{"Left20", -20, 40, 0}, rim_approach{"Right45", 45, 40, 0},
                      rim_approach{"Left45", -45, 40, 0}, rim_approach{"Right70", 70, 40, 0},
                      rim_approach{"Left70", -70, 40, 0}, rim_approach{"SquareOnFar", 0, 90, 0},
                      rim_approach{"Right30Far", 30, 90, 0}, rim_approach{"Left30Far", -30, 90, 0},
                      rim_approach{"Thrown", 0, 90, 50}, rim_approach{"ThrownFar", 0, 150, 60},
                      rim_approach{"ThrownRight30", 30, 120, 55}),
    [](const ::testing::TestParamInfo<rim_approach>& i) { return std::string(i.param.name); });

}  // namespace
