// Saves that replace a file, every saver of the game: whatever a track
// folder from outside carries at a temporary-looking name beside the target
// (a link out of the folder, a dangling link, a FIFO, a folder) is never
// written through and never blocks a save; a link at the target itself is
// replaced, not followed; a save that fails says so, leaves the old file
// whole and no temporary behind, and the next one works.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bike/riding_line.h"
#include "editor/editor_state.h"
#include "game/config.h"
#include "game/console.h"
#include "game/game.h"
#include "game/options.h"
#include "game/race.h"
#include "game/replay.h"
#include "game/riding_lines_file.h"
#include "tests/bike/robot_lines_fixture.h"
#include "tests/test_files.h"
#include "tests/track/track_fixture.h"
#include "track/terrain.h"

using namespace terrain_test;
using track_test::home_dir;

namespace {

const char* TRACK = "savetrack";
const char* OWN_TEXT = "the user's own file\n";
const char* OLD_TEXT = "old\n";

std::string outside() { return tmp_dir() + "/outside-profile"; }
std::string nowhere() { return tmp_dir() + "/nowhere"; }

enum planted_kind { LINK_OUT, DANGLING_LINK, FIFO, FOLDER };
const char* const KIND_NAMES[] = {"a link to a file outside", "a dangling link", "a FIFO", "a folder"};

void plant(const std::string& path, planted_kind kind) {
  switch (kind) {
    case LINK_OUT: ASSERT_EQ(symlink(outside().c_str(), path.c_str()), 0) << path; break;
    case DANGLING_LINK: ASSERT_EQ(symlink(nowhere().c_str(), path.c_str()), 0) << path; break;
    case FIFO: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path; break;
    case FOLDER:
      make_dirs(path);
      write_file(path + "/inside", "x");
      break;
  }
}

struct saver {
  const char* label;
  std::vector<std::string> targets;   // relative to the home folder
  std::vector<std::string> prefixes;  // what each target begins with once saved
  // Where a temporary of the target's would go by its name alone.
  std::vector<std::string> temporary_names;
  const char* failure;  // what the player is told when the save fails, or the log alone (below)
  std::function<int()> save;
  bool replaces_at_start;  // a recording: the file is new from its first byte
};

std::string parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

class Saves : public ::testing::Test {
 protected:
  terrain* field = nullptr;
  series_event event = {};
  points_series series = {};
  char standings_name[64] = "@savetrack/cup.series_standings";
  std::vector<saver> savers;

  void SetUp() override {
    track_test::use_found_track(TRACK);
    track_test::fresh_objects();
    track_test::make_line_course();
    robot_test::table(1, 1);
    robot_test::straight(robot_test::slot(0, 0), 1, 2, 3);
    learn_lines = 1;
    field = make_field(6, 1.0f, [](int i, int j) { return (float)(i + 2 * j); });
    field->tile_map = (uint8_t*)mem_alloc((size_t)1 << 12);
    memset(field->tile_map, 0, (size_t)1 << 12);
    series.standings_file = standings_name;
    series.event_count = series.events_completed = series.robot_count = 1;
    series.events = &event;
    event.results[0] = 1;
    write_file(outside(), OWN_TEXT);
    msg_log_clear();

    const std::string t = std::string(TRACK) + "/";
    savers = {
        {"config", {"config"}, {"xres="}, {"config.tmp"}, "Can't write \"config\"", config_save, false},
        {"riding lines",
         {t + "lines_novice"},
         {"ct03 2\n"},
         {t + "lines_novice.tmp"},
         "Can't write 'lines_novice'",
         [] { return riding_lines_save("lines_novice"); },
         false},
        {"results",
         {"results.txt"},
         {"Time="},
         {"results.txt.tmp"},
         "Can't write \"results.txt\"",
         [] { return race_write_results("@results.txt"); },
         false},
        {"standings",
         {t + "cup.series_standings"},
         {"2 1 \n"},
         {t + "cup.series_standings.tmp"},
         "Can't write \"savetrack/cup.series_standings\"",
         [this] { return race_write_standings(&series); },
         false},
        {"edinfo", {t + "edinfo"}, {""}, {t + "edinfo.tmp"}, "Can't write 'edinfo'", save_edinfo, false},
        {"scene export",
         {t + "track.pov"},
         {"#declare billboards = union {\n"},
         {t + "track.pov.tmp"},
         "Can't write 'track.pov'",
         export_scene,
         false},
        {"billboards", {t + "billboards"}, {""}, {t + "billboards.tmp"}, "Can't write 'billboards'",
         track_save_billboards, false},
        {"statues", {t + "statues"}, {""}, {t + "statues.tmp"}, "Can't write 'statues'", track_save_statues, false},
        {"timing gates",
         {t + "timing_gates"},
         {""},
         {t + "timing_gates.tmp"},
         "Can't write 'timing_gates'",
         track_save_timing_gates,
         false},
        {"terrain",
         {t + "terrain.hf", t + "terrain.png", t + "shading.ppm", t + "shadingx2.ppm", t + "tilemap"},
         {"6 1.000000 ", "\x89PNG", "P6\n129 129\n255\n", "P6\n129 129\n255\n", std::string(16, '\0')},
         {t + "terrain.hf.tmp", t + "terrain.hf.bridge.tmp", t + "terrain.png.tmp", t + "shading.ppm.tmp",
          t + "shadingx2.ppm.tmp", t + "tilemap.tmp"},
         "Can't write 'terrain.hf'",
         [this] { return terrain_save(field); },
         false},
        {"fastest lap",
         {t + "fastlap.kvdemo"},
         {"KV05 last"},
         {t + "fastlap.kvdemo.tmp"},
         "Can't write \"savetrack/fastlap.kvdemo\"",
         replay_keep_last_lap,
         false},
        {"track info",
         {std::string(TRACK) + ".trackinfo"},
         {"dir=savetrack\n"},
         {std::string(TRACK) + ".trackinfo.tmp"},
         "Can't write savetrack.trackinfo",
         [] {
           const told_since told;
           snprintf(console.input.text, CONSOLE_LINE_CHARS, "%s", "/savetrackinfo");
           console_run_line();
           return told.shown("Track info saved to savetrack.trackinfo") ? 1 : 0;
         },
         false},
        {"lap recording",
         {t + "lastlap.kvdemo"},
         {"KV05 0 "},
         {},
         nullptr,
         [] {
           const int was = time_trial_mode;
           time_trial_mode = 1;
           int ok = replay_start_recording();
           replay_finish_recording();
           time_trial_mode = was;
           return ok;
         },
         true},
    };
  }

