// Terrain height and normal, seating, digging, tinting and vertex light.
#include <gtest/gtest.h>

#include "game/game.h"
#include "terrain_fixture.h"
#include "track/lighting.h"

using namespace terrain_test;

namespace {

float bumpy(int i, int j) { return 3.0f * std::sin(i * 0.7f) + 2.0f * std::cos(j * 1.3f) + 0.05f * (float)(i * j % 17); }

// The height inside cell (i, j) at fractions (fx, fz), from the plane of the
// triangle that the split rule picks, written from the triangle's corners.
float plane_height(const terrain* t, int i, int j, float fx, float fz) {
  float h00 = H(t, i, j), h10 = H(t, i + 1, j), h01 = H(t, i, j + 1), h11 = H(t, i + 1, j + 1);
  if ((i + j) % 2 == 0) {
    // diagonal (i, j)-(i+1, j+1)
    if (fz <= fx) return h00 + fx * (h10 - h00) + fz * (h11 - h10);
    return h00 + fz * (h01 - h00) + fx * (h11 - h01);
  }
  // diagonal (i+1, j)-(i, j+1)
  if (fx + fz <= 1) return h00 + fx * (h10 - h00) + fz * (h01 - h00);
  return h11 + (1 - fx) * (h01 - h11) + (1 - fz) * (h10 - h11);
}

}  // namespace

TEST(TerrainQuery, HeightAtVerticesAndAcrossTheSplit) {
  terrain* t = make_field(6, 2.5f, bumpy);
  const float s = t->spacing;
  for (int j : {0, 1, 2, 64, 127, 128})
    for (int i : {0, 1, 3, 64, 127, 128}) EXPECT_FLOAT_EQ(terrain_height(t, i * s, j * s), H(t, i, j)) << i << "," << j;
  const float fractions[][2] = {{0.2f, 0.1f}, {0.1f, 0.2f}, {0.7f, 0.6f}, {0.3f, 0.9f}, {0.9f, 0.3f}, {0.5f, 0.5f}};
  for (int j : {4, 5})
    for (int i : {10, 11})
      for (auto& f : fractions) {
        float got = terrain_height(t, (i + f[0]) * s, (j + f[1]) * s);
        EXPECT_NEAR(got, plane_height(t, i, j, f[0], f[1]), 1e-4f) << i << "," << j << " " << f[0] << "," << f[1];
      }
  // On a diagonal both triangles agree: approach it from either side.
  for (int i : {10, 11}) {
    float x = (i + 0.4f) * s;
    float z_on = ((i + 0) % 2 == 0 ? 0.4f : 0.6f);  // cell (i, 4)
    float on = terrain_height(t, x, (4 + z_on) * s);
    EXPECT_NEAR(terrain_height(t, x, (4 + z_on + 1e-4f) * s), on, 1e-3f);
    EXPECT_NEAR(terrain_height(t, x, (4 + z_on - 1e-4f) * s), on, 1e-3f);
  }
  delete_terrain(t);
}

TEST(TerrainQuery, NormalMatchesFiniteDifferences) {
  terrain* t = make_field(6, 2.5f, bumpy);
  const float s = t->spacing, e = 1e-3f * s;
  const float fractions[][2] = {{0.3f, 0.1f}, {0.1f, 0.3f}, {0.7f, 0.6f}, {0.2f, 0.9f}};
  for (int j : {7, 8})
    for (int i : {20, 21})
      for (auto& f : fractions) {
        float x = (i + f[0]) * s, z = (j + f[1]) * s;
        float n[3];
        terrain_normal(t, x, z, n);
        EXPECT_FLOAT_EQ(n[1], s * s);
        float dx = (terrain_height(t, x + e, z) - terrain_height(t, x - e, z)) / (2 * e);
        float dz = (terrain_height(t, x, z + e) - terrain_height(t, x, z - e)) / (2 * e);
        EXPECT_NEAR(n[0] / n[1], -dx, 2e-2f);
        EXPECT_NEAR(n[2] / n[1], -dz, 2e-2f);
      }
  delete_terrain(t);
}

