// Loading and freeing a whole track folder, and the track digest.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bike/riding_line.h"
#include "bike/shapes.h"
#include "core/ripemd160.h"
#include "core/vfs.h"
#include "game/settings.h"
#include "track/terrain.h"
#include "track_fixture.h"

using namespace terrain_test;
using namespace track_test;

namespace {

std::string digest_hex() {
  char hex[41];
  ripemd160_to_hex(track_digest, hex);
  return hex;
}

bool everything_freed() {
  for (const growable_array& c : object_grid)
    if (c.data || c.count) return false;
  return !billboards.data && !statues.data && !flaggers.data && !billboard_sort_list.data && !flares.data &&
         !checkpoints && !gate_sequence && !riding_line_table && !robot_line_plans && !current_terrain->heights &&
         billboards.count == 0 && statues.count == 0 && start_gate_count == 0;
}

// In a child whose data folder is folder: load the starter track, check it
// and its digest, free it and load it again. The exit code names the check.
int starter_checks(const std::string& folder) {
  game_find_tracks();
  current_track = "rabbithill";
  if (!track_load()) return 2;
  if (strcmp(current_track_long_name, "Rabbit Hill") != 0) return 3;
  if (start_gate_count < 40 || statues.count < start_gate_count + 1) return 4;
  if (checkpoint_count < 8 || !first_lap_counted || !normal_lap_counted || !riding_line_table) return 5;
  // 2000 clod billboards, then the flaggers' (start, lap and two gate flaggers).
  if (first_track_billboard != 2000 + 4 || flaggers.count != 2 || billboards.count <= first_track_billboard) return 6;
  if (first_track_statue != start_gate_count || flares.count != 1 || fog_density <= 0.0f) return 7;
  const std::string first = digest_hex();
  if (first != openssl_rmd160(digested_bytes(folder))) return 8;
  track_free();
  if (!everything_freed()) return 9;
  current_track = "rabbithill";
  if (!track_load() || digest_hex() != first) return 10;
  if (current_terrain->texture_method != TERRAIN_METHOD_SOFTWARE) return 11;
  track_free();
  // The Terrain Rendering Method setting picks the method of the next load.
  graphics_settings.render_texture.current = RENDER_HARDWARE_COPY;
  current_track = "rabbithill";
  if (!track_load() || current_terrain->texture_method != TERRAIN_METHOD_COPY) return 12;
  track_free();
  return 0;
}

}  // namespace

TEST(TrackLoad, StarterTrackDigestMatchesOpenssl) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
        exit(starter_checks(std::string(GRAVELRUN_GAME_DIR) + "/rabbithill"));
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TrackLoad, GzipStoredFilesDigestTheirContents) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A data folder of its own: the starter track with the digested
        // files stored gzip-compressed, beside the plain originals elsewhere.
        const std::string data = tmp_dir() + "/gzdata";
        make_dirs(data);
        if (sh("cp -r '" GRAVELRUN_GAME_DIR "/rabbithill' '" GRAVELRUN_GAME_DIR "/zzzz.saf' gzdata/ && "
               "cp -r '" GRAVELRUN_GAME_DIR "/rabbithill' plain && cd gzdata/rabbithill && "
               "gzip -n terrain.hf tilemap tileinfo timing_gates statues") != 0)
          exit(20);
        setenv("KV_HOME", data.c_str(), 1);
        exit(starter_checks(tmp_dir() + "/plain"));
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TrackLoad, DigestCoversOnlyWhatRides) {
  const std::string dir = data_dir() + "/dig";
  make_track(dir, 6, 2.0f, 0.0f, 10.0f, [](int i, int j) { return i * 100 + j; });
  write_file(dir + "/timing_gates", "checkpoints: 5 [ 10 0 10 ] [ 1 0 0 ] firstlap: 0 normallap: 0\n");
  write_file(data_dir() + "/post.shp", "2 0 0 0 1 1 10 1 0 2 0 1 1 10 1\n");
  write_file(dir + "/statues", "[ 20 0 20 ] 0 null null post.shp\n[ 40 0 40 ] 1 null null @post.shp\n"
                               "[ 60 0 60 ] 1 null null post.shp\n");
  write_file(dir + "/billboards", "[ 1 0 1 ] 2 1 a.png\n");
  use_found_track("dig");
  ASSERT_EQ(track_load(), 1);
  // The track has no "terrain.png" and no "tileinfo"; both spellings of the
  // shape's name load the same data name, digested once.
  const std::string rides = read_file(dir + "/terrain.hf") + read_file(dir + "/texturelist") +
                            read_file(dir + "/tilemap") + read_file(dir + "/timing_gates") +
                            read_file(dir + "/statues") + read_file(data_dir() + "/post.shp");
  const std::string first = digest_hex();
  EXPECT_EQ(first, openssl_rmd160(rides));
  EXPECT_EQ(statues.count, 3);
  EXPECT_EQ(first_track_billboard, 2000);  // no flaggers
  track_free();

  write_file(dir + "/billboards", "[ 1 0 1 ] 2 1 b.png\n[ 2 0 2 ] 2 1 c.png\n");
  write_file(dir + "/lighting", "fog [ 1 1 1 ] 0.1\n");
  use_found_track("dig");
  ASSERT_EQ(track_load(), 1);
  EXPECT_EQ(digest_hex(), first);
  track_free();

  write_file(data_dir() + "/post.shp", "1 0 0 0 2 1 10 1\n");
  use_found_track("dig");
  ASSERT_EQ(track_load(), 1);
  const std::string second = digest_hex();
  EXPECT_NE(second, first);  // a statue's shape file changed
  track_free();
  write_file(dir + "/statues", "[ 20 0 21 ] 0 null null post.shp\n");
  use_found_track("dig");
  ASSERT_EQ(track_load(), 1);
  EXPECT_NE(digest_hex(), second);
  track_free();
  EXPECT_TRUE(everything_freed());
}

