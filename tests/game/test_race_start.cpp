// Race start: the roster and its shuffle, the gate-drop tick, the working
// lineup and viewed rider, start positions, a track without a course.
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "bike/bike.h"
#include "bike/physics_guard.h"
#include "core/vfs.h"
#include "bike/riding_line.h"
#include "game/game.h"
#include "game/race.h"
#include "track/terrain.h"
#include "track/track.h"
#include "tests/track/track_fixture.h"

namespace {

TEST(RaceStart, RobotOrderShuffleMatchesMt19937) {
  for (uint32_t seed : {0u, 1u, 5489u, 38400u, 4000000000u}) {
    race_shuffle_robot_order(seed);
    std::mt19937 mt(seed);
    int expected[80];
    for (int i = 0; i < 80; i++) expected[i] = i;
    for (int j = 79; j >= 1; j--) {
      int k = (int)((mt() >> 16) % (uint32_t)j);
      std::swap(expected[j], expected[k]);
    }
    for (int i = 0; i < 80; i++) ASSERT_EQ(robot_order[i], expected[i]) << seed << " " << i;
    // Every entry moved (mod j, not j + 1), and it is a permutation.
    std::set<int> seen(robot_order, robot_order + 80);
    EXPECT_EQ(seen.size(), 80u);
  }
}

TEST(RaceStart, GateDropTickRange) {
  EXPECT_EQ(race_gate_drop_from(0), 1664);
  EXPECT_EQ(race_gate_drop_from(0xFFFFFFFFu), 1919);
  EXPECT_EQ(race_gate_drop_from(0x80000000u), 1792);
}

TEST(RaceStart, RosterAndAliases) {
  EXPECT_STREQ(robot_roster[0].number, "20");
  EXPECT_STREQ(robot_roster[79].number, "99");
  EXPECT_STREQ(robot_roster[22].personality, "dovu");    // 42
  EXPECT_STREQ(robot_roster[39].bike, "yz250f_se(2006)");  // 59
  EXPECT_STREQ(robot_roster[60].bike_graphics, "@crf250-alt1.png");  // 80
  EXPECT_STREQ(robot_roster[61].wheel_graphics, "@wheels-alt2.png");
  EXPECT_EQ(robot_roster[23].riding_gear, nullptr);  // 43: everything none
  EXPECT_STREQ(robot_roster[3].bike_graphics, "@kx125-alt1.png");  // 23
  EXPECT_STREQ(race_bike_alias("kx250f"), "kx250f(2008)");
  EXPECT_STREQ(race_bike_alias("cr125"), "cr125");
}

TEST(RaceStart, WorkingLineupAndViewedRider) {
  struct row {
    const char* name;
    std::initializer_list<std::pair<int, int>> kinds;  // slot, kind
    int replay_riders;
    int viewed_before;
    int viewed_after;
    std::initializer_list<std::pair<int, int>> expected;
  } rows[] = {
      {"nobody: one robot, viewed kept", {}, 0, 12, 12, {{0, 2}}},
      {"two locals: only the first", {{3, 1}, {5, 1}, {1, 2}}, 0, 0, 3, {{1, 2}, {3, 1}, {5, 0}}},
      {"first non-empty is viewed", {{4, 2}, {9, 3}}, 0, 0, 4, {{4, 2}, {9, 3}}},
      {"replay riders, empty lineup", {}, 2, 7, 0, {}},
      {"unknown kinds are empty", {{0, 7}, {1, -3}, {2, 1042}}, 0, 0, 2, {{0, 0}, {1, 0}, {2, 1042}}},
  };
  for (const row& r : rows) {
    int lineup[160] = {}, out[160];
    for (auto& k : r.kinds) lineup[k.first] = k.second;
    EXPECT_EQ(race_working_lineup(lineup, r.replay_riders, r.viewed_before, out), r.viewed_after) << r.name;
    int expected[160] = {};
    for (auto& k : r.expected) expected[k.first] = k.second;
    for (int i = 0; i < 160; i++) ASSERT_EQ(out[i], expected[i]) << r.name << " slot " << i;
  }
  int out[160];
  EXPECT_EQ(race_working_lineup(nullptr, 0, 9, out), 0);  // a time trial
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0);
}

