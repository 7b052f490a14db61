// Points series: rankings of rounds with ties worked out by hand, the
// places a race gives the series riders and the standings file written
// for them, events raced out of turn, and damaged series and standings
// files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "core/caps.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/race.h"
#include "platform/norl.h"
#include "tests/bike/bike_test_support.h"
#include "tests/test_files.h"
#include "track/track.h"

namespace {

std::string home_dir() {
  const char* x = getenv("XDG_DATA_HOME");
  return std::string(x ? x : "/tmp") + "/Gravelrun/";
}

void write_home(const std::string& name, const std::string& text) {
  const std::string path = home_dir() + name;
  mkdir(home_dir().c_str(), 0755);
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fputs(text.c_str(), f);
  fclose(f);
}

// 160 points, the given ones first.
std::string points(std::vector<int> first) {
  std::string out;
  for (int i = 0; i < 160; i++) out += std::to_string(i < (int)first.size() ? first[i] : 0) + " ";
  return out + "\n";
}

std::string event(const char* name, const char* track, std::vector<int> place, std::vector<int> standings) {
  return std::string("\"") + name + "\" " + track + " 0 3\n" + points(place) + points(standings);
}

// Two robots (numbers 20 and 21) and the local rider: round 1 is two heats
// and a main, round 2 one event.
std::string two_round_series() {
  return "\"Test Cup\" 2 Amateur 20 21 4\n" + event("Heat A", "rabbithill", {10, 5, 2}, {}) +
         event("Heat B", "rabbithill", {10, 5, 2}, {}) + event("Round 1", "rabbithill", {10, 5, 2}, {20, 15, 10}) +
         event("Round 2", "rabbithill", {10, 5, 2}, {20, 15, 10});
}

class Series : public physics_test {
 protected:
  char** saved_folders = nullptr;
  int saved_count = 0;
  char* folders[1] = {(char*)"rabbithill"};
  points_series s = {};
  points_series* saved_series_list = nullptr;
  int saved_series_count = 0;
  void SetUp() override {
    physics_test::SetUp();
    saved_series_list = series_list;
    saved_series_count = series_count;
    saved_folders = track_folders;
    saved_count = track_count;
    track_folders = folders;
    track_count = 1;
  }
  void TearDown() override {
    series_list = saved_series_list;
    series_count = saved_series_count;
    race_free_series(&s);
    track_folders = saved_folders;
    track_count = saved_count;
    current_series = current_event = -1;
    for (int i = 0; i < RIDER_SLOTS; i++) {
      if (rider_bikes[i]) bike_destroy(rider_bikes[i]);
      rider_bikes[i] = nullptr;
      rider_controls[i] = RIDER_REMOTE;
    }
    classification_count = final_classification_count = 0;
    results_final = 0;
    unlink((home_dir() + "test.series").c_str());
    unlink((home_dir() + "test.series_standings").c_str());
    physics_test::TearDown();
  }
  // "test.series" read and made the one series, with a bike numbered
  // numbers[i] in slot i: the local rider's where i is local, robots'
  // else. The name of its standings file.
  std::string race_series(std::initializer_list<const char*> numbers, int local) {
    if (race_read_series("test.series", &s) != 1) return "";
    series_list = &s;
    series_count = 1;
    int i = 0;
    for (const char* number : numbers) {
      rider_bikes[i] = bike_create("crf250(2009)", i, number, nullptr, nullptr, nullptr, nullptr);
      rider_controls[i] = i == local ? RIDER_LOCAL : RIDER_ROBOT;
      i++;
    }
    return home_dir() + "test.series_standings";
  }
};

TEST_F(Series, RoundsRankSummedPlacePointsAndStartLevelAgain) {
  write_home("test.series", two_round_series());
  // Places + 1 of robot 20, robot 21 and the local rider per event.
  write_home("test.series_standings", "1 2 3 \n2 3 1 \n3 1 2 \n2 2 1 \n");
  ASSERT_EQ(race_read_series("test.series", &s), 1);
  EXPECT_STREQ(s.name, "Test Cup");
  EXPECT_EQ(s.robot_count, 2);
  EXPECT_EQ(s.robot_skill, SERIES_AMATEUR);
  EXPECT_EQ(s.event_count, 4);
  EXPECT_EQ(s.events_completed, 4);
  // Round 1: robot 20 10 + 5 + 2, robot 21 5 + 2 + 10, local 2 + 10 + 5:
  // all 17, so the main decides: robot 21 won it, the local rider second.
  EXPECT_EQ(s.events[2].ranking[1], 0);
  EXPECT_EQ(s.events[2].ranking[2], 1);
  EXPECT_EQ(s.events[2].ranking[0], 2);
  // Round 2 counts only its own event: the local rider won; both robots
  // were second-placed, so the lower index ranks first.
  EXPECT_EQ(s.events[3].ranking[2], 0);
  EXPECT_EQ(s.events[3].ranking[0], 1);
  EXPECT_EQ(s.events[3].ranking[1], 2);
}

// Each event's places are R + 1 integers, however the lines run; reading
// ends at the first event whose places are not all there or not places.
TEST_F(Series, StandingsAreReadAcrossAnyWhiteSpace) {
  write_home("test.series", two_round_series());
  struct {
    const char* standings;
    int completed;
    std::vector<int> last;  // places + 1 of the last event read
  } cases[] = {
      {"", 0, {}},
      {"1 2 3 2 3 1\n", 2, {2, 3, 1}},                 // two events on one line
      {"1\n2\n\n 3\t2\r\n3 1", 2, {2, 3, 1}},         // one event over lines
      {"1 2 3 \n2 3\n3 1 2 \n", 2, {2, 3, 3}},         // a short line runs on
      {"1 2 3 4\n", 1, {1, 2, 3}},                      // place R + 2 starts the next
      {"1 2 3 \n0 1 2 \n", 1, {1, 2, 3}},              // place 0 would place nobody
      {"1 2 3 \n4 1 2 \n", 1, {1, 2, 3}},              // place R + 2 is past the riders
      {"-1 2 3 \n", 0, {}},                            //
      {"1 2 3 \n2 x 1 \n", 1, {1, 2, 3}},              // not a number
      {"1 2 3 \n2 3 1 \n3 1 2 \n2 2 1 \n1 1 1 \n", 4, {2, 2, 1}},  // lines past the last event are not read
  };
  for (const auto& c : cases) {
    write_home("test.series_standings", c.standings);
    ASSERT_EQ(race_read_series("test.series", &s), 1) << c.standings;
    EXPECT_EQ(s.events_completed, c.completed) << c.standings;
    if (c.completed > 0 && s.events_completed == c.completed) {
      for (int i = 0; i < 3; i++) EXPECT_EQ(s.events[c.completed - 1].results[i] + 1, c.last[i]) << c.standings;
    }
    race_free_series(&s);
  }
}

// A damaged series is left out without a word on screen; the log names the
// file and what is wrong with it.
TEST_F(Series, DamagedSeriesFilesAreLeftOutSilentlyWritingNothing) {
  norl_log("series files\n");  // the log file is open from here on
  const int saved_debug = debug_level;
  debug_level = 1;
  const std::string e = event("Main", "rabbithill", {10}, {20});
  struct {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"empty", "", "the series name is missing or damaged"},
      {"no riders", "\"Cup\"\n", "no rider count and skill"},
      {"negative rider count", "\"Cup\" -1 Expert 1\n" + e, "bad rider count -1"},
      {"160 robots and the rider", "\"Cup\" 160 Expert\n", "bad rider count 160"},
      {"huge rider count", "\"Cup\" 2147483647 Expert\n", "bad rider count 2147483647"},
      {"robot numbers short", "\"Cup\" 3 Expert 20 21", "3 robot numbers announced, 2 given"},
      {"no event count", "\"Cup\" 1 Expert 20\n", "no event count"},
      {"negative event count", "\"Cup\" 1 Expert 20 -1\n", "bad event count -1"},
      {"oversized event count", "\"Cup\" 1 Expert 20 100000000\n", "bad event count 100000000"},
      {"fewer events than counted", "\"Cup\" 1 Expert 20 2\n" + e, "event 2 of 2 is missing"},
      {"unknown track", "\"Cup\" 1 Expert 20 1\n" + event("Main", "flats", {10}, {20}),
       "event 1 is on track \"flats\", which is not installed"},
      {"track outside the data", "\"Cup\" 1 Expert 20 1\n" + event("Main", "../rabbithill", {10}, {20}),
       "track \"../rabbithill\", which is not installed"},
      {"negative laps", "\"Cup\" 1 Expert 20 1\n\"Main\" rabbithill 0 -3\n" + points({10}) + points({20}),
       "event 1 has bad minutes or laps"},
      {"laps past any race", "\"Cup\" 1 Expert 20 1\n\"Main\" rabbithill 0 268435457\n" + points({10}) + points({20}),
       "event 1 has bad minutes or laps"},
      {"minutes past the race clock", "\"Cup\" 1 Expert 20 1\n\"Main\" rabbithill 40000000 3\n" + points({10}) + points({20}),
       "event 1 has bad minutes or laps"},
      {"place points cut short", "\"Cup\" 1 Expert 20 1\n\"Main\" rabbithill 0 3\n1 2 3",
       "event 1 has its place points cut short"},
      {"standings points cut short", "\"Cup\" 1 Expert 20 1\n\"Main\" rabbithill 0 3\n" + points({10}) + "20 15",
       "event 1 has its standings points cut short"},
      // The name runs on to the next quote, inside the event.
      {"unterminated name", "\"Cup 1 Expert 20 1\n" + e, "no rider count and skill"},
      {"name never closed", "\"Cup 1 Expert 20 1\n", "the series name is missing or damaged"},
      {"name over 1023 characters", "\"" + std::string(1100, 'c') + "\" 1 Expert 20 1\n" + e,
       "the series name is missing or damaged"},
  };
  for (const auto& c : cases) {
    write_home("test.series", c.text);
    msg_log_clear();
    const std::string mark = log_file_mark();
    EXPECT_EQ(race_read_series("test.series", &s), 0) << c.what;
    EXPECT_EQ(s.events, nullptr) << c.what;
    EXPECT_NE(access((home_dir() + "test.series_standings").c_str(), F_OK), 0) << c.what;
    EXPECT_EQ(msg_log.lines[0][0], 0) << c.what << ": " << msg_log.lines[0];
    // One log line, naming the file and what is wrong with it.
    const std::string logged = log_file_after(mark);
    EXPECT_NE(logged.find("Series \"test.series\" left out: "), std::string::npos) << c.what;
    EXPECT_NE(logged.find(c.message), std::string::npos) << c.what << ": " << logged;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << c.what << ": " << logged;
  }
  // A listed file that has gone by the time it is read.
  unlink((home_dir() + "test.series").c_str());
  std::string mark = log_file_mark();
  EXPECT_EQ(race_read_series("test.series", &s), 0);
  EXPECT_NE(log_file_after(mark).find("Series \"test.series\" left out: it can't be opened\n"), std::string::npos);
  // Without a debug level too the log names it, and only the log.
  write_home("test.series", "\"Cup\" 1 Expert 20 2\n" + e);
  debug_level = 0;
  mark = log_file_mark();
  EXPECT_EQ(race_read_series("test.series", &s), 0);
  const std::string quiet = log_file_after(mark);
  EXPECT_NE(quiet.find("Series \"test.series\" left out: event 2 of 2 is missing"), std::string::npos);
  EXPECT_EQ(std::count(quiet.begin(), quiet.end(), '\n'), 1) << quiet;
  EXPECT_EQ(msg_log.lines[0][0], 0);
  // The same file whole is taken, silently; an unknown skill word means expert.
  write_home("test.series", "\"Cup\" 1 Hard 20 1\n" + e);
  msg_log_clear();
  ASSERT_EQ(race_read_series("test.series", &s), 1);
  EXPECT_EQ(s.robot_skill, SERIES_EXPERT);
  EXPECT_EQ(msg_log.lines[0][0], 0);
  msg_log_clear();
  debug_level = saved_debug;
}