TEST(TrackLoad, RefusedAndFailedLoads) {
  // Only a folder of the data reaches a path.
  use_found_track("real");
  char path[64];
  EXPECT_EQ(track_file_path("statues", path, sizeof path), 1);
  EXPECT_STREQ(path, "@real/statues");
  EXPECT_EQ(track_file_path("../statues", path, sizeof path), 0);
  EXPECT_EQ(track_file_path("statues", path, 10), 0);
  EXPECT_STREQ(path, "");
  for (const char* bad : {"../etc", "/tmp", "real/..", "c:track", "back\\slash"}) {
    current_track = bad;
    const told_since told;
    EXPECT_EQ(track_load(), 0) << bad;
    EXPECT_FALSE(current_track) << bad;
    EXPECT_FALSE(current_track_long_name) << bad;
    EXPECT_EQ(told.ring_lines(), 0) << bad;
    EXPECT_TRUE(told.logged(std::string("Bad track name '") + bad + "'")) << bad;
    current_track = bad;
    EXPECT_EQ(track_file_path("statues", path, sizeof path), 0) << bad;
  }
  // A folder that is not there fails at its terrain.
  current_track = "unknown";
  EXPECT_EQ(track_load(), 0);
  EXPECT_FALSE(current_track);
  EXPECT_FALSE(current_track_long_name);

  // A found track whose terrain fails: nothing else is read and nothing is
  // left allocated.
  const std::string dir = data_dir() + "/broken";
  write_file(dir + "/terrain.hf", "not a height field\n");
  write_file(dir + "/timing_gates", "checkpoints: 5 [ 10 0 10 ] [ 1 0 0 ] firstlap: 0 normallap: 0\n");
  use_found_track("broken");
  EXPECT_EQ(track_load(), 0);
  EXPECT_FALSE(current_track);
  EXPECT_FALSE(current_track_long_name);
  EXPECT_EQ(checkpoint_count, 0);
  EXPECT_TRUE(everything_freed());
}

// A folder that start-up did not list (the player's --track) loads, with
// the folder name as its long name.
TEST(TrackLoad, AFolderNotListedLoadsUnderItsOwnName) {
  const std::string dir = data_dir() + "/unlisted";
  make_track(dir, 6, 2.0f, 0.0f, 10.0f, [](int i, int j) { return i + j; });
  use_found_track("listed");
  current_track = "unlisted";
  ASSERT_EQ(track_load(), 1);
  EXPECT_STREQ(current_track, "unlisted");
  EXPECT_STREQ(current_track_long_name, "unlisted");
  char path[64];
  EXPECT_EQ(track_file_path("statues", path, sizeof path), 1);
  EXPECT_STREQ(path, "@unlisted/statues");
  track_free();
  EXPECT_TRUE(everything_freed());
}