TEST(RaceStart, StartPositions) {
  int saved = start_gate_count;
  start_gate_count = 30;
  for (int g = 0; g < 30; g++) start_gate_slots[g] = {100.0f + g, 0, 200.0f, 0.5f, -1};
  race_start_place p = race_start_position(45);  // second row behind slot 15
  EXPECT_NEAR(p.x, 115 + std::sin(0.5f) * 10.625f, 1e-4);
  EXPECT_NEAR(p.z, 200 + std::cos(0.5f) * 10.625f, 1e-4);
  EXPECT_FLOAT_EQ(p.heading, 0.5f);
  p = race_start_position(3);
  EXPECT_NEAR(p.x, 103 + std::sin(0.5f) * 0.625f, 1e-4);
  start_gate_count = 0;
  terrain t;
  memset(&t, 0, sizeof t);
  t.world_size = 1024;
  terrain* before = current_terrain;
  current_terrain = &t;
  p = race_start_position(4);
  EXPECT_FLOAT_EQ(p.x, 532);
  EXPECT_FLOAT_EQ(p.z, 512);
  EXPECT_FLOAT_EQ(p.heading, 0);
  current_terrain = before;
  start_gate_count = saved;
}

TEST(RaceStart, CrossingTest) {
  float a[3] = {0, 0, 0}, b[3] = {10, 0, 0};
  float c[3] = {5, 0, -1}, d[3] = {5, 0, 1}, e[3] = {5, 0, 2};
  EXPECT_EQ(race_segments_cross(a, b, c, d), 1);
  EXPECT_EQ(race_segments_cross(a, b, d, e), 0);
}

int physics_messages = 0;
void count_message(int, const char*, va_list) { physics_messages++; }

// A race of the lineup started on a dead flat field 10 ft up without timing
// gates, in a physics world of its own; 0 when it started.
int start_on_flat_field(const int* lineup) {
  terrain_test::make_track(track_test::home_dir() + "field", 6, 2.0f, 10.0f, 10.0f, [](int, int) { return 0; });
  if (!vfs_find_game_data()) return 2;
  game_find_tracks();
  selected_track = -1;
  for (int i = 0; i < track_count; i++)
    if (strcmp(track_folders[i], "field") == 0) selected_track = i;
  if (selected_track < 0) return 3;
  physics_open_library();
  dSetMessageHandler(count_message);
  dSetErrorHandler(count_message);
  dSetDebugHandler(count_message);
  physics_world = dWorldCreate();
  dWorldSetGravity(physics_world, 0, -32, 0);
  contact_group = dJointGroupCreate(0);
  return race_start(lineup, 0, 0, 0, 2, 1) ? 0 : 4;
}

// Robots and the local rider on a dead flat field without timing gates:
// the bikes stand in a row square to the world axes. Each stays where it
// was placed, on the ground, and the physics library has nothing to
// report.
int no_course_stands_still() {
  int lineup[160] = {LINEUP_ROBOT, LINEUP_LOCAL, LINEUP_ROBOT};
  if (int failed = start_on_flat_field(lineup)) return failed;
  if (checkpoint_count != 0 || !rider_bikes[0]) return 5;
  float start[3][3];
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 3; k++) start[i][k] = (float)dBodyGetPosition(bike_frame_body(rider_bikes[i]))[k];
  for (int t = 0; t < 128 * 4; t++) race_tick();
  for (int i = 0; i < 3; i++) {
    const dReal* p = dBodyGetPosition(bike_frame_body(rider_bikes[i]));
    const dReal* v = dBodyGetLinearVel(bike_frame_body(rider_bikes[i]));
    fprintf(stderr, "bike %d moved %.3f %.3f %.3f, speed %.3f\n", i, p[0] - start[i][0], p[1] - start[i][1],
            p[2] - start[i][2], std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    if (std::hypot(p[0] - start[i][0], p[2] - start[i][2]) > 0.5) return 6;
    if (!(p[1] > 10 && p[1] < 14)) return 7;
    if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > 0.25) return 8;
  }
  fprintf(stderr, "%d messages from the physics library\n", physics_messages);
  return physics_messages ? 9 : 0;
}

// In a process of its own: the track scan and race start keep state.
TEST(RaceStart, WithoutACourseRobotsAndRidersStandStill) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
        exit(no_course_stands_still());
      },
      ::testing::ExitedWithCode(0), "");
  // The field lies in the home folder, where every later scan would find it.
  std::error_code ec;
  std::filesystem::remove_all(track_test::home_dir() + "field", ec);
}

int joints_on(const bike* b) {
  int n = 0;
  for (dBodyID body : b->bodies) n += dBodyGetNumJoints(body);
  return n;
}

