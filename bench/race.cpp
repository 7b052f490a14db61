// Frames per second of a whole race through the real frame loop: a gate
// of robots on the starter track at 1280 x 720 with the riding view of one
// of them, every frame drawn (glFinish) and as many ticks run as the time
// that passed, as the game runs it. Prints the frame rate, the frame
// time's median and 99th percentile, the game thread's processor time and
// the model triangles drawn per frame. The gate drops 2 s after the start,
// so the figures are of racing rather than of waiting at the gate.
//
// The game paces itself to at most 128 frames a second, so the frame rate
// cannot show headroom: the busy time is the frame's wall time less what
// the pacing slept (the clock's sleep is timed), its median and 99th
// percentile. The race start is timed too: the first one loads the track,
// the second starts on the loaded track.
//
// Usage: bench_race [SECONDS [ROBOTS [WIDTHxHEIGHT]]]   (default 20 s, 40
// robots, 1280x720; data from game/ beside the program; GRAVELRUN_THREADS
// sets the worker threads)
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

#include "bench/bench_gl.h"
#include "bench/bench_util.h"
#include "bike/physics_guard.h"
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

// The real clock, with the time spent in the pacing sleep added up.
static double slept;
static double timed_now(void*) { return bench_seconds(); }
static void timed_sleep(void* user, int seconds, int microseconds) {
  const double t0 = bench_seconds();
  frame_real_clock.sleep(user, seconds, microseconds);
  slept += bench_seconds() - t0;
}
static const frame_clock timed_clock = {timed_now, timed_sleep, nullptr};

static double percentile(std::vector<double> v, int pct) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * (size_t)pct / 100)];
}

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 20;
  const int robots = std::max(1, std::min(argc > 2 ? atoi(argv[2]) : 40, (int)RIDER_SLOTS));
  int W = 1280, H = 720;
  if (argc > 3 && (sscanf(argv[3], "%dx%d", &W, &H) != 2 || W < 64 || H < 64 || W > 8192 || H > 8192)) {
    fprintf(stderr, "bench_race: size must be WIDTHxHEIGHT\n");
    return 1;
  }
  // The figures of the default size keep their plain names.
  char tag[64];
  if (W == 1280 && H == 720)
    snprintf(tag, sizeof tag, "robots=%d", robots);
  else
    snprintf(tag, sizeof tag, "robots=%d,size=%dx%d", robots, W, H);
  if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // Lines made for the track go to a home of our own.
  const std::string home = bench_own_home("race");
  if (home.empty() || !bench_select_starter_track("race")) return 1;

  if (!bench_open_game_window(W, H)) return 1;
  game_bind_inputs();
  window_width = W;
  window_height = H;
  printf("# renderer: %s, %d worker threads\n", gl_caps.renderer, bike_world_threads());

  physics_open_world();
  int lineup[RIDER_SLOTS] = {};
  for (int i = 0; i < robots; i++) lineup[i] = LINEUP_ROBOT;
  // The starts' wall time, and the game thread's processor time, which
  // a loaded machine moves less.
  double start_ms[2], start_cpu_ms[2];
  for (int k = 0; k < 2; k++) {
    const double t0 = bench_seconds();
    const double c0 = bench_thread_seconds();
    if (!race_start(lineup, 0, 0, 0.0, 3, 1)) {
      fprintf(stderr, "bench_race: race start failed\n");
      return 1;
    }
    start_cpu_ms[k] = (bench_thread_seconds() - c0) * 1000;
    start_ms[k] = (bench_seconds() - t0) * 1000;
  }
  gate_drop_tick = 256;
  menu_current_page = MENU_NO_PAGE;
  glfinish_each_frame = 1;

  game_frame_loop_reset(&frame_loop, &timed_clock);
  std::vector<double> frames, busy;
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
    slept = 0;
    if (!game_run_frame(&frame_loop)) break;
    const double now = bench_seconds();
    frames.push_back(now - last);
    busy.push_back(now - last - slept);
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
  printf("figure: frames_per_s[%s] %.1f frames/s\n", tag, frames.size() / wall);
  printf("figure: frame_time_median[%s] %.2f ms\n", tag, percentile(frames, 50) * 1000);
  printf("figure: frame_time_p99[%s] %.2f ms\n", tag, percentile(frames, 99) * 1000);
  printf("figure: frame_busy_ms[%s] %.2f ms\n", tag, percentile(busy, 50) * 1000);
  printf("figure: frame_busy_p99_ms[%s] %.2f ms\n", tag, percentile(busy, 99) * 1000);
  printf("figure: race_ticks_per_s[%s] %.0f ticks/s\n", tag, ticks / wall);
  printf("figure: game_thread_cpu_per_frame[%s] %.2f ms\n", tag, cpu * 1000 / frames.size());
  printf("figure: model_triangles_per_frame[%s] %.0f triangles\n", tag, model_tris / frames.size());
  printf("figure: race_start_first_ms[robots=%d] %.1f ms\n", robots, start_ms[0]);
  printf("figure: race_start_again_ms[robots=%d] %.1f ms\n", robots, start_ms[1]);
  printf("figure: race_start_first_cpu_ms[robots=%d] %.1f ms\n", robots, start_cpu_ms[0]);
  printf("figure: race_start_again_cpu_ms[robots=%d] %.1f ms\n", robots, start_cpu_ms[1]);
  fflush(stdout);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  _exit(0);  // the race and the window are left to the process's end
}
