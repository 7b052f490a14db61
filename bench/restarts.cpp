// Memory over race restarts: a race of robots on the starter track started
// again and again on the loaded track with the lineup turned by one slot
// each time, as the --warp restart does. With "gl" the races run through
// the frame loop in --warp mode (a drawn frame per 100 ticks, the loop
// restarting the race itself when the leader reaches the final lap);
// without it, headless through the race tick for SECONDS each.
//
// After every race start it prints the resident size, the live heap
// (mallinfo2, every arena), the heap's free bytes, and the resident size
// after malloc_trim split into the heap (brk heap and thread arenas), the
// program's static storage and the rest (files, stacks, driver mappings),
// with the cache and GL object counts. Live data that grows shows in the
// live heap; fragmentation in free bytes and the heap's resident size;
// first use of static storage (per-slot records of slots the turned
// lineup reaches for the first time) in the static part. The figures are
// the growth per restart from the ninth start on, after the first races
// have loaded and drawn what they use once.
//
// Usage: bench_restarts [RACES [ROBOTS [SECONDS [gl [LAPS]]]]]   (default
// 21 races, 40 robots, 20 s, headless, 1 lap; data from game/ beside the
// program). Built with GRAVELRUN_SANITIZE it ends with a leak check.
#include <GL/gl.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <malloc.h>
#include <ode/ode.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_util.h"
#include "bike/physics_guard.h"
#include "core/font.h"
#include "core/gfx.h"
#include "core/model.h"
#include "core/texture.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/menu.h"
#include "game/race.h"
#include "game/settings.h"
#include "platform/norl.h"

struct resident {
  double total, heap, statics, rest;  // MiB
};

// From /proc/self/smaps: the [heap] and the 64 MiB aligned anonymous
// mappings (glibc's thread arenas) are the heap; the anonymous mapping
// right after the program's own file is its static storage.
static resident resident_now() {
  resident r = {0, 0, 0, 0};
  FILE* f = fopen("/proc/self/smaps", "r");
  if (!f) return r;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = '\0';
  char line[4608], name[4096] = "", previous[4096] = "";
  double* into = &r.rest;
  while (fgets(line, sizeof line, f)) {
    unsigned long start = 0, end = 0, kib = 0;
    char perms[8];
    if (sscanf(line, "%lx-%lx %7s", &start, &end, perms) == 3 && strchr(line, '-') < strchr(line, ' ')) {
      strcpy(previous, name);
      name[0] = '\0';
      sscanf(line, "%*s %*s %*s %*s %*s %4095s", name);
      const bool anonymous = name[0] == '\0';
      if (strcmp(name, "[heap]") == 0 || (anonymous && start % (64ul << 20) == 0))
        into = &r.heap;
      else if (anonymous && strcmp(previous, exe) == 0)
        into = &r.statics;
      else
        into = &r.rest;
    } else if (sscanf(line, "Rss: %lu kB", &kib) == 1) {
      *into += kib / 1024.0;
      r.total += kib / 1024.0;
    }
  }
  fclose(f);
  return r;
}

static double rss_mib() {
  long pages = 0, resident_pages = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (fscanf(f, "%ld %ld", &pages, &resident_pages) != 2) resident_pages = 0;
  fclose(f);
  return resident_pages * (double)sysconf(_SC_PAGESIZE) / (1 << 20);
}

