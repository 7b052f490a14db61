// The frame loop and tick dispatch: views, frame pacing, the online clock
// slew, the frame's drawing and the order of a tick's steps, whose modules
// are game/input_routing.h, game/local_rider.h and game/cameras.h.
#pragma once
#include <cstdint>

#include "core/shared_state.h"
#include "game/input_routing.h"

// The frame loop's state that the command line sets.
// These few are defined with the command-line reader (game/options.cpp).
extern double lock_fps;          // --lock-fps: frames per second offline, 0 = free running
extern int warp_mode;            // --warp: 100 ticks a frame
extern int record_video;         // --record-video: PPM frames on standard output
extern int show_hud;             // --hidden-hud clears it
extern int show_paused;          // --hidden-pause clears it
extern int glfinish_each_frame;  // --glfinish

enum { VIEW_RIDER = 0, VIEW_EDITOR = 2, VIEW_ORBIT = 3, VIEW_FREE = 4, VIEW_TITLE = 5 };
enum { FRAME_HISTOGRAM_BUCKETS = 8 };
// --lock-fps is held to this range so a frame neither sleeps for minutes
// nor runs thousands of ticks.
constexpr double LOCK_FPS_LOWEST = 1.0;
constexpr double LOCK_FPS_HIGHEST = 1000.0;

// The clock the loop paces itself on: seconds on the event clock, and a
// sleep. Tests hand in a fake one.
struct frame_clock {
  double (*now)(void* user);
  void (*sleep)(void* user, int seconds, int microseconds);
  void* user;
};
extern const frame_clock frame_real_clock;

struct frame_loop_state {
  const frame_clock* clock;
  int view_mode;
  int paused;
  double sim_time, target_time;
  double previous_frame_time;
  double now;  // the clock as pacing last read it
  double frame_advance;
  control_route routes[CONTROL_ROUTE_COUNT + 1];
  float control_channels[CONTROL_CHANNEL_COUNT];
  float last_dab;
  int dab_toggle;
  int mouse_button_down;
  int last_cursor_x, last_cursor_y;
  int ticks_this_frame;
  int swap_failed;
};
extern frame_loop_state frame_loop;

extern int frame_time_histogram[FRAME_HISTOGRAM_BUCKETS];
extern double frame_advance_min, frame_advance_max;

// Defaults, a fresh copy of the control routes, and the clock read as the
// previous frame time.
void game_frame_loop_reset(frame_loop_state* s, const frame_clock* clock);
// Steps 4 to 6 of a frame: the pacing sleep, the advance, the online slew;
// the advance granted.
double game_frame_pace(frame_loop_state* s);
// The online slew factor for the server's estimated tick.
float game_slew_factor(int server_tick, int own_tick, int gate_drop);
// The histogram bucket of one frame's elapsed time.
int game_frame_histogram_bucket(double elapsed);
// The frame loop: runs until the window closes, a swap fails or the game
// is asked to quit.
void game_run_frame_loop();
// One whole frame; 0 when the loop must end (failed swap, quit asked).
int game_run_frame(frame_loop_state* s);
// One fixed tick with its events.
void game_run_tick(frame_loop_state* s);
// Writes one "P6" frame of width x height RGB rows (top row first); 0 when
// the stream failed.
int game_write_ppm_frame(void* stream, int width, int height, const unsigned char* bottom_up_rgb);
