// Screenshots "screenshot%03d.png" in the home folder.
#include "game/screenshot.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>

#include "core/image.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/frame_loop.h"

static int screenshot_counter = 0;

// The next free number: one past the highest found among the data files on
// the first call, then counting up.
int game_next_screenshot_number() {
  if (screenshot_counter > 0) return screenshot_counter++;
  unsigned highest = 0;
  for (const char* const* name = vfs_file_names(); name && *name; name++) {
    unsigned n;
    if (sscanf(*name, "screenshot%u.ppm", &n) >= 1 && n > highest && n < 100000000u) highest = n;
  }
  screenshot_counter = (int)highest + 2;
  return (int)highest + 1;
}

void game_save_screenshot() {
  int width = window_width, height = window_height;
  if (width <= 0 || height <= 0) return;
  uint8_t* pixels = (uint8_t*)mem_alloc((size_t)width * height * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
  int number = game_next_screenshot_number();
  char name[64];
  snprintf(name, sizeof name, "@screenshot%03d.png", number);
  if (img_write_png_rgb(name, pixels, width, height))
    msg_printf("Saved \"%s\"", name + 1);
  else
    msg_printf("Can't save \"%s\"", name + 1);
  free(pixels);
}
