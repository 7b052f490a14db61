// Frames per second of a whole race through the real frame loop: a gate
// of robots on the starter track at 1280 x 720 with the riding view of one
// of them, every frame drawn (glFinish) and as many ticks run as the time
// that passed, as the game runs it. Prints the frame rate, the frame
// time's median and 99th percentile, the game thread's processor time and
// the model triangles drawn per frame. The gate drops 2 s after the start,
// so the figures are of racing rather than of waiting at the gate.
//
// Usage: bench_race [SECONDS [ROBOTS]]   (default 20 s, 40 robots; data from
// game/ beside the program; GRAVELRUN_THREADS sets the worker threads)
#include <GL/gl.h>
#include <ode/ode.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bike/world_step.h"
#include "core/font.h"
#include "core/gfx.h"
#include "core/texture.h"
#include "core/vfs.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/menu.h"
#include "game/net_state.h"
#include "game/race.h"
#include "game/scene_race.h"
#include "platform/norl.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 20;
  const int robots = std::max(1, std::min(argc > 2 ? atoi(argv[2]) : 40, (int)RIDER_SLOTS));
  if (!getenv("KV_HOME")) setenv("KV_HOME", bench_game_dir().c_str(), 1);
  if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // Lines made for the track go to a home of our own.
  char home[] = "/tmp/gravelrun-bench-race.XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("XDG_DATA_HOME", home, 1);
  setenv("HOME", home, 1);
  if (!vfs_find_game_data()) {
    fprintf(stderr, "bench_race: no game data\n");
    return 1;
  }
  game_find_tracks();
  selected_track = -1;
  for (int i = 0; i < track_count; i++)
    if (strcmp(track_folders[i], "rabbithill") == 0) selected_track = i;
  if (selected_track < 0) {
    fprintf(stderr, "bench_race: no rabbithill\n");
    return 1;
  }

  const int W = 1280, H = 720;
  gl_window = norl_open_gl_window("Gravelrun", W, H, 24, 0, 16, 0, 0);
  if (!gl_window) return 1;
  tex_set_gl_ready(1);
  if (!norl_begin_frame(gl_window)) return 1;
  gfx_probe();
  if (shaders_usable) gfx_build_programs();
  glEnable(GL_CULL_FACE);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  font_load();
  norl_end_frame(gl_window);
  game_bind_inputs();
  window_width = W;
  window_height = H;
  printf("# renderer: %s, %d worker threads\n", gl_caps.renderer, bike_world_threads());

  dInitODE2(0);
  physics_world = dWorldCreate();
  dWorldSetGravity(physics_world, 0, -32, 0);
  contact_group = dJointGroupCreate(0);
  int lineup[RIDER_SLOTS] = {};
  for (int i = 0; i < robots; i++) lineup[i] = LINEUP_ROBOT;
  if (!race_start(lineup, 0, 0, 0.0, 3, 1)) {
    fprintf(stderr, "bench_race: race start failed\n");
    return 1;
  }
  gate_drop_tick = 256;
  menu_current_page = MENU_NO_PAGE;
  glfinish_each_frame = 1;

  game_frame_loop_reset(&frame_loop, &frame_real_clock);
  std::vector<double> frames;
  long ticks = 0;
  double model_tris = 0;
  const double start = bench_seconds();
  double last = start;
  // The game thread's own processor time: steadier than the wall clock on
  // a machine others share, and what the drawing costs before the
  // renderer's threads take over.
  timespec cpu_start;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_start);
  while (last - start < seconds) {
    if (!game_run_frame(&frame_loop)) break;
    const double now = bench_seconds();
    frames.push_back(now - last);
    ticks += frame_loop.ticks_this_frame;
    // The scene counts the model triangles it drew (bikes, riders, track
    // objects): the figure the levels of detail bring down.
    model_tris += tris_drawn;
    last = now;
  }
  const double wall = last - start;
  timespec cpu_end;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_end);
  const double cpu = (double)(cpu_end.tv_sec - cpu_start.tv_sec) + 1e-9 * (double)(cpu_end.tv_nsec - cpu_start.tv_nsec);
  if (frames.empty()) return 1;
  std::vector<double> sorted = frames;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2] * 1000;
  const double p99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)] * 1000;
  printf("figure: frames_per_s[robots=%d] %.1f frames/s\n", robots, frames.size() / wall);
  printf("figure: frame_time_median[robots=%d] %.2f ms\n", robots, median);
  printf("figure: frame_time_p99[robots=%d] %.2f ms\n", robots, p99);
  printf("figure: race_ticks_per_s[robots=%d] %.0f ticks/s\n", robots, ticks / wall);
  printf("figure: game_thread_cpu_per_frame[robots=%d] %.2f ms\n", robots, cpu * 1000 / frames.size());
  printf("figure: model_triangles_per_frame[robots=%d] %.0f triangles\n", robots, model_tris / frames.size());
  fflush(stdout);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  _exit(0);  // the race and the window are left to the process's end
}
