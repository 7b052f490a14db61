// Races.
#include "game/race.h"

#include "core/util.h"

int race_lineup[160];
int classification_count = 0;
int lines_skill = -1;

// Race start needs the track loader and the bikes, which are not built
// yet: no race can start, and the game stays on the title screen.
int race_start(const int* lineup, int play_replay, int record, double race_time, int laps, int skill) {
  (void)lineup; (void)play_replay; (void)record; (void)race_time; (void)laps; (void)skill;
  msg_print("Can't start a race: tracks can't be loaded yet");
  return 0;
}

// No race runs, so a tick has nothing to advance.
void race_tick() {}

// No series files are read yet, so there are no standings to update.
void race_load_series() {}
void race_update_series() {}

// Lines are never loaded (lines_skill stays -1), so there is nothing to save.
void race_save_riding_lines(const char* file_name) { (void)file_name; }
