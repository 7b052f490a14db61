// The 2D page set-up and plain rectangles. Pages lay themselves out from
// the view's half extent at depth -1.
#include "core/ui.h"

#include <GL/gl.h>

#include "game/scene_race.h"

void ui_begin_page(float lines) {
  const float hx = view_half_extent[0], hy = view_half_extent[1];
  glPushMatrix();
  glTranslatef(-hx, hy - 2 * hy / lines, -1);
  glScalef(2 * hy / lines, 2 * hy / lines, 1);
}

void ui_end_page() { glPopMatrix(); }

void ui_fill_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1) {
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(r, g, b, a);
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x0, y1);
  glVertex2f(x1, y1);
  glVertex2f(x1, y0);
  glEnd();
  glDisable(GL_BLEND);
}
