// OpenGL capabilities and the shader programs.
#pragma once

struct gl_caps_record {
  const char* vendor;
  const char* renderer;
  const char* version;
  const char* extensions;
  int multitexture;
  int framebuffer_object;
  int generate_mipmap;
  int vertex_shader;
  int fragment_shader;
};
extern gl_caps_record gl_caps;
extern int shaders_usable;

// Reads the strings and capability flags of the current context.
void gfx_probe();
// Builds the five programs; clears shaders_usable on failure.
int gfx_build_programs();
