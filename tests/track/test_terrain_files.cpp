// Loading, saving and freeing the terrain files.
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "core/image.h"
#include "core/vfs.h"
#include "terrain_fixture.h"
#include "track/track.h"

using namespace terrain_test;

namespace {

std::string last_message() { return msg_log.lines[(msg_log.next + MSG_LOG_LINES - 1) % MSG_LOG_LINES]; }

bool log_has(const char* text) {
  for (int k = 0; k < MSG_LOG_LINES; k++)
    if (strstr(msg_log.lines[k], text)) return true;
  return false;
}

std::string home_dir() {
  const char* x = getenv("XDG_DATA_HOME");
  return std::string(x ? x : "/tmp") + "/Gravelrun/";
}

// Renames still allowed before the process ends on the next one, standing
// for a kill between two renames of a save; -1: every rename goes through.
int renames_before_cut = -1;

}  // namespace

// Every rename of this test program passes here.
extern "C" int rename(const char* from, const char* to) {
  if (renames_before_cut == 0) _exit(0);
  if (renames_before_cut > 0) renames_before_cut--;
  return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

TEST(TerrainLoad, InlineSamplesAndPngGiveTheSameField) {
  const int n = 6, side = side_of(n);
  ASSERT_EQ(0, sh("pgmramp -diagonal 129 129 | pamdepth 65535 > ramp.pgm && pnmtopng ramp.pgm > ramp.png"));
  std::string pgm = read_file(tmp_dir() + "/ramp.pgm");
  const uint8_t* s = (const uint8_t*)pgm.data() + pgm.size() - (size_t)side * side * 2;
  auto sample = [&](int i, int j) { return s[2 * (j * side + i)] << 8 | s[2 * (j * side + i) + 1]; };
  make_track(tmp_dir() + "/inline", n, 2.5f, -3.0f, 40.0f, sample);
  make_track(tmp_dir() + "/png", n, 2.5f, -3.0f, 40.0f, [](int, int) { return 0; });
  write_file(tmp_dir() + "/png/terrain.hf", "6 2.5 -3 40\n");
  ASSERT_EQ(0, sh("cp ramp.png png/terrain.png"));

  terrain* a = new_terrain();
  terrain* b = new_terrain();
  ASSERT_TRUE(terrain_load(a, (tmp_dir() + "/inline").c_str(), 1));
  ASSERT_TRUE(terrain_load(b, (tmp_dir() + "/png").c_str(), 1));
  EXPECT_EQ(0, memcmp(a->heights, b->heights, sizeof(float) * side * side));
  // The heights are what the samples encode.
  for (int k : {0, 77, side * side / 2, side * side - 1}) {
    float want = -3.0f + (float)sample(k % side, k / side) * 43.0f / 65535.0f;
    EXPECT_NEAR(a->heights[k], want, 1e-4f);
  }
  EXPECT_EQ(a->size_exp, 6);
  EXPECT_EQ(a->side, 129);
  EXPECT_FLOAT_EQ(a->world_size, 320.0f);
  EXPECT_FLOAT_EQ(a->tile_size, 5.0f);
  EXPECT_EQ(a->heights_version, 1);
  EXPECT_EQ(a->error_pass.version, 1);
  EXPECT_EQ(a->texture_method, TERRAIN_METHOD_SOFTWARE);
  EXPECT_EQ(a->tile_type_count, 1);
  delete_terrain(a);
  delete_terrain(b);
}

TEST(TerrainLoad, SampleSourcesAndTheirGaps) {
  const int n = 6, side = side_of(n);
  // A short inline body: the missing samples read as the maximum.
  make_track(tmp_dir() + "/short", n, 1.0f, 0.0f, 10.0f, [](int, int) { return 0; });
  std::string hf = read_file(tmp_dir() + "/short/terrain.hf");
  write_file(tmp_dir() + "/short/terrain.hf", hf.substr(0, hf.size() / 2));
  terrain* t = new_terrain();
  // None of these is a fault the player is shown; the log names each
  // damaged file, however quiet the debug level.
  {
    const told_since told;
    ASSERT_TRUE(terrain_load(t, (tmp_dir() + "/short").c_str(), 1));
    EXPECT_FLOAT_EQ(t->heights[0], 0.0f);
    EXPECT_FLOAT_EQ(t->heights[side * side - 1], 10.0f);
    EXPECT_FALSE(told.shown("terrain.hf"));
    EXPECT_TRUE(told.logged("short/terrain.hf' ends " + std::to_string(hf.size() - hf.size() / 2) + " bytes early"));
    terrain_free(t);
  }

  // No ':' and no "terrain.png": flat at the minimum.
  write_file(tmp_dir() + "/short/terrain.hf", "6 1 4 10\n");
  {
    const told_since told;
    ASSERT_TRUE(terrain_load(t, (tmp_dir() + "/short").c_str(), 1));
    for (int k = 0; k < side * side; k += 97) EXPECT_FLOAT_EQ(t->heights[k], 4.0f);
    EXPECT_FALSE(told.shown("terrain.png"));
    EXPECT_TRUE(told.logged("Can't read the heights in '" + tmp_dir() + "/short/terrain.png': the ground is flat"));
    terrain_free(t);
  }

  // n = 8 with a 257 x 257 image, as the heights of a 513 x 513 field may
  // come: every sample where the image has one, then its last row and
  // column repeat.
  make_track(tmp_dir() + "/big", 8, 1.0f, 0.0f, 65535.0f, [](int, int) { return 0; });
  write_file(tmp_dir() + "/big/terrain.hf", "8 1 0 65535\n");
  ASSERT_EQ(0, sh("pgmramp -diagonal 257 257 | pamdepth 65535 > big/ramp.pgm && pnmtopng big/ramp.pgm > "
                  "big/terrain.png"));
  const std::string ramp = read_file(tmp_dir() + "/big/ramp.pgm");
  ASSERT_GT(ramp.size(), (size_t)257 * 257 * 2);
  const uint8_t* samples = (const uint8_t*)ramp.data() + ramp.size() - (size_t)257 * 257 * 2;
  auto sample = [&](int i, int j) { return samples[2 * (j * 257 + i)] << 8 | samples[2 * (j * 257 + i) + 1]; };
  {
    const told_since told;
    ASSERT_TRUE(terrain_load(t, (tmp_dir() + "/big").c_str(), 1));
    EXPECT_FALSE(told.shown("terrain.png"));
    EXPECT_TRUE(told.logged("big/terrain.png' is 257x257 for a 513x513 field"));
  }
  const int big = side_of(8);
  for (int j = 0; j < big; j += 19)
    for (int i = 0; i < big; i += 23)
      ASSERT_NEAR(H(t, i, j), (float)sample(std::min(i, 256), std::min(j, 256)), 0.02f) << i << " " << j;
  for (int k : {0, 100, 256}) {
    EXPECT_EQ(H(t, big - 1, k), H(t, 256, k));
    EXPECT_EQ(H(t, k, big - 1), H(t, k, 256));
  }
  EXPECT_NE(H(t, 255, 255), H(t, 256, 256));
  delete_terrain(t);
}

TEST(TerrainLoad, RefusesBadHeaders) {
  struct Case {
    const char* header;
  } cases[] = {
      {"5 1 0 10:"},    // too small a grid
      {"13 1 0 10:"},   // too large: N * N would not fit
      {"6 0 0 10:"},    // no spacing
      {"6 -2 0 10:"},   // negative spacing
      {"6 1 0 1e999:"}, // a height that is not finite
      {"6 1e999 0 1:"},
      {"6 1 0"},        // too few items
      {"six 1 0 1"},
  };
  make_track(tmp_dir() + "/hdr", 6, 1.0f, 0.0f, 1.0f, [](int, int) { return 0; });
  for (const Case& c : cases) {
    write_file(tmp_dir() + "/hdr/terrain.hf", c.header);
    terrain* t = new_terrain();
    msg_log_clear();
    EXPECT_EQ(0, terrain_load(t, (tmp_dir() + "/hdr").c_str(), 1)) << c.header;
    EXPECT_EQ(nullptr, t->heights) << c.header;
    EXPECT_TRUE(log_has("Bad height field parameters")) << c.header;
    EXPECT_EQ(last_message(), "Error reading heights") << c.header;
    delete_terrain(t);
  }
  terrain* t = new_terrain();
  msg_log_clear();
  EXPECT_EQ(0, terrain_load(t, (tmp_dir() + "/nowhere").c_str(), 1));
  EXPECT_TRUE(log_has("Can't open '"));
  delete_terrain(t);
}

TEST(TerrainLoad, ShadingShadowsTilesAndTileMap) {
  const int n = 6, side = side_of(n);
  const std::string dir = tmp_dir() + "/parts";
  make_track(dir, n, 1.0f, 0.0f, 1.0f, [](int, int) { return 0; });
  terrain* t = new_terrain();

  // "shadingx2.ppm" loads as it is and wins over "shading.ppm".
  write_file(dir + "/shadingx2.ppm", ppm(side, 200));
  write_file(dir + "/shading.ppm", ppm(side, 255));
  ASSERT_TRUE(terrain_load(t, dir.c_str(), 1));
  EXPECT_EQ(t->light[0], 200);
  terrain_free(t);
  unlink((dir + "/shadingx2.ppm").c_str());
  ASSERT_TRUE(terrain_load(t, dir.c_str(), 1));
  EXPECT_EQ(t->light[5], 127);  // halved
  EXPECT_EQ(t->shadow[0], 0);   // no shadows file: all lit
  terrain_free(t);
  write_file(dir + "/shading.ppm", ppm(side - 2, 255));
  msg_log_clear();
  EXPECT_EQ(0, terrain_load(t, dir.c_str(), 1));
  EXPECT_EQ(last_message(), "Bad shading dimensions (127x127)");
  EXPECT_EQ(nullptr, t->heights);
  write_file(dir + "/shading.ppm", "P6 129 129 255\nshort");
  EXPECT_EQ(0, terrain_load(t, dir.c_str(), 1));
  EXPECT_EQ(last_message(), "Error reading shading");
  write_file(dir + "/shadingx2.ppm", ppm(side, 100));

  // Shadows are stored inverted; a wrong size or a damaged file fails.
  std::string pgm = "P5\n129 129\n255\n" + std::string((size_t)side * side, (char)255);
  pgm[pgm.size() - 1] = 5;
  write_file(dir + "/shadows.pgm", pgm);
  ASSERT_TRUE(terrain_load(t, dir.c_str(), 1));
  EXPECT_EQ(t->shadow[0], 0);
  EXPECT_EQ(t->shadow[side * side - 1], 250);
  terrain_free(t);
  write_file(dir + "/shadows.pgm", "P5\n3 3\n255\nabcdefghi");
  EXPECT_EQ(0, terrain_load(t, dir.c_str(), 1));
  write_file(dir + "/shadows.pgm", "P5\n129 129\n255\nabc");
  msg_log_clear();
  EXPECT_EQ(0, terrain_load(t, dir.c_str(), 1));
  EXPECT_EQ(last_message(), "Error reading shadows");
  unlink((dir + "/shadows.pgm").c_str());

  // Tile-map bytes clamp to the last type; a short map fills with type 0.
  std::string info;
  for (int k = 0; k < 20; k++) info += "texture t" + std::to_string(k) + ".png\naddtile\n";
  write_file(dir + "/tileinfo", info);
  std::string map((size_t)1 << (2 * n), (char)200);
  map[1] = 3;
  write_file(dir + "/tilemap", map.substr(0, 100));
  ASSERT_TRUE(terrain_load(t, dir.c_str(), 1));
  EXPECT_EQ(t->tile_type_count, 20);
  EXPECT_EQ(t->tile_map[0], 19);
  EXPECT_EQ(t->tile_map[1], 3);
  EXPECT_EQ(t->tile_map[100], 0);
  terrain_free(t);

  // No tile types at all: refused, with the reason in the log alone.
  write_file(dir + "/tileinfo", "texture a.png\nfriction 1 1\n");
  {
    const told_since told;
    EXPECT_EQ(0, terrain_load(t, dir.c_str(), 1));
    EXPECT_FALSE(told.shown("tile types"));
    EXPECT_TRUE(told.logged("No ground tile types in '" + dir + "'"));
  }
  EXPECT_EQ(nullptr, t->tile_map);
  delete_terrain(t);
}

// A few bytes of header ask for the largest field, 8193 x 8193 vertices:
// what must stand beside the header is looked for, and the shading's size
// checked, before the field is built. Each case in a process of its own,
// so that its peak resident size is the load's.
static int tiny_largest_field_costs_little(const std::string& dir, const std::string& extra, const char* message) {
  make_dirs(dir);
  write_file(dir + "/terrain.hf", "12 1 0 1 :");
  if (!extra.empty() && sh(extra) != 0) return 2;
  rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  terrain* t = new_terrain();
  msg_log_clear();
  const int loaded = terrain_load(t, dir.c_str(), 1);
  getrusage(RUSAGE_SELF, &after);
  const long grown_mb = (after.ru_maxrss - before.ru_maxrss) / 1024;
  fprintf(stderr, "loaded %d, peak grew %ld MB, last message '%s'\n", loaded, grown_mb, last_message().c_str());
  const bool refused = !loaded && !t->heights && last_message().find(message) != std::string::npos;
  delete_terrain(t);
  // The field alone would take 270 MB and its thresholds 180 MB more.
  return refused && grown_mb < 64 ? 0 : 1;
}

TEST(TerrainLoad, TinyFilesForTheLargestFieldFailBeforeItIsBuilt) {
  struct Case {
    const char* what;
    std::string extra;  // a shell command in the track folder
    const char* message;
  } cases[] = {
      {"the header alone", "", "shading.ppm'"},
      {"a shading header claiming the field", "printf 'P6\\n8193 8193\\n255\\nshort' > shadingx2.ppm",
       "Error reading shading"},
      // A compressed file's size is not known before it is read: it fails
      // where its bytes end, having cost no more than they inflate to.
      {"a compressed shading claiming the field",
       "printf 'P6\\n8193 8193\\n255\\n' | cat - /dev/zero | head -c 100000 | gzip -n > shadingx2.ppm.gz",
       "Error reading shading"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int k = 0;
  for (const Case& c : cases) {
    const std::string dir = tmp_dir() + "/tiny" + std::to_string(k++);
    const std::string command = c.extra.empty() ? "" : "cd '" + dir + "' && " + c.extra;
    EXPECT_EXIT(exit(tiny_largest_field_costs_little(dir, command, c.message)),
                ::testing::ExitedWithCode(0), "")
        << c.what;
  }
}

// A large track stored compressed: its heights, shading and shadows
// inflate past the bound of other files, and are read whole all the same.
TEST(TerrainLoad, LargeCompressedFilesReadWhole) {
  const int n = 11, side = side_of(n);
  const std::string dir = tmp_dir() + "/large";
  make_track(dir, n, 1.0f, 0.0f, 65535.0f, [](int i, int j) { return (i * 7 + j * 13) & 0xffff; });
  std::string pgm = "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
  pgm += std::string((size_t)side * side, (char)255);
  pgm.back() = (char)5;
  write_file(dir + "/shadows.pgm", pgm);
  ASSERT_GT((int64_t)side * side * 2, CAP_GZ_BYTES);
  ASSERT_EQ(sh("cd large && gzip -1 -n terrain.hf shadingx2.ppm shadows.pgm"), 0);
  terrain* t = new_terrain();
  ASSERT_TRUE(terrain_load(t, dir.c_str(), 1)) << last_message();
  EXPECT_EQ(H(t, side - 1, side - 1), (float)(((side - 1) * 20) & 0xffff));
  EXPECT_EQ(t->light[(size_t)side * side * 3 - 1], 100);
  EXPECT_EQ(t->shadow[(size_t)side * side - 1], 250);
  delete_terrain(t);
  sh("rm -rf large");
}

TEST(TerrainLoad, TextureMethodWithoutContext) {
  make_track(tmp_dir() + "/m", 6, 1.0f, 0.0f, 1.0f, [](int, int) { return 0; });
  terrain* t = new_terrain();
  // Framebuffer objects need a context: the fallback is method 1, not 2.
  ASSERT_TRUE(terrain_load(t, (tmp_dir() + "/m").c_str(), 3));
  EXPECT_EQ(t->texture_method, TERRAIN_METHOD_SOFTWARE);
  EXPECT_EQ(t->framebuffer, 0u);
  terrain_free(t);
  // Method 2 keeps its shading blocks waiting for a context: every block dirty.
  ASSERT_TRUE(terrain_load(t, (tmp_dir() + "/m").c_str(), 2));
  EXPECT_EQ(t->texture_method, TERRAIN_METHOD_COPY);
  EXPECT_EQ(t->block_count, 1);
  EXPECT_EQ(t->block_dirty[0] & 1, 1);
  EXPECT_EQ(t->shading_block_textures[0], 0u);
  EXPECT_FLOAT_EQ(t->block_texcoord_scale, 1.0f / 256.0f);
  delete_terrain(t);
}

// A save of an edit that changed the height range, cut short before each
// of its renames in turn: what is in the folder then loads as the old
// field or as the new one, never heights scaled by the other's range.
TEST(TerrainSave, CutShortAnywhereLeavesTheOldOrTheNewField) {
  const int n = 6, side = side_of(n);
  make_track(data_dir() + "/cut", n, 2.0f, 1.0f, 30.0f, [](int i, int j) { return (i * 613 + j * 97) & 0xffff; });
  terrain* t = new_terrain();
  ASSERT_TRUE(terrain_load(t, "@cut", 1));
  current_track = "cut";
  // The old field as the editor leaves it: a header beside its image.
  ASSERT_TRUE(terrain_save(t));
  const char* files[] = {"terrain.hf", "terrain.png", "shading.ppm", "shadingx2.ppm", "tilemap"};
  std::vector<std::string> saved;
  for (const char* f : files) saved.push_back(read_file(home_dir() + "cut/" + f));
  const std::vector<float> old_heights(t->heights, t->heights + side * side);
  std::vector<float> new_heights = old_heights;
  new_heights[5] = 200;
  int olds = 0, news = 0;
  for (int cut = 0; cut <= 8; cut++) {
    sh("rm -rf '" + home_dir() + "cut'");
    for (size_t k = 0; k < saved.size(); k++) write_file(home_dir() + "cut/" + files[k], saved[k]);
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      memcpy(t->heights, new_heights.data(), sizeof(float) * new_heights.size());
      renames_before_cut = cut;
      _exit(terrain_save(t) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cut;
    terrain* u = new_terrain();
    ASSERT_TRUE(terrain_load(u, "@cut", 1)) << cut;
    bool is_old = true, is_new = true;
    for (int k = 0; k < side * side; k++) {
      is_old = is_old && std::fabs(u->heights[k] - old_heights[k]) <= 29.0f / 65535 + 1e-3f;
      is_new = is_new && std::fabs(u->heights[k] - new_heights[k]) <= 199.0f / 65535 + 1e-3f;
    }
    EXPECT_TRUE(is_old || is_new) << "cut before rename " << cut;
    olds += is_old;
    news += is_new;
    delete_terrain(u);
  }
  EXPECT_GE(olds, 1);
  EXPECT_GE(news, 1);
  delete_terrain(t);
  sh("rm -rf '" + home_dir() + "cut'");
  renames_before_cut = -1;
}

TEST(TerrainSave, SaveThenLoadGivesTheSameFiles) {
  const int n = 6, side = side_of(n);
  // The track lives in the data folder; saving writes to the home folder.
  const std::string dir = data_dir() + "/fx";
  make_track(dir, n, 2.0f, 1.0f, 30.0f, [](int i, int j) { return (i * 613 + j * 97 * i) & 0xffff; });
  std::string light = "P6\n129 129\n255\n";
  for (int k = 0; k < side * side * 3; k++) light += (char)(k * 7 % 256);
  write_file(dir + "/shadingx2.ppm", light);
  ASSERT_EQ(0, sh("ppmmake rgb:40/80/c0 8 8 | pnmtopng > '" + data_dir() + "/dec.png'"));
  write_file(dir + "/decals",
             "[ 3 4 ] 0 1 1 ../x.png\n[ 10 20 ] 0.5 4 1.5 dec.png\n[ 5 6 ] 0 1 1 /x.png\n[ 1e999 2 ] 0 1 1 dec.png\n");
  terrain* t = new_terrain();
  const std::string mark = log_file_mark();
  ASSERT_TRUE(terrain_load(t, "@fx", 1));
  ASSERT_TRUE(t->decals);
  EXPECT_EQ(t->decals->count, 1);  // the unsafe records are dropped, and the log says so; the file ends at the
  // number that does not convert
  const std::string logged = log_file_after(mark);
  EXPECT_NE(logged.find("2 records with a number that is not finite or an unsafe name left out"), std::string::npos)
      << logged;
  current_track = "fx";
  ASSERT_TRUE(terrain_save(t));
  const char* files[] = {"terrain.hf", "terrain.png", "shading.ppm", "shadingx2.ppm", "tilemap", "decals"};
  std::vector<std::string> first;
  for (const char* f : files) first.push_back(read_file(home_dir() + "fx/" + f));
  for (size_t k = 0; k < first.size(); k++) EXPECT_FALSE(first[k].empty()) << files[k];
  EXPECT_EQ(first[0].find(':'), std::string::npos);
  EXPECT_EQ(0, sh("pngcheck -q '" + home_dir() + "fx/terrain.png'"));
  EXPECT_EQ(first[5], "[10.000000 20.000000] 0.500000 4.000000 1.500000 @dec.png\n");
  EXPECT_EQ(first[3], light);  // exact
  terrain_free(t);

  ASSERT_TRUE(terrain_load(t, "@fx", 1));
  ASSERT_TRUE(terrain_save(t));
  for (size_t k = 0; k < first.size(); k++) EXPECT_EQ(first[k], read_file(home_dir() + "fx/" + files[k])) << files[k];
  // No temporary file is left behind.
  EXPECT_TRUE(temporaries_in(home_dir() + "fx").empty());

  // A file that cannot be written leaves every old file whole, and no
  // temporary.
  t->heights[5] += 3.0f;
  msg_log_clear();
  {
    const file_size_cap full_disk(0);
    EXPECT_EQ(0, terrain_save(t));
  }
  EXPECT_EQ(last_message(), "Can't write 'terrain.hf'");
  for (size_t k = 0; k < first.size(); k++) EXPECT_EQ(first[k], read_file(home_dir() + "fx/" + files[k])) << files[k];
  EXPECT_TRUE(temporaries_in(home_dir() + "fx").empty());
  delete_terrain(t);
}

TEST(TerrainSave, FlatFieldAndNoDecals) {
  make_track(data_dir() + "/flat", 6, 1.0f, 5.0f, 5.0f, [](int, int) { return 0; });
  terrain* t = new_terrain();
  ASSERT_TRUE(terrain_load(t, "@flat", 1));
  current_track = "flat";
  ASSERT_TRUE(terrain_save(t));
  EXPECT_TRUE(read_file(home_dir() + "flat/decals").empty());
  uint16_t* samples;
  int w, h;
  ASSERT_TRUE(img_read_png_grey16((home_dir() + "flat/terrain.png").c_str(), &samples, &w, &h));
  EXPECT_EQ(samples[0], 0);
  EXPECT_EQ(samples[w * h - 1], 0);
  free(samples);
  delete_terrain(t);
}

TEST(TerrainLoad, StarterTracks) {
  // Textures are data names: run where the starter data is the data folder,
  // in a fresh process, since the folders are found once per process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
        terrain* t = new_terrain();
        int ok = terrain_load(t, "@rabbithill", 1);
        int good = ok && t->tile_type_count == 18 && t->size_exp == 7 && t->tile_images[0].pixels &&
                   t->tile_images[17].pixels && t->tile_codes[0] == 0 && t->tile_codes[1] == (1 << 16 | 1 << 8) &&
                   t->tile_codes[4] == (1 << 8 | 1) && t->tile_codes[2] == 0 &&
                   t->max_height - t->min_height > 10.0f && t->roost_types[0][0].kind == 1 &&
                   t->roost_types[0][0].fade_a == -2;
        terrain_free(t);
        // The quarry: sand, gravel and rock, each gripping and throwing
        // differently, and transitions named for both of their grounds.
        ok = terrain_load(t, "@quarry", 1);
        good = good && ok && t->tile_type_count == 33 && t->tile_images[32].pixels &&
               t->tile_codes[5] == (0 << 16 | 1 << 8 | 1) && t->tile_codes[32] == (1 << 16 | 2 << 8 | 14) &&
               t->friction_coef[0][0] < t->friction_coef[1][0] && t->roll_resist[0][0][0] > t->roll_resist[1][0][0] &&
               t->roost_types[0][0].dig > t->roost_types[1][0].dig && t->roost_types[0][1].kind == 1 &&
               t->max_height - t->min_height > 40.0f;
        // Its decals: tyre marks, painted lines and stains, all on the ground.
        good = good && t->decals && t->decals->count > 100;
        std::vector<const uint8_t*> images;
        for (int k = 0; good && k < t->decals->count; k++) {
          const decal& d = ((const decal*)t->decals->data)[k];
          good = d.pixels && d.x > 0 && d.z > 0 && d.x < t->world_size && d.z < t->world_size;
          if (std::find(images.begin(), images.end(), d.pixels) == images.end()) images.push_back(d.pixels);
        }
        good = good && images.size() == 4;
        terrain_free(t);
        exit(good ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
