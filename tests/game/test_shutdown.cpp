// The game's orderly end from outside: SIGTERM and SIGINT take the close
// box's shut-down (the config and the learnt lines are written, the log is
// finished), a second signal ends the game at once, and an X server that
// goes away ends it in order too instead of leaving it running without a
// window.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/platform/xvfb.h"
#include "tests/test_files.h"

namespace {

struct game_process {
  pid_t pid = -1;
  std::string dir, log;

  // The game on the starter track with the robot learning its lines, its
  // home and log in a folder of its own.
  bool start(const std::string& name, const std::vector<std::string>& extra_env) {
    const char* tmp = getenv("GRAVELRUN_TEST_TMP");
    dir = std::string(tmp ? tmp : "/tmp") + "/" + name;
    log = dir + "/log.txt";
    if (system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/home' '" + dir + "/xdg'").c_str()) != 0) return false;
    std::vector<std::string> env = {std::string("KV_HOME=") + GRAVELRUN_GAME_DIR, "NORL_LOGFILE=" + log,
                                    "HOME=" + dir + "/home", "XDG_DATA_HOME=" + dir + "/xdg", "CI=true",
                                    "SDL_AUDIODRIVER=dummy"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const char* argv[] = {GRAVELRUN_EXE, "--nosound", "--track", "rabbithill", "--learn", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int r = posix_spawn(&pid, GRAVELRUN_EXE, &fa, nullptr, (char**)argv, envp.data());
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
               {SIGINT, "Caught signal 2 (SIGINT): shutting down\n"}};
  for (const signal_case& c : cases) {
    SCOPED_TRACE(c.logged);
    game_process g;
    ASSERT_TRUE(g.start("signal-" + std::to_string(c.number), {"SDL_VIDEODRIVER=offscreen"}));
    ASSERT_TRUE(g.wait_for(RACE_RUNNING)) << read_file(g.log);
    usleep(300000);
    kill(g.pid, c.number);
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

TEST(GameEnd, SecondSignalEndsAtOnce) {
  game_process g;
  ASSERT_TRUE(g.start("two-signals", {"SDL_VIDEODRIVER=offscreen"}));
  ASSERT_TRUE(g.wait_for(RACE_RUNNING)) << read_file(g.log);
  kill(g.pid, SIGINT);
  kill(g.pid, SIGINT);
  int status = g.wait_end(30);
  ASSERT_NE(status, -1);
  // Either the second signal ended it on the spot, or the shut-down was
  // already over when it came.
  if (WIFSIGNALED(status)) EXPECT_EQ(WTERMSIG(status), SIGINT);
  else EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(GameEnd, LostDisplayEndsInOrder) {
  xvfb_test::xvfb_server x;
  ASSERT_TRUE(x.start());
  game_process g;
  ASSERT_TRUE(g.start("lost-display", {"DISPLAY=:" + std::to_string(x.display)}));
  ASSERT_TRUE(g.wait_for(RACE_RUNNING)) << read_file(g.log);
  usleep(300000);
  kill(x.pid, SIGKILL);
  waitpid(x.pid, nullptr, 0);
  x.pid = -1;
  // A hang (no window, no display, drawing for ever) is the fault; the end
  // itself takes a fraction of a second.
  int status = g.wait_end(10);
  ASSERT_NE(status, -1) << "the game went on without its display";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string log = read_file(g.log);
  EXPECT_NE(log.find("Lost the connection to the display: shutting down\n"), std::string::npos) << log;
  EXPECT_TRUE(log_ends_in_order(log)) << log;
}
