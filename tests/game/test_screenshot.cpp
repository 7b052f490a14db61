#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/vfs.h"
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

namespace {

std::string home_file(const std::string& name) { return std::string(vfs_home_dir()) + name; }

void write_file(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.substr(0, path.rfind('/')), ec);
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f) << path;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::string shot_name(int number) {
  char name[32];
  snprintf(name, sizeof name, "screenshot%03d.png", number);
  return name;
}

std::vector<uint8_t> picture(int width, int height) {
  std::vector<uint8_t> rgb((size_t)width * height * 3);
  // Noise, which no compression makes smaller.
  uint32_t v = 12345;
  for (uint8_t& c : rgb) c = (uint8_t)((v = v * 1103515245u + 12345u) >> 24);
  return rgb;
}

}  // namespace

// Another instance saved under the numbers this one counted on: the picture
// takes the first number free when it is made, and theirs stay as they were.
TEST(Screenshot, TakesTheNumberFreeWhenTheFileIsMade) {
  const int counted = game_next_screenshot_number() + 1;
  const std::string theirs = "another instance's picture\n";
  write_file(home_file(shot_name(counted)), theirs);
  write_file(home_file(shot_name(counted + 1)), theirs);
  const std::vector<uint8_t> rgb = picture(16, 8);
  char shown[64] = "";
  ASSERT_EQ(game_write_screenshot(rgb.data(), 16, 8, shown, sizeof shown), 1);
  EXPECT_EQ(shown, shot_name(counted + 2));
  EXPECT_EQ(read_file(home_file(shot_name(counted))), theirs);
  EXPECT_EQ(read_file(home_file(shot_name(counted + 1))), theirs);
  EXPECT_EQ(system(("pngcheck -q '" + home_file(shown) + "'").c_str()), 0);
  // The next one counts on from there.
  ASSERT_EQ(game_write_screenshot(rgb.data(), 16, 8, shown, sizeof shown), 1);
  EXPECT_EQ(shown, shot_name(counted + 3));
  EXPECT_TRUE(temporaries_in(vfs_home_dir()).empty());
  for (int k = 0; k < 4; k++) unlink(home_file(shot_name(counted + k)).c_str());
}

// A write that fails part way (a full disk) leaves no file and no temporary,
// and a picture written by name over an old one leaves the old one whole.
TEST(Screenshot, AFailedWriteLeavesWhatStoodThereWhole) {
  const std::vector<uint8_t> rgb = picture(256, 256);
  const std::string old_bytes(200000, 'o');
  const std::string path = home_file("kept.png");
  write_file(path, old_bytes);
  char shown[64] = "";
  int saved, written;
  {
    const file_size_cap full_disk(50000);
    saved = game_write_screenshot(rgb.data(), 256, 256, shown, sizeof shown);
    written = img_write_png_rgb("@kept.png", rgb.data(), 256, 256);
  }
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(written, 0);
  EXPECT_TRUE(read_file(home_file(shown)).empty()) << shown;
  EXPECT_TRUE(read_file(path) == old_bytes) << read_file(path).size() << " bytes";
  EXPECT_TRUE(temporaries_in(vfs_home_dir()).empty());
  unlink(path.c_str());
}
