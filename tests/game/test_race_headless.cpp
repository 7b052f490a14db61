// A headless race on the starter track: race start with a lineup of
// robots and the local rider, then 30 s of race time through the race
// tick with scripted throttle and steering.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bike/bike.h"
#include "bike/physics_guard.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/net_state.h"
#include "game/race.h"
#include "track/track.h"
#include "tests/track/terrain_fixture.h"

namespace {

int run_race(int seconds = 30) {
  if (!vfs_find_game_data()) return 2;
  game_find_tracks();
  selected_track = -1;
  for (int i = 0; i < track_count; i++)
    if (strcmp(track_folders[i], "rabbithill") == 0) selected_track = i;
  if (selected_track < 0) return 3;
  physics_open_world();
  int lineup[160] = {};
  for (int i = 0; i < 8; i++) lineup[i] = LINEUP_ROBOT;
  lineup[3] = LINEUP_LOCAL;
  lineup[5] = LINEUP_BUILTIN_ROBOT + 42;
  if (!race_start(lineup, 0, 0, 0, 2, 1)) return 4;
  if (viewed_rider != 3 || rider_controls[3] != RIDER_LOCAL) return 5;
  if (!rider_bikes[5] || strcmp(bike_number(rider_bikes[5]), "42") != 0) return 6;
  if (classification_count != 8) return 7;
  if (gate_drop_tick < 1664 || gate_drop_tick > 1919 || current_tick != 0) return 8;
  if (final_lap != 2 || half_way_lap != 1) return 9;
  for (int t = 0; t < 128 * seconds; t++) {
    for (int i = 0; i < 8; i++) {
      bike* b = rider_bikes[i];
      if (!b) continue;
      bike_set_throttle(b, current_tick > gate_drop_tick ? 0.6f : 0.0f);
      bike_set_clutch(b, 1);
      bike_set_steer(b, 0.1f * std::sin(current_tick * 0.01f + i));
    }
    race_tick();
  }
  if (current_tick != 128 * seconds) return 10;
  for (int i = 0; i < 8; i++) {
    const dReal* p = dBodyGetPosition(bike_frame_body(rider_bikes[i]));
    for (int k = 0; k < 3; k++)
      if (!std::isfinite(p[k]) || std::fabs(p[k]) > 2000) return 11;
  }
  if (classification_count != 8) return 12;
  for (int g = 0; g < start_gate_count; g++)
    if (start_gate_slots[g].statue >= 0 && gate_bar_swing[g] != 0) return 13;
  return 0;
}

TEST(RaceHeadless, HalfAMinuteOfRacingThroughTheRaceTick) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  EXPECT_EXIT(exit(run_race()), ::testing::ExitedWithCode(0), "");
}

int race_with_refused_shape() {
  const terrain_test::told_since told;
  const int status = run_race(20);
  // The statue says what it lost; the log says why.
  if (status) return status;
  if (!told.shown("Warning: missing shape file") || told.shown("Bad shape file")) return 20;
  return told.logged("Bad shape file \"@haybale.shp\"") ? 0 : 21;
}

// A damaged shape of the track's hay bales: one sphere far larger than the
// field. Every bike would sink into it at once and the physics library
// would abort the race; the shape is refused and the race goes on.
TEST(RaceHeadless, AShapeLargerThanTheFieldIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  const char* xdg = getenv("XDG_DATA_HOME");
  ASSERT_TRUE(xdg && xdg[0] == '/');
  const std::string folder = std::string(xdg) + "/Gravelrun", shape = folder + "/haybale.shp";
  mkdir(folder.c_str(), 0755);
  FILE* f = fopen(shape.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("1\n0 0 0 1e30 1 25000 2500\n", f);
  fclose(f);
  EXPECT_EXIT(exit(race_with_refused_shape()), ::testing::ExitedWithCode(0), "");
  unlink(shape.c_str());
  rmdir(folder.c_str());
}

}  // namespace
