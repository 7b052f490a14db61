// Terrain figures for the starter track: load time, and the cost of the
// height and normal queries that every wheel contact makes 128 times a
// second.
//
// Usage: bench_terrain [TRACK_FOLDER]   (default: game/rabbithill beside the program)
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/util.h"
#include "track/terrain.h"

#include "bench/bench_util.h"

int main(int argc, char** argv) {
  std::string track = argc > 1 ? argv[1] : bench_game_dir() + "/rabbithill";
  terrain* t = current_terrain;
  const int loads = 5;
  double best = 1e30;
  for (int k = 0; k < loads; k++) {
    double start = bench_seconds();
    if (!terrain_load(t, track.c_str(), 1)) {
      fprintf(stderr, "can't load the terrain of %s\n", track.c_str());
      return 1;
    }
    double took = bench_seconds() - start;
    if (took < best) best = took;
    if (k + 1 < loads) terrain_free(t);
  }
  printf("figure: terrain_load %.2f ms\n", best * 1e3);

  // Positions spread over the field, a little beyond its edges too.
  const int count = 1 << 16;
  std::vector<float> xs(count), zs(count);
  uint32_t seed = 12345;
  for (int k = 0; k < count; k++) {
    seed = seed * 1664525u + 1013904223u;
    xs[k] = (float)(seed >> 8) / 16777216.0f * t->world_size * 1.02f - 0.01f * t->world_size;
    seed = seed * 1664525u + 1013904223u;
    zs[k] = (float)(seed >> 8) / 16777216.0f * t->world_size * 1.02f - 0.01f * t->world_size;
  }
  const int rounds = 100;
  volatile float sink = 0;
  double start = bench_seconds();
  float sum = 0;
  for (int r = 0; r < rounds; r++)
    for (int k = 0; k < count; k++) sum += terrain_height(t, xs[k], zs[k]);
  double height_ns = (bench_seconds() - start) * 1e9 / ((double)rounds * count);
  sink = sum;
  start = bench_seconds();
  sum = 0;
  for (int r = 0; r < rounds; r++)
    for (int k = 0; k < count; k++) {
      float n[3];
      terrain_normal(t, xs[k], zs[k], n);
      sum += n[0] + n[2];
    }
  double normal_ns = (bench_seconds() - start) * 1e9 / ((double)rounds * count);
  sink = sink + sum;
  (void)sink;
  printf("figure: terrain_height %.2f ns/call\n", height_ns);
  printf("figure: terrain_normal %.2f ns/call\n", normal_ns);
  // Against the 1/128 s tick: how many calls fit in one tick's worth of time.
  printf("figure: terrain_height_calls_per_tick %.0f calls\n", 0.0078125e9 / height_ns);
  terrain_free(t);
  return 0;
}
