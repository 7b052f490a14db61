// Ground-texture figures on the starter track at T = 256, for each texture
// method: one ring tile composed with light and 20 decals, all base tiles
// as at load, the decal rasteriser's and the light span's pixels per second; the MMX spans
// against the plain ones as ratios. Every GL composition ends in glFinish.
// The software figures are of this thread's processor time, the GL
// methods' of the wall clock.
//
// Then the worst decals within the caps: a file of 20,000 full-field
// decals, and the most decals stacked on one ring tile.
//
// Usage: bench_ground [game folder]   (default: the "game" folder beside it)
#include <GL/gl.h>
#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/caps.h"
#include "core/gfx.h"
#include "core/texture.h"
#include "core/vfs.h"
#include "game/game.h"
#include "track/ground_texture.h"
#include "track/terrain.h"
#include "track/terrain_decal.h"

#include "bench/bench_util.h"

namespace {

const char* const METHOD_NAMES[] = {"", "software", "copy", "framebuffer"};

// The ring-2 tile over map tiles 40..43 by 20..23, on Rabbit Hill's start
// straight, gets 20 decals of the track's own images strewn over it.
const int TILE_X = 40, TILE_Z = 20, TILE_SIZE = 4;

void strew_decals(terrain* t) {
  if (!t->decals || t->decals->count == 0) return;
  std::vector<decal> kinds((decal*)t->decals->data, (decal*)t->decals->data + t->decals->count);
  t->decals->count = 0;
  const float tile = 2 * t->spacing, left = TILE_X * tile, top = TILE_Z * tile, span = TILE_SIZE * tile;
  uint32_t seed = 99;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return (float)(seed >> 8) / 16777216.0f;
  };
  for (int k = 0; k < 20; k++) {
    decal d = kinds[(size_t)(next() * (float)kinds.size()) % kinds.size()];
    d.x = left + next() * span, d.z = top + next() * span;
    d.angle = next() * 6.283f, d.size = 2 + 4 * next(), d.aspect = 0.3f + next();
    d.sin_angle = std::sin(d.angle), d.cos_angle = std::cos(d.angle);
    array_append(t->decals, &d);
  }
  ground_decal_grid_rebuild(t);
}

// This thread's processor time: the software paths run on it alone, and
// on a machine others share it does not count the time taken from us.
double thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Milliseconds per call of body, the best of five rounds, on the wall
// clock (anything the GL's own threads do) or this thread's processor
// time (work done here only).
template <typename F>
double best_ms(int calls, bool processor_time, F body) {
  double (*clock)() = processor_time ? thread_seconds : bench_seconds;
  double best = 1e30;
  for (int round = 0; round < 5; round++) {
    const double start = clock();
    for (int k = 0; k < calls; k++) body();
    best = std::fmin(best, (clock() - start) * 1e3 / calls);
  }
  return best;
}

// Megapixels a second through ground_raster_quad: a rotated quad of about
// 150 x 150 pixels, minified (nearest) or magnified (bilinear).
double raster_rate(bool bilinear) {
  std::vector<uint8_t> dst((size_t)256 * 256 * 3, 90);
  const int w = 64, h = 64;
  std::vector<uint8_t> src((size_t)w * h * 4);
  for (size_t k = 0; k < src.size(); k++) src[k] = (uint8_t)((k * 2654435761u) >> 24);
  const float a = 0.5f, side = 150, cx = 128, cz = 128;
  const float ux = std::cos(a) * side, uz = -std::sin(a) * side, vx = std::sin(a) * side, vz = std::cos(a) * side;
  const float c0[2] = {cx - (ux + vx) / 2, cz - (uz + vz) / 2};
  const float corners[4][2] = {{c0[0], c0[1]}, {c0[0] + ux, c0[1] + uz}, {c0[0] + ux + vx, c0[1] + uz + vz},
                               {c0[0] + vx, c0[1] + vz}};
  const float tw = bilinear ? (float)w * 0.5f : (float)w * 4, th = bilinear ? (float)h * 0.5f : (float)h * 4;
  const float gx[2] = {tw * ux / (side * side), th * vx / (side * side)};
  const float gz[2] = {tw * uz / (side * side), th * vz / (side * side)};
  const int calls = 400;
  const double ms = best_ms(calls, true, [&] { ground_raster_quad(dst.data(), 256, src.data(), w, h, corners, c0, gx, gz); });
  return side * side / (ms * 1e-3) / 1e6;
}

