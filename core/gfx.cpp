// OpenGL capabilities and the shader programs.
#include "core/gfx.h"

#include <GL/gl.h>

gl_caps_record gl_caps;
int shaders_usable = 0;

static const char* gfx_string(GLenum name) {
  const GLubyte* s = glGetString(name);
  return s ? (const char*)s : "";
}

// Only the strings are read for now; every optional capability stays off
// until the extension search is built, so nothing relies on an unchecked one.
void gfx_probe() {
  gl_caps = gl_caps_record();
  gl_caps.vendor = gfx_string(GL_VENDOR);
  gl_caps.renderer = gfx_string(GL_RENDERER);
  gl_caps.version = gfx_string(GL_VERSION);
  gl_caps.extensions = gfx_string(GL_EXTENSIONS);
  shaders_usable = 0;
}

int gfx_build_programs() {
  shaders_usable = 0;
  return 0;
}
