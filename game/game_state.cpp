// Game-wide globals of the shell.
#include "game/game.h"

double game_clock = 0.0;
bike* rider_bikes[RIDER_SLOTS];
int rider_controls[RIDER_SLOTS];
int viewed_rider = 0;
int quit_requested = 0;
dWorldID physics_world = nullptr;
dJointGroupID contact_group = nullptr;
char** track_folders = nullptr;
char** track_long_names = nullptr;
int track_count = 0;
int selected_track = -1;
char** replay_files = nullptr;
char** replay_names = nullptr;
int replay_count = 0;
const char** video_mode_names = nullptr;
video_mode* video_modes = nullptr;
int video_mode_count = 0;
int current_video_mode = 0;
texture_variants riding_gear_variants, helmet_variants, bike_graphics_variants, wheel_graphics_variants;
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
