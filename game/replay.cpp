// Replay files.
#include "game/replay.h"

#include "core/util.h"

// Replays are not read yet: report it, so the title screen shows.
int replay_open_playback(const char* path) {
  msg_printf("Can't play replay \"%.900s\": replays are not supported yet", path);
  return 0;
}
void replay_close_playback() {}
void replay_finish_recording() {}
