// The command line read in-process, each case in a child so the globals
// start from their defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "game/cameras.h"
#include "game/config.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/net.h"
#include "game/options.h"
#include "track/track.h"

// Children re-run the program, so state set once per process (the log
// choice, the options text, the options) starts fresh even when the whole
// suite runs in one process.
static void fresh_children() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

namespace {

// The options keep pointers into the arguments, which live as long as the
// process, as a real argument vector does.
int read_args(const std::vector<std::string>& args) {
  // Never destroyed, so the arguments stay reachable up to the exit.
  static auto* kept = new std::vector<std::vector<char*>>;
  kept->emplace_back();
  std::vector<char*>& argv = kept->back();
  argv.push_back(strdup("gravelrun"));
  for (auto& a : args) argv.push_back(strdup(a.c_str()));
  argv.push_back(nullptr);
  return game_read_command_line((int)args.size() + 1, argv.data());
}

}  // namespace

#define EXPECT_IN_CHILD(body) EXPECT_EXIT({ body; exit(::testing::Test::HasFailure() ? 1 : 0); }, ::testing::ExitedWithCode(0), "")

TEST(CommandLine, MatchOption) {
  std::vector<std::string> args = {"--lock-fps=30", "--lock-fps", "60", "--", "--lock-fps"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  option_cursor c = {(int)argv.size(), argv.data(), 0};
  const char* v = nullptr;
  EXPECT_EQ(game_match_option(&c, "--lock", &v), 0);
  EXPECT_EQ(game_match_option(&c, "--lock-fps", &v), 1);
  EXPECT_STREQ(v, "30");
  EXPECT_EQ(game_match_option(&c, "--lock", nullptr), 0);
  EXPECT_EQ(game_match_option(&c, "--lock-fps", &v), 1);
  EXPECT_STREQ(v, "60");
  EXPECT_EQ(game_match_option(&c, "--lock-fps", &v), 0);  // "--" ends the options
  EXPECT_EQ(c.ended, 1);
  EXPECT_EQ(c.left, 1);
  EXPECT_EQ(game_match_option(&c, "--lock-fps", &v), 0);
  // An option standing last has no value.
  std::vector<std::string> last = {"--track"};
  char* lastv[] = {&last[0][0]};
  option_cursor d = {1, lastv, 0};
  v = "unchanged";
  EXPECT_EQ(game_match_option(&d, "--track", &v), 1);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(d.left, 0);
}

TEST(CommandLine, Effects) {
  fresh_children();
  EXPECT_IN_CHILD({
    EXPECT_EQ(read_args({"--texture-detail=9"}), -1);
    EXPECT_EQ(texture_detail_drop, 4);
    EXPECT_EQ(ground_texture_drop, 4);
  });
  EXPECT_IN_CHILD({
    EXPECT_EQ(read_args({"--texture-detail", "2", "--ground-texture-detail=-3"}), -1);
    EXPECT_EQ(texture_detail_drop, 2);
    EXPECT_EQ(ground_texture_drop, 0);
  });
  EXPECT_IN_CHILD({
    EXPECT_EQ(read_args({"--fugly", "--learn", "--nolearn", "--super-debug", "--warp", "--editor", "--hidden-hud",
                         "--hidden-pause", "--record-video", "--glfinish", "--print-orientation", "--accurate-skip"}),
              -1);
    EXPECT_EQ(fugly_mode, 1);
    EXPECT_EQ(learn_lines, 0);
    EXPECT_EQ(debug_level, 2);
    EXPECT_EQ(warp_mode, 1);
    EXPECT_EQ(editor_enabled, 1);
    EXPECT_EQ(show_hud, 0);
    EXPECT_EQ(show_paused, 0);
    EXPECT_EQ(record_video, 1);
    EXPECT_EQ(glfinish_each_frame, 1);
    EXPECT_EQ(print_orientation, 1);
    EXPECT_EQ(accurate_skip, 1);
  });
  EXPECT_IN_CHILD({
    EXPECT_EQ(read_args({"--roostfrequency", "5000", "--erode=2.5", "--lod-scale=0", "--lod-bias", "-3.5",
                         "--fake-lag", "250", "--fake-loss=150", "--detail=0.5", "--max-detail-distance", "9"}),
              -1);
    EXPECT_EQ(roost_frequency, 1000);
    EXPECT_FLOAT_EQ(roost_erode, 1.0f);
    EXPECT_FLOAT_EQ(model_lod_scale, 0.000001f);
    EXPECT_FLOAT_EQ(model_lod_bias, -3.5f);
    EXPECT_DOUBLE_EQ(fake_lag, 0.25);
    EXPECT_EQ(fake_loss, 100);
    EXPECT_FLOAT_EQ(ground_lod_factor, 0.5f);
  });
  EXPECT_IN_CHILD({
    EXPECT_EQ(read_args({"--connect", "gravelrun:host.example:19801", "--password=pw", "--track", "flats"}), -1);
    EXPECT_STREQ(connect_address, "host.example:19801");
    EXPECT_STREQ(net_password, "pw");
    EXPECT_STREQ(current_track, "flats");
  });
  EXPECT_IN_CHILD({
    EXPECT_EQ(read_args({"--connect=host"}), -1);
    EXPECT_STREQ(connect_address, "host");
  });
  EXPECT_IN_CHILD({
    EXPECT_EQ(read_args({"--width", "abc", "--height=600", "--depth", "32", "--draw-fps", "1", "--rotate-lineup", "x"}), -1);
    EXPECT_EQ(settings.xres, 640);
    EXPECT_EQ(settings.yres, 600);
    EXPECT_EQ(window_depth, 32);
    EXPECT_EQ(read_args({"--depth=768"}), -1);
    EXPECT_EQ(window_depth, 255);
    EXPECT_EQ(settings.draw_fps, 1);
    EXPECT_EQ(rotate_lineup, 0);
  });
  EXPECT_IN_CHILD({
    EXPECT_EQ(read_args({"--chase-center", "1.5,-2,3"}), -1);
    EXPECT_FLOAT_EQ(chase_center[0], 1.5f);
    EXPECT_FLOAT_EQ(chase_center[1], -2.0f);
    EXPECT_FLOAT_EQ(chase_center[2], 3.0f);
  });
  // --lock-fps is held to a sane range: no minute-long sleeps, no
  // thousands of ticks in one frame.
  EXPECT_IN_CHILD({
    EXPECT_EQ(read_args({"--lock-fps", "0.0001"}), -1);
    EXPECT_DOUBLE_EQ(lock_fps, 1.0);
    EXPECT_EQ(read_args({"--lock-fps=1e9"}), -1);
    EXPECT_DOUBLE_EQ(lock_fps, 1000.0);
    EXPECT_EQ(read_args({"--lock-fps=30"}), -1);
    EXPECT_DOUBLE_EQ(lock_fps, 30.0);
  });
}

TEST(CommandLine, PositionalArguments) {
  fresh_children();
  EXPECT_IN_CHILD({
    EXPECT_EQ(read_args({"--nosound", "--", "-x.kvdemo"}), -1);
    EXPECT_EQ(no_sound, 1);
    EXPECT_STREQ(replay_path, "-x.kvdemo");
  });
  EXPECT_IN_CHILD({
    EXPECT_EQ(read_args({"race.kvdemo", "--debug"}), -1);
    EXPECT_STREQ(replay_path, "race.kvdemo");
    EXPECT_EQ(debug_level, 1);
  });
  EXPECT_IN_CHILD({ EXPECT_EQ(read_args({"--"}), -1); });
}
