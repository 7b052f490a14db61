// The quarry's shipped riding lines against its own course and ground:
// each line can be followed by a line of the next segment, and every line
// stays on the sand of the course band.
#include <gtest/gtest.h>

#include <cstdio>

#include "bike/riding_line.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/race.h"
#include "game/riding_lines_file.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// The row that follows row r: the first lap runs into the normal lap,
// whose last row runs into its first again.
int next_row(int r) {
  const int cf = first_lap_counted, cn = normal_lap_counted;
  if (r + 1 < cf + cn) return r + 1;
  return cf;
}

// The tile type under (x, z), as the physics reads it.
int tile_at(const terrain* t, float x, float z) {
  const int tiles = 1 << t->size_exp;
  auto index = [&](float c) {
    const int i = (int)(c / (2 * t->spacing));
    return i < 0 ? 0 : (i >= tiles ? tiles - 1 : i);
  };
  return t->tile_map[(size_t)index(z) * tiles + index(x)];
}

// Sand (0 and its variant 3) and the sand-into-gravel blends (4 to 17).
bool sand(int type) { return type == 0 || type == 3 || (type >= 4 && type <= 17); }

// In a child: every skill's lines of the quarry. The exit code names the
// first failed check; the failing line is told on standard error.
int quarry_line_checks() {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  if (!vfs_find_game_data()) return 2;
  game_find_tracks();
  current_track = "quarry";
  if (!track_load() || !riding_line_table || !current_terrain->tile_map) return 3;
  const int rows = first_lap_counted + normal_lap_counted;
  for (int skill = 0; skill < 3; skill++) {
    if (riding_lines_load(lines_file_names[skill]) <= 0) return 4;
    for (int r = 0; r < rows; r++) {
      const riding_line* row = &riding_line_table[r * RIDING_LINE_SLOTS];
      const riding_line* next = &riding_line_table[next_row(r) * RIDING_LINE_SLOTS];
      for (int a = 0; a < RIDING_LINE_SLOTS; a++) {
        if (row[a].point_count == 0) continue;
        // A line that no line of the next segment continues leaves its
        // rider a jump across the track where the segments meet.
        bool joins = false;
        for (int b = 0; b < RIDING_LINE_SLOTS && !joins; b++) joins = robot_lines_join(&row[a], &next[b]);
        if (!joins) {
          fprintf(stderr, "skill %d row %d slot %d joins no line of row %d\n", skill, r, a, next_row(r));
          return 5;
        }
        for (int k = 0; k < row[a].point_count; k++) {
          const line_point& p = row[a].points[k];
          if (!sand(tile_at(current_terrain, p.x, p.z))) {
            fprintf(stderr, "skill %d row %d slot %d point %d (%g, %g) is off the sand\n", skill, r, a, k, p.x, p.z);
            return 6;
          }
        }
      }
    }
  }
  track_free();
  return 0;
}

}  // namespace

TEST(QuarryLines, EveryLineRunsOnIntoTheNextSegmentOnTheSand) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(quarry_line_checks()), ::testing::ExitedWithCode(0), "");
}
