// Races: the points series and the riding-lines files.
#include "game/race.h"

#include "core/util.h"
#include "game/riding_lines_file.h"

int lines_skill = -1;

// No series files are read yet, so there are no standings to update.
void race_load_series() {}
void race_update_series() {}
// Without series no event is ever being raced.
const char* race_series_event_name() { return nullptr; }

// Lines are never learnt or loaded yet, so there is nothing to save.
void race_save_riding_lines(const char* file_name) { riding_lines_save(file_name); }
