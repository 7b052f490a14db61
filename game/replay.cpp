// Replay files.
#include "game/replay.h"

#include "core/util.h"

int replay_riders_left = 0;

// Replays are not read yet: report it, so the title screen shows.
int replay_open_playback(const char* path) {
  msg_printf("Can't play replay \"%.900s\": replays are not supported yet", path);
  return 0;
}
void replay_close_playback() { replay_riders_left = 0; }

// Nothing is written yet: say so rather than let the race look recorded.
int replay_start_recording() {
  msg_print("Can't record this race: replays are not supported yet");
  return 0;
}
void replay_finish_recording() {}
int replay_recording() { return 0; }
int replay_playing() { return 0; }
void replay_record_tick() {}
void replay_play_tick() {}
// No replay is ever being played yet, so there is nothing to step through.
void replay_seek(double step) { (void)step; }
