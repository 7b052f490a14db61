// Where a bike should head: the robot's path point, or for any other rider
// a point on the fastest recorded riding line of the current segment.
#pragma once

struct bike;

// 1 and the point, or 0 when no guide point can be given.
int robot_guide_point(const bike* b, float out[3], int segment_offset);
