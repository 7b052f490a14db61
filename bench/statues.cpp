// A pile of statues on the start straight: COUNT statues (default 3000)
// of one shape of 4096 spheres, scattered over the straight ahead of the
// gate, and BIKES scripted riders (default 8) riding into it. Prints the
// wall seconds each race second took, the slowest of them, and the
// largest work one bike did against the statues in one tick (sphere pairs
// tested, contact joints made). Peak memory: run under /usr/bin/time -v.
//
// With "spot" every statue stands on one spot 40 ft ahead of the gate.
//
// Usage: bench_statues [SECONDS [COUNT [BIKES]]] [spot]   (default 6 s of race)
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "bench/bench_util.h"
#include "tests/bike/race_harness.h"

using namespace race_harness;

namespace {

// 4096 spheres of 0.5 ft inside a lump 8 ft across and 3 ft high.
std::string pile_shape() {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1, 1);
  std::string text = "4096\n";
  char line[128];
  for (int i = 0; i < 4096; i++) {
    snprintf(line, sizeof line, "%f %f %f 0.5 0.8 10000 500\n", 4 * u(rng), 1.5f + 1.5f * u(rng), 4 * u(rng));
    text += line;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const bool spot = argc > 1 && !strcmp(argv[argc - 1], "spot");
  if (spot) argc--;
  const double seconds = argc > 1 ? atof(argv[1]) : 6;
  const int count = argc > 2 ? atoi(argv[2]) : 3000;
  const int bikes = argc > 3 ? atoi(argv[3]) : 8;
  const std::string home = bench_own_home("statues");
  if (home.empty()) return 1;
  // The home goes however the program ends here.
  const bench_folder_remover remove_on_exit{home};
  if (!getenv("KV_HOME")) setenv("KV_HOME", bench_game_dir().c_str(), 1);
  const std::string folder = home + "/Gravelrun";
  const std::string shape_file = folder + "/pile.shp";
  vfs_make_dirs((folder + "/").c_str());
  FILE* f = fopen(shape_file.c_str(), "wb");
  if (!f) return 1;
  const std::string text = pile_shape();
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);

  open_world();
  if (!load_starter_track() || start_gate_count <= 0) {
    fprintf(stderr, "bench_statues: can't load rabbithill\n");
    return 1;
  }
  const start_gate_slot& g = start_gate_slots[start_gate_count / 2];
  const float fx = -std::sin(g.heading), fz = -std::cos(g.heading);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> along(30, 90), across(-12, 12);
  for (int i = 0; i < count; i++) {
    const float a = spot ? 40 : along(rng), c = spot ? 0 : across(rng);
    track_add_statue(g.x + fx * a - fz * c, 0, g.z + fz * a + fx * c, 0, nullptr, nullptr, "@pile.shp");
  }
  track_rebuild_object_grid();

  current_tick = 0;
  gate_drop_tick = 0;
  roost_frequency = 100;
  roost_erode = 0;
  roost_empty_pool();
  race r;
  add_bikes(&r, bikes);
  course_rider c;
  c.lane_spacing = 3;
  r.timing = 1;
  double slowest = 0;
  long long most_pairs = 0;
  int most_contacts = 0;
  for (int s = 0; s < (int)seconds; s++) {
    const double t0 = bench_seconds();
    const phase_times before = r.times;
    for (int t = 0; t < 128; t++) {
      tick(&r, ride_course, &c);
      for (const bike* b : r.bikes) {
        most_pairs = std::max(most_pairs, (long long)b->object_pairs);
        most_contacts = std::max(most_contacts, (int)b->object_contacts);
      }
    }
    const double took = bench_seconds() - t0;
    slowest = std::max(slowest, took);
    printf("race second %d: %.3f s (statues and terrain %.3f s, world step %.3f s)\n", s, took,
           r.times.track - before.track, r.times.world - before.world);
    fflush(stdout);
  }
  const char* where = spot ? ",spot" : "";
  printf("figure: statues_slowest_race_second[count=%d,bikes=%d%s] %.3f s\n", count, bikes, where, slowest);
  printf("figure: statues_most_pairs_per_bike_tick[count=%d,bikes=%d%s] %lld pairs\n", count, bikes, where,
         most_pairs);
  printf("figure: statues_most_contacts_per_bike_tick[count=%d,bikes=%d%s] %d contacts\n", count, bikes, where,
         most_contacts);
  free_bikes(&r);
  track_free();
  close_world();
  return 0;
}