// A spot the physics cannot move the bike to: every try leaves it at its
// reset pose inside the ground. What the tries touch is not kept, and a
// spot on the field still takes the bike with nothing touching.
int far_placement_keeps_one_try() {
  int lineup[160] = {LINEUP_ROBOT};
  if (int failed = start_on_flat_field(lineup)) return failed;
  bike* b = rider_bikes[0];
  if (!b) return 5;
  const int own = joints_on(b);  // the bike's own joints
  bike_reset_pose(b);
  const int one_try = bike_collide_track(b) ? joints_on(b) - own : 0;
  race_place_bike(b, 1e5f, 1e5f, 0);
  const int far = joints_on(b) - own;
  fprintf(stderr, "own joints %d, one try %d, after the far placement %d\n", own, one_try, far);
  if (one_try <= 0 || far > one_try) return 6;
  race_place_bike(b, 100, 100, 0);
  const dReal* p = dBodyGetPosition(bike_frame_body(b));
  fprintf(stderr, "on the field: %d contacts, frame at %.2f %.2f %.2f\n", joints_on(b) - own, p[0], p[1], p[2]);
  return joints_on(b) == own && std::fabs(p[0] - 100) < 5 && p[1] > 10 && p[1] < 14 ? 0 : 7;
}

TEST(RaceStart, PlacementWhereTheBikeCannotGoKeepsOneTrysContacts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
        exit(far_placement_keeps_one_try());
      },
      ::testing::ExitedWithCode(0), "");
  std::error_code ec;
  std::filesystem::remove_all(track_test::home_dir() + "field", ec);
}

TEST(RaceStart, RefusesWithoutATrack) {
  int saved = selected_track;
  selected_track = -1;
  int lineup[160] = {1};
  EXPECT_EQ(race_start(lineup, 0, 0, 0, 3, 0), 0);
  for (int i = 0; i < 160; i++) EXPECT_EQ(rider_bikes[i], nullptr);
  selected_track = saved;
}

}  // namespace

namespace {

// A first-lap segment of 44 lines: 42 parallel ones (line 0 the worst) and
// two across them all; the normal-lap row holds the same and is left alone.
class CrowdedLines : public ::testing::Test {
 protected:
  int saved_first_ = 0;
  void SetUp() override {
    saved_first_ = first_lap_counted;
    first_lap_counted = 1;
    robot_lines_allocate(2);
    for (int row = 0; row < 2; row++) {
      for (int i = 0; i < 42; i++) put(row, i, (float)i, 0, (float)i, 10, i == 0 ? 100000 : 1000);
      put(row, 42, -1, 5, 50, 5, 1000);
      put(row, 43, -1, 7, 50, 7, 1000);
    }
  }
  void TearDown() override {
    robot_lines_free();
    first_lap_counted = saved_first_;
  }
  static riding_line& at(int row, int slot) { return riding_line_table[row * RIDING_LINE_SLOTS + slot]; }
  static void put(int row, int slot, float x0, float z0, float x1, float z1, int ticks) {
    riding_line& l = at(row, slot);
    l.points = (line_point*)calloc(2, sizeof(line_point));
    l.points[0] = {x0, 0, z0, 10, 0};
    l.points[1] = {x1, 0, z1, 10, 0};
    l.point_count = 2;
    l.recorded_following_ticks = ticks;
    l.id = row * 100 + slot + 1;
  }
  static int used(int row) {
    int n = 0;
    for (int i = 0; i < RIDING_LINE_SLOTS; i++) n += at(row, i).point_count > 0;
    return n;
  }
};

TEST_F(CrowdedLines, TheLineCrossingMostGoesWithTheEvictedOne) {
  struct row {
    const char* what;
    int recorded[2];  // lines 42 and 43
    int driven[2], total[2];
    int emptied;  // the crossing line that goes
  } rows[] = {
      {"undriven: the later goes when faster", {900, 500}, {0, 0}, {0, 0}, 43},
      {"undriven: a slower later line stays", {500, 900}, {0, 0}, {0, 0}, 42},
      {"a driven line goes before an undriven one", {500, 900}, {0, 1}, {0, 2000}, 43},
      {"driven: the lower mean goes", {0, 0}, {2, 1}, {600, 400}, 42},
  };
  for (const row& r : rows) {
    TearDown();
    SetUp();
    for (int k = 0; k < 2; k++) {
      riding_line& l = at(0, 42 + k);
      l.recorded_following_ticks = r.recorded[k] ? r.recorded[k] : l.recorded_following_ticks;
      l.times_driven = r.driven[k];
      l.total_following_ticks = r.total[k];
    }
    race_prune_crowded_segments();
    EXPECT_EQ(at(0, r.emptied).point_count, 0) << r.what;
    EXPECT_EQ(at(0, r.emptied).points, nullptr) << r.what;
    EXPECT_EQ(at(0, r.emptied).recorded_following_ticks, 1000000) << r.what;
    EXPECT_GT(at(0, 42 + 43 - r.emptied).point_count, 0) << r.what;
    EXPECT_EQ(at(0, 0).point_count, 0) << r.what;  // the eviction rule's choice
    EXPECT_EQ(used(0), 42) << r.what;
    EXPECT_EQ(used(1), 44) << r.what;  // not a first-lap segment
  }
}

// Fewer than 44 lines, or lines that cross nothing, leave a segment whole
// but for what the eviction rule names.
TEST_F(CrowdedLines, QuietSegmentsStay) {
  free(at(0, 43).points);
  riding_line_clear(&at(0, 43));
  race_prune_crowded_segments();
  EXPECT_EQ(used(0), 43);
  free(at(0, 42).points);
  put(0, 42, -5, -5, -5, -4, 1000);
  put(0, 43, -8, 0, -8, 1, 1000);
  race_prune_crowded_segments();
  EXPECT_EQ(used(0), 43);
  EXPECT_EQ(at(0, 0).point_count, 0);
}

}  // namespace

