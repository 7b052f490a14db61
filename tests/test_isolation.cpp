// Every test leaves the process as it found it, so the whole binary passes
// as one process in any order: after each test the environment comes back,
// the data folders are looked up afresh, the current track and the tracks
// found are the ones before the test, and the wrapper's scratch folder is
// as the wrapper made it (empty home, data and xdg folders, and the log);
// every test starts with the random stream of a fresh process, and its
// death tests in the style the process started with. State a
// suite owns (the network client, the loaded track, the physics world) is
// put back by that suite's fixture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "core/util.h"
#include "core/vfs.h"
#include "tests/track/track_fixture.h"

extern char** environ;

namespace {

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; e++) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return vars;
}

class Isolation : public testing::EmptyTestEventListener {
  std::map<std::string, std::string> saved_;
  const char* track_ = nullptr;
  const char* track_long_name_ = nullptr;
  std::string death_test_style_;

  void OnTestStart(const testing::TestInfo&) override {
    saved_ = environment();
    death_test_style_ = GTEST_FLAG_GET(death_test_style);
    track_ = current_track;
    track_long_name_ = current_track_long_name;
    // The random stream a fresh process starts with.
    mt_seed(5489u);
  }

  void OnTestEnd(const testing::TestInfo&) override {
    for (const auto& var : environment())
      if (!saved_.count(var.first)) unsetenv(var.first.c_str());
    for (const auto& var : saved_) setenv(var.first.c_str(), var.second.c_str(), 1);
    GTEST_FLAG_SET(death_test_style, death_test_style_);
    track_test::restore_found_tracks();
    current_track = track_;
    current_track_long_name = track_long_name_;
    vfs_forget();
    // Only a scratch folder the wrapper made (scripts/test_env.sh names
    // it "gravelrun-test.XXXXXX"), never a folder of anyone's.
    const char* tmp = getenv("GRAVELRUN_TEST_TMP");
    if (!tmp || tmp[0] != '/') return;
    std::string root = tmp;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.find('\'') != std::string::npos || root.find("/gravelrun-test.") == std::string::npos ||
        root.find('/', root.rfind("/gravelrun-test.") + 1) != std::string::npos)
      return;
    // Whatever a test left in the scratch root goes; home, xdg and data
    // stay as empty folders and the log file stays.
    std::string cmd = "find '" + root + "' -mindepth 1 -maxdepth 1 ! -name home ! -name xdg ! -name data ! -name log.txt"
                      " -exec rm -rf {} + ; find '" + root + "/home' '" + root + "/xdg' '" + root +
                      "/data' -mindepth 1 -maxdepth 1 -exec rm -rf {} + 2>/dev/null";
    // A folder a test made unreadable keeps its contents; a later test
    // that minds says so.
    int rc = system(cmd.c_str());
    (void)rc;
  }
};

const int registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new Isolation);
  return 0;
}();

}  // namespace