  void TearDown() override {
    delete_terrain(field);
    console_reset();
    robot_lines_free();
    learn_lines = 0;
    track_free_objects();
    track_free_course();
    std::error_code ec;
    std::filesystem::remove_all(home_dir(), ec);
    unlink(outside().c_str());
    unlink(nowhere().c_str());
  }

  // A home folder of the track's last lap and every target as a file of
  // the old text.
  void prepare(const saver& s) {
    std::error_code ec;
    std::filesystem::remove_all(home_dir(), ec);
    write_file(home_dir() + TRACK + "/lastlap.kvdemo", "KV05 last lap\n");
    for (const std::string& target : s.targets) write_file(home_dir() + target, OLD_TEXT);
  }

  std::set<std::string> names_beside(const saver& s) {
    std::set<std::string> all;
    for (const std::string& target : s.targets)
      for (const std::string& n : names_in(parent(home_dir() + target))) all.insert(parent(target) + "|" + n);
    return all;
  }

  // The targets hold the new files, regular ones; nothing outside the
  // folder was written or made.
  void expect_saved(const saver& s, const std::string& when) {
    for (size_t k = 0; k < s.targets.size(); k++) {
      const std::string path = home_dir() + s.targets[k];
      struct stat st;
      ASSERT_EQ(lstat(path.c_str(), &st), 0) << s.label << " " << when;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << s.label << " " << s.targets[k] << " " << when;
      const std::string text = read_file(path);
      EXPECT_NE(text, OLD_TEXT) << s.label << " " << s.targets[k] << " " << when;
      EXPECT_EQ(text.compare(0, s.prefixes[k].size(), s.prefixes[k]), 0) << s.label << " " << s.targets[k] << " "
                                                                         << when;
    }
    EXPECT_EQ(read_file(outside()), OWN_TEXT) << s.label << " " << when;
    struct stat st;
    EXPECT_NE(lstat(nowhere().c_str(), &st), 0) << s.label << " " << when;
  }
};

}  // namespace

TEST_F(Saves, AnythingAtATemporaryNameIsAvoidedAndNeverBlocks) {
  for (int kind = LINK_OUT; kind <= FOLDER; kind++) {
    for (const saver& s : savers) {
      if (s.temporary_names.empty()) continue;
      const std::string when = std::string("with ") + KIND_NAMES[kind] + " at the temporary name";
      prepare(s);
      for (const std::string& name : s.temporary_names) plant(home_dir() + name, (planted_kind)kind);
      const std::set<std::string> before = names_beside(s);
      EXPECT_EQ(s.save(), 1) << s.label << " " << when;
      expect_saved(s, when);
      EXPECT_EQ(names_beside(s), before) << s.label << " " << when << ": no temporary stays";
      EXPECT_EQ(s.save(), 1) << s.label << " " << when << ", saved again";
      expect_saved(s, when + ", saved again");
      EXPECT_EQ(names_beside(s), before) << s.label << " " << when << ", saved again";
    }
  }
}

