// Game-wide globals of the shell.
#include "game/game.h"

double game_clock = 0.0;
int current_tick = 0;
norl_window* gl_window = nullptr;
norl_audio* audio_device = nullptr;
int debug_level = 0;

float ground_lod_factor = 0.125f;
int ground_texture_drop = 0;
int ground_texture_size = 256;
float model_lod_scale = 1.0f;
float model_lod_bias = 0.0f;
int texture_detail_drop = 0;
int roost_frequency = 0;
float roost_erode = 0.0f;