// Megapixels a second through the light span: rows of 256 pixels lit
// from a 65 x 65 light map, as a ring tile's rows are.
double light_rate(bool mmx) {
  const int side = 65, T = 256, rows = 256;
  std::vector<uint8_t> light((size_t)side * side * 3), image((size_t)T * rows * 3);
  for (size_t k = 0; k < light.size(); k++) light[k] = (uint8_t)(96 + ((k * 2654435761u) >> 26));
  for (size_t k = 0; k < image.size(); k++) image[k] = (uint8_t)((k * 40503u) >> 8);
  const int32_t step = (int32_t)(16 << 16) / T;
  auto span = mmx ? ground_mmx_light_span : ground_light_span;
  const double ms = best_ms(10, true, [&] {
    for (int py = 0; py < rows; py++) span(image.data() + (size_t)py * T * 3, T, light.data(), side, 0, py * step, step);
  });
  return (double)T * rows / (ms * 1e-3) / 1e6;
}

// A copy of the starter track whose "decals" holds 20,000 copies of one
// decal over the whole field, in the bench's own home folder.
bool write_worst_decals(const std::string& dir, const std::string& home) {
  const std::string folder = home + "/Gravelrun/worstdecals";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::copy(dir + "/rabbithill", folder, std::filesystem::copy_options::recursive, ec);
  if (ec) return false;
  FILE* f = fopen((folder + "/decals").c_str(), "wb");
  if (!f) return false;
  for (int k = 0; k < 20000; k++) fputs("[ 384 384 ] 0.3 768 1 decals/tyre-mark.png\n", f);
  return fclose(f) == 0;
}

