// Frame time of the starter track's race scene at 1280 x 720 on the GL the
// system offers (Mesa's software renderer in CI), from the on-bike and the
// orbit camera and over the whole field with every track object in view,
// with the terrain fans and triangles, the billboards and the models'
// triangles drawn per frame;
// then what one bike costs to draw from near, middle and far (with the
// triangles of the level of detail drawn there), and one rider's skinning.
//
// With statues=N or billboards=N the track's own "statues" or "billboards"
// get their first line repeated N times more, all on one spot (the worst
// file a track folder can carry), and with flares=N its "lighting" the
// sun's flare; saved in a home folder of the bench's own. The load time
// is printed too. With "spread" each repeated statue or billboard stands a
// hundredth of a foot beside the one before.
//
// Usage: bench_scene [game folder] [statues=N] [billboards=N] [flares=N] [spread]
//   (default: the "game" folder beside it, nothing added)
#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <ode/ode.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bike/bike.h"
#include "bike/bike_draw.h"
#include "bike/physics_guard.h"
#include "core/model.h"
#include "core/gfx.h"
#include "core/texture.h"
#include "core/vfs.h"
#include "game/cameras.h"
#include "game/game.h"
#include "game/scene.h"
#include "game/scene_race.h"
#include "track/terrain.h"
#include "track/track.h"

#include "bench/bench_util.h"

static std::string tag;  // the added records, in every figure's name
static bool spread = false;  // the repeated statues and billboards moved apart

// The track's own file with a run of its lines repeated times more just
// after that run, in the home folder's copy of the track: the first line,
// or the lines from the first starting with `from` to the first after it
// starting with `to`.
static bool repeat_lines(const std::string& dir, const std::string& home, const char* file, long times,
                         const char* from = nullptr, const char* to = nullptr) {
  if (times <= 0) return true;
  FILE* in = fopen((dir + "/rabbithill/" + file).c_str(), "rb");
  if (!in) return false;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  fclose(in);
  if (text.empty()) return false;
  if (text.back() != '\n') text += '\n';
  size_t begin = 0, end = text.find('\n') + 1;
  if (from) {
    begin = text.find(std::string("\n") + from);
    const size_t last = begin == std::string::npos ? begin : text.find(std::string("\n") + to, begin);
    if (last == std::string::npos) return false;
    begin++;
    end = text.find('\n', last + 1) + 1;
  }
  const std::string run = text.substr(begin, end - begin);
  std::string repeated;
  for (long k = 0; k < times; k++) {
    if (!spread || from) {
      repeated += run;
      continue;
    }
    // Each copy a hundredth of a foot further along x: alike in nothing.
    const size_t open = run.find('['), number_end = run.find(' ', open + 1);
    if (open == std::string::npos || number_end == std::string::npos) return false;
    char x[64];
    snprintf(x, sizeof x, "%f", atof(run.c_str() + open + 1) + 0.01 * (double)(k + 1));
    repeated += run.substr(0, open + 1) + x + run.substr(number_end);
  }
  text.insert(end, repeated);
  const std::string folder = home + "/Gravelrun/rabbithill/";
  vfs_make_dirs(folder.c_str());
  FILE* out = fopen((folder + file).c_str(), "wb");
  if (!out) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), out) == text.size();
  return fclose(out) == 0 && ok;
}

