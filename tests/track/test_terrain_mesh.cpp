// The terrain mesh drawn by Mesa: no cracks for any eye, and at full
// refinement the surface Mesa rasterises is the one terrain_height gives.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../core/gl_test_context.h"
#include "game/game.h"
#include "game/options.h"
#include "terrain_fixture.h"

using namespace terrain_test;

namespace {

const int PIXELS = 256;

// Looks straight down on the whole field: screen x = world x, screen y =
// world z, depth from the height.
void top_down(const terrain* t, float top, float range) {
  glViewport(0, 0, PIXELS, PIXELS);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, t->world_size, 0, t->world_size, 0, range);
  glMatrixMode(GL_MODELVIEW);
  const float m[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, -top, 1};
  glLoadMatrixf(m);
  glDisable(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glClearColor(1, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

int magenta_pixels() {
  std::vector<unsigned char> rgb(PIXELS * PIXELS * 3);
  glReadPixels(0, 0, PIXELS, PIXELS, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  int count = 0;
  for (int k = 0; k < PIXELS * PIXELS; k++)
    if (rgb[k * 3] == 255 && rgb[k * 3 + 1] == 0 && rgb[k * 3 + 2] == 255) count++;
  return count;
}

int mesh_checks() {
  if (!gl_test::open_context(PIXELS, PIXELS)) return 77;
  // A rough field, so the thresholds refine unevenly.
  make_track(tmp_dir() + "/mesh", 6, 1.0f, 0.0f, 20.0f,
             [](int i, int j) { return (int)((unsigned)(i * 2654435761u ^ j * 40503u) >> 16) & 0xffff; });
  terrain* t = new_terrain();
  if (!terrain_load(t, (tmp_dir() + "/mesh").c_str(), TERRAIN_METHOD_SOFTWARE)) return 2;
  const float top = t->max_height + 1.0f, range = t->max_height - t->min_height + 2.0f;
  const float eyes[][3] = {{64.3f, 30, 64.7f}, {0.5f, 30, 0.5f}, {127.0f, 25, 3.0f}, {-300, 30, 400}, {2000, 5, 64}};
  int polygons_inside = 0, polygons_outside = 0;
  for (int arrays = 0; arrays < 2; arrays++) {
    no_vertex_arrays = !arrays;
    for (int e = 0; e < 5; e++) {
      const float* eye = eyes[e];
      memcpy(t->eye, eye, sizeof t->eye);
      t->view_dir[0] = 0, t->view_dir[1] = -1, t->view_dir[2] = 0;
      top_down(t, top, range);
      terrain_draw(t);
      if (glGetError() != GL_NO_ERROR) return 3;
      const int holes = magenta_pixels();
      if (holes) {
        fprintf(stderr, "eye %g %g: %d magenta pixels\n", eye[0], eye[2], holes);
        return 4;
      }
      if (e == 0) polygons_inside = t->polygons_drawn;
      if (e == 3) polygons_outside = t->polygons_drawn;
    }
  }
  // Detail follows the eye.
  if (!(polygons_inside > polygons_outside)) return 5;

  // Looking away: every node is behind the eye.
  t->eye[0] = -10, t->eye[1] = 10, t->eye[2] = 64;
  t->view_dir[0] = -1, t->view_dir[1] = 0, t->view_dir[2] = 0;
  top_down(t, top, range);
  terrain_draw(t);
  if (magenta_pixels() != PIXELS * PIXELS || t->polygons_drawn != 0) return 6;

  // Texturing: the finest valid ring at or above ground_texture_drop.
  // Each ring's tiles get a solid colour of their own.
  for (int j = 0; j < TERRAIN_RINGS; j++) {
    const unsigned char colour[3] = {(unsigned char)(40 * j), 200, (unsigned char)(250 - 40 * j)};
    std::vector<unsigned char> px((size_t)4 * 4 * 3);
    for (size_t k = 0; k < px.size(); k++) px[k] = colour[k % 3];
    for (int k = 0; k < 16; k++) {
      GLuint id;
      glGenTextures(1, &id);
      glBindTexture(GL_TEXTURE_2D, id);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
      t->ring_textures[j][k] = id;
      t->ring_valid[j][k] = 1;
    }
  }
  struct {
    int drop, invalid_ring, ring;
  } rings[] = {{0, -1, 0}, {2, -1, 2}, {0, 0, 1}, {3, 3, 4}};
  for (auto& c : rings) {
    ground_texture_drop = c.drop;
    for (int j = 0; j < TERRAIN_RINGS; j++)
      for (int k = 0; k < 16; k++) t->ring_valid[j][k] = j != c.invalid_ring;
    t->eye[0] = 64.3f, t->eye[1] = 30, t->eye[2] = 64.7f;
    t->view_dir[0] = 0, t->view_dir[1] = -1, t->view_dir[2] = 0;
    top_down(t, top, range);
    terrain_draw(t);
    unsigned char under_eye[3];
    glReadPixels(128, 129, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, under_eye);
    if (under_eye[0] != 40 * c.ring || under_eye[2] != 250 - 40 * c.ring) {
      fprintf(stderr, "drop %d: colour %d %d %d\n", c.drop, under_eye[0], under_eye[1], under_eye[2]);
      return 9;
    }
  }
  ground_texture_drop = 0;

  // Full refinement: the depth Mesa wrote is the terrain's height.
  const int nodes = terrain_node_count(t->size_exp);
  for (int k = 0; k < nodes; k++) t->node_error[k] = 1e30f;
  t->eye[0] = 64, t->eye[1] = 30, t->eye[2] = 64;
  t->view_dir[0] = 0, t->view_dir[1] = -1, t->view_dir[2] = 0;
  top_down(t, top, range);
  terrain_draw(t);
  std::vector<float> depth(PIXELS * PIXELS);
  glReadPixels(0, 0, PIXELS, PIXELS, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
  float worst = 0;
  for (int py = 0; py < PIXELS; py++)
    for (int px = 0; px < PIXELS; px++) {
      const float x = (px + 0.5f) * t->world_size / PIXELS, z = (py + 0.5f) * t->world_size / PIXELS;
      const float y = top - depth[py * PIXELS + px] * range;
      worst = std::fmax(worst, std::fabs(y - terrain_height(t, x, z)));
    }
  if (worst > 0.01f) {
    fprintf(stderr, "depth differs from terrain_height by %g\n", worst);
    return 7;
  }
  // Full fans of the finest level: 8 ring vertices plus the closing one.
  if (t->polygons_drawn != (1 << (2 * t->size_exp)) * 9) return 8;
  delete_terrain(t);
  return 0;
}

}  // namespace

TEST(TerrainMesh, NoCracksAndHeightsMatchQueries) { GL_TEST_IN_CHILD(mesh_checks); }
