// Physics figures: N bikes on the starter track with scripted riders and
// roost on, stepped in the race tick's order; ticks per second of
// simulated race, the ratio to real time, the time per phase and the
// largest contact island. The world step's cost per bike is printed too:
// it is the library's own and sets the floor under the other figures.
//
// Usage: bench_physics [TICKS]   (default 1024; data from game/ beside the program)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_util.h"
#include "tests/bike/race_harness.h"

using namespace race_harness;

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? atoi(argv[1]) : 1024;
  if (!getenv("KV_HOME")) setenv("KV_HOME", bench_game_dir().c_str(), 1);
  open_world();
  if (!load_starter_track()) {
    fprintf(stderr, "bench_physics: can't load rabbithill\n");
    return 1;
  }
  roost_frequency = 100;
  roost_erode = 0;
  const int counts[] = {1, 8, 20, 40, 80, 160};
  for (int n : counts) {
    race r;
    current_tick = 0;
    gate_drop_tick = 0;
    roost_empty_pool();
    add_bikes(&r, n);
    // The riders keep their lanes from the gate and do not ride into the
    // bike ahead, as a field spreads out in a race.
    course_rider c;
    c.lane_spacing = 3;
    c.field = &r.bikes;
    r.timing = 1;
    const double start = now_seconds();
    for (int t = 0; t < ticks; t++) tick(&r, ride_course, &c);
    const double wall = now_seconds() - start;
    const double tps = ticks / wall;
    const phase_times& p = r.times;
    const double us = 1e6 / ticks;
    printf("figure: ticks_per_s[bikes=%d] %.0f ticks/s\n", n, tps);
    printf("figure: realtime_ratio[bikes=%d] %.2f x\n", n, tps / 128.0);
    printf("figure: track_objects_us[bikes=%d] %.1f us/tick\n", n, p.track * us);
    printf("figure: bike_pairs_us[bikes=%d] %.1f us/tick\n", n, p.pairs * us);
    printf("figure: roost_us[bikes=%d] %.1f us/tick\n", n, (p.roost + p.clods) * us);
    printf("figure: world_step_us[bikes=%d] %.1f us/tick\n", n, p.world * us);
    printf("figure: world_step_per_bike_us[bikes=%d] %.1f us/tick\n", n, p.world * us / n);
    printf("figure: physics_step_us[bikes=%d] %.1f us/tick\n", n, p.physics * us);
    printf("figure: largest_island[bikes=%d] %d bodies\n", n, r.largest_island);
    fflush(stdout);
    free_bikes(&r);
  }
  roost_empty_pool();
  track_free();
  close_world();
  return 0;
}
