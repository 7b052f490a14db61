// Ground textures composed by all three methods under Mesa, read back with
// glGetTexImage: software and framebuffer agree with Mesa's rasteriser
// within a stated tolerance, light and decal alpha have their fixed
// points, GL state survives a composition, a tile the framebuffer refuses
// keeps its content until it is next marked dirty, a window too small to
// copy from composes in software, and a moving eye never leaves a stale
// ring tile.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../core/gl_test_context.h"
#include "core/gfx.h"
#include "game/game.h"
#include "terrain_fixture.h"
#include "track/ground_texture.h"

using namespace terrain_test;

namespace {

typedef std::vector<uint8_t> rgb_image;

void write_png(const std::string& name, int w, int h, const std::function<void(int, int, uint8_t*)>& rgba) {
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t p[4];
      rgba(x, y, p);
      ppm.append((const char*)p, 3);
      pgm += (char)p[3];
    }
  const std::string base = data_dir() + "/gt/" + name;
  write_file(base + ".ppm", ppm);
  write_file(base + ".pgm", pgm);
  sh("pnmtopng -alpha='" + base + ".pgm' '" + base + ".ppm' > '" + base + ".png'");
}

const uint8_t FLAT[3] = {100, 150, 200}, SOLID[3] = {250, 20, 30};

// "@gt": a 128-cell field, two smooth tile types in a pattern and a flat
// third, light that varies across the field, and three decals in the ring
// tile over map tiles 8..11: an alpha ramp, an opaque one, a clear one.
void make_ground_track() {
  const int n = 6, side = side_of(n);
  std::string hf = "6 1.5 0 4:" + std::string((size_t)side * side * 2, '\0');
  write_file(data_dir() + "/gt/terrain.hf", hf);
  std::string shading = "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
  for (int j = 0; j < side; j++)
    for (int i = 0; i < side; i++) {
      shading += (char)(90 + i * 40 / side);
      shading += (char)(110 + j * 30 / side);
      shading += (char)(128 + (i + j) * 20 / side);
    }
  write_file(data_dir() + "/gt/shadingx2.ppm", shading);
  write_png("a", 32, 32, [](int x, int y, uint8_t* p) {
    p[0] = (uint8_t)(60 + 2 * x), p[1] = (uint8_t)(120 + y), p[2] = (uint8_t)(40 + x + y), p[3] = 255;
  });
  write_png("b", 32, 32, [](int x, int y, uint8_t* p) {
    p[0] = (uint8_t)(180 - x), p[1] = (uint8_t)(90 + 2 * y), p[2] = 50, p[3] = 255;
  });
  write_png("c", 8, 8, [](int, int, uint8_t* p) { memcpy(p, FLAT, 3), p[3] = 255; });
  write_png("ramp", 16, 16, [](int x, int y, uint8_t* p) {
    const float r = std::hypot(x - 7.5f, y - 7.5f) / 8.0f;
    p[0] = 30, p[1] = 30, p[2] = (uint8_t)(100 + 8 * x), p[3] = (uint8_t)(r >= 1 ? 0 : 255 * (1 - r));
  });
  write_png("solid", 8, 8, [](int, int, uint8_t* p) { memcpy(p, SOLID, 3), p[3] = 255; });
  write_png("clear", 8, 8, [](int, int, uint8_t* p) { p[0] = 0, p[1] = 255, p[2] = 0, p[3] = 0; });
  write_file(data_dir() + "/gt/texturelist", "gt/a.png\ngt/b.png\ngt/c.png\n");
  std::string tilemap((size_t)1 << (2 * n), '\0');
  for (int z = 0; z < 64; z++)
    for (int x = 0; x < 64; x++) tilemap[(size_t)z * 64 + x] = (char)((x / 3 + z / 2) % 2);
  write_file(data_dir() + "/gt/tilemap", tilemap);
  write_file(data_dir() + "/gt/decals",
             "[28 29] 0.4 5 1.5 gt/ramp.png\n[33 27] 0 3 1 gt/solid.png\n[27 34] 0 3 1 gt/clear.png\n");
}

