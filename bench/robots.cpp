// Robot figures: the cost of planning the riding lines at race start and
// of one line pick, and headless races of robots on the starter track for
// every skill: laps completed and crashes per robot per lap, and ticks per
// second with the robots driving.
//
// Usage: bench_robots [ROBOTS [LAPS [SKILL [SEED [TRACK]]]]]   (default 40
// robots, 2 laps, every skill, "rabbithill"; a SKILL of -1 is every skill;
// data from game/ beside the program). A race is
// chaotic: the seed of its draws moves the crash figure of a full field by
// half or more, so compare variants over several seeds.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_util.h"
#include "tests/bike/robot_race_fixture.h"

int main(int argc, char** argv) {
  const int robots = argc > 1 ? atoi(argv[1]) : 40;
  const int laps = argc > 2 ? atoi(argv[2]) : 2;
  if (!getenv("KV_HOME")) setenv("KV_HOME", bench_game_dir().c_str(), 1);
  // Lines made for a track without its own go to a home of our own.
  const std::string home = bench_own_home("robots");
  if (home.empty()) return 1;

  const int only = argc > 3 ? atoi(argv[3]) : -1;
  const int seed = argc > 4 ? atoi(argv[4]) : -1;
  const char* track = argc > 5 ? argv[5] : "rabbithill";
  for (int skill = 0; skill < 3; skill++) {
    if (only >= 0 && skill != only) continue;
    const double t0 = bench_seconds();
    robot_race::result r = robot_race::race(robots, laps, skill, 60.0 + 75.0 * laps, true, seed, track);
    const double t1 = bench_seconds();
    if (r.status) {
      fprintf(stderr, "bench_robots: race set-up on %s failed (%d)\n", track, r.status);
      continue;
    }
    if (skill == 0) {
      // Planning and picking on the table just read.
      const int reps = 20;
      double p0 = bench_seconds();
      for (int k = 0; k < reps; k++) robot_plan_lines();
      double p1 = bench_seconds();
      printf("figure: plan_lines_ms[segments=%d] %.2f ms\n", riding_line_segments, (p1 - p0) * 1000 / reps);
      bike* b = nullptr;
      for (int i = 0; i < 160 && !b; i++)
        if (rider_bikes[i] && rider_controls[i] == RIDER_ROBOT) b = rider_bikes[i];
      if (b) {
        const int picks = 200;
        double q0 = bench_seconds();
        for (int k = 0; k < picks; k++) {
          b->robot_path.count = 0;
          b->path_position = 0;
          b->finished = 0;
          b->next_segment = 1 + k % 8;
          robot_pick_line(b);
        }
        double q1 = bench_seconds();
        printf("figure: line_pick_us %.1f us\n", (q1 - q0) * 1e6 / picks);
      }
    }
    const double per = r.robots > 0 ? 1.0 / r.robots : 0;
    printf("figure: laps_per_robot[skill=%d,robots=%d] %.2f laps\n", skill, r.robots, r.laps * per);
    printf("figure: finished_share[skill=%d,robots=%d] %.2f robots\n", skill, r.robots, r.finished * per);
    printf("figure: crashes_per_robot_lap[skill=%d,robots=%d] %.3f crashes\n", skill, r.robots,
           r.laps > 0 ? (double)r.crashes / r.laps : (double)r.crashes);
    printf("figure: crashes_after_finish[skill=%d,robots=%d] %d crashes\n", skill, r.robots, r.crashes_after_finish);
    printf("figure: first_lap_gates_missed[skill=%d,robots=%d] %d gates\n", skill, r.robots, r.missed_gates);
    printf("figure: ticks_per_s[robots=%d,skill=%d] %.0f ticks/s\n", r.robots, skill, r.ticks / (t1 - t0));
    printf("figure: realtime_ratio[robots=%d,skill=%d] %.2f x\n", r.robots, skill, r.ticks / (t1 - t0) / 128);
    fflush(stdout);
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
