// What every benchmark program needs: the game data folder beside the
// program, opened, and a monotonic clock in seconds.
#pragma once
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/vfs.h"

// The "game" folder beside the running program (or "game" when the
// program's own path cannot be read).
inline std::string bench_game_dir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "game";
  path[n] = '\0';
  std::string s(path);
  return s.substr(0, s.rfind('/')) + "/game";
}

// Makes dir the game's data folder and indexes it; false, said on stderr,
// when it holds no game data.
inline bool bench_open_game_data(const std::string& dir) {
  setenv("KV_HOME", dir.c_str(), 1);
  if (!vfs_find_game_data() || !vfs_build_index()) {
    fprintf(stderr, "no game data in %s\n", dir.c_str());
    return false;
  }
  return true;
}

inline double bench_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The calling thread's processor time.
inline double bench_thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}