rgb_image read_back(texture_id id, int T) {
  rgb_image out((size_t)T * T * 3);
  glBindTexture(GL_TEXTURE_2D, id);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, out.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

rgb_image compose(terrain* t, int x, int z, int size) {
  texture_id id = terrain_make_checker_texture(t, 8, 255);
  ground_render_tile(t, id, x, z, size);
  rgb_image out = read_back(id, t->texture_size);
  tex_delete(id);
  return out;
}

// Pixel of the block's texture at ground position (feet).
const uint8_t* at(const rgb_image& im, const terrain* t, int x, int z, int size, float fx, float fz) {
  const float f = (float)t->texture_size / (size * 2 * t->spacing);
  const int px = (int)((fx - x * 2 * t->spacing) * f), pz = (int)((fz - z * 2 * t->spacing) * f);
  return &im[((size_t)pz * t->texture_size + px) * 3];
}

// The GL state a composition must leave as it found it.
struct gl_state {
  GLint viewport[4];
  GLfloat projection[16], modelview[16];
  GLboolean blend, depth, fog, depth_mask;
  GLint env, src, dst, bound, framebuffer;
  bool operator==(const gl_state& o) const { return memcmp(this, &o, sizeof *this) == 0; }
};

gl_state read_state() {
  gl_state s;
  memset(&s, 0, sizeof s);
  glGetIntegerv(GL_VIEWPORT, s.viewport);
  glGetFloatv(GL_PROJECTION_MATRIX, s.projection);
  glGetFloatv(GL_MODELVIEW_MATRIX, s.modelview);
  s.blend = glIsEnabled(GL_BLEND), s.depth = glIsEnabled(GL_DEPTH_TEST), s.fog = glIsEnabled(GL_FOG);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depth_mask);
  glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &s.env);
  glGetIntegerv(GL_BLEND_SRC, &s.src);
  glGetIntegerv(GL_BLEND_DST, &s.dst);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.bound);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &s.framebuffer);
  return s;
}

void scene_like_state() {
  glViewport(5, 6, 70, 80);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-3, 3, -2, 2, 1, 9);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(1, 2, 3);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_FOG);
  glDepthMask(GL_TRUE);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

struct difference {
  double mean;
  double share_over;  // of pixels with a channel off by more than the bound
};

difference compare(const rgb_image& a, const rgb_image& b, int bound) {
  double sum = 0;
  size_t over = 0;
  for (size_t k = 0; k < a.size(); k += 3) {
    int worst = 0;
    for (int c = 0; c < 3; c++) {
      const int d = std::abs(a[k + c] - b[k + c]);
      sum += d;
      worst = std::max(worst, d);
    }
    over += worst > bound;
  }
  return {sum / (double)a.size(), (double)over / (double)(a.size() / 3)};
}

int count_in_log(const std::string& text) {
  const std::string log = gl_test::log_text();
  int n = 0;
  for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) n++;
  return n;
}

// A side x side depth texture holding value everywhere.
GLuint depth_texture(int side, float value) {
  GLuint id;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  const std::vector<float> texels((size_t)side * side, value);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, side, side, 0, GL_DEPTH_COMPONENT, GL_FLOAT, texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return id;
}

bool holds_depth(GLuint id, int side, float value) {
  std::vector<float> texels((size_t)side * side, -1.0f);
  glBindTexture(GL_TEXTURE_2D, id);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  for (float v : texels)
    if (std::fabs(v - value) > 1e-3f) return false;
  return true;
}

// Console lines holding the text.
int shown(const char* text) {
  int n = 0;
  for (const auto& line : msg_log.lines) n += strstr(line, text) != nullptr;
  return n;
}

// The ring-2 tile over map tiles 8..11 holds all three decals.
const int BX = 8, BZ = 8, BSIZE = 4;