// Slot 0 the local rider, slots 1 and 2 robots 21 and 20; the series has a
// third robot, 22, who is not in the race.
TEST_F(Series, RaceResultsGoIntoTheStandings) {
  write_home("test.series",
             "\"Cup\" 3 Novice 20 21 22 3\n" + event("A", "rabbithill", {10, 5, 2}, {}) +
                 event("B", "rabbithill", {10, 5, 2}, {}) + event("C", "rabbithill", {10, 5, 2}, {20, 15, 10}));
  const std::string standings = race_series({"999", "21", "20"}, 0);
  ASSERT_NE(standings, "");

  // A final result: 21, the local rider, 20; 22 keeps "not placed" (R).
  current_series = 0;
  current_event = 0;
  results_final = 1;
  final_classification_count = 3;
  final_classification[0] = {1, 9, 900};
  final_classification[1] = {0, 9, 950};
  final_classification[2] = {2, 8, 800};
  race_update_series();
  EXPECT_EQ(current_series, -1);
  EXPECT_EQ(s.events_completed, 1);
  EXPECT_EQ(read_file(standings), "3 1 4 2 \n");

  // Left early: the unfinished local rider is not placed, the robots are
  // placed in their race order.
  current_series = 0;
  current_event = 1;
  results_final = 0;
  classification_count = 3;
  classification[0] = {0, 5, 500};
  classification[1] = {2, 4, 400};
  classification[2] = {1, 3, 300};
  race_update_series();
  EXPECT_EQ(read_file(standings), "3 1 4 2 \n1 2 4 4 \n");

  // An event other than the next one records nothing.
  current_series = 0;
  current_event = 0;
  race_update_series();
  EXPECT_EQ(current_series, -1);
  EXPECT_EQ(s.events_completed, 2);
  EXPECT_EQ(read_file(standings), "3 1 4 2 \n1 2 4 4 \n");

  // The main closes the round: 21 has 10 + 5 + 10, 20 has 2 + 10 + 2, the
  // local rider 5 + 0 + 5 and 22, never placed, nothing.
  current_series = 0;
  current_event = 2;
  results_final = 1;
  race_update_series();
  EXPECT_EQ(read_file(standings), "3 1 4 2 \n1 2 4 4 \n3 1 4 2 \n");
  EXPECT_EQ(s.events[2].ranking[1], 0);
  EXPECT_EQ(s.events[2].ranking[0], 1);
  EXPECT_EQ(s.events[2].ranking[3], 2);
  EXPECT_EQ(s.events[2].ranking[2], 3);
  EXPECT_TRUE(temporaries_in(home_dir()).empty());
}

