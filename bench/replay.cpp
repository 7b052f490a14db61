// Frames per second of replay playback through the real frame loop at
// 1280 x 720, every frame drawn (glFinish): a race of ROBOTS robots on the
// starter track is recorded for 4 s, then played back as it was, and as a
// replay of 160 copies of its first rider (every frame holds the same
// snapshot 160 times: all 160 riders on one spot). Prints the frame rate,
// the median frame time, the game thread's processor time and the ticks
// per frame, the model triangles of the last frame and the peak memory of
// each playback, each in a process of its own. The 160-rider replay is
// within what a race may hold, so it should cost about what 160 drawn
// bikes cost.
//
// Usage: bench_replay [SECONDS [ROBOTS [recorded|copies]]]   (default 10 s
// of playback, 6 robots, both playbacks; data from game/ beside the
// program; SDL_VIDEODRIVER is "offscreen" unless set)
#include <GL/gl.h>
#include <ode/ode.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_gl.h"
#include "bench/bench_util.h"
#include "bike/physics_guard.h"
#include "core/shared_state.h"
#include "bike/snapshot.h"
#include "core/font.h"
#include "core/gfx.h"
#include "core/texture.h"
#include "core/vfs.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/menu.h"
#include "game/net_state.h"
#include "game/options.h"
#include "game/race.h"
#include "game/replay.h"
#include "platform/norl.h"

static double peak_mb() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// Runs the frame loop for a while; the frames per second and the median
// frame time in ms.
static double cpu_per_frame_ms, ticks_per_frame;
static void play(double seconds, double* fps, double* median_ms) {
  menu_current_page = MENU_NO_PAGE;
  game_frame_loop_reset(&frame_loop, &frame_real_clock);
  std::vector<double> frames;
  const double start = bench_seconds(), cpu0 = bench_thread_seconds();
  double last = start;
  long ticks = 0;
  while (last - start < seconds) {
    if (!game_run_frame(&frame_loop)) break;
    ticks += frame_loop.ticks_this_frame;
    const double now = bench_seconds();
    frames.push_back(now - last);
    last = now;
  }
  cpu_per_frame_ms = (bench_thread_seconds() - cpu0) * 1000 / frames.size();
  ticks_per_frame = (double)ticks / frames.size();
  *fps = frames.size() / (last - start);
  std::sort(frames.begin(), frames.end());
  *median_ms = frames.empty() ? 0 : frames[frames.size() / 2] * 1000;
}

// A copy of a replay with the gate dropped at another tick: of all its
// riders (copies 0), or of its first rider given that many times, in
// every rider line and every frame.
static bool rewrite_replay(const std::string& from, const std::string& to, int copies, int drop) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int version, riders, time, laps, old_drop;
  if (sscanf(bytes.c_str(), "KV%d %d %d %d %d", &version, &riders, &time, &laps, &old_drop) != 5 || version != 5 ||
      riders < 1)
    return false;
  size_t at = 0;
  auto line = [&]() {
    size_t end = bytes.find('\n', at);
    std::string l = bytes.substr(at, end + 1 - at);
    at = end + 1;
    return l;
  };
  line();
  const std::string track = line();
  std::vector<std::string> lines;
  for (int r = 0; r < riders; r++) lines.push_back(line() + line());
  const int n = copies ? copies : riders;
  std::ostringstream out;
  out << "KV05 " << n << " " << time << " " << laps << " " << drop << "\n" << track;
  for (int r = 0; r < n; r++) out << lines[copies ? 0 : (size_t)r];
  const size_t frame = (size_t)riders * BIKE_SNAPSHOT_BYTES;
  for (; at + frame <= bytes.size(); at += frame)
    for (int r = 0; r < n; r++) out.write(bytes.data() + at + (copies ? 0 : (size_t)r * BIKE_SNAPSHOT_BYTES), BIKE_SNAPSHOT_BYTES);
  std::ofstream(to, std::ios::binary) << out.str();
  return true;
}

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 10;
  const int robots = std::max(1, std::min(argc > 2 ? atoi(argv[2]) : 6, 40));
  // Each playback runs in a process of its own, so that its peak memory is
  // its own.
  const char* only = argc > 3 ? argv[3] : nullptr;
  if (!only) {
    int failed = 0;
    for (const char* run : {"recorded", "copies"}) {
      const std::string command = "'/proc/" + std::to_string(getpid()) + "/exe' " + std::to_string(seconds) + " " +
                                  std::to_string(robots) + " " + run;
      failed |= system(command.c_str()) != 0;
    }
    return failed;
  }
  const int W = 1280, H = 720;
  if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  const std::string home = bench_own_home("replay");
  if (home.empty() || !bench_select_starter_track("replay")) return 1;
  if (!bench_open_game_window(W, H)) return 1;
  game_bind_inputs();
  window_width = W;
  window_height = H;
  physics_open_world();
  glfinish_each_frame = 1;

  // Record: the gate drops early, so the riders are under way.
  int lineup[RIDER_SLOTS] = {};
  for (int i = 0; i < robots; i++) lineup[i] = LINEUP_ROBOT;
  if (!race_start(lineup, 0, 1, 0.0, 3, 1)) return 1;
  gate_drop_tick = 128;
  double fps, median;
  play(4, &fps, &median);
  replay_finish_recording();
  const std::string dir = vfs_home_dir();
  const std::string recorded = dir + "demos/default.kvdemo";
  if (!rewrite_replay(recorded, dir + "demos/field.kvdemo", 0, gate_drop_tick) ||
      !rewrite_replay(recorded, dir + "demos/copies.kvdemo", RIDER_SLOTS, gate_drop_tick)) {
    fprintf(stderr, "bench_replay: no replay was recorded in %s\n", recorded.c_str());
    return 1;
  }
  const struct {
    const char* tag;
    std::string path;
  } runs[] = {{"recorded", "@demos/field.kvdemo"}, {"copies=160", "@demos/copies.kvdemo"}};
  char tag[64];
  for (const auto& run : runs) {
    if (strncmp(run.tag, only, strlen(only)) != 0) continue;
    int none[RIDER_SLOTS] = {};
    replay_path = run.path.c_str();
    if (!race_start(none, 1, 0, 0.0, 10, 1)) {
      fprintf(stderr, "bench_replay: %s does not play\n", run.path.c_str());
      return 1;
    }
    replay_path = nullptr;
    play(seconds, &fps, &median);
    snprintf(tag, sizeof tag, "%s,robots=%d", run.tag, robots);
    printf("figure: replay_frames_per_s[%s] %.1f frames/s\n", tag, fps);
    printf("figure: replay_frame_time_median[%s] %.2f ms\n", tag, median);
    printf("figure: replay_game_thread_cpu_per_frame[%s] %.2f ms\n", tag, cpu_per_frame_ms);
    printf("figure: replay_ticks_per_frame[%s] %.2f ticks\n", tag, ticks_per_frame);
    printf("figure: replay_model_triangles_last_frame[%s] %d triangles\n", tag, tris_drawn);
    printf("figure: replay_peak_memory[%s] %.0f MB\n", tag, peak_mb());
    fflush(stdout);
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  _exit(0);
}
