// The cameras: on the bike, orbiting the viewed bike, and free flying,
// with their state, their ticks and the maths they share.
#pragma once

struct bike;
struct terrain;

extern float chase_center[3];  // --chase-center: orbit target on the frame body (set by game/options.cpp)
extern float orbit_yaw, orbit_distance, orbit_height;
extern float free_camera_position[3];
extern float free_camera_yaw, free_camera_pitch, free_camera_yaw_rate, free_camera_pitch_rate, free_camera_speed;

// The on-bike camera from a rider's body (a dBodyID).
void scene_draw_rider_view(void* rider_body, int viewed_slot);
// The orbit camera around the viewed slot's bike (frame loop view 3).
void scene_draw_orbit_view(int viewed_slot);
// The free camera (frame loop view 4).
void scene_draw_free_view(const float position[3], float yaw, float pitch);

// One tick of the hand-driven orbit camera from the tick's control
// channels (steer turns it, throttle and front brake bring it in and out,
// shift raises it).
void game_orbit_camera_tick(const float channels[]);
// One tick of the free camera from the tick's control channels. While the
// dab channel is held it follows the viewed bike (none: it cannot);
// paused, it does not lead the bike's motion.
void game_free_camera_tick(const float channels[], int paused, const bike* viewed);
// The free camera's view rotation (columns right, up, back).
void game_free_camera_rotation(float yaw, float pitch, float rotation[9]);

// Terrain height averaged over a disc (the orbit and free cameras).
float game_ground_height(const terrain* t, float x, float z, float radius);
// Height of a grid of n x n samples (cell size c) averaged over a disc.
float game_grid_height(const float* heights, int n, float cell, float x, float z, float radius);
