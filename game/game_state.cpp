// Game-wide globals of the shell.
#include "game/game.h"

// Defines the extern variables that game.h declares, with their starting values: slot 0 is viewed
// and selected_track holds -1 for no choice.
int viewed_rider = 0;
int quit_requested = 0;
int selected_track = -1;
char** replay_files = nullptr;
char** replay_names = nullptr;
int replay_count = 0;
const char** video_mode_names = nullptr;
video_mode* video_modes = nullptr;
int video_mode_count = 0;
int current_video_mode = 0;
texture_variants riding_gear_variants, helmet_variants, bike_graphics_variants, wheel_graphics_variants;
