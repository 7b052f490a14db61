// The resumable error-threshold rebuild of the terrain mesh.
#include <gtest/gtest.h>

#include "terrain_fixture.h"

using namespace terrain_test;

namespace {

// The work of one whole pass as the rebuild counts it: 10 units per
// triangle, s - m - 1 for its row m (s + 1 rows), two triangles per node.
long long pass_cost(int n) {
  long long total = 0;
  for (int d = 0; d <= n; d++) {
    long long s = 1ll << (n + 1 - d), nodes = 1ll << (2 * d), tri = 10;
    for (long long m = 0; m <= s; m++) tri += s - m - 1;
    total += nodes * 2 * tri;
  }
  return total;
}

void prepare(terrain* t) {
  const int nodes = terrain_node_count(t->size_exp);
  t->node_error = (float*)mem_alloc(sizeof(float) * nodes);
  t->node_error_next = (float*)mem_alloc(sizeof(float) * nodes);
  memset(t->node_error, 0, sizeof(float) * nodes);
  memset(t->node_error_next, 0, sizeof(float) * nodes);
  t->lod_factor = 0.125f;
  terrain_start_error_pass(t);
}

}  // namespace

TEST(TerrainLod, FlatFieldThresholds) {
  terrain* t = make_field(6, 2.0f, [](int, int) { return 4.0f; });
  prepare(t);
  ASSERT_TRUE(terrain_update_error_thresholds(t, 0x7fffffff));
  // A leaf (level n) is its half diagonal squared.
  const int n = 6;
  const int leaf = (int)(((1ll << (2 * n)) - 1) / 3);
  float v = std::ldexp((float)(t->world_size * 0.7071067811865476), -n);
  EXPECT_FLOAT_EQ(t->node_error[leaf], v * v);
  // Every node covers at least its children.
  for (int d = 0; d < n; d++) {
    int first = (int)(((1ll << (2 * d)) - 1) / 3), child = (int)(((1ll << (2 * (d + 1))) - 1) / 3);
    EXPECT_GE(t->node_error[first], t->node_error[child]);
  }
  // Nothing changed: the next call returns at once.
  float* in_use = t->node_error;
  EXPECT_TRUE(terrain_update_error_thresholds(t, 0));
  EXPECT_EQ(in_use, t->node_error);
  delete_terrain(t);
}

TEST(TerrainLod, CostFollowsTheWorkBudget) {
  for (int n : {6, 7}) {
    terrain* t = make_field(n, 1.0f, [](int i, int j) { return std::sin(i * 0.3f) * std::cos(j * 0.2f); });
    prepare(t);
    const long long cost = pass_cost(n);
    ASSERT_TRUE(terrain_update_error_thresholds(t, (int)(cost + 1))) << n;
    std::vector<float> whole(t->node_error, t->node_error + terrain_node_count(n));

    // One unit short: the pass stops; the set in use stays until it ends.
    t->heights_version++;
    float* in_use = t->node_error;
    EXPECT_FALSE(terrain_update_error_thresholds(t, (int)cost)) << n;
    EXPECT_EQ(in_use, t->node_error);
    t->heights_version++;  // a pass once started runs to its end for its version
    EXPECT_TRUE(terrain_update_error_thresholds(t, 10));
    EXPECT_EQ(t->error_pass.version, t->heights_version - 1);
    EXPECT_EQ(0, memcmp(whole.data(), t->node_error, whole.size() * sizeof(float)));

    // Many small steps give the same thresholds.
    int calls = 1;
    while (!terrain_update_error_thresholds(t, 1000)) calls++;
    EXPECT_EQ(t->error_pass.version, t->heights_version);
    EXPECT_EQ(0, memcmp(whole.data(), t->node_error, whole.size() * sizeof(float)));
    // A call stops after the row that overdraws, at most one row of 2^(n+1) units.
    EXPECT_GE(calls, (int)(cost / (1000 + (1 << (n + 1)))));
    EXPECT_LE(calls, (int)(cost / 1000) + 2);
    delete_terrain(t);
  }
  // Each level costs about twice the one above per node side: the total
  // grows a little faster than the vertex count.
  EXPECT_GT(pass_cost(7), 4 * pass_cost(6));
}

TEST(TerrainLod, StarterTrackRebuildCompletes) {
  terrain* t = new_terrain();
  ASSERT_TRUE(terrain_load(t, GRAVELRUN_GAME_DIR "/rabbithill", 1));
  EXPECT_EQ(t->error_pass.version, 1);
  const int nodes = terrain_node_count(t->size_exp);
  for (int k = 0; k < nodes; k++) ASSERT_TRUE(std::isfinite(t->node_error[k]) && t->node_error[k] > 0) << k;
  // An edit starts a new pass that a frame budget finishes over many frames.
  t->heights_version++;
  int frames = 1;
  while (!terrain_update_error_thresholds(t, 1000)) frames++;
  EXPECT_GT(frames, 100);
  EXPECT_EQ(t->error_pass.version, t->heights_version);
  delete_terrain(t);
}
