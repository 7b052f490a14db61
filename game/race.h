// Races: start and lineup, the race tick, progress and results.
#pragma once

enum { LINEUP_EMPTY_OR_REPLAY = 0, LINEUP_LOCAL = 1, LINEUP_ROBOT = 2, LINEUP_ROBOT_125 = 3, LINEUP_ROBOT_250 = 4,
       LINEUP_NETWORK = 5, LINEUP_BUILTIN_ROBOT = 1000 };

extern int race_lineup[160];
extern int classification_count;

// Starts a race on current_track (loading it when it changed); 1 on success.
int race_start(const int* lineup, int play_replay, int record, double race_time, int laps, int skill);
void race_tick();

// Points series.
void race_load_series();
void race_update_series();

// Riding-lines files: skill of the loaded lines, or -1.
extern int lines_skill;
void race_save_riding_lines(const char* file_name);
