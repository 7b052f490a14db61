// Keys typed into the real game from a second thread under Xvfb, and the
// waits that follow the game's own frames rather than a fixed pause: on a
// loaded machine a step that looks too early sends one key too many.
#pragma once
#include <unistd.h>

#include <string>

#include "core/shared_state.h"
#include "tests/platform/xvfb.h"

namespace game_keys {

// Polls until the condition holds, for up to two minutes (a loaded
// machine loads a track slowly).
template <typename F>
bool wait_for(F done) {
  for (int i = 0; i < 2400; i++) {
    if (done()) return true;
    usleep(50000);
  }
  return done();
}

// Waits until the game has run a few frames more: every frame moves the
// game clock on, and a frame begins by taking the window's events, so the
// keys sent before are handled by then, however slowly the frames come.
inline void wait_frames(int count) {
  double last = game_clock;
  int seen = 0;
  for (int i = 0; i < 120000 && seen < count; i++) {
    usleep(1000);
    const double now = game_clock;
    if (now != last) {
      seen++;
      last = now;
    }
  }
}

// The keys, then what they do has been done before the next step looks.
inline void keys(const std::string& names) {
  xvfb_test::xdotool("key --delay 120 " + names);
  wait_frames(4);
}

}  // namespace game_keys
