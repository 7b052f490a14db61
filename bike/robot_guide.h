// Robot riders: driving along the path of joined riding lines, picking the
// next line, and the point any bike should head for.
#pragma once

struct bike;
struct line_point;

// Rows of the velocity frame: lateral, up and backward (minus the unit
// velocity); (1, 0, 0) and (0, 0, 1) when the bike stands still.
struct robot_frame {
  float row[3][3];
};

// 1 and the point, or 0 when no guide point can be given.
int robot_guide_point(const bike* b, float out[3], int segment_offset);

// One tick of a robot; nothing for a bike without a personality.
void robot_step(bike* b);
void robot_drive(bike* b);
void robot_speed_control(bike* b, float speed, float target_speed);
// The fractional place of the frame along the path.
float robot_path_position(const bike* b);
float robot_turn_radius(const bike* b, const float aim[3], float circle_offset, const robot_frame* f);
// Ground corners (a, b), (a, d), (c, d), (c, b) along the frame's rows 0
// and 2, as x and z.
void robot_box_corners(float out[4][2], const float centre[3], const robot_frame* f, float a, float b, float c,
                       float d);
// Whether two such boxes overlap on the ground.
int robot_boxes_touch(const float a[4][2], const float b[4][2]);
float robot_follow_speed(bike* b, float turn_radius, const robot_frame* f, float speed, float target_speed,
                         const bike* other);
void robot_launch(bike* b, float seconds);
void robot_velocity_frame(const bike* b, robot_frame* f, float* speed);

// The pick of the next riding line, when the path runs short.
void robot_pick_line(bike* b);
// Path point i, clamped to the path; none for an empty path.
line_point* robot_path_point(const bike* b, int i);