// The digest is compared with a server's: the starter tracks' must stay
// what every released build computes, whatever the way it is worked out.
// A change to a digested starter file (the courses' wider start
// checkpoints, say) moves them here, and only then.
int pinned_digest_checks() {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  game_find_tracks();
  static const char* const pinned[][2] = {{"rabbithill", "5e5815df3d41f203a9a96be6dc598d677977ae2a"}, {"quarry", "8ec8f8e558d9f0dbb84d4f2cc69b01208e0c05d9"}};
  int code = 0;
  for (int k = 0; k < 2; k++) {
    current_track = pinned[k][0];
    if (!track_load()) return 20 + k;
    fprintf(stderr, "%s %s\n", pinned[k][0], digest_hex().c_str());
    if (digest_hex() != pinned[k][1]) code = 10 + k;
    track_free();
  }
  return code;
}

TEST(TrackLoad, StarterTrackDigestsArePinned) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(pinned_digest_checks()), ::testing::ExitedWithCode(0), "");
}

// Each kind of record a track folder carries is read up to its cap, with
// one line in the log, and the load goes on with what it has.
TEST(TrackLoad, TrackFilesAreReadUpToTheirCaps) {
  const std::string dir = data_dir() + "/capped";
  make_track(dir, 6, 2.0f, 0.0f, 10.0f, [](int i, int j) { return i + j; });
  ASSERT_EQ(0, sh("ppmmake rgb:40/80/c0 4 4 | pnmtopng > '" + data_dir() + "/spot.png'"));
  auto lines = [](const std::string& line, int64_t n) {
    std::string text;
    for (int64_t k = 0; k < n; k++) text += line;
    return text;
  };
  const std::string flagger_heads =
      "[ 1 0 2 ] [ 3 0 4 ] 5 0.5 1\ns0.png s1.png s2.png s3.png s4.png\n[ 6 1 7 ] 5 0.4\na.png b.png c.png d.png\n";
  const std::string flagger = "[ 8 0 9 ] 5 0.5 0 0 0 0 y.png w.png\n";
  // 128 cells of 2 ft: a decal of 256 ft covers the whole field.
  const std::string full_field = "[ 128 128 ] 0 256 1 spot.png\n";
  const std::string fog = "fog [ 1 1 1 ] 0.25\n";
  int (*const decal_count)() = [] { return current_terrain->decals ? current_terrain->decals->count : -1; };
  const struct {
    const char* file;
    std::string at_cap, over_cap;
    int (*count)();
    int64_t cap;
  } cases[] = {
      {"statues", lines("[ 10 0 10 ] 0 null null null\n", CAP_STATUES),
       lines("[ 10 0 10 ] 0 null null null\n", CAP_STATUES + 1), [] { return statues.count - first_track_statue; },
       CAP_STATUES},
      {"billboards", lines("[ 10 0 10 ] 4 0.5 tree.png\n", CAP_BILLBOARDS),
       lines("[ 10 0 10 ] 4 0.5 tree.png\n", CAP_BILLBOARDS + 1),
       [] { return billboards.count - first_track_billboard; }, CAP_BILLBOARDS},
      {"flaggers", flagger_heads + lines(flagger, CAP_FLAGGERS), flagger_heads + lines(flagger, CAP_FLAGGERS + 1),
       [] { return flaggers.count; }, CAP_FLAGGERS},
      // The fog after the flares still counts.
      {"lighting", lines("flare_vector [ 1 1 1 ]\n", CAP_FLARES) + fog,
       lines("flare_vector [ 1 1 1 ]\n", CAP_FLARES + 1) + fog,
       [] { return fog_density == 0.25f ? flares.count : -1; }, CAP_FLARES},
      {"decals", lines("[ 20 20 ] 0 2 1 spot.png\n", CAP_DECALS), lines("[ 20 20 ] 0 2 1 spot.png\n", CAP_DECALS + 1),
       decal_count, CAP_DECALS},
      // Decals of the field's size meet the cap on their area first.
      {"decals", lines(full_field, CAP_DECAL_AREA_FIELDS), lines(full_field, 2 * CAP_DECAL_AREA_FIELDS), decal_count,
       CAP_DECAL_AREA_FIELDS},
  };
  for (const auto& c : cases)
    for (const std::string* text : {&c.at_cap, &c.over_cap}) {
      for (const char* f : {"statues", "billboards", "flaggers", "lighting", "decals"})
        unlink((dir + "/" + f).c_str());
      write_file(dir + "/" + c.file, *text);
      use_found_track("capped");
      const std::string mark = log_file_mark();
      ASSERT_EQ(track_load(), 1) << c.file;
      EXPECT_EQ(c.count(), c.cap) << c.file;
      const std::string logged = log_file_after(mark);
      EXPECT_EQ(logged.find("read up to them") != std::string::npos, text == &c.over_cap) << c.file << logged;
      track_free();
    }
}