// camera: "onbike", "orbit", "overview" (the whole field from above
// one corner: every tree, banner, flagger and statue in view), or "sun"
// (from above the start gate toward the sun: its flares in view).
static void measure(const char* camera, int slot, bool on_bike) {
  const bool overview = !strcmp(camera, "overview"), sun = !strcmp(camera, "sun");
  const float w = current_terrain->world_size;
  float eye[3] = {-0.05f * w, 0.2f * w, -0.05f * w}, target[3] = {0.5f * w, 0.0f, 0.5f * w};
  if (sun) {
    const float x = start_gate_count > 0 ? start_gate_slots[0].x : w / 2;
    const float z = start_gate_count > 0 ? start_gate_slots[0].z : w / 2;
    const float* v = track_lighting.sun_vector;
    eye[0] = x, eye[1] = terrain_height(current_terrain, x, z) + 6, eye[2] = z;
    for (int k = 0; k < 3; k++) target[k] = eye[k] + 100 * v[k];
  }
  float rotation[9];
  scene_look_at(eye, target, rotation);
  auto draw = [&] {
    if (overview || sun)
      scene_draw_race(eye, rotation, -1);
    else if (on_bike)
      scene_draw_rider_view(bike_rider_body(rider_bikes[slot]), slot);
    else
      scene_draw_orbit_view(slot);
    glFinish();
  };
  for (int k = 0; k < 3; k++) draw();
  const int frames = 20;
  long fans = 0, tris = 0, drawn = 0, models = 0;
  auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < frames; k++) {
    draw();
    fans += terrain_fans_drawn;
    tris += current_terrain->polygons_drawn - terrain_fans_drawn;
    drawn += billboards_drawn;
    models += tris_drawn;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double ms = seconds * 1000.0 / frames;
  printf("figure: frame_time[camera=%s%s] %.3f ms\n", camera, tag.c_str(), ms);
  printf("figure: frames_per_s[camera=%s%s] %.2f frames/s\n", camera, tag.c_str(), 1000.0 / ms);
  printf("figure: fans_per_frame[camera=%s] %ld fans\n", camera, fans / frames);
  printf("figure: triangles_per_frame[camera=%s] %ld triangles\n", camera, tris / frames);
  printf("figure: billboards_per_frame[camera=%s%s] %ld billboards\n", camera, tag.c_str(), drawn / frames);
  printf("figure: model_triangles_per_frame[camera=%s%s] %ld triangles\n", camera, tag.c_str(), models / frames);
}

// What one bike costs: the bike drawn 40 times a frame from a distance in
// front of the eye (each frame finished), with the triangles its level of
// detail draws.
static void measure_bike(bike* b, float distance) {
  const dReal* f = dBodyGetPosition(bike_frame_body(b));
  const float target[3] = {(float)f[0], (float)f[1], (float)f[2]};
  const float eye[3] = {target[0] + 0.8f * distance, target[1] + 0.2f * distance, target[2] + 0.56f * distance};
  float rotation[9], view[16];
  scene_look_at(eye, target, rotation);
  scene_view_matrix(rotation, view);
  memcpy(camera_position, eye, sizeof camera_position);
  scene_apply_projection((float)window_width, (float)window_height);
  const float light[4] = {0.3f, 1, 0.5f, 0};
  auto frame = [&] {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadMatrixf(view);
    glTranslatef(-eye[0], -eye[1], -eye[2]);
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    glEnable(GL_LIGHT0);
    glEnable(GL_DEPTH_TEST);
    tris_drawn = 0;
    for (int k = 0; k < 40; k++) bike_draw(b, 0, eye);
    glFinish();
  };
  frame();
  const int frames = 20;
  const double start = bench_seconds();
  for (int k = 0; k < frames; k++) frame();
  const double ms = (bench_seconds() - start) * 1000.0 / frames / 40;
  printf("figure: bike_draw_time[distance=%g] %.3f ms\n", distance, ms);
  printf("figure: bike_triangles[distance=%g] %d triangles\n", distance, tris_drawn / 40);
}

// Posing the rider's skinned body on the processor, as the drawing does
// for every rider in view.
static void measure_skinning(bike* b) {
  model* m = b->part_models[BIKE_MODEL_RIDER_BODY];
  if (!m || m->bone_count != BIKE_RIDER_BONES) return;
  bike_pose pose;
  bike_read_pose(b, &pose);
  bike_skeleton skeleton;
  bike_pose_arms(b, &pose, &skeleton);
  bike_pose_legs(b, &pose, &skeleton);
  bike_pose_torso(b, &pose, &skeleton);
  const int rounds = 4000;
  const double start = bench_seconds();
  for (int k = 0; k < rounds; k++)
    model_skin(m, &rider_skeleton_points[0][0], &skeleton.origins[0][0], &skeleton.frames[0][0], BIKE_RIDER_BONES);
  printf("figure: rider_skin_time[vertices=%d] %.2f us\n", m->vertex_count,
         (bench_seconds() - start) * 1e6 / rounds);
}