int main(int argc, char** argv) {
  const int races = argc > 1 ? atoi(argv[1]) : 21;
  const int robots = std::max(1, std::min(argc > 2 ? atoi(argv[2]) : 40, (int)RIDER_SLOTS));
  const double seconds = argc > 3 ? atof(argv[3]) : 20;
  const bool gl = argc > 4 && strcmp(argv[4], "gl") == 0;
  const int laps = std::max(1, argc > 5 ? atoi(argv[5]) : 1);
  if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // Lines made for the track go to a home of our own.
  const std::string home = bench_own_home("restarts");
  if (home.empty() || !bench_select_starter_track("restarts")) return 1;
  if (gl) {
    gl_window = norl_open_gl_window("Gravelrun", 640, 480, 24, 0, 16, 0, 0);
    if (!gl_window) return 1;
    tex_set_gl_ready(1);
    if (!norl_begin_frame(gl_window)) return 1;
    gfx_probe();
    font_load();
    norl_end_frame(gl_window);
    game_bind_inputs();
    window_width = 640;
    window_height = 480;
  }
  physics_open_world();
  for (int i = 0; i < RIDER_SLOTS; i++) race_lineup[i] = i < robots ? LINEUP_ROBOT : 0;
  race_settings.laps.value = laps;
  race_settings.minutes.value = 0;
  race_settings.skill.current = 0;

  const int settled = 8;  // the start the figures are measured from
  double settled_live = 0, settled_trimmed = 0, settled_heap = 0, settled_statics = 0;
  auto measure = [&](int r) {
    const double rss = rss_mib();
    const struct mallinfo2 m = mallinfo2();
    const double live = (double)(m.uordblks + m.hblkhd) / (1 << 20), free_bytes = m.fordblks / 1048576.0;
    malloc_trim(0);
    const resident t = resident_now();
    int gl_textures = 0, gl_lists = 0;
    if (gl)
      for (GLuint id = 1; id < 20000; id++) gl_textures += glIsTexture(id) == GL_TRUE, gl_lists += glIsList(id) == GL_TRUE;
    printf("race %2d: rss %.2f MiB, live heap %.3f MiB, free in heap %.2f MiB, after trim %.2f MiB (heap %.2f, "
           "static %.2f, rest %.2f); cached textures %d, images %d, models %d; GL textures %d, lists %d\n",
           r, rss, live, free_bytes, t.total, t.heap, t.statics, t.rest, texture_cache.count, image_cache.count,
           model_cache.count, gl_textures, gl_lists);
    fflush(stdout);
    if (r == settled) settled_live = live, settled_trimmed = t.total, settled_heap = t.heap, settled_statics = t.statics;
    if (r == races - 1 && r > settled) {
      const double k = 1024.0 / (r - settled);
      printf("figure: live_heap_growth_per_restart[robots=%d] %.1f KiB\n", robots, (live - settled_live) * k);
      printf("figure: trimmed_rss_growth_per_restart[robots=%d] %.1f KiB\n", robots, (t.total - settled_trimmed) * k);
      printf("figure: heap_rss_growth_per_restart[robots=%d] %.1f KiB\n", robots, (t.heap - settled_heap) * k);
      printf("figure: static_rss_growth_per_restart[robots=%d] %.1f KiB\n", robots, (t.statics - settled_statics) * k);
    }
  };
  auto turn_lineup = [] {
    int last = race_lineup[RIDER_SLOTS - 1];
    for (int i = RIDER_SLOTS - 1; i > 0; i--) race_lineup[i] = race_lineup[i - 1];
    race_lineup[0] = last;
  };

  if (!race_start(race_lineup, 0, 0, 0, laps, 0)) return 1;
  measure(0);
  if (gl) {
    warp_mode = 1;
    menu_current_page = MENU_NO_PAGE;
    game_frame_loop_reset(&frame_loop, &frame_real_clock);
  }
  for (int r = 1; r < races; r++) {
    if (gl) {
      // Until the loop's own restart sets the tick counter back.
      for (int last = current_tick; current_tick >= last;) {
        last = current_tick;
        if (!game_run_frame(&frame_loop)) return 1;
      }
    } else {
      for (int t = 0; t < (int)(seconds * 128); t++) race_tick();
      turn_lineup();
      if (!race_start(race_lineup, 0, 0, 0, laps, 0)) return 1;
    }
    measure(r);
  }
  fflush(stdout);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
#if defined(__SANITIZE_ADDRESS__)
  // What no pointer reaches any more, before the race is left to the
  // process's end.
  __lsan_do_leak_check();
#endif
  _exit(0);
}
