// The billboard order of one frame for 12000 billboards: the depth keys,
// the radix sort and the texture regrouping, timed apart, with the sort
// against std::stable_sort of the same keys and the texture binds saved.
//
// Usage: bench_billboards
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "game/scene_objects.h"
#include "game/scene_race.h"
#include "game/settings.h"
#include "track/track.h"

#include "bench/bench_util.h"

namespace {

const int COUNT = 12000, FRAMES = 200;

int texture_runs(const int32_t* list, int k) {
  const billboard* all = (const billboard*)billboards.data;
  int runs = 0;
  for (int i = 0; i < k; i++) runs += i == 0 || all[list[i]].texture != all[list[i - 1]].texture;
  return runs;
}

}  // namespace

int main() {
  track_create_object_arrays();
  // A wooded field of 768 ft with eight pictures, as a starter track's.
  std::mt19937 rng(12000);
  for (int i = 0; i < COUNT; i++) {
    const float x = (float)(rng() % 7680) / 10.0f, z = (float)(rng() % 7680) / 10.0f;
    const int k = track_add_billboard(x, 0, z, 8 + (float)(rng() % 30), 0.25f + 0.25f * (float)(rng() % 4), nullptr);
    ((billboard*)billboards.data)[k].texture = 1 + rng() % 8;
  }
  const float eye[3] = {384, 20, 780}, target[3] = {384, 0, 384};
  float rotation[9];
  scene_look_at(eye, target, rotation);
  const float len = std::sqrt(rotation[8] * rotation[8] + rotation[2] * rotation[2]);
  const float right[3] = {rotation[8] / len, 0, -rotation[2] / len};

  // The whole order, as the scene runs it each frame.
  int k = 0;
  double start = bench_seconds();
  for (int f = 0; f < FRAMES; f++) k = scene_order_billboards(eye, rotation);
  const double order = (bench_seconds() - start) / FRAMES;
  int32_t* list = (int32_t*)billboard_sort_list.data;
  const int grouped_runs = texture_runs(list, k);

  // The sort alone, from the unsorted list of the keys just made.
  const billboard* all = (const billboard*)billboards.data;
  std::vector<int32_t> unsorted(list, list + k);
  std::shuffle(unsorted.begin(), unsorted.end(), rng);
  std::vector<int32_t> scratch(k);
  double sort = 0, stable = 0, regroup = 0;
  int plain_runs = 0;
  for (int f = 0; f < FRAMES; f++) {
    std::copy(unsorted.begin(), unsorted.end(), list);
    start = bench_seconds();
    scene_radix_sort_billboards(list, scratch.data(), k, all);
    sort += bench_seconds() - start;
    plain_runs = texture_runs(list, k);
    start = bench_seconds();
    scene_regroup_billboards(list, k, all, eye, right, settings.billboard_optimize_lookahead);
    regroup += bench_seconds() - start;

    std::vector<int32_t> copy = unsorted;
    start = bench_seconds();
    std::stable_sort(copy.begin(), copy.end(),
                     [&](int32_t a, int32_t b) { return all[a].depth_key < all[b].depth_key; });
    stable += bench_seconds() - start;
  }
  sort /= FRAMES, stable /= FRAMES, regroup /= FRAMES;
  printf("figure: billboards_listed[n=%d] %d billboards\n", COUNT, k);
  printf("figure: billboard_order_time[n=%d] %.3f ms\n", COUNT, order * 1000);
  printf("figure: billboard_sort_time[n=%d] %.3f ms\n", COUNT, sort * 1000);
  printf("figure: billboard_regroup_time[n=%d] %.3f ms\n", COUNT, regroup * 1000);
  printf("figure: stable_sort_over_radix_sort[n=%d] %.2f ratio\n", COUNT, stable / sort);
  printf("figure: texture_binds_plain[n=%d] %d binds\n", COUNT, plain_runs);
  printf("figure: texture_binds_grouped[n=%d] %d binds\n", COUNT, grouped_runs);
  track_free_objects();
  return 0;
}
