// The console: commands as a table of typed lines, history and scrolling,
// the chat spam guard, and, with the starter track and a race server, the
// track info file against openssl, and a server connected by name from the
// Multiplayer page hearing chat as reliable messages.
#include <gtest/gtest.h>
#include <ode/ode.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/shapes.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/cameras.h"
#include "game/console.h"
#include "game/esound.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/hud.h"
#include "game/menu.h"
#include "game/menu_pages.h"
#include "game/net.h"
#include "game/net_protocol.h"
#include "game/net_state.h"
#include "game/options.h"
#include "game/race.h"
#include "game/replay.h"
#include "game/settings.h"
#include "tests/game/game_test_world.h"
#include "tests/game/race_server.h"
#include "tests/track/track_fixture.h"
#include "tests/test_files.h"
#include "track/track.h"

namespace {

const int UP = 0x1148, DOWN = 0x1150, ENTER = 0x101C, PGUP = 0x1149, PGDN = 0x1151;

std::string last_message() {
  int i = (msg_log.next + MSG_LOG_LINES - 1) % MSG_LOG_LINES;
  return msg_log.lines[i];
}

void type(const char* text) {
  for (const char* p = text; *p; p++) console_input((unsigned char)*p);
}

class Console : public ::testing::Test {
 protected:
  menu_key_codes saved_keys;
  ui_key_codes saved_ui;
  settings_record saved_settings;
  widget_slider saved_fov;
  double saved_clock;
  int saved_viewed, saved_stats, saved_reload, saved_histogram[FRAME_HISTOGRAM_BUCKETS];
  void SetUp() override {
    saved_keys = menu_keys;
    saved_ui = ui_keys;
    saved_settings = settings;
    saved_fov = graphics_settings.fov;
    saved_clock = game_clock;
    saved_viewed = viewed_rider;
    saved_stats = render_stats_visible;
    saved_reload = force_track_reload;
    memcpy(saved_histogram, frame_time_histogram, sizeof saved_histogram);
    menu_keys = menu_key_codes{UP, DOWN, 0, 0, ENTER, 0, 0, 0, 0, 0, PGUP, PGDN};
    menu_bind_widget_keys();
    console_reset();
    msg_log_clear();
    viewed_rider = NO_SLOT;
  }
  void TearDown() override {
    menu_keys = saved_keys;
    ui_keys = saved_ui;
    settings = saved_settings;
    graphics_settings.fov = saved_fov;
    game_clock = saved_clock;
    viewed_rider = saved_viewed;
    render_stats_visible = saved_stats;
    force_track_reload = saved_reload;
    memcpy(frame_time_histogram, saved_histogram, sizeof saved_histogram);
    console_reset();
    msg_log_clear();
  }
};

}  // namespace

