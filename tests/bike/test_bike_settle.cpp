// Every model, built on the starter track, settles under gravity with only
// the world step, its wheel contacts and its shapes, and stays at rest.
#include <cmath>
#include <string>

#include "bike/bike.h"
#include "bike/contacts.h"
#include "bike/physics_guard.h"
#include "bike/shapes.h"
#include "tests/bike/bike_test_support.h"

namespace {

// Loads the starter track and the two generic shapes, then drops each model in turn onto the
// middle of that one terrain and steps the world without rider input or other forces. Each tick
// gathers contacts, steps and discards them; the frame's position halfway through is compared with
// its position at the end. The return code tells the parent process which stage failed, and 0
// means that every model passed.
int settle_every_model() {
  physics_open_world();
  terrain* t = (terrain*)calloc(1, sizeof(terrain));
  terrain_reset(t);
  if (!terrain_load(t, "@rabbithill", TERRAIN_METHOD_NONE)) return 2;
  if (!shape_load("@generic_frame.shp") || !shape_load("@generic_rider.shp")) return 3;
  for (const bike_model& m : bike_model_table) {
    bike* b = bike_create(m.name, 0, "1", nullptr, nullptr, nullptr, nullptr);
    for (shape* s : b->part_shapes)
      if (!s) return 4;
    float x = t->world_size * 0.5f, z = t->world_size * 0.5f;
    float ground = terrain_height(t, x, z + 3.6f);
    bike_translate(b, x, ground + 0.3f, z);
    float rest[3] = {0, 0, 0};
    for (int tick = 0; tick < 2560; tick++) {
      contact_add_wheel(t, &b->front_wheel, 1);
      contact_add_wheel(t, &b->rear_wheel, 1);
      for (int i = 0; i < BIKE_BODIES; i++) {
        // Shapes and bodies are numbered separately, so each shape index is mapped to its body; an
        // index not named here falls to the rider.
        int body = i == BIKE_SHAPE_FRAME ? BIKE_FRAME
                   : i == BIKE_SHAPE_FORK_UPPER ? BIKE_FORK_UPPER
                   : i == BIKE_SHAPE_FORK_LOWER ? BIKE_FORK_LOWER
                   : i == BIKE_SHAPE_SWINGARM ? BIKE_SWINGARM
                   : i == BIKE_SHAPE_FRONT_WHEEL ? BIKE_FRONT_WHEEL
                   : i == BIKE_SHAPE_REAR_WHEEL ? BIKE_REAR_WHEEL
                                                : BIKE_RIDER;
        if (body == BIKE_FRONT_WHEEL || body == BIKE_REAR_WHEEL) continue;  // the tyres touch as wheels
        float p[3], r[9];
        shape_body_pose(b->bodies[body], p, r);
        shape_collide_terrain(b->part_shapes[i], b->bodies[body], p, r, t);
      }
      // Contacts are joints that hold for one step: they must exist before it and be emptied after
      // it, or old ones would pile up.
      dWorldStep(physics_world, TICK_SECONDS);
      dJointGroupEmpty(contact_group);
      if (tick == 1280)
        for (int k = 0; k < 3; k++) rest[k] = (float)dBodyGetPosition(b->bodies[BIKE_FRAME])[k];
    }
    const dReal* p = dBodyGetPosition(b->bodies[BIKE_FRAME]);
    const dReal* v = dBodyGetLinearVel(b->bodies[BIKE_FRAME]);
    // Needed before the limits below, since a NaN drift or speed compares false with 0.05 and
    // would pass.
    for (int k = 0; k < 3; k++)
      if (!std::isfinite(p[k])) return 5;
    double drift = std::sqrt((p[0] - rest[0]) * (p[0] - rest[0]) + (p[1] - rest[1]) * (p[1] - rest[1]) +
                             (p[2] - rest[2]) * (p[2] - rest[2]));
    double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (drift > 0.05 || speed > 0.05) {
      fprintf(stderr, "%s drift %g speed %g\n", m.name, drift, speed);
      return 6;
    }
    if (p[1] < terrain_height(t, (float)p[0], (float)p[2]) - 0.5) return 7;  // not sunk into the ground
    bike_destroy(b);
  }
  return 0;
}

TEST(BikeSettle, EveryModelComesToRestOnTheStarterTrack) {
  // This style runs the test again from the top in a new process, so the child sets KV_HOME
  // itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only the child reads the starter data; the parent's data folder stays
  // the one the other tests expect.
  const char* old = getenv("KV_HOME");
  // Copied because setenv may invalidate the text getenv returned; afterwards old only tells unset
  // from empty.
  std::string saved = old ? old : "";
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  EXPECT_EXIT(exit(settle_every_model()), ::testing::ExitedWithCode(0), "");
  if (old)
    setenv("KV_HOME", saved.c_str(), 1);
  else
    unsetenv("KV_HOME");
}

}  // namespace