namespace {

int command_line_track_checks() {
  if (!vfs_find_game_data()) return 2;
  game_find_tracks();
  const int found = track_count;
  auto index_of = [](const char* folder) {
    for (int i = 0; i < track_count; i++)
      if (strcmp(track_folders[i], folder) == 0) return i;
    return -1;
  };
  if (found < 1 || index_of("rabbithill") < 0) return 3;
  // A listed track is not listed twice.
  game_find_tracks("rabbithill");
  if (track_count != found) return 4;
  // A folder the scan did not find joins under its own name.
  game_find_tracks("elsewhere/hill");
  const int i = index_of("elsewhere/hill");
  if (track_count != found + 1 || i < 0 || strcmp(track_long_names[i], "elsewhere/hill") != 0) return 5;
  // A name outside the data never does.
  for (const char* bad : {"../hill", "/tmp/hill", "c:hill"}) {
    game_find_tracks(bad);
    if (track_count != found || index_of(bad) >= 0) return 6;
  }
  return 0;
}

}  // namespace

// In a process of its own: the track scan keeps state.
TEST(RaceStart, ACommandLineTrackNotFoundJoinsTheTrackList) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
        exit(command_line_track_checks());
      },
      ::testing::ExitedWithCode(0), "");
}

namespace {

// Tracks whose long names are equal but for letter case keep the order the
// data index lists their folders in; a folder with both forms of heights
// is one track; a folder without a description goes by its own name.
int equal_long_name_checks(const std::string& data) {
  namespace fs = std::filesystem;
  const struct {
    const char* folder;
    const char* desc;  // none: no description
    bool both_forms;
  } folders[] = {{"t1", "Hill\nsecond line", false}, {"t2", "HILL", true}, {"t3", "Dune", false},
                 {"t4", nullptr, false},            {"t5", "hill", false}};
  for (const auto& f : folders) {
    fs::create_directories(data + "/" + f.folder);
    const std::string at = data + "/" + f.folder + "/";
    if (FILE* h = fopen((at + "terrain.hf").c_str(), "wb")) fclose(h);
    if (f.both_forms)
      if (FILE* h = fopen((at + "terrain.hf.gz").c_str(), "wb")) fclose(h);
    if (f.desc)
      if (FILE* h = fopen((at + "desc").c_str(), "wb")) {
        fputs(f.desc, h);
        fclose(h);
      }
  }
  setenv("KV_HOME", data.c_str(), 1);
  vfs_forget();
  game_find_tracks();
  const char* const want[][2] = {{"t3", "Dune"}, {"t1", "Hill"}, {"t2", "HILL"}, {"t5", "hill"}, {"t4", "t4"}};
  if (track_count != 5) return 2;
  for (int i = 0; i < 5; i++) {
    if (strcmp(track_folders[i], want[i][0]) != 0 || strcmp(track_long_names[i], want[i][1]) != 0) {
      fprintf(stderr, "track %d: %s -> %s\n", i, track_folders[i], track_long_names[i]);
      return 3 + i;
    }
  }
  return 0;
}

}  // namespace

TEST(RaceStart, TracksOfEqualLongNamesKeepTheirFolderOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string data = track_test::home_dir() + "../tracks-by-name";
  EXPECT_EXIT(exit(equal_long_name_checks(data)), ::testing::ExitedWithCode(0), "");
  std::filesystem::remove_all(data);
}