int methods_checks() {
  if (!gl_test::open_context(300, 300)) return 77;
  mmx_available = 0;
  gfx_probe();
  if (!gl_caps.framebuffer_object) return 78;
  make_ground_track();
  terrain* t = new_terrain();
  rgb_image tile[4];
  for (int m = TERRAIN_METHOD_SOFTWARE; m <= TERRAIN_METHOD_FRAMEBUFFER; m++) {
    if (!terrain_load(t, "@gt", m) || t->texture_method != m || t->texture_size != 256) return 10 + m;
    if (!t->decals || t->decals->count != 3) return 20 + m;
    // The card's compositions leave the scene's GL state as it was.
    const texture_id id = terrain_make_checker_texture(t, 8, 255);
    scene_like_state();
    const gl_state before = read_state();
    ground_render_tile(t, id, BX, BZ, BSIZE);
    if (m != TERRAIN_METHOD_SOFTWARE && !(read_state() == before)) return 30 + m;
    tile[m] = read_back(id, t->texture_size);
    tex_delete(id);
    if (glGetError() != GL_NO_ERROR) return 40 + m;
    // Map tiles and decals composed.
    if (t->decals_drawn != BSIZE * BSIZE + 3) return 50 + m;
    // Light, with one tile type everywhere: 128 leaves its colour, 255
    // doubles it with saturation; an opaque decal replaces the ground, a
    // clear one changes nothing.
    for (int light = 128; light <= 255; light += 127) {
      memset(t->tile_map, 2, (size_t)1 << (2 * t->size_exp));
      memset(t->light, light, (size_t)t->side * t->side * 3);
      if (m != TERRAIN_METHOD_SOFTWARE) {
        memset(t->block_dirty, 0xff, (size_t)(t->block_count * t->block_count + 7) / 8);
        terrain_upload_shading_blocks(t, 0);
      }
      const rgb_image im = compose(t, BX, BZ, BSIZE);
      const int slack = m == TERRAIN_METHOD_SOFTWARE ? 0 : 1;
      struct {
        float x, z;
        const uint8_t* colour;
      } spots[] = {{25, 25, FLAT}, {33, 27, SOLID}, {27, 34, FLAT}};
      for (auto& s : spots) {
        const uint8_t* p = at(im, t, BX, BZ, BSIZE, s.x, s.z);
        for (int c = 0; c < 3; c++) {
          const int expect = light == 128 ? s.colour[c] : std::min(255, 2 * s.colour[c]);
          if (std::abs(p[c] - expect) > slack + (light == 255)) {
            fprintf(stderr, "method %d light %d at %g,%g: %d, not %d\n", m, light, s.x, s.z, p[c], expect);
            return 60 + m;
          }
        }
      }
    }
    terrain_free(t);
  }
  // Against Mesa's rasteriser: the card samples tile textures bilinearly
  // where the software path takes the nearest texel, and decal edges may
  // fall to the other side of a pixel centre; so on average within 1.5 per
  // channel, and at most 0.5 % of the pixels off by more than 8.
  for (int m = TERRAIN_METHOD_COPY; m <= TERRAIN_METHOD_FRAMEBUFFER; m++) {
    const difference d = compare(tile[TERRAIN_METHOD_SOFTWARE], tile[m], 8);
    fprintf(stderr, "method %d against software: mean %.3f, %.4f over 8\n", m, d.mean, d.share_over);
    if (!(d.mean <= 1.5) || !(d.share_over <= 0.005)) return 70 + m;
  }
  // Both copy paths of the card agree with each other almost exactly.
  if (!(compare(tile[TERRAIN_METHOD_COPY], tile[TERRAIN_METHOD_FRAMEBUFFER], 1).share_over <= 0.001)) return 80;

  // The work-around draws a decal larger than 256 pixels as a grid of
  // quads: the same picture. Decal 0 is 427 pixels across on a ring-0 tile.
  if (!terrain_load(t, "@gt", TERRAIN_METHOD_FRAMEBUFFER)) return 90;
  const rgb_image whole = compose(t, 9, 9, 1);
  gl_caps.renderer = "ATI Radeon X1270";
  radeon_x1270_workaround = -1;
  ground_update_textures(t);
  if (radeon_x1270_workaround != 1 || count_in_log("Working around ATI Radeon X1270 bug") != 1) return 91;
  const rgb_image split = compose(t, 9, 9, 1);
  if (!(compare(whole, split, 2).share_over <= 0.001)) return 92;
  radeon_x1270_workaround = 0;

  // A texture the framebuffer refuses (a depth texture as the colour
  // attachment): its message on screen, the texture as it was, and the
  // next tile composed on the card as before.
  const GLuint depth = depth_texture(256, 0.25f);
  msg_log_clear();
  ground_render_tile(t, depth, BX, BZ, BSIZE);
  if (glGetError() != GL_NO_ERROR) return 93;  // nothing was uploaded into it
  if (!holds_depth(depth, 256, 0.25f)) return 94;
  if (shown("Framebuffer error") != 1 || count_in_log("Framebuffer error") != 1) return 95;
  const rgb_image again = compose(t, BX, BZ, BSIZE);
  if (compare(again, tile[TERRAIN_METHOD_FRAMEBUFFER], 0).share_over != 0) return 96;
  if (t->ground_fallback || count_in_log("Composing ground textures in software") != 0) return 97;
  glDeleteTextures(1, &depth);
  delete_terrain(t);
  return 0;
}

