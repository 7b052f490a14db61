// Game-wide state shared by the game shell and read by other subsystems.
#pragma once
#include <cstdint>

struct norl_window;
struct norl_audio;

constexpr double TICK_SECONDS = 0.0078125;
enum { RIDER_SLOTS = 160, NO_SLOT = 160 };
enum rider_control { RIDER_LOCAL = 0, RIDER_REMOTE = 1, RIDER_ROBOT = 2 };

extern double game_clock;
extern int current_tick;
extern norl_window* gl_window;
extern norl_audio* audio_device;
extern int debug_level;

// The program entry: start-up, the frame loop, shut-down; the exit code.
int game_main(int argc, char** argv);

// The frame loop: runs until the window closes, a swap fails or the game
// is asked to quit.
void game_run_frame_loop();
// Binds the control routes, the single keys and the menu keys by name
// (start-up) and closes their axes again (shut-down).
void game_bind_inputs();
void game_close_inputs();

// Engine parameters derived from the detail settings at start-up; the
// command line may override them afterwards.
extern float ground_lod_factor;
extern int ground_texture_drop;
extern int ground_texture_size;
extern float model_lod_scale;
extern float model_lod_bias;
extern int texture_detail_drop;
extern int roost_frequency;
extern float roost_erode;
