// Physics figures: N bikes on the starter track with scripted riders and
// roost on, stepped in the race tick's order; ticks per second of
// simulated race, the ratio to real time, the time per phase and the
// largest contact island (counted outside the timing). The world step's
// cost per bike is printed too: it is the library's own and sets the floor
// under the other figures. Then a sweep of the worker threads (1, 2, 4, 8
// and every core) at 20 and 160 bikes, with the speed-up over one thread
// and whether the race ended the same for every thread count.
//
// Usage: bench_physics [TICKS [BIKES]]   (default 1024 ticks and every
// bike count; data from game/ beside the program; GRAVELRUN_THREADS sets
// the threads of the first figures)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <algorithm>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "bike/world_step.h"
#include "tests/bike/race_harness.h"

using namespace race_harness;

namespace {

struct run_result {
  double ticks_per_s;
  unsigned long long digest;  // of every body's pose and velocity at the end
};

unsigned long long digest_bikes(const race& r) {
  unsigned long long h = 1469598103934665603ull;
  auto mix = [&](const dReal* v, int n) {
    const unsigned char* p = (const unsigned char*)v;
    for (size_t i = 0; i < n * sizeof(dReal); i++) h = (h ^ p[i]) * 1099511628211ull;
  };
  for (const bike* b : r.bikes)
    for (dBodyID body : b->bodies) {
      mix(dBodyGetPosition(body), 3);
      mix(dBodyGetQuaternion(body), 4);
      mix(dBodyGetLinearVel(body), 3);
      mix(dBodyGetAngularVel(body), 3);
    }
  return h;
}

// One race of n bikes over the ticks; prints the phase figures when told.
run_result run(int n, int ticks, int figures) {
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
  r.count_islands = figures;
  const double start = now_seconds();
  long long crowd = 0;
  int most = 0;
  for (int t = 0; t < ticks; t++) {
    tick(&r, ride_course, &c);
    crowd += bike_world_largest();
    most = std::max(most, bike_world_largest());
  }
  const double wall = now_seconds() - start - r.diagnostic_seconds;
  const double tps = ticks / wall;
  if (figures) {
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
    // The most crowded world after each tick: one thread steps it alone.
    printf("figure: largest_world_mean[bikes=%d] %.2f bikes\n", n, (double)crowd / ticks);
    printf("figure: largest_world_max[bikes=%d] %d bikes\n", n, most);
    fflush(stdout);
  }
  const run_result out = {tps, digest_bikes(r)};
  free_bikes(&r);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? atoi(argv[1]) : 1024;
  const int only = argc > 2 ? atoi(argv[2]) : 0;
  if (!getenv("KV_HOME")) setenv("KV_HOME", bench_game_dir().c_str(), 1);
  open_world();
  if (!load_starter_track()) {
    fprintf(stderr, "bench_physics: can't load rabbithill\n");
    return 1;
  }
  roost_frequency = 100;
  roost_erode = 0;
  const int counts[] = {1, 8, 20, 40, 80, 160};
  for (int n : counts)
    if (only <= 0 || n == only) run(n, ticks, 1);

  const unsigned cores = std::thread::hardware_concurrency();
  const int all = cores < 1 ? 1 : (cores > BIKE_WORLD_MAX_THREADS ? BIKE_WORLD_MAX_THREADS : (int)cores);
  std::vector<int> threads = {1, 2, 4, 8};
  while (!threads.empty() && threads.back() >= all) threads.pop_back();
  threads.push_back(all);
  for (int n : {20, 160}) {
    if (only > 0 && n != only) continue;
    double one = 0;
    unsigned long long first = 0;
    int same = 1;
    for (int t : threads) {
      bike_world_set_threads(t);
      const run_result r = run(n, ticks, 0);
      if (t == 1) one = r.ticks_per_s, first = r.digest;
      same &= r.digest == first;
      printf("figure: ticks_per_s[bikes=%d,threads=%d] %.0f ticks/s\n", n, t, r.ticks_per_s);
      printf("figure: speedup[bikes=%d,threads=%d] %.2f x\n", n, t, one > 0 ? r.ticks_per_s / one : 0);
      fflush(stdout);
    }
    printf("figure: same_end_state[bikes=%d] %d of 1\n", n, same);
  }
  bike_world_set_threads(0);
  roost_empty_pool();
  track_free();
  close_world();
  return 0;
}
