// The clipmap's bookkeeping without a GL context: re-addressing as the eye
// moves, the order tiles are composed in, one slot rule for marks and
// binding; and the decal grid's buckets and area queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/caps.h"
#include "core/image.h"
#include "game/game.h"
#include "terrain_fixture.h"
#include "track/ground_texture.h"
#include "track/terrain_decal.h"

using namespace terrain_test;

namespace {

// A field of 2^8 cells with the base tiles a loaded one has; the ring
// textures are stand-in names, so their movements can be followed.
terrain* clipmap_field() {
  terrain* t = make_field(7, 1.0f, [](int, int) { return 2.0f; });
  t->texture_size = 16;
  t->base_tile_textures = (texture_id*)mem_alloc(sizeof(texture_id) * 4);
  memset(t->base_tile_textures, 0, sizeof(texture_id) * 4);
  for (int j = 0; j < TERRAIN_RINGS; j++)
    for (int k = 0; k < 16; k++) t->ring_textures[j][k] = 0;
  return t;
}

// Names the textures 1000 j + k + 1 (freeing them would touch GL).
void name_textures(terrain* t, texture_id names[TERRAIN_RINGS][16]) {
  for (int j = 0; j < TERRAIN_RINGS; j++)
    for (int k = 0; k < 16; k++) names[j][k] = t->ring_textures[j][k] = 1000 * j + k + 1;
}

void forget_textures(terrain* t) { memset(t->ring_textures, 0, sizeof t->ring_textures); }

void set_eye_cell(terrain* t, int x, int z) {
  t->eye[0] = (float)x + 0.5f;
  t->eye[2] = (float)z + 0.5f;
}

int invalid_tiles(const terrain* t, int ring) {
  int n = 0;
  for (int k = 0; k < 16; k++) n += !t->ring_valid[ring][k];
  return n;
}

// Updates until every ring tile is composed; how many updates it took.
int settle(terrain* t) {
  int updates = 0;
  for (; updates < 200; updates++) {
    bool pending = false;
    for (int j = ground_texture_drop; j < TERRAIN_RINGS; j++)
      for (int k = 0; k < 16; k++) pending = pending || !t->ring_valid[j][k] || t->ring_stamp[j][k];
    if (!pending) break;
    ground_update_textures(t);
  }
  return updates;
}

}  // namespace

TEST(GroundClipmap, RingsAreComposedCoarseFirstOnePerFrame) {
  terrain* t = clipmap_field();
  set_eye_cell(t, 100, 120);
  ground_update_textures(t);
  EXPECT_EQ(invalid_tiles(t, 5), 15);
  for (int j = 0; j < 5; j++) EXPECT_EQ(invalid_tiles(t, j), 16);
  EXPECT_EQ(settle(t), 95);
  // Nothing left: an update composes nothing.
  ground_update_textures(t);
  for (int j = 0; j < TERRAIN_RINGS; j++) EXPECT_EQ(invalid_tiles(t, j), 0);
  // Dirty tiles go oldest first.
  t->ring_stamp[0][3] = 9;
  t->ring_stamp[4][1] = 7;
  ground_update_textures(t);
  EXPECT_EQ(t->ring_stamp[4][1], 0);
  EXPECT_EQ(t->ring_stamp[0][3], 9);
  // After a refresh every tile is composed again.
  t->eye_cell[0] = TERRAIN_EYE_NONE;
  ground_update_textures(t);
  EXPECT_EQ(invalid_tiles(t, 5), 15);
  // Rings below the drop are never composed.
  ground_texture_drop = 3;
  settle(t);
  for (int j = 0; j < 3; j++) EXPECT_EQ(invalid_tiles(t, j), 16);
  ground_texture_drop = 0;
  delete_terrain(t);
}