// The worst decals a track can carry, software method: 20,000 copies of a
// full-field decal read from the file (load and a ring tile), and then as
// many tile-sized decals as the file may hold stacked on one ring tile.
void worst_decals(terrain* t) {
  const double start = bench_seconds();
  if (!terrain_load(t, "@worstdecals", TERRAIN_METHOD_SOFTWARE)) {
    fprintf(stderr, "the worst decals' track did not load\n");
    return;
  }
  printf("figure: worst_decals_load[full_field=20000] %.3f s\n", bench_seconds() - start);
  printf("figure: worst_decals_read[full_field=20000] %d decals\n", t->decals ? t->decals->count : 0);
  const texture_id tile = t->ring_textures[2][0];
  printf("figure: worst_compose_ring_tile[full_field=20000] %.3f ms\n",
         best_ms(2, true, [&] { ground_render_tile(t, tile, TILE_X, TILE_Z, TILE_SIZE); }));
  if (t->decals && t->decals->count > 0) {
    decal d = ((decal*)t->decals->data)[0];
    const float side = 2.0f * t->spacing * TILE_SIZE;
    d.x = (TILE_X + TILE_SIZE / 2.0f) * 2.0f * t->spacing, d.z = (TILE_Z + TILE_SIZE / 2.0f) * 2.0f * t->spacing;
    d.size = side, d.aspect = 1, d.angle = 0, d.sin_angle = 0, d.cos_angle = 1;
    t->decals->count = 0;
    for (int k = 0; k < CAP_DECALS; k++) array_append(t->decals, &d);
    ground_decal_grid_rebuild(t);
    printf("figure: worst_compose_ring_tile[tile_sized=%d] %.3f ms\n", (int)CAP_DECALS,
           best_ms(2, true, [&] { ground_render_tile(t, tile, TILE_X, TILE_Z, TILE_SIZE); }));
  }
  terrain_free(t);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : bench_game_dir();
  const std::string home = bench_own_home("ground");
  if (home.empty() || !write_worst_decals(dir, home)) return 1;
  // The home goes however the program ends here.
  const bench_folder_remover remove_on_exit{home};
  if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (!bench_open_game_data(dir)) return 1;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* w = SDL_CreateWindow("bench", 0, 0, 512, 512, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!w || !SDL_GL_CreateContext(w)) {
    fprintf(stderr, "no GL context\n");
    return 1;
  }
  tex_set_gl_ready(1);
  gfx_probe();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  printf("# renderer: %s\n", gl_caps.renderer);
  const int has_mmx = ground_detect_mmx();
  ground_texture_size = 256;

  terrain* t = current_terrain;
  double software_ms[2] = {0, 0};
  for (int method = TERRAIN_METHOD_SOFTWARE; method <= TERRAIN_METHOD_FRAMEBUFFER; method++) {
    if (!terrain_load(t, "@rabbithill", method) || t->texture_method != method || t->texture_size != 256) {
      fprintf(stderr, "rabbithill did not load with method %d\n", method);
      return 1;
    }
    strew_decals(t);
    const texture_id tile = t->ring_textures[2][0];
    const int base_count = 1 << (2 * (t->size_exp - 6));
    for (int mmx = 0; mmx <= (method == TERRAIN_METHOD_SOFTWARE ? has_mmx : 0); mmx++) {
      mmx_available = mmx;
      // The software method composes on this thread; the GL methods on
      // the renderer's.
      const bool here = method == TERRAIN_METHOD_SOFTWARE;
      const double ring = best_ms(20, here, [&] {
        ground_render_tile(t, tile, TILE_X, TILE_Z, TILE_SIZE);
        glFinish();
      });
      const double base = best_ms(2, here, [&] {
        for (int k = 0; k < base_count; k++)
          ground_render_tile(t, t->base_tile_textures[k], 64 * (k % (1 << (t->size_exp - 6))),
                             64 * (k / (1 << (t->size_exp - 6))), 64);
        glFinish();
      });
      const char* simd = method != TERRAIN_METHOD_SOFTWARE ? "" : mmx ? ",mmx=1" : ",mmx=0";
      printf("figure: compose_ring_tile[method=%s%s,decals=20] %.3f ms\n", METHOD_NAMES[method], simd, ring);
      printf("figure: compose_base_tiles[method=%s%s,tiles=%d] %.3f ms\n", METHOD_NAMES[method], simd, base_count,
             base);
      if (method == TERRAIN_METHOD_SOFTWARE) software_ms[mmx] = ring;
    }
    mmx_available = has_mmx;
    terrain_free(t);
  }
  worst_decals(t);
  // The rasteriser is the software path's own: each method that composes in
  // software (method 1, and 2 and 3 when they fall back) runs these spans.
  double rate[2][2] = {{0, 0}, {0, 0}};
  for (int mmx = 0; mmx <= has_mmx; mmx++)
    for (int bilinear = 0; bilinear < 2; bilinear++) {
      mmx_available = mmx;
      rate[mmx][bilinear] = raster_rate(bilinear);
      printf("figure: raster_quad[filter=%s,mmx=%d] %.1f Mpixels/s\n", bilinear ? "bilinear" : "nearest", mmx,
             rate[mmx][bilinear]);
    }
  double light[2] = {0, 0};
  for (int mmx = 0; mmx <= has_mmx; mmx++) {
    light[mmx] = light_rate(mmx);
    printf("figure: light_span[mmx=%d] %.1f Mpixels/s\n", mmx, light[mmx]);
  }
  if (has_mmx) {
    printf("figure: mmx_against_plain[light_span] %.3f ratio\n", light[1] / light[0]);
    printf("figure: mmx_against_plain[compose_ring_tile] %.3f ratio\n", software_ms[0] / software_ms[1]);
    printf("figure: mmx_against_plain[raster_quad,nearest] %.3f ratio\n", rate[1][0] / rate[0][0]);
    printf("figure: mmx_against_plain[raster_quad,bilinear] %.3f ratio\n", rate[1][1] / rate[0][1]);
  }
  return 0;
}
