#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "game/screenshot.h"
#include "tests/test_files.h"

static void numbers_after_highest(const std::string& data) {
  setenv("KV_HOME", data.c_str(), 1);
  int first = game_next_screenshot_number();
  int second = game_next_screenshot_number();
  exit(first == 8 && second == 9 ? 0 : 100 + first);
}

// The scan happens once: the next screenshot follows the highest number on
// disk, whatever its extension, and later ones count up.
TEST(Screenshot, NumberFollowsTheHighestFound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string data = test_scratch_dir() + "/shots";
  ASSERT_EQ(system(("mkdir -p '" + data + "' && touch '" + data + "/screenshot007.png' '" + data +
                    "/screenshot002.png' '" + data + "/screenshotx.png'")
                       .c_str()),
            0);
  EXPECT_EXIT(numbers_after_highest(data), ::testing::ExitedWithCode(0), "");
}