// Two robots of the series with one number are both placed by the bike
// that carries it, one after the other in series order. Each is placed
// once: a second bike with that number places neither again (places past
// the riders would make the standings file unreadable at the next start,
// losing every event).
TEST_F(Series, EverySeriesRobotWithTheNumberIsPlacedOnce) {
  write_home("test.series", "\"Cup\" 3 Novice 20 20 21 2\n" + event("A", "rabbithill", {10, 5, 2}, {}) +
                                event("B", "rabbithill", {10, 5, 2}, {}));
  const std::string standings = race_series({"20", "999", "21", "20"}, 1);
  ASSERT_NE(standings, "");
  current_series = 0;
  current_event = 0;
  results_final = 1;
  final_classification_count = 4;
  for (int r = 0; r < 4; r++) final_classification[r] = {r, 9 - r, 900 + r};
  race_update_series();
  // Robots 0 and 1 (both 20) first and second, the local rider third,
  // robot 2 (21) fourth; the second bike 20 places no one.
  EXPECT_EQ(read_file(standings), "1 2 4 3 \n");
  race_free_series(&s);
  ASSERT_EQ(race_read_series("test.series", &s), 1);
  EXPECT_EQ(s.events_completed, 1);
}

// The starter data's series load at start-up with the tracks they name:
// the cup on rabbithill alone, the championship alternating between both.
int load_starter_series() {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  if (!vfs_find_game_data()) return 2;
  game_find_tracks();
  msg_log_clear();
  race_load_series();
  if (series_count != 2 || msg_log.lines[0][0] != 0) return 3;
  struct {
    const char* name;
    const char* standings;
    int robots, skill, events, rounds;
    const char* tracks[8];
  } expected[] = {
      {"Rabbit Hill Cup", "@rabbithill_cup.series_standings", 10, SERIES_AMATEUR, 6, 2,
       {"rabbithill", "rabbithill", "rabbithill", "rabbithill", "rabbithill", "rabbithill"}},
      {"Two Tracks Championship", "@two_tracks.series_standings", 12, SERIES_EXPERT, 8, 4,
       {"rabbithill", "rabbithill", "quarry", "quarry", "rabbithill", "rabbithill", "quarry", "quarry"}},
  };
  for (const auto& x : expected) {
    const points_series* s = nullptr;
    for (int i = 0; i < series_count; i++)
      if (strcmp(series_list[i].name, x.name) == 0) s = &series_list[i];
    if (!s) return 4;
    if (s->robot_count != x.robots || s->robot_skill != x.skill || s->event_count != x.events ||
        s->events_completed != 0)
      return 5;
    int rounds = 0;
    for (int e = 0; e < s->event_count; e++) {
      if (strcmp(track_folders[s->events[e].track], x.tracks[e]) != 0 || s->events[e].place_points[0] <= 0) return 6;
      rounds += s->events[e].standings_points[0] != 0;
    }
    if (rounds != x.rounds || strcmp(s->standings_file, x.standings) != 0) return 7;
  }
  return current_series == -1 && current_event == -1 ? 0 : 8;
}