// Each line typed and entered: the message it gives and whether it entered
// the history (a line that did nothing stays in the input line).
TEST_F(Console, CommandTable) {
  settings.billboard_optimize_lookahead = 8;
  settings.spy = 0;
  render_stats_max[0] = 99;
  memset(frame_time_histogram, 0, sizeof frame_time_histogram);
  frame_time_histogram[0] = 3;
  frame_time_histogram[7] = 1;
  const char* saved_track = current_track;
  current_track = nullptr;
  struct row {
    const char* line;
    const char* message;  // "" for none
    bool entered;
  } rows[] = {
      {"/renderstats", "", true},
      {"/renderstatsx", "", false},  // exact commands match the whole text
      {"/togglespy", "Spy mode ON", true},
      {"\\togglespy", "Spy mode OFF", true},
      {"/bbopt 12", "Billboard optimization window is now 12", true},
      {"/bbopt", "Billboard optimization window is now 12", true},
      {"/bboptimize 5", "Billboard optimization window is now 12", true},  // a prefix match reads no number
      {"/fov 200", "fov set", true},
      {"/fov wide", "Usage: fov <degrees>", true},
      {"/fov nan", "Usage: fov <degrees>", true},
      {"/fpshist", "128=3 64=0 32=0 16=0 8=0 4=0 2=0 1=1 ", true},
      {"/forcereload", "Track will be reloaded on next restart", true},
      {"/namedemo mine", "Not currently recording a demo", true},
      {"/camangle 10 20", "", false},  // no bike viewed
      {"/pipe 5 1 -1 0 15", "", false},
      {"/savetrackinfo", "", true},  // no track: nothing written, still entered
      {"/nosuchcommand", "", false},
      {"/", "", false},
  };
  for (const row& r : rows) {
    msg_log_clear();
    console_reset();
    type(r.line);
    console_input(ENTER);
    std::string got = msg_log.next > 0 ? last_message() : "";
    if (!got.empty() && got.back() == '\n') got.pop_back();
    EXPECT_EQ(r.message, got) << r.line;
    EXPECT_EQ(r.entered, console.history_count == 2) << r.line;
    EXPECT_STREQ(r.entered ? "" : r.line, console.input.text) << r.line;
    if (r.entered) {
      EXPECT_STREQ(r.line, console.history[1]) << r.line;
    }
  }
  current_track = saved_track;
  EXPECT_EQ(1, render_stats_visible);
  EXPECT_EQ(0, render_stats_max[0]);
  EXPECT_EQ(170, graphics_settings.fov.value);
  EXPECT_EQ(12, settings.billboard_optimize_lookahead);
  EXPECT_EQ(0, settings.spy);
  EXPECT_EQ(1, force_track_reload);
  for (int k = 0; k < FRAME_HISTOGRAM_BUCKETS; k++) EXPECT_EQ(0, frame_time_histogram[k]);
}

TEST_F(Console, HistoryScrollAndTheLogRing) {
  // 101 commands: the history keeps 100 lines, the oldest falls off.
  for (int i = 0; i < 101; i++) {
    char line[32];
    snprintf(line, sizeof line, "/bbopt %d", i);
    type(line);
    console_input(ENTER);
  }
  EXPECT_EQ(100, console.history_count);
  EXPECT_STREQ("/bbopt 100", console.history[1]);
  EXPECT_STREQ("/bbopt 2", console.history[99]);
  // Up recalls older lines, stopping at the oldest; Down comes back to the
  // line being edited, which was kept.
  type("half");
  console_input(UP);
  EXPECT_STREQ("/bbopt 100", console.input.text);
  EXPECT_EQ((int)strlen("/bbopt 100"), console.input.caret);
  for (int i = 0; i < 120; i++) console_input(UP);
  EXPECT_STREQ("/bbopt 2", console.input.text);
  for (int i = 0; i < 120; i++) console_input(DOWN);
  EXPECT_STREQ("half", console.input.text);

  for (int i = 0; i < 951; i++) console_input(PGUP);
  EXPECT_EQ(950, console.scroll);
  console_input(PGDN);
  EXPECT_EQ(949, console.scroll);
  for (int i = 0; i < 1000; i++) console_input(PGDN);
  EXPECT_EQ(0, console.scroll);
  // The page's rows from the ring, floored when the index goes below 0.
  struct ring_case {
    int write, row, scroll, line;
  } cases[] = {{100, 49, 0, 99}, {100, 0, 0, 50}, {10, 0, 0, 960}, {0, 0, 950, 0}, {3, 49, 950, 52}};
  for (const ring_case& c : cases)
    EXPECT_EQ(c.line, console_log_line(c.write, c.row, c.scroll)) << c.write << " " << c.row << " " << c.scroll;
}

TEST_F(Console, ChatSpamGuardOffline) {
  ASSERT_LT(net_socket, 0);
  // Within the first 2 s the very first line counts as spam.
  game_clock = 2.0;
  type("hi");
  console_input(ENTER);
  EXPECT_EQ("No one likes a spammer", last_message());
  EXPECT_STREQ("hi", console.input.text);
  EXPECT_EQ(1, console.history_count);
  game_clock = 10.0;
  console_input(ENTER);
  EXPECT_EQ("Not connected to server", last_message());
  EXPECT_STREQ("", console.input.text);
  EXPECT_EQ(2, console.history_count);
  // The refused attempt started the interval all the same.
  game_clock = 11.5;
  type("again");
  console_input(ENTER);
  EXPECT_EQ("No one likes a spammer", last_message());
  game_clock = 12.01;
  console_input(ENTER);
  EXPECT_EQ("Not connected to server", last_message());
}

