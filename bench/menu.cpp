// Processor time of the game idling on its main menu: the game beside this
// program is started as a player would start it (a fresh home folder, the
// title view with the main page open), left alone for a warm-up, and then
// the processor time of all its threads (the renderer's included) is read
// over the measured seconds. Prints the cores used in total and by the game
// thread alone; the difference is the renderer's own threads.
//
// Usage: bench_menu [SECONDS [WIDTHxHEIGHT]]   (default 10 s after a 5 s
// warm-up, 1024x768; SDL_VIDEODRIVER is "offscreen" unless set)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_util.h"

// utime + stime in clock ticks from a /proc stat file; -1 when unreadable.
static long long stat_ticks(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return -1;
  char line[2048];
  const bool read = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!read) return -1;
  // The command name may hold blanks: the fields after it follow the last ')'.
  const char* p = strrchr(line, ')');
  if (!p) return -1;
  unsigned long long utime = 0, stime = 0;
  // Fields 3..13 are skipped; 14 and 15 are utime and stime.
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
  return (long long)(utime + stime);
}

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 10;
  int W = 1024, H = 768;
  if (argc > 2 && (sscanf(argv[2], "%dx%d", &W, &H) != 2 || W < 64 || H < 64 || W > 8192 || H > 8192)) {
    fprintf(stderr, "bench_menu: size must be WIDTHxHEIGHT\n");
    return 1;
  }
  if (!(seconds > 0)) {
    fprintf(stderr, "bench_menu: the seconds must be positive\n");
    return 1;
  }
  const double warm_up = 5;
  const std::string game = bench_game_dir() + "/gravelrun";
  if (access(game.c_str(), X_OK) != 0) {
    fprintf(stderr, "bench_menu: no game at %s\n", game.c_str());
    return 1;
  }
  // A home of our own, so no earlier settings or window mode count.
  char home[] = "/tmp/gravelrun-bench-menu.XXXXXX";
  if (!mkdtemp(home)) return 1;
  const std::string width = std::to_string(W), height = std::to_string(H);

  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    setenv("HOME", home, 1);
    setenv("XDG_DATA_HOME", home, 1);
    setenv("SDL_VIDEODRIVER", getenv("SDL_VIDEODRIVER") ? getenv("SDL_VIDEODRIVER") : "offscreen", 1);
    // The game's chatter is not the benchmark's.
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(game.c_str(), game.c_str(), "--width", width.c_str(), "--height", height.c_str(), (char*)nullptr);
    _exit(127);
  }
  const std::string process = "/proc/" + std::to_string(child) + "/stat";
  const std::string game_thread = "/proc/" + std::to_string(child) + "/task/" + std::to_string(child) + "/stat";
  usleep((useconds_t)(warm_up * 1e6));
  const long long all0 = stat_ticks(process), own0 = stat_ticks(game_thread);
  const double t0 = bench_seconds();
  usleep((useconds_t)(seconds * 1e6));
  const long long all1 = stat_ticks(process), own1 = stat_ticks(game_thread);
  const double wall = bench_seconds() - t0;
  // A game that ended early still has its stat file until it is reaped.
  int status = 0;
  const bool ended = waitpid(child, &status, WNOHANG) == child;
  if (!ended) {
    kill(child, SIGTERM);
    waitpid(child, &status, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  if (ended || all0 < 0 || all1 < 0 || own0 < 0 || own1 < 0) {
    fprintf(stderr, "bench_menu: the game ended before the measurement did\n");
    return 1;
  }
  const double tick = (double)sysconf(_SC_CLK_TCK);
  char tag[64];
  snprintf(tag, sizeof tag, "size=%dx%d", W, H);
  printf("figure: idle_menu_cores[%s] %.3f cores\n", tag, (all1 - all0) / tick / wall);
  printf("figure: idle_menu_game_thread_cores[%s] %.3f cores\n", tag, (own1 - own0) / tick / wall);
  return 0;
}
