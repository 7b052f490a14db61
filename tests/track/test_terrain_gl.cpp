// What the terrain does with GL once a context exists: shading blocks that
// waited for it, in-place block updates, placeholder textures.
#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "core/image.h"
#include "core/texture.h"
#include "terrain_fixture.h"

using namespace terrain_test;

namespace {

// Every level of a texture, as RGB.
std::vector<uint8_t> levels_of(texture_id id) {
  std::vector<uint8_t> out;
  glBindTexture(GL_TEXTURE_2D, id);
  for (int i = 0;; i++) {
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, i, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, i, GL_TEXTURE_HEIGHT, &h);
    if (w <= 0 || h <= 0) break;
    const size_t at = out.size();
    out.resize(at + (size_t)w * h * 3);
    glGetTexImage(GL_TEXTURE_2D, i, GL_RGB, GL_UNSIGNED_BYTE, out.data() + at);
    if (w == 1 && h == 1) break;
  }
  return out;
}

// Placeholders take no storage until their first fill, which gives them
// the checker of their ring (every level, as an upload of it would) and
// leaves the memory count and the bound texture alone; a later fill
// changes nothing.
int placeholder_checks(terrain* t) {
  GLint w = -1;
  glBindTexture(GL_TEXTURE_2D, t->ring_textures[2][5]);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  if (w != 0) return 20;
  const unsigned long memory = tex_memory_bytes;
  const texture_id expected[2] = {terrain_make_checker_texture(t, 64 >> 2, (1530 - 255 * 2) / 6),
                                  terrain_make_checker_texture(t, 16, 0)};
  const texture_id filled[2] = {t->ring_textures[2][5], t->base_tile_textures[0]};
  const int rings[2] = {2, TERRAIN_RINGS};
  tex_memory_bytes = memory;
  GLuint other = 0;
  glGenTextures(1, &other);
  for (int k = 0; k < 2; k++) {
    glBindTexture(GL_TEXTURE_2D, other);
    terrain_fill_placeholder(t, filled[k], rings[k]);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    if ((GLuint)bound != other) return 21;
    const std::vector<uint8_t> got = levels_of(filled[k]);
    if (got.size() != img_chain_pixels(t->texture_size, t->texture_size) * 3 || got != levels_of(expected[k]))
      return 22 + k;
  }
  if (tex_memory_bytes != memory) return 24;
  // Composed into once, a texture keeps what it was given.
  const std::vector<uint8_t> grey(img_chain_pixels(t->texture_size, t->texture_size) * 3, 77);
  glBindTexture(GL_TEXTURE_2D, filled[0]);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t->texture_size, t->texture_size, GL_RGB, GL_UNSIGNED_BYTE, grey.data());
  const std::vector<uint8_t> composed = levels_of(filled[0]);
  terrain_fill_placeholder(t, filled[0], rings[0]);
  if (levels_of(filled[0]) != composed) return 25;
  for (texture_id id : expected) tex_delete(id);
  glDeleteTextures(1, &other);
  if (glGetError() != GL_NO_ERROR) return 26;
  return 0;
}

// Runs in a child: an offscreen context needs no display. The exit code
// names the first check that failed.
int gl_checks() {
  make_track(tmp_dir() + "/gl", 6, 1.0f, 0.0f, 5.0f, [](int i, int j) { return (i * 300 + j * 7) & 0xffff; });
  terrain* t = new_terrain();
  if (!terrain_load(t, (tmp_dir() + "/gl").c_str(), 2)) return 2;
  if (t->shading_block_textures[0] != 0 || !(t->block_dirty[0] & 1)) return 3;

  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 77;
  SDL_Window* w = SDL_CreateWindow("t", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext c = w ? SDL_GL_CreateContext(w) : nullptr;
  if (!c) return 77;
  tex_set_gl_ready(1);

  // The block that waited is uploaded now; its ground gets marked.
  t->frame_stamp = 3;
  t->base_tile_dirty[0] = 0;
  terrain_upload_shading_blocks(t, 1);
  if (!t->shading_block_textures[0] || !glIsTexture(t->shading_block_textures[0])) return 4;
  if (t->block_dirty[0] & 1) return 5;
  if (!(t->base_tile_dirty[0] & 1) || t->ring_stamp[5][0] != 3) return 6;
  // A relight marks the block; the next upload replaces it in place.
  texture_id id = t->shading_block_textures[0];
  terrain_relight_area(t, 0, 0, 10, 10);
  if (!(t->block_dirty[0] & 1)) return 7;
  terrain_upload_shading_blocks(t, 0);
  if (t->shading_block_textures[0] != id || (t->block_dirty[0] & 1) || glGetError() != GL_NO_ERROR) return 8;
  terrain_free(t);

  // Loading with a context makes the placeholders and the blocks at once.
  if (!terrain_load(t, (tmp_dir() + "/gl").c_str(), 1)) return 9;
  for (int j = 0; j < TERRAIN_RINGS; j++)
    if (!glIsTexture(t->ring_textures[j][0])) return 10;
  if (!glIsTexture(t->base_tile_textures[0])) return 11;
  if (int r = placeholder_checks(t)) return r;
  texture_id checker = t->ring_textures[0][0];
  terrain_free(t);
  if (glIsTexture(checker)) return 12;  // freed with the terrain
  if (!terrain_load(t, (tmp_dir() + "/gl").c_str(), 2) || !glIsTexture(t->shading_block_textures[0])) return 13;
  if (t->block_dirty[0] & 1) return 14;
  delete_terrain(t);
  return 0;
}

}  // namespace

TEST(TerrainGl, ShadingBlocksWaitForTheContext) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(gl_checks()), ::testing::ExitedWithCode(0), "");
}
