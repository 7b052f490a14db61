// The texture cache's reader on an offscreen GL context: tex_get picks the
// reader by the file's first word (Q6/Q7, PPM, ANIM1 sequences, else PNG),
// and img_get reads RGBA for the software paths.
#include <SDL2/SDL.h>

#include <cstdint>

#include "core/texture.h"
#include "tests/fuzz/fuzz_support.h"

static int open_context() {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 0;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
  SDL_Window* w = SDL_CreateWindow("fuzz", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!w || !SDL_GL_CreateContext(w)) return 0;
  tex_set_gl_ready(1);
  return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::scratch();
  static const int gl = open_context();
  if (!gl) abort();
  if (size < 1) return 0;
  // The name's tags choose wrapping and whether levels are dropped.
  static const char* const names[] = {"in.png", "in-repeat.png", "in-hrepeat.q", "in.seq"};
  const std::string path = dir + "/" + names[data[0] % 4];
  fuzz::write(path, data + 1, size - 1);
  tex_generation++;
  const std::string keep = (data[0] & 4) ? "!" + path : path;
  tex_get(keep.c_str());
  uint8_t* pixels;
  int w, h;
  img_get(keep.c_str(), &pixels, &w, &h);
  // Everything of this run becomes stale and is freed.
  tex_generation++;
  tex_purge();
  remove(path.c_str());
  return 0;
}
