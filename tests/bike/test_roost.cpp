// Roost: clods thrown by a wheel on loose ground fly, dig where they start
// and pile the dirt up where they land; the pool never leaks.
#include <gtest/gtest.h>

#include <cmath>

#include "bike/bike.h"
#include "bike/contacts.h"
#include "bike/roost.h"
#include "tests/bike/bike_test_support.h"

namespace {

int free_count() {
  int n = 0;
  for (const roost_clod* c = roost_free; c && n <= ROOST_CLODS; c = c->next) n++;
  return n;
}

class Roost : public physics_test {
 protected:
  terrain* t = nullptr;
  terrain* saved = nullptr;
  dBodyID body = nullptr;
  wheel_contact wheel = {};
  bike_wheel_values values = {{0, 0, 0}, 0.9f, 0.2f, 0.3f, 0.3f, 0.2f};
  void SetUp() override {
    physics_test::SetUp();
    t = test_terrain(2, [](float, float) { return 10.0f; });
    // Digging keeps the baked light of the neighbours.
    t->light = (uint8_t*)calloc((size_t)t->side * t->side * 3, 1);
    saved = current_terrain;
    current_terrain = t;
    current_tick = 0;
    roost_erode = 0;
    roost_empty_pool();
    body = dBodyCreate(physics_world);
    bike_wheel_mass(body, &values);
    // Axle along x, sunk 0.05 ft into the ground.
    dBodySetPosition(body, 128, 10 + 1.1f - 0.05f, 128);
    wheel.body = body;
    wheel.axle[0] = 1;
    wheel.major_radius = values.major_radius;
    wheel.tyre_radius = values.tyre_radius;
  }
  void TearDown() override {
    roost_empty_pool();
    roost_erode = 0;
    current_terrain = saved;
    free(t->light);
    free_test_terrain(t);
    physics_test::TearDown();
  }
  roost_type& type(int slot) { return t->roost_types[0][slot]; }
  void roost_kind(int slot, int kind, float count) {
    roost_type& r = type(slot);
    r = {};
    r.kind = kind;
    r.count = count;
    r.dig = 1;
    r.slip_threshold = 2;
    r.size = 0.25f;
    r.vscale = 1;
    r.randomize = 2;
  }
  double height_sum() const {
    double s = 0;
    for (int i = 0; i < t->side * t->side; i++) s += t->heights[i];
    return s;
  }
  void fly_all_down() {
    for (int i = 0; i < 2000 && roost_active; i++) roost_move_clods();
  }
};

TEST_F(Roost, SpinningWheelThrowsClodsThatDigAndDeposit) {
  roost_kind(0, 1, 3);
  roost_erode = 1;
  dBodySetAngularVel(body, -60, 0, 0);  // spinning forward, standing still
  const double before = height_sum();
  const float under = terrain_height(t, 128, 128);
  ASSERT_TRUE(contact_add_wheel(t, &wheel, 1));
  dJointGroupEmpty(contact_group);
  roost_emit_wheel(&wheel, 1, 2, 2 * 3.14159265f);
  EXPECT_EQ(roost_active_count(), 2);  // count 3 held to the emission's 2
  EXPECT_LT(terrain_height(t, 128, 128), under);  // dug where they started
  for (const roost_clod* c = roost_active; c; c = c->next) {
    EXPECT_NEAR(c->amount, roost_amount_byte(0.05f), 1);  // the contact depth, about 0.05 ft
    EXPECT_GT(c->velocity[1], 0);  // thrown up off the top of the tyre's back
  }
  fly_all_down();
  EXPECT_EQ(roost_active_count(), 0);
  EXPECT_EQ(free_count(), ROOST_CLODS);
  // What was dug out is put down again elsewhere.
  EXPECT_NEAR(height_sum(), before, 1e-3);
  EXPECT_NE(terrain_height(t, 128, 128), under);
}

TEST_F(Roost, WheelInTheAirOrBelowTheSlipThrowsNothing) {
  roost_kind(0, 1, 5);
  dBodySetAngularVel(body, -60, 0, 0);
  wheel.report.depth = 0;
  roost_emit_wheel(&wheel, 1, 5, 6.3f);
  EXPECT_EQ(roost_active_count(), 0);
  dBodySetAngularVel(body, -1, 0, 0);  // slides at 1 ft/s, threshold 2
  ASSERT_TRUE(contact_add_wheel(t, &wheel, 1));
  roost_emit_wheel(&wheel, 1, 5, 6.3f);
  EXPECT_EQ(roost_active_count(), 0);
}

TEST_F(Roost, StoppedWheelSplashIsFinite) {
  roost_kind(0, 2, 4);
  ASSERT_TRUE(contact_add_wheel(t, &wheel, 1));
  roost_emit_wheel(&wheel, 1, 4, 6.3f);
  EXPECT_EQ(roost_active_count(), 4);
  for (const roost_clod* c = roost_active; c; c = c->next)
    for (int i = 0; i < 3; i++) EXPECT_TRUE(std::isfinite(c->position[i]) && std::isfinite(c->velocity[i]));
  fly_all_down();
  EXPECT_EQ(free_count(), ROOST_CLODS);
}

// Counts from tileinfo are outside input: huge, negative or NaN ones never
// overflow a conversion nor throw more than the emission's count.
TEST_F(Roost, WildCountsAreHeld) {
  const float counts[] = {1e30f, -5, NAN, INFINITY, 2.5f};
  dBodySetAngularVel(body, -60, 0, 0);
  ASSERT_TRUE(contact_add_wheel(t, &wheel, 1));
  for (float count : counts) {
    roost_empty_pool();
    roost_kind(0, 1, count);
    roost_emit_wheel(&wheel, 1, 3, 6.3f);
    const int n = roost_active_count();
    EXPECT_LE(n, 3) << count;
    if (count == 2.5f) {
      EXPECT_GE(n, 2);
    }
  }
}

TEST_F(Roost, PoolHoldsTwoThousandAndRefusesNonFinite) {
  roost_kind(0, 1, 1);
  const float v[3] = {0, 1, 0};
  for (int i = 0; i < ROOST_CLODS; i++) {
    const float p[3] = {(float)(i % 200), 20, (float)(i / 200)};
    ASSERT_EQ(roost_spawn_clod(p, v, 0.1f, &type(0)), 1);
  }
  const float p[3] = {1, 20, 1};
  EXPECT_EQ(roost_spawn_clod(p, v, 0.1f, &type(0)), 0);
  roost_empty_pool();
  EXPECT_EQ(roost_active_count(), 0);
  EXPECT_EQ(free_count(), ROOST_CLODS);
  EXPECT_EQ(roost_free, &roost_clods[0]);
  const float bad[3] = {NAN, 20, 0};
  EXPECT_EQ(roost_spawn_clod(bad, v, 0.1f, &type(0)), 0);
  EXPECT_EQ(roost_spawn_clod(p, bad, 0.1f, &type(0)), 0);
  EXPECT_EQ(free_count(), ROOST_CLODS);
  // A clod whose drag blows its numbers up is dropped, not kept forever.
  type(0).drag = -1e30f;
  ASSERT_EQ(roost_spawn_clod(p, v, 0.1f, &type(0)), 1);
  fly_all_down();
  EXPECT_EQ(free_count(), ROOST_CLODS);
}

TEST_F(Roost, AmountBytes) {
  EXPECT_EQ(roost_amount_byte(0.1f), 102);
  EXPECT_EQ(roost_amount_byte(1.0f), 255);
  EXPECT_EQ(roost_amount_byte(-1.0f), 0);
  EXPECT_EQ(roost_amount_byte(NAN), 0);
}

}  // namespace
