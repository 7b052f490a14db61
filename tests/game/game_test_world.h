// What a test's race leaves behind (the network client, the bikes, the
// loaded track, the riding lines, the physics world, the clocks), put back
// as a fresh process has it, so the next test starts from nothing.
#pragma once
#include <ode/ode.h>

#include "bike/bike.h"
#include "bike/riding_line.h"
#include "game/game.h"
#include "game/net.h"
#include "game/race.h"
#include "game/snapshot_history.h"
#include "track/track.h"

inline void end_test_race() {
  net_reset();
  net_password = nullptr;
  fake_lag = 0;
  fake_loss = 0;
  for (int i = 0; i < RIDER_SLOTS; i++) {
    if (rider_bikes[i]) bike_destroy(rider_bikes[i]);
    rider_bikes[i] = nullptr;
    rider_controls[i] = RIDER_REMOTE;
  }
  classification_count = final_classification_count = 0;
  robot_lines_free();
  track_free();
  current_track = nullptr;
  if (contact_group) dJointGroupDestroy(contact_group);
  contact_group = nullptr;
  if (physics_world) {
    dWorldDestroy(physics_world);
    dCloseODE();
  }
  physics_world = nullptr;
  snapshot_history_reset();
  lines_skill = -1;
  current_tick = 0;
  game_clock = 0;
  viewed_rider = 0;
}
