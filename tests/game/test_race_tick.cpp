// The race tick on a small flat field: the online false-start rule, the
// online bike contacts, the roost emission order and the start-gate bars.
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/roost.h"
#include "core/udp.h"
#include "core/util.h"
#include "game/game.h"
#include "game/net_state.h"
#include "game/race.h"
#include "game/snapshot_history.h"
#include "tests/bike/bike_test_support.h"
#include "tests/track/track_fixture.h"
#include "track/track.h"

namespace {

class RaceTick : public physics_test {
 protected:
  terrain* field = nullptr;
  int socket = -1;
  void SetUp() override {
    physics_test::SetUp();
    field = test_terrain(1.0f, [](float, float) { return 0.0f; });
    field->min_height = -10;
    current_terrain = field;
    track_test::fresh_objects();
    current_tick = 0;
    gate_drop_tick = 1000;
    false_start_ticks = 0;
    roost_frequency = 0;
    roost_empty_pool();
    snapshot_history_reset();
    msg_log_clear();
  }
  void TearDown() override {
    for (int i = 0; i < RIDER_SLOTS; i++) {
      if (rider_bikes[i]) bike_destroy(rider_bikes[i]);
      rider_bikes[i] = nullptr;
      rider_controls[i] = RIDER_REMOTE;
      last_update_tick[i] = 0;
    }
    roost_empty_pool();
    roost_frequency = 0;
    track_free_objects();
    track_free_course();
    start_gate_count = 0;
    if (socket >= 0) udp_close(socket);
    net_socket = -1;
    own_slot = NO_SLOT;
    network_rider_count = NO_SLOT;
    current_tick = 0;
    false_start_ticks = 0;
    free_test_terrain(field);
    physics_test::TearDown();
  }
  // A bike standing on the field at (x, z), heading along -z.
  bike* stand(int slot, int control, float x, float z) {
    bike* b = bike_create("crf250(2009)", slot, "1", nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(nullptr, b);
    for (float h = 0; h < 20; h += 0.25f) {
      bike_reset_pose(b);
      bike_translate(b, x, h, z);
      const int touched = bike_collide_track(b);
      dJointGroupEmpty(contact_group);
      if (!touched) break;
    }
    rider_bikes[slot] = b;
    rider_controls[slot] = control;
    if (control == RIDER_REMOTE) {
      bike_disable(b);
      // Where its last state put it.
      for (int i = 0; i < BIKE_BODIES; i++)
        for (int k = 0; k < 3; k++) b->last_positions[i][k] = (float)dBodyGetPosition(b->bodies[i])[k];
    } else {
      bike_enable(b);
    }
    return b;
  }
  void go_online(int own, int riders) {
    socket = udp_open();
    ASSERT_GE(socket, 0);
    net_socket = socket;
    own_slot = own;
    network_rider_count = riders;
  }
  static const dReal* frame_position(const bike* b) { return dBodyGetPosition(bike_frame_body(b)); }
  static int penalty_messages() {
    int n = 0;
    for (int i = 0; i < msg_log.next; i++) n += strstr(msg_log.lines[i], "15 second false start penalty") != nullptr;
    return n;
  }
};

TEST_F(RaceTick, FalseStartHoldsTheOnlineRiderUntilFifteenSecondsAfterTheDrop) {
  go_online(0, 2);
  bike* b = stand(0, RIDER_LOCAL, 64, 64);
  struct row {
    const char* what;
    float rolled;  // ft from the start place
    int tick;
    int penalty;   // false_start_ticks after the tick
  } rows[] = {
      {"2.9 ft before the drop", 2.9f, 900, 0},
      {"3.1 ft before the drop", 3.1f, 900, 1920 + 100},
      {"3.1 ft at the drop", 3.1f, 1000, 1920},
      {"3.1 ft after the drop", 3.1f, 1001, 0},
  };
  for (const row& r : rows) {
    false_start_ticks = 0;
    msg_log_clear();
    current_tick = r.tick;
    const dReal* p = frame_position(b);
    local_start_position[0] = (float)p[0] - r.rolled;
    local_start_position[1] = (float)p[1];
    local_start_position[2] = (float)p[2];
    race_tick();
    EXPECT_EQ(r.penalty, false_start_ticks) << r.what;
    EXPECT_EQ(r.penalty ? 1 : 0, penalty_messages()) << r.what;
    EXPECT_EQ(r.tick + 1, current_tick) << r.what;
  }
  // Once set, the rule counts down and holds the bike whatever the rider does.
  false_start_ticks = 5;
  bike_set_throttle(b, 1);
  bike_set_back_up(b, 1);
  race_tick();
  EXPECT_EQ(4, false_start_ticks);
  EXPECT_EQ(1.0f, b->controls.front_brake);
  EXPECT_EQ(1.0f, b->controls.rear_brake);
  EXPECT_EQ(0.0f, b->controls.throttle);
  EXPECT_EQ(0.0f, b->controls.back_up);
  EXPECT_EQ(1.0f, b->controls.dab);
  EXPECT_EQ(0, penalty_messages());
}

TEST_F(RaceTick, OnlineTheOwnBikeMeetsOnlyRidersHeardFromInTheRace) {
  struct row {
    const char* what;
    int riders;         // network_rider_count; 160 is warm-up
    int silent_ticks;   // since the remote rider's last state
    bool pushed;
  } rows[] = {
      {"racing, heard from", 2, 4, true},
      {"racing, silent a second", 2, 128, false},
      {"warm-up", NO_SLOT, 4, false},
  };
  // The bikes' collision shapes come with the game data.
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  for (const row& r : rows) {
    TearDown();
    SetUp();
    go_online(0, r.riders);
    current_tick = 2000;
    bike* own = stand(0, RIDER_LOCAL, 64, 64);
    bike* other = stand(1, RIDER_REMOTE, 64.25f, 64);
    last_update_tick[1] = current_tick - r.silent_ticks;
    for (int i = 0; i < 16; i++) race_tick();
    const double away = dBodyGetLinearVel(bike_frame_body(own))[0];
    EXPECT_EQ(r.pushed, away < -0.05) << r.what << ": " << away << " ft/s";
    EXPECT_EQ(0, own->crash_timer) << r.what;
    // In the race the remote bike is posed from its states, never pushed.
    if (r.riders != NO_SLOT) {
      EXPECT_NEAR(64.25, frame_position(other)[0], 0.05) << r.what;
    }
  }
}

TEST_F(RaceTick, TheFirstRoostEmitterTurnsWithTheTick) {
  // Three remote bikes with spinning back wheels sunk into a field that
  // throws clods; the newest clod lies at the head of the active list.
  roost_frequency = 100;
  roost_type& r = field->roost_types[0][0];
  r = {};
  r.kind = 1;
  r.count = 1;
  r.size = 0.25f;
  r.vscale = 1;
  // Thrown up off the back of the tyre, so no clod lands within the tick.
  r.slow_angle = r.fast_angle = 1.0f;
  const float xs[3] = {20, 60, 100};
  for (int k = 0; k < 3; k++) {
    bike* b = stand(k, RIDER_REMOTE, xs[k], 64);
    bike_translate(b, 0, -0.2f, 0);
    for (dBodyID wheel : {b->rear_wheel.body, b->front_wheel.body}) {
      dBodySetAngularVel(wheel, -60, 0, 0);  // spinning, rolling forward at 10 ft/s
      dBodySetLinearVel(wheel, 0, 0, -10);
    }
  }
  for (int tick = 0; tick < 6; tick++) {
    roost_empty_pool();
    current_tick = tick;
    race_tick();
    // Emission order is the reverse of the list; each bike's clods start
    // near its own x. A clod thrown low may land within the tick, so the
    // bikes seen must come in the turned order, at least two of them.
    std::vector<int> order;
    for (const roost_clod* c = roost_active; c; c = c->next) {
      int k = (int)std::lround((c->position[0] - 20) / 40);
      if (order.empty() || order.front() != k) order.insert(order.begin(), k);
    }
    const int want[3] = {tick % 3, (tick + 1) % 3, (tick + 2) % 3};
    size_t seen = 0;
    for (int k : want)
      if (seen < order.size() && order[seen] == k) seen++;
    EXPECT_GE(order.size(), 2u) << "tick " << tick;
    EXPECT_EQ(order.size(), seen) << "tick " << tick << ": first seen " << (order.empty() ? -1 : order[0]);
  }
}

TEST_F(RaceTick, GateBarsDropAfterTheGateUnlessHeld) {
  start_gate_count = 2;
  for (int g = 0; g < 2; g++) {
    statue s = {};
    s.x = 40.0f + 10 * g;
    s.z = 40.0f;
    s.last_hit_tick = -1;
    array_append(&statues, &s);
    start_gate_slots[g] = {s.x, 0, s.z, 0, g};
    gate_bar_swing[g] = 1.0f;
  }
  auto bar = [](int g) { return (statue*)statues.data + g; };
  auto angle = [&](int g) { return std::atan2(bar(g)->rotation[7], bar(g)->rotation[4]); };
  struct row {
    int tick, ticks;
    bool hold_second;
    float swing[2];
  } rows[] = {
      {999, 1, false, {1.0f, 1.0f}},               // before the drop: up
      {1000, 1, false, {1.0f, 1.0f}},              // the drop tick itself
      {1001, 1, true, {1.0f - 1.0f / 16, 1.0f}},   // one tick down; the held bar stays
      {1008, 1, true, {1.0f - 2.0f / 16, 1.0f}},
      {1009, 20, true, {0.0f, 1.0f}},              // down in 16 ticks, never below 0
  };
  for (const row& r : rows) {
    current_tick = r.tick;
    for (int i = 0; i < r.ticks; i++) {
      bar(1)->last_hit_tick = r.hold_second ? current_tick : -1;
      race_tick();
    }
    for (int g = 0; g < 2; g++) {
      EXPECT_NEAR(r.swing[g], gate_bar_swing[g], 1e-6) << r.tick << " gate " << g;
      EXPECT_NEAR(r.swing[g] * 3 * M_PI / 16, angle(g), 1e-5) << r.tick << " gate " << g;
    }
  }
  // More than 10 s after the drop nothing moves, even a bar let go.
  bar(1)->last_hit_tick = -1;
  current_tick = 1000 + 1281;
  race_tick();
  EXPECT_NEAR(1.0f, gate_bar_swing[1], 1e-6);
}

}  // namespace