TEST(GroundClipmap, MovingEyeKeepsTexturesOfTilesStillInside) {
  terrain* t = clipmap_field();
  texture_id names[TERRAIN_RINGS][16];
  name_textures(t, names);
  // Ring 0's origin along x is 27 at cell 58, 28 at cell 60: one tile
  // step; ring 2 (tiles of 8 cells) moves by one too, ring 1 stays.
  struct {
    int from, to, dx[TERRAIN_RINGS];
  } steps[] = {{58, 60, {1, 0, 1, 0, 0, 0}}, {60, 58, {-1, 0, -1, 0, 0, 0}}, {58, 140, {41, 20, 11, 5, 2, 0}}};
  for (auto& s : steps) {
    set_eye_cell(t, s.from, 70);
    settle(t);
    t->ring_stamp[0][5] = 4;
    texture_id before[TERRAIN_RINGS][16];
    memcpy(before, t->ring_textures, sizeof before);
    set_eye_cell(t, s.to, 70);
    // The update after the move re-addresses, then composes one tile.
    ground_update_textures(t);
    for (int j = 0; j < TERRAIN_RINGS; j++) {
      const int dx = s.dx[j];
      int invalid = 0;
      for (int b = 0; b < 4; b++)
        for (int a = 0; a < 4; a++) {
          const int k = a + 4 * b, from = a + dx;
          EXPECT_EQ(t->ring_textures[j][k], before[j][(((from % 4) + 4) % 4) + 4 * b])
              << s.from << "->" << s.to << " ring " << j << " slot " << k;
          invalid += !t->ring_valid[j][k];
          if (from >= 0 && from < 4) {
            EXPECT_TRUE(t->ring_valid[j][k]) << "ring " << j << " slot " << k;
          }
        }
      const int lost = dx == 0 ? 0 : 4 * std::min(4, std::abs(dx));
      // The coarsest ring that lost tiles has had one composed again.
      int coarsest = -1;
      for (int r = TERRAIN_RINGS - 1; r >= 0 && coarsest < 0; r--)
        if (s.dx[r]) coarsest = r;
      EXPECT_EQ(invalid, lost - (j == coarsest)) << s.from << "->" << s.to << " ring " << j;
    }
    // A stamp moves with its tile.
    if (s.dx[0] == 1) {
      EXPECT_EQ(t->ring_stamp[0][4], 4);
    } else if (s.dx[0] == -1) {
      EXPECT_EQ(t->ring_stamp[0][6], 4);
    }
    // Every name is still there once: textures are moved, never lost.
    for (int j = 0; j < TERRAIN_RINGS; j++) {
      std::vector<texture_id> a(t->ring_textures[j], t->ring_textures[j] + 16), b(names[j], names[j] + 16);
      std::sort(a.begin(), a.end());
      EXPECT_EQ(a, b) << "ring " << j;
    }
  }
  forget_textures(t);
  delete_terrain(t);
}

TEST(GroundClipmap, MarksStampTheSlotTheMeshBinds) {
  terrain* t = clipmap_field();
  // Ring 0's window starts at tile 29 on both axes: not a multiple of 4.
  set_eye_cell(t, 62, 62);
  settle(t);
  const int o = terrain_ring_origin(t, 0, 62);
  ASSERT_EQ(o, 29);
  const int slot = terrain_ring_slot(o, o, 30, 31);
  EXPECT_EQ(slot, 1 + 4 * 2);
  EXPECT_EQ(terrain_ring_slot(o, o, 33, 31), -1);
  t->frame_stamp = 6;
  // The inside of tile (30, 31): vertices 61..61 by 63..63.
  ground_mark_area_dirty(t, 61, 63, 61, 63);
  for (int k = 0; k < 16; k++) EXPECT_EQ(t->ring_stamp[0][k], k == slot ? 6 : 0) << "slot " << k;
  // A decal there stamps the same slot.
  memset(t->ring_stamp, 0, sizeof t->ring_stamp);
  t->decals = (growable_array*)mem_alloc(sizeof(growable_array));
  array_init(t->decals, sizeof(decal));
  decal d = {};
  d.x = 61.5f, d.z = 63.5f, d.size = 0.5f, d.aspect = 1, d.cos_angle = 1;
  array_append(t->decals, &d);
  ground_decal_grid_add(t, 0);
  for (int k = 0; k < 16; k++) EXPECT_EQ(t->ring_stamp[0][k], k == slot ? 6 : 0) << "slot " << k;
  delete_terrain(t);
}

TEST(GroundClipmap, AnyEyeGivesASaneCell) {
  struct {
    float coordinate;
    int cell;
  } cases[] = {{5.5f, 2}, {-0.5f, -1}, {1e30f, 1048576}, {-1e30f, -1048576}, {NAN, -1048576}, {INFINITY, 1048576}};
  for (auto& c : cases) EXPECT_EQ(terrain_eye_cell(c.coordinate, 2.0f), c.cell) << c.coordinate;
  terrain* t = clipmap_field();
  t->eye[0] = NAN, t->eye[2] = 1e38f;
  ground_update_textures(t);
  EXPECT_EQ(t->eye_cell[0], -1048576);
  EXPECT_EQ(t->eye_cell[1], 1048576);
  delete_terrain(t);
}

