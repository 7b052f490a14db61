// Window and OpenGL context on SDL2.
#include "platform/norl.h"

// Not yet built: no window can be opened.
norl_window* norl_open_gl_window(const char* title, int width, int height, int flags, int alpha_bits,
                                 int depth_bits, int stencil_bits, int accumulation_bits) {
  (void)title; (void)width; (void)height; (void)flags;
  (void)alpha_bits; (void)depth_bits; (void)stencil_bits; (void)accumulation_bits;
  norl_log_error("no window support");
  return nullptr;
}
void norl_close_gl_window(norl_window* window) { (void)window; }
norl_frame* norl_begin_frame(norl_window* window) { (void)window; return nullptr; }
int norl_end_frame(norl_window* window) { (void)window; return 0; }
const norl_display_mode* norl_display_modes() {
  static const norl_display_mode none[1] = {{0, 0, 0}};
  return none;
}
