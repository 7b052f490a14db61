// The game's orderly end from outside: SIGTERM, SIGINT and SIGHUP take the close
// box's shut-down (the config and the learnt lines are written, the log is
// finished), a second signal ends the game at once, and an X server that
// goes away ends it in order too instead of leaving it running without a
// window.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/platform/xvfb.h"
#include "tests/test_files.h"

namespace {

// The folder of a game started under the name.
std::string game_dir(const std::string& name) {
  const char* tmp = getenv("GRAVELRUN_TEST_TMP");
  return std::string(tmp ? tmp : "/tmp") + "/" + name;
}

struct game_process {
  pid_t pid = -1;
  std::string dir, log;

  // The game on the starter track with the robot learning its lines, its
  // home and log in a folder of its own.
  // hang_up_ignored: started as under nohup; otherwise SIGHUP is in its
  // default state, whatever this process does with it.
  bool start(const std::string& name, const std::vector<std::string>& extra_env,
             const std::vector<std::string>& extra_args = {}, const std::string& config = "",
             bool hang_up_ignored = false) {
    dir = game_dir(name);
    log = dir + "/log.txt";
    if (system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/home' '" + dir + "/xdg/Gravelrun'").c_str()) != 0)
      return false;
    if (!config.empty()) {
      FILE* f = fopen((dir + "/xdg/Gravelrun/config").c_str(), "wb");
      if (!f) return false;
      const bool written = fwrite(config.data(), 1, config.size(), f) == config.size();
      if (fclose(f) != 0 || !written) return false;
    }
    std::vector<std::string> env = {std::string("KV_HOME=") + GRAVELRUN_GAME_DIR, "NORL_LOGFILE=" + log,
                                    "HOME=" + dir + "/home", "XDG_DATA_HOME=" + dir + "/xdg", "CI=true",
                                    "SDL_AUDIODRIVER=dummy"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> args = {GRAVELRUN_EXE, "--nosound", "--track", "rabbithill", "--learn"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    if (!hang_up_ignored) sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    // An ignored signal stays ignored across the exec.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    if (hang_up_ignored) sigaction(SIGHUP, &ignore, &before);
    int r = posix_spawn(&pid, GRAVELRUN_EXE, &fa, &attr, argv.data(), envp.data());
    if (hang_up_ignored) sigaction(SIGHUP, &before, nullptr);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return r == 0;
  }

  // Waits until the log holds the text; false when the game ended first or
  // a minute went by.
  bool wait_for(const char* text) {
    for (int i = 0; i < 6000; i++) {
      if (read_file(log).find(text) != std::string::npos) return true;
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      usleep(10000);
    }
    return false;
  }

  // Signals the game while it runs. Never kill() with the pid of a game that
  // has ended: -1 would signal every process the tests may signal.
  void send(int number) const {
    if (pid > 0) kill(pid, number);
  }

  // The exit status, or -1 when the game is still running after the time.
  int wait_end(double seconds) {
    for (int i = 0; i < (int)(seconds * 100); i++) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return status;
      }
      usleep(10000);
    }
    return -1;
  }

  ~game_process() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

const char* const RACE_RUNNING = "MB texture memory used\n";

// Waits up to a minute for the first block of the audio recording.
bool recording_begun(const std::string& path) {
  struct stat st = {};
  for (int i = 0; i < 6000; i++) {
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
    usleep(10000);
  }
  return false;
}

bool log_ends_in_order(const std::string& log) {
  const std::string done = "Window shutdown complete\n";
  return log.size() >= done.size() && log.compare(log.size() - done.size(), done.size(), done) == 0;
}

}  // namespace

TEST(GameEnd, SignalsTakeTheCloseBoxShutDown) {
  struct signal_case {
    int number;
    const char* logged;
  } cases[] = {{SIGTERM, "Caught signal 15 (SIGTERM): shutting down\n"},
               {SIGINT, "Caught signal 2 (SIGINT): shutting down\n"},
               {SIGHUP, "Caught signal 1 (SIGHUP): shutting down\n"}};
  for (const signal_case& c : cases) {
    SCOPED_TRACE(c.logged);
    game_process g;
    ASSERT_TRUE(g.start("signal-" + std::to_string(c.number), {"SDL_VIDEODRIVER=offscreen"}));
    ASSERT_TRUE(g.wait_for(RACE_RUNNING)) << read_file(g.log);
    usleep(300000);
    g.send(c.number);
    int status = g.wait_end(30);
    ASSERT_NE(status, -1) << "still running after the signal";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string log = read_file(g.log);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_TRUE(log_ends_in_order(log)) << log;
    // What shut-down saves is there: the config and the lines the robot learnt.
    EXPECT_NE(read_file(g.dir + "/xdg/Gravelrun/config").find("xres="), std::string::npos);
    EXPECT_FALSE(read_file(g.dir + "/xdg/Gravelrun/rabbithill/lines_novice").empty());
  }
}

// Started under nohup, the game keeps running through a hang-up, as the
// player asked, and still ends in order on SIGTERM.
TEST(GameEnd, UnderNohupAHangUpIsIgnored) {
  game_process g;
  ASSERT_TRUE(g.start("nohup", {"SDL_VIDEODRIVER=offscreen"}, {}, "", true));
  ASSERT_TRUE(g.wait_for(RACE_RUNNING)) << read_file(g.log);
  g.send(SIGHUP);
  ASSERT_EQ(g.wait_end(1), -1) << "ended by an ignored hang-up";
  g.send(SIGTERM);
  int status = g.wait_end(30);
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(g.log).find("SIGHUP"), std::string::npos);
}

// A window size the display cannot give, saved in the config, falls back
// to the default size instead of ending every start: the game races, and
// the size it saves is one it got.
TEST(GameEnd, RefusedWindowSizeFallsBackToTheDefault) {
  game_process g;
  ASSERT_TRUE(g.start("refused-size", {"SDL_VIDEODRIVER=offscreen"}, {},
                      "xres=100000\nyres=100000\nvideo_mode=Windowed\n"));
  ASSERT_TRUE(g.wait_for(RACE_RUNNING)) << read_file(g.log);
  g.send(SIGTERM);
  int status = g.wait_end(30);
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(read_file(g.log).find("A window of 100000 x 100000 was refused; trying 640 x 480\n"), std::string::npos);
  const std::string config = read_file(g.dir + "/xdg/Gravelrun/config");
  EXPECT_NE(config.find("xres=640\nyres=480\n"), std::string::npos) << config;
}

// Two signals that come together (as from timeout, to the game and to its
// group) are one request: the game still ends in order, its audio
// recording whole. Two of one kind sent at once may merge into one while
// pending; a SIGTERM and a SIGINT never do, so that pair is caught twice.
TEST(GameEnd, SignalsThatComeTogetherAreOne) {
  const int pairs[][2] = {{SIGTERM, SIGINT}, {SIGINT, SIGTERM}, {SIGTERM, SIGTERM}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(std::to_string(pair[0]) + " " + std::to_string(pair[1]));
    game_process g;
    const std::string name = "two-signals-" + std::to_string(pair[0]) + "-" + std::to_string(pair[1]);
    ASSERT_TRUE(g.start(name, {"SDL_VIDEODRIVER=offscreen"}, {"--record-audio", game_dir(name) + "/audio.raw"}));
    ASSERT_TRUE(g.wait_for(RACE_RUNNING)) << read_file(g.log);
    ASSERT_TRUE(recording_begun(g.dir + "/audio.raw"));
    g.send(pair[0]);
    g.send(pair[1]);
    int status = g.wait_end(30);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(log_ends_in_order(read_file(g.log))) << read_file(g.log);
    EXPECT_NE(read_file(g.dir + "/xdg/Gravelrun/config").find("xres="), std::string::npos);
    const std::string audio = read_file(g.dir + "/audio.raw");
    EXPECT_FALSE(audio.empty());
    EXPECT_EQ(audio.size() % 1380, 0u) << audio.size();
  }
}

// A game ended on the spot (here by SIGKILL, as by a late second signal)
// leaves its audio recording cut at a whole block of a tick.
TEST(GameEnd, RecordingEndedOnTheSpotHoldsWholeBlocks) {
  for (int wait_ms : {150, 400, 700}) {
    game_process g;
    ASSERT_TRUE(g.start("killed-recording", {"SDL_VIDEODRIVER=offscreen"},
                        {"--record-audio", game_dir("killed-recording") + "/audio.raw"}));
    ASSERT_TRUE(g.wait_for(RACE_RUNNING)) << read_file(g.log);
    // The recording has begun (a loaded machine takes its time to the
    // first tick), then runs on for a while.
    ASSERT_TRUE(recording_begun(g.dir + "/audio.raw"));
    usleep(wait_ms * 1000);
    g.send(SIGKILL);
    ASSERT_NE(g.wait_end(30), -1);
    const std::string audio = read_file(g.dir + "/audio.raw");
    EXPECT_EQ(audio.size() % 1380, 0u) << audio.size() << " bytes after " << wait_ms << " ms";
  }
}

// The X server goes away (killed, or ended in order) at moments spread
// over the game's start and its first second of racing, twenty times: the
// game ends in order every time, saving its config, with no call into the
// window or GL on the dead connection to crash in. The moments are fixed,
// so every run of the test tries the same ones.
TEST(GameEnd, LostDisplayEndsInOrder) {
  const int delays_ms[] = {0, 15, 35, 60, 90, 125, 165, 210, 260, 315, 375, 440, 510, 585, 665, 750, 840, 935, 1035, 1140};
  int k = 0;
  for (int delay : delays_ms) {
    const int number = k++ % 2 ? SIGTERM : SIGKILL;
    SCOPED_TRACE(std::string(number == SIGKILL ? "SIGKILL" : "SIGTERM") + " after " + std::to_string(delay) + " ms");
    xvfb_test::xvfb_server x;
    ASSERT_TRUE(x.start());
    game_process g;
    ASSERT_TRUE(g.start("lost-display", {"DISPLAY=:" + std::to_string(x.display)}, {"--width", "640", "--height", "480"}));
    // The first four moments fall in the start-up, before the race runs.
    ASSERT_TRUE(g.wait_for(delay < 60 ? "Creating window\n" : RACE_RUNNING)) << read_file(g.log);
    usleep(delay * 1000);
    kill(x.pid, number);
    waitpid(x.pid, nullptr, 0);
    x.pid = -1;
    // A hang (no window, no display, drawing for ever) is a fault too; the
    // end itself takes a fraction of a second.
    int status = g.wait_end(20);
    ASSERT_NE(status, -1) << "the game went on without its display";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << read_file(g.log);
    std::string log = read_file(g.log);
    EXPECT_NE(log.find("Lost the connection to the display: shutting down\n"), std::string::npos) << log;
    EXPECT_TRUE(log_ends_in_order(log)) << log;
    EXPECT_NE(read_file(g.dir + "/xdg/Gravelrun/config").find("xres="), std::string::npos) << log;
  }
}
