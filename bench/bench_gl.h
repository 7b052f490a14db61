// The game window the drawing benchmarks share: opened as start-up opens
// it (the capability probe, the shader programs, the GL state the frame
// loop expects, the fonts), so every frame is drawn as the game draws it.
#pragma once
#include <GL/gl.h>

#include "core/font.h"
#include "core/gfx.h"
#include "core/shared_state.h"
#include "core/texture.h"
#include "platform/norl.h"

// The window of width by height as gl_window, or none.
inline norl_window* bench_open_game_window(int width, int height) {
  gl_window = norl_open_gl_window("Gravelrun", width, height, 24, 0, 16, 0, 0);
  if (!gl_window) return nullptr;
  tex_set_gl_ready(1);
  if (!norl_begin_frame(gl_window)) return nullptr;
  gfx_probe();
  if (shaders_usable) gfx_build_programs();
  glEnable(GL_CULL_FACE);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  font_load();
  norl_end_frame(gl_window);
  return gl_window;
}
