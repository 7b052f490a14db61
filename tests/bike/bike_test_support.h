// A physics world and small hand-made terrains for the bike tests.
#pragma once
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "bike/bike.h"
#include "bike/physics_guard.h"
#include "game/game.h"
#include "game/net_state.h"
#include "track/terrain.h"

// The world and joint group start-up would make, with the game's gravity.
// The terrain a test points the game at is the loaded one again afterwards.
class physics_test : public ::testing::Test {
 protected:
  terrain* loaded_terrain_ = nullptr;
  void SetUp() override {
    loaded_terrain_ = current_terrain;
    physics_open_world();
  }
  void TearDown() override {
    physics_close_world();
    current_terrain = loaded_terrain_;
  }
  // One tick of the world, and the tick's joints emptied.
  void step() {
    dWorldStep(physics_world, TICK_SECONDS);
    dJointGroupEmpty(contact_group);
  }
};

// Counts the physics library's messages (the game logs them, "LCP internal
// error" among them) while it lives. Worker threads step the bikes'
// worlds, so the count is atomic.
struct solver_messages {
  static inline std::atomic<int> count{0};
  dMessageFunction* before;  // the handler in place before, put back after
  solver_messages() : before(dGetMessageHandler()) {
    count = 0;
    dSetMessageHandler([](int, const char*, va_list) { count++; });
  }
  ~solver_messages() { dSetMessageHandler(before); }
  solver_messages(const solver_messages&) = delete;
  solver_messages& operator=(const solver_messages&) = delete;
  int seen() const { return count; }
  void reset() { count = 0; }
};

// A terrain of 129 x 129 samples with the given spacing and height
// function; every tile of type 0 with a constant friction and no rolling
// resistance unless the test sets its curves.
inline terrain* test_terrain(float spacing, const std::function<float(float x, float z)>& height,
                             float friction = 1.0f) {
  terrain* t = (terrain*)calloc(1, sizeof(terrain));
  terrain_reset(t);
  t->size_exp = 6;
  t->side = 129;
  t->spacing = spacing;
  t->tile_size = 2 * spacing;
  t->world_size = 128 * spacing;
  t->heights = (float*)malloc(sizeof(float) * 129 * 129);
  for (int j = 0; j < 129; j++)
    for (int i = 0; i < 129; i++) t->heights[j * 129 + i] = height(i * spacing, j * spacing);
  t->tile_map = (uint8_t*)calloc(64 * 64, 1);
  t->friction_coef[0][0] = friction;
  t->friction_speed[0][0] = 0;
  t->roll_resist_speed[0][0] = 0;
  return t;
}

inline void free_test_terrain(terrain* t) {
  free(t->heights);
  free(t->tile_map);
  free(t);
}

// One "crf250(2009)" on a flat field 10 ft up, its frame start_height above
// the field's corner, with the race clock at 0; the clock, the gate drop and
// the terrain are put back afterwards. The bikes' part shapes come from the
// starter data.
class flat_field_bike_test : public physics_test {
 protected:
  terrain* t = nullptr;
  bike* b = nullptr;
  int saved_tick_ = 0, saved_drop_ = 0;
  void start(float start_height) {
    setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
    physics_test::SetUp();
    t = test_terrain(4, [](float, float) { return 10.0f; });
    current_terrain = t;
    saved_tick_ = current_tick, saved_drop_ = gate_drop_tick;
    current_tick = 0;
    gate_drop_tick = 0;
    b = bike_create("crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    bike_translate(b, 256, start_height, 256);
  }
  void TearDown() override {
    bike_destroy(b);
    free_test_terrain(t);
    current_tick = saved_tick_, gate_drop_tick = saved_drop_;
    physics_test::TearDown();
  }
};
