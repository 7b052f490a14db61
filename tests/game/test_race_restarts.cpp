// Restarting a race again and again on the loaded track, as the --warp
// restart does (the lineup turned by one slot each time): after the first
// few races the live heap, the caches and the riding lines stay level, and
// no physics world of the race before is left, so what a race leaves
// behind is freed by the next race start.
#include <gtest/gtest.h>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps its own count (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <cstdio>
#include <cstdlib>

#include "bike/world_step.h"
#include "core/model.h"
#include "core/texture.h"
#include "game/net_state.h"
#include "tests/game/game_test_world.h"

namespace {

// Bytes the program holds from the allocator, every thread's arena counted.
size_t live_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

struct restart_figures {
  size_t live;
  int worlds_left, textures, images, models, line_slots_used;
};

restart_figures figures() {
  restart_figures f = {live_heap_bytes(), bike_world_count(), texture_cache.count, image_cache.count,
                       model_cache.count, 0};
  if (riding_line_table)
    for (int i = 0; i < riding_line_segments * RIDING_LINE_SLOTS; i++)
      f.line_slots_used += riding_line_table[i].points != nullptr;
  return f;
}

// 0 when the figures after every later restart are those after the third;
// the live heap may move by a few KiB (the allocator's own bookkeeping on
// the worker threads), where leaving the robots' paths behind alone costs
// 47 KiB a restart.
int restart_many(int robots, int restarts, int ticks) {
  use_own_home("race_restarts");
  if (!open_starter_game()) return 2;
  for (int i = 0; i < RIDER_SLOTS; i++) race_lineup[i] = i < robots ? LINEUP_ROBOT : 0;
  restart_figures settled = {};
  for (int r = 0; r < restarts; r++) {
    if (r > 0) {
      int last = race_lineup[RIDER_SLOTS - 1];
      for (int i = RIDER_SLOTS - 1; i > 0; i--) race_lineup[i] = race_lineup[i - 1];
      race_lineup[0] = last;
    }
    if (!race_start(race_lineup, 0, 0, 0, 1, 1)) return 3;
    if (classification_count != robots) return 4;
    const restart_figures f = figures();
    fprintf(stderr, "restart %d: live heap %zu bytes, %d worlds, %d textures, %d images, %d models, %d lines\n", r,
            f.live, f.worlds_left, f.textures, f.images, f.models, f.line_slots_used);
    if (f.worlds_left != 0) return 5;
    if (r == 2) settled = f;
    if (r > 2) {
      if (f.textures != settled.textures || f.images != settled.images ||
          f.models != settled.models || f.line_slots_used != settled.line_slots_used)
        return 5;
      if (f.live > settled.live + 64 * 1024) return 6;
    }
    // Racing from the gate at once: contacts, roost and the robots' lines.
    gate_drop_tick = 64;
    for (int t = 0; t < ticks; t++) race_tick();
    // The bikes raced in worlds of their own, which the next start frees.
    if (bike_world_count() == 0) return 7;
  }
  return 0;
}

TEST(RaceRestarts, FortyRobotsRestartedKeepTheHeapLevel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(restart_many(40, 10, 384)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
