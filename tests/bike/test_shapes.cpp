// ".shp" loading with its checks, instances, and sphere-pair contacts.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "bike/bike.h"
#include "bike/physics_guard.h"
#include "bike/shapes.h"
#include "tests/bike/bike_test_support.h"
#include "tests/bike/race_harness.h"
#include "tests/track/terrain_fixture.h"

namespace {

std::string shape_file(const std::string& name, const std::string& text) {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  std::string path = std::string(t && *t ? t : "/tmp") + "/shp-" + std::to_string(getpid()) + "-" + name;
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return path;
}

TEST(Shapes, LoadCacheAndInstances) {
  std::string path = shape_file("two.shp", "2\n0 0 -1 0.5 0.6 1000 50\n3 4 0 1 0.7 2000 60\n");
  shape* s = shape_load(path.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->count, 2);
  EXPECT_FLOAT_EQ(s->radius, 6);
  EXPECT_EQ(shape_load(path.c_str()), s);
  shape* a = shape_new_instance(path.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->source, s);
  EXPECT_NE(a->spheres, s->spheres);
  EXPECT_STREQ(shape_name(a), path.c_str());
  const float pos[3] = {10, 0, 0}, turn[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  float far[3] = {100, 0, 0};
  shape* b = shape_new_instance(path.c_str());
  // Placing twice from the source never drifts.
  for (int i = 0; i < 2; i++) shape_collide_shapes(a, nullptr, pos, turn, b, nullptr, pos, turn, 0);
  EXPECT_FLOAT_EQ(a->spheres[0].centre[0], 9);
  EXPECT_FLOAT_EQ(a->spheres[0].centre[2], 0);
  EXPECT_EQ(shape_collide_shapes(a, nullptr, pos, turn, b, nullptr, far, turn, 0), 0);
  EXPECT_FLOAT_EQ(s->spheres[0].centre[2], -1);  // the cached shape is untouched
  shape_free_instance(a);
  shape_free_instance(b);
  std::string empty = shape_file("empty.shp", "0\n");
  ASSERT_NE(shape_load(empty.c_str()), nullptr);
  EXPECT_EQ(shape_radius(shape_load(empty.c_str())), 0);
}

TEST(Shapes, BadFilesAreRefused) {
  const char* bad[] = {
      "-1\n",
      "1000000\n0 0 0 1 1 1 1\n",  // the count is far beyond the file
      "4000\n0 0 0 1 1 1 1\n",     // within the cap, not within the file
      "1\n0 0 0 -1 1 1 1\n",       // negative radius
      "1\n0 nan 0 1 1 1 1\n",
      "1\n0 0 0 1e999 1 1 1\n",    // infinite
      "1\n0 0 0 1e30 1 25000 2500\n",  // finite, but larger than any field
      "1\n0 0 0 70000 1 1 1\n",
      "1\n0 1e30 0 1 1 1 1\n",     // placed beyond any field
      "1\n50000 50000 0 1 1 1 1\n",
      "2\n0 0 0 1 1 1 1\n",        // one sphere short
      "x\n",
  };
  int i = 0;
  for (const char* text : bad) {
    std::string path = shape_file("bad" + std::to_string(i++) + ".shp", text);
    const terrain_test::told_since told;
    EXPECT_EQ(shape_load(path.c_str()), nullptr) << text;
    EXPECT_EQ(shape_new_instance(path.c_str()), nullptr) << text;
    // Nothing on screen: the reason is in the log.
    EXPECT_EQ(told.ring_lines(), 0) << text;
    EXPECT_TRUE(told.logged("Bad shape file \"" + path + "\"")) << text;
  }
  // A missing file is not cached: once it exists, it loads.
  std::string later = shape_file("later.shp", "");
  unlink(later.c_str());
  EXPECT_EQ(shape_load(later.c_str()), nullptr);
  shape_file("later.shp", "1 0 0 0 1 1 1 1");
  EXPECT_NE(shape_load(later.c_str()), nullptr);
}

// A file of more spheres than the cap is read up to it, the log saying so.
TEST(Shapes, AFileOfMoreSpheresIsReadUpToTheCap) {
  std::string text = std::to_string(2 * SHAPE_MAX_SPHERES) + "\n";
  for (int k = 0; k < 2 * SHAPE_MAX_SPHERES; k++) text += std::to_string(k % 7) + " 0 0 0.5 1 1 1\n";
  const std::string path = shape_file("many.shp", text);
  const terrain_test::told_since told;
  const shape* s = shape_load(path.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->count, SHAPE_MAX_SPHERES);
  EXPECT_FLOAT_EQ(s->radius, 6.5f);
  EXPECT_EQ(told.ring_lines(), 0);
  EXPECT_TRUE(told.logged("Shape file \"" + path + "\" holds more than " + std::to_string(SHAPE_MAX_SPHERES) +
                          " spheres: read up to them"));
}

class ShapeContacts : public physics_test {};

TEST_F(ShapeContacts, SpherePairs) {
  shape_sphere a = {{0, 0, 0}, 1, 0.5f, 1000, 10};
  shape_sphere b = {{2, 0, 0}, 1, 0.8f, 500, 20};
  dBodyID body = dBodyCreate(physics_world);
  EXPECT_EQ(shape_collide_spheres(&a, body, &b, nullptr, 0, nullptr), 0);  // just touching
  b.centre[0] = 1.5f;
  EXPECT_EQ(shape_collide_spheres(&a, nullptr, &b, nullptr, 0, nullptr), 1);
  contact_report rep = {};
  EXPECT_EQ(shape_collide_spheres(&a, body, &b, nullptr, 0, &rep), 1);
  EXPECT_FLOAT_EQ(rep.depth, 0.5f);
  EXPECT_FLOAT_EQ(rep.point[0], 0.75f);
  EXPECT_FLOAT_EQ(rep.normal[0], 1);

  // Deep and fast: the penalty force is held to 1000.
  dBodySetLinearVel(body, 1000, 0, 0);
  b.centre[0] = 0.1f;
  shape_collide_spheres(&a, body, &b, nullptr, 1, nullptr);
  EXPECT_NEAR(dBodyGetForce(body)[0], -1000, 1e-6);
  dBodySetForce(body, 0, 0, 0);

  // Coincident centres and springless spheres give finite, defined results.
  b.centre[0] = 0;
  shape_sphere limp = {{0, 0, 0}, 1, 1, 0, 0};
  EXPECT_EQ(shape_collide_spheres(&limp, body, &b, nullptr, 1, &rep), 1);
  EXPECT_FLOAT_EQ(rep.normal[1], 1);
  EXPECT_TRUE(std::isfinite(dBodyGetForce(body)[1]));
  EXPECT_EQ(shape_collide_spheres(&limp, body, &b, nullptr, 0, &rep), 1);
  shape_sphere nan_sphere = {{NAN, 0, 0}, 1, 1, 1, 1};
  EXPECT_EQ(shape_collide_spheres(&nan_sphere, body, &b, nullptr, 0, &rep), 0);
  for (int i = 0; i < 16; i++) step();
  for (int k = 0; k < 3; k++) EXPECT_TRUE(std::isfinite(dBodyGetPosition(body)[k]));
  dBodyDestroy(body);
}

// Between two bodies, centres however close are held apart by a contact
// joint along the line between them, and coincident ones, which have no
// such line, by one on the vertical; neither pushes with a force.
TEST_F(ShapeContacts, CloseCentresMakeAJoint) {
  dBodyID ba = dBodyCreate(physics_world), bb = dBodyCreate(physics_world);
  const shape_sphere a = {{0, 0, 0}, 1, 0.5f, 1000, 10};
  const struct {
    float gap, normal[3];
  } rows[] = {
      {1.0f / 2048, {1, 0, 0}},
      {1.0f / 65536, {1, 0, 0}},
      {0, {0, 1, 0}},
  };
  for (const auto& r : rows) {
    const shape_sphere b = {{r.gap, 0, 0}, 1, 0.8f, 500, 20};
    physics_contact_queue held;
    physics_contact_queue* before = physics_queue_contacts(&held);
    EXPECT_EQ(shape_collide_spheres(&a, ba, &b, bb, 0, nullptr), 1);
    physics_queue_contacts(before);
    ASSERT_EQ(held.contacts.size(), 1u) << r.gap;
    const physics_queued_contact& q = held.contacts[0];
    EXPECT_EQ(q.first, bb);
    EXPECT_EQ(q.second, ba);
    for (int i = 0; i < 3; i++) EXPECT_EQ(q.contact.geom.normal[i], r.normal[i]) << r.gap;
    EXPECT_FLOAT_EQ(q.contact.geom.depth, 2 - r.gap);
    for (dBodyID body : {ba, bb})
      for (int i = 0; i < 3; i++) EXPECT_EQ(dBodyGetForce(body)[i], 0) << r.gap;
  }
  dBodyDestroy(ba);
  dBodyDestroy(bb);
}

// Two bikes built on the very same spot, every sphere of one on its twin
// in the other: over a second the joints on the vertical push them apart,
// the solver has nothing to say and neither goes into the ground.
TEST_F(ShapeContacts, TwinBikesOnOneSpotComeApart) {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  terrain* field = test_terrain(4, [](float, float) { return 10.0f; });
  current_terrain = field;
  solver_messages messages;
  for (float heading : {0.0f, 0.3f}) {
    race_harness::race r;
    for (int i = 0; i < 2; i++) {
      bike* b = bike_create("250f", i, "1", nullptr, nullptr, nullptr, nullptr);
      race_harness::place_bike(b, 256, 256, heading);
      r.bikes.push_back(b);
    }
    messages.reset();
    double lowest = 1e30;
    for (int t = 0; t < 128; t++) {
      race_harness::tick(&r, nullptr, nullptr);
      for (bike* b : r.bikes) lowest = std::min(lowest, (double)dBodyGetPosition(b->bodies[BIKE_FRAME])[1]);
    }
    const dReal* p = dBodyGetPosition(r.bikes[0]->bodies[BIKE_FRAME]);
    const dReal* q = dBodyGetPosition(r.bikes[1]->bodies[BIKE_FRAME]);
    EXPECT_EQ(messages.seen(), 0) << heading;
    EXPECT_TRUE(race_harness::bike_finite(r.bikes[0]) && race_harness::bike_finite(r.bikes[1])) << heading;
    EXPECT_GT(lowest, 10) << heading;
    EXPECT_GT(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]), 0.25) << heading;
    race_harness::free_bikes(&r);
  }
  free_test_terrain(field);
}

TEST_F(ShapeContacts, WheelOnAnObjectTakesItsContact) {
  dBodyID wb = dBodyCreate(physics_world);
  dBodySetPosition(wb, 0, 1.0, 0);
  wheel_contact w = {wb, {1, 0, 0}, 0.75f, 0.3333333f, {}};
  std::string path = shape_file("block.shp", "1\n0 0 0 0.5 1 1000 10\n");
  shape* s = shape_new_instance(path.c_str());
  const float pos[3] = {0, -0.4f, 0}, id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(shape_collide_wheel(s, nullptr, pos, id, &w, 1), 1);
  EXPECT_NEAR(w.report.depth, 0.3333333f + 0.5f - (1.4f - 0.75f), 1e-5);
  EXPECT_NEAR(w.report.normal[1], -1, 1e-6);  // from the tyre into the object
  // A terrain contact already this tick stays.
  w.report.depth = 0.01f;
  shape_collide_wheel(s, nullptr, pos, id, &w, 1);
  EXPECT_EQ(w.report.depth, 0.01f);
  shape_free_instance(s);
  dBodyDestroy(wb);
}

}  // namespace
