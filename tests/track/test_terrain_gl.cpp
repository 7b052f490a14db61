// What the terrain does with GL once a context exists: shading blocks that
// waited for it, in-place block updates, placeholder textures.
#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "terrain_fixture.h"

using namespace terrain_test;

namespace {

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