namespace {

// How many lines of the log say that file was cut at cap bytes.
int cut_lines(const std::string& logged, const std::string& file, int64_t size, int64_t cap) {
  const std::string told = file + "' holds " + std::to_string(size) + " bytes, more than the " + std::to_string(cap);
  int n = 0;
  for (size_t at = logged.find(told); at != std::string::npos; at = logged.find(told, at + 1)) n++;
  return n;
}

}  // namespace

// The first bytes of a file as its kind's reader takes them: at most cap
// bytes and, for a file of lines that runs past its cap, only up to its last
// whole line there (the byte behind the cap may end that line).
std::string capped_bytes(const std::string& path, int64_t cap, bool lines) {
  const std::string all = read_file(path);
  if ((int64_t)all.size() <= cap) return all;
  if (!lines) return all.substr(0, (size_t)cap);
  const size_t feed = all.rfind('\n', (size_t)cap);
  return feed == std::string::npos ? std::string() : all.substr(0, std::min<size_t>(feed + 1, (size_t)cap));
}

// Each file the digest covers, made as long as its kind's cap and a byte
// longer with a hole of zeros behind its own bytes: the load reads it up
// to the cap (a file of lines up to its last whole line), the digest covers
// exactly those bytes (openssl over them), and one line of the log names
// the file that was cut. Stored with gzip, the statues are read up to the
// cap in compressed bytes as well: a member of empty deflate blocks far
// past the cap (gzip's own framing, as zcat reads it) ends there, and the
// statue its deflate data holds behind them is neither read nor digested.
TEST(TrackLoad, DigestedFilesAreReadUpToTheirByteCaps) {
  const std::string dir = data_dir() + "/bytes", shape = data_dir() + "/post.shp";
  const struct {
    const char* file;
    int64_t cap;
    bool lines;
  } digested[] = {{"terrain.hf", CAP_HEIGHTS_FILE_BYTES, false}, {"texturelist", CAP_TILE_TYPES_FILE_BYTES, true},
                  {"tilemap", CAP_TILEMAP_FILE_BYTES, false},    {"timing_gates", CAP_GATES_FILE_BYTES, true},
                  {"statues", CAP_STATUES_FILE_BYTES, true},     {"post.shp", CAP_SHAPE_FILE_BYTES, true}};
  const std::string statue_line = "[ 20 0 20 ] 0 null null post.shp\n";
  const std::string hidden_statue = "[ 30 0 30 ] 0 null null post.shp\n";
  auto path_of = [&](const char* file) { return file == std::string("post.shp") ? shape : dir + "/" + file; };
  for (const auto& c : digested)
    for (int64_t size : {c.cap, c.cap + 1, (int64_t)0}) {
      // Size 0: the statues stored with gzip, far past their cap.
      const bool gz = size == 0;
      if (gz && c.file != std::string("statues")) continue;
      SCOPED_TRACE(std::string(c.file) + (gz ? ".gz of empty blocks" : " of " + std::to_string(size) + " bytes"));
      make_track(dir, 6, 2.0f, 0.0f, 10.0f, [](int i, int j) { return i * 100 + j; });
      write_file(dir + "/timing_gates", "checkpoints: 5 [ 10 0 10 ] [ 1 0 0 ] firstlap: 0 normallap: 0\n");
      write_file(dir + "/statues", statue_line);
      write_file(shape, "2 0 0 0 1 1 10 1 0 2 0 1 1 10 1\n");
      const std::string path = path_of(c.file);
      int64_t told_size = size;
      if (gz) {
        // The first statue, a sync flush, empty stored blocks (five bytes
        // each) past the cap, then the second statue and the trailer.
        write_file(dir + "/hidden", hidden_statue);
        ASSERT_EQ(sh("python3 -c \"import sys, zlib; c = zlib.compressobj(9, zlib.DEFLATED, 31); "
                     "out = c.compress(open(sys.argv[1], 'rb').read()) + c.flush(zlib.Z_SYNC_FLUSH); "
                     "out += bytes([0, 0, 0, 255, 255]) * int(sys.argv[3]); "
                     "out += c.compress(open(sys.argv[2], 'rb').read()) + c.flush(); "
                     "open(sys.argv[1] + '.gz', 'wb').write(out)\" '" +
                     path + "' '" + dir + "/hidden' " + std::to_string(c.cap / 5 + 4096)),
                  0);
        unlink(path.c_str());
        unlink((dir + "/hidden").c_str());
        ASSERT_EQ(sh("zcat '" + path + ".gz' > zcat.txt"), 0);
        ASSERT_EQ(read_file(tmp_dir() + "/zcat.txt"), statue_line + hidden_statue);
        told_size = (int64_t)read_file(path + ".gz").size();
      } else {
        ASSERT_EQ(truncate(path.c_str(), (off_t)size), 0);
      }
      std::string expected;
      for (const auto& d : digested)
        expected += gz && d.file == c.file ? statue_line : capped_bytes(path_of(d.file), d.cap, d.lines);
      use_found_track("bytes");
      const std::string mark = log_file_mark();
      ASSERT_EQ(track_load(), 1);
      EXPECT_EQ(digest_hex(), openssl_rmd160(expected));
      // The readers stop at the first zero as before: the course, the
      // statue and its two spheres are all there.
      EXPECT_EQ(checkpoint_count, 1);
      ASSERT_EQ(statues.count, 1);
      ASSERT_TRUE(((const statue*)statues.data)[0].shape);
      EXPECT_EQ(((const statue*)statues.data)[0].shape->count, 2);
      const std::string logged = log_file_after(mark);
      EXPECT_EQ(cut_lines(logged, c.file, told_size, c.cap), told_size > c.cap ? 1 : 0) << logged;
      if (gz) {
        EXPECT_EQ(logged.find("statues' inflates past"), std::string::npos) << logged;
      }
      track_free();
      shape_purge();
      unlink((path + ".gz").c_str());
    }
}