int main(int argc, char** argv) {
  std::string dir = bench_game_dir();
  long more_statues = 0, more_billboards = 0, more_flares = 0;
  for (int k = 1; k < argc; k++) {
    if (!strncmp(argv[k], "statues=", 8))
      more_statues = atol(argv[k] + 8);
    else if (!strncmp(argv[k], "billboards=", 11))
      more_billboards = atol(argv[k] + 11);
    else if (!strncmp(argv[k], "flares=", 7))
      more_flares = atol(argv[k] + 7);
    else if (!strcmp(argv[k], "spread"))
      spread = true;
    else
      dir = argv[k];
  }
  std::string home;
  if (more_statues > 0 || more_billboards > 0 || more_flares > 0) {
    home = bench_own_home("scene");
    if (home.empty() || !repeat_lines(dir, home, "statues", more_statues) ||
        !repeat_lines(dir, home, "billboards", more_billboards) ||
        !repeat_lines(dir, home, "lighting", more_flares, "flare_element", "flare_vector")) {
      fprintf(stderr, "bench_scene: can't write the repeated records\n");
      return 1;
    }
    if (more_statues > 0) tag += ",statues=+" + std::to_string(more_statues);
    if (more_billboards > 0) tag += ",billboards=+" + std::to_string(more_billboards);
    if (more_flares > 0) tag += ",flares=+" + std::to_string(more_flares);
    if (spread) tag += ",spread";
  }
  // The home goes however the program ends here.
  const bench_folder_remover remove_on_exit{home};
  if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (!bench_open_game_data(dir)) return 1;
  game_find_tracks();
  const int W = 1280, H = 720;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_Window* w = SDL_CreateWindow("bench", 0, 0, W, H, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!w || !SDL_GL_CreateContext(w)) {
    fprintf(stderr, "no GL context\n");
    return 1;
  }
  tex_set_gl_ready(1);
  gfx_probe();
  if (shaders_usable) gfx_build_programs();
  glEnable(GL_CULL_FACE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  current_track = "rabbithill";
  const double load_start = bench_seconds();
  if (!track_load()) {
    fprintf(stderr, "rabbithill did not load\n");
    return 1;
  }
  printf("figure: track_load_time[track=rabbithill%s] %.3f s\n", tag.c_str(), bench_seconds() - load_start);
  printf("figure: track_statues[track=rabbithill%s] %d statues\n", tag.c_str(), statues.count);
  printf("figure: track_billboards[track=rabbithill%s] %d billboards\n", tag.c_str(), billboards.count);
  window_width = W;
  window_height = H;
  printf("# renderer: %s\n", gl_caps.renderer);

  physics_open_world();
  bike* b = bike_create("crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
  if (!b) return 1;
  const float x = start_gate_count > 0 ? start_gate_slots[0].x : current_terrain->world_size / 2;
  const float z = start_gate_count > 0 ? start_gate_slots[0].z : current_terrain->world_size / 2;
  const dReal* p = dBodyGetPosition(bike_frame_body(b));
  bike_translate(b, x - (float)p[0], terrain_height(current_terrain, x, z), z - (float)p[2]);
  rider_bikes[0] = b;
  rider_controls[0] = RIDER_LOCAL;

  measure("onbike", 0, true);
  measure("orbit", 0, false);
  measure("overview", 0, false);
  measure("sun", 0, false);
  for (float distance : {10.0f, 48.0f, 160.0f}) measure_bike(b, distance);
  measure_skinning(b);
  rider_bikes[0] = nullptr;
  bike_destroy(b);
  return 0;
}