TEST(TerrainQuery, OutsideTheFieldAndNonFinitePositions) {
  terrain* t = make_field(6, 2.0f, bumpy);
  const float s = t->spacing;
  // Column 0 continues to the left, with no slope along x.
  EXPECT_FLOAT_EQ(terrain_height(t, -10.0f, 6 * s), H(t, 0, 6));
  float n[3];
  terrain_normal(t, -10.0f, 6.5f * s, n);
  EXPECT_FLOAT_EQ(n[0], 0.0f);
  EXPECT_FLOAT_EQ(n[1], s * s);
  const float far[][2] = {{-1e30f, 5.0f}, {1e30f, -1e30f}, {NAN, 3.0f}, {4.0f, NAN}, {INFINITY, -INFINITY},
                          {1e9f, 1e9f}};
  for (auto& p : far) {
    EXPECT_TRUE(std::isfinite(terrain_height(t, p[0], p[1])));
    terrain_normal(t, p[0], p[1], n);
    EXPECT_TRUE(std::isfinite(n[0]) && std::isfinite(n[2]));
    EXPECT_FLOAT_EQ(n[1], s * s);
  }
  EXPECT_FLOAT_EQ(terrain_height(t, 1e9f, 1e9f), H(t, 128, 128));
  delete_terrain(t);

  terrain* flat = make_field(6, 3.0f, [](int, int) { return 7.0f; });
  terrain_normal(flat, 50.0f, 60.0f, n);
  EXPECT_FLOAT_EQ(n[0], 0.0f);
  EXPECT_FLOAT_EQ(n[1], 9.0f);
  EXPECT_FLOAT_EQ(n[2], 0.0f);
  delete_terrain(flat);
}

TEST(TerrainQuery, SeatOnTerrain) {
  terrain* saved = current_terrain;
  terrain* slope = make_field(6, 1.0f, [](int i, int) { return 0.5f * i; });
  current_terrain = slope;
  float m[9];
  track_seat_on_terrain(m, 20.0f, 20.0f, 3.25f);
  for (int k = 0; k < 9; k++) EXPECT_FLOAT_EQ(m[k], k % 4 == 0 ? 1.0f : 0.0f);
  // On the slope the up axis (column 1) leans against it.
  track_seat_on_terrain(m, 20.0f, 20.0f, 0.0f);
  float up[3] = {m[1], m[4], m[7]};
  EXPECT_NEAR(up[0], -0.5f / std::sqrt(1.25f), 1e-5f);
  EXPECT_NEAR(up[1], 1.0f / std::sqrt(1.25f), 1e-5f);
  // Below -2 pi: upright, rotated by the heading.
  track_seat_on_terrain(m, 20.0f, 20.0f, -7.0f);
  EXPECT_NEAR(m[4], 1.0f, 1e-6f);
  EXPECT_NEAR(m[0], std::cos(-7.0f), 1e-5f);
  EXPECT_NEAR(m[6], -std::sin(-7.0f), 1e-5f);
  // Flat ground: +z turns toward (sin a, 0, cos a).
  terrain* flat = make_field(6, 1.0f, [](int, int) { return 1.0f; });
  current_terrain = flat;
  track_seat_on_terrain(m, 20.0f, 20.0f, 0.6f);
  EXPECT_NEAR(m[2], std::sin(0.6f), 1e-5f);
  EXPECT_NEAR(m[5], 0.0f, 1e-6f);
  EXPECT_NEAR(m[8], std::cos(0.6f), 1e-5f);
  current_terrain = saved;
  delete_terrain(slope);
  delete_terrain(flat);
}

