// An offscreen OpenGL context for tests (Mesa, no display needed), and a
// way to run checks in a fresh child process.
#pragma once
#include <SDL2/SDL.h>
#include <GL/gl.h>

#include <cstdlib>
#include <string>

#include "core/texture.h"

namespace gl_test {

// A compatibility-profile context with a depth buffer; 0 when none could
// be made. Environment overrides must be set before this.
inline int open_context(int width, int height) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 0;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  // Any version: with shader extensions switched off Mesa offers only 1.x.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* w = SDL_CreateWindow("test", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!w) return 0;
  SDL_GLContext c = SDL_GL_CreateContext(w);
  if (!c) return 0;
  tex_set_gl_ready(1);
  glViewport(0, 0, width, height);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  return 1;
}

inline std::string log_text() {
  std::string out;
  const char* path = getenv("NORL_LOGFILE");
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

// RGB of one pixel of the back buffer.
inline void read_pixel(int x, int y, unsigned char rgb[3]) {
  glReadBuffer(GL_BACK);
  glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
}

}  // namespace gl_test

// Runs body (returning 0 for success, else the failed check's number) in
// a child process of its own.
#define GL_TEST_IN_CHILD(body)                                             \
  do {                                                                     \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                        \
    EXPECT_EXIT(exit(body()), ::testing::ExitedWithCode(0), "");           \
  } while (0)
