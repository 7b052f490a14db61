// The 3D scene.
#include "game/scene.h"

#include <GL/gl.h>

void scene_set_projection(int width, int height) { glViewport(0, 0, width, height); }

// The screen shows the clear colour until the title image and the text
// overlay are drawn here.
void scene_draw_loading_screen(const char* text) {
  (void)text;
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Without a loaded world the scene is the sky's clear colour.
void scene_draw_race(const float eye[3], const float rotation[9], int slot) {
  (void)eye;
  (void)rotation;
  (void)slot;
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}