TEST(TerrainLight, VertexLightNumbers) {
  terrain* t = make_field(6, 2.0f, [](int, int) { return 3.0f; });
  track_lighting_defaults();
  track_lighting.sun_vector[0] = track_lighting.sun_vector[2] = 0.0f;  // straight up
  uint8_t rgb[3];
  terrain_light_vertex(t, 10, 10, rgb);
  EXPECT_EQ(rgb[0], 191);  // (1 + 0.5) x 127.5 = 191.25
  EXPECT_EQ(rgb[2], 191);
  t->shadow[10 * t->side + 10] = 255;
  terrain_light_vertex(t, 10, 10, rgb);
  EXPECT_EQ(rgb[1], 63);  // ambient only
  for (int c = 0; c < 3; c++) track_lighting.ambient[c] = 1.0f;
  terrain_light_vertex(t, 3, 3, rgb);
  EXPECT_EQ(rgb[0], 255);
  // A corner uses its own height for the missing neighbours: still flat.
  track_lighting_defaults();
  track_lighting.sun_vector[0] = track_lighting.sun_vector[2] = 0.0f;
  terrain_light_vertex(t, 0, 0, rgb);
  EXPECT_EQ(rgb[0], 191);
  terrain_light_vertex(t, -5, 1000, rgb);  // clamped indices
  EXPECT_EQ(rgb[0], 191);
  // A slope facing away from the sun gets ambient only.
  terrain* steep = make_field(6, 1.0f, [](int i, int) { return 100.0f * i; });
  track_lighting.sun_vector[0] = 1.0f;
  track_lighting.sun_vector[1] = 0.0f;
  terrain_light_vertex(steep, 10, 10, rgb);
  EXPECT_EQ(rgb[0], 63);
  track_lighting_defaults();
  delete_terrain(t);
  delete_terrain(steep);
}

TEST(TerrainLight, RelightAndDirtyMarking) {
  terrain* t = make_field(7, 2.0f, [](int, int) { return 3.0f; });
  track_lighting_defaults();
  t->frame_stamp = 5;
  t->eye_cell[0] = t->eye_cell[1] = 100;
  terrain_relight_area(t, -3, -3, 2000, 2);
  EXPECT_EQ(t->light[0], 191);
  EXPECT_EQ(t->light[(t->side - 1) * 3], 191);
  EXPECT_EQ(t->light[3 * t->side * 3], 100);  // row 3 untouched
  EXPECT_EQ(t->base_tile_dirty[0] & 3, 3);    // base tiles (0,0) and (1,0)
  EXPECT_EQ(t->base_tile_dirty[0] & 12, 0);
  // Ring 0's window around cell 100 (tiles 48..51 of 2 cells) does not reach row 2.
  int stamped0 = 0;
  for (int k = 0; k < 16; k++) stamped0 += t->ring_stamp[0][k] != 0;
  EXPECT_EQ(stamped0, 0);
  // Ring 5 (tiles of 64 cells, origin 0): the tiles over rows 0..2 get the stamp.
  EXPECT_EQ(t->ring_stamp[5][0], 5);
  EXPECT_EQ(t->ring_stamp[5][1], 5);
  EXPECT_EQ(t->ring_stamp[5][4], 0);
  // Marking again before composition keeps the first stamp.
  t->frame_stamp = 9;
  ground_mark_area_dirty(t, 0, 0, 10, 10);
  EXPECT_EQ(t->ring_stamp[5][0], 5);

  // Hardware methods mark shading blocks only.
  memset(t->ring_stamp, 0, sizeof t->ring_stamp);
  t->texture_method = TERRAIN_METHOD_COPY;
  t->block_count = 1;
  t->block_dirty = (uint8_t*)mem_alloc(1);
  t->block_dirty[0] = 0;
  t->base_tile_dirty[0] = 0;
  ground_mark_area_dirty(t, 0, 0, 10, 10);
  EXPECT_EQ(t->block_dirty[0], 1);
  EXPECT_EQ(t->ring_stamp[5][0], 0);
  EXPECT_EQ(t->base_tile_dirty[0], 0);
  delete_terrain(t);
}

