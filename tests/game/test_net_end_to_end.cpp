// Two game processes online through the test race server's relay, drawn
// offscreen, on loopback only, bounded in time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ode/ode.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bike/physics_guard.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/race.h"
#include "tests/game/game_test_world.h"
#include "tests/game/race_server.h"
#include "track/track.h"
#include "tests/test_files.h"

extern char** environ;

namespace {

std::string tmp() {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  return t ? t : "/tmp";
}

// The starter track's digest, as the server must announce it.
bool starter_digest(unsigned char out[20]) {
  // The spawned games get the same KV_HOME, so the digest worked out here comes from the same data
  // directory that they load.
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  if (!vfs_find_game_data()) return false;
  if (track_count == 0) game_find_tracks();  // once per process, as start-up does
  selected_track = -1;
  for (int i = 0; i < track_count; i++)
    if (strcmp(track_folders[i], "rabbithill") == 0) selected_track = i;
  if (selected_track < 0) return false;
  physics_open_library();
  physics_world = dWorldCreate();
  contact_group = dJointGroupCreate(0);
  // Of the 160 slots only slot 0 is filled, by a local rider; the zeroed rest stay as they are.
  int lineup[160] = {};
  lineup[0] = LINEUP_LOCAL;
  if (!race_start(lineup, 0, 0, 0, 2, 1)) return false;
  memcpy(out, track_digest, 20);
  return true;
}

pid_t spawn_game(const std::string& home, int port) {
  mkdir(home.c_str(), 0755);
  // The environment is built from nothing, with a home of its own for each game, so that the two
  // don't write over each other's log. The test later reads lastlog.txt below this XDG_DATA_HOME.
  std::vector<std::string> env = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/xdg", "KV_HOME=" GRAVELRUN_GAME_DIR,
                                  "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "CI=true"};
  for (char** e = environ; *e; e++) {
    std::string v = *e;
    if (v.rfind("PATH=", 0) == 0 || v.rfind("LD_", 0) == 0 || v.rfind("ASAN_", 0) == 0 || v.rfind("LSAN_", 0) == 0)
      env.push_back(v);
  }
  std::string address = "127.0.0.1:" + std::to_string(port);
  std::vector<std::string> args = {GRAVELRUN_EXE, "--connect", address, "--nosound"};
  // These hold pointers into the strings of args and env, so neither vector may change from here
  // until the spawn. posix_spawn needs both arrays closed by a null pointer.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (home + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (home + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn returns an error number on failure, so any nonzero result is turned into -1, which
  // end_game ignores.
  if (posix_spawn(&pid, GRAVELRUN_EXE, &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void end_game(pid_t pid) {
  // kill takes 0 as the caller's own process group and -1 as every process it may signal, so a
  // failed spawn must stop here.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
}

// Serves until the condition holds or the time is up, moving the server
// clock on with the wall clock.
template <typename F>
bool serve_until(race_server* rs, F done, double seconds) {
  using clock = std::chrono::steady_clock;
  auto start = clock::now(), last = start;
  while (clock::now() - start < std::chrono::duration<double>(seconds)) {
    rs_wait_poll(rs, 5);
    auto now = clock::now();
    // The server clock runs at 128 ticks a second. A 5 ms poll is 0.64 of a tick and would
    // truncate to 0, so last stays put until at least 4 ticks, 31.25 ms, have built up.
    int ticks = (int)(std::chrono::duration<double>(now - last).count() * 128);
    if (ticks >= 4) {
      rs_advance(rs, (uint32_t)ticks);
      last = now;
    }
    if (done()) return true;
  }
  return false;
}

bool both_racing(race_server* rs) {
  // The count is checked first, since the loop alone would pass for an empty list or for a single
  // racing client.
  if (rs->clients.size() != 2) return false;
  for (auto& c : rs->clients)
    if (c.stage != RS_RACING) return false;
  return true;
}

class NetEndToEnd : public ::testing::Test {
 protected:
  // gtest runs this even after a failed ASSERT, so the race that starter_digest began in this
  // process is ended either way.
  void TearDown() override { end_test_race(); }
};

TEST_F(NetEndToEnd, TwoGamesSeeEachOtherThroughTheRelay) {
  rs_config config;
  // The digest goes into the config before rs_start takes it.
  ASSERT_TRUE(starter_digest(config.digest));
  config.auto_relay = true;
  race_server rs;
  ASSERT_EQ(rs_start(&rs, config), 1);
  std::string homes[2] = {tmp() + "/game_a", tmp() + "/game_b"};
  pid_t a = spawn_game(homes[0], rs.port);
  pid_t b = spawn_game(homes[1], rs.port);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);

  bool racing = serve_until(&rs, [&] { return both_racing(&rs); }, 15);
  EXPECT_TRUE(racing);
  if (racing) {
    // A new race, so that each is described to the other before its start.
    rs_restart(&rs);
    uint32_t restart_tick = rs.tick;
    EXPECT_TRUE(serve_until(&rs, [&] { return both_racing(&rs); }, 8));
    // Counting starts again only once both race in the new session, so states from the first race
    // can't satisfy the check below.
    for (auto& c : rs.clients) c.states = 0;
    // Both ride: states keep coming, and each has taken the server's relayed
    // states (their clock rides on them) since the new race.
    bool riding = serve_until(&rs, [&] {
      // 64 ticks is half a second at 128 a second: a game must echo a server tick well past the
      // restart, not one it already knew from before.
      for (auto& c : rs.clients)
        if (c.states < 32 || c.state_server_tick <= restart_tick + 64) return false;
      return true;
    }, 8);
    EXPECT_TRUE(riding);
    std::string logs[2] = {read_file(homes[0] + "/xdg/Gravelrun/lastlog.txt"),
                           read_file(homes[1] + "/xdg/Gravelrun/lastlog.txt")};
    auto has = [](const std::string& log, const char* t) { return log.find(t) != std::string::npos; };
    const char* ack0 = "Sending bike acknowledgment 0";
    const char* ack1 = "Sending bike acknowledgment 1";
    // Which game gets slot 0 depends on which connects first, so either pairing will do, as long
    // as each acknowledges the other's slot.
    EXPECT_TRUE((has(logs[0], ack0) && has(logs[1], ack1)) || (has(logs[0], ack1) && has(logs[1], ack0)))
        << logs[0].substr(logs[0].size() > 2000 ? logs[0].size() - 2000 : 0);

    // Sent away, each says goodbye and the server lets it go.
    for (auto& c : std::vector<rs_client>(rs.clients)) rs_send_text(&rs, c.slot, "Server closing");
    EXPECT_TRUE(serve_until(&rs, [&] { return rs.clients.empty(); }, 5));
  }
  end_game(a);
  end_game(b);
  // The streamed violations[0] is evaluated only when the check fails, which is when the list has
  // an entry.
  EXPECT_TRUE(rs.violations.empty()) << rs.violations[0];
  rs_stop(&rs);
}

}  // namespace