namespace {

// The starter track loaded through a real race, as the game runs it.
int start_race_on_starter_track() {
  if (!open_starter_game()) return 0;
  int lineup[160] = {};
  lineup[0] = LINEUP_LOCAL;
  return race_start(lineup, 0, 0, 0, 2, 1);
}

void run(const char* line) {
  snprintf(console.input.text, CONSOLE_LINE_CHARS, "%s", line);
  console_input(ENTER);
}

int track_and_chat_child() {
  use_own_home("console");
  if (!start_race_on_starter_track()) return 2;
  menu_keys = menu_key_codes{UP, DOWN, 0, 0, ENTER, 0, 0, 0, 0, 0, PGUP, PGDN};
  console_reset();

  // The track info file, its digest from openssl.
  run("/savetrackinfo");
  const char* x = getenv("XDG_DATA_HOME");
  std::string text = read_file(std::string(x ? x : "") + "/Gravelrun/rabbithill.trackinfo");
  char expected[256];
  snprintf(expected, sizeof expected, "dir=rabbithill\nlongname=%s\nfirstlap=%d\nnormallap=%d\nhash=",
           current_track_long_name, first_lap_count, normal_lap_count);
  if (text.compare(0, strlen(expected), expected) != 0) {
    fprintf(stderr, "trackinfo:\n%s\n", text.c_str());
    return 3;
  }
  std::string digest =
      track_test::openssl_rmd160(track_test::digested_bytes(std::string(GRAVELRUN_GAME_DIR) + "/rabbithill"));
  if (text.substr(strlen(expected)) != digest + "\n") {
    fprintf(stderr, "hash %s, openssl %s\n", text.c_str() + strlen(expected), digest.c_str());
    return 4;
  }
  if (strstr(last_message().c_str(), "Track info saved to rabbithill.trackinfo") == nullptr) return 5;

  // The viewed rider has a bike now: camangle and pipe take effect.
  run("/camangle 90 -45");
  if (last_message() != "Camera aimed" || fabsf(free_camera_yaw - 1.5707964f) > 1e-5f ||
      fabsf(free_camera_pitch + 0.7853982f) > 1e-5f)
    return 6;
  run("/camangle 90");
  if (last_message() != "Usage: camangle <yaw> <pitch>") return 7;
  // Extreme values are taken as typed, the delays held inside the ring;
  // a nan keeps the default of the bike's own class.
  run("/pipe 1e30 nan -50 -3 99");
  if (last_message() != "Pipe updated") return 8;
  const engine_sound_params& p = engine_sounds[viewed_rider].params;
  for (int i = 0; i < 16; i++)
    if (p.tap_offsets[i] != 1 || p.tap_gains[i] != -50.0f / 16) return 9;
  run("/pipe 3 nan -0.5");
  const int four_stroke = strcmp(bike_class_name(rider_bikes[viewed_rider]), "250f") == 0;
  engine_sound_params want = p;
  esound_set_pipe_taps(&want, 3, four_stroke ? 0.918f : 0.3f, -0.5f, 0, 15);
  if (memcmp(want.tap_offsets, p.tap_offsets, sizeof want.tap_offsets) != 0) return 18;

  // Naming the demo being recorded: one new file of the demos folder.
  int lineup[160] = {};
  lineup[0] = LINEUP_LOCAL;
  if (!race_start(lineup, 0, 1, 0, 2, 1) || !replay_recording()) return 14;
  mkdir((std::string(x ? x : "") + "/Gravelrun/demos").c_str(), 0755);
  FILE* taken = fopen((std::string(x ? x : "") + "/Gravelrun/demos/taken.kvdemo").c_str(), "wb");
  if (!taken) return 15;
  fclose(taken);
  // Every name is taken as typed; the rename at the recording's end refuses
  // a path out of the demos folder and a name in use, and the log says why.
  struct name_case {
    const char* line;
    const char* saved;
    const char* logged;
  } names[] = {{"/namedemo ../../config", "../../config.kvdemo", "is not a name in the demos folder"},
               {"/namedemo a/b", "a/b.kvdemo", "is not a name in the demos folder"},
               {"/namedemo c:x", "c:x.kvdemo", "is not a name in the demos folder"},
               {"/namedemo taken", "taken.kvdemo", "the name may be taken"},
               {"/namedemo   fresh.kvdemo trailing", "fresh.kvdemo", nullptr}};
  for (const name_case& n : names) {
    replay_save_name[0] = 0;
    run(n.line);
    if (last_message() != "Demo name updated" || strcmp(replay_save_name, n.saved) != 0) {
      fprintf(stderr, "%s: %s, %s\n", n.line, last_message().c_str(), replay_save_name);
      return 16;
    }
  }
  for (const name_case& n : names) {
    if (!n.logged) continue;
    snprintf(replay_save_name, sizeof replay_save_name, "%s", n.saved);
    const std::string mark = log_file_mark();
    replay_finish_recording();
    if (log_file_after(mark).find(n.logged) == std::string::npos || replay_save_name[0]) {
      fprintf(stderr, "%s: %s\n", n.line, log_file_after(mark).c_str());
      return 17;
    }
  }
  // The older demo is whole and this one kept its default name.
  struct stat st;
  const std::string demos = std::string(x ? x : "") + "/Gravelrun/demos/";
  if (stat((demos + "taken.kvdemo").c_str(), &st) != 0 || st.st_size != 0 ||
      stat((demos + "default.kvdemo").c_str(), &st) != 0 || st.st_size == 0 ||
      stat((std::string(x ? x : "") + "/config.kvdemo").c_str(), &st) == 0)
    return 20;

  // Chat to the test race server arrives as one reliable chat message.
  race_server rs;
  rs_config config;
  memcpy(config.digest, track_digest, 20);
  if (!rs_start(&rs, config)) return 10;
  // Connected by name from the Multiplayer page.
  char address[64];
  snprintf(address, sizeof address, "localhost:%d", rs.port);
  ui_entry_set_text(&multiplayer_settings.server_name, address);
  menu_bind_widget_keys();
  menu_open_page(MENU_MULTIPLAYER_PAGE);
  menu_key(DOWN);
  menu_key(ENTER);
  if (menu_current_page != MENU_NO_PAGE || !connect_address || strcmp(connect_address, address) != 0) return 19;
  game_clock = 100.0;
  auto pump = [&](int ticks) {
    for (int i = 0; i < ticks; i++) {
      game_clock += TICK_SECONDS;
      net_tick();
      if (server_tick_estimate > 0) current_tick++;
      rs_poll(&rs);
    }
  };
  for (int i = 0; i < 128 * 8 && net_state != CLIENT_RACING; i++) pump(1);
  if (net_state != CLIENT_RACING) return 11;
  run("hello riders");
  run("too soon");  // spam: stays
  if (last_message() != "No one likes a spammer") return 12;
  pump(3 * 128);
  console.input.text[0] = 0;
  run("");  // an empty line is chat too
  pump(3 * 128);
  rs_client* c = &rs.clients[0];
  std::vector<std::string> chats;
  for (auto& m : c->applied)
    if (m.first == MSG_CHAT) chats.push_back(std::string(m.second.begin(), m.second.end()));
  if (chats.size() != 2 || chats[0] != "hello riders" || chats[1] != "") {
    fprintf(stderr, "chats: %zu\n", chats.size());
    return 13;
  }
  net_leave();
  return 0;
}

}  // namespace

TEST(ConsoleGame, TrackInfoDigestAndChatToTheServer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(track_and_chat_child()), ::testing::ExitedWithCode(0), "");
}