// The track files the digest leaves out, as long as their kind's cap and a
// byte longer, a first record on a line of its own and the last ending at
// the file's last byte behind a run of blanks (or, for the line reader, a
// hole of zeros): at the cap the last record reads whole; a byte past it the
// cap cuts its name, and that record is dropped whole, never read as a
// shorter one, while the record before it stays.
TEST(TrackLoad, OtherTrackFilesAreReadUpToTheirByteCaps) {
  const std::string dir = data_dir() + "/bytes2";
  make_track(dir, 6, 2.0f, 0.0f, 10.0f, [](int i, int j) { return i + j; });
  ASSERT_EQ(0, sh("ppmmake rgb:40/80/c0 4 4 | pnmtopng > '" + data_dir() + "/spot.png'"));
  const char* const flagger_heads =
      "[ 1 0 2 ] [ 3 0 4 ] 5 0.5 1\ns0.png s1.png s2.png s3.png s4.png\n[ 6 1 7 ] 5 0.4\na.png b.png c.png d.png\n"
      "[ 7 0 7 ] 5 0.5 0 0 0 0 x.png w.png\n";
  auto last_billboard = [] {
    const billboard* b = (const billboard*)billboards.data;
    return billboards.count > first_track_billboard ? std::string(b[billboards.count - 1].name) : std::string();
  };
  auto last_flagger = [] {
    if (flaggers.count < 1) return std::string();
    const flagger& f = ((const flagger*)flaggers.data)[flaggers.count - 1];
    return std::string(((const billboard*)billboards.data)[f.billboard].name);
  };
  const struct {
    const char* file;
    int64_t cap;
    bool sparse;
    std::string head, tail;
    std::function<std::string()> got;
    std::string whole, cut;
  } cases[] = {
      {"lighting", CAP_LIGHTING_FILE_BYTES, true, "fog [ 1 1 1 ] 0.125\n", "\nfog [ 1 1 1 ] 0.255",
       [] { return std::to_string(fog_density); }, std::to_string(0.255f), std::to_string(0.125f)},
      {"billboards", CAP_BILLBOARDS_FILE_BYTES, false, "[ 5 0 5 ] 4 0.5 first.png\n", "[ 10 0 10 ] 4 0.5 tree.png",
       last_billboard, "tree.png", "first.png"},
      {"flaggers", CAP_FLAGGERS_FILE_BYTES, false, flagger_heads, "[ 8 0 9 ] 5 0.5 0 0 0 0 y.png", last_flagger,
       "y.png", "x.png"},
      // A decal comes first: the format takes no blanks before it.
      {"decals", CAP_DECALS_FILE_BYTES, false, "[ 30 30 ] 0 2 1 spot.png\n", "[ 20 20 ] 0 2 1 spot.png",
       [] { return std::to_string(current_terrain->decals ? current_terrain->decals->count : -1); }, "2", "1"},
  };
  for (const auto& c : cases)
    for (int64_t size : {c.cap, c.cap + 1}) {
      SCOPED_TRACE(std::string(c.file) + " of " + std::to_string(size) + " bytes");
      for (const char* f : {"lighting", "billboards", "flaggers", "decals"}) unlink((dir + "/" + f).c_str());
      const std::string path = dir + "/" + c.file;
      if (c.sparse) {
        ASSERT_TRUE(write_sparse_file(path, c.head, size, c.tail));
      } else {
        write_file(path, c.head + std::string((size_t)size - c.head.size() - c.tail.size(), ' ') + c.tail);
      }
      use_found_track("bytes2");
      const std::string mark = log_file_mark();
      ASSERT_EQ(track_load(), 1);
      EXPECT_EQ(c.got(), size > c.cap ? c.cut : c.whole);
      EXPECT_EQ(cut_lines(log_file_after(mark), c.file, size, c.cap), size > c.cap ? 1 : 0) << log_file_after(mark);
      track_free();
    }
}

