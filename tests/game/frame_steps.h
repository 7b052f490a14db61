// Stepping the game's frame loop from a test that drives a real window:
// frames at about the game's pace, and waits on conditions that X input
// makes true some frames late.
#pragma once
#include <unistd.h>

#include "game/frame_loop.h"

inline void run_frames(double seconds) {
  for (int i = 0; i < (int)(seconds * 60); i++) {
    if (!game_run_frame(&frame_loop)) return;
    usleep(16000);
  }
}

// Waits until the condition holds, a tenth of a second of frames at a time
// for up to the tries given; a loaded machine delivers X input late.
template <typename F>
bool settle(F done, int tries = 30) {
  for (int i = 0; i < tries && !done(); i++) run_frames(0.1);
  return done();
}
