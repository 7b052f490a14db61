// The frame loop's state that the command line sets.
// These few are defined with the command-line reader (game/options.cpp).
#pragma once

extern double lock_fps;          // --lock-fps: frames per second offline, 0 = free running
extern int warp_mode;            // --warp: 100 ticks a frame
extern int record_video;         // --record-video: PPM frames on standard output
extern int show_hud;             // --hidden-hud clears it
extern int show_paused;          // --hidden-pause clears it
extern float chase_center[3];    // --chase-center: orbit target on the frame body
extern int glfinish_each_frame;  // --glfinish