// A link into the kernel's /proc reads as no file at all: its reported
// size (0) says nothing of the 256 GiB that /proc/self/pagemap holds, so it
// is refused at open, by the readers and the digest alike, with a line in
// the log that names it, and the load ends as it would without the file.
TEST(TrackLoad, ALinkIntoTheKernelsFilesIsNotRead) {
  const std::string dir = data_dir() + "/kernel";
  for (const char* file : {"timing_gates", "statues", "lighting", "tilemap"}) {
    SCOPED_TRACE(file);
    make_track(dir, 6, 2.0f, 0.0f, 10.0f, [](int i, int j) { return i * 100 + j; });
    write_file(dir + "/timing_gates", "checkpoints: 5 [ 10 0 10 ] [ 1 0 0 ] firstlap: 0 normallap: 0\n");
    write_file(dir + "/lighting", "fog [ 1 1 1 ] 0.25\n");
    const std::string path = dir + "/" + file;
    unlink(path.c_str());
    use_found_track("kernel");
    const int loaded = track_load();
    const std::string without = digest_hex();
    const int gates = checkpoint_count;
    const float fog = fog_density;
    track_free();
    ASSERT_EQ(symlink("/proc/self/pagemap", path.c_str()), 0);
    use_found_track("kernel");
    const std::string mark = log_file_mark();
    EXPECT_EQ(track_load(), loaded);
    EXPECT_EQ(digest_hex(), without);
    EXPECT_EQ(checkpoint_count, gates);
    EXPECT_EQ(fog_density, fog);
    EXPECT_NE(log_file_after(mark).find("'" + path + "' is a file of the kernel's /proc or /sys: not read"),
              std::string::npos)
        << log_file_after(mark);
    track_free();
    unlink(path.c_str());
  }
}

namespace {

// A regular file of a cgroup file system (v1 or v2) mounted here, or none.
std::string cgroup_file() {
  FILE* mounts = fopen("/proc/self/mounts", "r");
  if (!mounts) return "";
  char device[256], folder[1024], type[64];
  std::string found;
  while (found.empty() && fscanf(mounts, "%255s %1023s %63s %*[^\n]", device, folder, type) == 3) {
    if (strcmp(type, "cgroup") != 0 && strcmp(type, "cgroup2") != 0) continue;
    DIR* d = opendir(folder);
    if (!d) continue;
    while (const dirent* e = readdir(d)) {
      const std::string path = std::string(folder) + "/" + e->d_name;
      struct stat st;
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0) {
        found = path;
        break;
      }
    }
    closedir(d);
  }
  fclose(mounts);
  return found;
}

