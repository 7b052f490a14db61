// The fuzz targets' scratch folder: made where scripts/fuzz.sh says
// (GRAVELRUN_FUZZ_TMP), gone with everything in it when the target exits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/fuzz/fuzz_support.h"

namespace {

class FuzzScratch : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FuzzScratch, LiesInTheRunsFolderAndGoesAtExit) {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  ASSERT_TRUE(t && t[0] == '/');
  const std::string run = std::string(t) + "/fuzz-run";
  std::filesystem::remove_all(run);
  std::filesystem::create_directories(run);

  auto target = [&] {
    setenv("GRAVELRUN_FUZZ_TMP", run.c_str(), 1);
    unsetenv("GRAVELRUN_FUZZ_SCRATCH");
    const std::string& dir = fuzz::scratch();
    if (dir.compare(0, run.size() + 1, run + "/") != 0) {
      fprintf(stderr, "scratch %s is not in %s\n", dir.c_str(), run.c_str());
      _exit(1);
    }
    fuzz::write(fuzz::home() + "track/desc", "a track\n");
    exit(0);  // as libFuzzer ends a run
  };
  EXPECT_EXIT(target(), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::is_empty(run));
  std::filesystem::remove_all(run);
}

}  // namespace