// A ring tile whose texture the framebuffer refuses: marked valid, it keeps
// its content and is not tried again, frame after frame, until the ground
// under it is marked dirty.
int refused_tile_checks() {
  if (!gl_test::open_context(300, 300)) return 77;
  gfx_probe();
  if (!gl_caps.framebuffer_object) return 78;
  make_ground_track();
  ground_texture_size = 64;
  ground_texture_drop = 0;
  terrain* t = new_terrain();
  if (!terrain_load(t, "@gt", TERRAIN_METHOD_FRAMEBUFFER) || t->texture_method != TERRAIN_METHOD_FRAMEBUFFER) return 2;
  t->eye[0] = 64, t->eye[1] = 5, t->eye[2] = 64;
  auto settle = [&] {
    for (int k = 0; k < 2 * TERRAIN_RINGS * 16; k++) ground_update_textures(t);
    for (int j = 0; j < TERRAIN_RINGS; j++)
      for (int k = 0; k < 16; k++)
        if (!t->ring_valid[j][k] || t->ring_stamp[j][k]) return false;
    return true;
  };
  // Everything under the eye changed: the ring tiles are stamped as the
  // shading block over them goes up again, ring 0's first tile oldest.
  auto mark_all_dirty = [&] {
    t->frame_stamp++;
    ground_mark_area_dirty(t, 0, 0, t->side - 1, t->side - 1);
    terrain_upload_shading_blocks(t, 0);
  };
  if (!settle()) return 3;
  const texture_id own = t->ring_textures[0][0];
  const GLuint depth = depth_texture(64, 0.75f);
  t->ring_textures[0][0] = depth;
  msg_log_clear();
  mark_all_dirty();
  if (!t->ring_stamp[0][0]) return 4;
  ground_update_textures(t);
  if (shown("Framebuffer error") != 1) return 5;
  if (!t->ring_valid[0][0] || t->ring_stamp[0][0]) return 6;
  if (glGetError() != GL_NO_ERROR || !holds_depth(depth, 64, 0.75f)) return 7;
  if (!settle() || shown("Framebuffer error") != 1) return 8;
  mark_all_dirty();
  if (!settle() || shown("Framebuffer error") != 2) return 9;
  if (t->ground_fallback || glGetError() != GL_NO_ERROR) return 10;
  t->ring_textures[0][0] = own;
  glDeleteTextures(1, &depth);
  delete_terrain(t);
  return 0;
}