TEST(TerrainDig, LockedAndUnlocked) {
  track_lighting_defaults();
  current_tick = 17;
  terrain* t = make_field(6, 2.0f, [](int i, int j) { return 0.1f * i + 0.05f * j; });
  terrain_relight_area(t, 0, 0, t->side - 1, t->side - 1);
  // Give every vertex a colour offset of +20 that digging must keep.
  for (int k = 0; k < t->side * t->side * 3; k++) t->light[k] = (uint8_t)(t->light[k] + 20);
  std::vector<float> before(t->heights, t->heights + t->side * t->side);

  t->locked = 1;
  terrain_dig(t, 40.3f, 40.7f, -0.5f);
  EXPECT_EQ(0, memcmp(before.data(), t->heights, before.size() * sizeof(float)));
  EXPECT_EQ(t->heights_changed, 0);
  // Still tinted toward the rut colour at the centre.
  uint8_t computed[3];
  terrain_light_vertex(t, 20, 20, computed);
  int r_offset = t->light[(20 * t->side + 20) * 3] - computed[0];
  EXPECT_LT(r_offset, 20);

  t->locked = 0;
  int version = t->heights_version;
  terrain_dig(t, 40.3f, 40.7f, -0.5f);
  EXPECT_LT(H(t, 20, 20), before[20 * t->side + 20]);
  EXPECT_EQ(t->heights_changed, 1);
  EXPECT_EQ(t->heights_version, version);
  float added = 0;
  for (size_t k = 0; k < before.size(); k++) added += t->heights[k] - before[k];
  EXPECT_NEAR(added, -0.5f, 1e-4f);
  // Vertices two rings out keep their offset exactly although the slope changed.
  for (int j = 16; j <= 25; j++)
    for (int i = 16; i <= 25; i++) {
      if (i >= 18 && i <= 23 && j >= 18 && j <= 23) continue;
      terrain_light_vertex(t, i, j, computed);
      EXPECT_EQ(t->light[(j * t->side + i) * 3 + 1] - computed[1], 20) << i << "," << j;
    }
  // Digging at the edge changes only vertices inside the field.
  std::vector<float> edge(t->heights, t->heights + t->side * t->side);
  terrain_dig(t, -1.0f, 10.0f, 1.0f);
  float inside = 0;
  for (size_t k = 0; k < edge.size(); k++) inside += t->heights[k] - edge[k];
  EXPECT_GT(inside, 0.0f);
  EXPECT_LT(inside, 1.0f);
  // Beyond 2 cells out every weight is 0: no height changes, on any side.
  const float far_out = (float)(t->side + 9) * t->spacing;
  const float outside[][2] = {{-10.0f * t->spacing, 10.0f}, {-2.01f * t->spacing, 30.0f}, {far_out, 50.0f},
                              {20.0f, -5.5f * t->spacing},  {30.0f, far_out},             {-1e30f, 1e30f}};
  for (const auto& p : outside) {
    std::vector<float> was(t->heights, t->heights + t->side * t->side);
    t->heights_changed = 0;
    terrain_dig(t, p[0], p[1], 1.0f);
    EXPECT_EQ(0, memcmp(was.data(), t->heights, was.size() * sizeof(float))) << p[0] << "," << p[1];
    EXPECT_EQ(t->heights_changed, 0) << p[0] << "," << p[1];
  }
  // NaN and zero amounts change nothing.
  std::vector<float> now(t->heights, t->heights + t->side * t->side);
  terrain_dig(t, 10.0f, 10.0f, 0.0f);
  terrain_dig(t, 10.0f, 10.0f, NAN);
  terrain_dig(t, NAN, 10.0f, 1.0f);
  EXPECT_EQ(0, memcmp(now.data(), t->heights, now.size() * sizeof(float)));
  delete_terrain(t);
}

TEST(TerrainDig, TintByFactorOneTowardOwnOffsetKeepsColour) {
  track_lighting_defaults();
  terrain* t = make_field(6, 2.0f, [](int i, int j) { return 0.3f * i * j; });
  for (int tick : {0, 5, 123456}) {
    current_tick = tick;
    for (int i : {0, 7, 128}) {
      uint8_t computed[3];
      terrain_light_vertex(t, i, 9, computed);
      uint8_t* light = t->light + (9 * t->side + i) * 3;
      float own[3] = {(float)light[0] - computed[0], (float)light[1] - computed[1], (float)light[2] - computed[2]};
      uint8_t keep[3] = {light[0], light[1], light[2]};
      terrain_tint_vertex(t, i, 9, 1.0f, own);
      EXPECT_EQ(0, memcmp(keep, light, 3));
    }
  }
  delete_terrain(t);
}
