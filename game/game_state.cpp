// Game-wide globals of the shell.
#include "game/game.h"

double game_clock = 0.0;
int current_tick = 0;
norl_window* gl_window = nullptr;
norl_audio* audio_device = nullptr;
int debug_level = 0;
