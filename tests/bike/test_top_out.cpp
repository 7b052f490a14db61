// The fork's and the swingarm's top-out stops against the physics
// library's own solver. A bike at its rest pose, square to the world axes
// (as a field without a start gate places every bike), with its rider
// sitting down (dab: a robot seated at the gate or at the end of its path,
// a rider stopped with auto-dab) gives the solver an exact tie when both
// stops sit exactly at the rest pose. The library then says "LCP internal
// error" every tick (the game logs it), drops the constraint forces, and
// the bike falls through the ground.
#include "tests/bike/bike_test_support.h"
#include "tests/bike/race_harness.h"

namespace {

class TopOut : public physics_test {
 protected:
  terrain* field = nullptr;
  void SetUp() override {
    setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
    physics_test::SetUp();
    field = test_terrain(4, [](float, float) { return 10.0f; });
    current_terrain = field;
  }
  void TearDown() override {
    free_test_terrain(field);
    physics_test::TearDown();
  }

  struct outcome {
    int messages;
    double lowest;  // the frame's lowest height over the run
  };

  // Four seconds of a seated rider on a bike placed on the field with its
  // heading 0, then lifted by drop feet.
  outcome seated(const char* model, float drop, int stops_at_rest) {
    bike* b = bike_create(model, 0, "1", nullptr, nullptr, nullptr, nullptr);
    race_harness::race r;
    r.bikes.push_back(b);
    race_harness::place_bike(b, 256, 256, 0);
    bike_translate(b, 0, drop, 0);
    if (stops_at_rest) {
      physics_set_joint_param(b->joints[BIKE_FORK_SLIDER], dParamHiStop, 0);
      physics_set_joint_param(b->joints[BIKE_SWINGARM_PIVOT], dParamHiStop, 0);
    }
    solver_messages messages;
    double lowest = 1e30;
    for (int t = 0; t < 512; t++) {
      race_harness::tick(&r, [](bike* rb, int, void*) { bike_set_dab(rb, 1); }, nullptr);
      lowest = std::min(lowest, (double)dBodyGetPosition(b->bodies[BIKE_FRAME])[1]);
    }
    race_harness::free_bikes(&r);
    return {messages.seen(), lowest};
  }
};

TEST_F(TopOut, SeatedRiderOnASquareBikeStaysOnTheGround) {
  for (const char* model : {"crf250(2009)", "250f"})
    for (float drop : {0.0f, 1.0f / 32, 1.0f, 4.0f, 18.0f}) {
      const outcome o = seated(model, drop, 0);
      EXPECT_EQ(o.messages, 0) << model << " dropped " << drop << " ft";
      // The field is at 10 ft; the frame rests 1.7 ft above it and dips to
      // 0.75 ft above it landing from 18 ft.
      EXPECT_GT(o.lowest, 10.5) << model << " dropped " << drop << " ft";
    }
  // The same scene with the stops at the rest pose: the tie is there.
  const outcome tie = seated("250f", 0, 1);
  EXPECT_GT(tie.messages, 500);
  EXPECT_LT(tie.lowest, -200);
}

}  // namespace