// The save replaces the link itself; the file it pointed at stays as it was.
TEST_F(Saves, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  for (const saver& s : savers) {
    prepare(s);
    for (const std::string& target : s.targets) {
      unlink((home_dir() + target).c_str());
      plant(home_dir() + target, LINK_OUT);
    }
    const std::set<std::string> before = names_beside(s);
    EXPECT_EQ(s.save(), 1) << s.label;
    expect_saved(s, "over a link");
    EXPECT_EQ(names_beside(s), before) << s.label;
  }
}

// A full disk: every write fails. The save says so as the player knows the
// file, the old file stays whole, no temporary is left, and the next save
// works.
TEST_F(Saves, AFailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
  for (const saver& s : savers) {
    if (s.replaces_at_start) continue;
    // A save of no bytes (no ramps, no billboards) cannot fail for room.
    prepare(s);
    ASSERT_EQ(s.save(), 1) << s.label;
    std::string bytes;
    for (const std::string& target : s.targets) bytes += read_file(home_dir() + target);
    if (bytes.empty()) continue;
    prepare(s);
    const std::set<std::string> before = names_beside(s);
    const told_since told;
    int saved;
    {
      const file_size_cap full_disk(0);
      saved = s.save();
    }
    EXPECT_EQ(saved, 0) << s.label;
    // The scene export and the track info tell a failure in the log alone
    // (which the full disk keeps from growing here): their only messages
    // on screen are of success.
    const bool log_only = std::string(s.label) == "scene export" || std::string(s.label) == "track info";
    if (log_only) {
      EXPECT_FALSE(told.shown(s.failure)) << s.label << ": " << s.failure;
    } else {
      EXPECT_TRUE(told.shown(s.failure)) << s.label << ": " << s.failure;
    }
    EXPECT_FALSE(told.shown("\"@")) << s.label << ": a data index name on screen";
    for (const std::string& target : s.targets) EXPECT_EQ(read_file(home_dir() + target), OLD_TEXT) << s.label;
    EXPECT_EQ(names_beside(s), before) << s.label;
    EXPECT_EQ(s.save(), 1) << s.label;
    expect_saved(s, "after a failed save");
  }
}

// A save killed before its rename leaves its temporary behind. The next save
// into that folder removes the game's own temporaries from before this
// process began, whichever target they were for; one made since (another
// instance saving now) and every other name stay.
TEST_F(Saves, StaleTemporariesOfAKilledSaveAreRemovedAtTheNextSave) {
  for (const saver& s : savers) {
    prepare(s);
    const std::string folder = parent(home_dir() + s.targets[0]) + "/";
    const std::string base = s.targets[0].substr(s.targets[0].rfind('/') + 1);
    const std::vector<std::string> stale = {base + ".AbC123.tmp", "other.zz9QQ0.tmp"};
    const std::vector<std::string> kept = {"left.tmp", base + ".AbC12.tmp", base + ".AbC-23.tmp",
                                           "notes.AbC123.txt", base + ".XyZ789.tmp"};
    for (const std::string& n : stale) write_file(folder + n, "left by a kill\n");
    for (const std::string& n : kept) write_file(folder + n, "not ours to remove\n");
    // An hour old, but for the last, made while this process runs.
    const struct timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    for (const std::string& n : stale) utimensat(AT_FDCWD, (folder + n).c_str(), hour_ago, 0);
    for (size_t k = 0; k + 1 < kept.size(); k++) utimensat(AT_FDCWD, (folder + kept[k]).c_str(), hour_ago, 0);
    EXPECT_EQ(s.save(), 1) << s.label;
    expect_saved(s, "beside stale temporaries");
    for (const std::string& n : stale) EXPECT_FALSE(std::filesystem::exists(folder + n)) << s.label << " " << n;
    for (const std::string& n : kept) EXPECT_EQ(read_file(folder + n), "not ours to remove\n") << s.label << " " << n;
  }
}

// A folder at a target: the save fails at its open, before anything is
// written or renamed, and the folder stays as it was.
TEST_F(Saves, AFolderAtTheTargetFailsTheSaveAndStays) {
  for (const saver& s : savers) {
    prepare(s);
    const std::string blocked = home_dir() + s.targets.back();
    unlink(blocked.c_str());
    plant(blocked, FOLDER);
    const std::set<std::string> before = names_beside(s);
    EXPECT_EQ(s.save(), 0) << s.label;
    EXPECT_EQ(read_file(blocked + "/inside"), "x") << s.label;
    for (size_t k = 0; k + 1 < s.targets.size(); k++)
      EXPECT_EQ(read_file(home_dir() + s.targets[k]), OLD_TEXT) << s.label << ": " << s.targets[k] << " replaced";
    EXPECT_EQ(names_beside(s), before) << s.label;
  }
}