TEST(GroundDecalGrid, BucketsAndAreaQueries) {
  // 128 ft field: buckets of 16 ft.
  terrain* t = make_field(6, 1.0f, [](int, int) { return 0.0f; });
  t->decals = (growable_array*)mem_alloc(sizeof(growable_array));
  array_init(t->decals, sizeof(decal));
  auto add = [&](float x, float z, float size, float aspect, float angle) {
    decal d = {};
    d.x = x, d.z = z, d.size = size, d.aspect = aspect, d.angle = angle;
    d.sin_angle = std::sin(angle), d.cos_angle = std::cos(angle);
    array_append(t->decals, &d);
  };
  add(15, 15, 4, 1, 0);        // 0: across four buckets' corner
  add(40, 8, 2, 1, 0);         // 1: bucket (2, 0) alone
  add(-50, 200, 3, 2, 0);      // 2: off the field: clamped into (0, 7)
  add(72, 72, 6, 1, 0.7853982f);  // 3: 45 degrees: half extents 4.24
  add(90, 79, 2, 3, 0);        // 4: 3 ft wide box from 87 to 93 in x, to 80 in z: touches (5, 5)
  ground_decal_grid_rebuild(t);
  auto ids = [](const growable_array* a) { return std::vector<int>((int*)a->data, (int*)a->data + a->count); };
  const std::vector<int> none;
  struct {
    float x0, z0, x1, z1;
    std::vector<int> expect;
  } queries[] = {
      {1, 1, 2, 2, {0}},                      // bucket (0, 0)
      {17, 17, 18, 18, {0}},                  // bucket (1, 1)
      {0, 0, 40, 10, {0, 1}},                 // buckets x 0..2, z 0
      {-5, 120, 3, 130, {2}},
      {66, 66, 67, 67, {3}},                  // 72 - 4.24 reaches into (4, 4)
      {80, 80, 90, 90, {4}},                  // bucket (5, 5)
      {0, 0, 128, 128, {0, 1, 2, 3, 4}},      // all, each once
      {50, 20, 60, 30, none},
  };
  for (auto& q : queries) EXPECT_EQ(ids(ground_decals_in_area(t, q.x0, q.z0, q.x1, q.z1)), q.expect) << q.x0 << "," << q.z0;
  // One bucket: its own list, not a copy.
  EXPECT_EQ(ground_decals_in_area(t, 1, 1, 2, 2), &t->decal_grid[0]);
  // Taken out, decal 1 is gone; the others keep their numbers.
  ground_decal_grid_remove(t, 1);
  EXPECT_EQ(ids(ground_decals_in_area(t, 0, 0, 128, 128)), (std::vector<int>{0, 2, 3, 4}));
  EXPECT_EQ(ids(ground_decals_in_area(t, 1, 1, 2, 2)), (std::vector<int>{0}));
  ground_decal_grid_remove(t, 99);  // no such decal: nothing happens
  ground_decal_grid_rebuild(t);
  EXPECT_EQ(ids(ground_decals_in_area(t, 0, 0, 128, 128)), (std::vector<int>{0, 1, 2, 3, 4}));
  // Adding marks its ground: base tile 0 and ring 5's tile over it.
  t->base_tile_dirty[0] = 0;
  memset(t->ring_stamp, 0, sizeof t->ring_stamp);
  t->frame_stamp = 2;
  t->eye_cell[0] = t->eye_cell[1] = 10;
  ground_decal_grid_add(t, 0);
  EXPECT_EQ(t->base_tile_dirty[0], 1);
  EXPECT_EQ(t->ring_stamp[5][0], 2);
  EXPECT_EQ(ids(ground_decals_in_area(t, 1, 1, 2, 2)), (std::vector<int>{0, 0}));
  delete_terrain(t);
}

TEST(GroundClipmap, DecalSplit) {
  // Quads per side of a decal on the card: one, unless the work-around
  // splits a decal over 256 pixels until each piece is at most 256 (at
  // most 64 x 64 pieces).
  struct {
    float size;
    int workaround, split;
  } decals[] = {{1000, 0, 1}, {256, 1, 1}, {257, 1, 2}, {512, 1, 2}, {513, 1, 4}, {3000, 1, 16}, {1e30f, 1, 64}, {NAN, 1, 1}};
  for (auto& d : decals) EXPECT_EQ(ground_decal_split(d.size, d.workaround), d.split) << d.size;
}

