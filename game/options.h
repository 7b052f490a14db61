// The command line. The detail switches it sets for the lower floors
// (--novertexarrays, --fugly) are in core/shared_state.h.
#pragma once

#include "core/shared_state.h"

struct option_cursor {
  int left;      // arguments left
  char** next;   // the next argument
  int ended;     // "--" was seen
};

// 1 when the next argument is that option (and consumes it). A flag option
// passes no value; an option with a value gets it in *value, or none when
// it stands last.
int game_match_option(option_cursor* cursor, const char* name, const char** value);

// Reads the whole command line. Returns -1 to go on, or the exit code the
// program ends with (bad options, --open-home).
int game_read_command_line(int argc, char** argv);

// What the options set, for the parts that read them.
extern int no_sound;
extern int learn_lines;
extern int practice_mode;
extern int editor_enabled;
extern int accurate_skip;
extern int rotate_lineup;
extern int render_stats_visible;
extern int print_orientation;
extern int window_depth;
extern const char* record_audio_path;
extern const char* replay_path;