// In a child with a data folder of its own: a track whose statues name a
// shape the data folder holds as a loose file and one its archive alone
// holds, each named twice. Each kind of refused file at both names in the
// home folder, which comes first, loads as if it were not there: the same
// digest and the same shapes, each refused file named once in the log. The
// exit code names the row that differs.
int refused_source_checks(const std::string& cgroup) {
  const std::string root = tmp_dir() + "/refused", data = root + "/data", home = root + "/xdg/Gravelrun/";
  if (sh("rm -rf '" + root + "'") != 0) return 2;
  make_dirs(home);
  setenv("KV_HOME", data.c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
  make_track(data + "/hay", 6, 2.0f, 0.0f, 10.0f, [](int i, int j) { return i * 100 + j; });
  write_file(data + "/hay/timing_gates", "checkpoints: 5 [ 10 0 10 ] [ 1 0 0 ] firstlap: 0 normallap: 0\n");
  write_file(data + "/hay/statues",
             "[ 20 0 20 ] 0 null null loose.shp\n[ 40 0 40 ] 0 null null packed.shp\n"
             "[ 60 0 60 ] 0 null null loose.shp\n[ 80 0 80 ] 0 null null packed.shp\n");
  const std::string two_spheres = "2 0 0 0 1 1 10 1 0 2 0 1 1 10 1\n", three = "3 0 0 0 1 1 10 1 0 2 0 1 1 10 1 0 4 0 1 1 10 1\n";
  write_file(data + "/loose.shp", two_spheres);
  write_file(data + "/pack.saf", std::to_string(three.size()) + " packed.shp\n-\n" + three);
  const struct {
    const char* what;
    std::string target;  // what the home folder's names link to; "fifo" makes FIFOs; none: no file
  } rows[] = {{"no file", ""}, {"a /proc link", "/proc/self/pagemap"}, {"a FIFO", "fifo"}, {"a cgroup link", cgroup}};
  std::string digest_without, shapes_without;
  for (int r = 0; r < 4; r++) {
    const auto& row = rows[r];
    if (r == 3 && cgroup.empty()) {
      fprintf(stderr, "No cgroup file system is mounted: the row of a cgroup link is skipped\n");
      continue;
    }
    for (const char* name : {"loose.shp", "packed.shp"}) {
      const std::string at = home + name;
      unlink(at.c_str());
      if (row.target == "fifo" && mkfifo(at.c_str(), 0644) != 0) return 3;
      if (!row.target.empty() && row.target != "fifo" && symlink(row.target.c_str(), at.c_str()) != 0) return 3;
    }
    // The index of this row's folders.
    vfs_forget();
    use_found_track("hay");
    const std::string mark = log_file_mark();
    if (track_load() != 1) return 10 + r;
    std::string shapes;
    const statue* s = (const statue*)statues.data;
    for (int i = 0; i < statues.count; i++) shapes += std::to_string(s[i].shape ? s[i].shape->count : -1) + " ";
    if (r == 0) {
      digest_without = digest_hex();
      shapes_without = shapes;
      if (shapes != "2 3 2 3 ") return 4;
    }
    if (digest_hex() != digest_without) return 20 + r;
    if (shapes != shapes_without) return 30 + r;
    const std::string logged = log_file_after(mark);
    for (const char* name : {"loose.shp", "packed.shp"}) {
      const std::string told = "'" + home + name + "' is a file of the kernel's /proc or /sys: not read";
      int n = 0;
      for (size_t k = logged.find(told); k != std::string::npos; k = logged.find(told, k + 1)) n++;
      if (n != (row.target.empty() || row.target == "fifo" ? 0 : 1)) {
        fprintf(stderr, "%s: %d lines name %s\n%s", row.what, n, name, logged.c_str());
        return 40 + r;
      }
    }
    track_free();
    shape_purge();
  }
  return 0;
}

}  // namespace

// A refused file is treated as absent everywhere: the next source of its
// name is read, whether a loose file of the data folder or only a member
// of its archive (the case no other copy hides).
TEST(TrackLoad, ARefusedFileIsAbsentAndTheNextSourceIsRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string cgroup = cgroup_file();
  if (cgroup.empty()) printf("No cgroup file system is mounted: the row of a cgroup link is skipped\n");
  EXPECT_EXIT(exit(refused_source_checks(cgroup)), ::testing::ExitedWithCode(0), "");
}