TEST(GroundClipmap, SoftwareTilesAreInsetNearestAndBlackWithoutImage) {
  terrain* t = make_field(6, 1.0f, [](int, int) { return 0.0f; });
  memset(t->light, 128, (size_t)t->side * t->side * 3);
  t->texture_size = 16;
  t->tile_map = (uint8_t*)mem_alloc(64 * 64);
  memset(t->tile_map, 0, 64 * 64);
  t->tile_map[1] = 1;  // map tile (1, 0): a type without an image
  // A 16 x 16 image whose texel (u, v) is (16 u, 16 v, 7), with its mips.
  std::vector<uint8_t> image(img_chain_pixels(16, 16) * 4, 0);
  for (int v = 0; v < 16; v++)
    for (int u = 0; u < 16; u++) {
      uint8_t* p = &image[(v * 16 + u) * 4];
      p[0] = (uint8_t)(16 * u), p[1] = (uint8_t)(16 * v), p[2] = 7, p[3] = 255;
    }
  t->tile_images[0] = terrain_tile_image{image.data(), 16, 16};
  t->tile_type_count = 2;
  // One map tile over 16 pixels: 0.875 texels a pixel from texel 1 on.
  ground_compose_software(t, 0, 0, 1);
  struct {
    int x, y, u, v;
  } pixels[] = {{0, 0, 1, 1}, {15, 0, 14, 1}, {8, 15, 8, 14}, {15, 15, 14, 14}};
  for (auto& p : pixels) {
    const uint8_t* px = &t->staging[(p.y * 16 + p.x) * 3];
    EXPECT_EQ(px[0], 16 * p.u) << p.x << "," << p.y;
    EXPECT_EQ(px[1], 16 * p.v) << p.x << "," << p.y;
    EXPECT_EQ(px[2], 7) << p.x << "," << p.y;
  }
  // The mips are 2 x 2 box averages.
  const uint8_t* level1 = t->staging + 16 * 16 * 3;
  EXPECT_EQ(level1[0], (t->staging[0] + t->staging[3] + t->staging[48] + t->staging[51]) >> 2);
  ground_compose_software(t, 1, 0, 1);
  for (int k = 0; k < 16 * 16 * 3; k++) ASSERT_EQ(t->staging[k], 0) << k;
  t->tile_images[0] = terrain_tile_image{nullptr, 0, 0};
  delete_terrain(t);
}

// However many decals lie over one texture, it composes at most the cap's
// number of times its own pixels of them; the decals past that are left
// out of it, and the log says so once.
TEST(GroundClipmap, DecalsOverOneTextureAreCappedByTheirPixels) {
  terrain* t = make_field(6, 1.0f, [](int, int) { return 0.0f; });
  memset(t->light, 128, (size_t)t->side * t->side * 3);
  t->texture_size = 16;
  t->tile_map = (uint8_t*)mem_alloc(64 * 64);
  memset(t->tile_map, 0, 64 * 64);
  t->tile_type_count = 1;
  t->decals = (growable_array*)mem_alloc(sizeof(growable_array));
  array_init(t->decals, sizeof(decal));
  std::vector<uint8_t> blue(img_chain_pixels(2, 2) * 4, 255), red = blue;
  for (size_t k = 0; k < blue.size(); k += 4) blue[k] = blue[k + 1] = 0, red[k + 1] = red[k + 2] = 0;
  // Each covers map tile (0, 0) and more.
  auto add = [&](std::vector<uint8_t>& image) {
    decal d = {};
    d.x = 1, d.z = 1, d.size = 4, d.aspect = 1, d.cos_angle = 1;
    d.pixels = image.data(), d.width = 2, d.height = 2;
    array_append(t->decals, &d);
    ground_decal_grid_add(t, t->decals->count - 1);
  };
  for (int k = 0; k < CAP_DECAL_COVERS_PER_TILE - 1; k++) add(blue);
  add(red);
  const uint8_t* centre = &t->staging[(8 * 16 + 8) * 3];
  const std::string mark = log_file_mark();
  ground_compose_software(t, 0, 0, 1);
  EXPECT_EQ(centre[0], 255);  // at the cap every decal is drawn: the red one last
  EXPECT_EQ(log_file_after(mark).find("left out of it"), std::string::npos);
  add(blue);
  ground_compose_software(t, 0, 0, 1);
  EXPECT_EQ(centre[0], 255);  // the blue one past the cap is left out
  EXPECT_EQ(centre[2], 0);
  ground_compose_software(t, 0, 0, 1);
  const std::string logged = log_file_after(mark);
  const size_t said = logged.find("left out of it");
  EXPECT_NE(said, std::string::npos);
  EXPECT_EQ(logged.find("left out of it", said + 1), std::string::npos);
  for (int k = 0; k < t->decals->count; k++) ((decal*)t->decals->data)[k].pixels = nullptr;
  delete_terrain(t);
}