TEST(StarterSeries, LoadsWithItsEvents) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(load_starter_series()), ::testing::ExitedWithCode(0), "");
}

// What this process has read from files so far, as the kernel counts it.
int64_t bytes_read() {
  const std::string io = read_file("/proc/self/io");
  const size_t at = io.find("rchar: ");
  return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

// One file under many names (links in the home folder) is read once. A
// file of blanks as long as a series may be, named 300 times, costs one
// read of it and one line in the log naming it; a good file named three
// times gives each name the series, with the name's own standings.
int series_under_many_names() {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  const std::string home = home_dir();
  write_home("blanks.series", std::string((size_t)CAP_SERIES_FILE_BYTES, ' '));
  for (int i = 0; i < 300; i++)
    if (symlink((home + "blanks.series").c_str(), (home + "s" + std::to_string(i) + ".series").c_str()) != 0) return 2;
  write_home("cup.series", two_round_series());
  for (const char* name : {"cup2.series", "cup3.series"})
    if (symlink((home + "cup.series").c_str(), (home + name).c_str()) != 0) return 2;
  write_home("cup2.series_standings", "1 2 3 \n");
  if (!vfs_find_game_data() || !vfs_build_index()) return 3;
  game_find_tracks();
  const std::string mark = log_file_mark();
  const int64_t before = bytes_read();
  race_load_series();
  const int64_t read = bytes_read() - before;
  if (before < 0 || read > 2 * CAP_SERIES_FILE_BYTES) {
    fprintf(stderr, "%lld bytes read\n", (long long)read);
    return 4;
  }
  // The line names one of the names the blanks were found under.
  const std::string logged = log_file_after(mark), told = ".series\" left out: the series name is missing or damaged\n";
  const size_t at = logged.find(told);
  if (at == std::string::npos || logged.find(told, at + 1) != std::string::npos) {
    fprintf(stderr, "log:\n%s\n", logged.c_str());
    return 5;
  }
  std::vector<std::string> standings;
  for (int i = 0; i < series_count; i++) {
    const points_series& s = series_list[i];
    if (strcmp(s.name, "Test Cup") != 0) continue;
    standings.push_back(s.standings_file);
    const bool raced = strcmp(s.standings_file, "@cup2.series_standings") == 0;
    if (s.event_count != 4 || s.events_completed != (raced ? 1 : 0) || s.events[0].results[1] != (raced ? 1 : 0) ||
        s.events[0].results[2] != (raced ? 2 : 0)) {
      fprintf(stderr, "%s: %d events, %d completed\n", s.standings_file, s.event_count, s.events_completed);
      return 6;
    }
  }
  std::sort(standings.begin(), standings.end());
  const std::vector<std::string> expected = {"@cup.series_standings", "@cup2.series_standings",
                                             "@cup3.series_standings"};
  return standings == expected ? 0 : 7;
}

// A series at its cap of events under more names than the list may hold
// together: the names that fit get it, the rest are left out with one log
// line, and what the list holds stays within its cap.
int long_series_under_many_names() {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  const std::string home = home_dir();
  std::string text = "\"Long Cup\" 2 Amateur 20 21 " + std::to_string(CAP_SERIES_EVENTS) + "\n";
  for (int e = 0; e < CAP_SERIES_EVENTS; e++)
    text += event("Round", "rabbithill", {10, 5, 2}, e % 2 ? std::vector<int>{20, 15, 10} : std::vector<int>{});
  write_home("long.series", text);
  const int names = (int)(CAP_SERIES_EVENTS_HELD / CAP_SERIES_EVENTS) + 8;
  for (int i = 1; i < names; i++)
    if (symlink((home + "long.series").c_str(), (home + "long" + std::to_string(i) + ".series").c_str()) != 0)
      return 2;
  if (!vfs_find_game_data() || !vfs_build_index()) return 3;
  game_find_tracks();
  const std::string mark = log_file_mark();
  race_load_series();
  int64_t held = 0, long_ones = 0;
  for (int i = 0; i < series_count; i++) {
    held += series_list[i].event_count;
    long_ones += strcmp(series_list[i].name, "Long Cup") == 0;
  }
  if (held > CAP_SERIES_EVENTS_HELD || long_ones < 1) {
    fprintf(stderr, "%lld events held, %lld long series\n", (long long)held, (long long)long_ones);
    return 4;
  }
  const std::string logged = log_file_after(mark), told = "Series events held full at ";
  const size_t at = logged.find(told);
  return at != std::string::npos && logged.find(told, at + 1) == std::string::npos ? 0 : 5;
}

TEST(StarterSeries, NamesOfALongSeriesHoldNoMoreThanTheCap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(long_series_under_many_names()), ::testing::ExitedWithCode(0), "");
  unlink((home_dir() + "long.series").c_str());
  for (int i = 1; i < (int)(CAP_SERIES_EVENTS_HELD / CAP_SERIES_EVENTS) + 8; i++)
    unlink((home_dir() + "long" + std::to_string(i) + ".series").c_str());
}

TEST(StarterSeries, AFileUnderManyNamesIsReadOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(series_under_many_names()), ::testing::ExitedWithCode(0), "");
  for (int i = 0; i < 300; i++) unlink((home_dir() + "s" + std::to_string(i) + ".series").c_str());
  for (const char* name : {"blanks.series", "cup.series", "cup2.series", "cup3.series", "cup2.series_standings"})
    unlink((home_dir() + name).c_str());
}

}  // namespace