// A window smaller than a texture: method 2 cannot copy it, so composes in
// software, saying so once.
int small_window_checks() {
  if (!gl_test::open_context(128, 128)) return 77;
  gfx_probe();
  make_ground_track();
  terrain* t = new_terrain();
  if (!terrain_load(t, "@gt", TERRAIN_METHOD_SOFTWARE)) return 2;
  const rgb_image software = compose(t, BX, BZ, BSIZE);
  terrain_free(t);
  if (!terrain_load(t, "@gt", TERRAIN_METHOD_COPY) || t->texture_method != TERRAIN_METHOD_COPY) return 3;
  const rgb_image copy = compose(t, BX, BZ, BSIZE);
  compose(t, 0, 0, 64);
  if (compare(software, copy, 0).share_over != 0) return 4;
  if (count_in_log("smaller than a ground texture") != 1) return 5;
  if (glGetError() != GL_NO_ERROR) return 6;
  delete_terrain(t);
  return 0;
}

// Rides the eye across ring boundaries both ways; after the updates settle,
// every ring tile's texture equals a fresh composition of the tile now at
// its window position.
int riding_checks(int method) {
  if (!gl_test::open_context(300, 300)) return 77;
  gfx_probe();
  make_ground_track();
  ground_texture_size = 64;
  terrain* t = new_terrain();
  if (!terrain_load(t, "@gt", method) || t->texture_method != method) return 2;
  const float path[][2] = {{64, 64}, {67, 64}, {70.5f, 65}, {64, 64}, {58, 61},  {3, 2},
                           {40, 90}, {41, 93}, {38, 88},   {126, 127}, {64, 64}};
  const int T = t->texture_size;
  const texture_id fresh = terrain_make_checker_texture(t, 8, 255);
  for (auto& p : path) {
    t->eye[0] = p[0], t->eye[1] = 5, t->eye[2] = p[1];
    auto settled = [&] {
      for (int j = 0; j < TERRAIN_RINGS; j++)
        for (int k = 0; k < 16; k++)
          if (!t->ring_valid[j][k]) return false;
      return true;
    };
    ground_update_textures(t);
    for (int k = 0; k < 96 && !settled(); k++) ground_update_textures(t);
    for (int j = 0; j < TERRAIN_RINGS; j++)
      for (int k = 0; k < 16; k++) {
        if (!t->ring_valid[j][k]) return 3;
        const int x = (terrain_ring_origin(t, j, t->eye_cell[0]) + (k & 3)) << j;
        const int z = (terrain_ring_origin(t, j, t->eye_cell[1]) + (k >> 2)) << j;
        ground_render_tile(t, fresh, x, z, 1 << j);
        if (read_back(t->ring_textures[j][k], T) != read_back(fresh, T)) {
          fprintf(stderr, "eye %g %g: ring %d slot %d is stale\n", p[0], p[1], j, k);
          return 4;
        }
      }
  }
  if (glGetError() != GL_NO_ERROR) return 5;
  tex_delete(fresh);
  delete_terrain(t);
  return 0;
}

int riding_software() { return riding_checks(TERRAIN_METHOD_SOFTWARE); }
int riding_framebuffer() { return riding_checks(TERRAIN_METHOD_FRAMEBUFFER); }

}  // namespace

TEST(GroundGl, ThreeMethodsAgree) { GL_TEST_IN_CHILD(methods_checks); }
TEST(GroundGl, ARefusedTileWaitsUntilMarkedDirty) { GL_TEST_IN_CHILD(refused_tile_checks); }
TEST(GroundGl, CopyMethodWithASmallWindow) { GL_TEST_IN_CHILD(small_window_checks); }
TEST(GroundGl, RidingTheEyeLeavesNoStaleTile) {
  GL_TEST_IN_CHILD(riding_software);
  GL_TEST_IN_CHILD(riding_framebuffer);
}
