// The physics library's messages, errors and failed checks go to the
// game's log and never to the terminal, however the world was made: by
// the game and the benchmarks' harness, by the bike tests' fixture, by the
// robot races, or by the game tests' start-up. Each case runs in a process
// of its own whose log and standard error are files the test reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bike/physics_guard.h"
#include "tests/bike/bike_test_support.h"
#include "tests/bike/race_harness.h"
#include "tests/bike/robot_race_fixture.h"
#include "tests/game/game_test_world.h"
#include "tests/test_files.h"

namespace {

struct opener {
  const char* name;
  void (*open)();
};

// The bike tests' fixture, opened as a test's set-up opens it.
struct fixture_world : physics_test {
  void TestBody() override {}
  static void open() {
    static fixture_world f;
    f.SetUp();
  }
};

const opener OPENERS[] = {
    {"game", physics_open_world},
    {"library_only", physics_open_library},
    {"race_harness", race_harness::open_world},
    {"robot_race", robot_race::open_world},
    {"bike_fixture", fixture_world::open},
    {"game_tests", [] { open_starter_game(); }},
};

std::string scratch(const std::string& name) {
  const char* tmp = getenv("GRAVELRUN_TEST_TMP");
  // No process number: the case's own process names the same files.
  return std::string(tmp ? tmp : "/tmp") + "/physics-" + name;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) n++;
  return n;
}

// In the child: the log and standard error made files of base's name.
void log_to(const std::string& base) {
  setenv("NORL_LOGFILE", (base + ".log").c_str(), 1);
  const int fd = open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) dup2(fd, 2);
}

class PhysicsLibrary : public ::testing::TestWithParam<opener> {};

// The solver's complaint, said 2100 times (a bike stuck in a pile of
// objects for 16 s): the first 32 are logged, then one in 1024 with the
// count; none reaches standard error.
TEST_P(PhysicsLibrary, MessagesGoToTheLogOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string base = scratch(std::string("message-") + GetParam().name);
  EXPECT_EXIT(
      {
        log_to(base);
        GetParam().open();
        for (int i = 0; i < 2100; i++) dMessage(3, "LCP internal error, s <= 0 (s=%.4e)", 0.0);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string log = read_file(base + ".log");
  EXPECT_EQ(count_of(log, "ODE 3: LCP internal error, s <= 0 (s=0.0000e+00)"), 34) << log;
  EXPECT_EQ(count_of(log, "(1024 messages so far)"), 1);
  EXPECT_EQ(count_of(log, "(2048 messages so far)"), 1);
  const std::string err = read_file(base + ".err");
  EXPECT_TRUE(err.empty()) << err.substr(0, 200);
}

// An error or a failed check of the library's own ends the process, with
// its line in the log and nothing on standard error.
TEST_P(PhysicsLibrary, ErrorsAreLoggedAndEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int debug : {0, 1}) {
    const std::string base = scratch(std::string("error-") + GetParam().name + (debug ? "-debug" : ""));
    EXPECT_EXIT(
        {
          log_to(base);
          GetParam().open();
          if (debug)
            dDebug(2, "a failed check %d", 7);
          else
            dError(1, "a bad mass %d", 7);
          exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_NE(read_file(base + ".log").find(debug ? "ODE 2: a failed check 7" : "ODE 1: a bad mass 7"),
              std::string::npos)
        << debug;
    const std::string err = read_file(base + ".err");
    EXPECT_TRUE(err.empty()) << debug << ": " << err.substr(0, 200);
  }
}

INSTANTIATE_TEST_SUITE_P(Openers, PhysicsLibrary, ::testing::ValuesIn(OPENERS),
                         [](const ::testing::TestParamInfo<opener>& i) { return std::string(i.param.name); });

}  // namespace
