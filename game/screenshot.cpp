// Screenshots "screenshot%03d.png" in the home folder. A picture never
// replaces a file: it is written whole under a temporary name, then takes
// the first number free at that moment (another instance may have taken
// the one counted).
#include "game/screenshot.h"

#include <GL/gl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/image.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/frame_loop.h"

static int screenshot_counter = 0;

enum { SCREENSHOT_HIGHEST = 99999999 };

// The next free number: one past the highest found among the data files on
// the first call, then counting up.
int game_next_screenshot_number() {
  if (screenshot_counter > 0) return screenshot_counter++;
  unsigned highest = 0;
  for (const char* const* name = vfs_file_names(); name && *name; name++) {
    unsigned n;
    if (sscanf(*name, "screenshot%u.ppm", &n) >= 1 && n > highest && n <= SCREENSHOT_HIGHEST) highest = n;
  }
  screenshot_counter = (int)highest + 2;
  return (int)highest + 1;
}

// Whether anything stands at the home folder's name.
static bool home_name_taken(const char* name) {
  const char* home = vfs_home_dir();
  struct stat st;
  return home && lstat((std::string(home) + name).c_str(), &st) == 0;
}

int game_write_screenshot(const uint8_t* pixels, int width, int height, char* shown, int size) {
  int number = game_next_screenshot_number();
  char name[64];
  snprintf(name, sizeof name, "@screenshot%03d.png", number);
  if (shown && size > 0) snprintf(shown, (size_t)size, "%s", name + 1);
  char temp[1024];
  stream* s = vfs_open_temp(name, temp, sizeof temp);
  if (!s) return 0;
  int ok = img_write_png_rgb_to(s, pixels, width, height);
  ok = vfs_close_checked(s) && ok;
  int placed = 0;
  while (ok && !placed) {
    placed = vfs_rename(temp, name);
    if (placed) break;
    if (!home_name_taken(name + 1) || number >= SCREENSHOT_HIGHEST) break;
    number = game_next_screenshot_number();
    snprintf(name, sizeof name, "@screenshot%03d.png", number);
  }
  if (shown && size > 0) snprintf(shown, (size_t)size, "%s", name + 1);
  if (!placed) unlink(temp);
  return placed;
}

void game_save_screenshot() {
  int width = window_width, height = window_height;
  if (width <= 0 || height <= 0) return;
  uint8_t* pixels = (uint8_t*)mem_alloc((size_t)width * height * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
  char shown[64];
  if (game_write_screenshot(pixels, width, height, shown, sizeof shown))
    msg_printf("Saved \"%s\"", shown);
  else
    msg_printf("Can't save \"%s\"", shown);
  free(pixels);
}
