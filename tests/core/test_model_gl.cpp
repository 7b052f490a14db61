// Model drawing with a context: display lists, vertex arrays and
// immediate mode give the same picture; the ordinary pass stops at the
// first environment-mapped mesh, which the shine pass draws tinted.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>

#include "core/gfx.h"
#include "core/model.h"
#include "game/options.h"
#include "game/scene_race.h"
#include "tests/core/gl_test_context.h"
#include "tests/core/vfs_test_files.h"

namespace {

model* read_text(const std::string& text) {
  std::string path = test_tmp_path("m.qm");
  if (!write_file(path, text)) return nullptr;
  return model_read_file(path.c_str());
}

// A quad over the middle of the view, facing the eye.
std::string quad(const char* header, const char* weights) {
  std::string w = weights;
  return std::string(header) + "-0.5 -0.5 0 0 0 1 0 0" + w + "\n0.5 -0.5 0 0 0 1 1 0" + w +
         "\n0.5 0.5 0 0 0 1 1 1" + w + "\n-0.5 0.5 0 0 0 1 0 1" + w + "\n0 1 2\n0 2 3\n";
}

int centre_red() {
  unsigned char rgb[3];
  gl_test::read_pixel(32, 32, rgb);
  return rgb[0];
}

int gl_checks() {
  if (!gl_test::open_context(64, 64)) return 77;
  shaders_usable = 0;
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glColor3f(1, 1, 1);
  const float eye[3] = {0, 0, 5}, pos[3] = {0, 0, 0}, rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  memcpy(camera_position, eye, sizeof camera_position);

  // A static mesh gets a display list; a skinned one is drawn from its
  // arrays, or in immediate mode on request.
  model* fixed = read_text(quad("QM1\n8 1 1 1 1 4 2\n", ""));
  model* skinned = read_text(quad("QM2\n1 b\n8 1 1 1 1 4 2\n", " 1"));
  if (!fixed || !skinned) return 2;
  if (!fixed->display_list || skinned->display_list) return 3;
  const float bind[3] = {0, 0, 0}, at[3] = {0, 0, 0};
  for (int way = 0; way < 3; way++) {
    no_vertex_arrays = way == 2;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    verts_drawn = tris_drawn = 0;
    if (way == 0)
      model_draw_rigid(fixed, eye, pos, rot);
    else
      model_draw(skinned, eye, pos, rot, bind, at, rot, 1);
    if (centre_red() < 200 || verts_drawn != 4 || tris_drawn != 2 || glGetError() != GL_NO_ERROR) return 4 + way;
  }
  no_vertex_arrays = 0;

  // Ordinary, environment-mapped (half alpha), ordinary: model_draw stops
  // at the second mesh, the shine pass draws only it, at half its colour.
  model* m = read_text(quad("QM1\n8 1 1 1 1 4 2\n", "") + quad("-1 0.5 1 0.5 0 4 2\n", "") +
                       "8 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 0 0\n0 1 0 0 0 1 0 0\n0 1 2\n");
  if (!m || !model_has_envmap(m)) return 8;
  verts_drawn = 0;
  model_draw_rigid(m, eye, pos, rot);
  if (verts_drawn != 4) return 9;
  glClear(GL_COLOR_BUFFER_BIT);
  verts_drawn = 0;
  model_draw_envmap_rigid(m, eye, pos, rot);
  if (verts_drawn != 4) return 10;
  unsigned char rgb[3];
  gl_test::read_pixel(32, 32, rgb);
  if (std::abs(rgb[0] - 128) > 2 || std::abs(rgb[1] - 64) > 2 || rgb[2] > 2) {
    fprintf(stderr, "%d %d %d\n", rgb[0], rgb[1], rgb[2]);
    return 11;
  }
  // The coordinates computed for the eye are finite.
  for (int i = 0; i < 8; i++)
    if (!std::isfinite(m->next->uvs[i])) return 12;
  // Freeing a model deletes its display lists.
  const GLuint list = fixed->display_list;
  model_free(fixed);
  if (glIsList(list)) return 13;
  model_free(skinned);
  model_free(m);
  return 0;
}

TEST(ModelDraw, ThreeWaysAndTheShinePass) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(gl_checks()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
