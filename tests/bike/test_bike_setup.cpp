// Controls, setup and flags: every setter clamps, NaN included.
#include <cmath>

#include "bike/bike.h"
#include "bike/dynamics.h"
#include "tests/bike/bike_test_support.h"
#include "tests/bike/race_harness.h"

namespace {

// Calls the bike's setters and reads the results back from its controls, setup, flags and body
// masses. Most tests use this fixture, which makes a fresh bike of one model for each test, so
// expected defaults and gear counts belong to that model. The riding tests use a flat field
// instead and check that bikes with extreme values stay finite through a ride and a crash. Setters
// limit what they store, so the rides can pass absurd numbers and still land on the ends of the
// ranges.
class BikeSetup : public physics_test {
 protected:
  bike* b = nullptr;
  // The bike is made after the base set-up and destroyed before the base teardown, so it lives
  // wholly within what the base fixture provides.
  void SetUp() override {
    physics_test::SetUp();
    b = bike_create("crf250(2009)", 0, "7", nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    bike_destroy(b);
    physics_test::TearDown();
  }
};

TEST_F(BikeSetup, DefaultsAndFlags) {
  const bike_setup& s = b->setup;
  // Final drive is rear teeth over front teeth, here 51 over 13. The fork spring below starts
  // midway between its two ends.
  EXPECT_FLOAT_EQ(s.final_drive, 51.0f / 13);
  EXPECT_FLOAT_EQ(s.fork_spring, (510.69641f + 698.84772f) / 2);
  EXPECT_FLOAT_EQ(s.fork_oil, 0.41666666f);
  EXPECT_FLOAT_EQ(s.shock_compression, 800);
  EXPECT_FLOAT_EQ(s.max_dab_speed, 30);
  EXPECT_FLOAT_EQ(s.roll_limit_angle, 0.7853982f);
  // Bits 0x01, 0x04 and 0x08 start set; the calls below change them one setting at a time.
  EXPECT_EQ(b->flags, 0x0D);
  EXPECT_FLOAT_EQ(b->engine_inertia, 0.0048828125f);
  // The level sits in bits 0x06, shifted left by one: 1 reads back as 0x02 and 2 as 0x04. As 0x04
  // is set at the start, the first call must also clear the old level.
  bike_set_stop_wheelies(b, 1);
  EXPECT_EQ(b->flags & 0x06, 0x02);
  bike_set_stop_wheelies(b, 2);
  EXPECT_EQ(b->flags & 0x06, 0x04);
  bike_set_front_antilock(b, 2);  // lowest bit only
  EXPECT_EQ(b->flags & BIKE_FLAG_FRONT_ANTILOCK, 0);
  bike_set_rear_antilock(b, 1);
  bike_set_auto_shift(b, 3);
  bike_set_auto_dab(b, 1);
  bike_set_arcade(b, 1);
  // The whole word is compared, so a setter that disturbed another's bit would show. Front
  // antilock's 0x08 is gone, and auto shift's 3 counts as on because its lowest bit is set.
  EXPECT_EQ(b->flags, 0x01 | 0x04 | 0x10 | 0x20 | 0x40 | 0x80);
  bike_set_arcade(b, 0);
  EXPECT_EQ(b->flags & BIKE_FLAG_ARCADE, 0);
}

TEST_F(BikeSetup, SettersClampBelowInsideAboveAndNaN) {
  // Pairs a setter with a way to reach the field it writes, so that one loop can test them all.
  // The lambdas capture nothing and therefore convert to plain function pointers.
  struct setter {
    void (*set)(bike*, float);
    float* (*field)(bike*);
    float lo, hi;
  };
  // A new setter with a fixed range needs only a row here. Some ranges do not start at 0: steer
  // and lean run from -1, the two damping factors from 1 and the dab speed from 7.
  const setter table[] = {
      {bike_set_throttle, [](bike* x) { return &x->controls.throttle; }, 0, 1},
      {bike_set_clutch, [](bike* x) { return &x->controls.clutch; }, 0, 1},
      {bike_set_front_brake, [](bike* x) { return &x->controls.front_brake; }, 0, 1},
      {bike_set_rear_brake, [](bike* x) { return &x->controls.rear_brake; }, 0, 1},
      {bike_set_steer, [](bike* x) { return &x->controls.steer; }, -1, 1},
      {bike_set_dab, [](bike* x) { return &x->controls.dab; }, 0, 1},
      {bike_set_back_up, [](bike* x) { return &x->controls.back_up; }, 0, 1},
      {bike_set_lean, [](bike* x) { return &x->controls.lean; }, -1, 1},
      {bike_set_leveling, [](bike* x) { return &x->setup.leveling; }, 0, 200},
      {bike_set_roll_damping, [](bike* x) { return &x->setup.roll_damping; }, 0, 200},
      {bike_set_roll_limit_factor, [](bike* x) { return &x->setup.roll_limit_factor; }, 0, 64},
      {bike_set_roll_limit_angle, [](bike* x) { return &x->setup.roll_limit_angle; }, 0, 3.1415927f},
      {bike_set_steering_damping, [](bike* x) { return &x->setup.steering_damping; }, 0, 100},
      {bike_set_steering_strength, [](bike* x) { return &x->setup.steering_strength; }, 0, 200},
      {bike_set_max_steering_force, [](bike* x) { return &x->setup.max_steering_force; }, 0, 1000},
      {bike_set_direct_steering, [](bike* x) { return &x->setup.direct_steering; }, 0, 1},
      {bike_set_slow_damping_speed, [](bike* x) { return &x->setup.slow_damping_speed; }, 0, 100},
      {bike_set_slow_damping_factor, [](bike* x) { return &x->setup.slow_damping_factor; }, 1, 10},
      {bike_set_landing_damping_falloff, [](bike* x) { return &x->setup.landing_damping_falloff; }, 0, 1},
      {bike_set_landing_damping_factor, [](bike* x) { return &x->setup.landing_damping_factor; }, 1, 3},
      {bike_set_auto_clutch_rpm, [](bike* x) { return &x->setup.auto_clutch_rpm; }, 0, 5000},
      {bike_set_front_brake_torque, [](bike* x) { return &x->setup.front_brake_torque; }, 0, 500},
      {bike_set_rear_brake_torque, [](bike* x) { return &x->setup.rear_brake_torque; }, 0, 500},
      {bike_set_max_dab_speed, [](bike* x) { return &x->setup.max_dab_speed; }, 7, 30},
  };
  for (const setter& s : table) {
    // The middle must come back unchanged, for example 18.5 for the dab speed range of 7 to 30.
    float mid = (s.lo + s.hi) / 2;
    s.set(b, mid);
    EXPECT_FLOAT_EQ(*s.field(b), mid);
    s.set(b, s.lo - 100);
    EXPECT_FLOAT_EQ(*s.field(b), s.lo);
    // Lies above the top for every row: 103 for steer, 15100 for the auto clutch.
    s.set(b, s.hi * 3 + 100);
    EXPECT_FLOAT_EQ(*s.field(b), s.hi);
    s.set(b, INFINITY);
    EXPECT_FLOAT_EQ(*s.field(b), s.hi);
    // The field holds the top value at this point, so reading the bottom proves that NaN was
    // replaced and not just ignored. For steer and lean that bottom is -1, not the neutral 0.
    s.set(b, NAN);
    EXPECT_FLOAT_EQ(*s.field(b), s.lo);
  }
  bike_set_max_dab_speed(b, 3);
  EXPECT_EQ(b->setup.max_dab_speed, 7);
  bike_set_max_dab_speed(b, 45);
  EXPECT_EQ(b->setup.max_dab_speed, 30);
}

TEST_F(BikeSetup, CrashedRiderInputs) {
  // Set directly, without starting a crash, so only the setters' own check of the timer is tested.
  // Throttle, dab, back up and lean are forced to 0 and the shift is ignored, while the clutch
  // still takes its value.
  b->crash_timer = 10;
  bike_set_throttle(b, 0.7f);
  bike_set_dab(b, 0.7f);
  bike_set_back_up(b, 0.7f);
  bike_set_lean(b, 0.7f);
  bike_set_clutch(b, 0.7f);
  EXPECT_EQ(b->controls.throttle, 0);
  EXPECT_EQ(b->controls.dab, 0);
  EXPECT_EQ(b->controls.back_up, 0);
  EXPECT_EQ(b->controls.lean, 0);
  EXPECT_FLOAT_EQ(b->controls.clutch, 0.7f);
  bike_shift(b, 1);
  EXPECT_EQ(bike_gear(b), 0);
}

TEST_F(BikeSetup, Shifting) {
  bike_shift(b, 1);
  bike_shift(b, 1);  // held: once
  EXPECT_EQ(bike_gear(b), 1);
  // The lever must return to 0 before another press counts.
  bike_shift(b, 0);
  bike_shift(b, 1);
  EXPECT_EQ(bike_gear(b), 2);
  // Six more presses from gear 2 would reach 8, so the limit is met well before the loop ends.
  for (int i = 0; i < 6; i++) {
    bike_shift(b, 0);
    bike_shift(b, 1);
  }
  EXPECT_EQ(bike_gear(b), 4);  // no sixth gear on this model
  bike_shift(b, 7);
  EXPECT_EQ(bike_gear(b), 4);
  // Eight presses are more than the four gears left to drop, so the extra ones show that the gear
  // never goes below 0.
  for (int i = 0; i < 8; i++) {
    bike_shift(b, 0);
    bike_shift(b, -1);
  }
  EXPECT_EQ(bike_gear(b), 0);
}

TEST_F(BikeSetup, GearingForkShockAndRider) {
  // The arguments are teeth added to the model's own front and rear counts. 13 - 20 would be
  // negative, so the front stops at 3 teeth.
  bike_set_sprockets(b, -20, 0);
  EXPECT_FLOAT_EQ(b->setup.final_drive, 51.0f / 3);
  // Offsets do not build up from the call before: 13 + 1 and 51 - 2 give 49 / 14, or 3.5.
  bike_set_sprockets(b, 1, -2);
  EXPECT_FLOAT_EQ(b->setup.final_drive, 49.0f / 14);
  // Only a finite ratio is required here, not a particular one.
  bike_set_sprockets(b, NAN, INFINITY);
  EXPECT_TRUE(std::isfinite(b->setup.final_drive));
  // Each argument is a fraction limited to 0..1 and then scaled to its own range: 2.5 counts as 1
  // and gives 120, -1 counts as 0. Oil runs the other way from its default, falling to 0.25 at 1.
  bike_set_fork(b, 2.5f, -1, 1, 0, 1);
  EXPECT_FLOAT_EQ(b->setup.fork_compression, 120);
  EXPECT_FLOAT_EQ(b->setup.fork_rebound, 0);
  EXPECT_FLOAT_EQ(b->setup.fork_spring, 698.84772f);
  EXPECT_FLOAT_EQ(b->setup.fork_preload, 0);
  EXPECT_FLOAT_EQ(b->setup.fork_oil, 0.25f);
  // NaN counts as 0, and the preload of 0.5 gives half its full value.
  bike_set_shock(b, NAN, 1, 2, 0.5f);
  EXPECT_FLOAT_EQ(b->setup.shock_compression, 0);
  EXPECT_FLOAT_EQ(b->setup.shock_rebound, 600);
  EXPECT_FLOAT_EQ(b->setup.shock_spring, 4031.814f);
  EXPECT_FLOAT_EQ(b->setup.shock_preload, 0.01375f);
  // Rider values are stored as the limited fraction itself, without scaling.
  bike_set_rider_springs(b, -1, 2);
  bike_set_rider_damping(b, NAN, 0.25f);
  EXPECT_EQ(b->setup.rider_vertical_spring, 0);
  EXPECT_EQ(b->setup.rider_forward_spring, 1);
  EXPECT_EQ(b->setup.rider_vertical_damping, 0);
  EXPECT_EQ(b->setup.rider_forward_damping, 0.25f);
}

// The distribution is taken as given from 1/64 to 1: the rider body keeps
// at least 1/64 of the rider and the frame at least the bike's own mass
// (beyond, the solver breaks down with a stiff setup and the physics
// library aborts).
TEST_F(BikeSetup, RiderMassDistributionKeepsEveryMassUsable) {
  const float R = b->model.rider_mass, B = b->model.bike_mass;
  const float least = 1.0f / 64;
  // Pairs the share asked for with the share expected. At 1 + B / R the frame's mass, B + (1 - d)
  // * R, would reach exactly zero, so that row must be cut to 1, which leaves the frame with B.
  const struct {
    float d, taken;
  } rows[] = {
      {0.4f, 0.4f}, {0.2f, 0.2f}, {0.9f, 0.9f}, {1, 1}, {least, least},
      {0, least}, {-3, least}, {1e-10f, least}, {NAN, least}, {-INFINITY, least},
      {1.5f, 1}, {1 + B / R, 1}, {4, 1}, {INFINITY, 1},
  };
  const float total = b->total_mass;
  // All rows run on the same bike, so each result must depend on the new share alone and not on
  // the one before. A share of 0.2 gives the rider body 0.2 R and the frame B + 0.8 R.
  for (const auto& r : rows) {
    bike_set_rider_mass_distribution(b, r.d);
    dMass frame, rider;
    dBodyGetMass(b->bodies[BIKE_FRAME], &frame);
    dBodyGetMass(b->bodies[BIKE_RIDER], &rider);
    EXPECT_NEAR(rider.mass, r.taken * R, 1e-5) << r.d;
    EXPECT_NEAR(frame.mass, B + (1 - r.taken) * R, 1e-5) << r.d;
    // Compared exactly, since the setter moves mass between two bodies and must leave the total
    // untouched.
    EXPECT_EQ(b->total_mass, total);
  }
}

class RiderMass : public flat_field_bike_test {};

// At either end the bike still works: four seconds standing on the field
// and two with the rider thrown off, in a process of its own, as the
// library ends the process where it cannot go on.
TEST_F(RiderMass, TheLightestRiderOrFrameStillRides) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  start(0.5f);
  // The first two values end at the 1/64 limit and the last at 1. The statement runs only in the
  // child, so the parent's bike keeps its setup between rounds.
  for (float d : {0.0f, 1e-10f, 100.0f}) {
    EXPECT_EXIT(
        {
          bike_set_rider_mass_distribution(b, d);
          race_harness::race r;
          r.bikes.push_back(b);
          race_harness::place_bike(b, 256, 256, 0.3f);
          for (int t = 0; t < 768; t++) {
            // At 128 ticks a second, tick 512 is the four-second mark, which leaves 256 ticks for
            // the crash.
            if (t == 512) bike_start_crash(b);
            race_harness::tick(&r, nullptr, nullptr);
          }
          exit(race_harness::bike_finite(b) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << d;
  }
}

TEST_F(BikeSetup, Accessors) {
  EXPECT_STREQ(bike_model_name(b), "crf250(2009)");
  EXPECT_STREQ(bike_class_name(b), "250f");
  b->engine_speed = 100;
  // Engine speed is in radians per second: 100 * 60 / (2 * pi) is about 954.93 rpm.
  EXPECT_FLOAT_EQ(bike_engine_rpm(b), 954.9296f);
  EXPECT_EQ(bike_show_next_gate(b), 0);
  b->mishap_state = 1;
  EXPECT_EQ(bike_show_next_gate(b), 1);
  // Finishing outranks the mishap, which is still set here.
  b->finished = 1;
  EXPECT_EQ(bike_show_next_gate(b), 0);
  EXPECT_EQ(bike_graphics_texture_name(b), nullptr);  // no GL context, no textures
}

}  // namespace

namespace {

// Every setter at the top of its range, gearing no tooth count can give
// and the rider's share of his mass pushed to either end.
void extreme_setup(bike* b, float distribution) {
  // 1e30 relies on the limits checked in the table test, so it becomes 1000 for the steering force
  // and 30 for the dab speed.
  for (void (*set)(bike*, float) :
       {bike_set_leveling, bike_set_roll_damping, bike_set_roll_limit_factor, bike_set_roll_limit_angle,
        bike_set_steering_damping, bike_set_steering_strength, bike_set_max_steering_force, bike_set_direct_steering,
        bike_set_slow_damping_speed, bike_set_slow_damping_factor, bike_set_landing_damping_falloff,
        bike_set_landing_damping_factor, bike_set_auto_clutch_rpm, bike_set_front_brake_torque,
        bike_set_rear_brake_torque, bike_set_max_dab_speed})
    set(b, 1e30f);
  bike_set_fork(b, 2, 2, 1, 1, 1);
  bike_set_shock(b, 2, 2, 1, 1);
  bike_set_rider_springs(b, 1, 1);
  bike_set_rider_damping(b, 1, 1);
  // A huge front and a negative rear count ask for the smallest ratio.
  bike_set_sprockets(b, 1e30f, -1e30f);
  bike_set_rider_mass_distribution(b, distribution);
}

class ExtremeSetup : public flat_field_bike_test {};

// Dropped a little onto the field, ridden at full throttle with the bars
// swinging, then thrown off: the solver never gives up and no body flies
// away, on every model.
TEST_F(ExtremeSetup, EveryModelRidesAtTheEndsOfItsSetup) {
  start(0.5f);
  bike_destroy(b);  // the fixture's own bike stays out of these rides
  // Cleared so that nothing later uses the destroyed bike through the fixture's pointer.
  b = nullptr;
  for (const bike_model& m : bike_model_table)
    for (float d : {1e30f, -1e30f}) {
      bike* x = bike_create(m.name, 0, "1", nullptr, nullptr, nullptr, nullptr);
      ASSERT_TRUE(x) << m.name;
      extreme_setup(x, d);
      bike_translate(x, 256, 12, 256);
      // Made anew for each ride, so a complaint from the solver is reported against the right
      // model and share.
      solver_messages messages;
      const float farthest = race_harness::ride_hard_and_crash(x, 256, 12, 256);
      EXPECT_TRUE(race_harness::bike_finite(x)) << m.name << " " << d;
      EXPECT_EQ(messages.seen(), 0) << m.name << " " << d;
      EXPECT_LT(farthest, 100) << m.name << " " << d;
      // Destroyed before the next one is made, so every ride has the field to itself.
      bike_destroy(x);
    }
}

}  // namespace
